// Sizes of the model in the current directory as the solver sees them, and the speed of its
// factorization: the run's model set-up and the solver set-up (set_up_model, solve_model) on
// gpdual's pool, stopped before the iteration, and one line
//
//   m n p na nh nm nu nju madds words fits [pull_seconds]
//
// madds: multiply-adds of one pull (sum over the rows of U of n_i (n_i + 1) / 2); words: double
// words of the pool a run needs (model area, x y z, solver area); fits: 1 when the run gets past
// every space test. With an argument R > 0, M is assembled at the starting point (x = z = 1) and
// pull is timed R times (processor time, values restored between the calls); the median follows.
// Nothing of the solver's own report is printed.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "driver/run.hpp"
#include "solver/layout.hpp"
#include "solver/solver.hpp"

namespace {

using namespace gpdual;
using namespace gpdual::solver_layout;

double cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

}  // namespace

int main(int argc, char** argv) {
  const int reps = argc > 1 ? std::atoi(argv[1]) : 0;
  std::string sink;
  const auto context = std::make_unique<solve_context>();
  solve_context& cx = *context;
  const pool_store store(pool_words);
  const area pool = store.view();
  const i32 size = pool_words;

  // The run's set-up and the solver's, stopped before the iteration.
  cx.io.capture = &sink;
  int status = 0;
  const model_handover h = set_up_model(cx, pool, size, false, status);
  if (status != 0) {
    std::printf("status %d\n", status);
    return 0;
  }
  cx.setup_only = true;
  engine_stats st;
  solve_model(cx, h, pool, size, status, nullptr, &st);
  cx.io.capture = nullptr;

  const i32 m = h.m, n = h.n, p = cx.gp(1), mpn = m + n;
  const i32 na = h.ia(m + 1) - 1, nh = h.ih(n + 1) - 1;
  const front_layout fl = lay_out_front(m, n, na, st.nm);
  if (!st.factored) {
    // No room for ju at all, or not enough for the symbolic factorization.
    if (sink.find(" xxx insufficient space for sym_M") != std::string::npos)
      std::printf("%d %d %d %d %d %d - - - %lld 0\n", m, n, p, na, nh, st.nm,
                  static_cast<long long>(h.front - 1 + fl.ju_work));
    else
      std::printf("%d %d %d %d %d %d - - - - 0\n", m, n, p, na, nh, st.nm);
    return 0;
  }
  const bool fits = st.charged_words <= size;
  std::printf("%d %d %d %d %d %d %d %d %.0f %lld %d", m, n, p, na, nh, st.nm, st.nu, st.nju,
              st.pull_multiply_adds, static_cast<long long>(st.charged_words), fits ? 1 : 0);
  if (reps > 0 && fits) {
    // M at the starting point, assembled as the iteration does it, in the arrays the set-up laid
    // out in W.
    const area w = pool.from(h.front);
    const back_layout bl = lay_out_back(m, n, fl.im, st.nju, st.nu);
    const civec iac = w.ints(narrow(fl.iac), n + 1), jac = w.ints(narrow(fl.jac), na);
    const crvec ac = w.reals(narrow(fl.ac), na);
    const civec iua = w.ints(narrow(fl.iua), mpn), iu = w.ints(narrow(fl.iu), mpn + 1);
    const civec iju = w.ints(narrow(fl.iju), mpn);
    const ivec ju = w.ints(narrow(fl.im), st.nju + mpn);
    const crvec sgn = w.reals(narrow(fl.sgn), mpn);
    const rvec d = w.reals(narrow(bl.d), mpn);
    const rvec u = w.reals(narrow(bl.u), st.nu);
    init(m, n, h.x, h.y, h.z);
    grad(cx, n, h.g, h.x);
    hessian(cx, n, h.ih, h.jh, h.hv, h.x);
    set_natural_m(m, n, h.ih, h.jh, h.hv, iac, jac, ac, h.x, h.z, iua, iu, iju, ju, d, u,
                  w.reals(narrow(fl.lnk), m));
    const std::vector<double> d0(d.span().begin(), d.span().end());
    const std::vector<double> u0(u.span().begin(), u.span().end());
    std::vector<double> times;
    cx.io.capture = &sink;
    for (int r = 0; r < reps; ++r) {
      std::copy(d0.begin(), d0.end(), d.span().begin());
      std::copy(u0.begin(), u0.end(), u.span().begin());
      sink.clear();
      i32 nbad = 0;
      const double t0 = cpu_seconds();
      pull(cx, mpn, d, iju, ju, iu, u, w.ints(narrow(bl.iwk), mpn), w.ints(narrow(bl.rhs), mpn),
           w.reals(narrow(bl.wk), mpn), pivot_tolerance, nbad, sgn);
      times.push_back(cpu_seconds() - t0);
    }
    cx.io.capture = nullptr;
    std::sort(times.begin(), times.end());
    std::printf(" %.6g", times[times.size() / 2]);
  }
  std::printf("\n");
  return 0;
}
