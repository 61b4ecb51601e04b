// The stateful platform of the fake companion, driven through the companion
// client the way the program drives it.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <thread>

#include "base/proc/proc.h"
#include "pkg/clifetch/clifetch.h"
#include "tools/fake_kestrum/harness.h"

namespace drovan::testtools {
namespace {

namespace clifetch = pkg::clifetch;
using json::Value;

// Drives the fake platform along two routes: requests go through a real companion client started
// with the platform's environment, while platform_ itself seeds data, sets options and exposes the
// stored state for checks. SetUp seeds one directory in the ETL and DATA_SET trees and one dataset
// before it builds the client, and the ids it keeps feed the node graph in Actions(). SavedFlow()
// builds on that graph, so both helpers need SetUp to have run. Changes pile up within a test,
// which makes the order of requests part of what is tested.
class Platform : public ::testing::Test {
 protected:
  void SetUp() override {
    etlDir_ = platform_.AddDirectory("ETL", "", "日报");
    dsDir_ = platform_.AddDirectory("DATA_SET", "", "日报输出");
    orders_ = platform_.AddDataset("订单", {{"city", "STRING"}, {"amount", "DOUBLE"}});
    clifetch::Host host = clifetch::Host::System();
    std::vector<std::string> env = platform_.Env();
    // The environment is read once and captured by value, so the callback does not depend on the
    // local vector after SetUp returns. Options set later still reach the client's requests
    // because they live in the state document, not in these variables.
    host.environ = [env] { return env; };
    auto c = clifetch::NewWithHost(host);
    // A fatal failure here keeps gtest from running the test body, so no test goes on with an
    // empty client_.
    ASSERT_TRUE(c.ok()) << c.error().Text();
    client_ = *c;
  }

  Result<std::string> Do(const std::string& method, const std::string& path, const Value& body = nullptr) {
    // A JSON null stands for "no body" and is sent as empty text, not as the word null.
    return client_->Do(method, path, body.is_null() ? "" : json::Marshal(body));
  }
  // The reply object inside its "response" envelope.
  Value Ok(const std::string& method, const std::string& path, const Value& body = nullptr) {
    auto reply = Do(method, path, body);
    // The streamed text is evaluated when the expectation fails, so error() is not called on a
    // successful reply. EXPECT is used because the ASSERT macros need a function returning void;
    // hence the explicit null return on the next line.
    EXPECT_TRUE(reply.ok()) << method << " " << path << ": " << reply.error().Text();
    if (!reply.ok()) return nullptr;
    auto v = json::Parse(*reply);
    EXPECT_TRUE(v.ok() && v->contains("response")) << *reply;
    return v.ok() && v->contains("response") ? (*v)["response"] : Value(nullptr);
  }

  // input → calculator → group-by, and an output fed by the calculator.
  Value Actions() const {
    // Positions matter: tests read the calculator as actions[1] and the output as actions[3]. As
    // the output hangs off the calculator, it receives city, amount and amount2, while the
    // group-by yields city and total, its metric's alias. Changing a source or a field here
    // changes the expected columns in several tests.
    return Value::array({
        {{"id", "in"}, {"type", "INPUT_DATASET"}, {"name", "订单"}, {"inputDsId", orders_}, {"fields", {{{"name", "city"}, {"type", "STRING"}}, {{"name", "amount"}, {"type", "DOUBLE"}}}}},
        {{"id", "calc"}, {"type", "CALCULATOR"}, {"name", "计算"}, {"sources", {"in"}}, {"formulas", {{{"name", "amount2"}, {"type", "DOUBLE"}, {"expr", "[amount]*2"}}}}},
        {{"id", "grp"}, {"type", "GROUP_BY"}, {"name", "汇总"}, {"sources", {"calc"}}, {"zoneData", {{"row", {{{"name", "city"}, {"fdType", "STRING"}}}}, {"metric", {{{"name", "amount2"}, {"fdType", "DOUBLE"}, {"aggrType", "SUM"}, {"alias", "total"}}}}}}},
        {{"id", "out"}, {"type", "OUTPUT_DATASET"}, {"name", "输出"}, {"sources", {"calc"}}, {"outputDsName", "订单结果"}, {"parentDirId", dsDir_}},
    });
  }

  // A reserved flow after its first save.
  std::string SavedFlow() {
    // Creating reserves an id and nothing more; the save below makes the flow readable. No run has
    // happened when the id is returned, so the output dataset is still pending.
    std::string id = Ok("POST", "/api/etl/create", {{"version", 1}})["dataFlowId"].get<std::string>();
    Ok("POST", "/api/etl/direct-save",
       {{"dataFlowId", id}, {"name", "日报 ETL"}, {"parentDirId", etlDir_}, {"actions", Actions()}});
    return id;
  }

  // Keeps the order of the list, so comparing the result checks order as well as content. It
  // serves columns and directories alike, since both carry a "name".
  static std::vector<std::string> Names(const Value& list) {
    std::vector<std::string> out;
    for (const Value& c : list) out.push_back(c["name"].get<std::string>());
    return out;
  }

  FakePlatform platform_;
  std::shared_ptr<clifetch::Client> client_;
  std::string etlDir_, dsDir_, orders_;
};

// Takes one flow through reserve, save and run, checking at each stage what the next depends on:
// unreadable when reserved, a provisional output when saved, a real dataset once the run has
// finished.
TEST_F(Platform, ReservedFlowIsReadableFromItsFirstSaveAndMaterialisesOnItsRun) {
  Value created = Ok("POST", "/api/etl/create", {{"version", 1}});
  std::string id = created["dataFlowId"].get<std::string>();
  ASSERT_FALSE(id.empty());

  // Until the first save neither view can be read; the failure carries the
  // codes the first-save detection looks for.
  for (const std::string& path : {"/api/etl/" + id, "/api/etl/" + id + "/edit"}) {
    auto unsaved = Do("GET", path);
    ASSERT_FALSE(unsaved.ok());
    EXPECT_TRUE(clifetch::HasBusinessStatus(unsaved.error(), {1002}));
    EXPECT_TRUE(clifetch::HasHTTPStatus(unsaved.error(), {404}));
    EXPECT_NE(unsaved.error().Text().find("ETL(" + id + ") 不存在"), std::string::npos) << unsaved.error().Text();
  }

  Ok("POST", "/api/etl/direct-save",
     {{"dataFlowId", id}, {"name", "日报 ETL"}, {"parentDirId", etlDir_}, {"actions", Actions()}});
  Value edit = Ok("GET", "/api/etl/" + id + "/edit");
  EXPECT_EQ(edit["name"], "日报 ETL");
  // The path runs from the root down to the direct parent. Both sides are parsed values, so key
  // order in the text does not matter.
  EXPECT_EQ(edit["dirPath"], Value::parse(R"([{"dirId":")" + platform_.RootID("ETL") +
                                          R"(","dirName":"ETL 根目录"},{"dirId":")" + etlDir_ +
                                          R"(","dirName":"日报"}])"));
  // The save sent no "inputs"; the entry corresponds to the input node, with its inputDsId as
  // dsId.
  EXPECT_EQ(edit["inputs"], Value::parse(R"([{"dsId":")" + orders_ + R"(","name":"订单"}])"));
  ASSERT_EQ(edit["actions"].size(), 4u);
  EXPECT_EQ(edit["actions"][1], Actions()[1]) << "nodes come back as they were saved";
  // The saved output node had no dataSource. The service adds one with a provisional id, which is
  // kept to show that the run replaces it.
  const Value pending = edit["actions"][3]["dataSource"];
  EXPECT_EQ(pending["created"], false);
  EXPECT_EQ(pending["parentDirId"], dsDir_);
  std::string provisional = pending["dsId"].get<std::string>();
  EXPECT_EQ(provisional.size(), 24u);
  EXPECT_FALSE(edit.contains("lastExecution"));

  Value run = Ok("POST", "/api/etl/execute", {{"dataFlowId", id}});
  // The trigger answers RUNNING even though run_reads is 0 and the run has already ended, so the
  // first status read below finds FINISHED.
  EXPECT_EQ(run["status"], "RUNNING");
  std::string task = run["taskId"].get<std::string>();
  Value state = Ok("GET", clifetch::TaskPath(task));
  EXPECT_EQ(state["status"], "FINISHED");
  EXPECT_EQ(state["taskType"], "ETL_EXECUTE");

  Value flow = Ok("GET", "/api/etl/" + id);
  EXPECT_EQ(flow["lastExecution"]["taskId"], task);
  EXPECT_EQ(flow["lastExecution"]["status"], "FINISHED");
  const Value bound = flow["actions"][3]["dataSource"];
  EXPECT_EQ(bound["created"], true);
  std::string ds = bound["dsId"].get<std::string>();
  EXPECT_NE(ds, provisional);

  // The dataset reads of the field check, in one batch.
  auto batch = client_->DoBatch({{"GET", "/api/data-source/" + ds, "", {}, ""},
                                 {"POST", "/api/data-source/" + ds + "/preview-with-filter", R"({"limit":1})", {}, ""},
                                 {"GET", "/api/data-source/" + ds + "/cards", "", {}, ""}},
                                true);
  ASSERT_TRUE(batch.ok()) << batch.error().Text();
  ASSERT_EQ(batch->size(), 3u);
  // A successful batch says nothing about its items: each carries its own error, which has to be
  // ruled out before its Body is parsed.
  for (const auto& r : *batch) ASSERT_FALSE(r.Err) << r.Err.Text();
  Value record = json::Parse((*batch)[0].Body).value()["response"];
  EXPECT_EQ(Names(record["columns"]), (std::vector<std::string>{"city", "amount", "amount2"}));
  EXPECT_EQ(record["name"], "订单结果");
  EXPECT_EQ(record["parentDirId"], dsDir_);
  EXPECT_EQ(record["model"]["dataFlowId"], id);
  EXPECT_FALSE(record["config"]["lastExecution"]["endTime"].get<std::string>().empty());
  EXPECT_FALSE(record["config"]["datasourceModifyTime"].get<std::string>().empty());
  Value sample = json::Parse((*batch)[1].Body).value()["response"];
  EXPECT_EQ(Names(sample["columns"]), (std::vector<std::string>{"city", "amount", "amount2"}));
  EXPECT_EQ(sample["data"].size(), 1u);
  EXPECT_EQ(json::Parse((*batch)[2].Body).value()["response"]["cards"], Value::array());
}

TEST_F(Platform, RunShowsRunningUntilItsReadsAreUsedAndKeepsItsDataset) {
  std::string id = SavedFlow();
  // With run_reads at 1, the first status read shows RUNNING and the second FINISHED. The flow
  // read and the refused trigger between them do not use up a read, so the run is still going when
  // they are made.
  platform_.SetOption("run_reads", 1);
  std::string first = Ok("POST", "/api/etl/execute", {{"dataFlowId", id}})["taskId"].get<std::string>();
  EXPECT_EQ(Ok("GET", clifetch::TaskPath(first))["status"], "RUNNING");
  Value running = Ok("GET", "/api/etl/" + id);
  EXPECT_EQ(running["lastExecution"]["status"], "RUNNING");
  EXPECT_EQ(running["actions"][3]["dataSource"]["created"], false);
  auto again = Do("POST", "/api/etl/execute", {{"dataFlowId", id}});
  ASSERT_FALSE(again.ok());
  EXPECT_TRUE(clifetch::HasBusinessStatus(again.error(), {40001}));
  EXPECT_EQ(Ok("GET", clifetch::TaskPath(first))["status"], "FINISHED");

  // Read after the finishing status read, because the provisional id is exchanged for the real one
  // at that point.
  std::string ds = Ok("GET", "/api/etl/" + id)["actions"][3]["dataSource"]["dsId"].get<std::string>();
  Value before = platform_.Dataset(ds);
  platform_.SetOption("run_reads", 0);
  std::string second = Ok("POST", "/api/etl/execute", {{"dataFlowId", id}})["taskId"].get<std::string>();
  EXPECT_EQ(Ok("GET", clifetch::TaskPath(second))["status"], "FINISHED");
  Value after = platform_.Dataset(ds);
  ASSERT_FALSE(after.is_null()) << "the second run writes the same dataset";
  EXPECT_EQ(Ok("GET", "/api/etl/" + id)["actions"][3]["dataSource"]["dsId"], ds);
  // The platform clock counts whole seconds and both runs can fall within the same one, so a new
  // stamp must differ from the one it replaces even when the clock has not moved.
  EXPECT_NE(after["config"]["lastExecution"]["endTime"], before["config"]["lastExecution"]["endTime"]);
  EXPECT_NE(after["config"]["datasourceModifyTime"], before["config"]["datasourceModifyTime"]);
  EXPECT_EQ(after["columns"], before["columns"]) << "field ids stay with their fields";

  // run_reads is still 0 from above, so the failure is visible at the first status read.
  platform_.SetOption("run_outcome", "FAILED").SetOption("run_error", "磁盘已满");
  std::string failed = Ok("POST", "/api/etl/execute", {{"dataFlowId", id}})["taskId"].get<std::string>();
  Value task = Ok("GET", clifetch::TaskPath(failed));
  EXPECT_EQ(task["status"], "FAILED");
  EXPECT_EQ(task["errorMessage"], "磁盘已满");
  EXPECT_EQ(platform_.Dataset(ds)["config"], after["config"]) << "a failed run materialises nothing";
}

// No flow is saved here and the id "x" does not exist: previews and schemas are worked out from
// the actions in the request.
TEST_F(Platform, PreviewAndSchemaFollowTheNodesFields) {
  Value body = {{"actions", Actions()}, {"dataFlowId", "x"}, {"dataFlowName", "x"}, {"nodeId", "grp"}, {"version", 1}};
  std::string task = Ok("POST", "/api/etl/preview-async", body)["taskId"].get<std::string>();
  Value done = Ok("GET", clifetch::TaskPath(task));
  EXPECT_EQ(done["status"], "FINISHED");
  EXPECT_EQ(Names(done["result"]["columns"]), (std::vector<std::string>{"city", "total"}));
  // Sample values come from field names and types, not from the formula or the sum. Row n holds
  // name_n for a string and n + 0.5 for a double, so row 2 is city_2 and 2.5. Three rows is the
  // preview_rows default.
  EXPECT_EQ(done["result"]["data"], Value::parse(R"([["city_1",1.5],["city_2",2.5],["city_3",3.5]])"));

  Value schema = Ok("POST", "/api/etl/schema", {{"actions", Actions()}, {"nodeId", "calc"}, {"version", 1}});
  // Inherited fields come first and the formula's field last, numbered from 1. The type is
  // reported as fdType, although the request's fields call it type.
  EXPECT_EQ(schema, Value::parse(R"([{"fdType":"STRING","name":"city","seqNo":1},)"
                                 R"({"fdType":"DOUBLE","name":"amount","seqNo":2},)"
                                 R"({"fdType":"DOUBLE","name":"amount2","seqNo":3}])"));

  // A preview that stays running until it is cancelled, and an empty one.
  platform_.SetOption("preview_reads", 5).SetOption("preview_rows", 0);
  body["nodeId"] = "out";
  std::string slow = Ok("POST", "/api/etl/preview-async", body)["taskId"].get<std::string>();
  // This uses one of the five running reads, so the CANCELLED seen next comes from the cancel
  // request and not from the reads running out.
  EXPECT_EQ(Ok("GET", clifetch::TaskPath(slow))["status"], "RUNNING");
  Ok("POST", clifetch::TaskPath(slow) + "/cancel");
  EXPECT_EQ(Ok("GET", clifetch::TaskPath(slow))["status"], "CANCELLED");
  // preview_rows stays 0, so this preview finishes at once with its columns but without rows.
  platform_.SetOption("preview_reads", 0);
  Value empty = Ok("GET", clifetch::TaskPath(Ok("POST", "/api/etl/preview-async", body)["taskId"].get<std::string>()));
  EXPECT_EQ(Names(empty["result"]["columns"]), (std::vector<std::string>{"city", "amount", "amount2"}));
  EXPECT_EQ(empty["result"]["data"], Value::array());

  // An unknown node is refused when the preview is requested, so no task id is handed out.
  body["nodeId"] = "nope";
  auto missing = Do("POST", "/api/etl/preview-async", body);
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(clifetch::HasHTTPStatus(missing.error(), {400}));
}

// The steps build on each other: the directory holding the flow cannot be deleted until the move
// has emptied it.
TEST_F(Platform, DirectoryRequestsChangeTheTrees) {
  std::string id = SavedFlow();
  std::string root = platform_.RootID("ETL");
  std::string made =
      Ok("POST", "/api/directory", {{"dirType", "ETL"}, {"name", "周报"}, {"parentDirId", root}})["dirId"].get<std::string>();
  Value tree = Ok("GET", "/api/directory/ETL/authorized-tree");
  EXPECT_EQ(Names(tree["contents"]), (std::vector<std::string>{"日报", "周报"}));
  EXPECT_EQ(tree["contents"][1]["id"], made);

  auto twice = Do("POST", "/api/directory", {{"dirType", "ETL"}, {"name", "周报"}, {"parentDirId", root}});
  ASSERT_FALSE(twice.ok());
  // Matching the whole JSON body inside the error text checks the wrapping around the message too.
  EXPECT_NE(twice.error().Text().find(R"({"error":{"message":"同名目录已存在: 周报"}})"), std::string::npos)
      << twice.error().Text();
  // The parent exists, but in the ETL tree; it is looked up in the tree named by dirType, hence
  // 404.
  auto wrongTree = Do("POST", "/api/directory", {{"dirType", "DATA_SET"}, {"name", "x"}, {"parentDirId", root}});
  ASSERT_FALSE(wrongTree.ok());
  EXPECT_TRUE(clifetch::HasHTTPStatus(wrongTree.error(), {404}));

  // Kept in a variable because the same search runs again after the move, when it must come back
  // empty.
  const std::string search = "/api/directory/ETL/search?dirId=" + etlDir_ +
                             "&dirType=ETL&limit=500&offset=0&orderBy=fileType&permissionType=ALL"
                             "&resourceOnly=true&searchCategory=ALL";
  EXPECT_EQ(Ok("GET", search)["contents"], Value::parse(R"([{"dataFlowId":")" + id + R"(","name":"日报 ETL"}])"));
  auto busy = Do("POST", "/api/oridel/directory/" + etlDir_);
  ASSERT_FALSE(busy.ok()) << "a directory holding a flow is not deleted";

  Ok("POST", "/api/etl/move", {{"dataFlowIds", {id}}, {"dataFlowNames", {"日报 ETL"}}, {"parentDirId", made}});
  EXPECT_EQ(Ok("GET", "/api/etl/" + id)["parentDirId"], made);
  EXPECT_EQ(Ok("GET", search)["contents"], Value::array());
  auto nowhere = Do("POST", "/api/etl/move", {{"dataFlowIds", {id}}, {"dataFlowNames", {"x"}}, {"parentDirId", dsDir_}});
  ASSERT_FALSE(nowhere.ok()) << "a dataset directory is no flow directory";

  Ok("POST", "/api/oridel/directory/" + etlDir_);
  EXPECT_EQ(Names(Ok("GET", "/api/directory/ETL/authorized-tree")["contents"]), (std::vector<std::string>{"周报"}));
  EXPECT_FALSE(Do("POST", "/api/oridel/directory/" + root).ok());
  EXPECT_EQ(Names(Ok("GET", "/api/directory/DATA_SET/authorized-tree")["contents"]),
            (std::vector<std::string>{"日报输出"}));
}

TEST_F(Platform, ScheduleStoresTheTrigger) {
  std::string id = SavedFlow();
  // The cron "value" is JSON text inside a JSON string. The raw literal keeps the backslashes, so
  // the parsed value is the string {"hours":"03","minute":"00"} and not an object.
  Value daily = Value::parse(R"({"config":{"enableSchedule":true},"cron":{"cronType":"DAILY",)"
                             R"("value":"{\"hours\":\"03\",\"minute\":\"00\"}"},"dataFlowId":")" +
                             id + R"(","triggerType":"CRON"})");
  Ok("POST", "/api/oriput/etl/schedule", daily);
  Value flow = platform_.Flow(id);
  // The request is stored whole under "schedule", and its cron and config are also applied to the
  // flow's record, where reads of the flow pick them up.
  EXPECT_EQ(flow["schedule"], daily);
  EXPECT_EQ(flow["record"]["cron"], daily["cron"]);
  EXPECT_EQ(flow["record"]["config"]["enableSchedule"], true);

  Ok("POST", "/api/oriput/etl/schedule",
     {{"dataFlowId", id}, {"triggerType", "AFTER_REFRESH"}, {"config", {{"enableSchedule", true}, {"allRefresh", false}}}, {"inputs", {{{"dsId", orders_}, {"cascadeUpdateEnabled", false}}}}});
  Value edit = Ok("GET", "/api/etl/" + id + "/edit");
  EXPECT_EQ(edit["triggerType"], "AFTER_REFRESH");
  EXPECT_EQ(edit["inputs"][0]["cascadeUpdateEnabled"], false);
  EXPECT_EQ(edit["cron"], daily["cron"]) << "an upstream trigger leaves the timer as it was";

  // Reserved directly on the platform and left unsaved, to show that a schedule needs a saved
  // flow.
  std::string unsaved = platform_.ReserveFlow();
  daily["dataFlowId"] = unsaved;
  EXPECT_FALSE(Do("POST", "/api/oriput/etl/schedule", daily).ok());
}

// Starts the fake's binary without the companion client, so exit codes and the exact bytes on
// stdout and stderr can be compared. Empty input leaves stdin_data at its default.
proc::Outcome RunFake(const FakePlatform& platform, std::vector<std::string> args, std::string input = "") {
  proc::Command c;
  c.path = FakeKestrum::Binary();
  c.args = std::move(args);
  c.env = platform.Env();
  c.env.push_back("KESTRUM_STRUCTURED_ERROR=1");
  if (!input.empty()) c.stdin_data = std::move(input);
  return proc::Run(c);
}

TEST(PlatformProtocol, UnknownRequestsFailWithTheStructuredLineAndChangeNothing) {
  FakePlatform platform;
  const std::string before = platform.State().dump();
  proc::Outcome o = RunFake(platform, {"fetch", "get", "/api/nothing"});
  EXPECT_EQ(o.exit_code, 1);
  EXPECT_EQ(o.stdout_data, "");
  EXPECT_EQ(o.stderr_data,
            "Error: API 404 Not Found: {\"error\":{\"message\":\"no such API: GET /api/nothing\"}}\n"
            "KESTRUM_API_ERROR_V1:{\"message\":\"no such API: GET /api/nothing\",\"method\":\"GET\","
            "\"path\":\"/api/nothing\",\"status\":\"404 Not Found\",\"statusCode\":404}\n");

  proc::Outcome batch = RunFake(platform, {"fetch", "--batch", "--stop-on-error"},
                                "{\"id\":\"1\",\"method\":\"POST\",\"path\":\"/api/etl/nothing\",\"body\":\"{}\"}\n"
                                "{\"id\":\"2\",\"method\":\"POST\",\"path\":\"/api/etl/create\",\"body\":\"{}\"}\n");
  // A batch reports failures per line on stdout and still exits 0, unlike the single request
  // above, which exits 1 with an empty stdout.
  EXPECT_EQ(batch.exit_code, 0) << batch.stderr_data;
  EXPECT_EQ(batch.stdout_data,
            "{\"apiError\":{\"message\":\"no such API: POST /api/etl/nothing\",\"method\":\"POST\","
            "\"path\":\"/api/etl/nothing\",\"status\":\"404 Not Found\",\"statusCode\":404},"
            "\"error\":\"API 404 Not Found: {\\\"error\\\":{\\\"message\\\":\\\"no such API: POST "
            "/api/etl/nothing\\\"}}\",\"id\":\"1\",\"ok\":false}\n"
            "{\"error\":\"skipped\",\"id\":\"2\",\"ok\":false,\"skipped\":true}\n");
  // The skipped second request was a create, which would have added a flow; equal state text
  // proves it did not run.
  EXPECT_EQ(platform.State().dump(), before);
  // Calls are counted per started process: one single fetch and one batch make 2, although three
  // requests were listed.
  EXPECT_EQ(platform.Calls().size(), 2u);

  // The temporary stream closes at the end of this statement, so the broken text is on disk before
  // the next process starts.
  std::ofstream(platform.StatePath()) << "{broken";
  proc::Outcome broken = RunFake(platform, {"fetch", "POST", "/api/etl/create"});
  EXPECT_EQ(broken.exit_code, 97);
  // Just the start is compared, as the rest of the line is the detail of the parse failure.
  EXPECT_EQ(broken.stderr_data.rfind("Error: fake_kestrum: state " + platform.StatePath() + ": ", 0), 0u)
      << broken.stderr_data;
}

// Eight processes change the same state document at once. A lost update would show up as a
// repeated id or as fewer than eight flows.
TEST(PlatformProtocol, OverlappingRunsKeepEveryChange) {
  FakePlatform platform;
  // Sized before the threads start, so each thread writes its own element and no lock is needed.
  std::vector<std::string> ids(8);
  std::vector<std::thread> runs;
  for (size_t i = 0; i < ids.size(); ++i) {
    // i is copied because the loop goes on changing it; the rest is captured by reference and
    // outlives the threads, which are joined below.
    runs.emplace_back([&, i] {
      proc::Outcome o = RunFake(platform, {"fetch", "POST", "/api/etl/create", "--stdin"}, R"({"version":1})");
      auto v = json::Parse(o.stdout_data);
      if (o.exit_code == 0 && v.ok()) ids[i] = (*v)["response"]["dataFlowId"].get<std::string>();
    });
  }
  for (auto& t : runs) t.join();
  std::set<std::string> distinct(ids.begin(), ids.end());
  EXPECT_EQ(distinct.size(), ids.size());
  // A failed run leaves its slot empty. With exactly one failure the set still has eight members,
  // seven ids and "", so the size check alone would pass.
  EXPECT_EQ(distinct.count(""), 0u);
  EXPECT_EQ(platform.State()["flows"].size(), ids.size());
}

}  // namespace
}  // namespace drovan::testtools
