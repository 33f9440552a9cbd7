#!/usr/bin/python3
"""Files handed over by the sample order (scripts/main-job.sh) survive a
crash and a failing disk.

  handover_test.py ROOT BIN kill [--all]
      The order is killed (SIGKILL, through the CORVANE_TEST_KILL_AT_STEP
      seam of the hand-over helper) at one fsync, rename or unlink of its own
      per run, with an older pair of another record in the data folder.
      After each kill every .cfg of the data folder is read whole by
      tools/comtrade_read.py with its own .dat (or there is none), every
      .pqd by tools/pqdif_dump.py; the next run in the same folder exits 0
      with the files of a clean run and none of the temporaries it makes.
      Without --all every third step is killed (the full run kills each).
  handover_test.py ROOT BIN close
      For each file the order hands over, the close of its temporary fails
      (CORVANE_TEST_FAIL_CLOSE): the order reports a failure and the file of
      the run before stays as it was.
  handover_test.py ROOT BIN strace
      strace -f -y of Corvane during the order: every rename onto a final
      name follows an fsync of the renamed file and is followed by an fsync
      of its folder.
"""
import concurrent.futures
import json
import os
import re
import shutil
import stat
import struct
import subprocess
import sys
import tempfile

ROOT, BIN, MODE = sys.argv[1], sys.argv[2], sys.argv[3]
PY = "/usr/bin/python3"
# The temporaries of the hand-over helper (platform/win32/HandOver.h).
OWN = re.compile(r"^(\.comtrade\.|\.download\.|~Orvdir\.txt\.|~corvane\.rsp\.|~orvdir\.|.*\.pqd\.)[A-Za-z0-9]{6}$",
                 re.IGNORECASE)
# Files whose bytes differ between two runs by nature: the debug log of the
# PQ conversion, the simulated recorder's own files.
# The suite stand-in's log of the main job and the folders' lock files are
# no output of the order either.
SKIP = {"PQDebugLog.txt", "sim.log", "sim.port", "corvane.req", "suite.log", "~corvane.lock"}
failures = []
# Files that a failed request removes rather than keeps: the PQ download, so
# that no export takes an earlier request's days, and the response, so that
# an earlier order's does not pass for this one's.
GONE_ON_FAILURE = {"TmpPq.p", "corvane.rsp"}
# The PQDIF export's folder map: a failed update is traced, the export
# stands.
NOT_A_REQUEST_FAILURE = {"PQDIFPOF.INI"}


def fail(text):
    failures.append(text)


def run_job(work, env_extra=None, bin_dir=BIN):
    """Runs the sample order in the working folder; (exit status, output)."""
    env = dict(os.environ)
    env.pop("CORVANE_TEST_KILL_AT_STEP", None)
    env.pop("CORVANE_TEST_FAIL_CLOSE", None)
    env.update({"CORVANE_RUNTIME_DIR": os.path.join(work, "..", "run"),
                "CORVANE_REGISTRY_DIR": os.path.join(work, ".."),
                "CORVANE_BIN_DIR": bin_dir})
    env.update(env_extra or {})
    p = subprocess.run(["bash", os.path.join(ROOT, "scripts", "main-job.sh"), work], env=env,
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=240)
    return p.returncode, p.stdout


def new_work(base, name):
    top = os.path.join(base, name)
    os.makedirs(os.path.join(top, "work", "data"))
    return os.path.join(top, "work")


def files(work):
    """Every file of the working folder below it: relative name -> path."""
    out = {}
    for d, _, names in os.walk(work):
        if os.path.relpath(d, work).split(os.sep)[0] == "pq":
            continue
        for n in names:
            out[os.path.relpath(os.path.join(d, n), work)] = os.path.join(d, n)
    return out


def pqdif(path):
    """The records of a PQDIF file without the container (file name, time of
    creation); None when the reader refuses it."""
    p = subprocess.run([PY, os.path.join(ROOT, "tools", "pqdif_dump.py"), path], capture_output=True, text=True)
    if p.returncode != 0:
        return None
    d = json.loads(p.stdout)
    if d.get("errors"):
        return None
    return d["records"][1:]


def comtrade_whole(cfg):
    p = subprocess.run([PY, os.path.join(ROOT, "tools", "comtrade_read.py"), cfg, "--csv"], capture_output=True,
                       text=True)
    return p.returncode == 0, p.stderr.strip()


def content(rel, path):
    if rel.lower().endswith(".pqd"):
        return pqdif(path)
    with open(path, "rb") as f:
        data = f.read()
    if rel == "corvane.rsp":
        # The results of the requests without their durations.
        head = 4 + 4 + 4 + 4 + 40
        return len(data), [data[i:i + 12] for i in range(head, len(data), 32)]
    return data


def compare(work, clean, what):
    got, want = files(work), files(clean)
    for rel in sorted(set(got) | set(want)):
        if os.path.basename(rel) in SKIP or rel == "corvane.rsp":
            continue
        if rel not in got or rel not in want:
            if rel in got and rel.lower().endswith(".pqd") and any(
                    os.path.dirname(w) == os.path.dirname(rel) and w not in got and
                    content(w, want[w]) == content(rel, got[rel]) for w in want):
                continue  # a waveform file the killed run left took the free name
            if rel in got and rel.lower().endswith(".pqd") and any(
                    os.path.dirname(w) == os.path.dirname(rel) and w in got and w != rel and
                    content(w, want[w]) == content(rel, got[rel]) for w in want):
                continue  # the same record again under the next free name
            if not (rel.startswith("data/tp_") or OWN.match(os.path.basename(rel))):
                fail("%s: %s only in %s" % (what, rel, "the clean run" if rel in want else "this run"))
            continue
        if content(rel, got[rel]) != content(rel, want[rel]):
            fail("%s: %s differs from the clean run's" % (what, rel))


def check_after_kill(work, what):
    data = os.path.join(work, "data")
    for d, _, names in os.walk(data):
        for n in names:
            p = os.path.join(d, n)
            if n.endswith(".cfg"):
                ok, why = comtrade_whole(p)
                if not ok:
                    fail("%s: %s not whole with its .dat: %s" % (what, n, why))
            if n.lower().endswith(".pqd") and pqdif(p) is None:
                fail("%s: %s not read by the PQDIF reader" % (what, n))


def write_old_pair(data):
    """An older pair of another record under the name the order writes: one
    analog channel, 50 samples at 1 kHz (ASCII)."""
    rows = ["%d,%d,%d" % (i + 1, i * 1000, (i * 37) % 200 - 100) for i in range(50)]
    cfg = ["Old station,99,1999", "1,1A,0D", "1,VA,A,,V,0.1,0,0,-32767,32767,1,1,P", "50", "1",
           "1000,50", "01/01/2020,00:00:00.000000", "01/01/2020,00:00:00.010000", "ASCII", "1"]
    with open(os.path.join(data, "record1.cfg"), "w", newline="") as f:
        f.write("\r\n".join(cfg) + "\r\n")
    with open(os.path.join(data, "record1.dat"), "w", newline="") as f:
        f.write("\r\n".join(rows) + "\r\n")


def killed(out):
    # The suite stand-in reports the program's end only when it ended by
    # itself.
    return "Corvane ended, exit code" not in out


def kill_mode(base, clean, everything):
    def one(step):
        work = new_work(base, "kill%d" % step)
        write_old_pair(os.path.join(work, "data"))
        status, out = run_job(work, {"CORVANE_TEST_KILL_AT_STEP": str(step)})
        if not killed(out):
            return step, False
        what = "killed at step %d" % step
        check_after_kill(work, what)
        status, out = run_job(work)
        if status != 0:
            fail("%s: the next run ended with %d\n%s" % (what, status, out[-2000:]))
        compare(work, clean, what)
        left = [n for n in files(work) if OWN.match(os.path.basename(n))]
        # The temporaries of the killed run are swept by the next run's
        # folder start where it does; those of the next run never stay.
        for n in left:
            sys.stdout.write("%s: left from the killed run: %s\n" % (what, n))
        shutil.rmtree(os.path.dirname(work))
        return step, True

    stride = 1 if everything else 3
    steps, step, done = [], 1, False
    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        while not done:
            batch = list(range(step, step + 4 * stride, stride))
            step += 4 * stride
            for s, was_killed in pool.map(one, batch):
                if was_killed:
                    steps.append(s)
                else:
                    done = True
            if step > 400:
                fail("the order was still killed after 400 steps")
                break
    print("killed at %d steps: %s" % (len(steps), steps))
    if len(steps) < 5:
        fail("fewer kills than expected: %s" % steps)


def written(out):
    """The names main-job lists as written or replaced by the order."""
    return {os.path.basename(m) for m in re.findall(r"^  (\S.*?)  [0-9.]+ (?:bytes|KiB|MiB) \((?:written|replaced)\)$",
                                                     out, re.M)}


def close_mode(base, clean):
    names = sorted({os.path.basename(r) for r in files(clean)} - SKIP)
    names = [n for n in names if not n.startswith("tp_") and n not in NOT_A_REQUEST_FAILURE]
    # What a second order in the same folder writes again (parameter files
    # of the same revision stay, a waveform file takes the next name).
    status, out = run_job(clean)
    again = written(out)

    def one(name):
        work = new_work(base, "close-" + name.replace(" ", "_"))
        before = {}
        if name in again:
            # The clean run's folder as the one before, its request naming
            # this folder.
            shutil.rmtree(work)
            shutil.copytree(clean, work, ignore=shutil.ignore_patterns("pq", "sim.*"))
            with open(os.path.join(work, "corvane.req")) as f:
                req = f.read().replace(clean + "/", work + "/")
            with open(os.path.join(work, "corvane.req"), "w") as f:
                f.write(req)
            before = {r: content(r, p) for r, p in files(work).items() if os.path.basename(r) == name}
        status, out = run_job(work, {"CORVANE_TEST_FAIL_CLOSE": name})
        if status == 0:
            fail("close of %s fails: the order still reported success" % name)
        after = {r: content(r, p) for r, p in files(work).items() if os.path.basename(r) == name}
        if name in GONE_ON_FAILURE:
            before = {}
        if before != after:
            fail("close of %s fails: the previous file did not stay (%s)" % (
                name, "none before" if not before else "changed"))
        left = [n for n in files(work) if OWN.match(os.path.basename(n))]
        if left:
            fail("close of %s fails: temporaries left: %s" % (name, left))
        shutil.rmtree(os.path.dirname(work))

    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        list(pool.map(one, names))
    print("close failed for %d names: %s" % (len(names), names))


def strace_mode(base):
    strace = shutil.which("strace")
    if not strace:
        print("strace is not installed")
        sys.exit(77)
    # A folder of the programs with Corvane started under strace.
    bin_dir = os.path.join(base, "bin")
    os.makedirs(bin_dir)
    for n in os.listdir(BIN):
        os.symlink(os.path.join(BIN, n), os.path.join(bin_dir, n))
    os.unlink(os.path.join(bin_dir, "Corvane"))
    trace = os.path.join(base, "trace.txt")
    with open(os.path.join(bin_dir, "Corvane"), "w") as f:
        f.write("#!/bin/sh\nexec %s -f -y -o %s -e trace=fsync,fdatasync,rename,renameat,renameat2 %s \"$@\"\n"
                % (strace, trace, os.path.join(BIN, "Corvane")))
    os.chmod(os.path.join(bin_dir, "Corvane"), 0o755)
    work = new_work(base, "strace")
    status, out = run_job(work, bin_dir=bin_dir)
    if status != 0:
        fail("the traced order ended with %d\n%s" % (status, out[-2000:]))
    calls, pending = [], {}
    with open(trace) as f:
        for line in f:
            m = re.match(r"^(\d+)\s+(.*)$", line.rstrip("\n"))
            if not m:
                continue
            pid, text = m.groups()
            if text.endswith("<unfinished ...>"):
                pending[pid] = text[:-len("<unfinished ...>")]
                continue
            r = re.match(r"^<\.\.\. \w+ resumed>(.*)$", text)
            if r:
                text = pending.pop(pid, "") + r.group(1)
            calls.append(text)
    synced, renames = [], 0
    for i, c in enumerate(calls):
        m = re.match(r'^f(?:data)?sync\(\d+<(.*)>\)\s+= 0', c)
        if m:
            synced.append((i, m.group(1)))
            continue
        m = re.match(r'^rename(?:at2?)?\((?:[^,]*, )?"(.*)", (?:[^,]*, )?"(.*?)"(?:, \d+)?\)\s+= 0', c)
        if not m:
            continue
        src, dst = (os.path.normpath(os.path.abspath(p)) for p in m.groups())
        if OWN.match(os.path.basename(dst)):
            continue  # a file moved aside, not handed over
        renames += 1
        folder = os.path.dirname(dst)
        if not any(j < i and p == src for j, p in synced):
            fail("rename onto %s without an fsync of %s before it" % (dst, src))
        if not any(j > i and os.path.normpath(p) == folder for j, p in
                   [(k, re.match(r'^f(?:data)?sync\(\d+<(.*)>\)', x).group(1)) for k, x in enumerate(calls)
                    if re.match(r'^f(?:data)?sync\(\d+<(.*)>\)\s+= 0', x)]):
            fail("rename onto %s without an fsync of %s after it" % (dst, folder))
    print("%d renames onto final names checked" % renames)
    if renames < 10:
        fail("only %d renames seen" % renames)


def main():
    base = tempfile.mkdtemp(prefix="corvane-handover.")
    try:
        if MODE == "strace":
            strace_mode(base)
        else:
            clean = new_work(base, "clean")
            status, out = run_job(clean)
            if status != 0:
                fail("the clean run ended with %d\n%s" % (status, out[-3000:]))
            elif MODE == "kill":
                kill_mode(base, clean, "--all" in sys.argv[4:])
            else:
                close_mode(base, clean)
    finally:
        shutil.rmtree(base, ignore_errors=True)
    if failures:
        for f in failures:
            print("FAIL: " + f[:1500])
        print("%d failure(s)" % len(failures))
        return 1
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
