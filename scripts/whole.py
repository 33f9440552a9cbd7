#!/usr/bin/python3
"""Runs test programs whole: every case of a program in one process.

usage: scripts/whole.py BUILD [--jobs N] [--launcher "CMD ..."] [--timeout S]
                        [--list] [--name-env VAR] [--leave-out LABEL ...]
                        [PROGRAM ...]

CTest runs the cases of a program one a process (or a suite's short cases
in groups), so a case that leaves behind what a later one trips on, or one
that reads memory an earlier case left, passes there.  This runs each
program of BUILD once with every case, in the working folder and with the
environment CTest gives it (read from `ctest --show-only=json-v1`), and
fails when any program fails.  Cases whose name ends in "InFreshProcess"
check the state of a process that has run nothing before them: they are
left out here and run alone under CTest.

PROGRAM names the programs to run (their file names, e.g. mms_stack_test);
none runs every one.  --launcher puts a command before each program (e.g.
valgrind), --name-env sets VAR to the program's file name in its environment
(for the launcher's log names).  --leave-out LABEL (repeatable) leaves out
too the cases CTest has with that label (e.g. those that wait out a peer's
time-outs and ran alone already), whatever their time.  --list prints the
programs and runs nothing.  Each program's
time is printed; the output of a failing one follows its line.
"""
import argparse
import json
import os
import shlex
import subprocess
import sys
import time
from concurrent.futures import ThreadPoolExecutor

FRESH = "*InFreshProcess"


def programs(build, leave_out=()):
    """The test programs of the build: program -> (launcher, folder,
    environment, the filters of the cases left out: those of a fresh process
    and those with a label of leave_out)."""
    out = subprocess.run(["ctest", "--show-only=json-v1"], cwd=build, check=True,
                         capture_output=True, text=True).stdout
    found = {}
    labelled = []
    for test in json.loads(out).get("tests", []):
        command = test.get("command") or []
        at = next((i for i, a in enumerate(command) if a.startswith("--gtest_filter=")), None)
        if not at:
            continue
        prog = command[at - 1]
        props = {p["name"]: p["value"] for p in test.get("properties", [])}
        case = command[at][len("--gtest_filter="):]
        if set(props.get("LABELS") or []) & set(leave_out):
            labelled.append((prog, case))
        if prog in found:
            continue
        env = dict(os.environ)
        prefix = command[:at - 1]
        # CTest's launcher: "/usr/bin/env NAME=value ..." before the program.
        if prefix and os.path.basename(prefix[0]) == "env":
            for a in prefix[1:]:
                name, _, value = a.partition("=")
                env[name] = value
            prefix = []
        for a in props.get("ENVIRONMENT") or []:
            name, _, value = a.partition("=")
            env[name] = value
        found[prog] = (prefix, props.get("WORKING_DIRECTORY") or build, env, [FRESH])
    for prog, case in labelled:
        found[prog][3].append(case)
    return found


def run_one(prog, plan, launcher, timeout, name_env):
    prefix, workdir, env, left_out = plan
    if name_env:
        env = dict(env, **{name_env: os.path.basename(prog)})
    cmd = launcher + prefix + [prog, "--gtest_also_run_disabled_tests", "--gtest_filter=-" + ":".join(left_out)]
    start = time.monotonic()
    try:
        p = subprocess.run(cmd, cwd=workdir, env=env, stdin=subprocess.DEVNULL,
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=timeout)
        rc, output = p.returncode, p.stdout.decode(errors="replace")
    except subprocess.TimeoutExpired as e:
        rc = "timed out after %d s" % timeout
        output = (e.stdout or b"").decode(errors="replace")
    return prog, rc, output, time.monotonic() - start


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("build")
    ap.add_argument("names", nargs="*")
    ap.add_argument("--jobs", type=int, default=1)
    ap.add_argument("--launcher", default="")
    ap.add_argument("--timeout", type=int, default=1800)
    ap.add_argument("--list", action="store_true")
    ap.add_argument("--name-env", default="", help="a variable set to the program's file name")
    ap.add_argument("--leave-out", action="append", default=[], metavar="LABEL")
    args = ap.parse_intermixed_args()
    build = os.path.abspath(args.build)
    found = programs(build, args.leave_out)
    if args.names:
        by_name = {os.path.basename(p): p for p in found}
        missing = [n for n in args.names if n not in by_name]
        if missing:
            print("whole.py: no test program named %s in %s" % (", ".join(missing), build), file=sys.stderr)
            return 2
        found = {by_name[n]: found[by_name[n]] for n in args.names}
    if args.list:
        for p in found:
            print(p)
        return 0
    launcher = shlex.split(args.launcher)
    failed = []
    start = time.monotonic()
    with ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
        for prog, rc, output, seconds in pool.map(lambda p: run_one(p, found[p], launcher, args.timeout, args.name_env), found):
            name = os.path.basename(prog)
            if rc == 0:
                print("whole.py: %s passed in %.0f s" % (name, seconds), flush=True)
            else:
                failed.append(name)
                print("whole.py: %s FAILED (%s) in %.0f s\n%s" % (name, rc, seconds, output), flush=True)
    print("whole.py: %d programs in %.0f s, %d failed%s" % (len(found), time.monotonic() - start, len(failed),
                                                         ": " + ", ".join(failed) if failed else ""))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
