#!/usr/bin/python3
"""The plot tool (tools/plot_sample.py) on each kind of output by its path:
the main job's "Record.pqd", "Histogram.pqd", "IEC6100036.Pqd" and
record1.cfg/.dat (a Wren's), a Lark-like text COMTRADE pair written here
from the format with a power channel beside its voltages and currents, and
files that are missing, unreadable or of no kind.  The pictures: one axis
per unit, and each histogram bar over its whole class.

usage: plot_sample_test.py BIN_DIR [WORK]
"""
import contextlib
import io
import math
import os
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
TOOL = os.path.join(ROOT, "tools", "plot_sample.py")
PY = "/usr/bin/python3"
sys.path.insert(0, os.path.join(ROOT, "tools"))
import plot_sample  # noqa: E402

ARGS = sys.argv[1:]
del sys.argv[1:]
WORK = {}


def work():
    """The working folder of a main job: the one given, else one run here."""
    if "work" not in WORK:
        if len(ARGS) > 1:
            WORK["work"] = ARGS[1]
        else:
            WORK["tmp"] = tempfile.TemporaryDirectory()
            tmp = WORK["tmp"].name
            w = os.path.join(tmp, "work")
            env = dict(os.environ, CORVANE_BIN_DIR=ARGS[0], CORVANE_RUNTIME_DIR=os.path.join(tmp, "run"),
                       CORVANE_REGISTRY_DIR=tmp)
            job = subprocess.run(["bash", os.path.join(ROOT, "scripts", "main-job.sh"), w], env=env,
                                 capture_output=True, text=True, timeout=300)
            if job.returncode != 0:
                raise AssertionError("the main job ended with %d:\n%s" % (job.returncode, job.stdout[-2000:]))
            WORK["work"] = w
    return WORK["work"]


def tool(*args):
    return subprocess.run([PY, TOOL] + list(args), capture_output=True, text=True, timeout=120)


def text_pair(folder, stem="feeder"):
    """A text COMTRADE pair of a feeder: three voltages (kV), a current (A)
    with a fault at the trigger and the active power (MW), 1 kHz, 60 ms."""
    channels = [("Ua", "A", "kV", 0.01), ("Ub", "B", "kV", 0.01), ("Uc", "C", "kV", 0.01), ("Ia", "A", "A", 1.0),
                ("Pa", "A", "MW", 0.001)]
    lines = ["North 20 kV,7,1999", "%d,%dA,0D" % (len(channels), len(channels))]
    for k, (name, phase, unit, a) in enumerate(channels, 1):
        lines.append("%d,%s,%s,,%s,%s,0,0,-99999,99999,1,1,P" % (k, name, phase, unit, a))
    lines += ["50", "1", "1000,60", "17/12/2026,11:17:12.000000", "17/12/2026,11:17:12.020000", "ASCII", "1"]
    rows = []
    for n in range(60):
        t = n / 1000.0
        u = [round(11.5 * math.sqrt(2) * math.sin(2 * math.pi * 50 * t - k * 2 * math.pi / 3) / 0.01)
             for k in range(3)]
        amps = 200 if n < 20 else 2000
        i = round(amps * math.sqrt(2) * math.sin(2 * math.pi * 50 * t - 0.5))
        p = round(11.5 * amps * 0.9 / 0.001 / 1000)
        rows.append(",".join(str(x) for x in [n + 1, n * 1000] + u + [i, p]))
    cfg = os.path.join(folder, stem + ".cfg")
    with open(cfg, "w", newline="") as f:
        f.write("\r\n".join(lines) + "\r\n")
    with open(os.path.join(folder, stem + ".dat"), "w", newline="") as f:
        f.write("\r\n".join(rows) + "\r\n")
    return cfg


class Captured:
    """The figures the plot functions save, kept instead of written."""

    def __enter__(self):
        self.figures = []
        self.saved = plot_sample._save
        plot_sample._save = lambda fig, path: self.figures.append(fig)
        return self

    def __exit__(self, *exc):
        plot_sample._save = self.saved
        for fig in self.figures:
            plot_sample._pyplot().close(fig)


class Refusals(unittest.TestCase):
    def test_a_file_it_cannot_draw_is_refused_in_one_line(self):
        with tempfile.TemporaryDirectory() as tmp:
            unreadable = os.path.join(tmp, "Record.pqd")
            with open(unreadable, "w") as f:
                f.write("x")
            os.chmod(unreadable, 0)
            lone = os.path.join(tmp, "lone.cfg")
            with open(lone, "w") as f:
                f.write("x\r\n")
            other = os.path.join(tmp, "notes.txt")
            with open(other, "w") as f:
                f.write("x")
            cases = [
                (os.path.join(tmp, "missing.cfg"), "%s/missing.cfg: no such file" % tmp),
                (os.path.join(tmp, "Histogram.pqd"), "%s/Histogram.pqd: no such file" % tmp),
                (lone, "%s: no .dat beside it (a COMTRADE pair)" % lone),
                (other, "%s: not a COMTRADE pair (.cfg, .dat), Record.pqd, Histogram.pqd nor IEC6100036.Pqd"
                 % other),
            ]
            if os.geteuid() != 0:
                cases.append((unreadable, "%s: not readable" % unreadable))
            for path, line in cases:
                with self.subTest(path=path):
                    out = tool(path, os.path.join(tmp, "plots"))
                    self.assertEqual(out.returncode, 1, out.stderr)
                    self.assertEqual(out.stderr, "plot_sample.py: %s\n" % line)
                    self.assertEqual(out.stdout, "")
                    self.assertFalse(os.path.exists(os.path.join(tmp, "plots")))
            out = tool(tmp)
            self.assertEqual(out.returncode, 2)


class Pictures(unittest.TestCase):
    def test_each_output_by_its_path(self):
        data = os.path.join(work(), "data")
        with tempfile.TemporaryDirectory() as tmp:
            pair = text_pair(tmp)
            cases = [(os.path.join(data, "Record.pqd"), "record.png"),
                     (os.path.join(data, "Histogram.pqd"), "histogram.png"),
                     (os.path.join(data, "IEC6100036.Pqd"), "iec6100036.png"),
                     (os.path.join(data, "record1.cfg"), "record1.png"),
                     (os.path.join(data, "record1.dat"), "record1.png"),
                     (pair, "feeder.png"), (pair[:-4] + ".dat", "feeder.png")]
            # The first through the command line; the others through the
            # function it calls, in this process, which loads the plotting
            # library once instead of once a file.
            for n, (path, png) in enumerate(cases):
                with self.subTest(path=path):
                    out_dir = os.path.join(tmp, "plots-" + os.path.basename(path))
                    if n == 0:
                        out = tool(path, out_dir)
                        self.assertEqual(out.returncode, 0, out.stderr)
                        printed = out.stdout
                    else:
                        lines = io.StringIO()
                        with contextlib.redirect_stdout(lines):
                            plot_sample.plot_file(path, out_dir)
                        printed = lines.getvalue()
                    self.assertEqual(printed, os.path.join(out_dir, png) + "\n")
                    with open(os.path.join(out_dir, png), "rb") as f:
                        self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")

    def test_each_unit_has_its_own_axis(self):
        with tempfile.TemporaryDirectory() as tmp, Captured() as c:
            plot_sample.plot_comtrade(text_pair(tmp), "x.png")
            plot_sample.plot_comtrade(os.path.join(work(), "data", "record1.cfg"), "y.png")
            plot_sample.plot_record(os.path.join(work(), "data", "Record.pqd"), "z.png")
        axes = [[(ax.get_ylabel(), sorted(line.get_label() for line in ax.get_lines())) for ax in fig.axes]
                for fig in c.figures]
        self.assertEqual(axes[0], [("kV", ["Ua", "Ub", "Uc"]), ("A", ["Ia"]), ("MW", ["Pa"])])
        self.assertEqual(axes[1], [("V", ["U1", "U2", "U3"]), ("A", ["I1", "I2", "I3"])])
        labels = sorted(label for label, _ in axes[2])
        self.assertEqual(labels, ["I L1 RMS (A)", "U L1 RMS (V)", "U L1 frequency (Hz)"])

    def test_histogram_bars_cover_their_classes(self):
        path = os.path.join(work(), "data", "Histogram.pqd")
        hs = [h for h in plot_sample.histograms(path) if len(h["count"]) > 2]
        with Captured() as c:
            plot_sample.plot_histogram(path, "x.png")
        bars = sorted((round(p.get_x(), 6), round(p.get_x() + p.get_width(), 6), round(p.get_height()))
                      for ax in c.figures[0].axes for p in ax.patches)
        classes = sorted((round(lo, 6), round(hi, 6), c) for h in hs
                         for lo, hi, c in zip(h["low"][1:-1], h["high"][1:-1], h["count"][1:-1]))
        self.assertEqual(bars, classes)
        # Classes that follow each other leave no gap between their bars.
        for h in hs:
            self.assertEqual(h["high"][1:-2], h["low"][2:-1])

    def test_report_curves_join_only_values_of_one_interval(self):
        # The report's last pair is the ten-minute maximum: joined to the
        # three-second curve it reads as a drop at 100 %.
        path = os.path.join(work(), "data", "IEC6100036.Pqd")
        with Captured() as c:
            plot_sample.plot_harmonics(path, "x.png")
        axes = c.figures[0].axes
        self.assertEqual(sorted(ax.get_ylabel() for ax in axes),
                         ["I L1 (Var#2 (MP1)) (A)", "U L1 (Var#1 (MP1)) (V)"])
        for ax in axes:
            lines = ax.get_lines()
            short = [line for line in lines if line.get_label().endswith(", 3 s values")]
            long = [line for line in lines if line.get_label().endswith(", 10 min values")]
            self.assertEqual(len(short) + len(long), len(lines), [line.get_label() for line in lines])
            self.assertTrue(short and long, ax.get_ylabel())
            for line in short:
                # Percentiles of one day's three-second values rise with
                # their probability.
                x, y = list(line.get_xdata()), list(line.get_ydata())
                self.assertEqual(x, sorted(x))
                self.assertEqual(y, sorted(y), line.get_label())
                self.assertEqual(line.get_linestyle(), "-")
            for line in long:
                self.assertEqual(list(line.get_xdata()), [100])
                self.assertEqual(line.get_linestyle(), "None")


if __name__ == "__main__":
    if not ARGS:
        sys.exit(__doc__)
    try:
        unittest.main(verbosity=2)
    finally:
        if "tmp" in WORK:
            WORK["tmp"].cleanup()
