// Units in the model language: a model with units solves to its physical optimum with each
// variable in its declared unit, dimensions are checked, and a text without units is untouched.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "gpdual/gpdual.hpp"
#include "lang/lang.hpp"
#include "support/model_text.hpp"
#include "lang/results.hpp"
#include "lang/signomial.hpp"
#include "lang/units.hpp"

namespace mt = gpdual::modeltext;

namespace {

using gpdual::testing::errors_of;
using gpdual::testing::parsed;

struct solved {
  mt::model mdl;
  gpdual::solve_result r;
  mt::results w;
};

solved solve_text(const std::string& text) {
  solved s{parsed(text), {}, {}};
  gpdual::solve_options o = gpdual::library_preset();
  s.r = gpdual::solve(mt::api_model(s.mdl), o);
  s.w = mt::results_of(s.mdl, s.r);
  return s;
}

}  // namespace

// The box in m, cm and mm: h = 2 sqrt 15 m, w = sqrt 15 m, d = 10/sqrt 15 m, the volume
// 20 sqrt 15 m^3, each in its own unit; the sides of the walls in m^2, of h/w a pure number.
TEST(Units, TheBoxInThreeUnitsHasItsPhysicalOptimum) {
  const solved s = solve_text(
      "variables h [m], w [cm], d [mm]\n"
      "const Awall = 100 m^2\n"
      "const Afloor = 10 [m^2]\n"
      "maximize h*w*d\n"
      "walls: 2*(h*w + h*d) <= Awall\n"
      "floor: w*d <= Afloor\n"
      "h/w >= 0.5\nh/w <= 2\nd/w >= 0.5\nd/w <= 2\n");
  ASSERT_EQ(s.r.code, gpdual::optimal);
  const double r15 = std::sqrt(15.0);
  EXPECT_NEAR(s.r.t[0] / (2 * r15), 1.0, 1e-8);
  EXPECT_NEAR(s.r.t[1] / (100 * r15), 1.0, 1e-8);
  EXPECT_NEAR(s.r.t[2] / (1e4 / r15), 1.0, 1e-8);
  EXPECT_NEAR(s.w.objective / (20 * r15 * 1e5), 1.0, 1e-8);  // 1 m^3 is 1e5 cm*m*mm
  EXPECT_TRUE(s.mdl.has_units);
  EXPECT_EQ(s.mdl.variable_units, (std::vector<std::string>{"m", "cm", "mm"}));
  EXPECT_EQ(s.mdl.objective_units, "cm*m*mm");
  EXPECT_EQ(s.mdl.constraints[0].units, "m^2");
  EXPECT_NEAR(s.w.constraints[0].right, 100.0, 1e-12);
  EXPECT_NEAR(s.w.constraints[0].left, 100.0, 1e-6);
  EXPECT_EQ(s.mdl.constraints[2].units, "");
  EXPECT_NEAR(s.w.constraints[3].left, 2.0, 1e-7);  // h/w as a pure number: 100 h/w of the table
  // The consts keep their written values, and --set gives a value in the const's unit.
  const auto consts = mt::consts_of(
      "const Awall = 100 m^2\nconst g = 9.81 m/s^2\nvariable x\nminimize x\n", {{"g", 10}});
  ASSERT_EQ(consts.size(), 2u);
  EXPECT_EQ(consts[0].value, 100.0);
  EXPECT_EQ(consts[1].value, 10.0);
}

// A model in feet, inches, minutes, pounds-force and kilonewtons is the same model as its twin
// written in SI base units by hand.
TEST(Units, ConversionsMatchAHandWrittenSiTwin) {
  const mt::model u = parsed(
      "variables L [ft], t [min], F [kN]\n"
      "const v = 3 m/s\n"
      "const t0 = 2 min\n"
      "const Fmin = 500 lbf\n"
      "const E = 2 kN*m\n"
      "minimize L/t + E/(F*t)\n"
      "L >= v*t\n"
      "t >= t0\n"
      "F >= Fmin\n"
      "const Wmax = 1000 [MJ]\n"  // the unit of a const may also stand in brackets
      "F*L <= Wmax\n");
  mt::model si;
  ASSERT_EQ(mt::parse("variables L, t, F\n"
                      "minimize (0.3048/60)*L/t + 2000/(1000*F*60*t)\n"
                      "0.3048*L >= 3*60*t\n"
                      "60*t >= 120\n"
                      "1000*F >= 500*4.4482216152605\n"
                      "1000*F*0.3048*L <= 1e9\n",
                      si)
                .size(),
            0u);
  ASSERT_EQ(u.constraints.size(), si.constraints.size());
  // The objective is in its first term's unit, ft/min: the twin's SI objective times 60/0.3048.
  EXPECT_EQ(u.objective_units, "ft/min");
  ASSERT_EQ(u.objective.size(), 2u);
  for (std::size_t j = 0; j < 2; ++j)
    EXPECT_NEAR(u.objective[j].coef / (si.objective[j].coef * 60 / 0.3048), 1.0, 1e-14);
  for (std::size_t k = 0; k < u.constraints.size(); ++k) {
    ASSERT_EQ(u.constraints[k].lhs.size(), si.constraints[k].lhs.size());
    for (std::size_t j = 0; j < u.constraints[k].lhs.size(); ++j) {
      EXPECT_NEAR(u.constraints[k].lhs[j].coef / si.constraints[k].lhs[j].coef, 1.0, 1e-14);
      EXPECT_EQ(u.constraints[k].lhs[j].exps, si.constraints[k].lhs[j].exps);
    }
  }
}

TEST(Units, SymbolsPrefixesAndTexts) {
  struct row {
    const char* symbol;
    double scale;
    const char* dimension;
  };
  for (const row& r : {row{"km", 1e3, "[length]"}, row{"ms", 1e-3, "[time]"},
                       row{"kg", 1.0, "[mass]"}, row{"ug", 1e-9, "[mass]"},
                       row{"kN", 1e3, "[length]*[mass]/[time]^2"},
                       row{"MPa", 1e6, "[mass]/([length]*[time]^2)"}, row{"h", 3600, "[time]"},
                       row{"min", 60, "[time]"}, row{"cd", 1, "[luminosity]"},
                       row{"deg", 0.017453292519943295, "dimensionless"}}) {
    SCOPED_TRACE(r.symbol);
    const auto u = mt::unit_of_symbol(r.symbol);
    ASSERT_TRUE(u.has_value());
    EXPECT_NEAR(u->scale / r.scale, 1.0, 1e-15);
    EXPECT_EQ(mt::dimension_text(*u), r.dimension);
  }
  for (const char* none : {"meter", "kkm", "Km", "dakg", "x", ""})
    EXPECT_FALSE(mt::unit_of_symbol(none).has_value()) << none;
  const mt::unit n = mt::unit_product(*mt::unit_of_symbol("kg"), *mt::unit_of_symbol("s"), -2);
  EXPECT_EQ(mt::unit_text(mt::unit_product(n, *mt::unit_of_symbol("m"))), "kg*m/s^2");
  EXPECT_EQ(mt::unit_text(mt::unit_power(*mt::unit_of_symbol("s"), -1)), "1/s");
  EXPECT_EQ(mt::unit_text(mt::unit_product(*mt::unit_of_symbol("m"), *mt::unit_of_symbol("m"),
                                           -1)),
            "");  // m/m is a pure number
  EXPECT_EQ(mt::unit_text(mt::unit_product(*mt::unit_of_symbol("m"), *mt::unit_of_symbol("cm"),
                                           -1)),
            "m/cm");
}

TEST(Units, MistakesNameBothSidesAndTheirDimensions) {
  struct row {
    const char* text;
    const char* errors;
  };
  for (const row& r : {
           row{"variables h [m], t [s]\nminimize h + t\n",
               "m.gp:2:12: error: units: a sum: h is in [length] and t in [time]; they need one "
               "dimension\n"},
           row{"variables h [m]\nconst V = 5 m^3\nminimize h\nh*h >= V\n",
               "m.gp:4:5: error: units: the two sides of a constraint: h*h is in [length]^2 and "
               "V in [length]^3; they need one dimension\n"},
           row{"variables h [m]\nminimize h\nh >= 1\n",
               "m.gp:3:3: error: units: the two sides of a constraint: h is in [length] and 1 in "
               "dimensionless; they need one dimension\n"},
           row{"const a = 1 m\nconst b = 1 s\nconst c[1..2] = (a, b)\nvariable x\nminimize x\n",
               "m.gp:3:21: error: units: the values of c[1..2]: a is in [length] and b in "
               "[time]; they need one dimension\n"},
           row{"variables x[1..3] [m]\nminimize sum(i = 1..3, x[i]^i)\n",
               "m.gp:2:24: error: units: a sum: the terms before is in [length] and x[i]^i in "
               "[length]^2; they need one dimension\n"},
           row{"variables h [m]\nconst k = 2 s\nminimize h^k\n",
               "m.gp:3:12: error: an exponent must be a pure number, not a quantity in s\n"},
           row{"const n = 3 m\nvariables x[1..n]\nminimize x[1]\n",
               "m.gp:2:16: error: a bound of a range must be a pure number, not a quantity in "
               "m\nm.gp:3:10: error: unknown variable 'x'\n"},
           row{"variables h [meter]\nminimize h\n",
               "m.gp:1:14: error: unknown unit 'meter'; a unit is a product of powers of symbols "
               "such as m, kg, s, N, Pa, W, ft, lbf, h, with SI prefixes (km, ms, kN, MPa)\n"},
           row{"variables x\nconst a = 2 x\nminimize x\n",
               "m.gp:2:13: error: missing '*' before 'x'\n"},
           row{"variables h [m\nminimize h\n",
               "m.gp:1:15: error: expected ']' after the unit but found the end of the line\n"},
           row{"variables h [m^s]\nminimize h\n", "m.gp:1:16: error: unknown variable 's'\n"},
           row{"variables h [km^400]\nconst a = 1 [km^-400]\nminimize h\n",
               "m.gp:1:14: error: this unit's size or dimension is out of the range of doubles\n"
               "m.gp:2:14: error: this unit's size or dimension is out of the range of doubles\n"},
           row{"signomial\nvariables h [m]\nconst h0 = 2 m\nstart h = h0\nminimize h\n",
               "m.gp:4:11: error: a start value is the variable's number in its declared unit, "
               "not a quantity\n"},
       }) {
    SCOPED_TRACE(r.text);
    EXPECT_EQ(errors_of(r.text), r.errors);
  }
}

// Sums, products and powers of quantities, a power constraint, a signomial constraint and a prod
// over an array with units all keep one dimension, and a text without units has none.
TEST(Units, ExpressionsOfQuantities) {
  const mt::model m = parsed(
      "variables x[1..3] [m], r [cm], T [s]\n"
      "const g = 9.81 m/s^2\n"
      "const L = 2 m\n"
      "const s0 = 1 s\n"
      "minimize prod(i = 1..3, x[i]) / r^3 + T/s0\n"  // first term m^3/cm^3: a pure number
      "(x[1]^2 + x[2]^2)^0.5 <= L\n"
      "x[3] + r <= L\n"
      "g*T^2 >= x[1]\n");
  EXPECT_EQ(m.objective_units, "m^3/cm^3");
  EXPECT_EQ(m.constraints.size(), 3u);
  EXPECT_EQ(m.constraints[2].units, "m");
  const mt::model none = parsed("variables x\nconst a = 2\nminimize x + a/x\n");
  EXPECT_FALSE(none.has_units);
  EXPECT_TRUE(none.variable_units.empty());
  EXPECT_TRUE(none.objective_units.empty());
  EXPECT_TRUE(none.constraints.empty());
}

// A signomial program with units: min x + y subject to x*y >= a + x^2/2, x + y <= L, with x in m
// and y in cm. On the boundary y = 1/x + x/2 (in m), so x + y = 1.5 x + 1/x, least at
// x = sqrt(2/3) m, with y = 100 (1/x + x/2) cm and the objective 2 sqrt(1.5) m.
TEST(Units, SignomialProgramsTakeUnitsToo) {
  const mt::model m = parsed(
      "signomial\nvariables x [m], y [cm]\nconst a = 1 m^2\nconst L = 3 m\nminimize x + y\n"
      "x*y >= a + x^2/2\nx + y <= L\n");
  gpdual::solve_options o = gpdual::library_preset();
  const mt::sp_result r = mt::solve_signomial(mt::sp_of(m), o);
  ASSERT_EQ(r.status, mt::sp_status::local_solution);
  const double x = std::sqrt(2.0 / 3.0);
  EXPECT_NEAR(r.t[0] / x, 1.0, 1e-7);
  EXPECT_NEAR(r.t[1] / (100 * (1 / x + x / 2)), 1.0, 1e-7);
  EXPECT_NEAR(r.objective / (2 * std::sqrt(1.5)), 1.0, 1e-7);
  EXPECT_EQ(m.objective_units, "m");
  EXPECT_EQ(m.constraints[0].units, "cm*m");
}
