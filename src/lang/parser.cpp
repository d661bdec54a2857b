// The parser of the model language and its expander: statements, declarations and constraints
// read from the tokens, and expressions multiplied out into posynomials as they are read.
#include <algorithm>
#include <cmath>
#include <deque>
#include <map>
#include <set>

#include "lang/algebra.hpp"
#include "lang/lang.hpp"
#include "lang/lexer.hpp"
#include "lang/names.hpp"

namespace gpdual::modeltext {

namespace {

struct parse_error {
  int line, col;
  std::string message;
};

[[noreturn]] void fail(const token& t, std::string message) {
  throw parse_error{t.line, t.col, std::move(message)};
}


// ---------------------------------------------------------------------------------------------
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
  bool is_num() const { return kind == number; }
};

value num_value(double v) { return value{value::number, v, {}, {}, 1.0, {}}; }
value posy_value(posynomial p) { return value{value::posy, 0.0, std::move(p), {}, 1.0, {}}; }

std::string num_text(double v) { return text_real(v); }

std::string terms_of(std::size_t k) { return std::to_string(k) + " terms"; }

// Edit distance with adjacent transpositions, letters compared without case.
std::size_t distance(std::string_view a, std::string_view b) {
  auto low = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i)
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t cost = low(a[i - 1]) == low(b[j - 1]) ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      if (i > 1 && j > 1 && low(a[i - 1]) == low(b[j - 2]) && low(a[i - 2]) == low(b[j - 1]))
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  return d[a.size()][b.size()];
}

// An array of variables: its elements are variables first, first + 1, ... in row-major order.
struct var_array {
  std::vector<extent> dims;
  int first = 0;
};

// A named constant: one value, or an array of values in row-major order. The whole definition is
// kept, not only its values, so a use can be traced back to the name.
struct const_def {
  std::vector<extent> dims;  // empty for a single value
  std::vector<double> values;
  int line = 0;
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
         const std::vector<const_value>* set = nullptr)
      : t_(std::move(toks)), diags_(diags), out_(out), limits_(limits), set_(set) {
    // Where each name is declared, for a use that comes before its declaration.
    for (std::size_t j = 0; j + 1 < t_.size(); ++j) {
      if (!(j == 0 || t_[j - 1].kind == tok::newline) || t_[j].kind != tok::ident) continue;
      const std::string_view w = t_[j].text;
      if (w == "const" && t_[j + 1].kind == tok::ident) {
        later_.emplace(std::string(t_[j + 1].text), std::pair{t_[j + 1].line, true});
      } else if (w == "variables" || w == "variable") {
        int depth = 0;
        for (std::size_t q = j + 1; q < t_.size() && t_[q].kind != tok::newline; ++q) {
          if (t_[q].kind == tok::lbrack) ++depth;
          if (t_[q].kind == tok::rbrack) --depth;
          if (depth == 0 && t_[q].kind == tok::ident)
            later_.emplace(std::string(t_[q].text), std::pair{t_[q].line, false});
        }
      }
    }
  }

  void run() {
    int objective_line = 0;
    std::size_t terms = 0;
    while (raw().kind != tok::eof) {
      if (raw().kind == tok::newline) {
        ++pos_;
        continue;
      }
      const token start = raw();
      bound_.clear();
      open_.clear();
      depth_ = 0;
      try {
        statement(objective_line);
        if (peek().kind != tok::newline && peek().kind != tok::eof)
          fail(peek(), "unexpected " + shown(peek()) + " after the end of the statement");
      } catch (const parse_error& e) {
        diags_.push_back({e.line, e.col, e.message});
        while (raw().kind != tok::newline && raw().kind != tok::eof) ++pos_;
        if (stop_) break;
      }
      const std::size_t now = terms_ + out_.objective.size();
      if (limits_ && now > terms && now > static_cast<std::size_t>(max_terms) && !terms_reported_) {
        diags_.push_back({start.line, start.col,
                          "too many terms: " + std::to_string(now) + " (the solver takes at most " +
                              std::to_string(max_terms) + ")"});
        terms_reported_ = true;
      }
      terms = now;
    }
    if (objective_line == 0)
      diags_.push_back({1, 1, "no objective: the model needs a 'minimize' line"});
    if (limits_ && !variables_reported_ &&
        out_.variables.size() > static_cast<std::size_t>(max_rows - 1))
      diags_.push_back({1, 1,
                        "too many variables: " + std::to_string(out_.variables.size()) +
                            " (the solver takes at most " + std::to_string(max_rows - 1) + ")"});
    if (limits_ && !constraints_reported_ &&
        out_.constraints.size() > static_cast<std::size_t>(max_constraints))
      diags_.push_back({1, 1,
                        "too many constraints: " + std::to_string(out_.constraints.size()) +
                            " (the solver takes at most " + std::to_string(max_constraints) + ")"});
  }

 private:
  const token& raw(std::size_t ahead = 0) const {
    return t_[std::min(pos_ + ahead, t_.size() - 1)];
  }
  // The next token; one that could not be read is the statement's mistake.
  const token& peek(std::size_t ahead = 0) const {
    const token& t = raw(ahead);
    if (t.kind == tok::bad) fail(t, std::string(t.text));
    return t;
  }
  const token& next() {
    peek();
    return t_[pos_ < t_.size() - 1 ? pos_++ : pos_];
  }
  bool accept(tok k) {
    if (peek().kind != k) return false;
    ++pos_;
    return true;
  }
  void expect(tok k, std::string_view what) {
    if (!accept(k)) fail(peek(), "expected " + std::string(what) + " but found " + shown(peek()));
  }

  // The bounds that hold for every parse: past them the text is refused at once, so that no input
  // takes unbounded memory or time. With the solver's limits they are the limits themselves.
  std::size_t cap_variables() const {
    return limits_ ? static_cast<std::size_t>(max_rows - 1) : max_text_variables;
  }
  std::size_t cap_constraints() const {
    return limits_ ? static_cast<std::size_t>(max_constraints) : max_text_constraints;
  }
  std::size_t cap_terms() const {
    return limits_ ? static_cast<std::size_t>(max_terms) : max_text_terms;
  }
  std::string cap_reason() const {
    return limits_ ? "the solver takes at most " : "a model text holds at most ";
  }

  // Refuses an exponent that no double arithmetic solves (gpdual::largest_exponent and
  // smallest_exponent say why), naming its variable; `at` is where the mistake is reported.
  void check_exponents(const posynomial& p, const token& at) const {
    for (const term& t : p)
      for (const auto& [v, e] : t.exps) {
        const int side = exponent_out_of_range(e);
        if (side == 0) continue;
        const std::string& x = out_.variables[static_cast<std::size_t>(v)];
        if (side > 0)
          fail(at, "exponent " + num_text(e) + " of '" + x +
                       "' is larger than 1e150 in magnitude, beyond double arithmetic; substitute "
                       "a variable u = " + x + "^s for a power of it (" + x + "^a is u^(a/s))");
        fail(at, "exponent " + num_text(e) + " of '" + x +
                     "' is smaller than 1e-150 in magnitude, so its power is 1 to all digits; "
                     "leave '" + x + "' out of the term");
      }
  }

  // Charges `steps` to the work of the parse: loop steps and products of terms.
  void charge(std::uint64_t steps, const token& at) {
    work_ += steps;
    if (work_ > max_expansion_work) {
      stop_ = true;
      fail(at, "the expansion takes more than " + std::to_string(max_expansion_work) +
                   " steps; write the model with fewer or smaller products and ranges");
    }
  }

  void declare(const token& name, std::string_view kind_of) {
    if (is_keyword(name.text))
      fail(name, "'" + std::string(name.text) + "' is a keyword and cannot name a " +
                     std::string(kind_of));
    const auto it = declared_.find(std::string(name.text));
    if (it != declared_.end())
      fail(name, "'" + std::string(name.text) + "' is already declared on line " +
                     std::to_string(it->second));
    for (const auto& b : bound_)
      if (b.first == name.text) fail(name, "'" + b.first + "' is already an index here");
    declared_.emplace(std::string(name.text), name.line);
  }

  // A whole number of the text: a range bound or an index.
  std::int64_t whole(const token& at, const value& v, std::string_view what) {
    if (!v.is_num())
      fail(at, std::string(what) + " must be a number, not an expression in variables");
    if (!(v.num == std::floor(v.num)) || std::abs(v.num) > 1e9)
      fail(at, std::string(what) + " must be a whole number, not " + num_text(v.num));
    return static_cast<std::int64_t>(v.num);
  }

  extent range() {
    const token lo_at = peek();
    const std::int64_t lo = whole(lo_at, expr(), "a bound of a range");
    expect(tok::dotdot, "'..' of a range lo..hi");
    const token hi_at = peek();
    const std::int64_t hi = whole(hi_at, expr(), "a bound of a range");
    return {lo, hi};
  }

  // '[' range {',' range} ']' of a declaration; the number of elements is checked against `cap`.
  std::vector<extent> shape(std::size_t cap, std::size_t& count) {
    std::vector<extent> dims;
    count = 1;
    do {
      const token at = peek();
      const extent e = range();
      if (e.second < e.first)
        fail(at, "the range " + std::to_string(e.first) + ".." + std::to_string(e.second) +
                     " is empty");
      const auto len = static_cast<std::size_t>(e.second - e.first + 1);
      if (len > cap || count > cap / len) count = cap + 1;
      else count *= len;
      dims.push_back(e);
    } while (accept(tok::comma));
    expect(tok::rbrack, "']'");
    return dims;
  }

  // Position of element `ix` in row-major order, or a mistake at `at`.
  std::size_t element(const std::string& name, const std::vector<extent>& dims,
                      const std::vector<std::int64_t>& ix, const token& at) {
    if (ix.size() != dims.size())
      fail(at, "'" + name + "' takes " + std::to_string(dims.size()) +
                   (dims.size() == 1 ? " index" : " indices") + ", not " +
                   std::to_string(ix.size()));
    std::size_t k = 0;
    for (std::size_t d = 0; d < dims.size(); ++d) {
      if (ix[d] < dims[d].first || ix[d] > dims[d].second)
        fail(at, "index " + std::to_string(ix[d]) + " is outside " + name + extents_text(dims));
      k = k * static_cast<std::size_t>(dims[d].second - dims[d].first + 1) +
          static_cast<std::size_t>(ix[d] - dims[d].first);
    }
    return k;
  }

  // '[' index {',' index} ']' of a use.
  std::vector<std::int64_t> indices() {
    std::vector<std::int64_t> ix;
    do {
      const token at = peek();
      ix.push_back(whole(at, expr(), "an index"));
    } while (accept(tok::comma));
    expect(tok::rbrack, "']'");
    return ix;
  }

  void variables_statement() {
    if (peek().kind != tok::ident)
      fail(peek(), "expected a variable name but found " + shown(peek()));
    while (peek().kind == tok::ident) {
      const token name = next();
      declare(name, "variable");
      const std::string base(name.text);
      const std::size_t room = cap_variables() - std::min(cap_variables(), out_.variables.size());
      if (accept(tok::lbrack)) {
        std::size_t count = 0;
        const std::vector<extent> dims = shape(room, count);
        if (count > room) {
          variables_reported_ = limits_;
          fail(name, "too many variables: more than " + std::to_string(cap_variables()) + " (" +
                         cap_reason() + std::to_string(cap_variables()) + ")");
        }
        var_arrays_.emplace(base, var_array{dims, static_cast<int>(out_.variables.size())});
        std::vector<std::int64_t> ix(dims.size());
        for (std::size_t d = 0; d < dims.size(); ++d) ix[d] = dims[d].first;
        for (std::size_t k = 0; k < count; ++k) {
          out_.variables.push_back(base + indices_text(ix));
          for (std::size_t d = dims.size(); d-- > 0;) {
            if (ix[d] < dims[d].second) {
              ++ix[d];
              break;
            }
            ix[d] = dims[d].first;
          }
        }
      } else {
        if (room == 0 && !limits_)
          fail(name, "too many variables: more than " + std::to_string(cap_variables()) + " (" +
                         cap_reason() + std::to_string(cap_variables()) + ")");
        var_index_.emplace(base, static_cast<int>(out_.variables.size()));
        out_.variables.push_back(base);
      }
      if (accept(tok::comma) && peek().kind != tok::ident)
        fail(peek(), "expected a variable name but found " + shown(peek()));
    }
  }

  void const_statement() {
    if (peek().kind != tok::ident) fail(peek(), "expected a name but found " + shown(peek()));
    const token name = next();
    const_def def;
    def.line = name.line;
    std::size_t count = 1;
    if (accept(tok::lbrack)) def.dims = shape(max_text_terms, count);
    expect(tok::assign, "'='");
    if (def.dims.empty()) {
      const token at = peek();
      const value v = expr();
      if (!v.is_num()) fail(at, "the value of a const must not depend on variables");
      def.values.push_back(v.num);
    } else {
      const std::string whole_name = std::string(name.text) + extents_text(def.dims);
      if (count > max_text_terms)
        fail(name, "too many values: more than " + std::to_string(max_text_terms));
      expect(tok::lparen, "'(' before the values of " + whole_name);
      do {
        const token at = peek();
        const value v = expr();
        if (!v.is_num()) fail(at, "the value of a const must not depend on variables");
        if (def.values.size() == count)
          fail(at, whole_name + " takes " + std::to_string(count) + " values; this is one more");
        def.values.push_back(v.num);
      } while (accept(tok::comma));
      if (def.values.size() < count)
        fail(peek(), whole_name + " takes " + std::to_string(count) + " values, not " +
                         std::to_string(def.values.size()));
      expect(tok::rparen, "')'");
    }
    declare(name, "const");
    replace_values(std::string(name.text), def);
    consts_.emplace(std::string(name.text), std::move(def));
  }

  // The values given for const `name` (or its elements) in place of the text's.
  void replace_values(const std::string& name, const_def& def) {
    if (set_ == nullptr) return;
    for (std::size_t k = 0; k < def.values.size(); ++k) {
      const std::string element = name + element_suffix(def.dims, k);
      for (std::size_t i = 0; i < set_->size(); ++i) {
        if ((*set_)[i].name != element) continue;
        def.values[k] = (*set_)[i].value;
        used_.insert(i);
      }
    }
  }

 public:
  // The consts as defined so far, elements written out.
  std::vector<const_value> const_values() const {
    std::vector<std::pair<int, const_value>> out;
    for (const auto& [name, def] : consts_) {
      for (std::size_t k = 0; k < def.values.size(); ++k)
        out.push_back({def.line, {name + element_suffix(def.dims, k), def.values[k]}});
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<const_value> v;
    for (auto& [line, c] : out) v.push_back(std::move(c));
    return v;
  }

  // The names given in `set` that name no const of the text.
  void unused_values() {
    if (set_ == nullptr) return;
    for (std::size_t i = 0; i < set_->size(); ++i) {
      if (used_.count(i) == 0)
        diags_.push_back({0, 0, "no const '" + (*set_)[i].name + "' in the model to set"});
    }
  }

 private:
  // "" for a single value, else "[i]" or "[i,j]" of element k in row-major order.
  static std::string element_suffix(const std::vector<extent>& dims, std::size_t k) {
    if (dims.empty()) return {};
    std::vector<std::int64_t> ix(dims.size());
    for (std::size_t d = dims.size(); d-- > 0;) {
      const auto size = static_cast<std::size_t>(dims[d].second - dims[d].first + 1);
      ix[d] = dims[d].first + static_cast<std::int64_t>(k % size);
      k /= size;
    }
    std::string s = "[";
    for (std::size_t d = 0; d < ix.size(); ++d) s += (d ? "," : "") + std::to_string(ix[d]);
    return s + "]";
  }

 public:

  void statement(int& objective_line) {
    const token& first = peek();
    // `signomial` alone on a line, and in a signomial text `start NAME = VALUE`: no constraint
    // reads so.
    if (first.kind == tok::ident && first.text == "signomial" &&
        (peek(1).kind == tok::newline || peek(1).kind == tok::eof)) {
      ++pos_;
      out_.signomial = true;
      return;
    }
    if (out_.signomial && first.kind == tok::ident && first.text == "start" &&
        peek(1).kind == tok::ident) {
      ++pos_;
      start_statement();
      return;
    }
    if (first.kind == tok::ident && (first.text == "variables" || first.text == "variable")) {
      ++pos_;
      variables_statement();
      return;
    }
    if (first.kind == tok::ident && first.text == "const") {
      ++pos_;
      const_statement();
      return;
    }
    if (first.kind == tok::ident && (first.text == "minimize" || first.text == "maximize")) {
      ++pos_;
      if (objective_line != 0)
        fail(first,
             "a second objective (the first is on line " + std::to_string(objective_line) + ")");
      objective_line = first.line;  // also when its expression has a mistake
      const token at = peek();
      value ov = expr();
      if (ov.kind == value::signo && first.text == "minimize") {
        // P - c: P is minimized and c taken off its value; P - Q with variables in Q is not.
        if (!constant_only(ov.q))
          fail(at, "a signomial objective may subtract a constant only; for minimize P - Q write "
                   "minimize s with P <= s + Q (s > 0)");
        if (ov.p.empty()) fail(at, "the objective has no term with variables");
        for (const term& u : ov.q) out_.shift -= u.coef;
        ov = posy_value(std::move(ov.p));
      }
      posynomial p = as_posynomial(ov, at);
      if (is_comparison(peek().kind))
        fail(peek(), "the objective is a posynomial, not a constraint");
      if (first.text == "maximize") {
        if (p.size() != 1)
          fail(at, "'maximize' takes a monomial, not a sum of " + terms_of(p.size()) +
                       " (minimize its reciprocal when that is a posynomial)");
        p[0] = power(p[0], -1.0);
      }
      if (!finite_terms(p)) fail(at, "a coefficient or exponent is out of the range of doubles");
      check_exponents(p, at);
      out_.objective = std::move(p);
      out_.maximize = first.text == "maximize";
      out_.objective_text = source_from(at);
      return;
    }
    if (first.kind == tok::ident && first.text == "subject") {
      ++pos_;
      if (!(peek().kind == tok::ident && peek().text == "to"))
        fail(peek(), "expected 'to' after 'subject' but found " + shown(peek()));
      ++pos_;
      accept(tok::colon);
      return;
    }
    labelled_constraint();
  }

  // start NAME = VALUE: a start value of a signomial model's variable.
  void start_statement() {
    const token at = peek();
    const value v = primary();
    if (!(v.kind == value::posy && v.p.size() == 1 && v.p[0].coef == 1.0 &&
          v.p[0].exps.size() == 1 && v.p[0].exps[0].second == 1.0))
      fail(at, "'start' takes a variable, not " + source_from(at));
    expect(tok::assign, "'='");
    const token vt = peek();
    const value x = expr();
    if (!x.is_num()) fail(vt, "a start value must be a number");
    if (!(x.num > 0.0)) fail(vt, "a start value must be positive, not " + num_text(x.num));
    out_.start.emplace_back(v.p[0].exps[0].first, x.num);
  }

  // [for bindings ':'] [label ':'] constraint
  void labelled_constraint() {
    const token& first = peek();
    const nesting guard(*this, first);
    if (first.kind == tok::ident && first.text == "for") {
      const token for_at = next();
      const std::size_t depth = bound_.size();
      std::vector<binding> bs = bindings(true);
      const std::size_t body = pos_;
      std::size_t end = body;
      while (t_[end].kind != tok::newline && t_[end].kind != tok::eof) ++end;
      iterate(bs, 0, [&] {
        charge(end - body, for_at);
        pos_ = body;
        labelled_constraint();
        if (peek().kind != tok::newline && peek().kind != tok::eof)
          fail(peek(), "unexpected " + shown(peek()) + " after the end of the statement");
      });
      pos_ = end;
      bound_.resize(depth);
      return;
    }
    std::string label;
    token label_at = first;
    if (first.kind == tok::ident && peek(1).kind == tok::colon) {
      if (is_keyword(first.text))
        fail(first, "'" + std::string(first.text) + "' is a keyword and cannot label a constraint");
      label = std::string(first.text);
      pos_ += 2;
      // Inside 'for', a plain label is indexed by the bindings, so each constraint has its own.
      if (!bound_.empty()) {
        std::vector<std::int64_t> ix;
        for (const auto& b : bound_) ix.push_back(b.second);
        label += indices_text(ix);
      }
    } else if (first.kind == tok::ident && peek(1).kind == tok::lbrack && labelled_index()) {
      if (is_keyword(first.text))
        fail(first, "'" + std::string(first.text) + "' is a keyword and cannot label a constraint");
      pos_ += 2;
      label = std::string(first.text) + indices_text(indices());
      expect(tok::colon, "':'");
    }
    if (!label.empty()) {
      const auto [it, fresh] = labels_.emplace(label, label_at.line);
      if (!fresh)
        fail(label_at, "label '" + label + "' is already used on line " +
                           std::to_string(it->second) + "; give each constraint its own label");
    }
    constraint_statement(std::move(label));
  }

  // Whether the ident '[' ... at pos_ is a label: its ']' is followed by ':'.
  bool labelled_index() const {
    int depth = 0;
    for (std::size_t q = pos_ + 1; q < t_.size(); ++q) {
      const tok k = t_[q].kind;
      if (k == tok::newline || k == tok::eof) return false;
      if (k == tok::lbrack) ++depth;
      if (k == tok::rbrack && --depth == 0) return t_[q + 1].kind == tok::colon;
    }
    return false;
  }

  // name '=' range {',' name '=' range}, then ':' (for) or ',' (sum, prod). Only the positions of
  // the ranges are kept: they are read in iterate().
  std::vector<binding> bindings(bool for_statement) {
    std::vector<binding> bs;
    for (;;) {
      if (peek().kind != tok::ident)
        fail(peek(), "expected an index name but found " + shown(peek()));
      const token name = next();
      if (is_keyword(name.text))
        fail(name, "'" + std::string(name.text) + "' is a keyword and cannot name an index");
      if (const auto it = declared_.find(std::string(name.text)); it != declared_.end())
        fail(name, "'" + std::string(name.text) + "' is already declared on line " +
                       std::to_string(it->second) + "; choose another index name");
      for (const auto& b : bs)
        if (b.name.text == name.text) fail(name, "'" + std::string(name.text) + "' is bound twice");
      expect(tok::assign, "'=' after the index " + shown(name));
      bs.push_back({name, pos_});
      // Skip the range; it is read for each value of the bindings before it.
      int depth = 0;
      while (true) {
        const tok k = peek().kind;
        if (k == tok::newline || k == tok::eof) break;
        if (k == tok::lparen || k == tok::lbrack) ++depth;
        if (k == tok::rparen || k == tok::rbrack) {
          if (depth == 0) break;
          --depth;
        }
        if (depth == 0 && (k == tok::comma || k == tok::colon)) break;
        ++pos_;
      }
      if (for_statement && accept(tok::colon)) return bs;
      if (!accept(tok::comma))
        fail(peek(), std::string("expected ") + (for_statement ? "':'" : "','") +
                         " after the range but found " + shown(peek()));
      if (!for_statement && !(peek().kind == tok::ident && peek(1).kind == tok::assign)) return bs;
    }
  }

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

  static bool is_comparison(tok k) {
    return k == tok::le || k == tok::ge || k == tok::eq || k == tok::lt || k == tok::gt;
  }

  // The source from token `from` to the last token read: comments dropped, each run of blanks and
  // line breaks one blank.
  std::string source_from(const token& from) const {
    const token& last = t_[pos_ > 0 ? pos_ - 1 : 0];
    const char* b = from.text.data();
    const char* e = last.text.data() + last.text.size();
    std::string s;
    if (b == nullptr || e <= b) return s;
    for (const char* c = b; c < e; ++c) {
      if (*c == '#') {
        while (c + 1 < e && *(c + 1) != '\n') ++c;
        continue;
      }
      if (*c == ' ' || *c == '\t' || *c == '\r' || *c == '\n') {
        if (!s.empty() && s.back() != ' ') s += ' ';
        continue;
      }
      s += *c;
    }
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
  }

  void push_constraint(constraint c, const token& at) {
    if (out_.constraints.size() == cap_constraints()) {
      constraints_reported_ = limits_;
      fail(at, "too many constraints: more than " + std::to_string(cap_constraints()) + " (" +
                   cap_reason() + std::to_string(cap_constraints()) + ")");
    }
    terms_ += c.lhs.size() + c.large.size();
    if (terms_ > cap_terms() && (!bound_.empty() || !limits_)) {
      terms_reported_ = limits_;
      fail(at, "too many terms: more than " + std::to_string(cap_terms()) + " (" + cap_reason() +
                   std::to_string(cap_terms()) + ")");
    }
    out_.constraints.push_back(std::move(c));
  }

  void constraint_statement(std::string label) {
    const token lhs_at = peek();
    value lhs = expr();
    const token op = peek();
    if (op.kind == tok::lt || op.kind == tok::gt)
      fail(op, "strict '" + std::string(op.text) + "' is not allowed; use '" +
                   std::string(op.text) + "='");
    if (op.kind == tok::assign) fail(op, "'=' compares nothing; use '==' for an equality");
    if (!is_comparison(op.kind)) {
      if (op.kind == tok::newline || op.kind == tok::eof)
        fail(lhs_at, "a constraint needs '<=', '>=' or '=='");
      fail(op, "expected '<=', '>=' or '==' but found " + shown(op));
    }
    ++pos_;
    const token rhs_at = peek();
    value rhs = expr();
    if (is_comparison(peek().kind) || peek().kind == tok::assign)
      fail(peek(), "only one comparison is allowed in a constraint");
    if (lhs.is_num() && rhs.is_num()) fail(lhs_at, "the constraint does not involve any variable");
    if (out_.signomial && signomial_constraint(lhs, rhs, op.kind)) {
      sp_constraint_statement(std::move(label), lhs, lhs_at, op, rhs, rhs_at);
      return;
    }
    // (P)^p <= M with P a sum: P <= M^(1/p), exactly, for any real p > 0.
    value* big = op.kind == tok::le ? &lhs : op.kind == tok::ge ? &rhs : nullptr;
    value* small = op.kind == tok::le ? &rhs : &lhs;
    const token& small_at = op.kind == tok::le ? rhs_at : lhs_at;
    if (big != nullptr && big->kind == value::power && big->expo > 0.0) {
      const posynomial m = as_posynomial(*small, small_at);
      if (m.size() != 1)
        fail(small_at, std::string(op.kind == tok::le ? "the right side of '<='"
                                                      : "the left side of '>='") +
                           " must be a monomial, not a sum of " + terms_of(m.size()));
      const term bound = power(times(m[0], power(big->factor, -1.0)), 1.0 / big->expo);
      posynomial p = times_all(big->p, posynomial{power(bound, -1.0)}, op);
      if (!finite_terms(p))
        fail(lhs_at, "a coefficient or exponent is out of the range of doubles");
      check_exponents(p, lhs_at);
      constraint c{std::move(p), label, lhs_at.line, 0};
      c.sense = op.kind == tok::le ? relation::le : relation::ge;
      c.side = m[0];
      c.power = big->expo;
      c.text = source_from(lhs_at);
      push_constraint(std::move(c), lhs_at);
      return;
    }
    const posynomial l = as_posynomial(lhs, lhs_at);
    const posynomial r = as_posynomial(rhs, rhs_at);
    auto monomial = [](const posynomial& p, const token& at, const std::string& side) {
      if (p.size() != 1) fail(at, side + " must be a monomial, not a sum of " + terms_of(p.size()));
    };
    std::vector<posynomial> parts;
    if (op.kind == tok::le) {
      monomial(r, rhs_at, "the right side of '<='");
      parts.push_back(times_all(l, posynomial{power(r[0], -1.0)}, op));
    } else if (op.kind == tok::ge) {
      monomial(l, lhs_at, "the left side of '>='");
      parts.push_back(times_all(r, posynomial{power(l[0], -1.0)}, op));
    } else {
      monomial(l, lhs_at, "the left side of '=='");
      monomial(r, rhs_at, "the right side of '=='");
      parts.push_back({times(l[0], power(r[0], -1.0))});
      parts.push_back({times(r[0], power(l[0], -1.0))});
    }
    for (const posynomial& p : parts) {
      if (!finite_terms(p))
        fail(lhs_at, "a coefficient or exponent is out of the range of doubles");
      check_exponents(p, lhs_at);
    }
    const bool pair = parts.size() == 2;
    const std::string text = source_from(lhs_at);
    int half = 0;
    for (posynomial& p : parts) {
      constraint c{std::move(p), label, lhs_at.line, pair ? ++half : 0};
      c.sense = op.kind == tok::le ? relation::le : op.kind == tok::ge ? relation::ge : relation::eq;
      c.side = op.kind == tok::ge ? l[0] : r[0];
      c.power = half == 2 ? -1.0 : 1.0;  // b (b/a)^-1 = a
      c.text = text;
      push_constraint(std::move(c), lhs_at);
    }
  }

  // Whether a constraint of a signomial text leaves the GP forms: a difference, a number that is
  // not positive, or a sum where the GP takes a monomial.
  static bool signomial_constraint(const value& l, const value& r, tok op) {
    const auto odd = [](const value& v) {
      return v.kind == value::signo || (v.is_num() && !(v.num > 0.0));
    };
    const auto sum = [](const value& v) {
      return v.kind == value::power || (v.kind == value::posy && v.p.size() > 1);
    };
    if (odd(l) || odd(r)) return true;
    if (op == tok::le) return sum(r);
    if (op == tok::ge) return sum(l);
    return sum(l) || sum(r);
  }

  // A constraint of posynomials on both sides, small <= large (or small == large), like terms
  // cancelled; one whose large side is a monomial is a GP constraint as any other.
  void sp_constraint_statement(std::string label, const value& lhs, const token& lhs_at,
                               const token& op, const value& rhs, const token& rhs_at) {
    posynomial lp, lq, rp, rq;
    parts(lhs, lhs_at, lp, lq);
    parts(rhs, rhs_at, rp, rq);
    const bool ge = op.kind == tok::ge;
    posynomial small = ge ? rp : lp, large = ge ? lp : rp;
    for (term& u : ge ? lq : rq) small.push_back(std::move(u));
    for (term& u : ge ? rq : lq) large.push_back(std::move(u));
    cancel(small, large);
    if (constant_only(small) && constant_only(large))
      fail(lhs_at, "the constraint does not involve any variable");
    const bool eq = op.kind == tok::eq;
    if (large.empty())
      fail(lhs_at, std::string("this constraint never holds: a posynomial is never ") +
                       (eq ? "0" : "at most 0"));
    if (small.empty()) {
      if (eq) fail(lhs_at, "this constraint never holds: a posynomial is never 0");
      fail(lhs_at, "this constraint always holds (a posynomial is never negative); leave it out");
    }
    for (const posynomial* p : {&small, &large}) {
      if (!finite_terms(*p)) fail(lhs_at, "a coefficient or exponent is out of the range of doubles");
      check_exponents(*p, lhs_at);
    }
    const std::string text = source_from(lhs_at);
    if (large.size() == 1 && (!eq || small.size() == 1)) {
      const term m = large[0];
      std::vector<posynomial> halves{times_all(small, posynomial{power(m, -1.0)}, op)};
      if (eq) halves.push_back({times(m, power(small[0], -1.0))});
      int half = 0;
      for (posynomial& p : halves) {
        constraint c{std::move(p), label, lhs_at.line, eq ? ++half : 0};
        c.sense = eq ? relation::eq : relation::le;
        c.side = half == 2 ? small[0] : m;
        c.power = 1.0;
        c.text = text;
        push_constraint(std::move(c), lhs_at);
      }
      return;
    }
    constraint c{std::move(small), std::move(label), lhs_at.line, 0};
    c.sense = eq ? relation::eq : relation::le;
    c.text = text;
    c.large = std::move(large);
    push_constraint(std::move(c), lhs_at);
  }

  // A value's positive and negative parts (the second's coefficients as magnitudes).
  void parts(const value& v, const token& at, posynomial& p, posynomial& q) {
    p.clear();
    q.clear();
    if (v.kind == value::signo) {
      p = v.p;
      q = v.q;
    } else if (v.is_num()) {
      if (v.num > 0.0) p.push_back(term{v.num, {}});
      if (v.num < 0.0) q.push_back(term{-v.num, {}});
    } else {
      p = as_posynomial(v, at);
    }
  }

  // p - q as a value: a number when no variable is left, a posynomial when q is empty.
  static value difference_value(posynomial p, posynomial q) {
    cancel(p, q);
    if (q.empty() && !(p.size() == 1 && p[0].exps.empty()) && !p.empty())
      return posy_value(std::move(p));
    if (constant_only(p) && constant_only(q)) {
      double v = 0.0;
      for (const term& u : p) v += u.coef;
      for (const term& u : q) v -= u.coef;
      return num_value(v);
    }
    value v = posy_value(std::move(p));
    v.kind = value::signo;
    v.q = std::move(q);
    return v;
  }

  // a + b or a - b in a signomial text.
  value signed_sum(const value& a, const token& at, const value& b, const token& bt, bool minus) {
    posynomial ap, aq, bp, bq;
    parts(a, at, ap, aq);
    parts(b, bt, bp, bq);
    for (term& u : minus ? bq : bp) ap.push_back(std::move(u));
    for (term& u : minus ? bp : bq) aq.push_back(std::move(u));
    return difference_value(std::move(ap), std::move(aq));
  }

  // (ap - aq)(bp - bq) = ap bp + aq bq - (ap bq + aq bp); a divisor is a monomial or a number.
  value signed_product(const value& a, const token& at, const token& op, const value& b,
                       const token& bt, bool divide) {
    posynomial ap, aq, bp, bq;
    parts(a, at, ap, aq);
    parts(b, bt, bp, bq);
    if (divide) {
      if (bp.size() + bq.size() != 1)
        fail(bt, "division by a sum of " + terms_of(bp.size() + bq.size()) +
                     " (only a monomial can divide)");
      for (term& u : bp) u = power(u, -1.0);
      for (term& u : bq) u = power(u, -1.0);
    }
    posynomial p = times_all(ap, bp, op), q = times_all(ap, bq, op);
    for (term& u : times_all(aq, bq, op)) p.push_back(std::move(u));
    for (term& u : times_all(aq, bp, op)) q.push_back(std::move(u));
    if (!finite_terms(p) || !finite_terms(q))
      fail(op, "a coefficient or exponent is out of the range of doubles");
    return difference_value(std::move(p), std::move(q));
  }

  // Whether a + b or a * b in a signomial text is a signed one.
  bool signed_operands(const value& a, const value& b) const {
    if (!out_.signomial || (a.is_num() && b.is_num())) return false;
    const auto odd = [](const value& v) {
      return v.kind == value::signo || (v.is_num() && !(v.num > 0.0));
    };
    return odd(a) || odd(b);
  }

  // The value as a posynomial; a power of a sum is multiplied out here.
  posynomial as_posynomial(const value& v, const token& at) {
    if (v.kind == value::signo) fail(at, "a posynomial cannot have a negative term");
    if (v.kind == value::posy) return v.p;
    if (v.kind == value::power) return expand(v);
    if (!(v.num > 0.0)) fail(at, "coefficient " + num_text(v.num) + " is not positive");
    return {term{v.num, {}}};
  }

  // a*b, like terms combined, within the bounds of one expansion.
  posynomial times_all(const posynomial& a, const posynomial& b, const token& at,
                       std::string_view what = "product") {
    const std::string too_many = "expanding this " + std::string(what) + " gives more than " +
                                 std::to_string(max_expansion_terms) + " terms";
    if (!a.empty() && !b.empty() && a.size() + b.size() - 1 > max_expansion_terms)
      fail(at, too_many);
    charge(static_cast<std::uint64_t>(a.size()) * b.size(), at);
    posynomial r;
    if (!times_bounded(a, b, max_expansion_terms, r)) fail(at, too_many);
    return r;
  }

  // factor * base^expo for a whole expo >= 1, multiplied out as base*base*...; the number of
  // terms is checked before any is built where it is known in advance.
  posynomial expand(const value& v) {
    const double e = v.expo;
    if (!(e >= 1.0 && e == std::floor(e)))
      fail(v.expo_at, "a sum can only be raised to a whole power, not " + num_text(e) +
                          ", except in (sum)^p <= monomial");
    const std::size_t cap = max_expansion_terms;
    const std::size_t n = v.p.size();
    // k(n-1) + 1 <= |P^k| (sumsets), and |P^k| = C(n-1+k, k) for independent exponent vectors.
    if (e > static_cast<double>(cap)) fail(v.expo_at, "expanding this power gives more than " +
                                                          std::to_string(cap) + " terms");
    const auto k = static_cast<std::size_t>(e);
    if (k * (n - 1) + 1 > cap)
      fail(v.expo_at, "expanding this power gives more than " + std::to_string(cap) + " terms");
    if (const std::size_t c = power_terms(v.p, k, cap); c > cap)
      fail(v.expo_at, "expanding this power gives more than " + std::to_string(cap) + " terms");
    posynomial r = v.p;
    for (std::size_t j = 1; j < k; ++j) r = times_all(r, v.p, v.expo_at, "power");
    r = times_all(posynomial{v.factor}, r, v.expo_at, "power");
    if (!finite_terms(r))
      fail(v.expo_at, "a coefficient or exponent is out of the range of doubles");
    return r;
  }

  value add(value a, const token& at, value b, const token& bt) {
    if (a.is_num() && b.is_num()) {
      a.num += b.num;
      return a;
    }
    if (signed_operands(a, b)) return signed_sum(a, at, b, bt, false);
    // Appends in place: a long sum is read in time proportional to its terms.
    posynomial p = a.kind == value::posy ? std::move(a.p) : as_posynomial(a, at);
    if (b.kind == value::posy) {
      for (term& u : b.p) p.push_back(std::move(u));
    } else {
      for (term& u : as_posynomial(b, bt)) p.push_back(std::move(u));
    }
    return posy_value(std::move(p));
  }

  value multiply(value a, const token& at, const token& op, value b, const token& bt,
                 bool divide) {
    if (a.is_num() && b.is_num()) {
      if (divide && b.num == 0.0) fail(bt, "division by zero");
      a.num = divide ? a.num / b.num : a.num * b.num;
      if (!std::isfinite(a.num)) fail(op, "the result is out of the range of doubles");
      return a;
    }
    if (divide && b.is_num() && b.num == 0.0) fail(bt, "division by zero");
    if (signed_operands(a, b)) return signed_product(a, at, op, b, bt, divide);
    // A power of a sum times a monomial stays a power, so that it may still be rewritten.
    auto monomial_of = [&](const value& v, const token& t, term& m) {
      if (v.kind == value::power) return false;
      const posynomial p = as_posynomial(v, t);
      if (p.size() != 1) return false;
      m = p[0];
      return true;
    };
    term m;
    if (a.kind == value::power && monomial_of(b, bt, m)) {
      a.factor = times(a.factor, divide ? power(m, -1.0) : m);
      if (!finite_terms({a.factor}))
        fail(op, "a coefficient or exponent is out of the range of doubles");
      return a;
    }
    if (b.kind == value::power && !divide && monomial_of(a, at, m)) {
      b.factor = times(b.factor, m);
      if (!finite_terms({b.factor}))
        fail(op, "a coefficient or exponent is out of the range of doubles");
      return b;
    }
    posynomial l = as_posynomial(a, at);
    posynomial r = as_posynomial(b, bt);
    if (divide) {
      if (r.size() != 1)
        fail(bt, "division by a sum of " + terms_of(r.size()) + " (only a monomial can divide)");
      r[0] = power(r[0], -1.0);
    }
    value out = posy_value(times_all(l, r, op));
    if (!finite_terms(out.p)) fail(op, "a coefficient or exponent is out of the range of doubles");
    return out;
  }

  // expr := product { ('+' | '-') product }
  value expr() {
    token at = peek();
    value a = product();
    while (peek().kind == tok::plus || peek().kind == tok::minus) {
      const token op = next();
      const token bt = peek();
      value b = product();
      if (op.kind == tok::minus) {
        if ((!a.is_num() || !b.is_num()) && out_.signomial) {
          a = signed_sum(a, at, b, bt, true);
          continue;
        }
        if (!a.is_num() || !b.is_num()) fail(op, "a posynomial cannot have a negative term");
        a.num -= b.num;
        continue;
      }
      a = add(std::move(a), at, std::move(b), bt);
    }
    if (a.kind == value::posy) combine(a.p);
    return a;
  }

  // The missing '*' before `t`, or, after a '(' that is never closed, that '('.
  [[noreturn]] void missing_star(const token& t) const {
    if (!open_.empty() && open_.back().unclosed) unclosed(open_.back());
    fail(t, "missing '*' before " + shown(t));
  }
  [[noreturn]] static void unclosed(const token& paren) {
    fail(paren, "this '(' is never closed; add ')'");
  }

  // product := unary { ('*' | '/') unary }
  value product() {
    const token at = peek();
    value a = unary();
    for (;;) {
      const tok k = peek().kind;
      if (k == tok::ident || k == tok::number || k == tok::lparen) missing_star(peek());
      if (k != tok::star && k != tok::slash) return a;
      const token op = next();
      const token bt = peek();
      value b = unary();
      a = multiply(std::move(a), at, op, std::move(b), bt, op.kind == tok::slash);
    }
  }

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
  value unary() {
    const nesting guard(*this, peek());
    if (peek().kind == tok::minus) {
      const token op = next();
      value v = unary();
      if (!v.is_num() && out_.signomial) return signed_product(v, op, op, num_value(-1.0), op, false);
      if (!v.is_num()) fail(op, "a posynomial cannot have a negative term");
      v.num = -v.num;
      return v;
    }
    if (accept(tok::plus)) return unary();
    const token at = peek();
    value base = primary();
    if (!accept(tok::caret)) return base;
    const token et = peek();
    const value e = unary();
    if (!e.is_num()) fail(et, "an exponent must be a number, not an expression in variables");
    if (base.is_num()) {
      const double r = std::pow(base.num, e.num);
      if (std::isnan(r)) fail(at, "the power is not a real number");
      if (!std::isfinite(r)) fail(at, "the power is out of the range of doubles");
      return num_value(r);
    }
    if (base.kind == value::signo) {  // (p - q)^k multiplied out, k whole
      if (!(e.num >= 1.0 && e.num == std::floor(e.num) && e.num <= 64.0))
        fail(et, "a difference can only be raised to a whole power from 1 to 64, not " +
                     num_text(e.num));
      value r = base;
      for (int k = 1; k < static_cast<int>(e.num); ++k) r = signed_product(r, at, et, base, at, false);
      return r;
    }
    if (base.kind == value::power) {  // (f * P^a)^b = f^b * P^(a*b)
      base.factor = power(base.factor, e.num);
      base.expo *= e.num;
      base.expo_at = et;
      if (!finite_terms({base.factor}) || !std::isfinite(base.expo))
        fail(at, "a coefficient or exponent is out of the range of doubles");
      if (base.expo == 1.0) return posy_value(times_all({base.factor}, base.p, et));
      return base;
    }
    if (base.p.size() == 1) {
      base.p[0] = power(base.p[0], e.num);
      if (!finite_terms(base.p))
        fail(at, "a coefficient or exponent is out of the range of doubles");
      check_exponents(base.p, et);
      return base;
    }
    if (e.num == 1.0) return base;
    value v;
    v.kind = value::power;
    v.p = std::move(base.p);
    v.factor = term{1.0, {}};
    v.expo = e.num;
    v.expo_at = et;
    return v;
  }

  // The name's value: an index, a const, a variable, or the mistake of an unknown name.
  value name_value(const token& t) {
    const std::string name(t.text);
    for (auto b = bound_.rbegin(); b != bound_.rend(); ++b)
      if (b->first == name) {
        if (peek().kind == tok::lbrack) fail(peek(), "'" + name + "' is an index, not an array");
        return num_value(static_cast<double>(b->second));
      }
    if (const auto c = consts_.find(name); c != consts_.end()) {
      const const_def& d = c->second;
      if (d.dims.empty()) {
        if (peek().kind == tok::lbrack)
          fail(peek(), "'" + name + "' is a single value, not an array");
        return num_value(d.values[0]);
      }
      if (!accept(tok::lbrack)) fail(t, "'" + name + "' is an array; write " + name + "[i]");
      return num_value(d.values[element(name, d.dims, indices(), t)]);
    }
    if (const auto v = var_index_.find(name); v != var_index_.end()) {
      if (peek().kind == tok::lbrack)
        fail(peek(), "'" + name + "' is a single variable, not an array");
      return posy_value({term{1.0, {{v->second, 1.0}}}});
    }
    if (const auto a = var_arrays_.find(name); a != var_arrays_.end()) {
      if (!accept(tok::lbrack)) fail(t, "'" + name + "' is an array; write " + name + "[i]");
      const std::size_t k = element(name, a->second.dims, indices(), t);
      return posy_value({term{1.0, {{a->second.first + static_cast<int>(k), 1.0}}}});
    }
    if (is_keyword(t.text)) fail(t, "'" + name + "' is a keyword, not a variable");
    if (peek().kind == tok::lparen)
      fail(t, "no function '" + name + "' in a GP; write products and powers (sqrt(x) is x^0.5)");
    if (const auto l = later_.find(name); l != later_.end() && l->second.first >= t.line)
      fail(t, std::string(l->second.second ? "const" : "variable") + " '" + name +
                  "' is used before its " + (l->second.second ? "definition" : "declaration") +
                  " on line " + std::to_string(l->second.first) + "; move that line up");
    std::string best;
    std::size_t best_d = name.size() <= 1 ? 0 : name.size() <= 5 ? 1 : 2;
    auto consider = [&](const std::string& cand) {
      if (cand == name) return;
      const std::size_t d = distance(name, cand);
      if (d <= best_d && (best.empty() || d < best_d)) {
        best = cand;
        best_d = d;
      }
    };
    for (const auto& b : bound_) consider(b.first);
    for (const auto& [n, line] : declared_) consider(n);
    fail(t, "unknown variable '" + name + "'" + (best.empty() ? "" : "; did you mean '" + best + "'?"));
  }

  // primary := number | name ['[' indices ']'] | '(' expr ')' | (sum | prod) '(' bindings expr ')'
  value primary() {
    const token t = next();
    switch (t.kind) {
      case tok::number:
        return num_value(t.value);
      case tok::ident:
        if ((t.text == "sum" || t.text == "prod") && peek().kind == tok::lparen) return fold(t);
        return name_value(t);
      case tok::lparen: {
        open_.push_back(t);
        value v = expr();
        if (peek().kind != tok::rparen) {
          if (t.unclosed) unclosed(t);
          const token& u = peek();
          if (u.kind == tok::ident || u.kind == tok::number || u.kind == tok::lparen)
            missing_star(u);
          fail(u, "expected ')' but found " + shown(u));
        }
        open_.pop_back();
        ++pos_;
        return v;
      }
      default:
        fail(t, "expected a number, a variable or '(' but found " + shown(t));
    }
  }

  // sum(i = lo..hi, ..., body) and prod(...): the body read once for each value of the bindings.
  value fold(const token& op) {
    const token paren = next();
    if (paren.unclosed) unclosed(paren);
    const bool is_sum = op.text == "sum";
    const std::size_t depth = bound_.size();
    const std::vector<binding> bs = bindings(false);
    const std::size_t body = pos_;
    // The end of the body: the ')' of the fold.
    std::size_t end = body;
    for (int d = 0; end < t_.size() - 1; ++end) {
      const tok k = t_[end].kind;
      if (k == tok::lparen) ++d;
      if (k == tok::rparen && d-- == 0) break;
    }
    value acc = num_value(is_sum ? 0.0 : 1.0);
    bool first = true;
    // A product of monomials is gathered in `gathered` (the coefficient and each variable's
    // exponent, summed in the order of the factors), so that n factors take n log n steps instead
    // of the n^2 of merging each into a growing term; the first factor that is no monomial ends
    // the gathering. The verdicts are multiply's, at the same factor.
    bool gathering = false;
    double coef = 1.0;
    std::map<int, double> gathered;
    auto end_gathering = [&] {
      if (!gathering) return;
      term& t = acc.p[0];
      t.coef = coef;
      t.exps.clear();
      for (const auto& [var, e] : gathered)
        if (e != 0.0) t.exps.emplace_back(var, e);
      gathering = false;
    };
    iterate(bs, 0, [&] {
      charge(end - body, op);
      pos_ = body;
      const token at = peek();
      value v = expr();
      const bool monomials = !is_sum && !first && v.kind == value::posy && v.p.size() == 1 &&
                             acc.kind == value::posy && acc.p.size() == 1;
      if (monomials) {
        if (!gathering) {
          gathering = true;
          coef = acc.p[0].coef;
          gathered.clear();
          for (const auto& [var, e] : acc.p[0].exps) gathered.emplace(var, e);
        }
        charge(1, op);  // one product of two terms, as multiply counts it
        coef *= v.p[0].coef;
        bool finite = std::isfinite(coef) && coef > 0.0;
        for (const auto& [var, e] : v.p[0].exps) finite = std::isfinite(gathered[var] += e) && finite;
        if (!finite) fail(op, "a coefficient or exponent is out of the range of doubles");
      } else if (first) {
        acc = std::move(v);
        first = false;
      } else if (is_sum) {
        acc = add(std::move(acc), op, std::move(v), at);
      } else {
        end_gathering();
        acc = multiply(std::move(acc), op, op, std::move(v), at, false);
      }
      if (peek().kind != tok::rparen) fail(peek(), "expected ')' but found " + shown(peek()));
    });
    end_gathering();
    bound_.resize(depth);
    pos_ = end;
    expect(tok::rparen, "')'");
    if (acc.kind == value::posy) combine(acc.p);
    return acc;
  }

  std::vector<token> t_;
  std::size_t pos_ = 0;
  std::vector<diagnostic>& diags_;
  model& out_;
  bool limits_;                          // the limits of gpdual's reader are mistakes
  std::map<std::string, int> declared_;  // name -> line of its declaration
  std::map<std::string, int> var_index_;
  std::map<std::string, var_array> var_arrays_;
  std::map<std::string, const_def> consts_;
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

}  // namespace

std::vector<diagnostic> parse(std::string_view text, model& out, bool solver_limits) {
  return parse(text, out, solver_limits, {});
}

std::vector<const_value> consts_of(std::string_view text, const std::vector<const_value>& set) {
  model out;
  std::vector<diagnostic> diags;
  std::deque<std::string> messages;
  parser p(lex(text, messages), diags, out, false, set.empty() ? nullptr : &set);
  p.run();
  if (diags.empty()) p.unused_values();
  if (!diags.empty()) return {};
  return p.const_values();
}

std::vector<diagnostic> parse(std::string_view text, model& out, bool solver_limits,
                              const std::vector<const_value>& set) {
  out = model{};
  std::vector<diagnostic> diags;
  std::deque<std::string> messages;  // tokens keep views of them, so they never move
  std::vector<token> toks = lex(text, messages);
  parser p(std::move(toks), diags, out, solver_limits, set.empty() ? nullptr : &set);
  p.run();
  if (diags.empty()) p.unused_values();
  std::stable_sort(diags.begin(), diags.end(), [](const diagnostic& a, const diagnostic& b) {
    return a.line != b.line ? a.line < b.line : a.column < b.column;
  });
  return diags;
}

std::string format(std::string_view file, const diagnostic& d) {
  return std::string(file) + ":" + std::to_string(d.line) + ":" + std::to_string(d.column) +
         ": error: " + d.message;
}

}  // namespace gpdual::modeltext
