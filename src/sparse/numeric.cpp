// Values of M in U's pattern (set_m) and the factorization M = Uᵀ D U with pivot replacement (pull).
#include "sparse/sparse.hpp"

namespace gpdual {

void set_m(i32 m, i32 n, civec iac, civec jac, crvec ac, civec iua, civec iu, civec iju, civec ju,
           rvec d, rvec u, rvec w) {
  const i32 nn = m + n;
  for (i32 r = 1; r <= m; ++r) w(r) = 0.0;
  // Column i of A lands in the constraint part of term row i; w is all zero again after each row,
  // so fill positions receive 0.
  for (i32 i = 1; i <= n; ++i) {
    const i32 q1 = iac(i), q2 = iac(i + 1);
    for (i32 q = q1; q < q2; ++q) w(jac(q)) = ac(q);
    const i32 p1 = iua(i), p2 = iu(i + 1);
    const i32 off = iju(i) - iu(i);
    for (i32 p = p1; p < p2; ++p) {
      const i32 r = ju(off + p) - n;
      u(p) = w(r);
      w(r) = 0.0;
    }
  }
  // The constraint block of M is zero.
  const i32 c1 = iu(n + 1), c2 = iu(nn + 1);
  for (i32 p = c1; p < c2; ++p) u(p) = 0.0;
  for (i32 k = n + 1; k <= nn; ++k) d(k) = 0.0;
}

bool keep_pivot(solve_context& cx, ivec ju, i32 k, double s, double dk, double tol, i32& nbad,
                double& pmin) {
  if (pivot_passes(s, dk, tol)) return true;
  if (pivot_kept_below_tolerance(s, dk)) {
    // A term pivot of the right sign, below the tolerance in magnitude: kept.
    list_write(cx.io).text(" xx- pivot error ").integer(k).real(s).real(dk).end();
    return true;
  }
  list_write(cx.io).text(" xxx pivot error ").integer(k).real(s).real(dk).end();
  cx.pivot(2) += 1;
  ju(cx.pivot(1) + cx.pivot(2)) = k;
  // Every replaced pivot is counted, also in a row without entries (row nn always), so the
  // summary line appears whenever a pivot was replaced.
  nbad += 1;
  const double sdk = s * dk;
  if (!(sdk >= pmin)) pmin = sdk;
  return false;
}

void pivot_summary(solve_context& cx, i32 nbad, double pmin) {
  list_write(cx.io, cx.error)
      .text("XXX too small or negative pivot ")
      .integer(nbad)
      .real(pmin)
      .end();
}

void pull(solve_context& cx, i32 nn, rvec d, civec iju, ivec ju, civec iu, rvec u, ivec pos,
          ivec lst, rvec wrow, double tol, i32& nbad, crvec sgn) {
  cx.pivot(2) = 0;
  nbad = 0;
  double pmin = 1.0;
  for (i32 k = 1; k <= nn; ++k) lst(k) = 0;

  // A finished row holds its entries of the partly eliminated matrix, not yet divided by its
  // pivot; entry (i, k) is scaled (and negated) when row k is formed, just before its first use.
  // lst(k) heads the list of finished rows whose next unused entry lies in column k; lst(i) links
  // row i to the next row of the same list; pos(i) is that next unused position of row i.
  for (i32 k = 1; k <= nn; ++k) {
    const i32 p1 = iu(k), p2 = iu(k + 1);
    const i32 off = iju(k) - p1;  // column of position p is ju(off + p)
    for (i32 p = p1; p < p2; ++p) wrow(ju(off + p)) = u(p);
    double dk = d(k);

    i32 i = lst(k);
    while (i != 0) {
      const i32 next = lst(i);
      const i32 j = pos(i);
      const double v = u(j);
      const double t = -v * d(i);  // -U(i, k); d(i) is already 1/pivot
      u(j) = t;
      dk += v * t;
      const i32 e = iu(i + 1);
      if (j + 1 < e) {
        const i32 oi = iju(i) - iu(i);
#pragma GCC unroll 4
        for (i32 p = j + 1; p < e; ++p) wrow(ju(oi + p)) += t * u(p);
        pos(i) = j + 1;
        const i32 c = ju(oi + j + 1);
        lst(i) = lst(c);
        lst(c) = i;
      }
      i = next;
    }

    const double s = sgn(k);
    if (keep_pivot(cx, ju, k, s, dk, tol, nbad, pmin)) {
      d(k) = 1.0 / dk;
      for (i32 p = p1; p < p2; ++p) u(p) = wrow(ju(off + p));
    } else {
      d(k) = s;  // the inverse pivot becomes +-1; the row no longer couples to later rows
      for (i32 p = p1; p < p2; ++p) u(p) = 0.0;
    }

    if (p1 < p2) {
      pos(k) = p1;
      const i32 c = ju(off + p1);
      lst(k) = lst(c);
      lst(c) = k;
    }
  }

  if (nbad > 0) pivot_summary(cx, nbad, pmin);
}

void set_natural_m(i32 m, i32 n, civec ih, civec jh, crvec hv, civec iac, civec jac, crvec ac,
                   crvec x, crvec z, civec iua, civec iu, civec iju, civec ju, rvec d, rvec u,
                   rvec wm) {
  set_m(m, n, iac, jac, ac, iua, iu, iju, ju, d, u, wm);
  for (i32 i = 1; i <= n; ++i) d(i) = 0.0;
  // d(1..n) serves as a dense row: scatter -H's line i, gather U's term part of row i, clear.
  for (i32 i = 1; i <= n; ++i) {
    const i32 h1 = ih(i), h2 = ih(i + 1);
    for (i32 k = h1; k < h2; ++k) d(jh(k)) = -hv(k);
    const i32 p1 = iu(i), p2 = iua(i), off = iju(i) - p1;
    for (i32 p = p1; p < p2; ++p) {
      const i32 c = ju(off + p);
      u(p) = d(c);
      d(c) = 0.0;
    }
  }
  // Only d(i) = -H_ii is left of each scattered line.
  for (i32 i = 1; i <= n; ++i) d(i) = d(i) - z(i) / x(i);
}

}  // namespace gpdual
