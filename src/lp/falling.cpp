#include "lp/falling.hpp"

#include <glpk.h>

#include <chrono>
#include <climits>
#include <cmath>
#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <numeric>
#include <utility>
#include <vector>

namespace gpdual {

namespace {

using std::size_t;
using seconds_clock = std::chrono::steady_clock;

// GLPK keeps an environment per thread, made on its first call there; this frees it when the
// thread ends.
struct glpk_environment {
  ~glpk_environment() { glp_free_env(); }
};
thread_local glpk_environment environment;

// The linear program in GLPK's 1-based triplets: rows 1..n (a_j . d + u_j <= 0), columns 1..v the
// scaled d, v+1..v+u the u of the rows that have one; and what came of it.
struct lp_data {
  int v = 0, n = 0, u = 0, entries = 0;
  const int* ia = nullptr;
  const int* ja = nullptr;
  const double* ar = nullptr;
  bool exact = false;
  bool presolve = false;
  falling_bounds bounds;
  double* d = nullptr;    // v entries out
  double* uval = nullptr;  // u entries out
};

// GLPK calls this on an error of its own, where it would abort the process: the jump leaves GLPK,
// whose environment is freed at once (the documented way back), and the program is unsolved.
void on_glpk_error(void* jump) { std::longjmp(*static_cast<std::jmp_buf*>(jump), 1); }

// GLPK's time limit in milliseconds, at least 1; INT_MAX for none.
int milliseconds(double s) {
  if (!(s > 0.0)) return INT_MAX;
  const double ms = std::ceil(s * 1000.0);
  return ms < double(INT_MAX) ? (ms < 1.0 ? 1 : int(ms)) : INT_MAX;
}

// What a return code of glp_simplex or glp_exact says.
lp_end end_of(int ret, glp_prob* P) {
  if (ret == GLP_EITLIM) return lp_end::step_bound;
  if (ret == GLP_ETMLIM) return lp_end::time_bound;
  return ret == 0 && glp_get_status(P) == GLP_OPT ? lp_end::solved : lp_end::unsolved;
}

// Solves the program. No object with a destructor lives in this frame: a GLPK failure jumps back
// into it.
lp_end run_glpk(const lp_data& in) {
  std::jmp_buf jump;
  if (setjmp(jump) != 0) {
    glp_error_hook(nullptr, nullptr);
    glp_free_env();  // frees the problem with the rest of GLPK's memory
    return lp_end::failed;
  }
  const seconds_clock::time_point start = seconds_clock::now();
  glp_error_hook(on_glpk_error, &jump);
  glp_term_out(GLP_OFF);  // GLPK writes nothing on standard output
  glp_prob* P = glp_create_prob();
  glp_set_obj_dir(P, GLP_MAX);
  glp_add_rows(P, in.n);
  if (in.v + in.u > 0) glp_add_cols(P, in.v + in.u);
  for (int i = 1; i <= in.v; ++i) glp_set_col_bnds(P, i, GLP_FR, 0.0, 0.0);
  for (int j = 1; j <= in.n; ++j) glp_set_row_bnds(P, j, GLP_UP, 0.0, 0.0);
  for (int j = 1; j <= in.u; ++j) {
    glp_set_col_bnds(P, in.v + j, GLP_DB, 0.0, 1.0);
    glp_set_obj_coef(P, in.v + j, 1.0);
  }
  glp_load_matrix(P, in.entries, in.ia, in.ja, in.ar);
  glp_scale_prob(P, GLP_SF_AUTO);
  glp_smcp parm;
  glp_init_smcp(&parm);
  parm.msg_lev = GLP_MSG_OFF;
  parm.presolve = GLP_OFF;
  // The program of a few terms keeps every row of the part they lie in, most of which cannot bind:
  // GLPK's presolver takes them out before the simplex (on the benchmark families, most of the
  // time of the program goes otherwise to degenerate steps among them).
  if (in.presolve) parm.presolve = GLP_ON;
  if (in.bounds.steps > 0) parm.it_lim = in.bounds.steps;
  parm.tm_lim = milliseconds(in.bounds.seconds);
  lp_end end = end_of(glp_simplex(P, &parm), P);
  if (end == lp_end::solved && in.exact) {
    if (in.bounds.seconds > 0.0) {  // what is left of the time for the rational solve
      const double used = std::chrono::duration<double>(seconds_clock::now() - start).count();
      parm.tm_lim = used < in.bounds.seconds ? milliseconds(in.bounds.seconds - used) : 1;
    }
    end = end_of(glp_exact(P, &parm), P);
  }
  if (end == lp_end::solved) {
    for (int i = 1; i <= in.v; ++i) in.d[i - 1] = glp_get_col_prim(P, i);
    for (int j = 1; j <= in.u; ++j) in.uval[j - 1] = glp_get_col_prim(P, in.v + j);
  }
  glp_delete_prob(P);
  glp_error_hook(nullptr, nullptr);
  return end;
}

// The exponent scale of a nonzero magnitude: x = m 2^e with 0.5 <= m < 1.
int binary_exponent(double x) {
  int e = 0;
  std::frexp(x, &e);
  return e;
}

// The root of i in the forest `up` (halving the path on the way).
std::int32_t root(std::vector<std::int32_t>& up, std::int32_t i) {
  while (up[size_t(i)] != i) {
    up[size_t(i)] = up[size_t(up[size_t(i)])];
    i = up[size_t(i)];
  }
  return i;
}

// Which variables (1..v) and terms the program keeps: all of them, or with `only` the connected
// part of the flagged terms (variables joined by the terms they share).
void kept_part(const gp_model& g, const std::vector<char>* only, std::vector<char>& var_kept,
               std::vector<char>& term_kept) {
  const size_t v = size_t(g.variables), n = g.coefficients.size();
  var_kept.assign(v + 1, only == nullptr ? 1 : 0);
  term_kept.assign(n, only == nullptr ? 1 : 0);
  if (only == nullptr) return;
  std::vector<std::int32_t> up(v + 1);
  std::iota(up.begin(), up.end(), 0);
  for (size_t j = 0; j < n; ++j) {
    const auto q0 = size_t(g.term_start[j]), q1 = size_t(g.term_start[j + 1]);
    for (size_t q = q0 + 1; q < q1; ++q) {
      const std::int32_t a = root(up, g.term_variable[q0]), b = root(up, g.term_variable[q]);
      if (a != b) up[size_t(a)] = b;
    }
  }
  std::vector<char> marked(v + 1, 0);  // by root
  for (size_t j = 0; j < n; ++j) {
    if (!(*only)[j]) continue;
    term_kept[j] = 1;
    for (auto q = size_t(g.term_start[j]); q < size_t(g.term_start[j + 1]); ++q)
      marked[size_t(root(up, g.term_variable[q]))] = 1;
  }
  for (size_t i = 1; i <= v; ++i) var_kept[i] = marked[size_t(root(up, std::int32_t(i)))];
  for (size_t j = 0; j < n; ++j) {
    if (g.term_start[j + 1] > g.term_start[j] &&
        var_kept[size_t(g.term_variable[size_t(g.term_start[j])])])
      term_kept[j] = 1;
  }
}

}  // namespace

falling_terms find_falling(const gp_model& g, bool exact, const std::vector<char>* only,
                           falling_bounds bounds) {
  falling_terms out;
  const int v = g.variables;
  const int n = static_cast<int>(g.coefficients.size());
  if (n == 0) return out;
  if (only != nullptr && only->size() != size_t(n)) return out;
  static_cast<void>(&environment);  // this thread's environment is freed at its end
  out.end = lp_end::failed;
  std::vector<char> var_kept, term_kept;
  kept_part(g, only, var_kept, term_kept);
  // Column i of d is scaled by 2^-e_i, e_i the binary exponent of its largest entry: a change of
  // variables d_i = 2^-e_i d'_i, exact in binary, that leaves the program's feasible u the same and
  // gives GLPK entries it can scale (exponents of 1e300 or 1e-310 have no scale factor it takes).
  // A column whose entries span more than doubles hold has no such scale: the program is unsolved.
  std::vector<int> high(size_t(v) + 1, -100000), low(size_t(v) + 1, 100000);
  for (size_t e = 0; e < g.term_exponent.size(); ++e) {
    const double a = std::abs(g.term_exponent[e]);
    const auto i = size_t(g.term_variable[e]);
    if (a == 0.0 || !var_kept[i]) continue;
    if (!std::isfinite(a)) return out;
    const int x = binary_exponent(a);
    if (x > high[i]) high[i] = x;
    if (x < low[i]) low[i] = x;
  }
  std::vector<int> shift(size_t(v) + 1, 0), column(size_t(v) + 1, 0);
  int columns = 0;
  for (size_t i = 1; i <= size_t(v); ++i) {
    if (!var_kept[i]) continue;
    column[i] = ++columns;
    if (high[i] < low[i]) continue;  // a variable in no term
    if (high[i] - low[i] > 1800) return out;
    shift[i] = -high[i];
  }
  int rows = 0, us = 0;
  size_t entries = 0;
  for (size_t j = 0; j < size_t(n); ++j) {
    if (!term_kept[j]) continue;
    ++rows;
    entries += size_t(g.term_start[j + 1] - g.term_start[j]);
    if (only == nullptr || (*only)[j]) ++us, ++entries;
  }
  // GLPK's arrays are 1-based: entry 0 is unused.
  std::vector<int> ia(entries + 1), ja(entries + 1), u_term(static_cast<size_t>(us));
  std::vector<double> ar(entries + 1);
  size_t q = 0;
  int row = 0, u = 0;
  for (size_t j = 0; j < size_t(n); ++j) {
    if (!term_kept[j]) continue;
    ++row;
    for (auto e = size_t(g.term_start[j]); e < size_t(g.term_start[j + 1]); ++e) {
      const auto i = size_t(g.term_variable[e]);
      ++q;
      ia[q] = row;
      ja[q] = column[i];
      ar[q] = std::ldexp(g.term_exponent[e], shift[i]);
    }
    if (only == nullptr || (*only)[j]) {
      ++q;
      ia[q] = row;
      ja[q] = columns + u + 1;
      ar[q] = 1.0;
      u_term[size_t(u++)] = int(j);
    }
  }
  std::vector<double> dk(static_cast<size_t>(columns)), uval(static_cast<size_t>(us));
  const lp_data in{.v = columns,
                   .n = rows,
                   .u = us,
                   .entries = static_cast<int>(q),
                   .ia = ia.data(),
                   .ja = ja.data(),
                   .ar = ar.data(),
                   .exact = exact,
                   .presolve = only != nullptr,
                   .bounds = bounds,
                   .d = dk.data(),
                   .uval = uval.data()};
  out.end = run_glpk(in);
  if (out.end != lp_end::solved) return out;
  std::vector<double> d(size_t(v), 0.0);
  for (size_t i = 1; i <= size_t(v); ++i) {
    if (!var_kept[i]) continue;
    d[i - 1] = std::ldexp(dk[size_t(column[i] - 1)], shift[i]);
    if (!std::isfinite(d[i - 1])) {  // a direction beyond doubles: none to show
      out.end = lp_end::unsolved;
      return out;
    }
  }
  std::vector<char> falls(size_t(n), 0);
  for (size_t k = 0; k < uval.size(); ++k) falls[size_t(u_term[k])] = uval[k] > 0.5;
  out.solved = true;
  out.d = std::move(d);
  out.falls = std::move(falls);
  return out;
}

}  // namespace gpdual
