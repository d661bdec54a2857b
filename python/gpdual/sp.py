"""Signomial programs from Python expressions, solved by the sequential GP of gpdual-model solve
(src/lang/signomial.cpp, through the compiled module): every step a certified GP solve.

    with gpdual.signomial():                   # as the statement `signomial` opens a model text
        area = pi * ro**2 - pi * ri**2 <= A    # a difference: P - Q <= M is P <= Q + M
        inertia = I <= pi / 4 * (ro**4 - ri**4)
    m = Model(A, [area, inertia, ...])         # a SignomialModel
    s = m.solve(x0={ro: 0.05, ri: 0.04})       # s.status, s.objective, s[ro], s.steps, print(s)

A constraint whose large side is one term stays a GP constraint (y - x >= 1 is (1 + x)/y <= 1).
minimize P - Q (P, Q posynomials) is minimize s subject to P <= Q + s, s an auxiliary variable
above 0, so it needs P - Q > 0 at the solution (a constant taken off, P - Q - c, is added back to
the value and does not count); maximize P - Q is minimize 1/s with s + Q <= P. The result is "a local
solution of the signomial program", never optimal, or "no feasible point found from this start",
never infeasible: one start cannot show that no point exists.
"""

import copy
import math
import numbers

from . import _gpdual
from . import model as _m
from . import units as _u


class _Scope:
    def __enter__(self):
        self._token = _m._SIGNOMIAL.set(True)
        return self

    def __exit__(self, *exc):
        _m._SIGNOMIAL.reset(self._token)
        return False


def signomial():
    """`with gpdual.signomial():` lets the expressions built inside subtract, bound a sum by a sum
    and equate sums (signomial constraints); outside they stay the mistakes of a GP."""
    return _Scope()


def _combined(terms):
    """Like terms added into the first of them; terms that cancel left out."""
    first, out = {}, []
    for c, e in terms:
        e = {k: v for k, v in e.items() if v != 0}
        key = frozenset(e.items())
        i = first.get(key)
        if i is None:
            first[key] = len(out)
            out.append([float(c), e])
        else:
            out[i][0] += c
    return [(c, e) for c, e in out if c != 0]


def _term_text(c, e):
    return _m._text([(c, e)])


def _signed_text(terms):
    if not terms:
        return "0"
    s = ""
    for c, e in terms:
        t = _term_text(abs(c), e)
        s += (("-" if c < 0 else "") if not s else (" - " if c < 0 else " + ")) + t
    return s


class Signomial:
    """A sum of terms whose coefficients may be negative (coefficient, {key: exponent}), like terms
    combined; made by subtraction inside `with gpdual.signomial():`."""

    _units = None
    __array_ufunc__ = None

    def __init__(self, terms, units=None):
        self.terms = _combined(terms)
        self._units = units

    @staticmethod
    def of(v):
        if isinstance(v, Signomial):
            return v
        if isinstance(v, _m.Const):
            v = v.monomial
        if isinstance(v, _m.Posynomial):
            return Signomial(v.terms, v._units)
        if isinstance(v, numbers.Real) and math.isfinite(v):
            return Signomial([(float(v), {})] if v != 0 else [])
        raise _m.GPError("%r is not a number or an expression of the model" % (v,))

    def _sum(self, other, sign):
        if _m._is_vector(other):
            return NotImplemented
        o = Signomial.of(other)
        if self.terms and o.terms:
            _m._check_dimensions(self, o, "a sum")
        units = self._units if self._units is not None else o._units
        return Signomial(self.terms + [(sign * c, e) for c, e in o.terms], units)

    def __add__(self, other):
        return self._sum(other, 1.0)

    def __radd__(self, other):
        if isinstance(other, numbers.Real) and other == 0:
            return self
        return Signomial.of(other)._sum(self, 1.0)

    def __sub__(self, other):
        return self._sum(other, -1.0)

    def __rsub__(self, other):
        return Signomial.of(other)._sum(self, -1.0)

    def __neg__(self):
        return Signomial([(-c, e) for c, e in self.terms], self._units)

    def __mul__(self, other):
        if _m._is_vector(other):
            return NotImplemented
        o = Signomial.of(other)
        na, nb = len(self.terms), len(o.terms)
        if na * nb > _m._MAX_WORK:
            raise _m.GPError("the expansion takes more than %d steps; write the model with fewer or "
                             "smaller products" % _m._MAX_WORK)
        out = []
        for c1, e1 in self.terms:
            for c2, e2 in o.terms:
                e = dict(e1)
                for k, v in e2.items():
                    e[k] = e.get(k, 0.0) + v
                out.append((c1 * c2, e))
        p = Signomial(out, _u.combine(self._units, o._units) if (self._units is not None or
                                                                  o._units is not None) else None)
        if len(p.terms) > _m._MAX_TERMS:
            raise _m.GPError(_m._too_many("product"))
        return p

    __rmul__ = __mul__

    def _inverse(self):
        if len(self.terms) != 1:
            raise _m.GPError("division by a sum of %d terms (only a monomial can divide)" % len(self.terms))
        c, e = self.terms[0]
        return Signomial([(1.0 / c, {k: -v for k, v in e.items()})], _u.power(self._units, -1))

    def __truediv__(self, other):
        if _m._is_vector(other):
            return NotImplemented
        return self * Signomial.of(other)._inverse()

    def __rtruediv__(self, other):
        return Signomial.of(other) * self._inverse()

    def __pow__(self, k):
        _m._no_const_exponent(k)
        if len(self.terms) == 1 and self.terms[0][0] > 0 and isinstance(k, numbers.Real):
            c, e = self.terms[0]  # a positive monomial: any real power
            return Signomial([(c ** k, {v: x * k for v, x in e.items()})], _u.power(self._units, k))
        if not (isinstance(k, numbers.Integral) and k >= 1):
            raise _m.GPError("a signomial can only be raised to a positive integer power, not %r" % (k,))
        out = self
        for _ in range(int(k) - 1):
            out = out * self
        return out

    def __le__(self, other):
        return signomial_constraint(self, "<=", other)

    def __ge__(self, other):
        return signomial_constraint(self, ">=", other)

    def __eq__(self, other):
        return signomial_constraint(self, "==", other)

    __hash__ = object.__hash__

    def value(self, values):
        """The value at the point (as Posynomial.value), in the unit of the first term."""
        terms = self.terms if self._units is None else _u.converted(self.terms, self._units)
        return sum(c * math.prod((values[k] if not isinstance(k, _m.ConstKey) else values.get(k, k.value))
                                 ** e for k, e in ex.items()) for c, ex in terms)

    def __repr__(self):
        return _signed_text(self.terms)


def _text_of(x):
    if isinstance(x, Signomial):
        return repr(x)
    if isinstance(x, _m.Const):
        x = x.monomial
    if isinstance(x, _m.Posynomial):
        return _m._text(x.terms)
    return _m._text([(float(x), {})])


def _posy(terms, units):
    """A Posynomial (a Monomial for one term) of positive terms, with the unit of its first term
    when the model has units."""
    p = _m.Monomial(*terms[0]) if len(terms) == 1 else _m.Posynomial(terms)
    if units:
        p._units = _u.term_unit(terms[0][1])
    return p


def signomial_constraint(left, op, right):
    """left op right (op <=, >= or ==) with sums on both sides: P <= Q with P and Q the positive
    and the negated negative terms of left - right; a GP constraint where Q is one term (an
    equality where both are), else a SignomialConstraint."""
    if _m._is_vector(right):
        from .vector import Vector
        return getattr(Vector.of(right), {"<=": "__ge__", ">=": "__le__", "==": "__eq__"}[op])(left)
    a, b = Signomial.of(left), Signomial.of(right)
    if a.terms and b.terms:
        _m._check_dimensions(a, b, "the two sides of a constraint")
    d = (b - a) if op == ">=" else (a - b)
    small = [(c, e) for c, e in d.terms if c > 0]
    large = [(-c, e) for c, e in d.terms if c < 0]
    text = "%s %s %s" % (_text_of(left), op, _text_of(right))
    if not small and not large or op != "==" and not small:
        raise _m.GPError("%s: this constraint always holds (a posynomial is never negative); leave it "
                         "out" % text)
    if not large or op == "==" and not small:
        raise _m.GPError("%s: this constraint never holds: a posynomial is never at most 0" % text)
    units = a._units is not None or b._units is not None
    p, q = _posy(small, units), _posy(large, units)
    if len(large) == 1 and (op != "==" or len(small) == 1):
        c = _m.Constraint(p / q, "==" if op == "==" else "<=", written=(p, "<=" if op != "==" else "==", q),
                          text=text)
    else:
        c = SignomialConstraint(p, q, op == "==", text)
    c.source = (left, op, right)  # as written, for a renamed copy (Model.prefixed)
    return c


class SignomialConstraint(_m.Constraint):
    """small <= large (or, equality, small == large), two posynomials: a constraint of a signomial
    program, named as a Constraint (.named(label), text, key)."""

    def __init__(self, small, large, equality, text):
        super().__init__(None, "==" if equality else "<=", text=text)
        self.small, self.large, self.equality = small, large, equality
        self.written = (small, "==" if equality else "<=", large)


def is_signomial(objective, constraints, minimize):
    return (isinstance(objective, Signomial) or any(isinstance(c, SignomialConstraint) for c in constraints)
            or (not minimize and _m._SIGNOMIAL.get() and isinstance(objective, _m.Posynomial)
                and not isinstance(objective, _m.Monomial)))


_AUX = ("objective bound", None)  # the auxiliary variable of a signomial objective: no name of a model


class SignomialModel:
    """A signomial program: of Python expressions (Model(...) with a signomial constraint or
    objective gives one), or read from a text (the statement `signomial`). solve(x0=...) runs the
    sequential GP of gpdual-model solve from that start."""

    text = file = None
    constants = {}
    objective_text = None

    _set = {}  # a text's const values given in place of its own

    @classmethod
    def _of_text(cls, text, file, constants, given):
        m = cls.__new__(cls)
        m.text, m.file = text, file
        m.constants = dict(constants)
        m.constants.update(given)
        m._set = dict(given)
        return m

    def with_constants(self, constants):
        """The model with these const values, of a text or of Consts (as Model.with_constants)."""
        constants = {str(k): v for k, v in dict(constants).items()}
        unknown = [k for k in constants if k not in self.constants]
        if unknown:
            raise _m.GPError("no const %r in the model (its consts: %s)" % (
                unknown[0], ", ".join(self.constants) or "none"))
        if self.text is not None:
            return _m.Model.from_text(self.text, self.file, {**self._set, **constants})
        model = copy.copy(self)
        model._consts = {k: _m._const_value(_m._label(k), constants.get(_m._label(k), v))
                         for k, v in self._consts.items()}
        model.constants = {_m._label(k): v for k, v in model._consts.items()}
        return model

    def sweep(self, ranges, zip=False, jobs=None, client=None, order="auto", progress=None,
              processes=None, method="adaptive", out=None):
        """Solves the model over its consts' values, as Model.sweep: each point a sequential GP.
        The points go to the workers in chains of sweep.CHAIN consecutive ones: the first of a
        chain starts from the model's own start, each other from the local solution of the point
        before it, which it is near in a sweep over a range (fewer GP steps), or from the model's
        own start when that start finds no local solution; so every row is the same on any
        number of workers. A row's code and outcome are 0 for a local solution (its status says
        so; never optimal), 8 when no feasible point is found, 9 when the steps do not settle;
        its const_sensitivities those of the local solution (SignomialSolution)."""
        from . import sweep as sw
        points = sw.Points(ranges, zipped=zip) if isinstance(ranges, dict) else ranges
        if not self.constants:
            raise _m.GPError("the model has no consts to sweep: write Const(\"name\", value) where a "
                             "number stands")
        model_for = (sw.TextModel(self.text, self.file, self._set) if self.text is not None
                     else sw.SignomialPoints(self))
        return sw.run(model_for, points, jobs=jobs, client=client, order=order, progress=progress,
                      processes=processes, method=method, out=out,
                      labels=sw.Labels.of(self, points))

    def __init__(self, objective, constraints=(), minimize=True):
        self.maximize = not minimize
        self.written_objective = objective
        self.constraints = _m._flatten(constraints)
        self.keys = _m._constraint_keys(self.constraints)
        o = Signomial.of(objective)
        if not any(e for _, e in o.terms):
            raise _m.GPError("the objective %s is a constant" % _text_of(objective))
        self._units = _m._units_of_blocks([o.terms] + [t for c in self.constraints for t in _sides(c)])
        self._consts = _m._consts_of([o.terms] + [t for c in self.constraints for t in _sides(c)])
        if self._consts:
            self.constants = {_m._label(k): v for k, v in self._consts.items()}
        ref = o._units
        pos = [(c, e) for c, e in o.terms if c > 0]
        neg = [(-c, e) for c, e in o.terms if c < 0 and e]
        taken = sum(-c for c, e in o.terms if c < 0 and not e)  # minimize P - c: c off the value
        aux = {_AUX: 1.0}
        # Each entry: (small, large, equality, unit of the sides or None for a ratio, constraint #).
        self._rows = []
        if self.maximize and len(o.terms) == 1 and o.terms[0][0] > 0:
            self._objective = [(1.0 / o.terms[0][0], {k: -v for k, v in o.terms[0][1].items()})]
            self._objective_unit, self._shift, self._aux = _u.power(ref, -1), 0.0, None
        elif self.maximize:  # maximize s subject to s + Q <= P: minimize 1/s
            self._objective = [(1.0, {_AUX: -1.0})]
            self._objective_unit, self._shift, self._aux = None, 0.0, "maximize"
            small = [(1.0, aux)] + neg + ([(taken, {})] if taken else [])
            self._rows.append((small, pos, False, ref, None))
        elif not neg:
            self._objective, self._objective_unit, self._shift, self._aux = pos, ref, -taken, None
        else:  # minimize s subject to P <= Q + s
            self._objective, self._objective_unit = [(1.0, aux)], None
            self._shift, self._aux = -taken, "minimize"
            self._rows.append((pos, neg + [(1.0, aux)], False, ref, None))
        for i, c in enumerate(self.constraints):
            if isinstance(c, SignomialConstraint):
                self._rows.append((c.small.terms, c.large.terms, c.equality, c.small._units, i))
            elif isinstance(c, _m.Constraint):
                self._rows.append((c.lhs.terms, [], False, None, i))
                if c.sense == "==":
                    self._rows.append(((c.lhs ** -1).terms, [], False, None, i))
            else:
                raise _m.GPError("%r is not a constraint (write p <= m, m >= p or m1 == m2)" % (c,))
        keys = {k for _, e in o.terms for k in e if not isinstance(k, _m.ConstKey)}
        for small, large, *_ in self._rows:
            keys.update(k for _, e in small + large for k in e if not isinstance(k, _m.ConstKey))
        keys.discard(_AUX)
        self._keys = sorted(keys, key=_m._order)
        self._index = {k: i for i, k in enumerate(self._keys)}
        self._index[_AUX] = len(self._keys)
        for b in [self._objective] + [r[0] for r in self._rows] + [r[1] for r in self._rows]:
            _m._check_exponents([(c, {k: v for k, v in e.items() if k != _AUX}) for c, e in b])

    @property
    def objective_as_written(self):
        return self.written_objective

    def prefixed(self, prefix, shared=()):
        """As Model.prefixed."""
        return _m._prefixed(self, prefix, shared)

    def var(self, name):
        return _m._var(self, name)

    def _numbers(self, terms, unit):
        """Terms for the module: consts' values and unit conversions in the coefficients, variables
        by number (the auxiliary one last)."""
        if self._units:  # the auxiliary variable is in the objective's unit already
            terms = [(c if _AUX in e else c * _u.factor(_u.term_unit(e), unit), e) for c, e in terms]
        index = self._index
        out = []
        for c, e in terms:
            for k, p in e.items():
                if isinstance(k, _m.ConstKey):
                    c *= self._consts[k] ** p
            out.append((c, sorted((index[k], p) for k, p in e.items() if not isinstance(k, _m.ConstKey))))
        return out

    def _value(self, p, values):
        return p.value({**self._consts, **values})

    def solve(self, x0=None, order="auto", method="adaptive"):
        """The sequential GP from x0 ({variable or name: value}, a vector variable an array; the
        others from the GP without the signomial constraints): a SignomialSolution."""
        if self.text is not None:
            start = [(str(k), float(v)) for k, v in (x0 or {}).items()]
            r = _gpdual.solve_signomial_text(self.text, list(self._set.items()), start,
                                             order=order, method=method)
            return SignomialSolution(None, r)
        n = len(self._keys) + (1 if self._aux else 0)
        start = [0.0] * n
        index = self._index
        given = _start_values(x0 or {}, set(self._keys))
        for k, v in given.items():
            start[index[k]] = v
        if self._aux and len(given) == len(self._keys):
            start[-1] = self._aux_start(given)
        if not any(start):
            start = []  # nothing given: the start of the GP without the signomial constraints
        objective = self._numbers(self._objective, self._objective_unit)
        rows = [(self._numbers(s, u), self._numbers(l, u), eq) for s, l, eq, u, _ in self._rows]
        names = list(self.constants)
        r = _gpdual.solve_signomial_terms(n, objective, float(self._shift), rows, start,
                                          order=order, method=method,
                                          rates=[self._rates(name) for name in names])
        r["const_sensitivities"] = [(name, self.constants[name], v, "" if v is not None else
                                     "none: no local solution")
                                    for name, v in zip(names, r["const_sensitivities"])]
        return SignomialSolution(self, r)

    def _rates(self, name):
        """d ln c/d ln K of the problem's terms for the const K called name (its exponent in each),
        in the order of the module's sensitivity: the objective's, then each row's small and
        large terms."""
        blocks = [self._objective] + [t for small, large, *_ in self._rows for t in (small, large)]
        return [sum(p for k, p in e.items() if isinstance(k, _m.ConstKey) and _m._label(k) == name)
                for b in blocks for _, e in b]

    def _aux_start(self, values):
        """A start of s that meets its constraint at a full start (P <= Q + s or s + Q <= P)."""
        small, large, _, unit, _ = self._rows[0]
        v = {**self._consts, **values}

        def at(terms):
            t = [(c, e) for c, e in terms if _AUX not in e]
            return _m.Posynomial(t).value(v) if not self._units else \
                sum(c * _u.factor(_u.term_unit(e), unit) * math.prod(
                    (v[k] if not isinstance(k, _m.ConstKey) else v.get(k, k.value)) ** p
                    for k, p in e.items()) for c, e in t)
        p, q = at(small), at(large)
        if self._aux == "minimize":
            return p - q if p > q else max(p, 1e-300)
        return q - p if q > p else max(q * 1e-6, 1e-300)

    def constraint_of_block(self, block):
        """The name of block `block` (1-based, after the objective) of a GP step: a constraint's
        name, the objective's bound or the trust region (the order in which signomial.cpp lays
        each step's GP out)."""
        k = block
        for small, large, eq, _, i in self._rows:
            halves = 2 if eq else 1
            if k <= halves:
                return "the objective's bound" if i is None else self.keys[i]
            k -= halves
        return "the trust region"


def _sides(c):
    if isinstance(c, SignomialConstraint):
        return [c.small.terms, c.large.terms]
    if isinstance(c, _m.Constraint):
        return [c.lhs.terms]
    return []


def _start_values(x0, keys):
    """{key: value} of x0, whose keys are variables, vector variables (an array of values) or
    names; a name that is no variable of the model raises KeyError, a value not above 0
    ValueError."""
    out = {}
    for v, x in x0.items():
        if isinstance(v, _m.VectorVariable):
            for i, xi in enumerate(list(x)):
                out[(v.name, i)] = xi
            continue
        if isinstance(v, str):
            k = _m._key_of(v)
        elif isinstance(v, _m.Posynomial) and len(v.terms) == 1 and len(v.terms[0][1]) == 1:
            (k,) = v.terms[0][1]
        else:
            raise KeyError("x0: %r is not a variable" % (v,))
        out[k] = x
    for k, x in out.items():
        if k not in keys:
            raise KeyError("x0: no variable '%s' in the model" % _m._label(k))
        if not (isinstance(x, numbers.Real) and math.isfinite(x) and x > 0):
            raise ValueError("x0: the start of '%s' must be a positive number, not %r" % (_m._label(k), x))
    return {k: float(x) for k, x in out.items()}


_STEP_OUTCOME = {0: "optimal", 2: "no point", 5: "no point"}


class SignomialSolution(_m.Point):
    """The result of the sequential GP: status says what it is ("a local solution of the signomial
    program", never optimal; "no feasible point found from this start", never infeasible; or the
    steps did not settle), local is True for a local solution. objective and the values ([x], by
    name, a vector variable an array) are those of the last point; steps the GP steps as (phase,
    outcome code, GP objective, trust region), phase 0 the start's GP, 1 finding a point, 2 the
    objective; constraints each constraint at the last point as (name, text, small side P, large
    side Q, met); phase_one the factor s by which the last phase-one step still relaxes the
    signomial constraints (P <= s Q); relaxation, when no point is found, the constraints that are
    unmet at the last point as [(name, P/Q)], largest first, and, when the last step's GP had no
    point, that GP's smallest relaxation as [(name, factor)] (its constraints by name, the trust
    region or the objective's bound). print(s) shows it all as gpdual-model solve prints it.

    const_sensitivity: for a local solution, d ln(objective)/d ln(K) of each const K (None
    without one, const_none saying why; for a negative objective the relative change d ln|V|): the
    envelope theorem on the last GP step, the problem condensed at the local solution (each large
    side Q replaced by the monomial that touches it there, its weights held), sum_j x_j d ln
    c_j/d ln K over that step's terms with their duals x_j. It is the local solution's own
    sensitivity because that step is an inner approximation of the problem, exact at the solution:
    for K near its value the step's optimum lies above the local optimum and equals it at K, so the
    difference of the two, never below 0 and 0 at K, has derivative 0 there. Its c_j move with K as
    the problem's coefficients do (a text's by central differences of the text parsed at K
    exp(+-1e-4), a Python model's by the consts' exponents); a condensed term's rate is its own less
    the weighted rates of the monomial it is divided by. The trust region does not bind at a
    settled step. code and outcome: 0 for a local solution, 8 when no feasible point is found, 9
    when the steps do not settle or one fails (gpdual-model's statuses); iterations the GP
    solves."""

    # gpdual-model's exit statuses: 0 a local solution, 8 no feasible point found from this start,
    # 9 the steps did not settle or one failed; a sweep's row takes them as its code and outcome
    _CODES = {"no feasible point found from this start": 8}

    def __init__(self, model, r):
        self._model = model
        self.status, self.local, self.start = r["status"], r["local"], r["start"]
        self.code = self.outcome = 0 if self.local else self._CODES.get(self.status, 9)
        self.steps = list(r["steps"])
        self.iterations = len(self.steps)
        found = r.get("const_sensitivities", [])
        self.const_none = {name: why for name, _, v, why in found if v is None and why}
        self.phase_one = r["phase_one"]
        t = list(r["t"])
        if model is None:  # a model text's: names and sides from the module
            values = {_m._key_of(n): v for n, v in zip(r["variables"], t)}
            self.constraints = [tuple(c) for c in r["constraints"]]
            objective = r["objective"]
            self.step_relaxation = [("GP constraint %d" % k, f) for k, f in r["relaxation"]]
            self.units = {}
        else:
            values = dict(zip(model._keys, t))
            objective = model._value(Signomial.of(model.written_objective), values) if t else math.nan
            self.constraints = self._rows(r, values)
            self.step_relaxation = [(model.constraint_of_block(k), f) for k, f in r["relaxation"]]
            self.units = {_m._label(k): _u.text(getattr(k, "units", None)) for k in model._keys
                          if getattr(k, "units", None) is not None}
        super().__init__(values, objective, {}, {name: v for name, _, v, _ in found})
        unmet = [(name, p / q) for name, _, p, q, met in self.constraints if not met and q > 0]
        self.relaxation = sorted(unmet, key=lambda nf: -nf[1]) + (
            self.step_relaxation if self.status == "no feasible point found from this start" else [])

    def _rows(self, r, values):
        """(name, text, P, Q, met) of each constraint as written: a signomial one's two sides, a GP
        one's posynomial side P and monomial side Q (in P's unit)."""
        m = self._model
        self._side_units = []
        met_rows = {}
        for (small, large, eq, unit, i), met in zip(m._rows, r["met"]):
            if i is not None:
                met_rows[i] = met_rows.get(i, True) and met
        rows, sides = [], list(zip(r["small_side"], r["large_side"]))
        k = 1 if m._aux else 0
        for i, (c, key) in enumerate(zip(m.constraints, m.keys)):
            if isinstance(c, SignomialConstraint):
                p, q = sides[k]
                k += 1
            else:
                left, op, right = c.written if c.written is not None else (c.lhs, c.sense, _m.Monomial(1.0, {}))
                if op == ">=":
                    left, right = right, left
                p = m._value(left, values)
                q = m._value(right, values) * (_u.factor(right._units, left._units) if m._units else 1.0)
                k += 2 if c.sense == "==" else 1
            rows.append((key, c.text, p, q, met_rows.get(i, False)))
            if m._units:
                unit = c.small._units if isinstance(c, SignomialConstraint) else left._units
                self._side_units.append(_u.text(_u.plain(unit)))
        return rows

    def __str__(self):
        s = "\n gpdual: a signomial program by sequential GP\n"
        s += " --------------------------------------------\n\n"
        s += " start: " + self.start + "\n\n"
        s += " step  phase                  GP outcome   GP objective           trust region\n"
        names = ["start (GP)", "feasible point (s)", "objective"]
        for k, (phase, code, value, trust) in enumerate(self.steps):
            s += " %4d  %-21s  %-11s  %-21s  %s\n" % (
                k + 1, names[phase], _STEP_OUTCOME.get(code, "code %d" % code),
                _m._sci(value) if code == 0 else "-", "-" if phase == 0 else _m._sci(trust)[:4])
        s += "\n " + self.status
        if self.local:
            s += " (each GP step a certified optimum; other starts may find others)"
        s += "\n"
        if self.status == "no feasible point found from this start":
            if self.step_relaxation:
                s += "\n the last step's GP has no point; its smallest relaxation, fk(t) <= factor:\n"
                for name, f in self.step_relaxation:
                    s += "   %s  %s\n" % (name, _m._sci(f))
            elif self.phase_one > 0:
                s += ("\n the last step meets the signomial constraints only relaxed by the factor s = "
                      "%s (P <= s Q); each constraint's P/Q below\n" % _m._sci(self.phase_one))
        s += "\n the local solution:\n\n" if self.local else "\n the last point (not a solution):\n\n"
        items = sorted(self._values.items(), key=lambda kv: _m._order(kv[0]))
        vw = max([8] + [len(_m._label(k)) for k, _ in items])
        with_units = bool(self.units)
        s += " " + _m._padded("variable", vw) + "  value" + ("                  units" if with_units else "") + "\n"
        for k, v in items:
            s += " " + _m._padded(_m._label(k), vw) + "  " + _m._sci(v)
            s += ("  " + self.units.get(_m._label(k), "") if with_units else "") + "\n"
        s = s.rstrip(" ")
        m = self._model
        if m is not None:
            unit = _u.text(Signomial.of(m.written_objective)._units) if m._units else ""
            s += "\n objective  %s%s  (%s %s)\n" % (_m._sci(self.objective), "  " + unit if unit else "",
                                                   "maximize" if m.maximize else "minimize",
                                                   _m._cut(_text_of(m.written_objective)))
        else:
            s += "\n objective  %s\n" % _m._sci(self.objective)
        if self.constraints:
            lw = max([5] + [len(c.label or "") for c in (m.constraints if m else [])])
            su = getattr(self, "_side_units", [])
            uw = max([5] + [len(u) for u in su])
            s += ("\n constraint " + _m._padded("label", lw) + "  small side P           large side Q"
                  "           P/Q                    met  " + (_m._padded("units", uw + 2) if su else "") +
                  "as written\n")
            for j, (name, text, p, q, met) in enumerate(self.constraints):
                label = (m.constraints[j].label if m else name) or "-"
                s += " %10d %s  %-21s  %-21s  %-21s  %-3s  %s%s\n" % (
                    j + 1, _m._padded(label, lw), _m._sci(p), _m._sci(q),
                    _m._sci(p / q) if q else "NaN", "yes" if met else "no",
                    _m._padded(su[j], uw + 2) if su else "", _m._cut(text))
        return s
