# Solver set-up failures that only a large model reaches with the real pool, and a column that names
# a row twice.
import os
def write(dir, T, dup=False):
    os.makedirs(dir, exist_ok=True)
    # minimize 1/t subject to sum_{j=1..T} t/(2T) <= 1  (optimum at t = 2: value 0.5)
    n = 1 + T; m = 2
    vals = [1.0, -1.0] + [1.0] * T
    rows = [1, 2] + [2] * T
    cols = [2] + [1] * T
    if dup:  # the objective's column names row 2 twice
        vals = [1.0, -1.0, -1.0] + [1.0] * T; rows = [1, 2, 2] + [2] * T; cols = [3] + [1] * T
    na = len(vals)
    with open(f"{dir}/acoef.dat", "w") as f:
        f.write(f"{m} {n} {na}\n"); f.writelines(f"{v:.1f}\n" for v in vals)
    with open(f"{dir}/arowidx.dat", "w") as f: f.writelines(f"{r:8d}\n" for r in rows)
    with open(f"{dir}/acolumn.dat", "w") as f: f.writelines(f"{c:8d}\n" for c in cols)
    with open(f"{dir}/ccoef.dat", "w") as f:
        f.write("1.0\n"); f.writelines(f"{1.0/(2*T)!r}\n" for _ in range(T))
    with open(f"{dir}/terms.dat", "w") as f: f.write(f"{1:8d}\n{1:8d}\n{T:8d}\n")
ABOUT = {
    "solve-space-sym-m": (2000, False, "A constraint of 2,000 terms: its Hessian block (2,001,001 entries) fits the model area, "
        "but the pattern of the augmented matrix does not leave room for the symbolic factorization's "
        "work area in the 4,000,000-word pool: \" xxx insufficient space for sym_M\", code 6."),
    "solve-space-pdpfcp": (1800, False, "A constraint of 1,800 terms: the symbolic factorization fits (its dense rows share one "
        "column list), but the factor's 1.6 million values and the iteration arrays do not: the solver header, "
        "then \" xxx insufficient space for driving pdpfcp\", code 6."),
    "model-space-area": (2400, False, "A constraint of 2,400 terms: the model reads, but its Hessian block (2,881,201 "
        "entries) makes the model area larger than the 4,000,000-word pool: \" xxx insufficient space for readin\" "
        "(the set-up's line, without a trailing blank), code 6."),
    "read-arowidx-duplicate-row": (3, True, "The objective's column of A names row 2 twice (lines 2 and 3 of "
        "arowidx.dat): a data error, found by the reader, which reports \" xxx arowidx.dat line 3: row 2 stands "
        "twice in column 1\", then \" xxx readin error\", code 7."),
}


def real(v):
    """A real field that reads as v: with a point, so that no 8 implied decimals apply."""
    r = repr(float(v))
    return r if "." in r else r.replace("e", ".0e")


def write_blocks(dir, nvar, blocks):
    """A GP given by blocks (objective first) of terms (coefficient, {variable: exponent})."""
    os.makedirs(dir, exist_ok=True)
    cols = []
    for b, block in enumerate(blocks):
        for coef, exps in block:
            cols.append((coef, ([(1, 1.0)] if b == 0 else []) + [(v + 2, e) for v, e in sorted(exps.items())]))
    na = sum(len(entries) for _, entries in cols)
    with open(f"{dir}/acoef.dat", "w") as f:
        f.write(f"{nvar + 1} {len(cols)} {na}\n")
        f.writelines(f"{real(e)}\n" for _, entries in cols for _, e in entries)
    with open(f"{dir}/arowidx.dat", "w") as f: f.writelines(f"{r:8d}\n" for _, entries in cols for r, _ in entries)
    with open(f"{dir}/acolumn.dat", "w") as f: f.writelines(f"{len(entries):8d}\n" for _, entries in cols)
    with open(f"{dir}/ccoef.dat", "w") as f: f.writelines(f"{real(c)}\n" for c, _ in cols)
    with open(f"{dir}/terms.dat", "w") as f:
        f.write(f"{len(blocks) - 1:8d}\n"); f.writelines(f"{len(block):8d}\n" for block in blocks)


# Small GPs whose answers are known by construction: an optimal report must be right, and a model
# without an optimum must not end optimal. Variables are x = 0, y = 1.
U = 0.01 ** (1 / 101)  # the minimizer of u^100 + 1/u
KNOWN = {
    "solve-infeasible-by-1e-5": (1, [[(1.0, {0: 1.0}), (1.0, {0: -1.0})], [(1e30, {0: 1.0})], [(1.00001e-30, {0: -1.0})]],
        "minimize x + 1/x subject to x <= 1e-30 and x >= 1.00001e-30: no feasible point (the bounds miss by a "
        "factor 1 + 1e-5). The scaled measures pass from iteration 24 on, but the duality gap F - D never "
        "closes (it doubles at every step), so the run goes on to the iteration limit, code 3; it must never "
        "end optimal (it used to, with a dual GP value of 1.573E+30 against a primal GP objective of 1.000E+30)."),
    "solve-x-to-the-minus-50": (1, [[(1.0, {0: -50.0})], [(0.1, {0: 1.0})]],
        "minimize x^-50 subject to x/10 <= 1: the optimum is 1e-50 at x = 10. Code 0 with a dual GP value and "
        "a primal GP objective within 1e-6 of 1e-50 and t(1) = 10."),
    "solve-coefficients-1e-152-1e151": (1, [[(8.25e-152, {0: 1.0}), (1.21e151, {0: -1.0})]],
        "minimize a x + b / x with a = 8.25e-152, b = 1.21e151: the optimum is 2 sqrt(a b) = "
        "1.99824923370431... at x = sqrt(b / a) = 1.21106014163...E+151. Code 0 with both GP values within "
        "1e-6 of it."),
    "solve-iterate-nan": (1, [[(1.0, {0: 1.0})], [(2.0, {0: 1.0})], [(1.0, {0: -1.0})]],
        "minimize x subject to x <= 0.5 and x >= 1: no feasible point. The dual iterates grow without bound "
        "until they are no longer finite (NaN from iteration 91); the run stops there at once with "
        "\" xxx numerical difficulties: the iterate is not finite\", code 4, and the NaN constraint values "
        "make the printed infeasibilities NaN, not 0."),
    "solve-factors-out-of-range": (2, [[(1.0, {0: 100.0, 1: -100.0}), (1.0, {0: -1.0, 1: 1.0}),
                                         (1e-100, {0: 1.0}), (1e100, {0: -1.0})]],
        "minimize (x/y)^100 + y/x + 1e-100 x + 1e100 / x: with u = x/y the optimum is min(u^100 + 1/u) + 2 = "
        f"{U ** 100 + 1 / U + 2!r} at u = 0.01^(1/101) = {U!r}, x = 1e100, y = x / u = {1e100 / U!r}. "
        "The factors x^100 and y^-100 of the first term overflow and underflow while the term itself is "
        "moderate, so the term values are formed from logarithms: code 0, both GP values within 1e-6 of "
        "the optimum."),
}
if __name__ == "__main__":
    # Writes the solver cases next to this script:  python3 make_solver_cases.py
    here = os.path.dirname(os.path.abspath(__file__))
    for name, (nvar, blocks, about) in KNOWN.items():
        write_blocks(os.path.join(here, name), nvar, blocks)
        with open(os.path.join(here, name, "about.md"), "w") as f:
            f.write(about + " Written by make_solver_cases.py.\n")
    for name, (T, dup, about) in ABOUT.items():
        write(os.path.join(here, name), T, dup)
        with open(os.path.join(here, name, "about.md"), "w") as f:
            f.write("Model: minimize 1/t subject to a constraint of T equal terms t/(2T) <= 1 (optimum 0.5 at t = 2), "
                    f"here T = {T}. " + about + " Written by make_solver_cases.py.\n")
