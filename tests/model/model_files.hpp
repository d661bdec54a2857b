// The fixture of the reader and set-up tests: the shared model folder, and the reader alone.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "driver/run.hpp"
#include "support/model_folder.hpp"
#include "support/context.hpp"
#include "model/model.hpp"

namespace gpdual::testing {

// One value per line, each line ended.
template <class T>
std::string lines(const std::vector<T>& values) {
  std::ostringstream s;
  for (const T& v : values) s << v << '\n';
  return s.str();
}

// The shared fixture and the reader alone.
class model_folder : public model_folder_test {
 protected:
  // xdatain on a pool of `words` double words; the report goes to `out`.
  struct read_result {
    i32 m = 0, n = 0, na = 0;
    double c0 = -1.0;
    int code = 99;
    std::string out;
  };
  read_result read(i32 words = pool_words) {
    read_result r;
    cx = solve_context{};
    close_all_channels(cx.io);
    cx.io.capture = &r.out;
    xdatain(cx, r.m, r.n, r.na, r.c0, testing::test_pool(words), words, 2, r.code);
    cx.io.capture = nullptr;
    return r;
  }
};

// The lines of a report.
inline std::vector<std::string> split_lines(const std::string& s) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < s.size()) {
    const std::size_t nl = s.find('\n', at);
    if (nl == std::string::npos) {
      out.push_back(s.substr(at));
      break;
    }
    out.push_back(s.substr(at, nl - at));
    at = nl + 1;
  }
  return out;
}

}  // namespace gpdual::testing
