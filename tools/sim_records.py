#!/usr/bin/python3
"""The recorder-transaction answers of the simulated Lark or Wren recorder
(tools/sim_recorder.py): the file versions and the parameter files of the
recorder ("Ask Soft version:" is answered by sim_recorder.py itself).

Written from the instruction table of the link and the byte layouts of what
the recorder sends (not from the program):

  0x58 "Init Origin:"        (kind, sub-recorder[, 0]); kind 1 current
                             parameter file, 3 a revision, 4 a PQ card
                             (Lark: (0, sub-recorder + 1, 0))
  0xE6 "Ask File versions:"  one data frame: u16 system parameter version,
                             8 x u16 sub-recorder versions, u16 configuration
                             version, 8 x u16 PQ card versions (36 bytes)
  0x23 "Ask Config files:"   the system parameter record ('R', format
                             letter, body: u16 at 2 the version, u16 at 10
                             the recorder number, byte 47 / 53 the number of
                             sub-recorders, byte 63 the number of PQ cards)
  0xC9 "Ask Params:"         (flag[, revision lo, hi]): the parameter file of
                             the sub-recorder named by "Init Origin:", flag
                             255 only its header (Wren 46 bytes: u16 at 2 the
                             version, u16 at 10 the recorder number; Lark 64
                             bytes: byte 50 the version, byte 51 of
                             sub-recorder 0 the number of sub-recorders)
  0x43 "Get PQ params:"      (card): the PQ card file (u16 at 2 its version)

The files come from tools/param_fixtures.py descriptions.  What the
recorder holds is set with --params FILE, a JSON object (every key may be
left out):

  {"system": {"version": 5, "letter": "F", "pq_cards": 1, ...fixture keys},
   "subs": [{"version": 3, ...fixture keys}, ...],     one per sub-recorder
   "revisions": {"0": {"2": {...fixture keys}}},       older versions (else
                                                        made with that version)
   "pq": [{"config_version": 4, ...fixture keys}],
   "versions": {"system": 5, "subs": [3], "config": 9, "pq": [4]}}

"versions" is what "Ask File versions:" reports (by default what is served,
configuration version 0).

The records of the recorder are set with --records FILE, a JSON object:

  {"form": "C",                                   Wren directory entry form
   "records": [{"number": 1, "sub": 0, "rate": 4000000 (mHz), "pre": 1000,
                "samples": 10000, "analogs": 6, "digitals": 2,
                "time": [112, 3, 4, 5, 6, 6], "micro": 873437,
                "weight": 0, "revision": 1, "flags": 0}, ...]}

Without it the recorder holds records 1 and 2 of sub-recorder 0 (U1-U3,
I1-I3, "Trip" and "CB open").  Their
directory ("Ask Directory:", 0x29) is sent after "Init Origin:":

  Wren  6-byte header (byte 1 the form 'A', 'B' or 'C', u16 at 2 the
        recorder number), then entries of 32 (A), 98 (B) or 38 (C) bytes:
        byte 1 sub-recorder, u16 at 2 parameter revision, u16 at 4 record
        number, u32 at 6 rate (mHz), u32 at 10 pre-trigger samples, u32 at 14
        samples, u16 at 18 words per row, u8 at 20 bytes per word, u8 at 21
        flags, 22-27 year-1900, month, day, hour, minute, second; A: bytes
        28, 29 the hundredths and ten-thousandths of the second; B, C: u16 at
        28 the fraction in 1/60 ms, u16 at 30 trigger weight, u16 at 32, u8
        at 34, u8 at 35, u16 at 36 (the extension)
  Lark  32-byte entries: byte 0 = 59 - sub-recorder, byte 1 'L', bytes 2-4
        the recorder number (3 digits), 6-9 the record number (4 digits),
        byte 13 units | tens << 4 and byte 14 hundreds | (exponent + 11) << 4
        of the rate in Hz, u16 at 18 and byte 20 the length in blocks of
        512 words, u16 at 22 pre-trigger samples, bytes 26-31 the packed
        trigger time

"Set date limits:" (0xE9: year - 1900, month, day, 0, 0, 0) after an "Init
Origin:" of origin 3 leaves out the records triggered before that day.

"Ask Aquis.:" (0x89: record number lo, hi, mode; bit 7 of the mode asks for
ZMODEM) sends the record made from a formula (unless --file is given): a
5-byte block ('R', u32 rows sent), then the rows of the samples first ..
last ("Set samples limits:", 0xE8: u32 first, u32 last; both 0: the whole
record; a Lark acknowledges the instruction, logs "limits E8 ... ignored"
and always sends its whole record).  A row holds the words of the analog
channels, then the digital words: Wren big-endian analog words, digital
words little-endian; Lark two planes (the high bytes of the row's words,
then their low bytes) behind one row that is no sample.  The record is a
fault as a recorder sees it (the trigger at sample "pre"): with six
analog channels or more U1-U3 (V)
then I1-I3 (A), with fewer only currents I1.. ("names" gives other names,
analog channels first, then the digital ones, 16 bytes each, any
characters; an analog name starting with U is a voltage); 230 V and 5 A of load before the
trigger; after it phase L1's current rises from the load current to 40 A
RMS with a decaying DC offset and its voltage dips to 35 %; the breaker's
contacts part 60 ms after the trigger and each phase's current stops at its
own next current zero (L1's voltage recovers then).  A sample is round(value / "scale"[c])
(default 1/16 V and 1/128 A a step).  Digital channel 1 "Trip" is active
20 ms after the trigger, 2 "CB open" 60 ms after it, channel j from 3 on
from 5 (j - 1) ms to 200 ms later; an active channel's bit j % 16 of word
j // 16 is then clear (inputs are active low).  Over TCP with
--tcp-transfer the record goes by the TCP file transfer, on a serial line
with bit 7 of the mode by ZMODEM (lrzsz "sz"; with --zmodem-pipe sz reads
it from a named pipe and announces no length), else by blocks.

  sim_recorder.py --records R.json --print-record N   the samples as CSV:
      sample, time in us from the first sample, each analog channel in
      physical units, the digital bits as one integer (channel 1 in bit 0)
  sim_recorder.py --records R.json --write-record N FILE   the bytes sent  Every answer is logged, e.g. "params sub 2 kind 1
flag 00 rev 0 sent 812 bytes", "file versions 0500...".

On its own it prints what a recorder given these files serves (the file
versions, then one line per record of the directory), so that a --params
or --records file can be tried before a test or the main job uses it:

  sim_records.py [--params FILE] [--records FILE] [--series wren|lark]
"""

import hashlib
import json
import math
import subprocess
import tempfile
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import param_fixtures  # noqa: E402
import tool_usage  # noqa: E402

MAX_SUBS = 6
MAX_PQ = 8

RECORD_DEFAULTS = {"number": 1, "sub": 0, "rate": 4000000, "pre": 1000, "samples": 10000,
                   "analogs": 6, "digitals": 2, "time": [112, 3, 4, 5, 6, 6], "micro": 873437,
                   "weight": 0, "revision": 1, "flags": 0, "ext": [0x3132, 0x34, 0x35, 0x3637]}
DEFAULT_RECORDS = [{"number": 1, "samples": 2000, "pre": 400},
                   {"number": 2, "time": [112, 3, 4, 7, 0, 1], "micro": 250000, "weight": 5}]


NOMINAL_V = 230.0  # phase-to-neutral RMS
LOAD_A = 5.0       # load current RMS
FAULT_A = 40.0     # fault current RMS of the faulted phase
TRIP_S = 0.020     # the trip contact closes after the trigger
OPEN_S = 0.060     # the breaker has opened (no current from then on)
TAU_S = 0.040      # time constant of the fault current's DC offset


def channel(r, c):
    """(name, unit) of analog channel c: with six channels or more
    U1-U3 (V) and I1-I3 (A), then currents; with fewer, currents."""
    names = r.get("names")
    if names and c < len(names):
        name = names[c]
        return name, "V" if name.startswith("U") else "A"
    if r["analogs"] >= 6 and c < 3:
        return "U%d" % (c + 1), "V"
    k = c - 3 if r["analogs"] >= 6 else c
    return "I%d" % (k + 1), "A"


def phase(r, c):
    """The phase (0, 1, 2) of analog channel c."""
    k = c - 3 if r["analogs"] >= 6 and c >= 3 else c
    return k % 3


W = 2 * math.pi * 50
LOAD_LAG = math.radians(25)   # the load's power factor angle
FAULT_LAG = math.radians(80)  # the fault loop's angle


def fault_current(p, t):
    """The current of phase p (0, 1, 2) at t seconds from the trigger while
    the breaker conducts: the load before the trigger; after it phase L1's
    fault current, which starts from the load current's instantaneous value
    (the difference decays as the DC offset); the other phases keep their
    load."""
    ph = -2 * math.pi * p / 3
    load = LOAD_A * math.sqrt(2) * math.sin(W * t + ph - LOAD_LAG)
    if t < 0 or p != 0:
        return load
    amp = FAULT_A * math.sqrt(2)
    at_trigger = LOAD_A * math.sqrt(2) * math.sin(ph - LOAD_LAG)
    offset = (at_trigger - amp * math.sin(ph - FAULT_LAG)) * math.exp(-t / TAU_S)
    return amp * math.sin(W * t + ph - FAULT_LAG) + offset


_INTERRUPTIONS = {}


def interruption(p):
    """When phase p's current stops (s after the trigger): the breaker's
    contacts part OPEN_S after the trigger and each pole interrupts at the
    next zero of its own current."""
    if p not in _INTERRUPTIONS:
        step = 1e-5
        t = OPEN_S
        before = fault_current(p, t)
        while True:
            after = fault_current(p, t + step)
            if before == 0 or (before < 0) != (after < 0):
                break
            t, before = t + step, after
        lo, hi = t, t + step
        for _ in range(60):
            mid = (lo + hi) / 2
            if (fault_current(p, mid) < 0) == (before < 0) and fault_current(p, mid) != 0:
                lo = mid
            else:
                hi = mid
        _INTERRUPTIONS[p] = hi
    return _INTERRUPTIONS[p]


def channel_wave(r, c):
    """The value of analog channel c as a function of the sample number:
    load before the trigger (sample "pre"), a fault of phase 1 (L1) after
    it: its current several times higher with a decaying DC offset from
    the load current on, its voltage dipping; the breaker opens OPEN_S
    after the trigger, each phase's current stops at its next current zero
    and L1's voltage comes back then.  What depends on the channel alone is
    worked out once."""
    pre, rate = r["pre"], r["rate"]
    p = phase(r, c)
    if channel(r, c)[1] == "V":
        full = NOMINAL_V * math.sqrt(2)
        shift = 2 * math.pi * p / 3
        dip_end = interruption(0) if p == 0 else None

        def voltage(i):
            t = (i - pre) * 1000.0 / rate
            amp = full * 0.35 if dip_end is not None and 0 <= t < dip_end else full
            return amp * math.sin(W * t - shift)
        return voltage
    stop = interruption(p)

    def current(i):
        t = (i - pre) * 1000.0 / rate
        return 0.0 if t >= stop else fault_current(p, t)
    return current


def physical(r, c, i):
    """Value of analog channel c at sample i (channel_wave)."""
    return channel_wave(r, c)(i)


def channel_values(r, c, first, last):
    """The recorder's words of analog channel c at samples first..last."""
    wave, s, lark = channel_wave(r, c), scale(r, c), r.get("lark")
    values = [int(round(wave(i) / s)) for i in range(first, last + 1)]
    return [max(-2048, min(2047, v)) for v in values] if lark else values


def analog_value(r, c, i):
    """The recorder's word of analog channel c at sample i."""
    return channel_values(r, c, i, i)[0]


def digital_stretch(j):
    """Digital channel j is active from the first to the second time (s
    from the trigger): "Trip" (j 0) closes TRIP_S after the trigger, "CB
    open" (j 1) OPEN_S after it; the others pick up 5 ms apart from the
    trigger on and drop out 200 ms later."""
    if j == 0:
        return TRIP_S, math.inf
    if j == 1:
        return OPEN_S, math.inf
    return 0.005 * j, 0.005 * j + 0.2


def sample_time(r, i):
    """Sample i's time from the trigger, in seconds."""
    return (i - r["pre"]) * 1000.0 / r["rate"]


def digital_active(r, j, i):
    start, end = digital_stretch(j)
    return start <= sample_time(r, i) < end


def scale(r, c):
    s = r.get("scale")
    if s and c < len(s):
        return s[c]
    if r.get("lark"):
        # A 12-bit sample: 0.25 V and 0.125 A a step.
        return 0.25 if channel(r, c)[1] == "V" else 0.125
    return 0.0625 if channel(r, c)[1] == "V" else 0.0078125


def lark_word(r, i, w):
    """Word w of a Lark row at sample i: the 12-bit sample of analog channel
    w in its low twelve bits (the high byte's low nibble and the low byte),
    the event channels in the high byte's top nibble: event channel j
    (group g = j // 8, channel k = j % 8 of the group) is bit 7 - g % 4 of
    the high byte of word (g // 4) * 8 + k, set when active."""
    v = analog_value(r, w, i) & 0x0FFF if w < r["analogs"] else 0
    for j in range(r["digitals"]):
        g, k = j // 8, j % 8
        if (g // 4) * 8 + k == w and digital_active(r, j, i):
            v |= 1 << (15 - g % 4)
    return v


def record_rows(r, first, last, lark):
    """The rows of samples first..last of record r; a Lark's first row is
    no sample (zeros), the samples first..last - 1 follow it."""
    na, nd = r["analogs"], r["digitals"]
    w = words_per_row(r)
    out = bytearray()
    if lark:
        out += bytes(2 * w)
        for i in range(first, last):
            words = [lark_word(r, i, c) for c in range(w)]
            out += bytes(x >> 8 for x in words) + bytes(x & 0xFF for x in words)
        return bytes(out)
    # Each channel's values a column at a time: the same values as
    # analog_value and digital_active give sample by sample, computed with
    # the channel's unit, phase and scale looked up once.
    columns = [channel_values(r, c, first, last) for c in range(na)]
    states = []
    for k in range((nd + 15) // 16):
        column = [0xFFFF] * (last + 1 - first)
        for j in range(16 * k, min(nd, 16 * k + 16)):
            lo, hi = digital_span(r, j, first, last + 1)
            keep = ~(1 << (j % 16))
            column[lo - first:hi - first] = [v & keep for v in column[lo - first:hi - first]]
        states.append(column)
    analog_row = struct.Struct(">%dH" % na)
    state_row = struct.Struct("<%dH" % len(states))
    for n in range(last + 1 - first):
        out += analog_row.pack(*[column[n] & 0xFFFF for column in columns])
        out += state_row.pack(*[column[n] for column in states])
    return bytes(out)


def digital_span(r, j, first, end):
    """The samples i of first..end - 1 where digital_active(r, j, i) holds,
    as [lo, hi): the channel is active over one stretch of time and a
    sample's time grows with it, so both ends are found by bisection."""
    def first_from(time, lo):
        hi = end
        while lo < hi:
            mid = (lo + hi) // 2
            if sample_time(r, mid) >= time:
                hi = mid
            else:
                lo = mid + 1
        return lo
    start, stop = digital_stretch(j)
    lo = first_from(start, first)
    return lo, first_from(stop, lo)


def record_csv(r, first=0, last=None):
    last = r["samples"] - 1 if last is None else last
    if r.get("lark"):
        last -= 1  # the first of a Lark's rows is no sample
    lines = []
    for i in range(first, last + 1):
        t = (i - first) * 1e9 / r["rate"]
        vals = ["%.6g" % (analog_value(r, c, i) * scale(r, c)) for c in range(r["analogs"])]
        bits = sum(1 << j for j in range(r["digitals"]) if digital_active(r, j, i))
        lines.append(",".join([str(i - first), "%.0f" % t] + vals + [str(bits)]))
    return "\n".join(lines) + "\n"


def lark_record(r):
    """A Lark record as the recorder keeps it: the event channels lie in
    words 0..7 (groups 0 to 3) or 0..15, so a record with events has at
    least that many analog channels; its length is whole blocks of 512
    words."""
    r["lark"] = True
    if r["digitals"]:
        groups = (r["digitals"] + 7) // 8
        r["analogs"] = max(r["analogs"], 8 * ((groups + 3) // 4))
    w = words_per_row(r)
    r["samples"] = r["samples"] * w // 512 * 512 // w
    return r


def lark_description(r):
    """The Lark parameter file's analog inputs and event groups of record
    r: full scale and scale 2047 (the 12-bit sample's full range) and the
    full scale as an RMS value in front of the unit text (the peak divided
    by the square root of 2), so that the gain is the record's step per
    count."""
    an = []
    for c in range(r["analogs"]):
        name, unit = channel(r, c)
        an.append({"page": 1, "pos": c, "capo": 0x00, "fs": 2047, "scale": 2047, "name": name,
                   "unit": "%.10g %s" % (scale(r, c) * 2047 / math.sqrt(2), unit)})
    groups = (r["digitals"] + 7) // 8
    return {"analogs": an, "groups": [{"page": 1, "pos": 0, "name": "Events %d" % (g + 1)} for g in range(groups)],
            "channel_names": [digital_name(j) for j in range(8 * groups)]}


def digital_name(j):
    return {0: "Trip", 1: "CB open"}.get(j, "D%d" % (j + 1))


def words_per_row(r):
    if r.get("lark"):
        return r["analogs"]  # the events lie in the analog words
    return r["analogs"] + (r["digitals"] + 15) // 16


def wren_entry(r, form):
    size = {"A": 32, "B": 98, "C": 38}[form]
    e = bytearray(size)
    e[1] = r["sub"]
    struct.pack_into("<HHIIIHBB", e, 2, r["revision"], r["number"], r["rate"], r["pre"],
                     r["samples"], words_per_row(r), 2, r["flags"])
    e[22:28] = bytes(r["time"])
    micro = r["micro"]
    if form == "A":
        e[28] = micro // 10000
        e[29] = (micro % 10000) // 100
        struct.pack_into("<H", e, 30, r["weight"])
    else:
        struct.pack_into("<HH", e, 28, micro * 60 // 1000, r["weight"])
        x = r["ext"]
        struct.pack_into("<HBBH", e, 32, x[0], x[1], x[2], x[3])
    return bytes(e)


def lark_rate(rate_mhz):
    """Mantissa (0..999) and exponent of a rate in Hz."""
    hz = rate_mhz // 1000
    e = 0
    while hz > 999:
        hz //= 10
        e += 1
    return hz, e


def lark_entry(r, number):
    e = bytearray(32)
    e[0] = 59 - r["sub"]
    e[1] = ord("L")
    e[2:5] = ("%03d" % (number % 1000)).encode()
    e[6:10] = ("%04d" % (r["number"] % 10000)).encode()
    m, x = lark_rate(r["rate"])
    e[13] = (m % 10) | ((m // 10 % 10) << 4)
    e[14] = (m // 100) | ((x + 11) << 4)
    words = r.get("lark_words", words_per_row(r))
    blocks = r["samples"] * words // 512
    struct.pack_into("<HB", e, 18, blocks & 0xFFFF, 1)
    struct.pack_into("<H", e, 22, r["pre"])
    y, mo, d, h, mi, sec = r["time"]
    hund = r["micro"] // 10000
    tenk = (r["micro"] % 10000) // 100
    e[26] = (d & 31) | ((hund >> 4) & 7) << 5
    e[27] = (mo & 15) | (hund & 15) << 4
    e[28] = (y % 100) & 0x7F
    e[29] = (h & 31) | ((tenk >> 4) & 7) << 5
    e[30] = (mi & 63) | ((tenk >> 2) & 3) << 6
    e[31] = (sec & 63) | (tenk & 3) << 6
    return bytes(e)


def _poke16(buf, at, value):
    struct.pack_into('<H', buf, at, value & 0xFFFF)


class RecordAnswers:
    """The answers of one simulated recorder; `handle` takes the host's
    long frames it knows and returns True when it answered."""

    def __init__(self, args, log, lark):
        self.a = args
        self.made = {}  # record bytes by their description and limits
        self.log = log
        self.lark = lark
        self.number = args.number
        desc = {}
        if getattr(args, 'params', None):
            desc = tool_usage.load_json('--params', args.params)
        self.desc = desc
        self.origin = (0, 0)
        self.date_limit = None
        records = {}
        if getattr(args, 'records', None):
            records = tool_usage.load_json('--records', args.records)
        self.form = records.get('form', 'C')
        self.limits = (0, 0)
        self.records = [dict(RECORD_DEFAULTS, **r) for r in records.get('records', DEFAULT_RECORDS)]
        if lark:
            self.records = [lark_record(r) for r in self.records]

    @staticmethod
    def add_arguments(p):
        p.add_argument('--params', help='JSON description of the parameter files (see sim_records.py)')
        p.add_argument('--records', help='JSON list of the records (see sim_records.py)')
        p.add_argument('--directory-raw', help='file sent as the directory of every sub-recorder')
        p.add_argument('--print-record', type=int, help='print record N as CSV and exit')
        p.add_argument('--write-record', nargs=2, metavar=('N', 'FILE'), help='write record N as sent and exit')
        p.add_argument('--zmodem-pipe', action='store_true',
                       help='ZMODEM\'s sz reads the record from a named pipe (it then announces no length)')
        p.add_argument('--record-cache', metavar='DIR',
                       help='folder keeping the bytes of each record made (by its description and sample '
                            'limits), so that a large record is made once')

    # --- the files --------------------------------------------------------

    def subs(self):
        subs = self.desc.get('subs')
        if subs is None:
            subs = [{}]
        return subs[:MAX_SUBS]

    def pq_cards(self):
        return self.desc.get('pq', [])[:MAX_PQ]

    def sub_version(self, s):
        return self.subs()[s].get('version', 1)

    def system_record(self):
        d = dict(self.desc.get('system', {}))
        version = d.pop('version', 1)
        letter = d.pop('letter', 'F')
        d['version'] = letter
        d.setdefault('pq_sets', len(self.pq_cards()))
        data, _ = param_fixtures.system_file(d)
        rec = bytearray(data[12:])
        _poke16(rec, 2, version)
        _poke16(rec, 10, d.get('number', self.number))
        count = d.get('sub_count', len(self.subs()))
        rec[47] = count
        if len(rec) > 53:
            rec[53] = count
        return bytes(rec)

    def sub_file(self, s, revision=None):
        """The data of sub-recorder s as the recorder sends it (without the
        frame that the program puts around it)."""
        if revision is None:
            d = dict(self.subs()[s])
            version = d.pop('version', 1)
        else:
            revs = self.desc.get('revisions', {}).get(str(s), {})
            d = dict(revs.get(str(revision), {}))
            d.pop('version', None)
            version = revision
        number = d.pop('number', self.number)
        if self.lark:
            d['kind'] = 23
            recs = [r for r in self.records if r["sub"] == s]
            if 'analogs' not in d and recs:
                d.update(lark_description(recs[0]))
            data, _ = param_fixtures.lark_file(d)
            body = bytearray(data[13:])
            body[50] = version & 0xFF
            if s == 0:
                body[51] = 2 if len(self.subs()) > 1 else 1
        else:
            d['kind'] = 22
            # The program writes the tag, the length and the kind byte in
            # front of what the recorder sends: no other block before it.
            d.setdefault('before', [])
            if 'blocks' not in d:
                self.describe_channels(s, d)
            data, _ = param_fixtures.wren_file(d)
            body = bytearray(data[13:])
            _poke16(body, 2, version)
            _poke16(body, 10, number)
        return bytes(body)

    def describe_channels(self, s, d):
        """Input blocks that describe the channels of the records of
        sub-recorder s (its first record): per analog channel c an input
        header and an analog input (version 'D': gain 16 x the scale, 16-bit
        samples, no RMS rule, word c, circuit mask 1: the channel belongs to
        the file's one circuit "Analog 1"), per digital channel j an input
        header before each word's first channel and a digital input (word
        analogs + j // 16; its bit number gives bit j % 16 of the little-
        endian word: the number is that bit with bit 3 inverted)."""
        recs = [r for r in self.records if r["sub"] == s]
        if not recs:
            return
        r = recs[0]
        na, nd = r["analogs"], r["digitals"]
        inputs = []
        for c in range(na):
            name, unit = channel(r, c)
            inputs.append({"code": 0})
            # Flag bits 2-3: the quantity (0 voltage, 1 current), as the
            # unit text says; bit 1 the RMS rule, bit 4 bipolar.
            inputs.append({"code": 1, "name": name, "unit": unit, "gain": scale(r, c) / 0.0625,
                           "offset": 0.0, "polarity": 0x12 | (0x04 if unit == "A" else 0x00),
                           "b5": phase(r, c) + 1, "dw48": 1, "dw52": 0,
                           "fs": 2047, "min": -32767 * scale(r, c), "max": 32767 * scale(r, c)})
        for j in range(nd):
            if j % 16 == 0:
                inputs.append({"code": 0})
            inputs.append({"code": 2, "name": digital_name(j), "b2": (j % 16) ^ 8})
        channels = [i for i in inputs if i["code"] != 0]
        for inp, name in zip(channels, r.get("names", [])):
            inp["name"] = name
        d.setdefault('version', 'D')
        d.setdefault('channels', words_per_row(r))
        d['blocks'] = [{"ramctrl": d.pop('ramctrl', 1), "muldex": 7, "inputs": inputs}]

    def pq_file(self, card):
        d = dict(self.pq_cards()[card])
        data, _ = param_fixtures.pqcfg_file(d)
        return data

    def file_versions(self):
        v = self.desc.get('versions', {})
        subs = v.get('subs', [self.sub_version(s) for s in range(len(self.subs()))])
        pq = v.get('pq', [c.get('config_version', 0x0102) for c in self.pq_cards()])
        system = v.get('system', self.desc.get('system', {}).get('version', 1))
        out = struct.pack('<H', system)
        out += b''.join(struct.pack('<H', x) for x in (list(subs) + [0] * 8)[:8])
        out += struct.pack('<H', v.get('config', 0))
        out += b''.join(struct.pack('<H', x) for x in (list(pq) + [0] * 8)[:8])
        return out

    # --- the instructions -------------------------------------------------

    def handle_short(self, rec, line, code):
        if code == 0x58:
            # "Init Origin:" without parameters: the system parameters.
            self.origin = (0, 0)
            self.date_limit = None
            rec.log('init origin')
            rec.ack(line)
            return True
        if code in (0x23, 0xE6, 0x29, 0xC9, 0x43):
            # An instruction without parameters goes as a short frame.
            return self.handle(rec, line, code, b'')
        return False

    def handle(self, rec, line, control, data):
        if control == 0x58:
            kind = data[0] if data else 0
            sub = data[1] if len(data) > 1 else 0
            self.origin = (kind, sub)
            self.date_limit = None
            self.limits = (0, 0)
            rec.log('init origin %s' % data.hex())
            rec.ack(line)
            return True
        if control == 0xE6 and not self.lark:
            block = self.file_versions()
            rec.log('file versions %s' % block.hex())
            rec.ack(line)
            rec.start_delivery(block)
            return True
        if control == 0x23:
            body = self.system_record()
            rec.log('system params sent %d bytes' % len(body))
            rec.ack(line)
            rec.start_delivery(body)
            return True
        if control == 0xC9:
            return self.ask_params(rec, line, data)
        if control == 0xE9 and len(data) == 6:
            if self.origin[0] != 3:
                rec.log('date limits %s refused (origin %r)' % (data.hex(), self.origin))
                rec.refuse(line, 0xF8)
                return True
            self.date_limit = tuple(data[:3])
            rec.log('limits E9 %s' % data.hex())
            rec.log('date limits %d %d %d' % self.date_limit)
            rec.ack(line)
            return True
        if control == 0xE8 and len(data) == 8:
            if self.lark:
                # A Lark knows no sample window: it sends its whole record.
                rec.log('limits E8 %s ignored' % data.hex())
                rec.ack(line)
                return True
            self.limits = struct.unpack('<II', data)
            rec.log('limits E8 %s' % data.hex())
            rec.ack(line)
            return True
        if control == 0x89 and not self.a.file:
            return self.ask_record(rec, line, data)
        if control == 0x29:
            body = self.directory(rec)
            rec.ack(line)
            rec.start_delivery(body)
            return True
        if control == 0x43 and not self.lark:
            card = data[0] if data else 0
            if self.origin != (4, card) or card >= len(self.pq_cards()):
                rec.log('pq params card %d refused (origin %r)' % (card, self.origin))
                rec.refuse(line, 0xF8)
                return True
            body = self.pq_file(card)
            rec.log('pq params card %d sent %d bytes' % (card, len(body)))
            rec.ack(line)
            rec.start_delivery(body)
            return True
        return False

    def standalone(self):
        """--print-record and --write-record."""
        if self.a.print_record is not None:
            r = self.find_record(self.a.print_record)
            if r is None:
                sys.stderr.write('no record %d\n' % self.a.print_record)
                return 1
            sys.stdout.write(record_csv(r))
            return 0
        number, path = self.a.write_record
        r = self.find_record(int(number))
        if r is None:
            sys.stderr.write('no record %s\n' % number)
            return 1
        with open(path, 'wb') as f:
            f.write(self.record_bytes(r))
        return 0

    def find_record(self, number):
        for r in self.records:
            if r["number"] == number:
                return r
        return None

    def record_bytes(self, r):
        first, last = self.limits
        if first == 0 and last == 0:
            last = r["samples"] - 1
        last = min(last, r["samples"] - 1)
        folder = getattr(self.a, 'record_cache', None)
        path = None
        key = hashlib.sha1(json.dumps([r, first, last, self.lark], sort_keys=True).encode()).hexdigest()
        # A record asked for again in this session is made once.
        if key in self.made:
            return self.made[key]
        if folder:
            path = os.path.join(folder, 'record-%s.bin' % key)
            if os.path.exists(path):
                with open(path, 'rb') as f:
                    self.made[key] = f.read()
                return self.made[key]
        rows = record_rows(r, first, last, self.lark)
        body = b"R" + struct.pack("<I", max(0, last - first + 1)) + rows
        self.made[key] = body
        if path:
            os.makedirs(folder, exist_ok=True)
            part = '%s.%d' % (path, os.getpid())
            with open(part, 'wb') as f:
                f.write(body)
            os.replace(part, path)
        return body

    def ask_record(self, rec, line, data):
        number = data[0] | data[1] << 8 if len(data) >= 2 else 0
        mode = data[2] if len(data) >= 3 else 0
        r = self.find_record(number)
        if r is None:
            rec.log('ask record %d refused' % number)
            rec.refuse(line, 0xE2)
            return True
        body = rec.record_sent(self.record_bytes(r))
        rec.log('ask record %d mode %02X sending %d bytes' % (number, mode, len(body)))
        rec.ack(line)
        if line.sock and self.a.tcp_transfer:
            rec.tcp_transfer(line, body)
        elif mode & 0x80 and not line.sock:
            self.zmodem(rec, line, body, number)
        else:
            rec.start_delivery(body)
        return True

    def zmodem(self, rec, line, body, number):
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, 'rec%d.bin' % number)
            fault = rec.faults.get('silent-in-record')
            writer = None
            if getattr(self.a, 'zmodem_pipe', False) and not fault:
                os.mkfifo(path)
                writer = subprocess.Popen(['/bin/sh', '-c', 'exec cat >"$0"', path], stdin=subprocess.PIPE)
            else:
                with open(path, 'wb') as f:
                    f.write(body)
            if fault:
                self.zmodem_then_silent(rec, line, path, int(fault[0]))
                return
            sz = subprocess.Popen(['sz', '-b', '-q', path], stdin=line.fd, stdout=line.fd,
                                  stderr=subprocess.DEVNULL)
            try:
                if writer:
                    writer.communicate(body, timeout=300)
                r = sz.wait(timeout=300)
            finally:
                for p in (writer, sz):
                    if p and p.poll() is None:
                        p.kill()
                        p.wait()
            rec.log('zmodem sent %d bytes%s, sz %d' % (len(body), ' from a pipe' if writer else '', r))

    def zmodem_then_silent(self, rec, line, path, limit):
        # The first bytes of what sz sends go out, then the line falls silent.
        p = subprocess.Popen(['sz', '-b', '-q', path], stdin=line.fd, stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL)
        sent = 0
        while sent < limit:
            chunk = os.read(p.stdout.fileno(), min(4096, limit - sent))
            if not chunk:
                break
            line.write(chunk)
            sent += len(chunk)
        p.kill()
        p.wait()
        rec.silent_in_record(limit)

    def directory(self, rec):
        if getattr(self.a, 'directory_raw', None):
            with open(self.a.directory_raw, 'rb') as f:
                body = f.read()
            rec.log('directory raw %d bytes' % len(body))
            return body
        if self.lark:
            sub = self.origin[1] - 1 if self.origin[1] else 0
        else:
            sub = self.origin[1]
        chosen = [r for r in self.records if r["sub"] == sub and
                  (self.date_limit is None or tuple(r["time"][:3]) >= self.date_limit)]
        if self.lark:
            for r in chosen:
                # The length in blocks counts rows of the sub-recorder's words.
                r.setdefault("lark_words", self.sub_file(sub)[24] if sub < len(self.subs()) else 1)
            body = b"".join(lark_entry(r, self.number) for r in chosen)
        else:
            head = bytearray(6)
            head[0] = ord("D")
            head[1] = ord(self.form)
            struct.pack_into("<H", head, 2, self.number)
            body = bytes(head) + b"".join(wren_entry(r, self.form) for r in chosen)
        rec.log('directory sub %d form %s records %s' % (sub, "L" if self.lark else self.form,
                                                          ",".join(str(r["number"]) for r in chosen)))
        return body

    def ask_params(self, rec, line, data):
        flag = data[0] if data else 0
        revision = data[1] | data[2] << 8 if len(data) >= 3 else 0
        kind, sub = self.origin
        if self.lark:
            s = sub - 1
            kind = 1
        else:
            s = sub
        if kind not in (1, 3) or not 0 <= s < len(self.subs()):
            rec.log('params sub %d kind %d refused' % (s, kind))
            rec.refuse(line, 0xF9)
            return True
        body = self.sub_file(s, revision if kind == 3 else None)
        if flag == 255:
            body = body[:64 if self.lark else 46]
        rec.log('params sub %d kind %d flag %02X rev %d sent %d bytes' % (s, kind, flag, revision, len(body)))
        rec.ack(line)
        rec.start_delivery(body)
        return True


def main():
    p = tool_usage.Parser(description=__doc__)
    p.add_argument('--params', help='JSON description of the parameter files')
    p.add_argument('--records', help='JSON list of the records')
    p.add_argument('--series', choices=['wren', 'lark'], default='wren')
    p.add_argument('--number', type=int, default=1234, help='recorder number')
    a = p.parse_args()
    answers = RecordAnswers(a, lambda text: None, a.series == 'lark')
    v = struct.unpack('<H8HH8H', answers.file_versions())
    print('file versions: system %d, sub-recorders %s, configuration %d, PQ cards %s' %
          (v[0], ' '.join(str(x) for x in v[1:1 + len(answers.subs())]) or '-', v[9],
           ' '.join(str(x) for x in v[10:10 + len(answers.pq_cards())]) or '-'))
    for r in answers.records:
        t = r['time']
        print('record %d of sub-recorder %d: %d samples, %d before the trigger, at %g Hz; '
              '%d analog and %d digital channels; trigger %04d-%02d-%02d %02d:%02d:%02d.%06d' %
              (r['number'], r['sub'], r['samples'], r['pre'], r['rate'] / 1000.0, r['analogs'],
               r['digitals'], 1900 + t[0], t[1], t[2], t[3], t[4], t[5], r['micro']))
    return 0


if __name__ == '__main__':
    sys.exit(tool_usage.run(main))
