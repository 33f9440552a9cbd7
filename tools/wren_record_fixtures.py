#!/usr/bin/python3
"""Fixture writer for the waveform temporary file of a downloaded Wren record.

Written from the file layout (not from the reader):

    0    u16  recorder type
    2    u8   header byte, u8 header byte
    4    24   recorder name (NUL-padded; 24 characters fill it whole)
    28   u8   parameter-information byte
    29   u8   n, the number of 10-byte entries that follow
    30   10n  entries
    30+10n  174  record description:
              44 u32 rate R (SampleInterval = 1000 / R seconds)
              48 u32 pre-trigger samples P (TimeOffset = P x interval)
              52 u32 rows, 56 u16 channels, 58 u8 sample width,
              59 u8 flags (bit 6: periodic trigger),
              60 9-byte time stamp: year - 1900, month, day, hour,
                 minute, second, hundredths, hundreds of microseconds,
                 microseconds
    204+10n  5   not read
    209+10n      rows: per row one slot of `width` bytes per channel, the
                 sample a big-endian signed 16-bit value in its first two bytes

Usage: wren_record_fixtures.py OUT [JSON]
writes OUT and OUT.json (the expected reading: interval, offset, start as
date-time fields, trigger method, and the raw values per channel).  JSON
keys (all optional): type, name (text or hex via name_hex), param_info,
entries (n), rate, pre, channels, width, flags, time [y,m,d,h,mi,s,hs,b7(,us)],
values [[row values of channel 0], ...] or rows (with a generated ramp),
rows_field (a row count that differs from the samples written), truncate,
ramp_rows (width 2 only: that many rows of sample (c + 1) * 100 + k for
channel c, row k, wrapped to 16 bits, written in one piece for large files;
the expected values are then left out).
"""
import array
import json
import struct
import sys


def record(desc):
    d = {"type": 2, "name": "WREN-01", "param_info": 7, "entries": 0, "rate": 5000000, "pre": 1000,
         "channels": 3, "width": 2, "flags": 0x40, "time": [2007, 3, 15, 14, 24, 5, 12, 34]}
    d.update(desc)
    ch, width = d["channels"], d["width"]
    values = d.get("values")
    ramp = d.get("ramp_rows")
    if ramp is not None:
        values = []
    elif values is None:
        rows = d.get("rows", 4)
        values = [[((c + 1) * 100 + k * (1 if c % 2 == 0 else -1)) for k in range(rows)] for c in range(ch)]
    rows = ramp if ramp is not None else (len(values[0]) if values else 0)
    out = bytearray(struct.pack("<H", d["type"]) + bytes([0x5A, 0xA5]))
    name = bytes.fromhex(d["name_hex"]) if "name_hex" in d else d["name"].encode("latin-1")
    out += name[:24].ljust(24, b"\0")
    out += bytes([d["param_info"], d["entries"]])
    for i in range(d["entries"]):
        out += bytes([(0x30 + i + j) & 0xFF for j in range(10)])
    desc_bytes = bytearray(range(174))  # recognisable bytes where nothing is read
    struct.pack_into("<IIIHBB", desc_bytes, 44, d["rate"], d["pre"], d.get("rows_field", rows), ch, width, d["flags"])
    y, mo, da, h, mi, s, hs, b7 = d["time"][:8]
    us = d["time"][8] if len(d["time"]) > 8 else 0
    desc_bytes[60:69] = bytes([y - 1900, mo, da, h, mi, s, hs, b7, us])
    out += desc_bytes
    out += b"\xEE" * 5
    if ramp is not None:
        if width != 2:
            raise ValueError("ramp_rows needs width 2")
        # Row k: channel c at index k * ch + c; big-endian after the swap.
        samples = array.array("h", bytes(2 * rows * ch))
        for c in range(ch):
            column = [(((c + 1) * 100 + k) + 32768) % 65536 - 32768 for k in range(rows)]
            samples[c::ch] = array.array("h", column)
        if sys.byteorder == "little":
            samples.byteswap()
        out += samples.tobytes()
    for k in range(rows if ramp is None else 0):
        for c in range(ch):
            slot = bytearray(b"\xCC" * width)
            slot[0:2] = struct.pack(">h", values[c][k])
            out += slot
    if "truncate" in d:
        out = out[:d["truncate"]]
    interval = 1000.0 / d["rate"] if d["rate"] else None
    expected = {
        "recorder_type": d["type"], "name": name[:24].split(b"\0")[0].decode("latin-1"),
        "interval": interval, "offset": d["pre"] * interval if interval else None,
        "time": d["time"], "trigger_method": 2 if d["flags"] & 0x40 else 1,
        "channels": ch, "rows": rows, "values": values,
        "data_offset": 209 + 10 * d["entries"],
    }
    return bytes(out), expected


def main(argv):
    if len(argv) not in (1, 2):
        sys.stderr.write(__doc__)
        return 2
    data, exp = record(json.loads(argv[1]) if len(argv) == 2 else {})
    with open(argv[0], "wb") as f:
        f.write(data)
    with open(argv[0] + ".json", "w") as f:
        f.write(json.dumps(exp))  # the C encoder: json.dump streams through the Python one
    return 0


if __name__ == "__main__":
    import tool_usage

    tool_usage.check(sys.argv[1:], __doc__, 'usage: wren_record_fixtures.py OUT [JSON]',
                     (), 1, 2)
    sys.exit(tool_usage.run(main, sys.argv[1:]))
