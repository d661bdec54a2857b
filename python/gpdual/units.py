"""Units of variables and consts, with Debian's python3-pint, imported only when a unit is given
(importing pint takes most of a second): Variable("h", units="m"), Const("g", 9.81, units="m/s^2").

An expression keeps the unit of its first term (None: no unit, a pure number). Every sum and every
constraint is checked to have one dimension throughout; the solver sees each term's coefficient
converted (m/km is 0.001), so that a variable's value is its number in its declared unit.
"""

import math

_registry = None


class UnitsError(ValueError):
    """Terms of different dimensions in one sum, or the two sides of a constraint."""


def registry():
    """pint's application registry (so that pint.Unit("m") and gpdual's units are one)."""
    global _registry
    if _registry is None:
        try:
            import pint
        except ImportError:
            raise ImportError("units need pint (Debian's python3-pint; scripts/setup test installs "
                              "it); a model without units needs nothing more") from None
        _registry = pint.get_application_registry()
    return _registry


def parse(units, what):
    """The pint Unit of a text ("m/s^2") or of a pint Unit; a text that names no unit, or a
    quantity with a number, raises UnitsError."""
    reg = registry()
    try:
        u = reg.Unit(str(units))
    except Exception as e:  # pint's UndefinedUnitError, or a number in the text
        raise UnitsError("%s: units=%r is not a unit pint knows (%s)" % (what, units, e)) from None
    return u


def text(u):
    """A unit as the tables write it, short (m / s ** 2); "" for none or a pure number."""
    if u is None or u.dimensionless and _scale(u) == 1.0:
        return ""
    return format(u, "~")


def dimension(u):
    """The dimension of a unit in words: [length] / [time] ** 2, or dimensionless."""
    return "dimensionless" if u is None or u.dimensionless else str(u.dimensionality)


def plain(u):
    """u, or None (a pure number) for a dimensionless unit such as m/cm."""
    return None if u is None or u.dimensionless else u


def same_dimension(a, b):
    if a is None or b is None:
        return (a is None or a.dimensionless) and (b is None or b.dimensionless)
    return a.dimensionality == b.dimensionality


def _scale(u):
    """The number of a dimensionless unit (m/km is 0.001)."""
    return float((1.0 * u).to("dimensionless").magnitude)


def combine(a, b, power_b=1.0):
    """a * b^power_b of two units, either None (a pure number)."""
    if b is None:
        return a
    b = b ** power_b if power_b != 1.0 else b
    return b if a is None else a * b


def power(u, k):
    return None if u is None else u ** k


def term_unit(exps):
    """The unit of a term: the product of its variables' and consts' units to their exponents."""
    u = None
    for k, e in exps.items():
        ku = getattr(k, "units", None)
        if ku is not None:
            u = combine(u, ku, e)
    return u


def factor(u, ref):
    """The number by which a quantity in unit u is one in unit ref (same dimension)."""
    if u is None and ref is None:
        return 1.0
    if u is None:
        return 1.0 / _scale(ref) if ref.dimensionless else math.nan
    if ref is None:
        return _scale(u) if u.dimensionless else math.nan
    return float((1.0 * u).to(ref).magnitude)


def converted(terms, ref):
    """The terms with each coefficient converted from the term's unit to ref (None: a pure
    number)."""
    return [(c * factor(term_unit(e), ref), e) for c, e in terms]
