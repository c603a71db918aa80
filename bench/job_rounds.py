#!/usr/bin/env python3
"""The application's mining job timed beside another build's in the same run: bench_jobs'
BM_JobRounds (three fixed-batch jobs of 20,000 draws, one after another on the program's pool, the
automatic worker count, 100,000 generated H1 bars) of each build, turn about, each run on fresh
seeds that both builds share.

    bench/job_rounds.py --new build-bench/bin/bench_jobs --base NAME=OLD/build-bench/bin/bench_jobs
                        [--runs 3] [--seed N]

A build without BM_JobRounds is measured by adding it to its bench/jobs.cpp. Per build: the median
of each round's wall, the peak PSS during the rounds and what is held once each has ended; per pair,
new / reference for each round's wall and the peak (median and range), with the machine's load; each
round's time in the pool where a build reports it.
"""
import argparse
import json
import os
import statistics
import subprocess
import sys


KEYS = ("round1_s", "round2_s", "round3_s", "peak_pss_mb", "pss_after_mb")
POOL = ("pool1_s", "pool2_s", "pool3_s")  # each round's time in the pool, where the build reports it


def run(exe, seed):
    env = dict(os.environ, QUARNET_BENCH_SEED=str(seed))
    out = subprocess.run([exe, "--benchmark_filter=BM_JobRounds", "--benchmark_format=json"], env=env,
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, check=True, text=True).stdout
    b = json.loads(out)["benchmarks"][0]
    if b.get("error_occurred"):
        sys.exit(f"{exe}: {b.get('error_message')}")
    return {k: b[k] for k in KEYS + POOL if k in b}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--new", required=True)
    ap.add_argument("--base", required=True, help="NAME=PATH of the reference build's bench_jobs")
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--seed", type=int)
    a = ap.parse_args()
    name, _, path = a.base.rpartition("=")
    builds = {name or "base": path, "new": a.new}
    seed0 = a.seed if a.seed is not None else int.from_bytes(os.urandom(3), "little")
    print(f"first seed {seed0}")
    got = {b: [] for b in builds}
    for r in range(a.runs):
        order = list(builds) if r % 2 == 0 else list(builds)[::-1]
        for b in order:
            got[b].append(run(builds[b], seed0 + 1000 * r))
            print(f"  run {r + 1} {b}: " + ", ".join(f"{k} {v:.2f}" for k, v in got[b][-1].items()), flush=True)
    print(f"{a.runs} runs each, load {os.getloadavg()[0]:.1f}")
    for b in builds:
        keys = [k for k in KEYS + POOL if all(k in x for x in got[b])]
        print(f"  {b:8}: " + ", ".join(f"{k} {statistics.median(x[k] for x in got[b]):.2f}" for k in keys))
    ref = list(builds)[0]
    for k in KEYS[:4]:
        rs = [n[k] / o[k] for n, o in zip(got["new"], got[ref]) if o[k]]
        print(f"  new/{ref} {k}: median {statistics.median(rs):.2f} ({min(rs):.2f}-{max(rs):.2f})")


if __name__ == "__main__":
    main()
