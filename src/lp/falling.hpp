// The terms of a GP that a move in log space can drive to 0 while no term rises.
#pragma once

#include <vector>

#include "gpdual/gpdual.hpp"

namespace gpdual {

struct falling_terms {
  bool solved = false;       // the linear program ended optimal
  std::vector<double> d;     // the direction, one entry per variable
  std::vector<char> falls;   // one per term: 1 when a_j . d <= -1 (the term falls along d)
};

// Along ln t + alpha d, term j of the model changes as exp(alpha a_j . d). The linear program
//   maximize sum_j u_j  subject to  a_j . d + u_j <= 0,  0 <= u_j <= 1  (d free)
// finds the largest set of terms that fall while none rises: the sets of two directions unite
// along their sum, so at the optimum u_j = 1 exactly on that set. Solved by GLPK's simplex, which
// holds the constraints to its tolerances only; with `exact`, the simplex's basis is then solved
// again in rational arithmetic (glp_exact), so that a_j . d <= 0 holds exactly.
falling_terms find_falling(const gp_model& g, bool exact = false);

}  // namespace gpdual
