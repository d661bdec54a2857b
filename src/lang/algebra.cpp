#include "lang/algebra.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <unordered_map>

namespace gpdual::modeltext {

namespace {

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

}  // namespace

term term_product(const term& a, const term& b) { return times(a, b); }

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

// Combines the terms of equal exponents into the first of them, keeping the order of the rest.
void combine(posynomial& p) {
  // A short sum, as most are, is combined in place: each term against the kept ones before it.
  if (p.size() <= 16) {
    std::size_t kept = 0;
    for (std::size_t j = 0; j < p.size(); ++j) {
      std::size_t k = 0;
      while (k < kept && p[k].exps != p[j].exps) ++k;
      if (k < kept) {
        p[k].coef += p[j].coef;
      } else {
        if (kept != j) p[kept] = std::move(p[j]);
        ++kept;
      }
    }
    p.resize(kept);
    return;
  }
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

}  // namespace gpdual::modeltext
