// The checks that `run` makes after a waited execution has finished: every
// output dataset of the flow exists and is bound (placement check), and the
// calculator fields that reach each output dataset are registered in its
// metadata and returned by a query (field registration check).
//
// The field check runs in three stages around the trigger:
//   auto plans = prepareOutputSchemaVerificationPlans(client, flowID);   // before
//   plans = markOutputSchemaVerificationStarted(*plans, now);             // or ...RecoveredTask
//   ... trigger and wait ...
//   verifyOutputPlacementAfterRun(client, flowID, linkBase, std::cerr);
//   plans = bindDeferredOutputSchemaVerificationPlans(client, flowID, *plans);
//   verifyOutputSchemaRegistrations(client, *plans, remaining, 0, std::cout);
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/errors.h"
#include "base/json/json.h"
#include "internal/commands/saveimpact/bindings.h"
#include "internal/commands/saveimpact/placement.h"
#include "pkg/clifetch/api.h"
#include "pkg/taskutil/taskutil.h"

namespace drovan::commands {

// The one-operation client of the checks (the run command's client).
using placementClient = pkg::clifetch::APIClient;
// The pauses and the clock of the checks; empty members mean the real ones.
// Only Sleep is used by the placement check; the field check measures its
// deadline with Now.
using runCheckClock = pkg::taskutil::WaitClock;
// A wall-clock instant, as the platform's timestamps name one.
using schemaTime = std::chrono::system_clock::time_point;

// ---- Placement check ----

// One request whose reply is a platform object: the object inside the
// reply's envelope. A failed request and an unreadable reply come back as
// they are.
Result<json::Value> readPlatformObject(const placementClient& client, const std::string& method,
                                       const std::string& path, const std::string& body);

// GET the flow's edit view; the reply envelope descended. A failed request
// is returned as is; an unreadable reply fails with "解析 ETL edit 响应失败: ...".
Result<json::Value> fetchServerETLForPlacement(const placementClient& client, const std::string& flowID);

// Reads the flow back up to 3 times, 2 seconds apart, until no output is
// pending, then writes the confirmations and locations to `out` (standard
// error). A failed read is only a warning; outputs still pending after the
// third read fail the check.
Error verifyOutputPlacementAfterRun(const placementClient& client, const std::string& flowID,
                                    const std::string& linkBase, std::ostream& out, const runCheckClock& clock = {});

// One warning per unverifiable (incremental) output.
void warnUnverifiableOutputs(std::ostream& out, const std::vector<outputPlacement>& placements);
// Name, dataset link (when there is a base) and path of each output given.
void printVerifiedOutputLocations(std::ostream& out, const std::string& linkBase,
                                  const std::vector<outputPlacement>& placements);

// ---- Field registration check ----

// A dataset's timestamps as the platform writes them.
struct outputDatasetExecutionSnapshot {
  std::string executionEnd;  // end time of the dataset's last execution
  std::string modifyTime;    // "config" "datasourceModifyTime"

  bool operator==(const outputDatasetExecutionSnapshot&) const = default;
};

// One verified output dataset.
struct outputSchemaVerificationPlan {
  std::string outputNodeID;
  std::string datasetID;                    // for a deferred plan replaced when it is bound
  std::string datasetName;                  // existingDsName of the node's binding
  std::vector<std::string> expectedFields;  // calculator fields reaching the output, sorted
  outputDatasetExecutionSnapshot baseline;  // read before the trigger; empty when deferred
  std::optional<schemaTime> runStartedAt;   // whole seconds; unset for a followed execution
  std::optional<schemaTime> taskStartedAt;  // the followed execution's start
  bool deferredBinding = false;             // dataset not materialised before the run

  bool operator==(const outputSchemaVerificationPlan&) const = default;
};

// A dataset's state as one poll reads it.
struct outputDatasetSchemaState {
  std::string executionEnd;
  std::string modifyTime;
  std::set<std::string> metadataFields;  // "columns" and "virtualColumns"
};

// Before the trigger: one plan per output dataset that receives calculator
// fields, in binding order, with its baseline (none for a deferred plan).
Result<std::vector<outputSchemaVerificationPlan>> prepareOutputSchemaVerificationPlans(const placementClient& client,
                                                                                       const std::string& flowID);
// A copy with every run start set to `instant` with the fraction of a second dropped.
std::vector<outputSchemaVerificationPlan> markOutputSchemaVerificationStarted(
    std::vector<outputSchemaVerificationPlan> plans, schemaTime instant);
// A copy with no run start and every task start set to `startedAt`.
std::vector<outputSchemaVerificationPlan> markOutputSchemaVerificationRecoveredTask(
    std::vector<outputSchemaVerificationPlan> plans, schemaTime startedAt);
// After the run and the placement check: deferred plans get the dataset id
// of the flow read back. Without deferred plans no request is made.
Result<std::vector<outputSchemaVerificationPlan>> bindDeferredOutputSchemaVerificationPlans(
    const placementClient& client, const std::string& flowID, std::vector<outputSchemaVerificationPlan> plans);
// Polls every plan every `intervalSeconds` (3 when not positive) until all
// show the current run with every expected field in metadata and query, or
// `timeoutSeconds` (300 when not positive) have passed. The success lines go
// to `out` (standard output).
Error verifyOutputSchemaRegistrations(const placementClient& client,
                                      const std::vector<outputSchemaVerificationPlan>& plans, int64_t timeoutSeconds,
                                      int64_t intervalSeconds, std::ostream& out, const runCheckClock& clock = {});

// The steps of the field check, for callers and tests.
std::set<std::string> calculatorFieldsForOutput(flowSchemaResolver& resolver, const std::string& nodeID);
Result<outputDatasetSchemaState> fetchOutputDatasetSchemaState(const placementClient& client,
                                                               const std::string& datasetID);
Result<std::set<std::string>> fetchOutputDatasetPreviewFields(const placementClient& client,
                                                              const std::string& datasetID);
std::set<std::string> datasetMetadataFieldNames(const json::Value& record);
std::set<std::string> datasetFieldNames(const json::Value& value);
bool outputDatasetMatchesCurrentRun(const std::string& executionEnd, const std::string& modifyTime,
                                    const outputSchemaVerificationPlan& plan);
bool outputDatasetAdvancedSince(const std::string& baselineEnd, const std::string& baselineModify,
                                const std::string& executionEnd, const std::string& modifyTime,
                                const std::optional<schemaTime>& runStartedAt);
bool timestampAdvanced(std::string_view before, std::string_view after);
bool timestampAtOrAfter(std::string_view text, schemaTime instant);
// "YYYY-MM-DD hh:mm:ss" with an optional fraction, then "+0800", or "Z" /
// "+08:00", or nothing (local time zone). Anything else is no date-time.
std::optional<schemaTime> parseOutputSchemaTimestamp(std::string_view text);
Error validateOutputSchemaRegistration(const std::set<std::string>& metadataFields,
                                       const std::set<std::string>& previewFields,
                                       const outputSchemaVerificationPlan& plan);
std::vector<std::string> missingFieldNames(const std::set<std::string>& expected, const std::set<std::string>& present);
std::set<std::string> sliceToFieldSet(const std::vector<std::string>& names);

}  // namespace drovan::commands
