// The approximate minimum degree order of M's pattern through AMD's amd_2, whose arrays (0-based)
// are laid out in the pool words handed over by the solver set-up.
#include <amd.h>

#include <cstdint>

#include "order/order.hpp"

namespace gpdual {

namespace {

// amd_2 keeps the pattern in iw with elbow room: at least pfree + nn, and a fifth more of the
// pattern avoids repeated compressions (AMD's own choice in amd_order).
std::int64_t iw_length(i32 nn, std::int64_t nz) { return nz + nz / 5 + nn + 1; }

// Nine arrays of nn integers (pe, len, nv, next, last, head, elen, degree, w), then iw.
std::int64_t amd_work_words(i32 nn, std::int64_t nz) {
  const std::int64_t ints = 9 * std::int64_t{nn} + iw_length(nn, nz);
  return (ints - 1) / 2 + 1;
}

void amd_fill_order(i32 nn, civec im, civec jm, ivec order, area work) {
  const std::int64_t nz = im(nn + 1) - 1 - nn;  // every row holds its diagonal once
  const i32 iwlen = static_cast<i32>(iw_length(nn, nz));
  const ivec all = work.ints(1, 9 * nn + iwlen);
  i32* const p = &all(1);
  i32* const pe = p;
  i32* const len = p + nn;
  i32* const nv = p + 2 * nn;
  i32* const next = p + 3 * nn;
  i32* const last = p + 4 * nn;
  i32* const head = p + 5 * nn;
  i32* const elen = p + 6 * nn;
  i32* const degree = p + 7 * nn;
  i32* const w = p + 8 * nn;
  i32* const iw = p + 9 * nn;

  // The pattern without the diagonal and without repeated entries (amd_2 takes neither); w marks
  // the columns met in the current row. amd_2 sets up every array but pe, len and iw itself.
  for (i32 i = 0; i < nn; ++i) w[i] = -1;
  i32 pfree = 0;
  for (i32 i = 0; i < nn; ++i) {
    pe[i] = pfree;
    const i32 e1 = im(i + 1), e2 = im(i + 2);
    for (i32 e = e1; e < e2; ++e) {
      const i32 j = jm(e) - 1;
      if (j == i || w[j] == i) continue;
      w[j] = i;
      iw[pfree++] = j;
    }
    len[i] = pfree - pe[i];
  }

  double control[AMD_CONTROL], info[AMD_INFO];
  amd_defaults(control);
  amd_2(nn, pe, iw, len, iwlen, pfree, nv, next, last, head, elen, degree, w, control, info);
  for (i32 k = 0; k < nn; ++k) order(k + 1) = last[k] + 1;  // last[k]: the node eliminated k-th
}

constexpr elimination_order amd_mode{"amd", amd_work_words, amd_fill_order};

}  // namespace

const elimination_order& amd_elimination_order() { return amd_mode; }

const elimination_order* order_of(engine_order mode) {
  return mode == engine_order::amd ? &amd_mode : nullptr;
}

}  // namespace gpdual
