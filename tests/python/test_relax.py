"""The least change of the consts (Model.relax_constants, gpdual-model's --diagnose constants) with
free=: only the consts it names change, for a model text and for a Python model of Consts."""

import pytest

import gpdual
from gpdual import Const, GPError, Model, Variable

# b >= F (the span, a requirement), b <= 2 sqrt(a0 a1), a0 <= c[0] A, a1 <= c[1] A: feasible once
# sqrt(c[0] c[1]) A/F >= 1/2, twice what it is.
TEXT = gpdual.Model.from_text("const F = 200\nconst A = 50\nconst c[0..1] = (1, 1)\nvariables b a0 a1\n"
                              "minimize a0*a1\nspan: b >= F\nb <= 2*a0^0.5*a1^0.5\n"
                              "a0 <= c[0]*A\na1 <= c[1]*A\n")


def _python_chain():
    b, a0, a1 = Variable("b"), Variable("a0"), Variable("a1")
    A, c = Const("A", 50), Const("c", [1, 1])
    return Model(a0 * a1, [(b >= Const("F", 200)).named("span"), b <= 2 * a0 ** 0.5 * a1 ** 0.5,
                           a0 <= c[0] * A, a1 <= c[1] * A])


@pytest.mark.parametrize("model", [TEXT, _python_chain()], ids=["text", "python"])
@pytest.mark.parametrize("free, may, product", [
    (None, {"F", "A", "c[0]", "c[1]"}, None),   # the product of the sizes 2, F lowered among them
    (["A"], {"A"}, 2.0),
    ("F", {"F"}, 0.5),
    ("c", {"c[0]", "c[1]"}, 4.0),               # a const array's name: its elements
    ("c[1], A", {"A"}, 2.0),                    # c[1]'s factor counts half: A alone doubles
])
def test_only_the_free_consts_change(model, free, may, product):
    assert model.solve().outcome == 2
    change = model.relax_constants(free=free)
    assert change.code in (0, 3)
    names = {n for n, _, _, _ in change.changes}
    assert names and names <= may
    for n, value, factor, to in change.changes:
        assert value == model.constants[n] and to == pytest.approx(value * factor, rel=1e-14)
    factors = [f for _, _, f, _ in change.changes]
    if product is None:
        assert "F" in names
        sizes = 1.0
        for f in factors:
            sizes *= max(f, 1 / f)
        assert sizes == pytest.approx(2.0, rel=2e-5)
    else:
        got = 1.0
        for f in factors:
            got *= f
        assert got == pytest.approx(product, rel=2e-5)
    # the change suffices: the model with the new values solves to an optimum, the others unchanged
    assert change.solution.outcome == 0 and change.solution.status == "optimal"
    assert {n: v for n, v in change.model.constants.items() if n not in names} == {
        n: v for n, v in model.constants.items() if n not in names}


def test_names_that_are_no_const_are_named():
    with pytest.raises(GPError, match=r"free: 'Q', 'zz' are no consts of the model \(its consts: "
                                      r"F, A, c\[0\], c\[1\]\)"):
        TEXT.relax_constants(free="A,Q,zz")
    with pytest.raises(GPError, match="'B' is no const"):
        _python_chain().relax_constants(free=["B"])
    with pytest.raises(GPError, match="an empty name"):
        TEXT.relax_constants(free="A,")
