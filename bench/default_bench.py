#!/usr/bin/python3
"""The default configuration against its engine and against CVXOPT, side by side in one run: on the
models of bench/README.md's tables (bench/gpgen.py SIZE, seed 1: unconstrained 2694, random 1000,
floorplan 1240, gates 500, banded 800), the whole command `gpdual-model solve FOLDER --quiet` with
the defaults, the same with `--diagnose off`, and CVXOPT's solvers.gp on one BLAS thread
(bench/cvx_time.py: the solve alone, without Python's start; OPENBLAS_NUM_THREADS=1, and
OPENBLAS_CORETYPE unset for it; gpdual-model's runs keep the environment as it is). Medians of
REPEAT runs of gpdual-model (the two ways alternating), one of CVXOPT, the ratios default / off,
CVXOPT / default and CVXOPT / off, and the load average before and after.

  default_bench.py BUILD_DIR [--repeat 3] [--limit 600]
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import gpgen  # noqa: E402

MODELS = [("unconstrained", 2694), ("random", 1000), ("floorplan", 1240), ("gates", 500),
          ("banded", 800)]


def wall(cmd, limit, env=None):
    start = time.monotonic()
    try:
        p = subprocess.run(cmd, capture_output=True, text=True, timeout=limit, env=env)
        return time.monotonic() - start, p
    except subprocess.TimeoutExpired:
        return float("inf"), None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--limit", type=float, default=600)
    args = ap.parse_args()
    tool = os.path.join(args.build, "tools", "gpdual-model")
    cvx_env = dict(os.environ, OPENBLAS_NUM_THREADS="1")
    cvx_env.pop("OPENBLAS_CORETYPE", None)
    print("whole gpdual-model command, defaults and --diagnose off (median of %d), beside CVXOPT "
          "solvers.gp on one BLAS thread; load %s" % (
              args.repeat, " ".join("%.2f" % x for x in os.getloadavg())))
    print("%-20s %7s %10s %10s %8s %6s %10s %6s %9s %9s" % (
        "model", "terms", "default s", "off s", "def/off", "code", "cvxopt s", "iter", "cvx/def",
        "cvx/off"))
    with tempfile.TemporaryDirectory() as work:
        for family, size in MODELS:
            folder = os.path.join(work, "%s-%d" % (family, size))
            model = gpgen.build(family, size, 1)
            model.write(folder)
            with open(os.path.join(folder, "acoef.dat")) as f:
                terms = int(f.readline().split()[1])
            on, off = [], []
            code = None
            for _ in range(args.repeat):
                s, p = wall([tool, "solve", folder, "--quiet"], args.limit)
                on.append(s)
                code = p.returncode if p else "-"
                s, _ = wall([tool, "solve", folder, "--quiet", "--diagnose", "off"], args.limit)
                off.append(s)
            _, p = wall(["/usr/bin/python3", os.path.join(HERE, "cvx_time.py"), folder], args.limit,
                        env=cvx_env)
            if p is None or p.returncode != 0 or not p.stdout.split():
                cvx, iters = float("inf"), "-"
            else:
                fields = p.stdout.split()  # status iterations objective seconds
                iters, cvx = fields[1], float(fields[3])
            a, b = statistics.median(on), statistics.median(off)
            print("%-20s %7d %10.3f %10.3f %8.3f %6s %10.3f %6s %9.1f %9.1f" % (
                "%s %d" % (family, size), terms, a, b, a / b, code, cvx, iters, cvx / a, cvx / b),
                flush=True)
    print("load at the end %s" % " ".join("%.2f" % x for x in os.getloadavg()))


if __name__ == "__main__":
    main()
