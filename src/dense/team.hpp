// The threads of one solve's dense kernels: a fork-join team that splits a large dgemm by rows of
// its product. The BLAS itself runs serial on each thread, so a solve uses exactly the threads its
// options give, whatever BLAS the process has loaded, and solves on different threads never share
// a thread count.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace gpdual {

class dense_team {
 public:
  // threads - 1 workers beside the caller; threads <= 1 makes a team of the caller alone.
  explicit dense_team(int threads);
  ~dense_team();
  dense_team(const dense_team&) = delete;
  dense_team& operator=(const dense_team&) = delete;

  int size() const { return static_cast<int>(workers_.size()) + 1; }
  // f(arg, part) for part = 0 .. parts-1 (parts <= size()), part 0 on the caller; returns when
  // every part is done. Allocates nothing.
  void run(int parts, void (*f)(void*, int), void* arg);

 private:
  void work(int part);

  std::mutex m_;
  std::condition_variable start_, finished_;
  std::uint64_t generation_ = 0;
  int parts_ = 0, pending_ = 0;
  void (*f_)(void*, int) = nullptr;
  void* arg_ = nullptr;
  bool stop_ = false;
  std::vector<std::thread> workers_;
};

// The library's own OpenBLAS runs each product on its caller's thread alone: a solve's threads are
// its team's, and solves on every core must not oversubscribe them. The count is private to this
// copy of OpenBLAS, which already starts on one thread; called before the first product, so that
// the count holds even where that start-up setting did not.
void blas_on_one_thread();

// C (m × n, ldc) = alpha A Bᵀ + beta C, A m × k (lda), B n × k (ldb), column major: by the team in
// row blocks when it is large enough to pay for the hand-over, else on the caller alone.
void gemm_nt(dense_team* team, int m, int n, int k, double alpha, const double* a, int lda,
             const double* b, int ldb, double beta, double* c, int ldc);

}  // namespace gpdual
