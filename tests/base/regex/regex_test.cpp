/*
 * Compares Regexp and QuoteMeta with recorded results and then with cases written by hand. The
 * fixture is parsed once and shared; each GoFixture test walks one section of it, compiles the
 * pattern of each case and compares results or error text. The later tests pin down group names,
 * groups that took no part in a match, and input that is not valid UTF-8.
 */
#include "base/regex/regex.h"

#include <gtest/gtest.h>

#include "base/json/json.h"
#include "support/fixture.h"

namespace drovan::regex {
namespace {

// What Go's regexp gave for a table of patterns and inputs
// (tests/fixtures/regex/go_regexp.json, made by tests/fixtures/regex/gen).
const json::Value& Fixture() {
  // A static local, so the file is read and parsed on first use only. A parse error is recorded as
  // a test failure and leaves an empty object, so the tests that assert a non-empty section stop
  // there.
  static const json::Value doc = [] {
    auto parsed = json::Parse(testsupport::ReadFixture("regex/go_regexp.json"));
    if (!parsed.ok()) ADD_FAILURE() << parsed.error().Text();
    return parsed.ok() ? *parsed : json::Value::object();
  }();
  return doc;
}

// Go writes a nil slice as JSON null, which is how "no match" appears in the fixture. It becomes
// an empty T here, the value the C++ functions return for no match.
template <class T>
T Get(const json::Value& v) {
  return v.is_null() ? T() : v.get<T>();
}

TEST(GoFixture, MatchingFindAllAndSplitAgreeWithGo) {
  const auto& cases = Fixture()["match"];
  ASSERT_FALSE(cases.empty());
  for (const auto& c : cases) {
    std::string pattern = c["pattern"], input = c["input"];
    auto re = Regexp::Compile(pattern);
    ASSERT_TRUE(re.ok()) << pattern << ": " << re.error().Text();
    // The input is quoted because control characters or line breaks in it would garble the failure
    // message.
    std::string where = "pattern `" + pattern + "` on " + json::Quote(input);
    EXPECT_EQ(re->MatchString(input), c["match"].get<bool>()) << where;
    EXPECT_EQ(re->FindString(input), c["find"].get<std::string>()) << where;
    EXPECT_EQ(re->FindStringSubmatch(input), Get<std::vector<std::string>>(c["submatch"])) << where;
    EXPECT_EQ(re->FindAllStringSubmatchIndex(input, -1), Get<std::vector<std::vector<int>>>(c["all"])) << where;
    // Limit -1 means no limit, and 2 stops after two matches. For Split the 2 counts pieces, not
    // cuts: the second piece is the whole unsplit rest.
    EXPECT_EQ(re->FindAllStringSubmatchIndex(input, 2), Get<std::vector<std::vector<int>>>(c["all_two"])) << where;
    EXPECT_EQ(re->Split(input, -1), Get<std::vector<std::string>>(c["split"])) << where;
    EXPECT_EQ(re->Split(input, 2), Get<std::vector<std::string>>(c["split_two"])) << where;
  }
}

TEST(GoFixture, ReplaceAllExpandsTemplatesAsGo) {
  const auto& cases = Fixture()["replace"];
  ASSERT_FALSE(cases.empty());
  for (const auto& c : cases) {
    std::string pattern = c["pattern"], input = c["input"], repl = c["repl"];
    auto re = Regexp::Compile(pattern);
    ASSERT_TRUE(re.ok()) << pattern;
    std::string where = "`" + pattern + "` on " + json::Quote(input) + " with " + json::Quote(repl);
    // The same replacement text is used twice: once as a template, where `$1` or `${name}` stands
    // for a group, and once literally, where the dollar sign is plain text.
    EXPECT_EQ(re->ReplaceAllString(input, repl), c["out"].get<std::string>()) << where;
    EXPECT_EQ(re->ReplaceAllLiteralString(input, repl), c["literal"].get<std::string>()) << where;
  }
}

TEST(GoFixture, CompileErrorsReadLikeGo) {
  for (const auto& c : Fixture()["error"]) {
    std::string pattern = c["pattern"], want = c["error"];
    auto re = Regexp::Compile(pattern);
    // An empty error in the fixture means that the pattern must compile.
    if (want.empty()) {
      EXPECT_TRUE(re.ok()) << pattern << ": " << re.error().Text();
    } else {
      ASSERT_FALSE(re.ok()) << pattern;
      EXPECT_EQ(re.error().Text(), want) << pattern;
    }
  }
}

TEST(GoFixture, QuoteMetaMatchesGo) {
  for (const auto& c : Fixture()["quote_meta"]) {
    std::string in = c[0], want = c[1];
    EXPECT_EQ(QuoteMeta(in), want);
    // A quoted text matches itself literally.
    EXPECT_TRUE(Regexp::MustCompile("^" + QuoteMeta(in) + "$").MatchString(in)) << in;
  }
}

TEST(Regexp, NamedGroupsAndCaseInsensitivity) {
  Regexp re = Regexp::MustCompile(R"((?i)^(?P<kind>id|tasks)_(?P<rest>[a-z0-9]+)$)");
  ASSERT_EQ(re.NumSubexp(), 2);
  EXPECT_EQ(re.SubexpIndex("rest"), 2);
  EXPECT_EQ(re.SubexpIndex("none"), -1);
  // Index 0 is the whole match and has no name, so `kind` is group 1 and `rest` group 2. NumSubexp
  // leaves the whole match out and gives 2.
  EXPECT_EQ(re.SubexpNames(), (std::vector<std::string>{"", "kind", "rest"}));
  // Case is ignored in matching only; the groups keep the letters of the input.
  EXPECT_EQ(re.FindStringSubmatch("ID_Ab12"), (std::vector<std::string>{"ID_Ab12", "ID", "Ab12"}));
  EXPECT_TRUE(re.FindStringSubmatch("id_").empty());
  EXPECT_TRUE(re.FindStringIndex("x").empty());
  // The braces mark where a name ends. `$kind` needs none here, since it is the last thing in the
  // template.
  EXPECT_EQ(re.ReplaceAllString("tasks_x9", "${rest}-$kind"), "x9-tasks");
  EXPECT_EQ(re.String(), "(?i)^(?P<kind>id|tasks)_(?P<rest>[a-z0-9]+)$");
}

TEST(Regexp, EmptyGroupIsTellingApartFromMissingGroup) {
  Regexp re = Regexp::MustCompile(R"((a*)|(b))");
  // Pairs of start and end: the whole match, then each group. Group 1 matched the empty text at 0,
  // while group 2 took no part and has -1, a difference the plain strings could not show.
  EXPECT_EQ(re.FindStringSubmatchIndex(""), (std::vector<int>{0, 0, 0, 0, -1, -1}));
  // The first alternative can match nothing, so it wins at each position and `b` is never tried.
  // The matches lie at 0, 1 to 2, and 3; the empty one at 2 is dropped because it touches the end
  // of "a".
  EXPECT_EQ(re.FindAllString("bab", -1), (std::vector<std::string>{"", "a", ""}));
}

// Go matches each invalid byte as U+FFFD and reports offsets in the text as
// given; the expected values are what Go printed.
TEST(Regexp, InvalidBytesMatchAsReplacementCharacter) {
  using Index = std::vector<std::vector<int>>;
  const std::string text =
      "a\xff"
      "b\xff";
  EXPECT_EQ(Regexp::MustCompile(".").FindAllStringIndex(text, -1), (Index{{0, 1}, {1, 2}, {2, 3}, {3, 4}}));
  EXPECT_EQ(Regexp::MustCompile("a.b").FindAllStringIndex(text, -1), (Index{{0, 3}}));
  EXPECT_EQ(Regexp::MustCompile("[^a]").FindAllStringIndex(text, -1), (Index{{1, 2}, {2, 3}, {3, 4}}));
  // In a pattern `\xff` names the code point U+00FF, not the raw byte, so it does not match the
  // invalid bytes here.
  EXPECT_TRUE(Regexp::MustCompile(R"(\xff)").FindAllStringIndex(text, -1).empty());
  EXPECT_EQ(Regexp::MustCompile("b*").FindAllStringIndex("\xff"
                                                         "b\xff",
                                                         -1),
            (Index{{0, 0}, {1, 2}, {3, 3}}));
  EXPECT_EQ(Regexp::MustCompile(".").ReplaceAllString("a\xff"
                                                      "b",
                                                      "[$0]"),
            "[a][\xff][b]");
  // The cut-off sequence E4 B8 counts as two invalid bytes, hence two separators with an empty
  // piece between them.
  EXPECT_EQ(Regexp::MustCompile(R"(\x{FFFD})").Split("x\xffy\xe4\xb8z", -1),
            (std::vector<std::string>{"x", "y", "", "z"}));
  EXPECT_TRUE(Regexp::MustCompile("a.b").MatchString(text));
}

}  // namespace
}  // namespace drovan::regex
