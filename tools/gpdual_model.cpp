// gpdual-model: writes the five model files of gpdual from a model text, reads them back into a
// model text, and solves a model text with the solver's own code.
//
// Exit status: 0 done; 1 a file or folder could not be read or written; 2 a mistake in the command
// line or in the model text (nothing is written then); `solve` ends with the termination code.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <vector>

#include "gpdual/gpdual.hpp"
#include "model_text.hpp"

namespace mt = gpdual::modeltext;

namespace {

constexpr int exit_io = 1;
constexpr int exit_usage = 2;

constexpr std::string_view main_help =
    "usage: gpdual-model COMMAND [ARGS]\n"
    "\n"
    "Commands:\n"
    "  write MODEL.gp DIR [--force]  write the five model files of MODEL.gp (and names.txt) into "
    "DIR\n"
    "  read DIR                      print the model of the files in DIR as a model text\n"
    "  solve MODEL [--order O]       solve a model text or folder with gpdual's solver, by name\n"
    "\n"
    "'gpdual-model COMMAND --help' describes one command. The model language is described in the\n"
    "README, section \"Writing models\".\n";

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
    "nothing is written and the exit status is 2.\n";

constexpr std::string_view read_help =
    "usage: gpdual-model read DIR\n"
    "\n"
    "Reads the five model files in DIR with gpdual's field rules and prints the model as a model\n"
    "text on standard output. Variables are named x1, x2, ... unless DIR/names.txt (written by\n"
    "'write') names them. Models that the language cannot express (a coefficient that is not\n"
    "positive, a constraint term with an entry in the normality row, ...) are refused with a "
    "message\n"
    "and exit status 1.\n";

constexpr std::string_view solve_help =
    "usage: gpdual-model solve MODEL [--order natural|amd|camd] [--diagnose on|off]\n"
    "\n"
    "Solves MODEL, a model text or a folder holding the five model files (and names.txt), with\n"
    "gpdual's solver in this process, prints its report exactly as gpdual prints it while it "
    "runs,\n"
    "then a table of the results by name: the value of each variable; the value of each "
    "constraint\n"
    "(as fk(t) <= 1) and its sensitivity, the sum of the dual variables of its terms (relaxing "
    "the\n"
    "constraint to fk(t) <= 1 + e lowers the log of the optimum by about sensitivity * e); and "
    "the\n"
    "share of each objective term in the optimum. gpdual's fixed limits do not apply: the pool is\n"
    "sized to the model.\n"
    "\n"
    "--order chooses the elimination order of the augmented matrix: natural (the default, "
    "gpdual's\n"
    "own), amd (approximate minimum degree, each constraint row moved behind its terms) or camd\n"
    "(minimum degree with the term rows first). The ordered modes need far less work and room on\n"
    "large models; after the report they print a line with the words of the pool they used.\n"
    "\n"
    "When the solve does not end optimal, the model is diagnosed (at most two more GP solves and\n"
    "two linear programs; --diagnose off skips them) and an outcome section follows the table:\n"
    "infeasible (2), with the phase-one optimum s* and its proof, a lower bound above 1, and the\n"
    "smallest relaxation, the constraints to widen and by what factor; unbounded (1), with the\n"
    "direction along which the objective falls to 0; both (5); or what the solve's own code says\n"
    "when neither can be shown. An optimum that is only approached, never attained, is said so with\n"
    "the direction of its approach. The exit status is the outcome's code (0 optimal).\n"
    "\n"
    "Exit status: the termination code (0 optimal, 3 iteration limit, 4 numerical difficulties,\n"
    "6 insufficient space, 7 data file error); 2 for a mistake in the model text, 1 when no pool\n"
    "can be had.\n";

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

bool read_file(const std::string& path, std::string& text) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  char buf[65536];
  for (std::size_t k; (k = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, k);
  const bool ok = std::ferror(f) == 0;
  std::fclose(f);
  return ok;
}

bool write_file(const std::string& path, const std::string& text) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  return std::fclose(f) == 0 && ok;
}

// Parses MODEL.gp; prints every mistake and returns false when there is one.
bool load_model(const std::string& path, mt::model& mdl, int& status, bool solver_limits = true) {
  std::string text;
  if (!read_file(path, text)) {
    std::fprintf(stderr, "gpdual-model: cannot read %s: %s\n", path.c_str(), std::strerror(errno));
    status = exit_io;
    return false;
  }
  const std::vector<mt::diagnostic> diags = mt::parse(text, mdl, solver_limits);
  for (const mt::diagnostic& d : diags) std::fprintf(stderr, "%s\n", mt::format(path, d).c_str());
  if (diags.empty()) return true;
  status = exit_usage;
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
  if (wants_help(argc, argv)) return std::fputs(write_help.data(), stdout), 0;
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
  if (!load_model(args[0], mdl, status)) return status;
  const std::string& dir = args[1];
  if (!force) {
    for (std::string_view name : mt::file_names) {
      const std::string path = dir + "/" + std::string(name);
      struct stat st {};
      if (::lstat(path.c_str(), &st) == 0) {
        std::fprintf(stderr, "gpdual-model: %s exists; nothing written (--force overwrites)\n",
                     path.c_str());
        return exit_io;
      }
    }
  }
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    std::fprintf(stderr, "gpdual-model: cannot create %s: %s\n", dir.c_str(), ec.message().c_str());
    return exit_io;
  }
  return write_files(dir, mt::to_files(mdl), true) ? 0 : exit_io;
}

int cmd_read(int argc, char** argv) {
  if (wants_help(argc, argv)) return std::fputs(read_help.data(), stdout), 0;
  if (argc != 3) return usage_error("read takes DIR", read_help);
  const std::string dir = argv[2];
  mt::model mdl;
  const std::string err = mt::from_files(dir, mdl);
  if (!err.empty()) {
    std::fprintf(stderr, "gpdual-model: %s\n", err.c_str());
    return exit_io;
  }
  const std::string text = mt::to_text(mdl, "model read from " + dir);
  std::fwrite(text.data(), 1, text.size(), stdout);
  return 0;
}

// ---------------------------------------------------------------------------------------------
// solve

std::string sci(double v) {
  if (std::isnan(v)) return "NaN";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.14E", v);
  return buf;
}

std::string padded(std::string s, std::size_t w) {
  if (s.size() < w) s.append(w - s.size(), ' ');
  return s;
}

// The named table: variables, constraints with their sensitivities, objective terms' shares.
// The values are the library's, the ones gpdual's report prints: t, the objective, each
// constraint's value and sensitivity, and the objective terms' dual weights.
std::string named_table(const mt::model& mdl, const gpdual::solve_result& r) {
  const int code = r.code;
  const auto& names = mdl.variables;
  std::string s = "\n gpdual-model: the solution by name\n ----------------------------------\n";
  if (code == gpdual::iteration_limit)
    s += "\n (iteration limit: the values of the last iterate, not an optimum)\n";
  if (code == gpdual::numerical_difficulties) {
    s += "\n (numerical difficulties: the values where the run stopped, not an optimum)\n";
  }
  std::size_t w = 8;
  for (const std::string& v : names) w = std::max(w, v.size());
  s += "\n " + padded("variable", w) + "  value\n";
  for (std::size_t v = 0; v < names.size(); ++v)
    s += " " + padded(names[v], w) + "  " + sci(r.t[v]) + "\n";
  s += "\n objective  " + sci(r.primal_objective) + "\n";

  std::vector<std::string> objective_terms;
  for (const mt::term& t : mdl.objective) objective_terms.push_back(mt::term_text(t, names));
  if (!mdl.constraints.empty()) {
    std::size_t lw = 5;
    for (const mt::constraint& c : mdl.constraints) lw = std::max(lw, c.label.size());
    s += "\n constraint " + padded("label", lw) + "  line  value (<= 1)           sensitivity\n";
    double first_half = 0.0;  // sensitivity of the first half of an equality
    for (std::size_t k = 0; k < mdl.constraints.size(); ++k) {
      const mt::constraint& c = mdl.constraints[k];
      const double g = r.constraint_values[k], lambda = r.sensitivities[k];
      char head[32];
      std::snprintf(head, sizeof head, " %10zu ", k + 1);
      char line[16];
      std::snprintf(line, sizeof line, "%4d", c.line);
      s += head + padded(c.label.empty() ? "-" : c.label, lw) + "  " + line + "  " + sci(g) + "  " +
           sci(lambda) + "\n";
      // An equality a == b is the pair a/b <= 1, b/a <= 1: only the difference of the two
      // sensitivities is determined, and it is the one of scaling b.
      if (c.equality == 1) first_half = lambda;
      if (c.equality == 2)
        s += std::string(12, ' ') + padded("", lw) + "  " + line + "  " +
             padded("equality, net", 20) + "  " + sci(first_half - lambda) + "\n";
    }
  }
  std::size_t tw = 14;
  for (const std::string& t : objective_terms) tw = std::max(tw, t.size());
  s += "\n " + padded("objective term", tw) + "  share\n";
  for (std::size_t k = 0; k < objective_terms.size(); ++k)
    s += " " + padded(objective_terms[k], tw) + "  " + sci(r.x[k]) + "\n";
  return s;
}

// The model for the library: variable v of the text is variable v + 1, the blocks in order.
gpdual::gp_model api_model(const mt::model& mdl) {
  gpdual::gp_model g;
  g.variables = static_cast<std::int32_t>(mdl.variables.size());
  g.term_start.push_back(0);
  const auto add = [&g](const mt::posynomial& f) {
    g.block_terms.push_back(static_cast<std::int32_t>(f.size()));
    for (const mt::term& t : f) {
      g.coefficients.push_back(t.coef);
      for (const auto& [v, e] : t.exps) {
        g.term_variable.push_back(v + 1);
        g.term_exponent.push_back(e);
      }
      g.term_start.push_back(static_cast<std::int32_t>(g.term_variable.size()));
    }
  };
  add(mdl.objective);
  for (const mt::constraint& c : mdl.constraints) add(c.lhs);
  return g;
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
  switch (o.code) {
    case gpdual::optimal:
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
      if (o.phase_one <= 1.0 + 1e-6) s += " (the model is feasible: phase one reaches s* = 1)";
      s += "\n";
      break;
  }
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

int cmd_solve(int argc, char** argv) {
  using namespace gpdual;
  if (wants_help(argc, argv)) return std::fputs(solve_help.data(), stdout), 0;
  std::string path;
  engine_order mode = engine_order::natural;
  std::string_view mode_name = "natural";
  bool diagnose = true;
  for (int i = 2; i < argc; ++i) {
    const std::string_view a(argv[i]);
    if (a == "--order" && i + 1 < argc) {
      mode_name = argv[++i];
      if (mode_name == "natural") {
        mode = engine_order::natural;
      } else if (mode_name == "amd") {
        mode = engine_order::amd;
      } else if (mode_name == "camd") {
        mode = engine_order::camd;
      } else {
        return usage_error("unknown order " + std::string(mode_name), solve_help);
      }
    } else if (a == "--diagnose" && i + 1 < argc) {
      const std::string_view v(argv[++i]);
      if (v != "on" && v != "off") return usage_error("--diagnose takes on or off", solve_help);
      diagnose = v == "on";
    } else if (path.empty() && !a.starts_with("--")) {
      path = a;
    } else {
      return usage_error("solve takes MODEL, --order O and --diagnose on|off", solve_help);
    }
  }
  if (path.empty()) return usage_error("solve takes MODEL", solve_help);
  // A folder holds the five model files (and names.txt); anything else is a model text.
  struct stat st {};
  const bool folder = ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  mt::model mdl;
  bool named = true;
  int status = 0;
  if (folder) {
    const std::string why = mt::from_files(path, mdl);
    named = why.empty();  // without the model by name, the report stands alone
  } else if (!load_model(path, mdl, status, false)) {
    return status;
  }

  // The report goes to standard output as the solve runs.
  solve_options options;
  options.order = mode;
  options.report = stdout;
  options.diagnose = diagnose;
  const solve_result r = folder ? solve_folder(path, options) : solve(api_model(mdl), options);
  if (r.code == -1) {
    std::fprintf(stderr, "gpdual-model: no pool for the solve: %s", r.message.c_str());
    return exit_io;
  }
  if (mode != engine_order::natural && r.factor_entries > 0) {
    std::printf(
        "\n engine order %.*s: %lld words of the pool used, U with %lld entries, %.3E multiply-adds"
        " per factorization\n",
        static_cast<int>(mode_name.size()), mode_name.data(), static_cast<long long>(r.pool_words),
        static_cast<long long>(r.factor_entries), r.factor_multiply_adds);
  }
  const int code = r.code;
  if (named && (code == optimal || code == iteration_limit || code == numerical_difficulties)) {
    const std::string table = named_table(mdl, r);
    std::fwrite(table.data(), 1, table.size(), stdout);
  }
  if (diagnose && (r.outcome.code != optimal || !r.outcome.attained) &&
      (r.outcome.code != code || code == optimal || code == iteration_limit ||
       code == numerical_difficulties)) {
    const std::string section = outcome_section(mdl, named, r);
    std::fwrite(section.data(), 1, section.size(), stdout);
  }
  std::fflush(stdout);
  const int outcome = diagnose ? r.outcome.code : code;
  return outcome < 0 ? exit_io : outcome;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage_error("no command", main_help);
  const std::string_view cmd(argv[1]);
  if (cmd == "--help" || cmd == "-h" || cmd == "help")
    return std::fputs(main_help.data(), stdout), 0;
  if (cmd == "write") return cmd_write(argc, argv);
  if (cmd == "read") return cmd_read(argc, argv);
  if (cmd == "solve") return cmd_solve(argc, argv);
  return usage_error("unknown command '" + std::string(cmd) + "'", main_help);
}
