// A model as a text in the language, which the parser reads back to the same model.
#include <algorithm>
#include <charconv>
#include <cmath>

#include "lang/algebra.hpp"
#include "lang/lang.hpp"
#include "lang/names.hpp"

namespace gpdual::modeltext {

std::string text_real(double v) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

namespace {

void append_real(std::string& s, double v) {
  char buf[64];
  s.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

}  // namespace

// The factors on one side of the fraction bar (above: positive exponents; else all others), each
// name with ^|e| unless |e| = 1, joined by '*' where the side's text so far is not empty.
void append_term_text(std::string& s, const term& t, const std::vector<std::string>& names) {
  const auto factors = [&](bool above) {
    const std::size_t start = s.size();
    for (const auto& [v, e] : t.exps) {
      if ((e > 0) != above) continue;
      if (s.size() > start) s += '*';
      s += names[static_cast<std::size_t>(v)];
      const double a = e > 0 ? e : -e;
      if (a != 1.0) {
        s += '^';
        append_real(s, a);
      }
    }
  };
  // The numerator's text is empty when no factor writes a character.
  bool numerator = false;
  int nden = 0;
  for (const auto& [v, e] : t.exps) {
    if (e > 0 && (!names[static_cast<std::size_t>(v)].empty() || e != 1.0)) numerator = true;
    if (e < 0) ++nden;
  }
  if (t.coef != 1.0 || !numerator) {
    append_real(s, t.coef);
    if (numerator) s += '*';
  }
  factors(true);
  if (nden == 1) {
    s += '/';
    factors(false);
  } else if (nden > 1) {
    s += "/(";
    factors(false);
    s += ')';
  }
}

std::string term_text(const term& t, const std::vector<std::string>& names) {
  std::string s;
  append_term_text(s, t, names);
  return s;
}

std::string posynomial_text(const posynomial& p, const std::vector<std::string>& names) {
  std::string s;
  for (const term& t : p) {
    if (!s.empty()) s += " + ";
    s += term_text(t, names);
  }
  return s;
}

namespace {

// "variables ...": an array declared whole (w[1..7]); names that form no array one by one.
std::string declaration(const std::vector<std::string>& variables) {
  std::vector<name_run> runs;
  const bool arrays = name_runs(variables, runs) == variables.size();
  std::string s = "variables";
  std::size_t k = 0;
  auto item = [&](const std::string& text) { s += (k++ == 0 ? " " : ", ") + text; };
  if (!arrays) {
    for (const std::string& v : variables) item(v);
    return s;
  }
  for (const name_run& r : runs) {
    if (r.dims.empty()) {
      item(r.base);
      continue;
    }
    std::string d;
    for (const auto& [lo, hi] : r.dims)
      d += (d.empty() ? "" : ", ") + std::to_string(lo) + ".." + std::to_string(hi);
    item(r.base + "[" + d + "]");
  }
  return s;
}

std::string objective_line(const model& mdl) {
  if (mdl.maximize && mdl.objective.size() == 1) {  // maximize m, stored as minimize 1/m
    term m = mdl.objective[0];
    m.coef = 1.0 / m.coef;
    for (auto& [v, e] : m.exps) e = -e;
    return "maximize " + posynomial_text({m}, mdl.variables) + "\n";
  }
  return "minimize " + posynomial_text(mdl.objective, mdl.variables) + "\n";
}

// The two halves m <= 1, 1/m <= 1 of a labelled equality, which share its label, written as the
// equality again (`1 == m2` when that is the form whose halves are exactly these); empty when
// constraints k and k + 1 are no such pair.
std::string equality_text(const model& mdl, std::size_t k) {
  const auto& cs = mdl.constraints;
  const constraint& c = cs[k];
  if (c.label.empty() || k + 1 >= cs.size() || cs[k + 1].label != c.label || c.lhs.size() != 1 ||
      cs[k + 1].lhs.size() != 1)
    return {};
  const term& a = c.lhs[0];
  const term& b = cs[k + 1].lhs[0];
  const term inv = power(a, -1.0);
  if (inv.exps != b.exps) return {};
  const bool second = inv.coef != b.coef && std::pow(b.coef, -1.0) == a.coef;
  return second ? "1 == " + term_text(b, mdl.variables) : term_text(a, mdl.variables) + " == 1";
}

// A constraint of terms without variables says nothing of any variable, which the language
// takes for a mistake; written with the first variable to the power 0 it is the same
// constraint (infeasible when the terms add up to more than 1).
std::string constraint_text(const model& mdl, const constraint& c) {
  const bool constant = std::all_of(c.lhs.begin(), c.lhs.end(),
                                    [](const term& t) { return t.exps.empty(); });
  if (!constant || mdl.variables.empty()) return posynomial_text(c.lhs, mdl.variables) + " <= 1";
  std::string sum;
  for (const term& t : c.lhs)
    sum += (sum.empty() ? "" : " + ") + text_real(t.coef) + "*" + mdl.variables[0] + "^0";
  return sum + " <= 1";
}

std::string left_out_comment(const std::vector<int>& left_out) {
  std::string s = "\n# left out: constraint";
  if (left_out.size() > 1) s += "s";
  for (std::size_t k = 0; k < left_out.size(); ++k)
    s += (k == 0 ? " " : ", ") + std::to_string(left_out[k]);
  return s + " of the files, without terms (always met)\n";
}

}  // namespace

std::string to_text(const model& mdl, std::string_view heading) { return to_text(mdl, heading, {}); }

std::string to_text(const model& mdl, std::string_view heading, const std::vector<int>& left_out) {
  std::string s;
  if (!heading.empty()) s += "# " + std::string(heading) + "\n";
  if (!mdl.variables.empty()) s += declaration(mdl.variables) + "\n\n";
  s += objective_line(mdl);
  if (!mdl.constraints.empty()) s += "\nsubject to\n";
  for (std::size_t k = 0; k < mdl.constraints.size(); ++k) {
    const constraint& c = mdl.constraints[k];
    s += "  ";
    if (!c.label.empty()) s += c.label + ": ";
    if (const std::string pair = equality_text(mdl, k); !pair.empty()) {
      s += pair + "\n";
      ++k;
      continue;
    }
    s += constraint_text(mdl, c) + "\n";
  }
  if (!left_out.empty()) s += left_out_comment(left_out);
  return s;
}

}  // namespace gpdual::modeltext
