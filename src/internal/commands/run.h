// The run command's machinery: triggering one flow, following an execution
// that is already running, waiting for it, the advisory checks before a run
// (failed upstream datasets, join key types) and upstream chains.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/errors.h"
#include "base/json/json.h"
#include "base/json/members.h"
#include "internal/commands/runchecks.h"
#include "pkg/clifetch/api.h"
#include "pkg/taskutil/taskutil.h"

namespace drovan::commands {

// Every step of a run reaches the platform through this one operation.
using runClient = pkg::clifetch::APIClient;
using upstreamStatusClient = pkg::clifetch::APIClient;
using joinTypeCheckClient = pkg::clifetch::APIClient;

// The pause and the wall clock of a run; empty members mean the real ones.
struct runClock {
  std::function<void(std::chrono::nanoseconds)> Sleep;
  std::function<std::chrono::system_clock::time_point()> Now;

  void sleep(std::chrono::nanoseconds d) const;
  std::chrono::system_clock::time_point now() const;
  // The same pause and clock for the task waiter.
  pkg::taskutil::WaitClock waitClock() const;
};

// The command's flags.
struct runOptions {
  bool wait = false;
  int64_t timeoutSeconds = 300;
  bool skipUpstreamCheck = false;
  bool skipJoinTypeCheck = false;
  bool runUpstream = false;
  bool dryRun = false;
  bool verbose = false;
};

// What every step of one run shares. `out` is standard output, `err`
// standard error; `linkBase` is the web base address for printed links.
struct runContext {
  const runClient& client;
  std::ostream& out;
  std::ostream& err;
  runOptions opts;
  runClock clock;
  std::string linkBase;
};

// The whole command once the client exists.
Error runETLWithClient(const runContext& ctx, const std::string& flowID);

// ---- triggering, following and waiting ----

// A flow's last execution as its flow record reports it.
struct etlExecutionSnapshot {
  std::string taskID;
  std::string status;  // upper-cased
  std::string startTime;
  bool present = false;  // the record has a "lastExecution" object
};

// The result of triggering one flow.
struct etlRunOutcome {
  bool followed = false;                // refused as already running; the running execution was followed
  std::string taskID;                   // the followed execution's task id
  std::optional<schemaTime> startTime;  // its "startTime", when that is a date-time
};

// Triggers the flow; with `wait` follows an execution already running and
// waits for the end.
Result<etlRunOutcome> runOneETLWithClientResult(const runContext& ctx, const std::string& flowID, bool wait);

// Business status 40001, or a text holding "Task Duplication" or "当前ETL正在运行".
bool isAlreadyRunningETLError(const Error& err);
Result<etlExecutionSnapshot> recoverAlreadyRunningETL(const runContext& ctx, const std::string& flowID, bool wait,
                                                      const Error& triggerErr, const etlExecutionSnapshot& baseline);
// At most 5 reads 200 ms apart; an empty snapshot when none can be followed.
Result<etlExecutionSnapshot> findRunningETLExecution(const runContext& ctx, const std::string& flowID,
                                                     const etlExecutionSnapshot& baseline);
Result<etlExecutionSnapshot> fetchETLExecutionSnapshot(const runClient& client, const std::string& flowID);
bool canRecoverETLExecution(const etlExecutionSnapshot& current, const etlExecutionSnapshot& baseline);
bool isActiveETLExecutionStatus(std::string_view status);
Error waitForETLExecution(const runContext& ctx, const std::string& flowID, const std::string& taskID);
std::string formatRunTriggeredMessage(const std::string& flowID, const std::string& taskID, const std::string& status,
                                      bool wait);

// After a followed execution: the plans take its start time, or, when there
// are plans and the start time is unknown, the error that their check
// cannot be trusted.
Error markPlansOfFollowedExecution(const etlRunOutcome& outcome, std::vector<outputSchemaVerificationPlan>& plans);

// ---- advisory checks before a run ----

// One direct upstream dataset of the failed-upstream check.
struct upstreamDatasetStatus {
  std::string DSID;
  std::string Name;
  std::string Status;
};

// Writes the failed-upstream block when there is anything to report; a
// failed read is returned and nothing is written then.
Error warnFailedUpstreamDatasets(const upstreamStatusClient& client, const std::string& flowID, std::ostream& out);
Result<std::vector<upstreamDatasetStatus>> collectFailedUpstreamDatasets(const upstreamStatusClient& client,
                                                                         const std::string& flowID);
Result<std::vector<std::string>> fetchETLInputDatasetIDs(const upstreamStatusClient& client, const std::string& flowID);
// The distinct non-empty dataset ids of the record's "inputs", in order.
std::vector<std::string> extractInputDatasetIDs(const json::Value& record);
Result<upstreamDatasetStatus> fetchUpstreamDatasetStatus(const upstreamStatusClient& client, const std::string& dsID);
bool isFailedDatasetStatus(std::string_view status);
std::string formatFailedUpstreamDatasetsWarning(const std::vector<upstreamDatasetStatus>& datasets);

// The join key type hints of the stored flow on `err`; a failure becomes one
// warning line. Nothing at all when `skip` is set.
void printJoinTypeWarningsBeforeRun(const joinTypeCheckClient& client, const std::string& flowID, bool skip,
                                    std::ostream& err);
Error warnJoinKeyTypeMismatches(const joinTypeCheckClient& client, const std::string& flowID, std::ostream& out);
// The document the join key checks read: copies of the record's "inputs"
// and of its "actions" (else "meta") lists, each only when it is a list.
json::Value exportedForLintFromServerETL(const json::Value& record);

// ---- upstream chains ----

struct runUpstreamStep {
  std::string ETLID;
  std::string Name;
};

// Plans the chain, then prints it (dry run) or runs it step by step.
Error runUpstreamWithClient(const runContext& ctx, const std::string& flowID);
// The producers of the flow's inputs first, depth first, each once; the
// flow itself last. A flow met again on the search path is a cycle.
Result<std::vector<runUpstreamStep>> buildRunUpstreamPlan(const runClient& client, const std::string& flowID);
struct runUpstreamETL {
  std::string name;
  std::vector<std::string> inputDatasetIDs;
};
Result<runUpstreamETL> fetchRunUpstreamETL(const runClient& client, const std::string& flowID);
// The flow that produces the dataset ("model" "dataFlowId"), "" for none.
Result<std::string> fetchDatasetProducerETLID(const runClient& client, const std::string& dsID);
void printRunUpstreamPlan(std::ostream& out, const std::vector<runUpstreamStep>& steps);

}  // namespace drovan::commands
