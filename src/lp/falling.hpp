// The terms of a GP that a move in log space can drive to 0 while no term rises.
#pragma once

#include <vector>

#include "gpdual/gpdual.hpp"

namespace gpdual {

// How the linear program ended.
enum class lp_end {
  solved,      // optimal: d and falls hold the answer
  unsolved,    // GLPK ended without an optimum, or the answer does not fit in doubles
  step_bound,  // stopped at falling_bounds::steps simplex iterations
  time_bound,  // stopped at falling_bounds::seconds
  failed,      // GLPK failed (its error hook), or the data has no scale GLPK can take
};

// Bounds of one linear program; 0: none.
struct falling_bounds {
  int steps = 0;
  double seconds = 0.0;  // wall time
};

struct falling_terms {
  bool solved = false;       // the linear program ended optimal
  lp_end end = lp_end::unsolved;
  std::vector<double> d;     // the direction, one entry per variable
  std::vector<char> falls;   // one per term: 1 when a_j . d <= -1 (the term falls along d)
  int simplex_rows = 0;      // the rows given to the simplex (with `only`, after the reduction)
};

// Along ln t + alpha d, term j of the model changes as exp(alpha a_j . d). The linear program
//   maximize sum_j u_j  subject to  a_j . d + u_j <= 0,  0 <= u_j <= 1  (d free)
// finds the largest set of terms that fall while none rises: the sets of two directions unite
// along their sum, so at the optimum u_j = 1 exactly on that set. Solved by GLPK's simplex, which
// holds the constraints to its tolerances only; with `exact`, the simplex's basis is then solved
// again in rational arithmetic (glp_exact), so that a_j . d <= 0 holds exactly.
// With `only` (one flag per term), u is a column of the flagged terms alone, and the program keeps
// only the variables and terms coupled with them (the connected part of the term-variable graph
// that holds them): the other terms' rows cannot bind a d that is 0 outside that part, so the
// flagged terms that fall are those of the whole program; every other term has falls 0. That
// program is reduced before the simplex: rows and columns that its structure decides (a row of one
// column bounds it; a column in one row lets that row fall, or is 0; a row left empty holds) are
// taken out, often all of them, and given their values after it.
falling_terms find_falling(const gp_model& g, bool exact = false,
                           const std::vector<char>* only = nullptr, falling_bounds bounds = {});

}  // namespace gpdual
