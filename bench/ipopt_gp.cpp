// A peer for the benchmarks: IPOPT (Debian's coinor-libipopt, MUMPS inside) on a model folder's GP in
// its convex form, with exact sparse derivatives. In x = ln t, with the objective's epigraph s:
//   minimize s  subject to  g_0(x, s) = sum over the objective's terms of exp(a_j x + ln c_j - s) <= 1
//                           g_k(x)    = sum over constraint k's terms of exp(a_j x + ln c_j) <= 1,
// whose Hessians are sums of e_j a_j a_jᵀ (a_j with -1 for s in g_0): as sparse as the terms, where
// the log form log g_k has a dense block per constraint. The optimum is exp(s).
//   ipopt_gp FOLDER [TOL]       prints {"status", "objective", "iterations", "seconds"} as JSON
#include <IpIpoptApplication.hpp>
#include <IpIpoptData.hpp>
#include <IpTNLP.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "lang/lang.hpp"

namespace {

namespace mt = gpdual::modeltext;
using Ipopt::Index;
using Ipopt::Number;

// A term of a block: ln c and its exponents, the last variable being s for the objective's terms.
struct gp_term {
  double lnc = 0.0;
  std::vector<std::pair<Index, double>> a;  // (variable 0..v, exponent), increasing variable
};

class gp_nlp : public Ipopt::TNLP {
 public:
  explicit gp_nlp(const mt::model& m) : v_(static_cast<Index>(m.variables.size())) {
    const auto add = [this](const mt::posynomial& f, bool of_objective) {
      std::vector<gp_term> block;
      for (const mt::term& t : f) {
        gp_term g;
        g.lnc = std::log(t.coef);
        for (const auto& [i, e] : t.exps) g.a.emplace_back(static_cast<Index>(i), e);
        if (of_objective) g.a.emplace_back(v_, -1.0);
        block.push_back(std::move(g));
      }
      blocks_.push_back(std::move(block));
    };
    add(m.objective, true);
    for (const mt::constraint& c : m.constraints) add(c.lhs, false);
    lay_out();
  }

  Number objective = NAN;
  Index iterations = 0;

  bool get_nlp_info(Index& n, Index& m, Index& nnz_jac, Index& nnz_h,
                    IndexStyleEnum& style) override {
    n = v_ + 1;
    m = static_cast<Index>(blocks_.size());
    nnz_jac = static_cast<Index>(jac_row_.size());
    nnz_h = static_cast<Index>(h_row_.size());
    style = C_STYLE;
    return true;
  }

  bool get_bounds_info(Index n, Number* xl, Number* xu, Index m, Number* gl,
                       Number* gu) override {
    for (Index i = 0; i < n; ++i) {
      xl[i] = -1e19;
      xu[i] = 1e19;
    }
    for (Index k = 0; k < m; ++k) {
      gl[k] = -1e19;
      gu[k] = 1.0;
    }
    return true;
  }

  // t = 1, and s just above ln f0(1), so that g_0 starts below 1.
  bool get_starting_point(Index n, bool, Number* x, bool, Number*, Number*, Index, bool,
                          Number*) override {
    for (Index i = 0; i < n; ++i) x[i] = 0.0;
    double f0 = 0.0;
    for (const gp_term& t : blocks_[0]) f0 += std::exp(t.lnc);
    x[v_] = std::log(f0) + 1.0;
    return true;
  }

  bool eval_f(Index, const Number* x, bool, Number& f) override {
    f = x[v_];
    return true;
  }

  bool eval_grad_f(Index n, const Number*, bool, Number* g) override {
    for (Index i = 0; i < n; ++i) g[i] = 0.0;
    g[v_] = 1.0;
    return true;
  }

  bool eval_g(Index, const Number* x, bool, Index m, Number* g) override {
    for (Index k = 0; k < m; ++k) {
      double sum = 0.0;
      for (const gp_term& t : blocks_[std::size_t(k)]) sum += std::exp(exponent(t, x));
      g[k] = sum;
    }
    return true;
  }

  bool eval_jac_g(Index, const Number* x, bool, Index, Index, Index* row, Index* col,
                  Number* values) override {
    if (values == nullptr) {
      std::copy(jac_row_.begin(), jac_row_.end(), row);
      std::copy(jac_col_.begin(), jac_col_.end(), col);
      return true;
    }
    std::fill(values, values + jac_row_.size(), 0.0);
    for (std::size_t k = 0; k < blocks_.size(); ++k)
      for (std::size_t j = 0; j < blocks_[k].size(); ++j) {
        const gp_term& t = blocks_[k][j];
        const double e = std::exp(exponent(t, x));
        const std::vector<Index>& at = jac_at_[k][j];
        for (std::size_t q = 0; q < t.a.size(); ++q) values[at[q]] += e * t.a[q].second;
      }
    return true;
  }

  bool eval_h(Index, const Number* x, bool, Number, Index, const Number* lambda, bool, Index,
              Index* row, Index* col, Number* values) override {
    if (values == nullptr) {
      std::copy(h_row_.begin(), h_row_.end(), row);
      std::copy(h_col_.begin(), h_col_.end(), col);
      return true;
    }
    std::fill(values, values + h_row_.size(), 0.0);
    for (std::size_t k = 0; k < blocks_.size(); ++k)
      for (std::size_t j = 0; j < blocks_[k].size(); ++j) {
        const gp_term& t = blocks_[k][j];
        const double w = lambda[k] * std::exp(exponent(t, x));
        const std::vector<Index>& at = h_at_[k][j];
        std::size_t q = 0;
        for (std::size_t p = 0; p < t.a.size(); ++p)
          for (std::size_t r = 0; r <= p; ++r) values[at[q++]] += w * t.a[p].second * t.a[r].second;
      }
    return true;
  }

  void finalize_solution(Ipopt::SolverReturn, Index, const Number* x, const Number*, const Number*,
                         Index, const Number*, const Number*, Number, const Ipopt::IpoptData* data,
                         Ipopt::IpoptCalculatedQuantities*) override {
    objective = std::exp(x[v_]);
    iterations = data != nullptr ? data->iter_count() : 0;
  }

 private:
  static double exponent(const gp_term& t, const Number* x) {
    double y = t.lnc;
    for (const auto& [i, e] : t.a) y += e * x[i];
    return y;
  }

  // The Jacobian's entries: each block's variables; the Hessian's: the lower triangle of the union
  // of the terms' a_j a_jᵀ patterns. Each term keeps where its products go.
  void lay_out() {
    std::unordered_map<std::int64_t, Index> h_index;
    const auto key = [](Index r, Index c) { return std::int64_t{r} << 32 | std::uint32_t(c); };
    jac_at_.resize(blocks_.size());
    h_at_.resize(blocks_.size());
    for (std::size_t k = 0; k < blocks_.size(); ++k) {
      std::unordered_map<Index, Index> j_index;
      for (const gp_term& t : blocks_[k]) {
        std::vector<Index> at, hat;
        for (const auto& [i, e] : t.a) {
          const auto [it, added] = j_index.try_emplace(i, static_cast<Index>(jac_row_.size()));
          if (added) {
            jac_row_.push_back(static_cast<Index>(k));
            jac_col_.push_back(i);
          }
          at.push_back(it->second);
        }
        for (std::size_t p = 0; p < t.a.size(); ++p)
          for (std::size_t r = 0; r <= p; ++r) {
            const Index hi = t.a[p].first, lo = t.a[r].first;  // increasing: hi >= lo
            const auto [it, added] =
                h_index.try_emplace(key(hi, lo), static_cast<Index>(h_row_.size()));
            if (added) {
              h_row_.push_back(hi);
              h_col_.push_back(lo);
            }
            hat.push_back(it->second);
          }
        jac_at_[k].push_back(std::move(at));
        h_at_[k].push_back(std::move(hat));
      }
    }
  }

  Index v_;
  std::vector<std::vector<gp_term>> blocks_;
  std::vector<Index> jac_row_, jac_col_, h_row_, h_col_;
  std::vector<std::vector<std::vector<Index>>> jac_at_, h_at_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: ipopt_gp FOLDER [TOL]\n");
    return 2;
  }
  const auto start = std::chrono::steady_clock::now();
  mt::model m;
  if (const std::string why = mt::from_files(argv[1], m); !why.empty()) {
    std::fprintf(stderr, "ipopt_gp: %s\n", why.c_str());
    return 1;
  }
  Ipopt::SmartPtr<gp_nlp> nlp = new gp_nlp(m);
  Ipopt::SmartPtr<Ipopt::IpoptApplication> app = IpoptApplicationFactory();
  app->Options()->SetNumericValue("tol", argc > 2 ? std::atof(argv[2]) : 1e-8);
  app->Options()->SetIntegerValue("max_iter", 3000);
  app->Options()->SetIntegerValue("print_level", 0);
  app->Options()->SetStringValue("sb", "yes");  // no banner
  app->Options()->SetStringValue("mu_strategy", "adaptive");
  if (app->Initialize() != Ipopt::Solve_Succeeded) return 1;
  const Ipopt::ApplicationReturnStatus status = app->OptimizeTNLP(nlp);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("{\"status\": %d, \"objective\": %.17g, \"iterations\": %d, \"seconds\": %.6f}\n",
              static_cast<int>(status), nlp->objective, static_cast<int>(nlp->iterations),
              seconds);
  return status == Ipopt::Solve_Succeeded || status == Ipopt::Solved_To_Acceptable_Level ? 0 : 3;
}
