#include <gtest/gtest.h>

#include "pkg/clifetch/apierror.h"

namespace drovan::pkg::clifetch {
namespace {

APIError Api(int64_t code, std::string status = "", int64_t business = 0, std::string message = "",
             std::string method = "", std::string path = "") {
  APIError e;
  e.StatusCode = code;
  e.Status = std::move(status);
  e.BusinessStatus = business;
  e.Message = std::move(message);
  e.Method = std::move(method);
  e.Path = std::move(path);
  return e;
}

Error ApiErr(const APIError& e) {
  auto p = std::make_shared<APIError>(e);
  return Error::WithDetail(p->Error(), p);
}

TEST(ExtractStructuredError, SplitsLines) {
  const std::string line = R"(KESTRUM_API_ERROR_V1:{"statusCode":404,"status":"404 Not Found","businessStatus":1002,)"
                           R"("message":"not found","method":"GET","path":"/api/etl/7","details":{"k":[1,2]},)"
                           R"("source":"gateway","extra":true})";
  struct Case {
    std::string name, in, rest;
    bool found;
  } cases[] = {
      {"no prefix: unchanged", "Error: boom\n  indented\n", "Error: boom\n  indented\n", false},
      {"line alone", line, "", true},
      {"with human text", "Error: boom\n" + line + "\nmore\n", "Error: boom\nmore\n", true},
      {"preceded by spaces", "a\n   " + line + "  \nb", "a\nb", true},
      {"two lines: first taken, both dropped",
       line + "\n" + R"(KESTRUM_API_ERROR_V1:{"statusCode":500})" + "\nc", "c", true},
      {"prefix after other text stays", "note: " + line, "note: " + line, false},
      {"no JSON object after prefix stays", "KESTRUM_API_ERROR_V1: not json\nx",
       "KESTRUM_API_ERROR_V1: not json\nx", false},
      {"wrong type stays", R"(KESTRUM_API_ERROR_V1:{"statusCode":"404"})", R"(KESTRUM_API_ERROR_V1:{"statusCode":"404"})",
       false},
      {"array stays", "KESTRUM_API_ERROR_V1:[1]", "KESTRUM_API_ERROR_V1:[1]", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StructuredSplit s = ExtractStructuredError(c.in);
    EXPECT_EQ(s.rest, c.rest);
    ASSERT_EQ(s.api != nullptr, c.found);
    if (c.found) {
      EXPECT_EQ(s.api->StatusCode, 404);
    }
  }
  StructuredSplit s = ExtractStructuredError(line);
  ASSERT_TRUE(s.api);
  EXPECT_EQ(s.api->Status, "404 Not Found");
  EXPECT_EQ(s.api->BusinessStatus, 1002);
  EXPECT_EQ(s.api->Message, "not found");
  EXPECT_EQ(s.api->Method, "GET");
  EXPECT_EQ(s.api->Path, "/api/etl/7");
  EXPECT_EQ(s.api->Details, R"({"k":[1,2]})");
  EXPECT_EQ(s.api->Source, "gateway");
}

TEST(ToAPIError, KeysMatchIgnoringCaseAndNullsAreSkipped) {
  auto e = ToAPIError(json::Parse(R"({"StatusCode":401,"MESSAGE":"denied","status":null})").value());
  ASSERT_TRUE(e.ok()) << e.error().Text();
  EXPECT_EQ(e->StatusCode, 401);
  EXPECT_EQ(e->Message, "denied");
  EXPECT_FALSE(ToAPIError(json::Parse(R"({"statusCode":1.5})").value()).ok());
  EXPECT_FALSE(ToAPIError(json::Parse(R"({"businessStatus":true})").value()).ok());
  EXPECT_FALSE(ToAPIError(json::Parse(R"({"statusCode":99999999999999999999})").value()).ok());
}

TEST(CleanCLIStderr, Table) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"Error: boom\nUsage:\n  kestrum fetch\n", "boom"},
      {"\n  Error: boom  \n", "boom"},
      {"Error:  two spaces", " two spaces"},
      {"Error:boom", "Error:boom"},
      {"Usage: at start\nUsage: again", "Usage: at start"},
      {"\u3000 boom \u00a0", "boom"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(CleanCLIStderr(c.in), c.out) << c.in;
}

TEST(APIError, SummaryText) {
  struct Case {
    APIError e;
    std::string want;
  } cases[] = {
      {Api(404, "404 Not Found", 1002, "not found", "GET", "/api/etl/7"),
       "API 404 Not Found (GET /api/etl/7): businessStatus=1002, message=not found"},
      {Api(500), "API 500"},
      {Api(500, "500 Internal Server Error"), "API 500 Internal Server Error"},
      {Api(500, "  Server Error "), "API 500 Server Error"},
      {Api(400, "400"), "API 400"},
      {Api(401, "", 0, "", "GET", ""), "API 401"},
      {Api(0, "", 5001), "API 0: businessStatus=5001"},
      {Api(403, "", 0, "denied"), "API 403: message=denied"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.e.SummaryText(), c.want);
  APIError with_text = Api(404);
  with_text.text = "CLI fetch 失败 (GET /x): API 404";
  EXPECT_EQ(with_text.Error(), "CLI fetch 失败 (GET /x): API 404");
  EXPECT_EQ(Api(404).Error(), "API 404");
}

TEST(NewFetchFailure, FrameAndDetail) {
  Error plain = NewFetchFailure("fetch upload", "POST", "/api/u", "boom", nullptr);
  EXPECT_EQ(plain.Text(), "CLI fetch upload 失败 (POST /api/u): boom");
  EXPECT_EQ(AsAPIError(plain), nullptr);
  Error api = NewFetchFailure("fetch", "GET", "/api/etl/7", "", std::make_shared<APIError>(Api(500)));
  EXPECT_EQ(api.Text(), "CLI fetch 失败 (GET /api/etl/7): API 500");
  Error wrapped = Error::Wrap("读取失败", api);
  ASSERT_NE(AsAPIError(wrapped), nullptr);
  EXPECT_EQ(AsAPIError(wrapped)->Error(), api.Text());
}

TEST(NewFetchFailure, KeepsTheMessageAsTheCompanionWroteIt) {
  // The platform's error body must stay readable (extractBIErrorMessage) and
  // control characters are escaped only where the text is printed.
  const std::string body = "API 400 Bad Request: {\r\n  \"error\": {\"message\": \"名称重复\"}\r\n}";
  const std::string shown = "CLI fetch 失败 (POST /api/directory): " + body;
  EXPECT_EQ(NewFetchFailure("fetch", "POST", "/api/directory", body, nullptr).Text(), shown);
  Error api = NewFetchFailure("fetch", "POST", "/api/directory", body, std::make_shared<APIError>(Api(400)));
  EXPECT_EQ(api.Text(), shown);
  EXPECT_EQ(AsAPIError(api)->Error(), shown);
  EXPECT_EQ(NewFetchFailure("fetch", "GET", "/x",
                            "\x1b]0;t\x07\xc2\x9b"
                            "2J",
                            nullptr)
                .Text(),
            "CLI fetch 失败 (GET /x): \x1b]0;t\x07\xc2\x9b"
            "2J");
}

TEST(HasHTTPStatus, Table) {
  struct Case {
    std::string name;
    Error err;
    std::vector<int64_t> codes;
    bool want;
  } cases[] = {
      {"no error", Error(), {404}, false},
      {"no codes", Error::New("API 404"), {}, false},
      {"typed code decides", ApiErr(Api(404, "", 0, "401 unauthorized")), {401, 403}, false},
      {"typed code matches", Error::Wrap("w", ApiErr(Api(403))), {401, 403}, true},
      {"typed zero falls back to text", ApiErr(Api(0, "", 0, "upstream http 401")), {401}, true},
      {"api prefix", Error::New("CLI fetch 失败 (GET /x): API 401 Unauthorized"), {401}, true},
      {"http prefix, no right boundary", Error::New("got HTTP 4040"), {404}, true},
      {"reason phrase", Error::New("server said 404 NOT FOUND"), {404}, true},
      {"reason phrase needs a left boundary", Error::New("code 1404 not found"), {404}, false},
      {"reason phrase later with boundary", Error::New("1404 not found, then 404 not found"), {404}, true},
      {"status code text any case", Error::New("unexpected Status Code 403"), {403}, true},
      {"status json", Error::New(R"(reply {"status" : 401})"), {401}, true},
      {"status assign", Error::New("status=503 retry"), {503}, true},
      {"second of several matches", Error::New("status=500 then status=502"), {502}, true},
      {"business text is not http", Error::New("BI API 错误 (404)"), {404}, false},
      {"huge number skipped", Error::New("status=99999999999999999999999 status=401"), {401}, true},
      {"other code", Error::New("API 500"), {404}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(HasHTTPStatus(c.err, c.codes), c.want) << c.name;
}

TEST(HasStructuredHTTPStatus, ReadsTheStructuredCodeOnly) {
  struct Case {
    std::string name;
    Error err;
    bool want;
  } cases[] = {
      {"no error", Error(), false},
      {"structured 401", ApiErr(Api(401)), true},
      {"structured 403 wrapped twice", Error::Wrap("a", Error::Wrap("b", ApiErr(Api(403)))), true},
      {"structured 404 whose message says 401", ApiErr(Api(404, "", 0, "API 401 Unauthorized")), false},
      {"structured without a code", ApiErr(Api(0, "", 0, "http 401")), false},
      {"task message quoting a 403", Error::New("ETL f1 执行失败: 读取外部数据源失败: HTTP 403 Forbidden (oss://b/a.csv)"),
       false},
      {"status json in a text", Error::New(R"(CLI fetch 失败 (GET /x): {"status": 401})"), false},
      {"api prefix in a text", Error::New("CLI fetch 失败 (GET /x): API 401 Unauthorized"), false},
      {"structured cause of a rebuilt text", Error::WithCause("父目录不存在", ApiErr(Api(401))), true},
  };
  for (const auto& c : cases) EXPECT_EQ(HasStructuredHTTPStatus(c.err, {401, 403}), c.want) << c.name;
}

TEST(HasBusinessStatus, Table) {
  struct Case {
    std::string name;
    Error err;
    std::vector<int64_t> codes;
    bool want;
  } cases[] = {
      {"no error", Error(), {1002}, false},
      {"no codes", Error::New("businessStatus=1002"), {}, false},
      {"typed code decides", ApiErr(Api(404, "", 1002, "status=5001")), {5001}, false},
      {"typed code matches", ApiErr(Api(404, "", 1002)), {5001, 1002}, true},
      {"typed zero falls back to text", ApiErr(Api(404, "", 0, "bi api 错误 (5001)")), {5001}, true},
      {"summary text", Error::New("CLI fetch 失败 (GET /x): API 404 (GET /x): businessStatus=1002, message=m"), {1002}, true},
      {"bi api error any case", Error::New("BI API 错误 (5001): 任务不存在"), {5001}, true},
      {"status json", Error::New(R"({"status":40001})"), {40001}, true},
      {"status code text is http only", Error::New("status code 1002"), {1002}, false},
      {"api prefix is http only", Error::New("API 1002"), {1002}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(HasBusinessStatus(c.err, c.codes), c.want) << c.name;
}

}  // namespace
}  // namespace drovan::pkg::clifetch
