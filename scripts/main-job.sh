#!/usr/bin/env bash
# The program's main job: Corvane runs one order without a suite (no IPC,
# first request mode) in a working directory, then the response file it wrote
# is shown.  Without an argument a scratch working directory is made with the
# sample request file of scripts/sample/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bin="$root/build/bin"
work=${1:-}
if [ -z "$work" ]; then
  work=$(mktemp -d /tmp/corvane-job.XXXXXX)
  mkdir -p "$work/data"
  sed "s|@DATA@|$work/data|" "$root/scripts/sample/corvane.req" > "$work/corvane.req"
fi
work=$(cd "$work" && pwd)
echo "main-job: request file $work/corvane.req"
"$bin/corvane_reqdump" "$work/corvane.req"
# Options are separated by "/", so the folder is given with "\".
rm -f "$work/corvane.rsp"
timeout 60 "$bin/Corvane" /i3 "/d${work//\//\\}\\"
echo "main-job: response file $work/corvane.rsp"
/usr/bin/python3 "$root/tools/rsp_read.py" "$work/corvane.rsp"
echo
