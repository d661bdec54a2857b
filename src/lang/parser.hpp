// The parser of the model language (internal to src/lang): the statements of a text read from its
// tokens (parser.cpp), and its expressions expanded into posynomials as they are read (expander.cpp).
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lang/lang.hpp"
#include "lang/lexer.hpp"
#include "lang/names.hpp"
#include "lang/units.hpp"

namespace gpdual::modeltext {



struct parse_error {
  int line, col;
  std::string message;
};

[[noreturn]] inline void fail(const token& t, std::string message) {
  throw parse_error{t.line, t.col, std::move(message)};
}

// Values: a number (any sign, usable as exponent or factor), a posynomial in the variables, or a
// power of a sum kept whole, factor * base^expo, until it must be multiplied out: standing alone on
// the left of '<=' it is rewritten instead, (P)^p <= M as P <= M^(1/p).

// In a signomial text a value may also be a difference p - q of two posynomials (signo).
struct value {
  enum kind_t : std::uint8_t { number, posy, power, signo } kind = number;
  double num = 0.0;
  posynomial p;        // posy: the terms; power: the base, a sum of two or more terms
  term factor;         // power only
  double expo = 1.0;   // power only
  token expo_at{};     // power only: where the exponent was written
  posynomial q{};      // signo only: the terms subtracted (coefficients positive)
  // The unit of the whole value (of a sum, its first term's); its numbers are in SI base units.
  unit u{};
  bool is_num() const { return kind == number; }
};

inline value num_value(double v) { return value{value::number, v, {}, {}, 1.0, {}}; }
inline value posy_value(posynomial p) { return value{value::posy, 0.0, std::move(p), {}, 1.0, {}}; }

inline std::string num_text(double v) { return text_real(v); }

inline std::string terms_of(std::size_t k) { return std::to_string(k) + " terms"; }

// An array of variables: its elements are variables first, first + 1, ... in row-major order.
struct var_array {
  std::vector<extent> dims;
  int first = 0;
  unit u{};  // of every element
};

// A named constant: one value, or an array of values in row-major order. The whole definition is
// kept, not only its values, so a use can be traced back to the name.
struct const_def {
  std::vector<extent> dims;  // empty for a single value
  std::vector<double> values;  // in the unit u (the text's numbers)
  int line = 0;
  unit u{};
};

// A range bound by sum, prod or for: `name = lo..hi`, whose bounds are read again for each value
// of the bindings before it.
struct binding {
  token name;
  std::size_t range_pos;
};

class parser {
 public:
  parser(std::vector<token> toks, std::vector<diagnostic>& diags, model& out, bool limits,
         const std::vector<const_value>* set = nullptr);

  void run();

 private:
  const token& raw(std::size_t ahead = 0) const;
  // The next token; one that could not be read is the statement's mistake.
  const token& peek(std::size_t ahead = 0) const;
  const token& next();
  bool accept(tok k);
  void expect(tok k, std::string_view what);

  // The bounds that hold for every parse: past them the text is refused at once, so that no input
  // takes unbounded memory or time. With the solver's limits they are the limits themselves.
  std::size_t cap_variables() const;
  std::size_t cap_constraints() const;
  std::size_t cap_terms() const;
  std::string cap_reason() const;

  // Refuses an exponent that no double arithmetic solves (gpdual::largest_exponent and
  // smallest_exponent say why), naming its variable; `at` is where the mistake is reported.
  void check_exponents(const posynomial& p, const token& at) const;

  // Charges `steps` to the work of the parse: loop steps and products of terms.
  void charge(std::uint64_t steps, const token& at);

  void declare(const token& name, std::string_view kind_of);

  // A whole number of the text: a range bound or an index.
  std::int64_t whole(const token& at, const value& v, std::string_view what);

  extent range();

  // '[' range {',' range} ']' of a declaration; the number of elements is checked against `cap`.
  std::vector<extent> shape(std::size_t cap, std::size_t& count);

  // Position of element `ix` in row-major order, or a mistake at `at`.
  std::size_t element(const std::string& name, const std::vector<extent>& dims,
                      const std::vector<std::int64_t>& ix, const token& at);

  // '[' index {',' index} ']' of a use.
  std::vector<std::int64_t> indices();

  void variables_statement();

  void const_statement();

  // Units: `[unit]` after a variable's name or shape, `VALUE unit` or `VALUE [unit]` of a const.
  // unit := factor {('*' | '/') factor}; factor := (symbol | 1 | '(' unit ')') ['^' exponent].
  bool unit_bracket() const;  // the '[' at pos_ opens a unit, not a shape (no '..' inside)
  unit bracketed_unit();
  unit unit_expr();
  unit unit_factor();
  // The unit written after a const's value, if any.
  unit written_unit();
  // Fails at `at` unless units a and b have one dimension: `what` is "a sum" or "the two sides of
  // a constraint", the texts those of the quantities in them.
  void same_dimension_of(const unit& a, const std::string& a_text, const unit& b,
                         const std::string& b_text, const token& at, std::string_view what) const;
  // The source from `from` up to `end` (exclusive), as source_from writes it.
  static std::string source_span(const char* from, const char* end);

  // The values given for const `name` (or its elements) in place of the text's.
  void replace_values(const std::string& name, const_def& def);

 public:
  // The consts as defined so far, elements written out.
  std::vector<const_value> const_values() const;

  // The names given in `set` that name no const of the text.
  void unused_values();

 private:
  // "" for a single value, else "[i]" or "[i,j]" of element k in row-major order.
  static std::string element_suffix(const std::vector<extent>& dims, std::size_t k);

 public:

  void statement(int& objective_line);
  void objective_statement(const token& first, int& objective_line);
  value shifted_objective(value ov, const token& at);

  // start NAME = VALUE: a start value of a signomial model's variable.
  void start_statement();

  // [for bindings ':'] [label ':'] constraint
  void labelled_constraint();

  // Whether the ident '[' ... at pos_ is a label: its ']' is followed by ':'.
  bool labelled_index() const;

  // name '=' range {',' name '=' range}, then ':' (for) or ',' (sum, prod). Only the positions of
  // the ranges are kept: they are read in iterate().
  std::vector<binding> bindings(bool for_statement);

  // Calls body() for each value of the bindings from k on, the last one varying fastest.
  template <class F>
  void iterate(const std::vector<binding>& bs, std::size_t k, const F& body) {
    if (k == bs.size()) {
      body();
      return;
    }
    pos_ = bs[k].range_pos;
    const extent e = range();
    const std::string name(bs[k].name.text);
    bound_.emplace_back(name, 0);
    const std::size_t slot = bound_.size() - 1;
    for (std::int64_t v = e.first; v <= e.second; ++v) {
      charge(1, bs[k].name);
      bound_[slot].second = v;
      iterate(bs, k + 1, body);
    }
    bound_.resize(slot);
  }

  static bool is_comparison(tok k);

  // The source from token `from` to the last token read: comments dropped, each run of blanks and
  // line breaks one blank.
  std::string source_from(const token& from) const;

  void push_constraint(constraint c, const token& at);

  void constraint_statement(std::string label);
  token comparison(const token& lhs_at) const;
  void power_constraint(std::string label, const value& big, const value& small,
                        const token& small_at, const token& op, const token& lhs_at);
  void gp_constraint(std::string label, const value& lhs, const token& lhs_at, const token& op,
                     const value& rhs, const token& rhs_at);

  // Whether a constraint of a signomial text leaves the GP forms: a difference, a number that is
  // not positive, or a sum where the GP takes a monomial.
  static bool signomial_constraint(const value& l, const value& r, tok op);

  // A constraint of posynomials on both sides, small <= large (or small == large), like terms
  // cancelled; one whose large side is a monomial is a GP constraint as any other.
  void sp_constraint_statement(std::string label, const value& lhs, const token& lhs_at,
                               const token& op, const value& rhs, const token& rhs_at);

  // A value's positive and negative parts (the second's coefficients as magnitudes).
  void parts(const value& v, const token& at, posynomial& p, posynomial& q);

  // p - q as a value: a number when no variable is left, a posynomial when q is empty.
  static value difference_value(posynomial p, posynomial q);

  // a + b or a - b in a signomial text.
  value signed_sum(const value& a, const token& at, const value& b, const token& bt, bool minus);

  // (ap - aq)(bp - bq) = ap bp + aq bq - (ap bq + aq bp); a divisor is a monomial or a number.
  value signed_product(const value& a, const token& at, const token& op, const value& b,
                       const token& bt, bool divide);

  // Whether a + b or a * b in a signomial text is a signed one.
  bool signed_operands(const value& a, const value& b) const;

  // The value as a posynomial; a power of a sum is multiplied out here.
  posynomial as_posynomial(const value& v, const token& at);

  // a*b, like terms combined, within the bounds of one expansion.
  posynomial times_all(const posynomial& a, const posynomial& b, const token& at,
                       std::string_view what = "product");

  // factor * base^expo for a whole expo >= 1, multiplied out as base*base*...; the number of
  // terms is checked before any is built where it is known in advance.
  posynomial expand(const value& v);

  value add(value a, const token& at, value b, const token& bt);

  value multiply(value a, const token& at, const token& op, value b, const token& bt,
                 bool divide);

  // expr := product { ('+' | '-') product }
  value expr();

  // The missing '*' before `t`, or, after a '(' that is never closed, that '('.
  [[noreturn]] void missing_star(const token& t) const;
  [[noreturn]] static void unclosed(const token& paren);

  // product := unary { ('*' | '/') unary }
  value product();

  // Bounds the recursion of the descent, so that no text can exhaust the stack.
  struct nesting {
    parser& p;
    explicit nesting(parser& q, const token& at) : p(q) {
      if (++p.depth_ > max_nesting)
        fail(at, "the text is nested too deeply (more than " + std::to_string(max_nesting) +
                     " levels)");
    }
    ~nesting() { --p.depth_; }
    nesting(const nesting&) = delete;
    nesting& operator=(const nesting&) = delete;
  };
  static constexpr int max_nesting = 100;

  // unary := ('-' | '+') unary | power ; power := primary [ '^' unary ]
  value unary();
  value raised(value base, const token& at, double e, const token& et);

  // The name's value: an index, a const, a variable, or the mistake of an unknown name.
  value name_value(const token& t);

  // primary := number | name ['[' indices ']'] | '(' expr ')' | (sum | prod) '(' bindings expr ')'
  value primary();

  // sum(i = lo..hi, ..., body) and prod(...): the body read once for each value of the bindings.
  value fold(const token& op);
  std::size_t closing_paren(std::size_t from) const;

  std::vector<token> t_;
  std::size_t pos_ = 0;
  std::vector<diagnostic>& diags_;
  model& out_;
  bool limits_;                          // the limits of gpdual's reader are mistakes
  std::map<std::string, int> declared_;  // name -> line of its declaration
  std::map<std::string, int> var_index_;
  std::map<std::string, var_array> var_arrays_;
  std::map<std::string, const_def> consts_;
  std::map<int, unit> var_units_;  // by a single variable's index or an array's first
  bool unit_may_follow_ = false;   // a const's value: a name after it at the top starts a unit
  unit side_unit_{};               // the constraint being read: the unit of its sides
  const std::vector<const_value>* set_ = nullptr;
  std::set<std::size_t> used_;  // the entries of set_ that named a const
  std::map<std::string, std::pair<int, bool>> later_;  // name -> (line, is a const) of its declaration
  std::map<std::string, int> labels_;                  // label -> line
  std::vector<std::pair<std::string, std::int64_t>> bound_;  // the indices bound here, innermost last
  std::vector<token> open_;                                  // the '(' around the current token
  std::uint64_t work_ = 0;
  int depth_ = 0;  // levels of the descent now open
  std::size_t terms_ = 0;  // terms of the constraints so far
  bool stop_ = false;      // the parse ends at the current mistake
  bool terms_reported_ = false, variables_reported_ = false, constraints_reported_ = false;
};

}  // namespace gpdual::modeltext
