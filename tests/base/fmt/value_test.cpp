// The default text form of JSON values: what Go's %v printed for the same
// values decoded into interface{} (the "value" cases of
// tests/fixtures/text/go_text.json, made by tests/fixtures/text/gen).
#include "base/fmt/value.h"

#include <gtest/gtest.h>

#include "base/json/json.h"
#include "base/text/strconv.h"
#include "support/fixture.h"

namespace drovan::fmt {
namespace {

TEST(GoFixture, ValueFormMatchesGoPercentV) {
  auto doc = json::Parse(testsupport::ReadFixture("text/go_text.json"));
  ASSERT_TRUE(doc.ok()) << doc.error().Text();
  const auto& cases = (*doc)["value"];
  ASSERT_FALSE(cases.empty());
  for (const auto& c : cases) {
    std::string in = c["in"];
    auto v = json::Parse(in);
    ASSERT_TRUE(v.ok()) << in;
    EXPECT_EQ(FormatValue(*v), c["out"].get<std::string>()) << in;
    auto ordered = json::ParseOrdered(in);
    ASSERT_TRUE(ordered.ok()) << in;
    EXPECT_EQ(FormatValue(*ordered), c["out"].get<std::string>()) << in;
  }
}

TEST(Value, IntegersPrintAsGoFloat64) {
  json::Value id = static_cast<int64_t>(1234567890123456789);
  EXPECT_EQ(FormatValue(id), "1.2345678901234568e+18");
  EXPECT_EQ(FormatValue(json::Value(static_cast<uint64_t>(18446744073709551615u))), "1.8446744073709552e+19");
  EXPECT_EQ(FormatValue(json::Value(nullptr)), "<nil>");
  EXPECT_EQ(text::FormatFloat(1.5e6), "1.5e+06");
}

}  // namespace
}  // namespace drovan::fmt
