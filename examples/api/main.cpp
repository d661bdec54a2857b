// Solves the example GP through the installed library:
//   minimize 40/(t1 t2 t3) + 40 t2 t3  subject to  0.5 t1 t3 + 0.25 t1 t2 <= 1   (optimum 60).
#include <cstdio>

#include <gpdual/gpdual.hpp>

int main() {
  gpdual::gp_model gp;
  gp.variables = 3;
  gp.block_terms = {2, 2};  // two objective terms, then one constraint of two terms
  gp.coefficients = {40, 40, 0.5, 0.25};
  gp.term_start = {0, 3, 5, 7, 9};
  gp.term_variable = {1, 2, 3, 2, 3, 1, 3, 1, 2};
  gp.term_exponent = {-1, -1, -1, 1, 1, 1, 1, 1, 1};

  const gpdual::solve_result r = gpdual::solve(gp);
  if (r.code != gpdual::optimal) {
    std::printf("termination code %d\n%s", r.code, r.message.c_str());
    return 1;
  }
  std::printf("optimal after %d iterations: %.10g\n", r.iterations, r.dual_objective);
  for (std::size_t i = 0; i < r.t.size(); ++i) std::printf("t%zu = %.10g\n", i + 1, r.t[i]);
  std::printf("sensitivity of the constraint: %.10g\n", r.sensitivities[0]);
  return 0;
}
