// The import driver: the steps from a flow document to the script text.
#include <functional>
#include <ostream>
#include <set>
#include <unordered_set>

#include "base/fsutil/fsutil.h"
#include "base/text/format.h"
#include "golang/printer.h"
#include "internal/runner/importer/importer.h"
#include "internal/runner/importer/internal.h"

namespace drovan::runner::importer {

bool IsSupportedNodeType(const std::string& type) {
  static const std::unordered_set<std::string> native = {
      "INPUT_DATASET", "OUTPUT_DATASET",  "SQL_SCRIPT",       "CALCULATOR",        "SELECT_COLUMNS",
      "FILTER_ROWS",   "REMOVE_DUPLICATES", "JOIN_DATA",      "GROUP_BY",          "APPEND_ROWS",
      "INPUT_DATASOURCE", "OUTPUT_DATASOURCE", "INCREMENT_OUTPUT_DATASET", "TRIM_COLUMNS", "VALUE_MAPPER",
      "SINGLE_VALUE_MAPPER", "COMBINE_COLUMNS"};
  return native.count(type) > 0;
}

std::pair<bool, std::string> NeedsFallbackSQL(const JSONNode& node) {
  if (!IsSupportedNodeType(node.Type)) return {true, node.Type};
  if (node.Type == "JOIN_DATA" && node.Sources.size() > 2)
    return {true, text::Sprintf("JOIN_DATA (有%d个源)", node.Sources.size())};
  if (node.Type == "GROUP_BY" && HasAdvancedGroupBy(node.Details)) return {true, "GROUP_BY (包含高级特性)"};
  return {false, ""};
}

bool NodeNeedsUpstreamSchema(const JSONNode& node) {
  if (node.Type == "GROUP_BY" || node.Type == "SORT_ROWS" || node.Type == "UNCOLLAPSE_COLUMNS") return false;
  if (node.Type == "JOIN_DATA") {
    const json::Value* fusion = ObjectOf(node.Details, "dataFusion");
    return fusion && TextOf(*fusion, "fusionType") == "ROW";
  }
  return true;
}

namespace {

// "meta.json": the document without "meta", "inputs" entries without their
// field lists and with the extras of the input dataset nodes that read them.
Error SaveMetaJSON(const std::string& outputDir, const json::Value& otherFields, const std::vector<JSONNode>& nodes) {
  json::Value meta = otherFields.is_object() ? otherFields : json::Value::object();
  json::Value extras = json::Value::object();
  for (const JSONNode& n : nodes) {
    if (n.Type != "INPUT_DATASET") continue;
    const json::Value* ds = Member(n.Details, "inputDsId");
    if (!ds || !ds->is_string()) continue;
    json::Value extra = json::Value::object();
    for (const char* key : {"displayType", "cascadeUpdateEnabled", "preview"})
      if (const json::Value* v = Member(n.Details, key)) extra[key] = *v;
    if (!extra.empty()) extras[ds->get<std::string>()] = std::move(extra);
  }
  auto inputs = meta.find("inputs");
  if (inputs != meta.end() && inputs->is_array()) {
    json::Value list = json::Value::array();
    for (const json::Value& entry : *inputs) {
      if (!entry.is_object()) continue;
      json::Value e = entry;
      e.erase("fields");
      const json::Value* ds = Member(entry, "dsId");
      if (ds && ds->is_string()) {
        auto x = extras.find(ds->get<std::string>());
        if (x != extras.end())
          for (auto it = x->begin(); it != x->end(); ++it) e[it.key()] = it.value();
      }
      list.push_back(std::move(e));
    }
    *inputs = list.empty() ? json::Value(nullptr) : std::move(list);
  }
  if (Error e = fsutil::WriteFileAtomic(fsutil::Join({outputDir, "meta.json"}), json::MarshalIndent(meta), 0644))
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
      err << text::Sprintf("⚠️  忽略 DATA_EXPLORATION 节点 '%s' (ID: %s)\n", n.Name, n.ID);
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
  out << text::Sprintf("✅ 已移除 %d 个 DATA_EXPLORATION 节点并清理依赖关系\n", count);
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

// `actions` gives the document's raw action records, read when needed.
Result<std::map<std::string, std::string>> ResolveFallbackSQL(const std::vector<JSONNode>& nodes,
                                                               const std::function<std::vector<json::Value>()>& rawActions,
                                                               const ImportOptions& options, std::ostream& out,
                                                               std::ostream& err) {
  std::map<std::string, std::string> result;
  if (!options.fallbackSQL) return result;
  struct Entry {
    const JSONNode* node;
    std::string reason;
  };
  std::vector<Entry> entries;
  std::set<std::string> ask;
  for (const JSONNode& n : nodes) {
    auto [needs, reason] = NeedsFallbackSQL(n);
    if (!needs || n.Sources.empty()) continue;
    entries.push_back({&n, reason});
    if (NodeNeedsUpstreamSchema(n)) ask.insert(n.Sources.begin(), n.Sources.end());
  }
  if (entries.empty()) return result;
  SchemaTable schemas;
  std::vector<json::Value> actions;
  if (options.schemaProvider && !ask.empty()) actions = rawActions();
  if (options.schemaProvider && !actions.empty()) {
    for (const std::string& id : ask) {
      auto fields = options.schemaProvider->GetNodeSchema(actions, id);
      if (!fields) {
        err << text::Sprintf("⚠️  BI API 获取节点 %s schema 失败: %v\n", id, fields.error());
        continue;
      }
      if (!fields->empty()) schemas[id] = std::move(*fields);
    }
  }
  for (const Entry& e : entries) {
    FallbackInput input{*e.node, schemas, {}};
    for (const std::string& s : e.node->Sources) input.sourceStems.push_back(ExtractIDNumber(s));
    auto sql = options.fallbackSQL(input);
    if (!sql)
      return Error::Wrap(text::Sprintf("节点 '%s' (ID: %s, 类型: %s) SQL 生成失败", e.node->Name, e.node->ID, e.reason),
                         sql.error());
    result[e.node->ID] = std::move(*sql);
    out << text::Sprintf("📝 为 '%s' 本地生成 fallback SQL (节点: %s)\n", e.reason, e.node->Name);
  }
  return result;
}

}  // namespace

Result<std::string> JSONToGo(const std::string& documentPath, const std::string& outputDir, std::ostream& out,
                             std::ostream& err, const ImportOptions& options) {
  auto data = fsutil::ReadFile(documentPath);
  if (!data) return Error::Wrap("无法读取 JSON 文件", data.error());
  auto decoded = DecodeETLFlow(*data);
  if (!decoded) return Error::Wrap("无法解析 JSON", decoded.error());
  ETLFlow& flow = *decoded;
  if (flow.Platform != "bi" && flow.Platform != "workflow")
    return Error::New(
        text::Sprintf("只支持 platform 为 'bi' 或 'workflow' 的 JSON 文件，当前 platform 为: '%s'", flow.Platform));
  if (!flow.OtherFields.is_object()) flow.OtherFields = json::Value::object();
  flow.OtherFields["platform"] = flow.Platform;

  if (Error e = SaveMetaJSON(outputDir, flow.OtherFields, flow.Meta)) return Error::Wrap("保存 meta.json 失败", e);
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
    if (Error e = fsutil::WriteFileAtomic(path, sql, 0644))
      return Error::Wrap(text::Sprintf("无法写入 SQL 文件 %s", path), e);
  }

  auto fallback = ResolveFallbackSQL(
      *ordered, [&data] { return RawActions(*data); }, options, out, err);
  if (!fallback) return fallback.error();
  for (const auto& [id, sql] : *fallback) {
    std::string file = "node_" + ExtractIDNumber(id) + ".sql";
    std::string path = fsutil::Join({outputDir, file});
    if (Error e = fsutil::WriteFileAtomic(path, sql, 0644))
      return Error::Wrap(text::Sprintf("无法写入 fallback SQL 文件 %s", path), e);
    sqlFiles[id] = file;
  }

  golang::Arena arena;
  golang::Builder builder(arena);
  auto file = GenerateGoAST(builder, *ordered, sqlFiles, flow.OtherFields, outputDir, out);
  if (!file) return Error::Wrap("生成AST失败", file.error());
  return golang::PrintFile(*file);
}

}  // namespace drovan::runner::importer
