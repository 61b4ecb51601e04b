// The whole run command once its client exists: the order of its steps,
// the checks around a waited run, upstream chains; and two runs of the
// real program.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <fstream>

#include "run_fixture.h"

namespace drovan::commands {
namespace {

using Strings = std::vector<std::string>;

// 2024-03-01 00:00:00 UTC, the run's start in these tests.
constexpr std::time_t kStart = 1709251200;

// A flow with one output; with `calculator` a calculator field reaches it.
// `dataSource` is the output's placement record.
std::string flow(bool calculator, const std::string& dataSource = R"({"created":true,"dsId":"ds1"})") {
  // With the calculator the chain is in, calc, o1, and the new field 利润 has to be checked in the
  // output after a run. Without it the output reads straight from in and there is no such field to
  // check.
  const std::string calc = calculator ? R"({"id":"calc","type":"CALCULATOR","sources":["in"],
     "formulas":[{"name":"利润","expr":"[amount]*2"}]},)"
                                      : "";
  // The node's own dsId stays ds1 in both forms. Only the placement record varies, so a test can
  // show an output that is configured but not yet created.
  return R"({"response":{"dataFlowId":"f1","name":"日报流程","inputs":[],"actions":[
    {"id":"in","type":"INPUT_DATASET","dsId":"src","fields":[{"name":"amount","type":"LONG"}]},)" +
         calc +
         R"({"id":"o1","type":"OUTPUT_DATASET","sources":[")" + (calculator ? "calc" : "in") +
         R"("],"outputDsName":"日报","dsId":"ds1","dataSource":)" + dataSource + "}]}}";
}

// The output dataset's record, with one time used both as the end of its last execution and as its
// modification time. By default its columns include the calculated field, so that only the time
// tells a stale record from a fresh one.
std::string datasetAt(const std::string& when, const std::string& columns = R"([{"name":"amount"},{"name":"利润"}])") {
  return R"({"config":{"lastExecution":{"endTime":")" + when + R"("},"datasourceModifyTime":")" + when +
         R"("},"columns":)" + columns + "}";
}
// 17 hours before kStart, so this record cannot stem from the tested run; kAfterRun lies five
// seconds after kStart.
const std::string kBeforeRun = datasetAt("2024-02-29 07:00:00+0000");
const std::string kAfterRun = datasetAt("2024-03-01 00:00:05+0000");

// Wrapped in "response", while other tests answer the trigger without a wrapper; the task id must
// be found in both.
const char kTriggered[] = R"({"response":{"taskId":"t1","status":"QUEUED"}})";
const char kFinished[] = R"({"status":"FINISHED"})";

class RunCommand : public RunFixture {
 protected:
  void SetUp() override {
    RunFixture::SetUp();
    // Set after the base set-up so that this value stands. The times in kBeforeRun and kAfterRun
    // make sense only relative to it.
    clock.t = std::chrono::system_clock::from_time_t(kStart);
  }
  // The timeout covers the wait and the field check after it together, so tests of the deadline
  // pass a small value.
  runOptions Waiting(int64_t timeout = 300) {
    runOptions o;
    o.wait = true;
    o.timeoutSeconds = timeout;
    return o;
  }
  // The flow's edit view for every read, its last execution, the trigger
  // and the task's replies (finished at once by default).
  void FinishingRun(const std::string& edit, const Strings& task = {kFinished}) {
    // The last execution, t0, is already finished, so the command has nothing to follow and
    // triggers a run of its own. Answers that a test added earlier for the same path are used up
    // before these.
    fake->On("GET", "/api/etl/f1/edit", Answer::Ok(edit).Repeat())
        .On("GET", "/api/etl/f1", Answer::Ok(R"({"dataFlowId":"f1","lastExecution":{"taskId":"t0","status":"FINISHED"}})"))
        .On("POST", "/api/etl/execute", Answer::Ok(kTriggered));
    // One answer for each read: a RUNNING reply before kFinished makes the wait poll twice.
    for (const std::string& reply : task) fake->On("GET", "/api/task/t1", Answer::Ok(reply));
  }
};

TEST_F(RunCommand, DryRunWithoutRunUpstreamFailsBeforeAnyRequest) {
  runOptions opts;
  opts.dryRun = true;
  // The flags are checked against each other first, so a wrong combination costs no request.
  EXPECT_EQ(runETLWithClient(Ctx(opts), "f1").Text(), "--dry-run 仅支持与 --run-upstream 一起使用");
  EXPECT_TRUE(Requests().empty());
}

TEST_F(RunCommand, PlainRunWarnsTriggersAndReturnsWithoutReadingTheTask) {
  // The flow has no inputs, so the upstream check ends after its edit view and reads no dataset.
  fake->On("GET", "/api/etl/f1/edit", Answer::Ok(flow(true)).Repeat())
      .On("POST", "/api/etl/execute", Answer::Ok(kTriggered));
  ASSERT_TRUE(runETLWithClient(Ctx(), "f1").ok());
  // One edit read for the upstream check, one for the join check, then the trigger. The reply
  // names task t1, but without --wait nobody asks for it.
  EXPECT_EQ(Requests(), (Strings{"GET /api/etl/f1/edit", "GET /api/etl/f1/edit", "POST /api/etl/execute"}));
  EXPECT_EQ(err.str(),
            "正在触发 ETL f1 执行...\n"
            "ETL f1 执行已触发（触发响应状态: QUEUED；这不是最终执行结果）\n"
            "  执行结果以 ETL 记录为准，查看: kestrum etl get f1（输出中的「最近执行」）\n"
            "  注意: 再次执行 run 会重新触发一次执行；只有 ETL 仍在运行时，run f1 --wait 才会改为跟随当前执行而不重复触发\n");
  // A triggered run is no finished run, so the success line on stdout is absent.
  EXPECT_EQ(out.str(), "");
}

TEST_F(RunCommand, SkipFlagsLeaveOnlyTheTrigger) {
  fake->On("POST", "/api/etl/execute", Answer::Ok(kTriggered));
  runOptions opts;
  opts.skipUpstreamCheck = true;
  opts.skipJoinTypeCheck = true;
  ASSERT_TRUE(runETLWithClient(Ctx(opts), "f1").ok());
  // Each skipped check saves its own read of the edit view; the trigger needs neither.
  EXPECT_EQ(Requests(), (Strings{"POST /api/etl/execute"}));
}

TEST_F(RunCommand, FailedChecksAreWarningsAndTheRunGoesOn) {
  // The upstream check's dataset read fails; the join check cannot read the
  // flow: two warning lines, then the trigger.
  fake->On("GET", "/api/etl/f1/edit", Answer::Ok(R"({"dataFlowId":"f1","inputs":[{"dsId":"d1"}]})"))
      .On("GET", "/api/data-source/d1", Answer::Fail("Error: 数据集不可读"))
      .On("GET", "/api/etl/f1/edit", Answer::Fail("Error: ETL(f1) 不存在"))
      .On("POST", "/api/etl/execute", Answer::Ok(kTriggered));
  ASSERT_TRUE(runETLWithClient(Ctx(), "f1").ok());
  const std::string e = err.str();
  // Only the fixed beginning is compared, as the rest of the line comes from the client's wording
  // of the failed request.
  EXPECT_EQ(e.rfind("警告: 上游数据集状态检查失败，继续触发 ETL: CLI ", 0), 0u) << e;
  // Spanning the line break proves the order: the join warning follows directly on the upstream
  // warning, and the next check does the same for the trigger line.
  EXPECT_NE(e.find("数据集不可读\n警告: JOIN 键类型检查失败，继续触发 ETL: CLI "), std::string::npos) << e;
  EXPECT_NE(e.find("不存在\n正在触发 ETL f1 执行...\n"), std::string::npos) << e;
  EXPECT_EQ(Requests().back(), "POST /api/etl/execute");
}

TEST_F(RunCommand, RefusedRunWithWaitFollowsTheExecutionAndChecksPlacement) {
  // No calculator field reaches the output, so there are no field plans and
  // a start time that does not parse does no harm.
  fake->On("GET", "/api/etl/f1/edit", Answer::Ok(flow(false)).Repeat())
      .On("GET", "/api/etl/f1", Answer::Ok(R"({"dataFlowId":"f1","lastExecution":{"taskId":"t0","status":"FINISHED"}})"))
      .On("POST", "/api/etl/execute",
          Answer::Fail("Error: refused").ApiError(json::Parse(R"({"businessStatus":40001,"message":"refused"})").value()))
      .On("GET", "/api/etl/f1",
          Answer::Ok(R"({"dataFlowId":"f1","lastExecution":{"taskId":"t9","status":"RUNNING","startTime":"2024-03-01T00:00:00"}})"))
      .On("GET", "/api/task/t9", Answer::Ok(kFinished));
  // The trigger is refused, but reading the flow again shows t9 running where t0 had finished
  // before. With --wait that execution is followed instead of reporting the refusal.
  Error e = runETLWithClient(Ctx(Waiting()), "f1");
  ASSERT_TRUE(e.ok()) << e.Text();
  // Three edit reads come before the run, for the two checks and the field plans. Then follow the
  // last execution, the refused POST, the flow again, the task being followed, and a final edit
  // read to confirm the outputs.
  EXPECT_EQ(Requests(), (Strings{"GET /api/etl/f1/edit", "GET /api/etl/f1/edit", "GET /api/etl/f1/edit",
                                 "GET /api/etl/f1", "POST /api/etl/execute", "GET /api/etl/f1", "GET /api/task/t9",
                                 "GET /api/etl/f1/edit"}));
  EXPECT_NE(err.str().find("ETL f1 已在运行，改为等待当前执行完成\n等待 ETL 执行完成...\n✓ 所有输出数据集均已创建"),
            std::string::npos)
      << err.str();
  EXPECT_EQ(out.str(), "✓ ETL f1 执行完成\n");
}

TEST_F(RunCommand, FollowedExecutionWithoutStartTimeCannotVerifyFields) {
  // Because the calculator field needs checking, the start of the followed run matters: it
  // separates a fresh dataset from an old one. Here the time given has no zone and cannot be used.
  // The failed flow read before the trigger does not stop the command.
  fake->On("GET", "/api/etl/f1/edit", Answer::Ok(flow(true)).Repeat())
      .On("GET", "/api/data-source/ds1", Answer::Ok(kBeforeRun))
      .On("GET", "/api/etl/f1", Answer::Fail("Error: 读不到"))
      .On("POST", "/api/etl/execute", Answer::Fail("Error: Task Duplication"))
      .On("GET", "/api/etl/f1",
          Answer::Ok(R"({"dataFlowId":"f1","lastExecution":{"taskId":"t9","status":"RUNNING","startTime":"2024-03-01T00:00:00"}})"))
      .On("GET", "/api/task/t9", Answer::Ok(kFinished));
  EXPECT_EQ(runETLWithClient(Ctx(Waiting()), "f1").Text(),
            "无法确认所跟随的运行中执行的服务端 startTime，无法安全验证输出字段注册");
  EXPECT_EQ(Requests().back(), "GET /api/task/t9");  // waited for, nothing checked after
}

TEST_F(RunCommand, WaitedRunVerifiesPlacementAndFields) {
  FinishingRun(flow(true));
  // The first record is read while the plans are made and the second after the run. The preview
  // mixes a column object with a plain string, and both forms must count as names.
  fake->On("GET", "/api/data-source/ds1", Answer::Ok(kBeforeRun))
      .On("GET", "/api/data-source/ds1", Answer::Ok(kAfterRun))
      .On("POST", "/api/data-source/ds1/preview-with-filter", Answer::Ok(R"({"columns":[{"name":"amount"},"利润"]})"));
  Error e = runETLWithClient(Ctx(Waiting()), "f1");
  ASSERT_TRUE(e.ok()) << e.Text();
  // The dataset is read before the trigger to learn its old state. After the task the order is
  // fixed as well: confirm the placement, read the dataset's metadata, and only then query the
  // field through a preview.
  EXPECT_EQ(Requests(), (Strings{"GET /api/etl/f1/edit", "GET /api/etl/f1/edit", "GET /api/etl/f1/edit",
                                 "GET /api/data-source/ds1", "GET /api/etl/f1", "POST /api/etl/execute",
                                 "GET /api/task/t1", "GET /api/etl/f1/edit", "GET /api/data-source/ds1",
                                 "POST /api/data-source/ds1/preview-with-filter"}));
  EXPECT_EQ(out.str(), "✓ ETL f1 执行完成\n✓ 输出数据集 ds1 字段已注册且可查询: 利润\n");
  const std::string text = err.str();
  EXPECT_NE(text.find("等待 ETL 执行完成...\n✓ 所有输出数据集均已创建并绑定稳定 dsId（共 1 个输出）\n"), std::string::npos)
      << text;
  // Compares just the tail, to show that this is the last line on stderr and that the confirmation
  // itself goes to stdout.
  EXPECT_EQ(text.substr(text.size() - std::string("正在逐输出验证新增计算字段的物化、注册与查询结果...\n").size()),
            "正在逐输出验证新增计算字段的物化、注册与查询结果...\n");
  // The task is finished at its first read and the field is there at once, so no pause is due.
  EXPECT_TRUE(clock.sleeps.empty());
}

TEST_F(RunCommand, OutputsThatAppearOnTheSecondReadAreConfirmed) {
  // Three views are used up before the trigger. The fourth is the first placement read and shows
  // the output as not created; the repeating view that FinishingRun adds afterwards answers the
  // fifth. Registering them the other way round would hide the pending state.
  fake->On("GET", "/api/etl/f1/edit", Answer::Ok(flow(false)))
      .On("GET", "/api/etl/f1/edit", Answer::Ok(flow(false)))
      .On("GET", "/api/etl/f1/edit", Answer::Ok(flow(false)))
      .On("GET", "/api/etl/f1/edit", Answer::Ok(flow(false, R"({"created":false,"dsId":"tmp1"})")));
  FinishingRun(flow(false));
  Error e = runETLWithClient(Ctx(Waiting()), "f1");
  ASSERT_TRUE(e.ok()) << e.Text();
  // One pause of two seconds between the two placement reads.
  EXPECT_EQ(Sleeps(), (Strings{"2000ms"}));
  EXPECT_NE(err.str().find("✓ 所有输出数据集均已创建并绑定稳定 dsId（共 1 个输出）\n  输出 '日报' (dsId ds1)\n"),
            std::string::npos)
      << err.str();
}

TEST_F(RunCommand, OutputsStillPendingAfterThreeReadsFailTheRun) {
  // The repeating view never shows the output as created. The error names the provisional id from
  // the placement record, tmp1, and not the ds1 of the node.
  FinishingRun(flow(false, R"({"created":false,"dsId":"tmp1"})"));
  Error e = runETLWithClient(Ctx(Waiting()), "f1");
  EXPECT_EQ(e.Text().rfind("ETL 执行完成，但以下输出数据集仍未创建: '日报'（节点 o1，dsId tmp1）；", 0), 0u) << e.Text();
  // Two pauses for three reads: after the last one the command gives up without waiting again.
  EXPECT_EQ(Sleeps(), (Strings{"2000ms", "2000ms"}));
}

TEST_F(RunCommand, FieldMissingFromThePreviewPollsUntilTheDeadline) {
  // The RUNNING reply makes the wait itself use part of the window before the field check starts.
  FinishingRun(flow(true), {R"({"status":"RUNNING"})", kFinished});
  // Metadata shows the field from the first pass after the run, but the preview keeps lacking it.
  // Both must agree, so the polling goes on and the error reports the two sides separately.
  fake->On("GET", "/api/data-source/ds1", Answer::Ok(kBeforeRun))
      .On("GET", "/api/data-source/ds1", Answer::Ok(kAfterRun).Repeat())
      .On("POST", "/api/data-source/ds1/preview-with-filter", Answer::Ok(R"({"columns":["amount"]})").Repeat());
  Error e = runETLWithClient(Ctx(Waiting(10)), "f1");
  EXPECT_EQ(e.Text(),
            "ETL 输出字段注册验证失败: 输出数据集 ds1 (日报) 字段注册漂移: 预期字段 利润；metadata 缺失 无；preview 缺失 利润");
  // The execution did succeed, so its line is printed even though the command fails afterwards.
  EXPECT_EQ(out.str(), "✓ ETL f1 执行完成\n");
  // The wait takes 3 s of the 10 s window; passes at 0, 3 and 6 s of the
  // remaining 7 s come before the deadline, the one at 9 s does not.
  EXPECT_EQ(Sleeps(), (Strings{"3000ms", "3000ms", "3000ms", "3000ms"}));
}

TEST_F(RunCommand, TimeoutZeroLeavesNoWindowForTheFieldCheck) {
  // The task is finished at the first read, so the wait succeeds even with a timeout of 0, and the
  // failure belongs to the field check alone.
  FinishingRun(flow(true));
  fake->On("GET", "/api/data-source/ds1", Answer::Ok(kBeforeRun));
  EXPECT_EQ(runETLWithClient(Ctx(Waiting(0)), "f1").Text(), "ETL 已完成，但等待窗口已耗尽，无法验证输出字段注册");
  EXPECT_EQ(Requests().back(), "GET /api/etl/f1/edit");  // the placement read; no dataset poll
  // The check is announced before the window is found to be used up.
  EXPECT_NE(err.str().find("正在逐输出验证新增计算字段的物化、注册与查询结果...\n"), std::string::npos);
}

TEST_F(RunCommand, FailuresAroundTheFieldCheck) {
  struct Case {
    std::string name;
    std::function<void(FakeKestrum&)> setup;
    std::string want;
    // Whether the failure comes after the trigger. Where it is false, the run must not have been
    // started at all.
    bool triggered;
  } cases[] = {
      {"plans cannot be prepared",
       [](FakeKestrum& f) {
         // The dataset's old state is needed for the later comparison, so failing to read it stops
         // the command while nothing has been started.
         f.On("GET", "/api/etl/f1/edit", Answer::Ok(flow(true)).Repeat())
             .On("GET", "/api/data-source/ds1", Answer::Fail("Error: 无权限"));
       },
       "运行前输出字段注册校验准备失败: 获取输出数据集 ds1 的当前字段目录失败: CLI ", false},
      {"deferred output without a dataset id after the run",
       [](FakeKestrum& f) {
         // Before the run the output has no dataset of its own, so the plan can name only its
         // node. The fourth view confirms the placement; the fifth, read to bind the plan to a
         // dataset, has no id any more, and the check must fail instead of falling back to tmp1.
         const std::string before = flow(true, R"({"created":false,"dsId":"tmp1"})");
         for (int i = 0; i < 3; ++i) f.On("GET", "/api/etl/f1/edit", Answer::Ok(before));
         f.On("GET", "/api/etl/f1/edit", Answer::Ok(flow(true, R"({"created":true,"dsId":"ds1"})")));
         f.On("GET", "/api/etl/f1/edit", Answer::Ok(R"({"actions":[{"id":"o1","type":"OUTPUT_DATASET"}]})"));
         f.On("GET", "/api/etl/f1", Answer::Ok("{}"))
             .On("POST", "/api/etl/execute", Answer::Ok(kTriggered))
             .On("GET", "/api/task/t1", Answer::Ok(kFinished));
       },
       "输出字段注册校验绑定物化数据集失败: 输出节点 o1 已完成物化校验，但未找到稳定 dsId", true},
      {"failed execution",
       [](FakeKestrum& f) {
         // Without a calculator there are no plans in play, so the task's own error message is
         // what ends the command.
         f.On("GET", "/api/etl/f1/edit", Answer::Ok(flow(false)).Repeat())
             .On("GET", "/api/etl/f1", Answer::Ok("{}"))
             .On("POST", "/api/etl/execute", Answer::Ok(kTriggered))
             .On("GET", "/api/task/t1", Answer::Ok(R"({"status":"FAILED","errorMessage":"内存不足"})"));
       },
       "ETL f1 执行失败: 内存不足", true},
  };
  for (const Case& c : cases) {
    // Comes before c.setup, so that unused answers and recorded calls of one case do not count
    // towards the next.
    Fresh();
    c.setup(*fake);
    Error e = runETLWithClient(Ctx(Waiting()), "f1");
    EXPECT_EQ(e.Text().rfind(c.want, 0), 0u) << c.name << ": " << e.Text();
    const Strings calls = Requests();
    // Counts the triggers exactly, which would also reveal a second one sent after a failure.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "POST /api/etl/execute"), c.triggered ? 1 : 0) << c.name;
  }
}

// ---- upstream chains ----

// A → B → C: each flow's edit view (inputs for planning, a confirmed output
// for the placement check) and the dataset that links it to its producer.
class RunChain : public RunFixture {
 protected:
  void Chain() {
    // A has no input, which ends the search for producers. From C, planning goes back through dsB
    // to B and through dsA to A.
    Flow("A", "源头", "");
    Flow("B", "中间", "dsA");
    Flow("C", "目标", "dsB");
    fake->On("GET", "/api/data-source/dsA", Answer::Ok(R"({"model":{"dataFlowId":"A"},"columns":[]})").Repeat())
        .On("GET", "/api/data-source/dsB", Answer::Ok(R"({"model":{"dataFlowId":"B"},"columns":[]})").Repeat());
  }
  // The output dataset is named after the flow, "ds" plus its id, so Flow("B", "中间", "dsA") makes
  // B a consumer of A. An empty input leaves the list empty. The view repeats because planning and
  // the placement check both read it.
  void Flow(const std::string& id, const std::string& name, const std::string& input) {
    const std::string inputs = input.empty() ? "" : R"({"dsId":")" + input + R"("})";
    fake->On("GET", "/api/etl/" + id + "/edit",
             Answer::Ok(R"({"response":{"name":")" + name + R"(","inputs":[)" + inputs + R"(],"actions":[
               {"id":"o","type":"OUTPUT_DATASET","outputDsName":"表)" +
                        id + R"(","dataSource":{"created":true,"dsId":"ds)" +
                        id + R"("}}]}})")
                 .Repeat());
  }
  // The flows triggered, in order.
  Strings Triggered() const {
    Strings ids;
    for (const auto& c : fake->Calls()) {
      // Arguments are fetch, method, path; the size test guards the index for shorter calls. The
      // flow id is not in the path, so it is taken from the body passed on stdin.
      if (c.Args().size() >= 3 && c.Args()[2] == "/api/etl/execute") {
        ids.push_back(json::Parse(c.stdin_text).value()["dataFlowId"].get<std::string>());
      }
    }
    return ids;
  }
  runOptions Upstream(bool dryRun = false) {
    runOptions o;
    o.runUpstream = true;
    o.dryRun = dryRun;
    return o;
  }
};

TEST_F(RunChain, DryRunPrintsThePlanAndTriggersNothing) {
  Chain();
  ASSERT_TRUE(runETLWithClient(Ctx(Upstream(true)), "C").ok());
  // The plan is the result of a dry run and goes to stdout, producers first and the requested flow
  // last.
  EXPECT_EQ(out.str(), "run-upstream 执行计划:\n  1. 源头 (A)\n  2. 中间 (B)\n  3. 目标 (C)\n");
  EXPECT_EQ(err.str(), "");
  EXPECT_TRUE(Triggered().empty());
}

TEST_F(RunChain, CycleFailsPlanningAndRunsNothing) {
  // A reads what B writes and B reads what A writes, so following the producers from A leads back
  // to A, the flow named in the error.
  Flow("A", "源头", "dsB");
  Flow("B", "中间", "dsA");
  fake->On("GET", "/api/data-source/dsA", Answer::Ok(R"({"model":{"dataFlowId":"A"}})"))
      .On("GET", "/api/data-source/dsB", Answer::Ok(R"({"model":{"dataFlowId":"B"}})"));
  EXPECT_EQ(runETLWithClient(Ctx(Upstream()), "A").Text(), "发现 ETL 上游循环依赖: A");
  EXPECT_EQ(out.str(), "");
  // The cycle is found while planning, before a single flow of the chain has been started.
  EXPECT_TRUE(Triggered().empty());
}

TEST_F(RunChain, RunsInOrderEachWaitedAndPlaced) {
  Chain();
  // The empty object has no last execution, so there is nothing to follow and each flow gets its
  // own trigger.
  for (const char* id : {"A", "B", "C"}) fake->On("GET", std::string("/api/etl/") + id, Answer::Ok("{}"));
  // The triggers share one path, so their answers are used in turn: A gets t1, B gets t2 and C
  // gets t3.
  for (int i = 1; i <= 3; ++i) {
    const std::string task = "t" + std::to_string(i);
    fake->On("POST", "/api/etl/execute", Answer::Ok(R"({"taskId":")" + task + R"("})"))
        .On("GET", "/api/task/" + task, Answer::Ok(kFinished));
  }
  Error e = runETLWithClient(Ctx(Upstream()), "C");
  ASSERT_TRUE(e.ok()) << e.Text();
  EXPECT_EQ(Triggered(), (Strings{"A", "B", "C"}));
  EXPECT_EQ(out.str(), "✓ ETL A 执行完成\n✓ ETL B 执行完成\n✓ ETL C 执行完成\n");
  const std::string text = err.str();
  // A missing line gives npos, the largest value. The ASSERT rules that out for c, and the two
  // comparisons then fail if a or b was not found.
  size_t a = text.find("执行上游链路 1/3: 源头 (A)\n"), b = text.find("执行上游链路 2/3: 中间 (B)\n"),
         c = text.find("执行上游链路 3/3: 目标 (C)\n");
  ASSERT_NE(c, std::string::npos) << text;
  EXPECT_LT(a, b);
  EXPECT_LT(b, c);
  // The placement is confirmed for a flow in the middle of the chain as well, as the next one
  // reads that output.
  EXPECT_NE(text.find("  输出 '表B' (dsId dsB)\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("上游数据集处于失败态"), std::string::npos);
}

TEST_F(RunChain, StopsAtTheFirstFailure) {
  Chain();
  for (const char* id : {"A", "B", "C"}) fake->On("GET", std::string("/api/etl/") + id, Answer::Ok("{}"));
  // A finishes and B fails. No trigger answer is prepared for C, because the chain must stop
  // before reaching it.
  fake->On("POST", "/api/etl/execute", Answer::Ok(R"({"taskId":"t1"})"))
      .On("GET", "/api/task/t1", Answer::Ok(kFinished))
      .On("POST", "/api/etl/execute", Answer::Ok(R"({"taskId":"t2"})"))
      .On("GET", "/api/task/t2", Answer::Ok(R"({"status":"FAILED","errorMessage":"上游缺表"})"));
  // The message names the failing flow by name and id and keeps its own error at the end.
  EXPECT_EQ(runETLWithClient(Ctx(Upstream()), "C").Text(), "上游链路执行失败: 中间 (B): ETL B 执行失败: 上游缺表");
  EXPECT_EQ(Triggered(), (Strings{"A", "B"}));
  EXPECT_EQ(err.str().find("执行上游链路 3/3"), std::string::npos);
}

// ---- the real program ----

struct Ran {
  // Stays at -1 for a program that did not exit by itself, so it cannot be mistaken for an exit
  // status.
  int status = -1;
  std::string out, err;
};

// A file that cannot be opened reads as an empty string.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

Ran RunProgram(const FakeKestrum& fake, const std::string& args) {
  // env -i clears the environment, so settings of whoever runs the tests cannot steer the program;
  // it sees just PATH, HOME and the fake's variables.
  std::string cmd = "env -i PATH=/usr/bin:/bin HOME='" + fake.Dir() + "' ";
  // The values stand in single quotes, so they must not contain one themselves. args is left
  // unquoted so that the shell splits it into separate arguments.
  for (const std::string& e : fake.Env()) cmd += "'" + e + "' ";
  const std::string outPath = fake.Dir() + "/run.out", errPath = fake.Dir() + "/run.err";
  // Separate files keep stdout and stderr apart, and an empty stdin prevents the program from
  // waiting for input.
  cmd += "'" + std::string(DROVAN_BINARY) + "' run " + args + " </dev/null >'" + outPath + "' 2>'" + errPath + "'";
  const int rc = std::system(cmd.c_str());
  // system() returns a wait status, from which the exit code has to be extracted.
  return Ran{WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, ReadAll(outPath), ReadAll(errPath)};
}

TEST(RunProgram, PlainRunPrintsNoticeTriggerLineAndHint) {
  FakeKestrum fake;
  fake.On("POST", "/api/etl/execute", Answer::Ok(R"({"taskId":"t1","status":"QUEUED"})"));
  Ran r = RunProgram(fake, "f1 --skip-upstream-check --skip-join-type-check");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  // The real program prints the target environment first, a line that the fixture tests calling
  // runETLWithClient do not see.
  EXPECT_EQ(r.err.rfind("目标环境: ", 0), 0u) << r.err;
  EXPECT_NE(r.err.find("\n正在触发 ETL f1 执行...\nETL f1 执行已触发（触发响应状态: QUEUED；这不是最终执行结果）\n  执行结果"),
            std::string::npos)
      << r.err;
  // An ASSERT, because the checks below index the first call.
  ASSERT_EQ(fake.Calls().size(), 1u);
  // The body travels through stdin, so the flow id does not show among the arguments.
  EXPECT_EQ(fake.Calls()[0].Args(), (Strings{"fetch", "POST", "/api/etl/execute", "--stdin"}));
  EXPECT_EQ(fake.Calls()[0].Env("MORWEN_REQUEST_COMMAND"), "run");
}

TEST(RunProgram, FlowReadsWithoutAFlowAreNotTakenForOne) {
  // The request itself succeeds and only the body reports the failure, so the program has to look
  // at the content of a reply before taking it for a flow.
  const std::string errorBody = R"({"code":500,"success":false,"message":"internal error","data":null})";
  const std::string refused = "响应不是 ETL 数据（平台消息: internal error）: " + errorBody;
  struct Case {
    std::string name;
    std::string args;
    int goodEditReads;  // edit views that hold the flow before the error bodies begin
    int status;
    Strings errParts;
    bool triggered;
  };
  // The same bad reply weighs differently by step. Before a plain run it costs two warnings and
  // the trigger still goes out. When a waited run prepares its field check it is fatal and nothing
  // is triggered. After the run it is a warning with exit status 0, since the execution did
  // succeed.
  const Case cases[] = {
      {"checks before a plain run", "f1", 0, 0, {"警告: 上游数据集状态检查失败，继续触发 ETL: " + refused + "\n", "警告: JOIN 键类型检查失败，继续触发 ETL: 解析 ETL edit 响应失败: " + refused + "\n"}, true},
      {"field check preparation of a waited run", "f1 --wait", 0, 1, {"Error: 运行前输出字段注册校验准备失败: 解析 ETL edit 响应失败: " + refused + "\n"}, false},
      {"read-back after a waited run", "f1 --wait", 3, 0, {"警告 [run.output_placement_unverified]: ETL 已执行成功，但回读服务端数据失败，无法确认输出数据集已创建: "
                                                           "解析 ETL edit 响应失败: " +
                                                           refused + "\n"},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeKestrum fake;
    // These come first in the queue; three of them cover the reads before the trigger, which
    // leaves the placement read to meet the error body.
    for (int i = 0; i < c.goodEditReads; ++i) fake.On("GET", "/api/etl/f1/edit", Answer::Ok(flow(false)));
    fake.On("GET", "/api/etl/f1/edit", Answer::Ok(errorBody).Repeat())
        .On("GET", "/api/etl/f1", Answer::Ok(errorBody).Repeat())
        .On("POST", "/api/etl/execute", Answer::Ok(kTriggered))
        .On("GET", "/api/task/t1", Answer::Ok(kFinished));
    Ran r = RunProgram(fake, c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    for (const std::string& part : c.errParts) EXPECT_NE(r.err.find(part), std::string::npos) << part << "\n"
                                                                                              << r.err;
    // In none of the cases may the outputs be reported as created, because no readable view
    // confirmed it.
    EXPECT_EQ(r.err.find("✓ 所有输出数据集均已创建"), std::string::npos) << r.err;
    bool posted = false;
    // Looks at the method alone; the trigger is the only POST these cases have an answer for.
    for (const auto& call : fake.Calls()) posted = posted || (call.Args().size() >= 3 && call.Args()[1] == "POST");
    EXPECT_EQ(posted, c.triggered);
  }
}

TEST(RunProgram, DryRunWithoutRunUpstreamFailsAfterTheNotice) {
  FakeKestrum fake;
  Ran r = RunProgram(fake, "f1 --dry-run");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // The environment notice comes before the flags are checked, yet the companion is never called.
  EXPECT_EQ(r.err.rfind("目标环境: ", 0), 0u) << r.err;
  EXPECT_NE(r.err.find("\nError: --dry-run 仅支持与 --run-upstream 一起使用\n"), std::string::npos) << r.err;
  EXPECT_TRUE(fake.Calls().empty());
}

}  // namespace
}  // namespace drovan::commands
