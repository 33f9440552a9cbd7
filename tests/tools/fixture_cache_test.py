#!/usr/bin/python3
"""The fixture writer's kept files: a start with the arguments of an earlier
one writes the same bytes as a start without the store; other arguments, or
a writer whose source changed, never get the files kept for the first; a
folder of an entry still being made is not taken.

usage: fixture_cache_test.py TOOLS"""
import filecmp
import os
import shutil
import subprocess
import sys
import tempfile

TOOLS = sys.argv[1]
failures = []


def files(folder):
    out = {}
    for top, _, names in os.walk(folder):
        for n in names:
            path = os.path.join(top, n)
            with open(path, "rb") as f:
                out[os.path.relpath(path, folder)] = f.read()
    return out


def write(tools, out, args, store):
    os.makedirs(out)
    env = dict(os.environ)
    env.pop("CORVANE_FIXTURE_CACHE", None)
    if store:
        env["CORVANE_FIXTURE_CACHE"] = store
    p = subprocess.run([sys.executable, os.path.join(tools, "pq_fixtures.py"), "wren", out] + args, env=env,
                       capture_output=True, text=True)
    if p.returncode != 0:
        raise SystemExit("pq_fixtures.py %s: %s" % (args, p.stderr))
    return files(out)


def check(what, got, want):
    if got != want:
        failures.append("%s: %s differ" % (what, sorted(k for k in set(got) | set(want)
                                                          if got.get(k) != want.get(k))))


with tempfile.TemporaryDirectory() as base:
    store = os.path.join(base, "store")
    os.makedirs(store)
    day = ['{"serial": 17, "days": [{"time": 1766016000}]}']
    other = ['{"serial": 18, "days": [{"time": 1766016000}]}']
    plain = write(TOOLS, os.path.join(base, "plain"), day, None)
    plain_other = write(TOOLS, os.path.join(base, "plain-other"), other, None)
    if plain == plain_other:
        failures.append("two serial numbers wrote the same files: the check below would tell nothing")
    check("first start with the store", write(TOOLS, os.path.join(base, "a"), day, store), plain)
    kept = [n for n in os.listdir(store) if not n.startswith(".")]
    if len(kept) != 1:
        failures.append("one entry expected after the first start, found %s" % os.listdir(store))
    check("start that finds the entry", write(TOOLS, os.path.join(base, "b"), day, store), plain)
    check("other arguments", write(TOOLS, os.path.join(base, "c"), other, store), plain_other)
    # A writer whose source differs (one comment more) has entries of its own.
    changed = os.path.join(base, "tools")
    shutil.copytree(TOOLS, changed, ignore=shutil.ignore_patterns("__pycache__"))
    with open(os.path.join(changed, "pq_fixtures.py"), "a") as f:
        f.write("# changed\n")
    before = set(os.listdir(store))
    check("changed writer", write(changed, os.path.join(base, "d"), day, store), plain)
    if len(set(os.listdir(store)) - before) != 1:
        failures.append("the changed writer took the old writer's entry")
    # A folder still being made (".new-...") is never read.
    unfinished = os.path.join(store, ".new-x")
    os.makedirs(unfinished)
    with open(os.path.join(unfinished, "tmpPq.p"), "wb") as f:
        f.write(b"half")
    check("beside a folder still being made", write(TOOLS, os.path.join(base, "e"), day, store), plain)
    if not filecmp.cmp(os.path.join(base, "a", "tmpPq.p"), os.path.join(base, "e", "tmpPq.p"), shallow=False):
        failures.append("the kept record differs from the first one written")

for f in failures:
    print("FAIL:", f)
print("ok" if not failures else "%d failures" % len(failures))
sys.exit(1 if failures else 0)
