// The linear program of the falling terms with a set of flagged terms (`only`), which is reduced
// before the simplex: its answer for the flagged terms against the program of every term, solved
// whole (the largest set of falling terms is unique, so the two agree term by term), and its
// direction checked here against the model's exponents.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "gpdual/gpdual.hpp"
#include "lp/falling.hpp"

namespace {

using entries = std::vector<std::pair<int, double>>;  // (variable, exponent) of one term

// A model of the terms given (coefficients 1, one block: the program reads the exponents only).
gpdual::gp_model terms_model(int variables, const std::vector<entries>& terms) {
  gpdual::gp_model g;
  g.variables = variables;
  g.term_start = {0};
  g.block_terms = {static_cast<std::int32_t>(terms.size())};
  for (const entries& t : terms) {
    g.coefficients.push_back(1.0);
    for (const auto& [v, e] : t) {
      g.term_variable.push_back(v);
      g.term_exponent.push_back(e);
    }
    g.term_start.push_back(static_cast<std::int32_t>(g.term_variable.size()));
  }
  return g;
}

double rate(const gpdual::gp_model& g, std::size_t j, const std::vector<double>& d) {
  double s = 0.0;
  for (auto q = std::size_t(g.term_start[j]); q < std::size_t(g.term_start[j + 1]); ++q)
    s += g.term_exponent[q] * d[std::size_t(g.term_variable[q] - 1)];
  return s;
}

// The answer with `flags` against the whole program's; no term rises along its direction and the
// flagged terms said to fall do.
void check_against_whole(const gpdual::gp_model& g, const std::vector<char>& flags,
                         const gpdual::falling_terms& f) {
  const gpdual::falling_terms whole = gpdual::find_falling(g);
  ASSERT_TRUE(whole.solved);
  ASSERT_TRUE(f.solved);
  ASSERT_EQ(f.d.size(), std::size_t(g.variables));
  ASSERT_EQ(f.falls.size(), g.coefficients.size());
  double scale = 1.0;
  for (const double d : f.d) scale = std::max(scale, std::abs(d));
  for (std::size_t j = 0; j < g.coefficients.size(); ++j) {
    const double r = rate(g, j, f.d);
    EXPECT_LE(r, 1e-12 * scale) << "term " << j << " rises";
    if (!flags[j]) {
      EXPECT_EQ(f.falls[j], 0) << j;
      continue;
    }
    EXPECT_EQ(f.falls[j], whole.falls[j]) << "term " << j;
    if (f.falls[j]) {
      EXPECT_LE(r, -0.5) << "term " << j;
    }
  }
}

// Small programs with their answers by hand: x, y, w the variables 1, 2, 3; the flagged term
// first. The reduction decides the first four (no row is left for the simplex), the simplex the
// rest.
TEST(Falling, TheReductionDecidesWhatTheStructureShows) {
  const int x = 1, y = 2, w = 3;
  struct tcase {
    const char* name;
    int variables;
    std::vector<entries> terms;
    bool falls;          // the flagged term
    bool reduced_whole;  // no row left for the simplex
  };
  const std::vector<tcase> cases = {
      // y in the flagged term alone: it runs to infinity; x is held by x and 1/x
      {"a variable of its own", 2, {{{y, -1}, {x, 1}}, {{x, 1}}, {{x, -1}}}, true, true},
      // x held; the term y lets y fall only, which raises the flagged term's 1/y
      {"held on both sides", 2, {{{x, 1}, {y, -1}}, {{x, -1}}, {{x, 1}}, {{y, 1}}}, false, true},
      // w only grows (1/w), so w^-2 x ... falls once x is held: w in that term and 1/w
      {"a bound that lets it run", 3,
       {{{x, 1}, {w, -2}}, {{x, -1}}, {{x, 1}}, {{w, -1}}}, true, true},
      // x held; w in y/w alone runs, so y in x/y runs too: the chain is taken out link by link
      {"a chain taken out link by link", 3,
       {{{x, 1}, {y, -1}}, {{y, 1}, {w, -1}}, {{x, -1}}, {{x, 1}}}, true, true},
      // x >= 0 and w <= 0 from one-column rows, then y between them: d_y >= d_x + 1 >= 1 and
      // d_y <= d_w <= 0
      {"bounds, then the simplex", 3,
       {{{x, 1}, {y, -1}}, {{y, 1}, {w, -1}}, {{w, 1}}, {{x, -1}}, {{x, 1}, {y, 2}, {w, 1}}},
       false, false},
      // x/y against y/x, x y and 1/(x y): every direction raises one of them
      {"a cycle", 2,
       {{{x, 1}, {y, -1}}, {{y, 1}, {x, -1}}, {{x, 1}, {y, 1}}, {{x, -1}, {y, -1}}}, false, false},
      // x/y falls along (-1, 1): x y stays, 1/(x y^2) falls too
      {"a direction the simplex finds", 2,
       {{{x, 1}, {y, -1}}, {{x, 1}, {y, 1}}, {{x, -1}, {y, -2}}}, true, false},
  };
  for (const tcase& c : cases) {
    SCOPED_TRACE(c.name);
    const gpdual::gp_model g = terms_model(c.variables, c.terms);
    std::vector<char> flags(g.coefficients.size(), 0);
    flags[0] = 1;
    const gpdual::falling_terms f = gpdual::find_falling(g, false, &flags);
    check_against_whole(g, flags, f);
    EXPECT_EQ(f.falls[0], c.falls ? 1 : 0);
    if (c.reduced_whole) {
      EXPECT_EQ(f.simplex_rows, 0);
    } else {
      EXPECT_GT(f.simplex_rows, 0);
    }
    const gpdual::falling_terms exact = gpdual::find_falling(g, true, &flags);
    check_against_whole(g, flags, exact);
  }
}

// Random sparse programs, many of their terms on one or two variables (so that the reduction has
// rows and columns to take out), with random flags: the flagged terms that fall are the whole
// program's, whether the reduction decided them all or left rows to the simplex (both happen).
TEST(Falling, ReducedProgramsAgreeWithTheWholeProgram) {
  std::mt19937 gen(20261226);
  std::uniform_int_distribution<int> exponent(-2, 2), pick(0, 99);
  int whole_reduced = 0, to_simplex = 0, falling = 0;
  for (int trial = 0; trial < 300; ++trial) {
    const int v = 2 + trial % 12, n = v + int(gen() % std::uint32_t(3 * v));
    std::uniform_int_distribution<int> var(1, v);
    std::vector<entries> terms;
    for (int j = 0; j < n; ++j) {
      const int size = pick(gen) < 40 ? 1 : pick(gen) < 70 ? 2 : 3;
      entries t;
      for (int k = 0; k < size; ++k) {
        const int i = var(gen);
        bool seen = false;
        for (const auto& [u, e] : t) seen = seen || u == i;
        int e = exponent(gen);
        if (seen) continue;
        if (e == 0) e = 1;
        t.emplace_back(i, double(e) * (pick(gen) < 20 ? 0.5 : 1.0));
      }
      terms.push_back(t);
    }
    const gpdual::gp_model g = terms_model(v, terms);
    std::vector<char> flags(g.coefficients.size(), 0);
    bool any = false;
    for (char& f : flags) any = any || (f = pick(gen) < 25 ? 1 : 0);
    if (!any) flags[0] = 1;
    SCOPED_TRACE("trial " + std::to_string(trial));
    const gpdual::falling_terms f = gpdual::find_falling(g, false, &flags);
    check_against_whole(g, flags, f);
    (f.simplex_rows == 0 ? whole_reduced : to_simplex) += 1;
    for (std::size_t j = 0; j < flags.size(); ++j) falling += flags[j] && f.falls[j];
  }
  EXPECT_GT(whole_reduced, 30);
  EXPECT_GT(to_simplex, 30);
  EXPECT_GT(falling, 30);
}

}  // namespace
