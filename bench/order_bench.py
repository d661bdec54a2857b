#!/usr/bin/python3
"""AMD against nested dissection (METIS), and the default's choice between them, side by side in one
run: on every family of bench/gpgen.py (seed 1) at about 2,000, 10,000 and 50,000 terms, for each
order the factor's entries and multiply-adds (the symbolic analysis, before any numeric work), the
set-up's wall-clock seconds (reading, order and symbolic factorization: a solve stopped by a
max_memory of one byte, just before the iteration), and the seconds per step of the whole solve
(diagnosis off, one thread; left out past --most-madds multiply-adds a step). auto names the order
it took; nd/amd is the ratio of the multiply-adds.

  order_bench.py PYTHON_DIR [--terms 2000,10000,50000] [--families banded,...] [--most-madds 2e10]
"""
import argparse
import os
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import gpgen  # noqa: E402

FAMILIES = ("banded", "floorplan", "gates", "random", "unconstrained", "onesum")
ORDERS = ("amd", "nd", "auto")


def size_for(family, terms):
    """The family's SIZE whose model has about `terms` terms (bisection on SIZE)."""
    def n(size):
        return gpgen.build(family, size, 1).sizes()[1]
    lo, hi = 1, 2
    while n(hi) < terms:
        lo, hi = hi, hi * 2
    while hi - lo > max(1, lo // 100):
        mid = (lo + hi) // 2
        if n(mid) < terms:
            lo = mid
        else:
            hi = mid
    return hi


def setup(g, folder, order):
    """Entries, multiply-adds and the wall-clock seconds of a solve stopped before its iteration."""
    start = time.monotonic()
    d = g._gpdual.solve_folder(folder, order, 0, False, max_memory=1e-300)
    return d["factor_entries"], d["factor_multiply_adds"], time.monotonic() - start


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("python")
    ap.add_argument("--terms", default="2000,10000,50000")
    ap.add_argument("--families", default=",".join(FAMILIES))
    ap.add_argument("--most-madds", type=float, default=2e10)
    args = ap.parse_args()
    sys.path.insert(0, args.python)
    import gpdual as g
    print("%-14s %6s %7s %-5s %11s %11s %9s %5s %4s %9s %7s" % (
        "family", "size", "terms", "order", "U entries", "madds/step", "set-up s", "code", "iter",
        "s/step", "nd/amd"))
    with tempfile.TemporaryDirectory() as work:
        for family in args.families.split(","):
            for terms in (int(t) for t in args.terms.split(",")):
                size = size_for(family, terms)
                folder = os.path.join(work, "%s-%d" % (family, size))
                model = gpgen.build(family, size, 1)
                model.write(folder)
                n = model.sizes()[1]
                counts = {}
                for order in ORDERS:
                    entries, madds, seconds = setup(g, folder, order)
                    counts[order] = madds
                    code, iters, per_step = "-", "-", "-"
                    if madds <= args.most_madds:
                        d = g._gpdual.solve_folder(folder, order, 0, False)
                        code, iters = d["code"], d["iterations"]
                        if iters > 0:
                            per_step = "%.4f" % (d["solve_seconds"] / iters)
                    name = order
                    if order == "auto":
                        name = "auto=" + ("nd" if madds == counts["nd"] != counts["amd"] else "amd")
                    ratio = "%.3f" % (counts["nd"] / counts["amd"]) if order == "nd" else ""
                    print("%-14s %6d %7d %-5s %11d %11.3e %9.3f %5s %4s %9s %7s" % (
                        family, size, n, name, entries, madds, seconds, code, iters, per_step,
                        ratio), flush=True)


if __name__ == "__main__":
    main()
