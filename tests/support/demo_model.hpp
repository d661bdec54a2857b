// The demo model of the README and the header, as a gp_model.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "gpdual/gpdual.hpp"

namespace gpdual::testing {

// minimize 40/(t1 t2 t3) + 40 t2 t3 subject to 0.5 t1 t3 + 0.25 t1 t2 <= 1: optimum 60 at
// t = (2, 1, 0.5), dual weights (2/3, 1/3, 1/3, 1/3), so the constraint's sensitivity is 2/3.
inline gp_model demo() {
  gp_model g;
  g.variables = 3;
  g.block_terms = {2, 2};
  g.coefficients = {40, 40, 0.5, 0.25};
  g.term_start = {0, 3, 5, 7, 9};
  g.term_variable = {1, 2, 3, 2, 3, 1, 3, 1, 2};
  g.term_exponent = {-1, -1, -1, 1, 1, 1, 1, 1, 1};
  return g;
}

// Appends the term c * prod t_v^e over (v, e) of `powers` to g (after g.term_start = {0}).
inline void add_term(gp_model& g, double c, const std::vector<std::pair<int, double>>& powers) {
  g.coefficients.push_back(c);
  for (const auto& [v, e] : powers) {
    g.term_variable.push_back(v);
    g.term_exponent.push_back(e);
  }
  g.term_start.push_back(static_cast<std::int32_t>(g.term_variable.size()));
}

}  // namespace gpdual::testing
