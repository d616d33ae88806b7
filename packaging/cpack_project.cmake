# Read by cpack for each package it makes (CPACK_PROJECT_CONFIG_FILE). The Debian
# package's maintainer is TOLVANE_PACKAGE_MAINTAINER when the build set one, else
# "DEBFULLNAME <DEBEMAIL>" from cpack's environment, as Debian's own tools take
# it; with neither, no package is made: a made-up address would be signed by nobody.
if(CPACK_GENERATOR STREQUAL "DEB" AND NOT CPACK_PACKAGE_CONTACT)
  if("$ENV{DEBFULLNAME}" STREQUAL "" OR "$ENV{DEBEMAIL}" STREQUAL "")
    message(FATAL_ERROR
            "The package's maintainer is taken from DEBFULLNAME and DEBEMAIL: set both "
            "(DEBFULLNAME=\"Your Name\" DEBEMAIL=you@example.org make deb), or configure with "
            "-DTOLVANE_PACKAGE_MAINTAINER=\"Name <address>\".")
  endif()
  set(CPACK_PACKAGE_CONTACT "$ENV{DEBFULLNAME} <$ENV{DEBEMAIL}>")
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
endif()
