// Go library behaviour the framework reproduces. The expected values were
// printed by Go 1.19 (strconv, encoding/csv, fmt).
#include <gtest/gtest.h>

#include "base/cli/cli.h"
#include "base/cli/internal.h"

namespace drovan::cli {
namespace {

// One input with its expected result. The value is compared only when error is empty; in the
// failing cases it is a filler.
struct IntCase {
  const char* in;
  int64_t value;
  const char* error;  // empty: no error
};

// The prefix picks the base: 0x is hexadecimal, 0o or a bare leading zero octal, 0b binary. So
// "010" is 8, while "08" fails because 8 is no octal digit. An underscore may stand between digits
// or right after a prefix, as in "0x_1f", but not first and not doubled. The limits of int64 are
// tried on both sides, one inside and one outside.
TEST(GoText, ParseIntBaseZero) {
  const IntCase cases[] = {
      {"abc", 0, "strconv.ParseInt: parsing \"abc\": invalid syntax"},
      {"", 0, "strconv.ParseInt: parsing \"\": invalid syntax"},
      {"0x10", 16, ""},
      {"0X1f", 31, ""},
      {"010", 8, ""},
      {"0o17", 15, ""},
      {"0b101", 5, ""},
      {"-0x10", -16, ""},
      {"+5", 5, ""},
      {"1_000", 1000, ""},
      {"_1", 0, "strconv.ParseInt: parsing \"_1\": invalid syntax"},
      {"1__0", 0, "strconv.ParseInt: parsing \"1__0\": invalid syntax"},
      {"0x_1f", 31, ""},
      {"0_7", 7, ""},
      {"9223372036854775807", INT64_MAX, ""},
      {"9223372036854775808", 0, "strconv.ParseInt: parsing \"9223372036854775808\": value out of range"},
      {"-9223372036854775808", INT64_MIN, ""},
      {"-9223372036854775809", 0, "strconv.ParseInt: parsing \"-9223372036854775809\": value out of range"},
      {"99999999999999999999", 0, "strconv.ParseInt: parsing \"99999999999999999999\": value out of range"},
      {"0x", 0, "strconv.ParseInt: parsing \"0x\": invalid syntax"},
      {"0b", 0, "strconv.ParseInt: parsing \"0b\": invalid syntax"},
      {"08", 0, "strconv.ParseInt: parsing \"08\": invalid syntax"},
      {"1e3", 0, "strconv.ParseInt: parsing \"1e3\": invalid syntax"},
      {" 1", 0, "strconv.ParseInt: parsing \" 1\": invalid syntax"},
      {"-", 0, "strconv.ParseInt: parsing \"-\": invalid syntax"},
      {"0", 0, ""},
  };
  for (const IntCase& c : cases) {
    auto r = internal::ParseInt(c.in);
    // Looks at the first character, so an empty string means success is expected. The pointer
    // itself must not be null.
    if (*c.error) {
      EXPECT_EQ(r.error().Text(), c.error) << c.in;
    } else {
      // ASSERT rather than EXPECT, so that the value below is not read from a failed result.
      ASSERT_TRUE(r.ok()) << c.in << ": " << r.error().Text();
      EXPECT_EQ(*r, c.value) << c.in;
    }
  }
}

// The strict form, in which a leading zero means nothing: "010" is 10 here and 8 in base zero.
// Prefixes and underscores are syntax errors, but the messages have the same form, and the flag
// tests expect these same texts for --limit.
TEST(GoText, ParseIntBaseTen) {
  const IntCase cases[] = {
      {"08", 8, ""},
      {"010", 10, ""},
      {"-007", -7, ""},
      {"+5", 5, ""},
      {"9223372036854775807", INT64_MAX, ""},
      {"-9223372036854775808", INT64_MIN, ""},
      {"9223372036854775808", 0, "strconv.ParseInt: parsing \"9223372036854775808\": value out of range"},
      {"0x10", 0, "strconv.ParseInt: parsing \"0x10\": invalid syntax"},
      {"0b1", 0, "strconv.ParseInt: parsing \"0b1\": invalid syntax"},
      {"1_000", 0, "strconv.ParseInt: parsing \"1_000\": invalid syntax"},
      {"", 0, "strconv.ParseInt: parsing \"\": invalid syntax"},
      {"-", 0, "strconv.ParseInt: parsing \"-\": invalid syntax"},
      {"2.5", 0, "strconv.ParseInt: parsing \"2.5\": invalid syntax"},
  };
  for (const IntCase& c : cases) {
    auto r = internal::ParseDecimalInt(c.in);
    if (*c.error) {
      EXPECT_EQ(r.error().Text(), c.error) << c.in;
    } else {
      ASSERT_TRUE(r.ok()) << c.in << ": " << r.error().Text();
      EXPECT_EQ(*r, c.value) << c.in;
    }
  }
}

// The six spellings of each value are listed in full. Other words, such as "yes", and the empty
// string are errors and do not count as false.
TEST(GoText, ParseBool) {
  for (const char* t : {"1", "t", "T", "TRUE", "true", "True"}) EXPECT_TRUE(*internal::ParseBool(t)) << t;
  for (const char* f : {"0", "f", "F", "FALSE", "false", "False"}) EXPECT_FALSE(*internal::ParseBool(f)) << f;
  EXPECT_EQ(internal::ParseBool("yes").error().Text(), "strconv.ParseBool: parsing \"yes\": invalid syntax");
  EXPECT_EQ(internal::ParseBool("").error().Text(), "strconv.ParseBool: parsing \"\": invalid syntax");
}

// Serves both CSV tests. For ReadCSVRecords the fields of all records stand in one flat list.
struct CSVCase {
  const char* in;
  std::vector<std::string> fields;
  const char* error;
};

TEST(GoText, ReadCSVRecord) {
  // Only the first record is read, so "a\nb" gives just "a", and blank lines before it are
  // skipped. A line break inside quotes belongs to the field. Columns count from 1: a quote left
  // open in the four characters of "\"abc" is reported at column 5, one past the end. Input
  // without a record is the error "EOF".
  const CSVCase cases[] = {
      {"a,b", {"a", "b"}, ""},
      {"a,,b", {"a", "", "b"}, ""},
      {"\"a,b\",c", {"a,b", "c"}, ""},
      {"a\nb", {"a"}, ""},
      {"\na,b", {"a", "b"}, ""},
      {"\"a\"\"b\"", {"a\"b"}, ""},
      {"a,\"b\nc\",d", {"a", "b\nc", "d"}, ""},
      {" a, b", {" a", " b"}, ""},
      {"a\r\n", {"a"}, ""},
      {"a\"b", {}, "parse error on line 1, column 2: bare \" in non-quoted-field"},
      {"\"a\"b", {}, "parse error on line 1, column 3: extraneous or missing \" in quoted-field"},
      {"\"abc", {}, "parse error on line 1, column 5: extraneous or missing \" in quoted-field"},
      {"\"a\n", {}, "parse error on line 1, column 4: extraneous or missing \" in quoted-field"},
      {"x,\"y", {}, "parse error on line 1, column 5: extraneous or missing \" in quoted-field"},
      {"\n", {}, "EOF"},
  };
  for (const CSVCase& c : cases) {
    auto r = internal::ReadCSVRecord(c.in);
    if (*c.error) {
      EXPECT_EQ(r.error().Text(), c.error) << c.in;
    } else {
      ASSERT_TRUE(r.ok()) << c.in << ": " << r.error().Text();
      EXPECT_EQ(*r, c.fields) << c.in;
    }
  }
}

TEST(GoText, ReadCSVRecords) {
  const CSVCase cases[] = {
      {"a,b", {"a", "b"}, ""},
      {"a\nb", {"a", "b"}, ""},
      {"a,b\r\nc\n\nd,e\n", {"a", "b", "c", "d", "e"}, ""},
      {"\"x\ny\",z\nw", {"x\ny", "z", "w"}, ""},
      {"\n", {}, ""},
      {"\r\n\r\n", {}, ""},
      {"a\nb\"c", {}, "parse error on line 2, column 2: bare \" in non-quoted-field"},
  };
  for (const CSVCase& c : cases) {
    auto r = internal::ReadCSVRecords(c.in);
    if (*c.error) {
      EXPECT_EQ(r.error().Text(), c.error) << c.in;
    } else {
      ASSERT_TRUE(r.ok()) << c.in << ": " << r.error().Text();
      EXPECT_EQ(*r, c.fields) << c.in;
    }
  }
}

TEST(GoText, QuoteRuneAndBackquotedList) {
  // The argument is a code point: 0xe4 is printable and appears as itself, 1 becomes an escape.
  // Only the single quote needs a backslash, since it is the delimiter.
  EXPECT_EQ(internal::GoQuoteRune('x'), "'x'");
  EXPECT_EQ(internal::GoQuoteRune(0xe4), "'ä'");
  EXPECT_EQ(internal::GoQuoteRune(1), "'\\x01'");
  EXPECT_EQ(internal::GoQuoteRune('\''), "'\\''");
  EXPECT_EQ(internal::GoQuoteRune('"'), "'\"'");
  // Backquotes are used where the item can stand between them unchanged. An item with a backquote
  // or a line break gets double quotes and escapes instead; a tab is fine as it is.
  EXPECT_EQ(internal::GoBackquoteList({"nosuch", "a`b", "x y", "t\tz", "n\nl"}),
            "[`nosuch` \"a`b\" `x y` `t\tz` \"n\\nl\"]");
}

}  // namespace
}  // namespace drovan::cli
