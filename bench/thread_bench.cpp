// One model solved on each of the given thread counts in turn (solve_options::threads), wall
// clock:
//
//   thread_bench FOLDER THREADS...
//
// Prints a line per solve: threads, code, iterations, the factorization's multiply-adds (the
// engine's count, per factorization), the seconds from the end of the pool's sizing to the end of
// the solve (the set-up, the iteration and the report: the sizing runs stop before the iteration
// and are left out), and those seconds per iteration. No diagnosis.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "gpdual/gpdual.hpp"

namespace {

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: thread_bench FOLDER THREADS...\n");
    return 2;
  }
  const std::string folder = argv[1];
  for (int i = 2; i < argc; ++i) {
    gpdual::solve_options o;
    o.threads = std::atoi(argv[i]);
    o.diagnose = false;
    double sized = 0.0;
    o.on_estimate = [&sized](const gpdual::solve_estimate&) {
      sized = now();
      return true;
    };
    const gpdual::solve_result r = gpdual::solve_folder(folder, o);
    const double end = now();
    if (sized == 0.0) sized = end;
    const double seconds = end - sized;
    std::printf("%d %d %d %.6g %.6g %.6g\n", o.threads, r.code, r.iterations,
                r.factor_multiply_adds, seconds, r.iterations > 0 ? seconds / r.iterations : 0.0);
    std::fflush(stdout);
  }
  return 0;
}
