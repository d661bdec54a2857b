// The solver set-up: lays out the solver area W (1-based double words), has M's pattern built and
// factored symbolically, moves U's column-index list down over the pattern, charges everything to
// spa(2), and runs the iteration.
#include <cstdint>
#include <string_view>

#include "solver/layout.hpp"
#include "solver/solver.hpp"

namespace gpdual {

namespace {

using namespace solver_layout;

// Columns of the Hessian pattern without a leading diagonal: M's pattern adds one for each.
i32 missing_diagonals(i32 n, civec ih, civec jh) {
  i32 cnt = 0;
  for (i32 j = 1; j <= n; ++j) {
    if (ih(j + 1) == ih(j) || jh(ih(j)) != j) ++cnt;
  }
  return cnt;
}

i32 narrow(i64 v) { return static_cast<i32>(v); }

// A set-up failure: its line, status 6 and the exit report.
void fail(std::string_view line, int& status) {
  list_write(stdout_channel).text(line).end();
  status = insufficient_space;
  myexit(status);
}

}  // namespace

void drpdpf(i32 m, i32 n, civec ia, civec ja, crvec a, crvec b, rvec g, civec ih, civec jh,
            rvec hv, double c0, rvec x, rvec y, rvec z, area w, int& status) {
  const i32 mpn = m + n;
  const i32 na = ia(m + 1) - 1;
  const i32 nh = ih(n + 1) - 1;
  const i32 nm = nh + missing_diagonals(n, ih, jh) + na + m;
  const front_layout f = lay_out_front(m, n, na, nm);

  // Integer room for ju from its work area to the end of the pool; nothing in W is touched before.
  const i64 nsp64 = i64{spa(1)} * (i64{spa(2)} - f.ju_work + 1);
  if (nsp64 < 0) {
    fail(" xxx insufficient space for sym_M", status);
    return;
  }
  const i32 nsp = narrow(nsp64);

  const ivec iac = w.ints(narrow(f.iac), n + 1);
  const ivec jac = w.ints(narrow(f.jac), na);
  const rvec ac = w.reals(narrow(f.ac), na);
  tgsm(m,
       n,
       ia,
       ja,
       a,
       iac,
       jac,
       ac);

  const ivec iua = w.ints(narrow(f.iua), mpn);
  const ivec iu = w.ints(narrow(f.iu), mpn + 1);
  const ivec iju = w.ints(narrow(f.iju), mpn);
  const ivec ju_work = w.ints(narrow(f.ju_work), nsp);
  const rvec sgn = w.reals(narrow(f.sgn), mpn);
  const ivec perm = w.ints(narrow(f.perm), mpn);
  const ivec iperm = w.ints(narrow(f.iperm), mpn);
  i32 nju = 0, nu = 0, flag = 0;
  sym_m(m,
        n,
        ih,
        jh,
        iac,
        jac,
        iua,
        iu,
        iju,
        ju_work,
        w.ints(narrow(f.im), mpn + 1),
        w.ints(narrow(f.jm), nm),
        nsp,
        nju,
        nu,
        sgn,
        w.ints(narrow(f.lnk), mpn),
        w.ints(narrow(f.mrg), mpn),
        perm,
        iperm,
        flag);
  if (flag != 0) {
    fail(" xxx error in sym_M", status);
    return;
  }

  // The pattern of M is dead: U's column-index list moves down over it (forward copy is safe).
  copyi(nju, ju_work, w.ints(narrow(f.im), nju));
  pivot(1) = nju;

  const back_layout k = lay_out_back(m, n, f.im, nju, nu);
  const i64 left = i64{spa(2)} - (k.e - 1);
  spa(2) = narrow(left < INT32_MIN ? INT32_MIN : left);

  list_write(stdout_channel).end();
  list_write(stdout_channel).text(" path-following solver for reformulated model ").end();
  list_write(stdout_channel).text(" -------------------------------------------- ").end();
  if (spa(2) < 0) {
    list_write(stdout_channel).end();
    fail(" xxx insufficient space for driving pdpfcp", status);
    return;
  }

  const i32 rhs_start = narrow(k.rhs);
  pdpfcp(m,
         n,
         ia,
         ja,
         a,
         b,
         g,
         ih,
         jh,
         hv,
         c0,
         x,
         y,
         z,
         status,
         iac,
         jac,
         ac,
         iua,
         iu,
         iju,
         w.ints(narrow(f.im), nju + mpn),
         w.reals(narrow(k.d), mpn),
         w.reals(narrow(k.u), nu),
         w.reals(narrow(k.r_P), m),
         w.reals(narrow(k.r_D), n),
         w.reals(narrow(k.r_C), n),
         reals_over_ints{w.reals(rhs_start, mpn), w.ints(rhs_start, mpn)},
         w.reals(narrow(k.sol), mpn),
         sgn,
         w.reals(narrow(k.dx), n),
         w.reals(narrow(k.dy), m),
         w.reals(narrow(k.dz), n),
         w.reals(narrow(f.lnk), m),
         w.reals(narrow(f.wn), n),
         w.reals(narrow(k.wk), mpn),
         w.ints(narrow(k.iwk), mpn),
         perm,
         iperm);
}

}  // namespace gpdual
