/*
 * Tests the checks that follow a flow run: whether its output datasets were created, and whether
 * the calculator fields meant for them are registered and can be queried. For the second check,
 * plans are prepared from the flow's graph with a baseline of dataset timestamps, marked with a
 * start time, bound to a dataset id if that was still open, and then polled until timestamps,
 * metadata and preview agree. Canned replies stand in for the server, and the polling tests use a
 * clock that only records pauses, so read counts and waiting times can be checked exactly.
 */
#include "internal/commands/runchecks.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <sstream>

#include "internal/commands/prep/fake_client.h"
#include "pkg/clifetch/test_host.h"

namespace drovan::commands {
namespace {

using namespace std::chrono_literals;
using testing::FakeAPI;
using testtools::Answer;
using Args = std::vector<std::string>;

// Has no trailing slash, because links are expected as this base followed by
// /data-source/ds1/details/overview.
const char kBase[] = "https://bi.example";

// A clock whose pauses only move its own time forward (up to the largest
// time point: a pause of centuries must not overflow it).
struct FakeClock {
  // Starts at the epoch, so the time since then equals the sum of the pauses unless a test moves
  // it.
  pkg::pollutil::TimePoint now{};
  std::vector<pkg::pollutil::Duration> sleeps;
  // Both functions hold a pointer to this object, so it must stay in place and outlive the clock
  // handed out.
  runCheckClock Clock() {
    return {[this](pkg::pollutil::Duration d) {
              // Records the pause as asked for, before the cap below, so tests see the real
              // request.
              sleeps.push_back(d);
              using TP = pkg::pollutil::TimePoint;
              // Comparing d with the room left avoids computing now + d first, which would
              // overflow for a huge d. The subtraction itself is in range as long as now is not
              // before the epoch.
              now = d > TP::max() - now ? TP::max() : now + d;
            },
            [this] { return now; }};
  }
};

// Builds the time from calendar parts without going through the process's time zone, so expected
// values stay the same wherever the tests run.
schemaTime UTC(int y, unsigned mo, unsigned d, int h, int mi, int s, std::chrono::nanoseconds frac = 0ns) {
  return std::chrono::sys_days{std::chrono::year(y) / mo / d} + std::chrono::hours(h) + std::chrono::minutes(mi) +
         std::chrono::seconds(s) + std::chrono::duration_cast<schemaTime::duration>(frac);
}

// The process runs in a fixed zone (UTC+8, no daylight saving) while a test
// reads local times.
class LocalZone {
 public:
  // In a POSIX TZ string the sign is reversed: CST-8 means eight hours ahead of UTC. The setting
  // belongs to the whole process, so an object of this class should live no longer than the test
  // that needs it.
  explicit LocalZone(const char* tz) {
    // The old value is copied before setenv, which may invalidate the pointer that getenv
    // returned.
    if (const char* old = std::getenv("TZ")) saved_ = old;
    setenv("TZ", tz, 1);
    // Makes the C library take up the changed TZ for its local time conversions.
    tzset();
  }
  ~LocalZone() {
    // An unset TZ and an empty one mean different things, so a variable that did not exist is
    // removed again rather than set to an empty string.
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  // Empty when TZ was not set at construction.
  std::optional<std::string> saved_;
};

// ---- Placement check ----

std::string Output(const std::string& id, const std::string& name, const std::string& dataSource) {
  // The node name is 节点 followed by the id, for example 节点o1, and is what messages show when
  // outputDsName is empty. dataSource is raw JSON put in as it stands; an empty string leaves the
  // key out altogether.
  return R"({"id":")" + id + R"(","type":"OUTPUT_DATASET","name":"节点)" + id + R"(","outputDsName":")" + name + "\"" +
         (dataSource.empty() ? "" : ",\"dataSource\":" + dataSource) + "}";
}
// Puts the actions, each a raw JSON object, under response.data. CalcFlow below has them directly
// under response, so the two helpers cover two nestings of the same reply.
std::string FlowReply(const std::vector<std::string>& actions) {
  std::string list;
  for (const auto& a : actions) list += (list.empty() ? "" : ",") + a;
  return R"({"response":{"data":{"id":"etl 1","actions":[)" + list + "]}}}";
}

// Carries a dsId but created is false, so an id alone must not count as a created output.
const std::string kPendingOut = Output("o1", "日报", R"({"created":false,"dsId":"tmp1"})");
const std::string kCreatedOut =
    Output("o1", "日报", R"({"created":true,"dsId":"ds1","dirPath":[{"dirName":"数据"},{"dirName":"日报"}]})");
// The id sits at the top level and there is no dataSource, so nothing in the reply tells whether
// the dataset was created.
const std::string kIncrementOut = R"({"id":"inc","type":"INCREMENT_OUTPUT_DATASET","name":"增量","dsId":"dsInc"})";

TEST(OutputPlacementTest, OutputsAppearingOnTheSecondReadAreConfirmed) {
  testtools::FakeKestrum fake;
  // The two answers for one path are served in the order given: pending first, created on the
  // second read. The blank in the flow id must arrive percent-encoded as %20.
  fake.On("GET", "/api/etl/etl%201/edit", Answer::Ok(FlowReply({kPendingOut})))
      .On("GET", "/api/etl/etl%201/edit", Answer::Ok(FlowReply({kCreatedOut})));
  auto client = pkg::clifetch::testing::FakeClient(fake);
  ASSERT_NE(client, nullptr);
  FakeClock clock;
  std::ostringstream out;

  Error err = verifyOutputPlacementAfterRun(*client, "etl 1", kBase, out, clock.Clock());
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(out.str(),
            "✓ 所有输出数据集均已创建并绑定稳定 dsId（共 1 个输出）\n"
            "  输出 '日报' (dsId ds1)\n"
            "    链接: https://bi.example/data-source/ds1/details/overview\n"
            "    路径: 数据>日报\n");
  // One pause of 2 seconds lies between the two reads, and none follows once the outputs are
  // confirmed.
  EXPECT_EQ(clock.sleeps, (std::vector<pkg::pollutil::Duration>{2s}));
  auto calls = fake.Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].Args(), (Args{"fetch", "GET", "/api/etl/etl%201/edit"}));
}

TEST(OutputPlacementTest, StillPendingAfterThreeReadsFailsAndListsThem) {
  // Created without an id and not created at all are both pending; the
  // incremental output is only warned about.
  const std::string flow =
      FlowReply({Output("o1", "", R"({"created":true})"), kIncrementOut, kPendingOut, kCreatedOut});
  testtools::FakeKestrum fake;
  // The same answer serves all reads, so the number of reads is decided by the check alone and is
  // counted below.
  fake.On("GET", "/api/etl/etl%201/edit", Answer::Ok(flow).Repeat());
  auto client = pkg::clifetch::testing::FakeClient(fake);
  ASSERT_NE(client, nullptr);
  FakeClock clock;
  std::ostringstream out;

  Error err = verifyOutputPlacementAfterRun(*client, "etl 1", kBase, out, clock.Clock());
  // Pending outputs are listed in flow order. The first has neither an output name nor a dsId, so
  // its node name is shown and the id stays blank; kCreatedOut is absent from the list.
  EXPECT_EQ(err.Text(),
            "ETL 执行完成，但以下输出数据集仍未创建: '节点o1'（节点 o1，dsId ）、'日报'（节点 o1，dsId tmp1）；"
            "请检查输出节点的 parentDirId 是否为有效的 DATA_SET 目录（保存日志中的 save.output_dir_rectified 警告）、"
            "节点与上游的连线是否正确，必要时在页面端确认输出节点的\"保存至\"配置");
  // The warning appears once although the flow was read three times, and no success line is
  // printed while something is pending.
  EXPECT_EQ(out.str(),
            "警告 [run.output_placement_unverified]: 增量输出 '增量'（节点 inc）以顶层 dsId 绑定且无 dataSource，"
            "无法自动核验落位，请用 kestrum etl get <etl_id> --raw 人工确认\n");
  EXPECT_EQ(fake.Calls().size(), 3u);
  // Three reads have two pauses between them; there is no wait after the last one.
  EXPECT_EQ(clock.sleeps, (std::vector<pkg::pollutil::Duration>{2s, 2s}));
}

TEST(OutputPlacementTest, ReadOutcomes) {
  struct Case {
    std::string name;
    // A value is the body of a successful reply, an error makes that read fail.
    std::vector<Result<std::string>> replies;  // one per read
    std::string base;
    std::string wantOut;
    size_t wantReads;
  };
  // By this time the flow has already run successfully, so a failed read-back leads to this
  // warning and not to an error.
  const std::string readFailure =
      "警告 [run.output_placement_unverified]: ETL 已执行成功，但回读服务端数据失败，无法确认输出数据集已创建: ";
  // In the last case two outputs are confirmed and one cannot be checked, which selects the other
  // success line with both counts. Its empty base drops the link lines, and o2, which has no
  // dirPath, falls back to its parentDirId d9.
  const std::vector<Case> cases = {
      {"no outputs", {FlowReply({R"({"id":"i","type":"INPUT_DATASET"})"})}, kBase, "", 1},
      {"failed second read ends with a warning",
       {FlowReply({kPendingOut}), Error::New("boom")},
       kBase,
       readFailure + "boom\n",
       2},
      {"unreadable reply", {std::string("<html>")}, kBase, readFailure + "解析 ETL edit 响应失败: 无法解析 JSON 响应（响应内容: \"<html>\"）\n", 1},
      {"only unverifiable outputs",
       {FlowReply({kIncrementOut})},
       kBase,
       "警告 [run.output_placement_unverified]: 增量输出 '增量'（节点 inc）以顶层 dsId 绑定且无 dataSource，"
       "无法自动核验落位，请用 kestrum etl get <etl_id> --raw 人工确认\n",
       1},
      {"confirmed and unverifiable, no link base",
       {FlowReply({kCreatedOut, Output("o2", "", R"({"created":true,"dsId":"ds2","parentDirId":"d9"})"),
                   kIncrementOut})},
       "",
       "警告 [run.output_placement_unverified]: 增量输出 '增量'（节点 inc）以顶层 dsId 绑定且无 dataSource，"
       "无法自动核验落位，请用 kestrum etl get <etl_id> --raw 人工确认\n"
       "✓ 已确认 2 个输出数据集创建并绑定稳定 dsId（另有 1 个增量输出未自动核验）\n"
       "  输出 '日报' (dsId ds1)\n"
       "    路径: 数据>日报\n"
       "  输出 '节点o2' (dsId ds2)\n"
       "    路径: 目录 d9（服务端未返回路径，可用 kestrum ds tree 查看）\n",
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeAPI api;
    for (const auto& r : c.replies) {
      if (r.ok()) {
        api.Ok("GET", "/api/etl/f1/edit", *r);
      } else {
        api.Fail("GET", "/api/etl/f1/edit", r.error().Text());
      }
    }
    FakeClock clock;
    std::ostringstream out;
    Error err = verifyOutputPlacementAfterRun(api, "f1", c.base, out, clock.Clock());
    // None of these outcomes may fail the run: what could not be confirmed shows up in the output
    // only.
    EXPECT_FALSE(err) << err.Text();
    EXPECT_EQ(out.str(), c.wantOut);
    EXPECT_EQ(api.Calls().size(), c.wantReads);
    // Pauses occur only between reads. wantReads must be at least 1, since the unsigned
    // subtraction would wrap at 0.
    EXPECT_EQ(clock.sleeps.size(), c.wantReads - 1);
  }
}

// ---- Field registration: plans ----

outputSchemaVerificationPlan Plan(std::string node, std::string dataset, std::string name,
                                  std::vector<std::string> fields, outputDatasetExecutionSnapshot baseline = {}) {
  // Leaves both start times unset and the binding flag at its default; tests that need them set
  // them afterwards.
  outputSchemaVerificationPlan p;
  p.outputNodeID = std::move(node);
  p.datasetID = std::move(dataset);
  p.datasetName = std::move(name);
  p.expectedFields = std::move(fields);
  p.baseline = std::move(baseline);
  return p;
}

// input → calculator (two formulas) → outputs; o2 takes the input only.
std::string CalcFlow(const std::string& o1DataSource, const std::string& extraOutput = "") {
  // o1DataSource is raw JSON and is left out when empty; extraOutput must begin with a comma
  // because it follows the last action. Of the fixed outputs only o1 can get a plan: o2 receives
  // no calculator field, o3 has no dsId, and inc is an incremental output.
  return R"({"response":{"actions":[
    {"id":"in","type":"INPUT_DATASET","dsId":"src","fields":[{"name":"amount","type":"LONG"}]},
    {"id":"calc","type":"CALCULATOR","sources":["in"],
     "formulas":[{"name":"利润","expr":"[amount]*2"},{"name":"b_margin","expr":"[amount]/3"}]},
    {"id":"o1","type":"OUTPUT_DATASET","sources":["calc"],"outputDsName":"日报","dsId":"ds1")" +
         (o1DataSource.empty() ? "" : ",\"dataSource\":" + o1DataSource) + R"(},
    {"id":"o2","type":"OUTPUT_DATASET","sources":["in"],"dsId":"ds2"},
    {"id":"o3","type":"OUTPUT_DATASET","sources":["calc"],"outputDsName":"新表"},
    {"id":"inc","type":"INCREMENT_OUTPUT_DATASET","sources":["calc"],"dsId":"ds4"})" +
         extraOutput + "]}}";
}

// Read as a baseline this gives 07:59:00 for the end of the last execution and 08:00:00 for the
// modification time, in that order.
const char kDataset[] = R"({"response":{"id":"ds1","config":{"datasourceModifyTime":"2024-03-01 08:00:00",
    "lastExecution":{"endTime":"2024-03-01 07:59:00"}},"columns":[{"name":"amount"}]}})";

TEST(OutputSchemaPlanTest, PreparesPlansForOutputsWithCalculatorFields) {
  testtools::FakeKestrum fake;
  // o5 is declared with created false and a temporary id, so its plan must be kept open for later
  // binding instead of being given a baseline.
  fake.On("GET", "/api/etl/etl%201/edit",
          Answer::Ok(CalcFlow(R"({"created":true,"name":"日报表"})",
                              R"(,{"id":"o5","type":"OUTPUT_DATASET","sources":["calc"],"dsId":"tmp5",
                                  "dataSource":{"created":false}})")))
      .On("GET", "/api/data-source/ds1", Answer::Ok(kDataset));
  auto client = pkg::clifetch::testing::FakeClient(fake);
  ASSERT_NE(client, nullptr);

  auto plans = prepareOutputSchemaVerificationPlans(*client, "etl 1");
  ASSERT_TRUE(plans.ok()) << plans.error().Text();
  // The name in dataSource, 日报表, wins over outputDsName, 日报. The expected fields come out sorted,
  // not in formula order: b_margin stands before 利润.
  outputSchemaVerificationPlan bound = Plan("o1", "ds1", "日报表", {"b_margin", "利润"}, {"2024-03-01 07:59:00", "2024-03-01 08:00:00"});
  // Keeps the temporary id and an empty name, as the node has neither outputDsName nor a name in
  // its dataSource.
  outputSchemaVerificationPlan deferred = Plan("o5", "tmp5", "", {"b_margin", "利润"});
  deferred.deferredBinding = true;
  EXPECT_EQ(*plans, (std::vector<outputSchemaVerificationPlan>{bound, deferred}));
  auto calls = fake.Calls();
  ASSERT_EQ(calls.size(), 2u);  // no baseline for the deferred plan
  EXPECT_EQ(calls[1].Args(), (Args{"fetch", "GET", "/api/data-source/ds1"}));
}

TEST(OutputSchemaPlanTest, AggregatedCalculatorFieldsAreNotExpected) {
  // calculator → group-by → output: only what the group-by puts out reaches
  // the dataset. g1 groups by a calculator field, g2 by an input column.
  std::string flow = R"J({"response":{"actions":[
    {"id":"in","type":"INPUT_DATASET","dsId":"src","fields":[{"name":"city","type":"STRING"},{"name":"amount","type":"LONG"}]},
    {"id":"calc","type":"CALCULATOR","sources":["in"],
     "formulas":[{"name":"amount2","expr":"[amount]*2"},{"name":"城市","expr":"TRIM([city])"}]},
    {"id":"g1","type":"GROUP_BY","sources":["calc"],"zoneData":{"row":[{"name":"城市","fdType":"STRING"}],
     "metric":[{"name":"amount2","fdType":"LONG","aggrType":"SUM","alias":"total"}]}},
    {"id":"g2","type":"GROUP_BY","sources":["calc"],"zoneData":{"row":[{"name":"city","fdType":"STRING"}],
     "metric":[{"name":"amount2","fdType":"LONG","aggrType":"SUM","alias":"total"}]}},
    {"id":"o1","type":"OUTPUT_DATASET","sources":["g1"],"outputDsName":"日报","dsId":"ds1"},
    {"id":"o2","type":"OUTPUT_DATASET","sources":["g2"],"outputDsName":"城市汇总","dsId":"ds2"}]}})J";
  FakeAPI api;
  // Only ds1 has an answer, because o2 ends up with no plan and so needs no baseline.
  api.Ok("GET", "/api/etl/f1/edit", flow).Ok("GET", "/api/data-source/ds1", kDataset);
  auto plans = prepareOutputSchemaVerificationPlans(api, "f1");
  ASSERT_TRUE(plans.ok()) << plans.error().Text();
  // The calculator makes amount2 and 城市. g1 passes on 城市 and total, so 城市 is the one calculator
  // field left for o1. g2 passes on city and total, neither of which is a calculator field, so o2
  // is dropped.
  EXPECT_EQ(*plans, (std::vector<outputSchemaVerificationPlan>{
                        Plan("o1", "ds1", "日报", {"城市"}, {"2024-03-01 07:59:00", "2024-03-01 08:00:00"})}));
  EXPECT_EQ(api.Calls().size(), 2u);  // no baseline read for o2
}

TEST(OutputSchemaPlanTest, PreparationFailures) {
  FakeAPI unreadable;
  unreadable.Ok("GET", "/api/etl/f1/edit", "not json");
  EXPECT_EQ(prepareOutputSchemaVerificationPlans(unreadable, "f1").error().Text(),
            "解析 ETL edit 响应失败: 无法解析 JSON 响应（响应内容: \"not json\"）");

  FakeAPI failed;
  failed.Fail("GET", "/api/etl/f1/edit", "CLI kestrum 失败");
  // A failed read of the flow is handed on word for word, whereas the dataset failure below gets a
  // prefix naming the dataset.
  EXPECT_EQ(prepareOutputSchemaVerificationPlans(failed, "f1").error().Text(), "CLI kestrum 失败");

  FakeAPI noDataset;
  // One baseline that cannot be read fails the whole preparation, since fresh timestamps could not
  // be told from old ones without it.
  noDataset.Ok("GET", "/api/etl/f1/edit", CalcFlow("")).Fail("GET", "/api/data-source/ds1", "not found");
  EXPECT_EQ(prepareOutputSchemaVerificationPlans(noDataset, "f1").error().Text(),
            "获取输出数据集 ds1 的当前字段目录失败: not found");
}

TEST(OutputSchemaPlanTest, MarkingTheStart) {
  std::vector<outputSchemaVerificationPlan> plans(2);
  const schemaTime start = UTC(2024, 3, 1, 8, 0, 5, 900ms);
  auto started = markOutputSchemaVerificationStarted(plans, start);
  for (const auto& p : started) {
    // The run start is cut to the full second, 5.9 to 5. Dataset times such as 08:00:05 carry no
    // fraction, and one written in the same second would otherwise seem older than the run.
    EXPECT_EQ(p.runStartedAt, UTC(2024, 3, 1, 8, 0, 5));
    EXPECT_FALSE(p.taskStartedAt);
  }
  auto followed = markOutputSchemaVerificationRecoveredTask(started, start);
  for (const auto& p : followed) {
    // A plan has one kind of start: marking it as following a task clears the run start, and here
    // the 900 ms are kept.
    EXPECT_FALSE(p.runStartedAt);
    EXPECT_EQ(p.taskStartedAt, start);
  }
  EXPECT_FALSE(plans[0].runStartedAt);  // the caller's plans stay as they were
}

TEST(OutputSchemaPlanTest, BindingDeferredPlans) {
  outputSchemaVerificationPlan ready = Plan("o1", "ds1", "日报", {"x"});
  outputSchemaVerificationPlan later = Plan("o3", "", "", {"x"});
  later.deferredBinding = true;

  FakeAPI none;
  // With no open plan there is nothing to look up, so the plans come back unchanged and no request
  // is made.
  auto same = bindDeferredOutputSchemaVerificationPlans(none, "f1", {ready});
  ASSERT_TRUE(same.ok());
  EXPECT_EQ(*same, (std::vector<outputSchemaVerificationPlan>{ready}));
  EXPECT_TRUE(none.Calls().empty());

  FakeAPI api;
  // Two nodes share the id o3, the first with a top-level dsId and the second with one inside
  // dataSource.
  api.Ok("GET", "/api/etl/f1/edit",
         FlowReply({R"({"id":"o3","type":"OUTPUT_DATASET","dsId":"old"})",
                    R"({"id":"o3","type":"OUTPUT_DATASET","dataSource":{"dsId":"ds3","name":"新表"}})"}));
  auto bound = bindDeferredOutputSchemaVerificationPlans(api, "f1", {ready, later});
  ASSERT_TRUE(bound.ok()) << bound.error().Text();
  outputSchemaVerificationPlan want = later;
  want.datasetID = "ds3";  // the later node of the same id wins
  want.datasetName = "新表";
  want.deferredBinding = false;
  // The order of the plans is kept, and the one that was already bound passes through untouched.
  EXPECT_EQ(*bound, (std::vector<outputSchemaVerificationPlan>{ready, want}));

  // The id can be missing in two ways, with the node gone from the flow or present without any
  // dsId; both give the same error.
  for (const std::string& flow : {FlowReply({}), FlowReply({R"({"id":"o3","type":"OUTPUT_DATASET"})"})}) {
    FakeAPI missing;
    missing.Ok("GET", "/api/etl/f1/edit", flow);
    EXPECT_EQ(bindDeferredOutputSchemaVerificationPlans(missing, "f1", {later}).error().Text(),
              "输出节点 o3 已完成物化校验，但未找到稳定 dsId");
  }
  FakeAPI failed;
  failed.Fail("GET", "/api/etl/f1/edit", "boom");
  EXPECT_EQ(bindDeferredOutputSchemaVerificationPlans(failed, "f1", {later}).error().Text(), "boom");
}

// ---- Field registration: dataset state ----

TEST(OutputSchemaStateTest, ReadsTimestampsAndFieldNames) {
  struct Case {
    std::string name;
    std::string reply;
    std::string wantEnd, wantModify;
    std::set<std::string> wantFields;
  };
  // Field names are trimmed and merged from columns and virtualColumns into one set, while blank
  // names and non-string names are skipped; timestamps are kept untrimmed, as in " M1 ". An
  // execution object under config hides the record's own even if it has no end time, but a value
  // of another kind, such as "x", does not.
  const std::vector<Case> cases = {
      {"config execution first",
       R"({"data":{"config":{"lastExecution":{"endTime":"E1"},"datasourceModifyTime":" M1 "},
           "lastExecution":{"endTime":"E2"},"columns":[{"name":"a"}," b ",3,{"name":""},{"name":7}],
           "virtualColumns":["v",{"name":"a"}]}})",
       "E1",
       " M1 ",
       {"a", "b", "v"}},
      {"config execution without end time gives none",
       R"({"config":{"lastExecution":{}},"lastExecution":{"endTime":"E2"},"columns":"a"})",
       "",
       "",
       {}},
      {"record execution when config has none", R"({"config":{"lastExecution":"x"},"lastExecution":{"endTime":"E2"}})", "E2", "", {}},
      {"wrong kinds give nothing", R"({"config":{"datasourceModifyTime":5},"lastExecution":{"endTime":""}})", "", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeAPI api;
    // The slash in the id must be encoded as %2F, or it would split the path.
    api.Ok("GET", "/api/data-source/d%2F1", c.reply);
    auto state = fetchOutputDatasetSchemaState(api, "d/1");
    ASSERT_TRUE(state.ok()) << state.error().Text();
    EXPECT_EQ(state->executionEnd, c.wantEnd);
    EXPECT_EQ(state->modifyTime, c.wantModify);
    EXPECT_EQ(state->metadataFields, c.wantFields);
  }
  FakeAPI bad;
  bad.Ok("GET", "/api/data-source/d1", "[1]");
  EXPECT_EQ(fetchOutputDatasetSchemaState(bad, "d1").error().Text(), "无法解析 JSON 响应（响应内容: \"[1]\"）");
}

// ---- Field registration: timestamps ----

TEST(OutputSchemaTimestampTest, ParsesTheAcceptedForms) {
  // Timestamps without an offset are read in local time, so their expected values hold only while
  // this zone is in force.
  LocalZone zone("CST-8");
  struct Case {
    std::string text;
    std::optional<schemaTime> want;
  };
  // 01:05:06 UTC is 09:05:06 at +08:00, which is why so many spellings below share this value.
  const schemaTime t = UTC(2024, 3, 1, 1, 5, 6);
  // A fraction may follow a point or a comma and is cut after nine digits, so .1234567891 becomes
  // 123456789 ns. For the negative offset, 17:35:06 plus 8:30 passes midnight and, 2024 being a
  // leap year, lands on March 1 at 02:05:06.
  const std::vector<Case> cases = {
      {"2024-03-01 09:05:06+0800", t},
      {"2024-03-01 09:05:06+08:00", t},
      {"2024-03-01 01:05:06Z", t},
      {"2024-03-01 09:05:06", t},  // local time
      {"  2024-03-01 09:05:06\n", t},
      {"2024-03-01 9:05:06", t},  // a one-digit hour
      {"2024-03-01 09:05:06.5+0800", t + 500ms},
      {"2024-03-01 09:05:06,25", t + 250ms},
      {"2024-03-01 01:05:06.1234567891Z", t + 123456789ns},
      {"2024-02-29 17:35:06-08:30", UTC(2024, 3, 1, 2, 5, 6)},
      {"2024-03-01T09:05:06", std::nullopt},
      {"2024-03-01T01:05:06Z", std::nullopt},
      {"2024-03-01 09:05:06 +0800", std::nullopt},
      {"2024-03-01 09:05:06.", std::nullopt},
      {"2024-03-01 09:05:06z", std::nullopt},
      {"2024-03-01 09:05:06+080", std::nullopt},
      {"2024-03-01 09:05:06+08:00:00", std::nullopt},
      {"2024-03-01 09:05", std::nullopt},
      {"2023-02-29 09:05:06", std::nullopt},
      {"2024-03-01 24:00:00", std::nullopt},
      {"2024-3-01 09:05:06", std::nullopt},
      {"12024-03-01 09:05:06", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parseOutputSchemaTimestamp(c.text), c.want) << c.text;
  }
  // An equal time counts as reached and one a millisecond earlier does not. The T form cannot be
  // parsed, so it gives false even though it names a later time.
  EXPECT_TRUE(timestampAtOrAfter("2024-03-01 09:05:06", t));
  EXPECT_FALSE(timestampAtOrAfter("2024-03-01 09:05:05.999", t));
  EXPECT_FALSE(timestampAtOrAfter("2024-03-01T09:05:07", t));
}

TEST(OutputSchemaTimestampTest, AdvanceAndCurrentRun) {
  struct Advance {
    std::string before, after;
    bool want;
  };
  // Both sides are compared without surrounding blanks. A blank new value is no advance, while any
  // other difference is, even between texts that are not times at all, such as x and y.
  for (const Advance& c : std::vector<Advance>{{"a", " ", false}, {"", "x", true}, {" ", "x", true}, {"x", " x ", false}, {" x ", "x", false}, {"x", "y", true}, {"", "", false}}) {
    EXPECT_EQ(timestampAdvanced(c.before, c.after), c.want) << "'" << c.before << "' → '" << c.after << "'";
  }

  LocalZone zone("CST-8");
  const schemaTime start = UTC(2024, 3, 1, 0, 0, 0);  // 08:00:00 local
  outputSchemaVerificationPlan run;
  // Holds the end of execution first, then the modification time, both about an hour before the
  // start.
  run.baseline = {"2024-03-01 07:00:00", "2024-03-01 07:00:01"};
  run.runStartedAt = start;
  outputSchemaVerificationPlan fresh;  // never ran before
  fresh.runStartedAt = start;
  // Has a baseline but neither start time, so only the comparison with the baseline can decide.
  outputSchemaVerificationPlan unmarked;
  unmarked.baseline = run.baseline;
  // Copies run and swaps its run start for a task start at the same moment.
  outputSchemaVerificationPlan followed = run;
  followed.runStartedAt.reset();
  followed.taskStartedAt = start;
  struct Case {
    std::string name;
    const outputSchemaVerificationPlan* plan;
    std::string end, modify;
    bool want;
  };
  // With a run start, both timestamps must differ from the baseline and also be no earlier than
  // the start: 07:30:00 has advanced from 07:00:00 but fails against 08:00:00. A followed task
  // needs both at or after its start, and a time exactly at the start is accepted.
  const std::vector<Case> cases = {
      {"both advanced after the start", &run, "2024-03-01 08:01:00", "2024-03-01 08:01:00", true},
      {"unchanged since the baseline", &run, "2024-03-01 07:00:00", "2024-03-01 07:00:01", false},
      {"one timestamp unchanged", &run, "2024-03-01 08:01:00", "2024-03-01 07:00:01", false},
      {"advanced but before the start", &run, "2024-03-01 07:30:00", "2024-03-01 07:30:00", false},
      {"written with T never parses", &run, "2024-03-01T08:01:00", "2024-03-01T08:01:00", false},
      {"empty baseline, fresh timestamps", &fresh, "2024-03-01 00:00:00Z", "2024-03-01 08:00:00+0800", true},
      {"empty baseline, a timestamp missing", &fresh, "2024-03-01 08:01:00", "", false},
      {"no run start: the advance suffices", &unmarked, "x", "y", true},
      {"no run start: the modification time did not advance", &unmarked, "x", "2024-03-01 07:00:01", false},
      {"followed: not before the task start", &followed, "2024-03-01 07:00:00", "2024-03-01 08:00:00", false},
      {"followed: both at or after", &followed, "2024-03-01 08:00:00", "2024-03-01 08:00:00", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outputDatasetMatchesCurrentRun(c.end, c.modify, *c.plan), c.want) << c.name;
  }
}

// ---- Field registration: polling ----

outputSchemaVerificationPlan PlanForDs1() {
  // The baseline lies up to a minute before the start set below, so a dataset that still shows it
  // cannot belong to this run.
  outputSchemaVerificationPlan p = Plan("o1", "ds1", "日报", {"b_margin", "利润"}, {"2024-03-01 07:59:00", "2024-03-01 07:59:30"});
  p.runStartedAt = UTC(2024, 3, 1, 0, 0, 0);  // 08:00:00 at +08:00
  return p;
}

std::string DatasetAt(const std::string& end, const std::string& modify,
                      const std::string& columns = R"([{"name":"amount"},{"name":"利润"}])") {
  // b_margin sits in virtualColumns and 利润 in the default columns, so both places must be read to
  // find the expected fields. columns is raw JSON; passing [] leaves b_margin as the only
  // registered field.
  return R"({"response":{"config":{"lastExecution":{"endTime":")" + end + R"("},"datasourceModifyTime":")" + modify +
         R"("},"columns":)" + columns + R"(,"virtualColumns":[{"name":"b_margin"}]}})";
}

TEST(OutputSchemaPollTest, PassesWithFreshTimestamps) {
  testtools::FakeKestrum fake;
  // Explicit offsets keep these times independent of the machine's zone. The first pair is earlier
  // than the 08:00 start and must be refused; the second is after it. One preview answer is
  // enough, since the preview is queried only once the timestamps are accepted.
  fake.On("GET", "/api/data-source/ds1", Answer::Ok(DatasetAt("2024-03-01 07:59:00+0800", "2024-03-01 07:59:30+0800")))
      .On("GET", "/api/data-source/ds1", Answer::Ok(DatasetAt("2024-03-01 08:02:00+0800", "2024-03-01 08:02:01+08:00")))
      .On("POST", "/api/data-source/ds1/preview-with-filter",
          Answer::Ok(R"({"data":{"columns":["amount","利润",{"name":"b_margin"}],"rows":[[1,2,3]]}})"));
  auto client = pkg::clifetch::testing::FakeClient(fake);
  ASSERT_NE(client, nullptr);
  FakeClock clock;
  std::ostringstream out;

  // The interval of 0 is replaced by a default, seen below as a pause of 3 seconds.
  Error err = verifyOutputSchemaRegistrations(*client, {PlanForDs1()}, 60, 0, out, clock.Clock());
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(out.str(), "✓ 输出数据集 ds1 字段已注册且可查询: b_margin, 利润\n");
  EXPECT_EQ(clock.sleeps, (std::vector<pkg::pollutil::Duration>{3s}));  // the first read still showed the baseline
  auto calls = fake.Calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[2].Args(), (Args{"fetch", "POST", "/api/data-source/ds1/preview-with-filter", "--stdin"}));
  // A single row is requested, because the check looks at the returned column names and not at the
  // data.
  EXPECT_EQ(calls[2].stdin_text, R"({"limit":1})");
}

TEST(OutputSchemaPollTest, FieldMissingFromThePreviewPollsUntilTheDeadline) {
  testtools::FakeKestrum fake;
  // Timestamps and metadata are good from the start, so the field absent from the preview is the
  // one thing that keeps the polling going.
  fake.On("GET", "/api/data-source/ds1",
          Answer::Ok(DatasetAt("2024-03-01 08:02:00+0800", "2024-03-01 08:02:01+0800")).Repeat())
      .On("POST", "/api/data-source/ds1/preview-with-filter",
          Answer::Ok(R"({"data":{"columns":[{"name":"b_margin"}]}})").Repeat());
  auto client = pkg::clifetch::testing::FakeClient(fake);
  ASSERT_NE(client, nullptr);
  FakeClock clock;
  std::ostringstream out;

  Error err = verifyOutputSchemaRegistrations(*client, {PlanForDs1()}, 7, 3, out, clock.Clock());
  // 无 after metadata means that nothing is missing there; the two sources are compared with the
  // expected fields separately.
  EXPECT_EQ(err.Text(),
            "ETL 输出字段注册验证失败: 输出数据集 ds1 (日报) 字段注册漂移: 预期字段 b_margin, 利润；"
            "metadata 缺失 无；preview 缺失 利润");
  EXPECT_EQ(out.str(), "");
  // Passes at 0, 3 and 6 s end before the deadline; the one at 9 s does not.
  EXPECT_EQ(clock.sleeps, (std::vector<pkg::pollutil::Duration>{3s, 3s, 3s}));
  // Four passes, each with one dataset read and one preview query, make eight calls.
  EXPECT_EQ(fake.Calls().size(), 8u);
}

TEST(OutputSchemaPollTest, AHugeTimeOutStillWaits) {
  FakeAPI api;
  api.Ok("GET", "/api/data-source/ds1", DatasetAt("2024-03-01 07:59:00", "2024-03-01 07:59:30"))
      .Ok("GET", "/api/data-source/ds1", DatasetAt("2024-03-01 08:02:00+0800", "2024-03-01 08:02:01+0800"))
      .Ok("POST", "/api/data-source/ds1/preview-with-filter", R"({"columns":["利润","b_margin"]})");
  FakeClock clock;
  // Moves the clock away from the epoch, so that adding the largest possible time-out to the
  // present would run past the end of the range. The deadline must be capped instead of wrapping
  // into the past, which would end the polling after the first pass.
  clock.now += std::chrono::hours(24 * 365);
  std::ostringstream out;
  Error err = verifyOutputSchemaRegistrations(api, {PlanForDs1()}, INT64_MAX, INT64_MAX, out, clock.Clock());
  EXPECT_FALSE(err) << err.Text();
  // The pause takes the fake clock as far as its largest time point, and the second pass must
  // still run and succeed.
  EXPECT_EQ(clock.sleeps.size(), 1u);
  EXPECT_EQ(out.str(), "✓ 输出数据集 ds1 字段已注册且可查询: b_margin, 利润\n");
}

TEST(OutputSchemaPollTest, PassOutcomes) {
  outputSchemaVerificationPlan second = PlanForDs1();
  second.datasetID = "ds2";
  second.datasetName = "周报";
  // Deliberately unsorted input: the drift message repeats the expected fields as given, z, a, but
  // lists the missing ones sorted, a, z.
  second.expectedFields = {"z", "a"};
  struct Case {
    std::string name;
    std::vector<outputSchemaVerificationPlan> plans;
    int64_t timeout;
    std::function<void(FakeAPI&)> answers;
    // Empty when the check is expected to succeed.
    std::string wantErr;
    size_t wantSleeps;
  };
  const std::string fresh = DatasetAt("2024-03-01 08:02:00+0800", "2024-03-01 08:02:01+0800");
  const std::vector<Case> cases = {
      {"no plans", {}, 5, [](FakeAPI&) {}, "", 0},
      {"unchanged dataset fails at the deadline with the last problem",
       {PlanForDs1()},
       1,
       [](FakeAPI& api) {
         // Two answers for two passes: with a time-out of 1 and an interval of 3 the check runs at
         // 0 and, after one full pause, at 3 seconds. The bare timestamps equal the baseline and
         // are refused whatever the local zone is.
         for (int i = 0; i < 2; i++) {
           api.Ok("GET", "/api/data-source/ds1", DatasetAt("2024-03-01 07:59:00", "2024-03-01 07:59:30"));
         }
       },
       "ETL 输出字段注册验证失败: 输出数据集 ds1 尚未完成本轮物化或注册（lastExecution.endTime=\"2024-03-01 07:59:00\", "
       "datasourceModifyTime=\"2024-03-01 07:59:30\"）",
       1},  // the pause is not shortened to the deadline
      {"a dataset read failure ends at once",
       {PlanForDs1()},
       60,
       [](FakeAPI& api) { api.Fail("GET", "/api/data-source/ds1", "gone"); },
       "获取输出数据集 ds1 的字段注册状态失败: gone",
       0},
      {"a query failure ends at once",
       {PlanForDs1()},
       60,
       [&](FakeAPI& api) {
         // The timestamps are accepted here, so the preview is reached; its failure is final and
         // is not retried.
         api.Ok("GET", "/api/data-source/ds1", fresh).Fail("POST", "/api/data-source/ds1/preview-with-filter", "denied");
       },
       "查询输出数据集 ds1 的实际返回字段失败: denied",
       0},
      {"a time-out of 0 means 300 seconds",
       {PlanForDs1()},
       0,
       [](FakeAPI& api) {
         // 300 seconds in steps of 3 give 100 pauses and, with the pass at 0, 101 reads, hence the
         // inclusive bound.
         for (int i = 0; i <= 100; i++) {
           api.Ok("GET", "/api/data-source/ds1", DatasetAt("2024-03-01 07:59:00", "2024-03-01 07:59:30"));
         }
       },
       "ETL 输出字段注册验证失败: 输出数据集 ds1 尚未完成本轮物化或注册（lastExecution.endTime=\"2024-03-01 07:59:00\", "
       "datasourceModifyTime=\"2024-03-01 07:59:30\"）",
       100},
      {"every plan is tested again in each pass; the last failing one is reported",
       {PlanForDs1(), second},
       3,
       [&](FakeAPI& api) {
         // In the first pass ds1 is complete and ds2 is stale. In the second, ds1 lacks 利润 in its
         // preview, and ds2 is fresh but has only b_margin in its metadata and a in its preview.
         // Both fail at the deadline, and the error speaks of ds2, the later one.
         api.Ok("GET", "/api/data-source/ds1", fresh)
             .Ok("GET", "/api/data-source/ds1", fresh)
             .Ok("POST", "/api/data-source/ds1/preview-with-filter", R"({"columns":["利润","b_margin"]})")
             .Ok("POST", "/api/data-source/ds1/preview-with-filter", R"({"columns":["b_margin"]})")
             .Ok("GET", "/api/data-source/ds2", DatasetAt("2024-03-01 07:59:00", "2024-03-01 07:59:30"))
             .Ok("GET", "/api/data-source/ds2", DatasetAt("2024-03-01 08:02:00+0800", "2024-03-01 08:02:01+0800", "[]"))
             .Ok("POST", "/api/data-source/ds2/preview-with-filter", R"({"columns":["a"]})");
       },
       "ETL 输出字段注册验证失败: 输出数据集 ds2 (周报) 字段注册漂移: 预期字段 z, a；metadata 缺失 a, z；preview 缺失 z",
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeAPI api;
    c.answers(api);
    FakeClock clock;
    std::ostringstream out;
    Error err = verifyOutputSchemaRegistrations(api, c.plans, c.timeout, 3, out, clock.Clock());
    EXPECT_EQ(err.Text(), c.wantErr);
    EXPECT_EQ(clock.sleeps.size(), c.wantSleeps);
    // Holds for the last case too, where ds1 passes at first: success lines are not printed while
    // another plan is still failing.
    EXPECT_EQ(out.str(), "");
  }
}

}  // namespace
}  // namespace drovan::commands
