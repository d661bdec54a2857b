// The ordered engine mode's pattern, admissible order, position map and value fill.
#include "solver/ordered.hpp"

namespace gpdual {

namespace {

// Calls f(e, i, j) for the entries e = 1..nm of M's upper pattern, (i, j) with i <= j, in sym_m's
// order of jm, the rank-one rows of tb included.
template <class F>
void for_each_upper(i32 m, i32 n, civec ih, civec jh, civec iac, civec jac, civec tb, F f) {
  const i32 q = rank_one_rows(tb);
  i32 e = 0, k = 1;  // k: the block of term i, while i lies past the objective's terms
  for (i32 i = 1; i <= n; ++i) {
    i32 h1 = ih(i);
    const i32 h2 = ih(i + 1);
    if (h1 < h2 && jh(h1) == i) ++h1;
    f(++e, i, i);
    for (i32 p = h1; p < h2; ++p) f(++e, i, jh(p));
    const i32 p1 = iac(i), p2 = iac(i + 1);
    for (i32 p = p1; p < p2; ++p) f(++e, i, n + jac(p));
    if (q > 0 && i > tb(1)) {
      while (i > tb(k + 1)) ++k;  // empty blocks are passed over
      if (rank_one_block(tb, k)) f(++e, i, n + m + k);
    }
  }
  for (i32 r = n + 1; r <= n + m + q; ++r) f(++e, r, r);
}

}  // namespace

civec rank_one_blocks(const solve_context& cx) {
  if (!cx.on.rank_one) return {};
  return {cx.gp.v.data() + 1, cx.gp(1) + 1};  // view(k) = gp(k + 1)
}

i32 rank_one_entries(civec tb) {
  i32 e = 0;
  const i32 q = rank_one_rows(tb);
  for (i32 k = 1; k <= q; ++k)
    if (rank_one_block(tb, k)) e += tb(k + 1) - tb(k);
  return e;
}

crvec block_sums(const solve_context& cx) {
  return {cx.gpd.v.data() + cx.sum_base, cx.gp(1)};  // view(k) = gpd(sum_base + k)
}

void sym_m_full(i32 m, i32 n, civec ih, civec jh, civec iac, civec jac, civec tb, ivec im, ivec jm,
                ivec cnt) {
  const i32 nn = m + n + rank_one_rows(tb);
  // The diagonal once per row, then both places of every entry off it.
  for (i32 i = 1; i <= nn; ++i) cnt(i) = 1;
  for_each_upper(m, n, ih, jh, iac, jac, tb, [&](i32, i32 i, i32 j) {
    if (j == i) return;
    cnt(i) += 1;
    cnt(j) += 1;
  });
  im(1) = 1;
  for (i32 i = 1; i <= nn; ++i) im(i + 1) = im(i) + cnt(i);
  // Each row begins with its diagonal; cnt(i) becomes the next free place of row i. Rows fill in
  // increasing column order behind the diagonal: lower entries arrive from earlier rows first.
  for (i32 i = 1; i <= nn; ++i) {
    jm(im(i)) = i;
    cnt(i) = im(i) + 1;
  }
  for_each_upper(m, n, ih, jh, iac, jac, tb, [&](i32, i32 i, i32 j) {
    if (j == i) return;
    jm(cnt(i)) = j;
    cnt(i) += 1;
    jm(cnt(j)) = i;
    cnt(j) += 1;
  });
}

bool admissible_order(i32 m, i32 n, i32 q, civec iac, civec jac, civec order, ivec perm,
                      ivec iperm, ivec cnt, rvec sgn) {
  const i32 nn = m + n + q;
  for (i32 k = 1; k <= nn; ++k) iperm(k) = 0;
  bool valid = true;
  for (i32 k = 1; k <= nn && valid; ++k) {
    const i32 v = order(k);
    if (v < 1 || v > nn || iperm(v) != 0) {
      valid = false;
    } else {
      iperm(v) = 1;
    }
  }
  if (!valid) {
    for (i32 k = 1; k <= nn; ++k) {
      perm(k) = k;
      iperm(k) = k;
    }
  } else {
    // cnt(r): terms of row r of A not yet placed. iperm(v): 0 not yet met, -1 a constraint row
    // met before its last term (placed when that term is), else v's place.
    for (i32 r = 1; r <= m; ++r) cnt(r) = 0;
    const i32 na = iac(n + 1) - 1;
    for (i32 p = 1; p <= na; ++p) cnt(jac(p)) += 1;
    for (i32 k = 1; k <= nn; ++k) iperm(k) = 0;
    i32 placed = 0;
    auto place = [&](i32 v) {
      ++placed;
      perm(placed) = v;
      iperm(v) = placed;
    };
    for (i32 k = 1; k <= nn; ++k) {
      const i32 v = order(k);
      if (v <= n || v > n + m) {
        place(v);
        if (v > n) continue;  // a rank-one row
        const i32 p1 = iac(v), p2 = iac(v + 1);
        for (i32 p = p1; p < p2; ++p) {
          const i32 r = jac(p);
          cnt(r) -= 1;
          if (cnt(r) == 0 && iperm(n + r) == -1) place(n + r);
        }
      } else if (cnt(v - n) == 0) {
        place(v);
      } else {
        iperm(v) = -1;
      }
    }
  }
  for (i32 k = 1; k <= nn; ++k) sgn(k) = perm(k) <= n || perm(k) > n + m ? -1.0 : 1.0;
  return valid;
}

void map_m(i32 m, i32 n, civec ih, civec jh, civec iac, civec jac, civec tb, civec iperm, civec iu,
           civec iju, civec ju, ivec map) {
  const i32 nn = m + n + rank_one_rows(tb);
  for_each_upper(m, n, ih, jh, iac, jac, tb, [&](i32 e, i32 i, i32 j) {
    const i32 a = iperm(i), b = iperm(j);
    if (a == b) {
      map(e) = a;
      return;
    }
    const i32 r = a < b ? a : b, c = a < b ? b : a;
    // Row r's columns increase along its positions: bisection for column c.
    const i32 off = iju(r) - iu(r);
    i32 lo = iu(r), hi = iu(r + 1);
    while (lo < hi) {
      const i32 mid = lo + (hi - lo) / 2;
      if (ju(off + mid) < c) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    map(e) = nn + lo;  // the symbolic factor holds every entry of M, so column c is at lo
  });
}

void fill_m(i32 m, i32 n, civec ih, civec jh, crvec hv, civec iac, crvec ac, civec tb, crvec sk,
            crvec x, crvec z, civec map, rvec d, rvec u, bool clear) {
  const i32 q = rank_one_rows(tb);
  const i32 nn = m + n + q, nu = u.size();
  if (clear)
    for (i32 p = 1; p <= nu; ++p) u(p) = 0.0;  // fill positions
  auto put = [&](i32 t, double v) {
    if (t <= nn) {
      d(t) = v;
    } else {
      u(t - nn) = v;
    }
  };
  i32 e = 1, k = 1;  // k: the block of term i, as in for_each_upper
  for (i32 i = 1; i <= n; ++i) {
    i32 h1 = ih(i);
    const i32 h2 = ih(i + 1);
    const double zx = z(i) / x(i);
    if (h1 < h2 && jh(h1) == i) {
      put(map(e), -hv(h1) - zx);  // the same operations as the natural order's -H_ii - z_i/x_i
      ++h1;
    } else {
      put(map(e), -zx);
    }
    ++e;
    for (i32 p = h1; p < h2; ++p) put(map(e++), -hv(p));
    const i32 p1 = iac(i), p2 = iac(i + 1);
    for (i32 p = p1; p < p2; ++p) put(map(e++), ac(p));
    if (q > 0 && i > tb(1)) {
      while (i > tb(k + 1)) ++k;
      if (rank_one_block(tb, k)) put(map(e++), 1.0);  // the term's entry in its block's row
    }
  }
  for (i32 r = 1; r <= m; ++r) put(map(e++), 0.0);
  for (i32 b = 1; b <= q; ++b) put(map(e++), rank_one_block(tb, b) ? -sk(b) : -1.0);
}

double pull_multiply_adds(i32 nn, civec iu) {
  double s = 0.0;
  for (i32 k = 1; k <= nn; ++k) {
    const double l = iu(k + 1) - iu(k);
    s += l * (l + 1.0) / 2.0;
  }
  return s;
}

}  // namespace gpdual
