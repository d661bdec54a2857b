#!/usr/bin/python3
"""Steps of the default (adaptive) method beside the standard one, model by model, for builds side by side.

  default_steps.py BUILD [BUILD...] [--sets testsets,models,examples,trust,families] [--jobs 3]
                   [--families banded,random,...] [--terms 1000,10000,...] [--limit 900]
                   [--out FILE.json]

Each model is solved by BUILD/tools/gpdual-model (`solve FOLDER --quiet --diagnose off --json -`)
with `--method standard` and `--method adaptive` (amd order). Sets:
  testsets  tests/data/gp-testsets (the classic problems)
  models    the model texts of ../shared/models beside the repository (examples/ when absent)
  examples  the GP model texts of examples/ (the installed examples; their reports are tested)
  trust     the cases of ../shared/trust/cases
  families  bench/gpgen.py's families at the sizes whose term count is nearest to --terms
            (bench/steps_bench.py's sizes; seed 1); random stops at 20,000 terms (its factor's
            work grows as terms^2.9)
A line per model gives, per build, the steps and status of both methods ("opt" optimal, else the
exit code; "-" stopped after --limit seconds). At the end, per build and set: the models each
method certifies, their steps in total, and the models where the adaptive method certifies fewer
(or takes more steps on a model the standard method certifies) -- the cases the default must not
have.
"""
import argparse
import concurrent.futures as cf
import json
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
SHARED = os.path.join(os.path.dirname(ROOT), "shared")
sys.path.insert(0, HERE)
import diagnosis_bench  # noqa: E402  (size_for, terms_of, GPGEN)
from steps_bench import run  # noqa: E402  (one solve: its code and steps)

METHODS = ("standard", "adaptive")
LARGEST = {"random": 20000}


def signomial(path):
    """A model text that declares itself signomial: solved by sequential GP, no single run."""
    with open(path) as f:
        return any(line.split("#")[0].strip() == "signomial" for line in f)


def models_of(sets, families, terms, work):
    out = []
    for s in sets:
        if s == "testsets":
            d = os.path.join(ROOT, "tests", "data", "gp-testsets")
            out += [(s, n, os.path.join(d, n)) for n in sorted(os.listdir(d))
                    if os.path.isdir(os.path.join(d, n))]
        elif s == "models":
            d = os.path.join(SHARED, "models")
            d = d if os.path.isdir(d) else os.path.join(ROOT, "examples")
            out += [(s, n, os.path.join(d, n)) for n in sorted(os.listdir(d)) if n.endswith(".gp")]
        elif s == "examples":
            d = os.path.join(ROOT, "examples")
            out += [(s, n, os.path.join(d, n)) for n in sorted(os.listdir(d))
                    if n.endswith(".gp") and not signomial(os.path.join(d, n))]
        elif s == "trust":
            d = os.path.join(SHARED, "trust", "cases")
            out += [(s, n, os.path.join(d, n)) for n in sorted(os.listdir(d))]
        elif s == "families":
            for f in families:
                for t in terms:
                    if t > LARGEST.get(f, t):
                        continue
                    size = diagnosis_bench.size_for(f, t)
                    folder = os.path.join(work, "%s-%d" % (f, size))
                    if not os.path.isdir(folder):
                        subprocess.run([sys.executable, diagnosis_bench.GPGEN, f, str(size), "1",
                                        folder], check=True)
                    out.append((s, "%s %d (%d terms)" % (f, size, diagnosis_bench.terms_of(f, size)),
                                folder))
    return out


def cell(r):
    if r["steps"] is None:
        return "-"
    return "%d %s" % (r["steps"], "opt" if r["code"] == 0 else "c%d" % r["code"])


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("builds", nargs="+")
    ap.add_argument("--sets", default="testsets,models,examples,trust,families")
    ap.add_argument("--families", default="unconstrained,random,floorplan,gates,banded")
    ap.add_argument("--terms", default="1000,2000,10000,20000,50000")
    ap.add_argument("--jobs", type=int, default=3)
    ap.add_argument("--limit", type=float, default=900)
    ap.add_argument("--out", default=None)
    args = ap.parse_args()
    tools = [os.path.join(os.path.abspath(b), "tools", "gpdual-model") for b in args.builds]
    terms = [int(t) for t in args.terms.split(",")]
    with tempfile.TemporaryDirectory() as work:
        models = models_of(args.sets.split(","), args.families.split(","), terms, work)
        with cf.ThreadPoolExecutor(args.jobs) as pool:
            jobs = {pool.submit(run, tool, path, m, args.limit): (b, name, m)
                    for b, tool in enumerate(tools) for _, name, path in models for m in METHODS}
            res = {jobs[f]: f.result() for f in cf.as_completed(jobs)}
    head = " | ".join("build %d: standard, adaptive" % b for b in range(len(tools)))
    print("%-10s %-32s %s" % ("set", "model", head))
    rows = []
    for s, name, _ in models:
        cells = []
        for b in range(len(tools)):
            cells.append("%-9s %-9s" % (cell(res[(b, name, "standard")]), cell(res[(b, name, "adaptive")])))
        print("%-10s %-32s %s" % (s, name, " | ".join(cells)), flush=True)
        rows.append({"set": s, "model": name,
                     "runs": [{m: res[(b, name, m)] for m in METHODS} for b in range(len(tools))]})
    print()
    print("%-5s %-10s %7s %12s %12s  %s" % ("build", "set", "models", "standard", "adaptive",
                                           "adaptive worse than standard"))
    for b in range(len(tools)):
        for s in dict.fromkeys(r["set"] for r in rows):
            sel = [r for r in rows if r["set"] == s]
            opt = {m: [r for r in sel if r["runs"][b][m]["code"] == 0] for m in METHODS}
            tot = {m: sum(r["runs"][b][m]["steps"] for r in opt[m]) for m in METHODS}
            worse = []
            for r in sel:
                st, ad = r["runs"][b]["standard"], r["runs"][b]["adaptive"]
                if st["code"] == 0 and (ad["code"] != 0 or ad["steps"] > st["steps"]):
                    worse.append("%s (%s against %s)" % (r["model"], cell(ad), cell(st)))
            print("%-5d %-10s %7d %5d opt %5d %5d opt %5d  %s" % (
                b, s, len(sel), len(opt["standard"]), tot["standard"], len(opt["adaptive"]),
                tot["adaptive"], "; ".join(worse) if worse else "none"))
    if args.out:
        with open(args.out, "w") as f:
            json.dump({"builds": args.builds, "rows": rows}, f, indent=1)


if __name__ == "__main__":
    main()
