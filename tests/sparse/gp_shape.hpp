// Random augmented systems of the geometric program's shape: an objective block of terms with a
// diagonal Hessian, constraint blocks with dense Hessian blocks diag(1/x) - 11ᵀ/S, and a sparse A
// whose row 1 is the normality row (ones on the objective terms).
#pragma once

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <vector>

#include "helpers.hpp"
#include "sparse/sparse.hpp"

namespace gpdual::testing {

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

// Values of M placed as the path-following iteration places them: set_m for A, then -H and
// -z/x through d used as a dense row.
inline void assemble(gp_system& s, factor_storage& f, arr1<double>& wm) {
  set_m(s.m, s.n, s.iac.cview(), s.jac.cview(), s.ac.cview(), f.iua.cview(), f.iu.cview(),
        f.iju.cview(), f.ju.cview(), f.d.view(), f.u.view(), wm.view());
  for (i32 i = 1; i <= s.n; ++i) f.d(i) = 0.0;
  for (i32 i = 1; i <= s.n; ++i) {
    for (i32 q = s.ih(i); q < s.ih(i + 1); ++q) f.d(s.jh(q)) = -s.hv(q);
    const i32 off = f.iju(i) - f.iu(i);
    for (i32 p = f.iu(i); p < f.iua(i); ++p) {
      const i32 c = f.ju(off + p);
      f.u(p) = f.d(c);
      f.d(c) = 0.0;
    }
  }
  for (i32 i = 1; i <= s.n; ++i) f.d(i) -= s.z(i) / s.x(i);
}

// Dense M = [ -(H + X⁻¹Z), Aᵀ ; A, 0 ] straight from the system.
inline dense dense_m(const gp_system& s) {
  const i32 n = s.n, nn = s.m + s.n;
  testing::dense mm(nn, nn);
  for (i32 i = 1; i <= n; ++i) {
    for (i32 q = s.ih(i); q < s.ih(i + 1); ++q) {
      const i32 j = s.jh(q);
      mm(i, j) -= s.hv(q);
      if (j != i) mm(j, i) -= s.hv(q);
    }
    mm(i, i) -= s.z(i) / s.x(i);
    for (i32 q = s.iac(i); q < s.iac(i + 1); ++q) {
      mm(i, n + s.jac(q)) = s.ac(q);
      mm(n + s.jac(q), i) = s.ac(q);
    }
  }
  return mm;
}

// Solves the system restricted to the indices `keep` by Gaussian elimination with row pivoting.
inline std::vector<double> dense_solve(const dense& mm, const std::vector<i32>& keep,
                                       const arr1<double>& rhs) {
  const std::size_t k = keep.size();
  std::vector<std::vector<double>> a(k, std::vector<double>(k + 1));
  for (std::size_t r = 0; r < k; ++r) {
    for (std::size_t c = 0; c < k; ++c) a[r][c] = mm(keep[r], keep[c]);
    a[r][k] = rhs(keep[r]);
  }
  for (std::size_t c = 0; c < k; ++c) {
    std::size_t best = c;
    for (std::size_t r = c + 1; r < k; ++r)
      if (std::abs(a[r][c]) > std::abs(a[best][c])) best = r;
    std::swap(a[c], a[best]);
    for (std::size_t r = c + 1; r < k; ++r) {
      const double f = a[r][c] / a[c][c];
      if (f == 0.0) continue;
      for (std::size_t q = c; q <= k; ++q) a[r][q] -= f * a[c][q];
    }
  }
  std::vector<double> x(k);
  for (std::size_t r = k; r-- > 0;) {
    double t = a[r][k];
    for (std::size_t q = r + 1; q < k; ++q) t -= a[r][q] * x[q];
    x[r] = t / a[r][r];
  }
  return x;
}

// Random systems for the factorization tests, some with rows of A made dependent; t is the pivot
// tolerance, or 1e-9 where rows are dependent only in exact arithmetic.
struct factor_case {
  unsigned seed;
  i32 t0;
  std::vector<i32> blocks;
  i32 m, per_column;
  std::vector<dependency> deps;
  double t;
};

inline std::vector<factor_case> factor_cases(double tol) {
  return {
    {1, 1, {}, 1, 0, {}, tol},
    {2, 3, {2}, 2, 1, {}, tol},
    {3, 10, {3, 4, 1}, 6, 2, {}, tol},
    {4, 40, {5, 12, 8, 3}, 20, 2, {}, tol},
    {5, 150, {20, 15, 30, 10, 25}, 60, 3, {}, tol},
    {6, 200, {40, 40, 20}, 100, 1, {}, tol},
    {7, 12, {6, 6}, 8, 2, {{dependency::empty, 5, 0, 0}}, tol},
    {8, 12, {6, 6}, 8, 2, {{dependency::empty, 8, 0, 0}}, tol},  // row N replaced
    {9, 30, {10, 10}, 12, 2, {{dependency::copy, 12, 4, 0}}, 1e-9},
    {10,
     60,
     {10, 20, 15},
     30,
     2,
     {{dependency::sum, 17, 3, 9}, {dependency::copy, 30, 1, 0}},
     1e-9},
    {11,
     100,
     {30, 30, 30},
     50,
     3,
     {{dependency::copy, 20, 19, 0}, {dependency::empty, 35, 0, 0}},
     1e-9},
  };
}

}  // namespace gpdual::testing
