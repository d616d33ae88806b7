# Installs the build into a scratch prefix and checks that every file a sysop or
# the Debian package relies on is where it belongs, and that the installed
# program runs. cmake -DBUILD_DIR=... -DPREFIX=... -DVERSION=... -P check_install.cmake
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
    share/man/man1/tolvane.1
    share/man/man1/belltest.1
    share/man/man1/tolvane-console.1
    share/man/man1/tolvane-web.1
    share/doc/tolvane/README.md
    share/doc/tolvane/integration.md
    share/doc/tolvane/tolvane-web.md
    share/doc/tolvane/examples/web/Caddyfile
    share/doc/tolvane/examples/web/nginx.conf
    share/doc/tolvane/examples/web/tolvane-web.service
    share/doc/tolvane/examples/DOOR.SYS
    share/doc/tolvane/examples/DORINFO1.DEF
    share/doc/tolvane/examples/CALLINFO.BBS
    share/doc/tolvane/examples/GENERIC.SYS
    share/doc/tolvane/examples/DOOR32.SYS
    share/doc/tolvane/examples/local/tolvane.cfg
    share/doc/tolvane/examples/local/DOOR.SYS
    share/doc/tolvane/examples/local/REASONS.DAT
    share/doc/tolvane/examples/local/comment.ans
    share/doc/tolvane/examples/listener/tolvane-caller
    share/doc/tolvane/examples/listener/tolvane.cfg
    share/doc/tolvane/examples/listener/tolvane.socket
    share/doc/tolvane/examples/listener/tolvane@.service)
foreach(f IN LISTS expected)
  if(NOT EXISTS "${PREFIX}/${f}")
    message(SEND_ERROR "not installed: ${f}")
  endif()
endforeach()

# The listener's wrapper is run as it is installed.
execute_process(COMMAND test -x "${PREFIX}/share/doc/tolvane/examples/listener/tolvane-caller"
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(SEND_ERROR "examples/listener/tolvane-caller is not executable")
endif()

# What a run or git leaves beside the examples is no part of them.
file(GLOB_RECURSE stray RELATIVE "${PREFIX}" "${PREFIX}/*.log" "${PREFIX}/*.wav" "${PREFIX}/.git*")
if(stray)
  message(SEND_ERROR "installed by mistake: ${stray}")
endif()

foreach(program tolvane belltest tolvane-web)
  execute_process(COMMAND "${PREFIX}/bin/${program}" --version
                  RESULT_VARIABLE result OUTPUT_VARIABLE out)
  if(NOT result EQUAL 0 OR NOT out MATCHES "^${program} [^\n]*${VERSION}\n$")
    message(SEND_ERROR "installed ${program} --version: status ${result}, output '${out}'")
  endif()
endforeach()
file(REMOVE_RECURSE "${PREFIX}")
