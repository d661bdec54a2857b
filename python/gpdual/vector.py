"""Vectors of expressions: element-wise arithmetic over indexed variables and numpy arrays of
coefficients, sums, products and dot products.

    x = Variable("x", 3)                 # a VectorVariable: x[0], x[1], x[2]
    c = np.array([1.0, 2.0, 3.0])
    c * x + 1 / x                        # a Vector: c[i]*x[i] + 1/x[i]
    c @ x, x.dot(c), (c * x).sum()       # the posynomial x[0] + 2*x[1] + 3*x[2]
    x ** 2, x * x, x.prod()              # element-wise powers and products; the product of all
    x >= 1, (x <= c).named("top")        # element-wise constraints (labels top[0], top[1], ...)

A Vector's elements are those of the GP (monomials, posynomials), or, inside
`with gpdual.signomial():`, signomials; an operation of two vectors needs one length.
"""

import functools
import numbers
import operator

import numpy as np

from . import model as _m


def _length_error(a, b):
    return _m.GPError("element-wise: vectors of %d and %d entries; they need one length" % (a, b))


class Vector:
    """Expressions (or constraints) side by side; operators act element by element with a number,
    an expression, another vector or a numpy array of one length."""

    __array_ufunc__ = None  # a numpy array on the left hands its operator over to the vector
    _elementwise = True

    def __init__(self, items):
        self.items = list(items)

    @staticmethod
    def of(v):
        if isinstance(v, Vector):
            return v
        if isinstance(v, np.ndarray):
            if v.ndim != 1:
                raise _m.GPError("element-wise: a numpy array of coefficients must be 1-d, not of "
                                 "shape %s" % (v.shape,))
            return Vector(v.tolist())
        return Vector(list(v))

    def __len__(self):
        return len(self.items)

    def __iter__(self):
        return iter(self.items)

    def __getitem__(self, i):
        if isinstance(i, slice):
            return Vector(self.items[i])
        return self.items[i]

    def __repr__(self):
        return "%s([%s])" % (type(self).__name__, ", ".join(repr(x) for x in self.items))

    def _zip(self, other, op):
        if _m._is_vector(other):
            other = Vector.of(other)
            if len(other) != len(self):
                raise _length_error(len(self), len(other))
            return Vector(op(a, b) for a, b in zip(self.items, other.items))
        return Vector(op(a, other) for a in self.items)

    def __add__(self, other):
        return self._zip(other, operator.add)

    def __radd__(self, other):
        if isinstance(other, numbers.Real) and other == 0:  # sum() of vectors starts from 0
            return self
        return self._zip(other, lambda a, b: b + a)

    def __sub__(self, other):
        return self._zip(other, operator.sub)

    def __rsub__(self, other):
        return self._zip(other, lambda a, b: b - a)

    def __mul__(self, other):
        return self._zip(other, operator.mul)

    def __rmul__(self, other):
        return self._zip(other, lambda a, b: b * a)

    def __truediv__(self, other):
        return self._zip(other, operator.truediv)

    def __rtruediv__(self, other):
        return self._zip(other, lambda a, b: b / a)

    def __pow__(self, k):
        return Vector(a ** k for a in self.items)

    def __neg__(self):
        return Vector(-a for a in self.items)

    def __le__(self, other):
        return ConstraintVector(self._zip(other, operator.le).items)

    def __ge__(self, other):
        return ConstraintVector(self._zip(other, operator.ge).items)

    def __eq__(self, other):
        return ConstraintVector(self._zip(other, operator.eq).items)

    __hash__ = object.__hash__

    def sum(self):
        """The sum of the entries (like terms kept apart, as sum() of expressions keeps them)."""
        items = self.items
        if not items:
            raise _m.GPError("the sum of an empty vector")
        if len(items) > 1 and all(isinstance(a, _m.Posynomial) for a in items):
            # the terms side by side at once, not one sum after another
            for a in items[1:]:
                _m._check_dimensions(items[0], a, "a sum")
            out = _m.Posynomial.__new__(_m.Posynomial)
            out.terms = [t for a in items for t in a.terms]
            out._units = next((a._units for a in items if a._units is not None), None)
            return out
        return functools.reduce(operator.add, items)

    def prod(self):
        """The product of the entries."""
        return functools.reduce(operator.mul, self.items)

    def dot(self, other):
        """sum_i self[i] * other[i]: a coefficient vector with a monomial vector, or two vectors of
        expressions."""
        return (self * other).sum()

    def __matmul__(self, other):
        return self.dot(other)

    def __rmatmul__(self, other):
        return Vector.of(other).dot(self)


class ConstraintVector(Vector):
    """Constraints side by side, as element-wise comparisons give them; a Model takes them as they
    are (a vector, or a list of them, among its constraints)."""

    def named(self, label):
        """Labels label[0], label[1], ... (the language's indexed labels)."""
        _m._check_name("variable", label)
        for i, c in enumerate(self.items):
            c.named("%s[%d]" % (label, i))
        return self


def _vector_variable_ops():
    """VectorVariable and ConstVector take a Vector's operators over their entries."""
    names = ["__add__", "__radd__", "__sub__", "__rsub__", "__mul__", "__rmul__", "__truediv__",
             "__rtruediv__", "__pow__", "__neg__", "__le__", "__ge__", "__eq__", "sum", "prod",
             "dot", "__matmul__", "__rmatmul__"]

    def delegate(name):
        def op(self, *args):
            return getattr(Vector(list(self)), name)(*args)
        op.__name__ = name
        return op

    for cls in (_m.VectorVariable, _m.ConstVector):
        for name in names:
            setattr(cls, name, delegate(name))
        cls.__hash__ = object.__hash__


_vector_variable_ops()
