// The public API: a model in memory is taken by the set-up as it stands (with the reader's checks
// and lines), a folder is read where it stands, and either goes through gpdual's own run (reader,
// set-up, iteration) with a context and a pool of its own; the result is taken from the run's
// records and the final iterate.
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <system_error>

#include "api/diagnose.hpp"
#include "dense/supernodal.hpp"
#include "dense/team.hpp"
#include "driver/run.hpp"
#include "dualgp/dualgp.hpp"
#include "gpdual/gpdual.hpp"
#include "order/order.hpp"
#include "solver/plan.hpp"
#include "solver/solver.hpp"

namespace gpdual {

namespace {

// The smallest pool a sizing run takes when the system refuses larger ones.
constexpr i64 first_sizing_words = tuning.first_sizing_words;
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
  explicit run(const solve_configuration& c) : cx(std::make_unique<solve_context>(c)) {}
  std::unique_ptr<solve_context> cx;
  engine_stats stats;
  run_outcome outcome;
};

// One run of gpdual on the whole of `pool`. hold: where the report goes instead of the caller's
// destination, when it is set (and the caller has one).
void go(run& r, const source& src, const solve_options& opt, const pool_store& pool, bool report,
        std::string* failures, dense_team* team = nullptr, std::string* hold = nullptr) {
  solve_context& cx = *r.cx;
  cx.team = team;
  cx.supernodal = cx.on.supernodal ? &blas_supernodal_kernel() : nullptr;
  if (opt.time_limit > 0.0 && !cx.setup_only) {
    const std::chrono::duration<double> limit(opt.time_limit < 1e9 ? opt.time_limit : 1e9);
    cx.deadline = std::chrono::steady_clock::now() +
                  std::chrono::duration_cast<std::chrono::steady_clock::duration>(limit);
  }
  cx.model = src.model;
  cx.read_before = static_cast<float>(opt.read_seconds);
  cx.io.folder = src.folder;
  const bool shown = report && (opt.report != nullptr || opt.report_text != nullptr);
  cx.io.file = report && hold == nullptr ? opt.report : nullptr;
  cx.io.capture = shown && hold != nullptr ? hold : report ? opt.report_text : nullptr;
  cx.io.failures = failures;
  zelm_gp0(cx, pool.view(), pool.words(), order_of(opt.order), &r.stats, &r.outcome);
  close_all_channels(cx.io);
}

// A thread's last sizing pool, kept for its next solve: a small model's solve would otherwise
// spend about a third of its time mapping the pool, faulting its pages in and unmapping it. A pool
// is kept only when its solve used few words (those pages stay the thread's until it ends) and the
// address space is not bounded; the words used are cleared before it is handed out again, and the
// rest of it was never written (the engine writes nothing past the words it reports).
struct kept_pool {
  std::unique_ptr<pool_store> pool;
  i64 used = 0;
};
thread_local kept_pool kept;
constexpr i64 most_kept_words = i64{1} << 17;  // 2 MB of pages

bool address_space_unbounded() {
  static const bool unbounded = [] {
    rlimit r{};
    return getrlimit(RLIMIT_AS, &r) == 0 && r.rlim_cur == RLIM_INFINITY;
  }();
  return unbounded;
}

void keep_pool(std::unique_ptr<pool_store>& pool, i64 used) {
  if (used <= 0 || used > most_kept_words || !address_space_unbounded()) return;
  kept.pool = std::move(pool);
  kept.used = used;
}

// The pool of a sizing run: the largest the system maps (halved while it refuses), its pages
// charged only as the set-up touches them; the thread's kept one, cleared, when it has one.
std::unique_ptr<pool_store> sizing_pool() {
  if (kept.pool) {
    std::unique_ptr<pool_store> pool = std::move(kept.pool);
    const area a = pool->view();
    std::memset(a.dw0, 0, sizeof(double) * static_cast<std::size_t>(kept.used + 1));
    std::memset(a.iw0, 0, sizeof(i32) * static_cast<std::size_t>(2 * kept.used + 1));
    pool->limit(pool->mapped_words());
    return pool;
  }
  for (i64 words = largest_pool;; words /= 2) {
    try {
      return std::make_unique<pool_store>(static_cast<i32>(words), true);
    } catch (const std::bad_alloc&) {
      if (words <= first_sizing_words) throw;
    }
  }
}

// A pool of the caller's `words`: a small one is the thread's kept pool (or a sizing pool) seen
// as that many words, since mapping a pool costs more than a small model's solve.
std::unique_ptr<pool_store> given_pool(i64 words) {
  if (words > most_kept_words || !address_space_unbounded())
    return std::make_unique<pool_store>(static_cast<i32>(words));
  std::unique_ptr<pool_store> pool = sizing_pool();
  pool->limit(static_cast<i32>(words));
  return pool;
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

// `model` is the model of src when the caller has it; else the diagnosis takes it from the run.
solve_result solve_source(const source& src, const solve_options& opt, const gp_model* model,
                          symbolic_record* plan = nullptr) {
  solve_result res;
  std::string failures;
  run r(opt);
  r.cx->plan = plan;
  try {  // the pools come from the system
    // A pool of 0 words is sized to the model: the solve runs on the sizing pool, and the exact
    // words follow once the set-up has laid out W (before_iteration), where the estimate is
    // handed over. Until then the report is held: a model that no pool holds, or an estimate
    // refused, shows none.
    const bool sized = opt.pool_words <= 0;
    if (!sized && opt.pool_words > largest_pool) return res;
    std::unique_ptr<pool_store> pool =
        sized ? sizing_pool() : given_pool(opt.pool_words);
    std::optional<dense_team> team;
    try {  // a system that gives no more threads leaves the solve on its own one
      if (const int threads = r.cx->on.threads; threads > 1) team.emplace(threads);
    } catch (const std::system_error&) {
      team.reset();
    }
    const bool silent = opt.report == nullptr && opt.report_text == nullptr;
    std::string held;
    const auto release = [&] {
      if (opt.report_text != nullptr) {
        opt.report_text->append(held);
      } else if (opt.report != nullptr && !held.empty()) {
        std::fwrite(held.data(), 1, held.size(), opt.report);
        std::fflush(opt.report);
      }
      held.clear();
      r.cx->io.file = opt.report;
      r.cx->io.capture = opt.report_text;
    };
    i64 words = sized ? -1 : opt.pool_words;
    bool refused = false;
    solve_estimate estimate;
    if (sized) {
      r.cx->before_iteration = [&](const engine_stats& e) {
        const i64 peak = r.cx->before_w + e.peak_words;
        words = peak > r.cx->read_words ? peak : r.cx->read_words;
        if (opt.on_estimate || opt.max_memory > 0.0) {
          estimate = estimate_of(words, e);
          if ((opt.on_estimate && !opt.on_estimate(estimate)) ||
              (opt.max_memory > 0.0 && estimate.bytes > opt.max_memory))
            return !(refused = true);
        }
        release();
        // The iteration ends 0, 3 or 4: no failure line is left to keep.
        if (silent) r.cx->io.failures = nullptr;
        return true;
      };
    } else if (silent) {
      r.cx->before_iteration = [&](const engine_stats&) {
        r.cx->io.failures = nullptr;  // as above: the pool held the set-up
        return true;
      };
    }
    go(r, src, opt, *pool, true, &failures, team ? &*team : nullptr, sized ? &held : nullptr);
    if (refused) {
      res = solve_result{};
      res.code = insufficient_space;
      res.outcome.code = insufficient_space;
      res.pool_words = words;
      res.factor_entries = estimate.factor_entries;
      res.factor_multiply_adds = estimate.factor_multiply_adds;
      char line[200];
      std::snprintf(line, sizeof line,
                    " xxx the solve needs about %.3g GB of memory and %.3E multiply-adds a step,"
                    " past the caller's limit\n",
                    estimate.bytes / 1e9, estimate.factor_multiply_adds);
      res.message = line;
      return res;
    }
    if (words < 0) {  // the set-up failed on the sizing pool
      if (r.outcome.code == insufficient_space && !r.cx->past_limits &&
          pool->words() == largest_pool)
        return res;  // no pool of 32-bit size holds it
      release();
      words = pool->words();
    }
    solve_context& cx = *r.cx;
    const run_outcome& o = r.outcome;
    if (plan != nullptr && sized && plan->filled) plan->pool_words = words;
    res.code = o.code;
    res.read_seconds = o.read_seconds;
    res.solve_seconds = o.solve_seconds;
    res.pool_words = words;
    res.factor_entries = r.stats.nu;
    res.factor_multiply_adds = r.stats.pull_multiply_adds;
    res.order = opt.order;  // under auto, the order the set-up took
    if (r.stats.order_made != nullptr) (void)parse_order(r.stats.order_made, res.order);
    if (o.code == insufficient_space || o.code == data_file_error) res.message = failures;
    if (o.code == optimal || o.code == iteration_limit || o.code == numerical_difficulties) {
      res.iterations = cx.it - 1;
      res.x.assign(o.x.span().begin(), o.x.span().end());
      res.y.assign(o.y.span().begin(), o.y.span().end());
      res.z.assign(o.z.span().begin(), o.z.span().end());
      if (cx.weights_high.size() > 0) {  // views of the pool, which ends with this scope
        res.dual_weights.assign(cx.weights_high.span().begin(), cx.weights_high.span().end());
        res.dual_weights_low.assign(cx.weights_low.span().begin(), cx.weights_low.span().end());
      }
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
    // A given pool that held the model and its set-up was written within its words; one that did
    // not may have had its slack written, and is not kept.
    if (sized || (res.code != insufficient_space && res.code != data_file_error))
      keep_pool(pool, sized ? words : opt.pool_words);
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

solve_plan::solve_plan() : record_(std::make_shared<symbolic_record>()) {}

solve_plan::solve_plan(const gp_model& model, const solve_options& options) : solve_plan() {
  if (!shape_error(model).empty() || options.order == engine_order::natural) return;
  try {
    run r(options);
    r.cx->plan = record_.get();
    r.cx->setup_only = true;
    std::string failures;
    const std::unique_ptr<pool_store> pool = sizing_pool();
    const source src{.model = &model, .folder = {}};
    go(r, src, options, *pool, false, &failures);
    if (r.outcome.code == insufficient_space || r.outcome.code == data_file_error)
      record_->filled = false;
  } catch (const std::bad_alloc&) {
    record_->filled = false;
  }
}

bool solve_plan::filled() const { return record_->filled; }
std::int64_t solve_plan::pool_words() const { return record_->pool_words; }
std::int64_t solve_plan::reuses() const { return record_->reuses; }

solve_result solve(const gp_model& model, const solve_options& options, solve_plan& plan) {
  if (const std::string why = shape_error(model); !why.empty()) return solve(model, options);
  const std::unique_lock<std::mutex> held(plan.record()->busy, std::try_to_lock);
  if (!held.owns_lock()) return solve(model, options);
  return solve_source({.model = &model, .folder = {}}, options, &model, plan.record());
}

solve_result solve_folder(const std::string& folder, const solve_options& options) {
  return solve_source({.model = nullptr, .folder = folder.empty() ? "." : folder}, options,
                      nullptr);
}

}  // namespace gpdual
