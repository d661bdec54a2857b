#!/usr/bin/python3
"""The diagnosis's share of a whole solve: `gpdual-model solve FOLDER --quiet` with the default
diagnosis beside `--diagnose off`, side by side in one run.

  diagnosis_bench.py BUILD_DIR

BUILD_DIR holds tools/gpdual-model (the bench or release preset's build). Each family of
bench/gpgen.py (seed 1) at sizes of about 2,000, 20,000, 50,000 and 200,000 terms (the SIZE whose model has
the nearest term count, found by bisection on gpgen.py's sizes), then the models of bench/README.md's
tables (unconstrained 2694, random 1000, floorplan 1240, gates 500, banded 800). Each model is solved REPEATS
times each way, the two ways alternating, and the medians of the wall-clock seconds of the whole
process are given, with the exit statuses, their ratio and the diagnosis's share
(default - off) / default, and the same share of the processor seconds (user + system) of the
process, which other work on a shared machine moves less. Then the diagnosis's own seconds, timed
in one process by bench/diagnosis_time (BUILD_DIR/bench/diagnosis_time, the bench preset's: the
model solved with the diagnosis off, then diagnosed 5 times from that result, the median), as a
share of the whole command with --diagnose off, and its linear programs: a figure that the load
moves far less than the difference of two whole commands ("-" without that program). On a model whose optimum is attained,
the attainment check is the whole of that share.

A family's sizes run from the fewest terms up. A run is stopped after BENCH_CAP seconds (shown as
>CAP): the family's larger sizes are then left out and a line says so (random, the slow family,
stops there at 50,000 terms). A size whose solve does not end optimal either way (e.g. code 6: the
model needs more memory than a pool holds) gets a line that says so: no share is measured there.

Environment:
  BENCH_QUICK=1        2,000 and 20,000 terms only, one run each way
  BENCH_TERMS=a,b,..   term counts (default 2000,20000,50000,200000)
  BENCH_FAMILIES=a,b   families (default floorplan,gates,random,unconstrained,onesum,banded)
  BENCH_REPEATS=k      runs each way (default 5)
  BENCH_CAP=s          a run is stopped after s seconds, and its family's larger sizes are
                       left out (default 60)
"""
import functools
import os
import shutil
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


@functools.lru_cache(maxsize=None)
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


def measure(tool, folder, repeats, limit):
    """Medians of wall and processor seconds each way and the exit statuses (the runs stop at the
    first one stopped at `limit`)."""
    on, off, cpu_on, cpu_off, st_on, st_off = [], [], [], [], None, None
    for _ in range(repeats):
        t, c, st_on = timed([tool, "solve", folder, "--quiet"], limit)
        on.append(t)
        cpu_on.append(c)
        t, c, st_off = timed([tool, "solve", folder, "--quiet", "--diagnose", "off"], limit)
        off.append(t)
        cpu_off.append(c)
        if max(on + off) == float("inf"):
            break
    return (statistics.median(on), statistics.median(off), statistics.median(cpu_on),
            statistics.median(cpu_off), st_on, st_off)


def check_seconds(timer, folder, limit):
    """The diagnosis's own seconds (bench/diagnosis_time: median of 5 in one process), and its
    linear programs; None without that program or when it does not end in time."""
    if not os.path.exists(timer):
        return None
    try:
        p = subprocess.run([timer, folder, "5"], capture_output=True, text=True, timeout=limit)
        fields = p.stdout.split()  # code solve_seconds diagnosis_seconds linear_programs attained
        return float(fields[2]), int(fields[3])
    except (subprocess.TimeoutExpired, IndexError, ValueError):
        return None


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    tool = os.path.join(os.path.abspath(sys.argv[1]), "tools", "gpdual-model")
    timer = os.path.join(os.path.abspath(sys.argv[1]), "bench", "diagnosis_time")
    quick = os.environ.get("BENCH_QUICK") == "1"
    terms = sorted(int(t) for t in os.environ.get(
        "BENCH_TERMS", "2000,20000" if quick else "2000,20000,50000,200000").split(","))
    families = os.environ.get("BENCH_FAMILIES",
                              "floorplan,gates,random,unconstrained,onesum,banded").split(",")
    repeats = 1 if quick else int(os.environ.get("BENCH_REPEATS", "5"))
    cap = float(os.environ.get("BENCH_CAP", "60"))
    print("diagnosis: gpdual-model solve FOLDER --quiet, default beside --diagnose off, "
          "wall-clock seconds (median of %d, a run stopped at %.0f s), load %s" % (
              repeats, cap, " ".join("%.2f" % x for x in os.getloadavg())))
    print("%-14s %7s %8s | %9s %3s | %9s %3s | %7s %7s | %7s | %9s %7s %3s" % (
        "family", "size", "terms", "default", "st", "off", "st", "ratio", "share", "cpu",
        "check s", "/off", "lps"))
    fmt = lambda s: ">%.0f" % cap if s == float("inf") else "%.3f" % s
    notes = []
    with tempfile.TemporaryDirectory() as work:
        for family in families:
            sizes = {size_for(family, t) for t in terms}
            if not quick:
                sizes |= {s for f, s in NAMED if f == family}
            sizes = sorted(sizes, key=lambda s: terms_of(family, s))
            for k, size in enumerate(sizes):
                folder = os.path.join(work, "%s-%d" % (family, size))
                subprocess.run([sys.executable, GPGEN, family, str(size), "1", folder], check=True)
                a, b, ca, cb, st_on, st_off = measure(tool, folder, repeats, cap)
                stopped = a == float("inf") or b == float("inf")
                own = None if stopped else check_seconds(timer, folder, 2 * cap)
                shutil.rmtree(folder)
                n = terms_of(family, size)
                ratio = a / b if not stopped and b > 0 else float("nan")
                share = (a - b) / a if not stopped else float("nan")
                cpu_share = (ca - cb) / ca if not stopped and ca > 0 else float("nan")
                check = "%9.4f %6.2f%% %3d" % (own[0], 100 * own[0] / b, own[1]) if own else "-"
                print("%-14s %7d %8d | %9s %3s | %9s %3s | %7.3f %6.1f%% | %6.1f%% | %s" % (
                    family, size, n, fmt(a), "-" if st_on is None else st_on, fmt(b),
                    "-" if st_off is None else st_off, ratio,
                    100 * share, 100 * cpu_share, check), flush=True)
                if not stopped and st_on != 0 and st_off != 0:
                    notes.append("%s %d (%d terms) ends with code %s (%s with --diagnose off): no "
                                 "optimum, so no attainment check to measure" % (
                                     family, size, n, st_on, st_off))
                if stopped:
                    left = ", ".join(str(terms_of(family, s)) for s in sizes[k + 1:])
                    notes.append("%s %d (%d terms): a run took over %.0f s; %s" % (
                        family, size, n, cap,
                        "left out: " + left + " terms" if left else "no larger size asked"))
                    break
    for line in notes:
        print("note: " + line)
    print("load at the end %s" % " ".join("%.2f" % x for x in os.getloadavg()))


if __name__ == "__main__":
    main()
