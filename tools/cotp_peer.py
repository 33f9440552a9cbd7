#!/usr/bin/python3
"""A small ISO transport (class 0 over TCP, TPKT framing) peer for tests.

Written from the frame formats: TPKT = 03 00 len(2); TPDU = LI, code, ...
CR E0 / CC D0: DST-REF(2) SRC-REF(2) class(1) then parameters
(C0 tpdu-size code, C1 calling TSAP, C2 called TSAP); DT F0 with EOT in
bit 7 of its third octet; DR 80; DC C0.

Usage: cotp_peer.py (--listen | --connect PORT) --log FILE ACTION...
Actions run in order:
  accept            wait for the TCP caller (listen mode)
  cr:CODE|none      send a CR proposing TPDU size 2**CODE (or no size)
  expect-cr         read a CR and log it
  cc:CODE|none      answer with a CC carrying size code CODE (or none)
  expect-cc         read a CC and log it
  recv-tsdu         read DTs up to the one with EOT and log the segments
  send-tsdu:N:SEG   send a TSDU of N octets in DTs of SEG user octets
  send-dr           send a DR, read the DC and log it
  expect-close      wait until the other side closes TCP
  raw:HEX           send these octets
  recv-frame        read one TPKT and log it
  sleep:MS          pause
  close             close the connection
Every frame in either direction is logged as {"ev":"frame","dir":..,"hex":..}
so a test can rebuild the traffic.  In listen mode the first stdout line is
"READY <port>".
"""
import json
import socket
import sys
import time


class Peer:
    def __init__(self, log):
        self.log = open(log, "w")
        self.sock = None
        self.ref = 0x4242

    def note(self, **kw):
        self.log.write(json.dumps(kw) + "\n")
        self.log.flush()

    def recv_exact(self, n):
        data = b""
        while len(data) < n:
            chunk = self.sock.recv(n - len(data))
            if not chunk:
                raise EOFError("peer closed")
            data += chunk
        return data

    def recv_tpkt(self):
        head = self.recv_exact(4)
        if head[0] != 3:
            raise ValueError("bad TPKT version %d" % head[0])
        length = head[2] << 8 | head[3]
        body = self.recv_exact(length - 4)
        frame = head + body
        self.note(ev="frame", dir="in", hex=frame.hex())
        return body

    def send(self, frame):
        self.note(ev="frame", dir="out", hex=frame.hex())
        self.sock.sendall(frame)

    @staticmethod
    def tpkt(tpdu):
        n = len(tpdu) + 4
        return bytes([3, 0, n >> 8, n & 0xFF]) + tpdu

    @staticmethod
    def params(tpdu, start):
        out = {}
        i = start
        li = tpdu[0]
        while i + 2 <= li + 1:
            code, length = tpdu[i], tpdu[i + 1]
            out[code] = tpdu[i + 2:i + 2 + length]
            i += 2 + length
        return out

    def connect_request(self, tpdu):
        p = self.params(tpdu, 7)
        size = p.get(0xC0)
        return dict(code=tpdu[1], li=tpdu[0], dst=tpdu[2] << 8 | tpdu[3],
                    src=tpdu[4] << 8 | tpdu[5], cls=tpdu[6],
                    size=(1 << size[0]) if size else None,
                    calling=p.get(0xC1, b"").hex(), called=p.get(0xC2, b"").hex(),
                    hex=tpdu.hex())

    def run(self, action):
        name, _, arg = action.partition(":")
        if name == "accept":
            self.sock, _ = self.server.accept()
        elif name == "cr":
            body = bytes([0xE0, 0, 0, self.ref >> 8, self.ref & 0xFF, 0])
            if arg != "none":
                body += bytes([0xC0, 1, int(arg)])
            body += bytes([0xC1, 2, 0, 2, 0xC2, 2, 0, 1])
            self.send(self.tpkt(bytes([len(body)]) + body))
        elif name in ("expect-cr", "expect-cc"):
            tpdu = self.recv_tpkt()
            info = self.connect_request(tpdu)
            self.remote_ref = info["src"]
            self.note(ev=name[7:], **info)
        elif name == "cc":
            body = bytes([0xD0, self.remote_ref >> 8, self.remote_ref & 0xFF,
                          self.ref >> 8, self.ref & 0xFF, 0])
            if arg != "none":
                body += bytes([0xC0, 1, int(arg)])
            self.send(self.tpkt(bytes([len(body)]) + body))
        elif name == "recv-tsdu":
            segments, data = [], b""
            while True:
                tpdu = self.recv_tpkt()
                if tpdu[1] != 0xF0:
                    raise ValueError("not a DT: %02x" % tpdu[1])
                user = tpdu[tpdu[0] + 1:]
                segments.append(dict(len=len(user), eot=bool(tpdu[2] & 0x80),
                                     li=tpdu[0]))
                data += user
                if tpdu[2] & 0x80:
                    break
            self.note(ev="tsdu", segments=segments, len=len(data), hex=data.hex())
        elif name == "send-tsdu":
            n, seg = (int(x) for x in arg.split(":"))
            data = bytes(i % 251 for i in range(n))
            for off in range(0, n, seg):
                part = data[off:off + seg]
                eot = 0x80 if off + seg >= n else 0
                self.send(self.tpkt(bytes([2, 0xF0, eot]) + part))
        elif name == "send-dr":
            body = bytes([0x80, self.remote_ref >> 8, self.remote_ref & 0xFF,
                          self.ref >> 8, self.ref & 0xFF, 0])
            self.send(self.tpkt(bytes([len(body)]) + body))
            tpdu = self.recv_tpkt()
            self.note(ev="dc", hex=tpdu.hex(), code=tpdu[1])
        elif name == "expect-close":
            self.sock.settimeout(20)
            try:
                rest = self.sock.recv(65536)
            except (ConnectionResetError, socket.timeout):
                rest = b""
            self.note(ev="closed" if not rest else "data", hex=rest.hex())
        elif name == "raw":
            self.send(bytes.fromhex(arg))
        elif name == "recv-frame":
            tpdu = self.recv_tpkt()
            self.note(ev="tpdu", hex=tpdu.hex())
        elif name == "sleep":
            time.sleep(int(arg) / 1000.0)
        elif name == "close":
            self.sock.close()
        else:
            raise ValueError("unknown action " + action)


def main(argv):
    log = argv[argv.index("--log") + 1]
    peer = Peer(log)
    actions = [a for a in argv[1:] if not a.startswith("--")]
    actions = [a for a in actions if a != log]
    if "--listen" in argv:
        peer.server = socket.socket()
        peer.server.bind(("127.0.0.1", 0))
        peer.server.listen(1)
        peer.server.settimeout(20)
        print("READY %d" % peer.server.getsockname()[1], flush=True)
    else:
        port = int(argv[argv.index("--connect") + 1])
        actions = [a for a in actions if a != str(port)]
        peer.sock = socket.create_connection(("127.0.0.1", port), timeout=20)
        print("CONNECTED", flush=True)
    try:
        for a in actions:
            if peer.sock is not None:
                peer.sock.settimeout(20)
            peer.run(a)
        peer.note(ev="done")
    except Exception as e:  # the test reads the failure from the log
        peer.note(ev="error", text=str(e))
        return 1
    return 0


if __name__ == "__main__":
    import tool_usage

    tool_usage.check(sys.argv[1:], __doc__, 'usage: cotp_peer.py (--listen | --connect PORT) --log FILE ACTION...',
                     ('--listen', '--connect=', '--log='), 3, None)
    sys.exit(tool_usage.run(main, sys.argv))
