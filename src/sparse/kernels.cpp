// Compressed-storage kernels: transpose, the three products, the dot product and the integer copy.
// Each is one pass over the stored entries and writes only its outputs.
#include "sparse/sparse.hpp"

namespace gpdual {

void tgsm(i32 l1, i32 l2, civec ia, civec ja, crvec a, ivec iat, ivec jat, rvec at) {
  const i32 nnz = ia(l1 + 1) - 1;
  const i32 top = l2 + 1;
  for (i32 c = 2; c <= top; ++c) iat(c) = 0;
  // The count of output line j is kept in iat(j+2): after the prefix sum iat(j+1) is the first
  // position of line j. The last line's count is never needed, so it is not taken.
  for (i32 k = 1; k <= nnz; ++k) {
    const i32 j = ja(k);
    if (j + 2 <= top) iat(j + 2) += 1;
  }
  iat(1) = 1;
  iat(2) = 1;
  if (l2 != 1) {
    for (i32 c = 3; c <= top; ++c) iat(c) += iat(c - 1);
  }
  // Filling line j moves iat(j+1) to the first position of line j+1, so no shift pass follows.
  for (i32 i = 1; i <= l1; ++i) {
    const i32 p1 = ia(i), p2 = ia(i + 1);
    for (i32 k = p1; k < p2; ++k) {
      const i32 j = ja(k);
      const i32 p = iat(j + 1);
      jat(p) = i;
      at(p) = a(k);
      iat(j + 1) = p + 1;
    }
  }
}

void psmfv(i32 l, civec ia, civec ja, crvec a, crvec x, rvec y) {
  for (i32 i = 1; i <= l; ++i) {
    const i32 p1 = ia(i), p2 = ia(i + 1);
    double s = 0.0;
    for (i32 k = p1; k < p2; ++k) s += a(k) * x(ja(k));
    y(i) = s;
  }
}

void pfvsm(i32 l, i32 ny, civec ia, civec ja, crvec a, crvec x, rvec y) {
  for (i32 j = 1; j <= ny; ++j) y(j) = 0.0;
  for (i32 i = 1; i <= l; ++i) {
    const i32 p1 = ia(i), p2 = ia(i + 1);
    const double xi = x(i);
    for (i32 k = p1; k < p2; ++k) y(ja(k)) += a(k) * xi;
  }
}

void pssmv(i32 nn, civec ia, civec ja, crvec a, crvec x, rvec y) {
  for (i32 i = 1; i <= nn; ++i) y(i) = 0.0;
  for (i32 i = 1; i <= nn; ++i) {
    i32 p1 = ia(i);
    const i32 p2 = ia(i + 1);
    if (p1 >= p2) continue;
    const double xi = x(i);
    double t = 0.0;
    // Only a leading entry with index i is the diagonal; any other stored entry acts as (i, j)
    // and as (j, i).
    if (ja(p1) == i) {
      t = a(p1) * xi;
      ++p1;
    }
    for (i32 k = p1; k < p2; ++k) {
      const i32 j = ja(k);
      const double v = a(k);
      t += v * x(j);
      y(j) += v * xi;
    }
    y(i) += t;
  }
}

double dpfv(i32 nn, crvec x, crvec y) {
  double s = 0.0;
  for (i32 i = 1; i <= nn; ++i) s += x(i) * y(i);
  return s;
}

void copyi(i32 nn, civec src, ivec dst) {
  for (i32 i = 1; i <= nn; ++i) dst(i) = src(i);
}

}  // namespace gpdual
