"""Remote control, status and clock of the simulated Lark and Wren
(sim_recorder.py): the recorder keeps its mode (run or idle), its clock, its
records and what it was told to do; --state FILE receives that state as JSON
after every change, and each change is logged as "state {...}".

Written from the instruction table of the link and the layouts of the
status and configuration answers:
  "Ask Status:" (0x2F) answers by the data origin of the last "Init Origin:"
  (0x58): origin 0 the 106-byte status record (byte 1 version letter, bytes
  10-11 recorder number, byte 13 model (1 Lark, 2 Wren), byte 31 mode: low
  bits 3 run, 1 idle), with parameter 0 followed by the detailed system
  status; origin 1 the sub-recorder's status (44 bytes for the letters A and
  B, 48 for C and D); origin 3 the hard-disk status; origin 4 the PQ cards
  ('A' header: 0, 'A', 0, n, then 16 bytes a card).
  "Ask Event Log:" (0xEE, one parameter byte) delivers the event log.
  Remote commands (0x68, then a frame with control 0x10: code, parameters):
  00 run mode, 01 idle mode, 02 remote start (mask, u16 hundredths), 07 speed
  & prefault, 0E clear all files, 10 erase one record (0, u16 number), 11
  erase between the dates of "Set date limits:" (0xE9), 13 disk check.
  "Send Date and Time:" (0x20) is followed by "Set Time:" (control 0x00, 6
  bytes: year - 1900, month, day, hour, minute, second), which sets the clock
  that "Ask Date and Time:" reads.  "Release faults:" (0x2C, u16 number)
  releases a record of the sub-recorder of the last origin.
"""

import json
import os
import struct
import time


class Control:
    """The Wren's remote control, status and clock (see the module text)."""

    def __init__(self, args, log, number):
        self.a = args
        self.log = log
        self.number = number
        self.mode = args.mode
        self.pending_mode = None
        self.lag = 0
        self.clock_offset = 0.0
        self.fixed_clock = None
        if args.clock:
            self.fixed_clock = time.mktime(time.strptime(args.clock, '%Y-%m-%dT%H:%M:%S'))
        self.origin = (0, 0)
        self.expect_time = False
        self.limits = None
        self.busy_left = args.disk_busy
        self.events = []
        self.state_path = args.state
        self.refuse_origin = dict(r.split('=') for r in args.refuse_origin)
        self.write_state()

    @staticmethod
    def add_arguments(p):
        p.add_argument('--state', help='file that receives the recorder state as JSON')
        p.add_argument('--mode', choices=['run', 'idle'], default='run', help='mode at the start')
        p.add_argument('--mode-lag', type=int, default=0, help='status reads before a new mode holds')
        p.add_argument('--stuck-mode', action='store_true', help='mode commands change nothing')
        p.add_argument('--clock', help='clock at the start, YYYY-MM-DDTHH:MM:SS (default: now)')
        p.add_argument('--status-letter', default='C', help='version letter of the status record')
        p.add_argument('--status-number', type=int, help='recorder number in the status record')
        p.add_argument('--status-record-len', type=int, default=106)
        p.add_argument('--system-status-len', type=int, default=64)
        p.add_argument('--sub-status-len', type=int, help='bytes of a sub-recorder status')
        p.add_argument('--subs', type=int,
                       help='sub-recorders of the recorder (default: those of --params)')
        p.add_argument('--hdu-status-len', type=int, default=32)
        p.add_argument('--pq-cards', type=int, default=0)
        p.add_argument('--event-log', help='content of the event log')
        p.add_argument('--disk-busy', type=int, default=0, help='erase commands answered "disk busy"')
        p.add_argument('--file-versions', help='hex bytes of the answer to "Ask File versions:"')
        p.add_argument('--refuse-origin', action='append', default=[],
                   help='O,I=E: "Init Origin:" (O, I) refused with code E (hex)')


    # --- state ---------------------------------------------------------

    def record(self, kind, **fields):
        entry = {'kind': kind}
        entry.update(fields)
        self.events.append(entry)
        self.log('state %s' % json.dumps(entry))
        self.write_state()

    def write_state(self):
        if not self.state_path:
            return
        state = {'mode': self.mode, 'clock': list(self.clock_bytes()), 'events': self.events}
        tmp = self.state_path + '.tmp'
        with open(tmp, 'w') as f:
            f.write(json.dumps(state))
        os.rename(tmp, self.state_path)

    def now(self):
        if self.fixed_clock is not None:
            return self.fixed_clock + self.clock_offset
        return time.time() + self.clock_offset

    def clock_bytes(self):
        t = time.localtime(self.now())
        return bytes([(t.tm_year - 1900) & 0xFF, t.tm_mon, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec])

    # --- status answers --------------------------------------------------

    def letter(self):
        return self.a.status_letter.encode('latin-1')[:1]

    def status_record(self):
        b = bytearray(self.a.status_record_len)
        if len(b) >= 32:
            b[1] = self.letter()[0]
            struct.pack_into('<H', b, 10, self.a.status_number if self.a.status_number is not None
                             else self.number)
            b[13] = 1 if self.a.series == 'lark' else 2
            b[14:14 + 12] = b'Sim recorder'
            b[30] = 0
            b[31] = 3 if self.mode == 'run' else 1
        return bytes(b)

    def status(self, param):
        origin, index = self.origin
        if origin == 0:
            data = self.status_record()
            if param == 0:
                data += bytes((i * 7) & 0xFF for i in range(self.a.system_status_len))
            return data
        if origin == 1:
            if self.a.sub_status_len is not None:
                n = self.a.sub_status_len
            else:
                n = 44 if self.letter() in (b'A', b'B') else 48
            return bytes([index] * n)
        if origin == 3:
            return bytes([0xD0 | (i & 0x0F) for i in range(self.a.hdu_status_len)])
        if origin == 4:
            n = self.a.pq_cards
            return bytes([0, ord('A'), 0, n]) + b''.join(bytes([c] * 16) for c in range(n))
        return b''

    # --- frames ----------------------------------------------------------

    def on_long(self, rec, line, control, data):
        if control == 0x58:
            # Noted here; acknowledged by the record answers.
            self.origin = (data[0], data[1] if len(data) > 1 else 0)
            origin, index = self.origin
            subs = self.a.subs if self.a.subs is not None else len(rec.records.subs())
            if origin == 1 and index >= subs:
                rec.log('init origin %s refused' % data.hex())
                rec.refuse(line, 0xF8)      # not compatible with the data origin
                return True
            if '%d,%d' % self.origin in self.refuse_origin:
                rec.log('init origin %s refused' % data.hex())
                rec.refuse(line, int(self.refuse_origin['%d,%d' % self.origin], 16))
                return True
            return False
        if control == 0x2F:
            param = data[0] if data else 0
            self.log('ask status origin %d,%d param %d' % (self.origin + (param,)))
            if self.lag > 0:
                self.lag -= 1
                if self.lag == 0 and self.pending_mode:
                    self.mode = self.pending_mode
                    self.pending_mode = None
                    self.write_state()
            rec.ack(line)
            rec.start_delivery(self.status(param))
            return True
        if control == 0xEE and len(data) == 1:
            rec.ack(line)
            rec.start_delivery(rec.file_bytes(self.a.event_log, bytes(range(200))))
            return True
        if control == 0x20:
            self.expect_time = True
            rec.ack(line)
            return True
        if control == 0x00 and self.expect_time and len(data) == 6:
            self.expect_time = False
            y, mo, d, h, mi, se = data
            wanted = time.mktime((1900 + y, mo, d, h, mi, se, 0, 0, -1))
            base = self.fixed_clock if self.fixed_clock is not None else time.time()
            self.clock_offset = wanted - base
            self.log('set time %s' % data.hex())
            self.record('set time', bytes=list(data))
            rec.ack(line)
            return True
        if control == 0xE6 and self.a.file_versions:
            rec.ack(line)
            rec.start_delivery(bytes.fromhex(self.a.file_versions))
            return True
        if control == 0xE9:
            # Noted here; answered by the record answers.
            self.limits = list(data)
            return False
        if control == 0x2C:
            number = data[0] | data[1] << 8 if len(data) >= 2 else -1
            self.record('release', subOrv=self.origin[1], origin=self.origin[0], record=number)
            rec.ack(line)
            return True
        return False

    def on_remote(self, rec, line, code, params):
        p = list(params)
        if code in (0x00, 0x01):
            wanted = 'run' if code == 0x00 else 'idle'
            self.record('mode', mode=wanted)
            if self.a.stuck_mode:
                pass
            elif self.a.mode_lag:
                self.pending_mode = wanted
                self.lag = self.a.mode_lag
            else:
                self.mode = wanted
                self.write_state()
        elif code == 0x02:
            self.record('remote start', params=p)
        elif code == 0x07:
            self.record('speed prefault', subOrv=self.origin[1], params=p)
        elif code == 0x0E:
            self.record('clear all files', mode=self.mode)
        elif code == 0x10:
            if self.busy_left > 0:
                self.busy_left -= 1
                self.record('erase busy', params=p)
                rec.refuse(line, 0xFB)          # disk busy
                return True
            self.record('erase record', origin=self.origin[0], params=p)
        elif code == 0x11:
            self.record('erase between dates', subOrv=self.origin[1], origin=self.origin[0],
                        limits=self.limits)
        elif code == 0x13:
            self.record('disk check', origin=self.origin[0], params=p, mode=self.mode)
        else:
            return False
        rec.ack(line)
        return True

