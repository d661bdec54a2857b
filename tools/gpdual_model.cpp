// gpdual-model: writes the five model files of gpdual from a model text, reads them back into a
// model text, and solves a model text with the solver's own code; a command line over the model
// language (src/lang: the text, the files, the results by name and as JSON) and the library.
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
#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "gpdual/gpdual.hpp"
#include "lang/lang.hpp"
#include "lang/results.hpp"
#include "lang/signomial.hpp"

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
    "usage: gpdual-model solve MODEL [--set NAME=VALUE]... [--order auto|amd|camd|nd|natural]\n"
    "                          [--method adaptive|standard]\n"
    "                          [--json FILE] [--quiet] [--log FILE] [--terms] [--pool WORDS]\n"
    "                          [--diagnose on|off|constants] [--free NAME,...]\n"
    "                          [--factor supernodal|rows]\n"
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
    "--order O           the elimination order of the augmented matrix: auto (the default: amd,\n"
    "                    or camd or nd where AMD's factor is heavy and theirs takes clearly less\n"
    "                    work, each counted before the solve), amd (approximate minimum\n"
    "                    degree, each constraint row behind its terms), camd (the term rows\n"
    "                    first), nd (METIS's nested dissection of the constraint rows, the term\n"
    "                    rows first) or natural (gpdual's own: the report is gpdual's byte for\n"
    "                    byte with --method standard). The ordered modes print a line of the\n"
    "                    order taken and the pool words used.\n"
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
    "--free NAME,...     with --diagnose constants: only these consts (a const array's name: all\n"
    "                    its elements) may change, the others keep their values (a requirement,\n"
    "                    such as a span, is not to be proposed). A name that is no const of the\n"
    "                    text is a usage error.\n"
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
  if (terms > std::size_t{gpdual::max_terms} ||
      mdl.variables.size() + 1 > std::size_t{gpdual::max_rows} ||
      mdl.constraints.size() > std::size_t{gpdual::max_constraints})
    std::fprintf(stderr,
                 "gpdual-model: note: %zu variables, %zu constraints, %zu terms: past gpdual's "
                 "limits (%d variables, %d constraints, %d terms), so gpdual ends with code 6 "
                 "on these files; 'gpdual-model solve %s' solves them\n",
                 mdl.variables.size(), mdl.constraints.size(), terms, gpdual::max_rows - 1,
                 gpdual::max_constraints, gpdual::max_terms, dir.c_str());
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

// ---------------------------------------------------------------------------------------------
// The command

struct solve_args {
  std::string path;
  // The switches of the solve: the library's defaults unless an option gives another value.
  gpdual::solve_configuration cfg = gpdual::library_preset();
  bool show_options = false;        // --show-options: the configuration record, nothing solved
  bool diagnose_constants = false;  // --diagnose constants: also the least change of the consts
  std::vector<std::string> free;    // --free a,b: the consts that change may touch (empty: all)
  std::vector<mt::const_value> set;
  std::string json;  // a file, "-" for standard output, empty for none
  std::string log;   // a file for gpdual's report, empty for the text's stream
  bool quiet = false;
  bool terms = false;
};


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
    } else if (arg == "--free" && has_value) {
      const std::string_view v(argv[++i]);
      for (std::size_t at = 0; at <= v.size();) {
        const std::size_t comma = std::min(v.find(',', at), v.size());
        std::string_view n = v.substr(at, comma - at);
        while (!n.empty() && n.front() == ' ') n.remove_prefix(1);
        while (!n.empty() && n.back() == ' ') n.remove_suffix(1);
        if (n.empty())
          return "--free takes the names of consts, NAME,NAME,..., not '" + std::string(v) + "'";
        a.free.emplace_back(n);
        at = comma + 1;
      }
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
                arg == "--diagnose" || arg == "--free" || arg == "--set" || arg == "--json" ||
                arg == "--log" || arg == "--pool" || arg == "--threads" || arg == "--max-memory" ||
                arg == "--time-limit" || arg == "--diagnosis-seconds")) {
      return std::string(arg) + " needs a value";
    } else {
      return "unknown argument '" + std::string(arg) + "'";
    }
  }
  if (a.path.empty() && !a.show_options) return "solve takes MODEL";
  if (!a.free.empty() && !a.diagnose_constants)
    return "--free names the consts that --diagnose constants may change; give both";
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

// For a model that does not fit: what would. The model is solved again with the pool sized to it,
// without its report: in the order asked for where that is amd, nd or auto (each fills least in
// its own way), else (natural, camd) in the amd order.
std::string what_would_fit(const solve_args& a, bool folder, const mt::model& mdl) {
  using gpdual::engine_order;
  const bool own = a.cfg.order == engine_order::amd || a.cfg.order == engine_order::nd ||
                   a.cfg.order == engine_order::automatic;
  gpdual::solve_options o;
  o.order = own ? a.cfg.order : engine_order::amd;
  o.diagnose = false;
  const gpdual::solve_result r =
      folder ? gpdual::solve_folder(a.path, o) : gpdual::solve(mt::api_model(mdl), o);
  if (r.code < 0 || r.code == gpdual::insufficient_space)
    return "no pool of 32-bit size holds it in the " + std::string(gpdual::order_name(o.order)) +
           " order either";
  const std::string words = std::to_string(r.pool_words);
  if (!own)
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
  put(people, mt::signomial_section(mdl, pr, r));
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
  if (folder && !a.free.empty())
    return usage_error("--free needs a model text; a folder has no consts", solve_help);
  mt::model mdl;
  std::string text;
  bool named = true;
  int status = 0;
  gpdual::gp_model as_read;  // the folder's model as the library's reader read it
  double read_seconds = 0.0;  // processor time of reading the folder here
  if (folder) {
    std::vector<int> left_out;
    const std::clock_t read_start = std::clock();
    const std::string why = mt::from_files(a.path, mdl, &left_out, &as_read);
    read_seconds = static_cast<double>(std::clock() - read_start) / CLOCKS_PER_SEC;
    // Without the model by name, constraint for constraint, the report stands alone.
    named = why.empty() && left_out.empty();
  } else if (!load_model(a.path, mdl, status, false, &text, &a.set)) {
    return status;
  }
  if (const std::vector<std::string> unknown = mt::unknown_consts(text, a.set, a.free);
      !folder && !unknown.empty()) {
    std::string names, known;
    for (const std::string& n : unknown) names += (names.empty() ? "'" : ", '") + n + "'";
    for (const mt::const_value& c : mt::consts_of(text, a.set))
      known += (known.empty() ? "" : ", ") + c.name;
    std::fprintf(stderr, "gpdual-model: --free: %s %s of %s (its consts: %s)\n", names.c_str(),
                 unknown.size() == 1 ? "is no const" : "are no consts",
                 a.path == "-" ? "<stdin>" : a.path.c_str(), known.empty() ? "none" : known.c_str());
    return exit_usage;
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
  // A folder that read is solved from the model read, not read a second time: the reader takes a
  // model in memory with the same checks, lines and codes. Exponents past the range of a model in
  // memory stay with the files' reader, whose lines are the folder's.
  const bool read_whole = folder && !as_read.block_terms.empty() &&
                          std::none_of(as_read.term_exponent.begin(), as_read.term_exponent.end(),
                                       [](double e) { return exponent_out_of_range(e) != 0; });
  if (read_whole) options.read_seconds = read_seconds;  // the report's read time is the folder's
  const solve_result r = read_whole ? solve(as_read, options)
                         : folder   ? solve_folder(a.path, options)
                                    : solve(mt::api_model(mdl), options);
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
                 std::string(order_name(r.order)).c_str(), static_cast<long long>(r.pool_words),
                 static_cast<long long>(r.factor_entries), r.factor_multiply_adds);
  }
  const int code = r.code;
  std::vector<mt::constant_row> constants;
  if (!folder && code == optimal) constants = mt::constant_sensitivities(text, a.set, mdl, r);
  if (people != nullptr && named &&
      (code == optimal || code == iteration_limit || code == numerical_difficulties))
    put(people, mt::named_table(mdl, r, mt::results_of(mdl, r), &constants, a.terms));
  if (people != nullptr && a.cfg.diagnose && (r.outcome.code != optimal || !r.outcome.attained || !r.outcome.undecided.empty()) &&
      (r.outcome.code != code || code == optimal || code == iteration_limit ||
       code == numerical_difficulties))
    put(people, mt::outcome_section(mdl, named, r));
  if (a.diagnose_constants && !folder &&
      (r.outcome.code == gpdual::infeasible || r.outcome.code == gpdual::primal_or_dual_infeasible))
    put(people, mt::constants_section(text, a.set, mdl, mt::api_model(mdl), options,
                                      a.free.empty() ? nullptr : &a.free));
  if (people != nullptr) std::fflush(people);
  if (json.f != nullptr) {
    const gpdual::engine_order used = r.factor_entries > 0 ? r.order : a.cfg.order;
    std::FILE* const f = json.f;
    mt::json_of({"gpdual-model", GPD_VERSION, a.path, std::string(gpdual::order_name(used)),
                 std::string(gpdual::method_name(a.cfg.method))},
                mdl, named, r, constants,
                [f](std::string_view s) { std::fwrite(s.data(), 1, s.size(), f); });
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
