#!/usr/bin/python3
"""Independent check of BER blobs with pyasn1.

Each input line: KIND HEX, where KIND names what the octets must decode to:
  int:VALUE  oid:DOTTED  bits:BINARY  octets:HEX  any
One output line per input: "OK" or "ERR <reason>".  Nothing is left over
after the element, or the line fails.
"""
import sys

from pyasn1.codec.ber import decoder
from pyasn1.type import univ


def check(kind, blob):
    want, _, value = kind.partition(":")
    spec = {"int": univ.Integer(), "oid": univ.ObjectIdentifier(),
            "bits": univ.BitString(), "octets": univ.OctetString()}.get(want)
    if spec is None:
        obj, rest = decoder.decode(blob)
    else:
        obj, rest = decoder.decode(blob, asn1Spec=spec)
    if rest:
        return "ERR %d octets left" % len(rest)
    if want == "int" and int(obj) != int(value):
        return "ERR value %d" % int(obj)
    if want == "oid" and ".".join(str(x) for x in obj) != value:
        return "ERR oid %s" % obj
    if want == "bits" and "".join(str(b) for b in obj) != value:
        return "ERR bits %s" % "".join(str(b) for b in obj)
    if want == "octets" and bytes(obj).hex() != value.lower():
        return "ERR octets %s" % bytes(obj).hex()
    return "OK"


def main():
    for line in sys.stdin:
        line = line.strip()
        if not line:
            continue
        kind, blob = line.split()
        try:
            print(check(kind, bytes.fromhex(blob)))
        except Exception as e:
            print("ERR " + str(e).replace("\n", " "))
    return 0


if __name__ == "__main__":
    import os

    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    import tool_usage

    tool_usage.check(sys.argv[1:], __doc__, "usage: ber_check.py < LINES (each line: KIND HEX)", (), 0, 0)
    sys.exit(tool_usage.run(main))
