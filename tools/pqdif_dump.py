#!/usr/bin/python3
"""Reads a PQDIF file (IEEE 1159.3 physical format) and prints its records as JSON.

Usage: pqdif_dump.py [--layout] [--ids TABLE] FILE

Follows the record chain from offset 0 and checks every record: signature,
header size, body inside the file, next links (each record's link points at
the record that follows it, the last one is 0 and nothing lies after it),
the container's compression (zlib: each body but the container's is one
complete zlib stream and the header checksum is the Adler-32 of the stored
bytes; otherwise bodies are plain and the checksum 0), and every element
link and size inside its body.  Problems go to "errors"; the exit status is
1 when there are any.

Output (one line):
  {"file": ..., "records": [{"offset", "type", "header_size", "body_size",
   "next", "checksum", "body_length", "body": ELEMENT}], "errors": [...]}
  ELEMENT: {"tag", "type": collection|scalar|vector, "ptype", then
            "elements" (collection), "value" (scalar), "count" and "value"
            (vector; CHAR1 also "text": the characters before the first NUL)}
  With --layout every element also has "embedded", "link" and "size".
Numbers: REAL4 as %.9g, REAL8 as %.17g, timestamps [day, seconds], GUIDs
"{XXXXXXXX-...}" with "name" from the identifier table when known.
"""
import os
import struct
import sys
import zlib

SIGNATURE = "{4A111440-E49F-11CF-9900-505144494600}"
PTYPES = {1: ("BOOLEAN1", 1), 2: ("BOOLEAN2", 2), 3: ("BOOLEAN4", 4), 10: ("CHAR1", 1), 11: ("CHAR2", 2),
          20: ("INTEGER1", 1), 21: ("INTEGER2", 2), 22: ("INTEGER4", 4), 30: ("UNS_INTEGER1", 1),
          31: ("UNS_INTEGER2", 2), 32: ("UNS_INTEGER4", 4), 40: ("REAL4", 4), 41: ("REAL8", 8),
          42: ("COMPLEX8", 8), 43: ("COMPLEX16", 16), 50: ("TIMESTAMPPQDIF", 12), 60: ("GUID", 16)}
ETYPES = {1: "collection", 2: "scalar", 3: "vector"}
TAG_CONTAINER = "{89738606-F1C3-11CF-9D89-0080C72E70A3}"
TAG_COMP_ALG = "{8973861C-F1C3-11CF-9D89-0080C72E70A3}"


class Num:
    """A number already formatted."""
    def __init__(self, text):
        self.text = text


def fmt_float(x, digits):
    if x != x:
        return '"NaN"'
    if x in (float("inf"), float("-inf")):
        return '"Infinity"' if x > 0 else '"-Infinity"'
    return "%.*g" % (digits, x)


def esc(s):
    out = ['"']
    for ch in s:
        o = ord(ch)
        if ch == '"':
            out.append('\\"')
        elif ch == '\\':
            out.append('\\\\')
        elif 0x20 <= o <= 0x7E:
            out.append(ch)
        else:
            out.append("\\u%04x" % o)
    out.append('"')
    return "".join(out)


def to_json(v):
    if isinstance(v, Num):
        return v.text
    if isinstance(v, bool):
        return "true" if v else "false"
    if isinstance(v, int):
        return str(v)
    if isinstance(v, str):
        return esc(v)
    if isinstance(v, list):
        return "[" + ",".join(to_json(x) for x in v) + "]"
    if isinstance(v, dict):
        return "{" + ",".join(esc(k) + ":" + to_json(x) for k, x in v.items()) + "}"
    if v is None:
        return "null"
    raise TypeError(type(v))


def guid_text(b):
    d1, d2, d3 = struct.unpack_from("<IHH", b, 0)
    d4 = b[8:16]
    return "{%08X-%04X-%04X-%s-%s}" % (d1, d2, d3, d4[:2].hex().upper(), d4[2:].hex().upper())


def load_names(path):
    names = {}
    if not path or not os.path.exists(path):
        return names
    with open(path, encoding="utf-8") as f:
        for line in f:
            if line.startswith("#") or line.startswith("name\t"):
                continue
            cols = line.rstrip("\n").split("\t")
            if len(cols) >= 2 and cols[1].startswith("{"):
                names.setdefault(cols[1].upper(), cols[0])
    return names


class Dumper:
    def __init__(self, names, layout):
        self.names = names
        self.layout = layout
        self.errors = []

    def err(self, text):
        self.errors.append(text)

    def name(self, g):
        return self.names.get(g, g)

    def value(self, ptype, b, count):
        """count values of ptype from bytes b."""
        size = PTYPES[ptype][1]
        vals = []
        for i in range(count):
            p = b[i * size:(i + 1) * size]
            if ptype in (1, 20):
                vals.append(struct.unpack("<b", p)[0])
            elif ptype == 30:
                vals.append(p[0])
            elif ptype in (2, 21):
                vals.append(struct.unpack("<h", p)[0])
            elif ptype == 31:
                vals.append(struct.unpack("<H", p)[0])
            elif ptype in (3, 22):
                vals.append(struct.unpack("<i", p)[0])
            elif ptype == 32:
                vals.append(struct.unpack("<I", p)[0])
            elif ptype == 40:
                vals.append(Num(fmt_float(struct.unpack("<f", p)[0], 9)))
            elif ptype == 41:
                vals.append(Num(fmt_float(struct.unpack("<d", p)[0], 17)))
            elif ptype == 42:
                re, im = struct.unpack("<ff", p)
                vals.append([Num(fmt_float(re, 9)), Num(fmt_float(im, 9))])
            elif ptype == 43:
                re, im = struct.unpack("<dd", p)
                vals.append([Num(fmt_float(re, 17)), Num(fmt_float(im, 17))])
            elif ptype == 50:
                day, sec = struct.unpack("<Id", p)
                vals.append([day, Num(fmt_float(sec, 17))])
            elif ptype == 60:
                vals.append(guid_text(p))
            else:  # CHAR1 / CHAR2 handled by the caller
                vals.append(p)
        return vals

    def collection(self, body, at, where, depth, seen):
        if depth > 64:
            self.err("%s: collections nested too deep" % where)
            return []
        if at in seen:
            self.err("%s: collection at %d reached twice" % (where, at))
            return []
        seen.add(at)
        if at < 0 or at + 4 > len(body):
            self.err("%s: collection at %d outside the body" % (where, at))
            return []
        count = struct.unpack_from("<i", body, at)[0]
        if count < 0 or at + 4 + 28 * count > len(body):
            self.err("%s: collection at %d: %d elements do not fit" % (where, at, count))
            return []
        elements = []
        for i in range(count):
            h = body[at + 4 + 28 * i: at + 4 + 28 * (i + 1)]
            tag = guid_text(h)
            etype, ptype, embedded = h[16], h[17], h[18]
            link, size = struct.unpack_from("<ii", h, 20)
            here = "%s/%s" % (where, self.name(tag))
            e = {"tag": self.name(tag), "type": ETYPES.get(etype, str(etype))}
            if etype != 1:
                e["ptype"] = PTYPES[ptype][0] if ptype in PTYPES else str(ptype)
            if self.layout:
                e["embedded"] = bool(embedded)
                e["link"] = link
                e["size"] = size
            if etype == 1:
                e["elements"] = self.collection(body, link, here, depth + 1, seen)
            elif etype in (2, 3):
                if ptype not in PTYPES:
                    self.err("%s: unknown physical type %d" % (here, ptype))
                    elements.append(e)
                    continue
                vsize = PTYPES[ptype][1]
                if etype == 2:
                    if embedded:
                        if vsize > 8:
                            self.err("%s: a %d-byte scalar cannot be embedded" % (here, vsize))
                            raw = b""
                        else:
                            raw = h[20:20 + vsize]
                    else:
                        if link < 0 or size < vsize or link + size > len(body):
                            self.err("%s: scalar link %d size %d outside the body" % (here, link, size))
                            raw = b""
                        else:
                            raw = body[link:link + vsize]
                    if raw:
                        v = self.value(ptype, raw, 1)[0]
                        if ptype in (10, 11):
                            v = raw.decode("latin-1")
                        e["value"] = v
                        if ptype == 60 and v in self.names:
                            e["name"] = self.names[v]
                else:
                    if embedded:
                        self.err("%s: embedded vector" % here)
                    elif link < 0 or link + 4 > len(body) or size < 4 or link + size > len(body):
                        self.err("%s: vector link %d size %d outside the body" % (here, link, size))
                    else:
                        n = struct.unpack_from("<i", body, link)[0]
                        if n < 0 or 4 + n * vsize > size:
                            self.err("%s: %d values do not fit in %d bytes" % (here, n, size))
                        else:
                            raw = body[link + 4:link + 4 + n * vsize]
                            e["count"] = n
                            if ptype == 10:
                                s = raw.decode("latin-1")
                                e["text"] = s.split("\0", 1)[0]
                                e["value"] = s
                            elif ptype == 11:
                                e["value"] = [struct.unpack_from("<H", raw, 2 * k)[0] for k in range(n)]
                            else:
                                e["value"] = self.value(ptype, raw, n)
            elements.append(e)
        return elements

    def dump(self, path):
        with open(path, "rb") as f:
            data = f.read()
        records = []
        at = 0
        compressed = False
        seen = set()
        while True:
            if at in seen:
                self.err("record at %d reached twice" % at)
                break
            seen.add(at)
            if at + 64 > len(data):
                self.err("record header at %d past the end of the file (%d bytes)" % (at, len(data)))
                break
            h = data[at:at + 64]
            sig, rtype = guid_text(h[0:16]), guid_text(h[16:32])
            hsize, bsize, nxt, chk = struct.unpack_from("<iiiI", h, 32)
            where = "record at %d" % at
            if sig != SIGNATURE:
                self.err("%s: bad signature %s" % (where, sig))
            if hsize != 64:
                self.err("%s: header size %d" % (where, hsize))
            if any(h[48:64]):
                self.err("%s: reserved header bytes not zero" % where)
            if bsize < 0 or at + 64 + bsize > len(data):
                self.err("%s: body of %d bytes past the end of the file" % (where, bsize))
                break
            stored = data[at + 64:at + 64 + bsize]
            is_container = rtype == TAG_CONTAINER
            body = stored
            if is_container and at != 0:
                self.err("%s: a container record after the first" % where)
            if compressed and not is_container:
                try:
                    d = zlib.decompressobj()
                    body = d.decompress(stored)
                    if not d.eof or d.unused_data:
                        self.err("%s: body is not one complete zlib stream" % where)
                except zlib.error:
                    self.err("%s: cannot inflate the body" % where)
                    body = b""
                if chk != zlib.adler32(stored):
                    self.err("%s: checksum %08X is not the Adler-32 %08X of the stored body"
                             % (where, chk, zlib.adler32(stored)))
            elif chk != 0:
                self.err("%s: checksum %08X of a plain body" % (where, chk))
            rec = {"offset": at, "type": self.name(rtype), "header_size": hsize, "body_size": bsize,
                   "next": nxt, "checksum": chk, "body_length": len(body)}
            top = self.collection(body, 0, self.name(rtype), 0, set()) if body else []
            rec["body"] = {"tag": self.name(rtype), "type": "collection", "elements": top}
            records.append(rec)
            if is_container:
                for e in top:
                    if e["tag"] in ("tagCompressionAlgorithmID", TAG_COMP_ALG) and e.get("value") == 1:
                        compressed = True
            end = at + 64 + bsize
            if nxt == 0:
                if end != len(data):
                    self.err("%s: last record ends at %d, the file at %d (records not reachable)"
                             % (where, end, len(data)))
                break
            if nxt < 0 or nxt + 64 > len(data):
                self.err("%s: next link %d outside the file (%d bytes)" % (where, nxt, len(data)))
                break
            if nxt != end:
                self.err("%s: next link %d, the record ends at %d" % (where, nxt, end))
            at = nxt
        return {"file": path, "records": records, "errors": self.errors}


def main(argv):
    layout = False
    ids = os.path.join(os.path.dirname(os.path.abspath(__file__)), "pqdif-identifiers.tsv")
    args = []
    i = 1
    while i < len(argv):
        if argv[i] == "--layout":
            layout = True
        elif argv[i] == "--ids" and i + 1 < len(argv):
            i += 1
            ids = argv[i]
            # A table named on the command line must be there.
            tool_usage.need("--ids", ids)
        else:
            args.append(argv[i])
        i += 1
    if len(args) != 1:
        sys.stderr.write(__doc__)
        return 2
    d = Dumper(load_names(ids), layout)
    try:
        out = d.dump(args[0])
    except OSError as exc:
        sys.stderr.write("pqdif_dump: %s\n" % exc)
        return 2
    sys.stdout.write(to_json(out) + "\n")
    return 1 if d.errors else 0


if __name__ == "__main__":
    import tool_usage

    tool_usage.check(sys.argv[1:], __doc__, 'usage: pqdif_dump.py [--layout] [--ids TABLE] FILE',
                     ('--layout', '--ids='), 1, 4)
    sys.exit(tool_usage.run(main, sys.argv))
