#!/usr/bin/python3
"""Writes the data of the PQ benchmarks through the fixture writers:

    bench_data.py set FOLDER QUANTITIES CARDS MIX
        a Kite configuration set (tools/kite_fixtures.py) in FOLDER/Config of
        QUANTITIES calculated quantities spread over CARDS PQ cards, twenty per
        input: MIX "harmonics" an RMS, a THD and harmonic ranks 2..19, MIX
        "rms" ten RMS and ten THD values of distinct daily-data indexes
    bench_data.py periodic FOLDER DAYS CARDS WORDS STAT HISTO [MINMAX]
        FOLDER/tmpPq.p (tools/pq_fixtures.py): DAYS days of CARDS Kite cards,
        144 ten-minute blocks of WORDS value words each, statistic and
        histogram sections of STAT and HISTO words whose values every record
        accepts (times below 28800, class counts up to 64); the cards' minMax
        header word MINMAX (default 1)
"""

import json
import os
import random
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
import kite_fixtures  # noqa: E402
import pq_fixtures  # noqa: E402


def kite_set(folder, quantities, cards, mix):
    per_card = quantities // cards
    circuits, channels, qs = [], [], []
    qid = 40000
    chid = 10000
    for card in range(cards):
        inputs = (per_card + 19) // 20
        members = []
        made = 0
        for i in range(inputs):
            code = ((i // 8) << 8) | ((i % 8) << 4)
            channels.append({"id": chid, "name": "U%d_%d" % (card, i), "terminal": code, "code_b": 1,
                             "phase": i % 3 + 1, "unit": 29, "scale": 0.5})
            members.append(chid)
            chid += 1
            if mix == "rms":
                kinds = [(4000, 0), (4002, 0)] * 10
            else:
                kinds = [(4000, 0), (4002, 0)] + [(4012, r) for r in range(2, 20)]
            for k, (stype, rank) in enumerate(kinds):
                if made >= per_card:
                    break
                made += 1
                q = {"id": qid, "name": "Q%d" % qid, "type": stype, "card": 5600 + card, "phase": i % 3 + 1,
                     "value_c": i * 20 + k, "inputs": [code], "gain": 0.01, "full": 2.0}
                if rank:
                    q["ints"] = [rank]
                qs.append(q)
                members.append(qid)
                qid += 1
        circuits.append({"id": 30000 + card, "name": "Circuit %d" % (card + 1), "number": card + 1,
                         "members": members})
    os.makedirs(os.path.join(folder, "Config"), exist_ok=True)
    kite_fixtures.kite_set(os.path.join(folder, "Config"), circuits=circuits, channels=channels, quantities=qs,
                           net_frequency=50,
                           descriptions={"4000": [], "4002": [], "4012": [["IntParam", 1, "HarmonicRank"]]})


def periodic(folder, days, cards, words, stat, histo, minmax=1):
    r = random.Random(3)
    day = {"time": pq_fixtures.DEFAULT_TIME, "cards": []}
    for card in range(cards):
        day["cards"].append({"number": card, "minMax": minmax, "maxQuantity": 7, "harmonicInPercent": 1,
                             "generate": {"count": 144, "words": words, "seed": card + 1},
                             "sections": {"A": [r.randrange(28800) for _ in range(stat)],
                                          "B": [r.randrange(65) for _ in range(histo)]}})
    desc = {"series": "kite", "days": [day]}
    pq_fixtures._scale(desc, "days=%d" % days)
    data, _ = pq_fixtures.periodic_file(desc)
    with open(os.path.join(folder, "tmpPq.p"), "wb") as f:
        f.write(data)


def main(argv):
    if len(argv) == 6 and argv[1] == "set":
        kite_set(argv[2], int(argv[3]), int(argv[4]), argv[5])
        return 0
    if len(argv) in (8, 9) and argv[1] == "periodic":
        periodic(argv[2], *[int(a) for a in argv[3:]])
        return 0
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
