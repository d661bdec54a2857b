#!/usr/bin/python3
"""The library's engine against CVXOPT at large sizes, the machine's dense rate beside the engine's,
and CHOLMOD's supernodal factorization of the reduced system beside the engine's factorization of M.

  engine_bench.py BUILD_DIR [--config NAME=ARGS]...

BUILD_DIR is the bench preset's build (tools/gpdual-model, bench/runstat, bench/dgemm_rate,
bench/madd_rate, bench/cholmod_reduced). Three tables, in one run:

1. Solves. Each family of bench/gpgen.py (seed 1) at sizes of about TERMS terms, solved by every
   configuration of the engine (`gpdual-model solve FOLDER ARGS --diagnose off --log REPORT`)
   and by CVXOPT's solvers.gp (bench/cvx_time.py; one thread; stopped after BENCH_CVX_LIMIT s):
   iterations, seconds per iteration and in all, peak memory, code, and CVXOPT's seconds over the
   configuration's. The configurations are CONFIGS below, or those of --config (repeatable; ARGS
   split at blanks, e.g. --config "camd=--order camd"); when gpdual-model solve has --method, one
   more configuration per method it lists, on the first configuration's arguments.
2. Rates. dgemm's multiply-adds per second under OpenBLAS (serial) at n = 64 .. 1024, the scalar
   peak and pull's scatter loop (bench/madd_rate), and the engine's rate on the models of table 3.
3. Factorizations. On FACTOR_MODELS, per configuration: the multiply-adds of one factorization of
   M (the engine's own count) and its processor seconds: the cpu-clock samples of perf (Debian's
   linux-perf) in BENCH_FACTOR_SYMBOLS over the solve's iterations (one factorization each);
   then CHOLMOD's supernodal factorization of A G⁻¹ Aᵀ at x = z = 1 (bench/cholmod_reduced): nonzeros
   of L, its flop count, analyze and factorize seconds, peak memory, whether it could be factored.

Engine seconds: "s/iter" is the solve's processor time (the report's solving time, or JSON's
times.solve where that is under a second) over its iterations,
"total s" the whole process's (model read, pool sizing and report included), from bench/runstat's
wait4. CVXOPT's are solvers.gp's own processor seconds (model building in Python left out) and its
peak memory the interpreter's. The ratio is CVXOPT's seconds over the configuration's total s,
where both end optimal (">" a lower bound where CVXOPT was stopped). "err" is the relative
difference of the objective from the closed form (onesum) or from CVXOPT's optimum.

Environment:
  BENCH_QUICK=1          small sizes, one run each (under a minute)
  BENCH_TERMS=a,b,..     term counts of the sizes (default 500,2000,5000,10000,20000,50000,
                         100000,200000)
  BENCH_FAMILIES=a,b     families (default gates,floorplan,banded,random,unconstrained,onesum;
                         one that gpgen.py lacks is named and left out)
  BENCH_CVXOPT=0         no CVXOPT;  BENCH_CVX_LIMIT=s  its limit (default 60; 10 when quick)
  BENCH_ENGINE_LIMIT=s   an engine run is stopped after s seconds (default 120); that
                         configuration is not run on the family's larger sizes
  BENCH_FACTOR_SYMBOLS=a,b   the factorization's functions for perf (default pull and those of
                         src/dense/supernodal.cpp); BENCH_FACTOR_DSOS=a,b its libraries
                         (default libopenblas)
  BENCH_CHOLMOD_MIB=n    CHOLMOD factors only when L's values fit n MiB (default 8192)
  BENCH_OUT=dir          where results.json and tables.txt go (default BUILD_DIR/engine-results)
"""

import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
PY = "/usr/bin/python3"
CVX = os.path.join(HERE, "cvx_time.py")
sys.path.insert(0, HERE)
import gpgen  # noqa: E402
import run_bench  # noqa: E402
from run_bench import median, parse_engine, parse_report, parse_solving, timed  # noqa: E402

QUICK = os.environ.get("BENCH_QUICK", "0") not in ("", "0")
WITH_CVX = os.environ.get("BENCH_CVXOPT", "1") not in ("", "0")
CVX_LIMIT = float(os.environ.get("BENCH_CVX_LIMIT", "10" if QUICK else "60"))
ENGINE_LIMIT = float(os.environ.get("BENCH_ENGINE_LIMIT", "120"))
CHOLMOD_MIB = os.environ.get("BENCH_CHOLMOD_MIB", "8192")
SEED = 1
# The engine's default factorization is by supernodes (where they are wide enough); "rows" is
# pull's alone.
CONFIGS = [("amd", ["--order", "amd"]), ("camd", ["--order", "camd"]),
           ("amd rows", ["--order", "amd", "--factor", "rows"])]
FAMILIES = ("gates", "floorplan", "banded", "random", "unconstrained", "onesum")
TERMS = (500, 2000, 5000, 10000, 20000, 50000, 100000, 200000)
QUICK_TERMS = (500, 1500)
# (family, size): random 2685 is the size of the natural order's table whose camd factor is largest
# in the pool; gates 2300 about 20,000 terms; onesum 10,000 one 10,000-term constraint.
FACTOR_MODELS = [("random", 2685), ("gates", 2300), ("onesum", 10000)]
QUICK_FACTOR_MODELS = [("random", 300), ("gates", 200), ("onesum", 2000)]
# The factorization's functions: pull, the supernodal factorization's (src/dense), and all of BLAS.
FACTOR_SYMBOLS = os.environ.get(
    "BENCH_FACTOR_SYMBOLS", "pull,factor,factor_block,update_from,gather,subtract_products,"
    "apply_panel,take_pivot,meet,pass_on").split(",")
FACTOR_DSOS = os.environ.get("BENCH_FACTOR_DSOS", "libopenblas").split(",")


def env_list(name, default, kind=str):
    text = os.environ.get(name)
    return tuple(kind(v) for v in text.split(",") if v) if text else default


def single_thread_env(cvxopt=False):
    """One thread for BLAS and OpenMP (CHOLMOD asks for threads of its own: OMP_THREAD_LIMIT caps
    them); for CVXOPT also without the OpenBLAS kernel overrides, where they are set."""
    env = dict(os.environ, OMP_NUM_THREADS="1", OPENBLAS_NUM_THREADS="1", OMP_THREAD_LIMIT="1")
    if cvxopt and "OPENBLAS_CORETYPE" in env:
        env.pop("OPENBLAS_CORETYPE")
        env.pop("OPENBLAS_L2_SIZE", None)
    return env


class EngineBench:
    def __init__(self, build, configs):
        self.tool = os.path.join(build, "tools", "gpdual-model")
        self.bench = os.path.join(build, "bench")
        run_bench.RUNSTAT = os.path.join(self.bench, "runstat")
        self.configs = configs
        self.work = tempfile.mkdtemp(prefix="gpengine-")
        self.out = os.environ.get("BENCH_OUT", os.path.join(build, "engine-results"))
        self.perf = shutil.which("perf")

    def folder(self, family, size):
        path = os.path.join(self.work, "%s-%d" % (family, size))
        if not os.path.isdir(path):
            gpgen.build(family, size, SEED).write(path)
        return path

    # ---- one solve -------------------------------------------------------------------------
    def engine(self, folder, args, perf=False):
        """One configuration on the folder: a dict of iterations, seconds, peak memory, code,
        objective and the engine's multiply-adds, or timeout. The figures come from gpdual's
        report (--log): its iteration count, code, dual GP value, the ordered mode's engine line,
        and its solving time, which has two decimals; where that is under a second the solve's
        seconds are taken from --json runs instead (their peak memory, which holds the JSON
        text, is left out). With perf, also the seconds in the factorization."""
        log = os.path.join(self.work, "report.txt")
        argv = [self.tool, "solve", folder] + args + ["--diagnose", "off", "--log", log]
        data = os.path.join(self.work, "perf.data")
        if perf:
            argv = [self.perf, "record", "-q", "-e", "cpu-clock:u", "-o", data] + argv
        runs, solving = [], []
        while True:
            stdout, seconds, peak, err = timed(argv, timeout=ENGINE_LIMIT, env=single_thread_env())
            if stdout is None:
                return {"timeout": True}
            with open(log, encoding="latin-1") as handle:
                report = handle.read()
            code, steps, value = parse_report(report)
            if code is None:
                return {"failed": err.strip()[-200:]}
            runs.append((seconds, peak))
            solving.append(parse_solving(report))
            if QUICK or perf or len(runs) >= 3 or sum(s for s, _ in runs) > 1.0:
                break
        engine = parse_engine(report)
        result = {"iterations": steps, "solve": median(solving),
                  "seconds": median([s for s, _ in runs]), "rss_kib": max(p for _, p in runs),
                  "code": code, "objective": value, "madds": engine[2] if engine else None,
                  "words": engine[0] if engine else None}
        if perf:
            result["factor_seconds"] = factor_seconds(data)
        if not result["solve"] >= 1.0:
            result["solve"] = self.json_solve_seconds(folder, args)
        return result

    def json_solve_seconds(self, folder, args):
        """The solve's processor seconds (times.solve of --json), the median of up to three runs."""
        jpath = os.path.join(self.work, "solve.json")
        argv = [self.tool, "solve", folder] + args + ["--quiet", "--diagnose", "off", "--json", jpath]
        times = []
        while len(times) < (1 if QUICK else 3) and sum(times) < 1.0:
            if timed(argv, timeout=ENGINE_LIMIT, env=single_thread_env())[0] is None:
                break
            with open(jpath) as handle:
                times.append(json.load(handle)["times"]["solve"])
        return median(times)

    def cvxopt(self, folder):
        stdout, _, peak, err = timed([PY, CVX, folder], env=single_thread_env(cvxopt=True),
                                     timeout=CVX_LIMIT)
        if stdout is None:
            return {"timeout": True}
        fields = stdout.split()
        if len(fields) < 4:
            return {"failed": err.strip()[-200:]}
        iters = int(fields[1]) if fields[1].isdigit() else 0
        return {"status": fields[0], "iterations": iters, "objective": float(fields[2]),
                "seconds": float(fields[3]), "rss_kib": peak}

    # ---- table 1 -----------------------------------------------------------------------------
    def sizes(self, family):
        probe = 200
        per = gpgen.build(family, probe, SEED).sizes()[1] / probe
        terms = env_list("BENCH_TERMS", QUICK_TERMS if QUICK else TERMS, int)
        return sorted({max(4, int(round(t / per))) for t in terms})

    def solves(self, families):
        rows = []
        for family in families:
            stopped = set()
            for size in self.sizes(family):
                folder = self.folder(family, size)
                g = gpgen.build(family, size, SEED)
                row = {"family": family, "size": size, "terms": g.sizes()[1], "runs": {}}
                if family == "onesum":
                    row["exact"] = gpgen.onesum_optimum(g)
                for name, args in self.configs:
                    if name in stopped:
                        row["runs"][name] = {"skipped": True}
                        continue
                    row["runs"][name] = self.engine(folder, args)
                    if row["runs"][name].get("timeout"):
                        stopped.add(name)
                if WITH_CVX:
                    if "cvxopt" in stopped:
                        row["cvxopt"] = {"skipped": True}
                    else:
                        row["cvxopt"] = self.cvxopt(folder)
                        if row["cvxopt"].get("timeout"):
                            stopped.add("cvxopt")
                rows.append(row)
                print("\n".join(solve_lines(row)), flush=True)
                shutil.rmtree(folder, ignore_errors=True)
        return rows

    # ---- tables 2 and 3 ------------------------------------------------------------------------
    def rates(self):
        out = subprocess.run([os.path.join(self.bench, "dgemm_rate")], capture_output=True,
                             text=True, env=single_thread_env(), check=True).stdout
        dgemm = [(int(f[0]), float(f[3])) for f in (line.split() for line in out.splitlines())]
        peak, scatter = (float(v) for v in subprocess.run(
            [os.path.join(self.bench, "madd_rate")], capture_output=True, text=True,
            check=True).stdout.split())
        return {"dgemm": dgemm, "scalar_peak": peak, "scatter": scatter}

    def factorizations(self):
        rows = []
        for family, size in QUICK_FACTOR_MODELS if QUICK else FACTOR_MODELS:
            folder = self.folder(family, size)
            g = gpgen.build(family, size, SEED)
            row = {"family": family, "size": size, "terms": g.sizes()[1], "m": g.sizes()[0],
                   "engine": {}}
            for name, args in self.configs:
                row["engine"][name] = self.engine(folder, args, perf=self.perf is not None)
            out, seconds, peak, err = timed(
                [os.path.join(self.bench, "cholmod_reduced"), folder, "1" if QUICK else "3",
                 CHOLMOD_MIB], env=single_thread_env(), timeout=1800)
            chol = {"seconds": seconds, "rss_kib": peak}
            for line in (out or "").splitlines():
                key, _, value = line.partition(" ")
                chol[key] = value if key == "ordering" else float(value)
            row["cholmod"] = chol
            rows.append(row)
            print("\n".join(factor_lines(row)), flush=True)
        return rows


def factor_seconds(data):
    """Processor seconds in the functions of FACTOR_SYMBOLS and in the libraries of FACTOR_DSOS:
    their share of perf's cpu-clock samples times the samples' event count (nanoseconds)."""
    report = subprocess.run(["perf", "report", "-i", data, "--stdio", "--sort", "dso,sym"],
                            capture_output=True, text=True).stdout
    count = re.search(r"^# Event count \(approx\.\): (\d+)", report, re.M)
    share = 0.0
    for line in report.splitlines():
        match = re.match(r"\s*([\d.]+)%\s+(\S+)\s+\[\.\]\s+(.*)$", line)
        if match:
            base = re.sub(r"\(.*$", "", match.group(3).strip()).split("::")[-1]
            if base in FACTOR_SYMBOLS or any(d in match.group(2) for d in FACTOR_DSOS):
                share += float(match.group(1)) / 100.0
    return share * int(count.group(1)) * 1e-9 if count else None


def method_configs(tool, configs):
    """One configuration per method of `gpdual-model solve --method`, where the option exists."""
    text = subprocess.run([tool, "solve", "--help"], capture_output=True, text=True).stdout
    match = re.search(r"--method[ =]\[?([\w|-]+)", text)
    if not match:
        return []
    base_name, base = configs[0]
    return [("%s %s" % (base_name, m), base + ["--method", m]) for m in match.group(1).split("|")]


# ---- rendering ---------------------------------------------------------------------------------
def num(v, fmt="%.3g"):
    return "-" if v is None else fmt % v


def rel(a, b):
    return abs(a - b) / max(abs(b), 1e-300) if a is not None and b is not None else None


def solve_header():
    return ("%-22s %7s %-14s %5s %9s %9s %7s %4s %8s %8s" % (
        "model", "terms", "solver", "iter", "s/iter", "total s", "MiB", "code", "err",
        "cvx/this"))


def solve_lines(row):
    model = "%s %d" % (row["family"], row["size"])
    cvx = row.get("cvxopt") or {}
    cvx_ok = cvx.get("status") == "optimal"
    reference = row.get("exact", cvx.get("objective") if cvx_ok else None)
    lines = []
    for name, run in list(row["runs"].items()) + [("cvxopt", cvx)] if cvx else row["runs"].items():
        if run.get("timeout") or run.get("skipped") or run.get("failed") is not None:
            what = ">%g" % (CVX_LIMIT if name == "cvxopt" else ENGINE_LIMIT) if run.get(
                "timeout") else ("skipped" if run.get("skipped") else "failed")
            lines.append("%-22s %7d %-14s %5s %9s %9s %7s %4s" % (model, row["terms"], name, "-",
                                                                  "-", what, "-", "-"))
            continue
        if name == "cvxopt":
            solve = run["seconds"]
            code = "0" if cvx_ok else run["status"][:4]
            ratio = ""
        else:
            solve = run["solve"]
            code = str(run["code"])
            ratio = ""
            if run["code"] == 0 and cvx_ok:
                ratio = "%.3g" % (cvx["seconds"] / run["seconds"])
            elif run["code"] == 0 and cvx.get("timeout"):
                ratio = ">%.3g" % (CVX_LIMIT / run["seconds"])
        per = solve / run["iterations"] if run["iterations"] else None
        err = rel(run["objective"], reference) if name != "cvxopt" or "exact" in row else None
        lines.append("%-22s %7d %-14s %5d %9s %9s %7.1f %4s %8s %8s" % (
            model, row["terms"], name, run["iterations"], num(per), num(run["seconds"]),
            run["rss_kib"] / 1024.0, code, num(err, "%.1e"), ratio))
    return lines


def factor_header():
    return ("%-14s %6s %-10s %10s %10s %9s %8s | %11s %11s %10s %9s %9s %8s %7s %s" % (
        "model", "m", "engine", "madds", "s/factor", "s/iter", "Gmadd/s", "CHOLMOD lnz",
        "stored L", "flops", "analyze", "factor", "Gmadd/s", "MiB", "status"))


def factor_lines(row):
    chol = row["cholmod"]
    fl, fs = chol.get("flops"), chol.get("factorize_seconds")
    crate = fl / 2 / fs / 1e9 if fl and fs else None   # CHOLMOD's flops count a multiply-add twice
    status = {0: "factored", 1: "not positive definite", 2: "not tried: L's values %.0f MiB" % (
        chol.get("values_L_mib") or 0)}.get(int(chol.get("status", -99)), "CHOLMOD status %s" %
                                            chol.get("status"))
    lines = []
    for k, (name, run) in enumerate(row["engine"].items()):
        if run.get("timeout") or run.get("failed") is not None:
            lines.append("%-14s %6d %-10s %s" % ("%s %d" % (row["family"], row["size"]), row["m"],
                                                 name, "timeout" if run.get("timeout") else "failed"))
            continue
        per_iter = run["solve"] / run["iterations"] if run["iterations"] else None
        spent = run.get("factor_seconds")
        per_factor = spent / run["iterations"] if spent and run["iterations"] else None
        rate = run["madds"] / per_factor / 1e9 if per_factor else None
        right = ("%11s %11s %10s %9s %9s %8s %7s %s" % (
            num(chol.get("lnz"), "%.4g"), num(chol.get("stored_L"), "%.4g"), num(fl, "%.3g"),
            num(chol.get("analyze_seconds")), num(fs), num(crate), num(
                chol.get("cholmod_peak_mib"), "%.0f"), status)) if k == 0 else ""
        lines.append("%-14s %6d %-10s %10.3g %10s %9s %8s | %s" % (
            "%s %d" % (row["family"], row["size"]), row["m"], name, run["madds"],
            num(per_factor), num(per_iter), num(rate), right))
    return lines


def rate_lines(rates, factors):
    """The machine's rates measured before and after the factorizations, then the engine's."""
    earlier = rates.get("before", rates)
    lines = ["dgemm (OpenBLAS serial, one thread), multiply-adds per second, before and after "
             "the factorizations:"]
    lines += ["  n %5d  %6.2f %6.2f Gmadd/s  (%6.2f %6.2f GFLOP/s)" % (
        n, b / 1e9, r / 1e9, 2 * b / 1e9, 2 * r / 1e9)
        for (n, b), (_, r) in zip(earlier["dgemm"], rates["dgemm"])]
    lines.append("scalar peak %.2f %.2f Gmadd/s, pull's scatter loop in L1 %.2f %.2f Gmadd/s "
                 "(madd_rate)" % (earlier["scalar_peak"] / 1e9, rates["scalar_peak"] / 1e9,
                                  earlier["scatter"] / 1e9, rates["scatter"] / 1e9))
    for row in factors:
        for name, run in row["engine"].items():
            spent = run.get("factor_seconds")
            if spent and run.get("iterations"):
                per = spent / run["iterations"]
                lines.append("engine %-10s on %s %d: %.3g madds per factorization, %.2f Gmadd/s" % (
                    name, row["family"], row["size"], run["madds"], run["madds"] / per / 1e9))
    return lines


def cvxopt_blas():
    """The BLAS that CVXOPT loads, from the interpreter's own map."""
    code = ("import cvxopt.blas, re\n"
            "print(sorted({l.split()[-1] for l in open('/proc/self/maps') if re.search("
            "r'blas', l)}))")
    out = subprocess.run([PY, "-c", code], capture_output=True, text=True,
                         env=single_thread_env(cvxopt=True)).stdout.strip()
    return out or "unknown"


def machine():
    model = "unknown"
    with open("/proc/cpuinfo") as handle:
        for line in handle:
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    return "%s, %d processors online, load %.2f %.2f %.2f" % ((model, os.cpu_count()) +
                                                               os.getloadavg())


def main(argv):
    if len(argv) < 2 or argv[1].startswith("-"):
        print(__doc__)
        return 2
    build = os.path.abspath(argv[1])
    configs = []
    rest = argv[2:]
    while rest:
        if rest[0] != "--config" or len(rest) < 2 or "=" not in rest[1]:
            print(__doc__)
            return 2
        name, _, args = rest[1].partition("=")
        configs.append((name, args.split()))
        rest = rest[2:]
    configs = configs or list(CONFIGS)
    bench = EngineBench(build, configs)
    configs += method_configs(bench.tool, configs)
    families = []
    for family in env_list("BENCH_FAMILIES", FAMILIES):
        if family in gpgen.FAMILIES:
            families.append(family)
        else:
            print("family %s: not in bench/gpgen.py, left out" % family)
    start = time.time()
    print("%s; %s" % (time.strftime("%Y-%m-%d"), machine()))
    print("configurations: " + "; ".join("%s = %s" % (n, " ".join(a)) for n, a in configs))
    if WITH_CVX:
        print("CVXOPT's BLAS: " + cvxopt_blas())
    try:
        print("\n" + solve_header())
        solves = bench.solves(families)
        before = bench.rates()      # the machine's rates on either side of table 3: it is shared
        print("\n" + factor_header())
        factors = bench.factorizations()
        rates = bench.rates()
        rates["before"] = before
        print("\n" + "\n".join(rate_lines(rates, factors)))
        print("\n%.0f s of wall-clock time" % (time.time() - start))
        os.makedirs(bench.out, exist_ok=True)
        with open(os.path.join(bench.out, "results.json"), "w") as handle:
            json.dump({"configs": configs, "solves": solves, "factorizations": factors,
                       "rates": rates, "quick": QUICK}, handle, indent=1)
        with open(os.path.join(bench.out, "tables.txt"), "w") as handle:
            handle.write("\n".join([solve_header()] + [ln for r in solves for ln in solve_lines(r)] +
                                   ["", factor_header()] +
                                   [ln for r in factors for ln in factor_lines(r)] + [""] +
                                   rate_lines(rates, factors)) + "\n")
    finally:
        shutil.rmtree(bench.work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
