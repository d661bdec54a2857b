// The run: zelm_gp0 from the banner to the processor times.
#pragma once

#include "driver/pool.hpp"

namespace gpdual {

struct elimination_order;
struct engine_stats;

// Solves the model in the current directory with the pool's first `size` double words.
void zelm_gp0(solve_context& cx, area pool, i32 size);

// The same with an engine mode: order = nullptr is the natural order, the call above exactly;
// otherwise the augmented matrix is factored in the order it supplies (src/order has one).
// stats, when not nullptr, receives the engine's sizes, with peak_words counted from word 1 of
// the pool (the model area and the starting point included).
void zelm_gp0(solve_context& cx, area pool, i32 size, const elimination_order* order, engine_stats* stats);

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

// The same, also filling `outcome` (when not nullptr); the report is unchanged.
void zelm_gp0(solve_context& cx, area pool, i32 size, const elimination_order* order, engine_stats* stats,
              run_outcome* outcome);

}  // namespace gpdual
