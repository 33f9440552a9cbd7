#!/usr/bin/env bash
# The program's main job as far as it is built: see README.md.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bin="$root/build/bin"
if [ -x "$bin/Corvane" ]; then
  exec "$bin/Corvane" "$@"
fi
echo "main-job: the program is not built yet; the libraries and their tests are in $bin"
ls "$bin"
