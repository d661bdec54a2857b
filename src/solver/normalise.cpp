// The least-squares normalisation of the coefficients before an ordered solve, and the way back.
#include "solver/normalise.hpp"

#include <cmath>

#include "dualgp/dualgp.hpp"
#include "sparse/sparse.hpp"

namespace gpdual {

namespace {

// The steps stop when the residual of A Aᵀ w = A (g - z) has fallen by this factor, or after
// cg_steps(m) steps: w need not be exact (any w gives the same GP), only the same for copies of
// the model in other units, to the digits that the iteration sees.
constexpr double cg_tolerance = tuning.cg_tolerance;
constexpr i32 cg_steps(i32 m) {
  return m < (tuning.cg_most_steps - 20) / 2 ? 2 * m + 20 : tuning.cg_most_steps;
}
static_assert(cg_steps(489) == 998 && cg_steps(490) == 1000);

}  // namespace

void normalise_model(solve_context& cx, i32 m, i32 n, civec ia, civec ja, crvec a, rvec g, rvec x,
                     rvec y, rvec z, rvec w, rvec lnc, area work) {
  const rvec r = work.reals(1, m);           // residual A (g - z) - A Aᵀ w
  const rvec p = work.reals(m + 1, m);       // direction
  const rvec q = work.reals(2 * m + 1, m);   // A Aᵀ p, then the preconditioned residual
  const rvec dg = work.reals(3 * m + 1, m);  // 1 / diag(A Aᵀ), 0 on an empty row
  const rvec v = work.reals(4 * m + 1, n);   // g - z, Aᵀ p, then Aᵀ w
  for (i32 j = 1; j <= n; ++j) lnc(j) = cx.gpd(j);

  init(m, n, x, y, z);
  grad(cx, n, g, x);
  for (i32 j = 1; j <= n; ++j) v(j) = g(j) - z(j);
  psmfv(m, ia, ja, a, v, r);
  double rz = 0.0, rr = 0.0;
  for (i32 i = 1; i <= m; ++i) {
    double s = 0.0;
    for (i32 k = ia(i); k < ia(i + 1); ++k) s += a(k) * a(k);
    dg(i) = s > 0.0 ? 1.0 / s : 0.0;
    w(i) = 0.0;
    p(i) = dg(i) * r(i);
    rz += r(i) * p(i);
    rr += r(i) * r(i);
  }
  const double stop = cg_tolerance * cg_tolerance * rr;
  for (i32 step = 1; step <= cg_steps(m) && rr > stop; ++step) {
    pfvsm(m, n, ia, ja, a, p, v);
    const double vv = dpfv(n, v, v);  // pᵀ A Aᵀ p
    if (!(vv > 0.0)) break;           // NaN breaks too
    const double alpha = rz / vv;
    psmfv(m, ia, ja, a, v, q);
    double rz_next = 0.0;
    rr = 0.0;
    for (i32 i = 1; i <= m; ++i) {
      w(i) += alpha * p(i);
      r(i) -= alpha * q(i);
      q(i) = dg(i) * r(i);
      rz_next += r(i) * q(i);
      rr += r(i) * r(i);
    }
    const double beta = rz_next / rz;
    rz = rz_next;
    for (i32 i = 1; i <= m; ++i) p(i) = q(i) + beta * p(i);
  }

  pfvsm(m, n, ia, ja, a, w, v);
  bool finite = true;
  for (i32 j = 1; j <= n; ++j) finite = finite && std::isfinite(lnc(j) + v(j));
  if (!finite) {
    for (i32 i = 1; i <= m; ++i) w(i) = 0.0;
    return;
  }
  for (i32 j = 1; j <= n; ++j) cx.gpd(j) = lnc(j) + v(j);
}

void restore_units(solve_context& cx, i32 m, i32 n, rvec y, bool iterated) {
  const crvec w = cx.norm.w, lnc = cx.norm.lnc;
  for (i32 j = 1; j <= n; ++j) cx.gpd(j) = lnc(j);
  if (iterated) {
    for (i32 i = 1; i <= m; ++i) y(i) += w(i);
  }
  cx.norm = {};
}

}  // namespace gpdual
