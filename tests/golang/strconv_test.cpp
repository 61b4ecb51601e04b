/*
 * Checks Go-style quoting and unquoting of strings and single code points through tables of inputs
 * and expected text. Unquote gives an empty optional for input that is not one complete, valid
 * literal; the last test feeds Quote's output back through it.
 */
#include "golang/strconv.h"

#include <gtest/gtest.h>

namespace drovan::golang {
namespace {

TEST(Quote, EscapesLikeGo) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", "\"\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\a\b\f\n\r\t\v", "\"\\a\\b\\f\\n\\r\\t\\v\""},
      {std::string("\x01\x1f\x7f", 3), "\"\\x01\\x1f\\x7f\""},
      {"\xff", "\"\\xff\""},
      {"\xe4\xb8", "\"\\xe4\\xb8\""},  // truncated sequence: byte by byte
      {"中文 ok", "\"中文 ok\""},
      {"\u00a0\u3000", "\"\\u00a0\\u3000\""},
      {"\u200b", "\"\\u200b\""},
      {"\U000e0001", "\"\\U000e0001\""},
      {"\xed\xa0\x80", "\"\\xed\\xa0\\x80\""},  // surrogate bytes are invalid UTF-8
  };
  for (const auto& c : cases) EXPECT_EQ(Quote(c.in), c.want) << c.in;
}

// Escapes depend on the delimiter: `\'` fails inside double quotes and `\"` inside single ones.
// `\400` fails because octal 400 is 256, more than a byte holds. The escape `\xff` yields that
// byte, but a raw 0xFF becomes U+FFFD, the bytes EF BF BD.
TEST(Unquote, FollowsGoRules) {
  struct Case {
    std::string in;
    std::optional<std::string> want;
  } cases[] = {
      {"\"abc\"", "abc"},
      {"`a\r\nb`", "a\nb"},
      {"`\\n`", "\\n"},
      {"\"\\x41\\u4e2d\\U0001F600\\101\\n\"", "A中\U0001F600A\n"},
      {"\"\\xff\"", "\xff"},
      {"'a'", "a"},
      {"'\\''", "'"},
      {"'ab'", std::nullopt},
      {"\"\\q\"", std::nullopt},
      {"\"\\'\"", std::nullopt},
      {"'\\\"'", std::nullopt},
      {"\"a\nb\"", std::nullopt},
      {"\"abc", std::nullopt},
      {"\"a\"b\"", std::nullopt},
      {"\"\\400\"", std::nullopt},
      {"\"\\ud800\"", std::nullopt},
      {"\"\xff\"", "\xef\xbf\xbd"},
      {"x", std::nullopt},
      // Runs longer than a word, with what ends them at several offsets.
      {"\"0123456789abcdef\\nXYZ\"", "0123456789abcdef\nXYZ"},
      {"\"abcdefgh\\tabcdefghijklmnop\\\\\"", "abcdefgh\tabcdefghijklmnop\\"},
      {"\"0123456789\"abc\"", std::nullopt},
      {"\"0123456789a\nb\"", std::nullopt},
      {"\"0123456789中文0123456789\"", "0123456789中文0123456789"},
      {"\"01234567\xff"
       "01234567\"",
       "01234567\xef\xbf\xbd"
       "01234567"},
      {"\"0123456789\\x41\xff"
       "0123456789\"",
       "0123456789A\xef\xbf\xbd"
       "0123456789"},
  };
  for (const auto& c : cases) EXPECT_EQ(Unquote(c.in), c.want) << c.in;
}

TEST(QuoteRune, EscapesTheSingleQuoteOnly) {
  EXPECT_EQ(QuoteRune('a'), "'a'");
  EXPECT_EQ(QuoteRune('\''), "'\\''");
  EXPECT_EQ(QuoteRune('"'), "'\"'");
  EXPECT_EQ(QuoteRune('\n'), "'\\n'");
  EXPECT_EQ(QuoteRune(0x4e2d), "'中'");
  EXPECT_EQ(QuoteRune(0xD800), "'\xef\xbf\xbd'");  // an invalid rune quotes as U+FFFD
}

TEST(Unquote, InvertsQuote) {
  for (std::string s : {"", "plain", "tab\there", "\"quoted\"", "中文\n", "\x01\x7f"})
    EXPECT_EQ(Unquote(Quote(s)), s);
}

}  // namespace
}  // namespace drovan::golang
