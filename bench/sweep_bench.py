#!/usr/bin/python3
"""Sweeps: points per second of examples/box.gp (10,000 points) and of a 1,001-variable gate
network (1,000 points), serially, on every core and on a Dask LocalCluster of 4 workers; the Dask
overhead per point is the cluster's time per point beyond the serial solve's, per worker.

    bench/sweep_bench.py BUILD/python [--box N] [--gates N]
"""

import argparse
import os
import random
import sys
import time


def gates_text(n, seed=7):
    """n gates in topological order, each driving one to three of the ten gates after it; sizes
    x[i] >= 1, arrival times T[i], delay D; the total area is bounded by const Amax."""
    rng = random.Random(seed)
    lines = ["const Amax = %d" % (3 * n), "variables x[1..%d], T[1..%d], D" % (n, n), "minimize D",
             "subject to", "  area: sum(i = 1..%d, x[i]) <= Amax" % n]
    for i in range(1, n + 1):
        fan = sorted(rng.sample(range(i + 1, min(n, i + 10) + 1), min(rng.randint(1, 3), n - i)))
        load = " + ".join(["x[%d]" % i] + ["1.5*x[%d]" % j for j in fan])
        ins = [j for j in range(max(1, i - 10), i) if rng.random() < 0.2]
        before = " + ".join("T[%d]" % j for j in ins[:1])
        delay = "0.69/x[%d]*(%s)" % (i, load)
        lines.append("  T[%d] >= %s%s" % (i, delay, " + " + before if before else ""))
        lines.append("  x[%d] >= 1" % i)
        lines.append("  D >= T[%d]" % i)
    return "\n".join(lines) + "\n"


def main(argv):
    ap = argparse.ArgumentParser()
    ap.add_argument("python_dir")
    ap.add_argument("--box", type=int, default=10000)
    ap.add_argument("--gates", type=int, default=1000)
    args = ap.parse_args(argv)
    sys.path.insert(0, args.python_dir)
    import gpdual
    from gpdual import sweep
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    box = gpdual.load(os.path.join(root, "examples", "box.gp"))
    side = int(round(args.box ** 0.5))
    box_points = sweep.grid(Awall=sweep.values("80:120:%d" % side),
                            Afloor=sweep.values("9:11:%d" % (args.box // side)))
    gates = gpdual.Model.from_text(gates_text(500))
    gate_points = [{"Amax": 1500 * (1 + k / args.gates)} for k in range(args.gates)]
    cores = os.cpu_count() or 1
    import distributed
    print("%-24s %8s %12s %12s %12s %9s %14s %8s" % (
        "model", "points", "1 core /s", "%d cores /s" % cores, "dask 4 /s", "speed-up",
        "dask ms/point", "not opt"))
    with distributed.LocalCluster(n_workers=4, threads_per_worker=1, processes=True,
                                  dashboard_address=None) as cluster, \
            distributed.Client(cluster) as client:
        for name, model, points in (("box", box, box_points), ("gates 1001 variables", gates,
                                                              gate_points)):
            f = sweep.TextModel(model.text, model.file, model.constants)
            rates = []
            for kw in ({"jobs": 1}, {"jobs": cores}, {"client": client}):
                t = time.perf_counter()
                table = sweep.run(f, points, progress=False, **kw)
                dt = time.perf_counter() - t
                failed = sum(1 for r in table if r["code"] != 0)
                rates.append((len(points) / dt, dt))
            serial = rates[0][1] / len(points)
            overhead = (rates[2][1] * 4 / len(points) - serial) * 1e3
            print("%-24s %8d %12.0f %12.0f %12.0f %9.2f %14.2f %8d" % (
                name, len(points), rates[0][0], rates[1][0], rates[2][0], rates[1][0] / rates[0][0],
                overhead, failed))


if __name__ == "__main__":
    main(sys.argv[1:])
