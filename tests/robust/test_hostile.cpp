// Hostile model folders that are made at test time: lines of 100,000 characters, a model at every
// size limit, and model files that exist but cannot be read (a directory, a FIFO, a device, a
// dangling link, a file without read permission). Each runs the whole program through zelm_gp0.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "driver/run.hpp"
#include "support/model_folder.hpp"
#include "textio/textio.hpp"

namespace gpdual {
namespace {

namespace fs = std::filesystem;
using testing::example_model;
using testing::model_texts;
const auto& model_names = testing::model_file_names;

// The example GP's fields, for the variants of its files written here.
const std::vector<std::string> example_values = {"1.0", "-1.0", "-1.0", "-1.0", "1.0", "1.0",
                                                 "1.0", "1.0",  "1.0",  "1.0",  "1.0"};
const std::vector<std::string> example_rows = {"1", "2", "3", "4", "1", "3",
                                               "4", "2", "4", "2", "3"};
const std::vector<std::string> example_counts = {"4", "3", "2", "2"};
const std::vector<std::string> example_coefs = {"40.0", "40.0", "0.5", "0.25"};
const std::vector<std::string> example_terms = {"1", "2", "2"};

std::string lines(const std::vector<std::string>& v) {
  std::string s;
  for (const std::string& x : v) s += x + "\n";
  return s;
}

std::string masked(const std::string& report) { return testing::mask_times(report); }

std::string source_file(const char* relative) {
  std::ifstream in(fs::path(__FILE__).parent_path().parent_path() / relative, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The shared model folder, readable by every user (the unreadable files are made inside it).
class Hostile : public testing::model_folder_test {
 protected:
  void SetUp() override {
    model_folder_test::SetUp();
    fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
  }
};

TEST_F(Hostile, LinesOfAHundredThousandCharactersReadLikeTheExample) {
  // Columns after a field (1-8 for an integer, 1-24 for a real) are never looked at and the rest
  // of each line is skipped, whatever it holds.
  constexpr std::size_t long_line = 100'000;
  const auto pad = [](std::string field, std::size_t width, char fill) {
    field.resize(width, ' ');
    return field + std::string(long_line - width, fill);
  };
  std::vector<std::string> values, rows, counts, coefs, terms;
  for (const std::string& v : example_values) values.push_back(pad(v, 24, 'x'));
  for (const std::string& r : example_rows) rows.push_back(pad(std::string(7, '0') + r, 8, '9'));
  for (const std::string& c : example_counts) counts.push_back(pad(c, 8, '/'));
  for (const std::string& c : example_coefs) coefs.push_back(pad(c, 24, ','));
  for (const std::string& t : example_terms) terms.push_back(pad(t, 8, 'E'));
  write({{"acoef.dat", pad("4 4 11", 6, ' ') + "\n" + lines(values)},
         {"arowidx.dat", lines(rows)},
         {"acolumn.dat", lines(counts)},
         {"ccoef.dat", lines(coefs)},
         {"terms.dat", lines(terms)}});
  const std::string expected = source_file("e2e/solve-demo/expected.txt");
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(masked(run()), expected);
}

// n = 19999 terms, m = 4999 rows, p = 4998 constraints, every limit exactly: minimize 15001 / t1
// (15001 objective terms 1/t1) subject to t_k / t_(k+1) <= 1 for k = 1..4997 and 0.5 t_4998 <= 1.
// The chain forces t1 <= ... <= t_4998 <= 2, so the optimum is 7500.5 at t = (2, ..., 2), with every
// constraint active. Each term touches at most two rows, so the factor stays sparse.
model_texts model_at_the_limits() {
  constexpr int m = 4999, n = 19999, p = 4998, t0 = n - p;
  std::string acoef, rows, counts, coefs, terms;
  int na = 0;
  for (int j = 1; j <= t0; ++j) {
    acoef += "1.0\n-1.0\n";
    rows += "1\n2\n";
    counts += "2\n";
    coefs += "1.0\n";
    na += 2;
  }
  for (int k = 1; k < p; ++k) {
    acoef += "1.0\n-1.0\n";
    rows += std::to_string(k + 1) + "\n" + std::to_string(k + 2) + "\n";
    counts += "2\n";
    coefs += "1.0\n";
    na += 2;
  }
  acoef += "1.0\n";
  rows += std::to_string(p + 1) + "\n";
  counts += "1\n";
  coefs += "0.5\n";
  na += 1;
  terms = std::to_string(p) + "\n" + std::to_string(t0) + "\n";
  for (int k = 1; k <= p; ++k) terms += "1\n";
  return {{"acoef.dat",
           std::to_string(m) + " " + std::to_string(n) + " " + std::to_string(na) + "\n" + acoef},
          {"arowidx.dat", rows},
          {"acolumn.dat", counts},
          {"ccoef.dat", coefs},
          {"terms.dat", terms}};
}

// The value of the sci field that ends the first line beginning with `label`.
double value_after(const std::string& report, const std::string& label) {
  const std::size_t at = report.find(label);
  if (at == std::string::npos) return -1.0;
  const std::size_t end = report.find('\n', at);
  return std::strtod(report.substr(end - 21, 21).c_str(), nullptr);
}

TEST_F(Hostile, ModelAtEverySizeLimitIsSolved) {
  write(model_at_the_limits());
  const std::string out = run();
  EXPECT_NE(out.find("  geometric programming model\n"
                     "  ---------------------------\n"
                     "  primal gp vars . 4998\n"
                     "  primal gp consts 4998\n"
                     "  primal gp terms  19999\n"
                     "  degree of diffic 15000\n"),
            std::string::npos)
      << out.substr(0, 2000);
  ASSERT_NE(out.find("  all done, termination code=    0\n"), std::string::npos)
      << out.substr(out.size() - 3000);
  const double dual = value_after(out, " dual   GP obj value (from direct comp)");
  const double primal = value_after(out, " primal GP obj value (from direct comp)");
  EXPECT_NEAR(dual, 7500.5, 7500.5 * 1e-6);
  EXPECT_NEAR(primal, 7500.5, 7500.5 * 1e-6);
  // t(1), t(2500) and t(4998) of the primal GP table, each close to 2.
  for (const char* line : {"\n        1 0.", "\n     2500 0.", "\n     4998 0."}) {
    const std::size_t at = out.find(line);
    ASSERT_NE(at, std::string::npos) << line;
    EXPECT_NEAR(std::strtod(out.substr(at + 11, 18).c_str(), nullptr), 2.0, 2e-5) << line;
  }
}

TEST_F(Hostile, ReadingAreaOfTheLimitModelIsTestedToTheWord) {
  // na = 2 * 15001 + 2 * 4997 + 1 = 39997. The reading area: g 1, b 20000, ia 24999, ja 27499,
  // a 47498, iac 87495, jac 97495, ac 117494; its last word 157490 must lie below the pool size.
  write(model_at_the_limits());
  const std::string short_pool = run(157490);
  EXPECT_NE(short_pool.find("  xxx insufficient space for readin \n"), std::string::npos)
      << short_pool;
  EXPECT_NE(short_pool.find("  all done, termination code=    6\n"), std::string::npos);
  const std::string enough = run(157491);
  EXPECT_EQ(enough.find("  xxx insufficient space for readin"), std::string::npos)
      << enough.substr(0, 2000);
  EXPECT_NE(enough.find("  degree of diffic 15000\n"), std::string::npos) << enough.substr(0, 2000);
}

// Model files that are there but cannot be read. Each stops the reader at the open of that file:
// " xxx readin error" right after the banner, the exit report for status 7, termination code 7.
TEST_F(Hostile, FilesThatCannotBeReadEndWithCodeSeven) {
  struct row {
    const char* what;
    const char* file;
    std::function<bool(const fs::path&)> make;  // false: this system cannot make such a file
    int error;                                  // the open's result
    bool as_nobody;                             // run without root's right to read every file
  };
  const auto text = [](const fs::path& p) { return static_cast<bool>(std::ofstream(p) << "1\n"); };
  // A file of `bytes` bytes that takes no room: all of it a hole.
  const auto sparse = [](off_t bytes) {
    return [bytes](const fs::path& p) {
      std::ofstream(p).close();
      return ::truncate(p.c_str(), bytes) == 0;
    };
  };
  const row rows[] = {
      {"a directory", "acoef.dat", [](const fs::path& p) { return fs::create_directory(p); },
       EISDIR, false},
      {"a FIFO", "terms.dat", [](const fs::path& p) { return ::mkfifo(p.c_str(), 0644) == 0; },
       EINVAL, false},
      {"a link to /dev/zero", "ccoef.dat",
       [](const fs::path& p) {
         fs::create_symlink("/dev/zero", p);
         return true;
       },
       EINVAL, false},
      {"a dangling link", "arowidx.dat",
       [](const fs::path& p) {
         fs::create_symlink("nowhere.dat", p);
         return true;
       },
       ENOENT, false},
      {"a link to itself", "terms.dat",
       [](const fs::path& p) {
         fs::create_symlink("terms.dat", p);
         return true;
       },
       ELOOP, false},
      {"a file without read permission", "acolumn.dat",
       [&text](const fs::path& p) {
         if (!text(p)) return false;
         fs::permissions(p, fs::perms::none);
         return true;
       },
       EACCES, true},
      // Files too large to load: refused at the open instead of exhausting the memory (a terabyte
      // used to end the run with std::bad_alloc, before any report line of the reader).
      {"a sparse file of a terabyte", "ccoef.dat", sparse(off_t{1} << 40), EFBIG, false},
      {"a file one byte over 256 MiB", "arowidx.dat", sparse((off_t{1} << 28) + 1), EFBIG, false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(std::string(r.file) + " is " + r.what);
    write(example_model());
    fs::remove(dir_ / r.file);
    if (!r.make(dir_ / r.file)) {
      std::printf("[  SKIPPED ] %s: cannot be made here\n", r.what);
      continue;
    }
    // Root reads every file whatever its mode: the run then takes the rights of user nobody.
    const bool drop = r.as_nobody && ::geteuid() == 0;
    if (drop && ::seteuid(65534) != 0) {
      std::printf("[  SKIPPED ] %s: cannot take the rights of nobody\n", r.what);
      continue;
    }
    const int opened = open_existing(cx.io, 99, r.file);
    close_channel(cx.io, 99);
    const std::string out = run();
    if (drop) {
      ASSERT_EQ(::seteuid(0), 0);
    }
    EXPECT_EQ(opened, r.error);
    EXPECT_NE(out.find(" reads acoef.dat arowidx.dat acolumn.dat ccoef.dat terms.dat\n\n"
                       "  xxx readin error\n\n"
                       " -- exit : error in data file         iter 0\n\n"
                       "  all done, termination code=    7\n"),
              std::string::npos)
        << out;
    fs::remove_all(dir_ / r.file);
  }
}

}  // namespace
}  // namespace gpdual
