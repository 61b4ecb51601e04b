#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "pkg/clifetch/clifetch.h"
#include "pkg/clifetch/test_host.h"

namespace drovan::pkg::clifetch {
namespace {

using testtools::Answer;
using testtools::FakeKestrum;
using Strings = std::vector<std::string>;

BatchRequest Req(std::string method, std::string path, std::string body = "",
                 std::map<std::string, std::string> headers = {}, std::string output = "") {
  return {std::move(method), std::move(path), std::move(body), std::move(headers), std::move(output)};
}

std::string ResultText(const BatchResult& r) {
  return (r.Skipped ? "skipped " : "") + (r.Err ? "error: " + r.Err.Text() : "ok: " + r.Body);
}

Strings Texts(const std::vector<BatchResult>& rs) {
  Strings out;
  for (const auto& r : rs) out.push_back(ResultText(r));
  return out;
}

TEST(DoBatch, EmptyListStartsNoChild) {
  FakeKestrum fake;
  auto r = testing::FakeClient(fake)->DoBatch({}, true);
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->empty());
  EXPECT_TRUE(fake.Calls().empty());
}

TEST(DoBatch, WireLinesAndResults) {
  FakeKestrum fake;
  fake.On("GET", "/api/data/1", Answer::Ok("{\"id\":1}\n"));
  fake.On("POST", "/api/data/query", Answer::Fail("Error: bad <query>\n"));
  fake.On("GET", "/api/data/3", Answer::Fail("").ApiError({{"statusCode", 404}, {"businessStatus", 1002}}));
  fake.On("GET", "/api/file", Answer::Ok("file"));
  auto c = testing::FakeClient(fake, {}, "",
                               {WithRequestMetadata("drovan", "etl.preview"),
                                [](ClientConfig& cfg) { cfg.headers = {{"X-B", "d"}, {"X-A", "d"}}; }});
  const std::string out = fake.Dir() + "/f.out";
  auto r = c->DoBatch({Req("GET", "/api/data/1"), Req("POST", "/api/data/query", "{\"q\":\"a<b & c>d\"}", {{"X-A", "call"}}),
                       Req("get", "/api/data/3", "{}"), Req("GET", "/api/file", "", {}, out)},
                      false);
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_EQ(Texts(*r), (Strings{"ok: {\"id\":1}\n", "error: CLI fetch 失败 (POST /api/data/query): bad <query>",
                                "error: CLI fetch 失败 (GET /api/data/3): unknown batch error", "ok: "}));
  EXPECT_TRUE(HasHTTPStatus((*r)[2].Err, {404}));
  EXPECT_TRUE(HasBusinessStatus((*r)[2].Err, {1002}));
  ASSERT_NE(AsAPIError((*r)[2].Err), nullptr);
  EXPECT_EQ(AsAPIError((*r)[2].Err)->Error(), (*r)[2].Err.Text());
  std::ifstream in(out);
  std::stringstream file;
  file << in.rdbuf();
  EXPECT_EQ(file.str(), "file");

  auto calls = fake.Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].Args(), (Strings{"fetch", "--batch"}));
  EXPECT_EQ(calls[0].Env("KESTRUM_USAGE_STATS"), "0");
  EXPECT_EQ(calls[0].Env("MORWEN_REQUEST_COMMAND"), "etl.preview");
  EXPECT_EQ(calls[0].StdinLines(),
            (Strings{
                R"({"id":"1","method":"GET","path":"/api/data/1","headers":{"X-A":"d","X-B":"d"}})",
                R"({"id":"2","method":"POST","path":"/api/data/query","body":"{\"q\":\"a\u003cb \u0026 c\u003ed\"}","headers":{"X-A":"call","X-B":"d"}})",
                R"({"id":"3","method":"get","path":"/api/data/3","body":"{}","headers":{"X-A":"d","X-B":"d"}})",
                R"({"id":"4","method":"GET","path":"/api/file","headers":{"X-A":"d","X-B":"d"},"output":")" + out +
                    R"("})",
            }));
  EXPECT_EQ(calls[0].stdin_text.back(), '\n');
}

TEST(DoBatch, StopOnErrorInsideABatchChild) {
  FakeKestrum fake;
  fake.On("GET", "/api/a", Answer::Ok("a"));
  fake.On("GET", "/api/b", Answer::Fail("Error: no b"));
  fake.On("GET", "/api/c", Answer::Ok("c"));
  auto r = testing::FakeClient(fake)->DoBatch({Req("GET", "/api/a"), Req("GET", "/api/b"), Req("GET", "/api/c")}, true);
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_EQ(Texts(*r), (Strings{"ok: a", "error: CLI fetch 失败 (GET /api/b): no b",
                                "skipped error: CLI fetch 失败 (GET /api/c): skipped"}));
  EXPECT_EQ(fake.Calls().at(0).Args(), (Strings{"fetch", "--batch", "--stop-on-error"}));
}

TEST(DoBatch, ProtocolAndRunErrors) {
  const Strings three_ok = {R"({"id":"1","ok":true})", R"({"id":"2","ok":true})", R"({"id":"3","ok":true})"};
  struct Case {
    std::string name;
    Answer batch_call;
    std::string want;  // error text, or "ok:" + number of results
  } cases[] = {
      {"second id wrong", Answer::Ok(R"({"id":"1","ok":true})"
                                     "\n"
                                     R"({"id":"3","ok":true})"
                                     "\n"),
       "CLI fetch --batch 协议错误: 第 2 个响应 id=\"3\"，期望 \"2\""},
      {"missing id", Answer::Ok(R"({"ok":true})"), "CLI fetch --batch 协议错误: 第 1 个响应 id=\"\"，期望 \"1\""},
      {"two values for three", Answer::Ok(three_ok[0] + "\n" + three_ok[1] + "\n"),
       "CLI fetch --batch 协议错误: 期望 3 个响应，只收到 2 个"},
      {"nothing at all", Answer::Ok(" \n"), "CLI fetch --batch 协议错误: 期望 3 个响应，只收到 0 个"},
      {"four values, one ignored",
       Answer::Ok(three_ok[0] + three_ok[1] + "\n\n  " + three_ok[2] + R"({"id":"9"} trailing junk)"), "ok:3"},
      {"values across lines", Answer::Ok("{\"id\":\n\"1\",\"ok\":true}\n[1] " + three_ok[2]),
       "CLI fetch --batch 协议错误: 解析第 2 个响应失败: json: cannot unmarshal array into batchWireResponse"},
      {"bad value", Answer::Ok(three_ok[0] + "\n{oops}\n"), "CLI fetch --batch 协议错误: 解析第 2 个响应失败: "},
      {"id of wrong type", Answer::Ok(R"({"id":1,"ok":true})"),
       "CLI fetch --batch 协议错误: 解析第 1 个响应失败: json: cannot unmarshal number into field "
       "batchWireResponse.id of type string"},
      {"child fails with text", Answer::Fail("Error: not signed in\nUsage: x"), "CLI fetch --batch 失败: not signed in"},
      {"child fails silently", Answer::Fail("", 2), "CLI fetch --batch 失败: exit status 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeKestrum fake;
    fake.BatchCall(c.batch_call);
    auto r = testing::FakeClient(fake)->DoBatch({Req("GET", "/a"), Req("GET", "/b"), Req("GET", "/c")}, false);
    if (c.want.rfind("ok:", 0) == 0) {
      ASSERT_TRUE(r.ok()) << r.error().Text();
      EXPECT_EQ(std::to_string(r->size()), c.want.substr(3));
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().Text().substr(0, c.want.size()), c.want);
    }
    EXPECT_EQ(fake.Calls().size(), 1u);
  }
}

TEST(DoBatch, CompanionWithoutBatchModeFallsBackAndIsRemembered) {
  FakeKestrum fake;
  fake.RefuseBatch();
  fake.Default(Answer::Ok("r\n").Repeat());
  const std::string bin = fake.Install("kestrum");
  auto c = testing::FakeClient(fake, {}, bin);
  auto first = c->DoBatch({Req("GET", "/api/a"), Req("POST", "/api/b", "{}", {{"h", "v"}})}, false);
  ASSERT_TRUE(first.ok()) << first.error().Text();
  EXPECT_EQ(Texts(*first), (Strings{"ok: r", "ok: r"}));
  auto calls = fake.Calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].Args(), (Strings{"fetch", "--batch"}));
  EXPECT_EQ(calls[1].Args(), (Strings{"fetch", "GET", "/api/a"}));
  EXPECT_EQ(calls[2].Args(), (Strings{"fetch", "POST", "/api/b", "--stdin", "--header", "h=v"}));
  EXPECT_EQ(calls[2].stdin_text, "{}");

  // A second batch of the process, even from a new handle, starts no batch child.
  fake.ClearLog();
  auto again = testing::FakeClient(fake, {}, bin)->DoBatch({Req("GET", "/api/c")}, true);
  ASSERT_TRUE(again.ok());
  calls = fake.Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].Args(), (Strings{"fetch", "GET", "/api/c"}));
}

TEST(DoBatch, FallbackStopOnErrorSkipsTheRest) {
  for (bool stop : {true, false}) {
    SCOPED_TRACE(stop);
    FakeKestrum fake;
    fake.RefuseBatch();
    fake.On("GET", "/api/2", Answer::Fail("Error: two failed\n"));
    fake.Default(Answer::Ok("fine").Repeat());
    auto c = testing::FakeClient(fake, {}, fake.Install("kestrum-lite"));
    auto r = c->DoBatch({Req("GET", "/api/1"), Req("GET", "/api/2"), Req("get", "/api/3"), Req("GET", "/api/4")}, stop);
    ASSERT_TRUE(r.ok()) << r.error().Text();
    if (stop) {
      EXPECT_EQ(Texts(*r),
                (Strings{"ok: fine", "error: CLI fetch 失败 (GET /api/2): two failed",
                         "skipped error: CLI fetch 失败 (GET /api/3): skipped: aborted after request 2 failed "
                         "(--stop-on-error)",
                         "skipped error: CLI fetch 失败 (GET /api/4): skipped: aborted after request 2 failed "
                         "(--stop-on-error)"}));
      EXPECT_EQ(fake.Calls().size(), 1u + 2);
    } else {
      EXPECT_EQ(Texts(*r), (Strings{"ok: fine", "error: CLI fetch 失败 (GET /api/2): two failed", "ok: fine",
                                    "ok: fine"}));
      EXPECT_EQ(fake.Calls().size(), 1u + 4);
    }
  }
}

TEST(DoBatch, ConcurrentBatchesAgainstACompanionWithoutBatchMode) {
  FakeKestrum fake;
  fake.RefuseBatch();
  fake.Default(Answer::Ok("r").Repeat());
  auto c = testing::FakeClient(fake, {}, fake.Install("kestrum"));
  std::vector<Result<std::vector<BatchResult>>> results(4, Error::New("not run"));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] { results[t] = c->DoBatch({Req("GET", "/api/" + std::to_string(t))}, true); });
  for (auto& th : threads) th.join();
  for (const auto& r : results) {
    ASSERT_TRUE(r.ok()) << r.error().Text();
    EXPECT_EQ(Texts(*r), (Strings{"ok: r"}));
  }
  // Every batch ran its request; at most one batch child per thread was tried.
  int batch_children = 0, requests = 0;
  for (const auto& call : fake.Calls()) (call.Args()[1] == "--batch" ? batch_children : requests)++;
  EXPECT_EQ(requests, 4);
  EXPECT_GE(batch_children, 1);
  EXPECT_LE(batch_children, 4);
}

TEST(BatchFlagUnsupported, Signs) {
  EXPECT_TRUE(BatchFlagUnsupported("UNKNOWN FLAG: --batch"));
  EXPECT_TRUE(BatchFlagUnsupported("unknown shorthand flag: 'b' in -b"));
  EXPECT_TRUE(BatchFlagUnsupported("accepts between 2 and 3 arg(s), received 1"));
  EXPECT_FALSE(BatchFlagUnsupported("unknown flag: --stop-on-error"));
  EXPECT_FALSE(BatchFlagUnsupported(""));
}

}  // namespace
}  // namespace drovan::pkg::clifetch
