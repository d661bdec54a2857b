// Names in the model language: its keywords, the elements of arrays ("w[3]", "x[1,-2]") and the
// runs of variables that form whole arrays, as a declaration `variables x[1..7]` makes them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace gpdual::modeltext {

bool is_keyword(std::string_view s);

// "base[i,j,...]" into its base and indices; false for any other text.
bool split_indexed(std::string_view s, std::string& base, std::vector<std::int64_t>& ix);

// A run of variables first .. first+count-1 that are the whole array base[dims] in row-major
// order; count 1 and no dims for a plain name.
struct name_run {
  std::size_t first = 0, count = 1;
  std::string base;
  std::vector<std::pair<std::int64_t, std::int64_t>> dims;
};

// Splits the variables into runs; returns the position of the first name that does not fit (an
// element out of order, an incomplete array, a base used twice), or names.size() when all fit.
std::size_t name_runs(const std::vector<std::string>& names, std::vector<name_run>& runs);

// Index bounds lo..hi of one dimension of an array.
using extent = std::pair<std::int64_t, std::int64_t>;

// "[1,2]" of indices, "[1..3, 0..2]" of extents.
std::string indices_text(const std::vector<std::int64_t>& ix);
std::string extents_text(const std::vector<extent>& dims);

}  // namespace gpdual::modeltext
