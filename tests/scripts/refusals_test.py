#!/usr/bin/python3
"""What the program refuses before its link, and how it tells a failure,
run by hand (/i3) against the simulated Wren (tools/sim_recorder.py) whose
log shows whether anything reached it.

  refusals_test.py ROOT BIN CASE

  long-folder  a working folder of 249 characters with a clock set: refused
               at the start in one line naming the limit, no response file,
               the recorder's log without a connection; the longest folder
               that takes a response (241) is not refused for its length
  settings     settings that are no value of their kind (a port of 99999,
               "abc", an empty one, a COM map without a device, ...): each
               refused in one line naming it, exit status 1, nothing sent
  dump         request files the program refuses (an erase without dates,
               a dial-up link without its entry or of a Wren, a parameter
               send's entry that is no letter, a value with a NUL inside):
               corvane_reqdump refuses each with the program's text, number
               and code
  texts        a long text (a missing folder of a long path, a request's
               long value): whole on the standard error and in the event
               log, in the response's field of 79 characters cut in its
               middle with its end kept
"""
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time

ROOT, BIN, CASE = sys.argv[1], sys.argv[2], sys.argv[3]
PY = "/usr/bin/python3"
CORVANE = os.path.join(BIN, "Corvane")
REQDUMP = os.path.join(BIN, "corvane_reqdump")
FAILURES = []


def fail(text):
    FAILURES.append(text)
    print("FAULT: " + text, flush=True)


def check(condition, text):
    if not condition:
        fail(text)
    return condition


def suite_form(path):
    """A folder as the suite writes it on the command line."""
    return path.replace("/", "\\")


def request_file(device, connection, requests, extra=""):
    lines = ["[Signature]", "FileType=Request", "FileVersion=1", "[Device]"] + device
    lines += ["[ConnectionParam]"] + connection + ["[General]", "NbRequest=%d" % len(requests)]
    for n, keys in enumerate(requests, 1):
        lines += ["[Request%d]" % n] + keys
    return ("\n".join(lines) + "\n" + extra).encode("latin-1")


WREN = ["DeviceSN=17", "DeviceType=2"]
TCP = ["AccessType=0", "IPAddress=127.0.0.1", "UserName=operator"]


class Recorder:
    """The simulated Wren 17 on a free loopback port, its log in `folder`."""

    def __init__(self, folder):
        self.log = os.path.join(folder, "sim.log")
        ready = os.path.join(folder, "sim.port")
        self.proc = subprocess.Popen([PY, os.path.join(ROOT, "tools/sim_recorder.py"), "--series", "wren",
                                      "--number", "17", "--port", "0", "--ready", ready, "--log", self.log],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and not (os.path.exists(ready) and os.path.getsize(ready) > 0):
            time.sleep(0.05)
        with open(ready) as f:
            self.port = f.read().strip()

    def reached(self):
        """True when anything but its start reached the recorder."""
        with open(self.log, errors="replace") as f:
            lines = [line for line in f.read().splitlines() if line.strip()]
        return any("listening on" not in line for line in lines), lines

    def stop(self):
        self.proc.terminate()
        self.proc.wait(timeout=10)


def run(work, env=None, options=(), timeout=60):
    """Corvane by hand on the order of `work`; (status, standard error)."""
    full = dict(os.environ)
    for key in [k for k in full if k.startswith("CORVANE_")]:
        del full[key]
    full.update(env or {})
    # The simulated recorder's login: the password given as the suite does.
    r = subprocess.run([CORVANE, "/d" + suite_form(work) + "\\", "/i3", "/v-", "/pwsecret"] + list(options),
                       env=full,
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout)
    return r.returncode, r.stderr.decode("utf-8", "replace")


def response(work):
    """The response file: the header's error text and the results' (index,
    error number, code, text)."""
    with open(os.path.join(work, "corvane.rsp"), "rb") as f:
        data = f.read()

    def text(raw):
        return raw.split(b"\0", 1)[0].decode("latin-1")

    header = {"error": struct.unpack_from("<i", data, 32)[0], "code": struct.unpack_from("<i", data, 36)[0],
              "number": struct.unpack_from("<i", data, 40)[0], "text": text(data[44:124]),
              "count": struct.unpack_from("<i", data, 132)[0]}
    results = []
    for i in range(header["count"]):
        base = 136 + 124 * i
        results.append({"error": struct.unpack_from("<i", data, base + 8)[0],
                        "code": struct.unpack_from("<i", data, base + 12)[0],
                        "number": struct.unpack_from("<i", data, base + 16)[0],
                        "text": text(data[base + 20:base + 100])})
    return header, results


LINE = re.compile(r"^Corvane: (?:request \d+ of .* failed|the order .* failed): (.*) \(error (\d+), code (\d+)\)$")


def failure_of(stderr):
    """The text, number and code of the outcome line on the standard error."""
    for line in stderr.splitlines():
        m = LINE.match(line)
        if m:
            return m.group(1), int(m.group(2)), int(m.group(3))
    return None


def case_long_folder(base):
    rec = Recorder(base)
    try:
        # A folder of 249 characters, and of the longest that takes a response.
        for length, refused in ((249, True), (241, False)):
            work = base + "/" + "w" * (length - len(base) - 1)
            os.makedirs(work)
            with open(os.path.join(work, "corvane.req"), "wb") as f:
                # A data folder of its own: the working folder's length alone.
                f.write(request_file(WREN + ["DataDirectory=" + suite_form(base) + "\\"], TCP, [["RequestType=8"]]))
            status, err = run(work, {"CORVANE_ORV_TCP_PORT": rec.port})
            if refused:
                check(status == 1, "%d characters: exit status %d, not 1: %s" % (length, status, err))
                lines = err.splitlines()
                want = ("Corvane: Working directory %s\\: a path of %d characters, at most 241 (the response "
                        "file's path, at most 260, follows it)" % (suite_form(work), length))
                check(lines == [want], "%d characters: %r, not %r" % (length, lines, want))
                check(not os.path.exists(os.path.join(work, "corvane.rsp")), "a response file was written")
                reached, log = rec.reached()
                check(not reached, "the order reached the recorder: %s" % log)
            else:
                check("a path of" not in err, "%d characters refused: %s" % (length, err))
                check(os.path.exists(os.path.join(work, "corvane.rsp")),
                      "%d characters: no response file: %s" % (length, err))
                reached, log = rec.reached()
                check(reached, "%d characters: the order did not reach the recorder" % length)
    finally:
        rec.stop()


def case_settings(base):
    rec = Recorder(base)
    work = os.path.join(base, "work")
    os.makedirs(work)
    with open(os.path.join(work, "corvane.req"), "wb") as f:
        f.write(request_file(WREN, TCP, [["RequestType=8"]]))
    port = {"CORVANE_ORV_TCP_PORT": rec.port}
    cases = [
        ({"CORVANE_ORV_TCP_PORT": "99999"}, "CORVANE_ORV_TCP_PORT=99999 is not a TCP port (0 to 65535)"),
        ({"CORVANE_ORV_TCP_PORT": "abc"}, "CORVANE_ORV_TCP_PORT=abc is not a TCP port (0 to 65535)"),
        ({"CORVANE_ORV_TCP_PORT": ""},
         "CORVANE_ORV_TCP_PORT is empty: give it a value or unset it for its default"),
        (dict(port, CORVANE_MMS_PORT=""), "CORVANE_MMS_PORT is empty: give it a value or unset it for its default"),
        (dict(port, CORVANE_MMS_PORT="abc"), "CORVANE_MMS_PORT=abc is not a TCP port (1 to 65535)"),
        (dict(port, CORVANE_MMS_PORT="0"), "CORVANE_MMS_PORT=0 is not a TCP port (1 to 65535)"),
        (dict(port, CORVANE_COM_MAP="COM2:/dev/ttyUSB0"),
         'CORVANE_COM_MAP=COM2:/dev/ttyUSB0: "COM2:/dev/ttyUSB0" is not COMn=DEVICE '
         '("COM1=/dev/ttyUSB0;COM2=/dev/pts/3")'),
        (dict(port, CORVANE_COM_MAP="COM1=/dev/ttyUSB0;COM2="),
         'CORVANE_COM_MAP=COM1=/dev/ttyUSB0;COM2=: "COM2=" is not COMn=DEVICE ("COM1=/dev/ttyUSB0;COM2=/dev/pts/3")'),
        (dict(port, CORVANE_FOLDER_WAIT_MS="-5"), "CORVANE_FOLDER_WAIT_MS=-5 is not a time in ms (0 to 3600000)"),
        (dict(port, CORVANE_ANSWER_ADDRESS="localhost"),
         "CORVANE_ANSWER_ADDRESS=localhost is not an IPv4 address (a.b.c.d)"),
        # A login is named, never shown.
        (dict(port, CORVANE_DIALUP_LOGIN="secret"), "CORVANE_DIALUP_LOGIN is not USER:PASSWORD"),
    ]
    try:
        for env, text in cases:
            status, err = run(work, env)
            check(status == 1, "%s: exit status %d, not 1" % (env, status))
            check(err.splitlines() == ["Corvane: " + text], "%s: %r, not %r" % (env, err, text))
            check("secret" not in err, "%s: the login shown" % env)
        reached, log = rec.reached()
        check(not reached, "a refused start reached the recorder: %s" % log)
        # Set to values of their kinds, the order runs.
        status, err = run(work, dict(port, CORVANE_MMS_PORT="102", CORVANE_COM_MAP="COM2=/dev/ttyUSB0"))
        check(os.path.exists(os.path.join(work, "corvane.rsp")), "no order with settings of their kinds: %s" % err)
        check(rec.reached()[0], "settings of their kinds: the order did not reach the recorder")
    finally:
        rec.stop()


def case_dump(base):
    rec = Recorder(base)
    kite = ["DeviceSN=17", "DeviceType=3"]
    clock = [["RequestType=7"]]
    cases = [
        # (name, file, reaches the recorder, number)
        ("erase without dates", request_file(WREN, TCP, [["RequestType=11", "SubOrvNum=0", "FromDate=",
                                                          "ToDate="]]), True, 52524),
        ("erase without its end", request_file(WREN, TCP, [["RequestType=11", "SubOrvNum=0",
                                                            "FromDate=2026-12-01"]]), True, 52525),
        ("dial-up without its entry",
         request_file(kite, ["AccessType=3", "PhoneNbr=5551234", "IEDname=KITE"], clock), False, 52007),
        ("dial-up of a Wren",
         request_file(WREN, ["AccessType=3", "PhoneNbr=5551234", "RasEntryName=Kite line"], clock), False, 53017),
        ("parameter entry that is no letter",
         request_file(WREN, TCP, [["RequestType=9", "SubOrvsToUpdate=0100000000000000"]]), True, 53411),
        ("parameter entry of odd digits",
         request_file(WREN, TCP, [["RequestType=9", "SubOrvsToUpdate=410"]]), True, 53411),
        ("system parameters in ConfigFiles",
         request_file(WREN, TCP, [["RequestType=9", "SubOrvsToUpdate=4100000000000000", "ConfigFiles=1"]]), True,
         53412),
        ("a NUL in a value", request_file(WREN, TCP, [["RequestType=2", "RecordNum=5\x007", "SubOrvNum=0"]]), False,
         50814),
        ("a carriage return in a value",
         request_file(WREN, TCP, [["RequestType=2", "RecordNum=5", "SubOrvNum=0\r1"]]), False, 50814),
    ]
    try:
        for n, (name, content, reaches, number) in enumerate(cases):
            work = os.path.join(base, "work%d" % n)
            os.makedirs(work)
            path = os.path.join(work, "corvane.req")
            with open(path, "wb") as f:
                f.write(content)
            before = len(rec.reached()[1])
            status, err = run(work, {"CORVANE_ORV_TCP_PORT": rec.port})
            got = failure_of(err)
            if not check(got is not None, "%s: no failure line: %s" % (name, err)):
                continue
            text, got_number, code = got
            check(got_number == number, "%s: error %d, not %d: %s" % (name, got_number, number, err))
            check(status != 0, "%s: exit status 0" % name)
            if not reaches:
                after = rec.reached()[1]
                check(len(after) == before, "%s: refused before the link, yet it reached the recorder: %s" %
                      (name, after[before:]))
            if number == 50814:
                check("RecordNum" in text or "SubOrvNum" in text, "%s: the key not named: %s" % (name, text))
            # The dump tool: the same number, code and text.
            d = subprocess.run([REQDUMP, path], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            out = d.stdout.decode("utf-8", "replace")
            check(d.returncode == 3, "%s: dump tool exit status %d, not 3:\n%s" % (name, d.returncode, out))
            want = re.compile(r"error %d code %d \([^)]*\): %s(;|$)" % (number, code, re.escape(text)), re.M)
            check(want.search(out) is not None,
                  "%s: the dump tool does not refuse with the program's text %r:\n%s" % (name, text, out))
    finally:
        rec.stop()


def case_texts(base):
    rec = Recorder(base)
    try:
        # A missing data folder of a long path: the order's refusal.
        work = os.path.join(base, "work")
        os.makedirs(work)
        deep = os.path.join(base, "d" * 80, "m", "nofolder")
        with open(os.path.join(work, "corvane.req"), "wb") as f:
            f.write(request_file(WREN + ["DataDirectory=" + suite_form(deep)], TCP, [["RequestType=8"]]))
        events = os.path.join(base, "events.log")
        status, err = run(work, {"CORVANE_ORV_TCP_PORT": rec.port}, ["/lm1", "/ls" + suite_form(events)])
        whole = "Invalid path in request file: DataDirectory: no such folder " + suite_form(deep)
        check(whole + " (error 50802, code 1043)" in err, "the standard error lacks the whole text: %s" % err)
        with open(events, errors="replace") as f:
            log = f.read()
        check(whole in log, "the event log lacks the whole text:\n%s" % log)
        header, _ = response(work)
        field = header["text"]
        check(len(field) <= 79 and "..." in field, "the header's field is not cut: %r" % field)
        check(field.startswith("Invalid path in request file: DataDirectory: no such folder "),
              "the header's field lost its beginning: %r" % field)
        check(field.endswith("\\m\\nofolder"), "the header's field lost the folder's last part: %r" % field)
        check(not rec.reached()[0], "a refused order reached the recorder")
        # A request's value too long for the field: the result's text.
        work = os.path.join(base, "work2")
        os.makedirs(work)
        value = "7" * 60 + " ; the clock"
        with open(os.path.join(work, "corvane.req"), "wb") as f:
            f.write(request_file(WREN, TCP, [["RequestType=2", "RecordNum=" + value, "SubOrvNum=0"]]))
        status, err = run(work, {"CORVANE_ORV_TCP_PORT": rec.port}, ["/lm1", "/ls" + suite_form(events)])
        whole = 'RecordNum "%s" is not a number' % value
        check(whole + " (error 56002, code 1042)" in err, "the standard error lacks the whole text: %s" % err)
        with open(events, errors="replace") as f:
            log = f.read()
        check("Request1 failed: " + whole in log, "the event log lacks the whole text:\n%s" % log)
        _, results = response(work)
        field = results[0]["text"] if results else ""
        check(len(field) <= 79 and "..." in field and field.startswith('RecordNum "777')
              and field.endswith('; the clock" is not a number'), "the result's field: %r" % field)
    finally:
        rec.stop()


def main():
    base = tempfile.mkdtemp(prefix="corvane-refusals.")
    try:
        {"long-folder": case_long_folder, "settings": case_settings, "dump": case_dump,
         "texts": case_texts}[CASE](base)
    finally:
        shutil.rmtree(base, ignore_errors=True)
    if FAILURES:
        print("%d failures" % len(FAILURES))
        return 1
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
