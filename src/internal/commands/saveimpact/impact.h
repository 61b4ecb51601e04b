// The save impact report: risks to bound output datasets, output schema
// churn, the report's text form and the message that stops a blocked save.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "base/errors/errors.h"
#include "internal/commands/saveimpact/bindings.h"
#include "internal/commands/saveimpact/placement.h"
#include "internal/runner/contract/contract.h"
#include "internal/runner/diagnostics/diagnostics.h"
#include "pkg/clifetch/api.h"

namespace drovan::commands {

using Report = runner::diagnostics::Report;
using saveClient = pkg::clifetch::APIClient;

struct outputBindingRisk {
  std::string message;
  bool allowReplacement = false;
};

// An output node whose platform node id and binding were restored.
struct outputBindingReconciliation {
  std::string OriginalNodeID;
  std::string ExportedNodeID;
  std::string DatasetID;
  std::string OutputName;
};

struct outputSchemaChange {
  std::string nodeID;
  std::string datasetID;
  std::string fieldName;
  std::string message;
};

std::vector<outputBindingRisk> classifyOutputDatasetSaveRisks(const json::Value& baseline, const json::Value& merged);
std::vector<std::string> reconciliationMessages(const std::vector<outputBindingReconciliation>& records);
Report buildSaveImpactReport(const std::string& flowID, const json::Value& baseline, const json::Value& merged,
                             const std::vector<outputBindingReconciliation>& records);
// Replaceable risks become warnings that no longer block.
Report allowExplicitOutputReplacement(const Report& report);

std::vector<outputSchemaChange> diagnoseOutputDatasetSchemaChanges(const json::Value& baseline,
                                                                   const json::Value& merged);
std::string formatOutputSchemaChange(const std::string& fieldName, bool typeChanged, bool sourceChanged,
                                     const outputBinding& binding, const flowField& oldField,
                                     const flowField& newField);
// Adds the number of downstream report cards to each schema churn warning.
void enrichSaveImpactReportWithDownstreamRefs(const saveClient& client, Report& report);
// The number of cards below a dataset; false when it could not be read.
bool fetchDatasetCardSummary(const saveClient& client, const std::string& datasetID, int& total);

// Writes the report as text (format "" or "text") or JSON ("json").
Error printSaveImpactReport(std::ostream& out, const std::string& format, const Report& report);
std::string renderSaveImpactText(const Report& report);
std::string saveImpactBlockingMessage(const Report& report);
std::vector<std::string> actionChangeDetails(const std::vector<runner::contract::ActionChange>& changes);

}  // namespace drovan::commands
