// Dense references for the tests of the sparse engine and the ordered mode: dense matrices, M
// formed densely from a system of the geometric program's shape (bench/gp_shape.hpp) and solved by
// Gaussian elimination, and the table of random systems the factorization tests share.
#pragma once

#include <cmath>
#include <utility>
#include <vector>

#include "bench/gp_shape.hpp"

namespace gpdual::testing {

// A matrix in compressed storage: lines, start, index and value arrays.
struct csr {
  i32 lines = 0;
  arr1<i32> start, index;
  arr1<double> value;
};

// Dense row-major matrix, 1-based accessors.
struct dense {
  i32 r = 0, c = 0;
  std::vector<double> x;
  dense(i32 rows, i32 cols)
      : r(rows), c(cols), x(static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols), 0.0) {}
  double& operator()(i32 i, i32 j) {
    return x[static_cast<std::size_t>(i - 1) * static_cast<std::size_t>(c) +
             static_cast<std::size_t>(j - 1)];
  }
  double operator()(i32 i, i32 j) const {
    return x[static_cast<std::size_t>(i - 1) * static_cast<std::size_t>(c) +
             static_cast<std::size_t>(j - 1)];
  }
};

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
