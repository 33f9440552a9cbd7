#!/usr/bin/env bash
# Sets up a fresh machine, builds what the main job runs (the target
# corvane_main_job: the program, its three libraries, the dial-up library and
# the tools the job calls; no test or benchmark program, which
# scripts/test.sh and scripts/bench.sh build) and runs the program's main
# job: Corvane started for one order in the working directory given as the
# first argument (default: a scratch folder with a sample request file).
# Ends with the time that set-up, build and job took, and the job's exit
# status (scripts/main-job.sh).
#
# usage: scripts/run.sh [DIR] [--no-recorder]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
for arg in "$@"; do
  case "$arg" in
    -h|--help) sed -n '2,/^set -euo/p' "$0" | sed -e '/^set -euo/d' -e 's/^# \{0,1\}//'; exit 0 ;;
    --no-recorder) ;;
    -*) echo "run.sh: unknown option $arg; usage: scripts/run.sh [DIR] [--no-recorder] (--help)" >&2; exit 100 ;;
  esac
done
SECONDS=0
jobs=$(nproc)
bash "$root/scripts/setup.sh"
# The same configuration as the normal build of scripts/test.sh, so that
# both share build/.
# shellcheck source=scripts/configure.sh
. "$root/scripts/configure.sh"
configure build "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG"
cmake --build "$root/build" -j"$jobs" --target corvane_main_job
built=$SECONDS
set +e
bash "$root/scripts/main-job.sh" "$@"
status=$?
set -e
printf 'run.sh: set-up and build %d min %02d s, with the job %d min %02d s (%d processors)\n' \
  $((built / 60)) $((built % 60)) $((SECONDS / 60)) $((SECONDS % 60)) "$jobs"
exit "$status"
