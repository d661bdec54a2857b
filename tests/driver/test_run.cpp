/*
 * Runs the whole driver in an empty folder, so that reading the model fails, and checks the text
 * it reports. Both tests take a new context and share one helper, which captures the report in a
 * string; one test then examines the end of that string and the other its beginning.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <unistd.h>

#include "pool/pool.hpp"
#include "support/context.hpp"
#include "driver/run.hpp"

namespace gpdual {
namespace {

// Runs zelm_gp0 in a fresh empty folder and returns its report.
std::string run_in_empty_folder(solve_context& cx) {
  // The process id keeps test processes running at the same time apart; tests within one process
  // reuse the name, hence the removal before creation.
  const auto dir =
      std::filesystem::temp_directory_path() / ("gpdual-run-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const auto here = std::filesystem::current_path();
  // The current directory belongs to the whole process, so it is put back before the folder is
  // deleted.
  std::filesystem::current_path(dir);
  std::string out;
  cx.io.capture = &out;
  zelm_gp0(cx, testing::test_pool(), pool_words);
  // The context outlives this function, so it must not keep a pointer to the local string.
  cx.io.capture = nullptr;
  close_all_channels(cx.io);
  std::filesystem::current_path(here);
  std::filesystem::remove_all(dir);
  return out;
}

TEST(Run, EmptyFolderEndsWithCodeSevenAndTheThreeTimes) {
  testing::fresh_context f;
  solve_context& cx = f.cx;
  const std::string out = run_in_empty_folder(cx);
  const std::string tail =
      "\n  all done, termination code=    7\n"
      "  0=optimal, 1=unbounded, 2=infeasible\n"
      "  3=iteration limit, 4=numerical difficulties\n"
      "  5=primal or dual infeasible, 6=insufficient space\n"
      "  7=data file error\n"
      "\n";
  const auto at = out.find(tail);
  ASSERT_NE(at, std::string::npos) << out;
  // Each time is fixed(10.2): ten columns, two decimals.
  const std::string times = out.substr(at + tail.size());
  const char* heads[] = {
      " ----- time for readin = ", "               solving = ", " total time in seconds = "};
  // Since the slice runs to the end of the report, the exact length, 108, also proves that nothing
  // follows the three times.
  ASSERT_EQ(times.size(), 3 * (25 + 10 + 1))
      << times;  // blank, 24-character text, field, line feed
  for (int k = 0; k < 3; ++k) {
    const std::string line = times.substr(36 * static_cast<std::size_t>(k), 36);
    SCOPED_TRACE(line);
    EXPECT_EQ(line.substr(0, 25), heads[k]);
    const std::string field = line.substr(25, 10);
    // Only blanks may precede the first digit: in "      0.01" both searches give 6.
    EXPECT_EQ(field.find_first_not_of(' '), field.find_first_of("0123456789"));
    EXPECT_EQ(field[7], '.');
    EXPECT_NE(std::string("0123456789").find(field[6]), std::string::npos);
    EXPECT_EQ(field.substr(8).find_first_not_of("0123456789"), std::string::npos);
    EXPECT_EQ(line[35], '\n');
  }
  EXPECT_EQ(cx.spa(1), 2);
  EXPECT_EQ(cx.spa(2), pool_words);  // nothing charged: the reader failed at its first open
}

TEST(Run, BannerIsSevenLinesAndNamesOnlyThisProgram) {
  testing::fresh_context f;
  solve_context& cx = f.cx;
  const std::string out = run_in_empty_folder(cx);
  std::size_t pos = 0;
  // Leaves pos just past the seventh line feed.
  for (int line = 0; line < 7; ++line) {
    pos = out.find('\n', pos);
    ASSERT_NE(pos, std::string::npos);
    ++pos;
  }
  const std::string banner = out.substr(0, pos);
  EXPECT_EQ(banner.front(), '\n');
  EXPECT_NE(banner.find(" gpdual  version "), std::string::npos);
  EXPECT_EQ(banner.substr(banner.size() - 2), "\n\n");
}

}  // namespace
}  // namespace gpdual
