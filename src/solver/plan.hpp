// What the ordered set-up computes from the pattern alone, kept for the next solve of a model with
// the same pattern: the elimination order made admissible (perm, iperm, sgn), the symbolic
// factorization (iua, iu, iju, ju, and the work lists it leaves), and the position map of M's
// entries. The set-up compares the pattern it builds (A by columns, H, the rank-one blocks) with
// the one kept, and takes the kept results only when every entry agrees; otherwise it computes
// them and keeps the new ones. A record serves one solve at a time (busy: a solve that finds it
// taken runs without it).
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "gpdual/gpdual.hpp"

namespace gpdual {

struct symbolic_record {
  bool filled = false;
  // The key: the order asked for and the pattern the results are made from.
  engine_order order = engine_order::amd;
  std::int32_t m = 0, n = 0, q = 0, nm = 0;
  std::vector<std::int32_t> ih, jh, iac, jac, tb;
  // The results.
  std::vector<std::int32_t> perm, iperm, iua, iu, iju, ju, lnk, mrg, map;
  std::vector<double> sgn;
  std::int32_t nju = 0, nu = 0;
  bool admissible = false;
  const char* order_made = nullptr;  // the name of the order that made perm (a static text)
  // The exact words of the pool of the latest sized solve with the record, and the solves that
  // took the kept results.
  std::int64_t pool_words = 0;
  std::int64_t reuses = 0;
  std::mutex busy;
};

}  // namespace gpdual
