// Placeholder: replaced by the solver set-up.
#include "solver/solver.hpp"
namespace gpdual {
void drpdpf(i32, i32, civec, civec, crvec, crvec, rvec, civec, civec, rvec, double, rvec, rvec, rvec, area, int& status) {
  status = insufficient_space;
}
}  // namespace gpdual
