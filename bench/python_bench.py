#!/usr/bin/python3
"""gpdual.gp against cvxopt.solvers.gp in one Python process (make bench).

  python_bench.py PYTHON_PATH        PYTHON_PATH: the folder holding the gpdual package (build/.../python)

Per model of the classic test sets (under 1,000 terms) and a few generated GPs: the median wall time
of each solver over repeated calls, and their ratio; then the time of a call on the smallest model
(the overhead of the call, the solve included). Wall-clock figures on a shared machine: compare
within one run.
"""
import math
import os
import statistics
import sys
import time

sys.path.insert(0, sys.argv[1])
HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "tests", "xcheck"))

from cvxopt import solvers  # noqa: E402

import gpcheck  # noqa: E402
import gpdual  # noqa: E402

solvers.options["show_progress"] = False


def median_time(f, reps):
    times = []
    for _ in range(reps):
        t0 = time.perf_counter()
        f()
        times.append(time.perf_counter() - t0)
    return statistics.median(times)


def main():
    testsets = os.path.join(ROOT, "tests", "data", "gp-testsets")
    models = []
    for name in sorted(os.listdir(testsets)):
        folder = os.path.join(testsets, name)
        if os.path.isdir(folder) and len(gpcheck.read_model(folder).c) < 1000:
            models.append((name, gpcheck.read_model(folder)))
    models += [("generated-%s-%d" % (size, seed), gpcheck.random_gp(size, seed))
               for size in ("medium", "large") for seed in (1, 2)]
    print("%-22s %6s %12s %12s %8s" % ("model", "terms", "gpdual s", "cvxopt s", "ratio"))
    for name, model in models:
        K, F, g = gpcheck.cvxopt_problem(model)
        ours = median_time(lambda: gpdual.gp(K, F, g), 5)
        try:
            theirs = median_time(lambda: solvers.gp(K, F, g), 3)
        except (ArithmeticError, ValueError):
            theirs = math.nan
        print("%-22s %6d %12.6f %12.6f %8.1f" % (name, len(model.c), ours, theirs, theirs / ours))
    K, F, g = gpcheck.cvxopt_problem(min((m for _, m in models), key=lambda m: len(m.c)))
    print("smallest model, one gpdual.gp call: %.1f microseconds" % (1e6 * median_time(lambda: gpdual.gp(K, F, g), 2000)))


if __name__ == "__main__":
    main()
