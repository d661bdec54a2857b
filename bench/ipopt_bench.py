#!/usr/bin/python3
"""gpdual-model beside IPOPT on the benchmark families, side by side in one run: for each family at
about 10,000 and 50,000 terms (bench/gpgen.py, seed 1), the whole command `gpdual-model solve FOLDER
--quiet --json -` (the defaults) and `ipopt_gp FOLDER` (IPOPT with MUMPS on the GP's convex form,
exact sparse derivatives, tol 1e-8, one BLAS thread; bench/ipopt_gp.cpp), each run REPEAT times in turn, their
median wall seconds, the ratio IPOPT / gpdual, both objectives and their relative difference (the
peer must reach 1e-6 on the optimum for the ratio to count).

    bench/ipopt_bench.py BUILD [--terms 10000 50000] [--families ...] [--repeat 3] [--before BUILD0]

With --before, BUILD0's gpdual-model (an earlier build) takes its turn in the same rounds, and the
table adds its median seconds and IPOPT / it: a change of gpdual-model measured against the same
peer in one run.
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import gpgen  # noqa: E402

FAMILIES = ["floorplan", "gates", "random", "unconstrained", "onesum"]


def terms_of(folder):
    with open(os.path.join(folder, "acoef.dat")) as f:
        return int(f.readline().split()[1])


def folder_of(family, terms, work):
    """The family's model nearest `terms` terms: sizes scale linearly with terms."""
    probe = os.path.join(work, "%s-probe" % family)
    gpgen.build(family, 1000, 1).write(probe)
    size = max(2, round(1000 * terms / terms_of(probe)))
    folder = os.path.join(work, "%s-%d" % (family, size))
    gpgen.build(family, size, 1).write(folder)
    return size, folder


def timed(cmd, env=None):
    t0 = time.perf_counter()
    out = subprocess.run(cmd, capture_output=True, text=True, env=env)
    return time.perf_counter() - t0, out


def peer_env():
    # One BLAS thread: MUMPS's small dense fronts run slower on the threaded OpenBLAS's every core
    # (gates at 50,000 terms: minutes of processor time on 15 cores); the peer runs on the
    # machine's own kernel choice.
    env = dict(os.environ, OPENBLAS_NUM_THREADS="1")
    env.pop("OPENBLAS_CORETYPE", None)
    return env


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--terms", type=int, nargs="+", default=[10000, 50000])
    ap.add_argument("--families", nargs="+", default=FAMILIES)
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--before", help="an earlier build whose gpdual-model is timed beside")
    args = ap.parse_args()
    tool = os.path.join(args.build, "tools", "gpdual-model")
    before = os.path.join(args.before, "tools", "gpdual-model") if args.before else None
    ipopt = os.path.join(args.build, "bench", "ipopt_gp")
    print("gpdual-model (defaults, whole command) beside IPOPT (MUMPS, convex form, tol 1e-8), "
          "median wall seconds of %d runs in turn; %d cores" % (args.repeat, os.cpu_count() or 1))
    print("%-13s %6s %7s %9s %9s %7s %6s %6s %10s%s" % (
        "family", "size", "terms", "gpdual s", "ipopt s", "ratio", "steps", "ipopt", "rel diff",
        "  %9s %7s" % ("before s", "ratio") if before else ""))
    with tempfile.TemporaryDirectory() as work:
        for family in args.families:
            for target in args.terms:
                size, folder = folder_of(family, target, work)
                ours, theirs, earlier = [], [], []
                mine = peer = None
                for _ in range(args.repeat):
                    s, out = timed([tool, "solve", folder, "--quiet", "--json", "-"])
                    ours.append(s)
                    mine = json.loads(out.stdout)
                    if before:
                        earlier.append(timed([before, "solve", folder, "--quiet", "--json", "-"])[0])
                    s, out = timed([ipopt, folder], env=peer_env())
                    theirs.append(s)
                    peer = json.loads(out.stdout) if out.stdout else {"status": -99, "objective": float("nan"), "iterations": 0}
                a, b = statistics.median(ours), statistics.median(theirs)
                f = (mine.get("objective") or {}).get("value")
                g = peer["objective"]
                diff = abs(f - g) / abs(g) if f is not None and g == g else float("nan")
                status = "ok" if peer["status"] in (0, 1) else "st%d" % peer["status"]
                c = statistics.median(earlier) if before else None
                print("%-13s %6d %7d %9.3f %9.3f %7.1f %6s %6s %10.2e%s%s" % (
                    family, size, terms_of(folder), a, b, b / a, mine.get("iterations"),
                    peer["iterations"], diff,
                    "  %9.3f %7.1f" % (c, b / c) if before else "",
                    "" if status == "ok" else "  ipopt " + status),
                    flush=True)


if __name__ == "__main__":
    main()
