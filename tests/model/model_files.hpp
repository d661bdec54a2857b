// A fresh folder with the five model files, made current for the test, and the runs on it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "driver/run.hpp"
#include "support/context.hpp"
#include "model/model.hpp"

namespace gpdual::testing {

// The five files, each as its whole text; a file missing from the map is not written.
using model_texts = std::map<std::string, std::string>;

// One value per line, each line ended.
template <class T>
std::string lines(const std::vector<T>& values) {
  std::ostringstream s;
  for (const T& v : values) s << v << '\n';
  return s.str();
}

// The GP: minimize 40 t1^-1 t2^-1 t3^-1 + 40 t2 t3 subject to 0.5 t1 t3 + 0.25 t1 t2 <= 1.
inline model_texts example_model() {
  return {
      {"acoef.dat", "4 4 11\n1.0\n-1.0\n-1.0\n-1.0\n1.0\n1.0\n1.0\n1.0\n1.0\n1.0\n1.0\n"},
      {"arowidx.dat", "1\n2\n3\n4\n1\n3\n4\n2\n4\n2\n3\n"},
      {"acolumn.dat", "4\n3\n2\n2\n"},
      {"ccoef.dat", "40.0\n40.0\n0.5\n0.25\n"},
      {"terms.dat", "1\n2\n2\n"},
  };
}

class model_folder : public ::testing::Test, protected testing::fresh_context {
 protected:
  void SetUp() override {
    cx = solve_context{};
    close_all_channels(cx.io);
    here_ = std::filesystem::current_path();
    const std::string name = "gpdual-model-" + std::to_string(::getpid()) + "-" +
                             ::testing::UnitTest::GetInstance()->current_test_info()->name();
    dir_ = std::filesystem::temp_directory_path() / name;
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    std::filesystem::current_path(dir_);
  }
  void TearDown() override {
    cx.io.capture = nullptr;
    close_all_channels(cx.io);
    std::filesystem::current_path(here_);
    std::filesystem::remove_all(dir_);
  }

  // Replaces the folder's model files by `files`.
  void write(const model_texts& files) {
    for (const char* f : {"acoef.dat", "arowidx.dat", "acolumn.dat", "ccoef.dat", "terms.dat"})
      std::filesystem::remove(dir_ / f);
    for (const auto& [name, text] : files) {
      FILE* out = std::fopen((dir_ / name).c_str(), "wb");
      ASSERT_NE(out, nullptr);
      std::fwrite(text.data(), 1, text.size(), out);
      std::fclose(out);
    }
  }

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

  // The whole run on a pool of `words` double words.
  std::string run(i32 words = pool_words) {
    std::string out;
    cx = solve_context{};
    close_all_channels(cx.io);
    cx.io.capture = &out;
    zelm_gp0(cx, testing::test_pool(words), words);
    cx.io.capture = nullptr;
    return out;
  }

 private:
  std::filesystem::path here_, dir_;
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
