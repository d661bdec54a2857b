// Fuzz target: one input is the five model files of a run, and the whole program runs on them in
// process: reader, set-up, solver set-up and the iteration, with the report captured.
//
// Input format (fuzz/pack_corpus.py writes it):
//   file 1 \x1e file 2 \x1e file 3 \x1e file 4 \x1e file 5 [\x1e options]
// in the order acoef.dat, arowidx.dat, acolumn.dat, ccoef.dat, terms.dat. A section that is the single
// byte \x1f leaves that file out, and the two bytes \x1f d make it a directory; files after the last
// section are left out. The first three bytes of the options section, when there is one, choose the
// pool size (1 .. 60,000 double words); otherwise the pool has 20,000. An odd fourth byte runs the
// solver's ordered engine mode with the AMD order instead of the program's natural order.
//
// Each input gets a private folder of its own, removed after the run.
//
// Besides the sanitizers and the checked views, every report is checked for its shape: the banner,
// exactly one termination line with a code the program can produce, the three time lines at the end,
// printable characters only, and the fixed widths of the laid-out lines. With GPD_FUZZ_PRINT set in
// the environment every report is also written on standard output.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "driver/run.hpp"
#include "order/order.hpp"
#include "textio/textio.hpp"

namespace {

constexpr char separator = '\x1e';
constexpr char marker = '\x1f';
constexpr const char* model_names[] = {"acoef.dat", "arowidx.dat", "acolumn.dat", "ccoef.dat",
                                       "terms.dat"};
constexpr gpdual::i32 default_pool = 20'000;
constexpr gpdual::i32 largest_pool = 60'000;

std::string folder;  // the private folder of the current input
std::string home;    // the folder the fuzzer was started in (its corpus paths are relative to it)

void remove_model_files() {
  for (const char* name : model_names) {
    struct stat st {};
    if (::lstat(name, &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      ::rmdir(name);
    } else {
      ::unlink(name);
    }
  }
}

// Makes a private folder for one input (in memory when /dev/shm is there) and goes there.
void enter_folder() {
  if (home.empty()) {
    char* cwd = ::getcwd(nullptr, 0);
    if (cwd == nullptr) std::abort();
    home = cwd;
    std::free(cwd);
  }
  static const char* const base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  folder = std::string(base) + "/gpdual-fuzz-XXXXXX";
  if (::mkdtemp(folder.data()) == nullptr || ::chdir(folder.c_str()) != 0) {
    std::perror("gpdual fuzz: private folder");
    std::abort();
  }
}

// Removes the input's folder and goes back to the fuzzer's own folder.
void leave_folder() {
  remove_model_files();
  if (::chdir(home.c_str()) != 0) std::abort();
  ::rmdir(folder.c_str());
}

void place(const char* name, std::string_view content) {
  if (content.size() == 1 && content[0] == marker) return;  // left out
  if (content.size() == 2 && content[0] == marker && content[1] == 'd') {
    ::mkdir(name, 0700);
    return;
  }
  FILE* out = std::fopen(name, "wb");
  if (out == nullptr) std::abort();
  if (!content.empty()) std::fwrite(content.data(), 1, content.size(), out);
  std::fclose(out);
}

[[noreturn]] void malformed(const std::string& report, const char* why,
                            std::string_view line = {}) {
  std::fprintf(stderr, "gpdual fuzz: malformed report: %s\n", why);
  if (!line.empty())
    std::fprintf(stderr, "line: |%.*s|\n", static_cast<int>(line.size()), line.data());
  std::fprintf(stderr, "----- report -----\n%s------------------\n", report.c_str());
  std::abort();
}

bool starts(std::string_view line, std::string_view prefix) {
  return line.substr(0, prefix.size()) == prefix;
}

// Laid-out lines whose width is fixed by their layout.
struct fixed_line {
  std::string_view prefix;
  std::size_t width;
};
constexpr fixed_line fixed_lines[] = {
    {"*- iter =", 64},
    {"                     primal value         =", 64},
    {"    mu  =", 53},
    {"                     Primal infeasibility =", 53},
    {"          dual objective value =", 53},
    {"          primal               =", 53},
    {"          Dual infeasibility   =", 42},
    {"          Primal               =", 42},
    {" primal GP obj value (from direct comp)     ", 65},
    {" primal GP infeasibility                    ", 54},
    {" dual   GP obj value (from direct comp)     ", 65},
    {" dual   GP infeasibility                    ", 54},
    {" ## ", 28},
    {"  all done, termination code= ", 34},
    {" ----- time for readin = ", 35},
    {"               solving = ", 35},
    {" total time in seconds = ", 35},
};

void check_report(const std::string& report) {
  if (report.empty() || report.back() != '\n') malformed(report, "does not end with a line end");
  if (!starts(report, "\n gpdual  version ")) malformed(report, "no banner");
  int terminations = 0;
  bool in_table = false;  // inside a table of the primal GP report: index and value, 28 columns
  std::string_view last;
  std::size_t at = 0;
  while (at < report.size()) {
    const std::size_t nl = report.find('\n', at);
    const std::string_view line(report.data() + at, nl - at);
    at = nl + 1;
    for (const char c : line) {
      if (c < ' ' || c > '~') malformed(report, "a character that is not printable", line);
    }
    if (line.size() > 200) malformed(report, "a line longer than 200 characters", line);
    for (const fixed_line& f : fixed_lines) {
      if (starts(line, f.prefix) && line.size() != f.width)
        malformed(report, "a field lost its width", line);
    }
    if (in_table && !line.empty() && line.size() != 28)
      malformed(report, "a table line lost its width", line);
    if (line == "        i               t(i)" || line == "        i   constraint value")
      in_table = true;
    if (line.empty()) in_table = false;
    if (starts(line, "  all done, termination code= ")) {
      ++terminations;
      const std::string_view code = line.substr(30);
      if (code != "   0" && code != "   3" && code != "   4" && code != "   6" && code != "   7")
        malformed(report, "a termination code the program does not produce", line);
    }
    last = line;
  }
  if (terminations != 1) malformed(report, "not exactly one termination line");
  if (!starts(last, " total time in seconds = ")) malformed(report, "does not end with the times");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  enter_folder();
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::size_t at = 0;
  std::size_t sections = 0;
  gpdual::i32 words = default_pool;
  const gpdual::elimination_order* order = nullptr;
  while (at <= input.size()) {
    std::size_t end = input.find(separator, at);
    if (end == std::string_view::npos) end = input.size();
    const std::string_view section = input.substr(at, end - at);
    if (sections < 5) {
      place(model_names[sections], section);
    } else if (!section.empty()) {
      std::uint32_t v = 0;
      for (std::size_t k = 0; k < 3 && k < section.size(); ++k)
        v |= static_cast<std::uint32_t>(static_cast<unsigned char>(section[k])) << (8 * k);
      words = static_cast<gpdual::i32>(v % largest_pool) + 1;
      if (section.size() > 3 && (static_cast<unsigned char>(section[3]) & 1) != 0)
        order = gpdual::order_of(gpdual::engine_order::amd);
      break;
    }
    ++sections;
    at = end + 1;
  }

  std::string report;
  static const gpdual::pool_store store(largest_pool);
  gpdual::area pool = store.view();
  pool.words = words;
  const auto context = std::make_unique<gpdual::solve_context>();  // fresh records for each input
  gpdual::solve_context& cx = *context;
  cx.io.capture = &report;
  if (order == nullptr) {
    zelm_gp0(cx, pool, words);  // the program's own path
  } else {
    zelm_gp0(cx, pool, words, order, nullptr);
  }
  leave_folder();
  // GPD_FUZZ_PRINT=1 shows each report, for looking at one input: fuzz_model <file>.
  static const bool print = std::getenv("GPD_FUZZ_PRINT") != nullptr;
  if (print) std::fwrite(report.data(), 1, report.size(), stdout);
  check_report(report);
  return 0;
}
