#!/usr/bin/python3
"""Reports an order of Corvane as a tool does (used by scripts/main-job.sh).

usage:
  job_report.py snapshot DIR
      prints the files below DIR and below the folders DIR/corvane.req
      writes into (size, modification time, inode) as JSON, to be given to
      "summary --before" after the order.
  job_report.py progress [--request FILE]
      reads the lines of tools/suite_pipes.py on its standard input and
      prints each frame of Corvane as a readable line: elapsed seconds, what
      happened (started, link state, record received, transfer with the
      bytes so far, answer, end).  --request names the request file, whose
      record numbers and kinds name what a frame is about.
  job_report.py summary DIR [--before FILE] [--port N] [--exclude NAME]...
      reads DIR/corvane.rsp (the response file) and DIR/corvane.req (the
      request file) and prints: the link, the order's result, one line per
      request (its number, kind in words, result in words with the
      program's error text, duration, value and information words), then
      every file that the order wrote or replaced below DIR and below the
      folders its request file writes into (DataDirectory, each DataPath,
      [PQDIF] ExportPath; compared with the snapshot of --before, which
      covers the same folders; without it, a file of those other folders
      counts when it was written while the order ran), relative to DIR
      (a file of another folder with its whole path), with its size, under
      "outputs:", "kept for later orders:" (the parameter files param_s,
      PARAM_M.n, PqCfgNN.bin) and "intermediate:" (tp_N.Sm, TmpPq.p,
      TmpPq.e, PQDebugLog.txt).  --port is
      the TCP port of a recorder called over TCP; without it the port is the
      one the program calls for the order's recorder: a Kite's MMS port
      (CORVANE_MMS_PORT, default 102), else CORVANE_ORV_TCP_PORT (default
      20000).  --exclude leaves a file or folder (relative to DIR) out of
      the list.  A request refused for a key shows the program's text,
      which names the key and its value; a password that does not match
      the order says how to make one.  The lock files of the folders
      Corvane works in ("~corvane.lock") are no output of the order and
      never listed, nor is the request file DIR/corvane.req.

Response file (little-endian, packed): a 136-byte header {char[20] "link
Result", i32 1, i32 recorder number, i32 duration s, i32 error flag, i32
error code, i32 error number, char[80] error text, i32 session word, i32
configuration version, i32 result count N}, then N results of 124 bytes
{i32 index, i32 request type, i32 error flag, i32 error code, i32 error
number, char[80] error text, f64 duration s, f64 value, i32 information 1,
i32 information 2}.

Exit status of summary: 0 when the order and every request succeeded;
else the number of the first request that failed, or (when the order failed
without a failing request) of the first request that has no result; 101
when there is no readable response file; 2 for a wrong command line.
"""

import json
import os
import re
import struct
import sys
import time

HEADER = struct.Struct("<20s6i80s3i")
RESULT = struct.Struct("<5i80s2d2i")

USAGE = "usage: job_report.py snapshot DIR | progress [--request FILE] | summary DIR [options] (--help)"

KINDS = {
    1: "record directory",
    2: "record",
    3: "remote start",
    4: "configuration send",
    5: "configuration get",
    6: "recorder status",
    7: "clock read",
    8: "clock set",
    9: "parameter send",
    10: "disk check",
    11: "erase records between dates",
    12: "record release",
    13: "recorder reset",
    100: "PQ periodic data",
    101: "PQ events",
    102: "PQ configuration",
}

RECORD_OUTPUTS = {0: "raw files", 1: "COMTRADE (text)", 2: "COMTRADE (binary)", 3: "PQDIF"}

LINK_STATES = {0: "idle", 1: "connecting", 2: "connected", 3: "waiting for an order",
               4: "hanging up", 5: "listening"}

ACCESS = {0: "TCP/IP", 1: "serial line", 2: "modem", 3: "dial-up"}

# The recorder type of a Kite, whose TCP link is MMS.
KITE = 3

# Error codes of a request file the program refused: a key missing or
# wrong, a wrong folder, a field that does not check, no file.

# An order aborted by the suite or a signal, and one stopped by a fault.
ABORTED, STOPPED = 1007, 1044
# The codes of a failed link: the line's own (1004 to 1035, but for the
# abort), the modem's (1260 to 1270) and the TCP/IP and MMS link's (1280 to
# 1290).
LINK_CODES = frozenset(set(range(1004, 1036)) - {ABORTED} | set(range(1260, 1271)) | set(range(1280, 1291)))

# The number of the password check's refusal.
PASSWORD_REFUSED = 50809

PASSWORD_HINT = ("the request file's Password was not made for this device and these requests: "
                 "make it with tools/request_password.py (--device, --serial, --types, --dates "
                 "as the file holds them)")


class UsageError(Exception):
    pass


def text(raw):
    return raw.split(b"\0", 1)[0].decode("latin-1")


class RequestFile:
    """A request file read as the program reads it: sections and keys
    compared without regard to ASCII letter case, the first of a repeated
    key or section holds (the lines of a repeated section count as the
    first's), a value is the text after the first "=" trimmed of blanks and
    tabs, one pair of equal quotes around it removed, at most 2047
    characters; lines beginning with ";" and lines without "=" are
    nothing."""

    def __init__(self, text):
        self.order = []
        self.values = {}
        section = None
        for line in text.splitlines():
            stripped = line.strip(" \t")
            if stripped.startswith("[") and "]" in stripped:
                name = stripped[1:stripped.index("]")].strip(" \t")
                section = name.lower()
                if section not in self.values:
                    self.values[section] = {}
                    self.order.append(name)
                continue
            if section is None or stripped.startswith(";") or "=" not in stripped:
                continue
            key, _, value = stripped.partition("=")
            key = key.strip(" \t").lower()
            value = value.strip(" \t")
            if len(value) >= 2 and value[0] == value[-1] and value[0] in "\"'":
                value = value[1:-1]
            self.values[section].setdefault(key, value[:2047])

    def sections(self):
        return list(self.order)

    def has_section(self, section):
        return section.lower() in self.values

    def get(self, section, key, fallback=""):
        return self.values.get(section.lower(), {}).get(key.lower(), fallback)


def utf16_encoding(head):
    """"UTF-16LE" or "UTF-16BE" when a file begins as a text of 16-bit units
    does (its byte-order mark, or an ASCII character with a zero byte
    beside it), else None: the program refuses such a request file."""
    if len(head) < 2:
        return None
    if head[:2] == b"\xff\xfe" or (0 < head[0] < 0x80 and head[1] == 0):
        return "UTF-16LE"
    if head[:2] == b"\xfe\xff" or (head[0] == 0 and 0 < head[1] < 0x80):
        return "UTF-16BE"
    return None


# Why the last read_request() gave None, in words.
REQUEST_PROBLEM = {}


def read_request(path):
    """The request file as the program reads it, or None (REQUEST_PROBLEM
    then says why)."""
    REQUEST_PROBLEM.pop(path, None)
    try:
        with open(path, "rb") as f:
            raw = f.read()
    except FileNotFoundError:
        REQUEST_PROBLEM[path] = "no request file"
        return None
    except OSError as e:
        REQUEST_PROBLEM[path] = "request file unreadable: %s" % e.strerror
        return None
    encoding = utf16_encoding(raw)
    if encoding:
        REQUEST_PROBLEM[path] = "request file in %s, which Corvane refuses: save it in ANSI or UTF-8" % encoding
        return None
    # A UTF-8 byte-order mark before the first section is no part of it.
    if raw.startswith(b"\xef\xbb\xbf"):
        raw = raw[3:]
    return RequestFile(raw.decode("latin-1"))


def get(cp, section, key, default=""):
    if cp is None or not cp.has_section(section):
        return default
    return cp.get(section, key, fallback=default).strip()


def get_int(cp, section, key, default):
    try:
        return int(get(cp, section, key, str(default)), 0)
    except ValueError:
        return default


def setting_port(name, default):
    """A port setting of the program's environment, or its default."""
    try:
        value = int(os.environ.get(name, ""), 10)
    except ValueError:
        return default
    return value if 0 < value < 65536 else default


def order_port(cp):
    """The TCP port the program calls for the order's recorder."""
    if get_int(cp, "Device", "DeviceType", 0) == KITE:
        return setting_port("CORVANE_MMS_PORT", 102)
    return setting_port("CORVANE_ORV_TCP_PORT", 20000)


def link_text(cp, port, problem=None):
    """Where the order's link goes, in words; port None: the order's own;
    problem: why there is no request file to read it from."""
    if cp is None:
        return "unknown (%s)" % (problem or "no request file")
    access = get_int(cp, "ConnectionParam", "AccessType", 0)
    if port is None:
        port = order_port(cp)
    if access == 0:
        return "TCP/IP to %s:%d" % (get(cp, "ConnectionParam", "IPAddress") or "(no IPAddress)", port)
    if access == 1:
        return "serial line COM%d at %d bit/s" % (get_int(cp, "ConnectionParam", "ComPort", 1),
                                                  get_int(cp, "ConnectionParam", "BaudRate", 19200))
    if access == 2:
        return "modem line %d dialling %s" % (get_int(cp, "ConnectionParam", "TapiLineID", 1),
                                              get(cp, "ConnectionParam", "PhoneNbr") or "(no PhoneNbr)")
    if access == 3:
        return "dial-up entry \"%s\"" % get(cp, "ConnectionParam", "RasEntryName")
    return "access type %d (not a link)" % access


def kind_text(cp, number, kind):
    """A request's kind in words, with what it asks for."""
    section = "Request%d" % number
    if cp is not None and section.lower() not in (s.lower() for s in cp.sections()):
        return "[%s] is missing" % section
    words = KINDS.get(kind, "unknown kind %d" % kind)
    if kind == 2 and cp is not None:
        flags = get_int(cp, section, "OptionFlags", 0)
        words += " %s as %s" % (get(cp, section, "RecordNum", "?"),
                                RECORD_OUTPUTS.get(flags, "option %d" % flags))
    elif kind in (100, 101) and cp is not None:
        since = get(cp, section, "FromDate")
        if since:
            words += " from %s" % since
    return words


def result_text(error, code, number, message):
    if not error:
        # An ok request may say what it did not do ("Nothing fetched: ...").
        return "ok (%s)" % message if message else "ok"
    out = "failed: %s (error %d, code %d)" % (message or "no text", number, code)
    if number == PASSWORD_REFUSED:
        out += "; " + PASSWORD_HINT
        # The device name is compared in the file's own encoding.
        if message and message.endswith("DeviceName in UTF-8"):
            out += ", with --encoding utf-8"
        elif message and message.endswith("DeviceName not in UTF-8"):
            out += ", with --encoding of the file's code page (latin-1 for the suite's)"
    return out


def details(kind, value, info1, info2):
    """The value and information words that mean something for the kind."""
    out = []
    if kind == 7 and value:
        out.append("recorder clock %s UTC" % time.strftime("%Y-%m-%d %H:%M:%S", time.gmtime(value)))
    elif kind in (100, 101) and value:
        # Days since 1899-12-30: the last day acquired.
        out.append("last day acquired %s" % time.strftime(
            "%Y-%m-%d", time.gmtime((value - 25569.0) * 86400.0)))
    elif value:
        out.append("value %g" % value)
    if info1:
        parts = []
        if info1 & 512:
            parts.append("main parameter file (Kite)")
        if info1 & 256:
            parts.append("system parameter file")
        mask = info1 & 0xFF
        if mask:
            parts.append("files of mask 0x%02X" % mask)
        out.append("parameters fetched: " + ", ".join(parts))
    if kind == 1:
        out.append("%d sub-recorder%s" % (info2, "" if info2 == 1 else "s"))
    elif info2:
        out.append("information 2 = %d" % info2)
    return out


# The lock file Corvane keeps in each folder it works in.
LOCK_FILE = "~corvane.lock"


def folder_path(top, written):
    """A folder as the request file writes it ("\\" or "/"), as a path; a
    relative one is taken from the working folder."""
    path = written.replace("\\", "/")
    return os.path.normpath(os.path.join(top, path))


def order_folders(top, cp):
    """The folders the order writes into other than the working folder
    top: DataDirectory, each request's DataPath and [PQDIF] ExportPath."""
    data = get(cp, "Device", "DataDirectory")
    folders = [folder_path(top, data)] if data else []
    for n in range(1, min(get_int(cp, "General", "NbRequest", 0), 100) + 1):
        path = get(cp, "Request%d" % n, "DataPath")
        if path:
            folders.append(folder_path(top, path))
    export = get(cp, "PQDIF", "ExportPath")
    if export:
        folders.append(folder_path(top, export))
    inside = os.path.realpath(top)
    out = []
    for f in folders:
        real = os.path.realpath(f)
        if real != inside and not real.startswith(inside + os.sep) and real not in out:
            out.append(real)
    return out


def shown_path(top, path):
    """A file's name in the report: relative to the working folder top when
    below it, else its whole path."""
    rel = os.path.relpath(path, top)
    return path if rel == os.pardir or rel.startswith(os.pardir + os.sep) else rel


def snapshot(top, cp=None):
    """The files below top and below the other folders the order of
    top/corvane.req writes into (its data and export folders)."""
    if cp is None:
        cp = read_request(os.path.join(top, "corvane.req"))
    files = {}
    for folder in [top] + order_folders(top, cp):
        for d, dirs, names in os.walk(folder):
            dirs.sort()
            for n in names:
                if n == LOCK_FILE:
                    continue
                p = os.path.join(d, n)
                try:
                    st = os.lstat(p)
                except OSError:
                    continue
                files[shown_path(top, p) if folder == top else p] = [st.st_size, st.st_mtime_ns, st.st_ino]
    return files


def human(size):
    for unit in ("bytes", "KiB", "MiB", "GiB"):
        if size < 1024 or unit == "GiB":
            return ("%d %s" % (size, unit)) if unit == "bytes" else ("%.1f %s" % (size, unit))
        size /= 1024.0
    return str(size)


def excluded(rel, excludes):
    for e in excludes:
        e = e.rstrip("/")
        if rel == e or rel.startswith(e + "/"):
            return True
    return False


def summary(args):
    top = None
    before = None
    port = None
    excludes = []
    i = 0
    while i < len(args):
        a = args[i]
        if a in ("--before", "--port", "--exclude"):
            if i + 1 >= len(args):
                raise UsageError("%s needs a value" % a)
            v = args[i + 1]
            if a == "--before":
                before = v
            elif a == "--port":
                try:
                    port = int(v)
                except ValueError:
                    raise UsageError("--port %s is not a number" % v)
            else:
                excludes.append(v)
            i += 2
        elif a.startswith("-"):
            raise UsageError("unknown option %s" % a)
        elif top is None:
            top = a
            i += 1
        else:
            raise UsageError("one folder only (%s)" % a)
    if top is None:
        raise UsageError("summary needs the working folder")
    request_path = os.path.join(top, "corvane.req")
    cp = read_request(request_path)
    link = link_text(cp, port, REQUEST_PROBLEM.get(request_path))
    rsp = os.path.join(top, "corvane.rsp")
    try:
        with open(rsp, "rb") as f:
            data = f.read()
    except OSError as e:
        print("link: %s" % link)
        print("order: no response file %s (%s)" % (rsp, e.strerror))
        return 101
    if len(data) < HEADER.size:
        print("link: %s" % link)
        print("order: response file %s is %d bytes, shorter than its header" % (rsp, len(data)))
        return 101
    h = HEADER.unpack_from(data, 0)
    error, code, number, message, count = h[4], h[5], h[6], text(h[7]), h[10]
    # A failure of the link itself names where the link went; an order
    # that failed before any request with a code of no link (its request
    # file, its folders, its settings) was refused before the link.
    link_failed = error and code in LINK_CODES
    refused = error and not count and not link_failed and code not in (ABORTED, STOPPED)
    print("link: %s%s" % (link, " (not opened: the order was refused before the link)" if refused else ""))
    print("order of recorder %d: %s, %d s%s" % (
        h[2], result_text(error, code, number, message), h[3],
        "; the link was %s" % link if link_failed else "; refused before the link" if refused else ""))
    first_failed = 0
    results = 0
    for n in range(count):
        off = HEADER.size + n * RESULT.size
        if off + RESULT.size > len(data):
            print("order: response file ends inside result %d of %d" % (n + 1, count))
            first_failed = first_failed or n + 1
            break
        r = RESULT.unpack_from(data, off)
        results += 1
        index, kind, rerr, rcode, rnum, rtext, dur, value, info1, info2 = r
        req = index + 1
        extra = details(kind, value, info1, info2) if not rerr else []
        print("request %d: %s: %s, %.2f s%s" % (
            req, kind_text(cp, req, kind), result_text(rerr, rcode, rnum, text(rtext)), dur,
            "".join("; " + x for x in extra)))
        if rerr and not first_failed:
            first_failed = req
    wanted = get_int(cp, "General", "NbRequest", results)
    for req in range(results + 1, wanted + 1):
        kind = get_int(cp, "Request%d" % req, "RequestType", -1)
        print("request %d: %s: not run" % (req, kind_text(cp, req, kind)))
    if error and not first_failed:
        first_failed = results + 1
    old = {}
    if before:
        try:
            with open(before) as f:
                old = json.load(f)
        except (OSError, ValueError) as e:
            print("files: no snapshot %s (%s)" % (before, e))
    now = snapshot(top, cp)
    # Without a snapshot, a file of another folder is the order's when it
    # was written while the order ran.
    began = (os.stat(rsp).st_mtime - h[3] - 1) * 1e9
    changed = []
    for rel in sorted(now):
        # The request file is the suite's (or the technician's), not the order's.
        if excluded(rel, excludes) or rel == "corvane.req":
            continue
        if rel not in old:
            if before or not os.path.isabs(rel) or now[rel][1] >= began:
                changed.append((rel, now[rel][0], "written"))
        elif old[rel] != now[rel]:
            changed.append((rel, now[rel][0], "replaced"))
    gone = [rel for rel in sorted(old) if rel not in now and not excluded(rel, excludes) and rel != "corvane.req"]
    print("files written or replaced in %s: %d" % (top, len(changed)))
    for group in FILE_GROUPS:
        members = [c for c in changed if file_group(c[0]) == group]
        if members:
            print("%s:" % group)
        for rel, size, how in members:
            print("  %s  %s (%s)" % (rel, human(size), how))
    if gone:
        print("removed:")
    for rel in gone:
        print("  %s  (removed)" % rel)
    return first_failed


# What the files of an order are, in the README's words: the outputs, the
# parameter files kept for later orders, the intermediate files.
FILE_GROUPS = ("outputs", "kept for later orders", "intermediate")
KEPT_FILES = re.compile(r"(param_s|PARAM_M\.\d+|PqCfg\d\d\.bin)$", re.IGNORECASE)
INTERMEDIATE_FILES = re.compile(r"(tp_\d+\.\d+[a-z]|TmpPq\.[pe]|PQDebugLog\.txt)$", re.IGNORECASE)


def file_group(rel):
    name = os.path.basename(rel)
    if KEPT_FILES.match(name):
        return "kept for later orders"
    if INTERMEDIATE_FILES.match(name):
        return "intermediate"
    return "outputs"


class Progress:
    """Turns the frames of the pipe IPC into readable lines."""

    def __init__(self, cp):
        self.cp = cp
        self.state = None
        self.pending = None   # the last transfer line not printed yet
        self.shown_at = -1.0
        self.shown_file = None
        self.last_bytes = 0   # the current file's bytes in the last record

    def out(self, ms, what):
        print("  %6.1f s  %s" % (ms / 1000.0, what), flush=True)

    def flush(self):
        if self.pending:
            self.out(*self.pending)
            self.pending = None

    def transfer(self, body, ms):
        (_, comp, state, fbytes, fsize, tbytes, tsize, rate, fileno, ratio, errors) = struct.unpack(
            "<HBBIIIIIiHH", body[:32])
        what = "transfer"
        if fileno >= 0:
            what += " of file %d" % fileno
        what += ": %s" % human(fbytes)
        if fsize and state & 2:
            what += " of %s" % human(fsize)
        what += "; request %s so far" % human(tbytes)
        if tsize and state & 2:
            what += " of %s" % human(tsize)
        what += ", %s/s" % human(rate)
        if comp:
            what += ", compression %d ratio %.1f" % (comp, ratio / 10.0)
        if errors:
            what += ", %d retries" % errors
        if not state & 1:
            what += " (ended)"
        # One line a second per file, and the last of each file.  A file
        # begins where the number changes or the file's bytes go back (a
        # next file of the same number): the file before ends with its last
        # figures.
        new_file = fileno != self.shown_file or fbytes < self.last_bytes
        self.last_bytes = fbytes
        if new_file:
            self.flush()
        if new_file or not state & 1 or ms / 1000.0 - self.shown_at >= 1.0:
            self.pending = None
            self.out(ms, what)
            self.shown_file = fileno
            self.shown_at = ms / 1000.0
        else:
            self.pending = (ms, what)

    def frame(self, body, ms):
        if len(body) < 2:
            self.flush()
            self.out(ms, "empty frame")
            return
        (code,) = struct.unpack_from("<H", body)
        if code == 51 and len(body) >= 32:
            self.transfer(body, ms)
            return
        self.flush()
        value = struct.unpack_from("<I", body, 2)[0] if len(body) >= 6 else 0
        if code == 20:
            self.out(ms, "Corvane started")
        elif code == 38:
            if value != self.state:
                self.state = value
                self.out(ms, "link %s" % LINK_STATES.get(value, "state %d" % value))
        elif code == 22:
            self.out(ms, "order ended, result %d" % value)
        elif code == 48:
            self.out(ms, "link ended")
        elif code == 50 and len(body) >= 8:
            word, record = struct.unpack_from("<HI", body, 2)
            how = {0: "received", 1: "failed", 3: "aborted"}.get(word >> 8, "state %d" % (word >> 8))
            self.out(ms, "record %d %s (transfer mode %d)" % (record, how, word & 0xFF))
        elif code == 52:
            self.out(ms, "recorder status received (%d bytes)" % (len(body) - 2))
        elif code == 67 and len(body) >= 9:
            call, orv = struct.unpack_from("<HI", body, 2)
            self.out(ms, "call of recorder %d accepted (call %d, type %d)" % (orv, call, body[8]))
        else:
            self.out(ms, "frame %d (%d bytes)" % (code, len(body)))

    def line(self, line):
        words = line.split()
        if not words:
            return
        try:
            if words[0] == "frame" and len(words) == 3:
                self.frame(bytes.fromhex(words[1]), int(words[2]))
                return
            if words[0] == "bytes" and len(words) == 2:
                body = bytes.fromhex(words[1])
                # The first frame, read whole as the bytes the suite expects.
                self.frame(body[2:], 0)
                return
            if words[0] == "clock" and len(words) == 3:
                return  # the stand-in's clock, for the logs of other tools
            if words[0] == "exit" and len(words) == 3:
                self.flush()
                self.out(int(words[2]), "Corvane ended, exit code %s" % words[1])
                return
        except ValueError:
            pass
        self.flush()
        if words[0] == "stderr":
            print("  Corvane's error output: " + line[len("stderr "):].replace("\\n", "\n    "),
                  flush=True)
        else:
            print("  " + line, flush=True)


def progress(args):
    cp = None
    if args[:1] == ["--request"] and len(args) == 2:
        cp = read_request(args[1])
    elif args:
        raise UsageError("progress takes only --request FILE")
    p = Progress(cp)
    for line in sys.stdin:
        p.line(line.rstrip("\n"))
    p.flush()
    return 0


def main(argv):
    if argv[:1] in (["--help"], ["-h"]):
        print(__doc__.strip())
        return 0
    try:
        if not argv:
            raise UsageError("no command")
        cmd, rest = argv[0], argv[1:]
        if cmd == "snapshot":
            if len(rest) != 1:
                raise UsageError("snapshot takes one folder")
            tool_usage.need("snapshot", rest[0], folder=True)
            sys.stdout.write(json.dumps(snapshot(rest[0])))
            print()
            return 0
        if cmd == "progress":
            return progress(rest)
        if cmd == "summary":
            return summary(rest)
        raise UsageError("unknown command %s" % cmd)
    except UsageError as e:
        sys.stderr.write("job_report.py: %s; %s\n" % (e, USAGE))
        return 2


if __name__ == "__main__":
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    import tool_usage

    sys.exit(tool_usage.run(main, sys.argv[1:]))
