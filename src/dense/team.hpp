// The threads of one solve's dense kernels: a fork-join team that runs the independent subtrees
// of the supernodal factorization, the blocks of rows of a large supernode, and a large dgemm split
// by rows of its product. The BLAS itself runs serial on each thread, so a solve uses exactly the threads its
// options give, whatever BLAS the process has loaded, and solves on different threads never share
// a thread count.
#pragma once

#include <atomic>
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
  // f(arg, part) once for each part = 0 .. parts-1 (parts <= most_parts), the caller among the
  // threads that take them, each the next part left as it is free: a thread the system runs late
  // takes fewer, none when it comes after the last. Returns when every part is done. Allocates
  // nothing.
  static constexpr int most_parts = 0xffff;
  void run(int parts, void (*f)(void*, int), void* arg);

 private:
  void work();
  // Takes and runs the parts of the run `ticket` belongs to while there are any.
  void take_parts(std::uint64_t ticket);

  std::mutex m_;
  std::condition_variable start_, finished_;
  // The run's number (above bit 32), its parts (bits 16 .. 31) and the next part to take (the low
  // 16 bits), changed at once: a thread takes a part only of the run it saw begin.
  std::atomic<std::uint64_t> ticket_{0};
  std::atomic<int> done_{0};  // parts of the current run finished
  void (*f_)(void*, int) = nullptr;
  void* arg_ = nullptr;
  bool stop_ = false;
  std::vector<std::thread> workers_;
};

// A pause in a loop that waits for another thread (on x86 and arm64; nothing elsewhere).
inline void spin_pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// The library's own OpenBLAS runs each product on its caller's thread alone: a solve's threads are
// its team's, and solves on every core must not oversubscribe them. The count is private to this
// copy of OpenBLAS, which already starts on one thread; called before the first product, so that
// the count holds even where that start-up setting did not.
void blas_on_one_thread();

// The parts a product of m × n × k multiply-adds is split into on the team (1: the caller alone),
// and the rows first .. end-1 of part `part` of `parts`: blocks of equal size on multiples of the
// kernels' register tile, the last taking the rest.
int product_parts(const dense_team* team, int m, int n, int k);
struct row_range {
  int first, end;
};
row_range rows_of_part(int m, int parts, int part);

// C (m × n, ldc) = alpha A Bᵀ + beta C, A m × k (lda), B n × k (ldb), column major: by the team in
// row blocks when it is large enough to pay for the hand-over, else on the caller alone.
void gemm_nt(dense_team* team, int m, int n, int k, double alpha, const double* a, int lda,
             const double* b, int ldb, double beta, double* c, int ldc);

}  // namespace gpdual
