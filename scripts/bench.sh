#!/bin/sh
# Builds in Release and runs every benchmark (programs named *_bench in
# <build-folder>/bin), each against its peer in the same run.
# Usage: scripts/bench.sh [build-folder]   (default build-bench)
set -e
cd "$(dirname "$0")/.."
build=${1:-build-bench}
launcher=
command -v ccache >/dev/null 2>&1 && launcher=-DCMAKE_CXX_COMPILER_LAUNCHER=ccache
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release $launcher >/dev/null
cmake --build "$build" -j"$(nproc)"
for b in "$build"/bin/*_bench; do
    [ -x "$b" ] || continue
    echo "== $(basename "$b")"
    "$b" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
done
