#!/usr/bin/python3
"""A stand-in for the suite in the window-message IPC mode.

It owns a window of its own (a Unix datagram socket in the runtime folder,
named after its handle), starts Corvane with "/i1 /wh<handle>" and the given
options, and runs a script of steps against it:

  recv CODE          wait (10 s at most) for a posted message with wParam CODE
  norecv CODE MS     fail if a message with wParam CODE arrives within MS ms
  send CODE          post WM_USER with wParam CODE to Corvane's window
  copydata TEXT      send WM_COPYDATA carrying TEXT (no terminating zero)
  running MS         fail unless Corvane is still running after MS ms
  exit               wait (10 s at most) for Corvane to end; print its code
  kill               end Corvane (SIGTERM) and wait for it

Every message received is printed as "recv <msg> <wParam> <lParam> <ms>"
(ms since start); Corvane's window handle comes from the started code (20).
Datagram layout (little-endian): u32 magic 0x314D5743, u32 target handle,
u32 message, u32 data length, u64 wParam, i64 lParam, then the data.
Usage: suite_winmsg.py CORVANE "OPTIONS" STEP [STEP ...]
"""
import os
import select
import shlex
import socket
import struct
import subprocess
import sys
import time

from suite_common import finish_child

MAGIC = 0x314D5743
WM_USER = 0x400
WM_COPYDATA = 0x4A


def runtime_folder():
    d = os.environ.get("CORVANE_RUNTIME_DIR")
    if not d:
        x = os.environ.get("XDG_RUNTIME_DIR")
        d = os.path.join(x, "corvane") if x else "/tmp/corvane-%d" % os.getuid()
    os.makedirs(d, mode=0o700, exist_ok=True)
    return d


def datagram(target, message, wparam, lparam, data=b""):
    return struct.pack("<IIIIQq", MAGIC, target, message, len(data), wparam, lparam) + data


class Suite:
    def __init__(self, corvane, options):
        self.folder = runtime_folder()
        self.handle = (os.getpid() << 8) | 1
        self.path = os.path.join(self.folder, "w%d" % self.handle)
        if os.path.exists(self.path):
            os.unlink(self.path)
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.sock.bind(self.path)
        os.chmod(self.path, 0o600)
        self.t0 = time.monotonic()
        args = [corvane, "/i1", "/wh%d" % self.handle] + shlex.split(options)
        self.proc = subprocess.Popen(args, stderr=subprocess.PIPE)
        self.corvane = 0
        self.pending = []

    def ms(self):
        return int((time.monotonic() - self.t0) * 1000)

    def receive(self, timeout):
        r, _, _ = select.select([self.sock], [], [], max(0.0, timeout))
        if not r:
            return None
        b = self.sock.recv(65536)
        if len(b) < 32:
            raise SystemExit("short datagram of %d bytes" % len(b))
        magic, target, msg, n, w, l = struct.unpack("<IIIIQq", b[:32])
        if magic != MAGIC or target != self.handle or n != len(b) - 32:
            raise SystemExit("bad datagram %r" % b[:32])
        print("recv %d %d %d %d" % (msg, w, l, self.ms()), flush=True)
        if w == 20:
            self.corvane = l & 0xFFFFFFFF
        return (msg, w, l)

    def wait_code(self, code, seconds):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            m = self.receive(end - time.monotonic())
            if m and m[1] == code:
                return m
            if self.proc.poll() is not None and not m:
                break
        raise SystemExit("code %d not received" % code)

    def post(self, message, wparam, lparam, data=b""):
        if not self.corvane:
            raise SystemExit("no Corvane window yet")
        target = os.path.join(self.folder, "w%d" % self.corvane)
        s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        s.sendto(datagram(self.corvane, message, wparam, lparam, data), target)
        s.close()

    def close(self):
        try:
            os.unlink(self.path)
        except OSError:
            pass


def main():
    if len(sys.argv) < 3:
        raise SystemExit(__doc__)
    suite = Suite(sys.argv[1], sys.argv[2])
    steps = sys.argv[3:]
    try:
        i = 0
        while i < len(steps):
            step = steps[i]
            i += 1
            if step == "recv":
                suite.wait_code(int(steps[i]), 10)
                i += 1
            elif step == "norecv":
                code, ms = int(steps[i]), int(steps[i + 1])
                i += 2
                end = time.monotonic() + ms / 1000.0
                while time.monotonic() < end:
                    m = suite.receive(end - time.monotonic())
                    if m and m[1] == code:
                        raise SystemExit("code %d received" % code)
            elif step == "send":
                suite.post(WM_USER, int(steps[i]), 0)
                i += 1
            elif step == "copydata":
                suite.post(WM_COPYDATA, suite.handle, 0, steps[i].encode())
                i += 1
            elif step == "running":
                ms = int(steps[i])
                i += 1
                end = time.monotonic() + ms / 1000.0
                while time.monotonic() < end:
                    suite.receive(end - time.monotonic())
                if suite.proc.poll() is not None:
                    raise SystemExit("Corvane ended")
                print("running", flush=True)
            elif step in ("exit", "kill"):
                if step == "kill":
                    suite.proc.terminate()
                end = time.monotonic() + 10
                while suite.proc.poll() is None and time.monotonic() < end:
                    suite.receive(0.05)
                if suite.proc.poll() is None:
                    suite.proc.kill()
                    raise SystemExit("Corvane did not end")
                while suite.receive(0.0):
                    pass
                print("exit %d %d" % (suite.proc.returncode, suite.ms()), flush=True)
            else:
                raise SystemExit("unknown step " + step)
    finally:
        finish_child(suite.proc)
        suite.close()


if __name__ == "__main__":
    import tool_usage

    tool_usage.check(sys.argv[1:], __doc__, 'usage: suite_winmsg.py CORVANE "OPTIONS" STEP [STEP ...]',
                     (), 2, None)
    sys.exit(tool_usage.run(main))
