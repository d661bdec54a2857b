// The machine's scalar multiply-add rate, as a yardstick for pull's: prints two rates in
// multiply-adds per second of processor time,
//   peak      a * b + c on twelve independent accumulators in registers (no vector code),
//   scatter   w(j(p)) += t * u(p), the inner loop of pull, on arrays that stay in the L1 cache.
#include <cstdio>
#include <ctime>
#include <vector>

namespace {

double cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// Keeps a value alive without letting the compiler see through it.
void keep(double v) { asm volatile("" : : "x"(v)); }

__attribute__((optimize("no-tree-vectorize"))) double peak_rate() {
  double a0 = 1.0, a1 = 1.1, a2 = 1.2, a3 = 1.3, a4 = 1.4, a5 = 1.5, a6 = 1.6, a7 = 1.7;
  double a8 = 1.8, a9 = 1.9, a10 = 2.0, a11 = 2.1;
  double b = 0.999999, c = 1e-7;
  asm volatile("" : "+x"(b), "+x"(c));
  const long rounds = 50'000'000;
  const double t0 = cpu_seconds();
  for (long r = 0; r < rounds; ++r) {
    a0 = a0 * b + c;
    a1 = a1 * b + c;
    a2 = a2 * b + c;
    a3 = a3 * b + c;
    a4 = a4 * b + c;
    a5 = a5 * b + c;
    a6 = a6 * b + c;
    a7 = a7 * b + c;
    a8 = a8 * b + c;
    a9 = a9 * b + c;
    a10 = a10 * b + c;
    a11 = a11 * b + c;
    // The twelve chains stay in registers; the barrier only keeps the loop from being folded.
    asm volatile("" : "+x"(a0), "+x"(a1), "+x"(a2), "+x"(a3), "+x"(a4), "+x"(a5));
    asm volatile("" : "+x"(a6), "+x"(a7), "+x"(a8), "+x"(a9), "+x"(a10), "+x"(a11));
  }
  const double t = cpu_seconds() - t0;
  keep(a0 + a1 + a2 + a3 + a4 + a5 + a6 + a7 + a8 + a9 + a10 + a11);
  return 12.0 * static_cast<double>(rounds) / t;
}

__attribute__((optimize("no-tree-vectorize"))) double scatter_rate() {
  const int len = 1024;
  std::vector<double> u(len), w(len);
  std::vector<int> j(len);
  for (int p = 0; p < len; ++p) {
    u[static_cast<unsigned>(p)] = 1e-3 * p;
    j[static_cast<unsigned>(p)] = (p * 7) % len;  // a permutation: no two updates hit one entry
  }
  const long rounds = 200'000;
  double t = 0.999;
  asm volatile("" : "+x"(t));
  const double t0 = cpu_seconds();
  for (long r = 0; r < rounds; ++r) {
    for (int p = 0; p < len; ++p)
      w[static_cast<unsigned>(j[static_cast<unsigned>(p)])] += t * u[static_cast<unsigned>(p)];
    asm volatile("" : : : "memory");
  }
  const double s = cpu_seconds() - t0;
  keep(w[5]);
  return static_cast<double>(len) * static_cast<double>(rounds) / s;
}

}  // namespace

int main() {
  const double peak = peak_rate();
  const double scatter = scatter_rate();
  std::printf("%.4g %.4g\n", peak, scatter);
  return 0;
}
