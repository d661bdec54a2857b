// The model reader: where the model lands in the pool, the shared records, codes and messages.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "model_files.hpp"
#include "support/context.hpp"

namespace gpdual {
namespace {

using testing::example_model;
using testing::lines;
using testing::model_texts;

using Reader = testing::model_folder;

// Row-wise storage of the m-by-n matrix given by its columns, computed densely.
struct by_rows {
  std::vector<i32> ia, ja;
  std::vector<double> a;
};
by_rows dense_transpose(i32 m, const std::vector<i32>& counts, const std::vector<i32>& rows,
                        const std::vector<double>& vals) {
  const i32 n = static_cast<i32>(counts.size());
  std::vector<std::vector<double>> d(static_cast<std::size_t>(m),
                                     std::vector<double>(static_cast<std::size_t>(n), 0.0));
  std::size_t k = 0;
  for (i32 j = 0; j < n; ++j)
    for (i32 c = 0; c < counts[static_cast<std::size_t>(j)]; ++c, ++k)
      d[static_cast<std::size_t>(rows[k] - 1)][static_cast<std::size_t>(j)] = vals[k];
  by_rows r;
  r.ia.push_back(1);
  for (i32 i = 0; i < m; ++i) {
    for (i32 j = 0; j < n; ++j) {
      const double v = d[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)];
      if (v != 0.0) {
        r.ja.push_back(j + 1);
        r.a.push_back(v);
      }
    }
    r.ia.push_back(static_cast<i32>(r.ja.size()) + 1);
  }
  return r;
}

template <class V>
auto entries(V v) {
  std::vector<std::remove_const_t<std::remove_reference_t<decltype(v(1))>>> out;
  for (i32 i = 1; i <= v.size(); ++i) out.push_back(v(i));
  return out;
}

TEST_F(Reader, ExampleModelFillsTheRecordsAndStoresARowWise) {
  write(example_model());
  const auto r = read();
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.m, 4);
  EXPECT_EQ(r.n, 4);
  EXPECT_EQ(r.na, 11);
  EXPECT_EQ(r.c0, 0.0);
  EXPECT_EQ(cx.gp(1), 1);
  EXPECT_EQ(cx.gp(2), 2);
  EXPECT_EQ(cx.gp(3), 4);
  const double lnc[] = {std::log(40.0), std::log(40.0), std::log(0.5), std::log(0.25)};
  for (i32 i = 1; i <= 4; ++i) EXPECT_DOUBLE_EQ(cx.gpd(i), lnc[i - 1]) << i;
  EXPECT_DOUBLE_EQ(cx.gpd(3), -std::log(2.0));

  // g at 1 (4 reals), b at 5 (4 reals), ia at 9 (5 integers), ja at 12 (11), a at 18 (11 reals).
  const area core = testing::test_pool(pool_words);
  EXPECT_EQ(entries(core.reals(1, 4)), (std::vector<double>{0, 0, 0, 0}));
  EXPECT_EQ(entries(core.reals(5, 4)), (std::vector<double>{1, 0, 0, 0}));
  const by_rows want = dense_transpose(4, {4, 3, 2, 2}, {1, 2, 3, 4, 1, 3, 4, 2, 4, 2, 3},
                                       {1, -1, -1, -1, 1, 1, 1, 1, 1, 1, 1});
  EXPECT_EQ(entries(core.ints(9, 5)), want.ia);
  EXPECT_EQ(entries(core.ints(12, 11)), want.ja);
  EXPECT_EQ(entries(core.reals(18, 11)), want.a);
}

// m = 3, n = 5, na = 9 with term counts (2, 3).
model_texts three_by_five() {
  return {
      {"acoef.dat", "3 5 9\n" + lines<std::string>({"0.5", "1.5", "-2.0", "2.5", "-0.25", "3.0",
                                                    "4.0", "-1.0", "0.75"})},
      {"arowidx.dat", lines<int>({1, 2, 3, 1, 3, 2, 2, 3, 3})},
      {"acolumn.dat", lines<int>({3, 2, 1, 2, 1})},
      {"ccoef.dat", lines<std::string>({"1.0", "2.0", "1.0", "0.5", "4.0"})},
      {"terms.dat", lines<int>({1, 2, 3})},
  };
}

TEST_F(Reader, ReadingAreaOfThreeRowsFiveTermsEndsBelowWordFortyTwo) {
  write(three_by_five());
  // The area's last word is 41: 41 free words already fail, 42 pass.
  const auto tight = read(41);
  EXPECT_EQ(tight.code, read_limit);
  EXPECT_EQ(tight.out,
            "  xxx insufficient space for readin \n"
            " dimension of array core in main program should be increased\n"
            "  xxx readin error\n");

  const auto r = read(42);
  ASSERT_EQ(r.code, 0) << r.out;
  const area core = testing::test_pool(42);
  // iac at 25 (column starts), jac at 28 and ac at 33 as read.
  EXPECT_EQ(entries(core.ints(25, 6)), (std::vector<i32>{1, 4, 6, 7, 9, 10}));
  EXPECT_EQ(entries(core.ints(28, 9)), (std::vector<i32>{1, 2, 3, 1, 3, 2, 2, 3, 3}));
  EXPECT_EQ(entries(core.reals(33, 9)),
            (std::vector<double>{0.5, 1.5, -2.0, 2.5, -0.25, 3.0, 4.0, -1.0, 0.75}));
  // b at 6, ia at 9, ja at 11, a at 16.
  EXPECT_EQ(entries(core.reals(6, 3)), (std::vector<double>{1, 0, 0}));
  const by_rows want = dense_transpose(3, {3, 2, 1, 2, 1}, {1, 2, 3, 1, 3, 2, 2, 3, 3},
                                       {0.5, 1.5, -2.0, 2.5, -0.25, 3.0, 4.0, -1.0, 0.75});
  EXPECT_EQ(entries(core.ints(9, 4)), want.ia);
  EXPECT_EQ(entries(core.ints(11, 9)), want.ja);
  EXPECT_EQ(entries(core.reals(16, 9)), want.a);
  EXPECT_EQ(cx.gp(1), 1);
  EXPECT_EQ(cx.gp(2), 2);
  EXPECT_EQ(cx.gp(3), 5);
  EXPECT_EQ(cx.gpd(3), 0.0);  // ln 1
}

TEST_F(Reader, EmptyColumnHasEqualStarts) {
  model_texts f = three_by_five();
  f["acolumn.dat"] = lines<int>({3, 0, 3, 2, 1});
  write(f);
  ASSERT_EQ(read().code, 0);
  EXPECT_EQ(entries(testing::test_pool(pool_words).ints(25, 6)),
            (std::vector<i32>{1, 4, 4, 7, 9, 10}));
}

TEST_F(Reader, CodesAndMessagesOfEveryFailure) {
  struct row {
    const char* what;
    const char* file;  // the file changed from the example model
    const char* text;  // its new text; nullptr removes it
    int code;
    std::string lines;  // printed before " xxx readin error"
  };
  const std::string values = "1.0\n-1.0\n-1.0\n-1.0\n1.0\n1.0\n1.0\n1.0\n1.0\n1.0\n1.0\n";
  const std::string h20000 = "4 20000 11\n" + values;
  const std::string h5000 = "5000 20000 11\n" + values;
  const std::string m0 = "0 4 11\n" + values;
  const std::string n0 = "4 0 11\n" + values;
  const std::string nam = "4 4 -1\n" + values;
  const std::string big = "4 5000000000 11\n" + values;
  const std::string huge = "-99999999999999999999 4 99999999999999999999\n" + values;
  const std::string inf = "4 4 11\n1.0\n1E400\n" + values.substr(9);
  const row rows[] = {
      {"first file missing", "acoef.dat", nullptr, read_open, ""},
      {"fourth file missing", "ccoef.dat", nullptr, read_open, ""},
      {"last file missing", "terms.dat", nullptr, read_open, ""},
      {"header not a number", "acoef.dat", "4 four 11\n1.0\n", read_open, ""},
      {"header cut short", "acoef.dat", "4 4\n", read_open, ""},
      {"no rows", "acoef.dat", m0.c_str(), read_open,
       "  xxx acoef.dat header: m = 0 (rows) is less than 1\n"},
      {"no terms", "acoef.dat", n0.c_str(), read_open,
       "  xxx acoef.dat header: n = 0 (terms) is less than 1\n"},
      {"negative nonzeros", "acoef.dat", nam.c_str(), read_open,
       "  xxx acoef.dat header: na = -1 (nonzeros) is negative\n"},
      {"n beyond 32 bits", "acoef.dat", big.c_str(), read_open,
       "  xxx acoef.dat header: n = 5000000000 is not a 32-bit integer\n"},
      // beyond 64 bits the list read stores the bound
      {"m and na beyond 64 bits", "acoef.dat", huge.c_str(), read_open,
       "  xxx acoef.dat header: m = -9223372036854775808 is not a 32-bit integer\n"
       "  xxx acoef.dat header: na = 9223372036854775807 is not a 32-bit integer\n"},
      // a slash leaves n and na at 0
      {"header ended by a slash", "acoef.dat", "4 / 4 11\n", read_open,
       "  xxx acoef.dat header: n = 0 (terms) is less than 1\n"},
      {"20000 terms", "acoef.dat", h20000.c_str(), read_limit,
       "  xxx 20000 terms in data file (> 20000)\n"
       " dimension of array CLG should be increased\n"
       "  xxx ask author for advanced version \n"},
      // terms first, one ask-author line
      {"20000 terms and 5000 rows", "acoef.dat", h5000.c_str(), read_limit,
       "  xxx 20000 terms in data file (> 20000)\n"
       " dimension of array CLG should be increased\n"
       "  xxx 5000 rows in data file (> 5000)\n"
       " dimension of arrays SUML and NCUM should be increased\n"
       "  xxx ask author for advanced version \n"},
      {"value not finite", "acoef.dat", inf.c_str(), read_matrix,
       "  xxx acoef.dat nonzero 2: the value is not a finite number\n"},
      {"values cut short", "acoef.dat", "4 4 11\n1.0\n", read_matrix, ""},
      {"row index short", "arowidx.dat", "1\n2\n3\n4\n1\n3\n4\n2\n4\n2\n", read_matrix, ""},
      {"row index 5 of 4", "arowidx.dat", "1\n2\n5\n4\n1\n3\n4\n2\n4\n2\n3\n", read_matrix,
       "  xxx arowidx.dat line 3: row index 5 is not in 1 .. 4\n"},
      {"row index 0", "arowidx.dat", "1\n2\n3\n4\n1\n3\n4\n2\n4\n2\n0\n", read_matrix,
       "  xxx arowidx.dat line 11: row index 0 is not in 1 .. 4\n"},
      {"negative count", "acolumn.dat", "4\n-3\n2\n2\n", read_matrix,
       "  xxx acolumn.dat line 2: column count -3 is negative\n"},
      {"counts add up to 10", "acolumn.dat", "4\n3\n2\n1\n", read_matrix,
       "  xxx acolumn.dat: the counts add up to 10, not to na = 11\n"},
      {"count line without line end", "acolumn.dat", "4\n3\n2\n2", read_matrix, ""},
      {"coefficient negative", "ccoef.dat", "40.0\n-40.0\n0.5\n0.25\n", read_coef,
       "  xxx ccoef.dat line 2: the coefficient is not positive\n"},
      {"coefficient zero", "ccoef.dat", "40.0\n40.0\n0.5\n0\n", read_coef,
       "  xxx ccoef.dat line 4: the coefficient is not positive\n"},
      {"coefficient not finite", "ccoef.dat", "1E400\n40.0\n0.5\n0.25\n", read_coef,
       "  xxx ccoef.dat line 1: the coefficient is not a finite number\n"},
      {"coefficients cut short", "ccoef.dat", "40.0\n40.0\n0.5\n", read_coef, ""},
      {"p not a number", "terms.dat", "one\n2\n2\n", read_open, ""},
      {"p negative", "terms.dat", "-1\n2\n2\n", read_open,
       "  xxx terms.dat line 1: constraint count p = -1 is negative\n"},
      {"p 4999", "terms.dat", "4999\n2\n2\n", read_limit,
       "  xxx ask author for advanced version \n"},
      {"p the largest 32-bit integer", "terms.dat", "2147483647\n2\n2\n", read_limit,
       "  xxx ask author for advanced version \n"},
      {"term count negative", "terms.dat", "1\n5\n-1\n", read_coef,
       "  xxx terms.dat line 3: term count -1 is negative\n"},
      {"term line without line end", "terms.dat", "1\n2\n2", read_coef, ""},
      {"term counts cut short", "terms.dat", "1\n2\n", read_coef, ""},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    model_texts f = example_model();
    if (r.text) {
      f[r.file] = r.text;
    } else {
      f.erase(r.file);
    }
    write(f);
    const auto got = read();
    EXPECT_EQ(got.code, r.code);
    EXPECT_EQ(got.out, r.lines + "  xxx readin error\n");
  }
}

// n terms over m rows and p one-term constraints; column j has a 1 in row 1 and in row
// 2 + (j-1) mod (m-1).
model_texts generated(int m, int n, int p) {
  std::string acoef =
      std::to_string(m) + " " + std::to_string(n) + " " + std::to_string(2 * n) + "\n";
  std::string rows, counts, coefs, terms = std::to_string(p) + "\n" + std::to_string(n - p) + "\n";
  for (int j = 1; j <= n; ++j) {
    acoef += "1.0\n-1.0\n";
    rows += "1\n" + std::to_string(2 + (j - 1) % (m - 1)) + "\n";
    counts += "2\n";
    coefs += "2.0\n";
  }
  for (int k = 1; k <= p; ++k) terms += "1\n";
  return {{"acoef.dat", acoef},
          {"arowidx.dat", rows},
          {"acolumn.dat", counts},
          {"ccoef.dat", coefs},
          {"terms.dat", terms}};
}

TEST_F(Reader, LimitsAcceptTheLargestModelAndRejectOneMore) {
  struct row {
    int m, n, p;
    int code;
    std::string out;
  };
  const row rows[] = {
      {4999, 19999, 4998, 0, ""},
      {4999, 20000, 4998, read_limit,
       "  xxx 20000 terms in data file (> 20000)\n"
       " dimension of array CLG should be increased\n"
       "  xxx ask author for advanced version \n  xxx readin error\n"},
      {5000, 19999, 4998, read_limit,
       "  xxx 5000 rows in data file (> 5000)\n"
       " dimension of arrays SUML and NCUM should be increased\n"
       "  xxx ask author for advanced version \n  xxx readin error\n"},
      {4999, 19999, 4999, read_limit,
       "  xxx ask author for advanced version \n  xxx readin error\n"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(::testing::PrintToString(std::vector<int>{r.m, r.n, r.p}));
    write(generated(r.m, r.n, r.p));
    const auto got = read();
    EXPECT_EQ(got.code, r.code);
    EXPECT_EQ(got.out, r.out);
    if (r.p == 4999) {
      // Rejected after A has been read and turned: row 1 holds a 1 in every column.
      const civec ia = testing::test_pool(pool_words).ints(r.n + r.m + 1, r.m + 1);
      EXPECT_EQ(ia(1), 1);
      EXPECT_EQ(ia(2), r.n + 1);
      EXPECT_EQ(ia(r.m + 1), 2 * r.n + 1);
    }
    if (r.code == 0) {
      EXPECT_EQ(cx.gp(1), 4998);
      EXPECT_EQ(cx.gp(2), r.n - 4998);
      EXPECT_EQ(cx.gp(5000), r.n);
    }
  }
}

TEST_F(Reader, RunningTotalsOfHugeTermCountsStopAtTheLargestInteger) {
  model_texts f = example_model();
  f["terms.dat"] = "30\n";
  for (int k = 0; k <= 30; ++k) f["terms.dat"] += "99999999\n";
  write(f);
  ASSERT_EQ(read().code, 0);
  EXPECT_EQ(cx.gp(2), 99999999);
  EXPECT_EQ(cx.gp(22), 21 * 99999999);  // 2099999979, the last total below 2^31
  EXPECT_EQ(cx.gp(23), std::numeric_limits<i32>::max());
  EXPECT_EQ(cx.gp(32), std::numeric_limits<i32>::max());
  EXPECT_EQ(nhgp(cx), std::numeric_limits<i32>::max());
}

TEST_F(Reader, FailureClosesOnlyTheFileOpenedLast) {
  model_texts f = example_model();
  f["arowidx.dat"] = "1\n2\n";  // fails while A is read, with all five files open
  write(f);
  ASSERT_EQ(read().code, read_matrix);
  double c = 0.0;
  EXPECT_EQ(read_real_field(cx.io, 14, std::span<double>(&c, 1)), read_ok);  // ccoef.dat still open
  EXPECT_EQ(c, 40.0);
  i32 p = 0;
  EXPECT_NE(read_int_field(cx.io, 15, std::span<i32>(&p, 1)), read_ok);  // terms.dat closed
}

TEST_F(Reader, SuccessClosesEveryFile) {
  write(example_model());
  ASSERT_EQ(read().code, 0);
  for (int channel = 11; channel <= 15; ++channel) {
    i32 v = 0;
    EXPECT_NE(read_int_field(cx.io, channel, std::span<i32>(&v, 1)), read_ok) << channel;
  }
}

}  // namespace
}  // namespace gpdual
