/*
 * Assembles the save report and renders it as JSON. NewReport counts the diagnostics, lets the
 * options add further parts and finally derives the summary's risk level from the save impact. The
 * ToJSON overloads nest in the same way as the records, with Report calling those for its parts.
 * Keys are assigned in output order, so moving an assignment changes the document. Some empty
 * members are left out while others are written empty, and readers of the JSON see that
 * difference.
 */
#include "internal/runner/diagnostics/diagnostics.h"

namespace drovan::runner::diagnostics {

namespace {

// An empty text leaves the key out altogether instead of writing "".
void PutIf(json::OrderedValue& o, const char* key, const std::string& v) {
  if (!v.empty()) o[key] = v;
}

json::OrderedValue Texts(const std::vector<std::string>& v) {
  // Starts as an array so that an empty list is written as [] and not as null.
  json::OrderedValue a = json::OrderedValue::array();
  for (const auto& s : v) a.push_back(s);
  return a;
}

json::OrderedValue ToJSON(const Capability& c) {
  json::OrderedValue o = json::OrderedValue::object();
  PutIf(o, "nodeId", c.NodeID);
  o["nodeType"] = c.NodeType;
  o["supportStatus"] = c.SupportStatus;
  o["description"] = c.Description;
  o["manualVerification"] = c.ManualVerification;
  return o;
}

}  // namespace

Report NewReport(const std::string& command, const std::string& flowID, const std::vector<Diagnostic>& diagnostics,
                 const std::vector<Option>& options) {
  Report r;
  r.Diagnostics = diagnostics;
  r.Version = "1.0";
  r.Command = command;
  r.FlowID = flowID;
  for (const Diagnostic& d : diagnostics) {
    // A severity outside these three is counted nowhere, though its diagnostic stays in the
    // report.
    if (d.Severity == SeverityError) r.Summary.ErrorCount++;
    else if (d.Severity == SeverityWarning) r.Summary.WarningCount++;
    else if (d.Severity == SeverityInfo) r.Summary.InfoCount++;
    // Independent of severity: one blocking warning is enough to block.
    if (d.Blocking) r.Summary.Blocking = true;
  }
  // Options run after the counting, so diagnostics an option adds are not in the counts. An empty
  // std::function is skipped because calling it would throw.
  for (const Option& opt : options)
    if (opt) opt(r);
  // Must follow the options, since WithSaveImpact is what fills SaveImpact; a risk level found
  // there replaces one an option put in the summary.
  if (r.SaveImpact && !r.SaveImpact->RiskLevel.empty()) r.Summary.RiskLevel = r.SaveImpact->RiskLevel;
  return r;
}

Option WithSaveImpact(std::optional<SaveImpact> impact) {
  // The option owns its impact and passes on a copy at each call, so it can be applied to several
  // reports. An empty optional clears the report's SaveImpact.
  return [impact = std::move(impact)](Report& r) { r.SaveImpact = normalizeSaveImpact(impact); };
}

std::optional<SaveImpact> normalizeSaveImpact(std::optional<SaveImpact> impact) {
  // Lists are values here, so every one is already a fresh copy and never
  // absent; only the risk level needs a default.
  if (impact && impact->RiskLevel.empty()) impact->RiskLevel = RiskNone;
  return impact;
}

json::OrderedValue ToJSON(const Diagnostic& d) {
  json::OrderedValue o = json::OrderedValue::object();
  o["id"] = d.ID;
  o["phase"] = d.Phase;
  o["severity"] = d.Severity;
  o["blocking"] = d.Blocking;
  PutIf(o, "flowId", d.FlowID);
  PutIf(o, "nodeId", d.NodeID);
  PutIf(o, "nodeName", d.NodeName);
  PutIf(o, "nodeType", d.NodeType);
  PutIf(o, "datasetId", d.DatasetID);
  PutIf(o, "fieldName", d.FieldName);
  o["message"] = d.Message;
  o["remediation"] = d.Remediation;
  return o;
}

json::OrderedValue ToJSON(const Placement& p) {
  json::OrderedValue o = json::OrderedValue::object();
  o["kind"] = p.Kind;
  PutIf(o, "nodeId", p.NodeID);
  PutIf(o, "name", p.Name);
  // Written even when empty, unlike the path that follows.
  o["dirId"] = p.DirID;
  PutIf(o, "dirPath", p.DirPath);
  o["existing"] = p.Existing;
  PutIf(o, "datasetId", p.DatasetID);
  PutIf(o, "boundDatasetId", p.BoundDatasetID);
  return o;
}

json::OrderedValue ToJSON(const SaveImpact& s) {
  json::OrderedValue o = json::OrderedValue::object();
  o["addedActions"] = Texts(s.AddedActions);
  o["removedActions"] = Texts(s.RemovedActions);
  o["changedActions"] = Texts(s.ChangedActions);
  // Only the details and the placements are dropped when empty; the other lists appear as [].
  if (!s.ChangedActionDetails.empty()) o["changedActionDetails"] = Texts(s.ChangedActionDetails);
  o["inputListenerChanges"] = Texts(s.InputListenerChanges);
  o["outputBindingChanges"] = Texts(s.OutputBindingChanges);
  o["outputSchemaChanges"] = Texts(s.OutputSchemaChanges);
  o["opaqueMetadataChanges"] = Texts(s.OpaqueMetadataChanges);
  if (!s.Placements.empty()) {
    json::OrderedValue a = json::OrderedValue::array();
    for (const Placement& p : s.Placements) a.push_back(ToJSON(p));
    o["placements"] = std::move(a);
  }
  o["riskLevel"] = s.RiskLevel;
  return o;
}

json::OrderedValue ToJSON(const Report& r) {
  json::OrderedValue o = json::OrderedValue::object();
  o["version"] = r.Version;
  o["command"] = r.Command;
  PutIf(o, "flowId", r.FlowID);
  json::OrderedValue sum = json::OrderedValue::object();
  sum["errorCount"] = r.Summary.ErrorCount;
  sum["warningCount"] = r.Summary.WarningCount;
  sum["infoCount"] = r.Summary.InfoCount;
  sum["blocking"] = r.Summary.Blocking;
  // Absent when neither the save impact nor an option supplied a level.
  PutIf(sum, "riskLevel", r.Summary.RiskLevel);
  o["summary"] = std::move(sum);
  json::OrderedValue diags = json::OrderedValue::array();
  for (const Diagnostic& d : r.Diagnostics) diags.push_back(ToJSON(d));
  o["diagnostics"] = std::move(diags);
  // No key at all without an impact, so readers can tell "not computed" from an impact whose lists
  // are empty.
  if (r.SaveImpact) o["saveImpact"] = ToJSON(*r.SaveImpact);
  if (!r.Capabilities.empty()) {
    json::OrderedValue a = json::OrderedValue::array();
    for (const Capability& c : r.Capabilities) a.push_back(ToJSON(c));
    o["capabilities"] = std::move(a);
  }
  return o;
}

}  // namespace drovan::runner::diagnostics
