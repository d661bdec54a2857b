// gpdual: solves the GP model whose five files are in the current directory.
#include <cstdio>

#include "driver/run.hpp"
#include "textio/textio.hpp"

int main() {
  gpdual::zelm_gp0(gpdual::main_pool(), gpdual::pool_words);
  // End of run: every channel still open is closed; nothing more is written.
  gpdual::close_all_channels();
  std::fflush(stdout);
  return 0;
}
