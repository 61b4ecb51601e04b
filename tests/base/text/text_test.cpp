/*
 * Pins down the text helpers with small tables of inputs and expected results: white space and
 * case, widths, edit distance, escaping of control characters, UTF-8 cutting and decoding, and
 * file errors. Most rules are about units: padding, truncation and distance count code points,
 * while CutUTF8 and RuneOffset work in bytes. The quick validity check is also compared with
 * rune-by-rune decoding on generated texts.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "base/text/fserror.h"
#include "base/text/strconv.h"
#include "base/text/strings.h"
#include "base/text/utf8.h"

namespace drovan::text {
namespace {

TEST(Strings, TrimSpaceAndCaseOfNamedCodePoints) {
  // The run at either end mixes ideographic, no-break and plain spaces with U+0085, and all of it
  // goes.
  EXPECT_EQ(TrimSpace("\u3000\u00a0 名称 \u0085\u3000"), "名称");
  EXPECT_EQ(TrimSpace("\u3000\u00a0"), "");
  EXPECT_EQ(TrimSpace("\u200b x"), "\u200b x");  // zero width space is no white space
  EXPECT_EQ(ToUpper("ı"), "I");
  EXPECT_EQ(ToUpper("ſ"), "S");
  EXPECT_EQ(ToLower("İ"), "i");  // simple mapping, no combining dot
  EXPECT_EQ(ToUpper("a\u3000b\u00a0c"), "A\u3000B\u00a0C");
  EXPECT_EQ(ToLower("ETL_流程"), "etl_流程");
  EXPECT_TRUE(IsSpace(0x3000));
  EXPECT_TRUE(IsSpace(0x85));
  EXPECT_FALSE(IsSpace(0x200b));
}

TEST(Strings, WidthsCountCodePoints) {
  // Two code points in six bytes, so two spaces are added to reach 4; counting bytes would add
  // none.
  EXPECT_EQ(PadRight("中文", 4), "中文  ");
  EXPECT_EQ(PadRight("toolong", 3), "toolong");
  EXPECT_EQ(PadLeft("7", 3), "  7");
  EXPECT_EQ(Truncate("中文测试", 2), "中文");
  EXPECT_EQ(Truncate("ab", 200), "ab");
  // An invalid byte counts as one code point, as in fmt.
  EXPECT_EQ(Truncate("\xff"
                     "abc",
                     2),
            "\xff"
            "a");
}

TEST(Strings, LevenshteinCountsCodePoints) {
  struct Case {
    const char* a;
    // Swapping two neighbours, as in "preveiw", costs 2 because there is no transposition step.
    // "流程" and "流量" differ in one code point but in three bytes, so a byte-wise count would give
    // 3.
    const char* b;
    size_t want;
  } cases[] = {
      {"", "", 0},
      {"abc", "", 3},
      {"", "流程", 2},
      {"kitten", "sitting", 3},
      {"流程", "流量", 1},
      {"preview", "preveiw", 2},
      {"save", "save", 0},
      {"schedule", "shedule", 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Levenshtein(c.a, c.b), c.want) << c.a << " / " << c.b;
    // The distance is symmetric, so each pair is run both ways, which also swaps the longer and
    // the shorter text.
    EXPECT_EQ(Levenshtein(c.b, c.a), c.want) << c.b << " / " << c.a;
  }
}

TEST(Strings, EscapeControlsLeavesOnlyLineFeedAndTab) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"plain 中文 text", "plain 中文 text"},
      {"line\nfeed\tand tab", "line\nfeed\tand tab"},
      {"\x1b[2J\x1b[Hcleared", "\\x1b[2J\\x1b[Hcleared"},
      {"\x1b]0;title\x07rest", "\\x1b]0;title\\x07rest"},  // OSC window title
      {"cr\rover", "cr\\rover"},
      {std::string("nul\0byte", 8), "nul\\x00byte"},
      {"del\x7f", "del\\x7f"},
      {"\xc2\x9b"
       "31mred",
       "\\u009b31mred"},                        // C1 CSI as UTF-8
      {"\xc2\x85\xc2\xa0", "\\u0085\xc2\xa0"},  // NEL is C1, no-break space is not
      {"\x9b"
       "bad\xff",
       "\x9b"
       "bad\xff"},  // invalid UTF-8 stays as it is
      {"already \\x1b", "already \\x1b"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EscapeControls(c.in), c.want) << Quote(c.in);
    // A second pass changes nothing, because the output holds no more controls to escape and
    // existing backslashes are not doubled. A caller may thus escape text that was already
    // escaped.
    EXPECT_EQ(EscapeControls(EscapeControls(c.in)), c.want) << "twice: " << Quote(c.in);
  }
}

TEST(Utf8, CutUTF8EndsAtACharacterBoundary) {
  struct Case {
    std::string in;
    size_t max;
    std::string want;
  };
  const std::string chang = "长";  // E9 95 BF
  // The limit is in bytes. In "ab长c" the character fills bytes 2 to 4, so a limit of 5 ends just
  // after it, while 4 falls inside and the cut moves back to 2.
  const Case cases[] = {
      {"abc", 5, "abc"},
      {"abc", 3, "abc"},
      {"abc", 2, "ab"},
      {"", 0, ""},
      {"abc", 0, ""},
      {"ab" + chang + "c", 5, "ab" + chang},  // the limit falls right after it
      {"ab" + chang + "c", 4, "ab"},          // inside it: left out whole
      {"ab" + chang + "c", 3, "ab"},
      {chang + chang, 5, chang},
      {"a\xc2\x9b"
       "b",
       2, "a"},                      // a two-byte C1 character is not split either
      {"\xf0\x9f\x98\x80x", 3, ""},  // nor a four-byte one
      {"a\x95\xbf"
       "bc",
       2, "a\x95"},                 // stray continuation bytes count one each
      {"ab\xe9\x95", 3, "ab\xe9"},  // a broken sequence is no character to keep whole
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CutUTF8(c.in, c.max), c.want) << Quote(c.in) << " at " << c.max;
    EXPECT_LE(CutUTF8(c.in, c.max).size(), c.max);
  }
}

TEST(Utf8, DecodeFollowsGoRules) {
  struct Case {
    const char* s;
    char32_t value;
    size_t width;
  } cases[] = {
      {"a", 'a', 1},
      {"\xc3\xa9", 0xe9, 2},
      {"\xe4\xb8\xad", 0x4e2d, 3},
      {"\xf0\x9f\x98\x80", 0x1f600, 4},
      {"\xff", kRuneError, 1},
      {"\xc0\xaf", kRuneError, 1},
      {"\xe0\x80\x80", kRuneError, 1},
      {"\xed\xa0\x80", kRuneError, 1},
      {"\xf4\x90\x80\x80", kRuneError, 1},
      {"\xe4\xb8", kRuneError, 1},
      {"\xef\xbf\xbd", kRuneError, 3},
      {"", kRuneError, 0},
  };
  for (const auto& c : cases) {
    Rune r = DecodeRune(c.s);
    EXPECT_EQ(r.value, c.value) << Quote(c.s);
    EXPECT_EQ(r.width, c.width) << Quote(c.s);
  }
  EXPECT_EQ(RuneCount("中文\xff"
                      "a"),
            4u);
  EXPECT_TRUE(ValidUTF8("中文 \xef\xbf\xbd"));
  EXPECT_FALSE(ValidUTF8("a\xe4\xb8"));
  // Each invalid byte gets a replacement of its own, so the cut-off pair becomes two.
  EXPECT_EQ(ToValidUTF8("a\xe4\xb8"), "a\xef\xbf\xbd\xef\xbf\xbd");
  // A surrogate has no UTF-8 form and is encoded as U+FFFD.
  EXPECT_EQ(EncodeRune(0xD800), "\xef\xbf\xbd");
  EXPECT_EQ(EncodeRune(0x10FFFF), "\xf4\x8f\xbf\xbf");
  EXPECT_EQ(RuneOffset("中文", 1), 3u);
}

// The word-at-a-time check agrees with decoding rune by rune on texts of
// ASCII runs of every length around a word, mixed with valid and broken
// sequences at every offset.
TEST(UTF8, ValidityAgreesWithDecodingEveryRune) {
  auto byRune = [](std::string_view s) {
    bool ok = true;
    // The width test is needed because the pieces include a genuine U+FFFD, which is valid and
    // must not count as an error.
    ForEachRune(s, [&](size_t, Rune r) { ok = ok && !(r.value == kRuneError && r.width == 1); });
    return ok;
  };
  const char* const pieces[] = {"a", "abcdefgh", "中", "\xef\xbf\xbd", "\xf0\x9f\x98\x80", "\xe4\xb8", "\xff", "\x80",
                                "\xed\xa0\x80", "\xc0\xaf", "\xf4\x90\x80\x80", "\xf4\x8f\xbf\xbf", "\x7f"};
  // A fixed seed makes a failing text come up again on the next run.
  uint32_t seed = 12345;
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
  for (int round = 0; round < 20000; ++round) {
    std::string s(next() % 12, 'x');
    // At most three pieces go in at any byte offset, so one may split another and turn a valid
    // sequence into a broken one.
    for (int k = static_cast<int>(next() % 4); k > 0; --k) s.insert(next() % (s.size() + 1), pieces[next() % std::size(pieces)]);
    EXPECT_EQ(ValidUTF8(s), byRune(s)) << Quote(s);
  }
  EXPECT_TRUE(ValidUTF8(""));
  // 64 ASCII bytes are eight whole 8-byte words, so the deciding bytes come after a long run of
  // plain words.
  EXPECT_TRUE(ValidUTF8(std::string(64, 'a') + "中"));
  EXPECT_FALSE(ValidUTF8(std::string(64, 'a') + "\xe4"));
}

TEST(FsError, CarriesErrnoThroughWraps) {
  Error e = Error::Wrap("读取失败", PathError("open", "etl.go", ENOENT));
  EXPECT_EQ(e.Text(), "读取失败: open etl.go: no such file or directory");
  EXPECT_TRUE(IsNotExist(e));
  EXPECT_FALSE(IsExist(e));
  EXPECT_TRUE(IsExist(PathError("mkdir", "out", EEXIST)));
  EXPECT_EQ(LinkError("rename", "a.tmp", "a.json", EXDEV).Text(), "rename a.tmp a.json: invalid cross-device link");
  // The number is carried beside the text and not read from it: an error with the same words but
  // no errno gives 0.
  EXPECT_EQ(ErrnoOf(Error::New("open etl.go: no such file or directory")), 0);
  // A number without a known text falls back to the number itself.
  EXPECT_EQ(ErrnoText(4095), "errno 4095");
}

}  // namespace
}  // namespace drovan::text
