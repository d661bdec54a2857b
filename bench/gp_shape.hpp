// Random augmented systems of the geometric program's shape, for the benchmarks and the tests of
// the sparse engine: an objective block of terms with a diagonal Hessian, constraint blocks with
// dense Hessian blocks diag(1/x) - 11ᵀ/S, and a sparse A whose row 1 is the normality row (ones on
// the objective terms); 1-based arrays backed by std::vector (slot 0 unused); the symbolic
// factorization and M's values in the natural order.
#pragma once

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <map>
#include <random>
#include <vector>

#include "sparse/sparse.hpp"

namespace gpdual::testing {

template <class T>
struct arr1 {
  std::vector<T> v;
  arr1() : v(1) {}
  explicit arr1(i32 n, T fill = T{}) : v(static_cast<std::size_t>(n) + 1, fill) {}
  arr1(std::initializer_list<T> xs) : v(1) { v.insert(v.end(), xs); }
  explicit arr1(const std::vector<T>& xs) : v(1) { v.insert(v.end(), xs.begin(), xs.end()); }
  i32 n() const { return static_cast<i32>(v.size()) - 1; }
  vec1<T> view() { return {v.data(), n()}; }
  vec1<const T> cview() const { return {v.data(), n()}; }
  T& operator()(i32 i) { return v[static_cast<std::size_t>(i)]; }
  const T& operator()(i32 i) const { return v[static_cast<std::size_t>(i)]; }
  std::vector<T> entries() const { return {v.begin() + 1, v.end()}; }
};

inline double uniform(std::mt19937& g, double lo, double hi) {
  return std::uniform_real_distribution<double>(lo, hi)(g);
}
inline i32 uniform_int(std::mt19937& g, i32 lo, i32 hi) {
  return std::uniform_int_distribution<i32>(lo, hi)(g);
}

struct gp_system {
  i32 m = 0, n = 0;
  arr1<i32> ih, jh;  // H: line i holds (i, j), j >= i, diagonal first
  arr1<double> hv;
  arr1<i32> iac, jac;  // A by columns, row indices increasing
  arr1<double> ac;
  arr1<double> x, z;
};

// A row of A made dependent on earlier ones (or emptied).
struct dependency {
  enum kind_t { copy, sum, empty } kind;
  i32 r, s1, s2;
};

struct gp_options {
  i32 t0 = 1;               // objective terms
  std::vector<i32> blocks;  // terms of each constraint
  i32 m = 1;                // rows of A (1 + primal variables); at most n
  i32 per_column = 2;       // random entries of A per column, rows 2..m
  std::vector<dependency> deps;
};

inline gp_system make_gp(std::mt19937& g, const gp_options& o) {
  gp_system s;
  s.m = o.m;
  s.n = o.t0;
  for (i32 t : o.blocks) s.n += t;
  const i32 n = s.n, m = s.m;
  s.x = arr1<double>(n);
  s.z = arr1<double>(n);
  for (i32 i = 1; i <= n; ++i) {
    s.x(i) = uniform(g, 0.5, 2.0);
    s.z(i) = uniform(g, 0.5, 2.0);
  }

  // Hessian pattern and values.
  std::vector<i32> ih{1}, jh;
  std::vector<double> hv;
  for (i32 i = 1; i <= o.t0; ++i) {
    jh.push_back(i);
    hv.push_back(1.0 / s.x(i));
    ih.push_back(static_cast<i32>(jh.size()) + 1);
  }
  i32 first = o.t0 + 1;
  for (i32 t : o.blocks) {
    const i32 last = first + t - 1;
    double sum = 0.0;
    for (i32 i = first; i <= last; ++i) sum += s.x(i);
    for (i32 i = first; i <= last; ++i) {
      for (i32 j = i; j <= last; ++j) {
        jh.push_back(j);
        hv.push_back((i == j ? 1.0 / s.x(i) : 0.0) - 1.0 / sum);
      }
      ih.push_back(static_cast<i32>(jh.size()) + 1);
    }
    first = last + 1;
  }
  s.ih = arr1<i32>(ih);
  s.jh = arr1<i32>(jh);
  s.hv = arr1<double>(hv);

  // A by columns, each column a map from row to value.
  std::vector<std::map<i32, double>> a(static_cast<std::size_t>(n + 1));
  auto col = [&](i32 c) -> std::map<i32, double>& { return a[static_cast<std::size_t>(c)]; };
  for (i32 i = 1; i <= o.t0; ++i) col(i)[1] = 1.0;
  auto nonzero = [&] {
    const double v = uniform(g, 0.25, 2.0);
    return uniform(g, 0, 1) < 0.5 ? -v : v;
  };
  if (m > 1) {
    // Rows 2..m each get a column of their own (columns 2..n shuffled), so A has full row rank
    // for almost every choice of values.
    std::vector<i32> cols;
    for (i32 c = 2; c <= n; ++c) cols.push_back(c);
    std::shuffle(cols.begin(), cols.end(), g);
    for (i32 r = 2; r <= m; ++r) col(cols[static_cast<std::size_t>(r - 2)])[r] = nonzero();
    for (i32 c = 1; c <= n; ++c)
      for (i32 q = 0; q < o.per_column; ++q) {
        const i32 r = uniform_int(g, 2, m);
        col(c)[r] = nonzero();
      }
  }
  auto get = [&](i32 c, i32 r) {
    const auto it = col(c).find(r);
    return it == col(c).end() ? 0.0 : it->second;
  };
  for (const dependency& d : o.deps) {
    for (i32 c = 1; c <= n; ++c) {
      double v = 0.0;
      switch (d.kind) {
        case dependency::copy:
          v = get(c, d.s1);
          break;
        case dependency::sum:
          v = get(c, d.s1) + get(c, d.s2);
          break;
        case dependency::empty:
          v = 0.0;
          break;
      }
      col(c)[d.r] = v;
    }
  }
  std::vector<i32> iac{1}, jac;
  std::vector<double> ac;
  for (i32 c = 1; c <= n; ++c) {
    for (const auto& [r, v] : col(c)) {
      if (v != 0.0) {
        jac.push_back(r);
        ac.push_back(v);
      }
    }
    iac.push_back(static_cast<i32>(jac.size()) + 1);
  }
  s.iac = arr1<i32>(iac);
  s.jac = arr1<i32>(jac);
  s.ac = arr1<double>(ac);
  return s;
}

// The factor storage of one system, with the symbolic factorization done.
struct factor_storage {
  i32 nn = 0, nju = 0, nu = 0, flag = -1;
  arr1<i32> iua, iu, iju, ju, im, jm, lnk, mrg, perm, iperm, pos, lst;
  arr1<double> sgn, d, u, wrow;
};

inline i32 entries_of_m(const gp_system& s) {
  return (s.ih(s.n + 1) - 1) + (s.iac(s.n + 1) - 1) + s.m;  // every H row begins with its diagonal
}

// sym_m with capacity nsp for ju (plus room for the replaced-pivot list behind the used part).
inline factor_storage symbolic(solve_context& cx, gp_system& s, i32 nsp) {
  factor_storage f;
  const i32 nn = s.m + s.n;
  f.nn = nn;
  f.iua = arr1<i32>(nn);
  f.iu = arr1<i32>(nn + 1);
  f.iju = arr1<i32>(nn);
  f.ju = arr1<i32>(nsp + nn);
  f.im = arr1<i32>(nn + 1);
  f.jm = arr1<i32>(entries_of_m(s));
  f.lnk = arr1<i32>(nn);
  f.mrg = arr1<i32>(nn);
  f.perm = arr1<i32>(nn);
  f.iperm = arr1<i32>(nn);
  f.sgn = arr1<double>(nn);
  sym_m(cx, s.m, s.n, s.ih.cview(), s.jh.cview(), s.iac.cview(), s.jac.cview(), f.iua.view(),
        f.iu.view(), f.iju.view(), vec1<i32>(f.ju.v.data(), nsp), f.im.view(), f.jm.view(), nsp,
        f.nju, f.nu, f.sgn.view(), f.lnk.view(), f.mrg.view(), f.perm.view(), f.iperm.view(),
        f.flag);
  if (f.flag == 0) {
    f.d = arr1<double>(nn);
    f.u = arr1<double>(f.nu);
    f.wrow = arr1<double>(nn);
    f.pos = arr1<i32>(nn);
    f.lst = arr1<i32>(nn);
  }
  return f;
}

// Values of M placed as the path-following iteration places them (set_natural_m).
inline void assemble(gp_system& s, factor_storage& f, arr1<double>& wm) {
  set_natural_m(s.m, s.n, s.ih.cview(), s.jh.cview(), s.hv.cview(), s.iac.cview(), s.jac.cview(),
                s.ac.cview(), s.x.cview(), s.z.cview(), f.iua.cview(), f.iu.cview(), f.iju.cview(),
                f.ju.cview(), f.d.view(), f.u.view(), wm.view());
}

}  // namespace gpdual::testing
