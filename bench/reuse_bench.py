#!/usr/bin/python3
"""Structure reuse: each point of a sweep, and each step of a signomial solve, solved with the
order and symbolic factorization of the first (gpdual.SolvePlan) against solved in full, side by
side in one run (alternating point by point, so the machine's load falls on both alike).

  gates: sweep_bench.py's 1,001-variable gate network over Amax (--points points): a point's row
         as sweep.solve_point makes it (model text, arrays, solve), and the library's solve alone;
  SP:    HS71 (from its book's start) and examples/tube.gp, each solved --repeat times.

Every pair is checked for the same row or result (bit for bit, the times aside).

    bench/reuse_bench.py BUILD/python [--points N] [--repeat N]
"""

import argparse
import os
import sys
import time


class _Alone:
    """A point's model solved in full (sweep.solve_point gives plans to Models only)."""

    def __init__(self, model):
        self.model = model

    def solve(self, order, method):
        return self.model.solve(order=order, method=method)


HS71 = """signomial
variables x1, x2, x3, x4
minimize x1*x4*(x1 + x2 + x3) + x3
x1*x2*x3*x4 >= 25
x1^2 + x2^2 + x3^2 + x4^2 == 40
x1 >= 1
x2 >= 1
x3 >= 1
x4 >= 1
x1 <= 5
x2 <= 5
x3 <= 5
x4 <= 5
start x1 = 1
start x2 = 5
start x3 = 5
start x4 = 1
"""


def strip(d):
    return {k: v for k, v in d.items() if k not in ("seconds", "read_seconds", "solve_seconds")}


def main(argv):
    ap = argparse.ArgumentParser()
    ap.add_argument("python_dir")
    ap.add_argument("--points", type=int, default=200)
    ap.add_argument("--repeat", type=int, default=200)
    args = ap.parse_args(argv)
    sys.path.insert(0, args.python_dir)
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    import gpdual
    from gpdual import _gpdual, sweep
    from sweep_bench import gates_text
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

    gates = gpdual.Model.from_text(gates_text(500))
    f = sweep.TextModel(gates.text, gates.file, gates.constants)
    points = [{"Amax": 1500 * (1 + k / args.points)} for k in range(args.points)]
    full = reuse = lib_full = lib_reuse = 0.0
    plan = gpdual.SolvePlan()
    sweep.solve_point(f, points[0])  # fills this thread's plan before the clock
    for p in points:
        t0 = time.perf_counter()
        a = sweep.solve_point(lambda q: _Alone(f(q)), p)
        t1 = time.perf_counter()
        b = sweep.solve_point(f, p)
        t2 = time.perf_counter()
        assert strip(a) == strip(b), p
        full += t1 - t0
        reuse += t2 - t1
        m = f(p)
        _, arrays = m._arrays()
        t0 = time.perf_counter()
        x = _gpdual.solve_arrays(*arrays)
        t1 = time.perf_counter()
        y = _gpdual.solve_arrays(*arrays, plan=plan)
        t2 = time.perf_counter()
        assert x["t"].tobytes() == y["t"].tobytes() and x["iterations"] == y["iterations"]
        lib_full += t1 - t0
        lib_reuse += t2 - t1
    n = len(points)
    print("%-34s %8s %12s %12s %9s" % ("", "solves", "full ms", "reused ms", "speed-up"))
    print("%-34s %8d %12.2f %12.2f %8.2fx" % ("gates 1001 variables, sweep rows", n,
                                              1e3 * full / n, 1e3 * reuse / n, full / reuse))
    print("%-34s %8d %12.2f %12.2f %8.2fx" % ("gates 1001 variables, library", n,
                                              1e3 * lib_full / n, 1e3 * lib_reuse / n,
                                              lib_full / lib_reuse))
    with open(os.path.join(root, "examples", "tube.gp")) as fh:
        tube = fh.read()
    for name, text in (("HS71", HS71), ("tube", tube)):
        full = reuse = 0.0
        steps = 0
        for _ in range(args.repeat):
            t0 = time.perf_counter()
            a = _gpdual.solve_signomial_text(text, [], [], plans=False)
            t1 = time.perf_counter()
            b = _gpdual.solve_signomial_text(text, [], [], plans=True)
            t2 = time.perf_counter()
            assert repr(a) == repr(b), name
            full += t1 - t0
            reuse += t2 - t1
            steps = len(a["steps"])
        print("%-34s %8d %12.3f %12.3f %8.2fx" % ("SP %s (%d GP steps), whole solve" % (name, steps),
                                                  args.repeat, 1e3 * full / args.repeat,
                                                  1e3 * reuse / args.repeat, full / reuse))


if __name__ == "__main__":
    main(sys.argv[1:])
