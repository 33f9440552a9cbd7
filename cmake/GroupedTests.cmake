# Registers the cases of one test program with CTest, run by CTest itself
# (an include file of the test folder's CTestTestfile.cmake, see
# corvane_test in Corvane.cmake).  Cases are named as gtest_discover_tests
# names them.  The short cases of a suite run together, in groups of one
# process each: a case that took less than kAloneAbove seconds in the last
# run of the build the costs file belongs to, up to kGroupMillis of them in
# one group, in the suite's order.  Groups end at their suite: a suite's
# fixture may leave behind what another suite's first case must not find.  Every other case runs on its own: one
# not in the costs file, a longer one, and those the program lists as
# needing a process of their own (they check the state of a fresh process).
# Starting and ending a process under the sanitizers costs a third of a
# second, which a thousand short cases would otherwise pay each.  A group is
# named by its suite and its number ("Suite.*/2: 12 cases"); a failure's
# output names the case.
#
# Without a costs file every case runs on its own.
# Every case and group takes one slot of the resource "cpu" (scripts/test.sh
# gives CTest as many as the tests it used to run at once), but for the
# waiting cases (labelled "waiting"): those spend their time waiting out a
# time-out with the processor idle, and run beside the others beyond the
# core count.
#
# Set by the include file: prog, launcher (list), workdir, timeout, costs
# (path, may not exist), alone (list of regular expressions of case names),
# normal_only (regular expressions of the cases this build leaves out: they
# run only in the build without the sanitizers), waiting (regular
# expressions of the waiting cases), long (those of the cases labelled
# "long": they wait out a peer for seconds, and the run of each program
# whole leaves them out as it leaves out the waiting ones), limits (pairs of
# a regular expression and the time limit of the cases it matches; the first
# pair that matches holds, else timeout; a group takes the longest of its
# cases').
set(kAloneAbove 2.0)
set(kGroupMillis 10000)
set(semi "<semicolon>")

# The costs of the last run, by case name ("name runs seconds" a line, up
# to the line "---").
if(EXISTS "${costs}")
  file(READ "${costs}" text)
  string(REPLACE ";" "${semi}" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  foreach(line IN LISTS lines)
    if(line STREQUAL "---")
      break()
    endif()
    if(line MATCHES "^(.*) [0-9]+ ([0-9.eE+-]+)$")
      string(MD5 key "${CMAKE_MATCH_1}")
      set(cost_${key} ${CMAKE_MATCH_2})
    endif()
  endforeach()
endif()

execute_process(COMMAND ${launcher} "${prog}" --gtest_list_tests
  WORKING_DIRECTORY "${workdir}" TIMEOUT 60
  OUTPUT_VARIABLE listing RESULT_VARIABLE listed)
get_filename_component(program_name "${prog}" NAME)
if(NOT listed EQUAL 0)
  # Run, it shows why the program cannot list its cases.
  add_test("${program_name}.ListCases" ${launcher} "${prog}" --gtest_list_tests)
  return()
endif()

set(group_suite "")
set(group_filter "")
set(group_names "")
set(group_millis 0)
set(group_count 0)

# corvane_matches(<out> <name> <pattern> ...): whether any pattern matches.
function(corvane_matches out name)
  set(found OFF)
  foreach(pattern IN LISTS ARGN)
    if(name MATCHES "${pattern}")
      set(found ON)
    endif()
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# corvane_limit(<out> <name>): the time limit of a case: that of the first
# pair of limits that matches its name, else the program's.
function(corvane_limit out name)
  set(limit ${timeout})
  set(pairs ${limits})
  while(pairs)
    list(POP_FRONT pairs pattern seconds)
    if(name MATCHES "${pattern}")
      set(limit ${seconds})
      break()
    endif()
  endwhile()
  set(${out} ${limit} PARENT_SCOPE)
endfunction()

function(corvane_add_case name filter)
  corvane_limit(limit "${name}")
  add_test("${name}" ${launcher} "${prog}" "--gtest_filter=${filter}" --gtest_also_run_disabled_tests)
  set_tests_properties("${name}" PROPERTIES WORKING_DIRECTORY "${workdir}" TIMEOUT ${limit}
                       SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
  corvane_matches(only_waits "${name}" ${waiting})
  corvane_matches(waits_long "${name}" ${long})
  if(only_waits)
    # Started first where no earlier run's times say otherwise: they last.
    set_tests_properties("${name}" PROPERTIES LABELS waiting COST 60)
  else()
    set_tests_properties("${name}" PROPERTIES RESOURCE_GROUPS cpu:1)
    if(waits_long)
      set_tests_properties("${name}" PROPERTIES LABELS long)
    endif()
  endif()
endfunction()

macro(corvane_flush_group)
  list(LENGTH group_filter n)
  if(n EQUAL 1)
    corvane_add_case("${group_names}" "${group_filter}")
  elseif(n GREATER 1)
    math(EXPR group_count "${group_count} + 1")
    list(JOIN group_filter ":" joined)
    set(group_name "${group_suite}.*/${group_count}: ${n} cases")
    # The longest limit of its cases (a suite the program gives a limit of
    # its own keeps it in a group).
    set(group_limit 0)
    foreach(case IN LISTS group_names)
      corvane_limit(limit "${case}")
      if(limit GREATER group_limit)
        set(group_limit ${limit})
      endif()
    endforeach()
    add_test("${group_name}" ${launcher} "${prog}" "--gtest_filter=${joined}" --gtest_also_run_disabled_tests)
    set_tests_properties("${group_name}" PROPERTIES WORKING_DIRECTORY "${workdir}" TIMEOUT ${group_limit}
                         RESOURCE_GROUPS cpu:1)
  endif()
  set(group_filter "")
  set(group_names "")
  set(group_millis 0)
endmacro()

string(REPLACE ";" "${semi}" listing "${listing}")
string(REPLACE "\n" ";" listing "${listing}")
set(suite "")
foreach(line IN LISTS listing)
  if(line MATCHES "gtest_main\\.cc" OR line STREQUAL "")
    continue()
  endif()
  if(NOT line MATCHES "^  ")
    string(REGEX REPLACE "\\.( *#.*)?$" "" suite "${line}")
    set(typed OFF)
    if(line MATCHES "#")
      set(typed ON)
    endif()
    continue()
  endif()
  string(STRIP "${line}" test)
  if(test MATCHES "#")
    string(REGEX REPLACE "/[0-9]+[ #]+GetParam\\(\\) = " "/" pretty "${test}")
  else()
    set(pretty "${test}")
  endif()
  string(REGEX REPLACE " +#.*" "" test "${test}")
  set(filter "${suite}.${test}")
  set(name "${suite}.${pretty}")
  if(name MATCHES "${semi}|\\[|\\]")
    set(name "${filter}") # kept out of CTest's lists
  endif()
  # Parameters that print alike give two cases one name, which CTest would
  # take for one test (its properties and resources set twice): the later
  # ones keep gtest's own name.
  string(MD5 seen "${name}")
  if(DEFINED seen_${seen})
    set(name "${filter}")
    string(MD5 seen "${name}")
  endif()
  set(seen_${seen} ON)
  string(MD5 key "${suite}.${pretty}")
  set(seconds "${cost_${key}}")
  set(own ${typed})
  if(seconds STREQUAL "" OR NOT seconds LESS kAloneAbove)
    set(own ON)
  endif()
  corvane_matches(left_out "${name}" ${normal_only})
  if(left_out)
    continue()
  endif()
  corvane_matches(needs_own "${name}" ${alone})
  if(needs_own)
    set(own ON)
  endif()
  if(NOT suite STREQUAL group_suite)
    corvane_flush_group()
    set(group_suite "${suite}")
    set(group_count 0)
  endif()
  if(own)
    corvane_add_case("${name}" "${filter}")
    continue()
  endif()
  # math() knows integers only: the group's time in milliseconds.
  set(ms 0)
  if(seconds MATCHES "^([0-9]+)(\\.([0-9]*))?$")
    string(SUBSTRING "${CMAKE_MATCH_3}000" 0 3 frac)
    math(EXPR ms "${CMAKE_MATCH_1} * 1000 + 1${frac} - 1000")
  endif()
  math(EXPR total "${group_millis} + ${ms}")
  if(group_filter AND total GREATER kGroupMillis)
    corvane_flush_group()
    set(total ${ms})
  endif()
  set(group_millis ${total})
  list(APPEND group_filter "${filter}")
  list(APPEND group_names "${name}")
endforeach()
corvane_flush_group()
