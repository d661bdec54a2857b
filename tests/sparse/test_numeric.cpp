// set_m, pull and sns: the factor M = Uᵀ D U with pivot replacement, and the solves.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "support/context.hpp"
#include "support/gp_systems.hpp"
#include "sparse/sparse.hpp"

namespace gpdual {
namespace {

using testing::arr1;
using testing::dense_m;
using testing::dense_solve;
using testing::dependency;
using testing::factor_case;
using testing::factor_cases;
using testing::factor_storage;
using testing::gp_system;

// Runs the numeric factorization on hand-made and random systems and compares pivots, messages and
// solutions with exact values or a dense reference. The fixture's factor() overwrites the diagonal
// d with inverse pivots and records replaced rows in the context; solve() then uses that factor,
// and replaced() reads the record back. So factor() comes before the other two, and d has to be
// filled again before another factorization. The larger tests first obtain a pattern from
// symbolic() and values from assemble().
constexpr double tol = pivot_tolerance;

class Factor : public testing::captured_context {
 protected:
  // Factors with the replaced-pivot list right behind the used part of ju.
  i32 factor(factor_storage& f, double t) {
    // The offset must be set before pull, and replaced() reads it later. With nju = 2 the list
    // starts at ju(3).
    cx.pivot(1) = f.nju;
    i32 nbad = -1;
    // The view of ju reaches nn places past nju, room for the worst case where each row is
    // replaced, so ju needs at least nju + nn elements.
    pull(cx, f.nn, f.d.view(), f.iju.cview(), vec1<i32>(f.ju.v.data(), f.nju + f.nn), f.iu.cview(),
         f.u.view(), f.pos.view(), f.lst.view(), f.wrow.view(), t, nbad, f.sgn.cview());
    return nbad;
  }
  arr1<double> solve(factor_storage& f, const arr1<double>& rhs) {
    // Filling sol with 99 shows that sns itself writes the 0 of a replaced row.
    arr1<double> sol(f.nn, 99.0), wk(f.nn);
    sns(cx, f.nn, f.perm.cview(), f.d.cview(), f.iju.cview(), f.ju.cview(), f.iu.cview(),
        f.u.cview(), sol.view(), rhs.cview(), wk.view());
    return sol;
  }
  // Offset and count come from the context, not from f, so the result describes the latest
  // factorization and f must be the storage it used.
  std::vector<i32> replaced(const factor_storage& f) const {
    std::vector<i32> r;
    for (i32 q = 1; q <= cx.pivot(2); ++q) r.push_back(f.ju(cx.pivot(1) + q));
    return r;
  }
};

// n = 2, m = 2, H = I, x = z = 1, A with two equal rows (1, 1): pivots -2, -2, 1 and exactly 0.
TEST_F(Factor, EqualRowsReplaceTheLastPivot) {
  std::mt19937 g(1);
  testing::gp_options o;
  o.t0 = 2;
  o.m = 2;
  gp_system s = testing::make_gp(g, o);
  s.x = arr1<double>{1, 1};
  s.z = arr1<double>{1, 1};
  s.hv = arr1<double>{1, 1};
  // Both columns of A hold rows 1 and 2, which become columns 3 and 4 of M.
  s.iac = arr1<i32>{1, 3, 5};
  s.jac = arr1<i32>{1, 2, 1, 2};
  s.ac = arr1<double>{1, 1, 1, 1};
  factor_storage f = testing::symbolic(cx, s, 20);
  ASSERT_EQ(f.flag, 0);
  arr1<double> wm(s.m);
  testing::assemble(s, f, wm);
  // Each term's diagonal is -(1 + 1/1) = -2; the constraint diagonals start at 0 and get their
  // values during elimination.
  EXPECT_EQ(f.d.entries(), (std::vector<double>{-2, -2, 0, 0}));

  // Rows 1 and 2 each add 1/2 to the trailing block, so pivot 3 is 1 and entry (3,4) is 1. Pivot 4
  // is then 1 - 1*1/1 = 0, below the tolerance.
  EXPECT_EQ(factor(f, tol), 1);
  EXPECT_EQ(out,
            "  xxx pivot error  4  1.  0.\n"
            " XXX too small or negative pivot  1  0.\n");
  // These are inverses: 1/-2 twice, 1/1, and 1 for the replaced pivot.
  EXPECT_EQ(f.d.entries(), (std::vector<double>{-0.5, -0.5, 1.0, 1.0}));
  EXPECT_EQ(cx.pivot(2), 1);
  EXPECT_EQ(f.ju(f.nju + 1), 4);

  const arr1<double> rhs{1, 2, 3, 4};
  const std::vector<double> d0 = f.d.entries(), u0 = f.u.entries();
  const arr1<double> sol = solve(f, rhs);
  // With unknown 4 held at 0, -2a + c = 1, -2b + c = 2 and a + b = 3 give c = 4.5, a = 1.75, b =
  // 1.25. The fourth equation, which would ask for a + b = 4, is dropped.
  EXPECT_EQ(sol.entries(), (std::vector<double>{1.75, 1.25, 4.5, 0}));
  EXPECT_EQ(rhs.entries(), (std::vector<double>{1, 2, 3, 4}));
  EXPECT_EQ(f.d.entries(), d0);
  EXPECT_EQ(f.u.entries(), u0);
  EXPECT_EQ(solve(f, rhs).entries(), sol.entries());
  EXPECT_EQ(solve(f, arr1<double>(4, 0.0)).entries(), (std::vector<double>(4, 0.0)));
}

// One row, no entries: each pivot outcome alone. Row N has no entries, and a replaced pivot there
// is still counted in the summary line.
TEST_F(Factor, PivotOutcomes) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct row {
    const char* what;
    double dk, s;
    double d;          // inverse pivot left in d(1)
    i32 replaced;      // cx.pivot(2) and nbad
    const char* line;  // nullptr: not compared
  };
  // The two signs are treated differently: a negative term pivot is kept even at a tenth of tol,
  // with only an xx- line, while a constraint pivot must reach tol. A replaced pivot becomes the
  // row's sign, -1 or 1.
  const row rows[] = {
      {"accepted term pivot", -4.0, -1.0, -0.25, 0, ""},
      {"term pivot exactly -tol", -tol, -1.0, 1.0 / -tol, 0, ""},
      {"constraint pivot exactly tol", tol, 1.0, 1.0 / tol, 0, ""},
      {"small negative term pivot kept", -tol / 10, -1.0, 1.0 / (-tol / 10), 0,
       "  xx- pivot error  1 -1. -1.E-15\n"},
      {"positive term pivot", 0.5, -1.0, -1.0, 1,
       "  xxx pivot error  1 -1.  0.5\n XXX too small or negative pivot  1 -0.5\n"},
      {"zero term pivot", 0.0, -1.0, -1.0, 1,
       "  xxx pivot error  1 -1.  0.\n XXX too small or negative pivot  1  0.\n"},
      {"small constraint pivot", 1.0e-15, 1.0, 1.0, 1,
       "  xxx pivot error  1  1.  1.E-15\n XXX too small or negative pivot  1  1.E-15\n"},
      {"negative constraint pivot", -3.0, 1.0, 1.0, 1,
       "  xxx pivot error  1  1. -3.\n XXX too small or negative pivot  1 -3.\n"},
      {"NaN term pivot", nan, -1.0, -1.0, 1, nullptr},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    out.clear();
    factor_storage f;
    f.nn = 1;
    f.nju = 0;
    // Equal row starts make row 1 empty, so no elimination changes d(1) and the pivot tested is
    // exactly dk.
    f.iu = arr1<i32>{1, 1};
    f.iju = arr1<i32>{0};
    f.ju = arr1<i32>(1, 0);
    f.d = arr1<double>{r.dk};
    f.u = arr1<double>();
    f.sgn = arr1<double>{r.s};
    f.pos = arr1<i32>(1);
    f.lst = arr1<i32>(1);
    f.wrow = arr1<double>(1);
    f.perm = arr1<i32>{1};
    EXPECT_EQ(factor(f, tol), r.replaced);
    EXPECT_EQ(cx.pivot(2), r.replaced);
    EXPECT_EQ(f.d(1), r.d);
    if (r.line != nullptr) {
      EXPECT_EQ(out, r.line);
    }
    if (r.replaced > 0) {
      EXPECT_EQ(f.ju(1), 1);
    }
    // N = 1: sol(1) = rhs(1) * d(1), or 0 when replaced.
    EXPECT_EQ(solve(f, arr1<double>{3.0})(1), r.replaced > 0 ? 0.0 : 3.0 * r.d);
  }
}

// Several replaced pivots in one factorization, the minimum of the products, and a second
// factorization that starts the list afresh.
TEST_F(Factor, ReplacedListAndRefactor) {
  factor_storage f;
  f.nn = 3;
  f.nju = 2;  // the list lives behind two used positions, which it must not touch
  f.iu = arr1<i32>{1, 1, 1, 1};
  f.iju = arr1<i32>{2, 2, 2};
  f.ju = arr1<i32>{7, 8, 0, 0, 0};
  f.u = arr1<double>();
  f.sgn = arr1<double>{-1, -1, 1};
  f.pos = arr1<i32>(3);
  f.lst = arr1<i32>(3);
  f.wrow = arr1<double>(3);
  // Signs times pivots are -0.5, 2 and 1e-20. The first and third fall below tol, and the summary
  // reports the smallest, -0.5.
  f.d = arr1<double>{0.5, -2.0, 1.0e-20};
  EXPECT_EQ(factor(f, tol), 2);
  EXPECT_EQ(out,
            "  xxx pivot error  1 -1.  0.5\n"
            "  xxx pivot error  3  1.  1.E-20\n"
            " XXX too small or negative pivot  2 -0.5\n");
  EXPECT_EQ(replaced(f), (std::vector<i32>{1, 3}));
  EXPECT_EQ(f.ju(1), 7);
  EXPECT_EQ(f.ju(2), 8);
  EXPECT_EQ(f.d.entries(), (std::vector<double>{-1.0, -0.5, 1.0}));

  out.clear();
  // The first run left inverses in d, so fresh pivots are needed; the count must drop to 0
  // although old row numbers may remain in ju.
  f.d = arr1<double>{-1.0, -2.0, 4.0};
  EXPECT_EQ(factor(f, tol), 0);
  EXPECT_EQ(cx.pivot(2), 0);
  EXPECT_EQ(out, "");
  EXPECT_EQ(f.d.entries(), (std::vector<double>{-1.0, -0.5, 0.25}));
}

TEST_F(Factor, RandomSystemsMatchDenseSolves) {
  for (const factor_case& r : factor_cases(tol)) {
    SCOPED_TRACE("seed " + std::to_string(r.seed));
    out.clear();
    std::mt19937 g(r.seed);
    testing::gp_options o;
    o.t0 = r.t0;
    o.blocks = r.blocks;
    o.m = r.m;
    o.per_column = r.per_column;
    o.deps = r.deps;
    gp_system s = testing::make_gp(g, o);
    const i32 n = s.n, nn = s.m + s.n;
    // The strict upper triangle has nn(nn - 1)/2 places, so nn * nn is enough for ju's pattern.
    factor_storage f = testing::symbolic(cx, s, nn * nn);
    ASSERT_EQ(f.flag, 0);
    arr1<double> wm(s.m);
    testing::assemble(s, f, wm);
    const i32 nbad = factor(f, r.t);

    std::vector<i32> want;
    // A dependent constraint r is row n + r of M. It follows the rows it depends on, so its own
    // pivot is the one that vanishes.
    for (const dependency& d : r.deps) want.push_back(n + d.r);
    std::sort(want.begin(), want.end());
    const std::vector<i32> got = replaced(f);
    EXPECT_EQ(got, want);
    EXPECT_EQ(nbad, cx.pivot(2));
    if (got.empty()) {
      EXPECT_EQ(out, "");
    } else {
      // The space after the count stops 1 from matching 10.
      EXPECT_NE(out.find(" XXX too small or negative pivot  " + std::to_string(got.size()) + " "),
                std::string::npos)
          << out;
    }

    std::vector<i32> keep;
    for (i32 i = 1; i <= nn; ++i)
      if (std::find(got.begin(), got.end(), i) == got.end()) keep.push_back(i);
    const testing::dense mm = dense_m(s);
    for (int q = 0; q < 3; ++q) {
      arr1<double> rhs(nn);
      for (i32 i = 1; i <= nn; ++i) rhs(i) = testing::uniform(g, -1, 1);
      const arr1<double> sol = solve(f, rhs);
      for (i32 i : got) EXPECT_EQ(sol(i), 0.0) << "replaced " << i;
      // The reference solves only the kept rows and columns, which matches fixing the replaced
      // unknowns at 0.
      const std::vector<double> ref = dense_solve(mm, keep, rhs);
      double diff = 0, size = 0, res = 0, scale = 0;
      for (std::size_t a = 0; a < keep.size(); ++a) {
        const i32 i = keep[a];
        diff = std::max(diff, std::abs(sol(i) - ref[a]));
        size = std::max(size, std::abs(ref[a]));
        // Starting from -rhs(i), the loop leaves row i's residual in t, while row_norm builds the
        // maximum row sum used as scale.
        double t = -rhs(i), row_norm = 0;
        for (i32 j : keep) {
          t += mm(i, j) * sol(j);
          row_norm += std::abs(mm(i, j));
        }
        res = std::max(res, std::abs(t));
        scale = std::max(scale, row_norm);
      }
      double sol_norm = 0;
      for (i32 i = 1; i <= nn; ++i) sol_norm = std::max(sol_norm, std::abs(sol(i)));
      // The error against the reference grows with the system's conditioning, so its bound is far
      // looser than that of the scaled residual, which should stay near rounding level.
      EXPECT_LT(diff / size, 1e-10);
      EXPECT_LT(res / (scale * sol_norm), 1e-14);
    }
  }
}

}  // namespace
}  // namespace gpdual
