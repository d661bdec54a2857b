#!/usr/bin/python3
"""The diagnosis's share of a whole solve: `gpdual-model solve FOLDER --quiet` with the default
diagnosis beside `--diagnose off`, side by side in one run.

  diagnosis_bench.py BUILD_DIR

BUILD_DIR holds tools/gpdual-model (the bench or release preset's build). Each family of
bench/gpgen.py (seed 1) at sizes of about 2,000, 20,000 and 200,000 terms (the SIZE whose model has
the nearest term count, found by bisection on gpgen.py's sizes), then the models of bench/README.md's
tables (unconstrained 2694, random 1000, floorplan 1240, gates 500, banded 800). Each model is solved REPEATS
times each way, the two ways alternating, and the medians of the wall-clock seconds of the whole
process are given, with the exit statuses, their ratio and the diagnosis's share
(default - off) / default, and the same share of the processor seconds (user + system) of the
process, which other work on a shared machine moves less. On a model whose optimum is attained,
the attainment check is the whole of that share.

Environment:
  BENCH_QUICK=1        2,000 and 20,000 terms only, one run each way
  BENCH_TERMS=a,b,..   term counts (default 2000,20000,200000)
  BENCH_FAMILIES=a,b   families (default floorplan,gates,random,unconstrained,onesum,banded)
  BENCH_REPEATS=k      runs each way (default 3)
  BENCH_LIMIT=s        a run is stopped after s seconds (default 600) and shown as >s
"""
import os
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
GPGEN = os.path.join(HERE, "gpgen.py")
NAMED = [("unconstrained", 2694), ("random", 1000), ("floorplan", 1240), ("gates", 500),
         ("banded", 800)]


def terms_of(family, size):
    out = subprocess.run([sys.executable, GPGEN, family, str(size), "1"], capture_output=True,
                         text=True, check=True).stdout.split()
    return int(out[1])  # m n na p


def size_for(family, terms):
    """The SIZE whose model has the term count nearest to `terms` (the count grows with SIZE)."""
    lo, hi = 1, 2
    while terms_of(family, hi) < terms:
        lo, hi = hi, hi * 2
    while hi - lo > 1:
        mid = (lo + hi) // 2
        if terms_of(family, mid) < terms:
            lo = mid
        else:
            hi = mid
    return min((lo, hi), key=lambda s: abs(terms_of(family, s) - terms))


def timed(cmd, limit):
    """Wall-clock and processor (user + system) seconds of the process, and its exit status."""
    start = time.monotonic()
    p = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    timer = threading.Timer(limit, p.kill)
    timer.start()
    _, status, usage = os.wait4(p.pid, 0)
    wall = time.monotonic() - start
    stopped = not timer.is_alive()
    timer.cancel()
    if stopped:
        return float("inf"), float("inf"), None
    return wall, usage.ru_utime + usage.ru_stime, os.waitstatus_to_exitcode(status)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    tool = os.path.join(os.path.abspath(sys.argv[1]), "tools", "gpdual-model")
    quick = os.environ.get("BENCH_QUICK") == "1"
    terms = [int(t) for t in os.environ.get(
        "BENCH_TERMS", "2000,20000" if quick else "2000,20000,200000").split(",")]
    families = os.environ.get("BENCH_FAMILIES",
                              "floorplan,gates,random,unconstrained,onesum,banded").split(",")
    repeats = 1 if quick else int(os.environ.get("BENCH_REPEATS", "3"))
    limit = float(os.environ.get("BENCH_LIMIT", "600"))
    models = [(f, size_for(f, t)) for f in families for t in terms]
    models += [m for m in NAMED if m[0] in families and not quick]
    print("diagnosis: gpdual-model solve FOLDER --quiet, default beside --diagnose off, "
          "wall-clock seconds (median of %d), load %s" % (repeats, " ".join(
              "%.2f" % x for x in os.getloadavg())))
    print("%-14s %7s %8s | %9s %3s | %9s %3s | %7s %7s | %7s" % (
        "family", "size", "terms", "default", "st", "off", "st", "ratio", "share", "cpu"))
    with tempfile.TemporaryDirectory() as work:
        for family, size in models:
            folder = os.path.join(work, "%s-%d" % (family, size))
            subprocess.run([sys.executable, GPGEN, family, str(size), "1", folder], check=True)
            on, off, cpu_on, cpu_off, st_on, st_off = [], [], [], [], None, None
            for _ in range(repeats):
                t, c, st_on = timed([tool, "solve", folder, "--quiet"], limit)
                on.append(t)
                cpu_on.append(c)
                t, c, st_off = timed([tool, "solve", folder, "--quiet", "--diagnose", "off"], limit)
                off.append(t)
                cpu_off.append(c)
            a, b = statistics.median(on), statistics.median(off)
            ca, cb = statistics.median(cpu_on), statistics.median(cpu_off)
            fmt = lambda s: ">%.0f" % limit if s == float("inf") else "%.3f" % s
            ratio = a / b if b > 0 and a != float("inf") else float("nan")
            share = (a - b) / a if a != float("inf") else float("nan")
            cpu_share = (ca - cb) / ca if 0 < ca < float("inf") else float("nan")
            print("%-14s %7d %8d | %9s %3s | %9s %3s | %7.3f %6.1f%% | %6.1f%%" % (
                family, size, terms_of(family, size), fmt(a), st_on, fmt(b), st_off, ratio,
                100 * share, 100 * cpu_share), flush=True)


if __name__ == "__main__":
    main()
