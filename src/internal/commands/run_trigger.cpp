// Triggering one flow, following the execution that is already running when
// the platform refuses the trigger, and waiting for an execution to end.
#include <ostream>
#include <thread>

#include "base/fmt/format.h"
#include "base/json/json.h"
#include "base/json/members.h"
#include "base/text/strings.h"
#include "base/url/url.h"
#include "internal/commands/run.h"
#include "internal/commands/support/cmdline.h"
#include "internal/commands/support/replies.h"
#include "pkg/clifetch/apierror.h"

namespace drovan::commands {

namespace taskutil = pkg::taskutil;
using namespace std::chrono_literals;

// Triggers a flow and, on request, stays with its execution until it ends.
// runOneETLWithClientResult takes a baseline of the last execution, posts the trigger and waits
// for the task returned; if the platform answers that the flow is already running,
// recoverAlreadyRunningETL picks that execution from the flow record and waits for it instead. The
// baseline has to be read before the trigger, since it tells an old execution from a new one.
// markPlansOfFollowedExecution then carries a followed execution's start time into the output
// checks.
void runClock::sleep(std::chrono::nanoseconds d) const {
  if (Sleep) {
    Sleep(d);
  } else {
    std::this_thread::sleep_for(d);
  }
}

std::chrono::system_clock::time_point runClock::now() const {
  return Now ? Now() : std::chrono::system_clock::now();
}

// Members that are empty here stay unset in the result. The caller's clock is copied into the
// closure, so the result does not depend on this object's lifetime, and its time since the epoch
// is recast to the waiter's time type; such values are comparable with each other, not with
// readings of another clock.
taskutil::WaitClock runClock::waitClock() const {
  taskutil::WaitClock wc;
  wc.Sleep = Sleep;
  if (Now) {
    auto now = Now;
    wc.Now = [now] {
      return pkg::pollutil::TimePoint(
          std::chrono::duration_cast<pkg::pollutil::TimePoint::duration>(now().time_since_epoch()));
    };
  }
  return wc;
}

// Ignores case but does not trim; the snapshots pass text that is already trimmed. An empty or
// unknown status is not active.
bool isActiveETLExecutionStatus(std::string_view status) {
  const std::string s = text::ToUpper(status);
  return s == "QUEUED" || s == "RUNNING" || s == "WAITING" || s == "QUEUEING" || s == "PROCESSING";
}

Result<etlExecutionSnapshot> fetchETLExecutionSnapshot(const runClient& client, const std::string& flowID) {
  auto reply = client.Do("GET", "/api/etl/" + url::PathEscape(flowID), "");
  if (!reply.ok()) return reply.error();
  auto record = flowRecordOfReply(*reply);
  if (!record.ok()) return record.error();
  etlExecutionSnapshot snap;
  auto last = record->find("lastExecution");
  // No execution yet is a valid answer, not an error: `present` stays false, which
  // canRecoverETLExecution treats differently from an execution with empty fields.
  if (last == record->end() || !last->is_object()) return snap;
  snap.present = true;
  snap.taskID = json::FirstTextOf(*last, {"taskId"}, json::Trim::kSpace);
  snap.status = text::ToUpper(json::FirstTextOf(*last, {"status", "taskStatus"}, json::Trim::kSpace));
  snap.startTime = json::FirstTextOf(*last, {"startTime"}, json::Trim::kSpace);
  return snap;
}

// Decides whether the record shows the execution that blocked the trigger, even if it has ended
// since. With baseline T1 finished, T2 finished is accepted as new, but T1 finished is refused as
// the old run. With baseline T1 running, T1 finished is accepted, as it ended in between. Without
// a baseline an ended execution cannot be placed, so just an active one will do.
bool canRecoverETLExecution(const etlExecutionSnapshot& current, const etlExecutionSnapshot& baseline) {
  if (current.taskID.empty()) return false;
  if (isActiveETLExecutionStatus(current.status)) return true;
  if (!baseline.present) return false;
  if (current.taskID != baseline.taskID) return true;
  return isActiveETLExecutionStatus(baseline.status);
}

// A record that does not show the execution yet gets another look, with 4 pauses or 800 ms in all;
// a failed read ends the search at once.
Result<etlExecutionSnapshot> findRunningETLExecution(const runContext& ctx, const std::string& flowID,
                                                     const etlExecutionSnapshot& baseline) {
  constexpr int kReads = 5;
  for (int i = 0; i < kReads; ++i) {
    auto snap = fetchETLExecutionSnapshot(ctx.client, flowID);
    if (!snap.ok()) return snap.error();
    if (canRecoverETLExecution(*snap, baseline)) return snap;
    if (i + 1 < kReads) ctx.clock.sleep(200ms);
  }
  return etlExecutionSnapshot{};
}

bool isAlreadyRunningETLError(const Error& err) {
  if (!err) return false;
  if (pkg::clifetch::HasBusinessStatus(err, {40001})) return true;
  const std::string& t = err.Text();
  return t.find("Task Duplication") != std::string::npos || t.find("当前ETL正在运行") != std::string::npos;
}

Result<etlExecutionSnapshot> recoverAlreadyRunningETL(const runContext& ctx, const std::string& flowID, bool wait,
                                                      const Error& triggerErr, const etlExecutionSnapshot& baseline) {
  // Without `wait` nothing is looked up; the refusal is returned with the advice to add --wait.
  if (!wait) return fmt::Errorf("ETL %s 已在运行；如需等待当前任务完成，请加 --wait: %w", flowID, triggerErr);
  auto snap = findRunningETLExecution(ctx, flowID, baseline);
  if (!snap.ok()) return fmt::Errorf("ETL %s 已在运行，但查询 ETL 当前任务失败: %w", flowID, snap.error());
  // An empty task id is how findRunningETLExecution reports that it found none.
  if (snap->taskID.empty()) {
    return fmt::Errorf("ETL %s 已在运行，但未从 ETL 记录中找到运行中的执行: %w", flowID, triggerErr);
  }
  ctx.err << fmt::Sprintf("ETL %s 已在运行，改为等待当前执行完成\n", flowID);
  if (Error e = waitForETLExecution(ctx, flowID, snap->taskID)) return e;
  // Taken before the wait, so its status is outdated by now; the caller uses the task id and start
  // time.
  return snap;
}

Error waitForETLExecution(const runContext& ctx, const std::string& flowID, const std::string& taskID) {
  // The id goes into the path of every task read.
  if (Error e = checkPlatformID("任务 ID (taskId)", taskID,
                                fmt::Sprintf("ETL %s 的执行可能已经开始，但无法跟踪该任务；请用 kestrum etl get %s 查看「最近执行」",
                                             flowID, shellWord(flowID)))) {
    return e;
  }
  ctx.err << "等待 ETL 执行完成...\n";
  const int64_t timeout = ctx.opts.timeoutSeconds;
  // Keeps the polling step within a short timeout: 2 seconds polls every 1, while 3 or the default
  // 300 polls every 3.
  const int64_t interval = timeout < 3 ? 1 : 3;
  const bool verbose = ctx.opts.verbose;
  std::ostream& err = ctx.err;
  auto progress = [verbose, &err](const std::string&, const std::string& status, int64_t elapsed) {
    if (verbose) err << fmt::Sprintf("  任务状态: %s (%ds)\n", status, elapsed);
  };
  auto task = taskutil::WaitForTask(ctx.client, taskID, timeout, interval, verbose, progress, ctx.out,
                                    ctx.clock.waitClock());
  if (!task.ok()) return fmt::Errorf("ETL %s: %w", flowID, task.error());
  // The waiter returns these two end states as ordinary results, so they are turned into errors
  // here; any other returned status counts as completed.
  if (task->Status == "FAILED") return Error::New(fmt::Sprintf("ETL %s 执行失败: %s", flowID, task->ErrorMsg));
  if (task->Status == "CANCELED") return Error::New(fmt::Sprintf("ETL %s 执行已被取消", flowID));
  ctx.out << fmt::Sprintf("✓ ETL %s 执行完成\n", flowID);
  return {};
}

std::string formatRunTriggeredMessage(const std::string& flowID, const std::string& taskID, const std::string& status,
                                      bool wait) {
  (void)taskID;  // the trigger line does not show the task id
  std::string line = fmt::Sprintf("ETL %s 执行已触发", flowID);
  if (!status.empty()) {
    line += wait ? fmt::Sprintf("（触发响应状态: %s，等待最终执行结果）", status)
                 : fmt::Sprintf("（触发响应状态: %s；这不是最终执行结果）", status);
  }
  return line + "\n";
}

// An execution triggered here gives a default outcome, with `followed` false, whether or not it
// was waited for. Only a followed one carries a task id and perhaps a start time.
Result<etlRunOutcome> runOneETLWithClientResult(const runContext& ctx, const std::string& flowID, bool wait) {
  etlExecutionSnapshot baseline;
  // Skipped without `wait`, because recovery then refuses before it would use the baseline.
  if (wait) {
    // A baseline that cannot be read only narrows which execution may be followed.
    if (auto snap = fetchETLExecutionSnapshot(ctx.client, flowID); snap.ok()) baseline = *snap;
  }
  ctx.err << fmt::Sprintf("正在触发 ETL %s 执行...\n", flowID);
  json::Value body = json::Value::object();
  body["dataFlowId"] = flowID;
  auto reply = ctx.client.Do("POST", "/api/etl/execute", json::Marshal(body));
  // Starts as an empty object so that it holds a value on each path; it is replaced once there is
  // a reply to parse.
  Result<json::Value> obj = json::Value::object();
  if (reply.ok()) {
    obj = unwrapEvalResult(*reply);
    if (!obj.ok()) {
      // Shows the raw reply, since the execution may have started even though the answer cannot be
      // read.
      ctx.out << *reply << "\n";
      return fmt::Errorf("解析执行结果失败: %w", obj.error());
    }
    // A reply that reports a failure is a refused trigger, as a failed request is.
    if (auto failure = pkg::clifetch::ReplyFailure(*obj)) reply = Error::New(*failure);
  }
  // Asked again rather than written as an else, because a reply reporting a failure has just been
  // turned into an error above.
  if (!reply.ok()) {
    if (!isAlreadyRunningETLError(reply.error())) return fmt::Errorf("触发 ETL 执行失败: %w", reply.error());
    auto snap = recoverAlreadyRunningETL(ctx, flowID, wait, reply.error(), baseline);
    if (!snap.ok()) return snap.error();
    etlRunOutcome outcome;
    outcome.followed = true;
    outcome.taskID = snap->taskID;
    outcome.startTime = parseOutputSchemaTimestamp(snap->startTime);
    return outcome;
  }
  const json::Value* record = &*obj;
  // The fields may sit at the top or inside "response": {"taskId":"T7"} and
  // {"response":{"taskId":"T7"}} both give T7. The pointer refers into `obj`, which must stay
  // unchanged while it is used.
  if (auto resp = obj->find("response"); resp != obj->end() && resp->is_object()) record = &*resp;
  const std::string taskID = json::TextOf(*record, "taskId");
  const std::string status = json::TextOf(*record, "status");
  ctx.err << formatRunTriggeredMessage(flowID, taskID, status, wait);
  if (wait) {
    if (taskID.empty()) return Error::New("触发响应未返回任务标识，无法等待执行完成");
    if (Error e = waitForETLExecution(ctx, flowID, taskID)) return e;
    return etlRunOutcome{};
  }
  ctx.err << fmt::Sprintf(
      "  执行结果以 ETL 记录为准，查看: kestrum etl get %s（输出中的「最近执行」）\n"
      "  注意: 再次执行 run 会重新触发一次执行；只有 ETL 仍在运行时，run %s --wait 才会改为跟随当前执行而不重复触发\n",
      shellWord(flowID), shellWord(flowID));
  return etlRunOutcome{};
}

// Plans are left as they are for an execution triggered here. For a followed one, an unknown start
// time matters just when there are plans to check, and the error leaves them untouched.
Error markPlansOfFollowedExecution(const etlRunOutcome& outcome, std::vector<outputSchemaVerificationPlan>& plans) {
  if (!outcome.followed) return {};
  if (!outcome.startTime) {
    if (plans.empty()) return {};
    return Error::New("无法确认所跟随的运行中执行的服务端 startTime，无法安全验证输出字段注册");
  }
  plans = markOutputSchemaVerificationRecoveredTask(std::move(plans), *outcome.startTime);
  return {};
}

}  // namespace drovan::commands
