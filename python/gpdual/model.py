"""GP models written as Python expressions: variables, monomials, posynomials and constraints.

    x, y = Variable("x"), Variable("y")
    w = Variable("w", 10)                          # w[0] .. w[9], named so in texts too
    K = Const("K", 2)                              # a named constant, wherever a number stands
    m = Model(K / (x * y), [x + y <= 1, (x / y == 0.5).named("ratio")])
    s = m.solve(order="auto")                       # s.status, s.objective, s[x], s.sensitivity["ratio"]
    s.const_sensitivity["K"]                       # d ln(objective)/d ln K
    print(s)                                       # the solution table, as gpdual-model prints it

Only what keeps a GP a GP is allowed: products, quotients and powers of monomials, sums of terms with
positive coefficients, posynomial <= monomial, monomial == monomial. Anything else raises GPError at
once and says why.
"""

import contextvars
import copy
import html
import math
import numbers
import re

import numpy as np

from . import _gpdual
from . import units as _u
from .units import UnitsError

__all__ = ["Variable", "VectorVariable", "Const", "ConstVector", "Monomial", "Posynomial", "Constraint", "Model", "Solution",
           "Point", "GPError", "ModelTextError", "load", "SignomialModel", "SignomialSolution", "Signomial",
           "SignomialConstraint", "signomial", "UnitsError", "Vector"]


class GPError(ValueError):
    """An expression or a constraint that is not part of a geometric program."""


class ModelTextError(ValueError):
    """Mistakes in a model text: the message lists each as FILE:LINE:COLUMN: error: MESSAGE; file,
    line and column are those of the first."""

    def __init__(self, file, errors):
        self.file = file
        self.line, self.column = errors[0][0], errors[0][1]
        self.errors = errors
        super().__init__("\n".join("%s:%d:%d: error: %s" % (file, l, c, m) for l, c, m in errors))


# The bounds that the model language keeps: the terms of one product or power multiplied out, the
# products of two terms of one expansion, and the magnitudes of an exponent that double arithmetic
# can solve (gpdual.hpp says why).
_MAX_TERMS = _gpdual.max_expansion_terms
_MAX_WORK = _gpdual.max_expansion_work
_LARGEST_EXPONENT, _SMALLEST_EXPONENT = _gpdual.largest_exponent, _gpdual.smallest_exponent

# The outcomes that the diagnosis shows a model to be, in words: the library's names of codes 0, 1,
# 2 and 5 (its table of code names).
_STATUS = {code: name for code, (name, _, verdict) in enumerate(_gpdual.code_names) if verdict}


def status_of(outcome):
    """An outcome code in words: "optimal", "unbounded", "infeasible", "infeasible and unbounded",
    else "unknown" (the solve stopped without showing what the model is)."""
    return _STATUS.get(outcome, "unknown")


def _too_many(what):
    return "expanding this %s gives more than %d terms" % (what, _MAX_TERMS)


def _times(a, b, what):
    """a*b with like terms combined into the first of them (a's terms outer, b's inner), refused
    as the language refuses it: at once when |a| + |b| - 1 (at most the terms of a*b) or the
    products of two terms are too many, else as soon as a term past the bound would be made."""
    na, nb = len(a.terms), len(b.terms)
    if na + nb - 1 > _MAX_TERMS:
        raise GPError(_too_many(what))
    if na * nb > _MAX_WORK:
        raise GPError("the expansion takes more than %d steps; write the model with fewer or "
                      "smaller products" % _MAX_WORK)
    first, out = {}, []
    for c1, e1 in a.terms:
        for c2, e2 in b.terms:
            e = dict(e1)
            for k, v in e2.items():
                e[k] = e.get(k, 0.0) + v
            e = {k: v for k, v in e.items() if v != 0}
            key = frozenset(e.items())
            i = first.get(key)
            if i is not None:
                out[i][0] += c1 * c2
                continue
            if len(out) == _MAX_TERMS:
                raise GPError(_too_many(what))
            first[key] = len(out)
            out.append([c1 * c2, e])
    p = Monomial(*out[0]) if len(out) == 1 else Posynomial(out)
    if a._units is not None or b._units is not None:
        p._units = _u.combine(a._units, b._units)
    return p


def _power_terms(p, k):
    """The terms of p^k when the exponent vectors of p's n (distinct) terms are affinely
    independent, C(n-1+k, k); else None (then fewer, and not known in advance)."""
    n = len(p.terms)
    keys = sorted({v for _, e in p.terms for v in e}, key=_order)
    if n - 1 > len(keys):
        return None
    rows = np.array([[e.get(v, 0.0) for v in keys] for _, e in p.terms], dtype=float)
    if np.linalg.matrix_rank(rows[1:] - rows[0]) < n - 1:
        return None
    return math.comb(n - 1 + k, k)


def _check_exponents(terms):
    """GPError for an exponent that no double arithmetic solves, as the language says it."""
    for _, e in terms:
        for key, a in e.items():
            x = _label(key)
            if not math.isfinite(a):
                raise GPError("exponent %r of '%s' is out of the range of doubles" % (a, x))
            if abs(a) > _LARGEST_EXPONENT:
                raise GPError("exponent %r of '%s' is larger than 1e150 in magnitude, beyond double "
                              "arithmetic; substitute a variable u = %s^s for a power of it (%s^a "
                              "is u^(a/s))" % (a, x, x, x))
            if 0 < abs(a) < _SMALLEST_EXPONENT:
                raise GPError("exponent %r of '%s' is smaller than 1e-150 in magnitude, so its power "
                              "is 1 to all digits; leave '%s' out of the term" % (a, x, x))


def _positive(c, what):
    if not isinstance(c, numbers.Real) or not math.isfinite(c) or c <= 0:
        raise GPError("%s: %r is not a positive number; a GP has positive coefficients only" % (what, c))
    return float(c)


# Inside `with gpdual.signomial():` a difference, a sum bounded by a sum and an equality of sums
# make signomial expressions and constraints (sp.py), as the statement `signomial` opens a
# signomial model text; elsewhere they stay the mistakes of a GP.
_SIGNOMIAL = contextvars.ContextVar("gpdual_signomial", default=False)
_SP_HINT = " (a signomial program is written inside `with gpdual.signomial():`)"


def _sp():
    from . import sp
    return sp


def _check_dimensions(a, b, what):
    """UnitsError unless a and b (expressions) have one dimension; what says where."""
    if (a._units is not None or b._units is not None) and not _u.same_dimension(a._units, b._units):
        raise UnitsError("units: %s: %s is in %s and %s in %s; they need one dimension" % (
            what, _expression_text(a), _u.dimension(a._units), _expression_text(b),
            _u.dimension(b._units)))


def _is_vector(x):
    """Whether x is a vector of expressions or coefficients, for an element-wise operation."""
    return isinstance(x, (np.ndarray, list)) or getattr(type(x), "_elementwise", False)


_REFLECTED = {"__add__": "__radd__", "__sub__": "__rsub__", "__mul__": "__rmul__",
              "__truediv__": "__rtruediv__", "__le__": "__ge__", "__ge__": "__le__", "__eq__": "__eq__",
              "__rsub__": "__sub__", "__rtruediv__": "__truediv__"}


def _vector_op(self, name, other):
    """self <op> other for a vector other: element by element (vector.py)."""
    from .vector import Vector
    return getattr(Vector.of(other), _REFLECTED[name])(self)


def _signomial_operand(x):
    """Whether x makes a term with a negative coefficient: a signomial, or, inside
    `with gpdual.signomial():`, a number not above 0."""
    if type(x).__name__ == "Signomial":
        return True
    return _SIGNOMIAL.get() and isinstance(x, numbers.Real) and x <= 0


def _expression_text(p):
    return _cut(_text(p.terms)) if isinstance(p, Posynomial) else repr(p)


class Posynomial:
    """A sum of monomials c * prod v^e with c > 0; terms are (coefficient, {variable key: exponent}).
    _units: the unit of its first term (None: a pure number; see units.py)."""

    _units = None
    __array_ufunc__ = None  # numpy's operators hand over to this class's (element-wise, vector.py)

    def __init__(self, terms):
        self.terms = [(float(c), dict(e)) for c, e in terms]

    # algebra ------------------------------------------------------------------------------
    @staticmethod
    def of(v, what):
        if isinstance(v, Posynomial):
            return v
        if isinstance(v, Const):
            return v.monomial
        return Monomial(_positive(v, what), {})

    def __add__(self, other):
        if isinstance(other, numbers.Real) and other == 0:  # sum() starts from 0
            return self
        if _is_vector(other):
            return _vector_op(self, "__add__", other)
        if _signomial_operand(other):
            return _sp().Signomial.of(self) + other
        other = Posynomial.of(other, "a sum")
        _check_dimensions(self, other, "a sum")
        out = Posynomial.__new__(Posynomial)  # the terms as they are: no copy of each term's dict
        out.terms = self.terms + other.terms
        if self._units is not None or other._units is not None:
            out._units = self._units if self._units is not None else other._units
        return out

    __radd__ = __add__  # the posynomial's terms first, as before

    def __sub__(self, other):
        if _is_vector(other):
            return _vector_op(self, "__sub__", other)
        if _SIGNOMIAL.get() or isinstance(other, _sp().Signomial):
            return _sp().Signomial.of(self) - other
        raise GPError("subtraction is not allowed: a GP keeps every coefficient positive" + _SP_HINT)

    def __rsub__(self, other):
        if _is_vector(other):
            return _vector_op(self, "__rsub__", other)
        if _SIGNOMIAL.get():
            return _sp().Signomial.of(other) - self
        raise GPError("subtraction is not allowed: a GP keeps every coefficient positive" + _SP_HINT)

    def __neg__(self):
        if _SIGNOMIAL.get():
            return -_sp().Signomial.of(self)
        raise GPError("negation is not allowed: a GP keeps every coefficient positive" + _SP_HINT)

    def __mul__(self, other):
        if _is_vector(other):
            return _vector_op(self, "__mul__", other)
        if _signomial_operand(other):
            return _sp().Signomial.of(self) * other
        return _times(self, Posynomial.of(other, "a product"), "product")

    __rmul__ = __mul__

    def __truediv__(self, other):
        if _is_vector(other):
            return _vector_op(self, "__truediv__", other)
        if _signomial_operand(other):
            return _sp().Signomial.of(self) / other
        other = Posynomial.of(other, "a quotient")
        if not isinstance(other, Monomial):
            raise GPError("division by a posynomial is not allowed: 1/(a + b) is not a posynomial")
        return self * other ** -1

    def __rtruediv__(self, other):
        if _is_vector(other):
            return _vector_op(self, "__rtruediv__", other)
        raise GPError("division by a posynomial is not allowed: 1/(a + b) is not a posynomial")

    def __pow__(self, k):
        _no_const_exponent(k)
        if not (isinstance(k, numbers.Integral) and k >= 1):
            raise GPError("a posynomial can only be raised to a positive integer power, not %r" % (k,))
        k = int(k)
        base = _times(self, Monomial(1.0, {}), "power")  # like terms combined
        if isinstance(base, Monomial):
            return base ** k
        # k(n-1) + 1 <= |P^k| (sumsets), and |P^k| = C(n-1+k, k) for independent exponent vectors;
        # each P^j, j < k, has at most |P^k| terms, so the steps below stop in time where neither
        # bound tells in advance.
        n = len(base.terms)
        if k * (n - 1) + 1 > _MAX_TERMS or (_power_terms(base, k) or 0) > _MAX_TERMS:
            raise GPError(_too_many("power"))
        # The products of two terms: at least n * sum over j < k of (j(n-1) + 1), and counted.
        least_work, work = n * ((n - 1) * k * (k - 1) // 2 + k - 1), 0
        out = base
        for _ in range(k - 1):
            work += len(out.terms) * n
            if max(work, least_work) > _MAX_WORK:
                raise GPError("the expansion takes more than %d steps; write the model with fewer "
                              "or smaller products" % _MAX_WORK)
            out = _times(out, base, "power")
        return out

    # constraints ---------------------------------------------------------------------------
    def __le__(self, other):
        if _is_vector(other):
            return _vector_op(self, "__le__", other)
        if _signomial_operand(other):
            return _sp().signomial_constraint(self, "<=", other)
        other = Posynomial.of(other, "a bound")
        if not isinstance(other, Monomial):
            if _SIGNOMIAL.get():
                return _sp().signomial_constraint(self, "<=", other)
            raise GPError("a bound by a posynomial is not a GP constraint: p <= q and q >= p need q a "
                          "monomial" + _SP_HINT)
        _check_dimensions(self, other, "the two sides of a constraint")
        return Constraint(self / other, "<=", written=(self, "<=", other))

    def __ge__(self, other):
        if _is_vector(other):
            return _vector_op(self, "__ge__", other)
        if _signomial_operand(other):
            return _sp().signomial_constraint(self, ">=", other)
        other = Posynomial.of(other, "a bound")
        if not isinstance(self, Monomial):
            if _SIGNOMIAL.get():
                return _sp().signomial_constraint(self, ">=", other)
            raise GPError("a bound by a posynomial is not a GP constraint: p <= q and q >= p need q a "
                          "monomial" + _SP_HINT)
        _check_dimensions(self, other, "the two sides of a constraint")
        c = Posynomial.__le__(other, self)
        c.written = (self, ">=", other)
        return c

    def __eq__(self, other):
        if _is_vector(other):
            return _vector_op(self, "__eq__", other)
        if _signomial_operand(other):
            return _sp().signomial_constraint(self, "==", other)
        other = Posynomial.of(other, "an equality")
        if not (isinstance(self, Monomial) and isinstance(other, Monomial)):
            if _SIGNOMIAL.get():
                return _sp().signomial_constraint(self, "==", other)
            raise GPError("== needs a monomial on both sides: an equality with a sum is not a GP "
                          "constraint" + _SP_HINT)
        _check_dimensions(self, other, "the two sides of a constraint")
        return Constraint(self / other, "==", written=(self, "==", other))

    __hash__ = object.__hash__

    def value(self, values):
        """The value at the point `values` (variable key -> value; a const its own value unless
        `values` gives another), in the unit of the first term. A term's factors are multiplied in
        one order whatever the order they were written in (x*y and y*x give the same double)."""
        terms = self.terms if self._units is None else _u.converted(self.terms, self._units)
        return sum(c * math.prod((values[k] if not isinstance(k, ConstKey) else values.get(k, k.value))
                                 ** e for k, e in sorted(ex.items(), key=lambda f: repr(f[0])))
                   for c, ex in terms)

    def __repr__(self):
        return _text(self.terms)


class Monomial(Posynomial):
    """c * prod v^e, c > 0."""

    def __init__(self, coef, exps):
        super().__init__([(coef, exps)])

    def __pow__(self, k):
        _no_const_exponent(k)
        if not isinstance(k, numbers.Real) or not math.isfinite(k):
            raise GPError("a monomial's power must be a finite number, not %r" % (k,))
        c, e = self.terms[0]
        m = Monomial(c ** k, {v: x * k for v, x in e.items() if x * k != 0})
        if self._units is not None:
            m._units = _u.power(self._units, k)
        return m

    def __rtruediv__(self, other):
        if _is_vector(other):
            return _vector_op(self, "__rtruediv__", other)
        if _signomial_operand(other):
            return _sp().Signomial.of(other) * self ** -1
        return Posynomial.of(other, "a quotient") * self ** -1


# A variable's key is (name, index): index None for a plain variable, an int for an element of a
# vector (w[3]), a tuple of ints for an element of an array read from a text (x[1,2]).
def _label(key):
    name, index = key[0], key[1]
    if index is None:
        return name
    return "%s[%s]" % (name, index if isinstance(index, int) else ",".join(map(str, index)))


_name = _label


def _order(key):
    """Keys sorted by name, then by index (an array's elements in row-major order)."""
    name, index = key[0], key[1]
    return name, () if index is None else (index,) if isinstance(index, int) else index


_ELEMENT = re.compile(r"([A-Za-z_][A-Za-z_0-9]*)\[(-?[0-9]+(?:,-?[0-9]+)*)\]\Z")


def _key_of(name):
    """The key of a variable name as the language writes it: "x", "w[3]", "x[1,2]"."""
    m = _ELEMENT.match(name)
    if m is None:
        return name, None
    index = tuple(int(i) for i in m.group(2).split(","))
    return m.group(1), index[0] if len(index) == 1 else index


def _check_name(kind, name):
    """A variable name or a constraint label as the model language takes it; else GPError."""
    what = "variable name" if kind == "variable" else "constraint label"
    if not isinstance(name, str):
        raise GPError("%s %r is not a string" % (what, name))
    fault = _gpdual.name_fault(kind, name)
    if fault:
        raise GPError("%s %r is not a %s of the model language: %s" % (
            what, name, "name" if kind == "variable" else "label", fault))
    return name


class UnitKey(tuple):
    """The key (name, index) of a variable with a unit: equal to the plain key, carrying the pint
    Unit as units."""

    def __new__(cls, key, units):
        k = super().__new__(cls, key)
        k.units = units
        return k

    def __reduce__(self):  # pickled with its unit (a model sent to a Dask worker)
        return UnitKey, (tuple(self), self.units)

    __hash__ = tuple.__hash__
    __eq__ = tuple.__eq__


def _variable(key, units):
    """The monomial of one variable, its key carrying the unit when there is one."""
    if units is None:
        return Monomial(1.0, {key: 1.0})
    m = Monomial(1.0, {UnitKey(key, units): 1.0})
    m._units = units
    return m


class Variable(Monomial):
    """A variable: Variable("x"); with a count, a vector of them: Variable("w", 10)[3]; units="m"
    gives it a unit (pint's; its value is its number in that unit)."""

    def __new__(cls, name, count=None, units=None):
        if count is not None:
            return VectorVariable(name, count, units)
        return super().__new__(cls)

    def __init__(self, name, count=None, units=None):
        self.name = _check_name("variable", name)
        u = None if units is None else _u.parse(units, "variable %s" % name)
        super().__init__(1.0, {(name, None) if u is None else UnitKey((name, None), u): 1.0})
        if u is not None:
            self._units = u


def _vector_class():
    from .vector import Vector
    return Vector


class VectorVariable:
    """count variables name[0] .. name[count-1]; each w[i] is a monomial. The names are those of
    the indices, in Python and in texts alike: to_text() declares the vector as w[0..count-1].
    Element-wise arithmetic and dot products as vector.Vector's; units="m" for each entry."""

    __array_ufunc__ = None
    _elementwise = True

    def __init__(self, name, count, units=None):
        if not isinstance(count, numbers.Integral) or count < 1:
            raise GPError("a vector variable needs a positive count, not %r" % (count,))
        self.name, self.count = _check_name("variable", name), int(count)
        self.units = None if units is None else _u.parse(units, "variable %s" % name)

    def __getitem__(self, i):
        if isinstance(i, slice):
            return _vector_class()([self[j] for j in range(self.count)[i]])
        if not 0 <= i < self.count:
            raise IndexError("%s has indices 0 .. %d" % (self.name, self.count - 1))
        return _variable((self.name, int(i)), self.units)

    def __iter__(self):
        return (self[i] for i in range(self.count))

    def __len__(self):
        return self.count


class ConstKey(tuple):
    """The key of a const in a term's exponents, (name, index) as a variable's, told apart from
    variables by its type; it carries the const's value and unit (None for none), which take no
    part in its identity."""

    def __new__(cls, name, index, value, units=None):
        k = super().__new__(cls, (name, index))
        k.value = value
        k.units = units
        return k

    def __reduce__(self):  # pickled with its value and unit (a model sent to a Dask worker)
        return ConstKey, (self[0], self[1], self.value, self.units)

    def __eq__(self, other):
        return isinstance(other, ConstKey) and tuple.__eq__(self, other)

    def __hash__(self):
        return hash(("const",) + tuple(self))


def _no_const_exponent(k):
    if isinstance(k, (Posynomial, Const)):
        raise GPError("an exponent must be a number, not %r: a const or variable in an exponent is "
                      "not a GP (write the power's value)" % (k,))


def _const_value(name, value):
    if not isinstance(value, numbers.Real) or not math.isfinite(value) or value <= 0:
        raise GPError("const %s = %r is not a positive number; a GP has positive coefficients only"
                      % (name, value))
    return float(value)


class Const:
    """A named constant, used wherever a number is (Const("Awall", 100)); a model records which
    coefficients depend on it, so a solution has its sensitivity and Model.sweep its ranges. With
    a list of values, an array of them: Const("c", [1, 2, 3])[0] is c[0] = 1. float(K) is its
    value; K.monomial the monomial it stands for; units="m/s^2" gives it a unit (its value is in
    it). (Not a Monomial subclass, so that p <= K asks p first and keeps its sides as written.)"""

    __array_ufunc__ = None

    def __new__(cls, name, value, index=None, units=None):
        if isinstance(value, (list, tuple, np.ndarray)):
            return ConstVector(name, value, units)
        return super().__new__(cls)

    def __init__(self, name, value, index=None, units=None):
        self.name = _check_name("variable", name)
        self._number = _const_value(_label((name, index)), value)
        if units is not None and not hasattr(units, "dimensionality"):
            units = _u.parse(units, "const %s" % _label((name, index)))
        self.units = units
        self.monomial = Monomial(1.0, {ConstKey(name, index, self._number, units): 1.0})
        if units is not None:
            self.monomial._units = units

    def __float__(self):
        return self._number

    @property
    def terms(self):
        return self.monomial.terms

    def value(self, values):
        return self.monomial.value(values)

    def __repr__(self):
        return repr(self.monomial)

    __hash__ = object.__hash__


def _to_monomial(name):
    def op(self, *args):
        return getattr(self.monomial, name)(*args)
    op.__name__ = name
    return op


for _op in ("__add__", "__radd__", "__sub__", "__rsub__", "__neg__", "__mul__", "__rmul__",
            "__truediv__", "__rtruediv__", "__pow__", "__le__", "__ge__", "__eq__"):
    setattr(Const, _op, _to_monomial(_op))


class ConstVector:
    """The consts name[0] .. name[n-1] of a list of values; each c[i] is a monomial."""

    __array_ufunc__ = None
    _elementwise = True

    def __init__(self, name, values, units=None):
        self.name = _check_name("variable", name)
        self.values = [_const_value("%s[%d]" % (name, i), v) for i, v in enumerate(values)]
        if not self.values:
            raise GPError("a const array needs at least one value")
        self.units = None if units is None else _u.parse(units, "const %s" % name)

    def __getitem__(self, i):
        if isinstance(i, slice):
            return _vector_class()([self[j] for j in range(len(self.values))[i]])
        if not 0 <= i < len(self.values):
            raise IndexError("%s has indices 0 .. %d" % (self.name, len(self.values) - 1))
        return Const(self.name, self.values[i], int(i), self.units)

    def __iter__(self):
        return (self[i] for i in range(len(self.values)))

    def __len__(self):
        return len(self.values)


def _text(terms):
    """Terms as the language writes them (a const by its name)."""
    keys = sorted({k for _, e in terms for k in e}, key=_order)
    index = {k: i for i, k in enumerate(keys)}
    return _gpdual.poly_text([(c, sorted((index[k], v) for k, v in e.items())) for c, e in terms],
                             [_label(k) for k in keys])


class Constraint:
    """lhs <= 1 (from p <= m as p/m) or a monomial equality lhs == 1; a label names it. text is the
    constraint as the language writes it (2*h*w + 2*h*d <= Awall) and key its name everywhere: the
    label, else the text."""

    def __init__(self, lhs, sense, label=None, written=None, text=None):
        self.lhs, self.sense, self.label = lhs, sense, label
        self.written = written  # (left, relation, right) as given, or None
        self._text = text

    def named(self, label):
        self.label = _check_name("label", label)
        return self

    @property
    def text(self):
        if self._text is None:
            if self.written is not None:
                a, op, b = self.written
                self._text = "%s %s %s" % (_text(a.terms), op, _text(b.terms))
            else:
                self._text = "%s %s 1" % (_text(self.lhs.terms), self.sense)
        return self._text

    @property
    def key(self):
        return self.label if self.label is not None else self.text

    def __repr__(self):
        return self.text if self.label is None else "%s: %s" % (self.label, self.text)

    def __bool__(self):
        raise GPError("a constraint has no truth value; put it in a Model")


class Point:
    """Values of the variables at a point of a solve, the objective there and the sensitivities: by
    variable ([x] or ["x"], ["w[3]"]; a vector variable, or the name of an array, gives an array),
    objective as written (the maximized monomial's value for a maximization), sensitivity by
    constraint (label, else its text, or the object) and const_sensitivity by const name,
    d ln(objective)/d ln(const) (None where a const has none, const_none saying why)."""

    const_none = {}

    def __init__(self, values, objective, sensitivity, const_sensitivity=None):
        self._values, self.objective, self.sensitivity = values, objective, sensitivity
        self._const = const_sensitivity if const_sensitivity is not None else {}

    @property
    def const_sensitivity(self):
        if callable(self._const):
            self._const = self._const()
        return self._const

    def quantity(self, v):
        """The value of variable v (object or name) as a pint Quantity in its declared unit."""
        key = _key_of(v) if isinstance(v, str) else next(iter(v.terms[0][1]))
        unit = next((getattr(k, "units", None) for k in self._values if k == key), None)
        text_units = getattr(self._model, "_text_units", None)
        if unit is None and text_units is not None and text_units[0].get(_label(key)):
            unit = _u.parse(text_units[0][_label(key)], "variable %s" % _label(key))
        reg = _u.registry()
        return reg.Quantity(self[v], unit if unit is not None else reg.dimensionless)

    def values_by_name(self):
        """Every variable's value by name (a vector's entries as name[i])."""
        return {_label(k): t for k, t in self._values.items()}

    def __getitem__(self, v):
        """The value of a variable (by object or name), or of a vector variable as an array."""
        if isinstance(v, str):
            key = _key_of(v)
            if key in self._values:
                return self._values[key]
            name = v
        elif isinstance(v, VectorVariable):
            name = v.name
        else:
            (key,) = v.terms[0][1].keys()
            return self._values[key]
        entries = sorted((_order(k), t) for k, t in self._values.items()
                         if k[0] == name and k[1] is not None)
        if not entries:
            raise KeyError(v)
        return np.array([t for _, t in entries])


def _sci(v):
    """A number as gpdual-model's table writes it: 15 digits, E and a signed exponent."""
    return "NaN" if v is None or math.isnan(v) else "%.14E" % v


def _share(v):
    """A share such as a slack, near 0 at a binding constraint: to 14 decimals (sci beyond a
    million)."""
    return _sci(v) if v is None or not math.isfinite(v) or abs(v) >= 1e6 else "%.14f" % v


def _cut(text):
    return text[:96] + " ..." if len(text) > 100 else text


def _padded(text, width):
    return text.ljust(width)


class Solution(Point):
    """The result of a solve (see Point for the lookups), status, outcome, code, iterations, report.
    Sensitivity: relaxing a constraint by a factor 1 + e lowers ln f* by about sensitivity * e; for
    an equality, the net of its two halves, per unit of ln of its right side. const_sensitivity: d
    ln(objective)/d ln(K) for each const K, the objective in its own direction; by the envelope
    theorem the sum over the terms of dual_j * d ln c_j/d ln K (a Const's exponent in term j; for a
    text, as gpdual-model finds it: the central difference of the text read with K * exp(+-1e-4)).

    print(s) shows the solution table of gpdual-model (variables, the objective as written, each
    constraint's two sides, slack and sensitivity, the consts' sensitivities, the objective terms'
    shares, the outcome in words); s.table() gives its rows as dicts, s._repr_html_() as HTML.

    A result is shown only for an optimum (outcome 0, which includes an optimum approached but not
    attained): otherwise objective is None, every variable's value NaN and every sensitivity None,
    and last_iterate (a Point) holds where the solve stopped, for whoever wants it.

    When the solve does not end optimal, the model is diagnosed: outcome is its code (0 optimal, 1
    unbounded, 2 infeasible, 5 both, else the solve's code), status says it in words ("optimal",
    "infeasible", "unbounded", "infeasible and unbounded", "unknown"), and certificate holds the
    proof: phase_one (s*, the factor by which the constraints cannot all be met) and phase_one_bound
    (its lower bound from the dual weights: above 1 proves infeasibility), relaxation (the smallest
    relaxation, [(constraint, factor)] largest first, constraints by their names (label, else text),
    an equality's halves in turn), direction (by variable name: the rate of ln t along which the
    objective falls to 0, or an optimum that is not attained is approached) and attained."""

    def __init__(self, model, r, values):
        self.code, self.iterations, self.report = r["code"], r["iterations"], r["report"]
        o = r["outcome"]
        self.outcome = o["code"]
        self.status = status_of(self.outcome)
        self._model, self._r = model, r
        keys = list(values)
        self.certificate = {
            "phase_one": o["phase_one"], "phase_one_bound": o["phase_one_bound"],
            "relaxation": [(self._constraint_of(model, k), f) for k, f in o["relaxation"]],
            "single": o["single"], "attained": o["attained"],
            "direction": {_label(k): float(d) for k, d in zip(keys, o["direction"]) if d != 0.0},
        }
        self.attained = o["attained"]
        try:  # the iterate of a failed solve may be anywhere
            f = model._value(model.objective, values)
            objective = (1.0 / f if f else math.inf) if model.maximize else f
        except (OverflowError, ZeroDivisionError):
            objective = math.nan
        sensitivity = {}
        sens = iter(r["sensitivities"])
        for c, key in zip(model.constraints, model.keys):
            s = float(next(sens)) - (float(next(sens)) if c.sense == "==" else 0.0)
            sensitivity[c] = s
            sensitivity[key] = s
        rates, self.const_none = model._const_rates()
        x = [float(v) for v in r["x"]]

        def const_sensitivity():
            out = dict.fromkeys(model.constants)
            if len(x) != model._term_count():
                return out
            # a term without a rate adds x_j * 0, nothing unless x_j is not finite
            finite = all(math.isfinite(v) for v in x)
            for name in out:
                if name not in self.const_none:
                    s = sum((x[j] * r for j, r in rates.get(name, ())), 0.0) if finite else math.nan
                    out[name] = -s if model.maximize else s  # ln m* = -ln f* for a maximized m
            return out

        self.last_iterate = Point(values, objective, sensitivity, const_sensitivity)
        if self.outcome == 0:
            super().__init__(values, self.last_iterate.objective, sensitivity,
                             lambda: self.last_iterate.const_sensitivity)
        else:
            super().__init__({k: math.nan for k in values}, None, dict.fromkeys(sensitivity),
                             lambda: dict.fromkeys(model.constants))

    @staticmethod
    def _constraint_of(model, k):
        """Block k (1-based, an equality's two halves in turn) as a constraint's name (label, else
        text)."""
        for c, key in zip(model.constraints, model.keys):
            halves = 2 if c.sense == "==" else 1
            if k <= halves:
                return key
            k -= halves
        return k

    # the solution table -------------------------------------------------------------------
    def _constraint_rows(self):
        """(numbers, constraint, key, left side, right side, slack, sensitivity) of each constraint
        as written, at the solution (None for a non-optimum)."""
        model, values = self._model, self._values
        result = self.outcome == 0
        ratios = [float(v) for v in self._r["constraint_values"]]
        out, k = [], 0
        for c, key in zip(model.constraints, model.keys):
            numbers = "%d-%d" % (k + 1, k + 2) if c.sense == "==" else "%d" % (k + 1)
            left = right = slack = None
            if result and k < len(ratios):
                ratio = ratios[k]
                written, side = c.written, getattr(c, "side", None)
                if written is not None:
                    left, right = model._value(written[0], values), model._value(written[2], values)
                    if model._units:  # both sides in the unit of the monomial side
                        a, op, b = written
                        ref = _u.plain((a if op == ">=" else b)._units)
                        left *= _u.factor(a._units, ref)
                        right *= _u.factor(b._units, ref)
                elif side is not None:  # a text's: the posynomial side is side * lhs^power
                    m, power, sense = side
                    mv = model._value(m, values)
                    p = mv * ratio ** power if power != 1 else model._value(c.lhs * m, values)
                    left, right = (mv, p) if sense == ">=" else (p, mv)
                else:
                    left, right = ratio, 1.0
                slack = 1.0 - ratio
            out.append((numbers, c, key, left, right, slack, self.sensitivity[key]))
            k += 2 if c.sense == "==" else 1
        return out

    def _unit_texts(self):
        """With units: the unit of each variable by name, of the objective, and of each
        constraint's sides (the monomial side's) by name; None for a model without units."""
        model = self._model
        if getattr(model, "_text_units", None) is not None:
            return model._text_units
        if not model._units:
            return None
        variables = {_label(k): _u.text(getattr(k, "units", None)) for k in self._values}
        objective = _u.text(model.written_objective._units)
        sides = {}
        for c, key in zip(model.constraints, model.keys):
            if c.written is not None:
                a, op, b = c.written
                sides[key] = _u.text(_u.plain((a if op == ">=" else b)._units))
        return variables, objective, sides

    @property
    def units(self):
        """Each variable's unit by name ("" for none; {} for a model without units)."""
        t = self._unit_texts()
        return dict(t[0]) if t else {}

    def _objective_text(self):
        model = self._model
        if model.objective_text:
            return model.objective_text
        return _text((model.objective ** -1 if model.maximize else model.objective).terms)

    def _words_of_outcome(self):
        words = "%s (%d)" % (self.status, self.outcome)
        if self.outcome != 0:
            words += ": not an optimum, so no value is shown; last_iterate keeps where the solve stopped"
        return words

    def table(self):
        """The solution table's rows, one dict each with the same keys (for pandas.DataFrame and
        the like): kind ("variable", "objective", "constraint", "constant" or "objective term"),
        name, value, left, right, slack, sensitivity, text (None where a row has none; every value
        None unless the solve ended optimal)."""
        result = self.outcome == 0

        def row(kind, name, value=None, left=None, right=None, slack=None, sensitivity=None, text=None):
            return {"kind": kind, "name": name, "value": value if result else None, "left": left,
                    "right": right, "slack": slack, "sensitivity": sensitivity if result else None,
                    "text": text}

        rows = [row("variable", _label(k), t) for k, t in sorted(self._values.items(),
                                                                  key=lambda kv: _order(kv[0]))]
        rows.append(row("objective", "objective", self.objective,
                        text=("maximize " if self._model.maximize else "minimize ") +
                        self._objective_text()))
        for _, c, key, left, right, slack, sens in self._constraint_rows():
            rows.append(row("constraint", key, None, left, right, slack, sens, c.text))
        units = self._unit_texts()
        if units is not None:  # a model with units: each row's unit ("" for a pure number)
            for r in rows:
                r["units"] = (units[0].get(r["name"], "") if r["kind"] == "variable" else units[1]
                              if r["kind"] == "objective" else units[2].get(r["name"], "")
                              if r["kind"] == "constraint" else "")
        for name, value in self._model.constants.items():
            rows.append(row("constant", name, sensitivity=self.const_sensitivity.get(name),
                            text=self.const_none.get(name)))
            rows[-1]["value"] = value  # a const's value is the model's, whatever the outcome
        x = self._r["x"]
        for j, (c, e) in enumerate(self._model.objective.terms):
            rows.append(row("objective term", _text([(c, e)]), float(x[j]) if j < len(x) else None))
        return rows

    def __str__(self):
        result = self.outcome == 0

        def shown(v):
            return v if result else "-"

        model = self._model
        units = self._unit_texts()
        s = "\n gpdual: the solution by name\n ----------------------------\n"
        s += "\n outcome  %s\n" % self._words_of_outcome()
        names = [(_label(k), t) for k, t in sorted(self._values.items(), key=lambda kv: _order(kv[0]))]
        vw = max([8] + [len(n) for n, _ in names])
        s += "\n " + _padded("variable", vw) + "  value" + ("                  units" if units else "") + "\n"
        for n, t in names:
            s += (" " + _padded(n, vw) + "  " + shown(_sci(t)) +
                  ("  " + units[0].get(n, "") if units else "")).rstrip() + "\n"
        s += "\n objective  %s%s  (%s%s)\n" % (shown(_sci(self.objective)),
                                               "  " + units[1] if units and units[1] else "",
                                               "maximize " if model.maximize else "minimize ",
                                               _cut(self._objective_text()))
        rows = self._constraint_rows()
        if rows:
            nw = max([10] + [len(r[0]) for r in rows])
            lw = max([5] + [len(r[1].label or "") for r in rows])
            uw = max([5] + [len(u) for u in units[2].values()]) if units else 0
            s += ("\n " + " " * (nw - 10) + "constraint " + _padded("label", lw) + "  line  " +
                  _padded("left side", 23) + _padded("right side", 23) + _padded("slack", 23) +
                  _padded("sensitivity", 23) + (_padded("units", uw + 2) if units else "") +
                  "as written\n")
            for numbers, c, key, left, right, slack, sens in rows:
                line = getattr(c, "line", None)
                s += (" " + numbers.rjust(nw) + " " + _padded(c.label or "-", lw) + "  " +
                      ("%4d" % line if line else "   -") + "  " +
                      _padded(shown(_sci(left)), 21) + "  " + _padded(shown(_sci(right)), 21) + "  " +
                      _padded(shown(_share(slack)), 21) + "  " + _padded(shown(_sci(sens)), 21) +
                      "  " + (_padded(units[2].get(key, ""), uw + 2) if units else "") +
                      _cut(c.text) + "\n")
        if model.constants:
            cw = max([8] + [len(n) for n in model.constants])
            s += ("\n " + _padded("constant", cw) + "  " + _padded("value", 23) +
                  "sensitivity, d ln(objective)/d ln(constant)\n")
            for name, value in model.constants.items():
                none = self.const_none.get(name)
                s += (" " + _padded(name, cw) + "  " + _padded(_sci(value), 21) + "  " +
                      (none if none else shown(_sci(self.const_sensitivity.get(name)))) + "\n")
        terms = [_text([t]) for t in model.objective.terms]
        tw = max([14] + [len(t) for t in terms])
        s += "\n " + _padded("objective term", tw) + "  share\n"
        x = self._r["x"]
        for j, t in enumerate(terms):
            s += " " + _padded(t, tw) + "  " + shown(_sci(float(x[j]) if j < len(x) else None)) + "\n"
        return s

    def _repr_html_(self):
        """The table's rows as an HTML table (every text escaped), under the outcome in words."""
        cells = ["kind", "name", "value", "left", "right", "slack", "sensitivity", "text"]

        def cell(v):
            if v is None:
                return "" if self.outcome == 0 else "-"
            return html.escape(_sci(v) if isinstance(v, float) else str(v))

        out = ["<table>", "<caption>%s</caption>" % html.escape(self._words_of_outcome()),
               "<tr>" + "".join("<th>%s</th>" % c for c in cells) + "</tr>"]
        for r in self.table():
            out.append("<tr>" + "".join("<td>%s</td>" % cell(r[c]) for c in cells) + "</tr>")
        out.append("</table>")
        return "\n".join(out)


def _flatten(constraints):
    """The constraints of a list that may hold lists, vectors of constraints and models (whose
    constraints it takes: a model composed of models)."""
    out = []
    for c in constraints:
        if isinstance(c, Constraint):
            out.append(c)
        elif isinstance(c, Model) or type(c).__name__ == "SignomialModel":
            if getattr(c, "constraints", None) is None:
                raise GPError("a model read from a signomial text cannot be part of another model")
            out.extend(c.constraints)
        elif isinstance(c, (list, tuple)) or _is_vector(c):
            out.extend(_flatten(c))
        else:
            out.append(c)
    return out


def _constraint_keys(constraints):
    """Each constraint's name everywhere: its label, else its text (a repeated text numbered);
    GPError for a label given twice."""
    labels = set()
    for c in constraints:
        if isinstance(c, Constraint) and c.label is not None:
            if _check_name("label", c.label) in labels:
                raise GPError("label %r is given to two constraints; give each its own" % c.label)
            labels.add(c.label)
    keys, seen = [], set(labels)
    for c in constraints:
        if not isinstance(c, Constraint):
            continue
        key, n = c.key, 1
        while c.label is None and key in seen:
            n += 1
            key = "%s (%d)" % (c.text, n)
        seen.add(key)
        keys.append(key)
    return keys


def _consts_of(blocks):
    """The consts of the terms, in the order first used, with their values; GPError for a name
    that is a variable and a vector, or a variable and a const, or a const of two values, or a
    variable of two units."""
    plain, indexed, consts, units = set(), set(), {}, {}
    for b in blocks:
        for _, e in b:
            for k in e:
                if isinstance(k, ConstKey):
                    if consts.setdefault(k, k.value) != k.value:
                        raise GPError("const %s is given two values, %r and %r" % (
                            _label(k), consts[k], k.value))
                else:
                    (plain if k[1] is None else indexed).add(k[0])
                ku = getattr(k, "units", None)
                if units.setdefault(k, ku) != ku:
                    raise UnitsError("units: %s is given two units, %s and %s" % (
                        _label(k), _u.text(units[k]) or "none", _u.text(ku) or "none"))
    if plain & indexed:
        raise GPError("%r names both a variable and a vector; give them different names" %
                      min(plain & indexed))
    both = (plain | indexed) & {k[0] for k in consts}
    if both:
        raise GPError("%r names both a variable and a const; give them different names" % min(both))
    return consts


def _units_of_blocks(blocks):
    """Whether any variable or const of the terms has a unit."""
    return any(getattr(k, "units", None) is not None for b in blocks for _, e in b for k in e)


def _text_rates(found, constants):
    """_const_rates of a text from the module's [(name, value, (terms, rates) or reason)]."""
    rates, none = {}, {}
    for name, _, r in found:
        if isinstance(r, str):
            none[name] = r
        else:
            rates[name] = list(zip(r[0].tolist(), r[1].tolist()))
    for name in constants:  # a text with mistakes at the moved values: none for any
        if name not in rates and name not in none:
            none[name] = "none: a change of it changes the model's terms, not only their coefficients"
    return rates, none


class Model:
    """minimize (or, with minimize=False, maximize a monomial) subject to the constraints: a list
    that may hold lists and vectors of constraints, and models, whose constraints it takes (see
    prefixed). A signomial objective or constraint (built inside `with gpdual.signomial():`) makes
    it a signomial.SignomialModel."""

    text = file = None  # the model text it was read from, if any
    constants = {}
    _set = {}  # a text's const values given in place of its own (the others follow from the text)
    _units = False  # whether a variable or const has a unit

    def __new__(cls, objective=None, constraints=(), minimize=True):
        if cls is not Model:
            return super().__new__(cls)
        items = _flatten(constraints)
        from . import sp
        if sp.is_signomial(objective, items, minimize):
            return sp.SignomialModel(objective, items, minimize)
        self = super().__new__(cls)
        self._given = items  # a generator is read once: __init__ takes these
        return self

    def __init__(self, objective, constraints=(), minimize=True):
        given = self.__dict__.pop("_given", None)
        constraints = given if given is not None else _flatten(constraints)
        objective = Posynomial.of(objective, "the objective")
        if not minimize and not isinstance(objective, Monomial):
            raise GPError("only a monomial can be maximized: the largest value of a sum is not a GP")
        self.maximize = not minimize
        self.written_objective = objective
        self.objective = objective ** -1 if self.maximize else objective
        self.constraints = list(constraints)
        for c in self.constraints:
            if not isinstance(c, Constraint):
                raise GPError("%r is not a constraint (write p <= m, m >= p or m1 == m2)" % (c,))
        raw = self._raw_blocks()
        consts = _consts_of(raw)
        self._units = _units_of_blocks(raw)
        self._consts = consts  # in the order the model first uses them
        if consts:
            self.constants = {_label(k): v for k, v in self._consts.items()}
        self.keys = _constraint_keys(self.constraints)
        for b in self._blocks():
            _check_exponents(b)

    @classmethod
    def from_text(cls, text, file="<text>", constants=None):
        """The model of a text in gpdual-model's language (see its README section); a mistake raises
        ModelTextError with the file, line and column. maximize m stays a maximization.
        constants ({"Awall": 200, "c[2]": 1.5}) replace the values of the text's consts."""
        given = [(str(k), float(v)) for k, v in (constants or {}).items()]
        r = _gpdual.parse_text(text, given)
        if r["errors"]:
            raise ModelTextError(file, [tuple(e) for e in r["errors"]])
        if r["signomial"]:
            return SignomialModel._of_text(text, file, dict(r["consts"]), given)
        names = [_key_of(v) for v in r["variables"]]

        def posy(terms):
            out = [(c, {names[v]: e for v, e in exps}) for c, exps in terms]
            return Monomial(*out[0]) if len(out) == 1 else Posynomial(out)

        constraints = []
        for terms, label, line, equality, written, (coef, exps), power, sense in r["constraints"]:
            if equality == 2:  # the second half b/a <= 1 of "a == b" is implied by the first's ==
                continue
            c = Constraint(posy(terms), "==" if equality == 1 else "<=", label or None, text=written)
            c.side = (Monomial(coef, {names[v]: e for v, e in exps}), power, sense)
            c.line = line
            constraints.append(c)
        objective = posy(r["objective"])
        if r["maximize"]:  # the text's maximize m arrives as the minimized 1/m
            model = cls(objective ** -1, constraints, minimize=False)
        else:
            model = cls(objective, constraints)
        model.text, model.file = text, file
        model.objective_text = r["objective_text"] or None
        model.constants = dict(r["consts"])  # a const defined from one that is given follows it
        model.constants.update(given)
        model._set = dict(given)
        if r["has_units"]:  # the text's units, as texts: the numbers are in them already
            variables = dict(zip(r["variables"], r["variable_units"] or [""] * len(names)))
            sides = [u for u, c in zip(r["constraint_units"], r["constraints"]) if c[3] != 2]
            model._text_units = (variables, r["objective_units"], dict(zip(model.keys, sides)))
        return model

    def with_constants(self, constants):
        """The model with these const values ({"Awall": 200, "c[2]": 1.5}), of a text or of Consts;
        a name that is no const of the model raises GPError."""
        constants = {str(k): v for k, v in dict(constants).items()}
        unknown = [k for k in constants if k not in self.constants]
        if unknown:
            raise GPError("no const %r in the model (its consts: %s)" % (
                unknown[0], ", ".join(self.constants) or "none"))
        if self.text is not None:
            return Model.from_text(self.text, self.file, {**self._set, **constants})
        model = copy.copy(self)
        model._consts = {k: _const_value(_label(k), constants.get(_label(k), v))
                         for k, v in self._consts.items()}
        model.constants = {_label(k): v for k, v in model._consts.items()}
        return model

    def sweep(self, ranges, zip=False, jobs=None, client=None, order="auto", progress=None,
              processes=None, method="adaptive", out=None):
        """Solves the model over its consts' values (a text's consts, or the Consts of a Python
        model, whose points are solved by with_constants in forked workers): ranges maps a const to values or a range text
        ("50:200:16", "log:1:1000:31", "1,2,3"); every combination (or, with zip=True, the values
        side by side); or an iterable of dicts, one per point, taken as they are needed. A
        sweep.Table, in the order of the points; with out (FILE.csv, .json or .jsonl) the rows are
        written there as they come instead and a sweep.Written says how many (see sweep.run).
        Locally on `jobs` worker processes, or on a dask.distributed Client's workers."""
        from . import sweep as sw
        points = sw.Points(ranges, zipped=zip) if isinstance(ranges, dict) else ranges
        if self.text is None and not self.constants:
            raise GPError("the model has no consts to sweep: write Const(\"name\", value) where a "
                          "number stands")
        model_for = (sw.TextModel(self.text, self.file, self._set) if self.text is not None
                     else self.with_constants)
        return sw.run(model_for, points, jobs=jobs,
                      client=client, order=order, progress=progress, processes=processes,
                      method=method, out=out, labels=sw.Labels.of(self, points))

    def relax_constants(self, free=None, order="auto", method="adaptive"):
        """The least change of the consts that makes the model feasible, of those that free names
        (all by default; a requirement such as a span is left out of free): a relax.ConstantsChange
        with the changes and the solve with the new values. See gpdual.relax."""
        from .relax import relax_constants
        return relax_constants(self, free, order, method)

    def prefixed(self, prefix, shared=()):
        """The model with its variables and labels under a prefix, for a model composed of models:
        each variable x is prefix_x, save those in shared (variables or names, which stay as they
        are, the ones the parts have in common), and each label L is prefix_L; an unlabelled
        constraint is named by its text, in the new names. model.var("x") gives a variable of it
        by its old name or its new one. Put the part in the constraints of the whole:
        Model(wing.objective_as_written + tail.objective_as_written, [wing, tail, ...])."""
        return _prefixed(self, prefix, shared)

    def var(self, name):
        """The monomial of the model's variable `name` (its name before a prefix, too)."""
        return _var(self, name)

    @property
    def objective_as_written(self):
        """The objective as given (the maximized monomial for a maximization)."""
        return self.objective ** -1 if self.maximize else self.objective

    def to_text(self):
        """The model in gpdual-model's language, which from_text() reads back with the same names
        (a vector w of n entries is declared w[0..n-1]; an unlabelled equality is written as its two
        halves; a Python model's consts by their values)."""
        blocks = self._blocks()
        keys = sorted({k for b in blocks for _, e in b for k in e}, key=_order)
        index = {k: i for i, k in enumerate(keys)}
        names = [_label(k) for k in keys]

        def terms(b):
            return [(c, sorted((index[k], v) for k, v in e.items())) for c, e in b]

        # both halves of an equality under its label: the text writes them as the equality
        labels = [c.label or "" for c in self.constraints for _ in range(2 if c.sense == "==" else 1)]
        constraints = [(terms(b), label) for b, label in zip(blocks[1:], labels)]
        return _gpdual.model_text(names, terms(blocks[0]), constraints, self.maximize)

    _consts = {}  # ConstKey -> value of the consts the terms use
    keys = ()
    objective_text = None  # the objective as a text wrote it

    def _raw_blocks(self):
        """The blocks' terms as written: consts among the exponents, coefficients without them."""
        blocks = [self.objective.terms]
        for c in self.constraints:
            blocks.append(c.lhs.terms)
            if c.sense == "==":
                blocks.append((c.lhs ** -1).terms)
        return blocks

    def _blocks(self):
        """The blocks' terms for the solver: each const's value^exponent in the coefficient, and,
        with units, each term converted: the objective's to the unit of its first term, a
        constraint's to a pure number (its terms are ratios, m/km 0.001)."""
        blocks = self._raw_blocks()
        if self._units:
            blocks = [_u.converted(blocks[0], self.objective._units)] + [
                _u.converted(b, None) for b in blocks[1:]]
        if not self._consts:
            return blocks
        return [[(c * math.prod(self._consts[k] ** p for k, p in e.items() if isinstance(k, ConstKey)),
                  {k: p for k, p in e.items() if not isinstance(k, ConstKey)}) for c, e in b]
                for b in blocks]

    def _rates(self):
        """d ln c_j/d ln K of every term j (objective first), by const name: K's exponent in it."""
        return [{_label(k): p for k, p in e.items() if isinstance(k, ConstKey)}
                for b in self._raw_blocks() for _, e in b]

    def _const_rates(self):
        """The terms whose coefficient moves with each const and d ln c_j/d ln K there, by const
        name ({name: [(j, rate), ...]}, j increasing, objective first), and why a const has none
        ({name: reason}): for Consts their exponents; for a text, as gpdual-model finds them, the
        central difference of the text read again with K * exp(+-1e-4) (the others' values as the
        model's), and none for a K whose change changes the terms themselves (a range bound, an
        index, an exponent) or that is not positive."""
        if self.text is None:
            rates = {}
            for j, r in enumerate(self._rates()):
                for name, p in r.items():
                    rates.setdefault(name, []).append((j, p))
            return rates, {}
        cached = self.__dict__.get("_text_rates")
        if cached is None:
            found = _gpdual.text_const_rates(self.text, list(self._set.items()))
            cached = self._text_rates = _text_rates(found or [], self.constants)
        return cached

    def _value(self, p, values):
        """p at the variables' values with the model's const values."""
        return p.value({**self._consts, **values})

    def _term_count(self):
        return sum(len(b) for b in self._raw_blocks())

    def _arrays(self):
        """The variables' keys and the arguments of _gpdual.solve_arrays for the model (its
        variables numbered in the keys' order)."""
        blocks = self._blocks()
        keys = sorted({k for b in blocks for _, e in b for k in e}, key=_order)
        index = {k: i + 1 for i, k in enumerate(keys)}
        coefficients, start, variables, exponents = [], [0], [], []
        for b in blocks:
            for c, e in b:
                coefficients.append(c)
                for k, v in sorted(e.items(), key=lambda kv: index[kv[0]]):
                    variables.append(index[k])
                    exponents.append(v)
                start.append(len(variables))
        return keys, (len(keys), np.array([len(b) for b in blocks], dtype=np.int32),
                      np.array(coefficients, dtype=float), np.array(start, dtype=np.int32),
                      np.array(variables, dtype=np.int32), np.array(exponents, dtype=float))

    def solve(self, order="auto", report=False, method="adaptive", threads=1, max_memory=None,
              plan=None):
        """threads: of the factorization's dense products (0: one per core; the result is the
        same for any count); max_memory: GB the solve may take (a model that needs more raises
        ModelError before it is factored, with the estimate); plan: a gpdual.SolvePlan whose
        order and symbolic factorization the solve takes when the model has its pattern (the
        same result, bit for bit; another pattern is solved in full and kept in the plan), or a
        dict that holds a plan per pattern (blocks, term starts and variables)."""
        keys, arrays = self._arrays()
        return self._solve_arrays(keys, arrays, order, report, method, threads, max_memory, plan)

    def _solve_arrays(self, keys, arrays, order="auto", report=False, method="adaptive", threads=1,
                      max_memory=None, plan=None):
        """The Solution of the model of these arrays (_arrays' form, the variables' keys in their
        order), as solve."""
        if isinstance(plan, dict):  # a plan per pattern (and order)
            pattern = (order, arrays[1].tobytes(), arrays[3].tobytes(), arrays[4].tobytes())
            if pattern not in plan and len(plan) >= 16:
                plan.clear()
            plan = plan.setdefault(pattern, _gpdual.SolvePlan())
        r = _gpdual.solve_arrays(*arrays, order, 0, bool(report), method=method,
                                 threads=int(threads), plan=plan,
                                 max_memory=0.0 if max_memory is None else float(max_memory) * 1e9)
        if r["code"] in (6, 7) or r["code"] < 0:
            from . import ModelError
            raise ModelError(r["message"].strip() or "termination code %d" % r["code"])
        return Solution(self, r, {k: float(t) for k, t in zip(keys, r["t"])})


def _model_keys(model):
    """The variables' keys of a model's objective and constraints."""
    from . import sp
    blocks = [sp.Signomial.of(model.objective_as_written).terms]
    for c in model.constraints:
        blocks.extend(sp._sides(c))
    return {k for b in blocks for _, e in b for k in e if not isinstance(k, ConstKey)}


def _shared_keys(shared):
    out = set()
    for v in shared:
        if isinstance(v, str):
            out.add(_key_of(v))
        elif isinstance(v, VectorVariable):
            out.update((v.name, i) for i in range(v.count))
        elif isinstance(v, Posynomial) and len(v.terms) == 1 and len(v.terms[0][1]) == 1:
            out.update(v.terms[0][1])
        else:
            raise GPError("shared: %r is not a variable" % (v,))
    return out


def _renamed_expression(p, keys):
    from . import sp
    if isinstance(p, Const) or isinstance(p, numbers.Real):
        return p
    terms = [(c, {keys.get(k, k): v for k, v in e.items()}) for c, e in p.terms]
    if isinstance(p, sp.Signomial):
        return sp.Signomial(terms, p._units)
    out = Monomial(*terms[0]) if isinstance(p, Monomial) else Posynomial(terms)
    out._units = p._units
    return out


def _renamed_constraint(c, keys, prefix):
    from . import sp
    label = None if c.label is None else _check_name("label", "%s_%s" % (prefix, c.label))
    source = getattr(c, "source", None)
    if source is not None:  # as written inside `with gpdual.signomial():`
        left, op, right = source
        with sp.signomial():
            out = sp.signomial_constraint(_renamed_expression(left, keys), op,
                                          _renamed_expression(right, keys))
    else:
        written = None
        if c.written is not None:
            a, op, b = c.written
            written = (_renamed_expression(a, keys), op, _renamed_expression(b, keys))
        out = Constraint(_renamed_expression(c.lhs, keys), c.sense, written=written)
    out.label = label
    return out


def _prefixed(model, prefix, shared):
    from . import sp
    _check_name("variable", prefix)
    keep = _shared_keys(shared)
    keys = {}
    for k in _model_keys(model):
        if k in keep:
            continue
        new = (_check_name("variable", "%s_%s" % (prefix, k[0])), k[1])
        keys[k] = UnitKey(new, k.units) if getattr(k, "units", None) is not None else new
    constraints = [_renamed_constraint(c, keys, prefix) for c in model.constraints]
    objective = _renamed_expression(model.objective_as_written, keys)
    if isinstance(model, sp.SignomialModel):
        with sp.signomial():
            out = Model(objective, constraints, minimize=not model.maximize)
    else:
        out = Model(objective, constraints, minimize=not model.maximize)
    out._old_names = {**getattr(model, "_old_names", {}), **{_label(k): _label(v) for k, v in keys.items()}}
    return out


def _var(model, name):
    name = getattr(model, "_old_names", {}).get(name, name)
    key = _key_of(name)
    for k in _model_keys(model):
        if k == key:
            m = Monomial(1.0, {k: 1.0})
            m._units = getattr(k, "units", None)
            return m
    raise KeyError("no variable %r in the model" % name)


def load(path):
    """The model of a model text file."""
    with open(path, encoding="utf-8") as f:
        return Model.from_text(f.read(), str(path))


from .sp import SignomialConstraint, SignomialModel, SignomialSolution, Signomial, signomial  # noqa: E402,F401
from .vector import ConstraintVector, Vector  # noqa: E402,F401
