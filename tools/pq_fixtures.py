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

writes OUTDIR/NAME (default "tmpPq.p") and OUTDIR/NAME.json.  JSON is the
description; --set overrides one key (dotted paths, list indices as numbers,
the value is JSON, else text); --cut cuts the file to N bytes (negative: N
bytes off the end); --scale days=N repeats the description's days until
there are N, each a day (86400 s) after the one before.
"""

import copy
import json
import random
import struct
import sys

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


def _scale(desc, spec):
    key, _, n = spec.partition("=")
    if key != "days":
        raise SystemExit("unknown scale " + spec)
    days = desc.setdefault("days", copy.deepcopy(DEFAULTS["days"]))
    base = list(days)
    while len(days) < int(n):
        model = copy.deepcopy(base[len(days) % len(base)])
        model["time"] = days[-1].get("time", DEFAULT_TIME) + 86400
        days.append(model)


KINDS = {"periodic": (periodic_file, "tmpPq.p")}


def main(argv):
    if len(argv) < 3 or argv[1] not in KINDS:
        sys.stderr.write(__doc__)
        return 2
    kind, outdir = argv[1], argv[2]
    rest = argv[3:]
    desc = {}
    name = KINDS[kind][1]
    cut = None
    sets = []
    scales = []
    i = 0
    while i < len(rest):
        a = rest[i]
        if a in ("--name", "--cut", "--set", "--scale") and i + 1 >= len(rest):
            sys.stderr.write("missing value of " + a + "\n")
            return 2
        if a == "--name":
            name = rest[i + 1]
        elif a == "--cut":
            cut = int(rest[i + 1])
        elif a == "--set":
            sets.append(rest[i + 1])
        elif a == "--scale":
            scales.append(rest[i + 1])
        else:
            desc = json.loads(a)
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
    data, exp = KINDS[kind][0](desc)
    if cut is not None:
        data = data[:cut] if cut >= 0 else data[:len(data) + cut]
    path = outdir.rstrip("/") + "/" + name
    with open(path, "wb") as f:
        f.write(data)
    with open(path + ".json", "w") as f:
        json.dump(exp, f, indent=1)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
