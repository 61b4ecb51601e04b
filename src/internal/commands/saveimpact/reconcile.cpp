/*
 * Gives a renamed output node its server-side id back when its planned directory and name match
 * exactly one bound output, so that a save need not create a second dataset. It first indexes the
 * baseline and counts the local plans, then changes a copy of the local flow and records each
 * restored id.
 */
#include "internal/commands/saveimpact/reconcile.h"

#include <map>
#include <set>
#include <string>

#include "internal/commands/saveimpact/bindings.h"
#include "internal/commands/support/replies.h"

namespace drovan::commands {

namespace {

// The node list of a flow: "actions" when it is a list, else "meta".
json::Value* nodeListOf(json::Value& flow) {
  if (!flow.is_object()) return nullptr;
  for (const char* key : {"actions", "meta"}) {
    auto it = flow.find(key);
    if (it != flow.end() && it->is_array()) return &*it;
  }
  return nullptr;
}

bool isPlainOutput(const json::Value& node) {
  auto t = node.find("type");
  return t != node.end() && t->is_string() && *t == "OUTPUT_DATASET";
}

}  // namespace

// Copies by writing and parsing the JSON again, so the result shares nothing with `obj`.
Result<json::Value> cloneETLMap(const json::Value& obj) {
  auto copy = json::Parse(json::Marshal(obj));
  if (!copy.ok()) return Error::Wrap("复制 ETL 导出结果失败", copy.error());
  return std::move(*copy);
}

Result<reconciledFlow> reconcileExportedOutputBindings(const json::Value& baseline, const json::Value& local) {
  auto copy = cloneETLMap(local);
  if (!copy.ok()) return copy.error();
  reconciledFlow out{std::move(*copy), {}};

  std::set<std::string> baselineNodeIDs;
  std::map<std::string, std::vector<outputBinding>> boundAt;
  for (const outputBinding& b : collectOutputBindings(baseline)) {
    if (b.nodeID.empty()) continue;
    baselineNodeIDs.insert(b.nodeID);
    if (!b.dsID.empty() && !b.existingDsName().empty()) boundAt[b.existingLocationKey()].push_back(b);
  }

  json::Value* nodes = nodeListOf(out.flow);
  if (!nodes) return out;

  // Counted over the whole list first, because uniqueness cannot be judged halfway through it.
  std::set<std::string> usedIDs;
  std::map<std::string, int> plannedCount;
  for (const json::Value& node : *nodes) {
    if (!node.is_object()) continue;
    std::string id = json::FirstTextOf(node, {"id"}, json::Trim::kKeep);
    if (!id.empty()) usedIDs.insert(id);
    if (isPlainOutput(node)) ++plannedCount[outputBindingFromAction(node).plannedLocationKey()];
  }

  for (json::Value& node : *nodes) {
    if (!node.is_object() || !isPlainOutput(node)) continue;
    outputBinding b = outputBindingFromAction(node);
    // Only a node with an id that is unbound and new to the baseline is a candidate.
    if (b.nodeID.empty() || !b.dsID.empty() || baselineNodeIDs.count(b.nodeID)) continue;
    std::string key = b.plannedLocationKey();
    auto bound = boundAt.find(key);
    // Two planned or two bound outputs at one place are ambiguous, so nothing is restored.
    if (plannedCount[key] != 1 || bound == boundAt.end() || bound->second.size() != 1) continue;
    const outputBinding& p = bound->second.front();
    // Taking an id already in use would give two nodes the same one.
    if (usedIDs.count(p.nodeID)) continue;
    // Leftover binding fields are removed, so the node carries only the restored id.
    node.erase("dataSource");
    node.erase("dsId");
    node.erase("dataSourceDsId");
    node["id"] = p.nodeID;
    usedIDs.insert(p.nodeID);
    out.records.push_back({p.nodeID, b.nodeID, p.dsID, b.plannedDsName()});
  }
  return out;
}

}  // namespace drovan::commands
