// The normalisation of the ordered modes on small models, among them one whose A Aᵀ is singular.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "solver/normalise.hpp"
#include "solver_fixture.hpp"
#include "sparse/sparse.hpp"

namespace gpdual {
namespace {

class Normalise : public testing::solver_folder {
 protected:
  // The model set-up of the current folder; A by rows and the start arrays in the pool.
  struct set_up {
    i32 m = 0, n = 0;
    civec ia, ja;
    crvec a;
    rvec g, x, y, z, w, lnc;
    area work;
  };
  set_up read() {
    const model_area ma = hand_over();
    EXPECT_EQ(ma.status, 0) << ma.out;
    const area core = ma.core;
    const model_handover& h = ma.h;
    set_up s;
    s.m = h.m;
    s.n = h.n;
    const i32 m = s.m, n = s.n;
    s.ia = h.ia;
    s.ja = h.ja;
    s.a = h.a;
    s.g = h.g;
    s.x = h.x;
    s.y = h.y;
    s.z = h.z;
    s.w = core.reals(h.front, m);
    s.lnc = core.reals(h.front + m, n);
    s.work = core.from(h.front + m + n);
    return s;
  }
  void normalise(const set_up& s) {
    normalise_model(cx, s.m, s.n, s.ia, s.ja, s.a, s.g, s.x, s.y, s.z, s.w, s.lnc, s.work);
  }
  std::vector<double> log_coefficients(i32 n) const {
    std::vector<double> v;
    for (i32 j = 1; j <= n; ++j) v.push_back(cx.gpd(j));
    return v;
  }
};

// After the shift the start's dual residual g - z is orthogonal to the rows of A (w is its least-
// squares multiplier); a copy of the model in other units, ln c + Aᵀ v, normalises to the same
// ln c'; restore_units gives back the model's ln c exactly and moves y by w.
TEST_F(Normalise, CopiesInOtherUnitsNormaliseToTheSameCoefficients) {
  struct row {
    const char* name;
    const testing::model_files* model;
  };
  for (const row& r :
       {row{"example GP", &testing::demo}, row{"3 x 5 model", &testing::three_by_five},
        row{"equal rows: A Aᵀ singular", &testing::equal_rows}}) {
    SCOPED_TRACE(r.name);
    use(*r.model);
    const set_up s = read();
    const i32 m = s.m, n = s.n;
    const std::vector<double> own = log_coefficients(n);
    normalise(s);
    const std::vector<double> normalised = log_coefficients(n);

    // A (g' - z) at the start, against the size of A g': 0 to rounding.
    init(m, n, s.x, s.y, s.z);
    grad(cx, n, s.g, s.x);
    std::vector<double> res(static_cast<std::size_t>(m) + 1);
    const rvec rv{res.data(), m};
    for (i32 j = 1; j <= n; ++j) s.g(j) -= s.z(j);
    psmfv(m, s.ia, s.ja, s.a, s.g, rv);
    for (i32 i = 1; i <= m; ++i) EXPECT_NEAR(rv(i), 0.0, 1e-12) << "row " << i;

    // The copy: objective times e^30 (row 1), the variables by e^(±7 i).
    std::vector<double> v(static_cast<std::size_t>(m) + 1), shift(static_cast<std::size_t>(n) + 1);
    for (i32 i = 1; i <= m; ++i)
      v[static_cast<std::size_t>(i)] = i == 1 ? 30.0 : (i % 2 ? 7.0 : -7.0) * i;
    pfvsm(m, n, s.ia, s.ja, s.a, crvec{v.data(), m}, rvec{shift.data(), n});
    for (i32 j = 1; j <= n; ++j)
      cx.gpd(j) = own[static_cast<std::size_t>(j - 1)] + shift[static_cast<std::size_t>(j)];
    normalise(s);
    for (i32 j = 1; j <= n; ++j)
      EXPECT_NEAR(cx.gpd(j), normalised[static_cast<std::size_t>(j - 1)], 1e-12) << "term " << j;

    cx.norm = {s.w, s.lnc};
    for (i32 i = 1; i <= m; ++i) s.y(i) = 0.5;
    restore_units(cx, m, n, s.y, true);
    for (i32 j = 1; j <= n; ++j)
      EXPECT_EQ(cx.gpd(j),
                own[static_cast<std::size_t>(j - 1)] + shift[static_cast<std::size_t>(j)]);
    for (i32 i = 1; i <= m; ++i) EXPECT_EQ(s.y(i), 0.5 + s.w(i));
    EXPECT_EQ(cx.norm.w.size(), 0);
  }
}

}  // namespace
}  // namespace gpdual
