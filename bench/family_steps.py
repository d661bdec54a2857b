#!/usr/bin/python3
"""Steps to a certified optimum per benchmark family and size: gpdual-model's default beside CVXOPT.

  family_steps.py BUILD [--families unconstrained,random,...] [--terms 1000,2000,...]
                  [--cvxopt-terms 5000] [--limit 900] [--cvxopt-limit 300] [--jobs 3]

For each family of bench/gpgen.py (seed 1) at the size whose term count is nearest to each of
--terms: the default configuration's whole command (`gpdual-model solve FOLDER --quiet --json -`,
its steps, status and order) and, up to --cvxopt-terms terms, CVXOPT's solvers.gp on one BLAS
thread (bench/cvx_time.py: its iterations, counted from its progress lines, and its status). A
model whose run passes its limit prints "-". Prints a markdown table of the steps and, at the end,
the largest default step count of each family. Steps do not depend on the machine's load; the
jobs run side by side. BENCH_QUICK=1: 1,000 and 2,000 terms only.
"""
import argparse
import concurrent.futures as cf
import json
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import diagnosis_bench  # noqa: E402  (size_for, terms_of, GPGEN)

FAMILIES = "unconstrained,random,floorplan,gates,banded,onesum"
TERMS = "1000,2000,5000,10000,20000,50000,100000,200000"
# The random family's factor grows as terms^2.9: past 50,000 terms a solve takes hours.
LARGEST = {"random": 50000}


def ours(tool, folder, limit):
    try:
        p = subprocess.run([tool, "solve", folder, "--quiet", "--json", "-"], capture_output=True,
                           text=True, timeout=limit)
        d = json.loads(p.stdout)
        return {"code": p.returncode, "steps": d.get("iterations"), "order": d.get("order")}
    except (subprocess.TimeoutExpired, ValueError):
        return {"code": None, "steps": None, "order": None}


def cvxopt(folder, limit):
    env = dict(os.environ, OPENBLAS_NUM_THREADS="1", OMP_NUM_THREADS="1")
    env.pop("OPENBLAS_CORETYPE", None)
    try:
        p = subprocess.run(["/usr/bin/python3", os.path.join(HERE, "cvx_time.py"), folder],
                           capture_output=True, text=True, timeout=limit, env=env)
        status, iterations = p.stdout.split()[:2]
        return {"status": status, "steps": int(iterations)}
    except (subprocess.TimeoutExpired, ValueError, IndexError):
        return {"status": None, "steps": None}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--families", default=FAMILIES)
    quick = os.environ.get("BENCH_QUICK", "0") not in ("", "0")
    ap.add_argument("--terms", default="1000,2000" if quick else TERMS)
    ap.add_argument("--cvxopt-terms", type=int, default=5000)
    ap.add_argument("--limit", type=float, default=900)
    ap.add_argument("--cvxopt-limit", type=float, default=300)
    ap.add_argument("--jobs", type=int, default=3)
    args = ap.parse_args()
    tool = os.path.join(os.path.abspath(args.build), "tools", "gpdual-model")
    families = args.families.split(",")
    terms = [int(t) for t in args.terms.split(",")]
    with tempfile.TemporaryDirectory() as work:
        models = []
        for f in families:
            for t in terms:
                if t > LARGEST.get(f, t):
                    continue
                size = diagnosis_bench.size_for(f, t)
                folder = os.path.join(work, "%s-%d" % (f, size))
                subprocess.run([sys.executable, diagnosis_bench.GPGEN, f, str(size), "1", folder],
                               check=True, capture_output=True)
                models.append((f, size, diagnosis_bench.terms_of(f, size), folder))
        with cf.ThreadPoolExecutor(args.jobs) as pool:
            mine = {m[:2]: pool.submit(ours, tool, m[3], args.limit) for m in models}
            peer = {m[:2]: pool.submit(cvxopt, m[3], args.cvxopt_limit)
                    for m in models if m[2] <= args.cvxopt_terms}
            mine = {k: v.result() for k, v in mine.items()}
            peer = {k: v.result() for k, v in peer.items()}
    print("| family | size | terms | gpdual-model steps | status | order | CVXOPT steps | CVXOPT status |")
    print("|---|---|---|---|---|---|---|---|")
    most = {}
    for f, size, n, _ in models:
        r = mine[(f, size)]
        c = peer.get((f, size))
        status = "-" if r["code"] is None else "optimal" if r["code"] == 0 else "code %d" % r["code"]
        if r["code"] == 0:
            most[f] = max(most.get(f, 0), r["steps"])
        print("| %s | %d | %d | %s | %s | %s | %s | %s |" % (
            f, size, n, "-" if r["steps"] is None else r["steps"], status, r["order"] or "-",
            "not run" if c is None else "-" if c["steps"] is None else c["steps"],
            "" if c is None else c["status"] or "stopped"), flush=True)
    print()
    print("most steps to a certified optimum: " +
          ", ".join("%s %d" % (f, most[f]) for f in families if f in most))


if __name__ == "__main__":
    main()
