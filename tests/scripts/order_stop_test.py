#!/usr/bin/python3
"""The sample order (scripts/main-job.sh, through the suite stand-in of the
pipe IPC) stopped by a lost link or a signal, and the progress frames it
sends.

  order_stop_test.py ROOT BIN CASE[/KofN]

CASE/KofN runs part K of N of the rows of the cases with a table (signals,
silence, stop-moments, stop-start, stop-hello, stop-between, stop-transfer,
kill-previous; tests/scripts/parts.py).

  order_stop_test.py ROOT BIN measure FILE
      The clean runs that the parts of signals and stop-transfer measure
      the order by (its length from the recorder's connection on, the
      transfers of the sample's first 1, 2, 3 and 4 requests), written to
      FILE (JSON); "--measured FILE" after those cases takes them from
      there instead of measuring them again in each part.

  link-cut       the recorder drops the link during the first and during the
                 second PQ day: request 4 fails with "Communication link
                 disconnected", the header and frame 22 carry the stop (1044,
                 "Request4: ..."), frame 48 follows
  link-cut-clock the order 1, 100, 7 with the link dropped in the PQ day: the
                 clock read is not tried, the header names request 2
  signal-last    SIGTERM while the last request (the PQ download) waits for
                 a day: request 4 and the header give 1007, so does frame 22
  signals        SIGTERM and SIGINT at 20 moments of the order: frame 22 then
                 frame 48 every time
  progress       the progress frames (code 51) of a whole order decoded: each
                 PQ day is a file of its own number, without the record's
                 size, its last frame with all its bytes (also when the
                 frames of a busy program replace each other)
  slow-progress  the record's bytes coming at 450 B/s (tools/tcp_relay.py):
                 a progress frame at least every 2 s, at most four a second
  silence        the recorder silent from host frame 40 (in the PQ download):
                 header and frame 22 carry "Request4: Communication timeout"
                 (1044), 48 follows; silent from frame 22 (in request 2): the
                 order stops there; a later PQ day that times out: a success
  stop-moments[:N]  SIGTERM and SIGINT at N moments (30 by default) from
                 0.03 s to 0.3 s after the program catches the signals, the
                 order sent at
                 the hello: the hello always comes, frame 22 is followed by
                 48, the exit status is 0 only when frame 22 said 0, and the
                 response says what frame 22 said
  stop-between   SIGTERM as the file of request 1, 2 or 3 appears: frame 22
                 and the header say 1007, 48 follows, no second request
                 begins after the stop, the exit status is not 0
  stop-hello     SIGTERM and SIGINT at moments from 0 to 5 ms after the hello,
                 as the suite writes its order: an order written before the
                 signal gets frame 22 then 48
  stop-transfer  SIGTERM as each transfer of the sample order has ended (the
                 recorder's "transfer ended"), its answers 30 ms late: frame 22
                 then 48, and no request begins after the signal (the requests
                 with a result are those begun by then)
  kill-previous  the previous order's successful response in the folder: an
                 order killed at the hand-over's first step or by SIGKILL
                 during its record leaves none; a finished one leaves its own
  busy-data      SIGTERM while the order waits for a data folder another
                 Corvane holds (taken before and after the working folder):
                 a non-zero exit status, frame 22 and the response's header
                 in the working folder say 1007
  stop-start[:N] SIGTERM and SIGINT at N moments (41 by default) from 0 to
                 0.2 s after the program catches the signals, started by hand
                 and under the suite (no order sent): 102 every time; by hand
                 a response in place of the previous one, under the suite none
"""
import concurrent.futures
import fcntl
import glob
import json
import os
import re
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time

ROOT, BIN, CASE = sys.argv[1], sys.argv[2], sys.argv[3]
# The clean runs' measures, when the parts share them.
MEASURED = sys.argv[sys.argv.index("--measured") + 1] if "--measured" in sys.argv[4:-1] else None
PY = "/usr/bin/python3"
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import parts  # noqa: E402  (a table's rows in parts: CASE/KofN)
CASE, PART = parts.split(CASE)
sys.path.insert(0, os.path.join(ROOT, "tools"))
import rsp_read  # noqa: E402  (the suite's reader of the response file)
sys.path.insert(0, os.path.join(ROOT, "tests/src/cpp/orders"))
from folder_lock_test import catching  # noqa: E402  (waits until a program catches the signals)

STOPPED = 1044
ABORTED = 1007
DISCONNECTED = 1005
failures = []


def fail(text):
    failures.append(text)


def env_for(base, extra=None):
    env = dict(os.environ)
    for k in ("CORVANE_TEST_KILL_AT_STEP", "CORVANE_TEST_FAIL_CLOSE", "CORVANE_SIM_ARGS"):
        env.pop(k, None)
    env.update({"CORVANE_RUNTIME_DIR": os.path.join(base, "run"), "CORVANE_REGISTRY_DIR": base,
                "CORVANE_BIN_DIR": BIN})
    env.update(extra or {})
    return env


def start_job(base, name, sim_args="", request=None):
    """Starts the main job in a folder of its own; (process, working folder)."""
    work = os.path.join(base, name)
    os.makedirs(os.path.join(work, "data"))
    if request:
        with open(os.path.join(work, "corvane.req"), "w") as f:
            f.write(request(work))
    # Each job's own runtime folder tells its Corvane from the others'.
    p = subprocess.Popen(["bash", os.path.join(ROOT, "scripts", "main-job.sh"), work],
                         env=env_for(base, {"CORVANE_SIM_ARGS": sim_args,
                                            "CORVANE_RUNTIME_DIR": work + ".run"}), stdout=subprocess.PIPE,
                         stderr=subprocess.STDOUT, text=True)
    return p, work


def finish(p, timeout=120):
    try:
        out, _ = p.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        p.kill()
        out, _ = p.communicate()
        fail("the main job did not end")
    return out


def frames(work):
    """The frames of the suite stand-in's log: [(code, body, ms)]."""
    out = []
    path = os.path.join(work, "suite.log")
    if not os.path.exists(path):
        return out
    for line in open(path):
        w = line.split()
        if len(w) == 3 and w[0] == "frame":
            body = bytes.fromhex(w[1])
            if len(body) >= 2:
                out.append((struct.unpack_from("<H", body)[0], body, int(w[2])))
    return out


def value(body):
    return struct.unpack_from("<I", body, 2)[0] if len(body) >= 6 else None


def response(work):
    path = os.path.join(work, "corvane.rsp")
    if not os.path.exists(path):
        return None, []
    return rsp_read.parse(open(path, "rb").read())


def corvane_pid(work, within=20.0):
    """The Corvane of the order in work (started with the job's own runtime
    folder, or with a /d option naming the folder)."""
    mark = ("CORVANE_RUNTIME_DIR=" + work + ".run").encode()
    want = work.replace("/", "\\").encode()
    end = time.monotonic() + within
    while time.monotonic() < end:
        for d in os.listdir("/proc"):
            if not d.isdigit():
                continue
            try:
                args = open("/proc/%s/cmdline" % d, "rb").read().split(b"\0")
                if not args[0].endswith(b"/Corvane"):
                    continue
                environ = open("/proc/%s/environ" % d, "rb").read().split(b"\0")
            except OSError:
                continue
            if mark in environ or any(a.startswith(b"/d") and want in a for a in args):
                return int(d)
        time.sleep(0.005)
    return None


def wait_for(path, text, within=20.0):
    end = time.monotonic() + within
    while time.monotonic() < end:
        if os.path.exists(path) and text in open(path, errors="replace").read():
            return True
        time.sleep(0.005)
    return False


def check_stopped(what, work, code, request, number_text):
    """The header and frame 22 carry the stop of request `request`, 48 follows."""
    header, results = response(work)
    if header is None:
        fail("%s: no response file" % what)
        return header, results
    text = header["error_text"]
    # The field keeps a long text's first 38 bytes before its middle cut.
    if header["error"] != 1 or header["error_code"] != code or not text.startswith(
            ("Request%d: %s" % (request, number_text))[:38]):
        fail("%s: header %s" % (what, header))
    f = frames(work)
    codes = [c for c, _, _ in f]
    ends = [value(b) for c, b, _ in f if c == 22]
    if ends != [code]:
        fail("%s: frame 22 values %s, not [%d]" % (what, ends, code))
    if 22 in codes and 48 not in codes[codes.index(22):]:
        fail("%s: no frame 48 after frame 22: %s" % (what, codes))
    return header, results


def sample_password(types, dates):
    return subprocess.run([PY, os.path.join(ROOT, "tools/request_password.py"), "--password", "secret",
                           "--device", "Substation North", "--serial", "17", "--types", types,
                           "--dates", dates], check=True, capture_output=True, text=True).stdout.strip()


def case_link_cut(base):
    for day in (1, 2):
        what = "link cut in PQ day %d" % day
        p, work = start_job(base, "cut%d" % day, "--pq-day-cut %d" % day)
        finish(p)
        if not wait_for(os.path.join(work, "sim.log"), "pq day %d cut" % day, 1):
            fail("%s: the recorder did not drop the link" % what)
            continue
        header, results = check_stopped(what, work, STOPPED, 4, "Communication link disconnected")
        if len(results) != 4:
            fail("%s: %d results" % (what, len(results)))
            continue
        r = results[3]
        if r["error"] != 1 or r["error_code"] != DISCONNECTED:
            fail("%s: request 4 %s" % (what, r))
        if [x["error"] for x in results[:3]] != [0, 0, 0]:
            fail("%s: the requests before failed: %s" % (what, results[:3]))


def case_link_cut_clock(base):
    frm = time.strftime("%Y-%m-%d", time.localtime(time.time() - 2 * 86400))

    def request(work):
        data = work + "/data/"
        sample = open(os.path.join(ROOT, "scripts/sample/corvane.req")).read()
        head = sample[:sample.index("[General]")]
        return (head.replace("@DATA@", data).replace("@PASSWORD@", sample_password("1,100,7", "," + frm + ",")) +
                "[General]\nNbRequest=3\n[Request1]\nRequestType=1\nOrigin=3\nSubOrvs=1\nFilters=255\n"
                "DataPath=%s\n[Request2]\nRequestType=100\nFromDate=%s\nDataPath=%s\n"
                "[Request3]\nRequestType=7\n" % (data, frm, data))

    p, work = start_job(base, "clock", "--pq-day-cut 1", request)
    finish(p)
    header, results = check_stopped("order 1, 100, 7", work, STOPPED, 2, "Communication link disconnected")
    if len(results) != 2:
        fail("order 1, 100, 7: %d results (the clock read was tried): %s" %
             (len(results), [(x["error_code"], x["error_number"]) for x in results]))


def case_signal_last(base):
    p, work = start_job(base, "last", "--pq-day-timeout 1")
    pid = corvane_pid(work)
    if pid is None or not wait_for(os.path.join(work, "sim.log"), "times out"):
        fail("signal in the last request: the PQ day was never asked")
        finish(p)
        return
    os.kill(pid, signal.SIGTERM)
    finish(p)
    header, results = check_stopped("SIGTERM in request 4", work, ABORTED, 4, "")
    if len(results) != 4 or results[3]["error_code"] != ABORTED:
        fail("SIGTERM in request 4: results %s" % [(x["error_code"], x["error_number"]) for x in results])


def order_length(base):
    """How long the order takes from the recorder's connection on (s), or
    None when its clean run failed."""
    p, work = start_job(base, "clean", "--tcp-record 512")
    finish(p)
    log = open(os.path.join(work, "sim.log")).read()
    if "connection closed" not in log:
        fail("the clean run: %s" % log[-400:])
        return None
    f = frames(work)
    return max(0.1, (f[-1][2] if f else 500) / 1000.0)


def transfers_upto(base):
    """The transfers of the sample's first 1, 2, 3, 4 requests run whole
    (counted from the first), or None when a request has none."""
    def clean(k):
        p, work = start_job(base, "first%d" % k, request=sample_request(k))
        finish(p)
        return len(ended_transfers(work))

    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        upto = list(pool.map(clean, range(1, 5)))
    if any(upto[k] <= (upto[k - 1] if k else 0) for k in range(4)):
        fail("a request of the sample order without a transfer: %s" % upto)
        return None
    return upto


def measured(key):
    """A measure of the shared clean runs (None, a failure, when it is
    missing)."""
    try:
        with open(MEASURED) as f:
            value = json.load(f).get(key)
    except (OSError, ValueError) as e:
        value = None
        fail("the clean runs' measures in %s: %s" % (MEASURED, e))
    if value is None:
        fail("no %s in the clean runs' measures %s (their fixture failed or did not run)" % (key, MEASURED))
    return value


def case_measure(base, path):
    if os.path.exists(path):
        os.remove(path)
    with concurrent.futures.ThreadPoolExecutor(2) as pool:
        length = pool.submit(order_length, base)
        upto = pool.submit(transfers_upto, base)
        got = {"length": length.result(), "upto": upto.result()}
    tmp = path + ".tmp"
    with open(tmp, "w") as f:
        json.dump(got, f)
    os.replace(tmp, path)


def case_signals(base, moments=20):
    length = measured("length") if MEASURED else order_length(base)
    if length is None:
        return

    def one(k):
        sig = signal.SIGTERM if k % 2 == 0 else signal.SIGINT
        p, work = start_job(base, "sig%d" % k, "--tcp-record 512")
        pid = corvane_pid(work)
        if pid is None or not catching(pid):
            finish(p)
            return "moment %d: Corvane never caught the signals" % k
        # From the order's start (the recorder's connection) over the
        # order's length.
        wait_for(os.path.join(work, "sim.log"), "connection from", 10)
        time.sleep(length * k / moments)
        try:
            os.kill(pid, sig)
        except ProcessLookupError:
            pass
        finish(p)
        codes = [c for c, _, _ in frames(work)]
        if 22 not in codes:
            return "moment %d (%s): no frame 22: %s" % (k, sig.name, codes)
        if 48 not in codes[codes.index(22):]:
            return "moment %d (%s): frame 22 without 48 after it: %s" % (k, sig.name, codes)
        return None

    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        for r in pool.map(one, parts.mine(range(moments), PART)):
            if r:
                fail(r)


HELLO = "0600140000000000"
EXIT_STOPPED = 102


def dir_hex(work):
    return (work.replace("/", "\\") + "\\").encode("latin-1").hex() + "00"


def three_requests(data):
    """The record directory, record 1 as binary COMTRADE and as PQDIF, all
    into data."""
    sample = open(os.path.join(ROOT, "scripts/sample/corvane.req")).read()
    return (sample.split("[General]")[0].replace("@DATA@", data + "/").replace(
        "@PASSWORD@", sample_password("1,2,2", ",,")) +
        "[General]\nNbRequest=3\n[Request1]\nRequestType=1\nOrigin=3\nSubOrvs=1\nFilters=255\n"
        "[Request2]\nRequestType=2\nRecordNum=1\nSubOrvNum=0\nOrigin=3\nOptionFlags=2\nFileName=record1\n"
        "[Request3]\nRequestType=2\nRecordNum=1\nSubOrvNum=0\nOrigin=3\nOptionFlags=3\n"
        "[PQDIF]\nExportPath=%s/\n" % data)


class Direct:
    """An order of three_requests() run by the suite stand-in itself (no
    main job around it), its frames read until the program ends: a
    simulated Wren 17, the suite and the program in work.  With written, the
    stand-in prints its clock right after it has written the order."""

    def __init__(self, base, name, data=None, sim_args=(), extra_env=None, written=False):
        self.work = os.path.join(base, name)
        self.data = data or os.path.join(self.work, "data")
        os.makedirs(self.data, exist_ok=True)
        os.makedirs(self.work, exist_ok=True)
        port_file = os.path.join(self.work, "sim.port")
        self.sim = subprocess.Popen([PY, os.path.join(ROOT, "tools/sim_recorder.py"), "--series", "wren",
                                     "--number", "17", "--port", "0", "--ready", port_file, "--log",
                                     os.path.join(self.work, "sim.log"), "--tcp-transfer", *sim_args])
        self.suite = None
        if not wait_port(port_file):
            fail("%s: the recorder did not start" % name)
            return
        with open(os.path.join(self.work, "corvane.req"), "w") as f:
            f.write(three_requests(self.data))
        env = env_for(base, {"CORVANE_ORV_TCP_PORT": open(port_file).read().strip(),
                             "CORVANE_RUNTIME_DIR": self.work + ".run"})
        env.update(extra_env or {})
        self.log = open(os.path.join(self.work, "suite.log"), "w")
        self.suite = subprocess.Popen([PY, os.path.join(ROOT, "tools/suite_pipes.py"), "--wait", "60",
                                       os.path.join(BIN, "Corvane"), "/v- /rm3", "expect", HELLO, "frame",
                                       "1500" + dir_hex(self.work)] + (["clock"] if written else []) +
                                      ["frames"],
                                      env=env, stdout=self.log, stderr=subprocess.STDOUT)

    def program(self, within=10.0):
        """The program's process id (the stand-in's child), None when it
        never came."""
        end = time.monotonic() + within
        while self.suite and time.monotonic() < end:
            try:
                children = open("/proc/%d/task/%d/children" % (self.suite.pid, self.suite.pid)).read().split()
            except OSError:
                return None
            if children:
                return int(children[0])
            time.sleep(0.001)
        return None

    def finish(self):
        """Waits for the stand-in; the program's exit status (None when the
        stand-in did not see it end by itself)."""
        if self.suite:
            try:
                self.suite.wait(90)
            except subprocess.TimeoutExpired:
                self.suite.kill()
                self.suite.wait()
                fail("%s: the suite stand-in did not end" % self.work)
            self.log.close()
        self.sim.terminate()
        self.sim.wait(10)
        path = os.path.join(self.work, "suite.log")
        for line in open(path) if os.path.exists(path) else []:
            w = line.split()
            if len(w) == 3 and w[0] == "exit":
                return int(w[1])
        return None

    def hello(self):
        return ("bytes " + HELLO) in open(os.path.join(self.work, "suite.log")).read()


def stop_checks(what, work, status):
    """What every program stopped by a signal must show: the frames 22 then
    48, the exit status of a stop (never 0, also when frame 22 said 0: the
    order had ended), a response that says what frame 22 said.  The value
    of frame 22 (None without one)."""
    f = frames(work)
    codes = [c for c, _, _ in f]
    ends = [value(b) for c, b, _ in f if c == 22]
    if len(ends) > 1:
        fail("%s: frame 22 %d times" % (what, len(ends)))
    if 22 in codes and 48 not in codes[codes.index(22):]:
        fail("%s: frame 22 without 48 after it: %s" % (what, codes))
    if status is None or status < 0:
        fail("%s: the program did not end by itself (status %s)" % (what, status))
    elif status != EXIT_STOPPED:
        fail("%s: exit status %d, frame 22 %s" % (what, status, ends))
    if ends and ends[0] != 0:
        header, _ = response(work)
        if header is None or header["error_code"] != ends[0]:
            fail("%s: frame 22 said %d, the response %s" % (what, ends[0], header))
    return ends[0] if ends else None


def case_silence(base):
    def one(c):
        name, sim_args, request, text = c
        p, work = start_job(base, name, sim_args)
        finish(p)
        if request is None:
            header, results = response(work)
            ends = [value(b) for c, b, _ in frames(work) if c == 22]
            if header is None or header["error"] != 0 or len(results) != 4 or results[3]["error"] != 0 or \
                    ends != [0]:
                fail("%s: not a success: %s %s, frame 22 %s" % (name, header, results[3:], ends))
            return
        header, results = check_stopped(name, work, STOPPED, request, text)
        if len(results) != request or results[-1]["error_code"] != 1008:
            fail("%s: results %s" % (name, [(x["error_code"], x["error_number"]) for x in results]))

    cases = [("silent in the PQ download", "--fault silent-after:40", 4, "Communication timeout"),
             ("silent in request 2", "--fault silent-after:22", 2, "Communication timeout"),
             ("a later PQ day times out", "--pq-day-timeout 2", None, None)]
    with concurrent.futures.ThreadPoolExecutor(3) as pool:
        list(pool.map(one, parts.mine(cases, PART)))


def stop_after(pid, seconds, sig):
    """Sends sig to pid after seconds; the monotonic moment it was sent."""
    time.sleep(seconds)
    sent = time.monotonic()
    try:
        os.kill(pid, sig)
    except ProcessLookupError:
        pass
    return sent


def case_stop_moments(base, moments=30):
    seen = {"no order": 0, "aborted": 0, "ended": 0}

    def one(k):
        sig = signal.SIGTERM if k % 2 == 0 else signal.SIGINT
        moment = 0.03 + 0.27 * k / max(1, moments - 1)
        what = "%s at %.3f s" % (sig.name, moment)
        run = Direct(base, "m%d" % k)
        pid = run.program()
        if pid is not None:
            # A sanitizer's runtime, or a loaded machine, may spend tens of
            # milliseconds before any code of the program runs, and a signal
            # then ends the process as it would any other: the moments count
            # from when the program catches the signals.
            catching(pid)
            stop_after(pid, moment, sig)
        status = run.finish()
        if pid is None:
            fail("%s: the program never started" % what)
            return
        if not run.hello():
            fail("%s: no hello: %s" % (what, open(os.path.join(run.work, "suite.log")).read()[-300:]))
        end = stop_checks(what, run.work, status)
        seen["no order" if end is None else "ended" if end == 0 else "aborted"] += 1

    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        list(pool.map(one, parts.mine(range(moments), PART)))
    print("stop moments:", seen)
    if seen["aborted"] == 0:
        fail("no moment found the order running")


def case_stop_start(base, moments=41):
    """Stops at moments from 0 to 200 ms after the program catches the
    signals: by hand (an order whose recorder accepts the link and stays
    silent) each ends with 102 and a response of its own in place of the
    previous one; under the suite before its order, with 102 and no response
    file."""
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(moments)
    port = str(listener.getsockname()[1])

    def one(k):
        sig = signal.SIGTERM if k % 2 == 0 else signal.SIGINT
        moment = 0.2 * (k // 2) / max(1, (moments - 1) // 2)
        by_hand = k % 4 < 2
        what = "%s at %.3f s %s" % (sig.name, moment, "by hand" if by_hand else "under the suite")
        work = os.path.join(base, "s%d" % k)
        os.makedirs(work)
        with open(os.path.join(work, "corvane.req"), "w") as f:
            f.write("[Signature]\nFileType=Request\nFileVersion=1\n[Device]\nDeviceSN=17\nDeviceType=1\n"
                    "[ConnectionParam]\nAccessType=0\nIPAddress=127.0.0.1\n[General]\nNbRequest=1\n"
                    "[Request1]\nRequestType=7\n")
        with open(os.path.join(work, "corvane.rsp"), "w") as f:
            f.write("previous")
        env = env_for(base, {"CORVANE_ORV_TCP_PORT": port, "CORVANE_RUNTIME_DIR": work + ".run"})
        if by_hand:
            p = subprocess.Popen([os.path.join(BIN, "Corvane"), "/d" + work.replace("/", "\\") + "\\", "/i3",
                                  "/v-"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            pid = p.pid
        else:
            p = subprocess.Popen([PY, os.path.join(ROOT, "tools/suite_pipes.py"), "--wait", "30",
                                  os.path.join(BIN, "Corvane"), "/v- /rm3", "frames"], env=env,
                                 stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
            pid = None
            end = time.monotonic() + 10
            while pid is None and time.monotonic() < end:
                try:
                    children = open("/proc/%d/task/%d/children" % (p.pid, p.pid)).read().split()
                except OSError:
                    break
                pid = int(children[0]) if children else None
                time.sleep(0.0005)
        if pid is None or not catching(pid):
            fail("%s: the program never caught the signals" % what)
        else:
            stop_after(pid, moment, sig)
        try:
            out, _ = p.communicate(timeout=30)
        except subprocess.TimeoutExpired:
            p.kill()
            out, _ = p.communicate()
            fail("%s: did not end" % what)
            return
        status = p.returncode if by_hand else next(
            (int(w[1]) for w in (line.split() for line in out.splitlines()) if len(w) == 3 and w[0] == "exit"),
            None)
        if status != EXIT_STOPPED:
            fail("%s: exit status %s" % (what, status))
        previous = open(os.path.join(work, "corvane.rsp"), "rb").read() == b"previous"
        if by_hand and previous:
            fail("%s: the previous response stayed" % what)
        if by_hand and not previous and response(work)[0] is None:
            fail("%s: the response is none" % what)
        if not by_hand and not previous:
            fail("%s: a response was written without an order" % what)

    try:
        with concurrent.futures.ThreadPoolExecutor(4) as pool:
            list(pool.map(one, parts.mine(range(moments), PART)))
    finally:
        listener.close()


def appeared(pattern, within=30.0):
    end = time.monotonic() + within
    while time.monotonic() < end:
        if glob.glob(pattern):
            return True
        time.sleep(0.001)
    return False


def case_stop_between(base):
    def one(c):
        n, pattern = c
        what = "SIGTERM as request %d's %s appears" % (n, pattern)
        # Each answer of the recorder 150 ms late: the next request (about
        # ten answers) is still running when the stop comes, even when this
        # test's own poll of the folder is slowed by a busy machine.
        run = Direct(base, "between%d" % n, sim_args=["--fault", "slow-after:0:150"])
        pid = run.program()
        if pid is None or not appeared(os.path.join(run.data, pattern)):
            run.finish()
            fail("%s: it never appeared" % what)
            return
        os.kill(pid, signal.SIGTERM)
        status = run.finish()
        end = stop_checks(what, run.work, status)
        header, results = response(run.work)
        # After the last request the stop may come after the order's end.
        if n == 3:
            return
        if end != ABORTED:
            fail("%s: frame 22 %s" % (what, end))
        # The request whose file appeared may have let the next one begin
        # before the stop came; no other begins after it.
        if header is None or not n <= len(results) <= n + 1:
            fail("%s: results %s" % (what, [(x["error_code"], x["error_number"]) for x in results]))

    with concurrent.futures.ThreadPoolExecutor(3) as pool:
        list(pool.map(one, parts.mine([(1, "Orvdir.txt"), (2, "record1.cfg"), (3, "*/*/*.pqd")], PART)))


def stand_in_line(work, word):
    """The words of the suite stand-in's first line that begins with word,
    None without one."""
    path = os.path.join(work, "suite.log")
    for line in open(path) if os.path.exists(path) else []:
        w = line.split()
        if w and w[0] == word:
            return w
    return None


def case_stop_hello(base, moments=24):
    seen = {"written before": 0, "written after": 0}

    def one(k):
        sig = signal.SIGTERM if k % 2 == 0 else signal.SIGINT
        moment = 0.005 * k / max(1, moments - 1)
        what = "%s %.1f ms after the hello" % (sig.name, moment * 1000)
        run = Direct(base, "h%d" % k, written=True)
        pid = run.program()
        sent = None
        if pid is not None and wait_for(os.path.join(run.work, "suite.log"), "bytes " + HELLO):
            sent = stop_after(pid, moment, sig)
        status = run.finish()
        if sent is None:
            fail("%s: no hello" % what)
            return
        end = stop_checks(what, run.work, status)
        clock = stand_in_line(run.work, "clock")
        if clock is None or int(clock[2]) / 1000.0 >= sent:
            seen["written after"] += 1
            return
        seen["written before"] += 1
        if end is None:
            fail("%s: the order written before the signal got no frame 22: %s" %
                 (what, [c for c, _, _ in frames(run.work)]))

    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        list(pool.map(one, parts.mine(range(moments), PART)))
    print("stop after the hello:", seen)
    if seen["written before"] == 0:
        fail("no moment came after the order was written")


def sample_request(count):
    """The sample order of the main job with its first count requests."""
    def make(work):
        pq_from = time.strftime("%Y-%m-%d", time.localtime(time.time() - 2 * 86400))
        text = open(os.path.join(ROOT, "scripts/sample/corvane.req")).read()
        text = text.replace("@DATA@", work + "/data/").replace("@PQFROM@", pq_from)
        text = text.replace("NbRequest=4", "NbRequest=%d" % count)
        types, dates = ["1", "2", "2", "100"][:count], ["", "", "", pq_from][:count]
        return text.replace("@PASSWORD@", sample_password(",".join(types), ",".join(dates)))
    return make


def ended_transfers(work):
    """The moments (monotonic seconds) of the recorder's "transfer ended"."""
    path = os.path.join(work, "sim.log")
    return [float(line.split()[0]) for line in open(path) if line.rstrip().endswith(" transfer ended")] \
        if os.path.exists(path) else []


def program_status(work):
    w = stand_in_line(work, "exit")
    return int(w[1]) if w else None


def case_stop_transfer(base):
    # The transfers of each request: the sample's first 1, 2, 3, 4 requests
    # run whole.
    upto = measured("upto") if MEASURED else transfers_upto(base)
    if upto is None:
        return
    total = upto[-1]

    def one(i):
        request = next(k + 1 for k in range(4) if upto[k] >= i)
        last = i == upto[request - 1]
        what = "SIGTERM after transfer %d of %d (request %d)" % (i, total, request)
        p, work = start_job(base, "t%d" % i, "--fault slow-after:0:30", request=sample_request(4))
        pid = corvane_pid(work)
        sent = None
        end = time.monotonic() + 60
        while pid is not None and time.monotonic() < end and p.poll() is None:
            if len(ended_transfers(work)) >= i:
                sent = time.monotonic()
                os.kill(pid, signal.SIGTERM)
                break
            time.sleep(0.001)
        finish(p)
        if sent is None:
            fail("%s: the transfer never ended" % what)
            return
        ends = stop_checks(what, work, program_status(work))
        if ends is None:
            fail("%s: no frame 22" % what)
        elif ends != ABORTED and not (i == total and ends == 0):
            fail("%s: frame 22 %d" % (what, ends))
        # The request of the transfer had begun; the next one only when the
        # transfer was its request's last and the program went on before the
        # signal came.  No other.
        _, results = response(work)
        if not request <= len(results) <= request + (1 if last else 0):
            fail("%s: results of %d requests: %s" % (what, len(results),
                                                    [(x["error_code"], x["error_number"]) for x in results]))

    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        list(pool.map(one, parts.mine(range(1, total + 1), PART)))


def previous_response(work):
    """The successful response of another order (recorder 99, one request)
    as the suite would find it."""
    head = struct.pack("<20siiiiii80siii", b"link Result", 1, 99, 3, 0, 0, 0, b"", 0, -1, 1)
    result = struct.pack("<iiiii80sddii", 0, 1, 0, 0, 0, b"", 0.5, 0.0, 0, 1)
    with open(os.path.join(work, "corvane.rsp"), "wb") as f:
        f.write(head + result)
    return head + result


def case_kill_previous(base):
    def one(c):
        what, env, trigger = c
        name = what.split()[0]
        work = os.path.join(base, name)
        os.makedirs(work)
        old = previous_response(work)
        run = Direct(base, name, extra_env=env)
        pid = run.program()
        if trigger and pid is not None:
            if appeared(os.path.join(run.data, trigger)):
                os.kill(pid, signal.SIGKILL)
            else:
                fail("%s: %s never appeared" % (what, trigger))
        status = run.finish()
        path = os.path.join(work, "corvane.rsp")
        now = open(path, "rb").read() if os.path.exists(path) else None
        if now == old:
            fail("%s (status %s): the previous order's response is still there" % (what, status))
        killed = bool(env) or bool(trigger)
        if killed and now is not None:
            fail("%s: a response after the kill: %s" % (what, rsp_read.parse(now)[0]))
        if not killed:
            header, results = rsp_read.parse(now) if now else (None, [])
            if header is None or header["orv_number"] != 17 or header["error"] != 0 or len(results) != 3:
                fail("%s: not its own response: %s" % (what, header))

    with concurrent.futures.ThreadPoolExecutor(3) as pool:
        list(pool.map(one, parts.mine([
            ("step1 killed at the hand-over's first step", {"CORVANE_TEST_KILL_AT_STEP": "1"}, None),
            ("sigkill killed by SIGKILL as its record comes", {}, "tp_1.0a"), ("finished order", {}, None)], PART)))


def held_by_other(folder):
    """True when another process holds the folder's lock."""
    try:
        fd = os.open(os.path.join(folder, "~corvane.lock"), os.O_RDONLY)
    except OSError:
        return False
    try:
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        return False
    except BlockingIOError:
        return True
    finally:
        os.close(fd)


def case_busy_data(base):
    def one(data_first):
        what = "data folder taken %s the working folder" % ("before" if data_first else "after")
        top = os.path.join(base, "busy-" + ("first" if data_first else "last"))
        os.makedirs(top)
        # Made in this order, the folders are locked in it (by inode).
        names = ["data", "work"] if data_first else ["work", "data"]
        for n in names:
            os.makedirs(os.path.join(top, n))
        data = os.path.join(top, "data")
        # The other Corvane: the lock of the data folder held here.
        other = os.open(os.path.join(data, "~corvane.lock"), os.O_RDWR | os.O_CREAT, 0o644)
        fcntl.flock(other, fcntl.LOCK_EX)
        try:
            run = Direct(top, "work", data=data, extra_env={"CORVANE_FOLDER_WAIT_MS": "60000"})
            pid = run.program()
            end = time.monotonic() + 20
            while pid and not held_by_other(run.work) and time.monotonic() < end:
                time.sleep(0.01)
            # Some time in the wait for the data folder.
            time.sleep(0.3)
            if pid:
                os.kill(pid, signal.SIGTERM)
            status = run.finish()
        finally:
            os.close(other)
        end22 = stop_checks(what, run.work, status)
        header, results = response(run.work)
        if end22 != ABORTED or header is None or header["error_code"] != ABORTED or results:
            fail("%s: frame 22 %s, response %s %s" % (what, end22, header, results))

    with concurrent.futures.ThreadPoolExecutor(2) as pool:
        list(pool.map(one, [True, False]))


def transfers(work):
    out = []
    for c, b, ms in frames(work):
        if c == 51 and len(b) >= 32:
            (_, comp, state, fbytes, fsize, tbytes, tsize, rate, fileno, ratio, errors) = struct.unpack(
                "<HBBIIIIIiHH", b[:32])
            out.append({"state": state, "bytes": fbytes, "size": fsize, "total": tbytes, "file": fileno,
                        "ms": ms})
    return out


def case_progress(base):
    p, work = start_job(base, "progress")
    out = finish(p)
    if p.returncode != 0:
        fail("the sample order failed: %s" % out[-600:])
        return
    log = open(os.path.join(work, "sim.log")).read()
    days = [int(n) for n in re.findall(r"pq periodic day \d+ \d+ blocks (\d+) bytes", log)]
    t = transfers(work)
    # The PQ download's frames: those after the last one of the record
    # (which may replace each other on their way, but for each file's end).
    rec = [i for i, x in enumerate(t) if x["size"] != 0]
    if len(days) != 2 or not rec:
        fail("progress: days %s, record frames %d" % (days, len(rec)))
        return
    if any(t[i]["file"] != 1 or t[i]["size"] != 28005 or t[i]["bytes"] > 28005 for i in rec) or \
            t[rec[-1]]["bytes"] != 28005:
        fail("progress: the record's frames %s" % [t[i] for i in rec])
    pq = [x for x in t[rec[-1] + 1:] if x["state"] & 1]
    files = {}
    for x in pq:
        files.setdefault(x["file"], []).append(x)
    if sorted(files) != [1, 2]:
        fail("progress: the PQ days are files %s, not [1, 2]: %s" % (sorted(files), pq))
        return
    for n, size in zip((1, 2), days):
        seen = files[n]
        if any(x["size"] != 0 or x["state"] & 2 for x in seen):
            fail("progress: day %d shows a size it does not have: %s" % (n, seen))
        moved = [x["bytes"] for x in seen]
        if moved != sorted(moved) or moved[-1] != size:
            fail("progress: day %d goes through %s bytes, not up to %d" % (n, moved, size))
    shown = subprocess.run([PY, os.path.join(ROOT, "tools/job_report.py"), "progress"],
                           stdin=open(os.path.join(work, "suite.log")), capture_output=True, text=True).stdout
    print(shown)
    for n in (1, 2):
        if not re.search(r"transfer of file %d: 23\.7 KiB; request" % n, shown):
            fail("progress: the report shows no end of day %d" % n)


def case_slow_progress(base):
    """The record download with the recorder's bytes at 450 B/s for a few
    seconds; the order is then ended by SIGTERM."""
    clean = os.path.join(base, "relay-clean")
    os.makedirs(clean)
    # Where the record begins in the recorder's stream: a clean run through
    # the relay counts the bytes (the record is the order's last request).
    total = relay_run(base, clean, None)
    if total is None:
        return
    record = 28005
    slow = os.path.join(base, "relay-slow")
    os.makedirs(slow)
    relay_run(base, slow, total - record + 1000, seconds=5.0)


def relay_run(base, work, trickle_at, seconds=None):
    data = os.path.join(work, "data")
    os.makedirs(data)
    sim_dir = os.path.join(work, "sim")
    os.makedirs(sim_dir)
    procs = []
    try:
        sim = subprocess.Popen([PY, os.path.join(ROOT, "tools/sim_recorder.py"), "--series", "wren",
                                "--number", "17", "--port", "0", "--ready", sim_dir + "/port", "--log",
                                sim_dir + "/sim.log", "--tcp-transfer"])
        procs.append(sim)
        if not wait_for(sim_dir + "/port", "", 10) or not wait_port(sim_dir + "/port"):
            fail("slow progress: the recorder did not start")
            return None
        args = [PY, os.path.join(ROOT, "tools/tcp_relay.py"), "--to", open(sim_dir + "/port").read().strip(),
                "--ready", sim_dir + "/relay"]
        if trickle_at is not None:
            args += ["--trickle-at", str(trickle_at), "--every", str(1.0 / 450)]
        relay_log = open(sim_dir + "/relay.log", "w")
        relay = subprocess.Popen(args, stderr=relay_log)
        procs.append(relay)
        if not wait_port(sim_dir + "/relay"):
            fail("slow progress: the relay did not start")
            return None
        with open(os.path.join(work, "corvane.req"), "w") as f:
            f.write(open(os.path.join(ROOT, "scripts/sample/corvane.req")).read().split("[General]")[0]
                    .replace("@DATA@", data + "/").replace("@PASSWORD@", sample_password("1,2", ",")) +
                    "[General]\nNbRequest=2\n[Request1]\nRequestType=1\nOrigin=3\nSubOrvs=1\nFilters=255\n"
                    "[Request2]\nRequestType=2\nRecordNum=1\nSubOrvNum=0\nOrigin=3\nOptionFlags=2\n"
                    "FileName=record1\n")
        dir_hex = ((work.replace("/", "\\") + "\\").encode("latin-1").hex() + "00")
        env = env_for(base, {"CORVANE_ORV_TCP_PORT": open(sim_dir + "/relay").read().strip(),
                             "CORVANE_RUNTIME_DIR": work + ".run"})
        steps = ["expect", "0600140000000000", "frame", "1500" + dir_hex]
        steps += ["running", str(int(seconds * 1000 + 3000))] if seconds else ["recv", "22", "recv", "48",
                                                                               "frame", "0100", "exit"]
        suite = subprocess.Popen([PY, os.path.join(ROOT, "tools/suite_pipes.py"), "--wait", "60",
                                  os.path.join(BIN, "Corvane"), "/v- /rm3"] + steps, env=env,
                                 stdout=open(os.path.join(work, "suite.log"), "w"), stderr=subprocess.STDOUT)
        procs.append(suite)
        if seconds is None:
            suite.wait(60)
            relay.terminate()
            relay.wait(10)
            relay_log.close()
            m = re.findall(r"client closed after (\d+) bytes", open(sim_dir + "/relay.log").read())
            if suite.returncode != 0 or not m:
                fail("slow progress: the clean run through the relay: %s" %
                     open(os.path.join(work, "suite.log")).read()[-600:])
                return None
            return int(m[0])
        if not wait_for(sim_dir + "/relay.log", "trickle from byte", 30):
            fail("slow progress: the record never came to the slow part")
            return None
        time.sleep(seconds)
        pid = corvane_pid(work, 2)
        if pid:
            os.kill(pid, signal.SIGTERM)
        suite.wait(30)
        # The record's frames over the slow part but its first second.
        t = transfers(work)
        slow = [x for x in t if x["file"] == 1 and x["state"] & 1]
        if len(slow) < 2:
            fail("slow progress: %d frames of the record" % len(slow))
            return None
        times = [x["ms"] for x in slow]
        window = [ms for ms in times if times[-1] - ms <= (seconds - 1.0) * 1000]
        gaps = [b - a for a, b in zip(window, window[1:])]
        # A frame at least every 2 s: as many frames as that makes over the
        # window, whatever the machine's load makes of the program's second.
        if len(window) < int((seconds - 1.0) / 2) + 1 or any(g > 2000 for g in gaps):
            fail("slow progress: frames of the record at %s ms (gaps %s)" % (times, gaps))
        if len(window) > 4 * seconds + 2:
            fail("slow progress: %d frames in %g s" % (len(window), seconds))
        moved = [x["bytes"] for x in slow]
        if moved != sorted(moved) or moved[-1] <= moved[0]:
            fail("slow progress: the record's bytes %s" % moved)
        print("slow progress: %d frames in the last %g s, gaps %s ms, bytes %s" %
              (len(window), seconds - 1.0, gaps, moved))
        return 0
    finally:
        for p in procs:
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(10)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()


def wait_port(path, within=10.0):
    end = time.monotonic() + within
    while time.monotonic() < end:
        try:
            if open(path).read().strip():
                return True
        except OSError:
            pass
        time.sleep(0.02)
    return False


def main():
    base = tempfile.mkdtemp(prefix="corvane-orderstop.")
    try:
        name, _, count = CASE.partition(":")
        cases = {"link-cut": case_link_cut, "link-cut-clock": case_link_cut_clock, "signal-last": case_signal_last,
                 "signals": case_signals, "progress": case_progress, "slow-progress": case_slow_progress,
                 "silence": case_silence, "stop-moments": case_stop_moments, "stop-between": case_stop_between,
                 "kill-previous": case_kill_previous, "busy-data": case_busy_data, "stop-hello": case_stop_hello,
                 "stop-transfer": case_stop_transfer, "stop-start": case_stop_start}
        # The cases with a table of rows, which may run in parts.
        tables = {"signals", "silence", "stop-moments", "stop-start", "stop-hello", "stop-between", "stop-transfer",
                  "kill-previous"}
        if PART and name not in tables:
            raise SystemExit("case %s has no table to run in parts" % name)
        if MEASURED and name not in ("signals", "stop-transfer"):
            raise SystemExit("case %s measures nothing of the clean runs" % name)
        if name == "measure":
            if len(sys.argv) != 5:
                raise SystemExit("case measure takes the file to write")
            case_measure(base, os.path.abspath(sys.argv[4]))
        elif count:
            cases[name](base, int(count))
        else:
            cases[name](base)
    finally:
        if not failures:
            shutil.rmtree(base, ignore_errors=True)
    for f in failures:
        print("FAULT:", f)
    if failures:
        print("(folders kept in %s)" % base)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
