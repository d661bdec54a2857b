#!/usr/bin/python3
"""Times CVXOPT's solvers.gp on one model folder: cvx_time.py FOLDER

Reads the five files with the cross-check's reader (tests/xcheck/gpcheck.py), builds CVXOPT's
(K, F, g) once, and times solvers.gp alone, in processor seconds, with CVXOPT's default
tolerances. Prints one line: status iterations objective seconds, where the objective is the GP's
objective evaluated at CVXOPT's point and the iterations are counted from CVXOPT's progress lines
(its result does not give them), which go to a string.
"""

import contextlib
import io
import math
import os
import re
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "xcheck"))
import gpcheck  # noqa: E402


def main(folder):
    from cvxopt import matrix, solvers, spmatrix
    model = gpcheck.read_model(folder)
    blocks = [(lo, hi) for k, (lo, hi) in enumerate(model.blocks) if k == 0 or hi > lo]
    terms = [j for lo, hi in blocks for j in range(lo, hi)]
    vals, rows, cols = [], [], []
    for i, j in enumerate(terms):
        for v, e in model.expo[j].items():
            vals.append(e)
            rows.append(i)
            cols.append(v)
    F = spmatrix(vals, rows, cols, (len(terms), model.nvar))
    g = matrix([math.log(model.c[j]) for j in terms])
    K = [hi - lo for lo, hi in blocks]
    progress = io.StringIO()
    t0 = time.process_time()
    try:
        with contextlib.redirect_stdout(progress):
            result = solvers.gp(K, F, g, options={"show_progress": True})
    except (ValueError, ArithmeticError) as error:
        print("error 0 nan %.6g %s" % (time.process_time() - t0, str(error).replace(" ", "_")))
        return 0
    seconds = time.process_time() - t0
    steps = re.findall(r"^\s*(\d+):", progress.getvalue(), re.M)
    value = model.block_value(0, list(result["x"])) if result["x"] is not None else float("nan")
    print("%s %s %.15g %.6g" % (result["status"].replace(" ", "_"), steps[-1] if steps else "-",
                                value, seconds))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
