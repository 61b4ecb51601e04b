// The save command through the real program against the fake companion.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/json/json.h"
#include "internal/commands/registry.h"
#include "internal/commands/save.h"
#include "tools/fake_kestrum/harness.h"

namespace drovan::commands {
namespace {

namespace fs = std::filesystem;
using testtools::Answer;
using testtools::FakeKestrum;

// The parse result is unwrapped without a check, so the text handed in must be valid JSON.
json::Value J(const std::string& t) { return json::Parse(t).value(); }

// A file that cannot be opened reads as an empty string rather than failing. Run relies on that
// when standard output was sent elsewhere and no "out" file exists.
std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// What one run of the program left behind. The status stays -1 unless the shell that started it
// exited normally.
struct Ran {
  int status = -1;
  std::string out, err;
};

// The single column matches the field "a" of the input node in exportedDoc, so the saved document
// and the dataset agree.
const char* kDataset = R"({"columns":[{"name":"a","fdType":"STRING"}]})";
// This tree is wrapped in "response" while kDsTree is bare, so a test that uses both covers both
// reply shapes. Directory e1 is the flow's parent in boundFlow; d1 and d2 are the places an output
// can go.
const char* kEtlTree = R"({"response":{"id":"root","name":"根","contents":[{"id":"e1","name":"流程"}]}})";
const char* kDsTree = R"({"id":"root","name":"数据","contents":[{"id":"d1","name":"报表"},{"id":"d2","name":"归档"}]})";
const std::string kInputDs = "abcdefghijklmnopqrstuvwx";

// A local export with one input feeding one output. Tests steer the outcome through the three
// arguments: compared with boundFlow's output (old, 日报, d1), the same name and directory under a
// new id can be matched again, while a new name and directory cannot. The document's own name,
// 本地名, differs from the platform's 流, which shows whose name ends up in the saved body.
std::string exportedDoc(const std::string& outputID, const std::string& outputName, const std::string& dir) {
  return R"({"name":"本地名","inputs":[{"dsId":")" + kInputDs + R"("}],"meta":[
    {"id":"in1","type":"INPUT_DATASET","name":"输入","inputDsId":")" +
         kInputDs + R"(","fields":[{"name":"a","type":"STRING"}]},
    {"id":")" +
         outputID + R"(","type":"OUTPUT_DATASET","name":"输出","sources":["in1"],"outputDsName":")" + outputName +
         R"(","parentDirId":")" + dir + R"("}]})";
}

// A platform flow f1 whose output "old" is bound to ds1 (日报 in d1).
std::string boundFlow() {
  // The binding stands in two places, the node's own dsId and its dataSource object, and a merge
  // has to keep both. The version and cascadeUpdateEnabled are absent from exportedDoc, so finding
  // them in a saved body proves that they came from here.
  return R"({"dataFlowId":"f1","name":"流","parentDirId":"e1","version":3,"actions":[
    {"id":"in1","type":"INPUT_DATASET","name":"输入","inputDsId":")" +
         kInputDs + R"(","cascadeUpdateEnabled":false},
    {"id":"old","type":"OUTPUT_DATASET","name":"输出","sources":["in1"],"outputDsName":"日报","parentDirId":"d1","dsId":"ds1",
     "dataSource":{"dsId":"ds1","name":"日报","parentDirId":"d1","created":true}}]})";
}

// Gives a test its own temporary workspace and its own fake companion. The usual order is to write
// the workspace files, queue the answers, call Run, then look at the output, the logged calls and
// the files.
class Save : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the trailing X characters in place, so this has to be a writable array
    // and not a pointer to a literal.
    char tmpl[] = "/tmp/drovan_save_test_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    ws_ = root_ / "ws";
    fs::create_directories(ws_);
    // The etlId here ties the workspace to flow f1, which is why the tests queue their answers
    // under /api/etl/f1/edit.
    Write("_drovan_state.json", R"({"etlId":"f1","workDir":"x","createdAt":"","exported":true,"previewed":false})");
  }
  void TearDown() override { fs::remove_all(root_); }

  // The temporary stream closes at the end of the statement, so the text is on disk before a
  // following Run starts the program. An existing file is replaced.
  void Write(const std::string& name, const std::string& text) { std::ofstream(ws_ / name, std::ios::binary) << text; }
  std::string Read(const std::string& name) { return ReadFile(ws_ / name); }

  void Trees() {
    // Answers for the three directory trees that a save looks up unless it is given
    // --skip-dir-check. The third tree has a root and nothing below it.
    fake_.On("GET", "/api/directory/ETL/authorized-tree", Answer::Ok(kEtlTree))
        .On("GET", "/api/directory/DATA_SET/authorized-tree", Answer::Ok(kDsTree))
        .On("GET", "/api/directory/MASTER_FLOW/authorized-tree", Answer::Ok(R"({"id":"m"})"));
  }

  // Standard output goes to `stdoutPath` when given (then out stays empty).
  Ran Run(const std::string& flags, const std::string& extraEnv = "", const std::string& stdoutPath = "") {
    // env -i drops the environment of the test process, so settings on the machine cannot change
    // the result. The program sees this PATH, what the fake supplies and extraEnv, which comes
    // last and therefore wins over an earlier value of the same name.
    std::string cmd = "env -i PATH=/usr/bin:/bin ";
    for (const std::string& e : fake_.Env()) cmd += "'" + e + "' ";
    // With stdoutPath given, the shell does not touch this file. Without the removal, the output
    // of an earlier Run in the same test would be read back as this one's.
    fs::remove(root_ / "out");
    // The paths are quoted, but flags goes in as it is, so it can hold several words and quotes of
    // its own, as in --format ' JSON '.
    cmd += extraEnv + " '" + std::string(DROVAN_BINARY) + "' save --dir '" + ws_.string() + "' " + flags + " >'" +
           (stdoutPath.empty() ? (root_ / "out").string() : stdoutPath) + "' 2>'" + (root_ / "err").string() + "'";
    // The call blocks until the program ends, so both capture files are complete when they are
    // read below.
    int rc = std::system(cmd.c_str());
    Ran r;
    // std::system returns a wait status, not an exit code: an exit with 1 has to be unpacked by
    // WEXITSTATUS before it can be compared with 1.
    r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    r.out = ReadFile(root_ / "out");
    r.err = ReadFile(root_ / "err");
    return r;
  }

  // "METHOD PATH" of each call ("batch" for a batch call).
  std::vector<std::string> CallKeys() {
    // The method is taken from argument 1 and the path from argument 2. The batch test comes first
    // because a batch call with three or more arguments would otherwise be reported as "--batch"
    // and its next argument. A call too short for either form becomes "?".
    std::vector<std::string> keys;
    for (const auto& c : fake_.Calls()) {
      auto a = c.Args();
      keys.push_back(a.size() >= 2 && a[1] == "--batch" ? "batch" : a.size() >= 3 ? a[1] + " " + a[2]
                                                                                  : "?");
    }
    return keys;
  }
  // Finds the first POST in the log. The log runs on across several Run calls, so a test that has
  // already saved must call ClearLog before it can claim that a later run sent nothing.
  std::optional<testtools::FakeCall> PostCall() {
    for (const auto& c : fake_.Calls())
      if (c.Args().size() >= 3 && c.Args()[1] == "POST") return c;
    return std::nullopt;
  }

  // The captured "out" and "err" files lie in root_, beside ws_ and not in it, so they never mix
  // with the workspace files the command reads and writes.
  fs::path root_, ws_;
  FakeKestrum fake_;
};

// The platform does not know f1 yet, so the first edit request fails. The workspace's skeleton
// then serves as the base, and the second edit request, made after the POST, supplies the new base
// copy.
TEST_F(Save, FirstSaveUsesTheLocalSkeleton) {
  // An empty action list and the workspace's own flow id are what let this count as a first save;
  // isFirstSaveFallback is tested for both conditions further down.
  const std::string skeleton = R"({"actions":[],"dataFlowId":"f1","name":"流","parentDirId":"e1","triggerType":"MANUAL"})";
  Write("_base_etl.json", skeleton);
  Write("_exported.json", exportedDoc("out1", "日报", "d1"));
  // The flow is wrapped in "response" and its dataset has created set to false. The first checks
  // that the base copy is stored unwrapped, the second that no link is printed for a dataset that
  // does not exist yet.
  const std::string readBack = R"({"response":{"dataFlowId":"f1","name":"流","parentDirId":"e1","actions":[
    {"id":"out1","type":"OUTPUT_DATASET","outputDsName":"日报","dataSource":{"created":false,"dsId":"tmp1","parentDirId":"d1"}}]}})";
  // The edit path gets two answers, and their order matters: the failure is for the fetch before
  // the merge, the flow for the read-back after the POST.
  fake_.On("GET", "/api/data-source/" + kInputDs, Answer::Ok(kDataset))
      .On("GET", "/api/etl/f1/edit", Answer::Fail("Error: ETL(f1) 不存在"))
      .On("POST", "/api/etl/direct-save", Answer::Ok("{}"))
      .On("GET", "/api/etl/f1/edit", Answer::Ok(readBack));
  Trees();
  Ran r = Run("");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // The exact order is part of the contract: the current flow and the directory trees are read
  // before the POST, and the read-back comes after it. The input dataset is looked up in the batch
  // call, so it has no GET entry of its own.
  EXPECT_EQ(CallKeys(), (std::vector<std::string>{"batch", "GET /api/etl/f1/edit", "GET /api/directory/ETL/authorized-tree",
                                                  "GET /api/directory/DATA_SET/authorized-tree",
                                                  "GET /api/directory/MASTER_FLOW/authorized-tree",
                                                  "POST /api/etl/direct-save", "GET /api/etl/f1/edit"}));
  EXPECT_NE(r.out.find("信息 [save.first_save_fallback]: 首次保存尚无服务端 edit 基线，已使用本地 base (etlId: f1)\n"),
            std::string::npos);
  auto post = PostCall();
  ASSERT_TRUE(post);
  json::Value body = J(post->stdin_text);
  // Marshalling the parsed body again must give the same bytes, so the request is sent in exactly
  // the form Marshal produces.
  EXPECT_EQ(post->stdin_text, json::Marshal(body));
  json::Value want = J(skeleton);
  ASSERT_TRUE(body["actions"].is_array());
  ASSERT_EQ(body["actions"].size(), 2u);
  EXPECT_EQ(body["actions"][0]["id"], "in1");
  EXPECT_EQ(body["actions"][1]["id"], "out1");
  // The posted actions are copied into the expectation after being checked above. The comparison
  // of the whole body then proves that every other field came from the skeleton unchanged,
  // including the name 流 instead of the export's 本地名.
  want["actions"] = body["actions"];
  EXPECT_EQ(body, want);
  // The base copy must be what the platform answered, not the payload that was sent; the two
  // differ here, since the read-back has a dataSource and no input node.
  EXPECT_EQ(J(Read("_base_etl.json")), J(readBack)["response"]);
  EXPECT_NE(r.out.find("ETL 保存成功: 流 (f1)\n"), std::string::npos);
  EXPECT_NE(r.out.find("输出数据集落位:\n  输出 '日报'（节点 out1）\n    路径: 数据>报表\n"
                       "    链接: 数据集尚未创建（首次 drovan run f1 --wait 成功后 dsId 才固定并可生成链接）\n"),
            std::string::npos)
      << "the hint names the saved flow";
  EXPECT_NE(r.out.find("落位计划（请与用户确认目录后再保存）：\n  · ETL 本体 '流' → 根>流程 (e1)\n"), std::string::npos);
}

// The skeleton has no parentDirId, so the flow itself has no target directory, although its output
// has one. The save must stop before the POST. The failure text is the English wording this time,
// which must also be taken as a first save.
TEST_F(Save, FirstSaveWithoutFlowDirectoryStops) {
  Write("_base_etl.json", R"({"actions":[],"dataFlowId":"f1","name":"流"})");
  Write("_exported.json", exportedDoc("out1", "日报", "d1"));
  fake_.On("GET", "/api/data-source/" + kInputDs, Answer::Ok(kDataset))
      .On("GET", "/api/etl/f1/edit", Answer::Fail("Error: etl(f1) not found"));
  Trees();
  Ran r = Run("");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Error: 保存前检查: 以下资源未指定目标目录"), std::string::npos) << r.err;
  EXPECT_FALSE(PostCall());
}

// The export calls the output new1, but its name and directory are those of the bound output old.
// As that match is unique, the save has to put back the old id and the dataset ds1 instead of
// dropping the binding.
TEST_F(Save, RecreatedBoundOutputKeepsItsBinding) {
  Write("_exported.json", exportedDoc("new1", "日报", "d1"));
  fake_.On("GET", "/api/data-source/" + kInputDs, Answer::Ok(kDataset))
      .On("GET", "/api/etl/f1/edit", Answer::Ok(boundFlow()))
      .On("POST", "/api/etl/direct-save", Answer::Ok(R"({"success":true})"))
      .On("GET", "/api/etl/f1/edit", Answer::Ok(boundFlow()));
  Trees();
  Ran r = Run("", "KESTRUM_BASE_URL=https://bi.example/");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  auto post = PostCall();
  ASSERT_TRUE(post);
  json::Value body = J(post->stdin_text);
  // The version and the name come from the platform's flow; the export has no version and a
  // different name.
  EXPECT_EQ(body["version"], 3);
  EXPECT_EQ(body["name"], "流");
  EXPECT_EQ(body["actions"][1]["id"], "old");
  EXPECT_EQ(body["actions"][1]["dsId"], "ds1");
  // The whole dataSource object is compared, not just its dsId, so losing a field such as
  // "created" would also fail.
  EXPECT_EQ(body["actions"][1]["dataSource"], J(boundFlow())["actions"][1]["dataSource"]);
  // The export's input node lacks this setting. It survives only if the merge carries over fields
  // of the platform's node with the same id.
  EXPECT_EQ(body["actions"][0]["cascadeUpdateEnabled"], false);
  EXPECT_NE(r.out.find("  - 输出节点 new1 与服务端已绑定输出 old（数据集 ds1，名称 '日报'）唯一匹配；保存时自动恢复原节点 id 和数据集绑定\n"
                       "正在保存到 BI 系统 ...\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("ETL 保存成功: 流 (f1)\n  链接: https://bi.example/data-flow/f1/details/datasets\n"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("    链接: https://bi.example/data-source/ds1/details/overview\n"), std::string::npos);
}

// input → calculator x2 → group-by summing x2 → bound output, with the
// calculator's formula given.
std::string aggregatingActions(const std::string& formula, bool platform) {
  // Only the platform's copy carries the binding, as a local export does not know it. With the
  // same formula the two action lists are otherwise identical, so the formula is the one real
  // difference under test.
  const std::string bound = platform ? R"(,"dsId":"ds1","dataSource":{"dsId":"ds1","name":"日报","parentDirId":"d1","created":true})" : "";
  return R"([
    {"id":"in1","type":"INPUT_DATASET","name":"输入","inputDsId":")" +
         kInputDs + R"(","fields":[{"name":"v","type":"LONG"}]},
    {"id":"calc","type":"CALCULATOR","name":"计算","sources":["in1"],"formulas":[{"name":"x2","expr":")" +
         formula +
         R"(","type":"LONG"}]},
    {"id":"g","type":"GROUP_BY","name":"汇总","sources":["calc"],
     "zoneData":{"metric":[{"name":"x2","fdType":"LONG","aggrType":"SUM","alias":"total"}]}},
    {"id":"old","type":"OUTPUT_DATASET","name":"输出","sources":["g"],"outputDsName":"日报","parentDirId":"d1")" +
         bound +
         "}]";
}

// The output's only column, total, keeps its name and type in both cases. What changes is its
// origin: SUM over [v]*2 on the platform against SUM over [v]*3 locally. The warning therefore
// depends on tracing total back through the group-by node to the calculator.
TEST_F(Save, AggregatedFormulaChangeWarnsAboutOutputChurn) {
  struct Case {
    const char* what;
    std::string localFormula;
    bool churn;
  } cases[] = {
      {"the aggregated column's formula changed", "[v]*3", true},
      {"nothing changed", "[v]*2", false},
  };
  const std::string platform = R"({"dataFlowId":"f1","name":"流","parentDirId":"e1","version":3,"actions":)" +
                               aggregatingActions("[v]*2", true) + "}";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both cases share one fake. Without this, the card request of the first case would still be
    // in the log and make the second case look as if it had asked too.
    fake_.ClearLog();
    Write("_exported.json", R"({"name":"本地名","inputs":[{"dsId":")" + kInputDs + R"("}],"meta":)" +
                                aggregatingActions(c.localFormula, false) + "}");
    fake_.On("GET", "/api/data-source/" + kInputDs, Answer::Ok(R"({"columns":[{"name":"v","fdType":"LONG"}]})"))
        .On("GET", "/api/etl/f1/edit", Answer::Ok(platform))
        .On("GET", "/api/data-source/ds1/cards", Answer::Ok(R"({"cards":[{"id":"c1"},{"id":"c2"}]})"));
    // A dry run has no POST and no read-back, so a single edit answer per case is enough.
    Ran r = Run("--dry-run --format json --skip-dir-check");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    auto report = json::Parse(r.out);
    ASSERT_TRUE(report.ok()) << r.out;
    std::vector<std::string> churn;
    for (const json::Value& d : (*report)["diagnostics"])
      if (d["id"] == "save.output_schema_churn_risk") churn.push_back(d["message"].get<std::string>());
    std::vector<std::string> keys = CallKeys();
    // The cards are expected to be queried just when there is a risk to report, so an unchanged
    // flow costs no extra request.
    const bool askedCards = std::find(keys.begin(), keys.end(), "GET /api/data-source/ds1/cards") != keys.end();
    EXPECT_EQ(askedCards, c.churn) << ::testing::PrintToString(keys);
    if (!c.churn) {
      EXPECT_TRUE(churn.empty()) << ::testing::PrintToString(churn);
      continue;
    }
    // One changed column gives one diagnostic. Its count of 2 is the length of the "cards" list in
    // the reply, c1 and c2.
    ASSERT_EQ(churn.size(), 1u) << r.out;
    EXPECT_NE(churn[0].find("字段 'total' 发生来源"), std::string::npos) << churn[0];
    EXPECT_NE(churn[0].find("；当前查询到该数据集下游卡片 2 个"), std::string::npos) << churn[0];
  }
}

// The export's output differs from the bound one in id, name and directory, so nothing can be
// matched and old would vanish from the payload. The save must refuse before the POST and leave
// the base copy as it was.
TEST_F(Save, BlockedSaveSendsNothing) {
  const std::string base = R"({"dataFlowId":"f1","name":"旧"})";
  Write("_base_etl.json", base);
  Write("_exported.json", exportedDoc("new1", "周报", "d2"));
  fake_.On("GET", "/api/data-source/" + kInputDs, Answer::Ok(kDataset)).On("GET", "/api/etl/f1/edit", Answer::Ok(boundFlow()));
  Trees();
  Ran r = Run("");
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(PostCall());
  EXPECT_EQ(Read("_base_etl.json"), base);
  // The line that announces the save must not appear either, or the user would believe that a
  // request had gone out.
  EXPECT_EQ(r.out.find("正在保存到 BI 系统"), std::string::npos);
  // The whole of standard error is compared, so rewording the message, reordering the advice or
  // adding another line there breaks this test.
  EXPECT_EQ(r.err,
            "目标环境: 自定义 CLI=fake_kestrum（目标环境由该 CLI 决定）\n"
            "Error: 保存前检查发现输出数据集绑定风险，已停止调用 direct-save：\n"
            "  1. 服务端已绑定输出节点 old（数据集 ds1，名称 '日报'）在保存 payload 中被移除；这不会迁移下游 dsId 引用，确需替换时必须显式使用 "
            "--allow-output-replacement\n"
            "\n"
            "建议：\n"
            "  - 重新执行 drovan edit <etl_id> --dir <新目录> 拉取服务端最新版本后再改\n"
            "  - 修改已有输出 schema 时保持原 OUTPUT_DATASET 节点 id；同目录同名且唯一的新节点 id 会自动恢复原绑定\n"
            "  - 如果刚用 tamsel dataset rename 改过输出数据集名，请同步 etl.go 中的 outputDsName\n"
            "  - 如确实需要移除已绑定输出并创建新数据集，请设置新的节点 id、outputDsName 或 parentDirId，并显式加 "
            "--allow-output-replacement\n");
  EXPECT_EQ(Read("_base_etl.json"), base);
}

// Runs the program five times: JSON, plain text, an unknown format, an unwritable output and a
// blocked save. None of them may send a POST.
TEST_F(Save, DryRunReportsOnly) {
  Write("_exported.json", exportedDoc("old", "日报", "d1"));
  // One round of answers for each of the five runs below. The run with --skip-dir-check leaves its
  // tree answers unused.
  for (int i = 0; i < 5; ++i) {
    fake_.On("GET", "/api/data-source/" + kInputDs, Answer::Ok(kDataset)).On("GET", "/api/etl/f1/edit", Answer::Ok(boundFlow()));
    Trees();
  }
  // The format is given with spaces and capitals to check that it is trimmed and compared without
  // regard to case. Progress then goes to standard error, so that standard output parses as one
  // JSON document.
  Ran json = Run("--dry-run --format ' JSON '");
  EXPECT_EQ(json.status, 0) << json.err;
  auto report = json::Parse(json.out);
  ASSERT_TRUE(report.ok()) << json.out;
  EXPECT_EQ(json.out.back(), '\n');
  EXPECT_EQ(json.out.find("正在"), std::string::npos);
  EXPECT_NE(json.err.find("正在获取服务端 ETL f1 的当前版本 (edit) ...\n正在合并 ETL ...\n"), std::string::npos);
  EXPECT_FALSE(PostCall());

  Ran text = Run("--dry-run");
  EXPECT_EQ(text.status, 0);
  EXPECT_NE(text.out.find("正在合并 ETL ...\n"), std::string::npos);

  // Empties the log so that the loop below sees just the calls of the YAML run; the earlier runs
  // did ask for the directory trees.
  fake_.ClearLog();
  Ran yaml = Run("--dry-run --format yaml --skip-dir-check");
  EXPECT_EQ(yaml.status, 1);
  // The progress lines of a dry run that is not JSON go to standard
  // output; the report printer refuses the format, so no report follows.
  EXPECT_EQ(yaml.out, "正在获取服务端 ETL f1 的当前版本 (edit) ...\n正在合并 ETL ...\n");
  for (const std::string& k : CallKeys()) EXPECT_EQ(k.find("/api/directory/"), std::string::npos) << k;

  // A report that cannot be written names the system's reason.
  Ran full = Run("--dry-run --format json", "", "/dev/full");
  EXPECT_EQ(full.status, 1);
  EXPECT_NE(full.err.find("Error: 写入保存报告失败: write /dev/stdout: no space left on device\n"), std::string::npos)
      << full.err;

  // An output that cannot be matched blocks a dry run as well: the exit code is 1, but the JSON
  // report must still be complete on standard output, where a calling script can read the reason.
  Write("_exported.json", exportedDoc("new1", "周报", "d2"));
  Ran blocked = Run("--dry-run --format json");
  EXPECT_EQ(blocked.status, 1);
  EXPECT_TRUE(json::Parse(blocked.out).ok()) << blocked.out;
  EXPECT_FALSE(PostCall());
}

// Decides from the text of the POST reply alone whether the save counts as done. A failure must
// leave the base copy untouched, and a success must replace it with the read-back.
TEST_F(Save, ReplyTable) {
  struct Case {
    const char* name;
    std::string reply;
    int status;
    std::string errPart;  // in standard error ("" for none expected)
    bool refreshed;
  };
  // One character over the 500 at which the loop below expects the reply to be stored in a file
  // instead of being printed.
  const std::string longText(501, 'x');
  const Case cases[] = {
      {"error message", R"({"error":{"message":"x"}})", 1, "Error: 保存失败: x\n", false},
      {"error text", R"({"error":"坏了"})", 1, "Error: 保存失败: 坏了\n", false},
      {"error object without message", R"({"error":{"code":7}})", 1, "Error: 保存失败: {\"code\":7}\n", false},
      {"error inside response", R"({"response":{"error":{"message":"深"}}})", 1, "Error: 保存失败: 深\n", false},
      {"success false", R"({"success":false,"message":"拒绝"})", 1, "Error: 保存失败: 拒绝\n", false},
      {"long plain text", longText, 1, "无法确认保存结果", false},
      {"empty reply", "", 1, "无法确认保存结果", false},
      // An error one level down, as the other replies are unwrapped.
      {"error inside data", R"({"data":{"error":{"message":"版本冲突"}}})", 1, "Error: 保存失败: 版本冲突\n", false},
      {"success false inside data", R"({"data":{"success":false,"message":"无权限"}})", 1, "Error: 保存失败: 无权限\n",
       false},
      {"error inside response data", R"({"response":{"data":{"error":{"message":"锁定"}}}})", 1,
       "Error: 保存失败: 锁定\n", false},
      // Any "error" but null, false or an empty text is a failure.
      {"empty error object", R"({"error":{}})", 1, "Error: 保存失败: {}\n", false},
      {"error true", R"({"error":true})", 1, "Error: 保存失败: true\n", false},
      {"error number with message", R"({"error":500,"message":"服务端异常"})", 1, "Error: 保存失败: 服务端异常\n",
       false},
      {"error list", R"({"error":["x"]})", 1, "Error: 保存失败: [\"x\"]\n", false},
      {"error null", R"({"error":null,"data":{"dataFlowId":"f1"}})", 0, "", true},
      {"error false", R"({"error":false,"success":true})", 0, "", true},
      {"error empty text", R"({"error":""})", 0, "", true},
      {"empty object", "{}", 0, "", true},
      {"JSON null", "null", 0, "", true},
  };
  // The read-back has no "note", so a refreshed base copy is certain to differ from this text.
  const std::string before = R"({"dataFlowId":"f1","actions":[],"note":"before"})";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Write("_base_etl.json", before);
    // The cases share a workspace, so a detail file from an earlier case has to go before it can
    // be mistaken for this one's.
    fs::remove(ws_ / "_error_detail.json");
    Write("_exported.json", exportedDoc("old", "日报", "d1"));
    // Both edit answers hold the same flow, so one left over from a failed case makes no
    // difference to the next. The POST answer must be used up by its own case, or the replies
    // would shift by one.
    fake_.On("GET", "/api/data-source/" + kInputDs, Answer::Ok(kDataset))
        .On("GET", "/api/etl/f1/edit", Answer::Ok(boundFlow()))
        .On("POST", "/api/etl/direct-save", Answer::Ok(c.reply))
        .On("GET", "/api/etl/f1/edit", Answer::Ok(boundFlow()));
    Ran r = Run("--skip-dir-check");
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    if (!c.errPart.empty()) {
      EXPECT_NE(r.err.find(c.errPart), std::string::npos) << r.err;
    }
    // A single comparison covers both directions: the copy must change when refreshed is true and
    // stay byte for byte the same when it is false.
    EXPECT_EQ(Read("_base_etl.json") != before, c.refreshed);
    EXPECT_EQ(r.out.find("ETL 保存成功") != std::string::npos, c.status == 0);
    // The file must hold the full reply, since standard output gives just a note that it was
    // stored.
    if (c.reply.size() > 500) {
      EXPECT_EQ(Read("_error_detail.json"), c.reply);
      EXPECT_NE(r.out.find("保存结果过长，已保存到: "), std::string::npos);
    }
    // An empty reply is still shown, as a label with nothing after it, so the user can tell that
    // the platform said nothing.
    if (c.reply.empty()) {
      EXPECT_NE(r.out.find("保存结果: \n"), std::string::npos);
    }
  }
}

// Works through what happens when the current flow cannot be fetched: a failed request may fall
// back to the base copy, while a missing base, a reply that is not JSON or a base of another flow
// stops the save.
TEST_F(Save, EditViewFallbacks) {
  Write("_exported.json", exportedDoc("old", "日报", "d1"));
  // Repeat lets this one answer serve all five runs of the test; the edit and POST answers are
  // queued run by run.
  fake_.On("GET", "/api/data-source/" + kInputDs, Answer::Ok(kDataset).Repeat());

  // A generic failure with a base copy warns and saves against it.
  Write("_base_etl.json", boundFlow());
  fake_.On("GET", "/api/etl/f1/edit", Answer::Fail("Error: 网关超时"))
      .On("POST", "/api/etl/direct-save", Answer::Ok("{}"))
      .On("GET", "/api/etl/f1/edit", Answer::Ok(boundFlow()));
  Ran warned = Run("--skip-dir-check");
  EXPECT_EQ(warned.status, 0) << warned.err;
  // The warning must name the request and the cause, as the user is about to save against a copy
  // that may be out of date.
  EXPECT_NE(warned.err.find("警告 [save.edit_fallback]: 无法获取服务端 ETL edit 数据 (CLI fetch 失败 (GET /api/etl/f1/edit): 网关超时)，已回退本地 base\n"),
            std::string::npos)
      << warned.err;
  EXPECT_TRUE(PostCall());

  // A long request error is shortened and kept whole in the workspace.
  fake_.On("GET", "/api/etl/f1/edit", Answer::Fail("Error: " + std::string(600, 'e')))
      .On("POST", "/api/etl/direct-save", Answer::Ok("{}"));
  // No second edit answer was queued, so the read-back has nothing to return. The POST has gone
  // through by then, and the run must still exit with 0.
  Ran shortened = Run("--skip-dir-check");
  EXPECT_EQ(shortened.status, 0) << shortened.err;
  EXPECT_NE(shortened.err.find("... (完整错误已保存到 "), std::string::npos) << shortened.err;
  EXPECT_NE(Read("_error_detail.json").find(std::string(600, 'e')), std::string::npos);

  // Without a base copy it fails.
  fs::remove(ws_ / "_base_etl.json");
  // The two saves above did send a POST. Without clearing the log, the PostCall check below would
  // find theirs.
  fake_.ClearLog();
  fake_.On("GET", "/api/etl/f1/edit", Answer::Fail("Error: 网关超时"));
  Ran failed = Run("--skip-dir-check");
  EXPECT_EQ(failed.status, 1);
  EXPECT_NE(failed.err.find("Error: 获取 ETL edit 数据失败 (CLI fetch 失败 (GET /api/etl/f1/edit): 网关超时)，且本地 base 不可用: "), std::string::npos)
      << failed.err;
  EXPECT_FALSE(PostCall());

  // An edit reply that is not JSON fails without falling back.
  Write("_base_etl.json", boundFlow());
  fake_.On("GET", "/api/etl/f1/edit", Answer::Ok("<html>"));
  // A usable base copy is in place, so this failure shows that the fallback is for failed requests
  // and not for replies that cannot be read.
  Ran unparsed = Run("--skip-dir-check");
  EXPECT_EQ(unparsed.status, 1);
  EXPECT_NE(unparsed.err.find("Error: 解析 ETL edit 响应失败: 无法解析 JSON 响应（响应内容: \"<html>\"）\n"), std::string::npos) << unparsed.err;
  EXPECT_FALSE(PostCall());

  // A base copy of another flow is refused.
  std::string other = boundFlow();
  // Swaps the first "f1" including its quotes, four characters, which is the value of dataFlowId
  // at the head of the document.
  other.replace(other.find("\"f1\""), 4, "\"f2\"");
  Write("_base_etl.json", other);
  fake_.On("GET", "/api/etl/f1/edit", Answer::Fail("Error: 网关超时"));
  Ran refused = Run("--skip-dir-check");
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("Error: ETL 数据的 dataFlowId (f2) 与工作目录的 etlId (f1) 不一致"), std::string::npos)
      << refused.err;
  EXPECT_FALSE(PostCall());
  // Refusing the copy must not overwrite or delete it.
  EXPECT_EQ(Read("_base_etl.json"), other);
}

// These replies are valid JSON but hold no flow. Merging into one of them would produce an empty
// or broken payload, so the save must stop even though a good base copy is at hand.
TEST_F(Save, EditViewRepliesWithoutAFlowStopTheSave) {
  struct Case {
    const char* name;
    std::string reply;
    std::string error;
  };
  // Kept in a variable because the expected error quotes the reply in full after the platform's
  // message.
  const std::string errorBody = R"({"code":500,"success":false,"message":"internal error","data":null})";
  // The platform's message is picked up from "message" or from "msg", also below "response". A
  // reply with neither, such as null, is quoted without a message. The last case ends at the colon
  // and leaves the quoted body unchecked.
  const Case cases[] = {
      {"error body", errorBody,
       "Error: 解析 ETL edit 响应失败: 响应不是 ETL 数据（平台消息: internal error）: " + errorBody + "\n"},
      {"null", "null", "Error: 解析 ETL edit 响应失败: 响应不是 ETL 数据: null\n"},
      {"wrapped error", R"({"response":{"success":false,"msg":"无权限"}})",
       "Error: 解析 ETL edit 响应失败: 响应不是 ETL 数据（平台消息: 无权限）: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Write("_base_etl.json", boundFlow());
    Write("_exported.json", exportedDoc("old", "日报", "d1"));
    fake_.ClearLog();
    fake_.On("GET", "/api/data-source/" + kInputDs, Answer::Ok(kDataset)).On("GET", "/api/etl/f1/edit", Answer::Ok(c.reply));
    Ran r = Run("--skip-dir-check");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
    EXPECT_FALSE(PostCall());
    EXPECT_EQ(Read("_base_etl.json"), boundFlow());
  }
}

// The POST has succeeded, so an unusable read-back must not turn the run into a failure, nor may
// the error body be stored as the base. The payload that was sent takes its place.
TEST_F(Save, ReadBackWithoutAFlowKeepsThePayloadAsTheBaseCopy) {
  Write("_exported.json", exportedDoc("old", "日报", "d1"));
  fake_.On("GET", "/api/data-source/" + kInputDs, Answer::Ok(kDataset))
      .On("GET", "/api/etl/f1/edit", Answer::Ok(boundFlow()))
      .On("POST", "/api/etl/direct-save", Answer::Ok(R"({"success":true})"))
      .On("GET", "/api/etl/f1/edit", Answer::Ok(R"({"code":500,"success":false,"message":"internal error","data":null})"));
  Ran r = Run("--skip-dir-check");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  auto post = PostCall();
  ASSERT_TRUE(post);
  // Compared as parsed values, so the base copy may be laid out differently from the request.
  EXPECT_EQ(J(Read("_base_etl.json")), J(post->stdin_text));
}

TEST(SaveHelpers, LintPreflight) {
  std::ostringstream quiet;
  EXPECT_TRUE(runLocalLintPreflight("保存", J(R"({"meta":[{"id":"a","type":"INPUT_DATASET","inputDsId":"x"}]})"), quiet).ok());
  std::ostringstream sink;
  // A number where a node object belongs gives exactly one error. The returned error carries just
  // the count, while the findings themselves go to the stream.
  Error e = runLocalLintPreflight("保存", J(R"({"meta":[1]})"), sink);
  ASSERT_FALSE(e.ok());
  EXPECT_EQ(e.Text(), "保存前静态检查发现 1 个错误，请先执行 drovan lint 并修复");
  // rfind with position 0 can match at the very start and nowhere else, so this checks a prefix,
  // including the leading line break.
  EXPECT_EQ(sink.str().rfind("\n保存前静态检查提示：\n[ERROR] ", 0), 0u) << sink.str();
  EXPECT_NE(sink.str().find("\n共发现 1 个错误、0 个警告。\n"), std::string::npos);
}

TEST(SaveHelpers, FirstSaveDetectionAndProgressStream) {
  const json::Value skeleton = J(R"({"dataFlowId":"f1","actions":[]})");
  // The parentheses are the full-width ones; the next check but one uses ASCII ones, and both must
  // be recognised.
  const Error missing = Error::New("ETL（f1）不存在");
  EXPECT_TRUE(isFirstSaveFallback(missing, "f1", skeleton));
  // Case is ignored in the word, in the flow id and in the "not found" marker.
  EXPECT_TRUE(isFirstSaveFallback(Error::New("Etl(F1) NOT_FOUND"), "f1", skeleton));
  // The id has to stand in parentheses after the word; a looser mention of the flow is not taken
  // as proof that it is missing.
  EXPECT_FALSE(isFirstSaveFallback(Error::New("etl f1 不存在"), "f1", skeleton));
  // From here one condition is broken at a time: no error, no flow id, an id that differs from the
  // error and the skeleton, no action list, and a list that is not empty. A base with actions in
  // it has content of its own and is no fresh skeleton.
  EXPECT_FALSE(isFirstSaveFallback(Error(), "f1", skeleton));
  EXPECT_FALSE(isFirstSaveFallback(missing, "", skeleton));
  EXPECT_FALSE(isFirstSaveFallback(missing, "f2", skeleton));
  EXPECT_FALSE(isFirstSaveFallback(missing, "f1", J(R"({"dataFlowId":"f1"})")));
  EXPECT_FALSE(isFirstSaveFallback(missing, "f1", J(R"({"dataFlowId":"f1","actions":[{"id":"a"}]})")));

  std::ostringstream out, err;
  saveOptions opts;
  // Addresses are compared because the function hands back one of the two streams it was given.
  EXPECT_EQ(&saveProgressWriter(opts, out, err), &out);
  opts.format = " Json\t";
  // JSON alone does not move the progress lines; it takes a dry run as well, since that is when
  // the report is printed to standard output.
  EXPECT_EQ(&saveProgressWriter(opts, out, err), &out);
  opts.dryRun = true;
  EXPECT_EQ(&saveProgressWriter(opts, out, err), &err);
  opts.format = "text";
  EXPECT_EQ(&saveProgressWriter(opts, out, err), &out);
}

}  // namespace
}  // namespace drovan::commands
