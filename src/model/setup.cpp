// The model set-up: xdrdata lays the model out at the front of the pool and charges it; readh and
// nhgp build and count the Hessian pattern.
#include <cstdint>
#include <limits>

#include "model/model.hpp"

namespace gpdual {

namespace {

constexpr i64 i32_max = std::numeric_limits<i32>::max();

}  // namespace

// nh = t_0 + sum over k of t_k (t_k + 1) / 2 (t_k alone for a block kept as its diagonal under
// cx.on.rank_one). A count too large for 32 bits comes back as the 32-bit
// maximum, which is larger than any pool, so the space test rejects it as it would the true value.
i32 nhgp(solve_context& cx) {
  const i32 p = cx.gp(1);
  if (cx.gp(p + 2) >= i32_max)
    return static_cast<i32>(i32_max);  // the running totals stopped there
  i64 total = cx.gp(2);
  for (i32 k = 1; k <= p; ++k) {
    const i64 d = i64{cx.gp(k + 2)} - cx.gp(k + 1);
    total += rank_one_block(cx.on.rank_one, d) ? d : d * (d + 1) / 2;  // d(d+1) is even
    if (total >= i32_max) return static_cast<i32>(i32_max);
  }
  return static_cast<i32>(total);
}

// Column j of the objective block holds j; column j of constraint block lo..hi holds j..hi (with
// cx.on.rank_one, j alone in a block of rank_one_least_terms terms or more: its diagonal).
//   n          terms                                                    in
//   ih  n+1    column starts, ih(n+1) = nh + 1                          out
//   jh  nh     row indices                                              out
//   hv  nh     values, all 0                                            out
//   code       0 on entry; -5 when the blocks do not cover the n terms  in/out
void readh(solve_context& cx, i32 n, ivec ih, ivec jh, rvec hv, int& code) {
  const i32 p = cx.gp(1);
  if (n != cx.gp(p + 2)) {
    list_write(cx.io).text(" xxx NTERM and NCOL are not consistent").end();
    code = read_blocks;
    return;
  }
  list_write(cx.io).text(" primal gp consts").integer(p).end();
  list_write(cx.io).text(" primal gp terms ").integer(n).end();

  const i32 t0 = cx.gp(2);
  for (i32 j = 1; j <= t0; ++j) {
    ih(j) = j;
    jh(j) = j;
    hv(j) = 0.0;
  }
  i32 pos = t0 + 1;
  for (i32 k = 1; k <= p; ++k) {
    const i32 lo = cx.gp(k + 1) + 1, hi = cx.gp(k + 2);
    const bool diagonal = rank_one_block(cx.on.rank_one, hi - lo + 1);
    for (i32 j = lo; j <= hi; ++j) {
      ih(j) = pos;
      for (i32 i = j; i <= (diagonal ? j : hi); ++i) {
        jh(pos) = i;
        hv(pos) = 0.0;
        ++pos;
      }
    }
  }
  ih(n + 1) = pos;
}

void xdrdata(solve_context& cx, i32& m, i32& n, i32& sia, i32& sja, i32& sa, i32& sb, i32& sg,
             i32& sih, i32& sjh, i32& shv, double& c0, area core, int& status) {
  status = 0;
  c0 = 0.0;
  i32 na = 0;
  int code = 0;
  if (cx.model != nullptr) {
    xdatain_model(cx, *cx.model, m, n, na, c0, core, cx.spa(2), cx.spa(1), code);
  } else {
    xdatain(cx, m, n, na, c0, core, cx.spa(2), cx.spa(1), code);
  }
  if (code < 0) {
    status = code == read_limit ? insufficient_space : data_file_error;
    myexit(cx, status);
    return;
  }

  // The model area; ih, jh and hv lie over the reading area, which is no longer needed.
  const i64 ipdw = cx.spa(1);
  const i32 nh = nhgp(cx);
  const i64 s_g = 1;
  const i64 s_b = s_g + n;
  const i64 s_ia = s_b + m;
  const i64 s_ja = s_ia + int_words(i64{m} + 1, ipdw);
  const i64 s_a = s_ja + int_words(na, ipdw);
  const i64 s_ih = s_a + na;
  const i64 s_jh = s_ih + int_words(i64{n} + 1, ipdw);
  const i64 s_hv = s_jh + int_words(nh, ipdw);
  const i64 left = i64{cx.spa(2)} - (s_hv + nh - 1);
  if (left < 0) {
    list_write(cx.io).text(" xxx insufficient space for readin").end();
    status = insufficient_space;
    myexit(cx, status);
    return;
  }
  cx.spa(2) = narrow(left);
  // Every start now lies inside the pool.
  sg = narrow(s_g);
  sb = narrow(s_b);
  sia = narrow(s_ia);
  sja = narrow(s_ja);
  sa = narrow(s_a);
  sih = narrow(s_ih);
  sjh = narrow(s_jh);
  shv = narrow(s_hv);

  list_write(cx.io).text(" geometric programming model").end();
  list_write(cx.io).text(" ---------------------------").end();
  list_write(cx.io).text(" primal gp vars .").integer(m - 1).end();

  code = 0;
  readh(cx, n, core.ints(sih, n + 1), core.ints(sjh, nh), core.reals(shv, nh), code);
  if (code != 0) {
    list_write(cx.io).text(" xxx error in readh ").end();
    status = data_file_error;
    myexit(cx, status);
    return;
  }
  list_write(cx.io).text(" degree of diffic").integer(n - m).end();
}

}  // namespace gpdual
