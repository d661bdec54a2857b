// The ordered modes iterate on normalised coefficients: a copy of a model in other units (the
// objective times 1e30, each variable times e^20 or e^-20, both) takes the model's own steps to
// the same optimum, and the result gives it in the copy's units.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "gpdual/gpdual.hpp"

namespace {

const std::string testsets = std::string(GPD_SOURCE_DIR) + "/tests/data/gp-testsets/";

// The model of a folder as the library takes it.
gpdual::gp_model folder_model(const std::string& folder) {
  gpdual::gp_model g;
  const std::string why = gpdual::read_folder(folder, g);
  EXPECT_EQ(why, "");
  return g;
}

// ln of the factor of variable i (1-based) in a copy whose variables are scaled by e^var_log:
// e^var_log for odd i, e^-var_log for even i.
double variable_log(std::int32_t i, double var_log) { return i % 2 == 1 ? var_log : -var_log; }

// The copy of g in other units: its variables are t_i / e^(variable_log), its objective the
// model's times e^obj_log; each coefficient takes the factor of its term.
gpdual::gp_model copy_in_units(const gpdual::gp_model& g, double obj_log, double var_log) {
  gpdual::gp_model s = g;
  const auto objective_terms = static_cast<std::size_t>(g.block_terms[0]);
  for (std::size_t j = 0; j < g.coefficients.size(); ++j) {
    double shift = j < objective_terms ? obj_log : 0.0;
    for (auto q = static_cast<std::size_t>(g.term_start[j]);
         q < static_cast<std::size_t>(g.term_start[j + 1]); ++q)
      shift += g.term_exponent[q] * variable_log(g.term_variable[q], var_log);
    s.coefficients[j] = std::exp(std::log(g.coefficients[j]) + shift);
  }
  return s;
}

double rel(double a, double b) { return std::abs(a - b) / std::max({1e-300, std::abs(b)}); }

gpdual::solve_result solve_amd(const gpdual::gp_model& g, gpdual::engine_method method) {
  gpdual::solve_options o;
  o.order = gpdual::engine_order::amd;
  o.method = method;
  o.diagnose = false;
  return gpdual::solve(g, o);
}

// Each test-set problem with a known optimum (reference.json: the published one, else CVXOPT's),
// within gpdual's limits.
TEST(Normalise, CopiesInOtherUnitsTakeTheSameStepsToTheSameOptimum) {
  struct row {
    const char* name;
    double optimum;
  };
  struct units {
    const char* what;
    double obj_log, var_log;
  };
  const double e30 = std::log(1e30);
  for (const row& p : {row{"beck751", 1809.76476},
                       row{"beck752", 911.880571},
                       row{"beck753", 543.667958},
                       row{"bss1", 5.535815900154877},
                       row{"bss2", 60.8572927036},
                       row{"car", 26.5611004930},
                       row{"cx02-100", 2273.95074919},
                       row{"demb762", 3.17245813141},
                       row{"demb763", 3.18325098221},
                       row{"demb781", 2.0},
                       row{"demb782", 2.0},
                       row{"fiac81a", 1831.80661058},
                       row{"fiac81b", 32373273.8535},
                       row{"gp_dave_1", 246.294140923},
                       row{"gp_dave_2", 132.731240610},
                       row{"gp_dave_3", 485.374095536},
                       row{"gptest", 0.0121031862236},
                       row{"jha88", 32514.0617228},
                       row{"mra01", 30.5892837115},
                       row{"mra02", 75.0371767877},
                       row{"rijc781", 0.0121031862236},
                       row{"rijc782", 6299.842428},
                       row{"rijc783", 126303.177977},
                       row{"rijc784", 623249.876131},
                       row{"rijc785", 29.2294839252},
                       row{"rijc786", 29.2264512251},
                       row{"rijc787", 178.477919998}}) {
    SCOPED_TRACE(p.name);
    const gpdual::gp_model g = folder_model(testsets + p.name);
    // Both methods; the adaptive one's last iterates lie further apart within the stop's
    // tolerances (gp_dave_2's t by 2e-6), so its points are compared to 1e-5.
    for (const gpdual::engine_method method :
         {gpdual::engine_method::standard, gpdual::engine_method::adaptive}) {
      const bool standard = method == gpdual::engine_method::standard;
      SCOPED_TRACE(standard ? "standard" : "adaptive");
      const double point_tol = standard ? 1e-6 : 1e-5;
      const gpdual::solve_result base = solve_amd(g, method);
      ASSERT_EQ(base.code, gpdual::optimal);
      EXPECT_LE(rel(base.dual_objective, p.optimum), 1e-6);
      for (const units& u :
           {units{"objective times 1e30", e30, 0.0},
            units{"variables times e^20, e^-20", 0.0, 20.0}, units{"both", e30, 20.0}}) {
        SCOPED_TRACE(u.what);
        const gpdual::solve_result r = solve_amd(copy_in_units(g, u.obj_log, u.var_log), method);
        ASSERT_EQ(r.code, gpdual::optimal);
        EXPECT_LE(std::abs(r.iterations - base.iterations), 2);
        const double to_model = std::exp(-u.obj_log);
        EXPECT_LE(rel(r.dual_objective * to_model, p.optimum), 1e-6);
        EXPECT_LE(rel(r.primal_objective * to_model, base.primal_objective), 1e-6);
        ASSERT_EQ(r.t.size(), base.t.size());
        for (std::size_t i = 0; i < r.t.size(); ++i) {
          const double t =
              r.t[i] * std::exp(variable_log(static_cast<std::int32_t>(i + 1), u.var_log));
          EXPECT_LE(rel(t, base.t[i]), point_tol) << "t" << i + 1;
        }
        // Dual weights and constraint values have no units: the copy's are the model's. (Two of
        // mra02's constraints trade weight, their sum fixed, by 3e-6 between the copies' last
        // iterates.)
        ASSERT_EQ(r.sensitivities.size(), base.sensitivities.size());
        for (std::size_t k = 0; k < r.sensitivities.size(); ++k) {
          EXPECT_NEAR(r.sensitivities[k], base.sensitivities[k],
                      1e-5 * std::max(1.0, base.sensitivities[k]));
          EXPECT_NEAR(r.constraint_values[k], base.constraint_values[k], point_tol);
        }
      }
    }
  }
}

}  // namespace
