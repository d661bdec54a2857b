// The orders through the library: the default (auto) solves a small model exactly as amd does and
// says so, takes nested dissection on a model whose constraint rows form a 3-D grid, where it
// ends at the closed-form optimum as amd does, and CAMD's order on a floorplan.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gpdual/gpdual.hpp"
#include "support/demo_model.hpp"

namespace {

using gpdual::engine_order;

// minimize sum_v (t_v + 1/t_v) subject to t_a / (2 t_b) <= 1 for every pair of neighbours (a, b)
// of a k x k x k grid: t = 1 is feasible and minimizes every objective term, so the optimum is 2 k³
// at t = 1. Each constraint's term touches two variables: A E⁻¹ Aᵀ has the grid's graph.
gpdual::gp_model grid_model(int k) {
  gpdual::gp_model g;
  g.variables = k * k * k;
  const auto var = [k](int i, int j, int h) { return 1 + (h * k + i) * k + j; };
  g.term_start = {0};
  const auto term = [&g](double c, const std::vector<std::pair<int, double>>& powers) {
    gpdual::testing::add_term(g, c, powers);
  };
  for (int v = 1; v <= g.variables; ++v) {
    term(1.0, {{v, 1.0}});
    term(1.0, {{v, -1.0}});
  }
  g.block_terms = {2 * g.variables};
  for (int h = 0; h < k; ++h) {
    for (int i = 0; i < k; ++i) {
      for (int j = 0; j < k; ++j) {
        const int a = var(i, j, h);
        for (const int b : {j + 1 < k ? var(i, j + 1, h) : 0, i + 1 < k ? var(i + 1, j, h) : 0,
                            h + 1 < k ? var(i, j, h + 1) : 0}) {
          if (b == 0) continue;
          term(0.5, {{a, 1.0}, {b, -1.0}});
          g.block_terms.push_back(1);
        }
      }
    }
  }
  return g;
}

// A floorplan of cells on a grid of k columns and rows (bench/gpgen.py's floorplan, areas and
// aspect bounds of a fixed cycle): each cell has a width w, a height h and its right and top edges
// X, Y; w h >= A, w/h and h/w <= alpha; X(left) + w <= X in each row, Y(below) + h <= Y in each
// column, the last cell of a row within the width W, of a column within the height H; minimize
// W H. Its constraints of one and two terms make AMD's factor several times CAMD's.
gpdual::gp_model floorplan_model(int k) {
  gpdual::gp_model g;
  g.term_start = {0};
  const auto term = [&g](double c, const std::vector<std::pair<int, double>>& powers) {
    gpdual::testing::add_term(g, c, powers);
  };
  const auto cell = [k](int a, int b, int part) { return 1 + 4 * (a * k + b) + part; };
  const int width = 4 * k * k + 1, height = width + 1;
  g.variables = height;
  term(1.0, {{width, 1.0}, {height, 1.0}});
  g.block_terms = {1};
  const auto constraint = [&g](int terms) { g.block_terms.push_back(terms); };
  for (int a = 0; a < k; ++a) {
    for (int b = 0; b < k; ++b) {
      const int w = cell(a, b, 0), h = cell(a, b, 1), x = cell(a, b, 2), y = cell(a, b, 3);
      const double area = 1.0 + (a * k + b) % 4, alpha = 1.5 + 0.5 * ((a + b) % 3);
      term(area, {{w, -1.0}, {h, -1.0}});
      constraint(1);
      term(1.0 / alpha, {{w, 1.0}, {h, -1.0}});
      constraint(1);
      term(1.0 / alpha, {{h, 1.0}, {w, -1.0}});
      constraint(1);
      if (b > 0) term(1.0, {{cell(a, b - 1, 2), 1.0}, {x, -1.0}});
      term(1.0, {{w, 1.0}, {x, -1.0}});
      constraint(b > 0 ? 2 : 1);
      if (a > 0) term(1.0, {{cell(a - 1, b, 3), 1.0}, {y, -1.0}});
      term(1.0, {{h, 1.0}, {y, -1.0}});
      constraint(a > 0 ? 2 : 1);
      if (b + 1 == k) {
        term(1.0, {{x, 1.0}, {width, -1.0}});
        constraint(1);
      }
      if (a + 1 == k) {
        term(1.0, {{y, 1.0}, {height, -1.0}});
        constraint(1);
      }
    }
  }
  return g;
}

gpdual::solve_result solve_in(const gpdual::gp_model& g, engine_order order, int threads = 1) {
  gpdual::solve_options o;
  o.order = order;
  o.threads = threads;
  o.diagnose = false;
  return gpdual::solve(g, o);
}

// A small model under the default: AMD's order, named so, and the same solve bit for bit.
TEST(Orders, TheDefaultSolvesASmallModelAsAmd) {
  const gpdual::gp_model g = grid_model(3);
  EXPECT_EQ(gpdual::solve_options{}.order, engine_order::automatic);
  const gpdual::solve_result chosen = solve_in(g, engine_order::automatic);
  const gpdual::solve_result amd = solve_in(g, engine_order::amd);
  ASSERT_EQ(chosen.code, 0) << chosen.message;
  EXPECT_EQ(chosen.order, engine_order::amd);
  EXPECT_EQ(amd.order, engine_order::amd);
  EXPECT_EQ(chosen.iterations, amd.iterations);
  EXPECT_EQ(chosen.y, amd.y);
  EXPECT_EQ(chosen.factor_entries, amd.factor_entries);
  EXPECT_NEAR(chosen.primal_objective, 54.0, 54.0 * 1e-6);
}

// The 16 x 16 x 16 grid: the default takes nested dissection, whose factor takes under 0.8 of
// AMD's multiply-adds; nd, auto and amd each end optimal at 2 k³ with t = 1, and auto's solve on
// three threads, or with a plan made by an earlier set-up, is the one on one, bit for bit
// (METIS's seed is fixed), and says nd.
TEST(Orders, TheDefaultTakesNestedDissectionOnAGrid) {
  const int k = 16;
  const gpdual::gp_model g = grid_model(k);
  const double optimum = 2.0 * k * k * k;
  std::vector<gpdual::solve_result> r;
  for (const engine_order order : {engine_order::amd, engine_order::nd, engine_order::automatic}) {
    r.push_back(solve_in(g, order));
    const gpdual::solve_result& s = r.back();
    SCOPED_TRACE(std::string(gpdual::order_name(order)));
    ASSERT_EQ(s.code, 0) << s.message;
    EXPECT_NEAR(s.primal_objective, optimum, optimum * 1e-6);
    EXPECT_NEAR(s.dual_objective, optimum, optimum * 1e-6);
    for (const double t : s.t) ASSERT_NEAR(t, 1.0, 1e-4);
  }
  EXPECT_EQ(r[0].order, engine_order::amd);
  EXPECT_EQ(r[1].order, engine_order::nd);
  EXPECT_EQ(r[2].order, engine_order::nd);
  EXPECT_GE(r[0].factor_multiply_adds, gpdual::tuning.nd_least_madds);
  EXPECT_LE(r[1].factor_multiply_adds, gpdual::tuning.nd_share * r[0].factor_multiply_adds);
  EXPECT_EQ(r[2].factor_multiply_adds, r[1].factor_multiply_adds);
  EXPECT_EQ(r[2].y, r[1].y);
  const gpdual::solve_result threaded = solve_in(g, engine_order::automatic, 3);
  EXPECT_EQ(threaded.order, engine_order::nd);
  EXPECT_EQ(threaded.y, r[2].y);
  gpdual::solve_options o;
  o.diagnose = false;
  gpdual::solve_plan plan(g, o);
  const gpdual::solve_result planned = gpdual::solve(g, o, plan);
  EXPECT_EQ(plan.reuses(), 1);
  EXPECT_EQ(planned.order, engine_order::nd);
  EXPECT_EQ(planned.y, r[2].y);
}

// A 32 x 32 floorplan (7,200 terms): AMD's factor is heavy (past camd_least_madds and
// camd_madds_per_entry a entry) and CAMD's takes under camd_share of it, so the default takes
// CAMD's order and says so, solving as camd does bit for bit; amd, camd and auto end at the same
// certified optimum.
TEST(Orders, TheDefaultTakesCamdOnAFloorplan) {
  const gpdual::gp_model g = floorplan_model(32);
  std::vector<gpdual::solve_result> r;
  for (const engine_order order : {engine_order::amd, engine_order::camd, engine_order::automatic}) {
    r.push_back(solve_in(g, order));
    SCOPED_TRACE(std::string(gpdual::order_name(order)));
    ASSERT_EQ(r.back().code, 0) << r.back().message;
  }
  const gpdual::solve_result &amd = r[0], &camd = r[1], &chosen = r[2];
  EXPECT_GE(amd.factor_multiply_adds, gpdual::tuning.camd_least_madds);
  EXPECT_GE(amd.factor_multiply_adds,
            gpdual::tuning.camd_madds_per_entry * static_cast<double>(amd.factor_entries));
  EXPECT_LE(camd.factor_multiply_adds, gpdual::tuning.camd_share * amd.factor_multiply_adds);
  EXPECT_LT(camd.factor_multiply_adds, gpdual::tuning.nd_least_madds);  // METIS is not tried
  EXPECT_EQ(chosen.order, engine_order::camd);
  EXPECT_EQ(chosen.factor_multiply_adds, camd.factor_multiply_adds);
  EXPECT_EQ(chosen.pool_words, camd.pool_words);
  EXPECT_EQ(chosen.iterations, camd.iterations);
  EXPECT_EQ(chosen.y, camd.y);
  EXPECT_NEAR(camd.primal_objective, amd.primal_objective, 1e-6 * amd.primal_objective);
  EXPECT_NEAR(camd.dual_objective, amd.dual_objective, 1e-6 * amd.dual_objective);
}

}  // namespace
