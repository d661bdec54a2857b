"""Sweeps over a model's consts: the box's optimum against its closed form in one and two constants,
the same rows serially, on threads, on processes and on a Dask LocalCluster (a worker killed on the
way among them), infeasible points recorded without a result, points that kill their worker or
fail, interrupted sweeps and their files, bad output paths, the CSV and JSON round trips and the
plot."""

import faulthandler
import math
import os
import signal
import struct
import threading
import time

import pytest

import gpdual
from gpdual import sweep

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BOX = gpdual.load(os.path.join(ROOT, "examples", "box.gp"))


def box_volume(awall, afloor):
    """Where walls, floor and high bind: h = 2w, w d = Afloor, 4 w^2 + 4 Afloor = Awall, so
    w = sqrt(Awall/4 - Afloor) and the volume h w d = 2 w Afloor. With s = w/(w + d) the multipliers
    are 1/(2s) (walls), (3s - 1)/(2s) (floor) and (2s - 1)/(2s) (high), so this holds while w >= d
    and d/w >= 1/2 (short): 8 Afloor <= Awall <= 12 Afloor."""
    return 2 * math.sqrt(awall / 4 - afloor) * afloor


def volumes(table):
    return [r["objective"] for r in table]  # the text maximizes h*w*d: the objective is the volume


def test_values_of_range_texts():
    assert sweep.values("50:200:4") == [50, 100, 150, 200]
    assert sweep.values("log:1:1000:4") == pytest.approx([1, 10, 100, 1000], rel=1e-12)
    assert sweep.values("log:1:1000:4")[-1] == 1000
    assert sweep.values("1,2.5,4") == [1, 2.5, 4]
    assert sweep.grid(a="1,2", b="3,4,5")[1] == {"a": 1, "b": 4}
    assert sweep.zipped(a="1,2", b="3,4") == [{"a": 1, "b": 3}, {"a": 2, "b": 4}]
    for bad in ("1:2", "log:0:10:3", "a:b:c", "1:2:0"):
        with pytest.raises(ValueError):
            sweep.values(bad)
    with pytest.raises(ValueError, match="differ in length"):
        sweep.zipped(a="1,2", b="3")


def test_one_and_two_constants_against_the_closed_form():
    one = BOX.sweep({"Awall": "84:116:9"}, jobs=1)
    assert [r["point"]["Awall"] for r in one] == sweep.values("84:116:9")
    for r, v in zip(one, volumes(one)):
        assert r["code"] == 0 and r["outcome"] == 0
        assert v == pytest.approx(box_volume(r["point"]["Awall"], 10), rel=1e-6)
        w = math.sqrt(r["point"]["Awall"] / 4 - 10)
        assert r["variables"]["h"] == pytest.approx(2 * w, rel=1e-5)
        assert r["sensitivities"]["walls"] == pytest.approx((w + 10 / w) / (2 * w), rel=1e-5)
    two = BOX.sweep({"Awall": "90,100,105", "Afloor": "9,10,11"}, jobs=1)
    assert [(r["point"]["Awall"], r["point"]["Afloor"]) for r in two][:4] == [
        (90, 9), (90, 10), (90, 11), (100, 9)]
    for r, v in zip(two, volumes(two)):
        assert v == pytest.approx(box_volume(r["point"]["Awall"], r["point"]["Afloor"]), rel=1e-6)
        assert set(r["sensitivities"]) == {"walls", "floor", "low", "high", "short", "long"}


def same_rows(a, b):
    assert len(a) == len(b)
    for x, y in zip(a, b):
        assert (x["point"], x["code"], x["objective"], x["variables"]) == (
            y["point"], y["code"], y["objective"], y["variables"])


def test_threads_processes_and_a_local_cluster_give_the_serial_rows():
    ranges = {"Awall": "64:116:9", "Afloor": "9.5:10.5:5"}
    serial = BOX.sweep(ranges, jobs=1)
    same_rows(BOX.sweep(ranges, jobs=4, processes=False), serial)
    same_rows(BOX.sweep(ranges, jobs=2, processes=True), serial)
    distributed = pytest.importorskip("distributed")
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address=None) as cluster, \
            distributed.Client(cluster) as client:
        same_rows(BOX.sweep(ranges, client=client), serial)


def test_a_worker_killed_mid_sweep_costs_nothing_but_time():
    distributed = pytest.importorskip("distributed")
    # 30 variables and 60 constraints: about a millisecond a point, 3000 points
    text = ("const a = 2\nvariables x[1..30]\nminimize sum(i = 1..30, x[i] + a/x[i])\n"
            "for i = 1..30: x[i] >= a/4\nfor i = 1..30: x[i]*x[i] <= 100*a\n")
    model = gpdual.Model.from_text(text)
    points = [{"a": 1 + k / 1000} for k in range(3000)]
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address=None) as cluster, \
            distributed.Client(cluster) as client:
        out = {}
        runner = threading.Thread(target=lambda: out.update(
            table=sweep.run(sweep.TextModel(model.text), points, client=client)))
        runner.start()
        time.sleep(1.0)
        assert runner.is_alive()  # the sweep is under way
        victim = next(iter(cluster.workers.values()))
        os.kill(victim.process.pid, signal.SIGKILL)
        runner.join(300)
        assert not runner.is_alive()
    table = out["table"]
    assert [r["point"] for r in table] == points
    for r in table:  # each point once, with its own optimum: 30 (2 sqrt a) at x = sqrt a
        assert r["code"] == 0
        assert r["objective"] == pytest.approx(60 * math.sqrt(r["point"]["a"]), rel=1e-6)


def test_infeasible_points_keep_their_outcome_and_show_no_result():
    # the infeasible point's row has its outcome in words and no objective, value or sensitivity
    m = gpdual.Model.from_text("const lo = 1\nvariables x\nminimize x\nfloor: x >= lo\nx <= 2\n")
    table = m.sweep({"lo": "1,3,1.5"}, jobs=1)
    assert [r["outcome"] for r in table] == [0, 2, 0]
    assert [r["status"] for r in table] == ["optimal", "infeasible", "optimal"]
    assert table[1]["code"] in (3, 4)
    assert (table[1]["objective"], table[1]["variables"], table[1]["sensitivities"]) == (None, {}, {})
    assert table[2]["objective"] == pytest.approx(1.5, rel=1e-6)
    line = table.to_csv().splitlines()[2].split(",")
    assert line[:5] == ["3.0", str(table[1]["code"]), "2", "", "infeasible"]
    assert line[5:7] == ["", ""]  # v:x, s:floor


class Dying(sweep.TextModel):
    """The model t + a/t; at a = 3 the point aborts its process every time, at a = 5 it kills its
    process the first time only (a worker lost to something else), at a = 7 the model fails."""

    def __init__(self, marker):
        super().__init__("const a = 1\nvariables t\nminimize t + a/t\n")
        self.marker = marker

    def __call__(self, point):
        if point["a"] == 3:
            faulthandler.disable()  # pytest's, inherited: no traceback on the test's output
            os.abort()
        if point["a"] == 5 and not os.path.exists(self.marker):
            open(self.marker, "w").close()
            os.kill(os.getpid(), signal.SIGKILL)
        if point["a"] == 7:
            raise RuntimeError("no model at a = 7")
        return super().__call__(point)


@pytest.mark.parametrize("jobs", [1, 3])
def test_a_point_that_kills_its_worker_costs_its_row_only(tmp_path, jobs):
    points = sweep.grid(a="1:12:12")
    table = sweep.run(Dying(str(tmp_path / "killed-once")), points, jobs=jobs)
    assert [r["point"] for r in table] == list(points)
    for r in table:
        a = r["point"]["a"]
        if a == 3:
            assert r["status"] == "error" and r["objective"] is None
            assert "worker process killed by signal SIGABRT" in r["error"]
        elif a == 7:
            assert r["status"] == "error" and r["error"] == "RuntimeError: no model at a = 7"
        else:  # a = 5 among them: solved again in a new worker
            assert r["status"] == "optimal" and r["objective"] == pytest.approx(2 * math.sqrt(a))


class Interrupted(sweep.TextModel):
    def __call__(self, point):
        if point["a"] == 6:
            raise KeyboardInterrupt
        return super().__call__(point)


@pytest.mark.parametrize("name, read", [("t.csv", sweep.Table.from_csv),
                                        ("t.json", sweep.Table.from_json),
                                        ("t.jsonl", sweep.Table.from_jsonl)])
def test_an_interrupted_sweep_leaves_the_rows_done_in_a_file_that_reads(tmp_path, name, read):
    path = tmp_path / name
    model = Interrupted("const a = 1\nvariables t\nminimize t + a/t\n")
    with pytest.raises(KeyboardInterrupt):
        sweep.run(model, sweep.grid(a="1:10:10"), jobs=1, processes=False, out=str(path))
    rows = read(path.read_text())
    assert [r["point"]["a"] for r in rows] == [1, 2, 3, 4, 5]
    assert [r["objective"] for r in rows] == pytest.approx([2 * math.sqrt(a) for a in range(1, 6)])


def test_a_stopped_command_line_sweep_finishes_its_json(tmp_path):
    # SIGTERM half-way: the rows done are a valid {"rows": [...]}, in the order of the points
    import json
    import subprocess
    import sys
    out = tmp_path / "s.json"
    env = dict(os.environ, PYTHONPATH=os.path.dirname(os.path.dirname(gpdual.__file__)))
    p = subprocess.Popen([sys.executable, "-c", "import numpy, sys; from gpdual import sweep; "
                          "sys.exit(sweep.main(sys.argv[1:]))", os.path.join(ROOT, "examples", "box.gp"),
                          "--set", "Awall=50:200:1000000", "--jobs", "2", "--out", str(out)], env=env)
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline and (not out.exists() or out.stat().st_size < 20000):
        time.sleep(0.05)
    p.send_signal(signal.SIGTERM)
    assert p.wait(60) == 130
    rows = json.loads(out.read_text())["rows"]
    assert len(rows) > 10
    assert [r["point"]["Awall"] for r in rows] == sweep.values("50:200:1000000")[:len(rows)]


# 73: an output that cannot be written; 64: a usage error (a form the sweep does not write)
@pytest.mark.parametrize("args, message, status", [
    (["--out", "/nonexistent/folder/t.csv"], "No such file or directory", 73),
    (["--out", "t.txt"], "written as .csv, .json or .jsonl", 64),
    (["--out", "."], "written as .csv, .json or .jsonl", 64),
    (["--out", "t.csv", "--plot", "/nonexistent/folder/t.png"], "does not exist", 73),
    (["--out", "t.csv", "--plot", "t.pdf"], "written as a .png", 64),
])
def test_a_bad_output_path_is_found_before_any_point_is_solved(tmp_path, capsys, monkeypatch,
                                                                args, message, status):
    # a billion points: only a refusal before the first solve ends at once
    monkeypatch.chdir(tmp_path)
    box = os.path.join(ROOT, "examples", "box.gp")
    assert sweep.main([box, "--set", "Awall=50:200:1000000000"] + args) == status
    assert message in capsys.readouterr().err
    assert not (tmp_path / "t.png").exists()
    with pytest.raises(OSError):
        BOX.sweep({"Awall": "50:200:1000000000"}, out=str(tmp_path / "no" / "t.csv"))


def test_csv_and_json_round_trip():
    table = BOX.sweep({"Awall": "64,80"}, jobs=1)
    for text, back in ((table.to_csv(), sweep.Table.from_csv), (table.to_json(), sweep.Table.from_json)):
        again = back(text)
        same_rows(again, table)
        assert [r["sensitivities"] for r in again] == [r["sensitivities"] for r in table]
        assert [r["iterations"] for r in again] == [r["iterations"] for r in table]
    header = table.to_csv().splitlines()[0].split(",")
    assert header[:4] == ["Awall", "code", "outcome", "objective"]
    assert "v:h" in header and "s:walls" in header


def test_the_plot_is_a_png_of_the_asked_size(tmp_path):
    # x >= lo, x <= hi: infeasible where lo > hi, points drawn as crosses, not left out
    m = gpdual.Model.from_text("const lo = 1\nconst hi = 2\nvariables x, y\nminimize x + 1/y\n"
                               "floor: x >= lo\nx <= hi\ny <= hi\n")
    one = m.sweep({"lo": "1:4:7"}, jobs=1)
    two = m.sweep({"lo": "1:4:4", "hi": "1,2,3"}, jobs=1)
    assert [r["status"] for r in one].count("infeasible") == 4
    for name, table, kwargs in (("one.png", one, {"x": "lo", "variables": ["x", "y"]}),
                                ("two.png", two, {"x": "lo", "y": "hi"})):
        path = tmp_path / name
        table.plot(path, **kwargs)
        data = path.read_bytes()
        assert data[:8] == b"\x89PNG\r\n\x1a\n"
        assert struct.unpack(">II", data[16:24]) == (640, 480)


# What stops a sweep before it solves has gpdual-model's status for it: 7 a model text with
# mistakes or a bad value in the cases file, 64 a usage error, 66 an input that cannot be read.
@pytest.mark.parametrize("model, args, status", [
    ("none.gp", ["--set", "a=1:2:2"], 66),
    ("bad.gp", ["--set", "a=1:2:2"], 7),
    ("box", ["--set", "Nothing=1:2:2"], 64),
    ("box", ["--set", "Awall"], 64),
    ("box", [], 64),
    ("box", ["--jobs", "many", "--set", "Awall=1:2:2"], 64),
    ("box", ["--cases", "none.csv"], 66),
    ("box", ["--cases", "bad.csv"], 7),
])
def test_what_stops_a_sweep_has_the_tools_status(tmp_path, monkeypatch, model, args, status):
    monkeypatch.chdir(tmp_path)
    (tmp_path / "bad.gp").write_text("variables x\nminimize x +\n")
    (tmp_path / "bad.csv").write_text("Awall\nten\n")
    path = os.path.join(ROOT, "examples", "box.gp") if model == "box" else model
    try:
        got = sweep.main([path] + args)
    except SystemExit as e:  # the argument parser's own exit
        got = e.code
    assert got == status


def test_a_python_models_consts_sweep_as_the_texts_do():
    # The box with Const("Awall") and Const("Afloor") in Python, its ratio constraints unlabelled:
    # the same rows as the text's on worker processes, each unlabelled constraint a column by its
    # text; a model without consts has nothing to sweep.
    from gpdual import Const, GPError, Model, Variable
    h, w, d = Variable("h"), Variable("w"), Variable("d")
    box = Model(h * w * d, [(2 * (h * w + h * d) <= Const("Awall", 100)).named("walls"),
                            (w * d <= Const("Afloor", 10)).named("floor"), h / w >= 0.5, h / w <= 2,
                            d / w >= 0.5, d / w <= 2], minimize=False)
    ranges = {"Awall": "84:112:5", "Afloor": "9.5,10"}
    ours, text = box.sweep(ranges, jobs=2), BOX.sweep(ranges, jobs=1)
    assert [r["point"] for r in ours] == [r["point"] for r in text]
    for a, b in zip(ours, text):
        assert a["objective"] == pytest.approx(box_volume(a["point"]["Awall"], a["point"]["Afloor"]),
                                               rel=1e-6)
        assert a["objective"] == pytest.approx(b["objective"], rel=1e-9)
        assert a["variables"] == pytest.approx(b["variables"], rel=1e-7)
        assert a["sensitivities"]["h/w <= 2"] == pytest.approx(b["sensitivities"]["high"], abs=1e-7)
    assert "s:d/w >= 0.5" in ours.to_csv().splitlines()[0]
    with pytest.raises(GPError, match="no consts to sweep"):
        Model(h, [h >= 1]).sweep({"Awall": "1,2"})


# Each const's sensitivity in a sweep's rows, d ln objective/d ln K, against central differences of
# re-solves at K exp(+-h), at two points of each model: the box's text (a maximum), a text whose
# coefficient a + 1 is no monomial in a (its rate a/(a + 1) differs from point to point) and whose
# p is an exponent (no sensitivity: an empty field), and a Python model of Consts.
def _const_model():
    from gpdual import Const, Model, Variable
    x, y = Variable("x"), Variable("y")
    return Model(x + Const("a", 2) / x + y, [x * y >= Const("lo", 0.5)])


@pytest.mark.parametrize("model, ranges, none", [
    (BOX, {"Awall": "84,100"}, ()),
    (gpdual.Model.from_text("const a = 2\nconst p = 2\nconst lo = 0.5\nvariables x, y\n"
                            "minimize x + (a + 1)/x^p + y\nx*y >= lo\n"), {"a": "1,4"}, ("p",)),
    (_const_model(), {"a": "1,4"}, ()),
])
def test_const_sensitivities_in_the_rows_match_re_solves(model, ranges, none):
    table = model.sweep(ranges, jobs=1)
    h = 1e-3
    header = table.to_csv().splitlines()[0].split(",")
    for r in table:
        here = model.with_constants(r["point"])
        assert set(r["const_sensitivities"]) == set(model.constants)
        for name, value in here.constants.items():
            got = r["const_sensitivities"][name]
            if name in none:
                assert got is None
                continue
            up = here.with_constants({name: value * math.exp(h)}).solve().objective
            down = here.with_constants({name: value * math.exp(-h)}).solve().objective
            assert got == pytest.approx((math.log(up) - math.log(down)) / (2 * h), abs=2e-5), name
    assert [c for c in header if c.startswith("c:")] == ["c:" + n for n in model.constants]
    for text, back in ((table.to_csv(), sweep.Table.from_csv), (table.to_json(), sweep.Table.from_json)):
        assert [{k: v for k, v in r["const_sensitivities"].items() if v is not None} for r in back(text)] == [
            {k: v for k, v in r["const_sensitivities"].items() if v is not None} for r in table]


# The plot read back from its Figure: the objective's text as the y label (with its units), each
# variable in a panel of its own with its own label and scale, log ranges (and values over more
# than a factor 100) on log axes, and every label and tick inside the image.
def _inside(fig):
    fig.canvas.draw()
    renderer, box = fig.canvas.get_renderer(), fig.bbox
    for ax in fig.axes:  # the axes with all they draw: labels, ticks, legend
        e = ax.get_tightbbox(renderer)
        assert (e.x0 >= box.x0 - 0.5 and e.y0 >= box.y0 - 0.5 and e.x1 <= box.x1 + 0.5
                and e.y1 <= box.y1 + 0.5), (ax.get_ylabel(), e, box)


def test_the_plots_labels_and_scales():
    import matplotlib.pyplot as plt
    long = gpdual.Model.from_text(
        "const K = 1\nvariables x, y\nminimize " + " + ".join("%d*x^%d*y" % (k, k) for k in range(1, 12)) +
        " + 1/(x*y)\nx*y >= K\ny <= 1000*K\n")
    cases = [  # table, x, variables, the labels and y scales of the panels, x scale
        (BOX.sweep({"Awall": "84:116:5"}, jobs=1), "Awall", ["h", "w", "d"],
         [("h*w*d", "linear"), ("h", "linear"), ("w", "linear"), ("d", "linear")], "linear"),
        # the long objective wrapped; y from 10 to 1e5 on a log axis of its own
        (long.sweep({"K": "log:0.01:100:5"}, jobs=1), "K", ["x", "y"],
         [(None, "linear"), ("x", "linear"), ("y", "log")], "log"),
        (sweep.Table(BOX.sweep({"Awall": "84,100,116"}, jobs=1).rows,
                     sweep.Labels("h*w*d", "m^3", {"h": "m"})), "Awall", ["h", "d"],
         [("h*w*d [m^3]", "linear"), ("h [m]", "linear"), ("d", "linear")], "linear"),
    ]
    for table, x, variables, panels, xscale in cases:
        fig = table.figure(variables=variables)
        try:
            assert [(a.get_ylabel(), a.get_yscale()) for a in fig.axes][1:] == panels[1:]
            top = fig.axes[0]
            if panels[0][0] is not None:
                assert top.get_ylabel() == panels[0][0]
            else:  # a long objective is wrapped, its text all there up to the cut
                assert "\n" in top.get_ylabel() and top.get_ylabel().replace("\n", " ").startswith(
                    "1*x^1*y + 2*x^2*y")
            assert top.get_yscale() == panels[0][1]
            assert top.get_xscale() == xscale and fig.axes[-1].get_xlabel() == x
            for a, v in zip(fig.axes[1:], variables):  # each variable on a scale fitted to it
                values = [r["variables"][v] for r in table]
                lo, hi = a.get_ylim()
                assert lo <= min(values) and max(values) <= hi
                if a.get_yscale() == "linear":
                    assert hi - lo < 3 * (max(values) - min(values))
            _inside(fig)
        finally:
            plt.close(fig)
    # a Python model with units: the objective's and each variable's unit in its label
    pytest.importorskip("pint")
    from gpdual import Const, Model, Variable
    h, w, d = (Variable(n, units="m") for n in "hwd")
    metric = Model(h * w * d, [(2 * (h * w + h * d) <= Const("Awall", 100, units="m^2")).named("walls"),
                               w * d <= Const("Afloor", 10, units="m^2"), h / w >= 0.5, h / w <= 2,
                               d / w >= 0.5, d / w <= 2], minimize=False)
    fig = metric.sweep({"Awall": "84,100,116"}, jobs=1).figure(variables=["h", "d"])
    try:
        assert [a.get_ylabel() for a in fig.axes] == ["d*h*w [m ** 3]", "h [m]", "d [m]"]
    finally:
        plt.close(fig)
    # a contour over a log range and a linear one: the log one on a log axis, the colorbar the
    # objective's label
    grid = BOX.sweep({"Awall": "log:80:120:3", "Afloor": "9,10,11"}, jobs=1)
    fig = grid.figure(x="Awall", y="Afloor")
    try:
        ax, bar = fig.axes
        assert (ax.get_xscale(), ax.get_yscale()) == ("log", "linear")
        assert (ax.get_xlabel(), ax.get_ylabel(), bar.get_ylabel()) == ("Awall", "Afloor", "h*w*d")
        _inside(fig)
    finally:
        plt.close(fig)


class _Alone:
    """A point's model solved without a plan (sweep.solve_point gives plans to Models only)."""

    def __init__(self, model):
        self.model = model

    def solve(self, order, method):
        return self.model.solve(order=order, method=method)


def _gates(n):
    lines = ["const Amax = %d" % (3 * n), "variables x[1..%d], T[1..%d], D" % (n, n), "minimize D",
             "subject to", "  area: sum(i = 1..%d, x[i]) <= Amax" % n]
    for i in range(1, n + 1):
        fan = [j for j in (i + 1, i + 3) if j <= n]
        load = " + ".join(["x[%d]" % i] + ["1.5*x[%d]" % j for j in fan])
        before = " + T[%d]" % (i - 2) if i > 2 else ""
        lines += ["  T[%d] >= 0.69/x[%d]*(%s)%s" % (i, i, load, before), "  x[%d] >= 1" % i,
                  "  D >= T[%d]" % i]
    return gpdual.Model.from_text("\n".join(lines) + "\n")


# A maximum, an equality (its second half the first's inverse), a const defined from a swept
# one, and a swept n that bounds a range: points of n = 2 and n = 3 have terms of their own.
_MIXED = gpdual.Model.from_text(
    "const a = 2\nconst b = 3*a + 1\nconst n = 2\nvariables x[1..3], y\n"
    "maximize x[1]*y\nsum(i = 1..n, x[i]) + b*y <= 10*a\nx[1] == a*x[2]\n"
    "y^2 <= a + 1\nfor i = 1..3: x[i] <= 4*b\n")


@pytest.mark.parametrize("model, ranges", [
    (BOX, {"Awall": "64:116:7", "Afloor": "9.5:10.5:3"}),
    (_gates(60), {"Amax": "40:400:12"}),  # below 60: infeasible
    (_MIXED, {"n": "2,3", "a": "1:3:4"}),
])
def test_points_that_share_a_plan_give_the_rows_of_points_solved_alone(model, ranges):
    # A TextModel takes the first point's model with each point's coefficients where only they
    # change: the rows of points solved alone, bit for bit, and with the structure's change built
    # in full.
    f = sweep.TextModel(model.text, model.file, model._set)
    points = list(sweep.Points(ranges))
    got = [sweep.solve_point(f, p) for p in points]
    assert f._template.ok
    for p, r in zip(points, got):
        alone = sweep.solve_point(lambda q: _Alone(model.with_constants(q)), p)
        del alone["seconds"], r["seconds"]
        assert r == alone, p
    if "b" in model.constants:  # b = 3a + 1 follows a: its value and a's sensitivity through it
        r = got[-1]
        here = model.with_constants(points[-1])
        assert here.constants["b"] == 3 * points[-1]["a"] + 1
        h = 1e-4
        up = model.with_constants({**points[-1], "a": points[-1]["a"] * math.exp(h)}).solve()
        down = model.with_constants({**points[-1], "a": points[-1]["a"] * math.exp(-h)}).solve()
        assert r["const_sensitivities"]["a"] == pytest.approx(
            (math.log(up.objective) - math.log(down.objective)) / (2 * h), abs=1e-5)
        assert r["const_sensitivities"]["n"] is None


@pytest.mark.parametrize("model, ranges", [
    (BOX, {"Awall": "64:116:7", "Afloor": "9.5:10.5:3"}),
    (_gates(60), {"Amax": "40:400:12"}),  # below 60: infeasible
])
def test_points_that_share_a_plan_give_the_rows_of_points_solved_alone_on_workers(model, ranges):
    points = list(sweep.Points(ranges))
    alone = [sweep.solve_point(lambda p: _Alone(model.with_constants(p)), p) for p in points]
    for rows in (model.sweep(ranges, jobs=1), model.sweep(ranges, jobs=3, processes=False)):
        assert len(rows) == len(alone)
        for a, b in zip(alone, rows):
            a, b = dict(a), dict(b)
            del a["seconds"], b["seconds"]
            assert a == b
    assert "optimal" in {r["status"] for r in alone}
    # One plan per pattern: the second solve of a pattern takes the first's order.
    plans = {}
    model.with_constants(points[0]).solve(plan=plans)
    again = model.with_constants(points[-1]).solve(plan=plans, report=True)
    (plan,) = plans.values()
    assert plan.reuses == 1 and plan.pool_words == again._r["pool_words"] > 0
    assert again._r["report"].split("solving")[0] == (
        model.with_constants(points[-1]).solve(report=True)._r["report"].split("solving")[0])
