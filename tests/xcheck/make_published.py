#!/usr/bin/python3
"""Writes the published GP models of tests/data/published/ as model folders, with optima.json.

Each model is transcribed from its source as a GP in the variables x1..xn
(index 0 here is x1): blocks[0] is the objective, blocks[1..] the constraints
g(x) <= 1, each a list of (coefficient, {variable: exponent}) terms.  Each
folder's about.md says where the model and its optimum come from.

optima.json holds, per model, the optimum of the GP as written here (derived
from the published figure where the source states the problem as a
maximization or with another objective) and the relative precision of the
published figure; precision 0 marks an optimum known in closed form.

Run: /usr/bin/python3 tests/xcheck/make_published.py tests/data/published
"""

import json
import math
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gpcheck  # noqa: E402


def mono(coef, **exps):
    """A term: coefficient and exponents given as x1=..., x2=..."""
    return (coef, {int(name[1:]) - 1: e for name, e in exps.items()})


EXACT = 0.0        # a closed-form optimum, compared with gpdual as it stands

MODELS = {}

# Duffin, Peterson, Zener (1967), chapter I: 400 cubic yards of gravel ferried in
# an open box; bottom and sides $10/yd^2, ends $20/yd^2, $0.10 per trip.
MODELS["dpz-gravel-box"] = (3, [
    [mono(40.0, x1=-1, x2=-1, x3=-1), mono(20.0, x1=1, x3=1),
     mono(10.0, x1=1, x2=1), mono(40.0, x2=1, x3=1)],
], 100.0, EXACT)

# The same box with bottom and sides from scrap, at most 4 yd^2: 2 x1 x3 + x1 x2 <= 4.
MODELS["dpz-gravel-box-scrap"] = (3, [
    [mono(40.0, x1=-1, x2=-1, x3=-1), mono(40.0, x2=1, x3=1)],
    [mono(0.5, x1=1, x3=1), mono(0.25, x1=1, x2=1)],
], 60.0, EXACT)

# Hock & Schittkowski (1981), problem 18: min 0.01 x1^2 + x2^2, x1 x2 >= 25,
# x1^2 + x2^2 >= 25 (not posynomial, inactive, left out), 2 <= x1 <= 50, x2 <= 50.
MODELS["hs018"] = (2, [
    [mono(0.01, x1=2), mono(1.0, x2=2)],
    [mono(25.0, x1=-1, x2=-1)],
    [mono(2.0, x1=-1)],
    [mono(1.0 / 50.0, x1=1)],
    [mono(1.0 / 50.0, x2=1)],
], 5.0, EXACT)

# HS 29: max x1 x2 x3 subject to x1^2 + 2 x2^2 + 4 x3^2 <= 48; f* = -16 sqrt(2).
MODELS["hs029"] = (3, [
    [mono(1.0, x1=-1, x2=-1, x3=-1)],
    [mono(1.0 / 48.0, x1=2), mono(2.0 / 48.0, x2=2), mono(4.0 / 48.0, x3=2)],
], 1.0 / (16.0 * math.sqrt(2.0)), EXACT)

# HS 36: max x1 x2 x3 subject to x1 + 2 x2 + 2 x3 <= 72, x1 <= 20, x2 <= 11, x3 <= 42; f* = -3300.
MODELS["hs036"] = (3, [
    [mono(1.0, x1=-1, x2=-1, x3=-1)],
    [mono(1.0 / 72.0, x1=1), mono(2.0 / 72.0, x2=1), mono(2.0 / 72.0, x3=1)],
    [mono(1.0 / 20.0, x1=1)],
    [mono(1.0 / 11.0, x2=1)],
    [mono(1.0 / 42.0, x3=1)],
], 1.0 / 3300.0, EXACT)

# HS 37 (Rosenbrock's parcel problem): max x1 x2 x3 subject to x1 + 2 x2 + 2 x3 <= 72,
# x_i <= 42; f* = -3456.
MODELS["hs037"] = (3, [
    [mono(1.0, x1=-1, x2=-1, x3=-1)],
    [mono(1.0 / 72.0, x1=1), mono(2.0 / 72.0, x2=1), mono(2.0 / 72.0, x3=1)],
    [mono(1.0 / 42.0, x1=1)],
    [mono(1.0 / 42.0, x2=1)],
    [mono(1.0 / 42.0, x3=1)],
], 1.0 / 3456.0, EXACT)

# HS 41: min 2 - x1 x2 x3 subject to x1 + 2 x2 + 2 x3 - x4 = 0, x1, x2, x3 <= 1, x4 <= 2;
# f* = 52/27.  With x4 eliminated: max x1 x2 x3 subject to x1 + 2 x2 + 2 x3 <= 2.
MODELS["hs041"] = (3, [
    [mono(1.0, x1=-1, x2=-1, x3=-1)],
    [mono(0.5, x1=1), mono(1.0, x2=1), mono(1.0, x3=1)],
    [mono(1.0, x1=1)],
    [mono(1.0, x2=1)],
    [mono(1.0, x3=1)],
], 13.5, EXACT)           # 1 / (2 - 52/27)

# HS 45: min 2 - x1 x2 x3 x4 x5 / 120 subject to x_i <= i; f* = 1.  Here min 120 / (x1...x5).
MODELS["hs045"] = (5, [
    [mono(120.0, x1=-1, x2=-1, x3=-1, x4=-1, x5=-1)],
] + [[mono(1.0 / i, **{"x%d" % i: 1})] for i in range(1, 6)], 1.0, EXACT)

# HS 64: min 5 x1 + 50000/x1 + 20 x2 + 72000/x2 + 10 x3 + 144000/x3 subject to
# 4/x1 + 32/x2 + 120/x3 <= 1, x_i >= 1e-5; f* = 6299.842428.
MODELS["hs064"] = (3, [
    [mono(5.0, x1=1), mono(50000.0, x1=-1), mono(20.0, x2=1), mono(72000.0, x2=-1),
     mono(10.0, x3=1), mono(144000.0, x3=-1)],
    [mono(4.0, x1=-1), mono(32.0, x2=-1), mono(120.0, x3=-1)],
] + [[mono(1e-5, **{"x%d" % i: -1})] for i in range(1, 4)], 6299.842428, 2e-10)

# HS 72: min 1 + x1 + x2 + x3 + x4 subject to 4/x1 + 2.25/x2 + 1/x3 + 0.25/x4 <= 0.0401,
# 0.16/x1 + 0.36/x2 + 0.64/x3 + 0.64/x4 <= 0.010085, 0.001 <= x_i <= (5 - i) 1e5;
# f* = 727.67937.
MODELS["hs072"] = (4, [
    [mono(1.0), mono(1.0, x1=1), mono(1.0, x2=1), mono(1.0, x3=1), mono(1.0, x4=1)],
    [mono(4.0 / 0.0401, x1=-1), mono(2.25 / 0.0401, x2=-1), mono(1.0 / 0.0401, x3=-1),
     mono(0.25 / 0.0401, x4=-1)],
    [mono(0.16 / 0.010085, x1=-1), mono(0.36 / 0.010085, x2=-1), mono(0.64 / 0.010085, x3=-1),
     mono(0.64 / 0.010085, x4=-1)],
] + [[mono(0.001, **{"x%d" % i: -1})] for i in range(1, 5)]
  + [[mono(1.0 / ((5 - i) * 1e5), **{"x%d" % i: 1})] for i in range(1, 5)], 727.67937, 2e-8)

# HS 93 (transformer design): min 0.0204 x1 x4 (x1 + x2 + x3) + 0.0187 x2 x3 (x1 + 1.57 x2 + x4)
# + 0.0607 x1 x4 x5^2 (x1 + x2 + x3) + 0.0437 x2 x3 x6^2 (x1 + 1.57 x2 + x4) subject to
# 0.001 x1 x2 x3 x4 x5 x6 >= 2.07 and
# 0.00062 x1 x4 x5^2 (x1 + x2 + x3) + 0.00058 (x1 + 1.57 x2 + x4) x2 x3 x6^2 <= 1;
# f* = 135.075961.
MODELS["hs093"] = (6, [
    [mono(0.0204, x1=2, x4=1), mono(0.0204, x1=1, x2=1, x4=1), mono(0.0204, x1=1, x3=1, x4=1),
     mono(0.0187, x1=1, x2=1, x3=1), mono(0.0187 * 1.57, x2=2, x3=1), mono(0.0187, x2=1, x3=1, x4=1),
     mono(0.0607, x1=2, x4=1, x5=2), mono(0.0607, x1=1, x2=1, x4=1, x5=2),
     mono(0.0607, x1=1, x3=1, x4=1, x5=2),
     mono(0.0437, x1=1, x2=1, x3=1, x6=2), mono(0.0437 * 1.57, x2=2, x3=1, x6=2),
     mono(0.0437, x2=1, x3=1, x4=1, x6=2)],
    [mono(2070.0, x1=-1, x2=-1, x3=-1, x4=-1, x5=-1, x6=-1)],
    [mono(0.00062, x1=2, x4=1, x5=2), mono(0.00062, x1=1, x2=1, x4=1, x5=2),
     mono(0.00062, x1=1, x3=1, x4=1, x5=2),
     mono(0.00058, x1=1, x2=1, x3=1, x6=2), mono(0.00058 * 1.57, x2=2, x3=1, x6=2),
     mono(0.00058, x2=1, x3=1, x4=1, x6=2)],
], 135.075961, 2e-8)

# Svanberg (1987), the cantilever beam of five hollow square segments:
# min 0.0624 (x1 + ... + x5) subject to 61/x1^3 + 37/x2^3 + 19/x3^3 + 7/x4^3 + 1/x5^3 <= 1;
# f* = 1.340.
MODELS["svanberg-cantilever"] = (5, [
    [mono(0.0624, **{"x%d" % i: 1}) for i in range(1, 6)],
    [mono(a, **{"x%d" % i: -3}) for i, a in zip(range(1, 6), (61.0, 37.0, 19.0, 7.0, 1.0))],
], 1.340, 4e-4)


def main(out):
    optima = {}
    for name, (nvar, blocks, optimum, precision) in MODELS.items():
        gpcheck.write_model(os.path.join(out, name), gpcheck.model_from_blocks(nvar, blocks))
        optima[name] = {"optimum": optimum, "precision": precision}
    with open(os.path.join(out, "optima.json"), "w") as handle:
        json.dump(optima, handle, indent=1)
        handle.write("\n")


if __name__ == "__main__":
    main(sys.argv[1])
