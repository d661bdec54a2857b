// The certificate of the ordered modes holds after rounding: an optimal result's dual GP value is a
// lower bound on the optimum and the primal objective, at the returned point made feasible, an
// upper bound within 1e-6 of it, on models whose coefficients span 1e-23 .. 1e161.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "gpdual/gpdual.hpp"

namespace {

// minimize sum_v a_v / t_v subject to sum_v b_v t_v <= 1. Its optimum is (sum_v sqrt(a_v b_v))^2
// (Cauchy-Schwarz, with equality at t_v proportional to sqrt(a_v / b_v)).
struct one_sum {
  int seed;  // of the random table the coefficients were drawn from (10^U(-23, 161))
  std::vector<double> a, b;
};

gpdual::gp_model model_of(const one_sum& c) {
  const auto v = static_cast<std::int32_t>(c.a.size());
  gpdual::gp_model g;
  g.variables = v;
  g.block_terms = {v, v};
  g.term_start = {0};
  for (const std::vector<double>* coef : {&c.a, &c.b}) {
    for (std::int32_t i = 0; i < v; ++i) {
      g.coefficients.push_back((*coef)[static_cast<std::size_t>(i)]);
      g.term_variable.push_back(i + 1);
      g.term_exponent.push_back(coef == &c.a ? -1.0 : 1.0);
      g.term_start.push_back(static_cast<std::int32_t>(g.term_variable.size()));
    }
  }
  return g;
}

// ln of the optimum, in long double: each sqrt(a_v b_v) as sqrt(a_v) sqrt(b_v), since a_v b_v can
// pass the range of doubles.
double log_optimum(const one_sum& c) {
  long double s = 0.0L;
  for (std::size_t i = 0; i < c.a.size(); ++i)
    s += std::sqrt((long double)c.a[i]) * std::sqrt((long double)c.b[i]);
  return static_cast<double>(2.0L * std::log(s));
}

// The ten of 300 such models on which the dual GP value at the last iterate stood furthest above
// the optimum: up to 8.2e-10 (relative) in AMD's order with the standard method, up to 8.9e-8 in
// the natural order; weak duality at a point with A x != b.
const std::vector<one_sum> models = {
    {185,
     {81788.86645730113, 9.35093273761292e+31},
     {1.0561567534110732e+86, 4.054478111254812e+64}},
    {178,
     {9.663150309820586e+152, 1.920057675843115e+141},
     {4.313565619886717e+95, 8.680334737547934e+115}},
    {89,
     {1.9068068099686953e+118, 2.4789753315678717e+106},
     {4.1567307806136636e+24, 2.2275372079438843e+40}},
    {90,
     {2.0037708841954814e+108, 3.2304847692385036e+65, 5.337212578345942e+82},
     {1.0074256950506412e+34, 1.268725753284223e+140, 1.3048694130584727e+125}},
    {150,
     {5.2298019979799455e+141, 369647302959.8556, 8.129255815116026e+32, 1.0160521681839697e+65},
     {9427098.160340691, 7.669255176136812e-07, 8.246918416586973e+113, 1.8536699087905717e+38}},
    {61,
     {27149052094.300247, 7.695517627497568e+16, 7.844178806495969e+143, 9.374210445619197e+30,
      8.54700136042835e+124},
     {1.2611217437077076e-18, 5.840731329974734e+42, 9.614115632558692e-12, 7.638153265709483e+61,
      1.739954903871782e+156}},
    {33,
     {59523768.90328137, 8.166917381024648e+19, 5.017089099254311e+131, 1.3487993994122692e+65,
      9.302015448667393e+138, 1.028793899979248e+75},
     {1.0823226087583099e+74, 1.5081120029385622e+157, 3.6044361098338133e+143,
      4.0296079141291376e+150, 1.1564433734753826e+36, 2.5870544306151913e+103}},
    {141,
     {1.9160931729718928e+120, 6.07573026164062e+83, 2.5317506483838406e+64, 3.535367929840121e+82,
      1.1601893772853737e+62, 1.6567446531474274e+147},
     {6.052329633196039e+96, 2.044186217997973e-21, 2.418096433119205e+157, 1.2126963301296513e+40,
      8.405613919605626e+20, 6.881628883007604e+71}},
    {155,
     {3.1344849852898117e+69, 3.8264066532055155e+157, 3.0697256609335267e+29,
      2.0154083882762997e+103, 1.46350262640558e+150, 1.970059976913653e+76},
     {2.236250051190339e+53, 2.357086752931516e+146, 6.491901610205928e+157,
      2.5204084360631764e+124, 4.94626000136954e+96, 1.0744928601814314e+137}},
    {48,
     {1.1052605336862857e+35, 2.9550518290473734e+79, 2.5182821535139528e+75,
      8.746615343695062e+122, 9.495425090179412e+69, 2.2471714194442629e+108},
     {1.576890868405315e+57, 284507.5704506314, 2.838267738419213e+125, 9.018331484889187e+97,
      5.330590054316441e+67, 3.5774866356103635e+17}},
};

// In logarithms: the closed form's own rounding is about |ln f*| ulps, 6e-14 here.
constexpr double rounding = 1e-12;

TEST(CertifiedBound, TheDualValueOfAnOptimumIsALowerBoundAndThePrimalValueWithin1e6) {
  int optimal = 0;
  for (const one_sum& c : models) {
    const double lopt = log_optimum(c);
    for (const gpdual::engine_order order :
         {gpdual::engine_order::amd, gpdual::engine_order::camd}) {
      for (const gpdual::engine_method method :
           {gpdual::engine_method::standard, gpdual::engine_method::adaptive}) {
        SCOPED_TRACE("seed " + std::to_string(c.seed) +
                     (order == gpdual::engine_order::amd ? " amd" : " camd") +
                     (method == gpdual::engine_method::standard ? " standard" : " adaptive"));
        gpdual::solve_options o;
        o.order = order;
        o.method = method;
        o.diagnose = false;
        const gpdual::solve_result r = gpdual::solve(model_of(c), o);
        if (r.code != gpdual::optimal) continue;  // an honest 3 or 4 claims nothing
        ++optimal;
        const double dual = std::log(r.dual_objective) - lopt;
        EXPECT_LE(dual, rounding);
        EXPECT_GE(dual, -1e-6);
        // t / f_1(t) meets the constraint and multiplies the objective by f_1(t): an upper bound.
        ASSERT_EQ(r.constraint_values.size(), 1u);
        const double primal =
            std::log(r.primal_objective) + std::log(std::max(1.0, r.constraint_values[0])) - lopt;
        EXPECT_GE(primal, -rounding);
        EXPECT_LE(primal, 1e-6);
        EXPECT_LE(std::log(r.dual_objective),
                  std::log(r.primal_objective) + std::log(std::max(1.0, r.constraint_values[0])));
      }
    }
  }
  EXPECT_GE(optimal, 36);  // of 40 runs: the table's models are certified, not only refused
}

}  // namespace
