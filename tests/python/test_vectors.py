"""Element-wise arithmetic on indexed variables with numpy coefficients, and models composed of
models: the same GP as the one written out term by term, against CVXOPT and a closed form."""
import math

import numpy as np
import pytest

import gpdual
from gpdual import Const, Model, Variable

C = np.array([1.0, 2.0, 3.0, 4.0])
A = np.array([4.0, 3.0, 2.0, 1.0])


def test_vector_arithmetic_is_the_model_written_out():
    # minimize c . x subject to a . (1/x) <= 1: x_i = sqrt(a_i/c_i) S, optimum S^2 with
    # S = sum sqrt(a_i c_i) (Lagrange), and CVXOPT's gp on the same terms
    x = Variable("x", 4)
    written = Model(sum(C[i] * x[i] for i in range(4)),
                    [(sum(A[i] / x[i] for i in range(4)) <= 1).named("budget"),
                     *[x[i] <= 100 for i in range(4)]])
    vector = Model(C @ x, [(A.dot(1 / x) <= 1).named("budget"), x <= 100])
    assert [b for b in vector._blocks()] == [b for b in written._blocks()]
    for form in (x.dot(C), np.dot(C, x), (C * x).sum(), (x * C).sum(), sum(C * x)):
        assert form.terms == (C @ x).terms
    s, t = vector.solve(), written.solve()
    S = np.sqrt(A * C).sum()
    assert s.objective == pytest.approx(S ** 2, rel=1e-7) and t.objective == s.objective
    assert s[x] == pytest.approx(np.sqrt(A / C) * S, rel=1e-6)
    assert s.sensitivity["budget"] == pytest.approx(1.0, rel=1e-6)
    from cvxopt import matrix, solvers
    solvers.options["show_progress"] = False
    F = matrix(np.vstack([np.eye(4), -np.eye(4), np.eye(4)]))
    g = matrix(np.concatenate([np.log(C), np.log(A), np.log(np.full(4, 0.01))]))
    r = solvers.gp([4, 4, 1, 1, 1, 1], F, g)
    assert r["status"] == "optimal"
    assert math.exp(r["primal objective"]) == pytest.approx(s.objective, rel=1e-6)
    assert np.exp(np.array(r["x"]).ravel()) == pytest.approx(s[x], rel=1e-5)


@pytest.mark.parametrize("make, written", [
    (lambda x, y: C * x + 1 / x, lambda x, y, i: C[i] * x[i] + 1 / x[i]),
    (lambda x, y: x * y / C, lambda x, y, i: x[i] * y[i] / C[i]),
    (lambda x, y: C / (x ** 2), lambda x, y, i: C[i] / x[i] ** 2),
    (lambda x, y: (x + y) * 2, lambda x, y, i: (x[i] + y[i]) * 2),
    (lambda x, y: list(C) * x, lambda x, y, i: C[i] * x[i]),
    (lambda x, y: Const("k", list(A)) * x[0:4], lambda x, y, i: Const("k", list(A))[i] * x[i]),
])
def test_element_wise_operations_give_the_entries_as_written(make, written):
    x, y = Variable("x", 4), Variable("y", 4)
    v = make(x, y)
    assert len(v) == 4
    for i in range(4):
        assert v[i].terms == written(x, y, i).terms


@pytest.mark.parametrize("make, message", [
    (lambda x: x + np.ones(3), "vectors of 4 and 3 entries"),
    (lambda x: x * np.ones((2, 2)), "must be 1-d"),
    (lambda x: x - C, "subtraction is not allowed"),
])
def test_element_wise_mistakes_are_refused(make, message):
    with pytest.raises(gpdual.GPError, match=message):
        make(Variable("x", 4))


def beam():
    """min h b subject to M/(b h^2) <= 1 (the stress) and h <= 2b: 4 b^3 = M, area 2 b^2."""
    h, b, load = Variable("h"), Variable("b"), Variable("load")
    return Model(h * b, [(Const("M", 2.0) * load / (b * h ** 2) <= 1).named("stress"), h <= 2 * b,
                         (load >= 1).named("load")])


def test_a_model_composed_of_prefixed_models():
    left, right = beam().prefixed("left", shared=["load"]), beam().prefixed("right", shared=["load"])
    whole = Model(left.objective_as_written + right.objective_as_written,
                  [left, right, (left.var("h") <= 2 * right.var("h")).named("order")])
    s = whole.solve()
    b = (2.0 / 4) ** (1 / 3)
    assert s.status == "optimal" and s.objective == pytest.approx(4 * b * b, rel=1e-7)
    assert set(s.values_by_name()) == {"left_h", "left_b", "right_h", "right_b", "load"}
    assert s["left_h"] == pytest.approx(2 * b, rel=1e-6) and s["load"] == pytest.approx(1, rel=1e-6)
    assert whole.keys == ["left_stress", "left_h <= 2*left_b", "left_load", "right_stress",
                          "right_h <= 2*right_b", "right_load", "order"]
    # each beam half the objective: relaxing one stress by 1 + e saves (1/2)(2/3) e, the shared load 2/3
    assert s.sensitivity["left_stress"] == pytest.approx(1 / 3, rel=1e-5)
    assert s.sensitivity["left_load"] + s.sensitivity["right_load"] == pytest.approx(2 / 3, rel=1e-5)
    assert left.var("h").terms == left.var("left_h").terms == Variable("left_h").terms
    assert whole.constants == {"M": 2.0}
    text = Model.from_text(whole.to_text())
    assert text.solve().objective == pytest.approx(s.objective, rel=1e-9)
    with pytest.raises(gpdual.GPError, match="label 'left_stress' is given to two constraints"):
        Model(left.objective_as_written, [left, left])


def test_a_signomial_part_in_a_gp_whole_makes_a_signomial_model():
    x, y = Variable("x"), Variable("y")
    with gpdual.signomial():
        part = Model(x + y, [(x + y >= 2).named("total")])
    whole = Model(x ** 2 + y ** 2, [part.prefixed("p", shared=[x, y]), x <= 5])
    assert isinstance(whole, gpdual.SignomialModel) and whole.keys == ["p_total", "x <= 5"]
    s = whole.solve(x0={x: 0.5, y: 0.5})
    assert s.local and s.objective == pytest.approx(2, rel=1e-6)
