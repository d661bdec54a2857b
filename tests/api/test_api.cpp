// The public API: models in memory and in folders, results against known optima and against
// gpdual's own report, errors, the sized pool, and models past gpdual's limits.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gpdual/gpdual.hpp"
#include "support/demo_model.hpp"
#include "support/report.hpp"

namespace {

namespace fs = std::filesystem;
const std::string source_dir = GPD_SOURCE_DIR;

using gpdual::testing::demo;  // the demo model, optimum 60

using gpdual::testing::slurp;

TEST(Api, DemoInMemoryIsOptimalAndReportsAsGpdual) {
  std::string report;
  gpdual::solve_options o;
  o.order = gpdual::engine_order::natural;
  o.method = gpdual::engine_method::standard;
  o.fixed_limits = true;
  o.report_text = &report;
  const gpdual::solve_result r = gpdual::solve(demo(), o);
  ASSERT_EQ(r.code, 0) << report;
  EXPECT_EQ(gpdual::testing::mask_times(report),
            slurp(source_dir + "/tests/e2e/solve-demo/expected.txt"));
  EXPECT_NEAR(r.dual_objective, 60.0, 60e-6);
  EXPECT_NEAR(r.primal_objective, 60.0, 60e-6);
  ASSERT_EQ(r.t.size(), 3u);
  EXPECT_NEAR(r.t[0], 2.0, 1e-5);
  EXPECT_NEAR(r.t[1], 1.0, 1e-5);
  EXPECT_NEAR(r.t[2], 0.5, 1e-5);
  ASSERT_EQ(r.constraint_values.size(), 1u);
  EXPECT_NEAR(r.constraint_values[0], 1.0, 1e-6);
  EXPECT_NEAR(r.sensitivities[0], 2.0 / 3.0, 1e-6);
  EXPECT_LE(r.primal_infeasibility, 1e-6);
  EXPECT_EQ(r.x.size(), 4u);
  EXPECT_EQ(r.y.size(), 4u);
  EXPECT_GT(r.iterations, 0);
  EXPECT_NE(report.find(" iter " + std::to_string(r.iterations) + "\n"), std::string::npos);
}

TEST(Api, AFolderAndTheSameModelInMemoryGiveTheSameResult) {
  for (const gpdual::engine_order order :
       {gpdual::engine_order::natural, gpdual::engine_order::amd}) {
    gpdual::solve_options o;
    o.order = order;
    const gpdual::solve_result a = gpdual::solve(demo(), o);
    const gpdual::solve_result b = gpdual::solve_folder(source_dir + "/examples/demo", o);
    EXPECT_EQ(a.code, 0);
    EXPECT_EQ(a.code, b.code);
    EXPECT_EQ(a.x, b.x);
    EXPECT_EQ(a.y, b.y);
    EXPECT_EQ(a.t, b.t);
    EXPECT_EQ(a.dual_objective, b.dual_objective);
  }
}

TEST(Api, ErrorsInTheModelComeBackAsCodeSevenWithTheReportsLines) {
  gpdual::gp_model bad = demo();
  bad.coefficients[1] = -40.0;
  gpdual::solve_result r = gpdual::solve(bad);
  EXPECT_EQ(r.code, 7);
  EXPECT_EQ(r.message,
            "  xxx ccoef.dat line 2: the coefficient is not positive\n  xxx readin error\n");

  gpdual::gp_model shape = demo();
  shape.term_start.pop_back();
  r = gpdual::solve(shape);
  EXPECT_EQ(r.code, 7);
  EXPECT_EQ(r.message, " xxx model: term_start needs one entry per term and one more, from 0\n");

  r = gpdual::solve_folder(source_dir + "/tests/e2e/read-arowidx-duplicate-row");
  EXPECT_EQ(r.code, 7);
  EXPECT_EQ(r.message,
            "  xxx arowidx.dat line 3: row 2 stands twice in column 1\n  xxx readin error\n");
}

// An exponent that no double arithmetic solves is a data error of a model in memory, named by its
// term (from 0) and variable; the ends themselves are taken (and solved: x^(+-1e150) + 1/x^..).
TEST(Api, ExponentsBeyondDoubleArithmeticAreDataErrors) {
  const std::string head = " xxx model: term ";
  struct row {
    double e;
    std::string message;  // empty: accepted
  };
  for (const row& r :
       {row{1e155, head + "2 has the exponent 1.0e+155 of variable 3, larger than 1e150 in "
                          "magnitude: beyond double arithmetic\n"},
        row{-1.7e308, head + "2 has the exponent -1.7e+308 of variable 3, larger than 1e150 in "
                             "magnitude: beyond double arithmetic\n"},
        row{1e-310, head + "2 has the exponent 1.0e-310 of variable 3, smaller than 1e-150 in "
                           "magnitude: its power is 1 to all digits\n"},
        row{-4.9e-324, head + "2 has the exponent -5.0e-324 of variable 3, smaller than 1e-150 in "
                              "magnitude: its power is 1 to all digits\n"},
        row{1e150, ""}, row{-1e-150, ""}}) {
    SCOPED_TRACE(r.e);
    gpdual::gp_model g = demo();
    g.term_exponent[6] = r.e;  // term 2 (the constraint's first), its variable 3
    const gpdual::solve_result res = gpdual::solve(g);
    if (r.message.empty()) {
      EXPECT_NE(res.code, 7) << res.message;
    } else {
      EXPECT_EQ(res.code, 7);
      EXPECT_EQ(res.outcome.code, 7);
      EXPECT_EQ(res.message, r.message);
    }
  }
}

// The estimate handed over before a sized solve is what the solve then uses; refusing it ends the
// solve with code 6 before the run, and a given pool has no sizing runs and no estimate.
TEST(Api, TheEstimateComesBeforeTheSolveAndIsWhatItUses) {
  gpdual::solve_options o;
  int calls = 0;
  gpdual::solve_estimate seen;
  o.on_estimate = [&](const gpdual::solve_estimate& e) {
    ++calls;
    seen = e;
    return true;
  };
  const gpdual::solve_result r = gpdual::solve(demo(), o);
  ASSERT_EQ(r.code, 0);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(seen.pool_words, r.pool_words);
  EXPECT_EQ(seen.factor_entries, r.factor_entries);
  EXPECT_EQ(seen.factor_multiply_adds, r.factor_multiply_adds);
  EXPECT_EQ(seen.bytes, 16.0 * double(r.pool_words + 65'536 + 1));  // a double and two ints a word

  o.on_estimate = [&](const gpdual::solve_estimate&) { return false; };
  const gpdual::solve_result refused = gpdual::solve(demo(), o);
  EXPECT_EQ(refused.code, 6);
  EXPECT_EQ(refused.iterations, 0);
  EXPECT_TRUE(refused.message.starts_with(" xxx the solve needs about ")) << refused.message;

  o.pool_words = r.pool_words;
  EXPECT_EQ(gpdual::solve(demo(), o).code, 0);  // not asked
}

// The sized pool is exactly what the run's own space tests ask for: one word less fails.
TEST(Api, TheSizedPoolIsTheLeastThatFits) {
  int checked = 0;
  for (const auto& entry : fs::directory_iterator(source_dir + "/tests/data/gp-testsets")) {
    if (!entry.is_directory() || entry.path().filename() == "cx02-200") continue;
    for (const gpdual::engine_order order :
         {gpdual::engine_order::natural, gpdual::engine_order::amd}) {
      SCOPED_TRACE(entry.path().filename().string() +
                   (order == gpdual::engine_order::amd ? " amd" : ""));
      gpdual::solve_options o;
      o.order = order;
      const gpdual::solve_result sized = gpdual::solve_folder(entry.path().string(), o);
      ASSERT_NE(sized.code, 6);
      ASSERT_NE(sized.code, -1);
      o.pool_words = sized.pool_words;
      EXPECT_EQ(gpdual::solve_folder(entry.path().string(), o).code, sized.code);
      o.pool_words = sized.pool_words - 1;
      EXPECT_EQ(gpdual::solve_folder(entry.path().string(), o).code, 6);
      ++checked;
    }
  }
  EXPECT_GE(checked, 60);
}

// The peak resident memory of the process, in kB.
long peak_resident_kb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// Every accepted pool size works: past 2^30 words the integers behind the set-up's work area no
// longer fit a 32-bit count (that count used to wrap, and the set-up ended "error in sym_M" with
// code 6). Pools of 2^30 + 264 words and of the largest, 2^31 - 1 (16 GB of doubles and 16 GB of
// integers reserved), solve the demo as the sized pool does; their pages are untouched until
// used, so the process stays small.
TEST(Api, EveryAcceptedPoolSizeSolves) {
  const long before = peak_resident_kb();
  for (const std::int64_t words : {std::int64_t{1} << 30, (std::int64_t{1} << 30) + 264,
                                   std::int64_t{INT32_MAX}}) {
    for (const gpdual::engine_order order :
         {gpdual::engine_order::natural, gpdual::engine_order::amd, gpdual::engine_order::camd}) {
      SCOPED_TRACE(std::to_string(words) + " words, order " + std::to_string(int(order)));
      gpdual::solve_options o;
      o.order = order;
      o.pool_words = words;
      const gpdual::solve_result r = gpdual::solve(demo(), o);
      if (r.code == -1)
        GTEST_SKIP() << "this machine cannot reserve the " << 16 * words / (1 << 30)
                     << " GB of virtual memory of a pool of " << words << " words twice over";
      ASSERT_EQ(r.code, 0) << r.message;
      EXPECT_EQ(r.pool_words, words);
      EXPECT_NEAR(r.dual_objective, 60.0, 60e-6);
    }
  }
  EXPECT_LT(peak_resident_kb() - before, 100'000) << "a pool's untouched pages cost memory";
}

// minimize sum over i of (x_i + 1/x_i) subject to 2/x_i <= 1 and 0.25 x_i + 0.25/x_i <= 1, for
// v variables: the optimum is 2.5 v at x = 2 (the second constraint is then 0.625).
gpdual::gp_model separable(int v) {
  gpdual::gp_model g;
  g.variables = v;
  g.block_terms.push_back(2 * v);
  for (int i = 1; i <= v; ++i) {
    g.coefficients.insert(g.coefficients.end(), {1.0, 1.0});
    g.term_variable.insert(g.term_variable.end(), {i, i});
    g.term_exponent.insert(g.term_exponent.end(), {1.0, -1.0});
  }
  for (int i = 1; i <= v; ++i) {
    g.block_terms.push_back(1);
    g.coefficients.push_back(2.0);
    g.term_variable.push_back(i);
    g.term_exponent.push_back(-1.0);
    g.block_terms.push_back(2);
    g.coefficients.insert(g.coefficients.end(), {0.25, 0.25});
    g.term_variable.insert(g.term_variable.end(), {i, i});
    g.term_exponent.insert(g.term_exponent.end(), {1.0, -1.0});
  }
  for (std::size_t j = 0; j <= g.coefficients.size(); ++j)
    g.term_start.push_back(static_cast<std::int32_t>(j));
  return g;
}

// 6,000 variables (6,001 rows), 12,000 constraints and 30,000 terms: past each of gpdual's limits.
TEST(Api, AModelPastEachFixedLimitSolvesWithoutThem) {
  const gpdual::gp_model g = separable(6000);
  gpdual::solve_options o;
  o.order = gpdual::engine_order::amd;
  const gpdual::solve_result r = gpdual::solve(g, o);
  ASSERT_EQ(r.code, 0) << r.message;
  EXPECT_NEAR(r.dual_objective, 15000.0, 15000.0 * 1e-6);
  EXPECT_NEAR(r.primal_objective, 15000.0, 15000.0 * 1e-6);
  for (double t : r.t) ASSERT_NEAR(t, 2.0, 1e-4);
  o.fixed_limits = true;
  EXPECT_EQ(gpdual::solve(g, o).code, 6);
}

// minimize sum a_i / t_i subject to sum b_i t_i <= 1 over v variables: one posynomial constraint of
// v terms. With w = sum sqrt(a_i b_i), the optimum is w² at t_i = sqrt(a_i / b_i) / w (Lagrange:
// a_i / t_i² = lambda b_i and the constraint active).
struct long_constraint {
  gpdual::gp_model g;
  double optimum = 0.0;
  std::vector<double> t;
};

long_constraint long_constraint_model(int v) {
  long_constraint c;
  gpdual::gp_model& g = c.g;
  g.variables = v;
  g.block_terms = {v, v};
  std::vector<double> a, b;
  for (int i = 1; i <= v; ++i) {
    a.push_back(1.0 + i % 7);
    b.push_back((1.0 + i % 5) / v);
  }
  for (int i = 1; i <= v; ++i) {
    g.coefficients.push_back(a[std::size_t(i - 1)]);
    g.term_variable.push_back(i);
    g.term_exponent.push_back(-1.0);
  }
  for (int i = 1; i <= v; ++i) {
    g.coefficients.push_back(b[std::size_t(i - 1)]);
    g.term_variable.push_back(i);
    g.term_exponent.push_back(1.0);
  }
  for (std::size_t j = 0; j <= g.coefficients.size(); ++j)
    g.term_start.push_back(static_cast<std::int32_t>(j));
  double w = 0.0;
  for (int i = 0; i < v; ++i) w += std::sqrt(a[std::size_t(i)] * b[std::size_t(i)]);
  c.optimum = w * w;
  for (int i = 0; i < v; ++i) c.t.push_back(std::sqrt(a[std::size_t(i)] / b[std::size_t(i)]) / w);
  return c;
}

// A constraint of 10,000 terms over 10,000 variables in both ordered modes: its Hessian block is a
// rank-one row of M, not a dense triangle of 50 million entries, so the pool and the factor grow
// with the terms; the optimum and the point are the closed form's.
TEST(Api, ATenThousandTermConstraintSolvesInTheOrderedModes) {
  const long_constraint c = long_constraint_model(10000);
  for (const gpdual::engine_order order : {gpdual::engine_order::amd, gpdual::engine_order::camd}) {
    SCOPED_TRACE(order == gpdual::engine_order::amd ? "amd" : "camd");
    gpdual::solve_options o;
    o.order = order;
    const gpdual::solve_result r = gpdual::solve(c.g, o);
    ASSERT_EQ(r.code, 0) << r.message;
    EXPECT_NEAR(r.dual_objective, c.optimum, c.optimum * 1e-6);
    EXPECT_NEAR(r.primal_objective, c.optimum, c.optimum * 1e-6);
    ASSERT_EQ(r.t.size(), c.t.size());
    for (std::size_t i = 0; i < c.t.size(); ++i) ASSERT_NEAR(r.t[i], c.t[i], 1e-5 * c.t[i]) << i;
    EXPECT_LT(r.pool_words, 100 * 20000);
    EXPECT_LT(r.factor_entries, 10 * 20000);
  }
}

}  // namespace

namespace {

// A thousand solves in one process, models in memory and in folders, each with its own pool:
// every one ends as the first (the sanitized build's leak check covers them all).
TEST(Api, AThousandSolvesInOneProcess) {
  const gpdual::solve_result first = gpdual::solve(demo());
  for (int k = 0; k < 1000; ++k) {
    const gpdual::solve_result r =
        k % 2 == 0 ? gpdual::solve(demo()) : gpdual::solve_folder(source_dir + "/examples/demo");
    ASSERT_EQ(r.code, 0);
    ASSERT_EQ(r.y, first.y);
  }
}

}  // namespace

namespace {

// Solves through the API on threads at once, natural and amd orders mixed: each report and result
// is the one of the same solve alone.
TEST(Threads, ApiSolvesInBothEngineModesAtOnce) {
  const std::string folders[] = {"/examples/demo", "/tests/data/gp-testsets/car",
                                 "/tests/data/gp-testsets/jha88",
                                 "/tests/data/gp-testsets/gp_dave_1"};
  struct one {
    std::string report;
    gpdual::solve_result result;
  };
  const auto solve_one = [&folders](std::size_t k) {
    one o;
    gpdual::solve_options opt;
    opt.order = k % 2 == 0 ? gpdual::engine_order::natural : gpdual::engine_order::amd;
    opt.report_text = &o.report;
    o.result = gpdual::solve_folder(source_dir + folders[k / 2], opt);
    o.report = gpdual::testing::mask_times(o.report);
    return o;
  };
  constexpr std::size_t count = 2 * std::size(folders);
  std::vector<one> alone, together(count);
  for (std::size_t k = 0; k < count; ++k) alone.push_back(solve_one(k));
  std::vector<std::thread> threads;
  for (std::size_t k = 0; k < count; ++k)
    threads.emplace_back([&, k] { together[k] = solve_one(k); });
  for (std::thread& t : threads) t.join();
  for (std::size_t k = 0; k < count; ++k) {
    SCOPED_TRACE(folders[k / 2]);
    EXPECT_EQ(together[k].report, alone[k].report);
    EXPECT_EQ(together[k].result.y, alone[k].result.y);
    EXPECT_EQ(together[k].result.code, alone[k].result.code);
  }
}

}  // namespace

namespace {

// minimize the sum of m_j + 1/m_j over 1,500 monomials m_j of three random variables each, and of
// t_i + 1/t_i over the 1,000 variables: each pair is at least 2, so the optimum is 5,000 at t = 1,
// and the Hessian there is positive definite. The random coupling fills M's factor into wide
// supernodes whose products (about 1e7 multiply-adds a factorization) are split among a solve's
// threads.
gpdual::gp_model random_pairs() {
  constexpr int v = 1000, pairs = 1500;
  gpdual::gp_model g;
  g.variables = v;
  g.term_start = {0};
  const auto pair = [&g](const std::vector<int>& vars) {
    for (const double sign : {1.0, -1.0}) {
      g.coefficients.push_back(1.0);
      for (const int i : vars) {
        g.term_variable.push_back(i);
        g.term_exponent.push_back(sign);
      }
      g.term_start.push_back(static_cast<std::int32_t>(g.term_variable.size()));
    }
  };
  std::uint32_t state = 12345;
  for (int j = 0; j < pairs; ++j) {
    std::vector<int> vars;
    for (int q = 0; q < 3; ++q) {
      state = state * 1664525u + 1013904223u;
      const int i = static_cast<int>((state >> 8) % v) + 1;
      if (std::find(vars.begin(), vars.end(), i) == vars.end()) vars.push_back(i);
    }
    pair(vars);
  }
  for (int i = 1; i <= v; ++i) pair({i});
  g.block_terms = {static_cast<std::int32_t>(g.coefficients.size())};
  return g;
}

// The same solve on 1, 4 and one thread per core, and two 4-thread solves at once: the same steps
// and code, the values equal up to rounding, the known optimum.
TEST(Threads, ADenseSolveIsTheSameOnEveryThreadCount) {
  const gpdual::gp_model g = random_pairs();
  const auto solve_on = [&g](int threads) {
    gpdual::solve_options o;
    o.threads = threads;
    return gpdual::solve(g, o);
  };
  const gpdual::solve_result one = solve_on(1);
  ASSERT_EQ(one.code, 0) << one.message;
  EXPECT_NEAR(one.dual_objective, 5000.0, 5000.0 * 1e-6);
  EXPECT_GT(one.factor_multiply_adds, 1e7);
  std::vector<gpdual::solve_result> runs{solve_on(4), solve_on(0)};
  std::vector<gpdual::solve_result> together(2);
  std::vector<std::thread> threads;
  for (std::size_t k = 0; k < 2; ++k)
    threads.emplace_back([&, k] { together[k] = solve_on(4); });
  for (std::thread& t : threads) t.join();
  runs.insert(runs.end(), together.begin(), together.end());
  for (const gpdual::solve_result& r : runs) {
    ASSERT_EQ(r.code, one.code);
    EXPECT_EQ(r.iterations, one.iterations);
    ASSERT_EQ(r.y.size(), one.y.size());
    for (std::size_t i = 0; i < r.y.size(); ++i) EXPECT_NEAR(r.y[i], one.y[i], 1e-12) << i;
    for (std::size_t i = 0; i < r.x.size(); ++i)
      EXPECT_NEAR(r.x[i], one.x[i], 1e-12 * (1.0 + one.x[i])) << i;
    EXPECT_NEAR(r.dual_objective, one.dual_objective, 1e-12 * one.dual_objective);
  }
}

}  // namespace

namespace {

// random_pairs with variable 1001 a twin of variable 1 (the same exponent in every term): A's two
// rows are equal, so every factorization of M replaces a pivot and prints its lines.
gpdual::gp_model random_pairs_with_twin() {
  gpdual::gp_model g = random_pairs();
  gpdual::gp_model t;
  t.variables = g.variables + 1;
  t.block_terms = g.block_terms;
  t.coefficients = g.coefficients;
  t.term_start = {0};
  for (std::size_t j = 0; j + 1 < g.term_start.size(); ++j) {
    for (std::int32_t q = g.term_start[j]; q < g.term_start[j + 1]; ++q) {
      t.term_variable.push_back(g.term_variable[static_cast<std::size_t>(q)]);
      t.term_exponent.push_back(g.term_exponent[static_cast<std::size_t>(q)]);
      if (g.term_variable[static_cast<std::size_t>(q)] == 1) {
        t.term_variable.push_back(g.variables + 1);
        t.term_exponent.push_back(g.term_exponent[static_cast<std::size_t>(q)]);
      }
    }
    t.term_start.push_back(static_cast<std::int32_t>(t.term_variable.size()));
  }
  return t;
}

// minimize the sum of t_i + 1/t_i over 1,500 variables subject to 1,500 constraints
// 0.3 m_k + 0.3 / m_k <= 1, m_k a monomial of four random variables: each constraint is 0.6 at
// t = 1, the optimum, 3,000. The constraints couple the variables into wide supernodes, some
// of them in independent subtrees.
gpdual::gp_model random_constrained() {
  constexpr int v = 1500, constraints = 1500;
  gpdual::gp_model g;
  g.variables = v;
  g.term_start = {0};
  const auto term = [&g](double c, const std::vector<int>& vars, double sign) {
    g.coefficients.push_back(c);
    for (const int i : vars) {
      g.term_variable.push_back(i);
      g.term_exponent.push_back(sign);
    }
    g.term_start.push_back(static_cast<std::int32_t>(g.term_variable.size()));
  };
  for (int i = 1; i <= v; ++i) {
    term(1.0, {i}, 1.0);
    term(1.0, {i}, -1.0);
  }
  g.block_terms = {2 * v};
  std::uint32_t state = 777;
  for (int k = 0; k < constraints; ++k) {
    std::vector<int> vars;
    while (vars.size() < 4) {
      state = state * 1664525u + 1013904223u;
      const int i = static_cast<int>((state >> 8) % v) + 1;
      if (std::find(vars.begin(), vars.end(), i) == vars.end()) vars.push_back(i);
    }
    term(0.3, vars, 1.0);
    term(0.3, vars, -1.0);
    g.block_terms.push_back(2);
  }
  return g;
}

// minimize v/2 monomials of one to three random variables (exponents -2 .. 2) subject to v/2
// constraints, each two to four such monomials scaled to 0.5 .. 0.8 at a random point t0 (ln t0 in
// -1 .. 1) and the terms e^-4 t and e^-4 / t of two variables (each variable in one constraint),
// which bound every variable and keep t0 strictly feasible. At 900 variables the factor is a dense
// front with a chain of narrow supernodes of some 700 rows below it, which a tall run takes into
// the front.
gpdual::gp_model random_short_constraints(int v) {
  gpdual::gp_model g;
  g.variables = v;
  g.term_start = {0};
  std::uint32_t state = 4242;
  const auto next = [&state](std::uint32_t n) {
    state = state * 1664525u + 1013904223u;
    return (state >> 8) % n;
  };
  const auto uniform = [&next](double lo, double hi) {
    return lo + (hi - lo) * static_cast<double>(next(1u << 20)) / static_cast<double>(1u << 20);
  };
  std::vector<double> logt(static_cast<std::size_t>(v) + 1);
  for (int i = 1; i <= v; ++i) logt[static_cast<std::size_t>(i)] = uniform(-1.0, 1.0);
  struct monomial {
    double c;
    std::vector<std::pair<int, double>> powers;
  };
  const auto random_monomial = [&]() {
    monomial t{std::pow(10.0, uniform(-1.0, 1.0)), {}};
    const int k = 1 + static_cast<int>(next(3));
    while (static_cast<int>(t.powers.size()) < k) {
      const int i = 1 + static_cast<int>(next(static_cast<std::uint32_t>(v)));
      const double e = static_cast<double>(static_cast<int>(next(4))) - 2.0;
      const bool seen = std::any_of(t.powers.begin(), t.powers.end(),
                                    [i](const std::pair<int, double>& p) { return p.first == i; });
      if (!seen) t.powers.push_back({i, e >= 0.0 ? e + 1.0 : e});
    }
    return t;
  };
  const auto value = [&logt](const monomial& t) {
    double s = std::log(t.c);
    for (const auto& [i, e] : t.powers) s += e * logt[static_cast<std::size_t>(i)];
    return std::exp(s);
  };
  const auto add = [&g](const monomial& t) {
    g.coefficients.push_back(t.c);
    for (const auto& [i, e] : t.powers) {
      g.term_variable.push_back(i);
      g.term_exponent.push_back(e);
    }
    g.term_start.push_back(static_cast<std::int32_t>(g.term_variable.size()));
  };
  for (int j = 0; j < v / 2; ++j) add(random_monomial());
  g.block_terms = {v / 2};
  const double box = std::exp(-4.0);
  for (int k = 1; k + 1 <= v; k += 2) {
    std::vector<monomial> raw;
    const int n = 2 + static_cast<int>(next(3));
    double at = 0.0;
    for (int q = 0; q < n; ++q) {
      raw.push_back(random_monomial());
      at += value(raw.back());
    }
    const double scale = uniform(0.5, 0.8) / at;
    for (monomial& t : raw) {
      t.c *= scale;
      add(t);
    }
    for (const int i : {k, k + 1}) {
      add({box, {{i, 1.0}}});
      add({box, {{i, -1.0}}});
    }
    g.block_terms.push_back(n + 4);
  }
  return g;
}

// minimize, over v variables, the sum of c t_i, c' / t_i and a monomial of two or three random
// variables (exponents ±0.5, ±1, ±2) for every variable i, the coefficients in 0.1 .. 10: bounded,
// its minimum attained. At 3,333 variables the factor has a front of some 500 columns and below it
// a chain of supernodes of a variable's row beside its terms' short rows, which a tall run with
// short rows takes into the front.
gpdual::gp_model random_unconstrained(int v) {
  gpdual::gp_model g;
  g.variables = v;
  g.term_start = {0};
  std::uint32_t state = 31337;
  const auto next = [&state](std::uint32_t n) {
    state = state * 1664525u + 1013904223u;
    return (state >> 8) % n;
  };
  const auto coefficient = [&next]() {
    return std::pow(10.0, -1.0 + 2.0 * static_cast<double>(next(1u << 20)) / (1u << 20));
  };
  const auto add = [&g](double c, const std::vector<std::pair<int, double>>& powers) {
    gpdual::testing::add_term(g, c, powers);
  };
  constexpr double exponents[] = {-2.0, -1.0, -0.5, 0.5, 1.0, 2.0};
  for (int i = 1; i <= v; ++i) {
    add(coefficient(), {{i, 1.0}});
    add(coefficient(), {{i, -1.0}});
    std::vector<std::pair<int, double>> powers;
    const int k = 2 + static_cast<int>(next(2));
    while (static_cast<int>(powers.size()) < k) {
      const int j = 1 + static_cast<int>(next(static_cast<std::uint32_t>(v)));
      const bool seen = std::any_of(powers.begin(), powers.end(),
                                    [j](const std::pair<int, double>& p) { return p.first == j; });
      if (!seen) powers.push_back({j, exponents[next(6)]});
    }
    add(coefficient(), powers);
  }
  g.block_terms = {3 * v};
  return g;
}

// The supernodal factorization on 1, 2, 4 and 8 threads, on models of one dense block, of
// constraints, of chains taken into the front and of a replaced pivot in every factorization:
// the same report line by line (the pivot lines in the same order), steps and code, and the same
// values to the last bit.
TEST(Threads, EveryThreadCountGivesTheSameSolveBitForBit) {
  struct model_case {
    const char* name;
    gpdual::gp_model g;
    double optimum;
    bool replaces;
  };
  const model_case cases[] = {{"random pairs", random_pairs(), 5000.0, false},
                              {"random pairs with a twin", random_pairs_with_twin(), 5000.0, true},
                              {"random constraints", random_constrained(), 3000.0, false},
                              {"short constraints", random_short_constraints(900), NAN, false},
                              {"unconstrained", random_unconstrained(3333), NAN, false}};
  for (const model_case& m : cases) {
    SCOPED_TRACE(m.name);
    const auto solve_on = [&m](int threads, std::string& report) {
      gpdual::solve_options o;
      o.threads = threads;
      o.diagnose = false;
      o.report_text = &report;
      gpdual::solve_result r = gpdual::solve(m.g, o);
      report = gpdual::testing::mask_times(report);
      return r;
    };
    std::string first_report;
    const gpdual::solve_result first = solve_on(1, first_report);
    ASSERT_EQ(first.code, 0) << first.message;
    if (!std::isnan(m.optimum)) {
      EXPECT_NEAR(first.dual_objective, m.optimum, m.optimum * 1e-6);
    }
    EXPECT_GT(first.factor_multiply_adds, 1e7);
    EXPECT_EQ(first_report.find(" xxx pivot error ") != std::string::npos, m.replaces);
    EXPECT_EQ(first_report.find("XXX too small or negative pivot") != std::string::npos,
              m.replaces);
    for (const int threads : {2, 4, 8}) {
      SCOPED_TRACE(threads);
      std::string report;
      const gpdual::solve_result r = solve_on(threads, report);
      EXPECT_EQ(report, first_report);
      EXPECT_EQ(r.code, first.code);
      EXPECT_EQ(r.iterations, first.iterations);
      EXPECT_EQ(r.x, first.x);
      EXPECT_EQ(r.y, first.y);
      EXPECT_EQ(r.z, first.z);
      EXPECT_EQ(r.dual_objective, first.dual_objective);
    }
  }
}

}  // namespace

namespace {

// The writer and the reader of the five files: the demo model's texts are examples/demo's files,
// which read back to the same model. A folder the reader refuses gives the reader's lines (a
// missing file named in a line of its own), one that is no gp_model a line of its own, and the
// model stays empty.
TEST(Api, FilesWrittenAndReadBackByTheLibrary) {
  const gpdual::model_file_texts f = gpdual::file_texts(demo());
  const fs::path folder = fs::path(source_dir) / "examples/demo";
  EXPECT_EQ(f.acoef, slurp(folder / "acoef.dat"));
  EXPECT_EQ(f.arowidx, slurp(folder / "arowidx.dat"));
  EXPECT_EQ(f.acolumn, slurp(folder / "acolumn.dat"));
  EXPECT_EQ(f.ccoef, slurp(folder / "ccoef.dat"));
  EXPECT_EQ(f.terms, slurp(folder / "terms.dat"));
  gpdual::gp_model g;
  ASSERT_EQ(gpdual::read_folder(folder.string(), g), "");
  const gpdual::gp_model d = demo();
  EXPECT_EQ(g.variables, d.variables);
  EXPECT_EQ(g.block_terms, d.block_terms);
  EXPECT_EQ(g.coefficients, d.coefficients);
  EXPECT_EQ(g.term_start, d.term_start);
  EXPECT_EQ(g.term_variable, d.term_variable);
  EXPECT_EQ(g.term_exponent, d.term_exponent);

  struct row {
    const char* folder;
    const char* message;
  };
  for (const row& r : {
           row{"tests/e2e/read-ccoef-not-positive",
               "  xxx ccoef.dat line 3: the coefficient is not positive\n  xxx readin error\n"},
           row{"tests/e2e/read-missing-acoef",
               "  xxx acoef.dat: cannot open: No such file or directory\n  xxx readin error\n"},
           row{"tests/e2e/solve-normality-entry-not-one",
               "  xxx acoef.dat: term 2 has 0.5 in the normality row, not 1\n"},
           row{"tests/e2e/model-terms-inconsistent", "  xxx terms.dat: the term counts add up to 5, not n = 4\n"},
       }) {
    SCOPED_TRACE(r.folder);
    gpdual::gp_model m;
    const std::string why = gpdual::read_folder(source_dir + "/" + r.folder, m);
    EXPECT_EQ(why, r.message);
    EXPECT_EQ(m.coefficients.size(), 0u);
  }
}

}  // namespace
