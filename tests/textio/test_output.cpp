// Output half of the text layer: rendered fields, list lines and laid-out lines, all through the
// capture string.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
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

// Checks the exact text that reals, integers and strings become, by comparing rendered results
// with literal lines. The fixture points `io.capture` at its own string, so what `list_write` and
// `laid_write` send to the default channel lands in `out`, where a test reads it once `end()` or
// the writer's destructor has finished the line. Captured text accumulates within a test, so a
// test that compares several writes separately clears `out` between them. The `Render` tests need
// no fixture: they call `field_text` on one field and one value, which covers rounding and width
// rules apart from line building.
class Output : public ::testing::Test {
 protected:
  void SetUp() override { io.capture = &out; }
  // Detaches the string while both members are still alive, so `io` keeps no pointer to it during
  // destruction.
  void TearDown() override { io.capture = nullptr; }
  std::string out;
  text_io io;
};

// One list-line item: a text, an integer or a real.
struct item {
  // Selects which of the three members below is read; the other two keep their defaults.
  enum { t, i, r } kind;
  // A view that owns nothing: the characters must outlive the item, so the tables use literals or
  // strings declared before them.
  std::string_view s = {};
  long long n = 0;
  double v = 0.0;
};
// These three helpers fill the aggregate by position, with `{}` and 0 standing in for the members
// they skip, so reordering the members of `item` would break them.
item txt(std::string_view s) { return {item::t, s}; }
item num(long long n) { return {item::i, {}, n}; }
item re(double v) { return {item::r, {}, 0, v}; }

// Gives a write its items in order.
template <class Write>
void put_items(Write& w, const std::vector<item>& items) {
  // Works for `list_write` and `laid_write` alike because both offer `text`, `integer` and `real`.
  // It does not end the line; that stays with the caller.
  for (const item& it : items) {
    switch (it.kind) {
      case item::t:
        w.text(it.s);
        break;
      case item::i:
        w.integer(it.n);
        break;
      case item::r:
        w.real(it.v);
        break;
    }
  }
}

// `out` must be the string that `io` captures into, as the result is read from there and not from
// the writer.
std::string list_line(text_io& io, std::string& out, const std::vector<item>& items) {
  out.clear();
  list_write w(io);
  put_items(w, items);
  // Needed before the return: the destructor would end the line only after the return value had
  // been copied, and the copy would lack the line feed.
  w.end();
  return out;
}

TEST_F(Output, ListLineItems) {
  struct row {
    std::vector<item> items;
    std::string_view line;
  };
  // An integer gets one blank before it. A real gets a blank and then a sign column, so 1.5 shows
  // two blanks and -0.25 one blank and the '-'. Reals are rounded to nine significant digits and
  // lose trailing zeros. The exponent after rounding picks the form: -4 to 8 is plain, so
  // 999999999.5, which rounds up to ten digits, moves to the E form.
  const row rows[] = {
      {{txt(" xxx readin error")}, "  xxx readin error\n"},  // one added blank before a text
      {{txt(" primal gp vars ."), num(12)}, "  primal gp vars . 12\n"},
      {{num(7), num(-42)}, " 7 -42\n"},
      {{txt(" remaining space "), num(123456)}, "  remaining space  123456\n"},
      {{re(1.5)}, "  1.5\n"},
      {{re(-0.25)}, " -0.25\n"},
      {{re(100)}, "  100.\n"},  // a point is added when none
      {{re(2.0 / 3.0)}, "  0.666666667\n"},
      {{re(1.0e10)}, "  1.E+10\n"},  // before the E
      {{re(1.5e-7)}, "  1.5E-07\n"},
      {{re(0.0)}, "  0.\n"},
      {{}, "\n"},
      // beyond the documented rows
      {{re(-0.0)}, "  0.\n"},                 // minus zero as zero
      {{re(123456789.0)}, "  123456789.\n"},  // e = 8: still plain
      {{re(1234567890.0)}, "  1.23456789E+09\n"},
      {{re(999999999.5)}, "  1.E+09\n"},  // carry into the exponent
      {{re(1.0e-4)}, "  0.0001\n"},       // e = -4: still plain
      {{re(1.0e-5)}, "  1.E-05\n"},
      {{re(1.0e100)}, "  1.E+100\n"},
      {{re(-2.5e-300)}, " -2.5E-300\n"},
      {{re(0.1)}, "  0.1\n"},
      {{num(0), num(-9223372036854775807LL - 1)}, " 0 -9223372036854775808\n"},
      {{txt("a"), txt("b"), num(3), re(4)}, " ab 3  4.\n"},  // no added blank after an item
      {{re(std::numeric_limits<double>::quiet_NaN())}, "  NaN\n"},
      {{re(std::numeric_limits<double>::infinity())}, "  Infinity\n"},
      {{re(-std::numeric_limits<double>::infinity())}, " -Infinity\n"},
  };
  for (const row& r : rows) {
    // Adds the expected line to a failure message, which tells the rows of the table apart.
    SCOPED_TRACE(r.line);
    EXPECT_EQ(list_line(io, out, r.items), r.line);
  }
}

TEST_F(Output, ListLineSinglePrecisionItemIsItsDoubleValue) {
  // Widening a float to double is exact, so the error of 0.1f stays and shows up in the ninth
  // digit, while 1.25f has no error to show.
  list_write(io).real(0.1f).real(1.25f).end();
  EXPECT_EQ(out, "  0.100000001  1.25\n");  // 0.1f is 0.100000001490116...
}

TEST_F(Output, ListLineWrapsBeforeColumn80) {
  // One character shorter than `t74`, to sit just below the limit: with its blank the line holds
  // 74, and the five characters of "  1.5" make 79, so the real stays on the line.
  const std::string t73(73, 'x');
  const std::string t74(74, 'x');  // with the added blank: 75 characters on the line
  const std::string t100(100, 'y');
  struct row {
    std::vector<item> items;
    std::string line;
  };
  // A break comes before an item when the line's length plus the item's counted length reaches 80.
  // An integer counts only its digits, so 1234 after 75 characters counts 79 although its blank
  // brings the line to 80. An empty line is not broken, which is why a text of 100 characters
  // stays on the first line.
  const row rows[] = {
      {{txt(t74), num(12345)}, " " + t74 + "\n 12345\n"},  // 75 + 5 >= 80: new line first
      {{txt(t74), num(1234)}, " " + t74 + " 1234\n"},      // 75 + 4 < 80: 80 characters
      {{txt(t74), num(-1234)}, " " + t74 + " -1234\n"},    // the sign is not counted
      {{txt(t100)}, " " + t100 + "\n"},                    // never broken: 101 characters
      {{txt(t100), num(1)}, " " + t100 + "\n 1\n"},
      {{txt(t74), txt("abcd")}, " " + t74 + "abcd\n"},       // 75 + 4 < 80
      {{txt(t74), txt("abcde")}, " " + t74 + "\n abcde\n"},  // a text starting a line gets a blank
      {{txt(t74), re(1.0)}, " " + t74 + "  1.\n"},           // 75 + 4 < 80
      {{txt(t74), re(1.5)}, " " + t74 + "\n  1.5\n"},  // 75 + 5 >= 80: a real counts its blanks
      {{txt(t73), re(1.5)}, " " + t73 + "  1.5\n"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.line);
    EXPECT_EQ(list_line(io, out, r.items), r.line);
  }
  // Tied to the row order: index 1 is the 1234 row, with 1 + 74 characters of text, 5 for the
  // blank and digits, and the line feed.
  EXPECT_EQ(rows[1].line.size(), 81u);  // 80 characters and the line feed
}

TEST_F(Output, ListWriteOfVeryLongTextIsWrittenWhole) {
  const std::string t(5000, 'z');
  list_write(io).text(t).integer(5).end();
  // The line already holds 5001 characters, so even a single digit goes to a new line.
  EXPECT_EQ(out, " " + t + "\n 5\n");
}

TEST_F(Output, ListWriteEndsOnceAndOnOtherChannelsWritesNothing) {
  {
    // The inner scope makes the destructor run before `w2` writes, which puts the "a" line first
    // in the capture.
    list_write w(io);
    w.text("a");
  }  // ended by the destructor
  list_write w2(io);
  w2.text("b").end();
  // A second `end()` must add no further line feed; an extra one would show as an empty line at
  // the end of `out`.
  w2.end();
  // Neither of these two channels may reach the capture string, so "never" must not appear in it.
  list_write(io, stderr_channel).text("never").end();
  list_write(io, 3).text("never").end();
  EXPECT_EQ(out, " a\n b\n");
}

TEST(RenderField, DocumentedTable) {
  struct row {
    field f;
    double v;
    std::string_view out;
  };
  // In an `exp` field the digits start after the point, so 123.456 is 0.123456 times 10^3. With d
  // = 12 the full form takes 18 columns, and a '-' fits only by dropping the zero before the
  // point. An exponent of three digits takes the place of the E: 1.0e100 is 0.1 times 10^101 and
  // ends in "+101". A `sci` field keeps one digit before the point instead.
  const row rows[] = {
      {lay::int_w(4), 7, "   7"},
      {lay::int_w(4), -123, "-123"},
      {lay::int_w(4), 12345, "****"},
      {lay::fixed(10, 2), 0.5, "      0.50"},
      {lay::fixed(10, 2), -0.5, "     -0.50"},
      {lay::fixed(10, 2), 1234567.891, "1234567.89"},
      {lay::fixed(10, 2), 12345678.9, "**********"},
      {lay::exp(18, 12), 0.5, "0.500000000000E+00"},
      {lay::exp(18, 12), -0.5, "-.500000000000E+00"},
      {lay::exp(18, 12), 123.456, "0.123456000000E+03"},
      {lay::exp(18, 12), 0.99999999999995, "0.100000000000E+01"},
      {lay::exp(18, 12), 1.0e100, "0.100000000000+101"},
      {lay::exp(18, 12), -1.0e-300, "-.100000000000-299"},
      {lay::exp(18, 12), 0.0, "0.000000000000E+00"},
      {lay::exp(18, 12), -0.0, "0.000000000000E+00"},
      {lay::sci(21, 14), 0.5, " 5.00000000000000E-01"},
      {lay::sci(21, 14), -0.5, "-5.00000000000000E-01"},
      {lay::sci(10, 3), 123.456, " 1.235E+02"},
      {lay::sci(9, 2), -123, "-1.23E+02"},
      {lay::sci(8, 1), 1, " 1.0E+00"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.out);
    // The table stores integers as doubles too. The cast sends them to the integer form of
    // `field_text`; these values are small whole numbers, so it loses nothing.
    if (r.f.kind == field_kind::int_field) {
      EXPECT_EQ(field_text(r.f, static_cast<long long>(r.v)), r.out);
    } else {
      EXPECT_EQ(field_text(r.f, r.v), r.out);
    }
  }
}

TEST(RenderField, TextField) {
  struct row {
    int w;
    std::string_view v, out;
  };
  // Text is right-aligned: the 16 characters of "constraint value" get two blanks in 18 columns. A
  // text that is too long is cut, where a number that is too long becomes stars.
  for (const row& r : {row{8, "i", "       i"}, row{18, "t(i)", "              t(i)"},
                       row{18, "constraint value", "  constraint value"},
                       row{4, "constraint value", "cons"},  // cut to its first w characters
                       row{4, "abcd", "abcd"}, row{3, "", "   "}}) {
    SCOPED_TRACE(r.out);
    EXPECT_EQ(field_text(lay::textfield(r.w), r.v), r.out);
  }
}

TEST(RenderInt, FillsOrStars) {
  struct row {
    long long v;
    int w;
    std::string_view out;
  };
  // The smallest value is written as a subtraction because its digits without the sign do not fit
  // a `long long`. For the same reason, negating it before printing would overflow. It needs 20
  // columns, 19 digits and the '-'.
  for (const row& r : {row{-1234, 4, "****"},  // the '-' needs a fifth column
                       row{0, 4, "   0"}, row{0, 1, "0"}, row{-1, 1, "*"},
                       row{9223372036854775807LL, 19, "9223372036854775807"},
                       row{-9223372036854775807LL - 1, 20, "-9223372036854775808"}}) {
    SCOPED_TRACE(r.out);
    EXPECT_EQ(field_text(lay::int_w(r.w), r.v), r.out);
  }
}

TEST(RenderFixed, RoundsTheExactBinaryValue) {
  struct row {
    double v;
    int w, d;
    std::string_view out;
  };
  // Rounding to even applies only when the stored binary value lies exactly halfway, as 0.125
  // does; 2.675 is stored slightly below the halfway point and goes down. The sign is settled
  // after rounding: -0.001 becomes a plain zero, while -0.005 rounds to -0.01 and keeps its '-'.
  for (const row& r : {row{0.125, 10, 2, "      0.12"},   // exact tie: to even
                       row{0.375, 10, 2, "      0.38"},   // exact tie: to even
                       row{2.675, 10, 2, "      2.67"},   // 2.67499999999999982... in binary
                       row{1.005, 10, 2, "      1.00"},   // 1.00499999999999989...
                       row{-0.001, 10, 2, "      0.00"},  // no '-' on a rounded zero
                       row{-0.0, 10, 2, "      0.00"},
                       row{-0.005, 10, 2, "     -0.01"},  // -0.005000000000000000104...
                       row{9.995, 10, 2, "      9.99"},   // 9.9949999999999992...
                       row{9.9951, 10, 2, "     10.00"},  // carry into a new digit
                       row{1.25, 10, 2, "      1.25"}, row{0.0, 10, 2, "      0.00"},
                       row{99999999.994, 10, 2, "**********"},  // rounds to 11 columns
                       row{1e300, 10, 2, "**********"}}) {
    SCOPED_TRACE(r.out);
    EXPECT_EQ(field_text(lay::fixed(r.w, r.d), r.v), r.out);
  }
}

TEST(RenderFixed, DropsTheLeadingZeroOnlyWhenThatMakesItFit) {
  struct row {
    double v;
    int w, d;
    std::string_view out;
  };
  // Unlike an `exp` field, a fixed field does not give up the zero behind a '-': -0.5 in four
  // columns is stars, not "-.50".
  for (const row& r : {row{0.5, 3, 2, ".50"},  // "0.50" is one column too wide
                       row{0.5, 4, 2, "0.50"}, row{0.5, 2, 2, "**"},  // ".50" still does not fit
                       row{-0.5, 4, 2, "****"},  // "-0.50" begins with '-', not "0"
                       row{-0.5, 5, 2, "-0.50"}, row{1.5, 3, 2, "***"}, row{0.0, 3, 2, ".00"},
                       row{3.0, 2, 0, "3."},  // d = 0 keeps the point
                       row{0.5, 2, 0, "0."},  // tie to even
                       row{2.5, 2, 0, "2."}, row{3.5, 2, 0, "4."}}) {
    SCOPED_TRACE(r.out);
    EXPECT_EQ(field_text(lay::fixed(r.w, r.d), r.v), r.out);
  }
}

TEST(RenderExp, RoundingCarriesAndExponents) {
  struct row {
    double v;
    int w, d;
    std::string_view out;
  };
  // Without its zero the form takes d + 5 columns, plus one for a '-'. For d = 2, 0.375 therefore
  // fits 7 columns as ".38E+00", gets its zero back at 8 and is stars at 6. The exponent is
  // settled after the carry: 9.9999999999995e99 is 0.99999999999995 times 10^100, rounds up to 1
  // and is written as 0.1 times 10^101.
  for (const row& r :
       {row{0.99999999999995, 18, 12, "0.100000000000E+01"},    // carry: x moves
        row{9.9999999999995e99, 18, 12, "0.100000000000+101"},  // carry to 3 digits
        row{9.99999999999e98, 18, 12, "0.999999999999E+99"},
        row{1.0e99, 18, 12, "0.100000000000+100"}, row{1.0e-99, 18, 12, "0.100000000000E-98"},
        row{1.0e-100, 18, 12, "0.100000000000E-99"},  // 0.1 times 10^-99
        row{1.0e-101, 18, 12, "0.100000000000-100"},
        row{std::numeric_limits<double>::max(), 18, 12, "0.179769313486+309"},
        row{std::numeric_limits<double>::denorm_min(), 18, 12, "0.494065645841-323"},
        row{0.125, 8, 2, "0.12E+00"},                                  // exact tie: to even
        row{0.375, 9, 2, " 0.38E+00"}, row{-0.375, 8, 2, "-.38E+00"},  // w = d + 6 + s - 1: no "0"
        row{-0.375, 7, 2, "*******"},                                  // w < d + 5 + s
        row{0.375, 7, 2, ".38E+00"}, row{0.375, 6, 2, "******"},
        row{-1.0, 19, 12, "-0.100000000000E+01"}, row{1.0, 20, 12, "  0.100000000000E+01"}}) {
    SCOPED_TRACE(r.out);
    EXPECT_EQ(field_text(lay::exp(r.w, r.d), r.v), r.out);
  }
}

TEST(RenderSci, RoundingCarriesAndExponents) {
  struct row {
    double v;
    int w, d;
    std::string_view out;
  };
  // This form takes d + 6 columns, plus one for a '-', so with d = 3 the value 1.0 just fills 9
  // columns and -1.0 turns into stars. A carry can also lengthen the exponent: 9.9996e99 rounds to
  // 10.000 and becomes 1.000 times 10^100, which drops the E.
  for (const row& r :
       {row{9.9995, 10, 3, " 9.999E+00"},   // 9.99949999999999938... in binary
        row{9.99951, 10, 3, " 1.000E+01"},  // carry into the exponent
        row{9.9994, 10, 3, " 9.999E+00"}, row{1.25, 8, 1, " 1.2E+00"},  // exact tie: to even
        row{1.35, 8, 1, " 1.4E+00"},                                    // 1.350000000000000088...
        row{0.0, 10, 3, " 0.000E+00"}, row{-0.0, 10, 3, " 0.000E+00"},
        row{1.0e100, 10, 3, " 1.000+100"}, row{-1.0e-100, 10, 3, "-1.000-100"},
        row{9.9996e99, 10, 3, " 1.000+100"},  // carry to three exponent digits
        row{1.0e-300, 21, 14, " 1.00000000000000-300"},
        row{-1.0, 9, 3, "*********"},  // w < d + 6 + s
        row{1.0, 9, 3, "1.000E+00"}, row{2.0, 7, 0, " 2.E+00"}}) {
    SCOPED_TRACE(r.out);
    EXPECT_EQ(field_text(lay::sci(r.w, r.d), r.v), r.out);
  }
}

TEST(RenderNonFinite, KeepsTheFieldWidth) {
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  constexpr double inf = std::numeric_limits<double>::infinity();
  struct row {
    field f;
    double v;
    std::string_view out;
  };
  // The long name is tried first, then "Inf", then stars. "-Infinity" has 9 characters, so 10
  // columns hold it, 8 columns hold only "-Inf", and 3 columns hold neither. NaN is written
  // without a sign even when negated.
  const row rows[] = {
      {lay::exp(18, 12), nan, "               NaN"},
      {lay::exp(18, 12), -nan, "               NaN"},
      {lay::exp(18, 12), inf, "          Infinity"},
      {lay::exp(18, 12), -inf, "         -Infinity"},
      {lay::sci(10, 3), inf, "  Infinity"},
      {lay::sci(8, 1), -inf, "    -Inf"},  // "-Infinity" does not fit
      {lay::sci(8, 1), nan, "     NaN"},
      {lay::fixed(10, 2), -inf, " -Infinity"},
      {lay::fixed(3, 1), inf, "Inf"},
      {lay::fixed(3, 1), -inf, "***"},
      {lay::fixed(2, 1), nan, "**"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.out);
    EXPECT_EQ(field_text(r.f, r.v), r.out);
  }
}

TEST(RenderField, WidthsBeyondTheBufferAreCut) {
  // The cut takes blanks from the left and leaves the digits whole: the result has
  // `max_field_chars` characters in all and still ends in "1.50".
  EXPECT_EQ(field_text(lay::fixed(1000, 2), 1.5), std::string(max_field_chars - 4, ' ') + "1.50");
  // A negative width yields an empty text, not stars.
  EXPECT_EQ(field_text(lay::int_w(-3), 5LL), "");
}

// clang-format off
constexpr std::array pair_layout{lay::blank(1), lay::int_w(8), lay::blank(1), lay::exp(18, 12)};
// clang-format on

TEST_F(Output, LaidOutPairsRestartAtTheLayoutStart) {
  // Each pair uses up both value fields. The next integer then finds the layout finished, so the
  // line is ended and the layout starts over with its leading blank.
  laid_write w(io, pair_layout);
  for (int i = 1; i <= 3; ++i) w.integer(i).real(0.5 * i);
  w.end();
  EXPECT_EQ(out,
            "        1 0.500000000000E+00\n"
            "        2 0.100000000000E+01\n"
            "        3 0.150000000000E+01\n");  // 3 lines of 28 characters
}

TEST_F(Output, LaidOutWriteWithoutItemsEndsAtTheFirstValueField) {
  // The only thing ahead of the first value field is a blank, and trailing blanks are dropped, so
  // just the line feed remains.
  laid_write(io, pair_layout).end();
  // clang-format off
  constexpr std::array texts{lay::text("ab"), lay::blank(3), lay::text("cd"), lay::blank(2),
                             lay::int_w(3), lay::text("never")};
  // clang-format on
  laid_write(io, texts).end();
  EXPECT_EQ(out, "\nab   cd\n");  // trailing blank(2) dropped
}

TEST_F(Output, LaidOutLines) {
  // clang-format off
  static constexpr std::array lead_newline{lay::newline, lay::blank(1), lay::text(" code= "),
                                           lay::int_w(4)};
  // With 7 as the only item, output runs on through " a" and "b" and stops at the second integer
  // field; the blanks before the line feed and after "b" are both dropped. With 8 as well, the
  // five blanks are followed by " 8", so they are kept and "c" is written too.
  static constexpr std::array tail_texts{lay::int_w(2), lay::text(" a"), lay::blank(2),
                                         lay::newline, lay::text("b"), lay::blank(5),
                                         lay::int_w(2), lay::text("c")};
  static constexpr std::array times{
      lay::newline, lay::blank(1), lay::text("----- time for readin = "), lay::fixed(10, 2),
      lay::newline, lay::blank(1), lay::text("              solving = "), lay::fixed(10, 2)};
  // Both halves put 21 columns before their label, 9 + 4 + 8 each, so the two values line up. The
  // negative value uses the sign column that is blank for the positive one.
  static constexpr std::array block{
      lay::newline, lay::text("*- iter ="), lay::int_w(4), lay::blank(8),
      lay::text("dual   value         ="), lay::sci(21, 14), lay::newline, lay::text("         "),
      lay::blank(4), lay::blank(8), lay::text("primal value         ="), lay::sci(21, 14)};
  // clang-format on
  struct row {
    layout l;
    std::vector<item> items;
    std::string_view text;
  };
  const row rows[] = {
      {lead_newline, {num(0)}, "\n  code=    0\n"},  // an empty line first
      {tail_texts, {num(7)}, " 7 a\nb\n"},  // texts after the last used field still written
      {tail_texts, {num(7), num(8)}, " 7 a\nb      8c\n"},
      {tail_texts, {num(7), num(8), num(9)}, " 7 a\nb      8c\n 9 a\nb\n"},  // restart at the start
      {times,
       {re(1.25), re(0.0)},
       "\n ----- time for readin =       1.25\n               solving =       0.00\n"},
      {block,
       {num(14), re(2.5), re(-2.5)},
       "\n*- iter =  14        dual   value         = 2.50000000000000E+00\n"
       "                     primal value         =-2.50000000000000E+00\n"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.text);
    // The rows share one capture string, so the text of the row before has to go first.
    out.clear();
    laid_write w(io, r.l);
    put_items(w, r.items);
    w.end();
    EXPECT_EQ(out, r.text);
  }
}

TEST_F(Output, LaidOutRestartAtTheLastTopLevelGroup) {
  // blank(1), "## ", textfield(16), 5(sci(8.1), blank(1))
  // clang-format off
  static constexpr std::array accuracy{lay::blank(1), lay::text("## "), lay::textfield(16),
                                       lay::group(5), lay::sci(8, 1), lay::blank(1),
                                       lay::group_end};
  // clang-format on
  laid_write(io, accuracy).text("direction acc  ").real(0.5).end();
  // After the one real the group begins its second pass and stops at the `sci` field for want of
  // an item; the blank written before it is trailing and is dropped.
  EXPECT_EQ(out, " ##  direction acc   5.0E-01\n");  // 15 characters right-aligned in 16

  out.clear();
  laid_write w(io, accuracy);
  w.text("direction acc  ");
  // Five reals use up the group and the layout. The sixth starts a new line at the group, so its
  // only leading blank is the sign column of the `sci` field.
  for (int i = 1; i <= 7; ++i) w.real(static_cast<double>(i));
  w.end();
  EXPECT_EQ(out,
            " ##  direction acc   1.0E+00  2.0E+00  3.0E+00  4.0E+00  5.0E+00\n"
            " 6.0E+00  7.0E+00\n");  // the text before the group is not repeated

  // Only a top-level group is a restart point: the inner 2( ) is not.
  // clang-format off
  static constexpr std::array nested{lay::text("<"), lay::group(2), lay::int_w(2),
                                     lay::group(2), lay::text("."), lay::group_end,
                                     lay::group_end, lay::text(">"), lay::int_w(2)};
  // clang-format on
  out.clear();
  // Items 1 and 2 fill the two passes of the outer group, each followed by the two points of the
  // inner one, and 3 goes after ">". Item 4 restarts at the outer group, so "<" is not written
  // again; a restart at the inner group would give points first.
  laid_write v(io, nested);
  for (int i = 1; i <= 6; ++i) v.integer(i);
  v.end();
  EXPECT_EQ(out, "< 1.. 2..> 3\n 4.. 5..> 6\n");
}

// Stars take the full width of the field: three for the real in `int_w(3)` and two for the integer
// in `textfield(2)`. The item is used up by this, so the next one goes to the next field.
TEST_F(Output, LaidOutItemOfTheWrongKindFillsTheFieldWithStars) {
  // clang-format off
  static constexpr std::array l{lay::int_w(3), lay::textfield(2), lay::sci(9, 2)};
  // clang-format on
  laid_write(io, l).real(1.0).integer(5).integer(-123).end();
  EXPECT_EQ(out, "*****-1.23E+02\n");  // an integer in a real field is that real
}

// Restarting a layout that has no value field could never place an item, so both integers vanish
// and the text appears once, not once per item.
TEST_F(Output, LaidOutItemsWithoutAnyValueFieldAreDropped) {
  // clang-format off
  static constexpr std::array l{lay::text("x"), lay::blank(2)};
  // clang-format on
  laid_write(io, l).integer(1).integer(2).end();
  EXPECT_EQ(out, "x\n");
}

// The whole 4000 columns come out, 1000 blanks and 3000 characters, unlike the wide numeric field
// that `field_text` cuts to `max_field_chars`.
TEST_F(Output, LaidOutLongTextFieldIsWrittenThrough) {
  const std::string t(3000, 'q');
  // clang-format off
  static constexpr std::array wide{lay::textfield(4000), lay::text("|")};
  // clang-format on
  laid_write(io, wide).text(t).end();
  EXPECT_EQ(out, std::string(1000, ' ') + t + "|\n");
}

}  // namespace
}  // namespace gpdual
