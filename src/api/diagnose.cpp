// Diagnosis by certificates. Infeasibility: the phase-one GP's dual value (a lower bound on s*)
// beyond 1. Unboundedness: a direction in log space along which every objective term falls and no
// term rises, found by a linear program and checked here term by term. The cause of an
// infeasibility: the smallest relaxation, a GP again.
#include "api/diagnose.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "lp/falling.hpp"

namespace gpdual {

namespace {

using std::size_t;

// s* at most 1 + this: feasible (the tolerance of an optimal stop). The bound below s* is exact up
// to the rounding of its sums: beyond 1 + bound_margin it shows infeasibility, however small.
// The constants are the library's tuning record's (gpdual.hpp, solve_tuning).
constexpr double infeasible_margin = tuning.infeasible_margin;
constexpr double bound_margin = tuning.bound_margin;
// r_k beyond 1 + this: the constraint is relaxed.
constexpr double relaxed_margin = tuning.relaxed_margin;
// A term may vanish at the optimum when z_j exceeds x_j by this factor (vanishing_candidates).
constexpr double vanishing_ratio = tuning.vanishing_ratio;
// A linear program of the diagnosis stops after this many simplex steps per row and column (and
// at least min_lp_steps): the simplex takes a few per row on these programs.
constexpr int lp_steps_per_line = tuning.lp_steps_per_line;
constexpr int min_lp_steps = tuning.min_lp_steps;
// The phase-one and relaxation GPs bound every variable to exp(-box_log) <= t_i <= exp(box_log)
// (1e-100 to 1e100 and a little more): without an objective that holds them, the variables that
// no binding constraint fixes would leave the iteration without a limit point, and the bound makes
// the infeasibility certificate exact for every t in that range.
constexpr double box_log = tuning.box_log;
// A term rises along d when a_j . d exceeds this relative to sum |a_ij d_i|: the rounding of the
// sum, no more (an exponent of -1e-12 makes a term rise, however slowly).
constexpr double rise_tolerance = tuning.rise_tolerance;
// A candidate whose dual weights bound its fall along every direction on which no term rises below
// this share of |a_j|_1 max |d_i| keeps its weight (proved_weights): the rounding of a_j . d.
constexpr double fall_tolerance = tuning.fall_tolerance;

using diagnosis_clock = std::chrono::steady_clock;

// The time the diagnosis has left (solve_options::diagnosis_seconds from its start), and why it
// stopped short when it did.
struct budget {
  bool bounded = false;
  diagnosis_clock::time_point end;
  std::string why;  // the first bound hit, for solve_outcome::undecided

  explicit budget(double seconds) : bounded(seconds > 0.0) {
    if (bounded) {
      const std::chrono::duration<double> s(seconds < 1e9 ? seconds : 1e9);
      end = diagnosis_clock::now() + std::chrono::duration_cast<diagnosis_clock::duration>(s);
    }
  }
  // Seconds left; 0 when there is no bound, below 0 past it (never exactly 0 then).
  double left() const {
    if (!bounded) return 0.0;
    const double s = std::chrono::duration<double>(end - diagnosis_clock::now()).count();
    return s > 0.0 ? s : -1.0;
  }
  bool spent() const { return bounded && diagnosis_clock::now() >= end; }
  void note(const std::string& what) {
    if (why.empty()) why = what;
  }
};

// Why a linear program of the diagnosis gave no answer, for solve_outcome::undecided; empty when it
// ended with one (a direction or none).
std::string lp_shortfall(const falling_terms& f, const char* which) {
  switch (f.end) {
    case lp_end::step_bound:
      return std::string("the linear program ") + which + " stopped at its step bound";
    case lp_end::time_bound:
      return std::string("the linear program ") + which + " stopped at the diagnosis's time bound";
    case lp_end::failed:
      return std::string("the linear program ") + which + " failed in GLPK";
    default:
      return {};
  }
}

// Appends term j of src, with the extra factors, to dst.
void copy_term(const gp_model& src, size_t j, gp_model& dst,
               const std::vector<std::pair<std::int32_t, double>>& extra) {
  dst.coefficients.push_back(src.coefficients[j]);
  for (auto q = size_t(src.term_start[j]); q < size_t(src.term_start[j + 1]); ++q) {
    dst.term_variable.push_back(src.term_variable[q]);
    dst.term_exponent.push_back(src.term_exponent[q]);
  }
  for (const auto& [var, e] : extra) {
    dst.term_variable.push_back(var);
    dst.term_exponent.push_back(e);
  }
  dst.term_start.push_back(static_cast<std::int32_t>(dst.term_variable.size()));
}

// Appends the block of one monomial term c * prod t_var^e.
void add_monomial(gp_model& dst, double c, const std::vector<std::pair<std::int32_t, double>>& f) {
  dst.block_terms.push_back(1);
  dst.coefficients.push_back(c);
  for (const auto& [var, e] : f) {
    dst.term_variable.push_back(var);
    dst.term_exponent.push_back(e);
  }
  dst.term_start.push_back(static_cast<std::int32_t>(dst.term_variable.size()));
}

// The first term of each block, and one more entry: block k holds terms first[k] .. first[k+1]-1.
std::vector<size_t> block_starts(const gp_model& g) {
  std::vector<size_t> first{0};
  for (const std::int32_t t : g.block_terms) first.push_back(first.back() + size_t(t));
  return first;
}

// The direction of `f`, checked: no term rises along it, and the terms flagged fall. False when the
// linear program's answer does not hold up in double arithmetic. d is scaled to max |d_i| = 1.
bool checked_direction(const gp_model& g, falling_terms& f) {
  if (!f.solved) return false;
  for (size_t j = 0; j < g.coefficients.size(); ++j) {
    double rate = 0.0, scale = 0.0;
    for (auto q = size_t(g.term_start[j]); q < size_t(g.term_start[j + 1]); ++q) {
      const double a = g.term_exponent[q] * f.d[size_t(g.term_variable[q] - 1)];
      rate += a;
      scale += std::abs(a);
    }
    if (!std::isfinite(rate) || rate > rise_tolerance * std::max(1.0, scale)) return false;
    if (f.falls[j] && rate > -0.5) f.falls[j] = 0;
  }
  double largest = 0.0;
  for (const double d : f.d) largest = std::max(largest, std::abs(d));
  if (largest > 0.0) {
    for (double& d : f.d) d = std::abs(d) < 1e-12 * largest ? 0.0 : d / largest;
  }
  return true;
}

// The infeasibility certificate from dual weights x of the phase-one GP h (g's v variables first,
// then s). For x >= 0 with objective weight 1, lambda_k the weight of block k, and r = sum_j x_j a_j
// over the rows of t, every block obeys lambda_k ln f_k >= sum_j x_j (ln(c_j lambda_k / x_j) +
// a_j . y) (the weighted mean of the terms' logarithms is at most the logarithm of their sum), so
// any y = ln t that meets f_k(t) <= 1 with s = 1, inside the bounds, gives
//   0 >= ln V(x) + y . r,   ln V(x) = sum_j x_j ln(c_j / x_j) + sum_k lambda_k ln lambda_k.
// A value of ln V(x) - box_log |r|_1 above 0 therefore shows that no such t exists. x is taken as
// the solve left it, scaled to objective weight 1; -infinity when it cannot serve.
double infeasibility_bound(const gp_model& h, std::int32_t v, const std::vector<double>& x) {
  const double ninf = -HUGE_VAL;
  if (x.size() != h.coefficients.size() || !(x[0] > 0.0) || !std::isfinite(x[0])) return ninf;
  const double scale = 1.0 / x[0];
  std::vector<double> r(size_t(v), 0.0);
  double lnv = 0.0;
  size_t j = 0;
  for (const std::int32_t count : h.block_terms) {
    double lambda = 0.0;
    for (std::int32_t i = 0; i < count; ++i, ++j) {
      const double w = x[j] * scale;
      if (!(w >= 0.0) || !std::isfinite(w)) return ninf;
      if (w == 0.0) continue;
      lambda += w;
      lnv += w * (std::log(h.coefficients[j]) - std::log(w));
      for (auto q = size_t(h.term_start[j]); q < size_t(h.term_start[j + 1]); ++q) {
        const std::int32_t row = h.term_variable[q];
        if (row <= v) r[size_t(row - 1)] += w * h.term_exponent[q];
      }
    }
    if (lambda > 0.0) lnv += lambda * std::log(lambda);
  }
  double residual = 0.0;
  for (const double ri : r) residual += std::abs(ri);
  const double bound = lnv - box_log * residual;
  return std::isfinite(bound) ? bound : ninf;
}

// The solve left a finite point that meets every constraint of its model within the tolerance of
// an optimal stop.
bool meets_its_constraints(const solve_result& r) {
  if (r.t.empty() || !(r.primal_infeasibility <= 1e-6) || !std::isfinite(r.primal_objective))
    return false;
  return std::all_of(r.t.begin(), r.t.end(),
                     [](double t) { return t > 0.0 && std::isfinite(t); });
}

// The falling terms of g, checked; the linear program is solved again exactly when the simplex's
// answer does not hold up. False when there is no checked answer.
// With `only`, the program of those terms alone (find_falling). Each program is bounded in steps
// and by what is left of the diagnosis's time; f.end says how it ended.
bool checked_falling(const gp_model& g, falling_terms& f, budget& limit,
                     const std::vector<char>* only = nullptr) {
  const auto lines = double(g.coefficients.size()) * 2.0 + double(g.variables);
  const double steps = std::max(double(min_lp_steps), lp_steps_per_line * lines);
  const falling_bounds bounds{.steps = steps < 2e9 ? int(steps) : 2000000000, .seconds = 0.0};
  const auto run = [&](bool exact) {
    falling_bounds with_time = bounds;
    with_time.seconds = limit.left();
    if (with_time.seconds < 0.0) {
      f = falling_terms{};
      f.end = lp_end::time_bound;
      return;
    }
    f = find_falling(g, exact, only, with_time);
  };
  run(false);
  if (checked_direction(g, f)) return true;
  if (!f.solved) return false;
  run(true);
  return checked_direction(g, f);
}

// A GP solve of the diagnosis, in what is left of its time (code 3 when that runs out: `why` then
// names the step).
solve_result sub_solve(const gp_model& h, const solve_options& opt, budget& limit, const char* which) {
  const solve_options o = diagnosis_options(opt, limit.left());
  if (o.time_limit < 0.0) {
    limit.note(std::string("the ") + which + " was not solved: the diagnosis's time bound had passed");
    solve_result none;
    none.code = iteration_limit;
    return none;
  }
  solve_result r = solve(h, o);
  if (r.code == iteration_limit && limit.spent())
    limit.note(std::string("the ") + which + " stopped at the diagnosis's time bound");
  return r;
}

// Appends the bounds t_i <= exp(box_log), 1/t_i <= exp(box_log) of variables 1..v.
void add_box(gp_model& h, std::int32_t v) {
  const double c = std::exp(-box_log);
  for (std::int32_t i = 1; i <= v; ++i) {
    add_monomial(h, c, {{i, 1.0}});
    add_monomial(h, c, {{i, -1.0}});
  }
}

// ln of term j at ln t = y.
double log_term(const gp_model& g, size_t j, const std::vector<double>& y) {
  double s = std::log(g.coefficients[j]);
  for (auto q = size_t(g.term_start[j]); q < size_t(g.term_start[j + 1]); ++q)
    s += g.term_exponent[q] * y[size_t(g.term_variable[q] - 1)];
  return s;
}

// The constraints' terms that a move of t drives to 0 while no constraint term rises (a linear
// program over the constraints' terms alone): with them, an infimum of the phase-one GP or of the
// relaxation is approached, never attained. `kept` is g without them (a constraint left with no
// term goes too); kept's constraint i + 1 is g's constraint block_of[i].
struct reduction {
  bool moves = false;
  std::vector<double> d;
  std::vector<char> vanishes;  // one per term of g
  gp_model kept;
  std::vector<size_t> block_of;
};

reduction reduce(const gp_model& g, budget& limit) {
  const std::vector<size_t> first = block_starts(g);
  const size_t p = g.block_terms.size() - 1;
  gp_model c;  // the constraints alone: the objective's terms neither bind nor block
  c.variables = g.variables;
  c.term_start = {0};
  c.block_terms.assign(g.block_terms.begin(), g.block_terms.end());
  c.block_terms[0] = 0;
  for (size_t j = first[1]; j < first[p + 1]; ++j) copy_term(g, j, c, {});
  falling_terms f;
  reduction red;
  red.moves = checked_falling(c, f, limit);
  if (const std::string why = lp_shortfall(f, "of the constraints' falling terms"); !why.empty())
    limit.note(why);
  red.vanishes.assign(g.coefficients.size(), 0);
  if (red.moves) {
    red.d = std::move(f.d);
    for (size_t j = first[1]; j < first[p + 1]; ++j) red.vanishes[j] = f.falls[j - first[1]];
  }
  gp_model& kept = red.kept;
  kept.variables = g.variables;
  kept.term_start = {0};
  for (size_t k = 0; k <= p; ++k) {
    std::int32_t count = 0;
    for (size_t j = first[k]; j < first[k + 1]; ++j) {
      if (red.vanishes[j]) continue;
      copy_term(g, j, kept, {});
      ++count;
    }
    if (k == 0 || count > 0) kept.block_terms.push_back(count);
    if (k > 0 && count > 0) red.block_of.push_back(k);
  }
  return red;
}

// The largest f_k(t) over the constraints at t = exp(y), as computed (0 without constraints); NaN
// when t is no point of normal doubles.
double worst_constraint(const gp_model& g, const std::vector<size_t>& first,
                        const std::vector<double>& y) {
  for (const double yi : y) {
    if (!std::isnormal(std::exp(yi))) return NAN;
  }
  double worst = 0.0;
  for (size_t k = 1; k + 1 < first.size(); ++k) {
    double sum = 0.0;
    for (size_t j = first[k]; j < first[k + 1]; ++j) sum += std::exp(log_term(g, j, y));
    if (!(sum <= worst)) worst = sum;  // a NaN sum stays
  }
  return worst;
}

// Whether t = exp(y) is a point of doubles with f_k(t) <= bound[k] (1 + 1e-6), every constraint k.
bool meets(const gp_model& g, const std::vector<size_t>& first, const std::vector<double>& bound,
           const std::vector<double>& y) {
  for (const double yi : y) {
    if (!std::isnormal(std::exp(yi))) return false;
  }
  for (size_t k = 1; k + 1 < first.size(); ++k) {
    double sum = 0.0;
    for (size_t j = first[k]; j < first[k + 1]; ++j) sum += std::exp(log_term(g, j, y));
    if (!(sum <= bound[k] * (1.0 + 1e-6))) return false;
  }
  return true;
}

// A point exp(y) of the kept model that meets f_k(t) <= bound[k] there, made one of g: as it is
// when the left-out terms fit in, else moved along d, at most until each of them is below 1e-12 of
// its constraint's bound, less when that leaves the doubles. False (y unspecified) when no such
// point is found.
bool moved_point(const gp_model& g, const reduction& red, const std::vector<double>& bound,
                 std::vector<double>& y) {
  const std::vector<size_t> first = block_starts(g);
  if (meets(g, first, bound, y)) return true;
  if (!red.moves) return false;
  double alpha = 0.0;
  for (size_t k = 1; k + 1 < first.size(); ++k) {
    for (size_t j = first[k]; j < first[k + 1]; ++j) {
      if (!red.vanishes[j]) continue;
      double rate = 0.0;
      for (auto q = size_t(g.term_start[j]); q < size_t(g.term_start[j + 1]); ++q)
        rate += g.term_exponent[q] * red.d[size_t(g.term_variable[q] - 1)];
      const double excess = log_term(g, j, y) - std::log(1e-12 * bound[k]);
      if (excess > 0.0 && rate < 0.0) alpha = std::max(alpha, excess / -rate);
    }
  }
  std::vector<double> at(y.size());
  for (int halving = 0; halving < 64 && alpha > 0.0; ++halving, alpha /= 2) {
    for (size_t i = 0; i < y.size(); ++i) at[i] = y[i] + alpha * red.d[i];
    if (meets(g, first, bound, at)) {
      y = at;
      return true;
    }
  }
  return false;
}

std::vector<double> logs_of(const std::vector<double>& t, size_t v) {
  std::vector<double> y(v);
  for (size_t i = 0; i < v; ++i) y[i] = std::log(t[i]);
  return y;
}

std::vector<double> exps_of(const std::vector<double>& y) {
  std::vector<double> t(y.size());
  for (size_t i = 0; i < y.size(); ++i) t[i] = std::exp(y[i]);
  return t;
}

// The phase-one GP of the kept model, into o: the bound from its dual weights (scattered onto the
// phase-one GP of g, the left-out terms with weight 0, which is as valid a dual point there), and
// s with a point of g that meets f_k(t) <= s, the largest f_k there. Returns whether that point
// shows g feasible within 1e-6 (every f_k(t) <= 1 + 1e-6 as computed).
bool phase_one(const gp_model& g, const reduction& red, const solve_options& opt, budget& limit,
               solve_outcome& o) {
  const gp_model h = phase_one_model(red.kept);
  const solve_result one = sub_solve(h, opt, limit, "phase-one GP");
  ++o.extra_solves;
  o.phase_one_code = one.code;
  if (one.x.size() == h.coefficients.size()) {
    // The bound of the kept model's phase one bounds g's too (g's constraints only add terms).
    o.phase_one_bound = std::exp(infeasibility_bound(h, g.variables, one.x));
    const size_t left_out = size_t(std::count(red.vanishes.begin(), red.vanishes.end(), 1));
    o.phase_one_x.assign(one.x.size() + left_out, 0.0);
    o.phase_one_x[0] = one.x[0];
    size_t from = 1, to = 1;  // past the objective s
    for (size_t j = size_t(g.block_terms[0]); j < g.coefficients.size(); ++j, ++to) {
      if (!red.vanishes[j]) o.phase_one_x[to] = one.x[from++];
    }
    for (; from < one.x.size(); ++from, ++to) o.phase_one_x[to] = one.x[from];  // 1/s, bounds
  }
  if (!meets_its_constraints(one)) return false;
  const auto v = size_t(g.variables);
  const double s = one.primal_objective;
  std::vector<double> y = logs_of(one.t, v);
  if (!moved_point(g, red, std::vector<double>(g.block_terms.size(), s), y)) return false;
  o.phase_one = s;
  o.phase_one_t = exps_of(y);
  o.phase_one_worst = worst_constraint(g, block_starts(g), y);
  return o.phase_one_worst <= 1.0 + infeasible_margin;
}

// The smallest relaxation of an infeasible g, into o, solved on the kept model; whatever the
// solve's end, the table is given only for a point that meets every constraint of g relaxed by
// its factor.
void relax(const gp_model& g, const reduction& red, const solve_options& opt, budget& limit,
           solve_outcome& o) {
  const size_t p = g.block_terms.size() - 1;
  const solve_result rx = sub_solve(relaxation_model(red.kept), opt, limit, "relaxation GP");
  ++o.extra_solves;
  o.relaxation_code = rx.code;
  const auto v = size_t(g.variables);
  if (!meets_its_constraints(rx) || rx.t.size() < v + red.block_of.size()) return;
  std::vector<double> factor(p + 1, 1.0);
  for (size_t i = 0; i < red.block_of.size(); ++i)
    factor[red.block_of[i]] = std::max(1.0, rx.t[v + i]);
  std::vector<double> y = logs_of(rx.t, v);
  if (!moved_point(g, red, factor, y)) return;
  o.relaxation_t = exps_of(y);
  for (size_t k = 1; k <= p; ++k) {
    if (factor[k] > 1.0 + relaxed_margin)
      o.relaxation.push_back({static_cast<std::int32_t>(k), factor[k]});
  }
  std::stable_sort(o.relaxation.begin(), o.relaxation.end(),
                   [](const relaxed_constraint& a, const relaxed_constraint& b) {
                     return a.factor > b.factor;
                   });
  o.single = o.relaxation.size() == 1;
}

// The blocks of g that keep a weight at the optimum the solve approached: the objective, and each
// constraint with some term x_i >= z_i (a constraint that does not bind has every x_i < z_i).
std::vector<char> weighted_blocks(const gp_model& g, const solve_result& r) {
  const std::vector<size_t> first = block_starts(g);
  std::vector<char> weighted(first.size() - 1, 0);
  for (size_t k = 0; k + 1 < first.size(); ++k) {
    bool w = k == 0;
    for (size_t j = first[k]; j < first[k + 1] && !w; ++j) w = r.x[j] >= r.z[j];
    weighted[k] = w;
  }
  return weighted;
}

// The terms of g that may vanish at the optimum the solve approached, flagged; how many. Along the
// iteration x_j z_j stays near mu. A term of an attained optimum keeps a weight, x_j -> x_j* > 0,
// and z_j = mu / x_j falls below x_j once mu < x_j*^2; a term that vanishes at an infimum has
// x_j ~ mu / z_j with z_j bounded away from 0 (strictly complementary, z_j > 0). The two meet at
// sqrt(mu). A term is flagged when z_j > vanishing_ratio x_j (x_j below a tenth of sqrt(x_j z_j)):
// a vanishing term is, once mu < (z_j / 10)^2, and a share that is small but stays above sqrt(mu)
// never is, however many terms its block has; the margin leaves out the terms near the crossing,
// which the end of an iteration leaves in either state. Only blocks that keep a weight count
// (weighted_blocks). A NaN flags its term.
std::vector<char> vanishing_candidates(const gp_model& g, const solve_result& r,
                                       const std::vector<char>& weighted, size_t& count) {
  const std::vector<size_t> first = block_starts(g);
  std::vector<char> flag(g.coefficients.size(), 0);
  count = 0;
  for (size_t k = 0; k + 1 < first.size(); ++k) {
    if (!weighted[k]) continue;
    for (size_t j = first[k]; j < first[k + 1]; ++j) {
      if (vanishing_ratio * r.x[j] >= r.z[j]) continue;
      flag[j] = 1;
      ++count;
    }
  }
  return flag;
}

// g with the blocks that keep a weight only, and the flags of its terms taken from g's.
gp_model weighted_part(const gp_model& g, const std::vector<char>& weighted,
                       const std::vector<char>& flags, std::vector<char>& part_flags) {
  const std::vector<size_t> first = block_starts(g);
  gp_model h;
  h.variables = g.variables;
  h.term_start = {0};
  part_flags.clear();
  for (size_t k = 0; k + 1 < first.size(); ++k) {
    if (!weighted[k]) continue;
    h.block_terms.push_back(g.block_terms[k]);
    for (size_t j = first[k]; j < first[k + 1]; ++j) {
      copy_term(g, j, h, {});
      part_flags.push_back(flags[j]);
    }
  }
  return h;
}

// The candidates that the solve's dual weights show keeping a share are unflagged; returns how many
// stay flagged. For weights w >= 0 with r = sum_j w_j a_j (over the variables) and any d along
// which no term rises (a_j . d <= 0 for every j): w_j (-a_j . d) <= sum_i w_i (-a_i . d) = -r . d
// <= |r|_1 max |d_i|, so term j falls at most at the rate |r|_1 / w_j per unit of max |d_i|. A term
// with that rate below fall_tolerance |a_j|_1 (the rounding of a_j . d itself) does not fall. The
// weights come from the solve, refined there until A w = b holds to about u^2; r is summed here
// from g's own exponents in double-double (two-sum and fma), its bound counting the rounding.
size_t proved_weights(const gp_model& g, const solve_result& r, std::vector<char>& flags,
                      size_t count) {
  const size_t n = g.coefficients.size();
  const std::vector<double>& hi = r.dual_weights;
  const std::vector<double>& lo = r.dual_weights_low;
  if (hi.size() != n || lo.size() != n || count == 0) return count;
  for (size_t j = 0; j < n; ++j) {
    if (!(hi[j] >= 0.0 && hi[j] + lo[j] >= 0.0 && std::isfinite(hi[j] + lo[j]))) return count;
  }
  const auto v = size_t(g.variables);
  std::vector<double> big(v, 0.0), small(v, 0.0), mag(v, 0.0), mag_low(v, 0.0), entries(v, 0.0);
  for (size_t j = 0; j < n; ++j) {
    for (auto q = size_t(g.term_start[j]); q < size_t(g.term_start[j + 1]); ++q) {
      const auto i = size_t(g.term_variable[q] - 1);
      const double a = g.term_exponent[q], p = a * hi[j], e = std::fma(a, hi[j], -p);
      const double t = big[i] + p, w = t - big[i];
      small[i] += ((big[i] - (t - w)) + (p - w)) + e + a * lo[j];
      big[i] = t;
      mag[i] += std::abs(p);
      mag_low[i] += std::abs(a * lo[j]);
      entries[i] += 1.0;
    }
  }
  constexpr double u = 0.5 * std::numeric_limits<double>::epsilon();
  double bound = 0.0;
  for (size_t i = 0; i < v; ++i) {
    const double k = entries[i] + 1.0, sum = std::abs(big[i] + small[i]);
    bound += sum * (1.0 + 2.0 * u) + 4.0 * k * u * (mag_low[i] + 2.0 * u * mag[i]) +
             8.0 * (k * u) * (k * u) * mag[i];
  }
  if (!std::isfinite(bound)) return count;
  bound *= 1.0 + 4.0 * double(v) * u;  // the sum over the variables
  for (size_t j = 0; j < n; ++j) {
    if (!flags[j]) continue;
    double norm = 0.0;
    for (auto q = size_t(g.term_start[j]); q < size_t(g.term_start[j + 1]); ++q)
      norm += std::abs(g.term_exponent[q]);
    if (bound <= fall_tolerance * (hi[j] + lo[j]) * norm * (1.0 - 4.0 * u)) {
      flags[j] = 0;
      --count;
    }
  }
  return count;
}

// Whether a flagged term falls in the answer f to the program of those terms.
bool flagged_falls(const std::vector<char>& flags, const falling_terms& f) {
  for (size_t j = 0; j < flags.size(); ++j) {
    if (flags[j] && f.falls[j]) return true;
  }
  return false;
}

// Whether the optimum of the solve r is attained, into o. A candidate that falls along a direction
// along which no term rises shows an infimum. The first program keeps the terms of the blocks that
// keep a weight only: it allows every direction of the whole program and more, so when no
// candidate falls there, none falls at all (at the optimum the other constraints do not bind, and
// their terms make most of the rows on the benchmark families). Otherwise the program of the
// candidates over every term decides (it is small: the part of the model coupled with them,
// presolved), and when a candidate falls there, the program of every term gives the direction and
// all the terms that vanish with it (the candidates' answer when that program gives none).
void attainment(const gp_model& g, const solve_result& r, budget& limit, solve_outcome& o) {
  if (r.x.size() != g.coefficients.size() || r.z.size() != g.coefficients.size()) return;
  const std::vector<char> weighted = weighted_blocks(g, r);
  size_t count = 0;
  std::vector<char> candidates = vanishing_candidates(g, r, weighted, count);
  count = proved_weights(g, r, candidates, count);
  if (count == 0) return;
  falling_terms f;
  o.linear_programs = 1;
  if (std::find(weighted.begin(), weighted.end(), 0) != weighted.end()) {
    std::vector<char> part_flags;
    const gp_model part = weighted_part(g, weighted, candidates, part_flags);
    if (checked_falling(part, f, limit, &part_flags) && !flagged_falls(part_flags, f)) return;
    ++o.linear_programs;
  }
  const bool checked = checked_falling(g, f, limit, &candidates);
  if (!checked) {  // attained is claimed only when the program shows it
    o.undecided = lp_shortfall(f, "of the terms that may vanish");
    if (o.undecided.empty())
      o.undecided = "the linear program of the terms that may vanish gave no checked answer";
    o.undecided = "whether the optimum is attained: " + o.undecided;
    return;
  }
  if (!flagged_falls(candidates, f)) return;
  o.attained = false;
  falling_terms all;
  ++o.linear_programs;
  if (checked_falling(g, all, limit)) f = std::move(all);
  o.direction = std::move(f.d);
  o.falling = std::move(f.falls);
}

}  // namespace

gp_model phase_one_model(const gp_model& g) {
  const std::int32_t s = g.variables + 1;
  gp_model h;
  h.variables = s;
  h.term_start = {0};
  add_monomial(h, 1.0, {{s, 1.0}});
  const std::vector<size_t> first = block_starts(g);
  for (size_t k = 1; k < g.block_terms.size(); ++k) {
    h.block_terms.push_back(g.block_terms[k]);
    for (size_t j = first[k]; j < first[k + 1]; ++j) copy_term(g, j, h, {{s, -1.0}});
  }
  add_monomial(h, 1.0, {{s, -1.0}});
  add_box(h, g.variables);
  return h;
}

gp_model relaxation_model(const gp_model& g) {
  const auto p = static_cast<std::int32_t>(g.block_terms.size()) - 1;
  gp_model h;
  h.variables = g.variables + p;
  h.term_start = {0};
  std::vector<std::pair<std::int32_t, double>> product;
  for (std::int32_t k = 1; k <= p; ++k) product.emplace_back(g.variables + k, 1.0);
  add_monomial(h, 1.0, product);
  const std::vector<size_t> first = block_starts(g);
  for (std::int32_t k = 1; k <= p; ++k) {
    h.block_terms.push_back(g.block_terms[size_t(k)]);
    for (size_t j = first[size_t(k)]; j < first[size_t(k) + 1]; ++j)
      copy_term(g, j, h, {{g.variables + k, -1.0}});
  }
  for (std::int32_t k = 1; k <= p; ++k) add_monomial(h, 1.0, {{g.variables + k, -1.0}});
  add_box(h, g.variables);
  return h;
}

solve_outcome diagnose(const gp_model& g, const solve_result& r, const solve_options& opt) {
  solve_outcome o;
  o.code = r.code;
  const bool ran = r.code == optimal || r.code == iteration_limit ||
                   r.code == numerical_difficulties;
  if (!opt.diagnose || !ran || g.coefficients.empty()) return o;
  budget limit(opt.diagnosis_seconds);
  if (r.code == optimal) {
    attainment(g, r, limit, o);
    return o;
  }

  // Unbounded below: every objective term falls along a direction along which nothing rises.
  const std::vector<size_t> first = block_starts(g);
  const size_t p = g.block_terms.size() - 1;
  falling_terms f;
  o.linear_programs = 1;
  const bool checked = checked_falling(g, f, limit);
  if (const std::string why = lp_shortfall(f, "of the falling terms"); !why.empty()) limit.note(why);
  bool direction = checked && first[1] > 0;
  for (size_t j = 0; direction && j < first[1]; ++j) direction = f.falls[j] != 0;

  bool feasible = p == 0, infeasible = false;
  if (p > 0) {
    const reduction red = reduce(g, limit);
    ++o.linear_programs;
    feasible = phase_one(g, red, opt, limit, o);
    infeasible = o.phase_one_bound > 1.0 + bound_margin;
    feasible = feasible && !infeasible;
    if (infeasible) relax(g, red, opt, limit, o);
  }
  if (infeasible && direction) {
    o.code = primal_or_dual_infeasible;
  } else if (infeasible) {
    o.code = gpdual::infeasible;
  } else if (feasible && direction && (p == 0 || o.phase_one_worst <= 1.0)) {
    o.code = unbounded;
  }
  // A feasible model with falling terms but not all of the objective's: the infimum may not be
  // attained; the direction says where it lies.
  const bool falls = checked && std::find(f.falls.begin(), f.falls.end(), 1) != f.falls.end();
  if (direction || (feasible && falls)) {
    o.direction = std::move(f.d);
    o.falling = std::move(f.falls);
  }
  if (o.code == r.code) o.undecided = limit.why;
  return o;
}

solve_options diagnosis_options(const solve_configuration& caller, double seconds_left) {
  solve_options o = caller;  // the factorization, rank-one rows, normalisation and threads kept
  // An ordered order: the phase-one and relaxation GPs bound every variable by exp(-box_log), a
  // coefficient the normalisation (ordered modes only) brings back to the model's scale, and their
  // certificates use the ordered modes' proved bound on the dual value.
  if (o.order == engine_order::natural) o.order = engine_order::amd;
  // The standard method: the certificates come from the last iterate's residuals, which it leaves
  // smaller (isil01's phase-one bound is above 1.0001349 with it, below with the adaptive one).
  o.method = engine_method::standard;
  // The sub-solves' models have more terms and variables than the caller's (the box, s, r_k): they
  // get a pool sized to them, no fixed limits and no memory bound of the caller's solve; the
  // diagnosis's time bounds them instead.
  o.fixed_limits = false;
  o.pool_words = 0;
  o.max_memory = 0.0;
  o.diagnose = false;  // a sub-solve is not diagnosed again
  o.time_limit = seconds_left;
  return o;
}

// The room the least change of the constants leaves in each constraint: f_k <= 1/(1 + margin).
constexpr double constants_margin = 1e-6;

constants_relaxation relax_constants(const gp_model& g, const constant_dependence& dep,
                                     const solve_options& opt) {
  constants_relaxation out;
  const std::int32_t v = g.variables, q = dep.constants;
  if (q <= 0 || dep.terms.size() != g.coefficients.size() || g.block_terms.size() < 2) return out;
  // Variables: t (1..v), r_q (v + q), u_q (v + constants + q).
  gp_model h;
  h.variables = v + 2 * q;
  h.term_start = {0};
  std::vector<std::pair<std::int32_t, double>> product;
  for (std::int32_t k = 1; k <= q; ++k) product.emplace_back(v + q + k, 1.0);
  add_monomial(h, 1.0, product);
  const std::vector<size_t> first = block_starts(g);
  for (size_t k = 1; k < g.block_terms.size(); ++k) {
    h.block_terms.push_back(g.block_terms[k]);
    for (size_t j = first[k]; j < first[k + 1]; ++j) {
      std::vector<std::pair<std::int32_t, double>> factors;  // r_q^(exponent)
      for (const auto& [c, e] : dep.terms[j])
        if (c >= 1 && c <= q && e != 0.0) factors.emplace_back(v + c, e);
      copy_term(g, j, h, factors);
      // Each constraint met with room to spare: at a change that only just suffices, the changed
      // model's feasible set may be a single point, which no solve certifies.
      h.coefficients.back() *= 1.0 + constants_margin;
    }
  }
  for (std::int32_t k = 1; k <= q; ++k) {
    add_monomial(h, 1.0, {{v + k, 1.0}, {v + q + k, -1.0}});   // r_q <= u_q
    add_monomial(h, 1.0, {{v + k, -1.0}, {v + q + k, -1.0}});  // 1/r_q <= u_q
  }
  add_box(h, v);
  budget limit(opt.diagnosis_seconds);
  const solve_result r = sub_solve(h, opt, limit, "GP of the least change");
  out.code = r.code;
  if (!meets_its_constraints(r)) {
    if (r.code == optimal) out.code = numerical_difficulties;
    return out;
  }
  for (std::int32_t k = 1; k <= q; ++k) {
    const double f = r.t[size_t(v + k - 1)];
    if (std::abs(std::log(f)) > 1e-6) out.changes.push_back({k, f});
  }
  std::stable_sort(out.changes.begin(), out.changes.end(),
                   [](const constant_change& a, const constant_change& b) {
                     return std::abs(std::log(a.factor)) > std::abs(std::log(b.factor));
                   });
  return out;
}

}  // namespace gpdual
