# A packager's optimised build: configures a Release tree of the project beside
# this build and compiles every source of it with warnings as errors, so a warning
# that shows only at -O3 (GCC's inliner finds new ones) stops the developers'
# tests, not the packager's build. Objects only: linking adds no warning.
# Run by CTest as: cmake -DSOURCE=dir -DTREE=dir -DCOMPILER=c++ -P release_compiles.cmake
foreach(var SOURCE TREE COMPILER)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} not given")
  endif()
endforeach()

execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${TREE} -G Ninja -DCMAKE_BUILD_TYPE=Release
          -DCMAKE_CXX_COMPILER=${COMPILER} -DTOLVANE_WERROR=ON -DTOLVANE_BENCH=OFF
  RESULT_VARIABLE rc OUTPUT_QUIET)
if(rc)
  message(FATAL_ERROR "Release configure failed")
endif()

execute_process(COMMAND ninja -C ${TREE} -t targets all OUTPUT_VARIABLE targets RESULT_VARIABLE rc)
if(rc)
  message(FATAL_ERROR "ninja cannot list the Release targets")
endif()
string(REGEX MATCHALL "[^\n]*\\.cpp\\.o:" objects "${targets}")
list(TRANSFORM objects REPLACE ":$" "")
list(LENGTH objects count)
if(count EQUAL 0)
  message(FATAL_ERROR "no sources found in the Release tree")
endif()

execute_process(COMMAND ninja -C ${TREE} ${objects} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(rc)
  string(REGEX MATCHALL "[^\n]*(error|warning)[^\n]*" lines "${out}")
  list(JOIN lines "\n" lines)
  message(FATAL_ERROR "the Release build stops:\n${lines}")
endif()
message(STATUS "Release build: ${count} sources compile with warnings as errors")
