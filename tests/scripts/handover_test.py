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
  handover_test.py ROOT BIN userfiles
      Files and a folder of a user named as the program's temporaries were
      named before (tests/scripts/own_temporaries.py), and a user's folder
      "~cv-tmp.XYZ789" with "Orvdir" and "Orvdir_c", in the working, the
      data and the export's folders: all there with their bytes after an
      order, after a killed order and after the rerun; a staging folder a
      killed run left (with the program's mark) is swept by the order.
  handover_test.py ROOT BIN aside
      Killed once the old record1.cfg is moved aside, then an order whose
      link fails: the old pair whole or neither file, no temporary.
  handover_test.py ROOT BIN waveform
      Killed at each step of the waveform export (CORVANE_TEST_KILL_UNDER
      the device's folder): the next run leaves no temporary.
  handover_test.py ROOT BIN download
      An order that keeps record 1 as its raw download "tp_1.0a"
      (OptionFlags 0) over an earlier download of it: with the link cut
      after 10 000 bytes of the record, with the recorder silent after
      16 384 bytes and killed (SIGKILL) in the download, "tp_1.0a" keeps
      the earlier bytes and no partial file is under a final name; killed
      at each step of the hand-overs in the data folder, "tp_1.0a" is the
      earlier download or the whole new one, and the next run is whole.
  handover_test.py ROOT BIN strace
      strace -f -y of Corvane during the order: every rename onto a final
      name follows an fsync of the renamed file and is followed by an fsync
      of its folder; every folder made is followed by an fsync of its
      parent.

MODE/KofN runs part K of N of the steps killed (kill, waveform, download,
whose other orders are shared out among the parts too) or of the files
whose close fails (close); tests/scripts/parts.py.

  handover_test.py ROOT BIN clean DIR
  handover_test.py ROOT BIN download-clean DIR
      The clean run of the sample order (of the download order) in DIR, for
      the parts of the modes that compare with it: "--clean DIR" after kill,
      userfiles, aside and waveform (download-clean's DIR after download)
      takes it instead of a clean run of their own.  A DIR that is there
      already is made anew only when it holds the mark of an earlier one.
  handover_test.py ROOT BIN clean-remove DIR
      Removes such a DIR (with its mark).
"""
import concurrent.futures
import json
import os
import re
import shutil
import signal
import stat
import struct
import subprocess
import sys
import tempfile
import time

ROOT, BIN, MODE = sys.argv[1], sys.argv[2], sys.argv[3]
# The shared clean run of this mode's parts, when one was made for them.
CLEAN = sys.argv[sys.argv.index("--clean") + 1] if "--clean" in sys.argv[4:-1] else None
# The mark of a folder of a shared clean run: the mode that made it, and
# "whole" once the run succeeded.
CLEAN_MARK = ".handover-clean"
PY = "/usr/bin/python3"
sys.path.insert(0, os.path.join(ROOT, "tests", "scripts"))
import own_temporaries  # noqa: E402  (the program's temporaries, named in its own header)
import parts  # noqa: E402  (a mode's rows in parts: MODE/KofN)
MODE, PART = parts.split(MODE)

# The temporaries of the hand-over helper (platform/win32/HandOver.h).
own = own_temporaries.matcher(ROOT)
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


def run_job(work, env_extra=None, bin_dir=BIN, args=()):
    """Runs the sample order in the working folder; (exit status, output)."""
    env = dict(os.environ)
    env.pop("CORVANE_TEST_KILL_AT_STEP", None)
    env.pop("CORVANE_TEST_FAIL_CLOSE", None)
    env.update({"CORVANE_RUNTIME_DIR": os.path.join(work, "..", "run"),
                "CORVANE_REGISTRY_DIR": os.path.join(work, ".."),
                "CORVANE_BIN_DIR": bin_dir})
    env.pop("CORVANE_TEST_KILL_UNDER", None)
    env.update(env_extra or {})
    p = subprocess.run(["bash", os.path.join(ROOT, "scripts", "main-job.sh"), work, *args], env=env,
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
    creation) and without their places in the file, which follow the
    container's length, that of the file's name; None when the reader
    refuses it."""
    p = subprocess.run([PY, os.path.join(ROOT, "tools", "pqdif_dump.py"), path], capture_output=True, text=True)
    if p.returncode != 0:
        return None
    d = json.loads(p.stdout)
    if d.get("errors"):
        return None
    return [{k: v for k, v in r.items() if k not in ("offset", "next")} for r in d["records"][1:]]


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


# The contents of the clean run's files, read once: the clean run stays as
# it is while the rows compare with it.
clean_contents = {}


def clean_content(rel, path):
    if path not in clean_contents:
        clean_contents[path] = content(rel, path)
    return clean_contents[path]


def compare(work, clean, what):
    got, want = files(work), files(clean)
    for rel in sorted(set(got) | set(want)):
        if os.path.basename(rel) in SKIP or rel == "corvane.rsp":
            continue
        if rel not in got or rel not in want:
            if rel in got and rel.lower().endswith(".pqd") and any(
                    os.path.dirname(w) == os.path.dirname(rel) and w not in got and
                    clean_content(w, want[w]) == content(rel, got[rel]) for w in want):
                continue  # a waveform file the killed run left took the free name
            if rel in got and rel.lower().endswith(".pqd") and any(
                    os.path.dirname(w) == os.path.dirname(rel) and w in got and w != rel and
                    clean_content(w, want[w]) == content(rel, got[rel]) for w in want):
                continue  # the same record again under the next free name
            if not (rel.startswith("data/tp_") or own(os.path.basename(rel))):
                fail("%s: %s only in %s" % (what, rel, "the clean run" if rel in want else "this run"))
            continue
        if content(rel, got[rel]) != clean_content(rel, want[rel]):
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


def temporaries(work):
    """The program's temporaries anywhere below the working folder (files
    and folders)."""
    out = []
    for d, dirs, names in os.walk(work):
        out += [os.path.relpath(os.path.join(d, n), work) for n in dirs + names if own(n)]
    return out


def killed(out):
    # The suite stand-in reports the program's end only when it ended by
    # itself.
    return "Corvane ended, exit code" not in out


def kill_each(base, clean, label, stride, setup, env_of, after_kill=None):
    """Runs the order killed at step 1, 1 + stride, ... (those of this run's
    part) until it runs through, each in a folder of its own prepared by
    setup(work) with the environment env_of(work) besides the step; after
    each kill (checked by after_kill(work, what) as well, when given) the
    next run leaves the files of a clean run and no temporary.  The steps
    killed and the first step that was not: the order is killed at every
    step before its end and at none after it, so that step says in each
    part how many steps the whole table kills (kills_fewer_than below)."""
    def one(step):
        work = new_work(base, "%s%d" % (label, step))
        setup(work)
        status, out = run_job(work, dict(env_of(work), CORVANE_TEST_KILL_AT_STEP=str(step)))
        if not killed(out):
            return step, False
        what = "%s: killed at step %d" % (label, step)
        check_after_kill(work, what)
        if after_kill:
            after_kill(work, what)
        status, out = run_job(work)
        if status != 0:
            fail("%s: the next run ended with %d\n%s" % (what, status, out[-2000:]))
        compare(work, clean, what)
        # The temporaries of the killed run are swept by the next run, in
        # its folders and their own subfolders; those of the next run never
        # stay.
        for n in temporaries(work):
            fail("%s: left after the next run: %s" % (what, n))
        shutil.rmtree(os.path.dirname(work))
        return step, True

    # One step after the other: a step past the end runs the order through,
    # so a step tried ahead of the answer of the one before would be a whole
    # order more for nothing.  The parts of the table run beside each other.
    steps, end = [], None
    for s in parts.steps(1, stride, PART):
        if s > 400:
            fail("the order was still killed after 400 steps")
            break
        if not one(s)[1]:
            end = s
            break
        steps.append(s)
    print("%s: killed at %d steps: %s; not killed at step %s" % (label, len(steps), steps, end))
    return steps, end


def kills_fewer_than(count, stride, end):
    """Whether the whole table (every part) killed fewer than count steps,
    the first step not killed in this part being end."""
    return end is not None and end <= 1 + stride * (count - 1)


def kill_mode(base, clean, everything):
    stride = 1 if everything else 3
    steps, end = kill_each(base, clean, "kill", stride, lambda work: write_old_pair(os.path.join(work, "data")),
                           lambda work: {})
    if kills_fewer_than(5, stride, end):
        fail("fewer kills than expected: %s, step %d not killed" % (steps, end))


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
        left = [n for n in files(work) if own(os.path.basename(n))]
        if left:
            fail("close of %s fails: temporaries left: %s" % (name, left))
        shutil.rmtree(os.path.dirname(work))

    names = parts.mine(names, PART)
    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        list(pool.map(one, names))
    print("close failed for %d names: %s" % (len(names), names))


def export_folders(work):
    """The waveform export's subfolders (<device>/<circuit>) of a run's data
    folder, relative to it."""
    out = []
    for d, _, names in os.walk(os.path.join(work, "data")):
        if any(n.lower().endswith(".pqd") for n in names) and d != os.path.join(work, "data"):
            out.append(os.path.relpath(d, os.path.join(work, "data")))
    return sorted(out)


# A user's folder named as the program's staging folders are, with the
# files a staging folder holds: not the program's, as it has not its mark.
USER_STAGE = ("~cv-tmp.XYZ789/Orvdir", "~cv-tmp.XYZ789/Orvdir_c")


def put_user_files(work, subfolders):
    """Files (and a folder with a file) of each form the temporaries had
    before, and a folder of the staging folders' form, in the working
    folder, the data folder and the export's subfolders; their names ->
    bytes."""
    made = {}
    for sub in ["", "data"] + [os.path.join("data", x) for x in subfolders]:
        folder = os.path.join(work, sub)
        os.makedirs(folder, exist_ok=True)
        names = [n + "Orvdir" if n.endswith("/") else n for n in own_temporaries.USER_NAMES] + list(USER_STAGE)
        for name in names:
            path = os.path.join(folder, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            data = ("a user's file %s\r\n" % os.path.relpath(path, work)).encode()
            with open(path, "wb") as f:
                f.write(data)
            made[path] = data
    return made


def put_left_stage(folder):
    """A staging folder a killed run left: the file staged there and the
    mark that names the folder (its device and inode in hexadecimal)."""
    path = os.path.join(folder, own_temporaries.stem(ROOT) + "Lf7Kq2")
    os.mkdir(path)
    st = os.stat(path)
    with open(os.path.join(path, own_temporaries.stem(ROOT) + "stage"), "w") as f:
        f.write("%x:%x\n" % (st.st_dev, st.st_ino))
    with open(os.path.join(path, "Orvdir"), "wb") as f:
        f.write(b"a staged directory")
    return path


def check_user_files(made, what):
    for path, data in made.items():
        try:
            with open(path, "rb") as f:
                got = f.read()
        except OSError as e:
            fail("%s: the user's %s is gone (%s)" % (what, path, e.strerror))
            continue
        if got != data:
            fail("%s: the user's %s changed" % (what, path))


def userfiles_mode(base, clean):
    """User files of each old temporary form stay, with their bytes, after
    an order, a killed order and the rerun."""
    work = new_work(base, "userfiles")
    made = put_user_files(work, export_folders(clean))
    left = put_left_stage(os.path.join(work, "data"))
    status, out = run_job(work)
    if status != 0:
        fail("the order among the user's files ended with %d\n%s" % (status, out[-2000:]))
    check_user_files(made, "after an order")
    if os.path.exists(left):
        fail("the staging folder a killed run left was not swept: %s" % os.listdir(left))
    step = 40
    while step > 1:
        status, out = run_job(work, {"CORVANE_TEST_KILL_AT_STEP": str(step)})
        if killed(out):
            break
        step //= 2
    else:
        fail("the order was never killed")
    check_user_files(made, "after an order killed at step %d" % step)
    status, out = run_job(work)
    if status != 0:
        fail("the rerun among the user's files ended with %d\n%s" % (status, out[-2000:]))
    check_user_files(made, "after the rerun")
    users = {os.path.relpath(p, work) for p in made} | {os.path.relpath(os.path.dirname(p), work) for p in made}
    for n in temporaries(work):
        if n not in users:
            fail("after the rerun: temporary left: %s" % n)
    print("%d user files checked, the order killed at step %d" % (len(made), step))


def read_bytes(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError:
        return None


def aside_mode(base, clean):
    """Killed once the old configuration file is aside, then an order whose
    link fails: the old pair whole again; then the rerun."""
    work = new_work(base, "aside")
    data = os.path.join(work, "data")
    write_old_pair(data)
    old = {n: read_bytes(os.path.join(data, n)) for n in ("record1.cfg", "record1.dat")}
    status, out = run_job(work, {"CORVANE_TEST_KILL_AT_STEP": "aside"})
    if not killed(out) or os.path.exists(os.path.join(data, "record1.cfg")):
        fail("the order was not killed with the old configuration file aside\n%s" % out[-2000:])
    status, out = run_job(work, args=("--no-recorder",))
    if status == 0:
        fail("the order without a recorder succeeded")
    got = {n: read_bytes(os.path.join(data, n)) for n in old}
    if got != old and got != {n: None for n in old}:
        fail("after the kill and an order whose link failed: neither the old pair whole nor no file: %s" %
             {n: (v == old[n]) if v is not None else None for n, v in got.items()})
    for n in temporaries(work):
        fail("after an order whose link failed: temporary left: %s" % n)
    check_after_kill(work, "after an order whose link failed")
    status, out = run_job(work)
    if status != 0:
        fail("the rerun ended with %d\n%s" % (status, out[-2000:]))
    compare(work, clean, "the rerun")
    print("old pair after the kill and the failed order: %s" % ("whole" if got == old else "none"))


def waveform_mode(base, clean):
    """Killed at every step of the waveform export (below the device's
    folder of the export): the next order leaves no temporary."""
    subfolders = export_folders(clean)
    device = sorted({x.split(os.sep)[0] for x in subfolders})
    if not device:
        fail("the clean run exported no waveform file")
        return

    steps, end = kill_each(base, clean, "wave", 1, lambda work: None,
                           lambda work: {"CORVANE_TEST_KILL_UNDER": os.path.join(work, "data", device[0])})
    if kills_fewer_than(3, 1, end):
        fail("fewer kills in the waveform export than expected: %s, step %d not killed" % (steps, end))


def download_order(work):
    """The record directory, then record 1 kept as its raw download."""
    data = os.path.join(work, "data") + "/"
    with open(os.path.join(ROOT, "scripts", "sample", "corvane.req")) as f:
        sample = f.read()
    head = sample[:sample.index("[General]")]
    password = subprocess.run([PY, os.path.join(ROOT, "tools", "request_password.py"), "--password", "secret",
                               "--device", "Substation North", "--serial", "17", "--types", "1,2",
                               "--dates", ","], check=True, capture_output=True, text=True).stdout.strip()
    with open(os.path.join(work, "corvane.req"), "w") as f:
        f.write(head.replace("@DATA@", data).replace("@PASSWORD@", password) +
                "[General]\nNbRequest=2\n[Request1]\nRequestType=1\nOrigin=3\nSubOrvs=1\nFilters=255\n"
                "DataPath=%s\n[Request2]\nRequestType=2\nRecordNum=1\nSubOrvNum=0\nOrigin=3\nDataPath=%s\n"
                "OptionFlags=0\n" % (data, data))


def result_codes(work):
    """The error code of each request in the response file."""
    sys.path.insert(0, os.path.join(ROOT, "tools"))
    import rsp_read  # noqa: E402  (the suite's reader of the response file)
    data = read_bytes(os.path.join(work, "corvane.rsp"))
    return [r["error_code"] for r in rsp_read.parse(data)[1]] if data else None


def corvane_of(work, within=20.0):
    """The pid of the Corvane that run_job started for work."""
    mark = ("CORVANE_RUNTIME_DIR=" + os.path.join(work, "..", "run")).encode()
    end = time.monotonic() + within
    while time.monotonic() < end:
        for d in filter(str.isdigit, os.listdir("/proc")):
            try:
                if not open("/proc/%s/cmdline" % d, "rb").read().split(b"\0")[0].endswith(b"/Corvane"):
                    continue
                if mark in open("/proc/%s/environ" % d, "rb").read().split(b"\0"):
                    return int(d)
            except OSError:
                continue
        time.sleep(0.01)
    return None


def clean_download(base):
    """The clean run of the download order in base; its folder, or None
    when it failed."""
    clean = new_work(base, "clean")
    download_order(clean)
    status, out = run_job(clean)
    if status != 0:
        fail("the clean download order ended with %d\n%s" % (status, out[-3000:]))
        return None
    return clean


def clean_sample(base):
    """The clean run of the sample order in base; its folder, or None when
    it failed."""
    clean = new_work(base, "clean")
    status, out = run_job(clean)
    if status != 0:
        fail("the clean run ended with %d\n%s" % (status, out[-3000:]))
        return None
    return clean


def make_shared_clean(folder, make):
    """The clean run make(folder) in folder for the parts of a mode, marked
    whole when it succeeded."""
    mark = os.path.join(folder, CLEAN_MARK)
    if os.path.exists(folder):
        if not os.path.isfile(mark):
            fail("%s is there already and holds no mark of a clean run: not replaced" % folder)
            return
        shutil.rmtree(folder)
    os.makedirs(folder)
    with open(mark, "w") as f:
        f.write("%s\n" % MODE)
    if make(folder):
        with open(mark, "a") as f:
            f.write("whole\n")


def shared_clean(folder):
    """The folder of the shared clean run in folder, or None (a failure)
    when it is not there whole."""
    try:
        with open(os.path.join(folder, CLEAN_MARK)) as f:
            whole = "whole" in f.read().split()
    except OSError:
        whole = False
    if not whole:
        fail("no whole clean run in %s (its fixture failed or did not run)" % folder)
        return None
    return os.path.join(folder, "clean", "work")


def download_mode(base):
    """The raw download replaces the earlier one only whole."""
    clean = shared_clean(CLEAN) if CLEAN else clean_download(base)
    if clean is None:
        return
    whole = read_bytes(os.path.join(clean, "data", "tp_1.0a"))
    # An earlier download of the record: its header, the samples of another
    # moment.
    earlier = whole[:214] + bytes(b ^ 0x5A for b in whole[214:])
    finals = set(files(clean)) - {"corvane.req", "corvane.rsp"}

    def setup(work):
        download_order(work)
        with open(os.path.join(work, "data", "tp_1.0a"), "wb") as f:
            f.write(earlier)

    def partial_under_final(work, what):
        for rel, path in files(work).items():
            if own(os.path.basename(rel)) or os.path.basename(rel) in SKIP:
                continue
            if rel not in finals and rel not in ("corvane.req", "corvane.rsp"):
                fail("%s: %s is under a final name" % (what, rel))
        got = read_bytes(os.path.join(work, "data", "tp_1.0a"))
        if got != earlier:
            fail("%s: tp_1.0a is %s, not the earlier download" % (
                what, "gone" if got is None else "%d other bytes" % len(got)))

    def faulty(label, fault, code):
        work = new_work(base, label)
        setup(work)
        status, out = run_job(work, {"CORVANE_SIM_ARGS": "--fault " + fault})
        codes = result_codes(work)
        if status != 2 or not codes or codes[1] != code:
            fail("%s: exit %d, results %s, not request 2 failing with %d\n%s" % (label, status, codes, code,
                                                                                 out[-2000:]))
        partial_under_final(work, label)
        for n in temporaries(work):
            fail("%s: temporary left: %s" % (label, n))

    def killed_in_download():
        label = "killed in the download"
        work = new_work(base, "killed")
        setup(work)
        env = dict(os.environ, CORVANE_RUNTIME_DIR=os.path.join(work, "..", "run"),
                   CORVANE_REGISTRY_DIR=os.path.join(work, ".."), CORVANE_BIN_DIR=BIN,
                   CORVANE_SIM_ARGS="--fault silent-in-record:16384")
        for k in ("CORVANE_TEST_KILL_AT_STEP", "CORVANE_TEST_FAIL_CLOSE", "CORVANE_TEST_KILL_UNDER"):
            env.pop(k, None)
        job = subprocess.Popen(["bash", os.path.join(ROOT, "scripts", "main-job.sh"), work], env=env,
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        pid = corvane_of(work)
        data = os.path.join(work, "data")
        seen = None
        end = time.monotonic() + 60
        while pid and seen is None and time.monotonic() < end:
            for n in os.listdir(data):
                try:
                    if own(n) and os.path.getsize(os.path.join(data, n)) >= 214 + 16384:
                        seen = n
                except OSError:
                    pass
            time.sleep(0.01)
        if pid:
            os.kill(pid, signal.SIGKILL)
        out, _ = job.communicate(timeout=240)
        if seen is None:
            fail("%s: no download seen in its temporary (Corvane %s)\n%s" % (label, pid, out[-2000:]))
            return
        partial_under_final(work, label)
        status, out = run_job(work)
        if status != 0 or read_bytes(os.path.join(data, "tp_1.0a")) != whole:
            fail("%s: the next run ended with %d, tp_1.0a %s whole\n%s" % (
                label, status, "is" if read_bytes(os.path.join(data, "tp_1.0a")) == whole else "not",
                out[-2000:]))
        for n in temporaries(work):
            fail("%s: left after the next run: %s" % (label, n))

    def earlier_or_whole(work, what):
        got = read_bytes(os.path.join(work, "data", "tp_1.0a"))
        if got not in (earlier, whole):
            fail("%s: tp_1.0a neither the earlier download nor the whole one (%s)" % (
                what, "gone" if got is None else "%d bytes" % len(got)))

    others = [lambda: faulty("cut", "tcp-cut:10000", 1005), lambda: faulty("silent", "silent-in-record:16384", 1008),
              killed_in_download]
    with concurrent.futures.ThreadPoolExecutor(3) as pool:
        jobs = [pool.submit(job) for job in parts.mine(others, PART)]
        steps, end = kill_each(base, clean, "step", 1, setup,
                               lambda work: {"CORVANE_TEST_KILL_UNDER": os.path.join(work, "data")},
                               earlier_or_whole)
        for j in jobs:
            j.result()
    # The directory's files and the download: an fsync, a rename and the
    # folder's fsync each.
    if kills_fewer_than(3, 1, end):
        fail("fewer kills in the data folder than expected: %s, step %d not killed" % (steps, end))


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
        f.write("#!/bin/sh\nexec %s -f -y -o %s -e trace=fsync,fdatasync,rename,renameat,renameat2,mkdir,mkdirat %s \"$@\"\n"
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
    synced, renames, made = [], 0, 0
    for i, c in enumerate(calls):
        m = re.match(r'^mkdir(?:at)?\((?:[^,]*, )?"(.*?)", [0-7]+\)\s+= 0', c)
        if m:
            made += 1
            parent = os.path.dirname(os.path.normpath(os.path.abspath(m.group(1))))
            if not any(re.match(r'^f(?:data)?sync\(\d+<%s/?>\)\s+= 0' % re.escape(parent), x) for x in calls[i + 1:]):
                fail("folder %s made without an fsync of %s after it" % (m.group(1), parent))
            continue
        m = re.match(r'^f(?:data)?sync\(\d+<(.*)>\)\s+= 0', c)
        if m:
            synced.append((i, m.group(1)))
            continue
        m = re.match(r'^rename(?:at2?)?\((?:[^,]*, )?"(.*)", (?:[^,]*, )?"(.*?)"(?:, \d+)?\)\s+= 0', c)
        if not m:
            continue
        src, dst = (os.path.normpath(os.path.abspath(p)) for p in m.groups())
        if own(os.path.basename(dst)):
            # A file moved aside, or a flushed file waiting under another
            # temporary name: not handed over yet.
            if any(j < i and p == src for j, p in synced):
                synced.append((i, dst))
            continue
        renames += 1
        folder = os.path.dirname(dst)
        if not any(j < i and p == src for j, p in synced):
            fail("rename onto %s without an fsync of %s before it" % (dst, src))
        if not any(j > i and os.path.normpath(p) == folder for j, p in
                   [(k, re.match(r'^f(?:data)?sync\(\d+<(.*)>\)', x).group(1)) for k, x in enumerate(calls)
                    if re.match(r'^f(?:data)?sync\(\d+<(.*)>\)\s+= 0', x)]):
            fail("rename onto %s without an fsync of %s after it" % (dst, folder))
    print("%d renames onto final names and %d folders made checked" % (renames, made))
    if made < 2:
        fail("only %d folders made seen (the export's device and circuit folders)" % made)
    if renames < 10:
        fail("only %d renames seen" % renames)


def main():
    if PART and MODE not in ("kill", "close", "waveform", "download"):
        print("mode %s has no rows to run in parts" % MODE)
        return 2
    if MODE in ("clean", "download-clean", "clean-remove"):
        if len(sys.argv) != 5:
            print("mode %s takes one folder" % MODE)
            return 2
        folder = os.path.abspath(sys.argv[4])
        if MODE == "clean-remove":
            if os.path.isfile(os.path.join(folder, CLEAN_MARK)):
                shutil.rmtree(folder)
            elif os.path.exists(folder):
                fail("%s holds no mark of a clean run: not removed" % folder)
        else:
            make_shared_clean(folder, clean_sample if MODE == "clean" else clean_download)
        return report()
    if CLEAN and MODE not in ("kill", "userfiles", "aside", "waveform", "download"):
        print("mode %s makes its own clean run" % MODE)
        return 2
    base = tempfile.mkdtemp(prefix="corvane-handover.")
    try:
        if MODE == "strace":
            strace_mode(base)
        elif MODE == "download":
            download_mode(base)
        else:
            clean = shared_clean(CLEAN) if CLEAN else clean_sample(base)
            if clean is None:
                pass
            elif MODE == "kill":
                kill_mode(base, clean, "--all" in sys.argv[4:])
            elif MODE == "userfiles":
                userfiles_mode(base, clean)
            elif MODE == "aside":
                aside_mode(base, clean)
            elif MODE == "waveform":
                waveform_mode(base, clean)
            else:
                close_mode(base, clean)
    finally:
        shutil.rmtree(base, ignore_errors=True)
    return report()


def report():
    if failures:
        for f in failures:
            print("FAIL: " + f[:1500])
        print("%d failure(s)" % len(failures))
        return 1
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
