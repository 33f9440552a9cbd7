#!/usr/bin/python3
"""Fixture writer for the periodic PQ data file "tmpPq.p" of the Wren and
Kite recorders.

Written from the file's byte tables (file header, the day and card headers of
each series, the card data header, the ten-minute blocks and their header,
the statistic and histogram area and the completion tags), not from the
readers, so that tests built on it catch the readers' faults.

Layout: a 28-byte file header (u16 serial number little-endian, u8 recorder
type: 3 for a Kite file), then per day a day header and its cards; a card is
a card header and dataLength bytes of card data: a 40-byte card data header,
nbBlocks ten-minute blocks of blockSize 16-bit words (a 32-byte block header
included, the last word the completion tag), then sections A to D and one
completion tag.

Byte orders inside the card data: Wren every 16-bit and 32-bit field
big-endian; Kite 16-bit fields little-endian and 32-bit fields as two
little-endian words, the more significant first.  Day and card headers are in
host (little-endian) order in both series:
    Wren day header (12): +2 u16 serial, +4 u32 time, +8 u8 cards
    Wren card header (12): +0 u8 card, +4 u32 data length, +8 u8 blocks
    Kite day header (56): +12 u16 serial, +40 u32 time, +44 u8 cards,
                          +48 i32 error (-1: none)
    Kite card header (16): +0 u32 board id (5600 + card), +4 u32 data
                           length, +8 u8 blocks

The description (a dict, every key has a default):
    series "wren" | "kite", serial, type (header byte 2), days [day]
    day:   time (seconds since 1970), serial, error (Kite only: the Wren
           header has no error field), cards [card], and
           nbCards where the header should announce another count
    card:  number, blockSize (words; default fits the longest block),
           minMax, harmonicInPercent, maxQuantity, blocks [block],
           generate {"count": n, "words": m, "seed": s} for n blocks of m
           pseudo-random value words at indexes 0..n-1,
           sections {"A": [words], "B": ..., "C": ..., "D": ...},
           sizes {"A": n, ...} where the header should announce other sizes,
           areaTag (0x5555), pad (bytes added at the end of the card data),
           overrides of the header fields: nb10MinBlocks (card header),
           cdhBlocks and cdhBlockSize (card data header), dataLength,
           board (Kite), and
           omitData (true: the card header alone)
    block: index, index15 (0xFFFF), conformity [6 words], flags, words
           [value words], tag (0x5555)
A word is an integer (taken modulo 65536), {"f32": x} or {"u32": x} (two
words in the series' 32-bit order).

Expected JSON: the file's layout and what a reader must see of it: per day
its date (days since 1899-12-30, the time without bias), and per card its
number, block count, sizes, the offset of every block and of the area.

On the command line:

    pq_fixtures.py periodic OUTDIR [JSON] [--name NAME] [--cut N]
                   [--set KEY=VALUE ...] [--scale days=N]
    pq_fixtures.py wren OUTDIR [JSON] [--cut N] [--set KEY=VALUE ...]
                   [--no-nominal]
    pq_fixtures.py kite OUTDIR [JSON] [--cut N] [--set KEY=VALUE ...]
                   [--no-nominal]
    pq_fixtures.py events OUTDIR [JSON] [--cut N] [--set KEY=VALUE ...]
    pq_fixtures.py kite-events OUTDIR [JSON] [--cut N] [--set KEY=VALUE ...]

    pq_fixtures.py compare EXPECTED.json ACTUAL.json

"wren" writes a whole Wren download: "param_s" and "pqcfgNN.bin" (through
param_fixtures.py, from the card descriptions of "sets", by default the card
file's default with an RMS value on each input) and "tmpPq.p" whose
days ("days": [{"time", "blocks": [ten-minute indexes]}]) carry generated
values for every quantity ("nan": [[quantity id, block index]] writes a
power value that is not a number, null in the JSON); its JSON holds what the readers must give, in the
form corvane_pqprobe periodic prints: ten-minute values [time, value, flag],
statistic pairs [max time, max, min time, min] and histograms by channel
position in the configuration.  "kite" writes a whole Kite download: the
configuration set in OUTDIR/Config (kite_fixtures.py set, from "set", by
default the three feeders of KITE_EVENT_SET; made for the recorder that
"serial" names, unless the set gives its own "unit"; unit 1 without either) and
"tmpPq.p" whose cards (the card data header's words from "words": minMax,
maxQuantity, harmonicInPercent) carry generated values for every channel the
set yields, with the same JSON and the channels' offsets ("layout").  Both
write one whole day (144 ten-minute blocks) unless "days" says otherwise,
with values a healthy network gives: voltages near 230 V, currents of a few
amps following the day's load, the frequency within 0.05 Hz of the net's,
small harmonics, each minimum <= its average <= its maximum.
--no-nominal gives every quantity of the description's
sets the reference 0 ("wren") or every physical channel of its "set" the
full scale ("f56") and offset 0 ("kite"), so that no voltage or current
input has a nominal value.  "compare" checks what corvane_pqprobe
periodic printed against that JSON (exit status 0 when they agree).
"events" and "kite-events" write a Wren or Kite download with its PQ event
file "tmppq.e" (the Kite one with its configuration set in OUTDIR/Config,
made for its recorder as for "kite"),
and a JSON of what corvane_pqprobe events must print for it; "compare-events"
checks the two.

writes OUTDIR/NAME (default "tmpPq.p") and OUTDIR/NAME.json.  JSON is the
description; --set overrides one key (dotted paths, list indices as numbers,
the value is JSON, else text); --cut cuts the file to N bytes (negative: N
bytes off the end); --scale days=N repeats the description's days until
there are N, each a day (86400 s) after the one before.
"""

import bisect
import copy
import json
import math
import os
import random
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fixture_cache  # noqa: E402
import tool_usage  # noqa: E402

ORV_TYPE_WREN = 2
ORV_TYPE_KITE = 3
TAG_COMPLETE = 0x5555
TAG_UNWRITTEN = 0xFFFF
BLOCK_HEADER_WORDS = 16
CARD_DATA_HEADER = 40
DATE_1970 = 25569.0
# 2000-01-02 00:00, a day every reader accepts.
DEFAULT_TIME = 946771200

DEFAULTS = {
    "series": "wren",
    "serial": 1234,
    "days": [
        {"time": DEFAULT_TIME, "cards": [{"number": 0, "blocks": [{"index": 0, "words": [0x1000, 0x2000]}]}]},
    ],
}


class Order:
    """Multi-byte fields of the card data in a series' order."""

    def __init__(self, series):
        self.kite = series == "kite"

    def u16(self, v):
        return struct.pack("<H" if self.kite else ">H", v & 0xFFFF)

    def u32(self, v):
        v &= 0xFFFFFFFF
        if self.kite:
            return struct.pack("<HH", v >> 16, v & 0xFFFF)
        return struct.pack(">I", v)

    def word(self, w):
        if isinstance(w, dict):
            if "f32" in w:
                return self.u32(struct.unpack("<I", struct.pack("<f", w["f32"]))[0])
            return self.u32(w["u32"])
        return self.u16(w)


def _day_header(series, serial, time, cards, error):
    if series == "kite":
        h = bytearray(56)
        struct.pack_into("<H", h, 12, serial)
        struct.pack_into("<I", h, 40, time & 0xFFFFFFFF)
        h[44] = cards
        struct.pack_into("<i", h, 48, -1 if error == 0 else error)
        return bytes(h)
    h = bytearray(12)
    struct.pack_into("<H", h, 2, serial)
    struct.pack_into("<I", h, 4, time & 0xFFFFFFFF)
    h[8] = cards
    return bytes(h)


def _card_header(series, number, length, blocks, board=None):
    if series == "kite":
        h = bytearray(16)
        struct.pack_into("<II", h, 0, 5600 + number if board is None else board, length & 0xFFFFFFFF)
        h[8] = blocks & 0xFF
        return bytes(h)
    h = bytearray(12)
    h[0] = number & 0xFF
    struct.pack_into("<I", h, 4, length & 0xFFFFFFFF)
    h[8] = blocks & 0xFF
    return bytes(h)


def _blocks_of(card):
    blocks = list(card.get("blocks", []))
    gen = card.get("generate")
    if gen:
        r = random.Random(gen.get("seed", 1))
        for i in range(gen["count"]):
            blocks.append({"index": i, "words": [r.getrandbits(16) for _ in range(gen["words"])]})
    return blocks


def _card(series, card, o, data_offset):
    """Card data bytes and the card's expected entry (offsets relative to
    the start of the card data)."""
    blocks = _blocks_of(card)
    value_words = [sum(2 if isinstance(w, dict) else 1 for w in b.get("words", [])) for b in blocks]
    need = BLOCK_HEADER_WORDS + (max(value_words) if value_words else 0) + 1
    block_size = card.get("blockSize", need)
    body = bytearray()
    cdh = bytearray()
    nb = card.get("cdhBlocks", len(blocks))
    sections = card.get("sections", {})
    sizes = {k: card.get("sizes", {}).get(k, len(sections.get(k, []))) for k in "ABCD"}
    cdh += o.u16(nb) + o.u16(card.get("minMax", 0)) + o.u32(card.get("cdhBlockSize", block_size))
    for k in "ABCD":
        cdh += o.u32(sizes[k])
    cdh += o.u16(card.get("harmonicInPercent", 0)) + o.u16(0) + o.u16(card.get("maxQuantity", 0)) + bytes(10)
    assert len(cdh) == CARD_DATA_HEADER
    body += cdh
    exp_blocks = []
    for b in blocks:
        start = len(body)
        head = o.u16(b.get("index", 0)) + o.u16(b.get("index15", 0xFFFF))
        conf = b.get("conformity", [0] * 6)
        for w in conf:
            head += o.u32(w)
        head += o.u32(b.get("flags", 0))
        values = b"".join(o.word(w) for w in b.get("words", []))
        room = block_size * 2 - 32 - 2
        values = values[:max(room, 0)].ljust(max(room, 0), b"\0")
        tag = b.get("tag", TAG_COMPLETE)
        body += head + values + (struct.pack("<H", tag) if room >= 0 else b"")
        exp_blocks.append({"offset": data_offset + start, "index": b.get("index", 0), "tag": tag})
    area = len(body)
    for k in "ABCD":
        for w in sections.get(k, []):
            body += o.word(w)
    body += struct.pack("<H", card.get("areaTag", TAG_COMPLETE))
    body += bytes(card.get("pad", 0))
    exp = {
        "number": card.get("number", 0),
        "nbBlocks": len(blocks),
        "blockSize": block_size,
        "sizes": sizes,
        "blocks": exp_blocks,
        "area": data_offset + area,
        "dataLength": card.get("dataLength", len(body)),
    }
    return bytes(body), exp


def periodic_file(desc):
    d = copy.deepcopy(DEFAULTS)
    d.update(desc)
    series = d["series"]
    o = Order(series)
    rtype = d.get("type", ORV_TYPE_KITE if series == "kite" else ORV_TYPE_WREN)
    out = bytearray(struct.pack("<HB", d["serial"], rtype) + bytes(25))
    exp_days = []
    for day in d["days"]:
        cards = day.get("cards", [])
        head = _day_header(series, day.get("serial", d["serial"]), day.get("time", DEFAULT_TIME),
                           day.get("nbCards", len(cards)), day.get("error", 0))
        exp_day = {"offset": len(out), "time": day.get("time", DEFAULT_TIME),
                   "date": DATE_1970 + day.get("time", DEFAULT_TIME) / 86400.0, "cards": []}
        out += head
        for c in cards:
            chsize = 16 if series == "kite" else 12
            body, exp = _card(series, c, o, len(out) + chsize)
            length = c.get("dataLength", len(body))
            nblocks = c.get("nb10MinBlocks", exp["nbBlocks"])
            exp["offset"] = len(out)
            out += _card_header(series, c.get("number", 0), length, nblocks, c.get("board"))
            if not c.get("omitData", False):
                out += body
            exp["end"] = len(out)
            exp_day["cards"].append(exp)
        exp_days.append(exp_day)
    return bytes(out), {"series": series, "serial": d["serial"], "type": rtype, "days": exp_days,
                        "length": len(out)}


def _set_path(desc, path, value):
    keys = path.split(".")
    target = desc
    for k in keys[:-1]:
        target = target[int(k)] if isinstance(target, list) else target.setdefault(k, {})
    last = keys[-1]
    if isinstance(target, list):
        target[int(last)] = value
    else:
        target[last] = value


def _scale(desc, item):
    key, _, n = item.partition("=")
    if key != "days":
        raise SystemExit("unknown scale " + item)
    days = desc.setdefault("days", copy.deepcopy(DEFAULTS["days"]))
    base = list(days)
    while len(days) < int(n):
        model = copy.deepcopy(base[len(days) % len(base)])
        model["time"] = days[-1].get("time", DEFAULT_TIME) + 86400
        days.append(model)



# ------------------------------------------------------- Wren recordings
#
# A whole Wren download: "param_s" and the PQ card files (written by
# param_fixtures.py from the same descriptions) and a periodic file whose
# blocks carry values for every quantity of the cards, with what the readers
# must make of them.  The quantities become channels as the PQ configuration
# expands them: RMS with minimum and maximum when the card's min/max word is
# 0, one channel per rank of a harmonic quantity (the rank count from the net
# frequency and the sampling rate), short-term flicker followed by its
# long-term value, one channel for every other supported code.

SCALE_VALUE = 1.0 / 32768
SCALE_PF = 1.0 / 16384
SCALE_FLICKER = 1.0 / 2048
HARMONICS = {("2", 4000): 30, ("<", 4000): 25, ("2", 5000): 35, ("<", 5000): 30, ("2", 6000): 40,
             ("<", 6000): 35, ("2", 9000): 50, ("<", 9000): 50, ("2", 10000): 50, ("<", 10000): 50}
# Quantity types: 1 RMS 2 frequency 3 harmonic 4 interharmonic 5 THD
# 7 short-term flicker 11-14 powers 21-24 sequences 25 long-term flicker
# 26/27 RMS minimum/maximum.
TEN_SIZE = {1: 2, 26: 2, 27: 2, 2: 120, 3: 102, 4: 100, 5: 2, 7: 2, 11: 4, 12: 4, 13: 4, 14: 2,
            21: 2, 22: 2, 23: 2, 24: 2}
STAT_SIZE = {1: 8, 3: 408, 4: 400, 5: 8, 11: 12, 12: 12, 13: 12, 14: 8, 21: 8, 22: 8, 23: 8, 24: 8}
HISTO_SIZE = {1: 130, 3: 6530, 4: 6402, 5: 130, 24: 130}
HAS_STAT = {1, 3, 5, 11, 12, 14, 21, 22, 23, 24}
HAS_HISTO = {1, 3, 5, 24}


def f32(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


def _quantity_type(code):
    if code in (1, 2, 3, 4, 5, 11, 12, 13, 14, 21, 22, 23, 24):
        return code
    return {6: 7, 7: 8}.get(code, 0)


def _channels(card_desc, card_exp, harmonics):
    out = []
    minmax = card_exp["header"]["minmax"]
    for q in card_exp["quantities"]:
        code = q["code"]
        first = q["inputs"][0]
        current = first[1] == 2
        base = {"card": card_exp["header"]["card"], "qid": q["id"], "circuit": first[3], "phase": first[2], "rank": 0,
                "input": (card_exp["header"]["board"], first[0]) if first[4] != 255 else None,
                "gain": q["gain"], "offset": q["offset"], "reference": q["reference"], "low": q["low"],
                "high": q["high"], "current": current, "net": 60 if card_exp["header"]["net"] == "<" else 50,
                "inputs": [e[4] for e in q["inputs"]]}
        qt = _quantity_type(code)
        kinds = []
        if code == 1:
            kinds = [1, 26, 27] if minmax == 0 else [1]
        elif code in (3, 4):
            kinds = [qt] * harmonics
        elif code == 6:
            kinds = [7, 25]
        elif qt in (2, 5, 11, 12, 13, 14, 21, 22, 23, 24):
            kinds = [qt]
        for i, k in enumerate(kinds):
            c = dict(base, qt=k)
            if code in (3, 4):
                c["rank"] = i
            if code == 2 or code == 6:
                c["current"] = False
            if k in (21, 22, 23, 24):
                c["phase"] = 0
            out.append(c)
    return out


def _same_group(a, b):
    return all(a[k] == b[k] for k in ("phase", "circuit", "qt", "current", "card"))


def _offsets(channels, sizes, long_flicker):
    offs = {}
    running = 0
    last = None
    for i, c in enumerate(channels):
        if c["card"] != last:
            running = 0
        last = c["card"]
        q = c["qt"]
        if long_flicker and q == 25 and i > 0 and channels[i - 1]["qt"] == 7 and (i - 1) in offs:
            offs[i] = offs[i - 1]
            continue
        if q not in sizes:
            continue
        offs[i] = running
        grouped = q in (3, 4)
        if grouped and i + 1 < len(channels) and _same_group(c, channels[i + 1]):
            continue
        running += sizes[q]
    return offs


def _decode16(c, raw):
    s = raw - 65536 if raw >= 32768 else raw
    q = c["qt"]
    if q in (7, 25):
        return f32(s * SCALE_FLICKER)
    if q == 14:
        return f32(s * SCALE_PF)
    return f32(s * SCALE_VALUE)


def _factor(c, any_rank):
    if not c["current"] and c["qt"] in (3, 4) and (any_rank or c["rank"] > 0):
        return f32(100.0 / f32(c["reference"]))
    return 1.0


def _nominal(c):
    """What a quantity of channel c reads on a healthy network: the RMS of
    a voltage its reference (230 V when it has none), of a current a few
    amps; harmonics and interharmonics a few per cent of the fundamental
    and less the higher the rank; THD a few per cent; flicker below 1;
    powers of a 230 V, 5 A feeder."""
    q = c["qt"]
    if q in (3, 4):
        # Harmonics carry the nominal value of their phase's input.
        ref = c["reference"]
    else:
        # A quantity's nominal value: its reference through its gain.
        ref = f32(f32(c["reference"] * c["gain"]) + c["offset"])
    if ref <= 0:
        ref = 5.0 if c["current"] else 230.0
    if q in (1, 26, 27, 21):
        return ref
    if q == 3:
        if c["rank"] == 0:
            return ref
        pct = 3.0 / c["rank"] if c["rank"] % 2 else 0.4 / c["rank"]
        return pct * ref / 100.0
    if q == 4:
        return 0.001 * ref
    if q == 5:
        return 2.5
    if q in (7, 25):
        return 0.35
    if q == 11:
        return 3 * 230.0 * 5.0 * 0.92
    if q == 12:
        return 3 * 230.0 * 5.0 * 0.39
    if q == 13:
        return 3 * 230.0 * 5.0
    if q == 14:
        return 0.92
    if q in (22, 23):
        return 0.01 * ref
    if q == 24:
        return 0.6
    return 1.0


def _raw16(c, v, scale=SCALE_VALUE):
    """The 16-bit word that reads as v (before the factor of harmonics in
    per cent): v = word x scale x gain + offset."""
    g = c["gain"] if c["gain"] else 1.0
    return max(-32767, min(32767, int(round((v - c["offset"]) / g / scale)))) & 0xFFFF


# ------------------------------------------------ the feeder's day
#
# What the generated days show, for both series: a feeder whose load goes
# from 40 % of its rated current at 04:00 to the full current at 16:00 (a
# few per cent of noise on each ten-minute value), its voltage a little
# above the nominal at night and falling as the load rises; the frequency
# drifting slowly about the net's; each day's histogram holding the day's
# three-second values (200 per ten-minute block: 28800 in a whole day).

SAMPLES_PER_BLOCK = 200


def feeder_state(index, rnd):
    """(voltage, load) at ten-minute block index of the day: the voltage as
    a fraction of the nominal, the load as a fraction of the rated
    current."""
    hours = (index + 0.5) / 6.0
    load = (0.7 - 0.3 * math.cos(2 * math.pi * (hours - 4.0) / 24.0)) * (1.0 + rnd.uniform(-0.03, 0.03))
    voltage = 1.025 - 0.05 * load + rnd.uniform(-0.002, 0.002)
    return voltage, load


class FrequencyDrift:
    """The net's frequency deviation in Hz, one value every 10 s: a slow
    random walk pulled back to 0, within +-limit."""

    def __init__(self, rnd, limit=0.045):
        self.rnd, self.limit, self.x = rnd, limit, 0.0

    def next(self):
        self.x = 0.998 * self.x + self.rnd.gauss(0.0, 0.0008)
        self.x = max(-self.limit, min(self.limit, self.x))
        return self.x


def _normal_below(x, mean, sigma):
    if sigma <= 0:
        return 1.0 if x > mean else 0.0
    return 0.5 * (1.0 + math.erf((x - mean) / (sigma * math.sqrt(2.0))))


def class_counts(block_values, spread, lo, hi, n, within=None):
    """The counts of n histogram classes (class 0 below lo, class n-1 from
    hi on, the n-2 classes between of equal width) of the three-second
    values of a day: SAMPLES_PER_BLOCK values spread normally (spread: the
    standard deviation relative to the value) about each ten-minute value.
    The counts add up to SAMPLES_PER_BLOCK x the number of blocks.

    within: the day's minimum and maximum three-second value (the statistic
    of the same day): no value lies outside them, and each is one of the
    day's values, so that the classes holding them count at least one."""
    total = SAMPLES_PER_BLOCK * len(block_values)
    if n <= 1:
        return [total] * max(n, 0)
    inner = [lo + k * (hi - lo) / (n - 2) for k in range(1, n - 2)] if n > 2 else []
    bounds = [lo] + inner + ([hi] if n > 2 else [])
    bottom, top = within if within else (-math.inf, math.inf)
    mass = [0.0] * n
    for v in block_values:
        sigma = abs(v) * spread
        floor, ceiling = _normal_below(bottom, v, sigma), _normal_below(top, v, sigma)
        if ceiling - floor < 1e-12:
            # The value lies outside the day's extremes: its three-second
            # values at the nearer of them.
            mass[bisect.bisect_right(bounds, min(max(v, bottom), top))] += SAMPLES_PER_BLOCK
            continue
        below = [min(max(_normal_below(b, v, sigma), floor), ceiling) for b in bounds]
        cuts = [floor] + below + [ceiling]
        for k in range(n):
            mass[k] += SAMPLES_PER_BLOCK * max(0.0, cuts[k + 1] - cuts[k]) / (ceiling - floor)
    counts = [int(m) for m in mass]
    rest = sorted(range(n), key=lambda k: mass[k] - counts[k], reverse=True)
    for k in rest[:total - sum(counts)]:
        counts[k] += 1
    if within and total >= 2:
        held = [bisect.bisect_right(bounds, x) for x in within]
        for k in held:
            if counts[k] == 0:
                # One value of the fullest class is the extreme.
                donor = max((j for j in range(n) if counts[j] > (1 if j in held else 0)),
                            key=lambda j: counts[j])
                counts[donor] -= 1
                counts[k] += 1
    return counts


def _wren_default_set(param_fixtures):
    """The PQ card of a download without "sets": the card file's default
    (circuit 1 with two voltage inputs and a current input, the RMS values
    of the first voltage, 230 V = 0.575 x 400, and of the current, 5 A =
    0.5 x 10) with the RMS value of the second voltage, so that every input
    has its nominal value."""
    d = param_fixtures.PQCFG_DEFAULTS
    second = dict(d["quantities"][0], id=0x0103, inputs=[1, 255, 255], name="U RMS L2")
    return {"channels": d["channels"], "quantities": d["quantities"] + [second],
            "sensors": d["sensors"] + [{"type": 7, "id": 0x0103, "value": len(d["quantities"])}]}


def wren_recording(desc):
    import os
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    import param_fixtures
    d = copy.deepcopy(desc)
    sets = d.get("sets", [_wren_default_set(param_fixtures)])
    files = {}
    channels = []
    for n, s in enumerate(sets):
        s = dict({"card": n, "sampling": 6000}, **s)
        data, exp = param_fixtures.pqcfg_file(s)
        files["pqcfg%02d.bin" % n] = data
        harmonics = HARMONICS.get((exp["header"]["net"], exp["header"]["sampling"]), 0)
        channels += _channels(s, exp, harmonics)
    files["param_s"] = param_fixtures.system_file({"pq_sets": len(sets)})[0]
    # Physical inputs of the circuits (the later card's input replaces one of
    # the same key): their reference is that of the RMS channel on the same
    # input; harmonic channels take the reference of the input of their phase.
    inputs = {}
    for n, s in enumerate(sets):
        s = dict({"card": n, "sampling": 6000}, **s)
        _, exp = param_fixtures.pqcfg_file(s)
        board = exp["header"]["board"]
        for code, kind, index, circuit, _phys in exp["channels"]:
            if circuit == 0:
                continue
            ref = 0.0
            for c in channels:
                if c["qt"] == 1 and c["input"] == (board, code):
                    ref = f32(f32(c["reference"] * c["gain"]) + c["offset"])
            inputs[(circuit, "I" if kind == 2 else "V", index)] = ref
    for c in channels:
        if c["qt"] in (3, 4) and 1 <= c["phase"] <= 3:
            c["reference"] = inputs.get((c["circuit"], "I" if c["current"] else "V", c["phase"]), 0.0)
    ten = _offsets(channels, TEN_SIZE, True)
    stat = _offsets(channels, STAT_SIZE, False)
    histo = _offsets(channels, HISTO_SIZE, False)
    values = {}
    pairs = {}
    histos = {}
    days = []
    rnd = random.Random(d.get("seed", 7))
    drift = FrequencyDrift(rnd)
    nans = [list(n) for n in d.get("nan", [])]
    cards = sorted({c["card"] for c in channels})
    for day in d.get("days", [{"time": DEFAULT_TIME, "blocks": list(range(144))}]):
        time = day.get("time", DEFAULT_TIME)
        date = DATE_1970 + time / 86400.0
        day_cards = []
        for card in cards:
            members = [i for i, c in enumerate(channels) if c["card"] == card]
            ten_bytes = max([ten[i] + TEN_SIZE.get(channels[i]["qt"], 0) for i in members if i in ten] + [0])
            words = ten_bytes // 2
            blocks = []
            flicker = {}
            spread = {}
            # Per channel the ten-minute values as read before any per cent
            # factor, and the day's extremes (value, block) of them.
            readings = {}
            extremes = {}

            def seen(key, u, index):
                top, bottom = extremes.get(key, ((u, index), (u, index)))
                extremes[key] = (max(top, (u, index)), min(bottom, (u, index)))

            for index in day.get("blocks", list(range(144))):
                buf = [0] * words
                voltage, load = feeder_state(index, rnd)
                for i in members:
                    if i not in ten:
                        continue
                    c = channels[i]
                    q = c["qt"]
                    at = ten[i] // 2
                    if q in (11, 12, 13):
                        level = voltage * load
                    elif q in (1, 26, 27, 21) or (q == 3 and c["rank"] == 0):
                        level = load if c["current"] else voltage
                    elif q in (3, 4, 22, 23) and c["current"]:
                        level = load
                    else:
                        level = 1.0
                    if q == 2:
                        for k in range(60):
                            # The network frequency, drifting within 0.05 Hz of the nominal.
                            sample = int(round(drift.next() * 2048.0))
                            buf[at + k] = sample & 0xFFFF
                            f = f32(sample / 2048.0 + c["net"])
                            v = f32(f32(f * c["gain"]) + c["offset"])
                            values.setdefault(i, []).append([date * 86400.0 + index * 600 + k * 10 + 10, v, 0])
                        continue
                    if q in (11, 12, 13):
                        v0 = level * _nominal(c)
                        x = f32((v0 - c["offset"]) / (c["gain"] if c["gain"] else 1.0))
                        bits = struct.unpack("<I", struct.pack("<f", x))[0]
                        v = f32(f32(x * c["gain"]) + c["offset"])
                        if [c["qid"], index] in nans:
                            # A value that is not a number: null in the JSON.
                            bits, v = 0x7FC00000, None
                        buf[at] = bits >> 16
                        buf[at + 1] = bits & 0xFFFF
                        if v is not None:
                            seen(i, v, index)
                    elif q == 25:
                        raw = buf[at]
                        v = f32(f32(_decode16(c, raw) * c["gain"]) + c["offset"])
                        v = v if v >= 0 else 0.0
                        w = flicker.setdefault(i, [])
                        w.append(v)
                        if (index + 1) % 12 == 0:
                            if len(w) == 12:
                                acc = 0.0
                                for y in w:
                                    acc = f32(acc + f32(f32(y * y) * y))
                                mean = f32(acc * f32(1.0 / 12.0))
                                values.setdefault(i, []).append(
                                    [date * 86400.0 + index * 600 + 600, f32(mean ** (1.0 / 3.0)), 0])
                            w.clear()
                        continue
                    else:
                        slot = at
                        if q == 3:
                            slot = at + c["rank"] + 1
                        elif q == 4:
                            if c["rank"] == 0:
                                continue
                            slot = at + c["rank"] - 1
                        if q in (1, 26, 27):
                            # The ten-minute minimum, average and maximum of
                            # one RMS value, in that order.
                            key = (c["qid"], index)
                            if key not in spread:
                                spread[key] = (rnd.uniform(0.01, 0.04), rnd.uniform(0.01, 0.04))
                            lo, hi = spread[key]
                            v0 = level * _nominal(c) * {1: 1.0, 26: 1.0 - lo, 27: 1.0 + hi}[q]
                        else:
                            v0 = level * _nominal(c) * rnd.uniform(0.9, 1.1)
                        if q in (7, 25):
                            raw = _raw16(c, v0, SCALE_FLICKER)
                        elif q == 14:
                            raw = _raw16(c, v0, SCALE_PF)
                        else:
                            raw = _raw16(c, v0)
                        buf[slot] = raw
                        u = f32(f32(_decode16(c, raw) * c["gain"]) + c["offset"])
                        v = u * _factor(c, False)
                        readings.setdefault(i, []).append(u)
                        seen(("rms", c["qid"]) if q in (1, 26, 27) else i, u, index)
                    values.setdefault(i, []).append([date * 86400.0 + index * 600 + 600, v, 0])
                blocks.append({"index": index, "index15": 0xFFFF, "words": buf})
            # Per channel the day's minimum and maximum, as the statistic gives them.
            day_extremes = {}
            area_a = [0] * (max([stat[i] + STAT_SIZE[channels[i]["qt"]] for i in members if i in stat] + [0]) // 2)
            area_b = [0] * (max([histo[i] + HISTO_SIZE[channels[i]["qt"]] for i in members if i in histo] + [0]) // 2)
            for i in members:
                c = channels[i]
                q = c["qt"]
                if i in stat and q in HAS_STAT:
                    w, g, b = 1, 1, stat[i] // 2
                    if q in (11, 12, 13, 15):
                        w = 2
                    elif q == 3:
                        w = g = 51
                        b += c["rank"] + 1
                    # The day's maximum a little above the highest of its
                    # ten-minute values, at a three-second value of that
                    # block, its minimum likewise below the lowest.
                    nominal = _nominal(c)
                    ext = extremes.get(("rms", c["qid"]) if q == 1 else i)
                    if ext:
                        (top, at_top), (bottom, at_bottom) = ext
                        top, bottom = top + 0.01 * abs(top), bottom - 0.01 * abs(bottom)
                    else:
                        (top, at_top), (bottom, at_bottom) = (1.06 * nominal, 72), (0.93 * nominal, 24)
                    tmax = at_top * SAMPLES_PER_BLOCK + rnd.randrange(SAMPLES_PER_BLOCK)
                    tmin = at_bottom * SAMPLES_PER_BLOCK + rnd.randrange(SAMPLES_PER_BLOCK)
                    vals = []
                    if w == 2:
                        g2 = c["gain"] if c["gain"] else 1.0
                        top, bottom = f32((top - c["offset"]) / g2), f32((bottom - c["offset"]) / g2)
                    else:
                        sc = SCALE_PF if q == 14 else SCALE_VALUE
                        top, bottom = _raw16(c, top, sc), _raw16(c, bottom, sc)
                    for pos, x in ((b, top), (b + w + g, bottom)):
                        if w == 2:
                            bits = struct.unpack("<I", struct.pack("<f", x))[0]
                            area_a[pos], area_a[pos + 1] = bits >> 16, bits & 0xFFFF
                            vals.append(x)
                        else:
                            area_a[pos] = x
                            vals.append(_decode16(c, x))
                    area_a[b + w] = tmax
                    area_a[b + 2 * w + g] = tmin
                    fac = _factor(c, True)
                    pairs.setdefault(i, []).append([date * 86400.0 + 3 * tmax, (vals[0] * c["gain"] + c["offset"]) * fac,
                                                    date * 86400.0 + 3 * tmin, (vals[1] * c["gain"] + c["offset"]) * fac])
                    day_extremes[i] = (pairs[i][-1][3], pairs[i][-1][1])
                if i in histo and q in HAS_HISTO:
                    b = histo[i] // 2
                    n = 10
                    area_b[b] = n
                    if q == 3:
                        b += c["rank"] * 64 + 64
                    fac = f32(_factor(c, True))
                    lo = f32(f32(f32(f32(c["low"] * c["gain"]) + c["offset"])) * fac)
                    hi = f32(f32(f32(f32(c["high"] * c["gain"]) + c["offset"])) * fac)
                    width = f32(f32(hi - lo) / f32(n - 2))
                    # The day's three-second values about its ten-minute
                    # values: a voltage's within a fraction of a per cent, a
                    # current's a few per cent, the others' more.
                    if q == 1:
                        relative = 0.05 if c["current"] else 0.004
                    else:
                        relative = 0.1
                    counts = class_counts([u * fac for u in readings.get(i, [])], relative, lo, hi, n,
                                          day_extremes.get(i) if q == 1 else None)
                    for k in range(n):
                        area_b[b + 1 + k] = counts[k]
                    classes = []
                    for k in range(n):
                        lower = -3.4028234663852886e38 if k == 0 else f32(lo + f32(f32(k - 1) * width))
                        upper = 3.4028234663852886e38 if k == n - 1 else f32(lo + f32(f32(k) * width))
                        classes.append([lower, upper, counts[k]])
                    histos.setdefault(i, []).append({"date": date, "classes": classes})
            day_cards.append({"number": card, "blockSize": 16 + words + 1, "minMax": 0, "blocks": blocks,
                              "sections": {"A": area_a, "B": area_b}})
        days.append({"time": time, "cards": day_cards})
    periodic, _ = periodic_file({"series": "wren", "serial": d.get("serial", 1234), "days": days})
    files["tmpPq.p"] = periodic
    expected = {"values": {str(i): v for i, v in sorted(values.items())},
                "pairs": {str(i): v for i, v in sorted(pairs.items())},
                "histograms": {str(i): v for i, v in sorted(histos.items())},
                "channels": len(channels)}
    return files, expected


# ------------------------------------------------------- PQ event files
#
# "tmppq.e": the 28-byte file header of the periodic file, then day blocks: a
# day header and nbCards card sections (card header, dataLength bytes of
# 32-byte event records), headers as in "tmpPq.p".
#
# Wren event record, every 16-bit and 32-bit field big-endian:
#   +0 u16 sensor id (the bytes of the sensor record's id in the card file)
#   +2 u16 type  +4 u32 event number  +8 i32 time (s)  +14 u16 milliseconds
#   DSI 100-105: +16 f32 value, +20 f32 level (ends 101/103), +24 f32
#                reference (starts 100/102)
#   device 200/201: +16 u32 duration s, +22 i16 duration ms, 201: +28 u8
#                power-down (0: the inactivity came from idle, type 202)
#   device 203-205: +22 u16 channel number (the input's physical index)
#   trigger 0-3, 300: +16 f32 trigger value
#   record information 210: +16 u32 record number, +22 u8 sub-recorder
#
# The description: series, serial, type, bias (minutes), from, to (dates),
# sets (the PQ card descriptions, as for "wren"), days [{time, serial,
# nbCards, cards [{number, records [record], dataLength, pad}]}].
# A record: type, sensor, number, time, ms and the fields of its kind:
# value, level, reference, duration, durationMs, powerDown, channel,
# recordNumber, subRecorder; or raw (64 hex digits).

# The PQ card of an event file without "sets": circuit 1 with two voltage
# inputs and a current input, circuit 2 with one voltage input, circuit 3
# with a voltage input for the frequency; every input with its RMS value,
# whose reference gives the input its nominal (230 V, 5 A).  Sensors
# 0x1001.. name the quantities 0.. in order.
EVENT_SET = {
    "card": 0, "board": 0, "sampling": 6000, "net": "2", "minmax": 0,
    "channels": [
        {"code": 0, "kind": 1, "phase": 1, "circuit": 1},
        {"code": 1, "kind": 1, "phase": 2, "circuit": 1},
        {"code": 8, "kind": 2, "phase": 1, "circuit": 1},
        {"code": 16, "kind": 1, "phase": 1, "circuit": 2},
        {"code": 3, "kind": 3, "phase": 1, "circuit": 3},
    ],
    "quantities": [
        {"id": 257, "code": 1, "inputs": [0, 255, 255], "unit": 6, "gain": 1.0, "offset": 0.0},
        {"id": 258, "code": 1, "inputs": [1, 255, 255], "unit": 6, "gain": 1.0, "offset": 0.0},
        {"id": 259, "code": 1, "inputs": [2, 255, 255], "unit": 7, "reference": 2.25, "gain": 2.0, "offset": 0.5},
        {"id": 260, "code": 1, "inputs": [3, 255, 255], "unit": 6, "gain": 1.0, "offset": 0.0},
        {"id": 261, "code": 2, "inputs": [4, 255, 255], "unit": 15, "format": 0, "gain": 1.0, "offset": 0.0},
        {"id": 262, "code": 1, "inputs": [4, 255, 255], "unit": 6, "reference": 230.0, "gain": 1.0, "offset": 0.0},
    ],
    "sensors": [{"type": 7, "id": 0x1001 + i, "value": i} for i in range(6)],
}

WREN_DSI_CATEGORY = {100: "ID_CATEGORY_WREN_DSI_1", 101: "ID_CATEGORY_WREN_DSI_1",
                     102: "ID_CATEGORY_WREN_DSI_2", 103: "ID_CATEGORY_WREN_DSI_2",
                     104: "ID_CATEGORY_WREN_DSI_3", 105: "ID_CATEGORY_WREN_DSI_3"}


def _be_f32(x):
    return struct.pack(">f", x)


def wren_event_record(r):
    if "raw" in r:
        return bytes.fromhex(r["raw"])
    b = bytearray(32)
    t = r["type"]
    struct.pack_into("<H", b, 0, r.get("sensor", 0) & 0xFFFF)
    struct.pack_into(">H", b, 2, t & 0xFFFF)
    struct.pack_into(">I", b, 4, r.get("number", 0) & 0xFFFFFFFF)
    struct.pack_into(">i", b, 8, r.get("time", DEFAULT_TIME))
    struct.pack_into(">H", b, 14, r.get("ms", 0))
    if 100 <= t <= 105:
        b[16:20] = _be_f32(r.get("value", 1.0))
        b[20:24] = _be_f32(r.get("level", 1.0))
        b[24:28] = _be_f32(r.get("reference", 1.0))
    elif t in (200, 201):
        struct.pack_into(">I", b, 16, r.get("duration", 0) & 0xFFFFFFFF)
        struct.pack_into(">h", b, 22, r.get("durationMs", 0))
        b[28] = r.get("powerDown", 1)
    elif 203 <= t <= 205:
        struct.pack_into(">H", b, 22, r.get("channel", 0))
    elif t in (0, 1, 2, 3, 300):
        b[16:20] = _be_f32(r.get("value", 0.0))
    elif t == 210:
        struct.pack_into(">I", b, 16, r.get("recordNumber", 0))
        b[22] = r.get("subRecorder", 0)
    return bytes(b)


def format_duration(sec):
    """The duration text of the traces and event texts: the parts that are
    present of days, hours, minutes, seconds, ms and us; "0s" for none."""
    if sec == 0:
        return "0s"
    micros = math.floor(sec * 1e6 + 0.5)
    sign = "-" if micros < 0 else ""
    a = abs(micros)
    us, a = a % 1000, a // 1000
    ms, a = a % 1000, a // 1000
    se, a = a % 60, a // 60
    mi, a = a % 60, a // 60
    ho, days = a % 24, a // 24
    out = sign
    for v, unit in ((days, " day(s) "), (ho, "h "), (mi, "m "), (se, "s "), (ms, "ms "), (us, "us")):
        if v:
            out += "%d%s" % (v, unit)
    return out.strip()


def _record_text(infos):
    out = ""
    for k, (sub, rec) in enumerate(infos):
        out += "[ORV_RECORD_INFO %d]\nOrvRecord= %d\nSubOrv= %d\n" % (k, rec, sub + 1)
    return out


def _input_name(board, code):
    return "%d%dA%d" % (board + 1, code // 8 + 1, code % 8 + 1)


def _series_phase(c):
    if 1 <= c["phase"] <= 3:
        return c["phase"]
    return -1 if c["qt"] in (21, 22, 23, 24) else 9999


class _WrenEvents:
    """The Wren event lists as the records build them: DSI starts, updates
    and ends merged by (card, number), trigger stops paired with the newest
    open start, channel restores with the newest failure of the channel,
    record information given to the newest event of its number."""

    def __init__(self, bias, lookup, inputs):
        self.bias = bias
        self.lookup = lookup  # (sensor, card) -> channel or None
        self.inputs = inputs  # card -> [channels in configuration order]
        self.dsi, self.device, self.trigger = [], [], []
        self.error = 0

    def _new(self, r, card, t):
        return {"card": card, "number": r.get("number", 0) & 0xFFFFFFFF, "type": r["type"], "t": t,
                "infos": [], "complete": False, "channel": None}

    def _time(self, r):
        return r.get("time", DEFAULT_TIME) + r.get("ms", 0) * 0.001

    def _newest(self, lst, number, card, test=lambda e: True):
        for e in reversed(lst):
            if e["number"] == number and e["card"] == card and test(e):
                return e
        return None

    def _attach(self, e, r, card, lst, number):
        ch = self.lookup(r.get("sensor", 0), card)
        if ch is None:
            lst.remove(e)
            raise _ReadEnds(number)
        e["channel"] = ch

    def add(self, kind, r, card):
        if r.get("time", DEFAULT_TIME) <= 0:
            self.error = 4
            return None
        t = self._time(r)
        e = self._new(r, card, t)
        if kind == "device":
            ty = r["type"]
            if ty in (200, 201):
                e["duration"] = r.get("duration", 0) + r.get("durationMs", 0) * 0.001
                if ty == 201 and r.get("powerDown", 1) == 0:
                    e["type"] = 202
                e["complete"] = True
                e["t"] = t - e["duration"] if e["type"] in (201, 202) else t
            else:
                e["duration"] = 0.0
                e["channelNumber"] = r.get("channel", 0)
                e["complete"] = ty == 205
            self.device.append(e)
            if ty in (203, 204, 205):
                found = None
                for c in self.inputs.get(card, []):
                    if c["inputs"][0] == r.get("channel", 0):
                        found = c
                e["channel"] = found
            return e
        if kind == "trigger":
            e["value"] = f32(f32(r.get("value", 0.0)) * 100)
            ty = r["type"]
            if ty in (2, 3):
                start = 0 if ty == 2 else 1
                s = self._newest(self.trigger, e["number"], card, lambda x: x["type"] == start)
                if s is not None:
                    e["duration"] = t - s["t"]
                    e["complete"] = True
            self.trigger.append(e)
            self._attach(e, r, card, self.trigger, 55154)
            return e
        if card == 255:
            return None
        ref = f32(math.sqrt(f32(r.get("reference", 1.0)))) if f32(r.get("reference", 1.0)) > 0 else 0.0
        if ref > 0:
            ref = f32(1.0 / ref)
        if not (ref > 0) or ref > 1:
            self.error = 3
            return None
        e["ref"] = ref
        e["level"] = 100.0
        e["durationMs"] = 0
        e["overflow"] = False
        self.dsi.append(e)
        self._attach(e, r, card, self.dsi, 55153)
        return e

    def update(self, r, card):
        e = self._newest(self.dsi, r.get("number", 0) & 0xFFFFFFFF, card)
        if e is None:
            return 6
        t = self._time(r)
        if t < e["t"]:
            self.error = 2
            return -1
        if r["type"] in (101, 103) and e["complete"]:
            self.error = 1
            return -1
        if r["type"] == 104:
            e["type"] = 104
        if r["type"] in (101, 103):
            lv = f32(r.get("level", 1.0))
            e["level"] = f32(f32(math.sqrt(lv)) * 100) if lv > 0 else 0.0
            e["complete"] = True
            d = t - e["t"]
            if d >= 2147483:
                e["durationMs"] = 2147483647
                e["overflow"] = True
            else:
                e["durationMs"] = int(d * 1000 + 0.5)
        return 0

    def process(self, r, card):
        ty = r["type"]
        if ty in (0, 1, 2, 3, 300):
            self.add("trigger", r, card)
        elif ty in (100, 102):
            self.add("dsi", r, card)
        elif ty in (101, 103, 104, 105):
            if self.update(r, card) == 6:
                self.add("dsi", r, card)
        elif ty in (200, 201, 203, 205):
            self.add("device", r, card)
        elif ty == 204:
            for e in reversed(self.device):
                if e["type"] == 203 and e["channelNumber"] == r.get("channel", 0):
                    e["duration"] = self._time(r) - e["t"]
                    e["complete"] = True
                    return True
            self.add("device", r, card)
        elif ty == 210:
            number = r.get("number", 0) & 0xFFFFFFFF
            sub, rec = r.get("subRecorder", 0), r.get("recordNumber", 0)
            e = self._newest(self.dsi, number, card)
            if e is None:
                e = self._newest(self.trigger, number, card, lambda x: x["type"] in (0, 1, 300))
            if e is not None and sub <= 5:
                e["infos"].append((sub, rec))
        else:
            return False
        return True

    def keep(self, names):
        wanted = set()
        for n in names:
            parts = n.split()
            if len(parts) >= 2 and parts[1].lstrip("-").isdigit():
                wanted.add(int(parts[1]))
        self.dsi = [e for e in self.dsi if e["channel"]["circuit"] in wanted]
        self.trigger = [e for e in self.trigger if e["channel"]["circuit"] in wanted]

    def describe(self, mp_circuits):
        out = []
        for e in self.dsi:
            date = DATE_1970 + e["t"] / 86400.0 + self.bias / 1440.0
            has = e["complete"] and not e["overflow"]
            dur = e["durationMs"] * 0.001 if has else 0.0
            ty = e["type"]
            ev = {"time": date + dur / 86400.0 if has else date, "hasDuration": has, "duration": dur,
                  "hasValue": True, "value": e["level"], "secondValue": e["ref"],
                  "direction": 2 if ty in (102, 103) else 1, "description": _record_text(e["infos"]),
                  "class": 2, "edge": 3 if e["complete"] else 2, "category": WREN_DSI_CATEGORY[ty],
                  "source": "EN50160", "circuit": e["channel"]["circuit"],
                  "feature": {"quantity": 122 if ty <= 101 else 123 if ty <= 103 else 124,
                              "phase": _series_phase(e["channel"]), "unit": 6, "interval": 1 / 8640000.0,
                              "kind": 0}}
            out.append(ev)
        for e in self.device:
            date = DATE_1970 + e["t"] / 86400.0 + self.bias / 1440.0
            ty = e["type"]
            dur = e["duration"]
            ch = e["channel"]
            name = _input_name(*ch["input"]) if ch is not None and ch["input"] is not None else ""
            text = format_duration(dur)
            klass, edge, cat, desc = {
                200: (1, 1, "ID_CATEGORY_WREN_CLOCK", "Clock Resynch :" + text),
                201: (3, 1, "ID_CATEGORY_WREN_POWERDOWN", "Duration of inactivity from power down " + text),
                202: (2, 1, "ID_CATEGORY_WREN_IDLE", "Duration of inactivity from idle " + text),
                203: (3, None, "ID_CATEGORY_WREN_CHANNEL", "Channel " + name + " Failure during " + text),
                204: (2, None, "ID_CATEGORY_WREN_CHANNEL", "Channel " + name + " Restored"),
                205: (1, 1, "ID_CATEGORY_WREN_CHANNEL", "Channel " + name + " Start"),
            }[ty]
            if edge is None:
                edge = 3 if e["complete"] else 2
            ev = {"time": date + dur / 86400.0 if e["complete"] else date, "hasDuration": e["complete"],
                  "duration": dur if e["complete"] else 0.0, "hasValue": False, "value": 0.0,
                  "secondValue": 0.0, "description": desc, "hasThreeValues": True,
                  "threeValues": [f32(dur), 0.0, 0.0], "hasNames": True,
                  "names": [name[:14] if ty >= 203 else "", "", ""], "class": klass, "edge": edge,
                  "category": cat, "source": "DEVICE", "circuit": 0,
                  "feature": {"quantity": 1, "phase": 9999, "unit": 1, "interval": 0.0, "kind": 0}}
            out.append(ev)
        for e in self.trigger:
            date = DATE_1970 + e["t"] / 86400.0 + self.bias / 1440.0
            ch = e["channel"]
            v = second = e["value"]
            if ch["qt"] == 2:
                v, second = v * 0.01, second * 0.01
            elif ch["qt"] == 1:
                v = (v * ch["gain"] + ch["offset"]) * 0.01
                second = (second * ch["gain"] + ch["offset"]) * 0.01
            ty = e["type"]
            direction, edge = {0: (1, 2), 1: (2, 2), 2: (1, 3), 3: (2, 3), 300: (2, 1)}[ty]
            unit = None
            if ch["qt"] == 1:
                unit = 5 if ch["current"] else 3
            elif ch["qt"] in (3, 4):
                unit = 6
            ev = {"time": date, "hasDuration": e["complete"], "duration": e.get("duration", 0.0),
                  "hasValue": False, "secondValue": second, "direction": direction,
                  "description": "Value when event has trigged :%.4f\n" % v + _record_text(e["infos"]),
                  "hasThreeValues": True, "threeValues": [f32(v), 0.0, 0.0], "class": 2, "edge": edge,
                  "category": "ID_CATEGORY_WREN_TRIGGER_OTHER" if ty == 300 else "ID_CATEGORY_WREN_TRIGGER",
                  "source": "OTHERS" if ty == 300 else "EN50160", "circuit": ch["circuit"],
                  "feature": {"quantity": None, "phase": _series_phase(ch), "unit": unit,
                              "interval": 1 / 432000.0, "kind": 4}}
            out.append(ev)
        for ev in out:
            c = ev.pop("circuit")
            ev["mp"] = len(mp_circuits) if c == 0 else (mp_circuits.index(c) if c in mp_circuits else -1)
        return out


class _ReadEnds(Exception):
    pass


def wren_events(desc):
    import os
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    import param_fixtures
    d = copy.deepcopy(desc)
    sets = d.get("sets", [EVENT_SET])
    files = {}
    channels = []
    circuits = set()
    for n, st in enumerate(sets):
        st = dict({"card": n, "sampling": 6000}, **st)
        data, exp = param_fixtures.pqcfg_file(st)
        files["pqcfg%02d.bin" % n] = data
        harmonics = HARMONICS.get((exp["header"]["net"], exp["header"]["sampling"]), 0)
        chans = _channels(st, exp, harmonics)
        for c in chans:
            c["sensors"] = exp["sensors"]
            c["qindex"] = [q["id"] for q in exp["quantities"]]
        channels += chans
        circuits |= {row[3] for row in exp["channels"] if row[3] != 0 and row[1] != 0}
    files["param_s"] = param_fixtures.system_file({"pq_sets": len(sets)})[0]
    by_card = {}
    for c in channels:
        by_card.setdefault(c["card"], []).append(c)

    def lookup(sensor, card):
        members = by_card.get(card, [])
        if not members:
            return None
        value = None
        for s in members[0]["sensors"]:
            if s["id"] == sensor:
                value = s["value"]
                break
        if value is None or value >= len(members[0]["qindex"]):
            return None
        qid = members[0]["qindex"][value]
        for c in members:
            if c["qid"] == qid:
                return c
        return None

    bias = d.get("bias", 0)
    lists = _WrenEvents(bias, lookup, by_card)
    serial = d.get("serial", 1234)
    rtype = d.get("type", ORV_TYPE_WREN)
    out = bytearray(struct.pack("<HB", serial, rtype) + bytes(25))
    first = d.get("from", 0.0)
    last_date = first
    to = d.get("to", 1.0e9)
    now = DATE_1970 + __import__("time").time() / 86400.0
    result = True
    reported = 0
    ended = False
    for day in d.get("days", []):
        cards = day.get("cards", [])
        time = day.get("time", DEFAULT_TIME)
        out += _day_header("wren", day.get("serial", serial), time, day.get("nbCards", len(cards)), 0)
        sections = []
        for c in cards:
            body = b"".join(wren_event_record(r) for r in c.get("records", [])) + bytes(c.get("pad", 0))
            out += _card_header("wren", c.get("number", 0), c.get("dataLength", len(body)), 0)
            out += body
            sections.append(c)
        if ended:
            continue
        if day.get("serial", serial) != serial:
            result, ended = False, True
            continue
        date = DATE_1970 + time / 86400.0 + bias / 1440.0
        if time <= 0 or date < 36526.0 or date > now:
            continue
        if first <= date <= to:
            try:
                for c in sections:
                    length = c.get("dataLength", 32 * len(c.get("records", [])) + c.get("pad", 0))
                    for r in c.get("records", [])[:length // 32]:
                        lists.process(r, c.get("number", 0))
            except _ReadEnds:
                result, ended = False, True
                continue
            if lists.error not in (0, reported):
                reported = lists.error
            if lists.error:
                result = False
        if not (now < date + 1.0 / 12.0):
            last_date = date
    files["tmppq.e"] = bytes(out)
    if "keep" in d:
        lists.keep(d["keep"])
    mp = sorted(circuits)
    events = lists.describe(mp)
    expected = {"result": result, "lastDate": last_date, "errorCode": lists.error, "count": len(events),
                "events": events}
    return files, expected


def compare_events(expected_path, actual_path):
    """Compares what corvane_pqprobe events printed with the writer's JSON:
    every key the writer gives (null: not checked), numbers to a relative
    1e-9.  Prints the first differences; 0 when they agree."""
    exp = tool_usage.load_json("A", expected_path)
    act = tool_usage.load_json("B", actual_path)
    diffs = []

    def same(u, w):
        if isinstance(u, bool) or isinstance(w, bool):
            return bool(u) == bool(w)
        if isinstance(u, (int, float)) and isinstance(w, (int, float)):
            return u == w or abs(u - w) <= 1e-9 * max(1.0, abs(u))
        return u == w

    def walk(path, u, w):
        if u is None:
            return
        if isinstance(u, dict):
            if not isinstance(w, dict):
                diffs.append("%s: %r expected, %r read" % (path, u, w))
                return
            for k in u:
                walk(path + "." + k, u[k], w.get(k))
        elif isinstance(u, list):
            if not isinstance(w, list) or len(u) != len(w):
                diffs.append("%s: %r expected, %r read" % (path, u, w))
                return
            for i, (x, y) in enumerate(zip(u, w)):
                walk("%s[%d]" % (path, i), x, y)
        elif not same(u, w):
            diffs.append("%s: %r expected, %r read" % (path, u, w))

    walk("", exp, act)
    for x in diffs[:20]:
        print(x)
    return 1 if diffs else 0


# ------------------------------------------------------- Kite recordings
#
# A whole Kite download: the configuration set in OUTDIR/Config (through
# kite_fixtures.py, from the description's "set") and a periodic file whose
# blocks carry values for every channel the PQ configuration makes of the
# set, with what the readers must give.  Written from the layouts: the
# channels of a quantity (its extra channels first, by the card data
# header's words), the association table, the card order of the records
# (groups, comparators A to D, the bottom-up merge sort), the record sizes,
# the index lists of the inputs and the extraction of each quantity type.
# Kite card data: 16-bit fields little-endian, 32-bit fields high word first.

FLT_MAX = 3.4028234663852886e38
KITE_TYPES = {4000: 1, 4017: 1, 4018: 1, 4019: 1, 4001: 2, 4002: 5, 4020: 5, 4021: 5, 4022: 5, 4003: 6,
              4004: 11, 4029: 11, 4005: 12, 4030: 12, 4006: 14, 4031: 14, 4007: 21, 4041: 21, 4008: 22,
              4042: 22, 4009: 23, 4010: 24, 4012: 3, 4023: 3, 4024: 3, 4025: 3, 4013: 4, 4026: 4, 4027: 4,
              4028: 4, 4014: 7, 4032: 7, 4033: 7, 4034: 7, 4015: 8, 4035: 8, 4036: 8, 4037: 8, 4038: 28,
              4039: 29, 4040: 30}
KITE_UNITS = {1: 20, 5: 7, 29: 6, 33: 15, 38: 9, 62: 9, 61: 8, 63: 10, 72: 23}
V, I, POW, VSEQ, ISEQ = 1, 2, 3, 4, 5
VOLTS, AMPS, WATTS, VARS, HERTZ, PERCENT, PERUNIT, WATTHOURS = 6, 7, 9, 10, 15, 19, 20, 23
ASSOCIATIONS = {(V, 1, VOLTS), (V, 2, HERTZ), (V, 3, VOLTS), (V, 4, VOLTS), (V, 5, PERCENT), (V, 7, PERUNIT),
                (V, 25, PERUNIT), (V, 8, VOLTS), (V, 28, VOLTS), (V, 29, VOLTS), (V, 30, VOLTS), (I, 1, AMPS),
                (I, 3, AMPS), (I, 4, AMPS), (I, 6, PERCENT), (POW, 11, WATTS), (POW, 12, VARS), (POW, 14, PERUNIT),
                (POW, 15, WATTHOURS), (VSEQ, 21, VOLTS), (VSEQ, 22, VOLTS), (VSEQ, 23, VOLTS),
                (VSEQ, 24, PERCENT), (ISEQ, 21, AMPS), (ISEQ, 22, AMPS), (ISEQ, 23, AMPS), (ISEQ, 24, PERCENT)}
# Extra channels before a quantity's own: (type, extra type, condition).
KITE_EXTRAS = [(1, 26, "minmax"), (1, 27, "minmax"), (7, 25, "always"), (3, 31, "bit0"), (5, 32, "bit0"),
               (6, 33, "bit0"), (4, 34, "bit2"), (24, 35, "bit1")]
KITE_GROUPS = {2: 0, 1: 1, 26: 1, 27: 1, 3: 2, 31: 3, 5: 4, 32: 4, 6: 5, 33: 5, 4: 6, 34: 7, 8: 8, 7: 9, 25: 9,
               11: 10, 15: 11, 12: 12, 14: 13, 21: 14, 22: 15, 23: 16, 24: 17, 35: 17}
# Record sizes: ten-minute, statistic, histogram; harmonic groups apart.
KITE_SIZES = {1: (2, 8, 134), 2: (120, 0, 0), 5: (2, 8, 134), 6: (2, 8, 134), 7: (2, 0, 0), 8: (0, 8, 134),
              11: (4, 12, 0), 12: (4, 12, 0), 13: (4, 12, 0), 14: (2, 8, 0), 15: (0, 12, 0), 21: (2, 8, 0),
              22: (2, 8, 0), 23: (2, 8, 0), 24: (2, 8, 134), 26: (2, 0, 0), 27: (2, 0, 0), 32: (2, 0, 0),
              33: (2, 0, 0), 35: (2, 0, 0)}
KITE_GROUP_SIZES = {3: (102, 408, 6734), 4: (100, 400, 6602), 31: (102, 0, 0), 34: (100, 0, 0)}
TEN_TYPES = set(range(1, 8)) | {11, 12, 13, 14} | set(range(21, 28)) | set(range(31, 36))
STAT_TYPES = {1, 3, 4, 5, 6, 8, 11, 12, 14, 21, 22, 23, 24}
HISTO_TYPES = {1, 3, 4, 5, 6, 8, 24}


def _one_input(t):
    return t in (4000, 4002, 4003) or 4012 <= t <= 4016


def _list_entries(t):
    """Entries of the location codes that put inputs into the card's list."""
    if _one_input(t):
        return 1
    if 4017 <= t <= 4028 or 4032 <= t <= 4040 or 4004 <= t <= 4006:
        return 2
    if 4029 <= t <= 4031:
        return 6
    if 4007 <= t <= 4011 or t in (4041, 4042):
        return 3
    return 0


def _position_entries(t):
    """Entries whose positions flag a channel (two-input quantities: the first)."""
    if _one_input(t) or 4017 <= t <= 4028 or 4032 <= t <= 4040:
        return 1
    if 4004 <= t <= 4006:
        return 2
    if 4029 <= t <= 4031:
        return 6
    if 4007 <= t <= 4011 or t in (4041, 4042):
        return 3
    return 0


def _input_index(code):
    return ((code >> 8) & 0x1F) * 8 + ((code >> 4) & 7)


def _card_index(card_id):
    for first, last in ((5010, 5011), (5600, 5623)):
        if first <= card_id <= last:
            return (card_id - first) & 0xFF
    return 255


def _channel_type(qt, kind, rank):
    """(channel type, unit override) of a quantity type on an input kind;
    None when the quantity is refused before the association check."""
    if qt in (1, 4, 34):
        return {2: I, 1: V}.get(kind, 0), None
    if qt in (5, 6):
        return {2: I, 1: V}.get(kind, 0), PERCENT
    if qt in (3, 31):
        if rank < 1 or rank > 60:
            return None
        return {2: I, 1: V}.get(kind, 0), None
    if qt in (7, 8, 25):
        return (V if kind == 1 else 0), None
    if qt in (2, 28, 29, 30):
        return V, None
    if qt in (11, 12, 13, 14, 15):
        return POW, None
    if qt in (21, 22, 23):
        return {1: VSEQ, 2: ISEQ}.get(kind, 0), None
    if qt == 24:
        return {1: VSEQ, 2: ISEQ}.get(kind, 0), PERCENT
    return None


def _merge_sort(items, before):
    """The stable bottom-up merge sort of the card order."""
    items = list(items)
    n = 1
    while n < len(items):
        out = []
        for start in range(0, len(items), 2 * n):
            a, b = items[start:start + n], items[start + n:start + 2 * n]
            i = j = 0
            while i < len(a) and j < len(b):
                if before(b[j], a[i]):
                    out.append(b[j])
                    j += 1
                else:
                    out.append(a[i])
                    i += 1
            out += a[i:] + b[j:]
        items = out
        n *= 2
    return items


def _keys_before(keys):
    def before(x, y):
        kx, ky = keys(x), keys(y)
        return kx < ky
    return before


def _order(channels, flag):
    def a_keys(c):
        return (c["card"], KITE_GROUPS.get(c["qt"], 0), c["daily"], c["ctype"], c["phase"], c["rank"], c["qt"])

    if not flag:
        return _merge_sort(channels, _keys_before(a_keys))
    for c in channels:
        c["rmskey"] = c["daily"] + 1 if c["qt"] in (1, 26, 27) and _one_input(c["id"]) else 0

    def b(x, y):
        kx = (x["card"], KITE_GROUPS.get(x["qt"], 0), x["ctype"], x["phase"], x["daily"], x["rank"], x["qt"])
        ky = (y["card"], KITE_GROUPS.get(y["qt"], 0), y["ctype"], y["phase"], y["daily"], y["rank"], y["qt"])
        return kx < ky

    def c_(x, y):
        applies = (x["ctype"] == I and y["ctype"] == I) or (x["qt"] == 24 and y["qt"] == 24) or \
            (x["qt"] == 35 and y["qt"] == 35)
        return applies and a_keys(x) < a_keys(y)

    def d(x, y):
        if x["qt"] not in (1, 26, 27) or y["qt"] not in (1, 26, 27):
            return False
        return (x["card"], KITE_GROUPS.get(x["qt"], 0), x["rmskey"], x["ctype"], x["phase"]) < \
            (y["card"], KITE_GROUPS.get(y["qt"], 0), y["rmskey"], y["ctype"], y["phase"])

    return _merge_sort(_merge_sort(_merge_sort(channels, b), c_), d)


def _kite_offsets(channels, flag, block):
    """Channel number -> byte offset in block 0 (ten-minute), 1 (statistic)
    or 2 (histogram)."""
    harmonic = {3, 4, 31, 34} if block == 0 else {3, 4}
    offs = {}
    running = pending = pcount = 0
    prev = None
    card = None
    for c in _order(channels, flag):
        if c["card"] != card:
            running = pending = pcount = 0
            prev = None
            card = c["card"]
        if c["qt"] not in (25, 28, 29, 30):
            if prev is not None and prev["qt"] in harmonic and \
                    (c["qt"], c["daily"], c["id"]) != (prev["qt"], prev["daily"], prev["id"]):
                pending = KITE_GROUP_SIZES[prev["qt"]][block]
            if block == 0 and prev is not None and prev["qt"] == 11 and c["qt"] != 11:
                pending += 4 * pcount
            running += pending
            prev = c
            if block == 0 and c["qt"] == 11:
                pcount += 1
            pending = KITE_SIZES.get(c["qt"], (0, 0, 0))[block]
        offs[c["n"]] = running
    return offs


def _kite_channels(set_desc, expected, words):
    """The configuration's channels, in its order, as dicts."""
    given = {q["id"]: q for q in set_desc.get("quantities", [])}
    out = []
    for q in expected["quantities"]:
        src = given[q["id"]]
        qt = KITE_TYPES.get(q["sensor_type"], 0)
        if qt == 0:
            continue
        phase = q["phase"] & 0xFF
        if phase > 7 or phase == 4:
            continue
        kind = q["signal_kind"]
        rank = q["harmonic_rank"]
        made = _channel_type(qt, kind, rank)
        if made is None:
            continue
        ctype, unit_override = made
        unit = unit_override if unit_override is not None else KITE_UNITS.get(q["unit"] & 0xFF, 0)
        if (ctype, qt, unit) not in ASSOCIATIONS:
            continue
        base = {"id": q["sensor_type"], "name": q["name"], "card": _card_index(q["card"]), "phase": phase,
                "ctype": ctype, "rank": rank, "daily": q["value_c"], "gain": f32(src.get("gain", 0.0)),
                "offset": f32(src.get("offset", 0.0)), "exp": src.get("aux", 0), "ref": q["full_scale"],
                "inputs": [src.get("key", 0xFFFF)] + list(src.get("inputs", [])) + [0] * 12, "percent": False}
        percent = words.get("harmonicInPercent", 0) == 0
        maxw = words.get("maxQuantity", 0)
        cond = {"minmax": words.get("minMax", 0) == 0, "always": True, "bit0": maxw & 1 == 0,
                "bit2": maxw & 4 == 0, "bit1": maxw & 2 == 0}
        for t, extra, c in KITE_EXTRAS:
            if t == qt and cond[c]:
                out.append(dict(base, qt=extra, percent=percent if extra == 31 else False))
        out.append(dict(base, qt=qt, percent=percent if qt == 3 else False))
    for n, c in enumerate(out):
        c["n"] = n
    # Index lists: the inputs of every quantity read, per card.
    cards = {}
    for q in expected["quantities"]:
        src = given[q["id"]]
        codes = [src.get("key", 0xFFFF)] + list(src.get("inputs", [])) + [0] * 12
        lst = cards.setdefault(_card_index(q["card"]), set())
        for e in range(1, _list_entries(q["sensor_type"]) + 1):
            lst.add(_input_index(codes[e]))
    for c in out:
        lst = sorted(cards.get(c["card"], ()))
        c["positions"] = [lst.index(_input_index(c["inputs"][e]))
                          for e in range(1, _position_entries(c["id"]) + 1)]
    return out


def _power(c):
    return 1.0 if c["exp"] == 0 else 10.0 ** (c["exp"] - 256 if c["exp"] > 127 else c["exp"])


def _eng(c, raw):
    return raw * c["gain"] * _power(c) + c["offset"]


def _volt_harm(c):
    return c["ctype"] == V and c["qt"] in (3, 31) and c["rank"] != 1


def _value_factor(c):
    if _volt_harm(c) or (c["ctype"] == V and c["qt"] in (4, 34)):
        return 100.0 / _eng(c, c["ref"])
    return 1.0


def _class_factor(c):
    if c["ctype"] == V and ((c["qt"] == 3 and c["rank"] != 1) or c["qt"] == 4):
        return 100.0 / _eng(c, c["ref"])
    return 1.0


def _s16(w):
    return w - 65536 if w >= 32768 else w


def _kite_nominal(c):
    """What a Kite channel reads on a healthy network, in the unit of its
    values: a phase voltage 230 V (line to line 400 V), a current 5 A, the
    frequency the net's, harmonics and interharmonics a few per cent of the
    fundamental and less the higher the rank (in per cent where the channel
    reads per cent, else in volts or amps), THD and TDD a few per cent,
    flicker below 1, powers of a 230 V, 5 A feeder with a power factor of
    0.92, the sequences of a balanced network."""
    q, ct, rank = c["qt"], c["ctype"], c["rank"]
    current = ct in (I, ISEQ)
    base = 5.0 if current else 230.0
    if 4017 <= c["id"] <= 4019:
        base = 400.0
    if q in (1, 26, 27, 21):
        return base
    if q == 2:
        return 50.0
    if q in (3, 31):
        if rank == 1:
            return base
        pct = 3.0 / rank if rank % 2 else 0.4 / rank
        return pct if _volt_harm(c) else pct * base / 100.0
    if q in (4, 34):
        return 0.1 if ct == V else 0.001 * base
    if q in (5, 32):
        return 2.5
    if q in (6, 33):
        return 4.0
    if q in (7, 25):
        return 0.35
    if q == 8:
        return 1.0
    phases = 3.0 if 4029 <= c["id"] <= 4031 else 1.0
    if q == 11:
        return phases * 230.0 * 5.0 * 0.92
    if q == 12:
        return phases * 230.0 * 5.0 * 0.39
    if q == 13:
        return phases * 230.0 * 5.0
    if q == 14:
        return 0.92
    if q in (22, 23):
        return 0.01 * base
    if q in (24, 35):
        return 0.6
    return 1.0


def _kite_raw(c, v, factor, percent=False, lowest=0):
    """The 16-bit word that channel c reads as v: v = factor x (word x gain
    x 10^exponent + offset), or word x 100 / 32766 for a harmonic in per
    cent."""
    if percent:
        raw = v * 32766.0 / 100.0
    else:
        g = c["gain"] * _power(c)
        raw = (v / factor - c["offset"]) / (g if g else 1.0)
    return max(lowest, min(32767, int(round(raw))))


def _kite_float(c, v):
    """The float that a power channel c reads as v."""
    g = c["gain"] * _power(c)
    return f32((v / _value_factor(c) - c["offset"]) / (g if g else 1.0))


def kite_set_of_recorder(d):
    """The configuration set of a Kite description, made for its recorder:
    a set that names no unit of its own carries the serial that the
    description gives (without one, unit 1)."""
    st = dict(d.get("set", KITE_EVENT_SET))
    if "serial" in d:
        st.setdefault("unit", d["serial"])
    return st


def kite_recording(desc):
    import os
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    import kite_fixtures
    import tempfile
    d = copy.deepcopy(desc)
    set_desc = kite_set_of_recorder(d)
    words = dict({"minMax": 0, "maxQuantity": 0, "harmonicInPercent": 1}, **d.get("words", {}))
    folder = d.get("config_folder")
    tmp = None
    if folder is None:
        tmp = tempfile.mkdtemp()
        folder = tmp
    expected_set = kite_fixtures.kite_set(folder, **set_desc)
    files = {}
    for name in sorted(os.listdir(folder)):
        with open(os.path.join(folder, name), "rb") as f:
            files["Config/" + name] = f.read()
    if tmp is not None:
        import shutil
        shutil.rmtree(tmp)
    channels = _kite_channels(set_desc, expected_set, words)
    flag = any(4017 <= c["id"] <= 4042 for c in channels)
    ten = _kite_offsets(channels, flag, 0)
    stat = _kite_offsets(channels, flag, 1)
    histo = _kite_offsets(channels, flag, 2)
    rnd = random.Random(d.get("seed", 11))
    values, pairs, histos, flicker = {}, {}, {}, {}
    cards = sorted({c["card"] for c in channels})
    days = []
    o = Order("kite")

    def put32(buf, at, bits):
        buf[at], buf[at + 1] = bits >> 16, bits & 0xFFFF

    net = 60.0 if set_desc.get("net_frequency") == 60 else 50.0
    # Minimum and maximum lie this far below and above the average: one
    # draw per quantity and block, shared by the quantity's own channel and
    # its extremes.
    spreads = {}

    def spread(c, index):
        key = (c["card"], c["name"], c["rank"], index)
        if key not in spreads:
            spreads[key] = (rnd.uniform(0.97, 1.03), rnd.uniform(0.01, 0.04), rnd.uniform(0.01, 0.04))
        return spreads[key]

    def reading(c, index, voltage, load):
        """The ten-minute value of channel c in block index."""
        q = c["qt"]
        nominal = _kite_nominal(c)
        if q in (1, 26, 27, 21, 22, 23):
            level = load if c["ctype"] == ISEQ or c["ctype"] == I else voltage
        elif q in (11, 12, 13):
            level = voltage * load
        elif q == 14:
            level = 1.0
        elif q in (3, 31) and c["rank"] == 1:
            level = load if c["ctype"] == I else voltage
        else:
            level = 1.0
        noise, lo, hi = spread(c, index)
        if q in (1, 26, 27, 21) or (q in (3, 31) and c["rank"] == 1):
            noise = 1.0 + (noise - 1.0) * 0.1
        v = nominal * level * noise
        if q == 26:
            return v * (1.0 - lo)
        if q in (27, 31, 32, 33, 34, 35):
            return v * (1.0 + hi)
        return v

    drift = FrequencyDrift(rnd)
    for day in d.get("days", [{"time": DEFAULT_TIME, "blocks": list(range(144))}]):
        time = day.get("time", DEFAULT_TIME)
        date = DATE_1970 + time / 86400.0
        day_cards = []
        for card in cards:
            members = [c for c in channels if c["card"] == card]
            # (block index, voltage, load) of every block of the day.
            states = []
            ten_bytes = 0
            for c in members:
                size = KITE_SIZES.get(c["qt"], (0, 0, 0))[0] or KITE_GROUP_SIZES.get(c["qt"], (0, 0, 0))[0]
                ten_bytes = max(ten_bytes, ten[c["n"]] + size)
            nwords = ten_bytes // 2
            blocks = []
            # The long-term flicker reads its short-term field: fields first.
            members_ten = sorted(members, key=lambda c: c["qt"] == 25)
            for index in day.get("blocks", list(range(144))):
                buf = [0] * nwords
                conformity = [rnd.getrandbits(32) & rnd.getrandbits(32) for _ in range(6)]
                flags = (1 << rnd.randrange(8)) if rnd.random() < 0.5 else 0
                voltage, load = feeder_state(index, rnd)
                states.append((index, voltage, load))
                for c in members_ten:
                    q = c["qt"]
                    if q not in TEN_TYPES:
                        continue
                    at = ten[c["n"]] // 2
                    flag2 = 2 if any(p < 32 and flags >> p & 1 for p in c["positions"]) else 0
                    t = date * 86400.0 + index * 600 + 600
                    if q == 2:
                        for k in range(60):
                            # The net's frequency, drifting within 0.05 Hz.
                            raw = _kite_raw(c, net + drift.next(), 1.0, lowest=-32767)
                            buf[at + k] = raw & 0xFFFF
                            w = 1 + 2 * c["daily"] + (1 if k >= 30 else 0)
                            fl = 2 if w <= 6 and conformity[w - 1] >> (k % 30) & 1 else 0
                            values.setdefault(c["n"], []).append(
                                [date * 86400.0 + index * 600 + k * 10 + 10, f32(_eng(c, raw)), fl])
                        continue
                    if q in (11, 12, 13):
                        x = _kite_float(c, reading(c, index, voltage, load))
                        put32(buf, at, struct.unpack("<I", struct.pack("<f", x))[0])
                        values.setdefault(c["n"], []).append([t, f32(_value_factor(c) * _eng(c, x)), flag2])
                        continue
                    slot = at
                    if q in (3, 4, 31, 34):
                        if c["rank"] >= (51 if q in (3, 31) else 50):
                            continue
                        slot = at + c["rank"]
                    if q == 25:
                        raw = _s16(buf[slot])
                    else:
                        raw = _kite_raw(c, reading(c, index, voltage, load), _value_factor(c),
                                        _volt_harm(c) and c["percent"])
                        buf[slot] = raw
                    if _volt_harm(c) and c["percent"]:
                        v = f32(raw * 100.0 / 32766.0)
                    else:
                        v = f32(_value_factor(c) * _eng(c, raw))
                    if q == 25:
                        v = v if v >= 0 else 0.0
                        w = flicker.setdefault(c["n"], [])
                        w.append((v, flag2, t))
                        if (index + 1) % 12 == 0:
                            if len(w) == 12:
                                acc = 0.0
                                fl = 0
                                for y, f, _ in w:
                                    acc = f32(acc + f32(f32(y * y) * y))
                                    fl = f if f else fl
                                mean = f32(acc * f32(1.0 / 12.0))
                                values.setdefault(c["n"], []).append([t, f32(mean ** (1.0 / 3.0)), fl])
                            w.clear()
                        continue
                    values.setdefault(c["n"], []).append([t, v, flag2])
                blocks.append({"index": index, "index15": 0xFFFF, "words": buf, "conformity": conformity,
                               "flags": flags})
            area_a = [0] * (max([stat[c["n"]] + (KITE_SIZES.get(c["qt"], (0, 0, 0))[1] or
                                                 KITE_GROUP_SIZES.get(c["qt"], (0, 0, 0))[1])
                                 for c in members] + [0]) // 2)
            area_b = [0] * (max([histo[c["n"]] + (KITE_SIZES.get(c["qt"], (0, 0, 0))[2] or
                                                  KITE_GROUP_SIZES.get(c["qt"], (0, 0, 0))[2])
                                 for c in members] + [0]) // 2)
            group_classes = {}
            # Per channel the day's minimum and maximum, as the statistic gives them.
            day_extremes = {}
            for c in members:
                q = c["qt"]
                if q in STAT_TYPES:
                    f = g = 1
                    w = stat[c["n"]] // 2
                    if q in (3, 4):
                        f = g = 51 if q == 3 else 50
                        if c["rank"] >= f:
                            continue
                        w += c["rank"]
                    elif q in (11, 12, 13, 15):
                        f = 2
                    # The day's maximum, then its minimum: beyond the
                    # highest and the lowest ten-minute value, at a
                    # three-second value of their blocks.
                    nominal = _kite_nominal(c)
                    percent = q == 3 and c["ctype"] == V and c["rank"] != 1 and c["percent"]
                    if states:
                        got = [(reading(c, index, vo, lo), k) for k, (index, vo, lo) in enumerate(states)]
                        (top, at_top), (bottom, at_bottom) = max(got), min(got)
                        top, bottom = top + 0.05 * abs(top), bottom - 0.05 * abs(bottom)
                        at_top, at_bottom = states[at_top][0], states[at_bottom][0]
                    else:
                        (top, at_top), (bottom, at_bottom) = (1.06 * nominal, 72), (0.93 * nominal, 24)
                    ta = at_top * SAMPLES_PER_BLOCK + rnd.randrange(SAMPLES_PER_BLOCK)
                    tb = at_bottom * SAMPLES_PER_BLOCK + rnd.randrange(SAMPLES_PER_BLOCK)
                    vals = []
                    for pos, v in ((w, top), (w + f + g, bottom)):
                        if f == 2:
                            x = _kite_float(c, v)
                            put32(area_a, pos, struct.unpack("<I", struct.pack("<f", x))[0])
                            vals.append(x)
                        else:
                            raw = _kite_raw(c, v, _class_factor(c), percent)
                            area_a[pos] = raw
                            vals.append(raw)
                    area_a[w + f] = ta
                    area_a[w + g + 2 * f] = tb
                    fund = q == 3 and c["rank"] == 1

                    def sv(raw):
                        if q == 3 and c["ctype"] == V and c["rank"] != 1 and c["percent"]:
                            return raw * 100.0 / 32766.0
                        if fund:
                            return 0.0
                        return _class_factor(c) * _eng(c, raw)

                    t0 = 0.0 if fund else date * 86400.0 + ta * 3
                    t1 = 0.0 if fund else date * 86400.0 + tb * 3
                    pairs.setdefault(c["n"], []).append([t0, sv(vals[0]), t1, sv(vals[1])])
                    day_extremes[c["n"]] = (sv(vals[1]), sv(vals[0]))
                if q in HISTO_TYPES:
                    w = histo[c["n"]] // 2
                    harm = q in (3, 4)
                    k = (51 if q == 3 else 50) if harm else 1
                    r = c["rank"] if harm else 0
                    if r >= k:
                        continue
                    n = group_classes.setdefault(w, rnd.choice([1, 3, 5, 10, 64]))
                    area_b[w] = n
                    # The classes span the nominal: an RMS voltage's 80-120 %,
                    # an RMS current's 0-120 % (the load falls to 40 % at
                    # night), any other's 90-110 %.
                    nominal = _kite_nominal(c)
                    percent = q == 3 and c["ctype"] == V and c["rank"] != 1 and c["percent"]
                    band = (0.9, 1.1)
                    if q == 1:
                        band = (0.0, 1.2) if c["ctype"] in (I, ISEQ) else (0.8, 1.2)
                    lo_raw = _kite_raw(c, band[0] * nominal, _class_factor(c), percent)
                    lo_raw = min(lo_raw, 32767 - 2 * n)
                    hi_raw = max(_kite_raw(c, band[1] * nominal, _class_factor(c), percent), lo_raw + 2 * n)
                    area_b[w + 1 + r] = lo_raw
                    area_b[w + 1 + k + r] = hi_raw

                    def bound(raw):
                        if q == 3 and c["ctype"] == V and c["rank"] != 1 and c["percent"]:
                            import math
                            return f32(math.floor(raw * 100.0 / 32766.0 / 0.01 + 0.5) * 0.01)
                        return f32(_class_factor(c) * _eng(c, raw))

                    lo, hi = bound(lo_raw), bound(hi_raw)
                    # The day's three-second values about its ten-minute ones.
                    relative = (0.05 if c["ctype"] in (I, ISEQ) else 0.004) if q == 1 else 0.1
                    day_values = [bound(_kite_raw(c, reading(c, index, vo, ld), _class_factor(c), percent))
                                  for index, vo, ld in states]
                    counts_at = w + 1 + 2 * k + 64 * r if harm else w + 3
                    counts = class_counts(day_values, relative, lo, hi, n,
                                          day_extremes.get(c["n"]) if q == 1 else None)
                    for i, cnt in enumerate(counts):
                        area_b[counts_at + i] = cnt
                    step = (hi - lo) / (n - 2) if n > 2 else 0.0
                    classes = []
                    for i in range(n):
                        lower = -FLT_MAX if i == 0 else f32(lo + (i - 1) * step)
                        upper = FLT_MAX if i == n - 1 else f32(lo + i * step)
                        classes.append([lower, upper, 0 if (q == 3 and c["rank"] == 1) else counts[i]])
                    histos.setdefault(c["n"], []).append({"date": date, "classes": classes})
            day_cards.append({"number": card, "blockSize": 16 + nwords + 1, "minMax": words["minMax"],
                              "maxQuantity": words["maxQuantity"], "harmonicInPercent": words["harmonicInPercent"],
                              "blocks": blocks, "sections": {"A": area_a, "B": area_b}})
        days.append({"time": time, "cards": day_cards})
    periodic, _ = periodic_file({"series": "kite", "serial": d.get("serial", 1234), "days": days})
    files["tmpPq.p"] = periodic
    expected = {"values": {str(i): v for i, v in sorted(values.items())},
                "pairs": {str(i): v for i, v in sorted(pairs.items())},
                "histograms": {str(i): v for i, v in sorted(histos.items())},
                "channels": len(channels),
                "layout": [{"name": c["name"], "type": c["qt"], "card": c["card"], "tenMinute": ten[c["n"]],
                            "statistic": stat[c["n"]], "histogram": histo[c["n"]], "positions": c["positions"]}
                           for c in channels]}
    return files, expected



# ------------------------------------------------------- Kite PQ event files
#
# "tmppq.e" of a Kite download: the 28-byte file header (recorder type 3),
# then day blocks of the Kite day header (56 bytes) and nbCards card sections
# (Kite card header of 16 bytes, board id 5600 + card, then dataLength bytes
# of 32-byte event records).  The configuration set goes to OUTDIR/Config
# (kite_fixtures.py set, from "set"; default KITE_EVENT_SET).
#
# Kite event record: 16-bit fields little-endian, 32-bit fields and floats as
# two little-endian 16-bit words, the more significant first.
#   all       +2 u16 type (0xFFFF: end of the card's records)
#   STD 0-3   +0 u16 sensor (of a calculated quantity), +4 u32 number, +8 u32
#             time s, +12 u16 CQ id, +14 u16 ms, +16 f32 level crossed, +20
#             f32 minimum/maximum, +28 u16 order << 8 | TI
#   DSI 100-105  +0 u16 sensor (of the measured input), +4 u32 number, +8 u32
#             time s, +12 u16 sensor of the phase-to-neutral reference, +14
#             u16 ms, +16 f32 whose root x 100 is the level (starts 100, 102,
#             104) or u32 duration s (ends 101, 103, 105), +20 f32 whose root
#             x 100 is the depth, +24 f32 whose root is the reference voltage
#   device 200, 201, 203-206  +8 u32 time s, +14 u16 ms, +16 u32 duration s,
#             +20 u16 time-shift kind (206) or channel id, +22 u16 duration ms
#   record information 210  +4 u32 end s, +8 u32 start s, +12 u16 start ms,
#             +14 u16 end ms, +16 u32 record number, +22 u16 sub-recorder id
#   RVC 300, 310  +0 u16 sensor (of the input), +8 u32 time s, +14 u16 ms,
#             +16 f32 value (310: x 100)
#
# A record: type, sensor, number, time, ms and the fields of its kind: cq,
# level, minmax, order, ti (STD); ref, level, duration, depth, voltage (DSI,
# the raw floats); duration, durationMs, kind, channel (device); end, endMs,
# recordNumber, subRecorder (210); value (RVC); or raw (64 hex digits).
# The description: set, serial, bias, from, to, keep [measurement-point
# names], days [{time, serial, nbCards, cards [{number, records, dataLength,
# pad}]}].

# Circuit 1: UL1, UL2, IL1 with the RMS of each and the third harmonic of
# UL1; circuit 2: one voltage input with its RMS; circuit 3 likewise.
# Sensors 20000..20004 sit on the inputs, 20010..20015 on the quantities.
# Each input's full scale (f56 x 32766 counts) gives it its nominal value,
# 10^exponent x (full scale x scale / sqrt 2 + offset) x scale: 230 V for
# the voltages, 5 A for the current.  The set of "kite" without "set" too.
KITE_EVENT_SET = {
    "net_frequency": 50, "suborvs": ["Waveform A", "Waveform B"],
    "circuits": [
        {"id": 30000, "name": "Feeder A", "number": 1, "members": [10000, 10001, 10002, 40000, 40001, 40002, 40003]},
        {"id": 30001, "name": "Feeder B", "number": 2, "members": [10003, 40004]},
        {"id": 30002, "name": "Feeder C", "number": 3, "members": [10004, 40005]}],
    "channels": [
        {"id": 10000, "name": "UL1", "terminal": 0x0000, "code_b": 1, "phase": 1, "unit": 29, "scale": 0.5,
         "offset": 1.0, "f56": 0.039622},
        {"id": 10001, "name": "UL2", "terminal": 0x0010, "code_b": 1, "phase": 2, "unit": 29, "scale": 0.5,
         "f56": 0.039708},
        {"id": 10002, "name": "IL1", "terminal": 0x0020, "code_b": 2, "phase": 1, "unit": 5, "scale": 0.25,
         "f56": 0.0034529},
        {"id": 10003, "name": "UL1 B", "terminal": 0x0030, "code_b": 1, "phase": 1, "unit": 29, "scale": 2.0,
         "f56": 0.0024817},
        {"id": 10004, "name": "UL1 C", "terminal": 0x0140, "code_b": 1, "phase": 1, "unit": 29, "scale": 1.0,
         "f56": 0.0099270}],
    "quantities": [
        {"id": 40000, "name": "U1 RMS", "type": 4000, "card": 5600, "phase": 1, "inputs": [0x0000], "gain": 0.5,
         "offset": 1.0, "key": 0x0400},
        {"id": 40001, "name": "U2 RMS", "type": 4000, "card": 5600, "phase": 2, "value_c": 1, "inputs": [0x0010],
         "gain": 1.0, "key": 0x0410},
        {"id": 40002, "name": "I1 RMS", "type": 4000, "card": 5600, "phase": 1, "value_c": 2, "code_b": 2,
         "unit": 5, "inputs": [0x0020], "gain": 0.25, "key": 0x0420},
        {"id": 40003, "name": "U1 H3", "type": 4012, "card": 5600, "phase": 1, "inputs": [0x0000], "ints": [3],
         "gain": 0.125, "key": 0x0430},
        {"id": 40004, "name": "B U1 RMS", "type": 4000, "card": 5600, "phase": 1, "inputs": [0x0030],
         "gain": 2.0, "offset": -1.0, "key": 0x0440},
        {"id": 40005, "name": "C U1 RMS", "type": 4000, "card": 5601, "phase": 1, "inputs": [0x0140],
         "gain": 1.0, "key": 0x0450}],
    "sensors": [{"id": 20000, "carrier_key": 0x0000}, {"id": 20001, "carrier_key": 0x0010},
                {"id": 20002, "carrier_key": 0x0020}, {"id": 20003, "carrier_key": 0x0030},
                {"id": 20004, "carrier_key": 0x0140},
                {"id": 20010, "carrier_key": 0x0400}, {"id": 20011, "carrier_key": 0x0410},
                {"id": 20012, "carrier_key": 0x0420}, {"id": 20013, "carrier_key": 0x0430},
                {"id": 20014, "carrier_key": 0x0440}, {"id": 20015, "carrier_key": 0x0450}],
    "descriptions": {"4000": [], "4012": [["IntParam", 1, "HarmonicRank"]]},
}

KITE_TI_SECONDS = {10: 0.01, 20: 0.02, 30: 0.02, 50: 1, 60: 3, 70: 10, 80: 600, 90: 900, 100: 7200,
                   110: 86400, 120: 60}
KITE_DSI_CATEGORY = {100: "ID_CATEGORY_DSI_100", 101: "ID_CATEGORY_DSI_100", 102: "ID_CATEGORY_DSI_102",
                     103: "ID_CATEGORY_DSI_102", 104: "ID_CATEGORY_DSI_104", 105: "ID_CATEGORY_DSI_104"}
KITE_RVC_DAYS = 0.2 / 86400.0
# A record information starting this close to an event's span still falls
# within it (the span's end is a sum of dates).
KITE_SPAN_TOLERANCE = 0.0001 / 86400.0


def _k16(b, at, v):
    struct.pack_into("<H", b, at, v & 0xFFFF)


def _k32(b, at, v):
    v &= 0xFFFFFFFF
    struct.pack_into("<HH", b, at, v >> 16, v & 0xFFFF)


def _kf32(b, at, x):
    _k32(b, at, struct.unpack("<I", struct.pack("<f", x))[0])


def kite_event_record(r):
    if "raw" in r:
        return bytes.fromhex(r["raw"])
    b = bytearray(32)
    t = r["type"]
    _k16(b, 2, t)
    s = t - 65536 if t >= 32768 else t
    time, ms = r.get("time", DEFAULT_TIME), r.get("ms", 0)
    if 0 <= s <= 3:
        _k16(b, 0, r.get("sensor", 0))
        _k32(b, 4, r.get("number", 0))
        _k32(b, 8, time)
        _k16(b, 12, r.get("cq", 0))
        _k16(b, 14, ms)
        _kf32(b, 16, r.get("level", 0.0))
        _kf32(b, 20, r.get("minmax", 0.0))
        _k16(b, 28, (r.get("order", 0) << 8) | r.get("ti", 0))
    elif 100 <= s <= 105:
        _k16(b, 0, r.get("sensor", 0))
        _k32(b, 4, r.get("number", 0))
        _k32(b, 8, time)
        _k16(b, 12, r.get("ref", r.get("sensor", 0)))
        _k16(b, 14, ms)
        if s in (101, 103, 105):
            _k32(b, 16, r.get("duration", 0))
        else:
            _kf32(b, 16, r.get("level", 0.0))
        _kf32(b, 20, r.get("depth", 0.0))
        _kf32(b, 24, r.get("voltage", 0.0))
    elif s in (200, 201, 203, 204, 205, 206):
        _k32(b, 8, time)
        _k16(b, 14, ms)
        _k32(b, 16, r.get("duration", 0))
        _k16(b, 20, r.get("kind", 0) if s == 206 else r.get("channel", 0))
        _k16(b, 22, r.get("durationMs", 0))
    elif s == 210:
        _k32(b, 4, r.get("end", time))
        _k32(b, 8, time)
        _k16(b, 12, ms)
        _k16(b, 14, r.get("endMs", 0))
        _k32(b, 16, r.get("recordNumber", 0))
        _k16(b, 22, r.get("subRecorder", 0))
    elif s in (300, 310):
        _k16(b, 0, r.get("sensor", 0))
        _k32(b, 8, time)
        _k16(b, 14, ms)
        _kf32(b, 16, r.get("value", 0.0))
    return bytes(b)


def _kite_fields(raw):
    """The fields of a record as the recorder wrote them."""
    def u16(at):
        return struct.unpack_from("<H", raw, at)[0]

    def u32(at):
        return (u16(at) << 16) | u16(at + 2)

    def fl(at):
        return struct.unpack("<f", struct.pack("<I", u32(at)))[0]
    return u16, u32, fl


def kite_terminal_name(code):
    """The terminal-block name of a location code, "" for a refused one."""
    if code & 0xC000 == 0xC000:
        return ""
    first = 1 + (3 if code & 0x2000 else 0) + ((code >> 11) & 3)
    second = 1 + ((code >> 8) & 7)
    digital = bool(code & 0x80)
    number = (code & 0xF) + 1 if digital else ((code >> 4) & 7) + 1
    return "%d%d%s%d" % (first, second, "D" if digital else "A", number)


def _round_to_step(v, step):
    return f32(math.floor(v / step + 0.5) * step)


def _root(x):
    return f32(math.sqrt(x)) if x > 0 else 0.0


def _event_date(sec, ms):
    return DATE_1970 + sec / 86400.0 + ms / 86400000.0


def format_event_date(date):
    """MM/DD/YYYY hh:mm:ss.zzz of a date (days since 1899-12-30)."""
    import datetime
    ms_total = int(math.floor((date - DATE_1970) * 86400000.0 + 0.5))
    t = datetime.datetime(1970, 1, 1) + datetime.timedelta(milliseconds=ms_total)
    return "%02d/%02d/%04d %02d:%02d:%02d.%03d" % (t.month, t.day, t.year, t.hour, t.minute, t.second,
                                                   t.microsecond // 1000)


class _KiteSetModel:
    """What the recorder's configuration set says about sensors, inputs,
    quantities and circuits."""

    def __init__(self, st):
        self.circuit_of = {}
        self.circuits_with_inputs = set()
        by_channel = {c["id"]: c for c in st.get("channels", [])}
        for c in st.get("circuits", []):
            if not c.get("three_phase", True):
                continue
            for m in c.get("members", []):
                self.circuit_of.setdefault(m, c.get("number", 0))
                if m in by_channel and by_channel[m].get("phase", 0) != 0:
                    self.circuits_with_inputs.add(c.get("number", 0))
        self.channels = [c for c in st.get("channels", []) if c["id"] in self.circuit_of]
        described = {int(k) for k in st.get("descriptions", {})}
        self.quantities = [q for q in st.get("quantities", [])
                           if q["id"] in self.circuit_of and q.get("type", 4000) in described]
        self.sensors = list(st.get("sensors", [])) + list(st.get("starters", []))
        self.suborvs = list(st.get("suborvs", []))

    @staticmethod
    def _match(carrier, key):
        def norm(k):
            return k if (k & 0xC000) == 0xC000 else k & 0x3FFF
        return norm(carrier) == norm(key)

    def _carrier(self, sensor):
        for s in self.sensors:
            if s["id"] == sensor:
                return s.get("carrier_key", 0)
        return None

    def physical(self, channel_id):
        """The input of a channel id as the event classes see it, or None."""
        for c in self.channels:
            if c["id"] != channel_id:
                continue
            if c.get("phase", 0) == 0:
                return None
            return {"index": c.get("phase", 0) - 1, "kind": c.get("code_b", 1),
                    "name": kite_terminal_name(c.get("terminal", 0)), "scale": f32(c.get("scale", 0.0)),
                    "offset": f32(c.get("offset", 0.0)), "circuit": self.circuit_of[c["id"]]}
        return None

    def physical_of_sensor(self, sensor):
        key = self._carrier(sensor)
        if key is None:
            return None
        for c in self.channels:
            if self._match(key, c.get("terminal", 0)):
                return self.physical(c["id"])
        return None

    def pq_channel_of_sensor(self, sensor):
        key = self._carrier(sensor)
        if key is None:
            return None
        for q in self.quantities:
            if q.get("key", 0xFFFF) != 0xFFFF and self._match(key, q.get("key", 0xFFFF)):
                t = q.get("type", 4000)
                kind = q.get("code_b", 1)
                rank = (q.get("ints") or [0])[0] if t in (4012, 4013) else 0
                harm = t == 4012
                qid = (rank + (4 if kind == 1 else 128)) if harm else (2 if kind == 1 else 126)
                phase = q.get("phase", 1) & 0xFF
                unit = (6 if kind == 1 else 5) if harm else (3 if kind == 1 else 5)
                return {"gain": f32(q.get("gain", 0.0)), "offset": f32(q.get("offset", 0.0)),
                        "circuit": self.circuit_of[q["id"]], "phase": phase, "quantity": qid,
                        "seriesPhase": phase if 1 <= phase <= 3 else 9999, "unit": unit}
        return None

    def suborv(self, ident):
        if 1006 <= ident <= 1011:
            i = ident - 1006
            return (self.suborvs[i] if i < len(self.suborvs) else ""), i
        return "", -1


class _KiteEvents:
    """The Kite event lists: records decoded by type, start and end records
    of STD and DSI events paired on (card, number, sensor), record
    information attached to the events whose span holds its start."""

    def __init__(self, model):
        self.model = model
        self.events = []
        self.records = []
        self.error = 0
        self.end_flag = False

    def process(self, raw, card):
        u16, u32, fl = _kite_fields(raw)
        t = u16(2)
        s = t - 65536 if t >= 32768 else t
        m = self.model
        e = {"type": s, "card": card}
        if s == -1:
            self.end_flag = True
            return
        if 0 <= s <= 3:
            ch = m.pq_channel_of_sensor(u16(0))
            if ch is None:
                return
            e.update(family="std", sensor=u16(0), number=u32(4), sec=u32(8), cq=u16(12), ms=u16(14),
                     ti=u16(28) & 0xFF, complete=False, duration=0.0, channel=ch,
                     level=_round_to_step(fl(16) * ch["gain"] + ch["offset"], 0.0001),
                     minmax=_round_to_step(fl(20) * ch["gain"] + ch["offset"], 0.0001))
        elif 100 <= s <= 105:
            sensor, ref = u16(0), u16(12)
            phys = m.physical_of_sensor(sensor)
            ch = None if phys is not None else m.pq_channel_of_sensor(sensor)
            if phys is None and ch is None:
                return
            end = s in (101, 103, 105)
            e.update(family="dsi", sensor=sensor, ref=ref, number=u32(4), sec=u32(8), ms=u16(14),
                     complete=False, phys=phys, channel=ch, duration=float(u32(16)) if end else 0.0,
                     hasLevel=not end, level=f32(100.0 * _root(fl(16))) if not end else 0.0)
            if phys is not None:
                v = _root(fl(24)) * phys["scale"] + phys["offset"]
                if sensor == ref:
                    v = v * 56.0 / 97.0
                e["phase"] = phys["index"]
            else:
                v = (_root(fl(24)) * ch["gain"] + ch["offset"]) * 56.0 / 97.0
                e["phase"] = ch["phase"]
            e["voltage"] = _round_to_step(v, 0.001)
            e["depth"] = _round_to_step(100.0 * _root(fl(20)), 0.001)
        elif s in (200, 201, 203, 204, 205, 206):
            e.update(family="device", sec=u32(8), ms=u16(14), dsec=u32(16), dms=u16(22),
                     kind=u16(20) if s == 206 else 0, channelId=0 if s == 206 else u16(20),
                     hasDuration=s in (200, 201, 206), phys=None)
            if 203 <= s <= 205:
                e["phys"] = m.physical(e["channelId"])
                if e["phys"] is None:
                    return
        elif s == 210:
            e.update(family="record", end=u32(4), sec=u32(8), ms=u16(12), endMs=u16(14),
                     recordNumber=u32(16), sub=u16(22))
        elif s in (300, 310):
            phys = m.physical_of_sensor(u16(0))
            if phys is None:
                return
            scale = 100.0 if s == 310 else 1.0
            e.update(family="rvc", sensor=u16(0), sec=u32(8), ms=u16(14), phys=phys,
                     value=_round_to_step(scale * fl(16), 0.001))
        else:
            return
        self.events.append(e)

    @staticmethod
    def _merge(c, n):
        if c["family"] == "std" and c["cq"] != n["cq"]:
            return 6
        if c["complete"]:
            return 1
        mine = _event_date(c["sec"], c["ms"]) * 86400.0
        theirs = _event_date(n["sec"], n["ms"]) * 86400.0
        starts = (0, 1) if c["family"] == "std" else (100, 102, 104)
        if n["type"] in starts:
            c["level"] = n["level"]
            if c["family"] == "dsi":
                c["hasLevel"] = n["hasLevel"]
            c["duration"] = mine - theirs
            c["sec"], c["ms"] = n["sec"], n["ms"]
        else:
            if c["family"] == "std":
                c["minmax"] = n["minmax"]
            else:
                c["depth"] = n["depth"]
            c["duration"] = theirs - mine
            c["type"] = n["type"]
        c["complete"] = True
        return 0

    def _family(self, name):
        fam = [e for e in self.events if e["family"] == name]
        rest = [e for e in self.events if e["family"] != name]
        fam.sort(key=lambda e: (e["card"], e["number"], e["sensor"]))
        kept, result = [], 0
        for n in fam:
            c = kept[-1] if kept else None
            if c is None or (c["card"], c["number"], c["sensor"]) != (n["card"], n["number"], n["sensor"]):
                kept.append(n)
                continue
            r = self._merge(c, n)
            if r != 0:
                result = result or r
                kept.append(n)
        self.events = rest + kept
        return result

    def consolidate(self):
        dsi = self._family("dsi")
        std = self._family("std")
        if self.error == 0:
            self.error = std or dsi

    def attach(self):
        self.records += [e for e in self.events if e["family"] == "record"]
        self.events = [e for e in self.events if e["family"] != "record"]
        for e in self.events:
            a, b = self.start(e), self.end(e)
            low, high = min(a, b) - KITE_SPAN_TOLERANCE, max(a, b) + KITE_SPAN_TOLERANCE
            e["records"] = [i for i, r in enumerate(self.records) if low <= self.start(r) <= high]

    @staticmethod
    def start(e):
        return _event_date(e["sec"], e["ms"])

    def end(self, e):
        f = e["family"]
        if f in ("std", "dsi"):
            return self.start(e) + e["duration"] / 86400.0
        if f == "device":
            return self.start(e) + e["dsec"] / 86400.0 + e["dms"] / 86400000.0
        if f == "record":
            return _event_date(e["end"], e["endMs"])
        return self.start(e) + KITE_RVC_DAYS

    @staticmethod
    def circuit(e):
        f = e["family"]
        if f == "std":
            return e["channel"]["circuit"]
        if f == "dsi":
            return e["phys"]["circuit"] if e["phys"] is not None else e["channel"]["circuit"]
        if f == "rvc":
            return e["phys"]["circuit"]
        return 0

    def keep(self, names):
        wanted = set()
        for n in names:
            parts = n.split()
            if not n:
                wanted.add(0)
            elif len(parts) >= 2 and parts[1].lstrip("-").isdigit():
                wanted.add(int(parts[1]))
        self.events = [e for e in self.events if self.circuit(e) in wanted]

    def _records_text(self, e):
        out = ""
        for k, i in enumerate(e.get("records", [])):
            r = self.records[i]
            name, index = self.model.suborv(r["sub"])
            out += "[ORV_RECORD_INFO %d]\nOrvRecord= %d\nSubOrv : %s id: %d\n" % (k, r["recordNumber"], name,
                                                                                   index)
        return out

    def describe(self, mp_circuits):
        out = []
        for e in self.events:
            f, ty = e["family"], e["type"]
            start = self.start(e)
            ev = {"time": start, "hasDuration": False, "duration": 0.0, "hasValue": False, "value": 0.0,
                  "secondValue": 0.0, "direction": 0, "description": "", "hasThreeValues": False,
                  "threeValues": [0.0, 0.0, 0.0], "hasNames": False, "names": ["", "", ""], "class": 1,
                  "edge": 1}
            if f == "std":
                ch = e["channel"]
                ev.update(time=start + (e["duration"] / 86400.0 if ty >= 2 else 0.0), hasDuration=e["complete"],
                          duration=e["duration"] if e["complete"] else 0.0, hasValue=True, value=e["minmax"],
                          secondValue=e["level"], direction=1 if ty in (0, 2) else 2,
                          description="Value when event has trigged :%.4f\n" % e["level"] + self._records_text(e),
                          hasThreeValues=True, threeValues=[e["minmax"], 0.0, 0.0], **{"class": 2},
                          edge=2 if ty <= 1 else 3, category="ID_CATEGORY_STD", source="EN50160",
                          feature={"quantity": ch["quantity"], "phase": ch["seriesPhase"], "unit": ch["unit"],
                                   "valueType": 0, "interval": KITE_TI_SECONDS.get(e["ti"], 0.2) / 86400.0,
                                   "kind": 4, "reference": 0.0})
            elif f == "dsi":
                end = ty in (101, 103, 105)
                phys = e["phys"]
                if phys is not None:
                    phase, reference = phys["index"], 0.0
                else:
                    p = e["channel"]["phase"]
                    same = e["sensor"] == e["ref"]
                    phase = p if same else (p + 4 if 1 <= p <= 3 else p)
                    reference = -9999.0 if same else 0.0
                ev.update(time=start + (e["duration"] / 86400.0 if end else 0.0), hasDuration=e["complete"],
                          duration=e["duration"] if e["complete"] else 0.0, hasValue=True, value=e["depth"],
                          secondValue=e["level"] if e["hasLevel"] else 0.0,
                          direction=2 if ty in (102, 103) else 1, description=self._records_text(e),
                          threeValues=[-101.0 if e["sensor"] == e["ref"] else -100.0, float(e["phase"]),
                                       e["voltage"]], **{"class": 2}, edge=3 if end else 2,
                          category=KITE_DSI_CATEGORY[ty], source="EN50160",
                          feature={"quantity": 122 if ty <= 101 else 123 if ty <= 103 else 124, "phase": phase,
                                   "unit": 6, "valueType": 0, "interval": 0.01 / 86400.0, "kind": 0,
                                   "reference": reference})
            elif f == "device":
                dur = e["dsec"] + e["dms"] / 1000.0
                name = e["phys"]["name"] if e["phys"] is not None else ""
                days = dur / 86400.0
                texts = {200: "Clock Resynch :" + format_duration(dur),
                         201: "Last Device Reboot was at " + format_event_date(start - days),
                         203: "Channel " + name + " Failure during " + format_duration(dur),
                         204: "Channel " + name + " Restored", 205: "Channel " + name + " Start"}
                if ty == 206:
                    leads = {10: ("Clock forward shift passed 10 minute boundary - from ", -1),
                             20: ("Clock forward shift passed day boundary - from ", -1),
                             30: ("Clock backward shift passed 10 minute boundary - from ", 1),
                             40: ("Clock backward shift passed day boundary - from ", 1)}
                    if e["kind"] in leads:
                        lead, sign = leads[e["kind"]]
                        texts[206] = lead + format_event_date(start + sign * days)[:19] + ".000 (UTC)"
                    else:
                        texts[206] = "Time shift event not found"
                klass = {200: 1, 201: 3, 203: 3, 204: 2, 205: 1, 206: 1}[ty]
                edge = 3 if ty in (203, 204) else 1
                cat = {200: "ID_CATEGORY_CLOCK_RESYNC", 201: "ID_CATEGORY_REBOOT"}.get(ty, "ID_CATEGORY_DEVICE")
                ev.update(hasDuration=e["hasDuration"], duration=dur if e["hasDuration"] else 0.0,
                          description=texts[ty], hasThreeValues=True, threeValues=[f32(dur), 0.0, 0.0],
                          hasNames=True, names=[name if 203 <= ty <= 205 else "", "", ""], **{"class": klass},
                          edge=edge, category=cat, source="DEVICE",
                          feature={"quantity": 1, "phase": 9999, "unit": 1, "valueType": 0, "interval": 0.0,
                                   "kind": 0, "reference": 0.0})
            else:
                phys = e["phys"]
                current = phys["kind"] == 2
                ev.update(hasValue=True, value=e["value"], direction=2,
                          description="Value when event has trigged :%.4f\n" % e["value"] + self._records_text(e),
                          **{"class": 2}, edge=1, category="ID_CATEGORY_RVC", source="OTHERS",
                          feature={"quantity": 399 if current else 398, "phase": phys["index"],
                                   "unit": 4 if current else 2, "valueType": 0, "interval": KITE_RVC_DAYS,
                                   "kind": 4, "reference": 0.0})
            c = self.circuit(e)
            ev["mp"] = len(mp_circuits) if c == 0 else (mp_circuits.index(c) if c in mp_circuits else -1)
            out.append(ev)
        return out


def kite_events(desc):
    import os
    import shutil
    import tempfile
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    import kite_fixtures
    d = copy.deepcopy(desc)
    st = kite_set_of_recorder(d)
    files = {}
    tmp = tempfile.mkdtemp()
    try:
        kite_fixtures.kite_set(tmp, **st)
        for name in sorted(os.listdir(tmp)):
            with open(os.path.join(tmp, name), "rb") as f:
                files["Config/" + name] = f.read()
    finally:
        shutil.rmtree(tmp)
    model = _KiteSetModel(st)
    lists = _KiteEvents(model)
    serial = d.get("serial", 1234)
    out = bytearray(struct.pack("<HB", serial, ORV_TYPE_KITE) + bytes(25))
    bias = d.get("bias", 0)
    first = d.get("from", 0.0)
    to = d.get("to", 1.0e9)
    last_date = first
    now = DATE_1970 + __import__("time").time() / 86400.0
    result, ended, flag = True, False, False
    for day in d.get("days", []):
        cards = day.get("cards", [])
        time = day.get("time", DEFAULT_TIME)
        out += _day_header("kite", day.get("serial", serial), time, day.get("nbCards", len(cards)), 0)
        for c in cards:
            body = b"".join(kite_event_record(r) for r in c.get("records", [])) + bytes(c.get("pad", 0))
            out += _card_header("kite", c.get("number", 0), c.get("dataLength", len(body)), 0)
            out += body
        if ended:
            continue
        if day.get("serial", serial) != serial:
            result, ended = False, True
            continue
        date = DATE_1970 + time / 86400.0 + bias / 1440.0
        if time <= 0 or date < 36526.0 or date > now:
            result = False
            continue
        if first <= date <= to:
            for c in cards:
                length = c.get("dataLength", 32 * len(c.get("records", [])) + c.get("pad", 0))
                lists.end_flag = False
                for r in c.get("records", [])[:length // 32]:
                    lists.process(kite_event_record(r), c.get("number", 0))
                flag = flag or lists.end_flag
            lists.consolidate()
            if lists.error:
                result = False
        if not (now < date + 1.0 / 12.0):
            last_date = date
    files["tmppq.e"] = bytes(out)
    lists.consolidate()
    lists.attach()
    if "keep" in d:
        lists.keep(d["keep"])
    mp = sorted(model.circuits_with_inputs)
    events = lists.describe(mp)
    expected = {"result": result, "eventFlag": flag, "lastDate": last_date, "errorCode": lists.error,
                "count": len(events), "events": events}
    return files, expected


KINDS = {"periodic": (periodic_file, "tmpPq.p"), "wren": (wren_recording, "tmpPq.p"),
         "events": (wren_events, "tmppq.e"), "kite": (kite_recording, "tmpPq.p"),
         "kite-events": (kite_events, "tmppq.e")}




def compare(expected_path, actual_path):
    """Compares what corvane_pqprobe periodic printed with the writer's
    JSON: the same channels, the same number of entries, equal times, counts
    and flags, values equal to a relative 1e-6.  Prints the first
    differences; 0 when they agree."""
    exp = tool_usage.load_json("A", expected_path)
    act = tool_usage.load_json("B", actual_path)
    diffs = []

    def flat(v):
        if isinstance(v, dict):
            return [v["date"]] + [z for c in v["classes"] for z in c]
        return v

    for key in ("values", "pairs", "histograms"):
        e, a = exp.get(key, {}), act.get(key, {})
        if set(e) != set(a):
            diffs.append("%s: channels %s only expected, %s only read" %
                         (key, sorted(set(e) - set(a), key=int), sorted(set(a) - set(e), key=int)))
        for ch in sorted(set(e) & set(a), key=int):
            if len(e[ch]) != len(a[ch]):
                diffs.append("%s of channel %s: %d expected, %d read" % (key, ch, len(e[ch]), len(a[ch])))
                continue
            for i, (x, y) in enumerate(zip(e[ch], a[ch])):
                for u, w in zip(flat(x), flat(y)):
                    if u is None and (w is None or w != w):
                        continue
                    if u != w and not (isinstance(u, float) and w is not None and
                                       abs(u - w) <= 1e-6 * max(1.0, abs(u))):
                        diffs.append("%s of channel %s, entry %d: %r expected, %r read" % (key, ch, i, x, y))
                        break
    for d in diffs[:20]:
        print(d)
    return 1 if diffs else 0


def main(argv):
    if argv[1] in ("compare", "compare-events"):
        if len(argv) != 4:
            tool_usage.refuse(USAGE, "%s takes two files, A and B" % argv[1])
        return (compare if argv[1] == "compare" else compare_events)(argv[2], argv[3])
    if argv[1] not in KINDS:
        tool_usage.refuse(USAGE, "unknown kind %s (known: %s)" % (argv[1], ", ".join(KINDS)))
    if not os.path.isdir(argv[2]):
        tool_usage.need("OUTDIR", argv[2], folder=True)
    kind, outdir = argv[1], argv[2]
    rest = argv[3:]
    kept = fixture_cache.key([kind] + rest)
    if fixture_cache.fetch(kept, outdir):
        return 0
    desc = {}
    name = KINDS[kind][1]
    cut = None
    sets = []
    scales = []
    no_nominal = False
    i = 0
    while i < len(rest):
        a = rest[i]
        if a == "--no-nominal":
            no_nominal = True
            i += 1
            continue
        if a in ("--name", "--cut", "--set", "--scale") and i + 1 >= len(rest):
            tool_usage.refuse(USAGE, "%s needs a value" % a)
        if a == "--name":
            name = rest[i + 1]
        elif a == "--cut":
            try:
                cut = int(rest[i + 1])
            except ValueError:
                tool_usage.refuse(USAGE, "--cut takes a number of bytes, not %s" % rest[i + 1])
        elif a == "--set":
            sets.append(rest[i + 1])
        elif a == "--scale":
            scales.append(rest[i + 1])
        else:
            try:
                desc = json.loads(a)
            except ValueError as e:
                tool_usage.refuse(USAGE, "the description %s is no JSON: %s" % (a, e))
            i += 1
            continue
        i += 2
    for s in sets:
        key, _, text = s.partition("=")
        try:
            value = json.loads(text)
        except ValueError:
            value = text
        top = key.split(".")[0]
        if "." in key and top not in desc and top in DEFAULTS:
            desc[top] = copy.deepcopy(DEFAULTS[top])
        _set_path(desc, key, value)
    for s in scales:
        _scale(desc, s)
    if no_nominal:
        for card in desc.get("sets", []):
            for q in card.get("quantities", []):
                q["reference"] = 0.0
        for ch in desc.get("set", {}).get("channels", []):
            ch["f56"] = 0.0
            ch["offset"] = 0.0
    data, exp = KINDS[kind][0](desc)
    files = dict(data) if isinstance(data, dict) else {name: data}
    if cut is not None and name in files:
        content = files[name]
        files[name] = content[:cut] if cut >= 0 else content[:len(content) + cut]
    # The C encoder: json.dump streams through the Python one.
    files[name + ".json"] = json.dumps(exp).encode()
    for fname, content in files.items():
        if "/" in fname:
            os.makedirs(outdir.rstrip("/") + "/" + fname.rsplit("/", 1)[0], exist_ok=True)
        with open(outdir.rstrip("/") + "/" + fname, "wb") as f:
            f.write(content)
    fixture_cache.store(kept, files)
    return 0


USAGE = ("usage: pq_fixtures.py KIND OUTDIR [JSON] [--name NAME] [--cut N] [--set KEY=VALUE] "
         "[--scale KEY=FACTOR] [--no-nominal] | compare A B | compare-events A B")

if __name__ == "__main__":
    tool_usage.check(sys.argv[1:], __doc__, USAGE,
                     ('--name=', '--cut=', '--set=', '--scale=', '--no-nominal'), 2, None)
    sys.exit(tool_usage.run(main, sys.argv))
