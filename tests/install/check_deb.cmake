# Makes the Debian package of a build as `make deb` does, with a test address for
# its maintainer, and runs lintian on it: any error fails. Also: without
# DEBFULLNAME and DEBEMAIL no package is made, and the message says why.
# cmake -DBUILD_DIR=... -DSCRATCH=... -DLINTIAN=... -P check_deb.cmake
set(name "Tolvane Test")
set(address "packager@tolvane.test")
file(REMOVE_RECURSE "${SCRATCH}")

# A build configured with its own maintainer keeps it; the environment counts only without.
file(STRINGS "${BUILD_DIR}/CPackConfig.cmake" contact REGEX "^set\\(CPACK_PACKAGE_CONTACT \"[^\"]")
if(NOT contact)
  execute_process(COMMAND "${CMAKE_COMMAND}" -E env --unset=DEBFULLNAME --unset=DEBEMAIL
                          "${CMAKE_CPACK_COMMAND}" -G DEB -B "${SCRATCH}/without"
                  WORKING_DIRECTORY "${BUILD_DIR}" RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
  file(GLOB made "${SCRATCH}/without/*.deb")
  if(result EQUAL 0 OR made OR NOT out MATCHES "DEBFULLNAME and DEBEMAIL")
    message(SEND_ERROR "cpack without DEBFULLNAME and DEBEMAIL: status ${result}, made '${made}', said:\n${out}")
  endif()
endif()

execute_process(COMMAND "${CMAKE_COMMAND}" -E env "DEBFULLNAME=${name}" "DEBEMAIL=${address}"
                        "${CMAKE_CPACK_COMMAND}" -G DEB -B "${SCRATCH}/with"
                WORKING_DIRECTORY "${BUILD_DIR}" RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
file(GLOB deb "${SCRATCH}/with/*.deb")
if(NOT result EQUAL 0 OR NOT deb)
  file(REMOVE_RECURSE "${SCRATCH}")
  message(FATAL_ERROR "cpack -G DEB failed (${result}):\n${out}")
endif()

if(NOT contact)
  execute_process(COMMAND dpkg-deb -f "${deb}" Maintainer OUTPUT_VARIABLE maintainer OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT maintainer STREQUAL "${name} <${address}>")
    message(SEND_ERROR "Maintainer: '${maintainer}', not '${name} <${address}>'")
  endif()
endif()

# lintian leaves a cache file of its own in TMPDIR: give it the scratch directory.
file(MAKE_DIRECTORY "${SCRATCH}/tmp")
execute_process(COMMAND "${CMAKE_COMMAND}" -E env "TMPDIR=${SCRATCH}/tmp" "${LINTIAN}" --no-tag-display-limit "${deb}"
                RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
message(STATUS "lintian:\n${out}")
if(out MATCHES "(^|\n)E: " OR NOT result EQUAL 0)
  message(SEND_ERROR "lintian finds errors (status ${result}):\n${out}${err}")
endif()
file(REMOVE_RECURSE "${SCRATCH}")
