"""What a fixture writer wrote for the same arguments, kept for the next
run that asks for it: the tests start the writers thousands of times, most
of them with the arguments of an earlier start.

Only when the environment variable CORVANE_FIXTURE_CACHE names a folder
(scripts/test.sh gives it one in the build folder); otherwise every start
writes its files anew.  An entry is named by the digest of the arguments
(all but the output folder) and of the source of every module of this
folder the writer has loaded, so that a changed writer never gets the
files of the old one.  An entry is made whole in a folder of its own and
then renamed into place: a reader finds all of its files or none.  Entries
larger than MAX_BYTES are not kept."""
import hashlib
import os
import shutil
import sys
import tempfile

MAX_BYTES = 16 << 20
HERE = os.path.dirname(os.path.abspath(__file__))


def _folder():
    folder = os.environ.get("CORVANE_FIXTURE_CACHE", "")
    return folder if folder and os.path.isdir(folder) else None


def key(args):
    """The entry's name for the writer's arguments ARGS (strings), taken
    before the writer's work (which may load more modules)."""
    h = hashlib.sha256()
    for name, module in sorted(sys.modules.items()):
        path = getattr(module, "__file__", None)
        if path and os.path.dirname(os.path.abspath(path)) == HERE:
            with open(path, "rb") as f:
                h.update(name.encode() + b"\0" + f.read() + b"\0")
    for a in args:
        h.update(a.encode("utf-8", "surrogateescape") + b"\0")
    return h.hexdigest()


def fetch(name, outdir):
    """Writes the kept files of the entry NAME (key) into OUTDIR; whether
    there were any."""
    folder = _folder()
    if folder is None:
        return False
    entry = os.path.join(folder, name)
    if not os.path.isdir(entry):
        return False
    for top, _, names in os.walk(entry):
        rel = os.path.relpath(top, entry)
        dest = outdir if rel == "." else os.path.join(outdir, rel)
        os.makedirs(dest, exist_ok=True)
        for n in names:
            shutil.copyfile(os.path.join(top, n), os.path.join(dest, n))
    return True


def store(name, files):
    """Keeps FILES (relative name -> bytes) as the entry NAME (key)."""
    folder = _folder()
    if folder is None or sum(len(v) for v in files.values()) > MAX_BYTES:
        return
    entry = os.path.join(folder, name)
    if os.path.isdir(entry):
        return
    made = tempfile.mkdtemp(prefix=".new-", dir=folder)
    try:
        for rel, content in files.items():
            path = os.path.join(made, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(content)
                f.flush()
                os.fsync(f.fileno())
        os.rename(made, entry)
    except OSError:
        # Another start kept the same entry first, or the folder is full:
        # the files written in the output folder stand either way.
        shutil.rmtree(made, ignore_errors=True)
