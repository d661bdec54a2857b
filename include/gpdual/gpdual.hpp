// gpdual as a library: a geometric program, in memory or as a folder of the five model files,
// solved by one call. Each call is one solve with records and a pool of its own, so calls on
// different threads run at the same time and never meet.
//
//   gpdual::gp_model gp;          // minimize 40/(t1 t2 t3) + 40 t2 t3  s.t.  0.5 t1 t3 + 0.25 t1 t2 <= 1
//   gp.variables = 3;
//   gp.block_terms = {2, 2};
//   gp.coefficients = {40, 40, 0.5, 0.25};
//   gp.term_start = {0, 3, 5, 7, 9};
//   gp.term_variable = {1, 2, 3, 2, 3, 1, 3, 1, 2};
//   gp.term_exponent = {-1, -1, -1, 1, 1, 1, 1, 1, 1};
//   const gpdual::solve_result r = gpdual::solve(gp);   // r.code == 0, r.dual_objective == 60
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace gpdual {

// Termination codes, as gpdual's report gives them ("  all done, termination code="). Codes 1, 2
// and 5 are in the report's legend but not produced.
enum termination : int {
  optimal = 0,
  unbounded = 1,
  infeasible = 2,
  iteration_limit = 3,
  numerical_difficulties = 4,
  primal_or_dual_infeasible = 5,
  insufficient_space = 6,
  data_file_error = 7,
};

// The elimination order of the augmented matrix: natural (gpdual's own), or a fill-reducing order
// from SuiteSparse (amd: approximate minimum degree; camd: the term rows first).
enum class engine_order { natural, amd, camd };

// A GP: minimize f_0(t) subject to f_k(t) <= 1, k = 1..p, where each f_k is a sum of terms
// c_j t_1^a_1j ... t_v^a_vj over the variables t_1 .. t_v. Terms are numbered from 0: the objective's
// first, then those of constraint 1, 2, ... in order.
struct gp_model {
  std::int32_t variables = 0;  // v
  std::vector<std::int32_t>
      block_terms;                   // p + 1 counts: the objective's terms, then each constraint's
  std::vector<double> coefficients;  // c_j > 0, one per term
  // The exponents of term j are term_exponent[q] of variable term_variable[q] (1..v), for q in
  // term_start[j] .. term_start[j+1] - 1; term_start has one entry per term and one more.
  std::vector<std::int32_t> term_start;
  std::vector<std::int32_t> term_variable;
  std::vector<double> term_exponent;
};

struct solve_options {
  engine_order order = engine_order::natural;
  // Double words of the pool: 0 sizes it to the model (the words the solve needs, found before
  // it); a positive count is taken as it is, and a model that does not fit ends with code 6.
  std::int64_t pool_words = 0;
  // gpdual's report, as the solve runs: appended to `report_text` when set, else written to `report`
  // (flushed line by line) when set, else not written at all.
  std::FILE* report = nullptr;
  std::string* report_text = nullptr;
  // gpdual's fixed limits (19,999 terms, 4,999 rows of A, 4,998 constraints); without them a solve
  // is bounded by 32-bit indices and memory only.
  bool fixed_limits = false;
};

struct solve_result {
  // The termination code: optimal (certified), iteration_limit, numerical_difficulties,
  // insufficient_space or data_file_error (an error in the model); -1 when no pool could be had.
  int code = -1;
  // For codes 6 and 7: the report's lines that say what is wrong (" xxx ..."), one per line.
  std::string message;
  std::int32_t iterations = 0;
  // The last iterate of the dual model: x and z one per term, y one per row of A (row 1 the
  // normality row, row i + 1 variable i).
  std::vector<double> x, y, z;
  std::vector<double> t;                  // the primal GP solution, t_i = exp(y_(i+1))
  std::vector<double> constraint_values;  // f_k(t), k = 1..p
  // The sensitivity of constraint k, the sum of x over its terms: relaxing f_k(t) <= 1 to
  // f_k(t) <= b lowers ln f* by about sensitivity * ln b (it is -d ln f* / d ln b at b = 1).
  std::vector<double> sensitivities;
  double primal_objective = 0.0;      // f_0(t)
  double dual_objective = 0.0;        // the dual GP value exp(-F)
  double primal_infeasibility = 0.0;  // the sum over k of max(0, f_k(t) - 1)
  // The engine: the words of the pool (sized, or as given), the entries of the factor U off its
  // diagonal, and the multiply-adds of one numeric factorization.
  std::int64_t pool_words = 0;
  std::int64_t factor_entries = 0;
  double factor_multiply_adds = 0.0;
  double read_seconds = 0.0, solve_seconds = 0.0;  // processor time of the whole process
};

// Solves the model.
solve_result solve(const gp_model& model, const solve_options& options = {});

// Solves the model whose five files (acoef.dat, arowidx.dat, acolumn.dat, ccoef.dat, terms.dat)
// are in `folder`.
solve_result solve_folder(const std::string& folder, const solve_options& options = {});

}  // namespace gpdual
