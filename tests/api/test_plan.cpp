// A solve with a plan takes the order and symbolic factorization kept from an earlier solve of the
// same pattern. Its result must be the one of a solve without a plan, bit for bit (report, values,
// pool words, the diagnosis), whether the plan is taken, refilled for another pattern or busy.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "gpdual/gpdual.hpp"
#include "support/demo_model.hpp"
#include "support/report.hpp"

namespace {

// n gates in a line, each driving the next one or two: sizes x_i >= 1 (variables 1..n), arrival
// times T_i (n+1..2n), delay D (2n+1); minimize D subject to sum x_i <= amax,
// 0.69/x_i (x_i + 1.5 x_(i+1) + 1.5 x_(i+2)) + T_(i-1) <= T_i, T_i <= D. `load` scales the 1.5s.
gpdual::gp_model gates(int n, double amax, double load = 1.5) {
  gpdual::gp_model g;
  g.variables = 2 * n + 1;
  g.term_start = {0};
  const auto term = [&g](double c, const std::vector<std::pair<int, double>>& powers) {
    gpdual::testing::add_term(g, c, powers);
  };
  const int D = 2 * n + 1;
  const auto T = [n](int i) { return n + i; };
  term(1.0, {{D, 1.0}});
  g.block_terms.push_back(1);
  for (int i = 1; i <= n; ++i) term(1.0 / amax, {{i, 1.0}});
  g.block_terms.push_back(n);
  for (int i = 1; i <= n; ++i) {
    int terms = 1;
    term(0.69, {{T(i), -1.0}});
    for (int j = i + 1; j <= i + 1 + (i % 2) && j <= n; ++j, ++terms)
      term(0.69 * load, {{j, 1.0}, {i, -1.0}, {T(i), -1.0}});
    if (i > 1) {
      term(1.0, {{T(i - 1), 1.0}, {T(i), -1.0}});
      ++terms;
    }
    g.block_terms.push_back(terms);
    term(1.0, {{i, -1.0}});
    g.block_terms.push_back(1);
    term(1.0, {{T(i), 1.0}, {D, -1.0}});
    g.block_terms.push_back(1);
  }
  return g;
}

bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() &&
         (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

struct solved {
  gpdual::solve_result r;
  std::string report;
};

solved run(const gpdual::gp_model& g, gpdual::solve_options o, gpdual::solve_plan* plan) {
  solved s;
  o.report_text = &s.report;
  s.r = plan != nullptr ? gpdual::solve(g, o, *plan) : gpdual::solve(g, o);
  s.report = gpdual::testing::mask_times(s.report);
  return s;
}

void expect_same(const solved& a, const solved& b, const std::string& what) {
  SCOPED_TRACE(what);
  EXPECT_EQ(a.report, b.report);
  EXPECT_EQ(a.r.code, b.r.code);
  EXPECT_EQ(a.r.message, b.r.message);
  EXPECT_EQ(a.r.iterations, b.r.iterations);
  EXPECT_TRUE(same_bits(a.r.x, b.r.x));
  EXPECT_TRUE(same_bits(a.r.y, b.r.y));
  EXPECT_TRUE(same_bits(a.r.z, b.r.z));
  EXPECT_TRUE(same_bits(a.r.t, b.r.t));
  EXPECT_TRUE(same_bits(a.r.dual_weights, b.r.dual_weights));
  EXPECT_TRUE(same_bits(a.r.dual_weights_low, b.r.dual_weights_low));
  EXPECT_TRUE(same_bits(a.r.constraint_values, b.r.constraint_values));
  EXPECT_TRUE(same_bits(a.r.sensitivities, b.r.sensitivities));
  EXPECT_TRUE(same_bits(a.r.primal_objective, b.r.primal_objective));
  EXPECT_TRUE(same_bits(a.r.dual_objective, b.r.dual_objective));
  EXPECT_TRUE(same_bits(a.r.primal_infeasibility, b.r.primal_infeasibility));
  EXPECT_EQ(a.r.pool_words, b.r.pool_words);
  EXPECT_EQ(a.r.factor_entries, b.r.factor_entries);
  EXPECT_TRUE(same_bits(a.r.factor_multiply_adds, b.r.factor_multiply_adds));
  EXPECT_EQ(a.r.outcome.code, b.r.outcome.code);
  EXPECT_EQ(a.r.outcome.attained, b.r.outcome.attained);
  EXPECT_EQ(a.r.outcome.relaxation.size(), b.r.outcome.relaxation.size());
}

gpdual::solve_options with_order(gpdual::engine_order order, bool rank_one = true) {
  gpdual::solve_options o;
  o.order = order;
  o.rank_one = rank_one;
  return o;
}

// A sweep of the area bound (coefficients only, infeasible points among them), with amd and camd,
// with and without the rank-one rows: each point with the plan as alone; the plan taken by all
// points after the first.
TEST(Plan, SweepPointsMatchSolvesAlone) {
  for (const auto& [order, rank_one] : {std::pair{gpdual::engine_order::amd, true},
                                        {gpdual::engine_order::camd, true},
                                        {gpdual::engine_order::amd, false}}) {
    gpdual::solve_plan plan;
    const gpdual::solve_options o = with_order(order, rank_one);
    const std::vector<double> amax = {120.0, 150.0, 200.0, 30.0, 400.0, 130.0};  // 30: too small
    for (const double a : amax) {
      const gpdual::gp_model g = gates(40, a);
      const solved alone = run(g, o, nullptr);
      const solved planned = run(g, o, &plan);
      expect_same(alone, planned, "amax " + std::to_string(a));
      EXPECT_EQ(alone.r.outcome.code, a == 30.0 ? 2 : 0) << a;
    }
    EXPECT_TRUE(plan.filled());
    EXPECT_EQ(plan.reuses(), static_cast<std::int64_t>(amax.size()) - 1);
    EXPECT_GT(plan.pool_words(), 0);
  }
}

// Models of another pattern with the same plan (more gates; an exponent changed; an exponent
// become 0, whose entry the set-up drops; another order) are solved in full, as alone, and the
// plan then holds the new pattern; a plan made by the set-up alone is taken by the first solve.
TEST(Plan, OtherPatternsAreSolvedInFull) {
  const gpdual::solve_options o = with_order(gpdual::engine_order::amd);
  gpdual::gp_model zero = gates(30, 150.0);
  zero.term_exponent[zero.term_start[5]] = 0.0;
  gpdual::gp_model squared = gates(30, 150.0);
  squared.term_exponent[squared.term_start[40]] = 2.0;
  gpdual::solve_plan plan(gates(30, 100.0), o);
  EXPECT_TRUE(plan.filled());
  EXPECT_EQ(plan.pool_words(), 0);
  struct step {
    gpdual::gp_model g;
    gpdual::solve_options o;
    std::int64_t reuses;  // after it
  };
  const std::vector<step> steps = {{gates(30, 150.0), o, 1},
                                   {gates(31, 150.0), o, 1},
                                   {gates(31, 170.0, 2.0), o, 2},
                                   {zero, o, 2},
                                   {zero, o, 3},
                                   {squared, o, 4},
                                   {gates(30, 150.0), with_order(gpdual::engine_order::camd), 4},
                                   {gates(30, 150.0), with_order(gpdual::engine_order::natural), 4},
                                   {gates(30, 180.0), with_order(gpdual::engine_order::camd), 5}};
  for (std::size_t k = 0; k < steps.size(); ++k) {
    expect_same(run(steps[k].g, steps[k].o, nullptr), run(steps[k].g, steps[k].o, &plan),
                "step " + std::to_string(k));
    EXPECT_EQ(plan.reuses(), steps[k].reuses) << "step " << k;
  }
  // A model the set-up refuses leaves the plan empty, and solves as alone.
  gpdual::gp_model bad = gates(5, 10.0);
  bad.term_variable[0] = 99;
  gpdual::solve_plan empty(bad, o);
  EXPECT_FALSE(empty.filled());
  expect_same(run(bad, o, nullptr), run(bad, o, &empty), "refused");
}

// One plan shared by threads: a solve that finds it in use runs without it; every result is the
// one alone.
TEST(Plan, SharedByThreads) {
  const gpdual::solve_options o = with_order(gpdual::engine_order::amd);
  gpdual::solve_plan plan;
  std::vector<solved> alone, planned(8);
  for (int k = 0; k < 8; ++k) alone.push_back(run(gates(40, 100.0 + 10 * k), o, nullptr));
  std::vector<std::thread> threads;
  for (int k = 0; k < 8; ++k)
    threads.emplace_back([&, k] { planned[k] = run(gates(40, 100.0 + 10 * k), o, &plan); });
  for (std::thread& t : threads) t.join();
  for (int k = 0; k < 8; ++k) expect_same(alone[k], planned[k], "thread " + std::to_string(k));
}

// A thread keeps the pool of a small solve for its next one: every solve on it, after a larger or a
// smaller one, after an infeasible one, with the camd or natural order, with a pool given that
// holds the model or one that does not, is the one of a fresh thread, bit for bit (the words a
// solve left behind are cleared).
TEST(Plan, KeptPoolsLeaveNoTrace) {
  std::vector<std::pair<gpdual::gp_model, gpdual::solve_options>> cases;
  for (const int n : {40, 3, 120, 10})
    cases.push_back({gates(n, 4.0 * n), with_order(gpdual::engine_order::amd)});
  cases.push_back({gates(30, 10.0), with_order(gpdual::engine_order::camd)});  // infeasible
  cases.push_back({gates(20, 80.0), with_order(gpdual::engine_order::natural)});
  for (const std::int64_t words : {std::int64_t{0}, std::int64_t{300}}) {  // exact; too few
    gpdual::solve_options o = with_order(gpdual::engine_order::amd);
    o.pool_words = words > 0 ? words : run(gates(60, 240.0), o, nullptr).r.pool_words;
    cases.push_back({gates(60, 240.0), o});
  }
  std::vector<solved> fresh(cases.size()), kept;
  for (std::size_t k = 0; k < cases.size(); ++k) {
    std::thread t([&, k] { fresh[k] = run(cases[k].first, cases[k].second, nullptr); });
    t.join();
  }
  std::thread t([&] {
    for (int pass = 0; pass < 2; ++pass)
      for (const auto& [g, o] : cases) kept.push_back(run(g, o, nullptr));
  });
  t.join();
  for (std::size_t k = 0; k < kept.size(); ++k)
    expect_same(fresh[k % cases.size()], kept[k], "solve " + std::to_string(k));
  EXPECT_EQ(fresh[4].r.outcome.code, gpdual::infeasible);
  EXPECT_EQ(fresh[6].r.code, gpdual::optimal);
  EXPECT_EQ(fresh[7].r.code, gpdual::insufficient_space);
}

}  // namespace
