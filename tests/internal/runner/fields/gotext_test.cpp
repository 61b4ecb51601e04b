// Expected texts come from Go 1.19 (fmt, strconv, strings).
#include "internal/runner/fields/gotext.h"

#include <gtest/gtest.h>

namespace drovan::runner::fields::gotext {
namespace {

TEST(GoTextTest, FormatFloatAsPercentV) {
  struct Case {
    double in;
    const char* want;
  } cases[] = {{2, "2"},          {1e6, "1e+06"},   {123456789, "1.23456789e+08"}, {1e20, "1e+20"},
               {1e21, "1e+21"},   {0.0001, "0.0001"}, {0.00001, "1e-05"},          {1.5, "1.5"},
               {-3, "-3"},        {123456, "123456"}, {0.1, "0.1"}};
  // Exponent form starts below 1e-4 and at 1e6: 0.0001 and 123456 stay plain, while 0.00001 and
  // 1e6 do not.
  for (const Case& c : cases) EXPECT_EQ(FormatFloat(c.in), c.want) << c.in;
}

TEST(GoTextTest, FormatValueOfDecodedJSON) {
  auto v = json::Parse(R"({"b":[1,"x",true,null],"a":{"z":1.5}})");
  ASSERT_TRUE(v.ok());
  // Keys come out sorted, a before b, although the input names b first.
  EXPECT_EQ(FormatValue(*v), "map[a:map[z:1.5] b:[1 x true <nil>]]");
}

TEST(GoTextTest, QuoteEscapesAsStrconv) {
  // The wanted text is a raw string, so its backslashes are literal characters, whereas the input
  // holds the real bytes.
  EXPECT_EQ(Quote("名称\x01\u00a0\u3000\xff\u200b"), R"("名称\x01\u00a0\u3000\xff\u200b")");
  EXPECT_EQ(Quote("a\"b\\c\n"), R"("a\"b\\c\n")");
}

TEST(GoTextTest, TrimSpaceAndToUpper) {
  EXPECT_EQ(TrimSpace(" \u2003x y\u3000\n"), "x y");
  EXPECT_EQ(TrimSpace("\u200bx"), "\u200bx");  // zero-width space is no white space
  EXPECT_EQ(TrimSpace(" \xff "), "\xff");
  EXPECT_EQ(ToUpper("abc名é"), "ABC名É");
  // An invalid byte becomes U+FFFD here, though TrimSpace keeps it as it is.
  EXPECT_EQ(ToUpper("a\xff"), "A\xEF\xBF\xBD");
}

}  // namespace
}  // namespace drovan::runner::fields::gotext
