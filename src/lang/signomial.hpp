// Signomial programs by sequential GP: minimize a posynomial f_0(t) (plus a constant) subject to
// GP constraints f(t) <= 1 and signomial ones P(t) <= Q(t) or P(t) == Q(t), P and Q posynomials.
//
// At the point t_k each Q is replaced by its best local monomial, the weighted arithmetic-geometric
// mean Q(t) >= prod_i (q_i(t)/w_i)^w_i with w_i = q_i(t_k)/Q(t_k), exact at t_k, so that
// P(t)/mono(t) <= 1 is a GP constraint whose points all meet P <= Q (an inner approximation). An
// equality P == Q becomes mono_P(t) == mono_Q(t) (both sides condensed; met at a fixed point). The
// GP, with the trust region t_k/r <= t <= r t_k, is solved by gpdual::solve (every step a
// certified solve or no step), and the loop stops when the objective and the point settle.
//
// A start that meets no signomial constraint first runs phase one: minimize s subject to the
// same GP constraints and P(t) <= s mono_Q(t), until s <= 1 (a feasible point; phase two goes on
// from it) or s settles above 1: then no feasible point is found from this start, and s with
// each constraint's P/Q at the last point is the relaxation it needs. A signomial program cannot
// be shown infeasible this way; the result never says so, nor "optimal" for a local solution.
#pragma once

#include <string>
#include <vector>

#include "gpdual/gpdual.hpp"
#include "lang/lang.hpp"

namespace gpdual::modeltext {

// small(t) <= large(t); large empty: small(t) <= 1 (a GP constraint). equality: small == large.
struct sp_constraint {
  posynomial small, large;
  bool equality = false;
};

struct sp_problem {
  int variables = 0;
  posynomial objective;         // minimized; the objective's value is objective(t) + shift
  double shift = 0.0;
  std::vector<sp_constraint> constraints;
  std::vector<double> start;    // one per variable; a value that is not positive is not given
};

// The bounds of the loop: at most max_sp_solves GP solves; settled when the objective and every
// ln t_i move by less than sp_settle (relative) from one step to the next.
inline constexpr int max_sp_solves = 60;
inline constexpr double sp_settle = 1e-6;
// Accepted as met: P <= Q (1 + sp_feasible), the accuracy of the GP steps' constraints.
inline constexpr double sp_feasible = 1e-6;

enum class sp_status {
  local_solution,     // the steps settled at a point that meets every constraint
  no_feasible_point,  // phase one settled above 1, or a step's GP has no point: none found
  step_limit,         // max_sp_solves GP solves without settling; the last point is kept
  step_failed,        // a GP step ended neither optimal nor infeasible, even in a smaller region
};

struct sp_step {
  int phase = 2;            // 1: finding a feasible point (value is s), 2: the objective
  int code = -1;            // the GP's outcome code (0 optimal)
  double value = 0.0;       // its objective at its solution (s in phase one)
  double trust = 0.0;       // r of the trust region
};

struct sp_result {
  sp_status status = sp_status::step_failed;
  std::string start_from;           // "the start given", "the GP without ...", ...
  std::vector<sp_step> steps;
  std::vector<double> t;            // the last point (the local solution for local_solution)
  double objective = 0.0;           // objective(t) + shift at t
  std::vector<double> small_side, large_side;  // each constraint at t (large 1 for a GP one)
  double phase_one = 0.0;           // s of the last phase-one step (its relaxation), else 0
  // The last step's GP when it had no point: its outcome (with the library's relaxation).
  gpdual::solve_outcome last_outcome;
  int last_code = -1;               // the code of the GP that ended the loop when it failed
  // The last step whose GP ended optimal: its phase, penalty, the point its constraints were
  // condensed at, and its duals (one per term of its GP, as step_gp lays it out).
  int step_phase = 0;
  double step_penalty = 0.0;
  std::vector<double> step_at, step_x;
};

std::string sp_status_text(sp_status s);

// Whether constraint c is met at small/large values p, q (an equality within sp_feasible).
bool sp_met(const sp_constraint& c, double p, double q);

// Solves the problem from its start. options are those of each GP step (report and diagnosis
// are set per step by the loop: each step's report goes to options.report when it is set).
// plans: the steps of a phase take the order and symbolic factorization of its first step
// (gpdual::solve_plan; the same result, bit for bit, as without).
sp_result solve_signomial(const sp_problem& problem, const gpdual::solve_options& options,
                          bool plans = true);

// d ln V/d ln K at a local solution, V = objective(t) + shift, for a K that moves the problem's
// coefficients only: rates holds d ln c/d ln K of the objective's terms, then of each
// constraint's small terms and large terms in turn, and shift_rate d shift/d ln K. It is the
// sensitivity of the last GP step (the problem condensed at the local solution, with the weights
// of that step held): that GP is an inner approximation of the problem, exact at the solution, so
// near K its optimum lies above the local optimum and touches it at K; both have the same
// derivative there, which the envelope theorem gives from the step's duals x_j as the sum of
// x_j d ln c_j/d ln K over the step's terms (a condensed term's rate is its own less the
// weighted rates of the monomial it is divided by). For V < 0 (a constant taken off) it is
// d ln|V|/d ln K, the relative change of V. NaN unless the result is a local solution whose last
// step was its phase two, and V != 0.
double sp_sensitivity(const sp_problem& problem, const sp_result& r,
                      const std::vector<double>& rates, double shift_rate);

// The signomial problem of a model text (model::signomial).
sp_problem sp_of(const model& mdl);

// The result for people: the GP steps, what the result is, and the last point with each
// constraint as written, its small and large side, and whether it is met.
std::string signomial_section(const model& mdl, const sp_problem& problem, const sp_result& r);

// The value of a posynomial at t (0-based variables).
double value_at(const posynomial& p, const std::vector<double>& t);

}  // namespace gpdual::modeltext
