// The path-following iteration on complete small models, against their known optima.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "support/report.hpp"
#include "solver_fixture.hpp"

namespace gpdual {
namespace {

class Iteration : public testing::solver_folder {};

using testing::value_after;

TEST_F(Iteration, ExampleGpReachesItsOptimumOfSixty) {
  use(testing::demo);
  std::string out;
  const auto s = solve_direct(out);
  ASSERT_EQ(s.status, optimal) << out;
  // Iteration 0 at x = 1, y = 0: D = F - g·x = -2, F = ln 2 - 2 ln 40; z = (1, 1, 1, ln 2) after the
  // reset, so mu = (3 + ln 2)/4; r_P = (-1, -1, -1, -1) over sum x + 1 = 5.
  EXPECT_NE(out.find("\n*- iter =   0        dual   value         =-2.00000000000000E+00\n"
                     "                     primal value         =-6.68461172766793E+00\n"
                     "    mu  = 9.233E-01  Dual   infeasibility = 1.785E+00\n"
                     "                     Primal infeasibility = 8.000E-01\n"),
            std::string::npos)
      << out;
  const double weights[] = {2.0 / 3, 1.0 / 3, 1.0 / 3, 1.0 / 3};
  for (i32 i = 1; i <= 4; ++i) EXPECT_NEAR(s.x(i), weights[i - 1], 1e-8) << "x(" << i << ")";
  const double t[] = {2.0, 1.0, 0.5};
  for (i32 i = 1; i <= 3; ++i) EXPECT_NEAR(std::exp(s.y(i + 1)), t[i - 1], 1e-8) << "t" << i;
  EXPECT_NEAR(value_after(out, " dual   GP obj value (from direct comp)    "), 60.0, 60.0 * 1e-6);
  EXPECT_NEAR(value_after(out, " primal GP obj value (from direct comp)    "), 60.0, 60.0 * 1e-6);
  EXPECT_NEAR(value_after(out, "        i   constraint value\n        1"), 1.0, 1e-6);
  EXPECT_EQ(cx.it - 1,
            testing::count_of(out, "*- iter =") - 1);  // one block per step, plus the last
  EXPECT_EQ(out.find("pivot error"), std::string::npos);
  EXPECT_EQ(out.find("direction acc"), std::string::npos);
}

// An empty constraint block (S = 0) is always satisfied: the model solves exactly as without it.
// With (ln 0) 0 in F the values were NaN and the run went to the iteration limit.
TEST_F(Iteration, EmptyConstraintChangesNothing) {
  use(testing::demo);
  std::string plain;
  const auto a = solve_direct(plain);
  const i32 steps = cx.it - 1;
  use(testing::demo_empty_constraint);
  std::string with_empty;
  const auto b = solve_direct(with_empty);
  ASSERT_EQ(b.status, optimal) << with_empty;
  EXPECT_EQ(a.status, optimal);
  EXPECT_EQ(cx.it - 1, steps);
  EXPECT_EQ(with_empty.find("NaN"), std::string::npos);
  const auto log = [](const std::string& out) {
    return testing::between(out, "*- iter =   0", " solutions for original GP");
  };
  EXPECT_EQ(log(with_empty), log(plain));
  EXPECT_EQ(testing::between(with_empty, " dual   GP obj", "\x01"),
            testing::between(plain, " dual   GP obj", "\x01"));
  EXPECT_NE(with_empty.find("        2 0.000000000000E+00\n\n primal GP obj value"),
            std::string::npos)
      << with_empty;
  for (i32 i = 1; i <= 4; ++i) EXPECT_EQ(b.x(i), a.x(i));
}

// Rows 2 and 3 of A are equal: the last pivot of M is exactly 0 at every iteration and is replaced,
// so the solves keep dy(3) = 0 and the solve goes on in the remaining rows.
TEST_F(Iteration, EqualRowsAreSolvedWithReplacedPivots) {
  use(testing::equal_rows);
  std::string out;
  const auto s = solve_direct(out);
  ASSERT_EQ(s.status, optimal) << out;
  // Iteration 0: M = [-2I, Aᵀ; A, 0]; pivots -2, -2, 1, 1 and 1 - 1 = 0 for row 5.
  EXPECT_NE(out.find("                     Primal infeasibility = 3.333E-01\n"
                     "  xxx pivot error  5  1.  0.\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(s.y(3), 0.0);
  EXPECT_NEAR(std::exp(s.y(2)) * std::exp(s.y(3)), 1.0, 1e-8);  // any t1 t2 = 1 is optimal
  EXPECT_NEAR(s.x(1), 0.5, 1e-9);
  EXPECT_NEAR(s.x(2), 0.5, 1e-9);
  EXPECT_NEAR(value_after(out, " dual   GP obj value (from direct comp)    "), 2.0, 2e-9);
}

// min t has an unbounded primal and no dual solution: the iteration runs out of steps.
TEST_F(Iteration, IterationLimitEndsAfterOneHundredSteps) {
  use(testing::unbounded);
  std::string out;
  const auto s = solve_direct(out);
  EXPECT_EQ(s.status, iteration_limit);
  EXPECT_EQ(cx.it, 101);
  EXPECT_EQ(testing::count_of(out, "*- iter ="), 100);
  EXPECT_EQ(testing::count_of(out, "    mu  ="), 100);
  EXPECT_NE(out.find("*- iter =  99 "), std::string::npos);
  EXPECT_EQ(out.find("*- iter = 100"), std::string::npos);
  EXPECT_NE(out.find("\n -- exit : too many iterations  >          100\n\n"
                     "          dual objective value ="),
            std::string::npos)
      << out;
  // First predictor: the replaced pivot drops the row x1 = 0, whose residual 1 is then left over:
  // ratio = 1 / (|dy| + |dx| + 1) = 1 / (1 + 0 + 1).
  const std::string first = testing::between(out, "*- iter =   0 ", "*- iter =   1 ");
  EXPECT_NE(first.find("\n  xxx pivot error  3  1.  0.\n"), std::string::npos) << first;
  EXPECT_EQ(first.substr(first.size() - 30), " ##  direction acc   5.0E-01\n\n") << first;
  // The accuracy line is made for the predictor only: at most once per iteration.
  EXPECT_LE(testing::count_of(out, " ##  direction acc "), 100);
}

}  // namespace
}  // namespace gpdual
