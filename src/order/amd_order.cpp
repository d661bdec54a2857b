// Minimum degree orders of M's pattern through SuiteSparse's amd_2 and camd_2, whose arrays
// (0-based) are laid out in the pool words handed over by the solver set-up.
#include <amd.h>
#include <camd.h>

#include <cstdint>

#include "order/fill.hpp"
#include "order/order.hpp"

namespace gpdual {

namespace {

// The pattern is kept in iw with elbow room: at least pfree + nn, and a fifth more of the pattern
// avoids repeated compressions (the choice of amd_order and camd_order).
i64 iw_length(i32 nn, i64 nz) { return nz + nz / 5 + nn + 1; }

// Eleven arrays of nn + 1 integers (pe, len, nv, next, last, head, elen, degree, w, and for camd
// the constraint sets and the bucket sets), then iw.
constexpr i64 arrays = 11;

}  // namespace

i64 md_work_words(i32 nn, i64 nz) {
  const i64 ints = arrays * (i64{nn} + 1) + iw_length(nn, nz);
  return int_words(ints);
}

namespace {

struct md_arrays {
  i32 *pe, *len, *nv, *next, *last, *head, *elen, *degree, *w, *cset, *bucket, *iw;
  i32 iwlen, pfree;
};

// Carves the arrays and copies the pattern into iw without the diagonal and without repeated
// entries (the routines take neither); w marks the columns met in the current row. The routines
// set up every array but pe, len and iw themselves.
md_arrays load_pattern(i32 nn, civec im, civec jm, area work) {
  const i64 nz = im(nn + 1) - 1 - nn;  // every row holds its diagonal once
  md_arrays a{};
  a.iwlen = static_cast<i32>(iw_length(nn, nz));
  const i32 stride = nn + 1;
  const ivec all = work.ints(1, static_cast<i32>(arrays) * stride + a.iwlen);
  i32* p = &all(1);
  for (i32** q : {&a.pe, &a.len, &a.nv, &a.next, &a.last, &a.head, &a.elen, &a.degree, &a.w,
                  &a.cset, &a.bucket}) {
    *q = p;
    p += stride;
  }
  a.iw = p;
  for (i32 i = 0; i < nn; ++i) a.w[i] = -1;
  i32 pfree = 0;
  for (i32 i = 0; i < nn; ++i) {
    a.pe[i] = pfree;
    const i32 e1 = im(i + 1), e2 = im(i + 2);
    for (i32 e = e1; e < e2; ++e) {
      const i32 j = jm(e) - 1;
      if (j == i || a.w[j] == i) continue;
      a.w[j] = i;
      a.iw[pfree++] = j;
    }
    a.len[i] = pfree - a.pe[i];
  }
  a.pfree = pfree;
  return a;
}

}  // namespace

namespace {

// AMD leaves out of its graph the rows with more than max(16, dense_rows·√nn) entries and places
// them last. Each elimination next to such a row revisits the row's list, so a row of d entries
// costs AMD about d² steps: a variable in a large share of the terms (the objective's variable of
// a family of gates), at 9·√nn entries, took more than half of AMD's time under its default
// factor of 10. Its place, last, is admissible; it keeps the factor as light.
constexpr double dense_rows = 8.0;

}  // namespace

// AMD on the whole pattern; the solver then moves each constraint row behind its terms.
const char* amd_fill_order(i32 nn, i32 /*nterms*/, civec im, civec jm, ivec order, area work) {
  md_arrays a = load_pattern(nn, im, jm, work);
  double control[AMD_CONTROL], info[AMD_INFO];
  amd_defaults(control);
  control[AMD_DENSE] = dense_rows;
  amd_2(nn, a.pe, a.iw, a.len, a.iwlen, a.pfree, a.nv, a.next, a.last, a.head, a.elen, a.degree,
        a.w, control, info);
  for (i32 k = 0; k < nn; ++k) order(k + 1) = a.last[k] + 1;  // last[k]: the node eliminated k-th
  return "amd";
}

namespace {

// CAMD with the term rows as the first set: all term rows, then the constraint rows ordered on
// the pattern their Schur complement A E⁻¹ Aᵀ has. The term pivots are those of the natural
// order's blocks, the constraint pivots those of a Cholesky factor of A E⁻¹ Aᵀ.
const char* camd_fill_order(i32 nn, i32 nterms, civec im, civec jm, ivec order, area work) {
  md_arrays a = load_pattern(nn, im, jm, work);
  for (i32 i = 0; i < nn; ++i) a.cset[i] = i < nterms ? 0 : 1;
  double control[CAMD_CONTROL], info[CAMD_INFO];
  camd_defaults(control);
  camd_2(nn, a.pe, a.iw, a.len, a.iwlen, a.pfree, a.nv, a.next, a.last, a.head, a.elen, a.degree,
         a.w, control, info, a.cset, a.bucket);
  for (i32 k = 0; k < nn; ++k) order(k + 1) = a.last[k] + 1;
  return "camd";
}

constexpr elimination_order amd_mode{"amd", md_work_words, amd_fill_order};
constexpr elimination_order camd_mode{"camd", md_work_words, camd_fill_order};

}  // namespace

const elimination_order& amd_elimination_order() { return amd_mode; }
const elimination_order& camd_elimination_order() { return camd_mode; }

const elimination_order* order_of(engine_order mode) {
  switch (mode) {
    case engine_order::amd:
      return &amd_mode;
    case engine_order::camd:
      return &camd_mode;
    case engine_order::nd:
      return &nd_elimination_order();
    case engine_order::automatic:
      return &automatic_elimination_order();
    case engine_order::natural:
      break;
  }
  return nullptr;
}

}  // namespace gpdual
