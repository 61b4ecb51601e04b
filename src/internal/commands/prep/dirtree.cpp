/*
 * Finds directory ids in JSON trees fetched from the server and turns misplaced or unknown ids
 * into errors that say where to look. A check normalizes its references, loads the trees, then
 * searches the expected tree before the others. Loaded roots stay inside directoryTrees, and the
 * searches return pointers into them, so that object must outlive the results. Membership tests
 * and path building walk the trees separately but share the same node-matching rule.
 */
#include "internal/commands/prep/dirtree.h"

#include "base/fmt/value.h"
#include "base/json/members.h"
#include "base/text/strings.h"
#include "internal/commands/prep/members.h"
#include "internal/commands/support/replies.h"

namespace drovan::commands {
namespace {

using text::TrimSpace;

// Compares text forms, so the JSON type of the stored id need not be a string. A null member
// counts as absent and is rejected before formatting, so it cannot match an id by its printed
// form.
bool memberMatches(const json::Value& node, const char* key, const std::string& id) {
  auto it = node.find(key);
  if (it == node.end() || it->is_null()) return false;
  return fmt::FormatValue(*it) == id;
}

bool nodeMatches(const json::Value& node, const std::string& id) {
  return memberMatches(node, "id", id) || memberMatches(node, "dirId", id);
}

// Puts the separator before each name but the first: "Root" and "Sales" give "Root>Sales", and an
// empty list gives "".
std::string joinNames(const std::vector<std::string>& names) {
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) out += (i ? ">" : "") + names[i];
  return out;
}

// The "contents" list of a directory node, or nullptr.
const json::Value* childList(const json::Value& node) {
  const json::Value& m = prepdetail::memberOf(node, "contents");
  return m.is_array() ? &m : nullptr;
}

// directoryPathInTree over one names list that grows and shrinks with the
// descent.
std::string pathBelow(const json::Value& node, const std::string& id, std::vector<std::string>& names) {
  if (!node.is_object()) return "";
  // The name goes on before the match test, so a matching node's own name ends the path.
  names.push_back(TrimSpace(json::TextOf(node, "name")));
  std::string found;
  if (nodeMatches(node, id)) {
    found = joinNames(names);
  } else if (const json::Value* contents = childList(node)) {
    for (const json::Value& child : *contents) {
      found = pathBelow(child, id, names);
      if (!found.empty()) break;
    }
  }
  // Every push is undone whether or not the id was found, so the next sibling starts from the
  // parent's names. Looking for B under R with children A and B, the list goes R, R A, R, R B, and
  // the result is "R>B".
  names.pop_back();
  return found;
}

}  // namespace

// Wording for the guidance messages; an unknown type gets a general phrase, so message building
// has no failure case.
std::string directoryPurpose(const std::string& t) {
  if (t == kTreeETL) return "lumeno ETL 所在目录";
  if (t == kTreeDataSet) return "输出数据集目录";
  if (t == kTreeMasterFlow) return "工作流/经典数据流目录";
  return "目标目录";
}

std::string treeCommandForType(const std::string& t) {
  if (t == kTreeETL) return "kestrum etl tree";
  if (t == kTreeDataSet) return "kestrum ds tree";
  if (t == kTreeMasterFlow) return "kestrum workflow tree";
  return "kestrum <resource> tree";
}

// Only the dataset tree needs the extra type option here; other types, unknown ones included,
// share the plain form.
std::string mkdirCommandForType(const std::string& t) {
  if (t == kTreeDataSet) return "drovan mkdir <名称> --parent <父目录ID> --type DATA_SET";
  return "drovan mkdir <名称> --parent <父目录ID>";
}

// The order matters: validation names the first of these trees that holds a misplaced id. An
// unknown type yields no alternatives, so its ids go straight to the not-found message.
std::vector<std::string> otherDirectoryTypes(const std::string& t) {
  if (t == kTreeETL) return {kTreeDataSet, kTreeMasterFlow};
  if (t == kTreeDataSet) return {kTreeETL, kTreeMasterFlow};
  if (t == kTreeMasterFlow) return {kTreeETL, kTreeDataSet};
  return {};
}

// A failed request is passed on unchanged; the caller decides whether that tree is required and
// adds its own context.
Result<json::Value> fetchDirectoryTree(const directoryTreeClient& client, const std::string& treeType) {
  auto reply = client.Do("GET", "/api/directory/" + treeType + "/authorized-tree", "");
  if (!reply.ok()) return reply.error();
  return unwrapResponseMember(*reply);
}

// The pointer refers to the map's own value and is valid only while this object and that entry
// exist.
const json::Value* directoryTrees::root(const std::string& treeType) const {
  auto it = roots.find(treeType);
  return it == roots.end() ? nullptr : &it->second;
}

std::string directoryTrees::path(const std::string& treeType, const std::string& id) const {
  return directoryPathInTree(root(treeType), TrimSpace(id), {});
}

// With id "12" under Root and Sales this gives "Root>Sales (12)"; if the tree is missing or lacks
// the id, it gives "12".
std::string directoryTrees::describe(const std::string& treeType, const std::string& id) const {
  std::string trimmed = TrimSpace(id);
  std::string p = path(treeType, trimmed);
  return p.empty() ? trimmed : p + " (" + trimmed + ")";
}

Result<directoryTrees> loadDirectoryTrees(const directoryTreeClient& client) {
  directoryTrees trees;
  // These two trees are required, so a failure here ends the load with a message that names the
  // tree and the option to skip the check.
  for (const std::string& t : {kTreeETL, kTreeDataSet}) {
    auto root = fetchDirectoryTree(client, t);
    if (!root.ok()) {
      return Error::WithCause("目录校验失败: 无法获取 " + t + " 目录树: " + root.error().Text() +
                                  "。确认目录 id 正确后可加 --skip-dir-check 跳过校验",
                              root.error());
    }
    trees.roots[t] = std::move(*root);
  }
  // This tree is optional: a failed read is dropped and leaves no map entry, so root() returns
  // nullptr for it and searches find nothing there.
  auto master = fetchDirectoryTree(client, kTreeMasterFlow);
  if (master.ok()) trees.roots[kTreeMasterFlow] = std::move(*master);
  return trees;
}

// Keeps order, labels and duplicates, which lets validation report the earliest bad reference with
// its label as given.
std::vector<directoryRef> normalizeDirectoryRefs(const std::vector<directoryRef>& refs) {
  std::vector<directoryRef> out;
  for (const directoryRef& r : refs) {
    directoryRef n{TrimSpace(r.ID), TrimSpace(r.ExpectedType), r.Label};
    if (!n.ID.empty() && !n.ExpectedType.empty()) out.push_back(std::move(n));
  }
  return out;
}

Error validateDirectoryRefs(const directoryTreeClient& client, const std::vector<directoryRef>& refs, bool skip) {
  if (skip) return {};
  // Checked before loading so that blank references cost no requests. The original list is passed
  // on below because the tree check normalizes again, which changes nothing on values already
  // trimmed.
  if (normalizeDirectoryRefs(refs).empty()) return {};
  auto trees = loadDirectoryTrees(client);
  if (!trees.ok()) return trees.error();
  return validateDirectoryRefsWithTrees(*trees, refs);
}

// For each reference a hit in the expected tree settles it. Otherwise the remaining trees are
// searched only to choose the message: an id expected in DATA_SET but present in ETL is reported
// as belonging to ETL, with the listing command for both.
Error validateDirectoryRefsWithTrees(const directoryTrees& trees, const std::vector<directoryRef>& refs) {
  for (const directoryRef& ref : normalizeDirectoryRefs(refs)) {
    if (treeContainsID(trees.root(ref.ExpectedType), ref.ID)) continue;
    for (const std::string& other : otherDirectoryTypes(ref.ExpectedType)) {
      if (!treeContainsID(trees.root(other), ref.ID)) continue;
      return Error::New(ref.Label + "=" + ref.ID + " 属于 " + other + " 目录树，不属于 " + ref.ExpectedType +
                        " 目录树；" + directoryPurpose(ref.ExpectedType) + " 使用 " +
                        treeCommandForType(ref.ExpectedType) + "，" + directoryPurpose(other) + " 使用 " +
                        treeCommandForType(other));
    }
    // Reached when no loaded tree holds the id, so the message can only point to the expected
    // tree's listing command.
    return Error::New(ref.Label + "=" + ref.ID + " 未在 " + ref.ExpectedType + " 目录树中找到；请用 " +
                      treeCommandForType(ref.ExpectedType) +
                      " 获取正确目录 id，确认无误后也可加 --skip-dir-check 跳过校验");
  }
  return {};
}

// Tests only for blankness and does not look the id up; whether it exists is left to the tree
// checks.
Error requireDirectoryID(const std::string& flag, const std::string& treeType, const std::string& value) {
  if (!TrimSpace(value).empty()) return {};
  return Error::New(flag + " 必须显式指定" + directoryPurpose(treeType) +
                    "（缺省会落到根目录，不符合目录管理规范）。\n请先与用户确认存储目录，再执行:\n  " +
                    text::PadRight(treeCommandForType(treeType), 52) + " # 查看现有目录及 ID\n  " +
                    text::PadRight(mkdirCommandForType(treeType), 52) +
                    " # 需要新目录时（不会自动创建）\n用户明确要求放根目录时，把目录树根节点的 ID 显式传入");
}

std::vector<directoryRef> collectETLDirectoryRefs(const json::Value* flow) {
  std::vector<directoryRef> refs;
  if (flow == nullptr || !flow->is_object()) return refs;
  // Added even when the id is blank; normalizeDirectoryRefs drops such entries before anything is
  // checked.
  refs.push_back({json::TextOf(*flow, "parentDirId"), kTreeETL, "ETL parentDirId"});
  for (const json::Value* action : prepdetail::objectElementsOf(*flow, "actions")) {
    const json::Value& node = *action;
    if (json::TextOf(node, "type") != "OUTPUT_DATASET") continue;
    // The label identifies the node in errors by name, else by id, else by type alone: a node
    // named Daily gives "OUTPUT_DATASET Daily parentDirId".
    std::string who = json::TextOf(node, "name");
    if (who.empty()) who = json::TextOf(node, "id");
    std::string label = who.empty() ? "OUTPUT_DATASET parentDirId" : "OUTPUT_DATASET " + who + " parentDirId";
    std::string id = json::TextOf(node, "parentDirId");
    // The node's own value wins; the nested one is read only when that is empty.
    if (id.empty()) {
      if (const json::Value* ds = json::ObjectOf(node, "dataSource")) id = json::TextOf(*ds, "parentDirId");
    }
    refs.push_back({id, kTreeDataSet, label});
  }
  return refs;
}

const json::Value* findDirTreeNode(const json::Value* node, const std::string& id) {
  // The empty-id guard comes before matching so that a node whose own id is empty cannot count as
  // a hit.
  if (node == nullptr || id.empty() || !node->is_object()) return nullptr;
  if (nodeMatches(*node, id)) return node;
  const json::Value* contents = childList(*node);
  if (contents == nullptr) return nullptr;
  for (const json::Value& child : *contents) {
    if (!child.is_object()) continue;
    if (const json::Value* hit = findDirTreeNode(&child, id)) return hit;
  }
  return nullptr;
}

bool treeContainsID(const json::Value* node, const std::string& id) { return findDirTreeNode(node, id) != nullptr; }

std::string directoryPathInTree(const json::Value* node, const std::string& id,
                                const std::vector<std::string>& prefix) {
  if (node == nullptr || id.empty()) return "";
  // Works on a copy because the descent pushes and pops names. The prefix stays in front of the
  // result: prefix "Top" with a match at Root gives "Top>Root".
  std::vector<std::string> names = prefix;
  return pathBelow(*node, id, names);
}

}  // namespace drovan::commands
