#include "lang/lexer.hpp"

#include <cmath>
#include <cstdlib>

namespace gpdual::modeltext {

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

namespace {

// The operators and punctuation, the two-character ones first so that they are matched whole.
struct spelling {
  std::string_view text;
  tok kind;
};
constexpr spelling symbols[] = {
    {"==", tok::eq},     {"<=", tok::le},     {">=", tok::ge},     {"..", tok::dotdot},
    {"+", tok::plus},    {"-", tok::minus},   {"*", tok::star},    {"/", tok::slash},
    {"^", tok::caret},   {"(", tok::lparen},  {")", tok::rparen},  {",", tok::comma},
    {"[", tok::lbrack},  {"]", tok::rbrack},  {":", tok::colon},   {"=", tok::assign},
    {"<", tok::lt},      {">", tok::gt},
};

// The lexer's position in the text and the tokens so far.
struct scanner {
  std::string_view s;
  std::deque<std::string>& messages;
  std::vector<token> out{};
  int line = 1;
  std::size_t line_start = 0;
  std::size_t i = 0;

  int col_of(std::size_t p) const { return static_cast<int>(p - line_start) + 1; }
  void push(tok kind, std::size_t b, std::size_t len) {
    out.push_back({kind, line, col_of(b), s.substr(b, len)});
  }
  // A `bad` token at b whose text is the message.
  void bad(std::size_t b, std::string message) {
    messages.push_back(std::move(message));
    out.push_back({tok::bad, line, col_of(b), messages.back()});
  }
  bool digit_at(std::size_t k) const { return k < s.size() && digit(s[k]); }
};

// The digits from sc.i on; true when one of them is not 0.
bool digits(scanner& sc) {
  bool nonzero = false;
  while (sc.digit_at(sc.i)) nonzero |= sc.s[sc.i++] != '0';
  return nonzero;
}

// A number: digits, a point and digits (not the '..' of a range), an exponent. One that is not
// finite, or 0 from digits that are not all 0 (an underflow), is out of range.
void number(scanner& sc) {
  const std::size_t b = sc.i;
  bool nonzero_digit = digits(sc);
  if (sc.i < sc.s.size() && sc.s[sc.i] == '.' && !(sc.i + 1 < sc.s.size() && sc.s[sc.i + 1] == '.')) {
    ++sc.i;
    nonzero_digit |= digits(sc);
  }
  if (sc.i < sc.s.size() && (sc.s[sc.i] == 'e' || sc.s[sc.i] == 'E')) {
    std::size_t k = sc.i + 1;
    if (k < sc.s.size() && (sc.s[k] == '+' || sc.s[k] == '-')) ++k;
    if (sc.digit_at(k)) {
      sc.i = k;
      digits(sc);
    }
  }
  const std::string text(sc.s.substr(b, sc.i - b));
  const double v = std::strtod(text.c_str(), nullptr);
  if (!std::isfinite(v) || (v == 0.0 && nonzero_digit)) return sc.bad(b, "number " + text + " is out of range");
  sc.out.push_back({tok::number, sc.line, sc.col_of(b), sc.s.substr(b, sc.i - b), v});
}

// An operator or punctuation at sc.i; false when there is none.
bool symbol(scanner& sc) {
  const std::string_view rest = sc.s.substr(sc.i);
  if (rest.starts_with("**")) {
    sc.bad(sc.i, "use '^' for a power: write x^2, not x**2");
    sc.i += 2;
    return true;
  }
  for (const spelling& sp : symbols) {
    if (!rest.starts_with(sp.text)) continue;
    sc.push(sp.kind, sc.i, sp.text.size());
    sc.i += sp.text.size();
    return true;
  }
  return false;
}

// A character that no token begins with, named in the message (one UTF-8 character at most).
void unexpected(scanner& sc) {
  std::size_t e = sc.i + 1;
  while (e < sc.s.size() && (static_cast<unsigned char>(sc.s[e]) & 0xC0) == 0x80) ++e;
  const auto u = static_cast<unsigned char>(sc.s[sc.i]);
  const std::string what = u < 0x20 || u == 0x7F
                               ? "a control character"
                               : "character '" + std::string(sc.s.substr(sc.i, e - sc.i)) + "'";
  sc.bad(sc.i, "unexpected " + what);
  sc.i = e;
}

// Every token of the text, line breaks among them, then the end.
std::vector<token> scan(std::string_view s, std::deque<std::string>& messages) {
  scanner sc{s, messages};
  sc.out.reserve(s.size() / 3 + 16);  // a token takes about three characters of a model text
  while (sc.i < s.size()) {
    const char c = s[sc.i];
    if (c == '\n') {
      sc.push(tok::newline, sc.i, 1);
      ++sc.i;
      ++sc.line;
      sc.line_start = sc.i;
    } else if (c == ' ' || c == '\t' || c == '\r') {
      ++sc.i;
    } else if (c == '#') {
      while (sc.i < s.size() && s[sc.i] != '\n') ++sc.i;
    } else if (ident_start(c)) {
      const std::size_t b = sc.i;
      while (sc.i < s.size() && (ident_start(s[sc.i]) || digit(s[sc.i]))) ++sc.i;
      sc.push(tok::ident, b, sc.i - b);
    } else if (digit(c) || (c == '.' && sc.digit_at(sc.i + 1))) {
      number(sc);
    } else if (!symbol(sc)) {
      unexpected(sc);
    }
  }
  sc.out.push_back({tok::eof, sc.line, sc.col_of(sc.i), {}});
  return std::move(sc.out);
}

// A '(' is matched with the nearest ')' after it; one left open at the end is marked, so that
// the mistake is reported at the '(' and the line break after it still ends its statement.
void mark_unclosed(std::vector<token>& out) {
  std::vector<std::size_t> open;
  for (std::size_t j = 0; j < out.size(); ++j) {
    if (out[j].kind == tok::lparen) open.push_back(j);
    if (out[j].kind == tok::rparen && !open.empty()) open.pop_back();
  }
  for (const std::size_t j : open) out[j].unclosed = true;
}

// The tokens after which, and those before which, a line break does not end the statement.
bool binds_left(tok k) {
  return k == tok::plus || k == tok::minus || k == tok::star || k == tok::slash ||
         k == tok::caret || k == tok::lparen || k == tok::comma || k == tok::assign ||
         k == tok::le || k == tok::ge || k == tok::eq || k == tok::lt || k == tok::gt ||
         k == tok::colon || k == tok::lbrack || k == tok::dotdot;
}
bool binds_right(tok k) {
  return k == tok::plus || k == tok::minus || k == tok::star || k == tok::slash ||
         k == tok::caret || k == tok::rparen || k == tok::comma || k == tok::le || k == tok::ge ||
         k == tok::eq || k == tok::lt || k == tok::gt;
}

// Drops the line breaks inside parentheses, after an operator or before one (so long sums may be
// written over several lines), and every break after the first of a run.
std::vector<token> statement_breaks(const std::vector<token>& out) {
  std::vector<token> kept;
  kept.reserve(out.size());
  int depth = 0;
  for (std::size_t j = 0; j < out.size(); ++j) {
    const token& t = out[j];
    if (t.kind == tok::lparen && !t.unclosed) ++depth;
    if (t.kind == tok::rparen && depth > 0) --depth;
    if (t.kind != tok::newline) {
      kept.push_back(t);
      continue;
    }
    if (kept.empty() || kept.back().kind == tok::newline) continue;
    std::size_t nx = j + 1;
    while (out[nx].kind == tok::newline) ++nx;
    if (depth > 0 || binds_left(kept.back().kind) || binds_right(out[nx].kind)) continue;
    kept.push_back(t);
  }
  return kept;
}

}  // namespace

std::vector<token> lex(std::string_view s, std::deque<std::string>& messages) {
  std::vector<token> out = scan(s, messages);
  mark_unclosed(out);
  return statement_breaks(out);
}

}  // namespace gpdual::modeltext
