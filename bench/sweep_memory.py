#!/usr/bin/python3
"""The parent's peak resident memory over a large sweep: a one-variable model over N points
(default 200,000) on every core, its table written to a CSV file, as `gpdual-model sweep --out` does.
The workers' memory is not counted (they are other processes); the figure is the parent's
ru_maxrss, and the memory before the sweep for comparison.

    bench/sweep_memory.py BUILD/python [--points N] [--jobs J] [--out FILE.csv]
"""

import argparse
import os
import resource
import sys
import tempfile
import time


def peak_mb():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024.0


def main(argv):
    ap = argparse.ArgumentParser()
    ap.add_argument("python_dir")
    ap.add_argument("--points", type=int, default=200000)
    ap.add_argument("--jobs", type=int, default=os.cpu_count())
    ap.add_argument("--out", default=None)
    args = ap.parse_args(argv)
    sys.path.insert(0, args.python_dir)
    import numpy  # noqa: F401  (before gpdual, see the machine note on threaded OpenBLAS)
    from gpdual import sweep

    text = "const a = 2\nvariables x\nminimize x + a/x\nlow: x >= 1\n"
    out = args.out or os.path.join(tempfile.mkdtemp(), "sweep.csv")
    before = peak_mb()
    start = time.perf_counter()
    ranges = {"a": "1:1000:%d" % args.points}
    if "out" in sweep.run.__code__.co_varnames:  # rows streamed to the file as they arrive
        sweep.run(sweep.TextModel(text), sweep.grid(**ranges), jobs=args.jobs, out=out)
    else:  # the table held whole, then written
        sweep.run(sweep.TextModel(text), sweep.grid(**ranges), jobs=args.jobs).write_csv(out)
    seconds = time.perf_counter() - start
    with open(out, encoding="utf-8") as f:
        lines = sum(1 for _ in f)
    print("%d points on %d workers in %.1f s (%d lines in %s); parent's peak RSS %.0f MB "
          "(%.0f MB before the sweep)" % (args.points, args.jobs, seconds, lines, out, peak_mb(),
                                          before))


if __name__ == "__main__":
    main(sys.argv[1:])
