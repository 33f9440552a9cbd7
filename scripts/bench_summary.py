#!/usr/bin/python3
"""The goal lines of every benchmark over several runs (scripts/bench.sh).

Usage: bench_summary.py <folder> <runs> <name>...   the output of run r of
benchmark <name> is <folder>/<name>.<r>.

A benchmark's goal lines are the lines it prints that name a goal, with the
indented lines right below them; a benchmark that prints none has its ratio
counters of the benchmark table instead.  Each line is shown with every
figure replaced by its median over the runs; below it, the goal figure (the
number before "(goal", else the one after "ratio" or "=", else the first) of
every run, and its spread: (largest - smallest) / median.
"""
import re
import statistics
import sys

NUMBER = re.compile(r"(?<![\w.])-?\d+(?:\.\d+)?(?![\w.])")
COUNTER = re.compile(r"(\w*(?:ratio|share|_vs_)\w*)=(-?\d+(?:\.\d+)?)([kMG]?)")
SCALE = {"": 1, "k": 1e3, "M": 1e6, "G": 1e9}
AGGREGATE = re.compile(r"_(mean|median|stddev|cv)$")


def goal_lines(text):
    lines, keep = [], False
    for line in text.splitlines():
        if "goal" in line.lower():
            lines.append(line.rstrip())
            keep = True
        elif keep and line.startswith((" ", "\t")) and line.strip():
            lines.append(line.rstrip())
        else:
            keep = False
    return lines


def counter_lines(text):
    lines = []
    for line in text.splitlines():
        fields = line.split()
        if not fields or fields[0] == "Benchmark" or AGGREGATE.search(fields[0]):
            continue
        for name, value, suffix in COUNTER.findall(line):
            figure = float(value) * SCALE[suffix]
            lines.append("%s: %s = %.3g" % (fields[0], name, figure))
    return lines


def template(line):
    return NUMBER.sub("#", line)


def goal_index(line, spans):
    for marker in ("(goal", "=", "ratio "):
        at = line.find(marker)
        if at < 0:
            continue
        if marker == "(goal":
            before = [i for i, (s, e) in enumerate(spans) if e <= at]
            if before:
                return before[-1]
        else:
            after = [i for i, (s, e) in enumerate(spans) if s >= at]
            if after:
                return after[0]
    return 0 if spans else None


def decimals(text):
    return len(text.split(".")[1]) if "." in text else 0


def summarise(name, outputs):
    per_run = []
    for text in outputs:
        lines = goal_lines(text) or counter_lines(text)
        per_run.append(lines)
    print("== %s (%d runs)" % (name, len(outputs)))
    if not any(per_run):
        print("   (no goal line)")
        return
    # Lines matched by their place among the lines of the same shape.
    keys, groups = [], {}
    for lines in per_run:
        seen = {}
        for line in lines:
            shape = template(line)
            k = (shape, seen.get(shape, 0))
            seen[shape] = k[1] + 1
            if k not in groups:
                keys.append(k)
                groups[k] = []
            groups[k].append(line)
    for k in keys:
        lines = groups[k]
        first = lines[0]
        spans = [m.span() for m in NUMBER.finditer(first)]
        figures = [[float(m.group()) for m in NUMBER.finditer(line)] for line in lines]
        texts = [m.group() for m in NUMBER.finditer(first)]
        out, last = [], 0
        for i, (s, e) in enumerate(spans):
            values = [f[i] for f in figures if len(f) == len(spans)]
            median = statistics.median(values)
            shown = texts[i] if all(v == values[0] for v in values) else "%.*f" % (decimals(texts[i]), median)
            out.append(first[last:s] + shown)
            last = e
        out.append(first[last:])
        print("".join(out))
        g = goal_index(first, spans)
        if g is None:
            continue
        values = [f[g] for f in figures if len(f) == len(spans)]
        median = statistics.median(values)
        spread = (max(values) - min(values)) / abs(median) * 100 if median else 0.0
        print("    goal figure per run: %s; median %.*f, spread %.0f %% (%s .. %s)%s"
              % (", ".join(texts_of(lines, g)), decimals(texts[g]), median, spread,
                 fmt(min(values), texts[g]), fmt(max(values), texts[g]),
                 "" if len(lines) == len(outputs) else "; in %d of %d runs" % (len(lines), len(outputs))))


def texts_of(lines, g):
    out = []
    for line in lines:
        found = NUMBER.findall(line)
        out.append(found[g] if g < len(found) else "?")
    return out


def fmt(value, like):
    return "%.*f" % (decimals(like), value)


def main():
    folder, runs, names = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
    for name in names:
        outputs = []
        for r in range(1, runs + 1):
            with open("%s/%s.%d" % (folder, name, r), errors="replace") as f:
                outputs.append(f.read())
        summarise(name, outputs)


if __name__ == "__main__":
    main()
