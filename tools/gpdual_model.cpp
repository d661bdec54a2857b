// gpdual-model: writes the five model files of gpdual from a model text, reads them back into a
// model text, and solves a model text with the solver's own code.
//
// Exit status: one meaning each, the same for every command (exit_table below). `solve` ends with the
// outcome's code 0..7; the tool's own failures take statuses that no outcome uses (sysexits.h's).
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "gpdual/gpdual.hpp"
#include "model_text.hpp"
#include "signomial.hpp"

namespace mt = gpdual::modeltext;

namespace {

// The tool's own failures, on statuses that no outcome (0..7) uses; a model text with mistakes, or
// model files that cannot be turned into a text, is a data error like gpdual's own code 7.
constexpr int exit_data = gpdual::data_file_error;  // 7
// A signomial model's result that is no local solution. Never 2: no point found from one start
// shows nothing about the model.
constexpr int exit_sp_no_point = 8;     // no feasible point found from this start
constexpr int exit_sp_unsettled = 9;    // the steps did not settle, or a GP step failed
constexpr int exit_usage = 64;                      // EX_USAGE: the command line is wrong
constexpr int exit_no_input = 66;                   // EX_NOINPUT: a model text cannot be read
constexpr int exit_unavailable = 69;  // EX_UNAVAILABLE: sweep finds no Python with the package
// A solve past either of these is announced before it starts.
constexpr double large_solve_bytes = 1e9;
constexpr double large_solve_multiply_adds = 1e11;
constexpr int exit_no_memory = 71;    // EX_OSERR: the system refuses the memory of the pool
constexpr int exit_cant_write = 73;   // EX_CANTCREAT: an output cannot be written (or would
                                      // overwrite a model file without --force)

// The table of every --help and of the README's section on exit statuses.
constexpr std::string_view exit_table =
    "Exit status (one meaning each, for every command):\n"
    "  0   done: the files written (write), the text printed (read), an optimum (solve), a\n"
    "      local solution of a signomial model (solve; never called optimal)\n"
    "  1   solve: unbounded            2   solve: infeasible\n"
    "  3   solve: iteration limit      4   solve: numerical difficulties\n"
    "  5   solve: infeasible and unbounded\n"
    "  6   solve: insufficient space (the model does not fit the pool)\n"
    "  7   data error: a model text with mistakes, or model files that are missing, unreadable or\n"
    "      inconsistent (gpdual's code 7) or that read cannot write as a text; nothing solved\n"
    "  8   solve, a signomial model: no feasible point found from this start (not shown\n"
    "      infeasible: another start may find one)\n"
    "  9   solve, a signomial model: the GP steps did not settle, or one failed\n"
    "  64  usage: an unknown command or option, a missing or extra argument, a bad option value\n"
    "  66  a model text (or the standard input) cannot be read\n"
    "  69  sweep: no Python interpreter can import the gpdual package\n"
    "  71  solve: the system refuses the memory of the model's pool\n"
    "  73  an output cannot be written: a model file, --json, --log, a folder that cannot be\n"
    "      created, or a model file that write would overwrite without --force\n"
    "  130 sweep: interrupted (Ctrl-C, SIGTERM); the rows done are written\n";

constexpr std::string_view main_help =
    "usage: gpdual-model COMMAND [ARGS]\n"
    "\n"
    "Commands:\n"
    "  write MODEL.gp DIR [--force]  write the five model files of MODEL.gp (and names.txt) into "
    "DIR\n"
    "  read DIR                      print the model of the files in DIR as a model text\n"
    "  solve MODEL [OPTIONS]         solve a model text (\"-\": standard input) or folder, by name\n"
    "  sweep MODEL.gp --set NAME=RANGE ...  solve a model text over ranges of its consts (the\n"
    "                                Python package's gpdual.sweep; --help for its options)\n"
    "\n"
    "'gpdual-model COMMAND --help' describes one command; 'gpdual-model --version' prints the\n"
    "version. The model language is described in the README, section \"Writing models\".\n"
    "\n"
    "sweep runs the Python interpreter that has the package gpdual: the one GPDUAL_PYTHON names\n"
    "(then no other), else the first python3 on PATH that can import gpdual, else /usr/bin/python3.\n"
    "The build tree's package comes first only for the build tree's own gpdual-model, never for an\n"
    "installed one. Without an interpreter that has the package, sweep says how to install it and\n"
    "exits with 69; once the package runs, the exit status is its own.\n";

constexpr std::string_view write_help =
    "usage: gpdual-model write MODEL.gp DIR [--force]\n"
    "\n"
    "Reads the model text MODEL.gp and writes acoef.dat, arowidx.dat, acolumn.dat, ccoef.dat and\n"
    "terms.dat into DIR (created when missing), plus names.txt with the names of the variables "
    "and\n"
    "the constraint labels, which gpdual ignores and 'read' uses. Existing files are not "
    "overwritten\n"
    "unless --force is given. Mistakes in the text are listed as FILE:LINE:COLUMN: error: ...; "
    "then\n"
    "nothing is written and the exit status is 7. A model past gpdual's fixed limits is written\n"
    "with a note: gpdual refuses it (code 6), 'gpdual-model solve DIR' solves it.\n";

constexpr std::string_view read_help =
    "usage: gpdual-model read DIR\n"
    "\n"
    "Reads the five model files in DIR with gpdual's field rules and prints the model as a model\n"
    "text on standard output. Variables are named x1, x2, ... unless DIR/names.txt (written by\n"
    "'write') names them. gpdual's fixed limits do not apply. A term without variables is written\n"
    "as it is (x + 0.5 <= 1), and a constraint of such terms alone with a variable to the power 0\n"
    "(200*x1^0 <= 1), which solves as the same model; a constraint without terms (always met) is\n"
    "left out with a comment. Model files that are inconsistent or that the language cannot\n"
    "express (a coefficient that is not positive, a constraint term with an entry in the\n"
    "normality row, ...) are refused with a message and exit status 7.\n";

constexpr std::string_view solve_help =
    "usage: gpdual-model solve MODEL [--set NAME=VALUE]... [--order natural|amd|camd]\n"
    "                          [--method adaptive|standard]\n"
    "                          [--json FILE] [--quiet] [--log FILE] [--terms] [--pool WORDS]\n"
    "                          [--diagnose on|off|constants] [--factor supernodal|rows]\n"
    "                          [--threads N] [--max-memory GB] [--time-limit S]\n"
    "                          [--diagnosis-seconds S]\n"
    "       gpdual-model solve --show-options\n"
    "\n"
    "Solves MODEL, a model text (\"-\": the text on standard input) or a folder holding the five\n"
    "model files (and names.txt), with gpdual's solver in this process. It prints gpdual's report as\n"
    "the solve runs, then the results by name:\n"
    "  - each variable's value (\"not in any term: value arbitrary\" for one that no term uses);\n"
    "  - the objective in its own direction (for maximize m, the largest m);\n"
    "  - each constraint as written, with its left and right side, its slack (the share of the\n"
    "    monomial side left free: 1 - posynomial side / monomial side) and its sensitivity, the sum\n"
    "    of the duals of its terms: relaxing the constraint by the factor 1 + e improves the\n"
    "    objective (lowers a minimum, raises a maximum) by about the factor 1 + sensitivity * e;\n"
    "    an equality's is the one of scaling its right side;\n"
    "  - the sensitivity of the optimum to each const of the text, d ln(objective)/d ln(constant),\n"
    "    from the term duals and how each coefficient depends on the constant (none for a constant\n"
    "    whose change changes the model's terms, such as a range bound or an exponent);\n"
    "  - the share of each objective term in the optimum, and with --terms the dual of every term.\n"
    "gpdual's fixed limits do not apply: the pool is sized to the model.\n"
    "\n"
    "--set NAME=VALUE    gives a const (K) or one element of a const array (c[2], x[1,3]) the value\n"
    "                    VALUE in place of the text's; repeatable. A name that is no const is a\n"
    "                    mistake.\n"
    "--order O           the elimination order of the augmented matrix: amd (the default:\n"
    "                    approximate minimum degree, each constraint row behind its terms), camd\n"
    "                    (the term rows first) or natural (gpdual's own: the report is gpdual's\n"
    "                    byte for byte with --method standard). The ordered modes print a line of\n"
    "                    the pool words used.\n"
    "--method M          the centring and step rule of the iteration: adaptive (the default:\n"
    "                    Mehrotra's predictor-corrector, fewer steps) or standard (gpdual's own).\n"
    "                    Either ends \"optimal\" only at a certified optimum.\n"
    "--factor F          the ordered modes' numeric factorization: supernodal (the default:\n"
    "                    dense blocks updated with BLAS) or rows (row by row, as the natural\n"
    "                    order); both test and replace pivots alike.\n"
    "--threads N         threads of the supernodal factorization's dense products: 1 (the\n"
    "                    default), N, or 0 for one per core; the result is the same for any N.\n"
    "--json FILE         writes the results as JSON to FILE, or to standard output for \"-\" (then\n"
    "                    the text goes to standard error); docs/solve-json.schema.json describes\n"
    "                    it.\n"
    "--quiet, -q         leaves gpdual's report out (the results still print, unless the JSON\n"
    "                    takes standard output: then it is all there is).\n"
    "--log FILE          writes gpdual's report to FILE instead.\n"
    "--terms             adds the dual of every term.\n"
    "--pool WORDS        solves in a pool of WORDS double words (gpdual's is 4000000); a model\n"
    "                    that does not fit ends with code 6, and the message says what would fit.\n"
    "--time-limit S      ends the iteration with code 3 at its first step past S seconds of wall\n"
    "                    time (none by default).\n"
    "--diagnosis-seconds S\n"
    "                    bounds the diagnosis, all its steps together, to S seconds of wall time\n"
    "                    (60 by default, 0 for none); a diagnosis stopped there says why it is\n"
    "                    undecided and keeps the solve's code.\n"
    "--max-memory GB     ends with code 6 before the solve when the pool sized to the model would\n"
    "                    take more than GB gigabytes. Without it a model that needs more than 1 GB\n"
    "                    or 1e11 multiply-adds a step is solved, after a line on standard error\n"
    "                    that says so.\n"
    "--show-options      prints the configuration record and exits 0: every switch of a solve\n"
    "                    and constant of the library with its type, its default, its value in\n"
    "                    gpdual's own run, its range and why (gpdual.options() in Python).\n"
    "--diagnose on|off|constants\n"
    "                    diagnoses a solve that does not end optimal (on by default); with\n"
    "                    constants, an infeasible model text also gets the least change of its\n"
    "                    consts that makes it feasible, checked by solving it with the new values.\n"
    "\n"
    "When the solve does not end optimal, the model is diagnosed (at most two more GP solves and\n"
    "two linear programs) and an outcome section follows the table: infeasible (2), with the\n"
    "phase-one optimum s* and its proof, a lower bound above 1, and the smallest relaxation, the\n"
    "constraints to widen and by what factor; unbounded (1), with the direction along which the\n"
    "objective falls to 0; both (5); or what the solve's own code says when neither can be shown.\n"
    "An optimum that is only approached, never attained, is said so with the direction of its\n"
    "approach.\n"
    "\n"
    "The exit status is the outcome's code (with --diagnose off, gpdual's termination code); any\n"
    "outcome but optimal shows no value as a result: the table has '-' in its place, the JSON null,\n"
    "and the JSON keeps the last iterate under \"last_iterate\".\n";

bool wants_help(int argc, char** argv) {
  for (int i = 2; i < argc; ++i)
    if (std::string_view(argv[i]) == "--help" || std::string_view(argv[i]) == "-h") return true;
  return false;
}

int usage_error(std::string_view message, std::string_view help) {
  std::fprintf(stderr, "gpdual-model: %.*s\n\n%.*s", static_cast<int>(message.size()),
               message.data(), static_cast<int>(help.size()), help.data());
  return exit_usage;
}

// A command's help, then the table of exit statuses.
int print_help(std::string_view help) {
  std::fwrite(help.data(), 1, help.size(), stdout);
  std::fputs("\n", stdout);
  std::fwrite(exit_table.data(), 1, exit_table.size(), stdout);
  return 0;
}

bool read_stream(std::FILE* f, std::string& text) {
  char buf[65536];
  for (std::size_t k; (k = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, k);
  return std::ferror(f) == 0;
}

bool read_file(const std::string& path, std::string& text) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  const bool ok = read_stream(f, text);
  std::fclose(f);
  return ok;
}

bool write_file(const std::string& path, const std::string& text) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  return std::fclose(f) == 0 && ok;
}

// Parses MODEL.gp ("-": standard input) with the values of `set` for its consts; prints every
// mistake and returns false when there is one. `text` receives the text when asked for.
bool load_model(const std::string& path, mt::model& mdl, int& status, bool solver_limits = true,
                std::string* text_out = nullptr, const std::vector<mt::const_value>* set = nullptr) {
  std::string text;
  const bool input = path == "-";
  if (input ? !read_stream(stdin, text) : !read_file(path, text)) {
    std::fprintf(stderr, "gpdual-model: cannot read %s: %s\n",
                 input ? "the standard input" : path.c_str(), std::strerror(errno));
    status = exit_no_input;
    return false;
  }
  const std::vector<mt::diagnostic> diags =
      mt::parse(text, mdl, solver_limits, set != nullptr ? *set : std::vector<mt::const_value>{});
  const std::string shown_path = input ? "<stdin>" : path;
  for (const mt::diagnostic& d : diags)
    std::fprintf(stderr, "%s\n", mt::format(shown_path, d).c_str());
  if (text_out != nullptr) *text_out = std::move(text);
  if (diags.empty()) return true;
  // The mistakes at line 0 are those of --set's names, which belong to the command line.
  status = std::all_of(diags.begin(), diags.end(), [](const mt::diagnostic& d) { return d.line == 0; })
               ? exit_usage
               : exit_data;
  return false;
}

// Writes the files into dir; with names = false the names file is left out.
bool write_files(const std::string& dir, const mt::model_files& f, bool names) {
  const std::string* texts[] = {&f.acoef, &f.arowidx, &f.acolumn, &f.ccoef, &f.terms, &f.names};
  for (int k = 0; k < (names ? 6 : 5); ++k) {
    const std::string path = dir + "/" + std::string(mt::file_names[k]);
    if (!write_file(path, *texts[k])) {
      std::fprintf(stderr, "gpdual-model: cannot write %s: %s\n", path.c_str(),
                   std::strerror(errno));
      return false;
    }
  }
  return true;
}

int cmd_write(int argc, char** argv) {
  if (wants_help(argc, argv)) return print_help(write_help);
  std::vector<std::string> args;
  bool force = false;
  for (int i = 2; i < argc; ++i) {
    const std::string_view a(argv[i]);
    if (a == "--force") {
      force = true;
    } else if (a.starts_with("-") && a.size() > 1) {
      return usage_error("unknown option " + std::string(a), write_help);
    } else {
      args.emplace_back(a);
    }
  }
  if (args.size() != 2) return usage_error("write takes MODEL.gp and DIR", write_help);
  mt::model mdl;
  int status = 0;
  if (!load_model(args[0], mdl, status, false)) return status;
  if (mdl.signomial) {
    std::fprintf(stderr, "gpdual-model: %s is a signomial model, which has no model files (gpdual "
                 "solves GPs); 'gpdual-model solve %s' solves it by a sequence of GPs\n",
                 args[0].c_str(), args[0].c_str());
    return exit_data;
  }
  const std::string& dir = args[1];
  if (!force) {
    for (std::string_view name : mt::file_names) {
      const std::string path = dir + "/" + std::string(name);
      struct stat st {};
      if (::lstat(path.c_str(), &st) == 0) {
        std::fprintf(stderr, "gpdual-model: %s exists; nothing written (--force overwrites)\n",
                     path.c_str());
        return exit_cant_write;
      }
    }
  }
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    std::fprintf(stderr, "gpdual-model: cannot create %s: %s\n", dir.c_str(), ec.message().c_str());
    return exit_cant_write;
  }
  if (!write_files(dir, mt::to_files(mdl), true)) return exit_cant_write;
  // The files hold the model whatever its size; gpdual itself refuses one past its limits.
  std::size_t terms = mdl.objective.size();
  for (const mt::constraint& c : mdl.constraints) terms += c.lhs.size();
  if (terms > std::size_t{mt::max_terms} || mdl.variables.size() + 1 > std::size_t{mt::max_rows} ||
      mdl.constraints.size() > std::size_t{mt::max_constraints})
    std::fprintf(stderr,
                 "gpdual-model: note: %zu variables, %zu constraints, %zu terms: past gpdual's "
                 "limits (%d variables, %d constraints, %d terms), so gpdual ends with code 6 "
                 "on these files; 'gpdual-model solve %s' solves them\n",
                 mdl.variables.size(), mdl.constraints.size(), terms, mt::max_rows - 1,
                 mt::max_constraints, mt::max_terms, dir.c_str());
  return 0;
}

int cmd_read(int argc, char** argv) {
  if (wants_help(argc, argv)) return print_help(read_help);
  if (argc != 3) return usage_error("read takes DIR", read_help);
  const std::string dir = argv[2];
  std::error_code ec;
  if (!std::filesystem::is_directory(dir, ec)) {
    std::fprintf(stderr, "gpdual-model: cannot read %s: %s\n", dir.c_str(),
                 ec ? ec.message().c_str() : "not a folder");
    return exit_no_input;
  }
  mt::model mdl;
  std::vector<int> left_out;
  const std::string err = mt::from_files(dir, mdl, &left_out);
  if (!err.empty()) {
    std::fprintf(stderr, "gpdual-model: %s\n", err.c_str());
    return exit_data;
  }
  const std::string text = mt::to_text(mdl, "model read from " + dir, left_out);
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
    std::fprintf(stderr, "gpdual-model: cannot write the text: %s\n", std::strerror(errno));
    return exit_cant_write;
  }
  return 0;
}

// solve

std::string sci(double v) {
  if (std::isnan(v)) return "NaN";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.14E", v);
  return buf;
}

// A share such as a slack, near 0 at a binding constraint: to 14 decimals, so that it shows no more
// than the sides it comes from carry (sci beyond a million).
std::string share(double v) {
  if (!std::isfinite(v) || std::abs(v) >= 1e6) return sci(v);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.14f", v);
  return buf;
}

std::string padded(std::string s, std::size_t w) {
  if (s.size() < w) s.append(w - s.size(), ' ');
  return s;
}

std::string poly_text(const mt::posynomial& p, const std::vector<std::string>& names) {
  std::string s;
  for (const mt::term& t : p) s += (s.empty() ? "" : " + ") + mt::term_text(t, names);
  return s;
}

// m(t) = c * prod t_v^e for a monomial m.
double monomial_at(const mt::term& m, const std::vector<double>& t) {
  double v = m.coef;
  for (const auto& [i, e] : m.exps) v *= std::pow(t[static_cast<std::size_t>(i)], e);
  return v;
}

// a * b, exponents of the same variable added (a zero dropped).
mt::term times(const mt::term& a, const mt::term& b) {
  std::map<int, double> e(a.exps.begin(), a.exps.end());
  for (const auto& [v, x] : b.exps) e[v] += x;
  mt::term r{a.coef * b.coef, {}};
  for (const auto& [v, x] : e)
    if (x != 0.0) r.exps.emplace_back(v, x);
  return r;
}

// What the solve found, in the model's own terms: the objective in its direction, each constraint
// as written (an equality's two halves together), the variables that no term uses.
struct written_constraint {
  std::size_t first = 0;   // the model's constraint (0-based); an equality's first half
  bool equality = false;   // then first + 1 is its second half
  double left = NAN, right = NAN;
  double slack = NAN;      // 1 - (posynomial side)/(monomial side)
  double sensitivity = NAN;  // an equality's: the difference of its halves'
};

struct results {
  bool maximize = false;
  double objective = NAN;
  std::string objective_text;
  std::vector<char> used;  // one per variable
  std::vector<written_constraint> constraints;
};

results results_of(const mt::model& mdl, const gpdual::solve_result& r) {
  results w;
  w.maximize = mdl.maximize;
  w.objective = mdl.maximize ? 1.0 / r.primal_objective : r.primal_objective;
  w.objective_text = mdl.objective_text.empty() ? poly_text(mdl.objective, mdl.variables)
                                                : mdl.objective_text;
  w.used.assign(mdl.variables.size(), 0);
  const auto mark = [&w](const mt::posynomial& f) {
    for (const mt::term& u : f)
      for (const auto& [v, e] : u.exps) w.used[static_cast<std::size_t>(v)] = 1;
  };
  mark(mdl.objective);
  for (const mt::constraint& c : mdl.constraints) mark(c.lhs);
  if (r.constraint_values.size() != mdl.constraints.size() || r.t.size() != mdl.variables.size())
    return w;
  for (std::size_t k = 0; k < mdl.constraints.size(); ++k) {
    const mt::constraint& c = mdl.constraints[k];
    if (c.equality == 2) continue;
    written_constraint row;
    row.first = k;
    row.equality = c.equality == 1 && k + 1 < mdl.constraints.size();
    const double m = monomial_at(c.side, r.t);
    const double ratio = std::pow(r.constraint_values[k], c.power);  // posynomial side / m
    // The posynomial side term by term where it is lhs * m, so that a side without variables
    // (h/w >= 0.5) is its number exactly.
    double p = c.power == 1.0 ? 0.0 : m * ratio;
    if (c.power == 1.0)
      for (const mt::term& u : c.lhs) p += monomial_at(times(u, c.side), r.t);
    row.left = c.sense == mt::relation::ge ? m : p;
    row.right = c.sense == mt::relation::ge ? p : m;
    row.slack = 1.0 - ratio;
    // An equality a == b is the pair a/b <= 1, b/a <= 1: only the difference of the two
    // sensitivities is determined, and it is the one of scaling b.
    row.sensitivity = r.sensitivities[k] - (row.equality ? r.sensitivities[k + 1] : 0.0);
    w.constraints.push_back(row);
  }
  return w;
}

std::string written_text(const mt::model& mdl, std::size_t k) {
  const mt::constraint& c = mdl.constraints[k];
  return c.text.empty() ? poly_text(c.lhs, mdl.variables) + " <= 1" : c.text;
}

// A text for the table: at most 100 characters, cut with " ..." (the JSON has it whole).
std::string cut(std::string s) {
  if (s.size() > 100) s = s.substr(0, 96) + " ...";
  return s;
}

// The report's numbers of a written constraint: "3", or "3-4" for an equality's halves.
std::string numbers_of(const written_constraint& c) {
  return std::to_string(c.first + 1) + (c.equality ? "-" + std::to_string(c.first + 2) : "");
}

// ---------------------------------------------------------------------------------------------
// Sensitivity to the named constants

// d ln f*/d ln K for a const K of the text, f* the objective in its direction; NaN with the reason
// in `none` when K has none.
struct constant_row {
  std::string name;
  double value = 0.0;
  double sensitivity = NAN;
  std::string none;
};

bool same_terms(const mt::posynomial& a, const mt::posynomial& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t j = 0; j < a.size(); ++j)
    if (a[j].exps != b[j].exps) return false;
  return true;
}

bool same_terms(const mt::model& a, const mt::model& b) {
  if (a.variables != b.variables || !same_terms(a.objective, b.objective) ||
      a.constraints.size() != b.constraints.size())
    return false;
  for (std::size_t k = 0; k < a.constraints.size(); ++k)
    if (!same_terms(a.constraints[k].lhs, b.constraints[k].lhs)) return false;
  return true;
}

// ln c_j of every term, objective first, as the library numbers them.
std::vector<double> log_coefficients(const mt::model& m) {
  std::vector<double> v;
  for (const mt::term& u : m.objective) v.push_back(std::log(u.coef));
  for (const mt::constraint& c : m.constraints)
    for (const mt::term& u : c.lhs) v.push_back(std::log(u.coef));
  return v;
}

// By the envelope theorem d ln f*/d ln c_j = x_j, the dual of term j, so d ln f*/d ln K is the sum
// of x_j d ln c_j/d ln K; each d ln c_j/d ln K is the central difference of the text parsed again
// with K scaled by exp(+-h), exact up to rounding where c_j is a monomial in K. A K whose change
// changes the terms themselves (a range bound, an index, an exponent) has no such sensitivity.
// d ln c_j/d ln K for every term (objective first), K the const `c` of the text, by central
// differences of the text parsed again; false when a change of K changes the terms themselves.
bool coefficient_rates(std::string_view text, const std::vector<mt::const_value>& set,
                       const mt::model& mdl, const mt::const_value& c, std::vector<double>& rate) {
  constexpr double h = 1e-4;
  std::vector<double> lnc[2];
  for (int side = 0; side < 2; ++side) {
    std::vector<mt::const_value> moved;
    for (const mt::const_value& s : set)
      if (s.name != c.name) moved.push_back(s);
    moved.push_back({c.name, c.value * std::exp(side == 0 ? h : -h)});
    mt::model m;
    if (!mt::parse(text, m, false, moved).empty() || !same_terms(mdl, m)) return false;
    lnc[side] = log_coefficients(m);
  }
  rate.assign(lnc[0].size(), 0.0);
  for (std::size_t j = 0; j < rate.size(); ++j) {
    const double d = lnc[0][j] - lnc[1][j];
    if (d != 0.0) rate[j] = d / (2.0 * h);
  }
  return true;
}

std::vector<constant_row> constant_sensitivities(std::string_view text,
                                                 const std::vector<mt::const_value>& set,
                                                 const mt::model& mdl,
                                                 const gpdual::solve_result& r) {
  std::vector<constant_row> rows;
  const std::size_t terms = log_coefficients(mdl).size();
  for (const mt::const_value& c : mt::consts_of(text, set)) {
    constant_row row{c.name, c.value, NAN, {}};
    if (!(c.value > 0.0) || !std::isfinite(c.value)) {
      row.none = "none: not positive";
      rows.push_back(row);
      continue;
    }
    std::vector<double> rate;
    if (r.x.size() != terms || !coefficient_rates(text, set, mdl, c, rate)) {
      row.none = "none: a change of it changes the model's terms, not only their coefficients";
      rows.push_back(row);
      continue;
    }
    double s = 0.0;
    for (std::size_t j = 0; j < rate.size(); ++j) s += r.x[j] * rate[j];
    row.sensitivity = mdl.maximize ? -s : s;  // ln m* = -ln f* for `maximize m`
    rows.push_back(row);
  }
  return rows;
}


// The least change of the consts that makes an infeasible model text feasible (the library's
// relax_constants over the consts whose change moves only coefficients), then checked: the text
// with the changed values is solved again and must end optimal.
std::string constants_section(std::string_view text, const std::vector<mt::const_value>& set,
                              const mt::model& mdl, const gpdual::gp_model& g,
                              const gpdual::solve_options& options) {
  std::vector<mt::const_value> consts;
  gpdual::constant_dependence dep;
  dep.terms.assign(g.coefficients.size(), {});
  for (const mt::const_value& c : mt::consts_of(text, set)) {
    std::vector<double> rate;
    if (!(c.value > 0.0) || !coefficient_rates(text, set, mdl, c, rate)) continue;
    consts.push_back(c);
    const auto q = static_cast<std::int32_t>(consts.size());
    for (std::size_t j = 0; j < rate.size() && j < dep.terms.size(); ++j)
      if (rate[j] != 0.0) dep.terms[j].emplace_back(q, rate[j]);
  }
  dep.constants = static_cast<std::int32_t>(consts.size());
  std::string s = "\n the least change of the constants (each times its factor; the product of the"
                  "\n factors' sizes max(r, 1/r) least):\n";
  if (consts.empty()) return s + "   no const of the text moves a coefficient alone\n";
  gpdual::solve_options o = options;
  o.report = nullptr;
  o.report_text = nullptr;
  o.diagnose = false;
  const gpdual::constants_relaxation c = gpdual::relax_constants(g, dep, o);
  if (c.changes.empty()) return s + "   none found (code " + std::to_string(c.code) + ")\n";
  std::vector<mt::const_value> changed = set;
  std::size_t w = 8;
  for (const gpdual::constant_change& ch : c.changes)
    w = std::max(w, consts[std::size_t(ch.constant - 1)].name.size());
  s += "   " + padded("constant", w) + "  value                  factor                 new value\n";
  for (const gpdual::constant_change& ch : c.changes) {
    const mt::const_value& k = consts[std::size_t(ch.constant - 1)];
    const double to = k.value * ch.factor;
    s += "   " + padded(k.name, w) + "  " + sci(k.value) + "  " + sci(ch.factor) + "  " + sci(to) +
         "\n";
    std::erase_if(changed, [&](const mt::const_value& v) { return v.name == k.name; });
    changed.push_back({k.name, to});
  }
  mt::model m;
  if (!mt::parse(text, m, false, changed).empty()) return s;
  const gpdual::solve_result again = gpdual::solve(mt::api_model(m), o);
  s += again.code == gpdual::optimal
           ? "\n with the new values the model solves to an optimum (" + sci(again.primal_objective) +
                 ")\n"
           : "\n with the new values the solve ends with code " + std::to_string(again.code) +
                 ": the change is not shown to suffice\n";
  return s;
}

// ---------------------------------------------------------------------------------------------
// The text for people

// The named table: variables, the objective, the constraints as written with their sides, slacks
// and sensitivities, the constants' sensitivities, the objective terms' shares, and on request
// every term's dual.
std::string status_name(int code);

std::string named_table(const mt::model& mdl, const gpdual::solve_result& r, const results& w,
                        const std::vector<constant_row>* constants, bool terms) {
  const int code = r.code;
  const auto& names = mdl.variables;
  std::string s = "\n gpdual-model: the solution by name\n ----------------------------------\n";
  // Only an optimum has values as a result: any other outcome shows '-' in their place.
  const bool result = code == gpdual::optimal;
  const auto shown = [result](const std::string& v) { return result ? v : std::string("-"); };
  if (!result)
    s += "\n (" + status_name(code) + " (" + std::to_string(code) +
         "): not an optimum, so no value is shown; --json keeps the last iterate)\n";
  std::size_t vw = 8;
  for (const std::string& v : names) vw = std::max(vw, v.size());
  s += "\n " + padded("variable", vw) + "  value\n";
  for (std::size_t v = 0; v < names.size(); ++v)
    s += " " + padded(names[v], vw) + "  " +
         (w.used[v] ? shown(sci(r.t[v])) : std::string("not in any term: value arbitrary")) + "\n";
  s += "\n objective  " + shown(sci(w.objective)) + "  (" + (w.maximize ? "maximize " : "minimize ") +
       cut(w.objective_text) + ")\n";

  if (!w.constraints.empty()) {
    std::size_t nw = 10, lw = 5;
    for (const written_constraint& c : w.constraints) {
      nw = std::max(nw, numbers_of(c).size());
      lw = std::max(lw, mdl.constraints[c.first].label.size());
    }
    // Number columns are 21 wide: a negative value takes one more character than sci's 20.
    s += "\n " + std::string(nw - 10, ' ') + "constraint " + padded("label", lw) + "  line  " +
         padded("left side", 23) + padded("right side", 23) + padded("slack", 23) +
         padded("sensitivity", 23) + "as written\n";
    for (const written_constraint& c : w.constraints) {
      const mt::constraint& k = mdl.constraints[c.first];
      const std::string number = numbers_of(c);
      char line[16];
      std::snprintf(line, sizeof line, "%4d", k.line);
      s += " " + std::string(nw - number.size(), ' ') + number + " " +
           padded(k.label.empty() ? "-" : k.label, lw) + "  " + line + "  " +
           padded(shown(sci(c.left)), 21) + "  " + padded(shown(sci(c.right)), 21) + "  " +
           padded(shown(share(c.slack)), 21) + "  " + padded(shown(sci(c.sensitivity)), 21) +
           "  " +
           cut(written_text(mdl, c.first)) + "\n";
    }
  }
  if (constants != nullptr && !constants->empty()) {
    std::size_t cw = 8;
    for (const constant_row& c : *constants) cw = std::max(cw, c.name.size());
    s += "\n " + padded("constant", cw) + "  " + padded("value", 23) +
         "sensitivity, d ln(objective)/d ln(constant)\n";
    for (const constant_row& c : *constants)
      s += " " + padded(c.name, cw) + "  " + padded(sci(c.value), 21) + "  " +
           (c.none.empty() ? shown(sci(c.sensitivity)) : c.none) + "\n";
  }
  std::vector<std::string> objective_terms;
  for (const mt::term& t : mdl.objective) objective_terms.push_back(mt::term_text(t, names));
  std::size_t tw = 14;
  for (const std::string& t : objective_terms) tw = std::max(tw, t.size());
  s += "\n " + padded("objective term", tw) + "  share\n";
  for (std::size_t k = 0; k < objective_terms.size(); ++k)
    s += " " + padded(objective_terms[k], tw) + "  " + shown(sci(r.x[k])) + "\n";
  if (terms) {
    s += "\n term duals x_j = d ln f*/d ln c_j, f* the minimized objective (for maximize m, 1/m)\n"
         "       term  constraint  dual                   term as divided through\n";
    std::size_t j = 0;
    const auto row = [&](const mt::term& t, const std::string& block) {
      char head[48];
      std::snprintf(head, sizeof head, " %10zu  %10s  ", j + 1, block.c_str());
      s += head + padded(shown(sci(r.x[j])), 21) + "  " + mt::term_text(t, names) + "\n";
      ++j;
    };
    for (const mt::term& t : mdl.objective) row(t, "objective");
    for (std::size_t k = 0; k < mdl.constraints.size(); ++k)
      for (const mt::term& t : mdl.constraints[k].lhs) row(t, std::to_string(k + 1));
  }
  return s;
}

// The outcome section: what the model is found to be, in its names, with the certificate.
std::string outcome_section(const mt::model& mdl, bool named, const gpdual::solve_result& r) {
  const gpdual::solve_outcome& o = r.outcome;
  const auto variable = [&](std::size_t i) {
    return named && i < mdl.variables.size() ? mdl.variables[i] : "t" + std::to_string(i + 1);
  };
  const auto constraint = [&](std::int32_t k) {
    std::string s = "constraint " + std::to_string(k);
    if (!named) return s;
    const mt::constraint& c = mdl.constraints[std::size_t(k - 1)];
    if (!c.label.empty()) s += " '" + c.label + "'";
    if (c.line > 0) s += " (line " + std::to_string(c.line) + ")";
    return s;
  };
  std::string s = "\n gpdual-model: the outcome\n -------------------------\n\n";
  // What phase one's point shows: every f_k(t) <= 1, or <= 1 + 1e-6 only (the tolerance of an
  // optimal stop), as computed at that point.
  const bool within_only = o.phase_one_worst > 1.0 && o.phase_one_worst <= 1.0 + 1e-6;
  switch (o.code) {
    case gpdual::optimal:
      if (o.attained) {
        s += " optimal; whether the optimum is attained is undecided\n";
        break;
      }
      s += " optimal, but not attained: the optimum is approached as the variables run along the\n"
           " direction below, and reached by no point\n";
      break;
    case gpdual::unbounded:
      s += " unbounded (1): the model is feasible and its objective falls to 0 along the direction\n"
           " below, no constraint term rising\n";
      break;
    case gpdual::infeasible:
      s += " infeasible (2): no t satisfies every constraint\n";
      break;
    case gpdual::primal_or_dual_infeasible:
      s += " infeasible and unbounded (5): no t satisfies every constraint, and the objective would fall\n"
           " to 0 along the direction below, no constraint term rising\n";
      break;
    default:
      s += " code " + std::to_string(o.code) +
           ": neither infeasibility nor unboundedness could be shown";
      if (o.phase_one_worst <= 1.0) {
        s += " (the model is feasible: phase one's point meets every constraint)";
      } else if (within_only) {
        s += "\n (the model is feasible within 1e-6: phase one's point meets every constraint to a\n"
             " factor 1 + 1e-6, not exactly, and no dual bound shows it infeasible)";
      }
      s += "\n";
      break;
  }
  if (!o.undecided.empty()) s += "\n the diagnosis is undecided: " + o.undecided + "\n";
  if (o.code == gpdual::infeasible || o.code == gpdual::primal_or_dual_infeasible) {
    s += "\n phase one, minimize s subject to fk(t) <= s:\n";
    if (!std::isnan(o.phase_one)) s += "   s* at most       " + sci(o.phase_one) + "  (a point)\n";
    s += "   s* at least      " + sci(o.phase_one_bound) + "  (the dual bound: above 1, so no point)\n";
    if (o.relaxation.empty()) {
      s += "\n no relaxation could be found\n";
    } else {
      s += "\n the smallest relaxation, fk(t) <= factor (the product of the factors least):\n";
      for (const gpdual::relaxed_constraint& c : o.relaxation)
        s += "   " + padded(constraint(c.constraint), 40) + "  " + sci(c.factor) + "\n";
      if (o.single) s += "\n relaxing " + constraint(o.relaxation[0].constraint) + " alone restores feasibility\n";
      else s += "\n relaxing these together by their factors restores feasibility\n";
    }
  }
  if (!o.direction.empty()) {
    s += "\n direction of ln t (scaled to the largest entry 1):\n";
    std::size_t w = 8;
    for (std::size_t i = 0; i < o.direction.size(); ++i) w = std::max(w, variable(i).size());
    for (std::size_t i = 0; i < o.direction.size(); ++i) {
      const double d = o.direction[i];
      if (d == 0.0) continue;
      s += "   " + padded(variable(i), w) + "  " + sci(d) + (d < 0 ? "  to 0" : "  to infinity") + "\n";
    }
    if (named && o.code == gpdual::optimal) {
      std::string vanishing;
      std::size_t j = mdl.objective.size();
      for (std::size_t k = 0; k < mdl.constraints.size(); ++k) {
        for (const mt::term& t : mdl.constraints[k].lhs) {
          if (j < o.falling.size() && o.falling[j])
            vanishing += "   " + mt::term_text(t, mdl.variables) + "  of " +
                         constraint(static_cast<std::int32_t>(k + 1)) + "\n";
          ++j;
        }
      }
      for (std::size_t i = 0; i < mdl.objective.size(); ++i) {
        if (i < o.falling.size() && o.falling[i])
          vanishing += "   " + mt::term_text(mdl.objective[i], mdl.variables) + "  of the objective\n";
      }
      if (!vanishing.empty()) s += "\n terms that vanish at the infimum:\n" + vanishing;
    }
  }
  return s;
}

// ---------------------------------------------------------------------------------------------
// JSON (docs/solve-json.schema.json)

std::string jstr(std::string_view s) {
  std::string o = "\"";
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    switch (ch) {
      case '"': o += "\\\""; break;
      case '\\': o += "\\\\"; break;
      case '\n': o += "\\n"; break;
      case '\t': o += "\\t"; break;
      case '\r': o += "\\r"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          o += buf;
        } else {
          o += ch;  // UTF-8 passes through as it is
        }
    }
  }
  return o + "\"";
}

// A number that reads back to the same double; null for NaN and the infinities.
std::string jnum(double v) {
  if (!std::isfinite(v)) return "null";
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

std::string jint(long long v) { return std::to_string(v); }
std::string jbool(bool b) { return b ? "true" : "false"; }

std::string status_name(int code) {
  switch (code) {
    case gpdual::optimal: return "optimal";
    case gpdual::unbounded: return "unbounded";
    case gpdual::infeasible: return "infeasible";
    case gpdual::iteration_limit: return "iteration limit";
    case gpdual::numerical_difficulties: return "numerical difficulties";
    case gpdual::primal_or_dual_infeasible: return "infeasible and unbounded";
    case gpdual::insufficient_space: return "insufficient space";
    case gpdual::data_file_error: return "data file error";
    default: return "no pool";
  }
}

// An object of "key": value members, one per line at `indent`.
struct jobject {
  std::vector<std::pair<std::string, std::string>> members;
  jobject& add(std::string key, std::string value) {
    members.emplace_back(std::move(key), std::move(value));
    return *this;
  }
  std::string inline_text() const {
    std::string s = "{";
    for (std::size_t k = 0; k < members.size(); ++k)
      s += (k ? ", " : "") + jstr(members[k].first) + ": " + members[k].second;
    return s + "}";
  }
  std::string block(int indent) const {
    const std::string pad(static_cast<std::size_t>(indent) + 2, ' ');
    std::string s = "{\n";
    for (std::size_t k = 0; k < members.size(); ++k)
      s += pad + jstr(members[k].first) + ": " + members[k].second +
           (k + 1 < members.size() ? ",\n" : "\n");
    return s + std::string(static_cast<std::size_t>(indent), ' ') + "}";
  }
};

// An array of items, one per line at `indent`.
std::string jarray(const std::vector<std::string>& items, int indent) {
  if (items.empty()) return "[]";
  const std::string pad(static_cast<std::size_t>(indent) + 2, ' ');
  std::string s = "[\n";
  for (std::size_t k = 0; k < items.size(); ++k)
    s += pad + items[k] + (k + 1 < items.size() ? ",\n" : "\n");
  return s + std::string(static_cast<std::size_t>(indent), ' ') + "]";
}

// ---------------------------------------------------------------------------------------------
// The command

struct solve_args {
  std::string path;
  // The switches of the solve: the library's defaults unless an option gives another value.
  gpdual::solve_configuration cfg = gpdual::library_preset();
  bool show_options = false;        // --show-options: the configuration record, nothing solved
  bool diagnose_constants = false;  // --diagnose constants: also the least change of the consts
  std::vector<mt::const_value> set;
  std::string json;  // a file, "-" for standard output, empty for none
  std::string log;   // a file for gpdual's report, empty for the text's stream
  bool quiet = false;
  bool terms = false;
};

std::string json_of(const solve_args& a, const mt::model& mdl, bool named,
                    const gpdual::solve_result& r, const std::vector<constant_row>& constants) {
  const bool values = r.code == gpdual::optimal || r.code == gpdual::iteration_limit ||
                      r.code == gpdual::numerical_difficulties;
  const results w = named ? results_of(mdl, r) : results{};
  const gpdual::solve_outcome& o = r.outcome;
  const auto variable_name = [&](std::size_t i) {
    return named && i < mdl.variables.size() ? mdl.variables[i] : "t" + std::to_string(i + 1);
  };

  jobject outcome;
  outcome.add("code", jint(o.code))
      .add("status", jstr(status_name(o.code)))
      .add("termination_code", jint(r.code))
      .add("attained", jbool(o.code == gpdual::optimal && o.attained));
  if (!r.message.empty()) outcome.add("message", jstr(r.message));
  if (!o.undecided.empty()) outcome.add("undecided", jstr(o.undecided));
  if (o.phase_one_worst <= 1.0 + 1e-6 && o.code != gpdual::infeasible &&
      o.code != gpdual::primal_or_dual_infeasible)
    outcome.add("feasible", jstr(o.phase_one_worst <= 1.0 ? "a point meets every constraint"
                                                         : "within 1e-6"));
  if (o.code == gpdual::infeasible || o.code == gpdual::primal_or_dual_infeasible) {
    outcome.add("phase_one", jobject{}
                                 .add("at_most", jnum(o.phase_one))
                                 .add("at_least", jnum(o.phase_one_bound))
                                 .inline_text());
    std::vector<std::string> relax;
    for (const gpdual::relaxed_constraint& c : o.relaxation) {
      jobject item;
      item.add("constraint", jint(c.constraint));
      if (named) {
        const mt::constraint& k = mdl.constraints[static_cast<std::size_t>(c.constraint - 1)];
        item.add("label", jstr(k.label)).add("line", jint(k.line));
      }
      relax.push_back(item.add("factor", jnum(c.factor)).inline_text());
    }
    outcome.add("relaxation", jarray(relax, 4)).add("relaxing_one_suffices", jbool(o.single));
  }
  if (!o.direction.empty()) {
    std::vector<std::string> dir;
    for (std::size_t i = 0; i < o.direction.size(); ++i)
      if (o.direction[i] != 0.0)
        dir.push_back(jobject{}
                          .add("variable", jstr(variable_name(i)))
                          .add("value", jnum(o.direction[i]))
                          .inline_text());
    outcome.add("direction", jarray(dir, 4));
  }

  // Only an optimum has values as a result; any other outcome has null in their place and its last
  // iterate under last_iterate.
  const bool result = r.code == gpdual::optimal;
  const auto value = [result](double v) { return result ? jnum(v) : std::string("null"); };
  std::string objective = "null", last_iterate = "null";
  std::vector<std::string> variables, constraints, terms, iterate;
  jobject by_constraint, by_constant;
  if (values) {
    const double f = named ? w.objective : r.primal_objective;
    objective = jobject{}
                    .add("sense", jstr(named && mdl.maximize ? "maximize" : "minimize"))
                    .add("text", named && !mdl.objective_text.empty() ? jstr(mdl.objective_text)
                                                                     : "null")
                    .add("value", value(f))
                    .inline_text();
    for (std::size_t i = 0; i < r.t.size(); ++i) {
      const bool used = !named || (i < w.used.size() && w.used[i]);
      variables.push_back(jobject{}
                              .add("name", jstr(variable_name(i)))
                              .add("value", used ? value(r.t[i]) : "null")
                              .add("used", jbool(used))
                              .inline_text());
      iterate.push_back(jobject{}
                            .add("name", jstr(variable_name(i)))
                            .add("value", used ? jnum(r.t[i]) : "null")
                            .inline_text());
    }
    if (!result)
      last_iterate = jobject{}
                         .add("termination_code", jint(r.code))
                         .add("objective", jnum(f))
                         .add("variables", jarray(iterate, 4))
                         .block(2);
    if (named) {
      for (const written_constraint& c : w.constraints) {
        const mt::constraint& k = mdl.constraints[c.first];
        const char* sense = k.sense == mt::relation::le   ? "<="
                            : k.sense == mt::relation::ge ? ">="
                                                          : "==";
        std::vector<std::string> halves{jint(static_cast<long long>(c.first + 1))};
        if (c.equality) halves.push_back(jint(static_cast<long long>(c.first + 2)));
        std::string hs = "[";
        for (std::size_t q = 0; q < halves.size(); ++q) hs += (q ? ", " : "") + halves[q];
        constraints.push_back(jobject{}
                                  .add("numbers", hs + "]")
                                  .add("label", jstr(k.label))
                                  .add("line", jint(k.line))
                                  .add("text", k.text.empty() ? "null" : jstr(k.text))
                                  .add("sense", jstr(sense))
                                  .add("left", value(c.left))
                                  .add("right", value(c.right))
                                  .add("slack", value(c.slack))
                                  .add("sensitivity", value(c.sensitivity))
                                  .inline_text());
        by_constraint.add(k.label.empty() ? numbers_of(c) : k.label, value(c.sensitivity));
      }
    } else {
      for (std::size_t k = 0; k < r.constraint_values.size(); ++k) {
        const std::string number = std::to_string(k + 1);
        constraints.push_back(jobject{}
                                  .add("numbers", "[" + number + "]")
                                  .add("label", jstr(""))
                                  .add("line", "0")
                                  .add("text", "null")
                                  .add("sense", jstr("<="))
                                  .add("left", value(r.constraint_values[k]))
                                  .add("right", "1")
                                  .add("slack", value(1.0 - r.constraint_values[k]))
                                  .add("sensitivity", value(r.sensitivities[k]))
                                  .inline_text());
        by_constraint.add(number, value(r.sensitivities[k]));
      }
    }
    std::size_t j = 0;
    const auto term_item = [&](const std::string& text, std::size_t block) {
      terms.push_back(jobject{}
                          .add("term", jint(static_cast<long long>(j + 1)))
                          .add("constraint", jint(static_cast<long long>(block)))
                          .add("text", named ? jstr(text) : "null")
                          .add("dual", value(j < r.x.size() ? r.x[j] : NAN))
                          .inline_text());
      ++j;
    };
    if (named) {
      for (const mt::term& t : mdl.objective) term_item(mt::term_text(t, mdl.variables), 0);
      for (std::size_t k = 0; k < mdl.constraints.size(); ++k)
        for (const mt::term& t : mdl.constraints[k].lhs)
          term_item(mt::term_text(t, mdl.variables), k + 1);
    } else {
      while (j < r.x.size()) term_item("", 0);
    }
  }
  std::vector<std::string> consts;
  for (const constant_row& c : constants) {
    consts.push_back(jobject{}
                         .add("name", jstr(c.name))
                         .add("value", jnum(c.value))
                         .add("sensitivity", jnum(c.sensitivity))
                         .add("none", c.none.empty() ? "null" : jstr(c.none))
                         .inline_text());
    by_constant.add(c.name, jnum(c.sensitivity));
  }
  const std::string sensitivities = jobject{}
                                        .add("constraints", by_constraint.block(4))
                                        .add("constants", by_constant.block(4))
                                        .block(2);
  return jobject{}
             .add("program", jstr("gpdual-model"))
             .add("version", jstr(GPD_VERSION))
             .add("model", jstr(a.path))
             .add("order", jstr(std::string(gpdual::order_name(a.cfg.order))))
             .add("method", jstr(std::string(gpdual::method_name(a.cfg.method))))
             .add("outcome", outcome.block(2))
             .add("objective", objective)
             .add("variables", jarray(variables, 2))
             .add("constraints", jarray(constraints, 2))
             .add("constants", jarray(consts, 2))
             .add("sensitivities", sensitivities)
             .add("terms", jarray(terms, 2))
             .add("last_iterate", last_iterate)
             .add("iterations", jint(r.iterations))
             .add("times", jobject{}
                               .add("read", jnum(r.read_seconds))
                               .add("solve", jnum(r.solve_seconds))
                               .inline_text())
             .add("engine", jobject{}
                                .add("pool_words", jint(r.pool_words))
                                .add("factor_entries", jint(r.factor_entries))
                                .add("multiply_adds", jnum(r.factor_multiply_adds))
                                .inline_text())
             .block(0) +
         "\n";
}

// NAME=VALUE of --set: a const or one element of a const array, and a finite number.
bool set_value(std::string_view a, mt::const_value& out) {
  const std::size_t eq = a.find('=');
  if (eq == std::string_view::npos || eq == 0 || eq + 1 == a.size()) return false;
  const std::string_view v = a.substr(eq + 1);
  double x = 0.0;
  const auto r = std::from_chars(v.data(), v.data() + v.size(), x);
  if (r.ec != std::errc{} || r.ptr != v.data() + v.size() || !std::isfinite(x)) return false;
  out = {std::string(a.substr(0, eq)), x};
  return true;
}

// Reads the arguments of solve; an empty result when they are good, else the message.
std::string solve_arguments(int argc, char** argv, solve_args& a) {
  for (int i = 2; i < argc; ++i) {
    const std::string_view arg(argv[i]);
    const bool has_value = i + 1 < argc;
    if (arg == "--order" && has_value) {
      if (std::string why = gpdual::parse_order(argv[++i], a.cfg.order); !why.empty()) return why;
    } else if (arg == "--factor" && has_value) {
      if (std::string why = gpdual::parse_factor(argv[++i], a.cfg.supernodal); !why.empty())
        return why;
    } else if (arg == "--method" && has_value) {
      if (std::string why = gpdual::parse_method(argv[++i], a.cfg.method); !why.empty()) return why;
    } else if (arg == "--show-options") {
      a.show_options = true;
    } else if (arg == "--diagnose" && has_value) {
      const std::string_view v(argv[++i]);
      if (v != "on" && v != "off" && v != "constants")
        return "--diagnose takes on, off or constants";
      a.cfg.diagnose = v != "off";
      a.diagnose_constants = v == "constants";
    } else if (arg == "--set" && has_value) {
      mt::const_value c;
      if (!set_value(argv[++i], c))
        return "--set takes NAME=VALUE with VALUE a number, not '" + std::string(argv[i]) + "'";
      a.set.push_back(std::move(c));
    } else if (arg == "--json" && has_value) {
      a.json = argv[++i];
    } else if (arg == "--log" && has_value) {
      a.log = argv[++i];
      if (a.log == "-") return "--log takes a file (the report goes with the text without it)";
    } else if (arg == "--threads" && has_value) {
      const std::string_view v(argv[++i]);
      int n = 0;
      const auto r = std::from_chars(v.data(), v.data() + v.size(), n);
      if (r.ec != std::errc{} || r.ptr != v.data() + v.size() || n < 0 || n > 1024)
        return "--threads takes a count, 0 (one per core) .. 1024";
      a.cfg.threads = n;
    } else if (arg == "--pool" && has_value) {
      const std::string_view v(argv[++i]);
      std::int64_t words = 0;
      const auto r = std::from_chars(v.data(), v.data() + v.size(), words);
      if (r.ec != std::errc{} || r.ptr != v.data() + v.size() || words < 1 || words > INT32_MAX)
        return "--pool takes a count of words, 1 .. 2147483647";
      a.cfg.pool_words = words;
    } else if ((arg == "--time-limit" || arg == "--diagnosis-seconds") && has_value) {
      const std::string_view v(argv[++i]);
      double seconds = 0.0;
      const auto r = std::from_chars(v.data(), v.data() + v.size(), seconds);
      if (r.ec != std::errc{} || r.ptr != v.data() + v.size() || !(seconds >= 0.0 && seconds <= 1e9))
        return std::string(arg) + " takes seconds, a number from 0 (none) to 1e9";
      (arg == "--time-limit" ? a.cfg.time_limit : a.cfg.diagnosis_seconds) = seconds;
    } else if (arg == "--max-memory" && has_value) {
      const std::string_view v(argv[++i]);
      double gb = 0.0;
      const auto r = std::from_chars(v.data(), v.data() + v.size(), gb);
      if (r.ec != std::errc{} || r.ptr != v.data() + v.size() || !(gb > 0.0 && gb <= 1e9))
        return "--max-memory takes gigabytes, a number above 0";
      a.cfg.max_memory = gb * 1e9;
    } else if (arg == "--quiet" || arg == "-q") {
      a.quiet = true;
    } else if (arg == "--terms") {
      a.terms = true;
    } else if (a.path.empty() && (!arg.starts_with("-") || arg == "-")) {
      a.path = arg;
    } else if (arg.starts_with("--") && !has_value &&
               (arg == "--order" || arg == "--method" || arg == "--factor" ||
                arg == "--diagnose" || arg == "--set" || arg == "--json" || arg == "--log" ||
                arg == "--pool" || arg == "--threads" || arg == "--max-memory" ||
                arg == "--time-limit" || arg == "--diagnosis-seconds")) {
      return std::string(arg) + " needs a value";
    } else {
      return "unknown argument '" + std::string(arg) + "'";
    }
  }
  if (a.path.empty() && !a.show_options) return "solve takes MODEL";
  return {};
}

// A file of the command line, standard output for "-"; closed by its owner unless it is stdout.
struct out_file {
  std::FILE* f = nullptr;
  bool own = false;
  out_file() = default;
  out_file(const out_file&) = delete;
  out_file& operator=(const out_file&) = delete;
  ~out_file() {
    if (own && f != nullptr) std::fclose(f);
  }
  bool open(const std::string& path) {
    if (path == "-") {
      f = stdout;
      return true;
    }
    f = std::fopen(path.c_str(), "w");
    own = f != nullptr;
    return own;
  }
};

void put(std::FILE* f, const std::string& s) {
  if (f != nullptr) std::fwrite(s.data(), 1, s.size(), f);
}

// For a model that does not fit: what would. The model is solved again with the pool sized to it
// (in the amd order unless that is the order already), without its report.
std::string what_would_fit(const solve_args& a, bool folder, const mt::model& mdl) {
  gpdual::solve_options o;
  o.order = gpdual::engine_order::amd;
  o.diagnose = false;
  const gpdual::solve_result r =
      folder ? gpdual::solve_folder(a.path, o) : gpdual::solve(mt::api_model(mdl), o);
  if (r.code < 0 || r.code == gpdual::insufficient_space)
    return "no pool of 32-bit size holds it in the amd order either";
  const std::string words = std::to_string(r.pool_words);
  if (a.cfg.order != gpdual::engine_order::amd)
    return "it fits with --order amd in " + words + " words of the pool" +
           (a.cfg.pool_words > 0 ? " (--pool " + words + " or more, or no --pool to size the pool to it)"
                       : "");
  return "it needs " + words + " words of the pool: give --pool " + words +
         " or more, or no --pool to size the pool to it";
}

// A signomial model by sequential GP: the steps, then the last point checked against the
// constraints as written. Each step's GP report goes to --log only.
int solve_signomial_model(const solve_args& a, const mt::model& mdl, std::FILE* people,
                          std::FILE* log) {
  gpdual::solve_options o;
  o.order = a.cfg.order;
  o.supernodal = a.cfg.supernodal;
  o.method = a.cfg.method;
  o.pool_words = a.cfg.pool_words;
  o.threads = a.cfg.threads;
  o.report = log;
  const mt::sp_problem pr = mt::sp_of(mdl);
  const mt::sp_result r = mt::solve_signomial(pr, o);
  std::string s;
  s += "\n gpdual-model: a signomial program by sequential GP\n";
  s += " -------------------------------------------------\n\n";
  s += " start: " + r.start_from + "\n\n";
  s += " step  phase                  GP outcome   GP objective           trust region\n";
  static constexpr const char* phase_name[] = {"start (GP)", "feasible point (s)", "objective"};
  for (std::size_t k = 0; k < r.steps.size(); ++k) {
    const mt::sp_step& st = r.steps[k];
    char line[200];
    std::snprintf(line, sizeof line, " %4zu  %-21s  %-11s  %-21s  %s\n", k + 1,
                  phase_name[st.phase], status_name(st.code).c_str(),
                  st.code == gpdual::optimal ? sci(st.value).c_str() : "-",
                  st.phase == 0 ? "-" : sci(st.trust).substr(0, 4).c_str());
    s += line;
  }
  const bool local = r.status == mt::sp_status::local_solution;
  s += "\n " + mt::sp_status_text(r.status);
  if (local) s += " (each GP step a certified optimum; other starts may find others)";
  s += "\n";
  if (r.status == mt::sp_status::no_feasible_point) {
    if (!r.last_outcome.relaxation.empty()) {
      s += "\n the last step's GP has no point; its smallest relaxation, fk(t) <= factor:\n";
      for (const gpdual::relaxed_constraint& c : r.last_outcome.relaxation) {
        const auto k = static_cast<std::size_t>(c.constraint - 1);
        s += "   GP constraint " + std::to_string(c.constraint) +
             (k < mdl.constraints.size() ? " (line " + std::to_string(mdl.constraints[k].line) + ")"
                                         : " (the trust region)") +
             "  " + sci(c.factor) + "\n";
      }
    } else if (r.phase_one > 0.0) {
      s += "\n the last step meets the signomial constraints only relaxed by the factor s = " +
           sci(r.phase_one) + " (P <= s Q); each constraint's P/Q below\n";
    }
  }
  s += local ? "\n the local solution:\n\n" : "\n the last point (not a solution):\n\n";
  s += " variable  value\n";
  std::size_t w = 8;
  for (const std::string& v : mdl.variables) w = std::max(w, v.size());
  for (std::size_t i = 0; i < mdl.variables.size() && i < r.t.size(); ++i)
    s += " " + padded(mdl.variables[i], w + 1) + " " + sci(r.t[i]) + "\n";
  const double obj = mdl.maximize ? 1.0 / r.objective : r.objective;
  const std::string otext = mdl.objective_text.empty() ? poly_text(mdl.objective, mdl.variables)
                                                       : mdl.objective_text;
  s += "\n objective  " + sci(obj) + "  (" + (mdl.maximize ? "maximize " : "minimize ") + otext +
       ")\n\n";
  std::size_t lw = 5;
  for (const mt::constraint& c : mdl.constraints) lw = std::max(lw, c.label.size());
  s += " constraint " + padded("label", lw) +
       "  line  small side P           large side Q           P/Q                    met  as "
       "written\n";
  for (std::size_t k = 0; k < mdl.constraints.size(); ++k) {
    const mt::constraint& c = mdl.constraints[k];
    if (c.equality == 2) continue;
    // For a GP constraint, P is lhs * side (the posynomial side as written), Q the monomial side.
    double p = r.small_side[k], q = r.large_side[k];
    if (c.large.empty()) {
      q = monomial_at(c.side, r.t);
      p *= q;
    }
    const mt::sp_constraint& sc = pr.constraints[k];
    const bool met = c.large.empty() ? p <= q * (1.0 + mt::sp_feasible) &&
                                           (c.equality == 0 || std::abs(p - q) <= mt::sp_feasible * q)
                                     : mt::sp_met(sc, r.small_side[k], r.large_side[k]);
    char line[400];
    std::snprintf(line, sizeof line, " %10s %s %4d  %-21s  %-21s  %-21s  %-3s  %s\n",
                  c.equality == 1 ? (std::to_string(k + 1) + "-" + std::to_string(k + 2)).c_str()
                                  : std::to_string(k + 1).c_str(),
                  padded(c.label, lw).c_str(), c.line, sci(p).c_str(), sci(q).c_str(), sci(p / q).c_str(),
                  met ? "yes" : "no", cut(written_text(mdl, k)).c_str());
    s += line;
  }
  put(people, s);
  if (people != nullptr) std::fflush(people);
  switch (r.status) {
    case mt::sp_status::local_solution:
      return 0;
    case mt::sp_status::no_feasible_point:
      return exit_sp_no_point;
    default:
      return exit_sp_unsettled;
  }
}

int cmd_solve(int argc, char** argv) {
  using namespace gpdual;
  if (wants_help(argc, argv)) return print_help(solve_help);
  solve_args a;
  if (const std::string why = solve_arguments(argc, argv, a); !why.empty())
    return usage_error(why, solve_help);
  if (a.show_options) {
    const std::string table = options_text();
    std::fwrite(table.data(), 1, table.size(), stdout);
    return 0;
  }
  // A folder holds the five model files (and names.txt); anything else is a model text.
  struct stat st {};
  const bool folder = a.path != "-" && ::stat(a.path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  if (folder && !a.set.empty())
    return usage_error("--set needs a model text; a folder has no consts", solve_help);
  mt::model mdl;
  std::string text;
  bool named = true;
  int status = 0;
  if (folder) {
    std::vector<int> left_out;
    const std::string why = mt::from_files(a.path, mdl, &left_out);
    // Without the model by name, constraint for constraint, the report stands alone.
    named = why.empty() && left_out.empty();
  } else if (!load_model(a.path, mdl, status, false, &text, &a.set)) {
    return status;
  }

  // The text for people goes to standard output, or to standard error when the JSON takes it
  // (nowhere then with --quiet); gpdual's report goes with it unless --log FILE takes it or
  // --quiet drops it.
  const bool json_out = a.json == "-";
  std::FILE* const people = !json_out ? stdout : a.quiet ? nullptr : stderr;
  out_file log;
  if (!a.log.empty() && !log.open(a.log)) {
    std::fprintf(stderr, "gpdual-model: cannot write %s: %s\n", a.log.c_str(), std::strerror(errno));
    return exit_cant_write;
  }
  std::FILE* const report = !a.log.empty() ? log.f : a.quiet ? nullptr : people;
  if (mdl.signomial) {
    if (!a.json.empty() || a.diagnose_constants || a.terms || !a.cfg.diagnose)
      return usage_error("--json, --terms and --diagnose are not taken for a signomial model",
                         solve_help);
    return solve_signomial_model(a, mdl, people, log.f);
  }
  out_file json;
  if (!a.json.empty() && !json.open(a.json)) {
    std::fprintf(stderr, "gpdual-model: cannot write %s: %s\n", a.json.c_str(),
                 std::strerror(errno));
    return exit_cant_write;
  }

  solve_options options = a.cfg;
  options.report = report;
  // Before a large solve starts, one line says what it needs (its figures come from the sizing
  // runs, which factor nothing): a dense block of the factor can take minutes and gigabytes.
  bool over_limit = false;
  options.on_estimate = [&a, &over_limit](const solve_estimate& e) {
    if (e.bytes > large_solve_bytes || e.factor_multiply_adds > large_solve_multiply_adds ||
        (a.cfg.max_memory > 0.0 && e.bytes > a.cfg.max_memory))
      std::fprintf(stderr,
                   "gpdual-model: this model needs about %.3g GB of memory and %.2E multiply-adds "
                   "a step (U has %lld entries)%s\n",
                   e.bytes / 1e9, e.factor_multiply_adds,
                   static_cast<long long>(e.factor_entries),
                   a.cfg.max_memory > 0.0 && e.bytes > a.cfg.max_memory ? ", more than --max-memory"
                                                                : "; the solve may take long");
    over_limit = a.cfg.max_memory > 0.0 && e.bytes > a.cfg.max_memory;
    return !over_limit;
  };
  const solve_result r = folder ? solve_folder(a.path, options) : solve(mt::api_model(mdl), options);
  // The report's own lines of a model error, when the report is not shown.
  if ((r.code == data_file_error || r.code == insufficient_space) && report != stdout &&
      report != stderr)
    std::fprintf(stderr, "%s", r.message.c_str());
  if (r.code == -1 || (r.code == insufficient_space && !over_limit)) {
    const std::string advice = what_would_fit(a, folder, mdl);
    if (r.code == -1) {
      std::string why = r.message;  // " xxx ...\n" when the system refused the memory
      if (why.starts_with(" xxx ")) why.erase(0, 5);
      while (!why.empty() && why.back() == '\n') why.pop_back();
      std::fprintf(stderr, "gpdual-model: no pool for the solve in the %s order%s%s; %s\n",
                   std::string(order_name(a.cfg.order)).c_str(), why.empty() ? "" : ": ", why.c_str(),
                   advice.c_str());
    } else {
      std::fprintf(stderr, "gpdual-model: the model does not fit the pool (code 6); %s\n",
                   advice.c_str());
    }
  }
  if (report != nullptr && a.cfg.order != engine_order::natural && r.factor_entries > 0) {
    std::fprintf(report,
                 "\n engine order %s: %lld words of the pool used, U with %lld entries, %.3E"
                 " multiply-adds per factorization\n",
                 std::string(order_name(a.cfg.order)).c_str(), static_cast<long long>(r.pool_words),
                 static_cast<long long>(r.factor_entries), r.factor_multiply_adds);
  }
  const int code = r.code;
  std::vector<constant_row> constants;
  if (!folder && code == optimal) constants = constant_sensitivities(text, a.set, mdl, r);
  if (named && (code == optimal || code == iteration_limit || code == numerical_difficulties))
    put(people, named_table(mdl, r, results_of(mdl, r), &constants, a.terms));
  if (a.cfg.diagnose && (r.outcome.code != optimal || !r.outcome.attained || !r.outcome.undecided.empty()) &&
      (r.outcome.code != code || code == optimal || code == iteration_limit ||
       code == numerical_difficulties))
    put(people, outcome_section(mdl, named, r));
  if (a.diagnose_constants && !folder &&
      (r.outcome.code == gpdual::infeasible || r.outcome.code == gpdual::primal_or_dual_infeasible))
    put(people, constants_section(text, a.set, mdl, mt::api_model(mdl), options));
  if (people != nullptr) std::fflush(people);
  if (json.f != nullptr) {
    put(json.f, json_of(a, mdl, named, r, constants));
    if (std::fflush(json.f) != 0) {
      std::fprintf(stderr, "gpdual-model: cannot write %s\n", a.json.c_str());
      return exit_cant_write;
    }
  }
  const int outcome = a.cfg.diagnose ? r.outcome.code : code;
  return outcome < 0 ? exit_no_memory : outcome;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// sweep

// The sweep is the Python package's (one implementation of it), run by the interpreter that has
// the package, as a user expects: the one GPDUAL_PYTHON names (the user's choice, and then the only
// one), else the first python3 on PATH, else Debian's /usr/bin/python3, each asked first whether it
// can import gpdual. The build tree's package goes first on the module path only when this program
// is the build tree's own (the tests, a developer's build), never for an installed one. Every
// interpreter runs from an argument vector, no shell between.

// The build tree's Python package, when this program runs from that build tree; else empty.
std::string build_tree_package() {
#if defined(GPD_BUILD_DIR) && defined(GPD_BUILD_PYTHON_DIR)
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::canonical("/proc/self/exe", ec);
  const std::filesystem::path built =
      std::filesystem::weakly_canonical(std::filesystem::path(GPD_BUILD_DIR) / "tools", ec);
  if (!ec && self.parent_path() == built &&
      std::filesystem::is_directory(std::filesystem::path(GPD_BUILD_PYTHON_DIR) / "gpdual", ec))
    return GPD_BUILD_PYTHON_DIR;
#endif
  return {};
}

// Runs argv (argv[0] a path) with `module_path` first on PYTHONPATH when not empty, its input and
// output the null device. Returns its exit status, or -1 when it cannot run or is killed.
int run_python(const std::vector<std::string>& args, const std::string& module_path) {
  std::vector<char*> argp;
  std::vector<std::string> copy = args;
  for (std::string& a : copy) argp.push_back(a.data());
  argp.push_back(nullptr);
  std::string path = module_path;
  if (const char* old = std::getenv("PYTHONPATH"); !path.empty() && old != nullptr && *old != '\0')
    path += std::string(":") + old;
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    if (!path.empty()) ::setenv("PYTHONPATH", path.c_str(), 1);
    const int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(null, 2);
    }
    ::execv(argp[0], argp.data());
    ::_exit(127);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The interpreters to ask, in order, without repeats.
std::vector<std::string> python_candidates() {
  if (const char* chosen = std::getenv("GPDUAL_PYTHON"); chosen != nullptr && *chosen != '\0')
    return {chosen};
  std::vector<std::string> c;
  const auto add = [&c](const std::string& p) {
    if (::access(p.c_str(), X_OK) != 0) return;
    std::error_code ec;
    const std::string real = std::filesystem::weakly_canonical(p, ec).string();
    for (const std::string& q : c)
      if (std::filesystem::weakly_canonical(q, ec).string() == real) return;
    c.push_back(p);
  };
  if (const char* path = std::getenv("PATH"); path != nullptr) {
    std::string_view rest(path);
    while (!rest.empty()) {
      const std::size_t colon = rest.find(':');
      const std::string dir(rest.substr(0, colon));
      if (!dir.empty() && dir.front() == '/') add(dir + "/python3");
      rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
    }
  }
  add("/usr/bin/python3");
  return c;
}

int cmd_sweep(int argc, char** argv) {
  const std::string module_path = build_tree_package();
  const std::vector<std::string> candidates = python_candidates();
  // 0: it imports gpdual; 3: it has no such package; else the package is there but does not import.
  constexpr const char* check =
      "import importlib.util, sys\n"
      "if importlib.util.find_spec('gpdual') is None: sys.exit(3)\n"
      "import gpdual\n";
  std::string tried, broken;
  for (const std::string& python : candidates) {
    tried += (tried.empty() ? "" : ", ") + python;
    const int found = run_python({python, "-c", check}, module_path);
    if (found != 0 && found != 3 && broken.empty()) broken = python;
    if (found != 0) continue;
    std::vector<std::string> args = {python, "-m", "gpdual.sweep"};
    for (int i = 2; i < argc; ++i) args.emplace_back(argv[i]);
    std::vector<char*> argp;
    for (std::string& a : args) argp.push_back(a.data());
    argp.push_back(nullptr);
    if (!module_path.empty()) {
      std::string path = module_path;
      if (const char* old = std::getenv("PYTHONPATH"); old != nullptr && *old != '\0')
        path += std::string(":") + old;
      ::setenv("PYTHONPATH", path.c_str(), 1);
    }
    std::fflush(stdout);
    ::execv(argp[0], argp.data());  // the sweep's statuses are the package's from here on
    std::fprintf(stderr, "gpdual-model: cannot run %s: %s\n", python.c_str(), std::strerror(errno));
    return exit_unavailable;
  }
  if (!broken.empty()) {
    const std::string with = module_path.empty() ? "" : "PYTHONPATH=" + module_path + " ";
    std::fprintf(stderr,
                 "gpdual-model: sweep needs the Python package gpdual: %s has it, but importing it "
                 "fails ('%s%s -c \"import gpdual\"' shows why)\n",
                 broken.c_str(), with.c_str(), broken.c_str());
    return exit_unavailable;
  }
  std::fprintf(stderr,
               "gpdual-model: sweep needs the Python package gpdual, which no interpreter here can "
               "import (tried: %s); install it with '/usr/bin/python3 -m pip install "
               "--no-build-isolation --break-system-packages .' in gpdual's folder, or name the "
               "interpreter that has it in GPDUAL_PYTHON\n",
               tried.empty() ? "none found" : tried.c_str());
  return exit_unavailable;
}

int main(int argc, char** argv) {
  if (argc < 2) return usage_error("no command", main_help);
  const std::string_view cmd(argv[1]);
  if (cmd == "--help" || cmd == "-h" || cmd == "help")
    return print_help(main_help);
  if (cmd == "--version") return std::printf("gpdual-model %s\n", GPD_VERSION), 0;
  if (cmd == "write") return cmd_write(argc, argv);
  if (cmd == "read") return cmd_read(argc, argv);
  if (cmd == "solve") return cmd_solve(argc, argv);
  if (cmd == "sweep") return cmd_sweep(argc, argv);
  return usage_error("unknown command '" + std::string(cmd) + "'", main_help);
}
