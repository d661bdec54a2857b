// Pattern of the augmented matrix M = [ -(H + X⁻¹Z), Aᵀ ; A, 0 ] and its symbolic factorization
// into the compressed pattern of U (iu, iju, ju, iua).
#include <climits>
#include <cstdint>

#include "sparse/sparse.hpp"

namespace gpdual {

void sym_m(solve_context& cx, i32 m, i32 n, civec ih, civec jh, civec iac, civec jac, ivec iua,
           ivec iu, ivec iju, ivec ju, ivec im, ivec jm, i32 nsp, i32& nju, i32& nu, rvec sgn,
           ivec lnk, ivec mrg, ivec perm, ivec iperm, i32& flag) {
  const i32 nn = m + n;
  i32 k = 1;
  // Term row i: the diagonal, H's row i without its leading diagonal, then n + r for each row r
  // of A in column i.
  for (i32 i = 1; i <= n; ++i) {
    im(i) = k;
    i32 s = ih(i);
    const i32 e = ih(i + 1) - 1;
    if (s <= e && jh(s) == i) ++s;
    jm(k) = i;
    ++k;
    for (i32 q = s; q <= e; ++q) {
      jm(k) = jh(q);
      ++k;
    }
    const i32 p1 = iac(i), p2 = iac(i + 1);
    for (i32 p = p1; p < p2; ++p) {
      jm(k) = n + jac(p);
      ++k;
    }
  }
  // Constraint rows hold their diagonal only.
  for (i32 i = n + 1; i <= nn; ++i) {
    im(i) = k;
    jm(k) = i;
    ++k;
  }
  im(nn + 1) = k;

  // The natural order: all term rows, then all constraint rows.
  for (i32 i = 1; i <= nn; ++i) {
    perm(i) = i;
    iperm(i) = i;
  }
  // Expected pivot signs: negative for the term rows, positive for the constraint rows.
  for (i32 i = 1; i <= n; ++i) sgn(i) = -1.0;
  for (i32 i = n + 1; i <= nn; ++i) sgn(i) = 1.0;

  ssf(cx, n, nn, perm, iperm, im, jm, iju, ju, iua, iu, nsp, lnk, mrg, flag, nju, nu);
}

namespace {
void ssf_failure(solve_context& cx, i32& flag, i32 value, const char* line) {
  flag = value;
  list_write(cx.io, cx.error).text(line).end();
}
}  // namespace

void ssf(solve_context& cx, i32 n, i32 nn, civec perm, civec iperm, civec im, civec jm, ivec iju,
         ivec ju, ivec iua, ivec iu, i32 nsp, ivec lnk, ivec mrg, i32& flag, i32& nju, i32& nu) {
  const i32 end_mark = nn + 1;  // ends the ordered list in lnk
  i32 jfirst = 1, jlast = 0;    // the most recently stored run of ju
  iu(1) = 1;
  for (i32 i = 1; i <= nn; ++i) mrg(i) = 0;

  for (i32 k = 1; k <= nn; ++k) {
    // Row k's columns are kept as an increasing list: lnk(k) is the first, lnk(c) follows c.
    i32 nk = 0;
    lnk(k) = end_mark;
    const i32 r = perm(k);
    const i32 e1 = im(r), e2 = im(r + 1);
    if (e1 == e2) {
      ssf_failure(cx, flag, nn + r, "IN SSF : NULL ROW IN A");
      return;
    }
    // Entries usually come in increasing order: the walk then starts at the last insertion
    // instead of the head, which gives the same list in time linear in the row.
    i32 last = k;
    for (i32 e = e1; e < e2; ++e) {
      const i32 v = iperm(jm(e));
      if (v <= k) continue;  // only the strict upper triangle enters U
      i32 q = k, c = lnk(k);
      if (v >= last) {
        q = last;
        c = v == last ? v : lnk(last);
      }
      while (c < v) {
        q = c;
        c = lnk(c);
      }
      if (c == v) {
        ssf_failure(cx, flag, 2 * nn + r, "IN SSF : Duplicate Entry in A");
        return;
      }
      lnk(q) = v;
      lnk(v) = c;
      last = v;
      ++nk;
    }

    // Every finished row whose first column is k brings the rest of its columns into row k.
    // iju(k) is pointed at the tail of the longest of them, in case row k is exactly that tail.
    i32 nmax = 0;
    iju(k) = jlast;
    for (i32 i = mrg(k); i != 0; i = mrg(i)) {
      const i32 ni = iu(i + 1) - iu(i) - 1;
      const i32 j1 = iju(i) + 1, j2 = iju(i) + ni;
      if (nmax < ni) {
        nmax = ni;
        iju(k) = j1;
      }
      i32 q = k;
      for (i32 j = j1; j <= j2; ++j) {
        const i32 v = ju(j);
        i32 c = lnk(q);
        while (c < v) {
          q = c;
          c = lnk(c);
        }
        if (c != v) {
          lnk(q) = v;
          lnk(v) = c;
          ++nk;
        }
        q = v;
      }
    }

    bool store = nk != nmax;  // nk = nmax: row k is the tail of the longest merged row
    if (store && jlast >= jfirst) {
      // Reuse of the last stored run: find the first position j with ju(j) >= row k's first
      // column. The run is increasing, so a bisection finds the same j as a scan.
      const i32 first = lnk(k);
      i32 lo = jfirst, hi = jlast + 1;
      while (lo < hi) {
        const i32 mid = lo + (hi - lo) / 2;
        if (ju(mid) < first) {
          lo = mid + 1;
        } else {
          hi = mid;
        }
      }
      const i32 j = lo;
      if (j <= jlast && ju(j) == first) {
        iju(k) = j;
        i32 pj = j, c = first;
        while (pj <= jlast && c != end_mark && ju(pj) == c) {
          ++pj;
          c = lnk(c);
        }
        if (c == end_mark) {
          store = false;  // all of row k lies inside the run
        } else if (pj > jlast) {
          jlast = j - 1;  // the run ends while row k goes on: row k overwrites the matching tail
        }
        // otherwise a mismatch inside the run: row k is stored behind it
      }
    }
    if (store) {
      if (std::int64_t{jlast} + nk > nsp) {  // in 64 bits: nsp may be the largest 32-bit count
        ssf_failure(cx, flag, 6 * nn + k, "IN SSF : Insufficient Storage for JU");
        return;
      }
      jfirst = jlast + 1;
      jlast = jlast + nk;
      i32 c = lnk(k);
      for (i32 j = jfirst; j <= jlast; ++j) {
        ju(j) = c;
        c = lnk(c);
      }
      iju(k) = jfirst;
    }

    // Row k's later columns must also appear in the row of its first column.
    if (nk > 1) {
      const i32 c = ju(iju(k));
      mrg(k) = mrg(c);
      mrg(c) = k;
    }
    if (std::int64_t{iu(k)} + nk > INT32_MAX) {  // U's entries are counted in 32 bits
      ssf_failure(cx, flag, 7 * nn + k, "IN SSF : More than 2^31 Entries in U");
      return;
    }
    iu(k + 1) = iu(k) + nk;
  }

  flag = 0;
  nu = iu(nn + 1) - 1;
  nju = iju(nn);  // row nn is empty, so this is the last position stored in ju

  // iua(k): the first position of row k whose column lies in the constraint block.
  for (i32 k = 1; k <= nn; ++k) {
    const i32 p1 = iu(k), p2 = iu(k + 1);
    const i32 off = iju(k) - p1;
    iua(k) = p2;
    for (i32 p = p1; p < p2; ++p) {
      if (ju(off + p) > n) {
        iua(k) = p;
        break;
      }
    }
  }
}

}  // namespace gpdual
