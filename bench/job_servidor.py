#!/usr/bin/env python3
"""The application's mining job as a user meets it, through the server: whole `vorlith --servidor`
programs of two or more builds, turn about, each with a data folder of its own, a new factory
started from the screens' configuration for a new one (the wizard's defaults, every stage it offers
on) on a price file of generated H1 bars, every build on the same seed, under the settings' worker
count and memory ("memo_compartilhada_mb").

    bench/job_servidor.py --new build/bin/vorlith --base NAME=OLD/vorlith [--base NAME2=...]
                          [--memory 0,1024,4096] [--workers 4,14] [--stretches 3] [--stretch 100]
                          [--pairs 4] [--fixed] [--pause] [--bars 100000] [--csv FILE] [--seed N]

The job (the continuous two-phase job the screens start; with --fixed, the fixed-batch job of a
request without a result target) is timed over its first --stretches stretches of --stretch
batches each (100 batches: 20,000 draws), then stopped. On the generated H1 file the screens'
gates bank few results, so a continuous job stays in its first round's mining phase: its batches
are drawn, screened and banked as a round's are, with the next batch drawn ahead while one's
survivors are banked. --pause sets the settings' pause between batches (1 ms), with which no batch
is drawn ahead.

For each run: the job's wall (from its start to the end of its last stretch), the CPU of the whole
program meanwhile (the server and every worker process of its pool, user and system, read from
/proc, workers reaped by the server included), the draws, CPU per draw, each stretch's seconds, the
processors busy in it, how long the job's own thread (the server's thread that ran longest in the
stretch) slept in it (on a lock, the batch drawn ahead, the disk) and waited for a processor, and the
peak PSS of the program's processes. The strategies every build banked must be the same (their
hashes and statuses, read from the bank once the program has stopped) where the job ends on its
own (the fixed-batch job); a continuous job is stopped wherever it stands, and its rows are counted.
Medians per build, new / reference per pair, with the machine's load. Each program is the only
one of its build since the last (the builds turn about; a build after itself waits --idle s).
"""
import argparse
import http.client
import json
import os
import shutil
import signal
import socket
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import threading
import time

from minerar_processos import write_bars

CLK = os.sysconf("SC_CLK_TCK")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def request(port, method, path, body=None, timeout=60):
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
    data = json.dumps(body).encode() if body is not None else None
    headers = {"Content-Type": "application/json"} if data is not None else {}
    c.request(method, path, body=data, headers=headers)
    r = c.getresponse()
    text = r.read()
    c.close()
    if r.status != 200:
        raise RuntimeError(f"{method} {path}: {r.status} {text[:300]!r}")
    return json.loads(text) if text else None


def tree(pid):
    """The process and its descendants (read from each one's list of children)."""
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        out.append(p)
        try:
            for t in os.listdir(f"/proc/{p}/task"):
                with open(f"/proc/{p}/task/{t}/children") as f:
                    todo.extend(int(c) for c in f.read().split())
        except OSError:
            pass
    return out


def tree_sum(pid, read):
    """read(p) summed over the program's processes (one that ends meanwhile counts nothing)."""
    total = 0.0
    for p in tree(pid):
        try:
            total += read(p)
        except (OSError, ValueError, IndexError, StopIteration):
            pass
    return total


def cpu_s(pid, server_only=False):
    """CPU seconds of the program: its processes' own and what the server reaped of the others (with
    `server_only`, the server's own)."""
    def read(p):
        if server_only and p != pid:
            return 0.0
        with open(f"/proc/{p}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        reaped = int(fields[13]) + int(fields[14]) if p == pid and not server_only else 0
        return (int(fields[11]) + int(fields[12]) + reaped) / CLK
    return tree_sum(pid, read)


def server_threads(pid):
    """Each of the server's threads' time on a processor and time waiting for one, in seconds
    (/proc/<pid>/task/<tid>/schedstat); a thread that ends meanwhile is left out."""
    out = {}
    try:
        tids = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return out
    for t in tids:
        try:
            with open(f"/proc/{pid}/task/{t}/schedstat") as f:
                run_ns, queued_ns = (int(v) for v in f.read().split()[:2])
        except (OSError, ValueError):
            continue
        out[t] = (run_ns / 1e9, queued_ns / 1e9)
    return out


def job_thread_stretch(before, after, wall):
    """The job's own thread over a stretch (the server's thread that ran longest in it): its seconds
    on a processor, waiting for one, and neither (asleep: waiting on a lock, a batch, the disk)."""
    runs = {t: (r - before.get(t, (0.0, 0.0))[0], q - before.get(t, (0.0, 0.0))[1])
            for t, (r, q) in after.items()}
    if not runs:
        return None  # a system that keeps no such counts
    run, queued = max(runs.values())
    return run, queued, max(0.0, wall - run - queued)


def pss_mb(pid):
    def read(p):
        with open(f"/proc/{p}/smaps_rollup") as f:
            return next(int(line.split()[1]) for line in f if line.startswith("Pss:")) / 1024
    return tree_sum(pid, read)


def new_factory_body(port, csv, seed, batches, fixed):
    """The screens' request for a new factory's first start: the wizard's defaults."""
    checks = []
    keys = []
    for e in request(port, "GET", "/api/funnel/stages"):
        keys.append(e["key"])
        if e.get("oferta") == "lista":
            checks.append({"key": e["key"], "on": True, "params": e.get("params", {})})
    b = {
        "directions": ["both"], "sl_mode": "atr", "tp_mode": "rr", "platform": "mt5_hedge",
        "order_types": ["market"], "sl_range": [1.5, 3], "rr_range": [1.8, 2.2], "bars_range": [48, 120],
        "exit_bars_on": True, "capital": 10000, "sizing": "fixed", "risk_pct": 1, "risk_money": 100,
        "lot": 0.01, "max_lot": 5, "floor_lot": 0, "min_lot": 0.01, "lot_step": 0.01, "spread_points": 35,
        "spread_source": "fixed", "spread_mode": "sugerido", "slippage_points": 3, "commission_per_lot": 0,
        "swap_long_points": 0, "swap_short_points": 0, "swap_3x_day": 3, "swap_mode": "pontos",
        "swap_on": False, "min_stop_points": 0, "trail_mode": "off", "trail_range": [1, 3], "be_mode": "off",
        "be_buf_range": [0, 1], "max_risk_money": 0, "friday_close": False, "friday_close_hour": 20,
        "max_hold_days": 10, "condicoes_range": [1, 2], "checks": checks, "rigor": "recomendado",
        "etapas_do_catalogo": keys, "filters": [], "medir_plato": True, "refinar_top": 3,
    }
    body = {"symbol": "", "broker": "", "timeframe": "H1", "seed": seed, "date_from": "", "date_to": "",
            "is_pct": 60, "oos2_pct": 20, "wf_mode": "standard", "preset": "todos", "continuous": True,
            "target_results": 100, "builder": b, "csv_path": csv}
    if fixed:
        body.update({"continuous": False, "target_results": 0, "max_batches": batches})
    return body


class Program:
    def __init__(self, exe, root, settings):
        self.dir = tempfile.mkdtemp(prefix="programa-", dir=root)
        with open(os.path.join(self.dir, "settings.json"), "w") as f:
            json.dump(settings, f)
        os.makedirs(os.path.join(self.dir, "dados"))
        env = {k: v for k, v in os.environ.items() if not k.startswith("QUARNET_") and k != "HOME"}
        env.update(HOME=self.dir, XDG_STATE_HOME=self.dir,
                   QUARNET_SETTINGS=os.path.join(self.dir, "settings.json"),
                   QUARNET_DB=os.path.join(self.dir, "databank.sqlite"),
                   QUARNET_DATA=os.path.join(self.dir, "dados"),
                   QUARNET_WEB_EMBUTIDO="1")
        self.port = free_port()
        self.out = open(os.path.join(self.dir, "saida.txt"), "wb")
        self.p = subprocess.Popen([exe, "--servidor", "--porta", str(self.port)], env=env, stdout=self.out,
                                  stderr=subprocess.STDOUT)
        until = time.monotonic() + 60
        while time.monotonic() < until:
            try:
                request(self.port, "GET", "/api/health", timeout=5)
                return
            except (OSError, RuntimeError):
                if self.p.poll() is not None:
                    break
                time.sleep(0.05)
        raise RuntimeError(f"{exe} did not start (see {self.dir}/saida.txt)")

    def bank_rows(self, run):
        con = sqlite3.connect(f"file:{os.path.join(self.dir, 'databank.sqlite')}?mode=ro", uri=True)
        try:
            return sorted(con.execute("SELECT hash, status FROM strategies WHERE run_id = ?", (run,)))
        finally:
            con.close()

    def stop(self):
        self.p.send_signal(signal.SIGTERM)
        try:
            self.p.wait(30)
        except subprocess.TimeoutExpired:
            self.p.kill()
            self.p.wait()
        self.out.close()

    def remove(self):
        shutil.rmtree(self.dir, ignore_errors=True)


def run_job(exe, root, csv, settings, seed, stretches, stretch, fixed):
    prog = Program(exe, root, settings)
    try:
        run = request(prog.port, "POST", "/api/runs", {"name": "bench", "symbol": "SYN", "timeframe": "H1"})
        batches = stretches * stretch
        body = new_factory_body(prog.port, csv, seed, batches, fixed)
        peak = [0.0]
        done = threading.Event()

        def sample():
            while not done.is_set():
                peak[0] = max(peak[0], pss_mb(prog.p.pid))
                done.wait(0.25)

        sampler = threading.Thread(target=sample, daemon=True)  # a failed request must not leave it running
        cpu0, server0 = cpu_s(prog.p.pid), cpu_s(prog.p.pid, server_only=True)
        t0 = time.monotonic()
        sampler.start()
        job_id = request(prog.port, "POST", f"/api/runs/{run['id']}/mine", body)["id"]
        marks, cpus, threads = [0.0], [cpu0], [server_threads(prog.p.pid)]
        while True:
            d = request(prog.port, "GET", f"/api/jobs/{job_id}", timeout=300)  # a loaded machine is slow
            while d["batches"] >= stretch * len(marks) and len(marks) <= stretches:
                marks.append(time.monotonic() - t0)
                cpus.append(cpu_s(prog.p.pid))
                threads.append(server_threads(prog.p.pid))
            if d["status"] in ("pronto", "erro") or len(marks) > stretches:
                break
            time.sleep(0.1)
        wall = time.monotonic() - t0
        cpu = cpu_s(prog.p.pid) - cpu0
        server = cpu_s(prog.p.pid, server_only=True) - server0
        done.set()
        sampler.join()
        if d["status"] == "erro":
            raise RuntimeError(f"{exe}: the job failed: {d.get('error')}")
        request(prog.port, "POST", f"/api/jobs/{job_id}/stop")
        while (d := request(prog.port, "GET", f"/api/jobs/{job_id}"))["status"] not in ("pronto", "erro"):
            time.sleep(0.1)
        prog.stop()
        draws = 200 * (batches if len(marks) > stretches else d["batches"])
        return {"wall": wall, "cpu": cpu, "draws": draws, "cpu_ms_per_draw": 1000 * cpu / max(draws, 1),
                "server_ms_per_draw": 1000 * server / max(draws, 1),
                "pss_mb": peak[0], "stretches_s": [b - a for a, b in zip(marks, marks[1:])],
                # processors busy on average during each stretch (the program's CPU over its wall)
                "stretches_busy": [(c1 - c0) / (t1 - t0)
                                   for c0, c1, t0, t1 in zip(cpus, cpus[1:], marks, marks[1:])
                                   if t1 > t0],
                # the job's thread in each stretch: on a processor, waiting for one, asleep
                "stretches_job": [job_thread_stretch(a, b, t1 - t0)
                                  for a, b, t0, t1 in zip(threads, threads[1:], marks, marks[1:])],
                "rows": prog.bank_rows(run["id"])}
    finally:
        if prog.p.poll() is None:
            prog.stop()
        prog.remove()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--base", action="append", required=True,
                    help="NAME=PATH of a reference build (repeatable)")
    ap.add_argument("--new", required=True)
    ap.add_argument("--memory", default="0,1024,4096", help="memo_compartilhada_mb values")
    ap.add_argument("--workers", default="4,14", help="mining.workers values")
    ap.add_argument("--stretches", type=int, default=3)
    ap.add_argument("--stretch", type=int, default=100, help="batches of 200 draws in a stretch")
    ap.add_argument("--fixed", action="store_true", help="the fixed-batch job")
    ap.add_argument("--pause", action="store_true",
                    help="a pause of 1 ms after each batch (no drawing ahead)")
    ap.add_argument("--pairs", type=int, default=4)
    ap.add_argument("--bars", type=int, default=100000)
    ap.add_argument("--csv")
    ap.add_argument("--seed", type=int)
    ap.add_argument("--idle", type=float, default=10.0)
    a = ap.parse_args()
    root = tempfile.mkdtemp(prefix="job_servidor.")
    csv = a.csv or os.path.join(root, "H1.csv")
    if not a.csv:
        write_bars(csv, a.bars)
    builds = {}
    for i, spec in enumerate(a.base):
        name, _, path = spec.rpartition("=")
        builds[name or f"base{i + 1}"] = os.path.abspath(path)
    builds["new"] = os.path.abspath(a.new)
    names = list(builds)
    refs = [n for n in names if n != "new"]
    seed0 = a.seed if a.seed is not None else int.from_bytes(os.urandom(2), "little")
    fixed = a.fixed
    what = (f"{'the fixed-batch' if fixed else 'a continuous'} job, {a.stretches} stretches of {a.stretch} "
            "batches")
    print(f"first seed {seed0}; {what}{', a pause after each batch' if a.pause else ''}; builds: "
          + ", ".join(f"{n} {p}" for n, p in builds.items()), flush=True)
    last = None
    for workers in [int(w) for w in a.workers.split(",")]:
        for memory in [int(m) for m in a.memory.split(",")]:
            settings = {"mining": {"workers": workers, "memo_compartilhada_mb": memory,
                                   "batch_delay_s": 0.001 if a.pause else 0.0}}
            got = {n: [] for n in names}
            for r in range(a.pairs):
                seed = seed0 + 1000 * r + 7 * workers + memory
                order = names[r % len(names):] + names[:r % len(names)]
                if r % 2 == 1:
                    order.reverse()
                pair = {}
                for b in order:
                    if b == last:
                        time.sleep(a.idle)
                    pair[b] = run_job(builds[b], root, csv, settings, seed, a.stretches, a.stretch, fixed)
                    last = b
                    x = pair[b]
                    print(f"    {b} seed {seed}: wall {x['wall']:.1f} s, CPU {x['cpu']:.1f} s, "
                          f"{x['draws']} draws, {x['cpu_ms_per_draw']:.3f} ms/draw "
                          f"({x['server_ms_per_draw']:.3f} the server's), peak PSS {x['pss_mb']:.0f} MB, "
                          "stretches "
                          + " ".join(f"{s:.1f}" for s in x["stretches_s"]) + " s (processors busy "
                          + " ".join(f"{u:.1f}" for u in x["stretches_busy"])
                          + "; the job's thread asleep "
                          + " ".join(f"{j[2]:.1f}" if j else "-" for j in x["stretches_job"])
                          + " s, waiting for a processor "
                          + " ".join(f"{j[1]:.1f}" if j else "-" for j in x["stretches_job"]) + " s"
                          + f"), {len(x['rows'])} rows", flush=True)
                # A continuous job is stopped wherever its last batch stood: only the fixed-batch job ends
                # on the same batch in every build.
                for b in refs if fixed else []:
                    if pair[b]["rows"] != pair["new"]["rows"]:
                        print(f"  ROWS DIFFER: {b} and new, seed {seed} ({len(pair[b]['rows'])} and "
                              f"{len(pair['new']['rows'])})", flush=True)
                for b in order:
                    got[b].append(pair[b])
            print(f"-w {workers}, memory {memory} MB ({a.pairs} pairs, load {os.getloadavg()[0]:.1f})")
            for b in names:
                m = {k: statistics.median(x[k] for x in got[b])
                     for k in ("wall", "cpu", "cpu_ms_per_draw", "server_ms_per_draw", "pss_mb")}
                print(f"  {b:8}: wall {m['wall']:.1f} s, CPU {m['cpu']:.1f} s, "
                      f"{m['cpu_ms_per_draw']:.3f} ms/draw "
                      f"({m['server_ms_per_draw']:.3f} the server's), peak PSS {m['pss_mb']:.0f} MB")
            for b in refs:
                rs = {k: [n[k] / o[k] for n, o in zip(got["new"], got[b]) if o[k]]
                      for k in ("wall", "cpu_ms_per_draw", "server_ms_per_draw", "pss_mb")}
                print(f"  new/{b} per pair: " + ", ".join(
                    f"{k} median {statistics.median(v):.3f} ({min(v):.2f}-{max(v):.2f})"
                    for k, v in rs.items() if v))
            sys.stdout.flush()
    shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
