// The solver set-up: the layout of W and the three capacity verdicts, hit exactly by pool size.
#include <gtest/gtest.h>

#include <string>

#include "solver/layout.hpp"
#include "solver_fixture.hpp"

namespace gpdual {
namespace {

using namespace solver_layout;

TEST(SolverLayout, StartsOfTheFrontArraysForThreeRowsFiveTerms) {
  // m = 3, n = 5, na = 9, nh = 8 (term counts (2, 3)): mpn = 8, nm = 8 + 0 + 9 + 3 = 20.
  const front_layout f = lay_out_front(3, 5, 9, 20);
  struct row {
    const char* name;
    i64 start, expect;
  };
  for (const row& r : {row{"iac", f.iac, 1}, row{"jac", f.jac, 4}, row{"ac", f.ac, 9},
                       row{"lnk/wm", f.lnk, 18}, row{"wn", f.wn, 21}, row{"mrg", f.mrg, 22},
                       row{"sgn", f.sgn, 26}, row{"perm", f.perm, 34}, row{"iperm", f.iperm, 38},
                       row{"iua", f.iua, 42}, row{"iu", f.iu, 46}, row{"iju", f.iju, 51},
                       row{"im", f.im, 55}, row{"jm", f.jm, 60}, row{"ju work", f.ju_work, 70}}) {
    EXPECT_EQ(r.start, r.expect) << r.name;
  }
}

TEST(SolverLayout, SgnTakesTheLargerCandidate) {
  // The shared region lnk/mrg (2 (mpn-1)/2 + 2 words) or wm/wn (mpn words): equal for even mpn,
  // one more for the integer lists when mpn is odd.
  struct row {
    i32 m, n;
    i64 behind_lnk;
  };
  for (const row& r : {row{3, 5, 8}, row{4, 5, 10}, row{1, 2, 4}, row{2, 2, 4}}) {
    const front_layout f = lay_out_front(r.m, r.n, 7, 30);
    EXPECT_EQ(f.sgn - f.lnk, r.behind_lnk) << "m " << r.m << " n " << r.n;
  }
}

class SolverSpace : public testing::solver_folder {};

// The 3 x 5 model: model area 1..39, x y z 40..52, W from word 53, so S = size - 52 words are
// handed to the solver. U (worked by hand from M's pattern) has nu = 17 and nju = 7; ju's work
// area starts at 70 and the iteration arrays end at E - 1 = 141 (d 63, u 71, ... iwk 138).
//   sym_M room:   70 <= S + 1              -> size 121
//   ju fits:      7 <= 2 (S - 70 + 1)      -> size 125
//   iteration:    141 <= S                 -> size 193
TEST_F(SolverSpace, EachCapacityTestFailsOneWordShortOfItsNeed) {
  use(testing::three_by_five);
  const std::string header =
      "\n  path-following solver for reformulated model \n"
      "  -------------------------------------------- \n";
  const std::string exit6 = "\n -- exit : insufficient space !       iter 0\n";
  struct row {
    i32 size;
    const char* code;     // termination code as printed
    std::string failure;  // what follows the model summary, up to the exit report
  };
  for (const row& r : {
           row{120, "   6", "  xxx insufficient space for sym_M\n"},
           row{121, "   6", " IN SSF : Insufficient Storage for JU\n  xxx error in sym_M\n"},
           row{124, "   6", " IN SSF : Insufficient Storage for JU\n  xxx error in sym_M\n"},
           row{125, "   6", header + "\n  xxx insufficient space for driving pdpfcp\n"},
           row{192, "   6", header + "\n  xxx insufficient space for driving pdpfcp\n"},
           row{193, "   0", header + "\n*- iter =   0"},
       }) {
    SCOPED_TRACE(r.size);
    const std::string out = run_program(r.size);
    EXPECT_NE(out.find(std::string(" all done, termination code= ") + r.code + "\n"),
              std::string::npos)
        << out;
    const std::string after_summary = testing::between(out, " degree of diffic 2\n", "\x01");
    ASSERT_FALSE(after_summary.empty()) << out;
    const std::string tail = after_summary.substr(std::string(" degree of diffic 2\n").size());
    EXPECT_EQ(tail.substr(0, r.failure.size()), r.failure) << out;
    if (r.code[3] == '6') {
      EXPECT_EQ(tail.substr(r.failure.size(), exit6.size()), exit6);
      EXPECT_EQ(out.find("*- iter"), std::string::npos);
    }
  }
}

TEST_F(SolverSpace, PassingSetUpChargesTheWholeDemandAndStartsThePivotList) {
  use(testing::three_by_five);
  const std::string out = run_program(193);
  EXPECT_EQ(cx.spa(2), 0);    // S = 141 = E - 1 words charged
  EXPECT_EQ(cx.pivot(1), 7);  // nju
  EXPECT_NE(out.find(" -- exit : optimal solution obtained."), std::string::npos);
}

}  // namespace
}  // namespace gpdual
