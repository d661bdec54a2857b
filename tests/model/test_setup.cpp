// The model set-up: the Hessian pattern, its size, the model area and its space test.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "model_files.hpp"
#include "support/context.hpp"

namespace gpdual {
namespace {

using testing::lines;
using testing::model_texts;

// Sets gp from p and the term counts t_0..t_p.
void set_blocks(solve_context& cx, const std::vector<i32>& t) {
  cx.gp.zero();
  cx.gp(1) = static_cast<i32>(t.size()) - 1;
  cx.gp(2) = t[0];
  for (std::size_t k = 1; k < t.size(); ++k)
    cx.gp(static_cast<int>(k) + 2) = cx.gp(static_cast<int>(k) + 1) + t[k];
}

TEST(Readh, PatternOfEachBlockShape) {
  testing::fresh_context fc;
  solve_context& cx = fc.cx;
  struct row {
    const char* what;
    i32 n;
    std::vector<i32> t, ih, jh;
  };
  const row rows[] = {
      {"objective and one constraint", 5, {2, 3}, {1, 2, 3, 6, 8, 9}, {1, 2, 3, 4, 5, 4, 5, 5}},
      {"objective only: diagonal", 3, {3}, {1, 2, 3, 4}, {1, 2, 3}},
      // an empty block adds nothing, a single term one diagonal entry
      {"empty and single-term blocks", 4, {1, 0, 1, 2}, {1, 2, 3, 5, 6}, {1, 2, 3, 4, 4}},
      {"no objective terms", 3, {0, 3}, {1, 4, 6, 7}, {1, 2, 3, 2, 3, 3}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    cx = solve_context{};
    set_blocks(cx, r.t);
    const i32 nh = nhgp(cx);
    EXPECT_EQ(nh, static_cast<i32>(r.jh.size()));
    std::vector<i32> ih(static_cast<std::size_t>(r.n) + 2, -7),
        jh(static_cast<std::size_t>(nh) + 1, -7);
    std::vector<double> hv(static_cast<std::size_t>(nh) + 1, -7.0);
    int code = 0;
    std::string out;
    cx.io.capture = &out;
    readh(cx, r.n, ivec(ih.data(), r.n + 1), ivec(jh.data(), nh), rvec(hv.data(), nh), code);
    cx.io.capture = nullptr;
    EXPECT_EQ(code, 0);
    EXPECT_EQ(out, "  primal gp consts " + std::to_string(r.t.size() - 1) +
                       "\n  primal gp terms  " + std::to_string(r.n) + "\n");
    EXPECT_EQ(std::vector<i32>(ih.begin() + 1, ih.end()), r.ih);
    EXPECT_EQ(std::vector<i32>(jh.begin() + 1, jh.end()), r.jh);
    EXPECT_EQ(std::vector<double>(hv.begin() + 1, hv.end()),
              std::vector<double>(static_cast<std::size_t>(nh), 0.0));
  }
}

TEST(Readh, BlocksThatDoNotCoverTheTermsLeaveTheArrays) {
  testing::fresh_context fc;
  solve_context& cx = fc.cx;
  for (const std::vector<i32>& t : {std::vector<i32>{2, 4}, std::vector<i32>{2, 2}}) {
    cx = solve_context{};
    set_blocks(cx, t);
    std::vector<i32> ih(7, -7), jh(12, -7);
    std::vector<double> hv(12, -7.0);
    int code = 0;
    std::string out;
    cx.io.capture = &out;
    readh(cx, 5, ivec(ih.data(), 6), ivec(jh.data(), 11), rvec(hv.data(), 11), code);
    cx.io.capture = nullptr;
    EXPECT_EQ(code, read_blocks);
    EXPECT_EQ(out, "  xxx NTERM and NCOL are not consistent\n");
    EXPECT_EQ(ih, std::vector<i32>(7, -7));
    EXPECT_EQ(jh, std::vector<i32>(12, -7));
  }
}

TEST(Nhgp, CountsBeyondThirtyTwoBitsComeBackAsTheLargestInteger) {
  testing::fresh_context fc;
  solve_context& cx = fc.cx;
  constexpr i32 big = std::numeric_limits<i32>::max();
  struct row {
    std::vector<i32> t;
    i32 nh;
  };
  const row rows[] = {
      {{7}, 7},
      {{2, 3}, 8},
      {{0, 0, 1}, 1},
      {{65535}, 65535},
      {{1, 65535}, 1 + 65535 * 32768},  // 2147450881, still below 2^31
      {{0, 65536}, big},                // 65536 * 65537 / 2 = 2^31 + 2^15
      {{5, 99999999}, big},             // the largest 8-column count
  };
  for (const row& r : rows) {
    cx = solve_context{};
    set_blocks(cx, r.t);
    EXPECT_EQ(nhgp(cx), r.nh) << ::testing::PrintToString(r.t);
  }
  // Running totals that stopped at the largest integer.
  cx = solve_context{};
  cx.gp(1) = 2;
  cx.gp(2) = 1;
  cx.gp(3) = big - 10;
  cx.gp(4) = big;
  EXPECT_EQ(nhgp(cx), big);
}

using ModelSetup = testing::model_folder;

// m = 3, n = 5, na = 9 with term counts (2, 3).
model_texts three_by_five(const std::string& terms = lines<int>({1, 2, 3})) {
  return {
      {"acoef.dat", "3 5 9\n" + lines<std::string>({"0.5", "1.5", "-2.0", "2.5", "-0.25", "3.0",
                                                    "4.0", "-1.0", "0.75"})},
      {"arowidx.dat", lines<int>({1, 2, 3, 1, 3, 2, 2, 3, 3})},
      {"acolumn.dat", lines<int>({3, 2, 1, 2, 1})},
      {"ccoef.dat", lines<std::string>({"1.0", "2.0", "1.0", "0.5", "4.0"})},
      {"terms.dat", terms},
  };
}

TEST_F(ModelSetup, ModelAreaOfThreeRowsFiveTermsEndsAtWordThirtyNine) {
  write(three_by_five());
  cx = solve_context{};
  cx.spa(1) = 2;
  cx.spa(2) = 1000;
  i32 m = 0, n = 0, sia = 0, sja = 0, sa = 0, sb = 0, sg = 0, sih = 0, sjh = 0, shv = 0;
  double c0 = -1.0;
  int status = -1;
  std::string out;
  cx.io.capture = &out;
  xdrdata(cx, m, n, sia, sja, sa, sb, sg, sih, sjh, shv, c0, testing::test_pool(1000), status);
  cx.io.capture = nullptr;
  ASSERT_EQ(status, 0) << out;
  EXPECT_EQ(out,
            "  geometric programming model\n"
            "  ---------------------------\n"
            "  primal gp vars . 2\n"
            "  primal gp consts 1\n"
            "  primal gp terms  5\n"
            "  degree of diffic 2\n");
  EXPECT_EQ(m, 3);
  EXPECT_EQ(n, 5);
  EXPECT_EQ(c0, 0.0);
  EXPECT_EQ((std::vector<i32>{sg, sb, sia, sja, sa, sih, sjh, shv}),
            (std::vector<i32>{1, 6, 9, 11, 16, 25, 28, 32}));
  EXPECT_EQ(cx.spa(2), 1000 - 39);
  const area core = testing::test_pool(1000);
  const civec ih = core.ints(sih, 6), jh = core.ints(sjh, 8);
  EXPECT_EQ((std::vector<i32>{ih(1), ih(2), ih(3), ih(4), ih(5), ih(6)}),
            (std::vector<i32>{1, 2, 3, 6, 8, 9}));
  EXPECT_EQ((std::vector<i32>{jh(1), jh(2), jh(3), jh(4), jh(5), jh(6), jh(7), jh(8)}),
            (std::vector<i32>{1, 2, 3, 4, 5, 4, 5, 5}));
}

// The report from the banner's end to the termination report.
std::string middle(const std::string& report) {
  std::size_t at = 0;
  for (int line = 0; line < 7; ++line) at = report.find('\n', at) + 1;
  return report.substr(at, report.find("\n  all done") - at);
}

const std::string exit_six =
    "\n"
    " -- exit : insufficient space !       iter 0\n"
    "\n"
    "           --------------------------------------------\n"
    "           contact author for advanced version\n";

TEST_F(ModelSetup, EachSpaceTestFailsOneWordShortOfItsNeed) {
  // Reading area of the 3-by-5 model: its last word must lie below the pool's size, 42.
  write(three_by_five());
  const std::string short_read = middle(run(41));
  EXPECT_EQ(short_read.rfind("  xxx insufficient space for readin \n"
                             " dimension of array core in main program should be increased\n"
                             "  xxx readin error\n" +
                                 exit_six,
                             0),
            0u)
      << short_read;
  EXPECT_NE(run(41).find("termination code=    6\n"), std::string::npos);
  const std::string fits_read = middle(run(42));
  EXPECT_EQ(fits_read.find("insufficient space for readin"), std::string::npos) << fits_read;
  EXPECT_NE(fits_read.find("  degree of diffic 2\n"), std::string::npos) << fits_read;

  // m = 2, n = 5, one constraint of five terms: the reading area needs 29 words, the model area 43
  // (ih 18, jh 21, hv 29, nh = 15).
  write({{"acoef.dat", "2 5 5\n" + lines<std::string>({"1.0", "1.0", "1.0", "1.0", "1.0"})},
         {"arowidx.dat", lines<int>({1, 2, 1, 2, 2})},
         {"acolumn.dat", lines<int>({1, 1, 1, 1, 1})},
         {"ccoef.dat", lines<std::string>({"1.0", "1.0", "1.0", "1.0", "1.0"})},
         {"terms.dat", lines<int>({1, 0, 5})}});
  const std::string short_model = run(42);
  EXPECT_EQ(middle(short_model).rfind("  xxx insufficient space for readin\n" + exit_six, 0), 0u)
      << short_model;
  EXPECT_NE(short_model.find("termination code=    6\n"), std::string::npos);
  const std::string fits_model = middle(run(43));
  EXPECT_EQ(fits_model.rfind("  geometric programming model\n"
                             "  ---------------------------\n"
                             "  primal gp vars . 1\n"
                             "  primal gp consts 1\n"
                             "  primal gp terms  5\n"
                             "  degree of diffic 3\n",
                             0),
            0u)
      << fits_model;
}

TEST_F(ModelSetup, WrongTermTotalFailsAfterTheVariablesLine) {
  write(three_by_five(lines<int>({1, 2, 4})));
  const std::string out = run();
  EXPECT_EQ(middle(out),
            "  geometric programming model\n"
            "  ---------------------------\n"
            "  primal gp vars . 2\n"
            "  xxx NTERM and NCOL are not consistent\n"
            "  xxx error in readh \n"
            "\n"
            " -- exit : error in data file         iter 0\n");
  EXPECT_NE(out.find("termination code=    7\n"), std::string::npos);
}

TEST_F(ModelSetup, HugeTermCountIsReportedAsInsufficientSpace) {
  // nh would be 99999999 * 100000000 / 2 + 2: the space test rejects it before the term total.
  write(three_by_five(lines<int>({1, 2, 99999999})));
  const std::string out = run();
  EXPECT_EQ(middle(out).rfind("  xxx insufficient space for readin\n" + exit_six, 0), 0u) << out;
}

}  // namespace
}  // namespace gpdual
