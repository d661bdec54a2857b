// The ordered engine mode: M = [ -(H + X⁻¹Z), Aᵀ ; A, 0 ] factored in an elimination order chosen
// by the caller (a fill-reducing order) instead of the natural order 1..mpn. The pieces below are
// the mode's own: the symmetric pattern of M for the order, the order made admissible for the
// sign test, the position map of M's entries in (d, u), and the fill of the values through it.
#pragma once

#include <cstdint>

#include "sparse/sparse.hpp"

namespace gpdual {

// The entries of M's upper pattern, in the order every routine here walks them (the order in which
// sym_m stores jm): for each term row i, the diagonal, the H entries of row i other than a leading
// diagonal, then n + r for each entry r of column i of A (in jac's order); then the diagonal of
// each constraint row. nm of them in all.

// Both triangles of M's pattern by rows, each row led by its diagonal.
//   m n        rows and columns of A
//   ih jh      H pattern, upper triangle by rows                                   in
//   iac jac    A by columns                                                        in
//   im   mpn+1 row starts                                                          out
//   jm   2 nm - mpn column indices                                                 out
//   cnt  mpn   work (row lengths)                                                  work
void sym_m_full(i32 m, i32 n, civec ih, civec jh, civec iac, civec jac, ivec im, ivec jm, ivec cnt);

// Makes an elimination order admissible for the sign test: every constraint row n + r is moved
// behind all term rows i with A(r, i) != 0, otherwise keeping the order's sequence. Then every
// leading block of the permuted M is [ -E, Bᵀ ; B, 0 ] with B made of whole rows of A, so when A
// has full row rank the term pivots are negative and the constraint pivots positive, as in the
// natural order. An order that is not a permutation of 1..mpn is replaced by the natural order.
//   order mpn  the order asked for: order(k) = row of M eliminated k-th             in
//   perm iperm the admissible order and its inverse                                 out
//   cnt  m     work
//   sgn  mpn   expected sign of pivot k: -1 when perm(k) <= n, +1 otherwise        out
// Returns false when `order` was not a permutation.
bool admissible_order(i32 m, i32 n, civec iac, civec jac, civec order, ivec perm, ivec iperm,
                      ivec cnt, rvec sgn);

// Where each entry of M's upper pattern lands in the factor storage of the order iperm: entry
// (i, j) goes to row min(iperm(i), iperm(j)) of U at the position of column max(...), or to the
// diagonal. map(e) = k means d(k); map(e) = mpn + p means u(p).
//   iu iju ju  U's pattern from ssf in the order perm                               in
//   map  nm    out
void map_m(i32 m, i32 n, civec ih, civec jh, civec iac, civec jac, civec iperm, civec iu, civec iju,
           civec ju, ivec map);

// The values of M placed through map: u = 0 at fill, -H and the diagonal -H_ii - z_i/x_i of the
// term rows, A in the coupling block, 0 on the constraint diagonal.
void fill_m(i32 m, i32 n, civec ih, civec jh, crvec hv, civec iac, crvec ac, crvec x, crvec z,
            civec map, rvec d, rvec u);

// Multiply-adds of one numeric factorization (pull) with U's row starts iu:
// the sum over the rows of L (L + 1) / 2, L the row's entries.
double pull_multiply_adds(i32 nn, civec iu);

}  // namespace gpdual
