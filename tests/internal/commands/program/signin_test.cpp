// The sign-in hint after a command's failure: given for the status code
// that the companion reports for a request, whichever command it reaches
// and however the command words its error, and never for a code that is
// only quoted in a text.
#include <functional>

#include "internal/commands/program/program.h"

namespace drovan::testprogram {
namespace {

using json::Value;
using testtools::Answer;
using testtools::FakeKestrum;

// Ends with a newline, so it can be compared as it stands with the tail of stderr.
const char kSignInAgain[] =
    "提示: 平台拒绝了认证（401/403），登录已失效或当前账号无权限。登录由 kestrum 负责：执行 kestrum auth login "
    "重新登录，有多个环境时用 kestrum auth use <profile> 选定（或设置 KESTRUM_PROFILE）；使用 kestrum-lite 时请更新 "
    "KESTRUM_BASE_URL / KESTRUM_TOKEN。然后重新执行本命令。\n";

// A refusal as the companion reports it: its human message ending with the
// platform's error body, and the structured line with the status code.
Answer Refused(int code, const std::string& message) {
  // Only 401 and 403 are meant as arguments, as anything but 401 is labelled Forbidden.
  // Refused(401, ...) gives the status "401 Unauthorized".
  const std::string status = std::to_string(code) + (code == 401 ? " Unauthorized" : " Forbidden");
  // The same refusal is told twice, as text for people and as fields. The hint has to depend on
  // the fields, because several commands drop the code from their error line.
  return Answer::Fail("Error: API " + status + ": {\"error\":{\"message\":\"" + message + "\"}}\n")
      .ApiError(Value{{"statusCode", code}, {"status", status}, {"message", message}});
}

// One empty directory under the root, the least that lets rmdir get past its lookup and on to the
// POST.
const char kETLTree[] =
    R"({"response":{"id":"root","name":"根","contents":[{"id":"empty","name":"空目录","contents":[]}]}})";
// Has to match the request down to the order of the parameters, or the search would go unanswered
// and the case would fail before the refusal it is about.
const char kEmptySearch[] =
    "/api/directory/ETL/search?dirId=empty&dirType=ETL&limit=500&offset=0&orderBy=fileType&permissionType=ALL"
    "&resourceOnly=true&searchCategory=ALL";

TEST(SignInHint, ComesFromTheReportedStatusCodeAlone) {
  struct Case {
    std::string name;
    std::function<std::vector<std::string>(FakeKestrum&)> setUp;  // answers; gives the arguments
    std::string error;                                            // the error line, unchanged by the hint ({DIR}: the fake's directory)
    // Whether stderr must end with the hint; when false it must end with the error line.
    bool hint;
  };
  // The cases come in contrasts: real refusals met at different steps of different commands, and
  // failures that merely mention 401 or 403 in their wording.
  const std::vector<Case> cases = {
      {"edit refused with 401",
       [](FakeKestrum& f) {
         // edit keeps the companion's text, so the code is visible in its error line.
         f.On("GET", "/api/etl/f1", Refused(401, "token expired"));
         return std::vector<std::string>{"edit", "f1", "--dir", f.Dir() + "/ws"};
       },
       "Error: 获取 ETL 失败: CLI fetch 失败 (GET /api/etl/f1): API 401 Unauthorized: "
       "{\"error\":{\"message\":\"token expired\"}}\n",
       true},
      {"edit answered 404 whose message quotes a 403",
       [](FakeKestrum& f) {
         // The structured status is 404 and only the message quotes a 403, so signing in again
         // would not help and no hint is due.
         f.On("GET", "/api/etl/f1",
              Answer::Fail("Error: 数据源返回 403 Forbidden\n")
                  .ApiError(Value{{"statusCode", 404}, {"status", "404 Not Found"}, {"message", "数据源返回 403 Forbidden"}}));
         return std::vector<std::string>{"edit", "f1", "--dir", f.Dir() + "/ws"};
       },
       "Error: 获取 ETL 失败: CLI fetch 失败 (GET /api/etl/f1): 数据源返回 403 Forbidden\n", false},
      {"edit failing with a status only in its text",
       [](FakeKestrum& f) {
         // No structured error is attached. A number in the text, even one that looks like a JSON
         // field, is not enough.
         f.On("GET", "/api/etl/f1", Answer::Fail("Error: upstream said {\"status\": 401}\n"));
         return std::vector<std::string>{"edit", "f1", "--dir", f.Dir() + "/ws"};
       },
       "Error: 获取 ETL 失败: CLI fetch 失败 (GET /api/etl/f1): upstream said {\"status\": 401}\n", false},
      {"mkdir refused with 401",
       [](FakeKestrum& f) {
         // The error line shows just "token expired" with no code in it, so the hint cannot have
         // been drawn from that line.
         f.On("POST", "/api/directory", Refused(401, "token expired"));
         return std::vector<std::string>{"mkdir", "ODS", "--parent", "p1"};
       },
       "Error: 创建目录失败: token expired\n", true},
      {"mkdir-pair with both refused",
       [](FakeKestrum& f) {
         // One refusal for each of the two trees. Both failures are listed in the error, yet the
         // hint must appear a single time.
         f.On("POST", "/api/directory", Refused(401, "token expired")).On("POST", "/api/directory", Refused(401, "token expired"));
         return std::vector<std::string>{"mkdir-pair", "ODS", "--etl-parent", "e0", "--ds-parent", "d0"};
       },
       "Error: 两棵目录树均创建失败:\n  ETL: token expired\n  DATA_SET: token expired\n", true},
      {"mkdir-pair with the DATA_SET directory refused",
       [](FakeKestrum& f) {
         // The first POST creates the ETL directory and the second is refused; a half-finished
         // pair still earns the hint.
         f.On("POST", "/api/directory", Answer::Ok(R"({"dirId":"e1"})")).On("POST", "/api/directory", Refused(403, "无权限"));
         return std::vector<std::string>{"mkdir-pair", "ODS", "--etl-parent", "e0", "--ds-parent", "d0"};
       },
       "Error: DATA_SET 目录创建失败: 无权限\n", true},
      {"rmdir refused with 403",
       [](FakeKestrum& f) {
         // Both reads succeed and the refusal comes only with the third request, so the hint must
         // not depend on which step failed.
         f.On("GET", "/api/directory/ETL/authorized-tree", Answer::Ok(kETLTree))
             .On("GET", kEmptySearch, Answer::Ok(R"({"contents":[]})"))
             .On("POST", "/api/oridel/directory/empty", Refused(403, "无删除权限"));
         return std::vector<std::string>{"rmdir", "empty", "--yes"};
       },
       "Error: 删除目录失败（目录须为空且有删除权限）: 无删除权限\n", true},
      {"run whose task failed quoting an HTTP 403",
       [](FakeKestrum& f) {
         // Each request here succeeds; the 403 comes from the data source and is quoted in the
         // task's error message. The reply uses the raw string delimiter x because the message
         // contains a closing parenthesis followed by a quote, which would end a plain raw string.
         f.On("GET", "/api/etl/f1", Answer::Ok(R"({"dataFlowId":"f1"})").Repeat())
             .On("GET", "/api/etl/f1/edit", Answer::Ok(R"({"dataFlowId":"f1","actions":[]})").Repeat())
             .On("POST", "/api/etl/execute", Answer::Ok(R"({"taskId":"t1","status":"QUEUED"})"))
             .On("GET", "/api/task/t1",
                 Answer::Ok(R"x({"status":"FAILED","errorMessage":"读取外部数据源失败: HTTP 403 Forbidden (oss://bucket/a.csv)"})x"));
         return std::vector<std::string>{"run", "f1", "--wait", "--skip-upstream-check", "--skip-join-type-check"};
       },
       "Error: ETL f1 执行失败: 读取外部数据源失败: HTTP 403 Forbidden (oss://bucket/a.csv)\n", false},
      {"preview whose task read is refused",
       [](FakeKestrum& f) {
         const std::string ws = ExportedWorkspace(f, false);
         // The preview is accepted and the refusal comes while its result is polled, wrapped in a
         // message that names the node.
         f.On("POST", "/api/etl/preview-async", Answer::Ok(R"({"taskId":"t1"})"))
             .On("GET", "/api/task/t1", Refused(401, "token expired"));
         return std::vector<std::string>{"preview", "a", "--dir", ws};
       },
       "Error: 获取预览结果失败: 节点 a: CLI fetch 失败 (GET /api/task/t1): API 401 Unauthorized: "
       "{\"error\":{\"message\":\"token expired\"}}\n",
       true},
      {"save whose edit view is refused, without a base copy",
       [](FakeKestrum& f) {
         // False leaves _base_etl.json out of the workspace, so the fallback to the local copy
         // fails as well. The last failure is then a missing file, but the refused read before it
         // still calls for the hint.
         const std::string ws = ExportedWorkspace(f, false);
         f.On("GET", "/api/etl/f1/edit", Refused(401, "token expired"));
         return std::vector<std::string>{"save", "--dir", ws, "--skip-dir-check"};
       },
       "Error: 获取 ETL edit 数据失败 (token expired)，且本地 base 不可用: 读取 base ETL 失败: open "
       "{DIR}/ws/_base_etl.json: no such file or directory\n",
       true},
      {"save refused by direct-save",
       [](FakeKestrum& f) {
         // With the base copy in place and the edit view readable, the POST to direct-save is the
         // only request that is refused.
         const std::string ws = ExportedWorkspace(f, true);
         f.On("GET", "/api/etl/f1/edit",
              Answer::Ok(R"({"dataFlowId":"f1","name":"流","parentDirId":"e1","actions":[]})"))
             .On("POST", "/api/etl/direct-save", Refused(403, "无保存权限"));
         return std::vector<std::string>{"save", "--dir", ws, "--skip-dir-check"};
       },
       "Error: 保存 ETL 失败: 无保存权限\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeKestrum fake;
    // The set-up needs the fake before the run, both to add answers and because some arguments
    // contain its directory, which is known only now.
    std::vector<std::string> args = c.setUp(fake);
    Ran r = RunDrovan(fake, args);
    EXPECT_EQ(r.status, 1) << r.err;
    const std::string hint = c.hint ? kSignInAgain : "";
    std::string error = c.error;
    // The 5 is the length of "{DIR}". Errors without the placeholder stay as they are.
    if (size_t at = error.find("{DIR}"); at != std::string::npos) error.replace(at, 5, fake.Dir());
    // Must be an ASSERT: if the text were too short, the subtractions below would wrap round and
    // substr would throw.
    ASSERT_GE(r.err.size(), error.size() + hint.size()) << r.err;
    // Without a hint this compares two empty strings; the next check then requires the error line
    // to be the very end.
    EXPECT_EQ(r.err.substr(r.err.size() - hint.size()), hint) << r.err;
    // Steps back over the hint and the error: with 300 bytes of text, a hint of 100 and an error
    // of 80, it reads 80 bytes from offset 120.
    EXPECT_EQ(r.err.substr(r.err.size() - hint.size() - error.size(), error.size()), error) << r.err;
    // First and last position agree when the hint occurs once, and also when it is absent, as both
    // are then npos.
    EXPECT_EQ(r.err.find(kSignInAgain), r.err.rfind(kSignInAgain)) << "the hint is given once at most";
  }
}

}  // namespace
}  // namespace drovan::testprogram
