"""Consts in Python models and what a solution shows of them: their sensitivities against finite
differences of re-solves and against the text's, const arrays, constraints named by their text, the
solution table printed, as rows and as HTML, and a non-optimum that shows no result."""
import html
import math
import os
import re

import pytest

import gpdual
from gpdual import Const, GPError, Model, Variable

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def python_box():
    """The box of README "Python" with its two areas as consts: walls <= Awall, floor <= Afloor."""
    h, w, d = Variable("h"), Variable("w"), Variable("d")
    awall, afloor = Const("Awall", 100), Const("Afloor", 10)
    return Model(h * w * d, [(2 * (h * w + h * d) <= awall).named("walls"),
                             (w * d <= afloor).named("floor"), h / w >= 0.5, h / w <= 2,
                             d / w >= 0.5, d / w <= 2], minimize=False)


def text_box():
    return gpdual.load(os.path.join(ROOT, "examples", "box.gp"))


BOXES = {"python": python_box, "text": text_box}


# The volume Afloor * sqrt(Awall - 4 Afloor) where walls, floor and high bind: 5/6 and 2/3.
@pytest.mark.parametrize("box", BOXES)
@pytest.mark.parametrize("const, exact", [("Awall", 5 / 6), ("Afloor", 2 / 3)])
def test_const_sensitivities_agree_with_re_solves_and_the_text(box, const, exact):
    m = BOXES[box]()
    s = m.solve()
    reported = s.const_sensitivity[const]
    h, k = 1e-4, m.constants[const]
    up = m.with_constants({const: k * (1 + h)}).solve().objective
    down = m.with_constants({const: k * (1 - h)}).solve().objective
    differences = (math.log(up) - math.log(down)) / (math.log1p(h) - math.log1p(-h))
    assert reported == pytest.approx(differences, abs=1e-4)
    assert reported == pytest.approx(exact, abs=1e-6)
    assert reported == pytest.approx(text_box().solve().const_sensitivity[const], abs=1e-9)


def test_a_const_array_and_what_a_const_may_not_be():
    # minimize c0 x + c1/x subject to x <= c2: 2 sqrt(c0 c1) at x = sqrt(c1/c0) = sqrt(2) < 3,
    # so d ln f/d ln c0 = d ln f/d ln c1 = 1/2 and c2, which does not bind, 0.
    x, c = Variable("x"), Const("c", [1, 2, 3])
    m = Model(c[0] * x + c[1] / x, [x <= c[2]])
    s = m.solve()
    assert s.objective == pytest.approx(2 * math.sqrt(2), rel=1e-7)
    assert m.constants == {"c[0]": 1.0, "c[1]": 2.0, "c[2]": 3.0}
    assert [s.const_sensitivity[k] for k in m.constants] == pytest.approx([0.5, 0.5, 0], abs=1e-7)
    moved = m.with_constants({"c[1]": 8}).solve()
    assert moved.objective == pytest.approx(2 * math.sqrt(8), rel=1e-7)
    assert str(m.constraints[0]) == "x <= c[2]"
    with pytest.raises(GPError, match="exponent must be a number"):
        x ** Const("k", 2)
    with pytest.raises(GPError, match="not a positive number"):
        Const("k", -1)
    with pytest.raises(GPError, match="given two values"):
        Model(x * Const("k", 2), [x >= Const("k", 3)])
    with pytest.raises(GPError, match="no const 'q'"):
        m.with_constants({"q": 1})


def test_an_unlabelled_constraint_is_named_by_its_text():
    # x >= 2 against x*y <= 1, y >= 1: infeasible, and the relaxation names the constraints by
    # their texts; an optimum keys the sensitivities so too.
    x, y = Variable("x"), Variable("y")
    s = Model(x, [x >= 2, x * y <= 1, y >= 1]).solve()
    assert s.status == "infeasible"
    assert {k for k, _ in s.certificate["relaxation"]} <= {"x >= 2", "x*y <= 1", "y >= 1"}
    assert s.certificate["relaxation"]
    t = Model(x + 1 / x, [x >= 2, 3 * x <= y ** 2, y <= 10]).solve()
    assert t.sensitivity["x >= 2"] == pytest.approx(0.6, abs=1e-7)  # f = 5/2, x f'(x)/f = 3/5
    assert repr(t.sensitivity) .count("object at") == 0
    assert [str(c) for c in Model(x, [x >= 2, (x <= 3).named("top")]).constraints] == [
        "x >= 2", "top: x <= 3"]


NUMBER = r"(-?[0-9.]+E[+-][0-9]+)"


@pytest.mark.parametrize("box", BOXES)
def test_the_table_of_the_box_line_by_line(box):
    # README: volume 77.4597 at h 7.7460, w 3.8730, d 2.5820; walls, floor and high bind with
    # sensitivities 5/6, 2/3 and 1/6; the consts 5/6 and 2/3.
    s = BOXES[box]().solve()
    lines = str(s).splitlines()
    assert lines[1:3] == [" gpdual: the solution by name", " ----------------------------"]
    assert lines[4] == " outcome  optimal (0)"
    assert lines[6] == " variable  value"

    def number(pattern):
        found = [re.fullmatch(pattern, l) for l in lines]
        (m,) = [f for f in found if f]
        return [float(g) for g in m.groups() if re.fullmatch(NUMBER, g)]

    for name, value in [("h", 7.7460), ("w", 3.8730), ("d", 2.5820)]:
        assert number(r" %s {9}%s" % (name, NUMBER)) == pytest.approx([value], abs=5e-5)
    assert number(r" objective  %s  \(maximize .*\)" % NUMBER) == pytest.approx([77.4597], abs=5e-5)
    head = [l for l in lines if l.startswith(" constraint label")]
    assert head == [" constraint label  line  left side              right side             "
                    "slack                  sensitivity            as written"]
    walls = number(r" {10}1 walls +(?:13|-)  %s   %s   [0-9.]+ +%s   2\*.*<= Awall" % ((NUMBER,) * 3))
    assert walls == pytest.approx([100, 100, 5 / 6], abs=1e-6)
    floor = number(r" {10}2 floor +(?:14|-)  %s   %s   [0-9.]+ +%s   .*<= Afloor" % ((NUMBER,) * 3))
    assert floor == pytest.approx([10, 10, 2 / 3], abs=1e-6)
    high = number(r" {10}4 \S+ +(?:16|-)  %s   %s   [0-9.]+ +%s   h/w <= 2" % ((NUMBER,) * 3))
    assert high == pytest.approx([2, 2, 1 / 6], abs=1e-6)
    assert " constant  value                  sensitivity, d ln(objective)/d ln(constant)" in lines
    assert number(r" Awall     %s   %s" % (NUMBER, NUMBER)) == pytest.approx([100, 5 / 6], abs=1e-6)
    assert number(r" Afloor    %s   %s" % (NUMBER, NUMBER)) == pytest.approx([10, 2 / 3], abs=1e-6)
    assert number(r" 1/\(\w\*\w\*\w\)       %s" % NUMBER) == pytest.approx([1.0], abs=1e-9)
    # the same as rows and as HTML
    rows = s.table()
    assert {tuple(r) for r in rows} == {("kind", "name", "value", "left", "right", "slack",
                                         "sensitivity", "text")}
    by = {(r["kind"], r["name"]): r for r in rows}
    assert by["objective", "objective"]["value"] == pytest.approx(20 * math.sqrt(15), rel=1e-7)
    assert by["constraint", "walls"]["sensitivity"] == pytest.approx(5 / 6, abs=1e-6)
    assert by["constant", "Afloor"]["sensitivity"] == pytest.approx(2 / 3, abs=1e-6)
    page = s._repr_html_()
    assert page.startswith("<table>") and page.count("<tr>") == len(rows) + 1
    assert html.escape(by["constraint", "walls"]["text"]) in page and "<= Awall" not in page


def test_a_non_optimum_shows_its_outcome_and_no_values():
    x, k = Variable("x"), Const("k", 2)
    s = Model(x, [(x >= k).named("low"), x <= 1]).solve()
    assert s.status == "infeasible" and s.const_sensitivity == {"k": None}
    text = str(s)
    assert " outcome  infeasible (2): not an optimum, so no value is shown" in text
    assert not re.search(r"E[+-][0-9]{2}", text.split(" constant ")[0])  # only the const's value
    rows = s.table()
    assert all(r["value"] is None for r in rows if r["kind"] != "constant")
    assert all(r[c] is None for r in rows for c in ("left", "right", "slack", "sensitivity"))
    assert isinstance(s.last_iterate.const_sensitivity["k"], float)
