#!/usr/bin/python3
"""Benchmark driver: gpdual on the GP families of gpgen.py at growing sizes and on the classic test
problems, side by side with the ordered engine modes (gpdual-model solve --order camd and --order
amd) and with CVXOPT's solvers.gp (Debian's default BLAS and, when found, OpenBLAS).

  run_bench.py BUILD_DIR
  run_bench.py --render RESULTS_DIR     the table and the plot again, from RESULTS_DIR/results.json

BUILD_DIR holds src/driver/gpdual, tools/gpdual-model, bench/gpcount, bench/madd_rate and
bench/runstat. Prints two tables (the sizes, gpdual and CVXOPT; the three engine modes side by
side), writes them with the raw figures (results.json) and the scaling plot (scaling.png, log-log,
drawn by gnuplot) to $BENCH_OUT (default BUILD_DIR/bench-results).

Each family is swept from its smallest size to the largest that fits gpdual's pool in the natural
order, then on to the largest that the reader accepts (m <= 4,999, n <= 19,999, p <= 4,998) and
an ordered mode still fits: there gpdual ends with code 6 and only the ordered modes solve.

Environment:
  BENCH_QUICK=1       small sizes only, one repetition, no search for the largest model (minutes)
  BENCH_CVXOPT=0      gpdual only
  BENCH_ORDER_LIMIT=s an ordered run is stopped after s seconds (shown as ">s"), and that order is
                      not run on the family's larger sizes after that (default 60)
  BENCH_FAMILIES=a,b  only these families (default all four); BENCH_TESTSETS=0 leaves out the
                      classic test problems
  BENCH_CVX_LIMIT=s   a CVXOPT run is stopped after s seconds (shown as ">limit"), and CVXOPT is
                      not run on the family's larger sizes after that (default 60)
  BENCH_OPENBLAS=dir  a folder holding OpenBLAS's libblas.so.3 and liblapack.so.3; by default
                      /usr/lib/x86_64-linux-gnu/openblas-pthread, else a copy unpacked from
                      Debian's libopenblas0-pthread into BUILD_DIR/openblas (apt-get download;
                      nothing is installed and the machine's BLAS alternatives stay as they are)

Times are processor seconds of the child process (user + system, from wait4), the median of the
repetitions; peak memory is the child's maximum resident set.
"""

import json
import math
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
GPGEN = os.path.join(HERE, "gpgen.py")
CVX = os.path.join(HERE, "cvx_time.py")
PY = "/usr/bin/python3"
sys.path.insert(0, HERE)
import gpgen  # noqa: E402

QUICK = os.environ.get("BENCH_QUICK", "0") not in ("", "0")
WITH_CVX = os.environ.get("BENCH_CVXOPT", "1") not in ("", "0")
CVX_LIMIT = float(os.environ.get("BENCH_CVX_LIMIT", "60"))
SEED = 1
FAMILIES = ("floorplan", "gates", "random", "unconstrained")
# Smallest size of each family and the search range for the largest that fits.
SEARCH = {"floorplan": (4, 2000), "gates": (4, 3000), "random": (4, 5000), "unconstrained": (4, 5000)}
QUICK_TOP = {"floorplan": 100, "gates": 100, "random": 200, "unconstrained": 300}
ORDERS = ("camd", "amd")
# The reader's limits: m rows, n terms, p constraints.
READER_LIMITS = (4999, 19999, 4998)
FIT_PROBE = 10.0
ORDER_LIMIT = float(os.environ.get("BENCH_ORDER_LIMIT", "60"))
FAMILY_LIST = tuple(f for f in os.environ.get("BENCH_FAMILIES", ",".join(FAMILIES)).split(",") if f)
WITH_TESTSETS = os.environ.get("BENCH_TESTSETS", "1") not in ("", "0")


RUNSTAT = None   # bench/runstat of the build, set by main()


def timed(argv, cwd=None, env=None, timeout=None):
    """Runs a program: (stdout, processor seconds, peak resident KiB, stderr), or stdout None on
    timeout. Through runstat, which reports its child's figures from wait4: a child forked from
    this interpreter would carry the interpreter's high-water mark of resident memory across exec."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err, \
            tempfile.NamedTemporaryFile("r") as stat:
        proc = subprocess.Popen([RUNSTAT, stat.name] + list(argv), cwd=cwd, env=env,
                                stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                                start_new_session=True)
        try:
            proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, signal.SIGKILL)    # the launcher's own group: it and its child
            proc.wait()
            return None, float("inf"), 0, "timeout"
        out.seek(0)
        err.seek(0)
        fields = stat.read().split()
        seconds, peak = (float(fields[0]), int(fields[1])) if len(fields) == 2 else (float("nan"), 0)
        return out.read().decode("latin-1"), seconds, peak, err.read().decode("latin-1")


def median(values):
    values = sorted(values)
    return values[len(values) // 2] if values else float("nan")


def sci(text):
    match = re.fullmatch(r"([+-]?\d*\.\d*)(?:E?([+-]\d+))?", text)
    return float(match.group(1) + "e" + (match.group(2) or "0")) if match else float("nan")


def parse_report(stdout):
    code = re.search(r"^ +all done, termination code= *(-?\d+)", stdout, re.M)
    steps = re.search(r"^ -- exit : (?:optimal solution obtained\. iter|too many iterations  >) +(\d+)",
                      stdout, re.M)
    dual = re.search(r"^ dual   GP obj value \(from direct comp\) +(\S+)", stdout, re.M)
    return (int(code.group(1)) if code else None, int(steps.group(1)) if steps else 0,
            sci(dual.group(1)) if dual else float("nan"))


def parse_solving(stdout):
    """The report's solving time (seconds, two decimals), or nan."""
    match = re.search(r"^ +solving = +(\S+)", stdout or "", re.M)
    return float(match.group(1)) if match else float("nan")


def parse_engine(stdout):
    """The ordered mode's engine line: (pool words used, entries of U, multiply-adds per
    factorization), or None where the set-up did not get as far as the symbolic factor."""
    match = re.search(r"^ engine order \S+: (\d+) words of the pool used, U with (\d+) entries, "
                      r"(\S+) multiply-adds", stdout or "", re.M)
    return (int(match.group(1)), int(match.group(2)), float(match.group(3))) if match else None


class Bench:
    def __init__(self, build):
        self.gpdual = os.path.join(build, "src", "driver", "gpdual")
        self.gpcount = os.path.join(build, "bench", "gpcount")
        self.model = os.path.join(build, "tools", "gpdual-model")
        self.madd = os.path.join(build, "bench", "madd_rate")
        self.out = os.environ.get("BENCH_OUT", os.path.join(build, "bench-results"))
        self.work = tempfile.mkdtemp(prefix="gpbench-")
        self.openblas = find_openblas(build) if WITH_CVX else None
        self.rows = []

    # ---- one model -----------------------------------------------------------------------
    def count(self, folder, reps=0):
        out, _, _, _ = timed([self.gpcount] + ([str(reps)] if reps else []), cwd=folder)
        fields = out.split()
        if fields[0] == "status":
            return {"status": int(fields[1]), "fits": False}
        keys = ("m", "n", "p", "na", "nh", "nm", "nu", "nju", "madds", "words", "fits", "pull")
        row = {}
        for key, text in zip(keys, fields):
            row[key] = None if text == "-" else float(text)
        row["fits"] = row["fits"] == 1
        return row

    def repeated(self, argv, cwd=None, timeout=None):
        """Runs a solve up to five times (fewer when they are long): the last report and the
        medians of the processor seconds and of the report's solving time, the peak memory.
        A run stopped after TIMEOUT seconds gives no report and infinite seconds."""
        times, solving, rss, stdout = [], [], 0, ""
        while True:
            stdout, seconds, peak, _ = timed(argv, cwd=cwd, timeout=timeout)
            if stdout is None:
                return "", {"seconds": float("inf"), "solving": float("nan"), "runs": 1,
                            "rss_kib": rss, "timeout": True}
            times.append(seconds)
            solving.append(parse_solving(stdout))
            rss = max(rss, peak)
            total = sum(times)
            if QUICK or len(times) >= 5 or total > 6.0 or (len(times) >= 3 and total > 1.0):
                break
        return stdout, {"seconds": median(times), "solving": median(solving), "runs": len(times),
                        "rss_kib": rss}

    def gpdual_runs(self, folder):
        stdout, result = self.repeated([self.gpdual], cwd=folder)
        code, steps, value = parse_report(stdout)
        result.update({"code": code, "steps": steps, "value": value})
        return result

    def model_text(self, folder):
        """The folder as a model text (gpdual-model read), or None where read refuses it."""
        path = os.path.join(folder, "model.gp")
        if not os.path.exists(path):
            stdout, _, _, err = timed([self.model, "read", folder])
            if not stdout or "minimize" not in stdout:
                return None, err.strip()[-300:]
            with open(path, "w") as handle:
                handle.write(stdout)
        return path, ""

    def ordered_runs(self, folder, order, text=None):
        """gpdual-model solve --order ORDER on the folder's model text."""
        text, why = (text, "") if text else self.model_text(folder)
        if text is None:
            return {"code": None, "refused": why}
        stdout, result = self.repeated([self.model, "solve", text, "--order", order],
                                       timeout=ORDER_LIMIT)
        code, steps, value = parse_report(stdout)
        engine = parse_engine(stdout)
        result.update({"code": code, "steps": steps, "value": value,
                       "words": engine[0] if engine else None, "nu": engine[1] if engine else None,
                       "madds": engine[2] if engine else None})
        return result

    def cvxopt_runs(self, folder, blas):
        env = dict(os.environ, OMP_NUM_THREADS="1", OPENBLAS_NUM_THREADS="1")
        if blas is not None:
            env["LD_LIBRARY_PATH"] = blas
        times, status, value = [], "-", float("nan")
        while True:
            stdout, seconds, _, err = timed([PY, CVX, folder], env=env, timeout=CVX_LIMIT)
            if stdout is None:
                return {"status": "timeout", "value": float("nan"), "seconds": float("inf")}
            fields = stdout.split()
            if len(fields) < 4:
                return {"status": "failed", "value": float("nan"), "seconds": float("nan"),
                        "error": err.strip()[-300:]}
            status, value, inner = fields[0], float(fields[2]), float(fields[3])
            times.append(inner)
            if QUICK or len(times) >= 3 or sum(times) > 3.0:
                break
        return {"status": status, "value": value, "seconds": median(times)}

    def measure(self, family, size, folder, cvx_skip):
        row = {"family": family, "size": size}
        row.update(self.count(folder, reps=1 if QUICK else 3))
        row.update(self.gpdual_runs(folder))
        row["orders"] = {}
        for order in ORDERS:
            if cvx_skip.get(order):
                row["orders"][order] = {"code": None, "skipped": True}
                continue
            row["orders"][order] = self.ordered_runs(folder, order)
            if row["orders"][order].get("timeout"):
                cvx_skip[order] = True
        for name, blas in (("ref", None), ("openblas", self.openblas)):
            if not WITH_CVX or (name == "openblas" and blas is None) or cvx_skip.get(name):
                continue
            result = self.cvxopt_runs(folder, blas)
            row["cvx_" + name] = result
            if not result["seconds"] <= CVX_LIMIT:
                cvx_skip[name] = True
        self.rows.append(row)
        print_progress(row)
        return row

    # ---- families --------------------------------------------------------------------------
    def folder_for(self, family, size):
        folder = os.path.join(self.work, "%s-%d" % (family, size))
        if not os.path.isdir(folder):
            gpgen.build(family, size, SEED).write(folder)
        return folder

    def fits(self, family, size):
        folder = self.folder_for(family, size)
        row = self.count(folder)
        if not row["fits"]:
            shutil.rmtree(folder)
        return row["fits"]

    def largest(self, family):
        lo, hi = SEARCH[family]
        if not self.fits(family, lo):
            return None
        while self.fits(family, hi):
            hi *= 2
        while hi - lo > max(1, lo // 200):
            mid = (lo + hi) // 2
            if self.fits(family, mid):
                lo = mid
            else:
                hi = mid
        return lo

    def within_reader(self, family, size):
        m, n, _, p = gpgen.build(family, size, SEED).sizes()
        return m <= READER_LIMITS[0] and n <= READER_LIMITS[1] and p <= READER_LIMITS[2]

    def ordered_fit(self, family, size):
        """True when an ordered mode gets past its space tests on the family's model of SIZE.
        A run that ends with code 6 stops in the set-up, seconds at most; one still running
        after FIT_PROBE seconds is iterating, so it fits, and is stopped there."""
        folder = self.folder_for(family, size)
        text, _ = self.model_text(folder)
        if text is not None:
            for order in ORDERS:
                stdout, _, _, _ = timed([self.model, "solve", text, "--order", order],
                                        timeout=FIT_PROBE)
                if stdout is None or parse_report(stdout)[0] != 6:
                    return True
        shutil.rmtree(folder)
        return False

    def reader_largest(self, family, start):
        """The largest size from START (the natural order's largest) on that the reader accepts
        and an ordered mode fits, by bisection to 0.5 %: on the model's sizes first, then on
        the ordered runs. START itself when the limit is less than 5 % beyond it."""
        lo = hi = start
        while self.within_reader(family, hi):
            hi *= 2
        while hi - lo > max(1, lo // 200):
            mid = (lo + hi) // 2
            if self.within_reader(family, mid):
                lo = mid
            else:
                hi = mid
        if lo < 1.05 * start:
            return start
        if self.ordered_fit(family, lo):
            return lo
        lo, hi = start, lo
        while hi - lo > max(1, lo // 200):
            mid = (lo + hi) // 2
            if self.ordered_fit(family, mid):
                lo = mid
            else:
                hi = mid
        return lo

    def family(self, family):
        first = SEARCH[family][0]
        top = QUICK_TOP[family] if QUICK else self.largest(family)
        count = 4 if QUICK else 7
        sizes = sorted({int(round(first * (top / first) ** (k / (count - 1)))) for k in range(count)})
        largest = None if QUICK else top
        beyond = None if QUICK or top is None else self.reader_largest(family, top)
        if beyond is not None and beyond > top:
            # Past the natural order's largest: one size per 1.5-fold step, the last at the limit.
            steps = max(1, int(math.ceil(math.log(beyond / top) / math.log(1.5) - 0.25)))
            sizes += [int(round(top * (beyond / top) ** (k / steps))) for k in range(1, steps + 1)]
        skip = {}
        for size in sizes:
            row = self.measure(family, size, self.folder_for(family, size), skip)
            row["largest"] = size == largest
            row["ordered_largest"] = size == beyond
        return largest, beyond

    def testsets(self):
        base = os.path.join(ROOT, "tests", "data", "gp-testsets")
        names = sorted(n for n in os.listdir(base) if os.path.isdir(os.path.join(base, n)))
        if QUICK:
            names = [n for n in names if n in ("beck751", "car", "fiac81a", "gp_dave_1")]
        skip = {}
        for name in names:
            folder = os.path.join(self.work, "testset-" + name)
            shutil.copytree(os.path.join(base, name), folder)
            self.measure("testset", name, folder, skip)
            skip = {}


def find_openblas(build):
    """A folder with OpenBLAS's libblas.so.3, or None. Never installs or switches anything."""
    given = os.environ.get("BENCH_OPENBLAS")
    candidates = [given] if given else []
    candidates += ["/usr/lib/x86_64-linux-gnu/openblas-pthread",
                   os.path.join(build, "openblas", "usr", "lib", "x86_64-linux-gnu", "openblas-pthread")]
    for folder in candidates:
        if folder and os.path.exists(os.path.join(folder, "libblas.so.3")):
            return folder
    if given:
        return None
    # Unpack Debian's package into the build folder, without installing it.
    target = os.path.join(build, "openblas")
    os.makedirs(target, exist_ok=True)
    try:
        subprocess.run(["apt-get", "download", "libopenblas0-pthread"], cwd=target, check=True,
                       capture_output=True, timeout=120)
        debs = [f for f in os.listdir(target) if f.endswith(".deb")]
        subprocess.run(["dpkg-deb", "-x", os.path.join(target, debs[0]), target], check=True,
                       capture_output=True)
    except (OSError, subprocess.SubprocessError, IndexError):
        return None
    folder = candidates[-1]
    return folder if os.path.exists(os.path.join(folder, "libblas.so.3")) else None


# ---- the table ------------------------------------------------------------------------------

HEADER = ("%-13s %6s %5s %6s %5s %7s %8s %8s %7s %4s %2s %9s %9s %7s %6s %9s %7s %9s %7s %8s"
          % ("family", "size", "m", "n", "p", "na", "nh", "nu", "nju", "iter", "tc", "s/iter",
             "total s", "MiB", "Gmad/s", "cvx ref s", "ratio", "cvx obl s", "ratio", "agree"))


def fmt_time(v):
    if v is None or not math.isfinite(v):
        return "-" if v is None or math.isnan(v) else ">%.0f" % CVX_LIMIT
    return "%.3g" % v if v < 100 else "%.0f" % v


def rel(a, b):
    if not (math.isfinite(a) and math.isfinite(b)) or b == 0:
        return float("nan")
    return abs(a - b) / abs(b)


def row_text(row):
    def num(key, fmt="%d"):
        v = row.get(key)
        return "-" if v is None else fmt % v
    sec, steps = row.get("seconds"), row.get("steps") or 0
    rate = row["madds"] / row["pull"] / 1e9 if row.get("pull") else float("nan")
    cells = []
    agree = float("nan")
    for name in ("ref", "openblas"):
        c = row.get("cvx_" + name)
        if not c:
            cells += ["-", "-"]
            continue
        ok = c["status"] == "optimal"
        cells.append(fmt_time(c["seconds"]) + ("" if ok or c["status"] == "timeout" else "*"))
        ok_both = ok and row.get("code") == 0 and sec
        cells.append("%.3g" % (c["seconds"] / sec) if ok_both and math.isfinite(c["seconds"]) else
                     (">%.3g" % (CVX_LIMIT / sec) if row.get("code") == 0 and c["status"] == "timeout"
                      else "-"))
        if ok and row.get("code") == 0 and not math.isfinite(agree):
            agree = rel(row["value"], c["value"])
    return ("%-13s %6s %5s %6s %5s %7s %8s %8s %7s %4s %2s %9s %9s %7.1f %6s %9s %7s %9s %7s %8s"
            % (row["family"], row["size"], num("m"), num("n"), num("p"), num("na"), num("nh"),
               num("nu"), num("nju"), steps, row.get("code"), per_iteration(row), fmt_time(sec),
               row.get("rss_kib", 0) / 1024.0, "%.2f" % rate, cells[0], cells[1], cells[2],
               cells[3], "%.1e" % agree if math.isfinite(agree) else "-"))


def per_iteration(run):
    """The report's solving time over the iterations; a bound where it shows 0.00."""
    steps, solving = run.get("steps") or 0, run.get("solving", float("nan"))
    if not steps or not math.isfinite(solving):
        return "-"
    if solving > 0:
        return "%.3g" % (solving / steps)
    bound = 0.005 / steps                        # half the last printed digit, rounded up
    unit = 10.0 ** (math.floor(math.log10(bound)) - 1)
    return "<%.2g" % (math.ceil(bound / unit) * unit)


MODES_HEAD = ("%-27s | %-36s | %-45s | %-45s | %s"
              % ("", "natural order (gpdual)", "camd (gpdual-model solve --order camd)",
                 "amd (gpdual-model solve --order amd)", "CVXOPT OpenBLAS over"))
MODES_HEADER = MODES_HEAD + "\n" + (
    "%-13s %6s %6s | %4s %2s %9s %9s %7s | %4s %2s %9s %9s %7s %8s | %4s %2s %9s %9s %7s %8s |"
    " %8s %8s" % ("family", "size", "n", "iter", "tc", "s/iter", "total s", "words",
                  "iter", "tc", "s/iter", "total s", "words", "agree",
                  "iter", "tc", "s/iter", "total s", "words", "agree", "camd", "amd"))


def cvx_optimum(row):
    for name in ("openblas", "ref"):
        c = row.get("cvx_" + name)
        if c and c["status"] == "optimal":
            return c["value"]
    return float("nan")


def modes_text(row):
    def cells(run, words):
        if run and run.get("timeout"):
            return ["-", "-", "-", ">%.0f" % ORDER_LIMIT, "-"]
        if not run or run.get("code") is None:
            return ["-", "-", "-", "-", "-"]
        return ["%d" % (run.get("steps") or 0), "%d" % run["code"], per_iteration(run),
                fmt_time(run.get("seconds")), "-" if words is None else "%d" % words]
    out = cells(row, row.get("words"))
    ratios = []
    obl = row.get("cvx_openblas")
    for order in ORDERS:
        run = row.get("orders", {}).get(order, {})
        out += cells(run, run.get("words"))
        agree = "-"
        if run.get("code") == 0 and row.get("code") == 0:
            agree = "%.1e" % rel(run["value"], row["value"])
        elif run.get("code") == 0 and math.isfinite(cvx_optimum(row)):
            agree = "%.1ec" % rel(run["value"], cvx_optimum(row))
        out.append(agree)
        ratio = "-"
        if run.get("code") == 0 and obl and run.get("seconds"):
            if obl["status"] == "optimal":
                ratio = "%.3g" % (obl["seconds"] / run["seconds"])
            elif obl["status"] == "timeout":
                ratio = ">%.3g" % (CVX_LIMIT / run["seconds"])
        ratios.append(ratio)
    return ("%-13s %6s %6s | %4s %2s %9s %9s %7s | %4s %2s %9s %9s %7s %8s | %4s %2s %9s %9s %7s %8s |"
            " %8s %8s" % tuple([row["family"], row["size"], "-" if row.get("n") is None else
                               "%d" % row["n"]] + out + ratios))


def tables(rows):
    return (HEADER + "\n" + "\n".join(row_text(r) for r in rows) + "\n\n" + MODES_HEADER + "\n"
            + "\n".join(modes_text(r) for r in rows) + "\n")


def print_progress(row):
    """One line per measured model on standard error while the run goes on."""
    ordered = " ".join("%s %s %s" % (o, row["orders"][o].get("code"),
                                     fmt_time(row["orders"][o].get("seconds")))
                       for o in ORDERS)
    sys.stderr.write("  %s %s: natural %s %s, %s\n" % (row["family"], row["size"], row.get("code"),
                                                       fmt_time(row.get("seconds")), ordered))
    sys.stderr.flush()


def plot(rows, out):
    """Time against n, log-log, one line per family and solver: gpdual's natural order beside
    CVXOPT on the left, the ordered modes beside CVXOPT with OpenBLAS on the right."""
    if shutil.which("gnuplot") is None:
        print("gnuplot not found: no plot")
        return None
    keys = ("seconds", "camd", "amd", "ref", "openblas")
    data = os.path.join(out, "scaling.dat")
    with open(data, "w") as handle:
        for family in FAMILIES:
            for key in keys:
                handle.write("# %s %s\n" % (family, key))
                for row in rows:
                    if row["family"] != family or row.get("n") is None:
                        continue
                    t = None
                    if key == "seconds":
                        t = row["seconds"] if row.get("code") == 0 else None
                    elif key in ORDERS:
                        run = row.get("orders", {}).get(key, {})
                        t = run.get("seconds") if run.get("code") == 0 else None
                    else:
                        c = row.get("cvx_" + key)
                        t = c["seconds"] if c and c["status"] == "optimal" else None
                    if t and math.isfinite(t) and t > 0:
                        handle.write("%d %.6g\n" % (row["n"], t))
                handle.write("\n\n")
    png = os.path.join(out, "scaling.png")
    colors = ("#1f77b4", "#d62728", "#2ca02c", "#9467bd")
    styles = {"seconds": ("lp pt 7 lw 2 dt 1", "gpdual"),
              "camd": ("lp pt 7 lw 2 dt 1", "camd"),
              "amd": ("lp pt 5 lw 1 dt 4", "amd"),
              "ref": ("lp pt 4 lw 1 dt 2", "CVXOPT ref BLAS"),
              "openblas": ("lp pt 6 lw 1 dt 3", "CVXOPT OpenBLAS")}

    def panel(shown, title):
        plots = []
        for f, family in enumerate(FAMILIES):
            for key in shown:
                style, name = styles[key]
                plots.append("'%s' index %d with %s lc rgb '%s' title '%s: %s'"
                             % (data, len(keys) * f + keys.index(key), style, colors[f], family, name))
        return ["set title '%s'" % title, "plot " + ", \\\n     ".join(plots)]
    script = "\n".join([
        "set terminal pngcairo size 1500,650 font 'sans,9'",
        "set output '%s'" % png,
        "set logscale xy",
        "set xrange [8:30000]",
        "set yrange [0.001:200]",
        "set xlabel 'n (terms)'",
        "set ylabel 'processor seconds (median)'",
        "set key left top",
        "set grid",
        "set multiplot layout 1,2",
    ] + panel(("seconds", "ref", "openblas"), "gpdual (natural order) and CVXOPT solvers.gp")
      + panel(("camd", "amd", "openblas"), "ordered modes (gpdual-model solve --order) and CVXOPT, OpenBLAS")
      + ["unset multiplot"])
    with open(os.path.join(out, "scaling.gp"), "w") as handle:
        handle.write(script + "\n")
    subprocess.run(["gnuplot", os.path.join(out, "scaling.gp")], check=False,
                   stderr=subprocess.DEVNULL)
    return png


def largest_lines(rows):
    lines = []
    for row in rows:
        if row.get("largest"):
            lines.append("largest %-13s that fits, natural order: size %d (m %d, n %d, p %d), %d of "
                         "4,000,000 words" % (row["family"], row["size"], row["m"], row["n"],
                                              row["p"], row["words"]))
    for row in rows:
        if row.get("ordered_largest"):
            words = ", ".join("%s %s" % (o, row["orders"][o].get("words")) for o in ORDERS)
            lines.append("largest %-13s within the reader's limits that an ordered mode fits: size"
                         " %d (m %d, n %d, p %d), words %s" % (row["family"], row["size"], row["m"],
                                                                row["n"], row["p"], words))
    return lines


def render(folder):
    """Prints the table of a finished run again and redraws its plot from results.json."""
    with open(os.path.join(folder, "results.json")) as handle:
        rows = json.load(handle)["rows"]
    sys.stdout.write(tables(rows))
    print("\n".join(largest_lines(rows)))
    plot(rows, folder)
    return 0


def main(argv):
    if len(argv) == 3 and argv[1] == "--render":
        return render(argv[2])
    if len(argv) != 2:
        print(__doc__)
        return 2
    global RUNSTAT
    RUNSTAT = os.path.join(os.path.abspath(argv[1]), "bench", "runstat")
    bench = Bench(os.path.abspath(argv[1]))
    os.makedirs(bench.out, exist_ok=True)
    load = os.getloadavg()
    started = time.time()
    peak, scatter = (float(v) for v in timed([bench.madd])[0].split())
    print("machine: %d processors online, load %.2f %.2f %.2f; scalar multiply-add rate %.2f G/s"
          " (peak), %.2f G/s (indexed scatter, as in pull)" % (os.cpu_count(), *load, peak / 1e9,
                                                             scatter / 1e9))
    print("CVXOPT BLAS: reference (Debian default)%s" %
          ((", OpenBLAS from " + bench.openblas) if bench.openblas else "; OpenBLAS not found"))
    print("mode: %s" % ("quick" if QUICK else "full"))
    try:
        for family in FAMILY_LIST:
            bench.family(family)
        if WITH_TESTSETS:
            bench.testsets()
    finally:
        shutil.rmtree(bench.work, ignore_errors=True)
    sys.stdout.write(tables(bench.rows))
    print()
    print("\n".join(largest_lines(bench.rows)))
    load_end = os.getloadavg()
    wall = time.time() - started
    print("load at the end %.2f %.2f %.2f; %.0f s of wall-clock time" % (*load_end, wall))
    with open(os.path.join(bench.out, "results.json"), "w") as handle:
        json.dump({"machine": {"load": load, "load_end": load_end, "wall_seconds": wall,
                               "peak_madd": peak, "scatter_madd": scatter,
                               "openblas": bench.openblas, "quick": QUICK},
                   "rows": bench.rows}, handle, indent=1)
    with open(os.path.join(bench.out, "table.txt"), "w") as handle:
        handle.write(tables(bench.rows))
    svg = plot(bench.rows, bench.out)
    print("results: %s%s" % (bench.out, (", plot " + svg) if svg else ""))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
