"""gpdual: geometric programs solved by gpdual's path-following method on the dual model.

    gpdual.gp(K, F, g, G=None, h=None, A=None, b=None)   as cvxopt.solvers.gp, same result keys
    gpdual.solve_folder(folder, order="auto", method="adaptive")   a folder of the five model files
    gpdual.Variable, gpdual.Const, gpdual.Model          GP models as Python expressions (model.py)
    with gpdual.signomial(): ...                         signomial programs (sp.py)
    Variable("h", units="m")                             units, with pint (units.py)
    gpdual.options()                                     the configuration record: every switch and
                                                         constant with its default, range and reason

Solves run without the GIL, so threads solve at the same time. A model gpdual cannot take raises
gpdual.ModelError, a ValueError.
"""

from . import _gpdual
from ._gpdual import SolvePlan  # noqa: E402

__all__ = ["gp", "SolvePlan", "solve_folder", "ModelError", "Result", "options", "Variable", "Const", "Model", "GPError",
           "ModelTextError", "load", "OptionsRecord", "signomial", "Signomial", "SignomialModel",
           "SignomialSolution", "UnitsError", "Vector"]

class OptionsRecord(list):
    """The configuration record: one dict an entry (name, kind, type, default, gpdual, range,
    reason), every switch of a solve and every constant of the library; printed, the table that
    `gpdual-model solve --show-options` prints."""

    def __repr__(self):
        return _gpdual.options_text()

    __str__ = __repr__


class _Options(dict):
    """cvxopt.solvers' options, so that a script written for it can set them (gpdual does not use
    them); called, gpdual.options() returns the configuration record (OptionsRecord)."""

    def __call__(self):
        return OptionsRecord(_gpdual.options_table())


options = _Options()

# Termination codes of gpdual's report.
OPTIMAL, ITERATION_LIMIT, NUMERICAL_DIFFICULTIES, INSUFFICIENT_SPACE, DATA_FILE_ERROR = 0, 3, 4, 6, 7


class ModelError(ValueError):
    """A model that gpdual cannot take; the message holds the report's lines that say why."""


from .model import (Const, ConstVector, Constraint, GPError, Model, ModelTextError, Monomial, Point, Posynomial,  # noqa: E402,F401
                    Solution, Variable, VectorVariable, load, Signomial, SignomialConstraint, SignomialModel,
                    SignomialSolution, UnitsError, Vector, signomial)


class Result(dict):
    """The library's result: code, message, iterations, x, y, z (the dual model's iterate), t (the
    primal GP solution), constraint_values, sensitivities, primal_objective, dual_objective,
    primal_infeasibility, pool_words, factor_entries, factor_multiply_adds, order (the order the
    factor was made in: under "auto", "amd" or "nd"), the times and, when asked for, the report."""

    def __getattr__(self, name):
        try:
            return self[name]
        except KeyError:
            raise AttributeError(name) from None


def _checked(result):
    if result["code"] in (INSUFFICIENT_SPACE, DATA_FILE_ERROR) or result["code"] < 0:
        raise ModelError(result["message"].strip() or "termination code %d" % result["code"])
    return Result(result)


def solve_folder(folder, order="auto", pool_words=0, report=False, method="adaptive", threads=1,
                 max_memory=None):
    """Solves the model whose five files are in `folder`; returns a Result. order: the elimination
    order ("auto": amd, or camd or nd where its factor takes clearly less work; "amd",
    "camd", "nd" or "natural"); method: the iteration's centring and step rule ("adaptive"
    or "standard"; natural with standard is gpdual's own run, report for report); threads: of the
    factorization's dense products (0: one per core; the result is the same for any count);
    max_memory: GB the solve may take (a model that needs more raises ModelError before it is
    factored, with the estimate)."""
    return _checked(_gpdual.solve_folder(str(folder), order, int(pool_words), bool(report),
                                         method=method, threads=int(threads),
                                         max_memory=_bytes(max_memory)))


def _bytes(gigabytes):
    return 0.0 if gigabytes is None else float(gigabytes) * 1e9


def gp(K, F, g, G=None, h=None, A=None, b=None, kktsolver=None, order="auto", report=False,
       method="adaptive", threads=1, max_memory=None, **kwargs):
    """Solves the GP of cvxopt.solvers.gp with gpdual and returns the same dictionary.

        minimize    log sum exp(F0 x + g0)
        subject to  log sum exp(Fi x + gi) <= 0,  i = 1..m
                    G x <= h
                    A x = b

    K lists the term counts [K0, K1, ..., Km] of the rows of F and g. In the variables t = exp(x)
    this is a GP: each row of G x <= h is the monomial constraint exp(G_i x - h_i) <= 1 and each row
    of A x = b the two monomial constraints exp(+-(A_i x - b_i)) <= 1, and gpdual solves it as such.
    The keys are cvxopt's ('status', 'x', 'snl', 'sl', 'y', 'znl', 'zl', 'primal objective', 'dual
    objective', 'gap', 'relative gap', 'primal infeasibility', 'dual infeasibility', 'primal slack',
    'dual slack') with 'iterations', 'code' (gpdual's termination code) and 'report' (when asked
    for). Arrays come back as cvxopt matrices when F is one, else as numpy arrays. kktsolver and
    cvxopt's other options are accepted and not used.
    """
    try:  # the arguments by position: the module's keyword matching cost microseconds a call
        return _gpdual.cvxopt_gp(K, F, g, G, h, A, b, order, report, method, int(threads), max_memory)
    except ValueError as e:
        raise ModelError(str(e)) from None
