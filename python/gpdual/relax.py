"""The least change of a model's consts that makes it feasible, as gpdual-model solve --diagnose
constants finds it (Model.relax_constants; free= names the consts that may change)."""

import math

__all__ = ["ConstantsChange", "relax_constants"]


class ConstantsChange:
    """The least change of the consts: code (the termination code of its GP: 0 the change is the
    least, 3 or 4 a change not shown least; any other, none found), changes [(name, value, factor,
    new value)] largest first (each const times its factor, the product of the factors' sizes
    max(r, 1/r) least; a const left out did not change), free (the consts that could change, None
    for all), kept ({name: why} for the free consts that could not change alone), model (with the
    new values) and solution (its solve, which shows whether the change suffices: outcome 0);
    model and solution are None without a change."""

    def __init__(self, code, changes, free, kept, model, solution):
        self.code, self.changes, self.free, self.kept = code, changes, free, kept
        self.model, self.solution = model, solution

    @property
    def constants(self):
        """The new values of the changed consts, {name: value}."""
        return {name: to for name, _, _, to in self.changes}

    def __repr__(self):
        return "<ConstantsChange code %d: %s>" % (self.code, ", ".join(
            "%s %r -> %r" % (n, v, to) for n, v, _, to in self.changes) or "none")


def _free_names(model, free):
    """The consts that free names (a name of a const array stands for its elements); GPError
    naming every name that is no const of the model."""
    from .model import GPError
    if isinstance(free, str):
        free = [n for n in free.split(",")]
    free = [str(n).strip() for n in free]
    if not all(free):
        raise GPError("free: an empty name among %r" % (free,))

    def named(const, n):
        return const == n or (const.startswith(n + "[") and len(const) > len(n))

    unknown = [n for n in free if not any(named(c, n) for c in model.constants)]
    if unknown:
        raise GPError("free: %s %s of the model (its consts: %s)" % (
            ", ".join(repr(n) for n in unknown), "is no const" if len(unknown) == 1 else "are no consts",
            ", ".join(model.constants) or "none"))
    return free, [c for c in model.constants if any(named(c, n) for n in free)]


def relax_constants(model, free=None, order="auto", method="adaptive"):
    """The least change of the model's consts (only those that free names, when given: a list or
    "a,b"; a name of a const array frees its elements) that makes it feasible: the GP of
    gpdual-model's --diagnose constants over the consts whose change moves only coefficients, then
    the model with the new values solved again. A ConstantsChange; a name that is no const of the
    model raises GPError."""
    from . import _gpdual
    from .model import GPError
    if not model.constants:
        raise GPError("the model has no consts to change: write Const(\"name\", value) where a "
                      "number stands")
    given = None
    names = list(model.constants)
    if free is not None:
        given, names = _free_names(model, free)
    rates, none = model._const_rates()
    kept = {n: none[n] for n in names if n in none}
    names = [n for n in names if n not in none and model.constants[n] > 0]
    number = {n: q for q, n in enumerate(names, 1)}
    _, arrays = model._arrays()
    dependence = [[] for _ in range(model._term_count())]
    for n in names:
        for j, e in rates.get(n, ()):
            if e != 0.0 and j < len(dependence):
                dependence[j].append((number[n], e))
    if not names or len(dependence) != len(arrays[2]):
        return ConstantsChange(-1, [], given, kept, None, None)
    code, found = _gpdual.relax_constants(*arrays, dependence, len(names), order, method)
    changes = [(names[q - 1], model.constants[names[q - 1]], f, model.constants[names[q - 1]] * f)
               for q, f in found]
    if not changes:
        return ConstantsChange(code, [], given, kept, None, None)
    changed = model.with_constants({n: to for n, _, _, to in changes})
    return ConstantsChange(code, changes, given, kept, changed, changed.solve(order=order, method=method))
