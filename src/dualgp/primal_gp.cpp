// The primal GP solution recovered from the multipliers: t_i = exp(y(i+1)), each term's value
// u_j = c_j * prod_r t_(r-1)^A(r,j), the objective, the constraint values and their excess over 1.
#include <array>
#include <cmath>

#include "dualgp/dualgp.hpp"

namespace gpdual {

namespace {

// clang-format off
constexpr std::array solution_title{lay::newline, lay::blank(1), lay::text("primal GP solution")};
constexpr std::array constraint_title{lay::newline, lay::blank(1),
                                      lay::text("primal GP constraint value")};
// clang-format on
// Column titles: the write stops at the first textfield left without an item.
// clang-format off
constexpr std::array column_titles{lay::newline,      lay::blank(1), lay::textfield(8),
                                   lay::blank(1),     lay::textfield(18), lay::blank(1),
                                   lay::textfield(18), lay::blank(1), lay::textfield(18)};
// clang-format on
// One line per (index, value) pair: the layout restarts for each pair.
// clang-format off
constexpr std::array index_value_line{lay::blank(1), lay::int_w(8), lay::blank(1), lay::exp(18, 12)};
// clang-format on

constexpr std::string_view obj_text = "primal GP obj value (from direct comp)    ";
constexpr std::string_view inf_text = "primal GP infeasibility                   ";
static_assert(obj_text.size() == 42 && inf_text.size() == 42);
// clang-format off
constexpr std::array closing_lines{lay::newline,       lay::blank(1), lay::text(obj_text),
                                   lay::blank(1),      lay::sci(21, 14), lay::newline,
                                   lay::blank(1),      lay::text(inf_text), lay::blank(1),
                                   lay::sci(10, 3)};
// clang-format on

// ln c_j and ln t_(r-1) in the user's units: under cx.norm the iteration's gpd and y are those of
// ln c' = ln c + Aᵀ w, whose point is ln t = y + w.
double log_coefficient(const solve_context& cx, i32 j) {
  return cx.norm.w.size() > 0 ? cx.norm.lnc(j) : cx.gpd(j);
}
double log_variable(const solve_context& cx, crvec y, i32 r) {
  return cx.norm.w.size() > 0 ? y(r) + cx.norm.w(r) : y(r);
}

// u_j at the point t = exp(y(2..m)); row 1 (normality) carries no variable. The term is the
// product c_j * prod exp(a_rj y_r), one exponential per factor; where a factor or a partial product
// leaves the normal range (1e-152 times 1e151 is a moderate term) it is exp(ln c_j + sum a_rj y_r),
// the exponents summed first, since it is their large parts that cancel.
double term_value(solve_context& cx, i32 j, crvec y, civec iac, civec jac, crvec ac) {
  const double lc = log_coefficient(cx, j);
  double u = std::exp(lc);
  double sum = 0.0;
  bool normal = std::isnormal(u);
  const i32 p1 = iac(j), p2 = iac(j + 1);
  for (i32 k = p1; k < p2; ++k) {
    const i32 r = jac(k);
    if (r == 1) continue;
    const double e = ac(k) * log_variable(cx, y, r);
    const double f = std::exp(e);
    sum += e;
    u *= f;
    normal = normal && std::isnormal(f) && std::isnormal(u);
  }
  return normal ? u : std::exp(lc + sum);
}

// The objective: the sum of the terms 1..gp(2).
double objective_value(solve_context& cx, crvec y, civec iac, civec jac, crvec ac) {
  double f0 = 0.0;
  const i32 t0 = cx.gp(2);
  for (i32 j = 1; j <= t0; ++j) f0 += term_value(cx, j, y, iac, jac, ac);
  return f0;
}

// g_k: the sum of the terms of constraint block k.
double constraint_value(solve_context& cx, i32 k, crvec y, civec iac, civec jac, crvec ac) {
  const i32 lo = cx.gp(k + 1) + 1, hi = cx.gp(k + 2);
  double g = 0.0;
  for (i32 j = lo; j <= hi; ++j) g += term_value(cx, j, y, iac, jac, ac);
  return g;
}

// The excess of g over 1 added to an infeasibility sum: a NaN constraint value makes the sum NaN.
double add_excess(double infeas, double g) {
  if (g - 1.0 > 0.0) return infeas + (g - 1.0);
  return std::isnan(g) ? g : infeas;
}

}  // namespace

double block_value(solve_context& cx, i32 k, crvec y, civec iac, civec jac, crvec ac) {
  return k == 0 ? objective_value(cx, y, iac, jac, ac) : constraint_value(cx, k, y, iac, jac, ac);
}

primal_point primal_measure(solve_context& cx, i32 m, crvec y, civec iac, civec jac, crvec ac) {
  primal_point pt{
      .f0 = objective_value(cx, y, iac, jac, ac), .infeas = 0.0, .weighted = 0.0, .finite = true};
  for (i32 i = 1; i <= m - 1; ++i) {
    const double t = std::exp(log_variable(cx, y, i + 1));
    pt.finite = pt.finite && t > 0.0 && std::isfinite(t);
  }
  const i32 p = cx.gp(1);
  for (i32 k = 1; k <= p; ++k) {
    const double g = constraint_value(cx, k, y, iac, jac, ac);
    pt.finite = pt.finite && std::isfinite(g);
    pt.infeas = add_excess(pt.infeas, g);
    if (g - 1.0 > 0.0) pt.weighted += cx.gpd(cx.sum_base + k) * (g - 1.0);
  }
  pt.finite = pt.finite && std::isfinite(pt.f0);
  return pt;
}

void primal_gp(solve_context& cx, i32 m, crvec y, civec iac, civec jac, crvec ac) {
  const i32 p = cx.gp(1);
  const double f0 = objective_value(cx, y, iac, jac, ac);

  laid_write(cx.io, solution_title).end();
  laid_write(cx.io, column_titles).text("i").text("t(i)").end();
  {
    laid_write vars(cx.io, index_value_line);
    for (i32 i = 1; i <= m - 1; ++i) vars.integer(i).real(std::exp(log_variable(cx, y, i + 1)));
    vars.end();
  }
  laid_write(cx.io, constraint_title).end();
  laid_write(cx.io, column_titles).text("i").text("constraint value").end();

  double infeas = 0.0;
  for (i32 k = 1; k <= p; ++k) {
    const double g = constraint_value(cx, k, y, iac, jac, ac);
    infeas = add_excess(infeas, g);
    laid_write(cx.io, index_value_line).integer(k).real(g).end();
  }
  laid_write(cx.io, closing_lines).real(f0).real(infeas).end();
}

}  // namespace gpdual
