#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/commands/support/replies.h"

namespace drovan::commands {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

json::Value J(const char* text) {
  auto v = json::Parse(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? *v : json::Value();
}

TEST(RepliesTest, UnwrapEvalResult) {
  struct Case {
    const char* reply;
    const char* want;  // nullptr: fails
  };
  const Case cases[] = {
      {R"({"a":1,"b":[true]})", R"({"a":1,"b":[true]})"},
      {R"( "{\"a\":1,\"b\":[true]}" )", R"({"a":1,"b":[true]})"},  // one level of quoting
      {"null", "{}"},
      {R"("null")", "{}"},
      {R"({"id":12345678901234567890})", R"({"id":12345678901234567890})"},
      {"[1,2]", nullptr},
      {"", nullptr},
      {"42", nullptr},
      {R"("[1]")", nullptr},
      {R"("\"{}\"")", nullptr},  // two levels of quoting
      {"{\"a\":1} trailing", nullptr},
  };
  for (const Case& c : cases) {
    auto got = unwrapEvalResult(c.reply);
    if (c.want == nullptr) {
      ASSERT_FALSE(got.ok()) << c.reply;
      EXPECT_EQ(got.error().Text(), "无法解析 JSON 响应" + replyHead(c.reply)) << c.reply;
      EXPECT_FALSE(got.error().Cause());
    } else {
      ASSERT_TRUE(got.ok()) << c.reply;
      EXPECT_EQ(*got, J(c.want)) << c.reply;
    }
  }
}

// What a failure shows of a reply that is no JSON: all of a short one, the
// first 200 bytes of a long one, escaped so no control character is printed.
TEST(RepliesTest, ReplyHead) {
  const std::string page = "<html>" + std::string(194, 'x') + "</html>";
  struct Case {
    std::string reply, want;
  } cases[] = {
      {"", "（响应为空）"},
      {"[1,2]", "（响应内容: \"[1,2]\"）"},
      {"bad\x1b[2J\r\n", "（响应内容: \"bad\\x1b[2J\\r\\n\"）"},
      {page, "（响应前 200 字节: \"<html>" + std::string(194, 'x') + "\"）"},
      {std::string(200, 'y'), "（响应内容: \"" + std::string(200, 'y') + "\"）"},
      // "长" (three bytes) spans byte 200: left out whole, not shown as "\xe9".
      {std::string(199, 'z') + "长" + "<html>", "（响应前 200 字节: \"" + std::string(199, 'z') + "\"）"},
      {std::string(197, 'z') + "长" + "<html>", "（响应前 200 字节: \"" + std::string(197, 'z') + "长\"）"},
  };
  for (const Case& c : cases) EXPECT_EQ(replyHead(c.reply), c.want) << c.reply;
  EXPECT_EQ(unwrapEvalResult(page).error().Text(), "无法解析 JSON 响应" + cases[3].want);
}

TEST(RepliesTest, UnwrapResponseMember) {
  struct Case {
    const char* reply;
    const char* want;  // nullptr: fails
  };
  const Case cases[] = {
      {R"({"response":{"dirId":"d1"}})", R"({"dirId":"d1"})"},
      {R"({"response":{"data":{"dirId":"d1"}}})", R"({"data":{"dirId":"d1"}})"},  // one level only
      {R"({"response":"text","dirId":"d1"})", R"({"response":"text","dirId":"d1"})"},
      {R"({"data":{"dirId":"d1"}})", R"({"data":{"dirId":"d1"}})"},
      {R"("{\"response\":{\"a\":1}}")", R"({"a":1})"},
      {"[]", nullptr},
      // An error body that came with a successful exit is no record.
      {R"({"success":false,"message":"无权限"})", nullptr},
      {R"({"response":{"error":{"message":"无权限"}}})", nullptr},
      {R"({"error":null,"response":{"dirId":"d1"}})", R"({"dirId":"d1"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    auto got = unwrapResponseMember(c.reply);
    if (c.want == nullptr) {
      EXPECT_FALSE(got.ok());
      continue;
    }
    ASSERT_TRUE(got.ok()) << got.error().Text();
    EXPECT_EQ(*got, J(c.want));
  }
  EXPECT_EQ(unwrapResponseMember(R"({"success":false,"message":"无权限"})").error().Text(), "无权限");
}

TEST(RepliesTest, UnwrapEvalString) {
  EXPECT_EQ(unwrapEvalString(R"("a\nb\u4e2d")"), "a\nb中");
  EXPECT_EQ(unwrapEvalString(R"(  "x"  )"), "x");
  EXPECT_EQ(unwrapEvalString("plain text"), "plain text");
  EXPECT_EQ(unwrapEvalString("null"), "null");
  EXPECT_EQ(unwrapEvalString(R"({"a":"b"})"), R"({"a":"b"})");
  EXPECT_EQ(unwrapEvalString(R"("unterminated)"), R"("unterminated)");
}

TEST(RepliesTest, UnwrapAPIResponse) {
  struct Case {
    const char* in;
    const char* want;
  };
  const Case cases[] = {
      {R"({"response":{"data":{"x":1}}})", R"({"x":1})"},
      {R"({"response":"text","data":{"x":1}})", R"({"x":1})"},
      {R"({"data":[1],"k":2})", R"({"data":[1],"k":2})"},
      {R"({"response":{"data":{"response":{"y":2},"data":{"z":3}}}})", R"({"y":2})"},
      {R"({"data":{"response":{"data":{"deep":true}}}})", R"({"deep":true})"},
      {R"({"response":{},"data":{"x":1}})", "{}"},
      {R"({"k":"v"})", R"({"k":"v"})"},
  };
  for (const Case& c : cases) EXPECT_EQ(unwrapAPIResponse(J(c.in)), J(c.want)) << c.in;
}

TEST(RepliesTest, ReplyTextsReadUntrimmed) {
  EXPECT_EQ(json::FirstTextOf(J(R"({"name":"","showName":"展示"})"), {"name", "showName"}, json::Trim::kKeep), "展示");
  EXPECT_EQ(json::FirstTextOf(J(R"({"name":5})"), {"name", "showName"}, json::Trim::kKeep), "");
  EXPECT_EQ(json::FirstTextOf(J(R"({"name":" a ","showName":"b"})"), {"name", "showName"}, json::Trim::kKeep), " a ");
  EXPECT_EQ(json::FirstTextOf(J(R"({"name":null,"id":"7"})"), {"name", "id"}, json::Trim::kKeep), "7");
  EXPECT_EQ(json::FirstTextOf(J(R"(["name"])"), {"name"}, json::Trim::kKeep), "");
}

TEST(RepliesTest, ListHelpers) {
  const json::Value list = J(R"(["a","",3,null,{"k":1},"b",[],{"k":2}])");
  EXPECT_THAT(stringArray(list), ElementsAre("a", "b"));
  EXPECT_THAT(actionArray(list), ElementsAre(J(R"({"k":1})"), J(R"({"k":2})")));
  EXPECT_EQ(arrayLen(list), 8u);
  for (const char* notList : {"null", "{\"a\":[1]}", "\"abc\"", "3"}) {
    EXPECT_THAT(stringArray(J(notList)), IsEmpty()) << notList;
    EXPECT_THAT(actionArray(J(notList)), IsEmpty()) << notList;
    EXPECT_EQ(arrayLen(J(notList)), 0u) << notList;
  }
}

TEST(RepliesTest, ActionObjects) {
  EXPECT_THAT(actionObjects(J(R"({"actions":[{"id":"a"},1],"meta":[{"id":"m"}]})")), ElementsAre(J(R"({"id":"a"})")));
  EXPECT_THAT(actionObjects(J(R"({"actions":[],"meta":[{"id":"m"}]})")), IsEmpty());
  EXPECT_THAT(actionObjects(J(R"({"actions":"x","meta":[{"id":"m"}]})")), ElementsAre(J(R"({"id":"m"})")));
  EXPECT_THAT(actionObjects(J(R"({"meta":{"id":"m"}})")), IsEmpty());
  EXPECT_THAT(actionObjects(J("[]")), IsEmpty());
}

}  // namespace
}  // namespace drovan::commands
