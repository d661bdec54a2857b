// The model reader: xdatain (the five files) and xdatain_model (a gp_model in memory), one front
// with its two reading steps read_abc and read_els over either source.
//
// The five files stay open together while the model is read. A run that fails leaves the files that
// were opened before the failing step open (they are closed at the end of the run), except the one
// opened last, which is closed at once.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <string_view>

#include "model/model.hpp"

namespace gpdual {

namespace {

// Channels of the model files.
constexpr int acoef_channel = 11;
constexpr int arowidx_channel = 12;
constexpr int acolumn_channel = 13;
constexpr int ccoef_channel = 14;
constexpr int terms_channel = 15;

struct model_file {
  int channel;
  std::string_view name;
};
// In the order of opening.
constexpr model_file model_files[] = {
    {acoef_channel, "acoef.dat"},     {arowidx_channel, "arowidx.dat"},
    {acolumn_channel, "acolumn.dat"}, {ccoef_channel, "ccoef.dat"},
    {terms_channel, "terms.dat"},
};
static_assert(std::size(model_files) == 5);

constexpr i64 i32_max = std::numeric_limits<i32>::max();
constexpr i64 i32_min = std::numeric_limits<i32>::min();

// The first k entries of a view, for the text layer's reads.
template <class T>
std::span<T> first(vec1<T> v, i32 k) {
  return v.span().first(static_cast<std::size_t>(k));
}

// A read of no items consumes nothing.
int read_ints(solve_context& cx, int channel, std::span<i32> items) {
  return items.empty() ? read_ok : read_int_field(cx.io, channel, items);
}
int read_reals(solve_context& cx, int channel, std::span<double> items) {
  return items.empty() ? read_ok : read_real_field(cx.io, channel, items);
}

void readin_error(solve_context& cx) { list_write(cx.io).text(" xxx readin error").end(); }

// Said of every model past gpdual's limits.
void ask_author(solve_context& cx) {
  cx.past_limits = true;
  list_write(cx.io).text(" xxx ask author for advanced version ").end();
}

// The header m, n, na of "acoef.dat": false (after a line per bad value) unless each lies in the
// 32-bit range and m >= 1, n >= 1, na >= 0.
bool header_is_sound(solve_context& cx, const i64 (&v)[3]) {
  constexpr std::string_view name[] = {
      " xxx acoef.dat header: m =", " xxx acoef.dat header: n =", " xxx acoef.dat header: na ="};
  constexpr std::string_view low[] = {" (rows) is less than 1", " (terms) is less than 1",
                                      " (nonzeros) is negative"};
  constexpr i64 least[] = {1, 1, 0};
  bool sound = true;
  for (int k = 0; k < 3; ++k) {
    if (v[k] > i32_max || v[k] < i32_min) {
      list_write(cx.io).text(name[k]).integer(v[k]).text(" is not a 32-bit integer").end();
      sound = false;
    } else if (v[k] < least[k]) {
      list_write(cx.io).text(name[k]).integer(v[k]).text(low[k]).end();
      sound = false;
    }
  }
  return sound;
}

// Column counts of "acolumn.dat": none negative, and their sum is na.
bool column_counts_are_sound(solve_context& cx, i32 n, i32 na, civec count) {
  i64 sum = 0;
  for (i32 j = 1; j <= n; ++j) {
    if (count(j) < 0) {
      list_write(cx.io)
          .text(" xxx acolumn.dat line")
          .integer(j)
          .text(": column count")
          .integer(count(j))
          .text(" is negative")
          .end();
      return false;
    }
    sum += count(j);
  }
  if (sum != na) {
    list_write(cx.io)
        .text(" xxx acolumn.dat: the counts add up to")
        .integer(sum)
        .text(", not to na =")
        .integer(na)
        .end();
    return false;
  }
  return true;
}

// Row indices of "arowidx.dat" lie in 1..m.
bool row_indices_are_sound(solve_context& cx, i32 m, i32 na, civec jac) {
  for (i32 k = 1; k <= na; ++k) {
    if (jac(k) < 1 || jac(k) > m) {
      list_write(cx.io)
          .text(" xxx arowidx.dat line")
          .integer(k)
          .text(": row index")
          .integer(jac(k))
          .text(" is not in 1 ..")
          .integer(m)
          .end();
      return false;
    }
  }
  return true;
}

// Values of "acoef.dat" are finite.
bool values_are_finite(solve_context& cx, i32 na, crvec ac) {
  for (i32 k = 1; k <= na; ++k) {
    if (!std::isfinite(ac(k))) {
      list_write(cx.io)
          .text(" xxx acoef.dat nonzero")
          .integer(k)
          .text(": the value is not a finite number")
          .end();
      return false;
    }
  }
  return true;
}

// A real field of `file` (read on `channel`) that lost its digits: "E5", "+-1" would read as 0.
int digitless_check(solve_context& cx, int result, int channel, std::string_view file,
                    std::string_view what) {
  if (result == digitless_real) {
    list_write(cx.io).text(file).integer(last_fixed_line(cx.io, channel)).text(what).end();
  }
  return result;
}

// No column of A names a row twice. A by rows (from tgsm) keeps each row's columns in increasing
// order, so a repeated row shows as two equal neighbours there; the line reported is that of the
// second of the two in "arowidx.dat" (nonzero k stands on line k).
bool rows_are_distinct(solve_context& cx, i32 m, civec ia, civec ja, civec iac, civec jac) {
  for (i32 r = 1; r <= m; ++r) {
    for (i32 k = ia(r) + 1; k < ia(r + 1); ++k) {
      if (ja(k) != ja(k - 1)) continue;
      const i32 j = ja(k);
      i32 line = iac(j);
      for (i32 seen = 0; line < iac(j + 1); ++line) {
        if (jac(line) == r && ++seen == 2) break;
      }
      list_write(cx.io)
          .text(" xxx arowidx.dat line")
          .integer(line)
          .text(": row")
          .integer(r)
          .text(" stands twice in column")
          .integer(j)
          .end();
      return false;
    }
  }
  return true;
}

// Coefficients of "ccoef.dat" (in gpd(1..n)) are positive and finite.
bool coefficients_are_sound(solve_context& cx, i32 n) {
  for (i32 i = 1; i <= n; ++i) {
    const double c = cx.gpd(i);
    // A NaN fails both comparisons and is reported as not finite.
    if (std::isfinite(c) && c > 0.0) continue;
    list_write(cx.io)
        .text(" xxx ccoef.dat line")
        .integer(i)
        .text(std::isfinite(c) ? ": the coefficient is not positive"
                               : ": the coefficient is not a finite number")
        .end();
    return false;
  }
  return true;
}

// Term counts of "terms.dat" (in gp(2..p+2)) are not negative; t_k stands on line k+2.
bool term_counts_are_sound(solve_context& cx, i32 p) {
  for (i32 k = 0; k <= p; ++k) {
    if (cx.gp(k + 2) < 0) {
      list_write(cx.io)
          .text(" xxx terms.dat line")
          .integer(k + 2)
          .text(": term count")
          .integer(cx.gp(k + 2))
          .text(" is negative")
          .end();
      return false;
    }
  }
  return true;
}

// Where the front takes the model from: the five files (xdatain's) or a gp_model in memory (the
// library's). Each step returns read_ok or a failure of the source itself (a file that cannot be
// opened or read), after any line of its own; the front lays the model out, makes every check on
// what it took, prints the checks' lines and gives the codes.
class model_source {
 public:
  virtual ~model_source() = default;
  virtual int open() = 0;
  virtual int header(i64 (&v)[3]) = 0;                  // m, n, na
  virtual int column_counts(std::span<i32> count) = 0;  // n counts
  virtual int row_indices(std::span<i32> row) = 0;      // na, column by column
  virtual int values(std::span<double> value) = 0;      // na, in the same order
  virtual void matrix_taken() = 0;                      // A is read
  virtual int constraints(i32& p) = 0;
  // Whether p + 1 term counts and n coefficients can be there at all (before the records are sized).
  virtual bool can_hold(i64 blocks, i64 terms) const = 0;
  virtual int coefficients(std::span<double> c) = 0;  // n
  virtual int term_counts(std::span<i32> t) = 0;      // p + 1
  virtual void failed() = 0;                          // after a failure past the opening
  virtual void taken() = 0;                           // the whole model is read
};

// The five files, read through the text layer on their channels.
class file_source final : public model_source {
 public:
  explicit file_source(solve_context& cx) : cx_(cx) {}
  int open() override {
    for (const model_file& f : model_files) {
      // The file that failed is not open; the ones before it stay open.
      if (open_existing(cx_.io, f.channel, f.name) != 0) return read_open;
    }
    return read_ok;
  }
  // A list read of three integers, in 64 bits so that a value beyond the 32-bit range is reported
  // as it stands. Items a null or a slash leaves alone stay 0.
  int header(i64 (&v)[3]) override { return read_int_list64(cx_.io, acoef_channel, v); }
  int column_counts(std::span<i32> count) override {
    return read_ints(cx_, acolumn_channel, count);
  }
  int row_indices(std::span<i32> row) override { return read_ints(cx_, arowidx_channel, row); }
  int values(std::span<double> value) override {
    return digitless_check(cx_, read_reals(cx_, acoef_channel, value), acoef_channel,
                           " xxx acoef.dat line", ": the value has no digits before its exponent");
  }
  void matrix_taken() override {
    close_channel(cx_.io, acoef_channel);
    close_channel(cx_.io, arowidx_channel);
    close_channel(cx_.io, acolumn_channel);
  }
  int constraints(i32& p) override {
    return read_int_field(cx_.io, terms_channel, std::span<i32>(&p, 1));
  }
  // Each line holds at least its line end, so counts beyond the bytes of the files cannot be read.
  bool can_hold(i64 blocks, i64 terms) const override {
    const auto bytes = [this](int channel) {
      return static_cast<i64>(cx_.io.files[channel].text.size());
    };
    return blocks <= bytes(terms_channel) && terms <= bytes(ccoef_channel);
  }
  int coefficients(std::span<double> c) override {
    return digitless_check(cx_, read_reals(cx_, ccoef_channel, c), ccoef_channel,
                           " xxx ccoef.dat line",
                           ": the coefficient has no digits before its exponent");
  }
  int term_counts(std::span<i32> t) override { return read_ints(cx_, terms_channel, t); }
  // From the opening on, a failure closes "terms.dat", the file opened last.
  void failed() override { close_channel(cx_.io, terms_channel); }
  void taken() override {
    close_channel(cx_.io, ccoef_channel);
    close_channel(cx_.io, terms_channel);
  }

 private:
  solve_context& cx_;
};

// A gp_model, taken as the five files of its writer would be read (row 1 of A the normality row,
// row i + 1 variable i, the objective's terms with a 1 in row 1), without the text: every value
// is the one its file's field reads back, the fields' own reading failures included (a real that
// is not finite has no field that reads; a zero reads as +0.0). Integers are taken whole, where a
// field would keep its first 8 columns. The shape of the arrays is the caller's to check.
class memory_source final : public model_source {
 public:
  explicit memory_source(const gp_model& g)
      : g_(g), objective_(g.block_terms.empty() ? 0 : g.block_terms.front()) {}
  int open() override { return read_ok; }
  int header(i64 (&v)[3]) override {
    v[0] = i64{g_.variables} + 1;
    v[1] = static_cast<i64>(g_.coefficients.size());
    v[2] = objective_ + (g_.term_start.empty() ? 0 : i64{g_.term_start.back()});
    return read_ok;
  }
  int column_counts(std::span<i32> count) override {
    for (std::size_t j = 0; j < count.size(); ++j)
      count[j] = g_.term_start[j + 1] - g_.term_start[j] + (normal(j) ? 1 : 0);
    return read_ok;
  }
  int row_indices(std::span<i32> row) override {
    std::size_t k = 0;
    for_each_entry([&](i64 r, double) { row[k++] = static_cast<i32>(r < i32_max ? r : i32_max); });
    return read_ok;
  }
  int values(std::span<double> value) override {
    std::size_t k = 0;
    bool finite = true;
    for_each_entry([&](i64, double a) {
      finite = finite && std::isfinite(a);
      value[k++] = a == 0.0 ? 0.0 : a;
    });
    return finite ? read_ok : bad_fixed_char;
  }
  void matrix_taken() override {}
  int constraints(i32& p) override {
    const i64 blocks = static_cast<i64>(g_.block_terms.size());
    p = static_cast<i32>(blocks - 1 < i32_max ? blocks - 1 : i32_max);
    return read_ok;
  }
  bool can_hold(i64, i64) const override { return true; }
  int coefficients(std::span<double> c) override {
    for (std::size_t i = 0; i < c.size(); ++i) {
      const double v = g_.coefficients[i];
      if (!std::isfinite(v)) return bad_fixed_char;
      c[i] = v == 0.0 ? 0.0 : v;
    }
    return read_ok;
  }
  int term_counts(std::span<i32> t) override {
    std::copy_n(g_.block_terms.begin(), t.size(), t.begin());
    return read_ok;
  }
  void failed() override {}
  void taken() override {}

 private:
  bool normal(std::size_t j) const { return static_cast<i64>(j) < objective_; }
  // Each nonzero of A in the files' order, as (row, value).
  template <class F>
  void for_each_entry(F&& f) const {
    const std::size_t n = g_.coefficients.size();
    for (std::size_t j = 0; j < n; ++j) {
      if (normal(j)) f(i64{1}, 1.0);
      for (auto q = static_cast<std::size_t>(g_.term_start[j]);
           q < static_cast<std::size_t>(g_.term_start[j + 1]); ++q)
        f(i64{g_.term_variable[q]} + 1, g_.term_exponent[q]);
    }
  }
  const gp_model& g_;
  i64 objective_;
};

// A by columns into the reading area: counts turned into starts, row indices, values, each checked
// as it comes; the lines of a failure are printed, and code is -1 (the front's code is -3).
void read_abc(solve_context& cx, model_source& src, i32 m, i32 n, i32 na, rvec g, rvec b, ivec iac,
              ivec jac, rvec ac, int& code) {
  for (i32 j = 1; j <= n; ++j) g(j) = 0.0;
  b(1) = 1.0;
  for (i32 i = 2; i <= m; ++i) b(i) = 0.0;

  // Column counts, turned into starts: iac(j) = 1 + count_1 + ... + count_(j-1).
  if (src.column_counts(first(iac, n)) != read_ok || !column_counts_are_sound(cx, n, na, iac)) {
    code = -1;
    return;
  }
  i32 s = 1;  // at most na + 1, since the counts are checked
  for (i32 j = 1; j <= n; ++j) {
    const i32 count = iac(j);
    iac(j) = s;
    s += count;
  }
  iac(n + 1) = s;

  if (src.row_indices(first(jac, na)) != read_ok || !row_indices_are_sound(cx, m, na, jac)) {
    code = -1;
    return;
  }
  if (src.values(first(ac, na)) != read_ok || !values_are_finite(cx, na, ac)) {
    code = -1;
    return;
  }
}

// The coefficients (as ln c in gpd; as read in `kept` when it is given) and the term blocks (as
// running totals in gp); code -1 on a failure, after its lines.
void read_els(solve_context& cx, model_source& src, i32 p, i32 n, int& code,
              std::vector<double>* kept) {
  cx.gp(1) = p;
  if (src.coefficients(std::span<double>(cx.gpd.v).subspan(1, static_cast<std::size_t>(n))) !=
          read_ok ||
      !coefficients_are_sound(cx, n)) {
    code = -1;
    return;
  }
  if (kept != nullptr) kept->assign(cx.gpd.v.begin() + 1, cx.gpd.v.begin() + 1 + n);
  for (i32 i = 1; i <= n; ++i) cx.gpd(i) = std::log(cx.gpd(i));

  if (src.term_counts(std::span<i32>(cx.gp.v).subspan(2, static_cast<std::size_t>(p) + 1)) !=
          read_ok ||
      !term_counts_are_sound(cx, p)) {
    code = -1;
    return;
  }
  // Running totals gp(k+2) = t_0 + ... + t_k. They stop at the 32-bit maximum: a total that large
  // exceeds n, and the pattern it implies exceeds every pool (nhgp reports it as such).
  for (i32 k = 1; k <= p; ++k) {
    const i64 total = static_cast<i64>(cx.gp(k + 1)) + cx.gp(k + 2);
    cx.gp(k + 2) = static_cast<i32>(total < i32_max ? total : i32_max);
  }
}

// The front of both readers: every test, line and code of xdatain, on what `src` gives.
void read_model(solve_context& cx, model_source& src, i32& m, i32& n, i32& na, double& c0,
                area core, i32 free_words, i32 ipdw, int& code,
                std::vector<double>* coefficients = nullptr) {
  code = 0;
  if (src.open() != read_ok) {
    code = read_open;
    readin_error(cx);
    return;
  }
  const auto fail = [&code, &cx, &src](int c) {
    code = c;
    readin_error(cx);
    src.failed();
  };

  i64 header[3] = {0, 0, 0};
  if (src.header(header) != read_ok || !header_is_sound(cx, header)) return fail(read_open);
  m = static_cast<i32>(header[0]);
  n = static_cast<i32>(header[1]);
  na = static_cast<i32>(header[2]);

  const bool too_many_terms = cx.cfg.fixed_limits && n > max_terms;
  const bool too_many_rows = cx.cfg.fixed_limits && m > max_rows;
  if (too_many_terms) {
    list_write(cx.io)
        .text(" xxx")
        .integer(n)
        .text(" terms in data file (>")
        .integer(max_terms + 1)
        .text(")")
        .end();
    list_write(cx.io).text("dimension of array CLG should be increased").end();
  }
  if (too_many_rows) {
    list_write(cx.io)
        .text(" xxx")
        .integer(m)
        .text(" rows in data file (>")
        .integer(max_rows + 1)
        .text(")")
        .end();
    list_write(cx.io).text("dimension of arrays SUML and NCUM should be increased").end();
  }
  if (too_many_terms || too_many_rows) {
    ask_author(cx);
    return fail(read_limit);
  }

  c0 = 0.0;
  // The model's front (g, b, A by rows) and behind it the reading area (A by columns, as read).
  const i64 sg = 1;
  const i64 sb = sg + n;
  const i64 sia = sb + m;
  const i64 sja = sia + int_words(i64{m} + 1, ipdw);
  const i64 sa = sja + int_words(na, ipdw);
  const i64 siac = sa + na;
  const i64 sjac = siac + int_words(i64{n} + 1, ipdw);
  const i64 sac = sjac + int_words(na, ipdw);
  // The last word of ac must lie below the free words: a last word equal to them already fails.
  cx.read_words = sac + na;
  if (sac + na > free_words) {
    list_write(cx.io).text(" xxx insufficient space for readin ").end();
    list_write(cx.io).text("dimension of array core in main program should be increased").end();
    return fail(read_limit);
  }
  // Every start now lies in the pool.
  const rvec g = core.reals(narrow(sg), n);
  const rvec b = core.reals(narrow(sb), m);
  const ivec ia = core.ints(narrow(sia), m + 1);
  const ivec ja = core.ints(narrow(sja), na);
  const rvec a = core.reals(narrow(sa), na);
  const ivec iac = core.ints(narrow(siac), n + 1);
  const ivec jac = core.ints(narrow(sjac), na);
  const rvec ac = core.reals(narrow(sac), na);

  int abc = 0;
  read_abc(cx, src, m, n, na, g, b, iac, jac, ac, abc);
  if (abc != 0) return fail(read_matrix);
  src.matrix_taken();

  tgsm(n, m, iac, jac, ac, ia, ja, a);
  if (!rows_are_distinct(cx, m, ia, ja, iac, jac)) return fail(read_matrix);

  i32 p = 0;
  if (src.constraints(p) != read_ok) return fail(read_open);
  if (p < 0) {
    list_write(cx.io)
        .text(" xxx terms.dat line 1: constraint count p =")
        .integer(p)
        .text(" is negative")
        .end();
    return fail(read_open);
  }
  if (cx.cfg.fixed_limits && p > max_constraints) {
    ask_author(cx);
    return fail(read_limit);
  }
  if (!cx.cfg.fixed_limits) {
    // The records sized to the model, gpd(n + k) = S_k; counts that cannot be there fail as their
    // reads would.
    if (!src.can_hold(i64{p} + 1, n)) return fail(read_coef);
    cx.gp.resize(p + 2);
    cx.gpd.resize(n + p);
    cx.sum_base = n;
  }

  int els = 0;
  read_els(cx, src, p, n, els, coefficients);
  if (els != 0) return fail(read_coef);
  src.taken();
}

}  // namespace

void xdatain(solve_context& cx, i32& m, i32& n, i32& na, double& c0, area core, i32 free_words,
             i32 ipdw, int& code, std::vector<double>* coefficients) {
  file_source files(cx);
  read_model(cx, files, m, n, na, c0, core, free_words, ipdw, code, coefficients);
}

void xdatain_model(solve_context& cx, const gp_model& model, i32& m, i32& n, i32& na, double& c0,
                   area core, i32 free_words, i32 ipdw, int& code) {
  memory_source held(model);
  read_model(cx, held, m, n, na, c0, core, free_words, ipdw, code);
}

}  // namespace gpdual
