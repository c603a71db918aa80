#!/usr/bin/env python3
"""Writes data/sample/EURUSD_H1.csv: 30,000 deterministic H1 bars in the MetaTrader 5 export layout
(tab-separated, <DATE> <TIME> headers, 2024.01.02 dates), weekends left out. Standard library only."""
import datetime
import math
import os
import random

rng = random.Random(20240102)
out = os.path.join(os.path.dirname(__file__), "..", "data", "sample", "EURUSD_H1.csv")
t = datetime.datetime(2020, 1, 1, 0, 0)
price = 1.1200
vol = 0.0011
trend = 0.0
rows = ["<DATE>\t<TIME>\t<OPEN>\t<HIGH>\t<LOW>\t<CLOSE>\t<TICKVOL>\t<VOL>\t<SPREAD>"]
while len(rows) <= 30000:
    if t.weekday() < 5:
        # Slowly changing volatility and drift, stronger in the European and American hours.
        vol = min(0.004, max(0.0004, vol * math.exp(rng.gauss(0, 0.05))))
        trend = 0.995 * trend + rng.gauss(0, 0.00002)
        session = 1.6 if 7 <= t.hour <= 17 else 0.7
        step_sd = vol * session
        o = price
        c = o + trend + rng.gauss(0, step_sd)
        h = max(o, c) + abs(rng.gauss(0, step_sd * 0.6))
        lo = min(o, c) - abs(rng.gauss(0, step_sd * 0.6))
        ticks = int(200 + 4000 * step_sd / 0.002 * rng.uniform(0.5, 1.5))
        spread = rng.choice([5, 6, 7, 8, 10, 12]) if 7 <= t.hour <= 17 else rng.choice([10, 14, 18, 25])
        rows.append(f"{t:%Y.%m.%d}\t{t:%H:%M:%S}\t{o:.5f}\t{h:.5f}\t{lo:.5f}\t{c:.5f}\t{ticks}\t0\t{spread}")
        price = c
    t += datetime.timedelta(hours=1)
with open(out, "w", newline="\n") as f:
    f.write("\n".join(rows) + "\n")
