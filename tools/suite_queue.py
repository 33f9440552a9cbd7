#!/usr/bin/python3
"""A stand-in for the suite in the message-queue IPC mode.

It starts the message-queue server of tools/mq_server.py on a free port,
connects to it as the suite does (Hopper protocol: one XML element and a NUL
per message, <Register Version="1.5"/> first), creates the suite's queue
"SuiteQ" and starts Corvane with
  /i2 /qnCorvaneQ /qcap100 /HopperServer127.0.0.1 /Hopperport<port>
  /HopperTimeout5000 /RspqnSuiteQ
and the given options.  With --precreate it creates "CorvaneQ" itself
before Corvane starts.  Script steps:

  expect TEXT     the next message on SuiteQ (10 s at most) is TEXT (as XML:
                  same elements, attributes and texts, by canonical form)
  get             print the next message on SuiteQ ("msg TEXT")
  nomsg MS        fail if a message arrives on SuiteQ within MS ms
  put TEXT        put TEXT on CorvaneQ (waiting until Corvane created it)
  wait MS         let Corvane run for MS ms; print "running" if it still does
  await FILE TEXT N MS
                  wait (MS ms at most) until FILE holds TEXT N times or more
                  (a trace line, say); print "seen N"
  restart         stop the queue server and start a new one on the same port
                  (its queues are gone: SuiteQ is created again)
  silence         stop the queue server's process (SIGSTOP): its connections
                  stay open and new ones are accepted, but nothing is answered
  exit            wait (20 s at most) for Corvane to end; print its code and
                  the milliseconds since the step began ("exit CODE MS")

With --server-arg ARG (repeatable) ARG is passed on to the server, for
example its fault injection.
Usage: suite_queue.py [--precreate] [--server-arg ARG ...] CORVANE "OPTIONS" STEP ...
"""
import os
import shlex
import signal
import socket
import subprocess
import sys
import time
import xml.etree.ElementTree as ET
from xml.sax.saxutils import escape

from suite_common import finish_child

HERE = os.path.dirname(os.path.abspath(__file__))


def canonical(text):
    try:
        return ET.canonicalize(text)
    except ET.ParseError:
        return text


class Channel:
    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=15)
        self.buf = b""
        self.call('<Register Version="1.5"/>')

    def call(self, text):
        self.sock.sendall(text.encode() + b"\0")
        while b"\0" not in self.buf:
            b = self.sock.recv(65536)
            if not b:
                raise SystemExit("server closed the connection")
            self.buf += b
        answer, self.buf = self.buf.split(b"\0", 1)
        return ET.fromstring(answer.decode())

    @staticmethod
    def body(root):
        return (root.text or "") + "".join(ET.tostring(c, encoding="unicode") for c in root)


def main():
    args = sys.argv[1:]
    precreate = False
    server_args = []
    while args and args[0] in ("--precreate", "--server-arg"):
        if args[0] == "--precreate":
            precreate = True
            args = args[1:]
        else:
            if len(args) < 2:
                raise SystemExit(__doc__)
            server_args.append(args[1])
            args = args[2:]
    if len(args) < 2:
        raise SystemExit(__doc__)
    def start_server(port):
        proc = subprocess.Popen([sys.executable, os.path.join(HERE, "mq_server.py"), "--port",
                                 str(port), "--udp-port", "0"] + server_args,
                                stdout=subprocess.PIPE, text=True)
        got = None
        for line in proc.stdout:
            if line.startswith("TCP "):
                got = int(line.split()[1])
            if line.strip() == "READY":
                break
        if not got:
            raise SystemExit("the queue server did not start")
        return proc, got

    server = None
    corvane = None
    try:
        server, port = start_server(0)
        ch = Channel(port)
        ch.call('<CreateQueue Name="SuiteQ" Capacity="100"/>')
        if precreate:
            ch.call('<CreateQueue Name="CorvaneQ" Capacity="100"/>')
        options = ["/i2", "/qnCorvaneQ", "/qcap100", "/HopperServer127.0.0.1",
                   "/Hopperport%d" % port, "/HopperTimeout5000", "/RspqnSuiteQ"]
        corvane = subprocess.Popen([args[0]] + options + shlex.split(args[1]),
                                   stderr=subprocess.PIPE)
        steps = args[2:]
        i = 0
        while i < len(steps):
            step = steps[i]
            i += 1
            if step in ("expect", "get"):
                a = ch.call('<GetMessage Queue="SuiteQ" Timeout="10000"/>')
                if a.get("Return") != "Success":
                    raise SystemExit("no message on SuiteQ: %s" % a.get("Return"))
                text = Channel.body(a)
                print("msg %s" % text, flush=True)
                if step == "expect":
                    if canonical(text) != canonical(steps[i]):
                        raise SystemExit("expected %r, got %r" % (steps[i], text))
                    i += 1
            elif step == "nomsg":
                a = ch.call('<GetMessage Queue="SuiteQ" Timeout="%d"/>' % int(steps[i]))
                i += 1
                if a.get("Return") != "Timeout":
                    raise SystemExit("unexpected message %r" % Channel.body(a))
                print("nomsg", flush=True)
            elif step == "put":
                end = time.monotonic() + 10
                while True:
                    a = ch.call('<PutMessage Queue="CorvaneQ">%s</PutMessage>' % escape(steps[i]))
                    if a.get("Return") == "Success":
                        break
                    if time.monotonic() > end:
                        raise SystemExit("cannot put: %s" % a.get("Return"))
                    time.sleep(0.05)
                i += 1
            elif step == "wait":
                time.sleep(int(steps[i]) / 1000.0)
                i += 1
                if corvane.poll() is not None:
                    raise SystemExit("Corvane ended")
                print("running", flush=True)
            elif step == "await":
                path, text, count, ms = steps[i], steps[i + 1], int(steps[i + 2]), int(steps[i + 3])
                i += 4
                end = time.monotonic() + ms / 1000.0
                while True:
                    try:
                        with open(path, encoding="latin-1") as f:
                            seen = f.read().count(text)
                    except OSError:
                        seen = 0
                    if seen >= count:
                        break
                    if corvane.poll() is not None:
                        raise SystemExit("Corvane ended")
                    if time.monotonic() > end:
                        raise SystemExit("%r seen %d times in %s" % (text, seen, path))
                    time.sleep(0.05)
                print("seen %d" % seen, flush=True)
            elif step == "restart":
                ch.sock.close()
                server.kill()
                server.wait()
                server, _ = start_server(port)
                ch = Channel(port)
                ch.call('<CreateQueue Name="SuiteQ" Capacity="100"/>')
                print("restarted", flush=True)
            elif step == "silence":
                # The suite may have taken a message before the server wrote
                # the answer to its sender's put; let that answer go out
                # first, or the sender waits out its read limit instead.
                time.sleep(0.5)
                server.send_signal(signal.SIGSTOP)
                print("silent", flush=True)
            elif step == "exit":
                began = time.monotonic()
                try:
                    corvane.wait(20)
                except subprocess.TimeoutExpired:
                    raise SystemExit("Corvane did not end")
                print("exit %d %d" % (corvane.returncode, (time.monotonic() - began) * 1000),
                      flush=True)
            else:
                raise SystemExit("unknown step " + step)
    finally:
        if corvane is not None:
            finish_child(corvane)
        if server is not None:
            server.kill()
            server.wait()


if __name__ == "__main__":
    import tool_usage

    tool_usage.check(sys.argv[1:], __doc__, 'usage: suite_queue.py [--precreate] [--server-arg ARG ...] CORVANE "OPTIONS" STEP ...',
                     ('--precreate', '--server-arg='), 2, None)
    sys.exit(tool_usage.run(main))
