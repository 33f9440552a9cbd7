#!/usr/bin/python3
"""The README's request-file examples, read out of the README and completed
as it says (DataDirectory naming a folder that exists, each link in place of
the first one's, a Password made with tools/request_password.py, a Kite's
DeviceType and equipment GUID), pass corvane_reqdump with nothing refused;
the same file with a comment after a value is refused, as the README says.

Usage: readme_examples_test.py ROOT BIN_DIR"""

import os
import re
import subprocess
import sys
import tempfile


def blocks_after(lines, marker):
    """The indented blocks of the README after the line holding marker, up
    to the next paragraph: each a list of lines without the indentation."""
    at = next(i for i, l in enumerate(lines) if marker in l)
    i = at + 1
    while i < len(lines) and not lines[i].startswith("    "):
        i += 1
    blocks, block = [], []
    while i < len(lines):
        line = lines[i]
        if line.startswith("    "):
            block.append(line[4:])
        elif line.strip() == "":
            if block:
                blocks.append(block)
                block = []
        else:
            break
        i += 1
    if block:
        blocks.append(block)
    return blocks


def blocks_between(lines, marker, end):
    """Every indented block of the README from the line holding marker to
    the line holding end, paragraphs between them skipped."""
    at = next(i for i, l in enumerate(lines) if marker in l)
    stop = next(i for i, l in enumerate(lines) if i > at and end in l)
    blocks, block = [], []
    for line in lines[at + 1:stop]:
        if line.startswith("    "):
            block.append(line[4:])
        elif block:
            blocks.append(block)
            block = []
    if block:
        blocks.append(block)
    return blocks


def sections(block):
    """The block's sections in order: (name, lines)."""
    out = []
    for line in block:
        m = re.match(r"\[(.+)\]$", line)
        if m:
            out.append((m.group(1), []))
        else:
            out[-1][1].append(line)
    return out


def text_of(secs):
    return "".join("[%s]\n%s" % (name, "".join(l + "\n" for l in body)) for name, body in secs)


def value(secs, section, key):
    for name, body in secs:
        if name == section:
            for l in body:
                if l.startswith(key + "="):
                    return l[len(key) + 1:]
    raise KeyError(key)


def examples(root, data):
    """The README's order and each link in its place, completed as the
    README says: (name, sections, what the dump tool says of the password,
    the link's block), the order's as it stands first; None when the
    README's examples are not found."""
    with open(os.path.join(root, "README.md"), encoding="utf-8") as f:
        lines = f.read().split("\n")
    order = blocks_after(lines, "What every order holds")
    links = [b for b in blocks_between(lines, "The links of `[ConnectionParam]`",
                                       "Further keys of `[ConnectionParam]`")
             if b[0] == "[ConnectionParam]"]
    if len(order) != 1 or len(links) < 5:
        return None
    base = [(n, [l.replace("/path/to/data/", data) for l in b]) for n, b in sections(order[0])]
    cases = [("the order as it stands", base, "Password = (none)", None)]
    kinds = ",".join(value(base, n, "RequestType") for n, _ in base if n.startswith("Request"))
    for block in links:
        link = sections(block)
        secs = [(n, b) if n != "ConnectionParam" else link[0] for n, b in base]
        comment = " ".join(block)
        if "DeviceType=3" in comment:
            # The Kite's type and the equipment GUID the README gives for it.
            guid = re.search(r"Kite (\{[0-9A-F-]+\})", "\n".join(order[0])).group(1)
            secs = [(n, [("DeviceType=3" if l.startswith("DeviceType=") else
                          "EquipmentGUIDString=" + guid if l.startswith("EquipmentGUIDString=") else l)
                         for l in b]) for n, b in secs]
        expect = "Password = (none)"
        if "Password=..." in block:
            password = subprocess.run(
                [sys.executable, os.path.join(root, "tools", "request_password.py"), "--password", "secret",
                 "--device", value(secs, "Device", "DeviceName"), "--serial", value(secs, "Device", "DeviceSN"),
                 "--types", kinds], capture_output=True, text=True, check=True).stdout.strip()
            secs = [(n, [l.replace("Password=...", "Password=" + password) for l in b]) for n, b in secs]
            expect = "Password = checked, 6 characters"
        cases.append(("link: " + block[1].lstrip("; "), secs, expect, block))
    return cases


def dump(bin_dir, req, text):
    """corvane_reqdump on the text written to req: its status and output."""
    with open(req, "w", encoding="utf-8") as f:
        f.write(text)
    p = subprocess.run([os.path.join(bin_dir, "corvane_reqdump"), req], capture_output=True, text=True)
    return p.returncode, p.stdout + p.stderr


def main(argv):
    root, bin_dir = argv[1], argv[2]
    faults = []
    tmp = tempfile.mkdtemp(prefix="readme-examples.")
    data = os.path.join(tmp, "data") + "/"
    os.makedirs(data)
    cases = examples(root, data)
    if cases is None:
        return ["the README's examples not found"]
    base = cases[0][1]
    req = os.path.join(tmp, "corvane.req")
    for name, secs, expect, _ in cases:
        status, out = dump(bin_dir, req, text_of(secs))
        if status != 0 or "error" in out or "refused" in out or expect not in out:
            faults.append("%s: status %d, expected %r:\n%s" % (name, status, expect, out))
    # What the README says of a comment after a value.
    commented = [(n, [l + "            ; exactly this" if l == "FileType=Request" else l for l in b])
                 for n, b in base]
    status, out = dump(bin_dir, req, text_of(commented))
    if status != 1 or '[Signature] FileType is not "Request"' not in out:
        faults.append("a comment after a value: status %d:\n%s" % (status, out))
    print("%d examples read" % len(cases))
    return faults


if __name__ == "__main__":
    faults = main(sys.argv)
    for f in faults:
        print("FAULT: " + f)
    sys.exit(1 if faults else 0)
