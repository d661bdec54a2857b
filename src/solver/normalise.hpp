// The normalisation of an ordered solve: the iteration runs on ln c' = ln c + Aᵀ w instead of ln c.
// For any w this is the same GP in other units: its objective is the user's times exp(w(1)), its
// variable r - 1 is t_(r-1) exp(-w(r)). F' = F - wᵀ A x (F - w(1) on A x = b), g' = g - Aᵀ w, the
// multipliers are y = y' + w, and x, z and the sums S_k are the same, so the run is the user's
// model started from y = w. w is the least-squares choice at the starting point x = z = 1: the w
// that minimises ||g(x) - z - Aᵀ w||, so that y' = 0 is the normalised start's own least-squares
// multiplier. A copy of the model in other units (ln c + Aᵀ v, for any v) has g - Aᵀ v there, hence
// w - v, and normalises to the same ln c': it takes the same steps.
#pragma once

#include <cstdint>

#include "pool/pool.hpp"

namespace gpdual {

// Pool words of work that normalise_model needs.
constexpr std::int64_t normalise_work_words(i32 m, i32 n) { return 4 * std::int64_t{m} + n; }

// Sets the starting point (init) and its gradient (grad), solves A Aᵀ w = A (g - z) by conjugate
// gradients with the diagonal of A Aᵀ as preconditioner (A Aᵀ is singular when rows of A are
// dependent; the right side lies in its range, where the steps stay), saves ln c (cx.gpd(1..n)) in
// lnc, and replaces it by ln c + Aᵀ w.
//   m n       rows and columns of A
//   ia ja a   A by rows                                                     in
//   g x y z   gradient and starting point                                   work
//   w    m    the shift; 0 when the steps give no finite one                out
//   lnc  n    the user's ln c                                               out
//   work      normalise_work_words(m, n) words                              work
void normalise_model(solve_context& cx, i32 m, i32 n, civec ia, civec ja, crvec a, rvec g, rvec x,
                     rvec y, rvec z, rvec w, rvec lnc, area work);

// Back to the user's units after the iteration: cx.gpd(1..n) = lnc, y += w when y holds an iterate
// (iterated), and cx.norm emptied.
void restore_units(solve_context& cx, i32 m, i32 n, rvec y, bool iterated);

}  // namespace gpdual
