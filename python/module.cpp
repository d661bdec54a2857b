// The compiled part of the gpdual package: the library's solve over numpy arrays, run with the GIL
// released so that Python threads solve at the same time.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "gpdual/gpdual.hpp"
#include "lang/lang.hpp"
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
  const gpdual::solve_options o = options_of("amd", 0, false, "adaptive", 1, 0.0);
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
  py::list consts;
  if (diags.empty()) {
    for (const mt::const_value& c : mt::consts_of(text))
      consts.append(py::make_tuple(c.name, c.value));
  }
  GPD_PUT(d, "consts", consts);
  return d;
}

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
                               const std::string& order, const std::string& method) {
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
  return d;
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
        py::arg("term_exponent"), py::arg("order") = "amd", py::arg("pool_words") = 0,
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
  m.def("model_text", &model_text, py::arg("variables"), py::arg("objective"),
        py::arg("constraints"), py::arg("maximize") = false);
  m.def("solve_signomial_text", &solve_signomial_text, py::arg("text"), py::arg("set"),
        py::arg("x0"), py::arg("order") = "amd", py::arg("method") = "adaptive",
        py::arg("plans") = true);  // plans=False: each step's GP set up in full (benchmarks)
  m.def("solve_signomial_terms", &solve_signomial_terms, py::arg("variables"), py::arg("objective"),
        py::arg("shift"), py::arg("constraints"), py::arg("start"), py::arg("order") = "amd",
        py::arg("method") = "adaptive");
  m.attr("sp_feasible") = mt::sp_feasible;
  m.def("name_fault", &name_fault, py::arg("kind"), py::arg("name"));
  m.def("relax_constants", &relax_constants, py::arg("variables"), py::arg("blocks"),
        py::arg("coefficients"), py::arg("term_start"), py::arg("term_variable"),
        py::arg("term_exponent"), py::arg("dependence"), py::arg("constants"),
        py::arg("order") = "amd", py::arg("method") = "adaptive");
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
  m.def("solve_folder", &solve_folder, py::arg("folder"), py::arg("order") = "amd",
        py::arg("pool_words") = 0, py::arg("report") = false, py::arg("fixed_limits") = false,
        py::arg("method") = "adaptive", py::arg("threads") = 1, py::arg("max_memory") = 0.0);
}
