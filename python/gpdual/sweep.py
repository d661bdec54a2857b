"""Sweeps: one model solved over a design space, on every core or on a Dask cluster.

    points = gpdual.sweep.grid(Awall=gpdual.sweep.values("50:200:16"), Afloor=[10, 20])
    table = gpdual.sweep.run(lambda p: box(**p), points, jobs=4)      # or client=dask Client
    table.write_csv("box.csv"); table.plot("box.png", x="Awall")

A point is a dict of constant values; `model_for(point)` returns the Model of that point (a model
text's `const` values are set by Model.sweep). Results come back in the order of the points, whatever
runs them; a point whose solve fails keeps its code and outcome and the sweep goes on.
"""

import concurrent.futures
import csv
import io
import itertools
import json
import math
import os
import sys
import time

__all__ = ["values", "grid", "zipped", "cases", "run", "Table", "TextModel", "solve_point"]


class TextModel:
    """A model text as a function of its consts: TextModel(text)(point) is the Model with the
    point's values; it pickles as its text, so Dask workers and processes take it."""

    def __init__(self, text, file="<text>", constants=None):
        self.text, self.file, self.constants = text, file, dict(constants or {})

    def __call__(self, point):
        from .model import Model
        return Model.from_text(self.text, self.file, {**self.constants, **point})


def values(given):
    """The values of a range text: "a:b:n" (n values from a to b, evenly spaced), "log:a:b:n"
    (evenly spaced in log), or "v1,v2,..."; a list or a number stands for itself."""
    if isinstance(given, (list, tuple)):
        return [float(v) for v in given]
    if isinstance(given, (int, float)):
        return [float(given)]
    text = str(given).strip()
    parts = text.split(":")
    try:
        if parts[0] == "log" and len(parts) == 4:
            a, b, n = float(parts[1]), float(parts[2]), int(parts[3])
            if a <= 0 or b <= 0:
                raise ValueError("a log range needs positive ends")
            out = _spaced(math.log(a), math.log(b), n, math.exp)
            out[0], out[-1] = a, b if n > 1 else a  # the ends as written
            return out
        if len(parts) == 3:
            return _spaced(float(parts[0]), float(parts[1]), int(parts[2]), float)
        if len(parts) == 1:
            return [float(v) for v in text.split(",")]
    except ValueError as e:
        raise ValueError("%r: %s (write a:b:n, log:a:b:n or v1,v2,...)" % (given, e)) from None
    raise ValueError("%r is not a range (write a:b:n, log:a:b:n or v1,v2,...)" % (given,))


def _spaced(a, b, n, f):
    if n < 1:
        raise ValueError("a range needs at least one value")
    if n == 1:
        return [f(a)]
    return [f(a + (b - a) * i / (n - 1)) for i in range(n - 1)] + [f(b)]


def grid(**ranges):
    """Every combination of the constants' values, the last constant varying fastest."""
    names = list(ranges)
    lists = [values(ranges[n]) for n in names]
    return [dict(zip(names, combo)) for combo in itertools.product(*lists)]


def zipped(**ranges):
    """The constants' values side by side; the ranges must have one length."""
    names = list(ranges)
    lists = [values(ranges[n]) for n in names]
    if len({len(v) for v in lists}) > 1:
        raise ValueError("zipped ranges differ in length: %s" % ", ".join(
            "%s has %d" % (n, len(v)) for n, v in zip(names, lists)))
    return [dict(zip(names, combo)) for combo in zip(*lists)]


def cases(path):
    """The rows of a CSV file whose header names the constants."""
    with open(path, newline="", encoding="utf-8") as f:
        rows = list(csv.DictReader(f))
    return [{k.strip(): float(v) for k, v in row.items()} for row in rows]


def solve_point(model_for, point, order="amd", method="adaptive"):
    """One point's row: the point, code, outcome, objective, values, sensitivities, iterations and
    time. A model that cannot be made or solved gives a row with its error and no values."""
    start = time.perf_counter()
    row = {"point": dict(point), "code": None, "outcome": None, "objective": None, "variables": {},
           "sensitivities": {}, "iterations": 0, "seconds": 0.0, "error": None}
    try:
        model = model_for(point)
        s = model.solve(order=order, method=method)
        row["code"] = s.code
        row["outcome"] = getattr(s, "outcome", s.code)
        row["objective"] = s.objective
        row["variables"] = s.values_by_name()
        row["sensitivities"] = {k: v for k, v in s.sensitivity.items() if isinstance(k, str)}
        row["iterations"] = s.iterations
    except Exception as e:  # the sweep goes on; the row says what happened
        row["error"] = "%s: %s" % (type(e).__name__, e)
        row["code"] = getattr(e, "code", None)
    row["seconds"] = time.perf_counter() - start
    return row


def _progress(total, enabled):
    if enabled is None:
        enabled = sys.stderr.isatty()
    if not enabled:
        return None
    from tqdm import tqdm
    return tqdm(total=total, unit="point", file=sys.stderr)


def _solve_chunk(model_for, points, order, method="adaptive"):
    return [solve_point(model_for, p, order, method) for p in points]


def run(model_for, points, jobs=None, client=None, order="amd", progress=None, processes=None,
        method="adaptive"):
    """Solves the model at every point; a Table with one row per point, in the order of the points.
    Locally on `jobs` workers (default: every core): processes when model_for pickles (a TextModel
    does) unless processes=False, else threads (the solve runs without the GIL, the model building
    does not). With a dask.distributed Client the points are solved on its workers (model_for must
    pickle); a worker lost on the way costs its points' time only, they are solved again."""
    points = list(points)
    bar = _progress(len(points), progress)
    rows = [None] * len(points)

    def done(i, row):
        rows[i] = row
        if bar is not None:
            bar.update(1)

    try:
        if client is not None:
            from distributed import as_completed
            # The model goes to the workers once; the points go in chunks, a few per worker. A
            # chunk lost with its worker is computed again, so each point comes back once.
            workers = max(1, len(client.scheduler_info().get("workers", {})))
            size = max(1, min(64, len(points) // (8 * workers)))
            chunks = [list(range(k, min(k + size, len(points))))
                      for k in range(0, len(points), size)]
            [shared] = client.scatter([model_for], broadcast=True)
            futures = client.map(_solve_chunk, [shared] * len(chunks),
                                 [[points[i] for i in c] for c in chunks],
                                 [order] * len(chunks), [method] * len(chunks), pure=False)
            index = {f.key: c for f, c in zip(futures, chunks)}
            for f in as_completed(futures):
                for i, row in zip(index[f.key], f.result()):
                    done(i, row)
        else:
            jobs = jobs or os.cpu_count() or 1
            if processes is None:
                processes = isinstance(model_for, TextModel)
            if jobs == 1 or len(points) <= 1:
                for i, p in enumerate(points):
                    done(i, solve_point(model_for, p, order, method))
            elif processes:
                import multiprocessing
                # chunks of points per task: a few per worker and at most 64 points each
                size = max(1, min(64, len(points) // (4 * jobs)))
                chunks = [list(range(k, min(k + size, len(points))))
                          for k in range(0, len(points), size)]
                context = multiprocessing.get_context("fork")
                with concurrent.futures.ProcessPoolExecutor(jobs, mp_context=context) as pool:
                    futures = {pool.submit(_solve_chunk, model_for, [points[i] for i in c], order,
                                           method): c
                               for c in chunks}
                    for f in concurrent.futures.as_completed(futures):
                        for i, row in zip(futures[f], f.result()):
                            done(i, row)
            else:
                with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
                    futures = {pool.submit(solve_point, model_for, p, order, method): i
                               for i, p in enumerate(points)}
                    for f in concurrent.futures.as_completed(futures):
                        done(futures[f], f.result())
    finally:
        if bar is not None:
            bar.close()
    return Table(rows)


class Table:
    """The rows of a sweep: row["point"] (the constants), code, outcome, objective, variables,
    sensitivities (by label), iterations, seconds, error."""

    def __init__(self, rows):
        self.rows = list(rows)

    def __len__(self):
        return len(self.rows)

    def __iter__(self):
        return iter(self.rows)

    def __getitem__(self, i):
        return self.rows[i]

    def _columns(self):
        consts, variables, sens = [], [], []
        for r in self.rows:
            for k in r["point"]:
                if k not in consts:
                    consts.append(k)
            for k in r["variables"]:
                if k not in variables:
                    variables.append(k)
            for k in r["sensitivities"]:
                if k not in sens:
                    sens.append(k)
        return consts, variables, sens

    def to_csv(self):
        """One line per point: the constants, code, outcome, objective, each variable (v:name), each
        sensitivity (s:label), iterations, seconds, error; empty fields where a point has no value."""
        consts, variables, sens = self._columns()
        out = io.StringIO()
        w = csv.writer(out, lineterminator="\n")
        w.writerow(consts + ["code", "outcome", "objective"] + ["v:" + v for v in variables] +
                   ["s:" + s for s in sens] + ["iterations", "seconds", "error"])

        def cell(v):
            return "" if v is None else repr(v) if isinstance(v, float) else str(v)

        for r in self.rows:
            w.writerow([cell(r["point"].get(c)) for c in consts] +
                       [cell(r["code"]), cell(r["outcome"]), cell(r["objective"])] +
                       [cell(r["variables"].get(v)) for v in variables] +
                       [cell(r["sensitivities"].get(s)) for s in sens] +
                       [cell(r["iterations"]), cell(r["seconds"]), r["error"] or ""])
        return out.getvalue()

    def write_csv(self, path):
        with open(path, "w", encoding="utf-8", newline="") as f:
            f.write(self.to_csv())

    @classmethod
    def from_csv(cls, text):
        reader = csv.reader(io.StringIO(text))
        header = next(reader)
        fixed = {"code", "outcome", "objective", "iterations", "seconds", "error"}
        rows = []

        def num(v, kind=float):
            return None if v == "" else kind(v)

        for line in reader:
            r = {"point": {}, "variables": {}, "sensitivities": {}}
            for name, v in zip(header, line):
                if name.startswith("v:"):
                    if v != "":
                        r["variables"][name[2:]] = float(v)
                elif name.startswith("s:"):
                    if v != "":
                        r["sensitivities"][name[2:]] = float(v)
                elif name in fixed:
                    r[name] = (v or None) if name == "error" else num(
                        v, int if name in ("code", "outcome", "iterations") else float)
                else:
                    r["point"][name] = float(v)
            rows.append(r)
        return cls(rows)

    def to_json(self):
        return json.dumps({"rows": self.rows}, indent=1, allow_nan=True)

    def write_json(self, path):
        with open(path, "w", encoding="utf-8") as f:
            f.write(self.to_json())

    @classmethod
    def from_json(cls, text):
        return cls(json.loads(text)["rows"])

    def plot(self, path, x=None, y=None, variables=(), size=(6.4, 4.8), dpi=100):
        """A PNG: the objective (and the chosen variables) against constant x, or, with y, a
        contour of the objective over x and y. Points without an objective are left out."""
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
        consts, _, _ = self._columns()
        x = x or consts[0]
        ok = [r for r in self.rows if r["objective"] is not None and r["code"] == 0]
        fig, ax = plt.subplots(figsize=size, dpi=dpi)
        try:
            if y is None:
                xs = [r["point"][x] for r in ok]
                ax.plot(xs, [r["objective"] for r in ok], "o-", color="C0", label="objective")
                ax.set_xlabel(x)
                ax.set_ylabel("objective")
                if len(xs) > 2 and min(xs) > 0 and max(xs) / min(xs) > 100:
                    ax.set_xscale("log")
                if variables:  # the variables on an axis of their own, at the right
                    right = ax.twinx()
                    for k, v in enumerate(variables):
                        right.plot(xs, [r["variables"].get(v, math.nan) for r in ok], ".--",
                                   color="C%d" % (k + 1), label=v)
                    right.set_ylabel(", ".join(variables))
                    lines = ax.get_legend_handles_labels()
                    more = right.get_legend_handles_labels()
                    ax.legend(lines[0] + more[0], lines[1] + more[1])
                else:
                    ax.legend()
            else:
                xs = sorted({r["point"][x] for r in self.rows})
                ys = sorted({r["point"][y] for r in self.rows})
                at = {(r["point"][x], r["point"][y]): r["objective"] for r in ok}
                zs = [[at.get((a, b), math.nan) for a in xs] for b in ys]
                c = ax.contourf(xs, ys, zs, levels=12)
                fig.colorbar(c, ax=ax, label="objective")
                ax.set_xlabel(x)
                ax.set_ylabel(y)
            fig.savefig(path, format="png")
        finally:
            plt.close(fig)


def main(argv=None):
    """gpdual-model sweep MODEL.gp --set NAME=RANGE ... [--zip] [--cases FILE.csv] [--jobs N]
    [--scheduler ADDRESS] [--order O] [--method M] [--out FILE.csv|FILE.json]
    [--plot FILE.png [--vars a,b]]"""
    import argparse
    ap = argparse.ArgumentParser(
        prog="gpdual-model sweep",
        description="Solves a model text over ranges of its consts and writes a table of the "
                    "results (CSV, or JSON for a .json file; standard output without --out).")
    ap.add_argument("model", help="a model text (- for standard input)")
    ap.add_argument("--set", action="append", default=[], metavar="NAME=RANGE",
                    help="a const and its values: a:b:n, log:a:b:n or v1,v2,... (repeatable; "
                         "every combination unless --zip)")
    ap.add_argument("--zip", action="store_true", help="the ranges side by side, not a grid")
    ap.add_argument("--cases", metavar="FILE.csv", help="points from a CSV file whose header names "
                    "the consts")
    ap.add_argument("--jobs", type=int, default=None, help="local workers (default: every core)")
    ap.add_argument("--scheduler", metavar="ADDRESS", help="a Dask scheduler to solve on")
    ap.add_argument("--order", default="amd", choices=["natural", "amd", "camd"])
    ap.add_argument("--method", default="adaptive", choices=["adaptive", "standard"])
    ap.add_argument("--out", metavar="FILE", help="the table: FILE.csv or FILE.json")
    ap.add_argument("--plot", metavar="FILE.png", help="the objective against the first const "
                    "(a contour over the first two for a grid of two)")
    ap.add_argument("--vars", default="", help="variables to plot beside the objective: a,b")
    args = ap.parse_args(argv)
    from .model import Model, ModelTextError
    try:
        if args.model == "-":
            text, file = sys.stdin.read(), "<stdin>"
        else:
            with open(args.model, encoding="utf-8") as f:
                text, file = f.read(), args.model
        model = Model.from_text(text, file)
        ranges = {}
        for item in args.set:
            name, eq, range_text = item.partition("=")
            if not eq or not name:
                ap.error("--set takes NAME=RANGE, not %r" % item)
            ranges[name.strip()] = values(range_text)
        for name in ranges:
            if name not in model.constants:
                ap.error("no const '%s' in %s (its consts: %s)" % (
                    name, file, ", ".join(model.constants) or "none"))
        if args.cases:
            points = cases(args.cases)
        elif ranges:
            points = zipped(**ranges) if args.zip else grid(**ranges)
        else:
            ap.error("nothing to sweep: give --set NAME=RANGE or --cases FILE.csv")
    except (OSError, ModelTextError, ValueError) as e:
        print("gpdual-model sweep: %s" % e, file=sys.stderr)
        return 2
    client = None
    if args.scheduler:
        from distributed import Client
        client = Client(args.scheduler)
    try:
        table = run(TextModel(text, file, model.constants), points, jobs=args.jobs, client=client,
                    order=args.order, method=args.method)
    finally:
        if client is not None:
            client.close()
    if args.out and args.out.endswith(".json"):
        table.write_json(args.out)
    elif args.out:
        table.write_csv(args.out)
    else:
        sys.stdout.write(table.to_csv())
    if args.plot:
        names = list(points[0]) if points else []
        two = len(ranges) == 2 and not args.zip and not args.cases
        table.plot(args.plot, x=names[0] if names else None, y=names[1] if two else None,
                   variables=[v for v in args.vars.split(",") if v])
    failed = sum(1 for r in table if r["code"] != 0)
    if failed:
        print("gpdual-model sweep: %d of %d points did not end optimal" % (failed, len(table)),
              file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
