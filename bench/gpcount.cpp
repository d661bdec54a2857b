// Sizes of the model in the current directory as the solver sees them, and the speed of its
// factorization: reads the five files and lays out the pool exactly as a run does, builds the
// pattern of M and its symbolic factorization, and prints one line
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
#include "dualgp/dualgp.hpp"
#include "model/model.hpp"
#include "solver/layout.hpp"
#include "sparse/sparse.hpp"

namespace {

using namespace gpdual;
using namespace gpdual::solver_layout;

double cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

i32 narrow(i64 v) { return static_cast<i32>(v); }

}  // namespace

int main(int argc, char** argv) {
  const int reps = argc > 1 ? std::atoi(argv[1]) : 0;
  std::string sink;
  const auto context = std::make_unique<solve_context>();
  solve_context& cx = *context;
  cx.io.capture = &sink;
  const pool_store store(pool_words);
  const area pool = store.view();
  const i32 size = pool_words;
  cx.spa(1) = 2;
  cx.spa(2) = size;
  cx.error = stdout_channel;

  i32 m = 0, n = 0, sia = 0, sja = 0, sa = 0, sb = 0, sg = 0, sih = 0, sjh = 0, shv = 0;
  double c0 = 0.0;
  int status = 0;
  xdrdata(cx, m, n, sia, sja, sa, sb, sg, sih, sjh, shv, c0, pool, status);
  cx.io.capture = nullptr;
  if (status != 0) {
    std::printf("status %d\n", status);
    return 0;
  }
  const i32 p = cx.gp(1);
  const i32 f = size - cx.spa(2) + 1;
  const civec ia = pool.ints(sia, m + 1);
  const i32 na = ia(m + 1) - 1;
  const civec ih = pool.ints(sih, n + 1);
  const i32 nh = ih(n + 1) - 1;
  const civec jh = pool.ints(sjh, nh);
  const rvec hv = pool.reals(shv, nh);
  const rvec x = pool.raw_reals(f, n);
  const rvec y = pool.raw_reals(f + n, m);
  const rvec z = pool.raw_reals(f + n + m, n);
  const area w = pool.from(f + 2 * n + m);
  const i64 s_free = i64{size} - (f + 2 * n + m) + 1;

  // The solver set-up's layout and its three space tests.
  const i32 mpn = m + n;
  i32 cnt = 0;
  for (i32 j = 1; j <= n; ++j) {
    if (ih(j + 1) == ih(j) || jh(ih(j)) != j) ++cnt;
  }
  const i32 nm = nh + cnt + na + m;
  const front_layout fl = lay_out_front(m, n, na, nm);
  const i64 nsp64 = 2 * (s_free - fl.ju_work + 1);
  if (nsp64 < 0) {
    std::printf("%d %d %d %d %d %d - - - %lld 0\n", m, n, p, na, nh, nm,
                static_cast<long long>(size - s_free + fl.ju_work));
    return 0;
  }
  const i32 nsp = narrow(nsp64);
  const ivec iac = w.ints(narrow(fl.iac), n + 1);
  const ivec jac = w.ints(narrow(fl.jac), na);
  const rvec ac = w.reals(narrow(fl.ac), na);
  tgsm(m, n, ia, pool.ints(sja, na), pool.reals(sa, na), iac, jac, ac);
  const ivec iua = w.ints(narrow(fl.iua), mpn);
  const ivec iu = w.ints(narrow(fl.iu), mpn + 1);
  const ivec iju = w.ints(narrow(fl.iju), mpn);
  const ivec ju_work = w.ints(narrow(fl.ju_work), nsp);
  const rvec sgn = w.reals(narrow(fl.sgn), mpn);
  const ivec perm = w.ints(narrow(fl.perm), mpn);
  const ivec iperm = w.ints(narrow(fl.iperm), mpn);
  i32 nju = 0, nu = 0, flag = 0;
  cx.io.capture = &sink;
  sym_m(cx, m, n, ih, jh, iac, jac, iua, iu, iju, ju_work, w.ints(narrow(fl.im), mpn + 1),
        w.ints(narrow(fl.jm), nm), nsp, nju, nu, sgn, w.ints(narrow(fl.lnk), mpn),
        w.ints(narrow(fl.mrg), mpn), perm, iperm, flag);
  cx.io.capture = nullptr;
  if (flag != 0) {
    std::printf("%d %d %d %d %d %d - - - - 0\n", m, n, p, na, nh, nm);
    return 0;
  }
  double madds = 0;
  for (i32 k = 1; k <= mpn; ++k) {
    const double nk = iu(k + 1) - iu(k);
    madds += nk * (nk + 1) / 2;
  }
  const ivec ju = w.ints(narrow(fl.im), nju + mpn);
  copyi(nju, ju_work, ju);
  cx.pivot(1) = nju;
  const back_layout bl = lay_out_back(m, n, fl.im, nju, nu);
  const i64 words = size - s_free + bl.e - 1;
  const bool fits = bl.e - 1 <= s_free;
  std::printf("%d %d %d %d %d %d %d %d %.0f %lld %d", m, n, p, na, nh, nm, nu, nju, madds,
              static_cast<long long>(words), fits ? 1 : 0);
  if (reps > 0 && fits) {
    // M at the starting point, assembled as the iteration does it.
    const rvec d = w.reals(narrow(bl.d), mpn);
    const rvec u = w.reals(narrow(bl.u), nu);
    const rvec wm = w.reals(narrow(fl.lnk), m);
    const rvec g = pool.reals(sg, n);
    init(m, n, x, y, z);
    grad(cx, n, g, x);
    hessian(cx, n, ih, jh, hv, x);
    set_m(m, n, iac, jac, ac, iua, iu, iju, ju, d, u, wm);
    for (i32 i = 1; i <= n; ++i) d(i) = 0.0;
    for (i32 i = 1; i <= n; ++i) {
      for (i32 k = ih(i); k < ih(i + 1); ++k) d(jh(k)) = -hv(k);
      const i32 off = iju(i) - iu(i);
      for (i32 q = iu(i); q < iua(i); ++q) {
        const i32 c = ju(off + q);
        u(q) = d(c);
        d(c) = 0.0;
      }
    }
    for (i32 i = 1; i <= n; ++i) d(i) = d(i) - z(i) / x(i);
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
