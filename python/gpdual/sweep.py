"""Sweeps: one model solved over a design space, on every core or on a Dask cluster.

    points = gpdual.sweep.grid(Awall=gpdual.sweep.values("50:200:16"), Afloor=[10, 20])
    table = gpdual.sweep.run(lambda p: box(**p), points, jobs=4)      # or client=dask Client
    table.write_csv("box.csv"); table.plot("box.png", x="Awall")

A point is a dict of constant values; `model_for(point)` returns the Model of that point (a model
text's `const` values are set by Model.sweep). Results come back in the order of the points, whatever
runs them; a point whose solve fails keeps its code and outcome and the sweep goes on.
"""

import collections
import collections.abc
import concurrent.futures
import copy
import csv
import io
import itertools
import json
import math
import os
import signal
import sys
import threading
import time

__all__ = ["values", "grid", "zipped", "cases", "run", "rows", "Table", "Labels", "TextModel", "solve_point",
           "SignomialPoints",
           "Points", "Cases", "Written", "open_rows", "check_out"]


class TextModel:
    """A model text as a function of its consts: TextModel(text)(point) is the Model with the
    point's values; it pickles as its text, so Dask workers and processes take it. constants: the
    values given in place of the text's at every point (a point's own come on top; a const defined
    from another follows the values given).

    A sweep solves a point through _solve_point: the first point's model is built in full, and a
    point whose consts move only coefficients (the text parsed at its values has the same terms,
    exponents, labels and texts: the module's TextTemplate) takes that model's arrays with its own
    coefficients instead of being built again; any other point is built in full. Both give the
    same row, bit for bit."""

    def __init__(self, text, file="<text>", constants=None):
        self.text, self.file, self.constants = text, file, dict(constants or {})
        self._lock, self._template, self._memory = threading.Lock(), None, threading.local()

    def __getstate__(self):
        return {"text": self.text, "file": self.file, "constants": self.constants}

    def __setstate__(self, state):
        self.__dict__.update(state)
        self._lock, self._template, self._memory = threading.Lock(), None, threading.local()

    def _given(self, point):
        return [(str(k), float(v)) for k, v in {**self.constants, **point}.items()]

    def _signomial(self):
        """Whether the text is a signomial program (its sweep goes in chains)."""
        from . import _gpdual
        if "_is_signomial" not in self.__dict__:
            r = _gpdual.parse_text(self.text, self._given({}))
            self._is_signomial = not r["errors"] and r["signomial"]
        return self._is_signomial

    def __call__(self, point):
        from .model import Model
        return Model.from_text(self.text, self.file, {**self.constants, **point})

    def _solve_point(self, point, order, method, plan):
        """The Solution of the point's model (see the class). A subclass that makes its models
        in a __call__ of its own has them made so at every point."""
        own = type(self).__call__ is TextModel.__call__
        with self._lock:
            if self._template is None and own:
                try:
                    self._template = _Template(self, point)
                except Exception:  # this point's model fails: its row says why, the next tries
                    pass
        template = self._template
        found = template.point(self._given(point)) if template is not None and template.ok else None
        if found is None:
            model = self(point)
            if type(model).__name__ == "SignomialModel":
                return _signomial_solve(model, self._memory, order, method)
            if not isinstance(model, _model_class()):
                return model.solve(order=order, method=method)
            return model.solve(order=order, method=method, plan=plan)
        model, keys, arrays = found
        return model._solve_arrays(keys, arrays, order, method=method, plan=plan)


class SignomialPoints:
    """A signomial model of Python expressions as a function of its consts, for sweeps
    (SignomialModel.sweep): SignomialPoints(model)(point) is model.with_constants(point), solved
    from the local solution of the point before it in its chain (_signomial_solve)."""

    def __init__(self, model):
        self.model = model
        self._memory = threading.local()

    def __getstate__(self):
        return {"model": self.model}

    def __setstate__(self, state):
        self.__dict__.update(state)
        self._memory = threading.local()

    def __call__(self, point):
        return self.model.with_constants(point)

    def _solve_point(self, point, order, method, plan):
        return _signomial_solve(self(point), self._memory, order, method)


def _signomial_solve(model, memory, order, method):
    """The sequential GP of a signomial point from the local solution of the point before it in
    its chain (memory.x0, by name), else, or when that start finds no local solution, from the
    model's own start."""
    last = getattr(memory, "x0", None)
    if last is not None:
        try:
            s = model.solve(x0=last, order=order, method=method)
        except (KeyError, ValueError):  # a variable of the point before is not one of this one
            s = None
        if s is not None and s.local:
            memory.x0 = s.values_by_name()
            return s
    s = model.solve(order=order, method=method)
    memory.x0 = s.values_by_name() if s.local else None
    return s


def _model_class():
    from .model import Model
    return Model


class _Template:
    """The model of a text at one point, and what another point's model takes from it: its
    variables' keys and arrays, with the coefficients of the text parsed at that point put where
    the model has them (a "==" constraint's second half the first's term to the power -1, the
    objective of `maximize m` (m^-1)^-1, as Model.from_text builds them). ok: whether the map
    gives this model's own coefficients at its own point, bit for bit (else every point is built
    in full)."""

    def __init__(self, text_model, point):
        from . import _gpdual
        from .model import Model
        self.ok = False
        model = text_model(point)
        if not isinstance(model, Model) or getattr(model, "_units", False):
            return
        self.model = model
        self.keys, self.arrays = model._arrays()
        inverse, k = [], len(model.objective.terms)
        for c in model.constraints:
            n = len(c.lhs.terms)
            if c.sense == "==":  # the halves a/b <= 1 and b/a <= 1, monomials
                inverse.append((k + n, k))
                k += n
            k += n
        self.inverse = inverse
        self.text = _gpdual.TextTemplate(text_model.text, text_model._given(point))
        found = self.point(text_model._given(point))
        self.ok = found is not None and found[2][2].tobytes() == self.arrays[2].tobytes()

    def point(self, given):
        """(model, keys, arrays) of the point of these values, or None when it is to be built in
        full. The model is the template's with the point's objective, consts and their rates: what
        a row takes of it (its constraints keep the template's coefficients)."""
        from .model import Monomial, Posynomial, _text_rates
        found = self.text.point(given)
        if found is None:
            return None
        coefficients, rates = found
        base = self.model
        c = coefficients.copy()
        for j, source in self.inverse:
            c[j] = float(coefficients[source]) ** -1
        if base.maximize:
            c[0] = (float(coefficients[0]) ** -1) ** -1
        model = copy.copy(base)
        terms = [(float(c[j]), e) for j, (_, e) in enumerate(base.objective.terms)]
        model.objective = (Monomial(*terms[0]) if isinstance(base.objective, Monomial)
                           else Posynomial(terms))
        model.written_objective = model.objective ** -1 if base.maximize else model.objective
        model.constants = {name: value for name, value, _ in rates}
        model.constants.update(dict(given))
        model._set = dict(given)
        model._text_rates = _text_rates(rates, model.constants)
        return model, self.keys, self.arrays[:2] + (c,) + self.arrays[3:]


def values(given):
    """The values of a range text: "a:b:n" (n values from a to b, evenly spaced), "log:a:b:n"
    (evenly spaced in log), or "v1,v2,..."; a list or a number stands for itself. A range is a
    Spaced sequence, each value made when it is asked for."""
    if isinstance(given, (list, tuple, Spaced)):
        return [float(v) for v in given] if not isinstance(given, Spaced) else given
    if isinstance(given, (int, float)):
        return [float(given)]
    text = str(given).strip()
    parts = text.split(":")
    try:
        if parts[0] == "log" and len(parts) == 4:
            a, b, n = float(parts[1]), float(parts[2]), int(parts[3])
            if a <= 0 or b <= 0:
                raise ValueError("a log range needs positive ends")
            return Spaced(a, b, n, log=True)
        if len(parts) == 3:
            return Spaced(float(parts[0]), float(parts[1]), int(parts[2]))
        if len(parts) == 1:
            return [float(v) for v in text.split(",")]
    except ValueError as e:
        raise ValueError("%r: %s (write a:b:n, log:a:b:n or v1,v2,...)" % (given, e)) from None
    raise ValueError("%r is not a range (write a:b:n, log:a:b:n or v1,v2,...)" % (given,))


class Spaced(collections.abc.Sequence):
    """n values from a to b, evenly spaced (in log with log=True), the ends exactly as written."""

    def __init__(self, a, b, n, log=False):
        if n < 1:
            raise ValueError("a range needs at least one value")
        self.a, self.b, self.n, self.log = a, b, n, log
        self.lo, self.hi = (math.log(a), math.log(b)) if log else (a, b)

    def __len__(self):
        return self.n

    def __getitem__(self, i):
        if isinstance(i, slice):
            return [self[k] for k in range(*i.indices(self.n))]
        if not -self.n <= i < self.n:
            raise IndexError("value %d of %d" % (i, self.n))
        i %= self.n
        if i == 0:
            return self.a
        if i == self.n - 1:
            return self.b
        v = self.lo + (self.hi - self.lo) * i / (self.n - 1)
        return math.exp(v) if self.log else v

    def __eq__(self, other):
        if not isinstance(other, collections.abc.Sequence):
            return NotImplemented
        return list(self) == list(other)

    def __repr__(self):
        return "<%d values from %r to %r%s>" % (self.n, self.a, self.b, " in log" if self.log else "")


class Points(collections.abc.Sequence):
    """The points of ranges, made one at a time as they are asked for: every combination of the
    constants' values (the last varying fastest), or, zipped, the values side by side."""

    def __init__(self, ranges, zipped=False):
        self.names = list(ranges)
        self.lists = [values(ranges[n]) for n in self.names]
        self.zipped = zipped
        if zipped and len({len(v) for v in self.lists}) > 1:
            raise ValueError("zipped ranges differ in length: %s" % ", ".join(
                "%s has %d" % (n, len(v)) for n, v in zip(self.names, self.lists)))

    def __len__(self):
        if not self.lists:
            return 0
        return len(self.lists[0]) if self.zipped else math.prod(len(v) for v in self.lists)

    def __getitem__(self, i):
        if isinstance(i, slice):
            return [self[k] for k in range(*i.indices(len(self)))]
        n = len(self)
        if not -n <= i < n:
            raise IndexError("point %d of %d" % (i, n))
        i %= n
        if self.zipped:
            return {name: v[i] for name, v in zip(self.names, self.lists)}
        point = {}
        for name, v in zip(reversed(self.names), reversed(self.lists)):
            i, k = divmod(i, len(v))
            point[name] = v[k]
        return {name: point[name] for name in self.names}

    def __iter__(self):
        combine = zip if self.zipped else itertools.product
        return (dict(zip(self.names, combo)) for combo in combine(*self.lists))

    def __eq__(self, other):
        if not isinstance(other, collections.abc.Sequence):
            return NotImplemented
        return list(self) == list(other)

    def __repr__(self):
        return "<%d points over %s>" % (len(self), ", ".join(self.names))


def grid(**ranges):
    """Every combination of the constants' values, the last constant varying fastest (Points)."""
    return Points(ranges)


def zipped(**ranges):
    """The constants' values side by side; the ranges must have one length (Points)."""
    return Points(ranges, zipped=True)


class Cases(collections.abc.Sequence):
    """The rows of a CSV file whose header names the constants, read again at each pass; a value that
    is not a number is refused at once, with its line."""

    def __init__(self, path):
        self.path, self.count = path, 0
        for _ in self:
            self.count += 1

    def __iter__(self):
        with open(self.path, newline="", encoding="utf-8") as f:
            reader = csv.DictReader(f)
            for row in reader:
                try:
                    yield {k.strip(): float(v) for k, v in row.items()}
                except (TypeError, ValueError, AttributeError):
                    raise ValueError("%s:%d: every field must be a number under a named column" % (
                        self.path, reader.line_num)) from None

    def __len__(self):
        return self.count

    def __getitem__(self, i):
        if isinstance(i, slice):
            return [self[k] for k in range(*i.indices(len(self)))]
        if not -self.count <= i < self.count:
            raise IndexError("point %d of %d" % (i, self.count))
        return next(itertools.islice(iter(self), i % self.count, None))


def cases(path):
    """The rows of a CSV file whose header names the constants (Cases)."""
    return Cases(path)


class _Chain(tuple):
    """Consecutive points of a signomial sweep, solved in turn by one worker, each from the local
    solution of the one before it (the first from the model's own start)."""


# A signomial sweep's points in chains of this many: the start of every point is the same on any
# number of workers, and chains keep the workers busy.
CHAIN = 8


class _Chains:
    """The points in _Chains of CHAIN consecutive ones (the last may be shorter), taken from them
    as they are needed."""

    def __init__(self, points):
        self.points = points

    def __iter__(self):
        it = iter(self.points)
        while True:
            chain = _Chain(itertools.islice(it, CHAIN))
            if not chain:
                return
            yield chain


class _SizedChains(_Chains):
    def __len__(self):
        return -(-len(self.points) // CHAIN)


def failed_row(point, error):
    """The row of a point that has no result: its error and no values (a list of them for a
    chain of points)."""
    if isinstance(point, _Chain):
        return [failed_row(p, error) for p in point]
    return {"point": dict(point), "code": None, "outcome": None, "status": "error",
            "objective": None, "variables": {}, "sensitivities": {}, "const_sensitivities": {},
            "iterations": 0, "seconds": 0.0, "error": error}


_plans = threading.local()


def _thread_plans():
    """This thread's plans (gpdual.SolvePlan), one per pattern of the models it solves: a sweep
    point whose consts move only coefficients takes the order and symbolic factorization of the
    points before it."""
    plans = getattr(_plans, "plans", None)
    if plans is None:
        plans = _plans.plans = {}
    return plans


def solve_point(model_for, point, order="auto", method="adaptive"):
    """One point's row: the point, code, outcome, status (the outcome in words), objective,
    values, sensitivities (by constraint), const_sensitivities (d ln objective/d ln K of every
    const K of the model, None for one that has none, as Solution.const_sensitivity), iterations
    and time. Only an optimum (outcome 0) has an objective, values and sensitivities; a model that
    cannot be made or solved gives a row with its error."""
    from .model import Model, status_of
    if isinstance(point, _Chain):  # from the model's own start, then each from the one before
        model_for._memory.x0 = None
        return [solve_point(model_for, p, order, method) for p in point]
    start = time.perf_counter()
    row = failed_row(point, None)
    try:
        if isinstance(model_for, (TextModel, SignomialPoints)):
            s = model_for._solve_point(point, order, method, _thread_plans())
        else:
            model = model_for(point)
            if isinstance(model, Model):
                s = model.solve(order=order, method=method, plan=_thread_plans())
            else:
                s = model.solve(order=order, method=method)
        row["code"] = s.code
        row["outcome"] = getattr(s, "outcome", s.code)
        # a signomial point's own words: a local solution is never called optimal
        row["status"] = s.status if type(s).__name__ == "SignomialSolution" else status_of(row["outcome"])
        row["iterations"] = s.iterations
        if row["outcome"] == 0:
            row["objective"] = s.objective
            row["variables"] = s.values_by_name()
            row["sensitivities"] = {k: v for k, v in s.sensitivity.items() if isinstance(k, str)}
            row["const_sensitivities"] = dict(s.const_sensitivity)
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


class _Feed:
    """The points, numbered, taken lazily from their iterator and never more than `window` past the
    first row not yet delivered: what is in flight and what waits to be put in order stays bounded."""

    def __init__(self, points, window):
        self.source, self.window = enumerate(points), window
        self.taken = self.delivered = 0

    def take(self, k):
        out = []
        while len(out) < k and self.taken - self.delivered < self.window:
            item = next(self.source, None)
            if item is None:
                break
            out.append(item)
            self.taken += 1
        return out


def _serial(model_for, feed, order, method):
    while True:
        chunk = feed.take(1)
        if not chunk:
            return
        (i, p), = chunk
        yield i, solve_point(model_for, p, order, method)


def _threads(model_for, feed, jobs, order, method):
    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        running = {}
        while True:
            for i, p in feed.take(2 * jobs - len(running)):
                running[pool.submit(solve_point, model_for, p, order, method)] = i
            if not running:
                return
            done, _ = concurrent.futures.wait(running, return_when=concurrent.futures.FIRST_COMPLETED)
            for f in done:
                yield running.pop(f), f.result()


def _worker(conn, model_for, order, method):
    """A worker process: solves the points of each task it is sent, one row back per point."""
    signal.signal(signal.SIGINT, signal.SIG_IGN)  # the parent stops the sweep and its workers
    while True:
        try:
            task = conn.recv()
        except (EOFError, OSError):
            return
        if task is None:
            return
        for i, p in task:
            conn.send((i, solve_point(model_for, p, order, method)))


def _death(process):
    code = process.exitcode
    if code is not None and code < 0:
        try:
            return "killed by signal %s" % signal.Signals(-code).name
        except ValueError:
            return "killed by signal %d" % -code
    return "exited with status %s" % code


def _processes(model_for, feed, jobs, size, order, method):
    """Rows from `jobs` worker processes (forked, so model_for need not pickle), each sent a task of
    up to `size` points at a time. A worker that dies is replaced; the points of its task not yet
    solved are sent again, the one it was solving alone: if that one kills its worker a second
    time, its row says so and the sweep goes on."""
    import multiprocessing
    from multiprocessing.connection import wait
    context = multiprocessing.get_context("fork")
    again = collections.deque()  # tasks sent again: [(index, point, deaths)]
    busy = {}  # connection -> (process, the task's points not yet back)

    def start():
        mine, theirs = context.Pipe()
        process = context.Process(target=_worker, args=(theirs, model_for, order, method),
                                  daemon=True)
        process.start()
        theirs.close()
        return mine, process

    idle = [start() for _ in range(jobs)]
    try:
        while True:
            while idle:
                task = again.popleft() if again else [(i, p, 0) for i, p in feed.take(size)]
                if not task:
                    break
                conn, process = idle.pop()
                conn.send([(i, p) for i, p, _ in task])
                busy[conn] = (process, collections.deque(task))
            if not busy:
                return
            ready = wait(list(busy) + [process.sentinel for process, _ in busy.values()])
            for conn in [c for c in busy if c in ready or busy[c][0].sentinel in ready]:
                process, task = busy[conn]
                try:
                    while conn.poll():
                        i, row = conn.recv()
                        task.popleft()
                        yield i, row
                except (EOFError, OSError):
                    pass
                if task and process.is_alive():
                    continue
                del busy[conn]
                if not task:
                    idle.append((conn, process))
                    continue
                # The worker died while solving task[0]; the rest of its task did not start.
                process.join()
                conn.close()
                (i, p, deaths), rest = task[0], list(task)[1:]
                if deaths:
                    yield i, failed_row(p, "the worker process %s while solving this point, "
                                           "alone as the first time" % _death(process))
                else:
                    again.append([(i, p, 1)])
                if rest:
                    again.append(rest)
                idle.append(start())
    finally:
        for conn, process in idle + [(c, pt[0]) for c, pt in busy.items()]:
            if conn in busy or not process.is_alive():
                process.terminate()
            else:
                try:
                    conn.send(None)
                except OSError:
                    process.terminate()
        for conn, process in idle + [(c, pt[0]) for c, pt in busy.items()]:
            process.join(5)
            if process.is_alive():
                process.kill()
                process.join()
            conn.close()


def _dask(model_for, feed, client, size, order, method):
    """Rows from a dask.distributed Client's workers, in chunks with a bounded number in flight. A
    chunk lost with its worker is computed again by Dask; a chunk that fails even so (Dask gave up
    on it: KilledWorker) is sent again point by point, and a point that fails alone gets its error."""
    from distributed import as_completed
    [shared] = client.scatter([model_for], broadcast=True)
    workers = max(1, len(client.scheduler_info().get("workers", {})))
    pending = as_completed()
    chunks = {}

    def submit(chunk):
        f = client.submit(_solve_chunk, shared, [p for _, p in chunk], order, method, pure=False)
        chunks[f.key] = chunk
        pending.add(f)

    def fill():
        while pending.count() < 4 * workers:
            chunk = feed.take(size)
            if not chunk:
                return
            submit(chunk)

    fill()
    for f in pending:
        chunk = chunks.pop(f.key)
        try:
            rows = f.result()
        except Exception as e:  # the chunk's worker died too often, or the task could not run
            if len(chunk) > 1:
                for item in chunk:
                    submit([item])
                continue
            rows = [failed_row(chunk[0][1], "%s: %s" % (type(e).__name__, e))]
        for (i, _), row in zip(chunk, rows):
            yield i, row
        fill()


def rows(model_for, points, jobs=None, client=None, order="auto", progress=None, processes=None,
         method="adaptive"):
    """The rows of the points, one per point and in the order of the points, as they are solved
    (a generator: the points are taken from their iterable as the workers need them, and at most a
    few thousand rows wait in the parent to be put in order). See run for the arguments."""
    chained = isinstance(model_for, SignomialPoints) or (
        isinstance(model_for, TextModel) and model_for._signomial())
    if chained:  # rows come a chain at a time
        points = _SizedChains(points) if isinstance(points, collections.abc.Sized) else _Chains(points)
    total = len(points) if isinstance(points, collections.abc.Sized) else None
    if client is not None:
        workers = max(1, len(client.scheduler_info().get("workers", {})))
        size = max(1, min(64, (total or 10 ** 6) // (8 * workers)))
        window = 16 * workers * size
        backend = lambda feed: _dask(model_for, feed, client, size, order, method)  # noqa: E731
    else:
        jobs = jobs or os.cpu_count() or 1
        if processes is None:
            processes = isinstance(model_for, TextModel)
        size = max(1, min(64, (total or 10 ** 6) // (4 * jobs)))
        window = 8 * jobs * size
        if processes:
            backend = lambda feed: _processes(model_for, feed, jobs, size, order, method)  # noqa: E731
        elif jobs > 1:
            backend = lambda feed: _threads(model_for, feed, jobs, order, method)  # noqa: E731
        else:
            backend = lambda feed: _serial(model_for, feed, order, method)  # noqa: E731
    feed = _Feed(points, window)
    bar = _progress(total, progress)
    waiting = {}
    try:
        for i, row in backend(feed):
            waiting[i] = row
            while feed.delivered in waiting:
                done = waiting.pop(feed.delivered)
                yield from done if chained else (done,)
                feed.delivered += 1
                if bar is not None:
                    bar.update(1)
    finally:
        if bar is not None:
            bar.close()


def run(model_for, points, jobs=None, client=None, order="auto", progress=None, processes=None,
        method="adaptive", out=None, labels=None):
    """Solves the model at every point, in the order of the points; a Table of the rows, or, with
    `out` (a FILE.csv, FILE.json or FILE.jsonl, opened before anything is solved), the rows written
    there as they come and a Written summary (the table is not kept).

    Locally on `jobs` workers (default: every core): processes when model_for is a TextModel unless
    processes=False (also for jobs=1: a point that kills its process costs only its row), else
    threads (the solve runs without the GIL, the model building does not). A worker process that
    dies is replaced and the points it had not solved go to the others; the point it was solving is
    tried once more alone, and if it kills that worker too its row holds the error. With a
    dask.distributed Client the points are solved on its workers (model_for must pickle); a worker
    lost on the way costs its points' time only, they are solved again. labels: the Table's Labels
    for its plot (by default only the log ranges of the points)."""
    produced = rows(model_for, points, jobs=jobs, client=client, order=order, progress=progress,
                    processes=processes, method=method)
    if out is None:
        return Table(produced, labels or Labels.of(None, points))
    with open_rows(out) as sink:
        for row in produced:
            sink.write(row)
    return sink.summary()


class Written:
    """What a sweep wrote: the path, the rows, those that are not optimal, and the rows whose names
    are not among the CSV header's (their other values are in the JSON forms only)."""

    def __init__(self, path, rows, not_optimal, unlisted=0):
        self.path, self.rows, self.not_optimal, self.unlisted = path, rows, not_optimal, unlisted

    def __repr__(self):
        return "<%d rows written to %s, %d not optimal>" % (self.rows, self.path, self.not_optimal)


FORMATS = (".csv", ".json", ".jsonl")


def check_out(path):
    """The format of an output path by its extension; ValueError for one that is not known."""
    ext = os.path.splitext(str(path))[1].lower()
    if ext not in FORMATS:
        raise ValueError("%s: the table is written as .csv, .json or .jsonl (JSON Lines), not %r"
                         % (path, ext or "no extension"))
    return ext


def open_rows(path):
    """A writer of rows to `path` (.csv, .json, or .jsonl), the file created now, so that a folder
    that does not exist or cannot be written is found before anything is solved (OSError)."""
    ext = check_out(path)
    f = open(path, "wb", buffering=0)
    return {".csv": _CsvRows, ".json": _JsonRows, ".jsonl": _JsonLines}[ext](path, f)


class _Rows:
    """Writes whole lines only, in batches (a batch at most half a second old), so a sweep stopped
    in any way leaves the rows done in whole lines; closing writes what is left and the end."""

    def __init__(self, path, f, own=True):
        self.path, self.f, self.own, self.count, self.not_optimal, self.unlisted = (
            path, f, own, 0, 0, 0)
        self.batch, self.since, self.closed = [], time.monotonic(), False

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def _put(self, text):
        self.batch.append(text)
        if len(self.batch) >= 256 or time.monotonic() - self.since > 0.5:
            self.flush()

    def flush(self):
        if self.batch:
            self.f.write("".join(self.batch).encode("utf-8"))
            self.batch = []
        self.since = time.monotonic()

    def write(self, row):
        self.count += 1
        self.not_optimal += row.get("outcome") != 0
        self._row(row)

    def _end(self):
        pass

    def close(self):
        if self.closed:
            return
        self.closed = True
        try:
            self._end()
            self.flush()
        finally:
            self.f.close() if self.own else self.f.flush()

    def summary(self):
        return Written(self.path, self.count, self.not_optimal, self.unlisted)


class _CsvRows(_Rows):
    """The CSV of Table.to_csv, its header from the first rows (up to the first with values)."""

    def __init__(self, path, f, own=True):
        super().__init__(path, f, own)
        self.held, self.columns = [], None

    def _row(self, row):
        if self.columns is None:
            self.held.append(row)
            if row["variables"] or row["sensitivities"] or len(self.held) >= 1000:
                self._start()
            return
        consts, variables, sens, const_sens = self.columns
        if not (row["variables"].keys() <= variables.keys() and row["sensitivities"].keys() <= sens.keys()
                and row.get("const_sensitivities", {}).keys() <= const_sens.keys()):
            self.unlisted += 1
        self._put(_csv_line(_cells(row, *self.columns)))

    def _start(self):
        self.columns = tuple(dict.fromkeys(c) for c in _columns(self.held))
        self._put(_csv_line(_header(*self.columns)))
        held, self.held = self.held, []
        for row in held:
            self._row(row)

    def _end(self):
        if self.columns is None:
            self._start()


class _JsonRows(_Rows):
    """{"rows": [...]} as Table.to_json, one row a line; the end is written when the sweep stops,
    however it stops, short of the process being killed."""

    def _row(self, row):
        self._put(('{"rows": [\n' if self.count == 1 else ",\n") + json.dumps(row, allow_nan=True))

    def _end(self):
        self._put(('{"rows": [' if self.count == 0 else "") + "\n]}\n")


class _JsonLines(_Rows):
    """JSON Lines: one row per line, each line whole JSON, so even a killed sweep leaves a file
    that reads (Table.from_jsonl)."""

    def _row(self, row):
        self._put(json.dumps(row, allow_nan=True) + "\n")


def _columns(rows):
    consts, variables, sens, const_sens = {}, {}, {}, {}
    for r in rows:
        consts.update(dict.fromkeys(r["point"]))
        variables.update(dict.fromkeys(r["variables"]))
        sens.update(dict.fromkeys(r["sensitivities"]))
        const_sens.update(dict.fromkeys(r.get("const_sensitivities", {})))
    return list(consts), list(variables), list(sens), list(const_sens)


def _header(consts, variables, sens, const_sens):
    return (list(consts) + ["code", "outcome", "objective", "status"] + ["v:" + v for v in variables]
            + ["s:" + s for s in sens] + ["c:" + c for c in const_sens]
            + ["iterations", "seconds", "error"])


def _cell(v):
    return "" if v is None else repr(v) if isinstance(v, float) else str(v)


def _cells(r, consts, variables, sens, const_sens):
    theirs = r.get("const_sensitivities", {})
    return ([_cell(r["point"].get(c)) for c in consts] +
            [_cell(r["code"]), _cell(r["outcome"]), _cell(r["objective"]), r.get("status") or ""] +
            [_cell(r["variables"].get(v)) for v in variables] +
            [_cell(r["sensitivities"].get(s)) for s in sens] +
            [_cell(theirs.get(c)) for c in const_sens] +
            [_cell(r["iterations"]), _cell(r["seconds"]), r["error"] or ""])


def _csv_line(cells):
    out = io.StringIO()
    csv.writer(out, lineterminator="\n").writerow(cells)
    return out.getvalue()


class Table:
    """The rows of a sweep: row["point"] (the constants), code, outcome, status (the outcome in
    words, or "error"), objective, variables, sensitivities (by label), const_sensitivities (by
    const: d ln objective/d ln K, None where K has none), iterations, seconds, error.
    Only an optimum has an objective, variables and sensitivities. Table(rows) of any rows;
    to_csv/write_csv, to_json/write_json and from_csv, from_json, from_jsonl (JSON Lines); plot."""

    def __init__(self, rows, labels=None):
        self.rows = list(rows)
        self.labels = labels or Labels()  # the plot's: the objective as written, units, log ranges

    def __len__(self):
        return len(self.rows)

    def __iter__(self):
        return iter(self.rows)

    def __getitem__(self, i):
        return self.rows[i]

    def _columns(self):
        return _columns(self.rows)

    def to_csv(self):
        """One line per point: the constants, code, outcome, objective, status, each variable
        (v:name), each sensitivity (s:label), each const's sensitivity (c:name), iterations,
        seconds, error; empty fields where a point has no value."""
        columns = self._columns()
        return _csv_line(_header(*columns)) + "".join(_csv_line(_cells(r, *columns)) for r in self.rows)

    def write_csv(self, path):
        with open(path, "w", encoding="utf-8", newline="") as f:
            f.write(self.to_csv())

    @classmethod
    def from_csv(cls, text):
        reader = csv.reader(io.StringIO(text))
        header = next(reader)
        fixed = {"code", "outcome", "objective", "status", "iterations", "seconds", "error"}
        rows = []

        def num(v, kind=float):
            return None if v == "" else kind(v)

        for line in reader:
            r = {"point": {}, "variables": {}, "sensitivities": {}, "const_sensitivities": {}}
            for name, v in zip(header, line):
                if name.startswith("v:"):
                    if v != "":
                        r["variables"][name[2:]] = float(v)
                elif name.startswith("s:"):
                    if v != "":
                        r["sensitivities"][name[2:]] = float(v)
                elif name.startswith("c:"):
                    if v != "":
                        r["const_sensitivities"][name[2:]] = float(v)
                elif name in fixed:
                    r[name] = (v or None) if name in ("error", "status") else num(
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

    @classmethod
    def from_jsonl(cls, text):
        return cls(json.loads(line) for line in text.splitlines() if line.strip())

    def plot(self, path, x=None, y=None, variables=(), size=None, dpi=100):
        """A PNG: the objective (and the chosen variables) against constant x, or, with y, a
        contour of the objective over x and y (see figure). A point without an optimum is a red
        cross (at the foot of the plot against x) with a legend entry, and leaves a gap in the
        lines."""
        self._plot_data(x, y, variables).plot(path, size, dpi)

    def figure(self, x=None, y=None, variables=(), size=None, dpi=100):
        """The plot's matplotlib Figure (Agg; the caller closes it): the objective, labelled as
        written (with its units), against constant x, each chosen variable in a panel of its own
        below it on its own scale; with y, a contour of the objective over x and y. A const whose
        range is spaced in log, or whose values span more than a factor 100, is on a log axis, and
        so is an objective or a variable whose values do."""
        return self._plot_data(x, y, variables).figure(size, dpi)

    def _plot_data(self, x, y, variables):
        data = _PlotData(x or self._columns()[0][0], y, variables, self.labels)
        for r in self.rows:
            data.add(r)
        return data


class Labels:
    """What a plot writes beside its numbers: the objective as written, its units and the
    variables' ({name: units}, None where a model has none), and the consts whose range is spaced
    in log."""

    def __init__(self, objective=None, units=None, variable_units=None, log=()):
        self.objective, self.units = objective, units
        self.variable_units, self.log = dict(variable_units or {}), set(log)

    @classmethod
    def of(cls, model, points=None):
        """The labels of a Model (its objective's text, units where it has them) and of the points'
        log ranges."""
        text = getattr(model, "objective_text", None)
        if not text and hasattr(model, "objective"):
            from .model import _text
            objective = model.objective ** -1 if getattr(model, "maximize", False) else model.objective
            text = _text(objective.terms)
        elif not text and hasattr(model, "written_objective"):  # a SignomialModel's
            from .sp import _text_of
            text = _text_of(model.written_objective)
        log = ()
        if isinstance(points, Points):
            log = [n for n, v in zip(points.names, points.lists) if isinstance(v, Spaced) and v.log]
        units, variable_units = None, {}
        if getattr(model, "_units", False) and hasattr(model, "_raw_blocks"):  # a Python GP with units
            from . import units as _u
            from .model import ConstKey, _label
            written = getattr(model, "written_objective", None)
            units = _u.text(written._units) if written is not None else None
            for b in model._raw_blocks():
                for _, e in b:
                    for k in e:
                        if not isinstance(k, ConstKey) and getattr(k, "units", None) is not None:
                            variable_units[_label(k)] = _u.text(k.units)
        return cls(text, units or None, variable_units, log)

    def objective_label(self, width=56, lines=3):
        """The objective's text (wrapped, at most `lines` lines) with its units in brackets."""
        import textwrap
        text = self.objective or "objective"
        wrapped = textwrap.wrap(text, width, break_long_words=True, break_on_hyphens=False)
        if len(wrapped) > lines:
            wrapped = wrapped[:lines]
            wrapped[-1] = wrapped[-1][:width - 3] + "..."
        label = "\n".join(wrapped)
        return label + (" [%s]" % self.units if self.units else "")

    def variable_label(self, name):
        units = self.variable_units.get(name)
        return name + (" [%s]" % units if units else "")


def _log_spaced(values):
    """Whether values (three or more distinct, positive) are evenly spaced in log but not evenly."""
    v = sorted({a for a in values if math.isfinite(a)})
    if len(v) < 3 or v[0] <= 0:
        return False
    steps = [b - a for a, b in zip(v, v[1:])]
    ratios = [b / a for a, b in zip(v, v[1:])]
    even = max(steps) - min(steps) <= 1e-9 * max(steps)
    return not even and max(ratios) - min(ratios) <= 1e-9 * max(ratios)


def _wide(values):
    """Whether positive values span more than a factor 100 (a log axis shows them better)."""
    v = [a for a in values if math.isfinite(a)]
    return len(v) > 2 and min(v) > 0 and max(v) / min(v) > 100


def _log_axis(ax, which, values):
    """Puts the x or y axis of ax, of these values, on a log scale; over less than a factor 100,
    with five ticks spaced in log from the least value to the largest, as plain numbers (the
    decades alone would leave it with one tick or none)."""
    from matplotlib import ticker
    getattr(ax, "set_%sscale" % which)("log")
    axis = getattr(ax, which + "axis")
    v = [a for a in values if math.isfinite(a) and a > 0]
    if v and max(v) / min(v) < 100:
        lo, hi = math.log(min(v)), math.log(max(v))
        axis.set_major_locator(ticker.FixedLocator([math.exp(lo + (hi - lo) * k / 4) for k in range(5)]))
        axis.set_major_formatter(ticker.FormatStrFormatter("%.3g"))
        axis.set_minor_locator(ticker.NullLocator())


class _PlotData:
    """What a plot needs of the rows, as columns of doubles (8 bytes a value a point): x (and y), the
    objective, the chosen variables, and whether the point has an optimum."""

    def __init__(self, x, y=None, variables=(), labels=None):
        import array
        self.x, self.y, self.variables = x, y, list(variables)
        self.labels = labels or Labels()
        self.xs, self.ys, self.objective = array.array("d"), array.array("d"), array.array("d")
        self.ok = array.array("b")
        self.values = {v: array.array("d") for v in self.variables}

    def add(self, r):
        ok = r.get("outcome") == 0 and r["objective"] is not None
        self.xs.append(r["point"].get(self.x, math.nan))
        if self.y is not None:
            self.ys.append(r["point"].get(self.y, math.nan))
        self.ok.append(ok)
        self.objective.append(r["objective"] if ok else math.nan)
        for v in self.variables:
            self.values[v].append(r["variables"].get(v, math.nan) if ok else math.nan)

    def _log(self, name, values):
        return name in self.labels.log or _log_spaced(values) or _wide(values)

    def plot(self, path, size=None, dpi=100):
        fig = self.figure(size, dpi)
        try:
            fig.savefig(path, format="png")
        finally:
            import matplotlib.pyplot as plt
            plt.close(fig)

    def figure(self, size=None, dpi=100):
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
        failed = [k for k, ok in enumerate(self.ok) if not ok]
        cross = dict(marker="x", color="red", linestyle="none", markersize=7,
                     label="no optimum (%d)" % len(failed))
        panels = 1 + (len(self.variables) if self.y is None else 0)
        if size is None:
            size = (6.4, max(4.8, 2.4 + 1.2 * (panels - 1)))
        # constrained layout keeps every label, tick and legend inside the figure
        fig, axes = plt.subplots(panels, 1, figsize=size, dpi=dpi, sharex=True, squeeze=False,
                                 layout="constrained",
                                 gridspec_kw={"height_ratios": [2] + [1] * (panels - 1)})
        axes = [a for row in axes for a in row]
        ax = axes[0]
        try:
            if self.y is None:
                xs = list(self.xs)
                ax.plot(xs, list(self.objective), "o-", color="C0", label="objective")
                if failed:  # at the x of each, at the foot of the axes whatever the scale
                    ax.plot([xs[k] for k in failed], [0.03] * len(failed),
                            transform=ax.get_xaxis_transform(), clip_on=False, **cross)
                    ax.legend()
                ax.set_ylabel(self.labels.objective_label())
                if _wide(self.objective):
                    _log_axis(ax, "y", self.objective)
                for k, (v, below) in enumerate(zip(self.variables, axes[1:])):
                    values = list(self.values[v])
                    below.plot(xs, values, ".-", color="C%d" % (k + 1))
                    below.set_ylabel(self.labels.variable_label(v))
                    if _wide(values):
                        _log_axis(below, "y", values)
                if self._log(self.x, xs):
                    _log_axis(ax, "x", xs)  # shared by the panels below
                axes[-1].set_xlabel(self.x)
            else:
                xs, ys = sorted(set(self.xs)), sorted(set(self.ys))
                at = {(a, b): f for a, b, f in zip(self.xs, self.ys, self.objective)}
                zs = [[at.get((a, b), math.nan) for a in xs] for b in ys]
                if any(math.isfinite(z) for line in zs for z in line):
                    c = ax.contourf(xs, ys, zs, levels=12)
                    fig.colorbar(c, ax=ax, label=self.labels.objective_label(width=40))
                if failed:
                    ax.plot([self.xs[k] for k in failed], [self.ys[k] for k in failed], clip_on=False,
                            **cross)
                    ax.legend(loc="upper right")
                ax.set_xlabel(self.x)
                ax.set_ylabel(self.y)
                if self._log(self.x, xs):
                    _log_axis(ax, "x", xs)
                if self._log(self.y, ys):
                    _log_axis(ax, "y", ys)
        except BaseException:
            plt.close(fig)
            raise
        return fig


def _check_plot(path):
    if os.path.splitext(path)[1].lower() != ".png":
        raise ValueError("%s: the plot is written as a .png file" % path)
    folder = os.path.dirname(os.path.abspath(path))
    if not os.path.isdir(folder):
        raise OSError("%s: the folder %s does not exist" % (path, folder))
    if not os.access(folder, os.W_OK):
        raise OSError("%s: the folder %s cannot be written" % (path, folder))


def _stop(signum, frame):
    raise KeyboardInterrupt


# gpdual-model's exit statuses for what stops a sweep before it solves (its --help has the table):
# 7 a model text with mistakes, 64 a usage error, 66 an input that cannot be read, 73 an output that
# cannot be written.
DATA_ERROR, USAGE, CANNOT_READ, CANNOT_WRITE = 7, 64, 66, 73


def main(argv=None):
    """gpdual-model sweep MODEL.gp --set NAME=RANGE ... [--zip] [--cases FILE.csv] [--jobs N]
    [--scheduler ADDRESS] [--order O] [--method M] [--out FILE.csv|FILE.json|FILE.jsonl]
    [--plot FILE.png [--vars a,b]]"""
    import argparse

    class Parser(argparse.ArgumentParser):
        def error(self, message):  # a usage error has gpdual-model's status of its own
            self.print_usage(sys.stderr)
            print("gpdual-model sweep: %s" % message, file=sys.stderr)
            sys.exit(USAGE)

    ap = Parser(
        prog="gpdual-model sweep",
        description="Solves a model text over ranges of its consts and writes a table of the "
                    "results as the points are solved (CSV; JSON for a .json file, JSON Lines for "
                    ".jsonl; standard output without --out), in the order of the points. A point "
                    "without an optimum has its outcome in words and no values; a point whose "
                    "model fails, or that kills its worker twice, has its error. Its columns: the "
                    "consts of the point, code, outcome, objective, status, each variable (v:NAME), "
                    "each constraint's sensitivity (s:LABEL), each const's sensitivity d ln "
                    "objective/d ln const (c:NAME; empty for a const that has none), iterations, "
                    "seconds, error.")
    ap.add_argument("model", help="a model text (- for standard input)")
    ap.add_argument("--set", action="append", default=[], metavar="NAME=RANGE",
                    help="a const and its values: a:b:n, log:a:b:n or v1,v2,... (repeatable; "
                         "every combination unless --zip)")
    ap.add_argument("--zip", action="store_true", help="the ranges side by side, not a grid")
    ap.add_argument("--cases", metavar="FILE.csv", help="points from a CSV file whose header names "
                    "the consts")
    ap.add_argument("--jobs", type=int, default=None, help="local workers (default: every core)")
    ap.add_argument("--scheduler", metavar="ADDRESS", help="a Dask scheduler to solve on")
    ap.add_argument("--order", default="auto", choices=["auto", "amd", "camd", "nd", "natural"])
    ap.add_argument("--method", default="adaptive", choices=["adaptive", "standard"])
    ap.add_argument("--out", metavar="FILE", help="the table: FILE.csv, FILE.json (finished when "
                    "the sweep stops, even interrupted) or FILE.jsonl (one row a line)")
    ap.add_argument("--plot", metavar="FILE.png", help="the objective, labelled as written, "
                    "against the first const (a contour over the first two for a grid of two); "
                    "failed points as crosses; a log range on a log axis")
    ap.add_argument("--vars", default="", help="variables to plot below the objective, each in a "
                    "panel on its own scale: a,b")
    args = ap.parse_args(argv)
    from .model import Model, ModelTextError
    sink = None

    def fail(e, status):
        print("gpdual-model sweep: %s" % e, file=sys.stderr)
        return status

    try:
        if args.out:
            check_out(args.out)
        if args.plot:
            _check_plot(args.plot)
    except OSError as e:
        return fail(e, CANNOT_WRITE)
    except ValueError as e:
        return fail(e, USAGE)
    try:
        if args.model == "-":
            text, file = sys.stdin.read(), "<stdin>"
        else:
            with open(args.model, encoding="utf-8") as f:
                text, file = f.read(), args.model
    except (OSError, UnicodeDecodeError) as e:
        return fail(e, CANNOT_READ)
    try:
        model = Model.from_text(text, file)
    except ModelTextError as e:
        return fail(e, DATA_ERROR)
    try:
        ranges = {}
        for item in args.set:
            name, eq, range_text = item.partition("=")
            if not eq or not name:
                ap.error("--set takes NAME=RANGE, not %r" % item)
            ranges[name.strip()] = range_text
        for name in ranges:
            if name not in model.constants:
                ap.error("no const '%s' in %s (its consts: %s)" % (
                    name, file, ", ".join(model.constants) or "none"))
        if args.cases:
            try:
                points = cases(args.cases)
            except ValueError as e:  # a value of the cases file
                return fail(e, DATA_ERROR)
        elif ranges:
            points = Points(ranges, zipped=args.zip)
        else:
            ap.error("nothing to sweep: give --set NAME=RANGE or --cases FILE.csv")
    except OSError as e:  # the cases file
        return fail(e, CANNOT_READ)
    except ValueError as e:
        return fail(e, USAGE)
    try:
        # the table's file before any solve: a folder that is missing or not writable stops here
        sink = open_rows(args.out) if args.out else _CsvRows("<stdout>", sys.stdout.buffer, own=False)
    except OSError as e:
        return fail(e, CANNOT_WRITE)
    names = points.names if isinstance(points, Points) else list(next(iter(points), {}))
    plot = None
    if args.plot and names:
        two = len(ranges) == 2 and not args.zip and not args.cases
        plot = _PlotData(names[0], names[1] if two else None, [v for v in args.vars.split(",") if v],
                         Labels.of(model, points))
    client = None
    if args.scheduler:
        from distributed import Client
        client = Client(args.scheduler)
    previous = signal.signal(signal.SIGTERM, _stop)  # a stopped sweep still closes its table
    interrupted = False
    try:
        for row in rows(TextModel(text, file, model._set), points, jobs=args.jobs,
                        client=client, order=args.order, method=args.method):
            sink.write(row)
            if plot is not None:
                plot.add(row)
    except KeyboardInterrupt:
        interrupted = True
    finally:
        signal.signal(signal.SIGTERM, previous)
        sink.close()
        if client is not None:
            client.close()
    done = sink.summary()
    if interrupted:
        print("gpdual-model sweep: interrupted; %d rows written%s" % (
            done.rows, " to " + args.out if args.out else ""), file=sys.stderr)
        return 130
    if plot is not None:
        plot.plot(args.plot)
    if done.not_optimal:
        print("gpdual-model sweep: %d of %d points did not end optimal" % (done.not_optimal,
                                                                          done.rows),
              file=sys.stderr)
    if done.unlisted:
        print("gpdual-model sweep: %d rows have variables or labels that the CSV header (from the "
              "first rows) does not name; their values are in a .json or .jsonl table" %
              done.unlisted, file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
