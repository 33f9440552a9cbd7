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
# usage: scripts/run.sh [DIR] [--no-recorder] [--tools]
#
# --tools builds also the field tools the README names (the target
# corvane_field_tools: corvane_mms, corvane_zrecv, corvane_pqprobe, regtool,
# pqdif_dump) into build/bin.  CORVANE_JOBS sets the compile jobs (default:
# the cores).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
target=corvane_main_job
job_args=()
for arg in "$@"; do
  case "$arg" in
    -h|--help) sed -n '2,/^set -euo/p' "$0" | sed -e '/^set -euo/d' -e 's/^# \{0,1\}//'; exit 0 ;;
    --tools) target=corvane_field_tools ;;
    --no-recorder) job_args+=("$arg") ;;
    -*) echo "run.sh: unknown option $arg; usage: scripts/run.sh [DIR] [--no-recorder] [--tools] (--help)" >&2; exit 100 ;;
    *) job_args+=("$arg") ;;
  esac
done
jobs=${CORVANE_JOBS:-$(nproc)}
case "$jobs" in
  '' | *[!0-9]* | 0) echo "run.sh: CORVANE_JOBS must be a number of compile jobs above 0, not '$jobs'" >&2; exit 100 ;;
esac
SECONDS=0
bash "$root/scripts/setup.sh"
# The same configuration as the normal build of scripts/test.sh, so that
# both share build/.
# shellcheck source=scripts/configure.sh
. "$root/scripts/configure.sh"
configure build "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG"
cmake --build "$root/build" -j"$jobs" --target "$target"
built=$SECONDS
set +e
bash "$root/scripts/main-job.sh" ${job_args[@]+"${job_args[@]}"}
status=$?
set -e
printf 'run.sh: set-up and build %d min %02d s, with the job %d min %02d s (%d compile jobs)\n' \
  $((built / 60)) $((built % 60)) $((SECONDS / 60)) $((SECONDS % 60)) "$jobs"
exit "$status"
