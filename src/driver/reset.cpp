/*
 * Puts the shared records back to empty, with messages going to stdout.
 */
#include "driver/run.hpp"
#include "model/model.hpp"
#include "sparse/sparse.hpp"

namespace gpdual {

void reset_shared_records() {
  spa = {};
  it = 0;
  error = stdout_channel;
  pivot = {};
  gp = {};
  gpd = {};
}

}  // namespace gpdual
