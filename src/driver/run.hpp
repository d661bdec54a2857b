// The run: zelm_gp0 from the banner to the processor times.
#pragma once

#include "driver/pool.hpp"

namespace gpdual {

// Solves the model in the current directory with the pool's first `size` double words.
void zelm_gp0(area pool, i32 size);

// Puts every shared record (spa, it, error, pivot, gp, gpd) back to its state before a run.
void reset_shared_records();

}  // namespace gpdual
