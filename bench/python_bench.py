#!/usr/bin/python3
"""gpdual.gp against cvxopt.solvers.gp in one Python process (make bench).

  python_bench.py PYTHON_PATH        PYTHON_PATH: the folder holding the gpdual package (build/.../python)

Per model of the classic test sets (under 1,000 terms) and a few generated GPs: the median wall time
of each solver over repeated calls, and their ratio. Then the overhead of a call on the smallest
model: gpdual.gp with cvxopt matrices and with numpy arrays, against the library's solve of the same
model handed over as its ready arrays (the module's solve_arrays), sized to the model and on its
pool given, and the library's solve alone (timed in C++). Wall-clock figures on a shared machine: compare within one run.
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

import numpy as np  # noqa: E402
from cvxopt import matrix, solvers  # noqa: E402

import gpcheck  # noqa: E402
import gpdual  # noqa: E402
from gpdual import _gpdual  # noqa: E402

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
    call_overhead(min((m for _, m in models), key=lambda m: len(m.c)))


def call_overhead(model, reps=5000):
    K, F, g = gpcheck.cvxopt_problem(model)
    dense = np.array(matrix(F))
    logc = np.array(g).reshape(-1)
    term_start, term_variable, term_exponent = [0], [], []
    for row in dense:
        nz = np.flatnonzero(row)
        term_variable += [int(v) + 1 for v in nz]
        term_exponent += [float(row[v]) for v in nz]
        term_start.append(len(term_variable))
    arrays = (dense.shape[1], np.array(K, dtype=np.int32), np.exp(logc), np.array(term_start, dtype=np.int32),
              np.array(term_variable, dtype=np.int32), np.array(term_exponent))
    words = _gpdual.solve_arrays(*arrays)["pool_words"]
    calls = {"cvxopt": lambda: gpdual.gp(K, F, g), "numpy": lambda: gpdual.gp(K, dense, logc),
             "solve": lambda: _gpdual.solve_arrays(*arrays),
             "given": lambda: _gpdual.solve_arrays(*arrays, pool_words=words)}
    # The calls take turns, so that a change in the machine's load falls on all of them; an overhead
    # is the median of the differences within a turn. "library" is the library's solve alone, timed
    # in C++ around gpdual::solve.
    times = {name: [] for name in list(calls) + ["library"]}
    for _ in range(reps):
        for name, f in calls.items():
            t0 = time.perf_counter()
            f()
            times[name].append(1e6 * (time.perf_counter() - t0))
        times["library"].append(1e6 * _gpdual.library_solve_seconds(*arrays))

    def median(name, less=None):
        return statistics.median(t - (times[less][k] if less else 0) for k, t in enumerate(times[name]))

    print("smallest model (%d terms), median of %d calls, microseconds; overhead: beyond the "
          "library's solve (gpdual::solve, timed in C++)" % (len(model.c), reps))
    print("  gpdual.gp, cvxopt matrices in and out  %8.1f   overhead %6.1f" % (median("cvxopt"), median("cvxopt", "library")))
    print("  gpdual.gp, numpy arrays in and out     %8.1f   overhead %6.1f" % (median("numpy"), median("numpy", "library")))
    print("  _gpdual.solve_arrays (its dict)        %8.1f   overhead %6.1f" % (median("solve"), median("solve", "library")))
    print("  the library's solve alone              %8.1f" % median("library"))
    print("  solve_arrays on its pool, given        %8.1f   (%d words; no sizing)" % (median("given"), words))

if __name__ == "__main__":
    main()
