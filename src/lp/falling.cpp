#include "lp/falling.hpp"

#include <glpk.h>

#include <algorithm>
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

// The bound on a column d_i that the reduction finds (bits: at_most_0 | at_least_0 = fixed at 0).
constexpr int at_most_0 = 1, at_least_0 = 2, fixed_0 = 3;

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
  const int* bound = nullptr;  // per column of d: 0 (free), at_most_0 or at_least_0; null: free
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
  for (int i = 1; i <= in.v; ++i) {
    const int b = in.bound != nullptr ? in.bound[i - 1] : 0;
    glp_set_col_bnds(P, i, b == at_most_0 ? GLP_UP : b == at_least_0 ? GLP_LO : GLP_FR, 0.0, 0.0);
  }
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

// The program's rows a_j . d + u_j <= 0 (u_j where has_u) by row: the entries of row r are
// start[r] .. start[r+1]-1, in columns 0..columns-1; row r is term[r] of the model.
struct program {
  int columns = 0;
  std::vector<size_t> start;
  std::vector<int> column;
  std::vector<double> value;
  std::vector<int> term;
  std::vector<char> has_u;
  size_t rows() const { return term.size(); }
};

// The rows and columns of a program that its structure alone decides, taken out before the
// simplex; each step keeps the set of terms that can fall (the program's optimum) as it was:
// - a row without u of one column i, a_ji d_i <= 0, is a bound on d_i's sign; with both signs
//   bounded, d_i = 0 and its entries leave every row;
// - a row left with no entry holds at d = 0: without u it goes, with u its term cannot fall
//   (u_j = 0);
// - a column i in a single row whose bound lets a_ji d_i run to -infinity: whatever the other
//   columns' values, d_i meets that row, with room for u_j = 1; the row goes and its term falls;
//   when the bound does not let it, d_i = 0 is as good as any value and the column goes.
// complete() then gives the columns taken out values that meet their rows, last taken out first.
class reduction {
  const program& p_;

 public:
  explicit reduction(const program& p)
      : p_(p), live_row(p.rows(), 1), bound(size_t(p.columns), 0),
        gone_(size_t(p.columns), 0), length_(p.rows(), 0), count_(size_t(p.columns), 0) {}

  std::vector<char> live_row;
  std::vector<int> bound;  // per column: 0 free, at_most_0, at_least_0, fixed_0

  // A column the reduced program keeps.
  bool emitted(int c) const { return kept(size_t(c)); }

  void run() {
    const size_t n = p_.rows();
    const auto v = size_t(p_.columns);
    by_column_start_.assign(v + 1, 0);
    for (size_t r = 0; r < n; ++r) {
      for (size_t e = p_.start[r]; e < p_.start[r + 1]; ++e) {
        if (p_.value[e] == 0.0) continue;
        ++length_[r];
        ++count_[size_t(p_.column[e])];
      }
    }
    for (size_t c = 0; c < v; ++c) by_column_start_[c + 1] = by_column_start_[c] + count_[c];
    by_column_.resize(by_column_start_[v]);
    std::vector<size_t> fill(by_column_start_.begin(), by_column_start_.end() - 1);
    for (size_t r = 0; r < n; ++r) {
      for (size_t e = p_.start[r]; e < p_.start[r + 1]; ++e) {
        if (p_.value[e] != 0.0) by_column_[fill[size_t(p_.column[e])]++] = e;
      }
    }
    entry_row_.resize(p_.value.size());
    for (size_t r = 0; r < n; ++r) {
      for (size_t e = p_.start[r]; e < p_.start[r + 1]; ++e) entry_row_[e] = r;
    }
    for (size_t r = 0; r < n; ++r) {
      if (length_[r] <= 1) rows_.push_back(r);
    }
    for (size_t c = 0; c < v; ++c) {
      if (count_[c] <= 1) columns_.push_back(c);
    }
    while (!rows_.empty() || !columns_.empty()) {
      if (!rows_.empty()) {
        const size_t r = rows_.back();
        rows_.pop_back();
        take_row(r);
      } else {
        const size_t c = columns_.back();
        columns_.pop_back();
        take_column(c);
      }
    }
  }

  // Gives the columns taken out their values, d holding the reduced program's (0 elsewhere), and
  // flags the terms of the rows taken out that fall.
  void complete(std::vector<double>& d, std::vector<char>& falls) const {
    for (size_t r = 0; r < p_.rows(); ++r) {
      if (falling_[r]) falls[r] = 1;
    }
    for (auto k = taken_.size(); k-- > 0;) {
      const auto [r, c] = taken_[k];
      double rest = falling_[r] ? 1.0 : 0.0, a = 0.0;
      for (size_t e = p_.start[r]; e < p_.start[r + 1]; ++e) {
        if (size_t(p_.column[e]) == c) {
          a += p_.value[e];
        } else {
          rest += p_.value[e] * d[size_t(p_.column[e])];
        }
      }
      double x = -rest / a;  // a_ji x + rest = 0, the least change that meets the row
      if (bound[c] == at_most_0) x = std::min(x, 0.0);
      if (bound[c] == at_least_0) x = std::max(x, 0.0);
      d[c] = x;
    }
  }

 private:
  std::vector<char> gone_;        // a column taken out with its single row
  std::vector<size_t> length_;    // per row: nonzero entries in columns kept
  std::vector<size_t> count_;     // per column: nonzero entries in rows kept
  std::vector<size_t> by_column_start_, by_column_, entry_row_;
  std::vector<size_t> rows_, columns_;  // to look at again
  std::vector<std::pair<size_t, size_t>> taken_;  // (row, column) taken out, in order
  std::vector<char> falling_ = std::vector<char>(p_.rows(), 0);

  bool kept(size_t c) const { return bound[c] != fixed_0 && !gone_[c]; }

  void drop_row(size_t r) {
    live_row[r] = 0;
    for (size_t e = p_.start[r]; e < p_.start[r + 1]; ++e) {
      const auto c = size_t(p_.column[e]);
      if (p_.value[e] == 0.0 || !kept(c)) continue;
      if (--count_[c] <= 1) columns_.push_back(c);
    }
  }

  void fix_column(size_t c) {
    bound[c] = fixed_0;
    for (size_t k = by_column_start_[c]; k < by_column_start_[c + 1]; ++k) {
      const size_t r = entry_row_[by_column_[k]];
      if (live_row[r] && --length_[r] <= 1) rows_.push_back(r);
    }
    count_[c] = 0;
  }

  void take_row(size_t r) {
    if (!live_row[r] || length_[r] > 1) return;
    if (length_[r] == 0) {
      drop_row(r);  // d = 0 on what is left of it: u_j = 0, the term does not fall
      return;
    }
    if (p_.has_u[r]) return;
    size_t c = 0;
    double a = 0.0;
    for (size_t e = p_.start[r]; e < p_.start[r + 1]; ++e) {
      if (p_.value[e] != 0.0 && kept(size_t(p_.column[e]))) c = size_t(p_.column[e]), a = p_.value[e];
    }
    drop_row(r);
    bound[c] |= a > 0.0 ? at_most_0 : at_least_0;
    if (bound[c] == fixed_0) fix_column(c);
  }

  void take_column(size_t c) {
    if (!kept(c) || count_[c] > 1) return;
    if (count_[c] == 0) {
      gone_[c] = 1;  // in no row kept: 0
      return;
    }
    size_t row = 0;
    double a = 0.0;
    for (size_t k = by_column_start_[c]; k < by_column_start_[c + 1]; ++k) {
      const size_t e = by_column_[k], r = entry_row_[e];
      if (live_row[r]) row = r, a = p_.value[e];
    }
    const bool runs = bound[c] == 0 || (bound[c] == at_most_0 && a > 0.0) ||
                      (bound[c] == at_least_0 && a < 0.0);
    if (!runs) {
      fix_column(c);
      return;
    }
    gone_[c] = 1;
    count_[c] = 0;
    taken_.emplace_back(row, c);
    if (p_.has_u[row]) falling_[row] = 1;
    drop_row(row);
  }
};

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

// Solves program p (reduced first with `reduce`) into dl (its d, scaled columns) and row_falls
// (one per row); rows_left: the rows the simplex was given.
lp_end solve_program(const program& p, bool reduce, bool exact, bool presolve,
                     falling_bounds bounds, std::vector<double>& dl, std::vector<char>& row_falls,
                     int& rows_left) {
  const int columns = p.columns;
  reduction red(p);
  if (reduce) red.run();
  int rows = 0, us = 0, kept_columns = 0;
  size_t entries = 0;
  std::vector<int> glp_column(size_t(columns), 0);
  for (int c = 0; c < columns; ++c) {
    if (red.emitted(c)) glp_column[size_t(c)] = ++kept_columns;
  }
  for (size_t r = 0; r < p.rows(); ++r) {
    if (!red.live_row[r]) continue;
    ++rows;
    for (size_t e = p.start[r]; e < p.start[r + 1]; ++e) entries += red.emitted(p.column[e]);
    if (p.has_u[r]) ++us, ++entries;
  }
  // GLPK's arrays are 1-based: entry 0 is unused.
  std::vector<int> ia(entries + 1), ja(entries + 1), u_row(static_cast<size_t>(us));
  std::vector<double> ar(entries + 1);
  std::vector<int> bound(size_t(kept_columns), 0);
  for (int c = 0; c < columns; ++c) {
    if (glp_column[size_t(c)] > 0)
      bound[size_t(glp_column[size_t(c)] - 1)] = red.bound[size_t(c)];
  }
  size_t q = 0;
  int row = 0, u = 0;
  for (size_t r = 0; r < p.rows(); ++r) {
    if (!red.live_row[r]) continue;
    ++row;
    for (size_t e = p.start[r]; e < p.start[r + 1]; ++e) {
      if (!red.emitted(p.column[e])) continue;
      ++q;
      ia[q] = row;
      ja[q] = glp_column[size_t(p.column[e])];
      ar[q] = p.value[e];
    }
    if (p.has_u[r]) {
      ++q;
      ia[q] = row;
      ja[q] = kept_columns + u + 1;
      ar[q] = 1.0;
      u_row[size_t(u++)] = int(r);
    }
  }
  std::vector<double> dk(static_cast<size_t>(kept_columns)), uval(static_cast<size_t>(us));
  const lp_data in{.v = kept_columns,
                   .n = rows,
                   .u = us,
                   .entries = static_cast<int>(q),
                   .ia = ia.data(),
                   .ja = ja.data(),
                   .ar = ar.data(),
                   .bound = bound.data(),
                   .exact = exact,
                   .presolve = presolve,
                   .bounds = bounds,
                   .d = dk.data(),
                   .uval = uval.data()};
  rows_left = rows;
  const lp_end end = rows > 0 ? run_glpk(in) : lp_end::solved;
  if (end != lp_end::solved) return end;
  // The reduced program's answer, then the rows taken out, last first.
  dl.assign(size_t(columns), 0.0);
  for (int c = 0; c < columns; ++c) {
    if (glp_column[size_t(c)] > 0) dl[size_t(c)] = dk[size_t(glp_column[size_t(c)] - 1)];
  }
  row_falls.assign(p.rows(), 0);
  for (size_t k = 0; k < uval.size(); ++k) row_falls[size_t(u_row[k])] = uval[k] > 0.5;
  red.complete(dl, row_falls);
  return end;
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
  // The program's rows (the kept terms) in scaled columns 0..columns-1.
  program p;
  p.columns = columns;
  p.start.push_back(0);
  for (size_t j = 0; j < size_t(n); ++j) {
    if (!term_kept[j]) continue;
    for (auto e = size_t(g.term_start[j]); e < size_t(g.term_start[j + 1]); ++e) {
      const auto i = size_t(g.term_variable[e]);
      p.column.push_back(column[i] - 1);
      p.value.push_back(std::ldexp(g.term_exponent[e], shift[i]));
    }
    p.start.push_back(p.column.size());
    p.term.push_back(int(j));
    p.has_u.push_back(only == nullptr || (*only)[j] ? 1 : 0);
  }
  // The programs of a few terms (the attainment check's) are reduced first: most of their rows
  // are decided by the structure alone. When the values that the reduction gives the columns it
  // took out do not fit in doubles, the program is solved again whole.
  std::vector<double> dl;
  std::vector<char> row_falls;
  for (const bool reduce : {only != nullptr, false}) {
    out.end = solve_program(p, reduce, exact, only != nullptr, bounds, dl, row_falls,
                            out.simplex_rows);
    if (out.end != lp_end::solved) return out;
    bool fits = true;
    for (size_t i = 1; i <= size_t(v) && fits; ++i) {
      if (var_kept[i]) fits = std::isfinite(std::ldexp(dl[size_t(column[i] - 1)], shift[i]));
    }
    if (fits || !reduce) break;
  }
  std::vector<double> d(size_t(v), 0.0);
  for (size_t i = 1; i <= size_t(v); ++i) {
    if (!var_kept[i]) continue;
    d[i - 1] = std::ldexp(dl[size_t(column[i] - 1)], shift[i]);
    if (!std::isfinite(d[i - 1])) {  // a direction beyond doubles: none to show
      out.end = lp_end::unsolved;
      return out;
    }
  }
  std::vector<char> falls(size_t(n), 0);
  for (size_t r = 0; r < p.rows(); ++r) falls[size_t(p.term[r])] = row_falls[r];
  out.solved = true;
  out.d = std::move(d);
  out.falls = std::move(falls);
  return out;
}

}  // namespace gpdual
