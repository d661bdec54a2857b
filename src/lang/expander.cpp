// The expander of the model language: expressions read into values (numbers, posynomials, powers
// of sums kept whole, differences in a signomial text) and multiplied out within the bounds of a
// parse; names resolved to indices, consts and variables, or to the mistake of an unknown name.
#include <algorithm>
#include <cmath>
#include <map>

#include "lang/algebra.hpp"
#include "lang/parser.hpp"

namespace gpdual::modeltext {

namespace {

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

// A product of monomials of a prod(...) gathered as the coefficient and each variable's exponent,
// summed in the order of the factors, so that n factors take n log n steps instead of the n^2 of
// merging each into a growing term; the first factor that is no monomial ends the gathering. The
// verdicts are multiply's, at the same factor.
struct gathered_product {
  bool on = false;
  double coef = 1.0;
  std::map<int, double> exps;

  void start(const term& t) {
    on = true;
    coef = t.coef;
    exps.clear();
    for (const auto& [var, e] : t.exps) exps.emplace(var, e);
  }
  // false when the product leaves the range of doubles.
  bool times(const term& t) {
    coef *= t.coef;
    bool finite = std::isfinite(coef) && coef > 0.0;
    for (const auto& [var, e] : t.exps) finite = std::isfinite(exps[var] += e) && finite;
    return finite;
  }
  // The gathered product into acc's one term.
  void end(value& acc) {
    if (!on) return;
    term& t = acc.p[0];
    t.coef = coef;
    t.exps.clear();
    for (const auto& [var, e] : exps)
      if (e != 0.0) t.exps.emplace_back(var, e);
    on = false;
  }
};

// A const's element k in SI base units, with its unit.
value const_value_of(const const_def& d, std::size_t k) {
  if (d.u.none()) return num_value(d.values[k]);
  value v = num_value(d.values[k] * d.u.scale);
  v.u = d.u;
  return v;
}

// Variable v (0-based); one with a unit is its number times the unit's size in SI base units.
value variable_value(int v, const unit* u) {
  if (u == nullptr) return posy_value({term{1.0, {{v, 1.0}}}});
  value r = posy_value({term{u->scale, {{v, 1.0}}}});
  r.u = *u;
  return r;
}

}  // namespace

// A value's positive and negative parts (the second's coefficients as magnitudes).
void parser::parts(const value& v, const token& at, posynomial& p, posynomial& q) {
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
value parser::difference_value(posynomial p, posynomial q) {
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
value parser::signed_sum(const value& a, const token& at, const value& b, const token& bt, bool minus) {
  posynomial ap, aq, bp, bq;
  parts(a, at, ap, aq);
  parts(b, bt, bp, bq);
  for (term& u : minus ? bq : bp) ap.push_back(std::move(u));
  for (term& u : minus ? bp : bq) aq.push_back(std::move(u));
  return difference_value(std::move(ap), std::move(aq));
}

// (ap - aq)(bp - bq) = ap bp + aq bq - (ap bq + aq bp); a divisor is a monomial or a number.
value parser::signed_product(const value& a, const token& at, const token& op, const value& b,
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
bool parser::signed_operands(const value& a, const value& b) const {
  if (!out_.signomial || (a.is_num() && b.is_num())) return false;
  const auto odd = [](const value& v) {
    return v.kind == value::signo || (v.is_num() && !(v.num > 0.0));
  };
  return odd(a) || odd(b);
}

// The value as a posynomial; a power of a sum is multiplied out here.
posynomial parser::as_posynomial(const value& v, const token& at) {
  if (v.kind == value::signo) fail(at, "a posynomial cannot have a negative term");
  if (v.kind == value::posy) return v.p;
  if (v.kind == value::power) return expand(v);
  if (!(v.num > 0.0)) fail(at, "coefficient " + num_text(v.num) + " is not positive");
  return {term{v.num, {}}};
}

// a*b, like terms combined, within the bounds of one expansion.
posynomial parser::times_all(const posynomial& a, const posynomial& b, const token& at,
                             std::string_view what) {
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
posynomial parser::expand(const value& v) {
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

value parser::add(value a, const token& at, value b, const token& bt) {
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

value parser::multiply(value a, const token& at, const token& op, value b, const token& bt,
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
value parser::expr() {
  token at = peek();
  value a = product();
  while (peek().kind == tok::plus || peek().kind == tok::minus) {
    const token op = next();
    const token bt = peek();
    value b = product();
    // A sum keeps the unit of its first term; every term has its dimension.
    const bool units = !a.u.none() || !b.u.none();
    unit u;
    if (units) {
      same_dimension_of(a.u, source_span(at.text.data(), op.text.data()), b.u, source_from(bt), op,
                        "a sum");
      u = a.u.none() ? b.u : a.u;
    }
    if (op.kind == tok::minus) {
      if ((!a.is_num() || !b.is_num()) && out_.signomial) {
        a = signed_sum(a, at, b, bt, true);
      } else {
        if (!a.is_num() || !b.is_num()) fail(op, "a posynomial cannot have a negative term");
        a.num -= b.num;
      }
    } else {
      a = add(std::move(a), at, std::move(b), bt);
    }
    if (units) a.u = std::move(u);
  }
  if (a.kind == value::posy) combine(a.p);
  return a;
}

// The missing '*' before `t`, or, after a '(' that is never closed, that '('.
void parser::missing_star(const token& t) const {
  if (!open_.empty() && open_.back().unclosed) unclosed(open_.back());
  fail(t, "missing '*' before " + shown(t));
}

void parser::unclosed(const token& paren) {
  fail(paren, "this '(' is never closed; add ')'");
}

// product := unary { ('*' | '/') unary }
value parser::product() {
  const token at = peek();
  value a = unary();
  for (;;) {
    const tok k = peek().kind;
    if (k == tok::ident && unit_may_follow_ && depth_ == 0) return a;  // a const's unit
    if (k == tok::ident || k == tok::number || k == tok::lparen) missing_star(peek());
    if (k != tok::star && k != tok::slash) return a;
    const token op = next();
    const token bt = peek();
    value b = unary();
    const bool divide = op.kind == tok::slash;
    const bool units = !a.u.none() || !b.u.none();
    unit u = units ? unit_product(a.u, b.u, divide ? -1.0 : 1.0) : unit{};
    a = multiply(std::move(a), at, op, std::move(b), bt, divide);
    if (units) a.u = std::move(u);
  }
}

// unary := ('-' | '+') unary | power ; power := primary [ '^' unary ]
value parser::unary() {
  const nesting guard(*this, peek());
  if (peek().kind == tok::minus) {
    const token op = next();
    value v = unary();
    if (!v.is_num() && out_.signomial) {
      value r = signed_product(v, op, op, num_value(-1.0), op, false);
      r.u = std::move(v.u);
      return r;
    }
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
  if (!e.u.dimensionless())
    fail(et, "an exponent must be a pure number, not a quantity in " + unit_text(e.u));
  if (base.u.none()) return raised(std::move(base), at, e.num, et);
  unit u = unit_power(base.u, e.num);
  value r = raised(std::move(base), at, e.num, et);
  r.u = std::move(u);
  return r;
}

// base^e, base read at `at` and e at `et`.
value parser::raised(value base, const token& at, double e, const token& et) {
  if (base.is_num()) {
    const double r = std::pow(base.num, e);
    if (std::isnan(r)) fail(at, "the power is not a real number");
    if (!std::isfinite(r)) fail(at, "the power is out of the range of doubles");
    return num_value(r);
  }
  if (base.kind == value::signo) {  // (p - q)^k multiplied out, k whole
    if (!(e >= 1.0 && e == std::floor(e) && e <= 64.0))
      fail(et, "a difference can only be raised to a whole power from 1 to 64, not " +
                   num_text(e));
    value r = base;
    for (int k = 1; k < static_cast<int>(e); ++k) r = signed_product(r, at, et, base, at, false);
    return r;
  }
  if (base.kind == value::power) {  // (f * P^a)^b = f^b * P^(a*b)
    base.factor = power(base.factor, e);
    base.expo *= e;
    base.expo_at = et;
    if (!finite_terms({base.factor}) || !std::isfinite(base.expo))
      fail(at, "a coefficient or exponent is out of the range of doubles");
    if (base.expo == 1.0) return posy_value(times_all({base.factor}, base.p, et));
    return base;
  }
  if (base.p.size() == 1) {
    base.p[0] = power(base.p[0], e);
    if (!finite_terms(base.p))
      fail(at, "a coefficient or exponent is out of the range of doubles");
    check_exponents(base.p, et);
    return base;
  }
  if (e == 1.0) return base;
  value v;
  v.kind = value::power;
  v.p = std::move(base.p);
  v.factor = term{1.0, {}};
  v.expo = e;
  v.expo_at = et;
  return v;
}

// The name's value: an index, a const, a variable, or the mistake of an unknown name.
value parser::name_value(const token& t) {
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
      return const_value_of(d, 0);
    }
    if (!accept(tok::lbrack)) fail(t, "'" + name + "' is an array; write " + name + "[i]");
    return const_value_of(d, element(name, d.dims, indices(), t));
  }
  if (const auto v = var_index_.find(name); v != var_index_.end()) {
    if (peek().kind == tok::lbrack)
      fail(peek(), "'" + name + "' is a single variable, not an array");
    const auto u = var_units_.find(v->second);
    return variable_value(v->second, u == var_units_.end() ? nullptr : &u->second);
  }
  if (const auto a = var_arrays_.find(name); a != var_arrays_.end()) {
    if (!accept(tok::lbrack)) fail(t, "'" + name + "' is an array; write " + name + "[i]");
    const std::size_t k = element(name, a->second.dims, indices(), t);
    return variable_value(a->second.first + static_cast<int>(k),
                          a->second.u.none() ? nullptr : &a->second.u);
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
value parser::primary() {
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
// The ')' that closes the '(' before `from`.
std::size_t parser::closing_paren(std::size_t from) const {
  std::size_t end = from;
  for (int d = 0; end < t_.size() - 1; ++end) {
    const tok k = t_[end].kind;
    if (k == tok::lparen) ++d;
    if (k == tok::rparen && d-- == 0) break;
  }
  return end;
}

value parser::fold(const token& op) {
  const token paren = next();
  if (paren.unclosed) unclosed(paren);
  const bool is_sum = op.text == "sum";
  const std::size_t depth = bound_.size();
  const std::vector<binding> bs = bindings(false);
  const std::size_t body = pos_;
  const std::size_t end = closing_paren(body);  // the ')' of the fold
  value acc = num_value(is_sum ? 0.0 : 1.0);
  bool first = true;
  gathered_product gathered;
  unit acc_u;  // the unit of the fold so far
  iterate(bs, 0, [&] {
    charge(end - body, op);
    pos_ = body;
    const token at = peek();
    value v = expr();
    if (!v.u.none() || !acc_u.none()) {
      if (!is_sum) {
        acc_u = unit_product(acc_u, v.u);
      } else if (first) {
        acc_u = v.u;
      } else {
        same_dimension_of(acc_u, "the terms before", v.u, source_from(at), at, "a sum");
        if (acc_u.none()) acc_u = v.u;
      }
    }
    const bool monomials = !is_sum && !first && v.kind == value::posy && v.p.size() == 1 &&
                           acc.kind == value::posy && acc.p.size() == 1;
    if (monomials) {
      if (!gathered.on) gathered.start(acc.p[0]);
      charge(1, op);  // one product of two terms, as multiply counts it
      if (!gathered.times(v.p[0])) fail(op, "a coefficient or exponent is out of the range of doubles");
    } else if (first) {
      acc = std::move(v);
      first = false;
    } else if (is_sum) {
      acc = add(std::move(acc), op, std::move(v), at);
    } else {
      gathered.end(acc);
      acc = multiply(std::move(acc), op, op, std::move(v), at, false);
    }
    if (peek().kind != tok::rparen) fail(peek(), "expected ')' but found " + shown(peek()));
  });
  gathered.end(acc);
  bound_.resize(depth);
  pos_ = end;
  expect(tok::rparen, "')'");
  if (acc.kind == value::posy) combine(acc.p);
  acc.u = std::move(acc_u);
  return acc;
}

}  // namespace gpdual::modeltext
