#!/usr/bin/python3
"""The main job's sample data looks like a feeder's: runs scripts/main-job.sh
in a scratch folder (or reads the working directory given) and checks its
outputs with the independent readers (tools/pqdif_dump.py through
tools/plot_sample.py, tools/comtrade_read.py):

  "Histogram.pqd"  every day histogram's classes within 0-200 % of the
                   channel's nominal value, the counts of a day 28800 (a
                   whole day of three-second values), the day's minimum
                   and maximum each in a class that counts it and no value
                   in a class wholly below the minimum or above the maximum
  "Record.pqd"     the current's ten-minute average swinging at least 2x
                   over each day, the voltage lowest when the current is
                   highest
  record1.cfg/.dat the fault current starting from the load current and
                   every current ending at a current zero, the phases at
                   instants of their own

usage: sample_data_test.py BIN_DIR [WORK]
"""
import datetime
import os
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tools"))
import plot_sample  # noqa: E402

FAILURES = []


def check(ok, what):
    if not ok:
        FAILURES.append(what)
        print("FAIL " + what)


def histograms(data):
    hs = plot_sample.histograms(os.path.join(data, "Histogram.pqd"))
    check(len(hs) >= 4, "Histogram.pqd: %d day histograms, expected the voltage's and the current's of two days"
          % len(hs))
    for h in hs:
        name = "%s %s" % (h["observation"], h["channel"])
        nominal = h["nominal"]
        check(nominal and nominal > 0, "%s: nominal value %r" % (name, nominal))
        bounds = [x for x in h["low"] + h["high"] if abs(x) < 1e300]
        check(bounds and 0 <= min(bounds) and max(bounds) <= 2 * nominal,
              "%s: classes from %s to %s, not within 0-200 %% of %s" % (name, min(bounds), max(bounds), nominal))
        check(sum(h["count"]) == 28800, "%s: %d values in the day, not 28800" % (name, sum(h["count"])))
        low, high, count = h["low"], h["high"], h["count"]
        for what in ("minimum", "maximum"):
            x = h[what]
            held = [k for k in range(len(count)) if low[k] <= x < high[k]] if x is not None else []
            check(held and count[held[0]] > 0, "%s: the day's %s %s in a class that counts %s" %
                  (name, what, x, [count[k] for k in held] or "none"))
        if h["minimum"] is not None and h["maximum"] is not None:
            outside = [k for k in range(len(count)) if count[k] and (high[k] <= h["minimum"] or low[k] > h["maximum"])]
            check(not outside, "%s: values in classes %s, outside the day's %s to %s" %
                  (name, outside, h["minimum"], h["maximum"]))


def recordings(data):
    series, _ = plot_sample.recordings(os.path.join(data, "Record.pqd"))
    current = series.get("I L1 RMS", {}).get("ID_SERIES_VALUE_TYPE_AVG")
    voltage = series.get("U L1 RMS", {}).get("ID_SERIES_VALUE_TYPE_AVG")
    check(current and voltage, "Record.pqd: channels %s, expected the RMS of I L1 and U L1" % sorted(series))
    if not (current and voltage):
        return
    for day in (0, 1):
        vals = [v for t, v in zip(*current) if day * 86400 < t <= (day + 1) * 86400]
        check(len(vals) == 144, "Record.pqd: day %d has %d current values, not 144" % (day + 1, len(vals)))
        check(vals and max(vals) >= 2 * min(vals),
              "Record.pqd: day %d's current from %s to %s, less than a 2x swing" % (day + 1, min(vals), max(vals)))
    # The voltage falls as the load rises: lower at the current's highest
    # values than at its lowest.
    pairs = sorted(zip(current[1], voltage[1]))
    quarter = len(pairs) // 4
    low_load = sum(v for _, v in pairs[:quarter]) / quarter
    high_load = sum(v for _, v in pairs[-quarter:]) / quarter
    check(high_load < low_load, "Record.pqd: the voltage at high load %.2f V not below that at low load %.2f V"
          % (high_load, low_load))


def record(data):
    analogs, samples, d = plot_sample.comtrade(os.path.join(data, "record1.cfg"))
    rate = d["rates"][0]["samp"]
    span = datetime.datetime.fromisoformat(d["trigger_time"]) - datetime.datetime.fromisoformat(d["first_time"])
    trigger = int(round(span.total_seconds() * rate))
    ends = []
    for c, a in enumerate(analogs):
        if a["unit"] != "A":
            continue
        vals = [s[1][c] for s in samples]
        peak = max(abs(v) for v in vals)
        # The fault starts from the load current: no step at the trigger
        # larger than the load current's own change between two samples.
        before = max(abs(vals[i] - vals[i - 1]) for i in range(1, trigger))
        check(abs(vals[trigger] - vals[trigger - 1]) <= 1.5 * before + 0.05,
              "record1 %s: a step of %.2f A at the trigger (load steps up to %.2f A)"
              % (a["id"], vals[trigger] - vals[trigger - 1], before))
        nonzero = [i for i, v in enumerate(vals) if v != 0]
        last = nonzero[-1]
        check(last < len(vals) - 1, "record1 %s: the current never stops" % a["id"])
        # The current stops at its zero: its last value is within one
        # sample's change of zero, its sign not that of a current cut off
        # on its way up.
        check(abs(vals[last]) <= abs(vals[last - 1]),
              "record1 %s: the current grows towards its end (%.2f, %.2f A)" % (a["id"], vals[last - 1],
                                                                              vals[last]))
        step = 2 * 3.141592653589793 * 50 / rate
        check(abs(vals[last]) <= 1.2 * step * peak,
              "record1 %s: the current stops at %.2f A, not at a current zero (peak %.1f A)" % (a["id"], vals[last],
                                                                                              peak))
        ends.append(last)
    check(len(ends) == 3, "record1: %d current channels, not 3" % len(ends))
    check(len(set(ends)) > 1, "record1: all currents stop at the same sample %s" % ends)


def main(argv):
    if argv[:1] in (["-h"], ["--help"]) or not 1 <= len(argv) <= 2:
        sys.stdout.write(__doc__)
        return 0 if argv[:1] in (["-h"], ["--help"]) else 2
    with tempfile.TemporaryDirectory() as tmp:
        work = argv[1] if len(argv) > 1 else os.path.join(tmp, "work")
        if len(argv) == 1:
            env = dict(os.environ, CORVANE_BIN_DIR=argv[0], CORVANE_RUNTIME_DIR=os.path.join(tmp, "run"),
                       CORVANE_REGISTRY_DIR=tmp)
            job = subprocess.run(["bash", os.path.join(ROOT, "scripts", "main-job.sh"), work], env=env,
                                 capture_output=True, text=True, timeout=300)
            if job.returncode != 0:
                print(job.stdout + job.stderr)
                print("FAIL the main job ended with %d" % job.returncode)
                return 1
        data = os.path.join(work, "data")
        for part in (histograms, recordings, record):
            try:
                part(data)
            except (OSError, ValueError, KeyError, IndexError, TypeError) as e:
                check(False, "%s: %s" % (part.__name__, e))
    print("%d failures" % len(FAILURES))
    return 1 if FAILURES else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
