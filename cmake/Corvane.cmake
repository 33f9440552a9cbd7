# Build helpers shared by every folder of the tree.
set(CORVANE_ROOT ${CMAKE_SOURCE_DIR})
# The test cases that wait out a peer for seconds, and the time limits of
# their own (corvane_test).
include(${CMAKE_CURRENT_LIST_DIR}/CaseTimes.cmake)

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
  target_include_directories(corvane_test_pch PRIVATE ${CORVANE_ROOT})
  # tests/TestDirs.h: where a test finds the tree, the build and Python.
  target_precompile_headers(corvane_test_pch PRIVATE
    <tests/TestDirs.h> <gtest/gtest.h> <gmock/gmock.h>
    <algorithm> <array> <atomic> <chrono> <cstdint> <cstdio> <cstdlib> <cstring>
    <filesystem> <fstream> <functional> <map> <memory> <mutex> <set> <sstream>
    <string> <thread> <vector>)
endfunction()

# corvane_bracketed(<out> <item> ...): the items as bracket arguments, each
# after a space, for a CMake script to read back as they are.
function(corvane_bracketed out)
  set(text "")
  foreach(i ${ARGN})
    string(APPEND text " [==[${i}]==]")
  endforeach()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# corvane_test(<name> [SOURCES ...] [LIBS ...] [ENV k=v ...] [TIMEOUT s]
#              [ALONE regex ...] [NORMAL_ONLY regex ...] [WAITING regex ...]
#              [LONG regex ...] [LIMITS regex seconds ...])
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
# configures the sanitizer build).  WAITING names the cases that spend their
# time waiting with the processor idle (a peer's or a link's time-out they
# show the length of): they take no slot of the processors scripts/test.sh
# gives CTest.  LONG names the cases that wait out a peer for seconds while
# the processor works on (a link's tries, a sender's pauses): labelled
# "long", they and the waiting ones are left out of the run of each program
# whole (scripts/whole.py --leave-out).  LIMITS gives the cases that match a
# regular expression a time limit of their own (the first that matches),
# instead of TIMEOUT.  cmake/CaseTimes.cmake adds to both for each program.
# Tests see CORVANE_SOURCE_DIR, CORVANE_BINARY_DIR and CORVANE_PYTHON in their environment, and as
# macros of the precompiled header (tests/TestDirs.h) that read it: no path of the clone is compiled into
# a test's objects, so that a compiler cache serves them to any clone.
function(corvane_test name)
  cmake_parse_arguments(A "" "TIMEOUT" "SOURCES;LIBS;ENV;ALONE;NORMAL_ONLY;WAITING;LONG;LIMITS" ${ARGN})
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
  # The cases are registered by GroupedTests.cmake when CTest starts: the
  # sanitizer build runs its short cases in groups by the times of the normal
  # build's last run, the normal build each case on its own.
  set(inc ${CMAKE_CURRENT_BINARY_DIR}/${name}_cases.cmake)
  corvane_bracketed(launcher /usr/bin/env ${env})
  corvane_bracketed(alone ${A_ALONE})
  set(normal_only "")
  if(CORVANE_SANITIZE AND CORVANE_TEST_COSTS)
    corvane_bracketed(normal_only ${A_NORMAL_ONLY})
  endif()
  corvane_bracketed(waiting ${A_WAITING})
  corvane_bracketed(long ${A_LONG} ${corvane_long_${name}})
  corvane_bracketed(limits ${A_LIMITS} ${corvane_limits_${name}})
  file(GENERATE OUTPUT ${inc} CONTENT
"set(prog [==[$<TARGET_FILE:${name}>]==])
set(launcher${launcher})
set(workdir [==[${CMAKE_CURRENT_BINARY_DIR}]==])
set(timeout ${A_TIMEOUT})
set(costs [==[${CORVANE_TEST_COSTS}]==])
set(alone${alone})
set(normal_only${normal_only})
set(waiting${waiting})
set(long${long})
set(limits${limits})
include([==[${CORVANE_ROOT}/cmake/GroupedTests.cmake]==])
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${inc})
endfunction()

# corvane_parts(<out> <case> ...)
# The cases of a test script whose rows run in parts: a case given as
# "name*N" becomes the N cases "name/1ofN" ... "name/NofN", each a CTest
# case with a time limit of its own (tests/scripts/parts.py says which rows
# a part runs: a row added to the script's table lands in one of them); the
# other cases stay as they are.
function(corvane_parts out)
  set(cases)
  foreach(c ${ARGN})
    if(c MATCHES "^(.*)\\*([0-9]+)$")
      set(name ${CMAKE_MATCH_1})
      set(n ${CMAKE_MATCH_2})
      foreach(k RANGE 1 ${n})
        list(APPEND cases "${name}/${k}of${n}")
      endforeach()
    else()
      list(APPEND cases ${c})
    endif()
  endforeach()
  set(${out} ${cases} PARENT_SCOPE)
endfunction()

# corvane_cpu_slots()
# Gives every test the current folder declares with add_test() and no
# resource of its own one slot of the resource "cpu" (scripts/test.sh), as
# GroupedTests.cmake gives every case of a test program, but for those
# labelled "waiting" (they only wait out a time-out).  Called at the end of a
# folder's CMakeLists.txt.
function(corvane_cpu_slots)
  get_property(tests DIRECTORY PROPERTY TESTS)
  foreach(t ${tests})
    get_test_property(${t} RESOURCE_GROUPS groups)
    get_test_property(${t} LABELS labels)
    if(NOT groups AND NOT "waiting" IN_LIST labels)
      set_tests_properties(${t} PROPERTIES RESOURCE_GROUPS cpu:1)
    endif()
  endforeach()
endfunction()

# corvane_no_unity(<file> ...)
# Compiles the given sources (relative to the current folder, or absolute) on
# their own in a unity build (corvane_unity_sources below).
function(corvane_no_unity)
  foreach(f ${ARGN})
    if(NOT IS_ABSOLUTE ${f})
      set(f ${CMAKE_CURRENT_SOURCE_DIR}/${f})
    endif()
    set_source_files_properties(${f} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endforeach()
endfunction()

# corvane_all_targets(<out>): every target the tree's folders declare.
function(corvane_all_targets out)
  set(all)
  set(dirs ${CMAKE_SOURCE_DIR})
  while(dirs)
    list(POP_FRONT dirs d)
    get_property(sub DIRECTORY ${d} PROPERTY SUBDIRECTORIES)
    list(APPEND dirs ${sub})
    get_property(targets DIRECTORY ${d} PROPERTY BUILDSYSTEM_TARGETS)
    list(APPEND all ${targets})
  endwhile()
  set(${out} ${all} PARENT_SCOPE)
endfunction()

# corvane_unity_sources(<batch size>)
# Compiles each target's C and C++ sources in batches: one source of the
# build folder per batch that includes the batch's files by their path
# relative to it.  A tree cloned into another folder, built into the same
# place within it, gets batch sources of the same text, so that the compiler
# cache (with its base folder at the tree's root, scripts/configure.sh)
# serves one clone's objects to the next; the batch sources of CMake's own
# unity build name the files by their absolute paths.  Left out of the
# batches, as CMake leaves them out of its own: the sources marked with
# corvane_no_unity() and those with compile flags of their own.  Called once,
# after every folder has been added.
function(corvane_unity_sources size)
  corvane_all_targets(targets)
  foreach(t ${targets})
    get_target_property(type ${t} TYPE)
    if(NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
      continue()
    endif()
    get_target_property(sources ${t} SOURCES)
    if(NOT sources)
      continue()
    endif()
    get_target_property(src_dir ${t} SOURCE_DIR)
    get_target_property(bin_dir ${t} BINARY_DIR)
    set(kept)
    set(files_CXX)
    set(files_C)
    foreach(s ${sources})
      set(lang "")
      if(NOT s MATCHES "\\$<")
        if(s MATCHES "\\.(cpp|cc|cxx)$")
          set(lang CXX)
        elseif(s MATCHES "\\.c$")
          set(lang C)
        endif()
      endif()
      if(lang)
        foreach(prop SKIP_UNITY_BUILD_INCLUSION HEADER_FILE_ONLY COMPILE_OPTIONS
                     COMPILE_DEFINITIONS COMPILE_FLAGS INCLUDE_DIRECTORIES)
          get_source_file_property(v ${s} TARGET_DIRECTORY ${t} ${prop})
          if(v)
            set(lang "")
          endif()
        endforeach()
      endif()
      if(NOT lang)
        list(APPEND kept ${s})
        continue()
      endif()
      if(NOT IS_ABSOLUTE ${s})
        set(s ${src_dir}/${s})
      endif()
      list(APPEND files_${lang} ${s})
    endforeach()
    set(unity_dir ${bin_dir}/unity)
    foreach(lang CXX C)
      set(ext cxx)
      if(lang STREQUAL "C")
        set(ext c)
      endif()
      set(n 0)
      while(files_${lang})
        list(LENGTH files_${lang} count)
        if(count GREATER ${size})
          set(count ${size})
        endif()
        set(content "")
        foreach(i RANGE 1 ${count})
          list(POP_FRONT files_${lang} f)
          file(RELATIVE_PATH rel ${unity_dir} ${f})
          string(APPEND content "#include \"${rel}\"\n")
        endforeach()
        set(unity ${unity_dir}/${t}_${n}.${ext})
        # Written only when its text changes, so that a new configuration
        # recompiles nothing.
        file(CONFIGURE OUTPUT ${unity} CONTENT "${content}" @ONLY)
        list(APPEND kept ${unity})
        math(EXPR n "${n} + 1")
      endwhile()
    endforeach()
    set_property(TARGET ${t} PROPERTY SOURCES ${kept})
  endforeach()
endfunction()

# Every executable target named *_bench, wherever in the tree it is declared,
# joins the umbrella target "benchmarks", which builds them and only what they
# link.  Their programs are listed, one a line, in benchmarks.txt of the
# build folder; scripts/bench.sh runs exactly those.  Called once, after every
# folder has been added.
function(corvane_collect_benchmarks)
  set(found)
  corvane_all_targets(targets)
  foreach(t ${targets})
    get_target_property(type ${t} TYPE)
    if(t MATCHES "_bench$" AND type STREQUAL "EXECUTABLE")
      list(APPEND found ${t})
    endif()
  endforeach()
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

# corvane_unit_library(<name> [HEADERS ...] [LIBS ...])
# One folder of the program's code (src/cpp/<folder>/): an object library of
# the folder's *.cpp that uses the folders below it (LIBS) and the program's
# own libraries (corvane_app_libs).  corvane_app archives all of them.
# HEADERS names the folder's interface headers, the only ones another folder
# may include (scripts/check_layers.py holds them to it); the others are its
# own.
function(corvane_unit_library name)
  cmake_parse_arguments(A "" "" "HEADERS;LIBS" ${ARGN})
  foreach(header ${A_HEADERS})
    if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${header})
      message(FATAL_ERROR "${name}: no interface header ${header} in ${CMAKE_CURRENT_SOURCE_DIR}")
    endif()
  endforeach()
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_library(${name} OBJECT ${sources})
  target_include_directories(${name} PUBLIC ${CORVANE_ROOT} ${CORVANE_ROOT}/shared/cpp)
  target_link_libraries(${name} PUBLIC ${A_LIBS} corvane_app_libs)
endfunction()
