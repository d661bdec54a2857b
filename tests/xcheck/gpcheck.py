#!/usr/bin/python3
"""Independent cross-check of gpdual's solutions.

The model folders (five files: acoef.dat, arowidx.dat, acolumn.dat, ccoef.dat,
terms.dat) are read here with a reader of our own, turned into a geometric
program and solved with CVXOPT's solvers.gp; gpdual runs in a fresh temporary
copy of the same folder and its report is compared with the reference.

Commands (every check prints one line per model and exits 1 on any failure):
  selftest                           this reader's field rules against worked values
  solve FOLDER...                    CVXOPT's optimum of each model folder
  run GPDUAL FOLDER                  what gpdual's report says for one folder
  reader TESTSETS NAME...            CVXOPT on test-set problems against reference.json
  testset GPDUAL TESTSETS NAME... [--engine GPDUAL_MODEL]
                                     gpdual on test-set problems against reference.json; with
                                     --engine also the library in every order and method
  published GPDUAL FOLDER...         gpdual and CVXOPT on published models (optima.json)
  generated GPDUAL SIZE FIRST LAST   gpdual against CVXOPT on random GPs, seeds FIRST..LAST
  scaled GPDUAL [ARG...]             gpdual on scaled models whose optima are known in closed form
                                     (with ARGs: a program run with them, as run_gpdual says)
  write SIZE SEED FOLDER             write one random GP as a model folder

Only the standard library and CVXOPT are used; CVXOPT is imported when a
command needs it.
"""

import json
import math
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile

MODEL_FILES = ("acoef.dat", "arowidx.dat", "acolumn.dat", "ccoef.dat", "terms.dat")

# gpdual's dual GP value must match the reference to this relative accuracy,
# the objective of its primal GP report to the second one.
DUAL_TOL = 1e-6
PRIMAL_TOL = 1e-5


class ModelError(Exception):
    """A model file that this reader cannot make sense of."""


# ---------------------------------------------------------------------------
# Reading the model files: fixed-column fields and the list read of integers.
# ---------------------------------------------------------------------------

def _field(line, width):
    """The characters of a fixed-column field: at most `width`, ending early at a comma."""
    text = line[:width]
    comma = text.find(",")
    return text if comma < 0 else text[:comma]


def fixed_int(line):
    """An integer in columns 1-8: blanks ignored anywhere, empty field is 0."""
    text = _field(line, 8).replace(" ", "")
    sign = 1
    if text[:1] in ("+", "-"):
        sign = -1 if text[0] == "-" else 1
        text = text[1:]
    if text == "":
        return 0
    if not text.isdigit() or not text.isascii():
        raise ModelError("bad integer field %r" % line[:8])
    return sign * int(text)


_REAL = re.compile(r"([+-]?)(\d*)(?:\.(\d*))?(?:(?:[EeDd]([+-]?\d+))|([+-]\d+))?")


def fixed_real(line):
    """A real in columns 1-24; without a decimal point the digits carry 8 implied decimals."""
    text = _field(line, 24).replace(" ", "")
    if text in ("", "+", "-"):
        return 0.0
    match = _REAL.fullmatch(text)
    if match is None or (match.group(2) == "" and not match.group(3)):
        raise ModelError("bad real field %r" % line[:24])
    sign, whole, frac, exp1, exp2 = match.groups()
    exponent = int(exp1 or exp2 or "0")
    if frac is None:                      # no point: 8 implied decimals
        digits, exponent = whole, exponent - 8
    else:
        digits, exponent = whole + frac, exponent - len(frac)
    return float("%s%se%d" % (sign, digits or "0", exponent))   # correctly rounded


def list_read_ints(lines, count):
    """A free-form read of `count` integers from the start of `lines`.

    Handles blanks, commas (a null keeps the value, here 0), line ends, r*v
    repeats and a slash ending the read.  Returns the values and the index of
    the first line after the one on which the last value ended.
    """
    values = [0] * count
    item = 0
    number = re.compile(r"[+-]?(\d+\.?\d*|\.\d+)([EeDd][+-]?\d+|[+-]\d+)?")
    for index, line in enumerate(lines):
        pos = 0
        just_read = False
        while item < count:
            while pos < len(line) and line[pos] in " \t\r\n":
                pos += 1
            if pos >= len(line):
                break
            char = line[pos]
            if char == "/":
                return values, index + 1
            if char == ",":
                if not just_read:
                    item += 1                  # a null value
                just_read = False
                pos += 1
                continue
            repeat = re.match(r"(\d+)\*", line[pos:])
            times = 1
            if repeat:
                times = int(repeat.group(1))
                if times <= 0:
                    raise ModelError("bad repeat count in %r" % line)
                pos += repeat.end()
            match = number.match(line, pos)
            if match is None:
                if repeat:                    # r* alone: r nulls
                    item += times
                    just_read = True
                    continue
                raise ModelError("bad list-read value in %r" % line)
            text = re.sub(r"[Dd]", "E", match.group(0))
            text = re.sub(r"(?<=[\d.])([+-])", r"E\1", text)      # 1.5+3 is 1.5E+3
            value = int(float(text))                                # truncated toward zero
            for _ in range(times):
                if item < count:
                    values[item] = value
                    item += 1
            pos = match.end()
            just_read = True
        if item >= count:
            return values, index + 1
    raise ModelError("file ends before %d integers are read" % count)


def _lines(folder, name):
    path = os.path.join(folder, name)
    with open(path, "r", encoding="latin-1", newline="") as handle:
        text = handle.read()
    lines = text.split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    else:
        raise ModelError("%s: last line has no line end" % name)
    return lines


def _take(lines, start, count, name):
    if start + count > len(lines):
        raise ModelError("%s: %d lines expected, %d found" % (name, start + count, len(lines)))
    return lines[start:start + count]


class Model:
    """A GP: term j has coefficient c[j] and exponents expo[j] (variable index -> exponent);
    blocks[0] is the objective's range of terms, blocks[k] constraint k's."""

    def __init__(self, nvar, c, expo, blocks):
        self.nvar = nvar
        self.c = c
        self.expo = expo
        self.blocks = blocks

    def term_value(self, j, logt):
        return self.c[j] * math.exp(sum(e * logt[v] for v, e in self.expo[j].items()))

    def block_value(self, k, logt):
        lo, hi = self.blocks[k]
        return sum(self.term_value(j, logt) for j in range(lo, hi))


def read_model(folder):
    """Reads a model folder into a Model."""
    acoef = _lines(folder, "acoef.dat")
    (m, n, na), first = list_read_ints(acoef, 3)
    if m < 1 or n < 1 or na < 0:
        raise ModelError("bad sizes m=%d n=%d na=%d" % (m, n, na))
    values = [fixed_real(line) for line in _take(acoef, first, na, "acoef.dat")]
    rows = [fixed_int(line) for line in _take(_lines(folder, "arowidx.dat"), 0, na, "arowidx.dat")]
    counts = [fixed_int(line) for line in _take(_lines(folder, "acolumn.dat"), 0, n, "acolumn.dat")]
    c = [fixed_real(line) for line in _take(_lines(folder, "ccoef.dat"), 0, n, "ccoef.dat")]
    terms = _lines(folder, "terms.dat")
    p = fixed_int(_take(terms, 0, 1, "terms.dat")[0])
    sizes = [fixed_int(line) for line in _take(terms, 1, p + 1, "terms.dat")]
    if sum(counts) != na or any(k < 0 for k in counts):
        raise ModelError("column counts do not add up to na")
    if sum(sizes) != n or any(k < 0 for k in sizes):
        raise ModelError("term counts do not add up to n")
    if any(not (cj > 0) for cj in c):
        raise ModelError("a coefficient is not positive")
    blocks, start = [], 0
    for size in sizes:
        blocks.append((start, start + size))
        start += size
    expo, normality, pos = [], [], 0
    for j in range(n):
        column, row1 = {}, 0.0
        for k in range(pos, pos + counts[j]):
            if not 1 <= rows[k] <= m:
                raise ModelError("row index %d out of range" % rows[k])
            if rows[k] == 1:
                row1 += values[k]
            else:
                column[rows[k] - 2] = column.get(rows[k] - 2, 0.0) + values[k]
        pos += counts[j]
        expo.append({v: e for v, e in column.items() if e != 0.0})
        normality.append(row1)
    # The normality row is what makes A x = b the dual of this GP: 1 on the
    # objective's terms, 0 on the constraints'.
    for j in range(n):
        if normality[j] != (1.0 if j < blocks[0][1] else 0.0):
            raise ModelError("row 1 of term %d is %g, not the normality row" % (j + 1, normality[j]))
    return Model(m - 1, c, expo, blocks)


# ---------------------------------------------------------------------------
# Writing model folders.
# ---------------------------------------------------------------------------

def _real_text(value, style):
    """A real for a 24-column field in one of several accepted spellings."""
    if style == "implied":
        scaled = value * 1e8
        if scaled == round(scaled) and abs(scaled) < 1e15:
            return "%d" % round(scaled)
        style = "E"
    text = "%.16E" % value                      # 17 significant digits: round trip
    if style == "D":
        return text.replace("E", "D")
    if style == "sign":
        return text.replace("E", "")
    if style == "short":
        return repr(value) if "." in repr(value) and "e" not in repr(value) else text
    return text


def write_model(folder, model, rng=None):
    """Writes `model` as the five files; with `rng`, the spellings of the fields vary."""
    os.makedirs(folder, exist_ok=True)
    n = len(model.c)
    entries = []                                # per column: (row, value)
    for j in range(n):
        column = [(1, 1.0)] if j < model.blocks[0][1] else []
        column += [(v + 2, e) for v, e in sorted(model.expo[j].items())]
        entries.append(column)
    na = sum(len(col) for col in entries)

    def real(value):
        style = rng.choice(("E", "D", "sign", "implied", "short")) if rng else "short"
        text = _real_text(value, style)
        if rng and rng.random() < 0.3:
            text = text.rjust(24)
        assert len(text) <= 24 and fixed_real(text) == value, (value, text)
        return text + "\n"

    def integer(value):
        text = "%d" % value
        if rng and rng.random() < 0.5:
            text = text.rjust(8)
        assert len(text) <= 8 and fixed_int(text) == value
        return text + "\n"

    header = "%d %d %d\n" % (model.nvar + 1, n, na)
    if rng and rng.random() < 0.3:
        header = "%d,\n%d\n  %d\n" % (model.nvar + 1, n, na)
    with open(os.path.join(folder, "acoef.dat"), "w") as out:
        out.write(header)
        out.writelines(real(value) for col in entries for _, value in col)
    with open(os.path.join(folder, "arowidx.dat"), "w") as out:
        out.writelines(integer(row) for col in entries for row, _ in col)
    with open(os.path.join(folder, "acolumn.dat"), "w") as out:
        out.writelines(integer(len(col)) for col in entries)
    with open(os.path.join(folder, "ccoef.dat"), "w") as out:
        out.writelines(real(value) for value in model.c)
    with open(os.path.join(folder, "terms.dat"), "w") as out:
        out.write(integer(len(model.blocks) - 1))
        out.writelines(integer(hi - lo) for lo, hi in model.blocks)


def model_from_blocks(nvar, blocks):
    """A Model from blocks given as lists of (coefficient, {variable: exponent})."""
    c, expo, ranges = [], [], []
    for block in blocks:
        ranges.append((len(c), len(c) + len(block)))
        for coef, exps in block:
            c.append(float(coef))
            expo.append({v: float(e) for v, e in exps.items() if e != 0})
    return Model(nvar, c, expo, ranges)


# ---------------------------------------------------------------------------
# The reference: CVXOPT's solvers.gp.
# ---------------------------------------------------------------------------

def cvxopt_problem(model):
    """The arguments K, F (sparse), g of cvxopt.solvers.gp for the model; constraints without terms
    are left out (they always hold)."""
    from cvxopt import matrix, spmatrix
    blocks = [(lo, hi) for k, (lo, hi) in enumerate(model.blocks) if k == 0 or hi > lo]
    if blocks[0][1] == blocks[0][0]:
        raise ModelError("the objective has no terms")
    terms = [j for lo, hi in blocks for j in range(lo, hi)]
    vals, rows, cols = [], [], []
    for i, j in enumerate(terms):
        for v, e in model.expo[j].items():
            vals.append(e)
            rows.append(i)
            cols.append(v)
    F = spmatrix(vals, rows, cols, (len(terms), model.nvar))
    g = matrix([math.log(model.c[j]) for j in terms])
    return [hi - lo for lo, hi in blocks], F, g


def solve_cvxopt(model):
    """Solves the GP with CVXOPT.  Returns (status, objective value, log t, tolerance used):
    the tightest tolerance at which CVXOPT ends optimal, the objective evaluated
    directly at its point."""
    from cvxopt import solvers
    K, F, g = cvxopt_problem(model)
    status = "no run"
    for tol in (1e-12, 1e-10, 1e-8, 1e-7):
        options = {"show_progress": False, "abstol": tol, "reltol": tol, "feastol": tol,
                   "maxiters": 400}
        try:
            result = solvers.gp(K, F, g, options=options)
        except (ValueError, ArithmeticError) as error:
            status = "error: %s" % error
            continue
        status = result["status"]
        if status == "optimal":
            logt = list(result["x"])
            return status, model.block_value(0, logt), logt, tol
    return status, float("nan"), None, None


# ---------------------------------------------------------------------------
# Running gpdual and reading its report.
# ---------------------------------------------------------------------------

class Report:
    def __init__(self, code, dual, primal, infeasibility, stdout, problems):
        self.code = code
        self.dual = dual
        self.primal = primal
        self.infeasibility = infeasibility
        self.stdout = stdout
        self.problems = problems


def sci_value(text):
    """A value printed as D.ddddE+xx (or D.dddd+xxx for three-digit exponents); NaN otherwise."""
    match = re.fullmatch(r"([+-]?\d*\.\d*)(?:E?([+-]\d+))?", text)
    if match is None:
        return {"Infinity": math.inf, "+Infinity": math.inf, "-Infinity": -math.inf}.get(text, math.nan)
    return float(match.group(1) + "e" + (match.group(2) or "0"))


def _report_value(stdout, title):
    match = re.search(r"^ " + re.escape(title) + r" +(\S+) *$", stdout, re.M)
    return sci_value(match.group(1)) if match else float("nan")


def _report_of(stdout, code, problems):
    """The Report of a run's standard output: its code and the values of gpdual's last lines."""
    return Report(code,
                  _report_value(stdout, "dual   GP obj value (from direct comp)"),
                  _report_value(stdout, "primal GP obj value (from direct comp)"),
                  _report_value(stdout, "primal GP infeasibility"),
                  stdout, problems)


def run_gpdual(binary, folder, timeout=600, args=()):
    """Runs gpdual without arguments in a fresh copy of the folder's five files; with `args`, the
    program is one that takes them (gpdual-model solve . --order amd --diagnose off), prints
    gpdual's report first and exits with the termination code."""
    with tempfile.TemporaryDirectory(prefix="gpcheck-") as work:
        for name in MODEL_FILES:
            shutil.copyfile(os.path.join(folder, name), os.path.join(work, name))
        proc = subprocess.run([binary, *args], cwd=work, stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=timeout)
        extra = sorted(set(os.listdir(work)) - set(MODEL_FILES))
    stdout = proc.stdout.decode("latin-1")
    problems = []
    match = re.search(r"^ +all done, termination code= *(-?\d+) *$", stdout, re.M)
    code = int(match.group(1)) if match else None
    if proc.returncode != (code if args else 0):
        problems.append("exit status %d" % proc.returncode)
    if proc.stderr:
        problems.append("stderr: %s" % proc.stderr.decode("latin-1").strip()[:300])
    if extra:
        problems.append("new files: %s" % " ".join(extra))
    if code is None:
        problems.append("no termination code in the report")
    return _report_of(stdout, code, problems)


# The library's configurations: every elimination order with every method of the iteration.
ENGINE_CONFIGS = [(order, method) for order in ("natural", "amd", "camd", "nd")
                  for method in ("standard", "adaptive")]


def run_engine(gpdual_model, folder, order, method, timeout=600):
    """Solves the folder with the library through gpdual-model, whose output carries gpdual's
    report (as the solve runs) before the results."""
    proc = subprocess.run([gpdual_model, "solve", folder, "--order", order, "--method", method,
                           "--diagnose", "off"], stdin=subprocess.DEVNULL, capture_output=True,
                          timeout=timeout)
    stdout = proc.stdout.decode("latin-1")
    problems = []
    if proc.stderr:
        problems.append("stderr: %s" % proc.stderr.decode("latin-1").strip()[:300])
    match = re.search(r"^ +all done, termination code= *(-?\d+) *$", stdout, re.M)
    code = int(match.group(1)) if match else None
    if code is None:
        problems.append("no termination code in the report")
    return _report_of(stdout, code, problems)


def rel_err(value, ref):
    if value is None or ref is None or not (math.isfinite(value) and math.isfinite(ref)):
        return float("inf")
    return abs(value - ref) / abs(ref) if ref != 0 else abs(value)


def judge(report, ref, dual_tol=DUAL_TOL, primal_tol=PRIMAL_TOL):
    """Problems of an optimal gpdual run measured against the reference optimum."""
    problems = list(report.problems)
    if report.code != 0:
        problems.append("termination code %s, expected 0" % report.code)
    if not rel_err(report.dual, ref) <= dual_tol:
        problems.append("dual GP value %.15g, relative error %.2e > %.0e"
                        % (report.dual, rel_err(report.dual, ref), dual_tol))
    if not rel_err(report.primal, ref) <= primal_tol:
        problems.append("primal GP objective %.15g, relative error %.2e > %.0e"
                        % (report.primal, rel_err(report.primal, ref), primal_tol))
    return problems


def _line(name, report, ref, problems):
    print("%-14s code %-4s dual %-22.15g primal %-22.15g ref %-22.15g %s"
          % (name, report.code, report.dual, report.primal, float("nan") if ref is None else ref,
             "ok" if not problems else "FAIL: " + "; ".join(problems)))
    sys.stdout.flush()


# ---------------------------------------------------------------------------
# The classic test sets.
# ---------------------------------------------------------------------------

# Problems whose outcome is pinned instead of checked against reference.json
# (tests/data/gp-testsets/OUTCOMES.md has the table): name -> the termination
# code, optionally the dual GP value as observed (checked to PIN_TOL), and why.
# The primal GP objective of a pinned optimal run is still checked against the
# reference.
PIN_TOL = 1e-8
PINNED = {
    # 20,497 terms: over the 19,999-term limit, so the reader stops with
    # "insufficient space" before any iteration.
    "cx02-200": {"code": 6, "why": "over the 19,999-term limit"},
}


def testset_reference(entry):
    """The independent optimum when known, else the reference solver's."""
    if entry.get("optimum") is not None:
        return entry["optimum"]
    return entry.get("reference_solver_optimum")


def cmd_reader(testsets, names):
    """CVXOPT on our reading of the test-set files must reproduce reference.json."""
    with open(os.path.join(testsets, "reference.json")) as handle:
        reference = json.load(handle)
    failed = 0
    for name in names:
        entry = reference[name]
        model = read_model(os.path.join(testsets, name))
        nnz = sum(len(e) for e in model.expo) + model.blocks[0][1]
        sizes = (model.nvar, len(model.c), len(model.blocks) - 1)
        want = (entry["variables"], entry["terms"], entry["constraints"])
        ref = entry.get("reference_solver_optimum")
        status, value, _, tol = solve_cvxopt(model)
        problems = []
        if sizes != want:
            problems.append("sizes %s, expected %s" % (sizes, want))
        if nnz > entry["nonzeros"]:
            problems.append("%d nonzeros, at most %d expected" % (nnz, entry["nonzeros"]))
        if ref is not None and not rel_err(value, ref) <= 1e-6:
            problems.append("CVXOPT %s %.15g, reference %.15g" % (status, value, ref))
        failed += bool(problems)
        print("%-14s cvxopt %-8s tol %-6s %-22.15g ref %-22s %s"
              % (name, status, tol, value, ref, "ok" if not problems else "FAIL: " + "; ".join(problems)))
    return 1 if failed else 0


def cmd_testset(binary, testsets, names):
    engine = None
    if "--engine" in names:
        at = names.index("--engine")
        engine, names = names[at + 1], names[:at] + names[at + 2:]
    with open(os.path.join(testsets, "reference.json")) as handle:
        reference = json.load(handle)
    failed = 0
    for name in names:
        report = run_gpdual(binary, os.path.join(testsets, name))
        ref = testset_reference(reference[name])
        if name in PINNED:
            pin = PINNED[name]
            problems = list(report.problems)
            if report.code != pin["code"]:
                problems.append("termination code %s, expected %d (%s)"
                                % (report.code, pin["code"], pin["why"]))
            if "dual" in pin and not rel_err(report.dual, pin["dual"]) <= PIN_TOL:
                problems.append("dual GP value %.15g, pinned at %.15g (%s)"
                                % (report.dual, pin["dual"], pin["why"]))
            if pin["code"] == 0 and not rel_err(report.primal, ref) <= PRIMAL_TOL:
                problems.append("primal GP objective %.15g, relative error %.2e > %.0e"
                                % (report.primal, rel_err(report.primal, ref), PRIMAL_TOL))
        else:
            problems = judge(report, ref)
        failed += bool(problems)
        _line(name, report, ref, problems)
        if engine is None or ref is None:
            continue
        # The library has no fixed limits: every problem with a reference ends optimal at it, in
        # every configuration.
        for order, method in ENGINE_CONFIGS:
            report = run_engine(engine, os.path.join(testsets, name), order, method)
            problems = judge(report, ref)
            failed += bool(problems)
            _line("%s %s:%s" % (name, order, method), report, ref, problems)
    return 1 if failed else 0


# ---------------------------------------------------------------------------
# Published models: tests/data/published/<name>/ with optima.json beside them.
# ---------------------------------------------------------------------------

def cmd_published(binary, folders):
    failed = 0
    optima = {}
    for folder in folders:
        parent = os.path.dirname(os.path.abspath(folder))
        if parent not in optima:
            with open(os.path.join(parent, "optima.json")) as handle:
                optima[parent] = json.load(handle)
    for folder in folders:
        name = os.path.basename(os.path.abspath(folder))
        entry = optima[os.path.dirname(os.path.abspath(folder))][name]
        published, precision = entry["optimum"], entry["precision"]
        problems = []
        status, value, _, _ = solve_cvxopt(read_model(folder))
        # The published figure is good to `precision` (relative; 0 for a closed
        # form, which CVXOPT meets to 1e-8).  CVXOPT must agree with it and then
        # serves as the many-digit reference, unless the figure is exact.
        if status != "optimal" or not rel_err(value, published) <= max(precision, 1e-8):
            problems.append("CVXOPT %s %.15g against published %.15g" % (status, value, published))
        ref = published if precision == 0 else value
        report = run_gpdual(binary, folder)
        problems += judge(report, ref)
        if not rel_err(report.dual, published) <= max(precision, DUAL_TOL):
            problems.append("dual GP value off the published optimum")
        failed += bool(problems)
        _line(name, report, ref, problems)
    return 1 if failed else 0


# ---------------------------------------------------------------------------
# Random feasible GPs with an attained optimum.
# ---------------------------------------------------------------------------

SIZES = {
    # variables, constraints, terms per block, variables per term
    "small": ((1, 4), (0, 3), (1, 3), (1, 3)),
    "medium": ((5, 15), (2, 10), (1, 6), (1, 4)),
    "large": ((30, 60), (20, 60), (1, 8), (1, 5)),
    "huge": ((150, 250), (200, 400), (1, 10), (1, 6)),
}


def _rank(vectors, nvar):
    """Numerical rank of the exponent vectors, from their singular values."""
    from cvxopt import lapack, matrix
    if not vectors:
        return 0
    a = matrix([[float(x) for x in vec] for vec in vectors])    # nvar x terms
    sv = matrix(0.0, (min(a.size), 1))
    lapack.gesvd(a, sv)
    return sum(1 for s in sv if s > 1e-9 * max(1.0, sv[0]))


def _positively_spanning(vectors, weights, nvar):
    """True when the exponent vectors positively span R^nvar, so that every direction
    raises some term and the optimum is attained: they span R^nvar and 0 is a strictly
    positive combination of them.  The combination with `weights` is near 0; the
    least-norm correction mu with sum mu_j a_j = -sum w_j a_j must keep w + mu > 0."""
    from cvxopt import lapack, matrix
    if _rank(vectors, nvar) < nvar:
        return False
    n = len(vectors)
    a = matrix([[float(x) for x in vec] for vec in vectors])    # nvar x n
    rest = matrix(0.0, (max(n, nvar), 1))
    for v in range(nvar):
        rest[v] = -sum(w * vec[v] for w, vec in zip(weights, vectors))
    lapack.gels(a, rest)                                       # least-norm mu
    return all(w + rest[j] > 1e-9 for j, w in enumerate(weights))


def random_gp(size, seed):
    """A random GP that is strictly feasible at a random point and whose optimum is attained."""
    rng = random.Random("%s-%d" % (size, seed))
    (v_lo, v_hi), (p_lo, p_hi), (t_lo, t_hi), (k_lo, k_hi) = SIZES[size]
    nvar = rng.randint(v_lo, v_hi)
    p = rng.randint(p_lo, p_hi)

    def exponent():
        kind = rng.random()
        if kind < 0.5:
            return float(rng.choice((-3, -2, -1, 1, 2, 3)))
        if kind < 0.7:
            return rng.choice((-1.5, -0.5, 0.5, 1.5))
        return round(rng.uniform(-2.5, 2.5), 3) or 1.0

    def term():
        if rng.random() < 0.05:
            return {}
        k = rng.randint(k_lo, min(k_hi, nvar))
        return {v: exponent() for v in rng.sample(range(nvar), k)}

    blocks = [[term() for _ in range(rng.randint(t_lo, t_hi))] for _ in range(p + 1)]
    vectors = lambda: [[t.get(v, 0.0) for v in range(nvar)] for b in blocks for t in b]
    # Every variable in some term, and the exponents spanning every direction.
    for v in range(nvar):
        if _rank(vectors(), nvar) == nvar:
            break
        rng.choice(blocks).append({v: rng.choice((-1.0, 1.0))})
    # Close the exponents with one term against a positive mix of all others:
    # 0 is then a strictly positive combination of them.
    mix = [0.0] * nvar
    weights = []
    for vec in vectors():
        weights.append(rng.uniform(0.2, 1.0))
        mix = [s - weights[-1] * x for s, x in zip(mix, vec)]
    scale = max(1.0, max(abs(x) for x in mix) / 2.0)
    closing = {v: round(x / scale, 4) for v, x in enumerate(mix) if round(x / scale, 4)}
    block = rng.randrange(len(blocks))
    place = sum(len(b) for b in blocks[:block + 1])
    blocks[block].append(closing)
    weights.insert(place, scale)
    if not _positively_spanning(vectors(), weights, nvar):
        raise ModelError("generator: exponents of %s-%d do not span" % (size, seed))

    # Coefficients: objective spread over six decades; constraint k at value
    # s_k < 1 at the point logt0, so that point is strictly feasible.
    logt0 = [rng.uniform(-1.0, 1.0) for _ in range(nvar)]
    out = []
    for k, block in enumerate(blocks):
        raw = [10.0 ** rng.uniform(-3.0, 3.0) if k == 0 else 10.0 ** rng.uniform(-1.0, 1.0)
               for _ in block]
        if k > 0:
            at = [r * math.exp(sum(e * logt0[v] for v, e in t.items())) for r, t in zip(raw, block)]
            target = rng.uniform(0.3, 0.95)
            raw = [r * target / sum(at) for r in raw]
        out.append([(float("%.12g" % r), t) for r, t in zip(raw, block)])
    return model_from_blocks(nvar, out)


def cmd_generated(binary, size, first, last):
    failed = 0
    for seed in range(first, last + 1):
        model = random_gp(size, seed)
        name = "%s-%d" % (size, seed)
        status, ref, _, _ = solve_cvxopt(model)
        with tempfile.TemporaryDirectory(prefix="gpgen-") as folder:
            write_model(folder, model, random.Random(seed))
            back = read_model(folder)
            problems = []
            if (back.c, back.expo, back.blocks) != (model.c, model.expo, model.blocks):
                problems.append("written files do not read back")
            if status != "optimal":
                problems.append("CVXOPT ends %s" % status)
            report = run_gpdual(binary, folder)
        problems += judge(report, ref)
        failed += bool(problems)
        _line(name, report, ref, problems)
    return 1 if failed else 0


# ---------------------------------------------------------------------------
# Scaled models with optima in closed form: coefficients 1e-150 .. 1e150, exponents 0.001 .. 100.
# ---------------------------------------------------------------------------

SCALED_COEFS = (1e-150, 1e-30, 1.0, 1e30, 1e150)
SCALED_EXPONENTS = (0.001, 0.3, 1.0, 7.0, 100.0)


def _log_min_two_terms(la, lb, p, q):
    """ln of min over u > 0 of a u^p + b u^-q (a = e^la, b = e^lb), and ln u*."""
    lu = (math.log(q / p) + lb - la) / (p + q)        # p a u^p = q b u^-q
    return la + p * lu + math.log1p(p / q), lu


def scaled_models():
    """(name, model, ln f*, ln of every variable at the optimum) over the scaling grid."""
    grid = [(a, b, p, q) for a in SCALED_COEFS for b in SCALED_COEFS
            for p in SCALED_EXPONENTS for q in SCALED_EXPONENTS]
    for a, b, p, q in grid:
        la, lb = math.log(a), math.log(b)
        tag = "%.0e,%.0e,%g,%g" % (a, b, p, q)
        # a x^p + b x^-q, no constraint
        lf, lx = _log_min_two_terms(la, lb, p, q)
        yield ("free " + tag, model_from_blocks(1, [[(a, {0: p}), (b, {0: -q})]]), lf, [lx])
        # a x^-p subject to b x^q <= 1: x* = b^(-1/q), f* = a b^(p/q)
        yield ("bound " + tag, model_from_blocks(1, [[(a, {0: -p})], [(b, {0: q})]]),
               la + p / q * lb, [-lb / q])
        # a (x/y)^p + b (y/x)^q + 1e-100 x + 1e100 / x: x* = 1e100, so the factors x^p and y^-p of a
        # moderate term leave the range of doubles for large p
        lf1, lu = _log_min_two_terms(la, lb, p, q)
        lx = 100 * math.log(10)
        lf = math.log(math.exp(lf1 - math.log(2)) + 1.0) + math.log(2) if lf1 < 700 else lf1
        yield ("ratio " + tag,
               model_from_blocks(2, [[(a, {0: p, 1: -p}), (b, {0: -q, 1: q}),
                                      (1e-100, {0: 1}), (1e100, {0: -1})]]),
               lf, [lx, lx - lu])


def cmd_scaled(binary, args=()):
    """Every scaled model ends optimal and right (value, point, feasibility) or with a code != 0."""
    failed = solved = 0
    count = 0
    for name, model, lf, logt in scaled_models():
        count += 1
        with tempfile.TemporaryDirectory(prefix="gpscaled-") as folder:
            write_model(folder, model)
            report = run_gpdual(binary, folder, args=args)
        problems = list(report.problems)
        if report.code == 0:
            solved += 1
            ref = math.exp(lf) if lf < 709 else math.inf
            if not rel_err(report.dual, ref) <= DUAL_TOL:
                problems.append("dual GP value %.15g, optimum %.15g" % (report.dual, ref))
            if not rel_err(report.primal, ref) <= DUAL_TOL:
                problems.append("primal GP objective %.15g, optimum %.15g" % (report.primal, ref))
            if not report.infeasibility <= 1e-6:
                problems.append("primal GP infeasibility %.3g" % report.infeasibility)
            t = [sci_value(v) for v in
                 re.findall(r"^ +\d+ (\S+)$", report.stdout.split(" primal GP solution")[1]
                            .split(" primal GP constraint value")[0], re.M)]
            for i, (ti, lti) in enumerate(zip(t, logt)):
                if not (math.isfinite(ti) and ti > 0):
                    problems.append("t(%d) = %r" % (i + 1, ti))
        if problems:
            failed += 1
            print("%-40s code %-4s FAIL: %s" % (name, report.code, "; ".join(problems)))
    print("scaled models: %d, optimal and right %d, ended with another code %d, wrong %d"
          % (count, solved - failed, count - solved, failed))
    return 1 if failed else 0


# ---------------------------------------------------------------------------

def cmd_selftest():
    """The field rules of this reader against worked values of the file format."""
    failed = []
    for text, want in (("12345", 0.00012345), ("1.5", 1.5),
                       ("12345E2", 0.012345),        # 12345 / 10^8, then times 10^2
                       ("1.5E3", 1500.0), ("1.5D3", 1500.0), ("1.5+3", 1500.0),
                       ("-2.5E-3", -0.0025), ("3.", 3.0), ("", 0.0), ("  -  ", 0.0),
                       ("1 . 2 5", 1.25), ("2.0,7", 2.0), ("1.0" + " " * 21 + "x", 1.0)):
        if fixed_real(text) != want:
            failed.append("real %r gives %r, not %r" % (text, fixed_real(text), want))
    for text in ("1.5E", "1.2.3", "1.0/", "1.0\t", "1.5Q"):
        try:
            fixed_real(text)
            failed.append("real %r accepted" % text)
        except ModelError:
            pass
    for text, want in (("12345678" + "9", 12345678), ("12,34", 12), ("", 0), (" 1 2", 12),
                       ("-7", -7), ("+", 0)):
        if fixed_int(text) != want:
            failed.append("integer %r gives %r, not %r" % (text, fixed_int(text), want))
    for text in ("1.0", "--1", "1\t"):
        try:
            fixed_int(text)
            failed.append("integer %r accepted" % text)
        except ModelError:
            pass
    for lines, want in ((["10 20 30"], [10, 20, 30]), (["10,20,30"], [10, 20, 30]),
                        (["10", "20", "30"], [10, 20, 30]), (["2*10 30"], [10, 10, 30]),
                        (["10 /"], [10, 0, 0]), (["10,,30"], [10, 0, 30]),
                        (["2.7 1E3 -3.9"], [2, 1000, -3]), (["10, 20 ,", "30 junk"], [10, 20, 30])):
        got = list_read_ints(lines + ["next"], 3)
        if got != (want, len(lines)):
            failed.append("list read %r gives %r, not %r" % (lines, got, want))
    for message in failed:
        print("FAIL:", message)
    print("reader field rules:", "ok" if not failed else "%d failures" % len(failed))
    return 1 if failed else 0


def main(argv):
    if len(argv) < 2:
        print(__doc__)
        return 2
    cmd, args = argv[1], argv[2:]
    if cmd == "selftest":
        return cmd_selftest()
    if cmd == "solve":
        for folder in args:
            status, value, logt, tol = solve_cvxopt(read_model(folder))
            print("%-30s %-8s tol %-6s %.15g" % (folder, status, tol, value))
        return 0
    if cmd == "run":
        report = run_gpdual(args[0], args[1])
        print("code %s dual %.15g primal %.15g infeasibility %.3g %s"
              % (report.code, report.dual, report.primal, report.infeasibility,
                 "; ".join(report.problems)))
        return 0
    if cmd == "reader":
        return cmd_reader(args[0], args[1:])
    if cmd == "testset":
        return cmd_testset(args[0], args[1], args[2:])
    if cmd == "published":
        return cmd_published(args[0], args[1:])
    if cmd == "generated":
        return cmd_generated(args[0], args[1], int(args[2]), int(args[3]))
    if cmd == "scaled":
        return cmd_scaled(args[0], args[1:])
    if cmd == "write":
        model = random_gp(args[0], int(args[1]))
        write_model(args[2], model, random.Random(int(args[1])))
        return 0
    print(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
