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

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <thread>

namespace gpdual {

namespace {

// The constants below are the library's tuning record's (gpdual.hpp, solve_tuning).
constexpr i32 panel_width = tuning.panel_width;    // columns factored, then a dgemm of the rest
// A block of wide_block columns or more is factored in panels of wide_panel columns: each
// trailing update then reads and writes the block's later columns a quarter as often, in dgemms
// of four times the depth.
constexpr i32 wide_block = 1024;
constexpr i32 wide_panel = 192;
constexpr i32 widest_panel = wide_panel > panel_width ? wide_panel : panel_width;
i32 width_of(i32 c) { return c >= wide_block ? wide_panel : panel_width; }
// Rows of a product whose places in J's block a scatter maps once, on the stack.
constexpr i32 positions_most = 2048;
constexpr i32 update_chunk = tuning.update_chunk;  // columns per dgemm of a trailing update
// Columns per dgemm of a descendant's product (update_from): each takes the product's rows from
// its first column down, so that little of the upper part the block does not take is computed.
constexpr i32 product_chunk = 64;
constexpr i64 loop_madds = tuning.loop_madds;      // smaller updates run as plain loops
// A supernode of at least batch_width columns takes the descendants that fill at least a quarter
// of its rows in panels of panel_columns columns, one dgemm a panel.
constexpr i32 batch_width = tuning.batch_width;
constexpr i32 panel_columns = tuning.panel_columns;
constexpr i32 leaf_columns = tuning.leaf_columns;  // columns of a panel factored one by one (by dgemv)
// A supernode of the top of the tree with at least row_least rows and row_updates updates is
// updated by the team in blocks of its rows, each block by one thread: about blocks_per_thread
// blocks a thread, of row_block_least to row_block_most rows (multiples of tile_multiple, which
// the dgemm kernels' register tiles divide).
constexpr i32 row_block_most = tuning.row_block_most;
constexpr i32 row_block_least = tuning.row_block_least;
constexpr i32 tile_multiple = 8;
constexpr i32 blocks_per_thread = tuning.blocks_per_thread;
constexpr i32 row_least = 2 * row_block_least;
constexpr i32 row_updates = tuning.row_updates;
// ... and at least this many multiply-adds of updates a thread: less is over before the team's
// threads have taken their blocks (the same sums either way).
constexpr double least_row_madds = 4.0 * tuning.least_part_madds;
// A large supernode's own factorization on the team (block_graph) updates blocks of rows of a
// panel's columns, a few blocks a thread, of at least this many rows.
constexpr i32 graph_rows_least = 64;
constexpr i32 graph_ahead = 2;  // the panels after each that its U tasks update
constexpr i64 columns_least = tuning.columns_least;  // block entries filled and written back by the team
static_assert(row_block_least % tile_multiple == 0 && row_block_most >= row_block_least);
// Supernodes pay where much of the work lies in wide ones (measured: the dense updates then run
// several times faster); a factorization of sparse rows costs less by pull, whose rows need
// neither blocks to fill nor to write back.
constexpr i32 wide_columns = tuning.wide_columns;
constexpr double wide_share = tuning.wide_share;
constexpr double wide_least_madds = tuning.wide_least_madds;
// ... and, on a lighter factor, where most of the work lies in one dense block this wide (a
// monomial over many variables makes their rows one clique): pull takes it a row at a time, dgemm
// about twice as fast from these sizes on (measured on the relaxation GPs of the diagnosis).
constexpr i32 dense_columns = 128;
constexpr double dense_least_madds = 1e6;

// Sizes of a pattern's supernodes: count, entries of the dense blocks, the largest block, and the
// rows below the blocks (a bound on the updates of one supernode by another: each takes at least
// one of the updating supernode's rows below its block).
struct shape {
  i32 ns = 0;
  i64 entries = 0, largest = 0, below = 0, widest = 0;
};

i32 row_length(civec iu, i32 k) { return iu(k + 1) - iu(k); }

// Zeros a supernode of c columns may hold beside its entries of U, as a share of its block: the
// block then takes columns whose patterns differ slightly (relaxed supernodes), for wider dgemms.
double zero_share(i64 c) { return c <= 4 ? 1.0 : c <= 16 ? 0.8 : c <= 48 ? 0.1 : 0.05; }

// A tall run: rows whose columns of L reach tall_rows rows or more may join the rows after them
// up to the end of a dense block above them while the zeros stay under tall_share, of the merged
// block and of its first column (amalgamation: a chain of narrow supernodes below a dense front
// becomes part of the front, factored by the team as one block instead of one after the other).
constexpr i64 tall_rows = 512;
constexpr double tall_share = 0.1;

// The parent of row k in the elimination tree: the first column of its row of U (0: a root).
i32 parent_of(civec iu, civec iju, civec ju, i32 k) {
  return row_length(iu, k) >= 1 ? ju(iju(k)) : 0;
}

// The last row l of the longest tall run first .. l: every row before l has its parent in the run
// (so the columns' rows lie in the run and row l's pattern), l's parent is not l + 1 (the run ends
// where the tree's path leaves it), and the zeros stay under tall_share of the block and of the
// first column's rows. first when there is none.
i32 tall_run_end(i32 nn, civec iu, civec iju, civec ju, i32 first) {
  const i64 own = 1 + row_length(iu, first);  // column first's entries
  if (own < tall_rows) return first;
  const double reach = static_cast<double>(own) / (1.0 - tall_share);
  i64 entries = 0;
  i32 highest = 0;  // the highest parent of the rows first .. k-1
  i32 last = first;
  for (i32 k = first; k <= nn && static_cast<double>(k - first + 1) <= reach; ++k) {
    entries += 1 + row_length(iu, k);
    const i32 up = parent_of(iu, iju, ju, k);
    if (highest <= k && up != k + 1) {
      const i64 c = k - first + 1, r = c + row_length(iu, k);
      const i64 block = c * r - c * (c - 1) / 2, zeros = block - entries;
      if (static_cast<double>(r) <= reach &&
          static_cast<double>(zeros) <= tall_share * static_cast<double>(block))
        last = k;
    }
    if (up == 0) break;
    if (up > highest) highest = up;
  }
  return last;
}

// A tall run may also hold short rows (short_entries entries or fewer: a term's row beside its few
// variables' rows, the variables' rows dense), their zeros within interleaved_share of the block;
// the other rows' zeros stay under tall_share of their columns. Tried where no tall run of dense
// rows alone is found; it may start at up to short_prefix short rows.
constexpr i64 short_entries = 8;
constexpr double interleaved_share = 0.25;
constexpr i32 short_prefix = 8;

i32 interleaved_run_end(i32 nn, civec iu, civec iju, civec ju, i32 first) {
  const i64 own = 1 + row_length(iu, first);
  if (own > short_entries && own < tall_rows) return first;
  // The highest l + len(l) of the run's last row l: each row k that is not short keeps
  // (l - k + 1 + len(l)) (1 - tall_share) <= its entries.
  double bound = -1.0;
  i64 entries = 0;
  i32 highest = 0;
  i32 last = first;
  for (i32 k = first; k <= nn; ++k) {
    const i64 ek = 1 + row_length(iu, k);
    if (ek > short_entries) {
      const double b = static_cast<double>(k - 1) + static_cast<double>(ek) / (1.0 - tall_share);
      if (bound < 0.0 || b < bound) bound = b;
    }
    if (bound < 0.0 ? k - first >= short_prefix : static_cast<double>(k) > bound) break;
    entries += ek;
    const i32 up = parent_of(iu, iju, ju, k);
    if (highest <= k && up != k + 1 && bound >= 0.0) {
      const i64 c = k - first + 1, r = c + row_length(iu, k);
      const i64 block = c * r - c * (c - 1) / 2, zeros = block - entries;
      if (r >= tall_rows && static_cast<double>(k + row_length(iu, k)) <= bound &&
          static_cast<double>(zeros) <= interleaved_share * static_cast<double>(block))
        last = k;
    }
    if (up == 0) break;
    if (up > highest) highest = up;
  }
  return last;
}

// Supernodes: runs of rows f .. l of U where each row's first column is the next row, so that the
// rows of L's columns f .. l all lie in f .. l and row l's pattern, or a tall run that reaches
// further. f(first, last) for each.
template <class F>
void for_each_supernode(i32 nn, civec iu, civec iju, civec ju, F f) {
  i32 first = 1, tall = 1;
  i64 entries = 0;  // of U's rows first .. k, their diagonals included
  for (i32 k = 1; k <= nn; ++k) {
    if (k == first) {
      tall = tall_run_end(nn, iu, iju, ju, first);
      if (tall == first) tall = interleaved_run_end(nn, iu, iju, ju, first);
    }
    entries += 1 + row_length(iu, k);
    if (k < nn && row_length(iu, k) >= 1 && ju(iju(k)) == k + 1) {
      const i64 c = k + 1 - first + 1, r = c + row_length(iu, k + 1);
      const i64 block = c * r - c * (c - 1) / 2;
      const i64 zeros = block - (entries + 1 + row_length(iu, k + 1));
      if (static_cast<double>(zeros) <= zero_share(c) * static_cast<double>(block)) continue;
    }
    if (tall > k) k = tall;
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
    s.below += r - c;
    if (c > s.widest) s.widest = c;
    if (r * c > s.largest) s.largest = r * c;
  });
  return s;
}

// The work areas of the threads beside the caller (dgemm's operands of one supernode and the
// positions of its rows) hold the supernodes whose blocks have at most this many entries; larger
// ones are factored by the caller, with the team on their products. An eighth of the factor's
// entries over the threads keeps the areas of all threads under a quarter of the factor.
i64 worker_block(const shape& s, i32 threads) {
  if (threads <= 1) return 0;
  const i64 part = s.entries / (8 * i64{threads});
  return part < s.largest ? part : s.largest;
}

// Starts (in words of the work area) of the arrays, from the counts kept in its first words.
struct layout {
  i32 ns = 0, nn = 0, threads = 1, subtrees = 0;
  i64 entries = 0, largest = 0, below = 0, cap = 0;
  i64 fst = 0, sn = 0, head = 0, next = 0, pos = 0, rel = 0, off = 0, piv = 0, par = 0, ls = 0,
      lk = 0, lp = 0, lq = 0, ord = 0, rst = 0, flag = 0, tested = 0, sub = 0, lx = 0, tc = 0,
      tt = 0, wrel = 0, wtc = 0, wrow = 0, row_words = 0, so = 0, sx = 0, e = 0;
};

layout lay_out(i32 nn, const shape& s, i32 threads) {
  layout w{.ns = s.ns,
           .nn = nn,
           .threads = threads,
           .entries = s.entries,
           .largest = s.largest,
           .below = s.below,
           .cap = worker_block(s, threads)};
  w.fst = 7;  // words 1, 2: ns, nn, threads, subtrees; 3 .. 6: entries, largest, below, widest
  w.sn = w.fst + int_words(i64{s.ns} + 1);
  w.head = w.sn + int_words(nn);
  w.next = w.head + int_words(s.ns);
  w.pos = w.next + int_words(s.ns);
  w.rel = w.pos + int_words(s.ns);
  w.par = w.rel + int_words(nn);
  w.ls = w.par + int_words(s.ns);
  w.lk = w.ls + int_words(i64{s.ns} + 1);
  w.lp = w.lk + int_words(s.below + 1);
  w.lq = w.lp + int_words(s.below + 1);
  w.ord = w.lq + int_words(s.below + 1);
  w.rst = w.ord + int_words(s.ns);
  w.flag = w.rst + int_words(i64{s.ns} + 2);
  w.off = w.flag + int_words(nn);
  w.piv = w.off + s.ns + 1;
  w.tested = w.piv + nn;
  w.sub = w.tested + nn;
  w.lx = w.sub + s.ns;
  w.tc = w.lx + s.entries;
  w.tt = w.tc + s.largest;
  w.wrel = w.tt + s.largest;
  w.wtc = w.wrel + int_words(nn) * (threads - 1);
  w.wrow = w.wtc + 2 * w.cap * (threads - 1);
  // Each thread's part of a supernode updated by rows (update_rows): two blocks of rows of the
  // panel's width (the gathered panel, a product) and the widest supernode's columns of it (the
  // panel's or a product's second operand).
  w.row_words =
      threads > 1 ? (2 * row_block_most + 2 * tile_multiple + s.widest) * panel_columns : 0;
  // The solves' vectors (solve_vectors): where each supernode's begins, and one entry a row of
  // each block.
  w.so = w.wrow + w.row_words * threads;
  w.sx = w.so + int_words(i64{s.ns} + 1);
  w.e = w.sx + nn + s.below;
  return w;
}

layout read_layout(area work) {
  const ivec head = work.ints(1, 4);
  const rvec sizes = work.reals(3, 4);
  layout w = lay_out(head(2),
                     {.ns = head(1),
                      .entries = static_cast<i64>(sizes(1)),
                      .largest = static_cast<i64>(sizes(2)),
                      .below = static_cast<i64>(sizes(3)),
                      .widest = static_cast<i64>(sizes(4))},
                     head(3));
  w.subtrees = head(4);
  return w;
}

i32 threads_of(i32 threads) { return threads > 1 ? threads : 1; }

bool worthwhile(i32 nn, civec iu, civec iju, civec ju) {
  double all = 0.0, wide = 0.0, dense = 0.0;
  for_each_supernode(nn, iu, iju, ju, [&](i32 f, i32 l) {
    double madds = 0.0;
    for (i32 k = f; k <= l; ++k) {
      const double len = row_length(iu, k);
      madds += len * (len + 1.0) / 2.0;
    }
    all += madds;
    if (l - f + 1 >= wide_columns) wide += madds;
    if (l - f + 1 >= dense_columns && madds > dense) dense = madds;
  });
  if (dense >= dense_least_madds && dense >= 0.5 * all) return true;
  return wide >= wide_least_madds && wide >= wide_share * all;
}

std::int64_t work_words(i32 threads, i32 nn, civec iu, civec iju, civec ju) {
  return lay_out(nn, shape_of(nn, iu, iju, ju), threads_of(threads)).e - 1;
}

// The arrays of the work area and the pattern, for one factorization on one thread: rel, tc and
// tt are the thread's own, team the threads of its products (nullptr: the thread alone).
struct factor_state {
  civec iju, iu, ju;
  ivec fst, sn, head, next, pos, rel, ls, lk, lp, lq, ord, rst, flag;
  rvec off, piv, tested;
  double* lx;
  double* tc;
  double* tt;
  double* wrow;  // the parts' areas of update_rows, row_words each
  i64 row_words;
  i64 largest;  // words of tc and of tt
  i32 threads;  // the threads the work area is laid out for
  dense_team* team = nullptr;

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

factor_state state_of(const layout& w, civec iju, civec ju, civec iu, area work) {
  const i32 ns = w.ns, nn = w.nn;
  return {.iju = iju,
          .iu = iu,
          .ju = ju,
          .fst = work.ints(narrow(w.fst), ns + 1),
          .sn = work.ints(narrow(w.sn), nn),
          .head = work.ints(narrow(w.head), ns),
          .next = work.ints(narrow(w.next), ns),
          .pos = work.ints(narrow(w.pos), ns),
          .rel = work.ints(narrow(w.rel), nn),
          .ls = work.ints(narrow(w.ls), ns + 1),
          .lk = work.ints(narrow(w.lk), narrow(w.below + 1)),
          .lp = work.ints(narrow(w.lp), narrow(w.below + 1)),
          .lq = work.ints(narrow(w.lq), narrow(w.below + 1)),
          .ord = work.ints(narrow(w.ord), ns),
          .rst = work.ints(narrow(w.rst), ns + 2),
          .flag = work.ints(narrow(w.flag), nn),
          .off = work.reals(narrow(w.off), ns + 1),
          .piv = work.reals(narrow(w.piv), nn),
          .tested = work.reals(narrow(w.tested), nn),
          .lx = work.dw0 + w.lx,
          .tc = work.dw0 + w.tc,
          .tt = work.dw0 + w.tt,
          .wrow = work.dw0 + w.wrow,
          .row_words = w.row_words,
          .largest = w.largest,
          .threads = w.threads};
}

// Where supernode K meets J's columns: its rows p0 .. p1-1 lie in them, rows p0 .. of it in J's rows.
struct meeting {
  i32 k, fk, ck, rk, p0, p1;
  const i32* ri;  // ri[i] = R_K(i), i >= p0
};

meeting meet(const factor_state& s, i32 lj, i32 k, i32 p0) {
  meeting g{.k = k,
            .fk = s.fst(k),
            .ck = s.fst(k + 1) - s.fst(k),
            .rk = s.rows(k),
            .p0 = p0,
            .p1 = p0,
            .ri = s.below(k)};
  // The rows of K ascend: the first past lj by halving.
  i32 hi = g.rk;
  while (g.p1 < hi) {
    const i32 mid = g.p1 + (hi - g.p1) / 2;
    if (g.ri[mid] <= lj) {
      g.p1 = mid + 1;
    } else {
      hi = mid;
    }
  }
  return g;
}

// Update q of the lists: its supernode K, where it meets its J (rows lp(q) .. lq(q)-1 of K).
meeting listed(const factor_state& s, i32 q) {
  const i32 k = s.lk(q), fk = s.fst(k), ck = s.fst(k + 1) - fk;
  return {
      .k = k, .fk = fk, .ck = ck, .rk = s.rows(k), .p0 = s.lp(q), .p1 = s.lq(q), .ri = s.below(k)};
}

// Brings the data of update q into the cache ahead of its turn, in stages: at q + 8 the update's
// place in the supernodes' arrays, at q + 4 its rows' place in the pattern, its first column's
// values and pivot, at q + 2 its rows. The updates of a supernode come from all over the factor (a
// root takes the few entries of thousands of small supernodes), each first touched in its turn
// otherwise. Inlined where it is called: a call of a function that only prefetches may be dropped
// as one without effects.
[[gnu::always_inline]] inline void prefetch_update(const factor_state& s, i32 q, i32 end) {
  if (q + 8 < end) {
    const i32 k = s.lk(q + 8);
    __builtin_prefetch(&s.fst(k));
    __builtin_prefetch(&s.off(k));
  }
  if (q + 4 < end) {
    const i32 k = s.lk(q + 4), l = s.fst(k + 1) - 1;
    __builtin_prefetch(&s.iu(l));
    __builtin_prefetch(&s.iju(l));
    __builtin_prefetch(&s.piv(s.fst(k)));
    __builtin_prefetch(s.block(k) + s.lp(q + 4));
  }
  if (q + 2 < end) {
    const i32 k = s.lk(q + 2);
    __builtin_prefetch(s.below(k) + s.lp(q + 2));
  }
}

// The updates of every supernode J, in the order of a factorization that takes the supernodes one
// by one (supernode K, once applied to J, waits in the list of the supernode of its next row): the
// list of J is ls(J) .. ls(J+1)-1 of (lk, lp), K and its first row in J. A factorization that runs
// independent subtrees at once then applies the same updates in the same order.
void list_updates(const factor_state& s, i32 ns) {
  for (i32 j = 1; j <= ns; ++j) s.head(j) = 0;
  i32 np = 0;
  for (i32 j = 1; j <= ns; ++j) {
    const i32 lj = s.fst(j + 1) - 1, c = lj - s.fst(j) + 1, r = s.rows(j);
    s.ls(j) = np + 1;
    i32 k = s.head(j);
    s.head(j) = 0;
    while (k != 0) {
      const i32 nk = s.next(k);
      const meeting g = meet(s, lj, k, s.pos(k));
      np += 1;
      s.lk(np) = k;
      s.lp(np) = g.p0;
      s.lq(np) = g.p1;
      s.pos(k) = g.p1;
      if (g.p1 < g.rk) {
        const i32 target = s.sn(g.ri[g.p1]);
        s.next(k) = s.head(target);
        s.head(target) = k;
      }
      k = nk;
    }
    s.pos(j) = c;
    if (c < r) {
      const i32 target = s.sn(s.below(j)[c]);
      s.next(j) = s.head(target);
      s.head(target) = j;
    }
  }
  s.ls(ns + 1) = np + 1;
}

// The order of the supernodes on w.threads threads: ord(rst(q)) .. ord(rst(q+1)-1) are the
// supernodes of independent subtree q, q = 1 .. subtrees (the heaviest first), each factored by one
// thread; ord(rst(subtrees+1)) .. ord(ns) the rest (the top of the tree: ancestors of the subtrees
// and the supernodes too large for a thread's work area), factored by the caller after them, with
// the team on their products. Subtrees are split from the top (the heaviest gives its root to the
// top and its children to the list) until none has more than half a thread's share of the work,
// so that threads that take the next subtree as they finish end within about half a share of each
// other. Work is pull's multiply-adds. Returns the number of subtrees; with one thread 0, every
// supernode the top's, in their own order. par and sub: the parents and the subtrees' work.
i32 order_supernodes(const factor_state& s, const layout& w, ivec par, rvec sub) {
  const i32 ns = w.ns;
  const ivec top = s.rel, child = s.head, sibling = s.next, heap = s.pos, group = s.head;
  for (i32 j = 1; j <= ns; ++j) {
    const i32 c = s.fst(j + 1) - s.fst(j), r = s.rows(j);
    par(j) = c < r ? s.sn(s.below(j)[c]) : 0;
  }
  i32 nh = 0;
  if (w.threads > 1) {
    for (i32 j = 1; j <= ns; ++j) {
      const i32 f = s.fst(j), l = s.fst(j + 1) - 1, c = l - f + 1, r = s.rows(j);
      double own = 0.0;
      for (i32 k = f; k <= l; ++k) {
        const double len = row_length(s.iu, k);
        own += len * (len + 1.0) / 2.0;
      }
      sub(j) = own;
      top(j) = i64{r} * c > w.cap ? 1 : 0;
      child(j) = 0;
    }
    for (i32 j = 1; j <= ns; ++j) {
      if (par(j) == 0) continue;
      sub(par(j)) += sub(j);
      if (top(j) != 0) top(par(j)) = 1;
    }
    for (i32 j = ns; j >= 1; --j) {
      if (par(j) == 0) continue;
      sibling(j) = child(par(j));
      child(par(j)) = j;
    }
    // A heap of the subtrees, the heaviest first (of equal ones the first).
    const auto lighter = [&sub](i32 a, i32 b) {
      return sub(a) < sub(b) || (sub(a) == sub(b) && a > b);
    };
    double total = 0.0;
    for (i32 j = 1; j <= ns; ++j) {
      if (top(j) != 0 || (par(j) != 0 && top(par(j)) == 0)) continue;
      heap(++nh) = j;
      total += sub(j);
    }
    i32* h = &heap(1);
    std::make_heap(h, h + nh, lighter);
    while (nh > 0) {
      const i32 j = h[0];
      if (child(j) == 0 || sub(j) <= total / (2.0 * w.threads)) break;
      std::pop_heap(h, h + nh, lighter);
      nh -= 1;
      top(j) = 1;
      total -= sub(j);
      for (i32 k = child(j); k != 0; k = sibling(k)) {
        h[nh++] = k;
        std::push_heap(h, h + nh, lighter);
        total += sub(k);
      }
    }
    std::sort(h, h + nh, [&lighter](i32 a, i32 b) { return lighter(b, a); });
    for (i32 j = 1; j <= ns; ++j) group(j) = 0;
    for (i32 q = 1; q <= nh; ++q) group(heap(q)) = q;
    for (i32 j = ns; j >= 1; --j) {
      if (top(j) != 0) {
        group(j) = nh + 1;
      } else if (group(j) == 0) {
        group(j) = group(par(j));
      }
    }
  } else {
    for (i32 j = 1; j <= ns; ++j) group(j) = 1;
  }
  // Each group's supernodes in their own order, the groups one after the other.
  const i32 groups = nh + 1;
  for (i32 q = 1; q <= groups + 1; ++q) s.rst(q) = 0;
  for (i32 j = 1; j <= ns; ++j) s.rst(group(j) + 1) += 1;
  s.rst(1) = 1;
  for (i32 q = 1; q <= groups; ++q) s.rst(q + 1) += s.rst(q);
  for (i32 j = 1; j <= ns; ++j) s.ord(s.rst(group(j))++) = j;
  for (i32 q = groups; q >= 2; --q) s.rst(q) = s.rst(q - 1);
  s.rst(1) = 1;
  return nh;
}

// col[rel(ri[ii])] -= src[ii], ii = from .. to-1: a descendant's rows (ascending rows of J's block)
// scattered into a column of J's block. The rows from the first of a run that lands on consecutive
// rows of the block to the last (found by halving: rel rises along ri) are subtracted at once.
void scatter_subtract(const factor_state& s, double* col, const i32* ri, const double* src,
                      i32 from, i32 to) {
  if (from >= to) return;
  const i32 last = s.rel(ri[to - 1]);
  i32 lo = from, hi = to - 1;  // the first row from which the rest is consecutive lies in lo .. hi
  while (lo < hi) {
    const i32 mid = lo + (hi - lo) / 2;
    if (last - s.rel(ri[mid]) == to - 1 - mid) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  for (i32 ii = from; ii < lo; ++ii) col[s.rel(ri[ii])] -= src[ii];
  double* dst = col + s.rel(ri[lo]);
  const double* from_src = src + lo;
  for (i32 q = 0, n = to - lo; q < n; ++q) dst[q] -= from_src[q];
}

// C = K's rows p0 .. times Tᵀ (h × a, in tc) subtracted from J's block, split by rows of C: each
// part its rows of the product and their entries of the block (a row of C lands in one row of J).
struct product_update {
  const factor_state& s;
  const double* lk;  // K's rows p0 .. of its block (rk rows a column)
  double* l;
  const i32* ri;  // ri[i] = R_K(p0 + i)
  i32 fj, rj, h, a, ck, rk, parts;
};

void product_update_part(void* arg, int part) {
  const product_update& pu = *static_cast<const product_update*>(arg);
  const row_range rows = rows_of_part(pu.h, pu.parts, part);
  const i32 i0 = rows.first, i1 = rows.end;
  if (i0 >= i1) return;
  const factor_state& s = pu.s;
  const i32 h = pu.h;
  // The part's rows' places in J's block (when they fit the map), and the first row lo from which
  // they are consecutive.
  std::array<i32, positions_most> at;
  const bool mapped = i1 - i0 <= positions_most;
  i32 lo = i1 - 1;
  if (mapped) {
    for (i32 ii = i0; ii < i1; ++ii) at[static_cast<std::size_t>(ii - i0)] = s.rel(pu.ri[ii]);
    const i32* pos = at.data() - i0;
    while (lo > i0 && pos[lo - 1] == pos[lo] - 1) --lo;
  }
  // Only the rows of C at or below each chunk's first column land in J (its row ii in J's column
  // jj when ii >= jj): a chunk of columns takes the rows from its first on.
  for (i32 j0 = 0; j0 < pu.a && j0 < i1; j0 += product_chunk) {
    const i32 w = j0 + product_chunk < pu.a ? product_chunk : pu.a - j0;
    const i32 first = j0 > i0 ? j0 : i0;
    cblas_dgemm(CblasColMajor, CblasNoTrans, CblasTrans, i1 - first, w, pu.ck, 1.0, pu.lk + first,
                pu.rk, s.tt + j0, pu.a, 0.0, s.tc + i64{j0} * h + first, h);
    for (i32 jj = j0; jj < j0 + w && jj < i1; ++jj) {
      double* col = pu.l + i64{pu.ri[jj] - pu.fj} * pu.rj;
      const double* ccol = s.tc + i64{jj} * h;
      const i32 from = jj > i0 ? jj : i0;
      if (!mapped) {
        scatter_subtract(s, col, pu.ri, ccol, from, i1);
        continue;
      }
      // scatter_subtract's sums, the places read from the map.
      const i32* pos = at.data() - i0;
      const i32 mid = from > lo ? from : lo;
      for (i32 ii = from; ii < mid; ++ii) col[pos[ii]] -= ccol[ii];
      double* dst = col + pos[mid];
      const double* src = ccol + mid;
      for (i32 q = 0, n = i1 - mid; q < n; ++q) dst[q] -= src[q];
    }
  }
}

// K's columns times their pivots times its rows p0 .. p1-1, subtracted from J's block at once.
void update_from(const factor_state& s, i32 j, i32 fj, i32 rj, const meeting& g) {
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
  product_update pu{.s = s,
                    .lk = lk + p0,
                    .l = l,
                    .ri = ri + p0,
                    .fj = fj,
                    .rj = rj,
                    .h = h,
                    .a = a,
                    .ck = ck,
                    .rk = rk,
                    .parts = product_parts(s.team, h, a, ck)};
  if (pu.parts > 1) {
    s.team->run(pu.parts, product_update_part, &pu);
  } else {
    product_update_part(&pu, 0);
  }
}

// Columns of descendants gathered in J's rows (the panel P in tc, r rows a column, with their
// pivots), applied together: J's block minus P D Pᵀ over its columns, by dgemm.
struct panel {
  i32 np = 0;
  std::array<double, panel_columns> piv;  // the first np set
};

void gather(const factor_state& s, i32 rj, const meeting& g, panel& pn) {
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
// columns at a time: the rows below the chunk's diagonal square at once, the square by parts of
// product_chunk columns from each part's first row (of the square's upper part only the parts'
// own squares are computed, and never read). The parts are whole register tiles of the chunk's
// product (from its first row and column on multiples of tile_multiple, its last rows and
// columns where the chunk's end), so that each entry is summed as by one product of the chunk.
// A chunk the team splits by rows stays one product: each part would be a hand-over.
void subtract_products(dense_team* team, double* l, i32 r, i32 c, i32 from, const double* p,
                       i32 ldp, const double* t, i32 ldt, i32 k) {
  for (i32 jj = from; jj < c; jj += update_chunk) {
    const i32 w = jj + update_chunk < c ? update_chunk : c - jj;
    const i32 e = std::min(r, jj + (w + tile_multiple - 1) / tile_multiple * tile_multiple);
    if (w <= product_chunk || e >= r || product_parts(team, r - jj, w, k) > 1) {
      gemm_nt(team, r - jj, w, k, -1.0, p + jj, ldp, t + (jj - from), ldt, 1.0,
              l + i64{jj} * r + jj, r);
      continue;
    }
    for (i32 j0 = jj; j0 < jj + w; j0 += product_chunk) {
      const i32 n = j0 + product_chunk < jj + w ? product_chunk : jj + w - j0;
      gemm_nt(team, e - j0, n, k, -1.0, p + j0, ldp, t + (j0 - from), ldt, 1.0,
              l + i64{j0} * r + j0, r);
    }
    gemm_nt(team, r - e, w, k, -1.0, p + e, ldp, t + (jj - from), ldt, 1.0, l + i64{jj} * r + e, r);
  }
}

void apply_panel(const factor_state& s, double* l, i32 r, i32 c, panel& pn) {
  if (pn.np == 0) return;
  // T = P's first c rows times the pivots (c × np).
  for (i32 t = 0; t < pn.np; ++t) {
    const double dt = pn.piv[static_cast<std::size_t>(t)];
    const double* pc = s.tc + i64{t} * r;
    double* tcol = s.tt + i64{t} * c;
    for (i32 q = 0; q < c; ++q) tcol[q] = pc[q] * dt;
  }
  subtract_products(s.team, l, r, c, 0, s.tc, r, s.tt, c, pn.np);
  pn.np = 0;
}

// Column j of the block: its pivot tested as pull tests it, the column's rows j+1 .. e-1 scaled
// into L (or cleared when the pivot is replaced). A pivot that fails the tolerance is marked with
// its value; its line is printed (and a replaced one listed) once the factorization is done, in the
// order of the rows.
void take_pivot(const factor_state& s, double* l, i32 r, i32 j, i32 k, i32 e, rvec d, double tol,
                crvec sgn) {
  double* col = l + i64{j} * r;
  const double dk = col[j];
  const double sg = sgn(k);
  const bool passes = pivot_passes(sg, dk, tol);
  s.flag(k) = passes ? 0 : 1;
  if (!passes) s.tested(k) = dk;
  if (passes || pivot_kept_below_tolerance(sg, dk)) {
    const double inv = 1.0 / dk;
    d(k) = inv;
    s.piv(k) = dk;
    for (i32 i = j + 1; i < e; ++i) col[i] *= inv;
  } else {
    d(k) = sg;
    s.piv(k) = 0.0;
    for (i32 i = j + 1; i < e; ++i) col[i] = 0.0;
  }
}

// to = rows from .. from+w-1 of columns j0 .. j0+nb-1 of the block l (r rows a column), each
// column times its pivot: the left factor of a trailing update, w × nb by columns (s.tt unless
// given).
void scale_by_pivots(const factor_state& s, const double* l, i32 f, i32 r, i32 j0, i32 nb, i32 from,
                     i32 w, double* to = nullptr) {
  if (to == nullptr) to = s.tt;
  for (i32 t = 0; t < nb; ++t) {
    const double dt = s.piv(f + j0 + t);
    const double* lt = l + i64{j0 + t} * r + from;
    double* tcol = to + i64{t} * w;
    for (i32 q = 0; q < w; ++q) tcol[q] = lt[q] * dt;
  }
}

// The panel's columns j0 .. j1-1 of the block, updated by every column left of j0, on their rows
// j0 .. j1-1 (the panel's diagonal block): factored by halves, the left half's product with the
// right half's rows subtracted by dgemm, down to a few columns, where each column is updated by the
// earlier ones and its pivot taken. The rows below are panel_rows'.
void factor_columns(const factor_state& s, double* l, i32 f, i32 r, i32 j0, i32 j1, rvec d,
                    double tol, crvec sgn, i32 e) {
  if (j1 - j0 <= leaf_columns) {
    for (i32 j = j0; j < j1; ++j) {
      // Column j minus the earlier columns times their pivots times their row j.
      if (j > j0) {
        std::array<double, leaf_columns> w{};
        for (i32 t = j0; t < j; ++t)
          w[static_cast<std::size_t>(t - j0)] = l[i64{t} * r + j] * s.piv(f + t);
        cblas_dgemv(CblasColMajor, CblasNoTrans, e - j, j - j0, -1.0, l + i64{j0} * r + j, r,
                    w.data(), 1, 1.0, l + i64{j} * r + j, 1);
      }
      take_pivot(s, l, r, j, f + j, e, d, tol, sgn);
    }
    return;
  }
  const i32 mid = j0 + (j1 - j0 + 2 * leaf_columns - 1) / (2 * leaf_columns) * leaf_columns;
  factor_columns(s, l, f, r, j0, mid, d, tol, sgn, e);
  // T = the left half's rows mid .. j1-1 times its pivots ((j1 - mid) × (mid - j0)).
  const i32 nb = mid - j0, w = j1 - mid;
  scale_by_pivots(s, l, f, r, j0, nb, mid, w);
  cblas_dgemm(CblasColMajor, CblasNoTrans, CblasTrans, e - mid, w, nb, -1.0, l + i64{j0} * r + mid,
              r, s.tt, w, 1.0, l + i64{mid} * r + mid, r);
  factor_columns(s, l, f, r, mid, j1, d, tol, sgn, e);
}

// Rows i0 .. i1-1 (at or below j1) of the panel's columns j0 .. j1-1, once its diagonal block is
// factored: the same halves as factor_columns, each row on its own (plain loops at the leaves, the
// halves' products by dgemm on the rows alone), so that the rows may be taken in blocks on any
// threads (blocks from j1 on multiples of the register tile) and each entry comes out the same.
constexpr std::size_t half_square =
    std::size_t{widest_panel / 2 + leaf_columns} * (widest_panel / 2 + leaf_columns);
using half_buffer = std::array<double, half_square>;

// col[i] = (col[i] - lt_0[i] w_0 - lt_1[i] w_1 - ... - lt_{n-1}[i] w_{n-1}) inv, i = c0 .. c1-1,
// lt_u = lt + u ld: the products subtracted one by one in that order, as a loop of column updates
// would, each row kept in a register (rows by pairs, four pairs at once).
void leaf_row_update(double* col, const double* lt, i32 ld, const double* w, i32 n, double inv,
                     i32 c0, i32 c1) {
  using pair = double __attribute__((vector_size(16)));
  const auto get = [](const double* p) {
    pair v;
    std::memcpy(&v, p, sizeof v);
    return v;
  };
  const auto put = [](double* p, pair v) { std::memcpy(p, &v, sizeof v); };
  const pair vinv = {inv, inv};
  i32 i = c0;
  for (; i + 8 <= c1; i += 8) {
    pair x0 = get(col + i), x1 = get(col + i + 2), x2 = get(col + i + 4), x3 = get(col + i + 6);
    for (i32 u = 0; u < n; ++u) {
      const double* lu = lt + i64{u} * ld + i;
      const pair wu = {w[u], w[u]};
      x0 -= get(lu) * wu;
      x1 -= get(lu + 2) * wu;
      x2 -= get(lu + 4) * wu;
      x3 -= get(lu + 6) * wu;
    }
    put(col + i, x0 * vinv);
    put(col + i + 2, x1 * vinv);
    put(col + i + 4, x2 * vinv);
    put(col + i + 6, x3 * vinv);
  }
  for (; i < c1; ++i) {
    double x = col[i];
    for (i32 u = 0; u < n; ++u) x -= lt[i64{u} * ld + i] * w[u];
    col[i] = x * inv;
  }
}

// t: room for a half's product operand (the halves' T one after the other).
void panel_rows(const factor_state& s, double* l, i32 f, i32 r, i32 j0, i32 j1, i32 i0, i32 i1,
                double* t) {
  if (j1 - j0 <= leaf_columns) {
    // By chunks of rows, so that the leaf's columns stay in the cache while each is updated.
    constexpr i32 chunk = 256;
    for (i32 c0 = i0; c0 < i1; c0 += chunk) {
      const i32 c1 = c0 + chunk < i1 ? c0 + chunk : i1;
      for (i32 j = j0; j < j1; ++j) {
        double* col = l + i64{j} * r;
        const double dk = s.piv(f + j);
        if (dk == 0.0) {
          for (i32 i = c0; i < c1; ++i) col[i] = 0.0;
          continue;
        }
        std::array<double, leaf_columns> w;
        for (i32 u = j0; u < j; ++u)
          w[static_cast<std::size_t>(u - j0)] = l[i64{u} * r + j] * s.piv(f + u);
        leaf_row_update(col, l + i64{j0} * r, r, w.data(), j - j0, 1.0 / dk, c0, c1);
      }
    }
    return;
  }
  const i32 mid = j0 + (j1 - j0 + 2 * leaf_columns - 1) / (2 * leaf_columns) * leaf_columns;
  panel_rows(s, l, f, r, j0, mid, i0, i1, t);
  const i32 nb = mid - j0, w = j1 - mid;
  for (i32 q = 0; q < nb; ++q) {
    const double dt = s.piv(f + j0 + q);
    const double* lt = l + i64{j0 + q} * r + mid;
    for (i32 p = 0; p < w; ++p) t[i64{q} * w + p] = lt[p] * dt;
  }
  cblas_dgemm(CblasColMajor, CblasNoTrans, CblasTrans, i1 - i0, w, nb, -1.0, l + i64{j0} * r + i0,
              r, t, w, 1.0, l + i64{mid} * r + i0, r);
  panel_rows(s, l, f, r, mid, j1, i0, i1, t);
}

// panel_rows on rows j1 .. r-1, split by rows among the team when it has threads and the rows pay
// for the hand-over.
struct rows_of_panel {
  const factor_state& s;
  double* l;
  i32 f, r, j0, j1, parts;
};

void panel_rows_part(void* arg, int part) {
  const rows_of_panel& pr = *static_cast<const rows_of_panel*>(arg);
  const row_range rows = rows_of_part(pr.r - pr.j1, pr.parts, part);
  half_buffer t;
  if (rows.first < rows.end)
    panel_rows(pr.s, pr.l, pr.f, pr.r, pr.j0, pr.j1, pr.j1 + rows.first, pr.j1 + rows.end,
               t.data());
}

void factor_panel(const factor_state& s, double* l, i32 f, i32 r, i32 j0, i32 j1, rvec d,
                  double tol, crvec sgn) {
  factor_columns(s, l, f, r, j0, j1, d, tol, sgn, j1);
  if (j1 >= r) return;
  const i32 nb = j1 - j0;
  rows_of_panel pr{.s = s,
                   .l = l,
                   .f = f,
                   .r = r,
                   .j0 = j0,
                   .j1 = j1,
                   .parts = product_parts(s.team, r - j1, nb, nb)};
  if (pr.parts > 1) {
    s.team->run(pr.parts, panel_rows_part, &pr);
  } else {
    panel_rows_part(&pr, 0);
  }
}

// factor_block on the team, as one run. The panels (column blocks of width_of(c) columns) are
// factored in turn: the diagonal block by one thread (task D p), then the rows below it in blocks
// of rows (P p q: panel_rows, and the rows' part of T_p), each by any thread. Panel p's product
// with the later rows (its rows times their pivots, T_p) is subtracted from the next `ahead`
// panels' columns by blocks of rows (U p b i: rows of row block i from b's diagonal down, one
// dgemm), and from all the columns after those at once, by row blocks (R p i: one dgemm of row
// block i's rows in those columns, left of the diagonal). The D, P and U tasks make the critical
// chain (D p, P p ·, U p p+1 ·, D p+1, ...), taken first whenever the next of them can go on; the
// R tasks fill the threads otherwise. A thread takes only a task whose inputs are done, so none
// waits for another that has not started. Every entry of the block gets the products of the
// panels before its own in their order, each of the panel's width of multiply-adds by one dgemm
// as the loop of factor_block gives it (the kernels sum an entry of a product alike wherever its
// tile lies), then its own panel's factorization: the result is the loop's to the last bit.
struct block_graph {
  const factor_state& s;  // the panels' factorization: no team
  double* l;
  i32 f, r, c, w, panels, ahead, row_block, row_blocks;  // w: the panels' width
  rvec d;
  double tol;
  crvec sgn;
  // In tc: each panel's T_p ((c - j1) × nb, at t_at(p)), then per block of rows of each panel's
  // columns the panels applied (by U, or by R for the columns R covers: rest, per row block), the
  // panels factored, the panels whose diagonal block is factored, and per panel its P tasks done.
  double* t;
  double* applied;
  double* rest;
  double* factored;
  double* diagonal;
  double* pieces_done;
  std::atomic<i64> chain{0}, bulk{0};  // the next task of each sequence
};

i64 t_at(const block_graph& g, i32 p) {
  // sum over q < p of (c - (q + 1) w) w
  const i64 w = g.w;
  return w * (i64{p} * g.c - w * (i64{p} * (p + 1) / 2));
}

// Row blocks of panel b's columns: those from the one holding its diagonal.
i32 first_row_block(const block_graph& g, i32 b) { return b * g.w / g.row_block; }
i32 row_blocks_of(const block_graph& g, i32 b) { return g.row_blocks - first_row_block(g, b); }

double load(const double& x) {
  return std::atomic_ref<const double>(x).load(std::memory_order_acquire);
}
void store(double& x, double v) { std::atomic_ref<double>(x).store(v, std::memory_order_release); }

// The columns of panel p: j0 .. j1-1.
i32 panel_end(const block_graph& g, i32 p) { return std::min((p + 1) * g.w, g.c); }
// Panel p's P tasks: its rows from j1 in blocks of row_block rows.
i32 pieces_of(const block_graph& g, i32 p) {
  const i32 j1 = panel_end(g, p);
  return (g.r - j1 + g.row_block - 1) / g.row_block;
}

// A task of either sequence: D p (b = p, i = -1), P p q (b = p, i = -2 - q), U p b i, or R p i
// (b = 0).
struct graph_task {
  i32 p, b, i;
};

// The chain: D 0, P 0 ·, then for p = 0 .. panels-2: U p p+1 ·, D p+1, P p+1 ·, U p b · for
// b = p+2 .. p+ahead. The bulk: for p = 0 .. panels-2: R p · over the row blocks of the columns of
// panel p+ahead+1 on.
struct cursor {
  i32 p = -1;  // -1: the chain's D 0 and P 0 ·
  i64 at = 0, size = 0;
};

i64 chain_size(const block_graph& g, i32 p) {
  i64 n = 1 + pieces_of(g, p + 1);
  for (i32 b = p + 1; b <= p + g.ahead && b < g.panels; ++b) n += row_blocks_of(g, b);
  return n;
}

i64 bulk_size(const block_graph& g, i32 p) {
  return p + g.ahead + 1 < g.panels ? row_blocks_of(g, p + g.ahead + 1) : 0;
}

// Moves the cursor to task k of the chain (bulk: of the bulk); false past its end.
bool seek(const block_graph& g, cursor& cu, i64 k, bool bulk, graph_task& task) {
  if (bulk && cu.p < 0) {
    cu.p = 0;
    cu.size = bulk_size(g, 0);
  }
  while (k >= cu.at + cu.size) {
    cu.at += cu.size;
    cu.p += 1;
    if (cu.p >= g.panels - 1) return false;
    cu.size = bulk ? bulk_size(g, cu.p) : chain_size(g, cu.p);
  }
  i64 q = k - cu.at;
  const i32 p = cu.p;
  if (bulk) {
    task = {p, 0, first_row_block(g, p + g.ahead + 1) + static_cast<i32>(q)};
    return true;
  }
  if (p < 0) {
    task = {0, 0, -1 - static_cast<i32>(q)};
    return true;
  }
  const i32 n1 = row_blocks_of(g, p + 1);
  if (q < n1) {
    task = {p, p + 1, first_row_block(g, p + 1) + static_cast<i32>(q)};
    return true;
  }
  if (q <= n1 + pieces_of(g, p + 1)) {
    task = {p + 1, p + 1, -1 - static_cast<i32>(q - n1)};
    return true;
  }
  q -= n1 + 1 + pieces_of(g, p + 1);
  for (i32 b = p + 2;; ++b) {
    const i32 nb = row_blocks_of(g, b);
    if (q < nb) {
      task = {p, b, first_row_block(g, b) + static_cast<i32>(q)};
      return true;
    }
    q -= nb;
  }
}

bool ready(const block_graph& g, const graph_task& t, bool bulk) {
  if (!bulk && t.i == -1) {
    for (i32 i = first_row_block(g, t.p); i < g.row_blocks; ++i)
      if (load(g.applied[i64{t.p} * g.row_blocks + i]) < t.p) return false;
    return true;
  }
  if (!bulk && t.i < 0) return load(*g.diagonal) >= t.p + 1;
  if (load(*g.factored) < t.p + 1) return false;
  // The update before: of the same columns by panel p-1 (R p-1 i also covered b = p+ahead).
  if (bulk || t.b == t.p + g.ahead) return load(g.rest[t.i]) >= t.p;
  return load(g.applied[i64{t.b} * g.row_blocks + t.i]) >= t.p;
}

void run_task(const block_graph& g, const graph_task& t, bool bulk) {
  if (!bulk && t.i == -1) {
    const i32 j0 = t.p * g.w, j1 = panel_end(g, t.p);
    factor_columns(g.s, g.l, g.f, g.r, j0, j1, g.d, g.tol, g.sgn, j1);
    store(*g.diagonal, t.p + 1);
    if (pieces_of(g, t.p) == 0) store(*g.factored, t.p + 1);
    return;
  }
  if (!bulk && t.i < 0) {
    // Rows i0 .. i1-1 of panel p, and their part of T_p (the rows above c).
    const i32 j0 = t.p * g.w, j1 = panel_end(g, t.p), q = -2 - t.i;
    const i32 i0 = j1 + q * g.row_block, i1 = std::min(i0 + g.row_block, g.r);
    half_buffer buffer;
    panel_rows(g.s, g.l, g.f, g.r, j0, j1, i0, i1, buffer.data());
    const i32 nb = j1 - j0, ld = g.c - j1, e = std::min(i1, g.c);
    for (i32 u = 0; u < nb && i0 < e; ++u) {
      const double dt = g.s.piv(g.f + j0 + u);
      const double* lt = g.l + i64{j0 + u} * g.r + i0;
      double* tcol = g.t + t_at(g, t.p) + i64{u} * ld + (i0 - j1);
      for (i32 i = 0; i < e - i0; ++i) tcol[i] = lt[i] * dt;
    }
    std::atomic_ref<double> done(g.pieces_done[t.p]);
    if (done.fetch_add(1.0, std::memory_order_acq_rel) + 1.0 == pieces_of(g, t.p))
      store(*g.factored, t.p + 1);
    return;
  }
  const i32 j0 = t.p * g.w, j1 = j0 + g.w;
  const i32 jb = (bulk ? t.p + g.ahead + 1 : t.b) * g.w;
  const i32 i0 = std::max(t.i * g.row_block, jb), i1 = std::min((t.i + 1) * g.row_block, g.r);
  const i32 n = bulk ? std::min(i1, g.c) - jb : std::min(g.w, g.c - jb);
  cblas_dgemm(CblasColMajor, CblasNoTrans, CblasTrans, i1 - i0, n, g.w, -1.0,
              g.l + i64{j0} * g.r + i0, g.r, g.t + t_at(g, t.p) + (jb - j1), g.c - j1, 1.0,
              g.l + i64{jb} * g.r + i0, g.r);
  store(bulk ? g.rest[t.i] : g.applied[i64{t.b} * g.row_blocks + t.i], t.p + 1);
}

// Takes the next task of `seq` when it can go on: true when one was run (or the sequence is done:
// `done`).
bool take(block_graph& g, std::atomic<i64>& seq, cursor& cu, bool bulk, bool& done) {
  i64 k = seq.load(std::memory_order_relaxed);
  graph_task t{};
  if (!seek(g, cu, k, bulk, t)) {
    done = true;
    return false;
  }
  if (!ready(g, t, bulk) || !seq.compare_exchange_strong(k, k + 1, std::memory_order_relaxed))
    return false;
  run_task(g, t, bulk);
  return true;
}

void block_graph_part(void* arg, int) {
  block_graph& g = *static_cast<block_graph*>(arg);
  cursor chain, bulk;
  chain.size = 1 + pieces_of(g, 0);
  bool chain_done = false, bulk_done = false;
  for (int idle = 0; !chain_done || !bulk_done;) {
    if ((!chain_done && take(g, g.chain, chain, false, chain_done)) ||
        (!bulk_done && take(g, g.bulk, bulk, true, bulk_done))) {
      idle = 0;
    } else if (++idle % 64 == 0) {
      std::this_thread::yield();
    } else {
      spin_pause();
    }
  }
}

// factor_block by block_graph when the team has threads and tc holds the graph's arrays.
bool factor_block_on_team(const factor_state& s, double* l, i32 f, i32 c, i32 r, rvec d,
                          double tol, crvec sgn) {
  const i32 width = width_of(c);
  if (s.team == nullptr || s.team->size() <= 1 || c <= 2 * width) return false;
  const i32 panels = (c + width - 1) / width;
  const i32 row_block = std::max(graph_rows_least, (r / (2 * s.team->size()) + 7) / 8 * 8);
  const i32 row_blocks = (r + row_block - 1) / row_block;
  factor_state alone = s;
  alone.team = nullptr;
  block_graph g{.s = alone,
                .l = l,
                .f = f,
                .r = r,
                .c = c,
                .w = width,
                .panels = panels,
                .ahead = graph_ahead,
                .row_block = row_block,
                .row_blocks = row_blocks,
                .d = d,
                .tol = tol,
                .sgn = sgn,
                .t = s.tc,
                .applied = nullptr,
                .rest = nullptr,
                .factored = nullptr,
                .diagonal = nullptr,
                .pieces_done = nullptr};
  const i64 counters = i64{panels} * row_blocks + row_blocks + 2 + panels;
  if (t_at(g, panels - 1) + counters > s.largest) return false;
  g.applied = s.tc + t_at(g, panels - 1);
  g.rest = g.applied + i64{panels} * row_blocks;
  g.factored = g.rest + row_blocks;
  g.diagonal = g.factored + 1;
  g.pieces_done = g.diagonal + 1;
  for (i64 e = 0; e < counters; ++e) g.applied[e] = 0.0;
  s.team->run(s.team->size(), block_graph_part, &g);
  return true;
}

// The block's own factorization: panels of columns, each factored (factor_panel), then the
// columns right of the panel updated by dgemm (on the team: factor_block_on_team).
void factor_block(const factor_state& s, i32 f, i32 c, i32 r, rvec d, double tol, crvec sgn) {
  double* l = s.block(s.sn(f));
  if (factor_block_on_team(s, l, f, c, r, d, tol, sgn)) return;
  const i32 width = width_of(c);
  for (i32 j0 = 0; j0 < c; j0 += width) {
    const i32 j1 = j0 + width < c ? j0 + width : c;
    factor_panel(s, l, f, r, j0, j1, d, tol, sgn);
    if (j1 == c) break;
    // T = the panel's rows j1 .. c-1 times its pivots ((c - j1) × nb).
    const i32 nb = j1 - j0, w = c - j1;
    scale_by_pivots(s, l, f, r, j0, nb, j1, w);
    subtract_products(s.team, l, r, c, j1, l + i64{j0} * r, r, s.tt, w, nb);
  }
}

// J's updates on the rows i0 .. i1-1 of its block alone, by the part of a thread (update_rows):
// the same updates in the same order as the loop of factor_supernode, each entry the same sums of
// the same products, so the block comes out the same to the last bit. The part's area holds the
// gathered panel's rows (p), a product's rows (cb) and the second operand of either (t2).
struct row_part {
  const factor_state& s;
  i32 fj, c, r, i0, i1;
  double* l;
  double* p;
  double* cb;
  double* t2;
};

// K's rows from p0 that land in rows i0 .. i1-1 of J: q0 .. q1-1 (counted from p0).
void rows_within(const row_part& rp, const meeting& g, i32& q0, i32& q1) {
  const i32 h = g.rk - g.p0;
  const i32* ri = g.ri + g.p0;
  const auto first_at = [&](i32 at) {
    i32 lo = 0, hi = h;
    while (lo < hi) {
      const i32 mid = lo + (hi - lo) / 2;
      if (rp.s.rel(ri[mid]) < at) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    return lo;
  };
  // Most of a top supernode's updates are small and miss most blocks: those at once.
  if (rp.s.rel(ri[h - 1]) < rp.i0) {
    q0 = q1 = h;
    return;
  }
  if (rp.s.rel(ri[0]) >= rp.i1) {
    q0 = q1 = 0;
    return;
  }
  q0 = first_at(rp.i0);
  q1 = first_at(rp.i1);
}

// update_from on the part's rows: the plain loops where update_from takes them, else the product
// in chunks of the panel's width of columns.
void update_rows_from(const row_part& rp, const meeting& g) {
  const factor_state& s = rp.s;
  const i32 fk = g.fk, ck = g.ck, rk = g.rk, p0 = g.p0;
  const i32 a = g.p1 - p0, h = rk - p0;
  const i32* ri = g.ri;
  const double* lk = s.block(g.k);
  i32 q0 = 0, q1 = 0;
  rows_within(rp, g, q0, q1);
  if (q0 >= q1) return;
  if (i64{h} * a * ck <= loop_madds) {
    const i32 ac = a < q1 ? a : q1;  // columns with entries in the rows (row >= column)
    for (i32 jj = 0; jj < ac; ++jj) {
      double* col = rp.l + i64{ri[p0 + jj] - rp.fj} * rp.r;
      for (i32 t = 0; t < ck; ++t) {
        const double* lt = lk + i64{t} * rk;
        const double w = lt[p0 + jj] * s.piv(fk + t);
        if (w == 0.0) continue;
        for (i32 ii = jj > q0 ? jj : q0; ii < q1; ++ii) col[s.rel(ri[p0 + ii])] -= lt[p0 + ii] * w;
      }
    }
    return;
  }
  // The products cover whole register tiles of update_from's product (rows and columns from
  // multiples of tile_multiple), so that each entry is summed by the same kernel.
  const i32 end = (q1 + tile_multiple - 1) / tile_multiple * tile_multiple;
  const i32 ac = a < end ? a : end, hc = h < end ? h : end;
  for (i32 j0 = 0; j0 < ac; j0 += panel_columns) {
    const i32 wc = j0 + panel_columns < ac ? panel_columns : ac - j0;
    for (i32 t = 0; t < ck; ++t) {
      const double dt = s.piv(fk + t);
      const double* lt = lk + i64{t} * rk + p0 + j0;
      double* tcol = rp.t2 + i64{t} * wc;
      for (i32 jj = 0; jj < wc; ++jj) tcol[jj] = lt[jj] * dt;
    }
    const i32 first = q0 > j0 ? q0 : j0, ii0 = first / tile_multiple * tile_multiple;
    const i32 m = hc - ii0;
    cblas_dgemm(CblasColMajor, CblasNoTrans, CblasTrans, m, wc, ck, 1.0, lk + p0 + ii0, rk, rp.t2,
                wc, 0.0, rp.cb, m);
    for (i32 jj = j0; jj < j0 + wc && jj < q1; ++jj) {
      double* col = rp.l + i64{ri[p0 + jj] - rp.fj} * rp.r;
      const double* ccol = rp.cb + i64{jj - j0} * m - ii0;
      scatter_subtract(s, col, ri + p0, ccol, jj > first ? jj : first, q1);
    }
  }
}

// apply_panel on the part's rows: the panel's rows i0 .. i1-1 gathered from the pending
// descendants, its rows in J's columns (below i1) times the pivots, one product.
void apply_rows_panel(const row_part& rp, const meeting* pend, i32 npend, i32 np) {
  if (np == 0) return;
  const factor_state& s = rp.s;
  const i32 mr = rp.i1 - rp.i0, cc = rp.c < rp.i1 ? rp.c : rp.i1;
  for (i64 e = 0, ne = i64{mr} * np; e < ne; ++e) rp.p[e] = 0.0;
  for (i64 e = 0, ne = i64{cc} * np; e < ne; ++e) rp.t2[e] = 0.0;
  i32 col = 0;
  for (i32 q = 0; q < npend; ++q) {
    const meeting& g = pend[q];
    i32 q0 = 0, q1 = 0;
    rows_within(rp, g, q0, q1);
    const double* lk = s.block(g.k);
    for (i32 t = 0; t < g.ck; ++t, ++col) {
      const double* lt = lk + i64{t} * g.rk;
      double* pc = rp.p + i64{col} * mr - rp.i0;
      for (i32 ii = g.p0 + q0; ii < g.p0 + q1; ++ii) pc[s.rel(g.ri[ii])] = lt[ii];
      const double dt = s.piv(g.fk + t);
      double* tcol = rp.t2 + i64{col} * cc;
      for (i32 ii = g.p0; ii < g.p1; ++ii) {
        const i32 at = s.rel(g.ri[ii]);
        if (at < cc) tcol[at] = lt[ii] * dt;
      }
    }
  }
  cblas_dgemm(CblasColMajor, CblasNoTrans, CblasTrans, mr, cc, np, -1.0, rp.p, mr, rp.t2, cc, 1.0,
              rp.l + rp.i0, rp.r);
}

// The loop of factor_supernode on the part's rows.
void update_rows(const row_part& rp, i32 j) {
  const factor_state& s = rp.s;
  std::array<meeting, panel_columns> pend{};
  i32 npend = 0, np = 0;
  for (i32 q = s.ls(j), end = s.ls(j + 1); q < end; ++q) {
    prefetch_update(s, q, end);
    const meeting g = listed(s, q);
    const i32 h = g.rk - g.p0;
    if (rp.c >= batch_width && 4 * h >= rp.r) {
      if (np + g.ck > panel_columns) {
        apply_rows_panel(rp, pend.data(), npend, np);
        npend = np = 0;
      }
      if (g.ck > panel_columns) {
        update_rows_from(rp, g);
      } else {
        pend[static_cast<std::size_t>(npend++)] = g;
        np += g.ck;
      }
    } else {
      if (i64{h} * (g.p1 - g.p0) * g.ck > loop_madds) {
        apply_rows_panel(rp, pend.data(), npend, np);
        npend = np = 0;
      }
      update_rows_from(rp, g);
    }
  }
  apply_rows_panel(rp, pend.data(), npend, np);
}

struct rows_job {
  const factor_state& s;
  i32 j, fj, c, r, block, blocks;
  double* l;
  std::atomic<i32> next{0};
};

// One thread's part: blocks of rows taken in turn, the last (with the most columns) first.
void rows_job_part(void* arg, int part) {
  rows_job& job = *static_cast<rows_job*>(arg);
  const factor_state& s = job.s;
  double* area = s.wrow + s.row_words * part;
  for (;;) {
    const i32 b = job.blocks - 1 - job.next.fetch_add(1, std::memory_order_relaxed);
    if (b < 0) return;
    const i32 i0 = b * job.block, i1 = i0 + job.block < job.r ? i0 + job.block : job.r;
    const row_part rp{.s = s,
                      .fj = job.fj,
                      .c = job.c,
                      .r = job.r,
                      .i0 = i0,
                      .i1 = i1,
                      .l = job.l,
                      .p = area,
                      .cb = area + row_block_most * panel_columns,
                      .t2 = area + (2 * row_block_most + 2 * tile_multiple) * panel_columns};
    update_rows(rp, job.j);
  }
}

// The loop of J's updates on the caller's thread.
void update_serially(const factor_state& s, i32 j, i32 f, i32 c, i32 r, double* l) {
  panel pn;
  for (i32 q = s.ls(j), end = s.ls(j + 1); q < end; ++q) {
    prefetch_update(s, q, end);
    const meeting g = listed(s, q);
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
  }
  apply_panel(s, l, r, c, pn);
}

// J's block filled from M (each column from its diagonal down: cleared where its row of U has no
// entry, its entries of d and u put in; a full row copied as it lies), or written back
// into pull's form (u holds -L, row k of U being column k of L; write_back): column by column, in
// parts of its columns.
struct columns_job {
  const factor_state& s;
  i32 f, c, r, parts;
  double* l;
  rvec d;
  civec iju, ju, iu;
  rvec u;
  bool back;
};

void columns_part(void* arg, int part) {
  const columns_job& job = *static_cast<const columns_job*>(arg);
  const factor_state& s = job.s;
  const i32 q0 = narrow(i64{job.c} * part / job.parts),
            q1 = narrow(i64{job.c} * (part + 1) / job.parts);
  for (i32 q = q0; q < q1; ++q) {
    const i32 k = job.f + q;
    double* col = job.l + i64{q} * job.r;
    const i32 o = job.iju(k) - job.iu(k), p0 = job.iu(k), n = job.iu(k + 1) - p0;
    // A row of U with an entry in every row of the block below q: those rows in its order.
    const bool full = n > 0 && n == job.r - q - 1;
    if (job.back) {
      if (full) {
        const double* from = col + q + 1;
        double* to = &job.u(p0);
        for (i32 i = 0; i < n; ++i) to[i] = -from[i];
      } else {
        for (i32 p = p0; p < p0 + n; ++p) job.u(p) = -col[s.rel(job.ju(o + p))];
      }
      continue;
    }
    // Rows above q (the upper part of the diagonal block) are never read: left as they are.
    if (full) {
      col[q] = job.d(k);
      const double* from = &job.u(p0);
      double* to = col + q + 1;
      for (i32 i = 0; i < n; ++i) to[i] = from[i];
      continue;
    }
    for (i32 i = q + 1; i < job.r; ++i) col[i] = 0.0;
    col[q] = job.d(k);
    for (i32 p = p0; p < p0 + n; ++p) col[s.rel(job.ju(o + p))] = job.u(p);
  }
}

// The multiply-adds of J's updates (each descendant's rows in J times those in its columns times
// its columns).
double update_madds(const factor_state& s, i32 j) {
  double madds = 0.0;
  for (i32 q = s.ls(j); q < s.ls(j + 1); ++q) {
    const meeting g = listed(s, q);
    madds += static_cast<double>(g.rk - g.p0) * (g.p1 - g.p0) * g.ck;
  }
  return madds;
}

// Block entries at least this many: a block's fill and write-back in parts on the team.
i32 columns_parts(const factor_state& s, i32 r, i32 c) {
  const i32 threads = s.team != nullptr ? std::min(s.team->size(), s.threads) : 1;
  return threads > 1 && i64{r} * c >= columns_least ? std::min(c, 4 * threads) : 1;
}

// Supernode J: assembled from M, updated by its list and factored (its pivots in d; u is left as
// M's values: write_back puts L there).
void factor_supernode(const factor_state& s, i32 j, rvec d, civec iju, civec ju, civec iu, rvec u,
                      double tol, crvec sgn) {
  const i32 f = s.fst(j), lj = s.fst(j + 1) - 1, c = lj - f + 1, r = s.rows(j);
  for (i32 i = 0; i < c; ++i) s.rel(f + i) = i;
  if (c < r) {
    const i32* ri = s.below(j);
    for (i32 i = c; i < r; ++i) s.rel(ri[i]) = i;
  }
  double* l = s.block(j);
  const i32 threads = s.team != nullptr ? std::min(s.team->size(), s.threads) : 1;
  columns_job cols{.s = s,
                   .f = f,
                   .c = c,
                   .r = r,
                   .parts = 1,
                   .l = l,
                   .d = d,
                   .iju = iju,
                   .ju = ju,
                   .iu = iu,
                   .u = u,
                   .back = false};
  cols.parts = columns_parts(s, r, c);
  s.team != nullptr ? s.team->run(cols.parts, columns_part, &cols) : columns_part(&cols, 0);
  if (threads > 1 && r >= row_least && s.ls(j + 1) - s.ls(j) >= row_updates &&
      update_madds(s, j) >= least_row_madds * threads) {
    // By blocks of rows on the team, a few blocks a thread.
    i32 block = (r / (blocks_per_thread * threads) + 7) / 8 * 8;
    block = block < row_block_least  ? row_block_least
            : block > row_block_most ? row_block_most
                                     : block;
    rows_job job{.s = s,
                 .j = j,
                 .fj = f,
                 .c = c,
                 .r = r,
                 .block = block,
                 .blocks = (r + block - 1) / block,
                 .l = l};
    s.team->run(threads, rows_job_part, &job);
  } else {
    update_serially(s, j, f, c, r, l);
  }
  if (c == 1) {
    // factor_block's steps for one column: its pivot, then its rows below scaled as panel_rows
    // scales them.
    take_pivot(s, l, r, 0, f, 1, d, tol, sgn);
    const double dk = s.piv(f);
    if (dk != 0.0) {
      const double inv = 1.0 / dk;
      for (i32 i = 1; i < r; ++i) l[i] *= inv;
    } else {
      for (i32 i = 1; i < r; ++i) l[i] = 0.0;
    }
  } else {
    factor_block(s, f, c, r, d, tol, sgn);
  }
}

void place_solve_vectors(const factor_state& s, const layout& w, area work);

void prepare(i32 threads, i32 nn, civec iu, civec iju, civec ju, area work) {
  blas_on_one_thread();
  const shape sh = shape_of(nn, iu, iju, ju);
  const layout w = lay_out(nn, sh, threads_of(threads));
  const ivec head = work.ints(1, 4);
  head(1) = sh.ns;
  head(2) = nn;
  head(3) = w.threads;
  const rvec sizes = work.reals(3, 4);
  sizes(4) = static_cast<double>(sh.widest);
  sizes(1) = static_cast<double>(sh.entries);
  sizes(2) = static_cast<double>(sh.largest);
  sizes(3) = static_cast<double>(sh.below);
  const factor_state s = state_of(w, iju, ju, iu, work);
  i32 j = 0;
  i64 at = 0;
  for_each_supernode(nn, iu, iju, ju, [&](i32 f, i32 l) {
    ++j;
    s.fst(j) = f;
    s.off(j) = static_cast<double>(at);
    for (i32 k = f; k <= l; ++k) s.sn(k) = j;
    at += i64{l - f + 1 + row_length(iu, l)} * (l - f + 1);
  });
  s.fst(sh.ns + 1) = nn + 1;
  s.off(sh.ns + 1) = static_cast<double>(at);
  // The blocks cleared once: the fill of a factorization writes the rows of a column from its
  // diagonal down, and the products leave their values in the upper parts, which nothing reads.
  std::fill(s.lx, s.lx + at, 0.0);
  list_updates(s, sh.ns);
  place_solve_vectors(s, w, work);
  head(4) =
      order_supernodes(s, w, work.ints(narrow(w.par), sh.ns), work.reals(narrow(w.sub), sh.ns));
}

// The independent subtrees, on the team: each thread takes the next subtree as it finishes one,
// with a work area of its own (the caller's the first).
struct subtree_job {
  const factor_state& s;
  const layout& w;
  area work;
  rvec d;
  crvec sgn;
  civec iju, ju, iu;
  rvec u;
  double tol;
  std::atomic<i32> next{1};
};

void factor_subtrees(void* arg, int part) {
  subtree_job& job = *static_cast<subtree_job*>(arg);
  const layout& w = job.w;
  factor_state mine = job.s;
  mine.team = nullptr;
  if (part > 0) {
    mine.rel = job.work.ints(narrow(w.wrel + int_words(w.nn) * (part - 1)), w.nn);
    mine.tc = job.work.dw0 + w.wtc + 2 * w.cap * (part - 1);
    mine.tt = mine.tc + w.cap;
  }
  for (;;) {
    const i32 q = job.next.fetch_add(1, std::memory_order_relaxed);
    if (q > w.subtrees) return;
    for (i32 p = mine.rst(q); p < mine.rst(q + 1); ++p)
      factor_supernode(mine, mine.ord(p), job.d, job.iju, job.ju, job.iu, job.u, job.tol, job.sgn);
  }
}

void factor(solve_context& cx, i32 nn, rvec d, civec iju, ivec ju, civec iu, rvec u, area work,
            double tol, crvec sgn) {
  const layout w = read_layout(work);
  factor_state s = state_of(w, iju, ju, iu, work);
  const i32 parts = cx.team != nullptr ? std::min(cx.team->size(), w.threads) : 1;
  i32 from = 1;
  if (parts > 1 && w.subtrees > 0) {
    subtree_job job{.s = s,
                    .w = w,
                    .work = work,
                    .d = d,
                    .sgn = sgn,
                    .iju = iju,
                    .ju = ju,
                    .iu = iu,
                    .u = u,
                    .tol = tol};
    cx.team->run(parts, factor_subtrees, &job);
    from = s.rst(w.subtrees + 1);
  }
  s.team = cx.team;
  for (i32 p = from; p <= w.ns; ++p) factor_supernode(s, s.ord(p), d, iju, ju, iu, u, tol, sgn);
  // The lines of the pivots below the tolerance, and the list of the replaced ones, in the rows'
  // order, as pull prints and lists them.
  cx.pivot(2) = 0;
  i32 nbad = 0;
  double pmin = 1.0;
  for (i32 k = 1; k <= nn; ++k)
    if (s.flag(k) != 0) keep_pivot(cx, ju, k, sgn(k), s.tested(k), tol, nbad, pmin);
  if (nbad > 0) pivot_summary(cx, nbad, pmin);
}


// The factor's entries from the blocks into u in pull's form, every supernode's columns.
void write_back(solve_context& cx, i32 nn, civec iju, civec ju, civec iu, rvec u, area work) {
  (void)nn;
  const layout w = read_layout(work);
  factor_state s = state_of(w, iju, ju, iu, work);
  s.team = cx.team;
  for (i32 j = 1; j <= w.ns; ++j) {
    const i32 f = s.fst(j), c = s.fst(j + 1) - f, r = s.rows(j);
    for (i32 i = 0; i < c; ++i) s.rel(f + i) = i;
    if (c < r) {
      const i32* ri = s.below(j);
      for (i32 i = c; i < r; ++i) s.rel(ri[i]) = i;
    }
    columns_job cols{.s = s,
                     .f = f,
                     .c = c,
                     .r = r,
                     .parts = columns_parts(s, r, c),
                     .l = s.block(j),
                     .d = {},
                     .iju = iju,
                     .ju = ju,
                     .iu = iu,
                     .u = u,
                     .back = true};
    s.team != nullptr ? s.team->run(cols.parts, columns_part, &cols) : columns_part(&cols, 0);
  }
}

// ---- The solves, on the blocks ------------------------------------------------------------------
// M sol = rhs with the factor as the blocks hold it once factored (L below each block's diagonal,
// u being its entries negated; the pivots in d): forward from the leaves, each supernode's columns
// taking what the supernodes below them left for them (in the order of its list of updates), then
// backward from the roots. Each entry's sums run in an order fixed by the pattern alone, so the
// solution is the same to the last bit on any thread count: the independent subtrees on the
// team's threads at once, the rows of a large block in parts among them.

// A block's solves go in pieces: forward, its rows in pieces of forward_rows, each piece's rows
// taking the columns before them as their unknowns come, then its own; back, its columns in pieces
// of b from the last (b from the block's rows alone: about piece_madds multiply-adds a piece, 8 to
// 128 columns, a multiple of 8), each taking the rows after it as they come. Every sum's order is
// the block's alone. A block of at least solve_least entries is solved on the team, its pieces
// taken in turn.
constexpr i32 forward_rows = 64;
constexpr i64 piece_madds = i64{1} << 16;
constexpr i32 widest_piece = 128;
constexpr i64 solve_least = i64{1} << 17;
// The solves read each entry of the factor once, so that a few threads take most of the memory's
// bandwidth: a block is solved on this many at most.
constexpr i32 solve_threads = 8;

// Supernode J's vector: sx[so(J) .. so(J+1)-1], an entry a row of its block: in the forward solve
// its columns' unknowns, then what its columns leave for the rows below them; in the back solve
// the unknowns of its rows.
struct solve_vectors {
  ivec so;
  double* sx;
  double* of(i32 j) const { return sx + so(j); }
};

solve_vectors vectors_of(const layout& w, area work) {
  return {work.ints(narrow(w.so), w.ns + 1), work.dw0 + w.sx};
}

void place_solve_vectors(const factor_state& s, const layout& w, area work) {
  const solve_vectors sv = vectors_of(w, work);
  sv.so(1) = 0;
  for (i32 j = 1; j <= w.ns; ++j) sv.so(j + 1) = sv.so(j) + s.rows(j);
}

i32 piece_width(i32 r) {
  const i64 b = piece_madds / r / 8 * 8;
  return b < 8 ? 8 : b > widest_piece ? widest_piece : static_cast<i32>(b);
}

// Two doubles at once (SSE2's registers, or the target's own): each lane's operations are the
// scalar ones, so a loop of pairs gives each entry the bits of the plain loop.
using pair = double __attribute__((vector_size(16)));
pair load_pair(const double* p) {
  pair v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
void store_pair(double* p, pair v) { std::memcpy(p, &v, sizeof v); }

// The sum of a[i] * b[i], i = 0 .. n-1, in four running sums (of i mod 4), added at the end.
double dot(const double* a, const double* b, i32 n) {
  pair s01 = {0.0, 0.0}, s23 = {0.0, 0.0};
  i32 i = 0;
  for (; i + 4 <= n; i += 4) {
    s01 += load_pair(a + i) * load_pair(b + i);
    s23 += load_pair(a + i + 2) * load_pair(b + i + 2);
  }
  double s0 = s01[0];
  for (; i < n; ++i) s0 += a[i] * b[i];
  return (s0 + s01[1]) + (s23[0] + s23[1]);
}

// x[i] -= col[i] * y, i = 0 .. n-1.
void subtract_multiple(double* x, const double* col, double y, i32 n) {
  const pair yy = {y, y};
  i32 i = 0;
  for (; i + 4 <= n; i += 4) {
    store_pair(x + i, load_pair(x + i) - load_pair(col + i) * yy);
    store_pair(x + i + 2, load_pair(x + i + 2) - load_pair(col + i + 2) * yy);
  }
  for (; i < n; ++i) x[i] -= col[i] * y;
}

// x[i] less col_q[i] * y[q] for q = 0 .. 3 in turn (col_q = col + q * ld), i = 0 .. n-1: four
// columns in one pass over x, each entry the four subtractions in order.
void subtract_four(double* x, const double* col, i64 ld, const double* y, i32 n) {
  const double *c0 = col, *c1 = col + ld, *c2 = col + 2 * ld, *c3 = col + 3 * ld;
  const pair y0 = {y[0], y[0]}, y1 = {y[1], y[1]}, y2 = {y[2], y[2]}, y3 = {y[3], y[3]};
  i32 i = 0;
  for (; i + 2 <= n; i += 2) {
    pair v = load_pair(x + i);
    v -= load_pair(c0 + i) * y0;
    v -= load_pair(c1 + i) * y1;
    v -= load_pair(c2 + i) * y2;
    v -= load_pair(c3 + i) * y3;
    store_pair(x + i, v);
  }
  for (; i < n; ++i) x[i] = (((x[i] - c0[i] * y[0]) - c1[i] * y[1]) - c2[i] * y[2]) - c3[i] * y[3];
}

// Columns q0 .. q1-1 of the block (ld rows a column, unknowns final in v) subtracted from rows
// i0 .. i1-1 of v, at or below q1: each row the columns in turn.
void subtract_columns(const double* l, i64 ld, const double* v, i32 q0, i32 q1, double* x, i32 i0,
                      i32 i1) {
  i32 q = q0;
  for (; q + 4 <= q1; q += 4) subtract_four(x + i0, l + q * ld + i0, ld, v + q, i1 - i0);
  for (; q < q1; ++q) subtract_multiple(x + i0, l + q * ld + i0, v[q], i1 - i0);
}

// Columns q0 .. q1-1 of the block solved in v (their unknowns final as each is reached) and
// subtracted from the rows after them to i1 - 1, four columns a pass below their own rows.
void solve_columns(const double* l, i64 ld, double* v, i32 q0, i32 q1, i32 i1) {
  i32 q = q0;
  for (; q + 4 <= q1; q += 4) {
    for (i32 k = q; k < q + 4; ++k)
      subtract_multiple(v + k + 1, l + k * ld + k + 1, v[k], q + 4 - k - 1);
    subtract_four(v + q + 4, l + q * ld + q + 4, ld, v + q, i1 - q - 4);
  }
  for (; q < q1; ++q) subtract_multiple(v + q + 1, l + q * ld + q + 1, v[q], i1 - q - 1);
}

// One block's solve: l its columns (r rows each), v its rows' vector. done: forward, the columns
// whose unknowns are final (a prefix); back, the pieces finished (from the last column).
struct block_solve {
  const double* l;
  double* v;
  i32 c, r, b, pieces;
  void (*f)(void*, int);
  std::atomic<i32> done{0};
  std::atomic<i32> next{0};  // the next piece to take
};

// The least of `most` and the count `done` reaches, once it passes `from` (spinning meanwhile).
i32 wait_past(const std::atomic<i32>& done, i32 from, i32 most) {
  for (i32 spins = 0;; ++spins) {
    const i32 now = done.load(std::memory_order_acquire);
    if (now > from) return now < most ? now : most;
    if (spins < 4096) {
      spin_pause();
    } else {
      std::this_thread::yield();
    }
  }
}

// Rows i0 .. i1-1: less each column before them times its unknown, as the unknowns come, then the
// columns among them in turn (their own unknowns, final once the rows above are).
void forward_piece(void* arg, int piece) {
  block_solve& bs = *static_cast<block_solve*>(arg);
  const i32 i0 = piece * bs.b, i1 = std::min(bs.r, i0 + bs.b), before = std::min(bs.c, i0);
  double* x = bs.v;
  for (i32 applied = 0; applied < before;) {
    const i32 ready = wait_past(bs.done, applied, before);
    subtract_columns(bs.l, bs.r, x, applied, ready, x, i0, i1);
    applied = ready;
  }
  if (i0 >= bs.c) return;
  const i32 e = std::min(bs.c, i1);
  solve_columns(bs.l, bs.r, x, i0, e, i1);
  bs.done.store(e, std::memory_order_release);
}

// Columns a0 .. a1-1, piece `piece` from the last: each column's rows below the block's columns
// times their unknowns, then those of the later pieces (in their order) as they finish, then the
// piece's own, from its last column.
void back_piece(void* arg, int piece) {
  block_solve& bs = *static_cast<block_solve*>(arg);
  const i32 c = bs.c, r = bs.r, b = bs.b;
  const i32 a1 = c - piece * b, a0 = std::max(0, a1 - b);
  double* x = bs.v;
  std::array<double, widest_piece> acc;
  for (i32 q = a0; q < a1; ++q)
    acc[static_cast<std::size_t>(q - a0)] = dot(bs.l + i64{q} * r + c, x + c, r - c);
  for (i32 added = 0; added < piece;) {
    const i32 ready = wait_past(bs.done, added, piece);
    for (i32 m = added; m < ready; ++m) {
      const i32 e = c - m * b, s0 = e - b;
      for (i32 q = a0; q < a1; ++q)
        acc[static_cast<std::size_t>(q - a0)] += dot(bs.l + i64{q} * r + s0, x + s0, b);
    }
    added = ready;
  }
  for (i32 q = a1 - 1; q >= a0; --q) {
    const double* col = bs.l + i64{q} * r;
    x[q] -= acc[static_cast<std::size_t>(q - a0)] + dot(col + q + 1, x + q + 1, a1 - q - 1);
  }
  bs.done.store(piece + 1, std::memory_order_release);
}

// A thread's part of a block's solve: the next piece while there are any.
void solve_pieces(void* arg, int) {
  block_solve& bs = *static_cast<block_solve*>(arg);
  for (;;) {
    const i32 piece = bs.next.fetch_add(1, std::memory_order_relaxed);
    if (piece >= bs.pieces) return;
    bs.f(arg, piece);
  }
}

// The block's pieces in turn, on up to solve_threads of the team when the block is large enough
// (the same sums either way).
void solve_block(dense_team* team, const double* l, double* v, i32 c, i32 r, bool back) {
  block_solve bs{.l = l,
                 .v = v,
                 .c = c,
                 .r = r,
                 .b = back ? piece_width(r) : forward_rows,
                 .pieces = 0,
                 .f = back ? back_piece : forward_piece};
  bs.pieces = ((back ? c : r) + bs.b - 1) / bs.b;
  const i32 threads = team != nullptr ? std::min({team->size(), solve_threads, bs.pieces}) : 1;
  if (threads > 1 && i64{r} * c >= solve_least) {
    team->run(threads, solve_pieces, &bs);
    return;
  }
  if (back) {
    for (i32 piece = 0; piece < bs.pieces; ++piece) back_piece(&bs, piece);
    return;
  }
  // Forward on one thread: by columns, each row taking them in the pieces' order.
  solve_columns(l, r, v, 0, c, r);
}

void forward_supernode(const factor_state& s, const solve_vectors& sv, i32 j, crvec d, rvec wk,
                       dense_team* team) {
  const i32 f = s.fst(j), lj = s.fst(j + 1) - 1, c = lj - f + 1, r = s.rows(j);
  double* v = sv.of(j);
  for (i32 q = 0; q < c; ++q) v[q] = wk(f + q);
  for (i32 i = c; i < r; ++i) v[i] = 0.0;
  for (i32 p = s.ls(j); p < s.ls(j + 1); ++p) {
    // K's rows from its first in J, while they lie in J's columns.
    const i32 k = s.lk(p), rk = s.rows(k);
    const i32* ri = s.below(k);
    const double* from = sv.of(k);
    for (i32 pp = s.lp(p); pp < rk && ri[pp] <= lj; ++pp) v[ri[pp] - f] += from[pp];
  }
  solve_block(team, s.block(j), v, c, r, false);
  for (i32 q = 0; q < c; ++q) wk(f + q) = v[q] * d(f + q);
}

void back_supernode(const factor_state& s, const solve_vectors& sv, i32 j, rvec wk,
                    dense_team* team) {
  const i32 f = s.fst(j), lj = s.fst(j + 1) - 1, c = lj - f + 1, r = s.rows(j);
  double* v = sv.of(j);
  for (i32 q = 0; q < c; ++q) v[q] = wk(f + q);
  if (c < r) {
    const i32* ri = s.below(j);
    for (i32 i = c; i < r; ++i) v[i] = wk(ri[i]);
  }
  solve_block(team, s.block(j), v, c, r, true);
  for (i32 q = 0; q < c; ++q) wk(f + q) = v[q];
}

// The independent subtrees of the factorization's order, each by one thread: forward, each
// subtree's supernodes in their order; back, in the reverse.
struct subtree_solve {
  const factor_state& s;
  const solve_vectors& sv;
  const layout& w;
  crvec d;
  rvec wk;
  bool back;
  std::atomic<i32> next{1};
};

void solve_subtrees(void* arg, int) {
  subtree_solve& job = *static_cast<subtree_solve*>(arg);
  const factor_state& s = job.s;
  for (;;) {
    const i32 q = job.next.fetch_add(1, std::memory_order_relaxed);
    if (q > job.w.subtrees) return;
    if (job.back) {
      for (i32 p = s.rst(q + 1) - 1; p >= s.rst(q); --p)
        back_supernode(s, job.sv, s.ord(p), job.wk, nullptr);
    } else {
      for (i32 p = s.rst(q); p < s.rst(q + 1); ++p)
        forward_supernode(s, job.sv, s.ord(p), job.d, job.wk, nullptr);
    }
  }
}

void solve(solve_context& cx, i32 nn, civec perm, crvec d, civec iju, civec ju, civec iu, rvec sol,
           crvec rhs, rvec wk, area work) {
  const layout w = read_layout(work);
  const factor_state s = state_of(w, iju, ju, iu, work);
  const solve_vectors sv = vectors_of(w, work);
  const i32 parts = cx.team != nullptr ? std::min(cx.team->size(), w.threads) : 1;
  const bool subtrees = parts > 1 && w.subtrees > 0;
  const i32 from = subtrees ? s.rst(w.subtrees + 1) : 1;
  for (i32 k = 1; k <= nn; ++k) wk(k) = rhs(perm(k));
  if (subtrees) {
    subtree_solve job{.s = s, .sv = sv, .w = w, .d = d, .wk = wk, .back = false};
    cx.team->run(parts, solve_subtrees, &job);
  }
  for (i32 p = from; p <= w.ns; ++p) forward_supernode(s, sv, s.ord(p), d, wk, cx.team);
  // Replaced pivots: their unknowns are fixed at 0.
  for (i32 q = 1; q <= cx.pivot(2); ++q) wk(ju(cx.pivot(1) + q)) = 0.0;
  for (i32 p = w.ns; p >= from; --p) back_supernode(s, sv, s.ord(p), wk, cx.team);
  if (subtrees) {
    subtree_solve job{.s = s, .sv = sv, .w = w, .d = d, .wk = wk, .back = true};
    cx.team->run(parts, solve_subtrees, &job);
  }
  for (i32 k = 1; k <= nn; ++k) sol(perm(k)) = wk(k);
}

}  // namespace

const supernodal_kernel& blas_supernodal_kernel() {
  static const supernodal_kernel k{worthwhile, work_words, prepare, factor, solve, write_back};
  return k;
}

}  // namespace gpdual
