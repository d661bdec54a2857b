// Test arrays for the sparse engine: 1-based arrays backed by std::vector (slot 0 unused).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <random>
#include <vector>

#include "sparse/sparse.hpp"

namespace gpdual::testing {

// Backed by n + 1 elements so that index i maps straight to v[i]. The views hand over the base
// pointer including slot 0 and do not own the storage, so the array must outlive them.
template <class T>
struct arr1 {
  std::vector<T> v;
  arr1() : v(1) {}
  // Parentheses give a size and braces give a list: arr1<i32>(3) holds three zeros, arr1<i32>{3}
  // holds the single entry 3.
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

// A matrix in compressed storage: lines, start, index and value arrays.
struct csr {
  i32 lines = 0;
  arr1<i32> start, index;
  arr1<double> value;
};

// Dense row-major matrix, 1-based accessors.
struct dense {
  // Entry (i, j) sits at (i - 1) * c + (j - 1); with c = 3, entry (2, 1) is x[3]. Indices are not
  // checked.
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

inline double uniform(std::mt19937& g, double lo, double hi) {
  return std::uniform_real_distribution<double>(lo, hi)(g);
}
// Both ends are included, so lo must not exceed hi.
inline i32 uniform_int(std::mt19937& g, i32 lo, i32 hi) {
  return std::uniform_int_distribution<i32>(lo, hi)(g);
}

}  // namespace gpdual::testing
