#!/usr/bin/env bash
# Runs every test: once in a normal build (build/), once under AddressSanitizer
# and UndefinedBehaviorSanitizer (build-asan/).  Fails when any test fails.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh"
jobs=${CORVANE_JOBS:-$(nproc)}
run() {
  local dir=$1; shift
  cmake -S "$root" -B "$root/$dir" "$@" >/dev/null
  cmake --build "$root/$dir" -j"$jobs"
  (cd "$root/$dir" && ctest --output-on-failure -j"$jobs" --timeout 300)
}
run build
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run build-asan -DCORVANE_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
echo "all tests passed"
