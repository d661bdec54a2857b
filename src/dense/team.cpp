#include "dense/team.hpp"

#include "gpdual/gpdual.hpp"

#include <cblas.h>

#include <mutex>

// The library's own OpenBLAS starts on one thread: its counts are set before its initialisation
// runs (constructors with a priority run before those without), so that it never starts a thread
// pool of its own (a pool's idle threads in every process of a sweep would spin at its start).
// blas_num_threads is the count its start-up and buffer allocation read, blas_cpu_number the one
// each product reads; both belong to this private copy alone.
extern "C" int blas_num_threads, blas_cpu_number;
__attribute__((constructor(200))) static void one_blas_thread() {
  blas_num_threads = 1;
  blas_cpu_number = 1;
}

namespace gpdual {

namespace {

// A row block of a split product is at least this many multiply-adds: a hand-over to a waiting
// thread costs some microseconds, about 1e5 multiply-adds of one core's dgemm.
constexpr double least_part_madds = tuning.least_part_madds;
constexpr int row_multiple = 8;  // row blocks start on multiples of the kernels' register tile
constexpr int parts_per_thread = tuning.parts_per_thread;

}  // namespace

dense_team::dense_team(int threads) {
  for (int part = 1; part < threads; ++part) workers_.emplace_back([this] { work(); });
}

dense_team::~dense_team() {
  {
    const std::lock_guard<std::mutex> hold(m_);
    stop_ = true;
  }
  start_.notify_all();
  for (std::thread& t : workers_) t.join();
}

namespace {

// A thread between runs spins this many pauses (about 30 microseconds) before it sleeps: a
// factorization hands over thousands of products, one after the other.
constexpr int spins = tuning.team_spins;

inline void pause() { spin_pause(); }

constexpr std::uint64_t run_of(std::uint64_t ticket) { return ticket >> 32; }
constexpr int parts_of(std::uint64_t ticket) { return static_cast<int>((ticket >> 16) & 0xffff); }
constexpr int next_of(std::uint64_t ticket) { return static_cast<int>(ticket & 0xffff); }

}  // namespace

void dense_team::take_parts(std::uint64_t ticket) {
  const std::uint64_t run = run_of(ticket);
  for (;;) {
    if (run_of(ticket) != run || next_of(ticket) >= parts_of(ticket)) return;
    // A part taken keeps its run from ending, so f_ and arg_ are the run's until it is done.
    if (!ticket_.compare_exchange_weak(ticket, ticket + 1, std::memory_order_acquire,
                                       std::memory_order_acquire))
      continue;
    const int parts = parts_of(ticket);
    f_(arg_, next_of(ticket));
    if (done_.fetch_add(1, std::memory_order_acq_rel) + 1 == parts) {
      const std::lock_guard<std::mutex> hold(m_);
      finished_.notify_one();
    }
    ticket = ticket_.load(std::memory_order_acquire);
  }
}

void dense_team::work() {
  std::uint64_t seen = 0;
  for (;;) {
    std::uint64_t now = ticket_.load(std::memory_order_acquire);
    for (int i = 0; run_of(now) == seen && i < spins; ++i) {
      pause();
      now = ticket_.load(std::memory_order_acquire);
    }
    if (run_of(now) == seen) {
      std::unique_lock<std::mutex> hold(m_);
      start_.wait(hold,
                  [&] { return stop_ || run_of(ticket_.load(std::memory_order_acquire)) != seen; });
      if (stop_) return;
      now = ticket_.load(std::memory_order_acquire);
    }
    seen = run_of(now);
    take_parts(now);
  }
}

void dense_team::run(int parts, void (*f)(void*, int), void* arg) {
  if (parts <= 1 || workers_.empty()) {
    for (int part = 0; part < parts; ++part) f(arg, part);
    return;
  }
  if (parts > most_parts) parts = most_parts;
  f_ = f;
  arg_ = arg;
  done_.store(0, std::memory_order_relaxed);
  std::uint64_t ticket = 0;
  {
    // Under the lock, so that a worker about to sleep sees the new run or is woken by it.
    const std::lock_guard<std::mutex> hold(m_);
    ticket = ((run_of(ticket_.load(std::memory_order_relaxed)) + 1) << 32) |
             (static_cast<std::uint64_t>(parts) << 16);
    ticket_.store(ticket, std::memory_order_release);
  }
  start_.notify_all();
  take_parts(ticket);
  for (int i = 0; done_.load(std::memory_order_acquire) != parts && i < spins; ++i) pause();
  if (done_.load(std::memory_order_acquire) == parts) return;
  std::unique_lock<std::mutex> hold(m_);
  finished_.wait(hold, [&] { return done_.load(std::memory_order_acquire) == parts; });
}

namespace {

struct split_gemm {
  int m, n, k, parts;
  double alpha, beta;
  const double *a, *b;
  double* c;
  int lda, ldb, ldc;
};

void gemm_part(void* arg, int part) {
  const split_gemm& g = *static_cast<const split_gemm*>(arg);
  const row_range rows = rows_of_part(g.m, g.parts, part);
  const int i0 = rows.first, i1 = rows.end;
  if (i0 >= i1) return;
  cblas_dgemm(CblasColMajor, CblasNoTrans, CblasTrans, i1 - i0, g.n, g.k, g.alpha, g.a + i0, g.lda,
              g.b, g.ldb, g.beta, g.c + i0, g.ldc);
}

}  // namespace

void blas_on_one_thread() {
  static std::once_flag single;
  std::call_once(single, [] { openblas_set_num_threads(1); });
}

int product_parts(const dense_team* team, int m, int n, int k) {
  const double madds = static_cast<double>(m) * n * k;
  // Parts a few to a thread, so that the others share the part of a thread the system runs late.
  int parts = team != nullptr && team->size() > 1 ? parts_per_thread * team->size() : 1;
  while (parts > 1 && (madds < least_part_madds * parts || m < row_multiple * parts)) --parts;
  return parts;
}

row_range rows_of_part(int m, int parts, int part) {
  // Equal blocks rounded to the register tile, the last takes the rest.
  const int block = (m / parts + row_multiple - 1) / row_multiple * row_multiple;
  const int i0 = part * block < m ? part * block : m;
  return {i0, part + 1 == parts || i0 + block > m ? m : i0 + block};
}

void gemm_nt(dense_team* team, int m, int n, int k, double alpha, const double* a, int lda,
             const double* b, int ldb, double beta, double* c, int ldc) {
  const int parts = product_parts(team, m, n, k);
  if (parts <= 1) {
    cblas_dgemm(CblasColMajor, CblasNoTrans, CblasTrans, m, n, k, alpha, a, lda, b, ldb, beta, c,
                ldc);
    return;
  }
  split_gemm g{m, n, k, parts, alpha, beta, a, b, c, lda, ldb, ldc};
  team->run(parts, gemm_part, &g);
}

}  // namespace gpdual
