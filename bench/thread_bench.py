#!/usr/bin/python3
"""One solve on one thread and on every core: the random family against the machine's dgemm limit.

  thread_bench.py BUILD_DIR [BASE_BUILD_DIR]

BUILD_DIR is the bench preset's build (bench/thread_bench, bench/dgemm_rate); BASE_BUILD_DIR,
when given, another build of the same preset (say main's) whose bench/thread_bench solves each
model on each thread count right before BUILD_DIR's, in the same run, its columns beside and the
ratio base/build of the seconds per iteration at the end of the line. The random family of
bench/gpgen.py (seed 1) at about TERMS terms, each model solved by the library with
solve_options::threads 1, 4 and one per core (bench/thread_bench; no diagnosis), ROUNDS times
each, in turn, in one run; the best of each is kept. Per model and thread count: the iterations,
the factorization's multiply-adds (the engine's count), the wall-clock seconds per iteration, the
speed-up over one thread, and the step against the machine's limit: the multiply-adds over
(threads x the one-core dgemm rate), the rate measured in the same run by bench/dgemm_rate (order
1024, processor time, before and after the solves; the lower is used). "x limit" is the step's
seconds over that limit's (1 would be a step made of nothing but the factorization's multiply-adds
at dgemm's one-core rate on every thread). The machine is shared: the load average before and
after is printed with the table (a load above the free cores makes threads wait for each other).

Environment:
  BENCH_TERMS=a,b,..   term counts (default 5000,10000,20000)
  BENCH_FAMILY=name    another family of bench/gpgen.py (default random)
  BENCH_THREADS=a,b,.. the thread counts (default 1,4 and the processors online)
  BENCH_ROUNDS=n       solves per thread count and model (default 2)
  BENCH_QUICK=1        2000 terms, one round
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import gpgen  # noqa: E402

QUICK = os.environ.get("BENCH_QUICK", "0") not in ("", "0")
TERMS = (2000,) if QUICK else tuple(
    int(v) for v in os.environ.get("BENCH_TERMS", "5000,10000,20000").split(",") if v)
ROUNDS = 1 if QUICK else int(os.environ.get("BENCH_ROUNDS", "2"))
SEED = 1
FAMILY = os.environ.get("BENCH_FAMILY", "random")


def dgemm_rate(bench):
    """dgemm's one-core multiply-adds per second at order 1024 (bench/dgemm_rate)."""
    out = subprocess.run([os.path.join(bench, "dgemm_rate"), "1024"], capture_output=True,
                         text=True, check=True).stdout.split()
    return float(out[3])


def solve(bench, folder, threads):
    """(code, iterations, madds, seconds per iteration) of one solve on `threads` threads."""
    out = subprocess.run([os.path.join(bench, "thread_bench"), folder, str(threads)],
                         capture_output=True, text=True, check=True).stdout.split()
    return int(out[1]), int(out[2]), float(out[3]), float(out[5])


def load():
    return "%.1f %.1f %.1f" % os.getloadavg()


def main(argv):
    if len(argv) not in (2, 3):
        print(__doc__)
        return 2
    bench = os.path.join(os.path.abspath(argv[1]), "bench")
    base = os.path.join(os.path.abspath(argv[2]), "bench") if len(argv) == 3 else None
    builds = ([base] if base else []) + [bench]
    cores = os.cpu_count()
    counts = sorted({int(v) for v in os.environ.get("BENCH_THREADS", "").split(",") if v} or
                    {1, min(4, cores), cores})
    work = tempfile.mkdtemp(prefix="gpthreads-")
    try:
        print("%s; %d processors online, threads %s; load average %s" % (
            time.strftime("%Y-%m-%d %H:%M"), cores, ", ".join(map(str, counts)), load()))
        before = dgemm_rate(bench)
        per = gpgen.build(FAMILY, 200, SEED).sizes()[1] / 200.0
        rows = []
        for terms in TERMS:
            size = max(4, int(round(terms / per)))
            g = gpgen.build(FAMILY, size, SEED)
            folder = os.path.join(work, "%s-%d" % (FAMILY, size))
            g.write(folder)
            best = {}
            for _ in range(ROUNDS):
                for threads in counts:
                    for b in builds:
                        code, steps, madds, per_step = solve(b, folder, threads)
                        run = best.get((b, threads))
                        if run is None or per_step < run[3]:
                            best[(b, threads)] = (code, steps, madds, per_step)
            rows.append((size, g.sizes()[1], best))
            shutil.rmtree(folder, ignore_errors=True)
        after = dgemm_rate(bench)
        rate = min(before, after)
        print("dgemm one core, order 1024: %.2f Gmadd/s before, %.2f after the solves; load "
              "average after %s" % (before / 1e9, after / 1e9, load()))
        if base:
            print("left: %s; right: %s" % (os.path.dirname(base), os.path.dirname(bench)))
        head = "%5s %10s %10s %8s %8s %4s" % ("iter", "madds", "s/iter", "speed-up", "x limit",
                                               "code")
        print("%-19s %6s %7s %s%s" % ("model", "terms", "threads", (head + " |") if base else "",
                                      head + ("   base/build" if base else "")))
        for size, terms, best in rows:
            line = []
            for threads in counts:
                cells = []
                for b in builds:
                    one = best[(b, counts[0])]
                    code, steps, madds, per_step = best[(b, threads)]
                    cells.append("%5d %10.3g %10.4g %8.2f %8.2f %4d" % (
                        steps, madds, per_step, one[3] / per_step,
                        per_step / (madds / (threads * rate)), code))
                ratio = ("   %10.2f" % (best[(base, threads)][3] / best[(bench, threads)][3])
                         if base else "")
                line.append("%-19s %6d %7d %s%s" % ("%s %d" % (FAMILY, size), terms, threads,
                                                    " | ".join(cells), ratio))
            print("\n".join(line))
        sys.stdout.flush()
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
