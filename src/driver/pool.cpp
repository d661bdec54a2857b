/*
 * Hands out views of two parallel static arenas, both addressed by one double-word position
 * counted from 1, and reads the processor clock.
 */
#include "driver/pool.hpp"

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace gpdual {

namespace {
// Slot 0 of each arena is never used.
double dw[pool_words + pool_slack + 1];
i32 iw[2 * (pool_words + pool_slack) + 1];
}  // namespace

void index_fault(i32 i, i32 n) {
  std::fprintf(stderr, "gpdual: view index %d outside 1..%d\n", i, n);
  std::abort();
}

rvec area::reals(i32 s, i32 k) const {
  if constexpr (checked_views) {
    // An empty view passes with any start, since it covers no element.
    if (k > 0 && (s < 1 || s + k - 1 > words)) index_fault(s + k - 1, words);
  }
  return {dw0 + (s - 1), k};
}

ivec area::ints(i32 s, i32 k) const {
  if constexpr (checked_views) {
    if (k > 0 && (s < 1 || s + int_words(k) - 1 > words)) index_fault(s + int_words(k) - 1, words);
  }
  // Each word spans two integers, so s = 4 starts 6 integers past iw0.
  return {iw0 + 2 * (s - 1), k};
}

area main_pool() { return pool_of(pool_words); }

area pool_of(i32 words) { return {dw, iw, words < pool_words ? words : pool_words}; }

float qtime() {
  // CLOCK_PROCESS_CPUTIME_ID counts processor time; taken in microseconds as the report expects.
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  // Integer division drops what is below a microsecond: 1999 ns counts as 1.
  const long long us = static_cast<long long>(ts.tv_sec) * 1000000LL + ts.tv_nsec / 1000;
  return static_cast<float>(us) / 1000000.0f;
}

}  // namespace gpdual
