// A solve's results in the model's own names: the constraints as written, the sensitivities to
// the consts, the named table and the outcome section for people, and the results as JSON
// (docs/solve-json.schema.json).
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "gpdual/gpdual.hpp"
#include "lang/lang.hpp"

namespace gpdual::modeltext {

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

// objective_text: whether w.objective_text is made (the table shows it; the JSON has the model's).
results results_of(const model& mdl, const gpdual::solve_result& r, bool objective_text = true);

// d ln f*/d ln K for a const K of the text, f* the objective in its direction; NaN with the reason
// in `none` when K has none.
struct constant_row {
  std::string name;
  double value = 0.0;
  double sensitivity = NAN;
  std::string none;
};

// The rows of every const of `text` (parsed with the values of `set`) at the solve's result.
std::vector<constant_row> constant_sensitivities(std::string_view text,
                                                 const std::vector<const_value>& set,
                                                 const model& mdl, const gpdual::solve_result& r);

// Whether two parses of one text have the same terms (the variables, and each block's terms with
// their exponents), their coefficients aside.
bool same_terms(const posynomial& a, const posynomial& b);
bool same_terms(const model& a, const model& b);

// ln c_j of every term, objective first, as the library numbers them.
std::vector<double> log_coefficients(const model& m);

// d ln c_j/d ln K for every term of mdl (objective first), K the const `c` of the text parsed with
// `set`, by central differences of the text parsed again with K scaled by exp(+-1e-4); 0 for a
// term whose coefficient does not move. False when a change of K changes the terms themselves.
bool coefficient_rates(std::string_view text, const std::vector<const_value>& set,
                       const model& mdl, const const_value& c, std::vector<double>& rate);

// Whether the const `name` ("K", "c[2]") is among `names`, a name there standing also for every
// element of the array it names ("c" for c[1], c[2], ...).
bool named_in(const std::string& name, const std::vector<std::string>& names);

// The names among `names` that are no const of the text (nor a const array of it).
std::vector<std::string> unknown_consts(std::string_view text, const std::vector<const_value>& set,
                                        const std::vector<std::string>& names);

// The least change of the consts that makes an infeasible model text feasible (the library's
// relax_constants over the consts whose change moves only coefficients; with `free`, only over
// the consts it names, the others keeping their values), checked by solving the text again with
// the changed values: the section's text.
std::string constants_section(std::string_view text, const std::vector<const_value>& set,
                              const model& mdl, const gpdual::gp_model& g,
                              const gpdual::solve_options& options,
                              const std::vector<std::string>* free = nullptr);

// The named table: variables, the objective, the constraints as written with their sides, slacks
// and sensitivities, the consts' sensitivities (when given), the objective terms' shares, and with
// `terms` every term's dual.
std::string named_table(const model& mdl, const gpdual::solve_result& r, const results& w,
                        const std::vector<constant_row>* constants, bool terms);

// The outcome section: what the model is found to be, in its names (`named`; else t1, t2, ...
// and the constraints' numbers), with the certificate.
std::string outcome_section(const model& mdl, bool named, const gpdual::solve_result& r);

// What names the run of a JSON result: the program and its version, the model's path, the order
// and the method by name.
struct json_run {
  std::string program, version, model, order, method;
};

// The results as JSON, one object (docs/solve-json.schema.json).
std::string json_of(const json_run& run, const model& mdl, bool named,
                    const gpdual::solve_result& r, const std::vector<constant_row>& constants);
// The same text handed to `out` in pieces as it is made (of some 64 KB each, the last one
// shorter), so that a large result is never held whole.
using json_sink = std::function<void(std::string_view)>;
void json_of(const json_run& run, const model& mdl, bool named, const gpdual::solve_result& r,
             const std::vector<constant_row>& constants, const json_sink& out);

// The outcome's name: "optimal", "unbounded", ..., "no pool" for -1.
std::string status_name(int code);

// The pieces of the tables: a real as "%.14E" ("NaN"), a share to 14 decimals (sci past a
// million), a text padded with blanks to `w`, a text cut to 100 characters with " ...".
std::string sci(double v);
std::string share(double v);
std::string padded(std::string s, std::size_t w);
std::string cut(std::string s);

// The numbers of a written constraint: "3", or "3-4" for an equality's halves.
std::string numbers_of(const written_constraint& c);

// Constraint k as written ("lhs <= 1" for one read from files).
std::string written_text(const model& mdl, std::size_t k);

// m(t) = c * prod t_v^e for a monomial m.
double monomial_at(const term& m, const std::vector<double>& t);

}  // namespace gpdual::modeltext
