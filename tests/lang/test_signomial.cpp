// Signomial programs in the model language, solved by sequential GP: published test problems
// against their reported optima, starts that meet no constraint, and what stays a mistake.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "lang/lang.hpp"
#include "lang/signomial.hpp"
#include "support/report.hpp"

#if defined(GPD_EXPECT_ASAN) && !defined(__SANITIZE_ADDRESS__)
#error "asan preset built without AddressSanitizer"
#endif

namespace mt = gpdual::modeltext;

namespace {

mt::sp_result solve_text(std::string_view text, mt::model& mdl) {
  const std::vector<mt::diagnostic> d = mt::parse(text, mdl, false);
  for (const mt::diagnostic& e : d) ADD_FAILURE() << e.line << ":" << e.column << ": " << e.message;
  EXPECT_TRUE(mdl.signomial);
  return mt::solve_signomial(mt::sp_of(mdl), gpdual::solve_options{});
}

// HS = Hock and Schittkowski, "Test examples for nonlinear programming codes" (1981), whose
// problems 71 and 83 (Colville's third) are signomial programs in positive variables.
constexpr std::string_view hs71 = R"(signomial
variables x1, x2, x3, x4
minimize x1*x4*(x1 + x2 + x3) + x3
x1*x2*x3*x4 >= 25
x1^2 + x2^2 + x3^2 + x4^2 == 40
for i = 1..1: lo: x1 >= 1
x2 >= 1
x3 >= 1
x4 >= 1
x1 <= 5
x2 <= 5
x3 <= 5
x4 <= 5
)";

constexpr std::string_view hs83 = R"(signomial
variables x1, x2, x3, x4, x5
minimize 5.3578547*x3^2 + 0.8356891*x1*x5 + 37.293239*x1 - 40792.141
85.334407 + 0.0056858*x2*x5 + 0.0006262*x1*x4 - 0.0022053*x3*x5 >= 0
85.334407 + 0.0056858*x2*x5 + 0.0006262*x1*x4 - 0.0022053*x3*x5 <= 92
80.51249 + 0.0071317*x2*x5 + 0.0029955*x1*x2 + 0.0021813*x3^2 >= 90
80.51249 + 0.0071317*x2*x5 + 0.0029955*x1*x2 + 0.0021813*x3^2 <= 110
9.300961 + 0.0047026*x3*x5 + 0.0012547*x1*x3 + 0.0019085*x3*x4 >= 20
9.300961 + 0.0047026*x3*x5 + 0.0012547*x1*x3 + 0.0019085*x3*x4 <= 25
x1 >= 78
x1 <= 102
x2 >= 33
x2 <= 45
x3 >= 27
x3 <= 45
x4 >= 27
x4 <= 45
x5 >= 27
x5 <= 45
)";

TEST(Signomial, PublishedProblemsReachTheirReportedOptima) {
  struct row {
    std::string name;
    std::string text;
    double optimum;
    std::vector<double> point;  // empty: not checked
  };
  const std::vector<row> rows = {
      // x + y >= 2 bounds a posynomial by a sum: (1, 1) by symmetry and convexity, 2.
      {"sum below", "signomial\nvariables x, y\nminimize x^2 + y^2\nx + y >= 2\n", 2.0, {1, 1}},
      // x*y = x + y: y = x/(x - 1), x + y least at x = 2.
      {"equality", "signomial\nvariables x, y\nminimize x + y\nx*y == x + y\n", 4.0, {2, 2}},
      // A difference: y - x >= 1 and x*y >= 2, least x + y where both bind: x = 1, y = 2.
      {"difference", "signomial\nvariables x, y\nminimize x + 2*y\ny - x >= 1\nx*y >= 2\n"
                     "start x = 3\nstart y = 5\n", 5.0, {1, 2}},
      // HS71 from its book's start (1, 5, 5, 1): 17.0140173 at (1, 4.7429994, 3.8211503,
      // 1.3794082).
      {"HS71", std::string(hs71) + "start x1 = 1\nstart x2 = 5\nstart x3 = 5\nstart x4 = 1\n",
       17.0140173, {1, 4.7429994, 3.8211503, 1.3794082}},
      // The same from the GP without its equality.
      {"HS71 from the GP", std::string(hs71), 17.0140173, {1, 4.7429994, 3.8211503, 1.3794082}},
      // HS83: -30665.53867 at (78, 33, 29.99526, 45, 36.77581); the objective's constant is
      // taken off its value.
      {"HS83", std::string(hs83) + "start x1 = 78\nstart x2 = 33\nstart x3 = 27\nstart x4 = 27\n"
                                   "start x5 = 27\n",
       -30665.53867, {78, 33, 29.99526, 45, 36.77581}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    mt::model mdl;
    const mt::sp_result s = solve_text(r.text, mdl);
    EXPECT_EQ(s.status, mt::sp_status::local_solution) << mt::sp_status_text(s.status);
    EXPECT_NEAR(s.objective, r.optimum, 2e-7 * std::abs(r.optimum));
    for (std::size_t i = 0; i < r.point.size(); ++i) {
      EXPECT_NEAR(s.t[i], r.point[i], 2e-4 * r.point[i]) << mdl.variables[i];
    }
    EXPECT_LE(s.steps.size(), static_cast<std::size_t>(mt::max_sp_solves));
    for (const mt::sp_step& st : s.steps) {
      if (st.phase > 0) {
        EXPECT_EQ(st.code, gpdual::optimal);
      }
    }
  }
}

TEST(Signomial, AStartThatMeetsNoConstraintFindsAPointOrSaysNoneWasFound) {
  // From (0.1, 0.1), x + y >= 2 fails: phase one finds a point, phase two the optimum 2.
  mt::model a;
  const mt::sp_result found = solve_text(
      "signomial\nvariables x, y\nminimize x^2 + y^2\nx + y >= 2\nstart x = 0.1\nstart y = 0.1\n",
      a);
  EXPECT_EQ(found.status, mt::sp_status::local_solution);
  EXPECT_NEAR(found.objective, 2.0, 1e-6);
  EXPECT_EQ(found.steps.front().phase, 1);
  // x + y >= 10 with x, y <= 1: phase one settles at s = 10/2 with x = y = 1, and the result
  // says no point was found (never that the model is infeasible).
  mt::model b;
  const mt::sp_result none = solve_text(
      "signomial\nvariables x, y\nminimize x*y\nx + y >= 10\nx <= 1\ny <= 1\n"
      "start x = 0.5\nstart y = 0.5\n",
      b);
  EXPECT_EQ(none.status, mt::sp_status::no_feasible_point);
  EXPECT_NEAR(none.phase_one, 5.0, 1e-5);
  EXPECT_EQ(mt::sp_status_text(none.status), "no feasible point found from this start");
  EXPECT_EQ(mt::sp_status_text(mt::sp_status::local_solution),
            "a local solution of the signomial program");
}

TEST(Signomial, TheLastStepsRelaxationNamesTheLinesAfterASignomialEquality) {
  // The equality on line 4 is two blocks of each step's GP; x >= 2 on line 5 and x <= 1 on line 6
  // have no common point, so the relaxation names line 5 or 6, never line 4 or the trust region.
  mt::model mdl;
  const mt::sp_result r = solve_text(
      "signomial\nvariables x, y, z\nminimize x + y + z\nx + y == z + 1\nx >= 2\nx <= 1\n"
      "start x = 1\nstart y = 1\nstart z = 1\n",
      mdl);
  ASSERT_EQ(r.status, mt::sp_status::no_feasible_point);
  ASSERT_FALSE(r.last_outcome.relaxation.empty());
  const std::string text = mt::signomial_section(mdl, mt::sp_of(mdl), r);
  EXPECT_EQ(text.find("(line 4)"), std::string::npos) << text;
  EXPECT_EQ(text.find("(the trust region)"), std::string::npos) << text;
  EXPECT_TRUE(text.find("(line 5)") != std::string::npos || text.find("(line 6)") != std::string::npos)
      << text;
}

TEST(Signomial, WhatTheLanguageTakesAndRefuses) {
  struct row {
    std::string text;
    std::string message;  // empty: no mistake
  };
  const std::vector<row> rows = {
      // Without `signomial` a difference and a sum on the large side stay mistakes.
      {"variables x, y\nminimize x\nx - y <= 1\n", "a posynomial cannot have a negative term"},
      {"variables x, y\nminimize x\nx <= x*y + y\n",
       "the right side of '<=' must be a monomial, not a sum of 2 terms"},
      {"variables x, y\nminimize x\nstart x = 3\n", "unknown variable 'start'"},
      {"signomial\nvariables x, y\nminimize x - y\nx >= 1\n",
       "a signomial objective may subtract a constant only; for minimize P - Q write minimize s "
       "with P <= s + Q (s > 0)"},
      {"signomial\nvariables x, y\nminimize x\nx/(x - y) <= 1\n",
       "division by a sum of 2 terms (only a monomial can divide)"},
      {"signomial\nvariables x, y\nminimize x\nx - x*y + x*y <= -1\n",
       "this constraint never holds: a posynomial is never at most 0"},
      {"signomial\nvariables x, y\nminimize x\n0 <= x + y\n",
       "this constraint always holds (a posynomial is never negative); leave it out"},
      {"signomial\nvariables x\nminimize x\nstart x = -1\n",
       "a start value must be positive, not -1"},
      {"signomial\nvariables x, y\nminimize x\n(x - y)^2 <= 1\nstart y = 2\n", ""},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.text);
    mt::model mdl;
    const std::vector<mt::diagnostic> d = mt::parse(r.text, mdl, false);
    if (r.message.empty()) {
      EXPECT_TRUE(d.empty()) << (d.empty() ? "" : d[0].message);
    } else {
      ASSERT_EQ(d.size(), 1u);
      EXPECT_EQ(d[0].message, r.message);
    }
  }
  // (x - y)^2 <= 1 is x^2 + y^2 <= 1 + 2 x y, a signomial constraint; y - x >= 1 with x a
  // monomial side is the GP constraint (1 + x)/y <= 1.
  mt::model m;
  ASSERT_TRUE(mt::parse("signomial\nvariables x, y\nminimize x\n(x - y)^2 <= 1\ny - x >= 1\n", m,
                        false).empty());
  ASSERT_EQ(m.constraints.size(), 2u);
  EXPECT_EQ(m.constraints[0].lhs.size(), 2u);
  EXPECT_EQ(m.constraints[0].large.size(), 2u);
  EXPECT_TRUE(m.constraints[1].large.empty());
  EXPECT_EQ(m.constraints[1].lhs.size(), 2u);
}

}  // namespace

namespace {

bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() &&
         (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

// The steps of a phase take the order and symbolic factorization of its first step: every step,
// the point, the sides and each step's report are those of steps solved alone, bit for bit.
TEST(Signomial, StepsWithPlansAreTheStepsSolvedAlone) {
  const std::vector<std::string> texts = {
      std::string(hs71) + "start x1 = 1\nstart x2 = 5\nstart x3 = 5\nstart x4 = 1\n",
      std::string(hs71),
      std::string(hs83) + "start x1 = 78\nstart x2 = 33\nstart x3 = 27\nstart x4 = 27\n"
                          "start x5 = 27\n",
      "signomial\nvariables x, y\nminimize x^2 + y^2\nx + y >= 2\nstart x = 0.1\nstart y = 0.1\n",
      "signomial\nvariables x, y\nminimize x*y\nx + y >= 10\nx <= 1\ny <= 1\n"
      "start x = 0.5\nstart y = 0.5\n"};
  for (const gpdual::engine_order order : {gpdual::engine_order::amd, gpdual::engine_order::camd}) {
    for (const std::string& text : texts) {
      SCOPED_TRACE(text.substr(text.size() - 40));
      mt::model mdl;
      ASSERT_TRUE(mt::parse(text, mdl, false).empty());
      const mt::sp_problem pr = mt::sp_of(mdl);
      std::string report_planned, report_alone;
      gpdual::solve_options o;
      o.order = order;
      o.report_text = &report_planned;
      const mt::sp_result a = mt::solve_signomial(pr, o, true);
      o.report_text = &report_alone;
      const mt::sp_result b = mt::solve_signomial(pr, o, false);
      EXPECT_GE(a.steps.size(), 2U);
      EXPECT_EQ(gpdual::testing::mask_times(report_planned),
                gpdual::testing::mask_times(report_alone));
      EXPECT_EQ(a.status, b.status);
      EXPECT_EQ(a.start_from, b.start_from);
      ASSERT_EQ(a.steps.size(), b.steps.size());
      for (std::size_t k = 0; k < a.steps.size(); ++k) {
        EXPECT_EQ(a.steps[k].phase, b.steps[k].phase);
        EXPECT_EQ(a.steps[k].code, b.steps[k].code);
        EXPECT_TRUE(same_bits(a.steps[k].value, b.steps[k].value)) << k;
        EXPECT_TRUE(same_bits(a.steps[k].trust, b.steps[k].trust)) << k;
      }
      EXPECT_TRUE(same_bits(a.t, b.t));
      EXPECT_TRUE(same_bits(a.objective, b.objective));
      EXPECT_TRUE(same_bits(a.small_side, b.small_side));
      EXPECT_TRUE(same_bits(a.large_side, b.large_side));
      EXPECT_TRUE(same_bits(a.phase_one, b.phase_one));
      EXPECT_EQ(a.last_code, b.last_code);
      EXPECT_EQ(a.last_outcome.code, b.last_outcome.code);
    }
  }
}
