// Opening model files, fixed-column reads of integers and reals, and the list read of integers.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "textio/textio.hpp"

#if defined(GPD_EXPECT_ASAN) && !defined(__SANITIZE_ADDRESS__)
#error "asan preset built without AddressSanitizer"
#endif

namespace gpdual {
namespace {

namespace fs = std::filesystem;

constexpr int ch = 11;  // the channel every test reads on
constexpr double inf = std::numeric_limits<double>::infinity();

// Each test writes its files into a fresh folder and leaves no channel connected.
class Input : public ::testing::Test {
 protected:
  void SetUp() override {
    close_all_channels(io);
    std::string tmpl = (fs::temp_directory_path() / "gpd_input_XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    close_all_channels(io);
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add);
    fs::remove_all(dir_);
  }
  std::string path(std::string_view name) const { return (dir_ / name).string(); }
  std::string write(std::string_view name, std::string_view text) const {
    std::ofstream(path(name), std::ios::binary) << text;
    return path(name);
  }
  // Writes `text` as a file and connects it to the test channel.
  void open_text(std::string_view text) const {
    ASSERT_EQ(open_existing(io, ch, write("f.dat", text)), 0);
  }
  fs::path dir_;
  mutable text_io io;  // the channels of the test
};

// ---------------------------------------------------------------------------------------------
// Integer in columns 1-8

TEST_F(Input, IntFieldAcceptsDigitsBlanksAndOneSign) {
  constexpr i32 untouched = 777;
  struct row {
    std::string_view text;
    int result;
    i32 value;
  };
  for (const row& r : {
           row{"12345678\n", 0, 12345678},
           row{"123456789\n", 0, 12345678},  // column 9 is never looked at
           row{"12345678x\n", 0, 12345678},
           row{"12,34\n", 0, 12},  // a comma ends the field
           row{",5\n", 0, 0},
           row{"\n", 0, 0},  // empty, blank or a sign alone: 0
           row{"        \n", 0, 0},
           row{"-\n", 0, 0},
           row{"   +\n", 0, 0},
           row{" 1 2\n", 0, 12},  // blanks are ignored wherever they stand
           row{"  -42\n", 0, -42},
           row{"- 4 2\n", 0, -42},
           row{"+7\n", 0, 7},
           row{"-9999999999\n", 0, -9999999},  // eight characters: the sign and seven nines
           row{"12\r\n", 0, 12},               // CR-LF line end
           row{"1.0\n", 115, untouched},
           row{"--5\n", 115, untouched},
           row{"5-\n", 115, untouched},
           row{"1\t2\n", 115, untouched},
           row{"12a\n", 115, untouched},
           row{"1234567x\n", 115, untouched},
           row{"12\r3\n", 115, untouched},  // a lone CR is no line end
           row{"12345678", -1, 12345678},   // full field, no line end: stored, then -1
           row{"12,", -1, 12},
           row{"12", -1, untouched},  // the file ends inside the field
           row{"", -1, untouched},
       }) {
    SCOPED_TRACE(r.text);
    open_text(r.text);
    i32 v = untouched;
    EXPECT_EQ(read_int_field(io, ch, {&v, 1}), r.result);
    EXPECT_EQ(v, r.value);
  }
}

// ---------------------------------------------------------------------------------------------
// Real in columns 1-24
//
// Expected values are C++ literals: the compiler rounds each to the nearest double, as the read
// must, so exact comparison is right even where the value is not dyadic.

TEST_F(Input, RealFieldValues) {
  constexpr double untouched = 777.0;
  struct row {
    std::string_view text;
    int result;
    double value;
  };
  for (const row& r : {
           row{"12345\n", 0, 0.00012345},  // no point: 8 implied decimals
           row{"100000000\n", 0, 1.0},
           row{"12345E2\n", 0, 0.012345},  // 12345 / 10^8 * 10^2
           row{"- 2 5\n", 0, -25e-8},
           row{"-2.5E-3\n", 0, -0.0025},
           row{"1.5\n", 0, 1.5},
           row{"3.\n", 0, 3.0},
           row{".5\n", 0, 0.5},
           row{"1.5E3\n", 0, 1500.0},
           row{"1.5e3\n", 0, 1500.0},
           row{"1.5D3\n", 0, 1500.0},
           row{"1.5d3\n", 0, 1500.0},
           row{"1.5+3\n", 0, 1500.0},  // a sign directly after the mantissa opens the exponent
           row{"1.5-3\n", 0, 0.0015},
           row{"1.5E+03\n", 0, 1500.0},
           row{" 1 . 5 E - 3 \n", 0, 0.0015},  // blanks ignored, also inside the exponent
           row{"2.5,junk\n", 0, 2.5},
           row{"                     1.59\n", 0, 1.5},  // column 25 is never looked at
           row{"\n", 0, 0.0},
           row{"      \n", 0, 0.0},
           row{"-\n", 0, 0.0},
           row{".\n", 0, 0.0},           // no mantissa digit and nothing after it: a zero mantissa
           row{"E5\n", 116, untouched},  // an exponent without mantissa digits: a number lost
           row{"+-1\n", 116, untouched},
           row{"-E5\n", 116, untouched},
           row{"-+3\n", 116, untouched},
           row{". D 2\n", 116, untouched},
           row{"+3\n", 0, 3e-8},  // a sign, then the mantissa 3 (8 implied decimals)
           row{"1.5\r\n", 0, 1.5},
           row{"0.1\n", 0, 0.1},
           row{"9007199254740993.\n", 0, 9007199254740992.0},  // 2^53 + 1: halfway, to even
           row{"2.2250738585072011E-308\n", 0, 2.2250738585072011e-308},
           row{"2.2250738585072012E-308\n", 0, 2.2250738585072014e-308},  // rounds up to DBL_MIN
           row{"4.9406564584124654E-324\n", 0, 4.9406564584124654e-324},  // the least subnormal
           row{"2.4703282292062328E-324\n", 0, 4.9406564584124654e-324},  // above half of it
           row{"2.4703282292062327E-324\n", 0, 0.0},                      // below half: zero
           row{"7.2057594037927933E+16\n", 0, 72057594037927936.0},  // 2^56 - 3: to 2^56
           row{"1.7976931348623157E308\n", 0, 1.7976931348623157e308},
           row{"1.7976931348623159E308\n", 0, inf},  // above the last halfway point: overflow
           row{"1.E99999999\n", 0, inf},             // returned as infinity, rejected by the caller
           row{"1.E-99999999\n", 0, 0.0},
           row{"0.E100000000\n", 0, 0.0},  // the exponent bound holds for nonzero values
           row{"1.E100000000\n", 115, untouched},
           row{"1.E-100000000\n", 115, untouched},
           row{"1.5E\n", 115, untouched},
           row{"1.5E+\n", 115, untouched},
           row{"1.5-\n", 115, untouched},
           row{"1.2.3\n", 115, untouched},
           row{"1.5x\n", 115, untouched},
           row{"1.5/\n", 115, untouched},
           row{"1.5\t\n", 115, untouched},
           row{"1.5E3.0\n", 115, untouched},
           row{"1.5E3E2\n", 115, untouched},
           row{"--1.5\n", 115, untouched},
           row{"                    1.5E3\n", 115, untouched},  // the digit stands in column 25
           row{"1.5", -1, untouched},                           // the file ends inside the field
           row{"1234567890.1234567890123", -1, 1234567890.1234567890123},  // full: stored, -1
       }) {
    SCOPED_TRACE(r.text);
    open_text(r.text);
    double v = untouched;
    EXPECT_EQ(read_real_field(io, ch, {&v, 1}), r.result);
    EXPECT_EQ(v, r.value);
  }
}

// A zero is +0.0 however it is written: no negative zero enters the model.
TEST_F(Input, RealFieldZeroHasNoSign) {
  for (const std::string_view text : {"-0.0\n", "-0.\n", " -.0E+5\n", "-0\n", "- 0 . 0\n",
                                      "-0.0D0\n", "-1.E-99999999\n"}) {
    SCOPED_TRACE(text);
    open_text(text);
    double v = 777.0;
    EXPECT_EQ(read_real_field(io, ch, {&v, 1}), 0);
    EXPECT_EQ(v, 0.0);
    EXPECT_FALSE(std::signbit(v));
  }
}

// Fields of random digits, points, signs, exponents and blanks, one a line: each reads as strtod
// reads the same number with its blanks taken out (and a D exponent as an E), in every way of
// writing it that the files use.
TEST_F(Input, RealFieldsReadAsStrtod) {
  std::uint64_t state = 12345;
  const auto draw = [&state](std::uint64_t k) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return (state >> 33) % k;
  };
  std::string text;
  std::vector<double> want;
  for (int i = 0; i < 4000; ++i) {
    std::string field, plain;
    const auto put = [&](char c) {
      field += c;
      if (c != ' ') plain += c == 'D' ? 'E' : c;
    };
    const auto blanks = [&](bool inside) {
      if (inside && draw(8) == 0) put(' ');
    };
    const bool inside = draw(4) == 0;  // blanks within the number, which the common way has not
    for (std::uint64_t k = draw(3); k > 0; --k) put(' ');
    if (const std::uint64_t s = draw(3); s > 0) put(s == 1 ? '-' : '+');
    const std::uint64_t before = draw(9), after = 1 + draw(17 - before);
    for (std::uint64_t k = 0; k < before; ++k) {
      put(static_cast<char>('0' + draw(10)));
      blanks(inside);
    }
    put('.');
    for (std::uint64_t k = 0; k < after; ++k) {
      put(static_cast<char>('0' + draw(10)));
      blanks(inside);
    }
    if (draw(4) > 0) {
      put("EeD"[draw(3)]);
      if (const std::uint64_t s = draw(3); s > 0) put(s == 1 ? '-' : '+');
      const std::uint64_t e = draw(330);
      for (const char c : std::to_string(e)) put(c);
    }
    if (draw(4) == 0) put(' ');
    if (field.size() > 24) continue;  // past the field's columns
    text += field + "\n";
    double v = std::strtod(plain.c_str(), nullptr);
    if (v == 0.0) v = 0.0;
    want.push_back(v);
  }
  open_text(text);
  std::vector<double> got(want.size(), 777.0);
  ASSERT_EQ(read_real_field(io, ch, got), 0);
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i], want[i]) << "line " << i + 1;
    EXPECT_EQ(std::signbit(got[i]), std::signbit(want[i])) << "line " << i + 1;
  }
}

// ---------------------------------------------------------------------------------------------
// Lines of fixed-column reads

TEST_F(Input, FixedReadTakesOneLinePerItem) {
  constexpr i32 s = -5;  // items not filled keep this
  struct row {
    std::string_view text;
    std::size_t count;  // items of the first read
    int result;
    std::vector<i32> items;
    int next_result;  // a one-item read after the first
    i32 next;
  };
  for (const row& r : {
           row{"1\n2\n3\n", 3, 0, {1, 2, 3}, -1, s},
           row{"1       junk\n2,xx\n3\n4\n",
               3,
               0,
               {1, 2, 3},
               0,
               4},                             // the rest of each line is skipped
           row{"\n5\n", 2, 0, {0, 5}, -1, s},  // a blank line holds a 0
           row{"1\r\n2\r\n9\r\n", 2, 0, {1, 2}, 0, 9},
           row{"1\n2\n", 3, -1, {1, 2, s}, -1, s},     // too few lines
           row{"1\n2", 2, -1, {1, s}, -1, s},          // the last field is cut short
           row{"1\n       2", 2, -1, {1, 2}, -1, s},   // full last field, no line end
           row{"1\nx\n3\n", 3, 115, {1, s, s}, 0, 3},  // after a failure: the next line
           row{"7\n", 0, 0, {}, 0, 7},                 // an empty read takes no line
       }) {
    SCOPED_TRACE(r.text);
    open_text(r.text);
    std::vector<i32> items(r.count, s);
    EXPECT_EQ(read_int_field(io, ch, items), r.result);
    EXPECT_EQ(items, r.items);
    i32 v = s;
    EXPECT_EQ(read_int_field(io, ch, {&v, 1}), r.next_result);
    EXPECT_EQ(v, r.next);
  }
}

TEST_F(Input, RealAndIntegerReadsShareTheLines) {
  open_text("1.5\n2\n250000000\n");
  double a[1] = {0.0};
  i32 k[1] = {0};
  double b[1] = {0.0};
  EXPECT_EQ(read_real_field(io, ch, a), 0);
  EXPECT_EQ(read_int_field(io, ch, k), 0);
  EXPECT_EQ(read_real_field(io, ch, b), 0);
  EXPECT_EQ(a[0], 1.5);
  EXPECT_EQ(k[0], 2);
  EXPECT_EQ(b[0], 2.5);
}

// ---------------------------------------------------------------------------------------------
// List read

TEST_F(Input, ListReadValues) {
  struct row {
    std::string_view text;
    int result;
    std::vector<i32> items;  // after the read; they start as {-7, -8, -9}
  };
  for (const row& r : {
           row{"10 20 30\n", 0, {10, 20, 30}},
           row{"10,20,30\n", 0, {10, 20, 30}},
           row{"10\n20\n30\n", 0, {10, 20, 30}},
           row{"10\t20\t 30\n", 0, {10, 20, 30}},
           row{"10 , 20 ,30\n", 0, {10, 20, 30}},
           row{"\n\n  10 20\n 30", 0, {10, 20, 30}},  // no line end after the last number
           row{"10,20,\r\n30\r\n", 0, {10, 20, 30}},
           row{"2*10 30\n", 0, {10, 10, 30}},
           row{"3*5\n", 0, {5, 5, 5}},
           row{"5*4\n", 0, {4, 4, 4}},      // repeats beyond the last item are unused
           row{"10 /\n", 0, {10, -8, -9}},  // a slash ends the read
           row{"/ 1 2 3\n", 0, {-7, -8, -9}},
           row{"10,,30\n", 0, {10, -8, 30}},  // a null keeps the value
           row{",,\n", -1, {-7, -8, -9}},     // two nulls, then the file ends
           row{"10\n,\n30\n", 0, {10, -8, 30}},
           row{"2* 30\n", 0, {-7, -8, 30}},  // r* is r nulls
           row{"2*,30\n", 0, {-7, -8, 30}},
           row{"1*2,,3\n", 0, {2, -8, 3}},
           row{"2*/\n", 0, {-7, -8, -9}},
           row{"2.7 1E3 -3.9\n", 0, {2, 1000, -3}},  // converted as reals, truncated toward 0
           row{"1.5+2 1D1 -1e0\n", 0, {150, 10, -1}},
           row{".5 +1 -0\n", 0, {0, 1, 0}},
           row{"2147483647 -2147483648 -2147483648.9\n", 0, {2147483647, -2147483648, -2147483648}},
           row{"10 20", -1, {10, 20, -9}},  // the file ends early
           row{"", -1, {-7, -8, -9}},
           row{"2*", -1, {-7, -8, -9}},
           row{"10 x 2\n", 112, {10, -8, -9}},    // a character that cannot start a number
           row{"*5 1 2\n", 112, {-7, -8, -9}},    // missing repeat count
           row{"0*5 1 2\n", 112, {-7, -8, -9}},   // zero repeat count
           row{"-2*5 1 2\n", 112, {-7, -8, -9}},  // negative repeat count
           row{"2.0*5 1\n", 112, {-7, -8, -9}},
           row{"2*3*4\n", 112, {-7, -8, -9}},
           row{"2*x\n", 112, {-7, -8, -9}},
           row{"10x 2 3\n", 112, {-7, -8, -9}},  // text after a number that is not the last
           row{"10 20x 3\n", 112, {10, -8, -9}},
           row{"10 20 3E\n", 112, {10, 20, -9}},  // the last number's exponent still needs digits
           row{"1.2.3 1 2\n", 112, {-7, -8, -9}},
           row{"1E 2 3\n", 112, {-7, -8, -9}},  // an exponent letter without digits
           row{"1E+ 2 3\n", 112, {-7, -8, -9}},
           row{"1- 2 3\n", 112, {-7, -8, -9}},
           row{"+ 1 2\n", 112, {-7, -8, -9}},  // a sign or a point alone
           row{". 1 2\n", 112, {-7, -8, -9}},
           row{"1\r2 3\n", 112, {-7, -8, -9}},           // a lone CR is no separator
           row{"1E100000000 1 2\n", 112, {-7, -8, -9}},  // exponent above 99,999,999
           row{"0E100000000 1 2\n", 112, {-7, -8, -9}},
           row{"1E99999999 1 2\n", 112, {-7, -8, -9}},  // infinity: outside 32 bits
           row{"1 2147483648 0\n", 112, {1, -8, -9}},   // outside 32 bits: not stored
           row{"1 -2147483649 0\n", 112, {1, -8, -9}},
           row{"3*3000000000\n", 112, {-7, -8, -9}},
       }) {
    SCOPED_TRACE(r.text);
    open_text(r.text);
    std::vector<i32> items = {-7, -8, -9};
    EXPECT_EQ(read_int_list(io, ch, items), r.result);
    EXPECT_EQ(items, r.items);
  }
}

TEST_F(Input, ListReadSkipsTheRestOfItsLastLine) {
  struct row {
    std::string_view text;
    std::size_t count;
    std::vector<i32> items;
    int next_result;  // a one-item fixed-column read after the list read
    i32 next;
  };
  for (const row& r : {
           row{"10 20 30 junk/*\n42\n", 3, {10, 20, 30}, 0, 42},
           row{"10\n20 30\n42\n", 2, {10, 20}, 0, 42},  // the line of the last number
           row{"10 20 30\n42\n", 3, {10, 20, 30}, 0, 42},
           row{"3*7 8\n42\n", 2, {7, 7}, 0, 42},
           row{"10 / 20\n42\n", 3, {10, -1, -1}, 0, 42},
           row{"10 20 30", 3, {10, 20, 30}, -1, -1},
           row{"10 20 30\r\n42\r\n", 3, {10, 20, 30}, 0, 42},
           row{"7\n", 0, {}, 0, 7},  // an empty read takes no line
           // Text directly after the read's last number belongs to the rest of its line.
           row{"4 4 11;\n42\n", 3, {4, 4, 11}, 0, 42},
           row{"4 4 11abc\n42\n", 3, {4, 4, 11}, 0, 42},
           row{"4 2*11abc\n42\n", 3, {4, 11, 11}, 0, 42},
           row{"4 4 1.5.3\n42\n", 3, {4, 4, 1}, 0, 42},
       }) {
    SCOPED_TRACE(r.text);
    open_text(r.text);
    std::vector<i32> items(r.count, -1);
    EXPECT_EQ(read_int_list(io, ch, items), 0);
    EXPECT_EQ(items, r.items);
    i32 v = -1;
    EXPECT_EQ(read_int_field(io, ch, {&v, 1}), r.next_result);
    EXPECT_EQ(v, r.next);
  }
}

TEST_F(Input, ListRead64KeepsValuesBeyond32Bits) {
  constexpr i64 top = std::numeric_limits<i64>::max(), bottom = std::numeric_limits<i64>::min();
  struct row {
    std::string_view text;
    int result;
    std::vector<i64> items;
  };
  for (const row& r : {
           row{"3000000000 -3000000000 2*\n", 0, {3000000000, -3000000000, -9}},
           row{"1E30 -1E30 1E99999999\n", 0, {top, bottom, top}},         // saturated
           row{"9007199254740993 2.9 0\n", 0, {9007199254740992, 2, 0}},  // converted as a real
           row{"1E100000000 1 2\n", 112, {-7, -8, -9}},
       }) {
    SCOPED_TRACE(r.text);
    open_text(r.text);
    std::vector<i64> items = {-7, -8, -9};
    EXPECT_EQ(read_int_list64(io, ch, items), r.result);
    EXPECT_EQ(items, r.items);
  }
}

// ---------------------------------------------------------------------------------------------
// Opening and closing

TEST_F(Input, OpenReturnsTheSystemErrorNumber) {
  write("a.dat", "1\n");
  fs::create_directory(path("sub"));
  struct row {
    std::string name;
    int result;
  };
  for (const row& r : {
           row{path("a.dat"), 0},
           row{path("a.dat") + "   ", 0},  // trailing blanks are not part of the name
           row{path("missing.dat"), ENOENT},
           row{path("a.dat") + " x", ENOENT},
           row{" " + path("a.dat"), ENOENT},  // leading blanks are
           row{"", ENOENT},
           row{path("sub"), EISDIR},
           row{"/dev/null", EINVAL},
       }) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(open_existing(io, ch, r.name), r.result);
    i32 v = 0;
    EXPECT_EQ(read_int_field(io, ch, {&v, 1}), r.result == 0 ? 0 : EBADF);  // failed: not connected
    close_channel(io, ch);
  }
}

TEST_F(Input, OpenWithoutReadPermissionFails) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads any file";
  const std::string p = write("locked.dat", "1\n");
  ::chmod(p.c_str(), 0);
  EXPECT_EQ(open_existing(io, ch, p), EACCES);
}

TEST_F(Input, OpenLoadsTheFileOnceAndChannelsStayApart) {
  const std::string a = write("a.dat", "1\n2\n");
  write("b.dat", "10\n20\n");
  ASSERT_EQ(open_existing(io, ch, a), 0);
  ASSERT_EQ(open_existing(io, ch + 1, path("b.dat")), 0);
  write("a.dat", "99\n");  // the channel reads what was there at the open
  i32 v[2] = {0, 0};
  EXPECT_EQ(read_int_field(io, ch, {v, 1}), 0);
  EXPECT_EQ(read_int_field(io, ch + 1, {v + 1, 1}), 0);
  EXPECT_EQ(v[0], 1);
  EXPECT_EQ(v[1], 10);

  ASSERT_EQ(open_existing(io, ch, a), 0);  // opening again starts over with the new contents
  EXPECT_EQ(read_int_field(io, ch, {v, 1}), 0);
  EXPECT_EQ(v[0], 99);

  EXPECT_EQ(open_existing(io, ch, path("missing.dat")), ENOENT);  // leaves the channel unconnected
  EXPECT_EQ(read_int_field(io, ch, {v, 1}), EBADF);

  close_all_channels(io);
  EXPECT_EQ(read_int_field(io, ch + 1, {v, 1}), EBADF);
  close_channel(io, ch + 1);  // closing an unconnected channel does nothing
}

}  // namespace
}  // namespace gpdual
