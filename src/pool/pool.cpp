/*
 * Carves typed views out of the pool's double words, maps the two arenas behind them, derives a
 * solve's switches from its configuration and reads processor time. A pool_store gets both arenas
 * in its constructor and gives them back in its destructor; the views own nothing and point into
 * those mappings.
 */
#include "pool/pool.hpp"

#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <new>
#include <thread>

namespace gpdual {

void index_fault(i32 i, i32 n) {
  std::fprintf(stderr, "gpdual: view index %d outside 1..%d\n", i, n);
  std::abort();
}

rvec area::reals(i32 s, i32 k) const {
  if constexpr (checked_views) {
    if (k > 0 && (s < 1 || s + k - 1 > words)) index_fault(s + k - 1, words);
  }
  return {dw0 + (s - 1), k};
}

ivec area::ints(i32 s, i32 k) const {
  if constexpr (checked_views) {
    if (k > 0 && (s < 1 || s + int_words(k) - 1 > words))
      index_fault(narrow(s + int_words(k) - 1), words);
  }
  // For s = 3 the view's slot 0 is iw0 + 4, so its entry 1 is iw0[5], the first integer of word 3.
  // The offset is widened before it is doubled, as it could pass 32 bits.
  return {iw0 + 2 * (std::ptrdiff_t{s} - 1), k};
}

engine_switches derive_switches(const solve_configuration& c, bool ordered, std::int64_t room,
                                std::int64_t need) {
  engine_switches on;
  on.ordered = ordered;
  on.rank_one = ordered && c.rank_one;
  on.normalise = ordered && c.normalise && (need < 0 || room >= need);
  on.supernodal = ordered && c.supernodal;
  if (on.supernodal && c.threads > 1) {
    on.threads = c.threads < tuning.most_threads ? c.threads : tuning.most_threads;
  } else if (on.supernodal && c.threads == 0) {
    // The library may return 0 when it cannot tell the number of cores; the solve then uses one
    // thread.
    const unsigned cores = std::thread::hardware_concurrency();
    on.threads = cores > 0 ? static_cast<int>(cores) : 1;
  }
  return on;
}

namespace {
void* map_zero(std::size_t bytes, bool reserved) {
  void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | (reserved ? MAP_NORESERVE : 0), -1, 0);
  // mmap reports failure as MAP_FAILED, not null; the constructor tests for null alone.
  return p == MAP_FAILED ? nullptr : p;
}
}  // namespace

pool_store::pool_store(i32 words, bool reserved) {
  const std::size_t slots =
      static_cast<std::size_t>(words < 0 ? 0 : words) + pool_slack + 1;  // slot 0 unused
  dw_bytes_ = slots * sizeof(double);
  iw_bytes_ = 2 * slots * sizeof(i32);
  void* dw = map_zero(dw_bytes_, reserved);
  void* iw = dw != nullptr ? map_zero(iw_bytes_, reserved) : nullptr;
  if (iw == nullptr) {
    // The destructor does not run when a constructor throws, so the first arena must be released
    // here.
    if (dw != nullptr) ::munmap(dw, dw_bytes_);
    throw std::bad_alloc();
  }
  area_ = {static_cast<double*>(dw), static_cast<i32*>(iw), words};
  mapped_words_ = words;
}

pool_store::~pool_store() {
  ::munmap(area_.dw0, dw_bytes_);
  ::munmap(area_.iw0, iw_bytes_);
}

float qtime() {
  // CLOCK_PROCESS_CPUTIME_ID counts processor time; taken in microseconds as the report expects.
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  const long long us = static_cast<long long>(ts.tv_sec) * 1000000LL + ts.tv_nsec / 1000;
  return static_cast<float>(us) / 1000000.0f;
}

}  // namespace gpdual
