// The model language, the public face of src/lang: a model text read into a model (parse), the
// model to the library's gp_model and to the five model files (and a names file), a folder of the
// five files read back into a model, and the model written as a text. results.hpp gives a solve's
// results by name, signomial.hpp signomial programs by sequential GP.
//
// A model is a GP "minimize f0(t) subject to fk(t) <= 1": posynomials over named variables, the
// objective first, then the constraints in the order written. It maps onto the model files as
//   rows of A     1 = the normality row, then one row per variable in declaration order;
//   columns of A  the objective's terms, then each constraint's terms, in the order written;
//   column j      row 1 = 1.0 for an objective term only, then its exponents in increasing row.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gpdual/gpdual.hpp"

namespace gpdual::modeltext {

// c * prod t_v^e over the (variable, exponent) pairs; variables 0-based, increasing, e != 0.
struct term {
  double coef = 1.0;
  std::vector<std::pair<int, double>> exps;
};
using posynomial = std::vector<term>;

// The product of two terms: coefficients multiplied, each variable's exponents added (a sum of 0
// drops the variable).
term term_product(const term& a, const term& b);

// How a constraint was written: "P <= m", "m >= P" or "a == b".
enum class relation : std::uint8_t { le, ge, eq };

struct constraint {
  posynomial lhs;     // lhs <= 1
  std::string label;  // empty when the text gave none
  int line = 0;       // line of the model text (0 when read from files)
  int equality = 0;   // 1 and 2 for the two halves a/b <= 1, b/a <= 1 of "a == b", else 0
  // The constraint as written, from which its two sides follow at any t: the posynomial side is
  // side(t) * lhs(t)^power, the monomial side side(t). For "P <= m" and "m >= P" side is m and
  // power 1, for "c*(P)^q <= m" (kept as P <= (m/c)^(1/q)) power is q; for "a == b" side is b.
  // From files: "lhs <= 1", side 1. `text` is the constraint's source, from its left side to the
  // end of its right, comments dropped and each run of blanks and line breaks one blank.
  relation sense = relation::le;
  term side{};
  double power = 1.0;
  std::string text{};
  // A signomial model's constraint lhs(t) <= large(t) (or lhs == large for relation::eq), both
  // posynomials, large with two terms or more; empty for every constraint of a GP.
  posynomial large{};
  // A model with units: the unit its sides are shown in (the monomial side's; "" for a pure
  // number) and that unit's size in SI base units, by which the sides' values are divided.
  std::string units{};
  double unit_scale = 1.0;
};

struct model {
  std::vector<std::string> variables;
  posynomial objective;  // for `maximize m`, the objective 1/m that is minimized
  std::vector<constraint> constraints;
  bool maximize = false;
  std::string objective_text;  // the objective's expression as written (empty from files)
  // A text with the statement `signomial`: differences and posynomials on the large side of a
  // comparison are taken (constraints with `large`), the objective is objective + shift, and
  // `start x = 3` gives start values (variable, value). Never true from files.
  bool signomial = false;
  double shift = 0.0;
  std::vector<std::pair<int, double>> start{};
  // A text that declares units (`variables h [m]`, `const g = 9.81 m/s^2`): each variable's unit
  // ("" for none; empty for a model without units) and the objective's (its first term's; the
  // objective's coefficients are converted to it). The model's numbers are a variable's number in
  // its unit and the objective's in its.
  bool has_units = false;
  std::vector<std::string> variable_units{};
  std::string objective_units{};
};

// One mistake in a model text, at a 1-based line and column.
struct diagnostic {
  int line = 0;
  int column = 0;
  std::string message;
};

// The library's model of a posynomial block: appends f as the next block of g (variable v of the
// text is variable v + 1 of the library); g.term_start must hold its leading 0.
void append_block(gpdual::gp_model& g, const posynomial& f);

// The model for the library: the objective, then the constraints' blocks in order.
gpdual::gp_model api_model(const model& mdl);

// Parses a model text; on success `out` holds the model and the result is empty, otherwise the
// result lists every mistake found (at most one per statement) and `out` is unspecified. With
// solver_limits, a model past the limits of gpdual's reader (below) is a mistake too.
std::vector<diagnostic> parse(std::string_view text, model& out, bool solver_limits = true);

// Values that replace those of the text's consts: a name takes the place of a single const's value,
// name[i] or name[i,j] of one element of a const array (its indices as the text bounds them). A
// name the text does not define as a const is a mistake at line 0, column 0.
struct const_value {
  std::string name;  // "K", "c[2]", "x[1,3]"
  double value = 0.0;
};
std::vector<diagnostic> parse(std::string_view text, model& out, bool solver_limits,
                              const std::vector<const_value>& set);

// The names of the text's consts, each array's elements written out (c[1], c[2], ...), in the
// order of their definitions, with their values (those of `set` in place of the text's, and the
// consts defined from them computed again); empty when the text has a mistake.
std::vector<const_value> consts_of(std::string_view text, const std::vector<const_value>& set = {});

// "FILE:LINE:COLUMN: error: MESSAGE".
std::string format(std::string_view file, const diagnostic& d);

// The text of the five model files and of the names file, as written by `write`.
struct model_files {
  std::string acoef, arowidx, acolumn, ccoef, terms, names;
};
model_files to_files(const model& mdl);

// File names, in the order the solver opens them, then the names file.
inline constexpr std::string_view file_names[] = {"acoef.dat", "arowidx.dat", "acolumn.dat",
                                                  "ccoef.dat", "terms.dat",   "names.txt"};

// Reads the five model files of `dir` with the library's reader (gpdual::read_folder: gpdual's
// reader without its fixed limits), then names.txt when present; the model must keep within the
// bounds of a model text (below). A constraint without terms, always met, is left out of `out`;
// its number in the files goes to `left_out`. On failure returns a message that names the folder
// and the file, such as "DIR/ccoef.dat line 3: the coefficient is not positive"; on success an
// empty string. `as_read`, when given, receives the model as the library read it, whenever the five
// files read (even when the names or the bounds fail), so that a caller can solve it without
// reading the files again; else it is left empty.
std::string from_files(const std::string& dir, model& out, std::vector<int>* left_out = nullptr,
                       gpdual::gp_model* as_read = nullptr);

// The model as a text in the language, which parse() reads back to the same model.
std::string to_text(const model& mdl, std::string_view heading);
// The same, with a closing comment that names the constraints of the files that from_files left
// out (without terms).
std::string to_text(const model& mdl, std::string_view heading, const std::vector<int>& left_out);

// One term as the language writes it, e.g. "40/(t1*t2*t3)", "0.5*t1*t3", "t^-0.5" is "1/t^0.5".
std::string term_text(const term& t, const std::vector<std::string>& names);
// The same text appended to s.
void append_term_text(std::string& s, const term& t, const std::vector<std::string>& names);
// A posynomial as the language writes it, its terms joined by " + ".
std::string posynomial_text(const posynomial& p, const std::vector<std::string>& names);

// A real as written in the model files: the shortest text that reads back to the same double,
// always with a decimal point (1.0, -0.25, 1.5e-300), at most 24 characters.
std::string file_real(double v);

// A real as written in a model text: the shortest text that reads back to the same double.
std::string text_real(double v);

// parse() checks the limits of the solver's reader: gpdual::max_terms, max_rows, max_constraints.

// Bounds of every parse, with or without the solver's limits, so that no text takes unbounded
// memory or time: the variables, constraints and terms of a model; the terms of one product or
// power multiplied out (refused before its terms are built where their number is known in
// advance); the steps of the whole parse (products of two terms while multiplying out, and the
// tokens read again by sum, prod and for).
inline constexpr std::size_t max_text_variables = 1'000'000;
inline constexpr std::size_t max_text_constraints = 1'000'000;
inline constexpr std::size_t max_text_terms = 1'000'000;
inline constexpr std::size_t max_expansion_terms = max_terms;
inline constexpr std::uint64_t max_expansion_work = 10'000'000;

}  // namespace gpdual::modeltext
