# Build helpers shared by every folder of the tree.
set(CORVANE_ROOT ${CMAKE_SOURCE_DIR})

# Adds every folder below the given roots that holds a CMakeLists.txt, in a
# stable (sorted) order.  Target references between folders are resolved by
# CMake at generate time, so the order does not matter for linking.  A root
# that does not exist, and a top folder with a CMakeLists.txt below it that is
# not a root, stop the configuration: nothing is left out of the build
# quietly (a root an option leaves out is named in CORVANE_LEFT_OUT_ROOTS).
function(corvane_add_folders)
  file(GLOB tops RELATIVE ${CORVANE_ROOT} ${CORVANE_ROOT}/*)
  foreach(top ${tops})
    if(NOT IS_DIRECTORY ${CORVANE_ROOT}/${top} OR top MATCHES "^(\\.|build)")
      continue()
    endif()
    file(GLOB_RECURSE below ${CORVANE_ROOT}/${top}/CMakeLists.txt)
    if(below AND NOT top IN_LIST ARGN AND NOT top IN_LIST CORVANE_LEFT_OUT_ROOTS)
      message(FATAL_ERROR "Folder ${top} holds a CMakeLists.txt but is not one of the "
                          "roots of corvane_add_folders in CMakeLists.txt")
    endif()
  endforeach()
  foreach(root ${ARGN})
    if(NOT IS_DIRECTORY ${CORVANE_ROOT}/${root})
      message(FATAL_ERROR "Root folder ${root} of corvane_add_folders does not exist")
    endif()
    file(GLOB_RECURSE lists CONFIGURE_DEPENDS
         ${CORVANE_ROOT}/${root}/CMakeLists.txt)
    list(SORT lists)
    foreach(l ${lists})
      get_filename_component(d ${l} DIRECTORY)
      file(RELATIVE_PATH rel ${CORVANE_ROOT} ${d})
      add_subdirectory(${d} ${CMAKE_BINARY_DIR}/${rel})
    endforeach()
  endforeach()
endfunction()

# corvane_library(<name> [SOURCES ...] [LIBS ...] [HIDDEN])
# A static library of the *.cpp/*.c files of the current folder (or the given
# SOURCES).  Includes are written from the tree's root ("platform/win32/x.h",
# "quillset/x.h") or from shared/cpp ("com/util/x.h", "OrvCommon/x.h").
# HIDDEN compiles with hidden symbol visibility (code that ends up in one of the
# shared libraries and must not leak out of it).
function(corvane_library name)
  cmake_parse_arguments(A "HIDDEN" "" "SOURCES;LIBS" ${ARGN})
  if(NOT A_SOURCES)
    file(GLOB A_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp
         ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  endif()
  add_library(${name} STATIC ${A_SOURCES})
  target_include_directories(${name} PUBLIC ${CORVANE_ROOT} ${CORVANE_ROOT}/shared/cpp)
  target_link_libraries(${name} PUBLIC ${A_LIBS} Threads::Threads)
  if(A_HIDDEN)
    set_target_properties(${name} PROPERTIES CXX_VISIBILITY_PRESET hidden
                          C_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  endif()
endfunction()

# The compile flags of a test program's own code.  What a test checks runs in
# the libraries, built with the build's own optimisation and, in a sanitizer
# build, with both sanitizers; the test program's code compiles unoptimised,
# at half the cost, without debug information (a failed check names its
# file and line all the same; a quarter of the cost) and under
# AddressSanitizer alone: the undefined-behaviour checks of the test
# framework's templates cost a third of the sanitizer build's compile time
# and check no code of the system's libraries.  AddressSanitizer stays: the
# buffers a test hands to the code under test are often its own stack's.
function(corvane_test_flags name)
  target_compile_options(${name} PRIVATE -O0 -g0)
  if(CORVANE_SANITIZE)
    target_compile_options(${name} PRIVATE -fno-sanitize=undefined)
  endif()
  target_compile_definitions(${name} PRIVATE
    CORVANE_SOURCE_DIR="${CORVANE_ROOT}"
    CORVANE_BINARY_DIR="${CMAKE_BINARY_DIR}"
    CORVANE_PYTHON="${Python3_EXECUTABLE}")
endfunction()

# corvane_test_pch()
# Makes, once, the program that holds the test programs' precompiled header:
# GoogleTest, GoogleMock and the standard headers the tests use, compiled with
# the tests' own flags so that every test program can reuse it.  Parsing
# these headers was a tenth of every test source's compile time.  A compiler
# cache keeps such sources only with CCACHE_SLOPPINESS=pch_defines,time_macros
# (scripts/test.sh sets it).
function(corvane_test_pch)
  if(TARGET corvane_test_pch)
    return()
  endif()
  add_executable(corvane_test_pch ${CORVANE_ROOT}/tests/TestPch.cpp)
  # Not a tool: kept out of bin/.
  set_target_properties(corvane_test_pch PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/pch)
  corvane_test_flags(corvane_test_pch)
  target_link_libraries(corvane_test_pch PRIVATE GTest::gtest GTest::gmock Threads::Threads)
  target_precompile_headers(corvane_test_pch PRIVATE
    <gtest/gtest.h> <gmock/gmock.h>
    <algorithm> <array> <atomic> <chrono> <cstdint> <cstdio> <cstdlib> <cstring>
    <filesystem> <fstream> <functional> <map> <memory> <mutex> <set> <sstream>
    <string> <thread> <vector>)
endfunction()

# corvane_test(<name> [SOURCES ...] [LIBS ...] [ENV k=v ...] [TIMEOUT s]
#              [ALONE regex ...] [NORMAL_ONLY regex ...])
# A GoogleTest executable from the *.cpp of the current folder (or SOURCES),
# each case registered with CTest.  With CORVANE_TEST_COSTS (the costs file
# of another build's last test run) short cases of a suite are registered in
# groups that share one process; ALONE names the cases that must have a
# process of their own all the same (they check a fresh process's state, or
# the build's list of tests is to name them).
# NORMAL_ONLY names the cases that run only in a build without the
# sanitizers: those that spend their time waiting out a peer's time-out or
# killing a program, whose code the sanitizer build's other cases already
# run (left out where a costs file groups the cases, as scripts/test.sh
# configures the sanitizer build).  Tests see CORVANE_SOURCE_DIR,
# CORVANE_BINARY_DIR and CORVANE_PYTHON as compile definitions and in their
# environment.
function(corvane_test name)
  cmake_parse_arguments(A "" "TIMEOUT" "SOURCES;LIBS;ENV;ALONE;NORMAL_ONLY" ${ARGN})
  if(NOT A_SOURCES)
    file(GLOB A_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 120)
  endif()
  add_executable(${name} ${A_SOURCES})
  corvane_test_flags(${name})
  target_link_libraries(${name} PRIVATE ${A_LIBS} GTest::gtest GTest::gtest_main
                        GTest::gmock Threads::Threads)
  target_include_directories(${name} PRIVATE ${CORVANE_ROOT} ${CORVANE_ROOT}/shared/cpp
                             ${CMAKE_CURRENT_SOURCE_DIR})
  # Every test program takes the test framework and the standard headers from
  # one precompiled header (corvane_test_pch above).
  corvane_test_pch()
  target_precompile_headers(${name} REUSE_FROM corvane_test_pch)
  set(env CORVANE_SOURCE_DIR=${CORVANE_ROOT} CORVANE_BINARY_DIR=${CMAKE_BINARY_DIR}
      CORVANE_PYTHON=${Python3_EXECUTABLE} ${A_ENV})
  # The environment goes through env(1) as the test's launcher, which keeps
  # values with any characters intact for both discovery and the runs.
  set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "/usr/bin/env;${env}")
  if(CORVANE_TEST_COSTS)
    # The sanitizer build runs its short cases in groups (GroupedTests.cmake),
    # by the times of the normal build's last run.
    set(inc ${CMAKE_CURRENT_BINARY_DIR}/${name}_cases.cmake)
    set(launcher "/usr/bin/env")
    foreach(e ${env})
      string(APPEND launcher " [==[${e}]==]")
    endforeach()
    set(alone "")
    foreach(a ${A_ALONE})
      string(APPEND alone " [==[${a}]==]")
    endforeach()
    set(normal_only "")
    if(CORVANE_SANITIZE)
      foreach(a ${A_NORMAL_ONLY})
        string(APPEND normal_only " [==[${a}]==]")
      endforeach()
    endif()
    file(GENERATE OUTPUT ${inc} CONTENT
"set(prog [==[$<TARGET_FILE:${name}>]==])
set(launcher ${launcher})
set(workdir [==[${CMAKE_CURRENT_BINARY_DIR}]==])
set(timeout ${A_TIMEOUT})
set(costs [==[${CORVANE_TEST_COSTS}]==])
set(alone${alone})
set(normal_only${normal_only})
include([==[${CORVANE_ROOT}/cmake/GroupedTests.cmake]==])
")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${inc})
  else()
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
      PROPERTIES TIMEOUT ${A_TIMEOUT})
  endif()
endfunction()

# corvane_no_unity(<file> ...)
# Compiles the given sources (relative to the current folder, or absolute) on
# their own in a unity build.
function(corvane_no_unity)
  foreach(f ${ARGN})
    if(NOT IS_ABSOLUTE ${f})
      set(f ${CMAKE_CURRENT_SOURCE_DIR}/${f})
    endif()
    set_source_files_properties(${f} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endforeach()
endfunction()

# Every executable target named *_bench, wherever in the tree it is declared,
# joins the umbrella target "benchmarks", which builds them and only what they
# link.  Their programs are listed, one a line, in benchmarks.txt of the
# build folder; scripts/bench.sh runs exactly those.  Called once, after every
# folder has been added.
function(corvane_collect_benchmarks)
  set(found)
  set(dirs ${CMAKE_SOURCE_DIR})
  while(dirs)
    list(POP_FRONT dirs d)
    get_property(sub DIRECTORY ${d} PROPERTY SUBDIRECTORIES)
    list(APPEND dirs ${sub})
    get_property(targets DIRECTORY ${d} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(t ${targets})
      get_target_property(type ${t} TYPE)
      if(t MATCHES "_bench$" AND type STREQUAL "EXECUTABLE")
        list(APPEND found ${t})
      endif()
    endforeach()
  endwhile()
  list(SORT found)
  add_custom_target(benchmarks)
  set(files)
  foreach(t ${found})
    add_dependencies(benchmarks ${t})
    list(APPEND files "$<TARGET_FILE:${t}>")
  endforeach()
  list(JOIN files "\n" content)
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/benchmarks.txt CONTENT "${content}\n")
endfunction()
