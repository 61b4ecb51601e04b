// The preview command's machinery: the table and join null warnings of one
// node's sample, the platform preview tasks (submission in batches, polling
// under one deadline, interruption, cancellation) and the whole command with
// a replaceable client factory.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "base/errors/errors.h"
#include "base/json/json.h"
#include "pkg/clifetch/api.h"
#include "pkg/render/render.h"

namespace drovan::commands {

// ---- one node's output ----

// Headers from "columns", one row per list element of "data" (null cells
// empty, other cells in the default text form), and the summary items
// "etlId", "nodeId" and "后端预览样本行数".
pkg::render::TabularData buildPreviewTabular(const json::Value& sample, const std::string& flowID,
                                             const std::string& nodeID);

// Appends "耗时" ("%.1fs"), keeps the first `limit` rows when 0 < limit <
// rows, and appends "--limit 截取后行数".
void applyPreviewLimit(pkg::render::TabularData& table, std::chrono::nanoseconds elapsed, int64_t limit);

// Warnings for a LEFT_OUTER join node whose right-side columns hold null in
// every row of the sample; none for any other node.
std::vector<std::string> buildJoinNullWarnings(const json::Value& actions, const std::string& nodeID,
                                               const json::Value& sample);
// The output names of the columns a JOIN_DATA record takes from the right
// side of its left outer joins, join key columns excluded, in order.
std::vector<std::string> rightSideBridgeColumnsForLeftJoin(const json::Value& join);
// "rightKey.rightColumn" of every predicate of the fuses whose right key is
// in `rightKeys`.
std::set<std::string> leftJoinRightJoinColumns(const json::Value& fusion, const std::set<std::string>& rightKeys);
// The right keys of the LEFT_OUTER fuses of a "dataFusion" object.
std::set<std::string> leftJoinRightKeys(const json::Value& fusion);
// The first object element of the list whose "id" is the text nodeID.
const json::Value* findActionByID(const json::Value& actions, const std::string& nodeID);
// Column name to position (later columns of one name win).
std::map<std::string, size_t> previewColumnIndexes(const json::Value& sample);

// ---- preview tasks ----

// The one operation preview needs of a platform client. The value is shared
// by the batch loop, the pollers' request tasks, the watcher and the output
// step, so it must be safe for concurrent use.
using previewClient = pkg::clifetch::APIClient;
using previewClientPtr = std::shared_ptr<const previewClient>;
using previewClientFactory = std::function<Result<previewClientPtr>()>;

// The errors of an ended context: "context deadline exceeded" and "context canceled".
const Error& errDeadlineExceeded();
const Error& errContextCanceled();

// A deadline that can also be cancelled early. The first reason to end wins
// and stays. Safe for concurrent use.
class previewContext {
 public:
  using clock = std::chrono::steady_clock;
  explicit previewContext(clock::time_point deadline);
  ~previewContext();
  previewContext(const previewContext&) = delete;
  previewContext& operator=(const previewContext&) = delete;

  // A context ending `timeout` seconds from now (at once for 0 or less).
  static std::shared_ptr<previewContext> WithTimeout(int64_t timeoutSeconds);

  void Cancel();
  // Empty while the context runs, else errDeadlineExceeded or errContextCanceled.
  Error Err();
  clock::time_point Deadline() const { return deadline_; }

  // Waits until `ready` holds, the context ends or `until` is reached;
  // `ready` is evaluated under the context's lock. Returns ready().
  bool WaitUntil(clock::time_point until, const std::function<bool()>& ready);
  // Runs `change` under the context's lock and wakes every waiter.
  void Notify(const std::function<void()>& change);
  // Becomes readable once the context is cancelled (not at its deadline).
  int CancelFD() const { return cancelPipe_[0]; }

 private:
  Error errLocked(clock::time_point now);

  const clock::time_point deadline_;
  std::mutex mu_;
  std::condition_variable cv_;
  Error err_;
  int cancelPipe_[2] = {-1, -1};
};

// Waits for `d` or until the context ends; true when the pause elapsed.
using pauseFunc = std::function<bool(previewContext& ctx, std::chrono::nanoseconds d)>;
bool defaultPreviewPause(previewContext& ctx, std::chrono::nanoseconds d);

// Posts the preview request of one node; the task id ("existingTaskId",
// else "taskId" of the reply) or an error.
Result<std::string> submitPreviewTask(const previewClient& client, const json::Value& actions,
                                      const std::string& nodeID, const std::string& flowID,
                                      const std::string& flowName);

// Polls the task until it finishes, fails or the context ends, with pauses
// of 1, 1.5, 2.25, 3.375 s, then 5 s each.
Result<json::Value> pollTask(const std::shared_ptr<previewContext>& ctx, const previewClientPtr& client,
                             const std::string& taskID, const pauseFunc& pause = defaultPreviewPause);

// One request in a task of its own; returns its reply, or the context's
// error when the context ends first (the request is then left to finish by
// itself).
Result<std::string> doWithContext(const std::shared_ptr<previewContext>& ctx, const previewClientPtr& client,
                                  const std::string& method, const std::string& path, const std::string& body);

// The failure text of a task record, or "".
std::string extractTaskError(const json::Value& record);
// "result" when it is an object, else "data" when it is, else the record.
json::Value extractResult(const json::Value& record);
// POSTs the task's cancel request; an error when the request failed or its
// reply reports a failure (acceptedReply), so the task may still run.
Error cancelTask(const previewClient& client, const std::string& taskID);

// The tasks of a run by what became of their cancel requests: accepted by
// the platform, or not (not sent yet, still under way, or failed), so that
// the task may still run. Each in node order.
struct previewCancellations {
  std::vector<std::string> cancelled;
  std::vector<std::string> mayStillRun;
};

// One node's outcome.
struct pollOutcome {
  json::Value data;  // the result object when err is empty
  Error err;
  std::chrono::nanoseconds elapsed{0};  // from its batch's start to the end of its polling
};

// What the run hands back to the command.
struct previewRunResult {
  std::vector<pollOutcome> outcomes;  // one per node, in node order
  std::vector<std::string> taskIDs;   // "" for a node that got no task
};

// Everything one preview run needs.
struct previewRunOptions {
  previewClientPtr client;
  json::Value actions;
  std::vector<std::string> nodeIDs;
  std::string flowID;
  std::string flowName;
  int64_t timeoutSeconds = 120;
  int64_t maxParallel = 2;
  pauseFunc pause = defaultPreviewPause;
};

class previewRun;

// Runs the preview tasks of every node. Progress lines and the interrupt
// notice go to `err`. A failed submission or a task id shared by two nodes
// ends the run with that error after cancelling every submitted task. The
// interrupt subscription, watcher and deadline stay until the returned
// handle is destroyed (the command's return).
class previewSession {
 public:
  previewSession(previewRunOptions opts, std::ostream& err);
  ~previewSession();
  previewSession(const previewSession&) = delete;
  previewSession& operator=(const previewSession&) = delete;

  Result<previewRunResult> Run();
  // Writes to the run's error stream under its lock.
  void WriteErr(const std::string& text);
  // The deadline context's error right now.
  Error ContextErr();
  // Whether the watcher has taken an interrupt.
  bool Interrupted();
  // What became of the cancel requests so far.
  previewCancellations Cancellations();
  // Waits for the watcher to finish, at most 3 seconds.
  void waitForCancelTask();
  const previewClient& Client() const;

 private:
  std::shared_ptr<previewRun> run_;
};

// The whole command over a client factory. `out` receives the tables,
// `err` everything else.
struct previewCommandOptions {
  std::string dir;
  int64_t timeoutSeconds = 120;
  int64_t limit = 50;
  bool requireNonempty = false;
  int64_t maxParallel = 2;
};
Error runPreviewWithClientFactory(const std::vector<std::string>& nodeIDs, const previewCommandOptions& opts,
                                  const previewClientFactory& factory, std::ostream& out, std::ostream& err);

// The plain companion-client handle (no target-environment notice).
Result<previewClientPtr> defaultPreviewClientFactory();

// Non-empty ids in first-occurrence order.
std::vector<std::string> dedupePreviewNodeIDs(const std::vector<std::string>& ids);
// Whether some object element of the export's "meta" has the text "id".
bool nodeExists(const json::Value& exported, const std::string& nodeID);

}  // namespace drovan::commands
