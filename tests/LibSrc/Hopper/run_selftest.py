#!/usr/bin/python3
"""Runs the exported communication self-test against tools/mq_server.py
installed as the service "SorrelMqServer" of the services stand-in.

  run_selftest.py list RUNNER   checks the suite's name and its nine cases
  run_selftest.py run RUNNER    runs the suite; checks readme2.txt afterwards
"""
import os
import signal
import socket
import subprocess
import sys
import tempfile

CASES = [
    "&TTest::test_connection_failure",
    "&TTest::test_sendreceive_sameconnection",
    "&TTest::test_create_queue_clash",
    "&TTest::test_full_scenario",
    "&TTest::test_bad_service_name",
    "&TTest::test_concurrent_sendreceive",
    "&TTest::test_getqueuelist_1000queues",
    "&TTest::test_stopserverwhilewaitingformessages",
    "&TTest::test_invalid_command",
]
README = "first line\n\n<Order Id=\"7\"/>\na < b & c\ncaf\u00e9 au lait\nlast line without line feed"
SOURCE = os.environ.get("CORVANE_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", "..", ".."))


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def list_cases(runner):
    out = subprocess.run([runner, "--list_content"], capture_output=True, text=True, timeout=60)
    lines = [l.rstrip() for l in (out.stdout + out.stderr).splitlines() if l.strip()]
    names = [l.strip().rstrip("*").strip() for l in lines]
    expected = ["Hopper Communication Test Suite"] + CASES
    if names[-len(expected):] != expected:
        print("unexpected content:\n" + "\n".join(lines))
        return 1
    print("\n".join(lines))
    return 0


def run(runner):
    root = tempfile.mkdtemp(prefix="hopper-selftest-")
    services = os.path.join(root, "services")
    registry = os.path.join(root, "registry")
    work = os.path.join(root, "work")
    for d in (services, registry, work):
        os.makedirs(d)
    port = free_port()
    with open(os.path.join(services, "SorrelMqServer.service"), "w") as f:
        f.write("# the queue service of the self-test\n")
        f.write("BinaryPathName=/usr/bin/python3 %s --port %d --udp-port -1\n"
                % (os.path.abspath(os.path.join(SOURCE, "tools", "mq_server.py")), port))
        f.write("StartType=demand\n")
    with open(os.path.join(registry, "HKEY_LOCAL_MACHINE.reg"), "w") as f:
        f.write("REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Harl\\Sorrel\\Hopper]\n")
        f.write('"ServerPort"=dword:%08x\n' % port)
    with open(os.path.join(work, "readme.txt"), "w", encoding="utf-8") as f:
        f.write(README)
    env = dict(os.environ)
    env.update({
        "CORVANE_SERVICES_DIR": services,
        "CORVANE_REGISTRY_DIR": registry,
        "CORVANE_COMPUTER_NAME": "127.0.0.1",
        "CORVANE_CODEPAGE": "65001",
        "CORVANE_DEBUG_OUTPUT": os.path.join(root, "debug.log"),
    })
    try:
        rc = subprocess.run([runner, "--log_level=test_suite", "--report_level=short"],
                            cwd=work, env=env, timeout=170).returncode
        if rc == 0:
            with open(os.path.join(work, "readme2.txt"), encoding="utf-8") as f:
                copy = f.read()
            if copy.split("\n")[:-1] != README.split("\n"):
                print("readme2.txt differs from readme.txt:\n%r" % copy)
                rc = 1
        return rc
    finally:
        # The last scenario leaves the service running.
        pid_file = os.path.join(services, "SorrelMqServer.pid")
        if os.path.exists(pid_file):
            with open(pid_file) as f:
                pid = int(f.read().split()[0])
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        subprocess.run(["rm", "-rf", root])


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in ("list", "run"):
        print(__doc__)
        return 2
    return list_cases(sys.argv[2]) if sys.argv[1] == "list" else run(sys.argv[2])


if __name__ == "__main__":
    sys.exit(main())
