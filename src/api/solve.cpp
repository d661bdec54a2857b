// The public API: a model in memory is taken by the set-up as it stands (with the reader's checks
// and lines), a folder is read where it stands, and either goes through gpdual's own run (reader,
// set-up, iteration) with a context and a pool of its own; the result is taken from the run's
// records and the final iterate.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "api/diagnose.hpp"
#include "dense/supernodal.hpp"
#include "dense/team.hpp"
#include "driver/run.hpp"
#include "dualgp/dualgp.hpp"
#include "gpdual/gpdual.hpp"
#include "order/order.hpp"
#include "solver/solver.hpp"

namespace gpdual {

namespace {

using i64 = std::int64_t;

// The smallest pool a sizing run takes when the system refuses larger ones.
constexpr i64 first_sizing_words = i64{1} << 16;
constexpr i64 largest_pool = INT32_MAX;

// A model that cannot become the five files: a line of its own, then the reader's verdict.
std::string shape_error(const gp_model& g) {
  const std::size_t n = g.coefficients.size();
  i64 terms = 0;
  for (const std::int32_t t : g.block_terms) {
    if (t < 0) return " xxx model: a block has a negative term count";
    terms += t;
  }
  if (g.variables < 0) return " xxx model: the count of variables is negative";
  if (g.block_terms.empty())
    return " xxx model: no blocks (the objective's term count comes first)";
  if (static_cast<std::size_t>(terms) != n)
    return " xxx model: the block term counts do not add up to the coefficients";
  if (g.term_start.size() != n + 1 || g.term_start.front() != 0)
    return " xxx model: term_start needs one entry per term and one more, from 0";
  for (std::size_t j = 0; j < n; ++j)
    if (g.term_start[j + 1] < g.term_start[j]) return " xxx model: term_start decreases";
  const auto entries = static_cast<std::size_t>(g.term_start.back());
  if (g.term_variable.size() != entries || g.term_exponent.size() != entries)
    return " xxx model: term_variable and term_exponent need term_start[n] entries";
  if (g.variables + i64{1} > largest_pool || i64(n) + i64(entries) > largest_pool)
    return " xxx model: more than 2^31 rows, terms or nonzeros";
  for (std::size_t j = 0, q = 0; j < n; ++j)
    for (; q < static_cast<std::size_t>(g.term_start[j + 1]); ++q) {
      const double a = g.term_exponent[q];
      const int side = exponent_out_of_range(a);
      if (side == 0) continue;
      return " xxx model: term " + std::to_string(j) + " has the exponent " + file_real(a) +
             " of variable " + std::to_string(g.term_variable[q]) +
             (side > 0 ? ", larger than 1e150 in magnitude: beyond double arithmetic"
                       : ", smaller than 1e-150 in magnitude: its power is 1 to all digits");
    }
  return {};
}

// Where the run reads the model from: a model in memory, taken by the set-up as it stands, or the
// five files in a folder.
struct source {
  const gp_model* model = nullptr;
  std::string folder;
};

struct run {
  explicit run(bool fixed_limits) : cx(std::make_unique<solve_context>(fixed_limits)) {}
  std::unique_ptr<solve_context> cx;
  engine_stats stats;
  run_outcome outcome;
};

// One run of gpdual on the whole of `pool`.
void go(run& r, const source& src, const solve_options& opt, const pool_store& pool, bool report,
        std::string* failures, dense_team* team = nullptr) {
  solve_context& cx = *r.cx;
  cx.team = team;
  cx.fixed_limits = opt.fixed_limits;
  cx.supernodal = opt.supernodal ? &blas_supernodal_kernel() : nullptr;
  cx.normalise = opt.normalise;
  cx.method = opt.method;
  if (opt.time_limit > 0.0 && !cx.setup_only) {
    const std::chrono::duration<double> limit(opt.time_limit < 1e9 ? opt.time_limit : 1e9);
    cx.deadline = std::chrono::steady_clock::now() +
                  std::chrono::duration_cast<std::chrono::steady_clock::duration>(limit);
  }
  cx.model = src.model;
  cx.io.folder = src.folder;
  cx.io.file = report ? opt.report : nullptr;
  cx.io.capture = report ? opt.report_text : nullptr;
  cx.io.failures = failures;
  zelm_gp0(cx, pool.view(), pool.words(), order_of(opt.order), &r.stats, &r.outcome);
  close_all_channels(cx.io);
}

// The pool of a sizing run: the largest the system maps (halved while it refuses), its pages
// charged only as the set-up touches them.
std::unique_ptr<pool_store> sizing_pool() {
  for (i64 words = largest_pool;; words /= 2) {
    try {
      return std::make_unique<pool_store>(static_cast<i32>(words), true);
    } catch (const std::bad_alloc&) {
      if (words <= first_sizing_words) throw;
    }
  }
}

// What one run that stops before the iteration finds: the words the solve needs, the largest of
// the reading area and the set-up's peak, laid out from the sizes of M's pattern and the symbolic
// factorization's counts of U (engine_stats), and the engine's figures (factored false when the
// set-up did not get through); -1 words when no pool of 32-bit size holds the model. A model that
// fails for another reason (a data error, gpdual's limits; or more than a pool that the system
// would not give whole) keeps the sizing pool in `verdict`, so that the solve repeats the same
// failure with its report.
struct sizing {
  i64 words = -1;
  engine_stats stats;
  std::unique_ptr<pool_store> verdict;
};

sizing sized_words(const source& src, const solve_options& opt) {
  sizing s;
  std::unique_ptr<pool_store> pool = sizing_pool();
  run r(opt.fixed_limits);
  r.cx->setup_only = true;
  go(r, src, opt, *pool, false, nullptr);
  if (r.outcome.code == optimal && r.stats.factored) {
    s.stats = r.stats;
    s.words = r.stats.peak_words > r.cx->read_words ? r.stats.peak_words : r.cx->read_words;
  } else if (r.outcome.code == insufficient_space && !r.cx->past_limits &&
             pool->words() == largest_pool) {
    s.words = -1;  // no pool of 32-bit size holds it
  } else {
    s.words = pool->words();
    s.verdict = std::move(pool);
  }
  return s;
}

// The estimate of a pool of `words` words whose sizing run left `stats`: each word is a double
// and two 32-bit integers, and the pool has its slack behind it.
solve_estimate estimate_of(i64 words, const engine_stats& stats) {
  return {.pool_words = words,
          .bytes = 16.0 * static_cast<double>(words + pool_slack + 1),
          .factor_entries = stats.nu,
          .factor_multiply_adds = stats.pull_multiply_adds};
}

// The model as the run has it: A by columns (row 1 the normality row) and ln c in the records.
gp_model model_of_run(const solve_context& cx, const run_outcome& o) {
  gp_model g;
  g.variables = o.m - 1;
  const i32 p = cx.gp(1);
  g.block_terms.push_back(cx.gp(2));
  for (i32 k = 1; k <= p; ++k) g.block_terms.push_back(cx.gp(k + 2) - cx.gp(k + 1));
  g.term_start.push_back(0);
  for (i32 j = 1; j <= o.n; ++j) {
    g.coefficients.push_back(std::exp(cx.gpd(j)));
    for (i32 q = o.iac(j); q < o.iac(j + 1); ++q) {
      if (o.jac(q) == 1) continue;
      g.term_variable.push_back(o.jac(q) - 1);
      g.term_exponent.push_back(o.ac(q));
    }
    g.term_start.push_back(static_cast<std::int32_t>(g.term_variable.size()));
  }
  return g;
}

// The threads a solve's dense products run on: the option (at most most_threads; below 0, one),
// 0 for one per core.
constexpr int most_threads = 1024;
int threads_of(const solve_options& opt) {
  if (opt.threads < 0) return 1;
  if (opt.threads > 0) return opt.threads < most_threads ? opt.threads : most_threads;
  const unsigned cores = std::thread::hardware_concurrency();
  return cores > 0 ? static_cast<int>(cores) : 1;
}

// `model` is the model of src when the caller has it; else the diagnosis takes it from the run.
solve_result solve_source(const source& src, const solve_options& opt, const gp_model* model) {
  solve_result res;
  std::string failures;
  run r(opt.fixed_limits);
  try {  // the pools of the sizing runs and of the solve come from the system
    sizing sized;
    if (opt.pool_words <= 0) sized = sized_words(src, opt);
    const i64 words = opt.pool_words > 0 ? opt.pool_words : sized.words;
    if (words < 0 || words > largest_pool) return res;
    if (sized.stats.factored && opt.on_estimate) {
      const solve_estimate e = estimate_of(words, sized.stats);
      if (!opt.on_estimate(e)) {
        res.code = insufficient_space;
        res.outcome.code = insufficient_space;
        res.pool_words = words;
        res.factor_entries = e.factor_entries;
        res.factor_multiply_adds = e.factor_multiply_adds;
        char line[200];
        std::snprintf(line, sizeof line,
                      " xxx the solve needs about %.3g GB of memory and %.3E multiply-adds a step,"
                      " past the caller's limit\n",
                      e.bytes / 1e9, e.factor_multiply_adds);
        res.message = line;
        return res;
      }
    }
    std::unique_ptr<pool_store> own;
    if (sized.verdict == nullptr) own = std::make_unique<pool_store>(static_cast<i32>(words));
    const pool_store& pool = sized.verdict != nullptr ? *sized.verdict : *own;
    std::optional<dense_team> team;
    try {  // a system that gives no more threads leaves the solve on its own one
      if (const int threads = threads_of(opt); threads > 1 && opt.supernodal) team.emplace(threads);
    } catch (const std::system_error&) {
      team.reset();
    }
    // The report's failure lines, for the message of code 6 or 7. After a sizing run that got
    // through the set-up, the solve's own set-up cannot fail: without a report to write, nothing
    // of it is then even rendered.
    const bool silent = opt.report == nullptr && opt.report_text == nullptr;
    const bool may_fail = opt.pool_words > 0 || !sized.stats.factored;
    go(r, src, opt, pool, true, silent && !may_fail ? nullptr : &failures, team ? &*team : nullptr);
    solve_context& cx = *r.cx;
    const run_outcome& o = r.outcome;
    res.code = o.code;
    res.read_seconds = o.read_seconds;
    res.solve_seconds = o.solve_seconds;
    res.pool_words = words;
    res.factor_entries = r.stats.nu;
    res.factor_multiply_adds = r.stats.pull_multiply_adds;
    if (o.code == insufficient_space || o.code == data_file_error) res.message = failures;
    if (o.code == optimal || o.code == iteration_limit || o.code == numerical_difficulties) {
      res.iterations = cx.it - 1;
      res.x.assign(o.x.span().begin(), o.x.span().end());
      res.y.assign(o.y.span().begin(), o.y.span().end());
      res.z.assign(o.z.span().begin(), o.z.span().end());
      for (i32 i = 2; i <= o.m; ++i) res.t.push_back(std::exp(o.y(i)));
      const primal_point pt = primal_measure(cx, o.m, o.y, o.iac, o.jac, o.ac);
      res.primal_objective = pt.f0;
      res.primal_infeasibility = pt.infeas;
      const i32 p = cx.gp(1);
      for (i32 k = 1; k <= p; ++k) {
        res.constraint_values.push_back(block_value(cx, k, o.y, o.iac, o.jac, o.ac));
        double s = 0.0;
        for (i32 j = cx.gp(k + 1) + 1; j <= cx.gp(k + 2); ++j) s += o.x(j);
        res.sensitivities.push_back(s);
      }
      res.dual_objective = std::exp(-cx.final_F);
      if (opt.diagnose) {
        res.outcome =
            model != nullptr ? diagnose(*model, res, opt) : diagnose(model_of_run(cx, o), res, opt);
      }
    }
    if (!opt.diagnose || res.outcome.code < 0) res.outcome.code = res.code;
  } catch (const std::bad_alloc&) {
    res = solve_result{};
    res.message = " xxx the pool of the solve could not be had\n";
  }
  return res;
}

}  // namespace

solve_result solve(const gp_model& model, const solve_options& options) {
  if (const std::string why = shape_error(model); !why.empty()) {
    solve_result res;
    res.code = data_file_error;
    res.outcome.code = data_file_error;
    res.message = why + "\n";
    return res;
  }
  return solve_source({.model = &model, .folder = {}}, options, &model);
}

solve_result solve_folder(const std::string& folder, const solve_options& options) {
  return solve_source({.model = nullptr, .folder = folder.empty() ? "." : folder}, options,
                      nullptr);
}

}  // namespace gpdual
