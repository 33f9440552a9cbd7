"""Configuration files and parameter changes of the simulated Wren
(sim_recorder.py): with --config-dir DIR the recorder keeps its
configuration as files in DIR, under the names the workstation gives them,
and every change goes to the --state file (see sim_control.py).

Written from the instruction table of the link:

  origin (last "Init Origin:", 0x58)     ask      send     file
  0,* system                             0x23     0x22     CFG_SYS.BIN
  1,i sub-recorder i                     0x23     0x22     CFG_SB<ii>.BIN
                                         0x25     0x24     MODEM.BIN
                                         0x27     0x26     AUTO_CAL.BIN
                                         0x2B     0x2A     USERS.BIN
                                         0xE1     0xE0     SENSORS.SIG
                                         0xC5     0xC4     TIMETRIG.BIN
                                         0x61     0x60     CALIBR.BIN
                                         0x42     0x62     PQCODE.BIN
  4,l PQ card l                          0x43 (l) 0x63     PQCFG<ll>.BIN
  sensor k                               0xEC (k) 0xE2     SENSOR<kk>.BIN
  sensor k                               0xED (k) 0xE3     SENSOR<kk>.MAP

An ask instruction is acknowledged and the file is delivered by polls (an
absent file as no data at all, except the time table, whose polls are refused
with F2, and the sensor description, refused with F3).  A send instruction is
acknowledged and the file follows as data frames with control 0x00 / 0x10
(+0x80 while more follow); it replaces the file in DIR once the last frame is
in.  The n-th sensor code (and map) sent after the system file is sensor n.

Parameter changes: after "Init Remote:" (0x68) a frame with control 0x00
starts a series of parameter blocks, control 0x00 and 0x10 in turn, each
recorded as {"kind": "param block", "origin": [o, i], "control": c,
"data": hex}; the next other frame ends the series.  A frame with control
0x10 right after "Init Remote:" stays a remote command.

Options: --answer-data-origin O,I answers "Init Origin:" (O, I) with a data
frame instead of the acknowledge.
"""

import os

ASK = {
    0x25: 'MODEM.BIN', 0x27: 'AUTO_CAL.BIN', 0x2B: 'USERS.BIN', 0xE1: 'SENSORS.SIG',
    0xC5: 'TIMETRIG.BIN', 0x61: 'CALIBR.BIN', 0x42: 'PQCODE.BIN',
}
SEND = {
    0x24: 'MODEM.BIN', 0x26: 'AUTO_CAL.BIN', 0x2A: 'USERS.BIN', 0xE0: 'SENSORS.SIG',
    0xC4: 'TIMETRIG.BIN', 0x60: 'CALIBR.BIN', 0x62: 'PQCODE.BIN',
}
# Polls refused when the recorder has no such file.
NOT_AVAILABLE = {'TIMETRIG.BIN': 0xF2, 'SENSORS.SIG': 0xF3}


class ConfigFiles:
    """The Wren's configuration files (see the module text)."""

    def __init__(self, args, log):
        self.dir = args.config_dir
        self.log = log
        self.data_origins = set(args.answer_data_origin)
        self.poll_refusal = None
        self.target = None
        self.sensor_code = 0
        self.sensor_map = 0
        self.modif = None

    @staticmethod
    def add_arguments(p):
        p.add_argument('--config-dir', help='folder of the recorder configuration files')
        p.add_argument('--answer-data-origin', action='append', default=[],
                       help='O,I: "Init Origin:" (O, I) answered by a data frame')

    def path(self, name):
        return os.path.join(self.dir, name)

    def by_origin(self, rec):
        origin, index = rec.ctl.origin
        if origin == 1:
            return 'CFG_SB%02u.BIN' % index
        return 'CFG_SYS.BIN'

    # --- frames ----------------------------------------------------------

    def on_poll(self, rec, line, code):
        if self.poll_refusal is None:
            return False
        rec.log('poll %02X refused %02X' % (code, self.poll_refusal))
        rec.refuse(line, self.poll_refusal)
        return True

    def on_remote_frame(self, rec, line, control, data):
        """Frames after "Init Remote:": True when taken as a parameter block."""
        if rec.expect == 'remote' and control == 0x00:
            self.modif = 0x00
        if rec.expect not in ('remote', 'modif') or self.modif is None or control != self.modif:
            self.modif = None
            return False
        rec.expect = 'modif'
        self.modif ^= 0x10
        rec.ctl.record('param block', origin=list(rec.ctl.origin), control=control, data=data.hex())
        rec.ack(line)
        return True

    def on_long(self, rec, line, control, data):
        self.poll_refusal = None
        if control == 0x58 and '%d,%d' % tuple(data[:2]) in self.data_origins:
            rec.ctl.origin = (data[0], data[1])
            rec.log('init origin %s answered with data' % data.hex())
            rec.data_frame(line, 0x00, b'\x00')
            return True
        if control == 0x23:
            return self.deliver(rec, line, self.by_origin(rec))
        if control in ASK:
            return self.deliver(rec, line, ASK[control])
        if control == 0x43:
            return self.deliver(rec, line, 'PQCFG%02u.BIN' % (data[0] if data else 0))
        if control == 0xEC:
            return self.deliver(rec, line, 'SENSOR%02u.BIN' % (data[0] if data else 0))
        if control == 0xED:
            return self.deliver(rec, line, 'SENSOR%02u.MAP' % (data[0] if data else 0))
        if control == 0x22:
            name = self.by_origin(rec)
            if name == 'CFG_SYS.BIN':
                self.sensor_code = self.sensor_map = 0
            return self.expect_file(rec, line, name)
        if control in SEND:
            return self.expect_file(rec, line, SEND[control])
        if control == 0x63:
            return self.expect_file(rec, line, 'PQCFG%02u.BIN' % rec.ctl.origin[1])
        if control == 0xE2:
            self.sensor_code += 1
            return self.expect_file(rec, line, 'SENSOR%02u.BIN' % (self.sensor_code - 1))
        if control == 0xE3:
            self.sensor_map += 1
            return self.expect_file(rec, line, 'SENSOR%02u.MAP' % (self.sensor_map - 1))
        return False

    def deliver(self, rec, line, name):
        rec.ack(line)
        try:
            with open(self.path(name), 'rb') as f:
                body = f.read()
        except FileNotFoundError:
            body = b''
            if name in NOT_AVAILABLE:
                self.poll_refusal = NOT_AVAILABLE[name]
        rec.log('config get %s %d bytes' % (name, len(body)))
        rec.start_delivery(body)
        cut = rec.faults.get('cut-in-config')
        if cut and cut[0] == name and body:
            rec.cut_in_file = name
        return True

    def expect_file(self, rec, line, name):
        rec.ack(line)
        rec.expect = 'config'
        rec.config = bytearray()
        rec.config_control = 0x00
        self.target = name
        return True

    def received(self, rec, data):
        if self.target is None:
            return
        name, self.target = self.target, None
        tmp = self.path(name + '.tmp')
        with open(tmp, 'wb') as f:
            f.write(data)
        os.rename(tmp, self.path(name))
        rec.log('config put %s %d bytes' % (name, len(data)))
        rec.ctl.record('config file', name=name, size=len(data), origin=list(rec.ctl.origin))
