#!/usr/bin/python3
"""Families of feasible, bounded geometric programs for the benchmarks, written as model folders.

  gpgen.py FAMILY SIZE SEED FOLDER      writes one model (the five files) into FOLDER
  gpgen.py FAMILY SIZE SEED             prints its sizes: m n na p

Families (SIZE is the family's own size parameter):
  floorplan  SIZE rectangles on a grid of ceil(sqrt(SIZE)) columns, row by row. Each cell has a
             width w, a height h and the right and top edges X, Y of its place; area w h >= A and
             aspect ratios w/h, h/w <= alpha; in every row X(left) + w <= X, in every column
             Y(below) + h <= Y; the last cell of a row ends by the width W, of a column by the
             height H. Minimize the bounding box W H (one monomial).
  gates      SIZE gates, numbered in topological order; gate i takes one or two inputs from the ten
             gates before it (the first SIZE/20 are primary inputs, gates without fanout drive the
             outputs). Size x >= 1, arrival time T: T(input) + D(i) <= T(i) with the Elmore delay
             D(i) = r c_int + sum over the fanout j of r c_in x_j / x_i + r (c_w + C_L) / x_i, and
             T(output) <= Dmax. Minimize the area sum a_i x_i. Dmax is 1.05 times the longest path
             with every x = 5, so that point (with x > 1) is strictly feasible.
  random     SIZE variables; SIZE/2 objective terms and SIZE/2 constraints of 2 to 4 terms with
             random sparse exponents (1 to 3 variables each, in -2..2), scaled so that a random
             point t0 gives each constraint a value in 0.5..0.8; each constraint also carries the
             box terms t_v / U and L / t_v of two variables (every variable once), which bound
             every variable and keep t0 strictly feasible.
  unconstrained  SIZE variables, no constraint: for every variable the terms c t_v and c' / t_v
             and one random sparse monomial (2 or 3 variables); bounded, with the minimum attained.
  banded     SIZE variables, SIZE/2 constraints of 8 terms on the 9 consecutive variables around
             position 2k (the k-th), 2 or 3 of them a term (exponents in -2..2), scaled so that the
             constraint's value at t = 1 lies in 0.5..0.8 (t = 1 is strictly feasible). Fifteen of
             every sixteen constraints are balanced on their own (the 8th term's exponents cancel
             the other seven's); the objective's ceil(SIZE/24) terms cancel the rest, variable v
             in term v mod that count, so every variable's exponents sum to 0 over all terms: the
             uniform weights are a positive dual feasible point and the optimum is attained. The
             optimal point is not unique (at 800 variables, seed 4, the terms with a dual weight
             above 1e-8 span 636 directions).
  onesum     SIZE variables and one SIZE-term constraint: minimize sum a_v / t_v subject to
             sum b_v t_v <= 1, a and b in 0.1..10; the optimum is (sum sqrt(a_v b_v))^2
             (onesum_optimum), at t_v = sqrt(a_v / b_v) / sum sqrt(a_v b_v).

Variables, terms and constraints are numbered in the order they are made; the same FAMILY SIZE
SEED always gives the same files.
"""

import math
import os
import random
import sys


class Builder:
    """Collects the blocks of a GP: block 0 the objective, then one block per constraint; a term is
    (coefficient, {variable: exponent})."""

    def __init__(self):
        self.nvar = 0
        self.objective = []
        self.constraints = []

    def var(self):
        self.nvar += 1
        return self.nvar - 1

    def constraint(self, terms):
        self.constraints.append(terms)

    def sizes(self):
        blocks = [self.objective] + self.constraints
        n = sum(len(b) for b in blocks)
        na = len(self.objective) + sum(len(e) for b in blocks for _, e in b)
        return self.nvar + 1, n, na, len(self.constraints)

    def write(self, folder):
        os.makedirs(folder, exist_ok=True)
        blocks = [self.objective] + self.constraints
        values, rows, counts, coefs = [], [], [], []
        for k, block in enumerate(blocks):
            for coef, expo in block:
                column = [(1, 1.0)] if k == 0 else []
                column += [(v + 2, float(e)) for v, e in sorted(expo.items()) if e != 0]
                counts.append(len(column))
                rows += [r for r, _ in column]
                values += [e for _, e in column]
                coefs.append(coef)
        m, n = self.nvar + 1, len(coefs)

        def real(v):
            return "%.16E\n" % v    # always a decimal point: no implied decimals

        with open(os.path.join(folder, "acoef.dat"), "w") as out:
            out.write("%d %d %d\n" % (m, n, len(values)))
            out.writelines(real(v) for v in values)
        with open(os.path.join(folder, "arowidx.dat"), "w") as out:
            out.writelines("%d\n" % r for r in rows)
        with open(os.path.join(folder, "acolumn.dat"), "w") as out:
            out.writelines("%d\n" % c for c in counts)
        with open(os.path.join(folder, "ccoef.dat"), "w") as out:
            out.writelines(real(c) for c in coefs)
        with open(os.path.join(folder, "terms.dat"), "w") as out:
            out.write("%d\n" % len(self.constraints))
            out.writelines("%d\n" % len(b) for b in blocks)


def rounded(v):
    return float("%.12g" % v)


def floorplan(size, rng):
    g = Builder()
    cols = max(1, math.ceil(math.sqrt(size)))
    cell = {}
    for q in range(size):
        cell[q // cols, q % cols] = (g.var(), g.var(), g.var(), g.var())   # w, h, X, Y
    width, height = g.var(), g.var()
    g.objective.append((1.0, {width: 1, height: 1}))
    for (a, b), (w, h, x, y) in sorted(cell.items()):
        area = rounded(rng.uniform(1.0, 4.0))
        alpha = rounded(rng.uniform(1.5, 3.0))
        g.constraint([(area, {w: -1, h: -1})])
        g.constraint([(1.0 / alpha, {w: 1, h: -1})])
        g.constraint([(1.0 / alpha, {h: 1, w: -1})])
        left = cell.get((a, b - 1))
        g.constraint(([(1.0, {left[2]: 1, x: -1})] if left else []) + [(1.0, {w: 1, x: -1})])
        below = cell.get((a - 1, b))
        g.constraint(([(1.0, {below[3]: 1, y: -1})] if below else []) + [(1.0, {h: 1, y: -1})])
        if (a, b + 1) not in cell:
            g.constraint([(1.0, {x: 1, width: -1})])
        if (a + 1, b) not in cell:
            g.constraint([(1.0, {y: 1, height: -1})])
    return g


def gates(size, rng):
    g = Builder()
    x = [g.var() for _ in range(size)]
    t = [g.var() for _ in range(size)]
    inputs = max(1, size // 20)
    fanin = [[] for _ in range(size)]
    fanout = [[] for _ in range(size)]
    for i in range(inputs, size):
        lo = max(0, i - 10)
        for j in rng.sample(range(lo, i), min(i - lo, rng.choice((1, 2)))):
            fanin[i].append(j)
            fanout[j].append(i)
    r = [rounded(rng.uniform(0.8, 1.2)) for _ in range(size)]
    cin = [rounded(rng.uniform(0.8, 1.2)) for _ in range(size)]
    cw = [rounded(rng.uniform(0.1, 0.5)) + (3.0 if not fanout[i] else 0.0) for i in range(size)]
    cint = 0.2

    def delay_terms(i, over):
        """D(i) / T(over) as terms."""
        terms = [(rounded(r[i] * cint), {t[over]: -1})]
        terms += [(rounded(r[i] * cin[j]), {x[j]: 1, x[i]: -1, t[over]: -1}) for j in fanout[i]]
        terms.append((rounded(r[i] * cw[i]), {x[i]: -1, t[over]: -1}))
        return terms

    def delay(i, s):
        return r[i] * cint + sum(r[i] * cin[j] for j in fanout[i]) + r[i] * cw[i] / s

    arrival = [0.0] * size
    for i in range(size):
        arrival[i] = max([arrival[j] for j in fanin[i]] + [0.0]) + delay(i, 5.0)
    dmax = rounded(1.05 * max(arrival))
    for i in range(size):
        g.objective.append((rounded(rng.uniform(1.0, 3.0)), {x[i]: 1}))
    for i in range(size):
        g.constraint([(1.0, {x[i]: -1})])
        if not fanin[i]:
            g.constraint(delay_terms(i, i))
        for j in fanin[i]:
            g.constraint([(1.0, {t[j]: 1, t[i]: -1})] + delay_terms(i, i))
        if not fanout[i]:
            g.constraint([(1.0 / dmax, {t[i]: 1})])
    return g


def sparse_exponents(rng, nvar, k):
    vs = rng.sample(range(nvar), min(nvar, k))
    return {v: rng.choice((-2, -1, -0.5, 0.5, 1, 2)) for v in vs}


def value_at(expo, logt):
    return math.exp(sum(e * logt[v] for v, e in expo.items()))


def random_family(size, rng):
    g = Builder()
    for _ in range(size):
        g.var()
    logt = [rng.uniform(-1.0, 1.0) for _ in range(size)]
    for _ in range(max(1, size // 2)):
        g.objective.append((rounded(10 ** rng.uniform(-1, 1)),
                            sparse_exponents(rng, size, rng.randint(1, 3))))
    order = list(range(size))
    rng.shuffle(order)
    bound = math.exp(4.0)     # every variable in [e^-4, e^4]; t0 lies in [e^-1, e]
    for k in range(0, size, 2):
        box = []
        for v in order[k:k + 2]:
            box += [(rounded(1.0 / bound), {v: 1}), (rounded(1.0 / bound), {v: -1})]
        at_box = sum(c * value_at(e, logt) for c, e in box)
        raw = [(10 ** rng.uniform(-1, 1), sparse_exponents(rng, size, rng.randint(1, 3)))
               for _ in range(rng.randint(2, 4))]
        at = sum(c * value_at(e, logt) for c, e in raw)
        scale = rng.uniform(0.5, 0.8) / at
        g.constraint([(rounded(c * scale), e) for c, e in raw] + box)
        assert sum(c * value_at(e, logt) for c, e in g.constraints[-1]) < 0.8 + at_box + 1e-9
    return g


def unconstrained(size, rng):
    g = Builder()
    for _ in range(size):
        g.var()
    for v in range(size):
        g.objective.append((rounded(10 ** rng.uniform(-1, 1)), {v: 1}))
        g.objective.append((rounded(10 ** rng.uniform(-1, 1)), {v: -1}))
        g.objective.append((rounded(10 ** rng.uniform(-1, 1)),
                            sparse_exponents(rng, size, rng.randint(2, 3))))
    return g


def banded(size, rng, every=16):
    g = Builder()
    for _ in range(size):
        g.var()
    total = [0.0] * size
    for k in range(max(1, size // 2)):
        lo = min(max(0, 2 * k - 4), max(0, size - 9))
        window = list(range(lo, min(size, lo + 9)))
        raw = [(10 ** rng.uniform(-1, 1), sparse_exponents(rng, len(window), rng.randint(2, 3)))
               for _ in range(7 if k % every else 8)]
        if k % every:
            last = {}
            for _, expo in raw:
                for v, e in expo.items():
                    last[v] = last.get(v, 0.0) - e
            raw.append((10 ** rng.uniform(-1, 1), {v: e for v, e in last.items() if e != 0}))
        raw = [(c, {window[v]: e for v, e in expo.items()}) for c, expo in raw]
        scale = rng.uniform(0.5, 0.8) / sum(c for c, _ in raw)
        g.constraint([(rounded(c * scale), e) for c, e in raw])
        for _, expo in raw:
            for v, e in expo.items():
                total[v] += e
    count = max(2, math.ceil(size / 24))
    g.objective = [(rounded(10 ** rng.uniform(-1, 1)), {}) for _ in range(count)]
    for v in range(size):
        if total[v] != 0:
            g.objective[v % count][1][v] = -total[v]
    return g


def onesum(size, rng):
    g = Builder()
    for _ in range(size):
        g.var()
    g.objective = [(rounded(10 ** rng.uniform(-1, 1)), {v: -1}) for v in range(size)]
    g.constraint([(rounded(10 ** rng.uniform(-1, 1)), {v: 1}) for v in range(size)])
    return g


def onesum_optimum(g):
    """The minimum of an onesum model: (sum over v of sqrt(a_v b_v))^2."""
    return sum(math.sqrt(a * b) for (a, _), (b, _) in zip(g.objective, g.constraints[0])) ** 2


FAMILIES = {
    "floorplan": floorplan,
    "gates": gates,
    "random": random_family,
    "unconstrained": unconstrained,
    "onesum": onesum,
    "banded": banded,
}


def build(family, size, seed):
    return FAMILIES[family](size, random.Random("%s-%d-%d" % (family, size, seed)))


def main(argv):
    if len(argv) not in (4, 5) or argv[1] not in FAMILIES:
        print(__doc__)
        return 2
    g = build(argv[1], int(argv[2]), int(argv[3]))
    if len(argv) == 5:
        g.write(argv[4])
    else:
        print("%d %d %d %d" % g.sizes())
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
