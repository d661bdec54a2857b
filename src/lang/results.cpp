// The results of a solve in the model's own terms, as text for people: the named table (the
// variables, the objective, each constraint as written with its sides, slack and sensitivity,
// the consts' sensitivities, the objective terms' shares, the term duals) and the outcome
// section of the diagnosis.
#include "lang/results.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "lang/algebra.hpp"

namespace gpdual::modeltext {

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

// m(t) = c * prod t_v^e for a monomial m.
double monomial_at(const term& m, const std::vector<double>& t) {
  double v = m.coef;
  for (const auto& [i, e] : m.exps) v *= std::pow(t[static_cast<std::size_t>(i)], e);
  return v;
}

results results_of(const model& mdl, const gpdual::solve_result& r, bool objective_text) {
  results w;
  w.maximize = mdl.maximize;
  w.objective = mdl.maximize ? 1.0 / r.primal_objective : r.primal_objective;
  if (objective_text)
    w.objective_text = mdl.objective_text.empty() ? posynomial_text(mdl.objective, mdl.variables)
                                                  : mdl.objective_text;
  w.used.assign(mdl.variables.size(), 0);
  const auto mark = [&w](const posynomial& f) {
    for (const term& u : f)
      for (const auto& [v, e] : u.exps) w.used[static_cast<std::size_t>(v)] = 1;
  };
  mark(mdl.objective);
  for (const constraint& c : mdl.constraints) mark(c.lhs);
  if (r.constraint_values.size() != mdl.constraints.size() || r.t.size() != mdl.variables.size())
    return w;
  term product;  // a term times the monomial side, its storage used again for the next
  for (std::size_t k = 0; k < mdl.constraints.size(); ++k) {
    const constraint& c = mdl.constraints[k];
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
      for (const term& u : c.lhs) {
        times_into(u, c.side, product);
        p += monomial_at(product, r.t);
      }
    row.left = c.sense == relation::ge ? m : p;
    row.right = c.sense == relation::ge ? p : m;
    if (c.unit_scale != 1.0) {  // in the unit of the monomial side
      row.left /= c.unit_scale;
      row.right /= c.unit_scale;
    }
    row.slack = 1.0 - ratio;
    // An equality a == b is the pair a/b <= 1, b/a <= 1: only the difference of the two
    // sensitivities is determined, and it is the one of scaling b.
    row.sensitivity = r.sensitivities[k] - (row.equality ? r.sensitivities[k + 1] : 0.0);
    w.constraints.push_back(row);
  }
  return w;
}

std::string written_text(const model& mdl, std::size_t k) {
  const constraint& c = mdl.constraints[k];
  return c.text.empty() ? posynomial_text(c.lhs, mdl.variables) + " <= 1" : c.text;
}

// A text for the table: at most 100 characters, cut with " ..." (the JSON has it whole).
std::string cut(std::string s) {
  if (s.size() > 100) s = s.substr(0, 96) + " ...";
  return s;
}

std::string numbers_of(const written_constraint& c) {
  return std::to_string(c.first + 1) + (c.equality ? "-" + std::to_string(c.first + 2) : "");
}

namespace {

// Only an optimum has values as a result: any other outcome shows '-' in their place.
struct shown_values {
  bool result;
  std::string operator()(const std::string& v) const { return result ? v : std::string("-"); }
};

std::string variables_table(const model& mdl, const gpdual::solve_result& r, const results& w,
                            const shown_values& shown) {
  const auto& names = mdl.variables;
  std::size_t vw = 8;
  for (const std::string& v : names) vw = std::max(vw, v.size());
  const bool units = mdl.has_units;
  std::string s = "\n " + padded("variable", vw) + "  value" +
                  (units ? "                  units" : "") + "\n";
  for (std::size_t v = 0; v < names.size(); ++v) {
    std::string row = " " + padded(names[v], vw) + "  " +
                      (w.used[v] ? shown(sci(r.t[v]))
                                 : std::string("not in any term: value arbitrary"));
    if (units && v < mdl.variable_units.size() && !mdl.variable_units[v].empty())
      row += "  " + mdl.variable_units[v];
    s += row + "\n";
  }
  return s;
}

std::string constraints_table(const model& mdl, const results& w, const shown_values& shown) {
  std::size_t nw = 10, lw = 5, uw = 5;
  for (const written_constraint& c : w.constraints) {
    nw = std::max(nw, numbers_of(c).size());
    lw = std::max(lw, mdl.constraints[c.first].label.size());
    uw = std::max(uw, mdl.constraints[c.first].units.size());
  }
  const bool units = mdl.has_units;
  // Number columns are 21 wide: a negative value takes one more character than sci's 20.
  std::string s = "\n " + std::string(nw - 10, ' ') + "constraint " + padded("label", lw) +
                  "  line  " + padded("left side", 23) + padded("right side", 23) +
                  padded("slack", 23) + padded("sensitivity", 23) +
                  (units ? padded("units", uw + 2) : "") + "as written\n";
  for (const written_constraint& c : w.constraints) {
    const constraint& k = mdl.constraints[c.first];
    const std::string number = numbers_of(c);
    char line[16];
    std::snprintf(line, sizeof line, "%4d", k.line);
    s += " " + std::string(nw - number.size(), ' ') + number + " " +
         padded(k.label.empty() ? "-" : k.label, lw) + "  " + line + "  " +
         padded(shown(sci(c.left)), 21) + "  " + padded(shown(sci(c.right)), 21) + "  " +
         padded(shown(share(c.slack)), 21) + "  " + padded(shown(sci(c.sensitivity)), 21) +
         "  " + (units ? padded(k.units, uw + 2) : "") + cut(written_text(mdl, c.first)) + "\n";
  }
  return s;
}

std::string constants_table(const std::vector<constant_row>& constants, const shown_values& shown) {
  std::size_t cw = 8;
  for (const constant_row& c : constants) cw = std::max(cw, c.name.size());
  std::string s = "\n " + padded("constant", cw) + "  " + padded("value", 23) +
                  "sensitivity, d ln(objective)/d ln(constant)\n";
  for (const constant_row& c : constants)
    s += " " + padded(c.name, cw) + "  " + padded(sci(c.value), 21) + "  " +
         (c.none.empty() ? shown(sci(c.sensitivity)) : c.none) + "\n";
  return s;
}

std::string shares_table(const model& mdl, const gpdual::solve_result& r,
                         const shown_values& shown) {
  std::vector<std::string> objective_terms;
  for (const term& t : mdl.objective) objective_terms.push_back(term_text(t, mdl.variables));
  std::size_t tw = 14;
  for (const std::string& t : objective_terms) tw = std::max(tw, t.size());
  std::string s = "\n " + padded("objective term", tw) + "  share\n";
  for (std::size_t k = 0; k < objective_terms.size(); ++k)
    s += " " + padded(objective_terms[k], tw) + "  " + shown(sci(r.x[k])) + "\n";
  return s;
}

std::string duals_table(const model& mdl, const gpdual::solve_result& r,
                        const shown_values& shown) {
  std::string s =
      "\n term duals x_j = d ln f*/d ln c_j, f* the minimized objective (for maximize m, 1/m)\n"
      "       term  constraint  dual                   term as divided through\n";
  std::size_t j = 0;
  const auto row = [&](const term& t, const std::string& block) {
    char head[48];
    std::snprintf(head, sizeof head, " %10zu  %10s  ", j + 1, block.c_str());
    s += head + padded(shown(sci(r.x[j])), 21) + "  " + term_text(t, mdl.variables) + "\n";
    ++j;
  };
  for (const term& t : mdl.objective) row(t, "objective");
  for (std::size_t k = 0; k < mdl.constraints.size(); ++k)
    for (const term& t : mdl.constraints[k].lhs) row(t, std::to_string(k + 1));
  return s;
}

}  // namespace

std::string named_table(const model& mdl, const gpdual::solve_result& r, const results& w,
                        const std::vector<constant_row>* constants, bool terms) {
  const int code = r.code;
  std::string s = "\n gpdual-model: the solution by name\n ----------------------------------\n";
  const shown_values shown{code == gpdual::optimal};
  if (!shown.result)
    s += "\n (" + status_name(code) + " (" + std::to_string(code) +
         "): not an optimum, so no value is shown; --json keeps the last iterate)\n";
  s += variables_table(mdl, r, w, shown);
  s += "\n objective  " + shown(sci(w.objective)) +
       (mdl.objective_units.empty() ? "" : "  " + mdl.objective_units) + "  (" +
       (w.maximize ? "maximize " : "minimize ") + cut(w.objective_text) + ")\n";
  if (!w.constraints.empty()) s += constraints_table(mdl, w, shown);
  if (constants != nullptr && !constants->empty()) s += constants_table(*constants, shown);
  s += shares_table(mdl, r, shown);
  if (terms) s += duals_table(mdl, r, shown);
  return s;
}

namespace {

// The names of the outcome section: a variable by its name or t1, t2, ...; a constraint by its
// number with its label and line.
struct outcome_names {
  const model& mdl;
  bool named;
  std::string variable(std::size_t i) const {
    return named && i < mdl.variables.size() ? mdl.variables[i] : "t" + std::to_string(i + 1);
  }
  std::string constraint_name(std::int32_t k) const {
    std::string s = "constraint " + std::to_string(k);
    if (!named) return s;
    const constraint& c = mdl.constraints[std::size_t(k - 1)];
    if (!c.label.empty()) s += " '" + c.label + "'";
    if (c.line > 0) s += " (line " + std::to_string(c.line) + ")";
    return s;
  }
};

// The first lines: what the model is found to be.
std::string verdict(const gpdual::solve_outcome& o) {
  // What phase one's point shows: every f_k(t) <= 1, or <= 1 + 1e-6 only (the tolerance of an
  // optimal stop), as computed at that point.
  const bool within_only = o.phase_one_worst > 1.0 && o.phase_one_worst <= 1.0 + 1e-6;
  switch (o.code) {
    case gpdual::optimal:
      if (o.attained) return " optimal; whether the optimum is attained is undecided\n";
      return " optimal, but not attained: the optimum is approached as the variables run along the\n"
             " direction below, and reached by no point\n";
    case gpdual::unbounded:
      return " unbounded (1): the model is feasible and its objective falls to 0 along the direction\n"
             " below, no constraint term rising\n";
    case gpdual::infeasible:
      return " infeasible (2): no t satisfies every constraint\n";
    case gpdual::primal_or_dual_infeasible:
      return " infeasible and unbounded (5): no t satisfies every constraint, and the objective would fall\n"
             " to 0 along the direction below, no constraint term rising\n";
    default: {
      std::string s = " code " + std::to_string(o.code) +
                      ": neither infeasibility nor unboundedness could be shown";
      if (o.phase_one_worst <= 1.0) {
        s += " (the model is feasible: phase one's point meets every constraint)";
      } else if (within_only) {
        s += "\n (the model is feasible within 1e-6: phase one's point meets every constraint to a\n"
             " factor 1 + 1e-6, not exactly, and no dual bound shows it infeasible)";
      }
      return s + "\n";
    }
  }
}

// Phase one's bounds on s* and the smallest relaxation of an infeasible model.
std::string infeasibility(const gpdual::solve_outcome& o, const outcome_names& names) {
  std::string s = "\n phase one, minimize s subject to fk(t) <= s:\n";
  if (!std::isnan(o.phase_one)) s += "   s* at most       " + sci(o.phase_one) + "  (a point)\n";
  s += "   s* at least      " + sci(o.phase_one_bound) + "  (the dual bound: above 1, so no point)\n";
  if (o.relaxation.empty()) return s + "\n no relaxation could be found\n";
  s += "\n the smallest relaxation, fk(t) <= factor (the product of the factors least):\n";
  for (const gpdual::relaxed_constraint& c : o.relaxation)
    s += "   " + padded(names.constraint_name(c.constraint), 40) + "  " + sci(c.factor) + "\n";
  if (o.single)
    return s + "\n relaxing " + names.constraint_name(o.relaxation[0].constraint) +
           " alone restores feasibility\n";
  return s + "\n relaxing these together by their factors restores feasibility\n";
}

// The terms that fall to 0 along the direction of an optimum not attained.
std::string vanishing_terms(const gpdual::solve_outcome& o, const outcome_names& names) {
  const model& mdl = names.mdl;
  std::string vanishing;
  std::size_t j = mdl.objective.size();
  for (std::size_t k = 0; k < mdl.constraints.size(); ++k) {
    for (const term& t : mdl.constraints[k].lhs) {
      if (j < o.falling.size() && o.falling[j])
        vanishing += "   " + term_text(t, mdl.variables) + "  of " +
                     names.constraint_name(static_cast<std::int32_t>(k + 1)) + "\n";
      ++j;
    }
  }
  for (std::size_t i = 0; i < mdl.objective.size(); ++i) {
    if (i < o.falling.size() && o.falling[i])
      vanishing += "   " + term_text(mdl.objective[i], mdl.variables) + "  of the objective\n";
  }
  return vanishing.empty() ? std::string() : "\n terms that vanish at the infimum:\n" + vanishing;
}

std::string direction_lines(const gpdual::solve_outcome& o, const outcome_names& names) {
  std::string s = "\n direction of ln t (scaled to the largest entry 1):\n";
  std::size_t w = 8;
  for (std::size_t i = 0; i < o.direction.size(); ++i) w = std::max(w, names.variable(i).size());
  for (std::size_t i = 0; i < o.direction.size(); ++i) {
    const double d = o.direction[i];
    if (d == 0.0) continue;
    s += "   " + padded(names.variable(i), w) + "  " + sci(d) + (d < 0 ? "  to 0" : "  to infinity") +
         "\n";
  }
  if (names.named && o.code == gpdual::optimal) s += vanishing_terms(o, names);
  return s;
}

}  // namespace

std::string outcome_section(const model& mdl, bool named, const gpdual::solve_result& r) {
  const gpdual::solve_outcome& o = r.outcome;
  const outcome_names names{mdl, named};
  std::string s = "\n gpdual-model: the outcome\n -------------------------\n\n" + verdict(o);
  if (!o.undecided.empty()) s += "\n the diagnosis is undecided: " + o.undecided + "\n";
  if (o.code == gpdual::infeasible || o.code == gpdual::primal_or_dual_infeasible)
    s += infeasibility(o, names);
  if (!o.direction.empty()) s += direction_lines(o, names);
  return s;
}

std::string status_name(int code) {
  if (code < gpdual::optimal || code > gpdual::data_file_error) return "no pool";
  return std::string(gpdual::code_names[code].name);
}


}  // namespace gpdual::modeltext
