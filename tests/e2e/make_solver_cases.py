# Solver set-up failures that only a large model reaches with the real pool.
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
    "solve-duplicate-row": (3, True, "The objective's column of A names row 2 twice: the symbolic factorization reports "
        "\"IN SSF : Duplicate Entry in A\", then \" xxx error in sym_M\", code 6."),
}

if __name__ == "__main__":
    # Writes the solver set-up cases next to this script:  python3 make_solver_cases.py
    here = os.path.dirname(os.path.abspath(__file__))
    for name, (T, dup, about) in ABOUT.items():
        write(os.path.join(here, name), T, dup)
        with open(os.path.join(here, name, "about.md"), "w") as f:
            f.write("Model: minimize 1/t subject to a constraint of T equal terms t/(2T) <= 1 (optimum 0.5 at t = 2), "
                    f"here T = {T}. " + about + " Written by make_solver_cases.py.\n")
