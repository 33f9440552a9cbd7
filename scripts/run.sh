#!/usr/bin/env bash
# Sets up a fresh machine, builds everything and runs the program's main job:
# Corvane started for one order in the working directory given as the first
# argument (default: a scratch folder with a sample request file).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh"
cmake -S "$root" -B "$root/build" >/dev/null
cmake --build "$root/build" -j"$(nproc)"
exec bash "$root/scripts/main-job.sh" "$@"
