"""Sweeps over a model's consts: the box's optimum against its closed form in one and two constants,
the same rows serially, on threads, on processes and on a Dask LocalCluster (a worker killed on the
way among them), infeasible points recorded, the CSV and JSON round trips and the plot."""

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


def test_infeasible_points_keep_their_outcome_and_the_sweep_goes_on():
    m = gpdual.Model.from_text("const lo = 1\nvariables x\nminimize x\nfloor: x >= lo\nx <= 2\n")
    table = m.sweep({"lo": "1,3,1.5"}, jobs=1)
    assert [r["outcome"] for r in table] == [0, 2, 0]
    assert table[1]["code"] in (3, 4)
    assert table[2]["objective"] == pytest.approx(1.5, rel=1e-6)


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
    table = BOX.sweep({"Awall": "64:116:8"}, jobs=1)
    for name, kwargs in (("one.png", {"x": "Awall", "variables": ["h", "w"]}),
                         ("two.png", None)):
        path = tmp_path / name
        if kwargs is None:
            BOX.sweep({"Awall": "90,100,105", "Afloor": "9,10,11"}, jobs=1).plot(
                path, x="Awall", y="Afloor")
        else:
            table.plot(path, **kwargs)
        data = path.read_bytes()
        assert data[:8] == b"\x89PNG\r\n\x1a\n"
        assert struct.unpack(">II", data[16:24]) == (640, 480)
