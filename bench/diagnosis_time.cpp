// The diagnosis's own time on one model folder, in the process: the model is read and solved with
// the diagnosis off (the default configuration otherwise), then diagnosed REPEAT times from that
// solve's result as a default solve would (gpdual::diagnose, the whole check).
//
//   diagnosis_time FOLDER [REPEAT]
//
// Prints one line: code solve_seconds diagnosis_seconds linear_programs attained, where
// diagnosis_seconds is the median of the repeats (wall clock) and solve_seconds the solve's.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "api/diagnose.hpp"
#include "gpdual/gpdual.hpp"

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: diagnosis_time FOLDER [REPEAT]\n");
    return 2;
  }
  const int repeat = argc == 3 ? std::max(1, std::atoi(argv[2])) : 5;
  gpdual::gp_model g;
  const std::string why = gpdual::read_folder(argv[1], g);
  if (!why.empty()) {
    std::fprintf(stderr, "diagnosis_time: %s\n", why.c_str());
    return 2;
  }
  gpdual::solve_options off;
  off.diagnose = false;
  const auto start = std::chrono::steady_clock::now();
  const gpdual::solve_result r = gpdual::solve(g, off);
  const double solve_seconds = seconds_since(start);
  gpdual::solve_options on;  // the default configuration, diagnosis on
  std::vector<double> times;
  gpdual::solve_outcome o;
  for (int k = 0; k < repeat; ++k) {
    const auto t0 = std::chrono::steady_clock::now();
    o = gpdual::diagnose(g, r, on);
    times.push_back(seconds_since(t0));
  }
  std::sort(times.begin(), times.end());
  std::printf("%d %.6f %.6f %d %d\n", r.code, solve_seconds, times[times.size() / 2],
              o.linear_programs, o.attained ? 1 : 0);
  return 0;
}
