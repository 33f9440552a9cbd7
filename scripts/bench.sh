#!/bin/sh
# Builds the benchmarks (the umbrella target "benchmarks": every *_bench
# program and only what they link) in Release and runs each of them several
# times, the rounds interleaved (every benchmark once, then again), each
# against its peer in the same run.  Prints, per benchmark, its goal lines
# with the median of every figure over the rounds, each goal figure's rounds,
# median and spread and whether it meets its goal, and last the figures whose
# median is outside their goal (scripts/bench_summary.py).
#
# usage: scripts/bench.sh [BUILD]
#
# BUILD is the build folder (default build-bench, below the checkout): a
# build folder (with its CMakeCache.txt), an empty folder, or a new folder
# whose name begins with "build" (so that a benchmark's name given here
# builds nothing: BENCH_ONLY picks benchmarks).
# Environment: BENCH_RUNS  rounds (default 3)
#              BENCH_ONLY  extended regular expression: run only the
#                          benchmarks whose program name matches
#              BENCH_JOBS  parallel build jobs (default 4)
#              BENCH_KEEP  folder to keep every run's output in
set -e
usage="usage: scripts/bench.sh [BUILD] (--help)"
case "$1" in
    -h|--help) sed -n '2,/^set -e$/p' "$0" | sed -e '/^set -e$/d' -e 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "bench.sh: unknown option $1; $usage" >&2; exit 2 ;;
esac
[ $# -le 1 ] || { echo "bench.sh: one build folder at most, not $#; $usage" >&2; exit 2; }
# A folder that is there already must be a build folder: the build would
# otherwise fill a folder of anything else.
if [ -n "$1" ] && [ -e "$1" ] && [ ! -f "$1/CMakeCache.txt" ]; then
    if [ -d "$1" ]; then why="a folder without CMakeCache.txt"; else why="no folder"; fi
    if [ ! -d "$1" ] || [ -n "$(ls -A "$1")" ]; then
        echo "bench.sh: $1 is no build folder ($why); $usage" >&2
        exit 2
    fi
elif [ -n "$1" ] && [ ! -e "$1" ]; then
    case $(basename "$1") in
        build*) ;;
        *) echo "bench.sh: no build folder $1 (a new one's name begins with \"build\"; BENCH_ONLY=REGEX runs some benchmarks); $usage" >&2
           exit 2 ;;
    esac
fi
build=$(cd "$(dirname "$0")/.." && pwd)/build-bench
[ -z "$1" ] || build=$(mkdir -p "$1" && cd "$1" && pwd)
cd "$(dirname "$0")/.."
runs=${BENCH_RUNS:-3}
launcher=
command -v ccache >/dev/null 2>&1 &&
    launcher="-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DCORVANE_BENCHMARKS=ON $launcher >/dev/null
cmake --build "$build" --target benchmarks -j"${BENCH_JOBS:-4}"
list=$(cat "$build/benchmarks.txt")
if [ -n "$BENCH_ONLY" ]; then
    list=$(printf '%s\n' $list | while read -r b; do
        if basename "$b" | grep -Eq -- "$BENCH_ONLY"; then echo "$b"; fi; done)
fi
[ -n "$list" ] || { echo "bench.sh: no benchmark to run" >&2; exit 1; }
if [ -n "$BENCH_KEEP" ]; then
    out=$BENCH_KEEP
    mkdir -p "$out"
else
    out=$(mktemp -d)
    trap 'rm -rf "$out"' EXIT
fi
round=1
while [ "$round" -le "$runs" ]; do
    for b in $list; do
        name=$(basename "$b")
        echo "== round $round of $runs: $name" >&2
        if ! "$b" >"$out/$name.$round" 2>&1; then
            cat "$out/$name.$round" >&2
            echo "bench.sh: $name failed" >&2
            exit 1
        fi
    done
    round=$((round + 1))
done
names=
for b in $list; do names="$names $(basename "$b")"; done
/usr/bin/python3 scripts/bench_summary.py "$out" "$runs" $names
