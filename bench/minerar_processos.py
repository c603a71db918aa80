#!/usr/bin/env python3
"""The command-line miner timed as a user meets it: whole processes of `vorlith minerar`, the new
build beside one or more reference builds in the same run, turn about on the same seeds (fresh
seeds every run of the script and every round, so that no run finds what an earlier one left in a
cache; the order of the builds turns round from one round to the next), on a price file of
generated H1 bars (100,000 by default) or M1 bars (--timeframe M1: 2,000,000 by default).

    bench/minerar_processos.py --new build/bin/vorlith --base NAME=OLD/vorlith [--base NAME2=...]
                               [--draws 2000,20000] [--workers 0,1,2,3,4,8] [--rounds 5]
                               [--timeframe H1|M1] [--bars N] [--csv FILE] [--seed N]
                               [--idle S] [--side-by-side]

Each run is a user's first call: no build runs twice in a row. Where the next run would be the same
build's as the one before (one build alone, or the order's turn), the machine is left idle for
--idle seconds first (10 by default): a machine that hands the pages a program freed back to its
host takes a few seconds to do so, and a program started again at once finds them still there.

For each run: wall (from the start until the command ends, as the shell waits for it), the end of
its whole process tree (its workers included, which may end after it), how long anything of it ran
on after its summary line was printed, the CPU of the whole tree (user and system, every worker
reaped here, as this process takes over the orphans of the runs), the system share of that CPU,
and the peak PSS of the tree (sampled every 50 ms). Every build's output file must be byte for
byte the same. Medians per build, and new / reference ratios per pair (median and range), are
printed with the machine's load.

With --side-by-side, the builds of a round run at the same moment instead of one after another, each
held to processors of its own (workers + 1 of them, or as many as its workers where the machine has
no room for more; the processors each build takes turn round from one round to the next), so that
a virtual machine whose speed drifts from minute to minute gives each pair the same machine; an
explicit worker count only (the automatic count is the machine's).
"""
import argparse
import ctypes
import os
import statistics
import subprocess
import sys
import tempfile
import threading
import time

PR_SET_CHILD_SUBREAPER = 36


def write_bars(path, bars, minutes=60):
    """`bars` weekday bars of `minutes` minutes each (H1: 60, M1: 1) of a random walk whose
    volatility wanders, in the terminal's export layout."""
    import datetime
    import math
    import random
    rng = random.Random(20240102)
    t = datetime.datetime(2020, 1, 1)
    price, vol, trend = 1.12, 0.0011, 0.0
    scale = math.sqrt(minutes / 60)  # a bar's moves shrink with the root of its length
    rows = ["<DATE>\t<TIME>\t<OPEN>\t<HIGH>\t<LOW>\t<CLOSE>\t<TICKVOL>\t<VOL>\t<SPREAD>"]
    while len(rows) <= bars:
        if t.weekday() < 5:
            vol = min(0.004, max(0.0004, vol * math.exp(rng.gauss(0, 0.05))))
            trend = 0.995 * trend + rng.gauss(0, 0.00002 * scale * scale)
            # Shorter bars move in proportion to the price, so that millions of them keep it positive.
            level = price / 1.12 if minutes < 60 else 1.0
            sd = vol * (1.6 if 7 <= t.hour <= 17 else 0.7) * scale * level
            o = price
            c = o + trend + rng.gauss(0, sd)
            h = max(o, c) + abs(rng.gauss(0, sd * 0.6))
            lo = min(o, c) - abs(rng.gauss(0, sd * 0.6))
            ticks = int(200 + 4000 * sd / scale / level / 0.002 * rng.uniform(0.5, 1.5))
            rows.append(f"{t:%Y.%m.%d}\t{t:%H:%M:%S}\t{o:.5f}\t{h:.5f}\t{lo:.5f}\t{c:.5f}\t{ticks}\t0\t25")
            price = c
        t += datetime.timedelta(minutes=minutes)
    with open(path, "w", newline="\n") as f:
        f.write("\n".join(rows) + "\n")


def group_pss_kb(pgid):
    total = 0
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            if os.getpgid(int(name)) != pgid:
                continue
            with open(f"/proc/{name}/smaps_rollup") as f:
                for line in f:
                    if line.startswith("Pss:"):
                        total += int(line.split()[1])
                        break
        except (OSError, ValueError):
            pass
    return total


def run_once(exe, csv, draws, workers, seed, out, pss=True):
    t0 = time.monotonic()
    p = subprocess.Popen([exe, "minerar", csv, "-n", str(draws), "-s", str(seed), "-w", str(workers), "-o", out],
                         stdout=subprocess.PIPE, process_group=0)
    peak = [0]
    line_at = [None]
    done = threading.Event()

    def sample():
        while not done.is_set():
            peak[0] = max(peak[0], group_pss_kb(p.pid))
            done.wait(0.05)

    def read_summary():
        for raw in p.stdout:
            if raw.startswith(b"minerou"):
                line_at[0] = time.monotonic()

    sampler = threading.Thread(target=sample)
    reader = threading.Thread(target=read_summary)
    reader.start()
    if pss:
        sampler.start()
    user = system = 0.0
    wall = None
    status = None
    while True:
        try:
            pid, st, ru = os.wait4(-1, 0)
        except ChildProcessError:
            break
        user += ru.ru_utime
        system += ru.ru_stime
        if pid == p.pid:
            wall = time.monotonic() - t0
            status = os.waitstatus_to_exitcode(st)
            p.returncode = status
    tree = time.monotonic() - t0
    done.set()
    reader.join()
    if pss:
        sampler.join()
    if status != 0:
        sys.exit(f"{exe} ended with {status}")
    after = tree - (line_at[0] - t0) if line_at[0] is not None else float("nan")
    return {"wall": wall, "tree": tree, "after": after, "cpu": user + system, "sys": system,
            "pss_mb": peak[0] / 1024}


def run_held(cores, conn, *args):
    """run_once in a process of its own held to `cores`, which takes in its run's orphans."""
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)
    os.sched_setaffinity(0, cores)
    conn.send(run_once(*args))
    conn.close()


def run_side_by_side(jobs, workers):
    """Each (exe, args...) of `jobs` at once, each on processors of its own."""
    import multiprocessing
    ctx = multiprocessing.get_context("fork")
    # A processor for each worker and one for the caller, which mostly waits while they mine: without
    # room for it, the workers' processors only.
    step = workers + 1 if len(jobs) * (workers + 1) <= os.cpu_count() else workers
    if len(jobs) * step > os.cpu_count():
        sys.exit(f"--side-by-side: {len(jobs)} builds of {step} processors each need {len(jobs) * step}")
    running = []
    for i, args in enumerate(jobs):
        parent, child = ctx.Pipe(duplex=False)
        proc = ctx.Process(target=run_held, args=(set(range(i * step, (i + 1) * step)), child, *args))
        proc.start()
        child.close()
        running.append((proc, parent))
    got = []
    for proc, parent in running:
        try:
            got.append(parent.recv())
        except EOFError:
            sys.exit("a side-by-side run failed")
        proc.join()
    return got


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--base", action="append", required=True, help="NAME=PATH of a reference build (repeatable)")
    ap.add_argument("--new", required=True)
    ap.add_argument("--draws", default="2000,20000")
    ap.add_argument("--workers", default="0,1,2,3,4,8")
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--timeframe", choices=("H1", "M1"), default="H1")
    ap.add_argument("--bars", type=int, help="100,000 H1 or 2,000,000 M1 bars by default")
    ap.add_argument("--idle", type=float, default=10.0,
                    help="seconds the machine stands idle before a build runs right after itself")
    ap.add_argument("--csv")
    ap.add_argument("--seed", type=int, help="the first round's seed (default: a fresh one)")
    ap.add_argument("--no-pss", action="store_true")
    ap.add_argument("--side-by-side", action="store_true")
    a = ap.parse_args()
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)
    tmp = tempfile.mkdtemp(prefix="minerar_processos.")
    csv = a.csv or os.path.join(tmp, f"{a.timeframe}.csv")
    if not a.csv:
        minutes = 60 if a.timeframe == "H1" else 1
        write_bars(csv, a.bars or (100000 if minutes == 60 else 2000000), minutes)
    builds = {}
    for i, spec in enumerate(a.base):
        name, _, path = spec.rpartition("=")
        builds[name or f"base{i + 1}"] = path
    builds["new"] = a.new
    names = list(builds)
    refs = [n for n in names if n != "new"]
    seed0 = a.seed if a.seed is not None else int.from_bytes(os.urandom(3), "little")
    print(f"first seed {seed0}; builds: " + ", ".join(f"{n} {p}" for n, p in builds.items()))
    keys = ("wall", "tree", "after", "cpu", "sys", "pss_mb")
    last = [None]  # the builds of the last run

    def first_call(now):
        """Idles first when a build of `now` was among the last run's (its pages may be on hand)."""
        if last[0] and set(now) & set(last[0]):
            time.sleep(a.idle)
        last[0] = list(now)
    for workers in [int(w) for w in a.workers.split(",")]:
        for draws in [int(d) for d in a.draws.split(",")]:
            got = {n: [] for n in names}
            ratios = {r: [] for r in refs}
            for r in range(a.rounds):
                seed = seed0 + 7919 * r + draws + 31 * workers
                order = names[r % len(names):] + names[:r % len(names)]
                if r % 2 == 1:
                    order.reverse()
                pair = {}
                if a.side_by_side:
                    if workers < 1:
                        sys.exit("--side-by-side takes an explicit worker count")
                    first_call(order)
                    runs = run_side_by_side([(builds[b], csv, draws, workers, seed,
                                              os.path.join(tmp, f"{b}.json"), not a.no_pss) for b in order],
                                            workers)
                    pair = dict(zip(order, runs))
                else:
                    for b in order:
                        first_call([b])
                        pair[b] = run_once(builds[b], csv, draws, workers, seed,
                                           os.path.join(tmp, f"{b}.json"), not a.no_pss)
                for b in order:
                    got[b].append(pair[b])
                with open(os.path.join(tmp, "new.json"), "rb") as f:
                    want = f.read()
                for b in refs:
                    with open(os.path.join(tmp, f"{b}.json"), "rb") as f:
                        if f.read() != want:
                            sys.exit(f"outputs differ: {draws} draws, -w {workers}, seed {seed}, {b} and new")
                for b in refs:
                    ratios[b].append({k: pair["new"][k] / pair[b][k] for k in ("wall", "cpu", "pss_mb") if pair[b][k]})
            load = os.getloadavg()[0]
            how = ", side by side" if a.side_by_side else ""
            print(f"-n {draws} -w {workers} ({a.rounds} rounds{how}, load {load:.1f}, outputs identical)")
            for b in names:
                m = {k: statistics.median(x[k] for x in got[b]) for k in keys}
                shares = [x["sys"] / x["cpu"] for x in got[b] if x["cpu"]]
                print(f"  {b:8}: wall {m['wall']:.2f} s, tree ends {m['tree']:.2f} s, after the line "
                      f"{m['after']:.2f} s (max {max(x['after'] for x in got[b]):.2f}), CPU {m['cpu']:.2f} s, "
                      f"system {100 * statistics.median(shares):.1f} % (max {100 * max(shares):.1f} %), peak PSS {m['pss_mb']:.0f} MB, {draws / m['wall']:.0f} draws/s")
            for b in refs:
                rs = {k: [x[k] for x in ratios[b] if k in x] for k in ("wall", "cpu", "pss_mb")}
                print(f"  new/{b} per pair: " + ", ".join(
                    f"{k} median {statistics.median(v):.2f} ({min(v):.2f}-{max(v):.2f})" for k, v in rs.items() if v))
            sys.stdout.flush()


if __name__ == "__main__":
    main()
