// The machine's dense multiply-add rate under OpenBLAS (serial), as a yardstick for a dense or
// supernodal update: C = C - A B with square n x n matrices, one thread.
//
//   dgemm_rate [N ...]      (default 64 128 256 512 1024)
//
// Prints one line per size: n, the repetitions timed, processor seconds per call, and the rate in
// multiply-adds per second (n^3 per call; GFLOP/s is twice that), the best of five timed rounds.
#include <cblas.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

namespace {

double cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// Seconds per call of C = C - A B at order n, the best of five rounds of reps calls; reps is chosen
// so that a round takes about 0.1 s.
double seconds_per_call(int n, long& reps) {
  const auto nn = static_cast<std::size_t>(n) * static_cast<std::size_t>(n);
  std::vector<double> a(nn), b(nn), c(nn, 0.0);
  for (std::size_t i = 0; i < nn; ++i) {
    a[i] = 1e-3 * static_cast<double>(i % 97);
    b[i] = 1e-3 * static_cast<double>(i % 89);
  }
  const auto call = [&] {
    cblas_dgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, n, n, n, -1.0, a.data(), n, b.data(), n,
                1.0, c.data(), n);
  };
  call();  // warms the caches and the library's buffers
  const double t0 = cpu_seconds();
  call();
  const double once = std::max(cpu_seconds() - t0, 1e-7);
  reps = std::max(1L, static_cast<long>(0.1 / once));
  double best = 1e300;
  for (int round = 0; round < 5; ++round) {
    const double s = cpu_seconds();
    for (long r = 0; r < reps; ++r) call();
    best = std::min(best, (cpu_seconds() - s) / static_cast<double>(reps));
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
  openblas_set_num_threads(1);  // the threaded build, on the caller alone as the library runs it
  if (sizes.empty()) sizes = {64, 128, 256, 512, 1024};
  for (const int n : sizes) {
    if (n <= 0) {
      std::fprintf(stderr, "dgemm_rate: sizes are positive integers\n");
      return 2;
    }
    long reps = 0;
    const double s = seconds_per_call(n, reps);
    const double madds = static_cast<double>(n) * static_cast<double>(n) * static_cast<double>(n);
    std::printf("%d %ld %.6g %.4g\n", n, reps, s, madds / s);
  }
  return 0;
}
