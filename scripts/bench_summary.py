#!/usr/bin/python3
"""The goal figures of every benchmark over several rounds (scripts/bench.sh).

Usage: bench_summary.py <folder> <rounds> <name>...   the output of round r
of benchmark <name> is <folder>/<name>.<r>.

A goal line is a line that names a goal: "<figure> (goal <= 2.5)",
"ratio_vs_raw 0.93  (runs 0.90..0.95, goal >= 0.5)", "x = 1.9 (goal:
proportional to the values, 2.00)", "3.1 ns (goal <= 20 ns), 4.2 x the
check (goal <= 20)".  The figure of an unnamed goal is the last number
before the parenthesis that holds the goal (before the word "goal" when it
is not in one).  A goal may name its figures instead ("(goal: ratio >= 20, per item vs max <= 1.5)"): each named
figure is the number after its name, on the goal line itself or, when the
goal line ends with ":", on each of the indented lines below it.  "goal:
proportional to the values, N" is read as "at most N, give or take 10 %"
(a figure that grows less than the values meets it).

Each goal line is shown once with every number replaced by its median over
the rounds, then each of its figures with its value per round, its median,
its spread ((largest - smallest) / median) and whether the median meets the
goal; the rounds outside the goal are named.  A benchmark that prints no goal
line has its ratio counters of the benchmark table shown, without a goal.
The last lines list every figure whose median is outside its goal.
"""
import re
import statistics
import sys

# A number that stands alone: not part of a word ("100k", "x86"), of a
# dotted run ("1.2.3") or of a range's end written "0.90..0.95" (both ends
# are numbers).
NUMBER = re.compile(r"(?<![\w.])(?<!\d\.)-?\d+(?:\.\d+)?(?!\w|\.\d)|(?<=\.\.)-?\d+(?:\.\d+)?(?!\w|\.\d)")
GOAL_WORD = re.compile(r"\bgoal\b:?\s*")
# One clause of a goal: an optional figure name, the comparison, the bound.
CLAUSE = re.compile(r"\s*(?P<name>[A-Za-z_][\w ./-]*?)?\s*(?P<op><=|>=|<|>)\s*(?P<bound>-?\d+(?:\.\d+)?)")
ABOUT = re.compile(r"\s*proportional to [^,;)]*,\s*(?P<bound>-?\d+(?:\.\d+)?)")
COUNTER = re.compile(r"(\w*(?:ratio|share|_vs_)\w*)=(-?\d+(?:\.\d+)?)([kMG]?)")
SCALE = {"": 1, "k": 1e3, "M": 1e6, "G": 1e9}
AGGREGATE = re.compile(r"_(mean|median|stddev|cv)$")
PROPORTIONAL_TOLERANCE = 0.10


class Goal:
    """One goal: the figure's name (None: the number before the goal), the
    comparison ("<=", ">=", "<", ">", "proportional") and the bound."""

    def __init__(self, name, op, bound):
        self.name, self.op, self.bound = name, op, bound

    def met(self, value):
        if self.op == "<=":
            return value <= self.bound
        if self.op == ">=":
            return value >= self.bound
        if self.op == "<":
            return value < self.bound
        if self.op == ">":
            return value > self.bound
        return value <= self.bound * (1 + PROPORTIONAL_TOLERANCE)

    def text(self):
        if self.op == "proportional":
            return "proportional to the values, %g (+%d %%)" % (self.bound, PROPORTIONAL_TOLERANCE * 100)
        return "%s %g" % (self.op, self.bound)


def numbers(line):
    return list(NUMBER.finditer(line))


def goals_of(line):
    """The goals a line names, each with the place its clause starts."""
    found = []
    for word in GOAL_WORD.finditer(line):
        at = word.end()
        about = ABOUT.match(line, at)
        if about:
            found.append((word.start(), Goal(None, "proportional", float(about.group("bound")))))
            continue
        while True:
            clause = CLAUSE.match(line, at)
            if not clause:
                break
            name = clause.group("name")
            name = name.strip() if name and name.strip() else None
            found.append((word.start(), Goal(name, clause.group("op"), float(clause.group("bound")))))
            at = clause.end()
            # Further named clauses follow a comma: "ratio >= 20, per item <= 1.5".
            rest = re.match(r"\s*[a-zA-Z%]*\s*,\s*(?=[A-Za-z_][\w ./-]*?\s*(?:<=|>=|<|>))", line[at:])
            if not rest or not name:
                break
            at += rest.end()
    return found


def opening_paren(line, at):
    """The place of the parenthesis still open at `at`, or -1."""
    depth = 0
    for i in range(at - 1, -1, -1):
        if line[i] == ")":
            depth += 1
        elif line[i] == "(":
            if depth == 0:
                return i
            depth -= 1
    return -1


def head_of(line):
    """The text of a line before its first ": " (its subject: sizes and
    counts there are names, not figures), or ""."""
    colon = line.find(": ")
    return " ".join(line[:colon].split()) if colon >= 0 else ""


def label(line, start, end):
    """The name of a figure printed within line[start:end]: the line's subject
    and the text of that stretch, its numbers as "#" (the subject's kept)."""
    head = head_of(line)
    if start == 0 and head:
        start = line.find(": ") + 2
    text = " ".join(NUMBER.sub("#", line[start:end]).split())
    # The figure itself, when it ends the stretch, is no part of its name.
    text = (text[:-1] if text.endswith("#") else text).strip(" ,;:=")
    if not head:
        return text
    return head + ": " + text if text else head


def named_label(line, name):
    head = head_of(line)
    return head + ": " + name if head else name


def named_figure(line, name):
    """The number right after `name` in a line (after "=" or ":" if any)."""
    m = re.search(r"(?<![\w])" + re.escape(name) + r"\s*[=:]?\s*", line)
    if not m:
        return None
    for n in numbers(line):
        if n.start() == m.end():
            return n
    return None


class Figure:
    """A figure as one round printed it."""

    def __init__(self, key, goal, match, line):
        self.key, self.goal, self.line, self.round = key, goal, line, 0
        self.value = float(match.group()) if match else None
        self.text = match.group() if match else "?"


def figures_of(text):
    """The goal lines (with the indented lines below them) and the figures
    of one round's output, in the order printed."""
    lines, figures = [], []
    header_goals, keep = [], False
    for line in text.splitlines():
        line = line.rstrip()
        indented = line.startswith((" ", "\t")) and line.strip()
        goals = goals_of(line)
        if goals:
            lines.append(line)
            keep = True
            header_goals = []
            start = 0
            for at, goal in goals:
                close = line.find(")", at)
                if goal.name is None:
                    paren = opening_paren(line, at)
                    end = paren if paren >= 0 else at
                    before = [n for n in numbers(line) if n.end() <= end]
                    match = before[-1] if before else None
                    figures.append(Figure(label(line, start, end), goal, match, line))
                else:
                    match = named_figure(line, goal.name)
                    if match:
                        figures.append(Figure(named_label(line, goal.name), goal, match, line))
                    elif line.endswith(":"):
                        header_goals.append(goal)
                    else:
                        figures.append(Figure(named_label(line, goal.name), goal, None, line))
                start = close + 1 if close >= 0 else len(line)
        elif keep and indented:
            lines.append(line)
            for goal in header_goals:
                match = named_figure(line, goal.name)
                if match:
                    figures.append(Figure(named_label(line, goal.name), goal, match, line))
        else:
            keep = False
            header_goals = []
    return lines, figures


def counter_figures(text):
    """A benchmark table's ratio counters (no goal printed)."""
    figures = []
    for line in text.splitlines():
        fields = line.split()
        if not fields or fields[0] == "Benchmark" or AGGREGATE.search(fields[0]):
            continue
        for name, value, suffix in COUNTER.findall(line):
            f = Figure("%s: %s" % (fields[0], name), None, None, line)
            f.value = float(value) * SCALE[suffix]
            f.text = "%.3g" % f.value
            figures.append(f)
    return figures


def template(line):
    return " ".join(NUMBER.sub("#", line).split())


def decimals(text):
    return len(text.split(".")[1]) if "." in text else 0


def median_line(lines):
    """The first of lines of one shape with every number the median over them."""
    first = lines[0]
    spans = numbers(first)
    columns = [[float(n.group()) for n in numbers(l)] for l in lines]
    columns = [c for c in columns if len(c) == len(spans)]
    out, last = [], 0
    for i, n in enumerate(spans):
        values = [c[i] for c in columns]
        shown = n.group() if all(v == values[0] for v in values) else "%.*f" % (
            decimals(n.group()), statistics.median(values))
        out.append(first[last:n.start()] + shown)
        last = n.end()
    out.append(first[last:])
    return "".join(out)


def by_key(items, key):
    """Items grouped by key(item) and their place among the items of that key
    in the round, groups in the order first seen."""
    order, groups = [], {}
    for round_items in items:
        seen = {}
        for item in round_items:
            k = key(item)
            n = seen.get(k, 0)
            seen[k] = n + 1
            if (k, n) not in groups:
                order.append((k, n))
                groups[(k, n)] = []
            groups[(k, n)].append(item)
    return [groups[k] for k in order]


def summarise(name, outputs, out=None):
    """Prints a benchmark's summary; returns the figures outside their goal,
    each as "<benchmark>: <figure> <median> (goal ...)"."""
    out = out or sys.stdout
    rounds = len(outputs)
    parsed = [figures_of(text) for text in outputs]
    figures = [f for _, f in parsed]
    lines = [l for l, _ in parsed]
    if not any(figures):
        figures = [counter_figures(text) for text in outputs]
        lines = [[] for _ in outputs]
    for r, round_figures in enumerate(figures):
        for f in round_figures:
            f.round = r + 1
    print("== %s (%d rounds)" % (name, rounds), file=out)
    if not any(figures):
        print("   (no goal line)", file=out)
        return []
    for group in by_key(lines, template):
        print(median_line(group), file=out)
    outside = []
    for group in by_key(figures, lambda f: f.key):
        got = [f for f in group if f.value is not None]
        goal = group[0].goal
        if not got:
            print("    %s: figure not found (goal %s)" % (group[0].key, goal.text()), file=out)
            outside.append("%s: %s not found" % (name, group[0].key))
            continue
        values = [f.value for f in got]
        places = max(decimals(f.text) for f in got)
        median = statistics.median(values)
        spread = (max(values) - min(values)) / abs(median) * 100 if median else 0.0
        text = "    %s: median %.*f, spread %.0f %% (%.*f .. %.*f); rounds %s" % (
            group[0].key, places, median, spread, places, min(values), places, max(values),
            ", ".join(f.text for f in got))
        if len(got) < rounds:
            text += " (in %d of %d rounds)" % (len(got), rounds)
        if goal is None:
            text += "; no goal printed"
        else:
            missed = [str(f.round) for f in got if not goal.met(f.value)]
            if goal.met(median):
                text += "; goal %s met" % goal.text()
                if missed:
                    text += ", but not in round %s" % ", ".join(missed)
            else:
                text += "; OUTSIDE goal %s" % goal.text()
                outside.append("%s: %s %.*f (goal %s)" % (name, group[0].key, places, median, goal.text()))
        print(text, file=out)
    return outside


def main():
    folder, rounds, names = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
    outside = []
    for name in names:
        outputs = []
        for r in range(1, rounds + 1):
            with open("%s/%s.%d" % (folder, name, r), errors="replace") as f:
                outputs.append(f.read())
        outside += summarise(name, outputs)
    print("== outside their goal (median over %d rounds): %s" % (rounds, len(outside) or "none"))
    for line in outside:
        print("   " + line)


if __name__ == "__main__":
    main()
