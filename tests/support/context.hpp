// What a test needs to run pieces of a solve: a context of its own and a pool.
#pragma once

#include <memory>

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

}  // namespace gpdual::testing
