// Layout of the solver area W: start indices (1-based double words) of every array of the solver,
// sized by the pool's rules (k reals take k words, k integers (k-1)/2 + 1).
#pragma once

#include <cstdint>

#include "pool/pool.hpp"

namespace gpdual::solver_layout {

// Starts in W of the arrays laid out before the symbolic factorization.
struct front_layout {
  i64 iac, jac, ac, lnk, wn, mrg, sgn, perm, iperm, iua, iu, iju, im, jm, ju_work;
};

// Starts of the factor values and the iteration arrays, behind the final ju and its pivot room;
// e is one past the last word used.
struct back_layout {
  i64 d, u, dx, dy, dz, r_P, r_D, r_C, rhs, sol, wk, iwk, e;
};

// q: the rank-one rows of the ordered mode (0 in the natural order); M has order m + n + q, and
// every array of one entry per row of M is sized by it.
constexpr front_layout lay_out_front(i32 m, i32 n, i32 na, i32 nm, i32 q = 0) {
  const i64 mpn = i64{m} + n + q;
  front_layout f{};
  f.iac = 1;
  f.jac = f.iac + int_words(i64{n} + 1);
  f.ac = f.jac + int_words(na);
  f.lnk = f.ac + na;  // lnk (mpn integers) for sym_m, later wm (m reals) for the iteration
  f.wn = f.lnk + m;
  f.mrg = f.lnk + int_words(mpn);
  const i64 behind_mrg = f.mrg + int_words(mpn), behind_wn = f.wn + n;
  f.sgn = behind_mrg > behind_wn ? behind_mrg : behind_wn;  // the shared region takes the larger
  f.perm = f.sgn + mpn;
  f.iperm = f.perm + int_words(mpn);
  f.iua = f.iperm + int_words(mpn);
  f.iu = f.iua + int_words(mpn);
  f.iju = f.iu + int_words(mpn + 1);
  f.im = f.iju + int_words(mpn);  // im (mpn+1 integers), later ju
  f.jm = f.im + int_words(mpn + 1);
  f.ju_work = f.jm + int_words(nm);
  return f;
}

// The ordered engine mode: the same arrays through iju, then the position map of M's nm entries
// (kept for the iteration), then M's pattern with both triangles (2 nm - mpn entries, mpn the
// order m + n + q of M), then the work area: first the order's work, then ju as the symbolic
// factorization writes it.
struct ordered_front_layout {
  i64 iac, jac, ac, lnk, wn, mrg, sgn, perm, iperm, iua, iu, iju, map, im, jm, work;
};

constexpr ordered_front_layout lay_out_ordered_front(i32 m, i32 n, i32 na, i32 nm, i32 q = 0) {
  const front_layout f = lay_out_front(m, n, na, nm, q);
  const i64 mpn = i64{m} + n + q;
  ordered_front_layout o{.iac = f.iac,
                         .jac = f.jac,
                         .ac = f.ac,
                         .lnk = f.lnk,
                         .wn = f.wn,
                         .mrg = f.mrg,
                         .sgn = f.sgn,
                         .perm = f.perm,
                         .iperm = f.iperm,
                         .iua = f.iua,
                         .iu = f.iu,
                         .iju = f.iju,
                         .map = 0,
                         .im = 0,
                         .jm = 0,
                         .work = 0};
  o.map = f.im;
  o.im = o.map + int_words(nm);  // im (mpn+1 integers), later ju
  o.jm = o.im + int_words(mpn + 1);
  o.work = o.jm + int_words(2 * i64{nm} - mpn);
  return o;
}

constexpr back_layout lay_out_back(i32 m, i32 n, i64 ju_start, i32 nju, i32 nu, i32 q = 0) {
  const i64 mpn = i64{m} + n + q;
  back_layout k{};
  k.d = ju_start + int_words(nju) + int_words(mpn);  // ju, then room for mpn pivots
  k.u = k.d + mpn;
  k.dx = k.u + nu;
  k.dy = k.dx + n;
  k.dz = k.dy + m;
  k.r_P = k.dz + n;
  k.r_D = k.r_P + m;
  k.r_C = k.r_D + n;
  k.rhs = k.r_C + n;
  k.sol = k.rhs + mpn;
  k.wk = k.sol + mpn;
  k.iwk = k.wk + mpn;
  k.e = k.iwk + int_words(mpn);
  return k;
}

}  // namespace gpdual::solver_layout
