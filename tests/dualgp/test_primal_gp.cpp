// The primal GP report: variables t = exp(y(2..m)), term values, constraint values, infeasibility.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "support/context.hpp"
#include "dualgp/dualgp.hpp"

namespace gpdual {
namespace {

// Model: m = 3 (variables t1, t2); objective 3 t1 t2^-1 + 4 t2^2; constraint 1: 0.5 t1 + 0.5 t2^-1;
// constraint 2: 1.5 t1^2 t2; constraint 3: no terms. A by columns, row 1 the normality row.
struct model : testing::fresh_context {
  std::vector<i32> iac{0, 1, 4, 6, 8, 10, 13};
  std::vector<i32> jac{0, 1, 2, 3, 1, 3, 1, 2, 1, 3, 1, 2, 3};
  std::vector<double> ac{0, 1.0, 1.0, -1.0, 1.0, 2.0, 1.0, 1.0, 1.0, -1.0, 1.0, 2.0, 1.0};
  model(std::vector<i32> t, std::vector<double> c) {
    cx.gp.zero();
    cx.gpd.zero();
    cx.gp(1) = static_cast<i32>(t.size()) - 1;
    i32 run = 0;
    for (std::size_t k = 0; k < t.size(); ++k) cx.gp(static_cast<int>(k) + 2) = run += t[k];
    for (std::size_t i = 0; i < c.size(); ++i) cx.gpd(static_cast<int>(i) + 1) = std::log(c[i]);
  }
  std::string report(i32 m, std::vector<double> y1) {
    std::string out;
    cx.io.capture = &out;
    const i32 na = static_cast<i32>(jac.size()) - 1;
    primal_gp(cx, m, crvec{y1.data(), m}, civec{iac.data(), static_cast<i32>(iac.size()) - 1},
              civec{jac.data(), na}, crvec{ac.data(), na});
    cx.io.capture = nullptr;
    return out;
  }
};

const char* const heading =
    "\n"
    " primal GP solution\n"
    "\n"
    "        i               t(i)\n";
const char* const constraint_heading =
    "\n"
    " primal GP constraint value\n"
    "\n"
    "        i   constraint value\n";

TEST(PrimalGp, AtZeroMultipliersTermsAreTheirCoefficients) {
  model md({2, 2, 1, 0}, {3.0, 4.0, 0.5, 0.5, 1.5});
  // t = 1, u_j = c_j: f0 = 7; constraint 1 is exactly 1 (adds nothing), 2 is 1.5 (adds 0.5),
  // the empty one is 0.
  EXPECT_EQ(md.report(3, {0.0, 0.0, 0.0, 0.0}),
            std::string(heading) +
                "        1 0.100000000000E+01\n"
                "        2 0.100000000000E+01\n" +
                constraint_heading +
                "        1 0.100000000000E+01\n"
                "        2 0.150000000000E+01\n"
                "        3 0.000000000000E+00\n"
                "\n"
                " primal GP obj value (from direct comp)      7.00000000000000E+00\n"
                " primal GP infeasibility                     5.000E-01\n");
}

TEST(PrimalGp, VariablesAreExponentialsOfTheMultipliers) {
  // y(1) belongs to the normality row and is ignored. t1 = 2, t2 = 0.5:
  // f0 = 3*2/0.5 + 4*0.25 = 13; g1 = 0.5*2 + 0.5*2 = 2; g2 = 1.5*4*0.5 = 3; infeasibility 1 + 2.
  model md({2, 2, 1}, {3.0, 4.0, 0.5, 0.5, 1.5});
  EXPECT_EQ(md.report(3, {0.0, 0.7, std::log(2.0), std::log(0.5)}),
            std::string(heading) +
                "        1 0.200000000000E+01\n"
                "        2 0.500000000000E+00\n" +
                constraint_heading +
                "        1 0.200000000000E+01\n"
                "        2 0.300000000000E+01\n"
                "\n"
                " primal GP obj value (from direct comp)      1.30000000000000E+01\n"
                " primal GP infeasibility                     3.000E+00\n");
}

TEST(PrimalGp, NoVariablesAndNoConstraints) {
  // m = 1: the variable write has no items and prints one empty line; p = 0: no constraint lines.
  model md({2}, {3.0, 4.0});
  md.iac = {0, 1, 2, 3};  // each term a single entry in the normality row
  md.jac = {0, 1, 1};
  md.ac = {0, 1.0, 1.0};
  EXPECT_EQ(md.report(1, {0.0, 5.0}),
            "\n"
            " primal GP solution\n"
            "\n"
            "        i               t(i)\n"
            "\n" +
                std::string(constraint_heading) +
                "\n"
                " primal GP obj value (from direct comp)      7.00000000000000E+00\n"
                " primal GP infeasibility                     0.000E+00\n");
}

// Model: objective 2 t1^100 t2^-100; constraint 1: 0.5 t1^50 t2^-50 + 2.5e-11 t2.
model ratio_model() {
  model md({1, 2}, {2.0, 0.5, 2.5e-11});
  md.iac = {0, 1, 4, 6, 7};
  md.jac = {0, 1, 2, 3, 2, 3, 3};
  md.ac = {0, 1.0, 100.0, -100.0, 50.0, -50.0, 1.0};
  return md;
}

TEST(PrimalGp, TermsWhoseFactorsLeaveTheRangeOfDoubles) {
  // t1 = t2 = 1e10: the factors 1e1000 and 1e-1000 overflow and underflow, the terms are 2, 0.5
  // and 0.25: f0 = 2, g1 = 0.75.
  model md = ratio_model();
  const double y = std::log(1e10);
  EXPECT_EQ(md.report(3, {0.0, 0.0, y, y}),
            std::string(heading) +
                "        1 0.100000000000E+11\n"
                "        2 0.100000000000E+11\n" +
                constraint_heading +
                "        1 0.750000000000E+00\n"
                "\n"
                " primal GP obj value (from direct comp)      2.00000000000000E+00\n"
                " primal GP infeasibility                     0.000E+00\n");
  const i32 na = 6;
  const primal_point pt =
      primal_measure(md.cx, 3, crvec{std::vector<double>{0.0, 0.0, y, y}.data(), 3},
                     civec{md.iac.data(), 4}, civec{md.jac.data(), na}, crvec{md.ac.data(), na});
  EXPECT_TRUE(pt.finite);
  EXPECT_DOUBLE_EQ(pt.f0, 2.0);
  EXPECT_EQ(pt.infeas, 0.0);
}

TEST(PrimalGp, ANanConstraintValueMakesTheInfeasibilityNan) {
  model md = ratio_model();
  const std::vector<double> y{0.0, 0.0, std::log(1e10), std::nan("")};
  EXPECT_EQ(md.report(3, y),
            std::string(heading) +
                "        1 0.100000000000E+11\n"
                "        2                NaN\n" +
                constraint_heading +
                "        1                NaN\n"
                "\n"
                " primal GP obj value (from direct comp)                       NaN\n"
                " primal GP infeasibility                           NaN\n");
  const primal_point pt = primal_measure(md.cx, 3, crvec{y.data(), 3}, civec{md.iac.data(), 4},
                                         civec{md.jac.data(), 6}, crvec{md.ac.data(), 6});
  EXPECT_FALSE(pt.finite);
  EXPECT_TRUE(std::isnan(pt.infeas));
}

}  // namespace
}  // namespace gpdual
