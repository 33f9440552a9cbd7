#!/usr/bin/python3
"""Reads a COMTRADE file pair of the 1999 revision (IEEE C37.111-1999).

Written from the standard's field list:

  .cfg  station_name,rec_dev_id,rev_year
        TT,##A,##D
        An,ch_id,ph,ccbm,uu,a,b,skew,min,max,primary,secondary,PS   (## lines)
        Dn,ch_id,ph,ccbm,y                                         (## lines)
        lf
        nrates
        samp,endsamp                                               (nrates lines)
        dd/mm/yyyy,hh:mm:ss.ssssss     time of the first data point
        dd/mm/yyyy,hh:mm:ss.ssssss     time of the trigger point
        ft                             ASCII or BINARY
        timemult
  .dat  ASCII:  n,timestamp,A1..Ak,D1..Dm  one line per sample (CR LF);
                a missing analog value is 99999; an optional 0x1A ends it
        BINARY: u32 n, u32 timestamp, i16 per analog channel, u16 per group
                of 16 digital channels (first channel in bit 0), all
                little-endian; a missing analog value is 0x8000

Every field is checked against the standard (counts, channel numbers in
order, PS letter, min <= max, time stamps, the data file's size and sample
numbers).  Usage:

  comtrade_read.py NAME.cfg [--csv]

prints JSON (the configuration and every sample as physical values a*x+b)
or, with --csv, a header row ("sample,time_us", each analog channel as
"ch_id (uu)", "digital"), then one line per sample: sample number, time in
microseconds from the first sample, each analog channel in physical units
(%.6g; empty for a missing value), the digital channels as one integer
(channel 1 in bit 0).  Exit status 1 with a message naming the fault when the pair does
not follow the standard.
"""

import datetime
import json
import os
import struct
import sys


class Bad(Exception):
    pass


def parse_time(text, what):
    try:
        date, clock = text.split(",")
        d, m, y = (int(x) for x in date.split("/"))
        hms, frac = clock.split(".")
        h, mi, s = (int(x) for x in hms.split(":"))
        if not frac.isdigit() or len(frac) not in (3, 6, 9):
            raise ValueError("fraction")
        us = int(frac.ljust(6, "0")[:6])
        return datetime.datetime(y, m, d, h, mi, s, us)
    except ValueError as e:
        raise Bad("%s: bad time stamp %r (%s)" % (what, text, e))


def read_cfg(path):
    with open(path, "rb") as f:
        raw = f.read()
    if b"\r\n" not in raw:
        raise Bad("cfg: lines do not end with CR LF")
    lines = raw.decode("latin-1").split("\r\n")
    if lines and lines[-1] == "":
        lines.pop()
    it = iter(enumerate(lines, 1))

    def line(what):
        try:
            n, text = next(it)
        except StopIteration:
            raise Bad("cfg: missing line (%s)" % what)
        return n, text

    n, text = line("station")
    f = text.split(",")
    if len(f) != 3 or f[2] != "1999":
        raise Bad("cfg line %d: station line %r is not station,id,1999" % (n, text))
    cfg = {"station": f[0], "device": f[1], "revision": int(f[2])}
    n, text = line("counts")
    f = text.split(",")
    if len(f) != 3 or not f[1].endswith("A") or not f[2].endswith("D"):
        raise Bad("cfg line %d: counts %r" % (n, text))
    total, na, nd = int(f[0]), int(f[1][:-1]), int(f[2][:-1])
    if total != na + nd:
        raise Bad("cfg line %d: %d channels is not %d + %d" % (n, total, na, nd))
    cfg["analogs"], cfg["digitals"] = [], []
    for k in range(na):
        n, text = line("analog %d" % (k + 1))
        f = text.split(",")
        if len(f) != 13:
            raise Bad("cfg line %d: analog channel has %d fields, not 13" % (n, len(f)))
        if int(f[0]) != k + 1:
            raise Bad("cfg line %d: analog channel number %s, expected %d" % (n, f[0], k + 1))
        lo, hi = int(f[8]), int(f[9])
        if lo > hi or lo < -99999 or hi > 99999:
            raise Bad("cfg line %d: min %d max %d" % (n, lo, hi))
        if f[12] not in ("P", "S", "p", "s"):
            raise Bad("cfg line %d: PS %r" % (n, f[12]))
        if len(f[1]) > 64 or len(f[4]) > 32:
            raise Bad("cfg line %d: channel id or unit too long" % n)
        cfg["analogs"].append({"n": k + 1, "id": f[1], "ph": f[2], "ccbm": f[3], "unit": f[4],
                               "a": float(f[5]), "b": float(f[6]), "skew": float(f[7]),
                               "min": lo, "max": hi, "primary": float(f[10]),
                               "secondary": float(f[11]), "ps": f[12]})
    for k in range(nd):
        n, text = line("digital %d" % (k + 1))
        f = text.split(",")
        if len(f) != 5:
            raise Bad("cfg line %d: digital channel has %d fields, not 5" % (n, len(f)))
        if int(f[0]) != k + 1:
            raise Bad("cfg line %d: digital channel number %s, expected %d" % (n, f[0], k + 1))
        if f[4] not in ("0", "1"):
            raise Bad("cfg line %d: normal state %r" % (n, f[4]))
        cfg["digitals"].append({"n": k + 1, "id": f[1], "ph": f[2], "ccbm": f[3], "y": int(f[4])})
    n, text = line("line frequency")
    cfg["lf"] = float(text)
    n, text = line("nrates")
    nrates = int(text)
    if nrates < 0:
        raise Bad("cfg line %d: nrates %d" % (n, nrates))
    cfg["rates"] = []
    for k in range(max(nrates, 1)):
        n, text = line("rate")
        f = text.split(",")
        if len(f) != 2:
            raise Bad("cfg line %d: rate line %r" % (n, text))
        cfg["rates"].append({"samp": float(f[0]), "endsamp": int(f[1])})
    n, text = line("first time")
    cfg["first_time"] = parse_time(text, "cfg line %d" % n)
    n, text = line("trigger time")
    cfg["trigger_time"] = parse_time(text, "cfg line %d" % n)
    n, text = line("file type")
    if text.upper() not in ("ASCII", "BINARY"):
        raise Bad("cfg line %d: file type %r" % (n, text))
    cfg["ft"] = text.upper()
    n, text = line("time multiplier")
    cfg["timemult"] = float(text)
    rest = [t for _, t in it]
    if any(rest):
        raise Bad("cfg: lines after the time multiplier")
    return cfg


def read_dat(path, cfg):
    na, nd = len(cfg["analogs"]), len(cfg["digitals"])
    end = cfg["rates"][-1]["endsamp"]
    with open(path, "rb") as f:
        raw = f.read()
    rows = []
    if cfg["ft"] == "ASCII":
        if raw.endswith(b"\x1a"):
            raw = raw[:-1]
        text = raw.decode("latin-1")
        if text and not text.endswith("\r\n"):
            raise Bad("dat: last line does not end with CR LF")
        for k, ln in enumerate(text.split("\r\n")[:-1], 1):
            f = ln.split(",")
            if len(f) != 2 + na + nd:
                raise Bad("dat line %d: %d fields, not %d" % (k, len(f), 2 + na + nd))
            vals = [int(x) for x in f]
            for d in vals[2 + na:]:
                if d not in (0, 1):
                    raise Bad("dat line %d: digital value %d" % (k, d))
            bits = 0
            for j, d in enumerate(vals[2 + na:]):
                bits |= d << j
            rows.append((vals[0], vals[1], [None if v == 99999 else v for v in vals[2:2 + na]], bits))
    else:
        groups = (nd + 15) // 16
        size = 8 + 2 * na + 2 * groups
        if len(raw) % size:
            raise Bad("dat: %d bytes is not a whole number of %d-byte records" % (len(raw), size))
        fmt = "<II%dh%dH" % (na, groups)
        for off in range(0, len(raw), size):
            v = struct.unpack_from(fmt, raw, off)
            bits = 0
            for g, w in enumerate(v[2 + na:]):
                bits |= w << (16 * g)
            if groups and bits >> nd:
                raise Bad("dat record %d: bits above the last digital channel" % (off // size + 1))
            rows.append((v[0], v[1], [None if x == -32768 else x for x in v[2:2 + na]], bits))
    if len(rows) != end:
        raise Bad("dat: %d samples, the cfg announces %d" % (len(rows), end))
    for k, r in enumerate(rows, 1):
        if r[0] != k:
            raise Bad("dat sample %d numbered %d" % (k, r[0]))
    return rows


def main(argv):
    if not argv or argv[0].startswith("-"):
        sys.stderr.write(__doc__)
        return 2
    cfg_path = argv[0]
    base = cfg_path[:-4] if cfg_path.lower().endswith(".cfg") else cfg_path
    dat_path = base + (".dat" if cfg_path.endswith(".cfg") else ".DAT")
    try:
        if not os.path.isfile(cfg_path):
            raise Bad("no configuration file %s" % cfg_path)
        cfg = read_cfg(cfg_path)
        if not os.path.exists(dat_path):
            raise Bad("no data file %s" % dat_path)
        rows = read_dat(dat_path, cfg)
    except (Bad, ValueError) as e:
        sys.stderr.write("comtrade_read: %s\n" % e)
        return 1
    except OSError as e:
        sys.stderr.write("comtrade_read: %s: %s\n" % (e.filename or cfg_path, e.strerror))
        return 1
    mult = cfg["timemult"]
    samp = cfg["rates"][0]["samp"]
    an = cfg["analogs"]
    if "--csv" in argv:
        import csv

        csv.writer(sys.stdout, lineterminator="\n").writerow(
            ["sample", "time_us"] + ["%s (%s)" % (c["id"], c["unit"]) for c in an] + ["digital"])
        for n, ts, vals, bits in rows:
            # Times from the rate when it is given, else from the stamps.
            t = (n - 1) * 1e6 / samp if samp > 0 else ts * mult
            phys = ["" if v is None else "%.6g" % (c["a"] * v + c["b"]) for c, v in zip(an, vals)]
            sys.stdout.write(",".join([str(n - 1), "%.0f" % t] + phys + [str(bits)]) + "\n")
        return 0
    out = dict(cfg)
    out["first_time"] = cfg["first_time"].isoformat()
    out["trigger_time"] = cfg["trigger_time"].isoformat()
    out["samples"] = [{"n": n, "t": ts * mult,
                       "analog": [None if v is None else c["a"] * v + c["b"] for c, v in zip(an, vals)],
                       "raw": vals, "digital": bits} for n, ts, vals, bits in rows]
    sys.stdout.write(json.dumps(out))
    sys.stdout.write("\n")
    return 0


if __name__ == "__main__":
    import tool_usage

    tool_usage.check(sys.argv[1:], __doc__, 'usage: comtrade_read.py NAME.cfg [--csv]',
                     ('--csv',), 1, 2)
    sys.exit(tool_usage.run(main, sys.argv[1:]))
