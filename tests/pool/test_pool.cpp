// The pool: the exit report of every status (myexit) and the accounting of words and views.
#include <gtest/gtest.h>

#include <string>

#include "pool/pool.hpp"
#include "support/context.hpp"

namespace gpdual {
namespace {

class ExitReport : public testing::captured_context {};

TEST_F(ExitReport, StatusLineForEveryStatus) {
  struct row {
    int status;
    const char* report;
  };
  cx.it = 15;
  for (const row& r : {
           row{0, "\n -- exit : optimal solution obtained. iter 14\n"},
           row{1, "\n -- exit : primal is unbounded !      iter 14\n"},
           row{2, "\n -- exit : dual   is unbounded !      iter 14\n"},
           row{3, "\n -- exit : too many iterations  >          14\n"},
           row{4, "\n -- exit : numerical difficulties.    iter 14\n"},
           row{5, "\n -- exit : infeasible detected !      iter 14\n"},
           row{7, "\n -- exit : error in data file         iter 0\n"},  // 0 whatever it holds
           row{-1, "\n XXX istop wrong\n"},                             // no integer
           row{8, "\n XXX istop wrong\n"},
       }) {
    SCOPED_TRACE(r.status);
    out.clear();
    myexit(cx, r.status);
    EXPECT_EQ(out, r.report);
  }
}

TEST_F(ExitReport, IterationLimitShowsTenBlanksBeforeTheCount) {
  cx.it = 101;
  myexit(cx, iteration_limit);
  EXPECT_EQ(out, "\n -- exit : too many iterations  >          100\n");
}

TEST_F(ExitReport, InsufficientSpaceAddsTheContactBlock) {
  cx.it = 7;
  myexit(cx, insufficient_space);
  const std::string dashes = "           --------------------------------------------\n";
  EXPECT_EQ(out, "\n -- exit : insufficient space !       iter 0\n\n" + dashes +
                     "           contact author for advanced version\n"
                     "           gpdual's README.md (section \"Larger models\")\n" +
                     dashes);
}

TEST(PoolAccounting, IntegerArraysTakeHalfWordsRoundedUp) {
  struct row {
    i32 k, words;
  };
  for (const row& r : {row{0, 1}, row{1, 1}, row{2, 1}, row{3, 2}, row{4, 2}, row{5, 3}}) {
    SCOPED_TRACE(r.k);
    EXPECT_EQ(int_words(r.k), r.words);
  }
}

TEST(PoolAccounting, IntegersAndRealsOfOneWordShareItsNumber) {
  const area core = testing::test_pool(10);
  core.ints(3, 2)(1) = 11;  // word 3's two integers
  core.ints(3, 2)(2) = 12;
  core.reals(3, 1)(1) = 2.5;  // word 3 as a real: a separate arena, nothing overwritten
  EXPECT_EQ(core.ints(1, 6)(5), 11);
  EXPECT_EQ(core.ints(1, 6)(6), 12);
  const area w = core.from(3);  // word 1 of w is word 3 of core
  EXPECT_EQ(w.reals(1, 1)(1), 2.5);
  EXPECT_EQ(w.ints(1, 2)(2), 12);
  EXPECT_EQ(w.words, 8);
}

#if GPD_CHECKED_VIEWS
TEST(PoolAccountingDeathTest, CheckedViewsCatchAnIndexOutsideTheArray) {
  const area core = testing::test_pool(10);
  const rvec v = core.reals(1, 4);
  EXPECT_DEATH(v(0), "outside");
  EXPECT_DEATH(v(5), "outside");
  EXPECT_DEATH(static_cast<void>(core.reals(8, 4)), "outside");
}
#endif

}  // namespace
}  // namespace gpdual
