#include <random>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/json/json.h"
#include "internal/commands/support/error_text.h"
#include "testutil/tempdir.h"

namespace drovan::commands {
namespace {

using testutil::ReadAll;
using testutil::TempDir;

// The search written plainly: try every "{" from the left and stop at the
// first suffix that parses.
std::string NaiveExtract(const std::string& text) {
  for (size_t i = text.find('{'); i != std::string::npos; i = text.find('{', i + 1)) {
    auto v = json::Parse(std::string_view(text).substr(i));
    if (!v.ok()) continue;
    if (!v->is_object()) return "";
    auto err = v->find("error");
    if (err == v->end() || !err->is_object()) return "";
    auto msg = err->find("message");
    if (msg == err->end() || !msg->is_string()) return "";
    return msg->get<std::string>();
  }
  return "";
}

TEST(ExtractBIErrorMessageTest, Table) {
  struct Case {
    std::string text;
    std::string want;
  };
  const Case cases[] = {
      {R"(bi api 错误 (400): {"error":{"message":"名称重复","code":7}})", "名称重复"},
      {"failed: {\"error\":{\"message\":\"m\"}} \r\n\t", "m"},
      {R"(failed: {"error":{"message":"m"}} x)", ""},
      {R"(at {bad json then {"error":{"message":"final"}})", "final"},
      {R"(a {"x":1} b {"error":{"message":"last"}})", "last"},
      {R"({"ok":true})", ""},
      {R"({"error":"text"})", ""},
      {R"({"error":{"message":""}})", ""},
      {R"({"error":{"message":42}})", ""},
      {R"(x {"error":{"message":"with } and { and \" inside"}})", "with } and { and \" inside"},
      {R"(x {"error":{"message":"ends in backslash \\"}})", "ends in backslash \\"},
      {R"(x {"error":{"message":"m","list":[{"a":"]"}]}})", "m"},
      {R"(x {"error":{"message":"m"}]})", ""},
      {"no braces at all", ""},
      {"", ""},
      {"}", ""},
      {R"(x "{"error":{"message":"m"}})", "m"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(extractBIErrorMessage(c.text), c.want) << c.text;
    EXPECT_EQ(NaiveExtract(c.text), c.want) << "reference disagrees on " << c.text;
  }
}

TEST(ExtractBIErrorMessageTest, TheMessageComesBackAsThePlatformWroteIt) {
  // Errors stay raw inside the program; the streams the commands print to
  // escape control characters on the way to the terminal. So a body the
  // companion passed on with CRLF line ends still parses, and the decoded
  // message keeps its control characters.
  struct Case {
    std::string text, want;
  };
  const Case cases[] = {
      {"CLI fetch 失败 (POST /api/directory): API 400 Bad Request: {\r\n  \"error\": {\r\n    \"message\": "
       "\"名称重复\"\r\n  }\r\n}\r\n",
       "名称重复"},
      {R"(failed: {"error":{"message":"\u001b]0;t\u0007名称\u001b[2J\r\n"}})", "\x1b]0;t\x07名称\x1b[2J\r\n"},
      {R"(x {"error":{"message":"\u009b31m红"}})",
       "\xc2\x9b"
       "31m红"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(extractBIErrorMessage(c.text), c.want) << c.text;
    EXPECT_EQ(truncateError(c.text, ""), c.want) << c.text;
  }
}

TEST(ExtractBIErrorMessageTest, AgreesWithThePlainSearch) {
  // Random texts over the characters that matter to the search, with real
  // error objects spliced in now and then.
  const std::string pieces[] = {"{", "}", "[", "]", "\"", "\\", ":", ",", " ", "a", "1", "{\"error\":",
                                "{\"message\":\"m\"}", "\"message\"", "{\"error\":{\"message\":\"z\"}}", "\\\"",
                                R"("\\")", R"("\"")", R"("x\\\"y")",
                                R"({"error":{"message":)", "}}"};
  std::mt19937 rng(20261216);
  std::uniform_int_distribution<size_t> pick(0, std::size(pieces) - 1), len(0, 14);
  int found = 0;
  for (int n = 0; n < 20000; ++n) {
    std::string text;
    for (size_t k = len(rng); k > 0; --k) text += pieces[pick(rng)];
    std::string want = NaiveExtract(text);
    if (!want.empty()) ++found;
    ASSERT_EQ(extractBIErrorMessage(text), want) << text;
  }
  EXPECT_GT(found, 50);  // the generator does reach the interesting case
}

TEST(ExtractBIErrorMessageTest, LongTextWithManyOpeningBraces) {
  // Thousands of "{" that each begin a long unfinished object: trying each
  // in turn would re-read the rest of the text every time.
  std::string text;
  for (int i = 0; i < 20000; ++i) text += "{\"a\":";
  text += " then {\"error\":{\"message\":\"found\"}}";
  EXPECT_EQ(extractBIErrorMessage(text), "found");
}

class TruncateErrorTest : public ::testing::Test {
 protected:
  TempDir ws_;
};

TEST_F(TruncateErrorTest, ShortAndEmbeddedTexts) {
  const std::string exactly500(500, 'e');
  EXPECT_EQ(truncateError(exactly500, ws_.path()), exactly500);
  EXPECT_EQ(testutil::Listing(ws_.path()), "");

  const std::string tail = R"(: {"error":{"message":"权限不足","x":1}})";
  const std::string long5000 = std::string(5000 - tail.size(), 'x') + tail;
  ASSERT_EQ(long5000.size(), 5000u);
  EXPECT_EQ(truncateError(long5000, ws_.path()), "权限不足");
  EXPECT_EQ(testutil::Listing(ws_.path()), "");
}

TEST_F(TruncateErrorTest, LongTextIsCutAndStoredWhenPossible) {
  const std::string text = std::string(500, 'a') + "Z";  // 501 bytes
  const std::string detail = ws_ / "_error_detail.json";

  EXPECT_EQ(truncateError(text, ws_.path()), std::string(500, 'a') + "... (完整错误已保存到 " + detail + ")");
  EXPECT_EQ(ReadAll(detail), text);
  EXPECT_EQ(testutil::ModeOf(detail), 0644u & ~testutil::CurrentUmask());

  // No workspace: cut, nothing written, no note.
  EXPECT_EQ(truncateError(text, ""), std::string(500, 'a') + "...");

  // A workspace that cannot be written: cut, no note.
  EXPECT_EQ(truncateError(text, ws_ / "missing"), std::string(500, 'a') + "...");

  // A later detail replaces the earlier one.
  const std::string other(700, 'o');
  EXPECT_EQ(saveErrorDetail(ws_.path(), other), detail);
  EXPECT_EQ(ReadAll(detail), other);
  EXPECT_EQ(saveErrorDetail(ws_.path(), std::string(500, 's')), "");
  EXPECT_EQ(ReadAll(detail), other);
}

TEST_F(TruncateErrorTest, TheCutKeepsWholeCharacters) {
  // "长" is three bytes (E9 95 BF); where it spans byte 500 it is left out
  // whole, and the stored detail keeps every byte.
  struct Case {
    size_t before;  // ASCII bytes before the character
    std::string shown;
  };
  const Case cases[] = {
      {497, std::string(497, 'a') + "长"},  // ends at byte 500: kept
      {498, std::string(498, 'a')},
      {499, std::string(499, 'a')},
      {500, std::string(500, 'a')},
  };
  for (const Case& c : cases) {
    const std::string text = std::string(c.before, 'a') + "长" + "tail";
    EXPECT_EQ(truncateError(text, ws_.path()), c.shown + "... (完整错误已保存到 " + (ws_ / "_error_detail.json") + ")")
        << c.before;
    EXPECT_EQ(ReadAll(ws_ / "_error_detail.json"), text);
  }
}

}  // namespace
}  // namespace drovan::commands
