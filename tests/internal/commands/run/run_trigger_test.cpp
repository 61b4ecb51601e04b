// Triggering one flow, following an execution already running, waiting.
#include <gtest/gtest.h>

#include "run_fixture.h"

namespace drovan::commands {
namespace {

using Strings = std::vector<std::string>;

// The flow id f1 is written into this text, so it can only be compared whole in tests that run f1.
const char kHint[] =
    "  执行结果以 ETL 记录为准，查看: kestrum etl get f1（输出中的「最近执行」）\n"
    "  注意: 再次执行 run 会重新触发一次执行；只有 ETL 仍在运行时，run f1 --wait 才会改为跟随当前执行而不重复触发\n";

// The arguments are pasted into the JSON without escaping, so they must not contain quotes or
// backslashes. Without a start argument, startTime is present but empty.
std::string lastExecution(const std::string& taskID, const std::string& status, const std::string& start = "") {
  return R"({"response":{"dataFlowId":"f1","lastExecution":{"taskId":")" + taskID + R"(","status":")" + status +
         R"(","startTime":")" + start + R"("}}})";
}

class RunTrigger : public RunFixture {};

// The task id does not appear in any form. An empty status drops the whole bracket, so the wait
// flag changes the text only when the trigger reply carried a status.
TEST(RunTriggerMessage, StatusAndWaitForms) {
  EXPECT_EQ(formatRunTriggeredMessage("f1", "t1", "", false), "ETL f1 执行已触发\n");
  EXPECT_EQ(formatRunTriggeredMessage("f1", "t1", "", true), "ETL f1 执行已触发\n");
  EXPECT_EQ(formatRunTriggeredMessage("f1", "t1", "QUEUED", false),
            "ETL f1 执行已触发（触发响应状态: QUEUED；这不是最终执行结果）\n");
  EXPECT_EQ(formatRunTriggeredMessage("f1", "t1", "QUEUED", true),
            "ETL f1 执行已触发（触发响应状态: QUEUED，等待最终执行结果）\n");
}

TEST_F(RunTrigger, WithoutWaitPrintsTriggerLineAndHintAndNeverReadsTheTask) {
  fake->On("POST", "/api/etl/execute", Answer::Ok(R"({"response":{"taskId":"t1","status":"QUEUED"}})"));
  // The angle brackets in the id show that the message keeps them as they are while the request
  // body escapes them.
  auto outcome = runOneETLWithClientResult(Ctx(), "f<1>", false);
  ASSERT_TRUE(outcome.ok()) << outcome.error().Text();
  EXPECT_FALSE(outcome->followed);
  // Without waiting there is no baseline read of the flow either, so the trigger is the only
  // request.
  EXPECT_EQ(Requests(), (Strings{"POST /api/etl/execute"}));
  EXPECT_EQ(fake->Calls()[0].stdin_text, R"({"dataFlowId":"f\u003c1\u003e"})");
  // Cut off before the hint, which the next test compares in full.
  EXPECT_EQ(err.str().substr(0, err.str().find("  执行结果")),
            "正在触发 ETL f<1> 执行...\nETL f<1> 执行已触发（触发响应状态: QUEUED；这不是最终执行结果）\n");
  EXPECT_EQ(out.str(), "");
}

TEST_F(RunTrigger, HintNamesTheFlowTwice) {
  // This reply has no "response" wrapper and no status, so the task id is found at the top level
  // and the trigger line is printed in its short form.
  fake->On("POST", "/api/etl/execute", Answer::Ok(R"({"taskId":"t1"})"));
  ASSERT_TRUE(runOneETLWithClientResult(Ctx(), "f1", false).ok());
  EXPECT_EQ(err.str(), std::string("正在触发 ETL f1 执行...\nETL f1 执行已触发\n") + kHint);
}

TEST_F(RunTrigger, WaitReadsBaselineTriggersAndPollsUntilFinished) {
  // The flow is read before the trigger, so that a refusal could later be judged against the
  // execution known at that point. Here the trigger is accepted, so t0 plays no part and the
  // returned t1 is polled.
  fake->On("GET", "/api/etl/f1", Answer::Ok(lastExecution("t0", "FINISHED")))
      .On("POST", "/api/etl/execute", Answer::Ok(R"({"response":{"taskId":"t1","status":"QUEUED"}})"))
      .On("GET", "/api/task/t1", Answer::Ok(R"({"status":"RUNNING"})"))
      .On("GET", "/api/task/t1", Answer::Ok(R"({"response":{"status":"FINISHED"}})"));
  runOptions opts;
  opts.wait = true;
  // Adds the task status lines to the error stream; the follow test further down leaves it off and
  // gets none.
  opts.verbose = true;
  opts.timeoutSeconds = 600;
  auto outcome = runOneETLWithClientResult(Ctx(opts), "f1", true);
  ASSERT_TRUE(outcome.ok()) << outcome.error().Text();
  EXPECT_FALSE(outcome->followed);
  EXPECT_EQ(Requests(), (Strings{"GET /api/etl/f1", "POST /api/etl/execute", "GET /api/task/t1", "GET /api/task/t1"}));
  EXPECT_EQ(err.str(),
            "正在触发 ETL f1 执行...\n"
            "ETL f1 执行已触发（触发响应状态: QUEUED，等待最终执行结果）\n"
            "等待 ETL 执行完成...\n"
            "  任务状态: RUNNING (0s)\n"
            "  任务状态: FINISHED (3s)\n");
  // Only the final success line goes to the output stream; progress stays on the error stream.
  EXPECT_EQ(out.str(), "✓ ETL f1 执行完成\n");
  // The first poll comes without a pause, at 0s. One pause of 3 seconds moves the fake clock to
  // the 3s shown with FINISHED.
  EXPECT_EQ(Sleeps(), (Strings{"3000ms"}));
}

// A reply that is not a JSON object is echoed to the output before the error is returned, so the
// user still sees it. An object without a usable task id echoes nothing, and the number 7 is not
// accepted as an id.
TEST_F(RunTrigger, ReplyProblems) {
  struct Case {
    std::string reply;
    bool wait;
    std::string wantErr, wantOut;
  } cases[] = {
      {"not json", false, "解析执行结果失败: 无法解析 JSON 响应（响应内容: \"not json\"）", "not json\n"},
      {"[1]", true, "解析执行结果失败: 无法解析 JSON 响应（响应内容: \"[1]\"）", "[1]\n"},
      {R"({"response":{"status":"QUEUED"}})", true, "触发响应未返回任务标识，无法等待执行完成", ""},
      {R"({"taskId":7})", true, "触发响应未返回任务标识，无法等待执行完成", ""},
  };
  for (const Case& c : cases) {
    Fresh();
    // The baseline read fails here, yet the errors expected are about the trigger reply: losing
    // the baseline does not stop the trigger.
    fake->On("GET", "/api/etl/f1", Answer::Fail("Error: 不存在"));
    fake->On("POST", "/api/etl/execute", Answer::Ok(c.reply));
    auto outcome = runOneETLWithClientResult(Ctx(), "f1", c.wait);
    ASSERT_FALSE(outcome.ok()) << c.reply;
    EXPECT_EQ(outcome.error().Text(), c.wantErr) << c.reply;
    EXPECT_EQ(out.str(), c.wantOut) << c.reply;
    // Without a task id there is nothing to poll, so no case may reach a task path.
    for (const std::string& r : Requests()) EXPECT_EQ(r.find("/api/task/"), std::string::npos) << c.reply;
  }
}

// A refusal that does not mean "already running" gets the general prefix, and the platform's own
// text must survive in it.
TEST_F(RunTrigger, OtherTriggerFailureIsWrapped) {
  fake->On("POST", "/api/etl/execute", Answer::Fail("Error: 权限不足"));
  auto outcome = runOneETLWithClientResult(Ctx(), "f1", false);
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error().Text().rfind("触发 ETL 执行失败: ", 0), 0u) << outcome.error().Text();
  EXPECT_NE(outcome.error().Text().find("权限不足"), std::string::npos);
}

// The three ways the platform says that the flow is already running.
std::vector<std::pair<std::string, Answer>> refusals() {
  // In the first case the message says only "refused", so the refusal can be recognised by the
  // businessStatus in the structured error alone. The other two carry no such status and are
  // recognised by their text.
  return {
      {"business status 40001",
       Answer::Fail("Error: refused").ApiError(json::Parse(R"({"statusCode":400,"businessStatus":40001,"message":"refused"})").value())},
      {"Task Duplication", Answer::Fail("Error: Task Duplication for flow")},
      {"当前ETL正在运行", Answer::Fail("Error: 当前ETL正在运行，请稍后")},
  };
}

TEST_F(RunTrigger, RefusalWithoutWaitFailsWithTheHint) {
  for (auto& [name, answer] : refusals()) {
    Fresh();
    fake->On("POST", "/api/etl/execute", answer);
    auto outcome = runOneETLWithClientResult(Ctx(), "f1", false);
    ASSERT_FALSE(outcome.ok()) << name;
    EXPECT_EQ(outcome.error().Text().rfind("ETL f1 已在运行；如需等待当前任务完成，请加 --wait: CLI ", 0), 0u)
        << outcome.error().Text();
    // The added prefix must not hide the cause: a caller can still tell from the wrapped error
    // that the flow was running.
    EXPECT_TRUE(isAlreadyRunningETLError(outcome.error())) << name;
    EXPECT_EQ(Requests(), (Strings{"POST /api/etl/execute"})) << name;
  }
}

TEST_F(RunTrigger, RefusalWithWaitFollowsTheRunningExecutionToFinished) {
  for (auto& [name, answer] : refusals()) {
    Fresh();
    // The two reads of the flow give different executions: t0, finished, before the trigger and
    // t9, running, after the refusal. The second one is followed, so t9 is polled and not t0.
    fake->On("GET", "/api/etl/f1", Answer::Ok(lastExecution("t0", "FINISHED")))
        .On("POST", "/api/etl/execute", answer)
        .On("GET", "/api/etl/f1", Answer::Ok(lastExecution("t9", "RUNNING", "2024-05-01 02:00:00Z")))
        .On("GET", "/api/task/t9", Answer::Ok(R"({"status":"FINISHED"})"));
    runOptions opts;
    opts.wait = true;
    auto outcome = runOneETLWithClientResult(Ctx(opts), "f1", true);
    ASSERT_TRUE(outcome.ok()) << name << ": " << outcome.error().Text();
    EXPECT_TRUE(outcome->followed);
    EXPECT_EQ(outcome->taskID, "t9");
    // 2024-05-01 02:00:00Z as seconds since the epoch, so the start time comes from the flow
    // record and not from the fake clock.
    EXPECT_EQ(outcome->startTime, std::chrono::system_clock::from_time_t(1714528800));
    EXPECT_EQ(Requests(), (Strings{"GET /api/etl/f1", "POST /api/etl/execute", "GET /api/etl/f1", "GET /api/task/t9"}))
        << name;
    EXPECT_EQ(err.str(),
              "正在触发 ETL f1 执行...\nETL f1 已在运行，改为等待当前执行完成\n等待 ETL 执行完成...\n")
        << name;
  }
}

// An execution needs a task id to be followed. An active one then qualifies whatever the baseline
// says. An ended one qualifies only against a baseline that shows it is new, as t2 after t1, or
// that it was still active, as t1 going from QUEUEING to FINISHED. An ended execution with no
// baseline may be an old one and is refused.
TEST(RunFollow, WhichExecutionMayBeFollowed) {
  auto snap = [](std::string id, std::string status, bool present = true) {
    return etlExecutionSnapshot{std::move(id), std::move(status), "", present};
  };
  const etlExecutionSnapshot none{};
  struct Case {
    etlExecutionSnapshot current, baseline;
    bool want;
  } cases[] = {
      {snap("", "RUNNING"), none, false},
      {snap("t1", "RUNNING"), none, true},
      {snap("t1", "PROCESSING"), snap("t1", "FINISHED"), true},
      {snap("t1", "FINISHED"), none, false},
      {snap("t2", "FINISHED"), snap("t1", "FINISHED"), true},
      {snap("t1", "FINISHED"), snap("t1", "QUEUEING"), true},
      {snap("t1", "FINISHED"), snap("t1", "FINISHED"), false},
      {snap("t1", "CANCELLED"), snap("t1", "WAITING"), true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(canRecoverETLExecution(c.current, c.baseline), c.want)
        << c.current.taskID << "/" << c.current.status << " vs " << c.baseline.taskID << "/" << c.baseline.status;
  }
  // The status is matched without regard to case.
  EXPECT_TRUE(isActiveETLExecutionStatus("queued"));
  EXPECT_FALSE(isActiveETLExecutionStatus("FINISHED"));
}

TEST_F(RunTrigger, SnapshotReadsLastExecution) {
  // The first reply uses the "data" wrapper and taskStatus. The id is trimmed, the status is put
  // in upper case, and a numeric start time is read as empty.
  fake->On("GET", "/api/etl/f1", Answer::Ok(R"({"data":{"dataFlowId":"f1","lastExecution":{"taskId":" t1 ","taskStatus":"running","startTime":7}}})"))
      .On("GET", "/api/etl/f1", Answer::Ok(R"({"dataFlowId":"f1","lastExecution":"none"})"))
      .On("GET", "/api/etl/f1", Answer::Ok("<html>"));
  auto first = fetchETLExecutionSnapshot(*client, "f1");
  ASSERT_TRUE(first.ok());
  EXPECT_TRUE(first->present);
  EXPECT_EQ(first->taskID, "t1");
  EXPECT_EQ(first->status, "RUNNING");
  EXPECT_EQ(first->startTime, "");
  auto second = fetchETLExecutionSnapshot(*client, "f1");
  ASSERT_TRUE(second.ok());
  // A lastExecution that is not an object means that there is no execution, not that the read
  // failed; only the unreadable third reply gives an error.
  EXPECT_FALSE(second->present);
  EXPECT_FALSE(fetchETLExecutionSnapshot(*client, "f1").ok());
}

TEST_F(RunTrigger, FollowSearchGivesUpAfterFiveReads) {
  // With the baseline read failing, there is nothing to compare the finished t0 with, so none of
  // the later reads yields an execution to follow.
  fake->On("GET", "/api/etl/f1", Answer::Fail("Error: 读不到"))
      .On("POST", "/api/etl/execute", Answer::Fail("Error: 当前ETL正在运行"));
  for (int i = 0; i < 5; ++i) fake->On("GET", "/api/etl/f1", Answer::Ok(lastExecution("t0", "FINISHED")));
  auto outcome = runOneETLWithClientResult(Ctx(), "f1", true);
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error().Text().rfind("ETL f1 已在运行，但未从 ETL 记录中找到运行中的执行: CLI ", 0), 0u)
      << outcome.error().Text();
  // One baseline read, one trigger and five search reads.
  EXPECT_EQ(Requests().size(), 7u);
  // The pauses fall between the five reads, so there are four, and none follows the last read.
  EXPECT_EQ(Sleeps(), (Strings{"200ms", "200ms", "200ms", "200ms"}));
}

TEST_F(RunTrigger, FollowSearchReadFailureEndsIt) {
  // Unlike a failed baseline read, a failed read during the search is final: it is neither skipped
  // nor tried again.
  fake->On("POST", "/api/etl/execute", Answer::Fail("Error: Task Duplication"))
      .On("GET", "/api/etl/f1", Answer::Ok(lastExecution("t0", "FINISHED")))
      .On("GET", "/api/etl/f1", Answer::Fail("Error: 网关超时"));
  auto outcome = runOneETLWithClientResult(Ctx(), "f1", true);
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error().Text().rfind("ETL f1 已在运行，但查询 ETL 当前任务失败: ", 0), 0u) << outcome.error().Text();
  EXPECT_NE(outcome.error().Text().find("网关超时"), std::string::npos);
}

TEST_F(RunTrigger, BaselineExecutionThatEndedMeanwhileIsStillFollowed) {
  // t1 ends between the baseline read and the first search read. Since the baseline saw it as
  // RUNNING, it is taken as the execution that caused the refusal, and its result is still
  // fetched.
  fake->On("GET", "/api/etl/f1", Answer::Ok(lastExecution("t1", "RUNNING")))
      .On("POST", "/api/etl/execute", Answer::Fail("Error: Task Duplication"))
      .On("GET", "/api/etl/f1", Answer::Ok(lastExecution("t1", "FINISHED")))
      .On("GET", "/api/task/t1", Answer::Ok(R"({"status":"FINISHED"})"));
  auto outcome = runOneETLWithClientResult(Ctx(), "f1", true);
  ASSERT_TRUE(outcome.ok()) << outcome.error().Text();
  EXPECT_EQ(outcome->taskID, "t1");
  // The first search read finds t1 and the first poll finds it finished, so no pause is needed.
  EXPECT_TRUE(Sleeps().empty());
}

TEST_F(RunTrigger, WaitOutcomes) {
  struct Case {
    // Only the last two rows run into the time limit: CANCELED ends the wait at the first poll,
    // while CANCELLED is polled until 2 seconds are over. The pause depends on the limit, 1 second
    // for a limit of 2 and 3 seconds for 7.
    std::string reply;
    int64_t timeout;
    std::string wantErr;
    std::string wantSleep;  // every pause, "" for none
  } cases[] = {
      {R"({"status":"FAILED","errorMessage":"引擎异常"})", 300, "ETL f1 执行失败: 引擎异常", ""},
      {R"({"status":"FAILED"})", 300, "ETL f1 执行失败: ", ""},
      {R"({"status":"CANCELED"})", 300, "ETL f1 执行已被取消", ""},
      {R"({"status":"CANCELLED"})", 2, "ETL f1: 等待超时（2秒），任务仍在执行中", "1000ms"},
      {R"({"status":"RUNNING"})", 7, "ETL f1: 等待超时（7秒），任务仍在执行中", "3000ms"},
  };
  for (const Case& c : cases) {
    Fresh();
    // The number of polls differs from row to row, so the same answer is given each time. The fake
    // clock moves with each pause, so the limit is reached without real waiting.
    fake->On("GET", "/api/task/t1", Answer::Ok(c.reply).Repeat());
    runOptions opts;
    opts.timeoutSeconds = c.timeout;
    Error e = waitForETLExecution(Ctx(opts), "f1", "t1");
    EXPECT_EQ(e.Text(), c.wantErr) << c.reply;
    EXPECT_EQ(out.str(), "") << c.reply;
    // Checks first whether there were pauses at all, then that each has the expected length; their
    // number is left open.
    EXPECT_EQ(clock.sleeps.empty(), c.wantSleep.empty()) << c.reply;
    for (const std::string& s : Sleeps()) EXPECT_EQ(s, c.wantSleep) << c.reply;
  }
}

TEST_F(RunTrigger, TimeoutOfZeroPollsEverySecond) {
  fake->On("GET", "/api/task/t1", Answer::Ok(R"({"status":"RUNNING"})"))
      .On("GET", "/api/task/t1", Answer::Ok(R"({"status":"RUNNING"})"))
      .On("GET", "/api/task/t1", Answer::Ok(R"({"status":"FINISHED"})"));
  runOptions opts;
  // A limit of 0 does not end the wait at the first RUNNING reply: two pauses of 1 second pass
  // before the third poll finds FINISHED.
  opts.timeoutSeconds = 0;
  EXPECT_TRUE(waitForETLExecution(Ctx(opts), "f1", "t1").ok());
  EXPECT_EQ(Sleeps(), (Strings{"1000ms", "1000ms"}));
  EXPECT_EQ(out.str(), "✓ ETL f1 执行完成\n");
}

}  // namespace
}  // namespace drovan::commands
