// grad, fun and hessian against closed forms at x = 1 and against finite differences elsewhere.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "support/context.hpp"
#include "dualgp/dualgp.hpp"

namespace gpdual {
namespace {

// A 1-based array: slot 0 unused.
struct reals1 {
  std::vector<double> v;
  explicit reals1(i32 n, double fill = 0.0) : v(static_cast<std::size_t>(n) + 1, fill) {}
  rvec view() { return {v.data(), static_cast<i32>(v.size()) - 1}; }
  double& operator()(i32 i) { return v[static_cast<std::size_t>(i)]; }
};
struct ints1 {
  std::vector<i32> v;
  explicit ints1(i32 n) : v(static_cast<std::size_t>(n) + 1, 0) {}
  ivec view() { return {v.data(), static_cast<i32>(v.size()) - 1}; }
  i32& operator()(i32 i) { return v[static_cast<std::size_t>(i)]; }
};

// A model's blocks and coefficients loaded into gp and gpd, with the Hessian pattern built by the
// rule "objective terms: the diagonal; constraint block: its full lower triangle by columns".
struct blocks {
  solve_context& cx;
  std::vector<i32> t;  // t_0, t_1, ..., t_p
  i32 n = 0, nh = 0;
  ints1 ih{0}, jh{0};

  blocks(solve_context& context, std::vector<i32> counts, const std::vector<double>& c)
      : cx(context), t(std::move(counts)) {
    cx.gp.zero();  // the records this test uses
    cx.gpd.zero();
    const i32 p = static_cast<i32>(t.size()) - 1;
    cx.gp(1) = p;
    i32 run = 0;
    for (i32 k = 0; k <= p; ++k) cx.gp(k + 2) = run += t[static_cast<std::size_t>(k)];
    n = run;
    for (i32 i = 1; i <= n; ++i) cx.gpd(i) = std::log(c[static_cast<std::size_t>(i - 1)]);
    ih = ints1(n + 1);
    jh = ints1(n * n + 1);
    i32 pos = 1;
    for (i32 j = 1; j <= n; ++j) {
      ih(j) = pos;
      const i32 hi = j <= cx.gp(2) ? j : block_end(j);
      for (i32 i = j; i <= hi; ++i) jh(pos++) = i;
    }
    ih(n + 1) = pos;
    nh = pos - 1;
  }
  // Last term of the constraint block that holds term j.
  i32 block_end(i32 j) const {
    for (i32 k = 1; k <= cx.gp(1); ++k)
      if (j > cx.gp(k + 1) && j <= cx.gp(k + 2)) return cx.gp(k + 2);
    return j;
  }
  i32 block_of(i32 j) const {
    for (i32 k = 1; k <= cx.gp(1); ++k)
      if (j > cx.gp(k + 1) && j <= cx.gp(k + 2)) return k;
    return 0;
  }
  i32 size_of(i32 k) const { return cx.gp(k + 2) - cx.gp(k + 1); }
};

// F written out term by term, with 0 ln 0 = 0 for an empty block.
double dense_f(const blocks& bl, const std::vector<double>& x1) {
  const solve_context& cx = bl.cx;
  double f = 0.0;
  for (i32 i = 1; i <= bl.n; ++i)
    f += x1[static_cast<std::size_t>(i)] * (std::log(x1[static_cast<std::size_t>(i)]) - cx.gpd(i));
  for (i32 k = 1; k <= cx.gp(1); ++k) {
    double s = 0.0;
    for (i32 i = cx.gp(k + 1) + 1; i <= cx.gp(k + 2); ++i) s += x1[static_cast<std::size_t>(i)];
    if (s > 0.0) f -= s * std::log(s);
  }
  return f;
}

struct shape {
  const char* name;
  std::vector<i32> t;
  std::vector<double> c;
};

const std::vector<shape>& shapes() {
  static const std::vector<shape> s{
      {"objective only (p = 0)", {3}, {2.0, 0.5, 7.0}},
      {"two blocks", {2, 3}, {40.0, 40.0, 0.5, 0.25, 3.0}},
      {"single-term constraint", {1, 1, 2}, {1.0, 4.0, 0.5, 0.5}},
      {"empty constraint between two", {2, 0, 2}, {40.0, 40.0, 0.5, 0.25}},
  };
  return s;
}

TEST(DualFunctions, AtOnesMatchTheClosedForms) {
  testing::fresh_context fc;
  solve_context& cx = fc.cx;
  for (const shape& sh : shapes()) {
    SCOPED_TRACE(sh.name);
    blocks bl(cx, sh.t, sh.c);
    reals1 x(bl.n, 1.0), g(bl.n), hv(bl.nh, -99.0);
    grad(cx, bl.n, g.view(), x.view());
    const double f = fun(cx, bl.n, x.view());
    hessian(cx, bl.n, bl.ih.view(), bl.jh.view(), hv.view(), x.view());

    double f_expect = 0.0;
    for (i32 i = 1; i <= bl.n; ++i) {
      const i32 k = bl.block_of(i);
      const double lc = std::log(sh.c[static_cast<std::size_t>(i - 1)]);
      f_expect -= lc;
      // g_i = 1 - ln c_i (objective), -ln c_i - ln(size of block k) (constraint)
      const double g_expect = k == 0 ? 1.0 - lc : -lc - std::log(double(bl.size_of(k)));
      EXPECT_NEAR(g(i), g_expect, 1e-15 * (1.0 + std::fabs(g_expect))) << "term " << i;
      for (i32 q = bl.ih(i); q < bl.ih(i + 1); ++q) {
        const bool diag = bl.jh(q) == i;
        const double h_expect =
            k == 0 ? 1.0 : (diag ? 1.0 - 1.0 / bl.size_of(k) : -1.0 / bl.size_of(k));
        EXPECT_DOUBLE_EQ(hv(q), h_expect) << "entry (" << bl.jh(q) << "," << i << ")";
      }
    }
    for (i32 k = 1; k <= cx.gp(1); ++k) {
      const double sz = bl.size_of(k);
      EXPECT_EQ(cx.gpd(20001 + k), sz);  // S_k at x = 1
      if (sz > 0) f_expect -= sz * std::log(sz);
    }
    EXPECT_TRUE(std::isfinite(f));
    EXPECT_NEAR(f, f_expect, 1e-14 * (1.0 + std::fabs(f_expect)));
  }
}

TEST(DualFunctions, GradientAndHessianMatchFiniteDifferences) {
  testing::fresh_context fc;
  solve_context& cx = fc.cx;
  for (const shape& sh : shapes()) {
    SCOPED_TRACE(sh.name);
    blocks bl(cx, sh.t, sh.c);
    reals1 x(bl.n), g(bl.n), hv(bl.nh);
    for (i32 i = 1; i <= bl.n; ++i) x(i) = 0.3 + 0.37 * i;
    grad(cx, bl.n, g.view(), x.view());
    EXPECT_NEAR(fun(cx, bl.n, x.view()), dense_f(bl, x.v), 1e-13);
    hessian(cx, bl.n, bl.ih.view(), bl.jh.view(), hv.view(), x.view());
    const reals1 g0 = g;
    const double h = 1e-6;
    for (i32 j = 1; j <= bl.n; ++j) {
      reals1 xp = x, xm = x;
      xp(j) += h;
      xm(j) -= h;
      const double fd = (dense_f(bl, xp.v) - dense_f(bl, xm.v)) / (2 * h);
      EXPECT_NEAR(g0.v[static_cast<std::size_t>(j)], fd, 1e-7) << "g(" << j << ")";
      // Column j of H from the difference of two gradients; the stored entries are rows >= j.
      reals1 gp_(bl.n), gm_(bl.n);
      grad(cx, bl.n, gp_.view(), xp.view());
      grad(cx, bl.n, gm_.view(), xm.view());
      std::vector<double> col(static_cast<std::size_t>(bl.n) + 1, 0.0);
      for (i32 q = bl.ih(j); q < bl.ih(j + 1); ++q) col[static_cast<std::size_t>(bl.jh(q))] = hv(q);
      for (i32 i = j; i <= bl.n; ++i) {
        const double fdh = (gp_(i) - gm_(i)) / (2 * h);
        EXPECT_NEAR(col[static_cast<std::size_t>(i)], fdh, 1e-6) << "H(" << i << "," << j << ")";
      }
    }
  }
}

TEST(DualFunctions, SingleTermBlockHasZeroHessianAndNoLogTerm) {
  testing::fresh_context fc;
  solve_context& cx = fc.cx;
  blocks bl(cx, {1, 1}, {2.0, 4.0});
  reals1 x(2), g(2), hv(bl.nh);
  x(1) = 0.75;
  x(2) = 0.375;
  grad(cx, 2, g.view(), x.view());
  hessian(cx, 2, bl.ih.view(), bl.jh.view(), hv.view(), x.view());
  EXPECT_EQ(cx.gpd(20002), 0.375);  // S_1 = x_2 exactly
  EXPECT_EQ(g(2), (std::log(0.375) - std::log(4.0)) - std::log(0.375));
  EXPECT_EQ(hv(bl.ih(2)), 0.0);  // -1/x_2 + 1/x_2
}

// The regression of the empty block: (ln 0) 0 made F NaN. An empty constraint is always satisfied
// and must change nothing: F, g and H equal those of the model without it.
TEST(DualFunctions, EmptyBlockChangesNothing) {
  testing::fresh_context fc;
  solve_context& cx = fc.cx;
  const std::vector<double> c{40.0, 40.0, 0.5, 0.25};
  reals1 x(4);
  for (i32 i = 1; i <= 4; ++i) x(i) = 0.2 * i;
  blocks without(cx, {2, 2}, c);
  reals1 g1(4), h1(without.nh);
  grad(cx, 4, g1.view(), x.view());
  const double f1 = fun(cx, 4, x.view());
  hessian(cx, 4, without.ih.view(), without.jh.view(), h1.view(), x.view());

  for (const std::vector<i32>& t : {std::vector<i32>{2, 0, 2}, std::vector<i32>{2, 2, 0}}) {
    blocks with(cx, t, c);
    reals1 g2(4), h2(with.nh);
    grad(cx, 4, g2.view(), x.view());
    const double f2 = fun(cx, 4, x.view());
    hessian(cx, 4, with.ih.view(), with.jh.view(), h2.view(), x.view());
    EXPECT_EQ(cx.gpd(20001 + (t[1] == 0 ? 1 : 2)), 0.0);
    EXPECT_EQ(f2, f1);
    EXPECT_EQ(g2.v, g1.v);
    EXPECT_EQ(h2.v, h1.v);
  }
}

TEST(DualFunctions, InitIsOnesZerosOnes) {
  reals1 x(3, -1.0), y(2, -1.0), z(3, -1.0);
  init(2, 3, x.view(), y.view(), z.view());
  EXPECT_EQ(x.v, (std::vector<double>{-1.0, 1.0, 1.0, 1.0}));
  EXPECT_EQ(y.v, (std::vector<double>{-1.0, 0.0, 0.0}));
  EXPECT_EQ(z.v, (std::vector<double>{-1.0, 1.0, 1.0, 1.0}));
}

}  // namespace
}  // namespace gpdual
