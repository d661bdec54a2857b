// The solver set-up (drpdpf) and the primal-dual path-following iteration (pdpfcp).
#pragma once

#include <cstdint>

#include "dualgp/dualgp.hpp"

namespace gpdual {

// An elimination order for the ordered engine mode, supplied by the caller (the solver itself links
// no ordering library). The order sees the symmetric pattern of M, both triangles by rows, each row
// led by its diagonal; the solver then moves each constraint row behind its terms (ordered.hpp).
struct elimination_order {
  const char* name;
  // Pool words of work the order needs for a pattern of order nn with nz entries off the diagonal.
  std::int64_t (*work_words)(i32 nn, std::int64_t nz);
  // order(k) = the row of M to eliminate k-th, k = 1..nn; rows 1..nterms are the term rows, the
  // others the constraint rows. work: work_words(nn, nz) words. Returns the name of the order made
  // (an order that chooses among others names the one it took).
  const char* (*order)(i32 nn, i32 nterms, civec im, civec jm, ivec order, area work);
};

// A numeric factorization of M supplied by the caller (the solver links no BLAS), used in the
// ordered mode instead of pull when the context names one (solve_context::supernodal). It leaves d,
// the replaced-pivot list and the lines it prints as pull does, and u as pull does once
// write_back has run.
struct supernodal_kernel {
  // Whether the pattern's work lies in supernodes wide enough to pay for them (else pull factors).
  bool (*worthwhile)(i32 nn, civec iu, civec iju, civec ju);
  // Pool words of work for U's pattern (iu, iju, ju) of order nn, factored on `threads` threads
  // (solve_context::threads).
  std::int64_t (*work_words)(i32 threads, i32 nn, civec iu, civec iju, civec ju);
  // Once per pattern, before the first factorization: lays out `work` (work_words words).
  void (*prepare)(i32 threads, i32 nn, civec iu, civec iju, civec ju, area work);
  // pull's contract, with the work area prepare laid out; tol and sgn as pull takes them; u is
  // read and left as it is (M's entries), the factor held in the work area.
  void (*factor)(solve_context& cx, i32 nn, rvec d, civec iju, ivec ju, civec iu, rvec u, area work,
                 double tol, crvec sgn);
  // sns's contract after factor, from the factor as the work area holds it (u is not read): the
  // same solution to rounding, the same to the last bit on every thread count.
  void (*solve)(solve_context& cx, i32 nn, civec perm, crvec d, civec iju, civec ju, civec iu,
                rvec sol, crvec rhs, rvec wk, area work);
  // After factor: u as pull leaves it (-L at every position of U's pattern), from the work area.
  void (*write_back)(solve_context& cx, i32 nn, civec iju, civec ju, civec iu, rvec u, area work);
};

// What the set-up made of the engine: M's order and entries as soon as they are known, the rest
// when the set-up got as far as the symbolic factor.
struct engine_stats {
  bool factored = false;   // the symbolic factorization succeeded
  bool admissible = true;  // the order was a permutation (else the natural order was used)
  i32 mpn = 0, nm = 0, nu = 0, nju = 0;
  double pull_multiply_adds = 0.0;    // per numeric factorization
  std::int64_t supernodal_words = 0;  // the supernodal factorization's work, when it has one
  std::int64_t peak_words = 0;        // highest word of W in use during set-up or iteration
  std::int64_t charged_words = 0;     // words of W charged to cx.spa(2) for the iteration (E - 1)
  const char* order_made = nullptr;   // the ordered mode's: the order that made perm (its name)
};

// Lays out the solver area W, builds M's pattern and symbolic factor, prints the solver header and
// runs the iteration. status: the iteration's 0, 3 or 4, or 6 on a set-up failure. order = nullptr
// is the natural order; otherwise M is factored in the order it supplies, assembled through a
// position map. stats, when not nullptr, receives the engine's sizes.
void drpdpf(solve_context& cx, i32 m, i32 n, civec ia, civec ja, crvec a, crvec b, rvec g, civec ih,
            civec jh, rvec hv, double c0, rvec x, rvec y, rvec z, area w, int& status,
            const elimination_order* order = nullptr, engine_stats* stats = nullptr);

// The same words of the pool seen as k reals and as integers: the right-hand side of the augmented
// system, whose storage is pull's integer list before it is filled.
struct reals_over_ints {
  rvec reals;
  ivec ints;
};

// Solves min F(x) s.t. A x = b, x >= 0 by a predictor-corrector path-following method on the
// Newton systems with M = [ -(H + X⁻¹Z), Aᵀ ; A, 0 ], one factorization per iteration. mpn below
// is the order of M: m + n, and in the ordered mode under cx.on.rank_one one more row per constraint
// block (ordered.hpp), where H holds its diagonal alone.
//   m n                 rows and columns of A
//   ia ja a             A by rows                                              in
//   b          m        right-hand side (1, 0, ..., 0)                         in
//   g          n        gradient of F                                          work
//   ih jh hv            Hessian pattern and values                             hv work
//   c0                  constant added to every printed objective value        in
//   x y z      n m n    the point; storage on entry, the last iterate on return out
//   status              0 optimal, 3 iteration limit, 4 numerical difficulties out
//   iac jac ac          A by columns                                           in
//   iua iu iju ju       factor pattern; ju followed by room for mpn pivots     in (ju tail work)
//   d u        mpn nu   diagonal and off-diagonal values of M, then of U       work
//   r_P r_D r_C m n n   primal, dual, complementarity residuals                work
//   rhs        mpn      right-hand side; its ints are pull's list lst          work
//   sol sgn    mpn mpn  solution of M sol = rhs; expected pivot signs          work, in
//   dx dy dz   n m n    directions                                             work
//   wm wn      m n      A v and Aᵀ v; wm is also set_m's work vector           work
//   wk iwk     mpn mpn  pull's dense row, sns's work, H dx; pull's pos         work
//   perm       mpn      elimination order                                      in
//   map        nm       the ordered mode's position map of M (ordered.hpp): M is assembled
//                       through it instead of set_m and the term-row scatter, and iua is not
//                       used; empty in the natural order                       in
//   sw                  the supernodal factorization's work, laid out by its prepare; M is
//                       factored by cx.supernodal instead of pull when it has words   work
void pdpfcp(solve_context& cx, i32 m, i32 n, civec ia, civec ja, crvec a, crvec b, rvec g, civec ih,
            civec jh, rvec hv, double c0, rvec x, rvec y, rvec z, int& status, civec iac, civec jac,
            crvec ac, civec iua, civec iu, civec iju, ivec ju, rvec d, rvec u, rvec r_P, rvec r_D,
            rvec r_C, reals_over_ints rhs, rvec sol, crvec sgn, rvec dx, rvec dy, rvec dz, rvec wm,
            rvec wn, rvec wk, ivec iwk, civec perm, civec map = {}, area sw = {});

}  // namespace gpdual
