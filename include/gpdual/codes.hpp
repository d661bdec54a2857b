// What every layer of gpdual shares and nothing more: the termination codes with their names, the
// engine's orders and methods, and gpdual's fixed limits. gpdual.hpp includes it; the library's
// lower folders (the pool, the reader) need this alone.
#pragma once

#include <cstddef>
#include <string_view>

namespace gpdual {

// Termination codes, as gpdual's report gives them ("  all done, termination code="). A solve's
// report never ends with 1, 2 or 5; the library's diagnosis (solve_result::outcome) decides them.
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

// What a termination code is called. name: gpdual-model's outcome line and JSON status, and
// Python's status words; words: the report's termination lines (" 5=primal or dual infeasible");
// verdict: a code the diagnosis shows the model to be (0, 1, 2, 5), not a solve's stop only.
struct code_name {
  std::string_view name, words;
  bool verdict;
};
inline constexpr code_name code_names[] = {
    {"optimal", "optimal", true},
    {"unbounded", "unbounded", true},
    {"infeasible", "infeasible", true},
    {"iteration limit", "iteration limit", false},
    {"numerical difficulties", "numerical difficulties", false},
    {"infeasible and unbounded", "primal or dual infeasible", true},
    {"insufficient space", "insufficient space", false},
    {"data file error", "data file error", false},
};
static_assert(std::size(code_names) == std::size_t{data_file_error} + 1);

// The elimination order of the augmented matrix: natural (gpdual's own), or a fill-reducing order
// from SuiteSparse (amd: approximate minimum degree; camd: the term rows first), nested dissection
// from METIS (nd), or automatic ("auto"): amd, or camd or nd where its factor takes clearly less
// work.
enum class engine_order { natural, amd, camd, nd, automatic };

// The centring and step rule of the path-following iteration. standard: gpdual's own (the corrector
// centres on 0.5 mu_a / mu times mu and scales the residuals by 1 minus that; one step length for
// x, y and z). adaptive: Mehrotra's centring, sigma = (mu_a / mu)^3 with the predictor's
// second-order term dx_i dz_i in the corrector, full Newton residuals. Both stop only at a
// certified optimum.
enum class engine_method { standard, adaptive };

// gpdual's fixed limits (solve_options::fixed_limits): the reader takes at most 19,999 terms,
// 4,999 rows of A (4,998 variables) and 4,998 constraints; the model language checks the same.
inline constexpr int max_terms = 19999;
inline constexpr int max_rows = 4999;
inline constexpr int max_constraints = 4998;

}  // namespace gpdual
