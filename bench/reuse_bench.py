#!/usr/bin/python3
"""Structure reuse: each point of a sweep, and each step of a signomial solve, solved with the
order and symbolic factorization of the first (gpdual.SolvePlan) against solved in full, side by
side in one run (alternating point by point, so the machine's load falls on both alike).

  gates: sweep_bench.py's 1,001-variable gate network over Amax (--points points): a point's row
         as sweep.solve_point makes it of a TextModel (the first point's model with the point's
         coefficients), of the model built in full from the text, and as it was made before (built
         in full, the consts' rates read into Python), and the library's solve alone;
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


class _Before:
    """A point's row as sweep.solve_point made it before a TextModel kept its first point's
    model: the model built from the text in Python, solved with this thread's plans, and the
    consts' rates from the text read three times more into Python (_old_rates)."""

    def __init__(self, model):
        self.model = model

    def solve(self, order, method):
        from gpdual import sweep
        s = self.model.solve(order=order, method=method, plan=sweep._thread_plans())
        _old_rates(self.model)
        return s


def _old_rates(model):
    import math
    from gpdual import _gpdual
    h = 1e-4

    def parsed(values):
        r = _gpdual.parse_text(model.text, [(k, float(v)) for k, v in values.items()])
        if r["errors"]:
            return None
        blocks = [r["objective"]] + [c[0] for c in r["constraints"]]
        return ([[e for _, e in b] for b in blocks], [math.log(c) for b in blocks for c, _ in b])

    here = parsed(model.constants)
    rates = [{} for _ in here[1]]
    for name, value in model.constants.items():
        up = parsed({**model.constants, name: value * math.exp(h)})
        down = parsed({**model.constants, name: value * math.exp(-h)})
        if up[0] == down[0] == here[0]:
            for j, (a, b) in enumerate(zip(up[1], down[1])):
                if a != b:
                    rates[j][name] = (a - b) / (2 * h)
    return rates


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
    f = sweep.TextModel(gates.text, gates.file, gates._set)
    points = [{"Amax": 1500 * (1 + k / args.points)} for k in range(args.points)]
    full = reuse = built = before = parse = lib_full = lib_reuse = 0.0
    plan = gpdual.SolvePlan()
    sweep.solve_point(f, points[0])  # fills this thread's plans and f's template before the clock
    for p in points:
        t0 = time.perf_counter()
        a = sweep.solve_point(lambda q: _Alone(f(q)), p)
        t1 = time.perf_counter()
        b = sweep.solve_point(f, p)
        t2 = time.perf_counter()
        c = sweep.solve_point(lambda q: f(q), p)  # not a TextModel: the point's model built in full
        t3 = time.perf_counter()
        d = sweep.solve_point(lambda q: _Before(f(q)), p)
        t4 = time.perf_counter()
        assert strip(a) == strip(b) == strip(c) == strip(d), p
        t5 = time.perf_counter()
        f._template.text.point(f._given(p))  # the text parsed at the point and at Amax e^+-1e-4
        parse += time.perf_counter() - t5
        full += t1 - t0
        reuse += t2 - t1
        built += t3 - t2
        before += t4 - t3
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
    print("%-34s %8d %12.2f %12.2f %8.2fx" % ("gates rows: before / TextModel", n,
                                              1e3 * before / n, 1e3 * reuse / n, before / reuse))
    print("%-34s %8d %12.2f %12.2f %8.2fx" % ("gates rows: built in full / TextModel", n,
                                              1e3 * built / n, 1e3 * reuse / n, built / reuse))
    print("%-34s %8d %12.2f   (the text parsed three times, of the TextModel's row)" % (
        "gates rows: parses", n, 1e3 * parse / n))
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
