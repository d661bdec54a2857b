// Solves on threads at the same time: each with a context and a pool of its own, each report the
// same as that of the same solve alone.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "driver/run.hpp"
#include "support/report.hpp"
#include "textio/textio.hpp"

namespace gpdual {
namespace {

// The model folders: small and large, optimal and not, objective-only and constrained.
const char* const models[] = {
    "examples/demo",
    "tests/data/gp-testsets/car",
    "tests/data/gp-testsets/gp_dave_1",
    "tests/data/gp-testsets/jha88",
    "tests/data/gp-testsets/isil01",
    "tests/data/gp-testsets/fang88",
    "examples/t-plus-inv-t",
    "tests/data/gp-testsets/mra01",
};

// The report of one whole run on the model in `folder`, its processor times masked.
std::string solve(const std::string& folder) {
  solve_context cx;
  std::string report;
  cx.io.capture = &report;
  cx.io.folder = std::string(GPD_SOURCE_DIR) + "/" + folder;
  const pool_store pool(pool_words);
  zelm_gp0(cx, pool.view(), pool_words);
  close_all_channels(cx.io);
  return testing::mask_times(report);
}

void solve_together(std::size_t count) {
  std::vector<std::string> alone(count), together(count);
  for (std::size_t k = 0; k < count; ++k) alone[k] = solve(models[k]);
  std::vector<std::thread> threads;
  for (std::size_t k = 0; k < count; ++k)
    threads.emplace_back([&together, k] { together[k] = solve(models[k]); });
  for (std::thread& t : threads) t.join();
  for (std::size_t k = 0; k < count; ++k) {
    SCOPED_TRACE(models[k]);
    EXPECT_NE(alone[k].find("  all done, termination code="), std::string::npos);
    EXPECT_EQ(together[k], alone[k]);
  }
}

TEST(Threads, TwoSolvesAtOnceEachGiveTheirOwnReport) { solve_together(2); }

TEST(Threads, EightSolvesAtOnceEachGiveTheirOwnReport) { solve_together(std::size(models)); }

}  // namespace
}  // namespace gpdual
