"""Units with pint: dimensions checked in every sum and constraint, coefficients converted, results
in the declared units; pint only imported when a unit is given, and a clear error without it."""
import math
import os
import subprocess
import sys

import pytest

import gpdual
from gpdual import Const, Model, Variable


def boxes():
    """The box of README "Python" (walls 5/6, floor 2/3) without units, and with h in m, w in cm,
    d in mm and the areas in m^2: the same box, each value in its own unit."""
    def box(uh, uw, ud, ua):
        h, w, d = Variable("h", units=uh), Variable("w", units=uw), Variable("d", units=ud)
        awall, afloor = Const("Awall", 100, units=ua), Const("Afloor", 10, units=ua)
        return Model(h * w * d, [(2 * (h * w + h * d) <= awall).named("walls"),
                                 (w * d <= afloor).named("floor"), h / w >= 0.5, h / w <= 2,
                                 d / w >= 0.5, d / w <= 2], minimize=False)
    return box(None, None, None, None), box("m", "cm", "mm", "m^2")


def test_a_model_in_mixed_units_is_the_same_model_in_its_units():
    plain, units = boxes()
    p, u = plain.solve(), units.solve()
    assert u.status == "optimal"
    assert u["h"] == pytest.approx(p["h"], rel=1e-7)
    assert u["w"] == pytest.approx(100 * p["w"], rel=1e-7)        # cm
    assert u["d"] == pytest.approx(1000 * p["d"], rel=1e-7)       # mm
    assert u.objective == pytest.approx(1e5 * p.objective, rel=1e-7)  # m * cm * mm
    assert u.sensitivity["walls"] == pytest.approx(5 / 6, abs=1e-6)
    assert u.const_sensitivity == pytest.approx(p.const_sensitivity, abs=1e-8)
    assert u.units == {"d": "mm", "h": "m", "w": "cm"} and p.units == {}
    assert u.quantity("w").to("m").magnitude == pytest.approx(p["w"], rel=1e-7)
    # the table: units beside the values, each constraint's sides in its bound's unit
    lines = str(u).splitlines()
    assert " variable  value                  units" in lines
    assert [l for l in lines if l.startswith(" w ")][0].endswith("  cm")
    walls = [l for l in lines if " walls " in l][0]
    assert float(walls.split()[3]) == pytest.approx(100, rel=1e-7)  # 2(h w + h d) in m^2
    assert walls.endswith("   m ** 2  2*h*w + 2*d*h <= Awall")
    high = [l for l in lines if l.endswith("h/w <= 2")][0].split()
    assert float(high[3]) == pytest.approx(2, rel=1e-6)  # the ratio h/w, m over cm, as a number
    rows = {(r["kind"], r["name"]): r for r in u.table()}
    assert rows["variable", "d"]["units"] == "mm" and rows["constraint", "floor"]["units"] == "m ** 2"
    assert "units" not in p.table()[0] and "units" not in str(p)


def test_a_model_text_with_units_is_the_model_of_pint_units():
    # examples/box-units.gp declares the units of boxes()' second model in the model language
    _, units = boxes()
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    t, u = gpdual.load(os.path.join(root, "examples", "box-units.gp")).solve(), units.solve()
    for v in "hwd":
        assert t[v] == pytest.approx(u[v], rel=1e-9)
    assert t.objective == pytest.approx(u.objective, rel=1e-9)
    assert t.units == {"h": "m", "w": "cm", "d": "mm"}
    assert t.quantity("w").to("m").magnitude == pytest.approx(u["w"] / 100, rel=1e-9)
    rows = {(r["kind"], r["name"]): r for r in t.table()}
    assert rows["objective", "objective"]["units"] == "cm*m*mm"
    assert rows["constraint", "walls"]["units"] == "m^2" and rows["constraint", "low"]["units"] == ""
    assert rows["constraint", "walls"]["left"] == pytest.approx(100, rel=1e-7)  # in m^2


@pytest.mark.parametrize("make, message", [
    (lambda h, t: h + t, "units: a sum: h is in \\[length\\] and t in \\[time\\]; they need one dimension"),
    (lambda h, t: h <= Const("T", 2, units="s"),
     "units: the two sides of a constraint: h is in \\[length\\] and T in \\[time\\]"),
    (lambda h, t: h * h >= 3 * h, "sides of a constraint: h\\^2 is in \\[length\\] \\*\\* 2 and 3\\*h in \\[length\\]"),
    (lambda h, t: h / t == 4, "h/t is in \\[length\\] / \\[time\\] and 4 in dimensionless"),
    (lambda h, t: Model(h + 1), "h is in \\[length\\] and 1 in dimensionless"),
    (lambda h, t: Model(h, [Variable("h", units="km") >= Const("h0", 1, units="m")]),
     "h is given two units, m and km"),
    (lambda h, t: Variable("x", units="parsecs_x"), "units='parsecs_x' is not a unit pint knows"),
])
def test_a_unit_mismatch_names_both_dimensions(make, message):
    h, t = Variable("h", units="m"), Variable("t", units="s")
    with pytest.raises(gpdual.UnitsError, match=message):
        make(h, t)


def test_a_signomial_program_in_units_is_the_one_in_si():
    # the tube of examples/tube.gp in cm^2, mm, cm^4, kN, GPa and MPa: A = 7.66330815e-4 m^2
    A, ro, ri, I = (Variable("A", units="cm^2"), Variable("ro", units="mm"),
                    Variable("ri", units="mm"), Variable("I", units="cm^4"))
    pi = Const("pi", math.pi)
    F, L = Const("F", 50, units="kN"), Const("L", 3, units="m")
    E, sigma = Const("E", 200, units="GPa"), Const("sigma", 250, units="MPa")
    with gpdual.signomial():
        tube = Model(A, [pi * ro ** 2 - pi * ri ** 2 <= A, I <= pi / 4 * (ro ** 4 - ri ** 4),
                         F <= pi ** 2 * E * I / (4 * L ** 2), F / A <= sigma, ri <= 0.95 * ro,
                         ro <= Const("rmax", 100, units="mm")])
        with pytest.raises(gpdual.UnitsError, match="\\[length\\] \\*\\* 2 and .* \\[length\\] \\*\\* 4"):
            A <= ro ** 2 + ri ** 4
    s = tube.solve(x0={ro: 50, ri: 40, A: 30, I: 100})
    i = 4 * 5e4 * 9 / (math.pi ** 2 * 2e11)
    r = (i / (math.pi / 4 * (1 - 0.95 ** 4))) ** 0.25
    assert s.local and s.objective == pytest.approx(1e4 * math.pi * r * r * (1 - 0.95 ** 2), rel=1e-7)
    assert s[ro] == pytest.approx(1e3 * r, rel=1e-6) and s[I] == pytest.approx(1e8 * i, rel=1e-6)
    # the table shows A in cm^2, to the digits of the closed form
    area = 1e4 * math.pi * r * r * (1 - 0.95 ** 2)
    row = next(line.split() for line in str(s).splitlines() if line.split()[:1] == ["A"])
    assert s.units["I"] == "cm ** 4" and float(row[1]) == pytest.approx(area, rel=1e-8)


def run(code):
    env = dict(os.environ, PYTHONDONTWRITEBYTECODE="1")
    return subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=env)


def test_pint_is_imported_only_for_units_and_its_absence_is_said_clearly():
    plain = run("import sys, gpdual\nx = gpdual.Variable('x')\n"
                "s = gpdual.Model(x + 1 / x).solve()\nassert s.objective > 1.99\n"
                "print('pint' in sys.modules)")
    assert plain.returncode == 0 and plain.stdout.strip() == "False", plain.stderr
    missing = run("import sys\nsys.modules['pint'] = None\nimport gpdual\n"
                  "x = gpdual.Variable('x')\ngpdual.Model(x + 1 / x).solve()\n"
                  "gpdual.Variable('h', units='m')")
    assert missing.returncode != 0
    assert "ImportError: units need pint (Debian's python3-pint" in missing.stderr


def test_a_model_with_consts_and_units_survives_pickling():
    # as a Dask worker receives it: the consts' values and the units come along
    import pickle
    plain, units = boxes()
    for m in (plain, units):
        back = pickle.loads(pickle.dumps(m))
        assert back.constants == m.constants
        assert back.solve().objective == pytest.approx(m.solve().objective, rel=1e-12)
        assert back.with_constants({"Awall": 200}).solve().objective > m.solve().objective
