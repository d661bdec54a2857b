// Small complete models, a fresh current folder holding one of them, and the two ways to solve it:
// the whole program (zelm_gp0 with a given pool size) and the run's hand-over from the model
// set-up to the solver (set_up_model, solve_model) without the normalisation, which leaves the
// final point in reach of the test.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "driver/run.hpp"
#include "support/context.hpp"
#include "solver/solver.hpp"
#include "support/model_folder.hpp"

namespace gpdual::testing {

struct model_files {
  const char* acoef;
  const char* arowidx;
  const char* acolumn;
  const char* ccoef;
  const char* terms;
};

// min 40 t1⁻¹t2⁻¹t3⁻¹ + 40 t2 t3  s.t.  0.5 t1 t3 + 0.25 t1 t2 <= 1: optimum 60 at t = (2, 1, 0.5),
// dual weights x = (2/3, 1/3, 1/3, 1/3).
inline constexpr model_files demo{
    "4 4 11\n1.0\n-1.0\n-1.0\n-1.0\n1.0\n1.0\n1.0\n1.0\n1.0\n1.0\n1.0\n",
    "1\n2\n3\n4\n1\n3\n4\n2\n4\n2\n3\n", "4\n3\n2\n2\n", "40.0\n40.0\n0.5\n0.25\n", "1\n2\n2\n"};
// The same with a third block that has no terms: an always satisfied constraint.
inline constexpr model_files demo_empty_constraint{demo.acoef, demo.arowidx, demo.acolumn,
                                                   demo.ccoef, "2\n2\n2\n0\n"};

// min t1⁻¹t2⁻¹ + t1 t2^0.5  s.t.  0.25 t1 + 0.25 t2 + 0.25 t1² <= 1 (m = 3, n = 5, na = 9,
// term counts (2, 3), nh = 8). Optimum 1.4652455124 at t = (0.37101749, 3.49132855) (CVXOPT).
inline constexpr model_files three_by_five{"3 5 9\n1.0\n-1.0\n-1.0\n1.0\n1.0\n0.5\n1.0\n1.0\n2.0\n",
                                           "1\n2\n3\n1\n2\n3\n2\n3\n2\n", "3\n3\n1\n1\n1\n",
                                           "1.0\n1.0\n0.25\n0.25\n0.25\n", "1\n2\n3\n"};

// min 1/t s.t. 8 equal terms t/16 <= 1: optimum 0.5 at t = 2. Its block has rank_one_least_terms
// terms, so the ordered modes give it a rank-one row of M.
inline constexpr model_files long_block{
    "2 9 10\n1.0\n-1.0\n1.0\n1.0\n1.0\n1.0\n1.0\n1.0\n1.0\n1.0\n",
    "1\n2\n2\n2\n2\n2\n2\n2\n2\n2\n", "2\n1\n1\n1\n1\n1\n1\n1\n1\n",
    "1.0\n0.0625\n0.0625\n0.0625\n0.0625\n0.0625\n0.0625\n0.0625\n0.0625\n", "1\n1\n8\n"};

// min t1 t2 + 1/(t1 t2): rows 2 and 3 of A are equal (1, -1), so M is singular and the last
// constraint row's pivot is 0. Optimum 2 wherever t1 t2 = 1; dual weights (0.5, 0.5).
inline constexpr model_files equal_rows{"3 2 6\n1.0\n1.0\n1.0\n1.0\n-1.0\n-1.0\n",
                                        "1\n2\n3\n1\n2\n3\n", "3\n3\n", "1.0\n1.0\n", "0\n2\n"};

// min t: A x = b asks x1 = 1 (normality) and x1 = 0 (the exponent row) at once. The GP is
// unbounded below, its dual infeasible, and the iteration cannot converge.
inline constexpr model_files unbounded{"2 1 2\n1.0\n1.0\n", "1\n2\n", "2\n", "1.0\n", "0\n1\n"};

class solver_folder : public model_folder_test {
 protected:
  void use(const model_files& f) {
    write({{"acoef.dat", f.acoef},
           {"arowidx.dat", f.arowidx},
           {"acolumn.dat", f.acolumn},
           {"ccoef.dat", f.ccoef},
           {"terms.dat", f.terms}});
  }

  // The whole run with a pool of `size` double words; returns the report.
  std::string run_program(i32 size) { return run(size); }

  // The model set-up and the solver on the whole pool, as the run hands them over (without the
  // normalisation); x, y, z stay readable afterwards. `out` receives the report (it may be
  // reserved beforehand).
  struct solved {
    int status = -1;
    i32 m = 0, n = 0;
    rvec x, y, z;
    engine_stats stats;
  };
  // The run's model set-up (set_up_model) of the current folder on a fresh context and the test
  // pool `core`, for an ordered solve when `ordered` (its rank-one rows): the hand-over to the
  // solver, the status and what the set-up printed.
  struct model_area {
    area core;
    model_handover h;
    int status = 0;
    std::string out;
  };
  model_area hand_over(bool ordered = false);

  // order: the engine mode's order, nullptr for the natural one; kernel: the ordered mode's
  // supernodal factorization, nullptr for pull.
  solved solve_direct(std::string& out, bool count_allocations = false,
                      const elimination_order* order = nullptr,
                      const supernodal_kernel* kernel = nullptr);
};

// Set from the test of allocations: armed around the call of drpdpf only.
inline void (*arm_allocation_counter)(bool) = nullptr;

inline solver_folder::model_area solver_folder::hand_over(bool ordered) {
  cx = solve_context{};
  model_area s;
  s.core = testing::test_pool(pool_words);
  cx.io.capture = &s.out;
  s.h = set_up_model(cx, s.core, pool_words, ordered, s.status);
  cx.io.capture = nullptr;
  close_all_channels(cx.io);
  return s;
}

inline solver_folder::solved solver_folder::solve_direct(std::string& out, bool count_allocations,
                                                         const elimination_order* order,
                                                         const supernodal_kernel* kernel) {
  const model_area ma = hand_over(order != nullptr);
  cx.supernodal = kernel;
  solved s;
  if (ma.status != 0) {
    ADD_FAILURE() << "model set-up failed:\n" << ma.out;
    return s;
  }
  s.m = ma.h.m;
  s.n = ma.h.n;
  s.x = ma.h.x;
  s.y = ma.h.y;
  s.z = ma.h.z;
  int status = 0;
  cx.io.capture = &out;
  if (count_allocations && arm_allocation_counter) arm_allocation_counter(true);
  solve_model(cx, ma.h, ma.core, pool_words, status, order, &s.stats);
  if (count_allocations && arm_allocation_counter) arm_allocation_counter(false);
  cx.io.capture = nullptr;
  s.status = status;
  return s;
}

// Number of non-overlapping occurrences of `what` in `text`.
inline int count_of(const std::string& text, const std::string& what) {
  int k = 0;
  for (std::size_t p = text.find(what); p != std::string::npos;
       p = text.find(what, p + what.size()))
    ++k;
  return k;
}

// The part of a report from `from` (inclusive) to `to` (exclusive); empty when `from` is missing.
inline std::string between(const std::string& text, const std::string& from,
                           const std::string& to) {
  const std::size_t p = text.find(from);
  if (p == std::string::npos) return {};
  const std::size_t q = text.find(to, p);
  return text.substr(p, q == std::string::npos ? std::string::npos : q - p);
}

}  // namespace gpdual::testing
