#!/usr/bin/python3
"""Folder locks of real programs: lock files that are no plain file of this
account, crossed folders, the working folder held till the program's end and
the default PQDIF export folder.

Each case starts real Corvane programs (request mode 0, no IPC) against
simulated Wren recorders on loopback (folder_lock_test.py's set-up):
  odd-lock-file   "~corvane.lock" of the shared data folder a folder, a
                  symbolic link, and a file of another account at mode 0444
                  (the programs then run as "nobody"; left out when the test
                  cannot change its user): two programs, TRIES times each;
                  and one at mode 0 that "nobody" cannot lock at all
  crossed         one order working in X and writing into Y, the other
                  working in Y and writing into X, TRIES times
  response-kept   two programs on one working folder: "corvane.rsp" never
                  changes while the first program runs
  end-sent        under the suite (pipe mode) the working folder is held
                  until the order's end (48) is sent, then free
  default-export  an order that exports to PQDIF without [PQDIF] ExportPath
                  waits for the program's own folder
  new-export      two orders exporting to PQDIF into one ExportPath that is
                  not there yet, the second started while the first (held
                  by SIGSTOP) writes its temporary there: the first's
                  requests succeed, the second fails with the folder's error
                  or, with a wait, waits and succeeds

Usage: folder_order_test.py BIN_DIR SOURCE_DIR [CASE[/KofN] ...] [--tries N]

CASE/KofN makes part K of N of the case's tries (tests/scripts/parts.py).
"""
import fcntl
import json
import os
import pwd
import shutil
import signal
import socket
import stat
import struct
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import folder_lock_test as base  # noqa: E402

LINK_FAILURE = "No TCP/IP connection to Orv"


def nobody():
    """The uid and gid of an account without rights, or None where this test
    cannot become it."""
    if os.geteuid() != 0:
        return None
    try:
        p = pwd.getpwnam("nobody")
    except KeyError:
        return None
    return p.pw_uid, p.pw_gid


class Env(base.Env):
    def __init__(self, bin_dir, src):
        super().__init__(bin_dir, src)
        os.chmod(self.tmp, 0o755)

    def open_folder(self, *parts):
        """A folder every account may write."""
        path = self.folder(*parts)
        os.chmod(path, 0o777)
        return path

    def start_as(self, work, port, wait_ms, user=None, program=None):
        run = self.folder("run-%s" % (user[0] if user else "own"))
        reg = self.folder("reg-%s" % (user[0] if user else "own"))
        if user:
            os.chown(run, *user)
            os.chown(reg, *user)
            os.chmod(run, 0o700)
        env = dict(os.environ, CORVANE_ORV_TCP_PORT=str(port), CORVANE_FOLDER_WAIT_MS=str(wait_ms),
                   CORVANE_RUNTIME_DIR=run, CORVANE_REGISTRY_DIR=reg)
        arg = "/d" + work.replace("/", "\\") + "\\"
        extra = {"user": user[0], "group": user[1], "extra_groups": []} if user else {}
        return subprocess.Popen([program or os.path.join(self.bin, "Corvane"), arg, "/i3", "/v-"], env=env,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, **extra)

    def refusing_port(self):
        """A port nobody listens on (bound here, so that no other test's
        peer takes it meanwhile): the order fails at its link, its folders'
        locks taken."""
        self.refusing = socket.socket()
        self.refusing.bind(("127.0.0.1", 0))
        return self.refusing.getsockname()[1]


def two_on_one_data_folder(env, label, tries, user, prepare):
    """Two programs with their own working folders on one data folder whose
    lock name `prepare` made: every response whole, a success or the
    folder's error, never 50101."""
    faults = []
    outcomes = {"both whole": 0, "one busy": 0, "both busy": 0}
    for t in base.tries_of(tries):
        wait = 20000 if t % 2 == 0 else 0
        data = env.open_folder(label + str(t), "data")
        prepare(data)
        works = [env.open_folder(label + str(t), f"work{i}") for i in range(2)]
        ports = [env.sim(f"{label}{t}-{i}") for i in range(2)]
        for w in works:
            env.order(w, data)
        procs = [env.start_as(w, p, wait, user) for w, p in zip(works, ports)]
        codes = [p.wait(120) for p in procs]
        rs = [env.response(w) for w in works]
        for i, r in enumerate(rs):
            if 50101 in base.numbers(r):
                faults.append(f"{label} try {t}: program {i}: 50101 in its response")
            if not (base.whole_success(r) or base.busy_failure(r, data)):
                faults.append(f"{label} try {t}: program {i}: neither whole nor the folder's error: {r} "
                              f"(exit {codes[i]}, {procs[i].stderr.read()!r})")
        busy = sum(base.busy_failure(r, data) for r in rs)
        outcomes["both whole" if busy == 0 else "one busy" if busy == 1 else "both busy"] += 1
        if busy == 0:
            for name in ("record1.cfg", "record1.dat"):
                if not os.path.exists(os.path.join(data, name)):
                    faults.append(f"{label} try {t}: no {name}")
        if busy == 2:
            faults.append(f"{label} try {t}: both found the folder busy")
    print(f"odd lock file, {label}:", outcomes)
    if len(base.tries_of(tries)) >= 2 and outcomes["both whole"] == 0:
        faults.append(f"{label}: no try where the second program waited for the first")
    return faults


def case_odd_lock_file(env, tries):
    faults = []

    def directory(data):
        os.mkdir(os.path.join(data, "~corvane.lock"))

    def link(data):
        os.symlink(os.path.join(env.tmp, "nowhere"), os.path.join(data, "~corvane.lock"))

    def foreign(data):
        path = os.path.join(data, "~corvane.lock")
        with open(path, "w"):
            pass
        os.chmod(path, 0o444)

    faults += two_on_one_data_folder(env, "directory", tries, None, directory)
    faults += two_on_one_data_folder(env, "link", tries, None, link)
    if os.path.exists(os.path.join(env.tmp, "nowhere")):
        faults.append("the link's target was made")
    user = nobody()
    if user is None:
        print("odd lock file, another account's: left out (this test cannot change its user)")
    else:
        faults += two_on_one_data_folder(env, "foreign", tries, user, foreign)
        # Once, in the part with the first try.
        if 0 in base.tries_of(tries):
            faults += unlockable(env, user)
    return faults


def unlockable(env, user):
    """A data folder the program may write but whose lock file it cannot
    even read: the order fails at once with the folder's error, saying why,
    and writes nothing there."""
    data = env.open_folder("unlockable", "data")
    lock = os.path.join(data, "~corvane.lock")
    with open(lock, "w"):
        pass
    os.chmod(lock, 0)
    work = env.open_folder("unlockable", "work")
    env.order(work, data)
    p = env.start_as(work, env.sim("unlockable"), 20000, user)
    begin = time.monotonic()
    code = p.wait(60)
    took = time.monotonic() - begin
    r = env.response(work)
    h = r and r["header"]
    expected = "~corvane.lock cannot be opened: Permission denied"
    if not (r and r["whole"] and h["error"] == 1 and h["error_code"] == base.BUSY_CODE and
            h["error_number"] == 52019 and h["error_text"] == expected and not r["results"]):
        return [f"unlockable: not the folder's error with its reason: {h} (exit {code})"]
    if sorted(os.listdir(data)) != ["~corvane.lock"]:
        return [f"unlockable: written into the folder: {os.listdir(data)}"]
    print(f"unlockable: {h['error_text']!r} after {took:.2f} s")
    return []


def case_crossed(env, tries):
    """X's order writes into Y, Y's into X: both whole, the second within
    seconds of the first."""
    faults = []
    for t in base.tries_of(tries):
        x = env.folder(f"cross{t}", "x")
        y = env.folder(f"cross{t}", "y")
        env.order(x, y)
        env.order(y, x)
        ports = [env.sim(f"cross{t}-{i}") for i in range(2)]
        # Both folders held (by the test) while the programs start: let go
        # at once, each program takes its working folder at the same time
        # and then wants the other's.
        holders = [open(os.path.join(f, "~corvane.lock"), "a+") for f in (x, y)]
        for h in holders:
            fcntl.flock(h, fcntl.LOCK_EX)
        procs = [env.start(w, p, 20000) for w, p in zip((x, y), ports)]
        time.sleep(0.5)
        begin = time.monotonic()
        for h in holders:
            h.close()
        ends = [None, None]
        while None in ends and time.monotonic() - begin < 60:
            for i, p in enumerate(procs):
                if ends[i] is None and p.poll() is not None:
                    ends[i] = time.monotonic() - begin
            time.sleep(0.005)
        for p in procs:
            if p.poll() is None:
                p.kill()
                p.wait()
        for i, w in enumerate((x, y)):
            r = env.response(w)
            if not base.whole_success(r):
                faults.append(f"crossed try {t}: order {i} not a whole success: {r}")
        if None in ends or max(ends) > 8:
            faults.append(f"crossed try {t}: the orders ended after {ends} s")
        else:
            print(f"crossed try {t}: ended after {ends[0]:.2f} s and {ends[1]:.2f} s")
    return faults


def identity(path):
    try:
        st = os.stat(path)
    except FileNotFoundError:
        return None
    return (st.st_ino, st.st_mtime_ns, st.st_size)


def case_response_kept(env, tries):
    """The second program on one working folder waits for the first; the
    first's response file stays as it was until the first has ended."""
    faults = []
    # A recorder that answers the disconnect a second late keeps its program
    # running a while after the response file is written.
    for t in base.tries_of(tries):
        work = env.folder(f"keep{t}", "work")
        data = env.folder(f"keep{t}", "data")
        env.order(work, data)
        ports = [env.sim(f"keep{t}-{i}", ["--fault", "slow-disconnect:1000"]) for i in range(2)]
        procs = [env.start(work, p, 20000) for p in ports]
        path = os.path.join(work, "corvane.rsp")
        first = None
        changed = None
        begin = time.monotonic()
        while time.monotonic() - begin < 60:
            now = identity(path)
            ended = [p.poll() is not None for p in procs]
            if first is None and now is not None:
                first = now
            elif first is not None and now != first and not any(ended):
                changed = now
            if any(ended):
                break
            time.sleep(0.002)
        for p in procs:
            p.wait(120)
        if first is None:
            faults.append(f"response kept try {t}: no response file while the first program ran")
        if changed is not None:
            faults.append(f"response kept try {t}: corvane.rsp replaced while the first program ran")
        if not base.whole_success(env.response(work)):
            faults.append(f"response kept try {t}: the last response is not a whole success")
    print(f"response kept: {len(base.tries_of(tries))} tries")
    return faults


def case_end_sent(env):
    """Under the suite (the pipe mode): the working folder stays held after
    the order's result (22) while the program closes its line, and is free
    once the order's end (48) is sent, the program still running."""
    faults = []
    work = env.folder("end-sent", "work")
    env.order(work, env.folder("end-sent", "data"))
    # The recorder answers the disconnect late: the line's close takes a
    # second between the result and the end.
    port = env.sim("end-sent", ["--fault", "slow-disconnect:1000"])
    folder = (work.replace("/", "\\") + "\\").encode()
    order = (struct.pack("<H", 21) + folder + b"\0").hex()
    env_vars = dict(os.environ, CORVANE_ORV_TCP_PORT=str(port), CORVANE_FOLDER_WAIT_MS="0",
                    CORVANE_RUNTIME_DIR=env.folder("run"), CORVANE_REGISTRY_DIR=env.folder("reg"))
    suite = subprocess.Popen([base.PY, os.path.join(env.src, "tools/suite_pipes.py"),
                              os.path.join(env.bin, "Corvane"), "/v- /rm3", "frame", order, "recv", "22",
                              "recv", "48", "running", "500", "frame", "0100", "exit"],
                             env=env_vars, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    seen = []

    def free():
        with open(os.path.join(work, "~corvane.lock"), "a+") as f:
            try:
                fcntl.flock(f, fcntl.LOCK_EX | fcntl.LOCK_NB)
                return True
            except BlockingIOError:
                return False

    def freed(within):
        end = time.monotonic() + within
        while not free():
            if time.monotonic() > end:
                return False
            time.sleep(0.005)
        return True

    # Held after the result; let go just after the end is sent (the program
    # runs on till the suite's shut-down half a second later).
    for line in suite.stdout:
        words = line.split()
        if words[:1] == ["frame"] and words[1][:4] == "1600":
            seen.append(("1600", free()))
        elif words[:1] == ["frame"] and words[1][:4] == "3000":
            seen.append(("3000", freed(0.3)))
    suite.wait(60)
    if seen != [("1600", False), ("3000", True)]:
        faults.append(f"end sent: (frame, working folder free) {seen}; {suite.stderr.read()!r}")
    if not base.whole_success(env.response(work)):
        faults.append(f"end sent: {env.response(work)}")
    print("end sent:", seen)
    return faults


def case_default_export(env):
    """A copy of the program in a folder of its own, that folder held by
    another program (here the test): an order that exports to PQDIF without
    an export folder fails at once with the folder's error without a wait,
    and with one waits for the folder; an order that exports nothing there
    does not wait."""
    faults = []
    home = env.folder("program")
    program = os.path.join(home, "Corvane")
    shutil.copy2(os.path.join(env.bin, "Corvane"), program)
    os.chmod(program, os.stat(program).st_mode | stat.S_IXUSR)
    port = env.refusing_port()

    def order(work, options):
        """Record 1 alone, to PQDIF (3) or to binary COMTRADE (2)."""
        env.order(work, env.folder(os.path.dirname(work), "data"))
        path = os.path.join(work, "corvane.req")
        head, tail = open(path).read().split("[General]")
        tail = tail.split("[Request2]")[1].replace("OptionFlags=2", f"OptionFlags={options}")
        head = head.replace(env.password, password)
        open(path, "w").write(head + "[General]\nNbRequest=1\n[Request1]" + tail)

    # The request password of an order of one record request.
    password = subprocess.run(
        [base.PY, os.path.join(env.src, "tools/request_password.py"), "--password", "secret", "--device",
         "Substation North", "--serial", "17", "--types", "2", "--dates", ""],
        check=True, capture_output=True, text=True).stdout.strip()

    holder = open(os.path.join(home, "~corvane.lock"), "a+")
    fcntl.flock(holder, fcntl.LOCK_EX)
    try:
        cases = [("PQDIF, no wait", 3, 0, lambda r: base.busy_failure(r, home)),
                 ("COMTRADE, no wait", 2, 0, lambda r: r is not None and r["whole"] and
                  r["header"]["error_text"].startswith(LINK_FAILURE + ": nothing listens on "))]
        for name, options, wait, expected in cases:
            work = env.folder("export-" + name.replace(" ", "").replace(",", ""), "work")
            order(work, options)
            p = env.start_as(work, port, wait, program=program)
            p.wait(60)
            r = env.response(work)
            if not expected(r):
                faults.append(f"default export, {name}: {r and r['header']}")
        # With a wait: the order waits till the folder is free.
        work = env.folder("export-wait", "work")
        order(work, 3)
        p = env.start_as(work, port, 20000, program=program)
        time.sleep(1.0)
        if p.poll() is not None:
            faults.append(f"default export: the order ended while the folder was held: "
                          f"{env.response(work) and env.response(work)['header']}")
    finally:
        fcntl.flock(holder, fcntl.LOCK_UN)
        holder.close()
    p.wait(60)
    r = env.response(work)
    if r is None or not r["whole"] or r["header"]["error_code"] == base.BUSY_CODE:
        faults.append(f"default export after the wait: {r and r['header']}")
    return faults


def case_new_export(env, tries):
    """Two orders, each in its own working and data folders, exporting
    record 1 to PQDIF into one new folder."""
    faults = []
    records = os.path.join(env.folder("records"), "records.json")
    with open(records, "w") as f:
        json.dump({"records": [{"number": 1, "samples": 60000, "analogs": 3, "digitals": 17}]}, f)
    stem = base.own_temporaries.stem(base.ROOT)

    def order(top, export):
        work = env.folder(top, "work")
        env.order(work, env.folder(top, "data"))
        path = os.path.join(work, "corvane.req")
        text = open(path).read().replace("OptionFlags=2\nFileName=record1\n", "OptionFlags=3\n")
        open(path, "w").write(text + "[PQDIF]\nExportPath=%s/\n" % export)
        return work

    def writing(export):
        for d, _, names in os.walk(export):
            if any(n.startswith(stem + "pqd.") for n in names):
                return True
        return False

    caught = {"no wait": 0, "waits": 0}
    for t in base.tries_of(max(tries, 4)):
        name, wait = ("no wait", 0) if t % 2 == 0 else ("waits", 20000)
        export = os.path.join(env.tmp, f"newexp{t}", "export")
        first_work = order(f"newexp{t}/first", export)
        second_work = order(f"newexp{t}/second", export)
        first = env.start(first_work, env.sim(f"newexp{t}-1", ["--records", records]), 20000)
        while first.poll() is None and not writing(export):
            pass
        if first.poll() is not None:
            print(f"new export try {t}: the first order ended before it was seen writing")
            continue
        first.send_signal(signal.SIGSTOP)
        caught[name] += 1
        second = env.start(second_work, env.sim(f"newexp{t}-2", ["--records", records]), wait)
        try:
            if wait:
                # It waits for the first, which is held.
                time.sleep(1.0)
                if second.poll() is not None:
                    faults.append(f"new export try {t}: the second ended while the first held the folder: "
                                  f"{env.response(second_work)}")
            else:
                second.wait(60)
        finally:
            first.send_signal(signal.SIGCONT)
        first.wait(120)
        second.wait(120)
        r1, r2 = env.response(first_work), env.response(second_work)
        if not base.whole_success(r1):
            faults.append(f"new export try {t}: the first order did not succeed: {r1}")
        expected = base.whole_success if wait else (lambda r: base.busy_failure(r, export))
        if not expected(r2):
            faults.append(f"new export try {t} ({name}): the second order: {r2}")
        faults += [f"new export try {t}: temporary left: {x}" for x in base.leftovers(first_work, second_work)]
    print("new export, caught writing:", caught)
    if 0 in caught.values():
        faults.append(f"new export: the first order was not caught writing in each case: {caught}")
    return faults


def main(argv):
    return base.run_cases(argv, __doc__, Env, {
        "odd-lock-file": case_odd_lock_file,
        "crossed": case_crossed,
        "response-kept": lambda env, tries: case_response_kept(env, min(tries, 5)),
        "end-sent": lambda env, tries: case_end_sent(env),
        "default-export": lambda env, tries: case_default_export(env),
        "new-export": lambda env, tries: case_new_export(env, min(tries, 4)),
    })


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
