// The solver set-up (drpdpf) and the primal-dual path-following iteration (pdpfcp).
#pragma once

#include "dualgp/dualgp.hpp"

namespace gpdual {

// Lays out the solver area W, builds M's pattern and symbolic factor, prints the solver header and
// runs the iteration. status: the iteration's 0 or 3, or 6 on a set-up failure.
void drpdpf(i32 m, i32 n, civec ia, civec ja, crvec a, crvec b, rvec g, civec ih, civec jh,
            rvec hv, double c0, rvec x, rvec y, rvec z, area w, int& status);

// The same words of the pool seen as k reals and as integers: the right-hand side of the augmented
// system, whose storage is pull's integer list before it is filled.
struct reals_over_ints {
  rvec reals;
  ivec ints;
};

// Solves min F(x) s.t. A x = b, x >= 0 by a predictor-corrector path-following method on the
// Newton systems with M = [ -(H + X⁻¹Z), Aᵀ ; A, 0 ], one factorization per iteration.
//   m n                 rows and columns of A
//   ia ja a             A by rows                                              in
//   b          m        right-hand side (1, 0, ..., 0)                         in
//   g          n        gradient of F                                          work
//   ih jh hv            Hessian pattern and values                             hv work
//   c0                  constant added to every printed objective value        in
//   x y z      n m n    the point; storage on entry, the last iterate on return out
//   status              0 optimal, 3 iteration limit                           out
//   iac jac ac          A by columns                                           in
//   iua iu iju ju       factor pattern; ju followed by room for mpn pivots     in (ju tail work)
//   d u        mpn nu   diagonal and off-diagonal values of M, then of U       work
//   r_P r_D r_C m n n   primal, dual, complementarity residuals                work
//   rhs        mpn      right-hand side; its ints are pull's list lst          work
//   sol sgn    mpn mpn  solution of M sol = rhs; expected pivot signs          work, in
//   dx dy dz   n m n    directions                                             work
//   wm wn      m n      A v and Aᵀ v; wm is also set_m's work vector           work
//   wk iwk     mpn mpn  pull's dense row, sns's work, H dx; pull's pos         work
//   perm iperm mpn mpn  elimination order and its inverse (iperm unused)      in
void pdpfcp(i32 m, i32 n, civec ia, civec ja, crvec a, crvec b, rvec g, civec ih, civec jh,
            rvec hv, double c0, rvec x, rvec y, rvec z, int& status, civec iac, civec jac,
            crvec ac, civec iua, civec iu, civec iju, ivec ju, rvec d, rvec u, rvec r_P,
            rvec r_D, rvec r_C, reals_over_ints rhs, rvec sol, crvec sgn, rvec dx, rvec dy,
            rvec dz, rvec wm, rvec wn, rvec wk, ivec iwk, civec perm, civec iperm);

}  // namespace gpdual
