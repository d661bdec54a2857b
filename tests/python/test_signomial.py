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
