// Benchmarks of the library (include/gpdual/gpdual.hpp); wall-clock figures, printed one line each.
//
//   api_bench throughput COUNT THREADS FOLDER...   COUNT solves of the folders' models, cycled, on
//                                                   THREADS threads; prints solves per second
//   api_bench scale ORDER FOLDER                    one solve (ORDER natural, amd or camd): seconds,
//                                                   code, iterations, pool words, peak resident MiB
//   api_bench soak COUNT FOLDER...                  COUNT solves in one process; resident MiB after
//                                                   the first thousand and at the end
// Each model's pool is sized once beforehand and then given, as a sweep over one model would.
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "gpdual/gpdual.hpp"

namespace {

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double resident_mib() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * 4096.0 / (1024.0 * 1024.0);
}

double peak_mib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

struct job {
  std::string folder;
  gpdual::solve_options options;
};

std::vector<job> sized_jobs(char** first, char** last) {
  std::vector<job> jobs;
  for (char** f = first; f != last; ++f) {
    job j{*f, {}};
    j.options.pool_words = gpdual::solve_folder(j.folder).pool_words;
    jobs.push_back(j);
  }
  return jobs;
}

int throughput(int count, int threads, const std::vector<job>& jobs) {
  std::atomic<int> next{0}, failed{0};
  const double t0 = now();
  std::vector<std::thread> pool;
  for (int k = 0; k < threads; ++k) {
    pool.emplace_back([&] {
      for (int i; (i = next++) < count;) {
        const job& j = jobs[static_cast<std::size_t>(i) % jobs.size()];
        if (gpdual::solve_folder(j.folder, j.options).code < 0) ++failed;
      }
    });
  }
  for (std::thread& t : pool) t.join();
  const double dt = now() - t0;
  std::printf("throughput threads %d solves %d seconds %.3f solves_per_second %.1f failed %d\n",
              threads, count, dt, count / dt, failed.load());
  return failed.load() == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "throughput" && argc > 4) {
    return throughput(std::atoi(argv[2]), std::atoi(argv[3]), sized_jobs(argv + 4, argv + argc));
  }
  if (mode == "scale" && argc == 4) {
    gpdual::solve_options o;
    const std::string order = argv[2];
    if (const std::string why = gpdual::parse_order(order, o.order); !why.empty()) {
      std::fprintf(stderr, "api_bench: %s\n", why.c_str());
      return 2;
    }
    const double t0 = now();
    const gpdual::solve_result r = gpdual::solve_folder(argv[3], o);
    std::printf(
        "scale order %s seconds %.3f code %d iterations %d pool_words %lld peak_mib %.1f value "
        "%.10g\n",
        order.c_str(), now() - t0, r.code, r.iterations, static_cast<long long>(r.pool_words),
        peak_mib(), r.dual_objective);
    return 0;
  }
  if (mode == "soak" && argc > 3) {
    const int count = std::atoi(argv[2]);
    const std::vector<job> jobs = sized_jobs(argv + 3, argv + argc);
    double after_first = 0.0;
    for (int i = 0; i < count; ++i) {
      gpdual::solve_folder(jobs[static_cast<std::size_t>(i) % jobs.size()].folder,
                           jobs[static_cast<std::size_t>(i) % jobs.size()].options);
      if (i + 1 == 1000) after_first = resident_mib();
    }
    std::printf("soak solves %d resident_mib_after_1000 %.1f resident_mib_at_end %.1f\n", count,
                after_first, resident_mib());
    return 0;
  }
  std::fprintf(stderr,
               "usage: api_bench throughput COUNT THREADS FOLDER... | scale ORDER FOLDER | soak "
               "COUNT FOLDER...\n");
  return 2;
}
