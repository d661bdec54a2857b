// The dual (reformulated) GP: F(x) = sum x_i (ln x_i - ln c_i) - sum_k S_k ln S_k, its gradient and
// Hessian, the starting point, and the primal GP solution recovered from the multipliers.
#pragma once

#include "model/model.hpp"

namespace gpdual {

// g = grad F(x); stores S_1..S_p in gpd(20001 + k).
void grad(i32 n, rvec g, crvec x);
// F(x), with the S_k of the latest grad.
double fun(i32 n, crvec x);
// hv = the stored entries of the Hessian of F at x (pattern of readh).
void hessian(i32 n, civec ih, civec jh, rvec hv, crvec x);
// x = 1, z = 1, y = 0.
void init(i32 m, i32 n, rvec x, rvec y, rvec z);
// Prints the primal GP solution t = exp(y(2..m)), the constraint values, objective and infeasibility.
void primal_gp(i32 m, crvec y, civec iac, civec jac, crvec ac);

}  // namespace gpdual
