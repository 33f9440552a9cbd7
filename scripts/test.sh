#!/usr/bin/env bash
# Runs every test: once in a normal build (build/, which also compiles the
# benchmarks), once under AddressSanitizer and UndefinedBehaviorSanitizer
# (build-asan/, without the benchmarks).  Fails when any test fails.
#
# usage: scripts/test.sh
#
# It takes no arguments (the tests of one folder: cd build && ctest -R ...).
# CORVANE_JOBS sets the compile jobs (default: the cores), CORVANE_TEST_JOBS
# the slots of the processors the tests share (default: four times the
# compile jobs; a case takes one, a test of tests/scripts two); as many
# again of the waiting ones run beside them.  After each
# build's tests it prints the ten smallest margins of a case's time limit
# to its time (margins.txt in the build folder lists every case's).
set -euo pipefail
for arg in "$@"; do
  case "$arg" in
    -h|--help) sed -n '2,/^set -euo/p' "$0" | sed -e '/^set -euo/d' -e 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "test.sh: unknown argument $arg; usage: scripts/test.sh (--help)" >&2; exit 2 ;;
  esac
done
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh"
jobs=${CORVANE_JOBS:-$(nproc)}
# shellcheck source=scripts/configure.sh
. "$root/scripts/configure.sh"
# Most tests spend their time waiting on their peers (simulated recorders,
# relays, a link's time-outs): four slots a core, a test of tests/scripts
# (a few orders at once, half a core) taking two of them.  So on two cores
# that two busy processes share, every case of build/ kept its time within
# a third of its limit, and the build's tests took 914 s; with two slots a
# core 1208 s (936 s on two quiet cores; both on the tree before the parts
# shared their clean runs), the cores idling while the tests
# waited.  They share that many slots of the resource "cpu".  The cases that
# only wait out a time-out take no slot (WAITING in cmake/Corvane.cmake,
# labelled "waiting") and run beside them, as many again.
test_jobs=${CORVANE_TEST_JOBS:-$((jobs * 4))}
# The tests start the simulators and tools thousands of times: their
# modules' compiled form is kept (in build/pycache, not beside the
# sources), even where the environment asks Python to write none, so that
# each start does not compile them again.
unset PYTHONDONTWRITEBYTECODE
export PYTHONPYCACHEPREFIX="$root/build/pycache"
# The PQ fixture writer keeps what it wrote for the arguments of each start
# (tools/fixture_cache.py): most starts repeat an earlier one.  Made anew for
# each run of the tests.
export CORVANE_FIXTURE_CACHE="$root/build/fixture-cache"
rm -rf "$CORVANE_FIXTURE_CACHE"
mkdir -p "$CORVANE_FIXTURE_CACHE"
# Each phase prints its time, so a slow one shows in the log.
phase() { echo "test.sh: $1 in $((SECONDS - start)) s"; start=$SECONDS; }
start=$SECONDS
run() {
  local dir=$1; shift
  configure "$dir" "$@"
  cmake --build "$root/$dir" -j"$jobs"
  phase "$dir built"
  # The program's folders as linked: each folder's objects need only what
  # its own and the lower folders define (the sources' includes are checked
  # by the tests, Layers.*).
  /usr/bin/python3 "$root/scripts/check_layers.py" --root "$root" --build "$dir"
  printf '{"version": {"major": 1, "minor": 0}, "local": [{"cpu": [{"id": "0", "slots": %d}]}]}\n' \
    "$test_jobs" >"$root/$dir/cpu-slots.json"
  local rc=0
  (cd "$root/$dir" && ctest --output-on-failure -j$((test_jobs * 2)) --timeout 300 \
    --resource-spec-file cpu-slots.json --output-junit Testing/last-run.xml) || rc=$?
  /usr/bin/python3 "$root/scripts/margins.py" "$root/$dir" Testing/last-run.xml --default-limit 300 || true
  [ "$rc" = 0 ] || exit "$rc"
  phase "$dir tests passed"
}
# Line tables are enough for the traces of a failing test and cost far less
# to compile and link than full debug information.
run build "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG"
# Each test program once more whole, its cases in one process across its
# suites: a case that trips on what an earlier case left behind passes when
# run on its own.  Left out: those named "...InFreshProcess", and those
# labelled as waiting out a peer ("waiting", "long": LONG in
# cmake/Corvane.cmake; scripts/whole.py build runs them too).
/usr/bin/python3 "$root/scripts/whole.py" "$root/build" --jobs "$test_jobs" --leave-out waiting --leave-out long
phase "build test programs passed whole"
# Under the sanitizers a process costs a third of a second to start and end:
# the cases that were short in the normal build's run share a process, a
# suite's at a time (cmake/GroupedTests.cmake).
# The allocator fills every new block whole (not only its first 4 KB) with
# 0xbe: a read of a member nobody set gives a wild pointer or a huge number
# at once instead of what an earlier case left there.
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:malloc_fill_byte=190:max_malloc_fill_size=2147483647 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  LSAN_OPTIONS="suppressions=$root/scripts/lsan.supp" \
  run build-asan -DCORVANE_SANITIZE=ON -DCORVANE_BENCHMARKS=OFF -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -g1" \
  "-DCORVANE_TEST_COSTS=$root/build/Testing/Temporary/CTestCostData.txt"
# The tracing stress test once more under ThreadSanitizer: eight threads
# tracing while another adds and removes streams.
configure build-tsan -DCORVANE_TSAN=ON -DCMAKE_BUILD_TYPE=Debug
cmake --build "$root/build-tsan" -j"$jobs" --target com_util_trace_stress_test
(cd "$root/build-tsan" && TSAN_OPTIONS=halt_on_error=1 ctest --output-on-failure -R TraceStress --timeout 300)
phase "build-tsan built and its test passed"
echo "all tests passed in $SECONDS s"
