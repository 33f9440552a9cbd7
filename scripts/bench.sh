#!/bin/sh
# Runs every benchmark of the build (programs named *_bench in build/bin).
# Usage: scripts/bench.sh [build-folder]
set -e
build=${1:-build}
cmake --build "$build" -j4
for b in "$build"/bin/*_bench; do
    [ -x "$b" ] || continue
    echo "== $(basename "$b")"
    "$b"
done
