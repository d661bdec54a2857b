// The sensitivity of the optimum to the consts of a model text, and the least change of the
// consts that makes an infeasible text feasible, both from the text parsed again with moved values.
#include <algorithm>
#include <cmath>

#include "lang/results.hpp"

namespace gpdual::modeltext {

bool same_terms(const posynomial& a, const posynomial& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t j = 0; j < a.size(); ++j)
    if (a[j].exps != b[j].exps) return false;
  return true;
}

bool same_terms(const model& a, const model& b) {
  if (a.variables != b.variables || !same_terms(a.objective, b.objective) ||
      a.constraints.size() != b.constraints.size())
    return false;
  for (std::size_t k = 0; k < a.constraints.size(); ++k)
    if (!same_terms(a.constraints[k].lhs, b.constraints[k].lhs)) return false;
  return true;
}

// ln c_j of every term, objective first, as the library numbers them.
std::vector<double> log_coefficients(const model& m) {
  std::vector<double> v;
  for (const term& u : m.objective) v.push_back(std::log(u.coef));
  for (const constraint& c : m.constraints)
    for (const term& u : c.lhs) v.push_back(std::log(u.coef));
  return v;
}

// By the envelope theorem d ln f*/d ln c_j = x_j, the dual of term j, so d ln f*/d ln K is the sum
// of x_j d ln c_j/d ln K; each d ln c_j/d ln K is the central difference of the text parsed again
// with K scaled by exp(+-h), exact up to rounding where c_j is a monomial in K. A K whose change
// changes the terms themselves (a range bound, an index, an exponent) has no such sensitivity.
bool coefficient_rates(std::string_view text, const std::vector<const_value>& set,
                       const model& mdl, const const_value& c, std::vector<double>& rate) {
  constexpr double h = 1e-4;
  std::vector<double> lnc[2];
  for (int side = 0; side < 2; ++side) {
    std::vector<const_value> moved;
    for (const const_value& s : set)
      if (s.name != c.name) moved.push_back(s);
    moved.push_back({c.name, c.value * std::exp(side == 0 ? h : -h)});
    model m;
    if (!parse(text, m, false, moved).empty() || !same_terms(mdl, m)) return false;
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
                                                 const std::vector<const_value>& set,
                                                 const model& mdl,
                                                 const gpdual::solve_result& r) {
  std::vector<constant_row> rows;
  const std::size_t terms = log_coefficients(mdl).size();
  for (const const_value& c : consts_of(text, set)) {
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


bool named_in(const std::string& name, const std::vector<std::string>& names) {
  return std::any_of(names.begin(), names.end(), [&name](const std::string& n) {
    return name == n || (name.size() > n.size() && name.starts_with(n) && name[n.size()] == '[');
  });
}

std::vector<std::string> unknown_consts(std::string_view text, const std::vector<const_value>& set,
                                        const std::vector<std::string>& names) {
  const std::vector<const_value> consts = consts_of(text, set);
  std::vector<std::string> unknown;
  for (const std::string& n : names)
    if (std::none_of(consts.begin(), consts.end(),
                     [&n](const const_value& c) { return named_in(c.name, {n}); }))
      unknown.push_back(n);
  return unknown;
}

// The least change of the consts that makes an infeasible model text feasible (the library's
// relax_constants over the consts whose change moves only coefficients; with `free`, over those
// of them that it names, the others kept), then checked: the text with the changed values is
// solved again and must end optimal.
std::string constants_section(std::string_view text, const std::vector<const_value>& set,
                              const model& mdl, const gpdual::gp_model& g,
                              const gpdual::solve_options& options,
                              const std::vector<std::string>* free) {
  std::vector<const_value> consts;
  gpdual::constant_dependence dep;
  dep.terms.assign(g.coefficients.size(), {});
  std::string kept;  // the free consts that cannot change alone
  for (const const_value& c : consts_of(text, set)) {
    if (free != nullptr && !named_in(c.name, *free)) continue;
    std::vector<double> rate;
    if (!(c.value > 0.0) || !coefficient_rates(text, set, mdl, c, rate)) {
      if (free != nullptr)
        kept += "   " + c.name +
                (c.value > 0.0 ? ": a change of it changes the model's terms" : ": not positive") +
                "; kept\n";
      continue;
    }
    consts.push_back(c);
    const auto q = static_cast<std::int32_t>(consts.size());
    for (std::size_t j = 0; j < rate.size() && j < dep.terms.size(); ++j)
      if (rate[j] != 0.0) dep.terms[j].emplace_back(q, rate[j]);
  }
  dep.constants = static_cast<std::int32_t>(consts.size());
  std::string s = "\n the least change of the constants (each times its factor; the product of the"
                  "\n factors' sizes max(r, 1/r) least):\n";
  if (free != nullptr) {
    std::string names;
    for (const std::string& n : *free) names += (names.empty() ? "" : ", ") + n;
    s += "   only " + names + " may change (--free); the other consts keep their values\n" + kept;
  }
  if (consts.empty())
    return s + (free != nullptr ? "   no free const moves a coefficient alone\n"
                                : "   no const of the text moves a coefficient alone\n");
  gpdual::solve_options o = options;
  o.report = nullptr;
  o.report_text = nullptr;
  o.diagnose = false;
  const gpdual::constants_relaxation c = gpdual::relax_constants(g, dep, o);
  if (c.changes.empty())
    return s + "   none found (code " + std::to_string(c.code) + ")" +
           (free != nullptr && c.code != gpdual::optimal
                ? ": a change of the free consts alone may not suffice\n"
                : "\n");
  std::vector<const_value> changed = set;
  std::size_t w = 8;
  for (const gpdual::constant_change& ch : c.changes)
    w = std::max(w, consts[std::size_t(ch.constant - 1)].name.size());
  s += "   " + padded("constant", w) + "  value                  factor                 new value\n";
  for (const gpdual::constant_change& ch : c.changes) {
    const const_value& k = consts[std::size_t(ch.constant - 1)];
    const double to = k.value * ch.factor;
    s += "   " + padded(k.name, w) + "  " + sci(k.value) + "  " + sci(ch.factor) + "  " + sci(to) +
         "\n";
    std::erase_if(changed, [&](const const_value& v) { return v.name == k.name; });
    changed.push_back({k.name, to});
  }
  model m;
  if (!parse(text, m, false, changed).empty()) return s;
  const gpdual::solve_result again = gpdual::solve(api_model(m), o);
  s += again.code == gpdual::optimal
           ? "\n with the new values the model solves to an optimum (" + sci(again.primal_objective) +
                 ")\n"
           : "\n with the new values the solve ends with code " + std::to_string(again.code) +
                 ": the change is not shown to suffice\n";
  return s;
}


}  // namespace gpdual::modeltext
