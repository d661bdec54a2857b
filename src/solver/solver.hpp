// The solver set-up (drpdpf) and the primal-dual path-following iteration (pdpfcp).
#pragma once

#include "dualgp/dualgp.hpp"

namespace gpdual {

// Lays out the solver area W, builds M's pattern and symbolic factor, prints the solver header and
// runs the iteration. status: the iteration's 0 or 3, or 6 on a set-up failure.
void drpdpf(i32 m, i32 n, civec ia, civec ja, crvec a, crvec b, rvec g, civec ih, civec jh,
            rvec hv, double c0, rvec x, rvec y, rvec z, area w, int& status);

}  // namespace gpdual
