#!/usr/bin/python3
"""Steps to a certified optimum by family and size, the standard method beside the adaptive one.

  steps_bench.py BUILD_DIR [--terms 1000,2000,...] [--families a,b] [--seeds 1] [--jobs 2]
                           [--limit 900] [--out FILE.json]

Each family of bench/gpgen.py at the SIZE whose model has the term count nearest to each of
--terms (found by bisection, as bench/diagnosis_bench.py does), for each seed, is solved by
`gpdual-model solve FOLDER --quiet --diagnose off --json -` with `--method standard` and with
`--method adaptive` (amd order, the default). A row per model gives the terms and, per method,
the steps and the exit status (0: optimal; a run stopped after --limit seconds shows '-').
The random family stops at 20,000 terms by default: its factor work grows as terms^2.9.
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
import diagnosis_bench  # noqa: E402  (size_for, terms_of)

FAMILIES = "floorplan,gates,unconstrained,onesum,banded,random"
TERMS = "1000,2000,10000,20000,50000,100000,200000"
LARGEST = {"random": 20000}


def run(tool, folder, method, limit):
    cmd = [tool, "solve", folder, "--quiet", "--diagnose", "off", "--method", method, "--json", "-"]
    try:
        p = subprocess.run(cmd, capture_output=True, text=True, timeout=limit)
        d = json.loads(p.stdout)
        return {"code": p.returncode, "steps": d.get("iterations")}
    except (subprocess.TimeoutExpired, ValueError):
        return {"code": None, "steps": None}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--terms", default=TERMS)
    ap.add_argument("--families", default=FAMILIES)
    ap.add_argument("--seeds", default="1")
    ap.add_argument("--jobs", type=int, default=2)
    ap.add_argument("--limit", type=float, default=900)
    ap.add_argument("--out", default=None)
    args = ap.parse_args()
    tool = os.path.join(os.path.abspath(args.build), "tools", "gpdual-model")
    models = []
    for f in args.families.split(","):
        for t in [int(x) for x in args.terms.split(",")]:
            if t > LARGEST.get(f, t):
                continue
            size = diagnosis_bench.size_for(f, t)
            for seed in [int(s) for s in args.seeds.split(",")]:
                models.append((f, size, seed))
    rows = []
    with tempfile.TemporaryDirectory() as work, cf.ThreadPoolExecutor(args.jobs) as pool:
        jobs = {}
        for f, size, seed in models:
            folder = os.path.join(work, "%s-%d-%d" % (f, size, seed))
            subprocess.run([sys.executable, diagnosis_bench.GPGEN, f, str(size), str(seed), folder],
                           check=True)
            for method in ("standard", "adaptive"):
                jobs[pool.submit(run, tool, folder, method, args.limit)] = (f, size, seed, method)
        results = {}
        for fut in cf.as_completed(jobs):
            results[jobs[fut]] = fut.result()
    print("%-14s %6s %4s %8s | %8s %4s | %8s %4s" % ("family", "size", "seed", "terms",
                                                    "standard", "st", "adaptive", "st"))
    for f, size, seed in models:
        s, a = results[(f, size, seed, "standard")], results[(f, size, seed, "adaptive")]
        fmt = lambda r: ("-" if r["steps"] is None else str(r["steps"]),
                         "-" if r["code"] is None else str(r["code"]))
        print("%-14s %6d %4d %8d | %8s %4s | %8s %4s" % (
            (f, size, seed, diagnosis_bench.terms_of(f, size)) + fmt(s) + fmt(a)), flush=True)
        rows.append({"family": f, "size": size, "seed": seed, "standard": s, "adaptive": a})
    if args.out:
        with open(args.out, "w") as fh:
            json.dump(rows, fh, indent=1)


if __name__ == "__main__":
    main()
