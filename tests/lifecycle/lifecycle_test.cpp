// The life cycle of one flow through the real program against the stateful
// platform stand-in: directories, create and a script, export, lint,
// preview, the first save, a run, a schedule, edit into a second workspace
// with a changed node, a normal save and a second run, a move and the
// workspace status; then the two classic failure stories.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "internal/workspace/workspace.h"
#include "testutil/tempdir.h"
#include "testutil/text.h"
#include "tools/fake_kestrum/harness.h"

namespace drovan::lifecycle {
namespace {

using json::Value;
using testtools::ProgramRun;

using testutil::Contains;
using testutil::ReadAll;
using testutil::Replace;
using testutil::WriteAll;

// Two inputs, a calculator, a join, a group-by and an output in its own
// dataset directory. The calculator's field reaches the output as a grouping
// column.
const char kScript[] = R"(package main

import . "drovan/internal/framework"

func DefineETL() []Node {
	node_orders := BasicInputDataset("id_orders", "订单", "{ORDERS}", []Field{BasicField("city", FieldTypeSTRING), BasicField("amount", FieldTypeDOUBLE)}, Position{X: 0, Y: 0})
	node_cities := BasicInputDataset("id_cities", "城市", "{CITIES}", []Field{BasicField("city", FieldTypeSTRING), BasicField("region", FieldTypeSTRING)}, Position{X: 0, Y: 100})
	formula_amount2 := Formula{Name: "amount2", Type: FieldTypeDOUBLE, Expr: "[amount]*2", Key: ""}
	node_calc := BasicCalculator("id_calc", "翻倍", node_orders, []Formula{formula_amount2}, Position{X: 200, Y: 0})
	node_join := BasicJoinData("id_join", "关联城市", node_calc, node_cities, JoinTypeINNER, []JoinColumnPair{BasicJoinColumnPair("city", "city")}, []JoinOutputColumn{BasicJoinOutputFromLeft("city"), BasicJoinOutputFromLeft("amount2"), BasicJoinOutputFromRight("region")}, Position{X: 400, Y: 0})
	node_grp := BasicGroupBy("id_grp", "按区域汇总", node_join, []GroupByColumn{BasicGroupByColumn("region", FieldTypeSTRING), BasicGroupByColumn("amount2", FieldTypeDOUBLE)}, []AggregationColumn{BasicAggregationColumnWithAlias("city", FieldTypeSTRING, AggrTypeCOUNT, "orders")}, Position{X: 600, Y: 0})
	node_out := BasicOutputDatasetInDir("id_out", "区域日报", node_grp, "区域日报", "{OUTDIR}", Position{X: 800, Y: 0})
	return []Node{node_out}
}
)";

// The fixture hands ids from step to step through its members, so the helpers have a fixed order:
// MakeDirectories, CreateWorkspace, Export, a save, and then RunFlow or EditInto. An ASSERT inside
// a helper leaves only that helper, so the tests wrap these calls in ASSERT_NO_FATAL_FAILURE to
// stop before empty ids are used.
class LifeCycle : public ::testing::Test {
 protected:
  // The names and columns here repeat the input nodes of kScript. A column changed in one place
  // must be changed in the other, since only the dataset ids are filled into the script later.
  void SetUp() override {
    orders_ = platform_.AddDataset("订单", {{"city", "STRING"}, {"amount", "DOUBLE"}});
    cities_ = platform_.AddDataset("城市", {{"city", "STRING"}, {"region", "STRING"}});
  }

  // Runs the built program with the platform's own environment plus a short PATH. HOME and the
  // working directory both lie in the platform's directory, so settings in the home directory of
  // whoever runs the tests play no part.
  ProgramRun Drovan(const std::vector<std::string>& args, const std::function<bool(pid_t)>& whileRunning = nullptr) {
    std::vector<std::string> argv = {DROVAN_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> env = platform_.Env();
    env.push_back("PATH=/usr/bin:/bin");
    env.push_back("HOME=" + platform_.Dir());
    ProgramRun r = testtools::RunProgram(argv, env, platform_.Dir(), whileRunning);
    // ASSERT and FAIL need a function that returns void, so a timeout is recorded as a non-fatal
    // failure and the result still goes back to the caller.
    if (r.timedOut) ADD_FAILURE() << "drovan did not end: " << ::testing::PrintToString(args);
    return r;
  }

  // "METHOD PATH" of every request a command made, batch lines included,
  // in the order they ended.
  std::vector<std::string> Requests(const std::string& command) const {
    std::vector<std::string> out;
    for (const testtools::FakeCall& c : platform_.Calls()) {
      // The log mixes the calls of all commands since the last ClearLog; this variable tells which
      // command made a call.
      if (c.Env("MORWEN_REQUEST_COMMAND") != command) continue;
      std::vector<std::string> a = c.Args();
      // The batch form is tested first because a batch call with a third argument would otherwise
      // be read as method and path. A single call such as {x, POST, /api/etl/execute} becomes
      // "POST /api/etl/execute".
      if (a.size() >= 2 && a[1] == "--batch") {
        for (const std::string& line : c.StdinLines()) {
          auto req = json::Parse(line);
          if (req.ok()) out.push_back((*req)["method"].get<std::string>() + " " + (*req)["path"].get<std::string>());
        }
      } else if (a.size() >= 3) {
        out.push_back(a[1] + " " + a[2]);
      }
    }
    return out;
  }

  // mkdir-pair: the new ETL and DATA_SET directory ids.
  void MakeDirectories() {
    ProgramRun r = Drovan({"mkdir-pair", "日报", "--etl-parent", platform_.RootID("ETL"), "--ds-parent",
                           platform_.RootID("DATA_SET")});
    ASSERT_EQ(r.exit, 0) << r.err;
    std::smatch m;
    // Both ids are printed on standard error, the ETL one first, and one pattern spans the two
    // lines. The match keeps iterators into r.err, so r must stay alive and unchanged until the
    // ids are copied out.
    ASSERT_TRUE(std::regex_search(r.err, m, std::regex("ETL 目录 ID: +(\\S+)\n  DATA_SET 目录 ID: +(\\S+)\n")))
        << r.err;
    etlDir_ = m[1];
    dsDir_ = m[2];
    Value trees = platform_.State()["trees"];
    // Index 0 holds because this is the first directory a test makes in either tree.
    EXPECT_EQ(trees["ETL"]["contents"][0]["id"], etlDir_);
    EXPECT_EQ(trees["DATA_SET"]["contents"][0]["id"], dsDir_);
  }

  // create, then the script written over its skeleton.
  void CreateWorkspace() {
    ws_ = platform_.Dir() + "/ws";
    ProgramRun r = Drovan({"create", "--name", "日报 ETL", "--parent-dir", etlDir_, "--output-parent-dir", dsDir_,
                           "--dir", ws_});
    ASSERT_EQ(r.exit, 0) << r.err;
    std::smatch m;
    // Unlike mkdir-pair, create reports its id on standard output.
    ASSERT_TRUE(std::regex_search(r.out, m, std::regex("  dataFlowId 已申请: (\\S+)\n"))) << r.out;
    flowID_ = m[1];
    // create only reserves the id: the platform knows the flow but counts it as unsaved until the
    // first save, while the local base copy already carries the same id.
    EXPECT_EQ(platform_.Flow(flowID_)["saved"], false);
    EXPECT_EQ(workspace::LoadBaseETL(ws_)->at("dataFlowId"), flowID_);
    WriteAll(workspace::EtlDir(ws_) + "/etl.go",
             Replace(Replace(Replace(kScript, "{ORDERS}", orders_), "{CITIES}", cities_), "{OUTDIR}", dsDir_));
  }

  // Six nodes are two inputs, the calculator, the join, the group-by and the output. A script with
  // another number of nodes has to call export directly.
  void Export(const std::string& ws) {
    ProgramRun r = Drovan({"export", "--dir", ws});
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_TRUE(Contains(r.out, "导出成功: 6 个节点\n")) << r.out;
  }

  // run --wait: the trigger, the wait and the after-run checks, each done
  // at its first look, since the stand-in answers at once.
  void RunFlow() {
    // The counts below must cover this run alone; without the clearing, a second call in one test
    // would find two triggers. A caller that needs the requests of an earlier command must read
    // them before calling this.
    platform_.ClearLog();
    ProgramRun r = Drovan({"run", flowID_, "--wait"});
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_TRUE(Contains(r.out, "✓ ETL " + flowID_ + " 执行完成\n")) << r.out;
    EXPECT_TRUE(Contains(r.err, "✓ 所有输出数据集均已创建并绑定稳定 dsId（共 1 个输出）\n")) << r.err;
    // The id is read after the run, because the first save stores the output with created set to
    // false and it is the run that makes the dataset.
    const std::string dataset = StoredOutput()["dataSource"]["dsId"].get<std::string>();
    EXPECT_TRUE(Contains(r.out, "✓ 输出数据集 " + dataset + " 字段已注册且可查询: amount2\n")) << r.out;
    std::vector<std::string> sent = Requests("run");
    // Counts by prefix, since a task path ends in an id the test does not know: "GET /api/task/"
    // matches whatever id follows.
    auto count = [&](const std::string& prefix) {
      return std::count_if(sent.begin(), sent.end(), [&](const std::string& s) { return s.rfind(prefix, 0) == 0; });
    };
    EXPECT_EQ(count("POST /api/etl/execute"), 1) << ::testing::PrintToString(sent);
    EXPECT_EQ(count("GET /api/task/"), 1) << ::testing::PrintToString(sent);
    EXPECT_EQ(count("POST /api/data-source/" + dataset + "/preview-with-filter"), 1) << ::testing::PrintToString(sent);
  }

  // The output node of the platform's flow.
  Value StoredOutput() {
    // Asks the platform afresh on each call, so the answer reflects the latest save or run. With
    // no node id_out the result is null, and a comparison with a dataset id then fails.
    const Value flow = platform_.Flow(flowID_);
    for (const Value& node : flow["record"]["actions"])
      if (node["id"] == "id_out") return node;
    return nullptr;
  }

  // Opens the flow from the platform in another workspace. The flow id stays the same, so a save
  // from there changes the flow that ws_ was saved to.
  void EditInto(const std::string& ws2) {
    ProgramRun r = Drovan({"edit", flowID_, "--dir", ws2});
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_TRUE(Contains(r.out, "ETL: 日报 ETL (" + flowID_ + ")\n")) << r.out;
  }

  testtools::FakePlatform platform_;
  // SetUp fills the dataset ids, MakeDirectories the two directory ids, and CreateWorkspace the
  // flow id and workspace path; until then they are empty.
  std::string orders_, cities_, etlDir_, dsDir_, flowID_, ws_;
};

TEST_F(LifeCycle, FromNewDirectoriesToAMovedFlow) {
  ASSERT_NO_FATAL_FAILURE(MakeDirectories());
  ASSERT_NO_FATAL_FAILURE(CreateWorkspace());
  ASSERT_NO_FATAL_FAILURE(Export(ws_));

  ProgramRun lint = Drovan({"lint", "--dir", ws_});
  EXPECT_EQ(lint.exit, 0) << lint.err;

  ProgramRun preview = Drovan({"preview", "id_join", "id_grp", "--dir", ws_});
  ASSERT_EQ(preview.exit, 0) << preview.err;
  EXPECT_TRUE(Contains(preview.out, "===== 节点 id_join =====")) << preview.out;
  // The header reads region, amount2, orders: the two grouping columns, then the count of city
  // under its alias. The first sample row follows as region_1, 1.5, orders_1.
  EXPECT_TRUE(std::regex_search(preview.out, std::regex("region +amount2 +orders *\nregion_1 +1\\.5 +orders_1")))
      << "the group-by's sample is built from its own fields\n"
      << preview.out;
  // The flag belongs to this workspace, which is why the status of ws2 at the end still says not
  // previewed.
  EXPECT_TRUE(workspace::LoadState(ws_)->Previewed);

  // A dry run reports the first save's plan and sends nothing.
  ProgramRun dry = Drovan({"save", "--dry-run", "--format", "json", "--dir", ws_});
  ASSERT_EQ(dry.exit, 0) << dry.err;
  auto report = json::Parse(dry.out);
  ASSERT_TRUE(report.ok()) << dry.out;
  EXPECT_EQ((*report)["summary"]["blocking"], false);
  // Fatal because the next lines index both entries: the flow goes to the ETL directory, its
  // output to the DATA_SET directory.
  ASSERT_EQ((*report)["saveImpact"]["placements"].size(), 2u);
  EXPECT_EQ((*report)["saveImpact"]["placements"][0]["dirId"], etlDir_);
  EXPECT_EQ((*report)["saveImpact"]["placements"][1]["dirId"], dsDir_);
  EXPECT_TRUE(Contains(dry.err, "信息 [save.first_save_fallback]")) << dry.err;
  EXPECT_EQ(platform_.Flow(flowID_)["saved"], false);

  ProgramRun saved = Drovan({"save", "--dir", ws_});
  ASSERT_EQ(saved.exit, 0) << saved.err;
  EXPECT_TRUE(Contains(saved.out, "ETL 保存成功: 日报 ETL (" + flowID_ + ")\n")) << saved.out;
  EXPECT_TRUE(Contains(saved.out, "  路径: ETL 根目录>日报\n")) << saved.out;
  // The log has not been cleared since the test began, so calls the dry run made as save count
  // here too. A single direct-save therefore speaks for both commands.
  std::vector<std::string> sent = Requests("save");
  EXPECT_EQ(std::count(sent.begin(), sent.end(), "POST /api/etl/direct-save"), 1) << ::testing::PrintToString(sent);
  Value output = StoredOutput();
  EXPECT_EQ(output["dataSource"]["created"], false);
  EXPECT_EQ(output["dataSource"]["parentDirId"], dsDir_);
  EXPECT_EQ(workspace::LoadBaseETL(ws_)->at("actions").size(), 6u) << "the base copy is the platform's flow now";

  ASSERT_NO_FATAL_FAILURE(RunFlow());
  std::string dataset = StoredOutput()["dataSource"]["dsId"].get<std::string>();
  Value materialised = platform_.Dataset(dataset);
  ASSERT_FALSE(materialised.is_null());
  // Column 0 is region, column 1 amount2 and column 2 the count, in the order of the group-by.
  EXPECT_EQ(materialised["columns"][1]["name"], "amount2") << "the calculator's field reaches the output";

  ProgramRun schedule = Drovan({"schedule", flowID_, "--cron-type", "daily", "--hour", "6"});
  ASSERT_EQ(schedule.exit, 0) << schedule.err;
  // Hour 6 is stored as "06" and the minute not given as "00". The cron value is itself JSON text
  // inside a string, hence the escaped quotes, and the whole object is compared, so an extra
  // member fails too.
  EXPECT_EQ(platform_.Flow(flowID_)["schedule"],
            Value::parse(R"({"config":{"enableSchedule":true},"cron":{"cronType":"DAILY",)"
                         R"("value":"{\"hours\":\"06\",\"minute\":\"00\"}"},"dataFlowId":")" +
                         flowID_ + R"(","triggerType":"CRON"})"));

  // A second workspace, one changed formula, a normal save with its report.
  const std::string ws2 = platform_.Dir() + "/ws2";
  ASSERT_NO_FATAL_FAILURE(EditInto(ws2));
  const std::string script = workspace::EtlDir(ws2) + "/etl.go";
  // Checked before the edit, because a formula written in another way would leave Replace nothing
  // to change, and the save would then fail further on with a less clear message.
  ASSERT_TRUE(Contains(ReadAll(script), "[amount]*2")) << ReadAll(script);
  WriteAll(script, Replace(ReadAll(script), "[amount]*2", "[amount]*3"));
  ASSERT_NO_FATAL_FAILURE(Export(ws2));
  // Drops the first save's requests, so that the card query found below must come from this save.
  platform_.ClearLog();
  ProgramRun changed = Drovan({"save", "--dir", ws2});
  ASSERT_EQ(changed.exit, 0) << changed.err;
  EXPECT_TRUE(Contains(changed.out, "  修改节点: 1\n    · id_calc(翻倍): formulas\n")) << changed.out;
  EXPECT_TRUE(Contains(changed.out, "当前查询到该数据集下游卡片 0 个")) << changed.out;
  sent = Requests("save");
  // The printed count of 0 alone would not show that the platform was asked; the request does.
  EXPECT_NE(std::find(sent.begin(), sent.end(), "GET /api/data-source/" + dataset + "/cards"), sent.end())
      << ::testing::PrintToString(sent);
  // The calculator is expected second in the stored flow, although the script declares both inputs
  // before it.
  EXPECT_EQ(platform_.Flow(flowID_)["record"]["actions"][1]["formulas"][0]["expr"], "[amount]*3");
  EXPECT_EQ(StoredOutput()["dataSource"]["dsId"], dataset) << "the saved output keeps its dataset";
  ASSERT_NO_FATAL_FAILURE(RunFlow());
  EXPECT_EQ(StoredOutput()["dataSource"]["dsId"], dataset) << "a later run writes the same dataset";

  ProgramRun move = Drovan({"move", flowID_, "--dir-id", platform_.RootID("ETL")});
  ASSERT_EQ(move.exit, 0) << move.err;
  EXPECT_TRUE(Contains(move.out, "✓ ETL " + flowID_ + " 已移动到目录 " + platform_.RootID("ETL") + "\n"))
      << move.out;
  EXPECT_EQ(platform_.Flow(flowID_)["record"]["parentDirId"], platform_.RootID("ETL"));

  ProgramRun status = Drovan({"status", "--dir", ws2});
  ASSERT_EQ(status.exit, 0) << status.err;
  EXPECT_TRUE(Contains(status.out, "ETL ID:   " + flowID_ + "\nETL 名称: 日报 ETL\n")) << status.out;
  // ws2 was exported after its edit but never previewed.
  EXPECT_TRUE(Contains(status.out, "已导出:   是\n已预览:   否\n")) << status.out;
}

TEST_F(LifeCycle, RemovingABoundOutputIsBlockedAndNothingIsSent) {
  ASSERT_NO_FATAL_FAILURE(MakeDirectories());
  ASSERT_NO_FATAL_FAILURE(CreateWorkspace());
  ASSERT_NO_FATAL_FAILURE(Export(ws_));
  ASSERT_EQ(Drovan({"save", "--dir", ws_}).exit, 0);
  ASSERT_NO_FATAL_FAILURE(RunFlow());
  // Taken after the run, when the output is already bound to a dataset; that binding is what the
  // save must refuse to drop.
  const Value before = platform_.Flow(flowID_);

  const std::string script = workspace::EtlDir(ws_) + "/etl.go";
  std::string text = ReadAll(script);
  // Both edits are needed. The return line would otherwise name a variable that is gone, and
  // node_grp would be left unused, which Go does not compile.
  text = std::regex_replace(text, std::regex("\tnode_out := [^\n]*\n"), "");
  WriteAll(script, Replace(text, "return []Node{node_out}", "return []Node{node_grp}"));
  // Called directly, since Export expects six nodes and five are left.
  ProgramRun exported = Drovan({"export", "--dir", ws_});
  ASSERT_EQ(exported.exit, 0) << exported.err;

  platform_.ClearLog();
  ProgramRun r = Drovan({"save", "--dir", ws_});
  EXPECT_EQ(r.exit, 1);
  EXPECT_TRUE(Contains(r.err, "Error: 保存前检查发现输出数据集绑定风险，已停止调用 direct-save：")) << r.err;
  std::vector<std::string> sent = Requests("save");
  EXPECT_EQ(std::count(sent.begin(), sent.end(), "POST /api/etl/direct-save"), 0) << ::testing::PrintToString(sent);
  // Compares the whole flow, so a change made through some request other than direct-save would
  // show as well.
  EXPECT_EQ(platform_.Flow(flowID_), before);
}

TEST_F(LifeCycle, AnInterruptedPreviewLeavesTheWorkspaceAsItWas) {
  ASSERT_NO_FATAL_FAILURE(MakeDirectories());
  ASSERT_NO_FATAL_FAILURE(CreateWorkspace());
  ASSERT_NO_FATAL_FAILURE(Export(ws_));
  // Keeps the preview task running for many status reads, so the program is still waiting when the
  // signal comes.
  platform_.SetOption("preview_reads", 1000);
  std::vector<std::string> files;
  for (const char* f : {"_drovan_state.json", "_exported.json", "_base_etl.json", "etl/etl.go", "etl/meta.json"})
    files.push_back(ReadAll(ws_ + "/" + f));

  ProgramRun r = Drovan({"preview", "id_grp", "--dir", ws_}, [&](pid_t pid) {
    // Held in a local because items() refers into the value it is called on, which must outlive
    // the loop.
    const Value state = platform_.State();
    for (const auto& [id, task] : state["tasks"].items()) {
      // A count below 1000 means the status has been read at least once, so the interrupt lands
      // during the wait and not before the task exists. Until then the callback returns false and
      // is asked again.
      if (task["taskType"] == "ETL_PREVIEW" && task["runningReads"] < 1000) {
        kill(pid, SIGINT);
        return true;
      }
    }
    return false;
  });
  // 130 is 128 plus 2, the number of SIGINT, the usual shell code for an interrupted program.
  EXPECT_EQ(r.exit, 130) << r.err;
  EXPECT_TRUE(Contains(r.err, "预览已中断，已取消 1 个预览任务: interrupted")) << r.err;
  // Walks the saved contents in step with the names, so both lists must keep the same files in the
  // same order.
  size_t i = 0;
  for (const char* f : {"_drovan_state.json", "_exported.json", "_base_etl.json", "etl/etl.go", "etl/meta.json"})
    EXPECT_EQ(ReadAll(ws_ + "/" + f), files[i++]) << f;
  const Value state = platform_.State();
  // Nothing else in this test starts a task, so the one found is the preview's, and it must be
  // cancelled on the platform too, not just given up locally.
  ASSERT_EQ(state["tasks"].size(), 1u);
  for (const auto& [id, task] : state["tasks"].items()) EXPECT_EQ(task["status"], "CANCELLED") << id;
}

}  // namespace
}  // namespace drovan::lifecycle
