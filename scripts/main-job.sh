#!/usr/bin/env bash
# The program's main job: a simulated Wren recorder (number 17) listens on a
# free loopback port, the request file of an order is written, and Corvane
# is started through the suite stand-in of the pipe IPC (tools/suite_pipes.py)
# as the suite starts it; the order runs against the simulated recorder and
# the response file it wrote is shown.
#
#   scripts/main-job.sh [DIR] [--no-recorder]
#
# Without DIR a scratch working directory is made; when the working
# directory holds no "corvane.req", the sample request file of
# scripts/sample/ is written into it (its password protected as the suite
# does), otherwise its "corvane.req" is used as it is.  CORVANE_BIN_DIR
# names the folder of the built program (default build/bin); CORVANE_SIM_ARGS
# adds options of the simulated recorder.  --no-recorder starts no
# simulated recorder (the order then fails on the link).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bin=${CORVANE_BIN_DIR:-$root/build/bin}
py=/usr/bin/python3
work=""
recorder=1
for arg in "$@"; do
  case "$arg" in
    --no-recorder) recorder=0 ;;
    *) work=$arg ;;
  esac
done
if [ -z "$work" ]; then
  work=$(mktemp -d /tmp/corvane-job.XXXXXX)
fi
mkdir -p "$work"
work=$(cd "$work" && pwd)
if [ ! -f "$work/corvane.req" ]; then
  mkdir -p "$work/data"
  types=$(sed -n 's/^RequestType=//p' "$root/scripts/sample/corvane.req" | paste -sd, -)
  password=$("$py" "$root/tools/request_password.py" --password secret \
    --device "Substation North" --serial 17 --types "$types")
  sed -e "s|@DATA@|$work/data/|" -e "s|@PASSWORD@|$password|" \
    "$root/scripts/sample/corvane.req" > "$work/corvane.req"
fi
echo "main-job: request file $work/corvane.req"
"$bin/corvane_reqdump" "$work/corvane.req"

sim_pid=""
cleanup() {
  if [ -n "$sim_pid" ]; then
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
}
trap cleanup EXIT
if [ "$recorder" = 1 ]; then
  rm -f "$work/sim.port"
  "$py" "$root/tools/sim_recorder.py" --series wren --number 17 --port 0 \
    --ready "$work/sim.port" --log "$work/sim.log" --tcp-transfer \
    ${CORVANE_SIM_ARGS:-} &
  sim_pid=$!
  for _ in $(seq 200); do
    [ -s "$work/sim.port" ] && break
    sleep 0.05
  done
  [ -s "$work/sim.port" ] || { echo "main-job: the simulated recorder did not start" >&2; exit 1; }
  port=$(cat "$work/sim.port")
  echo "main-job: simulated Wren 17 on 127.0.0.1:$port"
else
  # A port nobody listens on: the order fails on the link.
  port=$("$py" -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
fi
export CORVANE_ORV_TCP_PORT=$port

# The suite names folders with "\"; the order is frame 21 with the working
# directory, its answer frame 22, then 48 when the link has ended; frame 1
# closes the program.
dir_hex=$("$py" -c 'import sys; print((sys.argv[1].replace("/", "\\") + "\\").encode("latin-1").hex() + "00")' "$work")
rm -f "$work/corvane.rsp"
timeout 300 "$py" "$root/tools/suite_pipes.py" "$bin/Corvane" "/v- /rm3" \
  expect 0600140000000000 frame "1500$dir_hex" recv 22 recv 48 frame 0100 exit
echo "main-job: response file $work/corvane.rsp"
"$py" "$root/tools/rsp_read.py" "$work/corvane.rsp"
echo
