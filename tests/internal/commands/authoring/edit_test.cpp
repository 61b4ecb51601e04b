// edit through the program, against the fake companion.
#include <fcntl.h>
#include <time.h>

#include <filesystem>

#include "internal/commands/authoring/authoring.h"
#include "internal/workspace/workspace.h"

namespace drovan::testprogram {
namespace {

namespace fs = std::filesystem;
using commands::testing::J;
using testtools::Answer;
using testtools::FakeKestrum;

// A flow of an input and an SQL script. Its first input has no fields and
// carries keys the importer does not read; the third and fourth entries
// keep nothing.
const char kRecord[] = R"({
  "dataFlowId": "f1", "name": "订单日报", "parentDirPath": " 根目录>日报 ", "version": 3,
  "actions": [
    {"id": "id_in1", "name": "订单", "type": "INPUT_DATASET", "inputDsId": "ds1", "sources": [],
     "position": {"x": 0, "y": 0}, "fields": [{"name": "a", "type": "STRING", "seqNo": 0}]},
    {"id": "id_sql1", "name": "取数", "type": "SQL_SCRIPT", "sources": ["id_in1"], "position": {"x": 200, "y": 0},
     "sql": "SELECT a FROM input1"}
  ],
  "inputs": [
    {"dsId": "ds1", "name": "订单", "fields": [], "displayType": "CSV", "listenedDatasetIds": ["ds0"],
     "allUpstreamMustRefresh": true},
    {"dsId": "ds2", "name": "客户", "fields": [{"name": "k", "type": "STRING"}], "cascadeUpdateEnabled": false},
    "not an input",
    {"lastModified": 1}
  ]
})";

// The platform's columns of ds1: "b" before "a", "a" with a display name.
const char kDataset1[] =
    R"({"response":{"columns":[{"name":"b","fdType":"STRING"},{"name":"a","fdType":"VARCHAR","alias":"甲","fdId":"f_a"}]}})";

void AnswerDatasets(FakeKestrum& fake) {
  fake.On("GET", "/api/data-source/ds1", Answer::Ok(kDataset1).Repeat());
  fake.On("GET", "/api/data-source/ds2", Answer::Ok(R"({"columns":[]})").Repeat());
}

// The workspace files that must not depend on how the reply was wrapped.
std::map<std::string, std::string> WorkspaceFiles(const std::string& ws) {
  std::map<std::string, std::string> files;
  for (const char* name : {"_input.json", "_base_etl.json", "etl/etl.go", "etl/meta.json", "etl/node_sql1.sql"})
    files[name] = testutil::ReadAll(ws + "/" + name);
  auto st = workspace::LoadState(ws);
  EXPECT_TRUE(st.ok());
  if (st.ok()) files["state"] = st->ETLID + "|" + st->ETLName + "|" + std::to_string(st->Exported);
  return files;
}

TEST(Edit, ImportsTheFlowIntoTheWorkspace) {
  FakeKestrum fake;
  fake.On("GET", "/api/etl/f1", Answer::Ok(kRecord));
  AnswerDatasets(fake);
  const std::string ws = fake.Dir() + "/ws";
  Ran r = RunDrovan(fake, {"edit", "f1", "--dir", ws});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");  // edit changes nothing, so it names no target environment
  EXPECT_EQ(Requests(fake), (std::vector<std::string>{"GET /api/etl/f1", "--batch --stop-on-error"}));
  EXPECT_EQ(fake.Calls()[1].StdinLines(),
            (std::vector<std::string>{R"({"id":"1","method":"GET","path":"/api/data-source/ds1"})",
                                      R"({"id":"2","method":"GET","path":"/api/data-source/ds2"})"}));

  // The base copy is the record whole; the importer input has the inputs
  // slimmed, and the input without fields got the platform's, sorted by name.
  json::Value record = J(kRecord);
  EXPECT_EQ(testutil::ReadAll(ws + "/_base_etl.json"), json::MarshalIndent(record));
  json::Value want = json::Value::object();
  want["name"] = "订单日报";
  want["platform"] = "bi";
  want["meta"] = record["actions"];
  want["inputs"] = J(R"([
    {"dsId": "ds1", "name": "订单", "displayType": "CSV", "fields": [
      {"name": "a", "type": "STRING", "alias": "甲", "fdId": "f_a", "fieldOrigin": "physical", "joinability": "row"},
      {"name": "b", "type": "STRING", "fieldOrigin": "physical", "joinability": "row"}]},
    {"dsId": "ds2", "name": "客户", "fields": [{"name": "k", "type": "STRING"}], "cascadeUpdateEnabled": false}])");
  EXPECT_EQ(testutil::ReadAll(ws + "/_input.json"), json::MarshalIndent(want));

  auto st = workspace::LoadState(ws);
  ASSERT_TRUE(st.ok());
  EXPECT_EQ(st->ETLID, "f1");
  EXPECT_EQ(st->ETLName, "订单日报");
  EXPECT_EQ(testutil::ReadAll(ws + "/etl/node_sql1.sql"), "SELECT a FROM input1");
  EXPECT_NE(testutil::ReadAll(ws + "/etl/etl.go").find("BasicInputDataset(\"id_in1\""), std::string::npos);
  EXPECT_EQ(r.out,
            "正在获取 ETL f1 ...\n"
            "正在导入 ETL ...\n"
            "\n"
            "工作目录: " +
                ws +
                "\n"
                "ETL 脚本目录: " +
                ws +
                "/etl\n"
                "ETL: 订单日报 (f1)\n"
                "  链接: " +
                kBaseURL +
                "/data-flow/f1/details/datasets\n"
                "  路径: 根目录>日报\n"
                "ETL 脚本文件:\n"
                "  - etl.go\n"
                "  - meta.json\n"
                "  - node_sql1.sql\n"
                "\n"
                "下一步: 修改 etl/ 下的 etl.go，然后执行 drovan export --dir " +
                ws + " 验证\n");
}

TEST(Edit, WrappedRepliesGiveTheSameWorkspace) {
  const std::string record = kRecord;
  const std::string wrapped[] = {
      R"({"response":)" + record + "}",
      R"({"data":)" + record + "}",
      R"({"response":{"data":)" + record + "}}",
      json::Marshal(json::Value(R"({"data":)" + record + "}")),  // a JSON string holding the reply
  };
  FakeKestrum bare;
  bare.On("GET", "/api/etl/f1", Answer::Ok(record));
  AnswerDatasets(bare);
  ASSERT_EQ(RunDrovan(bare, {"edit", "f1", "--dir", bare.Dir() + "/ws"}).status, 0);
  const auto want = WorkspaceFiles(bare.Dir() + "/ws");
  for (const std::string& reply : wrapped) {
    SCOPED_TRACE(reply.substr(0, 20));
    FakeKestrum fake;
    fake.On("GET", "/api/etl/f1", Answer::Ok(reply));
    AnswerDatasets(fake);
    Ran r = RunDrovan(fake, {"edit", "f1", "--dir", fake.Dir() + "/ws"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(WorkspaceFiles(fake.Dir() + "/ws"), want);
  }
}

TEST(Edit, FailedDatasetReadsOnlyWarn) {
  FakeKestrum fake;
  fake.On("GET", "/api/etl/f1", Answer::Ok(kRecord));
  fake.On("GET", "/api/data-source/ds1", Answer::Fail("Error: 403 Forbidden\n"));
  const std::string ws = fake.Dir() + "/ws";
  Ran r = RunDrovan(fake, {"edit", "f1", "--dir", ws});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.rfind("警告: 获取输入数据集字段失败，etl.go 的输入字段将为空（不影响编辑，可稍后手工补充）: "
                        "校验输入数据集 ds1 字段类型失败: ",
                        0),
            0u)
      << r.err;
  json::Value input = ParseFile(ws + "/_input.json");
  EXPECT_EQ(input["inputs"][0]["fields"], json::Value::array());
  EXPECT_TRUE(fs::exists(ws + "/etl/etl.go"));
}

TEST(Edit, FlowIdIsOnePathSegment) {
  // A record without name or inputs: the flow id names the flow, the
  // importer input has no "name", and no dataset is read.
  FakeKestrum fake;
  fake.On("GET", "/api/etl/a%2Fb%3F", Answer::Ok(R"({"dataFlowId":"a/b?","actions":[]})"));
  const std::string ws = fake.Dir() + "/ws";
  Ran r = RunDrovan(fake, {"edit", "a/b?", "--dir", ws});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Requests(fake), std::vector<std::string>{"GET /api/etl/a%2Fb%3F"});
  EXPECT_NE(r.out.find("ETL: a/b? (a/b?)\n  链接: " + kBaseURL + "/data-flow/a%2Fb%3F/details/datasets\nETL 脚本文件:\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(ParseFile(ws + "/_input.json"), J(R"({"meta":[],"platform":"bi"})"));
  auto st = workspace::LoadState(ws);
  ASSERT_TRUE(st.ok());
  EXPECT_EQ(st->ETLName, "a/b?");
}

TEST(Edit, FallbackNodeAsksForItsUpstreamSchema) {
  const json::Value record = J(R"({"name": "兜底", "actions": [
    {"id": "id_in1", "name": "订单", "type": "INPUT_DATASET", "inputDsId": "ds1", "fields": [{"name": "a", "type": "STRING"}]},
    {"id": "id_c1", "name": "加常量", "type": "ADD_CONSTANTS", "sources": ["id_in1"], "newColumnName": "k", "newColumnValue": "v"}]})");
  FakeKestrum fake;
  fake.On("GET", "/api/etl/f3", Answer::Ok(json::Marshal(record)));
  fake.On("POST", "/api/etl/schema", Answer::Ok(R"({"response":[{"name":"a","fdType":"STRING","seqNo":0}]})"));
  const std::string ws = fake.Dir() + "/ws";
  Ran r = RunDrovan(fake, {"edit", "f3", "--dir", ws});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Requests(fake), (std::vector<std::string>{"GET /api/etl/f3", "POST /api/etl/schema"}));
  json::Value body = json::Value::object();
  body["actions"] = record["actions"];
  body["nodeId"] = "id_in1";
  body["version"] = 1;
  EXPECT_EQ(BodyOf(fake, "POST /api/etl/schema"), json::Marshal(body));
  // The schema names the columns that pass through.
  EXPECT_EQ(testutil::ReadAll(ws + "/etl/node_c1.sql"), "SELECT `a`, 'v' AS `k` FROM input1");
}

TEST(Edit, Failures) {
  struct Case {
    std::string name;
    Answer reply;
    std::string error;
    bool workspace;
  };
  const Case cases[] = {
      {"read fails", Answer::Fail("Error: not found\n"), "Error: 获取 ETL 失败: CLI fetch 失败 (GET /api/etl/f1): not found\n",
       false},
      {"not JSON", Answer::Ok("[1]"), "Error: 解析 ETL 响应失败: 无法解析 JSON 响应（响应内容: \"[1]\"）\n", false},
      {"import fails", Answer::Ok(R"({"actions":[{"id":"id_x1","name":"x","type":"PIVOT"}]})"),
       "Error: 导入失败: 生成AST失败: 为节点 id_x1 生成代码时出错: 节点 'x' (ID: id_x1, 类型: PIVOT) 为输入型节点", true},
      // Replies that are read but hold no flow.
      {"error body", Answer::Ok(R"({"code":500,"success":false,"message":"internal error","data":null})"),
       "Error: 解析 ETL 响应失败: 响应不是 ETL 数据（平台消息: internal error）: "
       R"({"code":500,"success":false,"message":"internal error","data":null})"
       "\n",
       false},
      {"null", Answer::Ok("null\n"), "Error: 解析 ETL 响应失败: 响应不是 ETL 数据: null\n", false},
      {"wrapped error", Answer::Ok(R"({"response":{"success":false,"error":{"message":"无权限"}}})"),
       "Error: 解析 ETL 响应失败: 响应不是 ETL 数据（平台消息: 无权限）: ", false},
      {"record without the flow", Answer::Ok(R"({"data":{"name":"订单日报"}})"),
       "Error: 解析 ETL 响应失败: 响应不是 ETL 数据: {\"data\":{\"name\":\"订单日报\"}}\n", false},
      {"long error body", Answer::Ok(R"({"success":false,"message":")" + std::string(300, 'm') + R"("})"),
       "Error: 解析 ETL 响应失败: 响应不是 ETL 数据（平台消息: " + std::string(300, 'm') +
           R"(）: {"success":false,"message":")" + std::string(172, 'm') + "...\n",
       false},
      // The companion's error output cannot drive the terminal.
      {"control characters in the companion's error",
       Answer::Fail("Error: \x1b]0;pwned\x07"
                    "bo\x1b[2Jom\rover\n"),
       "Error: 获取 ETL 失败: CLI fetch 失败 (GET /api/etl/f1): \\x1b]0;pwned\\x07bo\\x1b[2Jom\\rover\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeKestrum fake;
    fake.On("GET", "/api/etl/f1", c.reply);
    const std::string ws = fake.Dir() + "/ws";
    Ran r = RunDrovan(fake, {"edit", "f1", "--dir", ws});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.substr(0, c.error.size()), c.error) << r.err;
    // No failure leaves a part of the flow behind; an import that fails
    // leaves the new workspace without its files.
    EXPECT_FALSE(fs::exists(ws + "/_base_etl.json"));
    EXPECT_FALSE(fs::exists(ws + "/_input.json"));
    EXPECT_EQ(fs::exists(ws), c.workspace);  // without it: nothing written at all
    EXPECT_EQ(r.out.find("下一步"), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos);
  }
}

TEST(Edit, LinksCarryNoCredentials) {
  struct Case {
    std::string name;
    std::vector<std::string> env;
    std::string profileBaseURL;  // "" for no configuration file
  };
  const Case cases[] = {
      {"user and password in KESTRUM_BASE_URL", {"KESTRUM_BASE_URL=https://admin:s3cret@bi.example.com/"}, ""},
      {"token query in KESTRUM_BASE_URL", {"KESTRUM_BASE_URL=https://bi.example.com/?token=s3cret#s3cret"}, ""},
      {"both in a profile's base_url",
       {"KESTRUM_BASE_URL="},
       "https://admin:s3cret@bi.example.com?token=s3cret"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeKestrum fake;
    if (!c.profileBaseURL.empty()) {
      testutil::WriteAll(fake.ConfigDir() + "/config.json",
                         R"({"profiles":{"main":{"base_url":")" + c.profileBaseURL + R"(","is_default":true}}})");
    }
    fake.On("GET", "/api/etl/f1", Answer::Ok(R"({"dataFlowId":"f1","name":"日报","actions":[]})"));
    Ran r = RunDrovan(fake, {"edit", "f1", "--dir", fake.Dir() + "/ws"}, c.env);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("  链接: https://bi.example.com/data-flow/f1/details/datasets\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("s3cret"), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find("s3cret"), std::string::npos) << r.err;
  }
}

// Makes `path` as a killed whole-file write leaves it, `ageSeconds` old.
void Leftover(const std::string& path, int ageSeconds) {
  testutil::WriteAll(path, "half");
  struct timespec times[2];
  ::clock_gettime(CLOCK_REALTIME, &times[0]);
  times[0].tv_sec -= ageSeconds;
  times[1] = times[0];
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST(Edit, OldLeftoversOfKilledWritesGoAndStatusNeverListsThem) {
  FakeKestrum fake;
  fake.On("GET", "/api/etl/f1", Answer::Ok(R"({"dataFlowId":"f1","name":"日报","actions":[]})"));
  const std::string ws = fake.Dir() + "/ws";
  fs::create_directories(ws + "/etl");
  Leftover(ws + "/._base_etl.json.0123456789ab.tmp", 3600);
  Leftover(ws + "/etl/.etl.go.0123456789ab.tmp", 120);
  Leftover(ws + "/etl/.node_a.sql.aaaaaaaaaaaa.tmp", 0);  // a write that may still be going on
  testutil::WriteAll(ws + "/etl/notes.tmp", "mine");

  Ran r = RunDrovan(fake, {"edit", "f1", "--dir", ws});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(fs::exists(ws + "/._base_etl.json.0123456789ab.tmp"));
  EXPECT_FALSE(fs::exists(ws + "/etl/.etl.go.0123456789ab.tmp"));
  EXPECT_TRUE(fs::exists(ws + "/etl/.node_a.sql.aaaaaaaaaaaa.tmp"));
  EXPECT_TRUE(fs::exists(ws + "/etl/notes.tmp"));
  EXPECT_NE(r.out.find("ETL 脚本文件:\n  - etl.go\n  - meta.json\n  - notes.tmp\n\n"), std::string::npos) << r.out;

  Leftover(ws + "/._drovan_state.json.bbbbbbbbbbbb.tmp", 0);
  Ran status = RunDrovan(fake, {"status", "--dir", ws});
  ASSERT_EQ(status.status, 0) << status.err;
  EXPECT_EQ(status.out.find(".bbbbbbbbbbbb.tmp"), std::string::npos) << status.out;
  EXPECT_EQ(status.out.find(".aaaaaaaaaaaa.tmp"), std::string::npos) << status.out;
  EXPECT_NE(status.out.find("ETL 脚本文件 (etl/ 子目录):\n  - etl.go\n  - meta.json\n  - notes.tmp\n"), std::string::npos)
      << status.out;
  EXPECT_TRUE(fs::exists(ws + "/._drovan_state.json.bbbbbbbbbbbb.tmp"));  // status removes nothing
}

}  // namespace
}  // namespace drovan::testprogram
