#!/usr/bin/python3
"""Re-computes the FileID of a sensor-description file.

Usage: gaugebook_fileid.py FILE      prints the four lower-case hex digits

The sum, as the sensor-description format defines it:
  * the file is read as profile text: "[name]" opens a section, "key=value"
    lines follow; lines starting with ';', lines without '=' and lines before
    the first section carry nothing; names compare without regard to ASCII
    case; a value is trimmed of blanks and tabs, one pair of equal quotes
    around it is removed, and at most 2047 characters count; a repeated
    section or key reads as its first occurrence.
  * sections are visited in file order, except those named exactly "Debug",
    "Translation" or "Check".  Each section's keys are merged, in file order,
    into one working list that is never cleared: a line whose name (text
    before its first '=') matches the key without regard to case is replaced
    by "key=value" (or removed when the value is empty), other keys are
    appended unless their value is empty.
  * after each section every line of the working list, first to last, goes
    through the line step, which alters the line in place:
        state = KEY * M1 (mod 2**32)
        for i, byte in line:  sum += ((byte + i) mod 65536) ^ KEY  (mod 65536)
                              state = state * M2 + ADD (mod 2**32)
                              byte ^= state >> 24
"""
import sys

KEY = 0xA7
M1 = 0x01000193
M2 = 1664525
ADD = 1013904223
MAX_VALUE = 2047


def lower(b):
    return bytes(c + 32 if 65 <= c <= 90 else c for c in b)


def trim(b):
    return b.strip(b' \t')


def parse(data):
    """Returns [(section name, [(key, value), ...])] in file order."""
    sections = []
    index = {}
    current = None
    for raw in data.split(b'\n'):
        if raw.endswith(b'\r'):
            raw = raw[:-1]
        s = raw.lstrip(b' \t')
        if s.startswith(b'['):
            end = s.find(b']', 1)
            name = trim(s[1:] if end < 0 else s[1:end])
            if lower(name) not in index:
                index[lower(name)] = len(sections)
                sections.append((name, []))
            current = sections[index[lower(name)]][1]
            continue
        if current is None or not s or s.startswith(b';') or b'=' not in raw:
            continue
        key, value = raw.split(b'=', 1)
        key, value = trim(key), trim(value)
        if not key:
            continue
        if len(value) >= 2 and value[:1] in (b'"', b"'") and value[-1:] == value[:1]:
            value = value[1:-1]
        current.append((key, value[:MAX_VALUE]))
    return sections


def line_step(total, line):
    state = (KEY * M1) & 0xFFFFFFFF
    for i in range(len(line)):
        total = (total + ((((line[i] + i) & 0xFFFF) ^ KEY))) & 0xFFFF
        state = (state * M2 + ADD) & 0xFFFFFFFF
        line[i] ^= state >> 24
    return total


def file_id(data):
    total = 0
    work = []  # bytearrays
    for name, entries in parse(data):
        if name in (b'Debug', b'Translation', b'Check'):
            continue
        first = {}
        for key, value in entries:
            first.setdefault(lower(key), value)
        for key, _ in entries:
            value = first[lower(key)]
            found = None
            for i, line in enumerate(work):
                eq = line.find(b'=')
                lname = bytes(line if eq < 0 else line[:eq])
                if lower(lname) == lower(key):
                    found = i
                    break
            if not value:
                if found is not None:
                    del work[found]
            elif found is not None:
                work[found] = bytearray(key + b'=' + value)
            else:
                work.append(bytearray(key + b'=' + value))
        for line in work:
            total = line_step(total, line)
    return '%04x' % total


def main():
    if len(sys.argv) != 2:
        sys.stderr.write(__doc__)
        return 2
    try:
        with open(sys.argv[1], 'rb') as f:
            data = f.read()
    except OSError as e:
        sys.stderr.write('gaugebook_fileid.py: %s: %s\n' % (sys.argv[1], e.strerror))
        return 1
    print(file_id(data))
    return 0


if __name__ == '__main__':
    import tool_usage

    tool_usage.check(sys.argv[1:], __doc__, 'usage: gaugebook_fileid.py FILE',
                     (), 1, 1)
    sys.exit(tool_usage.run(main))
