"""The names of the program's own temporaries, for the test scripts: the
stem that every one of them bears, read from the hand-over helper's header
(platform/win32/HandOver.h), so that the scripts and the program know them
from one place."""
import os
import re


def stem(root):
    with open(os.path.join(root, "platform", "win32", "HandOver.h")) as f:
        m = re.search(r'kTemporaryStem = "([^"]+)";', f.read())
    if not m:
        raise RuntimeError("no kTemporaryStem in platform/win32/HandOver.h")
    return m.group(1)


def matcher(root):
    """A function that tells whether a file name (no folder) is one of the
    program's temporaries."""
    s = stem(root)
    return lambda name: name.startswith(s) and len(name) > len(s)


# What a user may name a file (or, with a trailing '/', a folder) of the
# forms the temporaries had before they all bore one stem: none of them is
# the program's.
USER_NAMES = ("Record.pqd.201612", "feeder.PQD.backup", ".download.mydata", ".comtrade.backup",
              "~Orvdir.txt.Monday", "~corvane.rsp.keep12", "~ORVDIR.TXT.4711ab", "Histogram.pqd.a1B2c3",
              "~orvdir.keep01/")
