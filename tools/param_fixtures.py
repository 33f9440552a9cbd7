#!/usr/bin/python3
"""Fixture writer for the parameter files of the Lark and Wren recorders.

Written from the file formats (byte tables of the system file, the PQ card
file and the sub-recorder files, and the frame that the parameter download
puts around what it receives), not from the readers, so that tests built on
them catch the readers' faults.  Multi-byte values are little-endian unless
said otherwise (the PQ card file's counts are big-endian).

Files:
    system   "param_s": frame (file code 21, tag 60) around one system record
    pqcfg    "pqcfgNN.bin": header, physical channels, calculated quantities,
             output signals and sensors, as received (no frame)
    wren     "PARAM_M.n" / "PARAM_HD.nc" of a Wren: frame (kind code 22,
             tag 'F', request-kind byte), header, information structure,
             page titles, event groups, analog groups, input blocks
    lark     the same for a Lark (kind code 23, tag 'G'): header, title
             strings, arrays and texts

Each writer takes a description (a dict; every key has a default) and
returns (bytes, expected), where expected is what a reader must make of the
file: decoded fields and, for the sub-recorder files, every item the reader
delivers with its record bytes in hex.  Layout offsets of the file go into
expected["offsets"] so that tests can cut files at record boundaries.

On the command line:

    param_fixtures.py KIND OUTDIR [JSON] [--name NAME] [--cut N]
                      [--set KEY=VALUE ...] [--poke OFFSET=HEX ...]

writes OUTDIR/NAME (default "param_s", "pqcfg00.bin", "PARAM_M.0") and
OUTDIR/NAME.json.  JSON is the description; --set overrides one key of it
(dotted paths for nested keys, list indices as numbers; the value is JSON,
else text); --cut cuts the file to N bytes (negative: N bytes off the end);
--poke writes bytes at a file offset after everything else.  Cuts and pokes
leave the expected JSON as written for the whole file.
"""

import copy
import json
import struct
import sys

ORV_TYPE_LARK = 1
ORV_TYPE_WREN = 2

TAG_SYSTEM = 60
TAG_WREN = 0x46
TAG_WREN_END = 0x6F
TAG_LARK = 0x47
TAG_LARK_END = 0x73

BODY_SIZES = {"A": 330, "B": 332, "C": 332, "D": 486, "E": 628, "F": 628}


def _text(value, size, codec="cp850"):
    data = value.encode(codec) if isinstance(value, str) else bytes(value)
    return data[:size].ljust(size, b"\0")


def _ansi(oem_bytes):
    """OEM (850) bytes as ANSI (1252) bytes; the fixtures use only
    characters that both code pages have."""
    return oem_bytes.decode("cp850").encode("cp1252")


def frame(file_code, tag, data, kind_byte=None, fmt=1, length=None):
    """The 8-byte file header, the tag and the length of the parameter
    download, an optional request-kind byte, then the data."""
    body = (bytes([kind_byte]) if kind_byte is not None else b"") + data
    head = struct.pack("<HH", 1, 4) + bytes([file_code, 255, 1, fmt])
    return head + struct.pack("<HH", tag, len(body) if length is None else length) + body


# ---------------------------------------------------------------- system file

def system_record(version="F", name="WREN-01", pq_sets=2, fill=None):
    """A whole system record ('R', version, body) with recognisable bytes:
    byte n of the record is n & 0xFF (or `fill`), then the fields set."""
    size = 2 + BODY_SIZES.get(version, 628)
    if fill is None:
        r = bytearray(n & 0xFF for n in range(size))
    else:
        r = bytearray([fill] * size)
    r[0] = ord("R")
    r[1] = ord(version)
    r[16:32] = _text(name, 16)
    if size > 63:
        r[63] = pq_sets
    return bytes(r)


def expected_system(rec):
    """The 122-byte output record of a whole system record."""
    v = chr(rec[1])
    out = bytearray(rec[:122])
    late = v in "EF"
    if late:
        for dst, src in ((42, 44), (43, 45), (44, 46), (45, 47), (46, 52), (47, 53),
                         (48, 54), (49, 55), (50, 56), (51, 57), (52, 58), (53, 59)):
            out[dst] = rec[src]
    out[54] = (0 if rec[63] == 255 else rec[63]) if v == "F" else 0
    block, chars = {"D": (422, 486), "E": (556, 620), "F": (556, 620)}.get(v, (268, 332))
    out[56:120] = rec[block:block + 64]
    if v == "A":
        out[120:122] = b"PP"
    else:
        out[120:122] = rec[chars:chars + 2]
    if v < "C":
        out[13] = 255
        out[44:46] = b"\xff\xff"
        out[53] = 255
    out[16:32] = _ansi(bytes(rec[16:32]))
    return bytes(out)


SYSTEM_DEFAULTS = {"version": "F", "name": "WREN-01", "pq_sets": 2, "fill": None}


def system_file(desc):
    d = copy.deepcopy(SYSTEM_DEFAULTS)
    d.update(desc)
    rec = system_record(d["version"], d["name"], d["pq_sets"], d["fill"])
    data = frame(21, TAG_SYSTEM, rec, fmt=0 if d["version"] == "A" else 1)
    exp = {}
    if d["version"] in BODY_SIZES:
        out = expected_system(rec)
        exp = {
            "version": d["version"],
            "pq_sets": out[54],
            "name_hex": out[16:32].hex(),
            "output_hex": out.hex(),
            "whole_hex": rec.hex(),
        }
    exp["offsets"] = {"record": 12, "end": len(data)}
    return data, exp


# ------------------------------------------------------------- PQ card file

PQCFG_DEFAULTS = {
    "version": "A", "config_version": 0x0102, "start": [112, 3, 15, 14, 5, 9],
    "card": 0, "board": 1, "sampling": 256, "net": "2", "minmax": 0, "byte86": 7,
    "word10": 0x1234, "word16": 0x5678,
    "channels": [
        {"code": 0, "kind": 1, "phase": 1, "circuit": 1},
        {"code": 1, "kind": 1, "phase": 2, "circuit": 1},
        {"code": 8, "kind": 2, "phase": 1, "circuit": 1},
        {"code": 9, "kind": 0, "phase": 0, "circuit": 0},
    ],
    "quantities": [
        {"id": 0x0101, "code": 1, "inputs": [0, 1, 255], "name": "U RMS L1", "unit": 6, "reference": 0.575,
         "gain": 400.0, "offset": 0.0, "low": 0.0, "high": 460.0},
        {"id": 0x0202, "code": 1, "inputs": [2, 200, 3], "name": "I RMS L1", "unit": 7, "reference": 0.5,
         "gain": 10.0, "offset": 0.0, "low": 0.0, "high": 10.0},
    ],
    "signals": 2,
    "sensors": [
        {"type": 7, "id": 0x0101, "value": 0},
        {"type": 9, "id": 0x0202, "value": 1},
        {"type": 11, "id": 0x0101, "value": 1},
    ],
}


def pq_limits(q, chans):
    """The class limits (low, high) of quantity q's histogram, in its own
    units (a value reads as x * gain + offset), unless q gives them: a band
    around the quantity's nominal value (its reference through gain and
    offset; 230 V or 5 A without one): an RMS voltage 80-120 %, an RMS current
    0-120 % (the load goes down to a fraction of the rated current), harmonics
    and interharmonics 0-10 % of the nominal value, THD 0-10 %, unbalance
    0-2 %, any other quantity 80-120 %."""
    gain = q.get("gain", 0.5) or 1.0
    offset = q.get("offset", -1.25)
    first = q.get("inputs", [255])[0]
    current = first < len(chans) and chans[first]["kind"] == 2
    nominal = q.get("reference", 230.0) * gain + offset
    if nominal <= 0:
        nominal = 5.0 if current else 230.0
    code = q["code"]
    if code == 1:
        band = (0.0, 1.2 * nominal) if current else (0.8 * nominal, 1.2 * nominal)
    elif code in (3, 4):
        band = (0.0, 0.1 * nominal)
    elif code == 5:
        band = (0.0, 10.0)
    elif code == 24:
        band = (0.0, 2.0)
    else:
        band = (0.8 * nominal, 1.2 * nominal)
    return q.get("low", (band[0] - offset) / gain), q.get("high", (band[1] - offset) / gain)


def pqcfg_file(desc):
    """desc: version ('A'), config_version, start [y-1900, m, d, h, mi, s],
    card, board, sampling, net ('2' or '<'), minmax, announced (header byte
    87, default len(channels)), channels [{code, kind, phase, circuit}],
    quantities [{id, code, inputs [3], name, unit, format, option,
    reference, gain, offset, word, low, high (default: pq_limits), variant}],
    signals (count),
    sensors [{type, id, value}], and raw count words (calc_count,
    signal_count, sensor_count) where they should differ from the lists."""
    d = copy.deepcopy(PQCFG_DEFAULTS)
    d.update(desc)
    h = bytearray(88)
    h[1] = ord(d["version"][0]) if isinstance(d["version"], str) else d["version"]
    struct.pack_into("<H", h, 2, d["config_version"])
    h[4:10] = bytes(d["start"])
    struct.pack_into("<H", h, 10, d["word10"])
    h[12] = d["card"]
    h[13] = d["board"]
    struct.pack_into("<H", h, 14, d["sampling"])
    struct.pack_into("<H", h, 16, d["word16"])
    h[18] = ord(d["net"])
    struct.pack_into("<I", h, 62, d["minmax"])
    h[86] = d["byte86"]
    chans = d["channels"]
    announced = d.get("announced", len(chans))
    h[87] = announced
    out = bytearray(h)
    offsets = {"header": 0, "channels": 88, "channel_records": []}
    for i, c in enumerate(chans):
        offsets["channel_records"].append(len(out))
        out += bytes([c["code"], c["kind"], c["phase"], c["circuit"], i, 0xA0, 0xA1, 0xA2, 0xA3, 0xA4])
    quants = d["quantities"]
    offsets["calc_count"] = len(out)
    out += struct.pack(">H", d.get("calc_count", len(quants)))
    offsets["calc_records"] = []
    for q in quants:
        offsets["calc_records"].append(len(out))
        r = bytearray(54)
        struct.pack_into("<H", r, 0, q["id"])
        r[2] = q["code"]
        r[3:6] = bytes(q.get("inputs", [255, 255, 255]))
        r[6:22] = _text(q.get("name", ""), 16)
        r[22] = q.get("unit", 1)
        r[23] = q.get("format", 2)
        r[24] = 0xEE
        r[25] = q.get("option", 0)
        struct.pack_into("<fff", r, 26, q.get("reference", 230.0), q.get("gain", 0.5), q.get("offset", -1.25))
        struct.pack_into("<I", r, 38, q.get("word", 0xCAFE))
        struct.pack_into("<ff", r, 42, *pq_limits(q, chans))
        r[50] = q.get("variant", 3)
        out += r
    offsets["signal_count"] = len(out)
    nsig = d["signals"]
    out += struct.pack(">H", d.get("signal_count", nsig))
    for i in range(nsig):
        out += bytes([0x50 + i] * 8)
    sensors = d["sensors"]
    offsets["sensor_count"] = len(out)
    out += struct.pack(">H", d.get("sensor_count", len(sensors)))
    offsets["sensor_records"] = []
    for s in sensors:
        offsets["sensor_records"].append(len(out))
        r = bytearray(36)
        r[1] = s["type"]
        struct.pack_into("<HH", r, 4, s["id"], s["value"])
        out += r
    offsets["end"] = len(out)

    kept = min(announced, 18)
    table = []
    for i in range(kept):
        c = chans[i] if i < len(chans) else {"code": 0, "kind": 0, "phase": 0, "circuit": 0}
        table.append([c["code"], c["kind"], c["phase"], c["circuit"], i if c["kind"] != 0 else 255])

    def entry(n):
        return table[n] if n < kept else [0, 0, 0, 0, 255]

    def f32(x):
        return struct.unpack("<f", struct.pack("<f", x))[0]

    exp = {
        "header": {
            "version": d["version"], "config_version": d["config_version"], "start": d["start"],
            "word10": d["word10"], "card": d["card"], "board": d["board"], "sampling": d["sampling"],
            "word16": d["word16"], "net": d["net"], "byte86": d["byte86"], "minmax": d["minmax"],
        },
        "channels": table,
        "quantities": [
            {
                "id": q["id"], "code": q["code"], "name": q.get("name", ""), "unit": q.get("unit", 1),
                "format": q.get("format", 2), "option": q.get("option", 0),
                "reference": f32(q.get("reference", 230.0)), "gain": f32(q.get("gain", 0.5)),
                "offset": f32(q.get("offset", -1.25)), "word": q.get("word", 0xCAFE),
                "low": f32(pq_limits(q, chans)[0]), "high": f32(pq_limits(q, chans)[1]),
                "variant": q.get("variant", 3),
                "inputs": [entry(n) for n in q.get("inputs", [255, 255, 255])],
            }
            for q in quants
        ],
        "signals": nsig,
        "sensors": sensors,
        "offsets": offsets,
    }
    return bytes(out), exp


# ------------------------------------------------------- sub-recorder files

def _polarity_values(p):
    mode = {0x00: 1, 0x04: 2, 0x0C: 3, 0x08: 0}[p & 0x0C]
    return struct.pack("<iii", 2 if p & 0x10 else 0, 2 if p & 0x02 else 1, mode)


def _unit_scan(unit16):
    """The number at the front of a 16-character unit field and the unit
    text behind it."""
    collected = ""
    i = 0
    while i < 16:
        c = chr(unit16[i])
        if c == " ":
            i += 1
            continue
        if c in "0123456789+-.":
            collected += c
            i += 1
            continue
        break
    x = 0.0
    # The longest leading part that reads as a number, as strtod takes it.
    for end in range(len(collected), 0, -1):
        try:
            x = float(collected[:end])
            break
        except ValueError:
            continue
    if x == 0.0:
        return 100.0, b"%"
    rest = bytearray()
    while i < 16 and len(rest) < 6 and unit16[i] != 0:
        rest.append(unit16[i])
        i += 1
    return x, bytes(rest)


def _old_analog(s, size, code, flags, ramctrl, muldex, chan, inp):
    """Analog record (80 bytes) of a structure below version 'D'; returns
    (record, flags)."""
    w8, w10 = struct.unpack_from("<HH", s, 8)
    (w12,) = struct.unpack_from("<h", s, 12)
    p = s[4] if code == 1 else s[5]
    out = bytearray(80)
    out[0:4] = s[0:4]
    out[4] = 0 if code == 1 else s[4]
    out[6:8] = s[6:8]
    out[8:24] = _ansi(bytes(s[16:32]))
    x, unit = _unit_scan(s[32:48])
    out[24:24 + len(unit)] = _ansi(unit)
    struct.pack_into("<H", out, 30, (w8 * w10 // 65535) & 0xFFFF)
    ax = abs(x)
    lo, hi = {0: (-ax, ax), 1: (0.0, ax), 2: (-ax, 0.0)}.get(p, (0.0, x) if x >= 0 else (x, 0.0))
    if w10 == 0:
        gain = off = 0.0
        flags |= 1
    else:
        gain = struct.unpack("<f", struct.pack("<f", x * 65535.0 / (w10 * 2047.0)))[0]
        off = struct.unpack("<f", struct.pack("<f", -w12 * gain))[0]
        flags &= ~1
    struct.pack_into("<ffff", out, 32, gain, off, lo, hi)
    if size >= 56:
        out[48:52] = s[48:52]
    out[52:56] = b"\x00\xff\xff\xff" if code == 1 else b"\xff\xff\xff\xff"
    out[56] = flags
    out[57] = ramctrl
    out[58] = muldex
    struct.pack_into("<ii", out, 60, chan, inp)
    fields = {"name": _ansi(bytes(s[16:32])).rstrip(b"\0").decode("cp1252"),
              "unit": _ansi(unit).decode("cp1252"), "x": x, "gain": gain, "offset": off,
              "min": lo, "max": hi}
    return bytes(out), flags, fields


WREN_INPUT_SIZES = {0: 4, 2: 22, 5: 24, 8: 50, 127: 1}


def _wren_input_size(code, version):
    if code in (1, 6):
        return 48 if version == "B" else 56
    if code == 4:
        return 34 if version == "B" else 36
    return WREN_INPUT_SIZES.get(code, 0)


def _wren_structure(inp, version, chan_next):
    """Bytes of one input structure from its description."""
    code = inp["code"]
    size = _wren_input_size(code, version) or inp.get("size", 8)
    s = bytearray(size)
    s[0] = inp.get("raw_code", code)
    if code == 0:
        struct.pack_into("<H", s, 2, inp.get("word", chan_next))
        s[1] = inp.get("b1", 0x11)
    elif code in (1, 6):
        s[1] = inp.get("group", 1)
        s[2] = inp.get("b2", 0)
        s[3] = inp.get("page", 1)
        s[4] = inp.get("polarity", 0) if code == 1 else inp.get("b4", 0)
        s[5] = inp.get("polarity", 0) if code == 6 else inp.get("b5", 0)
        if version >= "D":
            struct.pack_into("<H", s, 6, inp.get("w6", 100))
            s[8:24] = _text(inp.get("name", "U L1"), 16)
            s[24:30] = _text(inp.get("unit", "kV"), 6)
            struct.pack_into("<H", s, 30, inp.get("fs", 2047))
            struct.pack_into("<ffff", s, 32, inp.get("gain", 0.125), inp.get("offset", 0.0),
                             inp.get("min", -400.0), inp.get("max", 400.0))
            struct.pack_into("<I", s, 48, inp.get("dw48", 0x01020304))
            struct.pack_into("<I", s, 52, inp.get("dw52", 0x05060708))
        else:
            struct.pack_into("<HHHh", s, 6, inp.get("w6", 100), inp.get("w8", 2047),
                             inp.get("w10", 32768), inp.get("w12", 0))
            s[14] = 0x33
            s[16:32] = _text(inp.get("name", "U L1"), 16)
            s[32:48] = _text(inp.get("unit", "230 V"), 16)
            if size >= 56:
                struct.pack_into("<I", s, 48, inp.get("dw48", 0x01020304))
                struct.pack_into("<I", s, 52, inp.get("dw52", 0x05060708))
    elif code == 2:
        s[1] = inp.get("group", 2)
        s[2:6] = bytes([inp.get("b2", 3), 4, inp.get("bit", 0), 5])
        s[6:22] = _text(inp.get("name", "Breaker"), 16)
    elif code == 4:
        for i in range(1, size):
            s[i] = (0x40 + i) & 0xFF
    elif code == 5:
        for i in range(1, 8):
            s[i] = 0x60 + i
        s[8:24] = _text(inp.get("name", "Calc"), 16)
    elif code == 8:
        s[1] = 1
        s[2] = 2
        s[3] = inp.get("polarity", 0)
        s[4:6] = b"\x07\x08"
        s[6:22] = _text(inp.get("name", "Special"), 16)
        s[22:28] = _text(inp.get("unit", "A"), 6)
        for i in range(28, 50):
            s[i] = i
    return bytes(s)


WREN_DEFAULTS = {
    "kind": 22, "file_code": "Q", "version": "C", "name": "Feeder \u00c4\u00e9",
    "word2": 0x0203, "dword4": 0x04050607, "word8": 0x0809, "b15": 0x15, "b16": 0x16,
    "word20": 0x2021, "word22": 0x2223, "dword24": 0x24252627, "channels": 3,
    "info_w44": 0x4444, "info_w46": 0x4646,
    "pages": ["Page \u00e0 un", "Page two"],
    "event_groups": [{"byte0": 0xE3, "name": "Events 1"}],
    "analog_groups": [{"name": "Analog 1"}],
    "blocks": [
        {"ramctrl": 1, "muldex": 7, "inputs": [
            {"code": 0}, {"code": 1, "name": "U L1", "unit": "  230 V"},
            {"code": 0}, {"code": 2, "name": "Trip"},
            {"code": 0}, {"code": 6, "name": "I L1", "unit": "5A"},
        ]},
        {"ramctrl": 254, "muldex": 3, "inputs": [
            {"code": 0, "word": 0xFFFF}, {"code": 1, "name": "U spare"}, {"code": 4}, {"code": 5},
        ]},
    ],
    "end_byte": 255,
    "before": [{"tag": 0x41, "hex": "00112233"}],
    "after_end_tag": True,
}


def _pad_items(items):
    """Item records as the reader's 129-byte output buffer holds them."""
    for it in items:
        it["hex"] = (bytes.fromhex(it["hex"]) + bytes(129))[:129].hex()
    return items


def wren_file(desc):
    """desc: kind (22, 40 or 41; 22 adds the request-kind byte), file_code
    ('Q' or 'S'), version ('B'..'E'), name, word2, dword4, word8, b15, b16,
    analog_groups_byte (header byte 19, default len(analog_groups)), word20,
    word22, dword24, channels (information structure count), info_w44,
    info_w46, pages [titles], event_groups [{byte0, name}], analog_groups
    [{name}], blocks [{ramctrl, muldex, inputs [...], end (127 or 255)}],
    end_byte (255, None for none), before [{tag, hex}] (blocks before the
    'F' block), after_end_tag (adds the 'o' tag behind), block_length (a
    length field that differs)."""
    d = copy.deepcopy(WREN_DEFAULTS)
    d.update(desc)
    version = d["version"]
    ag = d["analog_groups"]
    h = bytearray(46)
    h[0] = ord(d["file_code"])
    h[1] = ord(version)
    struct.pack_into("<HIH", h, 2, d["word2"], d["dword4"], d["word8"])
    h[15] = d["b15"]
    h[16] = d["b16"]
    h[19] = d.get("analog_groups_byte", len(ag))
    struct.pack_into("<HHI", h, 20, d["word20"], d["word22"], d["dword24"])
    h[28] = len(d["pages"])
    h[29] = len(d["event_groups"])
    h[30:46] = _text(d["name"], 16)
    body = bytearray(h)
    info = bytearray(48)
    info[0] = ord(version)
    struct.pack_into("<HIH", info, 2, d["word2"], d["dword4"], d["word8"])
    info[10] = d["b15"]
    info[11] = d["b16"]
    struct.pack_into("<H", info, 12, d["word20"])
    struct.pack_into("<H", info, 14, d["word22"] if version >= "E" else 0xFFFF)
    struct.pack_into("<I", info, 16, d["dword24"])
    info[22] = 0 if version == "B" else h[19]
    info[23] = h[29]
    info[24] = h[28]
    info[25] = h[28]
    struct.pack_into("<H", info, 26, 2048)
    info[28:44] = _ansi(bytes(h[30:46]))
    if version > "E":
        pass  # from version 'F' on neither the information structure nor the 8 bytes
    elif d["file_code"] == "Q":
        if version == "B":
            s = bytearray(22)
            struct.pack_into("<HH", s, 2, d["info_w44"], d["channels"])
            body += s
            struct.pack_into("<H", info, 20, d["channels"])
            struct.pack_into("<H", info, 44, d["info_w44"])
        else:
            s = bytearray(36)
            struct.pack_into("<HH", s, 10, d["info_w44"], d["channels"])
            struct.pack_into("<H", s, 30, d["info_w46"])
            body += s
            struct.pack_into("<H", info, 20, d["channels"])
            struct.pack_into("<H", info, 44, d["info_w44"])
            struct.pack_into("<H", info, 46, d["info_w46"])
    elif version != "B":
        body += b"\xAA" * 8
    items = [{"kind": 0, "code": 0, "flags": 0, "hex": info.hex()}]
    for t in d["pages"]:
        raw = _text(t, 129)
        body += raw
        out = bytearray(raw[:128]) + b"\0"
        end = out.index(0)
        out[:end] = _ansi(bytes(out[:end]))
        items.append({"kind": 1, "code": 0, "flags": 0, "hex": bytes(out).hex(),
                      "text": bytes(out[:end]).decode("cp1252")})
    for g in d["event_groups"]:
        raw = bytearray(20)
        raw[0] = g.get("byte0", 1)
        raw[1:4] = b"\x01\x02\x03"
        raw[4:20] = _text(g.get("name", ""), 16)
        body += raw
        out = bytearray(raw)
        out[0] &= 0x1F
        out[4:20] = _ansi(bytes(raw[4:20]))
        items.append({"kind": 2, "code": 0, "flags": 0, "hex": bytes(out).hex()})
    for g in ag:
        raw = bytearray(22)
        raw[0:6] = b"\x01\x02\x03\x04\x05\x06"
        raw[6:22] = _text(g.get("name", ""), 16)
        body += raw
        if version != "B":
            out = bytearray(raw)
            out[6:22] = _ansi(bytes(raw[6:22]))
            items.append({"kind": 3, "code": 0, "flags": 0, "hex": bytes(out).hex()})
    if version == "B":
        # The reader reports no analog groups for version 'B': their bytes
        # are not in the file either.
        body = body[:len(body) - 22 * len(ag)]
    flags = 0
    # The input blocks; the counters run across blocks.
    body_inputs = bytearray()
    items_inputs = []
    chan = -1
    inp_counter = -1
    for blk in d["blocks"]:
        rc, md = blk.get("ramctrl", 1), blk.get("muldex", 0)
        flags = (2 if rc != 254 else 0) | (4 if rc == 253 else 0)
        block_items = [{"kind": 4, "code": 0, "flags": flags, "hex": (bytes([rc, md, flags]) + bytes(126)).hex()}]
        block_bytes = bytearray([rc, md])
        for inp in blk.get("inputs", []):
            code = inp["code"]
            if code == 0 and "word" not in inp:
                inp = dict(inp)
                inp["word"] = (chan + 1) if flags & 2 else 0xFFFF
            s = _wren_structure(inp, version, chan + 1)
            block_bytes += s
            s = bytearray(s)
            s[0] &= 0x7F
            out = bytearray(129)
            fields = {}
            if code == 0:
                if flags & 2:
                    chan += 1
                inp_counter += 1
                out[0:4] = s[0:4]
                struct.pack_into("<i", out, 4, inp_counter)
                size = 8
            elif code in (1, 6):
                if version >= "D":
                    out[0:56] = s[0:56]
                    out[8:24] = _ansi(bytes(s[8:24]))
                    out[24:30] = _ansi(bytes(s[24:30]))
                    out[56] = flags
                    out[57] = rc
                    out[58] = md
                    struct.pack_into("<ii", out, 60, chan, inp_counter)
                    out[68:80] = _polarity_values(s[4] if code == 1 else s[5])
                    fields = {"name": _ansi(bytes(s[8:24])).rstrip(b"\0").decode("cp1252")}
                else:
                    rec, flags, fields = _old_analog(s, len(s), code, flags, rc, md, chan, inp_counter)
                    out[0:80] = rec
                size = 80
            elif code == 2:
                out[0:22] = s[0:22]
                out[6:22] = _ansi(bytes(s[6:22]))
                out[22] = flags
                out[23] = rc
                out[24] = md
                struct.pack_into("<ii", out, 26, chan, inp_counter)
                fields = {"name": _ansi(bytes(s[6:22])).rstrip(b"\0").decode("cp1252")}
                size = 34
            elif code == 4:
                if version == "B":
                    out[0:34] = s[0:34]
                    out[34:36] = b"\xff\xff"
                else:
                    out[0:36] = s[0:36]
                struct.pack_into("<i", out, 36, inp_counter)
                size = 40
            elif code == 5:
                out[0:24] = s[0:24]
                out[8:24] = _ansi(bytes(s[8:24]))
                out[24] = flags
                out[25] = rc
                out[26] = md
                struct.pack_into("<ii", out, 28, chan, inp_counter)
                size = 36
            elif code == 8:
                out[0:50] = s[0:50]
                out[6:22] = _ansi(bytes(s[6:22]))
                out[22:28] = _ansi(bytes(s[22:28]))
                out[50] = flags
                struct.pack_into("<ii", out, 52, chan, inp_counter)
                out[60:72] = _polarity_values(s[3])
                size = 72
            else:
                size = 0
            item = {"kind": 5, "code": code, "flags": flags, "hex": bytes(out).hex(), "size": size}
            item.update(fields)
            block_items.append(item)
        block_bytes.append(blk.get("end", 127))
        body_inputs += block_bytes
        items_inputs += block_items
    body += body_inputs
    items += items_inputs
    if d["end_byte"] is not None:
        body.append(d["end_byte"])
        items.append({"kind": 9, "code": 0, "flags": flags, "hex": bytes(129).hex()})
    kind = d["kind"]
    data = bytearray(struct.pack("<HH", 1, 4) + bytes([kind, 255, 1, 1 if version >= "C" else 0]))
    for b in d["before"]:
        payload = bytes.fromhex(b["hex"])
        data += struct.pack("<HH", b["tag"], len(payload)) + payload
    extra = b"\x01" if kind in (22, 23) else b""
    block_start = len(data) + 4
    block = extra + bytes(body)
    data += struct.pack("<HH", TAG_WREN, d.get("block_length", len(block))) + block
    if d["after_end_tag"]:
        data += struct.pack("<HH", TAG_WREN_END, 0)
    header_at = block_start + len(extra)
    exp = {
        "series": "wren", "info_hex": info.hex(), "channels": d["channels"] if d["file_code"] == "Q" else 0,
        "items": _pad_items(items),
        "recorded": [it for it in items if it["kind"] == 5 and it["code"] in (1, 2, 5, 6, 8) and it["flags"] & 2],
        "offsets": {"block": block_start, "header": header_at, "block_end": block_start + len(block),
                    "end": len(data)},
    }
    return bytes(data), exp


LARK_DEFAULTS = {
    "kind": 23, "file_code": 0x85, "version": "M", "titles": ["Station", "Page one", "Page two"],
    "pages": 2, "fs_selector": 0,
    "analogs": [
        {"page": 1, "pos": 0x123, "capo": 0x00, "fs": 2047, "scale": 1000, "name": "U L1", "unit": "  230 V"},
        {"page": 1, "pos": 0x245, "capo": 0x20, "fs": 1000, "scale": 500, "name": "I \u00c4", "unit": "kA"},
        {"page": 2, "pos": 0x010, "capo": 0x10, "fs": 0, "scale": 7, "name": "Spare", "unit": "-5 V"},
    ],
    "groups": [{"page": 2, "pos": 0x300, "name": "Breakers"}],
    "channel_names": ["CB %d \u00e9" % i for i in range(8)],
}


def lark_file(desc):
    """desc: kind (23, 45 or 46), file_code (> 4), version (>= 'L'), titles
    [strings, string 0 first], pages, fs_selector (header byte 49: 253 ->
    640, 254 -> 1950, else 2048), analogs [{page, pos, capo, fs, scale,
    name, unit}], groups [{page, pos, name}] (event-group entries),
    report (event groups to report, default len(groups)), channel_names
    [8 per reported group]."""
    d = copy.deepcopy(LARK_DEFAULTS)
    d.update(desc)
    titles = d["titles"]
    nt = len(titles)
    h = bytearray(64)
    h[0] = d["file_code"]
    h[1] = ord(d["version"])
    h[20] = d["pages"]
    # The number of title strings is byte 22 + byte 23 + 2.
    h[22] = max(nt - 2, 0)
    h[23] = 0
    an = d["analogs"]
    gr = d["groups"]
    report = d.get("report", len(gr))
    h[24] = len(an)
    h[25] = len(gr)
    h[26] = report
    h[49] = d["fs_selector"]
    h[50] = 9
    body = bytearray(h)
    nstrings = h[22] + h[23] + 2
    for i in range(nstrings):
        body += _text(titles[i] if i < nt else "", 128)
    entries = an + gr
    body += bytes(e["page"] for e in entries)
    body += bytes((e["pos"] >> 8) | 0x50 for e in entries)  # high nibble is not part of the position
    body += bytes(e["pos"] & 0xFF for e in entries)
    body += bytes(e.get("capo", 0) for e in an) + bytes(0 for _ in gr)
    body += bytes(e["fs"] >> 8 for e in an)
    body += bytes(e["fs"] & 0xFF for e in an)
    body += bytes(e["scale"] >> 8 for e in an)
    body += bytes(e["scale"] & 0xFF for e in an)
    for e in an:
        body += _text(e["name"], 16)
    for e in gr:
        body += _text(e["name"], 16)
    for e in an:
        body += _text(e["unit"], 16)
    names = d["channel_names"]
    for i in range(8 * report):
        body += _text(names[i] if i < len(names) else "", 16)
    fsc = {253: 640, 254: 1950}.get(d["fs_selector"], 2048)

    def clean(raw):
        b = bytearray(raw)
        end = len(b)
        while end > 0 and b[end - 1] <= 32:
            b[end - 1] = 0
            end -= 1
        for i in range(end):
            if b[i] <= 32:
                b[i] = 32
        return bytes(b)

    info = bytearray(48)
    info[0] = h[1]
    struct.pack_into("<H", info, 20, len(an))
    info[23] = len(gr)
    info[24] = d["pages"]
    info[25] = nstrings
    struct.pack_into("<H", info, 26, fsc)
    items = [{"kind": 0, "code": 0, "flags": 0, "hex": info.hex()}]
    for p in range(d["pages"]):
        out = bytearray(129)
        if p + 1 < nstrings:
            out[0:128] = clean(_text(titles[p + 1] if p + 1 < nt else "", 128))
        items.append({"kind": 1, "code": 0, "flags": 0, "hex": bytes(out).hex(),
                      "text": bytes(out).rstrip(b"\0").decode("cp850")})
    flags = 2
    for ch, e in enumerate(an):
        s = bytearray(48)
        s[0] = 1
        s[3] = e["page"]
        capo = e.get("capo", 0) & 0x30
        s[4] = 1 if capo == 0x20 else 2 if capo == 0x10 else 0
        struct.pack_into("<HHH", s, 6, (e["pos"] & 0xFFF) * 2048 // fsc & 0xFFFF, e["fs"] * 2048 // fsc & 0xFFFF,
                         (e["scale"] * 65535 // e["fs"] if e["fs"] else 0) & 0xFFFF)
        s[16:32] = clean(_text(e["name"], 16))
        s[32:48] = clean(_text(e["unit"], 16))
        rec, f, fields = _old_analog(s, 48, 1, 2, 255, 255, ch, -1)
        out = bytearray(129)
        out[0:80] = rec
        item = {"kind": 6, "code": 0, "flags": f, "hex": bytes(out).hex()}
        item.update(fields)
        items.append(item)
    for e in gr[:report]:
        out = bytearray(129)
        out[0] = e["page"]
        struct.pack_into("<H", out, 2, (e["pos"] & 0xFFF) * 2048 // fsc & 0xFFFF)
        out[4:20] = clean(_text(e["name"], 16))
        items.append({"kind": 2, "code": 0, "flags": 2, "hex": bytes(out).hex()})
    for i in range(8 * report):
        group, bit = i // 8, i % 8
        out = bytearray(129)
        out[0] = 2
        out[2] = 15 - group % 4
        out[3] = group + 1
        out[4] = bit
        out[6:22] = clean(_text(names[i] if i < len(names) else "", 16))
        out[22] = 2
        out[23] = 255
        out[24] = 255
        struct.pack_into("<ii", out, 26, (group // 4) * 8 + bit, -1)
        items.append({"kind": 7, "code": 0, "flags": 2, "hex": bytes(out).hex(),
                      "name": bytes(out[6:22]).rstrip(b"\0").decode("cp850")})
    items.append({"kind": 9, "code": 0, "flags": 2, "hex": bytes(129).hex()})
    kind = d["kind"]
    data = bytearray(struct.pack("<HH", 1, 4) + bytes([kind, 255, 1, 1]))
    extra = b"\x01" if kind in (22, 23) else b""
    block_start = len(data) + 4
    block = extra + bytes(body)
    data += struct.pack("<HH", TAG_LARK, d.get("block_length", len(block))) + block
    data += struct.pack("<HH", TAG_LARK_END, 0)
    exp = {
        "series": "lark", "info_hex": info.hex(), "channels": len(an), "items": _pad_items(items),
        "offsets": {"block": block_start, "header": block_start + len(extra),
                    "block_end": block_start + len(block), "end": len(data)},
    }
    return bytes(data), exp


DEFAULTS = {
    "system": SYSTEM_DEFAULTS,
    "pqcfg": PQCFG_DEFAULTS,
    "wren": WREN_DEFAULTS,
    "lark": LARK_DEFAULTS,
}

KINDS = {
    "system": (system_file, "param_s"),
    "pqcfg": (pqcfg_file, "pqcfg00.bin"),
    "wren": (wren_file, "PARAM_M.0"),
    "lark": (lark_file, "PARAM_M.0"),
}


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


def main(argv):
    if len(argv) < 3 or argv[1] not in KINDS:
        sys.stderr.write(__doc__)
        return 2
    kind, outdir = argv[1], argv[2]
    rest = argv[3:]
    desc = {}
    name = KINDS[kind][1]
    cut = None
    pokes = []
    sets = []
    i = 0
    while i < len(rest):
        a = rest[i]
        if a == "--name":
            name = rest[i + 1]
            i += 2
        elif a == "--cut":
            cut = int(rest[i + 1])
            i += 2
        elif a == "--set":
            sets.append(rest[i + 1])
            i += 2
        elif a == "--poke":
            pokes.append(rest[i + 1])
            i += 2
        else:
            desc = json.loads(a)
            i += 1
    for s in sets:
        key, _, text = s.partition("=")
        try:
            value = json.loads(text)
        except ValueError:
            value = text
        if key in ("", None):
            continue
        if "." in key:
            # A nested key starts from the writer's default of its top key.
            top = key.split(".")[0]
            if top not in desc:
                desc[top] = copy.deepcopy(DEFAULTS[kind][top])
        _set_path(desc, key, value)
    data, exp = KINDS[kind][0](desc)
    data = bytearray(data)
    if cut is not None:
        data = data[:cut] if cut >= 0 else data[:len(data) + cut]
    for p in pokes:
        off, _, hx = p.partition("=")
        off = int(off, 0)
        payload = bytes.fromhex(hx)
        if off + len(payload) > len(data):
            data.extend(bytes(off + len(payload) - len(data)))
        data[off:off + len(payload)] = payload
    path = outdir.rstrip("/") + "/" + name
    with open(path, "wb") as f:
        f.write(data)
    with open(path + ".json", "w") as f:
        json.dump(exp, f, indent=1)
    return 0


if __name__ == "__main__":
    import tool_usage

    tool_usage.check(sys.argv[1:], __doc__, 'usage: param_fixtures.py KIND OUTDIR [JSON] [--name NAME] [--cut N] [--set KEY=VALUE] [--poke OFFSET=HEX]',
                     ('--name=', '--cut=', '--set=', '--poke='), 2, None)
    sys.exit(tool_usage.run(main, sys.argv))
