// The model files, their reader, and the model set-up with the Hessian pattern.
#pragma once

#include <vector>

#include "pool/pool.hpp"
#include "sparse/sparse.hpp"

namespace gpdual {

// Reader codes.
inline constexpr int read_limit = -1;   // a size limit or the pool
inline constexpr int read_open = -2;    // a file cannot be opened, or a header cannot be read
inline constexpr int read_matrix = -3;  // acolumn.dat, arowidx.dat or the values of acoef.dat
inline constexpr int read_coef = -4;    // ccoef.dat or the term counts of terms.dat
inline constexpr int read_blocks = -5;  // the term blocks do not cover the terms (readh)

// Reads the five model files into the front of the pool (g, b, A by rows, the reading area) and
// fills gp, gpd and c0. free_words is spa(2), ipdw is spa(1); code is 0 or -1..-4. With
// `coefficients`, the coefficients as read (gpd holds their logarithms) are kept there too.
void xdatain(solve_context& cx, i32& m, i32& n, i32& na, double& c0, area core, i32 free_words,
             i32 ipdw, int& code, std::vector<double>* coefficients = nullptr);

// The same for a model in memory (its arrays' shape checked by the caller): the places, checks,
// lines and codes that its five files, as the library's writer makes them, would give xdatain.
void xdatain_model(solve_context& cx, const gp_model& model, i32& m, i32& n, i32& na, double& c0,
                   area core, i32 free_words, i32 ipdw, int& code);

// Model set-up: has the model read (cx.model when it is set, else the five files), lays out and charges the model area, prints the summary and
// builds the Hessian pattern. Start indices are double-word indices into core; status 0, 6 or 7.
void xdrdata(solve_context& cx, i32& m, i32& n, i32& sia, i32& sja, i32& sa, i32& sb, i32& sg,
             i32& sih, i32& sjh, i32& shv, double& c0, area core, int& status);

// Hessian pattern: one diagonal entry per objective term, a dense lower triangle per constraint
// (the diagonal alone for a long block under cx.on.rank_one).
void readh(solve_context& cx, i32 n, ivec ih, ivec jh, rvec hv, int& code);

// Entries of the Hessian pattern: t_0 + sum over k of t_k (t_k + 1) / 2, t_k for a long block
// under cx.on.rank_one.
i32 nhgp(solve_context& cx);

}  // namespace gpdual
