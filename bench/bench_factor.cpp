// pull and two sns per iteration, as one step of the path-following method does, on random
// systems of the geometric program's shape of growing order.
//
// Counters: nu (off-diagonal entries of U), nju (used length of ju), madds (multiply-adds of one
// pull and two solves: sum over the rows of U of n_i (n_i + 1) / 2, plus 2 nu per solve) and
// their rate.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <vector>

#include "gp_shape.hpp"
#include "sparse/sparse.hpp"
#include "textio/textio.hpp"

namespace {

using namespace gpdual;
using gpdual::testing::arr1;

// Order nn = n + m with m = nn / 20 rows of A; a quarter of the terms in the objective, the rest
// in constraints of 8 to 16 terms; three random exponents per term.
gpdual::testing::gp_system make_system(i32 nn) {
  std::mt19937 g(static_cast<unsigned>(nn));
  gpdual::testing::gp_options o;
  o.m = std::max(1, nn / 20);
  const i32 n = nn - o.m;
  o.t0 = std::max(1, n / 4);
  i32 left = n - o.t0;
  while (left > 0) {
    const i32 t = std::min(left, gpdual::testing::uniform_int(g, 8, 16));
    o.blocks.push_back(t);
    left -= t;
  }
  o.per_column = 3;
  return gpdual::testing::make_gp(g, o);
}

void BM_PullAndTwoSolves(benchmark::State& state) {
  const i32 nn = static_cast<i32>(state.range(0));
  gpdual::testing::gp_system s = make_system(nn);
  std::string sink;
  const auto context = std::make_unique<gpdual::solve_context>();
  gpdual::solve_context& cx = *context;
  cx.io.capture = &sink;
  gpdual::testing::factor_storage f = gpdual::testing::symbolic(cx, s, 4'000'000);
  if (f.flag != 0) {
    state.SkipWithError("symbolic factorization failed");
    cx.io.capture = nullptr;
    return;
  }
  arr1<double> wm(s.m);
  gpdual::testing::assemble(s, f, wm);
  const std::vector<double> d0 = f.d.v, u0 = f.u.v;

  double madds = 0;
  for (i32 k = 1; k <= nn; ++k) {
    const double ni = f.iu(k + 1) - f.iu(k);
    madds += ni * (ni + 1) / 2;
  }
  madds += 4.0 * f.nu;

  std::mt19937 g(7);
  arr1<double> rhs1(nn), rhs2(nn), sol(nn), wk(nn);
  for (i32 i = 1; i <= nn; ++i) {
    rhs1(i) = gpdual::testing::uniform(g, -1, 1);
    rhs2(i) = gpdual::testing::uniform(g, -1, 1);
  }
  cx.pivot(1) = f.nju;
  const vec1<i32> ju(f.ju.v.data(), f.nju + nn);
  i32 nbad = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::copy(d0.begin(), d0.end(), f.d.v.begin());
    std::copy(u0.begin(), u0.end(), f.u.v.begin());
    state.ResumeTiming();
    pull(cx, nn, f.d.view(), f.iju.cview(), ju, f.iu.cview(), f.u.view(), f.pos.view(),
         f.lst.view(), f.wrow.view(), gpdual::pivot_tolerance, nbad, f.sgn.cview());
    sns(cx, nn, f.perm.cview(), f.d.cview(), f.iju.cview(), ju, f.iu.cview(), f.u.cview(),
        sol.view(), rhs1.cview(), wk.view());
    sns(cx, nn, f.perm.cview(), f.d.cview(), f.iju.cview(), ju, f.iu.cview(), f.u.cview(),
        sol.view(), rhs2.cview(), wk.view());
    benchmark::DoNotOptimize(sol.v.data());
    benchmark::ClobberMemory();
  }
  cx.io.capture = nullptr;
  if (nbad != 0) state.SkipWithError("pivots replaced");
  state.counters["n"] = s.n;
  state.counters["m"] = s.m;
  state.counters["nu"] = f.nu;
  state.counters["nju"] = f.nju;
  state.counters["madds"] = madds;
  state.counters["madd_rate"] =
      benchmark::Counter(madds, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_PullAndTwoSolves)
    ->Arg(1000)
    ->Arg(3000)
    ->Arg(10000)
    ->Arg(25000)
    ->Unit(benchmark::kMillisecond);

}  // namespace
