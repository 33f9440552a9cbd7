#!/usr/bin/python3
"""Reads Corvane's response file "corvane.rsp" as the suite does.

Layout (little-endian, packed on 4 bytes):
  header, 136 bytes: char[20] text "link Result", int32 always 1, int32 recorder
  number, int32 duration (s), int32 error flag, int32 error code, int32 error
  number, char[80] error text, int32 session word, int32 configuration
  version, int32 number of results N
  N results of 124 bytes: int32 index, int32 request type, int32 error flag,
  int32 error code, int32 error number, char[80] error text, float64
  duration (s), float64 value, int32 information 1, int32 information 2

Usage:
    rsp_read.py FILE [--wait-event NAME] [--timeout SECONDS] [--ready FILE]
Prints one JSON object: {"size": ..., "header": {...}, "results": [...]}.
With --wait-event it first opens (creating it when missing) the POSIX named
semaphore "/NAME" that stands for the program's named event, touches the
--ready file so the caller knows it waits, waits for one post (at most
--timeout seconds, exit status 3 on time-out) and only then reads the file.
Exit status 1 when the file's size does not match its result count, and,
with one line and no JSON, when the file is no response file (shorter than
the header, a header text other than "link Result", an always-1 word other
than 1, a negative result count).
"""

import ctypes
import ctypes.util
import json
import os
import struct
import sys
import time

HEADER = struct.Struct("<20s6i80s3i")
RESULT = struct.Struct("<5i80s2d2i")
assert HEADER.size == 136 and RESULT.size == 124


def text(raw: bytes) -> str:
    return raw.split(b"\0", 1)[0].decode("latin-1")


def parse(data: bytes):
    h = HEADER.unpack_from(data, 0)
    header = {
        "text": text(h[0]), "text_raw": h[0].hex(), "always1": h[1], "orv_number": h[2],
        "duration": h[3], "error": h[4], "error_code": h[5], "error_number": h[6],
        "error_text": text(h[7]), "error_text_raw": h[7].hex(), "session_rights": h[8],
        "config_version": h[9], "nb_result": h[10],
    }
    results = []
    for i in range(header["nb_result"]):
        off = HEADER.size + i * RESULT.size
        if off + RESULT.size > len(data):
            break
        r = RESULT.unpack_from(data, off)
        results.append({
            "index": r[0], "request_type": r[1], "error": r[2], "error_code": r[3],
            "error_number": r[4], "error_text": text(r[5]), "duration": r[6], "value": r[7],
            "info1": r[8], "info2": r[9],
        })
    return header, results


def not_a_response(data: bytes) -> str:
    """What shows that data is no response file ("" when it is one): the
    header cut short, a header text other than "link Result", an
    always-1 word other than 1 or a result count below 0."""
    if len(data) < HEADER.size:
        return "%d bytes, shorter than the %d-byte header" % (len(data), HEADER.size)
    h = HEADER.unpack_from(data, 0)
    if h[0].split(b"\0", 1)[0] != b"link Result":
        return "the header text is %r, not 'link Result'" % text(h[0])
    if h[1] != 1:
        return "the header's always-1 word is %d" % h[1]
    if h[10] < 0:
        return "a result count of %d" % h[10]
    return ""


class Timespec(ctypes.Structure):
    _fields_ = [("tv_sec", ctypes.c_long), ("tv_nsec", ctypes.c_long)]


def wait_event(name: str, timeout: float, ready: str) -> bool:
    libc = ctypes.CDLL(ctypes.util.find_library("c") or "libc.so.6", use_errno=True)
    libc.sem_open.restype = ctypes.c_void_p
    libc.sem_open.argtypes = [ctypes.c_char_p, ctypes.c_int, ctypes.c_uint, ctypes.c_uint]
    libc.sem_timedwait.argtypes = [ctypes.c_void_p, ctypes.POINTER(Timespec)]
    libc.sem_close.argtypes = [ctypes.c_void_p]
    sem = libc.sem_open(("/" + name).encode(), os.O_CREAT, 0o600, 0)
    if not sem or sem == ctypes.c_void_p(-1).value:
        raise OSError(ctypes.get_errno(), "sem_open " + name)
    if ready:
        open(ready, "w").close()
    deadline = time.clock_gettime(time.CLOCK_REALTIME) + timeout
    ts = Timespec(int(deadline), int((deadline % 1) * 1e9))
    ok = libc.sem_timedwait(sem, ctypes.byref(ts)) == 0
    libc.sem_close(sem)
    return ok


def main(argv) -> int:
    path = None
    event = None
    timeout = 10.0
    ready = ""
    i = 0
    while i < len(argv):
        a = argv[i]
        if a == "--wait-event":
            event = argv[i + 1]
            i += 2
        elif a == "--timeout":
            timeout = float(argv[i + 1])
            i += 2
        elif a == "--ready":
            ready = argv[i + 1]
            i += 2
        else:
            path = a
            i += 1
    if path is None:
        sys.stderr.write("usage: rsp_read.py FILE [--wait-event NAME] [--timeout S] [--ready FILE]\n")
        return 2
    if event is not None and not wait_event(event, timeout, ready):
        sys.stderr.write("no post of the event %s within %s s\n" % (event, timeout))
        return 3
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError as e:
        sys.stderr.write("rsp_read.py: %s: %s\n" % (path, e.strerror))
        return 1
    why = not_a_response(data)
    if why:
        sys.stderr.write("rsp_read.py: %s is no response file: %s\n" % (path, why))
        return 1
    header, results = parse(data)
    out = {"size": len(data), "header": header, "results": results}
    sys.stdout.write(json.dumps(out) + "\n")
    expected = HEADER.size + header["nb_result"] * RESULT.size
    return 0 if len(data) == expected else 1


if __name__ == "__main__":
    import tool_usage

    tool_usage.check(sys.argv[1:], __doc__, 'usage: rsp_read.py FILE [--wait-event NAME] [--timeout SECONDS] [--ready FILE]',
                     ('--wait-event=', '--timeout=', '--ready='), 1, 7)
    sys.exit(tool_usage.run(main, sys.argv[1:]))
