// A model and the five model files (with the names file): the library's gp_model of a model, the
// files' texts by the library's writer, and a folder read by the library's reader into a model.
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <map>
#include <sys/stat.h>

#include "lang/lang.hpp"
#include "lang/lexer.hpp"
#include "lang/names.hpp"
#include "textio/textio.hpp"

namespace gpdual::modeltext {

void append_block(gpdual::gp_model& g, const posynomial& f) {
  g.block_terms.push_back(static_cast<std::int32_t>(f.size()));
  for (const term& t : f) {
    g.coefficients.push_back(t.coef);
    for (const auto& [v, e] : t.exps) {
      g.term_variable.push_back(v + 1);
      g.term_exponent.push_back(e);
    }
    g.term_start.push_back(static_cast<std::int32_t>(g.term_variable.size()));
  }
}

gpdual::gp_model api_model(const model& mdl) {
  gpdual::gp_model g;
  g.variables = static_cast<std::int32_t>(mdl.variables.size());
  g.term_start.push_back(0);
  append_block(g, mdl.objective);
  for (const constraint& c : mdl.constraints) append_block(g, c.lhs);
  return g;
}

std::string file_real(double v) { return gpdual::file_real(v); }

model_files to_files(const model& mdl) {
  gpdual::model_file_texts t = gpdual::file_texts(api_model(mdl));
  model_files f{std::move(t.acoef), std::move(t.arowidx), std::move(t.acolumn),
                std::move(t.ccoef), std::move(t.terms),   {}};
  f.names =
      "# gpdual-model names: 'var NAME' per variable in row order, 'con K LABEL' per labelled "
      "constraint\n";
  for (const std::string& v : mdl.variables) f.names += "var " + v + "\n";
  for (std::size_t k = 0; k < mdl.constraints.size(); ++k)
    if (!mdl.constraints[k].label.empty())
      f.names += "con " + std::to_string(k + 1) + " " + mdl.constraints[k].label + "\n";
  return f;
}

namespace {

bool plain_name(std::string_view s) {
  if (s.empty() || !ident_start(s[0]) || is_keyword(s)) return false;
  return std::all_of(s.begin(), s.end(), [](char c) { return ident_start(c) || digit(c); });
}

// A name, plain ("x") or of an element ("w[3]", "x[1,-2]", as the parser writes them).
bool valid_name(std::string_view s) {
  std::string base;
  std::vector<std::int64_t> ix;
  return plain_name(s) || split_indexed(s, base, ix);
}

// The names file's lines, read into the names of the variables and the labels of the model's
// constraints; `number` maps the files' constraint numbers to the model's (1-based; 0 for one
// left out).
struct names_file {
  const std::vector<int>& number;
  model& out;
  std::vector<std::string> vars{};
  std::map<std::string, int> seen{};

  // One line that is neither empty nor a comment; "" or the mistake after `where`.
  std::string line(std::string_view line) {
    if (line.starts_with("var ")) {
      const std::string name(line.substr(4));
      if (!valid_name(name)) return "'" + name + "' is not a valid variable name";
      if (!seen.emplace(name, 0).second) return "'" + name + "' is named twice";
      vars.push_back(name);
      return {};
    }
    if (!line.starts_with("con ")) return "expected 'var NAME' or 'con K LABEL'";
    const std::string_view rest = line.substr(4);
    const std::size_t sp = rest.find(' ');
    int k = 0;
    const auto r = std::from_chars(
        rest.data(), rest.data() + (sp == std::string_view::npos ? rest.size() : sp), k);
    const std::string label(sp == std::string_view::npos ? "" : rest.substr(sp + 1));
    if (r.ec != std::errc{} || k < 1 || static_cast<std::size_t>(k) > number.size() ||
        !valid_name(label))
      return "expected 'con K LABEL' with K a constraint number and LABEL a name";
    if (const int c = number[static_cast<std::size_t>(k - 1)]; c > 0)
      out.constraints[static_cast<std::size_t>(c - 1)].label = label;
    return {};
  }

  // The variables' names in place of x1, x2, ... once every line is read.
  std::string finish(const std::string& path) {
    std::vector<name_run> runs;
    if (const std::size_t bad = name_runs(vars, runs); bad < vars.size())
      return path + ": '" + vars[bad] +
             "' does not fit: the elements of an array are named together, in row-major order";
    if (vars.size() != out.variables.size())
      return path + ": names " + std::to_string(vars.size()) + " variables, the model has " +
             std::to_string(out.variables.size());
    out.variables = std::move(vars);
    return {};
  }
};

// names.txt of `folder` (ending in '/'), when there is one, into `out`.
std::string read_names(const std::string& folder, const std::vector<int>& number, model& out) {
  const std::string path = folder + "names.txt";
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  std::FILE* fp = std::fopen(path.c_str(), "r");
  if (fp == nullptr) return path + ": cannot open: " + std::strerror(errno);
  std::string text;
  char buf[4096];
  for (std::size_t k; (k = std::fread(buf, 1, sizeof buf, fp)) > 0;) text.append(buf, k);
  std::fclose(fp);
  names_file names{number, out};
  std::size_t line_no = 0, b = 0;
  while (b < text.size()) {
    std::size_t e = text.find('\n', b);
    if (e == std::string::npos) e = text.size();
    std::string_view line(text.data() + b, e - b);
    b = e + 1;
    ++line_no;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line[0] == '#') continue;
    if (const std::string why = names.line(line); !why.empty())
      return path + ":" + std::to_string(line_no) + ": " + why;
  }
  return names.finish(path);
}

// The reader's verdict as one message: its first line that says what is wrong (the generic
// "readin error" only when there is no other), after the folder, as in "DIR/ccoef.dat line 3:
// the coefficient is not positive"; one that names no file after "DIR: ".
std::string reader_message(const std::string& folder, const std::string& lines) {
  std::string first, fallback;
  for (std::size_t b = 0; b < lines.size();) {
    std::size_t e = lines.find('\n', b);
    if (e == std::string::npos) e = lines.size();
    std::string_view line(lines.data() + b, e - b);
    b = e + 1;
    while (line.starts_with(" ")) line.remove_prefix(1);
    if (line.starts_with("xxx ")) line.remove_prefix(4);
    if (line.empty()) continue;
    if (line == "readin error") {
      if (fallback.empty()) fallback = line;
    } else if (first.empty()) {
      first = line;
    }
  }
  const std::string what = first.empty() ? (fallback.empty() ? "cannot read" : fallback) : first;
  for (const std::string_view name : file_names)
    if (what.starts_with(name)) return folder + what;
  return folder.substr(0, folder.size() - 1) + ": " + what;
}

// The sizes past the bounds of a model text: "" or the mistake.
std::string text_bounds(const std::string& folder, const gpdual::gp_model& g) {
  const std::size_t n = g.coefficients.size();
  const std::size_t p = g.block_terms.size() - 1;
  if (static_cast<std::size_t>(g.variables) > max_text_variables || n > max_text_terms)
    return folder + "acoef.dat: sizes m = " + std::to_string(g.variables + 1) +
           ", n = " + std::to_string(n) + ": more than a model text holds (" +
           std::to_string(max_text_variables) + " variables, " + std::to_string(max_text_terms) +
           " terms)";
  if (p > max_text_constraints)
    return folder + "terms.dat: " + std::to_string(p) +
           " constraints are out of the range of a model text (0 .. " +
           std::to_string(max_text_constraints) + ", one line each)";
  if (g.block_terms[0] == 0)
    return folder + "terms.dat: the objective has no terms; a model text cannot express it";
  return {};
}

// Block `k` of g as a posynomial over 0-based variables, its zero exponents dropped.
posynomial block_of(const gpdual::gp_model& g, std::size_t first, std::int32_t terms) {
  posynomial f;
  f.reserve(static_cast<std::size_t>(terms));
  for (std::size_t j = first; j < first + static_cast<std::size_t>(terms); ++j) {
    term t{g.coefficients[j], {}};
    t.exps.reserve(static_cast<std::size_t>(g.term_start[j + 1] - g.term_start[j]));
    for (auto q = static_cast<std::size_t>(g.term_start[j]);
         q < static_cast<std::size_t>(g.term_start[j + 1]); ++q)
      if (g.term_exponent[q] != 0.0) t.exps.emplace_back(g.term_variable[q] - 1, g.term_exponent[q]);
    f.push_back(std::move(t));
  }
  return f;
}

}  // namespace

std::string from_files(const std::string& dir, model& out, std::vector<int>* left_out,
                       gpdual::gp_model* as_read) {
  out = model{};
  if (left_out != nullptr) left_out->clear();
  std::string folder = dir;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  folder += "/";
  gpdual::gp_model own;
  gpdual::gp_model& g = as_read != nullptr ? *as_read : own;  // read_folder empties it on a failure
  if (const std::string why = gpdual::read_folder(folder, g); !why.empty())
    return reader_message(folder, why);
  if (const std::string why = text_bounds(folder, g); !why.empty()) return why;
  out.variables.reserve(static_cast<std::size_t>(g.variables));
  for (std::int32_t v = 1; v <= g.variables; ++v) out.variables.push_back("x" + std::to_string(v));
  out.constraints.reserve(g.block_terms.size() - 1);
  out.objective = block_of(g, 0, g.block_terms[0]);
  std::size_t first = static_cast<std::size_t>(g.block_terms[0]);
  std::vector<int> number;  // constraint k of the files is out.constraints[number[k-1]-1]; 0: left out
  for (std::size_t k = 1; k < g.block_terms.size(); ++k) {
    posynomial f = block_of(g, first, g.block_terms[k]);
    first += static_cast<std::size_t>(g.block_terms[k]);
    if (f.empty()) {  // always met, and it adds nothing to the solve: left out
      number.push_back(0);
      if (left_out != nullptr) left_out->push_back(static_cast<int>(k));
      continue;
    }
    out.constraints.push_back({std::move(f), {}, 0, 0});
    number.push_back(static_cast<int>(out.constraints.size()));
  }
  return read_names(folder, number, out);
}

}  // namespace gpdual::modeltext
