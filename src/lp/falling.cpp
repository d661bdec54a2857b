#include "lp/falling.hpp"

#include <glpk.h>

#include <cmath>
#include <csetjmp>
#include <cstddef>

namespace gpdual {

namespace {

// GLPK keeps an environment per thread, made on its first call there; this frees it when the
// thread ends.
struct glpk_environment {
  ~glpk_environment() { glp_free_env(); }
};
thread_local glpk_environment environment;

// The linear program in GLPK's 1-based triplets, its d columns scaled, and what came of it.
struct lp_data {
  int v = 0, n = 0, entries = 0;
  const int* ia = nullptr;
  const int* ja = nullptr;
  const double* ar = nullptr;
  bool exact = false;
  double* d = nullptr;  // v entries out
  char* falls = nullptr;  // n entries out
};

// GLPK calls this on an error of its own, where it would abort the process: the jump leaves GLPK,
// whose environment is freed at once (the documented way back), and the program is unsolved.
void on_glpk_error(void* jump) { std::longjmp(*static_cast<std::jmp_buf*>(jump), 1); }

// Solves the program; false when GLPK does not end optimal or fails. No object with a destructor
// lives in this frame: a GLPK failure jumps back into it.
bool run_glpk(const lp_data& in) {
  std::jmp_buf jump;
  if (setjmp(jump) != 0) {
    glp_error_hook(nullptr, nullptr);
    glp_free_env();  // frees the problem with the rest of GLPK's memory
    return false;
  }
  glp_error_hook(on_glpk_error, &jump);
  glp_term_out(GLP_OFF);  // GLPK writes nothing on standard output
  glp_prob* P = glp_create_prob();
  glp_set_obj_dir(P, GLP_MAX);
  glp_add_rows(P, in.n);
  // columns 1..v: d (free); v+1..v+n: u (0..1, objective 1)
  if (in.v > 0) glp_add_cols(P, in.v);
  glp_add_cols(P, in.n);
  for (int i = 1; i <= in.v; ++i) glp_set_col_bnds(P, i, GLP_FR, 0.0, 0.0);
  for (int j = 1; j <= in.n; ++j) {
    glp_set_row_bnds(P, j, GLP_UP, 0.0, 0.0);
    glp_set_col_bnds(P, in.v + j, GLP_DB, 0.0, 1.0);
    glp_set_obj_coef(P, in.v + j, 1.0);
  }
  glp_load_matrix(P, in.entries, in.ia, in.ja, in.ar);
  glp_scale_prob(P, GLP_SF_AUTO);
  glp_smcp parm;
  glp_init_smcp(&parm);
  parm.msg_lev = GLP_MSG_OFF;
  parm.presolve = GLP_OFF;
  bool ok = glp_simplex(P, &parm) == 0 && glp_get_status(P) == GLP_OPT;
  if (ok && in.exact) ok = glp_exact(P, &parm) == 0 && glp_get_status(P) == GLP_OPT;
  if (ok) {
    for (int i = 1; i <= in.v; ++i) in.d[i - 1] = glp_get_col_prim(P, i);
    for (int j = 1; j <= in.n; ++j) in.falls[j - 1] = glp_get_col_prim(P, in.v + j) > 0.5;
  }
  glp_delete_prob(P);
  glp_error_hook(nullptr, nullptr);
  return ok;
}

// The exponent scale of a nonzero magnitude: x = m 2^e with 0.5 <= m < 1.
int binary_exponent(double x) {
  int e = 0;
  std::frexp(x, &e);
  return e;
}

}  // namespace

falling_terms find_falling(const gp_model& g, bool exact) {
  falling_terms out;
  const int v = g.variables;
  const int n = static_cast<int>(g.coefficients.size());
  if (n == 0) return out;
  static_cast<void>(&environment);  // this thread's environment is freed at its end
  // Column i of d is scaled by 2^-e_i, e_i the binary exponent of its largest entry: a change of
  // variables d_i = 2^-e_i d'_i, exact in binary, that leaves the program's feasible u the same and
  // gives GLPK entries it can scale (exponents of 1e300 or 1e-310 have no scale factor it takes).
  // A column whose entries span more than doubles hold has no such scale: the program is unsolved.
  std::vector<int> high(std::size_t(v) + 1, -100000), low(std::size_t(v) + 1, 100000);
  for (std::size_t e = 0; e < g.term_exponent.size(); ++e) {
    const double a = std::abs(g.term_exponent[e]);
    if (a == 0.0) continue;
    if (!std::isfinite(a)) return out;
    const auto i = std::size_t(g.term_variable[e]);
    const int x = binary_exponent(a);
    if (x > high[i]) high[i] = x;
    if (x < low[i]) low[i] = x;
  }
  std::vector<int> shift(std::size_t(v) + 1, 0);
  for (std::size_t i = 1; i <= std::size_t(v); ++i) {
    if (high[i] < low[i]) continue;  // a variable in no term
    if (high[i] - low[i] > 1800) return out;
    shift[i] = -high[i];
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
      ar[q] = std::ldexp(g.term_exponent[std::size_t(e)], shift[std::size_t(ja[q])]);
    }
    ++q;
    ia[q] = j + 1;
    ja[q] = v + j + 1;
    ar[q] = 1.0;
  }
  std::vector<double> d(static_cast<std::size_t>(v));
  std::vector<char> falls(static_cast<std::size_t>(n));
  const lp_data in{.v = v,
                   .n = n,
                   .entries = static_cast<int>(q),
                   .ia = ia.data(),
                   .ja = ja.data(),
                   .ar = ar.data(),
                   .exact = exact,
                   .d = d.data(),
                   .falls = falls.data()};
  if (!run_glpk(in)) return out;
  for (std::size_t i = 1; i <= std::size_t(v); ++i) {
    d[i - 1] = std::ldexp(d[i - 1], shift[i]);
    if (!std::isfinite(d[i - 1])) return out;  // a direction beyond doubles: none to show
  }
  out.solved = true;
  out.d = std::move(d);
  out.falls = std::move(falls);
  return out;
}

}  // namespace gpdual
