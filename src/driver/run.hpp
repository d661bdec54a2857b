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

// What the model set-up hands to the solver set-up: the model area's arrays as xdrdata laid them
// out at the front of the pool, c0, and the starting arrays x, y, z behind it (n, m and n reals
// from the first word not charged to the model). The solver area W begins at `front`: behind z, or
// behind what the run places there first (the normalisation's shift and the model's ln c).
struct model_handover {
  i32 m = 0, n = 0;
  civec ia, ja;  // A by rows
  crvec a, b;
  rvec g;
  civec ih, jh;  // the Hessian pattern and its values
  rvec hv;
  double c0 = 0.0;
  rvec x, y, z;
  i32 front = 0;
};

// The run up to the solver: its records (spa with the pool's `size` words, the message channel,
// the rank-one rows of an `ordered` solve, which readh needs) and the model set-up xdrdata on cx's
// files. status: xdrdata's 0, 6 or 7. On 0 the hand-over holds the model area and x, y, z, which
// may reach past the pool: the solver set-up's first space test catches that before anything is
// written there.
model_handover set_up_model(solve_context& cx, area pool, i32 size, bool ordered, int& status);

// The solver set-up drpdpf on the hand-over, with W from its front to the end of the pool's `size`
// words (spa(2) becomes W's words). order and stats as zelm_gp0 takes them; stats counts its words
// from word 1 of the pool.
void solve_model(solve_context& cx, const model_handover& h, area pool, i32 size, int& status,
                 const elimination_order* order = nullptr, engine_stats* stats = nullptr);

// Solves the model of cx's files with the pool's first `size` double words, from the banner to the
// processor times. order = nullptr is the natural order (gpdual's own); otherwise the augmented
// matrix is factored in the order it supplies (src/order has them). stats, when not nullptr,
// receives the engine's sizes, with peak_words counted from word 1 of the pool (the model area and
// the starting point included); outcome, when not nullptr, what the run leaves. The report is the
// same whatever is asked for.
void zelm_gp0(solve_context& cx, area pool, i32 size, const elimination_order* order = nullptr,
              engine_stats* stats = nullptr, run_outcome* outcome = nullptr);

}  // namespace gpdual
