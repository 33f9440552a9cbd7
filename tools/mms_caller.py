#!/usr/bin/python3
"""An MMS calling peer for the responder tests, written from the PDU formats.

Layers: TPKT (03 00 len16) and COTP class 0 (CR E0 / CC D0, DT F0 with EOT
in bit 7 of its third octet); session CONNECT (0D) and DATA TRANSFER
(01 00 01 00); presentation CP-type (31) and fully encoded user data
(61 { 30 { INTEGER context, [0] value } }); ACSE AARQ (60) carrying the MMS
initiate-RequestPDU (A8) in user-information (BE { 28 { ... [0] } }).

Usage: mms_caller.py --port P --log FILE [--pdu-size N] ACTION...
Every action is "A:verb[:args]" where A names an association (a, b, ...):
  A:connect                          open the association
  A:read:DOM/ITEM                    read one variable
  A:write:DOM/ITEM:DATAHEX           write one Data element (given as hex)
  A:define:DOM/LIST:DOM/I1,DOM/I2    defineNamedVariableList
  A:delete:DOM/LIST[,DOM/LIST2]      deleteNamedVariableList, specific scope
  A:readjournal:DOM/J[:ENTRYHEX:COUNT]
  A:initjournal:DOM/J[:TIMEHEX]      initializeJournal (TIMEHEX: 6 octets)
  A:reports:N:MS                     wait for N information reports
  A:wait-file:PATH:MS                wait until PATH exists
  A:mark:PATH                        create PATH
  A:close                            close the TCP connection
The log holds one JSON object a line: "answer" (invoke, hex, kind,
results), "report" (the decoded IEC report), "plain-report" and "tsdu"
(every TSDU in either direction, for dissection).
"""
import json
import os
import socket
import sys
import time

MMS_OID = [1, 0, 9506, 2, 1]
ACSE_OID = [2, 2, 1, 0, 1]
BER_OID = [2, 1, 1]
APP_CONTEXT = [1, 0, 9506, 2, 3]


def length(n):
    if n < 128:
        return bytes([n])
    if n < 256:
        return bytes([0x81, n])
    return bytes([0x82, n >> 8, n & 0xFF])


def tlv(tag, content):
    t = tag.to_bytes(2, "big") if tag > 0xFF else bytes([tag])
    return t + length(len(content)) + content


def oid(arcs):
    out = bytes([40 * arcs[0] + arcs[1]])
    for a in arcs[2:]:
        chunk = [a & 0x7F]
        a >>= 7
        while a:
            chunk.insert(0, 0x80 | (a & 0x7F))
            a >>= 7
        out += bytes(chunk)
    return tlv(0x06, out)


def unsigned(tag, v):
    b = v.to_bytes(4, "big").lstrip(b"\0") or b"\0"
    if b[0] & 0x80:
        b = b"\0" + b
    return tlv(tag, b)


def parse(data):
    """Splits data into (tag, content, raw) elements."""
    out = []
    i = 0
    while i < len(data):
        start = i
        tag = data[i]
        i += 1
        if tag & 0x1F == 0x1F:
            tag = tag << 8 | data[i]
            i += 1
        n = data[i]
        i += 1
        if n & 0x80:
            k = n & 0x7F
            n = int.from_bytes(data[i:i + k], "big")
            i += k
        out.append((tag, data[i:i + n], data[start:i + n]))
        i += n
    return out


def object_name(text):
    dom, _, item = text.partition("/")
    if not dom:
        return tlv(0x80, item.encode())
    return tlv(0xA1, tlv(0x1A, dom.encode()) + tlv(0x1A, item.encode()))


def variable(text):
    return tlv(0x30, tlv(0xA0, object_name(text)))


class Association:
    def __init__(self, caller, name):
        self.caller = caller
        self.name = name
        self.sock = None
        self.invoke = 0
        self.reports = 0
        self.buffer = b""

    def note(self, **kw):
        kw["assoc"] = self.name
        self.caller.note(**kw)

    def recv_exact(self, n, deadline):
        while len(self.buffer) < n:
            left = deadline - time.monotonic()
            if left <= 0:
                raise TimeoutError("no answer")
            self.sock.settimeout(left)
            chunk = self.sock.recv(65536)
            if not chunk:
                raise EOFError("peer closed")
            self.buffer += chunk
        out, self.buffer = self.buffer[:n], self.buffer[n:]
        return out

    def recv_tpdu(self, deadline):
        head = self.recv_exact(4, deadline)
        body = self.recv_exact((head[2] << 8 | head[3]) - 4, deadline)
        return body

    def recv_tsdu(self, deadline):
        data = b""
        while True:
            t = self.recv_tpdu(deadline)
            if t[1] != 0xF0:
                raise ValueError("not a DT: %s" % t.hex())
            data += t[3:]
            if t[2] & 0x80:
                self.note(ev="tsdu", dir="in", hex=data.hex())
                return data

    def send_tsdu(self, data):
        self.note(ev="tsdu", dir="out", hex=data.hex())
        seg = 1000
        for i in range(0, len(data), seg):
            last = i + seg >= len(data)
            tpdu = bytes([2, 0xF0, 0x80 if last else 0x00]) + data[i:i + seg]
            self.sock.sendall(bytes([3, 0, (len(tpdu) + 4) >> 8, (len(tpdu) + 4) & 0xFF]) + tpdu)

    def connect(self):
        self.sock = socket.create_connection(("127.0.0.1", self.caller.port), timeout=10)
        cr = bytes([0xE0, 0, 0, 0, 1, 0, 0xC0, 1, 0x0D, 0xC1, 2, 0, 1, 0xC2, 2, 0, 0])
        cr = bytes([len(cr)]) + cr
        self.sock.sendall(bytes([3, 0, 0, len(cr) + 4]) + cr)
        cc = self.recv_tpdu(time.monotonic() + 10)
        if cc[1] != 0xD0:
            raise ValueError("no CC: %s" % cc.hex())
        pdu = self.caller.pdu_size
        services = bytes([0xEE, 0x1C, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x78, 0x00, 0x00])
        detail = unsigned(0x80, pdu)
        initiate = tlv(0xA8, detail + unsigned(0x81, 5) + unsigned(0x82, 5) + unsigned(0x83, 10) +
                       tlv(0xA4, unsigned(0x80, 1) + tlv(0x81, bytes([5, 0xF1, 0x00])) +
                           tlv(0x82, bytes([3]) + services)))
        external = tlv(0x28, oid(BER_OID) + tlv(0x02, b"\x03") + tlv(0xA0, initiate))
        aarq = tlv(0x60, tlv(0xA1, oid(APP_CONTEXT)) + tlv(0xBE, external))
        contexts = tlv(0x30, tlv(0x02, b"\x01") + oid(ACSE_OID) + tlv(0x30, oid(BER_OID)))
        contexts += tlv(0x30, tlv(0x02, b"\x03") + oid(MMS_OID) + tlv(0x30, oid(BER_OID)))
        user = tlv(0x61, tlv(0x30, tlv(0x02, b"\x01") + tlv(0xA0, aarq)))
        normal = tlv(0x81, b"\0\0\0\1") + tlv(0x82, b"\0\0\0\1") + tlv(0xA4, contexts) + user
        cp = tlv(0x31, tlv(0xA0, tlv(0x80, b"\x01")) + tlv(0xA2, normal))
        params = bytes.fromhex("0506130100160102" "14020002" "33020001" "34020001")
        params += bytes([0xC1]) + self.session_length(len(cp)) + cp
        self.send_tsdu(bytes([0x0D]) + self.session_length(len(params)) + params)
        answer = self.recv_tsdu(time.monotonic() + 10)
        ok = answer[0] == 0x0E and b"\xa9" in answer
        self.note(ev="connect", ok=ok)
        if not ok:
            raise ValueError("association refused: %s" % answer.hex())

    @staticmethod
    def session_length(n):
        return bytes([n]) if n < 255 else bytes([0xFF, n >> 8, n & 0xFF])

    def mms_of(self, tsdu):
        """The MMS PDU of a DATA TRANSFER TSDU, or None."""
        if tsdu[:4] != b"\x01\x00\x01\x00":
            return None
        for tag, content, _ in parse(tsdu[4:]):
            if tag != 0x61:
                continue
            for t2, c2, _ in parse(content):
                if t2 != 0x30:
                    continue
                for t3, c3, _ in parse(c2):
                    if t3 == 0xA0:
                        return c3
        return None

    def request(self, service, kind):
        self.invoke += 1
        pdu = tlv(0xA0, unsigned(0x02, self.invoke) + service)
        user = tlv(0x61, tlv(0x30, tlv(0x02, b"\x03") + tlv(0xA0, pdu)))
        self.send_tsdu(b"\x01\x00\x01\x00" + user)
        deadline = time.monotonic() + 10
        while True:
            mms = self.mms_of(self.recv_tsdu(deadline))
            if mms is None:
                continue
            (tag, content, raw), = parse(mms)[:1]
            if tag == 0xA3:
                self.report(content)
                continue
            self.note(ev="answer", kind=kind, invoke=self.invoke, pdu=tag, hex=raw.hex(),
                      results=self.results(tag, content))
            return

    @staticmethod
    def results(tag, content):
        """The item results of a read or write answer as hex."""
        if tag != 0xA1:
            return []
        out = []
        for t, c, _ in parse(content)[1:]:
            if t in (0xA4, 0xA5):
                for t2, c2, r2 in parse(c):
                    if t == 0xA4 and t2 == 0xA1:
                        out += [r.hex() for _, _, r in parse(c2)]
                    elif t == 0xA5:
                        out.append(r2.hex())
        return out

    def report(self, content):
        self.reports += 1
        (t, c, _), = parse(content)[:1]
        parts = parse(c)
        vdesc, results = parts[0], parts[1]
        items = parse(results[1])
        names = []
        if vdesc[0] == 0xA1:
            for t2, c2, _ in parse(vdesc[1]):
                names.append(c2.decode(errors="replace"))
        if names != ["RPT"]:
            self.note(ev="plain-report", vdesc=vdesc[2].hex(), results=[r.hex() for _, _, r in items])
            return
        rep = {"ev": "report"}
        i = 0

        def take():
            nonlocal i
            i += 1
            return items[i - 1]

        rep["rptId"] = take()[1].decode()
        opt = take()[1]
        bits = "".join(format(b, "08b") for b in opt[1:])
        rep["options"] = bits[:10]
        flag = lambda n: len(bits) > n and bits[n] == "1"
        if flag(1):
            rep["seq"] = int.from_bytes(take()[1], "big")
        if flag(2):
            rep["time"] = take()[1].hex()
        if flag(4):
            rep["dataSet"] = take()[1].decode()
        if flag(6):
            rep["overflow"] = take()[1] != b"\x00"
        if flag(7):
            rep["entryId"] = take()[1].hex()
        if flag(8):
            rep["confRev"] = int.from_bytes(take()[1], "big")
        if flag(9):
            rep["subSeq"] = int.from_bytes(take()[1], "big")
            rep["more"] = take()[1] != b"\x00"
        inc = take()[1]
        inclusion = "".join(format(b, "08b") for b in inc[1:])
        inclusion = inclusion[:len(inclusion) - inc[0]]
        rep["inclusion"] = inclusion
        n = inclusion.count("1")
        if flag(5):
            rep["refs"] = [take()[1].decode() for _ in range(n)]
        rep["values"] = [take()[2].hex() for _ in range(n)]
        if flag(3):
            rep["reasons"] = [take()[1].hex() for _ in range(n)]
        self.note(**rep)

    def wait_reports(self, n, ms):
        deadline = time.monotonic() + ms / 1000.0
        while self.reports < n:
            try:
                mms = self.mms_of(self.recv_tsdu(deadline))
            except TimeoutError:
                break
            if mms:
                (tag, content, _), = parse(mms)[:1]
                if tag == 0xA3:
                    self.report(content)
        self.note(ev="reports", count=self.reports)

    def run(self, verb, args):
        if verb == "connect":
            self.connect()
        elif verb == "read":
            self.request(tlv(0xA4, tlv(0xA1, tlv(0xA0, variable(args[0])))), "read")
        elif verb == "write":
            self.request(tlv(0xA5, tlv(0xA0, variable(args[0])) + tlv(0xA0, bytes.fromhex(args[1]))), "write")
        elif verb == "define":
            members = b"".join(variable(m) for m in args[1].split(","))
            self.request(tlv(0xAB, object_name(args[0]) + tlv(0xA0, members)), "define")
        elif verb == "delete":
            names = b"".join(object_name(m) for m in args[0].split(","))
            self.request(tlv(0xAD, unsigned(0x80, 0) + tlv(0xA1, names)), "delete")
        elif verb == "readjournal":
            body = tlv(0xA0, object_name(args[0]))
            if len(args) >= 3:
                body += tlv(0xA1, tlv(0x81, bytes.fromhex(args[1]))) + tlv(0xA2, unsigned(0x81, int(args[2])))
            self.request(tlv(0xBF41, body), "readjournal")
        elif verb == "initjournal":
            body = tlv(0xA0, object_name(args[0]))
            if len(args) >= 2:
                body += tlv(0xA1, tlv(0x80, bytes.fromhex(args[1])))
            self.request(tlv(0xBF43, body), "initjournal")
        elif verb == "reports":
            self.wait_reports(int(args[0]), int(args[1]))
        elif verb == "wait-file":
            deadline = time.monotonic() + int(args[1]) / 1000.0
            while not os.path.exists(args[0]) and time.monotonic() < deadline:
                time.sleep(0.01)
        elif verb == "mark":
            open(args[0], "w").close()
        elif verb == "close":
            self.sock.close()
        else:
            raise ValueError("unknown action " + verb)


class Caller:
    def __init__(self, port, log, pdu_size):
        self.port = port
        self.log = open(log, "w")
        self.pdu_size = pdu_size
        self.assocs = {}

    def note(self, **kw):
        self.log.write(json.dumps(kw) + "\n")
        self.log.flush()

    def run(self, action):
        parts = action.split(":")
        name, verb, args = parts[0], parts[1], parts[2:]
        if name not in self.assocs:
            self.assocs[name] = Association(self, name)
        self.assocs[name].run(verb, args)


def main(argv):
    def opt(name, default=None):
        if name in argv:
            i = argv.index(name)
            value = argv[i + 1]
            del argv[i:i + 2]
            return value
        return default

    port = int(opt("--port"))
    log = opt("--log")
    pdu = int(opt("--pdu-size", "8192"))
    caller = Caller(port, log, pdu)
    try:
        for action in argv[1:]:
            caller.run(action)
    except Exception as e:  # reported to the test through the log
        caller.note(ev="error", text=str(e))
        return 1
    caller.note(ev="done")
    return 0


if __name__ == "__main__":
    import tool_usage

    tool_usage.check(sys.argv[1:], __doc__, 'usage: mms_caller.py --port P --log FILE [--pdu-size N] ACTION...',
                     ('--port=', '--log=', '--pdu-size='), 4, None)
    sys.exit(tool_usage.run(main, sys.argv))
