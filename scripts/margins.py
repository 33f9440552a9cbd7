#!/usr/bin/python3
"""The margin of each test case of a build folder: its time in a run
against its time limit.

usage: scripts/margins.py BUILD JUNIT [--default-limit S] [--show N]

JUNIT is the JUnit report of the run (`ctest --output-junit FILE`, relative
to BUILD as CTest takes it); the limits are the cases' TIMEOUT properties
(`ctest --show-only=json-v1`), S (300 by default) for a case without one,
as `ctest --timeout S` gives it.  Writes "margins.txt" in BUILD: one line
per case, its limit divided by its time, its time and its limit in
seconds, its name, the smallest ratio first; prints the N (10 by default)
smallest.  A case that did not pass is marked with CTest's word for it
("fail", "notrun").
"""
import argparse
import json
import os
import subprocess
import sys
import xml.etree.ElementTree as ET


def limits(build):
    out = subprocess.run(["ctest", "--show-only=json-v1"], cwd=build, check=True, capture_output=True,
                         text=True).stdout
    found = {}
    for test in json.loads(out).get("tests", []):
        props = {p["name"]: p["value"] for p in test.get("properties", [])}
        found[test["name"]] = props.get("TIMEOUT")
    return found


def times(junit):
    """(name, seconds, status) of each case of the report."""
    return [(case.get("name"), float(case.get("time") or 0), case.get("status") or "run")
            for case in ET.parse(junit).getroot().iter("testcase")]


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("build")
    ap.add_argument("junit")
    ap.add_argument("--default-limit", type=float, default=300)
    ap.add_argument("--show", type=int, default=10)
    args = ap.parse_args()
    build = os.path.abspath(args.build)
    junit = os.path.join(build, args.junit)
    if not os.path.exists(junit):
        print("margins.py: no report %s" % junit, file=sys.stderr)
        return 2
    limit_of = limits(build)
    rows = []
    for name, seconds, status in times(junit):
        limit = limit_of.get(name)
        limit = float(limit) if limit else args.default_limit
        rows.append((limit / max(seconds, 0.001), seconds, limit, name, status))
    rows.sort()
    path = os.path.join(build, "margins.txt")
    with open(path, "w") as f:
        f.write("# limit/time  time s  limit s  case\n")
        for ratio, seconds, limit, name, status in rows:
            f.write("%8.1f %9.2f %8.0f  %s%s\n" % (ratio, seconds, limit, name,
                                                    "" if status == "run" else "  (%s)" % status))
    print("margins.py: the %d smallest margins of %d cases (limit / time; all in %s):" %
          (min(args.show, len(rows)), len(rows), path))
    for ratio, seconds, limit, name, status in rows[:args.show]:
        print("  %6.1f  %7.1f s of %4.0f s  %s%s" % (ratio, seconds, limit, name,
                                                   "" if status == "run" else "  (%s)" % status))
    return 0


if __name__ == "__main__":
    sys.exit(main())
