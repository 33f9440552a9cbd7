#!/usr/bin/python3
"""A stand-in for the suite in the anonymous-pipe IPC mode.

It creates two pipes, keeps all four ends in its own process, and starts
Corvane with "/i4 /pi<own pid> /pa<write end of the answer pipe>
/pr<read end of the order pipe>" (or, with --pf FILE, writes those three
values into the pipe-handle file FILE and passes "/pf" instead).  Then it
runs a script of steps:

  expect HEX      the next bytes on the answer pipe are exactly HEX
  recv CODE       read frames until one with this code: 10 s at most (or
                  the seconds of --wait), each frame within 10 s of the
                  last (a running Corvane sends code 38 every 4 s)
  frame HEX       write a frame: u16 length of the body HEX, then HEX
  raw HEX         write raw bytes on the order pipe
  running MS      fail unless Corvane still runs after MS ms (frames are read)
  close           close the suite's write end of the order pipe
  cmdline         print Corvane's command line as others see it
                  (/proc/<pid>/cmdline) as "cmdline HEX"
  exit            wait (10 s at most) for Corvane to end; print its code
  frames          read frames until Corvane has ended and sent nothing more
                  (within the seconds of --wait); print its code as exit does
  clock           print "clock <ms> <monotonic ms>": the time of the frame
                  lines and the system's monotonic clock at one moment, to
                  compare frames with the logs of other tools

Each frame read is printed as "frame <body hex> <ms>".  A step that waits
for bytes fails as soon as Corvane has ended and its last bytes are read.
Frame: u16 body length (little-endian), then the body; a body starts with
the u16 code.  Usage: suite_pipes.py [--pf FILE] [--wait S] CORVANE "OPTIONS" STEP ...
OPTIONS are split at blanks; double quotes keep blanks in an option and
backslashes stay as they are.
The pipe-handle file holds section [Pipe], key Handles: the 16-byte record
(u32 process id, u32 answer end, u32 order end, u32 unused) as upper-case
hex digits, two per byte, followed by the byte sum modulo 256 in the same form.
"""
import os
import select
import struct
import subprocess
import sys
import time

from suite_common import finish_child

# The longest a recv step waits for the next frame.
SILENCE = 10.0


def split_options(text):
    """The program's options as the suite passes them: separated by blanks,
    a double-quoted part kept together (without its quotes), every other
    character as it stands, so that a folder written with "\\" keeps its
    separators."""
    out, word, quoted, any_ = [], [], False, False
    for ch in text:
        if ch == '"':
            quoted = not quoted
            any_ = True
        elif ch in " \t" and not quoted:
            if any_:
                out.append("".join(word))
            word, any_ = [], False
        else:
            word.append(ch)
            any_ = True
    if any_:
        out.append("".join(word))
    return out


def backslashed(path):
    return path.replace("/", "\\")


class Suite:
    def __init__(self, corvane, options, pf=None):
        self.ans_r, self.ans_w = os.pipe()   # Corvane writes ans_w, we read ans_r
        self.ord_r, self.ord_w = os.pipe()   # we write ord_w, Corvane reads ord_r
        pid = os.getpid()
        if pf:
            rec = struct.pack("<IIII", pid, self.ans_w, self.ord_r, 0)
            text = "".join("%02X" % b for b in rec) + "%02X" % (sum(rec) & 0xFF)
            with open(pf, "w") as f:
                f.write("[Pipe]\r\nHandles=%s\r\n" % text)
            ipc = ["/i4", "/pf" + backslashed(pf)]
        else:
            ipc = ["/i4", "/pi%d" % pid, "/pa%d" % self.ans_w, "/pr%d" % self.ord_r]
        self.t0 = time.monotonic()
        # The child inherits none of the ends: it takes them over itself.
        self.proc = subprocess.Popen([corvane] + ipc + split_options(options),
                                     stderr=subprocess.PIPE, close_fds=True)
        self.pending = b""

    def ms(self):
        return int((time.monotonic() - self.t0) * 1000)

    def read_bytes(self, n, seconds=10):
        end = time.monotonic() + seconds
        while len(self.pending) < n:
            left = end - time.monotonic()
            if left <= 0:
                raise SystemExit("timed out waiting for %d bytes (have %s)"
                                 % (n, self.pending.hex()))
            # We hold the pipe's writing end as well (the program takes its
            # own over), so its end shows as no end of file: look for it
            # between reads, once what it wrote before is read.
            ended = self.proc.poll() is not None
            r, _, _ = select.select([self.ans_r], [], [], 0 if ended else min(left, 0.05))
            if r:
                b = os.read(self.ans_r, 4096)
                if not b:
                    raise SystemExit("answer pipe closed")
                self.pending += b
            elif ended:
                raise SystemExit("Corvane ended with status %d while %d bytes were awaited (have %s)"
                                 % (self.proc.returncode, n, self.pending.hex()))
        out, self.pending = self.pending[:n], self.pending[n:]
        return out

    def read_frame(self, seconds=10):
        (n,) = struct.unpack("<H", self.read_bytes(2, seconds))
        body = self.read_bytes(n, seconds)
        print("frame %s %d" % (body.hex(), self.ms()), flush=True)
        return body

    def write(self, data):
        os.write(self.ord_w, data)

    def frames_to_end(self, seconds):
        """Reads and prints frames until the program has ended and its
        last bytes are read; its exit code."""
        end = time.monotonic() + seconds
        while True:
            ended = self.proc.poll() is not None
            r, _, _ = select.select([self.ans_r], [], [], 0 if ended else 0.05)
            if r:
                self.pending += os.read(self.ans_r, 4096)
                while len(self.pending) >= 2 and len(self.pending) >= 2 + struct.unpack("<H", self.pending[:2])[0]:
                    self.read_frame()
                continue
            if ended:
                return self.proc.returncode
            if time.monotonic() > end:
                raise SystemExit("Corvane did not end within %g s" % seconds)


def main():
    args = sys.argv[1:]
    pf = None
    wait = 10.0
    while args[:1] in (["--pf"], ["--wait"]):
        if args[0] == "--pf":
            pf = args[1]
        else:
            try:
                wait = float(args[1])
            except ValueError:
                raise SystemExit("--wait takes seconds, not %s" % args[1])
        args = args[2:]
    if len(args) < 2:
        raise SystemExit(__doc__)
    suite = Suite(args[0], args[1], pf)
    steps = args[2:]
    try:
        i = 0
        while i < len(steps):
            step = steps[i]
            i += 1
            if step == "expect":
                want = bytes.fromhex(steps[i])
                i += 1
                got = suite.read_bytes(len(want))
                print("bytes %s" % got.hex(), flush=True)
                if got != want:
                    raise SystemExit("expected %s, got %s" % (want.hex(), got.hex()))
            elif step == "recv":
                code = int(steps[i])
                i += 1
                end = time.monotonic() + wait
                while True:
                    left = end - time.monotonic()
                    if left <= 0:
                        raise SystemExit("no frame %d within %g s" % (code, wait))
                    body = suite.read_frame(min(SILENCE, left))
                    if len(body) >= 2 and struct.unpack("<H", body[:2])[0] == code:
                        break
            elif step == "frame":
                body = bytes.fromhex(steps[i])
                i += 1
                suite.write(struct.pack("<H", len(body)) + body)
            elif step == "raw":
                suite.write(bytes.fromhex(steps[i]))
                i += 1
            elif step == "running":
                end = time.monotonic() + int(steps[i]) / 1000.0
                i += 1
                while time.monotonic() < end:
                    r, _, _ = select.select([suite.ans_r], [], [], max(0, end - time.monotonic()))
                    if r:
                        suite.read_frame()
                if suite.proc.poll() is not None:
                    raise SystemExit("Corvane ended")
                print("running", flush=True)
            elif step == "clock":
                print("clock %d %d" % (suite.ms(), int(time.monotonic() * 1000)), flush=True)
            elif step == "cmdline":
                with open("/proc/%d/cmdline" % suite.proc.pid, "rb") as f:
                    print("cmdline %s" % f.read().hex(), flush=True)
            elif step == "close":
                os.close(suite.ord_w)
                suite.ord_w = -1
            elif step == "frames":
                code = suite.frames_to_end(wait)
                print("exit %d %d" % (code, suite.ms()), flush=True)
            elif step == "exit":
                try:
                    suite.proc.wait(10)
                except subprocess.TimeoutExpired:
                    raise SystemExit("Corvane did not end")
                print("exit %d %d" % (suite.proc.returncode, suite.ms()), flush=True)
            else:
                raise SystemExit("unknown step " + step)
    finally:
        finish_child(suite.proc)


if __name__ == "__main__":
    import tool_usage

    tool_usage.check(sys.argv[1:], __doc__,
                     'usage: suite_pipes.py [--pf FILE] [--wait S] CORVANE "OPTIONS" STEP ...',
                     ('--pf=', '--wait='), 2, None)
    sys.exit(tool_usage.run(main))
