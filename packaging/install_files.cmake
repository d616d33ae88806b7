# Run by `cmake --install` and by cpack (through install(SCRIPT) in the top
# CMakeLists.txt): installs what names installed paths, with those paths made from
# the prefix of this install. The sources are written for the default prefix,
# /usr/local, so they read right in the tree; here /usr/local/bin,
# /usr/local/share/doc/tolvane and /usr/local/share/tolvane become this install's.
# Man pages and the changelog are gzipped (-n: no name or time stamp inside).
# Set before it: TOLVANE_SOURCE_DIR, TOLVANE_STAGE_DIR (scratch space in the build
# tree), TOLVANE_MAN_PAGES (names in docs/), TOLVANE_BINDIR, TOLVANE_MANDIR,
# TOLVANE_DOCDIR, TOLVANE_DATADIR (GNUInstallDirs' relative directories) and
# TOLVANE_PACKAGE_MAINTAINER (may be empty: then DEBFULLNAME and DEBEMAIL).

function(tolvane_full out dir)
  if(IS_ABSOLUTE "${dir}")
    set(${out} "${dir}" PARENT_SCOPE)
  else()
    set(${out} "${CMAKE_INSTALL_PREFIX}/${dir}" PARENT_SCOPE)
  endif()
endfunction()
tolvane_full(bindir "${TOLVANE_BINDIR}")
tolvane_full(mandir "${TOLVANE_MANDIR}")
tolvane_full(docdir "${TOLVANE_DOCDIR}")
tolvane_full(datadir "${TOLVANE_DATADIR}/tolvane")

# One scratch directory per destination: cpack and an install may run at once.
string(MD5 destination "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
set(stage "${TOLVANE_STAGE_DIR}/${destination}")
file(REMOVE_RECURSE "${stage}")
file(MAKE_DIRECTORY "${stage}")

# The file at source with this install's paths, written to stage/name.
function(tolvane_with_paths source name)
  file(READ "${TOLVANE_SOURCE_DIR}/${source}" text)
  # The longer paths first: /usr/local/share/tolvane is not inside the doc path,
  # but both start with /usr/local/share.
  string(REPLACE "/usr/local/share/doc/tolvane" "${docdir}" text "${text}")
  string(REPLACE "/usr/local/share/tolvane" "${datadir}" text "${text}")
  string(REPLACE "/usr/local/bin" "${bindir}" text "${text}")
  get_filename_component(dir "${stage}/${name}" DIRECTORY)
  file(MAKE_DIRECTORY "${dir}")
  file(WRITE "${stage}/${name}" "${text}")
endfunction()

function(tolvane_gzip name)
  execute_process(COMMAND gzip -9nf "${stage}/${name}" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "gzip ${name} failed")
  endif()
endfunction()

foreach(page IN LISTS TOLVANE_MAN_PAGES)
  tolvane_with_paths("docs/${page}" "man/${page}")
  tolvane_gzip("man/${page}")
  file(INSTALL "${stage}/man/${page}.gz" DESTINATION "${mandir}/man1")
endforeach()

tolvane_with_paths(docs/integration.md doc/integration.md)
tolvane_with_paths(docs/tolvane-web.md doc/tolvane-web.md)
file(INSTALL "${TOLVANE_SOURCE_DIR}/README.md" "${stage}/doc/integration.md" "${stage}/doc/tolvane-web.md"
     "${TOLVANE_SOURCE_DIR}/packaging/copyright" DESTINATION "${docdir}")

# The changelog names who made the package; a plain install without one knows
# nobody to name, and has none.
set(maintainer "${TOLVANE_PACKAGE_MAINTAINER}")
if(NOT maintainer AND NOT "$ENV{DEBFULLNAME}" STREQUAL "" AND NOT "$ENV{DEBEMAIL}" STREQUAL "")
  set(maintainer "$ENV{DEBFULLNAME} <$ENV{DEBEMAIL}>")
endif()
if(maintainer)
  file(READ "${TOLVANE_SOURCE_DIR}/packaging/changelog" text)
  string(REPLACE "@MAINTAINER@" "${maintainer}" text "${text}")
  file(WRITE "${stage}/doc/changelog" "${text}")
  tolvane_gzip(doc/changelog)
  file(INSTALL "${stage}/doc/changelog.gz" DESTINATION "${docdir}")
endif()

# What the guides tell the sysop to copy or run: the listener and the notifiers.
foreach(f tolvane-caller tolvane.cfg tolvane.socket tolvane@.service)
  tolvane_with_paths("examples/listener/${f}" "share/listener/${f}")
endforeach()
file(INSTALL "${stage}/share/listener/tolvane-caller" DESTINATION "${datadir}/listener"
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
file(INSTALL "${stage}/share/listener/tolvane.cfg" "${stage}/share/listener/tolvane.socket"
     "${stage}/share/listener/tolvane@.service" DESTINATION "${datadir}/listener")
# tolvane-web's proxy recipes and its unit.
foreach(f Caddyfile nginx.conf tolvane-web.service)
  tolvane_with_paths("examples/web/${f}" "share/web/${f}")
  file(INSTALL "${stage}/share/web/${f}" DESTINATION "${datadir}/web")
endforeach()
file(GLOB notifiers "${TOLVANE_SOURCE_DIR}/docs/notify/*.sh")
foreach(f IN LISTS notifiers)
  get_filename_component(name "${f}" NAME)
  tolvane_with_paths("docs/notify/${name}" "share/notify/${name}")
  file(INSTALL "${stage}/share/notify/${name}" DESTINATION "${datadir}/notify"
       FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endforeach()

# The scratch copies are no part of the build.
file(REMOVE_RECURSE "${stage}")
