// The numeric factorization of M by supernodes, its dense updates on BLAS. This library is the only
// one that links BLAS; the solver and the gpdual program do not.
#pragma once

#include "solver/solver.hpp"

namespace gpdual {

// Columns of U's rows k .. l form a supernode when each row's pattern is the next row's with that
// row added: their entries of L = Uᵀ are a dense trapezoid, factored with level-3 updates. The
// result is pull's to the last bit of layout: d, u and the replaced-pivot list as pull leaves them
// (values equal up to rounding), the same pivot test and the same lines in the same order. On the
// threads of the context's team it comes out the same to the last bit as on one.
const supernodal_kernel& blas_supernodal_kernel();

}  // namespace gpdual
