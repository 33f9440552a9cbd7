#!/usr/bin/python3
"""Records of a simulated Kite recorder made from a formula, so that tests
know every sample: the record file as the recorder's file service delivers
it (type 250201), the consolidated record file "RecConsolidN.bin" that
describes its channels, and the directory "Orvdir" that lists it.

Written from the file formats (common 32-byte header, 8-byte sub-block
headers, the recorded channel list, the description records), not from the
program; the blocks come from kite_fixtures.py.

A record (JSON object; every key may be left out):

  {"recorder": 11 (its number), "number": 1, "sub": 0, "rate": 2500000 (mHz), "pre": 100, "samples": 400,
   "time": 1331010367 (seconds since 1970), "micro": 123400, "revision": 1,
   "words": 6,                                  16-bit words per sample row
   "channels": [{"id": 10000, "word": 0, "name": "IA", "a": 0.25, "b": 0.0,
                 "phase": 1, "unit": 5, "exponent": 0}, ...],
   "no_list": false,         leave out the channel list (sub-block 20005)
   "unknown_ids": [],        ids listed that the consolidated file lacks
   "tail": 0,                bytes of a partial row after the last row
   "first": 0,               the download from this sample on, as the
                             recorder sends it for a file request whose
                             start value is that sample (the directory
                             still gives every sample)
   "extra_rows": 0}          rows after the last sample that the directory
                             gives (a download longer than its entry)

Channel ids choose the kind: 10000-10383 physical analog, 11000-11767
physical digital ("bit" its bit in the word), 12000-12511 calculated
analog ("calc" its calculation type; 7, 16 and 17 are the channels that
the workstation advances at rates of 1 kHz and more).  Sample words are
big-endian; word w of row i holds:

  analog channel (in list order): a fault (see physical()), the
      physical value a * x + b rounded to the step a
  calculated channel: i % 30000 (a ramp that shows an advance)
  digital channel bit k: clear (active) as digital_active() says
  a word of no channel: (7 i + w) & 0x7FFF

The default channels are IA (word 0), IB (word 1), a calculated channel of
type 2 (word 2, not advanced), one of type 16 (word 3) and four digital
inputs in word 4; word 5 holds no channel.

Command line:

  kite_records.py write FOLDER RECORD.json   writes FOLDER/Orvdir,
      FOLDER/RecConsolid<sub+1>.bin and FOLDER/record<N>.bin (the download)
      and prints JSON: {"download": name, "samples_at": offset of the first
      row in the download, "row_size": bytes}
  kite_records.py csv RECORD.json            the samples as CSV: sample,
      time in us from the first sample, each analog channel (physical
      units, %.6g), the digital bits as one integer (channel 1 in bit 0)
"""

import json
import math
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import kite_fixtures as kf  # noqa: E402
import sim_records  # noqa: E402

RECORD_TYPE = 250201
SAMPLE_BLOCK = 20006
CHANNEL_LIST = 20005

DEFAULT_CHANNELS = [
    {"id": 10000, "word": 0, "name": "IA", "a": 0.25, "b": 0.0, "phase": 1, "unit": 5},
    {"id": 10001, "word": 1, "name": "IB", "a": 0.5, "b": 1.0, "phase": 2, "unit": 5},
    {"id": 12000, "word": 2, "name": "P total", "calc": 2, "a": 1.0, "b": 0.0, "unit": 38},
    {"id": 12001, "word": 3, "name": "Iref", "calc": 16, "a": 1.0, "b": 0.0, "unit": 5},
    {"id": 11000, "word": 4, "bit": 0, "name": "Trip"},
    {"id": 11001, "word": 4, "bit": 1, "name": "CB open"},
    {"id": 11002, "word": 4, "bit": 2, "name": "Alarm"},
    {"id": 11003, "word": 4, "bit": 3, "name": "Spare"},
]

DEFAULTS = {"recorder": 11, "number": 1, "sub": 0, "rate": 2500000, "pre": 100, "samples": 400, "time": 1331010367,
            "micro": 123400, "revision": 1, "words": 6, "no_list": False, "unknown_ids": [], "tail": 0,
            "first": 0, "extra_rows": 0}


def record(desc):
    r = dict(DEFAULTS)
    r.update(desc)
    r.setdefault("channels", DEFAULT_CHANNELS)
    return r


def is_digital(c):
    return 11000 <= c["id"] <= 11767


def is_calc(c):
    return 12000 <= c["id"] <= 12511


def analogs(r):
    return [c for c in r["channels"] if not is_digital(c)]


def digitals(r):
    return [c for c in r["channels"] if is_digital(c)]


def physical(r, c, index, i):
    """A fault as the recorder sees it, the trigger at sample "pre": a
    channel of unit 29 (volts) is 230 V, one of unit 5 (amps) 5 A of load;
    the channel's phase (1 to 3, else by list position) sets its angle;
    after the trigger phase 1's current rises from the load current to 40 A
    RMS with a decaying DC offset and its voltage dips to 35 %; the
    breaker's contacts part 60 ms after the trigger and each phase's current
    stops at its own next current zero (the fault of sim_records.py)."""
    t = (i - r["pre"]) * 1000.0 / r["rate"]
    p = c.get("phase", 0)
    p = p - 1 if 1 <= p <= 3 else index % 3
    if c.get("unit") == 29:
        amp = 230.0 * math.sqrt(2) * (0.35 if p == 0 and 0 <= t < sim_records.interruption(0) else 1.0)
        return amp * math.sin(2 * math.pi * 50 * t - 2 * math.pi * p / 3)
    if t >= sim_records.interruption(p):
        return 0.0
    return sim_records.fault_current(p, t)


def analog_raw(r, index, i):
    c = analogs(r)[index]
    if is_calc(c):
        return i % 30000
    v = int(round((physical(r, c, index, i) - c.get("b", 0.0)) / c.get("a", 1.0)))
    return max(-32767, min(32767, v))


def digital_active(r, c, i):
    """Bit 0 (the trip contact) closes 20 ms after the trigger, bit 1 (the
    breaker's open contact) 60 ms after it; bit k from 2 on picks up 5 k ms
    after the trigger and drops out 100 ms later."""
    t = (i - r["pre"]) * 1000.0 / r["rate"]
    k = c.get("bit", 0)
    if k == 0:
        return t >= 0.020
    if k == 1:
        return t >= 0.060
    return 0.005 * k <= t < 0.005 * k + 0.1


def row_words(r, i):
    words = [(7 * i + w) & 0x7FFF for w in range(r["words"])]
    for w in {c["word"] for c in digitals(r)}:
        words[w] = 0xFFFF
    for k, c in enumerate(analogs(r)):
        words[c["word"]] = analog_raw(r, k, i) & 0xFFFF
    for c in digitals(r):
        if digital_active(r, c, i):
            words[c["word"]] &= ~(1 << c.get("bit", 0)) & 0xFFFF
    return words


def rows(r, first=0, extra=0):
    return b"".join(struct.pack(">%dH" % r["words"], *row_words(r, i))
                    for i in range(first, r["samples"] + extra))


def f32_bits(x):
    return struct.unpack("<I", struct.pack("<f", x))[0]


def consolidated(r):
    descs = []
    for c in r["channels"]:
        d = {"id": c["id"], "name": c["name"]}
        if is_digital(c):
            d["key"] = 0
        else:
            # Flag byte 0x08: no primary and secondary values.
            d.update({"flag": c.get("flag", 0x08), "b13": c.get("phase", 0), "b14": c.get("unit", 0),
                      "b15": c.get("exponent", 0) & 0xFF,
                      "words": [f32_bits(c.get("a", 1.0)), f32_bits(c.get("b", 0.0))]})
            if is_calc(c):
                d["calc"] = c.get("calc", 0)
        descs.append(d)
    return kf.consolidated_file(index=r["sub"], major=r["revision"], descriptions=descs)


def download(r, first=0):
    """The record file as the file service delivers it."""
    out = kf.header(RECORD_TYPE, unit=r["sub"] + 1)
    out += kf.block(20001, kf.trigger_data())
    if not r["no_list"]:
        entries = [(c["id"], c["word"], c.get("bit", 0), 0xFF) for c in r["channels"]]
        entries += [(ident, 0, 0, 0xFF) for ident in r["unknown_ids"]]
        out += kf.block(CHANNEL_LIST, b"".join(struct.pack("<HHBB", *e) for e in entries), word=len(entries))
    samples = rows(r, first, r["extra_rows"]) + bytes(range(1, r["tail"] + 1))
    out += struct.pack("<HHI", SAMPLE_BLOCK, 0xFFFF, len(samples))
    return out, len(out), samples


def orvdir(records):
    entries = []
    for r in records:
        entries.append({"record_number": r["number"], "subunit_id": 1006 + r["sub"],
                        "time": (r["time"], r["micro"] * 60 // 1000), "words": (r["revision"], 0, 0, 0),
                        "words_per_row": r["words"], "sampling_rate": r["rate"], "pre_trigger": r["pre"],
                        "samples": r["samples"]})
    return kf.dir_file(entries=entries, info={"bytes_per_word": 2}, unit=records[0]["recorder"])


def csv(r, first=0):
    lines = []
    an = analogs(r)
    for i in range(first, r["samples"]):
        t = (i - first) * 1e9 / r["rate"]
        vals = []
        for k, c in enumerate(an):
            x = analog_raw(r, k, i)
            x = x - 65536 if x >= 32768 else x
            vals.append("%.6g" % (x * c.get("a", 1.0) + c.get("b", 0.0)))
        bits = sum(1 << j for j, c in enumerate(digitals(r)) if digital_active(r, c, i))
        lines.append(",".join([str(i - first), "%.0f" % t] + vals + [str(bits)]))
    return "\n".join(lines) + "\n"


def main(argv):
    if len(argv) >= 3 and argv[0] == "write":
        folder = argv[1]
        with open(argv[2]) as f:
            r = record(json.load(f))
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "Orvdir"), "wb") as f:
            f.write(orvdir([r]))
        with open(os.path.join(folder, "RecConsolid%d.bin" % (r["sub"] + 1)), "wb") as f:
            f.write(consolidated(r))
        head, at, samples = download(r, r["first"])
        name = "record%d.bin" % r["number"]
        with open(os.path.join(folder, name), "wb") as f:
            f.write(head + samples)
        print(json.dumps({"download": name, "samples_at": at, "row_size": 2 * r["words"]}))
        return 0
    if len(argv) >= 2 and argv[0] == "csv":
        with open(argv[1]) as f:
            sys.stdout.write(csv(record(json.load(f))))
        return 0
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    import tool_usage

    tool_usage.check(sys.argv[1:], __doc__, 'usage: kite_records.py write FOLDER RECORD.json | csv RECORD.json',
                     (), 2, 3)
    sys.exit(tool_usage.run(main, sys.argv[1:]))
