// Nested dissection and the automatic order on M's pattern: the counts of the factor that the
// choice rests on are the symbolic factorization's, nested dissection's order is admissible as made
// and the same on every run, and the automatic order keeps AMD's order on small patterns and takes
// nested dissection where AMD fills heavily (a grid of constraint rows).
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

#include "order/fill.hpp"
#include "order/order.hpp"
#include "solver/ordered.hpp"
#include "support/context.hpp"
#include "support/gp_systems.hpp"

namespace gpdual {
namespace {

using testing::arr1;

// M's pattern (both triangles, each row led by its diagonal) and the model's sizes.
struct m_pattern {
  i32 m = 0, n = 0, q = 0, nn = 0;
  arr1<i32> im, jm, iac, jac;
};

// A random system of the GP's shape: blocks, dense Hessian blocks or rank-one rows (tb).
m_pattern random_pattern(unsigned seed, i32 t0, std::vector<i32> blocks, i32 m, i32 per_column,
                         bool rank_one) {
  std::mt19937 g(seed);
  testing::gp_options o;
  o.t0 = t0;
  o.blocks = blocks;
  o.m = m;
  o.per_column = per_column;
  const testing::gp_system s = testing::make_gp(g, o);
  arr1<i32> tb;
  if (rank_one) {
    tb = arr1<i32>(static_cast<i32>(blocks.size()) + 1);
    tb(1) = t0;
    for (std::size_t k = 0; k < blocks.size(); ++k)
      tb(static_cast<i32>(k) + 2) = tb(static_cast<i32>(k) + 1) + blocks[k];
  }
  m_pattern p;
  p.m = s.m;
  p.n = s.n;
  p.q = rank_one_rows(tb.cview());
  p.nn = p.m + p.n + p.q;
  const i32 nm = testing::entries_of_m(s) + rank_one_entries(tb.cview()) + p.q;
  p.im = arr1<i32>(p.nn + 1);
  p.jm = arr1<i32>(2 * nm - p.nn);
  arr1<i32> cnt(p.nn);
  sym_m_full(s.m, s.n, s.ih.cview(), s.jh.cview(), s.iac.cview(), s.jac.cview(), tb.cview(),
             p.im.view(), p.jm.view(), cnt.view());
  p.iac = s.iac;
  p.jac = s.jac;
  return p;
}

// A k x k x l grid of variables (constraint rows 2..k²l+1 after the normality row 1), one
// objective term on row 1 and a term for every pair of neighbours, touching both (t_a / t_b),
// with a diagonal Hessian: A E⁻¹ Aᵀ is the grid's graph, on which minimum degree fills more than
// nested dissection does.
m_pattern grid_pattern(i32 k, i32 l = 1) {
  std::vector<std::vector<i32>> rows_of_term{{1}};
  const auto var = [k](i32 i, i32 j, i32 h) { return 2 + (h * k + i) * k + j; };
  for (i32 h = 0; h < l; ++h) {
    for (i32 i = 0; i < k; ++i) {
      for (i32 j = 0; j < k; ++j) {
        if (j + 1 < k) rows_of_term.push_back({var(i, j, h), var(i, j + 1, h)});
        if (i + 1 < k) rows_of_term.push_back({var(i, j, h), var(i + 1, j, h)});
        if (h + 1 < l) rows_of_term.push_back({var(i, j, h), var(i, j, h + 1)});
      }
    }
  }
  m_pattern p;
  p.m = k * k * l + 1;
  p.n = static_cast<i32>(rows_of_term.size());
  p.nn = p.m + p.n;
  std::vector<std::vector<i32>> rows(static_cast<std::size_t>(p.nn) + 1);
  std::vector<i32> iac{1}, jac;
  for (i32 t = 1; t <= p.n; ++t) {
    rows[static_cast<std::size_t>(t)].push_back(t);
    for (const i32 r : rows_of_term[static_cast<std::size_t>(t) - 1]) {
      rows[static_cast<std::size_t>(t)].push_back(p.n + r);
      rows[static_cast<std::size_t>(p.n + r)].push_back(t);
      jac.push_back(r);
    }
    iac.push_back(static_cast<i32>(jac.size()) + 1);
  }
  std::vector<i32> im{1}, jm;
  for (i32 r = 1; r <= p.nn; ++r) {
    if (r > p.n) jm.push_back(r);  // the diagonal first
    for (const i32 j : rows[static_cast<std::size_t>(r)]) jm.push_back(j);
    im.push_back(static_cast<i32>(jm.size()) + 1);
  }
  p.im = arr1<i32>(im);
  p.jm = arr1<i32>(jm);
  p.iac = arr1<i32>(iac);
  p.jac = arr1<i32>(jac);
  return p;
}

struct made {
  std::string name;
  arr1<i32> order;
};

made run_order(const elimination_order& o, const m_pattern& p) {
  const i64 nz = p.im(p.nn + 1) - 1 - p.nn;
  made r{"", arr1<i32>(p.nn)};
  r.name = o.order(p.nn, p.n, p.im.cview(), p.jm.cview(), r.order.view(),
                   testing::test_pool(narrow(o.work_words(p.nn, nz))));
  return r;
}

std::vector<m_pattern> small_patterns() {
  return {random_pattern(3, 10, {3, 4, 1}, 6, 2, false),
          random_pattern(5, 150, {20, 15, 30, 10, 25}, 60, 3, false),
          random_pattern(5, 150, {20, 15, 30, 10, 25}, 60, 3, true),
          random_pattern(6, 200, {40, 40, 20}, 100, 1, true), grid_pattern(12)};
}

class NestedDissection : public testing::captured_context {};

// The counts of U for an order with every row behind its terms are ssf's entries and pull's
// multiply-adds for the same order; the solver's admissible order leaves such an order as it is.
// Nested dissection's is such an order as made, AMD's and CAMD's once their rows are moved.
TEST_F(NestedDissection, CountsAreTheSymbolicFactorizations) {
  for (const m_pattern& p : small_patterns()) {
    for (const elimination_order* o :
         {&amd_elimination_order(), &camd_elimination_order(), &nd_elimination_order()}) {
      SCOPED_TRACE(std::string(o->name) + " nn " + std::to_string(p.nn));
      made r = run_order(*o, p);
      arr1<i32> before = r.order;
      terms_before_rows(p.nn, p.n, p.im.cview(), p.jm.cview(), r.order.view(),
                        testing::test_pool(3 * p.nn));
      if (std::string(o->name) == "nd") {
        EXPECT_EQ(r.order.v, before.v);
      }
      arr1<i32> perm(p.nn), iperm(p.nn), cnt(p.nn), lnk(p.nn), mrg(p.nn), iua(p.nn),
          iu(p.nn + 1), iju(p.nn);
      arr1<double> sgn(p.nn);
      ASSERT_TRUE(admissible_order(p.m, p.n, p.q, p.iac.cview(), p.jac.cview(), r.order.cview(),
                                   perm.view(), iperm.view(), cnt.view(), sgn.view()));
      EXPECT_EQ(perm.v, r.order.v);
      const i32 nsp = 40 * p.nn + 2000;
      arr1<i32> ju(nsp);
      i32 flag = -1, nju = 0, nu = 0;
      ssf(cx, p.n, p.nn, perm.cview(), iperm.cview(), p.im.cview(), p.jm.cview(), iju.view(),
          ju.view(), iua.view(), iu.view(), nsp, lnk.view(), mrg.view(), flag, nju, nu);
      ASSERT_EQ(flag, 0);
      const factor_counts c = count_factor(p.nn, p.im.cview(), p.jm.cview(), r.order.cview(),
                                           testing::test_pool(4 * p.nn));
      EXPECT_EQ(c.entries, nu);
      EXPECT_EQ(c.multiply_adds, pull_multiply_adds(p.nn, iu.cview()));
    }
  }
}

// On patterns whose factor is light the automatic order is AMD's, entry for entry (so a small
// model's solve and report are amd's); nested dissection's order is the same on every run.
TEST_F(NestedDissection, TheAutomaticOrderKeepsAmdsOnLightFactors) {
  for (const m_pattern& p : small_patterns()) {
    SCOPED_TRACE("nn " + std::to_string(p.nn));
    const made amd = run_order(amd_elimination_order(), p);
    const made chosen = run_order(automatic_elimination_order(), p);
    EXPECT_EQ(amd.name, "amd");
    EXPECT_EQ(chosen.name, "amd");
    EXPECT_EQ(chosen.order.v, amd.order.v);
    const made nd = run_order(nd_elimination_order(), p);
    EXPECT_EQ(nd.name, "nd");
    EXPECT_EQ(run_order(nd_elimination_order(), p).order.v, nd.order.v);
    for (i32 k = 1; k <= p.n; ++k) ASSERT_EQ(nd.order(k), k);  // the term rows first
  }
}

// A grid of 16 x 16 x 16 constraint rows: AMD's factor takes 3.4e7 multiply-adds (past
// nd_least_madds and nd_madds_per_entry a entry), nested dissection's under half of that, and the
// automatic order takes nested dissection's.
TEST_F(NestedDissection, TheAutomaticOrderTakesNestedDissectionOnAGrid) {
  const m_pattern p = grid_pattern(16, 16);
  made amd = run_order(amd_elimination_order(), p);
  terms_before_rows(p.nn, p.n, p.im.cview(), p.jm.cview(), amd.order.view(),
                    testing::test_pool(3 * p.nn));
  const made nd = run_order(nd_elimination_order(), p);
  const factor_counts a =
      count_factor(p.nn, p.im.cview(), p.jm.cview(), amd.order.cview(), testing::test_pool(4 * p.nn));
  const factor_counts d =
      count_factor(p.nn, p.im.cview(), p.jm.cview(), nd.order.cview(), testing::test_pool(4 * p.nn));
  EXPECT_GE(a.multiply_adds, tuning.nd_least_madds);
  EXPECT_GE(a.multiply_adds, tuning.nd_madds_per_entry * a.entries);
  EXPECT_LE(d.multiply_adds, tuning.nd_share * a.multiply_adds)
      << d.multiply_adds << " against " << a.multiply_adds;
  const made chosen = run_order(automatic_elimination_order(), p);
  EXPECT_EQ(chosen.name, "nd");
  EXPECT_EQ(chosen.order.v, nd.order.v);
}

// Orders made on four threads at once, each with its own work, are the order made alone.
TEST_F(NestedDissection, OrdersOnThreadsAtOnceAreTheOrderAlone) {
  const m_pattern p = grid_pattern(12, 12);
  const made alone = run_order(nd_elimination_order(), p);
  const i64 nz = p.im(p.nn + 1) - 1 - p.nn;
  const i32 words = narrow(nd_elimination_order().work_words(p.nn, nz));
  std::vector<arr1<i32>> orders(4, arr1<i32>(p.nn));
  std::vector<std::string> names(4);
  {
    std::vector<std::jthread> threads;
    for (std::size_t t = 0; t < orders.size(); ++t) {
      threads.emplace_back([&, t] {
        for (int pass = 0; pass < 3; ++pass)
          names[t] = nd_elimination_order().order(
              p.nn, p.n, p.im.cview(), p.jm.cview(), orders[t].view(),
              testing::test_pool(4 * words).from(1 + static_cast<i32>(t) * words));
      });
    }
  }
  for (std::size_t t = 0; t < orders.size(); ++t) {
    EXPECT_EQ(names[t], "nd");
    EXPECT_EQ(orders[t].v, alone.order.v) << "thread " << t;
  }
}

}  // namespace
}  // namespace gpdual
