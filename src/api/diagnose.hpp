// What a solve's model is found to be when the solve does not end optimal (infeasible, unbounded,
// both), and whether an optimum is attained, each with its certificate.
#pragma once

#include "gpdual/gpdual.hpp"

namespace gpdual {

// The outcome of the solve `r` of `g` (options `opt`, whose diagnose flag asks for it).
solve_outcome diagnose(const gp_model& g, const solve_result& r, const solve_options& opt);

// The options of the diagnosis's GP solves, from the caller's configuration: the caller's
// factorization, rank-one rows, normalisation and threads; an ordered order (amd for natural), the
// standard method, a pool sized to the model without fixed limits or memory bound, no diagnosis,
// and time_limit = seconds_left (0: none; below 0 the time has run out and nothing is solved).
// No report and no estimate callback.
solve_options diagnosis_options(const solve_configuration& caller, double seconds_left);

// The phase-one GP of g, "minimize s subject to f_k(t)/s <= 1, 1/s <= 1" (s the variable after
// g's), and the smallest relaxation, "minimize r_1 ... r_p subject to f_k(t)/r_k <= 1,
// 1/r_k <= 1" (r_k the variables after g's); each with wide bounds on g's variables after those
// constraints.
gp_model phase_one_model(const gp_model& g);
gp_model relaxation_model(const gp_model& g);

}  // namespace gpdual
