// create through the program, against the fake companion.
#include <filesystem>

#include "internal/commands/authoring/authoring.h"
#include "internal/workspace/workspace.h"

namespace drovan::testprogram {
namespace {

namespace fs = std::filesystem;
using testtools::Answer;
using testtools::FakeKestrum;

const char kPlanHead[] = "落位计划（请与用户确认目录后再执行）：\n";
// Plan line for an output directory that is missing or blank; the dry run, which passes no such
// flag, expects it too.
const char kNoOutputPlan[] =
    "  · 输出数据集 → 未指定目录；若本 ETL 有输出节点，save 前必须在 etl.go 用 BasicOutputDatasetInDir 指定 DATA_SET "
    "目录（无输出的中间 ETL 可忽略）\n";

// `s` padded with blanks to `width` code points.
std::string Pad(std::string s, size_t width) {
  // Width is counted in code points: a UTF-8 continuation byte has the top bits 10 and is skipped.
  // The mkdir command used below has 34 code points in 44 bytes, so padding to 52 adds 18 blanks,
  // where counting bytes would add 8. A string longer than the width comes back unchanged.
  size_t points = 0;
  for (unsigned char ch : s) points += (ch & 0xC0) != 0x80;
  while (points++ < width) s += ' ';
  return s;
}

// `outputHint` is the rest of the line after `dsName, `, closing parenthesis included, for example
// `"d1", pos)`.
std::string NextSteps(const std::string& ws, const std::string& outputHint) {
  return "\n下一步:\n"
         "  1. 使用 kestrum 搜索并选择输入数据集:\n"
         "     kestrum ds search <关键词>\n"
         "     kestrum ds get <ds_id>\n"
         "  2. 在 etl/ 子目录中编写 etl.go，定义输入数据集和数据转换节点\n"
         "     输出节点使用: BasicOutputDatasetInDir(id, name, source, dsName, " +
         outputHint +
         "\n"
         "  3. 执行 drovan export --dir " +
         ws +
         " 验证\n"
         "  4. 执行 drovan preview <node_id> --dir " +
         ws +
         " 预览\n"
         "  5. 执行 drovan save --dir " +
         ws + " 保存到 BI\n";
}

TEST(Create, ReservesTheFlowAndPreparesTheWorkspace) {
  FakeKestrum fake;
  // The workflow tree's answer is a failure, yet the run is expected to succeed: the ids given
  // here are found in the two other trees.
  AnswerTrees(fake);
  // The id is wrapped in `response` here and sits at the top level in the next test; both shapes
  // must be accepted.
  fake.On("POST", "/api/etl/create", Answer::Ok(R"({"response":{"dataFlowId":"f_new"}})"));
  const std::string ws = fake.Dir() + "/ws";
  Ran r = RunDrovan(fake, {"create", "--name", "日报 <a&b>", "--parent-dir", "e1", "--output-parent-dir", "d1",
                           "--dir", ws});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, kNotice);

  // Order matters: the three trees are read before the create request, so a wrong directory is
  // found before an id is reserved.
  std::vector<std::string> want = kTreeRequests;
  want.push_back("POST /api/etl/create");
  ASSERT_EQ(Requests(fake), want);
  // Index 3 is the create request, after the three tree reads. Its body goes through standard
  // input, so the arguments hold `--stdin` and no JSON.
  EXPECT_EQ(fake.Calls()[3].Args(), (std::vector<std::string>{"fetch", "POST", "/api/etl/create", "--stdin"}));
  EXPECT_EQ(BodyOf(fake, "POST /api/etl/create"), R"({"version":1})");

  EXPECT_EQ(testutil::ReadAll(ws + "/_base_etl.json"),
            "{\n"
            "  \"actions\": [],\n"
            "  \"annotation\": {\n"
            "    \"hidden\": false,\n"
            "    \"list\": []\n"
            "  },\n"
            "  \"config\": {\n"
            "    \"enableSchedule\": false\n"
            "  },\n"
            "  \"cron\": {\n"
            "    \"cronType\": \"DAILY\",\n"
            "    \"value\": \"{\\\"hours\\\":\\\"00\\\",\\\"minute\\\":\\\"00\\\"}\"\n"
            "  },\n"
            "  \"dataFlowId\": \"f_new\",\n"
            "  \"name\": \"日报 \\u003ca\\u0026b\\u003e\",\n"
            "  \"parentDirId\": \"e1\",\n"
            "  \"triggerType\": \"CRON\",\n"
            "  \"version\": 1\n"
            "}");
  EXPECT_EQ(testutil::ReadAll(ws + "/_input.json"),
            "{\n  \"meta\": [],\n  \"name\": \"日报 \\u003ca\\u0026b\\u003e\",\n  \"platform\": \"bi\"\n}");
  auto st = workspace::LoadState(ws);
  ASSERT_TRUE(st.ok());
  EXPECT_EQ(st->ETLID, "f_new");
  EXPECT_EQ(st->ETLName, "日报 <a&b>");
  EXPECT_FALSE(st->Exported);

  // The skeleton is read back rather than spelled out here; the expected output below repeats it
  // and its size in bytes, so what is printed must match what was written to disk.
  const std::string script = testutil::ReadAll(ws + "/etl/etl.go");
  EXPECT_NE(script.find("func DefineETL() []Node {"), std::string::npos) << script;
  EXPECT_TRUE(fs::exists(ws + "/etl/meta.json"));
  EXPECT_EQ(r.out,
            std::string(kPlanHead) +
                "  · ETL 本体 '日报 <a&b>' → 根目录>日报 (e1)\n"
                "  · 输出数据集 → 数据集>ODS (d1)（etl.go 中输出节点用 BasicOutputDatasetInDir(..., \"d1\", ...)）\n"
                "正在创建新 ETL ...\n"
                "\n"
                "新 ETL 本地工作区已初始化:\n"
                "  dataFlowId 已申请: f_new\n"
                "  服务端状态: 尚未持久化；首次 drovan save 成功后，服务端 get/edit/move 才可查询或操作该 ETL\n"
                "  名称:       日报 <a&b>\n"
                "  工作目录:   " +
                ws +
                "\n"
                "  脚本目录:   " +
                ws +
                "/etl\n"
                "  ETL 目录:   e1\n"
                "  输出目录:   d1 (etl.go 中使用 BasicOutputDatasetInDir)\n" +
                NextSteps(ws, "\"d1\", pos)") +
                "\n已生成骨架 " + ws + "/etl/etl.go（" + std::to_string(script.size()) +
                " 字节），内容如下（直接在此基础上编写，无需再读取）：\n"
                "---\n" +
                script + "---\n");
}

TEST(Create, OutputDirectoryLinesFollowTheFlag) {
  // A blank value counts as no directory in the plan, but as a value in the
  // summary and the hint.
  struct Case {
    std::string value;
    std::string plan, summary, hint;
  };
  const Case cases[] = {
      {"", kNoOutputPlan,
       "  输出目录:   未指定；若本 ETL 有输出节点，save 前必须用 BasicOutputDatasetInDir 指定 DATA_SET 目录\n",
       "\"<DATA_SET 目录 id>\", pos)（kestrum ds tree 查询并与用户确认）"},
      {"  ", kNoOutputPlan, "  输出目录:      (etl.go 中使用 BasicOutputDatasetInDir)\n", "\"  \", pos)"},
      {"nowhere", "  · 输出数据集 → nowhere（etl.go 中输出节点用 BasicOutputDatasetInDir(..., \"nowhere\", ...)）\n",
       "  输出目录:   nowhere (etl.go 中使用 BasicOutputDatasetInDir)\n", "\"nowhere\", pos)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("[" + c.value + "]");
    // No tree answers are set up, as `--skip-dir-check` must leave the create request as the one
    // call.
    FakeKestrum fake;
    fake.On("POST", "/api/etl/create", Answer::Ok(R"({"dataFlowId":"f2"})"));
    const std::string ws = fake.Dir() + "/ws";
    // With the check skipped, an id that no tree holds is printed bare.
    Ran r = RunDrovan(fake, {"create", "--name", "n", "--parent-dir", " x9 ", "--output-parent-dir", c.value,
                             "--skip-dir-check", "--dir", ws});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Requests(fake), std::vector<std::string>{"POST /api/etl/create"});
    // Searching backwards from position 0 can match just at the start, so this is a prefix test.
    // The plan shows the parent id trimmed, `x9`, while the summary checked next keeps the blanks
    // of ` x9 `.
    EXPECT_EQ(r.out.rfind(std::string(kPlanHead) + "  · ETL 本体 'n' → x9\n" + c.plan + "正在创建新 ETL ...\n", 0), 0u)
        << r.out;
    EXPECT_NE(r.out.find("  ETL 目录:    x9 \n" + c.summary + NextSteps(ws, c.hint)), std::string::npos) << r.out;
  }
}

TEST(Create, DryRunStopsBeforeTheReservation) {
  struct Case {
    std::vector<std::string> extra;
    std::vector<std::string> requests;
    std::string plan;
  };
  const Case cases[] = {
      {{}, kTreeRequests, "  · ETL 本体 'n' → 根目录>日报 (e1)\n"},
      {{"--skip-dir-check"}, {}, "  · ETL 本体 'n' → e1\n"},
  };
  for (const Case& c : cases) {
    // Labels the case by its expected request count, 3 with the directory check and 0 without.
    SCOPED_TRACE(c.requests.size());
    FakeKestrum fake;
    AnswerTrees(fake);
    const std::string ws = fake.Dir() + "/ws";
    std::vector<std::string> args = {"create", "--name", "n", "--parent-dir", "e1", "--dir", ws, "--dry-run"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    Ran r = RunDrovan(fake, args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, kNotice);
    EXPECT_EQ(r.out, kPlanHead + c.plan + kNoOutputPlan +
                         "Dry run: 未调用 /api/etl/create，也未创建本地工作目录。目录确认无误后去掉 --dry-run 执行。\n");
    EXPECT_EQ(Requests(fake), c.requests);
    EXPECT_FALSE(fs::exists(ws));
  }
}

TEST(Create, Failures) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    // Empty where the command must fail before it asks for an id.
    std::optional<Answer> reply;  // of the create request
    // Empty for the blank parent, which is refused without the notice being printed.
    std::string notice;
    std::string error;
  };
  const std::vector<std::string> base = {"create", "--name", "n", "--skip-dir-check"};
  auto with = [&](std::vector<std::string> more) {
    std::vector<std::string> a = base;
    a.insert(a.end(), more.begin(), more.end());
    return a;
  };
  // The first two cases show where the id is looked for: one under `data` is not accepted, and an
  // empty one counts as missing. The message prints the response as a Go map with the `response`
  // wrapper taken off. The last case leaves out `--skip-dir-check`, because the mismatch is found
  // by reading the trees.
  const Case cases[] = {
      {"id under data", with({"--parent-dir", "e1"}), Answer::Ok(R"({"data":{"dataFlowId":"f9"}})"), kNotice,
       "Error: 创建 ETL 失败：响应中缺少 dataFlowId: map[data:map[dataFlowId:f9]]\n"},
      {"empty id", with({"--parent-dir", "e1"}), Answer::Ok(R"({"response":{"dataFlowId":""}})"), kNotice,
       "Error: 创建 ETL 失败：响应中缺少 dataFlowId: map[dataFlowId:]\n"},
      {"not JSON", with({"--parent-dir", "e1"}), Answer::Ok("<html>"), kNotice,
       "Error: 解析创建响应失败: 无法解析 JSON 响应（响应内容: \"<html>\"）\n"},
      {"request fails", with({"--parent-dir", "e1"}), Answer::Fail("Error: boom\n"), kNotice,
       "Error: 创建 ETL 失败: CLI fetch 失败 (POST /api/etl/create): boom\n"},
      {"blank parent", with({"--parent-dir", " "}), std::nullopt, "",
       "Error: --parent-dir 必须显式指定lumeno ETL 所在目录（缺省会落到根目录，不符合目录管理规范）。\n"
       "请先与用户确认存储目录，再执行:\n"
       "  " +
           Pad("kestrum etl tree", 52) + " # 查看现有目录及 ID\n"
                                         "  " +
           Pad("drovan mkdir <名称> --parent <父目录ID>", 52) + " # 需要新目录时（不会自动创建）\n"
                                                                "用户明确要求放根目录时，把目录树根节点的 ID 显式传入\n"},
      {"dataset directory as parent", {"create", "--name", "n", "--parent-dir", "d1"}, std::nullopt, kNotice,
       "Error: --parent-dir=d1 属于 DATA_SET 目录树，不属于 ETL 目录树；lumeno ETL 所在目录 使用 kestrum etl tree，"
       "输出数据集目录 使用 kestrum ds tree\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeKestrum fake;
    AnswerTrees(fake);
    if (c.reply) fake.On("POST", "/api/etl/create", *c.reply);
    const std::string ws = fake.Dir() + "/ws";
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--dir", ws});
    Ran r = RunDrovan(fake, args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.notice + c.error);
    // No directory may be left behind, even where the create request was sent and its reply was
    // unusable.
    EXPECT_FALSE(fs::exists(ws));
  }
}

}  // namespace
}  // namespace drovan::testprogram
