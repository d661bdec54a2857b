// The record-level text layer: every character the program writes, and every number it reads.
//
// Output: list lines (items written one after another, wrapped before column 80) and laid-out lines
// (items placed in the fields of a layout). Each write is one unit that ends its last line and flushes.
// Input: fixed-column reads (an integer in columns 1-8, a real in columns 1-24) and the list read of
// integers, on files connected to channels by open_existing. Reads return 0 or a failure result and
// never print.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <span>
#include <string>
#include <string_view>

namespace gpdual {

using i32 = std::int32_t;
using i64 = std::int64_t;  // word counts and sums of starts, which may pass the 32-bit range

// ---------------------------------------------------------------------------------------------
// Channels
inline constexpr int stdout_channel = 6;
inline constexpr int stderr_channel = 0;

// A model file connected to a channel: its whole text and the read position.
struct channel_file {
  std::string text;            // the whole file
  std::size_t pos = 0;         // next unread character
  std::size_t last_begin = 0;  // start of the line a fixed-column read took its latest item from
};

// The text channels of one run: where its standard output goes, and the model files it has open.
// Standard output: every ended write is appended to *capture when it is set, else written to `file`
// and flushed when that is set, else dropped. The failure lines of the run (those beginning
// " xxx ", pivot reports aside) are also appended to *failures when it is set.
struct text_io {
  std::string* capture = nullptr;
  std::FILE* file = stdout;
  std::string* failures = nullptr;
  std::map<int, channel_file> files;  // a handful at most
  // Where open_existing looks for a file named without a folder: the current directory when empty.
  std::string folder;
  // Files held in memory, by name: open_existing takes a name found here from here.
  const std::map<std::string, std::string, std::less<>>* memory = nullptr;
};

// ---------------------------------------------------------------------------------------------
// Layouts: a layout is a fixed sequence of field codes, declared once as constexpr data.
enum class field_kind : std::uint8_t {
  text,       // the literal `lit`
  blank,      // w pending blanks, written only if more characters follow on the line
  newline,    // ends the line
  int_field,  // int(w)
  fixed,      // fixed(w.d)
  exp,        // exp(w.d)
  sci,        // sci(w.d)
  textfield,  // textfield(w)
  group,      // n( ... : start of a repeated group, repeat count in w
  group_end,  // ... )
};

struct field {
  field_kind kind;
  int w = 0;
  int d = 0;
  std::string_view lit = {};
};

namespace lay {
constexpr field text(std::string_view s) { return {field_kind::text, 0, 0, s}; }
constexpr field blank(int n) { return {field_kind::blank, n, 0, {}}; }
inline constexpr field newline{field_kind::newline, 0, 0, {}};
constexpr field int_w(int w) { return {field_kind::int_field, w, 0, {}}; }
constexpr field fixed(int w, int d) { return {field_kind::fixed, w, d, {}}; }
constexpr field exp(int w, int d) { return {field_kind::exp, w, d, {}}; }
constexpr field sci(int w, int d) { return {field_kind::sci, w, d, {}}; }
constexpr field textfield(int w) { return {field_kind::textfield, w, 0, {}}; }
constexpr field group(int n) { return {field_kind::group, n, 0, {}}; }
inline constexpr field group_end{field_kind::group_end, 0, 0, {}};
}  // namespace lay

using layout = std::span<const field>;

// ---------------------------------------------------------------------------------------------
// Field rendering (pure). Each writes exactly the field's characters to `out` and returns their
// count; `out` must hold max_field_chars. Reals round from the exact binary value, halfway to even.
// A width above max_field_chars is taken as max_field_chars. NaN and infinity in a real field are
// "NaN", "Infinity" or "Inf" (signed) right-aligned, the longest that fits, else asterisks; in a
// list item they follow the blank and the sign column like any number.
inline constexpr int max_field_chars = 256;  // wider fields are cut to this width
int render_int(char* out, long long v, int w);
int render_fixed(char* out, double v, int w, int d);
int render_exp(char* out, double v, int w, int d);
int render_sci(char* out, double v, int w, int d);
int render_textfield(char* out, std::string_view v, int w);
// The text of a real in a list line: blank, sign column, then the %.9G-style digits.
int render_list_real(char* out, double v);

// The text of a real field that the fixed-column read (columns 1-24) turns back into v exactly: the
// shortest digits, always with a point (so that no 8 implied decimals apply), 24 characters at most.
std::string file_real(double v);

// Conveniences for tests and messages.
std::string field_text(const field& f, double v);            // fixed, exp, sci
std::string field_text(const field& f, long long v);         // int
std::string field_text(const field& f, std::string_view v);  // textfield

// ---------------------------------------------------------------------------------------------
namespace textio_detail {
// The characters of one write, gathered on the stack and passed on in pieces when it fills; finish()
// hands over the rest and flushes. Writes on channels other than standard output are dropped, and
// so are all writes of a text_io with nowhere to put them (then nothing is even rendered).
class write_buffer {
 public:
  write_buffer(text_io& io, int channel)
      : io_(io),
        live_(channel == stdout_channel &&
              (io.file != nullptr || io.capture != nullptr || io.failures != nullptr)) {}
  void put(const char* s, std::size_t k);
  void put(char c) {
    if (used_ == sizeof buf_) drain();
    buf_[used_++] = c;
  }
  void blanks(int n);
  void finish();
  bool live() const { return live_; }

 private:
  void drain();
  text_io& io_;
  char buf_[512];
  std::size_t used_ = 0;
  bool live_;
  bool drained_ = false;  // part of the write has left the buffer
};
}  // namespace textio_detail

// ---------------------------------------------------------------------------------------------
// List write: begun on a channel, items given in order, ended by end() (or the destructor).
class list_write {
 public:
  explicit list_write(text_io& io, int channel = stdout_channel);
  ~list_write();
  list_write(const list_write&) = delete;
  list_write& operator=(const list_write&) = delete;

  list_write& text(std::string_view s);
  list_write& integer(long long v);
  list_write& real(double v);
  list_write& real(float v);
  void end();

 private:
  void put(const char* s, std::size_t k);
  void end_line();
  textio_detail::write_buffer out_;
  int len_ = 0;  // characters already on the current line
  bool ended_ = false;
};

// Laid-out write: begun on a channel with a layout, items given in order, ended by end().
class laid_write {
 public:
  laid_write(text_io& io, layout fields) : laid_write(io, stdout_channel, fields) {}
  laid_write(text_io& io, int channel, layout fields);
  ~laid_write();
  laid_write(const laid_write&) = delete;
  laid_write& operator=(const laid_write&) = delete;

  laid_write& integer(long long v);
  laid_write& real(double v);
  laid_write& real(float v);
  laid_write& text(std::string_view v);
  void end();

 private:
  // Walks fixed texts, blanks, newlines, groups and (with an item waiting) restarts up to a value
  // field; false when none is reached.
  bool advance_to_value_field(bool item_waiting);
  void put(const char* s, std::size_t k);
  static constexpr int max_group_depth = 4;
  struct open_group {
    std::size_t start;  // first field code inside the group
    int left;           // passes still to make, this one included
  };
  textio_detail::write_buffer out_;
  layout fields_;
  std::size_t pos_ = 0;             // next field code
  int pending_ = 0;                 // pending blanks
  std::size_t restart_ = 0;         // index of the restart point
  bool restart_has_value_ = false;  // a value field stands at or behind the restart point
  open_group groups_[max_group_depth] = {};
  int depth_ = 0;          // open groups
  int skipped_depth_ = 0;  // groups nested deeper than max_group_depth, run once
  bool ended_ = false;
};

// ---------------------------------------------------------------------------------------------
// Input. Results: 0 success; 115 a character that does not belong in a fixed-column field; 116 a
// real field with an exponent but no mantissa digit ("E5", "+-1"); 112 a malformed list-read value; -1 the file ends before the read is complete, or a fixed-column read
// ends on a last line without line end; errno when a file cannot be opened (EISDIR for a
// directory, EINVAL for a device, FIFO or socket, EFBIG for a file over 256 MiB, ENOMEM when its
// memory cannot be had) and EBADF for a read on an unconnected channel.
// A line ends at "\n" or "\r\n". Every read starts at the beginning of a line and leaves the
// channel at the beginning of the line after the one it stopped on, also after a failure.
inline constexpr int read_ok = 0;
inline constexpr int bad_fixed_char = 115;
inline constexpr int digitless_real = 116;
inline constexpr int bad_list_value = 112;
inline constexpr int end_of_file = -1;

// Connects `channel` to the existing file `name` (trailing blanks dropped) in io.folder (the
// current directory when it is empty), loading it into memory once; returns 0 or the operating
// system's error number.
int open_existing(text_io& io, int channel, std::string_view name);
// Releases the channel and its file; nothing when it is not connected.
void close_channel(text_io& io, int channel);
// Closes every connected channel (end of run).
void close_all_channels(text_io& io);

// Fixed-column reads: items.size() items, one per line. Items filled before a failure stay stored.
int read_int_field(text_io& io, int channel, std::span<i32> items);  // integer in columns 1-8
int read_real_field(text_io& io, int channel,
                    std::span<double> items);  // real in columns 1-24, 8 implied decimals
// The 1-based number of the line from which the latest fixed-column read on `channel` took (or
// tried to take) its last item: the line of a failure. 0 for an unconnected channel.
std::int64_t last_fixed_line(const text_io& io, int channel);
// List read of integers (nulls, slashes, repeat counts, truncation toward zero); text directly after
// the last number of the read is part of the line's rest, which the read skips. A value whose
// truncation lies outside the 32-bit range fails the read with 112 and is not stored.
int read_int_list(text_io& io, int channel, std::span<i32> items);
// The same list read into 64-bit items, for callers that report an oversized value as it stands:
// values outside the 64-bit range are stored saturated at its bounds.
int read_int_list64(text_io& io, int channel, std::span<std::int64_t> items);

}  // namespace gpdual
