// The model language: what it means, its mistakes, and its translation to and from model files.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/report.hpp"
#include "gpdual/gpdual.hpp"
#include "lang/lang.hpp"
#include "lang/results.hpp"
#include "support/model_text.hpp"
#include "textio/textio.hpp"

#if defined(GPD_EXPECT_ASAN) && !defined(__SANITIZE_ADDRESS__)
#error "asan preset built without AddressSanitizer"
#endif

namespace mt = gpdual::modeltext;
namespace fs = std::filesystem;

namespace {

using gpdual::testing::slurp;

using gpdual::testing::errors_of;
using gpdual::testing::parsed;

struct temp_dir {
  fs::path path;
  temp_dir() {
    std::string t = (fs::temp_directory_path() / "tl-test.XXXXXX").string();
    path = ::mkdtemp(t.data());
  }
  ~temp_dir() { fs::remove_all(path); }
};

void put(const fs::path& dir, const mt::model_files& f) {
  const std::string* texts[] = {&f.acoef, &f.arowidx, &f.acolumn, &f.ccoef, &f.terms, &f.names};
  for (int k = 0; k < 6; ++k)
    std::ofstream(dir / std::string(mt::file_names[k]), std::ios::binary) << *texts[k];
}

bool same_files(const mt::model_files& a, const mt::model_files& b) {
  return a.acoef == b.acoef && a.arowidx == b.arowidx && a.acolumn == b.acolumn &&
         a.ccoef == b.ccoef && a.terms == b.terms && a.names == b.names;
}

const fs::path source_dir = GPD_SOURCE_DIR;

}  // namespace

// The worked model of the file format: the five files written for it are those of examples/demo,
// which hold exactly the listed lines.
TEST(ModelFiles, WorkedExampleGivesTheListedFiles) {
  const mt::model mdl = parsed(
      "variables t1, t2, t3\n"
      "minimize 40*t1^-1*t2^-1*t3^-1 + 40*t2*t3\n"
      "0.5*t1*t3 + 0.25*t1*t2 <= 1\n");
  const mt::model_files f = mt::to_files(mdl);
  EXPECT_EQ(f.acoef, "4 4 11\n1.0\n-1.0\n-1.0\n-1.0\n1.0\n1.0\n1.0\n1.0\n1.0\n1.0\n1.0\n");
  EXPECT_EQ(f.arowidx, "1\n2\n3\n4\n1\n3\n4\n2\n4\n2\n3\n");
  EXPECT_EQ(f.acolumn, "4\n3\n2\n2\n");
  EXPECT_EQ(f.ccoef, "40.0\n40.0\n0.5\n0.25\n");
  EXPECT_EQ(f.terms, "1\n2\n2\n");
  const fs::path demo = source_dir / "examples/demo";
  EXPECT_EQ(f.acoef, slurp(demo / "acoef.dat"));
  EXPECT_EQ(f.arowidx, slurp(demo / "arowidx.dat"));
  EXPECT_EQ(f.acolumn, slurp(demo / "acolumn.dat"));
  EXPECT_EQ(f.ccoef, slurp(demo / "ccoef.dat"));
  EXPECT_EQ(f.terms, slurp(demo / "terms.dat"));
}

// Each example text gives the files of its example folder, where there is one, and survives
// write -> read -> write: the files and the names written the second time are the same.
TEST(ModelFiles, ExamplesSurviveWriteReadWrite) {
  for (const char* name : {"demo", "t-plus-inv-t", "box"}) {
    SCOPED_TRACE(name);
    const mt::model first = parsed(slurp(source_dir / "examples" / (std::string(name) + ".gp")));
    const mt::model_files f1 = mt::to_files(first);
    const fs::path folder = source_dir / "examples" / name;
    if (fs::exists(folder)) {
      EXPECT_EQ(f1.acoef, slurp(folder / "acoef.dat"));
      EXPECT_EQ(f1.ccoef, slurp(folder / "ccoef.dat"));
      EXPECT_EQ(f1.terms, slurp(folder / "terms.dat"));
    }
    temp_dir dir;
    put(dir.path, f1);
    mt::model back;
    ASSERT_EQ(mt::from_files(dir.path.string(), back), "");
    const std::string text = mt::to_text(back, "read back");
    const mt::model again = parsed(text);
    EXPECT_TRUE(same_files(f1, mt::to_files(again))) << text;
    EXPECT_EQ(again.variables, first.variables);
  }
}

// What the notation means: coefficients and exponents of each term, in the order written.
TEST(Language, TermsOfExpressions) {
  struct row {
    const char* objective;
    const char* expected;  // the terms as term_text writes them, " + " between terms
  };
  for (const row& r : {
           row{"x^-1.5", "1/x^1.5"}, row{"x*y/z", "x*y/z"}, row{"2/(x*y)", "2/(x*y)"},
           row{"3*x*x/x^2 + y", "3 + y"},          // x cancels out: a constant term
           row{"(x + y)^2", "x^2 + 2*x*y + y^2"},  // like terms are combined
           row{"(x + y)*(x + 2*y)/(2*z)", "0.5*x^2/z + 1.5*x*y/z + y^2/z"},
           row{"K*x^(1/4)", "2.5*x^0.25"},
           row{"x^-K^2", "1/x^6.25"},  // ^ binds to the right, before unary minus
           row{"1.5E-3*x + .5e+2*y^0.5 + 1e3", "0.0015*x + 50*y^0.5 + 1000"},
           row{"(4 - 1)*x^(2*0.25)", "3*x^0.5"},  // numbers may be subtracted
           row{"x +\n  y\n  + z", "x + y + z"},   // a sum over three lines
       }) {
    SCOPED_TRACE(r.objective);
    const mt::model mdl =
        parsed(std::string("variables x y, z\nconst K = 2.5\nminimize ") + r.objective + "\n");
    std::string got;
    for (const mt::term& t : mdl.objective)
      got += (got.empty() ? "" : " + ") + mt::term_text(t, mdl.variables);
    EXPECT_EQ(got, r.expected);
  }
}

// Constraints are divided through to "<= 1"; == gives both inequalities; maximize a monomial
// minimizes its reciprocal; labels are kept.
TEST(Language, ConstraintsAreDividedThrough) {
  const mt::model mdl = parsed(
      "variables x, y\n"
      "maximize x*y\n"
      "subject to\n"
      "  x + y <= 4*x^0.5     # 0.25*x^0.5 + 0.25*y/x^0.5 <= 1\n"
      "  area: 2*x >= x*y + 1\n"
      "  x*y == 3\n");
  auto text = [&](const mt::posynomial& p) {
    std::string s;
    for (const mt::term& t : p) s += (s.empty() ? "" : " + ") + mt::term_text(t, mdl.variables);
    return s;
  };
  EXPECT_EQ(text(mdl.objective), "1/(x*y)");
  ASSERT_EQ(mdl.constraints.size(), 4u);
  EXPECT_EQ(text(mdl.constraints[0].lhs), "0.25*x^0.5 + 0.25*y/x^0.5");
  EXPECT_EQ(text(mdl.constraints[1].lhs), "0.5*y + 0.5/x");
  EXPECT_EQ(mdl.constraints[1].label, "area");
  EXPECT_EQ(text(mdl.constraints[2].lhs), "0.3333333333333333*x*y");
  EXPECT_EQ(text(mdl.constraints[3].lhs), "3/(x*y)");
  EXPECT_EQ(mdl.constraints[2].equality, 1);
  EXPECT_EQ(mdl.constraints[3].equality, 2);
  EXPECT_EQ(mdl.constraints[3].line, 6);
}

// Each constraint keeps how it was written: its source (comments dropped, line breaks and blanks
// one blank), its sense, and the monomial side m with the power q such that the posynomial side is
// m * lhs^q at any point; the objective its text and direction.
TEST(Language, ConstraintsKeepTheirWrittenForm) {
  const mt::model mdl = parsed(
      "variables x, y\n"
      "maximize 2*x*y   # the objective\n"
      "x + # a comment inside\n"
      "    y  <=  4*x^0.5\n"
      "area: 2*x >= x*y + 1\n"
      "x*y == 3\n"
      "(x^2 + y^2)^0.5 <= 10*y\n");
  EXPECT_TRUE(mdl.maximize);
  EXPECT_EQ(mdl.objective_text, "2*x*y");
  struct row {
    const char* text;
    mt::relation sense;
    const char* side;
    double power;
  };
  const row rows[] = {{"x + y <= 4*x^0.5", mt::relation::le, "4*x^0.5", 1},
                      {"2*x >= x*y + 1", mt::relation::ge, "2*x", 1},
                      {"x*y == 3", mt::relation::eq, "3", 1},
                      {"x*y == 3", mt::relation::eq, "3", -1},
                      {"(x^2 + y^2)^0.5 <= 10*y", mt::relation::le, "10*y", 0.5}};
  ASSERT_EQ(mdl.constraints.size(), std::size(rows));
  // At x = 2, y = 3 the posynomial side is side * lhs^power.
  const double x = 2, y = 3;
  const double posy[] = {x + y, x * y + 1, x * y, x * y, std::sqrt(x * x + y * y)};
  for (std::size_t k = 0; k < std::size(rows); ++k) {
    SCOPED_TRACE(k);
    const mt::constraint& c = mdl.constraints[k];
    EXPECT_EQ(c.text, rows[k].text);
    EXPECT_EQ(c.sense, rows[k].sense);
    EXPECT_EQ(mt::term_text(c.side, mdl.variables), rows[k].side);
    EXPECT_EQ(c.power, rows[k].power);
    const auto at = [&](const mt::term& t) {
      double v = t.coef;
      for (const auto& [i, e] : t.exps) v *= std::pow(i == 0 ? x : y, e);
      return v;
    };
    double lhs = 0;
    for (const mt::term& t : c.lhs) lhs += at(t);
    EXPECT_NEAR(at(c.side) * std::pow(lhs, c.power), posy[k], 1e-12 * posy[k]);
  }
}

// Every kind of mistake, with its position; at most one per statement, and later statements are
// still checked.
TEST(Language, MistakesAndTheirPositions) {
  struct row {
    const char* text;
    const char* errors;
  };
  for (
      const row& r : {
          row{"variables x, y\nminimize x + z\n", "m.gp:2:14: error: unknown variable 'z'\n"},
          row{"variables x\nminimize -2*x\n", "m.gp:2:10: error: coefficient -2 is not positive\n"},
          row{"variables x\nminimize 0*x + x\n",
              "m.gp:2:10: error: coefficient 0 is not positive\n"},
          row{"variables x, y\nminimize x - y\n",
              "m.gp:2:12: error: a posynomial cannot have a negative term\n"},
          row{"variables x, y\nminimize x + (-y)\n",
              "m.gp:2:15: error: a posynomial cannot have a negative term\n"},
          row{"variables x, y\nminimize x/(x + y)\n",
              "m.gp:2:12: error: division by a sum of 2 terms (only a monomial can divide)\n"},
          row{"variables x, y\nminimize x\nx <= y + 1\n",
              "m.gp:3:6: error: the right side of '<=' must be a monomial, not a sum of 2 terms\n"},
          row{"variables x, y\nminimize x\n  x + y >= 2\n",
              "m.gp:3:3: error: the left side of '>=' must be a monomial, not a sum of 2 terms\n"},
          row{"variables x, y\nminimize x\nx == y + x\n",
              "m.gp:3:6: error: the right side of '==' must be a monomial, not a sum of 2 terms\n"},
          row{"variables x\nminimize x\nx < 2\n",
              "m.gp:3:3: error: strict '<' is not allowed; use '<='\n"},
          row{"variables x\nminimize x\nx = 2\n",
              "m.gp:3:3: error: '=' compares nothing; use '==' for an equality\n"},
          row{"variables x\nminimize x\nx + 1\n",
              "m.gp:3:1: error: a constraint needs '<=', '>=' or '=='\n"},
          row{"variables x\nminimize x\n0.5 <= 1\n",
              "m.gp:3:1: error: the constraint does not involve any variable\n"},
          row{"variables x\nminimize x\nx <= 1 <= 2\n",
              "m.gp:3:8: error: only one comparison is allowed in a constraint\n"},
          row{"variables x\nminimize x <= 1\n",
              "m.gp:2:12: error: the objective is a posynomial, not a constraint\n"},
          row{"variables x, y\nminimize x^y\n",
              "m.gp:2:12: error: an exponent must be a number, not an expression in variables\n"},
          row{"variables x\nminimize (x + 1)^0.5\n",
              "m.gp:2:18: error: a sum can only be raised to a whole power, not 0.5, except in "
              "(sum)^p <= monomial\n"},
          row{"variables x\nminimize 2 x\n", "m.gp:2:12: error: missing '*' before 'x'\n"},
          // An unclosed '(' is reported where it stands, not where the text ends.
          row{"variables x\nminimize (x\n", "m.gp:2:10: error: this '(' is never closed; add ')'\n"},
          row{"variables x\nminimize x @ 2\n", "m.gp:2:12: error: unexpected character '@'\n"},
          row{"variables x\nminimize x^1e999\n",
              "m.gp:2:12: error: number 1e999 is out of range\n"},
          row{"variables x\nminimize x*1e-999\n",
              "m.gp:2:12: error: number 1e-999 is out of range\n"},
          row{"variables x\nminimize x/0\n", "m.gp:2:12: error: division by zero\n"},
          row{"variables x\nminimize x*(-1)^0.5\n",
              "m.gp:2:12: error: the power is not a real number\n"},
          row{"variables x\nminimize x^1e300^2\n",
              "m.gp:2:12: error: the power is out of the range of doubles\n"},
          row{"variables x\nminimize 1e300*x*1e300\n",
              "m.gp:2:17: error: a coefficient or exponent is out of the range of doubles\n"},
          row{"variables x, y\nmaximize x + y\n",
              "m.gp:2:10: error: 'maximize' takes a monomial, not a sum of 2 terms (minimize its "
              "reciprocal "
              "when that is a posynomial)\n"},
          row{"variables x, x\nminimize x\n",
              "m.gp:1:14: error: 'x' is already declared on line 1\n"},
          row{"variables x\nconst x = 2\nminimize x\n",
              "m.gp:2:7: error: 'x' is already declared on line 1\n"},
          row{"variables x\nconst K = 2*x\nminimize x\n",
              "m.gp:2:11: error: the value of a const must not depend on variables\n"},
          row{"variables minimize\n",
              "m.gp:1:1: error: no objective: the model needs a 'minimize' line\n"
              "m.gp:1:11: error: 'minimize' is a keyword and cannot name a variable\n"},
          row{"variables x\nminimize x\nminimize x\n",
              "m.gp:3:1: error: a second objective (the first is on line 2)\n"},
          row{"variables x\nx <= 2\n",
              "m.gp:1:1: error: no objective: the model needs a 'minimize' line\n"},
          row{"variables x\nsubject x\nminimize x\n",
              "m.gp:2:9: error: expected 'to' after 'subject' but found 'x'\n"},
          row{"variables x\nminimize x y\n", "m.gp:2:12: error: missing '*' before 'y'\n"},
          row{"variables x\nminimize x)\n",
              "m.gp:2:11: error: unexpected ')' after the end of the statement\n"},
          // Names: the nearest declared one, a name declared further down, a function.
          row{"variables width, height\nminimize widht*height\n",
              "m.gp:2:10: error: unknown variable 'widht'; did you mean 'width'?\n"},
          row{"variables x\nminimize K*x\nconst K = 2\n",
              "m.gp:2:10: error: const 'K' is used before its definition on line 3; move that line "
              "up\n"},
          row{"minimize x\nvariables x\n",
              "m.gp:1:10: error: variable 'x' is used before its declaration on line 2; move that "
              "line up\n"},
          row{"variables x\nminimize exp(x)\n",
              "m.gp:2:10: error: no function 'exp' in a GP; write products and powers (sqrt(x) is "
              "x^0.5)\n"},
          row{"variables x\nminimize x**2\n",
              "m.gp:2:11: error: use '^' for a power: write x^2, not x**2\n"},
          // The '(' left open on line 2 ends its statement there; line 3 is read as its own.
          row{"variables x, y\nminimize (x + y\nx <= 2\n",
              "m.gp:2:10: error: this '(' is never closed; add ')'\n"},
          row{"variables x\nminimize x\nlo: x >= 1\nlo: x >= 2\n",
              "m.gp:4:1: error: label 'lo' is already used on line 3; give each constraint its own "
              "label\n"},
          row{"variables x\nminimize x\nfor i = 1..3: lo: x >= i\nfor i = 1..2: lo[i+1]: x <= 9\n",
              "m.gp:4:15: error: label 'lo[2]' is already used on line 3; give each constraint its "
              "own label\n"},
          // Arrays, indices and ranges.
          row{"variables w[1..3]\nminimize w[4]\n", "m.gp:2:10: error: index 4 is outside w[1..3]\n"},
          row{"variables w[1..3]\nminimize w\n", "m.gp:2:10: error: 'w' is an array; write w[i]\n"},
          row{"variables w[1..3]\nminimize w[1.5]\n",
              "m.gp:2:12: error: an index must be a whole number, not 1.5\n"},
          row{"variables x[1..2, 1..2]\nminimize x[1]\n",
              "m.gp:2:10: error: 'x' takes 2 indices, not 1\n"},
          row{"variables w[3..1]\nminimize 1\n", "m.gp:1:13: error: the range 3..1 is empty\n"},
          row{"const c[1..3] = (1, 2)\nvariables x\nminimize x\n",
              "m.gp:1:22: error: c[1..3] takes 3 values, not 2\n"},
          row{"variables w[1..3]\nminimize sum(i = 1..3, w[j])\n",
              "m.gp:2:26: error: unknown variable 'j'\n"},
          // Powers of sums: only (sum)^p <= monomial takes any p > 0; multiplying out is bounded.
          row{"variables x, y\nminimize x\n(x + y)^-1 <= 2\n",
              "m.gp:3:9: error: a sum can only be raised to a whole power, not -1, except in "
              "(sum)^p <= monomial\n"},
          row{"variables a, b, c, d, e, f, g, h, i, j\nminimize (a+b+c+d+e+f+g+h+i+j)^16\n",
              "m.gp:2:32: error: expanding this power gives more than 19999 terms\n"},
          row{"variables a, b, c, d, e, f, g, h, i, j\nminimize ((a+b+c+d+e+f+g+h+i+j)^16)^16\n",
              "m.gp:2:37: error: expanding this power gives more than 19999 terms\n"},
          // Two statements with mistakes, and the statements between them still read.
          row{"variables x\nminimize x + q\nconst K = 1\nK*x <= w\nx >= K\n",
              "m.gp:2:14: error: unknown variable 'q'\nm.gp:4:8: error: unknown variable 'w'\n"},
      }) {
    SCOPED_TRACE(r.text);
    EXPECT_EQ(errors_of(r.text), r.errors);
  }
}

// Exponents that no double arithmetic solves are refused where they are written (a power) or at
// the statement (a product that sums them), naming the variable; the ends themselves, 1e150 and
// 1e-150, and the 1e6 of the hostile cases are taken.
TEST(Language, ExponentsBeyondDoubleArithmeticAreRefused) {
  const std::string large = "' is larger than 1e150 in magnitude, beyond double arithmetic; ";
  const std::string small = "' is smaller than 1e-150 in magnitude, so its power is 1 to all "
                            "digits; leave '";
  struct row {
    std::string text, errors;
  };
  for (const row& r : {
           row{"variables x\nminimize x^1e155\n",
               "m.gp:2:12: error: exponent 1e+155 of 'x" + large +
                   "substitute a variable u = x^s for a power of it (x^a is u^(a/s))\n"},
           row{"variables x\nminimize 1/x^1.7e308\n",
               "m.gp:2:14: error: exponent 1.7e+308 of 'x" + large +
                   "substitute a variable u = x^s for a power of it (x^a is u^(a/s))\n"},
           row{"variables x\nconst K = -1e-310\nminimize x + x^K\n",
               "m.gp:3:16: error: exponent -1e-310 of 'x" + small + "x' out of the term\n"},
           // Within range each, beyond it together; the constraint's own exponent is refused.
           row{"variables x, y\nminimize x^1e150*x^1e150 + y\n",
               "m.gp:2:10: error: exponent 2e+150 of 'x" + large +
                   "substitute a variable u = x^s for a power of it (x^a is u^(a/s))\n"},
           row{"variables w[1..2]\nminimize w[2]\nw[1]^2e-151 <= 2\n",
               "m.gp:3:6: error: exponent 2e-151 of 'w[1]" + small + "w[1]' out of the term\n"},
           // (P)^p <= m is P <= m^(1/p): a tiny p gives m a huge exponent.
           row{"variables x, y\nminimize x\n(x + y)^1e-151 <= y\n",
               "m.gp:3:1: error: exponent -1e+151 of 'y" + large +
                   "substitute a variable u = y^s for a power of it (y^a is u^(a/s))\n"},
           row{"variables x\nminimize x^1e150 + x^-1e-150 + x^1e6\n", ""},
       }) {
    SCOPED_TRACE(r.text);
    EXPECT_EQ(errors_of(r.text), r.errors);
  }
}

// Reals in the files: the shortest text that the solver's own field read turns back into the same
// double, always with a point, within the 24 columns of the field.
TEST(ModelFiles, RealsReadBackExactlyThroughTheSolversFieldRead) {
  gpdual::text_io io;
  struct row {
    double v;
    const char* text;
  };
  for (const row& r : {row{1.0, "1.0"}, row{-1.0, "-1.0"}, row{0.25, "0.25"}, row{40.0, "40.0"},
                       row{1e-300, "1.0e-300"}, row{1e22, "1.0e+22"}, row{0.1, "0.1"},
                       row{-2.2250738585072014e-308, "-2.2250738585072014e-308"}}) {
    EXPECT_EQ(mt::file_real(r.v), r.text);
  }
  std::mt19937_64 gen(8);
  std::vector<double> values;
  for (int k = 0; k < 2000; ++k) {
    double v;
    do {
      const std::uint64_t bits = gen();
      std::memcpy(&v, &bits, sizeof v);
    } while (!std::isfinite(v));
    values.push_back(v);
  }
  values.push_back(5e-324);
  temp_dir dir;
  const fs::path p = dir.path / "reals.dat";
  {
    std::ofstream out(p, std::ios::binary);
    for (double v : values) {
      const std::string s = mt::file_real(v);
      EXPECT_LE(s.size(), 24u) << s;
      EXPECT_NE(s.find('.'), std::string::npos) << s;
      out << s << "\n";
    }
  }
  ASSERT_EQ(gpdual::open_existing(io, 77, p.string()), 0);
  std::vector<double> back(values.size());
  EXPECT_EQ(gpdual::read_real_field(io, 77, back), 0);
  gpdual::close_channel(io, 77);
  for (std::size_t k = 0; k < values.size(); ++k)
    EXPECT_EQ(back[k], values[k]) << mt::file_real(values[k]);
}

// Folders the language cannot express are refused with the file and the reason; names.txt must
// fit the model.
TEST(ModelFiles, ReadRefusesWhatTheLanguageCannotSay) {
  const mt::model demo = parsed(slurp(source_dir / "examples/demo.gp"));
  struct row {
    const char* file;
    const char* text;
    const char* error;  // after "<dir>/"
  };
  for (const row& r : {
           row{"ccoef.dat", "40.0\n-40.0\n0.5\n0.25\n",
               "ccoef.dat line 2: the coefficient is not positive"},
           row{"arowidx.dat", "1\n2\n3\n4\n1\n3\n4\n1\n4\n2\n3\n",
               "arowidx.dat: term 3 of constraint 1 has an entry in the normality row"},
           row{"acoef.dat", "4 4 11\n2.0\n-1.0\n-1.0\n-1.0\n1.0\n1.0\n1.0\n1.0\n1.0\n1.0\n1.0\n",
               "acoef.dat: term 1 has 2 in the normality row, not 1"},
           row{"acolumn.dat", "4\n3\n2\n1\n",
               "acolumn.dat: the counts add up to 10, not to na = 11"},
           row{"terms.dat", "1\n3\n2\n", "terms.dat: the term counts add up to 5, not n = 4"},
           row{"terms.dat", "2\n0\n2\n2\n",
               "arowidx.dat: term 1 of constraint 1 has an entry in the normality row"},
           row{"names.txt", "var a\nvar b\n", "names.txt: names 2 variables, the model has 3"},
           row{"names.txt", "var a\nvar b\nvar a\n", "names.txt:3: 'a' is named twice"},
           row{"names.txt", "var w[2]\nvar w[1]\nvar c\n",
               "names.txt: 'w[1]' does not fit: the elements of an array are named together, in "
               "row-major order"},
           row{"names.txt", "var a\nvar b\nvar c\ncon 2 up\n",
               "names.txt:4: expected 'con K LABEL' with K a constraint number and LABEL a name"},
       }) {
    SCOPED_TRACE(r.error);
    temp_dir dir;
    put(dir.path, mt::to_files(demo));
    std::ofstream(dir.path / r.file, std::ios::binary) << r.text;
    mt::model back;
    EXPECT_EQ(mt::from_files(dir.path.string(), back), dir.path.string() + "/" + r.error);
  }
  // An objective without terms (the files' normality row empty, as they then must have it).
  {
    temp_dir dir;
    gpdual::gp_model g;
    g.variables = 1;
    g.block_terms = {0, 1};
    g.coefficients = {0.5};
    g.term_start = {0, 1};
    g.term_variable = {1};
    g.term_exponent = {1.0};
    const gpdual::model_file_texts t = gpdual::file_texts(g);
    put(dir.path, {t.acoef, t.arowidx, t.acolumn, t.ccoef, t.terms, ""});
    fs::remove(dir.path / "names.txt");
    mt::model back;
    EXPECT_EQ(mt::from_files(dir.path.string(), back),
              dir.path.string() + "/terms.dat: the objective has no terms; a model text cannot "
                                  "express it");
  }
  // Without names.txt the variables are x1, x2, ...
  temp_dir dir;
  put(dir.path, mt::to_files(demo));
  fs::remove(dir.path / "names.txt");
  mt::model back;
  ASSERT_EQ(mt::from_files(dir.path.string(), back), "");
  EXPECT_EQ(mt::to_text(back, ""),
            "variables x1, x2, x3\n\nminimize 40/(x1*x2*x3) + 40*x2*x3\n\nsubject to\n  0.5*x1*x3 "
            "+ 0.25*x1*x2 <= 1\n");
}

// The solver's limits: 19,999 terms and 4,998 variables pass, one more is a mistake.
TEST(Language, SolverLimits) {
  auto sum_of = [](int terms) {
    std::string s = "variables x\nminimize x";
    for (int k = 2; k <= terms; ++k) s += " + x^" + std::to_string(k);
    return s + "\n";
  };
  mt::model mdl;
  EXPECT_TRUE(mt::parse(sum_of(19999), mdl).empty());
  EXPECT_EQ(mdl.objective.size(), 19999u);
  EXPECT_EQ(errors_of(sum_of(20000)),
            "m.gp:2:1: error: too many terms: 20000 (the solver takes at most 19999)\n");
  auto declared = [](int vars) {
    std::string s = "variables";
    for (int k = 1; k <= vars; ++k) s += " v" + std::to_string(k);
    return s + "\nminimize v1\n";
  };
  EXPECT_TRUE(mt::parse(declared(4998), mdl).empty());
  EXPECT_EQ(errors_of(declared(4999)),
            "m.gp:1:1: error: too many variables: 4999 (the solver takes at most 4998)\n");
}

// Indexed models write the five files of their twins written out by hand, byte for byte: sums and
// products over ranges (an empty one is 0 or 1), for over ranges (also over two indices, the inner range bound by the outer
// index), arrays of constants, and (sum)^p <= monomial rewritten as sum <= monomial^(1/p). The
// gate-sizing example is the seven-gate model of tests/data/models written out. The names are
// the elements' (w[2], x[1,2]), and read's text of them writes the same six files.
TEST(Language, IndexedModelsWriteTheFilesOfTheirTwins) {
  struct row {
    std::string indexed, twin;
  };
  for (const row& r : {
           row{"const n = 3\nconst c[1..n] = (1.5, 2, 0.7)\nvariables w[1..n]\n"
               "minimize sum(i = 1..n, c[i]*w[i])\nfor i = 1..n: lo: w[i] >= i\n"
               "prod(i = 1..n, w[i]^(1/i)) <= 4\n",
               "variables w1, w2, w3\nminimize 1.5*w1 + 2*w2 + 0.7*w3\nw1 >= 1\nw2 >= 2\n"
               "w3 >= 3\nw1^1*w2^(1/2)*w3^(1/3) <= 4\n"},
           row{"variables x[1..2, 1..3], D\nminimize D + sum(i = 1..2, j = 1..3, x[i,j])\n"
               "for i = 1..2, j = i..3: x[i,j] >= i*j\nfor j = 1..3: x[2,j]/x[1,j] <= D\n",
               "variables x11, x12, x13, x21, x22, x23, D\n"
               "minimize D + x11 + x12 + x13 + x21 + x22 + x23\n"
               "x11 >= 1\nx12 >= 2\nx13 >= 3\nx22 >= 4\nx23 >= 6\n"
               "x21/x11 <= D\nx22/x12 <= D\nx23/x13 <= D\n"},
           row{"variables x, y\nminimize 1/(x*y)\n(x^2 + y^2)^0.5 <= 10\n"
               "4 >= 2*(x + y*x)^(1/3)\n",
               "variables x, y\nminimize 1/(x*y)\nx^2 + y^2 <= 100\nx + y*x <= 8\n"},
           row{"variables x\nminimize x\nprod(i = 1..0, x)*x >= 1 + sum(i = 1..0, x)\n",
               "variables x\nminimize x\nx >= 1\n"},
           row{slurp(source_dir / "examples/gates.gp"),
               slurp(source_dir / "tests/data/models/gates.gp")},
       }) {
    SCOPED_TRACE(r.indexed);
    const mt::model_files a = mt::to_files(parsed(r.indexed));
    const mt::model_files b = mt::to_files(parsed(r.twin));
    EXPECT_EQ(a.acoef, b.acoef);
    EXPECT_EQ(a.arowidx, b.arowidx);
    EXPECT_EQ(a.acolumn, b.acolumn);
    EXPECT_EQ(a.ccoef, b.ccoef);
    EXPECT_EQ(a.terms, b.terms);
    temp_dir dir;
    put(dir.path, a);
    mt::model back;
    ASSERT_EQ(mt::from_files(dir.path.string(), back), "");
    const std::string text = mt::to_text(back, "");
    EXPECT_TRUE(same_files(a, mt::to_files(parsed(text)))) << text;
  }
  const mt::model gates = parsed(slurp(source_dir / "examples/gates.gp"));
  ASSERT_EQ(gates.variables.size(), 15u);
  EXPECT_EQ(gates.variables[2], "x[3]");
  EXPECT_EQ(gates.constraints[4].label, "arr4[2]");
  const std::string names = mt::to_files(gates).names;
  EXPECT_NE(names.find("\nvar T[7]\nvar D\n"), std::string::npos) << names;
  EXPECT_NE(names.find("\ncon 22 min[7]\n"), std::string::npos) << names;
  EXPECT_TRUE(mt::to_text(gates, "").starts_with("variables x[1..7], T[1..7], D\n"));
}

// Multiplying out stops at the term bound before it builds the terms where their number is known:
// (a + ... + j)^256 would have C(265, 9) terms. Each of 300 such lines is refused on its own, with
// the work of the parse far below its bound (300 expansions up to the bound would pass it). The
// same power alone on the left of '<=' is rewritten, not multiplied out.
TEST(Language, ExpansionIsRefusedBeforeItBuildsTerms) {
  const std::string sum = "(a + b + c + d + e + f + g + h + i + j)";
  std::string text = "variables a, b, c, d, e, f, g, h, i, j\nminimize a\n";
  std::string expected;
  for (int k = 1; k <= 300; ++k) {
    text += "(" + sum + "^16)^16 + a <= 1\n";
    expected += "m.gp:" + std::to_string(k + 2) +
                ":46: error: expanding this power gives more than 19999 terms\n";
  }
  EXPECT_EQ(errors_of(text), expected);
  for (const bool limits : {true, false}) {
    mt::model mdl;
    EXPECT_EQ(mt::parse("variables a, b, c, d, e, f, g, h, i, j\nminimize a\n(" + sum +
                            "^16)^16 <= 1\n",
                        mdl, limits)
                  .size(),
              0u);
    ASSERT_EQ(mdl.constraints.size(), 1u);
    EXPECT_EQ(mdl.constraints[0].lhs.size(), 10u);
  }
  // Where the count is not known in advance ((1 + x + ... + x^99)^200 has 19801 terms), the work
  // bound of the parse ends it.
  std::string p = "1";
  for (int k = 1; k < 100; ++k) p += " + x^" + std::to_string(k);
  EXPECT_EQ(errors_of("variables x\nminimize (" + p + ")^200\n"),
            "m.gp:2:" + std::to_string(p.size() + 13) +
                ": error: the expansion takes more than 10000000 steps; write the model with "
                "fewer or smaller products and ranges\n");
}

// Nesting deeper than the descent's bound is a mistake, not an exhausted stack: 100,000 '(' and
// as many '-', and 1,000 nested 'for'.
TEST(Language, DeepNestingIsAMistake) {
  const std::string deep = std::string(100000, '(') + "x" + std::string(100000, ')');
  std::string fors;
  for (int k = 0; k < 1000; ++k) fors += "for i" + std::to_string(k) + " = 1..1: ";
  struct row {
    std::string text;
    int column;
  };
  for (const row& r : {row{"variables x\nminimize " + deep + "\n", 110},
                       row{"variables x\nminimize " + std::string(100000, '-') + "x\n", 110},
                       row{"variables x\nminimize x\n" + fors + "x >= 1\n", 1585}}) {
    const int line = r.text.starts_with("variables x\nminimize x\n") ? 3 : 2;
    EXPECT_EQ(errors_of(r.text), "m.gp:" + std::to_string(line) + ":" + std::to_string(r.column) +
                                     ": error: the text is nested too deeply (more than 100 "
                                     "levels)\n");
  }
}

namespace {

// Values given for consts replace the text's: a single const, an element of an array; a name that
// is no const is a mistake; consts_of lists the consts as the text defines them.
TEST(Language, SetReplacesConstValues) {
  const std::string text =
      "const K = 4\nconst c[1..2, 1..2] = (1, 2, 3, 4)\nvariables x\nminimize K*x + c[2,1]/x\n";
  mt::model base, set;
  ASSERT_TRUE(mt::parse(text, base).empty());
  EXPECT_EQ(base.objective[0].coef, 4.0);
  EXPECT_EQ(base.objective[1].coef, 3.0);
  ASSERT_TRUE(mt::parse(text, set, true, {{"K", 0.5}, {"c[2,1]", 8}}).empty());
  EXPECT_EQ(set.objective[0].coef, 0.5);
  EXPECT_EQ(set.objective[1].coef, 8.0);
  const std::vector<mt::diagnostic> d = mt::parse(text, set, true, {{"k", 1}, {"c[3,1]", 1}});
  ASSERT_EQ(d.size(), 2u);
  EXPECT_EQ(d[0].message, "no const 'k' in the model to set");
  EXPECT_EQ(d[1].message, "no const 'c[3,1]' in the model to set");
  const std::vector<mt::const_value> consts = mt::consts_of(text);
  std::vector<std::string> names;
  for (const mt::const_value& c : consts) names.push_back(c.name);
  EXPECT_EQ(names, (std::vector<std::string>{"K", "c[1,1]", "c[1,2]", "c[2,1]", "c[2,2]"}));
  EXPECT_EQ(consts[3].value, 3.0);
}

}  // namespace

// A JSON result of a few hundred kilobytes handed out in pieces as it is made: the pieces, in
// order, are the whole text json_of gives, none of them the whole.
TEST(Json, PiecesMakeTheWholeText) {
  constexpr int count = 2000;
  std::string text = "variables";
  for (int i = 1; i <= count; ++i) text += (i == 1 ? " x" : ", x") + std::to_string(i);
  text += "\nminimize";
  for (int i = 1; i <= count; ++i)
    text += (i == 1 ? " " : " + ") + std::to_string(1 + i % 7) + "/x" + std::to_string(i);
  text += "\nsubject to\n  budget:";
  for (int i = 1; i <= count; ++i) text += (i == 1 ? " x" : " + x") + std::to_string(i);
  text += " <= 1\n";
  for (int i = 1; i <= count; ++i)
    text += "  low" + std::to_string(i) + ": x" + std::to_string(i) + " >= 1e-9\n";
  mt::model mdl;
  ASSERT_TRUE(mt::parse(text, mdl).empty());
  const gpdual::solve_result r = gpdual::solve(mt::api_model(mdl), gpdual::solve_options{});
  ASSERT_EQ(r.code, gpdual::optimal);
  const mt::json_run run{"test", "0", "pieces.gp", "amd", "adaptive"};
  const std::string whole = mt::json_of(run, mdl, true, r, {});
  ASSERT_GT(whole.size(), 200000u);
  std::vector<std::string> pieces;
  mt::json_of(run, mdl, true, r, {}, [&](std::string_view s) { pieces.emplace_back(s); });
  std::string joined;
  for (const std::string& p : pieces) joined += p;
  EXPECT_EQ(joined, whole);
  EXPECT_GT(pieces.size(), 2u);
  for (std::size_t k = 0; k + 1 < pieces.size(); ++k) EXPECT_LT(pieces[k].size(), 100000u);
  EXPECT_EQ(whole.substr(whole.size() - 2), "}\n");
}
