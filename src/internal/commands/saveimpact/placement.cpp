/*
 * Works out in which directory each output of a flow lies or will lie, before and after a save. A
 * directory id can stand on the node itself, as the user's intent, and inside its "dataSource";
 * the "created" flag there decides which one counts when a save is planned. Planning rejects
 * outputs without a directory, and the sync step carries the intent into "dataSource". After the
 * save, the flow read back from the server is compared with the payload and its locations are
 * printed.
 */
#include "internal/commands/saveimpact/placement.h"

#include <map>

#include "internal/commands/support/cmdline.h"
#include "internal/commands/support/replies.h"
#include "pkg/biurl/biurl.h"

namespace drovan::commands {

namespace {

// Returns a pointer into `flow`, so callers edit the nodes in place. It stays valid only while the
// list itself is not replaced.
json::Value* nodesOf(json::Value& flow) {
  if (!flow.is_object()) return nullptr;
  auto a = flow.find("actions");
  if (a != flow.end() && a->is_array()) return &*a;
  auto m = flow.find("meta");
  if (m != flow.end() && m->is_array()) return &*m;
  return nullptr;
}

bool isOutputNode(const json::Value& n) { return n.is_object() && isOutputNodeType(json::FirstTextOf(n, {"type"}, json::Trim::kKeep)); }

// The flow's id as a word of a printed command, or the placeholder when the
// record has none.
std::string flowIDForHint(const json::Value* flow) {
  // A null flow, an id that is not a string and an empty id all end at the placeholder.
  if (flow && flow->is_object()) {
    auto id = flow->find("dataFlowId");
    if (id != flow->end() && id->is_string() && !id->get<std::string>().empty()) return shellWord(id->get<std::string>());
  }
  return "<etl_id>";
}

}  // namespace

// The two types differ in one respect below: only the incremental one is searched for a dataset id
// on the node itself.
bool isOutputNodeType(const std::string& type) {
  return type == "OUTPUT_DATASET" || type == "INCREMENT_OUTPUT_DATASET";
}

std::string outputPlacement::displayName() const {
  if (!outputDsName.empty()) return outputDsName;
  if (!nodeName.empty()) return nodeName;
  return nodeID;
}

// Prefers the readable path, then the bare id with a hint how to look it up.
std::string outputPlacement::storagePath() const {
  if (!dirPath.empty()) return dirPath;
  if (parentDirID.empty()) return "未知（服务端未返回目录）";
  return "目录 " + parentDirID + "（服务端未返回路径，可用 kestrum ds tree 查看）";
}

// Gives one record per output node, in node order. Missing fields stay empty, so the callers have
// to test for them.
std::vector<outputPlacement> collectOutputPlacements(const json::Value& flow) {
  std::vector<outputPlacement> out;
  for (const json::Value& n : actionObjects(flow)) {
    if (!isOutputNode(n)) continue;
    outputPlacement p;
    p.nodeID = json::FirstTextOf(n, {"id"}, json::Trim::kKeep);
    p.nodeName = json::FirstTextOf(n, {"name"}, json::Trim::kKeep);
    p.outputDsName = json::FirstTextOf(n, {"outputDsName"}, json::Trim::kKeep);
    p.parentDirID = json::FirstTextOf(n, {"parentDirId"}, json::Trim::kKeep);
    auto ds = n.find("dataSource");
    if (ds != n.end() && ds->is_object()) {
      p.hasDataSource = true;
      // The directory on the node wins; the one in "dataSource" only fills a gap.
      if (p.parentDirID.empty()) p.parentDirID = json::FirstTextOf(*ds, {"parentDirId"}, json::Trim::kKeep);
      auto dp = ds->find("dirPath");
      if (dp != ds->end()) p.dirPath = pkg::biurl::DirPath(*dp);
      p.dsID = json::FirstTextOf(*ds, {"dsId"}, json::Trim::kKeep);
      auto c = ds->find("created");
      // `createdKnown` tells an explicit false from a missing flag; `created` is false in both
      // cases. The value is read only once it is known to be a boolean.
      p.createdKnown = c != ds->end() && c->is_boolean();
      p.created = p.createdKnown && c->get<bool>();
    } else if (json::FirstTextOf(n, {"type"}, json::Trim::kKeep) == "INCREMENT_OUTPUT_DATASET") {
      // With no "dataSource" there is no "created" flag to read, but an id on the node shows that
      // a dataset is bound. The mark keeps the reports after the save from calling it not yet
      // created.
      p.unverifiable = !json::FirstTextOf(n, {"dsId", "outputDsId"}, json::Trim::kKeep).empty();
    }
    out.push_back(std::move(p));
  }
  return out;
}

std::vector<std::string> syncPendingOutputDirIntent(json::Value& payload, json::Value* baseline) {
  std::vector<std::string> changed;
  json::Value* nodes = nodesOf(payload);
  if (!nodes) return changed;
  // Holds pointers into the baseline's list, which is valid because nodes are changed here but
  // none are added or removed.
  std::map<std::string, json::Value*> baseNodes;
  if (json::Value* b = baseline ? nodesOf(*baseline) : nullptr) {
    for (json::Value& n : *b)
      if (n.is_object() && !json::FirstTextOf(n, {"id"}, json::Trim::kKeep).empty()) baseNodes[json::FirstTextOf(n, {"id"}, json::Trim::kKeep)] = &n;
  }
  for (json::Value& n : *nodes) {
    if (!isOutputNode(n)) continue;
    std::string intent = json::FirstTextOf(n, {"parentDirId"}, json::Trim::kKeep);
    auto ds = n.find("dataSource");
    if (intent.empty() || ds == n.end() || !ds->is_object()) continue;
    auto created = ds->find("created");
    // A created dataset already has its place, so the intent on the node is not written over it.
    if (created != ds->end() && created->is_boolean() && created->get<bool>()) continue;
    // Equal ids need no change, so a second call returns an empty list. Otherwise, with intent d2
    // and d1 in "dataSource", the id becomes d2, and the name and path are emptied because they
    // describe d1.
    if (json::FirstTextOf(*ds, {"parentDirId"}, json::Trim::kKeep) == intent) continue;
    std::string id = json::FirstTextOf(n, {"id"}, json::Trim::kKeep);
    // The baseline node shares this "dataSource" when the merge took it from
    // there; give it the same change so the impact report shows no edit.
    if (auto b = baseNodes.find(id); b != baseNodes.end()) {
      // Must be compared before the payload's "dataSource" is changed below; afterwards the two
      // would no longer be equal and the baseline would be left behind.
      auto bds = b->second->find("dataSource");
      if (bds != b->second->end() && *bds == *ds) {
        (*bds)["parentDirId"] = intent;
        (*bds)["parentDirName"] = "";
        (*bds)["dirPath"] = json::Value::array();
      }
    }
    (*ds)["parentDirId"] = intent;
    (*ds)["parentDirName"] = "";
    (*ds)["dirPath"] = json::Value::array();
    changed.push_back(id);
  }
  return changed;
}

// A null `refreshed` means the flow could not be read back; the save itself is not put in doubt,
// only the check is skipped.
void reportOutputPlacementAfterSave(std::ostream& out, const json::Value& payload, const json::Value* refreshed) {
  if (!refreshed) {
    out << "信息 [save.output_placement_unverified]: 未能回读服务端 edit 数据，跳过输出落位校验；建议稍后用 kestrum etl "
           "get <etl_id> --raw 确认输出节点的目录与 dataSource.created 状态（默认渲染不显示 created 字段）\n";
    return;
  }
  std::map<std::string, std::string> planned;
  for (const auto& p : collectOutputPlacements(payload))
    if (!p.nodeID.empty()) planned[p.nodeID] = p.parentDirID;
  for (const auto& p : collectOutputPlacements(*refreshed)) {
    auto it = planned.find(p.nodeID);
    // Warns only if both sides name a directory. A plan for d9 that comes back as d1 is reported;
    // an empty id on either side gives nothing to compare.
    if (it != planned.end() && !it->second.empty() && !p.parentDirID.empty() && it->second != p.parentDirID) {
      out << "警告 [save.output_dir_rectified]: 输出 '" << p.displayName() << "'（节点 " << p.nodeID << "）的目录 "
          << it->second << " 无效，服务端已将其纠正为 " << p.parentDirID
          << "（通常是数据集根目录）；请用 kestrum ds tree 获取正确的 DATA_SET 目录 id 并更新 etl.go 的 parentDirId 后重新保存\n";
    }
    // A missing "created" flag counts as not created here. Incremental outputs marked
    // `unverifiable` are exempt because their state cannot be told.
    if (!p.created && !p.unverifiable) {
      out << "信息 [save.output_pending_materialization]: 输出 '" << p.displayName() << "'（节点 " << p.nodeID
          << "）尚未物化；当前 dsId " << p.dsID
          << " 是临时值，首次成功运行前每次保存/运行都会重新生成，请勿将其用于下游引用；执行 drovan run "
          << flowIDForHint(&payload) << " --wait 成功后 dsId 才会固定\n";
    }
  }
}

Result<std::vector<diagnostics::Placement>> planETLPlacements(const json::Value& payload, const directoryTrees* trees,
                                                              bool firstSave) {
  // Without trees the path stays empty, and `describePlacement` then shows the bare id.
  auto pathIn = [trees](const std::string& treeType, const std::string& id) {
    return trees ? trees->path(treeType, id) : std::string();
  };
  std::vector<diagnostics::Placement> plan;
  std::vector<std::string> problems;
  std::string flowDir = json::FirstTextOf(payload, {"parentDirId"}, json::Trim::kKeep);
  if (!flowDir.empty()) {
    diagnostics::Placement p;
    p.Kind = "etl";
    p.Name = json::FirstTextOf(payload, {"name"}, json::Trim::kKeep);
    p.DirID = flowDir;
    p.DirPath = pathIn(kTreeETL, flowDir);
    plan.push_back(std::move(p));
  } else if (firstSave) {
    // On a later save an empty flow directory is no problem; the plan just has no record for the
    // flow.
    problems.push_back("ETL 本体 parentDirId 为空 → 新建 ETL 用 drovan create --parent-dir <ETL 目录 id>");
  }
  for (const json::Value& n : actionObjects(payload)) {
    if (!isOutputNode(n)) continue;
    std::string id = json::FirstTextOf(n, {"id"}, json::Trim::kKeep);
    std::string name = json::FirstTextOf(n, {"outputDsName", "name"}, json::Trim::kKeep);
    std::string dir = json::FirstTextOf(n, {"parentDirId"}, json::Trim::kKeep);
    bool created = false;
    std::string boundDataset;
    auto ds = n.find("dataSource");
    if (ds != n.end() && ds->is_object()) {
      auto c = ds->find("created");
      created = c != ds->end() && c->is_boolean() && c->get<bool>();
      boundDataset = json::FirstTextOf(*ds, {"dsId"}, json::Trim::kKeep);
      std::string dsDir = json::FirstTextOf(*ds, {"parentDirId"}, json::Trim::kKeep);
      // An existing dataset stays where it is, whatever the node says. With d2 on the node and d1
      // in "dataSource", a created output is planned in d1 and an uncreated one in d2.
      if (!dsDir.empty() && (created || dir.empty())) dir = dsDir;
    }
    std::string incrementBinding;
    if (json::FirstTextOf(n, {"type"}, json::Trim::kKeep) == "INCREMENT_OUTPUT_DATASET") incrementBinding = json::FirstTextOf(n, {"dsId", "outputDsId"}, json::Trim::kKeep);
    // An incremental output bound to a dataset may lack a directory, since it uses that dataset's
    // own.
    if (dir.empty() && incrementBinding.empty()) {
      problems.push_back("输出 '" + name + "'（节点 " + id +
                         "）parentDirId 为空 → etl.go 改用 BasicOutputDatasetInDir(..., \"<DATA_SET 目录 id>\", ...)");
      // Goes on to the next node, so that the single error names every resource lacking a
      // directory.
      continue;
    }
    diagnostics::Placement p;
    p.Kind = "output";
    p.NodeID = id;
    p.Name = name;
    p.DirID = dir;
    p.DirPath = pathIn(kTreeDataSet, dir);
    p.Existing = created;
    // Before creation the dsId is only temporary, so it is not shown as the dataset of this
    // output.
    if (created) p.DatasetID = boundDataset;
    p.BoundDatasetID = incrementBinding;
    plan.push_back(std::move(p));
  }
  if (!problems.empty()) {
    std::string text = "保存前检查: 以下资源未指定目标目录，已停止保存（缺省会被服务端静默落到根目录，不符合目录管理规范）:";
    for (const auto& problem : problems) text += "\n  - " + problem;
    text +=
        "\n请先与用户确认目录（kestrum etl tree / kestrum ds tree 查 id），需要新目录时用 drovan mkdir / drovan mkdir-pair "
        "创建，CLI 不会自动创建目录；用户明确要求放根目录时显式传根目录 id";
    return Error::New(std::move(text));
  }
  return plan;
}

void printOutputLocationsAfterSave(std::ostream& out, const std::string& linkBase, const json::Value* refreshed,
                                   const directoryTrees* trees) {
  if (!refreshed) return;
  std::vector<outputPlacement> placements = collectOutputPlacements(*refreshed);
  if (placements.empty()) return;
  out << "输出数据集落位:\n";
  for (outputPlacement& p : placements) {
    // A path sent by the server is kept; the tree is asked only when it is missing. `placements`
    // is local, so filling it in does not touch the flow.
    if (p.dirPath.empty() && !p.parentDirID.empty() && trees) {
      std::string path = trees->path(kTreeDataSet, p.parentDirID);
      if (!path.empty()) p.dirPath = path;
    }
    out << "  输出 '" << p.displayName() << "'（节点 " << p.nodeID << "）\n";
    out << "    路径: " << p.storagePath() << "\n";
    if (p.created && !p.dsID.empty()) {
      // An empty link drops just this line, and the path above is still printed.
      std::string link = pkg::biurl::Dataset(linkBase, p.dsID);
      if (!link.empty()) out << "    链接: " << link << "\n";
    } else if (p.unverifiable) {
      out << "    链接: 增量输出绑定已有数据集，请用 kestrum etl get <etl_id> --raw 确认 dsId\n";
    } else {
      out << "    链接: 数据集尚未创建（首次 drovan run " << flowIDForHint(refreshed)
          << " --wait 成功后 dsId 才固定并可生成链接）\n";
    }
  }
}

// Distinguishes the flow itself, a bound incremental output without a directory, and ordinary
// outputs. With a known path, the location reads like "A/B (d1)".
std::string describePlacement(const diagnostics::Placement& p) {
  std::string location = p.DirPath.empty() ? p.DirID : p.DirPath + " (" + p.DirID + ")";
  if (p.Kind == "etl") return "ETL 本体 '" + p.Name + "' → " + location;
  // Has to come before the general form, which would print an empty location here.
  if (!p.BoundDatasetID.empty() && p.DirID.empty())
    return "输出 '" + p.Name + "'（节点 " + p.NodeID + "）→ 绑定已有数据集 " + p.BoundDatasetID + "，目录沿用该数据集";
  std::string state = p.Existing ? "已有数据集 " + p.DatasetID + "，沿用服务端绑定的 dsId 与目录，不会改动" : "新建数据集";
  return "输出 '" + p.Name + "'（节点 " + p.NodeID + "）→ " + location + " [" + state + "]";
}

std::string renderPlacementText(const std::vector<diagnostics::Placement>& placements) {
  if (placements.empty()) return "";
  std::string out = "落位计划（请与用户确认目录后再保存）：\n";
  for (const auto& p : placements) out += "  · " + describePlacement(p) + "\n";
  return out;
}

}  // namespace drovan::commands
