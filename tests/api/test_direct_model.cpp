// A model in memory is taken by the set-up as it stands; its five files, as the library writes
// them, are read by gpdual's reader. Both must give the same report, byte for byte, and the same
// numbers, for every test model and for models that the reader refuses.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "gpdual/gpdual.hpp"
#include "lang/lang.hpp"
#include "support/demo_model.hpp"
#include "support/report.hpp"

namespace {

namespace fs = std::filesystem;
const std::string source_dir = GPD_SOURCE_DIR;

using gpdual::testing::demo;  // the demo model, optimum 60

// A folder of its own for the files of one model, removed at the end.
class scratch_folder {
 public:
  scratch_folder()
      : path_(fs::temp_directory_path() /
              ("gpdual-direct-" + std::to_string(::getpid()) + "-" + std::to_string(count_++))) {
    fs::create_directories(path_);
  }
  ~scratch_folder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  scratch_folder(const scratch_folder&) = delete;
  scratch_folder& operator=(const scratch_folder&) = delete;
  std::string write(const gpdual::gp_model& g) const {
    const gpdual::model_file_texts t = gpdual::file_texts(g);
    for (const auto& [name, text] : {std::pair{"acoef.dat", &t.acoef}, {"arowidx.dat", &t.arowidx},
                                     {"acolumn.dat", &t.acolumn}, {"ccoef.dat", &t.ccoef},
                                     {"terms.dat", &t.terms}}) {
      std::ofstream out(path_ / name, std::ios::binary);
      out << *text;
    }
    return path_.string();
  }

 private:
  static inline int count_ = 0;
  fs::path path_;
};

struct solved {
  gpdual::solve_result r;
  std::string report;
};

solved direct(const gpdual::gp_model& g, gpdual::solve_options o) {
  solved s;
  o.report_text = &s.report;
  s.r = gpdual::solve(g, o);
  s.report = gpdual::testing::mask_times(s.report);
  return s;
}

solved through_files(const gpdual::gp_model& g, gpdual::solve_options o) {
  const scratch_folder folder;
  solved s;
  o.report_text = &s.report;
  s.r = gpdual::solve_folder(folder.write(g), o);
  s.report = gpdual::testing::mask_times(s.report);
  return s;
}

// Bit for bit: the two runs make the same operations on the same values (NaN equals NaN here).
void expect_same(const std::vector<double>& a, const std::vector<double>& b, const char* what) {
  ASSERT_EQ(a.size(), b.size()) << what;
  for (std::size_t i = 0; i < a.size(); ++i)
    ASSERT_TRUE(a[i] == b[i] || (std::isnan(a[i]) && std::isnan(b[i])))
        << what << "[" << i << "]: " << a[i] << " against " << b[i];
}

void expect_same(const solved& a, const solved& b) {
  EXPECT_EQ(a.report, b.report);
  EXPECT_EQ(a.r.code, b.r.code);
  EXPECT_EQ(a.r.message, b.r.message);
  EXPECT_EQ(a.r.iterations, b.r.iterations);
  EXPECT_EQ(a.r.pool_words, b.r.pool_words);
  EXPECT_EQ(a.r.factor_entries, b.r.factor_entries);
  EXPECT_EQ(a.r.factor_multiply_adds, b.r.factor_multiply_adds);
  expect_same(a.r.x, b.r.x, "x");
  expect_same(a.r.y, b.r.y, "y");
  expect_same(a.r.z, b.r.z, "z");
  expect_same(a.r.t, b.r.t, "t");
  expect_same(a.r.constraint_values, b.r.constraint_values, "constraint_values");
  expect_same(a.r.sensitivities, b.r.sensitivities, "sensitivities");
  expect_same({a.r.primal_objective, a.r.dual_objective, a.r.primal_infeasibility},
              {b.r.primal_objective, b.r.dual_objective, b.r.primal_infeasibility}, "objectives");
  EXPECT_EQ(a.r.outcome.code, b.r.outcome.code);
  EXPECT_EQ(a.r.outcome.attained, b.r.outcome.attained);
  expect_same(a.r.outcome.direction, b.r.outcome.direction, "direction");
}

// gpdual's own run (the natural order, the standard method, its limits) and the library's default.
std::vector<gpdual::solve_options> option_sets() {
  gpdual::solve_options gpdual_run;
  gpdual_run.order = gpdual::engine_order::natural;
  gpdual_run.method = gpdual::engine_method::standard;
  gpdual_run.fixed_limits = true;
  return {gpdual_run, gpdual::solve_options{}};
}

// Every model of the test sets (their files read into a gp_model) and of the model texts.
std::vector<std::pair<std::string, gpdual::gp_model>> test_models() {
  std::vector<std::pair<std::string, gpdual::gp_model>> out;
  for (const auto& entry : fs::directory_iterator(source_dir + "/tests/data/gp-testsets")) {
    if (!entry.is_directory()) continue;
    gpdual::gp_model g;
    const std::string why = gpdual::read_folder(entry.path().string(), g);
    EXPECT_EQ(why, "") << entry.path();
    if (why.empty()) out.emplace_back(entry.path().filename().string(), g);
  }
  for (const auto& entry : fs::directory_iterator(source_dir + "/tests/data/models")) {
    if (entry.path().extension() != ".gp") continue;
    gpdual::modeltext::model mdl;
    const auto mistakes =
        gpdual::modeltext::parse(gpdual::testing::slurp(entry.path()), mdl, false);
    EXPECT_TRUE(mistakes.empty()) << entry.path();
    if (mistakes.empty()) out.emplace_back(entry.path().filename().string(), api_model(mdl));
  }
  // Zeros of either sign among the exponents: the files read both as +0.0.
  gpdual::gp_model zeros = demo();
  zeros.term_start = {0, 3, 6, 8, 11};
  zeros.term_variable = {1, 2, 3, 1, 2, 3, 1, 3, 1, 2, 3};
  zeros.term_exponent = {-1, -1, -1, -0.0, 1, 1, 1, 1, 1, 1, 0.0};
  out.emplace_back("demo with exponents 0 and -0", zeros);
  return out;
}

TEST(DirectModel, EveryTestModelGivesTheReportAndNumbersOfItsFiles) {
  const auto models = test_models();
  EXPECT_GE(models.size(), 35u);
  for (const auto& [name, g] : models) {
    for (const gpdual::solve_options& o : option_sets()) {
      SCOPED_TRACE(name + (o.fixed_limits ? ", gpdual's run" : ", the defaults"));
      const solved a = direct(g, o), b = through_files(g, o);
      expect_same(a, b);
      EXPECT_NE(a.r.code, gpdual::data_file_error) << a.r.message;
    }
  }
}

// Models that the reader refuses: the lines of the refusal (the reader's, in the order of its
// checks; the message holds those that begin " xxx "), the code and the whole report are those of
// the model's files.
TEST(DirectModel, ARefusedModelGivesTheReadersLinesAsItsFilesDo) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct row {
    const char* what;
    void (*change)(gpdual::gp_model&, gpdual::solve_options&);
    int code;
    std::string message;
  };
  static double bad = 0.0;  // the value of the row at hand, for the captureless changes
  const std::string readin = "  xxx readin error\n";
  const row rows[] = {
      {"a negative coefficient",
       [](gpdual::gp_model& g, gpdual::solve_options&) { g.coefficients[1] = -40.0; }, 7,
       "  xxx ccoef.dat line 2: the coefficient is not positive\n" + readin},
      {"a zero coefficient",
       [](gpdual::gp_model& g, gpdual::solve_options&) { g.coefficients[3] = 0.0; }, 7,
       "  xxx ccoef.dat line 4: the coefficient is not positive\n" + readin},
      {"a coefficient -0",
       [](gpdual::gp_model& g, gpdual::solve_options&) { g.coefficients[0] = -0.0; }, 7,
       "  xxx ccoef.dat line 1: the coefficient is not positive\n" + readin},
      {"a NaN coefficient (its field does not read)",
       [](gpdual::gp_model& g, gpdual::solve_options&) { g.coefficients[2] = bad; }, 7, readin},
      {"an exponent that is not finite (its field does not read)",
       [](gpdual::gp_model& g, gpdual::solve_options&) { g.term_exponent[4] = bad; }, 7, readin},
      {"a variable past the last",
       [](gpdual::gp_model& g, gpdual::solve_options&) {
         g.term_variable[3] = 4;  // term 1's first: line 6 of arowidx.dat, behind its row 1
       },
       7, "  xxx arowidx.dat line 6: row index 5 is not in 1 .. 4\n" + readin},
      {"a variable below the first",
       [](gpdual::gp_model& g, gpdual::solve_options&) {
         g.term_variable[8] = -1;  // term 3's second: line 11
       },
       7, "  xxx arowidx.dat line 11: row index 0 is not in 1 .. 4\n" + readin},
      {"a variable twice in a term",
       [](gpdual::gp_model& g, gpdual::solve_options&) {
         g.term_variable[5] = 3;  // term 2 (lines 8, 9) names variable 3 twice
       },
       7, "  xxx arowidx.dat line 9: row 4 stands twice in column 3\n" + readin},
      {"variable 0 (row 1) in an objective term, beside its normality entry",
       [](gpdual::gp_model& g, gpdual::solve_options&) { g.term_variable[0] = 0; }, 7,
       "  xxx arowidx.dat line 2: row 1 stands twice in column 1\n" + readin},
      {"no terms",
       [](gpdual::gp_model& g, gpdual::solve_options&) {
         g = gpdual::gp_model{};
         g.variables = 2;
         g.block_terms = {0};
         g.term_start = {0};
       },
       7, "  xxx acoef.dat header: n = 0 (terms) is less than 1\n" + readin},
      {"more rows than gpdual's limit",
       [](gpdual::gp_model& g, gpdual::solve_options& o) {
         g.variables = 5000;
         o.fixed_limits = true;
       },
       6,
       "  xxx 5001 rows in data file (> 5000)\n  xxx ask author for advanced version \n" + readin},
      {"more constraints than gpdual's limit",
       [](gpdual::gp_model& g, gpdual::solve_options& o) {
         g.block_terms.resize(5000, 0);  // p = 4999: the empty blocks come after the terms
         o.fixed_limits = true;
       },
       6, "  xxx ask author for advanced version \n" + readin},
      {"a pool too small for the reading area",
       [](gpdual::gp_model&, gpdual::solve_options& o) {
         o.pool_words = 48;  // the reading area's last word is 49
       },
       6, "  xxx insufficient space for readin \n" + readin},
  };
  for (const double value : {nan, inf, -inf}) {
    bad = value;
    for (const row& r : rows) {
      SCOPED_TRACE(std::string(r.what) + " (" + std::to_string(value) + ")");
      gpdual::gp_model g = demo();
      gpdual::solve_options o;
      r.change(g, o);
      const solved a = direct(g, o), b = through_files(g, o);
      expect_same(a, b);
      EXPECT_EQ(a.r.code, r.code);
      EXPECT_EQ(a.r.message, r.message);
      EXPECT_NE(a.report.find(r.message.substr(0, r.message.find('\n'))), std::string::npos)
          << a.report;
    }
  }
}

}  // namespace
