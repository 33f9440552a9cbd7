#!/usr/bin/python3
"""A Kite order (the record directory, a record of Origin 5 and a clock
read) run by the program under the suite stand-in of the pipe IPC
(tools/suite_pipes.py) against the simulated Kite (tools/sim_kite.py) with
its faults.

  kite_faults_test.py ROOT BIN CASE[/KofN]

  stops  SIGTERM and SIGINT while the record file trickles, stalls or is
         never answered, at several moments: frame 22 with 1007 soon after
         the signal (the recorder's waits are 10 s to 30 s), then 48, a
         response that says 1007, exit status 102, the recorder told to
         abort, no temporary left in the data folder, and frame 38 every
         4 s while the order waits
  units  a drop, a stall, a flood, a bad TPKT and a malformed answer at each
         unit of the order (association, identification, session
         information, directory, consolidated file, record, a variable
         read, conclude): the request that meets it fails with a text that
         names the cause, a lost or silent link is in the header (1044 and
         the request) and no request runs after it; the same order with a
         healthy recorder succeeds
  texts  the refusals that name their cause: the password refused, the
         recorder busy, the recorder of another serial number, the session
         information refused by the recorder

CASE/KofN runs part K of N of the case's rows (tests/scripts/parts.py).
"""
import concurrent.futures
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

ROOT, BIN = sys.argv[1], sys.argv[2]
PY = "/usr/bin/python3"
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
# The stand-in's frames, the response and the program's end as the sample
# order's stop test reads them; its failures are this test's.
from order_stop_test import Direct, failures, fail, frames, response, value  # noqa: E402
# The case's name and its part of the rows (CASE/KofN), as that test reads
# them.
from order_stop_test import CASE, PART  # noqa: E402
import parts  # noqa: E402

HELLO = "0600140000000000"
EXIT_STOPPED = 102
ABORTED = 1007
STOPPED = 1044
SERIAL = 11
KITE_GUID = "{0F7E0E29-BE36-4EEF-9437-5B5F7CC70A84}"
class Order(Direct):
    """One Kite order in a folder of its own: the recorder's files made by
    tools/kite_records.py and tools/kite_fixtures.py, the simulated Kite
    with `sim_args`, the program under the suite stand-in."""

    def __init__(self, base, name, sim_args=(), requests=None, env=None, serial=SERIAL, password=None,
                 stopped=False):
        self.work = os.path.join(base, name)
        self.data = os.path.join(self.work, "data")
        self.kite = os.path.join(self.work, "kite")
        for d in (self.data, self.kite):
            os.makedirs(d)
        with open(os.path.join(self.work, "record.json"), "w") as f:
            f.write('{"recorder": %d, "rate": 2500000, "samples": 400, "pre": 100}' % SERIAL)
        subprocess.run([PY, os.path.join(ROOT, "tools/kite_records.py"), "write", self.kite,
                        os.path.join(self.work, "record.json")], check=True, capture_output=True)
        subprocess.run([PY, os.path.join(ROOT, "tools/kite_fixtures.py"), "session",
                        os.path.join(self.kite, "session.bin"), "{}"], check=True, capture_output=True)
        # The record request reads the directory of the data folder.
        shutil.copy(os.path.join(self.kite, "Orvdir"), os.path.join(self.data, "Orvdir"))
        port_file = os.path.join(self.work, "kite.port")
        self.sim_log = os.path.join(self.work, "sim.log")
        self.port = self.start_kite(self.kite, port_file, serial, sim_args)
        self.requests = requests or REQUESTS
        with open(os.path.join(self.work, "corvane.req"), "w") as f:
            f.write(self.request_text(password))
        run_env = dict(os.environ)
        run_env.update({"CORVANE_MMS_PORT": self.port, "CORVANE_RUNTIME_DIR": self.work + ".run",
                        "CORVANE_REGISTRY_DIR": base, "CORVANE_BIN_DIR": BIN})
        run_env.update(env or {})
        self.log = open(os.path.join(self.work, "suite.log"), "w")
        dir_hex = (self.work.replace("/", "\\") + "\\").encode("latin-1").hex() + "00"
        self.suite = subprocess.Popen([PY, os.path.join(ROOT, "tools/suite_pipes.py"), "--wait", "90",
                                       os.path.join(BIN, "Corvane"), "/v- /rm3", "expect", HELLO, "frame",
                                       "1500" + dir_hex] +
                                      # A signal ends the program; else the suite closes it after the
                                      # order's answer.
                                      (["frames"] if stopped else ["recv", "22", "recv", "48", "frame", "0100",
                                                                   "exit"]),
                                      env=run_env, stdout=self.log, stderr=subprocess.STDOUT)

    def start_kite(self, k, port_file, serial, sim_args):
        """The simulated Kite serving the session, the directory and record 1
        of folder k (self.sim, logging to self.sim_log); its port."""
        self.sim = subprocess.Popen(
            [PY, os.path.join(ROOT, "tools/sim_kite.py"), "--serial", str(serial), "--login",
             "operator:secret", "--ready", port_file, "--log", self.sim_log, "--file",
             "250000=" + k + "/session.bin", "--file", "250200=" + k + "/Orvdir", "--file",
             "100019=" + k + "/RecConsolid1.bin", "--file", "250201=" + k + "/record1.bin", *sim_args],
            stdout=subprocess.DEVNULL)
        end = time.monotonic() + 20
        while not os.path.exists(port_file) and time.monotonic() < end:
            time.sleep(0.01)
        return open(port_file).read().strip()

    def request_text(self, password):
        types = ",".join(line.split("=", 1)[1] for line in self.requests.splitlines()
                         if line.startswith("RequestType="))
        count = self.requests.count("[Request")
        if password is None:
            password = subprocess.run(
                [PY, os.path.join(ROOT, "tools/request_password.py"), "--password", "secret", "--device",
                 "Kite North", "--serial", str(SERIAL), "--types", types, "--dates", "," * (count - 1)],
                check=True, capture_output=True, text=True).stdout.strip()
        return ("[Signature]\nFileType=Request\nFileVersion=1\n[Device]\nDeviceSN=%d\nDeviceType=3\n"
                "DeviceName=Kite North\nEquipmentGUIDString=%s\nDataDirectory=%s/\n"
                "[ConnectionParam]\nAccessType=0\nIPAddress=127.0.0.1\nIEDname=KITE\nUserName=operator\n"
                "Password=%s\nHangupTimeout=0\n[General]\nNbRequest=%d\n%s" %
                (SERIAL, KITE_GUID, self.data, password, count, self.requests))

    def sim_has(self, text, within=20.0):
        end = time.monotonic() + within
        while time.monotonic() < end:
            if text in open(self.sim_log).read():
                return True
            time.sleep(0.01)
        return False

    def frames(self):
        return frames(self.work)

    def response(self):
        return response(self.work)


REQUESTS = ("[Request1]\nRequestType=1\nSubOrvs=3\n"
            "[Request2]\nRequestType=2\nRecordNum=1\nOrigin=5\nOptionFlags=2\nFileName=rec\n"
            "[Request3]\nRequestType=7\n")
RECORD_ONLY = "[Request1]\nRequestType=2\nRecordNum=1\nOrigin=5\nOptionFlags=2\nFileName=rec\n"


def results_text(results):
    return [(r["error"], r["error_code"], r["error_text"]) for r in results]


# ---------------------------------------------------------------- stops

def case_stops(base):
    faults = [("trickle", ["--fault", "trickle-file:250201", "--trickle-interval", "1"], "file-trickle"),
              ("stall", ["--fault", "stall-file:250201", "--chunk", "256"], "file-cut"),
              ("never answered", ["--fault", "silent-file:250201"], "file-silent")]
    # Moments after the recorder met the fault.
    moments = [0.0, 0.4, 1.3, 2.5, 4.5]

    def one(job):
        k, (name, args, mark), moment = job
        sig = signal.SIGTERM if k % 2 == 0 else signal.SIGINT
        what = "%s, %s %.1f s after" % (name, sig.name, moment)
        order = Order(base, "stop%d" % k, args, RECORD_ONLY, {"CORVANE_MMS_FILE_ANSWER_MS": "30000"},
                      stopped=True)
        pid = order.program()
        if pid is None or not order.sim_has('"%s"' % mark):
            order.finish()
            fail("%s: the recorder never met the fault" % what)
            return
        time.sleep(moment)
        sent = time.monotonic()
        os.kill(pid, sig)
        status = order.finish()
        took = time.monotonic() - sent
        f = order.frames()
        codes = [c for c, _, _ in f]
        ends = [(value(b), ms) for c, b, ms in f if c == 22]
        if [e for e, _ in ends] != [ABORTED]:
            fail("%s: frame 22 values %s, not [1007]" % (what, ends))
        elif 48 not in codes[codes.index(22):]:
            fail("%s: no frame 48 after frame 22: %s" % (what, codes))
        # The recorder's own waits are 10 s (a stall) and 30 s (no answer):
        # the stop does not wait for them.
        if took > 3:
            fail("%s: the program ended %.1f s after the signal" % (what, took))
        # While the order waited, frame 38 came every 4 s.
        times = [ms for c, _, ms in f]
        gaps = [b - a for a, b in zip(times, times[1:])]
        if gaps and max(gaps) > 5500:
            fail("%s: %d ms without a frame" % (what, max(gaps)))
        if status != EXIT_STOPPED:
            fail("%s: exit status %s" % (what, status))
        header, results = order.response()
        if header is None or header["error_code"] != ABORTED or len(results) != 1 or \
                results[0]["error_code"] != ABORTED:
            fail("%s: response %s %s" % (what, header, results_text(results)))
        if not order.sim_has('"file-abort"', 1):
            fail("%s: the recorder was not told to abort" % what)
        left = [n for n in os.listdir(order.data) if n.startswith("~cv-tmp")]
        if left:
            fail("%s: temporaries left: %s" % (what, left))

    jobs = []
    for fault in faults:
        for moment in moments:
            jobs.append((len(jobs), fault, moment))
    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        list(pool.map(one, parts.mine(jobs, PART)))


# ---------------------------------------------------------------- units

def case_units(base):
    # What the order shows for a fault at each unit: the results expected
    # ((request, code, words of the text)...) and the header (code, words),
    # or the header alone when the link never opened.
    def lost(unit):
        return "Communication link disconnected: link lost in " + unit

    def silent(unit, seconds):
        return "Communication timeout: no answer to %s in %d s" % (unit, seconds)

    ok = (0, "")
    # The healthy order, then the first unit spoilt in each way.
    cases = [("healthy", None, [(1, 0, ""), (2, 0, ""), (3, 0, "")], ok)]
    for how in ("drop", "bad-tpkt", "flood"):
        cases += [
            ("associate " + how, "associate", [],
             (1285, "Orv not linked: link closed in the association (MMS on 127.0.0.1:")),
            ("identify " + how, "identify", [],
             (1287, "Invalid connection state: the link was lost at the identification")),
            ("session " + how, "session", [], (1005, lost("the session information"))),
            ("directory " + how, "directory", [(1, 1005, lost("the record directory"))],
             (STOPPED, "Request1: " + lost("the record directory"))),
            ("consolidated " + how, "consolidated", [(1, 0, ""), (2, 1005, lost("the consolidated file"))],
             (STOPPED, "Request2: " + lost("the consolidated file"))),
            ("record " + how, "record", [(1, 0, ""), (2, 1005, lost("the record"))],
             (STOPPED, "Request2: " + lost("the record"))),
            ("read " + how, "read", [(1, 0, ""), (2, 0, ""), (3, 1005, lost("a read"))],
             (STOPPED, "Request3: " + lost("a read"))),
            # The order's results are in: the link's end changes none.
            ("conclude " + how, "conclude", [(1, 0, ""), (2, 0, ""), (3, 0, "")], ok),
        ]
    cases += [
        ("associate stall", "associate", [], (1285, "Orv not linked: no answer to the association in 10 s")),
        ("identify stall", "identify", [], (1008, "Communication timeout: no answer to the identification in 5 s")),
        ("session stall", "session", [], (1008, silent("the session information", 30))),
        ("directory stall", "directory", [(1, 1008, silent("the record directory", 30))],
         (STOPPED, "Request1: " + silent("the record directory", 30))),
        ("consolidated stall", "consolidated", [(1, 0, ""), (2, 1008, silent("the consolidated file", 30))],
         (STOPPED, "Request2: " + silent("the consolidated file", 30))),
        ("record stall", "record", [(1, 0, ""), (2, 1008, silent("the record", 30))],
         (STOPPED, "Request2: " + silent("the record", 30))),
        ("read stall", "read", [(1, 0, ""), (2, 0, ""), (3, 1008, silent("a read", 5))],
         (STOPPED, "Request3: " + silent("a read", 5))),
        ("conclude stall", "conclude", [(1, 0, ""), (2, 0, ""), (3, 0, "")], ok),
        # An answer that is none: a file request fails naming it (a failed
        # directory or consolidated file stops the order, as they do); an MMS
        # answer that the session cannot read is no answer.
        ("associate malformed", "associate", [], (1285, "Orv not linked: ")),
        ("identify malformed", "identify", [],
         (1008, "Communication timeout: no answer to the identification in 5 s")),
        # The session information's is an opening's failure.
        ("session malformed", "session", [],
         (1287, "Invalid connection state: malformed answer to the session information")),
        ("directory malformed", "directory",
         [(1, 1013, "Unexpected Orv answer: malformed answer to the record directory")],
         (STOPPED, "Request1: Unexpected Orv answer: malformed answer to the record directory")),
        ("consolidated malformed", "consolidated",
         [(1, 0, ""), (2, 1013, "Unexpected Orv answer: malformed answer to the consolidated file")],
         (STOPPED, "Request2: Unexpected Orv answer: malformed answer to the consolidated file")),
        ("record malformed", "record",
         [(1, 0, ""), (2, 1013, "Unexpected Orv answer: malformed answer to the record"), (3, 0, "")], ok),
        ("read malformed", "read", [(1, 0, ""), (2, 0, ""), (3, 1008, silent("a read", 5))],
         (STOPPED, "Request3: " + silent("a read", 5))),
    ]

    def one(k):
        name, unit, expect, (hcode, htext) = cases[k]
        args = ["--fault", "break:%s:%s" % (unit, name.split()[1])] if unit else []
        order = Order(base, "unit%d" % k, args)
        status = order.finish()
        header, results = order.response()
        got = results_text(results)
        if header is None:
            fail("%s: no response (exit %s)" % (name, status))
            return
        line = "%s: header %d %r; %s" % (name, header["error_code"], header["error_text"], got)
        print(line)
        if header["error_code"] != hcode or not header["error_text"].startswith(htext):
            fail("%s: the header is not (%d, %r)" % (line, hcode, htext))
        if len(results) != len(expect):
            fail("%s: %d results, not %d" % (line, len(results), len(expect)))
            return
        for (n, code, words), r in zip(expect, results):
            if r["error_code"] != code or not r["error_text"].startswith(words):
                fail("%s: request %d is not (%d, %r)" % (line, n, code, words))

    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        list(pool.map(one, parts.mine(range(len(cases)), PART)))


# ---------------------------------------------------------------- texts

def case_texts(base):
    cases = [
        ("password refused", ["--login", "operator:other"], {}, "password refused by the recorder"),
        ("recorder busy", ["--fault", "break:associate:busy"], {}, "the recorder is busy"),
        ("another serial number", ["--serial", "18"], {}, "Bad Orv serial number (the recorder is 18, the order names 11)"),
        ("session information refused", ["--fault", "refuse-file:3"], {}, "the session information refused, recorder error 3"),
    ]

    def one(k):
        name, args, env, words = cases[k]
        order = Order(base, "text%d" % k, args, "[Request1]\nRequestType=7\n", env)
        order.finish()
        header, results = order.response()
        text = header["error_text"] if header else None
        print("%s: %r" % (name, text))
        if text is None or words not in text:
            fail("%s: the header says %r, not %r" % (name, text, words))

    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        list(pool.map(one, parts.mine(range(len(cases)), PART)))


def run_case(prefix, cases):
    """Runs the CASE of `cases` in a new folder of that prefix, kept when
    it fails; the exit status."""
    base = tempfile.mkdtemp(prefix=prefix)
    try:
        cases[CASE](base)
    finally:
        if not failures:
            shutil.rmtree(base, ignore_errors=True)
    for f in failures:
        print("FAULT: " + f)
    if failures:
        print("(kept %s)" % base)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(run_case("corvane-kite-faults.", {"stops": case_stops, "units": case_units, "texts": case_texts}))
