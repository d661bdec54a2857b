// Pattern of M and the compressed symbolic factor.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "support/context.hpp"
#include "support/gp_systems.hpp"
#include "sparse/sparse.hpp"

namespace gpdual {
namespace {

using testing::arr1;
using testing::factor_storage;
using testing::gp_system;

// A tiny system: pattern only (values unused by the symbolic phase).
gp_system pattern(i32 m, i32 n, std::vector<i32> ih, std::vector<i32> jh, std::vector<i32> iac,
                  std::vector<i32> jac) {
  gp_system s;
  s.m = m;
  s.n = n;
  s.ih = arr1<i32>(ih);
  s.jh = arr1<i32>(jh);
  s.iac = arr1<i32>(iac);
  s.jac = arr1<i32>(jac);
  return s;
}

std::vector<i32> first(const arr1<i32>& a, i32 k) { return {a.v.begin() + 1, a.v.begin() + 1 + k}; }

class Symbolic : public testing::captured_context {};

TEST_F(Symbolic, WorkedPatterns) {
  struct row {
    const char* what;
    gp_system s;
    std::vector<i32> im, jm, iu, iju, ju, iua;
    i32 nu, nju;
  };
  row rows[] = {
      // H holds (1,1), (1,2), (2,2); A is full: U is the full upper triangle, rows 2 and 3 are
      // tails of the rows merged into them.
      {"full",
       pattern(2, 2, {1, 3, 4}, {1, 2, 2}, {1, 3, 5}, {1, 2, 1, 2}),
       {1, 5, 8, 9, 10},
       {1, 2, 3, 4, 2, 3, 4, 3, 4},
       {1, 4, 6, 7, 7},
       {1, 2, 3, 3},
       {2, 3, 4},
       {2, 4, 6, 7},
       6,
       3},
      // H diagonal; A holds (1,1), (1,2), (2,2): row 2 begins with row 1's whole run and extends it.
      {"run reuse",
       pattern(2, 2, {1, 2, 3}, {1, 2}, {1, 2, 4}, {1, 1, 2}),
       {1, 3, 6, 7, 8},
       {1, 3, 2, 3, 4, 3, 4},
       {1, 2, 4, 5, 5},
       {1, 1, 2, 2},
       {3, 4},
       {1, 2, 4, 5},
       4,
       2},
      // Constraint row 3 (M's row 5) touched by no term row: its row of U is empty.
      {"untouched row",
       pattern(3, 2, {1, 2, 3}, {1, 2}, {1, 2, 4}, {1, 1, 2}),
       {1, 3, 6, 7, 8, 9},
       {1, 3, 2, 3, 4, 3, 4, 5},
       {1, 2, 4, 5, 5, 5},
       {1, 1, 2, 2, 2},
       {3, 4},
       {1, 2, 4, 5, 5},
       4,
       2},
  };
  for (row& r : rows) {
    SCOPED_TRACE(r.what);
    const i32 nn = r.s.m + r.s.n;
    factor_storage f = testing::symbolic(cx, r.s, 50);
    ASSERT_EQ(f.flag, 0);
    EXPECT_EQ(f.im.entries(), r.im);
    EXPECT_EQ(f.jm.entries(), r.jm);
    EXPECT_EQ(f.iu.entries(), r.iu);
    EXPECT_EQ(f.iju.entries(), r.iju);
    EXPECT_EQ(f.nju, static_cast<i32>(r.ju.size()));
    EXPECT_EQ(first(f.ju, f.nju), r.ju);
    EXPECT_EQ(f.iua.entries(), r.iua);
    EXPECT_EQ(f.nu, r.nu);
    EXPECT_EQ(f.nju, r.nju);
    for (i32 k = 1; k <= nn; ++k) {
      EXPECT_EQ(f.perm(k), k);
      EXPECT_EQ(f.iperm(k), k);
      EXPECT_EQ(f.sgn(k), k <= r.s.n ? -1.0 : 1.0);
    }
  }
  EXPECT_EQ(out, "");
}

TEST_F(Symbolic, Failures) {
  struct row {
    const char* what;
    gp_system s;
    i32 nsp, flag;
    const char* line;
  };
  const char* storage = " IN SSF : Insufficient Storage for JU\n";
  row rows[] = {
      // Column 2 of A names row 1 twice: M's row 2 holds column 3 twice; flag 2N + 2.
      {"duplicate", pattern(2, 2, {1, 2, 3}, {1, 2}, {1, 2, 4}, {1, 1, 1}), 50, 2 * 4 + 2,
       " IN SSF : Duplicate Entry in A\n"},
      // Needs nju = 3, all stored by row 1: flag 6N + 1.
      {"full, one short", pattern(2, 2, {1, 3, 4}, {1, 2, 2}, {1, 3, 5}, {1, 2, 1, 2}), 2,
       6 * 4 + 1, storage},
      {"full, exactly enough", pattern(2, 2, {1, 3, 4}, {1, 2, 2}, {1, 3, 5}, {1, 2, 1, 2}), 3, 0,
       ""},
      // Row 1 fits in one position; row 2 extends it to two: flag 6N + 2.
      {"run reuse, one short", pattern(2, 2, {1, 2, 3}, {1, 2}, {1, 2, 4}, {1, 1, 2}), 1, 6 * 4 + 2,
       storage},
      {"run reuse, exactly enough", pattern(2, 2, {1, 2, 3}, {1, 2}, {1, 2, 4}, {1, 1, 2}), 2, 0,
       ""},
      // No room at all while U has an off-diagonal entry.
      {"no room", pattern(1, 1, {1, 2}, {1}, {1, 2}, {1}), 0, 6 * 2 + 1, storage},
  };
  for (row& r : rows) {
    SCOPED_TRACE(r.what);
    out.clear();
    factor_storage f = testing::symbolic(cx, r.s, r.nsp);
    EXPECT_EQ(f.flag, r.flag);
    EXPECT_EQ(out, r.line);
  }
}

// ssf on patterns that sym_m never makes: unsorted rows, a duplicate apart from its twin, an
// empty row.
TEST_F(Symbolic, SsfOnGeneralPatterns) {
  struct row {
    const char* what;
    std::vector<i32> im, jm;
    i32 flag;
    const char* line;
    std::vector<i32> iu, ju;  // on success
  };
  const row rows[] = {
      {"unsorted rows", {1, 4, 6, 7}, {3, 1, 2, 3, 2, 3}, 0, "", {1, 3, 4, 4}, {2, 3}},
      {"duplicate apart",
       {1, 2, 5, 6},
       {1, 3, 2, 3, 3},
       2 * 3 + 2,
       " IN SSF : Duplicate Entry in A\n",
       {},
       {}},
      {"null row", {1, 3, 3, 4}, {1, 3, 3}, 3 + 2, " IN SSF : NULL ROW IN A\n", {}, {}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    out.clear();
    arr1<i32> perm{1, 2, 3}, im(r.im), jm(r.jm), iju(3), ju(10), iua(3), iu(4), lnk(3), mrg(3);
    i32 flag = -1, nju = -1, nu = -1;
    ssf(cx, 3, 3, perm.cview(), perm.cview(), im.cview(), jm.cview(), iju.view(), ju.view(),
        iua.view(), iu.view(), 10, lnk.view(), mrg.view(), flag, nju, nu);
    EXPECT_EQ(flag, r.flag);
    EXPECT_EQ(out, r.line);
    if (r.flag == 0) {
      EXPECT_EQ(iu.entries(), r.iu);
      EXPECT_EQ(first(ju, nju), r.ju);
    }
  }
}

// U's pattern by the textbook rule: row k holds the columns above k of M's row k, and of every
// earlier row i that has column k, the columns of row i beyond k.
std::vector<std::set<i32>> dense_fill(const gp_system& s) {
  const i32 n = s.n, nn = s.m + s.n;
  std::vector<std::set<i32>> rows(static_cast<std::size_t>(nn + 1));
  for (i32 i = 1; i <= n; ++i) {
    for (i32 q = s.ih(i); q < s.ih(i + 1); ++q)
      if (s.jh(q) > i) rows[static_cast<std::size_t>(i)].insert(s.jh(q));
    for (i32 q = s.iac(i); q < s.iac(i + 1); ++q)
      rows[static_cast<std::size_t>(i)].insert(n + s.jac(q));
  }
  for (i32 k = 1; k <= nn; ++k)
    for (i32 i = 1; i < k; ++i)
      if (rows[static_cast<std::size_t>(i)].count(k))
        for (i32 c : rows[static_cast<std::size_t>(i)])
          if (c > k) rows[static_cast<std::size_t>(k)].insert(c);
  return rows;
}

TEST_F(Symbolic, RandomPatternsMatchTheFillRule) {
  std::mt19937 g(3);
  for (int trial = 0; trial < 60; ++trial) {
    testing::gp_options o;
    o.t0 = testing::uniform_int(g, 1, trial < 40 ? 12 : 120);
    const i32 p = testing::uniform_int(g, 0, trial < 40 ? 4 : 10);
    for (i32 k = 0; k < p; ++k) o.blocks.push_back(testing::uniform_int(g, 1, trial < 40 ? 6 : 15));
    i32 n = o.t0;
    for (i32 t : o.blocks) n += t;
    o.m = testing::uniform_int(g, 1, std::min(n, trial < 40 ? 10 : 60));
    o.per_column = testing::uniform_int(g, 0, 3);
    gp_system s = testing::make_gp(g, o);
    const i32 nn = s.m + s.n;
    SCOPED_TRACE("trial " + std::to_string(trial) + " n " + std::to_string(s.n) + " m " +
                 std::to_string(s.m));
    factor_storage f = testing::symbolic(cx, s, 4 * nn * nn);
    ASSERT_EQ(f.flag, 0);
    const auto rows = dense_fill(s);
    i32 nu = 0;
    for (i32 k = 1; k <= nn; ++k) {
      std::vector<i32> got;
      const i32 off = f.iju(k) - f.iu(k);
      i32 iua = f.iu(k + 1);
      for (i32 q = f.iu(k); q < f.iu(k + 1); ++q) {
        got.push_back(f.ju(off + q));
        if (iua == f.iu(k + 1) && f.ju(off + q) > s.n) iua = q;
      }
      const auto& want = rows[static_cast<std::size_t>(k)];
      ASSERT_EQ(got, std::vector<i32>(want.begin(), want.end())) << "row " << k;
      EXPECT_EQ(f.iua(k), iua) << "row " << k;
      nu += static_cast<i32>(want.size());
    }
    EXPECT_EQ(f.nu, nu);
    EXPECT_LE(f.nju, f.nu);
    EXPECT_EQ(f.iua(nn), f.nu + 1);

    // One short of the needed nju fails at the row that stores the last position; exactly nju
    // gives the same factor.
    if (f.nju > 0) {
      i32 k_last = 0;
      for (i32 k = 1; k <= nn && k_last == 0; ++k)
        if (f.iu(k + 1) > f.iu(k) && f.iju(k) + f.iu(k + 1) - f.iu(k) - 1 == f.nju) k_last = k;
      factor_storage shortf = testing::symbolic(cx, s, f.nju - 1);
      EXPECT_EQ(shortf.flag, 6 * nn + k_last);
      factor_storage exact = testing::symbolic(cx, s, f.nju);
      EXPECT_EQ(exact.flag, 0);
      EXPECT_EQ(exact.iju.entries(), f.iju.entries());
      EXPECT_EQ(first(exact.ju, f.nju), first(f.ju, f.nju));
    }
  }
}

}  // namespace
}  // namespace gpdual
