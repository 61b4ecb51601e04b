// The save report: diagnostics of a save plan, their summary and the save
// impact, with the JSON form that tools driving the program read.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/json/json.h"

namespace drovan::runner::diagnostics {

using Phase = std::string;      // "save_plan"
using Severity = std::string;   // "error", "warning", "info"
using RiskLevel = std::string;  // "none", "low", "medium", "high"

inline const Phase PhaseSavePlan = "save_plan";
inline const Severity SeverityError = "error";
inline const Severity SeverityWarning = "warning";
inline const Severity SeverityInfo = "info";
inline const RiskLevel RiskNone = "none";
inline const RiskLevel RiskLow = "low";
inline const RiskLevel RiskMedium = "medium";
inline const RiskLevel RiskHigh = "high";

struct Diagnostic {
  Diagnostic() = default;
  // What it is; the caller fills in what it is about.
  Diagnostic(std::string id, ::drovan::runner::diagnostics::Phase phase,
             ::drovan::runner::diagnostics::Severity severity, bool blocking)
      : ID(std::move(id)), Phase(std::move(phase)), Severity(std::move(severity)), Blocking(blocking) {}

  std::string ID;
  ::drovan::runner::diagnostics::Phase Phase;
  ::drovan::runner::diagnostics::Severity Severity;
  bool Blocking = false;
  std::string FlowID;
  std::string NodeID;
  std::string NodeName;
  std::string NodeType;
  std::string DatasetID;
  std::string FieldName;
  std::string Message;
  std::string Remediation;
};

struct Placement {
  std::string Kind;  // "etl" or "output"
  std::string NodeID;
  std::string Name;
  std::string DirID;
  std::string DirPath;
  bool Existing = false;
  std::string DatasetID;
  std::string BoundDatasetID;
};

struct SaveImpact {
  std::vector<std::string> AddedActions;
  std::vector<std::string> RemovedActions;
  std::vector<std::string> ChangedActions;
  std::vector<std::string> ChangedActionDetails;
  std::vector<std::string> InputListenerChanges;
  std::vector<std::string> OutputBindingChanges;
  std::vector<std::string> OutputSchemaChanges;
  std::vector<std::string> OpaqueMetadataChanges;
  std::vector<Placement> Placements;
  ::drovan::runner::diagnostics::RiskLevel RiskLevel;
};

struct Capability {
  std::string NodeID;
  std::string NodeType;
  std::string SupportStatus;
  std::string Description;
  bool ManualVerification = false;
};

struct Summary {
  int ErrorCount = 0;
  int WarningCount = 0;
  int InfoCount = 0;
  bool Blocking = false;
  ::drovan::runner::diagnostics::RiskLevel RiskLevel;
};

struct Report {
  std::string Version;
  std::string Command;
  std::string FlowID;
  ::drovan::runner::diagnostics::Summary Summary;
  std::vector<Diagnostic> Diagnostics;
  std::optional<::drovan::runner::diagnostics::SaveImpact> SaveImpact;
  std::vector<Capability> Capabilities;
};

using Option = std::function<void(Report&)>;

// A report with its summary counted from the diagnostics; the options are
// applied in order, then the save impact's risk level (if any) is copied
// into the summary.
Report NewReport(const std::string& command, const std::string& flowID, const std::vector<Diagnostic>& diagnostics,
                 const std::vector<Option>& options = {});
Option WithSaveImpact(std::optional<SaveImpact> impact);
// Every always-written list present (empty rather than absent) and an empty
// risk level made "none".
std::optional<SaveImpact> normalizeSaveImpact(std::optional<SaveImpact> impact);

// The records in their JSON form, members in declared order.
json::OrderedValue ToJSON(const Diagnostic& d);
json::OrderedValue ToJSON(const Placement& p);
json::OrderedValue ToJSON(const SaveImpact& s);
json::OrderedValue ToJSON(const Report& r);

}  // namespace drovan::runner::diagnostics
