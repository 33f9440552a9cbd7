#!/usr/bin/python3
"""Programs that share a folder, and programs ended by a signal.

Each case starts real Corvane programs (request mode 0, no IPC) against
simulated Wren recorders on loopback:
  data-folder     two programs with their own working folders and one data
                  folder, started at once, TRIES times
  working-folder  two programs on one working folder, started at once
  side-by-side    24 programs, each in its own folders, at once
  signal          the order ended by SIGTERM (and SIGINT) at 10 moments

Usage: folder_lock_test.py BIN_DIR SOURCE_DIR [CASE[/KofN] ...] [--tries N]

CASE/KofN makes part K of N of the case's tries (tests/scripts/parts.py).
"""
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

PY = "/usr/bin/python3"
ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "scripts"))
import own_temporaries  # noqa: E402  (the program's temporaries, named in its own header)
import parts  # noqa: E402  (a case's tries in parts: CASE/KofN)

own_temporary = own_temporaries.matcher(ROOT)
BUSY_CODE = 1045
BUSY_TEXT = "another Corvane works in this folder"
# The exit status of a program whose working folder another one holds: none
# of 0 and the request numbers 1 to 100.
FOLDER_BUSY = 103
ABORTED_CODE = 1007
# The part of a case's tries this run makes (None: all of them).
PART = None


def tries_of(tries):
    """The tries of range(tries) this run makes."""
    return parts.mine(range(tries), PART)


class Env:
    def __init__(self, bin_dir, src):
        self.bin = bin_dir
        self.src = src
        self.tmp = tempfile.mkdtemp(prefix="corvane-folderlock.")
        sys.path.insert(0, os.path.join(src, "tools"))
        import rsp_read  # noqa: E402  (the suite's reader of the response file)
        self.rsp = rsp_read
        self.password = subprocess.run(
            [PY, os.path.join(src, "tools/request_password.py"), "--password", "secret", "--device",
             "Substation North", "--serial", "17", "--types", "1,2", "--dates", ","],
            check=True, capture_output=True, text=True).stdout.strip()
        self.sims = []

    def close(self):
        for p in self.sims:
            p.kill()
            p.wait()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def folder(self, *parts):
        path = os.path.join(self.tmp, *parts)
        os.makedirs(path, exist_ok=True)
        return path

    def sim(self, name, extra=()):
        """A simulated Wren 17 of its own; its port."""
        d = self.folder("sim-" + name)
        ready = os.path.join(d, "port")
        p = subprocess.Popen([PY, os.path.join(self.src, "tools/sim_recorder.py"), "--series", "wren",
                              "--number", "17", "--port", "0", "--ready", ready, "--log",
                              os.path.join(d, "sim.log"), "--tcp-transfer", *extra])
        self.sims.append(p)
        for _ in range(400):
            if os.path.exists(ready):
                return int(open(ready).read())
            time.sleep(0.025)
        raise RuntimeError("the simulated recorder did not start")

    def order(self, work, data):
        """The record directory and record 1 as binary COMTRADE into data."""
        data = data.rstrip("/") + "/"
        text = f"""[Signature]
FileType=Request
FileVersion=1
[Device]
DeviceSN=17
DeviceType=2
DeviceName=Substation North
EquipmentGUIDString={{85645A4A-9989-47D2-9CC1-91C91E2030FC}}
DataDirectory={data}
[ConnectionParam]
AccessType=0
IPAddress=127.0.0.1
UserName=operator
Password={self.password}
HangupTimeout=0
[General]
NbRequest=2
[Request1]
RequestType=1
Origin=3
SubOrvs=1
Filters=255
[Request2]
RequestType=2
RecordNum=1
SubOrvNum=0
Origin=3
OptionFlags=2
FileName=record1
"""
        with open(os.path.join(work, "corvane.req"), "w") as f:
            f.write(text)

    def start(self, work, port, wait_ms):
        env = dict(os.environ, CORVANE_ORV_TCP_PORT=str(port), CORVANE_FOLDER_WAIT_MS=str(wait_ms),
                   CORVANE_RUNTIME_DIR=self.folder("run"), CORVANE_REGISTRY_DIR=self.folder("reg"))
        arg = "/d" + work.replace("/", "\\") + "\\"
        return subprocess.Popen([os.path.join(self.bin, "Corvane"), arg, "/i3", "/v-"], env=env,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)

    def response(self, work):
        path = os.path.join(work, "corvane.rsp")
        if not os.path.exists(path):
            return None
        data = open(path, "rb").read()
        header, results = self.rsp.parse(data)
        whole = len(data) == self.rsp.HEADER.size + header["nb_result"] * self.rsp.RESULT.size
        return {"header": header, "results": results, "whole": whole}


def whole_success(r):
    return (r is not None and r["whole"] and r["header"]["error"] == 0 and len(r["results"]) == 2 and
            all(x["error"] == 0 for x in r["results"]))


def busy_failure(r, folder):
    """The order failed on the busy FOLDER, which its text names (as much
    of it as the response's text holds: a long one gives up its beginning,
    after "...", its end kept)."""
    if r is None or not r["whole"] or r["header"]["error"] != 1 or r["header"]["error_code"] != BUSY_CODE:
        return False
    text = r["header"]["error_text"]
    whole = BUSY_TEXT + ": " + folder
    if text.rstrip("/\\") == whole.rstrip("/\\"):
        return True
    return (text.startswith(BUSY_TEXT + ": ") and "..." in text and
            whole.rstrip("/\\").endswith(text.split("...", 1)[1].rstrip("/\\")))


def numbers(r):
    if r is None:
        return []
    return [r["header"]["error_number"]] + [x["error_number"] for x in r["results"]]


def leftovers(*folders):
    return [os.path.join(f, n) for f in folders for n in os.listdir(f) if own_temporary(n)]


def case_data_folder(env, tries):
    """Two programs, their own working folders, one data folder."""
    faults = []
    outcomes = {"both whole": 0, "one busy": 0}
    for t in tries_of(tries):
        # Half the tries wait long enough for the other's order, half not.
        wait = 30000 if t % 2 == 0 else 0
        data = env.folder(f"dd{t}", "data")
        works = [env.folder(f"dd{t}", f"work{i}") for i in range(2)]
        ports = [env.sim(f"dd{t}-{i}") for i in range(2)]
        for w in works:
            env.order(w, data)
        procs = [env.start(w, p, wait) for w, p in zip(works, ports)]
        codes = [p.wait(120) for p in procs]
        rs = [env.response(w) for w in works]
        for i, r in enumerate(rs):
            if 50101 in numbers(r):
                faults.append(f"try {t}: program {i}: 50101 in its response")
            if not (whole_success(r) or busy_failure(r, data)):
                faults.append(f"try {t}: program {i}: neither whole nor the folder's error: {r} "
                              f"(exit {codes[i]}, {procs[i].stderr.read()})")
        if all(whole_success(r) for r in rs):
            outcomes["both whole"] += 1
            for name in ("record1.cfg", "record1.dat"):
                if not os.path.exists(os.path.join(data, name)):
                    faults.append(f"try {t}: no {name}")
        elif sum(busy_failure(r, data) for r in rs) == 1:
            outcomes["one busy"] += 1
        elif all(busy_failure(r, data) for r in rs):
            faults.append(f"try {t}: both found the folder busy")
        if os.path.exists(os.path.join(data, "~corvane.lock")) is False:
            faults.append(f"try {t}: no lock file in the data folder")
        faults += [f"try {t}: temporary left: {x}" for x in leftovers(data, *works)]
    print("data folder:", outcomes)
    if len(tries_of(tries)) >= 2 and outcomes["both whole"] == 0:
        faults.append("no try where the second program waited for the first")
    return faults


def case_working_folder(env, tries):
    """Two programs on one working folder: the failure of the one that
    finds it busy never lands in the other's response file."""
    faults = []
    outcomes = {"both whole": 0, "one busy": 0}
    for t in tries_of(tries):
        wait = 30000 if t % 2 == 0 else 0
        work = env.folder(f"wf{t}", "work")
        data = env.folder(f"wf{t}", "data")
        env.order(work, data)
        ports = [env.sim(f"wf{t}-{i}") for i in range(2)]
        procs = [env.start(work, p, wait) for p in ports]
        codes = [p.wait(120) for p in procs]
        errs = [p.stderr.read() for p in procs]
        r = env.response(work)
        if not whole_success(r):
            faults.append(f"try {t}: the response file is not a whole success: {r} (exits {codes})")
        if 50101 in numbers(r):
            faults.append(f"try {t}: 50101 in the response")
        busy = [i for i in range(2) if codes[i] != 0]
        for i in busy:
            if codes[i] != FOLDER_BUSY or BUSY_TEXT not in errs[i]:
                faults.append(f"try {t}: program {i} ended with {codes[i]}: {errs[i]!r}")
        if busy:
            outcomes["one busy"] += 1
        else:
            outcomes["both whole"] += 1
        if len(busy) == 2:
            faults.append(f"try {t}: both found the folder busy")
        faults += [f"try {t}: temporary left: {x}" for x in leftovers(data, work)]
    print("working folder:", outcomes)
    if len(tries_of(tries)) >= 2 and outcomes["one busy"] == 0:
        faults.append("no try where the second program found the folder busy")
    return faults


def case_side_by_side(env, count=24):
    """Programs in folders of their own do not wait for each other, even
    with no wait at all: each gets as far as its link (which nobody
    answers), none reports the folder's error."""
    faults = []
    # Bound and never listening: nothing answers there, and no other
    # test's peer can take the port meanwhile.
    refusing = socket.socket()
    refusing.bind(("127.0.0.1", 0))
    port = refusing.getsockname()[1]
    pairs = []
    for i in range(count):
        work = env.folder(f"sbs{i}", "work")
        data = env.folder(f"sbs{i}", "data")
        env.order(work, data)
        pairs.append(work)
    procs = [env.start(w, port, 0) for w in pairs]
    codes = [p.wait(120) for p in procs]
    refusing.close()
    for i, w in enumerate(pairs):
        r = env.response(w)
        if r is None or not r["whole"] or r["header"]["error_code"] == BUSY_CODE:
            faults.append(f"program {i}: {r} (exit {codes[i]})")
        elif not r["header"]["error_text"].startswith("No TCP/IP connection to Orv: nothing listens on 127.0.0.1:"):
            faults.append(f"program {i}: not the link's failure: {r['header']}")
    print(f"side by side: {count} programs")
    return faults


def catching(pid, within=10.0):
    """Waits until the process catches SIGTERM and SIGINT."""
    mask = (1 << (signal.SIGTERM - 1)) | (1 << (signal.SIGINT - 1))
    end = time.monotonic() + within
    while time.monotonic() < end:
        try:
            for line in open(f"/proc/{pid}/status"):
                if line.startswith("SigCgt:") and int(line.split()[1], 16) & mask == mask:
                    return True
        except OSError:
            return False
        time.sleep(0.002)
    return False


def case_signal(env, moments=10):
    """SIGTERM (every other moment SIGINT) while the order runs: a whole
    response with 1007, or the order's own result when it had ended; no
    temporary left; the program gone within 5 s."""
    faults = []
    # How long a clean run takes.
    work = env.folder("clean", "work")
    data = env.folder("clean", "data")
    env.order(work, data)
    port = env.sim("clean", ["--tcp-record", "512"])
    first = env.start(work, port, 0)
    catching(first.pid)
    begin = time.monotonic()
    first.wait(120)
    length = time.monotonic() - begin
    if not whole_success(env.response(work)):
        return [f"the clean run failed: {env.response(work)}"]
    seen = {"aborted": 0, "ended": 0}
    for k in range(moments):
        work = env.folder(f"sig{k}", "work")
        data = env.folder(f"sig{k}", "data")
        env.order(work, data)
        port = env.sim(f"sig{k}", ["--tcp-record", "512"])
        p = env.start(work, port, 0)
        # The moments count from the program's start-up, once it catches
        # the signals (before that, a signal ends it as any program).
        if not catching(p.pid):
            faults.append(f"moment {k}: the program never caught SIGTERM")
        time.sleep(length * k / moments)
        sent = time.monotonic()
        p.send_signal(signal.SIGTERM if k % 2 == 0 else signal.SIGINT)
        try:
            code = p.wait(5)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()
            faults.append(f"moment {k}: still running 5 s after the signal")
            continue
        took = time.monotonic() - sent
        r = env.response(work)
        # The abort is the order's (its header) or, as the suite's cancel
        # leaves it, the result of the request it stopped, the last one.
        if r is not None and r["whole"] and (r["header"]["error_code"] == ABORTED_CODE or
                                             r["results"] and r["results"][-1]["error_code"] == ABORTED_CODE):
            seen["aborted"] += 1
        elif whole_success(r):
            seen["ended"] += 1
        else:
            faults.append(f"moment {k}: exit {code} after {took:.2f} s, response {r and r['header']} "
                          f"{r and [(x['error_code'], x['error_number'], x['error_text']) for x in r['results']]}")
        faults += [f"moment {k}: temporary left: {x}" for x in leftovers(data, work)]
        # A recorder whose session the program saw open (its session word
        # in the response) is told goodbye.
        # The program has ended: the recorder sees its link close as soon as
        # it is scheduled, which on a loaded machine takes a while.
        log = os.path.join(env.tmp, f"sim-sig{k}", "sim.log")
        deadline = time.monotonic() + 15
        while True:
            text = open(log).read() if os.path.exists(log) else ""
            if "connection from" not in text or "connection closed" in text or time.monotonic() > deadline:
                break
            time.sleep(0.02)
        if r is not None and r["header"]["session_rights"] != 0 and " disconnect\n" not in text:
            faults.append(f"moment {k}: the recorder was not told goodbye")
    print(f"signal: clean run {length:.2f} s;", seen)
    if seen["aborted"] == 0:
        faults.append("no moment found the order running")
    return faults


def run_cases(argv, doc, make_env, table):
    """Runs the cases named on the command line (all of TABLE, name ->
    function of the environment and the number of tries, without names)
    and prints each fault; the exit status."""
    args = [a for a in argv if not a.startswith("--")]
    tries = 10
    if "--tries" in argv:
        tries = int(argv[argv.index("--tries") + 1])
        args.remove(str(tries))
    if len(args) < 2:
        print(doc)
        return 2
    env = make_env(args[0], args[1])
    faults = []
    global PART
    try:
        for c in args[2:] or list(table):
            name, PART = parts.split(c)
            if name in table:
                faults += table[name](env, tries)
            else:
                faults.append("unknown case " + c)
    finally:
        env.close()
    for f in faults:
        print("FAULT:", f)
    return 1 if faults else 0


def main(argv):
    return run_cases(argv, __doc__, Env, {
        "data-folder": case_data_folder,
        "working-folder": case_working_folder,
        "side-by-side": lambda env, tries: case_side_by_side(env),
        "signal": lambda env, tries: case_signal(env),
    })


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
