#!/usr/bin/python3
"""Event-log owner for tests: the other program of the suite that owns the
shared binary event-log file.

It creates the named objects that writers only open (the mutex is a lock file
held with flock, the event is a FIFO that the owner reads), creates the log
file with an empty ring, and reads the ring back.

Layout of the log file (all numbers little-endian):
  0..11   owner's data
  12..41  ring header: u16 count, u16 next index, u16 capacity,
          u32 oldest position, u32 next position, u8 state, 15 owner bytes
  42..43  owner's data
  44..    ring of entries

Entry: u16 length L, u8 year-1900, u8 month, u8 day, u8 hour, u8 minute,
u8 second, u8 flags (bit 0: last entry of a lap), u8 level, u16 function,
u16 error code, u16 number, u16 recorder number, u8 recorder type,
u8 sub-recorder mask, u16 message id, u8 text count, u8 0xFF, u16 0,
10 bytes 0xFF, then each text (at most 30 characters) and a 0 byte, then
u16 L again.

Commands (output is one "key=value" line per fact):
  create --dir D [--suffix S] --file F --capacity N [--state B]
  dump   --dir D [--suffix S] --file F      read under the lock
  hold   --dir D [--suffix S] --seconds T [--until-file F]
                                            hold the lock, print "locked";
                                            release after T s or once F exists
  write  --dir D [--suffix S] --file F [--code N] [--text T ...]
                                            append one entry as another writer
                                            process would (under the lock,
                                            signalling the event)
  signals --dir D [--suffix S]              count pending event signals
                                            (each an 8-byte little-endian 1)
"""

import argparse
import fcntl
import os
import stat
import struct
import sys
import time
import tool_usage

MUTEX_NAME = "RukMutexEvtLog"
EVENT_NAME = "RukEventEvtLog"
RING_START = 44
HEADER_OFFSET = 12
HEADER_SIZE = 30
ENTRY_HEADER = 36
OWNER_PREFIX = b"OWNERDATA-01"          # 12 bytes at offset 0
OWNER_HEADER_TAIL = bytes(range(0xA0, 0xAF))  # 15 bytes in the header
OWNER_GAP = b"\x5a\xa5"                 # bytes 42..43


def lock_path(args):
    return os.path.join(args.dir, MUTEX_NAME + args.suffix + ".lock")


def event_path(args):
    return os.path.join(args.dir, EVENT_NAME + args.suffix + ".fifo")


def cmd_create(args):
    os.makedirs(args.dir, exist_ok=True)
    lp = lock_path(args)
    with open(lp, "ab"):
        pass
    ep = event_path(args)
    if not os.path.exists(ep):
        os.mkfifo(ep, 0o600)
    header = struct.pack("<HHHIIB", 0, 0, args.capacity, RING_START,
                         RING_START, args.state) + OWNER_HEADER_TAIL
    assert len(header) == HEADER_SIZE
    with open(args.file, "wb") as f:
        f.write(OWNER_PREFIX + header + OWNER_GAP)
    print("lock=" + lp)
    print("event=" + ep)
    print("file=" + args.file)


def escape(raw):
    out = []
    for b in raw:
        if 32 <= b < 127 and b != 0x5C:
            out.append(chr(b))
        else:
            out.append("\\x%02x" % b)
    return "".join(out)


def parse_entry(data, pos, problems, tag):
    """Reads the entry at pos; returns a dict of its fields or None."""
    if pos + ENTRY_HEADER + 2 > len(data):
        problems.append("%s: entry at %d runs past the end of the file" % (tag, pos))
        return None
    (length, year, month, day, hour, minute, second, flags, level, func,
     code, number, orv, orv_type, mask, msg, ntext, ff1, zero) = struct.unpack_from(
        "<HBBBBBBBBHHHHBBHBBH", data, pos)
    filler = data[pos + 26:pos + 36]
    e = dict(pos=pos, len=length, year=year + 1900, month=month, day=day,
             hour=hour, minute=minute, second=second, flags=flags, level=level,
             func=func, code=code, number=number, orv=orv, type=orv_type,
             mask=mask, msg=msg, ntext=ntext)
    if length < ENTRY_HEADER + 2 or pos + length > len(data):
        problems.append("%s: bad length %d at %d" % (tag, length, pos))
        return None
    if ff1 != 0xFF or zero != 0 or filler != b"\xff" * 10:
        problems.append("%s: fixed bytes wrong at %d" % (tag, pos))
    if flags & ~1:
        problems.append("%s: unknown flag bits %#x" % (tag, flags))
    if not 1 <= month <= 12 or not 1 <= day <= 31 or hour > 23 or minute > 59 or second > 60:
        problems.append("%s: bad time fields" % tag)
    if ntext > 4:
        problems.append("%s: text count %d" % (tag, ntext))
    (copy,) = struct.unpack_from("<H", data, pos + length - 2)
    if copy != length:
        problems.append("%s: length copy %d differs from %d" % (tag, copy, length))
    texts_raw = data[pos + ENTRY_HEADER:pos + length - 2]
    texts = []
    rest = texts_raw
    for _ in range(ntext):
        end = rest.find(b"\x00")
        if end < 0:
            problems.append("%s: text not terminated" % tag)
            break
        if end > 30:
            problems.append("%s: text longer than 30 characters" % tag)
        texts.append(rest[:end])
        rest = rest[end + 1:]
    if rest:
        problems.append("%s: %d bytes after the texts" % (tag, len(rest)))
    e["texts"] = texts
    return e


def print_entry(prefix, e):
    for k in ("pos", "len", "year", "month", "day", "hour", "minute", "second",
              "flags", "level", "func", "code", "number", "orv", "type", "mask",
              "msg", "ntext"):
        print("%s.%s=%d" % (prefix, k, e[k]))
    for i, t in enumerate(e["texts"]):
        print("%s.text%d=%s" % (prefix, i, escape(t)))


def cmd_dump(args):
    fd = os.open(lock_path(args), os.O_RDWR)
    try:
        fcntl.flock(fd, fcntl.LOCK_EX)
        with open(args.file, "rb") as f:
            data = f.read()
    finally:
        os.close(fd)
    problems = []
    print("size=%d" % len(data))
    if len(data) < RING_START:
        print("error=file shorter than the ring start")
        return 1
    count, index, capacity, oldest, nextpos, state = struct.unpack_from(
        "<HHHIIB", data, HEADER_OFFSET)
    print("count=%d" % count)
    print("index=%d" % index)
    print("capacity=%d" % capacity)
    print("oldest=%d" % oldest)
    print("next=%d" % nextpos)
    print("state=%d" % state)
    print("owner_intact=%d" % int(data[0:12] == OWNER_PREFIX and
                                  data[27:42] == OWNER_HEADER_TAIL and
                                  data[42:44] == OWNER_GAP))

    # The entries the header says are held, oldest first: from the oldest
    # position to the end of the old lap (the file ends after its last
    # entry), then from the ring start.  Bytes between the newest entry and
    # the oldest are left-overs of evicted entries and are not read.
    pos = oldest
    for i in range(count):
        if pos == len(data) and pos != RING_START:
            pos = RING_START
        e = parse_entry(data, pos, problems, "held %d" % i)
        if e is None:
            break
        print_entry("held.%d" % i, e)
        if e["flags"] & 1:
            if pos + e["len"] != len(data):
                problems.append("held %d: the file goes on after the last entry of a lap" % i)
            pos = RING_START
        else:
            pos += e["len"]
    if count and pos != nextpos:
        problems.append("held entries end at %d, next position is %d" % (pos, nextpos))
    for p in problems:
        print("problem=" + p)
    print("problems=%d" % len(problems))
    return 0


def cmd_write(args):
    """Appends one entry by the ring's rules: place it at the next position,
    close the lap at the capacity (flag bit 0, file cut after it), evict the
    oldest entries it overwrites."""
    fd = os.open(lock_path(args), os.O_RDWR)
    try:
        fcntl.flock(fd, fcntl.LOCK_EX)
        with open(args.file, "r+b") as f:
            data = bytearray(f.read())
            count, index, capacity, oldest, nextpos, state = struct.unpack_from(
                "<HHHIIB", data, HEADER_OFFSET)
            if state not in (0, 0xFF):
                print("error=state %d" % state)
                return 1
            texts = b"".join(t.encode()[:30] + b"\x00" for t in args.text)
            length = ENTRY_HEADER + len(texts) + 2
            now = time.localtime()
            pos = nextpos
            index += 1
            closes = index >= capacity
            flags = 1 if closes else 0
            if closes:
                index, nextpos = 0, RING_START
            else:
                nextpos = pos + length
            if count and pos <= oldest:
                while pos + length > oldest or closes:
                    (old_len,) = struct.unpack_from("<H", data, oldest)
                    old_flags = data[oldest + 8]
                    count -= 1
                    if old_flags & 1:
                        oldest = RING_START
                        break
                    oldest += old_len
            count += 1
            entry = struct.pack("<HBBBBBBBBHHHHBBHBBH", length, (now.tm_year - 1900) & 0xFF,
                                now.tm_mon, now.tm_mday, now.tm_hour, now.tm_min, now.tm_sec,
                                flags, 16, 1, args.code & 0xFFFF, 0, 0, 0, 0, 0,
                                len(args.text), 0xFF, 0) + b"\xff" * 10
            record = entry + texts + struct.pack("<H", length)
            data[pos:pos + length] = record
            if closes:
                del data[pos + length:]
            struct.pack_into("<HHHII", data, HEADER_OFFSET, count, index, capacity, oldest, nextpos)
            f.seek(0)
            f.write(data)
            f.truncate()
    finally:
        os.close(fd)
    efd = os.open(event_path(args), os.O_RDWR | os.O_NONBLOCK)
    try:
        os.write(efd, struct.pack("<Q", 1))
    finally:
        os.close(efd)
    print("written=%d" % pos)
    return 0


def cmd_hold(args):
    fd = os.open(lock_path(args), os.O_RDWR)
    fcntl.flock(fd, fcntl.LOCK_EX)
    print("locked", flush=True)
    deadline = time.monotonic() + args.seconds
    while time.monotonic() < deadline:
        if args.until_file and os.path.exists(args.until_file):
            break
        time.sleep(0.05)
    fcntl.flock(fd, fcntl.LOCK_UN)
    os.close(fd)
    print("released", flush=True)
    return 0


def cmd_signals(args):
    ep = event_path(args)
    if not stat.S_ISFIFO(os.stat(ep).st_mode):
        print("error=event is not a FIFO")
        return 1
    fd = os.open(ep, os.O_RDONLY | os.O_NONBLOCK)
    data = b""
    try:
        while True:
            try:
                chunk = os.read(fd, 4096)
            except BlockingIOError:
                break
            if not chunk:
                break
            data += chunk
    finally:
        os.close(fd)
    if len(data) % 8:
        print("error=%d bytes are not whole signals" % len(data))
        return 1
    units = struct.unpack("<%dQ" % (len(data) // 8), data)
    if any(u != 1 for u in units):
        print("error=a signal is not a count of 1")
        return 1
    print("signals=%d" % len(units))
    return 0


def main():
    p = tool_usage.Parser(description=__doc__,
                                formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = p.add_subparsers(dest="cmd", required=True)
    for name in ("create", "dump", "hold", "signals", "write"):
        s = sub.add_parser(name)
        s.add_argument("--dir", required=True)
        s.add_argument("--suffix", default="")
        if name in ("create", "dump", "write"):
            s.add_argument("--file", required=True)
        if name == "write":
            s.add_argument("--code", type=int, default=0)
            s.add_argument("--text", action="append", default=[])
        if name == "create":
            s.add_argument("--capacity", type=int, required=True)
            s.add_argument("--state", type=int, default=0)
        if name == "hold":
            s.add_argument("--seconds", type=float, required=True)
            s.add_argument("--until-file", default="")
    args = p.parse_args()
    return {"create": cmd_create, "dump": cmd_dump, "hold": cmd_hold,
            "signals": cmd_signals, "write": cmd_write}[args.cmd](args) or 0


if __name__ == "__main__":
    sys.exit(tool_usage.run(main))
