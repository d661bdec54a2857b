// Transpose, products, dot product and copy on compressed storage.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "support/gp_systems.hpp"
#include "sparse/sparse.hpp"

namespace gpdual {
namespace {

using testing::arr1;
using testing::dense;
using testing::uniform;
using testing::uniform_int;

// Result arrays with slot 0 dropped. The vectors are indexed from 0, but the numbers in start and
// index still count from 1.
struct transposed {
  std::vector<i32> start, index;
  std::vector<double> value;
};

// Transposes l1 lines with indices in 1..l2 into l2 lines with indices in 1..l1, which is why iat
// needs l2 + 1 starts.
transposed run_tgsm(i32 l1, i32 l2, const std::vector<i32>& ia, const std::vector<i32>& ja,
                    const std::vector<double>& a) {
  arr1<i32> ia1(ia), ja1(ja);
  arr1<double> a1(a);
  // The last start is one past the final entry: {1, 2, 2, 4} gives 3 entries, and a matrix without
  // entries gives 0.
  const i32 nnz = ia.back() - 1;
  // Output arrays start with garbage so that only written entries can match.
  arr1<i32> iat(l2 + 1, -7), jat(nnz, -7);
  arr1<double> at(nnz, -7.0);
  tgsm(l1, l2, ia1.cview(), ja1.cview(), a1.cview(), iat.view(), jat.view(), at.view());
  return {iat.entries(), jat.entries(), at.entries()};
}

TEST(Tgsm, WorkedTables) {
  struct row {
    const char* what;
    i32 l1, l2;
    std::vector<i32> ia, ja;
    std::vector<double> a;
    std::vector<i32> iat, jat;
    std::vector<double> at;
  };
  const row rows[] = {
      // all entries in the single output line; no prefix sum
      {"one output line", 3, 1, {1, 2, 2, 4}, {1, 1, 1}, {5, 6, 7}, {1, 4}, {1, 3, 3}, {5, 6, 7}},
      // every entry has index l2 = 3, which the counting pass skips
      {"only the last line", 2, 3, {1, 2, 3}, {3, 3}, {1, 2}, {1, 1, 1, 3}, {1, 2}, {1, 2}},
      // empty input lines 1 and 3 and empty output lines 2 and 4
      {"empty lines",
       4,
       4,
       {1, 1, 3, 3, 5},
       {3, 1, 1, 3},
       {1, 2, 3, 4},
       {1, 3, 3, 5, 5},
       {2, 4, 2, 4},
       {2, 3, 1, 4}},
      // equal indices within an input line keep their stored order
      {"stable",
       2,
       2,
       {1, 4, 5},
       {2, 1, 2, 2},
       {1, 2, 3, 4},
       {1, 2, 5},
       {1, 1, 1, 2},
       {2, 1, 3, 4}},
      {"no entries", 2, 3, {1, 1, 1}, {}, {}, {1, 1, 1, 1}, {}, {}},
      {"1 by 1", 1, 1, {1, 2}, {1}, {9}, {1, 2}, {1}, {9}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    const transposed t = run_tgsm(r.l1, r.l2, r.ia, r.ja, r.a);
    EXPECT_EQ(t.start, r.iat);
    EXPECT_EQ(t.index, r.jat);
    EXPECT_EQ(t.value, r.at);
  }
}

// A random l1 x l2 matrix stored by lines, entries in random order within each line.
struct random_lines {
  i32 l1, l2;
  std::vector<i32> ia, ja;
  std::vector<double> a;
};

// An empty line repeats the previous start, so ia has l1 + 1 entries even at density 0. The
// columns of a line are distinct, since each is considered once.
random_lines make_lines(std::mt19937& g, i32 l1, i32 l2, double density) {
  random_lines r{l1, l2, {1}, {}, {}};
  for (i32 i = 1; i <= l1; ++i) {
    std::vector<i32> cols;
    for (i32 j = 1; j <= l2; ++j)
      if (uniform(g, 0, 1) < density) cols.push_back(j);
    // Without the shuffle the lines would already be sorted, and the double transpose would have
    // no reordering to show.
    std::shuffle(cols.begin(), cols.end(), g);
    for (i32 j : cols) {
      r.ja.push_back(j);
      r.a.push_back(uniform(g, -2, 2));
    }
    r.ia.push_back(static_cast<i32>(r.ja.size()) + 1);
  }
  return r;
}

// A transpose visits the input lines in increasing order, so each output line comes out sorted by
// index. The second transpose thus returns the original matrix with the same starts but sorted
// lines.
TEST(Tgsm, TwiceGivesEachLineSorted) {
  std::mt19937 g(11);
  for (int trial = 0; trial < 40; ++trial) {
    const i32 l1 = uniform_int(g, 1, 30), l2 = uniform_int(g, 1, 30);
    const random_lines r = make_lines(g, l1, l2, uniform(g, 0.0, 0.6));
    const transposed t = run_tgsm(l1, l2, r.ia, r.ja, r.a);
    const transposed b = run_tgsm(l2, l1, t.start, t.index, t.value);
    EXPECT_EQ(b.start, r.ia);
    for (i32 i = 1; i <= l1; ++i) {
      std::vector<std::pair<i32, double>> line;
      for (i32 k = r.ia[static_cast<std::size_t>(i - 1)]; k < r.ia[static_cast<std::size_t>(i)];
           ++k)
        line.emplace_back(r.ja[static_cast<std::size_t>(k - 1)],
                          r.a[static_cast<std::size_t>(k - 1)]);
      // Columns within a line are distinct, so the sort is decided by column alone and each value
      // travels with its index.
      std::sort(line.begin(), line.end());
      for (std::size_t q = 0; q < line.size(); ++q) {
        const std::size_t p =
            static_cast<std::size_t>(b.start[static_cast<std::size_t>(i - 1)] - 1) + q;
        EXPECT_EQ(b.index[p], line[q].first);
        EXPECT_EQ(b.value[p], line[q].second);
      }
    }
  }
}

// Adds rather than assigns, so repeated indices in a line would accumulate.
dense to_dense(const random_lines& r) {
  dense m(r.l1, r.l2);
  for (i32 i = 1; i <= r.l1; ++i)
    for (i32 k = r.ia[static_cast<std::size_t>(i - 1)]; k < r.ia[static_cast<std::size_t>(i)]; ++k)
      m(i, r.ja[static_cast<std::size_t>(k - 1)]) += r.a[static_cast<std::size_t>(k - 1)];
  return m;
}

// psmfv takes a vector of length l2 and yields l1 results; pfvsm goes the other way. The outputs
// start at 99 so that an entry left unwritten, or added to without being cleared, fails the
// comparison.
TEST(Products, MatchDenseProducts) {
  std::mt19937 g(5);
  for (int trial = 0; trial < 40; ++trial) {
    const i32 l1 = uniform_int(g, 1, 25), l2 = uniform_int(g, 1, 25);
    const random_lines r = make_lines(g, l1, l2, uniform(g, 0.0, 0.5));
    const dense m = to_dense(r);
    arr1<i32> ia(r.ia), ja(r.ja);
    arr1<double> a(r.a), xc(l2), xr(l1), y1(l1, 99.0), y2(l2, 99.0);
    for (i32 j = 1; j <= l2; ++j) xc(j) = uniform(g, -1, 1);
    for (i32 i = 1; i <= l1; ++i) xr(i) = uniform(g, -1, 1);
    psmfv(l1, ia.cview(), ja.cview(), a.cview(), xc.cview(), y1.view());
    pfvsm(l1, l2, ia.cview(), ja.cview(), a.cview(), xr.cview(), y2.view());
    for (i32 i = 1; i <= l1; ++i) {
      double s = 0.0;
      for (i32 j = 1; j <= l2; ++j) s += m(i, j) * xc(j);
      EXPECT_NEAR(y1(i), s, 1e-13) << "A x, row " << i;
      // Equal neighbouring starts mark an empty line. With no terms there is no rounding, so the
      // comparison can be exact.
      if (r.ia[static_cast<std::size_t>(i - 1)] == r.ia[static_cast<std::size_t>(i)]) {
        EXPECT_EQ(y1(i), 0.0) << "an empty line gives exactly 0";
      }
    }
    for (i32 j = 1; j <= l2; ++j) {
      double s = 0.0;
      for (i32 i = 1; i <= l1; ++i) s += m(i, j) * xr(i);
      EXPECT_NEAR(y2(j), s, 1e-13) << "A' x, column " << j;
    }
    // A by lines times x equals the transpose's transposed product.
    const transposed t = run_tgsm(l1, l2, r.ia, r.ja, r.a);
    // The transpose has l2 lines and indices up to l1, so the two dimensions swap places in the
    // call while xc stays the input.
    arr1<i32> it1(t.start), jt1(t.index);
    arr1<double> at1(t.value), y3(l1, 99.0);
    pfvsm(l2, l1, it1.cview(), jt1.cview(), at1.cview(), xc.cview(), y3.view());
    for (i32 i = 1; i <= l1; ++i) EXPECT_NEAR(y3(i), y1(i), 1e-13);
  }
}

TEST(Products, SymmetricProductMatchesDense) {
  std::mt19937 g(17);
  for (int trial = 0; trial < 40; ++trial) {
    const i32 nn = uniform_int(g, 1, 25);
    // Upper triangle by rows; the diagonal, when present, first; some rows lack it.
    std::vector<i32> is{1}, js;
    std::vector<double> vs;
    dense s(nn, nn);
    for (i32 i = 1; i <= nn; ++i) {
      // A row without its diagonal begins with an off-diagonal entry or is empty, so the product
      // has to look at the first index instead of assuming a diagonal there.
      if (uniform(g, 0, 1) < 0.7) {
        const double v = uniform(g, -2, 2);
        js.push_back(i);
        vs.push_back(v);
        s(i, i) = v;
      }
      std::vector<i32> cols;
      // Starting at i + 1 stores each off-diagonal pair once; the dense copy gets both mirrored
      // entries. Only these columns are shuffled, which keeps the diagonal in front.
      for (i32 j = i + 1; j <= nn; ++j)
        if (uniform(g, 0, 1) < 0.3) cols.push_back(j);
      std::shuffle(cols.begin(), cols.end(), g);
      for (i32 j : cols) {
        const double v = uniform(g, -2, 2);
        js.push_back(j);
        vs.push_back(v);
        s(i, j) = v;
        s(j, i) = v;
      }
      is.push_back(static_cast<i32>(js.size()) + 1);
    }
    arr1<i32> ia(is), ja(js);
    arr1<double> a(vs), x(nn), y(nn, 99.0);
    for (i32 i = 1; i <= nn; ++i) x(i) = uniform(g, -1, 1);
    pssmv(nn, ia.cview(), ja.cview(), a.cview(), x.cview(), y.view());
    for (i32 i = 1; i <= nn; ++i) {
      double t = 0.0;
      for (i32 j = 1; j <= nn; ++j) t += s(i, j) * x(j);
      EXPECT_NEAR(y(i), t, 1e-13) << "row " << i;
    }
  }
}

TEST(Products, SymmetricProductDiagonalOnlyFirstInItsRow) {
  // Row 1: (1,2)=2 then (1,1)=3 stored second, so it acts twice as an off-diagonal entry.
  // Row 2: diagonal 5 first. Row 3: diagonal only.
  arr1<i32> ia{1, 3, 4, 5}, ja{2, 1, 2, 3};
  arr1<double> a{2, 3, 5, 7}, x{1, 10, 100}, y(3, 99.0);
  pssmv(3, ia.cview(), ja.cview(), a.cview(), x.cview(), y.view());
  // The late diagonal contributes 3 * x(1) once for its row and once for its column, giving 20 + 3
  // + 3 = 26. The small integers make exact comparison valid.
  EXPECT_EQ(y(1), 2 * 10 + 3 * 1 + 3 * 1);
  // The entry (1,2) = 2, stored only in row 1, reaches row 2 by symmetry; the diagonal in first
  // place counts once, giving 2 + 50 = 52.
  EXPECT_EQ(y(2), 2 * 1 + 5 * 10);
  EXPECT_EQ(y(3), 7 * 100);
}

TEST(Vectors, DotAndCopy) {
  arr1<double> x{1.5, -2, 4}, y{2, 0.25, -1};
  // The products and their sum, -1.5, are exactly representable, so no tolerance is needed.
  EXPECT_EQ(dpfv(3, x.cview(), y.cview()), 3 - 0.5 - 4);
  EXPECT_EQ(dpfv(0, x.cview(), y.cview()), 0.0);
  // A copy toward the front of the same array, as the move of the column-index list does.
  arr1<i32> w{0, 0, 1, 2, 3, 4, 5};
  // The source view's element 1 is w(3), two places ahead of the target, so the ranges overlap.
  // Ascending order reads each entry before it is overwritten; descending order would put 5 into
  // w(5) before its 3 had been read. Entries 6 and 7 lie beyond the target and keep 4 and 5.
  copyi(5, civec(w.v.data() + 2, 5), w.view());
  EXPECT_EQ(w.entries(), (std::vector<i32>{1, 2, 3, 4, 5, 4, 5}));
  // A count of zero must leave the target untouched.
  copyi(0, civec(w.v.data() + 2, 5), w.view());
  EXPECT_EQ(w.entries(), (std::vector<i32>{1, 2, 3, 4, 5, 4, 5}));
}

}  // namespace
}  // namespace gpdual
