#!/usr/bin/python3
"""Runs scripts/whole.py on a small CTest tree made here: two programs whose
cases CTest runs one a process, each program a script that records how it
was started (its cases' filter, folder and environment) and fails when
told to.  Shows: every case but those named "...InFreshProcess" in one
process, in the folder and environment CTest gives; the cases of a label
left out with --leave-out, those of other labels not; a failing program
fails the run and its output is shown; an unknown program name is
refused."""
import json
import os
import subprocess
import sys
import tempfile

WHOLE = sys.argv[1]
failures = []


def check(what, ok, detail=""):
    if not ok:
        failures.append("%s: %s" % (what, detail))


with tempfile.TemporaryDirectory() as tmp:
    record = os.path.join(tmp, "record")
    os.mkdir(os.path.join(tmp, "work"))
    progs = {}
    for name, fails in (("first_test", False), ("second_test", True)):
        path = os.path.join(tmp, name)
        with open(path, "w") as f:
            f.write("#!%s\nimport json, os, sys\n" % sys.executable)
            f.write("with open(%r, 'a') as r:\n" % record)
            f.write("    r.write(json.dumps({'prog': %r, 'args': sys.argv[1:], 'cwd': os.getcwd(),\n" % name)
            f.write("                        'A': os.environ.get('A'), 'B': os.environ.get('B')}) + '\\n')\n")
            if fails:
                f.write("if os.environ.get('WHOLE_TEST_FAIL'):\n    print('[  FAILED  ] Suite.Two')\n"
                        "    sys.exit(1)\n")
        os.chmod(path, 0o755)
        progs[name] = path
    cases = [("first_test", "Suite.One", ""), ("first_test", "Suite.Long", "outwaits"),
             ("first_test", "Suite.StateInFreshProcess", ""), ("second_test", "Other.Two", "waiting")]
    with open(os.path.join(tmp, "CTestTestfile.cmake"), "w") as f:
        for prog, case, label in cases:
            f.write('add_test(%s "/usr/bin/env" "A=from-launcher" "%s" "--gtest_filter=%s" '
                    '"--gtest_also_run_disabled_tests")\n' % (case, progs[prog], case))
            f.write('set_tests_properties(%s PROPERTIES WORKING_DIRECTORY "%s/work" ENVIRONMENT "B=from-ctest"%s)\n'
                    % (case, tmp, ' LABELS "%s"' % label if label else ""))

    def run(*args, env=None):
        if os.path.exists(record):
            os.unlink(record)
        p = subprocess.run([sys.executable, WHOLE, tmp] + list(args), capture_output=True, text=True,
                           env=dict(os.environ, **(env or {})))
        runs = []
        if os.path.exists(record):
            with open(record) as r:
                runs = [json.loads(line) for line in r]
        return p.returncode, p.stdout + p.stderr, {r["prog"]: r for r in runs}, len(runs)

    rc, out, runs, count = run()
    check("plain run passes", rc == 0, out)
    check("one process a program", count == 2 and set(runs) == {"first_test", "second_test"}, str(runs))
    first = runs.get("first_test", {})
    check("every case but the fresh-process ones",
          first.get("args") == ["--gtest_also_run_disabled_tests", "--gtest_filter=-*InFreshProcess"], str(first))
    check("CTest's folder", first.get("cwd") == os.path.join(tmp, "work"), str(first))
    check("CTest's environment", (first.get("A"), first.get("B")) == ("from-launcher", "from-ctest"), str(first))

    rc, out, runs, count = run("--leave-out", "outwaits")
    check("with a label left out passes", rc == 0, out)
    check("the labelled case left out", runs.get("first_test", {}).get("args", [])[-1:]
          == ["--gtest_filter=-*InFreshProcess:Suite.Long"], str(runs))
    check("a case of another label kept",
          runs.get("second_test", {}).get("args", [])[-1:] == ["--gtest_filter=-*InFreshProcess"], str(runs))

    rc, out, runs, count = run("second_test", env={"WHOLE_TEST_FAIL": "1"})
    check("a failing program fails the run", rc == 1, out)
    check("only the program named", count == 1 and "second_test" in runs, str(runs))
    check("its output shown", "second_test FAILED (1)" in out and "[  FAILED  ] Suite.Two" in out, out)

    rc, out, runs, count = run("third_test")
    check("an unknown program refused", rc == 2 and "no test program named third_test" in out and count == 0, out)

for f in failures:
    print("FAIL " + f)
print("%d failures" % len(failures))
sys.exit(1 if failures else 0)
