/*
 * Writes the closing lines of a run's report to cx.io: an empty line, then the text for the status
 * code with an iteration count, and a framed notice after it when space ran out. The code is
 * tested against both ends of its range before it picks a text, so an unknown one gets an error
 * line instead.
 */
#include <iterator>
#include <string_view>

#include "pool/pool.hpp"

namespace gpdual {

namespace {
// The status line's text for statuses 0..7; each is 41 characters.
constexpr std::string_view exit_text[] = {
    "-- exit : optimal solution obtained. iter", "-- exit : primal is unbounded !      iter",
    "-- exit : dual   is unbounded !      iter", "-- exit : too many iterations  >         ",
    "-- exit : numerical difficulties.    iter", "-- exit : infeasible detected !      iter",
    "-- exit : insufficient space !       iter", "-- exit : error in data file         iter",
};
// Ties the table's length to the highest code, which is the bound myexit tests before indexing.
static_assert(std::size(exit_text) == data_file_error + 1);

constexpr std::string_view dashes = "          --------------------------------------------";
}  // namespace

void myexit(solve_context& cx, int status) {
  list_write(cx.io).end();
  if (status < optimal || status > data_file_error) {
    list_write(cx.io).text("XXX istop wrong").end();
    return;
  }
  // Statuses 6 and 7 end before any iteration has counted, whatever it holds.
  const long long iters = status >= insufficient_space ? 0 : static_cast<long long>(cx.it) - 1;
  // cx.it is one ahead of the count reported: 13 prints as 12.
  list_write(cx.io).text(exit_text[status]).integer(iters).end();
  if (status == insufficient_space) {
    list_write(cx.io).end();
    list_write(cx.io).text(dashes).end();
    list_write(cx.io).text("          contact author for advanced version").end();
    list_write(cx.io)
        .text("          gpdual's README.md (section \"Larger models\")")
        .end();
    list_write(cx.io).text(dashes).end();
  }
}

}  // namespace gpdual
