#!/usr/bin/python3
"""Runs the layering check on the tree itself and on small trees made here,
each with one use that reaches up (or one that is allowed)."""
import os
import subprocess
import sys
import tempfile

CHECK, ROOT = sys.argv[1], sys.argv[2]

# (what the case shows, file to write, its text, expected exit code, text the
# output must hold)
CASES = [
    ("platform including the program", "platform/pqdif/Pqdif.cpp",
     '#include "src/pqdif/Tpqdifwriter.h"\n', 1, 'includes "src/pqdif/Tpqdifwriter.h"'),
    ("platform including the recorder-file helpers", "platform/win32/X.h",
     '#include "OrvCommon/PqdifIdentifiers.h"\n', 1, "platform/ may use only"),
    ("platform linking a writer of the program", "platform/pqdif/CMakeLists.txt",
     "corvane_library(platform_pqdif LIBS pqdif_writer platform_win32)\n", 1, "links pqdif_writer"),
    ("the PQ library including the program", "pq2pqdif/src/cpp/PqConfig.h",
     '#include "src/cpp/MpInfo.h"\n', 1, 'includes "src/cpp/MpInfo.h"'),
    ("a device-file library including the foundation", "quillset/OrvKite.cpp",
     '#include "com/util/Trace.h"\n', 1, "quillset/ may use only"),
    ("the one wait on a peer including the foundation", "platform/io/PeerWait.cpp",
     '#include "com/util/Trace.h"\n', 1, "platform/ may use only platform/"),
    ("the PQDIF file layout including the recorder-file helpers", "platform/pqdif/format/PqdifFormat.cpp",
     '#include "OrvCommon/PqdifIdentifiers.h"\n', 1, "platform/ may use only platform/"),
    ("platform climbing to the links' helpers", "platform/tapi/Tapi.cpp",
     '#include "com/io/tapi/TapiComm.h"\n', 1, 'includes "com/io/tapi/TapiComm.h"'),
    ("platform using the one wait on a peer and the PQDIF layout", "platform/sockets/Sockets.cpp",
     '#include "platform/io/PeerWait.h"\n#include "platform/pqdif/format/PqdifFormat.h"\n#include <poll.h>\n',
     0, ""),
    ("the program using everything below it", "src/cpp/ports/Ports.cpp",
     '#include "pq2pqdif/src/cpp/PqConfig.h"\n#include "platform/serial/Serial.h"\n', 0, ""),
]


def run(root):
    p = subprocess.run([sys.executable, CHECK, "--root", root], capture_output=True, text=True)
    return p.returncode, p.stdout + p.stderr


def main():
    failures = []
    code, out = run(ROOT)
    if code != 0:
        failures.append(f"the tree itself: exit {code}\n{out}")
    for what, path, text, want, needle in CASES:
        with tempfile.TemporaryDirectory() as tree:
            os.makedirs(os.path.join(tree, "platform"), exist_ok=True)
            full = os.path.join(tree, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w") as f:
                f.write(text)
            code, out = run(tree)
            if code != want or needle not in out:
                failures.append(f"{what}: exit {code} (want {want}), output:\n{out}")
    for f in failures:
        print("FAIL", f)
    print(f"layer cases: {len(CASES) + 1 - len(failures)} of {len(CASES) + 1} as expected")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
