// The pieces the orders of this folder share: AMD's order and work, and the counts of the factor an
// order gives, computed from M's pattern before any numeric work.
#pragma once

#include <cstdint>

#include "solver/solver.hpp"

namespace gpdual {

// Pool words of AMD's (and CAMD's) work for a pattern of order nn with nz entries off the diagonal.
std::int64_t md_work_words(i32 nn, std::int64_t nz);

// SuiteSparse's AMD on the whole pattern (elimination_order::order's contract); "amd".
const char* amd_fill_order(i32 nn, i32 nterms, civec im, civec jm, ivec order, area work);

// The figures of U for an order of M: its entries off the diagonal and the multiply-adds of one
// numeric factorization row by row (the sum of l (l + 1) / 2 over its rows of l entries).
struct factor_counts {
  double entries = 0.0;
  double multiply_adds = 0.0;
};

// The counts of U for M's pattern (both triangles, im/jm) eliminated in `order` (order(k) = the
// row eliminated k-th), from the elimination tree and the row subtrees: time of the order of U's
// entries, no more storage than work (4 nn integers).
factor_counts count_factor(i32 nn, civec im, civec jm, civec order, area work);

// Moves every row past the term rows (rows nterms + 1 .. nn) behind the last of the term rows it
// touches, the others keeping their places: the order the solver makes admissible is then the one
// counted. work: 2 nn integers.
void terms_before_rows(i32 nn, i32 nterms, civec im, civec jm, ivec order, area work);

}  // namespace gpdual
