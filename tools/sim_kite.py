#!/usr/bin/python3
"""A simulated Kite recorder: an MMS server over RFC 1006 with the file
commands beside MMS, written from the protocol formats.

The MMS side (session, presentation, ACSE, MMS initiate, read, write,
getNameList, conclude) is the one of sim_mms_server.py; this recorder adds
its IEC 61850 objects and the 0xA0 file-command TPDU:

  TPKT | LI | 0xA0 | 0x00 | command | file type id (4, MSB first) | params
  command 0 send file (param 2: length), 1 get file, 2 abort transfer
  params: code, length, value; 2 file length, 4 record number, 5/6 time
          window, 7 list kind, 9 version

A get is answered by one TSDU (octet 0: 0 the file follows / 0xFF refused,
octet 1 the error number; 4..7 type id LSB first; 8..11 length MSB first;
16..19 file number LSB first; 24.. the name, NUL-terminated), then the file's
octets in TSDUs of --chunk octets.  A sent file arrives as TSDUs until its
announced length.

Usage: sim_kite.py [--port P] [--log FILE] [--ied NAME] [--serial N]
                   [--hw 1.0] [--sw 2.31] [--login USER:PASSWORD]
                   [--file TYPEID=PATH]... [--config-dir DIR] [--recv-dir DIR] [--chunk N]
                   [--fault KIND]... [--connections N] [--wait S] [--call-in HOST:PORT]
                   [--ready FILE]
--config-dir DIR serves every device file of DIR under the file type of its
common header (u16 format 1 at 0, u32 type at 8); --file entries come first.
Without an entry of their type the recorder serves its own logging file
"Orvlog" (250001) and status file "Orvstat" (250100); TYPE= with no path
makes a file the recorder does not have (answer FF 02).
A directory get (type 250200) of list kind 4 without a --file 250200/4 entry
serves the compact form of the long directory.
Faults: refuse-file:N (answer FF N), silent-file (no answer), short-answer,
no-name-end, drop-mid-file (connection closed after half the file),
drop-mid-receive (closed after half of a received file), stall-file (half the
file, then nothing), answer-during-send (one octet back while a file comes),
trickle-file (the file's octets one at a time, --trickle-interval seconds
apart, default 2), stale-answer:TYPE (a get of TYPE answered with the
previous get's answer and file, as a relay that repeats itself),
duplicate-answer:TYPE (the answer to a get of TYPE sent twice, the second
where the file's octets begin), swap-answers:TYPE:OTHER (a get of TYPE
answered with the answer and file of OTHER, and a get of OTHER with those
of TYPE, as a relay that mixes two callers up).
drop-mid-file:TYPE, stall-file:TYPE, trickle-file:TYPE and silent-file:TYPE
touch only the files of that type; short-file:TYPE:N serves only the first N
octets of the files of that type, announced and sent as whole.
break:UNIT:HOW spoils the first time the recorder meets UNIT: transport (the
transport's connection request), associate (the association request), identify (the read of the serial number), read (any
other variable read), write, conclude, or a file get of session (250000),
directory (250200), consolidated (100019), record (250201); HOW is drop (the
connection closed), stall (no answer, the connection kept), flood (data
without end of TSDU until the caller hangs up), bad-tpkt (a TPKT of version
7) or malformed (an answer that is no answer of its kind); associate also
takes busy (the association refused for now, rejected-transient).
The connect confirm (the CC TPDU and the association's answer, one unit on
the wire): cut-confirm:N closes the connection after its first N octets,
cut-confirm:each after k octets on the k-th connection (from 0); a
connection that sent the whole unit logs its length; duplicate-confirm
sends the CC twice;
stale-confirm sends first a CC whose DST-REF is not the CR's SRC-REF (the
previous connection's where it differs, else one below this one's), as a
relay that repeats an answer to another connection; duplicate-association
sends the association's answer (the session's ACCEPT) twice.
PQ directory and days (--pq-periodic, --pq-events, --pq-directory,
--pq-day-error): see sim_pq.py.
Prints "READY <port>" once listening on 127.0.0.1; each event is logged as a
JSON line.
"""
import datetime
import os
import select
import socket
import struct
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import sim_mms_server as base  # noqa: E402
import kite_fixtures as kf  # noqa: E402
from sim_pq import KitePq  # noqa: E402
from sim_mms_server import tlv, integer, parse, find, split_spdu, session_params  # noqa: E402
import tool_usage

ROWS = {
    "serNum": ("lphd$DC$PhyName$serNum", "LPHD1$DC$PhyNam$serNum", "LPHD1$DC$PhyNam$serNum"),
    "hwRev": ("lphd$DC$PhyName$hwRev", "LPHD1$DC$PhyNam$hwRev", "LPHD1$DC$PhyNam$hwRev"),
    "swRev": ("lphd$DC$PhyName$swRev", "LPHD1$DC$PhyNam$swRev", "LPHD1$DC$PhyNam$swRev"),
    "health": ("LLN0$ST$Health$stVal",) * 3,
    "mode": ("LLN0$ST$Mod$stVal",) * 3,
    "modeCtl": ("idrc$CO$Mod$ctlVal", "IDRC1$CO$Mod$ctlVal", "IDRC1$CO$Mod$Oper$ctlVal"),
    "clock": ("idrc$ST$DatTim$t", "IDRC1$ST$DatTim$t", "IDRC1$ST$RtcTm$t"),
    "setClock": ("idrc$CO$DatTim$operTim", "IDRC1$CO$DatTim$operTim", "IDRC1$CO$RtcTm$operTm"),
    "warmReset": ("idrc$CO$WrmRs$ctlVal", "IDRC1$CO$WrmRs$ctlVal", "IDRC1$CO$WrmRs$Oper$ctlVal"),
    "cfgClear": ("idrc$CO$CfgClr$ctlVal", "IDRC1$CO$CfgClr$ctlVal", "IDRC1$CO$CfgClr$Oper$ctlVal"),
    "cfgBackup": ("idrc$CO$CfgBk$ctlVal", "IDRC1$CO$CfgBk$ctlVal", "IDRC1$CO$CfgBk$Oper$ctlVal"),
    "checkHdu": ("iarc$CO$ChkHdu$ctlVal", "IARC1$CO$ChkHdu$ctlVal", "IARC1$CO$ChkHdu$Oper$ctlVal"),
    "trigger": ("rdre$CO$RcdTrg$ctlVal", "RDRE1$CO$RcdTrg$ctlVal", "RDRE1$CO$RemTrg$Oper$ctlVal"),
}


def object_name(row, sw):
    """The name this firmware gives an object."""
    names = ROWS[row]
    if sw >= 2.3:
        return names[2]
    if sw >= 1.6:
        name = names[1]
        if sw >= 2.0 and "$CO$" in name:
            name = name.replace("ctlVal", "Oper$ctlVal", 1)
        return name
    return names[0]


def vstring(text):
    return tlv(0x8A, text.encode())


def binary_time(now):
    epoch = datetime.datetime(1984, 1, 1)
    delta = now - epoch
    ms = (delta.seconds * 1000) + delta.microseconds // 1000
    return tlv(0x8C, struct.pack(">IH", ms, delta.days))


def utc_time(now):
    seconds = int((now - datetime.datetime(1970, 1, 1)).total_seconds())
    return tlv(0x91, struct.pack(">I", seconds) + b"\x00\x00\x00\x0a")


DIRECTORY_TYPE = 250200
LOG_TYPE = 250001
STATUS_TYPE = 250100


class CutSocket:
    """The connection with a budget of octets to send: the send that goes
    beyond it sends what is left of the budget and ends the connection."""

    def __init__(self, sock, budget):
        self.sock = sock
        self.budget = budget
        self.offered = 0

    def sendall(self, data):
        self.offered += len(data)
        part = data[:max(self.budget, 0)]
        if part:
            self.sock.sendall(part)
        self.budget -= len(data)
        if self.budget < 0:
            # The octets sent reach the caller before the end of the stream.
            self.sock.shutdown(socket.SHUT_WR)
            raise EOFError()

    def __getattr__(self, name):
        return getattr(self.sock, name)


def device_files(args, now):
    """The logging file "Orvlog" and the status file "Orvstat" the recorder
    keeps of itself: type id -> (name, octets).  The log holds the start of
    the recorder and one trigger per sub-unit; the status names the recorder
    and its three sub-units and holds no error entry."""
    unit = args.serial & 0xFFFF
    events = [(1, 0, "Recorder started")] + [(20, k, "Trigger sub-unit %d" % k) for k in (1, 2, 3)]
    entries = []
    for i, (code, sub, text) in enumerate(events):
        entries.append(struct.pack("<I6I", i, int(now) - 600 * (len(events) - i), 0, code, sub, 0, 0) +
                       kf._text(text, 32) + struct.pack("<I", i + 1))
    log = kf.logging_file(entries=entries, info_tail=struct.pack("<I", int(now)), unit=unit)
    general = kf.status_record(100, ident=1000, text=args.ied, text_offset=76)
    suborvs = [kf.status_record(76, ident=1005 + k, text="%s sub-unit %d" % (args.ied, k), text_offset=52)
               for k in (1, 2, 3)]
    status = kf.status_file(blocks=[
        {"id": 21000, "records": [general.hex()]},
        {"id": 21007, "records": [r.hex() for r in suborvs], "counted": True},
        {"id": 21015, "prefix": (b"\0" * 12 + struct.pack("<I", 0)).hex(), "records": []},
    ], unit=unit)
    return {LOG_TYPE: ("Orvlog", log), STATUS_TYPE: ("Orvstat", status)}


def compact_directory(data):
    """The compact directory (list kind 4) of a long one: file type 300001,
    the information block as it is, the entries' block 10002 with each entry's
    first 40 bytes and the second flags byte (byte 16 of the 20 added
    bytes) at 26.  Anything that is not a long directory is served as it is."""
    if len(data) < 40 or struct.unpack_from("<I", data, 8)[0] != 300000:
        return data
    info_length = struct.unpack_from("<I", data, 36)[0]
    at = 40 + info_length
    if len(data) < at + 8 or struct.unpack_from("<H", data, at)[0] != 10001:
        return data
    count = struct.unpack_from("<I", data, 40)[0]
    entries = b""
    for i in range(count):
        e = data[at + 8 + 60 * i:at + 8 + 60 * (i + 1)]
        if len(e) < 60:
            break
        entries += e[:26] + e[56:57] + e[27:40]
    head = data[:8] + struct.pack("<I", 300001) + data[12:at]
    return head + struct.pack("<HHI", 10002, 0xFFFF, len(entries)) + entries


class KiteModel:
    def __init__(self, args):
        self.sw = float(args.sw)
        main = args.ied + "ORV"
        self.main = main
        self.domains = {main: {}}
        d = self.domains[main]
        d[object_name("serNum", self.sw)] = vstring(str(args.serial))
        d[object_name("hwRev", self.sw)] = vstring(args.hw)
        d[object_name("swRev", self.sw)] = vstring(args.sw)
        d[object_name("health", self.sw)] = tlv(0x85, integer(1))
        d[object_name("mode", self.sw)] = tlv(0x85, integer(2))
        d[object_name("clock", self.sw)] = "clock"
        for row in ("modeCtl", "setClock", "warmReset", "cfgClear", "cfgBackup", "checkHdu"):
            d[object_name(row, self.sw)] = tlv(0x85, integer(0))
        for k in (1, 2, 3):
            self.domains["%sSORV%d" % (args.ied, k)] = {object_name("trigger", self.sw): tlv(0x86, integer(0))}


class KiteServer(base.Server):
    def __init__(self, log, args):
        super().__init__(log, args.login, 40, KiteModel(args))
        self.args = args
        self.files = {}
        # TYPE=PATH serves PATH for every get of TYPE; TYPE/KIND=PATH only
        # for a get whose list kind (parameter 7) is KIND.
        for item in args.file or []:
            key, _, path = item.partition("=")
            type_id, _, kind = key.partition("/")
            self.files[(int(type_id), int(kind)) if kind else int(type_id)] = path
        if args.config_dir:
            for name in sorted(os.listdir(args.config_dir)):
                path = os.path.join(args.config_dir, name)
                with open(path, "rb") as f:
                    head = f.read(32)
                if len(head) == 32 and struct.unpack_from("<H", head, 0)[0] == 1:
                    self.files.setdefault(struct.unpack_from("<I", head, 8)[0], path)
        self.faults = set(args.fault or [])
        self.received = 0
        self.broken = set()  # the units already spoilt
        self.pending = []  # file commands met while reading TSDUs
        self.pq = KitePq(args, args.serial)

    def fault(self, name):
        for f in self.faults:
            if f == name or f.startswith(name + ":"):
                return f
        return None

    UNITS = {250000: "session", 250200: "directory", 100019: "consolidated", 250201: "record"}

    def spoil(self, unit):
        """How UNIT is spoilt (the first time it is met), or None."""
        for f in self.faults:
            w = f.split(":")
            if len(w) == 3 and w[0] == "break" and w[1] == unit and unit not in self.broken:
                self.broken.add(unit)
                self.note(ev="break", unit=unit, how=w[2])
                return w[2]
        return None

    def spoilt(self, how):
        """Carries out a spoilt answer of the link itself (drop, flood,
        bad-tpkt); True when the answer is then left out (stall too)."""
        if how == "drop":
            raise EOFError()
        if how == "flood":
            # Data TPDUs that never end their TSDU, until the caller hangs up.
            tpdu = bytes([2, 0xF0, 0]) + b"U" * 1021
            try:
                for _ in range(4096):
                    self.sock.sendall(struct.pack(">BBH", 3, 0, len(tpdu) + 4) + tpdu)
            except OSError:
                pass
            raise EOFError()
        if how == "bad-tpkt":
            self.sock.sendall(b"\x07\x00\x00\x0a" + b"\x02\xf0\x80" + b"\x00" * 3)
            return True
        return how == "stall"

    def cuts(self, name, type_id):
        """The fault `name` applies to this file type (all types without
        a type given)."""
        f = self.fault(name)
        return f is not None and (f == name or f.split(":")[1] == str(type_id))

    # ---- transport with the file-command TPDU
    def send_tsdu(self, data):
        self.last_tsdu = data
        super().send_tsdu(data)

    def accept_transport(self):
        """Reads the CR and answers it with a CC (ISO 8073 13.4: DST-REF the
        CR's SRC-REF, SRC-REF ours, class 0, TPDU size 1024), spoilt as the
        faults of the connect confirm ask."""
        cr = self.recv_tpdu()
        if cr[1] & 0xF0 != 0xE0:
            raise ValueError("no CR")
        src = cr[4:6]

        def cc(dst):
            body = bytes([0xD0]) + dst + b"\x00\x07\x00" + b"\xc0\x01\x0a"
            body = bytes([len(body)]) + body
            return struct.pack(">BBH", 3, 0, len(body) + 4) + body

        previous = getattr(self, "previous_ref", None)
        self.previous_ref = src
        if self.fault("stale-confirm"):
            old = previous if previous not in (None, src) else \
                struct.pack(">H", (struct.unpack(">H", src)[0] - 1) & 0xFFFF)
            self.note(ev="confirm-stale", ref=struct.unpack(">H", old)[0], caller=struct.unpack(">H", src)[0])
            self.sock.sendall(cc(old))
        self.sock.sendall(cc(src))
        if self.fault("duplicate-confirm"):
            self.note(ev="confirm-duplicated")
            self.sock.sendall(cc(src))

    def confirm_budget(self):
        """The octets of the connect confirm this connection sends before
        it closes, or None."""
        f = self.fault("cut-confirm")
        if not f:
            return None
        arg = f.split(":")[1]
        if arg == "each":
            self.confirms = getattr(self, "confirms", -1) + 1
            return self.confirms
        return int(arg)

    def recv_unit(self):
        """('tsdu', data) or ('file', (command, type id, params))."""
        data = b""
        while True:
            tpdu = self.recv_tpdu()
            code = tpdu[1] & 0xF0
            if tpdu[1] == 0xA0:
                li = tpdu[0]
                command = tpdu[3]
                type_id = struct.unpack(">I", tpdu[4:8])[0]
                params, i = {}, 8
                while i + 2 <= li + 1:
                    c, n = tpdu[i], tpdu[i + 1]
                    params[c] = tpdu[i + 2:i + 2 + n]
                    i += 2 + n
                return "file", (command, type_id, params)
            if code == 0xF0:
                data += tpdu[tpdu[0] + 1:]
                if tpdu[2] & 0x80:
                    return "tsdu", data
            elif code == 0x80:
                raise EOFError()
            else:
                raise ValueError("unexpected TPDU %02x" % tpdu[1])

    def abort_arrived(self):
        """True when a file-abort command is waiting on the socket."""
        r, _, _ = select.select([self.sock], [], [], 0)
        if not r:
            return False
        kind, unit = self.recv_unit()
        if kind == "file" and unit[0] == 2:
            self.note(ev="file-abort", during="get")
            return True
        self.pending.append((kind, unit))
        return False

    # ---- files
    def get_file(self, type_id, params):
        record = struct.unpack(">I", params[4])[0] if 4 in params else None
        self.note(ev="file-get", type=type_id, record=record,
                  params={str(k): v.hex() for k, v in params.items()})
        refuse = self.fault("refuse-file")
        if refuse:
            self.send_tsdu(bytes([0xFF, int(refuse.split(":")[1])]))
            return
        if self.cuts("silent-file", type_id):
            self.note(ev="file-silent", type=type_id)
            return
        how = self.spoil(self.UNITS.get(type_id, "file"))
        if how == "malformed":
            # The answer's first octet says the file follows; the answer
            # ends before the length.
            self.send_tsdu(b"\x00\x00\x00\x00\x00\x00")
            return
        if how and self.spoilt(how):
            return
        # The file served: another one where a relay swaps two files'
        # answers.
        served = type_id
        swap = self.fault("swap-answers")
        if swap:
            pair = [int(t) for t in swap.split(":")[1:3]]
            if type_id in pair:
                served = pair[1] if type_id == pair[0] else pair[0]
                self.note(ev="file-swapped", type=type_id, served=served)
        pq = self.pq.content(type_id, params)
        if pq is not None:
            content, error = pq
            if error is not None:
                self.send_tsdu(bytes([0xFF, error]))
                self.note(ev="pq-refused", type=type_id, error=error)
                return
            name = b"pq%d.bin" % type_id
        else:
            kind = struct.unpack(">H", params[7])[0] if 7 in params and len(params[7]) == 2 else None
            path = self.files.get((served, kind), self.files.get(served))
            own = device_files(self.args, time.time()).get(served) if path is None else None
            if own is not None:
                name, content = own[0].encode(), own[1]
            elif path is None or not os.path.exists(path):
                self.send_tsdu(b"\xff\x02")  # file not found
                self.note(ev="file-missing", type=type_id)
                return
            else:
                with open(path, "rb") as f:
                    content = f.read()
                name = os.path.basename(path).encode()
            if type_id == DIRECTORY_TYPE and kind == 4 and (type_id, 4) not in self.files:
                content = compact_directory(content)
                name = b"Orvdir_c"
            short = self.fault("short-file")
            if short and short.split(":")[1] == str(type_id):
                content = content[:int(short.split(":")[2])]
                self.note(ev="file-short", type=type_id, length=len(content))
        answer = b"\x00\x00\x00\x00" + struct.pack("<I", served) + struct.pack(">I", len(content)) + \
            b"\x00" * 4 + struct.pack("<I", record or 0) + b"\x00" * 4 + name + b"\x00"
        # A relay that repeats the previous answer and its file.
        previous = getattr(self, "previous_answer", None)
        self.previous_answer = (answer, content)
        if self.cuts("stale-answer", type_id) and previous is not None:
            answer, content = previous
            self.note(ev="file-stale", type=type_id)
        if self.fault("short-answer"):
            answer = answer[:12]
        if self.fault("no-name-end"):
            answer = answer[:-1]
        self.send_tsdu(answer)
        if self.cuts("duplicate-answer", type_id):
            # The answer once more, where the file's octets belong.
            self.send_tsdu(answer)
            self.note(ev="answer-duplicated", type=type_id)
        if self.fault("short-answer") or self.fault("no-name-end"):
            return
        chunk = self.args.chunk
        sent = 0
        while sent < len(content):
            if (self.cuts("drop-mid-file", type_id) or self.cuts("stall-file", type_id)) and \
                    sent >= len(content) // 2:
                self.note(ev="file-cut", sent=sent)
                if self.cuts("drop-mid-file", type_id):
                    raise EOFError()
                return
            if self.abort_arrived():
                return
            if self.cuts("trickle-file", type_id):
                if sent == 0:
                    self.note(ev="file-trickle", interval=self.args.trickle_interval)
                self.send_tsdu(content[sent:sent + 1])
                sent += 1
                # The pause ends early when the caller aborts or hangs up.
                r, _, _ = select.select([self.sock], [], [], self.args.trickle_interval)
                if r and self.abort_arrived():
                    return
                continue
            self.send_tsdu(content[sent:sent + chunk])
            sent += min(chunk, len(content) - sent)
        self.note(ev="file-sent", length=len(content))

    def receive_file(self, type_id, params):
        length = struct.unpack(">I", params[2])[0] if 2 in params else None
        self.note(ev="file-send", type=type_id, length=length)
        if length is None:
            return
        data = b""
        while len(data) < length:
            if self.fault("drop-mid-receive") and len(data) >= length // 2:
                self.note(ev="receive-cut", received=len(data))
                raise EOFError()
            kind, unit = self.recv_unit()
            if kind == "file":
                self.note(ev="file-abort", during="send", received=len(data))
                return
            data += unit
            if self.fault("answer-during-send") and len(data) > 0:
                self.send_tsdu(b"\x01")
                self.faults.discard("answer-during-send")
        self.received += 1
        if self.args.recv_dir:
            out = os.path.join(self.args.recv_dir, "received_%d_%d.bin" % (self.received, type_id))
            with open(out, "wb") as f:
                f.write(data[:length])
        self.note(ev="file-received", length=len(data), type=type_id)

    # ---- MMS
    def write(self, req):
        """A write of the mode-control object sets the mode that the status
        list reads (1 on, 5 off); the other objects keep what was written."""
        answer = super().write(req)
        d = self.model.domains[self.model.main]
        ctl = object_name("modeCtl", self.model.sw)
        value = d.get(ctl)
        if value != tlv(0x85, integer(0)):
            tag, content = parse(value)[0]
            if tag[0] in (0x85, 0x86):
                mode = int.from_bytes(content, "big", signed=tag[0] == 0x85)
            else:
                mode = int(content.decode())
            d[object_name("mode", self.model.sw)] = tlv(0x85, integer(mode))
            d[ctl] = tlv(0x85, integer(0))
            self.note(ev="mode", mode=mode)
        return answer

    def mms(self, pdu):
        tag, content = parse(pdu)[0]
        unit = None
        if tag == b"\x8b":
            unit = "conclude"
        elif tag == b"\xa0":
            stag, sbody = parse(content)[1]
            if stag == b"\xa4":
                unit = "identify" if b"serNum" in sbody else "read"
            elif stag == b"\xa5":
                unit = "write"
        how = self.spoil(unit) if unit else None
        if how == "malformed":
            # A confirmed response whose service is no answer of the request.
            return tlv(0xA1, tlv(0x02, parse(content)[0][1] if tag == b"\xa0" else b"\x00") +
                       tlv(0x9F, b"\x01\x02"))
        if how and self.spoilt(how):
            return None
        return super().mms(pdu)

    def read(self, req):
        els = parse(req)
        items = self.variables(find(els, 0xA1))
        self.note(ev="read", items=["%s/%s" % i for i in items])
        results = b""
        now = datetime.datetime.utcnow()
        for dom, item in items:
            value = self.model.domains.get(dom, {}).get(item)
            if value == "clock":
                value = utc_time(now) if self.model.sw >= 2.3 else binary_time(now)
            results += value if value is not None else tlv(0x80, b"\x0a")
        return tlv(0xA4, tlv(0xA1, results))

    def serve(self):
        self.refusal = None
        how = self.spoil("transport")
        if how:
            # The connection request read, the recorder answers it so.
            self.recv_tpdu()
            if self.spoilt(how):
                self.expect_close(60)
                return
        budget = self.confirm_budget()
        if budget is not None:
            self.sock = CutSocket(self.sock, budget)
        try:
            self.accept_transport()
            kind, unit = self.recv_unit()
        except EOFError:
            if budget is not None:
                self.note(ev="confirm-cut", at=budget)
            raise
        how = self.spoil("associate")
        if how == "malformed":
            self.send_tsdu(base.spdu(0x0E, b"\xc1\x03\x61\x01\x00"))
            self.expect_close()
            return
        if how == "busy":
            # Refused for now (rejected-transient, no reason given): the
            # recorder serves another order.
            self.refusal = (2, 1)
        elif how and self.spoilt(how):
            # Held open well beyond the caller's wait for the answer: the
            # caller ends the link.
            self.expect_close(60)
            return
        try:
            accepted = kind == "tsdu" and self.connect(unit)
        except EOFError:
            if budget is not None:
                self.note(ev="confirm-cut", at=budget)
            raise
        if budget is not None:
            # The whole unit went: the connection is served as any other.
            self.note(ev="confirm-whole", length=self.sock.offered)
            self.sock = self.sock.sock
        if not accepted:
            self.note(ev="refused")
            self.expect_close()
            return
        if self.fault("duplicate-association"):
            self.note(ev="association-duplicated")
            self.send_tsdu(self.last_tsdu)
        while True:
            try:
                kind, unit = self.pending.pop(0) if self.pending else self.recv_unit()
            except EOFError:
                self.note(ev="closed")
                return
            if kind == "file":
                command, type_id, params = unit
                if command == 1:
                    self.get_file(type_id, params)
                elif command == 0:
                    self.receive_file(type_id, params)
                else:
                    self.note(ev="file-abort", during="idle")
                continue
            si, params, rest = split_spdu(unit)
            if si == 0x01:
                _, _, rest = split_spdu(rest)
                ctx, pdu = self.pdv(rest)
                answer = self.mms(pdu)
                if answer:
                    self.send_tsdu(self.data_transfer(answer))
            elif si == 0x09:
                ctx, rlrq = self.pdv(dict(session_params(params))[0xC1])
                self.note(ev="release")
                rlre = self.user_data(1, tlv(0x63, tlv(0x80, b"\x00")))
                self.send_tsdu(base.spdu(0x0A, bytes([0xC1, len(rlre)]) + rlre))
                self.expect_close()
                return
            elif si == 0x19:
                self.note(ev="abort")
                return
            else:
                self.note(ev="spdu", si=si)


def main(argv):
    p = tool_usage.Parser(description=__doc__)
    p.add_argument("--port", type=int, default=0, help="TCP port on 127.0.0.1 (default 0: one the system picks)")
    p.add_argument("--log", default="/dev/null", help="file of the JSON event lines (default none)")
    p.add_argument("--ied", default="KITE", help="IED name; the objects are in NAMEORV (default KITE)")
    p.add_argument("--serial", type=int, default=1234, help="serial number the recorder reports (default 1234)")
    p.add_argument("--hw", default="1.0", help="hardware version it reports (default 1.0)")
    p.add_argument("--sw", default="2.31",
                   help="software version it reports; it picks the object names (1.5, 1.6, 2.0, 2.31; default 2.31)")
    p.add_argument("--login", help="USER:PASSWORD the association must bring (default: any)")
    p.add_argument("--file", action="append",
                   help="TYPEID=PATH: serves PATH under the file type TYPEID (e.g. 250201=Record.bin); repeatable")
    p.add_argument("--config-dir",
                   help="folder of device files (a configuration set), each served under the type of its header")
    p.add_argument("--recv-dir", help="folder where files sent to the recorder are written")
    p.add_argument("--chunk", type=int, default=4096, help="octets of a file per TSDU (default 4096)")
    p.add_argument("--trickle-interval", type=float, default=2.0,
                   help="seconds between the octets of trickle-file (default 2)")
    p.add_argument("--fault", action="append",
                   help="KIND[:TYPE[:N]] from the list above (refuse-file:N, stall-file:TYPE, ...); repeatable")
    p.add_argument("--connections", type=int, default=1,
                   help="connections served one after the other, each awaited --wait seconds (default 1)")
    p.add_argument("--wait", type=float, default=30.0,
                   help="seconds each connection is awaited (default 30; 0: for ever); when a wait ends "
                        "first, the recorder says so on standard error and ends with status 1")
    p.add_argument("--call-in", help="HOST:PORT the recorder calls first (an auto-call)")
    p.add_argument("--ready", help="file that receives the port once listening")
    KitePq.add_arguments(p)
    args = p.parse_args(argv[1:])
    log = open(args.log, "w")
    server = KiteServer(log, args)
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", args.port))
    listener.listen(4)
    listener.settimeout(args.wait if args.wait > 0 else None)
    print("READY %d" % listener.getsockname()[1], flush=True)
    if args.ready:
        with open(args.ready + ".tmp", "w") as f:
            f.write("%d\n" % listener.getsockname()[1])
        os.rename(args.ready + ".tmp", args.ready)
    caller = None
    if args.call_in:
        host, _, port = args.call_in.rpartition(":")
        caller = socket.create_connection((host, int(port)), timeout=10)
        server.note(ev="called", to=args.call_in)
    status = 0
    for served in range(args.connections):
        try:
            server.sock, _ = listener.accept()
        except socket.timeout:
            sys.stderr.write("sim_kite.py: no connection within %g s: %d of %d connections served\n"
                             % (args.wait, served, args.connections))
            status = 1
            break
        server.sock.settimeout(40)
        try:
            server.serve()
        except EOFError:
            server.note(ev="closed")
        except Exception as e:  # a test reads the failure from the log
            server.note(ev="error", text=repr(e))
        server.sock.close()
        server.pending = []
    if caller:
        caller.close()
    return status


if __name__ == "__main__":
    sys.exit(tool_usage.run(main, sys.argv))
