// Optima attained at points that are not unique: the default solve (amd, adaptive) certifies them,
// with the optimum's value, where the standard method does, in no more steps on the generated
// families. And the default's steps beside the standard method's on the classic problems.
#include <gtest/gtest.h>

#include <algorithm>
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

// The default solve of a model of bench/gpgen.py (FAMILY SIZE SEED) beside the standard method:
// certified, its primal objective at a point within 1e-6 of feasibility (an upper bound on the
// optimum) agreeing with the dual GP value (a lower bound) to 1e-6, and where the standard method
// certifies it too, the same optimum in no more steps. Returns the default's steps.
int expect_default_certifies(const std::string& family, int size, int seed) {
  const fs::path gen = source_dir / "bench/gpgen.py";
  const std::string name = family + "-" + std::to_string(size) + "-" + std::to_string(seed);
  const fs::path folder =
      fs::temp_directory_path() / ("gpd-degenerate-" + std::to_string(getpid())) / name;
  const std::string cmd = "/usr/bin/python3 " + gen.string() + " " + family + " " +
                          std::to_string(size) + " " + std::to_string(seed) + " " +
                          folder.string();
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  const gpdual::solve_result def = gpdual::solve_folder(folder.string());
  gpdual::solve_options standard;
  standard.method = gpdual::engine_method::standard;
  standard.diagnose = false;  // a run without an optimum is only compared, not explained
  const gpdual::solve_result std_run = gpdual::solve_folder(folder.string(), standard);
  fs::remove_all(folder.parent_path());
  EXPECT_EQ(def.code, gpdual::optimal);
  EXPECT_NEAR(def.primal_objective, def.dual_objective, 1e-6 * def.dual_objective);
  EXPECT_LE(def.primal_infeasibility, 1e-6);
  if (std_run.code == gpdual::optimal) {
    EXPECT_NEAR(def.dual_objective, std_run.dual_objective, 1e-6 * std_run.dual_objective);
    EXPECT_LE(def.iterations, std_run.iterations);
  }
  return def.iterations;
}

bool have_generator() {
  return fs::exists(source_dir / "bench/gpgen.py") &&
         std::system("/usr/bin/python3 -c '' 2>/dev/null") == 0;
}

// bench/gpgen.py's banded family: SIZE variables, SIZE/2 constraints of 8 terms on windows of 9
// variables, every variable's exponents summing to 0 (the optimum attained), the binding terms
// spanning fewer directions than there are variables. Seed 4 of 800 ended with code 3 after 100
// adaptive steps while the standard method certified it in 33; the others the default certifies
// where the standard method does not. At 1,000 and 2,474 variables (4,000 and 10,000 terms) the
// dual infeasibility stays near 1e-4 while mu falls to 1e-19 and the factor replaces pivots by the
// hundred: the default took 65 and 30 steps to meet the dual stop, and ended with code 3 at 20,000
// terms and more; the certificate, which needs no dual feasibility, proves the optimum after the
// stall in under 20.
TEST(DegenerateOptima, BandedModelsAreCertifiedUnderTheDefault) {
  if (!have_generator()) GTEST_SKIP() << "no bench/gpgen.py or no /usr/bin/python3";
  struct row {
    int size, seed, most;
  };
  for (const row& r : {row{200, 4, 100}, row{800, 1, 100}, row{800, 3, 100}, row{800, 4, 100},
                       row{800, 5, 100}, row{1000, 1, 25}, row{2474, 1, 25}}) {
    SCOPED_TRACE("banded " + std::to_string(r.size) + " seed " + std::to_string(r.seed));
    EXPECT_LE(expect_default_certifies("banded", r.size, r.seed), r.most);
  }
}

// bench/gpgen.py's floorplan family: the bounding box W H of SIZE rectangles placed in rows and
// columns; only the widest row and the tallest column bind, so the cells of the others keep their
// slack and the optimal points are not unique.
TEST(DegenerateOptima, FloorplansAreCertifiedUnderTheDefault) {
  if (!have_generator()) GTEST_SKIP() << "no bench/gpgen.py or no /usr/bin/python3";
  for (const int size : {143, 400}) {
    SCOPED_TRACE("floorplan " + std::to_string(size));
    expect_default_certifies("floorplan", size, 1);
  }
}

// kkt-0115 of the project's adversarial trust set (tests/data/degenerate): 174 terms whose
// Lagrange multipliers are not unique, so the dual GP's optimal face reaches far and the weights
// x' of the proved lower bound grow along it (their sum T = sum x'(|ln x'| + |ln c|) to 6e7). The
// plain bound's n + p ulps of T were 3e-6 of the value, and the default's converged points were
// never certified (code 3 after 100 steps, the standard method in 21); the compensated sum of F(x')
// certifies them. The optimum is known by construction.
TEST(DegenerateOptima, AFarReachingDualFaceIsCertifiedUnderTheDefault) {
  const fs::path folder = source_dir / "tests/data/degenerate/kkt-0115";
  const double optimum = 186.46520874133984;
  const gpdual::solve_result def = gpdual::solve_folder(folder.string());
  expect_certified(def, optimum);
  EXPECT_LE(def.iterations, 21);
  gpdual::solve_options standard;
  standard.method = gpdual::engine_method::standard;
  expect_certified(gpdual::solve_folder(folder.string(), standard), optimum);
}

// Two more models of the adversarial trust set (tests/data/degenerate), each certified by the
// standard method, with their optima known by construction: the default must certify them too,
// with the optimum's value, in no more steps than the standard method.
// - kkt-0024: 540 terms, 226 of its 371 constraints monomials whose multipliers are not unique.
//   Their weights x' drift along the dual face to 1e6 .. 1e7 under the adaptive steps, and the
//   rounding the bound allowed for x'(ln x' - ln c) - S ln S, which cancels exactly to -x' ln c for
//   a one-term constraint, left it 2e-6 below the primal value: the converged points were never
//   certified (code 4 after 38 steps, the standard method optimal in 40).
// - lp-0002: a monomial objective under 350 monomial constraints (a linear program in ln t) whose
//   optimum is degenerate. After an aggressive step the point leaves the central path, the affine
//   steps are cut to a fifth of the way and Mehrotra's cubic centring holds mu near 1e-8 for
//   steps: 19 steps, the standard method 15.
// - kkt-0107: 217 terms, 46 of its 84 constraints monomials; four binding constraints whose
//   multipliers are not unique drift to 1.6e4 (the standard method's 19). At the adaptive step
//   where the three stops are first met the gap F - D is still 1.2e-6: the step after it was one
//   more than the standard method's 23.
// - lp-0097: one variable under 17 monomial constraints, its optimum 3.2e-5. The affine steps are
//   full from the first, and the corrector's step at 0.99 of its bound cut mu 100 times a step
//   where the standard step cut it 2,000 times: 5 steps, the standard method 4.
// - kkt-0139: 19 objective terms in 8 variables, 17 constraints. The first steps from the start
//   are short (the affine steps 0.07 to 0.3 of the way, mu near its start); counted as a stall,
//   they took the floor off the target at step 4, and from there mu fell at most 5 times a step:
//   18 steps, the standard method 17.
TEST(DegenerateOptima, TrustCasesAreCertifiedByTheDefaultInNoMoreStandardSteps) {
  struct row {
    const char* name;
    double optimum;
  };
  for (const row& r :
       {row{"kkt-0024", 62533836306729.26}, row{"lp-0002", 12107.434931205376},
        row{"kkt-0107", 2665382.634814192}, row{"lp-0097", 3.172269410312089e-05},
        row{"kkt-0139", 18598890.618753422}}) {
    SCOPED_TRACE(r.name);
    const fs::path folder = source_dir / "tests/data/degenerate" / r.name;
    const gpdual::solve_result def = gpdual::solve_folder(folder.string());
    gpdual::solve_options standard;
    standard.method = gpdual::engine_method::standard;
    const gpdual::solve_result std_run = gpdual::solve_folder(folder.string(), standard);
    expect_certified(def, r.optimum);
    expect_certified(std_run, r.optimum);
    EXPECT_LE(def.iterations, std_run.iterations);
  }
}

// Every classic test-set problem (tests/data/gp-testsets) and the installed examples' model
// folders: wherever the standard method certifies an optimum, the default certifies the same one
// (to 1e-6) in no more steps. Four of them have their optima from elsewhere: bss1 and demb782
// published (demb782's optimal points x1 x2 = 1, x1 <= 1/sqrt(2), a curve), demo 60 at
// t = (2, 1, 0.5) and t + 1/t 2 at t = 1. On these four the affine steps are full near the end and
// the default's steps at 0.99 of the ratio bound cut mu 100 times a step against the standard
// method's 2,000: each took 5 steps, the standard method 4.
TEST(DefaultSteps, NoMoreThanTheStandardMethodOnTheTestSetsAndTheExamples) {
  std::vector<fs::path> folders;
  for (const auto& entry : fs::directory_iterator(source_dir / "tests/data/gp-testsets")) {
    if (entry.is_directory()) folders.push_back(entry.path());
  }
  std::sort(folders.begin(), folders.end());
  folders.push_back(source_dir / "examples/demo");
  folders.push_back(source_dir / "examples/t-plus-inv-t");
  const std::vector<std::pair<std::string, double>> known{
      {"bss1", 5.535815900154877}, {"demb782", 2.0}, {"demo", 60.0}, {"t-plus-inv-t", 2.0}};
  int compared = 0;
  for (const fs::path& folder : folders) {
    const std::string name = folder.filename().string();
    SCOPED_TRACE(name);
    gpdual::solve_options standard;
    standard.method = gpdual::engine_method::standard;
    standard.diagnose = false;
    const gpdual::solve_result std_run = gpdual::solve_folder(folder.string(), standard);
    if (std_run.code != gpdual::optimal) continue;
    const gpdual::solve_result def = gpdual::solve_folder(folder.string());
    for (const auto& [known_name, optimum] : known) {
      if (known_name == name) expect_certified(def, optimum);
    }
    expect_certified(def, std_run.dual_objective);
    EXPECT_LE(def.iterations, std_run.iterations);
    ++compared;
  }
  EXPECT_EQ(compared, 32);  // 30 test-set problems (isil01 and varun: no optimum) and 2 examples
}

}  // namespace
