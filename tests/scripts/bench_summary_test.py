#!/usr/bin/python3
"""The benchmark summary on goal lines as the benchmarks print them: each
benchmark's figure, goal and direction, the figure's median and spread over
rounds, and the figures outside their goal.

Usage: bench_summary_test.py <scripts/bench_summary.py>"""
import io
import os
import sys
import tempfile
import unittest

SCRIPT = sys.argv.pop(1)
sys.dont_write_bytecode = True  # nothing written beside the script
sys.path.insert(0, os.path.dirname(os.path.abspath(SCRIPT)))
import bench_summary as summary  # noqa: E402  (the script under test, by its path)

# (benchmark, one round's goal lines, the figures read from them as
# (name, value, comparison, bound)).
ROUNDS = [
    ("mms_bench",
     "MMS over one association to tools/sim_mms_server.py on loopback, 400 operations per run, 7 runs\n"
     "read       client 122.1 us/op  raw 91.5 us/op  ratio_vs_raw 0.74  (runs 0.33..0.87, goal >= 0.5)\n"
     "name_list  client 144.3 us/op  raw 97.5 us/op  ratio_vs_raw 0.68  (runs 0.64..0.98, goal >= 0.5)\n",
     [("read client # us/op raw # us/op ratio_vs_raw", 0.74, ">=", 0.5),
      ("name_list client # us/op raw # us/op ratio_vs_raw", 0.68, ">=", 0.5)]),
    ("quillset_bench",
     "\nWhole-set read, medians of 61 interleaved rounds (goal: ratio >= 20, per item vs max <= 1.5):\n"
     "  1/16   379 items: Quillset     61.9 us ( 163.3 ns/item), Python    1.103 ms: ratio  17.8; per item vs max"
     " 1.39 (quartiles 1.30 .. 1.45); the files' stat and read 35.3 us\n"
     "  1/4   1516 items: Quillset    308.4 us ( 203.5 ns/item), Python   13.477 ms: ratio  43.7; per item vs max"
     " 1.73 (quartiles 1.60 .. 1.87); the files' stat and read 46.1 us\n"
     "  max   6064 items: Quillset    712.9 us ( 117.6 ns/item), Python   71.229 ms: ratio  99.9; per item vs max"
     " 1.00 (quartiles 1.00 .. 1.00); the files' stat and read 160.4 us\n",
     [("1/16 379 items: ratio", 17.8, ">=", 20), ("1/16 379 items: per item vs max", 1.39, "<=", 1.5),
      ("1/4 1516 items: ratio", 43.7, ">=", 20), ("1/4 1516 items: per item vs max", 1.73, "<=", 1.5),
      ("max 6064 items: ratio", 99.9, ">=", 20), ("max 6064 items: per item vs max", 1.00, "<=", 1.5)]),
    ("foundation_trace_bench",
     "rejected statement: 0.8 ns (goal <= 20 ns), 1.2 x the plain check (goal <= 20)\n"
     "accepted statement: 1065 ns (goal <= 2000 ns)\n",
     [("rejected statement: # ns", 0.8, "<=", 20), ("rejected statement: # x the plain check", 1.2, "<=", 20),
      ("accepted statement: # ns", 1065, "<=", 2000)]),
    ("xml_read_bench",
     "ReadXmlString / bare libxml2 parse and walk, 150 bytes: 1.43 (goal <= 1.5)\n"
     "ReadXmlString / bare libxml2 parse and walk, 1048576 bytes: 0.81 (goal <= 1.5)\n"
     "ReadXmlString speed / bare libxml2 parse and walk, 3361 bytes in 32 elements: 0.81 (goal >= 0.67; median of "
     "15 interleaved rounds in processor time, spread 0.58 .. 0.91); ReadXmlString 0.135 s, libxml2 0.109 s\n",
     [("ReadXmlString / bare libxml2 parse and walk, 150 bytes", 1.43, "<=", 1.5),
      ("ReadXmlString / bare libxml2 parse and walk, 1048576 bytes", 0.81, "<=", 1.5),
      ("ReadXmlString speed / bare libxml2 parse and walk, 3361 bytes in 32 elements", 0.81, ">=", 0.67)]),
    ("pq_kite_events_bench",
     "Kite events 200k / 100k: 2.17 (goal <= 2.5; median of 9 interleaved rounds in processor time, spread "
     "1.69 .. 2.33); 100k 0.130 s, 200k 0.283 s\n",
     [("Kite events 200k / 100k", 2.17, "<=", 2.5)]),
    ("pq_events_bench",
     "events 100k / 50k: 2.07 (goal <= 2.5; median of 9 interleaved rounds in processor time, spread 1.97 .. "
     "2.13); 50k 0.452 s, 100k 0.937 s\n",
     [("events 100k / 50k", 2.07, "<=", 2.5)]),
    ("pq_bench",
     "ten-minute reader / baseline, 31 days: 1.12 (goal <= 1.5; medians 412 ms / 367 ms)\n"
     "ten-minute reader 31 days / 8 days: 3.91 (linear: 3.88; medians 412 ms / 105 ms)\n"
     "ten-minute reader with filtered traces / without: 0.997 (goal <= 1.02; median of 200 pairs of 1-day reads "
     "in processor time, quartiles 0.976 .. 1.025)\n"
     "configuration 4000 / 1000 quantities: 4.21 (goal <= 5; medians 301 ms / 71 ms)\n",
     [("ten-minute reader / baseline, 31 days", 1.12, "<=", 1.5),
      ("ten-minute reader with filtered traces / without", 0.997, "<=", 1.02),
      ("configuration 4000 / 1000 quantities", 4.21, "<=", 5)]),
    ("pqdif_pqfile_bench",
     "LoadData 8000 / 4000 channels: ratio_8000_vs_4000 = 1.92 (goal <= 2.2; median of 5 interleaved rounds in "
     "processor time, spread 1.84 .. 2.67); 4000 2.139 s, 8000 4.160 s\n"
     "LoadData peak memory 8000 / 4000 channels: memory_8000_vs_4000 = 2.03 (goal: proportional to the values, "
     "2.00); 4000 251 MB (16.3 B per value), 8000 509 MB (16.5 B per value)\n",
     [("LoadData 8000 / 4000 channels: ratio_8000_vs_4000", 1.92, "<=", 2.2),
      ("LoadData peak memory 8000 / 4000 channels: memory_8000_vs_4000", 2.03, "proportional", 2.0)]),
    ("pqdif_writer_bench",
     "pqdif writer: 2.344 s, raw deflate: 2.243 s, speed ratio writer/raw = 0.96 (goal >= 0.80)\n",
     [("pqdif writer: # s, raw deflate: # s, speed ratio writer/raw", 0.96, ">=", 0.8)]),
    ("pqdif_waveform_bench",
     "transparent large pages of the system: madvise\n"
     "waveform reader / plain sequential read, large pages allowed: ratio_vs_plain_read = 0.62 (goal >= 0.5; "
     "median of 7, spread 0.55 .. 0.70); page faults per read 12\n"
     "    first read of a process, large pages refused: 0.41 (spread 0.38 .. 0.44)\n",
     [("waveform reader / plain sequential read, large pages allowed: ratio_vs_plain_read", 0.62, ">=", 0.5)]),
    ("hopper_roundtrip_bench",
     "queue client round trip / raw exchange, structured body 16384 B: ratio_vs_raw = 0.189 (goal >= 0.3; "
     "median of 86 blocks, quartiles 0.176 .. 0.203); in processor time 0.189\n",
     [("queue client round trip / raw exchange, structured body 16384 B: ratio_vs_raw", 0.189, ">=", 0.3)]),
    ("pqdif_recgen_bench",
     "compressed: record generator 24.719 s, writer alone 23.564 s (processor time), ratio_vs_writer = 0.95 "
     "(goal >= 0.80)\n",
     [("compressed: record generator # s, writer alone # s (processor time), ratio_vs_writer", 0.95, ">=", 0.8)]),
    ("pqdif_periodic_step_bench",
     "IEC 61000-3-6 report share of the periodic step: iec_share = 0.033 (goal <= 0.20)\n",
     [("IEC 61000-3-6 report share of the periodic step: iec_share", 0.033, "<=", 0.2)]),
    ("linkthread_comtrade_bench",
     "binary WriteDat / plain copy of the rows: ratio_vs_copy = 0.58 (goal >= 0.5)\n"
     "ASCII WriteDat / fprintf loop: ratio_vs_fprintf = 7.19 (goal >= 3)\n"
     "TOrvcomFile writes of 1 KB blocks / write(2): ratio_vs_write = 0.91 (goal >= 0.9; median of 16 interleaved "
     "rounds in processor time, range 0.88 .. 0.98)\n",
     [("binary WriteDat / plain copy of the rows: ratio_vs_copy", 0.58, ">=", 0.5),
      ("ASCII WriteDat / fprintf loop: ratio_vs_fprintf", 7.19, ">=", 3),
      ("TOrvcomFile writes of 1 KB blocks / write(2): ratio_vs_write", 0.91, ">=", 0.9)]),
    ("linkthread_directory_bench",
     "export list of 10000 entries: 6.34 ms (goal < 50 ms), insertion scan / ours: ratio_vs_scan = 15.9 "
     "(goal >= 10)\n",
     [("export list of 10000 entries: # ms", 6.34, "<", 50),
      ("export list of 10000 entries: insertion scan / ours: ratio_vs_scan", 15.9, ">=", 10)]),
    ("linkthread_display_bench",
     "posted display line / traced one: ratio_vs_traced = 2.72 (goal <= 3); traced 596 ns, posted 1621 ns\n",
     [("posted display line / traced one: ratio_vs_traced", 2.72, "<=", 3)]),
    ("linkthread_record_memory_bench",
     "record memory: Corvane's peak resident set size in the sample order with record 1 of 2 samples "
     "(the baseline): 11548 KB\n"
     "record 1x (2000 samples, .dat 44000 B, download 28219 B): peak 11400 KB, 0 KB above the baseline, "
     "ratio 0.00\n"
     "record 64x (128000 samples, .dat 2816000 B, download 1792219 B): peak 14356 KB, 2808 KB above the "
     "baseline, ratio 1.02 (goal <= 3)\n"
     "record 14 MB (1000000 samples, .dat 22000000 B, download 14000219 B): peak 40100 KB, 28552 KB above the "
     "baseline, ratio 1.33 (goal <= 3)\n",
     [("record 64x (128000 samples, .dat 2816000 B, download 1792219 B): peak # KB, # KB above the baseline, "
       "ratio", 1.02, "<=", 3),
      ("record 14 MB (1000000 samples, .dat 22000000 B, download 14000219 B): peak # KB, # KB above the "
       "baseline, ratio", 1.33, "<=", 3)]),
    ("linkthread_shift_bench",
     "advance of the 12 kHz channels / sequential copy: ratio_vs_copy = 0.79 (goal >= 0.5)\n",
     [("advance of the 12 kHz channels / sequential copy: ratio_vs_copy", 0.79, ">=", 0.5)]),
    ("zmodem_receive_bench",
     "8 MiB received, rz's wall time / ours: ratio_vs_rz = 0.98 (goal >= 0.5)\n"
     "8 MiB received, our processor time / rz's: cpu_vs_rz = 1.71 (goal <= 3)\n",
     [("8 MiB received, rz's wall time / ours: ratio_vs_rz", 0.98, ">=", 0.5),
      ("8 MiB received, our processor time / rz's: cpu_vs_rz", 1.71, "<=", 3)]),
]


def read(text):
    return [(f.key, f.value, f.goal.op, f.goal.bound) for f in summary.figures_of(text)[1]]


class GoalLines(unittest.TestCase):
    def test_each_benchmark_figure_goal_and_direction(self):
        for name, text, expected in ROUNDS:
            with self.subTest(benchmark=name):
                self.assertEqual(read(text), expected)

    def test_a_line_without_a_goal_is_no_figure(self):
        self.assertEqual(read("peak resident set size: 66372 KB\nlinear: 3.88\n"), [])

    def test_the_goal_met_by_each_direction(self):
        cases = [(">=", 0.5, 0.5, True), (">=", 0.5, 0.49, False), ("<=", 2.2, 2.2, True), ("<=", 2.2, 2.21, False),
                 ("<", 1, 1, False), (">", 1, 1.01, True), ("proportional", 2.0, 2.19, True), ("proportional", 2.0, 1.5, True),
                 ("proportional", 2.0, 2.21, False)]
        for op, bound, value, met in cases:
            with self.subTest(op=op, value=value):
                self.assertEqual(summary.Goal(None, op, bound).met(value), met)


class Rounds(unittest.TestCase):
    def run_summary(self, name, outputs):
        out = io.StringIO()
        outside = summary.summarise(name, outputs, out)
        return out.getvalue(), outside

    def test_median_and_spread_of_the_figure_not_of_its_goal(self):
        rounds = [ROUNDS[0][1], ROUNDS[0][1].replace("0.74", "0.40"), ROUNDS[0][1].replace("0.74", "0.80")]
        text, outside = self.run_summary("mms_bench", rounds)
        self.assertIn("read client # us/op raw # us/op ratio_vs_raw: median 0.74, spread 54 % (0.40 .. 0.80); "
                      "rounds 0.74, 0.40, 0.80; goal >= 0.5 met, but not in round 2", text)
        self.assertEqual(outside, [])

    def test_lines_whose_padding_changes_stay_one_figure(self):
        # A figure that gains a digit shifts the padding of the line.
        first = ROUNDS[1][1]
        second = first.replace("Quillset     61.9 us", "Quillset    161.9 us").replace("ratio  17.8", "ratio 117.8")
        text, outside = self.run_summary("quillset_bench", [first, second, first])
        self.assertIn("1/16 379 items: ratio: median 17.8, spread 562 % (17.8 .. 117.8); rounds 17.8, 117.8, 17.8; "
                      "OUTSIDE goal >= 20", text)
        self.assertEqual(text.count("1/16 379 items: ratio:"), 1)
        self.assertEqual(outside, ["quillset_bench: 1/16 379 items: ratio 17.8 (goal >= 20)",
                                   "quillset_bench: 1/4 1516 items: per item vs max 1.73 (goal <= 1.5)"])

    def test_a_figure_missing_from_a_round(self):
        text, _ = self.run_summary("pq_kite_events_bench", [ROUNDS[4][1], "fixture writer failed\n", ROUNDS[4][1]])
        self.assertIn("Kite events 200k / 100k: median 2.17, spread 0 % (2.17 .. 2.17); rounds 2.17, 2.17 "
                      "(in 2 of 3 rounds); goal <= 2.5 met", text)

    def test_counters_of_a_benchmark_without_goal_lines(self):
        table = ("Benchmark                      Time    CPU   Iterations UserCounters...\n"
                 "BM_Advance/iterations:4/manual_time  62.9 ms  184 ms  4 bytes_per_second=1.89409G/s "
                 "copy_ms=59.9877 ratio_vs_copy=0.953129\n")
        text, outside = self.run_summary("linkthread_shift_bench", [table, table.replace("0.953129", "0.8")])
        self.assertIn("BM_Advance/iterations:4/manual_time: ratio_vs_copy: median 0.877", text)
        self.assertIn("no goal printed", text)
        self.assertEqual(outside, [])

    def test_the_script_on_a_folder_of_rounds(self):
        with tempfile.TemporaryDirectory() as folder:
            for r, figure in enumerate(["2.47", "2.65", "2.31"], 1):
                with open(os.path.join(folder, "pq_kite_events_bench.%d" % r), "w") as f:
                    f.write(ROUNDS[4][1].replace("2.17", figure))
            out = io.StringIO()
            argv, stdout = sys.argv, sys.stdout
            sys.argv, sys.stdout = ["bench_summary.py", folder, "3", "pq_kite_events_bench"], out
            try:
                summary.main()
            finally:
                sys.argv, sys.stdout = argv, stdout
        self.assertIn("median 2.47, spread 14 % (2.31 .. 2.65); rounds 2.47, 2.65, 2.31; goal <= 2.5 met, "
                      "but not in round 2", out.getvalue())
        self.assertIn("== outside their goal (median over 3 rounds): none", out.getvalue())


if __name__ == "__main__":
    unittest.main()
