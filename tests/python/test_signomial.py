"""Signomial model texts through the Python package: the same sequential GP as gpdual-model, from
the text's start or x0, against known optima; a start without a point says so, never infeasible."""

import pytest

import gpdual

SUM_BELOW = "signomial\nvariables x, y\nminimize x^2 + y^2\ntotal: x + y >= 2\n"


@pytest.mark.parametrize("text, x0, optimum, point", [
    (SUM_BELOW, {"x": 0.1, "y": 0.1}, 2.0, {"x": 1.0, "y": 1.0}),   # (1, 1) by symmetry
    ("signomial\nvariables x, y\nminimize x + y\nx*y == x + y\n", None, 4.0, {"x": 2.0, "y": 2.0}),
])
def test_a_signomial_text_reaches_its_known_optimum(text, x0, optimum, point):
    model = gpdual.Model.from_text(text)
    s = model.solve(x0=x0)
    assert s.local and s.status == "a local solution of the signomial program"
    assert "optimal" not in s.status
    assert abs(s.objective - optimum) <= 1e-6 * optimum
    for name, v in point.items():
        assert abs(s[name] - v) <= 1e-4 * v
    assert all(met for *_, met in s.constraints)


def test_no_point_from_a_start_is_never_called_infeasible():
    model = gpdual.Model.from_text(
        "signomial\nvariables x, y\nminimize x*y\nx + y >= 10\nx <= 1\ny <= 1\n")
    s = model.solve(x0={"x": 0.5, "y": 0.5})
    assert not s.local and s.status == "no feasible point found from this start"
    assert abs(s.phase_one - 5.0) <= 1e-5
    with pytest.raises(KeyError):
        model.solve(x0={"z": 1.0})


# Signomial programs written as Python expressions: the same sequential GP (the module's), against
# the published optima and closed forms, and against a local NLP solve (SciPy's SLSQP) from the
# same start.
import math  # noqa: E402


from gpdual import Const, Model, Variable  # noqa: E402


def hs71(P=25, R=40):
    # Hock and Schittkowski (1981), problem 71: 17.0140173 at (1, 4.7429994, 3.8211503, 1.3794082)
    x = Variable("x", 4)
    with gpdual.signomial():
        m = Model(x[0] * x[3] * (x[0] + x[1] + x[2]) + x[2],
                  [x.prod() >= P, ((x ** 2).sum() == R).named("sphere"), x >= 1, x <= 5])
    return m, {x: [1, 5, 5, 1]}, 17.0140173, {"x[0]": 1, "x[1]": 4.7429994, "x[2]": 3.8211503,
                                              "x[3]": 1.3794082}


def hs83(U=92, L3=20):
    # problem 83 (Colville's third): -30665.53867 at (78, 33, 29.99526, 45, 36.77581)
    x1, x2, x3, x4, x5 = (Variable("x%d" % i) for i in range(1, 6))
    with gpdual.signomial():
        g1 = 85.334407 + 0.0056858 * x2 * x5 + 0.0006262 * x1 * x4 - 0.0022053 * x3 * x5
        g2 = 80.51249 + 0.0071317 * x2 * x5 + 0.0029955 * x1 * x2 + 0.0021813 * x3 ** 2
        g3 = 9.300961 + 0.0047026 * x3 * x5 + 0.0012547 * x1 * x3 + 0.0019085 * x3 * x4
        m = Model(5.3578547 * x3 ** 2 + 0.8356891 * x1 * x5 + 37.293239 * x1 - 40792.141,
                  [g1 >= 0, g1 <= U, g2 >= 90, g2 <= 110, g3 >= L3, g3 <= 25, x1 >= 78, x1 <= 102,
                   x2 >= 33, x2 <= 45, x3 >= 27, x3 <= 45, x4 >= 27, x4 <= 45, x5 >= 27, x5 <= 45])
    return m, {x1: 78, x2: 33, x3: 27, x4: 27, x5: 27}, -30665.53867, {
        "x1": 78, "x2": 33, "x3": 29.99526, "x4": 45, "x5": 36.77581}


def tube():
    # examples/tube.gp: with the wall and buckling binding, I = 4 F L^2/(pi^2 E),
    # ro^4 = I/(pi/4 (1 - 0.95^4)), A = pi ro^2 (1 - 0.95^2)
    A, ro, ri, I = Variable("A"), Variable("ro"), Variable("ri"), Variable("I")
    pi, F, L, E = Const("pi", math.pi), 5e4, 3.0, 2e11
    with gpdual.signomial():
        m = Model(A, [(pi * ro ** 2 - pi * ri ** 2 <= A).named("area"),
                      (I <= pi / 4 * (ro ** 4 - ri ** 4)).named("inertia"),
                      F <= pi ** 2 * E * I / (4 * L ** 2), F / A <= 2.5e8, ri <= 0.95 * ro, ro <= 0.1])
    i = 4 * F * L ** 2 / (math.pi ** 2 * E)
    r = (i / (math.pi / 4 * (1 - 0.95 ** 4))) ** 0.25
    return m, {ro: 0.05, ri: 0.04, A: 0.003, I: 1e-6}, math.pi * r * r * (1 - 0.95 ** 2), {"ro": r}


def square_objective():
    # minimize x^2 - 2x + 2 = (x - 1)^2 + 1: 1 at x = 1, through s with x^2 + 2 <= 2x + s
    x = Variable("x")
    with gpdual.signomial():
        m = Model(x ** 2 - 2 * x + 2, [x <= 10])
    return m, {x: 5}, 1.0, {"x": 1.0}


def maximized_difference():
    # maximize 4x - x^2 (4 at x = 2) as minimize 1/s with s + x^2 <= 4x
    x = Variable("x")
    with gpdual.signomial():
        m = Model(4 * x - x ** 2, [x <= 10], minimize=False)
    return m, {x: 0.2}, 4.0, {"x": 2.0}


def local_nlp(model, x0):
    """SLSQP from x0 on the model's objective and constraints as written (P <= Q as Q - P >= 0)."""
    from scipy.optimize import minimize
    keys = model._keys
    start = [float(x0[k]) if k in x0 else 1.0 for k in keys]
    for v, val in x0.items():
        if isinstance(v, gpdual.VectorVariable):
            for i, xi in enumerate(val):
                start[keys.index((v.name, i))] = float(xi)
        else:
            start[keys.index(next(iter(v.terms[0][1])))] = float(val)
    at = lambda z: dict(zip(keys, z))  # noqa: E731
    sign = -1.0 if model.maximize else 1.0
    f = gpdual.Signomial.of(model.written_objective)
    cons = []
    for c in model.constraints:
        if isinstance(c, gpdual.SignomialConstraint):
            g = (lambda c: lambda z: c.large.value(at(z)) - c.small.value(at(z)))(c)
            cons.append({"type": "eq" if c.equality else "ineq", "fun": g})
        else:
            g = (lambda c: lambda z: 1.0 - c.lhs.value(at(z)))(c)
            cons.append({"type": "eq" if c.sense == "==" else "ineq", "fun": g})
    r = minimize(lambda z: sign * f.value(at(z)), start, method="SLSQP", constraints=cons,
                 bounds=[(1e-9, None)] * len(keys), options={"ftol": 1e-12, "maxiter": 500})
    return r.fun * sign


@pytest.mark.parametrize("problem", [hs71, hs83, tube, square_objective, maximized_difference])
def test_a_python_signomial_program_reaches_the_published_optimum_and_a_local_nlp_agrees(problem):
    model, x0, optimum, point = problem()
    assert isinstance(model, gpdual.SignomialModel)
    s = model.solve(x0=x0)
    assert s.local and s.status == "a local solution of the signomial program"
    assert "optimal" not in str(s).split("GP objective")[1].replace("optimal    ", "")
    assert s.objective == pytest.approx(optimum, rel=2e-7)
    for name, v in point.items():
        assert s[name] == pytest.approx(v, rel=2e-4)
    assert all(met for *_, met in s.constraints) and len(s.constraints) == len(model.constraints)
    assert all(code == 0 for phase, code, _, _ in s.steps if phase > 0)
    assert local_nlp(model, x0) == pytest.approx(s.objective, rel=1e-5)


def test_a_python_start_without_a_point_says_so_with_its_relaxation():
    x, y = Variable("x"), Variable("y")
    with gpdual.signomial():
        total = (x + y >= 10).named("total")
        found = Model(x ** 2 + y ** 2, [x + y >= 2]).solve(x0={x: 0.1, y: 0.1})
        none = Model(x * y, [total, x <= 1, y <= 1]).solve(x0={x: 0.5, y: 0.5})
    # from (0.1, 0.1) phase one finds a point, then 2 at (1, 1)
    assert found.local and found.steps[0][0] == 1 and found.objective == pytest.approx(2, rel=1e-6)
    # x + y <= 2 < 10 wherever x, y <= 1: relaxed by 10/2 at (1, 1), and never "infeasible"
    assert not none.local and none.status == "no feasible point found from this start"
    assert none.phase_one == pytest.approx(5, rel=1e-6)
    assert [n for n, _ in none.relaxation] == ["total"]
    assert none.relaxation[0][1] == pytest.approx(5, rel=1e-6)
    text = str(none)
    assert "infeasible" not in text and "optimal (" not in text and "local solution" not in text
    assert " the last point (not a solution):" in text
    with pytest.raises(KeyError):
        Model(x * y, [total]).solve(x0={Variable("z"): 1.0})


@pytest.mark.parametrize("make, message", [
    (lambda x, y: x - y, "subtraction is not allowed.*inside `with gpdual.signomial\\(\\):`"),
    (lambda x, y: x <= x + y, "a bound by a posynomial.*gpdual.signomial"),
    (lambda x, y: x + y == x * y, "needs a monomial on both sides.*gpdual.signomial"),
])
def test_outside_the_scope_a_difference_stays_a_mistake(make, message):
    with pytest.raises(gpdual.GPError, match=message):
        make(Variable("x"), Variable("y"))


@pytest.mark.parametrize("make, message", [
    (lambda x, y: x + y <= 0, "never holds"),
    (lambda x, y: x - x + y <= -1, "never holds"),
    (lambda x, y: 0 <= x + y, "always holds"),
    (lambda x, y: x / (x - y), "division by a sum of 2 terms"),
])
def test_inside_the_scope_what_never_or_always_holds_is_refused(make, message):
    with gpdual.signomial(), pytest.raises(gpdual.GPError, match=message):
        make(Variable("x"), Variable("y"))


def test_inside_the_scope_a_monomial_large_side_stays_a_gp():
    # y - x >= 1 is (1 + x)/y <= 1, so the model is a GP with a certified optimum: x + 2y >= 5
    # with x y >= 2 binding at (1, 2)
    x, y = Variable("x"), Variable("y")
    with gpdual.signomial():
        m = Model(x + 2 * y, [y - x >= 1, x * y >= 2])
    assert isinstance(m, gpdual.Model)
    s = m.solve()
    assert s.status == "optimal" and s.objective == pytest.approx(5, rel=1e-6)


# The local solution's sensitivity to each const, d ln objective/d ln K from the last GP step's
# duals, against central differences of re-solves at K exp(+-h) from the same start: HS71 (its
# product bound P and its sphere's radius squared R, an equality), HS83 (a negative objective: the
# relative change of it) and examples/tube.gp as a text (a const in a signomial constraint's
# large side and in the GP constraints).
def hs71_consts():
    return hs71(Const("P", 25), Const("R", 40))[:2]


def hs83_consts():
    return hs83(Const("U", 92), Const("L3", 20))[:2]


def tube_text():
    import os
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    return gpdual.load(os.path.join(root, "examples", "tube.gp")), None


@pytest.mark.parametrize("problem, expected", [
    (hs71_consts, {"P": 0.81153, "R": -0.37961}),
    (hs83_consts, {"U": 1.20985, "L3": -0.52791}),
    (tube_text, {"pi": -0.5, "F": 0.5, "L": 1.0, "E": -0.5, "sigma": 0.0}),
])
def test_const_sensitivities_of_a_local_solution_match_re_solves(problem, expected):
    model, x0 = problem()
    s = model.solve(x0=x0)
    assert s.local and set(s.const_sensitivity) == set(model.constants) == set(expected)
    h = 1e-4
    for name, value in model.constants.items():
        up = model.with_constants({name: value * math.exp(h)}).solve(x0=x0).objective
        down = model.with_constants({name: value * math.exp(-h)}).solve(x0=x0).objective
        difference = (math.log(abs(up)) - math.log(abs(down))) / (2 * h)
        assert s.const_sensitivity[name] == pytest.approx(difference, abs=2e-5), name
        assert s.const_sensitivity[name] == pytest.approx(expected[name], abs=1e-5), name
    # no local solution, no sensitivity
    bad = gpdual.Model.from_text("signomial\nconst c = 10\nvariables x, y\nminimize x*y\n"
                                 "x + y >= c\nx <= 1\ny <= 1\n")
    s = bad.solve(x0={"x": 0.5, "y": 0.5})
    assert not s.local and s.const_sensitivity == {"c": None} and "no local solution" in s.const_none["c"]


@pytest.mark.parametrize("problem", [hs71_consts, tube_text])
def test_a_signomial_sweep_gives_each_points_local_solution(problem):
    # Each point a sequential GP from the point before's local solution: the objective of the
    # point solved alone, and its sensitivities; a local solution is never called optimal.
    model, x0 = problem()
    name, value = next(iter(model.constants.items()))
    ranges = {name: [value * f for f in (0.9, 0.95, 1.0, 1.05)]}
    for table in (model.sweep(ranges, jobs=1), model.sweep(ranges, jobs=2, processes=False)):
        assert [r["point"][name] for r in table] == ranges[name]
        for r in table:
            alone = model.with_constants(r["point"]).solve(x0=x0)
            assert r["code"] == r["outcome"] == 0 and r["status"] == alone.status
            assert "optimal" not in r["status"]
            assert r["objective"] == pytest.approx(alone.objective, rel=1e-6)
            assert r["const_sensitivities"] == pytest.approx(alone.const_sensitivity, abs=1e-5)
            assert r["iterations"] > 0
    # the later points of a chain start from the point before: fewer GP steps than alone
    table = model.sweep(ranges, jobs=1)
    alone = [model.with_constants(r["point"]).solve().iterations for r in table]
    assert sum(r["iterations"] for r in table[1:]) < sum(alone[1:])
    # in chains of sweep.CHAIN points: the same rows on one worker, on threads and on processes
    ranges = {name: [value * (0.9 + 0.02 * k) for k in range(11)]}

    def rows(**kw):
        return [{k: v for k, v in r.items() if k != "seconds"} for r in model.sweep(ranges, **kw)]
    one = rows(jobs=1)
    assert rows(jobs=3, processes=False) == one and rows(jobs=2, processes=True) == one
    assert all(r["code"] == 0 for r in one)


def test_gpdual_model_sweep_of_a_signomial_text(tmp_path):
    # gpdual-model sweep's own code on examples/tube.gp: a row per point with its local solution,
    # A = pi ro^2 (1 - 0.95^2) where ro^4 = 4 F L^2/(pi^2 E)/(pi/4 (1 - 0.95^4)), and c:F = 1/2
    import json
    import os
    from gpdual import sweep
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    out = tmp_path / "tube.json"
    assert sweep.main([os.path.join(root, "examples", "tube.gp"), "--set", "F=4e4,6e4", "--jobs", "1",
                       "--out", str(out)]) == 0
    rows = json.loads(out.read_text())["rows"]
    assert [r["point"]["F"] for r in rows] == [4e4, 6e4]
    for r in rows:
        i = 4 * r["point"]["F"] * 9 / (math.pi ** 2 * 2e11)
        ro = (i / (math.pi / 4 * (1 - 0.95 ** 4))) ** 0.25
        assert r["status"] == "a local solution of the signomial program" and r["code"] == 0
        assert r["objective"] == pytest.approx(math.pi * ro * ro * (1 - 0.95 ** 2), rel=1e-7)
        assert r["const_sensitivities"]["F"] == pytest.approx(0.5, abs=1e-6)
