#!/usr/bin/python3
"""The cost of a gpdual.gp call beyond the library's solve of the same model, for each kind of
argument, and the same for another build of the package, side by side in one run.

  gp_call_bench.py PYTHON_PATH [OTHER_PYTHON_PATH] [--reps N] [--model FOLDER]

PYTHON_PATH: the folder holding the gpdual package (build/release/python); OTHER_PYTHON_PATH: one
holding another build's (e.g. a copy of build/release/python/gpdual made before a change). Each
build runs in a process of its own (two builds of the module cannot share one: their types would
clash), and the processes take turns in rounds of 100 turns, so that a change in the machine's load
falls on both. MODEL defaults to tests/data/gp-testsets/bss1 (3 terms).

The arguments: F a cvxopt.spmatrix (as tests/xcheck/gpcheck.py builds it), a dense cvxopt matrix, a
numpy array and a list of rows; g alike; and the dense cvxopt and numpy cases again with G, h (one
row per variable, x_i <= 10) and A, b (x_1 + x_2 = the optimum's sum). Every call takes its turn
with the library's solve alone (gpdual::solve timed in C++ around the call, the model built before
the clock starts); an overhead is the median over the turns of the call's wall time less the
library's solve in the same turn. Prints microseconds and the load average before and after.
"""
import json
import os
import statistics
import subprocess
import sys
import time

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
ROUND = 100


def option(args, name, default):
    if name in args:
        k = args.index(name)
        value = args[k + 1]
        del args[k:k + 2]
        return value
    return default


def library_arrays(K, F, g, G=None, h=None, A=None, b=None):
    """The gp_model's arrays that gpdual.gp builds of these arguments (dense numpy ones)."""
    rows = [(row, c) for row, c in zip(F, g)]
    blocks = list(K)
    if G is not None:
        rows += [(row, -c) for row, c in zip(G, h)]
        blocks += [1] * len(h)
    if A is not None:
        for row, c in zip(A, b):
            rows += [(row, -c), (-row, c)]
        blocks += [1] * (2 * len(b))
    term_start, term_variable, term_exponent, logc = [0], [], [], []
    for row, c in rows:
        nz = np.flatnonzero(row)
        term_variable += [int(v) + 1 for v in nz]
        term_exponent += [float(row[v]) for v in nz]
        term_start.append(len(term_variable))
        logc.append(c)
    return (F.shape[1], np.array(blocks, dtype=np.int32), np.exp(np.array(logc)),
            np.array(term_start, dtype=np.int32), np.array(term_variable, dtype=np.int32),
            np.array(term_exponent))


def cases_of(model_folder):
    from cvxopt import matrix
    import gpcheck
    import gpdual
    model = gpcheck.read_model(model_folder)
    K, Fs, gc = gpcheck.cvxopt_problem(model)
    Fn = np.array(matrix(Fs))
    gn = np.array(gc).reshape(-1)
    n = Fn.shape[1]
    x = np.array(gpdual.gp(K, Fn, gn)["x"]).reshape(-1)
    Gn, hn = np.eye(n), np.full(n, 10.0)
    An = np.zeros((1, n))
    An[0, :2] = 1.0
    bn = np.array([x[0] + x[1]])
    cases = [
        ("F cvxopt.spmatrix, g cvxopt matrix", (K, Fs, gc), (K, Fn, gn)),
        ("F, g dense cvxopt matrices", (K, matrix(Fn), gc), (K, Fn, gn)),
        ("F, g numpy arrays", (K, Fn, gn), (K, Fn, gn)),
        ("F, g lists", (K, Fn.tolist(), gn.tolist()), (K, Fn, gn)),
        ("F..b dense cvxopt matrices", (K, matrix(Fn), gc, matrix(Gn), matrix(hn), matrix(An), matrix(bn)),
         (K, Fn, gn, Gn, hn, An, bn)),
        ("F..b numpy arrays", (K, Fn, gn, Gn, hn, An, bn), (K, Fn, gn, Gn, hn, An, bn)),
    ]
    return model, [(case, call_args, library_arrays(*dense_args))
                   for case, call_args, dense_args in cases]


def worker(python_path, model_folder):
    """Reads a count of turns on stdin, runs them, writes each case's call and library times."""
    sys.path.insert(0, python_path)
    sys.path.insert(0, os.path.join(ROOT, "tests", "xcheck"))
    import gpdual
    from gpdual import _gpdual
    _, cases = cases_of(model_folder)
    gp, library = gpdual.gp, _gpdual.library_solve_seconds
    for line in sys.stdin:
        out = {case: [] for case, _, _ in cases}
        for _ in range(int(line)):
            for case, call_args, arrays in cases:
                t0 = time.perf_counter()
                gp(*call_args)
                t = time.perf_counter() - t0
                out[case].append((1e6 * t, 1e6 * library(*arrays)))
        sys.stdout.write(json.dumps(out) + "\n")
        sys.stdout.flush()


def main():
    args = sys.argv[1:]
    if args and args[0] == "--worker":
        return worker(args[1], args[2])
    reps = int(option(args, "--reps", "3000"))
    model_folder = option(args, "--model", os.path.join(ROOT, "tests", "data", "gp-testsets", "bss1"))
    if not 1 <= len(args) <= 2:
        raise SystemExit(__doc__)
    labels = ["this build", "other build"][:len(args)]
    workers = [subprocess.Popen([sys.executable, os.path.abspath(__file__), "--worker", path, model_folder],
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True) for path in args]
    times = [{} for _ in workers]
    load0 = os.getloadavg()
    for k in range(0, reps, ROUND):
        for w, t in zip(workers, times):
            w.stdin.write("%d\n" % min(ROUND, reps - k))
            w.stdin.flush()
            for case, pairs in json.loads(w.stdout.readline()).items():
                t.setdefault(case, []).extend(pairs)
    load1 = os.getloadavg()
    for w in workers:
        w.stdin.close()
        w.wait()
    print("model %s, median of %d calls each, microseconds beyond the library's solve (timed in C++ "
          "in the same turn)" % (model_folder, reps))
    print("load average before %.2f %.2f %.2f, after %.2f %.2f %.2f" % (load0 + load1))
    print("%-38s" % "arguments" + "".join(" %12s" % label for label in labels) + " %12s" % "solve alone")
    for case in times[0]:
        beyond = [statistics.median(c - s for c, s in t[case]) for t in times]
        solve = statistics.median(s for c, s in times[0][case])
        print("%-38s" % case + "".join(" %12.1f" % b for b in beyond) + " %12.1f" % solve)


if __name__ == "__main__":
    main()
