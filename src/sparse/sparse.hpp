// Compressed sparse storage, its kernels, and the LDLᵀ engine of the augmented matrix
// M = [ -(H + X⁻¹Z), Aᵀ ; A, 0 ]: pattern and symbolic factorization (sym_m, ssf), numeric
// factorization with pivot replacement (set_m, pull) and the triangular solves (sns).
//
// Storage: a start array (lines + 1), an index array and a value array, all 1-based; a line is a
// row or a column, fixed per matrix.
#pragma once

#include "pool/pool.hpp"

namespace gpdual {

// ---- kernels --------------------------------------------------------------------------------

// The transpose: the l1-line input (ia, ja, a) stored by the other kind of line in (iat, jat, at).
//   l1, l2    lines of the input, lines of the output (range of the input's indices); both >= 1
//   ia ja a   input, ia of size l1+1                                     in
//   iat jat at output, iat of size l2+1; indices increase within a line  out
void tgsm(i32 l1, i32 l2, civec ia, civec ja, crvec a, ivec iat, ivec jat, rvec at);

// y(i) = sum over the entries k of line i of a(k) * x(ja(k)), i = 1..l
void psmfv(i32 l, civec ia, civec ja, crvec a, crvec x, rvec y);

// y(j) = sum over the entries k with ja(k) = j of a(k) * x(line of k), j = 1..ny
void pfvsm(i32 l, i32 ny, civec ia, civec ja, crvec a, crvec x, rvec y);

// y = S x, S symmetric with its upper triangle stored by rows, the diagonal first in its row
void pssmv(i32 nn, civec ia, civec ja, crvec a, crvec x, rvec y);

// sum of x(i) * y(i), i = 1..nn
double dpfv(i32 nn, crvec x, crvec y);

// dst(i) = src(i), i = 1..nn, in increasing order (dst may lie before src in the same array)
void copyi(i32 nn, civec src, ivec dst);

// ---- pattern and symbolic factorization ------------------------------------------------------

// Symbolic-factorization flags (0 is success): N + r null row, 2N + r duplicate entry,
// 6N + k no room for row k in ju.

// Pattern of M (upper triangle by rows), the identity order, the pivot signs, and U's pattern.
void sym_m(solve_context& cx, i32 m, i32 n, civec ih, civec jh, civec iac, civec jac, ivec iua,
           ivec iu, ivec iju, ivec ju, ivec im, ivec jm, i32 nsp, i32& nju, i32& nu, rvec sgn,
           ivec lnk, ivec mrg, ivec perm, ivec iperm, i32& flag);

// Symbolic factorization of the pattern (im, jm) in the order perm, into the compressed U pattern.
void ssf(solve_context& cx, i32 n, i32 nn, civec perm, civec iperm, civec im, civec jm, ivec iju,
         ivec ju, ivec iua, ivec iu, i32 nsp, ivec lnk, ivec mrg, i32& flag, i32& nju, i32& nu);

// ---- numeric factorization -----------------------------------------------------------------

// Places A into the constraint part of the term rows of U, clears the constraint rows and d(n+1..N).
void set_m(i32 m, i32 n, civec iac, civec jac, crvec ac, civec iua, civec iu, civec iju, civec ju,
           rvec d, rvec u, rvec w);

// M = [ -(H + X⁻¹Z), Aᵀ ; A, 0 ] at (x, z) in the natural order's factor storage, as the iteration
// assembles it: A by set_m (wm its work), then -H's term rows and the diagonal -H_ii - z_i/x_i.
void set_natural_m(i32 m, i32 n, civec ih, civec jh, crvec hv, civec iac, civec jac, crvec ac,
                   crvec x, crvec z, civec iua, civec iu, civec iju, civec ju, rvec d, rvec u,
                   rvec wm);

// The pivot tolerance the iteration gives pull: a pivot of the right sign below it is replaced.
inline constexpr double pivot_tolerance = tuning.pivot_tolerance;

// The pivot test of row k, expected sign s, pivot dk: true when the pivot is kept (s dk >= tol, or a
// term pivot of the right sign below the tolerance, with its " xx- " line); false when it is
// replaced, with its " xxx " line, k listed behind ju(pivot(1)), nbad counted and pmin (the least
// s dk) lowered. The summary line of a factorization that replaced nbad pivots follows.
bool keep_pivot(solve_context& cx, ivec ju, i32 k, double s, double dk, double tol, i32& nbad,
                double& pmin);
void pivot_summary(solve_context& cx, i32 nbad, double pmin);

// M = Uᵀ D U in place, row by row, with the sign test and pivot replacement. On return d holds the
// inverse pivots (sgn(k) where replaced), u holds -U(i,j); the replaced rows are listed in
// ju(pivot(1)+1 .. pivot(1)+pivot(2)).
void pull(solve_context& cx, i32 nn, rvec d, civec iju, ivec ju, civec iu, rvec u, ivec pos,
          ivec lst, rvec wrow, double tol, i32& nbad, crvec sgn);

// Solves M sol = rhs with the factor left by pull; sol is 0 at every replaced pivot.
void sns(solve_context& cx, i32 nn, civec perm, crvec d, civec iju, civec ju, civec iu, crvec u,
         rvec sol, crvec rhs, rvec wk);

}  // namespace gpdual
