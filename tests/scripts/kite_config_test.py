#!/usr/bin/python3
"""A Kite configuration get (kind 5) run by the program under the suite
stand-in of the pipe IPC (tools/suite_pipes.py) against the simulated Kite
(tools/sim_kite.py), which serves a newer set than the one of the data
folder (the request's DataPath) and its "Config/".

  kite_config_test.py ROOT BIN CASE[/KofN]

  stops  SIGINT (every other file SIGTERM) while each file of the set
         trickles in: exit status 102, the old set whole, byte for byte, in
         both folders and no temporary left; the next get brings the new
         set whole into both
  kills  the program killed (SIGKILL) at each step of its hand-over of the
         files below the data folder and at random moments of the get
         (CORVANE_TEST_SEED picks them), then an
         order of a record as PQDIF (which sweeps what the killed one left):
         both folders hold the old set or the new one, byte for byte, never
         a mix, and the record converts with the circuits of that set
  lost   a get from a session that lists a second sub-unit, then one from a
         session without it: both folders hold exactly the second set (the
         sub-unit's file the first get placed gone), and a remote start of
         the lost sub-unit, which the first set ran, is refused 52503 with
         nothing written to the recorder

CASE/KofN runs part K of N of the case's rows (tests/scripts/parts.py).

  kite_config_test.py ROOT BIN reference FILE
      The healthy gets the parts of kills compare with (the sets before and
      after, and how long a get takes), written to FILE (JSON); "--reference
      FILE" after kills takes them from there instead of making them again
      in each part.
"""
import concurrent.futures
import json
import os
import random
import shutil
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from order_stop_test import fail, response  # noqa: E402
# The order's process and the recorder's log as the Kite fault test reads
# them, its run of a case, and its recorder, suite and program.
from kite_faults_test import (BIN, EXIT_STOPPED, HELLO, KITE_GUID, PART, PY, ROOT, SERIAL,  # noqa: E402
                              Order, run_case)
import parts  # noqa: E402
from order_stop_test import failures  # noqa: E402

# The healthy gets' reference, when the parts of kills share it.
REFERENCE = sys.argv[sys.argv.index("--reference") + 1] if "--reference" in sys.argv[4:-1] else None

CHANNELS = [{"id": 10000, "name": "IA", "code_b": 2, "phase": 1, "unit": 5, "scale": 0.25},
            {"id": 10001, "name": "IB", "code_b": 2, "phase": 2, "unit": 5, "scale": 0.5, "offset": 1.0}]
# A record of the channels of both sets and a trip contact.
RECORD_OF_THE_SETS = {"recorder": SERIAL, "rate": 2500000, "samples": 400, "pre": 100, "words": 3, "channels": [
    {"id": 10000, "word": 0, "name": "IA", "a": 0.25, "phase": 1, "unit": 5},
    {"id": 10001, "word": 1, "name": "IB", "a": 0.5, "b": 1.0, "phase": 2, "unit": 5},
    {"id": 11000, "word": 2, "bit": 0, "name": "Trip"}]}
# The data folder's set and the recorder's newer one: other circuits, a
# second sub-recorder.
OLD_SET = {"unit": SERIAL, "suborvs": ["Bay 3"], "channels": CHANNELS,
           "circuits": [{"id": 30000, "name": "Feeder A", "members": [10000]},
                        {"id": 30001, "name": "Feeder B", "members": [10001]}]}
NEW_SET = {"unit": SERIAL, "suborvs": ["Bay 3", "Bay 4"], "channels": CHANNELS,
           "circuits": [{"id": 30000, "name": "Line A", "members": [10000, 10001]}]}
# The files of the set by their types, as the session records them.
SET_TYPES = {100001: "cfgsystem.bin", 100002: "cfghardware.bin", 100003: "cfgchannels.bin",
             100004: "cfgcircuits.bin", 100005: "cfgsensors.bin", 100007: "cfgsuborv1.bin",
             100032: "cfgpq.bin"}
CIRCUITS = {"old": ["Feeder A", "Feeder B"], "new": ["Line A"]}


def fixture(*args):
    subprocess.run([PY, os.path.join(ROOT, "tools/kite_fixtures.py")] + list(args), check=True,
                   capture_output=True)


class Folder:
    """One work folder: the recorder's files in kite/, the data directory
    data/ with its "Config/", the request's DataPath data/cfg."""

    def __init__(self, base, name):
        self.work = os.path.join(base, name)
        self.data = os.path.join(self.work, "data")
        self.cfg = os.path.join(self.data, "cfg")
        self.config = os.path.join(self.data, "Config")
        self.kite = os.path.join(self.work, "kite")
        self.new = os.path.join(self.work, "newset")
        for d in (self.cfg, self.config, self.kite, self.new):
            os.makedirs(d)
        with open(os.path.join(self.work, "record.json"), "w") as f:
            json.dump(RECORD_OF_THE_SETS, f)
        subprocess.run([PY, os.path.join(ROOT, "tools/kite_records.py"), "write", self.kite,
                        os.path.join(self.work, "record.json")], check=True, capture_output=True)
        versions = {str(t): [2, 0] for t in SET_TYPES}
        fixture("session", os.path.join(self.kite, "session.bin"),
                json.dumps({"unit": SERIAL, "versions": versions}))
        shutil.copy(os.path.join(self.kite, "Orvdir"), os.path.join(self.data, "Orvdir"))
        fixture("set", self.new, json.dumps(NEW_SET))
        for d in (self.cfg, self.config):
            fixture("set", d, json.dumps(OLD_SET))
        self.runs = 0

    def sets(self):
        """The configuration files of both folders, by folder and name."""
        out = {}
        for d in (self.cfg, self.config):
            for n in sorted(os.listdir(d)):
                if n.startswith("cfg") or n.startswith("OrvKite"):
                    out[os.path.basename(d) + "/" + n] = open(os.path.join(d, n), "rb").read()
        return out

    def left(self):
        return [os.path.join(r, n) for r, ds, fs in os.walk(self.data) for n in ds + fs
                if n.startswith("~cv-tmp")]

    def exports(self):
        """The circuit folders that hold a PQDIF file."""
        found = set()
        top = os.path.join(self.data, "export")
        for r, _, fs in os.walk(top):
            if any(n.endswith(".pqd") for n in fs):
                found.add(os.path.basename(r))
        return sorted(found)


class Run(Order):
    """One order of the requests in the folder: the simulated Kite with
    `sim_args`, the program under the suite stand-in."""

    def __init__(self, folder, requests, sim_args=(), env=None, stopped=False):
        self.f = folder
        folder.runs += 1
        n = folder.runs
        work = folder.work
        port_file = os.path.join(work, "kite%d.port" % n)
        self.sim_log = os.path.join(work, "sim%d.log" % n)
        port = self.start_kite(folder.kite, port_file, SERIAL, ["--config-dir", folder.new] + list(sim_args))
        count = requests.count("[Request")
        types = ",".join(line.split("=", 1)[1] for line in requests.splitlines()
                         if line.startswith("RequestType="))
        password = subprocess.run(
            [PY, os.path.join(ROOT, "tools/request_password.py"), "--password", "secret", "--device",
             "Kite North", "--serial", str(SERIAL), "--types", types, "--dates", "," * (count - 1)],
            check=True, capture_output=True, text=True).stdout.strip()
        with open(os.path.join(work, "corvane.req"), "w") as f:
            f.write("[Signature]\nFileType=Request\nFileVersion=1\n[Device]\nDeviceSN=%d\nDeviceType=3\n"
                    "DeviceName=Kite North\nEquipmentGUIDString=%s\nNominalFrequency=50\nDataDirectory=%s/\n"
                    "[ConnectionParam]\nAccessType=0\nIPAddress=127.0.0.1\nIEDname=KITE\nUserName=operator\n"
                    "Password=%s\nHangupTimeout=0\n[General]\nNbRequest=%d\n%s[PQDIF]\nExportPath=%s/export/\n" %
                    (SERIAL, KITE_GUID, folder.data, password, count, requests, folder.data))
        if os.path.exists(os.path.join(work, "corvane.rsp")):
            os.remove(os.path.join(work, "corvane.rsp"))
        run_env = dict(os.environ)
        for key in ("CORVANE_TEST_KILL_AT_STEP", "CORVANE_TEST_KILL_UNDER"):
            run_env.pop(key, None)
        run_env.update({"CORVANE_MMS_PORT": port, "CORVANE_RUNTIME_DIR": work + ".run",
                        "CORVANE_REGISTRY_DIR": os.path.dirname(work), "CORVANE_BIN_DIR": BIN})
        run_env.update(env or {})
        self.log_path = os.path.join(work, "suite%d.log" % n)
        self.log = open(self.log_path, "w")
        dir_hex = (work.replace("/", "\\") + "\\").encode("latin-1").hex() + "00"
        self.suite = subprocess.Popen([PY, os.path.join(ROOT, "tools/suite_pipes.py"), "--wait", "60",
                                       os.path.join(BIN, "Corvane"), "/v- /rm3", "expect", HELLO, "frame",
                                       "1500" + dir_hex] +
                                      (["frames"] if stopped else ["recv", "22", "recv", "48", "frame", "0100",
                                                                   "exit"]),
                                      env=run_env, stdout=self.log, stderr=subprocess.STDOUT)

    def finish(self):
        """The program's exit status as the stand-in saw it (None: killed or
        not seen)."""
        try:
            self.suite.wait(90)
        except subprocess.TimeoutExpired:
            self.suite.kill()
            self.suite.wait()
            fail("%s: the suite stand-in did not end" % self.f.work)
        self.log.close()
        self.sim.terminate()
        self.sim.wait(10)
        for line in open(self.log_path):
            w = line.split()
            if len(w) == 3 and w[0] == "exit":
                return int(w[1])
        return None

    def results(self):
        header, results = response(self.f.work)
        return header, [(r["error"], r["error_code"], r["error_text"]) for r in results]


GET = "[Request1]\nRequestType=5\nDataPath=%s\n"
# The last step of the get killed: past its end (near 70).
LAST_STEP = 79
# The record as PQDIF, DataPath naming the get's folder so that its lock
# and sweep take it.
RECORD = "[Request1]\nRequestType=2\nRecordNum=1\nOrigin=5\nOptionFlags=3\nFileName=rec\nDataPath=%s\n"


def healthy_get(folder, what):
    run = Run(folder, GET % folder.cfg)
    run.finish()
    header, results = run.results()
    if not results or results[0][0] != 0:
        fail("%s: the get failed: %s %s" % (what, header, results))


# ---------------------------------------------------------------- stops

def case_stops(base):
    # The set that the healthy get leaves: the reference of every case.
    ref = Folder(base, "reference")
    old = ref.sets()
    healthy_get(ref, "reference")
    new = ref.sets()
    if new == old:
        fail("reference: the get changed nothing")

    def one(job):
        k, type_id = job
        sig = signal.SIGTERM if k % 2 else signal.SIGINT
        what = "%s in %s (%d)" % (sig.name, SET_TYPES[type_id], type_id)
        folder = Folder(base, "stop%d" % k)
        run = Run(folder, GET % folder.cfg, ["--fault", "trickle-file:%d" % type_id, "--trickle-interval", "0.5"],
                  {"CORVANE_MMS_FILE_ANSWER_MS": "30000"}, stopped=True)
        pid = run.program()
        if pid is None or not run.sim_has('"file-trickle"'):
            run.finish()
            fail("%s: the recorder never met the fault" % what)
            return
        time.sleep(0.3)
        os.kill(pid, sig)
        status = run.finish()
        if status != EXIT_STOPPED:
            fail("%s: exit status %s" % (what, status))
        got = folder.sets()
        if got != old:
            fail("%s: the set changed: %s" % (what, sorted(n for n in set(got) | set(old)
                                                          if got.get(n) != old.get(n))))
        if folder.left():
            fail("%s: temporaries left: %s" % (what, folder.left()))
        healthy_get(folder, what + ", then a get")
        if folder.sets() != new:
            fail("%s, then a get: not the new set" % what)
        print("%s: exit status %s, the old set stayed; the next get brought the new one" % (what, status))

    jobs = list(enumerate(SET_TYPES))
    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        list(pool.map(one, parts.mine(jobs, PART)))


# ---------------------------------------------------------------- kills

def reference(base):
    """The sets before and after a healthy get, and how long a healthy get
    takes (the second one, over the new set)."""
    ref = Folder(base, "reference")
    old = ref.sets()
    healthy_get(ref, "reference")
    new = ref.sets()
    # The moments of the get: how long the healthy one took.
    start = time.monotonic()
    healthy_get(ref, "reference, twice")
    return old, new, time.monotonic() - start


def case_reference(base, path):
    if os.path.exists(path):
        os.remove(path)
    old, new, took = reference(base)
    if failures:
        return
    tmp = path + ".tmp"
    with open(tmp, "w") as f:
        json.dump({"old": {n: b.hex() for n, b in old.items()}, "new": {n: b.hex() for n, b in new.items()},
                   "took": took}, f)
    os.replace(tmp, path)


def shared_reference(path):
    """The reference of case_reference in path (None, a failure, when it is
    not there)."""
    try:
        with open(path) as f:
            d = json.load(f)
        return ({n: bytes.fromhex(h) for n, h in d["old"].items()},
                {n: bytes.fromhex(h) for n, h in d["new"].items()}, d["took"])
    except (OSError, ValueError, KeyError) as e:
        fail("the healthy gets' reference in %s: %s (its fixture failed or did not run)" % (path, e))
        return None


def case_kills(base):
    got = shared_reference(REFERENCE) if REFERENCE else reference(base)
    if got is None:
        return
    old, new, took = got
    rng = random.Random(int(os.environ.get("CORVANE_TEST_SEED", "89")))
    # Every step of the get (its last near 70), then a few past its end;
    # then 12 moments drawn from 0.05 s to the healthy get's time, named by
    # their place in that order whatever the machine's speed.
    jobs = [("step %d" % s, {"CORVANE_TEST_KILL_AT_STEP": str(s)}, None) for s in range(1, LAST_STEP + 1)]
    moments = [0.05 + (took - 0.05) * u for u in sorted(rng.random() for _ in range(12))]
    jobs += [("moment %d of 12 (%.3f s)" % (i + 1, m), {}, m) for i, m in enumerate(moments)]
    finished = []

    def one(k):
        what, env, moment = jobs[k]
        folder = Folder(base, "kill%d" % k)
        env = dict(env)
        if env:
            env["CORVANE_TEST_KILL_UNDER"] = folder.data
        run = Run(folder, GET % folder.cfg, (), env, stopped=True)
        pid = run.program()
        if moment is not None and pid is not None:
            time.sleep(moment)
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        # The get that outlives its kill ends its order (frame 22): the
        # program, which waits for the suite, is stopped then.
        ended = False
        end = time.monotonic() + 30
        while pid is not None and os.path.exists("/proc/%d" % pid) and time.monotonic() < end:
            if " 1600" not in open(run.log_path).read().replace("frame ", " "):
                time.sleep(0.01)
                continue
            ended = True
            os.kill(pid, signal.SIGTERM)
            break
        run.finish()
        if ended:
            finished.append(what)
        # The next order sweeps the data path and converts the record.
        after = Run(folder, RECORD % folder.cfg)
        after.finish()
        header, results = after.results()
        got = folder.sets()
        which = "old" if got == old else "new" if got == new else None
        if which is None:
            fail("%s: a mix in the folders: %s" % (what, sorted(n for n in set(got) | set(new)
                                                               if got.get(n) != new.get(n))))
            return
        if not results or results[0][0] != 0:
            fail("%s: the record after the %s set failed: %s %s" % (what, which, header, results))
        elif folder.exports() != CIRCUITS[which]:
            fail("%s: the record converted with %s, not the circuits of the %s set" %
                 (what, folder.exports(), which))
        if folder.left():
            fail("%s: temporaries left after the next order: %s" % (what, folder.left()))
        print("%s: %s set%s" % (what, which, ", the get ended" if ended else ""))

    mine = parts.mine(range(len(jobs)), PART)
    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        list(pool.map(one, mine))
    # The steps reach past the get's last one: the last step lets it end (in
    # the part that has that step).
    last = "step %d" % LAST_STEP
    if last in [jobs[k][0] for k in mine] and last not in finished:
        fail("%s did not let the get end: the steps do not reach its end" % last)


# ---------------------------------------------------------------- lost

START = "[Request1]\nRequestType=3\nSubOrvs=%d\nDuration=500\n"


def case_lost(base):
    folder = Folder(base, "lost")
    two = dict(SET_TYPES)
    two[100008] = "cfgsuborv2.bin"

    def recorder(types, suborvs):
        versions = {str(t): [2, 0] for t in types}
        fixture("session", os.path.join(folder.kite, "session.bin"),
                json.dumps({"unit": SERIAL, "versions": versions}))
        shutil.rmtree(folder.new)
        os.makedirs(folder.new)
        fixture("set", folder.new, json.dumps(dict(NEW_SET, suborvs=suborvs)))

    def expected(before, types, gone=()):
        """The folders' files with the recorder's of `types`, without `gone`."""
        out = dict(before)
        for d in (folder.cfg, folder.config):
            for n in (two[t] for t in types):
                out[os.path.basename(d) + "/" + n] = open(os.path.join(folder.new, n), "rb").read()
            for n in gone:
                out.pop(os.path.basename(d) + "/" + n, None)
        return out

    recorder(two, ["Bay 3", "Bay 4"])
    healthy_get(folder, "the session with sub-unit 2")
    first = expected(folder.sets(), two)
    if folder.sets() != first or "Config/cfgsuborv2.bin" not in first:
        fail("the first get: not the recorder's set: %s" % sorted(folder.sets()))
    start = Run(folder, START % 2)
    start.finish()
    _, results = start.results()
    if not results or results[0][0] != 0:
        fail("the start of sub-unit 2 of the first set failed: %s" % results)
    if '"ev": "write"' not in open(start.sim_log).read():
        fail("the start of sub-unit 2 of the first set wrote nothing to the recorder")

    recorder(SET_TYPES, ["Bay 3"])
    healthy_get(folder, "the session without sub-unit 2")
    got = folder.sets()
    second = expected(first, SET_TYPES, ["cfgsuborv2.bin"])
    if got != second:
        fail("the second get: %s, not the recorder's set %s" % (sorted(got), sorted(second)))
    if folder.left():
        fail("temporaries left: %s" % folder.left())
    start = Run(folder, START % 2)
    start.finish()
    _, refused = response(folder.work)
    if not refused or refused[0]["error_number"] != 52503 or \
            "no sub-unit 2 in the configuration" not in refused[0]["error_text"]:
        fail("the start of the lost sub-unit 2: %s" % refused)
    results = [(r["error"], r["error_code"], r["error_text"]) for r in refused]
    log = open(start.sim_log).read()
    if '"ev": "write"' in log:
        fail("the start of the lost sub-unit 2 reached the recorder: %s" %
             [line for line in log.splitlines() if '"write"' in line])
    print("the set without sub-unit 2 replaced the one with it; its start: %s" % results[0][2])


if __name__ == "__main__":
    if REFERENCE and sys.argv[3] != "kills" and not sys.argv[3].startswith("kills/"):
        raise SystemExit("only kills takes --reference")
    if sys.argv[3] == "reference":
        if len(sys.argv) != 5:
            raise SystemExit("case reference takes the file to write")
        path = os.path.abspath(sys.argv[4])
        sys.exit(run_case("corvane-kite-config.", {"reference": lambda base: case_reference(base, path)}))
    sys.exit(run_case("corvane-kite-config.", {"stops": case_stops, "kills": case_kills, "lost": case_lost}))
