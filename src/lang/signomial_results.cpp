// A signomial program's result for people: the GP steps, the verdict, and the last point with
// each constraint as written, its sides and whether it is met.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "lang/results.hpp"
#include "lang/signomial.hpp"

namespace gpdual::modeltext {

namespace {

// Turns a finished sequential GP run into the text shown to the user, without solving or changing
// anything. signomial_section at the end joins the parts in reading order: the steps, the verdict,
// for a run without a feasible point the reason, then the last point and the constraints there.
// The parts share one index: constraint k of the model is also constraint k of the problem and
// entry k of the result's small and large sides, so the three arguments must come from the same
// model.
std::string steps_table(const sp_result& r) {
  std::string s;
  s += "\n gpdual-model: a signomial program by sequential GP\n";
  s += " -------------------------------------------------\n\n";
  s += " start: " + r.start_from + "\n\n";
  s += " step  phase                  GP outcome   GP objective           trust region\n";
  // Indexed directly by sp_step::phase, so the order of the names is that of the phase numbers 0,
  // 1 and 2.
  static constexpr const char* phase_name[] = {"start (GP)", "feasible point (s)", "objective"};
  for (std::size_t k = 0; k < r.steps.size(); ++k) {
    const sp_step& st = r.steps[k];
    char line[200];
    // A step's value is printed only for an optimal GP, and phase 0 shows no trust region. The
    // temporary strings live until the call returns, which keeps their c_str pointers valid.
    std::snprintf(line, sizeof line, " %4zu  %-21s  %-11s  %-21s  %s\n", k + 1,
                  phase_name[st.phase], status_name(st.code).c_str(),
                  st.code == gpdual::optimal ? sci(st.value).c_str() : "-",
                  st.phase == 0 ? "-" : sci(st.trust).substr(0, 4).c_str());
    s += line;
  }
  return s;
}

// The reason no feasible point was found: the last GP's relaxation, or phase one's s.
std::string no_point_lines(const model& mdl, const sp_result& r) {
  std::string s;
  if (!r.last_outcome.relaxation.empty()) {
    s += "\n the last step's GP has no point; its smallest relaxation, fk(t) <= factor:\n";
    // The step's GP has a block per constraint, two for a signomial equality (P <= s Q and
    // Q <= s P), then its bounds on s and the trust region.
    std::vector<std::size_t> written;
    // Maps each GP block back to its model constraint. With a GP constraint, a signomial equality
    // and another GP constraint, written is {0, 1, 1, 2}, so GP constraint 3 is traced to index 1.
    // The halves of a GP equality are separate model constraints and take one entry each.
    for (std::size_t k = 0; k < mdl.constraints.size(); ++k) {
      const constraint& c = mdl.constraints[k];
      written.insert(written.end(), !c.large.empty() && c.sense == relation::eq ? 2 : 1, k);
    }
    for (const gpdual::relaxed_constraint& c : r.last_outcome.relaxation) {
      // Constraint numbers in the relaxation start at 1. An index past the end of written belongs
      // to no model constraint and gets no line number.
      const auto b = static_cast<std::size_t>(c.constraint - 1);
      s += "   GP constraint " + std::to_string(c.constraint) +
           (b < written.size() ? " (line " + std::to_string(mdl.constraints[written[b]].line) + ")"
                               : " (the trust region)") +
           "  " + sci(c.factor) + "\n";
    }
  } else if (r.phase_one > 0.0) {
    s += "\n the last step meets the signomial constraints only relaxed by the factor s = " +
         sci(r.phase_one) + " (P <= s Q); each constraint's P/Q below\n";
  }
  return s;
}

std::string point_table(const model& mdl, const sp_result& r, bool local) {
  std::string s;
  s += local ? "\n the local solution:\n\n" : "\n the last point (not a solution):\n\n";
  std::size_t w = 8;
  for (const std::string& v : mdl.variables) w = std::max(w, v.size());
  s += " " + padded("variable", w + 1) + " value" + (mdl.has_units ? "                  units" : "") +
       "\n";
  // Stops at the shorter of the two lists, so a result without a point gives the heading and no
  // rows.
  for (std::size_t i = 0; i < mdl.variables.size() && i < r.t.size(); ++i) {
    s += " " + padded(mdl.variables[i], w + 1) + " " + sci(r.t[i]);
    if (i < mdl.variable_units.size() && !mdl.variable_units[i].empty())
      s += "  " + mdl.variable_units[i];
    s += "\n";
  }
  // A maximized objective is stored as the minimization of its reciprocal, so a stored value of
  // 0.25 is shown as 4.
  const double obj = mdl.maximize ? 1.0 / r.objective : r.objective;
  const std::string otext = mdl.objective_text.empty() ? posynomial_text(mdl.objective, mdl.variables)
                                                       : mdl.objective_text;
  s += "\n objective  " + sci(obj) +
       (mdl.objective_units.empty() ? "" : "  " + mdl.objective_units) + "  (" +
       (mdl.maximize ? "maximize " : "minimize ") + otext + ")\n\n";
  return s;
}

std::string constraints_table(const model& mdl, const sp_problem& pr, const sp_result& r) {
  std::string s;
  std::size_t lw = 5, uw = 5;
  for (const constraint& c : mdl.constraints) {
    lw = std::max(lw, c.label.size());
    uw = std::max(uw, c.units.size());
  }
  s += " constraint " + padded("label", lw) +
       "  line  small side P           large side Q           P/Q                    met  " +
       (mdl.has_units ? padded("units", uw + 2) : "") + "as written\n";
  for (std::size_t k = 0; k < mdl.constraints.size(); ++k) {
    const constraint& c = mdl.constraints[k];
    // The second half of a GP equality has no row of its own: the first half's row stands for both
    // and is numbered, for k = 3, "4-5".
    if (c.equality == 2) continue;
    // For a GP constraint, P is lhs * side (the posynomial side as written), Q the monomial side.
    double p = r.small_side[k], q = r.large_side[k];
    if (c.large.empty()) {
      // The stored small side of a GP constraint is already divided by the monomial, so it is
      // multiplied back: 0.8 with a monomial of 5 gives P = 4 and Q = 5.
      q = monomial_at(c.side, r.t);
      p *= q;
    }
    const sp_constraint& sc = pr.constraints[k];
    // For a GP equality P <= Q alone would also accept a P far below Q, hence the second test on
    // the distance. Signomial constraints go to sp_met with the sides as stored, before the change
    // of units below.
    const bool met = c.large.empty() ? p <= q * (1.0 + sp_feasible) &&
                                           (c.equality == 0 || std::abs(p - q) <= sp_feasible * q)
                                     : sp_met(sc, r.small_side[k], r.large_side[k]);
    const double ratio = p / q;
    p /= c.unit_scale;  // in the unit of the large side
    q /= c.unit_scale;
    const std::string units = mdl.has_units ? padded(c.units, uw + 2) : "";
    char line[400];
    std::snprintf(line, sizeof line, " %10s %s %4d  %-21s  %-21s  %-21s  %-3s  %s%s\n",
                  c.equality == 1 ? (std::to_string(k + 1) + "-" + std::to_string(k + 2)).c_str()
                                  : std::to_string(k + 1).c_str(),
                  padded(c.label, lw).c_str(), c.line, sci(p).c_str(), sci(q).c_str(), sci(ratio).c_str(),
                  met ? "yes" : "no", units.c_str(), cut(written_text(mdl, k)).c_str());
    s += line;
  }
  return s;
}

}  // namespace

std::string signomial_section(const model& mdl, const sp_problem& pr, const sp_result& r) {
  std::string s = steps_table(r);
  const bool local = r.status == sp_status::local_solution;
  s += "\n " + sp_status_text(r.status);
  if (local) s += " (each GP step a certified optimum; other starts may find others)";
  s += "\n";
  if (r.status == sp_status::no_feasible_point) s += no_point_lines(mdl, r);
  return s + point_table(mdl, r, local) + constraints_table(mdl, pr, r);
}

}  // namespace gpdual::modeltext
