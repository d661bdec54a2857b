// Sequential GP for signomial programs (signomial.hpp says what each step solves).
#include "lang/signomial.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

namespace gpdual::modeltext {

namespace {

constexpr double first_trust = 2.0;   // r of the first step: each t_i within a factor 2
constexpr double widest_trust = 100.0;
constexpr double least_trust = 1.001;  // below it a failing step is not tried again
// The penalty's first exponent, and its largest: a small one lets the steps move off the points
// where both monomials are exact (10 and more crawled on HS71); it grows tenfold whenever the
// steps settle with an equality unmet, till it passes the equality's sensitivity.
constexpr double first_penalty = 3.0;
constexpr double largest_penalty = 3e4;

double term_at(const term& u, const std::vector<double>& t) {
  double v = u.coef;
  for (const auto& [i, e] : u.exps) v *= std::pow(t[static_cast<std::size_t>(i)], e);
  return v;
}

// The monomial that touches p at t0: prod_i (p_i(t)/w_i)^w_i, w_i = p_i(t0)/p(t0) (the weighted
// arithmetic-geometric mean); in logs, ln c = sum w_i (ln c_i - ln w_i), exponents sum w_i a_i.
term condensed(const posynomial& p, const std::vector<double>& t0) {
  std::vector<double> w(p.size());
  double total = 0.0;
  for (std::size_t i = 0; i < p.size(); ++i) total += w[i] = term_at(p[i], t0);
  double lnc = 0.0;
  std::vector<double> e(t0.size(), 0.0);
  for (std::size_t i = 0; i < p.size(); ++i) {
    const double wi = w[i] / total;
    if (!(wi > 0.0)) continue;  // a term that vanishes at t0 has weight 0
    lnc += wi * (std::log(p[i].coef) - std::log(wi));
    for (const auto& [v, a] : p[i].exps) e[static_cast<std::size_t>(v)] += wi * a;
  }
  term m;
  m.coef = std::exp(lnc);
  for (std::size_t v = 0; v < e.size(); ++v)
    if (e[v] != 0.0) m.exps.emplace_back(static_cast<int>(v), e[v]);
  return m;
}

term inverse(const term& a) {
  term r;
  r.coef = 1.0 / a.coef;
  for (const auto& [v, e] : a.exps) r.exps.emplace_back(v, -e);
  return r;
}


// Builds a gp_model block by block; variable v (0-based) is variable v + 1 of the library.
struct gp_builder {
  gpdual::gp_model g;
  explicit gp_builder(int variables) {
    g.variables = variables;
    g.term_start.push_back(0);
  }
  void block(const posynomial& f) { append_block(g, f); }
};

bool signomial(const sp_constraint& c) { return !c.large.empty(); }

// P(t) / (s mono_Q(t)) <= 1, mono_Q the monomial that touches Q at t0.
posynomial inner(const posynomial& p, const posynomial& q, const std::vector<double>& t0,
                 const term& s) {
  const term m = term_product(inverse(condensed(q, t0)), inverse(s));
  posynomial f;
  for (const term& u : p) f.push_back(term_product(u, m));
  return f;
}

// The GP of one step at t0 with trust region r, over t and one more variable s (variable n):
// phase one minimizes s, by which every signomial constraint is relaxed (P <= s mono_Q); phase
// two minimizes f_0(t) s^penalty, by which only the equalities are (P <= s mono_Q and
// Q <= s mono_P, s >= 1): both halves of an equality condensed alone would leave only the points
// where both monomials are exact, and the penalty, above every equality's sensitivity, makes
// s = 1 wherever the equalities can be met.
gpdual::gp_model step_gp(const sp_problem& pr, const std::vector<double>& t0, double r, int phase,
                         double penalty) {
  const int n = pr.variables;
  gp_builder b(n + 1);
  const term s{1.0, {{n, 1.0}}}, one{1.0, {}};
  if (phase == 1) {
    b.block({s});
  } else {
    posynomial f = pr.objective;
    for (term& u : f) u = term_product(u, term{1.0, {{n, penalty}}});
    b.block(f);
  }
  for (const sp_constraint& c : pr.constraints) {
    if (!signomial(c)) {
      b.block(c.small);
    } else if (c.equality) {
      b.block(inner(c.small, c.large, t0, s));
      b.block(inner(c.large, c.small, t0, s));
    } else {
      b.block(inner(c.small, c.large, t0, phase == 1 ? s : one));
    }
  }
  if (phase == 2) b.block({inverse(s)});  // s >= 1
  else b.block({term{1e-30, {{n, -1.0}}}});  // s >= 1e-30: the phase-one GP stays bounded
  for (int v = 0; v < n; ++v) {
    const double tv = t0[static_cast<std::size_t>(v)];
    b.block({term{1.0 / (r * tv), {{v, 1.0}}}});   // t_v <= r t0_v
    b.block({term{tv / r, {{v, -1.0}}}});          // t0_v / r <= t_v
  }
  return b.g;
}

bool inequalities_met(const sp_problem& pr, const std::vector<double>& t) {
  for (const sp_constraint& c : pr.constraints)
    if (signomial(c) && !c.equality && !sp_met(c, value_at(c.small, t), value_at(c.large, t)))
      return false;
  return true;
}

bool all_met(const sp_problem& pr, const std::vector<double>& t) {
  for (const sp_constraint& c : pr.constraints)
    if (!sp_met(c, value_at(c.small, t), signomial(c) ? value_at(c.large, t) : 1.0)) return false;
  return true;
}

// max_i |ln a_i - ln b_i|
double log_move(const std::vector<double>& a, const std::vector<double>& b) {
  double m = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) m = std::max(m, std::abs(std::log(a[i] / b[i])));
  return m;
}

bool finite_point(const std::vector<double>& t) {
  return std::all_of(t.begin(), t.end(), [](double x) { return std::isfinite(x) && x > 0.0; });
}

// The start: the values given; the others from the GP without the signomial constraints when it
// has an attained optimum, else 1.
std::vector<double> start_of(const sp_problem& pr, const gpdual::solve_options& o, sp_result& out) {
  const auto n = static_cast<std::size_t>(pr.variables);
  std::vector<double> t(n, 1.0);
  bool all = true;
  for (std::size_t i = 0; i < n; ++i) {
    const double v = i < pr.start.size() ? pr.start[i] : 0.0;
    if (v > 0.0 && std::isfinite(v)) t[i] = v;
    else all = false;
  }
  if (all) {
    out.start_from = "the start given";
    return t;
  }
  gp_builder b(pr.variables);
  b.block(pr.objective);
  for (const sp_constraint& c : pr.constraints)
    if (!signomial(c)) b.block(c.small);
  const gpdual::solve_result r = gpdual::solve(b.g, o);
  out.steps.push_back({0, r.outcome.code, r.primal_objective, 0.0});
  const bool use = r.code == gpdual::optimal && r.outcome.attained && finite_point(r.t);
  for (std::size_t i = 0; i < n; ++i) {
    const double v = i < pr.start.size() ? pr.start[i] : 0.0;
    if (!(v > 0.0 && std::isfinite(v)) && use) t[i] = r.t[i];
  }
  out.start_from = use ? "the GP without its signomial constraints"
                       : "1 (the GP without its signomial constraints has no attained optimum)";
  if (!pr.start.empty()) out.start_from += ", and the values given";
  return t;
}

}  // namespace

double value_at(const posynomial& p, const std::vector<double>& t) {
  double v = 0.0;
  for (const term& u : p) v += term_at(u, t);
  return v;
}

bool sp_met(const sp_constraint& c, double p, double q) {
  // met only by a true comparison, so a NaN side is not met
  if (c.equality) return std::abs(p - q) <= sp_feasible * q;
  return p <= q * (1.0 + sp_feasible);
}

std::string sp_status_text(sp_status s) {
  switch (s) {
    case sp_status::local_solution:
      return "a local solution of the signomial program";
    case sp_status::no_feasible_point:
      return "no feasible point found from this start";
    case sp_status::step_limit:
      return "the steps did not settle in " + std::to_string(max_sp_solves) + " GP solves";
    case sp_status::step_failed:
      return "a GP step failed (neither a certified optimum nor without a point)";
  }
  return {};
}

namespace {

// A step's GP that ended without an optimum: a smaller region next (r), unless it has no point
// (then none is found) or the region is already the smallest. True when the loop ends there.
bool ends_at_failure(const gpdual::solve_result& g, double& r, sp_result& out) {
  const bool no_point =
      g.outcome.code == gpdual::infeasible || g.outcome.code == gpdual::primal_or_dual_infeasible;
  if (!no_point) r = std::sqrt(r);  // a smaller region for a step that failed
  if (!no_point && r >= least_trust) return false;
  out.status = no_point ? sp_status::no_feasible_point : sp_status::step_failed;
  out.last_outcome = g.outcome;
  out.last_code = g.outcome.code;
  return true;
}

// The trust region after a step that moved ln t by `move`: a step that reaches the region's edge
// is followed by a wider one; with equalities, whose condensed steps may overshoot, one that
// raises the objective (`rises`) by a narrower one.
double next_trust(double r, double move, bool rises) {
  if (rises) return std::max(std::sqrt(r), least_trust);
  if (move >= 0.99 * std::log(r)) return std::min(r * r, widest_trust);
  return r;
}

// The last point into the result, with the objective and each constraint's sides there.
void last_point(const sp_problem& pr, std::vector<double> t, sp_result& out) {
  out.objective = value_at(pr.objective, t) + pr.shift;
  for (const sp_constraint& c : pr.constraints) {
    out.small_side.push_back(value_at(c.small, t));
    out.large_side.push_back(signomial(c) ? value_at(c.large, t) : 1.0);
  }
  out.t = std::move(t);
}

}  // namespace

sp_result solve_signomial(const sp_problem& pr, const gpdual::solve_options& options,
                          bool plans) {
  sp_result out;
  gpdual::solve_options o = options;
  o.diagnose = true;  // an infeasible step's relaxation
  std::vector<double> t = start_of(pr, o, out);
  const bool equalities = std::any_of(pr.constraints.begin(), pr.constraints.end(),
                                      [](const sp_constraint& c) { return c.equality; });
  int phase = inequalities_met(pr, t) ? 2 : 1;
  double r = first_trust;
  double penalty = first_penalty;
  double last = NAN;  // the value of the last step of this phase
  int solves = static_cast<int>(out.steps.size());
  out.status = sp_status::step_limit;
  // The steps of a phase have one pattern (the local monomials change their exponents and
  // coefficients only): a plan per phase keeps its order and symbolic factorization.
  gpdual::solve_plan phase_plans[2];
  while (solves < max_sp_solves) {
    const gpdual::solve_result g =
        plans ? gpdual::solve(step_gp(pr, t, r, phase, penalty), o, phase_plans[phase == 1 ? 0 : 1])
              : gpdual::solve(step_gp(pr, t, r, phase, penalty), o);
    ++solves;
    out.steps.push_back({phase, g.outcome.code, g.primal_objective, r});
    const auto n = static_cast<std::size_t>(pr.variables);
    if (g.code != gpdual::optimal || g.t.size() < n) {
      if (ends_at_failure(g, r, out)) break;
      continue;
    }
    std::vector<double> next(g.t.begin(), g.t.begin() + static_cast<std::ptrdiff_t>(n));
    if (!finite_point(next)) {
      out.status = sp_status::step_failed;
      out.last_code = gpdual::numerical_difficulties;
      break;
    }
    out.step_phase = phase;
    out.step_penalty = penalty;
    out.step_at = t;
    out.step_x = g.x;
    const double value = g.primal_objective;
    const double move = log_move(next, t);
    const bool settled = std::abs(value - last) <= sp_settle * std::abs(value) && move <= sp_settle;
    const bool rises = phase == 2 && equalities && value > last * (1.0 + sp_settle);
    r = next_trust(r, move, rises);
    t = std::move(next);
    last = value;
    if (phase == 1) {
      out.phase_one = value;
      if (inequalities_met(pr, t)) {
        phase = 2;
        last = NAN;
        r = first_trust;
        continue;
      }
      if (settled) {
        out.status = sp_status::no_feasible_point;
        break;
      }
      continue;
    }
    if (settled && all_met(pr, t)) {
      out.status = sp_status::local_solution;
      break;
    }
    if (settled && equalities && penalty < largest_penalty) {
      penalty *= 10.0;
      last = NAN;
    }
  }
  last_point(pr, std::move(t), out);
  return out;
}

namespace {

// sum_i w_i rate_i over the terms of p with the weights w_i = p_i(t0)/p(t0) of condensed().
double weighted_rate(const posynomial& p, const std::vector<double>& t0, const double* rate) {
  std::vector<double> w(p.size());
  double total = 0.0;
  for (std::size_t i = 0; i < p.size(); ++i) total += w[i] = term_at(p[i], t0);
  double m = 0.0;
  for (std::size_t i = 0; i < p.size(); ++i) {
    const double wi = w[i] / total;
    if (wi > 0.0) m += wi * rate[i];
  }
  return m;
}

}  // namespace

double sp_sensitivity(const sp_problem& pr, const sp_result& r, const std::vector<double>& rates,
                      double shift_rate) {
  if (r.status != sp_status::local_solution || r.step_phase != 2) return NAN;
  std::size_t count = pr.objective.size();
  for (const sp_constraint& c : pr.constraints) count += c.small.size() + c.large.size();
  if (rates.size() != count) return NAN;
  const std::vector<double>& x = r.step_x;
  const std::vector<double>& t0 = r.step_at;
  std::size_t j = 0, k = 0;  // j: the step's terms, k: the problem's rates
  double s = 0.0;
  auto add = [&](std::size_t n, const double* rate, double less) {
    for (std::size_t i = 0; i < n; ++i, ++j)
      if (j < x.size()) s += x[j] * (rate[i] - less);
  };
  add(pr.objective.size(), rates.data(), 0.0);
  k = pr.objective.size();
  for (const sp_constraint& c : pr.constraints) {
    const double* small = rates.data() + k;
    const double* large = small + c.small.size();
    k += c.small.size() + c.large.size();
    if (!signomial(c)) {
      add(c.small.size(), small, 0.0);
    } else if (c.equality) {
      add(c.small.size(), small, weighted_rate(c.large, t0, large));
      add(c.large.size(), large, weighted_rate(c.small, t0, small));
    } else {
      add(c.small.size(), small, weighted_rate(c.large, t0, large));
    }
  }
  // the rest of the step's terms (s >= 1 and the trust region) do not move with K
  if (j + 1 + 2 * static_cast<std::size_t>(pr.variables) != x.size()) return NAN;
  const double g = value_at(pr.objective, r.t);
  const double v = g + pr.shift;
  if (v == 0.0 || !std::isfinite(v)) return NAN;
  return (g * s + shift_rate) / v;
}

sp_problem sp_of(const model& mdl) {
  sp_problem pr;
  pr.variables = static_cast<int>(mdl.variables.size());
  pr.objective = mdl.objective;
  pr.shift = mdl.shift;
  for (const constraint& c : mdl.constraints)
    pr.constraints.push_back({c.lhs, c.large, !c.large.empty() && c.sense == relation::eq});
  pr.start.assign(mdl.variables.size(), 0.0);
  for (const auto& [v, x] : mdl.start) pr.start[static_cast<std::size_t>(v)] = x;
  return pr;
}

}  // namespace gpdual::modeltext
