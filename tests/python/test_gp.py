"""gpdual.gp against cvxopt.solvers.gp: the classic test problems, generated GPs, the monomial
constraints G x <= h and A x = b, CVXOPT's box example with its import changed, threads, errors."""
import math
import os
import subprocess
import sys
import threading

import numpy as np
import pytest

import gpdual

cvxopt = pytest.importorskip("cvxopt")
from cvxopt import matrix, solvers  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "xcheck"))
import gpcheck  # noqa: E402  the cross-check's own reader of model folders and its random GPs

solvers.options["show_progress"] = False
TESTSETS = os.path.join(ROOT, "tests", "data", "gp-testsets")


def same(value, ref, tol=1e-6):
    return abs(value - ref) <= tol * max(1.0, abs(ref))


def both(K, F, g, **kw):
    """gpdual's and CVXOPT's results; CVXOPT's is {"status": "failed"} where it raises."""
    ours = gpdual.gp(K, matrix(F), matrix(g), **{k: matrix(v) for k, v in kw.items()})
    try:
        theirs = solvers.gp(K, matrix(F), matrix(g), **{k: matrix(v) for k, v in kw.items()})
    except (ArithmeticError, ValueError):
        theirs = {"status": "failed"}
    return ours, theirs


def agree(ours, theirs):
    """The optimum lies in CVXOPT's bracket [dual, primal objective] (log values; it stops with a gap
    of about 1e-6): gpdual's dual GP value within 1e-6 of it, its primal GP objective within 1e-5
    (its point may violate the constraints by up to 1e-6 in all)."""
    lo, hi = theirs["dual objective"], theirs["primal objective"]
    return (lo - 1e-6 <= ours["dual objective"] <= hi + 1e-6
            and lo - 1e-5 <= ours["primal objective"] <= hi + 1e-5)


SMALL = sorted(name for name in os.listdir(TESTSETS)
               if os.path.isdir(os.path.join(TESTSETS, name))
               and len(gpcheck.read_model(os.path.join(TESTSETS, name)).c) < 1000)


@pytest.mark.parametrize("name", SMALL)
def test_classic_problems_agree_with_cvxopt(name):
    K, F, g = gpcheck.cvxopt_problem(gpcheck.read_model(os.path.join(TESTSETS, name)))
    ours, theirs = both(K, F, g)
    if ours["status"] == "optimal" and theirs["status"] == "optimal":
        assert agree(ours, theirs)


@pytest.mark.parametrize("seed", range(1, 101))
def test_generated_gps_agree_with_cvxopt(seed):
    K, F, g = gpcheck.cvxopt_problem(gpcheck.random_gp("small" if seed <= 60 else "medium", seed))
    ours, theirs = both(K, F, g)
    assert ours["status"] == "optimal"
    if theirs["status"] == "optimal":
        assert agree(ours, theirs)
        assert np.allclose(np.array(ours["znl"]), np.array(theirs["znl"]), atol=1e-4)


def long_constraint_problem(v, seed):
    """minimize sum a_i / t_i + t_1 t_v subject to one constraint of v terms b_i t_i t_(i+1)^0.5
    (indices cyclic) <= 1 and t_1 / t_2 <= 2: a long posynomial whose terms share variables."""
    rng = np.random.default_rng(seed)
    F, g = [], []
    for i in range(v):
        row = np.zeros(v)
        row[i] = -1.0
        F.append(row)
        g.append(math.log(rng.uniform(0.5, 2.0)))
    row = np.zeros(v)
    row[0] = row[v - 1] = 1.0
    F.append(row)
    g.append(0.0)
    for i in range(v):
        row = np.zeros(v)
        row[i] += 1.0
        row[(i + 1) % v] += 0.5
        F.append(row)
        g.append(math.log(rng.uniform(0.5, 2.0) / v))
    row = np.zeros(v)
    row[0], row[1] = 1.0, -1.0
    F.append(row)
    g.append(math.log(0.5))
    return [v + 1, v, 1], np.array(F), np.array(g)


@pytest.mark.parametrize("order", ["amd", "camd"])
def test_a_long_posynomial_constraint_agrees_with_cvxopt(order):
    """The ordered modes keep a long constraint's Hessian block as a rank-one row of the augmented
    matrix; the optimum is CVXOPT's."""
    K, F, g = long_constraint_problem(300, 5)
    ours = gpdual.gp(K, matrix(F), matrix(g), order=order)
    theirs = solvers.gp(K, matrix(F), matrix(g))
    assert ours["status"] == "optimal" and theirs["status"] == "optimal"
    assert agree(ours, theirs)
    assert np.allclose(np.array(ours["x"]), np.array(theirs["x"]), atol=1e-4)


# minimize 1/(t1 t2) s.t. t1 + t2 <= 1 (posynomial), t1 <= 0.4 (G x <= h), t1 t2^-1 = 0.5 (A x = b):
# t1 = 0.5 t2 and t1 + t2 <= 1 give t1 = 1/3, t2 = 2/3 (t1 <= 0.4 holds): optimum 4.5.
MONOMIAL_K = [1, 2]
MONOMIAL = dict(F=np.array([[-1.0, -1.0], [1.0, 0.0], [0.0, 1.0]]), g=np.zeros(3),
                G=np.array([[1.0, 0.0]]), h=np.array([math.log(0.4)]),
                A=np.array([[1.0, -1.0]]), b=np.array([math.log(0.5)]))


def test_monomial_inequalities_and_equalities():
    K, (F, g, G, h, A, b) = MONOMIAL_K, (MONOMIAL[k] for k in "F g G h A b".split())
    ours, theirs = both(K, F, g, G=G, h=h, A=A, b=b)
    assert ours["status"] == "optimal"
    assert same(math.exp(ours["primal objective"]), 4.5)
    assert same(ours["primal objective"], theirs["primal objective"])
    assert np.allclose(np.exp(np.array(ours["x"]).ravel()), [1 / 3, 2 / 3], rtol=1e-6)
    for key in ("snl", "sl", "znl", "zl", "y"):
        assert np.allclose(np.array(ours[key]), np.array(theirs[key]), atol=1e-5), key
    # numpy in, numpy out
    plain = gpdual.gp(K, F, g, G=G, h=h, A=A, b=b)
    assert isinstance(plain["x"], np.ndarray) and plain["x"].shape == (2,)


def whole_as_int(v):
    """Tuples of v's entries, the whole numbers among them Python ints."""
    if isinstance(v, list):
        return tuple(whole_as_int(e) for e in v)
    return int(v) if v == int(v) else v


ARGUMENT_FORMS = {
    "numpy, by columns": lambda a: np.asfortranarray(a),
    "numpy, a strided view": lambda a: np.repeat(a, 2, axis=-1)[..., ::2],
    "numpy, rows reversed in memory": lambda a: np.ascontiguousarray(a[::-1])[::-1],
    "numpy, big-endian": lambda a: a.astype(">f8"),
    "numpy, vectors as columns": lambda a: a.reshape(-1, 1) if a.ndim == 1 else a,
    "lists": lambda a: a.tolist(),
    "tuples, whole numbers as ints": lambda a: whole_as_int(a.tolist()),
    "cvxopt": lambda a: matrix(a),
    "cvxopt, vectors as rows": lambda a: matrix(a).T if a.ndim == 1 else matrix(a),
    "cvxopt sparse": lambda a: cvxopt.sparse(matrix(a)) if a.ndim == 2 else matrix(a),
}


@pytest.mark.parametrize("form", sorted(ARGUMENT_FORMS))
def test_every_form_of_the_arguments_is_read_as_the_same_model(form):
    args = {k: ARGUMENT_FORMS[form](v) for k, v in MONOMIAL.items()}
    ours = gpdual.gp(MONOMIAL_K, **args)
    plain = gpdual.gp(MONOMIAL_K, **MONOMIAL)
    assert ours.keys() == plain.keys()
    for key, value in plain.items():
        if isinstance(value, np.ndarray):
            assert np.array_equal(np.array(ours[key]).reshape(-1), value), key
        elif isinstance(value, dict):  # the outcome: NaN where a figure is not known
            assert repr(ours[key]) == repr(value), key
        else:
            assert ours[key] == value, key


def test_cvxopt_matrices_of_integers_are_read_as_their_doubles():
    # the box example's exponents, whole numbers: cvxopt makes an integer matrix of them
    rows = [[-1, 1, 1, 0, -1, 1, 0, 0], [-1, 1, 0, 1, 1, -1, 1, -1], [-1, 0, 1, 1, 0, 0, -1, 1]]
    g = cvxopt.log(matrix([1.0, 2 / 100.0, 2 / 100.0, 1 / 1000.0, 0.5, 1 / 2.0, 0.5, 1 / 2.0]))
    K = [1, 2, 1, 1, 1, 1, 1]
    assert matrix(rows).typecode == "i"
    ours = gpdual.gp(K, matrix(rows), g)
    plain = gpdual.gp(K, matrix(rows, tc="d"), g)
    assert ours["status"] == "optimal" and ours.keys() == plain.keys()
    for key in ("x", "snl", "znl", "primal objective", "dual objective", "iterations"):
        assert list(ours[key]) == list(plain[key]) if key in ("x", "snl", "znl") else ours[key] == plain[key]


@pytest.mark.parametrize("kw", [{}, dict(G=MONOMIAL["G"], h=MONOMIAL["h"]),
                                dict(G=MONOMIAL["G"], h=MONOMIAL["h"], A=MONOMIAL["A"], b=MONOMIAL["b"])])
def test_the_vectors_are_cvxopt_columns_of_doubles_as_cvxopt_makes_them(kw):
    K, F, g = MONOMIAL_K, MONOMIAL["F"], MONOMIAL["g"]
    ours, theirs = both(K, F, g, **kw)
    assert set(theirs) <= set(ours)
    for key in ("x", "snl", "sl", "y", "znl", "zl"):
        assert type(ours[key]) is type(theirs[key]), key
        assert (ours[key].size, ours[key].typecode) == (theirs[key].size, theirs[key].typecode), key
        assert np.allclose(np.array(ours[key]), np.array(theirs[key]), atol=1e-5), key


def test_each_result_has_vectors_of_its_own():
    # cvxopt's vectors are copies of a column of zeros kept for each size; none is shared
    K, F, g = MONOMIAL_K, matrix(MONOMIAL["F"]), matrix(MONOMIAL["g"])
    first, second = gpdual.gp(K, F, g), gpdual.gp(K, F, g)
    x = list(second["x"])
    for r in (first, second):
        assert r["x"] is not r["snl"] and r["snl"] is not r["znl"]
    first["x"][0] = 123.0
    first["snl"][0] = 123.0
    assert list(second["x"]) == x and 123.0 not in list(second["snl"])
    third = gpdual.gp(K, F, g)
    assert list(third["x"]) == x and list(third["snl"]) == list(second["snl"])


def test_the_box_example_runs_with_only_its_import_changed():
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    out = subprocess.run(["/usr/bin/python3", os.path.join(HERE, "box_cvxopt_example.py")],
                         capture_output=True, text=True, env=env, check=True).stdout
    h, w, d = (float(part.split("=")[1]) for part in out.strip().split(","))
    # maximize h w d s.t. 2(h w + h d) <= 100, w d <= 1000, 0.5 <= h/w <= 2, 0.5 <= d/w <= 2: the
    # largest volume is CVXOPT's own (the optimal box is not unique, so the sides are not compared).
    F = matrix([[-1., 1., 1., 0., -1., 1., 0., 0.], [-1., 1., 0., 1., 1., -1., 1., -1.],
                [-1., 0., 1., 1., 0., 0., -1., 1.]])
    g = cvxopt.log(matrix([1.0, 2 / 100.0, 2 / 100.0, 1 / 1000.0, 0.5, 1 / 2.0, 0.5, 1 / 2.0]))
    best = math.exp(-solvers.gp([1, 2, 1, 1, 1, 1, 1], F, g)["primal objective"])
    assert abs(h * w * d / best - 1) <= 1e-5
    assert 2 * (h * w + h * d) <= 100 * (1 + 1e-6) and w * d <= 1000
    assert 0.5 - 1e-6 <= h / w <= 2 + 1e-6 and 0.5 - 1e-6 <= d / w <= 2 + 1e-6


def test_two_threads_solve_at_once():
    K, F, g = gpcheck.cvxopt_problem(gpcheck.read_model(os.path.join(TESTSETS, "jha88")))
    alone = gpdual.gp(K, F, g)
    results = [None, None]

    def work(k):
        results[k] = gpdual.gp(K, F, g)

    threads = [threading.Thread(target=work, args=(k,)) for k in range(2)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for r in results:
        assert np.array_equal(r["x"], alone["x"]) and r["primal objective"] == alone["primal objective"]


def test_a_call_after_one_of_the_same_pattern_is_a_fresh_solve():
    """A thread keeps the order and symbolic factorization of its last pattern for its next call:
    each result is the one a fresh thread gets, to the bit, whether the pattern is the last one's
    (the same model, other coefficients, other exponents at the same places) or not (one entry of
    F moved, the sizes kept)."""
    K, F, g = gpcheck.cvxopt_problem(gpcheck.read_model(os.path.join(TESTSETS, "car")))
    dense = np.array(matrix(F))
    logc = np.array(g).reshape(-1)
    rng = np.random.default_rng(7)
    scaled = dense.copy()
    scaled[dense != 0] *= 1.0 + 0.01 * rng.random(int(np.count_nonzero(dense)))
    moved = dense.copy()
    row = next(r for r in range(moved.shape[0]) if 0 < np.count_nonzero(moved[r]) < moved.shape[1])
    j, k = np.flatnonzero(moved[row])[0], np.flatnonzero(moved[row] == 0)[0]
    moved[row, k], moved[row, j] = moved[row, j], 0.0
    models = [(dense, logc), (dense, logc + 0.05 * rng.random(logc.size)), (scaled, logc),
              (moved, logc), (dense, logc)]

    def fresh(F, g):
        out = []
        t = threading.Thread(target=lambda: out.append(gpdual.gp(K, F, g)))
        t.start()
        t.join()
        return out[0]

    keys = ("status", "x", "snl", "znl", "y", "primal objective", "dual objective", "gap",
            "primal slack", "dual slack", "iterations", "code")
    statuses = []
    for F_, g_ in models:
        ours, ref = gpdual.gp(K, F_, g_), fresh(F_, g_)
        statuses.append(ours["status"])
        for key in keys:
            a, b = np.asarray(ours[key]), np.asarray(ref[key])
            assert np.array_equal(a, b, equal_nan=a.dtype.kind == "f"), key
    assert statuses[:3] == ["optimal"] * 3 and statuses[4] == "optimal"


@pytest.mark.parametrize("change, message", [
    (dict(K=[2]), "term counts"),
    (dict(K=[1, 1]), "term counts"),
    (dict(g=np.zeros(2)), "term counts"),
    (dict(G=np.eye(3)), "n = 2 columns"),
    (dict(b=np.zeros(2)), "one entry of h, b per row"),
    (dict(h=np.array([math.inf])), "positive finite"),
    (dict(F=np.zeros((3, 2, 1))), "F must be a matrix"),
    # what numpy cannot make an array of numbers of, or a cast would cut, says so
    (dict(F=[[1.0, 2.0], [3.0]]), r"F must be a matrix of numbers \(.*\): ValueError: setting an "
                                  "array element with a sequence"),
    (dict(F=[["a", 1.0]]), "F must be a matrix of numbers .*could not convert string to float"),
    (dict(g=cvxopt.spmatrix([1.0], [0], [0])), "g must be a dense vector .*not a cvxopt.spmatrix"),
    (dict(h=[[1.0], [2.0, 3.0]]), "h must be a vector of numbers: ValueError"),
    (dict(F=np.array([[1 + 1j, 1.0]])), "F must be real, not complex"),
    (dict(G=cvxopt.spmatrix([1j], [0], [0], (1, 2))), "G must be real, not complex"),
    (dict(A=matrix([1 + 1j, 1.0], (1, 2))), "A must be real, not complex"),
    (dict(K=["1"]), "term counts"),
    (dict(K=None), "term counts"),
])
def test_arguments_that_make_no_gp_raise_a_model_error(change, message):
    args = {**MONOMIAL, "K": MONOMIAL_K, **change}
    with pytest.raises(gpdual.ModelError, match=message):
        gpdual.gp(**args)


def test_a_model_gpdual_cannot_take_raises_a_value_error():
    with pytest.raises(gpdual.ModelError, match="term counts"):
        gpdual.gp([2], np.eye(1), np.zeros(1))
    with pytest.raises(ValueError, match="readin error"):
        gpdual.solve_folder(os.path.join(ROOT, "tests", "e2e", "read-ccoef-not-positive"))


def test_solve_folder_gives_the_known_optimum():
    r = gpdual.solve_folder(os.path.join(ROOT, "examples", "demo"), order="amd")
    assert r.code == gpdual.OPTIMAL and same(r.dual_objective, 60.0)
    assert np.allclose(r.t, [2.0, 1.0, 0.5], rtol=1e-5)


def test_the_status_says_infeasible_or_unbounded_with_the_certificate():
    # log space: minimize x subject to y >= log 2 and y <= 0 as G x <= h: infeasible (2/y <= 1
    # against y <= 1), and the objective falls freely: both.
    F, g = np.array([[1.0, 0.0]]), np.array([0.0])
    G, h = np.array([[0.0, -1.0], [0.0, 1.0]]), np.array([-math.log(2.0), 0.0])
    r = gpdual.gp([1], F, g, G, h)
    assert r["status"] == "primal and dual infeasible" and r["outcome"]["code"] == 5
    assert r["outcome"]["phase_one_bound"] == pytest.approx(math.sqrt(2.0), rel=1e-5)
    assert r["outcome"]["direction"][0] < 0
    # minimize x subject to x >= 1: optimal, nothing extra
    ok = gpdual.gp([1], F, g, np.array([[-1.0, 0.0]]), np.array([0.0]))
    assert ok["status"] == "optimal" and ok["outcome"]["extra_solves"] == 0
