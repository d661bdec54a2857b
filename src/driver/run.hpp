// The run: zelm_gp0 from the banner to the processor times.
#pragma once

#include "pool/pool.hpp"

namespace gpdual {

struct elimination_order;
struct engine_stats;

// What a run leaves for its caller: the termination code and, when the model was set up, its
// sizes and the final iterate where the iteration left it in the pool (x and z: n reals, y: m).
struct run_outcome {
  int code = -1;
  i32 m = 0, n = 0;
  crvec x, y, z;
  civec iac, jac;  // A by columns in the solver area, once the set-up has stored it
  crvec ac;
  float read_seconds = 0.0f, solve_seconds = 0.0f;
};

// Solves the model of cx's files with the pool's first `size` double words, from the banner to the
// processor times. order = nullptr is the natural order (gpdual's own); otherwise the augmented
// matrix is factored in the order it supplies (src/order has them). stats, when not nullptr,
// receives the engine's sizes, with peak_words counted from word 1 of the pool (the model area and
// the starting point included); outcome, when not nullptr, what the run leaves. The report is the
// same whatever is asked for.
void zelm_gp0(solve_context& cx, area pool, i32 size, const elimination_order* order = nullptr,
              engine_stats* stats = nullptr, run_outcome* outcome = nullptr);

}  // namespace gpdual
