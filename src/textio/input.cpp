// Input half of the text layer: model files connected to channels, fixed-column reads and the list
// read of integers.
//
// Each file is loaded into memory once by open_existing and then scanned in place, so a read costs
// no system call. A line ends at "\n"; a "\r" directly before it belongs to the line end, so files
// written with CR-LF line ends read the same as Unix files. A "\r" anywhere else is an ordinary
// character (and so a bad one in every numeric field).
//
// Every read starts at the beginning of a line and leaves the channel at the beginning of the line
// after the one it stopped on (or at the end of the file), also after a failure.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <new>
#include <string>
#include <utility>

#include "textio/textio.hpp"

namespace gpdual {
namespace {

channel_file* find_channel(text_io& io, int channel) {
  const auto it = io.files.find(channel);
  return it == io.files.end() ? nullptr : &it->second;
}

// The largest model file loaded: 256 MiB. The largest model the pool takes has fewer than two
// million nonzeros, so this leaves lines of over a hundred characters each; a larger file (a sparse
// file of a terabyte, say) is refused with EFBIG instead of exhausting the memory.
inline constexpr std::size_t max_file_bytes = std::size_t{1} << 28;

// Reads the whole of the open descriptor fd into text; 0 or errno (EFBIG beyond max_file_bytes,
// ENOMEM when the memory for it cannot be had).
int load(int fd, std::size_t size_hint, std::string& text) {
  if (size_hint > max_file_bytes) return EFBIG;
  try {
    text.resize(size_hint + 1);  // one spare byte, so the end of the file is seen without a regrow
    std::size_t got = 0;
    for (;;) {
      if (got == text.size()) {
        if (got > max_file_bytes) return EFBIG;  // grew past its size at open
        text.resize(2 * text.size() + 4096);
      }
      const ssize_t k = ::read(fd, text.data() + got, text.size() - got);
      if (k < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      if (k == 0) break;
      got += static_cast<std::size_t>(k);
    }
    if (got > max_file_bytes) return EFBIG;
    text.resize(got);
  } catch (const std::bad_alloc&) {
    return ENOMEM;
  }
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Lines

// The current line of a file: characters [begin, end), whether a line end follows them, and where
// the next line begins (the end of the file when there is no line end).
struct line_span {
  std::size_t begin, end;
  bool has_line_end;
  std::size_t next;
};

line_span current_line(const channel_file& f) {
  const char* base = f.text.data();
  const std::size_t n = f.text.size();
  const void* nl = std::memchr(base + f.pos, '\n', n - f.pos);
  if (nl == nullptr) return {f.pos, n, false, n};
  const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(nl) - base);
  std::size_t end = at;
  if (end > f.pos && base[end - 1] == '\r') --end;
  return {f.pos, end, true, at + 1};
}

// Moves past the line end of the line holding position p (to the end of the file when it has
// none); returns whether a line end was passed.
bool skip_line(channel_file& f, std::size_t p) {
  const std::size_t n = f.text.size();
  const void* nl = std::memchr(f.text.data() + p, '\n', n - p);
  if (nl == nullptr) {
    f.pos = n;
    return false;
  }
  f.pos = static_cast<std::size_t>(static_cast<const char*>(nl) - f.text.data()) + 1;
  return true;
}

// ---------------------------------------------------------------------------------------------
// Decimal numbers

inline constexpr int max_digits = 40;                     // significant mantissa digits kept
inline constexpr std::int32_t max_exponent = 99'999'999;  // largest written exponent accepted

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A decimal mantissa as it is scanned: the kept significant digits and the power of ten that
// scales them, value = digits * 10^scale.
struct mantissa {
  char digits[max_digits];
  int count = 0;
  std::int64_t scale = 0;  // 64 bits: a file cannot hold enough digits to overflow it
  bool any_digit = false;  // a digit was written, zero or not
  bool point = false;

  void add(char c) {
    any_digit = true;
    if (count == 0 && c == '0') {  // a leading zero only moves the point
      if (point) --scale;
      return;
    }
    if (count < max_digits) {
      digits[count++] = c;
      if (point) --scale;
    } else if (!point) {
      ++scale;  // beyond the kept digits: before the point it still counts for the magnitude
    }           // after the point it is dropped
  }
};

// The nearest double to sign * digits * 10^(scale + exponent); overflow gives infinity. A zero
// gives +0.0 whatever its sign, so no negative zero enters the model.
double to_double(const mantissa& m, bool negative, std::int32_t exponent) {
  if (m.count == 0) return 0.0;
  char buf[max_digits + 32];  // sign, digits, 'e', a 64-bit exponent, '\0'
  int k = 0;
  if (negative) buf[k++] = '-';
  std::memcpy(buf + k, m.digits, static_cast<std::size_t>(m.count));
  k += m.count;
  buf[k++] = 'e';
  const std::int64_t e = std::int64_t{exponent} + m.scale;
  k = static_cast<int>(std::to_chars(buf + k, buf + sizeof buf - 1, e).ptr - buf);
  buf[k] = '\0';
  // Digits and an exponent only, no decimal point: neither reading depends on the locale. Both are
  // correctly rounded, so they agree to the bit; from_chars is the faster, and strtod gives the
  // value of an over- or underflow, where from_chars gives none.
  double v = 0.0;
  if (const auto r = std::from_chars(buf, buf + k, v); r.ec == std::errc{} && r.ptr == buf + k)
    return v;
  v = std::strtod(buf, nullptr);  // ERANGE only reports over- and underflow
  return v == 0.0 ? 0.0 : v;      // an underflow of a negative value, too, is +0.0
}

// Accumulates exponent digits, saturating above the accepted bound so that it cannot overflow.
void add_exponent_digit(std::int32_t& e, char c) {
  if (e <= max_exponent) e = e * 10 + (c - '0');
}

// ---------------------------------------------------------------------------------------------
// Fixed-column fields

// Takes the field of at most `width` characters at the start of line `ln`: it ends early at the
// line end or at a comma (taken, not part of the field). Returns the field's end; sets `complete`
// false when the line has no line end and ran out before the field was full or closed by a comma.
std::size_t take_field(const channel_file& f, const line_span& ln, std::size_t width,
                       bool& complete) {
  const std::size_t limit = ln.end - ln.begin < width ? ln.end : ln.begin + width;
  const void* comma = std::memchr(f.text.data() + ln.begin, ',', limit - ln.begin);
  if (comma != nullptr) {
    complete = true;
    return static_cast<std::size_t>(static_cast<const char*>(comma) - f.text.data());
  }
  complete = ln.has_line_end || limit - ln.begin == width;
  return limit;
}

// Integer in columns 1-8: [blanks] [sign] then digits and blanks only.
int parse_int_field(const char* s, const char* e, i32& value) {
  while (s != e && *s == ' ') ++s;
  bool negative = false;
  if (s != e && (*s == '+' || *s == '-')) negative = *s++ == '-';
  i32 v = 0;  // at most 8 digits: below 10^8, no overflow
  for (; s != e; ++s) {
    if (is_digit(*s)) {
      v = v * 10 + (*s - '0');
    } else if (*s != ' ') {
      return bad_fixed_char;
    }
  }
  value = negative ? -v : v;
  return read_ok;
}

// The field's value at once where it is written in the common way: [blanks] [sign] digits with a
// point [E or e, [sign], digits] [blanks], nothing else. from_chars gives the nearest double to
// the field as written, the value the scan below gives too (a field of 24 characters holds fewer
// digits than the scan keeps). False for anything else (blanks inside, a D or a bare sign before
// the exponent, no point, a value beyond the range of a double): the scan decides those.
bool plain_real_field(const char* s, const char* e, double& value) {
  while (s != e && *s == ' ') ++s;
  while (e != s && e[-1] == ' ') --e;
  if (s != e && *s == '+') ++s;
  const char* const number = s;  // from_chars takes a minus sign, not a plus
  if (s != e && *s == '-') ++s;
  bool digits = false, point = false;
  for (; s != e; ++s) {
    if (is_digit(*s)) {
      digits = true;
    } else if (*s == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  if (!digits || !point) return false;
  if (s != e) {
    if (*s != 'E' && *s != 'e') return false;
    ++s;
    if (s != e && (*s == '+' || *s == '-')) ++s;
    if (s == e) return false;
    for (; s != e; ++s)
      if (!is_digit(*s)) return false;
  }
  double v = 0.0;
  const auto r = std::from_chars(number, e, v);
  if (r.ec != std::errc{} || r.ptr != e) return false;
  value = v == 0.0 ? 0.0 : v;  // no negative zero enters the model
  return true;
}

// Real in columns 1-24 with 8 implied decimals when the field has no point. Blanks are ignored
// everywhere, so the scan simply passes over them. A mantissa without digits reads 0 when nothing
// follows it ("." or a sign alone, as an empty field does); with an exponent ("E5", "+-1", "-+3")
// the field is a number that lost its digits, and the read fails with digitless_real.
int parse_real_field(const char* s, const char* e, double& value) {
  constexpr int end = -1;
  const auto next = [&]() -> int {  // the next non-blank character, or end
    while (s != e && *s == ' ') ++s;
    return s == e ? end : *s;
  };
  if (plain_real_field(s, e, value)) return read_ok;
  const auto digit = [](int c) { return c >= '0' && c <= '9'; };
  bool negative = false;
  int c = next();
  if (c == '+' || c == '-') {
    negative = c == '-';
    ++s;
  }
  mantissa m;
  for (c = next(); digit(c) || (c == '.' && !m.point); c = next()) {
    if (c == '.') {
      m.point = true;
    } else {
      m.add(*s);
    }
    ++s;
  }
  std::int32_t exponent = 0;
  if (c != end) {
    if (c == 'E' || c == 'e' || c == 'D' || c == 'd') {
      ++s;
      c = next();
    } else if (c != '+' && c != '-') {
      return bad_fixed_char;  // a second point, a letter, a slash, a tab, ...
    }
    bool exponent_negative = false;
    if (c == '+' || c == '-') {
      exponent_negative = c == '-';
      ++s;
      c = next();
    }
    if (!digit(c)) return bad_fixed_char;  // an exponent needs a digit within the field
    for (; digit(c); c = next()) {
      add_exponent_digit(exponent, *s);
      ++s;
    }
    if (c != end) return bad_fixed_char;
    if (!m.any_digit) return digitless_real;
    if (exponent > max_exponent && m.count > 0) return bad_fixed_char;
    if (exponent > max_exponent) exponent = 0;  // zero mantissa: the value is 0 whatever follows
    if (exponent_negative) exponent = -exponent;
  }
  if (!m.point) m.scale -= 8;
  value = to_double(m, negative, exponent);
  return read_ok;
}

// One item per line; parse(s, e, item) turns a field into its item or returns 115.
template <class T, class Parse>
int read_fixed(text_io& io, int channel, std::span<T> items, std::size_t width, Parse parse) {
  channel_file* f = find_channel(io, channel);
  if (f == nullptr) return EBADF;
  for (T& item : items) {
    if (f->pos == f->text.size()) return end_of_file;  // too few lines
    const line_span ln = current_line(*f);
    f->last_begin = ln.begin;
    bool complete = false;
    const std::size_t field_end = take_field(*f, ln, width, complete);
    if (!complete) {  // the file ends inside the field
      f->pos = f->text.size();
      return end_of_file;
    }
    T value{};
    const int r = parse(f->text.data() + ln.begin, f->text.data() + field_end, value);
    f->pos = ln.next;  // the field lies within the line: the line end after it is the line's
    if (r != read_ok) return r;
    item = value;
    if (!ln.has_line_end) return end_of_file;  // stored, but the last line has no line end
  }
  return read_ok;
}

// ---------------------------------------------------------------------------------------------
// List read

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// A line end at position p: "\n", or "\r\n".
bool line_end_at(const std::string& t, std::size_t p) {
  return t[p] == '\n' || (t[p] == '\r' && p + 1 < t.size() && t[p + 1] == '\n');
}

// A character (or line end) that ends a value of the list read.
bool ends_value(const std::string& t, std::size_t p) {
  return p == t.size() || is_blank(t[p]) || t[p] == ',' || t[p] == '/' || line_end_at(t, p);
}

// A value of the list read: the truncated real, or a flag that it lies outside T's range.
template <class T>
struct list_value {
  T v = 0;
  bool out_of_range = false;
};

// Truncates toward zero into T. The 32-bit read flags a value outside its range; the 64-bit read
// saturates (its caller compares against limits far inside its range).
template <class T>
list_value<T> truncate_to(double x) {
  constexpr double lo = static_cast<double>(std::numeric_limits<T>::min());  // -2^31 or -2^63
  constexpr double hi = -lo;                                                 //  2^31 or  2^63
  const double t = std::trunc(x);
  if (t >= lo && t < hi) return {static_cast<T>(t), false};
  if constexpr (sizeof(T) == 4) {
    return {0, true};
  } else {
    return {t < 0 ? std::numeric_limits<T>::min() : std::numeric_limits<T>::max(), false};
  }
}

// Reads a number at f.pos: [sign] digits [. digits] [exponent]; its end must end a value or be '*',
// unless it is the read's last number (last), whose line's rest the end of the read skips anyway.
// Returns 0 or 112; on success f.pos is at the end of the number.
int scan_list_number(channel_file& f, double& value, bool& plain_digits, bool last) {
  const std::string& t = f.text;
  std::size_t p = f.pos;
  const std::size_t n = t.size();
  bool negative = false;
  if (p < n && (t[p] == '+' || t[p] == '-')) negative = t[p++] == '-';
  plain_digits = p == f.pos;
  mantissa m;
  for (; p < n && (is_digit(t[p]) || (t[p] == '.' && !m.point)); ++p) {
    if (t[p] == '.') {
      m.point = true;
      plain_digits = false;
    } else {
      m.add(t[p]);
    }
  }
  if (!m.any_digit) return bad_list_value;  // a sign or a point alone
  std::int32_t exponent = 0;
  if (p < n &&
      (t[p] == 'E' || t[p] == 'e' || t[p] == 'D' || t[p] == 'd' || t[p] == '+' || t[p] == '-')) {
    plain_digits = false;
    if (t[p] != '+' && t[p] != '-') ++p;
    bool exponent_negative = false;
    if (p < n && (t[p] == '+' || t[p] == '-')) exponent_negative = t[p++] == '-';
    if (p == n || !is_digit(t[p])) return bad_list_value;
    for (; p < n && is_digit(t[p]); ++p) add_exponent_digit(exponent, t[p]);
    if (exponent > max_exponent) return bad_list_value;
    if (exponent_negative) exponent = -exponent;
  }
  if (!ends_value(t, p) && t[p] != '*' && !last) return bad_list_value;
  f.pos = p;
  value = to_double(m, negative, exponent);
  return read_ok;
}

template <class T>
int read_list(text_io& io, int channel, std::span<T> items) {
  channel_file* fp = find_channel(io, channel);
  if (fp == nullptr) return EBADF;
  if (items.empty()) return read_ok;  // no number: no line is touched
  channel_file& f = *fp;
  const std::string& t = f.text;
  const std::size_t n = t.size();
  std::int64_t pending = 0;  // repeats still to hand out
  bool pending_null = false;
  T pending_value = 0;
  // Ends the read: the rest of the line where the scan stopped is skipped.
  const auto finish = [&](int result) {
    if (f.pos < n) skip_line(f, f.pos);
    return result;
  };
  const std::size_t count = items.size();
  for (std::size_t index = 0; index < count; ++index) {
    T& item = items[index];
    if (pending > 0) {
      if (!pending_null) item = pending_value;
      --pending;
      continue;
    }
    while (f.pos < n && (is_blank(t[f.pos]) || line_end_at(t, f.pos))) ++f.pos;
    if (f.pos == n) return end_of_file;
    const char c = t[f.pos];
    if (c == ',') {  // null value
      ++f.pos;
      continue;
    }
    if (c == '/') return finish(read_ok);
    if (!is_digit(c) && c != '+' && c != '-' && c != '.') return finish(bad_list_value);
    double x = 0.0;
    bool plain_digits = false;
    // A count r* in front of the last item is read before its value, so '*' still follows it.
    if (scan_list_number(f, x, plain_digits, index + 1 == count) != read_ok) {
      return finish(bad_list_value);
    }
    std::int64_t repeat = 1;
    bool null = false;
    if (f.pos < n && t[f.pos] == '*') {  // r*v or r*
      if (!plain_digits || x < 1.0) return finish(bad_list_value);
      repeat = x < 1e18 ? static_cast<std::int64_t>(x) : std::int64_t{1'000'000'000'000'000'000};
      ++f.pos;
      null = ends_value(t, f.pos);
      if (!null) {
        bool value_digits = false;
        const bool last = static_cast<std::uint64_t>(repeat) >= count - index;
        if (scan_list_number(f, x, value_digits, last) != read_ok ||
            (f.pos < n && t[f.pos] == '*')) {
          return finish(bad_list_value);
        }
      }
    }
    T value = 0;
    if (!null) {
      const list_value<T> lv = truncate_to<T>(x);
      if (lv.out_of_range) return finish(bad_list_value);
      value = lv.v;
      item = value;
    }
    pending = repeat - 1;
    pending_null = null;
    pending_value = value;
    // The separator: blanks and tabs, then one comma on the same line.
    while (f.pos < n && is_blank(t[f.pos])) ++f.pos;
    if (f.pos < n && t[f.pos] == ',') ++f.pos;
  }
  return finish(read_ok);
}

}  // namespace

// ---------------------------------------------------------------------------------------------

int open_existing(text_io& io, int channel, std::string_view name) {
  while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
  close_channel(io, channel);
  if (io.memory != nullptr) {
    if (const auto held = io.memory->find(name); held != io.memory->end()) {
      if (held->second.size() > max_file_bytes) return EFBIG;
      io.files.insert_or_assign(channel, channel_file{held->second});
      return 0;
    }
  }
  const std::string path = io.folder.empty() || name.starts_with('/')
                               ? std::string(name)
                               : io.folder + "/" + std::string(name);
  if (path.find('\0') != std::string::npos) return ENOENT;  // no file has such a name
  // Non-blocking, so that opening a FIFO cannot hang the run; regular files ignore the flag.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return errno;
  struct stat st {};
  int result = 0;
  if (::fstat(fd, &st) != 0) {
    result = errno;
  } else if (S_ISDIR(st.st_mode)) {
    result = EISDIR;
  } else if (!S_ISREG(st.st_mode)) {
    result = EINVAL;  // devices, FIFOs and sockets are not model files
  }
  channel_file f;
  if (result == 0) result = load(fd, static_cast<std::size_t>(st.st_size), f.text);
  ::close(fd);
  if (result == 0) io.files.insert_or_assign(channel, std::move(f));
  return result;
}

void close_channel(text_io& io, int channel) { io.files.erase(channel); }

void close_all_channels(text_io& io) { io.files.clear(); }

std::int64_t last_fixed_line(const text_io& io, int channel) {
  const auto it = io.files.find(channel);
  if (it == io.files.end()) return 0;
  const channel_file* f = &it->second;
  const char* base = f->text.data();
  return std::count(base, base + f->last_begin, '\n') + 1;
}

int read_int_field(text_io& io, int channel, std::span<i32> items) {
  return read_fixed(io, channel, items, 8, parse_int_field);
}

int read_real_field(text_io& io, int channel, std::span<double> items) {
  return read_fixed(io, channel, items, 24, parse_real_field);
}

int read_int_list(text_io& io, int channel, std::span<i32> items) {
  return read_list(io, channel, items);
}

int read_int_list64(text_io& io, int channel, std::span<std::int64_t> items) {
  return read_list(io, channel, items);
}

}  // namespace gpdual
