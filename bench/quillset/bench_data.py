#!/usr/bin/python3
"""Writes the configuration set of the Quillset benchmark through the fixture
writer (tools/kite_fixtures.py):

    bench_data.py FOLDER ANALOG DIGITAL CALC_ANALOG CALC_DIGITAL QUANTITIES [CARDS]

"cfgsystem.bin" (the PQ file in use), "cfghardware.bin" with a card and a
module for every eight analog channels (or for the first CARDS cards only), "cfgchannels.bin" with the four
channel kinds and "cfgpq.bin" with QUANTITIES calculated quantities, each a
record of its own; every item has its own name.
"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
import kite_fixtures as kf  # noqa: E402


def main(argv):
    folder = argv[1]
    analog, digital, calc_analog, calc_digital, quantities = (int(x) for x in argv[2:7])
    os.makedirs(folder, exist_ok=True)

    def put(name, data):
        kf.write(os.path.join(folder, name), data)

    put("cfgsystem.bin", kf.system_file(record=kf.system_record(unit=1, use54=4, use55=5, mask=1), unit=1))
    cards = (analog + 7) // 8 if len(argv) < 8 else int(argv[7])
    put("cfghardware.bin", kf.hardware_file(
        cards=[{"module": 7000 + c, "card": c} for c in range(cards)],
        modules=[{"ident": 7000 + c, "bytes8": [c % 256] * 8, "values1": list(range(c, c + 8)),
                  "values2": list(range(c + 100, c + 108))} for c in range(cards)], unit=1))
    put("cfgchannels.bin", kf.channel_file(
        analog=[{"id": 10000 + i, "name": "Analog input %d" % i, "flag": (i % 8) << 1, "b13": i % 3 + 1,
                 "b14": 29, "exponent": -3, "values": [i, i + 1, i + 2, i + 3, i + 4, i + 5, i + 6],
                 "terminal": (i // 8) << 8 | (i % 8) << 4} for i in range(analog)],
        digital=[{"id": 11000 + i, "name": "Binary input %d" % i, "terminal": (i // 16) << 8 | 0x80 | i % 16,
                  "b14": i % 7, "b15": i % 5} for i in range(digital)],
        calc_analog=[{"id": 12000 + i, "name": "Calculated %d" % i, "flag": 4, "bytes3": [1, 2, 3],
                      "values": [i, 2 * i, 3 * i], "w28": i, "w30": 40000 + i,
                      "channels": [10000 + i % max(analog, 1), 10001], "floats": [0.5 * i, 2.0],
                      "ints": [i, -i, 3, 4], "w156": i} for i in range(calc_analog)],
        calc_digital=[{"id": 13000 + i, "name": "Logic %d" % i, "w12": i, "w14": 60000 - i,
                       "channels": [11000 + i % max(digital, 1)], "ints": [i, 7], "w68": i}
                      for i in range(calc_digital)], unit=1))
    put("cfgpq.bin", kf.pq_file(info={"b4": 1}, quantities=[
        {"id": 40000 + i, "name": "Quantity %d" % i, "flag": 2, "bytes3": [i % 3 + 1, 29, 0],
         "values": [i, i + 1, i + 2], "w28": 4000 + i % 40, "w30": 5600 + i % 16, "w276": i,
         "channels": [10000 + i % max(analog, 1)], "floats": [0.01 * i, 2.0, 3.0], "ints": [i % 50, 1, 2],
         "run": 1} for i in range(quantities)], unit=1))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
