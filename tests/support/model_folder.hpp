// A fresh folder per test, current while the test runs, holding the five model files it writes;
// the models of the repository's folders (examples/demo ...) as texts; the whole run on the folder.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>

#include "driver/run.hpp"
#include "support/context.hpp"
#include "support/report.hpp"

namespace gpdual::testing {

// The five files, each as its whole text; a file missing from the map is not written.
using model_texts = std::map<std::string, std::string>;
inline constexpr const char* model_file_names[] = {"acoef.dat", "arowidx.dat", "acolumn.dat",
                                                   "ccoef.dat", "terms.dat"};

// The model files of a folder of the repository, by its path from the top (examples/demo, ...).
inline model_texts repository_model(const std::string& folder) {
  model_texts files;
  for (const char* f : model_file_names)
    files[f] = slurp(std::filesystem::path(GPD_SOURCE_DIR) / folder / f);
  return files;
}

// The example GP: minimize 40 t1^-1 t2^-1 t3^-1 + 40 t2 t3 subject to 0.5 t1 t3 + 0.25 t1 t2 <= 1
// (optimum 60 at t = (2, 1, 0.5)), as examples/demo holds it.
inline model_texts example_model() { return repository_model("examples/demo"); }

class model_folder_test : public ::testing::Test, protected fresh_context {
 protected:
  void SetUp() override {
    here_ = std::filesystem::current_path();
    const ::testing::TestInfo* t = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = std::filesystem::temp_directory_path() /
           ("gpdual-" + std::to_string(::getpid()) + "-" + t->test_suite_name() + "-" + t->name());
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
    for (const char* f : model_file_names) std::filesystem::remove_all(dir_ / f);
    for (const auto& [name, text] : files) {
      FILE* out = std::fopen((dir_ / name).c_str(), "wb");
      ASSERT_NE(out, nullptr);
      std::fwrite(text.data(), 1, text.size(), out);
      std::fclose(out);
    }
  }

  // The whole run on the folder with a fresh context and a pool of `words` double words.
  std::string run(i32 words = pool_words, const elimination_order* order = nullptr,
                  engine_stats* stats = nullptr) {
    std::string out;
    cx = solve_context{};
    cx.io.capture = &out;
    zelm_gp0(cx, test_pool(words), words, order, stats);
    cx.io.capture = nullptr;
    close_all_channels(cx.io);
    return out;
  }

  std::filesystem::path dir_;  // the test's folder

 private:
  std::filesystem::path here_;
};

}  // namespace gpdual::testing
