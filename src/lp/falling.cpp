#include "lp/falling.hpp"

#include <glpk.h>

#include <cstddef>
#include <memory>

namespace gpdual {

namespace {

// GLPK keeps an environment per thread, made on its first call there; this frees it when the
// thread ends.
struct glpk_environment {
  ~glpk_environment() { glp_free_env(); }
};
thread_local glpk_environment environment;

}  // namespace

falling_terms find_falling(const gp_model& g, bool exact) {
  falling_terms out;
  const int v = g.variables;
  const int n = static_cast<int>(g.coefficients.size());
  if (n == 0) return out;
  static_cast<void>(&environment);  // this thread's environment is freed at its end
  glp_term_out(GLP_OFF);            // GLPK writes nothing on standard output
  const std::unique_ptr<glp_prob, decltype(&glp_delete_prob)> lp(glp_create_prob(),
                                                                 &glp_delete_prob);
  glp_prob* P = lp.get();
  glp_set_obj_dir(P, GLP_MAX);
  glp_add_rows(P, n);
  // columns 1..v: d (free); v+1..v+n: u (0..1, objective 1)
  if (v > 0) glp_add_cols(P, v);
  glp_add_cols(P, n);
  for (int i = 1; i <= v; ++i) glp_set_col_bnds(P, i, GLP_FR, 0.0, 0.0);
  for (int j = 1; j <= n; ++j) {
    glp_set_row_bnds(P, j, GLP_UP, 0.0, 0.0);
    glp_set_col_bnds(P, v + j, GLP_DB, 0.0, 1.0);
    glp_set_obj_coef(P, v + j, 1.0);
  }
  // GLPK's arrays are 1-based: entry 0 is unused.
  const std::size_t entries = static_cast<std::size_t>(g.term_start.back()) + std::size_t(n);
  std::vector<int> ia(entries + 1), ja(entries + 1);
  std::vector<double> ar(entries + 1);
  std::size_t q = 0;
  for (int j = 0; j < n; ++j) {
    for (int e = g.term_start[std::size_t(j)]; e < g.term_start[std::size_t(j) + 1]; ++e) {
      ++q;
      ia[q] = j + 1;
      ja[q] = g.term_variable[std::size_t(e)];
      ar[q] = g.term_exponent[std::size_t(e)];
    }
    ++q;
    ia[q] = j + 1;
    ja[q] = v + j + 1;
    ar[q] = 1.0;
  }
  glp_load_matrix(P, static_cast<int>(q), ia.data(), ja.data(), ar.data());
  glp_scale_prob(P, GLP_SF_AUTO);
  glp_smcp parm;
  glp_init_smcp(&parm);
  parm.msg_lev = GLP_MSG_OFF;
  parm.presolve = GLP_OFF;
  if (glp_simplex(P, &parm) != 0 || glp_get_status(P) != GLP_OPT) return out;
  if (exact && (glp_exact(P, &parm) != 0 || glp_get_status(P) != GLP_OPT)) return out;
  out.solved = true;
  out.d.resize(std::size_t(v));
  for (int i = 1; i <= v; ++i) out.d[std::size_t(i - 1)] = glp_get_col_prim(P, i);
  out.falls.resize(std::size_t(n));
  for (int j = 1; j <= n; ++j) out.falls[std::size_t(j - 1)] = glp_get_col_prim(P, v + j) > 0.5;
  return out;
}

}  // namespace gpdual
