#!/usr/bin/python3
"""Reads every channel and PQ quantity of a Kite configuration set with
Python's struct module, written from the file layouts (common 32-byte header,
blocks of an 8-byte header and data; "cfgsystem.bin" block 1100, whose
file-use flags say whether the set uses its PQ file, "cfgchannels.bin" blocks
1300..1304, "cfghardware.bin" blocks 1203 and 1204, "cfgpq.bin" blocks 2001
and 2002).

    kite_config_read.py FOLDER [REPEAT]
    kite_config_read.py --list FOLDER

reads the whole set REPEAT times (default 5) and prints one JSON object:
"items" (channels and quantities read), "names_crc" (CRC-32 of every name
followed by a newline, in the order analog, digital, calculated analog,
calculated digital channels, then quantities) and "seconds" (the time of each
whole-set read, from opening the files to the last field).  --list prints
one line per item instead: identifier, device type, two fields of the item
(analog: terminal code and hardware module byte, -1 without hardware part;
digital: terminal code and 0; calculated: first source channel and 0;
quantity: its card value and its sensor key) and the name.
"""

import json
import os
import struct
import sys
import time
import zlib

HEADER = struct.Struct("<HHIIHHHHHH8x")
BLOCK = struct.Struct("<HHI")
U16 = struct.Struct("<H")

ANALOG = struct.Struct("<H6xH2xBBBb7IH6x")                    # 52 bytes
DIGITAL = struct.Struct("<H6xH2xHBBH")                        # 18 bytes
CALC_ANALOG = struct.Struct("<H6xH2xBBBB3IHH12H" + "f4I2B" * 2 + "i2I2B" * 4 + "H6x")   # 164
CALC_DIGITAL = struct.Struct("<H6xH2xHH12H" + "i2I2B" * 2 + "H6x")                      # 76
CARD = struct.Struct("<I8xH10x")                              # 24
MODULE = struct.Struct("<4xI12x8B8I8I4x")                     # 96
SYSTEM = struct.Struct("<IHHHH36x2H4B")                       # the first 56 of 88 bytes
SERIES_KITE = 3
QUANTITY = struct.Struct("<H6xH2xBBBB3IHH12H" + "f4I2B" * 6 + "i2I2B" * 6 + "H2xH2xI")  # 284

CHANNEL_KINDS = ((1300, ANALOG, 10000), (1301, DIGITAL, 11000), (1302, CALC_ANALOG, 12000),
                 (1303, CALC_DIGITAL, 13000))


def blocks_of(path, type_id):
    """The file's bytes and {block id: (data offset, length)}."""
    with open(path, "rb") as f:
        data = f.read()
    fmt, _, rest, ftype, _unit, series, version, _w18, _major, _minor = HEADER.unpack_from(data, 0)
    if fmt != 1 or rest != 24 or ftype != type_id or series != SERIES_KITE or version != 1:
        raise ValueError("%s: not a file of type %d" % (path, type_id))
    blocks = {}
    pos = 32
    while pos + 8 <= len(data):
        ident, _, length = BLOCK.unpack_from(data, pos)
        if ident == 0:
            break
        blocks.setdefault(ident, (pos + 8, length))
        pos += 8 + length
    return data, blocks


def name_at(data, blocks, block_id, offset):
    start, length = blocks.get(block_id, (0, 0))
    if offset >= length:
        raise ValueError("name outside its table")
    end = data.find(b"\0", start + offset, start + length)
    if end < 0:
        end = start + length
    return data[start + offset:min(end, start + offset + 32)]


def split_flag(flag):
    code_a = 2 if flag & 0x02 else 1
    code_b = (1, 2, 0, 3)[(flag >> 2) & 0x03]
    return code_a, code_b


def counted(data, blocks, block_id, record):
    """The records of a counted block, unpacked."""
    if block_id not in blocks:
        return []
    start, length = blocks[block_id]
    count = U16.unpack_from(data, start)[0]
    if 4 + count * record.size > length:
        raise ValueError("block %d: count beyond the block" % block_id)
    return [record.unpack_from(data, start + 4 + i * record.size) for i in range(count)]


def pq_file_used(folder):
    """The system record's PQ file-use flag (byte 54, bit 2)."""
    data, blocks = blocks_of(os.path.join(folder, "cfgsystem.bin"), 100001)
    if 1100 not in blocks:
        raise ValueError("cfgsystem.bin: no system record")
    start, length = blocks[1100]
    if length < 4 + 88 or U16.unpack_from(data, start)[0] != 1:
        raise ValueError("cfgsystem.bin: bad system block")
    ident, unit, series, _w8, _w10, _e, _f, _g, _mask, use54, _use55 = SYSTEM.unpack_from(data, start + 4)
    if ident != 1000 or unit == 0 or series != SERIES_KITE:
        raise ValueError("cfgsystem.bin: bad system record")
    return (use54 & 0x04) != 0


def read_set(folder):
    """Every channel and quantity as the tuple of its result fields."""
    out = []
    pq_used = pq_file_used(folder)
    hw_data, hw_blocks = blocks_of(os.path.join(folder, "cfghardware.bin"), 100002)
    modules_by_card = {}
    for module, card in counted(hw_data, hw_blocks, 1203, CARD):
        modules_by_card.setdefault(card, module)
    module_records = {}
    for m in counted(hw_data, hw_blocks, 1204, MODULE):
        module_records.setdefault(m[0], m)

    data, blocks = blocks_of(os.path.join(folder, "cfgchannels.bin"), 100003)
    for block_id, record, base in CHANNEL_KINDS:
        for i, r in enumerate(counted(data, blocks, block_id, record)):
            if r[0] != base + i:
                raise ValueError("channel %d out of place" % r[0])
            name = name_at(data, blocks, 1304, r[1])
            if block_id == 1300:
                terminal = r[13]
                code_a, code_b = split_flag(r[2])
                hardware = (0, 0, 0, 0)
                module = module_records.get(modules_by_card.get((terminal >> 8) & 0x3F, -1))
                if module is not None:
                    position = (terminal >> 4) & 0x07
                    hardware = (1, module[1 + position], module[9 + position], module[17 + position])
                out.append((r[0], 25, name, terminal, code_a, code_b, r[3], r[4], r[5]) + r[6:13] + hardware)
            elif block_id == 1301:
                out.append((r[0], 26, name, r[2], r[4], r[3]))
            elif block_id == 1302:
                code_a, code_b = split_flag(r[2])
                out.append((r[0], 27, name, code_a, code_b) + r[3:])
            else:
                out.append((r[0], 28, name) + r[2:])

    if not pq_used:
        return out
    data, blocks = blocks_of(os.path.join(folder, "cfgpq.bin"), 100032)
    for r in counted(data, blocks, 2001, QUANTITY):
        name = name_at(data, blocks, 2002, r[1])
        code_a, code_b = split_flag(r[2])
        out.append((r[0], 33, name, code_a, code_b) + r[3:])
    return out


def key_fields(item):
    kind = item[1]
    if kind == 25:
        return item[3], item[17] if item[16] else -1
    if kind == 26:
        return item[3], 0
    if kind == 27:
        return item[13], 0
    if kind == 28:
        return item[5], 0
    return item[12], item[13]


def main(argv):
    if len(argv) == 3 and argv[1] == "--list":
        for item in read_set(argv[2]):
            a, b = key_fields(item)
            print("%d %d %d %d %s" % (item[0], item[1], a, b, item[2].decode("latin-1")))
        return 0
    if len(argv) < 2:
        sys.stderr.write(__doc__)
        return 2
    folder = argv[1]
    repeat = int(argv[2]) if len(argv) > 2 else 5
    seconds = []
    items = []
    for _ in range(repeat):
        start = time.perf_counter()
        items = read_set(folder)
        seconds.append(time.perf_counter() - start)
    crc = 0
    for item in items:
        crc = zlib.crc32(item[2] + b"\n", crc)
    print(json.dumps({"items": len(items), "names_crc": crc, "seconds": seconds}))
    return 0


if __name__ == "__main__":
    import tool_usage

    tool_usage.check(sys.argv[1:], __doc__, 'usage: kite_config_read.py FOLDER [REPEAT] | --list FOLDER',
                     ('--list',), 1, 2)
    sys.exit(tool_usage.run(main, sys.argv))
