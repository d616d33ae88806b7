# The direction of the libraries: app calls door, door calls pc, pc calls pc/host,
# never the other way. Every #include "dir/..." in a source of one layer must name
# a header of its own layer or one below. And the end of a run has one writer:
# only door/serial/run_end.cpp assigns its fields.
# Run by CTest as: cmake -DSOURCE=dir -P layers.cmake
cmake_minimum_required(VERSION 3.20)
if(NOT DEFINED SOURCE)
  message(FATAL_ERROR "SOURCE not given")
endif()

# A path's layer: 4 app, 3 door, 2 pc, 1 pc/host (0: not one of them).
function(layer_of path out)
  if(path MATCHES "^app/")
    set(${out} 4 PARENT_SCOPE)
  elseif(path MATCHES "^door/")
    set(${out} 3 PARENT_SCOPE)
  elseif(path MATCHES "^pc/host/")
    set(${out} 1 PARENT_SCOPE)
  elseif(path MATCHES "^pc/")
    set(${out} 2 PARENT_SCOPE)
  else()
    set(${out} 0 PARENT_SCOPE)
  endif()
endfunction()

# What a host line fills in for the machine's serial devices: the one header of
# the machine the host bindings know.
set(ALLOWED_UP "pc/host/line.h -> pc/wire.h")

set(faults "")
file(GLOB_RECURSE sources RELATIVE ${SOURCE}
     ${SOURCE}/app/*.cpp ${SOURCE}/app/*.h ${SOURCE}/door/*.cpp ${SOURCE}/door/*.h
     ${SOURCE}/pc/*.cpp ${SOURCE}/pc/*.h)
foreach(src IN LISTS sources)
  layer_of(${src} from)
  file(STRINGS ${SOURCE}/${src} includes REGEX "^#include \"[a-z_-]+/")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^#include \"([^\"]+)\".*" "\\1" header "${line}")
    layer_of(${header} to)
    if(to GREATER from AND NOT "${src} -> ${header}" IN_LIST ALLOWED_UP)
      list(APPEND faults "${src} includes ${header}, a layer above it")
    endif()
  endforeach()
endforeach()

file(GLOB_RECURSE writers RELATIVE ${SOURCE} ${SOURCE}/app/*.cpp ${SOURCE}/door/*.cpp)
foreach(src IN LISTS writers)
  if(src STREQUAL "door/serial/run_end.cpp")
    continue()
  endif()
  file(STRINGS ${SOURCE}/${src} lines REGEX "(exit_requested|exit_reason|carrier_lost|idle_timed_out) *= *[^=]")
  foreach(line IN LISTS lines)
    list(APPEND faults "${src} writes the end of the run outside request_exit: ${line}")
  endforeach()
endforeach()

if(faults)
  list(JOIN faults "\n  " text)
  message(FATAL_ERROR "against the direction of the libraries:\n  ${text}")
endif()
