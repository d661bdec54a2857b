"""The gate network of sweep_bench.py (n gates, one n-term area constraint) solved through the
Python package in an ordered engine mode: steps, processor time of the solve run per step (the
sizing runs before it left out; the best of --repeat solves), the factor's entries off the diagonal
and the multiply-adds of one factorization.

    PYTHONPATH=build/release/python /usr/bin/python3 bench/gates_step_bench.py --gates 500 2000
"""
import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from sweep_bench import gates_text  # noqa: E402


def arrays_of(model):
    """The arguments of _gpdual.solve_arrays for the model, as Model.solve builds them."""
    return model._arrays()[1]


def main(argv):
    ap = argparse.ArgumentParser()
    ap.add_argument("--gates", type=int, nargs="+", default=[500])
    ap.add_argument("--order", default="amd")
    ap.add_argument("--repeat", type=int, default=3)
    args = ap.parse_args(argv)
    import gpdual
    from gpdual import _gpdual
    print("%-6s %5s %5s %5s %9s %9s %12s %14s %11s" % (
        "gates", "order", "code", "steps", "ms/step", "solve ms", "U entries", "madds/factor",
        "pool words"))
    for n in args.gates:
        a = arrays_of(gpdual.Model.from_text(gates_text(n)))
        best = None
        for _ in range(args.repeat):
            r = _gpdual.solve_arrays(*a, args.order, 0, False)
            if best is None or r["solve_seconds"] < best["solve_seconds"]:
                best = r
        steps = best["iterations"]
        print("%-6d %5s %5d %5d %9.2f %9.1f %12d %14.3g %11d" % (
            n, args.order, best["code"], steps, 1e3 * best["solve_seconds"] / max(steps, 1),
            1e3 * best["solve_seconds"], best["factor_entries"], best["factor_multiply_adds"],
            best["pool_words"]))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
