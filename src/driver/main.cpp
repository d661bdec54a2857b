// gpdual: solves the GP model whose five files are in the current directory.
#include <cstdio>
#include <memory>

#include "driver/run.hpp"
#include "textio/textio.hpp"

int main() {
  using namespace gpdual;
  // The pool belongs to the program for the whole run: static storage, zero, and its untouched
  // pages cost nothing. Slot 0 of each arena is never used.
  static double dw[pool_words + pool_slack + 1];
  static i32 iw[2 * (pool_words + pool_slack) + 1];
  const auto cx = std::make_unique<solve_context>();
  zelm_gp0(*cx, area{dw, iw, pool_words}, pool_words);
  // End of run: every channel still open is closed; nothing more is written.
  close_all_channels(cx->io);
  std::fflush(stdout);
  return 0;
}
