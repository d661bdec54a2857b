// The reformulated model's objective F(x) = sum x_i (ln x_i - ln c_i) - sum_k S_k ln S_k, its
// gradient and Hessian, and the starting point of the iteration.
#include <cmath>

#include "dualgp/dualgp.hpp"

namespace gpdual {

// Objective block: g_i = ln x_i + 1 - ln c_i. Constraint block k: g_i = (ln x_i - ln c_i) - ln S_k,
// the +1 of d(x ln x) cancelling the -1 of d(-S ln S).
void grad(solve_context& cx, i32 /*n*/, rvec g, crvec x) {
  const i32 p = cx.gp(1);
  const i32 t0 = cx.gp(2);
  for (i32 i = 1; i <= t0; ++i) g(i) = std::log(x(i)) + 1.0 - cx.gpd(i);
  for (i32 k = 1; k <= p; ++k) {
    const i32 lo = cx.gp(k + 1) + 1, hi = cx.gp(k + 2);
    double s = 0.0;
    for (i32 i = lo; i <= hi; ++i) s += x(i);
    cx.gpd(cx.sum_base + k) = s;
    const double ls = std::log(s);
    for (i32 i = lo; i <= hi; ++i) g(i) = (std::log(x(i)) - cx.gpd(i)) - ls;
  }
}

double fun(solve_context& cx, i32 n, crvec x) {
  double f = 0.0;
  for (i32 i = 1; i <= n; ++i) f += (std::log(x(i)) - cx.gpd(i)) * x(i);
  const i32 p = cx.gp(1);
  for (i32 k = 1; k <= p; ++k) {
    const double s = cx.gpd(cx.sum_base + k);
    // An empty block has S_k = 0, and S ln S -> 0 as S -> 0: its term is 0, not (ln 0) * 0 = NaN.
    // A NaN sum still passes through (NaN != 0).
    if (s != 0.0) f -= std::log(s) * s;
  }
  return f;
}

double grad_fun(solve_context& cx, i32 n, rvec g, crvec x) {
  const i32 p = cx.gp(1);
  const i32 t0 = cx.gp(2);
  double f = 0.0;  // fun's sum, term by term in the same order
  for (i32 i = 1; i <= t0; ++i) {
    const double lx = std::log(x(i));
    g(i) = lx + 1.0 - cx.gpd(i);
    f += (lx - cx.gpd(i)) * x(i);
  }
  for (i32 k = 1; k <= p; ++k) {
    const i32 lo = cx.gp(k + 1) + 1, hi = cx.gp(k + 2);
    double s = 0.0;
    for (i32 i = lo; i <= hi; ++i) s += x(i);
    cx.gpd(cx.sum_base + k) = s;
    const double ls = std::log(s);
    for (i32 i = lo; i <= hi; ++i) {
      const double lx = std::log(x(i));
      g(i) = (lx - cx.gpd(i)) - ls;
      f += (lx - cx.gpd(i)) * x(i);
    }
  }
  for (i32 i = cx.gp(p + 2) + 1; i <= n; ++i) f += (std::log(x(i)) - cx.gpd(i)) * x(i);
  for (i32 k = 1; k <= p; ++k) {
    const double s = cx.gpd(cx.sum_base + k);
    if (s != 0.0) f -= std::log(s) * s;  // as in fun
  }
  return f;
}

// Objective block: H_ii = 1/x_i. Constraint block k: H_ii = 1/x_i - 1/S_k, H_ji = -1/S_k; the
// block's columns are stored one after another from ih(lo), the diagonal first in each. Under
// cx.on.rank_one a block of rank_one_least_terms terms or more stores its diagonal 1/x_i alone (the
// solver adds -e eᵀ/S_k itself).
void hessian(solve_context& cx, i32 /*n*/, civec ih, civec /*jh*/, rvec hv, crvec x) {
  const i32 p = cx.gp(1);
  const i32 t0 = cx.gp(2);
  for (i32 i = 1; i <= t0; ++i) hv(i) = 1.0 / x(i);
  for (i32 k = 1; k <= p; ++k) {
    const i32 lo = cx.gp(k + 1) + 1, hi = cx.gp(k + 2);
    if (rank_one_block(cx.on.rank_one, hi - lo + 1)) {
      for (i32 i = lo; i <= hi; ++i) hv(ih(i)) = 1.0 / x(i);
      continue;
    }
    const i32 p1 = ih(lo), p2 = ih(hi + 1);
    const double off = -1.0 / cx.gpd(cx.sum_base + k);
    for (i32 q = p1; q < p2; ++q) hv(q) = off;
    for (i32 i = lo; i <= hi; ++i) hv(ih(i)) += 1.0 / x(i);
  }
}

void init(i32 m, i32 n, rvec x, rvec y, rvec z) {
  for (i32 i = 1; i <= n; ++i) {
    x(i) = 1.0;
    z(i) = 1.0;
  }
  for (i32 j = 1; j <= m; ++j) y(j) = 0.0;
}

}  // namespace gpdual
