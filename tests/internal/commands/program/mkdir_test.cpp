// mkdir and mkdir-pair through the program, against the fake companion.
#include "internal/commands/program/program.h"

namespace drovan::testprogram {
namespace {

using testtools::Answer;
using testtools::FakeKestrum;

// Runs the built drovan against a fake client whose answers are queued before the run, then
// compares the exit status, both output streams and the requests the fake recorded. mkdir writes
// its progress and result to standard output, while mkdir-pair keeps that stream empty and reports
// on standard error. The refusal below serves both commands: the platform's JSON follows an
// "Error: API 400" prefix, and the expected texts keep only its inner message.
const char kRefusal[] = "Error: API 400 Bad Request: {\"error\":{\"code\":4001,\"message\":\"父目录不存在\"}}\n";

TEST(Mkdir, CreatesEachTypeAndPrintsIdLinkAndHint) {
  struct Case {
    std::string type;
    std::string reply;
    std::string link;
  };
  // The new id is accepted at the top level or one level down under "response". The type decides
  // the link path: data-flow for ETL, data-sets for DATA_SET.
  const Case cases[] = {
      {"ETL", R"({"dirId":"n1"})", kBaseURL + "/data-center/data-flow/n1"},
      {"DATA_SET", R"({"response":{"dirId":"n1"}})", kBaseURL + "/data-center/data-sets/n1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    FakeKestrum fake;
    fake.On("POST", "/api/directory", Answer::Ok(c.reply));
    Ran r = RunDrovan(fake, {"mkdir", " 日报 <a&b> ", "--parent", "p1", "--type", c.type});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, kNotice);
    // The name is echoed as typed, blanks included: after "名称:" come five padding spaces and then
    // the name's own leading blank, six in all.
    EXPECT_EQ(r.out, "正在创建目录 \" 日报 <a&b> \" (类型: " + c.type +
                         ", 父目录: p1) ...\n"
                         "\n目录创建成功:\n"
                         "  名称:      日报 <a&b> \n"
                         "  目录 ID:  n1\n"
                         "  类型:     " +
                         c.type +
                         "\n"
                         "  父目录:   p1\n"
                         "  链接:     " +
                         c.link +
                         "\n"
                         "\n可在 create 命令中使用此目录 ID:\n"
                         "  drovan create --name \"ETL名称\" --parent-dir n1\n");
    // ASSERT ends the test on a wrong count, because Calls()[0] below needs a recorded call.
    ASSERT_EQ(Requests(fake), std::vector<std::string>{"POST /api/directory"});
    EXPECT_EQ(fake.Calls()[0].Args(), (std::vector<std::string>{"fetch", "POST", "/api/directory", "--stdin"}));
    EXPECT_EQ(BodyOf(fake, "POST /api/directory"),
              "{\"dirType\":\"" + c.type + "\",\"name\":\" 日报 \\u003ca\\u0026b\\u003e \",\"parentDirId\":\"p1\"}");
  }
}

TEST(Mkdir, UnknownTypeIsRefusedBeforeAnyRequest) {
  FakeKestrum fake;
  // The type match is case-sensitive, so lower-case etl is refused. The refusal also comes before
  // the environment notice, which is why standard error holds the error alone.
  Ran r = RunDrovan(fake, {"mkdir", "ODS", "--parent", "p1", "--type", "etl"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: 不支持的目录类型: etl，仅支持 ETL 或 DATA_SET\n");
  EXPECT_TRUE(fake.Calls().empty());
}

TEST(Mkdir, FailuresShowThePlatformMessageOrTheReply) {
  struct Case {
    std::string name;
    Answer answer;
    std::string error;
  };
  // A message inside the platform's JSON wins over the raw client error, and its control
  // characters are printed as escapes, so U+001B becomes \x1b. Only one "response" level is
  // unwrapped: with dirId under response.data the lookup fails and the unwrapped part is shown.
  const Case cases[] = {
      {"platform message", Answer::Fail(kRefusal), "Error: 创建目录失败: 父目录不存在\n"},
      // A body with CRLF line ends, as some platforms send it.
      {"platform message in a CRLF body",
       Answer::Fail("Error: API 400 Bad Request: {\r\n  \"error\": {\r\n    \"message\": \"名称重复\"\r\n  }\r\n}\r\n"),
       "Error: 创建目录失败: 名称重复\n"},
      {"control characters of the message",
       Answer::Fail(R"(Error: API 400 Bad Request: {"error":{"message":"名称\u001b]0;x\u0007重复\r"}})"),
       "Error: 创建目录失败: 名称\\x1b]0;x\\x07重复\\r\n"},
      {"other failure", Answer::Fail("Error: connection refused\n"),
       "Error: 创建目录失败: CLI fetch 失败 (POST /api/directory): connection refused\n"},
      {"id one level too deep", Answer::Ok(R"({"response":{"data":{"dirId":"n1"}}})"),
       "Error: 创建目录失败：响应中缺少 dirId: map[data:map[dirId:n1]]\n"},
      {"not JSON", Answer::Ok("<html>"), "Error: 解析响应失败: 无法解析 JSON 响应（响应内容: \"<html>\"）\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeKestrum fake;
    fake.On("POST", "/api/directory", c.answer);
    // Without --type the directory is an ETL one, as the progress line below shows.
    Ran r = RunDrovan(fake, {"mkdir", "ODS", "--parent", "p1"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, kNotice + c.error);
    EXPECT_EQ(r.out, "正在创建目录 \"ODS\" (类型: ETL, 父目录: p1) ...\n");
  }
}

TEST(MkdirPair, ReportsEveryOutcomeOnStandardErrorOnly) {
  const std::string progress =
      "正在创建 ETL 目录 \"ODS\" (父目录: e0)...\n正在创建 DATA_SET 目录 \"ODS\" (父目录: d0)...\n\n";
  struct Case {
    std::string name;
    Answer etl, ds;
    int status;
    std::string report;
  };
  // One failed half does not undo or hide the other: the id that was created is still reported,
  // but the status is 1.
  const Case cases[] = {
      {"both created", Answer::Ok(R"({"dirId":"e1"})"), Answer::Ok(R"({"response":{"dirId":"d1"}})"), 0,
       "✓ 目录创建成功:\n  ETL 目录 ID:      e1\n  DATA_SET 目录 ID:  d1\n\n可直接用于 create 命令:\n"
       "  drovan create --name \"ETL名称\" --parent-dir e1 --output-parent-dir d1\n"},
      {"ETL parent refused", Answer::Fail(kRefusal), Answer::Ok(R"({"dirId":"d1"})"), 1,
       "⚠ ETL 目录创建失败: 父目录不存在\n✓ DATA_SET 目录创建成功: d1\nError: ETL 目录创建失败: 父目录不存在\n"},
      {"DATA_SET reply without id", Answer::Ok(R"({"dirId":"e1"})"), Answer::Ok(R"({"dirId":""})"), 1,
       "✓ ETL 目录创建成功: e1\n⚠ DATA_SET 目录创建失败: 响应中缺少 dirId\n"
       "Error: DATA_SET 目录创建失败: 响应中缺少 dirId\n"},
      {"both failed", Answer::Fail(kRefusal), Answer::Ok("[]"), 1,
       "Error: 两棵目录树均创建失败:\n  ETL: 父目录不存在\n  DATA_SET: 解析响应失败: 无法解析 JSON 响应（响应内容: \"[]\"）\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeKestrum fake;
    // Two answers on one route are used up in the order they were added, the first for the ETL
    // request and the second for DATA_SET.
    fake.On("POST", "/api/directory", c.etl).On("POST", "/api/directory", c.ds);
    Ran r = RunDrovan(fake, {"mkdir-pair", "ODS", "--etl-parent", "e0", "--ds-parent", "d0"});
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, kNotice + progress + c.report);
    auto calls = fake.Calls();
    // Two calls in every case show that the DATA_SET request is sent even after the ETL one was
    // refused.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].stdin_text, R"({"dirType":"ETL","name":"ODS","parentDirId":"e0"})");
    EXPECT_EQ(calls[1].stdin_text, R"({"dirType":"DATA_SET","name":"ODS","parentDirId":"d0"})");
  }
}

}  // namespace
}  // namespace drovan::testprogram
