// The compiled part of the gpdual package: the library's solve over numpy arrays, run with the GIL
// released so that Python threads solve at the same time.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "gpdual/gpdual.hpp"
#include "lang/lang.hpp"
#include "lang/results.hpp"
#include "lang/signomial.hpp"
#include "module.hpp"

namespace py = pybind11;

namespace gpdual_python {

gpdual::solve_options options_of(const std::string& order, long long pool_words, bool fixed_limits,
                                 const std::string& method, int threads, double max_memory) {
  gpdual::solve_options o = gpdual::library_preset();
  if (std::string why = gpdual::parse_order(order, o.order); !why.empty())
    throw py::value_error(why);
  if (std::string why = gpdual::parse_method(method, o.method); !why.empty())
    throw py::value_error(why);
  if (threads < 0) throw py::value_error("threads must be 0 (one per core) or a count");
  if (!(max_memory >= 0.0)) throw py::value_error("max_memory must be a size in GB above 0");
  o.max_memory = max_memory;
  o.pool_words = pool_words;
  o.fixed_limits = fixed_limits;
  o.threads = threads;
  return o;
}

py::dict outcome_dict(const gpdual::solve_outcome& o) {
  static const dict_layout layout{
      "code",        "attained",        "phase_one_code", "phase_one",    "phase_one_bound",
      "phase_one_t", "phase_one_worst", "undecided",      "relaxation",   "relaxation_t",
      "single",      "direction",       "falling",        "extra_solves", "linear_programs"};
  dict_layout::filler put(layout);
  put("code", o.code);
  put("attained", o.attained);
  put("phase_one_code", o.phase_one_code);
  put("phase_one", o.phase_one);
  put("phase_one_bound", o.phase_one_bound);
  put("phase_one_t", to_array(o.phase_one_t));
  put("phase_one_worst", o.phase_one_worst);
  put("undecided", o.undecided);
  py::list relaxation;
  for (const gpdual::relaxed_constraint& c : o.relaxation)
    relaxation.append(py::make_tuple(c.constraint, c.factor));
  put("relaxation", relaxation);
  put("relaxation_t", to_array(o.relaxation_t));
  put("single", o.single);
  put("direction", to_array(o.direction));
  std::vector<bool> falling(o.falling.begin(), o.falling.end());
  put("falling", falling);
  put("extra_solves", o.extra_solves);
  put("linear_programs", o.linear_programs);
  return put.done();
}

const char* status_of(const gpdual::solve_outcome& o) {
  switch (o.code) {
    case gpdual::optimal:
      return "optimal";
    case gpdual::infeasible:
      return "primal infeasible";
    case gpdual::unbounded:
      return "dual infeasible";
    case gpdual::primal_or_dual_infeasible:
      return "primal and dual infeasible";
    default:
      return "unknown";
  }
}

}  // namespace gpdual_python

namespace {

using gpdual_python::options_of;

template <class T>
std::vector<T> to_vector(const py::array_t<T, py::array::c_style | py::array::forcecast>& a) {
  return std::vector<T>(a.data(), a.data() + a.size());
}

using gpdual_python::to_array;

py::dict result_dict(const gpdual::solve_result& r, const std::string& report) {
  py::dict d;
  GPD_PUT(d, "code", r.code);
  GPD_PUT(d, "message", r.message);
  GPD_PUT(d, "iterations", r.iterations);
  GPD_PUT(d, "x", to_array(r.x));
  GPD_PUT(d, "y", to_array(r.y));
  GPD_PUT(d, "z", to_array(r.z));
  GPD_PUT(d, "t", to_array(r.t));
  GPD_PUT(d, "constraint_values", to_array(r.constraint_values));
  GPD_PUT(d, "sensitivities", to_array(r.sensitivities));
  GPD_PUT(d, "primal_objective", r.primal_objective);
  GPD_PUT(d, "dual_objective", r.dual_objective);
  GPD_PUT(d, "primal_infeasibility", r.primal_infeasibility);
  GPD_PUT(d, "pool_words", r.pool_words);
  GPD_PUT(d, "factor_entries", r.factor_entries);
  GPD_PUT(d, "factor_multiply_adds", r.factor_multiply_adds);
  GPD_PUT(d, "order", std::string(gpdual::order_name(r.order)));
  GPD_PUT(d, "read_seconds", r.read_seconds);
  GPD_PUT(d, "solve_seconds", r.solve_seconds);
  GPD_PUT(d, "report", report);
  GPD_PUT(d, "outcome", gpdual_python::outcome_dict(r.outcome));
  return d;
}

// One solve with the options of the call, the GIL released while it runs.
template <class Solve>
py::dict run_solve(const std::string& order, long long pool_words, bool report, bool fixed_limits,
                   const std::string& method, int threads, double max_memory, Solve solve) {
  gpdual::solve_options o =
      options_of(order, pool_words, fixed_limits, method, threads, max_memory);
  std::string text;
  if (report) o.report_text = &text;
  gpdual::solve_result r;
  {
    py::gil_scoped_release release;
    r = solve(o);
  }
  return result_dict(r, text);
}

using int_array = py::array_t<std::int32_t, py::array::c_style | py::array::forcecast>;
using real_array = py::array_t<double, py::array::c_style | py::array::forcecast>;

// The model's arrays as gp_model takes them (see gpdual.hpp).
gpdual::gp_model model_of(int variables, const int_array& blocks, const real_array& coefficients,
                          const int_array& term_start, const int_array& term_variable,
                          const real_array& term_exponent) {
  gpdual::gp_model m;
  m.variables = variables;
  m.block_terms = to_vector(blocks);
  m.coefficients = to_vector(coefficients);
  m.term_start = to_vector(term_start);
  m.term_variable = to_vector(term_variable);
  m.term_exponent = to_vector(term_exponent);
  return m;
}

py::dict solve_arrays(
    int variables, const int_array& blocks, const real_array& coefficients,
    const int_array& term_start, const int_array& term_variable, const real_array& term_exponent,
    const std::string& order, long long pool_words, bool report, bool fixed_limits,
    const std::string& method, int threads, double max_memory, gpdual::solve_plan* plan) {
  const gpdual::gp_model m =
      model_of(variables, blocks, coefficients, term_start, term_variable, term_exponent);
  return run_solve(order, pool_words, report, fixed_limits, method, threads, max_memory,
                   [&m, plan](const gpdual::solve_options& o) {
                     return plan != nullptr ? gpdual::solve(m, o, *plan) : gpdual::solve(m, o);
                   });
}

// For the benchmarks: the wall-clock seconds of the library's solve alone of the model of these
// arrays (built before the clock starts), with the options that gpdual.gp's defaults give.
double library_solve_seconds(int variables, const int_array& blocks,
                             const real_array& coefficients, const int_array& term_start,
                             const int_array& term_variable, const real_array& term_exponent) {
  const gpdual::gp_model m =
      model_of(variables, blocks, coefficients, term_start, term_variable, term_exponent);
  const gpdual::solve_options o = options_of("auto", 0, false, "adaptive", 1, 0.0);
  py::gil_scoped_release release;
  const auto t0 = std::chrono::steady_clock::now();
  const gpdual::solve_result r = gpdual::solve(m, o);
  const std::chrono::duration<double> t = std::chrono::steady_clock::now() - t0;
  return r.code >= 0 ? t.count() : -1.0;
}

py::dict solve_folder(const std::string& folder, const std::string& order, long long pool_words,
                      bool report, bool fixed_limits, const std::string& method, int threads,
                      double max_memory) {
  return run_solve(
      order, pool_words, report, fixed_limits, method, threads, max_memory,
      [&folder](const gpdual::solve_options& o) { return gpdual::solve_folder(folder, o); });
}

namespace mt = gpdual::modeltext;

py::list terms_of(const mt::posynomial& f) {
  py::list out;
  for (const mt::term& t : f) out.append(py::make_tuple(t.coef, t.exps));
  return out;
}

mt::posynomial posynomial_of(const py::list& terms) {
  mt::posynomial f;
  for (const py::handle& t : terms) {
    const auto pair = t.cast<py::tuple>();
    f.push_back({pair[0].cast<double>(), pair[1].cast<std::vector<std::pair<int, double>>>()});
  }
  return f;
}

const char* sense_text(mt::relation r) {
  return r == mt::relation::ge ? ">=" : r == mt::relation::eq ? "==" : "<=";
}

// A posynomial as the language writes it (terms as (coefficient, [(name's index, exponent)])).
std::string poly_text(const py::list& terms, const std::vector<std::string>& names) {
  return mt::posynomial_text(posynomial_of(terms), names);
}

// A model text in gpdual-model's language: the variables, the objective and the constraints (terms
// as (coefficient, [(variable, exponent)])), or the mistakes as (line, column, message).
py::dict parse_text(const std::string& text,
                    const std::vector<std::pair<std::string, double>>& set) {
  mt::model model;
  std::vector<mt::const_value> values;
  for (const auto& [name, v] : set) values.push_back({name, v});
  const std::vector<mt::diagnostic> diags = mt::parse(text, model, false, values);
  py::dict d;
  py::list errors;
  for (const mt::diagnostic& e : diags) errors.append(py::make_tuple(e.line, e.column, e.message));
  GPD_PUT(d, "errors", errors);
  GPD_PUT(d, "variables", model.variables);
  GPD_PUT(d, "objective", terms_of(model.objective));
  GPD_PUT(d, "maximize", model.maximize);
  py::list constraints;
  // Each constraint as written too: its text and the monomial side, power and sense from which its
  // two sides follow (model_text.hpp).
  for (const mt::constraint& c : model.constraints)
    constraints.append(py::make_tuple(terms_of(c.lhs), c.label, c.line, c.equality, c.text,
                                      py::make_tuple(c.side.coef / c.unit_scale, c.side.exps), c.power,
                                      sense_text(c.sense)));
  GPD_PUT(d, "constraints", constraints);
  GPD_PUT(d, "objective_text", model.objective_text);
  GPD_PUT(d, "signomial", model.signomial);
  // A text with units: each variable's unit, the objective's and each constraint's sides'.
  GPD_PUT(d, "has_units", model.has_units);
  GPD_PUT(d, "variable_units", model.variable_units);
  GPD_PUT(d, "objective_units", model.objective_units);
  py::list constraint_units;
  for (const mt::constraint& c : model.constraints) constraint_units.append(c.units);
  GPD_PUT(d, "constraint_units", constraint_units);
  py::list consts;  // their values at this parse: a const defined from one that is set follows it
  if (diags.empty()) {
    for (const mt::const_value& c : mt::consts_of(text, values))
      consts.append(py::make_tuple(c.name, c.value));
  }
  GPD_PUT(d, "consts", consts);
  return d;
}

using mt::same_terms;

// Whether two parses of one text make the same model but for the values of the coefficients (of
// the terms and of the constraints' monomial sides): the same terms, labels, lines, texts and
// relations, so that every name and the arrays but the coefficients are those of the first.
bool same_structure(const mt::model& a, const mt::model& b) {
  if (!same_terms(a, b) || a.maximize != b.maximize || a.signomial != b.signomial ||
      a.objective_text != b.objective_text || a.has_units != b.has_units ||
      a.variable_units != b.variable_units || a.objective_units != b.objective_units)
    return false;
  for (std::size_t k = 0; k < a.constraints.size(); ++k) {
    const mt::constraint &c = a.constraints[k], &d = b.constraints[k];
    if (c.label != d.label || c.line != d.line || c.equality != d.equality || c.sense != d.sense ||
        c.text != d.text || c.power != d.power || c.side.exps != d.side.exps ||
        !same_terms(c.large, d.large) || c.units != d.units || c.unit_scale != d.unit_scale)
      return false;
  }
  return true;
}

// d ln c_j/d ln K of the terms of a text's model (objective first, every constraint's terms in
// turn) for one const K: the central difference of the text parsed again with K scaled by
// exp(+-1e-4), as gpdual-model's sensitivities; the terms whose coefficient moves, with their
// rates, or the reason why K has none.
struct const_rate {
  std::string name;
  double value = 0.0;
  std::string none;  // empty when K has rates
  std::vector<std::int32_t> terms;
  std::vector<double> rates;
};

std::vector<const_rate> text_rates(std::string_view text, const std::vector<mt::const_value>& set,
                                   const mt::model& here,
                                   const std::vector<mt::const_value>& consts) {
  std::vector<const_rate> out;
  std::vector<double> rate;
  for (const mt::const_value& c : consts) {
    const_rate k{c.name, c.value, {}, {}, {}};
    if (!(c.value > 0.0) || !std::isfinite(c.value)) {
      k.none = "none: not positive";
    } else if (!mt::coefficient_rates(text, set, here, c, rate)) {
      k.none = "none: a change of it changes the model's terms, not only their coefficients";
    } else {
      for (std::size_t j = 0; j < rate.size(); ++j) {
        if (rate[j] == 0.0) continue;
        k.terms.push_back(static_cast<std::int32_t>(j));
        k.rates.push_back(rate[j]);
      }
    }
    out.push_back(std::move(k));
  }
  return out;
}

// [(name, value, rates)]: rates the reason why the const has none, or (terms, rates) arrays.
py::list rates_list(const std::vector<const_rate>& rates) {
  py::list out;
  for (const const_rate& k : rates) {
    if (!k.none.empty())
      out.append(py::make_tuple(k.name, k.value, k.none));
    else
      out.append(py::make_tuple(k.name, k.value,
                                py::make_tuple(to_array(k.terms), to_array(k.rates))));
  }
  return out;
}

std::vector<mt::const_value> const_values(const std::vector<std::pair<std::string, double>>& set) {
  std::vector<mt::const_value> values;
  for (const auto& [name, v] : set) values.push_back({name, v});
  return values;
}

// The consts of a GP model text parsed with `set`, their values and their rates (text_rates);
// None for a text with mistakes.
py::object text_const_rates(const std::string& text,
                            const std::vector<std::pair<std::string, double>>& set) {
  const std::vector<mt::const_value> values = const_values(set);
  std::vector<const_rate> rates;
  {
    py::gil_scoped_release release;
    mt::model here;
    if (!mt::parse(text, here, false, values).empty()) return py::none();
    rates = text_rates(text, values, here, mt::consts_of(text, values));
  }
  return rates_list(rates);
}

// A model text parsed once, for the points of a sweep that move only coefficients: point(set)
// parses the text with those values and, when the model has the first one's structure
// (same_structure), gives the coefficients of its terms in the order of log_coefficients, with
// its consts and their rates; None when the structure differs, the text has mistakes there, or the
// model is a signomial program (the caller builds that point's model in full).
class text_template {
 public:
  text_template(std::string text, const std::vector<std::pair<std::string, double>>& set)
      : text_(std::move(text)), set_(const_values(set)) {
    ok_ = mt::parse(text_, model_, false, set_).empty() && !model_.signomial;
    if (!ok_) return;
    // Whether the consts that are not set are free of those that are: each set value moved by
    // factors of its own (twice), none of the others moves. Then the consts of a point that sets
    // the same names are these with its values in place of the set ones, without parsing again.
    consts_ = mt::consts_of(text_, set_);
    free_ = std::all_of(set_.begin(), set_.end(), [this](const mt::const_value& s) {
      return std::any_of(consts_.begin(), consts_.end(),
                         [&s](const mt::const_value& c) { return c.name == s.name; });
    });
    for (const double step : {0.37, -0.29}) {
      if (!free_) break;
      std::vector<mt::const_value> moved = set_;
      for (std::size_t i = 0; i < moved.size(); ++i)
        moved[i].value *= std::exp(step * static_cast<double>(i + 1) / std::sqrt(2.0));
      const std::vector<mt::const_value> after = mt::consts_of(text_, moved);
      free_ = after.size() == consts_.size();
      for (std::size_t k = 0; k < after.size() && free_; ++k)
        free_ = after[k].name == consts_[k].name &&
                (is_set(consts_[k].name) || after[k].value == consts_[k].value);
    }
  }

  py::object point(const std::vector<std::pair<std::string, double>>& set) const {
    if (!ok_) return py::none();
    const std::vector<mt::const_value> values = const_values(set);
    mt::model m;
    std::vector<double> coefficients;
    std::vector<const_rate> rates;
    bool same = false;
    {
      py::gil_scoped_release release;
      same = mt::parse(text_, m, false, values).empty() && same_structure(model_, m);
      if (same) {
        for (const mt::term& u : m.objective) coefficients.push_back(u.coef);
        for (const mt::constraint& c : m.constraints)
          for (const mt::term& u : c.lhs) coefficients.push_back(u.coef);
        rates = text_rates(text_, values, m, consts(values));
      }
    }
    if (!same) return py::none();
    return py::make_tuple(to_array(coefficients), rates_list(rates));
  }

 private:
  bool is_set(const std::string& name) const {
    return std::any_of(set_.begin(), set_.end(),
                       [&name](const mt::const_value& s) { return s.name == name; });
  }

  // consts_of(text, values), from the first parse's when the consts that are not set are free of
  // the set ones and values sets the same names.
  std::vector<mt::const_value> consts(const std::vector<mt::const_value>& values) const {
    bool same = free_ && values.size() == set_.size();
    for (std::size_t i = 0; i < values.size() && same; ++i) same = values[i].name == set_[i].name;
    if (!same) return mt::consts_of(text_, values);
    std::vector<mt::const_value> out = consts_;
    for (mt::const_value& c : out)
      for (std::size_t i = 0; i < set_.size(); ++i)
        if (set_[i].name == c.name) c.value = values[i].value;
    return out;
  }

  std::string text_;
  std::vector<mt::const_value> set_, consts_;
  mt::model model_;
  bool ok_ = false, free_ = false;
};

// The model as a text of the language (constraints as (terms, label), each terms <= 1).
std::string model_text(const std::vector<std::string>& variables, const py::list& objective,
                       const py::list& constraints, bool maximize) {
  mt::model model;
  model.variables = variables;
  model.maximize = maximize;
  model.objective = posynomial_of(objective);
  for (const py::handle& c : constraints) {
    const auto pair = c.cast<py::tuple>();
    model.constraints.push_back(
        {posynomial_of(pair[0].cast<py::list>()), pair[1].cast<std::string>(), 0, 0});
  }
  return mt::to_text(model, "");
}

// Why `name` cannot stand in a model text as a variable ("variable") or a constraint label
// ("label"), or "" when it can: the language's own parser reads a small text that declares and uses
// it, and the name is good when that text reads back with exactly this name in its place.
std::string name_fault(const std::string& kind, const std::string& name) {
  const bool label = kind == "label";
  if (!label && kind != "variable")
    throw py::value_error("kind must be 'variable' or 'label', not '" + kind + "'");
  const std::string text = label ? "variables x\nminimize x\n" + name + ": x <= 2\n"
                                 : "variables " + name + "\nminimize " + name + "\n";
  mt::model model;
  const std::vector<mt::diagnostic> diags = mt::parse(text, model, false);
  const bool same = label ? model.constraints.size() == 1 && model.constraints[0].label == name
                          : model.variables.size() == 1 && model.variables[0] == name;
  if (diags.empty() && same) return {};
  const std::string rule =
      label ? "a label is a name, or a name with whole-number indices such as arr[3] or a[1,2]"
            : "a name is letters, digits and '_', not starting with a digit, and no keyword";
  // The parser's own message says why when it is about the name (a keyword, say).
  for (const mt::diagnostic& d : diags)
    if (d.line == (label ? 3 : 1) && d.message.find("keyword") != std::string::npos)
      return d.message;
  return rule;
}

// The sequential GP of a problem, the GIL released while the GPs run.
mt::sp_result sp_solved(const mt::sp_problem& pr, const std::string& order, const std::string& method,
                        bool plans = true) {
  const gpdual::solve_options o = options_of(order, 0, false, method, 1);
  py::gil_scoped_release release;
  return mt::solve_signomial(pr, o, plans);
}

// What every signomial result has: status, local, start, t, objective (of the problem), steps as
// (phase, code, value, trust), phase_one, each constraint's sides and whether it is met, and the
// relaxation of the last step's GP when it had no point, [(block, factor)].
py::dict sp_dict(const mt::sp_result& r) {
  py::dict d;
  d["status"] = mt::sp_status_text(r.status);
  d["local"] = r.status == mt::sp_status::local_solution;
  d["start"] = r.start_from;
  d["t"] = r.t;
  d["objective"] = r.objective;
  py::list steps;
  for (const mt::sp_step& s : r.steps) steps.append(py::make_tuple(s.phase, s.code, s.value, s.trust));
  d["steps"] = steps;
  d["phase_one"] = r.phase_one;
  d["small_side"] = r.small_side;
  d["large_side"] = r.large_side;
  py::list relaxation;
  for (const gpdual::relaxed_constraint& c : r.last_outcome.relaxation)
    relaxation.append(py::make_tuple(c.constraint, c.factor));
  d["relaxation"] = relaxation;
  return d;
}

// A signomial problem of a Python model (variables 0..n-1): the objective's terms and the constant
// added to its value, each constraint as (small, large, equality) (large empty: the GP constraint
// small <= 1), and the start (a value not above 0: not given; empty: none given).
py::dict solve_signomial_terms(int variables, const py::list& objective, double shift,
                               const py::list& constraints, const std::vector<double>& start,
                               const std::string& order, const std::string& method,
                               const std::vector<std::vector<double>>& rates) {
  mt::sp_problem pr;
  pr.variables = variables;
  pr.objective = posynomial_of(objective);
  pr.shift = shift;
  for (const py::handle& c : constraints) {
    const auto t = c.cast<py::tuple>();
    pr.constraints.push_back({posynomial_of(t[0].cast<py::list>()),
                              posynomial_of(t[1].cast<py::list>()), t[2].cast<bool>()});
  }
  pr.start = start;
  if (variables < 0 || (!start.empty() && start.size() != static_cast<std::size_t>(variables)))
    throw py::value_error("the start needs one value per variable, or none");
  auto check = [variables](const mt::posynomial& f) {
    for (const mt::term& u : f)
      for (const auto& [v, e] : u.exps)
        if (v < 0 || v >= variables) throw py::value_error("a term's variable is out of range");
  };
  check(pr.objective);
  for (const mt::sp_constraint& c : pr.constraints) {
    check(c.small);
    check(c.large);
  }
  const mt::sp_result r = sp_solved(pr, order, method);
  py::dict d = sp_dict(r);
  py::list met;
  for (std::size_t k = 0; k < pr.constraints.size(); ++k)
    met.append(mt::sp_met(pr.constraints[k], r.small_side[k], r.large_side[k]));
  d["met"] = met;
  // d ln V/d ln K of each const K (rates: d ln c/d ln K of the terms, as sp_sensitivity takes
  // them), None where the result has none
  py::list sensitivities;
  for (const std::vector<double>& k : rates) {
    const double v = mt::sp_sensitivity(pr, r, k, 0.0);
    sensitivities.append(std::isnan(v) ? py::object(py::none()) : py::object(py::float_(v)));
  }
  d["const_sensitivities"] = sensitivities;
  return d;
}

// The problem's coefficients in the order of sp_sensitivity's rates, and its shift.
std::vector<double> sp_coefficients(const mt::sp_problem& pr) {
  std::vector<double> v;
  for (const mt::term& u : pr.objective) v.push_back(u.coef);
  for (const mt::sp_constraint& c : pr.constraints) {
    for (const mt::term& u : c.small) v.push_back(u.coef);
    for (const mt::term& u : c.large) v.push_back(u.coef);
  }
  return v;
}

bool same_sp_terms(const mt::sp_problem& a, const mt::sp_problem& b) {
  if (a.variables != b.variables || !same_terms(a.objective, b.objective) ||
      a.constraints.size() != b.constraints.size())
    return false;
  for (std::size_t k = 0; k < a.constraints.size(); ++k)
    if (!same_terms(a.constraints[k].small, b.constraints[k].small) ||
        !same_terms(a.constraints[k].large, b.constraints[k].large) ||
        a.constraints[k].equality != b.constraints[k].equality)
      return false;
  return true;
}

// The sensitivity of a signomial text's local solution to each const, (name, value, sensitivity
// or None, why none): the rates of the problem's coefficients (and of its shift) by central
// differences of the text parsed again with K * exp(+-1e-4), as a GP text's, into sp_sensitivity.
py::list sp_text_sensitivities(const std::string& text, const std::vector<mt::const_value>& set,
                               const mt::model& model, const mt::sp_problem& pr,
                               const mt::sp_result& r) {
  constexpr double h = 1e-4;
  struct row {
    std::string name, none;
    double value = 0.0, sensitivity = NAN;
  };
  std::vector<row> rows;
  {
    py::gil_scoped_release release;
    for (const mt::const_value& c : mt::consts_of(text, set)) {
      row k{c.name, {}, c.value};
      if (!(c.value > 0.0) || !std::isfinite(c.value)) {
        k.none = "none: not positive";
        rows.push_back(k);
        continue;
      }
      std::vector<double> lnc[2];
      double shift[2] = {0.0, 0.0};
      bool moved_terms = false;
      for (int side = 0; side < 2 && !moved_terms; ++side) {
        std::vector<mt::const_value> moved;
        for (const mt::const_value& s : set)
          if (s.name != c.name) moved.push_back(s);
        moved.push_back({c.name, c.value * std::exp(side == 0 ? h : -h)});
        mt::model m;
        moved_terms = !mt::parse(text, m, false, moved).empty() || m.maximize != model.maximize;
        if (moved_terms) break;
        const mt::sp_problem q = mt::sp_of(m);
        moved_terms = !same_sp_terms(pr, q);
        for (const double v : sp_coefficients(q)) lnc[side].push_back(std::log(v));
        shift[side] = q.shift;
      }
      if (moved_terms) {
        k.none = "none: a change of it changes the model's terms, not only their coefficients";
        rows.push_back(k);
        continue;
      }
      std::vector<double> rate(lnc[0].size(), 0.0);
      for (std::size_t j = 0; j < rate.size(); ++j) {
        const double d = lnc[0][j] - lnc[1][j];
        if (d != 0.0) rate[j] = d / (2.0 * h);
      }
      const double v = mt::sp_sensitivity(pr, r, rate, (shift[0] - shift[1]) / (2.0 * h));
      k.sensitivity = model.maximize ? -v : v;  // the text's maximize m: V = 1/m
      if (std::isnan(v)) k.none = "none: no local solution";
      rows.push_back(k);
    }
  }
  py::list out;
  for (const row& k : rows)
    out.append(py::make_tuple(k.name, k.value,
                              std::isnan(k.sensitivity) ? py::object(py::none())
                                                        : py::object(py::float_(k.sensitivity)),
                              k.none));
  return out;
}

// A signomial model text solved by sequential GP (signomial.hpp) from its start, the values of
// x0 (variable name -> value) in place of the text's; the GIL released while the GPs run.
py::dict solve_signomial_text(const std::string& text,
                              const std::vector<std::pair<std::string, double>>& set,
                              const std::vector<std::pair<std::string, double>>& x0,
                              const std::string& order, const std::string& method, bool plans) {
  mt::model model;
  std::vector<mt::const_value> values;
  for (const auto& [name, v] : set) values.push_back({name, v});
  const std::vector<mt::diagnostic> diags = mt::parse(text, model, false, values);
  if (!diags.empty()) throw py::value_error(diags[0].message);
  mt::sp_problem pr = mt::sp_of(model);
  for (const auto& [name, v] : x0) {
    const auto it = std::find(model.variables.begin(), model.variables.end(), name);
    if (it == model.variables.end()) throw py::key_error("x0: no variable '" + name + "'");
    if (!(v > 0.0)) throw py::value_error("x0: the start of '" + name + "' must be positive");
    pr.start[static_cast<std::size_t>(it - model.variables.begin())] = v;
  }
  const mt::sp_result r = sp_solved(pr, order, method, plans);
  py::dict d = sp_dict(r);
  d["variables"] = model.variables;
  d["objective"] = model.maximize ? 1.0 / r.objective : r.objective;
  py::list sides;
  for (std::size_t k = 0; k < model.constraints.size(); ++k) {
    const mt::constraint& c = model.constraints[k];
    if (c.equality == 2) continue;
    const bool met = mt::sp_met(pr.constraints[k], r.small_side[k], r.large_side[k]);
    sides.append(py::make_tuple(c.label, c.text, r.small_side[k], r.large_side[k], met));
  }
  d["constraints"] = sides;
  d["const_sensitivities"] = sp_text_sensitivities(text, values, model, pr, r);
  return d;
}

// The least change of the constants (gpdual::relax_constants) of the model of solve_arrays'
// arrays: dependence[j] lists (constant, exponent) of term j, constants numbered 1..constants.
// (code, [(constant, factor)] largest change first).
py::tuple relax_constants(
    int variables, const int_array& blocks, const real_array& coefficients,
    const int_array& term_start, const int_array& term_variable, const real_array& term_exponent,
    const std::vector<std::vector<std::pair<std::int32_t, double>>>& dependence, int constants,
    const std::string& order, const std::string& method) {
  const gpdual::gp_model m =
      model_of(variables, blocks, coefficients, term_start, term_variable, term_exponent);
  if (dependence.size() != m.coefficients.size())
    throw py::value_error("relax_constants: a dependence for each term is needed");
  gpdual::constant_dependence dep{constants, dependence};
  gpdual::solve_options o = options_of(order, 0, false, method);
  o.diagnose = false;  // as gpdual-model runs it: the GP of the change alone
  gpdual::constants_relaxation c;
  {
    py::gil_scoped_release release;
    c = gpdual::relax_constants(m, dep, o);
  }
  py::list changes;
  for (const gpdual::constant_change& ch : c.changes)
    changes.append(py::make_tuple(ch.constant, ch.factor));
  return py::make_tuple(c.code, changes);
}

}  // namespace

// The configuration record (gpdual::options_table), one dictionary an entry.
py::list options_table() {
  py::list rows;
  for (const gpdual::option_entry& e : gpdual::options_table()) {
    py::dict d;
    d["name"] = e.name;
    d["kind"] = e.kind;
    d["type"] = e.type;
    d["default"] = e.library_default;
    d["gpdual"] = e.gpdual_value;
    d["range"] = e.range;
    d["reason"] = e.reason;
    rows.append(d);
  }
  return rows;
}

PYBIND11_MODULE(_gpdual, m) {
  m.doc() = "gpdual's solver (the C++ library) over numpy arrays";
  m.def("options_table", &options_table);
  m.def("options_text", &gpdual::options_text);
  m.def("solve_arrays", &solve_arrays, py::arg("variables"), py::arg("blocks"),
        py::arg("coefficients"), py::arg("term_start"), py::arg("term_variable"),
        py::arg("term_exponent"), py::arg("order") = "auto", py::arg("pool_words") = 0,
        py::arg("report") = false, py::arg("fixed_limits") = false, py::arg("method") = "adaptive",
        py::arg("threads") = 1, py::arg("max_memory") = 0.0, py::arg("plan") = nullptr);
  // The order and symbolic factorization of a pattern, taken by the next solves with the same
  // pattern (gpdual::solve_plan); one solve at a time.
  py::class_<gpdual::solve_plan>(m, "SolvePlan")
      .def(py::init<>())
      .def_property_readonly("filled", &gpdual::solve_plan::filled)
      .def_property_readonly("pool_words", &gpdual::solve_plan::pool_words)
      .def_property_readonly("reuses", &gpdual::solve_plan::reuses);
  m.def("library_solve_seconds", &library_solve_seconds, py::arg("variables"), py::arg("blocks"),
        py::arg("coefficients"), py::arg("term_start"), py::arg("term_variable"),
        py::arg("term_exponent"));
  gpdual_python::define_cvxopt_gp(m);
  m.def("parse_text", &parse_text, py::arg("text"),
        py::arg("set") = std::vector<std::pair<std::string, double>>{});
  m.def("text_const_rates", &text_const_rates, py::arg("text"), py::arg("set"));
  py::class_<text_template>(m, "TextTemplate")
      .def(py::init<std::string, const std::vector<std::pair<std::string, double>>&>(),
           py::arg("text"), py::arg("set"))
      .def("point", &text_template::point, py::arg("set"));
  m.def("model_text", &model_text, py::arg("variables"), py::arg("objective"),
        py::arg("constraints"), py::arg("maximize") = false);
  m.def("solve_signomial_text", &solve_signomial_text, py::arg("text"), py::arg("set"),
        py::arg("x0"), py::arg("order") = "auto", py::arg("method") = "adaptive",
        py::arg("plans") = true);  // plans=False: each step's GP set up in full (benchmarks)
  m.def("solve_signomial_terms", &solve_signomial_terms, py::arg("variables"), py::arg("objective"),
        py::arg("shift"), py::arg("constraints"), py::arg("start"), py::arg("order") = "auto",
        py::arg("method") = "adaptive", py::arg("rates") = std::vector<std::vector<double>>{});
  m.attr("sp_feasible") = mt::sp_feasible;
  m.def("name_fault", &name_fault, py::arg("kind"), py::arg("name"));
  m.def("relax_constants", &relax_constants, py::arg("variables"), py::arg("blocks"),
        py::arg("coefficients"), py::arg("term_start"), py::arg("term_variable"),
        py::arg("term_exponent"), py::arg("dependence"), py::arg("constants"),
        py::arg("order") = "auto", py::arg("method") = "adaptive");
  m.def("poly_text", &poly_text, py::arg("terms"), py::arg("names"));
  // The bounds that the model language and the library's models share.
  m.attr("largest_exponent") = gpdual::largest_exponent;
  m.attr("smallest_exponent") = gpdual::smallest_exponent;
  m.attr("max_expansion_terms") = mt::max_expansion_terms;
  m.attr("max_expansion_work") = mt::max_expansion_work;
  // What each termination code is called (codes.hpp): (name, the report's words, verdict), by code.
  py::list names;
  for (const gpdual::code_name& c : gpdual::code_names)
    names.append(py::make_tuple(std::string(c.name), std::string(c.words), c.verdict));
  m.attr("code_names") = py::tuple(names);
  m.def("solve_folder", &solve_folder, py::arg("folder"), py::arg("order") = "auto",
        py::arg("pool_words") = 0, py::arg("report") = false, py::arg("fixed_limits") = false,
        py::arg("method") = "adaptive", py::arg("threads") = 1, py::arg("max_memory") = 0.0);
}
