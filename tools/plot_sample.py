#!/usr/bin/python3
"""What a recorder's outputs show, read with the independent readers
(pqdif_dump.py, comtrade_read.py) and drawn as PNG files with matplotlib.

usage: plot_sample.py WORK|FILE OUTDIR

FILE is one output of an order, of any series, named by its path:
  a COMTRADE pair (its ".cfg" or its ".dat"; the other file beside it)
                  -> OUTDIR/<name>.png: its analog channels against the
                  time from the first sample, one axis per unit (V, A, W, ...)
  "Record.pqd"    -> OUTDIR/record.png: each channel's ten-minute minimum,
                  average and maximum
  "Histogram.pqd" -> OUTDIR/histogram.png: each channel's day histograms,
                  each bar over its whole class (the open first and last
                  classes left out), the days drawn over each other
  "IEC6100036.Pqd" -> OUTDIR/iec6100036.png: each channel's values at the
                  report's probabilities, one line per report through its
                  three-second values, its ten-minute values as points of
                  their own; a report's items are named by quantity and
                  phase ("U L1 (Var#1 (MP1))")
WORK is the working directory of a main job (scripts/main-job.sh WORK):
its data folder "data/" holds "Histogram.pqd", "Record.pqd" and
"record1.cfg"/"record1.dat", drawn as histogram.png, record.png and
fault.png.  Each picture written is named on standard output.

A file that is missing, unreadable or of no kind above ends the tool at
once with one line on standard error and status 1 (2 for a wrong command
line).

The functions histograms(), recordings() and comtrade() give the same data
to other tools (the sample data check of the tests).
"""
import json
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)



def dump(path):
    """The records of a PQDIF file as pqdif_dump.py reads them."""
    out = subprocess.run([sys.executable, os.path.join(HERE, "pqdif_dump.py"), path], capture_output=True,
                         text=True)
    if out.returncode != 0:
        raise ValueError("pqdif_dump.py %s: %s%s" % (path, out.stderr.strip(), out.stdout[:300]))
    return json.loads(out.stdout)["records"]


def _name(e):
    return e.get("tag", {}).get("name") if isinstance(e.get("tag"), dict) else e.get("tag")


def _find(e, name):
    """The child elements of collection e named name."""
    return [x for x in e.get("elements", []) if _name(x) == name]


def _one(e, name):
    got = _find(e, name)
    return got[0] if got else None


_IDS = {}


def _ids():
    """The identifier table's names by GUID."""
    if not _IDS:
        with open(os.path.join(HERE, "pqdif-identifiers.tsv"), encoding="utf-8") as f:
            for line in f:
                parts = line.rstrip("\n").split("\t")
                if len(parts) >= 2 and parts[1].startswith("{"):
                    _IDS.setdefault(parts[1].upper(), parts[0])
    return _IDS


def _value(e):
    if e is None:
        return None
    v = e.get("value")
    if isinstance(v, dict):
        return v.get("name", v.get("guid"))
    if isinstance(v, str) and v.startswith("{"):
        return _ids().get(v.upper(), v)
    return e.get("text", v)


# Phases (tagPhaseID) and quantities measured (tagQuantityMeasuredID) as a
# plot names them.
PHASES = {1: "L1", 2: "L2", 3: "L3", 4: "N", 5: "L1-L2", 6: "L2-L3", 7: "L3-L1", 13: "total"}
QUANTITIES = {1: "U", 2: "I", 3: "P", 4: "E"}


def _quantity_phase(cd):
    """A channel's quantity and phase in words ("U L1", "I L2")."""
    q = QUANTITIES.get(_value(_one(cd, "tagQuantityMeasuredID")), "Q")
    phase = _value(_one(cd, "tagPhaseID"))
    return ("%s %s" % (q, PHASES.get(phase, "phase %s" % phase))) if phase else q


def _channel_name(cd):
    """A channel's name, else its quantity and phase ("U L1", "I L2").  The
    numbered items of a report ("Var#1 (MP1)") are named by quantity and
    phase, the item's name after them ("U L1 (Var#1 (MP1))")."""
    name = _value(_one(cd, "tagChannelName"))
    if isinstance(name, str):
        name = name.rstrip("\0")
    if name and not name.startswith("Var#"):
        return name
    if name:
        return "%s (%s)" % (_quantity_phase(cd), name)
    name = _quantity_phase(cd)
    for sd in _find(_one(cd, "tagSeriesDefns") or {}, "tagOneSeriesDefn"):
        qc = _value(_one(sd, "tagQuantityCharacteristicID"))
        if isinstance(qc, str) and qc.startswith("ID_QC_") and qc != "ID_QC_NONE":
            return name + " " + {"ID_QC_FREQUENCY": "frequency"}.get(qc, qc[6:])
    return name


def _series_values(si, storage):
    """The values of a series instance: plain, or scaled by its scale and
    offset (storage method bit 1)."""
    vals = _value(_one(si, "tagSeriesValues")) or []
    if not isinstance(vals, list):
        vals = [vals]
    if storage & 2:
        scale = _value(_one(si, "tagSeriesScale"))
        offset = _value(_one(si, "tagSeriesOffset"))
        scale = 1.0 if scale is None else scale
        offset = 0.0 if offset is None else offset
        vals = [v * scale + offset for v in vals]
    return vals


def _observations(path):
    """(channel definitions, observations) of a PQDIF file: a definition is
    (name, quantity measured, [(series value type, storage method)], the
    nominal value of its first series), an observation (name, [(definition,
    [series values])]).  An observation's channels are those of the data
    source before it; in a file of several data sources (a recorder's
    circuits) a channel's name begins with its data source's
    ("North@Circuit 2: U L1")."""
    sources, obs = [], []
    for r in dump(path):
        body = r["body"]
        if r["type"] == "tagRecDataSource":
            defs = []
            for cd in _find(_one(body, "tagChannelDefns") or {}, "tagOneChannelDefn"):
                series = [(_value(_one(sd, "tagValueTypeID")), _value(_one(sd, "tagStorageMethodID")) or 1,
                           _interval_ms(_value(_one(sd, "tagValueTypeName"))))
                          for sd in _find(_one(cd, "tagSeriesDefns") or {}, "tagOneSeriesDefn")]
                nominal = [_value(_one(sd, "tagSeriesNominalQuantity"))
                           for sd in _find(_one(cd, "tagSeriesDefns") or {}, "tagOneSeriesDefn")]
                units = [_value(_one(sd, "tagQuantityUnitsID"))
                         for sd in _find(_one(cd, "tagSeriesDefns") or {}, "tagOneSeriesDefn")]
                defs.append([_channel_name(cd), _value(_one(cd, "tagQuantityMeasuredID")), series,
                             nominal[0] if nominal else None, _values_unit(units)])
            sources.append((_value(_one(body, "tagNameDS")) or "data source %d" % (len(sources) + 1), defs))
        elif r["type"] == "tagRecObservation":
            defs = sources[-1][1] if sources else []
            chans = []
            for ci in _find(_one(body, "tagChannelInstances") or {}, "tagOneChannelInst"):
                k = _value(_one(ci, "tagChannelDefnIdx"))
                if not isinstance(k, int) or not 0 <= k < len(defs):
                    raise ValueError("%s: observation %r names channel %r of %d" %
                                     (path, _value(_one(body, "tagObservationName")), k, len(defs)))
                storages = [s[1] for s in defs[k][2]]
                sis = _find(_one(ci, "tagSeriesInstances") or {}, "tagOneSeriesInstance")
                chans.append((defs[k], [_series_values(si, storages[j] if j < len(storages) else 1)
                                        for j, si in enumerate(sis)]))
            obs.append((_value(_one(body, "tagObservationName")), chans))
    if sum(1 for _, defs in sources if defs) > 1:
        for name, defs in sources:
            for d in defs:
                d[0] = "%s: %s" % (name, d[0])
    return [d for _, defs in sources for d in defs], obs


# The units of the series (tagQuantityUnitsID) as a plot names them.
UNITS = {6: "V", 7: "A", 8: "VA", 9: "W", 10: "var", 11: "ohm", 14: "J", 15: "Hz", 16: "°C", 17: "°", 18: "dB",
         19: "%", 20: "pu", 22: "varh", 23: "Wh", 24: "VAh"}


def _interval_ms(name):
    """The aggregation interval (ms) a series' value type name gives
    ("tagProbInterval=3000;..."), or None."""
    if not isinstance(name, str):
        return None
    for part in name.rstrip("\0").split(";"):
        key, _, value = part.partition("=")
        if key.strip() == "tagProbInterval":
            try:
                return int(float(value))
            except ValueError:
                return None
    return None


def _values_unit(units):
    """The unit of a channel's values: of its first series that is no time
    (seconds)."""
    for u in units:
        if u not in (None, 0, 2, "ID_QU_SECONDS", "ID_QU_NONE"):
            return UNITS.get(u, str(u).replace("ID_QU_", "").lower())
    return ""


def histograms(path):
    """The day histograms of a histogram file: a list of {"channel",
    "quantity", "nominal", "low", "high", "count"} (the classes' bounds and counts, in
    the order written), one per observation, with "minimum" and "maximum"
    (the day's lowest and highest value, the fourth and fifth series; None
    when the file has none)."""
    _, obs = _observations(path)
    out = []
    for name, chans in obs:
        for d, series in chans:
            types = [t[0] for t in d[2]]
            low = series[types.index("ID_SERIES_VALUE_TYPE_BINLOW")]
            high = series[types.index("ID_SERIES_VALUE_TYPE_BINHIGH")]
            count = series[2]
            extremes = [series[4 + j][0] if len(series) > 4 + j and series[4 + j] else None for j in (-1, 0)]
            out.append({"observation": name, "channel": d[0], "quantity": d[1], "nominal": d[3], "low": low,
                        "high": high, "unit": d[4],
                        "count": [int(c) for c in count], "minimum": extremes[0], "maximum": extremes[1]})
    return out


# The unit of each channel that recordings() read, by its name.
UNIT_OF = {}


def recordings(path):
    """The ten-minute series of a recording file: {channel name: {value
    type: (times, values)}} over its observations in order (each value
    series with the time series written before it, in seconds from the
    observation's start), and the quantity measured of each channel."""
    _, obs = _observations(path)
    out, quantity = {}, {}
    for name, chans in obs:
        for d, series in chans:
            quantity[d[0]] = d[1]
            UNIT_OF[d[0]] = d[4]
            times = []
            for (vt, _, _), vals in zip(d[2], series):
                if vt == "ID_SERIES_VALUE_TYPE_TIME":
                    times = vals
                elif isinstance(vt, str) and vt.startswith("ID_SERIES_VALUE_TYPE_"):
                    t, v = out.setdefault(d[0], {}).setdefault(vt, ([], []))
                    t.extend(times[:len(vals)])
                    v.extend(vals)
    return out, quantity


def comtrade(cfg):
    """A COMTRADE pair as comtrade_read.py reads it: (analog channels,
    samples) with samples [time in s, [physical values]]."""
    out = subprocess.run([sys.executable, os.path.join(HERE, "comtrade_read.py"), cfg], capture_output=True,
                         text=True)
    if out.returncode != 0:
        raise ValueError("comtrade_read.py %s: %s" % (cfg, out.stderr.strip()))
    d = json.loads(out.stdout)
    rate = d["rates"][0]["samp"] if d["rates"] else 0
    first = d["samples"][0]["t"] if d["samples"] else 0
    # Times from the rate when it is given, else from the stamps (us).
    return d["analogs"], [((k / rate) if rate > 0 else (s["t"] - first) * 1e-6, s["analog"])
                          for k, s in enumerate(d["samples"])], d


def _unit(quantity, name=""):
    if name in UNIT_OF and UNIT_OF[name]:
        return UNIT_OF[name]
    if "frequency" in name:
        return "Hz"
    return {"ID_QM_VOLTAGE": "V", "ID_QM_CURRENT": "A", "ID_QM_POWER": "W", 1: "V", 2: "A", 3: "W"}.get(quantity, "")


def harmonics(path):
    """The reports of an IEC 61000-3-6 file: a list of {"observation",
    "channel", "unit", "probability", "value", "interval"}, the values of a
    channel at each probability of the report (the series in pairs), one
    entry per aggregation interval of the report (in ms: 3000 for the
    three-second values, 600000 for the ten-minute ones), so that values of
    two intervals are never joined as one curve."""
    _, obs = _observations(path)
    out = []
    for name, chans in obs:
        for d, series in chans:
            types = [t[0] for t in d[2]]
            by_interval = {}
            for k, t in enumerate(types):
                if t == "ID_SERIES_VALUE_TYPE_PROB" and k + 1 < len(series) and series[k] and series[k + 1]:
                    pair = by_interval.setdefault(d[2][k][2], ([], []))
                    pair[0].append(series[k][0])
                    pair[1].append(series[k + 1][0])
            if not by_interval:
                by_interval[None] = ([], [])
            for interval in sorted(by_interval, key=lambda i: (i is None, i)):
                probability, value = by_interval[interval]
                out.append({"observation": name, "channel": d[0], "unit": d[4], "probability": probability,
                            "value": value, "interval": interval})
    return out


def interval_text(ms):
    """An aggregation interval in words ("3 s", "10 min")."""
    if ms is None:
        return "interval not given"
    if ms % 60000 == 0:
        return "%d min" % (ms // 60000)
    return "%g s" % (ms / 1000.0)


def _pyplot():
    try:
        import matplotlib
    except ImportError:
        raise ValueError("matplotlib is missing for %s (Debian's python3-matplotlib)" % sys.executable)

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    return plt


def _save(fig, path):
    fig.tight_layout()
    fig.savefig(path, dpi=64)
    _pyplot().close(fig)
    print(path)


def plot_histogram(path, png):
    hs = [h for h in histograms(path) if len(h["count"]) > 2]
    if not hs:
        raise ValueError("%s: no day histogram" % path)
    names = sorted({h["channel"] for h in hs})
    plt = _pyplot()
    fig, axes = plt.subplots(1, len(names), figsize=(4.2 * len(names), 3.2), squeeze=False)
    for ax, name in zip(axes[0], names):
        days = [h for h in hs if h["channel"] == name]
        for n, h in enumerate(days):
            # Each bar covers its class, from its low to its high bound; the
            # days are drawn over each other, see-through.
            lows, highs, counts = h["low"][1:-1], h["high"][1:-1], h["count"][1:-1]
            ax.bar(lows, counts, width=[hi - lo for lo, hi in zip(lows, highs)], align="edge", alpha=0.55,
                   edgecolor="black", linewidth=0.3, label="day %d: %d values" % (n + 1, sum(h["count"])))
        ax.set_title("%s: %s" % (os.path.basename(path), name), fontsize=9)
        ax.set_xlabel("class (%s)" % (days[0]["unit"] or _unit(days[0]["quantity"])))
        ax.set_ylabel("three-second values")
        ax.legend(fontsize=7)
    _save(fig, png)


def plot_record(path, png):
    series, quantity = recordings(path)
    shown = [n for n in sorted(series) if "ID_SERIES_VALUE_TYPE_AVG" in series[n]]
    if not shown:
        raise ValueError("%s: no channel with average values" % path)
    plt = _pyplot()
    fig, axes = plt.subplots(len(shown), 1, figsize=(8, 1.9 * len(shown)), squeeze=False, sharex=True)
    for ax, name in zip(axes[:, 0], shown):
        s = series[name]
        for vt, style in (("ID_SERIES_VALUE_TYPE_MAX", ":"), ("ID_SERIES_VALUE_TYPE_AVG", "-"),
                          ("ID_SERIES_VALUE_TYPE_MIN", ":")):
            if vt in s:
                t, v = s[vt]
                ax.plot([x / 3600.0 for x in t], v, style, linewidth=0.8, label=vt.rsplit("_", 1)[1].lower())
        ax.set_ylabel("%s (%s)" % (name, _unit(quantity.get(name), name)), fontsize=8)
        ax.legend(fontsize=7, loc="upper right")
    axes[-1, 0].set_xlabel("hours from the first value (%s)" % os.path.basename(path))
    _save(fig, png)


def plot_harmonics(path, png):
    reports = [r for r in harmonics(path) if r["value"]]
    if not reports:
        raise ValueError("%s: no report with values" % path)
    names = sorted({r["channel"] for r in reports})
    plt = _pyplot()
    fig, axes = plt.subplots(len(names), 1, figsize=(8, 1.9 * len(names)), squeeze=False)
    for ax, name in zip(axes[:, 0], names):
        mine = [r for r in reports if r["channel"] == name]
        observations = []
        for r in mine:
            if r["observation"] not in observations:
                observations.append(r["observation"])
        for r in mine:
            # One colour per report; the three-second curve joined, the
            # values of a longer aggregation (the ten-minute maximum) as
            # points of their own beside it.
            colour = "C%d" % (observations.index(r["observation"]) % 10)
            short = r["interval"] is None or r["interval"] <= 3000
            ax.plot(r["probability"], r["value"], "o-" if short else "D", color=colour, linewidth=0.8,
                    markersize=3 if short else 5, fillstyle="full" if short else "none",
                    label="%s, %s values" % (r["observation"], interval_text(r["interval"])))
        ax.set_ylabel("%s (%s)" % (name, mine[0]["unit"]), fontsize=8)
        ax.set_xlabel("probability (%s)" % os.path.basename(path), fontsize=8)
        ax.legend(fontsize=6, loc="best")
    _save(fig, png)


def plot_comtrade(cfg, png):
    analogs, samples, _ = comtrade(cfg)
    if not analogs or not samples:
        raise ValueError("%s: no analog channel or no sample" % cfg)
    # One axis per unit, in the order the channels first name them.
    units = []
    for a in analogs:
        if a["unit"] not in units:
            units.append(a["unit"])
    plt = _pyplot()
    fig, axes = plt.subplots(len(units), 1, figsize=(8, 2.1 * len(units)), squeeze=False, sharex=True)
    for c, a in enumerate(analogs):
        ax = axes[units.index(a["unit"]), 0]
        ax.plot([s[0] * 1000 for s in samples], [s[1][c] for s in samples], linewidth=0.8, label=a["id"])
    for ax, unit in zip(axes[:, 0], units):
        ax.set_ylabel(unit or "(no unit)")
        ax.legend(fontsize=7, loc="upper right")
    axes[-1, 0].set_xlabel("ms from the first sample (%s)" % os.path.basename(cfg))
    _save(fig, png)


# The PQDIF files by name (in any case): their plot and picture.
PQDIF_KINDS = {"record.pqd": (plot_record, "record.png"), "histogram.pqd": (plot_histogram, "histogram.png"),
               "iec6100036.pqd": (plot_harmonics, "iec6100036.png")}


def _comtrade_pair(path):
    """The configuration file of the pair that path (its .cfg or .dat) is
    of; ValueError when the other file is not beside it."""
    stem, ext = os.path.splitext(path)
    for want in ("cfg", "dat"):
        if want != ext[1:].lower():
            other = [stem + ext[0] + (want.upper() if ext[1:].isupper() else want)]
            other += [stem + "." + want, stem + "." + want.upper()]
            found = next((o for o in other if os.path.isfile(o)), None)
            if found is None:
                raise ValueError("%s: no .%s beside it (a COMTRADE pair)" % (path, want))
            if want == "cfg":
                return found
    return path


def plot_file(path, outdir):
    """Draws one output of an order by its kind."""
    import tool_usage

    why = tool_usage.unreadable(path)
    if why:
        raise ValueError("%s: %s" % (path, why))
    name = os.path.basename(path).lower()
    if name in PQDIF_KINDS:
        draw, png = PQDIF_KINDS[name]
        jobs = [(draw, path, png)]
    elif name.endswith((".cfg", ".dat")):
        cfg = _comtrade_pair(path)
        why = tool_usage.unreadable(cfg)
        if why:
            raise ValueError("%s: %s" % (cfg, why))
        jobs = [(plot_comtrade, cfg, os.path.splitext(os.path.basename(cfg))[0] + ".png")]
    else:
        raise ValueError("%s: not a COMTRADE pair (.cfg, .dat), Record.pqd, Histogram.pqd nor IEC6100036.Pqd"
                         % path)
    _draw(jobs, outdir)


def _draw(jobs, outdir):
    try:
        os.makedirs(outdir, exist_ok=True)
    except OSError as e:
        raise ValueError("OUTDIR %s: %s" % (outdir, e.strerror))
    for draw, path, png in jobs:
        draw(path, os.path.join(outdir, png))


def plot(work, outdir):
    """The main job's three pictures from its data folder."""
    data = os.path.join(work, "data")
    for name in ("Histogram.pqd", "Record.pqd", "record1.cfg"):
        if not os.path.isfile(os.path.join(data, name)):
            raise ValueError("no %s in %s (the data folder of a main job)" % (name, data))
    _draw([(plot_histogram, os.path.join(data, "Histogram.pqd"), "histogram.png"),
           (plot_record, os.path.join(data, "Record.pqd"), "record.png"),
           (plot_comtrade, os.path.join(data, "record1.cfg"), "fault.png")], outdir)


if __name__ == "__main__":
    import tool_usage

    tool_usage.check(sys.argv[1:], __doc__, "usage: plot_sample.py WORK|FILE OUTDIR", (), 2, 2)

    def main(source, outdir):
        try:
            if os.path.isdir(source):
                plot(source, outdir)
            else:
                plot_file(source, outdir)
        except (ValueError, KeyError) as e:
            tool_usage.fail(str(e))
        return 0

    sys.exit(tool_usage.run(main, sys.argv[1], sys.argv[2]))
