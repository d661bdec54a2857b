// gpdual-model as a program: its solve is gpdual's run, its named results are the known optima and
// agree with re-solves of perturbed models, and write refuses what it must.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

#include "gpdual/gpdual.hpp"
#include "support/report.hpp"
#include "lang/lang.hpp"

namespace mt = gpdual::modeltext;
namespace fs = std::filesystem;

namespace {

const fs::path source_dir = GPD_SOURCE_DIR;
const std::string tool = GPD_MODEL_TOOL;
const std::string solver = GPD_GPDUAL;

using gpdual::testing::slurp;

struct temp_dir {
  fs::path path;
  temp_dir() {
    std::string t = (fs::temp_directory_path() / "tl-run.XXXXXX").string();
    path = ::mkdtemp(t.data());
  }
  ~temp_dir() { fs::remove_all(path); }
};

struct result {
  std::string out, err;
  int status = -1;
};

// Runs `command` in `cwd` with its input from `input` (the null device unless given).
result run(const std::string& command, const fs::path& cwd, const fs::path& input = "/dev/null") {
  temp_dir io;
  const std::string line = "cd '" + cwd.string() + "' && " + command + " <'" + input.string() +
                           "' >'" +
                           (io.path / "out").string() + "' 2>'" + (io.path / "err").string() + "'";
  const int raw = std::system(line.c_str());
  result r;
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  r.out = slurp(io.path / "out");
  r.err = slurp(io.path / "err");
  return r;
}

std::string sh_quote(const fs::path& p) { return "'" + p.string() + "'"; }

// The report with the rest of each of the three time lines masked.
std::string masked(std::string report) {
  for (std::string_view key : {"time for readin =", "solving =", "total time in seconds ="}) {
    std::size_t at = report.find(key);
    if (at == std::string::npos) continue;
    at += key.size();
    const std::size_t end = report.find('\n', at);
    report.replace(at, (end == std::string::npos ? report.size() : end) - at, " <t>");
  }
  return report;
}

// The named table of a solve.
struct written {
  std::string numbers, label;
  double left = NAN, right = NAN, slack = NAN, sensitivity = NAN;
  std::string text;  // as written
};
struct named {
  std::map<std::string, double> variables;
  std::vector<std::string> unused;  // "not in any term: value arbitrary"
  double objective = NAN;
  std::string objective_text;  // "(maximize h*w*d)"
  std::vector<written> constraints;
  std::map<std::string, double> constants;  // NaN: none
  std::vector<double> shares;
};

named table_of(const std::string& out) {
  named t;
  const std::size_t at = out.find("\n gpdual-model: the solution by name\n");
  EXPECT_NE(at, std::string::npos);
  if (at == std::string::npos) return t;
  std::istringstream in(out.substr(at));
  std::string line;
  enum { none, vars, cons, consts, terms } part = none;
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::vector<std::string> w;
    for (std::string s; f >> s;) w.push_back(s);
    if (w.empty()) {
      part = none;
      continue;
    }
    if (w[0] == "variable") {
      part = vars;
    } else if (w[0] == "constraint") {
      part = cons;
    } else if (w[0] == "constant") {
      part = consts;
    } else if (w.size() >= 2 && w[0] == "objective" && w[1] == "term") {
      part = terms;
    } else if (w[0] == "objective") {
      t.objective = std::stod(w[1]);
      t.objective_text = line.substr(line.find('('));
    } else if (part == vars) {
      if (w.size() == 2) t.variables[w[0]] = std::stod(w[1]);
      else if (line.ends_with("  not in any term: value arbitrary")) t.unused.push_back(w[0]);
    } else if (part == cons && w.size() >= 8) {
      written c{w[0], w[1], std::stod(w[3]), std::stod(w[4]), std::stod(w[5]), std::stod(w[6]), {}};
      c.text = line.substr(line.find_first_not_of(' ', line.find(w[6]) + w[6].size()));
      t.constraints.push_back(c);
    } else if (part == consts && w.size() >= 3) {
      t.constants[w[0]] = w[2] == "none:" ? NAN : std::stod(w[2]);
    } else if (part == terms && w.size() >= 2) {
      t.shares.push_back(std::stod(w.back()));
    }
  }
  return t;
}

named solve_text(const std::string& text, const std::string& options = "") {
  temp_dir dir;
  std::ofstream(dir.path / "m.gp") << text;
  const result r = run(sh_quote(tool) + " solve m.gp" + options, dir.path);
  EXPECT_EQ(r.status, 0) << r.err;
  return table_of(r.out);
}

mt::model parsed(const std::string& text) {
  mt::model mdl;
  EXPECT_TRUE(mt::parse(text, mdl).empty());
  return mdl;
}

void expect_rel(double got, double want, double tol, const char* what) {
  EXPECT_NEAR(got, want, tol * std::abs(want)) << what;
}

}  // namespace

// solve --order natural --method standard prints exactly the report that gpdual prints in a folder
// with the written files (times masked), then the named table; its exit status is the termination
// code.
TEST(Solve, ReportIsGpdualsOwn) {
  for (const char* name : {"demo", "t-plus-inv-t", "box"}) {
    SCOPED_TRACE(name);
    const fs::path gp = source_dir / "examples" / (std::string(name) + ".gp");
    temp_dir dir;
    const result w = run(sh_quote(tool) + " write " + sh_quote(gp) + " model", dir.path);
    ASSERT_EQ(w.status, 0) << w.err;
    EXPECT_EQ(w.err, "");
    const result g = run(sh_quote(solver), dir.path / "model");
    const result s = run(
        sh_quote(tool) + " solve " + sh_quote(gp) + " --order natural --method standard", dir.path);
    EXPECT_EQ(s.status, 0);
    EXPECT_EQ(s.err, "");
    ASSERT_GT(s.out.size(), g.out.size());
    EXPECT_EQ(masked(s.out.substr(0, g.out.size())), masked(g.out));
    EXPECT_TRUE(s.out.substr(g.out.size()).starts_with("\n gpdual-model: the solution by name\n"))
        << s.out.substr(g.out.size());
    EXPECT_NE(g.out.find("termination code=    0"), std::string::npos);
    // The folder the text was written to solves the same, named by its names.txt (a folder has no
    // text lines, so the table's line column holds 0).
    const result f =
        run(sh_quote(tool) + " solve model --order natural --method standard", dir.path);
    EXPECT_EQ(f.status, 0) << f.err;
    EXPECT_EQ(masked(f.out.substr(0, g.out.size())), masked(g.out));
    EXPECT_TRUE(f.out.substr(g.out.size()).starts_with("\n gpdual-model: the solution by name\n"));
    // Nothing is left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator{}), 1);
  }
}

// The named results are the known optima: t = (2, 1, 0.5) and 60 for the demo, whose dual
// solution (2/3, 1/3, 1/3, 1/3) gives the shares and the constraint's sensitivity 2/3; t = 1 and 2
// for t + 1/t; the box of its comment, with h = 2w binding.
TEST(Solve, NamedResultsAreTheKnownOptima) {
  const named demo = solve_text(slurp(source_dir / "examples/demo.gp"));
  expect_rel(demo.variables.at("t1"), 2.0, 1e-8, "t1");
  expect_rel(demo.variables.at("t2"), 1.0, 1e-8, "t2");
  expect_rel(demo.variables.at("t3"), 0.5, 1e-8, "t3");
  expect_rel(demo.objective, 60.0, 1e-8, "f0");
  ASSERT_EQ(demo.constraints.size(), 1u);
  expect_rel(demo.constraints[0].left, 1.0, 1e-8, "g1");
  EXPECT_EQ(demo.constraints[0].right, 1.0);
  expect_rel(demo.constraints[0].sensitivity, 2.0 / 3.0, 1e-8, "lambda1");
  ASSERT_EQ(demo.shares.size(), 2u);
  expect_rel(demo.shares[0], 2.0 / 3.0, 1e-8, "share 1");
  expect_rel(demo.shares[1], 1.0 / 3.0, 1e-8, "share 2");

  const named t = solve_text(slurp(source_dir / "examples/t-plus-inv-t.gp"));
  expect_rel(t.variables.at("t"), 1.0, 1e-8, "t");
  expect_rel(t.objective, 2.0, 1e-8, "f0");
  EXPECT_TRUE(t.constraints.empty());
  ASSERT_EQ(t.shares.size(), 2u);
  expect_rel(t.shares[0], 0.5, 1e-8, "share 1");

  const named box = solve_text(slurp(source_dir / "examples/box.gp"));
  const double w = std::sqrt(15.0);
  expect_rel(box.variables.at("h"), 2 * w, 1e-7, "h");
  expect_rel(box.variables.at("w"), w, 1e-7, "w");
  expect_rel(box.variables.at("d"), 10 / w, 1e-7, "d");
  // Results as written: the maximized volume itself, and each constraint with its two sides.
  expect_rel(box.objective, 20 * w, 1e-8, "V");
  EXPECT_EQ(box.objective_text, "(maximize h*w*d)");
  ASSERT_EQ(box.constraints.size(), 6u);
  struct row {
    const char* label;
    const char* text;
    double left, right, sensitivity;  // NaN: not checked
  };
  for (const row& c : {row{"walls", "2*(h*w + h*d) <= Awall", 100, 100, 5.0 / 6},
                       row{"floor", "w*d <= Afloor", 10, 10, 2.0 / 3},
                       row{"low", "h/w >= 0.5", 2, 0.5, 0},
                       row{"high", "h/w <= 2", 2, 2, 1.0 / 6},
                       row{"short", "d/w >= 0.5", 10 / (w * w), 0.5, 0},
                       row{"long", "d/w <= 2", 10 / (w * w), 2, 0}}) {
    SCOPED_TRACE(c.label);
    const auto it = std::find_if(box.constraints.begin(), box.constraints.end(),
                                 [&](const written& k) { return k.label == c.label; });
    ASSERT_NE(it, box.constraints.end());
    EXPECT_EQ(it->text, c.text);
    expect_rel(it->left, c.left, 1e-7, "left");
    EXPECT_EQ(it->right, c.right);
    EXPECT_NEAR(it->sensitivity, c.sensitivity, 1e-7);
    // slack: the share of the monomial side left free
    const bool ge = std::string_view(c.text).find(">=") != std::string_view::npos;
    EXPECT_NEAR(it->slack, ge ? 1 - c.right / c.left : 1 - c.left / c.right, 1e-7);
  }
  EXPECT_TRUE(box.unused.empty());
}

// A text with units: each variable's value is its number in its declared unit, the objective's
// in its first term's unit, the sides of a constraint in its monomial side's; the table adds the
// units columns, and the consts keep their written values.
TEST(Solve, UnitsGiveEachValueInItsDeclaredUnit) {
  temp_dir dir;
  const result r =
      run(sh_quote(tool) + " solve " + sh_quote(source_dir / "examples/box-units.gp") + " --quiet",
          dir.path);
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::vector<std::string>> rows;  // the table's lines, split at blanks
  std::vector<std::string> lines;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
    std::istringstream f(line);
    rows.emplace_back();
    for (std::string w; f >> w;) rows.back().push_back(w);
  }
  const auto line_of = [&](const std::string& first) {
    for (std::size_t k = 0; k < rows.size(); ++k)
      if (!rows[k].empty() && rows[k][0] == first) return k;
    ADD_FAILURE() << "no line " << first;
    return std::size_t{0};
  };
  EXPECT_EQ(lines[line_of("variable")], " variable  value                  units");
  const double w = std::sqrt(15.0);
  struct var {
    const char* name;
    double value;
    const char* units;
  };
  for (const var& v : {var{"h", 2 * w, "m"}, var{"w", 100 * w, "cm"}, var{"d", 1e4 / w, "mm"}}) {
    const auto& row = rows[line_of(v.name)];
    ASSERT_EQ(row.size(), 3u) << v.name;
    expect_rel(std::stod(row[1]), v.value, 1e-7, v.name);
    EXPECT_EQ(row[2], v.units);
  }
  const auto& objective = rows[line_of("objective")];
  expect_rel(std::stod(objective[1]), 20 * w * 1e5, 1e-8, "V");
  EXPECT_EQ(objective[2], "cm*m*mm");
  EXPECT_EQ(lines[line_of("constraint")],
            " constraint label  line  left side              right side             slack       "
            "           sensitivity            units  as written");
  struct side {
    const char* label;
    double left, right;
    const char* units;  // "" for a pure number
  };
  for (const side& c : {side{"walls", 100, 100, "m^2"}, side{"floor", 10, 10, "m^2"},
                        side{"low", 2, 0.5, ""}, side{"long", 10 / (w * w), 2, ""}}) {
    SCOPED_TRACE(c.label);
    const std::size_t k = std::find_if(rows.begin(), rows.end(),
                                       [&](const auto& row) {
                                         return row.size() > 1 && row[1] == c.label;
                                       }) -
                          rows.begin();
    ASSERT_LT(k, rows.size());
    expect_rel(std::stod(rows[k][3]), c.left, 1e-7, "left");
    expect_rel(std::stod(rows[k][4]), c.right, 1e-12, "right");
    // The units column starts under its heading, and the text as written after it.
    const std::size_t col = lines[line_of("constraint")].find("units");
    EXPECT_EQ(lines[k].substr(col, std::string_view(c.units).size()), c.units);
    EXPECT_EQ(lines[k][col + std::string_view(c.units).size()], ' ');
  }
  const auto& awall = rows[line_of("Awall")];
  EXPECT_EQ(std::stod(awall[1]), 100.0);
  EXPECT_NEAR(std::stod(awall[2]), 5.0 / 6, 1e-7);
}

// The gate-sizing example in its indexed form solves to the optimum of the seven-gate model,
// 8.56660218857 by CVXOPT (tests/data/models/gates.gp written out), with the elements by name.
TEST(Solve, IndexedGateSizingReachesTheKnownOptimum) {
  const named g = solve_text(slurp(source_dir / "examples/gates.gp"));
  expect_rel(g.objective, 8.56660218857, 1e-8, "D");
  expect_rel(g.variables.at("D"), 8.56660218857, 1e-8, "D");
  ASSERT_EQ(g.variables.count("x[7]"), 1u);
  EXPECT_GE(g.variables.at("x[1]"), 1.0 - 1e-9);
  ASSERT_EQ(g.constraints.size(), 22u);
}

// lambda_k is -d ln f* / d ln b_k when constraint k is scaled to fk <= b_k: compared with a
// central difference of re-solved models, each constraint in turn, and for an equality the net
// sensitivity against scaling its right side.
TEST(Solve, SensitivitiesMatchFiniteDifferences) {
  constexpr double h = 1e-3;
  for (const char* name : {"demo", "box"}) {
    SCOPED_TRACE(name);
    const std::string text = slurp(source_dir / "examples" / (std::string(name) + ".gp"));
    const mt::model mdl = parsed(text);
    const named base = solve_text(text);
    ASSERT_EQ(base.constraints.size(), mdl.constraints.size());
    for (std::size_t k = 0; k < mdl.constraints.size(); ++k) {
      SCOPED_TRACE(k + 1);
      double lnf[2];
      for (int side = 0; side < 2; ++side) {
        mt::model p = mdl;
        const double b = side == 0 ? 1 + h : 1 - h;
        for (mt::term& u : p.constraints[k].lhs) u.coef /= b;
        // the objective as written: the maximized value for a maximization, f* = 1/it
        const double written = solve_text(mt::to_text(p, "")).objective;
        lnf[side] = p.maximize ? -std::log(written) : std::log(written);
      }
      const double fd = -(lnf[0] - lnf[1]) / (std::log(1 + h) - std::log(1 - h));
      EXPECT_NEAR(base.constraints[k].sensitivity, fd, 1e-4);
    }
  }
  // min x + y with x*y == b: f* = 2 sqrt(b), so d ln f* / d ln b = 1/2 and the net is -1/2.
  auto with = [](double b) {
    return "variables x, y\nminimize x + y\nsubject to\n  x*y == " + mt::text_real(b) + "\n";
  };
  const named base = solve_text(with(1.0));
  ASSERT_EQ(base.constraints.size(), 1u);  // the two halves are one constraint as written
  EXPECT_EQ(base.constraints[0].numbers, "1-2");
  EXPECT_EQ(base.constraints[0].text, "x*y == 1");
  const double fd =
      -(std::log(solve_text(with(1 + h)).objective) - std::log(solve_text(with(1 - h)).objective)) /
      (std::log(1 + h) - std::log(1 - h));
  EXPECT_NEAR(base.constraints[0].sensitivity, fd, 1e-4);
  EXPECT_NEAR(base.constraints[0].sensitivity, -0.5, 1e-6);
}

// write: the files into a new folder, no overwriting without --force, and for a text with
// mistakes the list of mistakes, exit status 7 and nothing written.
TEST(Write, RefusesToOverwriteAndWritesNothingOnMistakes) {
  temp_dir dir;
  const std::string demo = sh_quote(source_dir / "examples/demo.gp");
  ASSERT_EQ(run(sh_quote(tool) + " write " + demo + " a/b", dir.path).status, 0);
  EXPECT_EQ(slurp(dir.path / "a/b/ccoef.dat"), "40.0\n40.0\n0.5\n0.25\n");
  const result again =
      run(sh_quote(tool) + " write " + sh_quote(source_dir / "examples/box.gp") + " a/b", dir.path);
  EXPECT_EQ(again.status, 73);
  EXPECT_EQ(again.err,
            "gpdual-model: a/b/acoef.dat exists; nothing written (--force overwrites)\n");
  EXPECT_EQ(slurp(dir.path / "a/b/ccoef.dat"), "40.0\n40.0\n0.5\n0.25\n");
  EXPECT_EQ(
      run(sh_quote(tool) + " write --force " + sh_quote(source_dir / "examples/box.gp") + " a/b",
          dir.path)
          .status,
      0);
  EXPECT_EQ(slurp(dir.path / "a/b/terms.dat"), "6\n1\n2\n1\n1\n1\n1\n1\n");

  std::ofstream(dir.path / "bad.gp") << "variables x\nminimize x - 1\nx <= y\n";
  const result bad = run(sh_quote(tool) + " write bad.gp out", dir.path);
  EXPECT_EQ(bad.status, 7);
  EXPECT_EQ(bad.err,
            "bad.gp:2:12: error: a posynomial cannot have a negative term\n"
            "bad.gp:3:6: error: unknown variable 'y'\n");
  EXPECT_FALSE(fs::exists(dir.path / "out"));
  const result solve_bad = run(sh_quote(tool) + " solve bad.gp", dir.path);
  EXPECT_EQ(solve_bad.status, 7);
  EXPECT_EQ(solve_bad.out, "");
}

// read names the variables and labels from names.txt, and its text writes the same files.
TEST(Read, TextWritesTheSameFiles) {
  temp_dir dir;
  ASSERT_EQ(
      run(sh_quote(tool) + " write " + sh_quote(source_dir / "examples/box.gp") + " one", dir.path)
          .status,
      0);
  const result r = run(sh_quote(tool) + " read one", dir.path);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("  walls: 0.02*h*w + 0.02*h*d <= 1\n"), std::string::npos) << r.out;
  std::ofstream(dir.path / "back.gp") << r.out;
  ASSERT_EQ(run(sh_quote(tool) + " write back.gp two", dir.path).status, 0);
  for (std::string_view f : mt::file_names)
    EXPECT_EQ(slurp(dir.path / "two" / f), slurp(dir.path / "one" / f)) << f;
}

// Every exit status means one thing, for every command: the outcomes 0..7 of solve, 7 also for a
// model text with mistakes or model files read cannot write as a text, and the tool's own
// failures on statuses no outcome uses (64 usage, 66 an unreadable model text, 71 no memory for
// the pool, 73 an output that cannot be written). Each --help ends with the table.
TEST(ExitStatus, EachMeansOneThing) {
  temp_dir dir;
  const fs::path& d = dir.path;
  std::ofstream(d / "bad.gp") << "variables x\nminimize x - 1\n";
  std::ofstream(d / "unb.gp") << "variables x y\nminimize x*y\nx <= 5\ny >= 5\n";
  std::ofstream(d / "lim.gp") << "variables t\nminimize t\nt <= 2.67\nt >= 2.94\n";
  std::ofstream(d / "nan.gp") << "variables x\nminimize x\nx <= 0.5\nx >= 1\n";
  std::ofstream(d / "a-file") << "";
  const std::string box = sh_quote(source_dir / "examples/box.gp");
  ASSERT_EQ(run(sh_quote(tool) + " write " + box + " m", d).status, 0);
  const std::string e2e = (source_dir / "tests/e2e").string() + "/";
  struct row {
    std::string args;
    int status;
  };
  for (const row& c : {
           row{"", 64}, row{"frobnicate", 64}, row{"write", 64}, row{"write --bogus bad.gp o", 64},
           row{"write bad.gp o", 7}, row{"write missing.gp o", 66}, row{"write " + box + " m", 73},
           row{"write " + box + " a-file/sub", 73}, row{"write " + box + " new", 0},
           row{"read", 64}, row{"read m extra", 64}, row{"read missing", 66},
           row{"read " + e2e + "read-ccoef-not-positive", 7}, row{"read m", 0},
           row{"solve", 64}, row{"solve " + box + " --order fast", 64},
           row{"solve " + box + " --json", 64}, row{"solve " + box + " --set Awal=1", 64},
           row{"solve bad.gp", 7}, row{"solve missing.gp", 66},
           row{"solve " + box + " -q --json no/such/x.json", 73},
           row{"solve " + box + " --log no/such/x.txt", 73},
           row{"solve " + box + " -q", 0}, row{"solve m -q", 0}, row{"solve unb.gp -q", 1},
           row{"solve " + sh_quote(source_dir / "examples/infeasible.gp") + " -q", 2},
           row{"solve lim.gp -q --method standard --diagnose off", 3},
           row{"solve nan.gp -q --method standard --diagnose off", 4},
           row{"solve " + box + " -q --pool 100", 6},
           row{"solve " + box + " -q --time-limit 1e-9", 3},
           row{"solve " + box + " -q --time-limit -1", 64},
           row{"solve " + box + " -q --diagnosis-seconds x", 64},
           row{"solve " + e2e + "read-ccoef-not-positive -q", 7},
           row{"solve " + e2e + "hostile-header-sizes-2-31 -q", 71},
       }) {
    SCOPED_TRACE(c.args);
    const result r = run(sh_quote(tool) + " " + c.args, d);
    EXPECT_EQ(r.status, c.status) << r.err;
  }
  for (const char* cmd : {"--help", "write --help", "read --help", "solve --help"}) {
    const result h = run(sh_quote(tool) + " " + cmd, d);
    EXPECT_NE(h.out.find("\nExit status (one meaning each, for every command):\n"), std::string::npos)
        << cmd;
    EXPECT_NE(h.out.find("\n  64  usage: "), std::string::npos) << cmd;
  }
}

// The outcome of `solve TARGET --json -` (its exit status) and the objective's value as the JSON
// writes it ("null" when there is none).
struct solved {
  int status = -1;
  std::string objective;
};
solved solve_json(const std::string& target, const fs::path& cwd) {
  const result r = run(sh_quote(tool) + " solve " + sh_quote(target) + " --json - -q", cwd);
  solved s{r.status, "none"};
  const std::size_t at = r.out.find("\n  \"objective\": ");
  if (at == std::string::npos) return s;
  const std::size_t v = r.out.find("\"value\": ", at);
  const std::size_t end = r.out.find_first_of(",}\n", v == std::string::npos ? at : v + 9);
  s.objective = r.out.compare(at + 16, 4, "null") == 0 ? "null" : r.out.substr(v + 9, end - v - 9);
  return s;
}

// read -> solve and read -> write -> solve reproduce every model folder the library solves: the
// same outcome and objective as `solve FOLDER`, for the test sets, the published problems, the
// end-to-end cases (past gpdual's limits among them, and a constraint without terms), four
// adversarial cases with constraints of constant terms, and three folders made here: a constant
// constraint above 1 (infeasible), one below 1 and a constant among other terms (optimum 2.5 at
// x = 0.5), and 10,000 variables (20,000 terms, optimum 20,000). A folder the library refuses is
// refused by read too (7), and so are the two that are no GP of the language.
TEST(RoundTrip, ReadReproducesEveryFolderTheLibraryAccepts) {
  temp_dir dir;
  const auto made = [&](const std::string& name, const mt::model& m) {
    const fs::path f = dir.path / name;
    fs::create_directories(f);
    const mt::model_files files = mt::to_files(m);
    const std::string* texts[] = {&files.acoef, &files.arowidx, &files.acolumn, &files.ccoef,
                                  &files.terms};
    for (int k = 0; k < 5; ++k) std::ofstream(f / mt::file_names[k]) << *texts[k];
    return f.string();
  };
  const mt::term x{1.0, {{0, 1.0}}}, inv{1.0, {{0, -1.0}}};
  mt::model constant{{"x"}, {x, inv}, {{{mt::term{200.0, {}}}, "floor", 0, 0}}, false, {}};
  mt::model mixed{{"x"}, {x, inv}, {{{mt::term{0.5, {}}}, "", 0, 0}, {{x}, "", 0, 0}}, false, {}};
  mt::model wide;
  for (int i = 0; i < 10000; ++i) {
    wide.variables.push_back("x" + std::to_string(i + 1));
    wide.objective.push_back({1.0, {{i, 1.0}}});
    wide.objective.push_back({1.0, {{i, -1.0}}});
  }
  mixed.constraints[1].lhs.push_back({0.5, {}});  // x + 0.5 <= 1
  const std::map<std::string, std::string> known = {
      {made("constant-above-1", constant), "null"}, {made("constant-below-1", mixed), "2.5"},
      {made("ten-thousand-variables", wide), "20000"}};
  const std::set<std::string> no_gp = {"hostile-all-columns-empty",  // no normality entry
                                       "solve-normality-entry-not-one"};
  std::vector<std::string> folders;
  for (const char* root : {"tests/data/gp-testsets", "tests/data/published", "tests/data/trust",
                           "tests/e2e"})
    for (const fs::directory_entry& e : fs::directory_iterator(source_dir / root))
      if (fs::exists(e.path() / "acoef.dat")) folders.push_back(e.path().string());
  std::sort(folders.begin(), folders.end());
  for (const auto& [f, objective] : known) folders.push_back(f);
  int round_trips = 0;
  for (const std::string& f : folders) {
    SCOPED_TRACE(f);
    const solved folder = solve_json(f, dir.path);
    const result text = run(sh_quote(tool) + " read " + sh_quote(f), dir.path);
    if (folder.status == 7 || folder.status == 71 || no_gp.count(fs::path(f).filename())) {
      EXPECT_EQ(text.status, 7) << text.err;
      continue;
    }
    ASSERT_EQ(text.status, 0) << text.err;
    std::ofstream(dir.path / "back.gp") << text.out;
    fs::remove_all(dir.path / "back");
    const result wrote = run(sh_quote(tool) + " write back.gp back", dir.path);
    ASSERT_EQ(wrote.status, 0) << wrote.err;
    for (const std::string& again : {std::string("back.gp"), std::string("back")}) {
      const solved s = solve_json(again, dir.path);
      EXPECT_EQ(s.status, folder.status) << again;
      if (folder.objective == "null" || folder.objective == "none") {
        EXPECT_EQ(s.objective, folder.objective) << again;
      } else {
        expect_rel(std::stod(s.objective), std::stod(folder.objective), 1e-7, again.c_str());
      }
    }
    if (known.count(f)) {
      EXPECT_EQ(folder.objective == "null", known.at(f) == "null") << folder.objective;
      if (known.at(f) != "null") expect_rel(std::stod(folder.objective), std::stod(known.at(f)), 1e-7, "known");
    }
    ++round_trips;
  }
  EXPECT_GE(round_trips, 60);
}

TEST(Help, EachCommandHasOne) {
  for (const char* cmd : {"--help", "write --help", "read --help", "solve --help"}) {
    SCOPED_TRACE(cmd);
    const result r = run(sh_quote(tool) + " " + cmd, fs::temp_directory_path());
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.out.starts_with("usage: gpdual-model")) << r.out;
  }
  const result none = run(sh_quote(tool) + " frobnicate", fs::temp_directory_path());
  EXPECT_EQ(none.status, 64);
  EXPECT_TRUE(none.err.starts_with("gpdual-model: unknown command 'frobnicate'\n")) << none.err;
}

// solve --show-options prints the library's configuration record and exits 0, with or without a
// model; the Python package's gpdual.options() prints the same table and lists the same entries.
// A refused name of an order, method or factor is a usage error with the parser's message.
TEST(Help, ShowOptionsPrintsTheConfigurationRecord) {
  const result r = run(sh_quote(tool) + " solve --show-options", fs::temp_directory_path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, gpdual::options_text());
  for (const gpdual::option_entry& e : gpdual::options_table())
    EXPECT_NE(r.out.find("\n" + e.name + " "), std::string::npos) << e.name;
  const result with_model =
      run(sh_quote(tool) + " solve examples/demo.gp --show-options", source_dir);
  EXPECT_EQ(with_model.status, 0);
  EXPECT_EQ(with_model.out, r.out);
  const result help = run(sh_quote(tool) + " solve --help", fs::temp_directory_path());
  EXPECT_NE(help.out.find("\n--show-options "), std::string::npos);
  for (const auto& [args, message] :
       {std::pair{"--order metis", "unknown order metis (natural, amd, camd, nd or auto)"},
        std::pair{"--method specified", "unknown method specified (standard or adaptive)"},
        std::pair{"--factor dense", "unknown factor dense (supernodal or rows)"}}) {
    const result bad = run(sh_quote(tool) + " solve examples/demo.gp " + args, source_dir);
    EXPECT_EQ(bad.status, 64);
    EXPECT_TRUE(bad.err.starts_with("gpdual-model: " + std::string(message) + "\n")) << bad.err;
  }
#if !defined(__SANITIZE_ADDRESS__)  // the package is not built with the sanitizers
  const fs::path package = fs::path(GPD_BUILD_DIR) / "python";
  if (!fs::is_directory(package / "gpdual")) GTEST_SKIP() << "the Python package is not built";
  const result py = run("PYTHONPATH=" + sh_quote(package) +
                            " PYTHONDONTWRITEBYTECODE=1 /usr/bin/python3 -c 'import gpdual; "
                            "o = gpdual.options(); print(o, end=\"\"); "
                            "print(\"|\".join(e[\"name\"] + \"=\" + e[\"default\"] for e in o))'",
                        fs::temp_directory_path());
  ASSERT_EQ(py.status, 0) << py.err;
  std::string names;
  for (const gpdual::option_entry& e : gpdual::options_table())
    names += (names.empty() ? "" : "|") + e.name + "=" + e.library_default;
  EXPECT_EQ(py.out, r.out + names + "\n");
#endif
}

// The exit status is the termination code, and the table says when there is no optimum and shows
// no value then: the example GP (0); x <= 0.5 with x >= 1 drives the iterate to NaN (4); t <= 2.67
// with t >= 2.94 runs into the iteration limit (3); a folder whose ccoef.dat holds a coefficient
// that is not positive is a data error (7: the report's reader lines, no table).
// The exit status is the outcome's code: the termination code, or what the diagnosis shows when
// the solve does not end optimal; with --diagnose off, always the termination code. The runs use
// the standard method, with which these models end with these codes (the adaptive one ends the
// third with code 4: its iterate, driven along the dual's unbounded direction, overflows).
TEST(Solve, ExitStatusIsTheOutcomesCode) {
  struct row {
    const char* model;  // a model text, or empty for the folder
    int code, outcome;
    const char* note;  // a line of the output, or of the output's absence for code 0 and 7
  };
  const std::string error_folder =
      (source_dir / "tests" / "e2e" / "read-ccoef-not-positive").string();
  for (const row& c : {
           row{"variables t1, t2, t3\nminimize 40/(t1*t2*t3) + 40*t2*t3\n0.5*t1*t3 + 0.25*t1*t2 <= "
               "1\n",
               0, 0, "not an optimum"},
           row{"variables x\nminimize x\nx <= 0.5\nx >= 1\n", 4, 2,
               "\n (numerical difficulties (4): not an optimum, so no value is shown; --json keeps the "
               "last iterate)\n"},
           row{"variables t\nminimize t\nt <= 2.67\nt >= 2.94\n", 3, 2,
               "\n (iteration limit (3): not an optimum, so no value is shown; --json keeps the last "
               "iterate)\n"},
           row{"", 7, 7, "gpdual-model: the solution by name"},
       }) {
    SCOPED_TRACE(c.code);
    temp_dir dir;
    std::string target = error_folder;
    if (*c.model != '\0') {
      std::ofstream(dir.path / "m.gp") << c.model;
      target = "m.gp";
    }
    for (const bool diagnose : {true, false}) {
      const result r = run(sh_quote(tool) + " solve " + sh_quote(target) + " --method standard" +
                               (diagnose ? "" : " --diagnose off"),
                           dir.path);
      EXPECT_EQ(r.status, diagnose ? c.outcome : c.code);
      EXPECT_NE(r.out.find("  all done, termination code=    " + std::to_string(c.code) + "\n"),
                std::string::npos);
      const bool absent = c.code == 0 || c.code == 7;
      EXPECT_EQ(r.out.find(c.note) == std::string::npos, absent) << r.out;
      // No value of the last iterate in the table (every value is written as 1.23E+00).
      const std::size_t table = r.out.find("gpdual-model: the solution by name");
      if (c.code == 3 || c.code == 4) {
        ASSERT_NE(table, std::string::npos);
        const std::string part = r.out.substr(table, r.out.find("gpdual-model: the outcome") - table);
        EXPECT_EQ(part.find("E+"), std::string::npos) << part;
        EXPECT_EQ(part.find("E-"), std::string::npos) << part;
      }
      EXPECT_EQ(r.out.find("gpdual-model: the outcome") != std::string::npos,
                diagnose && c.outcome != c.code);
    }
  }
}

// The value printed on the line that starts with `key` (after it), NaN when there is none.
double value_after(const std::string& out, const std::string& key) {
  const std::size_t at = out.find(key);
  return at == std::string::npos ? NAN : std::strtod(out.c_str() + at + key.size(), nullptr);
}

// The outcome section in the model's names, against closed forms.
TEST(Solve, TheOutcomeSectionNamesTheCause) {
  temp_dir dir;
  // examples/infeasible.gp: b <= 2 sqrt(a0 a1) <= 100 against b >= 200: phase one s* = 2^(1/3);
  // the least relaxation widens 'floor' and 'mean' (a0 and a1 count half), the product 2.
  const result in =
      run(sh_quote(tool) + " solve " + sh_quote(source_dir / "examples/infeasible.gp"), dir.path);
  EXPECT_EQ(in.status, 2);
  EXPECT_NE(in.out.find("\n infeasible (2): no t satisfies every constraint\n"), std::string::npos);
  EXPECT_NEAR(value_after(in.out, "   s* at most"), std::cbrt(2.0), 1e-5);
  EXPECT_NEAR(value_after(in.out, "   s* at least"), std::cbrt(2.0), 1e-5);
  const double floor = value_after(in.out, "   constraint 1 'floor' (line 5)");
  const double mean = value_after(in.out, "   constraint 2 'mean' (line 6)");
  EXPECT_NEAR(floor * mean, 2.0, 1e-5);
  EXPECT_EQ(in.out.find("   constraint 3"), std::string::npos);
  EXPECT_NE(in.out.find("\n relaxing these together by their factors restores feasibility\n"),
            std::string::npos);

  // The same chain with its constants named: the least change of F and A makes A/F = 1/2 (b <= 2A
  // against b >= F), the product of the factors' sizes 2; the text with the new values solves.
  std::ofstream(dir.path / "consts.gp") << "const F = 200\nconst A = 50\nvariables b a0 a1\n"
                                           "minimize a0*a1\nb >= F\nb <= 2*a0^0.5*a1^0.5\n"
                                           "a0 <= A\na1 <= A\n";
  const result cs = run(sh_quote(tool) + " solve consts.gp -q --diagnose constants", dir.path);
  EXPECT_EQ(cs.status, 2);
  const double a = value_after(cs.out, "   A         5.00000000000000E+01  ");
  const double f = value_after(cs.out, "   F         2.00000000000000E+02  ");
  EXPECT_GE(a, 1.0);
  EXPECT_LE(f, 1.0);
  EXPECT_GE(a / f, 2.0 * (1 - 1e-6));
  EXPECT_NEAR(a / f, 2.0, 1e-5);
  EXPECT_NE(cs.out.find("\n with the new values the model solves to an optimum ("), std::string::npos)
      << cs.out;

  // minimize x y subject to x <= 5, y >= 5: unbounded, x to 0.
  std::ofstream(dir.path / "unbounded.gp") << "variables x y\nminimize x*y\nx <= 5\ny >= 5\n";
  const result un = run(sh_quote(tool) + " solve unbounded.gp", dir.path);
  EXPECT_EQ(un.status, 1);
  EXPECT_NE(un.out.find("\n unbounded (1): the model is feasible and its objective falls to 0"),
            std::string::npos);
  EXPECT_NE(un.out.find("   x         -1.00000000000000E+00  to 0\n"), std::string::npos);

  // minimize x y subject to x y >= 2 + 10 x: optimal at the infimum 2, as x runs to 0 and y to
  // infinity, 10/y vanishing.
  std::ofstream(dir.path / "infimum.gp") << "variables x y\nminimize x*y\nx*y >= 2 + 10*x\n";
  const result na = run(sh_quote(tool) + " solve infimum.gp", dir.path);
  EXPECT_EQ(na.status, 0);
  EXPECT_NEAR(value_after(na.out, " objective  "), 2.0, 2e-6);
  EXPECT_NE(na.out.find("\n optimal, but not attained:"), std::string::npos);
  EXPECT_NE(na.out.find("  to 0\n"), std::string::npos);
  EXPECT_NE(na.out.find("  to infinity\n"), std::string::npos);
  EXPECT_NE(na.out.find("\n terms that vanish at the infimum:\n   10/y  of constraint 1 (line 3)\n"),
            std::string::npos);
}

// --diagnose constants --free: only the named consts change. The chain b >= F (the span, a
// requirement), b <= 2 sqrt(a0 a1), a0 <= c[1] A, a1 <= c[2] A needs sqrt(c[1] c[2]) A/F >= 1/2,
// twice what it is. Unrestricted, the least change lowers F; with --free A it doubles A alone,
// with --free F it halves F alone, a const array's name frees its elements (their factors'
// product 4), and with c[2] and A free A doubles (sqrt of c[2]'s factor counts half). Names that
// are no const, --free without --diagnose constants and an empty name are usage errors (64).
TEST(Solve, FreeConstsAloneChange) {
  temp_dir dir;
  std::ofstream(dir.path / "chain.gp") << "const F = 200\nconst A = 50\nconst c[1..2] = (1, 1)\n"
                                          "variables b a0 a1\nminimize a0*a1\nspan: b >= F\n"
                                          "b <= 2*a0^0.5*a1^0.5\na0 <= c[1]*A\na1 <= c[2]*A\n";
  struct tcase {
    const char* free;
    std::set<std::string> may;  // the consts that may be in the change
    double product;             // of their factors
  };
  const std::vector<tcase> cases = {
      {"", {"F", "A", "c[1]", "c[2]"}, 0.0},
      {"A", {"A"}, 2.0},
      {"F", {"F"}, 0.5},
      {"c", {"c[1]", "c[2]"}, 4.0},
      {"c[2], A", {"A"}, 2.0},
  };
  for (const tcase& c : cases) {
    SCOPED_TRACE(c.free);
    const std::string free = *c.free ? " --free " + sh_quote(c.free) : "";
    const result r = run(sh_quote(tool) + " solve chain.gp -q --diagnose constants" + free, dir.path);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out.find("\n   only " + std::string(c.free) +
                         " may change (--free); the other consts keep their values\n") ==
                  std::string::npos,
              !*c.free)
        << r.out;
    // the rows of the table: name, value, factor, new value
    const std::size_t at = r.out.find("  new value\n");
    ASSERT_NE(at, std::string::npos) << r.out;
    std::istringstream rows(r.out.substr(r.out.find('\n', at) + 1));
    std::string line;
    double product = 1.0;
    std::set<std::string> changed;
    while (std::getline(rows, line) && !line.empty()) {
      std::istringstream cells(line);
      std::string name;
      double value = 0, factor = 0, to = 0;
      ASSERT_TRUE(cells >> name >> value >> factor >> to) << line;
      EXPECT_TRUE(c.may.count(name)) << name << " changed: " << line;
      EXPECT_NEAR(to, value * factor, 1e-12 * to);
      changed.insert(name);
      product *= factor;
    }
    EXPECT_FALSE(changed.empty());
    if (*c.free) {
      EXPECT_NEAR(product, c.product, 2e-5 * c.product);
    } else {
      EXPECT_TRUE(changed.count("F")) << "the unrestricted change keeps the span";
    }
    EXPECT_NE(r.out.find("\n with the new values the model solves to an optimum ("),
              std::string::npos)
        << r.out;
  }

  struct bad {
    std::string args;
    std::string message;
  };
  const std::vector<bad> bads = {
      {"--diagnose constants --free A,Q,zz",
       "gpdual-model: --free: 'Q', 'zz' are no consts of chain.gp (its consts: F, A, c[1], c[2])\n"},
      {"--diagnose constants --free A,c,Q", "gpdual-model: --free: 'Q' is no const of chain.gp ("},
      {"--free A", "--free names the consts that --diagnose constants may change; give both"},
      {"--diagnose constants --free A,", "--free takes the names of consts, NAME,NAME,..., not 'A,'"},
  };
  for (const bad& b : bads) {
    SCOPED_TRACE(b.args);
    const result r = run(sh_quote(tool) + " solve chain.gp -q " + b.args, dir.path);
    EXPECT_EQ(r.status, 64);
    EXPECT_NE(r.err.find(b.message), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");  // refused before anything is solved
  }
}

// Phase one within the tolerance band claims only what it proved. x >= a against x <= 1, with y
// free to fall: phase one's s* = sqrt(a) (x >= a/s and x <= s), so a = 1.00000025 (s* =
// 1.0000001249999922) and a = 1.000000005 (s* = 1.0000000025) are infeasible by less than the
// 1e-6 of an optimal stop. Neither is ever called feasible, nor unbounded: the first is shown
// infeasible by the dual bound (beyond 1 + 1e-8), with the band's s* between its two figures; the
// second, below what the bound can show, keeps the solve's code and says that its point meets the
// constraints within 1e-6 only. Without y, the first is still shown infeasible.
TEST(Solve, PhaseOneWithinTheBandIsNoFeasiblePoint) {
  temp_dir dir;
  struct tcase {
    const char* text;
    double s_star;
    bool shown_infeasible;
  };
  const std::vector<tcase> cases = {
      {"variables x y\nminimize y\nx >= 1.00000025\nx <= 1\n", 1.0000001249999922, true},
      {"variables x\nminimize x\nx >= 1.00000025\nx <= 1\n", 1.0000001249999922, true},
      {"variables x y\nminimize y\nx >= 1.000000005\nx <= 1\n", 1.0000000025, false},
  };
  for (const tcase& c : cases) {
    SCOPED_TRACE(c.text);
    std::ofstream(dir.path / "band.gp") << c.text;
    const result r = run(sh_quote(tool) + " solve band.gp -q", dir.path);
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.status, 1);
    EXPECT_EQ(r.out.find("the model is feasible and"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("the model is feasible:"), std::string::npos) << r.out;
    if (c.shown_infeasible) {
      EXPECT_TRUE(r.status == 2 || r.status == 5) << r.out;
      EXPECT_GE(value_after(r.out, "   s* at most"), c.s_star * (1 - 1e-12));
      EXPECT_LE(value_after(r.out, "   s* at least"), c.s_star * (1 + 1e-12));
      EXPECT_GT(value_after(r.out, "   s* at least"), 1.0 + 1e-8);
    } else {
      EXPECT_TRUE(r.status == 3 || r.status == 4) << r.out;
      EXPECT_NE(r.out.find("\n (the model is feasible within 1e-6: phase one's point meets every"
                           " constraint to a\n factor 1 + 1e-6, not exactly"),
                std::string::npos)
          << r.out;
      const result j = run(sh_quote(tool) + " solve band.gp --json - -q", dir.path);
      EXPECT_NE(j.out.find("\"feasible\": \"within 1e-6\""), std::string::npos) << j.out;
    }
  }
}

// A model text past each of gpdual's limits (6,000 variables, 12,000 constraints, 30,000 terms):
// minimize the sum of x_i + 1/x_i subject to 2/x_i <= 1 and 0.25 x_i + 0.25/x_i <= 1, optimum
// 2.5 per variable at x_i = 2. The tool solves it through the library, without the limits.
TEST(Solve, AModelPastTheFixedLimitsSolvesUnderAmd) {
  constexpr int v = 6000;
  std::string text = "variables ";
  for (int i = 1; i <= v; ++i) text += (i > 1 ? ", x" : "x") + std::to_string(i);
  text += "\nminimize ";
  for (int i = 1; i <= v; ++i)
    text += (i > 1 ? " + x" : "x") + std::to_string(i) + " + 1/x" + std::to_string(i);
  text += "\nsubject to\n";
  for (int i = 1; i <= v; ++i) {
    const std::string x = "x" + std::to_string(i);
    text += "  2/" + x + " <= 1\n  0.25*" + x + " + 0.25/" + x + " <= 1\n";
  }
  temp_dir dir;
  std::ofstream(dir.path / "big.gp") << text;
  const result r = run(sh_quote(tool) + " solve big.gp --order amd", dir.path);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NEAR(gpdual::testing::value_after(r.out, "dual   GP obj value (from direct comp)"),
              15000.0, 15000.0 * 1e-6);
  EXPECT_NE(r.out.find("\n x6000 "), std::string::npos);
}

// d ln(objective)/d ln K for every const K, against central differences of re-solves with
// --set K=K*exp(+-h): the box, whose volume Afloor*sqrt(Awall - 4*Afloor) gives 5/6 and 2/3 at
// (100, 10), and the wing with equalities (its optimum CVXOPT's); a range bound has none.
TEST(Solve, SensitivitiesToConstantsMatchReSolves) {
  constexpr double h = 1e-3;
  struct row {
    const char* model;
    double objective;  // the known optimum
    std::map<std::string, double> known;
  };
  for (const row& c : {row{"examples/box.gp", 20 * std::sqrt(15.0), {{"Awall", 5.0 / 6}, {"Afloor", 2.0 / 3}}},
                       row{"tests/data/models/wing_eq.gp", 304.538794311, {}},
                       row{"examples/gates.gp", 8.56660218857, {}}}) {
    SCOPED_TRACE(c.model);
    const std::string text = slurp(source_dir / c.model);
    const named base = solve_text(text);
    expect_rel(base.objective, c.objective, 1e-8, "optimum");
    const std::vector<mt::const_value> consts = mt::consts_of(text);
    ASSERT_EQ(base.constants.size(), consts.size());
    for (const mt::const_value& k : consts) {
      SCOPED_TRACE(k.name);
      const double s = base.constants.at(k.name);
      if (k.name == "n") {  // gates: the bound of every range
        EXPECT_TRUE(std::isnan(s));
        continue;
      }
      double lnf[2];
      for (int side = 0; side < 2; ++side)
        lnf[side] = std::log(
            solve_text(text, " --set '" + k.name + "=" + mt::text_real(k.value * std::exp(side ? -h : h)) + "'")
                .objective);
      const double fd = (lnf[0] - lnf[1]) / (2 * h);
      EXPECT_NEAR(s, fd, 1e-4 * std::abs(fd) + 1e-9);
      if (c.known.count(k.name)) {
        EXPECT_NEAR(s, c.known.at(k.name), 1e-7);
      }
    }
  }
}

// --set NAME=VALUE solves the text with the value in place, as the edited text does (a single
// const and an element of an array); a name that is no const and a value that is no number are
// mistakes.
TEST(Solve, SetIsTheEditedText) {
  struct row {
    const char* model;
    const char* set;
    const char* from;
    const char* to;
  };
  temp_dir dir;
  for (const row& c : {row{"examples/box.gp", "Awall=120", "const Awall = 100", "const Awall = 120"},
                       row{"examples/gates.gp", "a[4]=2", "(1, 1, 1, 5/3, 5/3", "(1, 1, 1, 2, 5/3"}}) {
    SCOPED_TRACE(c.set);
    std::string text = slurp(source_dir / c.model);
    ASSERT_NE(text.find(c.from), std::string::npos);
    text.replace(text.find(c.from), std::string(c.from).size(), c.to);
    std::ofstream(dir.path / "edited.gp") << text;
    const result set =
        run(sh_quote(tool) + " solve " + sh_quote(source_dir / c.model) + " -q --set '" + c.set + "'",
            dir.path);
    const result edited = run(sh_quote(tool) + " solve edited.gp -q", dir.path);
    EXPECT_EQ(set.status, 0) << set.err;
    EXPECT_EQ(set.out, edited.out);
    EXPECT_NE(set.out.find("gpdual-model: the solution by name"), std::string::npos);
  }
  const std::string box = sh_quote(source_dir / "examples/box.gp");
  const result unknown = run(sh_quote(tool) + " solve " + box + " --set Awal=1", dir.path);
  EXPECT_EQ(unknown.status, 64);
  EXPECT_EQ(unknown.err, (source_dir / "examples/box.gp").string() +
                             ":0:0: error: no const 'Awal' in the model to set\n");
  for (const char* bad : {"Awall", "Awall=", "=3", "Awall=1x", "Awall=inf", "Awall=$(true)"}) {
    SCOPED_TRACE(bad);
    const result r = run(sh_quote(tool) + " solve " + box + " --set '" + bad + "'", dir.path);
    EXPECT_EQ(r.status, 64);
    EXPECT_TRUE(r.err.starts_with("gpdual-model: --set takes NAME=VALUE")) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

// Every leaf of a --json output as PATH=VALUE, after it is validated against
// docs/solve-json.schema.json and round-tripped through Python's json; empty when it is not.
std::map<std::string, std::string> checked_json(const fs::path& file, bool& skipped) {
  const result r = run("/usr/bin/python3 " + sh_quote(source_dir / "tests/tools/check_solve_json.py") +
                           " " + sh_quote(source_dir / "docs/solve-json.schema.json") + " " +
                           sh_quote(file),
                       fs::temp_directory_path());
  skipped = r.status == 77;
  std::map<std::string, std::string> leaves;
  if (!skipped) {
    EXPECT_EQ(r.status, 0) << r.err;
  }
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) {
    const std::size_t eq = line.find('=');
    if (eq != std::string::npos) leaves[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return leaves;
}

// --json - puts the JSON alone on standard output (the report and the table go to standard error,
// nothing at all with --quiet), valid against the schema, with the results as written: the
// box's volume and constants' sensitivities, h/w >= 0.5 with its two sides; an unused variable,
// an infeasible model with its relaxation and a model error are valid too.
TEST(Solve, JsonIsValidAgainstItsSchema) {
  temp_dir dir;
  std::ofstream(dir.path / "unused.gp") << "variables x, z\nminimize x + 1/x\n";
  struct row {
    std::string target, options;
    int status;
    std::map<std::string, std::string> leaves;  // expected exactly
    std::map<std::string, double> numbers;      // expected to `tol` (relative)
    double tol = 1e-7;
  };
  const double w = std::sqrt(15.0);
  for (const row& c : {
           row{(source_dir / "examples/box.gp").string(), "", 0,
               {{"objective.sense", "maximize"}, {"objective.text", "h*w*d"},
                {"constraints.2.text", "h/w >= 0.5"}, {"constraints.2.sense", ">="},
                {"constraints.2.label", "low"}, {"constraints.2.right", "0.5"},
                {"outcome.status", "optimal"}, {"constants.0.name", "Awall"}},
               {{"objective.value", 20 * w}, {"constraints.2.left", 2}, {"constraints.2.slack", 0.75},
                {"sensitivities.constants.Awall", 5.0 / 6}, {"sensitivities.constants.Afloor", 2.0 / 3},
                {"sensitivities.constraints.walls", 5.0 / 6}, {"variables.1.value", w},
                {"terms.0.dual", 1}}},
           row{"unused.gp", " -q", 0,
               {{"variables.1.name", "z"}, {"variables.1.value", "null"}, {"variables.1.used", "false"}},
               {{"objective.value", 2}}},
           row{(source_dir / "examples/infeasible.gp").string(), " -q", 2,
               {{"outcome.status", "infeasible"}, {"objective.sense", "minimize"}},
               {{"outcome.phase_one.at_least", std::cbrt(2.0)}}, 1e-5},
           row{(source_dir / "tests/e2e/read-ccoef-not-positive").string(), " -q", 7,
               {{"outcome.status", "data file error"}, {"objective", "null"}}, {}},
       }) {
    SCOPED_TRACE(c.target);
    const result r = run(sh_quote(tool) + " solve " + sh_quote(c.target) + " --json -" + c.options, dir.path);
    EXPECT_EQ(r.status, c.status) << r.err;
    ASSERT_TRUE(r.out.starts_with("{\n") && r.out.ends_with("\n}\n")) << r.out;
    EXPECT_EQ(r.err.find("termination code=") != std::string::npos, c.options.empty());
    EXPECT_EQ(r.err.find("gpdual-model: the solution by name") != std::string::npos,
              c.options.empty() && c.status != 7);
    if (!c.options.empty() && c.status != 7) {
      EXPECT_EQ(r.err, "");
    }
    std::ofstream(dir.path / "out.json") << r.out;
    bool skipped = false;
    const std::map<std::string, std::string> leaves = checked_json(dir.path / "out.json", skipped);
    if (skipped) GTEST_SKIP() << "python3-jsonschema is not installed (scripts/setup installs it)";
    for (const auto& [path, value] : c.leaves) {
      ASSERT_EQ(leaves.count(path), 1u) << path;
      EXPECT_EQ(leaves.at(path), value) << path;
    }
    for (const auto& [path, value] : c.numbers) {
      ASSERT_EQ(leaves.count(path), 1u) << path;
      expect_rel(std::stod(leaves.at(path)), value, c.tol, path.c_str());
    }
  }
}

// "-" reads the model from standard input; --log FILE takes gpdual's report, --quiet drops it (the
// table stays); --version is the version of gpdual's banner; an unused variable is flagged.
TEST(Solve, StandardInputLogQuietAndVersion) {
  temp_dir dir;
  const fs::path box = source_dir / "examples/box.gp";
  const result file =
      run(sh_quote(tool) + " solve " + sh_quote(box) + " -q --order natural --method standard",
          dir.path);
  const result input =
      run(sh_quote(tool) + " solve - -q --order natural --method standard", dir.path, box);
  EXPECT_EQ(input.status, 0) << input.err;
  EXPECT_EQ(input.out, file.out);
  EXPECT_TRUE(file.out.starts_with("\n gpdual-model: the solution by name\n")) << file.out;

  const result logged =
      run(sh_quote(tool) + " solve - --log report.txt --order natural --method standard", dir.path,
          box);
  EXPECT_EQ(logged.out, file.out);
  const std::string report = slurp(dir.path / "report.txt");
  const result gpdual_report = [&] {
    EXPECT_EQ(run(sh_quote(tool) + " write " + sh_quote(box) + " m", dir.path).status, 0);
    return run(sh_quote(solver), dir.path / "m");
  }();
  EXPECT_EQ(masked(report), masked(gpdual_report.out));

  const result version = run(sh_quote(tool) + " --version", dir.path);
  EXPECT_EQ(version.status, 0);
  const std::string banner = " gpdual  version ";
  const std::size_t at = report.find(banner);
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(version.out,
            "gpdual-model " + report.substr(at + banner.size(), report.find('\n', at) - at - banner.size()) + "\n");

  std::ofstream(dir.path / "unused.gp") << "variables x, z\nminimize x + 1/x\n";
  const named u = table_of(run(sh_quote(tool) + " solve unused.gp -q", dir.path).out);
  EXPECT_EQ(u.unused, std::vector<std::string>{"z"});
  EXPECT_EQ(u.variables.count("z"), 0u);
  expect_rel(u.variables.at("x"), 1.0, 1e-8, "x");
}

// A model that does not fit a given pool ends with code 6 and says what would fit; what it says
// does fit.
TEST(Solve, CodeSixSaysWhatWouldFit) {
  temp_dir dir;
  const std::string box = sh_quote(source_dir / "examples/box.gp");
  for (const char* order : {"natural", "amd", "auto"}) {
    SCOPED_TRACE(order);
    const result r =
        run(sh_quote(tool) + " solve " + box + " -q --pool 100 --order " + order, dir.path);
    EXPECT_EQ(r.status, 6);
    const std::string head = "gpdual-model: the model does not fit the pool (code 6); ";
    const std::size_t at = r.err.find(head);
    ASSERT_NE(at, std::string::npos) << r.err;
    EXPECT_NE(r.err.find(" xxx insufficient space for"), std::string::npos) << r.err;
    const std::string advice = r.err.substr(at + head.size());
    const std::string key = std::string(order) != "natural" ? "give --pool " : "(--pool ";
    ASSERT_NE(advice.find(key), std::string::npos) << advice;
    const long words = std::strtol(advice.c_str() + advice.find(key) + key.size(), nullptr, 10);
    if (std::string(order) == "natural") {
      EXPECT_TRUE(advice.starts_with("it fits with --order amd in " + std::to_string(words) + " words"));
    }
    const std::string fit_order = std::string(order) == "natural" ? "amd" : order;
    const result fits = run(sh_quote(tool) + " solve " + box + " -q --order " + fit_order +
                                " --pool " + std::to_string(words),
                            dir.path);
    EXPECT_EQ(fits.status, 0) << fits.err;
    EXPECT_EQ(run(sh_quote(tool) + " solve " + box + " -q --order " + fit_order + " --pool " +
                      std::to_string(words - 1),
                  dir.path)
                  .status,
              6);
  }
}

namespace {

// sweep runs the interpreter that has the package: GPDUAL_PYTHON alone when it is set, else the
// first python3 on PATH that imports gpdual; the build tree's package first on the module path
// only for the build tree's own gpdual-model; the arguments as they are, with no shell between;
// a line with the install command and status 69 when no interpreter has the package. The
// interpreters are stand-ins: a script that has the package (prints what it was given), one that
// has none, one whose package does not import.
TEST(Sweep, RunsTheInterpreterThatHasThePackage) {
  temp_dir dir;
  const auto python = [&](const std::string& name, int check) {
    fs::create_directories(dir.path / name);
    const fs::path p = dir.path / name / "python3";
    std::ofstream(p) << "#!/bin/sh\nif [ \"$1\" = -c ]; then exit " << check << "; fi\n"
                     << "echo \"$0 PYTHONPATH=$PYTHONPATH\"; for a in \"$@\"; do echo \"[$a]\"; done\n";
    fs::permissions(p, fs::perms::owner_all);
    return (dir.path / name).string();
  };
  const std::string has = python("has", 0), none = python("none", 3), broken = python("broken", 1);
  fs::copy_file(tool, dir.path / "gpdual-model");  // an installed copy, outside the build tree
  const std::string copy = sh_quote(dir.path / "gpdual-model");
  const std::string path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "/usr/bin";
  const std::string build_package =
      fs::is_directory(fs::path(GPD_BUILD_DIR) / "python" / "gpdual") ? std::string(GPD_BUILD_DIR) + "/python" : "";
  struct row {
    std::string env, program;
    int status;
    std::string out;  // the start of standard output ("" for none)
    std::string err;  // a part of standard error
  };
  for (const row& c : {
           row{"GPDUAL_PYTHON=" + has + "/python3", sh_quote(tool), 0,
               has + "/python3 PYTHONPATH=" + build_package + "\n", ""},
           row{"GPDUAL_PYTHON=" + has + "/python3", copy, 0, has + "/python3 PYTHONPATH=\n", ""},
           row{"PATH=" + none + ":" + has + ":" + path, copy, 0, has + "/python3 PYTHONPATH=\n", ""},
           row{"PATH=" + has + ":" + none + ":" + path, copy, 0, has + "/python3 PYTHONPATH=\n", ""},
           row{"GPDUAL_PYTHON=" + none + "/python3 PATH=" + has + ":" + path, copy, 69, "",
               "which no interpreter here can import (tried: " + none + "/python3); install it "
               "with '/usr/bin/python3 -m pip install --no-build-isolation "
               "--break-system-packages .'"},
           row{"GPDUAL_PYTHON=" + broken + "/python3", copy, 69, "",
               broken + "/python3 has it, but importing it fails"},
       }) {
    SCOPED_TRACE(c.env + " " + c.program);
    const result r = run("env PYTHONPATH= " + c.env + " " + c.program +
                             " sweep 'a b.gp' --set 'K=$(true)' --out x.csv",
                         dir.path);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_TRUE(r.out.starts_with(c.out)) << r.out;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    if (c.status == 0) {
      EXPECT_NE(r.out.find("\n[-m]\n[gpdual.sweep]\n[a b.gp]\n[--set]\n[K=$(true)]\n[--out]\n[x.csv]\n"),
                std::string::npos)
          << r.out;
    }
  }
}

// gpdual-model sweep hands over to the Python package: the box over Awall, its volume
// 2 Afloor sqrt(Awall/4 - Afloor) where walls, floor and high bind, as CSV and as JSON.
TEST(Sweep, TheBoxOverAwallAsCsvAndJson) {
  if (!fs::is_directory(fs::path(GPD_BUILD_DIR) / "python" / "gpdual"))
    GTEST_SKIP() << "no Python package in this build";
  temp_dir dir;
  const std::string box = sh_quote(source_dir / "examples/box.gp");
  const result csv = run(sh_quote(tool) + " sweep " + box + " --set Awall=90,100 --jobs 1", dir.path);
  ASSERT_EQ(csv.status, 0) << csv.err;
  std::istringstream lines(csv.out);
  std::string header, row;
  std::getline(lines, header);
  EXPECT_EQ(header.rfind("Awall,code,outcome,objective,", 0), 0u) << header;
  EXPECT_NE(header.find(",s:long,c:Awall,c:Afloor,iterations,"), std::string::npos) << header;
  for (const double awall : {90.0, 100.0}) {
    ASSERT_TRUE(std::getline(lines, row));
    double a = 0, objective = 0;
    int code = -1, outcome = -1;
    ASSERT_EQ(std::sscanf(row.c_str(), "%lf,%d,%d,%lf", &a, &code, &outcome, &objective), 4);
    EXPECT_EQ(a, awall);
    EXPECT_EQ(code, 0);
    EXPECT_NEAR(objective, 20 * std::sqrt(awall / 4 - 10), 1e-5);
  }
  const result json = run(sh_quote(tool) + " sweep " + box +
                              " --set Awall=90:100:3 --jobs 1 --out s.json --plot s.png",
                          dir.path);
  ASSERT_EQ(json.status, 0) << json.err;
  EXPECT_NE(slurp(dir.path / "s.json").find("\"rows\""), std::string::npos);
  EXPECT_EQ(slurp(dir.path / "s.png").substr(1, 3), "PNG");
  const result bad = run(sh_quote(tool) + " sweep " + box + " --set Awal=1:2:3", dir.path);
  EXPECT_EQ(bad.status, 64);  // a usage error, as the tool's own
  EXPECT_NE(bad.err.find("no const 'Awal'"), std::string::npos) << bad.err;
}

}  // namespace
