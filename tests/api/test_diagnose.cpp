// The diagnosis of models that do not end optimal, and of optima that are not attained: each
// outcome against a closed form, each certificate checked here by evaluating the model's terms,
// generated infeasible and unbounded models classified, and the feasible models of the test sets
// never called infeasible or unbounded.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "gpdual/gpdual.hpp"
#include "api/diagnose.hpp"

namespace {

namespace fs = std::filesystem;
const std::string source_dir = GPD_SOURCE_DIR;

// A term c * prod t_var^e (variables 1-based) and a model of blocks of terms, objective first.
struct term {
  double c;
  std::vector<std::pair<int, double>> f;
};
using block = std::vector<term>;

gpdual::gp_model model(int variables, const std::vector<block>& blocks) {
  gpdual::gp_model g;
  g.variables = variables;
  g.term_start = {0};
  for (const block& b : blocks) {
    g.block_terms.push_back(static_cast<std::int32_t>(b.size()));
    for (const term& t : b) {
      g.coefficients.push_back(t.c);
      for (const auto& [v, e] : t.f) {
        g.term_variable.push_back(v);
        g.term_exponent.push_back(e);
      }
      g.term_start.push_back(static_cast<std::int32_t>(g.term_variable.size()));
    }
  }
  return g;
}

// The same model in the variables t_i / scale: each coefficient times scale^(sum of its exponents).
gpdual::gp_model scaled(gpdual::gp_model g, double scale) {
  for (std::size_t j = 0; j < g.coefficients.size(); ++j) {
    double e = 0.0;
    for (auto q = std::size_t(g.term_start[j]); q < std::size_t(g.term_start[j + 1]); ++q)
      e += g.term_exponent[q];
    g.coefficients[j] *= std::pow(scale, e);
  }
  return g;
}

// ln of term j at t, and the rate a_j . d of its logarithm along d.
double log_term(const gpdual::gp_model& g, std::size_t j, const std::vector<double>& t) {
  double s = std::log(g.coefficients[j]);
  for (auto q = std::size_t(g.term_start[j]); q < std::size_t(g.term_start[j + 1]); ++q)
    s += g.term_exponent[q] * std::log(t[std::size_t(g.term_variable[q] - 1)]);
  return s;
}
double rate(const gpdual::gp_model& g, std::size_t j, const std::vector<double>& d) {
  double s = 0.0;
  for (auto q = std::size_t(g.term_start[j]); q < std::size_t(g.term_start[j + 1]); ++q)
    s += g.term_exponent[q] * d[std::size_t(g.term_variable[q] - 1)];
  return s;
}
// f_k(t), k = 0 the objective.
std::vector<double> block_values(const gpdual::gp_model& g, const std::vector<double>& t) {
  std::vector<double> f;
  std::size_t j = 0;
  for (const std::int32_t n : g.block_terms) {
    double s = 0.0;
    for (std::int32_t i = 0; i < n; ++i, ++j) s += std::exp(log_term(g, j, t));
    f.push_back(s);
  }
  return f;
}

// The certificates, checked against the model itself.
void check_direction(const gpdual::gp_model& g, const gpdual::solve_outcome& o, bool unbounded) {
  ASSERT_EQ(o.direction.size(), std::size_t(g.variables));
  ASSERT_EQ(o.falling.size(), g.coefficients.size());
  for (std::size_t j = 0; j < g.coefficients.size(); ++j) {
    const double r = rate(g, j, o.direction);
    EXPECT_LE(r, 1e-9) << "term " << j << " rises";
    if (o.falling[j]) {
      EXPECT_LT(r, -1e-6) << "term " << j;
    }
    if (unbounded && j < std::size_t(g.block_terms[0])) {
      EXPECT_TRUE(o.falling[j]) << j;
    }
  }
}

// The phase-one bound, recomputed from its dual weights: for weights x >= 0 with objective weight 1,
// every t in the bounds with f_k(t) <= 1 has 0 >= ln V(x) - 230 |sum_j x_j a_j|_1 over t's rows.
void check_phase_one(const gpdual::gp_model& g, const gpdual::solve_outcome& o) {
  const gpdual::gp_model h = gpdual::phase_one_model(g);
  ASSERT_EQ(o.phase_one_x.size(), h.coefficients.size());
  std::vector<double> lambda(h.block_terms.size(), 0.0), r(std::size_t(g.variables), 0.0);
  const double x0 = o.phase_one_x[0];
  double lnv = 0.0;
  std::size_t j = 0;
  for (std::size_t k = 0; k < h.block_terms.size(); ++k) {
    for (std::int32_t i = 0; i < h.block_terms[k]; ++i, ++j) {
      const double w = o.phase_one_x[j] / x0;
      ASSERT_GE(w, 0.0);
      if (w == 0.0) continue;
      lambda[k] += w;
      lnv += w * std::log(h.coefficients[j] / w);
      for (auto q = std::size_t(h.term_start[j]); q < std::size_t(h.term_start[j + 1]); ++q)
        if (h.term_variable[q] <= g.variables)
          r[std::size_t(h.term_variable[q] - 1)] += w * h.term_exponent[q];
    }
  }
  for (const double l : lambda) lnv += l > 0.0 ? l * std::log(l) : 0.0;
  for (const double ri : r) lnv -= 230 * std::abs(ri);
  EXPECT_GT(lnv, 1e-6);
  EXPECT_NEAR(std::exp(lnv), o.phase_one_bound, 1e-9 * o.phase_one_bound);
  if (!o.phase_one_t.empty()) {  // the point's s bounds s* from above
    EXPECT_GE(o.phase_one, o.phase_one_bound * (1 - 1e-6));
    const std::vector<double> f = block_values(g, o.phase_one_t);
    for (std::size_t k = 1; k < f.size(); ++k) EXPECT_LE(f[k], o.phase_one * (1 + 1e-6)) << k;
  }
}

// The relaxation: its point meets every constraint relaxed by its factor; returns the product.
double check_relaxation(const gpdual::gp_model& g, const gpdual::solve_outcome& o) {
  EXPECT_EQ(o.relaxation_t.size(), std::size_t(g.variables));
  if (o.relaxation_t.size() != std::size_t(g.variables)) return NAN;
  std::vector<double> r(g.block_terms.size(), 1.0);
  double product = 1.0;
  for (std::size_t i = 0; i < o.relaxation.size(); ++i) {
    EXPECT_GT(o.relaxation[i].factor, 1.0);
    if (i > 0) {
      EXPECT_GE(o.relaxation[i - 1].factor, o.relaxation[i].factor);
    }
    r[std::size_t(o.relaxation[i].constraint)] = o.relaxation[i].factor;
    product *= o.relaxation[i].factor;
  }
  const std::vector<double> f = block_values(g, o.relaxation_t);
  for (std::size_t k = 1; k < f.size(); ++k) EXPECT_LE(f[k], r[k] * (1 + 1e-6)) << k;
  return product;
}

using T = term;
const int x = 1, y = 2;

// minimize a0 a1 subject to b >= 200, b <= 2 sqrt(a0 a1), a0 <= 50, a1 <= 50: b <= 100. Phase one:
// 200/s <= b <= 100 s^2, s* = 2^(1/3); the smallest relaxation needs r1 r2 sqrt(r3 r4) >= 2,
// product 2.
gpdual::gp_model chain_model() {
  const int b = 1, a0 = 2, a1 = 3;
  return model(3, {{T{1, {{a0, 1}, {a1, 1}}}},
                   {T{200, {{b, -1}}}},
                   {T{0.5, {{b, 1}, {a0, -0.5}, {a1, -0.5}}}},
                   {T{1.0 / 50, {{a0, 1}}}},
                   {T{1.0 / 50, {{a1, 1}}}}});
}
// minimize x y subject to x <= 5, y >= 5: x runs to 0.
gpdual::gp_model unbounded_model() {
  return model(2, {{T{1, {{x, 1}, {y, 1}}}}, {T{0.2, {{x, 1}}}}, {T{5, {{y, -1}}}}});
}
// minimize x y subject to x y >= 2 + 10 x: infimum 2 as y runs to infinity, x y to 2.
gpdual::gp_model infimum_model() {
  return model(2, {{T{1, {{x, 1}, {y, 1}}}}, {T{2, {{x, -1}, {y, -1}}}, T{10, {{y, -1}}}}});
}

TEST(Diagnose, SmallModelsGetTheirOutcomeAndCertificate) {
  const gpdual::gp_model chain = chain_model();
  struct tcase {
    const char* name;
    gpdual::gp_model g;
    int code;
    bool attained;
    double optimum;    // for code 0
    double phase_one;  // for codes 2 and 5
  };
  const std::vector<tcase> cases = {
      // minimize x y subject to x y >= 12: a ray of optima, 12
      {"rank-deficient", model(2, {{T{1, {{x, 1}, {y, 1}}}}, {T{12, {{x, -1}, {y, -1}}}}}), 0,
       true, 12, NAN},
      {"unbounded", unbounded_model(), 1, true, NAN, NAN},
      {"not attained", infimum_model(), 0, false, 2, NAN},
      {"infeasible", chain, 2, true, NAN, std::cbrt(2.0)},
      // minimize x subject to y >= 2, y <= 1: infeasible, and x falls freely
      {"both", model(2, {{T{1, {{x, 1}}}}, {T{2, {{y, -1}}}}, {T{1, {{y, 1}}}}}), 5, true, NAN,
       std::sqrt(2.0)},
  };
  for (const tcase& c : cases) {
    for (const double scale : {1.0, 1e30, 1e-30}) {
      SCOPED_TRACE(std::string(c.name) + " scaled by " + std::to_string(std::log10(scale)));
      const gpdual::gp_model g = scaled(c.g, scale);
      const gpdual::solve_result r = gpdual::solve(g);
      const gpdual::solve_outcome& o = r.outcome;
      EXPECT_EQ(o.code, c.code) << "solve code " << r.code;
      EXPECT_EQ(o.attained, c.attained);
      if (c.code == 0) {
        EXPECT_EQ(r.code, 0);
        EXPECT_NEAR(r.dual_objective, c.optimum, 1e-5 * c.optimum);
        EXPECT_NEAR(r.primal_objective, c.optimum, 1e-5 * c.optimum);
      }
      if (c.code == 1 || c.code == 5 || !c.attained) check_direction(g, o, c.code != 0);
      if (c.code == 2 || c.code == 5) {
        check_phase_one(g, o);
        EXPECT_NEAR(o.phase_one, c.phase_one, 1e-5);
        EXPECT_NEAR(o.phase_one_bound, c.phase_one, 1e-5);
        EXPECT_LE(o.extra_solves, 2);
        EXPECT_LE(o.linear_programs, 2);
      }
      if (c.code == 0 && c.attained) {
        EXPECT_TRUE(o.direction.empty());
      }
    }
  }
}

TEST(Diagnose, TheDirectionsNameWhereTheVariablesRun) {
  const gpdual::solve_result u = gpdual::solve(unbounded_model());
  ASSERT_EQ(u.outcome.code, 1);
  EXPECT_LT(u.outcome.direction[0], 0.0);  // x to 0
  const gpdual::solve_result n = gpdual::solve(infimum_model());
  ASSERT_EQ(n.outcome.code, 0);
  ASSERT_FALSE(n.outcome.attained);
  EXPECT_LT(n.outcome.direction[0], 0.0);  // x to 0
  EXPECT_GT(n.outcome.direction[1], 0.0);  // y to infinity
  EXPECT_EQ(n.outcome.falling, (std::vector<char>{0, 0, 1}));  // 10/y vanishes
}

// The solve of g from a folder of its five files (gpdual's reader takes every finite exponent,
// where solve() refuses those beyond double arithmetic).
gpdual::solve_result solve_as_folder(const gpdual::gp_model& g) {
  const fs::path dir = fs::temp_directory_path() / ("gpdual-diagnose-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const auto real = [](double v) {
    char b[40];
    std::snprintf(b, sizeof b, "%.17E\n", v);
    return std::string(b);
  };
  const std::size_t n = g.coefficients.size(), objective = std::size_t(g.block_terms[0]);
  std::string acoef, arowidx, acolumn, ccoef, terms;
  for (std::size_t j = 0; j < n; ++j) {
    if (j < objective) {
      acoef += "1.0\n";
      arowidx += "1\n";
    }
    for (auto q = std::size_t(g.term_start[j]); q < std::size_t(g.term_start[j + 1]); ++q) {
      acoef += real(g.term_exponent[q]);
      arowidx += std::to_string(g.term_variable[q] + 1) + "\n";
    }
    acolumn += std::to_string(g.term_start[j + 1] - g.term_start[j] + (j < objective)) + "\n";
    ccoef += real(g.coefficients[j]);
  }
  terms = std::to_string(g.block_terms.size() - 1) + "\n";
  for (const std::int32_t t : g.block_terms) terms += std::to_string(t) + "\n";
  acoef = std::to_string(g.variables + 1) + " " + std::to_string(n) + " " +
          std::to_string(objective + std::size_t(g.term_start.back())) + "\n" + acoef;
  for (const auto& [name, text] : {std::pair{"acoef.dat", &acoef}, {"arowidx.dat", &arowidx},
                                   {"acolumn.dat", &acolumn}, {"ccoef.dat", &ccoef},
                                   {"terms.dat", &terms}})
    std::ofstream(dir / name, std::ios::binary) << *text;
  const gpdual::solve_result r = gpdual::solve_folder(dir.string());
  fs::remove_all(dir);
  return r;
}

// minimize x^e for exponents at the ends of doubles, from the model files (solve() refuses them
// as a model in memory): the diagnosis's linear program gets entries its LP solver can scale (it
// used to abort the process on them). x^e falls to 0 along -sign(e), whatever the size of e; a
// denormal exponent ends somehow, but ends.
TEST(Diagnose, ExponentsAtTheEndsOfDoublesEndWithoutAbort) {
  for (const double e : {1e155, 1e300, 1.7e308, -1e200}) {
    SCOPED_TRACE(e);
    const gpdual::solve_result r = solve_as_folder(model(1, {{{1.0, {{1, e}}}}}));
    ASSERT_EQ(r.outcome.code, 1);
    ASSERT_EQ(r.outcome.direction.size(), 1u);
    EXPECT_EQ(r.outcome.direction[0] < 0.0, e > 0.0);
  }
  for (const double e : {1e-310, -4.9e-324}) {
    SCOPED_TRACE(e);
    const gpdual::solve_result r =
        solve_as_folder(model(1, {{{1.0, {{1, e}}}, {2.0, {{1, 1.0}}}}}));
    EXPECT_GE(r.outcome.code, 0);
    EXPECT_NE(r.outcome.code, 7) << r.message;
  }
}

TEST(Diagnose, TheRelaxationNamesTheConstraintsToRelax) {
  const gpdual::gp_model chain = chain_model();
  const gpdual::solve_outcome o = gpdual::solve(chain).outcome;
  ASSERT_EQ(o.code, 2);
  // a0 and a1 count half in b <= 2 sqrt(a0 a1): the least product relaxes b >= 200 and b <= ...
  EXPECT_NEAR(check_relaxation(chain, o), 2.0, 1e-5);
  ASSERT_EQ(o.relaxation.size(), 2u);
  EXPECT_EQ(std::min(o.relaxation[0].constraint, o.relaxation[1].constraint), 1);
  EXPECT_EQ(std::max(o.relaxation[0].constraint, o.relaxation[1].constraint), 2);
  EXPECT_FALSE(o.single);

  // y >= 2 against y <= 1 and a loose x <= 10: one constraint's factor 2 ... or the other's
  const gpdual::gp_model one =
      model(2, {{T{1, {{x, -1}}}}, {T{2, {{y, -1}}}}, {T{1, {{y, 1}}}}, {T{0.1, {{x, 1}}}}});
  const gpdual::solve_outcome p = gpdual::solve(one).outcome;
  ASSERT_EQ(p.code, 2);
  EXPECT_NEAR(check_relaxation(one, p), 2.0, 1e-5);
  for (const gpdual::relaxed_constraint& rc : p.relaxation) EXPECT_NE(rc.constraint, 3);

  // Relaxing the only culprit: 1/x <= 1 would do, x <= 0.5 is relaxed alone.
  const gpdual::gp_model single = model(1, {{T{1, {{x, 1}}}}, {T{1, {{x, -1}}}}, {T{2, {{x, 1}}}}});
  const gpdual::solve_outcome s = gpdual::solve(single).outcome;
  ASSERT_EQ(s.code, 2);
  EXPECT_NEAR(check_relaxation(single, s), 2.0, 1e-5);
}

// The chain with its constants named: F = 200 in 200/b, A = 50 in a0/50 and a1/50. Feasible once
// A/F >= 1/2 (b <= 2 sqrt(a0 a1) <= 2A against b >= F): the least change in the product of the
// factors' sizes max(r, 1/r) is 2, shared between lowering F and raising A.
TEST(Diagnose, TheConstantsToChangeAndByWhatFactor) {
  gpdual::constant_dependence dep;
  dep.constants = 2;
  dep.terms = {{}, {{1, 1.0}}, {}, {{2, -1.0}}, {{2, -1.0}}};
  const gpdual::constants_relaxation c = gpdual::relax_constants(chain_model(), dep);
  ASSERT_TRUE(c.code == 0 || c.code == 3) << c.code;
  double f = 1.0, a = 1.0, size = 1.0;
  for (const gpdual::constant_change& ch : c.changes) {
    (ch.constant == 1 ? f : a) = ch.factor;
    size *= std::max(ch.factor, 1.0 / ch.factor);
  }
  EXPECT_LE(f, 1.0);
  EXPECT_GE(a, 1.0);
  EXPECT_GE(a / f, 2.0 * (1 - 1e-6));
  EXPECT_NEAR(size, 2.0, 1e-5);
  // the changed model is feasible: solved, it ends optimal
  gpdual::gp_model changed = chain_model();
  changed.coefficients[1] *= f;
  changed.coefficients[3] /= a;
  changed.coefficients[4] /= a;
  EXPECT_EQ(gpdual::solve(changed).outcome.code, 0);
}

TEST(Diagnose, ANearlyInfeasibleModelIsFeasible) {
  // b >= 200, b <= 2 sqrt(a0 a1), a0 <= 100, a1 <= 100 (1 + 1e-9): feasible by a hair.
  const int b = 1, a0 = 2, a1 = 3;
  const gpdual::gp_model g = model(3, {{T{1, {{b, 1}}}},
                                       {T{200, {{b, -1}}}},
                                       {T{0.5, {{b, 1}, {a0, -0.5}, {a1, -0.5}}}},
                                       {T{1.0 / 100, {{a0, 1}}}},
                                       {T{1.0 / (100 * (1 + 1e-9)), {{a1, 1}}}}});
  const gpdual::solve_result r = gpdual::solve(g);
  EXPECT_NE(r.outcome.code, 2);
  EXPECT_NE(r.outcome.code, 5);
  if (r.code == 0) {
    EXPECT_NEAR(r.dual_objective, 200.0, 200e-6);
  }
}

TEST(Diagnose, NothingExtraWhenTheSolveIsOptimal) {
  const gpdual::solve_result r = gpdual::solve_folder(source_dir + "/examples/demo");
  ASSERT_EQ(r.code, 0);
  EXPECT_EQ(r.outcome.code, 0);
  EXPECT_EQ(r.outcome.extra_solves + r.outcome.linear_programs, 0);
  EXPECT_TRUE(r.outcome.attained);
  gpdual::solve_options off;
  off.diagnose = false;
  const gpdual::solve_result q = gpdual::solve(unbounded_model(), off);
  EXPECT_EQ(q.outcome.code, q.code);
  EXPECT_EQ(q.outcome.extra_solves + q.outcome.linear_programs, 0);
}

// The five files of a folder as a model, read by the library's reader.
gpdual::gp_model folder_model(const std::string& folder) {
  gpdual::gp_model m;
  const std::string why = gpdual::read_folder(folder, m);
  EXPECT_TRUE(why.empty()) << why;
  return m;
}

// The optima of the adversarial trust set that are approached but never attained (infima known by
// construction): each ends optimal at its infimum and is found not attained, with a direction,
// checked here, along which a term vanishes.
TEST(Diagnose, TheInfimaOfTheTrustSetAreFoundNotAttained) {
  const std::vector<std::pair<std::string, double>> cases = {
      {"unattained/unatt-0018", 0.06894188843358523}, {"unattained/unatt-0026", 0.09924111550250359},
      {"trust/unatt-0047", 37.606691703783696},       {"unattained/unatt-0049", 0.15616787178637534},
      {"unattained/unatt-0052", 0.041366915068693784}, {"unattained/unatt-0055", 0.059614910842529026},
      {"unattained/unatt-0061", 1.7532627277940536},  {"unattained/unatt-0068", 0.00475250302159043},
      {"unattained/unatt-0118", 1.9383794001747314},  {"unattained/unatt-0121", 0.06701385903685723},
      {"trust/unatt-0127", 7.463881603761535},        {"unattained/unatt-0138", 204.6361053335599},
      {"unattained/unatt-0154", 0.002455599401819084}, {"unattained/unatt-0159", 64.81466934712755},
  };
  for (const auto& [name, infimum] : cases) {
    SCOPED_TRACE(name);
    const gpdual::gp_model g = folder_model(source_dir + "/tests/data/" + name);
    const gpdual::solve_result r = gpdual::solve(g);
    ASSERT_EQ(r.code, 0);
    EXPECT_NEAR(r.dual_objective, infimum, 1e-6 * infimum);
    EXPECT_EQ(r.outcome.code, 0);
    EXPECT_FALSE(r.outcome.attained);
    EXPECT_TRUE(r.outcome.undecided.empty()) << r.outcome.undecided;
    check_direction(g, r.outcome, false);
    EXPECT_NE(std::find(r.outcome.falling.begin(), r.outcome.falling.end(), 1),
              r.outcome.falling.end());
  }
}

// minimize sum_v a_v t_v + b_v / t_v over 1,000 variables: the optimum 2 sum_v sqrt(a_v b_v) at
// t_v = sqrt(b_v / a_v), attained, with terms whose shares of the objective range over a factor
// 1e3, down to about 3.4e-6 of it (1e-3 / (2 sum_v w_v), sum_v w_v about 145). Shares that small
// but stable (above sqrt(mu) at the end, some 1e-6) show no infimum: the check runs no linear
// program on them.
TEST(Diagnose, SmallButStableSharesCallForNoLinearProgram) {
  const int v = 1000;
  std::vector<block> blocks(1);
  double optimum = 0.0;
  for (int i = 1; i <= v; ++i) {
    const double w = std::pow(1e-3, double(i % 101) / 100.0);  // 1 .. 1e-3
    blocks[0].push_back(T{w * 3.0, {{i, 1}}});
    blocks[0].push_back(T{w / 3.0, {{i, -1}}});
    optimum += 2.0 * w;
  }
  const gpdual::gp_model g = model(v, blocks);
  const gpdual::solve_result r = gpdual::solve(g);
  ASSERT_EQ(r.code, 0);
  EXPECT_NEAR(r.dual_objective, optimum, 1e-6 * optimum);
  // the shares the check used to call the linear program for (below 1e-5)
  EXPECT_LT(*std::min_element(r.x.begin(), r.x.end()), 1e-5);
  EXPECT_EQ(r.outcome.linear_programs, 0);
  EXPECT_TRUE(r.outcome.attained);
  EXPECT_TRUE(r.outcome.undecided.empty());
}

// A diagnosis out of time claims nothing: with a bound that has passed before its first step, the
// unbounded, infeasible and not-attained models keep the solve's own code (attained as not shown
// otherwise) and say why they are undecided; the solve itself stops at its time_limit with code 3.
TEST(Diagnose, ADiagnosisPastItsTimeBoundIsUndecided) {
  gpdual::solve_options o;
  o.diagnosis_seconds = 1e-12;
  struct tcase {
    const char* name;
    gpdual::gp_model g;
    const char* why;
  };
  const std::vector<tcase> cases = {
      {"unbounded", unbounded_model(), "the linear program of the falling terms stopped at the"},
      {"infeasible", chain_model(), "the linear program of the falling terms stopped at the"},
      {"not attained", infimum_model(), "whether the optimum is attained: the linear program"},
  };
  for (const tcase& c : cases) {
    SCOPED_TRACE(c.name);
    const gpdual::solve_result r = gpdual::solve(c.g, o);
    EXPECT_EQ(r.outcome.code, r.code);
    EXPECT_TRUE(r.outcome.attained);
    EXPECT_TRUE(r.outcome.direction.empty());
    EXPECT_EQ(r.outcome.undecided.rfind(c.why, 0), 0u) << r.outcome.undecided;
  }
  gpdual::solve_options quick;
  quick.time_limit = 1e-12;
  const gpdual::solve_result q = gpdual::solve(chain_model(), quick);
  EXPECT_EQ(q.code, gpdual::iteration_limit);
  EXPECT_LE(q.iterations, 1);
}

// Random models: infeasible ones carry m(t) >= 2 against m(t) + (other terms) <= 1 for a random
// monomial m, among random posynomial constraints, and an objective that no direction lowers
// (t_i + 1/t_i for every i); unbounded ones have a hidden direction d0 along which every objective
// term falls and no constraint term rises (exactly: in doubles too), and constraints that hold at
// t = 1.
TEST(Diagnose, GeneratedInfeasibleAndUnboundedModelsAreClassified) {
  std::mt19937 gen(20261224);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  int told = 0, cases = 0;
  for (int c = 0; c < 240; ++c) {
    const bool infeasible = c % 2 == 0;
    const int v = 2 + c % 5;
    const auto exponents = [&] {
      std::vector<std::pair<int, double>> f;
      for (int i = 1; i <= v; ++i) f.emplace_back(i, std::round(4 * unit(gen)) / 2);
      return f;
    };
    std::vector<block> blocks;
    if (infeasible) {
      block objective;
      for (int i = 1; i <= v; ++i) {
        objective.push_back(T{1, {{i, 1}}});
        objective.push_back(T{1, {{i, -1}}});
      }
      blocks.push_back(objective);
      const std::vector<std::pair<int, double>> m = exponents();
      std::vector<std::pair<int, double>> inv = m;
      for (auto& [i, e] : inv) e = -e;
      blocks.push_back({T{2, inv}});
      block with_m{T{1, m}};
      for (int k = 0; k < 2; ++k) with_m.push_back(T{0.1, exponents()});
      blocks.push_back(with_m);
      for (int k = 0; k < 3; ++k) blocks.push_back({T{0.3, exponents()}, T{0.3, exponents()}});
    } else {
      // d0 in {-1, 1}^v and exponents in halves: every a . d0 below is exact in doubles.
      std::vector<double> d0(static_cast<std::size_t>(v));
      for (double& d : d0) d = unit(gen) < 0 ? -1.0 : 1.0;
      const auto along = [&](std::vector<std::pair<int, double>> f, double at_most) {
        double r = 0.0;
        for (const auto& [i, e] : f) r += e * d0[std::size_t(i - 1)];
        if (r > at_most) f[0].second -= (r - at_most) * d0[std::size_t(f[0].first - 1)];
        return f;
      };
      blocks.push_back({T{1, along(exponents(), -0.5)}, T{2, along(exponents(), -0.5)}});
      for (int k = 0; k < 4; ++k)
        blocks.push_back({T{0.4, along(exponents(), 0.0)}, T{0.4, along(exponents(), 0.0)}});
    }
    const gpdual::gp_model g = model(v, blocks);
    const gpdual::solve_result r = gpdual::solve(g);
    ++cases;
    SCOPED_TRACE("case " + std::to_string(c));
    if (infeasible) {
      EXPECT_EQ(r.outcome.code, 2) << "solve code " << r.code;
      if (r.outcome.code == 2) {
        check_phase_one(g, r.outcome);
        check_relaxation(g, r.outcome);
        ++told;
      }
    } else {
      EXPECT_EQ(r.outcome.code, 1) << "solve code " << r.code;
      if (r.outcome.code == 1) {
        check_direction(g, r.outcome, true);
        ++told;
      }
    }
  }
  EXPECT_EQ(told, cases);
}

// isil01 is infeasible: its phase-one GP has s* = 1.000135 (CVXOPT on the same phase-one GP: primal
// 1.0001349664, dual 1.0001346463); every other problem of the test sets is feasible. The bound
// is as tight as the dual weights where the phase-one solve stopped: on the model's own
// coefficients beyond CVXOPT's dual; on normalised ones (the default) that solve stops 3 steps
// earlier, its gap just inside the tolerance, and the bound is 1e-5 below s*.
TEST(Diagnose, TheTestSetsAreFeasibleButIsil01) {
  for (const bool normalise : {false, true}) {
    SCOPED_TRACE(normalise);
    gpdual::solve_options o;
    o.normalise = normalise;
    for (const auto& entry : fs::directory_iterator(source_dir + "/tests/data/gp-testsets")) {
      if (!entry.is_directory()) continue;
      const std::string name = entry.path().filename().string();
      const gpdual::solve_result r = gpdual::solve_folder(entry.path().string(), o);
      SCOPED_TRACE(name);
      if (name == "isil01") {
        EXPECT_EQ(r.outcome.code, 2);
        EXPECT_NEAR(r.outcome.phase_one, 1.000134966, 1e-8);
        EXPECT_GT(r.outcome.phase_one_bound, normalise ? 1.0001 : 1.0001349);
        continue;
      }
      EXPECT_EQ(r.outcome.code, r.code);
    }
  }
}

}  // namespace

namespace {

// Diagnoses on threads at once (their linear programs among them) find what they find alone.
TEST(Threads, DiagnosesAtOnce) {
  const std::vector<gpdual::gp_model> models = {chain_model(), unbounded_model(), infimum_model(),
                                                chain_model(), unbounded_model(), infimum_model()};
  std::vector<gpdual::solve_outcome> alone, together(models.size());
  for (const gpdual::gp_model& g : models) alone.push_back(gpdual::solve(g).outcome);
  std::vector<std::thread> threads;
  for (std::size_t k = 0; k < models.size(); ++k)
    threads.emplace_back([&, k] { together[k] = gpdual::solve(models[k]).outcome; });
  for (std::thread& t : threads) t.join();
  for (std::size_t k = 0; k < models.size(); ++k) {
    EXPECT_EQ(together[k].code, alone[k].code);
    EXPECT_EQ(together[k].direction, alone[k].direction);
    EXPECT_EQ(together[k].phase_one_x, alone[k].phase_one_x);
  }
}

}  // namespace
