// What a test needs to run pieces of a solve: a context of its own and a pool.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "pool/pool.hpp"

namespace gpdual::testing {

// The pool of a test binary: one of the program's size, obtained once; its first `words` double
// words serve a test (the tests of a binary run one after another).
inline area test_pool(i32 words = pool_words) {
  static const pool_store store(pool_words);
  area a = store.view();
  a.words = words < pool_words ? words : pool_words;
  return a;
}

// A fresh context, kept on the heap (its records are large for a stack); fixtures derive from it.
struct fresh_context {
  std::unique_ptr<solve_context> owner = std::make_unique<solve_context>();
  solve_context& cx = *owner;
};

// A test with a fresh context whose standard output (the factorization's channel too) goes to
// `out`, no pivot replaced yet.
class captured_context : public ::testing::Test, protected fresh_context {
 protected:
  void SetUp() override {
    cx.error = stdout_channel;
    cx.pivot = {};
    cx.io.capture = &out;
  }
  void TearDown() override { cx.io.capture = nullptr; }
  std::string out;
};

}  // namespace gpdual::testing
