"""gpdual: geometric programs solved by gpdual's path-following method on the dual model.

    gpdual.gp(K, F, g, G=None, h=None, A=None, b=None)   as cvxopt.solvers.gp, same result keys
    gpdual.solve_folder(folder, order="natural")         a folder of the five model files
    gpdual.Variable, gpdual.Model                        GP models as Python expressions (model.py)

Solves run without the GIL, so threads solve at the same time. A model gpdual cannot take raises
gpdual.ModelError, a ValueError.
"""

import math

import numpy as np

from . import _gpdual

__all__ = ["gp", "solve_folder", "ModelError", "Result", "options", "Variable", "Model", "GPError",
           "ModelTextError", "load"]

# cvxopt.solvers' options, so that a script written for it can set them; gpdual does not use them.
options = {}

# Termination codes of gpdual's report.
OPTIMAL, ITERATION_LIMIT, NUMERICAL_DIFFICULTIES, INSUFFICIENT_SPACE, DATA_FILE_ERROR = 0, 3, 4, 6, 7
_STATUS = {OPTIMAL: "optimal", ITERATION_LIMIT: "unknown", NUMERICAL_DIFFICULTIES: "unknown"}


class ModelError(ValueError):
    """A model that gpdual cannot take; the message holds the report's lines that say why."""


from .model import (Constraint, GPError, Model, ModelTextError, Monomial, Posynomial, Solution,  # noqa: E402,F401
                    Variable, VectorVariable, load)


class Result(dict):
    """The library's result: code, message, iterations, x, y, z (the dual model's iterate), t (the
    primal GP solution), constraint_values, sensitivities, primal_objective, dual_objective,
    primal_infeasibility, pool_words, factor_entries, factor_multiply_adds, the times and, when asked
    for, the report."""

    def __getattr__(self, name):
        try:
            return self[name]
        except KeyError:
            raise AttributeError(name) from None


def _checked(result):
    if result["code"] in (INSUFFICIENT_SPACE, DATA_FILE_ERROR) or result["code"] < 0:
        raise ModelError(result["message"].strip() or "termination code %d" % result["code"])
    return Result(result)


def solve_folder(folder, order="natural", pool_words=0, report=False):
    """Solves the model whose five files are in `folder`; returns a Result."""
    return _checked(_gpdual.solve_folder(str(folder), order, int(pool_words), bool(report)))


def _is_cvxopt(a):
    return type(a).__module__.startswith("cvxopt")


def _dense(a, columns=None):
    """A 2-D float array from a numpy array, a cvxopt matrix or spmatrix, or None (no rows)."""
    if a is None:
        return np.zeros((0, columns or 0))
    if _is_cvxopt(a):
        import cvxopt
        if isinstance(a, cvxopt.spmatrix):
            a = cvxopt.matrix(a)
        return np.array(a, dtype=float).reshape(a.size, order="F")
    a = np.asarray(a, dtype=float)
    return a.reshape(-1, 1) if a.ndim == 1 and columns is None else np.atleast_2d(a)


def _vector(a):
    if a is None:
        return np.zeros(0)
    if _is_cvxopt(a):
        return np.array(a, dtype=float).reshape(-1)
    return np.asarray(a, dtype=float).reshape(-1)


def gp(K, F, g, G=None, h=None, A=None, b=None, kktsolver=None, order="natural", report=False, **kwargs):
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
    as_cvxopt = _is_cvxopt(F)
    F = _dense(F)
    n = F.shape[1]
    g = _vector(g)
    K = [int(k) for k in K]
    if any(k < 0 for k in K) or sum(K) != F.shape[0] or g.size != F.shape[0] or not K:
        raise ModelError("K must list the term counts of the rows of F and g (K0 objective terms first)")
    G = _dense(G, n) if G is not None else np.zeros((0, n))
    h = _vector(h)
    A = _dense(A, n) if A is not None else np.zeros((0, n))
    b = _vector(b)
    if G.shape[1] != n or h.size != G.shape[0] or A.shape[1] != n or b.size != A.shape[0]:
        raise ModelError("G, h, A and b must have n = %d columns and one entry of h, b per row" % n)

    # Terms: the rows of F, then one per row of G, then two per row of A; blocks in that order.
    rows = [F[j] for j in range(F.shape[0])] + [G[i] for i in range(G.shape[0])]
    logc = list(g) + list(-h)
    for i in range(A.shape[0]):
        rows += [A[i], -A[i]]
        logc += [-b[i], b[i]]
    blocks = K + [1] * G.shape[0] + [1] * (2 * A.shape[0])
    coefficients = np.exp(np.array(logc, dtype=float))
    if not np.all(np.isfinite(coefficients) & (coefficients > 0)):
        raise ModelError("a coefficient exp(g) (or exp(-h), exp(+-b)) is not a positive finite double")
    term_start, term_variable, term_exponent = [0], [], []
    for row in rows:
        nz = np.flatnonzero(row)
        term_variable.extend(int(v) + 1 for v in nz)
        term_exponent.extend(float(row[v]) for v in nz)
        term_start.append(len(term_variable))
    r = _checked(_gpdual.solve_arrays(n, np.array(blocks, dtype=np.int32), coefficients,
                                      np.array(term_start, dtype=np.int32),
                                      np.array(term_variable, dtype=np.int32),
                                      np.array(term_exponent, dtype=float), order, 0, bool(report)))

    m, mg, ma = len(K) - 1, G.shape[0], A.shape[0]
    logt = np.log(r["t"]) if r["t"].size else np.zeros(0)
    x = r["y"][1:] if r["y"].size == n + 1 else logt
    values = r["constraint_values"]
    with np.errstate(divide="ignore", invalid="ignore"):
        snl = -np.log(values[:m])
    sl = h - G @ x if mg else np.zeros(0)
    sens = r["sensitivities"]
    znl, zl = sens[:m], sens[m:m + mg]
    y = sens[m + mg::2] - sens[m + mg + 1::2] if ma else np.zeros(0)
    with np.errstate(divide="ignore"):
        primal = math.log(r["primal_objective"]) if r["primal_objective"] > 0 else -math.inf
        dual = math.log(r["dual_objective"]) if r["dual_objective"] > 0 else -math.inf
    gap = primal - dual
    slacks = np.concatenate([snl, sl])
    duals = np.concatenate([znl, zl])

    def out(v):
        v = np.asarray(v, dtype=float).reshape(-1, 1)
        if as_cvxopt:
            import cvxopt
            return cvxopt.matrix(v, (v.shape[0], 1), "d")
        return v.reshape(-1)

    result = {
        "status": _STATUS.get(r["code"], "unknown"),
        "x": out(x), "snl": out(snl), "sl": out(sl), "y": out(y), "znl": out(znl), "zl": out(zl),
        "primal objective": primal, "dual objective": dual, "gap": gap,
        "relative gap": gap / abs(dual) if dual not in (0.0, -math.inf) else None,
        "primal infeasibility": r["primal_infeasibility"], "dual infeasibility": None,
        "primal slack": float(slacks.min()) if slacks.size else None,
        "dual slack": float(duals.min()) if duals.size else None,
        "iterations": r["iterations"], "code": r["code"],
    }
    if report:
        result["report"] = r["report"]
    return result
