// The dual (reformulated) GP: F(x) = sum x_i (ln x_i - ln c_i) - sum_k S_k ln S_k, its gradient and
// Hessian, the starting point, and the primal GP solution recovered from the multipliers.
#pragma once

#include "model/model.hpp"

namespace gpdual {

// g = grad F(x); stores S_1..S_p, the constraint sums at x, in gpd(sum_base + k).
void grad(solve_context& cx, i32 n, rvec g, crvec x);
// F(x), with the S_k of the latest grad.
double fun(solve_context& cx, i32 n, crvec x);
// grad, then fun at the same x, each ln x_i taken once: the same g, S_k and F.
double grad_fun(solve_context& cx, i32 n, rvec g, crvec x);
// hv = the stored entries of the Hessian of F at x (pattern of readh).
void hessian(solve_context& cx, i32 n, civec ih, civec jh, rvec hv, crvec x);
// x = 1, z = 1, y = 0.
void init(i32 m, i32 n, rvec x, rvec y, rvec z);
// The three below measure and print in the user's units: under cx.norm (pool.hpp) y is the
// normalised model's and t = exp(y(2..m) + w(2..m)), each term with the user's coefficient.
// The primal GP point t = exp(y(2..m)) measured as primal_gp reports it, without printing.
struct primal_point {
  double f0;      // objective value
  double infeas;  // sum over k of max(0, g_k - 1); NaN when a constraint value is NaN
  // sum over k of S_k max(0, g_k - 1): S_k (gpd) is the sensitivity of ln f0* to the bound of
  // constraint k, so this is how far, to first order, the violations can lower the objective
  double weighted;
  bool finite;  // every t_i positive and finite, every g_k and f0 finite
};
primal_point primal_measure(solve_context& cx, i32 m, crvec y, civec iac, civec jac, crvec ac);
// The value of block k at t = exp(y(2..m)) as primal_gp prints it: the objective (k = 0) or g_k.
double block_value(solve_context& cx, i32 k, crvec y, civec iac, civec jac, crvec ac);
// Prints the primal GP solution t = exp(y(2..m)), the constraint values, objective and infeasibility.
void primal_gp(solve_context& cx, i32 m, crvec y, civec iac, civec jac, crvec ac);

}  // namespace gpdual
