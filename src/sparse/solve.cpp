// Solves M sol = rhs with the factor M = Uᵀ D U left by pull.
#include "sparse/sparse.hpp"

namespace gpdual {

void sns(solve_context& cx, i32 nn, civec perm, crvec d, civec iju, civec ju, civec iu, crvec u,
         rvec sol, crvec rhs, rvec wk) {
  for (i32 k = 1; k <= nn; ++k) wk(k) = rhs(perm(k));

  // Forward: Uᵀ w = rhs, then w = D⁻¹ w. u holds -U, so each row adds its products.
  for (i32 k = 1; k <= nn; ++k) {
    const double y = wk(k);
    const i32 p1 = iu(k), p2 = iu(k + 1);
    const i32 off = iju(k) - p1;
    for (i32 p = p1; p < p2; ++p) wk(ju(off + p)) += u(p) * y;
    wk(k) = y * d(k);
  }

  // Replaced pivots: their unknowns are fixed at 0.
  const i32 nrep = cx.pivot(2), list = cx.pivot(1);
  for (i32 r = 1; r <= nrep; ++r) wk(ju(list + r)) = 0.0;

  // Back: U sol = w.
  for (i32 k = nn; k >= 1; --k) {
    double s = wk(k);
    const i32 p1 = iu(k), p2 = iu(k + 1);
    const i32 off = iju(k) - p1;
    for (i32 p = p1; p < p2; ++p) s += u(p) * wk(ju(off + p));
    wk(k) = s;
    sol(perm(k)) = s;
  }
}

}  // namespace gpdual
