#!/usr/bin/python3
"""A Hayes AT modem on a pseudo-terminal pair, for the modem line's tests.

The program side opens the pseudo-terminal's slave device as its serial port
(the path is written to --link-file once the modem listens).  The simulator
answers AT commands on the master side:

  AT, ATZ, AT&F, ATE0/1, ATV1, ATS0=n, ATX..., AT&D2, ...   -> OK
  ATDT<number> / ATDP / ATD                          -> the result of --number
  ATA (after RING)                                   -> CONNECT <--answer-rate>
                                                        (or --answer-result)
  ATH, ATH0                                          -> OK (on hook)
  ATO                                                -> back on line
  anything else starting with AT                     -> OK

Dial results (--number NUMBER=RESULT, repeatable; --default-result for the
rest): busy, noanswer, nodialtone, nocarrier, error, silent (no answer at all)
or connect:RATE[/OPTIONS] (e.g. connect:9600/ARQ/V42BIS).  --dial-delay sets
the seconds before the result.

Answer mode: --ring N sends "RING" every --ring-interval seconds, N times,
starting --ring-delay seconds after start (and again after each hang-up
when --ring-again is given).

On line, the data goes to the --bridge:
  echo               every byte comes back
  tcp:HOST:PORT      relayed to a TCP peer (a simulated recorder)
  exec:COMMAND       relayed to a program's standard input and output
                     (a file sender such as "sz file")
  file:PATH          the file's bytes are sent, what comes is dropped
  sink               what comes is dropped
Hang-up on line: DTR drop (unless --ignore-dtr) (the program sets the line's speed to 0, which
the master side sees), or the escape "+++" with a second of silence before
and after, followed by ATH.  When the bridge's peer ends, the modem sends
"NO CARRIER" and goes on hook.

Line faults of a call (counted in bytes that went from the bridge to the
program during the call):
  --drop-carrier-after N   after N bytes the carrier goes: "NO CARRIER" is
                           sent, the bridge closed and the modem is on hook
  --trickle-after N:S      after N bytes the rest comes one byte every S
                           seconds
A modem that never answers a dial: the dial result "silent".

--log PATH writes one line per event: "CMD <command>", "CONNECT <rate>",
"DTR-DROP", "ESCAPE", "HANGUP", "RING", "NO CARRIER", "CARRIER-DROP",
"TRICKLE".
"""

import os
import pty
import select
import shlex
import signal
import socket
import subprocess
import sys
import termios
import time
import tty
import tool_usage


class Modem:
    def __init__(self, args):
        self.args = args
        self.master, self.slave = pty.openpty()
        # The slave stays open here too, so that the master never sees the
        # program's close as the end of the device.
        tty.setraw(self.slave)
        os.set_blocking(self.master, False)
        self.path = os.ttyname(self.slave)
        self.echo = True
        self.online = False
        self.command_mode_online = False
        self.buffer = b""
        self.log_file = open(args.log, "a", buffering=1) if args.log else None
        self.results = {}
        for item in args.number or []:
            number, _, result = item.partition("=")
            self.results[number] = result
        self.bridge_in = None   # descriptor the bridge's data comes from
        self.bridge_out = None  # descriptor data for the bridge goes to
        self.bridge_proc = None
        self.bridge_sock = None
        self.pending_file = b""
        self.rings_left = args.ring
        self.next_ring = time.monotonic() + args.ring_delay if args.ring else None
        self.ringing = False
        self.last_data = time.monotonic()
        self.plus_count = 0
        self.plus_time = 0.0
        self.dial_at = None
        self.dial_result = None
        self.call_bytes = 0       # bridge bytes sent to the program in this call
        self.held = b""           # bridge bytes held back by a trickle
        self.next_trickle = 0.0
        self.trickle_logged = False
        trickle = args.trickle_after
        self.trickle_at, self.trickle_every = None, None
        if trickle:
            n, _, every = trickle.partition(":")
            self.trickle_at, self.trickle_every = int(n), float(every or "2")

    def log(self, text):
        if self.log_file:
            self.log_file.write(text + "\n")

    def send(self, data):
        view = memoryview(data)
        deadline = time.monotonic() + 5
        while view and time.monotonic() < deadline:
            try:
                n = os.write(self.master, view)
                view = view[n:]
            except BlockingIOError:
                select.select([], [self.master], [], 0.05)

    def answer(self, text):
        self.send(b"\r\n" + text.encode() + b"\r\n")

    # ---- on line ---------------------------------------------------------

    def go_online(self, rate_text):
        self.answer("CONNECT " + rate_text)
        self.log("CONNECT " + rate_text)
        self.online = True
        self.command_mode_online = False
        self.ringing = False
        self.call_bytes = 0
        self.held = b""
        self.trickle_logged = False
        self.open_bridge()

    def open_bridge(self):
        kind, _, rest = self.args.bridge.partition(":")
        if kind == "echo":
            return
        if kind == "tcp":
            host, _, port = rest.rpartition(":")
            self.bridge_sock = socket.create_connection((host, int(port)), timeout=10)
            self.bridge_sock.setblocking(False)
            self.bridge_in = self.bridge_out = self.bridge_sock.fileno()
        elif kind == "exec":
            self.bridge_proc = subprocess.Popen(shlex.split(rest), stdin=subprocess.PIPE,
                                                stdout=subprocess.PIPE, bufsize=0)
            self.bridge_in = self.bridge_proc.stdout.fileno()
            self.bridge_out = self.bridge_proc.stdin.fileno()
            os.set_blocking(self.bridge_in, False)
        elif kind == "file":
            with open(rest, "rb") as f:
                self.pending_file = f.read()

    def close_bridge(self):
        if self.bridge_sock:
            self.bridge_sock.close()
        if self.bridge_proc:
            try:
                self.bridge_proc.stdin.close()
            except OSError:
                pass
            try:
                self.bridge_proc.wait(timeout=3)
            except subprocess.TimeoutExpired:
                self.bridge_proc.kill()
                self.bridge_proc.wait()
        self.bridge_sock = None
        self.bridge_proc = None
        self.bridge_in = self.bridge_out = None
        self.pending_file = b""
        self.held = b""

    def hang_up(self, why):
        if why:
            self.log(why)
        self.close_bridge()
        self.online = False
        self.command_mode_online = False
        self.plus_count = 0
        if self.args.ring_again and self.args.ring:
            self.rings_left = self.args.ring
            self.next_ring = time.monotonic() + self.args.ring_delay

    def to_bridge(self, data):
        kind = self.args.bridge.partition(":")[0]
        if kind == "echo":
            self.send(data)
        elif self.bridge_out is not None:
            try:
                if self.bridge_sock:
                    self.bridge_sock.sendall(data)
                else:
                    os.write(self.bridge_out, data)
            except OSError:
                self.peer_gone()

    def peer_gone(self):
        self.log("NO CARRIER")
        self.answer("NO CARRIER")
        self.hang_up(None)

    def to_program(self, data):
        """Sends bridge data to the program, with the line faults of the call."""
        limit = self.args.drop_carrier_after
        if limit is not None and self.call_bytes + len(data) >= limit:
            self.send(data[:max(0, limit - self.call_bytes)])
            self.call_bytes = limit
            # The log line comes before the line's "NO CARRIER": a program that
            # reads the log as soon as it sees the carrier go finds it there.
            self.log("CARRIER-DROP")
            self.answer("NO CARRIER")
            self.hang_up(None)
            return
        if self.trickle_at is not None:
            room = max(0, self.trickle_at - self.call_bytes)
            if self.held or len(data) > room:
                self.send(data[:room])
                self.call_bytes += min(room, len(data))
                self.held += data[room:]
                if not self.trickle_logged:
                    self.trickle_logged = True
                    self.log("TRICKLE")
                return
        self.call_bytes += len(data)
        self.send(data)

    def trickle(self, now):
        if self.held and now >= self.next_trickle:
            self.send(self.held[:1])
            self.held = self.held[1:]
            self.call_bytes += 1
            self.next_trickle = now + self.trickle_every
            if not self.held and self.bridge_in is None and (self.bridge_sock or self.bridge_proc):
                self.peer_gone()

    def data_from_program(self, data):
        now = time.monotonic()
        # The escape: a second of silence, "+++", then a second of silence.
        if data == b"+" * len(data) and (self.plus_count > 0 or now - self.last_data >= 0.9):
            self.plus_count += len(data)
            self.plus_time = now
            self.last_data = now
            return
        if self.plus_count:
            self.to_bridge(b"+" * self.plus_count)
            self.plus_count = 0
        self.last_data = now
        self.to_bridge(data)

    # ---- commands --------------------------------------------------------

    def command(self, line):
        text = line.strip()
        upper = text.upper()
        if not upper.startswith("AT"):
            return
        self.log("CMD " + text)
        body = upper[2:]
        if body.startswith("D"):
            number = body[1:]
            if number[:1] in ("T", "P"):
                number = number[1:]
            number = number.strip()
            self.dial_result = self.results.get(number, self.args.default_result)
            self.dial_at = time.monotonic() + self.args.dial_delay
            return
        if body.startswith("A"):
            if self.args.answer_result != "connect":
                self.answer(self.args.answer_result.upper().replace("NOCARRIER", "NO CARRIER"))
                self.log("NO CARRIER")
                self.ringing = False
            elif self.ringing or self.args.ring:
                self.go_online(str(self.args.answer_rate))
            else:
                self.answer("NO CARRIER")
            return
        if body.startswith("H"):
            if self.online:
                self.hang_up("HANGUP")
            else:
                self.log("HANGUP")
            self.answer("OK")
            return
        if body.startswith("O") and self.online:
            self.command_mode_online = False
            self.go_online(str(self.args.answer_rate))
            return
        if body.startswith("E0") or "E0" in body:
            self.echo = False
        elif "E1" in body:
            self.echo = True
        if body.startswith("Z"):
            self.echo = True
        self.answer("OK")

    def finish_dial(self):
        result = self.dial_result or "nocarrier"
        self.dial_at = None
        self.dial_result = None
        if result == "silent":
            return
        if result.startswith("connect"):
            rate = result.partition(":")[2] or "300"
            self.go_online(rate)
            return
        text = {"busy": "BUSY", "noanswer": "NO ANSWER", "nodialtone": "NO DIALTONE",
                "nocarrier": "NO CARRIER", "error": "ERROR"}.get(result, "NO CARRIER")
        self.answer(text)
        self.log(text)

    def command_bytes(self, data):
        if self.dial_at is not None:
            # Any character stops a dial that is going on.
            self.dial_at = None
            self.answer("NO CARRIER")
            self.log("DIAL-STOPPED")
            data = data.lstrip(b"\r\n")
        if self.echo:
            self.send(data)
        self.buffer += data
        while b"\r" in self.buffer:
            line, _, self.buffer = self.buffer.partition(b"\r")
            self.command(line.decode("latin-1").lstrip("\n"))

    # ---- the loop --------------------------------------------------------

    def dtr_dropped(self):
        try:
            attrs = termios.tcgetattr(self.master)
        except termios.error:
            return False
        return attrs[5] == termios.B0 or attrs[4] == termios.B0

    def run(self):
        if self.args.link_file:
            tmp = self.args.link_file + ".tmp"
            with open(tmp, "w") as f:
                f.write(self.path + "\n")
            os.rename(tmp, self.args.link_file)
        print(self.path, flush=True)
        while True:
            now = time.monotonic()
            timeout = 0.05
            readers = [self.master]
            if self.bridge_in is not None:
                readers.append(self.bridge_in)
            r, _, _ = select.select(readers, [], [], timeout)
            if self.online and not self.args.ignore_dtr and self.dtr_dropped():
                self.hang_up("DTR-DROP")
                while self.dtr_dropped():
                    time.sleep(0.02)
                continue
            if self.master in r:
                try:
                    data = os.read(self.master, 4096)
                except (BlockingIOError, OSError):
                    data = b""
                if data:
                    if self.online and not self.command_mode_online:
                        self.data_from_program(data)
                    else:
                        self.command_bytes(data)
            if self.bridge_in is not None and self.bridge_in in r:
                try:
                    data = os.read(self.bridge_in, 65536)
                except BlockingIOError:
                    data = None
                except OSError:
                    data = b""
                if data == b"":
                    if self.held:
                        self.bridge_in = None  # the rest goes out first
                    else:
                        self.peer_gone()
                elif data:
                    self.to_program(data)
            if self.online and self.pending_file:
                chunk, self.pending_file = self.pending_file[:4096], self.pending_file[4096:]
                self.to_program(chunk)
            now = time.monotonic()
            if self.online:
                self.trickle(now)
            if self.online and self.plus_count >= 3 and now - self.plus_time >= 1.0:
                self.plus_count = 0
                self.command_mode_online = True
                self.log("ESCAPE")
                self.answer("OK")
            if self.dial_at is not None and now >= self.dial_at:
                self.finish_dial()
            if self.next_ring is not None and not self.online and now >= self.next_ring:
                if self.rings_left > 0:
                    self.rings_left -= 1
                    self.ringing = True
                    self.answer("RING")
                    self.log("RING")
                    self.next_ring = now + self.args.ring_interval
                else:
                    self.next_ring = None
                    self.ringing = False


def main():
    p = tool_usage.Parser(description=__doc__.splitlines()[0])
    p.add_argument("--link-file", help="file that receives the device path")
    p.add_argument("--number", action="append", help="NUMBER=RESULT of a dial")
    p.add_argument("--default-result", default="nocarrier")
    p.add_argument("--dial-delay", type=float, default=0.3)
    p.add_argument("--ring", type=int, default=0)
    p.add_argument("--ring-delay", type=float, default=0.5)
    p.add_argument("--ring-interval", type=float, default=2.0)
    p.add_argument("--ring-again", action="store_true")
    p.add_argument("--answer-rate", default="9600")
    p.add_argument("--answer-result", default="connect", choices=["connect", "nocarrier", "error"])
    p.add_argument("--bridge", default="echo")
    p.add_argument("--log")
    p.add_argument("--ignore-dtr", action="store_true", help="stay on line when DTR drops")
    p.add_argument("--drop-carrier-after", type=int, metavar="N",
                   help="the carrier goes after N bytes to the program in a call")
    p.add_argument("--trickle-after", metavar="N:S",
                   help="after N bytes to the program, one byte every S seconds")
    args = p.parse_args()
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)
    Modem(args).run()


if __name__ == "__main__":
    sys.exit(tool_usage.run(main))
