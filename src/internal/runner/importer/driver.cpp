// The import driver: the steps from a flow document to the script text.
#include <memory>
#include <ostream>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "base/fmt/format.h"
#include "base/fsutil/fsutil.h"
#include "base/lifetime/lifetime.h"
#include "golang/printer.h"
#include "internal/runner/importer/importer.h"
#include "internal/runner/importer/internal.h"

namespace drovan::runner::importer {

Error WriteSideFile(const std::string& path, std::string_view data, OutputDir kind) {
  if (kind == OutputDir::kPrivate) return fsutil::WriteFileInPlace(path, data, 0644);
  return fsutil::WriteFileAtomic(path, data, 0644, fsutil::Durability::kUnsynced);
}

namespace {

// "meta.json": the document without "meta", "inputs" entries without their
// field lists and with the extras of the input dataset nodes that read them.
Error SaveMetaJSON(const std::string& outputDir, OutputDir kind, const json::Value& otherFields,
                   const std::vector<JSONNode>& nodes) {
  // The members are copied one by one, leaving out the field lists, which
  // are most of the document's top level.
  json::Value meta = json::Value::object();
  auto& members = meta.get_ref<json::Value::object_t&>();
  const json::Value* inputs = nullptr;
  if (otherFields.is_object()) {
    for (const auto& [key, value] : otherFields.get_ref<const json::Value::object_t&>()) {
      if (key == "inputs" && value.is_array()) inputs = &value;
      else members.emplace_hint(members.end(), key, value);
    }
  }
  // Looked up by dataset id, never written out: a hash map, since a sorted
  // object would move its members on every insert of a new id.
  std::unordered_map<std::string, json::Value> extras;
  for (const JSONNode& n : nodes) {
    if (n.Type != "INPUT_DATASET") continue;
    const json::Value* ds = MemberOf(n.Details, "inputDsId");
    if (!ds || !ds->is_string()) continue;
    json::Value extra = json::Value::object();
    for (const char* key : {"displayType", "cascadeUpdateEnabled", "preview"})
      if (const json::Value* v = MemberOf(n.Details, key)) extra[key] = *v;
    if (!extra.empty()) extras[ds->get<std::string>()] = std::move(extra);
  }
  if (inputs) {
    json::Value list = json::Value::array();
    for (const json::Value& entry : *inputs) {
      if (!entry.is_object()) continue;
      json::Value e = json::Value::object();
      auto& kept = e.get_ref<json::Value::object_t&>();
      for (const auto& [key, value] : entry.get_ref<const json::Value::object_t&>())
        if (key != "fields") kept.emplace_hint(kept.end(), key, value);
      const json::Value* ds = MemberOf(entry, "dsId");
      if (ds && ds->is_string()) {
        auto x = extras.find(ds->get<std::string>());
        if (x != extras.end())
          for (auto it = x->second.begin(); it != x->second.end(); ++it) e[it.key()] = it.value();
      }
      list.push_back(std::move(e));
    }
    meta["inputs"] = list.empty() ? json::Value(nullptr) : std::move(list);
  }
  if (Error e = WriteSideFile(fsutil::Join({outputDir, "meta.json"}), json::MarshalIndent(meta), kind))
    return Error::Wrap("写入 meta.json 文件失败", e);
  return {};
}

// Drops DATA_EXPLORATION nodes and their ids from the other nodes' sources.
std::vector<JSONNode> DropDataExploration(std::vector<JSONNode> nodes, std::ostream& out, std::ostream& err) {
  std::vector<JSONNode> kept;
  kept.reserve(nodes.size());
  std::unordered_set<std::string> dropped;
  size_t count = 0;
  for (JSONNode& n : nodes) {
    if (n.Type == "DATA_EXPLORATION") {
      err << fmt::Sprintf("⚠️  忽略 DATA_EXPLORATION 节点 '%s' (ID: %s)\n", n.Name, n.ID);
      dropped.insert(n.ID);
      ++count;
      continue;
    }
    kept.push_back(std::move(n));
  }
  if (count == 0) return kept;
  for (JSONNode& n : kept) {
    std::vector<std::string> sources;
    for (std::string& s : n.Sources)
      if (!dropped.count(s)) sources.push_back(std::move(s));
    n.Sources = std::move(sources);
    // The list is built afresh: an empty one is unset.
    n.SourcesNull = n.Sources.empty();
  }
  out << fmt::Sprintf("✅ 已移除 %d 个 DATA_EXPLORATION 节点并清理依赖关系\n", count);
  return kept;
}

std::vector<json::Value> RawActions(std::string_view text) {
  std::vector<json::Value> out;
  auto doc = json::Parse(text);
  if (!doc || !doc->is_object()) return out;
  auto it = doc->find("meta");
  if (it == doc->end() || !it->is_array()) return out;
  for (json::Value& v : *it) out.push_back(std::move(v));
  return out;
}

// Fallback SQL for the nodes that need it (node id to SQL text). The raw
// action records are read only when some node needs it.
Result<std::map<std::string, std::string>> ResolveFallbackSQL(const std::vector<JSONNode>& nodes,
                                                              std::string_view document, NodeSchemaProvider* provider,
                                                              std::ostream& out, std::ostream& err) {
  std::vector<FallbackNode> candidates;
  for (const JSONNode& n : nodes) {
    if (n.Sources.empty() || !needsFallbackSQL(n.ID, n.Name, n.Type, n.Sources, n.Details).first) continue;
    auto details = WholeDetails(n);
    if (!details) return details.error();
    candidates.push_back(FallbackNode{n.ID, n.Name, n.Type, n.Sources, std::move(*details)});
  }
  if (candidates.empty()) return std::map<std::string, std::string>();
  // The records are sent only to a provider: without one the document is
  // not read a second time.
  json::Value actions = json::Value::array();
  if (provider)
    for (json::Value& a : RawActions(document)) actions.push_back(std::move(a));
  auto resolved = resolveFallbackSQLForNodes(candidates, actions, provider, out, err);
  if (!resolved) return resolved.error();
  return std::move(resolved->SQL);
}

}  // namespace

Result<std::string> JSONToGo(const std::string& documentPath, const std::string& outputDir,
                             NodeSchemaProvider* provider, std::ostream& out, std::ostream& err, OutputDir kind) {
  auto data = fsutil::ReadFile(documentPath);
  if (!data) return Error::Wrap("无法读取 JSON 文件", data.error());
  auto decoded = DecodeETLFlow(*data);
  if (!decoded) return Error::Wrap("无法解析 JSON", decoded.error());
  // The text is read again only for the raw records sent to a provider:
  // without one it goes now, before what the next steps build (swapped
  // out: a string assigned an empty one keeps its storage).
  if (!provider) std::string().swap(*data);
  ETLFlow& flow = *decoded;
  if (flow.Platform != "bi" && flow.Platform != "workflow")
    return Error::New(
        fmt::Sprintf("只支持 platform 为 'bi' 或 'workflow' 的 JSON 文件，当前 platform 为: '%s'", flow.Platform));
  if (!flow.OtherFields.is_object()) flow.OtherFields = json::Value::object();
  flow.OtherFields["platform"] = flow.Platform;

  if (Error e = SaveMetaJSON(outputDir, kind, flow.OtherFields, flow.Meta)) return Error::Wrap("保存 meta.json 失败", e);
  if (Error e = ValidateNodeIDs(flow.Meta)) return Error::Wrap("JSON 数据校验失败", e);

  std::vector<JSONNode> kept = DropDataExploration(std::move(flow.Meta), out, err);
  if (Error e = CheckNodeNames(kept)) return Error::Wrap("JSON 数据校验失败", e);
  auto ordered = TopologicalSort(std::move(kept));
  if (!ordered) return Error::Wrap("ETL 图中存在循环或依赖错误", ordered.error());

  SQLFileTable sqlFiles;
  for (const JSONNode& n : *ordered) {
    if (n.Type != "SQL_SCRIPT") continue;
    std::string sql = TextOf(n.Details, "sql");
    if (sql.empty()) continue;
    std::string file = "node_" + ExtractIDNumber(n.ID) + ".sql";
    std::string path = fsutil::Join({outputDir, file});
    sqlFiles[n.ID] = file;
    if (Error e = WriteSideFile(path, sql, kind))
      return Error::Wrap(fmt::Sprintf("无法写入 SQL 文件 %s", path), e);
  }

  auto fallback = ResolveFallbackSQL(*ordered, *data, provider, out, err);
  if (!fallback) return fallback.error();
  // Nothing reads the document's text from here on.
  std::string().swap(*data);
  for (const auto& [id, sql] : *fallback) {
    std::string file = "node_" + ExtractIDNumber(id) + ".sql";
    std::string path = fsutil::Join({outputDir, file});
    if (Error e = WriteSideFile(path, sql, kind))
      return Error::Wrap(fmt::Sprintf("无法写入 fallback SQL 文件 %s", path), e);
    sqlFiles[id] = file;
  }

  auto script = GenerateScript(*ordered, sqlFiles, flow.OtherFields, outputDir, kind, out);
  if (!script) return Error::Wrap("生成AST失败", script.error());
  // What is left of the nodes and the document is kept to the end.
  lifetime::KeepUntilExit(flow);
  lifetime::KeepUntilExit(*ordered);
  return script;
}

}  // namespace drovan::runner::importer
