/*
 * Checks the printf-style formatter in two ways. Recorded cases are rebuilt as argument lists at
 * run time and compared with the stored output, and direct calls cover the argument types that C++
 * code passes. Errorf shares the format language and adds %w, which also keeps the error as a
 * cause.
 */
#include "base/fmt/format.h"

#include <gtest/gtest.h>

#include <bit>
#include <deque>
#include <vector>

#include "base/json/json.h"
#include "support/fixture.h"

namespace drovan::fmt {
namespace {

// What Go's fmt.Sprintf printed (tests/fixtures/text/go_sprintf.json, made
// by tests/fixtures/text/gen/format.go.txt).
TEST(Sprintf, MatchesGoFmt) {
  auto cases = json::Parse(testsupport::ReadFixture("text/go_sprintf.json"));
  ASSERT_TRUE(cases.ok()) << cases.error().Text();
  ASSERT_FALSE(cases->empty());
  for (const auto& c : *cases) {
    // Argument storage that stays put while the FormatArgs refer to it.
    std::deque<std::string> texts;
    std::deque<json::Value> values;
    std::deque<Error> errors;
    std::vector<FormatArg> args;
    for (const auto& a : c["args"]) {
      std::string kind = a["kind"];
      const auto& v = a["value"];
      // emplace_back on a deque returns a reference that later additions leave valid; a vector
      // could move its elements. Doubles are stored as their 64-bit patterns, so bit_cast restores
      // them exactly.
      if (kind == "s") args.emplace_back(texts.emplace_back(v.get<std::string>()));
      else if (kind == "i") args.emplace_back(v.get<int64_t>());
      else if (kind == "u") args.emplace_back(v.get<uint64_t>());
      else if (kind == "f") args.emplace_back(std::bit_cast<double>(v.get<uint64_t>()));
      else if (kind == "b") args.emplace_back(v.get<bool>());
      else if (kind == "e") args.emplace_back(errors.emplace_back(Error::New(v.get<std::string>())));
      else if (kind == "j") args.emplace_back(values.emplace_back(*json::Parse(v.get<std::string>())));
      else FAIL() << kind;
    }
    std::string format = c["format"];
    EXPECT_EQ(SprintfArgs(format, args), c["out"].get<std::string>()) << format;
  }
}

TEST(Sprintf, TypedArgumentsFromCode) {
  json::Value v = {{"k", 1}};
  // 12.25 lies exactly between two results and rounds to the even digit, 12.2.
  EXPECT_EQ(Sprintf("%s=%d %v %q %.1f%%", std::string("n"), 3u, v, "x\ny", 12.25), "n=3 map[k:1] \"x\\ny\" 12.2%");
  EXPECT_EQ(Sprintf("no args"), "no args");
  // Width counts characters, not bytes: "中文" is two, so four spaces follow.
  EXPECT_EQ(Sprintf("%-6s|%6s|", "中文", std::string_view("ab")), "中文    |    ab|");
  int64_t big = 1234567890123456789;
  EXPECT_EQ(Sprintf("%d", big), "1234567890123456789");
}

TEST(Errorf, WrapsTheErrorOfPercentW) {
  const Error interrupted = Error::New("interrupted");
  Error other = Error::New("other");
  // Only the error given to %w can be found with Is; the one given to %v leaves just its text.
  Error e = Errorf("预览失败 (%v): %w", other, interrupted);
  EXPECT_EQ(e.Text(), "预览失败 (other): interrupted");
  EXPECT_TRUE(e.Is(interrupted));
  EXPECT_FALSE(e.Is(other));
  Error twice = Errorf("导出失败: %w", Errorf("轮询: %w", interrupted));
  EXPECT_TRUE(twice.Is(interrupted));
  EXPECT_EQ(twice.Text(), "导出失败: 轮询: interrupted");
  Error plain = Errorf("%s %d", "no cause", 1);
  EXPECT_EQ(plain.Text(), "no cause 1");
  EXPECT_FALSE(plain.Cause());
  // %w with something that is no error prints Go's bad-verb text.
  EXPECT_EQ(Errorf("%w", "text").Text(), "%!w(string=text)");
}

}  // namespace
}  // namespace drovan::fmt
