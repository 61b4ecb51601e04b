/*
 * Carries one flow from the work directory to the platform: it loads the stored export, merges it
 * into a baseline, reports the impact and posts the result. The baseline is the platform's edit
 * view, or the local base copy when that request fails, and it is both the merge target and the
 * old side of the report. The payload is settled before the directory, placement and impact steps
 * read it, and a dry run or a blocking report ends the pipeline ahead of the post. A successful
 * post is followed by a second read that refreshes the base copy.
 */
#include "internal/commands/save.h"

#include <optional>

#include "base/text/strings.h"
#include "base/url/url.h"
#include "internal/commands/prep/dirtree.h"
#include "internal/commands/prep/inputschema.h"
#include "internal/commands/prep/joinaliases.h"
#include "internal/commands/registry.h"
#include "internal/commands/saveimpact/impact.h"
#include "internal/commands/saveimpact/placement.h"
#include "internal/commands/saveimpact/reconcile.h"
#include "internal/commands/support/error_text.h"
#include "internal/commands/support/links.h"
#include "internal/commands/support/replies.h"
#include "internal/workspace/workspace.h"
#include "pkg/clifetch/apierror.h"
#include "pkg/etlmerge/etlmerge.h"

namespace drovan::commands {

namespace {

namespace clifetch = pkg::clifetch;

// Escaping keeps an id that contains a slash inside one path segment.
std::string editPath(const std::string& flowID) { return "/api/etl/" + url::PathEscape(flowID) + "/edit"; }

bool contains(const std::string& s, const char* part) { return s.find(part) != std::string::npos; }

}  // namespace

std::ostream& saveProgressWriter(const saveOptions& opts, std::ostream& out, std::ostream& err) {
  if (opts.dryRun && text::ToLower(text::TrimSpace(opts.format)) == "json") return err;
  return out;
}

// The base copy is tested before the error text, so a "not found" message alone never counts as a
// first save. An "actions" member that is missing, no list or not empty gives false.
bool isFirstSaveFallback(const Error& requestErr, const std::string& flowID, const json::Value& baseCopy) {
  if (!requestErr || flowID.empty()) return false;
  auto id = baseCopy.is_object() ? baseCopy.find("dataFlowId") : baseCopy.end();
  if (!baseCopy.is_object() || id == baseCopy.end() || !id->is_string() || id->get<std::string>() != flowID) return false;
  auto actions = baseCopy.find("actions");
  if (actions == baseCopy.end() || !actions->is_array() || !actions->empty()) return false;
  // The fragments below are lower case, so "ETL(f1) Not Found" matches only as "etl(f1) not
  // found". Business status 1002 needs just "etl" in the text; other errors need "etl" followed by
  // a half-width or full-width bracket, plus a phrase for a missing flow.
  std::string lower = text::ToLower(requestErr.Text());
  if (clifetch::HasBusinessStatus(requestErr, {1002}) && contains(lower, "etl")) return true;
  return (contains(lower, "etl(") || contains(lower, "etl（")) &&
         (contains(lower, "不存在") || contains(lower, "not found") || contains(lower, "not_found"));
}

refreshedBase refreshBaseETL(const clifetch::APIClient& client, const std::string& flowID, const std::string& dir,
                             const json::Value& payload) {
  refreshedBase out;
  if (auto reply = client.Do("GET", editPath(flowID), ""); reply.ok()) {
    // A reply without the flow leaves the payload as the base copy.
    if (auto flow = flowRecordOfReply(*reply); flow.ok()) out.flow = std::move(*flow);
  }
  // The write error travels beside the flow instead of replacing it, since the flow read back can
  // still be printed when the local copy was not written.
  out.writeErr = workspace::SaveBaseETL(dir, out.flow ? *out.flow : payload);
  return out;
}

Error runSaveWithClientFactory(const saveOptions& opts, std::ostream& out, std::ostream& err,
                               const saveClientFactory& factory, const saveLinkBase& linkBase) {
  if (opts.dir.empty()) return Error::New("请使用 --dir 指定工作目录");
  const std::string& dir = opts.dir;
  auto state = workspace::LoadState(dir);
  if (!state.ok()) return workspaceStateError(dir, state.error());
  const std::string flowID = state->ETLID;
  if (!workspace::HasExportedJSON(dir)) return Error::New("尚未导出，请先执行 drovan export --dir " + shellWord(dir));
  auto exported = workspace::LoadExportedJSON(dir);
  if (!exported.ok()) return exported.error();
  warnStaleExport(dir, *state, err);

  auto built = factory();
  if (!built.ok()) return built.error();
  const clifetch::APIClient& client = **built;
  std::ostream& progress = saveProgressWriter(opts, out, err);

  auto prepared = prepareExportedInputSchemas(client, *exported);
  if (!prepared.ok()) return Error::Wrap("保存前输入 schema 检查失败", prepared.error());
  if (Error e = runLocalLintPreflight("保存", *prepared, err, dir)) return e;
  auto local = exportedWithResolvedInputAliases(*exported, *prepared);
  if (!local.ok()) return local.error();

  progress << "正在获取服务端 ETL " << flowID << " 的当前版本 (edit) ...\n";
  json::Value baseline;
  bool firstSave = false;
  // Only a failed request falls back to the local base. A reply that arrives but holds no readable
  // flow ends the save.
  if (auto reply = client.Do("GET", editPath(flowID), ""); reply.ok()) {
    auto flow = flowRecordOfReply(*reply);
    if (!flow.ok()) return Error::Wrap("解析 ETL edit 响应失败", flow.error());
    baseline = std::move(*flow);
  } else {
    std::string shown = truncateError(reply.error().Text(), dir);
    auto base = workspace::LoadBaseETL(dir);
    if (!base.ok())
      return Error::WithCause("获取 ETL edit 数据失败 (" + shown + ")，且本地 base 不可用: " + base.error().Text(),
                              Error::Join({reply.error(), base.error()}));
    baseline = std::move(*base);
    firstSave = isFirstSaveFallback(reply.error(), flowID, baseline);
    if (firstSave) {
      progress << "信息 [save.first_save_fallback]: 首次保存尚无服务端 edit 基线，已使用本地 base (etlId: " << flowID
               << ")\n";
    } else {
      err << "警告 [save.edit_fallback]: 无法获取服务端 ETL edit 数据 (" << shown << ")，已回退本地 base\n";
    }
  }
  std::string baselineFlowID = json::FirstTextOf(baseline, {"dataFlowId"}, json::Trim::kKeep);
  if (baselineFlowID.empty()) return Error::New("ETL 数据中缺少 dataFlowId");
  // Saving a record of another flow under this workspace would overwrite
  // that flow on the platform.
  if (baselineFlowID != flowID)
    return Error::New("ETL 数据的 dataFlowId (" + baselineFlowID + ") 与工作目录的 etlId (" + flowID +
                      ") 不一致，已停止保存，以免覆盖另一个 ETL");

  progress << "正在合并 ETL ...\n";
  // Reconciling precedes the merge, which takes the reconciled flow; the records are kept for the
  // impact report.
  auto reconciled = reconcileExportedOutputBindings(baseline, *local);
  if (!reconciled.ok()) return reconciled.error();
  auto merged = pkg::etlmerge::MergeETLActions(baseline, reconciled->flow);
  if (!merged.ok()) return merged.error();
  json::Value payload = std::move(*merged);
  // This step may change the payload, so it runs before the directory check, the placement plan
  // and the report; otherwise they would describe something other than what is posted.
  for (const std::string& id : syncPendingOutputDirIntent(payload, &baseline)) {
    progress << "信息 [save.output_dir_intent_synced]: 输出节点 " << id
             << " 尚未物化，已在保存 payload 中将目录意图同步至 dataSource（direct-save 后在服务端生效）\n";
  }

  // Stays unset when the directory check is skipped; the placement plan and the closing location
  // output then receive a null pointer.
  std::optional<directoryTrees> trees;
  if (!opts.skipDirCheck) {
    auto loaded = loadDirectoryTrees(client);
    if (!loaded.ok()) return loaded.error();
    trees = std::move(*loaded);
    if (Error e = validateDirectoryRefsWithTrees(*trees, collectETLDirectoryRefs(&payload))) return e;
  }
  const directoryTrees* treesPtr = trees ? &*trees : nullptr;
  auto placements = planETLPlacements(payload, treesPtr, firstSave);
  if (!placements.ok()) return placements.error();

  Report report = buildSaveImpactReport(flowID, baseline, payload, reconciled->records);
  // The override must act before the blocking flag is read below, or an allowed replacement would
  // still stop the save.
  if (opts.allowOutputReplacement) report = allowExplicitOutputReplacement(report);
  // A report without an impact section gets one at risk level none, so the placements are carried
  // even when no other impact was found.
  if (!placements->empty()) {
    if (!report.SaveImpact) {
      report.SaveImpact.emplace();
      report.SaveImpact->RiskLevel = diagnostics::RiskNone;
    }
    report.SaveImpact->Placements = *placements;
  }
  enrichSaveImpactReportWithDownstreamRefs(client, report);

  if (opts.dryRun) {
    // The report is printed before the blocking test, so a blocked dry run shows its reasons and
    // still returns an error.
    if (Error e = printSaveImpactReport(out, opts.format, report)) return e;
    if (report.Summary.Blocking) return Error::New(saveImpactBlockingMessage(report));
    return {};
  }
  if (report.Summary.Blocking) return Error::New(saveImpactBlockingMessage(report));
  progress << (report.Diagnostics.empty() ? renderPlacementText(*placements) : renderSaveImpactText(report));

  const std::string body = json::Marshal(payload);
  out << "正在保存到 BI 系统 ...\n";
  auto reply = client.Do("POST", "/api/etl/direct-save", body);
  if (!reply.ok()) return Error::WithCause("保存 ETL 失败: " + truncateError(reply.error().Text(), dir), reply.error());
  // A request that went through can still fail in two ways: the reply is no JSON object, or it is
  // an object that carries a failure. Both return before the base copy is touched.
  auto result = unwrapEvalResult(*reply);
  if (!result.ok()) {
    // Text above the display limit goes to a file. With an empty path nothing is printed, and the
    // error below is returned in each case.
    std::string shown = unwrapEvalString(*reply);
    if (shown.size() <= kMaxErrorDisplayBytes) {
      out << "保存结果: " << shown << "\n";
    } else if (std::string path = saveErrorDetail(dir, shown); !path.empty()) {
      out << "保存结果过长，已保存到: " << path << "\n";
    }
    // A reply that is no JSON object does not show that the flow was saved.
    return Error::New("无法确认保存结果：服务端响应不是 JSON 对象，本地 base 未刷新；请用 kestrum etl get " + shellWord(flowID) +
                      " --raw 确认是否已保存");
  }
  if (auto failure = pkg::clifetch::ReplyFailure(*result)) return Error::New("保存失败: " + *failure);

  out << "ETL 保存成功: " << json::FirstTextOf(payload, {"name"}, json::Trim::kKeep) << " (" << flowID << ")\n";
  // The save has succeeded by now, so a failed read-back or base write no longer changes the
  // result; a write error is only noted on `err`.
  refreshedBase refreshed = refreshBaseETL(client, flowID, dir, payload);
  if (refreshed.writeErr) err << "注意: 刷新本地 base 失败 (不影响本次保存): " << refreshed.writeErr.Text() << "\n";
  const json::Value* refreshedFlow = refreshed.flow ? &*refreshed.flow : nullptr;
  std::string base = linkBase(client);
  printETLLocation(out, base, flowID, refreshedFlow);
  reportOutputPlacementAfterSave(progress, payload, refreshedFlow);
  printOutputLocationsAfterSave(out, base, refreshedFlow, treesPtr);
  return {};
}

}  // namespace drovan::commands
