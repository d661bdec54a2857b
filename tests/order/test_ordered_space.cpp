// The ordered mode's space test by pool size, on the 3 x 5 model of the solver tests.
#include <gtest/gtest.h>

#include <string>

#include "../solver/solver_fixture.hpp"
#include "support/context.hpp"
#include "order/order.hpp"
#include "solver/layout.hpp"

namespace gpdual {
namespace {

using namespace solver_layout;

class OrderedSpace : public testing::solver_folder {
 protected:
  std::string run_ordered(i32 size, engine_stats& stats) {
    cx = solve_context{};
    std::string out;
    cx.io.capture = &out;
    zelm_gp0(cx, testing::test_pool(size), size, &camd_elimination_order(), &stats);
    cx.io.capture = nullptr;
    close_all_channels(cx.io);
    return out;
  }
};

// m = 3, n = 5, na = 9, nm = 20, mpn = 8; W starts at word 53. Through iju the layout is the
// natural one (iju at 51); then the map of 20 entries at 55, im at 65, M's 32 pattern entries at
// 70 and the work area at 86. The work area first holds the order asked for (8 integers, 4 words)
// and the order's work: 11 arrays of 9 integers and 24 + 24/5 + 8 + 1 = 37 for iw, 136 integers or
// 68 words. So the set-up needs the words up to 86 + 72 - 1 = 157 of W, word 209 of the pool; the
// factor and the iteration arrays behind im take less.
TEST_F(OrderedSpace, TheOrdersWorkIsTheNeedOfTheSetUp) {
  use(testing::three_by_five);
  const ordered_front_layout f = lay_out_ordered_front(3, 5, 9, 20);
  EXPECT_EQ(f.iju, 51);
  EXPECT_EQ(f.map, 55);
  EXPECT_EQ(f.im, 65);
  EXPECT_EQ(f.jm, 70);
  EXPECT_EQ(f.work, 86);
  EXPECT_EQ(camd_elimination_order().work_words(8, 24), 68);

  engine_stats stats;
  std::string out = run_ordered(208, stats);
  EXPECT_NE(out.find("  xxx insufficient space for sym_M\n"), std::string::npos) << out;
  EXPECT_NE(out.find(" all done, termination code=    6\n"), std::string::npos);
  EXPECT_EQ(out.find("*- iter"), std::string::npos);
  EXPECT_FALSE(stats.factored);

  out = run_ordered(209, stats);
  EXPECT_NE(out.find(" all done, termination code=    0\n"), std::string::npos) << out;
  EXPECT_TRUE(stats.factored);
  EXPECT_EQ(stats.peak_words, 209);
  EXPECT_LT(stats.charged_words, 209);
  EXPECT_EQ(cx.spa(2), 209 - stats.charged_words);  // only the iteration's arrays stay charged
  EXPECT_EQ(cx.pivot(1), stats.nju);
}

}  // namespace
}  // namespace gpdual
