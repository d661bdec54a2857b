/*
 * Converts optimisation models, a posynomial objective with constraints of the form posynomial <=
 * 1, between a readable text, an in-memory `model` and the column files of a solver. `parse` runs
 * `lex` over the text and hands the tokens to `parser`, which evaluates expressions while it reads
 * them and collects mistakes as diagnostics, one statement at a time. `to_files` and `from_files`
 * are inverse to each other and share one numbering: row 1 is the normality row, and the variable
 * with index v has row v + 2. `to_text` writes a model back in the language that `parse` reads.
 * Throughout, the exponents of a term are held in ascending order of variable index and without
 * zeros, because multiplying and combining terms depend on it.
 */
#include "model_text.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <sys/stat.h>

#include "textio/textio.hpp"

namespace gpdual::modeltext {

namespace {

// ---------------------------------------------------------------------------------------------
// Tokens

enum class tok : std::uint8_t {
  ident,
  number,
  plus,
  minus,
  star,
  slash,
  caret,
  lparen,
  rparen,
  comma,
  assign,
  le,
  ge,
  eq,
  lt,
  gt,
  colon,
  newline,
  eof,
  bad,  // a character or number that cannot be read; `text` is the message
};

// `text` is a view, either into the source text or, for a `bad` token, into the list of messages.
// Both must outlive the tokens.
struct token {
  tok kind;
  int line, col;
  std::string_view text;
  double value = 0.0;  // numbers
};

// Line ends and the end of the text are put in words because their own text is a line break or
// empty, which would make a message unreadable.
std::string shown(const token& t) {
  switch (t.kind) {
    case tok::newline:
      return "the end of the line";
    case tok::eof:
      return "the end of the text";
    default:
      return "'" + std::string(t.text) + "'";
  }
}

// Thrown by `fail` and caught in `parser::run`, so it ends the current statement but not the whole
// parse.
struct parse_error {
  int line, col;
  std::string message;
};

[[noreturn]] void fail(const token& t, std::string message) {
  throw parse_error{t.line, t.col, std::move(message)};
}

bool ident_start(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool digit(char c) { return c >= '0' && c <= '9'; }

// Splits the text into tokens. Comments run from '#' to the end of the line. A character or a
// number that cannot be read becomes a `bad` token whose message is kept in `messages`.
std::vector<token> lex(std::string_view s, std::deque<std::string>& messages) {
  std::vector<token> out;
  int line = 1;
  std::size_t line_start = 0;
  std::size_t i = 0;
  // Columns start at 1 and count bytes, so a tab counts as one column and a two-byte UTF-8
  // character as two.
  auto col_of = [&](std::size_t p) { return static_cast<int>(p - line_start) + 1; };
  while (i < s.size()) {
    const char c = s[i];
    if (c == '\n') {
      // The token is stored before `line` goes up, so a line break belongs to the line it ends.
      out.push_back({tok::newline, line, col_of(i), s.substr(i, 1)});
      ++i;
      ++line;
      line_start = i;
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\r') {
      ++i;
      continue;
    }
    // The loop stops in front of the line break, which then becomes a token as usual. A comment
    // therefore does not join its line to the next.
    if (c == '#') {
      while (i < s.size() && s[i] != '\n') ++i;
      continue;
    }
    const std::size_t b = i;
    if (ident_start(c)) {
      while (i < s.size() && (ident_start(s[i]) || digit(s[i]))) ++i;
      out.push_back({tok::ident, line, col_of(b), s.substr(b, i - b)});
      continue;
    }
    // A leading point needs a digit behind it, as in ".5"; a lone "." falls through to the
    // unexpected characters. "5." is read as a number.
    if (digit(c) || (c == '.' && i + 1 < s.size() && digit(s[i + 1]))) {
      // Tells a written zero from an underflow. "0.00" has no nonzero digit and is accepted as 0,
      // while "1e-999" also converts to 0 but has the digit 1 and is rejected below.
      bool nonzero_digit = false;
      while (i < s.size() && digit(s[i])) nonzero_digit |= s[i++] != '0';
      if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && digit(s[i])) nonzero_digit |= s[i++] != '0';
      }
      if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        // The exponent is taken only when a digit follows, so `i` stays put until that is known.
        // "2ex" gives the number 2 and the name "ex", which `product` then reports as a missing
        // '*'.
        std::size_t k = i + 1;
        if (k < s.size() && (s[k] == '+' || s[k] == '-')) ++k;
        if (k < s.size() && digit(s[k])) {
          i = k;
          while (i < s.size() && digit(s[i])) ++i;
        }
      }
      // strtod needs a terminated string, which a view into the middle of the text is not.
      const std::string text(s.substr(b, i - b));
      const double v = std::strtod(text.c_str(), nullptr);
      token t{tok::number, line, col_of(b), s.substr(b, i - b), v};
      if (!std::isfinite(v) || (v == 0.0 && nonzero_digit)) {
        messages.push_back("number " + text + " is out of range");
        t.kind = tok::bad;
        // The view stays valid while more messages arrive, because push_back on a deque does not
        // move the existing elements.
        t.text = messages.back();
      }
      out.push_back(t);
      continue;
    }
    auto two = [&](char next) { return i + 1 < s.size() && s[i + 1] == next; };
    tok k;
    std::size_t len = 1;
    switch (c) {
      case '+':
        k = tok::plus;
        break;
      case '-':
        k = tok::minus;
        break;
      case '*':
        k = tok::star;
        break;
      case '/':
        k = tok::slash;
        break;
      case '^':
        k = tok::caret;
        break;
      case '(':
        k = tok::lparen;
        break;
      case ')':
        k = tok::rparen;
        break;
      case ',':
        k = tok::comma;
        break;
      case ':':
        k = tok::colon;
        break;
      case '=':
        k = two('=') ? (len = 2, tok::eq) : tok::assign;
        break;
      case '<':
        k = two('=') ? (len = 2, tok::le) : tok::lt;
        break;
      case '>':
        k = two('=') ? (len = 2, tok::ge) : tok::gt;
        break;
      default: {
        // One UTF-8 character at most in the message.
        std::size_t e = i + 1;
        while (e < s.size() && (static_cast<unsigned char>(s[e]) & 0xC0) == 0x80) ++e;
        const unsigned char u = static_cast<unsigned char>(c);
        std::string what = u < 0x20 || u == 0x7F
                               ? "a control character"
                               : "character '" + std::string(s.substr(i, e - i)) + "'";
        messages.push_back("unexpected " + what);
        out.push_back({tok::bad, line, col_of(i), messages.back()});
        // Skips the whole character, so its continuation bytes do not each cause another message.
        i = e;
        continue;
      }
    }
    out.push_back({k, line, col_of(b), s.substr(b, len)});
    i += len;
  }
  // The closing eof token is relied on twice: the search for the token after a line break stops at
  // it, and `raw` returns it for positions beyond the end.
  out.push_back({tok::eof, line, col_of(i), {}});

  // A line break inside parentheses, after an operator or before one does not end the statement,
  // so long sums may be written over several lines.
  auto binds_left = [](tok k) {
    return k == tok::plus || k == tok::minus || k == tok::star || k == tok::slash ||
           k == tok::caret || k == tok::lparen || k == tok::comma || k == tok::assign ||
           k == tok::le || k == tok::ge || k == tok::eq || k == tok::lt || k == tok::gt ||
           k == tok::colon;
  };
  // An opening parenthesis is missing here although `binds_left` has it, so a line that begins
  // with '(' starts a new statement. A line that begins with '+' or '-' continues the one before.
  auto binds_right = [](tok k) {
    return k == tok::plus || k == tok::minus || k == tok::star || k == tok::slash ||
           k == tok::caret || k == tok::rparen || k == tok::comma || k == tok::le || k == tok::ge ||
           k == tok::eq || k == tok::lt || k == tok::gt;
  };
  std::vector<token> kept;
  int depth = 0;
  for (std::size_t j = 0; j < out.size(); ++j) {
    const token& t = out[j];
    if (t.kind == tok::lparen) ++depth;
    // The depth does not drop below zero, so a stray ')' cannot cancel a later '('.
    if (t.kind == tok::rparen && depth > 0) --depth;
    if (t.kind != tok::newline) {
      kept.push_back(t);
      continue;
    }
    // Drops line breaks at the start of the text and repeated ones, so blank lines leave no empty
    // statements.
    if (kept.empty() || kept.back().kind == tok::newline) continue;
    // Looks past further line breaks to the next real token. In "a", an empty line, "+ b", both
    // breaks find the '+' and are dropped, which leaves a + b as one statement.
    std::size_t nx = j + 1;
    while (out[nx].kind == tok::newline) ++nx;
    if (depth > 0 || binds_left(kept.back().kind) || binds_right(out[nx].kind)) continue;
    kept.push_back(t);
  }
  return kept;
}

// ---------------------------------------------------------------------------------------------
// Values: a number (any sign, usable as exponent or factor) or a posynomial in the variables.

struct value {
  bool is_num = true;
  double num = 0.0;
  posynomial p;
};

std::string num_text(double v) { return text_real(v); }

// Combines the terms of equal exponents into the first of them, keeping the order of the rest.
void combine(posynomial& p) {
  // The exponent list is the key, so equal products are found only if both lists are sorted and
  // free of zeros. For x + 2*y + 3*x the third term finds index 0 and the result is 4*x + 2*y. The
  // map takes its own copy of the key before the term is moved away.
  std::map<std::vector<std::pair<int, double>>, std::size_t> first;
  posynomial out;
  for (term& t : p) {
    const auto [it, fresh] = first.emplace(t.exps, out.size());
    if (fresh) {
      out.push_back(std::move(t));
    } else {
      out[it->second].coef += t.coef;
    }
  }
  p = std::move(out);
}

// Merges the two sorted exponent lists in one pass: the smaller variable index goes first, and
// equal indices add their exponents. The result is sorted again, so it can be multiplied further.
term times(const term& a, const term& b) {
  term r;
  r.coef = a.coef * b.coef;
  std::size_t i = 0, j = 0;
  while (i < a.exps.size() || j < b.exps.size()) {
    if (j == b.exps.size() || (i < a.exps.size() && a.exps[i].first < b.exps[j].first)) {
      r.exps.push_back(a.exps[i++]);
    } else if (i == a.exps.size() || b.exps[j].first < a.exps[i].first) {
      r.exps.push_back(b.exps[j++]);
    } else {
      const double e = a.exps[i].second + b.exps[j].second;
      // A cancelled variable disappears, so x times x^-1 has an empty list and combines with plain
      // constants.
      if (e != 0.0) r.exps.emplace_back(a.exps[i].first, e);
      ++i;
      ++j;
    }
  }
  return r;
}

posynomial times(const posynomial& a, const posynomial& b) {
  posynomial r;
  for (const term& s : a)
    for (const term& t : b) r.push_back(times(s, t));
  // Needed because different pairs can give the same product: (x + y)*(x + y) makes four terms,
  // and the two x*y terms become 2*x*y.
  combine(r);
  return r;
}

// Raises one term to a real power by raising its coefficient and multiplying its exponents, so
// 4*x^2 to the power 0.5 is 2*x. The coefficient has to be positive for this to work with
// fractional powers. With e = 0 the variables vanish and the constant 1 remains.
term power(const term& a, double e) {
  term r;
  r.coef = std::pow(a.coef, e);
  for (const auto& [v, x] : a.exps) {
    const double y = x * e;
    if (y != 0.0) r.exps.emplace_back(v, y);
  }
  return r;
}

// Run after multiplications and powers, where coefficients can overflow to infinity or underflow
// to zero. The condition is written as a negated "finite and positive", so NaN is refused too.
bool finite_terms(const posynomial& p) {
  for (const term& t : p) {
    if (!(std::isfinite(t.coef) && t.coef > 0.0)) return false;
    for (const auto& e : t.exps)
      if (!std::isfinite(e.second)) return false;
  }
  return true;
}

std::string terms_of(std::size_t k) { return std::to_string(k) + " terms"; }

// "to" is not in the list: it is recognised only right after "subject" and can still name a
// variable.
constexpr std::string_view keywords[] = {"variables", "variable", "const",
                                         "minimize",  "maximize", "subject"};
bool is_keyword(std::string_view s) {
  return std::find(std::begin(keywords), std::end(keywords), s) != std::end(keywords);
}

// A recursive descent parser with one method per precedence level: `expr` calls `product`, which
// calls `unary`, which calls `primary`. Errors leave any depth by exception. It keeps references
// to the diagnostics and the model, so both must outlive it.
class parser {
 public:
  parser(std::vector<token> toks, std::vector<diagnostic>& diags, model& out, bool limits)
      : t_(std::move(toks)), diags_(diags), out_(out), limits_(limits) {}

  // Each failed statement adds one diagnostic and the parse goes on with the next line break, so
  // one run reports mistakes from several statements. The model then holds what the other
  // statements gave and is incomplete.
  void run() {
    int objective_line = 0;
    std::size_t terms = 0;
    bool terms_reported = false;
    // Uses `raw` because `peek` throws on a `bad` token, and here nothing would catch it. Inside
    // the try block `statement` meets the same token and the message is recorded.
    while (raw().kind != tok::eof) {
      if (raw().kind == tok::newline) {
        ++pos_;
        continue;
      }
      const token start = raw();
      try {
        statement(objective_line);
        // The line break itself is left in place; the top of the loop skips it.
        if (peek().kind != tok::newline && peek().kind != tok::eof)
          fail(peek(), "unexpected " + shown(peek()) + " after the end of the statement");
      } catch (const parse_error& e) {
        diags_.push_back({e.line, e.col, e.message});
        while (raw().kind != tok::newline && raw().kind != tok::eof) ++pos_;
      }
      // Counts the terms anew after each statement, so the message can point to the statement that
      // crossed the limit. Both halves of an equality count. Later statements do not repeat the
      // message.
      std::size_t now = out_.objective.size();
      for (const constraint& c : out_.constraints) now += c.lhs.size();
      if (limits_ && now > terms && now > static_cast<std::size_t>(max_terms) && !terms_reported) {
        diags_.push_back({start.line, start.col,
                          "too many terms: " + std::to_string(now) + " (the solver takes at most " +
                              std::to_string(max_terms) + ")"});
        terms_reported = true;
      }
      terms = now;
    }
    if (objective_line == 0)
      diags_.push_back({1, 1, "no objective: the model needs a 'minimize' line"});
    // One row fewer than the solver's limit, because the normality row takes the first one:
    // `to_files` writes the number of variables plus 1 as m.
    if (limits_ && out_.variables.size() > static_cast<std::size_t>(max_rows - 1))
      diags_.push_back({1, 1,
                        "too many variables: " + std::to_string(out_.variables.size()) +
                            " (the solver takes at most " + std::to_string(max_rows - 1) + ")"});
    if (limits_ && out_.constraints.size() > static_cast<std::size_t>(max_constraints))
      diags_.push_back({1, 1,
                        "too many constraints: " + std::to_string(out_.constraints.size()) +
                            " (the solver takes at most " + std::to_string(max_constraints) + ")"});
  }

 private:
  // Positions past the end give the last token, eof, so looking ahead needs no bounds check.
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
    // Called for its check alone: it throws if the token is `bad`, before the position moves.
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

  // Variables and constants share one set of names, so a name cannot be both, and `primary` may
  // look them up in either order.
  void declare(const token& name, std::string_view kind_of) {
    if (is_keyword(name.text))
      fail(name, "'" + std::string(name.text) + "' is a keyword and cannot name a " +
                     std::string(kind_of));
    const auto it = declared_.find(std::string(name.text));
    if (it != declared_.end())
      fail(name, "'" + std::string(name.text) + "' is already declared on line " +
                     std::to_string(it->second));
    declared_.emplace(std::string(name.text), name.line);
  }

  void statement(int& objective_line) {
    const token& first = peek();
    if (first.kind == tok::ident && (first.text == "variables" || first.text == "variable")) {
      ++pos_;
      if (peek().kind != tok::ident)
        fail(peek(), "expected a variable name but found " + shown(peek()));
      // The comma between names is optional, so "variables x, y z" declares three. A comma must be
      // followed by another name, though that name may stand on the next line.
      while (peek().kind == tok::ident) {
        const token name = next();
        declare(name, "variable");
        // The index is the size of the list before the name is added, so this line has to come
        // before the emplace_back.
        var_index_.emplace(std::string(name.text), static_cast<int>(out_.variables.size()));
        out_.variables.emplace_back(name.text);
        if (accept(tok::comma) && peek().kind != tok::ident)
          fail(peek(), "expected a variable name but found " + shown(peek()));
      }
      return;
    }
    if (first.kind == tok::ident && first.text == "const") {
      ++pos_;
      if (peek().kind != tok::ident) fail(peek(), "expected a name but found " + shown(peek()));
      const token name = next();
      expect(tok::assign, "'='");
      const token at = peek();
      const value v = expr();
      if (!v.is_num) fail(at, "the value of a const must not depend on variables");
      // Declared after its value has been evaluated, so "const a = a + 1" reports an unknown name,
      // and a const whose value has a mistake does not occupy its name.
      declare(name, "const");
      consts_.emplace(std::string(name.text), v.num);
      return;
    }
    if (first.kind == tok::ident && (first.text == "minimize" || first.text == "maximize")) {
      ++pos_;
      if (objective_line != 0)
        fail(first,
             "a second objective (the first is on line " + std::to_string(objective_line) + ")");
      objective_line = first.line;  // also when its expression has a mistake
      const token at = peek();
      posynomial p = as_posynomial(expr(), at);
      if (is_comparison(peek().kind))
        fail(peek(), "the objective is a posynomial, not a constraint");
      if (first.text == "maximize") {
        if (p.size() != 1)
          fail(at, "'maximize' takes a monomial, not a sum of " + terms_of(p.size()) +
                       " (minimize its reciprocal when that is a posynomial)");
        // Maximising a monomial is the same as minimising its reciprocal: "maximize 2*x*y" is
        // stored as 0.5*x^-1*y^-1. The reciprocal of a sum is not a posynomial, hence the check
        // for a single term.
        p[0] = power(p[0], -1.0);
      }
      // Comes after the reciprocal, which can itself overflow when the coefficient is tiny.
      if (!finite_terms(p)) fail(at, "a coefficient or exponent is out of the range of doubles");
      out_.objective = std::move(p);
      return;
    }
    // Changes nothing in the model. Constraints are recognised by their own form and may also
    // stand before this line or without it.
    if (first.kind == tok::ident && first.text == "subject") {
      ++pos_;
      if (!(peek().kind == tok::ident && peek().text == "to"))
        fail(peek(), "expected 'to' after 'subject' but found " + shown(peek()));
      ++pos_;
      accept(tok::colon);
      return;
    }
    std::string label;
    // Two tokens are needed to tell a label from an expression that starts with a name. Labels are
    // not entered in `declared_`, so they may repeat or equal a variable's name.
    if (first.kind == tok::ident && peek(1).kind == tok::colon) {
      if (is_keyword(first.text))
        fail(first, "'" + std::string(first.text) + "' is a keyword and cannot label a constraint");
      label = std::string(first.text);
      pos_ += 2;
    }
    constraint_statement(std::move(label));
  }

  // Includes the strict '<' and '>', although no constraint may use them, so that callers can give
  // a fitting message.
  static bool is_comparison(tok k) {
    return k == tok::le || k == tok::ge || k == tok::eq || k == tok::lt || k == tok::gt;
  }

  // Brings every constraint to the form posynomial <= 1 by dividing by the monomial side. "x + y
  // <= 2*z" becomes 0.5*x*z^-1 + 0.5*y*z^-1, and "4*x >= y" becomes 0.25*x^-1*y.
  void constraint_statement(std::string label) {
    const token lhs_at = peek();
    const value lhs = expr();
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
    const value rhs = expr();
    if (is_comparison(peek().kind) || peek().kind == tok::assign)
      fail(peek(), "only one comparison is allowed in a constraint");
    // Has to precede the conversions, or "-1 <= 2" would complain about a coefficient instead. An
    // expression such as x/x still counts as one in variables, even though they cancel.
    if (lhs.is_num && rhs.is_num) fail(lhs_at, "the constraint does not involve any variable");
    const posynomial l = as_posynomial(lhs, lhs_at);
    const posynomial r = as_posynomial(rhs, rhs_at);
    auto monomial = [](const posynomial& p, const token& at, const std::string& side) {
      if (p.size() != 1) fail(at, side + " must be a monomial, not a sum of " + terms_of(p.size()));
    };
    std::vector<posynomial> parts;
    if (op.kind == tok::le) {
      monomial(r, rhs_at, "the right side of '<='");
      parts.push_back(times(l, posynomial{power(r[0], -1.0)}));
    } else if (op.kind == tok::ge) {
      monomial(l, lhs_at, "the left side of '>='");
      parts.push_back(times(r, posynomial{power(l[0], -1.0)}));
    } else {
      // An equality becomes two inequalities, l/r <= 1 and r/l <= 1, which hold together exactly
      // when l equals r. Each side is a divisor once, so both must be monomials.
      monomial(l, lhs_at, "the left side of '=='");
      monomial(r, rhs_at, "the right side of '=='");
      parts.push_back({times(l[0], power(r[0], -1.0))});
      parts.push_back({times(r[0], power(l[0], -1.0))});
    }
    // All parts are checked before the first is stored, so an equality is not left in the model
    // with only one of its halves.
    for (const posynomial& p : parts)
      if (!finite_terms(p))
        fail(lhs_at, "a coefficient or exponent is out of the range of doubles");
    const bool pair = parts.size() == 2;
    // The stored number is 0 for an inequality and 1 or 2 for the halves of an equality, which
    // share their label and line.
    int half = 0;
    for (posynomial& p : parts)
      out_.constraints.push_back({std::move(p), label, lhs_at.line, pair ? ++half : 0});
  }

  posynomial as_posynomial(const value& v, const token& at) const {
    if (!v.is_num) return v.p;
    // This is where a number has to become a term, and terms need positive coefficients. Zero is
    // refused as well, so "x + 0" is an error. The negated test also catches NaN.
    if (!(v.num > 0.0)) fail(at, "coefficient " + num_text(v.num) + " is not positive");
    return {term{v.num, {}}};
  }

  // expr := product { ('+' | '-') product }
  value expr() {
    // Kept for the message in case the leading number, summed up so far, turns out not to be
    // positive once a posynomial joins it.
    token at = peek();
    value a = product();
    while (peek().kind == tok::plus || peek().kind == tok::minus) {
      const token op = next();
      const token bt = peek();
      value b = product();
      if (op.kind == tok::minus) {
        // Sums are evaluated from left to right, so subtraction works while both sides are still
        // numbers. "3 - 1 + x" gives 2 + x, but "x + 3 - 1" is refused, because the left side is
        // already a posynomial at the '-'.
        if (!a.is_num || !b.is_num) fail(op, "a posynomial cannot have a negative term");
        a.num -= b.num;
        continue;
      }
      if (a.is_num && b.is_num) {
        a.num += b.num;
        continue;
      }
      if (a.is_num) a = value{false, 0.0, as_posynomial(a, at)};
      for (term& u : as_posynomial(b, bt)) a.p.push_back(std::move(u));
    }
    // Combining here makes x + x the single term 2*x, so it counts as a monomial and may divide or
    // be maximised.
    if (!a.is_num) combine(a.p);
    return a;
  }

  // product := unary { ('*' | '/') unary }
  value product() {
    const token at = peek();
    value a = unary();
    for (;;) {
      // None of these three can follow a complete factor, so "2 x" and "2x" get this message
      // rather than a vaguer one from the caller.
      const tok k = peek().kind;
      if (k == tok::ident || k == tok::number || k == tok::lparen)
        fail(peek(), "missing '*' before " + shown(peek()));
      if (k != tok::star && k != tok::slash) return a;
      const token op = next();
      const token bt = peek();
      value b = unary();
      if (a.is_num && b.is_num) {
        if (op.kind == tok::slash && b.num == 0.0) fail(bt, "division by zero");
        a.num = op.kind == tok::star ? a.num * b.num : a.num / b.num;
        if (!std::isfinite(a.num)) fail(op, "the result is out of the range of doubles");
        continue;
      }
      // Tested ahead of `as_posynomial`, which would otherwise call the zero a coefficient that is
      // not positive.
      if (op.kind == tok::slash && b.is_num && b.num == 0.0) fail(bt, "division by zero");
      posynomial l = as_posynomial(a, at);
      posynomial r = as_posynomial(b, bt);
      if (op.kind == tok::slash) {
        if (r.size() != 1)
          fail(bt, "division by a sum of " + terms_of(r.size()) + " (only a monomial can divide)");
        // Division is multiplication by the reciprocal: in 6*x/(2*y) the divisor becomes 0.5*y^-1
        // and the product is 3*x*y^-1.
        r[0] = power(r[0], -1.0);
      }
      a = value{false, 0.0, times(l, r)};
      if (!finite_terms(a.p)) fail(op, "a coefficient or exponent is out of the range of doubles");
    }
  }

  // unary := ('-' | '+') unary | power ; power := primary [ '^' unary ]
  value unary() {
    // The sign binds more loosely than '^', since the operand is read by `unary` with its power
    // included: -2^2 is -4.
    if (peek().kind == tok::minus) {
      const token op = next();
      value v = unary();
      if (!v.is_num) fail(op, "a posynomial cannot have a negative term");
      v.num = -v.num;
      return v;
    }
    if (accept(tok::plus)) return unary();
    const token at = peek();
    value base = primary();
    if (!accept(tok::caret)) return base;
    const token et = peek();
    // Reading the exponent with `unary` allows a sign, as in x^-2, and makes '^' group to the
    // right: 2^3^2 is 2^9 = 512.
    const value e = unary();
    if (!e.is_num) fail(et, "an exponent must be a number, not an expression in variables");
    if (base.is_num) {
      const double r = std::pow(base.num, e.num);
      // A negative base with a fractional exponent gives NaN. Zero to a negative power gives
      // infinity and is caught by the next check.
      if (std::isnan(r)) fail(at, "the power is not a real number");
      if (!std::isfinite(r)) fail(at, "the power is out of the range of doubles");
      return value{true, r, {}};
    }
    // A single term can take any real exponent. x^0 becomes the constant 1 but remains a
    // posynomial value, not a number.
    if (base.p.size() == 1) {
      base.p[0] = power(base.p[0], e.num);
      if (!finite_terms(base.p))
        fail(at, "a coefficient or exponent is out of the range of doubles");
      return base;
    }
    // A sum is expanded by repeated multiplication, which needs a whole exponent; the upper bound
    // keeps the number of terms in check. For (x + y)^3 the loop runs twice and ends with four
    // terms, and for exponent 1 it does not run.
    if (e.num >= 1.0 && e.num <= 16.0 && e.num == std::floor(e.num)) {
      posynomial r = base.p;
      for (int k = 1; k < static_cast<int>(e.num); ++k) r = times(r, base.p);
      return value{false, 0.0, std::move(r)};
    }
    fail(et, "a sum can only be raised to a whole power from 1 to 16, not " + num_text(e.num));
  }

  // primary := number | name | '(' expr ')'
  value primary() {
    const token t = next();
    switch (t.kind) {
      case tok::number:
        return value{true, t.value, {}};
      case tok::ident: {
        const std::string name(t.text);
        if (const auto c = consts_.find(name); c != consts_.end())
          return value{true, c->second, {}};
        // A variable is the term with coefficient 1 and its own index to the power 1. Statements
        // are read in order, so a name has to be declared before its first use.
        if (const auto v = var_index_.find(name); v != var_index_.end())
          return value{false, 0.0, {term{1.0, {{v->second, 1.0}}}}};
        if (is_keyword(t.text)) fail(t, "'" + name + "' is a keyword, not a variable");
        fail(t, "unknown variable '" + name + "'");
      }
      case tok::lparen: {
        value v = expr();
        if (peek().kind != tok::rparen) {
          const token& u = peek();
          if (u.kind == tok::ident || u.kind == tok::number || u.kind == tok::lparen)
            fail(u, "missing '*' before " + shown(u));
          fail(u, "expected ')' but found " + shown(u));
        }
        ++pos_;
        return v;
      }
      default:
        fail(t, "expected a number, a variable or '(' but found " + shown(t));
    }
  }

  std::vector<token> t_;
  std::size_t pos_ = 0;
  std::vector<diagnostic>& diags_;
  model& out_;
  bool limits_;                          // the limits of gpdual's reader are mistakes
  std::map<std::string, int> declared_;  // name -> line of its declaration
  // Name to position in `out_.variables`, which is also the index used in the exponent lists.
  std::map<std::string, int> var_index_;
  std::map<std::string, double> consts_;
};

// ---------------------------------------------------------------------------------------------
// Numbers

std::string shortest(double v) {
  // Without a format or precision, to_chars writes the shortest text that reads back as the same
  // double. The buffer is longer than any such text, so the result code is not tested.
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

}  // namespace

std::string text_real(double v) { return shortest(v); }

// The qualified name is essential: a plain `file_real` would find this very function and call
// itself without end.
std::string file_real(double v) { return gpdual::file_real(v); }

// Discards whatever `out` held. An empty result means that every statement was accepted; otherwise
// `out` may be only partly filled.
std::vector<diagnostic> parse(std::string_view text, model& out, bool solver_limits) {
  out = model{};
  std::vector<diagnostic> diags;
  std::deque<std::string> messages;  // tokens keep views of them, so they never move
  std::vector<token> toks = lex(text, messages);
  parser(std::move(toks), diags, out, solver_limits).run();
  std::stable_sort(diags.begin(), diags.end(), [](const diagnostic& a, const diagnostic& b) {
    return a.line != b.line ? a.line < b.line : a.column < b.column;
  });
  return diags;
}

std::string format(std::string_view file, const diagnostic& d) {
  return std::string(file) + ":" + std::to_string(d.line) + ":" + std::to_string(d.column) +
         ": error: " + d.message;
}

// ---------------------------------------------------------------------------------------------
// Model -> files

model_files to_files(const model& mdl) {
  // One row per variable plus the normality row. The columns are the terms, those of the objective
  // first and then those of each constraint in turn; `from_files` counts on this order.
  const int m = static_cast<int>(mdl.variables.size()) + 1;
  std::size_t n = mdl.objective.size();
  for (const constraint& c : mdl.constraints) n += c.lhs.size();
  std::string values, rows, counts, coefs;
  std::size_t na = 0;
  // Adds one term as a sparse column. With x and y as variables 0 and 1, the objective term
  // 3*x*y^-2 adds the values 1, 1, -2, the rows 1, 2, 3, the count 3 and the coefficient 3. In a
  // constraint the leading 1 and its row are left out.
  auto column = [&](const term& t, bool objective) {
    int count = 0;
    if (objective) {
      values += file_real(1.0) + "\n";
      rows += "1\n";
      ++count;
    }
    for (const auto& [v, e] : t.exps) {
      values += file_real(e) + "\n";
      rows += std::to_string(v + 2) + "\n";
      ++count;
    }
    counts += std::to_string(count) + "\n";
    coefs += file_real(t.coef) + "\n";
    na += static_cast<std::size_t>(count);
  };
  for (const term& t : mdl.objective) column(t, true);
  for (const constraint& c : mdl.constraints)
    for (const term& t : c.lhs) column(t, false);
  model_files f;
  // Put together last because the header needs `na`, which is known only after all columns have
  // been written. The header and the values share this file.
  f.acoef = std::to_string(m) + " " + std::to_string(n) + " " + std::to_string(na) + "\n" + values;
  f.arowidx = rows;
  f.acolumn = counts;
  f.ccoef = coefs;
  // The first number counts the constraints without the objective, so one more count than that
  // follows, beginning with the objective's.
  f.terms =
      std::to_string(mdl.constraints.size()) + "\n" + std::to_string(mdl.objective.size()) + "\n";
  for (const constraint& c : mdl.constraints) f.terms += std::to_string(c.lhs.size()) + "\n";
  f.names =
      "# gpdual-model names: 'var NAME' per variable in row order, 'con K LABEL' per labelled "
      "constraint\n";
  for (const std::string& v : mdl.variables) f.names += "var " + v + "\n";
  // Constraints are numbered from 1 here. The halves of an equality are separate constraints and
  // each gets its own line with the same label.
  for (std::size_t k = 0; k < mdl.constraints.size(); ++k)
    if (!mdl.constraints[k].label.empty())
      f.names += "con " + std::to_string(k + 1) + " " + mdl.constraints[k].label + "\n";
  return f;
}

// ---------------------------------------------------------------------------------------------
// Files -> model

namespace {

// Channels of the model files while `read` reads them.
constexpr int first_channel = 41;

std::string read_failure(const std::string& path, int result, std::string_view what) {
  std::string why = result == end_of_file ? "the file ends early or its last line has no line end"
                    : result == bad_fixed_char
                        ? "a field holds a character that does not belong there"
                    : result == bad_list_value ? "a malformed number"
                                               : "read error " + std::to_string(result);
  return path + ": cannot read " + std::string(what) + ": " + why;
}

// The same rule as for names in `lex`, without the keywords, so that text written with these names
// can be parsed again.
bool valid_name(std::string_view s) {
  if (s.empty() || !ident_start(s[0]) || is_keyword(s)) return false;
  return std::all_of(s.begin(), s.end(), [](char c) { return ident_start(c) || digit(c); });
}

// Returns an empty string on success and otherwise the message. The model's terms must already be
// in place, since the names are checked against its numbers of variables and constraints.
std::string read_names(const std::string& folder, model& out) {
  const std::string path = folder + "names.txt";
  struct stat st {};
  // The names are optional: without the file the variables keep the names that `from_files` gave
  // them.
  if (::stat(path.c_str(), &st) != 0) return {};
  const int ch = first_channel + 5;
  text_io io;
  if (const int r = open_existing(io, ch, path); r != 0)
    return path + ": cannot open: " + std::strerror(r);
  // The channel served only to find out whether the file opens; its bytes are read through stdio
  // below.
  close_channel(io, ch);
  std::FILE* fp = std::fopen(path.c_str(), "r");
  if (fp == nullptr) return path + ": cannot open";
  std::string text;
  char buf[4096];
  for (std::size_t k; (k = std::fread(buf, 1, sizeof buf, fp)) > 0;) text.append(buf, k);
  std::fclose(fp);
  std::vector<std::string> vars;
  std::map<std::string, int> seen;
  std::size_t line_no = 0, b = 0;
  while (b < text.size()) {
    std::size_t e = text.find('\n', b);
    // The last line may lack its line end. `b` then lands past the end of the text, which finishes
    // the loop.
    if (e == std::string::npos) e = text.size();
    std::string_view line(text.data() + b, e - b);
    b = e + 1;
    ++line_no;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line[0] == '#') continue;
    const std::string where = path + ":" + std::to_string(line_no) + ": ";
    if (line.starts_with("var ")) {
      const std::string name(line.substr(4));
      if (!valid_name(name)) return where + "'" + name + "' is not a valid variable name";
      if (!seen.emplace(name, 0).second) return where + "'" + name + "' is named twice";
      vars.push_back(name);
    } else if (line.starts_with("con ")) {
      std::string_view rest = line.substr(4);
      const std::size_t sp = rest.find(' ');
      int k = 0;
      const auto r = std::from_chars(
          rest.data(), rest.data() + (sp == std::string_view::npos ? rest.size() : sp), k);
      const std::string label(sp == std::string_view::npos ? "" : rest.substr(sp + 1));
      // A failed conversion leaves k at 0, and a line without a second space has an empty label,
      // which `valid_name` refuses. K counts from 1, so 1 up to the number of constraints is
      // accepted.
      if (r.ec != std::errc{} || k < 1 || static_cast<std::size_t>(k) > out.constraints.size() ||
          !valid_name(label))
        return where + "expected 'con K LABEL' with K a constraint number and LABEL a name";
      out.constraints[static_cast<std::size_t>(k - 1)].label = label;
    } else {
      return where + "expected 'var NAME' or 'con K LABEL'";
    }
  }
  if (vars.size() != out.variables.size())
    return path + ": names " + std::to_string(vars.size()) + " variables, the model has " +
           std::to_string(out.variables.size());
  // The names replace the old ones only now, after all lines were read and the count matched, so a
  // faulty file does not leave a mixture.
  out.variables = std::move(vars);
  return {};
}

}  // namespace

// Returns an empty string on success and otherwise the message, in which case `out` may be partly
// filled. Sizes and totals are checked before any term is built, because the loops below index the
// arrays on the strength of them.
std::string from_files(const std::string& dir, model& out) {
  out = model{};
  text_io io;  // the model files while they are read; closed when it goes
  std::string p0 = dir;
  while (p0.size() > 1 && p0.back() == '/') p0.pop_back();
  p0 += "/";
  std::string path[5];
  for (int k = 0; k < 5; ++k) {
    path[k] = p0 + std::string(file_names[k]);
    if (const int r = open_existing(io, first_channel + k, path[k]); r != 0)
      return path[k] + ": cannot open: " + std::strerror(r);
  }
  // The channels and `path` both follow the order of `file_names`, so path[2] in a message means
  // the file behind `acolumn`.
  const int acoef = first_channel, arowidx = first_channel + 1, acolumn = first_channel + 2,
            ccoef = first_channel + 3, terms = first_channel + 4;
  // The sizes are read first because the arrays are sized by them. The values of A follow in the
  // same file and are read later from where this call stopped, so the two reads must keep their
  // order.
  std::int64_t head[3] = {0, 0, 0};
  if (const int r = read_int_list64(io, acoef, head); r != 0)
    return read_failure(path[0], r, "m, n and na");
  const std::int64_t m = head[0], n = head[1], na = head[2];
  // The limits on m and n are tested before m * n is computed, so the product stays small. No
  // column can have more entries than rows, hence the bound on `na`. All of this precedes the
  // allocations.
  if (m < 1 || n < 0 || na < 0 || m > max_rows || n > max_terms || na > (m * n))
    return path[0] + ": sizes m = " + std::to_string(m) + ", n = " + std::to_string(n) +
           ", na = " + std::to_string(na) + " are out of the solver's range";
  const auto un = static_cast<std::size_t>(n), una = static_cast<std::size_t>(na);
  std::vector<i32> counts(un), rows(una);
  std::vector<double> values(una), coefs(un);
  if (const int r = read_int_field(io, acolumn, counts); r != 0)
    return read_failure(path[2], r, "the column counts");
  if (const int r = read_int_field(io, arowidx, rows); r != 0)
    return read_failure(path[1], r, "the row indices");
  if (const int r = read_real_field(io, acoef, values); r != 0)
    return read_failure(path[0], r, "the values of A");
  if (const int r = read_real_field(io, ccoef, coefs); r != 0)
    return read_failure(path[3], r, "the coefficients");
  i32 p = 0;
  if (const int r = read_int_field(io, terms, std::span<i32>(&p, 1)); r != 0)
    return read_failure(path[4], r, "p");
  if (p < 0 || p > max_constraints)
    return path[4] + ": " + std::to_string(p) + " constraints are out of the solver's range";
  // One count more than there are constraints, as block 0 is the objective.
  std::vector<i32> blocks(static_cast<std::size_t>(p) + 1);
  if (const int r = read_int_field(io, terms, blocks); r != 0)
    return read_failure(path[4], r, "the term counts");

  std::int64_t sum = 0;
  for (std::size_t j = 0; j < un; ++j) {
    if (counts[j] < 0)
      return path[2] + ": column " + std::to_string(j + 1) + " has a negative count";
    sum += counts[j];
  }
  // The loop below advances `k` once per counted entry, so this equality keeps it inside `rows`
  // and `values`. Negative counts are refused first, since they could balance out in the sum. The
  // sum has 64 bits, so adding 32-bit counts does not overflow it.
  if (sum != na)
    return path[2] + ": the column counts add up to " + std::to_string(sum) +
           ", not na = " + std::to_string(na);
  std::int64_t tsum = 0;
  for (std::size_t k = 0; k < blocks.size(); ++k) {
    if (blocks[k] < 0)
      return path[4] + ": block " + std::to_string(k) + " has a negative term count";
    tsum += blocks[k];
  }
  // In the same way, this keeps `j` inside `counts` and `coefs`.
  if (tsum != n)
    return path[4] + ": the term counts add up to " + std::to_string(tsum) +
           ", not n = " + std::to_string(n);

  // Placeholder names x1 to x(m-1), one for each row below the normality row.
  for (std::int64_t v = 1; v < m; ++v) out.variables.push_back("x" + std::to_string(v));
  // Both positions run on across blocks and are not reset, because the files list all terms and
  // entries in one sequence.
  std::size_t k = 0;  // next nonzero
  std::size_t j = 0;  // next term
  for (std::size_t blk = 0; blk < blocks.size(); ++blk) {
    posynomial poly;
    for (i32 q = 0; q < blocks[blk]; ++q, ++j) {
      const std::string col = "term " + std::to_string(j + 1);
      // The negated comparison also refuses NaN, which a plain test for <= 0 would let through.
      if (!(coefs[j] > 0.0) || !std::isfinite(coefs[j]))
        return path[3] + ": " + col + " has the coefficient " + text_real(coefs[j]) +
               "; a model text needs a positive one";
      term t{coefs[j], {}};
      bool normality = false;
      for (i32 e = 0; e < counts[j]; ++e, ++k) {
        const i32 r = rows[k];
        const double a = values[k];
        if (r < 1 || r > m)
          return path[1] + ": " + col + " has the row index " + std::to_string(r) + " outside 1.." +
                 std::to_string(m);
        if (!std::isfinite(a)) return path[0] + ": " + col + " has a value that is not finite";
        if (r == 1) {
          if (blk != 0)
            return path[1] + ": " + col + " of constraint " + std::to_string(blk) +
                   " has an entry in the normality row";
          if (a != 1.0)
            return path[0] + ": " + col + " has " + text_real(a) + " in the normality row, not 1";
          if (normality) return path[1] + ": " + col + " has two entries in row 1";
          normality = true;
          // The normality entry is checked but not kept, as it is no exponent of a variable;
          // `to_files` adds it again.
          continue;
        }
        // Undoes the v + 2 of `to_files`, so row 2 is variable 0.
        const int v = r - 2;
        for (const auto& x : t.exps)
          if (x.first == v)
            return path[1] + ": " + col + " has two entries in row " + std::to_string(r);
        // Explicit zeros in the file are dropped, in keeping with the rule that a term lists no
        // zero exponents.
        if (a != 0.0) t.exps.emplace_back(v, a);
      }
      if (blk == 0 && !normality)
        return path[1] + ": objective " + col + " has no entry in the normality row";
      // The files may list the rows of a column in any order, while `times` and `combine` need
      // them ascending.
      std::sort(t.exps.begin(), t.exps.end());
      poly.push_back(std::move(t));
    }
    if (poly.empty())
      return path[4] + ": " +
             (blk == 0 ? std::string("the objective") : "constraint " + std::to_string(blk)) +
             " has no terms; a model text cannot express it";
    if (blk == 0) {
      out.objective = std::move(poly);
    } else {
      // The files do not record which constraints were halves of an equality, so these come back
      // as two separate inequalities.
      out.constraints.push_back({std::move(poly), {}, 0, 0});
    }
  }
  return read_names(p0, out);
}

// ---------------------------------------------------------------------------------------------
// Model -> text

std::string term_text(const term& t, const std::vector<std::string>& names) {
  // Factors with negative exponents move to the denominator with the sign removed: coefficient 3
  // with x^1 and y^-2 is written as "3*x/y^2".
  std::string num, den;
  int nden = 0;
  for (const auto& [v, e] : t.exps) {
    const double a = e > 0 ? e : -e;
    std::string f = names[static_cast<std::size_t>(v)];
    if (a != 1.0) f += "^" + text_real(a);
    std::string& side = e > 0 ? num : den;
    if (!side.empty()) side += "*";
    side += f;
    if (e < 0) ++nden;
  }
  std::string s;
  // A coefficient of 1 is left out unless nothing else would stand before the '/', as in "1/x", or
  // the term is a plain constant.
  if (t.coef != 1.0 || num.empty()) {
    s = text_real(t.coef);
    if (!num.empty()) s += "*";
  }
  s += num;
  if (nden == 1) s += "/" + den;
  // Several factors need the parentheses: "1/x*y" would be read from left to right as y/x.
  if (nden > 1) s += "/(" + den + ")";
  return s;
}

namespace {
std::string poly_text(const posynomial& p, const std::vector<std::string>& names) {
  std::string s;
  for (const term& t : p) {
    if (!s.empty()) s += " + ";
    s += term_text(t, names);
  }
  return s;
}
}  // namespace

std::string to_text(const model& mdl, std::string_view heading) {
  std::string s;
  // The heading should be a single line, since only its first line gets the '#' that makes it a
  // comment.
  if (!heading.empty()) s += "# " + std::string(heading) + "\n";
  // Left out for a model without variables, because `parse` refuses a `variables` line that names
  // none.
  if (!mdl.variables.empty()) {
    s += "variables";
    for (std::size_t v = 0; v < mdl.variables.size(); ++v)
      s += (v == 0 ? " " : ", ") + mdl.variables[v];
    s += "\n\n";
  }
  s += "minimize " + poly_text(mdl.objective, mdl.variables) + "\n";
  if (!mdl.constraints.empty()) s += "\nsubject to\n";
  // Constraints are written in their stored form with 1 on the right. An equality thus appears as
  // two lines with the same label, which `parse` accepts because labels may repeat.
  for (const constraint& c : mdl.constraints) {
    s += "  ";
    if (!c.label.empty()) s += c.label + ": ";
    s += poly_text(c.lhs, mdl.variables) + " <= 1\n";
  }
  return s;
}

}  // namespace gpdual::modeltext
