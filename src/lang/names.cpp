#include "lang/names.hpp"

#include <algorithm>
#include <charconv>
#include <map>

#include "lang/lexer.hpp"

namespace gpdual::modeltext {

namespace {
constexpr std::string_view keywords[] = {"variables", "variable", "const", "minimize", "maximize",
                                         "subject",   "for",      "sum",   "prod"};
}  // namespace

bool is_keyword(std::string_view s) {
  return std::find(std::begin(keywords), std::end(keywords), s) != std::end(keywords);
}

// "base[i,j,...]" into its base and indices; false for any other text.
bool split_indexed(std::string_view s, std::string& base, std::vector<std::int64_t>& ix) {
  const std::size_t lb = s.find('[');
  if (lb == std::string_view::npos || lb == 0 || s.back() != ']') return false;
  base = std::string(s.substr(0, lb));
  if (!ident_start(base[0]) || is_keyword(base) ||
      !std::all_of(base.begin(), base.end(), [](char c) { return ident_start(c) || digit(c); }))
    return false;
  ix.clear();
  std::size_t q = lb + 1;
  for (;;) {
    std::int64_t v = 0;
    const char* b = s.data() + q;
    const char* e = s.data() + s.size() - 1;
    const auto r = std::from_chars(b, e, v);
    if (r.ec != std::errc{} || r.ptr == b || (*b == '-' && r.ptr == b + 1) || v > 1'000'000'000 ||
        v < -1'000'000'000)
      return false;
    ix.push_back(v);
    q = static_cast<std::size_t>(r.ptr - s.data());
    if (q == s.size() - 1) return true;
    if (s[q] != ',') return false;
    ++q;
  }
}

// Splits the variables into runs; returns the position of the first name that does not fit (an
// element out of order, an incomplete array, a base used twice), or names.size() when all fit.
std::size_t name_runs(const std::vector<std::string>& names, std::vector<name_run>& runs) {
  runs.clear();
  std::map<std::string, int> seen;
  std::size_t v = 0;
  while (v < names.size()) {
    name_run run;
    run.first = v;
    std::vector<std::int64_t> ix;
    if (!split_indexed(names[v], run.base, ix)) {
      run.base = names[v];
      if (!seen.emplace(run.base, 0).second) return v;
      runs.push_back(run);
      ++v;
      continue;
    }
    if (!seen.emplace(run.base, 0).second) return v;
    // The extents from the first element and the extents seen along the run.
    std::size_t e = v;
    std::vector<std::vector<std::int64_t>> all;
    std::string b;
    std::vector<std::int64_t> jx;
    while (e < names.size() && split_indexed(names[e], b, jx) && b == run.base &&
           jx.size() == ix.size()) {
      all.push_back(jx);
      ++e;
    }
    for (std::size_t d = 0; d < ix.size(); ++d) {
      std::int64_t hi = ix[d];
      for (const auto& x : all) hi = std::max(hi, x[d]);
      run.dims.emplace_back(ix[d], hi);
    }
    // Element k of the array in row-major order must be name v + k.
    std::vector<std::int64_t> want = ix;
    for (std::size_t k = 0; k < all.size(); ++k) {
      if (all[k] != want) return v + k;
      for (std::size_t d = want.size(); d-- > 0;) {
        if (want[d] < run.dims[d].second) {
          ++want[d];
          break;
        }
        want[d] = run.dims[d].first;
      }
    }
    if (want != ix) return e < names.size() ? e : v;  // the array ends early
    run.count = all.size();
    runs.push_back(run);
    v = e;
  }
  return names.size();
}

std::string indices_text(const std::vector<std::int64_t>& ix) {
  std::string s = "[";
  for (std::size_t k = 0; k < ix.size(); ++k) s += (k ? "," : "") + std::to_string(ix[k]);
  return s + "]";
}

std::string extents_text(const std::vector<extent>& dims) {
  std::string s = "[";
  for (std::size_t k = 0; k < dims.size(); ++k)
    s += (k ? ", " : "") + std::to_string(dims[k].first) + ".." + std::to_string(dims[k].second);
  return s + "]";
}

}  // namespace gpdual::modeltext
