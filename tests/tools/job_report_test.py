#!/usr/bin/python3
"""The job's report of an order (tools/job_report.py summary) on response
files written here from the format: the link with the port the program
calls for the order's recorder, and refusals that say what was wrong; its
progress lines (job_report.py progress) on frames of the pipe IPC.

Usage: job_report_test.py <tools/job_report.py>"""
import os
import struct
import subprocess
import sys
import tempfile
import time
import unittest

SCRIPT = sys.argv.pop(1)

HEADER = struct.Struct("<20s6i80s3i")
RESULT = struct.Struct("<5i80s2d2i")


def response(error=0, code=0, number=0, text=b"", results=()):
    """A response file: the header of recorder 17, then the results
    (request type, error flag, code, number, text)."""
    data = HEADER.pack(b"link Result", 1, 17, 3, error, code, number, text, 0, -1, len(results))
    for i, (kind, rerr, rcode, rnum, rtext) in enumerate(results):
        data += RESULT.pack(i, kind, rerr, rcode, rnum, rtext, 0.5, 0.0, 0, 0)
    return data


def request(device_type=2, requests=(7,)):
    lines = ["[Signature]", "FileType=Request", "FileVersion=1", "[Device]", "DeviceSN=17",
             "DeviceType=%d" % device_type, "[ConnectionParam]", "AccessType=0", "IPAddress=127.0.0.1",
             "[General]", "NbRequest=%d" % len(requests)]
    for n, kind in enumerate(requests, 1):
        lines += ["[Request%d]" % n, "RequestType=%d" % kind]
    return "\n".join(lines) + "\n"


class Summary(unittest.TestCase):
    def run_summary(self, rsp, req, env=None, args=()):
        with tempfile.TemporaryDirectory() as top:
            with open(os.path.join(top, "corvane.rsp"), "wb") as f:
                f.write(rsp)
            with open(os.path.join(top, "corvane.req"), "w") as f:
                f.write(req)
            environment = {k: v for k, v in os.environ.items()
                           if k not in ("CORVANE_ORV_TCP_PORT", "CORVANE_MMS_PORT")}
            environment.update(env or {})
            out = subprocess.run([sys.executable, SCRIPT, "summary", top] + list(args), env=environment,
                                 capture_output=True, text=True)
            return out.stdout

    def test_the_port_is_the_one_the_order_calls(self):
        failed = response(1, 1280, 53021, b"No TCP/IP connection to Orv")
        cases = [
            (2, {}, [], "127.0.0.1:20000"),
            (2, {"CORVANE_ORV_TCP_PORT": "20123"}, [], "127.0.0.1:20123"),
            (3, {}, [], "127.0.0.1:102"),
            (3, {"CORVANE_MMS_PORT": "10102", "CORVANE_ORV_TCP_PORT": "20123"}, [], "127.0.0.1:10102"),
            (2, {"CORVANE_ORV_TCP_PORT": "not a port"}, [], "127.0.0.1:20000"),
            (2, {"CORVANE_ORV_TCP_PORT": "20123"}, ["--port", "4711"], "127.0.0.1:4711"),
        ]
        for device_type, env, args, where in cases:
            with self.subTest(device_type=device_type, env=env, args=args):
                out = self.run_summary(failed, request(device_type), env, args)
                self.assertIn("link: TCP/IP to %s\n" % where, out)
                self.assertIn("; the link was TCP/IP to %s\n" % where, out)

    def test_refusals_say_what_was_wrong(self):
        cases = [
            # A refused request file is no matter of the link.
            (response(1, 1042, 52006, b"Key missing or wrong value in request file: IPAddress missing"),
             "order of recorder 17: failed: Key missing or wrong value in request file: IPAddress missing "
             "(error 52006, code 1042), 3 s; refused before the link\n"),
            (response(1, 23, 50809, b"Bad data field in file: Password does not match the device and requests"),
             "order of recorder 17: failed: Bad data field in file: Password does not match the device and "
             "requests (error 50809, code 23); the request file's Password was not made for this device and "
             "these requests: make it with tools/request_password.py (--device, --serial, --types, --dates as "
             "the file holds them), 3 s; refused before the link\n"),
            (response(1, 2, 50807, b"File not found: no request file corvane.req"),
             "order of recorder 17: failed: File not found: no request file corvane.req (error 50807, code 2), "
             "3 s; refused before the link\n"),
            (response(results=[(2, 1, 1042, 56002, b"Key missing or wrong value in request file: RecordNum missing")]),
             "request 1: record ? as raw files: failed: Key missing or wrong value in request file: RecordNum "
             "missing (error 56002, code 1042), 0.50 s\n"),
        ]
        for rsp, line in cases:
            with self.subTest(line=line):
                out = self.run_summary(rsp, request(2, (2,)))
                self.assertIn(line, out)

    def test_the_request_file_is_read_as_the_program_reads_it(self):
        # Letter case of sections and keys is no matter, the first of a
        # repeated key or section holds, and a UTF-16 file, which the
        # program refuses, is named as such.
        ok = response(results=[(2, 0, 0, 0, b"")])
        record = request(2, (2,)).replace("RequestType=2\n", "RequestType=2\nRecordNum=1\nOptionFlags=2\n")
        cases = [
            ("lower-case sections and keys", record.replace("[Request1]", "[request1]").replace(
                "RecordNum", "recordnum"), ok, "request 1: record 1 as COMTRADE (binary): ok"),
            ("a repeated key", record.replace("RecordNum=1\n", "RecordNum=1\nRecordNum=2\n"), ok,
             "request 1: record 1 as COMTRADE (binary): ok"),
            ("a repeated section", record + "[Request1]\nRecordNum=2\nOptionFlags=3\n", ok,
             "request 1: record 1 as COMTRADE (binary): ok"),
            ("a quoted value", record.replace("RecordNum=1", "RecordNum=\"1\""), ok,
             "request 1: record 1 as COMTRADE (binary): ok"),
        ]
        for what, req, rsp, line in cases:
            with self.subTest(what=what):
                self.assertIn(line, self.run_summary(rsp, req))
        with tempfile.TemporaryDirectory() as top:
            with open(os.path.join(top, "corvane.rsp"), "wb") as f:
                f.write(response(1, 1042, 52001, b"Key missing or wrong value in request file: FileType"))
            with open(os.path.join(top, "corvane.req"), "wb") as f:
                f.write(b"\xff\xfe" + record.encode("utf-16-le"))
            out = subprocess.run([sys.executable, SCRIPT, "summary", top], capture_output=True, text=True).stdout
            self.assertIn("link: unknown (request file in UTF-16LE, which Corvane refuses: save it in ANSI or "
                          "UTF-8)", out)

    def test_an_order_refused_before_the_link_names_no_link(self):
        cases = [
            # Refusals of the order's folders and settings: no link was tried.
            (response(1, 1045, 52019, b"another Corvane works in this folder"), True),
            (response(1, 13, 50600, b"Disk full: /data/ has 19.9 MB free, at least 20 MB needed"), True),
            (response(1, 1043, 50810, b"Invalid path in request file: DataPath: a path of 300 characters"), True),
            # Failures of the link itself, and an abort.
            (response(1, 1280, 53021, b"No TCP/IP connection to Orv"), False),
            (response(1, 1008, 56000, b"Communication timeout"), False),
            (response(1, 1007, 56003, b"Communication aborted"), False),
        ]
        for rsp, refused in cases:
            with self.subTest(rsp=rsp[36:100]):
                out = self.run_summary(rsp, request(2, (7,)))
                first = out.splitlines()[:2]
                self.assertEqual(first[0].endswith("(not opened: the order was refused before the link)"), refused,
                                 out)
                self.assertEqual(first[1].endswith("; refused before the link"), refused, out)
                self.assertEqual("; the link was TCP/IP to" in first[1], not refused and b"aborted" not in rsp,
                                 out)


class OrderFiles(unittest.TestCase):
    """The files an order wrote, wherever its request file points: the
    data directory, a request's DataPath, [PQDIF] ExportPath (a Kite's
    records and PQ days as COMTRADE pairs and PQDIF files)."""

    def write(self, path, data=b"x", age=0):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        if age:
            t = time.time() - age
            os.utime(path, (t, t))

    def test_every_folder_of_the_order_is_listed(self):
        with tempfile.TemporaryDirectory() as base:
            work, data, records, export = (os.path.join(base, n) for n in ("work", "data", "records", "pqdif"))
            os.makedirs(work)
            req = request(3, (2, 100)).replace(
                "[ConnectionParam]", "DataDirectory=%s\\\n[ConnectionParam]" % data.replace("/", "\\"))
            req += "DataPath=%s\n[PQDIF]\nExportPath=%s/\n" % (records, export)
            req = req.replace("RequestType=2\n", "RequestType=2\nRecordNum=1\nOptionFlags=2\nFileName=kite1\n"
                              "DataPath=%s\n" % records)
            with open(os.path.join(work, "corvane.req"), "w") as f:
                f.write(req)
            self.write(os.path.join(data, "old.txt"), b"older", age=3600)
            self.write(os.path.join(records, "kite0.cfg"), b"older", age=3600)
            snap = os.path.join(base, "before.json")
            with open(snap, "w") as f:
                subprocess.run([sys.executable, SCRIPT, "snapshot", work], stdout=f, check=True)
            # The order's outputs in each folder, its response in the working folder.
            self.write(os.path.join(records, "kite1.cfg"), b"c" * 10)
            self.write(os.path.join(records, "kite1.dat"), b"d" * 20)
            self.write(os.path.join(data, "TmpPq.p"), b"p" * 30)
            self.write(os.path.join(export, "Record.pqd"), b"r" * 40)
            self.write(os.path.join(work, "corvane.rsp"), response(results=[(2, 0, 0, 0, b""), (100, 0, 0, 0, b"")]))
            for args in (["--before", snap], []):
                with self.subTest(args=args):
                    out = subprocess.run([sys.executable, SCRIPT, "summary", work] + args, capture_output=True,
                                         text=True).stdout
                    for path, size in ((records + "/kite1.cfg", 10), (records + "/kite1.dat", 20),
                                       (data + "/TmpPq.p", 30), (export + "/Record.pqd", 40)):
                        self.assertIn("  %s  %d bytes (written)\n" % (path, size), out)
                    self.assertIn("  corvane.rsp  ", out)
                    self.assertIn("files written or replaced in %s: 5\n" % work, out)
                    # Neither the request file nor what the folders held before.
                    self.assertNotIn("corvane.req", out)
                    self.assertNotIn("old.txt", out)
                    self.assertNotIn("kite0.cfg", out)


def transfer(ms, fileno, fbytes, state=1):
    """A suite stand-in's line of a progress frame (code 51)."""
    body = struct.pack("<HBBIIIIIiHH", 51, 0, state, fbytes, 0, fbytes, 0, 0, fileno, 0, 0)
    return "frame %s %d\n" % (body.hex(), ms)


class Progress(unittest.TestCase):
    def test_each_file_shows_its_last_figures(self):
        # Within a second the lines of a file wait; a next file (another
        # number, or the same number with its bytes starting again) first
        # shows the end of the one before.
        frames = [transfer(0, 1, 0), transfer(100, 1, 100), transfer(200, 1, 200), transfer(300, 2, 0),
                  transfer(400, 2, 300), transfer(500, 2, 0), transfer(600, 2, 50)]
        out = subprocess.run([sys.executable, SCRIPT, "progress"], input="".join(frames) + "exit 0 700\n",
                             capture_output=True, text=True).stdout
        shown = [line[line.index("transfer"):line.index(";")] for line in out.splitlines() if "transfer" in line]
        self.assertEqual(shown, ["transfer of file 1: 0 bytes", "transfer of file 1: 200 bytes",
                                 "transfer of file 2: 0 bytes", "transfer of file 2: 300 bytes",
                                 "transfer of file 2: 0 bytes", "transfer of file 2: 50 bytes"], out)


if __name__ == "__main__":
    unittest.main()
