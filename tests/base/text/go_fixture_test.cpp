// The text rules against what Go printed for the same inputs
// (tests/fixtures/text/go_text.json, made by tests/fixtures/text/gen).
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <functional>
#include <map>

#include "base/json/json.h"
#include "base/text/fserror.h"
#include "base/text/strconv.h"
#include "base/text/strings.h"
#include "support/fixture.h"

namespace drovan::text {
namespace {

const json::Value& Fixture() {
  // Parsed on first use and then shared by the tests. A parse error counts as a failure and gives
  // an empty object.
  static const json::Value doc = [] {
    auto parsed = json::Parse(testsupport::ReadFixture("text/go_text.json"));
    if (!parsed.ok()) ADD_FAILURE() << parsed.error().Text();
    return parsed.ok() ? *parsed : json::Value::object();
  }();
  return doc;
}

TEST(GoFixture, FormatFloatMatchesStrconv) {
  const auto& cases = Fixture()["float"];
  ASSERT_FALSE(cases.empty());
  for (const auto& c : cases) {
    // The value travels as its 64 bits, so negative zero, infinities and NaN can be stored and no
    // decimal rounding comes between the two sides.
    double d = std::bit_cast<double>(c["bits"].get<uint64_t>());
    char fmt = c["fmt"].get<std::string>()[0];
    int prec = c["prec"];
    EXPECT_EQ(FormatFloat(d, fmt, prec), c["out"].get<std::string>())
        << "value " << c["bits"] << " fmt " << fmt << " prec " << prec;
  }
}

TEST(GoFixture, StringFunctionsMatchGo) {
  // Each key is the name of a fixture section and each function the one under test for it. Two
  // sections go through Quote, since both recorded forms must come out the same. Widths and limits
  // are fixed here and must agree with the fixture.
  const std::map<std::string, std::function<std::string(const std::string&)>> fns = {
      {"quote", [](const std::string& s) { return Quote(s); }},
      {"q_verb", [](const std::string& s) { return Quote(s); }},
      {"upper", [](const std::string& s) { return ToUpper(s); }},
      {"lower", [](const std::string& s) { return ToLower(s); }},
      {"trim", [](const std::string& s) { return TrimSpace(s); }},
      {"pad_right_8", [](const std::string& s) { return PadRight(s, 8); }},
      {"pad_left_8", [](const std::string& s) { return PadLeft(s, 8); }},
      {"trunc_3", [](const std::string& s) { return Truncate(s, 3); }},
  };
  for (const auto& [name, fn] : fns) {
    const auto& cases = Fixture()[name];
    ASSERT_FALSE(cases.empty()) << name;
    for (const auto& c : cases) {
      // Texts are stored as hex because a JSON string cannot hold bytes that are not valid UTF-8.
      std::string in = testsupport::FromHex(c["in"]);
      EXPECT_EQ(fn(in), testsupport::FromHex(c["out"])) << name << " of " << Quote(in);
    }
  }
}

TEST(GoFixture, ErrnoTextsMatchSyscall) {
  for (const auto& c : Fixture()["errno"]) {
    // The number is stored as a string, and its meaning depends on the platform the fixture was
    // made on.
    int err = std::stoi(c["in"].get<std::string>());
    EXPECT_EQ(ErrnoText(err), c["out"].get<std::string>()) << "errno " << err;
  }
  EXPECT_EQ(PathError("open", "etl.go", ENOENT).Text(), Fixture()["path_error"].get<std::string>());
}

}  // namespace
}  // namespace drovan::text
