// Supernodal LDLᵀ of M in the symbolic factor's order. L = Uᵀ: column k of L is row k of U. A
// supernode J is a run of columns f .. l where each column's first entry below the diagonal is in
// the next column, so that its part of L lies in the rows R_J = f .. l, then row l's columns of U:
// a dense r × c block (a few zeros allowed where the patterns differ). Each supernode is assembled
// from M, updated by the supernodes below it that reach its columns (left-looking: one dgemm per
// such supernode, or the dense ones gathered in panels, one dgemm a panel), factored in panels with
// every pivot tested as pull tests it, and written back into d and u in pull's form.
#include "dense/supernodal.hpp"

#include "dense/team.hpp"
#include "sparse/sparse.hpp"

#include <cblas.h>

#include <array>

namespace gpdual {

namespace {

// The constants below are the library's tuning record's (gpdual.hpp, solve_tuning).
constexpr i32 panel_width = tuning.panel_width;    // columns factored one by one, then a dgemm
constexpr i32 update_chunk = tuning.update_chunk;  // columns per dgemm of a trailing update
constexpr i64 loop_madds = tuning.loop_madds;      // smaller updates run as plain loops
// A supernode of at least batch_width columns takes the descendants that fill at least a quarter
// of its rows in panels of panel_columns columns, one dgemm a panel.
constexpr i32 batch_width = tuning.batch_width;
constexpr i32 panel_columns = tuning.panel_columns;
// Supernodes pay where much of the work lies in wide ones (measured: the dense updates then run
// several times faster); a factorization of sparse rows costs less by pull, whose rows need
// neither blocks to fill nor to write back.
constexpr i32 wide_columns = tuning.wide_columns;
constexpr double wide_share = tuning.wide_share;
constexpr double wide_least_madds = tuning.wide_least_madds;

// Sizes of a pattern's supernodes: count, entries of the dense blocks, the largest block.
struct shape {
  i32 ns = 0;
  i64 entries = 0, largest = 0;
};

i32 row_length(civec iu, i32 k) { return iu(k + 1) - iu(k); }

// Zeros a supernode of c columns may hold beside its entries of U, as a share of its block: the
// block then takes columns whose patterns differ slightly (relaxed supernodes), for wider dgemms.
double zero_share(i64 c) { return c <= 4 ? 1.0 : c <= 16 ? 0.8 : c <= 48 ? 0.1 : 0.05; }

// Supernodes: runs of rows f .. l of U where each row's first column is the next row, so that the
// rows of L's columns f .. l all lie in f .. l and row l's pattern. f(first, last) for each.
template <class F>
void for_each_supernode(i32 nn, civec iu, civec iju, civec ju, F f) {
  i32 first = 1;
  i64 entries = 0;  // of U's rows first .. k, their diagonals included
  for (i32 k = 1; k <= nn; ++k) {
    entries += 1 + row_length(iu, k);
    if (k < nn && row_length(iu, k) >= 1 && ju(iju(k)) == k + 1) {
      const i64 c = k + 1 - first + 1, r = c + row_length(iu, k + 1);
      const i64 block = c * r - c * (c - 1) / 2;
      const i64 zeros = block - (entries + 1 + row_length(iu, k + 1));
      if (static_cast<double>(zeros) <= zero_share(c) * static_cast<double>(block)) continue;
    }
    f(first, k);
    first = k + 1;
    entries = 0;
  }
}

shape shape_of(i32 nn, civec iu, civec iju, civec ju) {
  shape s;
  for_each_supernode(nn, iu, iju, ju, [&](i32 f, i32 l) {
    const i64 c = l - f + 1, r = c + row_length(iu, l);
    s.ns += 1;
    s.entries += r * c;
    if (r * c > s.largest) s.largest = r * c;
  });
  return s;
}

// Starts (in words of the work area) of the arrays, from the counts kept in its first words.
struct layout {
  i32 ns = 0, nn = 0;
  i64 entries = 0, largest = 0;
  i64 fst = 0, sn = 0, head = 0, next = 0, pos = 0, rel = 0, off = 0, piv = 0, lx = 0, tc = 0,
      tt = 0, e = 0;
};

layout lay_out(i32 nn, const shape& s) {
  layout w{.ns = s.ns, .nn = nn, .entries = s.entries, .largest = s.largest};
  w.fst = 4;  // word 1: ns and nn; words 2 and 3: entries and largest
  w.sn = w.fst + int_words(i64{s.ns} + 1);
  w.head = w.sn + int_words(nn);
  w.next = w.head + int_words(s.ns);
  w.pos = w.next + int_words(s.ns);
  w.rel = w.pos + int_words(s.ns);
  w.off = w.rel + int_words(nn);
  w.piv = w.off + s.ns + 1;
  w.lx = w.piv + nn;
  w.tc = w.lx + s.entries;
  w.tt = w.tc + s.largest;
  w.e = w.tt + s.largest;
  return w;
}

layout read_layout(area work) {
  const ivec head = work.ints(1, 2);
  const rvec sizes = work.reals(2, 2);
  return lay_out(head(2), {.ns = head(1),
                           .entries = static_cast<i64>(sizes(1)),
                           .largest = static_cast<i64>(sizes(2))});
}

bool worthwhile(i32 nn, civec iu, civec iju, civec ju) {
  double all = 0.0, wide = 0.0;
  for_each_supernode(nn, iu, iju, ju, [&](i32 f, i32 l) {
    double madds = 0.0;
    for (i32 k = f; k <= l; ++k) {
      const double len = row_length(iu, k);
      madds += len * (len + 1.0) / 2.0;
    }
    all += madds;
    if (l - f + 1 >= wide_columns) wide += madds;
  });
  return wide >= wide_least_madds && wide >= wide_share * all;
}

std::int64_t work_words(i32 nn, civec iu, civec iju, civec ju) {
  return lay_out(nn, shape_of(nn, iu, iju, ju)).e - 1;
}

void prepare(i32 nn, civec iu, civec iju, civec ju, area work) {
  blas_on_one_thread();
  const shape s = shape_of(nn, iu, iju, ju);
  const layout w = lay_out(nn, s);
  const ivec head = work.ints(1, 2);
  head(1) = s.ns;
  head(2) = nn;
  const rvec sizes = work.reals(2, 2);
  sizes(1) = static_cast<double>(s.entries);
  sizes(2) = static_cast<double>(s.largest);
  const ivec fst = work.ints(narrow(w.fst), s.ns + 1);
  const ivec sn = work.ints(narrow(w.sn), nn);
  const rvec off = work.reals(narrow(w.off), s.ns + 1);
  i32 j = 0;
  i64 at = 0;
  for_each_supernode(nn, iu, iju, ju, [&](i32 f, i32 l) {
    ++j;
    fst(j) = f;
    off(j) = static_cast<double>(at);
    for (i32 k = f; k <= l; ++k) sn(k) = j;
    at += i64{l - f + 1 + row_length(iu, l)} * (l - f + 1);
  });
  fst(s.ns + 1) = nn + 1;
  off(s.ns + 1) = static_cast<double>(at);
}

// The arrays of the work area and the pattern, for one factorization.
struct factor_state {
  solve_context& cx;
  civec iju, iu;
  ivec ju;
  ivec fst, sn, head, next, pos, rel;
  rvec off, piv;
  double* lx;
  double* tc;
  double* tt;

  // Supernode J's block: its rows, R_J = its columns f .. l, then row l's columns of U.
  i32 rows(i32 j) const {
    const i32 l = fst(j + 1) - 1;
    return l - fst(j) + 1 + iu(l + 1) - iu(l);
  }
  // R_J(i) for i >= c, as an array indexed by i (only when the block has such rows).
  const i32* below(i32 j) const {
    const i32 f = fst(j), l = fst(j + 1) - 1;
    return &ju(1) + (iju(l) - 1) - (l - f + 1);
  }
  double* block(i32 j) const { return lx + static_cast<i64>(off(j)); }
};

// Where supernode K meets J's columns: its rows p0 .. p1-1 lie in them, rows p0 .. of it in J's rows.
struct meeting {
  i32 k, fk, ck, rk, p0, p1;
  const i32* ri;  // ri[i] = R_K(i), i >= p0
};

meeting meet(const factor_state& s, i32 lj, i32 k) {
  meeting g{.k = k,
            .fk = s.fst(k),
            .ck = s.fst(k + 1) - s.fst(k),
            .rk = s.rows(k),
            .p0 = s.pos(k),
            .p1 = 0,
            .ri = s.below(k)};
  g.p1 = g.p0;
  while (g.p1 < g.rk && g.ri[g.p1] <= lj) ++g.p1;
  return g;
}

// K has been applied to J: it waits for the supernode of its next row, if it has one.
void pass_on(factor_state& s, i32 k, const meeting& g) {
  s.pos(k) = g.p1;
  if (g.p1 < g.rk) {
    const i32 target = s.sn(g.ri[g.p1]);
    s.next(k) = s.head(target);
    s.head(target) = k;
  }
}

// K's columns times their pivots times its rows p0 .. p1-1, subtracted from J's block at once.
void update_from(factor_state& s, i32 j, i32 fj, i32 rj, const meeting& g) {
  const i32 fk = g.fk, ck = g.ck, rk = g.rk, p0 = g.p0;
  const i32 a = g.p1 - p0, h = rk - p0;
  const i32* ri = g.ri;
  const double* lk = s.block(g.k);
  double* l = s.block(j);
  if (i64{h} * a * ck <= loop_madds) {
    for (i32 jj = 0; jj < a; ++jj) {
      double* col = l + i64{ri[p0 + jj] - fj} * rj;
      for (i32 t = 0; t < ck; ++t) {
        const double* lt = lk + i64{t} * rk;
        const double w = lt[p0 + jj] * s.piv(fk + t);
        if (w == 0.0) continue;
        for (i32 ii = jj; ii < h; ++ii) col[s.rel(ri[p0 + ii])] -= lt[p0 + ii] * w;
      }
    }
    return;
  }
  // T = K's rows p0 .. p1-1 times the pivots (a × ck); C = K's rows p0 .. times Tᵀ (h × a).
  for (i32 t = 0; t < ck; ++t) {
    const double dt = s.piv(fk + t);
    const double* lt = lk + i64{t} * rk + p0;
    double* tcol = s.tt + i64{t} * a;
    for (i32 jj = 0; jj < a; ++jj) tcol[jj] = lt[jj] * dt;
  }
  gemm_nt(s.cx.team, h, a, ck, 1.0, lk + p0, rk, s.tt, a, 0.0, s.tc, h);
  for (i32 jj = 0; jj < a; ++jj) {
    double* col = l + i64{ri[p0 + jj] - fj} * rj;
    const double* ccol = s.tc + i64{jj} * h;
    for (i32 ii = jj; ii < h; ++ii) col[s.rel(ri[p0 + ii])] -= ccol[ii];
  }
}

// Columns of descendants gathered in J's rows (the panel P in tc, r rows a column, with their
// pivots), applied together: J's block minus P D Pᵀ over its columns, by dgemm.
struct panel {
  i32 np = 0;
  std::array<double, panel_columns> piv{};
};

void gather(factor_state& s, i32 rj, const meeting& g, panel& pn) {
  const double* lk = s.block(g.k);
  for (i32 t = 0; t < g.ck; ++t) {
    double* pc = s.tc + i64{pn.np} * rj;
    for (i32 i = 0; i < rj; ++i) pc[i] = 0.0;
    const double* lt = lk + i64{t} * g.rk;
    for (i32 ii = g.p0; ii < g.rk; ++ii) pc[s.rel(g.ri[ii])] = lt[ii];
    pn.piv[static_cast<std::size_t>(pn.np)] = s.piv(g.fk + t);
    pn.np += 1;
  }
}

// Rows jj .. r-1 of columns jj .. c-1 of the block minus P's rows jj .. times Tᵀ, a chunk of
// columns at a time (the upper part of each chunk's diagonal square is computed and never read).
void subtract_products(dense_team* team, double* l, i32 r, i32 c, i32 from, const double* p,
                       i32 ldp, const double* t, i32 ldt, i32 k) {
  for (i32 jj = from; jj < c; jj += update_chunk) {
    const i32 w = jj + update_chunk < c ? update_chunk : c - jj;
    gemm_nt(team, r - jj, w, k, -1.0, p + jj, ldp, t + (jj - from), ldt, 1.0, l + i64{jj} * r + jj,
            r);
  }
}

void apply_panel(factor_state& s, double* l, i32 r, i32 c, panel& pn) {
  if (pn.np == 0) return;
  // T = P's first c rows times the pivots (c × np).
  for (i32 t = 0; t < pn.np; ++t) {
    const double dt = pn.piv[static_cast<std::size_t>(t)];
    const double* pc = s.tc + i64{t} * r;
    double* tcol = s.tt + i64{t} * c;
    for (i32 q = 0; q < c; ++q) tcol[q] = pc[q] * dt;
  }
  subtract_products(s.cx.team, l, r, c, 0, s.tc, r, s.tt, c, pn.np);
  pn.np = 0;
}

// Column j of the block: its pivot tested as pull tests it, the column scaled into L (or cleared
// when the pivot is replaced).
void take_pivot(factor_state& s, double* l, i32 r, i32 j, i32 k, rvec d, double tol, crvec sgn,
                i32& nbad, double& pmin) {
  double* col = l + i64{j} * r;
  const double dk = col[j];
  const double sg = sgn(k);
  const bool keep = keep_pivot(s.cx, s.ju, k, sg, dk, tol, nbad, pmin);
  if (keep) {
    const double inv = 1.0 / dk;
    d(k) = inv;
    s.piv(k) = dk;
    for (i32 i = j + 1; i < r; ++i) col[i] *= inv;
  } else {
    d(k) = sg;
    s.piv(k) = 0.0;
    for (i32 i = j + 1; i < r; ++i) col[i] = 0.0;
  }
}

// The block's own factorization: panels of columns, each column updated by the panel's earlier
// columns and its pivot taken, then the columns right of the panel updated by dgemm.
void factor_block(factor_state& s, i32 f, i32 c, i32 r, rvec d, double tol, crvec sgn, i32& nbad,
                  double& pmin) {
  double* l = s.block(s.sn(f));
  for (i32 j0 = 0; j0 < c; j0 += panel_width) {
    const i32 j1 = j0 + panel_width < c ? j0 + panel_width : c;
    for (i32 j = j0; j < j1; ++j) {
      // Column j minus the panel's earlier columns times their pivots times their row j.
      if (j > j0) {
        std::array<double, panel_width> w{};
        for (i32 t = j0; t < j; ++t)
          w[static_cast<std::size_t>(t - j0)] = l[i64{t} * r + j] * s.piv(f + t);
        cblas_dgemv(CblasColMajor, CblasNoTrans, r - j, j - j0, -1.0, l + i64{j0} * r + j, r,
                    w.data(), 1, 1.0, l + i64{j} * r + j, 1);
      }
      take_pivot(s, l, r, j, f + j, d, tol, sgn, nbad, pmin);
    }
    if (j1 == c) break;
    // T = the panel's rows j1 .. c-1 times its pivots ((c - j1) × nb).
    const i32 nb = j1 - j0, w = c - j1;
    for (i32 t = 0; t < nb; ++t) {
      const double dt = s.piv(f + j0 + t);
      const double* lt = l + i64{j0 + t} * r + j1;
      double* tcol = s.tt + i64{t} * w;
      for (i32 q = 0; q < w; ++q) tcol[q] = lt[q] * dt;
    }
    subtract_products(s.cx.team, l, r, c, j1, l + i64{j0} * r, r, s.tt, w, nb);
  }
}

void factor(solve_context& cx, i32 nn, rvec d, civec iju, ivec ju, civec iu, rvec u, area work,
            double tol, crvec sgn) {
  const layout w = read_layout(work);
  const i32 ns = w.ns;
  factor_state s{.cx = cx,
                 .iju = iju,
                 .iu = iu,
                 .ju = ju,
                 .fst = work.ints(narrow(w.fst), ns + 1),
                 .sn = work.ints(narrow(w.sn), nn),
                 .head = work.ints(narrow(w.head), ns),
                 .next = work.ints(narrow(w.next), ns),
                 .pos = work.ints(narrow(w.pos), ns),
                 .rel = work.ints(narrow(w.rel), nn),
                 .off = work.reals(narrow(w.off), ns + 1),
                 .piv = work.reals(narrow(w.piv), nn),
                 .lx = work.dw0 + w.lx,
                 .tc = work.dw0 + w.tc,
                 .tt = work.dw0 + w.tt};
  cx.pivot(2) = 0;
  i32 nbad = 0;
  double pmin = 1.0;
  for (i32 j = 1; j <= ns; ++j) s.head(j) = 0;

  for (i32 j = 1; j <= ns; ++j) {
    const i32 f = s.fst(j), lj = s.fst(j + 1) - 1, c = lj - f + 1, r = s.rows(j);
    for (i32 i = 0; i < c; ++i) s.rel(f + i) = i;
    if (c < r) {
      const i32* ri = s.below(j);
      for (i32 i = c; i < r; ++i) s.rel(ri[i]) = i;
    }
    double* l = s.block(j);
    for (i64 e = 0, ne = i64{r} * c; e < ne; ++e) l[e] = 0.0;
    for (i32 k = f; k <= lj; ++k) {
      double* col = l + i64{k - f} * r;
      col[k - f] = d(k);
      const i32 o = iju(k) - iu(k);
      for (i32 p = iu(k); p < iu(k + 1); ++p) col[s.rel(ju(o + p))] = u(p);
    }
    i32 k = s.head(j);
    s.head(j) = 0;
    panel pn;
    while (k != 0) {
      const i32 nk = s.next(k);
      const meeting g = meet(s, lj, k);
      const i32 h = g.rk - g.p0;
      if (c >= batch_width && 4 * h >= r) {
        if (pn.np + g.ck > panel_columns) apply_panel(s, l, r, c, pn);
        if (g.ck > panel_columns) {
          update_from(s, j, f, r, g);
        } else {
          gather(s, r, g, pn);
        }
      } else {
        // The direct update's dgemm works in tc and tt: the panel goes first.
        if (i64{h} * (g.p1 - g.p0) * g.ck > loop_madds) apply_panel(s, l, r, c, pn);
        update_from(s, j, f, r, g);
      }
      pass_on(s, k, g);
      k = nk;
    }
    apply_panel(s, l, r, c, pn);
    factor_block(s, f, c, r, d, tol, sgn, nbad, pmin);
    // Back into pull's form: u holds -L, row k of U being column k of L.
    for (i32 q = f; q <= lj; ++q) {
      const double* col = l + i64{q - f} * r;
      const i32 o = iju(q) - iu(q);
      for (i32 p = iu(q); p < iu(q + 1); ++p) u(p) = -col[s.rel(ju(o + p))];
    }
    // The supernode waits for the first supernode its rows below the block reach.
    s.pos(j) = c;
    if (c < r) {
      const i32 target = s.sn(s.below(j)[c]);
      s.next(j) = s.head(target);
      s.head(target) = j;
    }
  }

  if (nbad > 0) pivot_summary(cx, nbad, pmin);
}

}  // namespace

const supernodal_kernel& blas_supernodal_kernel() {
  static const supernodal_kernel k{worthwhile, work_words, prepare, factor};
  return k;
}

}  // namespace gpdual
