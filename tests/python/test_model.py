"""GP models as Python expressions and as model texts: known optima, sensitivities, vectors,
equalities, maximization, round trips through the model language, and the refusals of what is not a
GP."""
import math
import os

import numpy as np
import pytest

import gpdual
from gpdual import GPError, Model, Variable


def close(a, b, tol=1e-6):
    return abs(a - b) <= tol * max(1.0, abs(b))


def test_the_box_of_the_gp_tutorial():
    # maximize h w d s.t. 2(h w + h d) <= 100, w d <= 10, 0.5 <= h/w <= 2, 0.5 <= d/w <= 2: walls,
    # floor and h/w <= 2 bind, so h = 2w, w = sqrt(15), d = 10/sqrt(15), volume 20 sqrt(15), and the
    # sensitivities of walls, floor and high are 5/6, 2/3 and 1/6.
    h, w, d = Variable("h"), Variable("w"), Variable("d")
    walls = (2 * (h * w + h * d) <= 100).named("walls")
    high = h / w <= 2
    s = Model(h * w * d, [walls, (w * d <= 10).named("floor"), h / w >= 0.5, high, d / w >= 0.5,
                          d / w <= 2], minimize=False).solve()
    assert s.status == "optimal" and s.code == 0 and s.iterations > 0
    assert close(s.objective, 20 * math.sqrt(15))
    assert close(s[h], 2 * math.sqrt(15), 1e-5) and close(s["w"], math.sqrt(15), 1e-5)
    assert close(s[d], 10 / math.sqrt(15), 1e-5)
    assert close(s.sensitivity["walls"], 5 / 6, 1e-6) and close(s.sensitivity["floor"], 2 / 3, 1e-6)
    assert close(s.sensitivity[walls], 5 / 6, 1e-6) and close(s.sensitivity[high], 1 / 6, 1e-6)


def test_vector_variables_and_sums():
    # sum of x_i + 1/x_i with x_i >= 2: 2.5 each at x = 2
    x = Variable("x", 4)
    s = Model(sum(x[i] + 1 / x[i] for i in range(4)), [2 / xi <= 1 for xi in x]).solve(order="amd")
    assert close(s.objective, 10.0)
    assert np.allclose(s[x], 2.0, rtol=1e-6) and np.allclose(s["x"], s[x])


def test_a_monomial_equality_and_its_sensitivity():
    # minimize 1/(t1 t2) s.t. t1 + t2 <= 1, t1/t2 == b at b = 0.5: t = (1/3, 2/3), f* = (1+b)^2/b = 4.5,
    # and -d ln f*/d ln b = 1 - 2b/(1+b) = 1/3.
    t1, t2 = Variable("t1"), Variable("t2")
    s = Model(1 / (t1 * t2), [t1 + t2 <= 1, (t1 / t2 == 0.5).named("ratio")]).solve(report=True)
    assert close(s.objective, 4.5) and close(s[t1], 1 / 3, 1e-6) and close(s[t2], 2 / 3, 1e-6)
    assert close(s.sensitivity["ratio"], 1 / 3, 1e-5)
    assert "  all done, termination code=    0" in s.report


def test_the_algebra_of_monomials_and_posynomials():
    x, y = Variable("x"), Variable("y")
    m = (2 * x ** 2 / y) ** 0.5
    assert isinstance(m, gpdual.Monomial) and close(m.terms[0][0], math.sqrt(2))
    assert m.terms[0][1] == {("x", None): 1.0, ("y", None): -0.5}
    p = (x + y) ** 2  # like terms combined into the first: x^2 + 2xy + y^2
    X, Y = ("x", None), ("y", None)
    assert p.terms == [(1.0, {X: 2.0}), (2.0, {X: 1.0, Y: 1.0}), (1.0, {Y: 2.0})]
    assert close(p.value({X: 1.0, Y: 2.0}), 9.0)
    assert close((x * y / x).value({("x", None): 5.0, ("y", None): 3.0}), 3.0)
    assert (3 / x).terms == [(3.0, {("x", None): -1.0})]


@pytest.mark.parametrize("expression, message", [
    (lambda x, y: x - y, "subtraction is not allowed"),
    (lambda x, y: -x, "negation is not allowed"),
    (lambda x, y: x * -2, "-2 is not a positive number"),
    (lambda x, y: x + (-1), "-1 is not a positive number"),
    (lambda x, y: 0.0 * y, "0.0 is not a positive number"),
    (lambda x, y: x / (x + y), "division by a posynomial"),
    (lambda x, y: 1 / (x + y), "division by a posynomial"),
    (lambda x, y: (x + y) ** 0.5, "positive integer power"),
    (lambda x, y: (x + y) ** -1, "positive integer power"),
    (lambda x, y: x <= x + y, "a bound by a posynomial"),
    (lambda x, y: x + y >= x, "a bound by a posynomial"),
    (lambda x, y: x + y == x, "needs a monomial on both sides"),
    (lambda x, y: Model(x + y, minimize=False), "only a monomial can be maximized"),
    (lambda x, y: Model(x, [x * y]), "is not a constraint"),
    (lambda x, y: bool(x <= y), "no truth value"),
    (lambda x, y: x ** math.inf, "finite number"),
])
def test_what_is_not_a_gp_is_refused_at_once(expression, message):
    with pytest.raises(GPError, match=message):
        expression(Variable("x"), Variable("y"))


@pytest.mark.parametrize("constraints, status", [
    (lambda x, w: [(x <= 0.5).named("top"), x >= 1, w[0] <= 2, w[1] >= 1], "infeasible"),
    (lambda x, w: [(x * w[0] <= 5).named("top"), w[1] >= 1], "unbounded"),
])
def test_no_optimum_shows_no_result_and_keeps_the_last_iterate(constraints, status):
    # minimize x / w[0] * w[1]; the iterate where such a solve stops has numbers, none of them a result
    x, w = Variable("x"), Variable("w", 2)
    s = Model(x / w[0] * w[1], constraints(x, w)).solve()
    assert (s.status, s.objective) == (status, None) and s.outcome in (1, 2)
    assert math.isnan(s[x]) and np.isnan(s[w]).all() and s[w].shape == (2,)
    assert all(math.isnan(v) for v in s.values_by_name().values())
    assert s.sensitivity["top"] is None and set(s.sensitivity.values()) == {None}
    last = s.last_iterate
    assert isinstance(last.objective, float) and isinstance(last.sensitivity["top"], float)
    assert isinstance(last[x], float) and last.values_by_name().keys() == s.values_by_name().keys()


ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def test_a_model_text_loads_solves_and_round_trips():
    # examples/box.gp is the tutorial box written in gpdual-model's language: "maximize h*w*d" stays
    # a maximization, the largest volume 20 sqrt 15, walls 5/6.
    m = gpdual.load(ROOT + "/examples/box.gp")
    s = m.solve()
    assert m.maximize and "maximize " in m.to_text()
    assert close(s.objective, 20 * math.sqrt(15)) and close(s["h"], 2 * math.sqrt(15), 1e-5)
    assert close(s.sensitivity["walls"], 5 / 6, 1e-6)
    again = gpdual.Model.from_text(m.to_text()).solve()
    assert again.objective == s.objective and again["w"] == s["w"]


def test_a_terms_value_does_not_depend_on_the_order_of_its_factors():
    # 0.1 * 0.7 * 0.3 is 0.021 multiplied from the right, 0.020999999999999998 from the left: a model
    # text and its round trip, whose factors are written in other orders, must give the same value.
    x, y, z = Variable("x"), Variable("y"), Variable("z")
    at = {("x", None): 0.1, ("y", None): 0.7, ("z", None): 0.3}
    values = {(x * y * z).value(at), (z * y * x).value(at), (y * z * x).value(at)}
    assert len(values) == 1 and close(values.pop(), 0.021, 1e-15)


def test_an_equality_survives_the_text_and_back():
    t1, t2 = Variable("t1"), Variable("t2")
    m = Model(1 / (t1 * t2), [t1 + t2 <= 1, (t1 / t2 == 0.5).named("ratio")])
    text = m.to_text()
    back = gpdual.Model.from_text("variables t1, t2\nminimize 1/(t1*t2)\nt1 + t2 <= 1\nratio: t1/t2 == 0.5\n")
    assert [c.sense for c in back.constraints] == ["<=", "=="]
    for model in (m, back, gpdual.Model.from_text(text)):
        assert close(model.solve().objective, 4.5)
    assert close(back.solve().sensitivity["ratio"], 1 / 3, 1e-5)


def test_mistakes_in_a_model_text_name_the_file_line_and_column():
    with pytest.raises(gpdual.ModelTextError) as e:
        gpdual.Model.from_text("variables x\nminimize x - 1\n", "m.gp")
    assert isinstance(e.value, ValueError)
    assert (e.value.file, e.value.line, e.value.column) == ("m.gp", 2, 12)
    assert str(e.value).startswith("m.gp:2:12: error: ")


def test_the_outcome_and_its_certificate_by_name():
    # b <= 2 sqrt(a0 a1) <= 100 against b >= 200: infeasible, phase one s* = 2^(1/3), the least
    # relaxation widens "floor" and "mean" by factors whose product is 2.
    b, a0, a1 = Variable("b"), Variable("a0"), Variable("a1")
    chain = Model(a0 * a1, [(b >= 200).named("floor"), (b <= 2 * a0 ** 0.5 * a1 ** 0.5).named("mean"),
                            a0 <= 50, a1 <= 50])
    s = chain.solve()
    assert (s.status, s.outcome) == ("infeasible", 2) and s.code in (3, 4)
    c = s.certificate
    assert close(c["phase_one"], 2 ** (1 / 3), 1e-5) and c["phase_one_bound"] > 1
    assert sorted(k for k, _ in c["relaxation"]) == ["floor", "mean"]
    assert close(math.prod(f for _, f in c["relaxation"]), 2.0, 1e-5)
    # minimize x y subject to x <= 5, y >= 5: unbounded as x runs to 0
    x, y = Variable("x"), Variable("y")
    u = Model(x * y, [x <= 5, y >= 5]).solve()
    assert (u.status, u.outcome) == ("unbounded", 1) and u.certificate["direction"]["x"] < 0
    # minimize x y subject to x y >= 2 + 10 x: optimal at the infimum 2, not attained
    n = Model(x * y, [x * y >= 2 + 10 * x]).solve()
    assert n.status == "optimal" and not n.attained and close(n.objective, 2.0, 1e-6)
    assert n.certificate["direction"]["y"] > 0 > n.certificate["direction"]["x"]


def vector_of(name, n):
    return Variable(name, n)


@pytest.mark.parametrize("make, message", [
    (lambda: Variable("a b"), "variable name 'a b' is not a name of the model language: a name is "
                              "letters, digits and '_', not starting with a digit"),
    (lambda: Variable(""), "variable name '' is not a name of the model language"),
    (lambda: Variable("x\nminimize y"), r"variable name 'x\\nminimize y' is not a name"),
    (lambda: Variable("sum"), "'sum' is a keyword and cannot name a variable"),
    (lambda: Variable("w[1]"), r"variable name 'w\[1\]' is not a name"),  # an element, not a name
    (lambda: Variable(7), "variable name 7 is not a string"),
    (lambda: vector_of("9w", 3), "variable name '9w' is not a name"),
    (lambda: (Variable("x") <= 1).named("lo w"), "constraint label 'lo w' is not a label of the "
                                                 "model language: a label is a name, or a name "
                                                 "with whole-number indices"),
    (lambda: (Variable("x") <= 1).named("sum"), "constraint label 'sum' is not a label of the model "
                                                 "language: 'sum' is a keyword and cannot label"),
    (lambda: (Variable("x") <= 1).named("for"), "constraint label 'for' is not a label"),
    (lambda: (Variable("x") <= 1).named("arr[ 3]"), r"constraint label 'arr\[ 3\]' is not a label"),
    (lambda: Model(Variable("x"), [(Variable("x") <= 2).named("c"), (Variable("x") >= 1).named("c")]),
     "label 'c' is given to two constraints"),
    (lambda: Model(Variable("w") + vector_of("w", 2)[0]), "'w' names both a variable and a vector"),
])
def test_names_the_language_refuses_are_refused_at_once(make, message):
    with pytest.raises(GPError, match=message):
        make()


def test_names_survive_to_text_and_from_text():
    # Python's w[0] .. w[2] are named so in the text too (declared w[0..2]); labels, an indexed
    # label and a labelled equality come back as written. A text's 2-D array comes back in
    # row-major order (x[1,10] after x[1,9]), so its text reads again.
    x, w = Variable("x"), Variable("w", 3)
    m = Model(x + sum(1 / wi for wi in w),
              [(w[0] * w[1] * w[2] <= x).named("vol"), (w[2] >= 2).named("arr[3]"),
               (w[0] == 2 * w[1]).named("ratio"), x <= 100])
    text = m.to_text()
    assert "variables w[0..2], x" in text
    back = Model.from_text(text)
    assert [(c.label, c.sense) for c in back.constraints] == [
        (c.label, c.sense) for c in m.constraints]
    s, t = m.solve(), back.solve()
    assert s.values_by_name().keys() == t.values_by_name().keys() == {"w[0]", "w[1]", "w[2]", "x"}
    for name, v in s.values_by_name().items():
        assert close(t[name], v, 1e-6)
    assert np.allclose(t["w"], s[w], rtol=1e-6) and close(t["w[2]"], s[w[2]], 1e-6)
    assert close(t.sensitivity["ratio"], s.sensitivity["ratio"], 1e-5)
    grid = Model.from_text("variables x[1..2, 1..11]\nminimize sum(i = 1..2, j = 1..11, x[i,j] + 1/x[i,j])\n")
    again = Model.from_text(grid.to_text())
    assert list(again.solve().values_by_name()) == ["x[%d,%d]" % (i, j) for i in (1, 2) for j in range(1, 12)]


def test_powers_of_sums_combine_like_terms_as_the_binomial_theorem_says():
    x, y, z = Variable("x"), Variable("y"), Variable("z")
    X, Y = ("x", None), ("y", None)
    for k in (10, 22):
        p = (x + y) ** k
        assert [c for c, _ in p.terms] == [float(math.comb(k, i)) for i in range(k + 1)]
        assert [e for _, e in p.terms] == [{X: k - i, Y: i} if 0 < i < k else {X: k} if i == 0
                                           else {Y: k} for i in range(k + 1)]
    assert len(((x + y + z) ** 30).terms) == math.comb(32, 2)
    assert len(((1 + x + x ** 2) ** 40).terms) == 81  # exponents 0..80: dependent, counted as built
    assert ((x + x) ** 3).terms == [(8.0, {X: 3.0})]


# The language's expansion bound, refused before the terms are built (each case would take minutes
# and gigabytes if multiplied out); the message is the language's.
@pytest.mark.parametrize("expression, message", [
    (lambda v: sum(v[:10]) ** 16, "expanding this power gives more than 19999 terms"),
    (lambda v: (v[0] + v[1]) ** 20000, "expanding this power gives more than 19999 terms"),
    (lambda v: (v[0] + v[1] + v[0] * v[1]) ** 200, "expanding this power gives more than 19999 terms"),
    (lambda v: sum(v[:100]) * sum(v[100:19999]), "expanding this product gives more than 19999 terms"),
    (lambda v: (1 + v[0] + v[0] ** 2) ** 9999, "the expansion takes more than 10000000 steps"),
    (lambda v: sum(v[:5000]) * sum(v[i] ** 2 for i in range(5000)),
     "the expansion takes more than 10000000 steps"),
])
def test_expansions_past_the_languages_bound_are_refused(expression, message):
    v = list(Variable("v", 20000))
    with pytest.raises(gpdual.GPError, match=message):
        expression(v)


# Exponents that no double arithmetic solves, in a Model and in gpdual.gp's arguments; the ends
# themselves (1e150, 1e-150) are taken.
@pytest.mark.parametrize("build, message", [
    (lambda x, w: Model(x ** 1e155), "exponent 1e\\+155 of 'x' is larger than 1e150 in magnitude"),
    (lambda x, w: Model(x + 1 / x ** 1.7e308), "exponent -1.7e\\+308 of 'x' is larger than 1e150"),
    (lambda x, w: Model(x * x ** 1e150 * x ** 1e150), "exponent 2e\\+150 of 'x' is larger"),
    (lambda x, w: Model(x, [w[1] ** 1e-310 <= 2]),
     "exponent 1e-310 of 'w\\[1\\]' is smaller than 1e-150 in magnitude, so its power is 1"),
    (lambda x, w: Model(x, [x == w[0] ** -1e151]), "exponent 1e\\+151 of 'w\\[0\\]' is larger"),
    (lambda x, w: Model(x ** 1e150 + x ** -1e-150 + x ** 1e6), None),
])
def test_exponents_beyond_double_arithmetic_are_refused(build, message):
    x, w = Variable("x"), Variable("w", 2)
    if message is None:
        build(x, w)
    else:
        with pytest.raises(gpdual.GPError, match=message):
            build(x, w)


@pytest.mark.parametrize("F, G, message", [
    ([[1e155]], None, "F\\[0, 0\\] = 1e\\+155 is larger than 1e150 in magnitude"),
    ([[1.0, 0.0], [0.0, -1e-310]], None, "F\\[1, 1\\] = -1e-310 is smaller than 1e-150"),
    ([[1.0], [-1.0]], [[-1e200]], "G\\[0, 0\\] = -1e\\+200 is larger than 1e150"),
])
def test_gp_refuses_exponents_beyond_double_arithmetic(F, G, message):
    F = np.array(F)
    K = [F.shape[0]]
    args = dict(G=np.array(G), h=np.zeros(1)) if G is not None else {}
    with pytest.raises(gpdual.ModelError, match=message):
        gpdual.gp(K, F, np.zeros(F.shape[0]), **args)


def test_a_solve_past_max_memory_is_refused_before_it_starts():
    # one term in 2,000 variables: a dense block of 2 million entries in the factor (about 0.2 GB);
    # the optimum of sum x_i + 1/prod x_i is n + 1 at x = 1
    import functools
    x = gpdual.Variable("x", 2000)
    m = gpdual.Model(sum(x[i] for i in range(2000)) +
                     1 / functools.reduce(lambda a, b: a * b, [x[i] for i in range(2000)]), [])
    with pytest.raises(gpdual.ModelError, match="GB of memory"):
        m.solve(max_memory=0.01)
    s = m.solve(max_memory=100)
    assert s.status == "optimal" and s.objective == pytest.approx(2001, rel=1e-6)
