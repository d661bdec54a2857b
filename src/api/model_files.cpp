// The five model files and gp_model: the one writer of their texts (gpdual-model writes them; a
// solve takes the gp_model itself) and the reading of a folder into a gp_model by gpdual's reader.
#include <sys/stat.h>

#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gpdual/gpdual.hpp"
#include "model/model.hpp"
#include "textio/textio.hpp"

namespace gpdual {

model_file_texts file_texts(const gp_model& g) {
  const std::size_t n = g.coefficients.size();
  const auto objective = static_cast<std::size_t>(g.block_terms.front());
  model_file_texts f;
  const i64 na = static_cast<i64>(objective) + g.term_start.back();
  f.acoef =
      std::to_string(g.variables + 1) + " " + std::to_string(n) + " " + std::to_string(na) + "\n";
  for (std::size_t j = 0; j < n; ++j) {
    const bool normal = j < objective;
    if (normal) {
      f.acoef += "1.0\n";
      f.arowidx += "1\n";
    }
    for (auto q = static_cast<std::size_t>(g.term_start[j]);
         q < static_cast<std::size_t>(g.term_start[j + 1]); ++q) {
      f.acoef += file_real(g.term_exponent[q]) + "\n";
      f.arowidx += std::to_string(i64{g.term_variable[q]} + 1) + "\n";
    }
    f.acolumn += std::to_string(g.term_start[j + 1] - g.term_start[j] + (normal ? 1 : 0)) + "\n";
    f.ccoef += file_real(g.coefficients[j]) + "\n";
  }
  f.terms = std::to_string(g.block_terms.size() - 1) + "\n";
  for (const std::int32_t t : g.block_terms) f.terms += std::to_string(t) + "\n";
  return f;
}

namespace {

// The channel on which a file that the reader could not open is tried again for its reason.
constexpr int probe_channel = 1;

// The shortest text that reads back to the same double.
std::string shortest(double v) {
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

// The reader's only line for a file it cannot open names no file: the first of the five that does
// not open, with the system's reason; empty when all of them open.
std::string unopened(const std::string& folder) {
  text_io io;
  io.folder = folder;
  for (const std::string_view name :
       {"acoef.dat", "arowidx.dat", "acolumn.dat", "ccoef.dat", "terms.dat"}) {
    const int why = open_existing(io, probe_channel, name);
    close_channel(io, probe_channel);
    if (why != 0) return "  xxx " + std::string(name) + ": cannot open: " + std::strerror(why) + "\n";
  }
  return {};
}

// The reader's model as a gp_model: A by rows at the front of the pool (g, b, A, as xdatain lays
// it out), each column's entries in increasing row order; g's coefficients are those xdatain kept
// as read. Row 1 must hold what a gp_model leaves implicit: 1 for each objective term, nothing for
// a constraint term. "" or the line that says what is not so.
std::string model_of_read(solve_context& cx, const area& core, i32 m, i32 n, i32 na,
                          gp_model& g) {
  const i32 sia = 1 + n + m;
  const i32 sja = sia + narrow(int_words(m + 1));
  const i32 sa = sja + narrow(int_words(na));
  const civec ia = core.ints(sia, m + 1);
  const civec ja = core.ints(sja, na);
  const crvec a = core.reals(sa, na);
  const i32 p = cx.gp(1);
  if (cx.gp(p + 2) != n)
    return "  xxx terms.dat: the term counts add up to " + std::to_string(cx.gp(p + 2)) +
           ", not n = " + std::to_string(n) + "\n";
  const auto un = static_cast<std::size_t>(n);
  std::vector<std::int32_t> count(un + 1, 0);
  std::vector<double> normality(un, 0.0);
  std::vector<char> normal(un, 0);
  for (i32 r = 1; r <= m; ++r)
    for (i32 k = ia(r); k < ia(r + 1); ++k) {
      const auto j = static_cast<std::size_t>(ja(k) - 1);
      if (r > 1) {
        ++count[j + 1];
      } else {
        normal[j] = 1;
        normality[j] = a(k);
      }
    }
  g.variables = m - 1;
  g.block_terms.push_back(cx.gp(2));
  for (i32 k = 1; k <= p; ++k) g.block_terms.push_back(cx.gp(k + 2) - cx.gp(k + 1));
  for (std::size_t j = 0; j < un; ++j) {
    const auto term = [j] { return "term " + std::to_string(j + 1); };
    if (j < static_cast<std::size_t>(cx.gp(2))) {
      if (!normal[j]) return "  xxx arowidx.dat: objective " + term() + " has no entry in the normality row\n";
      if (normality[j] != 1.0)
        return "  xxx acoef.dat: " + term() + " has " + shortest(normality[j]) +
               " in the normality row, not 1\n";
    } else if (normal[j]) {
      i32 k = 1;
      while (cx.gp(k + 2) <= static_cast<i32>(j)) ++k;
      return "  xxx arowidx.dat: " + term() + " of constraint " + std::to_string(k) +
             " has an entry in the normality row\n";
    }
    count[j + 1] += count[j];
  }
  g.term_start.assign(count.begin(), count.end());
  g.term_variable.resize(static_cast<std::size_t>(count[un]));
  g.term_exponent.resize(g.term_variable.size());
  for (i32 r = 2; r <= m; ++r)
    for (i32 k = ia(r); k < ia(r + 1); ++k) {
      const auto q = static_cast<std::size_t>(count[static_cast<std::size_t>(ja(k) - 1)]++);
      g.term_variable[q] = r - 1;
      g.term_exponent[q] = a(k);
    }
  return {};
}

// The reading area of a model whose every line of arowidx.dat and acolumn.dat holds a number: n
// and na are at most half their bytes, the rows m at most na + 1, and the area takes 1.5 (n + m)
// + 3 na + 2 words. The pages of a pool are charged only where it is written, so a generous
// first pool spares the files a second loading; a few words where the sizes cannot be had, and
// no more than read_words_bound (a larger model is read once more in the pool it asks for).
constexpr i32 few_read_words = 1024;

i32 first_read_words(const std::string& folder) {
  constexpr i64 few = few_read_words;
  constexpr i64 read_words_bound = i64{1} << 24;
  i64 bytes[2] = {0, 0};
  const std::string_view names[2] = {"arowidx.dat", "acolumn.dat"};
  for (int k = 0; k < 2; ++k) {
    struct stat st {};
    if (::stat((folder + "/" + std::string(names[k])).c_str(), &st) != 0) return few;
    bytes[k] = static_cast<i64>(st.st_size);
  }
  const i64 words = few + 3 * bytes[0] + bytes[1];
  return static_cast<i32>(words < read_words_bound ? words : read_words_bound);
}

}  // namespace

std::string read_folder(const std::string& folder, gp_model& model) {
  model = gp_model{};
  std::string failures;
  try {  // the reading area comes from the system
    // A first pool as large as the files' lines can fill (a few words where the system refuses
    // that many); when the model needs more, the reader says how many.
    const i32 guess = first_read_words(folder.empty() ? "." : folder);
    for (i32 words = guess;;) {
      solve_context cx(library_preset());
      cx.io.file = nullptr;
      cx.io.folder = folder.empty() ? "." : folder;
      cx.io.failures = &failures;
      cx.spa(1) = 2;
      std::optional<pool_store> held;
      try {
        held.emplace(words, words == guess);  // the guess charged only where it is written
      } catch (const std::bad_alloc&) {
        if (words != guess || words <= few_read_words) throw;
        words = few_read_words;
        continue;
      }
      const pool_store& pool = *held;
      i32 m = 0, n = 0, na = 0;
      double c0 = 0.0;
      int code = 0;
      xdatain(cx, m, n, na, c0, pool.view(), words, cx.spa(1), code, &model.coefficients);
      close_all_channels(cx.io);
      if (code == read_limit && cx.read_words > words &&
          cx.read_words <= std::numeric_limits<i32>::max()) {
        words = static_cast<i32>(cx.read_words);
        failures.clear();
        continue;
      }
      if (code == read_open && failures == "  xxx readin error\n") failures = unopened(cx.io.folder) + failures;
      if (code != 0) break;
      failures = model_of_read(cx, pool.view(), m, n, na, model);
      break;
    }
  } catch (const std::bad_alloc&) {
    failures = "  xxx the pool of the read could not be had\n";
  }
  if (!failures.empty()) model = gp_model{};
  return failures;
}

}  // namespace gpdual
