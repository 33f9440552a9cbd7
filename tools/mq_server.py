#!/usr/bin/python3
"""Stand-alone message-queue server for the Hopper protocol.

Speaks the protocol as the client library expects it from the service:

* TCP, every message is one XML element followed by one NUL byte;
* the commands CreateQueue, DeleteQueue, CopyQueue, PutMessage, GetMessage,
  PeekMessage, GetQueueList, GetServerInfo, GetVersion and Register, each
  answered by an element of the same name;
* the return codes Success, QueueAlreadyExist, QueueDoesNotExist, QueueIsFull,
  Timeout and IncompatibleVersion, always written by name;
* GetMessage and PeekMessage wait for a message for Timeout milliseconds
  (a negative value waits without limit);
* a queue refuses puts once it holds Capacity messages (Capacity <= 0: no limit);
* UDP discovery: a GetServerInfo datagram is answered, without NUL, with
  <GetServerInfo Name=".." Port=".."/> sent back to its sender.

It runs as a plain process (so that it can be installed as a service) and
prints "TCP <port>", "UDP <port>" and "READY" on stdout once it listens.

A request that lacks an attribute, or that is no command, is answered with
<InvalidCommand Command=".." Reason=".."/>.

Fault injection for the client's tests (--fault, aimed at --fault-command):
  close-after-accept    close every connection right after accepting it
  split                 send every answer in small pieces, one segment each
  lone-nul              answer the command with a single NUL byte
  silence               never answer the command (the connection stays open)
  wrong-root            answer with an element of another command's name
  incompatible-version  answer Register with IncompatibleVersion
  oversize              answer the command with 17 MiB before the NUL
  close-on-command      close the connection when the command arrives
Scripted answers (--script FILE, JSON object {command: [answer text, ...]})
replace the normal answer of a command, one entry per request, in order.
--log FILE appends one JSON line per accepted connection, received message
and closed connection.
"""

import json
import os
import select
import socket
import sys
import threading
import time
import xml.etree.ElementTree as ET
from xml.sax.saxutils import escape, quoteattr
import tool_usage

PROTOCOL_VERSION = "1.5"
RETURN_CODES = ("Success", "QueueAlreadyExist", "QueueDoesNotExist",
                "QueueIsFull", "Timeout", "IncompatibleVersion")
COMMANDS = ("CreateQueue", "DeleteQueue", "CopyQueue", "PutMessage",
            "GetMessage", "PeekMessage", "GetQueueList", "GetServerInfo",
            "GetVersion", "Register")
MAX_MESSAGE = 64 * 1024 * 1024


class Queue:
    def __init__(self, name, capacity):
        self.name = name
        self.capacity = capacity
        self.messages = []
        self.deleted = False


class Broker:
    """The queues of the server, guarded by one condition."""

    def __init__(self):
        self.cond = threading.Condition()
        self.queues = {}      # name -> Queue, in creation order

    def create(self, name, capacity):
        with self.cond:
            if name in self.queues:
                return "QueueAlreadyExist"
            self.queues[name] = Queue(name, capacity)
            return "Success"

    def delete(self, name):
        with self.cond:
            q = self.queues.pop(name, None)
            if q is None:
                return "QueueDoesNotExist"
            q.deleted = True
            self.cond.notify_all()
            return "Success"

    def copy(self, src, dest):
        with self.cond:
            s = self.queues.get(src)
            if s is None:
                return "QueueDoesNotExist"
            if dest in self.queues:
                return "QueueAlreadyExist"
            d = Queue(dest, s.capacity)
            d.messages = list(s.messages)
            self.queues[dest] = d
            return "Success"

    def put(self, name, body):
        with self.cond:
            q = self.queues.get(name)
            if q is None:
                return "QueueDoesNotExist"
            if q.capacity > 0 and len(q.messages) >= q.capacity:
                return "QueueIsFull"
            q.messages.append(body)
            self.cond.notify_all()
            return "Success"

    def take(self, name, timeout_ms, remove, peer_gone):
        """Waits for a message; returns (code, body)."""
        deadline = None if timeout_ms < 0 else time.monotonic() + timeout_ms / 1000.0
        with self.cond:
            while True:
                q = self.queues.get(name)
                if q is None:
                    return "QueueDoesNotExist", ""
                if q.messages:
                    body = q.messages.pop(0) if remove else q.messages[0]
                    return "Success", body
                if deadline is not None:
                    left = deadline - time.monotonic()
                    if left <= 0:
                        return "Timeout", ""
                    slice_ = min(left, 0.1)
                else:
                    slice_ = 0.1
                self.cond.wait(slice_)
                # A client that went away while waiting must not take a message.
                if peer_gone():
                    return None, ""

    def listing(self):
        with self.cond:
            return [(q.name, len(q.messages), q.capacity) for q in self.queues.values()]


class Server:
    def __init__(self, args):
        self.args = args
        self.broker = Broker()
        self.log_lock = threading.Lock()
        self.conn_counter = 0
        self.script = {}
        self.script_lock = threading.Lock()
        if args.script:
            with open(args.script, encoding="utf-8") as f:
                self.script = {k: list(v) for k, v in json.load(f).items()}
        self.fault_commands = None
        if args.fault_command:
            self.fault_commands = set(args.fault_command.split(","))

    # -- helpers ---------------------------------------------------------
    def log(self, **entry):
        if not self.args.log:
            return
        with self.log_lock:
            with open(self.args.log, "a", encoding="utf-8") as f:
                f.write(json.dumps(entry) + "\n")

    def fault_hits(self, command):
        if self.fault_commands is None:
            return command == "Register"
        return "*" in self.fault_commands or command in self.fault_commands

    def scripted(self, command):
        with self.script_lock:
            answers = self.script.get(command)
            if answers:
                return answers.pop(0)
        return None

    def send(self, sock, data):
        if self.args.fault == "split" and len(data) > 1:
            sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            step = max(1, min(5, len(data) // 3))
            for i in range(0, len(data), step):
                sock.sendall(data[i:i + step])
                time.sleep(0.02)
        else:
            sock.sendall(data)

    # -- command handling ------------------------------------------------
    @staticmethod
    def invalid(command, reason):
        # A request the server cannot carry out is answered with an element of
        # its own name, so that no client takes it for the command's answer.
        return '<InvalidCommand Command=%s Reason=%s/>' % (quoteattr(command), quoteattr(reason))

    def answer(self, text, sock):
        """Returns the answer text for one request, or None for no answer."""
        try:
            root = ET.fromstring(text.encode("utf-8"))
        except ET.ParseError as e:
            return self.invalid("", "not well-formed: %s" % e)
        cmd = root.tag
        a = root.attrib

        def need(*names):
            missing = [n for n in names if n not in a]
            return "missing attribute %s" % ", ".join(missing) if missing else None

        def number(name):
            try:
                return int(a[name])
            except ValueError:
                return None

        if cmd == "Register":
            if need("Version"):
                return self.invalid(cmd, need("Version"))
            if self.args.fault == "incompatible-version" and self.fault_hits(cmd):
                return '<Register ServerVersion=%s Return="IncompatibleVersion"/>' % \
                    quoteattr(self.args.server_version)
            code = "Success" if a["Version"] == PROTOCOL_VERSION else "IncompatibleVersion"
            return '<Register ServerVersion=%s Return="%s"/>' % (
                quoteattr(self.args.server_version), code)
        if cmd == "CreateQueue":
            if need("Name", "Capacity"):
                return self.invalid(cmd, need("Name", "Capacity"))
            if number("Capacity") is None:
                return self.invalid(cmd, "Capacity is no number")
            return '<CreateQueue Return="%s"/>' % self.broker.create(a["Name"], number("Capacity"))
        if cmd == "DeleteQueue":
            if need("Name"):
                return self.invalid(cmd, need("Name"))
            return '<DeleteQueue Return="%s"/>' % self.broker.delete(a["Name"])
        if cmd == "CopyQueue":
            if need("SrcName", "DestName"):
                return self.invalid(cmd, need("SrcName", "DestName"))
            return '<CopyQueue Return="%s"/>' % self.broker.copy(a["SrcName"], a["DestName"])
        if cmd == "PutMessage":
            if need("Queue"):
                return self.invalid(cmd, need("Queue"))
            body = escape(root.text or "") + "".join(
                ET.tostring(child, encoding="unicode") for child in root)
            return '<PutMessage Return="%s"/>' % self.broker.put(a["Queue"], body)
        if cmd in ("GetMessage", "PeekMessage"):
            if need("Queue", "Timeout"):
                return self.invalid(cmd, need("Queue", "Timeout"))
            timeout = number("Timeout")
            if timeout is None:
                return self.invalid(cmd, "Timeout is no number")

            def peer_gone():
                try:
                    r, _, _ = select.select([sock], [], [], 0)
                    if r:
                        return sock.recv(1, socket.MSG_PEEK) == b""
                except OSError:
                    return True
                return False

            code, body = self.broker.take(a["Queue"], timeout, cmd == "GetMessage", peer_gone)
            if code is None:
                return None
            if body:
                return '<%s Return="%s">%s</%s>' % (cmd, code, body, cmd)
            return '<%s Return="%s"/>' % (cmd, code)
        if cmd == "GetQueueList":
            items = "".join('<Queue Name=%s MessageCount="%d" Capacity="%d"/>' %
                            (quoteattr(n), c, cap) for n, c, cap in self.broker.listing())
            return "<GetQueueList>%s</GetQueueList>" % items if items else "<GetQueueList/>"
        if cmd == "GetServerInfo":
            return self.server_info()
        if cmd == "GetVersion":
            return '<GetVersion Version=%s/>' % quoteattr(self.args.server_version)
        return self.invalid(cmd, "unknown command")

    def server_info(self):
        return '<GetServerInfo Name=%s Port="%d"/>' % (
            quoteattr(self.args.name), self.args.answer_port or self.tcp_port)

    def faulty_answer(self, cmd, normal):
        fault = self.args.fault
        if not fault or not self.fault_hits(cmd):
            return normal
        if fault == "lone-nul":
            return ""
        if fault == "wrong-root":
            other = "DeleteQueue" if cmd != "DeleteQueue" else "CreateQueue"
            return '<%s Return="Success" ServerVersion="1.5"/>' % other
        if fault == "oversize":
            return "x" * (17 * 1024 * 1024)
        return normal

    def serve_connection(self, sock, number):
        self.log(conn=number, event="accept")
        buf = b""
        try:
            if self.args.fault == "close-after-accept":
                return
            while True:
                chunk = sock.recv(65536)
                if not chunk:
                    return
                buf += chunk
                if len(buf) > MAX_MESSAGE:
                    return
                while b"\0" in buf:
                    raw, buf = buf.split(b"\0", 1)
                    text = raw.decode("utf-8", errors="replace")
                    self.log(conn=number, msg=text)
                    cmd = self.command_of(text)
                    if self.args.fault == "close-on-command" and self.fault_hits(cmd):
                        return
                    if self.args.fault == "silence" and self.fault_hits(cmd):
                        continue
                    reply = self.scripted(cmd)
                    if reply is None:
                        reply = self.answer(text, sock)
                        if reply is None:
                            return
                        reply = self.faulty_answer(cmd, reply)
                    self.send(sock, reply.encode("utf-8") + b"\0")
        except OSError:
            pass
        finally:
            self.log(conn=number, event="close")
            try:
                sock.close()
            except OSError:
                pass

    @staticmethod
    def command_of(text):
        try:
            return ET.fromstring(text.encode("utf-8")).tag
        except ET.ParseError:
            return ""

    # -- listeners -------------------------------------------------------
    def tcp_loop(self, listener):
        while True:
            sock, _ = listener.accept()
            self.conn_counter += 1
            threading.Thread(target=self.serve_connection, args=(sock, self.conn_counter),
                             daemon=True).start()

    def udp_loop(self, udp):
        while True:
            data, peer = udp.recvfrom(8192)
            text = data.split(b"\0", 1)[0].decode("utf-8", errors="replace")
            self.log(udp=list(peer), msg=text)
            if self.command_of(text) != "GetServerInfo":
                continue
            if self.args.udp_junk:
                udp.sendto(b"this is no answer", peer)
            udp.sendto(self.server_info().encode("utf-8"), peer)

    def run(self):
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind((self.args.bind, self.args.port))
        listener.listen(16)
        self.tcp_port = listener.getsockname()[1]
        udp = None
        if self.args.udp_port >= 0:
            udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            udp.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            udp.bind((self.args.udp_bind, self.args.udp_port))
        if self.args.name is None:
            self.args.name = socket.gethostname()
        print("TCP %d" % self.tcp_port)
        if udp is not None:
            print("UDP %d" % udp.getsockname()[1])
            threading.Thread(target=self.udp_loop, args=(udp,), daemon=True).start()
        print("READY", flush=True)
        self.tcp_loop(listener)


def main():
    p = tool_usage.Parser(description=__doc__.splitlines()[0])
    p.add_argument("--bind", default="127.0.0.1", help="TCP listen address")
    p.add_argument("--port", type=int, default=3232, help="TCP port (0: any free port)")
    p.add_argument("--udp-port", type=int, default=3231,
                   help="UDP discovery port (0: any free port, -1: no discovery)")
    p.add_argument("--udp-bind", default="127.255.255.255",
                   help="UDP listen address (default: broadcasts of the loopback network; "
                        "0.0.0.0 hears those of every network)")
    p.add_argument("--name", default=None, help="server name in discovery answers")
    p.add_argument("--answer-port", type=int, default=0,
                   help="TCP port stated in discovery answers (default: the real one)")
    p.add_argument("--udp-junk", action="store_true",
                   help="send a datagram that is no answer before each discovery answer")
    p.add_argument("--server-version", default=PROTOCOL_VERSION)
    p.add_argument("--fault", default=None,
                   choices=["close-after-accept", "split", "lone-nul", "silence", "wrong-root",
                            "incompatible-version", "oversize", "close-on-command"])
    p.add_argument("--fault-command", default=None,
                   help="comma-separated commands the fault applies to (* for all; "
                        "default Register)")
    p.add_argument("--script", default=None, help="JSON file of scripted answers")
    p.add_argument("--log", default=None, help="append received messages to this file")
    args = p.parse_args()
    if args.fault == "split" and args.fault_command is None:
        args.fault_command = "*"
    try:
        Server(args).run()
    except KeyboardInterrupt:
        pass
    except OSError as e:
        print("mq_server: %s" % e, file=sys.stderr)
        sys.exit(1)


if __name__ == "__main__":
    sys.exit(tool_usage.run(main))
