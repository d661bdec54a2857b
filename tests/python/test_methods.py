"""The iteration's two methods through the package: the adaptive one at points where the standard
one ends at the iteration limit (a degenerate optimum of the box, a point of the gate network of
bench/sweep_bench.py), and no wrong "optimal" on the adversarial cases of ../shared/trust."""

import concurrent.futures as cf
import json
import math
import os
import sys

import pytest

import gpdual

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
TRUST = os.path.join(os.path.dirname(ROOT), "shared", "trust")
ORDERS = ("natural", "amd", "camd", "nd")


def box_volume(awall, afloor):
    """The box's largest volume for 8 Afloor <= Awall: walls, floor and high bind up to Awall =
    12 Afloor (h = 2w, w d = Afloor, 4 w^2 + 4 Afloor = Awall); beyond it floor, high and short
    (d = w/2) bind and the walls no longer do, so w^2 = 2 Afloor and the volume is w^3. At
    Awall = 12 Afloor both hold and the optimal multipliers are not unique."""
    if awall <= 12 * afloor:
        return 2 * math.sqrt(awall / 4 - afloor) * afloor
    return (2 * afloor) ** 1.5


# Two points of the box sweep over Awall 80..120 x Afloor 9..11 (100 x 100) just past the line
# Awall = 12 Afloor, where the standard method ended at the iteration limit.
BOX_POINTS = [{"Awall": 80 + 40 * 73 / 99, "Afloor": 9 + 2 * 6 / 99},
              {"Awall": 80 + 40 * 85 / 99, "Afloor": 9 + 2 * 26 / 99}]


@pytest.mark.parametrize("order", ORDERS)
def test_adaptive_method_reaches_the_degenerate_box_optimum(order):
    box = gpdual.load(os.path.join(ROOT, "examples", "box.gp"))
    for row in box.sweep(BOX_POINTS, order=order, method="adaptive", jobs=1):
        p = row["point"]
        assert 12 * p["Afloor"] < p["Awall"] < 12.1 * p["Afloor"]
        assert row["code"] == 0, row
        assert row["objective"] == pytest.approx(box_volume(p["Awall"], p["Afloor"]), rel=1e-6)


def test_adaptive_method_solves_a_gate_network_point_where_the_standard_one_stalled():
    """bench/sweep_bench.py's 1,001-variable network at Amax = 1512 (a point of its sweep), where
    the standard method in the amd order ends at the iteration limit with the dual infeasibility
    stuck near 5e-6; CVXOPT's solvers.gp on the same model gives the reference."""
    cvxopt = pytest.importorskip("cvxopt")
    sys.path.insert(0, os.path.join(ROOT, "bench"))
    from sweep_bench import gates_text
    model = gpdual.Model.from_text(gates_text(500), "gates", {"Amax": 1512.0})
    s = model.solve(order="amd", method="adaptive")
    assert s.code == 0
    reference = cvxopt_optimum(model)
    assert s.objective == pytest.approx(reference, rel=1e-6)


def cvxopt_optimum(model):
    """The objective of CVXOPT's solvers.gp on the model's own arrays (tight tolerances)."""
    from cvxopt import matrix, solvers, spmatrix
    keys, (nvar, blocks, coefficients, start, variables, exponents) = model._arrays()
    vals, rows, cols = [], [], []
    for j in range(len(coefficients)):
        for q in range(start[j], start[j + 1]):
            vals.append(float(exponents[q]))
            rows.append(j)
            cols.append(int(variables[q]) - 1)
    F = spmatrix(vals, rows, cols, (len(coefficients), nvar))
    g = matrix([math.log(c) for c in coefficients])
    r = solvers.gp([int(b) for b in blocks], F, g,
                   options={"show_progress": False, "abstol": 1e-10, "reltol": 1e-10,
                            "feastol": 1e-10, "maxiters": 200})
    assert r["status"] == "optimal"
    return math.exp(r["primal objective"])


def wrong_optimal(kind, optimum, r):
    """As ../shared/trust/run.py judges: "optimal" on a case without an optimum, or with a value or
    a primal number that is wrong."""
    if r["code"] != 0:
        return False
    if kind in ("infeasible", "unbounded"):
        return True
    numbers = [r["dual_objective"], r["primal_objective"], r["primal_infeasibility"]]
    numbers += list(r["t"]) + list(r["constraint_values"])
    if not all(math.isfinite(v) for v in numbers):
        return True
    return optimum is not None and not abs(r["dual_objective"] - optimum) <= 1e-6 * abs(optimum)


@pytest.mark.skipif(not os.path.isdir(TRUST), reason="no ../shared/trust beside the repository")
@pytest.mark.parametrize("order", ORDERS)
def test_no_wrong_optimal_on_the_trust_cases_in_the_adaptive_method(order):
    with open(os.path.join(TRUST, "expect.json")) as f:
        expect = json.load(f)

    def one(name):
        try:
            r = gpdual._gpdual.solve_folder(os.path.join(TRUST, "cases", name), order,
                                            method="adaptive")
        except ValueError:  # a folder the reader refuses
            return None
        return name if wrong_optimal(expect[name]["kind"], expect[name]["optimum"], r) else None

    with cf.ThreadPoolExecutor(4) as pool:
        wrong = [n for n in pool.map(one, sorted(expect)) if n is not None]
    assert len(expect) == 214
    assert wrong == []


@pytest.mark.parametrize("asked, taken", [("auto", "amd"), ("amd", "amd"), ("nd", "nd"),
                                          ("natural", "natural")])
def test_the_result_names_the_order_its_factor_was_made_in(asked, taken):
    # a 48-term model: auto's factor is light, so it keeps AMD's order
    r = gpdual.solve_folder(os.path.join(ROOT, "tests", "data", "gp-testsets", "rijc787"), order=asked)
    assert r["code"] == 0 and r["order"] == taken
