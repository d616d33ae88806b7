# The direction of the libraries: app calls door, door calls pc, pc calls pc/host,
# never the other way. Every #include "dir/..." in a source of one layer must name
# a header of its own layer or one below; inside door/, the same for its parts
# (start-up, console, serial, the Door record), and every seam goes down. Each
# state record of door/ has one writer, the file that defines it; so the end of
# a run has one writer: only
# door/serial/run_end.cpp assigns its fields. And only door/startup/run_open.cpp
# sets the run's own vectors. serial_state.h and console_state.h are included only
# in their own folders and by the tests' one access header (tests/ and bench/ are
# scanned too), and app/, its tests and bench/ name none of door/'s state records.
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

# Inside door/, one chain: start-up on top, then the console, then the serial
# layer, and below all three the Door record's folder level (door.h and its
# neighbours). A part includes its own folder and door/*.h; the console also the
# two serial headers its seam (door/console/from_serial.h) carries, which hold
# the end of the run's record and the values the calls take and return; start-up
# may include any of door/.
set(DOOR_MAY_INCLUDE_base "^door/[a-z_]+[.]h$")
set(DOOR_MAY_INCLUDE_serial "^door/(serial/[a-z_]+|[a-z_]+)[.]h$")
set(DOOR_MAY_INCLUDE_console "^door/(console/[a-z_]+|serial/(run_end|serial_types)|[a-z_]+)[.]h$")
set(DOOR_MAY_INCLUDE_startup "^door/")
function(door_part_of path out)
  if(path MATCHES "^door/(serial|console|startup)/")
    set(${out} ${CMAKE_MATCH_1} PARENT_SCOPE)
  else()
    set(${out} base PARENT_SCOPE)
  endif()
endfunction()
file(GLOB_RECURSE door_sources RELATIVE ${SOURCE} ${SOURCE}/door/*.cpp ${SOURCE}/door/*.h)
foreach(src IN LISTS door_sources)
  door_part_of(${src} part)
  file(STRINGS ${SOURCE}/${src} includes REGEX "^#include \"door/")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^#include \"([^\"]+)\".*" "\\1" header "${line}")
    if(NOT header MATCHES "${DOOR_MAY_INCLUDE_${part}}")
      list(APPEND faults "${src} includes ${header}: door/ calls down only (startup -> console -> serial -> door/*.h)")
    endif()
  endforeach()
endforeach()
# A seam door/<caller>/from_<callee>.h lists what a part calls in one below it.
set(DOOR_RANK_serial 1)
set(DOOR_RANK_console 2)
set(DOOR_RANK_startup 3)
file(GLOB door_seams RELATIVE ${SOURCE} ${SOURCE}/door/*/from_*.h)
foreach(seam IN LISTS door_seams)
  string(REGEX REPLACE "^door/([a-z]+)/from_([a-z]+)[.]h$" "\\1;\\2" ends "${seam}")
  list(GET ends 0 caller)
  list(GET ends 1 callee)
  if(NOT DEFINED DOOR_RANK_${callee} OR NOT DOOR_RANK_${callee} LESS DOOR_RANK_${caller})
    list(APPEND faults "${seam} is a seam from ${callee}, which is not below ${caller}")
  endif()
endforeach()

file(GLOB_RECURSE writers RELATIVE ${SOURCE} ${SOURCE}/app/*.cpp ${SOURCE}/door/*.cpp)
# A line matching pattern in any source of app/ or door/ but owner is a fault.
function(only_in owner pattern what)
  foreach(src IN LISTS writers)
    if(src STREQUAL owner)
      continue()
    endif()
    file(STRINGS ${SOURCE}/${src} lines REGEX "${pattern}")
    foreach(line IN LISTS lines)
      list(APPEND faults "${src} ${what}: ${line}")
    endforeach()
  endforeach()
  set(faults "${faults}" PARENT_SCOPE)
endfunction()

only_in(door/serial/run_end.cpp "(exit_requested|exit_reason|carrier_lost|idle_timed_out) *= *[^=]"
        "writes the end of the run outside request_exit")
# The run's own vectors (tick, screen guard, Ctrl-Break) are hooked and given back
# in one place, where the opening of a run is ordered.
only_in(door/startup/run_open.cpp "dos_set_vector\\(pc::(TIMER_INT|VIDEO_INT|DOS_INT|DOS_BREAK_INT)"
        "hooks one of the run's vectors outside run_open.cpp")

# Each state record of door/ has one writer: the file that defines it
# ("<type>_state <record>;"). A field of it assigned, incremented or decremented
# in any other file of app/ or door/ is a fault. The folders' resets put whole
# records back ("record = record_state{}"), which is no such line. The per-byte
# writers inline in serial_internal.h (the enqueue, IER's shadow) are rings.cpp's
# and port.cpp's, kept inline for the string loop and the handler.
set(INLINE_WRITERS "door/serial/serial_internal.h serial_rings.tx_buffer"
    "door/serial/serial_internal.h serial_rings.tx_head" "door/serial/serial_internal.h serial_rings.tx_count"
    "door/serial/serial_internal.h serial_port.ier_shadow")
set(records "")
foreach(src IN LISTS sources)
  if(src MATCHES "^door/.*[.]cpp$")
    file(STRINGS ${SOURCE}/${src} defs REGEX "^[a-z_]+_state [a-z_]+;$")
    foreach(def IN LISTS defs)
      string(REGEX REPLACE "^[a-z_]+_state ([a-z_]+);$" "\\1" record "${def}")
      list(APPEND records ${record})
      set(owner_${record} ${src})
    endforeach()
  endif()
endforeach()
if(NOT records)
  list(APPEND faults "no state record of door/ found (\"<type>_state <record>;\")")
endif()
list(JOIN records "|" any_record)
set(field_write "[.]([a-z_0-9]+)(\\[[^]]*\\])? *([-+|&]?=[^=]|\\+\\+|--)")
foreach(src IN LISTS sources)
  if(NOT src MATCHES "^(app|door)/")
    continue()
  endif()
  file(STRINGS ${SOURCE}/${src} lines REGEX "(${any_record})${field_write}|(\\+\\+|--)(${any_record})[.]")
  foreach(line IN LISTS lines)
    foreach(record IN LISTS records)
      if(src STREQUAL owner_${record})
        continue()
      endif()
      string(REGEX MATCHALL "(^|[^a-z_.])${record}${field_write}|(\\+\\+|--)${record}[.][a-z_0-9]+" writes "${line}")
      foreach(w IN LISTS writes)
        string(REGEX REPLACE ".*${record}[.]([a-z_0-9]+).*" "\\1" field "${w}")
        if(NOT "${src} ${record}.${field}" IN_LIST INLINE_WRITERS)
          string(REPLACE ";" "" shown "${line}")
          list(APPEND faults "${src} writes ${record}.${field}, which only ${owner_${record}} writes: ${shown}")
        endif()
      endforeach()
    endforeach()
  endforeach()
endforeach()

# A folder's state records are included only inside it: the seams carry functions.
# The tests and benchmarks call the layers too; the one header of the tests that
# reads and sets records where no call does is the only other includer.
set(STATE_ACCESS tests/door/door_state_access.h)
file(GLOB_RECURSE test_sources RELATIVE ${SOURCE}
     ${SOURCE}/tests/*.cpp ${SOURCE}/tests/*.h ${SOURCE}/bench/*.cpp ${SOURCE}/bench/*.h)
foreach(src IN LISTS sources test_sources)
  foreach(folder serial console)
    if(NOT src MATCHES "^door/${folder}/" AND NOT src STREQUAL STATE_ACCESS)
      file(STRINGS ${SOURCE}/${src} lines REGEX "^#include \"door/${folder}/${folder}_state[.]h\"")
      foreach(line IN LISTS lines)
        list(APPEND faults "${src} includes ${folder}_state.h from outside door/${folder}/: ${line}")
      endforeach()
    endif()
  endforeach()
endforeach()

# The application reads door/'s state through functions, never its records; so do
# its tests, the door programs of the end-to-end tests and the benchmarks.
file(GLOB_RECURSE app_sources RELATIVE ${SOURCE}
     ${SOURCE}/app/*.cpp ${SOURCE}/app/*.h ${SOURCE}/tests/app/*.cpp ${SOURCE}/tests/app/*.h
     ${SOURCE}/tests/e2e/*.cpp ${SOURCE}/tests/e2e/*.h ${SOURCE}/bench/*.cpp ${SOURCE}/bench/*.h)
foreach(src IN LISTS app_sources)
  file(STRINGS ${SOURCE}/${src} lines
       REGEX "(^|[^a-z_])(serial|console)_(io|port|rings|tick|stop|exit|output|input|status|programs|guard|file)[.]")
  foreach(line IN LISTS lines)
    list(APPEND faults "${src} reads a state record of door/: ${line}")
  endforeach()
endforeach()

if(faults)
  list(JOIN faults "\n  " text)
  message(FATAL_ERROR "against the direction of the libraries:\n  ${text}")
endif()
