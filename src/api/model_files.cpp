#include "api/model_files.hpp"

#include <cstdint>
#include <utility>

#include "textio/textio.hpp"

namespace gpdual {

using i64 = std::int64_t;

std::map<std::string, std::string, std::less<>> model_files(const gp_model& g) {
  const std::size_t n = g.coefficients.size();
  const std::size_t objective = static_cast<std::size_t>(g.block_terms.front());
  std::string acoef, arowidx, acolumn, ccoef, terms;
  const i64 na = static_cast<i64>(objective) + g.term_start.back();
  acoef =
      std::to_string(g.variables + 1) + " " + std::to_string(n) + " " + std::to_string(na) + "\n";
  for (std::size_t j = 0; j < n; ++j) {
    const bool normal = j < objective;
    if (normal) {
      acoef += "1.0\n";
      arowidx += "1\n";
    }
    for (auto q = static_cast<std::size_t>(g.term_start[j]);
         q < static_cast<std::size_t>(g.term_start[j + 1]); ++q) {
      acoef += file_real(g.term_exponent[q]) + "\n";
      arowidx += std::to_string(i64{g.term_variable[q]} + 1) + "\n";
    }
    acolumn += std::to_string(g.term_start[j + 1] - g.term_start[j] + (normal ? 1 : 0)) + "\n";
    ccoef += file_real(g.coefficients[j]) + "\n";
  }
  terms = std::to_string(g.block_terms.size() - 1) + "\n";
  for (const std::int32_t t : g.block_terms) terms += std::to_string(t) + "\n";
  return {{"acoef.dat", std::move(acoef)},
          {"arowidx.dat", std::move(arowidx)},
          {"acolumn.dat", std::move(acolumn)},
          {"ccoef.dat", std::move(ccoef)},
          {"terms.dat", std::move(terms)}};
}

}  // namespace gpdual
