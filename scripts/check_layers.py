#!/usr/bin/python3
"""Checks that the folders of the tree use only the folders below them.

Every quoted #include of a C or C++ file, and every library a CMakeLists.txt
links, is held against the table of what its folder may use.  Exits 1 and
names each offending line when one reaches upwards.
"""
import os
import re
import sys

# Folder -> the folders whose headers its files may include (their own
# folder is always allowed, and so are system headers).  A folder not listed
# here may use anything.  The prefixes are include paths as the tree spells
# them: "platform/..." , "com/..." (shared/cpp/com), "OrvCommon/...",
# "src/...", "pq2pqdif/...", "quillset/...", "gaugebook/...", "LibSrc/...",
# "SharedUnit/...".
# The roots below the program that its folders may use.
SRC_CPP_BELOW = ["src/mms/", "src/pqdif/", "pq2pqdif/", "quillset/", "gaugebook/",
                 "LibSrc/", "SharedUnit/", "OrvCommon/", "com/", "platform/"]

RULES = [  # the first folder that a file lies in decides
    # The ground floor: the stand-ins of the platform interfaces, the one
    # wait on a peer (platform/io/) and the PQDIF file layout
    # (platform/pqdif/format/) use only each other.
    ("platform/", ["platform/"]),
    # The dial-up manager and the modem line of the links use the foundation
    # and the platform.
    ("shared/cpp/com/io/ras/", ["com/", "platform/"]),
    ("shared/cpp/com/io/tapi/", ["com/", "platform/"]),
    # The foundation and its recorder-file helpers use the platform.
    ("shared/cpp/com/", ["com/", "platform/"]),
    ("shared/cpp/OrvCommon/", ["OrvCommon/", "com/", "platform/"]),
    # The PQ library lies below the program and the PQDIF writers.
    ("pq2pqdif/", ["pq2pqdif/", "OrvCommon/", "com/", "platform/", "quillset/", "gaugebook/"]),
    # The MMS stack lies below the program.
    ("src/mms/", ["src/mms/", "OrvCommon/", "com/", "platform/"]),
    # The two device-file libraries use only the platform.
    ("quillset/", ["quillset/", "platform/"]),
    ("gaugebook/", ["gaugebook/", "platform/"]),
    # HopperDll carries its own helpers and needs no code of the program.
    ("SharedUnit/", ["SharedUnit/", "platform/"]),
    ("LibSrc/", ["LibSrc/", "SharedUnit/", "platform/"]),
    # The program's folders (src/cpp/<folder>/), from the top down: each uses
    # the folders below it that it names, and the tree's lower roots; the
    # program's entry (src/cpp/ itself) may use anything.
    ("src/cpp/dispatch/", ["src/cpp/dispatch/", "src/cpp/pq/", "src/cpp/control/",
      "src/cpp/links/", "src/cpp/zmodem/", "src/cpp/records/", "src/cpp/orders/",
      "src/cpp/tc57/", "src/cpp/ports/", "src/cpp/shell/", "src/cpp/base/"] + SRC_CPP_BELOW),
    ("src/cpp/pq/", ["src/cpp/pq/", "src/cpp/control/", "src/cpp/links/", "src/cpp/zmodem/",
      "src/cpp/records/", "src/cpp/orders/", "src/cpp/tc57/", "src/cpp/ports/", "src/cpp/shell/",
      "src/cpp/base/"] + SRC_CPP_BELOW),
    ("src/cpp/control/", ["src/cpp/control/", "src/cpp/links/", "src/cpp/zmodem/",
      "src/cpp/records/", "src/cpp/orders/", "src/cpp/tc57/", "src/cpp/ports/", "src/cpp/shell/",
      "src/cpp/base/"] + SRC_CPP_BELOW),
    ("src/cpp/links/", ["src/cpp/links/", "src/cpp/zmodem/", "src/cpp/records/", "src/cpp/orders/",
      "src/cpp/tc57/", "src/cpp/ports/", "src/cpp/shell/", "src/cpp/base/"] + SRC_CPP_BELOW),
    # The ZMODEM receiver uses the TC57 link's checks and result codes.
    ("src/cpp/zmodem/", ["src/cpp/zmodem/", "src/cpp/records/", "src/cpp/tc57/", "src/cpp/ports/",
      "src/cpp/shell/", "src/cpp/base/"] + SRC_CPP_BELOW),
    ("src/cpp/records/", ["src/cpp/records/", "src/cpp/orders/", "src/cpp/tc57/", "src/cpp/ports/",
      "src/cpp/shell/", "src/cpp/base/"] + SRC_CPP_BELOW),
    ("src/cpp/orders/", ["src/cpp/orders/", "src/cpp/ports/", "src/cpp/shell/",
      "src/cpp/base/"] + SRC_CPP_BELOW),
    # The TC57 link layer lies on the ports, below the orders.
    ("src/cpp/tc57/", ["src/cpp/tc57/", "src/cpp/ports/", "src/cpp/shell/",
      "src/cpp/base/"] + SRC_CPP_BELOW),
    ("src/cpp/ports/", ["src/cpp/ports/", "src/cpp/shell/", "src/cpp/base/"] + SRC_CPP_BELOW),
    ("src/cpp/suite/", ["src/cpp/suite/", "src/cpp/shell/", "src/cpp/base/"] + SRC_CPP_BELOW),
    ("src/cpp/shell/", ["src/cpp/shell/", "src/cpp/base/"] + SRC_CPP_BELOW),
    ("src/cpp/base/", ["src/cpp/base/"] + SRC_CPP_BELOW),
]

# Libraries of the build by the folder that makes them; a folder's
# CMakeLists.txt may link only the libraries of the folders it may include.
LIBRARY_FOLDERS = {
    "com_io": "platform/", "com_io_tapi": "com/io/", "com_io_ras": "com/io/",
    "com_util": "com/", "com_sys": "com/", "com_xml": "com/",
    "OrvCommon": "OrvCommon/", "pqdif_format": "platform/",
    "pq2pqdif": "pq2pqdif/", "pqdif": "src/pqdif/", "pqdif_writer": "src/pqdif/",
    "mms_stack": "src/mms/", "mms_container": "src/mms/", "corvane_app": "src/cpp/",
    "Quillset": "quillset/", "Gaugebook": "gaugebook/", "HopperDll": "LibSrc/",
    "corvane_base": "src/cpp/base/", "corvane_shell": "src/cpp/shell/",
    "corvane_suite": "src/cpp/suite/", "corvane_ports": "src/cpp/ports/",
    "corvane_tc57": "src/cpp/tc57/", "corvane_orders": "src/cpp/orders/",
    "corvane_records": "src/cpp/records/", "corvane_zmodem": "src/cpp/zmodem/",
    "corvane_links": "src/cpp/links/", "corvane_control": "src/cpp/control/",
    "corvane_pq": "src/cpp/pq/", "corvane_dispatch": "src/cpp/dispatch/",
}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
LINKED = re.compile(r'\bLIBS\b([^)]*)\)', re.S)
SOURCE_EXT = (".h", ".hpp", ".c", ".cc", ".cpp", ".cxx")
SKIP_DIRS = {".git", "tests", "bench", "tools", "cmake", "scripts"}


def rule_for(rel):
    for folder, allowed in RULES:
        if rel.startswith(folder):
            return folder, allowed
    return None, None


def allowed_include(path, allowed):
    if "/" not in path:  # a header of the same folder
        return True
    return any(path.startswith(a) for a in allowed)


def check(root):
    faults = []
    for dirpath, dirnames, filenames in os.walk(root):
        rel_dir = os.path.relpath(dirpath, root)
        top = rel_dir.split(os.sep)[0]
        if top in SKIP_DIRS or top.startswith("build"):
            dirnames[:] = []
            continue
        for name in sorted(filenames):
            rel = os.path.normpath(os.path.join(rel_dir, name)).replace(os.sep, "/")
            folder, allowed = rule_for(rel)
            if folder is None:
                continue
            full = os.path.join(dirpath, name)
            if name.endswith(SOURCE_EXT):
                with open(full, encoding="utf-8", errors="replace") as f:
                    for n, line in enumerate(f, 1):
                        m = INCLUDE.match(line)
                        if m and not allowed_include(m.group(1), allowed):
                            faults.append(f"{rel}:{n}: includes \"{m.group(1)}\"; "
                                          f"{folder} may use only {', '.join(allowed)}")
            elif name == "CMakeLists.txt":
                with open(full, encoding="utf-8", errors="replace") as f:
                    text = f.read()
                for m in LINKED.finditer(text):
                    for lib in m.group(1).split():
                        home = LIBRARY_FOLDERS.get(lib)
                        if home and not any(home.startswith(a) for a in allowed):
                            line = text.count("\n", 0, m.start()) + 1
                            faults.append(f"{rel}:{line}: links {lib} ({home}); "
                                          f"{folder} may use only {', '.join(allowed)}")
    return faults


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    sys.path.insert(0, os.path.join(os.path.dirname(here), "tools"))
    import tool_usage

    parser = tool_usage.Parser(description=__doc__)
    parser.add_argument("--root", default=os.path.dirname(here),
                        help="root of the checkout (default: the one holding this script)")
    args = parser.parse_args()
    if not os.path.isdir(os.path.join(args.root, "platform")):
        parser.error(f"no checkout at {args.root}: it has no platform/ folder")
    faults = check(args.root)
    for f in faults:
        print(f)
    if faults:
        print(f"check_layers: {len(faults)} use(s) against the layering", file=sys.stderr)
        return 1
    print("check_layers: every folder uses only the folders below it")
    return 0


if __name__ == "__main__":
    sys.exit(main())
