#!/usr/bin/python3
"""Runs the layering check on the tree itself and on small trees made here,
each with one use that reaches up (or one that is allowed), and on small
build folders whose objects of two folders call one another."""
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

# A folder that names its interface headers, and files that include one of
# them or another of its headers (from another folder, from the entry, from
# its own folder).
INTERFACE = ("src/cpp/links/CMakeLists.txt",
             "corvane_unit_library(corvane_links\n  HEADERS ConnectionMgr.h\n  LIBS corvane_base)\n")
HEADER_CASES = [
    ("a higher folder including a lower folder's interface header", "src/cpp/control/OrvConfig.cpp",
     '#include "src/cpp/links/ConnectionMgr.h"\n', 0, ""),
    ("a higher folder including a lower folder's own header", "src/cpp/control/OrvConfig.cpp",
     '#include "src/cpp/links/OrvRasMgr.h"\n', 1, 'a header of src/cpp/links/ of its own'),
    ("the entry including a folder's own header", "src/cpp/Corvane.cpp",
     '#include "src/cpp/links/OrvRasMgr.h"\n', 1, 'its interface: ConnectionMgr.h'),
    ("a folder including its own header", "src/cpp/links/ConnectionMgr.cpp",
     '#include "src/cpp/links/OrvRasMgr.h"\n', 0, ""),
]

# The program as linked: objects of two folders in a build folder, one
# calling what the other defines.
LINKED_CASES = [
    ("a lower folder calling a higher one's function", "orders", "int Higher();\nint Lower() { return Higher(); }\n",
     "control", "int Higher() { return 1; }\n", 1, "src/cpp/orders/: needs Higher(), defined in src/cpp/control/"),
    ("a higher folder calling a lower one's function", "control", "int Lower();\nint Higher() { return Lower(); }\n",
     "orders", "int Lower() { return 1; }\n", 0, ""),
]


def run(root, *more):
    p = subprocess.run([sys.executable, CHECK, "--root", root, *more], capture_output=True, text=True)
    return p.returncode, p.stdout + p.stderr


def write(tree, path, text):
    full = os.path.join(tree, path)
    os.makedirs(os.path.dirname(full), exist_ok=True)
    with open(full, "w") as f:
        f.write(text)


def compile_into(tree, folder, source):
    """An object of the folder's library in the tree's build folder."""
    where = os.path.join(tree, "build", "src", "cpp", folder, "CMakeFiles", f"corvane_{folder}.dir")
    os.makedirs(where, exist_ok=True)
    src = os.path.join(where, "unit.cpp")
    with open(src, "w") as f:
        f.write(source)
    subprocess.run(["c++", "-c", src, "-o", os.path.join(where, "unit.cpp.o")], check=True)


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
    for what, path, text, want, needle in HEADER_CASES:
        with tempfile.TemporaryDirectory() as tree:
            os.makedirs(os.path.join(tree, "platform"))
            write(tree, *INTERFACE)
            write(tree, path, text)
            code, out = run(tree)
            if code != want or needle not in out:
                failures.append(f"{what}: exit {code} (want {want}), output:\n{out}")
    for what, folder, source, other, other_source, want, needle in LINKED_CASES:
        with tempfile.TemporaryDirectory() as tree:
            os.makedirs(os.path.join(tree, "platform"))
            for name in ("base", "shell", "suite", "ports", "tc57", "orders", "params", "records", "zmodem",
                         "links", "control", "pq"):
                compile_into(tree, name, "")
            compile_into(tree, folder, source)
            compile_into(tree, other, other_source)
            code, out = run(tree, "--build", "build")
            if code != want or needle not in out:
                failures.append(f"{what}: exit {code} (want {want}), output:\n{out}")
    cases = len(CASES) + len(HEADER_CASES) + len(LINKED_CASES) + 1
    for f in failures:
        print("FAIL", f)
    print(f"layer cases: {cases - len(failures)} of {cases} as expected")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
