// Platform tasks: read one task's state, and wait for a task to reach a
// terminal status ("FINISHED", "FAILED" or "CANCELED") through the polling
// loop.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>

#include "base/errors/errors.h"
#include "base/json/json.h"
#include "pkg/clifetch/api.h"
#include "pkg/pollutil/pollutil.h"

namespace drovan::pkg::taskutil {

using APIClient = clifetch::APIClient;

// One task's state as read from GET /api/task/<id>. The task object is the
// reply, or its "response" member when that is an object.
struct TaskInfo {
  std::string ID;                               // the id asked for
  std::string Status;                           // "status" when it is a text
  std::string TaskType;                         // "taskType" when it is a text
  std::string CreatedOn;                        // "createdOn" when it is a text
  std::string ErrorMsg;                         // "errorMessage", else "result" "error"
  json::Value RawData = json::Value::object();  // the task object itself
};

// "FINISHED", "FAILED" and "CANCELED", compared exactly.
bool IsTerminal(std::string_view status);

// Reads the task. A failed request gives "查询任务失败: <cleaned text>" (the
// request's error stays reachable as the cause); a reply that is no JSON
// object gives "解析响应失败: <parse error>"; an error body (one that
// clifetch::ReplyFailure finds a failure in) gives "查询任务失败: <the
// platform's message>" and is never read as a task without a status.
Result<TaskInfo> GetTaskStatus(const APIClient& client, const std::string& taskID);

// Whether waiting longer cannot help: business status 1002 or 5001, a
// text holding "NOT_FOUND" or "Invalid UUID", or a task read that the
// platform answered with an error body.
bool IsPermanentTaskError(const Error& err);

// Called after every successful read with the task id, the status read and
// the whole seconds since the wait began.
using ProgressFunc = std::function<void(const std::string& taskID, const std::string& status, int64_t elapsedSeconds)>;

// The pause and the clock of a wait; empty members mean the real ones.
struct WaitClock {
  std::function<void(pollutil::Duration)> Sleep;
  std::function<pollutil::TimePoint()> Now;
};

// Waits for a terminal status: the first read at once, then one every
// `intervalSeconds` (3 when not positive) until `timeoutSeconds` (300 when
// not positive) have passed. A terminal status is a result, whatever it is.
// Ends at once on a permanent error or an authentication error, after five
// failed reads in a row, or with "等待超时（N秒），任务仍在执行中". With `verbose`
// every failed read writes "  轮询任务状态出错: <error>" to `out`.
Result<TaskInfo> WaitForTask(const APIClient& client, const std::string& taskID, int64_t timeoutSeconds,
                             int64_t intervalSeconds, bool verbose, const ProgressFunc& progress, std::ostream& out,
                             const WaitClock& clock = {});

// The text of a failed task read: `op`, ": " and the request's error text
// without the request's method and path, the task id replaced by
// "<taskId>".
std::string taskRequestErrorText(std::string_view op, const std::string& taskID, const Error& inner);

}  // namespace drovan::pkg::taskutil
