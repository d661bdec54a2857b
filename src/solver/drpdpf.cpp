// The solver set-up: lays out the solver area W (1-based double words), has M's pattern built and
// factored symbolically, moves U's column-index list down over the pattern, charges everything to
// spa(2), and runs the iteration.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <string_view>

#include "solver/layout.hpp"
#include "solver/ordered.hpp"
#include "solver/plan.hpp"
#include "solver/solver.hpp"

namespace gpdual {

namespace {

using namespace solver_layout;

// Columns of the Hessian pattern without a leading diagonal: M's pattern adds one for each.
i32 missing_diagonals(i32 n, civec ih, civec jh) {
  i32 cnt = 0;
  for (i32 j = 1; j <= n; ++j) {
    if (ih(j + 1) == ih(j) || jh(ih(j)) != j) ++cnt;
  }
  return cnt;
}

// The integers of the ju work area: all the room to the end of the pool, but no more than a 32-bit
// count holds (a pool past 2^30 words has more than 2^31 integers behind the work area's start).
i32 ju_room(i64 nsp64) { return narrow(nsp64 < INT32_MAX ? nsp64 : INT32_MAX); }

// A set-up failure: its line, status 6 and the exit report.
void fail(solve_context& cx, std::string_view line, int& status) {
  list_write(cx.io).text(line).end();
  status = insufficient_space;
  myexit(cx, status);
}

i64 larger(i64 p, i64 q) { return p > q ? p : q; }

// Entries of M's pattern before the ordered mode's rank-one rows: the Hessian's with the diagonals
// it lacks, A's, and the diagonal of the rows of A.
i32 entries_of_m(i32 m, i32 n, i32 na, civec ih, civec jh) {
  return (ih(n + 1) - 1) + missing_diagonals(n, ih, jh) + na + m;
}

// The front that both set-ups lay out alike (the ordered front begins as the natural one): A by
// columns, copied from A by rows, and the factor's row starts, signs and order.
struct front_views {
  ivec iac, jac;
  rvec ac;
  ivec iua, iu, iju;
  rvec sgn;
  ivec perm, iperm;
};

template <class layout>
front_views common_front(i32 m, i32 n, i32 mpn, civec ia, civec ja, crvec a, area w,
                         const layout& f) {
  const i32 na = ia(m + 1) - 1;
  const front_views v{w.ints(narrow(f.iac), n + 1), w.ints(narrow(f.jac), na),
                      w.reals(narrow(f.ac), na),    w.ints(narrow(f.iua), mpn),
                      w.ints(narrow(f.iu), mpn + 1), w.ints(narrow(f.iju), mpn),
                      w.reals(narrow(f.sgn), mpn),  w.ints(narrow(f.perm), mpn),
                      w.ints(narrow(f.iperm), mpn)};
  tgsm(m, n, ia, ja, a, v.iac, v.jac, v.ac);
  return v;
}

void ordered_setup(solve_context& cx, i32 m, i32 n, civec ia, civec ja, crvec a, crvec b, rvec g,
                   civec ih, civec jh, rvec hv, double c0, rvec x, rvec y, rvec z, area w,
                   int& status, const elimination_order& order, engine_stats* stats);

// The arrays of W that the iteration receives from either set-up: A by columns, the factor's
// pattern and order, the starts of the shared regions, and the layout behind ju.
struct set_up_arrays {
  civec iac, jac;
  crvec ac;
  civec iua, iu, iju;
  crvec sgn;
  civec perm;
  i64 im, lnk, wn;  // starts of ju (over M's pattern), wm (over lnk) and wn
  i32 nju, nu;
  i32 q;  // the rank-one rows of the ordered mode: M has order m + n + q
  back_layout k;
  // The supernodal factorization's work (cx.supernodal), behind the iteration arrays: its first
  // word and its words (0 without one).
  i64 sw = 0, sw_words = 0;
};

// Charges the iteration arrays to spa(2), prints the solver header and runs the iteration; map is
// the ordered mode's position map, empty in the natural order.
void charge_and_iterate(solve_context& cx, i32 m, i32 n, civec ia, civec ja, crvec a, crvec b,
                        rvec g, civec ih, civec jh, rvec hv, double c0, rvec x, rvec y, rvec z,
                        area w, int& status, const set_up_arrays& s, civec map) {
  if (cx.setup_only) {
    status = optimal;
    return;
  }
  const i32 mpn = m + n + s.q;
  const back_layout& k = s.k;
  const i64 left = i64{cx.spa(2)} - (k.e - 1) - s.sw_words;
  cx.spa(2) = narrow(left < INT32_MIN ? INT32_MIN : left);

  list_write(cx.io).end();
  list_write(cx.io).text(" path-following solver for reformulated model ").end();
  list_write(cx.io).text(" -------------------------------------------- ").end();
  if (cx.spa(2) < 0) {
    list_write(cx.io).end();
    fail(cx, " xxx insufficient space for driving pdpfcp", status);
    return;
  }

  const i32 rhs_start = narrow(k.rhs);
  const ivec ju = w.ints(narrow(s.im), s.nju + mpn);
  const rvec d = w.reals(narrow(k.d), mpn);
  const rvec u = w.reals(narrow(k.u), s.nu);
  const rvec r_P = w.reals(narrow(k.r_P), m);
  const rvec r_D = w.reals(narrow(k.r_D), n);
  const rvec r_C = w.reals(narrow(k.r_C), n);
  const reals_over_ints rhs{w.reals(rhs_start, mpn), w.ints(rhs_start, mpn)};
  const rvec sol = w.reals(narrow(k.sol), mpn);
  const rvec dx = w.reals(narrow(k.dx), n);
  const rvec dy = w.reals(narrow(k.dy), m);
  const rvec dz = w.reals(narrow(k.dz), n);
  const rvec wm = w.reals(narrow(s.lnk), m);
  const rvec wn = w.reals(narrow(s.wn), n);
  const rvec wk = w.reals(narrow(k.wk), mpn);
  const ivec iwk = w.ints(narrow(k.iwk), mpn);
  area sw{};
  if (s.sw_words > 0) {
    sw = w.from(narrow(s.sw));
    sw.words = narrow(s.sw_words);
    cx.supernodal->prepare(cx.on.threads, mpn, s.iu, s.iju, ju, sw);
  }
  pdpfcp(cx, m, n, ia, ja, a, b, g, ih, jh, hv, c0, x, y, z, status, s.iac, s.jac, s.ac, s.iua,
         s.iu, s.iju, ju, d, u, r_P, r_D, r_C, rhs, sol, s.sgn, dx, dy, dz, wm, wn, wk, iwk, s.perm,
         map, sw);
}

// The tail of both set-ups. The pattern of M is dead: U's column-index list moves down over it
// (forward copy is safe), the factor values and the iteration arrays are laid out behind it, the
// engine's figures are recorded (peak_front: the highest word of the set-up before the move), and
// the iteration runs.
void finish_setup(solve_context& cx, i32 m, i32 n, civec ia, civec ja, crvec a, crvec b, rvec g,
                  civec ih, civec jh, rvec hv, double c0, rvec x, rvec y, rvec z, area w,
                  int& status, engine_stats* stats, set_up_arrays s, civec ju_work, i64 peak_front,
                  i32 nm, bool admissible, civec map) {
  copyi(s.nju, ju_work, w.ints(narrow(s.im), s.nju));
  cx.pivot(1) = s.nju;
  s.k = lay_out_back(m, n, s.im, s.nju, s.nu, s.q);
  const i32 mpn = m + n + s.q;
  const civec ju = w.ints(narrow(s.im), s.nju);
  if (map.size() > 0 && cx.supernodal != nullptr &&
      cx.supernodal->worthwhile(mpn, s.iu, s.iju, ju)) {
    s.sw = s.k.e;
    s.sw_words = cx.supernodal->work_words(cx.on.threads, mpn, s.iu, s.iju, ju);
  }
  if (stats != nullptr || cx.before_iteration) {
    const engine_stats e{.factored = true,
                         .admissible = admissible,
                         .mpn = mpn,
                         .nm = nm,
                         .nu = s.nu,
                         .nju = s.nju,
                         .pull_multiply_adds = pull_multiply_adds(mpn, s.iu),
                         .supernodal_words = s.sw_words,
                         .peak_words = larger(peak_front, s.k.e - 1 + s.sw_words),
                         .charged_words = s.k.e - 1 + s.sw_words};
    if (stats != nullptr) *stats = e;
    if (cx.before_iteration && !cx.setup_only && !cx.before_iteration(e)) {
      status = insufficient_space;
      return;
    }
  }
  charge_and_iterate(cx, m, n, ia, ja, a, b, g, ih, jh, hv, c0, x, y, z, w, status, s, map);
}

}  // namespace

void drpdpf(solve_context& cx, i32 m, i32 n, civec ia, civec ja, crvec a, crvec b, rvec g, civec ih,
            civec jh, rvec hv, double c0, rvec x, rvec y, rvec z, area w, int& status,
            const elimination_order* order, engine_stats* stats) {
  if (order != nullptr) {
    ordered_setup(cx, m, n, ia, ja, a, b, g, ih, jh, hv, c0, x, y, z, w, status, *order, stats);
    return;
  }
  const i32 mpn = m + n;
  const i32 na = ia(m + 1) - 1;
  const i32 nm = entries_of_m(m, n, na, ih, jh);
  if (stats != nullptr) *stats = engine_stats{.mpn = mpn, .nm = nm};
  const front_layout f = lay_out_front(m, n, na, nm);

  // Integer room for ju from its work area to the end of the pool; nothing in W is touched before.
  const i64 nsp64 = i64{cx.spa(1)} * (i64{cx.spa(2)} - f.ju_work + 1);
  if (nsp64 < 0) {
    fail(cx, " xxx insufficient space for sym_M", status);
    return;
  }
  const i32 nsp = ju_room(nsp64);

  const auto [iac, jac, ac, iua, iu, iju, sgn, perm, iperm] =
      common_front(m, n, mpn, ia, ja, a, w, f);
  const ivec ju_work = w.ints(narrow(f.ju_work), nsp);
  i32 nju = 0, nu = 0, flag = 0;
  sym_m(cx, m, n, ih, jh, iac, jac, iua, iu, iju, ju_work, w.ints(narrow(f.im), mpn + 1),
        w.ints(narrow(f.jm), nm), nsp, nju, nu, sgn, w.ints(narrow(f.lnk), mpn),
        w.ints(narrow(f.mrg), mpn), perm, iperm, flag);
  if (flag != 0) {
    fail(cx, " xxx error in sym_M", status);
    return;
  }

  finish_setup(cx, m, n, ia, ja, a, b, g, ih, jh, hv, c0, x, y, z, w, status, stats,
               {iac, jac, ac, iua, iu, iju, sgn, perm, f.im, f.lnk, f.wn, nju, nu, 0, {}}, ju_work,
               f.ju_work - 1 + int_words(nju), nm, true, civec{});
}

}  // namespace gpdual

namespace gpdual {

namespace {

template <class T, class V>
void take(std::vector<T>& to, V from) {
  to.assign(from.span().begin(), from.span().end());
}

template <class T, class V>
void put(const std::vector<T>& from, V to) {
  std::copy(from.begin(), from.end(), to.span().begin());
}

template <class V>
bool same(const std::vector<std::int32_t>& kept, V now) {
  const auto s = now.span();
  return kept.size() == s.size() && std::equal(kept.begin(), kept.end(), s.begin());
}

// Whether the kept results were made for this order and this pattern.
bool plan_matches(const symbolic_record& p, engine_order order, i32 m, i32 n, i32 q, i32 nm,
                  civec ih, civec jh, civec iac, civec jac, civec tb) {
  return p.filled && p.order == order && p.m == m && p.n == n && p.q == q && p.nm == nm &&
         same(p.ih, ih) && same(p.jh, jh) && same(p.iac, iac) && same(p.jac, jac) &&
         same(p.tb, tb);
}

// The set-up of the ordered engine mode. It differs from the natural order's in five places: M's
// pattern is stored with both triangles, M has a rank-one row per constraint block when
// cx.on.rank_one (H then holds its diagonal alone), the caller's order (made admissible) replaces the
// identity, a position map of M's entries in (d, u) is computed after the symbolic factorization
// and kept in front of ju for the iteration, and the order's work comes from the ju work area.
void ordered_setup(solve_context& cx, i32 m, i32 n, civec ia, civec ja, crvec a, crvec b, rvec g,
                   civec ih, civec jh, rvec hv, double c0, rvec x, rvec y, rvec z, area w,
                   int& status, const elimination_order& order, engine_stats* stats) {
  const civec tb = rank_one_blocks(cx);
  const i32 q = rank_one_rows(tb);
  const i32 mpn = m + n + q;  // the order of M
  const i32 na = ia(m + 1) - 1;
  const i32 nm = entries_of_m(m, n, na, ih, jh) + rank_one_entries(tb) + q;
  if (stats != nullptr) *stats = engine_stats{.mpn = mpn, .nm = nm};
  const ordered_front_layout f = lay_out_ordered_front(m, n, na, nm, q);

  // The work area holds first the order asked for (mpn integers) and the order's own work, later
  // ju; nothing in W is touched before both fit.
  const i64 nsp64 = i64{cx.spa(1)} * (i64{cx.spa(2)} - f.work + 1);
  const i64 asked_words = int_words(mpn);
  const i64 order_words = asked_words + order.work_words(mpn, 2 * (i64{nm} - mpn));
  if (nsp64 < 0 || f.work - 1 + order_words > i64{cx.spa(2)}) {
    fail(cx, " xxx insufficient space for sym_M", status);
    return;
  }
  const i32 nsp = ju_room(nsp64);

  const auto [iac, jac, ac, iua, iu, iju, sgn, perm, iperm] =
      common_front(m, n, mpn, ia, ja, a, w, f);
  const ivec map = w.ints(narrow(f.map), nm);
  const ivec im = w.ints(narrow(f.im), mpn + 1);
  const ivec jm = w.ints(narrow(f.jm), narrow(2 * i64{nm} - mpn));
  const ivec lnk = w.ints(narrow(f.lnk), mpn);
  const ivec mrg = w.ints(narrow(f.mrg), mpn);
  // iua is free work until ssf fills it.
  sym_m_full(m, n, ih, jh, iac, jac, tb, im, jm, iua);

  const ivec ju_work = w.ints(narrow(f.work), nsp);
  i32 nju = 0, nu = 0;
  bool admissible = false;
  const char* made = order.name;
  symbolic_record* const plan = cx.plan;
  if (plan != nullptr && plan_matches(*plan, cx.cfg.order, m, n, q, nm, ih, jh, iac, jac, tb) &&
      plan->nju <= nsp) {
    nju = plan->nju;
    nu = plan->nu;
    admissible = plan->admissible;
    made = plan->order_made;
    put(plan->perm, perm);
    put(plan->iperm, iperm);
    put(plan->sgn, sgn);
    put(plan->iua, iua);
    put(plan->iu, iu);
    put(plan->iju, iju);
    put(plan->ju, ju_work);
    put(plan->lnk, lnk);
    put(plan->mrg, mrg);
    put(plan->map, map);
    ++plan->reuses;
  } else {
    const ivec asked = w.ints(narrow(f.work), mpn);
    area order_work = w.from(narrow(f.work + asked_words));
    order_work.words = narrow(order_words - asked_words);
    made = order.order(mpn, n, im, jm, asked, order_work);
    admissible = admissible_order(m, n, q, iac, jac, asked, perm, iperm, lnk, sgn);

    i32 flag = 0;
    ssf(cx, n, mpn, perm, iperm, im, jm, iju, ju_work, iua, iu, nsp, lnk, mrg, flag, nju, nu);
    if (flag != 0) {
      fail(cx, " xxx error in sym_M", status);
      return;
    }
    map_m(m, n, ih, jh, iac, jac, tb, iperm, iu, iju, ju_work, map);
    if (plan != nullptr) {
      plan->filled = false;
      plan->order = cx.cfg.order;
      plan->m = m;
      plan->n = n;
      plan->q = q;
      plan->nm = nm;
      take(plan->ih, ih);
      take(plan->jh, jh);
      take(plan->iac, iac);
      take(plan->jac, jac);
      take(plan->tb, tb);
      take(plan->perm, perm);
      take(plan->iperm, iperm);
      take(plan->sgn, sgn);
      take(plan->iua, iua);
      take(plan->iu, iu);
      take(plan->iju, iju);
      plan->ju.assign(ju_work.span().begin(), ju_work.span().begin() + nju);
      take(plan->lnk, lnk);
      take(plan->mrg, mrg);
      take(plan->map, map);
      plan->nju = nju;
      plan->nu = nu;
      plan->admissible = admissible;
      plan->order_made = made;
      plan->filled = true;
    }
  }

  finish_setup(cx, m, n, ia, ja, a, b, g, ih, jh, hv, c0, x, y, z, w, status, stats,
               {iac, jac, ac, iua, iu, iju, sgn, perm, f.im, f.lnk, f.wn, nju, nu, q, {}}, ju_work,
               f.work - 1 + larger(order_words, int_words(nju)), nm, admissible, map);
  if (stats != nullptr && stats->factored) stats->order_made = made;
}

}  // namespace

}  // namespace gpdual
