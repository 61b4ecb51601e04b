// The advisory checks before a run: direct upstream datasets whose last
// refresh failed, and join keys of mismatched types in the stored flow.
#include <ostream>
#include <set>

#include "base/fmt/format.h"
#include "base/text/strings.h"
#include "base/url/url.h"
#include "internal/commands/prep/inputschema.h"
#include "internal/commands/run.h"
#include "internal/commands/support/replies.h"
#include "internal/etllint/etllint.h"

namespace drovan::commands {

namespace {

// Reads a stored flow and the datasets it uses, and turns what it finds into warnings ahead of a
// run. One path goes from the flow's edit record to its input ids, reads each dataset's status and
// formats the failed ones; the other reduces the flow to a small document, adds schemas and lints
// the join keys. Both assemble their whole text before writing, so a failed read leaves no
// half-written block. Findings are not errors: an Error here means that a check could not be
// carried out.
std::string editPath(const std::string& flowID) { return "/api/etl/" + url::PathEscape(flowID) + "/edit"; }

}  // namespace

// A record that is not an object, or whose "inputs" is missing or not a list, gives an empty
// result rather than an error. Entries with the ids a, b, a give a, b, so each dataset is later
// read once.
std::vector<std::string> extractInputDatasetIDs(const json::Value& record) {
  std::vector<std::string> ids;
  if (!record.is_object()) return ids;
  auto inputs = record.find("inputs");
  if (inputs == record.end() || !inputs->is_array()) return ids;
  std::set<std::string> seen;
  for (const json::Value& entry : *inputs) {
    if (!entry.is_object()) continue;
    std::string id = json::FirstTextOf(entry, {"dsId", "inputDsId", "dataSourceId", "id"}, json::Trim::kSpace);
    // The set takes a copy during insert, which is why the id can still be moved into the result
    // afterwards.
    if (!id.empty() && seen.insert(id).second) ids.push_back(std::move(id));
  }
  return ids;
}

Result<std::vector<std::string>> fetchETLInputDatasetIDs(const upstreamStatusClient& client, const std::string& flowID) {
  auto reply = client.Do("GET", editPath(flowID), "");
  if (!reply.ok()) return reply.error();
  auto record = flowRecordOfReply(*reply);
  if (!record.ok()) return record.error();
  return extractInputDatasetIDs(*record);
}

// The id is escaped so that a slash in it stays within one path segment. DSID is the id asked for,
// not one taken from the reply, and an empty status later counts as not failed.
Result<upstreamDatasetStatus> fetchUpstreamDatasetStatus(const upstreamStatusClient& client, const std::string& dsID) {
  auto record = readPlatformObject(client, "GET", "/api/data-source/" + url::PathEscape(dsID), "");
  if (!record.ok()) return record.error();
  upstreamDatasetStatus st;
  st.DSID = dsID;
  st.Name = json::FirstTextOf(*record, {"name", "showName", "displayName", "alias"}, json::Trim::kSpace);
  st.Status = json::FirstTextOf(*record, {"taskStatus", "status", "lastTaskStatus"}, json::Trim::kSpace);
  return st;
}

// "失败" matches anywhere in the text, the English words more strictly: "failed", "REFRESH_FAILED"
// and "FAILED_TIMEOUT" count, "FAILOVER" does not. An empty status is not a failure.
bool isFailedDatasetStatus(std::string_view status) {
  const std::string s = text::TrimSpace(status);
  if (s.empty()) return false;
  if (s.find("失败") != std::string::npos) return true;
  const std::string up = text::ToUpper(s);
  if (up == "FAILED" || up == "FAIL" || up == "ERROR") return true;
  return up.starts_with("FAILED_") || up.ends_with("_FAILED");
}

// Reads one dataset after another, so a flow with 4 distinct inputs costs 5 requests. The first
// read that fails ends the check and drops the failures found so far.
Result<std::vector<upstreamDatasetStatus>> collectFailedUpstreamDatasets(const upstreamStatusClient& client,
                                                                         const std::string& flowID) {
  auto ids = fetchETLInputDatasetIDs(client, flowID);
  if (!ids.ok()) return ids.error();
  std::vector<upstreamDatasetStatus> failed;
  for (const std::string& id : *ids) {
    auto st = fetchUpstreamDatasetStatus(client, id);
    if (!st.ok()) return st.error();
    if (isFailedDatasetStatus(st->Status)) failed.push_back(std::move(*st));
  }
  return failed;
}

std::string formatFailedUpstreamDatasetsWarning(const std::vector<upstreamDatasetStatus>& datasets) {
  // The empty string tells warnFailedUpstreamDatasets to write nothing.
  if (datasets.empty()) return "";
  std::string block = fmt::Sprintf(
      "警告: 发现 %d 个直接上游数据集处于失败态，当前 ETL 可能因上游未成功刷新而继续失败。\n", datasets.size());
  for (const upstreamDatasetStatus& ds : datasets) {
    block += fmt::Sprintf("  - dsId: %s, 名称: %s, 状态: %s\n", ds.DSID, ds.Name.empty() ? "<未命名>" : ds.Name,
                          ds.Status);
  }
  return block + "建议先刷新上游数据集或修复上游 ETL，再运行当前 ETL。\n";
}

Error warnFailedUpstreamDatasets(const upstreamStatusClient& client, const std::string& flowID, std::ostream& out) {
  auto failed = collectFailedUpstreamDatasets(client, flowID);
  if (!failed.ok()) return failed.error();
  const std::string block = formatFailedUpstreamDatasetsWarning(*failed);
  if (!block.empty()) out << block;
  return {};
}

// Whichever list is used ends up under "meta". "actions" wins as soon as it is a list, even an
// empty one; "meta" is looked at when "actions" is absent or of another type. Without either, the
// key is left out.
json::Value exportedForLintFromServerETL(const json::Value& record) {
  json::Value doc = json::Value::object();
  if (!record.is_object()) return doc;
  if (auto inputs = record.find("inputs"); inputs != record.end() && inputs->is_array()) doc["inputs"] = *inputs;
  if (auto actions = record.find("actions"); actions != record.end() && actions->is_array()) {
    doc["meta"] = *actions;
  } else if (auto meta = record.find("meta"); meta != record.end() && meta->is_array()) {
    doc["meta"] = *meta;
  }
  return doc;
}

Error warnJoinKeyTypeMismatches(const joinTypeCheckClient& client, const std::string& flowID, std::ostream& out) {
  auto flow = fetchServerETLForPlacement(client, flowID);
  if (!flow.ok()) return flow.error();
  const json::Value doc = exportedForLintFromServerETL(*flow);
  auto prepared = prepareExportedInputSchemas(client, doc);
  if (!prepared.ok()) return prepared.error();
  // The lint reads the prepared copy, not `doc`, since the join keys can be compared by type just
  // where the input schemas are known.
  const std::vector<etllint::Issue> issues = etllint::LintJoinKeyTypes(*prepared);
  if (issues.empty()) return {};
  std::string block = "\n运行前 JOIN 键类型检查提示：\n";
  for (const etllint::Issue& issue : issues) block += issue.String() + "\n";
  out << block;
  return {};
}

// Returns nothing on purpose of its contract: whatever goes wrong here, the caller carries on to
// the trigger. Hints and the failure line share `err`, which keeps standard output free of them.
void printJoinTypeWarningsBeforeRun(const joinTypeCheckClient& client, const std::string& flowID, bool skip,
                                    std::ostream& err) {
  if (skip) return;
  if (Error e = warnJoinKeyTypeMismatches(client, flowID, err)) {
    err << fmt::Sprintf("警告: JOIN 键类型检查失败，继续触发 ETL: %v\n", e);
  }
}

}  // namespace drovan::commands
