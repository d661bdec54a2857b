// Output half of the text layer: field rendering, list lines and laid-out lines.
//
// Every digit comes from snprintf with an explicit precision ("%.*e", "%#.*f", "%.9G"), which
// rounds the exact binary value to nearest, halfway cases to even, and carries into the exponent.
// The code here only rearranges those characters into the field forms.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "textio/textio.hpp"

namespace gpdual {

namespace {

// Long enough for "%#.*f" of the largest double with max_field_chars decimals.
constexpr int scratch_chars = 320 + max_field_chars + 16;

int clamp_width(int w) { return w < 0 ? 0 : (w > max_field_chars ? max_field_chars : w); }

int stars(char* out, int w) {
  std::memset(out, '*', static_cast<std::size_t>(w));
  return w;
}

// Right-aligns the k characters of s in w columns (k <= w).
int right_align(char* out, const char* s, int k, int w) {
  const int pad = w - k;
  std::memset(out, ' ', static_cast<std::size_t>(pad));
  std::memcpy(out + pad, s, static_cast<std::size_t>(k));
  return w;
}

// NaN and infinity in a real field: the longest of the spellings that fits, right-aligned;
// asterisks when none does.
int render_non_finite(char* out, double v, int w) {
  static constexpr const char* nan_forms[] = {"NaN"};
  static constexpr const char* pos_forms[] = {"Infinity", "Inf"};
  static constexpr const char* neg_forms[] = {"-Infinity", "-Inf"};
  const char* const* forms = nan_forms;
  int count = 1;
  if (std::isinf(v)) {
    forms = v < 0 ? neg_forms : pos_forms;
    count = 2;
  }
  for (int i = 0; i < count; ++i) {
    const int k = static_cast<int>(std::strlen(forms[i]));
    if (k <= w) return right_align(out, forms[i], k, w);
  }
  return stars(out, w);
}

// Writes the exponent x of exp and sci: "E+xx" for |x| <= 99, else "+xxx"; always 4 characters.
int put_exponent(char* out, int x) {
  const char sign = x < 0 ? '-' : '+';
  const int a = x < 0 ? -x : x;
  if (a <= 99) {
    out[0] = 'E';
    out[1] = sign;
    out[2] = static_cast<char>('0' + a / 10);
    out[3] = static_cast<char>('0' + a % 10);
  } else {
    out[0] = sign;
    out[1] = static_cast<char>('0' + a / 100);
    out[2] = static_cast<char>('0' + a / 10 % 10);
    out[3] = static_cast<char>('0' + a % 10);
  }
  return 4;
}

// Rounds a (finite, > 0) to `digits` significant digits: the digits go to `out` (no point), the
// decimal exponent of the form d.ddd comes back.
int significant_digits(char* out, double a, int digits) {
  char tmp[scratch_chars];
  const int k = std::snprintf(tmp, sizeof tmp, "%.*e", digits - 1, a);
  // tmp = "D.DDD...e[+-]XX" (no point when digits == 1)
  int j = 0;
  int i = 0;
  for (; i < k && tmp[i] != 'e'; ++i) {
    if (tmp[i] != '.') out[j++] = tmp[i];
  }
  int e = 0;
  const bool neg = tmp[i + 1] == '-';
  for (i += 2; i < k; ++i) e = e * 10 + (tmp[i] - '0');
  return neg ? -e : e;
}

// Copies k characters to out[at..]; returns the new end.
int append(char* out, int at, const char* s, int k) {
  std::memcpy(out + at, s, static_cast<std::size_t>(k));
  return at + k;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Field rendering

namespace {
// The decimal text of v, '-' first when negative; returns its length (at most 20).
int int_text(char* out, long long v) {
  unsigned long long a =
      v < 0 ? 0ULL - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
  char rev[20];
  int k = 0;
  do {
    rev[k++] = static_cast<char>('0' + a % 10);
    a /= 10;
  } while (a != 0);
  int n = 0;
  if (v < 0) out[n++] = '-';
  while (k > 0) out[n++] = rev[--k];
  return n;
}
}  // namespace

int render_int(char* out, long long v, int w) {
  w = clamp_width(w);
  char tmp[24];
  const int n = int_text(tmp, v);
  if (n > w) return stars(out, w);
  return right_align(out, tmp, n, w);
}

int render_fixed(char* out, double v, int w, int d) {
  w = clamp_width(w);
  if (!std::isfinite(v)) return render_non_finite(out, v, w);
  if (d < 0) d = 0;
  if (d >= w) return stars(out, w);  // d decimals and the point cannot fit
  char tmp[scratch_chars];
  tmp[0] = '-';
  const int k = std::snprintf(tmp + 1, sizeof tmp - 1, "%#.*f", d, std::fabs(v));
  bool nonzero = false;
  for (int i = 1; i <= k; ++i) nonzero = nonzero || (tmp[i] >= '1' && tmp[i] <= '9');
  const char* s = tmp + 1;
  int n = k;
  if (v < 0 && nonzero) {  // a rounded zero keeps no sign
    s = tmp;
    n = k + 1;
  }
  if (n > w && s[0] == '0' && n - 1 == w) {  // "0.50" in 3 columns is ".50"
    ++s;
    --n;
  }
  if (n > w) return stars(out, w);
  return right_align(out, s, n, w);
}

int render_exp(char* out, double v, int w, int d) {
  w = clamp_width(w);
  if (!std::isfinite(v)) return render_non_finite(out, v, w);
  const int s = v < 0 ? 1 : 0;  // minus zero counts as zero
  if (d < 1 || w < d + 5 + s) return stars(out, w);
  char digits[max_field_chars];
  int x = 0;
  if (v == 0.0) {
    std::memset(digits, '0', static_cast<std::size_t>(d));
  } else {
    x = significant_digits(digits, std::fabs(v), d) + 1;  // 0.d1d2... form
  }
  int j = 0;
  const int pad = w - (d + 6 + s);
  if (pad >= 0) {
    std::memset(out, ' ', static_cast<std::size_t>(pad));
    j = pad;
  }
  if (s == 1) out[j++] = '-';
  if (pad >= 0) out[j++] = '0';
  out[j++] = '.';
  j = append(out, j, digits, d);
  j += put_exponent(out + j, x);
  return j;
}

int render_sci(char* out, double v, int w, int d) {
  w = clamp_width(w);
  if (!std::isfinite(v)) return render_non_finite(out, v, w);
  const int s = v < 0 ? 1 : 0;
  if (d < 0) d = 0;
  if (w < d + 6 + s) return stars(out, w);
  char digits[max_field_chars];
  int x = 0;
  if (v == 0.0) {
    std::memset(digits, '0', static_cast<std::size_t>(d + 1));
  } else {
    x = significant_digits(digits, std::fabs(v), d + 1);
  }
  const int pad = w - (d + 6 + s);
  std::memset(out, ' ', static_cast<std::size_t>(pad));
  int j = pad;
  if (s == 1) out[j++] = '-';
  out[j++] = digits[0];
  out[j++] = '.';
  j = append(out, j, digits + 1, d);
  j += put_exponent(out + j, x);
  return j;
}

int render_textfield(char* out, std::string_view v, int w) {
  w = clamp_width(w);
  const int len = v.size() < static_cast<std::size_t>(w) ? static_cast<int>(v.size()) : w;
  return right_align(out, v.data(), len, w);
}

int render_list_real(char* out, double v) {
  out[0] = ' ';
  out[1] = v < 0 ? '-' : ' ';  // NaN and minus zero leave the sign column blank
  if (std::isnan(v)) return append(out, 2, "NaN", 3);
  if (std::isinf(v)) return append(out, 2, "Infinity", 8);
  if (v == 0.0) return append(out, 2, "0.", 2);
  char tmp[40];
  const int k = std::snprintf(tmp, sizeof tmp, "%.9G", std::fabs(v));
  const char* e = static_cast<const char*>(std::memchr(tmp, 'E', static_cast<std::size_t>(k)));
  const int mant = e != nullptr ? static_cast<int>(e - tmp) : k;
  int j = append(out, 2, tmp, mant);
  if (std::memchr(tmp, '.', static_cast<std::size_t>(mant)) == nullptr) out[j++] = '.';
  return append(out, j, tmp + mant, k - mant);
}

namespace {

// A real in its field; a field that takes no real is filled with asterisks.
int render_real_item(char* out, const field& f, double v) {
  switch (f.kind) {
    case field_kind::fixed:
      return render_fixed(out, v, f.w, f.d);
    case field_kind::exp:
      return render_exp(out, v, f.w, f.d);
    case field_kind::sci:
      return render_sci(out, v, f.w, f.d);
    default:
      return stars(out, clamp_width(f.w));
  }
}

// An integer in its field; in a real field it is written as that real.
int render_integer_item(char* out, const field& f, long long v) {
  if (f.kind == field_kind::int_field) return render_int(out, v, f.w);
  return render_real_item(out, f, static_cast<double>(v));
}

}  // namespace

std::string field_text(const field& f, double v) {
  char buf[max_field_chars];
  return {buf, static_cast<std::size_t>(render_real_item(buf, f, v))};
}

std::string field_text(const field& f, long long v) {
  char buf[max_field_chars];
  return {buf, static_cast<std::size_t>(render_integer_item(buf, f, v))};
}

std::string field_text(const field& f, std::string_view v) {
  char buf[max_field_chars];
  const int k = f.kind == field_kind::textfield ? render_textfield(buf, v, f.w)
                                                : stars(buf, clamp_width(f.w));
  return {buf, static_cast<std::size_t>(k)};
}

// ---------------------------------------------------------------------------------------------
// Write buffer

namespace textio_detail {

void write_buffer::drain() {
  if (live_ && used_ > 0) {
    drained_ = true;
    if (io_.capture != nullptr) {
      io_.capture->append(buf_, used_);
    } else if (io_.file != nullptr) {
      std::fwrite(buf_, 1, used_, io_.file);
    }
  }
  used_ = 0;
}

void write_buffer::put(const char* s, std::size_t k) {
  if (!live_) return;
  while (k > 0) {
    if (used_ == sizeof buf_) drain();
    std::size_t take = sizeof buf_ - used_;
    if (take > k) take = k;
    std::memcpy(buf_ + used_, s, take);
    used_ += take;
    s += take;
    k -= take;
  }
}

void write_buffer::blanks(int n) {
  if (!live_) return;
  for (; n > 0; --n) put(' ');
}

void write_buffer::finish() {
  if (!live_) return;
  // A failure line is a list line of one text beginning " xxx " (so "  xxx " with the line's blank).
  constexpr std::string_view mark = "  xxx ", pivot = "  xxx pivot error";
  const std::string_view whole(buf_, used_);
  if (io_.failures != nullptr && !drained_ && whole.starts_with(mark) &&
      !whole.starts_with(pivot)) {
    io_.failures->append(whole);
  }
  drain();
  if (io_.capture == nullptr && io_.file != nullptr) std::fflush(io_.file);
}

}  // namespace textio_detail

// ---------------------------------------------------------------------------------------------
// List lines: items one after another; an item that would bring the line to column 80 or beyond
// starts a new line, unless the line is still empty.

namespace {
constexpr int list_limit = 80;
}

list_write::list_write(text_io& io, int channel) : out_(io, channel) {}

list_write::~list_write() { end(); }

void list_write::put(const char* s, std::size_t k) {
  out_.put(s, k);
  len_ += static_cast<int>(k);
}

void list_write::end_line() {
  out_.put('\n');
  len_ = 0;
}

list_write& list_write::text(std::string_view s) {
  if (!out_.live()) return *this;
  if (len_ > 0 && static_cast<std::size_t>(len_) + s.size() >= list_limit) end_line();
  if (len_ == 0) put(" ", 1);
  out_.put(s.data(), s.size());
  // a very long text only matters to the next item's test, which it fails anyway
  len_ = s.size() >= list_limit ? list_limit : len_ + static_cast<int>(s.size());
  return *this;
}

list_write& list_write::integer(long long v) {
  if (!out_.live()) return *this;
  char buf[24];
  const int k = int_text(buf, v);
  const int digits = v < 0 ? k - 1 : k;
  if (len_ > 0 && len_ + digits >= list_limit) end_line();
  put(" ", 1);
  put(buf, static_cast<std::size_t>(k));
  return *this;
}

list_write& list_write::real(double v) {
  if (!out_.live()) return *this;
  char buf[40];
  const int k = render_list_real(buf, v);
  if (len_ > 0 && len_ + k >= list_limit) end_line();
  put(buf, static_cast<std::size_t>(k));
  return *this;
}

list_write& list_write::real(float v) { return real(static_cast<double>(v)); }

void list_write::end() {
  if (ended_) return;
  ended_ = true;
  out_.put('\n');
  out_.finish();
}

// ---------------------------------------------------------------------------------------------
// Laid-out lines

namespace {
bool is_value_field(field_kind k) {
  return k == field_kind::int_field || k == field_kind::fixed || k == field_kind::exp ||
         k == field_kind::sci || k == field_kind::textfield;
}
}  // namespace

laid_write::laid_write(text_io& io, int channel, layout fields)
    : out_(io, channel), fields_(fields) {
  // The restart point is the last repeated group at the top level, else the layout's start.
  int depth = 0;
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    const field_kind k = fields_[i].kind;
    if (k == field_kind::group) {
      if (depth == 0) restart_ = i;
      ++depth;
    } else if (k == field_kind::group_end && depth > 0) {
      --depth;
    }
  }
  for (std::size_t i = restart_; i < fields_.size(); ++i) {
    restart_has_value_ = restart_has_value_ || is_value_field(fields_[i].kind);
  }
}

laid_write::~laid_write() { end(); }

void laid_write::put(const char* s, std::size_t k) { out_.put(s, k); }

bool laid_write::advance_to_value_field(bool item_waiting) {
  for (;;) {
    if (pos_ >= fields_.size()) {
      depth_ = 0;  // a group left open ends with the layout
      skipped_depth_ = 0;
      // an item that no value field can take is dropped
      if (!item_waiting || !restart_has_value_) return false;
      pending_ = 0;
      out_.put('\n');
      pos_ = restart_;
      continue;
    }
    const field& f = fields_[pos_];
    switch (f.kind) {
      case field_kind::text:
        out_.blanks(pending_);
        pending_ = 0;
        put(f.lit.data(), f.lit.size());
        ++pos_;
        break;
      case field_kind::blank:
        if (f.w > 0) pending_ += f.w;
        ++pos_;
        break;
      case field_kind::newline:
        pending_ = 0;
        out_.put('\n');
        ++pos_;
        break;
      case field_kind::group:
        ++pos_;
        if (depth_ < max_group_depth) {
          groups_[depth_++] = {pos_, f.w > 1 ? f.w : 1};
        } else {
          ++skipped_depth_;
        }
        break;
      case field_kind::group_end:
        ++pos_;
        if (skipped_depth_ > 0) {
          --skipped_depth_;
        } else if (depth_ > 0) {
          open_group& g = groups_[depth_ - 1];
          if (--g.left > 0) {
            pos_ = g.start;
          } else {
            --depth_;
          }
        }
        break;
      default:
        return true;
    }
  }
}

// An item of the wrong kind for its field (a real in int(w), a text in a number field, a number in
// textfield(w)) fills the field with asterisks; an integer in a real field is written as that real.
laid_write& laid_write::integer(long long v) {
  if (ended_ || !out_.live() || !advance_to_value_field(true)) return *this;
  const field& f = fields_[pos_++];
  out_.blanks(pending_);
  pending_ = 0;
  char buf[max_field_chars];
  put(buf, static_cast<std::size_t>(render_integer_item(buf, f, v)));
  return *this;
}

laid_write& laid_write::real(double v) {
  if (ended_ || !out_.live() || !advance_to_value_field(true)) return *this;
  const field& f = fields_[pos_++];
  out_.blanks(pending_);
  pending_ = 0;
  char buf[max_field_chars];
  put(buf, static_cast<std::size_t>(render_real_item(buf, f, v)));
  return *this;
}

laid_write& laid_write::real(float v) { return real(static_cast<double>(v)); }

laid_write& laid_write::text(std::string_view v) {
  if (ended_ || !out_.live() || !advance_to_value_field(true)) return *this;
  const field& f = fields_[pos_++];
  out_.blanks(pending_);
  pending_ = 0;
  if (f.kind == field_kind::textfield) {
    // written straight through, so a wide field or a long text needs no buffer of its own
    const std::size_t w = f.w > 0 ? static_cast<std::size_t>(f.w) : 0;
    if (w >= v.size()) {
      out_.blanks(static_cast<int>(w - v.size()));
      put(v.data(), v.size());
    } else {
      put(v.data(), w);
    }
  } else {
    char buf[max_field_chars];
    put(buf, static_cast<std::size_t>(stars(buf, clamp_width(f.w))));
  }
  return *this;
}

void laid_write::end() {
  if (ended_) return;
  ended_ = true;
  if (!out_.live()) return;
  advance_to_value_field(false);
  pending_ = 0;
  out_.put('\n');
  out_.finish();
}

std::string file_real(double v) {
  char buf[64];
  std::string s(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
  if (s.find_first_of(".nN") != std::string::npos) return s;
  const std::size_t e = s.find_first_of("eE");
  if (e == std::string::npos) return s + ".0";
  s.insert(e, ".0");  // a one-digit mantissa: "1e-300" becomes "1.0e-300", still short
  return s;
}

}  // namespace gpdual
