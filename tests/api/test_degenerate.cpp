// Optima attained at points that are not unique: the default solve (amd, adaptive) certifies them,
// with the optimum's value, where the standard method does, in no more steps on the banded models.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>
#include <string>
#include <vector>

#include "gpdual/gpdual.hpp"

namespace {

namespace fs = std::filesystem;
const fs::path source_dir{GPD_SOURCE_DIR};

// One term: coefficient and (variable, exponent) pairs, variables numbered from 1.
struct term {
  double c;
  std::vector<std::pair<int, double>> e;
};

gpdual::gp_model model(int variables, const std::vector<std::vector<term>>& blocks) {
  gpdual::gp_model g;
  g.variables = variables;
  g.term_start = {0};
  for (const std::vector<term>& b : blocks) {
    g.block_terms.push_back(static_cast<int>(b.size()));
    for (const term& t : b) {
      g.coefficients.push_back(t.c);
      for (const auto& [v, a] : t.e) {
        g.term_variable.push_back(v);
        g.term_exponent.push_back(a);
      }
      g.term_start.push_back(static_cast<int>(g.term_variable.size()));
    }
  }
  return g;
}

// The certificate of an optimal result checked from its parts: the dual GP value, the primal
// objective at the returned point, whose violations sum to at most 1e-6, agree with the optimum.
void expect_certified(const gpdual::solve_result& r, double optimum) {
  ASSERT_EQ(r.code, gpdual::optimal);
  EXPECT_NEAR(r.dual_objective, optimum, 1e-6 * optimum);
  EXPECT_NEAR(r.primal_objective, optimum, 1e-6 * optimum);
  EXPECT_LE(r.primal_infeasibility, 1e-6);
}

// Small models with a known optimum on a segment or a curve of points, each constraint term a
// block of its own where no constraint binds.
TEST(DegenerateOptima, SmallModelsWithoutAUniqueOptimalPointAreCertified) {
  struct row {
    const char* what;
    gpdual::gp_model g;
    double optimum;
  };
  const std::vector<row> rows{
      // x/y + y/x >= 2, equality on x = y, 0.5 <= x, y <= 2: a segment of optima, no bound binds.
      {"x/y + y/x on a box",
       model(2, {{{1, {{1, 1}, {2, -1}}}, {1, {{1, -1}, {2, 1}}}},
                 {{0.5, {{1, 1}}}},
                 {{0.5, {{1, -1}}}},
                 {{0.5, {{2, 1}}}},
                 {{0.5, {{2, -1}}}}}),
       2.0},
      // x/y + y/z + z/x >= 3 on the line x = y = z, inside x + y + z <= 9 and 1/x + 1/y + 1/z <= 9.
      {"cyclic ratios",
       model(3, {{{1, {{1, 1}, {2, -1}}}, {1, {{2, 1}, {3, -1}}}, {1, {{3, 1}, {1, -1}}}},
                 {{1.0 / 9, {{1, 1}}}, {1.0 / 9, {{2, 1}}}, {1.0 / 9, {{3, 1}}}},
                 {{1.0 / 9, {{1, -1}}}, {1.0 / 9, {{2, -1}}}, {1.0 / 9, {{3, -1}}}}}),
       3.0},
      // 1/(x y) with x y <= 4 binding on the curve x y = 4, 1/2 <= x, y <= 8.
      {"a binding product",
       model(2, {{{1, {{1, -1}, {2, -1}}}},
                 {{0.25, {{1, 1}, {2, 1}}}},
                 {{0.125, {{1, 1}}}},
                 {{0.125, {{2, 1}}}}}),
       0.25},
      // 1/(x y) + z + 1/z: z = 1 and x y = 4 binding, a second constraint x y z <= 4 binding too
      // (its dual weight not determined apart from the first's): 1/4 + 2.
      {"two binding constraints on one face",
       model(3, {{{1, {{1, -1}, {2, -1}}}, {1, {{3, 1}}}, {1, {{3, -1}}}},
                 {{0.25, {{1, 1}, {2, 1}}}},
                 {{0.25, {{1, 1}, {2, 1}, {3, 1}}}},
                 {{0.125, {{1, 1}}}},
                 {{0.125, {{2, 1}}}}}),
       2.25},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    expect_certified(gpdual::solve(r.g), r.optimum);
  }
}

// bench/gpgen.py's banded family: 800 variables, 400 constraints of 8 terms on windows of 9
// variables, every variable's exponents summing to 0 (the optimum attained), the binding terms
// spanning fewer directions than there are variables. Seed 4 ended with code 3 after 100 adaptive
// steps while the standard method certified it in 33; the others the default certifies where the
// standard method does not. Each is certified in no more steps than the standard method takes.
TEST(DegenerateOptima, BandedModelsAreCertifiedUnderTheDefault) {
  const fs::path gen = source_dir / "bench/gpgen.py";
  if (!fs::exists(gen) || std::system("/usr/bin/python3 -c '' 2>/dev/null") != 0) {
    GTEST_SKIP() << "no bench/gpgen.py or no /usr/bin/python3";
  }
  const fs::path dir = fs::temp_directory_path() / ("gpd-banded-" + std::to_string(getpid()));
  struct row {
    int size, seed;
  };
  for (const row& r : {row{200, 4}, row{800, 1}, row{800, 3}, row{800, 4}, row{800, 5}}) {
    const std::string name = std::to_string(r.size) + "-" + std::to_string(r.seed);
    SCOPED_TRACE("banded " + name);
    const fs::path folder = dir / name;
    const std::string cmd = "/usr/bin/python3 " + gen.string() + " banded " +
                            std::to_string(r.size) + " " + std::to_string(r.seed) + " " +
                            folder.string();
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    const gpdual::solve_result def = gpdual::solve_folder(folder.string());
    gpdual::solve_options standard;
    standard.method = gpdual::engine_method::standard;
    const gpdual::solve_result std_run = gpdual::solve_folder(folder.string(), standard);
    ASSERT_EQ(def.code, gpdual::optimal);
    // The primal objective at a point within 1e-6 of feasibility bounds the optimum from above,
    // the dual GP value from below: they agree to 1e-6.
    EXPECT_NEAR(def.primal_objective, def.dual_objective, 1e-6 * def.dual_objective);
    EXPECT_LE(def.primal_infeasibility, 1e-6);
    if (std_run.code == gpdual::optimal) {
      EXPECT_NEAR(def.dual_objective, std_run.dual_objective, 1e-6 * std_run.dual_objective);
      EXPECT_LE(def.iterations, std_run.iterations);
    }
  }
  fs::remove_all(dir);
}

}  // namespace
