// The ordered mode's space test by pool size, on the 3 x 5 model of the solver tests.
#include <gtest/gtest.h>

#include <string>

#include "solver_fixture.hpp"
#include "support/context.hpp"
#include "order/order.hpp"
#include "solver/layout.hpp"

namespace gpdual {
namespace {

using namespace solver_layout;

class OrderedSpace : public testing::solver_folder {
 protected:
  std::string run_ordered(i32 size, engine_stats& stats, bool normalise) {
    cx = solve_context{};
    cx.cfg.normalise = normalise;
    std::string out;
    cx.io.capture = &out;
    zelm_gp0(cx, testing::test_pool(size), size, &camd_elimination_order(), &stats);
    cx.io.capture = nullptr;
    close_all_channels(cx.io);
    return out;
  }
};

// m = 3, n = 5, na = 9; the 3-term constraint is shorter than rank_one_least_terms, so H keeps its
// triangle (nh = 8) and the block's row of M stands alone: M has order 9 and nm = 8 + 9 + 3 + 1 = 21
// upper entries, and W starts at word 53. Through iju the layout is the natural one sized by 9 rows
// (iju at 57); then the map of 21 entries at 62, im at 73, M's 33 pattern entries at 78 and the
// work area at 95. The work area first holds the order asked for (9 integers, 5 words) and the
// order's work: 11 arrays of 10 integers and 24 + 24/5 + 9 + 1 = 38 for iw, 148 integers or 74
// words. So the set-up needs the words up to 95 + 79 - 1 = 173 of W, word 225 of the pool; the
// factor and the iteration arrays behind im take less (to word 164 of W). The normalisation's shift
// (m reals) and the model's own ln c (n reals) stand in front of W, which then starts at word 61.
TEST_F(OrderedSpace, TheOrdersWorkIsTheNeedOfTheSetUp) {
  use(testing::three_by_five);
  const ordered_front_layout f = lay_out_ordered_front(3, 5, 9, 21, 1);
  EXPECT_EQ(f.iju, 57);
  EXPECT_EQ(f.map, 62);
  EXPECT_EQ(f.im, 73);
  EXPECT_EQ(f.jm, 78);
  EXPECT_EQ(f.work, 95);
  EXPECT_EQ(camd_elimination_order().work_words(9, 24), 74);

  for (const bool normalise : {false, true}) {
    SCOPED_TRACE(normalise);
    const i32 front = normalise ? 60 : 52, need = front + 173;  // words before W; the whole need
    engine_stats stats;
    std::string out = run_ordered(need - 1, stats, normalise);
    EXPECT_NE(out.find("  xxx insufficient space for sym_M\n"), std::string::npos) << out;
    EXPECT_NE(out.find(" all done, termination code=    6\n"), std::string::npos);
    EXPECT_EQ(out.find("*- iter"), std::string::npos);
    EXPECT_FALSE(stats.factored);

    out = run_ordered(need, stats, normalise);
    EXPECT_NE(out.find(" all done, termination code=    0\n"), std::string::npos) << out;
    EXPECT_TRUE(stats.factored);
    EXPECT_EQ(stats.peak_words, need);
    EXPECT_EQ(stats.charged_words, front + 164);
    EXPECT_EQ(cx.spa(2), need - stats.charged_words);  // only the iteration's arrays stay charged
    EXPECT_EQ(cx.pivot(1), stats.nju);
  }
}

}  // namespace
}  // namespace gpdual
