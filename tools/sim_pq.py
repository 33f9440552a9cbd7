"""The PQ data of the simulated recorders: the PQ directory and the days of
periodic data and events, for the simulated Wren (sim_recorder.py) and the
simulated Kite (sim_kite.py).

Written from the instruction table of the link and the layouts of the PQ
files, not from the program:

Day files (--pq-periodic FILE, --pq-events FILE) are files as the fixture
writer (pq_fixtures.py) makes them: a 28-byte file header, then day blocks:
  Wren  day header 12 bytes (+4 u32 time, s since 1970 UTC; +8 u8 cards),
        each card a 12-byte header (+4 u32 data length) and its data
  Kite  day header 56 bytes (+40 u32 time; +44 u8 cards), each card a
        16-byte header (+4 u32 data length) and its data
A day asked for (s since 1970 of its midnight, UTC) is answered with the day
blocks whose time falls on that day; when none does the recorder has no data
for it.

The PQ directory (--pq-directory FILE serves those bytes instead):
  Wren  8-byte header (byte 1 'P', u16 at 2 the recorder number), then a u32
        time stamp per day of the periodic file, oldest first
  Kite  32-byte device-file header (u32 file type 250300 at 8, u16 recorder
        number at 12), an 8-byte block (u16 25000, u16 0, u32 entry count),
        then the time stamps as for the Wren

Wren instructions (after "Init Origin:" (0x58) with origin 4):
  0x29 "Ask Directory:" (1)               the PQ directory by polls
  0x44 "Get PQ periodic data:" (u32 s)    the day's periodic blocks by polls
  0xEE "Ask Event Log:" with 4 data bytes the day's event blocks by polls
A day without data: its polls are refused with F3 ("data requested not
available") until the next instruction or connection, which the recorder
answers as ever (it keeps no state of a day once another request comes).  Faults: --pq-day-timeout N: the N-th day asked (1-based, both
kinds counted) is acknowledged and its polls never answered, until the next
"Init Origin:" (with --pq-lose-after-timeout that first "Init Origin:" is
lost on its way: read and not answered, its repetition is answered); --pq-refuse-day N:CODE refuses the N-th day's instruction
with CODE (hex); --pq-day-cut N closes the connection at the second poll of
the N-th day asked (its first block delivered), as a line that drops.

Kite files (the file-get command with file type 250300 directory, 250301
periodic day, 250302 event day; parameter 6 holds the day's seconds, MSB
first): a day without data is refused with error 2; --pq-day-error N:E
refuses the N-th day asked with error E.

Each answer is logged: "pq directory 12 bytes", "pq periodic day 1700000000
3 blocks 812 bytes", "pq events day 1700000000 no data", "pq day 4 silent".
"""

import struct

KITE_PQ_DIRECTORY = 250300
KITE_PQ_PERIODIC = 250301
KITE_PQ_EVENTS = 250302
FILE_HEADER = 28


def split_days(data, series):
    """[(time, bytes of the day block)] of a PQ day file."""
    kite = series == "kite"
    day_size, time_at, cards_at = (56, 40, 44) if kite else (12, 4, 8)
    card_size = 16 if kite else 12
    days = []
    at = FILE_HEADER
    while at + day_size <= len(data):
        start = at
        time = struct.unpack_from("<I", data, at + time_at)[0]
        cards = data[at + cards_at]
        at += day_size
        for _ in range(cards):
            if at + card_size > len(data):
                at = len(data)
                break
            length = struct.unpack_from("<I", data, at + 4)[0]
            at = min(len(data), at + card_size + length)
        days.append((time, bytes(data[start:at])))
    return days


def read(path):
    if not path:
        return b""
    with open(path, "rb") as f:
        return f.read()


class PqData:
    """The PQ files of one recorder (see the module text)."""

    def __init__(self, series, number, periodic, events, directory):
        self.series = series
        self.number = number
        self.periodic = split_days(read(periodic), series) if periodic else []
        self.events = split_days(read(events), series) if events else []
        self.directory_bytes = read(directory) if directory else None
        self.asked = 0

    def directory(self):
        if self.directory_bytes is not None:
            return self.directory_bytes
        stamps = sorted({t for t, _ in self.periodic})
        body = b"".join(struct.pack("<I", t) for t in stamps)
        if self.series == "kite":
            head = bytearray(32)
            struct.pack_into("<IH", head, 8, KITE_PQ_DIRECTORY, self.number)
            return bytes(head) + struct.pack("<HHI", 25000, 0, len(stamps)) + body
        return struct.pack("<BBH4x", 0, ord("P"), self.number) + body

    def day(self, periodic, seconds):
        """The day blocks of the day that begins at seconds (UTC)."""
        days = self.periodic if periodic else self.events
        wanted = seconds // 86400
        blocks = [b for t, b in days if t // 86400 == wanted]
        return b"".join(blocks), len(blocks)


class WrenPq:
    """The PQ instructions of the simulated Wren."""

    def __init__(self, args, log, number):
        self.log = log
        self.data = PqData("wren", number, args.pq_periodic, args.pq_events, args.pq_directory)
        self.origin = None
        self.state = None          # None, "silent", "nodata" or "cut"
        self.asked = 0             # days asked
        self.timeout_day = args.pq_day_timeout
        self.lose_after_timeout = args.pq_lose_after_timeout
        self.cut_day = args.pq_day_cut
        self.polls = 0             # polls of the day being delivered
        self.refuse_day = {}
        for item in args.pq_refuse_day:
            n, _, code = item.partition(":")
            self.refuse_day[int(n)] = int(code, 16)

    @staticmethod
    def add_arguments(p):
        p.add_argument("--pq-periodic", help="periodic day file (tmpPq.p of the fixture writer)")
        p.add_argument("--pq-events", help="event day file (tmppq.e of the fixture writer)")
        p.add_argument("--pq-directory", help="bytes of the PQ directory")
        p.add_argument("--pq-day-timeout", type=int, help="day asked (1-based) whose polls go unanswered")
        p.add_argument("--pq-refuse-day", action="append", default=[],
                       help="N:CODE: the N-th day's instruction is refused with CODE (hex)")
        p.add_argument("--pq-lose-after-timeout", action="store_true",
                       help="the first frame after a day's time-out is lost, once")
        p.add_argument("--pq-day-cut", type=int,
                       help="day asked (1-based) whose second poll closes the connection")

    def on_poll(self, rec, line, code):
        """True when the poll is answered here; "cut" when the connection
        is to be closed."""
        if self.state == "cut":
            self.polls += 1
            if self.polls >= 2:
                rec.log("pq day %d cut" % self.asked)
                return "cut"
            return False
        if self.state == "silent":
            rec.log("pq day %d silent" % self.asked)
            return True
        if self.state == "nodata":
            rec.refuse(line, 0xF3)
            return True
        return False

    def forget_day(self):
        """A new request or connection: the day without data, or the day
        whose delivery was cut, is over.  A day's time-out holds until the
        next "Init Origin:"."""
        if self.state in ("nodata", "cut"):
            self.state = None

    def on_long(self, rec, line, control, data):
        self.forget_day()
        if control == 0x58:
            if self.state == "silent" and self.lose_after_timeout:
                self.lose_after_timeout = False
                rec.log("pq frame lost after the day's time-out")
                return True
            self.origin = (data[0], data[1] if len(data) > 1 else 0)
            self.state = None
            return False        # acknowledged by the other answers
        if self.origin is None or self.origin[0] != 4:
            return False
        if control == 0x29:
            body = self.data.directory()
            rec.log("pq directory %d bytes" % len(body))
            rec.ack(line)
            rec.start_delivery(body)
            return True
        if (control == 0x44 or control == 0xEE) and len(data) == 4:
            periodic = control == 0x44
            seconds = struct.unpack("<I", data)[0]
            self.asked += 1
            kind = "periodic" if periodic else "events"
            if self.asked in self.refuse_day:
                rec.log("pq %s day %d refused" % (kind, seconds))
                rec.refuse(line, self.refuse_day[self.asked])
                return True
            rec.ack(line)
            if self.asked == self.timeout_day:
                self.state = "silent"
                rec.log("pq %s day %d times out" % (kind, seconds))
                return True
            body, blocks = self.data.day(periodic, seconds)
            if not body:
                self.state = "nodata"
                rec.pending = None
                rec.log("pq %s day %d no data" % (kind, seconds))
                return True
            self.state = "cut" if self.asked == self.cut_day else None
            self.polls = 0
            rec.log("pq %s day %d %d blocks %d bytes" % (kind, seconds, blocks, len(body)))
            rec.start_delivery(body)
            return True
        return False


class KitePq:
    """The PQ files of the simulated Kite."""

    def __init__(self, args, number):
        self.data = PqData("kite", number, args.pq_periodic, args.pq_events, args.pq_directory)
        # Without PQ files the recorder has no PQ files to serve.
        self.active = bool(args.pq_periodic or args.pq_events or args.pq_directory)
        self.errors = {}
        for item in args.pq_day_error or []:
            n, _, e = item.partition(":")
            self.errors[int(n)] = int(e)
        self.asked = 0

    @staticmethod
    def add_arguments(p):
        p.add_argument("--pq-periodic", help="periodic day file (tmpPq.p of the fixture writer)")
        p.add_argument("--pq-events", help="event day file")
        p.add_argument("--pq-directory", help="bytes of the PQ directory")
        p.add_argument("--pq-day-error", action="append",
                       help="N:E: the N-th day asked is refused with error E")

    def content(self, type_id, params):
        """(bytes, None) for a PQ file, (None, error) when refused, None for
        another file type or without PQ files."""
        if not self.active:
            return None
        if type_id == KITE_PQ_DIRECTORY:
            return self.data.directory(), None
        if type_id not in (KITE_PQ_PERIODIC, KITE_PQ_EVENTS):
            return None
        self.asked += 1
        if self.asked in self.errors:
            return None, self.errors[self.asked]
        seconds = struct.unpack(">I", params[6][:4])[0] if 6 in params else 0
        body, _ = self.data.day(type_id == KITE_PQ_PERIODIC, seconds)
        if not body:
            return None, 2
        return body, None
