#!/usr/bin/env bash
# Runs the test programs of the MMS stack, the links and the record and PQ
# readers whole (every case in one process) under valgrind's memcheck, in
# the normal build (build/, built here when missing), and fails on any
# report: a read of memory nobody wrote, a read or write outside a block, a
# bad free.  The programs these tests start (field tools, the program) are
# checked too; the Python peers and system commands are not.
#
# usage: scripts/memcheck.sh [--origins] [PROGRAM ...]
#
# PROGRAM names test programs of build/ (e.g. mms_stack_test); none runs the
# set below.  --origins has memcheck name where an unset value was made
# (twice as slow).  CORVANE_JOBS sets the compile jobs and the programs run
# at once (default: 3).  Each program's log is build/memcheck/<program>.log.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
origins=()
names=()
for arg in "$@"; do
  case "$arg" in
    -h|--help) sed -n '2,/^set -euo/p' "$0" | sed -e '/^set -euo/d' -e 's/^# \{0,1\}//'; exit 0 ;;
    --origins) origins=(--track-origins=yes) ;;
    -*) echo "memcheck.sh: unknown option $arg; usage: scripts/memcheck.sh [--origins] [PROGRAM ...]" >&2; exit 2 ;;
    *) names+=("$arg") ;;
  esac
done
command -v valgrind >/dev/null || { echo "memcheck.sh: valgrind is not installed (Debian: apt-get install valgrind)" >&2; exit 2; }
if [ ${#names[@]} -eq 0 ]; then
  names=(mms_stack_test mms_container_test corvane_tc57_test corvane_zmodem_test corvane_links_test
         quillset_records_test quillset_readers_test quillset_readers_core_test
         pq2pqdif_test pq2pqdif_events_test pq2pqdif_kite_test pq2pqdif_kite_events_test)
fi
jobs=${CORVANE_JOBS:-3}
# shellcheck source=scripts/configure.sh
. "$root/scripts/configure.sh"
[ -f "$root/build/CMakeCache.txt" ] || configure build "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG"
cmake --build "$root/build" -j"$jobs" --target "${names[@]}"
logs="$root/build/memcheck"
mkdir -p "$logs"
for name in "${names[@]}"; do rm -f "$logs/$name".*.log; done
start=$SECONDS
status=0
# %p: one log a process, the test program's and those it starts.
/usr/bin/python3 "$root/scripts/whole.py" "$root/build" --jobs "$jobs" --timeout 3600 \
  --launcher "valgrind --tool=memcheck --error-exitcode=97 --quiet ${origins[*]} \
    --trace-children=yes --trace-children-skip=*python*,/usr/bin/*,/usr/sbin/*,/usr/local/* \
    --log-file=$logs/%q{CORVANE_MEMCHECK_NAME}.%p.log" \
  --name-env CORVANE_MEMCHECK_NAME "${names[@]}" || status=1
# memcheck writes to a process's log only when it reports something, or to
# note an ioctl it does not know (the pseudo-terminal's peer: no report).
for log in $(for name in "${names[@]}"; do ls "$logs/$name".*.log 2>/dev/null; done); do
  if grep -v -e 'Warning: noted but unhandled ioctl 0x5441 ' -e 'This could cause spurious value errors' \
    -e 'See README_MISSING_SYSCALL_OR_IOCTL' "$log" | grep -q .; then
    echo "memcheck.sh: reports in $log:"
    sed -n '1,60p' "$log"
    status=1
  else
    rm -f "$log"
  fi
done
echo "memcheck.sh: ${#names[@]} programs in $((SECONDS - start)) s: $([ $status -eq 0 ] && echo no report || echo FAILED)"
exit $status
