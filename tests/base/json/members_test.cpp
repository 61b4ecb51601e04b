/*
 * Checks the readers that look up one member of a JSON object by key: as text, as an object, as a
 * list, as a flag, or whatever its kind. The tests share one parsed document and run keys with
 * their expected results over it. The text readers are called with a reference and with a pointer,
 * and both must agree. A missing key, a member of the wrong kind or a value that is not an object
 * gives an empty string, null or false.
 */
#include "base/json/members.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/json.h"

namespace drovan::json {
namespace {

// One object holding a member of every kind the readers meet.
const Value& Doc() {
  // Parsed on the first call and then kept, so members stay at the same address, which KindReaders
  // relies on when it compares pointers.
  static const Value doc = [] {
    auto parsed = Parse(R"({"text":"a b","empty":"","blank":" \t\n","padded":"  x\u3000","num":7,"float":1.5,)"
                        R"("yes":true,"no":false,"nil":null,"obj":{"k":"v"},"list":["a"],"uni":"\u00a0"})");
    // ASSERT_ macros need a function returning void, so a parse error is recorded here and an
    // empty object stands in.
    if (!parsed.ok()) ADD_FAILURE() << parsed.error().Text();
    return parsed.ok() ? *parsed : Value::object();
  }();
  return doc;
}

TEST(MembersTest, TextOfReadsStringsVerbatimAndNothingElse) {
  struct Case {
    std::string_view key;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"text", "a b"},
      {"empty", ""},
      {"blank", " \t\n"},
      {"padded", "  x\u3000"},
      {"num", ""},
      {"float", ""},
      {"yes", ""},
      {"nil", ""},
      {"obj", ""},
      {"list", ""},
      {"missing", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TextOf(Doc(), c.key), c.want) << c.key;
    EXPECT_EQ(TextOf(&Doc(), c.key), c.want) << c.key;
  }
  // Nothing to look in: a null pointer, a string equal to the key, and an array whose element has
  // the key but is not searched.
  EXPECT_EQ(TextOf(nullptr, "text"), "");
  EXPECT_EQ(TextOf(Value("text"), "text"), "");
  EXPECT_EQ(TextOf(Value::array({Doc()}), "text"), "");
}

TEST(MembersTest, FirstTextOfPerTrimChoice) {
  // Each key list lives for its call only, so the rows are calls.
  auto check = [](std::initializer_list<std::string_view> keys, Trim trim, std::string_view want, int line) {
    // The caller passes its line, since __LINE__ here would name this one for every row.
    EXPECT_EQ(FirstTextOf(Doc(), keys, trim), want) << "line " << line;
    EXPECT_EQ(FirstTextOf(&Doc(), keys, trim), want) << "line " << line;
  };
  // The first key that holds text wins; order is the caller's.
  check({"text", "padded"}, Trim::kKeep, "a b", __LINE__);
  check({"padded", "text"}, Trim::kKeep, "  x\u3000", __LINE__);
  // Trimming also drops the ideographic space U+3000, not just ASCII blanks.
  check({"padded", "text"}, Trim::kSpace, "x", __LINE__);
  // Empty strings are passed over either way.
  check({"empty", "text"}, Trim::kKeep, "a b", __LINE__);
  check({"empty", "text"}, Trim::kSpace, "a b", __LINE__);
  // White space only is text when kept, empty when trimmed.
  check({"blank", "text"}, Trim::kKeep, " \t\n", __LINE__);
  check({"blank", "text"}, Trim::kSpace, "a b", __LINE__);
  check({"uni"}, Trim::kKeep, "\u00a0", __LINE__);
  check({"uni"}, Trim::kSpace, "", __LINE__);
  // Numbers, booleans, null, objects and lists are not text.
  check({"num", "float", "yes", "no", "nil", "obj", "list", "text"}, Trim::kKeep, "a b", __LINE__);
  check({"num", "float", "yes", "nil", "obj", "list"}, Trim::kSpace, "", __LINE__);
  // Nothing found.
  check({"missing", "empty"}, Trim::kKeep, "", __LINE__);
  check({}, Trim::kKeep, "", __LINE__);
  EXPECT_EQ(FirstTextOf(nullptr, {"text"}, Trim::kKeep), "");
  EXPECT_EQ(FirstTextOf(Value(7), {"text"}, Trim::kSpace), "");
}

TEST(MembersTest, KindReaders) {
  struct Case {
    std::string_view key;
    bool member, object, list, flag;
  };
  const std::vector<Case> cases = {
      {"obj", true, true, false, false},
      {"list", true, false, true, false},
      {"yes", true, false, false, true},
      {"no", true, false, false, false},
      {"text", true, false, false, false},
      {"num", true, false, false, false},
      {"nil", true, false, false, false},
      {"missing", false, false, false, false},
  };
  for (const Case& c : cases) {
    const Value* m = MemberOf(Doc(), c.key);
    EXPECT_EQ(m != nullptr, c.member) << c.key;
    if (m) {
      // Same address, so the reader points into the document instead of at a copy. The const
      // operator[] needs an existing key, hence the check before it.
      EXPECT_EQ(m, &Doc()[std::string(c.key)]) << c.key;
    }
    EXPECT_EQ(ObjectOf(Doc(), c.key) != nullptr, c.object) << c.key;
    EXPECT_EQ(ListOf(Doc(), c.key) != nullptr, c.list) << c.key;
    // False stands for "no", for other kinds and for a missing key alike.
    EXPECT_EQ(FlagOf(Doc(), c.key), c.flag) << c.key;
  }
  for (const Value& notObject : {Value(), Value("obj"), Value::array({Doc()})}) {
    EXPECT_EQ(MemberOf(notObject, "obj"), nullptr);
    EXPECT_EQ(ObjectOf(notObject, "obj"), nullptr);
    EXPECT_FALSE(FlagOf(notObject, "yes"));
  }
}

}  // namespace
}  // namespace drovan::json
