// The ordered engine mode: M = [ -(H + X⁻¹Z), Aᵀ ; A, 0 ] factored in an elimination order chosen
// by the caller (a fill-reducing order) instead of the natural order 1..mpn. The pieces below are
// the mode's own: the symmetric pattern of M for the order, the order made admissible for the
// sign test, the position map of M's entries in (d, u), and the fill of the values through it.
//
// Rank-one rows. A constraint block's Hessian diag(1/x) - e eᵀ/S_k is dense; with H holding only
// its diagonal, M gets one more row per block, m + n + k, with 1 in the column of each term of
// block k and -S_k on its diagonal:
//   [ -(D + X⁻¹Z)  e ; eᵀ  -S_k ]   eliminated at its last row gives   -(D + X⁻¹Z) + e eᵀ/S_k,
// the dense form's block (Schur complement), so (dx, dy) are the dense form's and the row's own
// unknown, eᵀdx / S_k, is dropped. The term rows and the rank-one rows together make the negative
// definite part of M (their pivots are negative in any order); the rank-one rows' right side is 0.
// tb describes the blocks: tb(1) = t_0, tb(k+1) = t_0 + ... + t_k, so block k is the terms
// tb(k)+1 .. tb(k+1), k = 1..q; an empty tb (q = 0) is the dense form, without such rows. A block
// of fewer than rank_one_least_terms terms keeps its dense triangle in H: its row stands alone, -1
// on the diagonal and nothing else, so every block keeps its row number.
#pragma once

#include <cstdint>

#include "sparse/sparse.hpp"

namespace gpdual {

// The entries of M's upper pattern, in the order every routine here walks them (the order in which
// sym_m stores jm): for each term row i, the diagonal, the H entries of row i other than a leading
// diagonal, then n + r for each entry r of column i of A (in jac's order), then n + m + k when i
// is a term of block k; then the diagonal of each constraint row and of each rank-one row. nm of
// them in all.

// The blocks of cx's model as tb above: a view of the running totals cx.gp(2 .. p+2) when
// cx.on.rank_one, else empty.
civec rank_one_blocks(const solve_context& cx);
// S_k = cx.gpd(cx.sum_base + k), k = 1..p, the sums of the latest grad, as a view.
crvec block_sums(const solve_context& cx);
// The count q of rank-one rows.
inline i32 rank_one_rows(civec tb) { return tb.size() > 0 ? tb.size() - 1 : 0; }
// Whether block k has its rank-one part as a row of M.
inline bool rank_one_block(civec tb, i32 k) { return rank_one_block(true, tb(k + 1) - tb(k)); }
// Entries (i, n + m + k) of the rank-one rows off their diagonal: the terms of those blocks.
i32 rank_one_entries(civec tb);

// Both triangles of M's pattern by rows, each row led by its diagonal; mpn = m + n + q.
//   m n        rows and columns of A
//   ih jh      H pattern, upper triangle by rows                                   in
//   iac jac    A by columns                                                        in
//   tb   q+1   the rank-one blocks (above), or empty                               in
//   im   mpn+1 row starts                                                          out
//   jm   2 nm - mpn column indices                                                 out
//   cnt  mpn   work (row lengths)                                                  work
void sym_m_full(i32 m, i32 n, civec ih, civec jh, civec iac, civec jac, civec tb, ivec im, ivec jm,
                ivec cnt);

// Makes an elimination order admissible for the sign test: every constraint row n + r is moved
// behind all term rows i with A(r, i) != 0, otherwise keeping the order's sequence. Then every
// leading block of the permuted M is [ -E, Bᵀ ; B, 0 ] with B made of whole rows of A, so when A
// has full row rank the term pivots are negative and the constraint pivots positive, as in the
// natural order. An order that is not a permutation of 1..mpn is replaced by the natural order.
// The q rank-one rows n + m + 1 .. mpn keep their places: they belong with the term rows.
//   order mpn  the order asked for: order(k) = row of M eliminated k-th             in
//   perm iperm the admissible order and its inverse                                 out
//   cnt  m     work
//   sgn  mpn   expected sign of pivot k: +1 when perm(k) is a constraint row
//              (n < perm(k) <= n + m), -1 otherwise                                out
// Returns false when `order` was not a permutation.
bool admissible_order(i32 m, i32 n, i32 q, civec iac, civec jac, civec order, ivec perm,
                      ivec iperm, ivec cnt, rvec sgn);

// Where each entry of M's upper pattern lands in the factor storage of the order iperm: entry
// (i, j) goes to row min(iperm(i), iperm(j)) of U at the position of column max(...), or to the
// diagonal. map(e) = k means d(k); map(e) = mpn + p means u(p).
//   iu iju ju  U's pattern from ssf in the order perm                               in
//   map  nm    out
void map_m(i32 m, i32 n, civec ih, civec jh, civec iac, civec jac, civec tb, civec iperm, civec iu,
           civec iju, civec ju, ivec map);

// The values of M placed through map: u = 0 at fill, -H and the diagonal -H_ii - z_i/x_i of the
// term rows, A in the coupling block, 0 on the constraint diagonal; in the rank-one rows 1 at each
// term of the block and -S_k (sk(k)) on the diagonal, -1 for a row that stands alone. clear =
// false: u is known to be 0 at the fill already (only M's positions were written since a clear).
void fill_m(i32 m, i32 n, civec ih, civec jh, crvec hv, civec iac, crvec ac, civec tb, crvec sk,
            crvec x, crvec z, civec map, rvec d, rvec u, bool clear = true);

// Multiply-adds of one numeric factorization (pull) with U's row starts iu:
// the sum over the rows of L (L + 1) / 2, L the row's entries.
double pull_multiply_adds(i32 nn, civec iu);

}  // namespace gpdual
