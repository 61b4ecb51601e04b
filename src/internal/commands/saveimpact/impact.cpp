/*
 * Compares the flow record on the server (`baseline`) with the one about to be saved (`merged`)
 * and reports what the save would do to output datasets. Binding risks start as blocking errors,
 * field churn as warnings, and restored bindings as information. `buildSaveImpactReport` puts the
 * same message texts into both the summary and the diagnostics. The steps that later relax or
 * extend a finished report find their diagnostics by ID, so they must run before the report is
 * printed, which shows the messages as they then stand.
 */
#include "internal/commands/saveimpact/impact.h"

#include <cerrno>
#include <map>
#include <set>

#include "base/text/fserror.h"
#include "base/text/strconv.h"
#include "base/text/strings.h"
#include "base/url/url.h"
#include "internal/commands/support/replies.h"
#include "internal/commands/support/terminal.h"

namespace drovan::commands {

namespace {

// Later steps select by these IDs: `allowExplicitOutputReplacement` relaxes only
// `kReplacementRiskID`, and the downstream lookup extends only `kChurnID`. A new kind of finding
// needs its own ID to stay out of both.
const char* kReconciledID = "save.output_binding_reconciled";
const char* kBindingRiskID = "save.output_binding_risk";
const char* kReplacementRiskID = "save.output_replacement_risk";
const char* kChurnID = "save.output_schema_churn_risk";

}  // namespace

// Checks each planned output against the baseline, then looks for baseline outputs that are gone.
// One node can yield several risks. `allowReplacement` marks those that an explicit option may
// turn into warnings; the others keep blocking.
std::vector<outputBindingRisk> classifyOutputDatasetSaveRisks(const json::Value& baseline, const json::Value& merged) {
  std::vector<outputBinding> B = collectOutputBindings(baseline);
  std::vector<outputBinding> P = collectOutputBindings(merged);
  std::map<std::string, outputBinding> byNode, byLocation, seen;
  // When a node id or location occurs twice, the last entry wins. `byLocation` takes only bound
  // outputs whose current dataset name is known, since without a name the key would not identify a
  // place.
  for (const auto& b : B) {
    if (!b.nodeID.empty()) byNode[b.nodeID] = b;
    if (!b.dsID.empty() && !b.existingDsName().empty()) byLocation[b.existingLocationKey()] = b;
  }
  // Filled completely before the checks start, because a node may be compared with one that comes
  // later in the payload.
  std::set<std::string> present;
  for (const auto& c : P)
    if (!c.nodeID.empty()) present.insert(c.nodeID);

  std::vector<outputBindingRisk> risks;
  for (const auto& c : P) {
    std::string planned = c.plannedDsName();
    // Without a planned name there is nothing to compare, so the node skips the checks of this
    // loop. It still counts as present, and is therefore not reported as removed below.
    if (planned.empty()) continue;
    auto o = byNode.find(c.nodeID);
    bool boundBefore = o != byNode.end() && !o->second.dsID.empty();
    // The node kept its id but lost its dataset: n1 was bound to ds1 in the baseline and arrives
    // with an empty `dsID`. This is not a replacement, so the risk cannot be allowed.
    if (boundBefore && c.dsID.empty()) {
      risks.push_back({"输出节点 " + c.nodeID + " (" + planned + ") 在服务端已绑定输出数据集 " + o->second.dsID +
                           "，但保存 payload 中丢失了 dsId/dataSource 绑定；这会被服务端当作创建同名输出数据集处理",
                       false});
    }
    // Same node and same dataset, but the names differ, as with 'sales' on the server and
    // 'sales_v2' planned. An empty server name means the name is unknown and raises nothing.
    if (boundBefore && c.dsID == o->second.dsID && !o->second.existingDsName().empty() &&
        planned != o->second.existingDsName()) {
      risks.push_back({"输出节点 " + c.nodeID + " 绑定的数据集 " + c.dsID + " 当前名称是 '" + o->second.existingDsName() +
                           "'，但本地 outputDsName 是 '" + planned +
                           "'；如需原地改名，请先用 tamsel dataset rename 后同步 etl.go；"
                           "如需新建独立输出数据集，请同时更换 OUTPUT_DATASET 节点 id",
                       false});
    }
    std::string k = c.plannedLocationKey();
    // Two outputs clash here only if both are unbound. `seen` holds the latest node at each
    // location, so three unbound nodes a, b and c at one place give two risks: a with b, then b
    // with c.
    if (auto s = seen.find(k); s != seen.end() && s->second.dsID.empty() && c.dsID.empty()) {
      risks.push_back({"保存 payload 中存在两个未绑定输出数据集使用同一目录和名称：" + s->second.nodeID + " 与 " +
                           c.nodeID + " (" + planned + ")",
                       false});
    }
    // Stored after the clash check, otherwise the node would be found as its own rival.
    seen[k] = c;
    if (c.dsID.empty()) {
      auto b = byLocation.find(k);
      // An unbound output aims at a place where another node's dataset already lies. If n1 holds
      // 'sales' and the payload has n2 in its stead, the risk is replaceable; if n1 is still in
      // the payload, both would claim the place and it is not. The same node id is left to the
      // lost binding check above.
      if (b != byLocation.end() && b->second.nodeID != c.nodeID) {
        risks.push_back({"输出节点 " + c.nodeID + " 计划创建输出数据集 '" + planned + "'，但服务端当前输出节点 " +
                             b->second.nodeID + " 已在同一目录绑定同名数据集 " + b->second.dsID,
                         present.count(b->second.nodeID) == 0});
      }
    }
  }
  // Replacing n1 by n2 at the same place also ends up here, as the removal of n1. Both risks are
  // replaceable, so one option lifts both.
  for (const auto& d : B) {
    if (d.nodeID.empty() || d.dsID.empty() || present.count(d.nodeID)) continue;
    risks.push_back({"服务端已绑定输出节点 " + d.nodeID + "（数据集 " + d.dsID + "，名称 '" + d.existingDsName() +
                         "'）在保存 payload 中被移除；这不会迁移下游 dsId 引用，确需替换时必须显式使用 "
                         "--allow-output-replacement",
                     true});
  }
  return risks;
}

// Yields one message per record, in the same order; the report builder relies on that when it
// passes a single record.
std::vector<std::string> reconciliationMessages(const std::vector<outputBindingReconciliation>& records) {
  std::vector<std::string> out;
  for (const auto& r : records) {
    out.push_back("输出节点 " + r.ExportedNodeID + " 与服务端已绑定输出 " + r.OriginalNodeID + "（数据集 " + r.DatasetID +
                  "，名称 '" + r.OutputName + "'）唯一匹配；保存时自动恢复原节点 id 和数据集绑定");
  }
  return out;
}

// `records` come from the reconciliation that ran before the merge result was compared; they are
// reported but not checked again here. The diagnostics are ordered as restored bindings, then
// risks, then churn.
Report buildSaveImpactReport(const std::string& flowID, const json::Value& baseline, const json::Value& merged,
                             const std::vector<outputBindingReconciliation>& records) {
  using namespace diagnostics;
  runner::contract::FlowDiff diff =
      runner::contract::DiffFlows(runner::contract::SnapshotFromETLMap(baseline), runner::contract::SnapshotFromETLMap(merged));
  std::vector<outputBindingRisk> risks = classifyOutputDatasetSaveRisks(baseline, merged);
  std::vector<outputSchemaChange> churn = diagnoseOutputDatasetSchemaChanges(baseline, merged);

  SaveImpact impact;
  for (const auto& a : diff.Added) impact.AddedActions.push_back(a.ActionID);
  for (const auto& a : diff.Removed) impact.RemovedActions.push_back(a.ActionID);
  for (const auto& a : diff.Changed) impact.ChangedActions.push_back(a.ActionID);
  impact.ChangedActionDetails = actionChangeDetails(diff.Changed);
  // Restored bindings come first and the risks are appended, so this list must be assigned before
  // the loop that adds to it.
  impact.OutputBindingChanges = reconciliationMessages(records);
  for (const auto& r : risks) impact.OutputBindingChanges.push_back(r.message);
  for (const auto& c : churn) impact.OutputSchemaChanges.push_back(c.message);
  // The order of these lines sets the precedence. A risk overrides the low level of a restored
  // binding, and churn gives `RiskMedium` only while the level is still `RiskNone`, so it cannot
  // pull `RiskHigh` down.
  impact.RiskLevel = RiskNone;
  if (!records.empty()) impact.RiskLevel = RiskLow;
  if (!risks.empty()) impact.RiskLevel = RiskHigh;
  if (!churn.empty() && impact.RiskLevel == RiskNone) impact.RiskLevel = RiskMedium;

  std::vector<Diagnostic> diags;
  for (const auto& r : records) {
    Diagnostic d{kReconciledID, PhaseSavePlan, SeverityInfo, false};
    d.FlowID = flowID;
    d.NodeID = r.OriginalNodeID;
    d.DatasetID = r.DatasetID;
    // One record in gives exactly one message out, so element 0 exists.
    d.Message = reconciliationMessages({r})[0];
    d.Remediation = "无需迁移下游；保存后回读 ETL，确认输出节点和 dsId 保持不变。";
    diags.push_back(std::move(d));
  }
  for (const auto& r : risks) {
    // Both kinds block at this point. The choice of ID is what carries `allowReplacement` on,
    // since the diagnostic itself has no such field.
    Diagnostic d{r.allowReplacement ? kReplacementRiskID : kBindingRiskID, PhaseSavePlan, SeverityError, true};
    d.FlowID = flowID;
    d.Message = r.message;
    d.Remediation = "保持原 OUTPUT_DATASET 节点 id 和 dsId/dataSource 绑定；确需新建输出时使用显式替换流程。";
    diags.push_back(std::move(d));
  }
  for (const auto& c : churn) {
    Diagnostic d{kChurnID, PhaseSavePlan, SeverityWarning, false};
    d.FlowID = flowID;
    d.NodeID = c.nodeID;
    d.DatasetID = c.datasetID;
    d.FieldName = c.fieldName;
    d.Message = c.message;
    d.Remediation =
        "保存前用 tamsel dataset cards <输出dsId> 检查下游卡片；保存并执行后比对 tamsel ds get <输出dsId> --raw 的 "
        "fdId，并按列名重绑页面卡片引用。";
    diags.push_back(std::move(d));
  }
  return NewReport("save", flowID, diags, {WithSaveImpact(impact)});
}

// Works on a copy and builds a new report, leaving the given one as it was. Risks under
// `kBindingRiskID` pass through unchanged and go on blocking.
Report allowExplicitOutputReplacement(const Report& report) {
  std::vector<diagnostics::Diagnostic> diags = report.Diagnostics;
  for (auto& d : diags) {
    if (d.ID != kReplacementRiskID) continue;
    d.Severity = diagnostics::SeverityWarning;
    d.Blocking = false;
    d.Remediation = "已通过 --allow-output-replacement 显式允许；保存后需自行迁移下游 dsId 引用。";
  }
  return diagnostics::NewReport(report.Command, report.FlowID, diags, {diagnostics::WithSaveImpact(report.SaveImpact)});
}

// At least one of the two flags must be true, or the sentence names no change. With both set, the
// parts are joined, as in "类型 STRING -> LONG，来源 a -> b".
std::string formatOutputSchemaChange(const std::string& fieldName, bool typeChanged, bool sourceChanged,
                                     const outputBinding& binding, const flowField& oldField,
                                     const flowField& newField) {
  std::string parts;
  if (typeChanged) parts = "类型 " + oldField.fieldType + " -> " + newField.fieldType;
  if (sourceChanged) parts += (parts.empty() ? "" : "，") + std::string("来源 ") + oldField.sourceLabel + " -> " + newField.sourceLabel;
  return "输出节点 " + binding.nodeID + " 绑定的数据集 " + binding.dsID + " 字段 '" + fieldName + "' 发生" + parts +
         "，服务端可能重建该列 fdId；下游页面卡片若按旧 fdId 引用，保存执行后可能空显";
}

// Compares fields by name, and only for a node bound to the same dataset on both sides. A renamed
// field looks like one removed and one added, and neither of these is reported.
std::vector<outputSchemaChange> diagnoseOutputDatasetSchemaChanges(const json::Value& baseline,
                                                                   const json::Value& merged) {
  std::vector<outputBinding> before = collectOutputBindings(baseline);
  std::vector<outputBinding> after = collectOutputBindings(merged);
  // Without outputs on both sides no pair can exist, so the schema resolvers are not built.
  if (before.empty() || after.empty()) return {};
  flowSchemaResolver oldSchemas(baseline), newSchemas(merged);
  std::map<std::string, outputBinding> byNode;
  for (const auto& b : before)
    if (!b.nodeID.empty()) byNode[b.nodeID] = b;
  // An empty text means the value could not be determined. "" against "LONG" is therefore no
  // change, while "STRING" against "LONG" is.
  auto knownDifferent = [](const std::string& a, const std::string& b) { return !a.empty() && !b.empty() && a != b; };

  std::vector<outputSchemaChange> out;
  for (const auto& c : after) {
    if (c.nodeID.empty() || c.dsID.empty()) continue;
    auto o = byNode.find(c.nodeID);
    // A node that now points to another dataset is not a schema change of the old one, so its
    // fields are not compared.
    if (o == byNode.end() || o->second.dsID != c.dsID) continue;
    fieldSet oldSet = oldSchemas.outputSchema(c.nodeID);
    fieldSet newSet = newSchemas.outputSchema(c.nodeID);
    if (oldSet.empty() || newSet.empty()) continue;
    for (const auto& [name, nf] : newSet) {  // in name order, so the report is stable
      auto of = oldSet.find(name);
      if (of == oldSet.end()) continue;
      bool typeChanged = knownDifferent(of->second.fieldType, nf.fieldType);
      bool sourceChanged = knownDifferent(of->second.sourceSignature, nf.sourceSignature);
      if (!typeChanged && !sourceChanged) continue;
      out.push_back({c.nodeID, c.dsID, name, formatOutputSchemaChange(name, typeChanged, sourceChanged, c, of->second, nf)});
    }
  }
  return out;
}

// `total` is written only on success. The reply is unwrapped twice before "cards" is looked up,
// and a reply without such a list counts as a failure, not as zero cards. Escaping keeps an id
// containing "/" within one path segment.
bool fetchDatasetCardSummary(const saveClient& client, const std::string& datasetID, int& total) {
  Result<std::string> reply = client.Do("GET", "/api/data-source/" + url::PathEscape(datasetID) + "/cards", "");
  if (!reply.ok()) return false;
  Result<json::Value> obj = unwrapEvalResult(*reply);
  if (!obj.ok()) return false;
  json::Value inner = unwrapAPIResponse(*obj);
  auto cards = inner.find("cards");
  if (cards == inner.end() || !cards->is_array()) return false;
  total = static_cast<int>(cards->size());
  return true;
}

// Appends to the messages in place, so a second call on the same report would add the count twice.
void enrichSaveImpactReportWithDownstreamRefs(const saveClient& client, Report& report) {
  if (!report.SaveImpact) return;
  // Several changed fields of one dataset share a single successful request. A failed request is
  // not cached, so the next field of that dataset tries again.
  std::map<std::string, int> cache;
  bool replaced = false;
  for (auto& d : report.Diagnostics) {
    if (d.ID != kChurnID || d.DatasetID.empty()) continue;
    int total = 0;
    auto hit = cache.find(d.DatasetID);
    if (hit != cache.end()) {
      total = hit->second;
    } else if (fetchDatasetCardSummary(client, d.DatasetID, total)) {
      cache[d.DatasetID] = total;
    } else {
      // The count is extra information: on failure the warning keeps its text and the save goes
      // on.
      continue;
    }
    d.Message += "；当前查询到该数据集下游卡片 " + std::to_string(total) + " 个";
    replaced = true;
  }
  if (!replaced) return;
  // The summary holds its own copies of the messages, so it is rebuilt from the diagnostics.
  // Warnings that got no count are included too, which keeps the list complete.
  report.SaveImpact->OutputSchemaChanges.clear();
  for (const auto& d : report.Diagnostics)
    if (d.ID == kChurnID) report.SaveImpact->OutputSchemaChanges.push_back(d.Message);
}

// Actions without named fields are left out, so there may be fewer lines than changed actions. A
// line reads like "a1(join): name, columns", or starts with the bare id when the action has no
// name.
std::vector<std::string> actionChangeDetails(const std::vector<runner::contract::ActionChange>& changes) {
  std::vector<std::string> out;
  for (const auto& c : changes) {
    if (c.ChangedFields.empty()) continue;
    std::string label = c.Name.empty() ? c.ActionID : c.ActionID + "(" + c.Name + ")";
    std::string fields;
    for (const auto& f : c.ChangedFields) fields += (fields.empty() ? "" : ", ") + f;
    out.push_back(label + ": " + fields);
  }
  return out;
}

std::string renderSaveImpactText(const Report& report) {
  std::string out = "保存影响预检：";
  if (const auto& s = report.SaveImpact) {
    out += "\n  新增节点: " + std::to_string(s->AddedActions.size());
    out += "\n  删除节点: " + std::to_string(s->RemovedActions.size());
    out += "\n  修改节点: " + std::to_string(s->ChangedActions.size());
    for (const auto& line : s->ChangedActionDetails) out += "\n    · " + line;
    // Only the counts are printed for these two lists, as their messages follow below as
    // diagnostics.
    out += "\n  输出绑定变化: " + std::to_string(s->OutputBindingChanges.size());
    out += "\n  输出字段风险: " + std::to_string(s->OutputSchemaChanges.size());
    out += "\n  风险等级: " + s->RiskLevel;
    if (!s->Placements.empty()) {
      out += "\n  落位计划（请与用户确认目录后再保存）:";
      for (const auto& p : s->Placements) out += "\n    · " + describePlacement(p);
    }
  }
  for (const auto& d : report.Diagnostics) out += "\n  - " + d.Message;
  out += "\n";
  return out;
}

// Numbers only the diagnostics that still block, so relaxed risks must have been handled before
// this call.
std::string saveImpactBlockingMessage(const Report& report) {
  std::string out = "保存前检查发现输出数据集绑定风险，已停止调用 direct-save：";
  int n = 0;
  for (const auto& d : report.Diagnostics)
    if (d.Blocking) out += "\n  " + std::to_string(++n) + ". " + d.Message;
  out += "\n\n建议：";
  out += "\n  - 重新执行 drovan edit <etl_id> --dir <新目录> 拉取服务端最新版本后再改";
  out += "\n  - 修改已有输出 schema 时保持原 OUTPUT_DATASET 节点 id；同目录同名且唯一的新节点 id 会自动恢复原绑定";
  out += "\n  - 如果刚用 tamsel dataset rename 改过输出数据集名，请同步 etl.go 中的 outputDsName";
  out +=
      "\n  - 如确实需要移除已绑定输出并创建新数据集，请设置新的节点 id、outputDsName 或 parentDirId，并显式加 "
      "--allow-output-replacement";
  return out;
}

Error printSaveImpactReport(std::ostream& out, const std::string& format, const Report& report) {
  // Case and outer blanks do not matter, so " JSON " is accepted. The error at the end quotes the
  // format as it was given.
  std::string f = text::ToLower(text::TrimSpace(format));
  if (f.empty() || f == "text") {
    out << renderSaveImpactText(report);
    return {};
  }
  if (f == "json") {
    const std::string doc = json::MarshalIndent(diagnostics::ToJSON(report)) + "\n";
    // A document for programs: written as made, JSON escapes its own text.
    std::ostream& raw = rawStream(out);
    // Cleared so that a value left by an earlier call is not reported as the cause of this write.
    errno = 0;
    raw << doc;
    // Buffered output may fail only when flushed, so the stream is checked after this.
    raw.flush();
    if (!raw) {
      // The stream keeps no cause of its own; the failed write left it in errno.
      const int cause = errno;
      // Zero means no system call reported a cause, for example because the stream had already
      // failed before this write.
      if (cause == 0) return Error::New("写入保存报告失败");
      return Error::Wrap("写入保存报告失败", text::PathError("write", "/dev/stdout", cause));
    }
    return {};
  }
  return Error::New("不支持的输出格式 " + text::Quote(format) + "，请使用 text 或 json");
}

}  // namespace drovan::commands
