#!/usr/bin/python3
"""Compares one record exported two ways: a COMTRADE pair (read by
comtrade_read.py) and the waveform PQDIF files of its circuits (read by
pqdif_dump.py).

Usage: export_compare.py NAME.cfg FILE.pqd [FILE.pqd ...]

Every channel of the PQDIF files is matched by name with the analog
channel of the pair and must agree with it:

  quantity  PQDIF tagQuantityMeasuredID (1 voltage, 2 current, 3 power)
            against the unit text of the .cfg (V, A, W, VAR after an
            optional k or m prefix)
  unit      the value series' tagQuantityUnitsID (6 volts, 7 amps,
            9 watts, 10 vars) against the same unit text
  start     the observation's tagTimeStart plus the first value of the
            time series against the .cfg's time of the first sample, within
            1 us (PQDIF days counted from 1899-12-30)
  values    every sample, the PQDIF value (raw x tagSeriesScale +
            tagSeriesOffset when they are given) against a x + b of the pair
            times the unit's prefix (k 1000, m 0.001), within 1e-6 relative
            or half a step of the pair's a

Every analog channel of the pair must be found in one of the files.
Prints JSON {"channels": [{name, quantity, unit, start_us, samples}],
"mismatches": [texts]}; exit status 1 when there is a mismatch, 2 when a
file cannot be read.
"""
import datetime
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import comtrade_read  # noqa: E402
import pqdif_dump  # noqa: E402

QUANTITIES = {1: "voltage", 2: "current", 3: "power"}
UNITS = {6: "V", 7: "A", 9: "W", 10: "VAR"}
EPOCH = datetime.datetime(1899, 12, 30)


def plain(v):
    """Dumper values as Python numbers and texts."""
    if isinstance(v, pqdif_dump.Num):
        t = v.text
        return float(t) if any(c in t for c in ".eE") or t in ("nan", "inf") else int(t)
    if isinstance(v, list):
        return [plain(x) for x in v]
    if isinstance(v, dict):
        return {k: plain(x) for k, x in v.items()}
    return v


def elems(coll, tag):
    return [e for e in coll.get("elements", []) if e.get("tag") == tag]


def elem(coll, tag, index=0):
    found = elems(coll, tag)
    if len(found) <= index:
        raise KeyError("%s has no %s" % (coll.get("tag"), tag))
    return found[index]


def value(coll, tag, default=None):
    found = elems(coll, tag)
    return found[0].get("value", default) if found else default


def cfg_unit(text):
    """(quantity, unit, prefix factor) of a COMTRADE unit text."""
    t = text.strip()
    prefix = 1.0
    if len(t) > 1 and t[0] in "kKmM" and t[1:].upper() in ("V", "A", "W", "VAR"):
        prefix = {"k": 1e3, "K": 1e3, "m": 1e-3, "M": 1e6}[t[0]]
        t = t[1:]
    u = t.upper()
    if u in ("VAR",):
        return "power", "VAR", prefix
    return {"V": ("voltage", "V"), "A": ("current", "A"), "W": ("power", "W")}.get(u, (None, t)) + (prefix,)


def pqdif_channels(path):
    """[(name, quantity id, units id, start datetime, times, values)] of one
    waveform file."""
    d = pqdif_dump.Dumper(pqdif_dump.load_names(os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                            "pqdif-identifiers.tsv")), False)
    out = plain(d.dump(path))
    if out["errors"]:
        raise ValueError("%s: %s" % (path, "; ".join(out["errors"])))
    source = [r["body"] for r in out["records"] if r["type"] == "tagRecDataSource"]
    observations = [r["body"] for r in out["records"] if r["type"] == "tagRecObservation"]
    if len(source) != 1 or not observations:
        raise ValueError("%s: %d data sources, %d observations" % (path, len(source), len(observations)))
    defns = elems(elem(source[0], "tagChannelDefns"), "tagOneChannelDefn")
    channels = []
    for obs in observations:
        day, seconds = value(obs, "tagTimeStart")
        start = EPOCH + datetime.timedelta(days=day, seconds=seconds)
        for inst in elems(elem(obs, "tagChannelInstances"), "tagOneChannelInst"):
            idx = value(inst, "tagChannelDefnIdx")
            defn = defns[idx]
            series_defns = elems(elem(defn, "tagSeriesDefns"), "tagOneSeriesDefn")
            series = elems(elem(inst, "tagSeriesInstances"), "tagOneSeriesInstance")
            times = vals = None
            units = None
            for sd, si in zip(series_defns, series):
                raw = elem(si, "tagSeriesValues")["value"]
                scale = value(si, "tagSeriesScale", 1.0)
                offset = value(si, "tagSeriesOffset", 0.0)
                xs = [x * scale + offset for x in raw]
                vt = elems(sd, "tagValueTypeID")
                if vt and vt[0].get("name") == "ID_SERIES_VALUE_TYPE_TIME":
                    times = xs
                else:
                    vals = xs
                    units = value(sd, "tagQuantityUnitsID")
            channels.append((elem(defn, "tagChannelName").get("text", ""), value(defn, "tagQuantityMeasuredID"),
                             units, start, times, vals))
    return channels


def compare(cfg_path, pqd_paths):
    base = cfg_path[:-4]
    cfg = comtrade_read.read_cfg(cfg_path)
    rows = comtrade_read.read_dat(base + (".dat" if cfg_path.endswith(".cfg") else ".DAT"), cfg)
    analogs = {c["id"]: (k, c) for k, c in enumerate(cfg["analogs"])}
    samp = cfg["rates"][0]["samp"]
    mismatches = []
    report = []
    seen = set()
    for path in pqd_paths:
        for name, qid, uid, start, times, vals in pqdif_channels(path):
            where = "%s: %s" % (os.path.basename(path), name)
            if name not in analogs:
                mismatches.append("%s: no analog channel of that name in the pair" % where)
                continue
            seen.add(name)
            k, c = analogs[name]
            quantity, unit, prefix = cfg_unit(c["unit"])
            entry = {"name": name, "quantity": QUANTITIES.get(qid, qid), "unit": UNITS.get(uid, uid)}
            if QUANTITIES.get(qid) != quantity:
                mismatches.append("%s: quantity %s in the PQDIF, unit %r (%s) in the pair"
                                  % (where, QUANTITIES.get(qid, qid), c["unit"], quantity))
            if UNITS.get(uid) != unit:
                mismatches.append("%s: units %s in the PQDIF, %r in the pair" % (where, UNITS.get(uid, uid), c["unit"]))
            if times is None or vals is None:
                mismatches.append("%s: no time or value series" % where)
                report.append(entry)
                continue
            first = start + datetime.timedelta(seconds=times[0])
            delta = (first - cfg["first_time"]).total_seconds()
            entry["start_us"] = round(delta * 1e6, 3)
            if abs(delta) > 1e-6:
                mismatches.append("%s: first sample at %s in the PQDIF, %s in the pair (%.1f us)"
                                  % (where, first.isoformat(), cfg["first_time"].isoformat(), delta * 1e6))
            if len(vals) != len(rows):
                mismatches.append("%s: %d samples in the PQDIF, %d in the pair" % (where, len(vals), len(rows)))
            bad = 0
            for i, (row, v, t) in enumerate(zip(rows, vals, times)):
                raw = row[2][k]
                if raw is None:
                    continue
                x = (c["a"] * raw + c["b"]) * prefix
                tol = max(1e-6 * abs(x), abs(c["a"] * prefix) / 2, 1e-9)
                dt = t - times[0] - i / samp if samp > 0 else 0.0
                if abs(v - x) > tol or abs(dt) > 1e-6:
                    if bad < 5:
                        mismatches.append("%s: sample %d is %.9g at %.9f s in the PQDIF, %.9g at %.9f s in the pair"
                                          % (where, i, v, t - times[0], x, i / samp if samp else 0.0))
                    bad += 1
            entry["samples"] = len(vals)
            report.append(entry)
    for name in analogs:
        if name not in seen:
            mismatches.append("%s: analog channel of the pair in no PQDIF file" % name)
    return {"channels": report, "mismatches": mismatches}


def main(argv):
    try:
        out = compare(argv[0], argv[1:])
    except (comtrade_read.Bad, ValueError, KeyError, OSError) as e:
        sys.stderr.write("export_compare: %s\n" % e)
        return 2
    sys.stdout.write(json.dumps(out))
    sys.stdout.write("\n")
    return 1 if out["mismatches"] else 0


if __name__ == "__main__":
    import tool_usage

    tool_usage.check(sys.argv[1:], __doc__, "usage: export_compare.py NAME.cfg FILE.pqd [FILE.pqd ...]", (), 2)
    sys.exit(tool_usage.run(main, sys.argv[1:]))
