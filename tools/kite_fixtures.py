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
`block_word()` and `config_file()` build any other block file.  Later file
kinds (channel, hardware, circuit, sensor, PQ, logging, status, directory,
record, consolidated record) are added the same way: a `<kind>_record()` for
each record and a `<kind>_file()` that frames them, plus an entry in KINDS.

On the command line:

    kite_fixtures.py KIND OUTPUT [JSON]     one file; JSON holds the keyword
                                            arguments of the kind's function
    kite_fixtures.py batch SPEC.json        a list of {"kind", "out", "args"}
    kite_fixtures.py kinds                  lists the kinds

Every kind also takes "truncate" (cut the file to that many bytes) and
"append_hex" (bytes added at the end).  In JSON, byte strings are given as
hex text, and blocks as {"id": N, "hex": "..."} or {"id": N, "size": N}
with optional "word" (a leading block word), "length" (a length field that
differs from the data) and "word2".
"""

import json
import struct
import sys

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


def _block_from_json(spec):
    if isinstance(spec, (bytes, bytearray)):
        return bytes(spec)
    data = _bytes(spec.get("hex")) if "hex" in spec else b"\0" * spec.get("size", 0)
    return block(spec["id"], data, word=spec.get("word"), length=spec.get("length"),
                 word2=spec.get("word2", 0xFFFF))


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


# --------------------------------------------------------------- writing

def raw(hex=""):
    """Any bytes (hex text)."""
    return _bytes(hex)


KINDS = {
    "header": header,
    "config": config_file,
    "session": session_info_file,
    "system": system_file,
    "suborv": suborv_file,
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
        raise SystemExit("unknown kind %r (known: %s)" % (kind, ", ".join(sorted(KINDS))))
    return write(out, KINDS[kind](**args), truncate, append)


def main(argv):
    if len(argv) >= 1 and argv[0] == "kinds":
        print("\n".join(sorted(KINDS)))
        return 0
    if len(argv) == 2 and argv[0] == "batch":
        with open(argv[1]) as f:
            for item in json.load(f):
                make(item["kind"], item["out"], item.get("args"))
        return 0
    if len(argv) not in (2, 3):
        sys.stderr.write(__doc__)
        return 2
    make(argv[0], argv[1], json.loads(argv[2]) if len(argv) == 3 else None)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
