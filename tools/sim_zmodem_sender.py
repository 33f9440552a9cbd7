#!/usr/bin/python3
"""A scripted ZMODEM sender with the recorder's subpacket extension, written
from the ZMODEM frame formats.

  sim_zmodem_sender.py --device PATH --file DATA [options]

Frames:
  hex header     "**" ZDLE "B" type(2 hex) 4 header bytes(hex) crc16(hex, high first) CR LF [XON]
  binary header  "*" ZDLE "A"|"C" type, 4 header bytes, crc16 (high first) | crc32 (low first), escaped
  subpacket      data (escaped) ZDLE end ('h' ZCRCE, 'i' ZCRCG, 'j' ZCRCQ, 'k' ZCRCW)
                 [3 bytes uncompressed position / 256, high first] [1 byte packet number]
                 check over data, end character and extension bytes, escaped
The extension is announced by bit 2 (uncompressed position) and bit 1
(packet numbers) of the ZFILE header's first byte; the packet number counts
the subpackets from 0 after each ZDATA header.

Options:
  --ext-position --ext-packet   the extension (both may be given)
  --crc16                       CRC-16 binary headers and subpackets (default CRC-32)
  --subpacket N                 data bytes per subpacket (default 1024)
  --end q|w                     every subpacket asks for an acknowledgement
                                (ZCRCQ) and the last one ends with ZCRCE, or
                                every subpacket ends with ZCRCW (default q)
  --attention TEXT              send ZSINIT with this attention string
  --bad-packet-number K         subpacket K carries a wrong packet number once
  --bad-check K                 subpacket K carries a wrong check once
  --zdata-offset N              the first ZDATA header is N bytes off
  --early-eof                   a ZEOF at a wrong position before the right one
  --second-file                 offers a second ZFILE after the first ZEOF
  --endless                     the file never ends: after the length its
                                header gave, further subpackets (ZCRCG, the
                                file's bytes again) follow until the receiver
                                sends something
  --zero-subpackets N           after N bytes, empty subpackets (ZCRCG) back
                                to back until the receiver sends something
  --rate N                      the endless and empty subpackets at most N
                                bytes a second (a line's speed: 11520 for
                                115200 baud), not as fast as the line takes them
  --short N                     the file header gives the file's length,
                                but ZEOF comes after its first N bytes
  --endless-start               after ZRINIT, ZSINIT (with a subpacket),
                                ZCOMPL and ZFREECNT headers in turn, never a
                                file header, until the receiver cancels
  --no-oo                       never answers the receiver's ZFIN with
                                "OO", counts its ZFIN headers for 5 s
  --repeat-zfin                 takes no notice of the receiver's first ZFIN:
                                sends its own ZFIN again, then answers
  --pieces N                    writes every frame in pieces of 1, 2, ... N
                                bytes in turn, a pause after each, so that
                                the receiver's reads end at every place of
                                a frame
Events (headers seen, positions, bytes after ZCRCW) go to standard error.
"""

import os
import select
import struct
import sys
import time
import tty
import zlib
import tool_usage

ZPAD, ZDLE = 0x2A, 0x18
XON, XOFF = 0x11, 0x13
ZRQINIT, ZRINIT, ZSINIT, ZACK, ZFILE, ZSKIP, ZNAK, ZABORT, ZFIN, ZRPOS, ZDATA, ZEOF = range(12)
ZCOMPL, ZFREECNT = 15, 17
ZCRCE, ZCRCG, ZCRCQ, ZCRCW = ord('h'), ord('i'), ord('j'), ord('k')
NAMES = ['ZRQINIT', 'ZRINIT', 'ZSINIT', 'ZACK', 'ZFILE', 'ZSKIP', 'ZNAK', 'ZABORT', 'ZFIN',
         'ZRPOS', 'ZDATA', 'ZEOF']


def updcrc16(b, crc):
    crc ^= b << 8
    for _ in range(8):
        crc = ((crc << 1) ^ 0x1021) if crc & 0x8000 else (crc << 1)
        crc &= 0xFFFF
    return crc


def crc16(data):
    crc = 0
    for b in data:
        crc = updcrc16(b, crc)
    return crc


def log(text):
    sys.stderr.write(text + '\n')
    sys.stderr.flush()


def escape(data):
    out = bytearray()
    for b in data:
        if b == 0x7F:
            out += bytes([ZDLE, ord('l')])
        elif b == 0xFF:
            out += bytes([ZDLE, ord('m')])
        elif b & 0x7F in (ZDLE, 0x10, XON, XOFF, 0x0D):
            out += bytes([ZDLE, b ^ 0x40])
        else:
            out.append(b)
    return bytes(out)


class Line:
    def __init__(self, path, pieces=0):
        self.fd = os.open(path, os.O_RDWR | os.O_NOCTTY)
        tty.setraw(self.fd)
        self.pending = bytearray()
        self.pieces = pieces
        self.piece = 0

    def write(self, data):
        view = memoryview(data)
        while view:
            if self.pieces:
                # The next piece's size, then a pause the receiver reads it in.
                self.piece = self.piece % self.pieces + 1
                n = os.write(self.fd, view[:self.piece])
                time.sleep(0.0003)
            else:
                n = os.write(self.fd, view)
            view = view[n:]

    def byte(self, timeout=10.0):
        if not self.pending:
            r, _, _ = select.select([self.fd], [], [], timeout)
            if not r:
                return None
            self.pending += os.read(self.fd, 4096)
        return self.pending.pop(0)

    def read_header(self, timeout=20.0):
        """The next hex header from the receiver: (type, 4 bytes) or None."""
        deadline = time.monotonic() + timeout
        state = 0
        while time.monotonic() < deadline:
            b = self.byte(deadline - time.monotonic())
            if b is None:
                return None
            if state == 0:
                state = 1 if b == ZPAD else 0
            elif state == 1:
                state = 2 if b == ZPAD else (3 if b == ZDLE else 0)
            elif state == 2:
                state = 3 if b == ZDLE else (2 if b == ZPAD else 0)
            elif state == 3:
                if b != ord('B'):
                    state = 0
                    continue
                digits = bytes(self.byte() or 0 for _ in range(14))
                try:
                    raw = bytes.fromhex(digits.decode('ascii'))
                except ValueError:
                    state = 0
                    continue
                if crc16(raw) != 0:
                    log('bad header check')
                    state = 0
                    continue
                self.byte(0.5)  # CR
                self.byte(0.5)  # LF
                return raw[0], raw[1:5]
        return None


def hex_header(kind, header):
    raw = bytes([kind]) + bytes(header)
    c = crc16(raw)
    body = (raw + bytes([c >> 8, c & 0xFF])).hex().encode('ascii')
    tail = b'\r\n' + (b'' if kind in (ZFIN, ZACK) else bytes([XON]))
    return bytes([ZPAD, ZPAD, ZDLE, ord('B')]) + body + tail


def bin_header(kind, header, use32):
    raw = bytes([kind]) + bytes(header)
    if use32:
        check = struct.pack('<I', zlib.crc32(raw) & 0xFFFFFFFF)
        return bytes([ZPAD, ZDLE, ord('C')]) + escape(raw + check)
    c = crc16(raw)
    return bytes([ZPAD, ZDLE, ord('A')]) + escape(raw + bytes([c >> 8, c & 0xFF]))


def subpacket(data, end, extension, use32, spoil_check=False):
    covered = bytes(data) + bytes([end]) + bytes(extension)
    if use32:
        check = struct.pack('<I', zlib.crc32(covered) & 0xFFFFFFFF)
    else:
        c = crc16(covered)
        check = bytes([c >> 8, c & 0xFF])
    if spoil_check:
        check = bytes([check[0] ^ 0x55]) + check[1:]
    return escape(data) + bytes([ZDLE, end]) + escape(bytes(extension) + check)


def position_header(pos):
    return struct.pack('<I', pos)


def stream_until_receiver(line, next_bytes, rate=0):
    """Sends next_bytes() back to back until the receiver sends something
    (a cancel), then ends the session; at most rate bytes a second when it
    is given (a line's speed), else as fast as the line takes them."""
    total = 0
    count = 0
    started = time.monotonic()
    line.pending.clear()  # what came before the stream began
    while True:
        ahead = total / rate - (time.monotonic() - started) if rate else 0
        r, _, _ = select.select([line.fd], [], [], max(0.0, ahead))
        if r:
            break
        # Paced, a hundredth of a second's bytes in one write.
        data = b''
        while True:
            data += next_bytes()
            count += 1
            if not rate or len(data) >= rate // 100:
                break
        line.write(data)
        total += len(data)
    got = b''
    deadline = time.monotonic() + 1.0
    while time.monotonic() < deadline:
        r, _, _ = select.select([line.fd], [], [], 0.2)
        if not r:
            break
        got += os.read(line.fd, 4096)
    log('stopped after %d bytes in %d subpackets: receiver sent %d bytes%s' %
        (total, count, len(got), ', a cancel' if got.count(ZDLE) >= 5 else ''))
    time.sleep(1.0)
    return 0


def endless_start(line, use32):
    """ZSINIT, ZCOMPL and ZFREECNT in turn until the receiver sends its
    cancel (five CAN in a row); the receiver's answers are read as they
    come."""
    got = bytearray()
    count = 0
    started = time.monotonic()
    line.pending.clear()
    while bytes([ZDLE]) * 5 not in got:
        kind = (ZSINIT, ZCOMPL, ZFREECNT)[count % 3]
        frame = bin_header(kind, b'\0\0\0\0', use32)
        if kind == ZSINIT:
            frame += subpacket(b'\0', ZCRCW, b'', use32)
        line.write(frame)
        count += 1
        while True:
            r, _, _ = select.select([line.fd], [], [], 0.005)
            if not r:
                break
            got += os.read(line.fd, 4096)
        if time.monotonic() - started > 120:
            log('no cancel after %d headers' % count)
            return 1
    log('stopped after %d start headers in %.1f s, a cancel' % (count, time.monotonic() - started))
    time.sleep(1.0)
    return 0


def main():
    p = tool_usage.Parser(description=__doc__)
    p.add_argument('--device', required=True)
    p.add_argument('--file', required=True)
    p.add_argument('--ext-position', action='store_true')
    p.add_argument('--ext-packet', action='store_true')
    p.add_argument('--crc16', action='store_true')
    p.add_argument('--subpacket', type=int, default=1024)
    p.add_argument('--end', choices=['q', 'w'], default='q')
    p.add_argument('--attention')
    p.add_argument('--bad-packet-number', type=int)
    p.add_argument('--bad-check', type=int)
    p.add_argument('--zdata-offset', type=int, default=0)
    p.add_argument('--early-eof', action='store_true')
    p.add_argument('--second-file', action='store_true')
    p.add_argument('--endless', action='store_true')
    p.add_argument('--zero-subpackets', type=int)
    p.add_argument('--rate', type=int, default=0)
    p.add_argument('--short', type=int)
    p.add_argument('--endless-start', action='store_true')
    p.add_argument('--no-oo', action='store_true')
    p.add_argument('--repeat-zfin', action='store_true')
    p.add_argument('--pieces', type=int, default=0)
    a = p.parse_args()
    p.need_files(a, 'file', 'device')
    use32 = not a.crc16
    data = open(a.file, 'rb').read()
    line = Line(a.device, a.pieces)

    line.write(b'rz\r' + hex_header(ZRQINIT, b'\0\0\0\0'))
    hdr = line.read_header()
    while hdr and hdr[0] != ZRINIT:
        hdr = line.read_header()
    if not hdr:
        log('no ZRINIT')
        return 1
    log('ZRINIT flags %02x' % hdr[1][3])

    if a.attention is not None:
        line.write(bin_header(ZSINIT, b'\0\0\0\0', use32) +
                   subpacket(a.attention.encode('latin-1') + b'\0', ZCRCW, b'', use32))
        hdr = line.read_header()
        log('after ZSINIT: %s' % (NAMES[hdr[0]] if hdr else None))

    if a.endless_start:
        return endless_start(line, use32)

    flags = (4 if a.ext_position else 0) | (2 if a.ext_packet else 0)

    def ext(pos, number):
        out = bytearray()
        if a.ext_position:
            units = pos // 256
            out += bytes([(units >> 16) & 0xFF, (units >> 8) & 0xFF, units & 0xFF])
        if a.ext_packet:
            out.append(number & 0xFF)
        return bytes(out)

    info = b'record.bin\0' + ('%d 0 0' % len(data)).encode('ascii') + b'\0'
    if a.short is not None:
        log('announced %d bytes, sending %d' % (len(data), a.short))
        data = data[:a.short]
    line.write(bin_header(ZFILE, bytes([flags, 0, 0, 0]), use32) + subpacket(info, ZCRCW, ext(0, 0), use32))

    spoiled = set()
    zdata_offset = a.zdata_offset
    early_eof = a.early_eof
    eof_sent = False
    while True:
        hdr = line.read_header()
        if not hdr:
            log('no answer')
            return 1
        kind, h = hdr
        pos = struct.unpack('<I', h)[0]
        log('got %s %d' % (NAMES[kind] if kind < len(NAMES) else kind, pos))
        if kind == ZRINIT:
            if eof_sent:
                break
            continue  # a repeated ZRINIT of the start
        if kind != ZRPOS:
            continue
        # Send from pos.
        shown = pos + zdata_offset
        zdata_offset = 0
        line.write(bin_header(ZDATA, position_header(shown), use32))
        number = 0
        index = pos // a.subpacket
        while True:
            if a.zero_subpackets is not None and pos >= a.zero_subpackets:
                log('empty subpackets from byte %d' % pos)
                counter = [number]

                def empty():
                    e = ext(pos, counter[0])
                    counter[0] += 1
                    return subpacket(b'', ZCRCG, e, use32)
                return stream_until_receiver(line, empty, a.rate)
            if a.endless and pos >= len(data):
                log('endless from byte %d' % pos)
                state = [pos, number]

                def more():
                    at = state[0] % max(1, len(data))
                    chunk = (data[at:] + data)[:a.subpacket] if data else bytes(a.subpacket)
                    state[0] += len(chunk)
                    e = ext(state[0], state[1])
                    state[1] += 1
                    return subpacket(chunk, ZCRCG, e, use32)
                return stream_until_receiver(line, more, a.rate)
            chunk = data[pos:pos + a.subpacket]
            if a.zero_subpackets is not None:
                chunk = chunk[:max(0, a.zero_subpackets - pos)]
            last = pos + len(chunk) >= len(data) and not a.endless and a.zero_subpackets is None
            end = ZCRCW if a.end == 'w' else (ZCRCE if last else ZCRCQ)
            e = ext(pos + len(chunk), number)
            if a.bad_packet_number == index and 'pn' not in spoiled and a.ext_packet:
                spoiled.add('pn')
                e = e[:-1] + bytes([(number + 7) & 0xFF])
                log('wrong packet number in subpacket %d' % index)
            spoil = a.bad_check == index and 'crc' not in spoiled
            if spoil:
                spoiled.add('crc')
                log('wrong check in subpacket %d' % index)
            line.write(subpacket(chunk, end, e, use32, spoil))
            pos += len(chunk)
            number += 1
            index += 1
            if end == ZCRCE:
                break
            # ZCRCQ and ZCRCW ask for an acknowledgement.
            reply = line.read_header()
            if not reply:
                log('no acknowledgement')
                return 1
            if reply[0] != ZACK:
                log('got %s %d instead of ZACK' % (NAMES[reply[0]], struct.unpack('<I', reply[1])[0]))
                if reply[0] == ZRPOS:
                    line.pending[0:0] = hex_header(ZRPOS, reply[1])  # handle it below
                break
            if end == ZCRCW:
                after = line.byte(2.0)
                log('after ZCRCW: %s' % ('%02x' % after if after is not None else 'nothing'))
                if last:
                    break
                line.write(bin_header(ZDATA, position_header(pos), use32))
                number = 0
            elif last:
                break
        if pos < len(data):
            continue
        if early_eof:
            early_eof = False
            line.write(bin_header(ZEOF, position_header(len(data) + 5), use32))
            log('sent early ZEOF')
        line.write(bin_header(ZEOF, position_header(len(data)), use32))
        eof_sent = True
        log('sent ZEOF %d' % len(data))

    if a.second_file:
        line.write(bin_header(ZFILE, b'\0\0\0\0', use32) + subpacket(b'second.bin\0' + b'1 0 0\0', ZCRCW, b'', use32))
        log('offered a second file')
        hdr = line.read_header(5.0)
        log('after second file: %s' % (NAMES[hdr[0]] if hdr else None))
        return 0
    line.write(hex_header(ZFIN, b'\0\0\0\0'))
    hdr = line.read_header()
    log('after ZFIN: %s' % (NAMES[hdr[0]] if hdr else None))
    if a.no_oo:
        count = 1 if hdr and hdr[0] == ZFIN else 0
        end = time.monotonic() + 5.0
        while time.monotonic() < end:
            hdr = line.read_header(end - time.monotonic())
            if hdr and hdr[0] == ZFIN:
                count += 1
        log('ZFIN from the receiver: %d, no OO' % count)
        return 0
    if a.repeat_zfin and hdr and hdr[0] == ZFIN:
        line.write(hex_header(ZFIN, b'\0\0\0\0'))
        hdr = line.read_header()
        log('after the second ZFIN: %s' % (NAMES[hdr[0]] if hdr else None))
    if hdr and hdr[0] == ZFIN:
        line.write(b'OO')
    # The line stays open a moment, so that the last bytes reach the other end.
    time.sleep(1.0)
    return 0


if __name__ == '__main__':
    sys.exit(tool_usage.run(main))
