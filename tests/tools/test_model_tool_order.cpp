// gpdual-model solve --order: amd by default; the natural order prints gpdual's own report, the
// ordered modes the same solution and a line of the pool words they used.
#include <gtest/gtest.h>

#include "gpdual/gpdual.hpp"
#include "support/report.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

using gpdual::testing::slurp;

// The three processor times differ from run to run: the rest of each time line is masked.
std::string mask_times(const std::string& report) {
  std::string out;
  std::size_t at = 0;
  while (at < report.size()) {
    std::size_t end = report.find('\n', at);
    end = end == std::string::npos ? report.size() : end + 1;
    std::string line = report.substr(at, end - at);
    for (const char* key : {"time for readin =", "solving =", "total time in seconds ="}) {
      const std::size_t k = line.find(key);
      if (k != std::string::npos) {
        line = line.substr(0, k + std::string(key).size()) + " <t>" +
               (line.back() == '\n' ? "\n" : "");
        break;
      }
    }
    out += line;
    at = end;
  }
  return out;
}

// "<digits><tail>" at position p of s: true when s holds one or more digits at p followed by tail.
bool digits_then(const std::string& s, std::size_t& p, const std::string& tail) {
  const std::size_t q = s.find_first_not_of("0123456789", p);
  if (q == p || q == std::string::npos || s.compare(q, tail.size(), tail) != 0) return false;
  p = q + tail.size();
  return true;
}

// Whether two tables are the same line for line, each line as long and with the same words, the
// numbers among them equal within 1e-9 relative (absolute below 1): the ordered modes iterate on
// normalised coefficients and end at a point of their own, as near the optimum.
bool same_table(const std::string& a, const std::string& b) {
  std::istringstream la(a), lb(b);
  std::string p, q;
  while (std::getline(la, p)) {
    if (!std::getline(lb, q) || p.size() != q.size()) return false;
    std::istringstream wa(p), wb(q);
    std::string u, v;
    while (wa >> u) {
      if (!(wb >> v)) return false;
      char* end_u = nullptr;
      char* end_v = nullptr;
      const double x = std::strtod(u.c_str(), &end_u), y = std::strtod(v.c_str(), &end_v);
      const bool numbers = *end_u == '\0' && *end_v == '\0' && end_u != u.c_str();
      if (numbers ? !(std::abs(x - y) <= 1e-9 * std::max({1.0, std::abs(x), std::abs(y)}))
                  : u != v)
        return false;
    }
    if (wb >> v) return false;
  }
  return !std::getline(lb, q);
}

class ModelToolOrder : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("gpdual-tool-order-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs a shell command with its output in a file; returns the exit status and the output.
  int run(const std::string& cmd, std::string& out) {
    const fs::path o = dir_ / "out.txt";
    const int rc = std::system((cmd + " > " + o.string() + " 2>&1").c_str());
    out = slurp(o);
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  }

  fs::path dir_;
};

TEST_F(ModelToolOrder, NaturalIsGpdualsReportAndOrderedModesSolveTheSame) {
#ifndef GPD_MODEL_TOOL
  GTEST_SKIP() << "gpdual-model is not built";
#else
  const fs::path src{GPD_SOURCE_DIR};
  const std::string tool = GPD_MODEL_TOOL, model = (src / "examples/demo.gp").string();

  std::string gpdual;
  ASSERT_EQ(
      run("cd " + (src / "examples/demo").string() + " && " + GPD_GPDUAL + " < /dev/null", gpdual),
      0);
  std::string by_default, natural, amd;
  ASSERT_EQ(run(tool + " solve " + model, by_default), 0);
  ASSERT_EQ(run(tool + " solve " + model + " --order natural --method standard", natural), 0);
  ASSERT_EQ(run(tool + " solve " + model + " --order amd", amd), 0);
  EXPECT_EQ(mask_times(by_default), mask_times(amd));  // amd by default
  ASSERT_GT(natural.size(), gpdual.size());
  EXPECT_EQ(mask_times(natural.substr(0, gpdual.size())), mask_times(gpdual));
  EXPECT_EQ(natural.find("engine order"), std::string::npos);

  for (const std::string mode : {"amd", "camd", "nd"}) {
    for (const std::string factor : {"rows", "supernodal"}) {
      SCOPED_TRACE(mode + " " + factor);
      std::string out;
      ASSERT_EQ(run(tool + " solve --method standard --order " + mode + " --factor " + factor + " " + model,
                    out), 0);
      // Ordered modes round differently from gpdual's order: the value to 1e-12.
      const std::string value_line = " dual   GP obj value (from direct comp)    ";
      const std::size_t v = out.find(value_line);
      ASSERT_NE(v, std::string::npos) << out;
      EXPECT_NEAR(std::stod(out.substr(v + value_line.size())), 60.0, 60.0 * 1e-12);
      // "\n engine order <mode>: <k> words of the pool used, U with <k> entries, d.dddE+dd
      // multiply-adds per factorization\n"
      const std::string head = std::string("\n engine order ") + mode + ": ";
      std::size_t p = out.find(head);
      ASSERT_NE(p, std::string::npos) << out;
      p += head.size();
      EXPECT_TRUE(digits_then(out, p, " words of the pool used, U with ") &&
                  digits_then(out, p, " entries, ") && digits_then(out, p, ".") &&
                  digits_then(out, p, "E+") &&
                  digits_then(out, p, " multiply-adds per factorization\n"))
          << out;
      // The named table follows as in the natural order (to rounding: 1e-9).
      const std::string by_name = " gpdual-model: the solution by name";
      const std::string table = out.substr(out.find(by_name));
      const std::string natural_table = natural.substr(natural.find(by_name));
      EXPECT_TRUE(same_table(table, natural_table)) << table << natural_table;
    }
  }

  std::string out;
  EXPECT_EQ(run(tool + " solve " + model + " --order metis", out), 64);  // a usage error
  EXPECT_NE(out.find("gpdual-model: unknown order metis"), std::string::npos);
#endif
}

// Nested dissection in the tool: METIS is no link of the program (a static one runs it in
// gpdual-metis beside it), and its order is the one the library makes in this process; a static
// tool without the helper beside it falls back to AMD's order, as where METIS fails.
TEST_F(ModelToolOrder, NestedDissectionInTheToolIsTheLibrarysOrder) {
#ifndef GPD_MODEL_TOOL
  GTEST_SKIP() << "gpdual-model is not built";
#else
  const fs::path src{GPD_SOURCE_DIR};
  const std::string tool = GPD_MODEL_TOOL;
  // mra01: 906 terms, 61 variables; METIS orders its constraint rows.
  const std::string model = (src / "tests/data/gp-testsets/mra01").string();
  gpdual::solve_options o;
  o.order = gpdual::engine_order::nd;
  const gpdual::solve_result here = gpdual::solve_folder(model, o);
  ASSERT_EQ(here.code, gpdual::optimal);
  ASSERT_EQ(here.order, gpdual::engine_order::nd);
  const std::string line = " engine order nd: " + std::to_string(here.pool_words) +
                           " words of the pool used, U with " +
                           std::to_string(here.factor_entries) + " entries, ";
  std::string nd;
  ASSERT_EQ(run(tool + " solve " + model + " --order nd", nd), 0) << nd;
  EXPECT_NE(nd.find(line), std::string::npos) << line << "\n" << nd;
  EXPECT_NE(nd.find("all done, termination code=    0"), std::string::npos) << nd;

#ifdef GPD_MODEL_TOOL_STATIC
  // A static tool without gpdual-metis beside it: nested dissection fails as where METIS does.
  const fs::path alone = fs::temp_directory_path() / ("gpdual-tool-alone-" + std::to_string(getpid()));
  fs::create_directories(alone);
  fs::copy_file(tool, alone / "gpdual-model", fs::copy_options::overwrite_existing);
  std::string amd;
  EXPECT_EQ(run((alone / "gpdual-model").string() + " solve " + model + " --order nd", amd), 0);
  EXPECT_NE(amd.find(" engine order amd: "), std::string::npos) << amd;
  EXPECT_NE(amd.find("all done, termination code=    0"), std::string::npos) << amd;
  fs::remove_all(alone);
#endif
#endif
}

}  // namespace
