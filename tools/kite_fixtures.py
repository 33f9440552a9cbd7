#!/usr/bin/python3
"""Fixture writer for the binary device files of the Kite recorders.

The byte layouts here are written from the file formats themselves (common
32-byte header, 8-byte block frame, fixed bodies and records), not from the
library that reads them, so that tests built on them catch the reader's
faults.  Everything is little-endian.

As a library (tests and other tools import it):

    import kite_fixtures as kf
    data = kf.system_file(unit=3, record=kf.system_record(unit=3, mask=0x07))
    kf.write("/tmp/x/cfgsystem.bin", data)

One function per file kind returns the file's bytes; `header()`, `block()`,
`block_word()` and `config_file()` build any other block file.  The kinds are
the session information, the configuration set (system, sub-unit, channel,
hardware, circuit, sensor and PQ files), the logging, status, directory,
consolidated record and record files: a `<kind>_record()` (or similar) for
each record and a `<kind>_file()` that frames them, each listed in KINDS.

On the command line:

    kite_fixtures.py KIND OUTPUT [JSON]     one file; JSON holds the keyword
                                            arguments of the kind's function
    kite_fixtures.py batch LIST.json        a list of {"kind", "out", "args"}
    kite_fixtures.py kinds                  lists the kinds
    kite_fixtures.py set FOLDER [JSON]      a whole configuration set with its
                                            sensor-description file and the
                                            expected kite_set.json (kite_set())

Every kind also takes "truncate" (cut the file to that many bytes) and
"append_hex" (bytes added at the end).  In JSON, byte strings are given as
hex text, and blocks as {"id": N, "hex": "..."} or {"id": N, "size": N}
with optional "word" (a leading block word), "length" (a length field that
differs from the data) and "word2".
"""

import json
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tool_usage  # noqa: E402

ORV_SERIES_KITE = 3
ORV_TYPE_KITE = 3

# File kinds of the configuration set: kind -> (type identifier, file name).
FILE_KINDS = {
    0: (100001, "cfgsystem.bin"),
    1: (100002, "cfghardware.bin"),
    2: (100003, "cfgchannels.bin"),
    3: (100004, "cfgsensors.bin"),
    4: (100005, "cfgcircuits.bin"),
    5: (100006, "cfgdfr.bin"),
    6: (100031, "cfgrtu.bin"),
    7: (100032, "cfgpq.bin"),
    8: (100033, "cfgcomm.bin"),
    9: (100034, "cfgoperators.bin"),
    22: (250000, "SessionInfo.bin"),
    23: (150001, "cfgsensorcode.bin"),
    24: (150002, "cfgpqcode.bin"),
    25: (100035, "cfgpmu.bin"),
    26: (150004, "cfgpmucode.bin"),
}
for _i in range(6):
    FILE_KINDS[10 + _i] = (100007 + _i, "cfgsuborv%d.bin" % (_i + 1))
    FILE_KINDS[16 + _i] = (100019 + _i, "RecConsolid%d.bin" % (_i + 1))

TYPE_SESSION_INFO = 250002
CODE_FILE_TYPES = (150001, 150002, 150004)


def type_id_of_kind(kind):
    return FILE_KINDS[kind][0]


def file_name_of_type(type_id):
    for tid, name in FILE_KINDS.values():
        if tid == type_id:
            return name
    raise KeyError(type_id)


def _bytes(value):
    """Bytes from bytes or hex text (JSON)."""
    if value is None:
        return b""
    if isinstance(value, (bytes, bytearray)):
        return bytes(value)
    return bytes.fromhex(value)


def _text(value, size):
    raw = value.encode("latin-1") if isinstance(value, str) else _bytes(value)
    return raw[:size].ljust(size, b"\0")


# --------------------------------------------------------------- common frame

def header(type_id, unit=1, series=ORV_SERIES_KITE, format_version=1, word18=0,
           major=1, minor=0, header_format=1, word2=0, rest_length=24, tail=b""):
    """The 32-byte common header.

    For the code files (150001, 150002, 150004) the four version words are
    format_version (offset 16), word18, major (20) and minor (22)."""
    data = struct.pack("<HHIIHHHHHH", header_format, word2, rest_length, type_id,
                       unit, series, format_version, word18, major, minor)
    return data + _bytes(tail)[:8].ljust(8, b"\0")


def block_word(value, word2=0xFFFF):
    """The 4-byte word that begins most blocks (or a block marker)."""
    return struct.pack("<HH", value, word2)


def block(block_id, data=b"", word=None, length=None, word2=0xFFFF):
    """An 8-byte block header and its data.  word: a leading block word;
    length: a length field other than the data's true length."""
    body = (block_word(word) if word is not None else b"") + _bytes(data)
    return struct.pack("<HHI", block_id, word2, len(body) if length is None else length) + body


def _block_from_json(desc):
    if isinstance(desc, (bytes, bytearray)):
        return bytes(desc)
    data = _bytes(desc.get("hex")) if "hex" in desc else b"\0" * desc.get("size", 0)
    return block(desc["id"], data, word=desc.get("word"), length=desc.get("length"),
                 word2=desc.get("word2", 0xFFFF))


def config_file(type_id, blocks=(), **header_args):
    """Any block file: the common header and the given blocks (bytes from
    block(), or JSON block descriptions)."""
    return header(type_id, **header_args) + b"".join(_block_from_json(b) for b in blocks)


# --------------------------------------------------------------- session info

def session_body(value_a=0, value_b=0, config_version=0, sensor_code=(0, 0, 0, 0),
                 pq_code=(0, 0, 0, 0), pmu_code=(0, 0, 0, 0), d=(0, 0, 0, 0), text="",
                 mask=0, flags69=0, flags70=0, byte71=0, versions=None, tail=b""):
    """The 272-byte body of "SessionInfo.bin".

    sensor_code, pq_code, pmu_code: (major, minor, third, fourth).
    versions: {type identifier 100000..100039 (or its index 0..39): (major, minor)};
    JSON keys may be strings."""
    pairs = [(0, 0)] * 40
    for key, pair in (versions or {}).items():
        index = int(key)
        if index >= 100000:
            index -= 100000
        pairs[index] = tuple(pair)
    data = struct.pack("<III", value_a, value_b, config_version)
    data += struct.pack("<HH", sensor_code[0], sensor_code[1])
    data += struct.pack("<HH", pq_code[0], pq_code[1])
    data += struct.pack("<HH", sensor_code[2], sensor_code[3])
    data += struct.pack("<HH", pq_code[2], pq_code[3])
    data += struct.pack("<HHHH", *pmu_code)
    data += struct.pack("<HHHH", *d)
    data += _text(text, 24)
    data += struct.pack("<BBBB", mask, flags69, flags70, byte71)
    data += b"".join(struct.pack("<HH", *p) for p in pairs)
    data += _bytes(tail)[:40].ljust(40, b"\0")
    assert len(data) == 272
    return data


def session_info_file(body=None, body_length=None, **args):
    """"SessionInfo.bin": header (type 250002) and body.  Keyword arguments
    go to session_body() or header(); body_length cuts the body."""
    header_keys = {"unit", "series", "format_version", "word18", "major", "minor",
                   "header_format", "word2", "rest_length", "type_id"}
    header_args = {k: v for k, v in args.items() if k in header_keys}
    body_args = {k: v for k, v in args.items() if k not in header_keys}
    type_id = header_args.pop("type_id", TYPE_SESSION_INFO)
    data = _bytes(body) if body is not None else session_body(**body_args)
    if body_length is not None:
        data = data[:body_length]
    return header(type_id, **header_args) + data


# --------------------------------------------------------------- system file

def system_record(ident=1000, unit=1, series=ORV_SERIES_KITE, word8=0, word10=0, name="",
                  value_e=0, value_f=0, value_g=0, mask=0, use54=0, use55=0,
                  creation_status=0):
    """The 88-byte system record of block 1100."""
    data = struct.pack("<IHHHH", ident, unit, series, word8, word10)
    data += _text(name, 24) + b"\0" * 12
    data += struct.pack("<HHBBBB", value_e, value_f, value_g, mask, use54, use55)
    data += b"\0" * 4 + struct.pack("<B", creation_status) + b"\0" * 27
    assert len(data) == 88
    return data


def system_file(record=None, version_word=1, blocks_before=(), blocks_after=(),
                no_system_block=False, **args):
    """"cfgsystem.bin" (type 100001): block 1100 with its block word and the
    system record.  record: bytes or the keyword arguments of system_record()
    (JSON object); header arguments as for header()."""
    if isinstance(record, dict):
        record = system_record(**record)
    elif record is None:
        record = system_record(unit=args.get("unit", 1))
    else:
        record = _bytes(record)
    blocks = [_block_from_json(b) for b in blocks_before]
    if not no_system_block:
        blocks.append(block(1100, record, word=version_word))
    blocks += [_block_from_json(b) for b in blocks_after]
    return config_file(100001, blocks, **args)


# --------------------------------------------------------------- sub-unit files

def suborv_record(ident=1006, suborv_type=1, board=5010, name="", acq_speed=0):
    """The 52-byte sub-unit record of block 1700."""
    data = struct.pack("<IB3xI", ident, suborv_type, board) + _text(name, 24)
    data += struct.pack("<i", acq_speed) + b"\0" * 12
    assert len(data) == 52
    return data


def suborv_type_part(suborv_type=1, ref1=0, ref2=0, continuation=0):
    """The type part after the record: 32 bytes for types 1 and 2 (two
    references at 4 and 8, continuation word at 30), 24 bytes for type 3
    (continuation word at 22)."""
    if suborv_type in (1, 2):
        return struct.pack("<III", 0, ref1, ref2) + b"\0" * 18 + struct.pack("<H", continuation)
    return b"\0" * 22 + struct.pack("<H", continuation)


def suborv_file(index=0, ident=None, suborv_type=1, board=5010, name="", acq_speed=0,
                ref1=0, ref2=0, continuation=0, extra=b"", version_word=1,
                blocks_before=(), blocks_after=(), **args):
    """"cfgsuborvN.bin" (type 100007 + index): block 1700 with its block word,
    the record, the type part and any extra bytes inside the block."""
    if ident is None:
        ident = 1006 + index
    data = suborv_record(ident, suborv_type, board, name, acq_speed)
    data += suborv_type_part(suborv_type if suborv_type in (1, 2) else 3, ref1, ref2, continuation)
    data += _bytes(extra)
    blocks = [_block_from_json(b) for b in blocks_before]
    blocks.append(block(1700, data, word=version_word))
    blocks += [_block_from_json(b) for b in blocks_after]
    return config_file(100007 + index, blocks, **args)


# --------------------------------------------------------------- directory files

DIR_TYPE_LONG = 300000
DIR_TYPE_COMPACT = 300001


def dir_time(seconds=0, ticks=0):
    """An 8-byte file time: u32 seconds, u16 ticks of 1/60,000 s, 2 bytes."""
    return struct.pack("<IHH", seconds, ticks, 0xA5A5)


def dir_info(entries=0, bytes_per_word=2, info5=0, info6=(0, 0, 0, 0, 0), info16=0,
             time20=(0, 0), info28=0, time32=(0, 0), info40=0, time44=(0, 0),
             flags=0, info53=0, info54=0, info56=b""):
    """The 96-byte directory information of block 10000.  Times are
    (seconds, ticks); info56 is up to 40 bytes (hex in JSON)."""
    data = struct.pack("<IBB5HI", entries, bytes_per_word, info5, *info6, info16)
    data += dir_time(*time20) + struct.pack("<I", info28)
    data += dir_time(*time32) + struct.pack("<I", info40)
    data += dir_time(*time44) + struct.pack("<BBH", flags, info53, info54)
    data += _bytes(info56)[:40].ljust(40, b"\0")
    assert len(data) == 96
    return data


def dir_entry(compact=False, record_number=0, subunit_id=1006, flags=0, time=(0, 0),
              words=(0, 0, 0, 0), words_per_row=0, flags2=0, sampling_rate=0,
              pre_trigger=0, samples=0, trigger_weight=0, word42=0, channel_id2=0,
              word46=0, word48=0, triggered_channel=0, word52=0, word54=0):
    """One directory entry: 40 bytes (compact form, second flags byte at 26)
    or 60 bytes (long form, second flags byte at 56 of the 20 added bytes)."""
    data = struct.pack("<IHBB", record_number, subunit_id, flags, 0x5A) + dir_time(*time)
    data += struct.pack("<4HHBB", *words, words_per_row, flags2 if compact else 0x5A, 0x5A)
    data += struct.pack("<III", sampling_rate, pre_trigger, samples)
    if not compact:
        data += struct.pack("<8HB3x", trigger_weight, word42, channel_id2, word46, word48,
                            triggered_channel, word52, word54, flags2)
    assert len(data) == (40 if compact else 60)
    return data


def dir_file(compact=False, info=None, entries=(), entry_count=None, first_block=10000,
             second_block=None, info_bytes=None, **header_args):
    """"Orvdir" (type 300000, long form) or "Orvdir_c" (300001, compact):
    block 10000 with the information, then the entries' block header (10001
    or 10002) followed by the entries.  info: keyword arguments of
    dir_info() (entries defaults to the number of entries given, or
    entry_count); entries: keyword arguments of dir_entry()."""
    info = dict(info or {})
    info.setdefault("entries", len(entries) if entry_count is None else entry_count)
    info_data = _bytes(info_bytes) if info_bytes is not None else dir_info(**info)
    body = b"".join(dir_entry(compact=compact, **e) for e in entries)
    if second_block is None:
        second_block = 10002 if compact else 10001
    type_id = header_args.pop("type_id", DIR_TYPE_COMPACT if compact else DIR_TYPE_LONG)
    return config_file(type_id, [block(first_block, info_data), block(second_block, body)], **header_args)


# --------------------------------------------------------------- consolidated records

# Description lists: block -> (record size, offset of the name offset, name
# table, {field: (offset, struct format)}).  Every record starts with its u16 id.
DESCRIPTION_LISTS = {
    1300: (52, 8, 1304, {"flag": (12, "B"), "b13": (13, "B"), "b14": (14, "B"), "b15": (15, "B"),
                         "words": (16, "7I"), "key": (44, "H")}),
    1301: (18, 8, 1304, {"key": (12, "H"), "b15": (15, "B")}),
    1302: (164, 8, 1304, {"flag": (12, "B"), "b13": (13, "B"), "b14": (14, "B"), "b15": (15, "B"),
                          "words": (16, "3I"), "calc": (28, "H"), "key": (32, "H"), "aux": (160, "H")}),
    1303: (76, 8, 1304, {"calc": (12, "H"), "key": (16, "H"), "aux": (74, "H")}),
    2001: (284, 8, 2002, {"flag": (12, "B"), "b13": (13, "B"), "b14": (14, "B"), "b15": (15, "B"),
                          "words": (16, "3I"), "calc": (28, "H"), "key": (32, "H"), "aux": (278, "H")}),
    1400: (210, 2, 1402, {"calc": (4, "H"), "key": (10, "H"), "aux": (208, "H")}),
    1401: (86, 2, 1402, {"calc": (4, "H"), "key": (10, "H")}),
    1403: (254, 2, 1402, {"calc": (4, "H"), "key": (10, "H"), "aux": (252, "H")}),
}

# Identifier ranges of the lists.
DESCRIPTION_RANGES = (
    (10000, 10383, 1300), (11000, 11767, 1301), (12000, 12511, 1302), (13000, 13399, 1303),
    (40000, 43999, 2001), (20000, 20999, 1400), (21000, 22999, 1401), (23000, 23599, 1403),
)


def description_list_of(ident):
    for low, high, list_id in DESCRIPTION_RANGES:
        if low <= ident <= high:
            return list_id
    raise ValueError("no description list holds id %d" % ident)


class StringTable:
    """Collects NUL-terminated names; add() returns a name's offset."""

    def __init__(self, lead=b""):
        self.data = bytearray(_bytes(lead))

    def add(self, name):
        offset = len(self.data)
        raw = name.encode("latin-1") if isinstance(name, str) else _bytes(name)
        self.data += raw + b"\0"
        return offset


def _fill(size, fill=0):
    return bytearray([fill]) * size


def _put(data, offset, fmt, value):
    values = value if isinstance(value, (list, tuple)) else [value]
    struct.pack_into("<" + fmt, data, offset, *values)


def description_record(list_id, ident, name_offset, fill=0, hex=None, **fields):
    """One description record of a list block: the id, the name offset and
    the fields of DESCRIPTION_LISTS[list_id]; other bytes are `fill`."""
    size, name_at, _table, layout = DESCRIPTION_LISTS[list_id]
    data = bytearray(_bytes(hex)[:size].ljust(size, bytes([fill]))) if hex is not None else _fill(size, fill)
    _put(data, 0, "H", ident)
    _put(data, name_at, "H", name_offset)
    for key, value in fields.items():
        offset, fmt = layout[key]
        if key == "words":
            count = int(fmt[:-1])
            value = list(value)[:count] + [0] * (count - len(value))
        _put(data, offset, fmt, value)
    return bytes(data)


def list_block(block_id, records, count=None):
    """A list block (or sub-block): count word and the records."""
    return block(block_id, b"".join(records), word=len(records) if count is None else count)


def trigger_item(ident, name_offset, fill=0):
    """A 40-byte record of block 1809 (id at 0, name offset at 16)."""
    data = _fill(40, fill)
    _put(data, 0, "H", ident)
    _put(data, 16, "H", name_offset)
    return bytes(data)


def layout_page(ident, name_offset=0, w4=0, flags=0, b11=0, tail=b""):
    """A 28-byte layout page: u32 id, u32, u16 name offset, flags, u8, 16 bytes."""
    return struct.pack("<IIHBB", ident, w4, name_offset, flags, b11) + _bytes(tail)[:16].ljust(16, b"\0")


def layout_channel(kind, ident, w4=0, w8=0, h12=0, h14=0, d16=0, h20=0, d24=0, d28=0, b32=0,
                   b33=0, h34=0, name_offset=0, h18=0, tail=b""):
    """A layout channel record of kind '*' (36 bytes), '+' (22) or ',' (52)."""
    head = struct.pack("<IIIHH", ident, w4, w8, h12, h14)
    if kind == "*":
        return head + struct.pack("<IHHIIBBH", d16, h20, 0xEEEE, d24, d28, b32, b33, h34)
    if kind == "+":
        return head + struct.pack("<IH", d16, h20)
    return head + struct.pack("<HH", name_offset, h18) + _bytes(tail)[:32].ljust(32, b"\0")


LAYOUT_BLOCKS = {"*": 1703, "+": 1704, ",": 1705}


def consolidated_blocks(descriptions=(), subunit=None, circuits=(), triggers=(), layout=None,
                        duplicate=(), counts=None, extra_blocks=()):
    """The blocks of a consolidated record file (also the sub-blocks of a
    record's configuration image), as bytes.

    descriptions: [{"id", "name", optional "name_offset", "fill", "hex", and
      the fields of DESCRIPTION_LISTS}], grouped into their list blocks by id
      with names in tables 1304, 2002 and 1402;
    subunit: keyword arguments of suborv_record() ("suborv_type", "name") and
      optional "count";
    circuits: [{"id", "name", "members"}] (1501, names in 1502);
    triggers: [{"id", "name"}] (1809, names in 1810);
    layout: {"header": hex of 44 bytes, "pages": [...], "channels": [...],
      "header_count"}: pages are layout_page() arguments with "name",
      channels layout_channel() arguments with "kind" and for ',' "name";
    duplicate: list block ids written twice; counts: {block id: count word};
    extra_blocks: further blocks (bytes or JSON block descriptions)."""
    counts = {int(k): v for k, v in (counts or {}).items()}
    tables = {1304: StringTable(), 2002: StringTable(), 1402: StringTable()}
    lists = {}
    for d in descriptions:
        d = dict(d)
        ident = d.pop("id")
        name = d.pop("name", "")
        list_id = d.pop("list", None) or description_list_of(ident)
        table = tables[DESCRIPTION_LISTS[list_id][2]]
        offset = d.pop("name_offset", None)
        if offset is None:
            offset = table.add(name)
        lists.setdefault(list_id, []).append(description_record(list_id, ident, offset, **d))
    out = []
    for list_id in (1300, 1301, 1302, 1303, 2001, 1400, 1401, 1403):
        if list_id in lists:
            for _ in range(2 if list_id in duplicate else 1):
                out.append(list_block(list_id, lists[list_id], counts.get(list_id)))
    for table_id in (1304, 2002, 1402):
        if tables[table_id].data:
            out.append(block(table_id, bytes(tables[table_id].data)))
    if subunit is not None:
        s = dict(subunit)
        count = s.pop("count", 1)
        kind = s.get("suborv_type", 1)
        data = suborv_record(**s) + (suborv_type_part(kind) if kind in (1, 2) else
                                     suborv_type_part(3) if kind == 3 else b"")
        out.append(block(1700, data, word=count))
    if circuits:
        names = StringTable(b"\0")
        records = [circuit_record(c["id"], c["name_offset"] if "name_offset" in c else names.add(c.get("name", "")),
                                  members=c.get("members", ()))
                   for c in circuits]
        for _ in range(2 if 1501 in duplicate else 1):
            out.append(list_block(1501, records, counts.get(1501)))
        out.append(block(1502, bytes(names.data)))
    if triggers:
        names = StringTable(b"\0")
        records = [trigger_item(t["id"], t["name_offset"] if "name_offset" in t else names.add(t.get("name", "")))
                   for t in triggers]
        for _ in range(2 if 1809 in duplicate else 1):
            out.append(list_block(1809, records, counts.get(1809)))
        out.append(block(1810, bytes(names.data)))
    if layout is not None:
        if "header" in layout:
            out.append(block(1701, _bytes(layout["header"])[:44].ljust(44, b"\0"),
                             word=layout.get("header_count", 1)))
        page_names = StringTable(b"\0")
        channel_names = StringTable(b"\0")
        pages = []
        for p in layout.get("pages", ()):
            p = dict(p)
            p["ident"] = p.pop("id")
            name = p.pop("name", None)
            if name is not None:
                p["name_offset"] = page_names.add(name)
            pages.append(layout_page(**p))
        if pages:
            out.append(list_block(1702, pages, counts.get(1702)))
        by_kind = {"*": [], "+": [], ",": []}
        for c in layout.get("channels", ()):
            c = dict(c)
            kind = c.pop("kind")
            c["ident"] = c.pop("id")
            name = c.pop("name", None)
            if name is not None:
                c["name_offset"] = channel_names.add(name)
            by_kind[kind].append(layout_channel(kind, **c))
        for kind in ("*", "+", ","):
            if by_kind[kind]:
                out.append(list_block(LAYOUT_BLOCKS[kind], by_kind[kind], counts.get(LAYOUT_BLOCKS[kind])))
        if pages:
            out.append(block(1706, bytes(page_names.data)))
        if by_kind[","]:
            out.append(block(1707, bytes(channel_names.data)))
    out += [_block_from_json(b) for b in extra_blocks]
    return out


def consolidated_file(index=0, type_id=None, unit=1, format_version=1, word18=0, **args):
    """"RecConsolidN.bin" (type 100019 + index): common header and the
    blocks of consolidated_blocks() (keyword arguments as there).  The
    header's words at 16 and 18 are the image's two version words."""
    header_keys = {"series", "major", "minor", "header_format", "word2", "rest_length"}
    header_args = {k: args.pop(k) for k in list(args) if k in header_keys}
    if type_id is None:
        type_id = 100019 + index
    return config_file(type_id, consolidated_blocks(**args), unit=unit, format_version=format_version,
                       word18=word18, **header_args)


# --------------------------------------------------------------- record files

def record_header(format_word=1, word2=4, marker="*", byte5=0xFF, version=3, byte7=0):
    """The 8-byte header of a record file."""
    mark = ord(marker) if isinstance(marker, str) else marker
    return struct.pack("<HHBBBB", format_word, word2, mark, byte5, version, byte7)


def outer_block(tag, data=b"", length=None):
    """An outer block of a record file: u16 tag, then a u16 length (tags
    below 1000 except 111 and 115), a u32 length (1000-1999) or none."""
    data = _bytes(data)
    if tag >= 2000 or tag in (111, 115):
        return struct.pack("<H", tag) + data
    n = len(data) if length is None else length
    if tag >= 1000:
        return struct.pack("<HI", tag, n) + data
    return struct.pack("<HH", tag, n) + data


def record_info(recorder_number=1, recorder_type=ORV_TYPE_KITE, device_name="KITE", byte28=0x11,
                channels=0, flags=0, weight=-1, byte115=0x22, byte117=0x33, triggered_name=b"",
                length=202):
    """Block 110 (202 bytes): recorder identity, then the recording's
    description.  Bytes the library only carries hold the pattern
    (offset * 7) & 0xFF so that a copy that moves or loses one shows."""
    data = bytearray(((i * 7) & 0xFF) for i in range(202))
    struct.pack_into("<HBB", data, 0, recorder_number, recorder_type, 0xFF)
    data[4:28] = _text(device_name, 24)
    data[28] = byte28
    struct.pack_into("<H", data, 84, channels)
    data[87] = flags
    struct.pack_into("<h", data, 98, weight)
    data[115] = byte115
    data[117] = byte117
    raw = triggered_name.encode("latin-1") if isinstance(triggered_name, str) else _bytes(triggered_name)
    data[120:152] = raw[:32].ljust(32, b"\0")
    return bytes(data[:length]) if length <= 202 else bytes(data) + b"\0" * (length - 202)


def trigger_data(triggered_channel=0xFFFF, trigger_id=0xFFFF):
    """Sub-block 20001 data (60 bytes)."""
    data = bytearray(((i * 3) & 0xFF) for i in range(60))
    struct.pack_into("<HH", data, 50, triggered_channel, trigger_id)
    return bytes(data)


def data_header_blocks(channels=None, trigger=None, common_header=True, count=None, extra_blocks=()):
    """The sub-blocks of block 1000: a common header as sub-block type 1,
    trigger data 20001 (trigger: keyword arguments of trigger_data()), the
    channel list 20005 (channels: [[id, number, bit, list flags], ...])."""
    out = []
    if common_header:
        out.append(block(1, b"\0" * 24, word2=0))
    out += [_block_from_json(b) for b in extra_blocks]
    if trigger is not None:
        out.append(block(20001, trigger_data(**trigger)))
    if channels is not None:
        entries = b"".join(struct.pack("<HHBB", *c) for c in channels)
        out.append(block(20005, entries, word=len(channels) if count is None else count))
    return b"".join(out)


def calc_channel(number=0, bit=0, mark=10, name="", flag=0, attr=0, values=(0, 0, 0, 0), text="", last=0,
                 name_hex=None):
    """A 76-byte calculated-channel record of block 1002."""
    data = struct.pack("<HBB", number, bit, mark)
    data += _bytes(name_hex)[:33].ljust(33, b"\0") if name_hex is not None else _text(name, 32) + b"\0"
    data += struct.pack("<BBB", 0xFF, flag, attr) + b"\xff" * 4
    data += struct.pack("<4I", *values) + _text(text, 6) + b"\0" + struct.pack("<B", last) + b"\xff" * 8
    assert len(data) == 76
    return data


def record_file(header=None, info=None, data_header=None, config=None, calc=None, samples=b"\x01\x02",
                order=(110, 1001, 1000, 1002, 2000), blocks=None, calc_count=None):
    """A record file.  header: record_header() arguments; info: record_info()
    arguments (None: no block 110); data_header: data_header_blocks()
    arguments (None: no block 1000); config: consolidated_file() arguments
    (the configuration image, None: no block 1001); calc: calc_channel()
    arguments (None: no block 1002); samples: data of block 2000 (None: no
    block).  order: the outer blocks in file order, each a tag of the blocks
    above or {"tag", "hex", "length"} for any other block."""
    built = {}
    if info is not None:
        built[110] = outer_block(110, record_info(**info))
    if data_header is not None:
        built[1000] = outer_block(1000, data_header_blocks(**data_header))
    if config is not None:
        built[1001] = outer_block(1001, consolidated_file(**config))
    if calc is not None:
        records = b"".join(calc_channel(**c) for c in calc)
        built[1002] = outer_block(1002, block_word(len(calc) if calc_count is None else calc_count) + records)
    if samples is not None:
        built[2000] = outer_block(2000, samples)
    out = record_header(**(header or {}))
    for item in (blocks if blocks is not None else order):
        if isinstance(item, dict):
            out += outer_block(item["tag"], _bytes(item.get("hex")), item.get("length"))
        elif item in built:
            out += built[item]
    return out


# --------------------------------------------------------------- string tables

class _Names:
    """The string table of a configuration file: NUL-terminated names,
    each addressed by its byte offset from the start of the block."""

    def __init__(self):
        self.data = b""
        self.offsets = {}

    def offset(self, name):
        raw = name.encode("latin-1") if isinstance(name, str) else _bytes(name)
        if raw not in self.offsets:
            self.offsets[raw] = len(self.data)
            self.data += raw + b"\0"
        return self.offsets[raw]


def _name_offset(desc, names):
    """A record's name offset: "name_offset" as given, else the offset of
    "name" in the table (added when new)."""
    if "name_offset" in desc:
        return desc["name_offset"]
    return names.offset(desc.get("name", ""))


def _counted_block(block_id, records, count=None, length=None):
    """A block word with the record count (or the given count) and the
    records; length: a length field other than the data's."""
    body = b"".join(records)
    return block(block_id, body, word=len(records) if count is None else count,
                 length=None if length is None else length)


def param_float(value=0.0, words=(0, 0, 0, 0), b0=0, b1=0):
    """One 22-byte float parameter: f32 value, four u32, two bytes."""
    return struct.pack("<f4I2B", value, *words, b0, b1)


def param_int(value=0, words=(0, 0), b0=0, b1=0):
    """One 14-byte integer parameter: i32 value, two u32, two bytes."""
    return struct.pack("<i2I2B", value, *words, b0, b1)


def _params(specs, count, maker):
    out = b""
    specs = list(specs or [])
    for i in range(count):
        desc = specs[i] if i < len(specs) else {}
        out += maker(**desc) if isinstance(desc, dict) else maker(desc)
    return out


def _u16s(values, count, fill=0):
    values = list(values or [])
    values += [fill] * (count - len(values))
    return struct.pack("<%dH" % count, *values[:count])


# --------------------------------------------------------------- channel file

def analog_channel_record(ident, name_offset=0, flag=0, b13=0, b14=0, exponent=0,
                          values=(0,) * 7, terminal=0):
    """52-byte physical analog channel record (block 1300)."""
    vals = list(values) + [0] * (7 - len(values))
    data = struct.pack("<H6xH2xBBBb", ident, name_offset, flag, b13, b14, exponent)
    data += struct.pack("<7I", *vals[:7]) + struct.pack("<H", terminal) + b"\0" * 6
    assert len(data) == 52
    return data


def digital_channel_record(ident, name_offset=0, terminal=0x80, b14=0, b15=0):
    """18-byte physical digital channel record (block 1301)."""
    return struct.pack("<H6xH2xHBBH", ident, name_offset, terminal, b14, b15, 0)


def calc_analog_channel_record(ident, name_offset=0, flag=0, bytes3=(0, 0, 0), values=(0, 0, 0),
                               w28=0, w30=0, channels=(), floats=(), ints=(), w156=0):
    """164-byte calculated analog channel record (block 1302)."""
    data = struct.pack("<H6xH2xB3B3IHH", ident, name_offset, flag, *bytes3, *values, w28, w30)
    data += _u16s(channels, 12) + _params(floats, 2, param_float) + _params(ints, 4, param_int)
    data += struct.pack("<H", w156) + b"\0" * 6
    assert len(data) == 164
    return data


def calc_digital_channel_record(ident, name_offset=0, w12=0, w14=0, channels=(), ints=(), w68=0):
    """76-byte calculated digital channel record (block 1303)."""
    data = struct.pack("<H6xH2xHH", ident, name_offset, w12, w14)
    data += _u16s(channels, 12) + _params(ints, 2, param_int) + struct.pack("<H", w68) + b"\0" * 6
    assert len(data) == 76
    return data


_CHANNEL_KINDS = (
    ("analog", 1300, analog_channel_record),
    ("digital", 1301, digital_channel_record),
    ("calc_analog", 1302, calc_analog_channel_record),
    ("calc_digital", 1303, calc_digital_channel_record),
)


def channel_file(analog=(), digital=(), calc_analog=(), calc_digital=(), counts=None,
                 lengths=None, omit=(), names_block=True, blocks_before=(), blocks_after=(), **args):
    """"cfgchannels.bin" (type 100003).  Each record is a dict of the
    keyword arguments of its *_record() function, with "name" (added to the
    string table of block 1304) in place of name_offset; "ident" may be
    written "id".  counts / lengths: {block id: count / length field}
    overrides (JSON keys may be strings); omit: block ids left out."""
    counts = {int(k): v for k, v in (counts or {}).items()}
    lengths = {int(k): v for k, v in (lengths or {}).items()}
    names = _Names()
    blocks = [_block_from_json(b) for b in blocks_before]
    for key, block_id, maker in _CHANNEL_KINDS:
        specs = {"analog": analog, "digital": digital, "calc_analog": calc_analog,
                 "calc_digital": calc_digital}[key]
        if block_id in omit:
            continue
        records = []
        for desc in specs:
            desc = dict(desc)
            ident = desc.pop("id", desc.pop("ident", 0))
            offset = _name_offset(desc, names)
            desc.pop("name", None)
            desc.pop("name_offset", None)
            records.append(maker(ident, offset, **desc))
        if specs or block_id in counts:
            blocks.append(_counted_block(block_id, records, counts.get(block_id), lengths.get(block_id)))
    if names_block:
        blocks.append(block(1304, names.data or b"\0"))
    blocks += [_block_from_json(b) for b in blocks_after]
    return config_file(100003, blocks, **args)


# --------------------------------------------------------------- hardware file

def card_record(module=0, card=0):
    """24-byte card record (block 1203): module identifier at 0, card number at 12."""
    return struct.pack("<I8xH10x", module, card)


def module_record(ident=0, bytes8=(0,) * 8, values1=(0,) * 8, values2=(0,) * 8):
    """96-byte module record (block 1204): identifier at 4, eight bytes at 20,
    eight u32 at 28 and eight u32 at 60."""
    data = struct.pack("<4xI12x", ident) + bytes(bytes8[:8]).ljust(8, b"\0")
    data += struct.pack("<8I", *(list(values1) + [0] * 8)[:8])
    data += struct.pack("<8I", *(list(values2) + [0] * 8)[:8]) + b"\0" * 4
    assert len(data) == 96
    return data


def hardware_file(cards=(), modules=(), counts=None, other_blocks=True, omit=(),
                  blocks_before=(), blocks_after=(), **args):
    """"cfghardware.bin" (type 100002): blocks 1200..1208; 1203 holds the
    card records, 1204 the module records (dicts of card_record() /
    module_record() arguments); the others hold one zero record each unless
    other_blocks is false.  counts: {block id: count} overrides."""
    counts = {int(k): v for k, v in (counts or {}).items()}
    blocks = [_block_from_json(b) for b in blocks_before]
    for block_id in range(1200, 1209):
        if block_id in omit:
            continue
        if block_id == 1203:
            records = [card_record(**c) for c in cards]
        elif block_id == 1204:
            records = [module_record(**m) for m in modules]
        elif other_blocks:
            records = [b"\0" * 16]
        else:
            continue
        blocks.append(_counted_block(block_id, records, counts.get(block_id)))
    blocks += [_block_from_json(b) for b in blocks_after]
    return config_file(100002, blocks, **args)


# --------------------------------------------------------------- circuit file

def circuit_record(ident, name_offset=0, three_phase=False, flags=None, w8=0, w10=0, members=()):
    """A circuit record: 20-byte head (identifier, name offset, flags, two
    values, member count at 18) and the u16 member list."""
    if flags is None:
        flags = 1 if three_phase else 0
    data = struct.pack("<HHB3xHH6xH", ident, name_offset, flags, w8, w10, len(members))
    return data + struct.pack("<%dH" % len(members), *members)


def circuit_file(circuits=(), head_count=1, count=None, names_block=True,
                 blocks_before=(), blocks_after=(), **args):
    """"cfgcircuits.bin" (type 100005): block 1500 (block word head_count and
    a 16-byte record), block 1501 with the circuits (dicts of
    circuit_record() arguments with "id" and "name"), block 1502 names."""
    names = _Names()
    records = []
    for desc in circuits:
        desc = dict(desc)
        ident = desc.pop("id", desc.pop("ident", 0))
        offset = _name_offset(desc, names)
        desc.pop("name", None)
        desc.pop("name_offset", None)
        records.append(circuit_record(ident, offset, **desc))
    blocks = [_block_from_json(b) for b in blocks_before]
    blocks.append(block(1500, b"\0" * 16, word=head_count))
    blocks.append(_counted_block(1501, records, count))
    if names_block:
        blocks.append(block(1502, names.data or b"\0"))
    blocks += [_block_from_json(b) for b in blocks_after]
    return config_file(100005, blocks, **args)


# --------------------------------------------------------------- sensor file

_SENSOR_SIZES = {1400: 210, 1401: 86, 1403: 254}


def sensor_record(ident, name_offset=0, calc_type=0, card=0, own_key=0, carrier_key=0, size=210):
    """A sensor record (210 bytes in block 1400, 86 in 1401, 254 PQ starters
    in 1403): identifier, name offset, calculation type (4), card number (6),
    own key (10), carrier key (12)."""
    data = struct.pack("<HHHHHHH", ident, name_offset, calc_type, card, 0, own_key, carrier_key)
    return data.ljust(size, b"\0")


def sensor_file(sensors=(), sensors2=(), starters=(), counts=None, omit=(), names_block=True,
                blocks_before=(), blocks_after=(), **args):
    """"cfgsensors.bin" (type 100004): blocks 1400 (sensors 20000..),
    1401 (sensors 21000..), 1403 (PQ starters 23000..), 1402 names.  Records
    are dicts of sensor_record() arguments with "id" and "name"."""
    counts = {int(k): v for k, v in (counts or {}).items()}
    names = _Names()
    blocks = [_block_from_json(b) for b in blocks_before]
    for block_id, specs in ((1400, sensors), (1401, sensors2), (1403, starters)):
        if block_id in omit:
            continue
        records = []
        for desc in specs:
            desc = dict(desc)
            ident = desc.pop("id", desc.pop("ident", 0))
            offset = _name_offset(desc, names)
            desc.pop("name", None)
            desc.pop("name_offset", None)
            records.append(sensor_record(ident, offset, size=_SENSOR_SIZES[block_id], **desc))
        if specs or block_id in counts:
            blocks.append(_counted_block(block_id, records, counts.get(block_id)))
    if names_block:
        blocks.append(block(1402, names.data or b"\0"))
    blocks += [_block_from_json(b) for b in blocks_after]
    return config_file(100004, blocks, **args)


# --------------------------------------------------------------- PQ file

def pq_info_record(ident=1005, b4=0, b5=0, b6=0, v12=0, v16=0):
    """72-byte PQ information record of block 2000."""
    return struct.pack("<IBBB5xii", ident, b4, b5, b6, v12, v16).ljust(72, b"\0")


def pq_control(run=1, s=0, a=0, b=0, odd=False, even=False):
    """The control word of a quantity record."""
    return (run & 0xFF) | (s & 0xF) << 8 | (a & 0xF) << 12 | (b & 0xF) << 16 | \
        (0x40000000 if odd else 0) | (0x80000000 if even else 0)


def pq_quantity_record(ident, name_offset=0, words2=(0, 0, 0), flag=0, bytes3=(0, 0, 0),
                       values=(0, 0, 0), w28=0, w30=0, channels=(), floats=(), ints=(),
                       w272=0, w276=0, control=None, run=1, s=0, a=0, b=0, odd=False, even=False):
    """284-byte quantity record of block 2001.  floats / ints: up to six
    parameters (a number or a dict of param_float()/param_int() arguments);
    control: the control word, else built from run, s, a, b, odd, even."""
    if control is None:
        control = pq_control(run, s, a, b, odd, even)
    data = struct.pack("<H3HH2xB3B3IHH", ident, *words2, name_offset, flag, *bytes3, *values, w28, w30)
    data += _u16s(channels, 12) + _params(floats, 6, param_float) + _params(ints, 6, param_int)
    data += struct.pack("<H2xH2xI", w272, w276, control)
    assert len(data) == 284
    return data


def pq_file(info=None, quantities=(), info_count=1, count=None, no_info=False, names_block=True,
            blocks_before=(), blocks_after=(), **args):
    """"cfgpq.bin" (type 100032): block 2000 (block word info_count and the
    information record, a dict of pq_info_record() arguments), block 2001
    with the quantities (dicts of pq_quantity_record() arguments with "id"
    and "name"), block 2002 names."""
    names = _Names()
    records = []
    for desc in quantities:
        desc = dict(desc)
        ident = desc.pop("id", desc.pop("ident", 0))
        offset = _name_offset(desc, names)
        desc.pop("name", None)
        desc.pop("name_offset", None)
        records.append(pq_quantity_record(ident, offset, **desc))
    blocks = [_block_from_json(b) for b in blocks_before]
    if not no_info:
        blocks.append(block(2000, pq_info_record(**(info or {})), word=info_count))
    blocks.append(_counted_block(2001, records, count))
    if names_block:
        blocks.append(block(2002, names.data or b"\0"))
    blocks += [_block_from_json(b) for b in blocks_after]
    return config_file(100032, blocks, **args)


# --------------------------------------------------------------- logging file

def logging_entry(index=0, fill=None):
    """A 64-byte entry: 4 bytes not handed out, then 60 bytes (by default
    the entry's index in every byte, so that each entry can be told apart)."""
    value = (index + 1) & 0xFF if fill is None else fill
    return struct.pack("<I", 0xDEAD0000 | index) + bytes([value]) * 60


def logging_file(entries=3, count=None, info_tail=b"", info_length=None, entries_id=50001,
                 info_id=50000, info_extra=b"", entries_length=None, **args):
    """"Orvlog" (type 250001): block 50000 with the 24-byte information
    record (entry count, then info_tail), block 50001 with the entries
    (a number of generated entries, or a list of hex strings); info_extra:
    bytes that make block 50000 longer than its record; entries_length: a
    length field of block 50001 other than its data's."""
    if isinstance(entries, int):
        data = b"".join(logging_entry(i) for i in range(entries))
        n = entries
    else:
        data = b"".join(_bytes(e) for e in entries)
        n = len(entries)
    info = struct.pack("<i", n if count is None else count) + _bytes(info_tail)[:20].ljust(20, b"\0")
    info += _bytes(info_extra)
    return header(250001, **args) + block(info_id, info, length=info_length) + \
        block(entries_id, data, length=entries_length)


# --------------------------------------------------------------- status file

def status_record(size, ident=0, ident_size=4, fill=0, text=None, text_offset=None):
    """A status record of size bytes: identifier at 0 (u32, or u16 with
    ident_size 2), the rest filled with fill, an optional text."""
    data = bytearray([fill & 0xFF]) * size
    data[0:ident_size] = struct.pack("<I" if ident_size == 4 else "<H", ident)
    if text is not None:
        data[text_offset:text_offset + 24] = _text(text, 24)
    return bytes(data)


def status_file(blocks=(), **args):
    """"Orvstat" (type 250100): the given blocks, each bytes or a dict
    {"id", "records": [hex or dict of status_record() arguments],
    "counted": true (block word with the count first), "count",
    "length", "prefix": hex before the records (the 56-byte configuration
    or 16-byte error status record)}, or a JSON block description."""
    out = []
    for desc in blocks:
        if isinstance(desc, (bytes, bytearray)) or "records" not in desc:
            out.append(_block_from_json(desc))
            continue
        records = [status_record(**r) if isinstance(r, dict) else _bytes(r) for r in desc["records"]]
        body = _bytes(desc.get("prefix")) + b"".join(records)
        word = None
        if desc.get("counted"):
            word = desc.get("count", len(records))
        out.append(block(desc["id"], body, word=word, length=desc.get("length")))
    return config_file(250100, out, **args)


# --------------------------------------------------------------- whole sets

# Order ranks of the PQ quantity types in the sorted quantity list, and the
# PQ quantity type of each sensor type code of a calculated quantity.
_QTY_RANKS = {2: 0, 1: 1, 3: 2, 5: 3, 6: 4, 4: 5, 8: 6, 7: 7, 11: 8, 15: 9, 12: 10, 14: 11,
              21: 12, 22: 13, 23: 14, 24: 15}
_QTY_TYPES = {}
for _types, _q in (((4000, 4017, 4018, 4019), 1), ((4001,), 2), ((4002, 4020, 4021, 4022), 5),
                   ((4003,), 6), ((4004, 4029), 11), ((4005, 4030), 12), ((4006, 4031), 14),
                   ((4007, 4041), 21), ((4008, 4042), 22), ((4009,), 23), ((4010,), 24),
                   ((4012, 4023, 4024, 4025), 3), ((4013, 4026, 4027, 4028), 4),
                   ((4014, 4032, 4033, 4034), 7), ((4015, 4035, 4036, 4037), 8),
                   ((4038,), 28), ((4039,), 29), ((4040,), 30)):
    for _t in _types:
        _QTY_TYPES[_t] = _q
# Kite unit codes and the PQ channel units they stand for.
_PQ_UNITS = {1: 20, 5: 7, 29: 6, 33: 15, 38: 9, 61: 8, 62: 9, 63: 10, 72: 23, 73: 22}
# Parameter names of the sensor-description file and their ids.
_PARAM_IDS = {"HarmonicRank": 62, "ClassMinValue": 71, "ClassMaxValue": 72, "NumClasses": 73}


def _f32(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


def _f32_bits(x):
    return struct.unpack("<I", struct.pack("<f", x))[0]


def _flag_byte(code_a, code_b):
    """The channel flag byte of codes A (1, 2) and B (0..3)."""
    bits = {1: 0b00, 2: 0b01, 3: 0b11}.get(code_b, 0b10)
    return (bits << 2) | (2 if code_a == 2 else 0)


def _keys_match(carrier, key):
    def norm(k):
        return k if (k & 0xC000) == 0xC000 else k & 0x3FFF
    return norm(carrier) == norm(key)


def kite_set(folder, unit=1, circuits=(), channels=(), quantities=(), sensors=(), starters=(),
             descriptions=None, suborvs=(), language="enu", net_frequency=0, time_offset=0):
    """Writes a whole configuration set into folder: cfgsystem.bin (with the
    PQ file in use), cfghardware.bin (no cards), cfgcircuits.bin, cfgchannels.bin, cfgsensors.bin,
    cfgpq.bin, cfgsuborvN.bin and the sensor-description file
    OrvKiteSensor_<language>.inf, and returns what the Kite configuration
    access makes of it (written as kite_set.json by the command line):
    the three-phase circuits, their channels and the sorted calculated
    quantities with the parameters of their sensor types.

    circuits: {id, name, number, value, three_phase (true), members}
    channels: physical analog channels {id, name, terminal, code_a, code_b,
              phase, unit, exponent, scale, offset, f56, f60, f64, f68, f72}
    quantities: {id, name, type (sensor type 4000..4042), card, value_c,
              code_a, code_b, phase, unit, aux, full (float at 52), key
              (sensor key, first channel id), inputs (location codes of
              the input entries 1.., after the key), gain and offset (the
              floats of values A and B), ints, floats}
    sensors: {id (20000..), carrier_key}; starters: {id (23000..),
              carrier_key, card, calc_type}
    descriptions: {sensor type: [[kind, slot, parameter name], ...]} with
              kind "IntParam" or "FloatParam"; a type without an entry has
              no section in the file.
    suborvs: sub-unit names, index 0 first.
    net_frequency: byte G of the system record; time_offset: byte 4 of the
    PQ information record (hours)."""
    import os
    descriptions = {int(k): v for k, v in (descriptions or {}).items()}

    def put(name, data):
        write(os.path.join(folder, name), data)

    put("cfgsystem.bin", system_file(record=system_record(unit=unit, use54=4, use55=5, mask=1,
                                                          value_g=net_frequency), unit=unit))
    put("cfghardware.bin", hardware_file(unit=unit))
    put("cfgcircuits.bin", circuit_file(
        circuits=[{"id": c["id"], "name": c.get("name", ""), "three_phase": c.get("three_phase", True),
                   "w8": c.get("value", 0), "w10": c.get("number", 0), "members": c.get("members", [])}
                  for c in circuits], unit=unit))
    analog = []
    for ch in channels:
        vals = [_f32_bits(ch.get(k, 0.0)) for k in ("scale", "offset", "f56", "f60", "f64", "f68", "f72")]
        analog.append({"id": ch["id"], "name": ch.get("name", ""),
                       "flag": _flag_byte(ch.get("code_a", 1), ch.get("code_b", 1)),
                       "b13": ch.get("phase", 0), "b14": ch.get("unit", 29), "exponent": ch.get("exponent", 0),
                       "values": vals, "terminal": ch.get("terminal", 0)})
    put("cfgchannels.bin", channel_file(analog=analog, unit=unit))
    put("cfgsensors.bin", sensor_file(
        sensors=[{"id": x["id"], "carrier_key": x.get("carrier_key", 0)} for x in sensors],
        starters=[{"id": x["id"], "carrier_key": x.get("carrier_key", 0), "card": x.get("card", 0),
                   "calc_type": x.get("calc_type", 0)} for x in starters], unit=unit))
    put("cfgpq.bin", pq_file(info={"b4": time_offset}, quantities=[
        {"id": q["id"], "name": q.get("name", ""), "flag": _flag_byte(q.get("code_a", 1), q.get("code_b", 1)),
         "bytes3": [q.get("phase", 1), q.get("unit", 29), q.get("aux", 0)],
         "values": [_f32_bits(q.get("gain", 0.0)), _f32_bits(q.get("offset", 0.0)), _f32_bits(q.get("full", 1.0))],
         "w28": q.get("type", 4000), "w30": q.get("card", 5010), "w276": q.get("value_c", 0),
         "channels": [q.get("key", 0xFFFF)] + list(q.get("inputs", [])), "ints": q.get("ints", []),
         "floats": q.get("floats", [])}
        for q in sorted(quantities, key=lambda q: q["id"])], unit=unit))
    for i, name in enumerate(suborvs):
        put("cfgsuborv%d.bin" % (i + 1), suborv_file(index=i, name=name, unit=unit))
    lines = []
    for stype in sorted(descriptions):
        lines.append("[Sensor%d]" % stype)
        lines.append("Label=\"Type %d\"" % stype)
        for kind, slot, pname in descriptions[stype]:
            lines.append("%s%d=%s" % (kind, slot, pname))
        lines.append("")
    with open(os.path.join(folder, "OrvKiteSensor_%s.inf" % language), "w") as f:
        f.write("\n".join(lines) + "\n")

    all_sensors = list(sensors) + list(starters)

    def sensors_on(key):
        if key == 0xFFFF:
            return []
        return [x["id"] for x in sensors if _keys_match(x.get("carrier_key", 0), key)] + \
            [x["id"] for x in starters if _keys_match(x.get("carrier_key", 0), key)]

    del all_sensors
    by_id = {ch["id"]: ch for ch in channels}
    qty_by_id = {q["id"]: q for q in quantities}
    out_circuits, out_channels, read_quantities = [], [], []
    three = [c for c in circuits if c.get("three_phase", True)]
    for c in three:
        members = c.get("members", [])
        out_circuits.append({
            "id": c["id"], "name": c.get("name", ""), "number": c.get("number", 0), "value": c.get("value", 0),
            "channels": [m for m in members if 10000 <= m <= 10383],
            "quantities": [m for m in members if 40000 <= m <= 43999],
            "sensors": [m for m in members if 23000 <= m <= 23599]})
    for c in out_circuits:
        for qid in c["quantities"]:
            q = qty_by_id[qid]
            if (q.get("unit", 29) & 0xFF) not in _PQ_UNITS:
                continue
            stype = q.get("type", 4000)
            if stype not in descriptions:
                continue
            ints = list(q.get("ints", [])) + [0] * 6
            floats = [_f32(x) for x in q.get("floats", [])] + [0.0] * 6
            params = {"harmonic_rank": 0, "classes": 0, "class_min": 0.0, "class_max": 0.0}
            refused = False
            found = {}
            for kind, slot, pname in descriptions[stype]:
                pid = _PARAM_IDS.get(pname)
                if pid is not None and pid not in found:
                    found[pid] = slot
            for pid, slot in found.items():
                if slot == 0 or slot - 1 >= 6:
                    continue
                if pid == 62:
                    rank = ints[slot - 1]
                    if rank < 1 or rank > 255:
                        refused = True
                    else:
                        params["harmonic_rank"] = rank
                elif pid == 73:
                    params["classes"] = ints[slot - 1]
                elif pid == 71:
                    params["class_min"] = floats[slot - 1]
                else:
                    params["class_max"] = floats[slot - 1]
            if refused:
                continue
            qtype = _QTY_TYPES.get(stype, 0)
            entry = {"id": qid, "name": q.get("name", ""), "sensor_type": stype, "quantity_type": qtype,
                     "card": q.get("card", 5010), "value_c": q.get("value_c", 0),
                     "flag_kind": q.get("code_a", 1), "signal_kind": q.get("code_b", 1),
                     "phase": q.get("phase", 1), "unit": q.get("unit", 29), "pq_unit": _PQ_UNITS[q.get("unit", 29)],
                     "full_scale": _f32(_f32(q.get("full", 1.0)) * 32766.0),
                     "sensors": sensors_on(q.get("key", 0xFFFF))}
            entry.update(params)
            read_quantities.append(entry)
        for chid in c["channels"]:
            ch = by_id[chid]
            f = {k: _f32(ch.get(k, 0.0)) for k in ("scale", "offset", "f56", "f60", "f64", "f68", "f72")}
            p = 10.0 ** ch.get("exponent", 0)
            factor = 1.0
            if f["f68"] != 0.0:
                factor = (p * f["f60"] - f["offset"]) / f["f68"]
            elif f["f72"] != 0.0:
                factor = (p * f["f64"] - f["offset"]) / f["f72"]
            out_channels.append({
                "id": chid, "name": ch.get("name", ""), "location": ch.get("terminal", 0),
                "flag_kind": ch.get("code_a", 1), "signal_kind": ch.get("code_b", 1), "phase": ch.get("phase", 0),
                "unit": ch.get("unit", 29), "exponent": ch.get("exponent", 0), "scale": f["scale"],
                "offset": f["offset"], "full_scale": _f32(f["f56"] * 32766.0), "factor": _f32(factor),
                "sensors": sensors_on(ch.get("terminal", 0))})
    # The sort is stable: equal quantities keep their read order.
    read_quantities.sort(key=lambda q: (q["card"], _QTY_RANKS.get(q["quantity_type"], 0), q["value_c"],
                                        q["signal_kind"], q["phase"], q["harmonic_rank"]))
    for i, q in enumerate(read_quantities):
        q["position"] = i
    expected = {"unit": unit, "circuits": out_circuits, "channels": out_channels, "quantities": read_quantities}
    with open(os.path.join(folder, "kite_set.json"), "w") as f:
        json.dump(expected, f, indent=1)
    return expected


# --------------------------------------------------------------- writing

def raw(hex=""):
    """Any bytes (hex text)."""
    return _bytes(hex)

def waveform_record(name="KITE-01", series=ORV_SERIES_KITE, rate=6400000, pre=640, width=2, flags=0,
                    time=(2007, 3, 15, 14, 24, 0, 0, 0), channels=((10001, 0, [1, 2, 3]),), row_slots=None,
                    consolidation_hex="", spare_tag=None, extra_subblocks=(), table_count=None, rows_field=None):
    """The waveform temporary file of a downloaded Kite record:
    0 u16 1 (format word), u16 4, 4 bytes; 8 u16 110, 10 u16 202;
    12 u16 series, 14 u8, 15 u8, 16 name[24]; 40 record description (174:
    84 u32 rate in millihertz, 88 u32 pre-trigger samples, 92 u32 rows,
    96 u16 channels per row, 98 u8 width, 99 u8 flags (bit 6 periodic),
    100 9-byte time stamp); 214 u16 1001, 216 u32 L, 220 L bytes of
    consolidation data; then tag 2000 and the downloaded record's
    sub-blocks, each u16 tag, u16 spare, u16 length, u16 spare and its
    bytes: 1 (24 bytes), 20000, 20001 (60 bytes), 20005 (u32 count, 6-byte
    entries: u16 channel number, u16 position, 2 bytes), 20006 (the rows).
    channels: (channel number, position, values); positions without a
    channel hold 0x7F7F.  spare_tag puts that tag value into the spare
    fields of the sub-blocks before 20005."""
    slots = row_slots if row_slots is not None else max([c[1] for c in channels] + [-1]) + 1
    rows = max([len(c[2]) for c in channels] + [0])
    out = bytearray(struct.pack("<HH", 1, 4) + b"\x2a\xff\x03\x00" + struct.pack("<HH", 110, 202))
    out += struct.pack("<H", series) + b"\x11\x22" + _text(name, 24)
    desc = bytearray((i * 7) & 0xFF for i in range(174))
    struct.pack_into("<IIIHBB", desc, 44, rate, pre, rows if rows_field is None else rows_field, slots, width, flags)
    y, mo, d, h, mi, sec, hs, b7 = time
    desc[60:69] = bytes([y - 1900, mo, d, h, mi, sec, hs, b7, 0])
    out += desc
    cons = _bytes(consolidation_hex)
    out += struct.pack("<HI", 1001, len(cons)) + cons
    out += struct.pack("<H", 2000)
    spare = spare_tag if spare_tag is not None else 0xFFFF

    def sub(tag, data, sp=0xFFFF):
        return struct.pack("<HHHH", tag, sp, len(data), 0) + data
    out += sub(1, bytes(range(24)), spare)
    out += sub(20000, struct.pack("<HH", 20005, 20006) + bytes(8), spare)
    out += sub(20001, bytes([0x25, 0x4E] * 30), spare)
    for tag, data in extra_subblocks:
        out += sub(tag, _bytes(data), spare)
    table = struct.pack("<I", (len(channels) if table_count is None else table_count) | 0xFFFF0000)
    for number, pos, _ in channels:
        table += struct.pack("<HHH", number, pos, 0xFFFF)
    out += sub(20005, table)
    out += struct.pack("<HHHH", 20006, 0xFFFF, 0, 0)
    by_pos = {pos: vals for _, pos, vals in channels}
    for k in range(rows):
        for p in range(slots):
            vals = by_pos.get(p)
            v = vals[k] if vals is not None and k < len(vals) else 0x7F7F
            slot = bytearray(b"\xcc" * width)
            slot[0:2] = struct.pack(">h", v)
            out += slot
    return bytes(out)


KINDS = {
    "header": header,
    "config": config_file,
    "session": session_info_file,
    "system": system_file,
    "suborv": suborv_file,
    "channels": channel_file,
    "hardware": hardware_file,
    "circuits": circuit_file,
    "sensors": sensor_file,
    "pq": pq_file,
    "logging": logging_file,
    "status": status_file,
    "dir": dir_file,
    "consolidated": consolidated_file,
    "record": record_file,
    "waveform": waveform_record,
    "raw": raw,
}


def write(path, data, truncate=None, append=b""):
    data = bytes(data) + _bytes(append)
    if truncate is not None:
        data = data[:truncate]
    with open(path, "wb") as f:
        f.write(data)
    return len(data)


def make(kind, out, args=None):
    args = dict(args or {})
    truncate = args.pop("truncate", None)
    append = args.pop("append_hex", b"")
    if kind not in KINDS:
        tool_usage.refuse(USAGE, "unknown kind %s (known: %s)" % (kind, ", ".join(sorted(KINDS))))
    try:
        data = KINDS[kind](**args)
    except TypeError as e:
        if "keyword argument" not in str(e):
            raise
        # A key of the JSON that the kind (or what it passes it on to) does
        # not take.
        tool_usage.refuse(USAGE, "%s: %s" % (kind, e))
    return write(out, data, truncate, append)


USAGE = "usage: kite_fixtures.py KIND OUTPUT [JSON] | batch LIST.json | kinds | set FOLDER [JSON]"


def arguments(text):
    """The keyword arguments given as JSON on the command line."""
    try:
        args = json.loads(text)
    except ValueError as e:
        tool_usage.refuse(USAGE, "the arguments %s are no JSON: %s" % (text, e))
    if not isinstance(args, dict):
        tool_usage.refuse(USAGE, "the arguments %s are no JSON object" % text)
    return args


def main(argv):
    if argv[0] == "kinds":
        if len(argv) != 1:
            tool_usage.refuse(USAGE, "kinds takes no argument")
        print("\n".join(sorted(KINDS)))
        return 0
    if argv[0] == "set":
        if len(argv) not in (2, 3):
            tool_usage.refuse(USAGE, "set takes FOLDER and optional JSON")
        tool_usage.need("FOLDER", argv[1], folder=True)
        kite_set(argv[1], **(arguments(argv[2]) if len(argv) == 3 else {}))
        return 0
    if argv[0] == "batch":
        if len(argv) != 2:
            tool_usage.refuse(USAGE, "batch takes one file, LIST.json")
        for item in tool_usage.load_json("LIST.json", argv[1]):
            make(item["kind"], item["out"], item.get("args"))
        return 0
    if argv[0] not in KINDS:
        tool_usage.refuse(USAGE, "unknown kind %s (known: %s)" % (argv[0], ", ".join(sorted(KINDS))))
    if len(argv) not in (2, 3):
        tool_usage.refuse(USAGE, "%s takes OUTPUT and optional JSON" % argv[0])
    make(argv[0], argv[1], arguments(argv[2]) if len(argv) == 3 else None)
    return 0


if __name__ == "__main__":
    tool_usage.check(sys.argv[1:], __doc__, USAGE, (), 1, 3)
    sys.exit(tool_usage.run(main, sys.argv[1:]))
