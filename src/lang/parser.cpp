#include "lang/lang.hpp"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <set>
#include <sys/stat.h>
#include <unordered_map>

#include "gpdual/gpdual.hpp"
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
  lbrack,
  rbrack,
  dotdot,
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

struct token {
  tok kind;
  int line, col;
  std::string_view text;
  double value = 0.0;    // numbers
  bool unclosed = false; // a '(' without its ')' anywhere after it
};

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
  auto col_of = [&](std::size_t p) { return static_cast<int>(p - line_start) + 1; };
  while (i < s.size()) {
    const char c = s[i];
    if (c == '\n') {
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
    if (digit(c) || (c == '.' && i + 1 < s.size() && digit(s[i + 1]))) {
      bool nonzero_digit = false;
      while (i < s.size() && digit(s[i])) nonzero_digit |= s[i++] != '0';
      if (i < s.size() && s[i] == '.' && !(i + 1 < s.size() && s[i + 1] == '.')) {
        ++i;
        while (i < s.size() && digit(s[i])) nonzero_digit |= s[i++] != '0';
      }
      if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        std::size_t k = i + 1;
        if (k < s.size() && (s[k] == '+' || s[k] == '-')) ++k;
        if (k < s.size() && digit(s[k])) {
          i = k;
          while (i < s.size() && digit(s[i])) ++i;
        }
      }
      const std::string text(s.substr(b, i - b));
      const double v = std::strtod(text.c_str(), nullptr);
      token t{tok::number, line, col_of(b), s.substr(b, i - b), v};
      if (!std::isfinite(v) || (v == 0.0 && nonzero_digit)) {
        messages.push_back("number " + text + " is out of range");
        t.kind = tok::bad;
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
        if (two('*')) {
          messages.push_back("use '^' for a power: write x^2, not x**2");
          out.push_back({tok::bad, line, col_of(i), messages.back()});
          i += 2;
          continue;
        }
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
      case '[':
        k = tok::lbrack;
        break;
      case ']':
        k = tok::rbrack;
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
      case '.':
        if (two('.')) {
          k = tok::dotdot;
          len = 2;
          break;
        }
        [[fallthrough]];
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
        i = e;
        continue;
      }
    }
    out.push_back({k, line, col_of(b), s.substr(b, len)});
    i += len;
  }
  out.push_back({tok::eof, line, col_of(i), {}});

  // A '(' is matched with the nearest ')' after it; one left open at the end is marked, so that
  // the mistake is reported at the '(' and the line break after it still ends its statement.
  std::vector<std::size_t> open;
  for (std::size_t j = 0; j < out.size(); ++j) {
    if (out[j].kind == tok::lparen) open.push_back(j);
    if (out[j].kind == tok::rparen && !open.empty()) open.pop_back();
  }
  for (const std::size_t j : open) out[j].unclosed = true;

  // A line break inside parentheses, after an operator or before one does not end the statement,
  // so long sums may be written over several lines.
  auto binds_left = [](tok k) {
    return k == tok::plus || k == tok::minus || k == tok::star || k == tok::slash ||
           k == tok::caret || k == tok::lparen || k == tok::comma || k == tok::assign ||
           k == tok::le || k == tok::ge || k == tok::eq || k == tok::lt || k == tok::gt ||
           k == tok::colon || k == tok::lbrack || k == tok::dotdot;
  };
  auto binds_right = [](tok k) {
    return k == tok::plus || k == tok::minus || k == tok::star || k == tok::slash ||
           k == tok::caret || k == tok::rparen || k == tok::comma || k == tok::le || k == tok::ge ||
           k == tok::eq || k == tok::lt || k == tok::gt;
  };
  std::vector<token> kept;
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

void times_into(const term& a, const term& b, term& r) {
  r.coef = a.coef * b.coef;
  r.exps.clear();
  std::size_t i = 0, j = 0;
  while (i < a.exps.size() || j < b.exps.size()) {
    if (j == b.exps.size() || (i < a.exps.size() && a.exps[i].first < b.exps[j].first)) {
      r.exps.push_back(a.exps[i++]);
    } else if (i == a.exps.size() || b.exps[j].first < a.exps[i].first) {
      r.exps.push_back(b.exps[j++]);
    } else {
      const double e = a.exps[i].second + b.exps[j].second;
      if (e != 0.0) r.exps.emplace_back(a.exps[i].first, e);
      ++i;
      ++j;
    }
  }
}

term times(const term& a, const term& b) {
  term r;
  times_into(a, b, r);
  return r;
}

struct exps_hash {
  std::size_t operator()(const std::vector<std::pair<int, double>>& e) const {
    std::size_t h = 0x9e3779b97f4a7c15u;
    for (const auto& [v, x] : e) {
      std::uint64_t bits = 0;
      std::memcpy(&bits, &x, sizeof bits);
      h ^= std::hash<std::uint64_t>{}(bits + static_cast<std::uint64_t>(v) * 0x100000001b3u) +
           0x9e3779b97f4a7c15u + (h << 6) + (h >> 2);
    }
    return h;
  }
};

// Combines the terms of equal exponents into the first of them, keeping the order of the rest.
void combine(posynomial& p) {
  std::unordered_map<std::vector<std::pair<int, double>>, std::size_t, exps_hash> first;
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

// p - q with the terms of equal exponents cancelled: what is left of each stays on its side.
void cancel(posynomial& p, posynomial& q) {
  combine(p);
  combine(q);
  std::unordered_map<std::vector<std::pair<int, double>>, std::size_t, exps_hash> at;
  for (std::size_t i = 0; i < p.size(); ++i) at.emplace(p[i].exps, i);
  std::vector<char> gone(p.size(), 0);
  posynomial rest;
  for (term& u : q) {
    const auto it = at.find(u.exps);
    if (it == at.end() || gone[it->second]) {
      rest.push_back(std::move(u));
      continue;
    }
    term& v = p[it->second];
    if (v.coef > u.coef) {
      v.coef -= u.coef;
    } else {
      gone[it->second] = 1;
      if (u.coef > v.coef) {
        u.coef -= v.coef;
        rest.push_back(std::move(u));
      }
    }
  }
  posynomial kept;
  for (std::size_t i = 0; i < p.size(); ++i)
    if (!gone[i]) kept.push_back(std::move(p[i]));
  p = std::move(kept);
  q = std::move(rest);
}

bool constant_only(const posynomial& p) {
  return std::all_of(p.begin(), p.end(), [](const term& u) { return u.exps.empty(); });
}

// r = a*b with like terms combined into the first of them (a's terms outer, b's inner). Gives up,
// returning false, as soon as r would hold more than `cap` terms: |a*b| >= |a| + |b| - 1 (a sumset
// of exponent vectors), so some products are refused before any term is built.
bool times_bounded(const posynomial& a, const posynomial& b, std::size_t cap, posynomial& r) {
  r.clear();
  if (a.empty() || b.empty()) return true;
  if (a.size() + b.size() - 1 > cap) return false;
  std::unordered_map<std::vector<std::pair<int, double>>, std::size_t, exps_hash> first;
  term t;
  for (const term& s : a)
    for (const term& u : b) {
      times_into(s, u, t);
      const auto it = first.find(t.exps);
      if (it != first.end()) {
        r[it->second].coef += t.coef;
        continue;
      }
      if (r.size() == cap) return false;
      first.emplace(t.exps, r.size());
      r.push_back(t);
    }
  return true;
}

// The terms of P^k when the exponent vectors of P's n terms are affinely independent: then no two
// products of k terms coincide unless they are the same multiset, and P^k has C(n-1+k, k) terms.
// Returns 0 when they are not independent (the count is then smaller and unknown), else the
// count, at most cap + 1.
std::size_t power_terms(const posynomial& p, std::size_t k, std::size_t cap) {
  const std::size_t n = p.size();
  std::map<int, std::size_t> col;  // variable -> column of the difference vectors
  for (const term& t : p)
    for (const auto& e : t.exps) col.emplace(e.first, col.size());
  if (n - 1 > col.size() || (n - 1) * col.size() > 1'000'000) return 0;
  std::vector<std::vector<double>> rows(n - 1, std::vector<double>(col.size(), 0.0));
  for (std::size_t i = 1; i < n; ++i) {
    for (const auto& e : p[i].exps) rows[i - 1][col[e.first]] += e.second;
    for (const auto& e : p[0].exps) rows[i - 1][col[e.first]] -= e.second;
  }
  // Rank by elimination; a pivot below 1e-9 of the largest entry of its row as given is zero.
  std::vector<double> size(rows.size(), 0.0);
  for (std::size_t r = 0; r < rows.size(); ++r)
    for (const double x : rows[r]) size[r] = std::max(size[r], std::abs(x));
  for (std::size_t r = 0; r < rows.size(); ++r) {
    std::size_t best = 0;
    for (std::size_t c = 1; c < col.size(); ++c)
      if (std::abs(rows[r][c]) > std::abs(rows[r][best])) best = c;
    if (!(size[r] > 0.0) || !(std::abs(rows[r][best]) > 1e-9 * size[r])) return 0;
    for (std::size_t q = r + 1; q < rows.size(); ++q) {
      const double f = rows[q][best] / rows[r][best];
      for (std::size_t c = 0; c < col.size(); ++c) rows[q][c] -= f * rows[r][c];
    }
  }
  // C(n-1+k, k) = prod_{i=1..n-1} (k+i)/i, exact in each step; stops past the cap.
  std::uint64_t c = 1;
  for (std::size_t i = 1; i < n; ++i) {
    c = c * (k + i) / i;
    if (c > cap) return cap + 1;
  }
  return static_cast<std::size_t>(c);
}

term power(const term& a, double e) {
  term r;
  r.coef = std::pow(a.coef, e);
  for (const auto& [v, x] : a.exps) {
    const double y = x * e;
    if (y != 0.0) r.exps.emplace_back(v, y);
  }
  return r;
}

bool finite_terms(const posynomial& p) {
  for (const term& t : p) {
    if (!(std::isfinite(t.coef) && t.coef > 0.0)) return false;
    for (const auto& e : t.exps)
      if (!std::isfinite(e.second)) return false;
  }
  return true;
}

std::string terms_of(std::size_t k) { return std::to_string(k) + " terms"; }

constexpr std::string_view keywords[] = {"variables", "variable", "const", "minimize", "maximize",
                                         "subject",   "for",      "sum",   "prod"};
bool is_keyword(std::string_view s) {
  return std::find(std::begin(keywords), std::end(keywords), s) != std::end(keywords);
}

// "base[i,j,...]" into its base and indices; false for any other text.
bool split_indexed(std::string_view s, std::string& base, std::vector<std::int64_t>& ix) {
  const std::size_t lb = s.find('[');
  if (lb == std::string_view::npos || lb == 0 || s.back() != ']') return false;
  base = std::string(s.substr(0, lb));
  if (!ident_start(base[0]) || is_keyword(base) ||
      !std::all_of(base.begin(), base.end(), [](char c) { return ident_start(c) || digit(c); }))
    return false;
  ix.clear();
  std::size_t q = lb + 1;
  for (;;) {
    std::int64_t v = 0;
    const char* b = s.data() + q;
    const char* e = s.data() + s.size() - 1;
    const auto r = std::from_chars(b, e, v);
    if (r.ec != std::errc{} || r.ptr == b || (*b == '-' && r.ptr == b + 1) || v > 1'000'000'000 ||
        v < -1'000'000'000)
      return false;
    ix.push_back(v);
    q = static_cast<std::size_t>(r.ptr - s.data());
    if (q == s.size() - 1) return true;
    if (s[q] != ',') return false;
    ++q;
  }
}

// A run of variables first .. first+count-1 that are the whole array base[dims] in row-major
// order, as a declaration `variables base[lo..hi, ...]` makes them; count 1 and no dims for a
// plain name.
struct name_run {
  std::size_t first = 0, count = 1;
  std::string base;
  std::vector<std::pair<std::int64_t, std::int64_t>> dims;
};

// Splits the variables into runs; returns the position of the first name that does not fit (an
// element out of order, an incomplete array, a base used twice), or names.size() when all fit.
std::size_t name_runs(const std::vector<std::string>& names, std::vector<name_run>& runs) {
  runs.clear();
  std::map<std::string, int> seen;
  std::size_t v = 0;
  while (v < names.size()) {
    name_run run;
    run.first = v;
    std::vector<std::int64_t> ix;
    if (!split_indexed(names[v], run.base, ix)) {
      run.base = names[v];
      if (!seen.emplace(run.base, 0).second) return v;
      runs.push_back(run);
      ++v;
      continue;
    }
    if (!seen.emplace(run.base, 0).second) return v;
    // The extents from the first element and the extents seen along the run.
    std::size_t e = v;
    std::vector<std::vector<std::int64_t>> all;
    std::string b;
    std::vector<std::int64_t> jx;
    while (e < names.size() && split_indexed(names[e], b, jx) && b == run.base &&
           jx.size() == ix.size()) {
      all.push_back(jx);
      ++e;
    }
    for (std::size_t d = 0; d < ix.size(); ++d) {
      std::int64_t hi = ix[d];
      for (const auto& x : all) hi = std::max(hi, x[d]);
      run.dims.emplace_back(ix[d], hi);
    }
    // Element k of the array in row-major order must be name v + k.
    std::vector<std::int64_t> want = ix;
    for (std::size_t k = 0; k < all.size(); ++k) {
      if (all[k] != want) return v + k;
      for (std::size_t d = want.size(); d-- > 0;) {
        if (want[d] < run.dims[d].second) {
          ++want[d];
          break;
        }
        want[d] = run.dims[d].first;
      }
    }
    if (want != ix) return e < names.size() ? e : v;  // the array ends early
    run.count = all.size();
    runs.push_back(run);
    v = e;
  }
  return names.size();
}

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

// Index bounds lo..hi of one dimension of an array.
using extent = std::pair<std::int64_t, std::int64_t>;

std::string indices_text(const std::vector<std::int64_t>& ix) {
  std::string s = "[";
  for (std::size_t k = 0; k < ix.size(); ++k) s += (k ? "," : "") + std::to_string(ix[k]);
  return s + "]";
}

std::string extents_text(const std::vector<extent>& dims) {
  std::string s = "[";
  for (std::size_t k = 0; k < dims.size(); ++k)
    s += (k ? ", " : "") + std::to_string(dims[k].first) + ".." + std::to_string(dims[k].second);
  return s + "]";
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

// ---------------------------------------------------------------------------------------------
// Numbers

std::string shortest(double v) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

}  // namespace

term term_product(const term& a, const term& b) { return times(a, b); }

void append_block(gpdual::gp_model& g, const posynomial& f) {
  g.block_terms.push_back(static_cast<std::int32_t>(f.size()));
  for (const term& t : f) {
    g.coefficients.push_back(t.coef);
    for (const auto& [v, e] : t.exps) {
      g.term_variable.push_back(v + 1);
      g.term_exponent.push_back(e);
    }
    g.term_start.push_back(static_cast<std::int32_t>(g.term_variable.size()));
  }
}

gpdual::gp_model api_model(const model& mdl) {
  gpdual::gp_model g;
  g.variables = static_cast<std::int32_t>(mdl.variables.size());
  g.term_start.push_back(0);
  append_block(g, mdl.objective);
  for (const constraint& c : mdl.constraints) append_block(g, c.lhs);
  return g;
}

std::string text_real(double v) { return shortest(v); }

std::string file_real(double v) { return gpdual::file_real(v); }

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

// ---------------------------------------------------------------------------------------------
// Model -> files

model_files to_files(const model& mdl) {
  const int m = static_cast<int>(mdl.variables.size()) + 1;
  std::size_t n = mdl.objective.size();
  for (const constraint& c : mdl.constraints) n += c.lhs.size();
  std::string values, rows, counts, coefs;
  std::size_t na = 0;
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
  f.acoef = std::to_string(m) + " " + std::to_string(n) + " " + std::to_string(na) + "\n" + values;
  f.arowidx = rows;
  f.acolumn = counts;
  f.ccoef = coefs;
  f.terms =
      std::to_string(mdl.constraints.size()) + "\n" + std::to_string(mdl.objective.size()) + "\n";
  for (const constraint& c : mdl.constraints) f.terms += std::to_string(c.lhs.size()) + "\n";
  f.names =
      "# gpdual-model names: 'var NAME' per variable in row order, 'con K LABEL' per labelled "
      "constraint\n";
  for (const std::string& v : mdl.variables) f.names += "var " + v + "\n";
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

bool plain_name(std::string_view s) {
  if (s.empty() || !ident_start(s[0]) || is_keyword(s)) return false;
  return std::all_of(s.begin(), s.end(), [](char c) { return ident_start(c) || digit(c); });
}

// A name, plain ("x") or of an element ("w[3]", "x[1,-2]", as the parser writes them).
bool valid_name(std::string_view s) {
  std::string base;
  std::vector<std::int64_t> ix;
  return plain_name(s) || split_indexed(s, base, ix);
}

// `number` maps the files' constraint numbers to the model's (1-based; 0 for one left out).
std::string read_names(const std::string& folder, const std::vector<int>& number, model& out) {
  const std::string path = folder + "names.txt";
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  const int ch = first_channel + 5;
  text_io io;
  if (const int r = open_existing(io, ch, path); r != 0)
    return path + ": cannot open: " + std::strerror(r);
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
      if (r.ec != std::errc{} || k < 1 || static_cast<std::size_t>(k) > number.size() ||
          !valid_name(label))
        return where + "expected 'con K LABEL' with K a constraint number and LABEL a name";
      if (const int c = number[static_cast<std::size_t>(k - 1)]; c > 0)
        out.constraints[static_cast<std::size_t>(c - 1)].label = label;
    } else {
      return where + "expected 'var NAME' or 'con K LABEL'";
    }
  }
  std::vector<name_run> runs;
  if (const std::size_t bad = name_runs(vars, runs); bad < vars.size())
    return path + ": '" + vars[bad] +
           "' does not fit: the elements of an array are named together, in row-major order";
  if (vars.size() != out.variables.size())
    return path + ": names " + std::to_string(vars.size()) + " variables, the model has " +
           std::to_string(out.variables.size());
  out.variables = std::move(vars);
  return {};
}

}  // namespace

std::string from_files(const std::string& dir, model& out, std::vector<int>* left_out) {
  out = model{};
  if (left_out != nullptr) left_out->clear();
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
  const int acoef = first_channel, arowidx = first_channel + 1, acolumn = first_channel + 2,
            ccoef = first_channel + 3, terms = first_channel + 4;
  std::int64_t head[3] = {0, 0, 0};
  if (const int r = read_int_list64(io, acoef, head); r != 0)
    return read_failure(path[0], r, "m, n and na");
  const std::int64_t m = head[0], n = head[1], na = head[2];
  // No fixed limits, as the library's solve has none: 32-bit sizes, and no more entries than the
  // files have lines (each line takes a byte at least), so a header cannot claim the memory.
  const auto bytes = [](const std::string& file) {
    std::error_code ec;
    const std::uintmax_t b = std::filesystem::file_size(file, ec);
    return ec ? std::int64_t{0} : static_cast<std::int64_t>(std::min<std::uintmax_t>(b, INT32_MAX));
  };
  if (m < 1 || n < 0 || na < 0 || m > INT32_MAX || n > INT32_MAX || na > INT32_MAX ||
      na > m * n)
    return path[0] + ": sizes m = " + std::to_string(m) + ", n = " + std::to_string(n) +
           ", na = " + std::to_string(na) + " are out of the solver's range";
  if (m - 1 > static_cast<std::int64_t>(max_text_variables) ||
      n > static_cast<std::int64_t>(max_text_terms))
    return path[0] + ": sizes m = " + std::to_string(m) + ", n = " + std::to_string(n) +
           ": more than a model text holds (" + std::to_string(max_text_variables) +
           " variables, " + std::to_string(max_text_terms) + " terms)";
  if (n > bytes(path[2]) || na > bytes(path[1]))
    return path[n > bytes(path[2]) ? 2 : 1] + ": cannot read " +
           (n > bytes(path[2]) ? "the column counts" : "the row indices") +
           ": the file ends early (the header says n = " + std::to_string(n) +
           ", na = " + std::to_string(na) + ")";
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
  if (p < 0 || p >= bytes(path[4]) || p > static_cast<std::int64_t>(max_text_constraints))
    return path[4] + ": " + std::to_string(p) + " constraints are out of the range of a model " +
           "text (0 .. " + std::to_string(max_text_constraints) + ", one line each)";
  std::vector<i32> blocks(static_cast<std::size_t>(p) + 1);
  if (const int r = read_int_field(io, terms, blocks); r != 0)
    return read_failure(path[4], r, "the term counts");

  std::int64_t sum = 0;
  for (std::size_t j = 0; j < un; ++j) {
    if (counts[j] < 0)
      return path[2] + ": column " + std::to_string(j + 1) + " has a negative count";
    sum += counts[j];
  }
  if (sum != na)
    return path[2] + ": the column counts add up to " + std::to_string(sum) +
           ", not na = " + std::to_string(na);
  std::int64_t tsum = 0;
  for (std::size_t k = 0; k < blocks.size(); ++k) {
    if (blocks[k] < 0)
      return path[4] + ": block " + std::to_string(k) + " has a negative term count";
    tsum += blocks[k];
  }
  if (tsum != n)
    return path[4] + ": the term counts add up to " + std::to_string(tsum) +
           ", not n = " + std::to_string(n);

  for (std::int64_t v = 1; v < m; ++v) out.variables.push_back("x" + std::to_string(v));
  std::size_t k = 0;  // next nonzero
  std::size_t j = 0;  // next term
  std::vector<int> number;  // constraint k of the files is out.constraints[number[k-1]-1]; 0: left out
  for (std::size_t blk = 0; blk < blocks.size(); ++blk) {
    posynomial poly;
    for (i32 q = 0; q < blocks[blk]; ++q, ++j) {
      const std::string col = "term " + std::to_string(j + 1);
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
          continue;
        }
        const int v = r - 2;
        for (const auto& x : t.exps)
          if (x.first == v)
            return path[1] + ": " + col + " has two entries in row " + std::to_string(r);
        if (a != 0.0) t.exps.emplace_back(v, a);
      }
      if (blk == 0 && !normality)
        return path[1] + ": objective " + col + " has no entry in the normality row";
      std::sort(t.exps.begin(), t.exps.end());
      poly.push_back(std::move(t));
    }
    if (blk == 0 && poly.empty())
      return path[4] + ": the objective has no terms; a model text cannot express it";
    if (blk == 0) {
      out.objective = std::move(poly);
    } else if (poly.empty()) {  // always met, and it adds nothing to the solve: left out
      number.push_back(0);
      if (left_out != nullptr) left_out->push_back(static_cast<int>(blk));
    } else {
      out.constraints.push_back({std::move(poly), {}, 0, 0});
      number.push_back(static_cast<int>(out.constraints.size()));
    }
  }
  return read_names(p0, number, out);
}

// ---------------------------------------------------------------------------------------------
// Model -> text

std::string term_text(const term& t, const std::vector<std::string>& names) {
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
  if (t.coef != 1.0 || num.empty()) {
    s = text_real(t.coef);
    if (!num.empty()) s += "*";
  }
  s += num;
  if (nden == 1) s += "/" + den;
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

std::string to_text(const model& mdl, std::string_view heading) { return to_text(mdl, heading, {}); }

std::string to_text(const model& mdl, std::string_view heading, const std::vector<int>& left_out) {
  std::string s;
  if (!heading.empty()) s += "# " + std::string(heading) + "\n";
  if (!mdl.variables.empty()) {
    // An array is declared whole (w[1..7]); names that form no array are written one by one.
    std::vector<name_run> runs;
    const bool arrays = name_runs(mdl.variables, runs) == mdl.variables.size();
    s += "variables";
    std::size_t k = 0;
    auto item = [&](const std::string& text) { s += (k++ == 0 ? " " : ", ") + text; };
    if (arrays) {
      for (const name_run& r : runs) {
        if (r.dims.empty()) {
          item(r.base);
          continue;
        }
        std::string d;
        for (const auto& [lo, hi] : r.dims)
          d += (d.empty() ? "" : ", ") + std::to_string(lo) + ".." + std::to_string(hi);
        item(r.base + "[" + d + "]");
      }
    } else {
      for (const std::string& v : mdl.variables) item(v);
    }
    s += "\n\n";
  }
  if (mdl.maximize && mdl.objective.size() == 1) {  // maximize m, stored as minimize 1/m
    term m = mdl.objective[0];
    m.coef = 1.0 / m.coef;
    for (auto& [v, e] : m.exps) e = -e;
    s += "maximize " + poly_text({m}, mdl.variables) + "\n";
  } else {
    s += "minimize " + poly_text(mdl.objective, mdl.variables) + "\n";
  }
  if (!mdl.constraints.empty()) s += "\nsubject to\n";
  const auto& cs = mdl.constraints;
  for (std::size_t k = 0; k < cs.size(); ++k) {
    const constraint& c = cs[k];
    s += "  ";
    if (!c.label.empty()) s += c.label + ": ";
    // The two halves m <= 1, 1/m <= 1 of a labelled equality, which share its label, are written
    // as the equality again; `1 == m2` when that is the form whose halves are exactly these.
    if (!c.label.empty() && k + 1 < cs.size() && cs[k + 1].label == c.label && c.lhs.size() == 1 &&
        cs[k + 1].lhs.size() == 1) {
      const term& a = c.lhs[0];
      const term& b = cs[k + 1].lhs[0];
      const term inv = power(a, -1.0);
      if (inv.exps == b.exps) {
        const bool second = inv.coef != b.coef && std::pow(b.coef, -1.0) == a.coef;
        s += second ? "1 == " + term_text(b, mdl.variables) + "\n"
                    : term_text(a, mdl.variables) + " == 1\n";
        ++k;
        continue;
      }
    }
    // A constraint of terms without variables says nothing of any variable, which the language
    // takes for a mistake; written with the first variable to the power 0 it is the same
    // constraint (infeasible when the terms add up to more than 1).
    const bool constant = std::all_of(c.lhs.begin(), c.lhs.end(),
                                      [](const term& t) { return t.exps.empty(); });
    if (constant && !mdl.variables.empty()) {
      std::string sum;
      for (const term& t : c.lhs)
        sum += (sum.empty() ? "" : " + ") + text_real(t.coef) + "*" + mdl.variables[0] + "^0";
      s += sum + " <= 1\n";
      continue;
    }
    s += poly_text(c.lhs, mdl.variables) + " <= 1\n";
  }
  if (!left_out.empty()) {
    s += "\n# left out: constraint";
    if (left_out.size() > 1) s += "s";
    for (std::size_t k = 0; k < left_out.size(); ++k)
      s += (k == 0 ? " " : ", ") + std::to_string(left_out[k]);
    s += " of the files, without terms (always met)\n";
  }
  return s;
}

}  // namespace gpdual::modeltext
