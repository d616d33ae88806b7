# Installs the build into a scratch prefix and checks that every file a sysop or
# the Debian package relies on is where it belongs, and that the installed
# program runs. cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DPREFIX=... -DVERSION=... -P check_install.cmake
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${result}")
endif()

set(expected
    bin/tolvane
    bin/belltest
    bin/tolvane-console
    bin/tolvane-web
    share/man/man1/tolvane-web.1.gz
    share/doc/tolvane/tolvane-web.md
    share/tolvane/web/Caddyfile
    share/tolvane/web/nginx.conf
    share/tolvane/web/tolvane-web.service
    share/tolvane/notify/web-link.sh
    share/man/man1/tolvane.1.gz
    share/man/man1/belltest.1.gz
    share/man/man1/tolvane-console.1.gz
    share/doc/tolvane/README.md
    share/doc/tolvane/integration.md
    share/doc/tolvane/copyright
    share/doc/tolvane/examples/DOOR.SYS
    share/doc/tolvane/examples/DORINFO1.DEF
    share/doc/tolvane/examples/CALLINFO.BBS
    share/doc/tolvane/examples/GENERIC.SYS
    share/doc/tolvane/examples/DOOR32.SYS
    share/doc/tolvane/examples/local/tolvane.cfg
    share/doc/tolvane/examples/local/DOOR.SYS
    share/doc/tolvane/examples/local/REASONS.DAT
    share/doc/tolvane/examples/local/comment.ans
    share/tolvane/listener/tolvane-caller
    share/tolvane/listener/tolvane.cfg
    share/tolvane/listener/tolvane.socket
    share/tolvane/listener/tolvane@.service
    share/tolvane/notify/notify-send.sh
    share/tolvane/notify/sendmail.sh
    share/tolvane/notify/webhook.sh)
foreach(f IN LISTS expected)
  if(NOT EXISTS "${PREFIX}/${f}")
    message(SEND_ERROR "not installed: ${f}")
  endif()
endforeach()

# What the guides tell the sysop to run is run as it is installed.
foreach(f listener/tolvane-caller notify/notify-send.sh notify/sendmail.sh notify/webhook.sh notify/web-link.sh)
  execute_process(COMMAND test -x "${PREFIX}/share/tolvane/${f}" RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(SEND_ERROR "share/tolvane/${f} is not executable")
  endif()
endforeach()

# Files that name installed paths name this install's: the guide's cp and the
# unit's ExecStart must find what is there, whatever the prefix.
set(named_paths share/doc/tolvane/integration.md share/tolvane/listener/tolvane@.service
    share/tolvane/listener/tolvane-caller share/tolvane/notify/webhook.sh share/doc/tolvane/tolvane-web.md
    share/tolvane/web/tolvane-web.service)
foreach(page tolvane belltest tolvane-console tolvane-web)
  execute_process(COMMAND gzip -dc "${PREFIX}/share/man/man1/${page}.1.gz" OUTPUT_FILE "${PREFIX}/${page}.1"
                  RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(SEND_ERROR "share/man/man1/${page}.1.gz is not gzipped")
  endif()
  list(APPEND named_paths ${page}.1)
endforeach()
foreach(f IN LISTS named_paths)
  file(READ "${PREFIX}/${f}" text)
  if(text MATCHES "/usr/(local/)?share/(doc/)?tolvane" OR text MATCHES "/usr/local/bin")
    message(SEND_ERROR "${f} names ${CMAKE_MATCH_0}, not a path of ${PREFIX}")
  endif()
endforeach()
file(READ "${PREFIX}/share/doc/tolvane/integration.md" guide)
file(READ "${PREFIX}/share/tolvane/listener/tolvane@.service" unit)
file(READ "${PREFIX}/tolvane.1" page)
foreach(want "guide:${PREFIX}/share/doc/tolvane/examples" "guide:${PREFIX}/share/tolvane/listener"
        "unit:ExecStart=${PREFIX}/share/tolvane/listener/tolvane-caller" "page:${PREFIX}/share/tolvane/notify")
  string(REGEX REPLACE ":.*" "" var "${want}")
  string(REGEX REPLACE "^[a-z]+:" "" path "${want}")
  string(FIND "${${var}}" "${path}" at)
  if(at EQUAL -1)
    message(SEND_ERROR "the installed ${var} does not name ${path}")
  endif()
endforeach()

# What a run or git leaves beside the examples is no part of them.
file(GLOB_RECURSE stray RELATIVE "${PREFIX}" "${PREFIX}/*.log" "${PREFIX}/*.wav" "${PREFIX}/.git*")
if(stray)
  message(SEND_ERROR "installed by mistake: ${stray}")
endif()

# Every part vendored from another project has its licence in the copyright file.
file(READ "${PREFIX}/share/doc/tolvane/copyright" copyright)
file(GLOB vendored LIST_DIRECTORIES true RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/*/vendor/*")
foreach(dir IN LISTS vendored)
  string(FIND "${copyright}" "Files: ${dir}/*\n" at)
  if(at EQUAL -1)
    message(SEND_ERROR "the copyright file gives no licence for ${dir}")
  endif()
endforeach()

foreach(program tolvane belltest tolvane-web)
  execute_process(COMMAND "${PREFIX}/bin/${program}" --version
                  RESULT_VARIABLE result OUTPUT_VARIABLE out)
  if(NOT result EQUAL 0 OR NOT out MATCHES "^${program} [^\n]*${VERSION}\n$")
    message(SEND_ERROR "installed ${program} --version: status ${result}, output '${out}'")
  endif()
endforeach()
file(REMOVE_RECURSE "${PREFIX}")
