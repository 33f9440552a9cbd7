#!/usr/bin/python3
"""The README's request-file examples run in the program, each against the
simulated recorder of its series (tools/sim_recorder.py for a Lark or Wren,
tools/sim_kite.py for a Kite), with only what the README tells a user to
set: the recorder's address and port, the device a COM port or a modem line
maps to, the phone book, the folders.  Each order ends with exit status 0,
and its request file passes corvane_reqdump with status 0.  The Kite order
of the README is made as its recipe says, with the recipe's own commands,
and its record as COMTRADE and as PQDIF agree (tools/export_compare.py).

Usage: readme_orders_test.py ROOT BIN_DIR"""

import datetime
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import readme_examples_test as rx  # noqa: E402

PY = "/usr/bin/python3"
# The checkout, the build's bin folder and the README's lines (main).
ROOT = BIN = None
README = []


def wait_for(path, seconds=20, text=None):
    until = time.monotonic() + seconds
    while time.monotonic() < until:
        if os.path.exists(path):
            if text is None:
                return True
            with open(path, errors="replace") as f:
                if text in f.read():
                    return True
        time.sleep(0.05)
    return False


def read(path):
    with open(path, errors="replace") as f:
        return f.read().strip()


class Peers:
    """The processes an order talks to, ended after it."""

    def __init__(self, tmp):
        self.tmp = tmp
        self.procs = []

    def start(self, argv, **kw):
        p = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, **kw)
        self.procs.append(p)
        return p

    def recorder(self, name, args):
        """A simulated Lark or Wren on TCP: its port."""
        ready = os.path.join(self.tmp, name + ".port")
        self.start([PY, os.path.join(ROOT, "tools", "sim_recorder.py"), "--log",
                    os.path.join(self.tmp, name + ".log"), "--port", "0", "--ready", ready] + args)
        if not wait_for(ready):
            raise RuntimeError("the simulated recorder did not start")
        return read(ready)

    def kite(self, name, args, cwd=None):
        """A simulated Kite: its port."""
        ready = os.path.join(self.tmp, name + ".port")
        self.start([PY, os.path.join(ROOT, "tools", "sim_kite.py"), "--log",
                    os.path.join(self.tmp, name + ".log"), "--ready", ready] + args, cwd=cwd)
        if not wait_for(ready):
            raise RuntimeError("the simulated Kite did not start")
        return read(ready)

    def modem(self, name, args):
        """A Hayes modem on a pseudo-terminal: its device."""
        link = os.path.join(self.tmp, name + ".link")
        self.start([PY, os.path.join(ROOT, "tools", "modem_sim.py"), "--link-file", link, "--log",
                    os.path.join(self.tmp, name + ".log")] + args)
        if not wait_for(link):
            raise RuntimeError("the modem simulator did not start")
        time.sleep(0.1)
        return read(link)

    def serial_line(self, name):
        """Two linked pseudo-terminals: the program's end and the recorder's."""
        a, b = os.path.join(self.tmp, name + ".a"), os.path.join(self.tmp, name + ".b")
        self.start(["socat", "pty,raw,echo=0,link=" + a, "pty,raw,echo=0,link=" + b])
        if not (wait_for(a) and wait_for(b)):
            raise RuntimeError("socat made no pseudo-terminals")
        return a, b

    def end(self):
        for p in reversed(self.procs):
            p.terminate()
        for p in self.procs:
            try:
                p.wait(10)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
        self.procs = []


def run_order(work, text, env):
    """The program on the order written to work/corvane.req, by hand as the
    README starts it: its status and standard error."""
    os.makedirs(work, exist_ok=True)
    with open(os.path.join(work, "corvane.req"), "w", encoding="utf-8") as f:
        f.write(text)
    run = os.path.join(work, "run")
    os.makedirs(run, exist_ok=True)
    os.chmod(run, 0o700)
    full = dict(os.environ, CORVANE_RUNTIME_DIR=run, CORVANE_REGISTRY_DIR=work, **env)
    folder = (work.rstrip("/") + "/").replace("/", "\\")
    p = subprocess.run([os.path.join(BIN, "Corvane"), "/d" + folder, "/i3", "/v-"], env=full,
                       capture_output=True, text=True, timeout=180)
    return p.returncode, p.stderr


def replaced(secs, section, key, new):
    """The sections with key's value in section replaced."""
    return [(n, [key + "=" + new if n == section and l.startswith(key + "=") else l for l in b])
            for n, b in secs]


def link_orders(tmp, peers):
    """The order of the README and each of its links, with the recorder
    each one calls: (name, request file text, environment)."""
    data = os.path.join(tmp, "data") + "/"
    os.makedirs(data, exist_ok=True)
    out = []
    for name, secs, _, block in rx.examples(ROOT, data):
        link = " ".join(block or [])
        kite = "DeviceType=3" in link
        access = rx.value(secs, "ConnectionParam", "AccessType")
        password = "Password=" in "".join(block or [])
        env = {}
        if kite:
            # A Kite of the order's number, with its session information.
            serial = rx.value(secs, "Device", "DeviceSN")
            session = os.path.join(tmp, "session%d.bin" % len(out))
            subprocess.run([PY, os.path.join(ROOT, "tools", "kite_fixtures.py"), "session", session,
                            '{"unit": %s}' % serial], check=True, stdout=subprocess.DEVNULL)
            login = ["--login", "operator:secret"] if password else []
            port = peers.kite("kite%d" % len(out), ["--serial", serial, "--file", "250000=" + session] + login)
            env["CORVANE_MMS_PORT"] = port
        if access == "0":
            secs = replaced(secs, "ConnectionParam", "IPAddress", "127.0.0.1")
            if not kite:
                env["CORVANE_ORV_TCP_PORT"] = peers.recorder(
                    "wren%d" % len(out), ["--series", "wren", "--number", rx.value(secs, "Device", "DeviceSN"),
                                          "--user", "operator", "--password", "secret" if password else ""])
        elif access == "1":
            a, b = peers.serial_line("line%d" % len(out))
            log = os.path.join(tmp, "wren%d.log" % len(out))
            peers.start([PY, os.path.join(ROOT, "tools", "sim_recorder.py"), "--log", log, "--series", "wren",
                         "--number", rx.value(secs, "Device", "DeviceSN"), "--user", "", "--password", "",
                         "--device", b])
            if not wait_for(log, 20, "serving"):
                raise RuntimeError("the simulated recorder did not serve the line")
            env["CORVANE_COM_MAP"] = "COM%s=%s" % (rx.value(secs, "ConnectionParam", "ComPort"), a)
        elif access == "2":
            port = peers.recorder("wren%d" % len(out), ["--series", "wren", "--number",
                                                        rx.value(secs, "Device", "DeviceSN"), "--user", "",
                                                        "--password", ""])
            number = rx.value(secs, "ConnectionParam", "PhoneNbr")
            device = peers.modem("modem%d" % len(out), ["--number", number + "=connect:19200", "--bridge",
                                                        "tcp:127.0.0.1:" + port])
            env["CORVANE_TAPI_LINES"] = device + "=Simulated modem"
        elif access == "3":
            # The README's phone book, its modem the simulated one.
            number = rx.value(secs, "ConnectionParam", "PhoneNbr")
            device = peers.modem("modem%d" % len(out), ["--number", number + "=connect:57600", "--bridge", "sink"])
            book = rx.blocks_after(README, "The phone book (")[0]
            pbk = os.path.join(tmp, "shell", "Microsoft", "Network", "Connections", "Pbk")
            os.makedirs(pbk, exist_ok=True)
            with open(os.path.join(pbk, "rasphone.pbk"), "w") as f:
                f.write("".join(("Device=" + device if l.startswith("Device=") else l) + "\n" for l in book))
            env.update(CORVANE_SHELL_FOLDER_35=os.path.join(tmp, "shell"), CORVANE_KITE_RAS_ADDRESS="127.0.0.1")
        out.append((name, rx.text_of(secs), env))
    return out


def kite_recipe(tmp, peers):
    """The README's Kite on this machine: the recipe's commands with $K in
    tmp, the simulated Kite started as it says, the order with its folder
    and yesterday's date.  (name, request file text, environment)."""
    recipe = rx.blocks_after(README, "A `Kite` on this machine")[0]
    order = rx.blocks_after(README, 'with "$K/work/corvane.req"')[0]
    k = os.path.join(tmp, "kite")
    commands = " ".join(l[:-1] if l.endswith("\\") else l + "\n" for l in recipe).split("\n")
    sim = None
    for c in commands:
        c = c.strip()
        if not c or c.startswith("#"):
            continue
        if c.startswith("K=/tmp/kite;"):
            c = c[len("K=/tmp/kite;"):]
        if "tools/sim_kite.py" in c:
            sim = c.rstrip("&").strip()
            continue
        subprocess.run(["bash", "-c", c], cwd=ROOT, env=dict(os.environ, K=k), check=True,
                       stdout=subprocess.DEVNULL)
    if sim is None:
        raise RuntimeError("the recipe starts no simulated Kite")
    peers.start(["bash", "-c", "exec " + sim], cwd=ROOT, env=dict(os.environ, K=k))
    if not wait_for(os.path.join(k, "port")):
        raise RuntimeError("the recipe's simulated Kite did not start")
    yesterday = (datetime.date.today() - datetime.timedelta(days=1)).isoformat()
    secs = rx.sections(order)
    secs = [(n, [l.replace("/tmp/kite/", k + "/") for l in b]) for n, b in secs]
    secs = [(n, [("FromDate=" + yesterday if l.startswith("FromDate=") else l) for l in b]) for n, b in secs]
    env = {"CORVANE_MMS_PORT": read(os.path.join(k, "port")),
           "CORVANE_PQ_PROGRAM_DIR": os.path.join(k, "pq", "Config")}
    return ("the Kite on this machine", rx.text_of(secs), env, os.path.join(k, "work"))


def kite_exports_agree(k):
    """The recipe's record as COMTRADE and as PQDIF, compared by
    tools/export_compare.py over every PQDIF file of the export folder: the
    faults."""
    pqd = sorted(os.path.join(r, n) for r, _, fs in os.walk(os.path.join(k, "data", "export"))
                 for n in fs if n.endswith(".pqd"))
    if len(pqd) != 3:
        return ["the Kite on this machine: %d PQDIF files of the record, not one for each of its 3 feeders: %s"
                % (len(pqd), pqd)]
    p = subprocess.run([PY, os.path.join(ROOT, "tools", "export_compare.py"),
                        os.path.join(k, "data", "kite1.cfg")] + pqd, capture_output=True, text=True)
    if p.returncode != 0 or '"mismatches": []' not in p.stdout:
        return ["the Kite on this machine: the record as COMTRADE and as PQDIF disagree (status %d):\n%s%s"
                % (p.returncode, p.stdout, p.stderr)]
    return []


def main(argv):
    global ROOT, BIN, README
    ROOT, BIN = argv[1], argv[2]
    with open(os.path.join(ROOT, "README.md"), encoding="utf-8") as f:
        README = f.read().split("\n")
    faults = []
    tmp = tempfile.mkdtemp(prefix="readme-orders.")
    peers = Peers(tmp)
    try:
        orders = [o + (os.path.join(tmp, "work%d" % i),) for i, o in enumerate(link_orders(tmp, peers))]
        orders.append(kite_recipe(tmp, peers))
        for name, text, env, work in orders:
            status, err = run_order(work, text, env)
            if status != 0:
                faults.append("%s: the program's status %d:\n%s\n%s" % (name, status, err, text))
            elif name == "the Kite on this machine":
                faults += kite_exports_agree(os.path.dirname(work))
            status, out = rx.dump(BIN, os.path.join(work, "corvane.req"), text)
            if status != 0:
                faults.append("%s: corvane_reqdump's status %d:\n%s" % (name, status, out))
        print("%d orders run" % len(orders))
    finally:
        peers.end()
    return faults


if __name__ == "__main__":
    faults = main(sys.argv)
    for f in faults:
        print("FAULT: " + f)
    sys.exit(1 if faults else 0)
