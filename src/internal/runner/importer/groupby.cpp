// Group-by and append-rows statements, and the nodes written as node files.
#include <ostream>

#include "base/fmt/format.h"
#include "base/fsutil/fsutil.h"
#include "base/text/strings.h"
#include "internal/runner/framework/enums.h"
#include "internal/runner/importer/importer.h"
#include "internal/runner/importer/internal.h"

namespace drovan::runner::importer {

using golang::Builder;
using golang::Expr;

namespace {

// The object elements of zoneData[zoneKey], then those of details[extraKey].
std::vector<const json::Value*> ZoneEntries(const json::Value& zone, const json::Value& details, const char* zoneKey,
                                            const char* extraKey) {
  // The pointers refer into the node's own JSON, so they hold only while its Details stay
  // unchanged. A missing list adds nothing, elements that are not objects are passed over without
  // an error, and an entry found in both lists is returned twice.
  std::vector<const json::Value*> out;
  for (const json::Value* l : {ListOf(zone, zoneKey), ListOf(details, extraKey)})
    if (l)
      for (const json::Value& e : *l)
        if (e.is_object()) out.push_back(&e);
  return out;
}

// A missing or non-string "fdType" counts as "STRING". Other texts are not checked here, so a type
// without a constant reaches EnumExpr and becomes a plain string literal.
std::string ColumnType(const json::Value& entry) {
  const json::Value* t = MemberOf(entry, "fdType");
  return t && t->is_string() ? t->get<std::string>() : "STRING";
}

}  // namespace

// Builds one BasicGroupBy call from the row and metric entries, and reads only the first source
// variable, which is why an empty source list is refused before anything else.
Result<Stmts> GenerateGroupByStatement(GenContext& c, const NodeInput& n) {
  Builder& b = c.b;
  const JSONNode& node = n.node;
  const json::Value& d = node.Details;
  if (n.sourceVars.empty()) return Error::New("GROUP_BY节点需要源节点");
  const json::Value* zone = MemberOf(d, "zoneData");
  if (!zone) return Error::New("GROUP_BY节点缺少zoneData字段");
  if (!zone->is_object()) return Error::New("zoneData字段格式错误");
  std::vector<Expr*> dims, metrics;
  for (const json::Value* e : ZoneEntries(*zone, d, "row", "newDim")) {
    std::string name = TextOf(*e, "name"), alias = TextOf(*e, "alias");
    Expr* type = EnumExpr(b, "FieldType", ColumnType(*e));
    // The alias form is used only for a real rename: name "city" with alias "town" gives
    // BasicGroupByColumnWithAlias, while an empty alias or "city" again gives BasicGroupByColumn.
    if (!alias.empty() && alias != name)
      dims.push_back(b.Call("BasicGroupByColumnWithAlias", {StrLit(b, name), type, StrLit(b, alias)}));
    else
      dims.push_back(b.Call("BasicGroupByColumn", {StrLit(b, name), type}));
  }
  for (const json::Value* e : ZoneEntries(*zone, d, "metric", "newMetric")) {
    std::string name = TextOf(*e, "name"), alias = TextOf(*e, "alias");
    Expr* type = EnumExpr(b, "FieldType", ColumnType(*e));
    const json::Value* aggr = MemberOf(*e, "aggrType");
    if (!aggr) return Error::New(fmt::Sprintf("GROUP_BY节点 '%s' 的聚合列 '%s' 缺少 aggrType 字段", node.Name, name));
    std::string aggrType;
    if (aggr->is_string()) {
      // The document's name is first mapped to the script's, and the mapped one is tested. The
      // test has to stand here because EnumExpr would turn an unknown value into a string literal
      // instead of failing. The message quotes the document's spelling, with the accepted names
      // joined by commas.
      aggrType = framework::AggregationTypeFromServer(aggr->get<std::string>());
      if (!framework::EnumConstName("AggregationType", aggrType).second) {
        std::string valid;
        for (const std::string& v : framework::ValidServerAggregationTypes()) valid += (valid.empty() ? "" : ", ") + v;
        return Error::New(fmt::Sprintf("GROUP_BY节点 '%s' 的聚合列 '%s' 使用了不支持的聚合类型 '%s'。支持的类型有: %s",
                                       node.Name, name, aggr->get<std::string>(), valid));
      }
    }
    Expr* aggrExpr = EnumExpr(b, "AggregationType", aggrType);
    if (!alias.empty() && alias != name)
      metrics.push_back(b.Call("BasicAggregationColumnWithAlias", {StrLit(b, name), type, aggrExpr, StrLit(b, alias)}));
    else
      metrics.push_back(b.Call("BasicAggregationColumn", {StrLit(b, name), type, aggrExpr}));
  }
  // Without row or metric entries the lists are written as empty literals, not refused.
  return Stmts{b.Define(n.var, b.Call("BasicGroupBy", {StrLit(b, node.ID), StrLit(b, node.Name), b.Name(n.sourceVars[0]),
                                                       ListLit(b, "GroupByColumn", std::move(dims)),
                                                       ListLit(b, "AggregationColumn", std::move(metrics)),
                                                       NodePosition(b, d)}))};
}

// Unlike the group-by, this passes every source to the call, in source order, and needs at least
// two of them.
Result<Stmts> GenerateAppendRowsStatement(GenContext& c, const NodeInput& n) {
  Builder& b = c.b;
  const JSONNode& node = n.node;
  if (n.sourceVars.size() < 2) return Error::New("APPEND_ROWS节点至少需要2个源节点");
  const json::Value* fusion = MemberOf(node.Details, "dataFusion");
  if (!fusion) return Error::New("APPEND_ROWS节点缺少dataFusion字段");
  if (!fusion->is_object()) return Error::New("dataFusion字段格式错误");
  const json::Value* u = MemberOf(*fusion, "unionType");
  // "INCLUDE_SHARED" stands in only when "unionType" is missing or not a string; any text that is
  // present goes on to EnumExpr as it is.
  std::string unionType = u && u->is_string() ? u->get<std::string>() : "INCLUDE_SHARED";
  std::vector<Expr*> srcs;
  for (const std::string& v : n.sourceVars) srcs.push_back(b.Name(v));
  return Stmts{b.Define(n.var, b.Call("BasicAppendRows", {StrLit(b, node.ID), StrLit(b, node.Name),
                                                          ListLit(b, "Node", std::move(srcs)),
                                                          EnumExpr(b, "UnionType", unionType),
                                                          StrLit(b, TextOf(*fusion, "schemaSource")),
                                                          NodePosition(b, node.Details)}))};
}

// Keeps the node's JSON in a file of its own and lets the script load it, so no member has to be
// translated. It relies on Details being whole by now, as GenerateScript sees to; otherwise the
// file would lack members.
Result<Stmts> GenerateLoadNodeFromFileStatement(GenContext& c, const NodeInput& n) {
  Builder& b = c.b;
  const JSONNode& node = n.node;
  // A copy, because the node is const and the typed keys, which decoding keeps out of Details, are
  // put back below.
  json::Value record = node.Details.is_object() ? node.Details : json::Value::object();
  record["id"] = node.ID;
  record["name"] = node.Name;
  record["type"] = node.Type;
  // Keeps the difference between an unset and an empty list: a missing or null "sources" is
  // written as null, a "sources" of [] as [].
  if (node.Sources.empty() && node.SourcesNull) record["sources"] = nullptr;
  else record["sources"] = node.Sources;
  std::string file = "node_" + SanitizeFilename(node.ID) + ".json";
  // The directory is used for writing only; the script gets the bare file name. CheckNodeNames
  // refuses nodes whose files would share a name, so one node does not overwrite another's.
  std::string path = fsutil::Join({c.outputDir, file});
  if (Error e = WriteSideFile(path, json::MarshalIndent(record), c.outputKind))
    return Error::Wrap(fmt::Sprintf("写入节点 JSON 文件 %s 失败", path), e);
  c.out << fmt::Sprintf("📄 为 %s 节点 '%s' 生成 JSON 文件: %s\n", node.Type, node.Name, file);
  // The file name comes first, then one argument for each source, possibly none.
  std::vector<Expr*> args = {StrLit(b, file)};
  for (const std::string& v : n.sourceVars) args.push_back(b.Name(v));
  return Stmts{b.Define(n.var, b.Call("LoadNodeFromFile", std::move(args)))};
}

}  // namespace drovan::runner::importer
