#!/usr/bin/python3
"""Simulated Lark or Wren recorder on the TC57 link.

Written from the frame formats of the link:

  acknowledgement  E5
  short frame      10 addr code crcLo crcHi 16
  long frame       68 L L 68 addr control data... crcLo crcHi 16   (L = 0 means 256)

The frame check starts at 0 and runs over every byte from the first one up to
the code or the last data byte: crc = T[(crc ^ b) & 0xFF] ^ (crc >> 8), where T
is the reflected 0xA001 table except entry 248, which holds 0x8281.

The recorder answers host frames with an acknowledgement, a short refusal
frame (its code) or a long data frame (control 0x80: more frames follow, 0x00:
last frame).  Data is delivered by polls: 0xB9 and 0xA9 alternate from block
to block, the same poll code again asks for the same block.

Over TCP the record download ("Ask Aquis.:", 0x89) may also answer with the
TCP file transfer:  type 1 + 256 header bytes (byte 1 bit 1: CRC-32 at the
end), data records type 8/9 + u32 position + u16 length + data, then (type 9
with the flag) the CRC-32 of all data, least significant byte first; or an
error record type 2 + 16 bytes (byte 0 the code).

A call-in (--call-in HOST:PORT) connects to the host's listener and sends the
series' identification: a Wren data frame (number[, detail], control 0x00),
acknowledged by the host's short frame 0x0A, or the Kite identification
66 0C 01 kind data(10) crcLo crcHi with the CCITT check.

Usage examples:
  sim_recorder.py --series wren --port 0 --ready /tmp/port --file rec.bin
  sim_recorder.py --series lark --device /dev/pts/7 --file rec.bin
  sim_recorder.py --series wren --call-in 127.0.0.1:20001 --number 77

Faults (--fault, repeatable):
  badcheck:N[:T]    data frame N (1-based) is sent with a wrong check T times
  wrongaddr:N[:T]   data frame N is sent from another address T times
  silent            nothing is ever answered
  silent-after:N    the first N host frames are answered, then nothing
  cut-after:N       the connection is closed after N host frames
  slow-after:N:MS   the first N host frames are answered at once, the later
                    ones after MS milliseconds
  slow-disconnect:MS  the disconnect is answered after MS milliseconds, the
                    other frames at once
  lose:N            host frame N (1-based, counted from the connection's or
                    line's start) is lost on its way: read and not answered,
                    once; the host's repetition is frame N + 1
  tcp-badcrc        the CRC-32 of the TCP transfer is flipped
  tcp-gap           the second TCP data record skips 16 bytes
  tcp-error:E       the TCP transfer answers an error record with code E (hex)
  tcp-cut:N         the TCP transfer stops after N data bytes
  short-record:N    a record asked ("Ask Aquis.:") ends after its first N
                    bytes as if whole: the TCP transfer's last record (type
                    9) and its CRC-32, the last data frame and ZMODEM's
                    length all end there (N 0: one last record of length 0)
  endless-records   the record never ends: after its data the TCP transfer
                    goes on with valid data records (type 8, positions in
                    turn), the block transfer with frames that announce more,
                    until the host sends a frame (then "endless stopped
                    after N bytes")
  zero-records[:N]  after N data bytes (default 0) the TCP transfer sends
                    data records of length 0 back to back, until the host
                    sends a frame
  refuse:CODE:E     instruction CODE (hex) is refused with short code E (hex)
  cut-in-config:NAME  the connection is closed when the last block of the
                    configuration file NAME is polled (a file of one block:
                    its first poll), so that the file never comes whole
With --faulty-connections N the faults touch the first N connections only.
  silent-in-record:N  the record's transfer (TCP records, blocks or ZMODEM)
                    stops after N bytes of it, and from then on nothing is
                    answered; the connection or line stays open
  flood[:RATE]      the record never ends and the recorder does not stop:
                    after its data the TCP transfer goes on with valid data
                    records whatever the host sends, until the connection
                    closes (then "flood ended after N bytes"); at most RATE
                    bytes a second (its network's speed), else as fast as
                    the connection takes them

Remote control, status and clock: see sim_control.py; configuration files
and parameter changes: see sim_config.py; PQ directory and day data: see
sim_pq.py.

Every event is logged as one line on the --log file (default stderr), e.g.
"session user=alice ok", "poll B9 block 3 repeat", "config 512 bytes", each
after the system's monotonic clock in seconds; the last bytes of every file
sent (blocks or the TCP transfer) are followed by "transfer ended".
"""

import json
import os
import select
import socket
import struct
import sys
import termios
import time
import tty
import zlib

from sim_config import ConfigFiles
from sim_control import Control
from sim_pq import WrenPq
from sim_records import RecordAnswers
import tool_usage

ACK = 0xE5
SHORT = 0x10
LONG = 0x68
END = 0x16
KITE_ID = 0x66


def make_crc16_table():
    table = []
    for i in range(256):
        c = i
        for _ in range(8):
            c = (c >> 1) ^ 0xA001 if c & 1 else c >> 1
        table.append(c)
    table[248] = 0x8281
    return table


CRC16_TABLE = make_crc16_table()


def crc16(data, crc=0):
    for b in data:
        crc = CRC16_TABLE[(crc ^ b) & 0xFF] ^ (crc >> 8)
    return crc


def crc_ccitt(data, crc=0):
    # Byte-wise CCITT 0x1021, most significant bit first, the byte xored in
    # after the shift (the form the link uses for the Kite identification).
    for b in data:
        top = (crc >> 8) & 0xFF
        t = top << 8
        for _ in range(8):
            t = ((t << 1) ^ 0x1021) if t & 0x8000 else (t << 1)
            t &= 0xFFFF
        crc = (t ^ (crc << 8) ^ b) & 0xFFFF
    return crc


def short_frame(addr, code):
    head = bytes([SHORT, addr & 0xFF, code & 0xFF])
    c = crc16(head)
    return head + bytes([c & 0xFF, c >> 8, END])


def long_frame(addr, control, data):
    n = len(data)
    assert 1 <= n <= 256
    l = n & 0xFF
    head = bytes([LONG, l, l, LONG, addr & 0xFF, control & 0xFF]) + bytes(data)
    c = crc16(head)
    return head + bytes([c & 0xFF, c >> 8, END])


def kite_identification(number, detail, kind=1):
    data = struct.pack('<HHH', number, 0, detail) + bytes(4)
    body = bytes([KITE_ID, 12, 1, kind]) + data
    c = crc_ccitt(body)
    return body + bytes([c & 0xFF, c >> 8])


class Closed(Exception):
    pass


def endless_chunk(data, pos, size):
    """size bytes that go on after the record's data: its rows again."""
    body = data[5:] or bytes(range(256))
    out = bytearray()
    while len(out) < size:
        at = (pos + len(out) - 5) % len(body)
        out += body[at:at + size - len(out)]
    return bytes(out)


class Line:
    """A byte stream: a connected socket or an open serial device."""

    def __init__(self, sock=None, fd=None):
        self.sock = sock
        self.fd = fd if fd is not None else sock.fileno()

    def read(self, n, timeout):
        deadline = time.monotonic() + timeout
        out = bytearray()
        while len(out) < n:
            left = deadline - time.monotonic()
            if left <= 0:
                break
            r, _, _ = select.select([self.fd], [], [], left)
            if not r:
                break
            try:
                chunk = self.sock.recv(n - len(out)) if self.sock else os.read(self.fd, n - len(out))
            except (ConnectionError, OSError):
                raise Closed()
            if not chunk:
                if self.sock:
                    raise Closed()
                time.sleep(0.01)  # a pseudo-terminal without a peer
                continue
            out += chunk
        return bytes(out)

    def write(self, data):
        try:
            if self.sock:
                self.sock.sendall(data)
            else:
                view = memoryview(data)
                while view:
                    _, w, _ = select.select([], [self.fd], [], 5)
                    if not w:
                        raise Closed()
                    k = os.write(self.fd, view)
                    view = view[k:]
        except (BrokenPipeError, ConnectionError):
            raise Closed()

    def close(self):
        if self.sock:
            try:
                self.sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            self.sock.close()


class Recorder:
    def __init__(self, args, log):
        self.a = args
        self.log = log
        self.lark = args.series == 'lark'
        self.addr = args.address
        self.faults = {}
        self.refusals = {}
        for f in args.fault:
            parts = f.split(':')
            if parts[0] == 'refuse':
                self.refusals[int(parts[1], 16)] = int(parts[2], 16)
            else:
                self.faults[parts[0]] = parts[1:]
        self.frames_seen = 0
        self.records = RecordAnswers(args, log, self.lark)
        self.ctl = Control(args, log, args.number) if args.series != 'kite' else None
        self.cfg = ConfigFiles(args, log) if self.ctl is not None and args.config_dir else None
        self.pq = WrenPq(args, log, args.number) if args.series == 'wren' else None
        self.reset_session()

    def reset_session(self):
        self.pending = None        # bytes delivered by polls
        self.position = 0          # offset of the block being delivered
        self.last_poll = None
        self.block = 0             # data frames sent (for the faults)
        self.block_sent = {}       # times each data frame number was sent
        self.expect = None         # 'config' or 'remote'
        self.record_asked = False  # the last host frame asked a record
        self.endless = False
        self.in_record = False     # the delivery is a record asked
        self.cut_in_file = None    # the file whose last block closes the connection
        self.config = bytearray()
        self.config_control = 0x00
        if getattr(self, 'pq', None) is not None:
            self.pq.forget_day()

    # --- answers ---------------------------------------------------------

    def send(self, line, data, what):
        self.log('send %s %s' % (what, data.hex()))
        line.write(data)

    def ack(self, line):
        self.send(line, bytes([ACK]), 'ACK')

    def refuse(self, line, code):
        self.send(line, short_frame(self.addr, code), 'NAK %02X' % code)

    def data_frame(self, line, control, data, number=None):
        addr = self.addr
        frame = bytearray(long_frame(addr, control, data))
        if number is not None:
            times = self.block_sent.get(number, 0)
            self.block_sent[number] = times + 1
            for kind in ('badcheck', 'wrongaddr'):
                fault = self.faults.get(kind)
                if fault and int(fault[0]) == number and times < (int(fault[1]) if len(fault) > 1 else 1):
                    if kind == 'badcheck':
                        frame[-3] ^= 0x5A
                    else:
                        frame = bytearray(long_frame(addr + 1, control, data))
                    self.log('fault %s block %d' % (kind, number))
        self.send(line, bytes(frame), 'DATA %d bytes control %02X' % (len(data), control))

    def deliver(self, line, poll):
        if self.pending is None:
            if self.lark:
                self.refuse(line, 0xF3)
            else:
                self.refuse(line, 0xD3)
            return
        repeat = poll == self.last_poll
        if not repeat and self.last_poll is not None:
            self.position += self.block_size
        self.last_poll = poll
        if not repeat:
            self.block += 1
        if self.endless and self.position + 256 >= len(self.pending):
            self.pending += endless_chunk(self.pending, len(self.pending), 4096)
        if self.in_record and self.silent_in_record(self.position):
            return
        chunk = self.pending[self.position:self.position + 256]
        self.block_size = len(chunk)
        more = self.position + len(chunk) < len(self.pending)
        if not more and self.cut_in_file:
            self.log('fault cut in %s at block %d' % (self.cut_in_file, self.block))
            raise Closed()
        self.log('poll %02X block %d%s' % (poll, self.block, ' repeat' if repeat else ''))
        if not chunk:
            self.refuse(line, 0xD3 if not self.lark else 0xF3)
            self.pending = None
            return
        self.data_frame(line, 0x80 if more else 0x00, chunk, self.block)
        if not more:
            self.log('delivered %d bytes' % len(self.pending))
            self.log('transfer ended')

    def silent_in_record(self, done):
        """True (and silent from now on) once a record's transfer has
        brought the bytes of the fault silent-in-record."""
        fault = self.faults.get('silent-in-record')
        if not fault or done < int(fault[0]):
            return False
        self.log('fault silent in record after %d bytes' % done)
        self.faults['silent'] = []
        return True

    def start_delivery(self, data):
        # A record asked with endless-records never ends.
        self.endless = self.record_asked and 'endless-records' in self.faults
        self.in_record = self.record_asked
        if self.endless:
            self.log('blocks endless from byte %d' % len(data))
        self.pending = bytes(data)
        self.cut_in_file = None
        self.position = 0
        self.last_poll = None
        self.block = 0
        self.block_size = 0
        self.block_sent = {}

    def record_sent(self, data):
        """The bytes of a record asked, as the short-record fault cuts them."""
        short = self.faults.get('short-record')
        if short is None:
            return data
        self.log('short record %d of %d bytes' % (int(short[0]), len(data)))
        return data[:int(short[0])]

    def file_bytes(self, path, default=b''):
        if path:
            with open(path, 'rb') as f:
                return f.read()
        return default

    def status_file(self):
        if self.a.status_file:
            return self.file_bytes(self.a.status_file)
        text = b'MIRAB03 board\0SFT-WUX-2.13\0SFT-WUY-1.4\0'
        return text + bytes(123 - len(text))

    def clock(self):
        if self.ctl is not None:
            return self.ctl.clock_bytes()
        t = time.localtime()
        return bytes([t.tm_year - 1900, t.tm_mon, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec])

    # --- TCP file transfer ---------------------------------------------

    def tcp_transfer(self, line, data=None):
        if data is None:
            data = self.file_bytes(self.a.tcp_file or self.a.file)
        flag = 0 if self.a.tcp_no_crc else 2
        line.write(bytes([1, 0, flag]) + bytes(254))
        if 'tcp-error' in self.faults:
            code = int(self.faults['tcp-error'][0], 16)
            self.send(line, bytes([2, code]) + bytes(15), 'TCP error %02X' % code)
            return
        limit = int(self.faults['tcp-cut'][0]) if 'tcp-cut' in self.faults else None
        endless = 'endless-records' in self.faults
        zero_at = None
        if 'zero-records' in self.faults:
            zero = self.faults['zero-records']
            zero_at = int(zero[0]) if zero and zero[0] else 0
        pos = 0
        record = 0
        size = self.a.tcp_record
        while True:
            if self.silent_in_record(pos):
                return
            if 'flood' in self.faults and pos >= len(data):
                self.flood(line, data, pos, size)
                return
            if zero_at is not None and pos >= zero_at:
                self.log('tcp zero records from byte %d' % pos)
                self.stream_until_host(line, lambda: bytes([8]) + struct.pack('<IH', pos, 0))
                return
            if endless and pos >= len(data):
                self.log('tcp endless from byte %d' % pos)
                sent = [pos]

                def more():
                    chunk = endless_chunk(data, sent[0], size)
                    head = bytes([8]) + struct.pack('<IH', sent[0], len(chunk))
                    sent[0] += len(chunk)
                    return head + chunk
                self.stream_until_host(line, more)
                return
            chunk = data[pos:pos + size]
            last = pos + len(chunk) >= len(data) and not endless and 'flood' not in self.faults
            if zero_at is not None and pos + len(chunk) > zero_at:
                chunk = chunk[:zero_at - pos]
                last = False
            shown = pos
            if 'tcp-gap' in self.faults and record == 1:
                shown = pos + 16
            head = bytes([9 if last else 8]) + struct.pack('<IH', shown, len(chunk))
            if limit is not None and pos + len(chunk) > limit:
                line.write(head + chunk[:max(0, limit - pos)])
                self.log('tcp cut at %d' % limit)
                raise Closed()
            line.write(head + chunk)
            pos += len(chunk)
            record += 1
            if last:
                break
        if flag:
            crc = zlib.crc32(data) & 0xFFFFFFFF
            if 'tcp-badcrc' in self.faults:
                crc ^= 0x00010000
            line.write(struct.pack('<I', crc))
        self.log('tcp sent %d bytes in %d records' % (len(data), record))
        self.log('transfer ended')

    def flood(self, line, data, pos, size):
        """Valid data records after the record's data, whatever the host
        sends, until the connection closes."""
        self.log('tcp flood from byte %d' % pos)
        rate = int(self.faults['flood'][0]) if self.faults['flood'] else 0
        started = time.monotonic()
        total = 0
        try:
            while True:
                ahead = total / rate - (time.monotonic() - started) if rate else 0
                if ahead > 0:
                    time.sleep(ahead)
                chunk = endless_chunk(data, pos + total, size)
                line.write(bytes([8]) + struct.pack('<IH', (pos + total) & 0xFFFFFFFF, len(chunk)) + chunk)
                total += len(chunk)
        finally:
            self.log('flood ended after %d bytes' % total)

    def stream_until_host(self, line, next_bytes):
        """Sends next_bytes() back to back until the host sends something
        (left for the frame reader) or the line closes."""
        count = 0
        total = 0
        while True:
            r, _, _ = select.select([line.fd], [], [], 0)
            if r:
                break
            data = next_bytes()
            line.write(data)
            count += 1
            total += len(data)
        self.log('endless stopped after %d bytes in %d records' % (total, count))

    # --- host frames -----------------------------------------------------

    def read_frame(self, line, timeout):
        """Returns ('short', addr, code), ('long', addr, control, data), None
        on silence, or ('bad', reason)."""
        first = line.read(1, timeout)
        if not first:
            return None
        b = first[0]
        if b == SHORT:
            rest = line.read(5, 2.0)
            frame = first + rest
            if len(rest) < 5:
                return ('bad', 'short frame cut ' + frame.hex())
            if frame[5] != END or crc16(frame[:3]) != frame[3] | frame[4] << 8:
                return ('bad', 'short frame check ' + frame.hex())
            return ('short', frame[1], frame[2])
        if b == LONG:
            head = line.read(3, 2.0)
            if len(head) < 3 or head[0] != head[1] or head[2] != LONG:
                return ('bad', 'long frame header ' + (first + head).hex())
            n = head[0] or 256
            rest = line.read(n + 5, 5.0)
            frame = first + head + rest
            if len(rest) < n + 5:
                return ('bad', 'long frame cut ' + frame.hex())
            body = frame[:6 + n]
            if frame[-1] != END or crc16(body) != frame[-3] | frame[-2] << 8:
                return ('bad', 'long frame check ' + frame.hex())
            return ('long', frame[4], frame[5], bytes(frame[6:6 + n]))
        return ('bad', 'garbage %02X' % b)

    def serve(self, line):
        while True:
            frame = self.read_frame(line, self.a.idle)
            if frame is None:
                if self.a.once_idle:
                    return
                continue
            if frame[0] == 'bad':
                self.log('bad frame: ' + frame[1])
                continue
            self.frames_seen += 1
            if frame[0] == 'short':
                self.log('recv short %02X addr %d' % (frame[2], frame[1]))
            else:
                self.log('recv long %02X addr %d %s' % (frame[2], frame[1], frame[3].hex()))
            if frame[1] != self.addr:
                self.log('other address %d ignored' % frame[1])
                continue
            lose = self.faults.get('lose')
            if lose and self.frames_seen == int(lose[0]):
                self.log('fault lost frame %d' % self.frames_seen)
                continue
            cut = self.faults.get('cut-after')
            if cut and self.frames_seen > int(cut[0]):
                self.log('fault cut')
                raise Closed()
            if 'silent' in self.faults:
                self.log('fault silent')
                continue
            quiet = self.faults.get('silent-after')
            if quiet and self.frames_seen > int(quiet[0]):
                self.log('fault silent')
                continue
            slow = self.faults.get('slow-after')
            if slow and self.frames_seen > int(slow[0]):
                self.log('fault slow')
                time.sleep(int(slow[1]) / 1000.0)
            if frame[0] == 'short':
                self.on_short(line, frame[2])
            else:
                self.on_long(line, frame[2], frame[3])

    def on_short(self, line, code):
        if code in self.refusals:
            self.refuse(line, self.refusals[code])
        elif self.records.handle_short(self, line, code):
            pass
        elif code in (0xB9, 0xA9) and self.cfg is not None and self.cfg.on_poll(self, line, code):
            pass
        elif code in (0xB9, 0xA9):
            handled = self.pq.on_poll(self, line, code) if self.pq is not None else False
            if handled == 'cut':
                raise Closed()
            if not handled:
                self.deliver(line, code)
        elif code == 0x01:
            self.log('disconnect')
            late = self.faults.get('slow-disconnect')
            if late:
                self.log('fault slow disconnect')
                time.sleep(int(late[0]) / 1000.0)
            self.ack(line)
            self.reset_session()
        elif code == 0x09:
            self.log('reset acquis')
            self.ack(line)
        elif code == 0x0A:
            self.log('auto-call acknowledged')
            self.ack(line)
        else:
            self.refuse(line, 0xF0)

    def on_long(self, line, control, data):
        self.record_asked = control == 0x89
        if self.expect == 'config' and control & 0x7F in (0x00, 0x10):
            self.on_config_block(line, control, data)
            return
        if self.cfg is not None and self.cfg.on_remote_frame(self, line, control, data):
            return
        if self.expect == 'remote' and control == 0x10:
            self.expect = None
            self.log('remote command %02X params %s' % (data[0], data[1:].hex()))
            if self.ctl is None or not self.ctl.on_remote(self, line, data[0], data[1:]):
                self.ack(line)
            return
        self.expect = None
        if control in self.refusals:
            self.refuse(line, self.refusals[control])
            return
        if self.pq is not None and self.pq.on_long(self, line, control, data):
            return
        if self.ctl is not None and self.ctl.on_long(self, line, control, data):
            return
        if self.cfg is not None and self.cfg.on_long(self, line, control, data):
            return
        if self.records.handle(self, line, control, data):
            return
        if control == 0x05:
            self.on_session(line, data)
        elif control == 0x21:
            self.ack(line)
            self.start_delivery(self.clock())
        elif control == 0x41:
            self.ack(line)
            self.start_delivery(self.status_file())
        elif control == 0x89:
            number = data[0] | data[1] << 8 if len(data) >= 2 else 0
            mode = data[2] if len(data) >= 3 else 0
            self.log('ask record %d mode %02X' % (number, mode))
            self.ack(line)
            tcp = line.sock and self.a.tcp_transfer
            data = self.record_sent(self.file_bytes((self.a.tcp_file or self.a.file) if tcp else self.a.file))
            if tcp:
                self.tcp_transfer(line, data)
            else:
                self.start_delivery(data)
        elif control == 0x22:
            self.ack(line)
            self.expect = 'config'
            self.config = bytearray()
            self.config_control = 0x00
        elif control == 0x58:
            self.log('init origin %s' % data.hex())
            self.ack(line)
        elif control in (0xE8, 0xE9, 0xEA):
            self.log('limits %02X %s' % (control, data.hex()))
            self.ack(line)
        elif control == 0x68:
            self.ack(line)
            self.expect = 'remote'
        elif control in (0x29, 0x23, 0xC9, 0x25, 0x27, 0x2B, 0x2F, 0x61, 0xE1, 0xE6, 0xEC,
                         0xED, 0xEE, 0xC5, 0x43, 0x42, 0x44):
            self.ack(line)
            self.start_delivery(self.file_bytes(self.a.file, b'\0' * 16))
        else:
            self.refuse(line, 0xF0)

    def on_config_block(self, line, control, data):
        if control & 0x7F != self.config_control:
            self.log('config block control %02X out of turn' % control)
            self.refuse(line, 0xE9)
            return
        self.config += data
        self.config_control ^= 0x10
        self.ack(line)
        if not control & 0x80:
            self.expect = None
            self.log('config %d bytes' % len(self.config))
            if self.a.config_out:
                with open(self.a.config_out, 'wb') as f:
                    f.write(self.config)
            if self.cfg is not None:
                self.cfg.received(self, bytes(self.config))

    def on_session(self, line, data):
        if self.lark:
            self.refuse(line, 0xF0)
            return
        parts = data.split(b'\0')
        user = parts[0].decode('latin-1')
        if user == self.a.technician and len(data) == 13:
            self.log('session technician ok')
        else:
            password = parts[1].decode('latin-1') if len(parts) > 1 else ''
            if user != self.a.user:
                self.log('session user=%s unknown' % user)
                self.refuse(line, 0xFE)
                return
            if password != self.a.password:
                self.log('session user=%s bad password' % user)
                self.refuse(line, 0xFF)
                return
            self.log('session user=%s ok' % user)
        rights = struct.pack('<I', self.a.rights)
        self.data_frame(line, 0x00, rights[:self.a.rights_bytes])

    # --- calling in ------------------------------------------------------

    def call_in(self, line):
        if self.a.series == 'kite':
            self.send(line, kite_identification(self.a.number, self.a.detail), 'KITE ID')
            return
        data = struct.pack('<H', self.a.number)
        if self.a.detail is not None:
            data += struct.pack('<H', self.a.detail)
        self.data_frame(line, 0x00, data)
        frame = self.read_frame(line, 15.0)
        self.log('call-in answer %r' % (frame,))
        if frame and frame[0] == 'short' and frame[2] == 0x0A:
            self.log('auto-call acknowledged')
            self.ack(line)


def open_serial(path):
    fd = os.open(path, os.O_RDWR | os.O_NOCTTY)
    tty.setraw(fd)
    attrs = termios.tcgetattr(fd)
    attrs[2] |= termios.CLOCAL | termios.CREAD
    termios.tcsetattr(fd, termios.TCSANOW, attrs)
    return fd


def main():
    p = tool_usage.Parser(description='simulated Lark/Wren recorder')
    p.add_argument('--series', choices=['lark', 'wren', 'kite'], default='wren')
    p.add_argument('--port', type=int, help='TCP port to listen on (0: any free one)')
    p.add_argument('--bind', default='127.0.0.1')
    p.add_argument('--device', help='serial device to serve')
    p.add_argument('--call-in', help='HOST:PORT of the host listener to call')
    p.add_argument('--ready', help='file that receives the TCP port once listening')
    p.add_argument('--address', type=int, default=1, help='link address')
    p.add_argument('--number', type=int, default=1234, help='recorder number (call-in)')
    p.add_argument('--detail', type=int, help='detail word of the identification')
    p.add_argument('--user', default='operator')
    p.add_argument('--password', default='secret')
    p.add_argument('--technician', default='ORVWREN', help='technician login')
    p.add_argument('--rights', type=lambda v: int(v, 0), default=0x00000801)
    p.add_argument('--rights-bytes', type=int, default=4)
    p.add_argument('--file', help='data delivered by block transfer')
    p.add_argument('--tcp-file', help='data delivered by the TCP transfer (default --file)')
    p.add_argument('--tcp-transfer', action='store_true', help='record download over TCP records')
    p.add_argument('--tcp-no-crc', action='store_true')
    p.add_argument('--tcp-record', type=int, default=16384, help='bytes per TCP data record')
    p.add_argument('--status-file', help='content of the software-version answer')
    p.add_argument('--config-out', help='where a received configuration file is written')
    p.add_argument('--fault', action='append', default=[])
    p.add_argument('--idle', type=float, default=60.0, help='seconds of silence per wait')
    p.add_argument('--once', action='store_true', help='serve one connection, then exit')
    p.add_argument('--faulty-connections', type=int, default=0,
                   help='the faults apply to the first N connections only (default 0: to all)')
    p.add_argument('--once-idle', action='store_true', help='end a session on silence')
    p.add_argument('--log', help='event log file (default stderr)')
    RecordAnswers.add_arguments(p)
    Control.add_arguments(p)
    ConfigFiles.add_arguments(p)
    WrenPq.add_arguments(p)
    a = p.parse_args()
    p.need_files(a, 'params', 'records', 'device')

    out = open(a.log, 'a', buffering=1) if a.log else sys.stderr

    def log(text):
        out.write('%.3f %s\n' % (time.monotonic(), text))
        out.flush()

    rec = Recorder(a, log)
    if a.print_record is not None or a.write_record:
        return rec.records.standalone()

    served = [0]

    def session(line):
        rec.reset_session()
        rec.frames_seen = 0
        served[0] += 1
        if a.faulty_connections and served[0] > a.faulty_connections:
            rec.faults = {}
        try:
            rec.serve(line)
        except Closed:
            log('connection closed')
        finally:
            line.close()

    if a.call_in:
        host, port = a.call_in.rsplit(':', 1)
        deadline = time.monotonic() + 20
        while True:
            try:
                s = socket.create_connection((host, int(port)), timeout=10)
                break
            except OSError:
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.1)
        s.settimeout(None)
        line = Line(sock=s)
        log('called %s' % a.call_in)
        try:
            rec.call_in(line)
        except Closed:
            log('connection closed')
            return 0
        session(line)
        return 0

    if a.device:
        fd = open_serial(a.device)
        log('serving %s' % a.device)
        try:
            rec.serve(Line(fd=fd))
        except Closed:
            log('line closed')
        return 0

    srv = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    srv.bind((a.bind, a.port or 0))
    srv.listen(1)
    port = srv.getsockname()[1]
    log('listening on %d' % port)
    if a.ready:
        tmp = a.ready + '.tmp'
        with open(tmp, 'w') as f:
            f.write('%d\n' % port)
        os.rename(tmp, a.ready)
    while True:
        conn, peer = srv.accept()
        conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        log('connection from %s:%d' % peer)
        session(Line(sock=conn))
        if a.once:
            return 0


if __name__ == '__main__':
    sys.exit(tool_usage.run(main))
