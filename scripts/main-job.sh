#!/usr/bin/env bash
# The program's main job: a simulated Wren recorder (number 17) listens on a
# free loopback port, the request file of an order is written, and Corvane
# is started through the suite stand-in of the pipe IPC (tools/suite_pipes.py)
# as the suite starts it; the order runs against the simulated recorder and
# the response file it wrote is shown.  The recorder holds two days of
# periodic PQ data (yesterday and the day before, from tools/pq_fixtures.py,
# its PQ card from the same description): the sample's PQ request downloads
# them and exports "Record.pqd", "Histogram.pqd" and "IEC6100036.Pqd" into
# the data folder.
#
# usage: scripts/main-job.sh [DIR] [--no-recorder]
#
# Without DIR a scratch working directory is made; when the working
# directory holds no "corvane.req", the sample request file of
# scripts/sample/ is written into it (its password protected as the suite
# does), otherwise its "corvane.req" is used as it is.  CORVANE_BIN_DIR
# names the folder of the built program (default build/bin); CORVANE_SIM_ARGS
# adds options of the simulated recorder, CORVANE_SIM_PARAMS names a JSON
# file of what it holds besides the job's PQ card (tools/sim_records.py).  --no-recorder starts no
# simulated recorder (the order then fails on the link).
#
# The stand-in's own lines (every frame with its time) are kept in
# DIR/suite.log.  It reports as a tool (tools/job_report.py): the order's progress as
# readable lines, then one line per request (kind, result with the
# program's error text, duration), then every file the order wrote or
# replaced in the working directory with its size.  Exit status: 0 when the
# order and every request succeeded, else the number of the first request
# that failed (or, when the order failed as a whole, of the first request
# that has no result: 1 when the link failed); 101 when Corvane wrote no
# response file, 100 when the job itself could not run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bin=${CORVANE_BIN_DIR:-$root/build/bin}
py=/usr/bin/python3
work=""
recorder=1
for arg in "$@"; do
  case "$arg" in
    --no-recorder) recorder=0 ;;
    -h|--help) sed -n '2,/^set -euo/p' "$0" | sed -e '/^set -euo/d' -e 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "main-job: unknown option $arg; usage: scripts/main-job.sh [DIR] [--no-recorder] (--help)" >&2; exit 100 ;;
    *) work=$arg ;;
  esac
done
if [ -z "$work" ]; then
  work=$(mktemp -d /tmp/corvane-job.XXXXXX)
fi
mkdir -p "$work"
work=$(cd "$work" && pwd)
# The first of the two PQ days, as the request's FromDate.
pq_from=$(date -d '2 days ago' +%Y-%m-%d)
if [ ! -f "$work/corvane.req" ]; then
  mkdir -p "$work/data"
  sed -e "s|@DATA@|$work/data/|" -e "s|@PQFROM@|$pq_from|" \
    "$root/scripts/sample/corvane.req" > "$work/corvane.req.new"
  # The password's check tokens: every request's RequestType and FromDate
  # text (empty where it has none), in the order of the requests.
  types=$(sed -n 's/^RequestType=//p' "$work/corvane.req.new" | paste -sd, -)
  dates=$(awk '/^\[Request[0-9]+\]/ { if (n++) print d; d = "" } /^FromDate=/ { d = substr($0, 10) }
               END { if (n) print d }' "$work/corvane.req.new" | paste -sd, -)
  password=$("$py" "$root/tools/request_password.py" --password secret \
    --device "Substation North" --serial 17 --types "$types" --dates "$dates")
  sed -e "s|@PASSWORD@|$password|" "$work/corvane.req.new" > "$work/corvane.req"
  rm -f "$work/corvane.req.new"
fi
echo "main-job: step 1/4: the request file $work/corvane.req"
dump_status=0
"$bin/corvane_reqdump" "$work/corvane.req" | sed 's/^/  /' || dump_status=$?
# 3: values the order will refuse, marked above; the order runs and says so.
[ "$dump_status" -eq 0 ] || [ "$dump_status" -eq 3 ] || exit "$dump_status"

sim_pid=""
cleanup() {
  if [ -n "$sim_pid" ]; then
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
}
trap cleanup EXIT
if [ "$recorder" = 1 ]; then
  # One PQ card: circuit 1 with a voltage and a current input; the voltage
  # RMS (230 V nominal), the frequency and the current RMS (5 A), each day
  # whole (144 ten-minute values).
  card='{"sampling": 4000, "minmax": 0, "board": 0,
    "channels": [{"code": 0, "kind": 3, "phase": 1, "circuit": 1}, {"code": 8, "kind": 2, "phase": 1, "circuit": 1}],
    "quantities": [{"id": 1, "code": 1, "inputs": [0, 255, 255], "unit": 6, "reference": 0.575, "gain": 400.0, "offset": 0.0},
      {"id": 2, "code": 2, "inputs": [0, 255, 255], "unit": 15, "format": 0, "gain": 1.0, "offset": 0.0},
      {"id": 7, "code": 1, "inputs": [1, 255, 255], "unit": 7, "reference": 0.5, "gain": 10.0, "offset": 0.0}]}'
  # Its midnight as the recorder counts days: the calendar day's seconds.
  first=$(date -u -d "$pq_from" +%s)
  mkdir -p "$work/pq"
  # Run as a module, so that its compiled form is used (a script is
  # compiled at every start).
  PYTHONPATH="$root/tools${PYTHONPATH:+:$PYTHONPATH}" "$py" -P -m pq_fixtures wren "$work/pq" \
    "{\"serial\": 17, \"sets\": [$card],
    \"days\": [{\"time\": $first},
              {\"time\": $((first + 86400))}]}"
  # What else the simulated recorder holds (sub-recorders, …): the file
  # of CORVANE_SIM_PARAMS (sim_records.py), given the job's PQ card unless
  # it names its own.
  if [ -z "${CORVANE_SIM_PARAMS:-}" ]; then
    printf '{"pq": [%s]}' "$card" > "$work/pq/params.json"
  else
    "$py" -c 'import json, sys
extra = json.load(open(sys.argv[2]))
extra.setdefault("pq", [json.loads(sys.argv[1])])
json.dump(extra, sys.stdout)' "$card" "$CORVANE_SIM_PARAMS" > "$work/pq/params.json"
  fi
  rm -f "$work/sim.port"
  "$py" "$root/tools/sim_recorder.py" --series wren --number 17 --port 0 \
    --ready "$work/sim.port" --log "$work/sim.log" --tcp-transfer \
    --params "$work/pq/params.json" --pq-periodic "$work/pq/tmpPq.p" \
    ${CORVANE_SIM_ARGS:-} &
  sim_pid=$!
  for _ in $(seq 200); do
    [ -s "$work/sim.port" ] && break
    sleep 0.05
  done
  [ -s "$work/sim.port" ] || { echo "main-job: the simulated recorder did not start (see $work/sim.log)" >&2; exit 100; }
  port=$(cat "$work/sim.port")
  echo "main-job: step 2/4: a simulated Wren 17 listens on 127.0.0.1:$port"
else
  # A port nobody listens on: the order fails on the link.
  port=$("$py" -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
  echo "main-job: step 2/4: no simulated recorder; nothing listens on 127.0.0.1:$port"
fi
export CORVANE_ORV_TCP_PORT=$port

# The suite names folders with "\"; the order is frame 21 with the working
# directory, its answer frame 22, then 48 when the link has ended; frame 1
# closes the program.
if ! LC_ALL=C grep -q '[^ -~]' <<<"$work"; then
  dir_hex=$(printf '%s\\' "${work//\//\\}" | od -An -v -tx1 | tr -d ' \n')00
else
  dir_hex=$("$py" -c 'import sys; print((sys.argv[1].replace("/", "\\") + "\\").encode("latin-1").hex() + "00")' "$work")
fi
rm -f "$work/corvane.rsp" "$work/suite.log"
# What the working directory holds before the order, to name what it wrote.
before=$(mktemp /tmp/corvane-job-before.XXXXXX)
trap 'cleanup; rm -f "$before"' EXIT
"$py" "$root/tools/job_report.py" snapshot "$work" > "$before"
echo "main-job: step 3/4: Corvane runs the order (suite stand-in of the pipe IPC)"
set +e
# The stand-in's own lines (each frame with its time, and one moment of
# the monotonic clock of the recorder's log) are kept in suite.log.  An
# order may take long with a large record: the stand-in waits for its
# answer until shortly before the job's limit, as long as frames come.
timeout 300 "$py" "$root/tools/suite_pipes.py" --wait 280 "$bin/Corvane" "/v- /rm3" \
  clock expect 0600140000000000 frame "1500$dir_hex" recv 22 recv 48 frame 0100 exit 2>&1 |
  tee "$work/suite.log" | "$py" "$root/tools/job_report.py" progress --request "$work/corvane.req"
suite=${PIPESTATUS[0]}
set -e
[ "$suite" = 0 ] || echo "main-job: the suite stand-in ended with status $suite"
cleanup
sim_pid=""
echo "main-job: step 4/4: the results (response file $work/corvane.rsp)"
set +e
"$py" "$root/tools/job_report.py" summary "$work" --before "$before" --port "$port" \
  --exclude sim.log --exclude sim.port --exclude suite.log --exclude pq
status=$?
set -e
# The PQDIF files of the PQ request, each read back whole by the
# independent reader.
# One reader for the three files.
pqdif_files=()
for f in Record.pqd Histogram.pqd IEC6100036.Pqd; do
  if [ -f "$work/data/$f" ]; then pqdif_files+=("$work/data/$f"); fi
done
if [ ${#pqdif_files[@]} -gt 0 ]; then
  "$py" - "$root/tools" "${pqdif_files[@]}" <<'PY'
import os, sys
sys.path.insert(0, sys.argv[1])
import pqdif_dump
names = pqdif_dump.load_names(os.path.join(sys.argv[1], "pqdif-identifiers.tsv"))
for path in sys.argv[2:]:
    d = pqdif_dump.Dumper(names, False).dump(path)
    print("main-job: %s: %d records, %d errors" % (path.rsplit("/", 1)[-1], len(d["records"]), len(d["errors"])))
PY
fi
if [ "$status" = 0 ]; then
  echo "main-job: the order and every request succeeded"
elif [ "$status" -le 100 ]; then
  echo "main-job: failed at request $status (exit status $status)"
else
  echo "main-job: Corvane wrote no response file (exit status $status)"
fi
exit "$status"
