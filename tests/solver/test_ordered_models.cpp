// Whole runs in both engine modes: every model folder of the project (examples, the solving
// end-to-end cases, the test sets, the published models) and small generated models end the same
// way in AMD's order as in the natural order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include "support/report.hpp"
#include "driver/run.hpp"
#include "support/model_folder.hpp"
#include "order/order.hpp"

namespace gpdual {
namespace {

namespace fs = std::filesystem;

const fs::path source_dir{GPD_SOURCE_DIR};

struct outcome {
  int code = -1;
  i32 steps = -1;
  double optimum = NAN;  // the dual GP objective value, exp(-F)
  engine_stats stats;
  std::string report;
};

using testing::value_after;

class BothModes : public testing::model_folder_test {
 protected:
  // Runs the model in `folder` (read where it stands) with the whole pool; an ordered mode on the
  // normalised coefficients or, as the natural order, on the model's own.
  outcome run(const fs::path& folder, engine_order mode, bool normalise = false) {
    cx = solve_context{};
    cx.cfg.normalise = normalise;
    cx.io.folder = folder.string();
    outcome o;
    cx.io.capture = &o.report;
    zelm_gp0(cx, testing::test_pool(pool_words), pool_words, order_of(mode), &o.stats);
    cx.io.capture = nullptr;
    close_all_channels(cx.io);
    o.code = static_cast<int>(value_after(o.report, "all done, termination code="));
    o.steps = cx.it - 1;
    o.optimum = value_after(o.report, "dual   GP obj value (from direct comp)");
    return o;
  }

  // Same code; at optimality the same optimum within 1e-6 relative and, on the model's own
  // coefficients (the same path as the natural order's) unless the natural order replaced pivots,
  // about as many steps: with dependent rows of A the orders drop different rows of a dependent set
  // and take different paths (the generated gate-sizing models have such rows).
  void expect_same_end(const fs::path& folder) {
    const outcome nat = run(folder, engine_order::natural);
    // Cases whose one long constraint's dense Hessian block does not fit gpdual's pool (about.md
    // gives the optimum): the ordered mode stores the block as a rank-one row and ends optimal.
    struct too_dense {
      const char* name;
      double optimum;
    };
    const too_dense* dense_case = nullptr;
    static constexpr too_dense dense_cases[] = {{"solve-space-sym-m", 0.5},
                                                {"solve-space-pdpfcp", 0.5}};
    for (const too_dense& c : dense_cases)
      if (folder.filename() == c.name) dense_case = &c;
    for (const auto& [mode, normalise] :
         {std::pair{engine_order::amd, false}, std::pair{engine_order::camd, false},
          std::pair{engine_order::amd, true}, std::pair{engine_order::camd, true}}) {
      SCOPED_TRACE(folder.string() + (mode == engine_order::amd ? " amd" : " camd") +
                   (normalise ? ", normalised" : ""));
      const outcome ord = run(folder, mode, normalise);
      if (dense_case != nullptr) {
        EXPECT_EQ(nat.code, insufficient_space);
        ASSERT_EQ(ord.code, optimal) << ord.report;
        EXPECT_NEAR(ord.optimum, dense_case->optimum, 1e-6 * dense_case->optimum);
        EXPECT_LT(ord.stats.peak_words, pool_words / 20);
        continue;
      }
      // CAMD's order ends at the iteration limit on varun, whose exponents have rank 36 of 37 and
      // whose objective tends to 0; the natural and the AMD order end optimal near 1e-10.
      if (mode == engine_order::camd && folder.filename() == "varun") {
        EXPECT_EQ(ord.code, iteration_limit);
        continue;
      }
      // A model without an optimum ends without one in every order: at the iteration limit, or
      // with numerical difficulties when the measures pass at a gap that has not closed.
      if (nat.code == numerical_difficulties || nat.code == iteration_limit) {
        EXPECT_TRUE(ord.code == numerical_difficulties || ord.code == iteration_limit)
            << "natural:\n"
            << nat.report << "ordered:\n"
            << ord.report;
        continue;
      }
      ASSERT_EQ(ord.code, nat.code) << "natural:\n" << nat.report << "ordered:\n" << ord.report;
      if (nat.code != optimal) continue;
      EXPECT_TRUE(ord.stats.factored && ord.stats.admissible);
      if (!normalise && nat.report.find(" xxx pivot error ") == std::string::npos) {
        EXPECT_LE(std::abs(ord.steps - nat.steps), 2);
      }
      const double scale = std::max(std::abs(nat.optimum), std::abs(ord.optimum));
      // An optimum that tends to 0 (varun's) is compared absolutely.
      EXPECT_LE(std::abs(ord.optimum - nat.optimum), scale < 1e-6 ? 1e-9 : 1e-6 * scale)
          << nat.optimum << " " << ord.optimum;
    }
  }

  std::vector<fs::path> folders(const fs::path& parent, const std::string& prefix = "") const {
    std::vector<fs::path> out;
    for (const fs::directory_entry& e : fs::directory_iterator(parent)) {
      const std::string name = e.path().filename().string();
      if (e.is_directory() && name.starts_with(prefix) && fs::exists(e.path() / "terms.dat"))
        out.push_back(e.path());
    }
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(BothModes, ProjectModelsEndTheSameWay) {
  std::vector<fs::path> all = folders(source_dir / "examples");
  for (const fs::path& p : folders(source_dir / "tests/e2e", "solve-")) all.push_back(p);
  for (const fs::path& p : folders(source_dir / "tests/data/gp-testsets")) all.push_back(p);
  for (const fs::path& p : folders(source_dir / "tests/data/published")) all.push_back(p);
  ASSERT_GE(all.size(), 40u);
  for (const fs::path& p : all) expect_same_end(p);
}

// The benchmark's model families at small sizes, written by bench/gpgen.py.
TEST_F(BothModes, GeneratedModelsEndTheSameWay) {
  const fs::path gen = source_dir / "bench/gpgen.py";
  if (!fs::exists(gen) || std::system("/usr/bin/python3 -c '' 2>/dev/null") != 0) {
    GTEST_SKIP() << "no bench/gpgen.py or no /usr/bin/python3";
  }
  struct row {
    const char* family;
    int size;
  };
  for (const row& r :
       {row{"floorplan", 16}, row{"gates", 80}, row{"random", 40}, row{"unconstrained", 60}}) {
    for (int seed = 1; seed <= 3; ++seed) {
      const fs::path folder = dir_ / (std::string(r.family) + "-" + std::to_string(r.size) + "-" +
                                      std::to_string(seed));
      const std::string cmd = "/usr/bin/python3 " + gen.string() + " " + r.family + " " +
                              std::to_string(r.size) + " " + std::to_string(seed) + " " +
                              folder.string();
      ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
      expect_same_end(folder);
    }
  }
}

// A model whose objective ties many terms through the normality row: the natural order's factor
// does not fit the pool, AMD's does, and the run ends optimal with fewer words.
TEST_F(BothModes, AnOrderedFactorFitsWhereTheNaturalOneDoesNot) {
  const fs::path gen = source_dir / "bench/gpgen.py";
  if (!fs::exists(gen) || std::system("/usr/bin/python3 -c '' 2>/dev/null") != 0) {
    GTEST_SKIP() << "no bench/gpgen.py or no /usr/bin/python3";
  }
  const fs::path folder = dir_ / "unconstrained-3000";
  const std::string cmd =
      "/usr/bin/python3 " + gen.string() + " unconstrained 3000 1 " + folder.string();
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  const outcome nat = run(folder, engine_order::natural);
  EXPECT_EQ(nat.code, insufficient_space);
  EXPECT_NE(nat.report.find(" xxx insufficient space for driving pdpfcp"), std::string::npos);
  EXPECT_GT(nat.stats.charged_words, pool_words);
  for (const engine_order mode : {engine_order::amd, engine_order::camd}) {
    const outcome ord = run(folder, mode);
    EXPECT_EQ(ord.code, optimal);
    EXPECT_LT(ord.stats.peak_words, pool_words / 4);
  }
}

}  // namespace
}  // namespace gpdual
