#!/usr/bin/env python3
"""Runs gpdual on random models with hostile numbers and checks that every run ends well.

    python3 fuzz/random_models.py <gpdual> <count> [seed]

Each model has random sizes (up to 60 terms, 12 variables, 8 constraints), random sparse exponents
and coefficients drawn from ordinary values, extremes (1e-300 .. 1e300, exponents up to 1e6),
zeros, duplicated rows and empty columns, written in random but valid field forms. A run fails
when gpdual's exit status is not 0, it writes on standard error, it takes more than 20 seconds, or
its report is not well formed (the checks of fuzz_model.cpp). Failing models are kept in
random-fail-<k>/ in the current folder.
"""
import os
import random
import shutil
import subprocess
import sys
import tempfile

FIXED = [
    ("*- iter =", 64), ("                     primal value         =", 64), ("    mu  =", 53),
    ("                     Primal infeasibility =", 53), ("          dual objective value =", 53),
    ("          primal               =", 53), ("          Dual infeasibility   =", 42),
    ("          Primal               =", 42), (" primal GP obj value (from direct comp)     ", 65),
    (" primal GP infeasibility                    ", 54), (" dual   GP obj value (from direct comp)     ", 65),
    (" dual   GP infeasibility                    ", 54), (" ## ", 28),
    ("  all done, termination code= ", 34), (" ----- time for readin = ", 35),
    ("               solving = ", 35), (" total time in seconds = ", 35),
]


def report_problem(report):
    if not report.endswith("\n"):
        return "no final line end"
    if not report.startswith("\n gpdual  version "):
        return "no banner"
    lines = report[:-1].split("\n")
    terminations = 0
    in_table = False
    for line in lines:
        if any(c < " " or c > "~" for c in line):
            return "unprintable character: " + repr(line)
        if len(line) > 200:
            return "line over 200 characters"
        for prefix, width in FIXED:
            if line.startswith(prefix) and len(line) != width:
                return "field lost its width: " + repr(line)
        if in_table and line and len(line) != 28:
            return "table line lost its width: " + repr(line)
        if line in ("        i               t(i)", "        i   constraint value"):
            in_table = True
        if not line:
            in_table = False
        if line.startswith("  all done, termination code= "):
            terminations += 1
            if line[30:] not in ("   0", "   3", "   4", "   6", "   7"):
                return "termination code " + line[30:]
    if terminations != 1:
        return "termination lines: %d" % terminations
    if not lines[-1].startswith(" total time in seconds = "):
        return "does not end with the times"
    return None


def real_text(rng, v):
    """v in one of the field's accepted forms (always with a point, so no implied decimals)."""
    forms = ["%.17g", "%.6E", "%.12e"] + (["%.3f"] if 1e-2 <= abs(v) < 1e12 else [])
    s = rng.choice(forms) % v
    if "." not in s:
        s = s.replace("e", ".e").replace("E", ".E") if ("e" in s or "E" in s) else s + "."
    if rng.random() < 0.2:
        s = s.replace("e", "D").replace("E", "d")
    if len(s) > 24:
        s = "%.15E" % v
    return s


def exponent(rng):
    r = rng.random()
    if r < 0.6:
        return float(rng.choice([-2, -1, -0.5, 0.5, 1, 2, 3]))
    if r < 0.75:
        return rng.uniform(-5, 5)
    if r < 0.85:
        return rng.choice([1e6, -1e6, 1e-6, 1e300, -1e300, 1e-300])
    return 10 ** rng.uniform(-8, 8) * rng.choice([-1, 1])


def coefficient(rng):
    r = rng.random()
    if r < 0.7:
        return 10 ** rng.uniform(-2, 2)
    if r < 0.85:
        return 10 ** rng.uniform(-300, 300)
    return rng.choice([1e-300, 1e300, 1e-320, 1.7e308, 1.0])


def model(rng):
    nvar = rng.randint(0, 12)
    m = nvar + 1
    p = rng.randint(0, 8)
    counts = [rng.randint(0, 8) for _ in range(p + 1)]
    counts[0] = max(counts[0], rng.randint(0, 3))
    n = sum(counts)
    if n == 0:
        counts[0] = 1
        n = 1
    cols = []
    duplicate = rng.randrange(n) if rng.random() < 0.05 else -1  # the column that names a row twice
    for j in range(n):
        objective = j < counts[0]
        rows = set([1]) if objective else set()
        for _ in range(rng.randint(0, min(3, nvar))):
            rows.add(rng.randint(2, m))
        if rng.random() < 0.05:
            rows = set()
        entries = [(r, 1.0 if r == 1 else exponent(rng)) for r in sorted(rows)]
        rng.shuffle(entries)
        if j == duplicate and entries:
            entries.append(entries[0])
        cols.append(entries)
    na = sum(len(c) for c in cols)
    return {
        "acoef.dat": "%d %d %d\n" % (m, n, na) + "".join(real_text(rng, v) + "\n" for c in cols for _, v in c),
        "arowidx.dat": "".join("%d\n" % r for c in cols for r, _ in c),
        "acolumn.dat": "".join("%d\n" % len(c) for c in cols),
        "ccoef.dat": "".join(real_text(rng, coefficient(rng)) + "\n" for _ in range(n)),
        "terms.dat": "%d\n" % p + "".join("%d\n" % t for t in counts),
    }


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    binary, count = os.path.abspath(sys.argv[1]), int(sys.argv[2])
    rng = random.Random(int(sys.argv[3]) if len(sys.argv) > 3 else 1)
    failures = 0
    codes = {}
    reasons = {}  # the first message line of each run, for the summary
    work = tempfile.mkdtemp(prefix="gpdual-random-")
    for k in range(count):
        files = model(rng)
        for name, text in files.items():
            with open(os.path.join(work, name), "w") as f:
                f.write(text)
        problem = None
        try:
            r = subprocess.run([binary], cwd=work, stdin=subprocess.DEVNULL, capture_output=True, timeout=20)
            out = r.stdout.decode("latin-1")
            if r.returncode != 0:
                problem = "exit status %d" % r.returncode
            elif r.stderr:
                problem = "standard error: " + r.stderr.decode("latin-1")[:2000]
            else:
                problem = report_problem(out)
                code = out.split("termination code=")[1][:5].strip() if "termination code=" in out else "?"
                codes[code] = codes.get(code, 0) + 1
                first = [l.strip() for l in out.split("\n") if "xxx" in l or "XXX" in l or " IN " in l]
                why = first[0][:40] if first else "-"
                reasons[why] = reasons.get(why, 0) + 1
        except subprocess.TimeoutExpired:
            problem = "over 20 seconds"
        if problem:
            failures += 1
            keep = "random-fail-%d" % k
            shutil.copytree(work, keep, dirs_exist_ok=True)
            print("model %d: %s (kept in %s)" % (k, problem, keep), flush=True)
    shutil.rmtree(work)
    print("random_models: %d runs, %d failures, termination codes %s" % (count, failures, codes))
    for why, k in sorted(reasons.items(), key=lambda x: -x[1])[:8]:
        print("  %5d  %s" % (k, why))
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
