// The ordered engine mode below the iteration: AMD's order made admissible, the symbolic factor in
// that order, M placed through the position map, pull and sns, against dense computations.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/gp_systems.hpp"
#include "support/context.hpp"
#include "dense/supernodal.hpp"
#include "dense/team.hpp"
#include "order/order.hpp"
#include "solver/ordered.hpp"

namespace gpdual {
namespace {

using testing::arr1;
using testing::dense_m;
using testing::dense_solve;
using testing::dependency;
using testing::factor_case;
using testing::factor_cases;
using testing::gp_system;

constexpr double tol = pivot_tolerance;

// The ordered mode's storage for one system: AMD's order made admissible, U's pattern, the map.
struct ordered_factor {
  i32 nn = 0, nm = 0, nju = 0, nu = 0, flag = -1;
  bool admissible = false;
  arr1<i32> im, jm, perm, iperm, iua, iu, iju, ju, map, pos, lst;
  arr1<double> sgn, d, u, wrow;
};

// tb: the rank-one blocks of M (ordered.hpp), empty for the dense form.
ordered_factor order_and_factor_symbolically(solve_context& cx, gp_system& s,
                                             const elimination_order& order, civec tb = {}) {
  ordered_factor f;
  const i32 q = rank_one_rows(tb);
  const i32 m = s.m, n = s.n, nn = m + n + q;
  f.nn = nn;
  f.nm = testing::entries_of_m(s) + rank_one_entries(tb) + q;
  f.im = arr1<i32>(nn + 1);
  f.jm = arr1<i32>(2 * f.nm - nn);
  arr1<i32> cnt(nn);
  sym_m_full(m, n, s.ih.cview(), s.jh.cview(), s.iac.cview(), s.jac.cview(), tb, f.im.view(),
             f.jm.view(), cnt.view());

  const i32 words = static_cast<i32>(order.work_words(nn, 2 * (f.nm - nn)));
  arr1<i32> asked(nn);
  order.order(nn, n, f.im.cview(), f.jm.cview(), asked.view(), testing::test_pool(words));
  f.perm = arr1<i32>(nn);
  f.iperm = arr1<i32>(nn);
  f.sgn = arr1<double>(nn);
  f.admissible = admissible_order(m, n, q, s.iac.cview(), s.jac.cview(), asked.cview(),
                                  f.perm.view(), f.iperm.view(), cnt.view(), f.sgn.view());

  const i32 nsp = nn * nn;
  f.iua = arr1<i32>(nn);
  f.iu = arr1<i32>(nn + 1);
  f.iju = arr1<i32>(nn);
  f.ju = arr1<i32>(nsp + nn);
  arr1<i32> lnk(nn), mrg(nn);
  ssf(cx, n, nn, f.perm.cview(), f.iperm.cview(), f.im.cview(), f.jm.cview(), f.iju.view(),
      vec1<i32>(f.ju.v.data(), nsp), f.iua.view(), f.iu.view(), nsp, lnk.view(), mrg.view(), f.flag,
      f.nju, f.nu);
  if (f.flag != 0) return f;
  f.map = arr1<i32>(f.nm);
  map_m(m, n, s.ih.cview(), s.jh.cview(), s.iac.cview(), s.jac.cview(), tb, f.iperm.cview(),
        f.iu.cview(), f.iju.cview(), vec1<const i32>(f.ju.v.data(), f.nju), f.map.view());
  f.d = arr1<double>(nn, 7.0);  // stale values: the fill must overwrite every one
  f.u = arr1<double>(f.nu, 7.0);
  f.wrow = arr1<double>(nn);
  f.pos = arr1<i32>(nn);
  f.lst = arr1<i32>(nn);
  return f;
}

void fill(const gp_system& s, ordered_factor& f, civec tb = {}, crvec sk = {}) {
  fill_m(s.m, s.n, s.ih.cview(), s.jh.cview(), s.hv.cview(), s.iac.cview(), s.ac.cview(), tb, sk,
         s.x.cview(), s.z.cview(), f.map.cview(), f.d.view(), f.u.view());
}

testing::gp_system make(unsigned seed, i32 t0, std::vector<i32> blocks, i32 m, i32 per_column,
                        std::vector<dependency> deps = {}) {
  std::mt19937 g(seed);
  testing::gp_options o;
  o.t0 = t0;
  o.blocks = std::move(blocks);
  o.m = m;
  o.per_column = per_column;
  o.deps = std::move(deps);
  return testing::make_gp(g, o);
}

// Every order of the library.
const elimination_order* const orders[] = {&amd_elimination_order(), &camd_elimination_order(),
                                           &nd_elimination_order(),
                                           &automatic_elimination_order()};

class Ordered : public testing::captured_context {};

// M placed through the map, read back from (d, u) in the original numbering, is M entry for
// entry, every fill position 0; the map sends no two entries to one place.
TEST_F(Ordered, FillThroughTheMapIsTheDenseMatrix) {
  struct row {
    unsigned seed;
    i32 t0;
    std::vector<i32> blocks;
    i32 m, per_column;
  };
  for (const row& r : {row{21, 1, {}, 1, 0}, row{22, 3, {2}, 2, 1}, row{23, 12, {3, 5, 1}, 7, 2},
                       row{24, 60, {10, 20, 4}, 30, 3}}) {
    for (const elimination_order* order : orders) {
      SCOPED_TRACE(std::string(order->name) + " seed " + std::to_string(r.seed));
      gp_system s = make(r.seed, r.t0, r.blocks, r.m, r.per_column);
      ordered_factor f = order_and_factor_symbolically(cx, s, *order);
      ASSERT_EQ(f.flag, 0);
      EXPECT_TRUE(f.admissible);
      fill(s, f);

      std::set<i32> targets(f.map.v.begin() + 1, f.map.v.end());
      EXPECT_EQ(static_cast<i32>(targets.size()), f.nm);

      const i32 nn = f.nn;
      testing::dense got(nn, nn);
      for (i32 k = 1; k <= nn; ++k) {
        got(f.perm(k), f.perm(k)) = f.d(k);
        const i32 off = f.iju(k) - f.iu(k);
        for (i32 p = f.iu(k); p < f.iu(k + 1); ++p) {
          const i32 c = f.ju(off + p);
          ASSERT_GT(c, k);
          got(f.perm(k), f.perm(c)) = f.u(p);
          got(f.perm(c), f.perm(k)) = f.u(p);
        }
      }
      const testing::dense want = dense_m(s);
      for (i32 i = 1; i <= nn; ++i)
        for (i32 j = 1; j <= nn; ++j)
          ASSERT_EQ(got(i, j), want(i, j)) << "(" << i << ", " << j << ")";
    }
  }
}

// The admissible order keeps every constraint row behind all the terms of its row of A, whatever
// order was asked for; an order that is not a permutation gives the natural one. A rank-one row
// (6, when q = 1) stays where it was asked for, with a negative expected pivot.
TEST(AdmissibleOrder, ConstraintRowsFollowTheirTerms) {
  // n = 3 terms, m = 2 rows: A(1, 1), A(1, 2), A(2, 2), A(2, 3) by columns.
  const arr1<i32> iac{1, 2, 4, 5}, jac{1, 1, 2, 2};
  struct row {
    i32 q;
    std::vector<i32> asked, perm;
    bool valid;
  };
  for (const row& r : {row{0, {1, 2, 3, 4, 5}, {1, 2, 3, 4, 5}, true},
                       row{0, {4, 5, 3, 2, 1}, {3, 2, 5, 1, 4}, true},  // row 2 waits for term 2
                       row{0, {5, 1, 4, 3, 2}, {1, 3, 2, 4, 5}, true},  // both wait for term 2
                       row{0, {2, 4, 1, 3, 5}, {2, 1, 4, 3, 5}, true},
                       row{0, {1, 1, 2, 3, 4}, {1, 2, 3, 4, 5}, false},  // repeated
                       row{0, {1, 2, 3, 4, 6}, {1, 2, 3, 4, 5}, false},  // out of range
                       row{1, {6, 4, 5, 3, 2, 1}, {6, 3, 2, 5, 1, 4}, true},
                       row{1, {4, 5, 1, 2, 3, 6}, {1, 2, 4, 3, 5, 6}, true},
                       row{1, {1, 2, 3, 4, 7, 5}, {1, 2, 3, 4, 5, 6}, false}}) {
    const i32 nn = 5 + r.q;
    arr1<i32> perm(nn), iperm(nn), cnt(2);
    arr1<double> sgn(nn);
    EXPECT_EQ(admissible_order(2, 3, r.q, iac.cview(), jac.cview(), arr1<i32>(r.asked).cview(),
                               perm.view(), iperm.view(), cnt.view(), sgn.view()),
              r.valid);
    EXPECT_EQ(perm.entries(), r.perm);
    for (i32 k = 1; k <= nn; ++k) {
      EXPECT_EQ(iperm(perm(k)), k);
      EXPECT_EQ(sgn(k), perm(k) == 4 || perm(k) == 5 ? 1.0 : -1.0);
    }
  }
}

// The k of every " xxx pivot error k ..." line of a factorization's output, in order.
std::vector<i32> replaced_in(const std::string& out) {
  std::vector<i32> ks;
  const std::string mark = " xxx pivot error ";
  for (std::size_t p = out.find(mark); p != std::string::npos; p = out.find(mark, p + 1))
    ks.push_back(std::stoi(out.substr(p + mark.size())));
  return ks;
}

// pull and sns in AMD's admissible order solve M sol = rhs like a dense elimination; with
// dependent rows of A the replaced pivots are constraint rows, one per dependency, their solution
// entries exactly 0, and the rest solves the system without those rows and columns.
TEST_F(Ordered, FactorAndSolvesMatchDenseSolves) {
  for (const factor_case& r : factor_cases(tol)) {
    for (const elimination_order* order : orders) {
      SCOPED_TRACE(std::string(order->name) + " seed " + std::to_string(r.seed));
      out.clear();
      gp_system s = make(r.seed, r.t0, r.blocks, r.m, r.per_column, r.deps);
      const i32 n = s.n, nn = s.m + s.n;
      ordered_factor f = order_and_factor_symbolically(cx, s, *order);
      ASSERT_EQ(f.flag, 0);
      fill(s, f);
      cx.pivot(1) = f.nju;
      i32 nbad = -1;
      pull(cx, nn, f.d.view(), f.iju.cview(), vec1<i32>(f.ju.v.data(), f.nju + nn), f.iu.cview(),
           f.u.view(), f.pos.view(), f.lst.view(), f.wrow.view(), r.t, nbad, f.sgn.cview());
      EXPECT_EQ(nbad, cx.pivot(2));
      EXPECT_EQ(cx.pivot(2), static_cast<i32>(r.deps.size())) << out;

      // Replaced pivots in elimination positions; the rows of M they stand for.
      std::vector<i32> gone;
      for (i32 q = 1; q <= cx.pivot(2); ++q) {
        const i32 k = f.ju(f.nju + q);
        if (q > 1) {
          EXPECT_GT(k, f.ju(f.nju + q - 1));
        }
        EXPECT_EQ(f.d(k), 1.0);
        gone.push_back(f.perm(k));
      }
      for (i32 i : gone) EXPECT_GT(i, n) << "a term pivot was replaced";
      for (const dependency& d : r.deps) {
        if (d.kind == dependency::empty) {
          EXPECT_NE(std::find(gone.begin(), gone.end(), n + d.r), gone.end());
        }
      }

      std::vector<i32> keep;
      for (i32 i = 1; i <= nn; ++i)
        if (std::find(gone.begin(), gone.end(), i) == gone.end()) keep.push_back(i);
      const testing::dense mm = dense_m(s);
      std::mt19937 g(r.seed + 100);
      for (int q = 0; q < 3; ++q) {
        arr1<double> rhs(nn), sol(nn, 99.0), wk(nn);
        for (i32 i = 1; i <= nn; ++i) rhs(i) = testing::uniform(g, -1, 1);
        sns(cx, nn, f.perm.cview(), f.d.cview(), f.iju.cview(), f.ju.cview(), f.iu.cview(),
            f.u.cview(), sol.view(), rhs.cview(), wk.view());
        for (i32 i : gone) EXPECT_EQ(sol(i), 0.0) << "replaced " << i;
        const std::vector<double> ref = dense_solve(mm, keep, rhs);
        double diff = 0, size = 0;
        for (std::size_t a = 0; a < keep.size(); ++a) {
          diff = std::max(diff, std::abs(sol(keep[a]) - ref[a]));
          size = std::max(size, std::abs(ref[a]));
        }
        EXPECT_LT(diff / size, 1e-10);
      }
    }
  }
}

// The rank-one form of M: a block of rank_one_least_terms terms or more keeps only its diagonal
// diag(1/x) in H and gets a row of M with 1 at its terms and -S_k on the diagonal; a shorter block
// keeps its dense triangle and a row of its own.
TEST_F(Ordered, RankOneRowsGiveTheDenseFormsDirections) {
  struct row {
    unsigned seed;
    i32 t0;
    std::vector<i32> blocks;
    i32 m, per_column;
  };
  for (const row& r :
       {row{41, 2, {9}, 3, 1}, row{42, 5, {1, 10, 0, 2}, 8, 2}, row{43, 20, {30, 1, 12}, 25, 2},
        row{44, 60, {80, 20, 40, 5}, 70, 3}, row{45, 10, {150}, 40, 2}}) {
    gp_system dense_form = make(r.seed, r.t0, r.blocks, r.m, r.per_column);
    const i32 n = dense_form.n, mpn = dense_form.m + dense_form.n;
    // The blocks and their sums; H with the long blocks' columns cut to their diagonal 1/x.
    arr1<i32> tb{r.t0};
    arr1<double> sk;
    for (const i32 t : r.blocks) {
      const i32 lo = tb(tb.n()) + 1, hi = lo + t - 1;
      double sum = 0.0;
      for (i32 i = lo; i <= hi; ++i) sum += dense_form.x(i);
      tb.v.push_back(hi);
      sk.v.push_back(sum);
    }
    gp_system s = dense_form;
    std::vector<i32> ih{1}, jh;
    std::vector<double> hv;
    i32 blk = 0;  // the block of column i, 0 for the objective
    for (i32 i = 1; i <= n; ++i) {
      while (blk < tb.n() - 1 && i > tb(blk + 1)) ++blk;
      if (blk > 0 && rank_one_block(tb.cview(), blk)) {
        jh.push_back(i);
        hv.push_back(1.0 / s.x(i));
      } else {
        for (i32 p = dense_form.ih(i); p < dense_form.ih(i + 1); ++p) {
          jh.push_back(dense_form.jh(p));
          hv.push_back(dense_form.hv(p));
        }
      }
      ih.push_back(static_cast<i32>(jh.size()) + 1);
    }
    s.ih = arr1<i32>(ih);
    s.jh = arr1<i32>(jh);
    s.hv = arr1<double>(hv);
    const i32 q = rank_one_rows(tb.cview());
    ASSERT_EQ(q, static_cast<i32>(r.blocks.size()));
    const testing::dense mm = dense_m(dense_form);
    std::vector<i32> all;
    for (i32 i = 1; i <= mpn; ++i) all.push_back(i);

    for (const elimination_order* order : orders) {
      SCOPED_TRACE(std::string(order->name) + " seed " + std::to_string(r.seed));
      out.clear();
      ordered_factor f = order_and_factor_symbolically(cx, s, *order, tb.cview());
      ASSERT_EQ(f.flag, 0);
      EXPECT_TRUE(f.admissible);
      ASSERT_EQ(f.nn, mpn + q);
      fill(s, f, tb.cview(), sk.cview());
      cx.pivot(1) = f.nju;
      i32 nbad = -1;
      pull(cx, f.nn, f.d.view(), f.iju.cview(), vec1<i32>(f.ju.v.data(), f.nju + f.nn),
           f.iu.cview(), f.u.view(), f.pos.view(), f.lst.view(), f.wrow.view(), tol, nbad,
           f.sgn.cview());
      EXPECT_EQ(nbad, 0) << out;
      for (i32 k = 1; k <= f.nn; ++k) EXPECT_GT(f.sgn(k) * f.d(k), 0.0) << "pivot " << k;

      std::mt19937 g(r.seed + 200);
      for (int pass = 0; pass < 3; ++pass) {
        arr1<double> rhs(f.nn), sol(f.nn, 99.0), wk(f.nn), dense_rhs(mpn);
        for (i32 i = 1; i <= mpn; ++i) dense_rhs(i) = rhs(i) = testing::uniform(g, -1, 1);
        sns(cx, f.nn, f.perm.cview(), f.d.cview(), f.iju.cview(), f.ju.cview(), f.iu.cview(),
            f.u.cview(), sol.view(), rhs.cview(), wk.view());
        const std::vector<double> ref = dense_solve(mm, all, dense_rhs);
        double diff = 0, size = 0;
        for (i32 i = 1; i <= mpn; ++i) {
          diff = std::max(diff, std::abs(sol(i) - ref[static_cast<std::size_t>(i - 1)]));
          size = std::max(size, std::abs(ref[static_cast<std::size_t>(i - 1)]));
        }
        EXPECT_LT(diff / size, 1e-10);
      }
    }
  }
}

// The rank-one rows keep the factor linear in the terms of a block where the dense form's block
// fills: one 400-term constraint over 400 variables.
TEST_F(Ordered, RankOneRowsKeepALongBlocksFactorSparse) {
  gp_system s = make(51, 400, {400}, 401, 0);
  const i32 n = s.n;
  arr1<i32> ih(n + 1), jh(n);
  for (i32 i = 1; i <= n; ++i) ih(i) = jh(i) = i;
  ih(n + 1) = n + 1;
  const arr1<i32> tb{400, 800};
  for (const elimination_order* order : orders) {
    SCOPED_TRACE(order->name);
    ordered_factor dense_form = order_and_factor_symbolically(cx, s, *order);
    ASSERT_EQ(dense_form.flag, 0);
    EXPECT_GT(dense_form.nu, 400 * 399 / 2);  // the block's triangle
    gp_system r = s;
    r.ih = ih;
    r.jh = jh;
    r.hv = arr1<double>(n, 1.0);
    ordered_factor f = order_and_factor_symbolically(cx, r, *order, tb.cview());
    ASSERT_EQ(f.flag, 0);
    EXPECT_LT(f.nu, 10 * n);
  }
}

// The order exists to cut the work of the factorization. In the natural order the normality row
// (row 1 of A, on every objective term) is the first constraint row eliminated and couples every
// variable of the objective into one dense block; here it is eliminated last.
TEST_F(Ordered, CutsTheFactorOfAnObjectiveOnlyModel) {
  gp_system s = make(31, 400, {}, 150, 0);
  const i32 nn = s.m + s.n;
  testing::factor_storage natural = testing::symbolic(cx, s, nn * nn);
  ASSERT_EQ(natural.flag, 0);
  const double work = pull_multiply_adds(nn, natural.iu.cview());
  EXPECT_GT(work, 149.0 * 149.0 * 149.0 / 6.0);  // the dense block of rows 2..150
  for (const elimination_order* order : orders) {
    SCOPED_TRACE(order->name);
    ordered_factor f = order_and_factor_symbolically(cx, s, *order);
    ASSERT_EQ(f.flag, 0);
    EXPECT_LT(pull_multiply_adds(nn, f.iu.cview()) * 50, work);
  }
}

// The supernodal factorization against pull on the same filled M, in both orders: the same pivots
// replaced (the same rows listed, the same lines), the same factor to rounding, and solutions to
// 1e-10. Besides the dependent-row cases, systems whose dense blocks make supernodes wide enough
// for the panels, the gathered descendants and the relaxed supernodes' zeros.
std::vector<factor_case> supernodal_cases() {
  std::vector<factor_case> cases = factor_cases(tol);
  cases.push_back({51, 30, {160}, 40, 2, {}, tol});
  cases.push_back({52, 40, {90, 120, 70}, 150, 3, {}, tol});
  cases.push_back({53, 20, {200}, 60, 2, {{dependency::copy, 40, 7, 0}}, 1e-9});
  cases.push_back({54,
                   60,
                   {100, 100},
                   90,
                   3,
                   {{dependency::sum, 50, 3, 9}, {dependency::empty, 70, 0, 0}},
                   1e-9});
  // A front of several hundred columns: on the team, its panels by the task graph, with a
  // replaced pivot among them.
  cases.push_back({55, 40, {700}, 120, 3, {{dependency::copy, 90, 11, 0}}, 1e-9});
  // A front of more than a thousand columns, factored in wider panels, a replaced pivot among
  // them.
  cases.push_back({58, 40, {1100}, 120, 3, {{dependency::copy, 90, 11, 0}}, 1e-9});
  // Short constraints over 900 variables: a chain of narrow supernodes of some 900 rows below the
  // front, which a tall run takes into the front (under one of the two orders).
  cases.push_back({61, 450, std::vector<i32>(450, 6), 900, 2, {}, 1e-9});
  return cases;
}

TEST_F(Ordered, SupernodalFactorIsPulls) {
  const std::vector<factor_case> cases = supernodal_cases();
  const supernodal_kernel& kernel = blas_supernodal_kernel();
  for (const factor_case& r : cases) {
    for (const elimination_order* order : orders) {
      SCOPED_TRACE(std::string(order->name) + " seed " + std::to_string(r.seed));
      gp_system s = make(r.seed, r.t0, r.blocks, r.m, r.per_column, r.deps);
      const i32 nn = s.m + s.n;
      ordered_factor rows = order_and_factor_symbolically(cx, s, *order);
      ASSERT_EQ(rows.flag, 0);
      fill(s, rows);
      ordered_factor by_supernodes = rows;
      const vec1<i32> ju_rows(rows.ju.v.data(), rows.nju + nn);
      const vec1<i32> ju_super(by_supernodes.ju.v.data(), rows.nju + nn);

      out.clear();
      cx.pivot(1) = rows.nju;
      i32 nbad = -1;
      pull(cx, nn, rows.d.view(), rows.iju.cview(), ju_rows, rows.iu.cview(), rows.u.view(),
           rows.pos.view(), rows.lst.view(), rows.wrow.view(), r.t, nbad, rows.sgn.cview());
      const i32 replaced = cx.pivot(2);
      const std::vector<i32> pull_lines = replaced_in(out);

      out.clear();
      const std::int64_t words = kernel.work_words(1, nn, rows.iu.cview(), rows.iju.cview(), ju_super);
      const pool_store store(static_cast<i32>(words));
      const area work = store.view();
      kernel.prepare(1, nn, rows.iu.cview(), rows.iju.cview(), ju_super, work);
      cx.pivot(2) = -1;
      kernel.factor(cx, nn, by_supernodes.d.view(), rows.iju.cview(), ju_super, rows.iu.cview(),
                    by_supernodes.u.view(), work, r.t, rows.sgn.cview());
      kernel.write_back(cx, nn, rows.iju.cview(), ju_super, rows.iu.cview(),
                        by_supernodes.u.view(), work);
      EXPECT_EQ(cx.pivot(2), replaced);
      EXPECT_EQ(replaced_in(out), pull_lines);
      EXPECT_EQ(replaced, static_cast<i32>(r.deps.size()));
      for (i32 q = 1; q <= replaced; ++q) EXPECT_EQ(ju_super(rows.nju + q), ju_rows(rows.nju + q));
      EXPECT_EQ(out.find("XXX too small") != std::string::npos, replaced > 0);

      double worst = 0;
      for (i32 k = 1; k <= nn; ++k)
        worst = std::max(worst, std::abs(by_supernodes.d(k) - rows.d(k)) / std::abs(rows.d(k)));
      double usize = 0, udiff = 0;
      for (i32 p = 1; p <= rows.nu; ++p) {
        usize = std::max(usize, std::abs(rows.u(p)));
        udiff = std::max(udiff, std::abs(by_supernodes.u(p) - rows.u(p)));
      }
      EXPECT_LT(worst, 1e-9);
      EXPECT_LE(udiff, 1e-9 * std::max(usize, 1.0));

      std::mt19937 g(r.seed + 300);
      arr1<double> rhs(nn), want(nn), got(nn), wk(nn);
      for (i32 i = 1; i <= nn; ++i) rhs(i) = testing::uniform(g, -1, 1);
      cx.pivot(2) = replaced;
      sns(cx, nn, rows.perm.cview(), rows.d.cview(), rows.iju.cview(), ju_rows, rows.iu.cview(),
          rows.u.cview(), want.view(), rhs.cview(), wk.view());
      sns(cx, nn, rows.perm.cview(), by_supernodes.d.cview(), rows.iju.cview(), ju_super,
          rows.iu.cview(), by_supernodes.u.cview(), got.view(), rhs.cview(), wk.view());
      // The kernel's own solves, from its blocks: the same solution, 0 at the replaced pivots.
      arr1<double> blocks(nn, 7.0);
      kernel.solve(cx, nn, rows.perm.cview(), by_supernodes.d.cview(), rows.iju.cview(), ju_super,
                   rows.iu.cview(), blocks.view(), rhs.cview(), wk.view(), work);
      double diff = 0, size = 0, by_blocks = 0;
      for (i32 i = 1; i <= nn; ++i) {
        diff = std::max(diff, std::abs(got(i) - want(i)));
        by_blocks = std::max(by_blocks, std::abs(blocks(i) - want(i)));
        size = std::max(size, std::abs(want(i)));
      }
      EXPECT_LT(diff / size, 1e-10);
      EXPECT_LT(by_blocks / size, 1e-10);
      for (i32 q = 1; q <= replaced; ++q) EXPECT_EQ(blocks(rows.perm(ju_rows(rows.nju + q))), 0.0);
    }
  }
}

// The supernodal factorization on 2, 4 and 8 threads against one thread, on the same cases: the
// same d and u to the last bit, the same pivot lines in the same order and the same replaced-pivot
// list, whichever threads the supernodes (and the replaced pivots) fall to; and the kernel's solve
// with that factor the same to the last bit.
TEST_F(Ordered, SupernodalFactorIsTheSameOnEveryThreadCount) {
  const supernodal_kernel& kernel = blas_supernodal_kernel();
  for (const factor_case& r : supernodal_cases()) {
    for (const elimination_order* order : orders) {
      SCOPED_TRACE(std::string(order->name) + " seed " + std::to_string(r.seed));
      gp_system s = make(r.seed, r.t0, r.blocks, r.m, r.per_column, r.deps);
      const i32 nn = s.m + s.n;
      ordered_factor base = order_and_factor_symbolically(cx, s, *order);
      ASSERT_EQ(base.flag, 0);
      fill(s, base);
      struct run {
        ordered_factor f;
        std::string lines;
        i32 replaced;
        std::vector<double> sol;  // the kernel's solve of one right side with the factor
      };
      std::mt19937 g(r.seed + 400);
      arr1<double> rhs(nn), wk(nn);
      for (i32 i = 1; i <= nn; ++i) rhs(i) = testing::uniform(g, -1, 1);
      const auto factor_on = [&](int threads) {
        run o{base, {}, -1, {}};
        const vec1<i32> ju(o.f.ju.v.data(), base.nju + nn);
        std::optional<dense_team> team;
        if (threads > 1) team.emplace(threads);
        cx.team = team ? &*team : nullptr;
        const std::int64_t words =
            kernel.work_words(threads, nn, base.iu.cview(), base.iju.cview(), ju);
        // A pool of the work's own size: the threads' areas of a large front pass the test pool's.
        const pool_store store(static_cast<i32>(words));
        const area work = store.view();
        kernel.prepare(threads, nn, base.iu.cview(), base.iju.cview(), ju, work);
        out.clear();
        cx.pivot(1) = base.nju;
        cx.pivot(2) = -1;
        kernel.factor(cx, nn, o.f.d.view(), base.iju.cview(), ju, base.iu.cview(), o.f.u.view(),
                      work, r.t, base.sgn.cview());
        kernel.write_back(cx, nn, base.iju.cview(), ju, base.iu.cview(), o.f.u.view(), work);
        o.lines = out;
        o.replaced = cx.pivot(2);
        arr1<double> sol(nn);
        kernel.solve(cx, nn, base.perm.cview(), o.f.d.cview(), base.iju.cview(), ju,
                     base.iu.cview(), sol.view(), rhs.cview(), wk.view(), work);
        o.sol = sol.v;
        cx.team = nullptr;
        return o;
      };
      const run one = factor_on(1);
      EXPECT_EQ(one.replaced, static_cast<i32>(r.deps.size()));
      for (const int threads : {2, 4, 8}) {
        SCOPED_TRACE(threads);
        const run many = factor_on(threads);
        EXPECT_EQ(many.replaced, one.replaced);
        EXPECT_EQ(many.lines, one.lines);
        EXPECT_EQ(many.f.ju.v, one.f.ju.v);
        EXPECT_EQ(many.f.d.v, one.f.d.v);
        EXPECT_EQ(many.f.u.v, one.f.u.v);
        EXPECT_EQ(many.sol, one.sol);
      }
    }
  }
}

}  // namespace
}  // namespace gpdual
