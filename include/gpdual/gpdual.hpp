// gpdual as a library: a geometric program, in memory or as a folder of the five model files,
// solved by one call. Each call is one solve with records and a pool of its own, so calls on
// different threads run at the same time and never meet.
//
//   gpdual::gp_model gp;          // minimize 40/(t1 t2 t3) + 40 t2 t3  s.t.  0.5 t1 t3 + 0.25 t1 t2 <= 1
//   gp.variables = 3;
//   gp.block_terms = {2, 2};
//   gp.coefficients = {40, 40, 0.5, 0.25};
//   gp.term_start = {0, 3, 5, 7, 9};
//   gp.term_variable = {1, 2, 3, 2, 3, 1, 3, 1, 2};
//   gp.term_exponent = {-1, -1, -1, 1, 1, 1, 1, 1, 1};
//   const gpdual::solve_result r = gpdual::solve(gp);   // r.code == 0, r.dual_objective == 60
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gpdual/codes.hpp"  // the termination codes, the engine's enums, the fixed limits

namespace gpdual {

// The magnitudes of a nonzero exponent that double arithmetic can solve. The Newton matrix holds
// products of two exponents (A D Aᵀ), which overflow past sqrt(DBL_MAX) = 1.3e154 and lose their
// digits below sqrt(DBL_MIN) = 1.5e-154; 1e150 and 1e-150 leave room for the weights and the sums.
// At the ends t^a means nothing anyway: with |a| > 1e150, t^a overflows for every t but those
// within 1e-147 of 1; with |a| < 1e-150, t^a is 1 to all digits for every t in 1e-100 .. 1e100.
// solve() refuses a gp_model with an exponent outside them (code 7), as the model language and
// the Python package do; solve_folder() takes the files as gpdual's reader does.
inline constexpr double largest_exponent = 1e150;
inline constexpr double smallest_exponent = 1e-150;

// 1 for a finite exponent larger than largest_exponent in magnitude, -1 for a nonzero one smaller
// than smallest_exponent, else 0 (NaN and the infinities too: the readers refuse them as such).
constexpr int exponent_out_of_range(double a) {
  const double m = a < 0.0 ? -a : a;
  if (m > largest_exponent && m <= 1.7976931348623157e308) return 1;  // DBL_MAX: not an infinity
  if (m != 0.0 && m < smallest_exponent) return -1;
  return 0;
}
static_assert(exponent_out_of_range(1e150) == 0 && exponent_out_of_range(-1e151) == 1 &&
              exponent_out_of_range(1e-150) == 0 && exponent_out_of_range(-1e-151) == -1 &&
              exponent_out_of_range(0.0) == 0 && exponent_out_of_range(HUGE_VAL) == 0);

// A GP: minimize f_0(t) subject to f_k(t) <= 1, k = 1..p, where each f_k is a sum of terms
// c_j t_1^a_1j ... t_v^a_vj over the variables t_1 .. t_v. Terms are numbered from 0: the objective's
// first, then those of constraint 1, 2, ... in order.
struct gp_model {
  std::int32_t variables = 0;  // v
  std::vector<std::int32_t>
      block_terms;                   // p + 1 counts: the objective's terms, then each constraint's
  std::vector<double> coefficients;  // c_j > 0, one per term
  // The exponents of term j are term_exponent[q] of variable term_variable[q] (1..v), for q in
  // term_start[j] .. term_start[j+1] - 1; term_start has one entry per term and one more.
  std::vector<std::int32_t> term_start;
  std::vector<std::int32_t> term_variable;
  std::vector<double> term_exponent;
};

// What a solve needs, known once its set-up has laid out the solver's arrays (the symbolic
// factorization done), before anything is factored: the pool's words and their bytes (a double
// and two 32-bit integers a word), the entries of the factor U off its diagonal and the
// multiply-adds of one numeric factorization (one a step of the iteration).
struct solve_estimate {
  std::int64_t pool_words = 0;
  double bytes = 0.0;
  std::int64_t factor_entries = 0;
  double factor_multiply_adds = 0.0;
};

// ---- The configuration of a solve --------------------------------------------------------------
// One record: every switch of a solve (solve_configuration, the caller's) and every tuning constant
// of the library (solve_tuning, fixed when the library is built), each with its default, range and
// reason in options_table(), which `gpdual-model solve --show-options` and gpdual.options() print.
// Two presets: library_preset() (the defaults of solve_options) and gpdual_preset() (the gpdual
// program's run). The switches a solve derives from these (solve_context's engine_switches) are
// computed in one function, derive_switches; the diagnosis's sub-solves take theirs from the
// caller's in one function, diagnosis_options (src/api/diagnose.hpp).

// The library's tuning constants. Each routine that uses one reads it from `tuning`; the reasons
// are in options_table().
struct solve_tuning {
  // The iteration (pdpfcp) and its certified stop.
  std::int32_t step_limit = 100;  // steps of a run, the first included (a stalled adaptive run
                                  // is followed by a standard run with a budget of its own)
  double tol_inf = 1e-6;          // primal and dual infeasibility at the stop
  double tol_comp = 1e-9;         // complementarity at the stop
  double tol_gap = 1e-6;          // |F - D| at a certified optimum
  double tol_value = 1e-6;        // |f0 - V| / V (with the violations' effect) at one
  double tol_primal = 1e-6;       // the summed violations of the primal GP point at one
  std::int32_t idle_limit = 5;    // converged points without a halving defect before the stop
  std::int32_t refinements = 3;   // solves of the correction to a dual-feasible point
  double tol_direction = 1e-10;   // a larger relative residual of a direction is reported
  double step_factor = static_cast<double>(0.9995f);  // the standard method's, single precision
  double adaptive_step_factor = 0.99;                 // the adaptive method's
  double least_target = 0.01;      // the adaptive corrector's floor, of the x z the stop needs
  std::int32_t stall_limit = 3;    // steps without halving before the floor is dropped
  double least_fall = 0.2;         // without the floor, the target's least share of mu
  double pivot_tolerance = 1e-14;  // a pivot of the right sign below it is replaced
  // The ordered modes' Hessian and normalisation.
  std::int32_t rank_one_least_terms = 8;  // a block this long stores a rank-one row
  double cg_tolerance = 1e-13;            // the normalisation's residual reduction
  std::int32_t cg_most_steps = 1000;      // its steps at most (2 m + 20 for m < 490)
  // The automatic order (src/order/nd_order.cpp).
  double nd_least_madds = 2e7;        // AMD's factor this heavy: nested dissection is tried,
  double nd_madds_per_entry = 100.0;  // ... if it also takes this many a entry of its U,
  double nd_share = 0.8;              // ... and taken when its factor needs at most this share
  double camd_least_madds = 1e6;      // AMD's factor this heavy: CAMD's order is tried,
  double camd_madds_per_entry = 4.0;  // ... if it also takes this many a entry of its U,
  double camd_share = 0.9;            // ... and taken when its factor needs at most this share
  // The supernodal factorization (src/dense).
  std::int32_t panel_width = 48;    // columns factored one by one before a level-3 update
  std::int32_t update_chunk = 256;  // columns per dgemm of a trailing update
  std::int64_t loop_madds = 4096;   // smaller updates run as plain loops
  std::int32_t batch_width = 64;    // a supernode this wide takes its descendants in panels
  std::int32_t panel_columns = 64;  // columns of such a panel
  std::int32_t wide_columns = 16;   // a supernode this wide is a wide one
  double wide_share = 0.3;          // supernodes pay when wide ones hold this share of work
  double wide_least_madds = 1e7;    // ... and the factorization at least this much
  double least_part_madds = 2e5;    // a row block of a split product, at least
  std::int32_t leaf_columns = 8;    // columns of a panel factored one by one (by dgemv)
  std::int32_t row_block_most = 256;   // rows of a block of a top supernode's team update
  std::int32_t row_block_least = 32;   // ... at least
  std::int32_t blocks_per_thread = 1;  // ... about this many blocks a thread
  std::int32_t row_updates = 8;        // a top supernode with this many updates takes the team
  std::int64_t columns_least = std::int64_t{1} << 16;  // block entries the team fills, at least
  std::int32_t parts_per_thread = 4;   // parts of a split product handed out a thread
  std::int32_t team_spins = 1 << 10;   // pauses a waiting thread spins before it sleeps
  // The diagnosis (src/api/diagnose.cpp).
  double infeasible_margin = 1e-6;      // s* at most 1 + this: feasible
  double bound_margin = 1e-8;           // a bound on s* beyond 1 + this shows infeasibility
  double relaxed_margin = 1e-6;         // r_k beyond 1 + this: the constraint is relaxed
  double vanishing_ratio = 100.0;       // z_j / x_j beyond this: term j may vanish
  std::int32_t lp_steps_per_line = 20;  // simplex steps per row and column of a program
  std::int32_t min_lp_steps = 10000;    // ... and at least this many
  double box_log = 230.0;               // the sub-solves bound ln t_i to +-box_log
  double rise_tolerance = 1e-14;        // a term rises along d beyond this, relative
  double fall_tolerance = 1e-14;        // a term falls along d below this, relative to |a_j|
  // The library's sizing of a solve (src/api/solve.cpp).
  std::int64_t first_sizing_words = std::int64_t{1} << 16;  // the sizing pool's least words
  std::int32_t most_threads = 1024;                         // threads of a solve at most
};
inline constexpr solve_tuning tuning{};

// The switches of one solve: the caller's. solve_options adds where the report goes and the
// estimate's callback.
struct solve_configuration {
  // The elimination order and the iteration's method. automatic (amd, or camd or nd where AMD's
  // factor is heavy and theirs clearly lighter) and adaptive take the fewest steps and the least
  // time per step on the benchmarks (bench/README.md); natural and standard run gpdual's own
  // iteration, report for report.
  engine_order order = engine_order::automatic;
  engine_method method = engine_method::adaptive;
  // The ordered orders' numeric factorization: by supernodes with dense updates on BLAS (true), or
  // row by row as the natural order does (false). Both test and replace pivots alike.
  bool supernodal = true;
  // The ordered modes (amd, camd) iterate on the model in units of their own: the coefficients
  // times exp(Aᵀ w) for the least-squares w (the objective and each variable rescaled), so that a
  // change of units of the objective or of the variables changes neither the steps nor the result.
  // Everything is reported in the model's own units. The natural order never rescales, nor does a
  // pool without room for w and the user's ln c (pool_words).
  bool normalise = true;
  // The ordered modes store a constraint block of tuning.rank_one_least_terms terms or more by
  // the diagonal of its Hessian and one row of M for its rank-one part (false: every block's dense
  // triangle, as the natural order does).
  bool rank_one = true;
  // gpdual's fixed limits (19,999 terms, 4,999 rows of A, 4,998 constraints); without them a solve
  // is bounded by 32-bit indices and memory only.
  bool fixed_limits = false;
  // Double words of the pool: 0 sizes it to the model (the words the solve needs, found before
  // it); a positive count is taken as it is, and a model that does not fit ends with code 6.
  std::int64_t pool_words = 0;
  // Bytes the pool sized to the model may take (0: no bound): past it the solve ends with code 6
  // before it starts, with a message that gives the estimate.
  double max_memory = 0.0;
  // Threads of the supernodal factorization's dense products: 1 (one per solve, so that solves on
  // every core do not oversubscribe them), a count, or 0 for one per core. The solve's own
  // threads, whatever BLAS the process has loaded; the result is the same for every count up to
  // rounding.
  int threads = 1;
  // The iteration's bound in wall-clock seconds (0: none): at the first step past it the solve ends
  // with code 3, as at its step limit. The diagnosis gives its GP solves what is left of its own.
  double time_limit = 0.0;
  // When the solve does not end optimal: decide, by at most three more solves (a linear program and
  // two GPs of about the model's size), whether the model is infeasible, unbounded or both, with a
  // certificate; when it ends optimal, whether the optimum is attained (at no extra cost unless the
  // dual weights hint that it is not). See solve_result::outcome.
  bool diagnose = true;
  // The diagnosis's bound in wall-clock seconds, all its steps together (0: none): its linear
  // programs stop there (and at a step bound of their own), its GP solves at their time_limit and
  // at tuning.step_limit steps. A diagnosis stopped by a bound claims nothing it has not shown: the
  // outcome keeps the solve's own code and says why it is undecided (solve_outcome::undecided).
  double diagnosis_seconds = 60.0;
};

// The library's defaults: the fewest steps and the least time on the benchmarks.
constexpr solve_configuration library_preset() { return {}; }

// The gpdual program's run: the natural order and the standard method (gpdual's own iteration, so
// the report is gpdual's byte for byte), row by row, its fixed limits and pool, no diagnosis. The
// switches of the ordered modes alone (normalise, rank_one) keep the library's values.
constexpr solve_configuration gpdual_preset() {
  solve_configuration c;
  c.order = engine_order::natural;
  c.method = engine_method::standard;
  c.supernodal = false;
  c.fixed_limits = true;
  c.pool_words = 4'000'000;
  c.diagnose = false;
  return c;
}

struct solve_options : solve_configuration {
  solve_options() = default;
  solve_options(const solve_configuration& c) : solve_configuration(c) {}  // NOLINT: a preset
  // gpdual's report, as the solve runs: appended to `report_text` when set, else written to `report`
  // (flushed line by line) when set, else not written at all.
  std::FILE* report = nullptr;
  std::string* report_text = nullptr;
  // Processor seconds the caller spent reading the model before the solve (a model read from files
  // by the caller and handed over in memory): counted in the report's and the result's read time.
  double read_seconds = 0.0;
  // Called with the estimate once the pool is sized to the model (pool_words 0), before the solve
  // runs (and before max_memory is applied): true lets it run, false ends it at once with code 6
  // and a message that gives the estimate (a limit of memory or time that the caller keeps). Not
  // called for a model whose set-up does not fit (or fails) in any pool.
  std::function<bool(const solve_estimate&)> on_estimate;
};

// The names of the orders, methods and factorizations, as gpdual-model and the Python package take
// them (natural, amd, camd, nd, auto; standard, adaptive; supernodal, rows). Each parse sets `out`
// and returns an empty string, or leaves `out` and returns what is wrong ("unknown order metis
// (natural, amd, camd, nd or auto)").
std::string parse_order(std::string_view name, engine_order& out);
std::string parse_method(std::string_view name, engine_method& out);
std::string parse_factor(std::string_view name, bool& supernodal);
std::string_view order_name(engine_order order);
std::string_view method_name(engine_method method);
std::string_view factor_name(bool supernodal);

// One entry of the configuration record: a switch of solve_configuration or a constant of
// solve_tuning, its type, its value in the two presets (the same for a constant), the values it
// takes and why it is what it is.
struct option_entry {
  std::string name, kind, type, library_default, gpdual_value, range, reason;
};
// Every switch, then every constant, in the order of their records.
const std::vector<option_entry>& options_table();
// The table as text, one entry a line and its reason under it (what --show-options prints).
std::string options_text();

// One constraint of the smallest relaxation: f_k(t) <= factor restores feasibility together with
// the others of the list.
struct relaxed_constraint {
  std::int32_t constraint = 0;  // k, 1..p
  double factor = 1.0;          // r_k > 1
};

// What the model is found to be, with the certificate that shows it.
struct solve_outcome {
  // 0 optimal, 1 unbounded (feasible, objective infimum 0), 2 infeasible, 5 both; otherwise the
  // solve's own code (3, 4, 6, 7): nothing could be shown beyond what the solve says.
  int code = -1;
  // The GPs solved for the diagnosis (at most 2: the phase-one GP and the relaxation) and the
  // linear programs (at most 3, each with a row per term it keeps); 0 when the solve needed none.
  int extra_solves = 0;
  int linear_programs = 0;

  // Infeasibility: the phase-one GP "minimize s subject to f_k(t)/s <= 1, 1/s <= 1", with every
  // t_i bounded to exp(-230) .. exp(230) (beyond 1e-100 .. 1e100). Its solve (phase_one_code) leaves
  // dual weights phase_one_x, one per term of that GP (its objective's, then f_1's, ..., then
  // 1/s's and the bounds'), from which phase_one_bound <= s* follows by weak duality whether or not
  // the solve ended optimal: exp(ln V(x) - 230 |r|_1), V the dual GP function at x scaled to
  // objective weight 1 and r the residual of the orthogonality rows of t. phase_one_bound > 1
  // proves that no t in that range meets every constraint. When the solve leaves a point that meets
  // f_k(t) <= s for every k, phase_one = s (an upper bound on s*, and s* itself at an optimal end)
  // and phase_one_t = t; phase_one <= 1 shows the model feasible. NaN when not known.
  int phase_one_code = -1;
  double phase_one = NAN, phase_one_bound = NAN;
  std::vector<double> phase_one_t, phase_one_x;

  // For an infeasible model: the smallest relaxation "minimize the product of r_k subject to
  // f_k(t) <= r_k, r_k >= 1", its constraints with r_k > 1 largest first, and its point t; `single`
  // when one constraint alone carries the relaxation (relaxing it alone restores feasibility).
  int relaxation_code = -1;
  std::vector<relaxed_constraint> relaxation;
  std::vector<double> relaxation_t;
  bool single = false;

  // A direction d in log space (ln t_i moves by alpha * d_i, d scaled to max |d_i| = 1) along which
  // no term rises and the terms flagged in `falling` fall to 0: every objective term for an
  // unbounded model; for an optimum that is not attained, the terms that vanish at the infimum.
  // Empty when there is none.
  std::vector<double> direction;
  std::vector<char> falling;  // one per term (as numbered in gp_model), 1 when it falls along d
  // For code 0: false when the optimum is an infimum approached as t runs along `direction`; true
  // when no direction shows it (see `undecided` for a check that could not end).
  bool attained = true;
  // The largest f_k(phase_one_t) over the constraints, as computed: at most 1, the point shows the
  // model feasible; at most 1 + 1e-6, feasible within 1e-6 (the tolerance of an optimal stop), and
  // no more is shown. NaN when phase one left no such point.
  double phase_one_worst = NAN;
  // Empty when the diagnosis decided; else why it could not (a linear program or a GP solve
  // stopped at its bound of steps or time, or GLPK failed), and `code` is the solve's own (for code
  // 0: whether the optimum is attained is not known).
  std::string undecided;
};

struct solve_result {
  // The termination code: optimal (certified), iteration_limit, numerical_difficulties,
  // insufficient_space or data_file_error (an error in the model); -1 when no pool could be had.
  int code = -1;
  // For codes 6 and 7: the report's lines that say what is wrong (" xxx ..."), one per line.
  std::string message;
  std::int32_t iterations = 0;
  // The last iterate of the dual model: x and z one per term, y one per row of A (row 1 the
  // normality row, row i + 1 variable i).
  std::vector<double> x, y, z;
  // For code 0 in AMD's or CAMD's order: dual weights w + w_low >= 0, one per term, near x, with
  // A (w + w_low) = b refined in double-double (the attainment check's certificate); else empty.
  std::vector<double> dual_weights, dual_weights_low;
  std::vector<double> t;                  // the primal GP solution, t_i = exp(y_(i+1))
  std::vector<double> constraint_values;  // f_k(t), k = 1..p
  // The sensitivity of constraint k, the sum of x over its terms: relaxing f_k(t) <= 1 to
  // f_k(t) <= b lowers ln f* by about sensitivity * ln b (it is -d ln f* / d ln b at b = 1).
  std::vector<double> sensitivities;
  double primal_objective = 0.0;      // f_0(t)
  // The dual GP value exp(-F). For code 0 in AMD's or CAMD's order, a proved lower bound on the
  // optimum: exp(-F) at a point of A x = b, x >= 0 near the last iterate, less the rounding of F
  // there; otherwise (and in the natural order, gpdual's own run) at the last iterate.
  double dual_objective = 0.0;
  double primal_infeasibility = 0.0;  // the sum over k of max(0, f_k(t) - 1)
  // The engine: the words of the pool (sized, or as given), the entries of the factor U off its
  // diagonal, and the multiply-adds of one numeric factorization.
  std::int64_t pool_words = 0;
  std::int64_t factor_entries = 0;
  double factor_multiply_adds = 0.0;
  // The order asked for, and under automatic the one the factor was made in (amd or nd) once the
  // set-up has made it.
  engine_order order = engine_order::natural;
  double read_seconds = 0.0, solve_seconds = 0.0;  // processor time of the whole process
  // The diagnosis (options.diagnose); outcome.code is `code` when it was not asked for.
  solve_outcome outcome;
};

// Solves the model.
solve_result solve(const gp_model& model, const solve_options& options = {});

struct symbolic_record;  // the kept results (src/solver/plan.hpp)

// The work of a solve that depends on the model's pattern alone, done once and taken by the next
// solves of models with the same pattern: the elimination order (made admissible), the symbolic
// factorization and the position map of the Newton matrix, and the pool's exact words. A model
// whose constants move only its coefficients (a sweep point, a step of a signomial solve) has the
// pattern of the first: its solve with the plan skips the order and the symbolic work and gives
// the result, report and values of a solve without one, bit for bit. The set-up compares the
// pattern it builds (A, the Hessian's pattern, the blocks; an exponent that becomes 0 drops its
// entry) and the order asked for with the plan's, entry by entry: a model with another pattern is
// solved in full and the plan then holds its pattern instead. The natural order (gpdual's own run)
// never uses one. A plan serves one solve at a time (a solve that finds it in use by another
// thread runs without it); copies share what they hold.
class solve_plan {
 public:
  // An empty plan: the first solve with it fills it.
  solve_plan();
  // A plan made by the set-up of the model (no iteration, nothing printed); empty when the set-up
  // fails or the order is natural.
  solve_plan(const gp_model& model, const solve_options& options = {});
  // Whether it holds a pattern, and the pool's words of the latest sized solve with it (0 before
  // one), the solves that took its results.
  bool filled() const;
  std::int64_t pool_words() const;
  std::int64_t reuses() const;
  symbolic_record* record() const { return record_.get(); }

 private:
  std::shared_ptr<symbolic_record> record_;
};

// Solves the model with the plan's order and symbolic factorization when its pattern is the plan's
// (else in full, filling the plan).
solve_result solve(const gp_model& model, const solve_options& options, solve_plan& plan);

// Solves the model whose five files (acoef.dat, arowidx.dat, acolumn.dat, ccoef.dat, terms.dat)
// are in `folder`.
solve_result solve_folder(const std::string& folder, const solve_options& options = {});

// The texts of the five model files of a model, as gpdual's reader takes them: A by columns (row 1
// the normality row, holding 1.0 for each objective term; row i + 1 variable i), every real the
// shortest text that the reader's field read turns back into the same double. gpdual-model
// writes them; solve() takes the model itself, with the checks and lines its files would give.
struct model_file_texts {
  std::string acoef, arowidx, acolumn, ccoef, terms;
};
model_file_texts file_texts(const gp_model& model);

// Reads the five model files of `folder` into `model` with gpdual's reader, without its fixed
// limits (as solve_folder does), every entry of A kept (zero exponents too). Returns "" or what is
// wrong, in lines such as solve_result::message has: the reader's, or one for files that the
// reader takes but that are no gp_model (an objective term without 1 in the normality row, a
// constraint term with an entry there, term counts that do not add up to the terms).
std::string read_folder(const std::string& folder, gp_model& model);

// How the coefficients depend on named constants K_1 .. K_q: c_j is proportional to
// prod_q K_q^(exponent), one (constant, exponent) pair per constant that term j's coefficient
// moves with (constants numbered from 1), terms numbered as in gp_model.
struct constant_dependence {
  std::int32_t constants = 0;  // q
  std::vector<std::vector<std::pair<std::int32_t, double>>> terms;
};

// One constant of the smallest change: K_q times factor (factor < 1 lowers it).
struct constant_change {
  std::int32_t constant = 0;  // q, 1..constants
  double factor = 1.0;
};

// The smallest change of the constants that makes an infeasible model feasible: the GP
// "minimize prod_q u_q subject to f_k(t; K r) <= 1/(1 + 1e-6), r_q <= u_q, 1/r_q <= u_q", each
// constant K_q scaled by a factor r_q, each term's coefficient by prod_q r_q^(exponent); the
// margin 1e-6 leaves the changed model a point with room in every constraint. Constants that
// must keep their values are left out of `dependence` (their terms list no pair for them). `changes` lists the
// constants with a factor other than 1 (beyond 1e-6), the largest change first; code is that
// GP's termination code (0: the change is the least; 3 or 4: a change whose point meets the
// changed constraints, not shown least; others: none found, changes empty).
struct constants_relaxation {
  int code = -1;
  std::vector<constant_change> changes;
};
constants_relaxation relax_constants(const gp_model& model, const constant_dependence& dependence,
                                     const solve_options& options = {});

}  // namespace gpdual
