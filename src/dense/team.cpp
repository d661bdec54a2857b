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

}  // namespace

dense_team::dense_team(int threads) {
  for (int part = 1; part < threads; ++part) workers_.emplace_back([this, part] { work(part); });
}

dense_team::~dense_team() {
  {
    const std::lock_guard<std::mutex> hold(m_);
    stop_ = true;
  }
  start_.notify_all();
  for (std::thread& t : workers_) t.join();
}

void dense_team::work(int part) {
  std::uint64_t seen = 0;
  for (;;) {
    void (*f)(void*, int) = nullptr;
    void* arg = nullptr;
    {
      std::unique_lock<std::mutex> hold(m_);
      start_.wait(hold, [&] { return stop_ || generation_ != seen; });
      if (stop_) return;
      seen = generation_;
      if (part >= parts_) continue;
      f = f_;
      arg = arg_;
    }
    f(arg, part);
    {
      const std::lock_guard<std::mutex> hold(m_);
      if (--pending_ == 0) finished_.notify_one();
    }
  }
}

void dense_team::run(int parts, void (*f)(void*, int), void* arg) {
  if (parts <= 1 || workers_.empty()) {
    for (int part = 0; part < parts; ++part) f(arg, part);
    return;
  }
  if (parts > size()) parts = size();
  {
    const std::lock_guard<std::mutex> hold(m_);
    f_ = f;
    arg_ = arg;
    parts_ = parts;
    pending_ = parts - 1;
    ++generation_;
  }
  start_.notify_all();
  f(arg, 0);
  std::unique_lock<std::mutex> hold(m_);
  finished_.wait(hold, [&] { return pending_ == 0; });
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
  // Rows i0 .. i1-1 of C: equal blocks rounded to the register tile, the last takes the rest.
  const int block = (g.m / g.parts + row_multiple - 1) / row_multiple * row_multiple;
  const int i0 = part * block, i1 = part + 1 == g.parts || i0 + block > g.m ? g.m : i0 + block;
  if (i0 >= i1) return;
  cblas_dgemm(CblasColMajor, CblasNoTrans, CblasTrans, i1 - i0, g.n, g.k, g.alpha, g.a + i0, g.lda,
              g.b, g.ldb, g.beta, g.c + i0, g.ldc);
}

}  // namespace

void blas_on_one_thread() {
  static std::once_flag single;
  std::call_once(single, [] { openblas_set_num_threads(1); });
}

void gemm_nt(dense_team* team, int m, int n, int k, double alpha, const double* a, int lda,
             const double* b, int ldb, double beta, double* c, int ldc) {
  const double madds = static_cast<double>(m) * n * k;
  int parts = team != nullptr ? team->size() : 1;
  while (parts > 1 && (madds < least_part_madds * parts || m < row_multiple * parts)) --parts;
  if (parts <= 1) {
    cblas_dgemm(CblasColMajor, CblasNoTrans, CblasTrans, m, n, k, alpha, a, lda, b, ldb, beta, c,
                ldc);
    return;
  }
  split_gemm g{m, n, k, parts, alpha, beta, a, b, c, lda, ldb, ldc};
  team->run(parts, gemm_part, &g);
}

}  // namespace gpdual
