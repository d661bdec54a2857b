// The parser of the model language: statements, declarations and constraints read from the
// tokens, each mistake at its line and column, and the entry points parse and consts_of.
#include <algorithm>
#include <cmath>
#include <deque>
#include <optional>

#include "lang/algebra.hpp"
#include "lang/parser.hpp"

namespace gpdual::modeltext {

// The token list must end with the end token, as the result of lex() does: raw() returns the last
// token for every position past the end. The scan below runs before any statement is parsed and
// fills later_ with a line and a flag, true for a const and false for a variable.
parser::parser(std::vector<token> toks, std::vector<diagnostic>& diags, model& out, bool limits,
               const std::vector<const_value>* set)
    : t_(std::move(toks)), diags_(diags), out_(out), limits_(limits), set_(set) {
  // Where each name is declared, for a use that comes before its declaration.
  for (std::size_t j = 0; j + 1 < t_.size(); ++j) {
    // Only a name that opens a statement counts, so a word such as 'const' in the middle of a line
    // declares nothing here. The loop stops one short of the end, which keeps t_[j + 1] valid
    // below.
    if (!(j == 0 || t_[j - 1].kind == tok::newline) || t_[j].kind != tok::ident) continue;
    const std::string_view w = t_[j].text;
    if (w == "const" && t_[j + 1].kind == tok::ident) {
      // emplace keeps the first entry, so a name declared twice is remembered at its first line.
      later_.emplace(std::string(t_[j + 1].text), std::pair{t_[j + 1].line, true});
    } else if (w == "variables" || w == "variable") {
      int depth = 0;
      for (std::size_t q = j + 1; q < t_.size() && t_[q].kind != tok::newline; ++q) {
        if (t_[q].kind == tok::lbrack) ++depth;
        if (t_[q].kind == tok::rbrack) --depth;
        // Names inside brackets are range bounds or units, not declarations: from "x[1..n], y
        // [kg]" this records x and y but neither n nor kg.
        if (depth == 0 && t_[q].kind == tok::ident)
          later_.emplace(std::string(t_[q].text), std::pair{t_[q].line, false});
      }
    }
  }
}

// Parses statement by statement. A mistake inside one is thrown as a parse_error, recorded here,
// and parsing goes on at the next line, so one run can report a mistake for several statements.
// The checks on the whole model, such as the missing objective and the totals, follow once the
// loop ends.
void parser::run() {
  int objective_line = 0;
  std::size_t terms = 0;
  // The loop looks at tokens through raw() because peek() throws on a `bad` token, and here that
  // would happen outside the try block. Inside statement() the same token is caught and reported.
  while (raw().kind != tok::eof) {
    if (raw().kind == tok::newline) {
      ++pos_;
      continue;
    }
    const token start = raw();
    // A statement abandoned by an exception may leave these set, for example index bindings of a
    // 'for' that never finished, so each statement starts by clearing them.
    bound_.clear();
    open_.clear();
    depth_ = 0;
    unit_may_follow_ = false;
    try {
      statement(objective_line);
      if (peek().kind != tok::newline && peek().kind != tok::eof)
        fail(peek(), "unexpected " + shown(peek()) + " after the end of the statement");
    } catch (const parse_error& e) {
      // The rest of the line is skipped with raw(), so further unreadable tokens in it add no
      // messages: one statement gives one diagnostic. The line break itself is left for the next
      // turn of the loop.
      diags_.push_back({e.line, e.col, e.message});
      while (raw().kind != tok::newline && raw().kind != tok::eof) ++pos_;
      // charge() sets stop_ when the work of the whole parse is used up. Later statements would
      // only fail in the same way, so the loop ends.
      if (stop_) break;
    }
    const std::size_t now = terms_ + out_.objective.size();
    // This reports the total at the statement that took it past the limit, and once only.
    // Requiring now > terms keeps the blame off a statement that added no terms, and
    // push_constraint() may already have set terms_reported_ from inside a 'for'.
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
  // variable_units grows only when a variable with a unit is declared, so it can be shorter than
  // variables. Padding it with empty strings gives both lists the same length; in a model without
  // units it stays empty.
  if (!out_.variable_units.empty()) out_.variable_units.resize(out_.variables.size());
  // An array that does not fit is refused where it is declared and sets variables_reported_. Plain
  // names are added even past the solver's limit, so that this message can give their exact
  // number.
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

const token& parser::raw(std::size_t ahead) const {
  // A position past the end gives the last token again, so looking ahead near the end of the text
  // needs no check by the caller.
  return t_[std::min(pos_ + ahead, t_.size() - 1)];
}

// The next token; one that could not be read is the statement's mistake.
const token& parser::peek(std::size_t ahead) const {
  const token& t = raw(ahead);
  if (t.kind == tok::bad) fail(t, std::string(t.text));
  return t;
}

const token& parser::next() {
  // Called for its exception: an unreadable token must be reported, not consumed. The end token is
  // returned without moving on, so pos_ stays a valid index.
  peek();
  return t_[pos_ < t_.size() - 1 ? pos_++ : pos_];
}

// Moves past the token only when it matches. The end token must not be passed as k, since pos_
// advances here without the bound that next() keeps.
bool parser::accept(tok k) {
  if (peek().kind != k) return false;
  ++pos_;
  return true;
}

void parser::expect(tok k, std::string_view what) {
  if (!accept(k)) fail(peek(), "expected " + std::string(what) + " but found " + shown(peek()));
}

// The bounds that hold for every parse: past them the text is refused at once, so that no input
// takes unbounded memory or time. With the solver's limits they are the limits themselves.
std::size_t parser::cap_variables() const {
  return limits_ ? static_cast<std::size_t>(max_rows - 1) : max_text_variables;
}

std::size_t parser::cap_constraints() const {
  return limits_ ? static_cast<std::size_t>(max_constraints) : max_text_constraints;
}

std::size_t parser::cap_terms() const {
  return limits_ ? static_cast<std::size_t>(max_terms) : max_text_terms;
}

std::string parser::cap_reason() const {
  return limits_ ? "the solver takes at most " : "a model text holds at most ";
}

// Refuses an exponent that no double arithmetic solves (gpdual::largest_exponent and
// smallest_exponent say why), naming its variable; `at` is where the mistake is reported.
void parser::check_exponents(const posynomial& p, const token& at) const {
  for (const term& t : p)
    for (const auto& [v, e] : t.exps) {
      // The result is 0 for a usable exponent, positive for one too large and negative for one too
      // small. The first offending term ends the check, because fail() throws.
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
void parser::charge(std::uint64_t steps, const token& at) {
  // work_ adds up over the whole parse and is not reset between statements, so many moderate
  // expansions are bounded just as one huge one is. stop_ has to be set before fail() throws, or
  // run() would carry on with the next line.
  work_ += steps;
  if (work_ > max_expansion_work) {
    stop_ = true;
    fail(at, "the expansion takes more than " + std::to_string(max_expansion_work) +
                 " steps; write the model with fewer or smaller products and ranges");
  }
}

void parser::declare(const token& name, std::string_view kind_of) {
  if (is_keyword(name.text))
    fail(name, "'" + std::string(name.text) + "' is a keyword and cannot name a " +
                   std::string(kind_of));
  const auto it = declared_.find(std::string(name.text));
  if (it != declared_.end())
    fail(name, "'" + std::string(name.text) + "' is already declared on line " +
                   std::to_string(it->second));
  for (const auto& b : bound_)
    if (b.first == name.text) fail(name, "'" + b.first + "' is already an index here");
  // Variables and consts share this one map, so a const cannot take the name of a variable or the
  // other way round. The line is kept for the message about a second declaration.
  declared_.emplace(std::string(name.text), name.line);
}

// A whole number of the text: a range bound or an index.
std::int64_t parser::whole(const token& at, const value& v, std::string_view what) {
  if (!v.is_num())
    fail(at, std::string(what) + " must be a number, not an expression in variables");
  if (!v.u.dimensionless())
    fail(at, std::string(what) + " must be a pure number, not a quantity in " + unit_text(v.u));
  // Written as a negated equality so that NaN is refused too; an infinity equals its own floor but
  // fails the size test. The bound of 1e9 makes the cast exact and keeps hi - lo + 1 well inside
  // 64 bits.
  if (!(v.num == std::floor(v.num)) || std::abs(v.num) > 1e9)
    fail(at, std::string(what) + " must be a whole number, not " + num_text(v.num));
  return static_cast<std::int64_t>(v.num);
}

// Both bounds are full expressions, evaluated with the index values in force at the time. The
// range is returned even when hi is below lo: shape() refuses that for a declaration, while this
// method leaves it to its caller.
extent parser::range() {
  const token lo_at = peek();
  const std::int64_t lo = whole(lo_at, expr(), "a bound of a range");
  expect(tok::dotdot, "'..' of a range lo..hi");
  const token hi_at = peek();
  const std::int64_t hi = whole(hi_at, expr(), "a bound of a range");
  return {lo, hi};
}

// '[' range {',' range} ']' of a declaration; the number of elements is checked against `cap`.
std::vector<extent> parser::shape(std::size_t cap, std::size_t& count) {
  std::vector<extent> dims;
  count = 1;
  do {
    const token at = peek();
    const extent e = range();
    if (e.second < e.first)
      fail(at, "the range " + std::to_string(e.first) + ".." + std::to_string(e.second) +
                   " is empty");
    const auto len = static_cast<std::size_t>(e.second - e.first + 1);
    // The test divides instead of multiplying, so the product cannot overflow. With cap 10 and
    // [1..3, 1..4], count is 3 after the first range; then 10 / 4 is 2 and 3 > 2, so count becomes
    // 11. Once at cap + 1 it stays there for all later ranges. len is at least 1, as empty ranges
    // were refused above.
    if (len > cap || count > cap / len) count = cap + 1;
    else count *= len;
    dims.push_back(e);
  } while (accept(tok::comma));
  expect(tok::rbrack, "']'");
  return dims;
}

// Position of element `ix` in row-major order, or a mistake at `at`.
std::size_t parser::element(const std::string& name, const std::vector<extent>& dims,
                            const std::vector<std::int64_t>& ix, const token& at) {
  if (ix.size() != dims.size())
    fail(at, "'" + name + "' takes " + std::to_string(dims.size()) +
                 (dims.size() == 1 ? " index" : " indices") + ", not " +
                 std::to_string(ix.size()));
  // Each step multiplies by the extent of the dimension and adds the offset in it, so the last
  // index runs fastest. For [1..3, 0..2] and the element [2,1], k goes 0, then 1, then 1 * 3 + 1 =
  // 4. variables_statement() creates the names in this same order, and element_suffix() is the
  // inverse.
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
std::vector<std::int64_t> parser::indices() {
  // The '[' is already consumed by the caller. An index may be any expression with a whole value,
  // so an index name bound by a 'for' can stand in it.
  std::vector<std::int64_t> ix;
  do {
    const token at = peek();
    ix.push_back(whole(at, expr(), "an index"));
  } while (accept(tok::comma));
  expect(tok::rbrack, "']'");
  return ix;
}

void parser::variables_statement() {
  if (peek().kind != tok::ident)
    fail(peek(), "expected a variable name but found " + shown(peek()));
  // The comma between names is optional: "x y, z" declares three variables. For that reason a unit
  // needs brackets here, since in "x m" the m would be one more variable.
  while (peek().kind == tok::ident) {
    const token name = next();
    declare(name, "variable");
    const std::string base(name.text);
    // The subtraction is held at 0 because plain names can take the list past the solver's limit;
    // an unsigned difference would otherwise wrap to a huge room.
    const std::size_t room = cap_variables() - std::min(cap_variables(), out_.variables.size());
    const std::size_t first = out_.variables.size();
    // Both a shape and a unit open with '[', so unit_bracket() looks ahead: x[1..3] goes this way,
    // x[m/s] is a plain variable whose unit is read further down, and x[1..3][m/s] uses both.
    if (peek().kind == tok::lbrack && !unit_bracket()) {
      ++pos_;
      std::size_t count = 0;
      const std::vector<extent> dims = shape(room, count);
      // shape() stops counting at room + 1, so the true size is unknown and the message can only
      // say "more than". The test comes before the names are built, so a vast range costs no
      // memory.
      if (count > room) {
        variables_reported_ = limits_;
        fail(name, "too many variables: more than " + std::to_string(cap_variables()) + " (" +
                       cap_reason() + std::to_string(cap_variables()) + ")");
      }
      // Stores where the array starts, so it must come before the loop that appends the names:
      // element k of the array is then the variable at that position plus k.
      var_arrays_.emplace(base, var_array{dims, static_cast<int>(out_.variables.size())});
      std::vector<std::int64_t> ix(dims.size());
      for (std::size_t d = 0; d < dims.size(); ++d) ix[d] = dims[d].first;
      // The indices advance like an odometer with the last one fastest: x[1..2,0..1] gives x[1,0],
      // x[1,1], x[2,0], x[2,1]. A dimension at its upper bound returns to its lower one and
      // carries into the dimension before it.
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
      // Under the solver's limits the name is added all the same and run() reports the final
      // total. Without them nothing later checks the number, so it is refused here.
      if (room == 0 && !limits_)
        fail(name, "too many variables: more than " + std::to_string(cap_variables()) + " (" +
                       cap_reason() + std::to_string(cap_variables()) + ")");
      var_index_.emplace(base, static_cast<int>(out_.variables.size()));
      out_.variables.push_back(base);
    }
    if (peek().kind == tok::lbrack) {
      unit u = bracketed_unit();
      if (!u.none()) {
        out_.has_units = true;
        // The entries of earlier variables declared without a unit become empty strings, which
        // keeps positions in the two lists aligned. The loop below then gives every element of an
        // array the same text.
        out_.variable_units.resize(out_.variables.size());
        const std::string text = unit_text(u);
        for (std::size_t v = first; v < out_.variables.size(); ++v) out_.variable_units[v] = text;
        if (const auto a = var_arrays_.find(base); a != var_arrays_.end()) a->second.u = u;
        // The key is the position of the first element only, even for an array, whose other
        // elements find the unit through var_arrays_. u is moved here, so this line has to stay
        // after the other uses of it.
        var_units_.emplace(static_cast<int>(first), std::move(u));
      }
    }
    if (accept(tok::comma) && peek().kind != tok::ident)
      fail(peek(), "expected a variable name but found " + shown(peek()));
  }
}

void parser::const_statement() {
  if (peek().kind != tok::ident) fail(peek(), "expected a name but found " + shown(peek()));
  const token name = next();
  const_def def;
  def.line = name.line;
  std::size_t count = 1;
  // Without a shape, dims stays empty, and that is what separates a single value from an array
  // below and in element_suffix().
  if (accept(tok::lbrack)) def.dims = shape(max_text_terms, count);
  expect(tok::assign, "'='");
  if (def.dims.empty()) {
    const token at = peek();
    // Set only around this one expression. If expr() throws, run() clears the flag before the next
    // statement.
    unit_may_follow_ = true;
    const value v = expr();
    unit_may_follow_ = false;
    if (!v.is_num()) fail(at, "the value of a const must not depend on variables");
    // The value in its own unit (the expression's times the one written after it).
    def.values.push_back(v.u.none() ? v.num : v.num / v.u.scale);
    def.u = unit_product(v.u, written_unit());
  } else {
    const std::string whole_name = std::string(name.text) + extents_text(def.dims);
    if (count > max_text_terms)
      fail(name, "too many values: more than " + std::to_string(max_text_terms));
    expect(tok::lparen, "'(' before the values of " + whole_name);
    unit first;
    std::string first_text;
    do {
      const token at = peek();
      const value v = expr();
      if (!v.is_num()) fail(at, "the value of a const must not depend on variables");
      // Tested before the value is stored, so the message points at the first surplus value. Too
      // few values can only be known at the closing parenthesis and are reported after the loop.
      if (def.values.size() == count)
        fail(at, whole_name + " takes " + std::to_string(count) + " values; this is one more");
      // The first value sets the unit of the whole array, and later ones must agree with its
      // dimension. When neither has a unit there is nothing to compare.
      if (def.values.empty()) {
        first = v.u;
        first_text = source_from(at);
      } else if (!first.none() || !v.u.none()) {
        same_dimension_of(first, first_text, v.u, source_from(at), at,
                          "the values of " + whole_name);
      }
      // Every value is divided by the scale of the first, so all share one unit: with a first
      // scale of 1000, values arriving as 1000 and 500 are kept as 1 and 0.5.
      def.values.push_back(first.none() ? v.num : v.num / first.scale);
    } while (accept(tok::comma));
    if (def.values.size() < count)
      fail(peek(), whole_name + " takes " + std::to_string(count) + " values, not " +
                       std::to_string(def.values.size()));
    expect(tok::rparen, "')'");
    def.u = unit_product(first, written_unit());
  }
  if (!def.u.none()) out_.has_units = true;
  // The name is entered only after its values were read, so a mistake in them leaves it
  // undeclared. Replacements must be applied before def is moved into consts_; they are plain
  // numbers in the const's own unit, as the stored values are.
  declare(name, "const");
  replace_values(std::string(name.text), def);
  consts_.emplace(std::string(name.text), std::move(def));
}

// Whether the '[' at pos_ opens a unit: a shape holds a range, lo..hi.
bool parser::unit_bracket() const {
  // Only a '..' at the outermost bracket level marks a shape. With none, as in x[3] or an unclosed
  // bracket, the answer is a unit, and the unit parser then reports what is wrong. Token kinds are
  // read directly, so an unreadable token does not throw here.
  int depth = 0;
  for (std::size_t q = pos_; q < t_.size(); ++q) {
    const tok k = t_[q].kind;
    if (k == tok::newline || k == tok::eof) return true;
    if (k == tok::lbrack) ++depth;
    if (k == tok::rbrack && --depth == 0) return true;
    if (k == tok::dotdot && depth == 1) return false;
  }
  return true;
}

unit parser::bracketed_unit() {
  expect(tok::lbrack, "'['");
  unit u = unit_expr();
  expect(tok::rbrack, "']' after the unit");
  return u;
}

// Factors combine from left to right, so m/s*kg is (m/s)*kg; a denominator of two factors needs
// parentheses.
unit parser::unit_expr() {
  const token at = peek();
  unit u = unit_factor();
  while (peek().kind == tok::star || peek().kind == tok::slash) {
    const bool divide = next().kind == tok::slash;
    u = unit_product(u, unit_factor(), divide ? -1.0 : 1.0);
  }
  // Repeated powers can drive the scale to 0 or infinity and the exponents of the dimension beyond
  // use. isnormal also refuses subnormal scales, which have lost digits and would spoil each value
  // divided by them. A unit in parentheses passes through here as well, so it is checked on its
  // own.
  const bool finite = std::all_of(u.dim.begin(), u.dim.end(), [](double e) {
    return std::isfinite(e) && std::abs(e) <= 1e6;
  });
  if (!(finite && std::isfinite(u.scale) && u.scale > 0.0 && std::isnormal(u.scale)))
    fail(at, "this unit's size or dimension is out of the range of doubles");
  return u;
}

unit parser::unit_factor() {
  const token t = next();
  unit u;
  if (t.kind == tok::lparen) {
    u = unit_expr();
    expect(tok::rparen, "')'");
  } else if (t.kind == tok::ident) {
    std::optional<unit> s = unit_of_symbol(t.text);
    if (!s) {
      const std::string name(t.text);
      // A const, a variable or a keyword where a unit is expected gets the message of
      // missing_star() instead of the one about unknown units. A name that is both a unit symbol
      // and declared does not reach this, because the symbol is looked up first.
      if (declared_.count(name) != 0 || is_keyword(t.text)) missing_star(t);
      fail(t, "unknown unit '" + name +
                  "'; a unit is a product of powers of symbols such as m, kg, s, N, Pa, W, ft, "
                  "lbf, h, with SI prefixes (km, ms, kN, MPa)");
    }
    u = std::move(*s);
  } else if (!(t.kind == tok::number && t.value == 1.0)) {
    fail(t, "expected a unit but found " + shown(t));
  }
  // The power belongs to this factor alone, so m/s^2 is m/(s^2). Reading it with unary() admits a
  // sign, as in s^-1.
  if (accept(tok::caret)) {
    const token et = peek();
    const value e = unary();
    if (!e.is_num() || !e.u.none()) fail(et, "the exponent of a unit must be a number");
    u = unit_power(u, e.num);
  }
  return u;
}

// Reads the unit after a const's value, with or without brackets, and consumes nothing when there
// is none. Without brackets it has to begin with a symbol.
unit parser::written_unit() {
  if (peek().kind == tok::lbrack) return bracketed_unit();
  if (peek().kind == tok::ident) return unit_expr();
  return {};
}

void parser::same_dimension_of(const unit& a, const std::string& a_text, const unit& b,
                               const std::string& b_text, const token& at,
                               std::string_view what) const {
  if (same_dimension(a, b)) return;
  fail(at, "units: " + std::string(what) + ": " + a_text + " is in " + dimension_text(a) +
               " and " + b_text + " in " + dimension_text(b) + "; they need one dimension");
}

// The values given for const `name` (or its elements) in place of the text's.
void parser::replace_values(const std::string& name, const_def& def) {
  if (set_ == nullptr) return;
  for (std::size_t k = 0; k < def.values.size(); ++k) {
    const std::string element = name + element_suffix(def.dims, k);
    for (std::size_t i = 0; i < set_->size(); ++i) {
      // Names must match exactly as element_suffix() spells them, "x[1,-2]" without blanks. If the
      // set gives a name twice, the later value wins and both entries count as used.
      if ((*set_)[i].name != element) continue;
      def.values[k] = (*set_)[i].value;
      used_.insert(i);
    }
  }
}

// The consts as defined so far, elements written out.
std::vector<const_value> parser::const_values() const {
  std::vector<std::pair<int, const_value>> out;
  for (const auto& [name, def] : consts_) {
    for (std::size_t k = 0; k < def.values.size(); ++k)
      out.push_back({def.line, {name + element_suffix(def.dims, k), def.values[k]}});
  }
  // consts_ is walked in its own order, so the sort by line restores the order of the text. It has
  // to be stable: the elements of an array share one line and must keep their row-major order.
  std::stable_sort(out.begin(), out.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<const_value> v;
  for (auto& [line, c] : out) v.push_back(std::move(c));
  return v;
}

// The names given in `set` that name no const of the text.
void parser::unused_values() {
  // Meaningful only after a parse without mistakes, as both callers ensure: a const whose
  // statement failed never reached replace_values(), and its name would wrongly be reported as
  // absent. The position 0, 0 stands for no place in the text.
  if (set_ == nullptr) return;
  for (std::size_t i = 0; i < set_->size(); ++i) {
    if (used_.count(i) == 0)
      diags_.push_back({0, 0, "no const '" + (*set_)[i].name + "' in the model to set"});
  }
}

// "" for a single value, else "[i]" or "[i,j]" of element k in row-major order.
std::string parser::element_suffix(const std::vector<extent>& dims, std::size_t k) {
  if (dims.empty()) return {};
  std::vector<std::int64_t> ix(dims.size());
  // The remainder gives the last index first and the quotient carries to the dimension before it.
  // For [1..3, 0..2] and k = 4: 4 % 3 = 1 gives the index 1, then k is 1 and gives 1 + 1 = 2, so
  // the result is "[2,1]".
  for (std::size_t d = dims.size(); d-- > 0;) {
    const auto size = static_cast<std::size_t>(dims[d].second - dims[d].first + 1);
    ix[d] = dims[d].first + static_cast<std::int64_t>(k % size);
    k /= size;
  }
  std::string s = "[";
  for (std::size_t d = 0; d < ix.size(); ++d) s += (d ? "," : "") + std::to_string(ix[d]);
  return s + "]";
}

// Chooses the statement by its first word; whatever matches none is read as a constraint. `first`
// refers into t_, which does not change during the parse, so it stays valid while pos_ moves.
void parser::statement(int& objective_line) {
  const token& first = peek();
  const auto word = [&first](std::string_view w) {
    return first.kind == tok::ident && first.text == w;
  };
  // `signomial` alone on a line, and in a signomial text `start NAME = VALUE`: no constraint
  // reads so.
  if (word("signomial") && (peek(1).kind == tok::newline || peek(1).kind == tok::eof)) {
    ++pos_;
    // Affects only what follows: constraints and 'start' lines before this line are read by the
    // rules of a plain geometric program.
    out_.signomial = true;
  } else if (out_.signomial && word("start") && peek(1).kind == tok::ident) {
    ++pos_;
    start_statement();
  } else if (word("variables") || word("variable")) {
    ++pos_;
    variables_statement();
  } else if (word("const")) {
    ++pos_;
    const_statement();
  } else if (word("minimize") || word("maximize")) {
    ++pos_;
    objective_statement(first, objective_line);
  } else if (word("subject")) {
    ++pos_;
    if (!(peek().kind == tok::ident && peek().text == "to"))
      fail(peek(), "expected 'to' after 'subject' but found " + shown(peek()));
    ++pos_;
    accept(tok::colon);
  } else {
    labelled_constraint();
  }
}

// minimize f or maximize m, `first` its keyword.
void parser::objective_statement(const token& first, int& objective_line) {
  if (objective_line != 0)
    fail(first, "a second objective (the first is on line " + std::to_string(objective_line) + ")");
  // Set before the expression is read, so that an objective with a mistake is not also reported as
  // missing at the end of run().
  objective_line = first.line;  // also when its expression has a mistake
  const bool maximize = first.text == "maximize";
  const token at = peek();
  value ov = expr();
  // Copied first, because shifted_objective() returns a value built from the terms alone and the
  // unit would be lost.
  const unit ou = ov.u;
  if (ov.kind == value::signo && !maximize) ov = shifted_objective(std::move(ov), at);
  posynomial p = as_posynomial(ov, at);
  if (is_comparison(peek().kind)) fail(peek(), "the objective is a posynomial, not a constraint");
  // An objective with units is given in the unit of its first term.
  if (!ou.none()) {
    out_.objective_units = unit_text(ou);
    if (ou.scale != 1.0) {
      // Coefficients include the scale of the unit, so they and the shift are divided by the same
      // number; otherwise the constant taken off would be in another unit than the terms.
      for (term& u : p) u.coef /= ou.scale;
      out_.shift /= ou.scale;
    }
  }
  if (maximize) {
    if (p.size() != 1)
      fail(at, "'maximize' takes a monomial, not a sum of " + terms_of(p.size()) +
                   " (minimize its reciprocal when that is a posynomial)");
    // A monomial is maximized by minimizing its reciprocal: for 2*x the stored objective is
    // 0.5*x^-1. out_.maximize records that it was turned over. A sum has no such reciprocal, hence
    // the size test before.
    p[0] = power(p[0], -1.0);
  }
  if (!finite_terms(p)) fail(at, "a coefficient or exponent is out of the range of doubles");
  check_exponents(p, at);
  out_.objective = std::move(p);
  out_.maximize = maximize;
  out_.objective_text = source_from(at);
}

// P - c of a signomial text: P is minimized and c taken off its value; P - Q with variables in Q
// is not.
value parser::shifted_objective(value ov, const token& at) {
  if (!constant_only(ov.q))
    fail(at, "a signomial objective may subtract a constant only; for minimize P - Q write "
             "minimize s with P <= s + Q (s > 0)");
  if (ov.p.empty()) fail(at, "the objective has no term with variables");
  // For x + y - 3 the posynomial x + y is kept and the shift becomes -3. Adding a constant does
  // not move the minimum, so only the reported value needs it.
  for (const term& u : ov.q) out_.shift -= u.coef;
  return posy_value(std::move(ov.p));
}

// start NAME = VALUE: a start value of a signomial model's variable.
void parser::start_statement() {
  const token at = peek();
  const value v = primary();
  // Recognizes a bare variable or array element: one term, one exponent equal to 1, and a
  // coefficient equal to the scale of its unit. The last matters because a variable in a unit of
  // scale 1000 is read as 1000 * x.
  if (!(v.kind == value::posy && v.p.size() == 1 && v.p[0].coef == v.u.scale &&
        v.p[0].exps.size() == 1 && v.p[0].exps[0].second == 1.0))
    fail(at, "'start' takes a variable, not " + source_from(at));
  expect(tok::assign, "'='");
  const token vt = peek();
  const value x = expr();
  if (!x.is_num()) fail(vt, "a start value must be a number");
  if (!x.u.none())
    fail(vt, "a start value is the variable's number in its declared unit, not a quantity");
  // The negated test refuses NaN along with zero and negative numbers.
  if (!(x.num > 0.0)) fail(vt, "a start value must be positive, not " + num_text(x.num));
  out_.start.emplace_back(v.p[0].exps[0].first, x.num);
}

// [for bindings ':'] [label ':'] constraint
void parser::labelled_constraint() {
  const token& first = peek();
  const nesting guard(*this, first);
  if (first.kind == tok::ident && first.text == "for") {
    const token for_at = next();
    const std::size_t depth = bound_.size();
    std::vector<binding> bs = bindings(true);
    // The body is parsed again from its tokens for each combination of index values, so pos_ is
    // set back to this place every time. That lets labels, indices and inner ranges depend on the
    // current values.
    const std::size_t body = pos_;
    std::size_t end = body;
    while (t_[end].kind != tok::newline && t_[end].kind != tok::eof) ++end;
    iterate(bs, 0, [&] {
      // The cost of a turn is the number of tokens in the body, charged before it is parsed, so a
      // huge range stops early even if its body is short.
      charge(end - body, for_at);
      pos_ = body;
      labelled_constraint();
      if (peek().kind != tok::newline && peek().kind != tok::eof)
        fail(peek(), "unexpected " + shown(peek()) + " after the end of the statement");
    });
    // Needed when the body never ran, since pos_ then does not stand at the end of the line, which
    // run() requires after a statement.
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
    // Compared after the indices are filled in, so a label in a 'for' that repeats the same
    // written index on every turn is caught here as used twice.
    const auto [it, fresh] = labels_.emplace(label, label_at.line);
    if (!fresh)
      fail(label_at, "label '" + label + "' is already used on line " +
                         std::to_string(it->second) + "; give each constraint its own label");
  }
  constraint_statement(std::move(label));
}

// Whether the ident '[' ... at pos_ is a label: its ']' is followed by ':'.
bool parser::labelled_index() const {
  int depth = 0;
  for (std::size_t q = pos_ + 1; q < t_.size(); ++q) {
    const tok k = t_[q].kind;
    if (k == tok::newline || k == tok::eof) return false;
    if (k == tok::lbrack) ++depth;
    // Looking one token further is within bounds: the end token is last, so a ']' always has a
    // successor.
    if (k == tok::rbrack && --depth == 0) return t_[q + 1].kind == tok::colon;
  }
  return false;
}

// name '=' range {',' name '=' range}, then ':' (for) or ',' (sum, prod). Only the positions of
// the ranges are kept: they are read in iterate().
std::vector<binding> parser::bindings(bool for_statement) {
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
    // The range of a later index may use an earlier one, as in i = 1..3, j = i..3, and so has no
    // fixed value yet. Only where it starts is stored.
    bs.push_back({name, pos_});
    // Skip the range; it is read for each value of the bindings before it.
    int depth = 0;
    while (true) {
      const tok k = peek().kind;
      if (k == tok::newline || k == tok::eof) break;
      // The depth keeps a comma inside brackets, as in 1..n[2,1], from ending the range. A closing
      // bracket at depth 0 belongs to an enclosing expression and ends it.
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
    // In a sum or prod the comma also comes before the body, so another binding is assumed only
    // when a name and '=' follow. In sum(i = 1..3, j = 1..2, x[i,j]) the second comma leads to the
    // body.
    if (!for_statement && !(peek().kind == tok::ident && peek(1).kind == tok::assign)) return bs;
  }
}

bool parser::is_comparison(tok k) {
  // The strict signs count as comparisons so that comparison() can name them in its message and a
  // second one in a line is noticed. '=' is not among them.
  return k == tok::le || k == tok::ge || k == tok::eq || k == tok::lt || k == tok::gt;
}

// The source from token `from` to the last token read: comments dropped, each run of blanks and
// line breaks one blank.
std::string parser::source_from(const token& from) const {
  // The span runs between two pointers into the source, so both tokens must view the model text
  // and not a lexer message. Call this right after reading the last token wanted, since pos_ sets
  // the end.
  const token& last = t_[pos_ > 0 ? pos_ - 1 : 0];
  return source_span(from.text.data(), last.text.data() + last.text.size());
}

std::string parser::source_span(const char* b, const char* e) {
  std::string s;
  if (b == nullptr || e <= b) return s;
  for (const char* c = b; c < e; ++c) {
    // The skip stops before the line break, which the next turn turns into a blank. "x  # a"
    // followed by a line "+ y" thus becomes "x + y".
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

void parser::push_constraint(constraint c, const token& at) {
  // Equality is enough, as constraints are added one at a time and only here. The flag is set
  // under the solver's limits so that run() does not report the total again.
  if (out_.constraints.size() == cap_constraints()) {
    constraints_reported_ = limits_;
    fail(at, "too many constraints: more than " + std::to_string(cap_constraints()) + " (" +
                 cap_reason() + std::to_string(cap_constraints()) + ")");
  }
  terms_ += c.lhs.size() + c.large.size();
  if (!side_unit_.none()) {
    c.units = unit_text(side_unit_);
    c.unit_scale = side_unit_.scale;
  }
  // Inside a 'for' the statement could go on adding terms, so it is refused at once. A single
  // constraint under the solver's limits passes, and run() then reports the exact total. Without
  // those limits run() makes no such check, so it is always refused here.
  if (terms_ > cap_terms() && (!bound_.empty() || !limits_)) {
    terms_reported_ = limits_;
    fail(at, "too many terms: more than " + std::to_string(cap_terms()) + " (" + cap_reason() +
                 std::to_string(cap_terms()) + ")");
  }
  out_.constraints.push_back(std::move(c));
}

void parser::constraint_statement(std::string label) {
  const token lhs_at = peek();
  value lhs = expr();
  // comparison() only inspects the sign or reports its absence; the step past it is taken here.
  const token op = comparison(lhs_at);
  ++pos_;
  const token rhs_at = peek();
  value rhs = expr();
  if (is_comparison(peek().kind) || peek().kind == tok::assign)
    fail(peek(), "only one comparison is allowed in a constraint");
  if (lhs.is_num() && rhs.is_num()) fail(lhs_at, "the constraint does not involve any variable");
  // side_unit_ is a member read by push_constraint(), so a unit left by the constraint before must
  // be cleared.
  side_unit_ = unit{};
  if (!lhs.u.none() || !rhs.u.none()) {
    same_dimension_of(lhs.u, source_span(lhs_at.text.data(), op.text.data()), rhs.u,
                      source_from(rhs_at), op, "the two sides of a constraint");
    // Both sides are shown in the unit of the monomial (or large) side: a pure number for a
    // dimensionless one.
    side_unit_ = plain(op.kind == tok::ge ? lhs.u : rhs.u);
  }
  // This comes before the power and GP forms, which would refuse a difference or a sum on the
  // large side. A constraint that fits the GP forms still takes their path in a signomial text.
  if (out_.signomial && signomial_constraint(lhs, rhs, op.kind)) {
    sp_constraint_statement(std::move(label), lhs, lhs_at, op, rhs, rhs_at);
    return;
  }
  // (P)^p <= M with P a sum: P <= M^(1/p), exactly, for any real p > 0.
  const value* big = op.kind == tok::le ? &lhs : op.kind == tok::ge ? &rhs : nullptr;
  // Taking the root 1/p keeps the direction of the inequality only for p > 0. Other powers, and
  // any in an equality, go on to gp_constraint().
  if (big != nullptr && big->kind == value::power && big->expo > 0.0) {
    const bool le = op.kind == tok::le;
    power_constraint(std::move(label), *big, le ? rhs : lhs, le ? rhs_at : lhs_at, op, lhs_at);
    return;
  }
  gp_constraint(std::move(label), lhs, lhs_at, op, rhs, rhs_at);
}

// The comparison after a constraint's left side, or the mistake of its absence.
token parser::comparison(const token& lhs_at) const {
  const token op = peek();
  // The strict signs must be handled before the is_comparison() test, which accepts them.
  if (op.kind == tok::lt || op.kind == tok::gt)
    fail(op, "strict '" + std::string(op.text) + "' is not allowed; use '" +
                 std::string(op.text) + "='");
  if (op.kind == tok::assign) fail(op, "'=' compares nothing; use '==' for an equality");
  if (!is_comparison(op.kind)) {
    // With nothing left on the line, the message points at the start of the constraint instead of
    // at the line break.
    if (op.kind == tok::newline || op.kind == tok::eof)
      fail(lhs_at, "a constraint needs '<=', '>=' or '=='");
    fail(op, "expected '<=', '>=' or '==' but found " + shown(op));
  }
  return op;
}

// big <= small (or small >= big) with big = factor * P^p, P a sum: kept as P <= (m/factor)^(1/p).
void parser::power_constraint(std::string label, const value& big, const value& small,
                              const token& small_at, const token& op, const token& lhs_at) {
  const posynomial m = as_posynomial(small, small_at);
  if (m.size() != 1)
    fail(small_at, std::string(op.kind == tok::le ? "the right side of '<='"
                                                  : "the left side of '>='") +
                       " must be a monomial, not a sum of " + terms_of(m.size()));
  // For 2*(x+y)^2 <= 8*z, m/factor is 4*z and its root is 2*z^0.5. Dividing x + y by that gives
  // 0.5*x*z^-0.5 + 0.5*y*z^-0.5 <= 1.
  const term bound = power(times(m[0], power(big.factor, -1.0)), 1.0 / big.expo);
  posynomial p = times_all(big.p, posynomial{power(bound, -1.0)}, op);
  if (!finite_terms(p)) fail(lhs_at, "a coefficient or exponent is out of the range of doubles");
  check_exponents(p, lhs_at);
  constraint c{std::move(p), label, lhs_at.line, 0};
  c.sense = op.kind == tok::le ? relation::le : relation::ge;
  // side and power allow the written left side to be recovered from the value v of the stored
  // posynomial: factor * P^p = m * v^p. In the example, 8*z * v^2 is again 2*(x+y)^2.
  c.side = m[0];
  c.power = big.expo;
  c.text = source_from(lhs_at);
  push_constraint(std::move(c), lhs_at);
}

// P <= m, m >= P (one constraint P/m <= 1) or a == b (its two halves a/b <= 1, b/a <= 1).
void parser::gp_constraint(std::string label, const value& lhs, const token& lhs_at,
                           const token& op, const value& rhs, const token& rhs_at) {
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
  // All parts are checked before the first is pushed, so an exponent out of range in the second
  // half of an equality does not leave the first half behind.
  for (const posynomial& p : parts) {
    if (!finite_terms(p))
      fail(lhs_at, "a coefficient or exponent is out of the range of doubles");
    check_exponents(p, lhs_at);
  }
  const bool pair = parts.size() == 2;
  const std::string text = source_from(lhs_at);
  int half = 0;
  for (posynomial& p : parts) {
    // The last field is 0 for a single constraint and 1 or 2 for the halves of an equality, which
    // share label, line and text. The increment runs before the uses of `half` below.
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
bool parser::signomial_constraint(const value& l, const value& r, tok op) {
  const auto odd = [](const value& v) {
    // Zero and negative numbers are no monomials, so x - 3 <= 0 has to take the signomial path;
    // the negated test sends NaN there too.
    return v.kind == value::signo || (v.is_num() && !(v.num > 0.0));
  };
  const auto sum = [](const value& v) {
    return v.kind == value::power || (v.kind == value::posy && v.p.size() > 1);
  };
  if (odd(l) || odd(r)) return true;
  // For '<=' a sum on the left is ordinary GP and only one on the right matters; '>=' is the
  // mirror image, and an equality needs a monomial on both sides.
  if (op == tok::le) return sum(r);
  if (op == tok::ge) return sum(l);
  return sum(l) || sum(r);
}

// A constraint of posynomials on both sides, small <= large (or small == large), like terms
// cancelled; one whose large side is a monomial is a GP constraint as any other.
void parser::sp_constraint_statement(std::string label, const value& lhs, const token& lhs_at,
                                     const token& op, const value& rhs, const token& rhs_at) {
  posynomial lp, lq, rp, rq;
  // Each side is split into P - Q with both parts posynomials. Moving each Q to the other side
  // removes the minus signs: x - y <= 3 - z becomes x + z <= 3 + y. For '>=' the roles of the
  // sides are swapped first, so small <= large holds from here on.
  parts(lhs, lhs_at, lp, lq);
  parts(rhs, rhs_at, rp, rq);
  const bool ge = op.kind == tok::ge;
  posynomial small = ge ? rp : lp, large = ge ? lp : rp;
  for (term& u : ge ? lq : rq) small.push_back(std::move(u));
  for (term& u : ge ? rq : lq) large.push_back(std::move(u));
  // Cancelling can change the kind of constraint: x + 1 <= x + y becomes 1 <= y, whose large side
  // is a monomial. The tests below must therefore look at the cancelled sides.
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
  // With a single term on the large side, dividing by it gives small/m <= 1, a GP form. An
  // equality also needs a single term on the small side, because its second half divides by that.
  if (large.size() == 1 && (!eq || small.size() == 1)) {
    const term m = large[0];
    std::vector<posynomial> halves{times_all(small, posynomial{power(m, -1.0)}, op)};
    if (eq) halves.push_back({times(m, power(small[0], -1.0))});
    int half = 0;
    for (posynomial& p : halves) {
      constraint c{std::move(p), label, lhs_at.line, eq ? ++half : 0};
      // A constraint written with '>=' is stored as '<=' here, as its sides were already put in
      // order.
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
  // A non-empty large side marks the constraint that could not be divided into the form P <= 1;
  // lhs then holds the small side undivided.
  c.large = std::move(large);
  push_constraint(std::move(c), lhs_at);
}

std::vector<diagnostic> parse(std::string_view text, model& out, bool solver_limits) {
  return parse(text, out, solver_limits, {});
}

std::vector<const_value> consts_of(std::string_view text, const std::vector<const_value>& set) {
  model out;
  std::vector<diagnostic> diags;
  std::deque<std::string> messages;
  // Parsed without the solver's limits, so a model too large to solve still yields its consts. Any
  // mistake in the text, a missing objective included, gives an empty list, which looks the same
  // as a model without consts.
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
  // Declared before the parser, so they are also destroyed after it.
  std::deque<std::string> messages;  // tokens keep views of them, so they never move
  std::vector<token> toks = lex(text, messages);
  parser p(std::move(toks), diags, out, solver_limits, set.empty() ? nullptr : &set);
  p.run();
  // Asked only when the text itself has no mistakes, since a const in a failed statement would
  // seem to be missing.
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
