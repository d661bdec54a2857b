// The primal-dual path-following iteration. At the point (x, y, z) it solves the Newton equations
//   A dx = om r_P,   H dx - dz - Aᵀ dy = -om r_D,   Z dx + X dz = r_C
// through the augmented system M (dx, dy) = rhs, M = [ -(H + X⁻¹Z), Aᵀ ; A, 0 ], once with gamma = 0
// (predictor) and once with the centring gamma taken from the predictor (corrector), on one factor.
// The context's method picks the corrector and the step: standard (gamma = mu_a / (2 mu), residuals
// scaled by om = 1 - gamma) or adaptive (Mehrotra's, adaptive_step); the stop is the same for both.
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <limits>
#include <string_view>

#include "solver/ordered.hpp"
#include "solver/solver.hpp"

namespace gpdual {

namespace {

// The constants of the iteration are the library's tuning record's (gpdual.hpp, solve_tuning).
constexpr i32 step_budget = tuning.step_limit - 1;  // steps after the first
constexpr double no_bound = 1e20;  // a step bound that does not bind
constexpr double tol_inf = tuning.tol_inf;    // primal and dual infeasibility at optimality
constexpr double tol_comp = tuning.tol_comp;  // complementarity at optimality
// An optimum is certified, beyond the measures. F and D are logarithms of the objective that
// bracket the optimum, so |F - D| <= tol_gap bounds the log of the ratio of the two values: 1e-6
// relative on the value. The recovered primal GP point is finite; its objective f0 agrees with the
// dual GP value V = exp(-F) to tol_value (relative) after adding the first-order effect of its
// violations (|f0 - V| / V + sum S_k max(0, g_k - 1)), and the violations sum to at most tol_primal.
// In the ordered modes V is instead the proved lower bound of dual_bound_at_feasible_point: exp(-F)
// at a point x' >= 0 of A x' = b, less the rounding of F(x') and of that point's residual.
constexpr double tol_gap = tuning.tol_gap;
constexpr double tol_value = tuning.tol_value;
constexpr double tol_primal = tuning.tol_primal;
// A converged point that is not certified is stepped on while its defect keeps halving; after this
// many converged points without that, no step is expected to certify it and the run stops.
constexpr i32 idle_limit = tuning.idle_limit;
constexpr i32 refinements = tuning.refinements;         // solves of the correction to a dual point
constexpr double tol_direction = tuning.tol_direction;  // a direction's residual beyond: reported
// The step factor is the single-precision 0.9995: 0.999499976634979248046875.
constexpr double step_factor = tuning.step_factor;
static_assert(step_factor == 0.999499976634979248046875);
// The adaptive rule's step factor: its corrector aims at sigma mu with sigma near 0, and a step
// closer to the boundary leaves the terms of a vanishing block too far from their ratios.
constexpr double adaptive_step_factor = tuning.adaptive_step_factor;
constexpr double least_target = tuning.least_target;  // of the x z the stop needs; see least_mu
// The adaptive rule's floor on its target is dropped for the rest of the run once this many steps
// in a row fail to halve the worst of the stop's measures: where the optimal point is not unique,
// the point settles on the central path at the floor with the dual infeasibility stuck above the
// stop (bench/README.md, "Steps by order and method").
constexpr i32 stall_limit = tuning.stall_limit;
// No stall is counted while mu lies within these shares of its start: the steps from the starting
// point that have not yet cut mu ten times (nor let it grow past twice its start, as on
// infeasible models) are a slow start, not a point settled at the floor (watch_progress). Past
// start_high the corrector's step keeps its factor (corrector_factor).
constexpr double start_low = 0.1, start_high = 2.0;
// Without the floor, the adaptive target stays at or above this share of mu while the dual
// infeasibility is above its stop (mu falls about 5 times a step at most): a mu that runs ahead of
// it (1e-16 against 1e-5 on banded 2000) leaves M so ill-conditioned that pivots are replaced by
// the hundred and the directions lose the primal feasibility already reached (bench/README.md,
// "Steps by order and method").
constexpr double least_fall = tuning.least_fall;
// While the floor holds and both infeasibilities meet their stops, an affine step that x > 0 and
// z > 0 cut to below this share of the way marks a point far off the central path: there the
// standard rule's corrector takes the step (standard_corrector). Mehrotra's sigma = (mu_a/mu)^3
// then centres hard, steps stay short and mu stalls for steps while the multipliers drift along a
// face that is not a point (bench/README.md, "The default against the standard method"). Where
// only the primal infeasibility meets its stop, both correctors are solved on the factor and the
// standard one is taken only where its step is longer and its point better (standard_beside).
constexpr double short_affine = 0.3;
// The longer corrector step (corrector_factor): taken only while the floor holds and where the
// step to the ratio bound cuts the average x z at least this many times.
constexpr double long_cut = 0.1;
// Mehrotra's share: the pair that bounds the step keeps this share of the average x z at the bound.
constexpr double bound_share = 0.01;
// The longer step is kept only where the least x z over the average stays at least this share of
// its value after the shorter step: a point pushed off the central path takes short steps after.
constexpr double kept_centre = 0.25;
// The most solves of a polish's refinement on the factor of the point before (refined_direction).
constexpr i32 polish_passes = 30;

// clang-format off
constexpr std::array iteration_block{
    lay::newline,         lay::text("*- iter ="),  lay::int_w(4),
    lay::blank(8),        lay::text("dual   value         ="), lay::sci(21, 14),
    lay::newline,         lay::text("         "),  lay::blank(4),
    lay::blank(8),        lay::text("primal value         ="), lay::sci(21, 14)};
constexpr std::array measures_block{
    lay::text("    mu  ="),  lay::sci(10, 3), lay::blank(2),
    lay::text("Dual   infeasibility ="), lay::sci(10, 3), lay::newline,
    lay::text("         "),  lay::blank(10), lay::blank(2),
    lay::text("Primal infeasibility ="), lay::sci(10, 3)};
constexpr std::array direction_accuracy_line{
    lay::blank(1), lay::text("## "), lay::textfield(16),
    lay::group(5), lay::sci(8, 1),   lay::blank(1), lay::group_end};
constexpr std::array final_block{
    lay::newline, lay::text("          dual objective value ="), lay::sci(21, 14),
    lay::newline, lay::text("          primal               ="), lay::sci(21, 14),
    lay::newline, lay::text("          Dual infeasibility   ="), lay::sci(10, 3),
    lay::newline, lay::text("          Primal               ="), lay::sci(10, 3)};
constexpr std::array dual_gp_block{
    lay::newline, lay::blank(1), lay::text("dual   GP obj value (from direct comp)    "),
    lay::blank(1), lay::sci(21, 14),
    lay::newline, lay::blank(1), lay::text("dual   GP infeasibility                   "),
    lay::blank(1), lay::sci(10, 3)};
// clang-format on

// Everything the steps share: the caller's arrays and the iteration's scalars.
struct iteration {
  solve_context& cx;
  i32 m, n, mpn;  // mpn: the order of M, m + n and the rank-one rows
  civec ia, ja;
  crvec a, b;
  rvec g;
  civec ih, jh;
  rvec hv;
  double c0;
  rvec x, y, z;
  civec iac, jac;
  crvec ac;
  civec iua, iu, iju;
  ivec ju;
  rvec d, u, r_P, r_D, r_C;
  reals_over_ints rhs;
  rvec sol;
  crvec sgn;
  rvec dx, dy, dz, wm, wn, wk;
  ivec iwk;
  civec perm;
  civec map;  // the ordered mode's position map of M; empty in the natural order
  area sw;    // the supernodal factorization's work; no words: pull factors M
  civec tb;   // the rank-one blocks (ordered.hpp), empty without rank-one rows
  crvec sk;   // S_k of the latest grad

  double F = 0.0, D = 0.0;                    // objective and dual value at the point
  double pinf = 0.0, dinf = 0.0, comp = 0.0;  // scaled measures
  double mu = 0.0, sXZ = 0.0;                 // average and sum of x_i z_i
  double mu_a = 0.0;                          // predicted average complementarity
  double dxdz = 0.0;                          // sum dx_i dz_i of the latest pass
  bool finite_sums = true;                    // sP, sD, sX, sZ and sXZ are all finite
  double best_defect = HUGE_VAL;              // the smallest defect of a converged point so far
  i32 idle = 0;                               // converged points since it last halved
  double best_merit = HUGE_VAL;               // the adaptive rule's least worst measure so far
  i32 flat = 0;                               // steps since that last halved
  double mu_start = 0.0;                      // mu at the starting point
  bool floored = true;                        // the adaptive target keeps its floor (least_mu)
  double bound_F = HUGE_VAL;  // ordered modes: -ln of the proved lower bound of the last judge
  double sharp_F = HUGE_VAL;  // the same bound with F(x') summed compensated (see below)
  double exact_F = HUGE_VAL;  // the sharper bound with each one-term constraint's share exact
  bool factored = false;      // M is factored at this iteration's point (by judge)
  bool restarted = false;     // the adaptive run stopped uncertified; the standard rule runs now
  // The ordered mode's u is 0 off M's positions (cleared, then only M's entries put in since):
  // pull leaves its factor there, the supernodal factorization keeps its own in sw.
  bool u_clear = false;
};

// M sol = rhs with the latest factor: by the supernodal factorization's own solves when it made it.
void solve_m(iteration& s, crvec rhs) {
  if (s.sw.words > 0) {
    s.cx.supernodal->solve(s.cx, s.mpn, s.perm, s.d, s.iju, s.ju, s.iu, s.sol, rhs, s.wk, s.sw);
    return;
  }
  sns(s.cx, s.mpn, s.perm, s.d, s.iju, s.ju, s.iu, s.u, s.sol, rhs, s.wk);
}

// What the stopping test makes of an evaluated point, and the line a stop without an optimum prints.
enum class verdict {
  go_on,         // not yet certified; a further step may still certify it
  optimal,       // certified
  not_finite,    // an iterate or a measure is NaN or infinite: no step can mend it
  out_of_range,  // converged, but the GP solution or its value is not a finite, nonzero double
  stalled,       // converged, but steps no longer bring the primal GP point to the accuracy
};
constexpr std::string_view stop_line(verdict v) {
  switch (v) {
    case verdict::not_finite:
      return " xxx numerical difficulties: the iterate is not finite";
    case verdict::out_of_range:
      return " xxx the GP solution is beyond the range of doubles";
    case verdict::stalled:
      return " xxx the primal GP solution does not reach the accuracy of an optimum";
    default:
      return {};
  }
}

// Result of one pass along its direction.
struct pass_result {
  double om;     // 1 - gamma
  double alpha;  // step bound
};

// ---- evaluate F, g, H and the dual value D = b·y + (F - g·x) --------------------------------
void evaluate_model(iteration& s) {
  s.F = grad_fun(s.cx, s.n, s.g, s.x);
  hessian(s.cx, s.n, s.ih, s.jh, s.hv, s.x);
  s.D = dpfv(s.m, s.b, s.y) + (s.F - dpfv(s.n, s.g, s.x));
}

// ---- print the iteration block ----------------------------------------------------------------
void print_iteration_block(const iteration& s) {
  laid_write(s.cx.io, iteration_block).integer(s.cx.it - 1).real(s.D + s.c0).real(s.F + s.c0).end();
}

// ---- residuals r_P = b - A x, r_D = g - z - Aᵀ y, with the slack reset of z ------------------
void form_residuals(iteration& s) {
  psmfv(s.m, s.ia, s.ja, s.a, s.x, s.wm);
  pfvsm(s.m, s.n, s.ia, s.ja, s.a, s.y, s.wn);
  for (i32 j = 1; j <= s.m; ++j) s.r_P(j) = s.b(j) - s.wm(j);
  for (i32 i = 1; i <= s.n; ++i) {
    const double t = s.g(i) - s.wn(i);
    if (t > 0.0) {
      // Both bounds from the old z(i): z moves by at most a factor 100 either way.
      const double lo = 0.01 * s.z(i), hi = 100.0 * s.z(i);
      const double v = t > lo ? t : lo;
      s.z(i) = v < hi ? v : hi;
    }
    s.r_D(i) = (s.g(i) - s.z(i)) - s.wn(i);
  }
}

// ---- measures: scaled infeasibilities, complementarity, mu -----------------------------------
void form_measures(iteration& s) {
  double sP = 0.0, sD = 0.0, sX = 0.0, sZ = 0.0, sXZ = 0.0;
  for (i32 j = 1; j <= s.m; ++j) sP += std::fabs(s.r_P(j));
  for (i32 i = 1; i <= s.n; ++i) {
    sD += std::fabs(s.r_D(i));
    sX += std::fabs(s.x(i));
    sZ += std::fabs(s.z(i));
    sXZ += s.x(i) * s.z(i);
  }
  s.pinf = sP / (sX + 1.0);
  s.dinf = sD / (sZ + 1.0);
  s.comp = sXZ / ((sX + 1.0) + sZ);
  s.mu = sXZ / s.n;
  s.sXZ = sXZ;
  s.finite_sums = std::isfinite(sP + sD + sX + sZ + sXZ);  // all are >= 0: no inf - inf
}

// ---- print the measures block -----------------------------------------------------------------
void print_measures_block(const iteration& s) {
  laid_write(s.cx.io, measures_block).real(s.mu).real(s.dinf).real(s.pinf).end();
}

// ---- stopping test: strict, so a NaN measure never stops the iteration -------------------------
bool converged(const iteration& s) {
  return s.pinf < tol_inf && s.dinf < tol_inf && s.comp < tol_comp;
}

// ---- the ordered modes' certificate without the dual stop, once the adaptive floor is gone -------
// Where the optimal face is not a point (bench/README.md, "Degenerate optima"), the dual
// infeasibility can stay above its stop at points the certificate proves optimal: the proved lower
// bound needs only a nonnegative x' of A x' = b, the primal GP point only y. There, once the
// adaptive rule has dropped its floor (its measures stalled) and the primal infeasibility and the
// complementarity meet their stops, the certificate is tried though the dual infeasibility does not.
bool dual_stall(const iteration& s) {
  return s.map.size() > 0 && !s.floored && s.pinf < tol_inf && s.comp < tol_comp;
}

// ---- an iterate or measure that is NaN or infinite ends the run: no step can mend it ------------
bool finite_point(const iteration& s) {
  bool finite = std::isfinite(s.F) && std::isfinite(s.D) && s.finite_sums &&
                std::isfinite(s.pinf) && std::isfinite(s.dinf) && std::isfinite(s.mu);
  for (i32 j = 1; j <= s.m; ++j) finite = finite && std::isfinite(s.y(j));
  return finite;
}

// ---- a proved lower bound on the optimum: the dual GP value at a nearly dual-feasible point -----
// exp(-F(x)) bounds the optimum from below only where A x = b (weak duality); at the iterate the
// residual r_P times the multipliers y (logarithms of the variables, hundreds where they are near
// 1e-150) shifts F by about yᵀ r_P. The factor of M solves M (dx, dy) = (0, r_P), so A dx = r_P up
// to rounding (refined where M is ill-conditioned), and x' = max(x + dx, 0) meets A x' = b + e with
// e of the order of the rounding (a vanishing term that the correction takes below 0 adds its own
// share to e). For x' >= 0 and the
// optimum t* = exp(y*), the weighted means of each block (weights x'_i / S_k) give
//   S_0 ln f* >= -F(x') + S_0 ln S_0 + sum_(r >= 2) y*_r (A x')_r,   S_0 the objective's sum of x',
// exact, so -ln f* <= (F(x') - S_0 ln S_0 + sum_(r >= 2) |y_r| |e_r|) / S_0, with the iterate's y (in
// the user's units) for y*. F(x') takes the user's ln c, whatever the iteration's normalisation;
// the rounding is counted: the terms x'(ln x' - ln c) and S ln S, each within a few ulps, and their
// sums, within n + p ulps of the sum of the magnitudes (kappa u T, T = sum x'(|ln x'| + |ln c|) +
// sum S(|ln S| + 1)); |e_r| <= |r'_r| + (n + 1) u (|A| x')_r, r' = A x' - b as computed.
// x' lies in dx (free until the next pass); sol, rhs and wk serve the solve. M must have been
// factored (at this point or an earlier one). Returns -ln of the bound, or HUGE_VAL when there is
// none (x + dx not finite, or S_0 = 0).
double dual_bound_at_feasible_point(iteration& s) {
  constexpr double u = 0.5 * std::numeric_limits<double>::epsilon();
  const bool normalised = s.cx.norm.w.size() > 0;
  const rvec rhs = s.rhs.reals;
  for (i32 i = 1; i <= s.n; ++i) s.dx(i) = s.x(i);
  // x' += dx with M (dx, dy) = (0, b - A x'), from x' = x (whose residual is r_P), refined while
  // the residual's sum at least halves: an ill-conditioned M leaves most of it the first time.
  double last = HUGE_VAL;
  for (i32 pass = 0; pass <= refinements; ++pass) {
    double sum = 0.0;
    for (i32 j = 1; j <= s.m; ++j) {
      double ax = 0.0;
      for (i32 q = s.ia(j); q < s.ia(j + 1); ++q) ax += s.a(q) * s.dx(s.ja(q));
      rhs(s.n + j) = s.b(j) - ax;
      sum += std::fabs(rhs(s.n + j));
    }
    if (!(sum < 0.5 * last)) {  // no better than the point before: back to it
      if (pass > 0) {
        for (i32 i = 1; i <= s.n; ++i) s.dx(i) -= s.sol(i);
      }
      break;
    }
    last = sum;
    if (sum == 0.0 || pass == refinements) break;
    for (i32 i = 1; i <= s.n; ++i) rhs(i) = 0.0;
    for (i32 r = s.n + s.m + 1; r <= s.mpn; ++r) rhs(r) = 0.0;  // the rank-one rows
    solve_m(s, rhs);
    for (i32 i = 1; i <= s.n; ++i) s.dx(i) += s.sol(i);
  }
  for (i32 i = 1; i <= s.n; ++i) {
    if (!std::isfinite(s.dx(i))) return HUGE_VAL;
    if (s.dx(i) < 0.0) s.dx(i) = 0.0;
  }
  // The residual's share: sum over r >= 2 of |y_r| (|r'_r| + (n + 1) u (|A| x')_r).
  double shift = 0.0;
  for (i32 j = 2; j <= s.m; ++j) {
    double ax = 0.0, mag = 0.0;
    for (i32 q = s.ia(j); q < s.ia(j + 1); ++q) {
      const double v = s.a(q) * s.dx(s.ja(q));
      ax += v;
      mag += std::fabs(v);
    }
    const double yj = normalised ? s.y(j) + s.cx.norm.w(j) : s.y(j);
    shift += std::fabs(yj) * (std::fabs(ax - s.b(j)) + (s.n + 1.0) * u * mag);
  }
  // F(x'), T and S_0, block by block: the objective's terms 1 .. gp(2), then each constraint's.
  // A zero x'_i or S_k adds nothing (x ln x -> 0).
  // Beside the plain sum f, the same terms summed compensated (fc + fe: each addition's error by
  // two-sum), for the sharper bound below.
  // Beside them, for the third bound below, the same sum with each one-term constraint's share
  // x'(ln x' - ln c) - S ln S taken as the -x' ln c it is exactly (S = x'): mc + me compensated,
  // and its T, tm, where such a constraint adds x' |ln c| alone.
  const i32 p = s.cx.gp(1);
  double f = 0.0, t = 0.0, s0 = 0.0, fc = 0.0, fe = 0.0, mc = 0.0, me = 0.0, tm = 0.0;
  i32 longest = 0;  // the most terms of a constraint
  const auto add = [](double& c, double& e, double term) {
    const double sum = c + term, back = sum - c;
    e += (c - (sum - back)) + (term - back);
    c = sum;
  };
  for (i32 k = 0; k <= p; ++k) {
    const i32 lo = k == 0 ? 1 : s.cx.gp(k + 1) + 1, hi = s.cx.gp(k + 2);
    if (k > 0) longest = std::max(longest, hi - lo + 1);
    const bool one_term = k > 0 && lo == hi;
    double sk = 0.0;
    for (i32 i = lo; i <= hi; ++i) {
      const double xi = s.dx(i);
      if (xi == 0.0) continue;
      const double lx = std::log(xi);
      const double lc = normalised ? s.cx.norm.lnc(i) : s.cx.gpd(i);
      const double term = (lx - lc) * xi;
      f += term;
      add(fc, fe, term);
      const double ti = xi * (std::fabs(lx) + std::fabs(lc));
      t += ti;
      if (one_term) {
        add(mc, me, -(lc * xi));
        tm += xi * std::fabs(lc);
      } else {
        add(mc, me, term);
        tm += ti;
      }
      sk += xi;
    }
    if (k == 0) {
      s0 = sk;
    } else if (sk > 0.0) {
      const double ls = std::log(sk);
      f -= ls * sk;
      add(fc, fe, -(ls * sk));
      const double ti = sk * (std::fabs(ls) + 1.0);
      t += ti;
      if (!one_term) {
        add(mc, me, -(ls * sk));
        tm += ti;
      }
    }
  }
  if (!(s0 > 0.0)) {
    s.sharp_F = s.exact_F = HUGE_VAL;
    return HUGE_VAL;
  }
  const double kappa = 2.0 * (s.n + p) + 8.0;
  const double s0ls0 = s0 * std::log(s0);
  const double v = (f - s0ls0 + shift + kappa * u * t) / s0;
  // S_0's own rounding (t_0 ulps) scales v; 4 ulps more for the division and for exp(-bound).
  const double bound = v + (s.cx.gp(2) + 4.0) * u * (std::fabs(v) + 1.0);
  // The sharper bound: summed compensated, F(x') is within u |F| + (N u / (1 - N u))^2 T of the
  // exact sum of the computed terms (N terms), so only each term's own rounding is counted in
  // full: x'(ln x' - ln c) within 8 ulps of x'(|ln x'| + |ln c|), S_k ln S_k within 2 (n_k + 4)
  // of S_k (|ln S_k| + 1) (S_k summed plainly, n_k terms). T is taken 2 N ulps up for its own
  // sum, the additions before the division 3 ulps each. Where many terms are large, the plain
  // bound's n + p ulps of T can exceed the tolerance of the certificate (an optimal face that
  // reaches far, whose x' is large) while this one does not.
  const double nsum = s.n + p + 1.0, gamma = nsum * u / (1.0 - nsum * u);
  const double fs = fc + fe, ts = t * (1.0 + 2.0 * nsum * u);
  const double kappa_s = 8.0 + 2.0 * (longest + 4.0);
  const double err = (kappa_s * u + gamma * gamma) * ts + u * std::fabs(fs) +
                     3.0 * u * (std::fabs(fs) + std::fabs(s0ls0) + shift);
  const double vs = (fs - s0ls0 + shift + err) / s0;
  const double sharp = vs + (s.cx.gp(2) + 4.0) * u * (std::fabs(vs) + 1.0);
  s.sharp_F = std::isfinite(sharp) ? sharp : HUGE_VAL;
  // The third bound: as the sharper one, on the sum without the one-term constraints' x' ln x'
  // and S ln S (-x' ln c, one rounding, well within the 8 ulps counted for a term). Where the
  // multipliers of monomial constraints are not unique, their x' drift along the dual face to
  // 1e6 and more, and T counts x' (2 |ln x'| + |ln c| + 1) for terms that cancel exactly.
  const double ms = mc + me, tms = tm * (1.0 + 2.0 * nsum * u);
  const double merr = (kappa_s * u + gamma * gamma) * tms + u * std::fabs(ms) +
                      3.0 * u * (std::fabs(ms) + std::fabs(s0ls0) + shift);
  const double vm = (ms - s0ls0 + shift + merr) / s0;
  const double exact = vm + (s.cx.gp(2) + 4.0) * u * (std::fabs(vm) + 1.0);
  s.exact_F = std::isfinite(exact) ? exact : HUGE_VAL;
  return std::isfinite(bound) ? bound : HUGE_VAL;
}

// ---- weights x' = high + low >= 0 with A x' = b to about u^2, for the attainment check ---------
// x' of dual_bound_at_feasible_point (in dx) is refined with the factor of M: each pass sums the
// residual b - A (high + low) in double-double (the error of each product by fma, each sum's by
// two-sum) and adds the correction to low (in r_C), while the residual's sum at least halves. The
// context gets views of the two; the diagnosis bounds their residual again from the model's own
// exponents, and a term whose weight is large beside that bound keeps a share at every optimum.
void refine_weights(iteration& s) {
  const rvec rhs = s.rhs.reals;
  const rvec hi = s.dx, lo = s.r_C;
  for (i32 i = 1; i <= s.n; ++i) lo(i) = 0.0;
  double last = HUGE_VAL;
  for (i32 pass = 0; pass <= refinements + 2; ++pass) {
    double sum = 0.0;
    for (i32 j = 1; j <= s.m; ++j) {
      double big = s.b(j), small = 0.0;
      for (i32 q = s.ia(j); q < s.ia(j + 1); ++q) {
        const double a = -s.a(q), h = hi(s.ja(q));
        const double p = a * h, e = std::fma(a, h, -p);
        const double t = big + p, v = t - big;
        small += ((big - (t - v)) + (p - v)) + e + a * lo(s.ja(q));
        big = t;
      }
      rhs(s.n + j) = big + small;
      sum += std::fabs(rhs(s.n + j));
    }
    if (!(sum < 0.5 * last)) {
      if (pass > 0) {
        for (i32 i = 1; i <= s.n; ++i) lo(i) -= s.sol(i);
      }
      break;
    }
    last = sum;
    if (sum == 0.0 || pass == refinements + 2) break;
    for (i32 i = 1; i <= s.n; ++i) rhs(i) = 0.0;
    for (i32 r = s.n + s.m + 1; r <= s.mpn; ++r) rhs(r) = 0.0;  // the rank-one rows
    solve_m(s, rhs);
    for (i32 i = 1; i <= s.n; ++i) {
      lo(i) += s.sol(i);
      if (hi(i) == 0.0) s.sol(i) = lo(i) = 0.0;  // a weight the correction took to 0 stays there
    }
  }
  s.cx.weights_high = hi;
  s.cx.weights_low = lo;
}

// ---- assemble M = [ -(H + X⁻¹Z), Aᵀ ; A, 0 ] in the factor storage ----------------------------
void assemble_m(iteration& s) {
  if (s.map.size() > 0) {
    fill_m(s.m, s.n, s.ih, s.jh, s.hv, s.iac, s.ac, s.tb, s.sk, s.x, s.z, s.map, s.d, s.u,
           !s.u_clear);
    s.u_clear = true;
    return;
  }
  set_natural_m(s.m, s.n, s.ih, s.jh, s.hv, s.iac, s.jac, s.ac, s.x, s.z, s.iua, s.iu, s.iju, s.ju,
                s.d, s.u, s.wm);
}

// ---- factor M = Uᵀ D U, replacing bad pivots --------------------------------------------------
void factor_m(iteration& s) {
  if (s.sw.words > 0) {
    s.cx.supernodal->factor(s.cx, s.mpn, s.d, s.iju, s.ju, s.iu, s.u, s.sw, pivot_tolerance, s.sgn);
    return;
  }
  s.u_clear = false;
  i32 nbad = 0;  // pull reports the replaced pivots itself; the count is not needed here
  pull(s.cx, s.mpn, s.d, s.iju, s.ju, s.iu, s.u, s.iwk, s.rhs.ints, s.wk, pivot_tolerance, nbad,
       s.sgn);
}

// The defect of a converged point against the dual GP value `lower`: over 1, not certified.
double defect_of(const primal_point& pt, double lower) {
  if (!(lower > 0.0)) return HUGE_VAL;
  return std::max((std::fabs(pt.f0 - lower) / lower + pt.weighted) / tol_value,
                  pt.infeas / tol_primal);
}

// The defect against the sharper bound where the plain one leaves it over 1 and the sharper one
// certifies, else against the third where that certifies; that bound is then the one reported.
// Each bound stays wherever it certifies and the ones before it do not.
double sharpened(iteration& s, const primal_point& pt, double defect) {
  if (defect <= 1.0) return defect;
  for (const double bound : {s.sharp_F, s.exact_F}) {
    if (!(bound < HUGE_VAL)) continue;
    const double sharp = defect_of(pt, std::exp(-bound));
    if (!(sharp <= 1.0)) continue;
    s.bound_F = bound;
    return sharp;
  }
  return defect;
}

// ---- the stop: an optimum only when certified; a point that no step mends ends the run ---------
// Natural order (gpdual's own run): against the dual GP value at the iterate. Ordered modes:
// against the proved lower bound, first from the last factor; where that factor's point lies too
// far back for its correction, M is factored at this point (s.factored; the step reuses it).
verdict judge(iteration& s) {
  if (!finite_point(s)) return verdict::not_finite;
  const bool full = converged(s);
  if (!full && !dual_stall(s)) return verdict::go_on;
  const double gap = s.F - s.D;
  if (!(std::fabs(gap) <= tol_gap)) return verdict::go_on;  // further steps may still close it
  const primal_point pt = primal_measure(s.cx, s.m, s.y, s.iac, s.jac, s.ac);
  const double value = std::exp(-s.c0 - s.F);
  if (!pt.finite || !(value > 0.0) || !std::isfinite(value)) return verdict::out_of_range;
  double defect = defect_of(pt, value);
  if (s.map.size() > 0) {
    s.sharp_F = s.exact_F = HUGE_VAL;
    s.bound_F = s.cx.it > 1 ? dual_bound_at_feasible_point(s) : HUGE_VAL;
    defect = sharpened(s, pt, defect_of(pt, std::exp(-s.bound_F)));
    if (defect > 1.0) {
      assemble_m(s);
      factor_m(s);
      s.factored = true;
      s.bound_F = dual_bound_at_feasible_point(s);
      defect = sharpened(s, pt, defect_of(pt, std::exp(-s.bound_F)));
    }
  }
  if (defect <= 1.0) return verdict::optimal;
  if (!full) return verdict::go_on;  // only a converged point counts towards the stall
  if (defect < 0.5 * s.best_defect) {
    s.best_defect = defect;
    s.idle = 0;
    return verdict::go_on;
  }
  return ++s.idle < idle_limit ? verdict::go_on : verdict::stalled;
}

// ---- direction accuracy: relative residual of M (dx, dy) = rhs, reported when large -----------
void check_direction(iteration& s) {
  psmfv(s.m, s.ia, s.ja, s.a, s.dx, s.wm);
  pfvsm(s.m, s.n, s.ia, s.ja, s.a, s.dy, s.wn);
  pssmv(s.n, s.ih, s.jh, s.hv, s.dx, s.wk);
  // The rank-one parts of H dx: -e (eᵀ dx) / S_k over each block k that has one.
  const i32 q = rank_one_rows(s.tb);
  for (i32 k = 1; k <= q; ++k) {
    if (!rank_one_block(s.tb, k)) continue;
    const i32 lo = s.tb(k) + 1, hi = s.tb(k + 1);
    double t = 0.0;
    for (i32 i = lo; i <= hi; ++i) t += s.dx(i);
    const double v = t / s.sk(k);
    for (i32 i = lo; i <= hi; ++i) s.wk(i) -= v;
  }
  const rvec rhs = s.rhs.reals;
  double res = 0.0, ndy = 0.0, ndx = 0.0;
  for (i32 j = 1; j <= s.m; ++j) {
    const double e = s.wm(j) - rhs(s.n + j);
    res += e * e;
    ndy += s.dy(j) * s.dy(j);
  }
  for (i32 i = 1; i <= s.n; ++i) {
    const double e = ((s.wn(i) - s.wk(i)) - (s.z(i) / s.x(i)) * s.dx(i)) - rhs(i);
    res += e * e;
    ndx += s.dx(i) * s.dx(i);
  }
  const double ratio = std::sqrt(res) / (std::sqrt(ndy) + (std::sqrt(ndx) + 1.0));
  if (ratio > tol_direction) {
    laid_write(s.cx.io, direction_accuracy_line).text("direction acc  ").real(ratio).end();
  }
}

// ---- the direction for the r_C set by the caller: rhs, solve, dx, dy, dz and dxdz ------------
// With `curved`, wn holds a second-order term of g, added to the term rows of the right side.
void solve_direction(iteration& s, double om, bool curved) {
  const rvec rhs = s.rhs.reals;
  for (i32 i = 1; i <= s.n; ++i) rhs(i) = om * s.r_D(i) - s.r_C(i) / s.x(i);
  if (curved) {
    for (i32 i = 1; i <= s.n; ++i) rhs(i) += s.wn(i);
  }
  for (i32 j = 1; j <= s.m; ++j) rhs(s.n + j) = om * s.r_P(j);
  for (i32 r = s.n + s.m + 1; r <= s.mpn; ++r) rhs(r) = 0.0;  // the rank-one rows

  solve_m(s, rhs);

  for (i32 j = 1; j <= s.m; ++j) s.dy(j) = s.sol(s.n + j);
  double dxdz = 0.0;
  for (i32 i = 1; i <= s.n; ++i) {
    s.dx(i) = s.sol(i);
    s.dz(i) = (s.r_C(i) - s.z(i) * s.dx(i)) / s.x(i);
    dxdz += s.dx(i) * s.dz(i);
  }
  s.dxdz = dxdz;
}

// ---- ratio tests: the steps along dx and dz that reach the boundary of x > 0 and z > 0 ----------
struct bounds {
  double ax, az;
};
bounds ratio_bounds(const iteration& s) {
  double ax = no_bound, az = no_bound;
  for (i32 i = 1; i <= s.n; ++i) {
    if (s.dx(i) < 0.0) {
      const double t = -s.x(i) / s.dx(i);
      if (t < ax) ax = t;
    }
    if (s.dz(i) < 0.0) {
      const double t = -s.z(i) / s.dz(i);
      if (t < az) az = t;
    }
  }
  return {ax, az};
}

// ---- a pass's step bound: the ratio bound alpha_max, capped; after a predictor, mu_a there -------
pass_result pass_bound(iteration& s, double om, double alpha_max, bool predictor) {
  // Cap: beyond om / (dxdz / sXZ) the complementarity sum would grow back past sXZ.
  const double r = s.dxdz / s.sXZ;
  const double cap = r > 0.0 ? om / r : no_bound;
  double alpha = alpha_max < cap ? alpha_max : cap;
  if (!(alpha <= no_bound)) alpha = no_bound;  // NaN fails the comparison too

  if (predictor) {
    double sum = 0.0;
    for (i32 i = 1; i <= s.n; ++i) sum += (s.x(i) + alpha * s.dx(i)) * (s.z(i) + alpha * s.dz(i));
    s.mu_a = sum / s.n;
  }
  return {om, alpha};
}

// ---- one pass of the standard rule: r_C = gamma mu - x z, solve, step bound --------------------
pass_result run_pass(iteration& s, double gamma, bool predictor) {
  const double om = 1.0 - gamma;
  const double target = gamma * s.mu;
  for (i32 i = 1; i <= s.n; ++i) s.r_C(i) = target - s.x(i) * s.z(i);
  solve_direction(s, om, false);

  if (predictor) check_direction(s);

  const bounds bd = ratio_bounds(s);
  return pass_bound(s, om, bd.ax < bd.az ? bd.ax : bd.az, predictor);
}

// ---- the point moved by `step` along the latest direction -------------------------------------
void advance(iteration& s, double step) {
  for (i32 j = 1; j <= s.m; ++j) s.y(j) = s.y(j) + step * s.dy(j);
  for (i32 i = 1; i <= s.n; ++i) {
    s.x(i) = s.x(i) + step * s.dx(i);
    s.z(i) = s.z(i) + step * s.dz(i);
  }
}

// ---- damped step: never past the bound, never past the full Newton step 1/om ------------------
void take_step(iteration& s, const pass_result& corr) {
  const double a = step_factor * corr.alpha, full = 1.0 / corr.om;
  advance(s, a < full ? a : full);
}

// ---- the standard corrector and step after a predictor already solved ----------------------------
// The predictor of run_pass(s, 0.0, true) is the affine direction of adaptive_step's: the same
// r_C = -x z and full residuals. From its ratio bound `bound`, the standard predictor's alpha and
// mu_a (the cap om / r at om = 1; no bound of 1 on the step), then the standard corrector and step.
void standard_corrector(iteration& s, double bound) {
  pass_bound(s, 1.0, bound, true);
  take_step(s, run_pass(s, s.mu_a * 0.5 / s.mu, false));
}

// ---- the standard step: predictor gamma = 0, corrector gamma = mu_a / (2 mu), one length ------
void standard_step(iteration& s) {
  run_pass(s, 0.0, true);                                            // predictor, gamma = 0
  const pass_result corr = run_pass(s, s.mu_a * 0.5 / s.mu, false);  // corrector, same factor
  take_step(s, corr);
}

// The least of the two ratio bounds; a NaN bound does not bind.
double least_bound(const bounds& bd) {
  const double a = bd.ax < bd.az ? bd.ax : bd.az;
  return a <= no_bound ? a : no_bound;
}

// ---- (1/2) ∇³F[dx, dx] into wn: the second-order term of g(x + dx) --------------------------
// F's third derivative along dx: -(dx_i / x_i)^2 from x ln x, (dS_k / S_k)^2 from -S_k ln S_k over
// the terms of constraint k (the objective's block has no S_0 term).
void third_order_term(iteration& s) {
  for (i32 i = 1; i <= s.n; ++i) {
    const double r = s.dx(i) / s.x(i);
    s.wn(i) = -0.5 * r * r;
  }
  const i32 p = s.cx.gp(1);
  for (i32 k = 1; k <= p; ++k) {
    const i32 lo = s.cx.gp(k + 1) + 1, hi = s.cx.gp(k + 2);
    double ds = 0.0;
    for (i32 i = lo; i <= hi; ++i) ds += s.dx(i);
    const double r = ds / s.sk(k);  // S_k of this point's grad
    for (i32 i = lo; i <= hi; ++i) s.wn(i) += 0.5 * r * r;
  }
}

// The least average x z the adaptive corrector aims at: least_target of what the stop needs
// (comp < tol_comp, and a gap F - D, about the sum of x z, below tol_gap). Aiming lower gains
// nothing and leaves M ill-conditioned. mu / comp = (sX + 1 + sZ) / n.
double least_mu(const iteration& s) {
  if (!s.floored) return 0.0;
  const double by_comp = tol_comp * (s.mu / s.comp), by_gap = tol_gap / s.n;
  return least_target * (by_comp < by_gap ? by_comp : by_gap);  // a NaN by_comp takes by_gap
}

// ---- the adaptive rule's progress: the floor on its target goes when the measures stall ---------
// The worst of the stop's measures, each over its tolerance; a NaN never halves it. Steps while mu
// is within start_low .. start_high of its start count no stall.
void watch_progress(iteration& s) {
  if (s.cx.it == 1) s.mu_start = s.mu;
  const double merit = std::max({s.pinf / tol_inf, s.dinf / tol_inf, s.comp / tol_comp});
  const bool starting = s.mu >= start_low * s.mu_start && s.mu <= start_high * s.mu_start;
  if (merit < 0.5 * s.best_merit) {
    s.best_merit = merit;
    s.flat = 0;
  } else if (starting) {
    s.flat = 0;
  } else if (++s.flat >= stall_limit) {
    s.floored = false;
  }
}

// The complementarity measure of the stop at the point moved by `step` along the latest direction.
double comp_after(const iteration& s, double step) {
  double sX = 0.0, sZ = 0.0, sXZ = 0.0;
  for (i32 i = 1; i <= s.n; ++i) {
    const double xi = s.x(i) + step * s.dx(i), zi = s.z(i) + step * s.dz(i);
    sX += std::fabs(xi);
    sZ += std::fabs(zi);
    sXZ += xi * zi;
  }
  return sXZ / ((sX + 1.0) + sZ);
}

// ---- the last step: closer to the boundary where only that meets the stop's complementarity ----
// The adaptive step `c` cuts x z by at most 100 times; where the infeasibilities already meet their
// stops and the complementarity after `c` does not but after the longer `far` (the standard
// method's factor) does, the longer step saves the step the stop would otherwise wait for.
double finishing_step(const iteration& s, double c, double far) {
  if (!(s.pinf < tol_inf && s.dinf < tol_inf)) return c;
  if (comp_after(s, c) < tol_comp) return c;
  return comp_after(s, far) < tol_comp ? far : c;
}

// The stop's measures at a point near the iterate, as form_residuals and form_measures take them
// there (z after its slack reset), its centring (the least x z over the average) and F there.
struct trial {
  double pinf, dinf, comp, centre, f;
};
// The point (xt, zt, yt) is only measured; g and the block sums are left at it, and wm and wn
// hold A xt and Aᵀ yt.
trial measures_of(iteration& s, crvec xt, crvec zt, crvec yt) {
  const double f = grad_fun(s.cx, s.n, s.g, xt);
  psmfv(s.m, s.ia, s.ja, s.a, xt, s.wm);
  pfvsm(s.m, s.n, s.ia, s.ja, s.a, yt, s.wn);
  double sP = 0.0, sD = 0.0, sX = 0.0, sZ = 0.0, sXZ = 0.0, least = HUGE_VAL;
  for (i32 j = 1; j <= s.m; ++j) sP += std::fabs(s.b(j) - s.wm(j));
  for (i32 i = 1; i <= s.n; ++i) {
    const double t = s.g(i) - s.wn(i);
    double zi = zt(i);
    if (t > 0.0) zi = std::min(std::max(t, 0.01 * zi), 100.0 * zi);
    sD += std::fabs((s.g(i) - zi) - s.wn(i));
    sX += std::fabs(xt(i));
    sZ += std::fabs(zi);
    const double p = xt(i) * zi;
    sXZ += p;
    least = std::min(least, p);
  }
  return {sP / (sX + 1.0), sD / (sZ + 1.0), sXZ / ((sX + 1.0) + sZ), least * s.n / sXZ, f};
}

// The point in r_C (x), r_D (z) and r_P (y), measured; evaluate_model forms g again.
trial measures_at(iteration& s) { return measures_of(s, s.r_C, s.r_D, s.r_P); }

// ---- the stop's three measures at the point, as form_residuals would form them, and its gap ------
// Nothing of the point changes: z's slack reset is only measured. g, wm and wn are left at the
// point (g, A x, Aᵀ y); `gap` gets F - D as evaluate_model forms them.
bool meets_stops(iteration& s, double& gap) {
  const trial t = measures_of(s, s.x, s.z, s.y);
  gap = t.f - (dpfv(s.m, s.b, s.y) + (t.f - dpfv(s.n, s.g, s.x)));
  return t.pinf < tol_inf && t.dinf < tol_inf && t.comp < tol_comp;
}

// ---- the Newton equations' residuals at the point: r_P = b - A x, r_D = g - z - Aᵀ y, r_C = -x z
// (g at the point, no slack reset of z); wm and wn are left holding A x and Aᵀ y.
void residuals_at_point(iteration& s) {
  grad(s.cx, s.n, s.g, s.x);
  psmfv(s.m, s.ia, s.ja, s.a, s.x, s.wm);
  pfvsm(s.m, s.n, s.ia, s.ja, s.a, s.y, s.wn);
  for (i32 j = 1; j <= s.m; ++j) s.r_P(j) = s.b(j) - s.wm(j);
  for (i32 i = 1; i <= s.n; ++i) {
    s.r_D(i) = (s.g(i) - s.z(i)) - s.wn(i);
    s.r_C(i) = -(s.x(i) * s.z(i));
  }
}

// ---- after the finishing step: the affine direction at the new point on the same factor ----------
// The finishing step stops at the first point the stop accepts, one cut of x z short of the
// point a further step would reach. The residuals at the new point (g there, no slack reset of z)
// and r_C = -x z are solved with the factor of the step's own point: no new factor. The terms the
// step took down by more than 10 times (`shrink` of x, in wn) have their pivots that much too
// small in that factor; their unknowns are solved for as w = dx / shrink, which the factor's rows
// fit, and the rows of A see w, so the right side of A takes A ((1 - shrink) w) back, a few times.
void finishing_direction(iteration& s, double step) {
  residuals_at_point(s);
  for (i32 i = 1; i <= s.n; ++i) {
    const double before = s.x(i) - step * s.dx(i), r = s.x(i) / before;
    s.wn(i) = r < 0.1 ? r : 1.0;
  }
  const rvec rhs = s.rhs.reals;
  for (i32 pass = 0; pass < 3; ++pass) {
    for (i32 i = 1; i <= s.n; ++i) rhs(i) = s.r_D(i) - s.r_C(i) / s.x(i);
    for (i32 j = 1; j <= s.m; ++j) {
      double t = s.r_P(j);
      if (pass > 0) {
        for (i32 q = s.ia(j); q < s.ia(j + 1); ++q) {
          const i32 i = s.ja(q);
          t += s.a(q) * ((1.0 - s.wn(i)) * s.dx(i));
        }
      }
      rhs(s.n + j) = t;
    }
    for (i32 r = s.n + s.m + 1; r <= s.mpn; ++r) rhs(r) = 0.0;  // the rank-one rows
    solve_m(s, rhs);
    for (i32 i = 1; i <= s.n; ++i) s.dx(i) = s.sol(i);
  }
  for (i32 j = 1; j <= s.m; ++j) s.dy(j) = s.sol(s.n + j);
  for (i32 i = 1; i <= s.n; ++i) {
    s.dx(i) = s.wn(i) * s.sol(i);
    s.dz(i) = (s.r_C(i) - s.z(i) * s.dx(i)) / s.x(i);
  }
}

// ---- whether the point may meet the complementarity stop: false only where it cannot -------------
// meets_stops resets z_i within [0.01 z_i, 100 z_i], so x z falls by 100 times at most and the sum
// of z rises by as much: the cheap test that spares its gradient and products far from the end.
bool may_meet_comp(const iteration& s) {
  double sX = 0.0, sZ = 0.0, sXZ = 0.0;
  for (i32 i = 1; i <= s.n; ++i) {
    sX += std::fabs(s.x(i));
    sZ += std::fabs(s.z(i));
    sXZ += s.x(i) * s.z(i);
  }
  return 0.01 * sXZ < tol_comp * ((sX + 1.0) + 100.0 * sZ);
}

// ---- M (vx, vy) at the point, M = [ -(H + X⁻¹Z), Aᵀ ; A, 0 ] with H as hv holds it --------------
// The term rows into wk(1 .. n), the rows of A into wm; wn is work.
void m_product(iteration& s, crvec vx, crvec vy) {
  psmfv(s.m, s.ia, s.ja, s.a, vx, s.wm);
  pfvsm(s.m, s.n, s.ia, s.ja, s.a, vy, s.wn);
  pssmv(s.n, s.ih, s.jh, s.hv, vx, s.wk);
  const i32 q = rank_one_rows(s.tb);  // the rank-one parts of H: -e (eᵀ vx) / S_k
  for (i32 k = 1; k <= q; ++k) {
    if (!rank_one_block(s.tb, k)) continue;
    const i32 lo = s.tb(k) + 1, hi = s.tb(k + 1);
    double t = 0.0;
    for (i32 i = lo; i <= hi; ++i) t += vx(i);
    const double v = t / s.sk(k);
    for (i32 i = lo; i <= hi; ++i) s.wk(i) -= v;
  }
  for (i32 i = 1; i <= s.n; ++i) s.wk(i) = (s.wn(i) - s.wk(i)) - (s.z(i) / s.x(i)) * vx(i);
}

// ---- the affine direction at the point a step reached, on the factor of the point before --------
// The Newton equations at the new point, M' (dx, dy) = (r_D - r_C / x, r_P) with r_C = -x z, are
// solved by refinement with the old factor M: each pass solves M w = the residual of M' and adds
// (shrink w_x, w_y). shrink is 1 but for the terms on the z side (z > x) whose pivots the step
// made larger (x falling, z rising): there it is the ratio of M's diagonal to M''s, so such a term
// takes the correction M' would give it, which its stale pivot overshoots by that ratio. The passes
// go on while the residual's sum falls by a tenth at least, at most polish_passes of them (on
// kkt-0107 of the trust set it falls about 0.6 times a pass, 17 passes).
void refined_direction(iteration& s, double step) {
  // H_ii + z_i / x_i (M's term diagonal, negated) at the point before: hv still holds its H.
  for (i32 i = 1; i <= s.n; ++i) {
    const double xb = s.x(i) - step * s.dx(i), zb = s.z(i) - step * s.dz(i);
    s.dz(i) = s.hv(s.ih(i)) + zb / xb;
  }
  residuals_at_point(s);
  hessian(s.cx, s.n, s.ih, s.jh, s.hv, s.x);  // after grad: it takes the sums S_k grad leaves
  for (i32 i = 1; i <= s.n; ++i) {
    const double r = s.dz(i) / (s.hv(s.ih(i)) + s.z(i) / s.x(i));
    s.dz(i) = r < 1.0 && s.z(i) > s.x(i) ? r : 1.0;
    s.dx(i) = 0.0;
  }
  for (i32 j = 1; j <= s.m; ++j) s.dy(j) = 0.0;
  const rvec rhs = s.rhs.reals;
  double last = HUGE_VAL;
  for (i32 pass = 0; pass <= polish_passes; ++pass) {
    m_product(s, s.dx, s.dy);
    double sum = 0.0;
    for (i32 i = 1; i <= s.n; ++i) {
      rhs(i) = (s.r_D(i) - s.r_C(i) / s.x(i)) - s.wk(i);
      sum += std::fabs(rhs(i));
    }
    for (i32 j = 1; j <= s.m; ++j) {
      rhs(s.n + j) = s.r_P(j) - s.wm(j);
      sum += std::fabs(rhs(s.n + j));
    }
    if (!(sum < 0.9 * last)) {  // no better than the direction before: back to it
      if (pass > 0) {
        for (i32 i = 1; i <= s.n; ++i) s.dx(i) -= s.dz(i) * s.sol(i);
        for (i32 j = 1; j <= s.m; ++j) s.dy(j) -= s.sol(s.n + j);
      }
      break;
    }
    last = sum;
    if (sum == 0.0 || pass == polish_passes) break;
    for (i32 r = s.n + s.m + 1; r <= s.mpn; ++r) rhs(r) = 0.0;  // the rank-one rows
    solve_m(s, rhs);
    for (i32 i = 1; i <= s.n; ++i) s.dx(i) += s.dz(i) * s.sol(i);
    for (i32 j = 1; j <= s.m; ++j) s.dy(j) += s.sol(s.n + j);
  }
  for (i32 i = 1; i <= s.n; ++i) s.dz(i) = (s.r_C(i) - s.z(i) * s.dx(i)) / s.x(i);
}

// ---- a polish: the point moved along the direction at it, kept where the stop takes it -----------
// After the finishing step (finishing_direction), or after a step whose point meets the three stops
// but not the gap |F - D| (refined_direction): the point moves by the standard factor of the
// direction's ratio bound, at most the full step, and is kept only where it meets the three stops,
// as form_residuals would measure it (and the gap, for the second), else restored.
void polish(iteration& s, double step, bool for_gap) {
  if (for_gap) {
    refined_direction(s, step);
  } else {
    finishing_direction(s, step);
  }
  const double a = step_factor * least_bound(ratio_bounds(s));
  // The point before, kept in arrays the next step forms again: x in r_C, z in r_D, y in r_P.
  for (i32 i = 1; i <= s.n; ++i) {
    s.r_C(i) = s.x(i);
    s.r_D(i) = s.z(i);
  }
  for (i32 j = 1; j <= s.m; ++j) s.r_P(j) = s.y(j);
  advance(s, a < 1.0 ? a : 1.0);
  double gap = 0.0;
  const bool met = meets_stops(s, gap);
  if (met && (!for_gap || std::fabs(gap) <= tol_gap)) return;
  for (i32 i = 1; i <= s.n; ++i) {
    s.x(i) = s.r_C(i);
    s.z(i) = s.r_D(i);
  }
  for (i32 j = 1; j <= s.m; ++j) s.y(j) = s.r_P(j);
}

// The point moved by `step` along the latest direction, measured. The moved point is kept in r_C,
// r_D and r_P, which the step does not need again (polish forms them anew).
trial measures_after(iteration& s, double step) {
  for (i32 i = 1; i <= s.n; ++i) {
    s.r_C(i) = s.x(i) + step * s.dx(i);
    s.r_D(i) = s.z(i) + step * s.dz(i);
  }
  for (i32 j = 1; j <= s.m; ++j) s.r_P(j) = s.y(j) + step * s.dy(j);
  return measures_at(s);
}

// The worst of the stop's three measures at a trial point, each over its tolerance, as
// watch_progress takes it; a NaN is the worst.
double worst_measure(const trial& t) {
  const double w = std::max({t.pinf / tol_inf, t.dinf / tol_inf, t.comp / tol_comp});
  return std::isnan(t.pinf + t.dinf + t.comp) ? HUGE_VAL : w;
}

// ---- the corrector's step factor: up to the standard one where the step converges --------------
// The factor 0.99 of the ratio bound `bound` leaves the pair that bounds the step at 1/100 of its
// x z, so where the corrector aims near 0 each step cuts mu by at most 100 times (the standard
// method's 0.9995 by 2,000). Mehrotra's rule instead leaves that pair bound_share of the average
// x z at the bound, mu_b: 1 - bound_share mu_b / (x_i z_i at the bound with x_i's own factor),
// kept between the two factors. It is taken while the floor holds and mu has not grown past
// start_high of its start (as where iterates diverge on infeasible models), where the step to the
// bound cuts mu by long_cut or more, and only where the point it reaches is as feasible as the
// shorter step's (each infeasibility no larger than there, or than 1/100 of its stop) and about as
// centred (least x z over the average at least kept_centre of that step's): beside the linear
// model the step closer to x_i = 0 moves g_i = ln x_i + ... by ln(1 - f), and where it does so
// unevenly the dual infeasibility grows; a point left off the central path takes short steps
// after. Every quantity is a ratio (of x z's, of step lengths, of residuals to their sums), and
// none is compared at a value it takes in exact arithmetic (the ratio bound is 1 exactly where
// the affine step is full), so copies of a model in other units take the same steps.
double corrector_factor(iteration& s, double bound) {
  if (!s.floored || !(bound < no_bound) || !(s.mu <= start_high * s.mu_start)) {
    return adaptive_step_factor;
  }
  double sum = 0.0, least = HUGE_VAL;
  for (i32 i = 1; i <= s.n; ++i) {
    const double xb = s.x(i) + bound * s.dx(i), zb = s.z(i) + bound * s.dz(i);
    sum += xb * zb;
    // The pairs whose ratio test gives the bound (to rounding): x z with the bounding one at its
    // own value.
    const double near = bound * (1.0 + 1e-12);
    if (s.dx(i) < 0.0 && -s.x(i) / s.dx(i) <= near) least = std::min(least, s.x(i) * zb);
    if (s.dz(i) < 0.0 && -s.z(i) / s.dz(i) <= near) least = std::min(least, s.z(i) * xb);
  }
  const double mu_b = sum / s.n;
  if (!(mu_b < long_cut * s.mu)) return adaptive_step_factor;
  double f = 1.0 - bound_share * mu_b / least;
  if (!(f > adaptive_step_factor)) return adaptive_step_factor;  // NaN too
  if (f > step_factor) f = step_factor;
  const double shorter = std::min(1.0, adaptive_step_factor * bound);
  const double longer = std::min(1.0, f * bound);
  if (!(longer > shorter)) return adaptive_step_factor;
  const trial l = measures_after(s, longer), sh = measures_after(s, shorter);
  const double small = 0.01 * tol_inf;
  const bool kept = l.pinf <= std::max(sh.pinf, small) && l.dinf <= std::max(sh.dinf, small) &&
                    l.centre >= kept_centre * sh.centre;
  return kept ? f : adaptive_step_factor;
}

// ---- the standard corrector beside the adaptive one, on the same factor -----------------------
// standard_corrector's gamma from the affine direction's ratio bound `bound`: its mu_a (the cap
// om / r at om = 1, no bound of 1 on the step) over 2 mu. Nothing of the iteration changes.
double standard_gamma(const iteration& s, double bound) {
  const double r = s.dxdz / s.sXZ;
  const double cap = r > 0.0 ? 1.0 / r : no_bound;
  double alpha = bound < cap ? bound : cap;
  if (!(alpha <= no_bound)) alpha = no_bound;
  double sum = 0.0;
  for (i32 i = 1; i <= s.n; ++i) sum += (s.x(i) + alpha * s.dx(i)) * (s.z(i) + alpha * s.dz(i));
  return (sum / s.n) * 0.5 / s.mu;
}

// The standard corrector's dz_i for its dx_i, with r_C = gamma mu - x z.
double standard_dz(const iteration& s, double gamma, i32 i, double dxi) {
  return ((gamma * s.mu - s.x(i) * s.z(i)) - s.z(i) * dxi) / s.x(i);
}

// The standard corrector solved into sol (dx in 1 .. n, dy in n + 1 .. n + m) from the residuals
// r_D and r_P, as run_pass solves it; dx, dy, dz and r_C keep the adaptive direction. Returns the
// standard step along it (take_step's).
double standard_beside(iteration& s, double gamma) {
  const double om = 1.0 - gamma;
  const rvec rhs = s.rhs.reals;
  for (i32 i = 1; i <= s.n; ++i) rhs(i) = om * s.r_D(i) - (gamma * s.mu - s.x(i) * s.z(i)) / s.x(i);
  for (i32 j = 1; j <= s.m; ++j) rhs(s.n + j) = om * s.r_P(j);
  for (i32 r = s.n + s.m + 1; r <= s.mpn; ++r) rhs(r) = 0.0;  // the rank-one rows
  solve_m(s, rhs);
  double ax = no_bound, az = no_bound, dxdz = 0.0;
  for (i32 i = 1; i <= s.n; ++i) {
    const double dxi = s.sol(i), dzi = standard_dz(s, gamma, i, dxi);
    dxdz += dxi * dzi;
    if (dxi < 0.0) ax = std::min(ax, -s.x(i) / dxi);
    if (dzi < 0.0) az = std::min(az, -s.z(i) / dzi);
  }
  const double r = dxdz / s.sXZ;
  const double cap = r > 0.0 ? om / r : no_bound;
  const double bound = ax < az ? ax : az;
  double alpha = bound < cap ? bound : cap;
  if (!(alpha <= no_bound)) alpha = no_bound;
  const double a = step_factor * alpha, full = 1.0 / om;
  return a < full ? a : full;
}

// The point the standard corrector in sol reaches by `step`, measured (measures_at).
trial standard_trial(iteration& s, double gamma, double step) {
  for (i32 i = 1; i <= s.n; ++i) {
    s.r_C(i) = s.x(i) + step * s.sol(i);
    s.r_D(i) = s.z(i) + step * standard_dz(s, gamma, i, s.sol(i));
  }
  for (i32 j = 1; j <= s.m; ++j) s.r_P(j) = s.y(j) + step * s.sol(s.n + j);
  return measures_at(s);
}

// The standard corrector of standard_beside taken: its direction from sol, the point moved by
// `step`.
void take_standard(iteration& s, double gamma, double step) {
  for (i32 i = 1; i <= s.n; ++i) {
    s.dx(i) = s.sol(i);
    s.dz(i) = standard_dz(s, gamma, i, s.dx(i));
  }
  for (i32 j = 1; j <= s.m; ++j) s.dy(j) = s.sol(s.n + j);
  advance(s, step);
}

// ---- the adaptive step: Mehrotra's predictor-corrector on the same factor ----------------------
// Predictor: the affine direction (r_C = -x z, full residuals) and mu_a, the average x z after its
// longest step, at most 1, that keeps x and z positive. Corrector: sigma = (mu_a / mu)^3 and the
// predictor's second-order terms, dx_i dz_i in r_C and, since g is not linear in x, the term
// (1/2) ∇³F[dx, dx] of g(x + dx) in the dual residual; its target sigma mu is kept at or above
// least_mu while the floor holds, and at or above least_fall mu once it is gone and the dual
// infeasibility is above its stop. One step length for x, y and z, its factor corrector_factor's.
// Where the affine step is short near the end (short_affine), the standard corrector takes the
// step instead; where it is short with only the primal infeasibility at its stop, the standard
// corrector's step is taken where it is the longer one and its point the better.
void adaptive_step(iteration& s) {
  for (i32 i = 1; i <= s.n; ++i) s.r_C(i) = -(s.x(i) * s.z(i));
  solve_direction(s, 1.0, false);
  check_direction(s);
  const double bound = least_bound(ratio_bounds(s));
  const double a = bound < 1.0 ? bound : 1.0;
  if (s.floored && s.pinf < tol_inf && s.dinf < tol_inf && a < short_affine) {
    standard_corrector(s, bound);
    return;
  }
  // Only the primal infeasibility meets its stop: both correctors are solved on this factor, and
  // the standard one takes the step where it goes further along its direction than the adaptive
  // one and reaches a point with a smaller worst measure and no larger dual infeasibility (the
  // measure still above its stop: a point that trades it for the complementarity is not taken).
  const bool beside = s.floored && s.pinf < tol_inf && a < short_affine;
  const double gamma = beside ? standard_gamma(s, bound) : 0.0;
  double sum = 0.0;
  for (i32 i = 1; i <= s.n; ++i) sum += (s.x(i) + a * s.dx(i)) * (s.z(i) + a * s.dz(i));
  s.mu_a = sum / s.n;
  const double ratio = s.mu_a / s.mu;
  double sigma = ratio * ratio * ratio;
  if (!(sigma <= 1.0)) sigma = 1.0;  // a predicted rise, or NaN: centre fully

  third_order_term(s);
  double target = sigma * s.mu;
  if (const double least = least_mu(s); target < least) target = least;
  if (!s.floored && !(s.dinf < tol_inf)) target = std::max(target, least_fall * s.mu);
  for (i32 i = 1; i <= s.n; ++i) s.r_C(i) = (target - s.x(i) * s.z(i)) - s.dx(i) * s.dz(i);
  solve_direction(s, 1.0, true);
  // The standard direction now: its solve needs r_D and r_P, which a trial point overwrites.
  const double step_s = beside ? standard_beside(s, gamma) : 0.0;

  const double bound_c = least_bound(ratio_bounds(s));
  const double c = corrector_factor(s, bound_c) * bound_c;
  const double far = step_factor * bound_c;
  const double step = c < 1.0 ? finishing_step(s, c, far < 1.0 ? far : 1.0) : 1.0;
  if (beside && step_s > step) {
    const trial t_a = measures_after(s, step), t_s = standard_trial(s, gamma, step_s);
    if (worst_measure(t_s) < worst_measure(t_a) && t_s.dinf <= t_a.dinf) {
      take_standard(s, gamma, step_s);
      return;
    }
  }
  const bool primal_met = s.pinf < tol_inf;
  advance(s, step);
  if (step != c && c < 1.0) {
    polish(s, step, false);
  } else if (double gap = 0.0; primal_met && may_meet_comp(s) && meets_stops(s, gap) &&
                                !(std::fabs(gap) <= tol_gap)) {
    polish(s, step, true);
  }
}

// ---- end: exit report, final values, the primal GP solution, the dual GP value ---------------
// An ordered mode's optimum reports its proved lower bound as the dual GP value.
void report_end(const iteration& s, int status) {
  const bool bounded = status == optimal && s.map.size() > 0;
  s.cx.final_F = bounded ? s.bound_F : s.F + s.c0;
  myexit(s.cx, status);
  laid_write(s.cx.io, final_block)
      .real(s.D + s.c0)
      .real(s.F + s.c0)
      .real(s.dinf)
      .real(s.pinf)
      .end();
  list_write(s.cx.io).end();
  list_write(s.cx.io).text(" solutions for original GP ").end();
  list_write(s.cx.io).text(" ------------------------- ").end();
  primal_gp(s.cx, s.m, s.y, s.iac, s.jac, s.ac);
  const double dual_value = bounded ? std::exp(-s.bound_F) : std::exp(-s.c0 - s.F);
  laid_write(s.cx.io, dual_gp_block).real(dual_value).real(s.pinf).end();
}

// ---- the standard rule from the starting point, after an adaptive run no step can certify ------
// The adaptive rule stops where its converged points stay uncertified (stalled), while the standard
// rule from the same start may still certify the model: its run follows, from init with a fresh
// budget and the stop's state reset, step for step the standard method's; the iteration count goes
// on, so the report counts the steps of both runs. An iterate that is not finite (as on infeasible
// models) does not restart: there the standard rule has not been seen to certify, and its run
// would double the cost before the diagnosis.
constexpr std::string_view restart_line =
    " -- the adaptive steps end uncertified: the standard steps from the start";
bool restart_standard(iteration& s, verdict v) {
  if (s.cx.cfg.method != engine_method::adaptive || s.restarted) return false;
  if (v != verdict::stalled) return false;
  list_write(s.cx.io).text(restart_line).end();
  init(s.m, s.n, s.x, s.y, s.z);
  s.restarted = true;
  s.best_defect = s.best_merit = HUGE_VAL;
  s.idle = s.flat = 0;
  s.floored = true;
  s.bound_F = s.sharp_F = s.exact_F = HUGE_VAL;
  s.factored = false;
  return true;
}

// ---- the iteration from the starting point to the end report ----------------------------------
void iterate(iteration& s, int& status) {
  init(s.m, s.n, s.x, s.y, s.z);
  s.cx.it = 1;
  status = -1;
  i32 budget = step_budget;

  for (;;) {
    evaluate_model(s);
    print_iteration_block(s);
    form_residuals(s);
    form_measures(s);
    print_measures_block(s);
    if (const verdict v = judge(s); v != verdict::go_on) {
      if (v != verdict::optimal) list_write(s.cx.io).text(stop_line(v)).end();
      if (restart_standard(s, v)) {
        budget = step_budget;
        continue;
      }
      if (v == verdict::optimal && s.map.size() > 0 && s.bound_F < HUGE_VAL) refine_weights(s);
      status = v == verdict::optimal ? optimal : numerical_difficulties;
      break;
    }
    if (!s.factored) {
      assemble_m(s);
      factor_m(s);
    }
    s.factored = false;
    if (s.cx.cfg.method == engine_method::adaptive && !s.restarted) {
      watch_progress(s);
      adaptive_step(s);
    } else {
      standard_step(s);
    }
    s.cx.it = s.cx.it + 1;
    budget = budget - 1;
    if (budget < 0 || std::chrono::steady_clock::now() >= s.cx.deadline) {
      status = iteration_limit;
      break;
    }
  }
  report_end(s, status);
}

}  // namespace

void pdpfcp(solve_context& cx, i32 m, i32 n, civec ia, civec ja, crvec a, crvec b, rvec g, civec ih,
            civec jh, rvec hv, double c0, rvec x, rvec y, rvec z, int& status, civec iac, civec jac,
            crvec ac, civec iua, civec iu, civec iju, ivec ju, rvec d, rvec u, rvec r_P, rvec r_D,
            rvec r_C, reals_over_ints rhs, rvec sol, crvec sgn, rvec dx, rvec dy, rvec dz, rvec wm,
            rvec wn, rvec wk, ivec iwk, civec perm, civec map, area sw) {
  iteration s{.cx = cx,
              .m = m,
              .n = n,
              .mpn = sgn.size(),
              .ia = ia,
              .ja = ja,
              .a = a,
              .b = b,
              .g = g,
              .ih = ih,
              .jh = jh,
              .hv = hv,
              .c0 = c0,
              .x = x,
              .y = y,
              .z = z,
              .iac = iac,
              .jac = jac,
              .ac = ac,
              .iua = iua,
              .iu = iu,
              .iju = iju,
              .ju = ju,
              .d = d,
              .u = u,
              .r_P = r_P,
              .r_D = r_D,
              .r_C = r_C,
              .rhs = rhs,
              .sol = sol,
              .sgn = sgn,
              .dx = dx,
              .dy = dy,
              .dz = dz,
              .wm = wm,
              .wn = wn,
              .wk = wk,
              .iwk = iwk,
              .perm = perm,
              .map = map,
              .sw = sw,
              .tb = map.size() > 0 ? rank_one_blocks(cx) : civec{},
              .sk = block_sums(cx)};
  iterate(s, status);
}

}  // namespace gpdual
