// The work pool, its 1-based views and its accounting, and the run's other shared records.
//
// The pool is numbered in double words 1..size. Two typed arenas share that numbering: double word s
// is dw[s] as a real and iw[2s-1], iw[2s] as its two 32-bit integers, so an array carved as integers
// and later reused as reals (or the other way round) is never read through the wrong type.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "gpdual/gpdual.hpp"  // the codes, the configuration and the tuning constants
#include "textio/textio.hpp"

#ifndef GPD_CHECKED_VIEWS
#define GPD_CHECKED_VIEWS 0
#endif

// GCC defines __SANITIZE_ADDRESS__ under -fsanitize=address; clang answers __has_feature.
#if defined(__SANITIZE_ADDRESS__)
#define GPD_HAS_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define GPD_HAS_ASAN 1
#endif
#endif
#if defined(GPD_EXPECT_ASAN) && !defined(GPD_HAS_ASAN)
#error "asan preset built without AddressSanitizer"
#endif

namespace gpdual {

struct supernodal_kernel;
struct engine_stats;
class dense_team;

inline constexpr bool checked_views = GPD_CHECKED_VIEWS;

// Prints the index, the length and aborts: a view was read outside its array.
[[noreturn]] void index_fault(i32 i, i32 n);

// v(1) .. v(n); slot 0 is never touched. The view stores the address of slot 0 (inside the arena).
template <class T>
class vec1 {
 public:
  constexpr vec1() = default;
  constexpr vec1(T* slot0, i32 n) : p_(slot0), n_(n) {}
  constexpr T& operator()(i32 i) const {
    if constexpr (checked_views) {
      if (i < 1 || i > n_) [[unlikely]]
        index_fault(i, n_);
    }
    return p_[i];
  }
  constexpr i32 size() const { return n_; }
  // Entries 1..n as a span (for the text layer's reads).
  constexpr std::span<T> span() const {
    return {p_ + 1, static_cast<std::size_t>(n_ < 0 ? 0 : n_)};
  }
  constexpr operator vec1<const T>() const { return {p_, n_}; }

 private:
  T* p_ = nullptr;
  i32 n_ = 0;
};

using ivec = vec1<i32>;
using rvec = vec1<double>;
using civec = vec1<const i32>;
using crvec = vec1<const double>;

// Integers per double word (spa(1)): the integer arena holds two 32-bit integers of each word.
inline constexpr i32 ints_per_word = 2;

// Double words taken by k integers at ipdw to a word: (k-1)/ipdw + 1, truncating toward zero, so an
// empty integer array still takes one word. In 64 bits: sums of starts may pass the 32-bit range on
// huge models.
constexpr i64 int_words(i64 k, i64 ipdw = ints_per_word) { return (k - 1) / ipdw + 1; }
static_assert(int_words(0) == 1 && int_words(1) == 1 && int_words(2) == 1 && int_words(3) == 2);

// A 64-bit word count or start as the 32-bit index of the views, once a space test has shown that
// it lies inside the pool.
constexpr i32 narrow(i64 v) { return static_cast<i32>(v); }

// A stretch of the pool: double words 1..words, seen through the two arenas.
struct area {
  double* dw0 = nullptr;  // dw0[s] is word s
  i32* iw0 = nullptr;     // iw0[2s-1], iw0[2s] are the integers of word s
  i32 words = 0;

  // k reals beginning at word s; k integers beginning at word s.
  rvec reals(i32 s, i32 k) const;
  ivec ints(i32 s, i32 k) const;
  // The same without the test against `words`, for arrays placed before the space test that
  // guards them (the pool's arenas extend past their last word, so the pointer stays inside).
  rvec raw_reals(i32 s, i32 k) const { return {dw0 + (s - 1), k}; }
  // The stretch that begins at word s.
  area from(i32 s) const {
    return {dw0 + (s - 1), iw0 + 2 * (std::ptrdiff_t{s} - 1), words - s + 1};
  }
};

// The program's pool: 4,000,000 double words.
inline constexpr i32 pool_words = static_cast<i32>(gpdual_preset().pool_words);
// Words past the last one of the pool: room for the starting arrays that the driver places before
// the solver's first space test (2n + m < 65,536 under the reader's limits).
inline constexpr i32 pool_slack = 65'536;

// A pool of its own: `words` double words and the slack behind them, zero, in two arenas mapped
// from the system once (pages that are never touched cost nothing, and nothing is cleared by hand).
// The area it hands out lives as long as it. `reserved`: the system charges its memory only as
// pages are touched (for a sizing run, which uses a small part of a large pool).
class pool_store {
 public:
  explicit pool_store(i32 words, bool reserved = false);
  ~pool_store();
  pool_store(const pool_store&) = delete;
  pool_store& operator=(const pool_store&) = delete;
  area view() const { return area_; }
  i32 words() const { return area_.words; }
  // The pool's words as the solve sees them: at most the words it was made with (those behind stay
  // untouched, slack as any other).
  void limit(i32 words) { area_.words = words < mapped_words_ ? words : mapped_words_; }
  i32 mapped_words() const { return mapped_words_; }

 private:
  std::size_t dw_bytes_ = 0, iw_bytes_ = 0;
  area area_;
  i32 mapped_words_ = 0;
};

// A small fixed record, 1-based: r(1) .. r(N).
template <class T, int N>
struct rec1 {
  std::array<T, N + 1> v{};
  constexpr T& operator()(int i) { return v[static_cast<std::size_t>(i)]; }
  constexpr const T& operator()(int i) const { return v[static_cast<std::size_t>(i)]; }
};

// A record sized at run time, 1-based: r(1) .. r(size()).
template <class T>
struct rec {
  std::vector<T> v;  // v[0] is not used
  explicit rec(i32 size) : v(static_cast<std::size_t>(size) + 1) {}
  T& operator()(i32 i) {
    if constexpr (checked_views) {
      if (i < 1 || i > size()) [[unlikely]]
        index_fault(i, size());
    }
    return v[static_cast<std::size_t>(i)];
  }
  const T& operator()(i32 i) const { return const_cast<rec&>(*this)(i); }
  i32 size() const { return static_cast<i32>(v.size()) - 1; }
  void resize(i32 size) { v.assign(static_cast<std::size_t>(size) + 1, T{}); }  // all zero
  void zero() { v.assign(v.size(), T{}); }
};

// Under engine_switches::rank_one, a constraint block of fewer terms keeps its dense Hessian block:
// a short block's triangle costs about what its row would, and it keeps the dense form's numerics.
inline constexpr i32 rank_one_least_terms = tuning.rank_one_least_terms;

// What a solve makes of its configuration: the switches that follow from the caller's and from
// what the run finds (see derive_switches).
struct engine_switches {
  // A fill-reducing order from the caller (amd, camd); false: the natural order, gpdual's own.
  bool ordered = false;
  // A constraint block k of rank_one_least_terms terms or more stores only its diagonal diag(1/x),
  // and its rank-one part -e eᵀ/S_k becomes one more row of M, m + n + k.
  bool rank_one = false;
  // The iteration runs on normalised coefficients and reports in the user's units (zelm_gp0).
  bool normalise = false;
  // The supernodal factorization, when the pattern's supernodes pay for it (its worthwhile test).
  bool supernodal = false;
  // The threads of the dense products: 1, or the count of a team the library starts.
  int threads = 1;
};

// The switches of a solve with configuration c. ordered: the run has an order from the caller
// (engine_order other than natural, as order_of gives it). room, need: the pool's free words after
// the model and the normalisation's words (shift, user's ln c and its work), when the run knows
// them; until then (need < 0) normalise is what the configuration asks for.
//   ordered    c.order is not natural and the run has its order
//   rank_one   ordered and c.rank_one
//   normalise  ordered and c.normalise, and the pool holds the normalisation (room >= need): without
//              that room the set-up itself would not fit
//   supernodal ordered and c.supernodal
//   threads    c.threads (0: one per core; at most tuning.most_threads; below 0: 1), 1 without
//              supernodal (the rows' factorization runs on one thread)
engine_switches derive_switches(const solve_configuration& c, bool ordered, std::int64_t room = 0,
                                std::int64_t need = -1);

// Whether a constraint block of `terms` terms keeps only its diagonal in H, its rank-one part a row
// of M: under engine_switches::rank_one (`rank_one`), a block of rank_one_least_terms terms or more.
constexpr bool rank_one_block(bool rank_one, i64 terms) {
  return rank_one && terms >= rank_one_least_terms;
}

// The records' sizes under gpdual's limits, one spare entry each as gpdual has them: gp holds p + 2
// entries, gpd the n logarithms of the coefficients and, from sum_base on, the p sums S_k.
inline constexpr i32 fixed_gp_size = max_constraints + 3;                    // 5001
inline constexpr i32 fixed_sum_base = max_terms + 2;                         // 20001
inline constexpr i32 fixed_gpd_size = fixed_sum_base + max_constraints + 1;  // 25000

// Every record of one solve: what the run's routines share besides the arrays of the pool. A
// context serves one solve at a time; solves with contexts of their own never meet.
struct symbolic_record;  // src/solver/plan.hpp

struct solve_context {
  // gpdual's own run (gpdual_preset()), or a solve with configuration c. A context without gpdual's
  // limits starts with records of one entry, which the reader sizes to the model.
  solve_context() : solve_context(gpdual_preset()) {}
  explicit solve_context(const solve_configuration& c)
      : cfg(c),
        on(derive_switches(c, c.order != engine_order::natural)),
        gp(c.fixed_limits ? fixed_gp_size : 1),
        gpd(c.fixed_limits ? fixed_gpd_size : 1) {}

  // The caller's configuration, whole; fixed_limits holds gpdual's limits (19,999 terms, 4,999
  // rows of A, 4,998 constraints) and record sizes: without them the reader takes any model that
  // fits 32-bit indices and sizes gp and gpd to it. method is pdpfcp's centring and step rule.
  solve_configuration cfg;
  // What the run makes of it (zelm_gp0 sets it from cfg and the order it is given).
  engine_switches on;
  text_io io;                  // standard output and the open model files
  // The library's model in memory, which the set-up takes instead of the five files (nullptr: the
  // files).
  const gp_model* model = nullptr;
  rec1<i32, 2> spa;            // (1) integers per double word, (2) double words not yet charged
  i32 it = 0;                  // the iteration counter of the path-following iteration
  int error = stdout_channel;  // the channel of the factorization messages
  // (1) the position in ju behind which the replaced-pivot list begins, (2) the number of pivots
  // replaced by the latest factorization
  rec1<i32, 2> pivot;
  // gp(1) = p; gp(k+2) = t_0 + ... + t_k, the running totals of the term counts
  rec<i32> gp;
  // gpd(i) = ln c_i, i = 1..n; gpd(sum_base + k) = S_k, k = 1..p
  rec<double> gpd;
  i32 sum_base = fixed_sum_base;
  // The ordered mode's numeric factorization by supernodes on dense kernels (set by the library
  // when on.supernodal; nullptr: pull, the row-by-row factorization).
  const supernodal_kernel* supernodal = nullptr;
  // The threads of the supernodal factorization's dense products (set by the library when a solve
  // has more than one; nullptr: the solve's own thread alone).
  dense_team* team = nullptr;
  // A sizing run: the solver set-up measures its words (engine_stats) and stops before the
  // iteration.
  bool setup_only = false;
  // When set, the ordered set-up takes its order and symbolic factorization from it when the
  // pattern is the one it holds, and keeps its own there otherwise (solve_plan).
  symbolic_record* plan = nullptr;
  // When set, called by the solver set-up with its figures once W is laid out, before the
  // iteration (the library's sized solve learns the pool's exact words there): false ends the
  // solve with code 6 before any step. before_w: the words of the pool in front of W (the model
  // area, the starting point, the normalisation's room), set by zelm_gp0.
  std::function<bool(const engine_stats&)> before_iteration;
  std::int64_t before_w = 0;
  // Set by the reader: the least count of free words its space test passes with (the reading area),
  // and whether the model is past gpdual's limits (cx.fixed_limits), which no pool mends.
  std::int64_t read_words = 0;
  bool past_limits = false;
  // Set by the iteration at its end: F of the last evaluated point (the dual GP value is exp(-F)).
  double final_F = 0.0;
  // Set by an ordered mode's optimal end: weights x' = high + low >= 0, one per term, near the last
  // iterate, with A x' = b refined in double-double (empty otherwise; see refine_weights). Views
  // of the solver's area: read them before the pool goes.
  crvec weights_high, weights_low;
  // The iteration ends with code 3 at the first step that ends past this time (the library's
  // solve_options::time_limit); gpdual's run has none.
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
  // Processor seconds spent reading the model before the run (solve_options::read_seconds), part of
  // the read time that the run reports.
  float read_before = 0.0f;
  // While the iteration runs on the normalised model ln c' = ln c + Aᵀ w: w (m reals) and the
  // user's ln c (n reals), in the pool. y and gpd(1..n) are then the normalised model's, and the
  // primal GP point is t = exp(y(2..m) + w(2..m)). Empty otherwise.
  struct normalisation {
    crvec w, lnc;
  } norm;
};

// Processor time of the process in seconds, single precision.
float qtime();

// Prints the exit report for `status` on standard output; neither stops nor changes anything.
void myexit(solve_context& cx, int status);

}  // namespace gpdual
