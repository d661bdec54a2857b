#!/usr/bin/python3
"""Steps of the path-following iteration by engine order and method, against CVXOPT's.

    bench/method_bench.py BUILD [--sets S,...] [--configs ORDER:METHOD,...] [--jobs N]
                                [--cvxopt] [--models DIR] [--out FILE.json] [--sweep-points N]
    bench/method_bench.py BUILD --from FILE.json

Every model of the chosen sets is solved through the Python package of BUILD (BUILD/python) in
each configuration (default: natural, amd, camd x standard, adaptive); a row per set and
configuration gives the models, how many end optimal, how many of those are wrong (the dual GP
value more than 1e-6 relative from the reference, or the primal objective more than 1e-5: the
published optimum, else the value the optimal runs agree on, else CVXOPT's), and the median and
total of the steps (a run that ends without an optimum counts the steps it took). With --cvxopt,
CVXOPT's solvers.gp (Debian's python3-cvxopt, default tolerances) is run on each model folder too,
its steps counted from its progress lines; its row's "wrong" counts its optima more than 1e-6 from
the reference. --from FILE.json prints the table of a run saved with --out. BUILD/tools/gpdual-model
writes the model texts as folders.

Sets:
  testsets   tests/data/gp-testsets: the 32 classic problems (references in reference.json)
  models     the model texts of --models DIR (default ../shared/models beside the repository when
             there, else examples/), references from README.md's table there when it has one
  generated  bench/gpgen.py: gates, floorplan, random, unconstrained and banded at a few sizes,
             seed 1
  degenerate bench/gpgen.py's banded family at 200, 800 and 2,000 variables, seeds 1 to 5: optima
             attained at points that are not unique (the binding terms span fewer directions
             than there are variables)
  chain      the model at gpdual's limits (19,999 terms, 4,998 constraints, optimum 7500.5)
  sweeps     points of the two sweeps of bench/sweep_bench.py: the 1,001-variable gate network at
             --sweep-points values of Amax over 1500..3000, and examples/box.gp near the line
             Awall = 12 Afloor where a bound starts to bind
"""

import argparse
import concurrent.futures as cf
import contextlib
import io
import json
import math
import os
import re
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(ROOT, "tests", "xcheck"))

CONFIGS = [(o, m) for o in ("natural", "amd", "camd") for m in ("standard", "adaptive")]
GENERATED = [("gates", 80), ("gates", 211), ("gates", 568), ("gates", 1123), ("floorplan", 16), ("floorplan", 50),
             ("floorplan", 157), ("random", 40), ("random", 103), ("random", 304),
             ("unconstrained", 60), ("unconstrained", 309), ("banded", 100), ("banded", 300),
             ("banded", 800), ("banded", 2000)]
# Banded models (several seeds): optimal points that are not unique.
DEGENERATE = [("banded", size, seed) for size in (200, 800, 2000) for seed in range(1, 6)]
TOL = 1e-6


class Case:
    def __init__(self, set_name, name, path, sets=(), ref=None, folder=None):
        self.set = set_name
        self.name = name
        self.path = path          # what gpdual-model solves: a folder or a model text
        self.sets = list(sets)    # --set NAME=VALUE arguments
        self.ref = ref            # a reference optimum, when one is known
        self.folder = folder      # the five files, for CVXOPT


def testset_cases():
    base = os.path.join(ROOT, "tests", "data", "gp-testsets")
    with open(os.path.join(base, "reference.json")) as f:
        ref = json.load(f)
    out = []
    for name in sorted(ref):
        r = ref[name]
        value = r["optimum"] if r["optimum"] is not None else r["reference_solver_optimum"]
        folder = os.path.join(base, name)
        out.append(Case("testsets", name, folder, ref=value, folder=folder))
    return out


def readme_optima(folder):
    """file -> the CVXOPT optimum of the README's table (the first number of its last column);
    gates_4_4 .. gates_30_30 share a row and take its values in order."""
    out = {}
    try:
        with open(os.path.join(folder, "README.md")) as f:
            lines = f.read().splitlines()
    except OSError:
        return out
    for line in lines:
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        if len(cells) < 4 or not cells[0].endswith(".gp"):
            continue
        numbers = re.findall(r"(?<![\w.])(\d+\.\d+(?:e-?\d+)?)", cells[-1])
        if cells[0].startswith("gates_4_4.gp .."):
            for name, v in zip(("gates_4_4", "gates_10_10", "gates_20_20", "gates_30_30"), numbers):
                out[name + ".gp"] = float(v)
        elif numbers:
            out[cells[0]] = float(numbers[-1]) if "1/V" in cells[-1] else float(numbers[0])
    return out


def model_cases(models_dir, work, gpdual_model):
    optima = readme_optima(models_dir)
    out = []
    for file in sorted(os.listdir(models_dir)):
        if not file.endswith(".gp"):
            continue
        path = os.path.join(models_dir, file)
        folder = os.path.join(work, "models", file[:-3])
        subprocess.run([gpdual_model, "write", path, folder, "--force"], check=True,
                       capture_output=True)
        out.append(Case("models", file[:-3], path, ref=optima.get(file), folder=folder))
    return out


def generated_cases(work, set_name="generated", models=((f, s, 1) for f, s in GENERATED)):
    out = []
    for family, size, seed in models:
        folder = os.path.join(work, set_name, "%s-%d-%d" % (family, size, seed))
        subprocess.run(["/usr/bin/python3", os.path.join(HERE, "gpgen.py"), family, str(size),
                        str(seed), folder], check=True)
        name = "%s %d" % (family, size) if seed == 1 and set_name == "generated" else \
            "%s %d seed %d" % (family, size, seed)
        out.append(Case(set_name, name, folder, folder=folder))
    return out


def chain_case(work):
    """minimize 15001/t1 subject to t_k/t_(k+1) <= 1 (k < 4998) and 0.5 t_4998 <= 1: every limit
    of gpdual's reader exactly, optimum 7500.5 at t = 2."""
    m, n, p = 4999, 19999, 4998
    t0 = n - p
    folder = os.path.join(work, "chain")
    os.makedirs(folder, exist_ok=True)
    vals, rows, counts, coefs = [], [], [], []
    for _ in range(t0):
        vals += ["1.0", "-1.0"]
        rows += ["1", "2"]
        counts.append("2")
        coefs.append("1.0")
    for k in range(1, p):
        vals += ["1.0", "-1.0"]
        rows += [str(k + 1), str(k + 2)]
        counts.append("2")
        coefs.append("1.0")
    vals.append("1.0")
    rows.append(str(p + 1))
    counts.append("1")
    coefs.append("0.5")
    files = {"acoef.dat": ["%d %d %d" % (m, n, len(vals))] + vals, "arowidx.dat": rows,
             "acolumn.dat": counts, "ccoef.dat": coefs,
             "terms.dat": [str(p), str(t0)] + ["1"] * p}
    for name, lines in files.items():
        with open(os.path.join(folder, name), "w") as f:
            f.write("\n".join(lines) + "\n")
    return [Case("chain", "chain 4998", folder, ref=7500.5, folder=folder)]


def with_constants(text, values):
    """The model text with its const lines set to `values` (name -> number)."""
    for name, v in values.items():
        text, count = re.subn(r"(?m)^const %s = .*$" % re.escape(name), "const %s = %.17g" % (name, v),
                              text)
        assert count == 1, name
    return text


def text_case(work, gpdual_model, name, text):
    slug = re.sub(r"[^\w.=-]+", "_", name)
    path = os.path.join(work, "sweeps", slug + ".gp")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)
    folder = path[:-3]
    subprocess.run([gpdual_model, "write", path, folder, "--force"], check=True,
                   capture_output=True)
    return Case("sweeps", name, path, folder=folder)


def sweep_cases(work, gpdual_model, points):
    from sweep_bench import gates_text
    gates = gates_text(500)
    out = [text_case(work, gpdual_model, "gates Amax=%.6g" % a, with_constants(gates, {"Amax": a}))
           for a in (1500.0 * (1 + k / points) for k in range(points))]
    with open(os.path.join(ROOT, "examples", "box.gp")) as f:
        box = f.read()
    for afloor in (9.0, 9.5, 10.0, 10.5, 11.0):
        for d in (-0.02, -0.01, -0.002, 0.0, 0.002, 0.01, 0.02):
            awall = 12.0 * afloor * (1.0 + d)
            out.append(text_case(work, gpdual_model, "box Awall=%.6g Afloor=%.6g" % (awall, afloor),
                                 with_constants(box, {"Awall": awall, "Afloor": afloor})))
    return out


def solve(case, order, method):
    import gpdual
    r = gpdual._gpdual.solve_folder(case.folder, order, method=method)
    return {"code": r["code"], "iterations": r["iterations"], "value": r["dual_objective"],
            "primal": r["primal_objective"]}


def cvxopt_steps(folder):
    """CVXOPT's solvers.gp on the folder with default tolerances: (status, steps, objective)."""
    import gpcheck
    from cvxopt import solvers
    model = gpcheck.read_model(folder)
    K, F, g = gpcheck.cvxopt_problem(model)
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        try:
            r = solvers.gp(K, F, g, options={"show_progress": True, "maxiters": 400})
            status = r["status"]
            value = model.block_value(0, list(r["x"]))
        except (ValueError, ArithmeticError) as e:
            status, value = "error: %s" % e, None
    steps = sum(1 for line in out.getvalue().splitlines() if re.match(r"^\s*\d+:", line))
    return status, max(0, steps - 1), value


def cvxopt_row(folder, timeout):
    cmd = ["/usr/bin/python3", os.path.abspath(__file__), "--cvxopt-one", folder]
    try:
        p = subprocess.run(cmd, capture_output=True, text=True, timeout=timeout)
        return json.loads(p.stdout)
    except (subprocess.TimeoutExpired, ValueError):
        return {"status": "not run (over %d s)" % timeout, "steps": None, "value": None}


def agreed(values):
    """The value most optimal runs agree on (to 1e-6), or None."""
    best, count = None, 0
    for v in values:
        c = sum(1 for w in values if abs(w - v) <= TOL * max(abs(v), abs(w)))
        if c > count:
            best, count = v, c
    return best if count >= 2 else None


def judge(detail):
    """Sets each row's reference and marks the wrong optima."""
    for d in detail:
        ref = d["known"]
        if ref is None:
            ref = agreed([r["value"] for r in d["runs"].values() if r["code"] == 0 and r["value"]])
        cv = d["cvxopt"]
        if ref is None and cv is not None and cv["status"] == "optimal":
            ref = cv["value"]
        d["ref"] = ref
        for r in d["runs"].values():
            # as the cross-check judges: the dual GP value within 1e-6, the primal within 1e-5
            r["wrong"] = bool(r["code"] == 0 and ref is not None and
                              not (abs(r["value"] - ref) <= TOL * abs(ref) and
                                   abs(r["primal"] - ref) <= 10 * TOL * abs(ref)))
        if cv is not None:
            cv["wrong"] = bool(cv["status"] == "optimal" and ref is not None and
                               not abs(cv["value"] - ref) <= TOL * abs(ref))


def print_table(detail, configs, sets):
    print("%-10s %-18s %6s %7s %5s %7s %7s" % ("set", "config", "models", "optimal", "wrong",
                                                 "median", "total"))
    for s in [s for s in ("testsets", "models", "generated", "degenerate", "chain", "sweeps")
              if s in sets]:
        rows = [d for d in detail if d["set"] == s]
        for o, m in configs:
            key = "%s:%s" % (o, m)
            its = [d["runs"][key]["iterations"] for d in rows
                   if d["runs"][key]["iterations"] is not None]
            opt = sum(1 for d in rows if d["runs"][key]["code"] == 0)
            wrong = sum(1 for d in rows if d["runs"][key]["wrong"])
            print("%-10s %-18s %6d %7d %5d %7s %7d" % (
                s, key, len(rows), opt, wrong,
                "%g" % statistics.median(its) if its else "-", sum(its)))
        cv = [d["cvxopt"] for d in rows if d["cvxopt"] is not None]
        if cv:
            steps = [r["steps"] for r in cv if r["steps"] is not None]
            opt = sum(1 for r in cv if r["status"] == "optimal")
            print("%-10s %-18s %6d %7d %5d %7s %7d" % (
                s, "cvxopt", len(cv), opt, sum(1 for r in cv if r.get("wrong")),
                "%g" % statistics.median(steps) if steps else "-", sum(steps)))


def main(argv):
    if len(argv) == 3 and argv[1] == "--cvxopt-one":
        status, steps, value = cvxopt_steps(argv[2])
        print(json.dumps({"status": status, "steps": steps, "value": value}))
        return 0
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--sets", default="testsets,models,generated,degenerate,chain,sweeps")
    ap.add_argument("--configs", default=",".join("%s:%s" % c for c in CONFIGS))
    ap.add_argument("--jobs", type=int, default=8)
    ap.add_argument("--cvxopt", action="store_true")
    ap.add_argument("--cvxopt-timeout", type=int, default=120)
    ap.add_argument("--models", default=None)
    ap.add_argument("--out", default=None)
    ap.add_argument("--sweep-points", type=int, default=100)
    ap.add_argument("--from", dest="saved", default=None)
    args = ap.parse_args(argv[1:])
    if args.saved:
        with open(args.saved) as f:
            detail = json.load(f)
        judge(detail)
        print_table(detail, [tuple(k.split(":")) for k in detail[0]["runs"]],
                    {d["set"] for d in detail})
        return 0
    gpdual_model = os.path.join(args.build, "tools", "gpdual-model")
    sys.path.insert(0, os.path.join(args.build, "python"))
    configs = [tuple(c.split(":")) for c in args.configs.split(",")]
    models_dir = args.models
    if models_dir is None:
        shared = os.path.join(os.path.dirname(ROOT), "shared", "models")
        models_dir = shared if os.path.isdir(shared) else os.path.join(ROOT, "examples")
    sets = args.sets.split(",")
    work = tempfile.mkdtemp(prefix="method-bench-")
    cases = []
    if "testsets" in sets:
        cases += testset_cases()
    if "models" in sets:
        cases += model_cases(models_dir, work, gpdual_model)
    if "generated" in sets:
        cases += generated_cases(work)
    if "degenerate" in sets:
        cases += generated_cases(work, "degenerate", DEGENERATE)
    if "chain" in sets:
        cases += chain_case(work)
    if "sweeps" in sets:
        cases += sweep_cases(work, gpdual_model, args.sweep_points)

    results = {}
    with cf.ThreadPoolExecutor(args.jobs) as pool:
        futures = {pool.submit(solve, c, o, m): (i, o, m)
                   for i, c in enumerate(cases) for o, m in configs}
        cvx = {}
        if args.cvxopt:
            cvx = {pool.submit(cvxopt_row, c.folder, args.cvxopt_timeout): i
                   for i, c in enumerate(cases) if c.folder is not None}
        for f in cf.as_completed(futures):
            results[futures[f]] = f.result()
        cvx_rows = {i: f.result() for f, i in cvx.items()}

    detail = []
    for i, c in enumerate(cases):
        runs = {"%s:%s" % (o, m): results[(i, o, m)] for o, m in configs}
        detail.append({"set": c.set, "name": c.name, "known": c.ref, "runs": runs,
                       "cvxopt": cvx_rows.get(i)})
    judge(detail)
    print_table(detail, configs, sets)
    if args.out:
        with open(args.out, "w") as f:
            json.dump(detail, f, indent=1)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
