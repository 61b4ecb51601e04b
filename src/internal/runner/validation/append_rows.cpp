/*
 * Checks that columns stacked by an APPEND_ROWS node have one type across its sources.
 * ValidateAppendRowsColumnTypes gets a schema for each source from InferNodeSchema, lets
 * AppendRowsIncludedColumns pick the column names the union keeps, then groups the declared types
 * of each name. Schemas come from the node records alone, so a source whose columns cannot be
 * worked out is left out of the comparison instead of failing it. The check ends at the first null
 * source or the first column with two types.
 */
#include <algorithm>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "base/json/members.h"
#include "base/text/strings.h"
#include "internal/runner/framework/enums.h"
#include "internal/runner/framework/members.h"
#include "internal/runner/validation/validation.h"

namespace drovan::runner::validation {

namespace fw = framework;
using fw::Member;
using text::TrimSpace;

namespace {

// One column of an inferred schema. `fdType` is trimmed and upper case, and empty when the record
// gives no type; `source` is the name of the node that last produced or selected the column, and
// serves only the error text.
struct SchemaField {
  std::string name;
  std::string fdType;
  std::string source;
};
using Schema = std::vector<SchemaField>;

// Types are compared as plain text later, so " string" and "STRING" must come out the same here.
std::string NormalizeFieldType(std::string_view t) { return text::ToUpper(TrimSpace(t)); }

// The alias is looked up before the name, since later nodes refer to the column by it. A record
// without a "fields" array gives an empty schema, which still counts as a known one.
Schema SchemaFieldsFromInput(const Node& node, const json::Value& rec) {
  Schema out;
  const json::Value& list = Member(rec, "fields");
  if (!list.is_array()) return out;
  for (const json::Value& f : list) {
    if (!f.is_object()) continue;
    std::string name = json::FirstTextOf(f, {"alias", "name"}, json::Trim::kSpace);
    if (name.empty()) continue;
    out.push_back({name, NormalizeFieldType(json::FirstTextOf(f, {"type", "fdType"}, json::Trim::kSpace)), node.Name()});
  }
  return out;
}

// Builds the selection in the order of "columns", taking each type from `upstream`. The table
// points into `upstream`, so the result is collected in a separate list and the caller may assign
// it over the schema it passed in. If `upstream` holds a name twice, the later column is used.
Schema SchemaFieldsFromSelectColumns(const Node& node, const json::Value& rec, const Schema& upstream) {
  std::unordered_map<std::string, const SchemaField*> byName;
  for (const SchemaField& f : upstream) byName[f.name] = &f;
  Schema out;
  const json::Value& cols = Member(rec, "columns");
  if (!cols.is_array()) return out;
  for (const json::Value& c : cols) {
    std::string name = json::FirstTextOf(c, {"name"}, json::Trim::kSpace);
    if (name.empty()) continue;
    auto it = byName.find(name);
    // A selected column that the upstream schema lacks is dropped, not reported.
    if (it == byName.end()) continue;
    // The type survives a rename: {a, INT} with newName "b" becomes {b, INT}.
    SchemaField f = *it->second;
    std::string renamed = json::FirstTextOf(c, {"newName"}, json::Trim::kSpace);
    if (!renamed.empty()) f.name = renamed;
    f.source = node.Name();
    out.push_back(std::move(f));
  }
  return out;
}

// Gives only the columns the formulas add; the caller appends them to the upstream schema. A
// formula without a type still yields a column, with an empty type.
Schema SchemaFieldsFromFormulas(const Node& node, const json::Value& rec) {
  Schema out;
  const json::Value& formulas = Member(rec, "formulas");
  if (!formulas.is_array()) return out;
  for (const json::Value& f : formulas) {
    std::string name = json::FirstTextOf(f, {"name"}, json::Trim::kSpace);
    if (name.empty()) continue;
    out.push_back({name, NormalizeFieldType(fw::Text(f, "type")), node.Name()});
  }
  return out;
}

// The node's columns, or none when they cannot be worked out locally. A
// chain of single-source column selections and calculators is followed down
// to its first other node, then the schema is built back up; a chain that
// comes back to one of its own nodes (a cycle) gives no schema.
std::optional<Schema> InferNodeSchema(const fw::NodePtr& top) {
  std::vector<fw::NodePtr> holders;  // the selections and calculators, top first
  std::unordered_set<const Node*> seen;
  fw::NodePtr node = top;
  for (;;) {
    // A failed insert means the walk has met this node before; without this test a cycle would
    // loop for ever.
    if (!node || !seen.insert(node.get()).second) return std::nullopt;
    std::string type = node->Type();
    if (type == "INPUT_DATASET") break;
    if (type != "SELECT_COLUMNS" && type != "CALCULATOR") return std::nullopt;
    std::vector<fw::NodePtr> sources = node->Sources();
    if (sources.size() != 1) return std::nullopt;
    holders.push_back(node);
    node = sources[0];
  }
  // The loop ends normally only at an INPUT_DATASET, so `node` is the bottom of the chain here.
  Schema schema = SchemaFieldsFromInput(*node, *fw::RecordOf(*node));
  // The walk went from top to bottom, so the holders are applied in reverse: the node next to the
  // input first, `top` last.
  for (auto it = holders.rbegin(); it != holders.rend(); ++it) {
    const Node& n = **it;
    fw::RecordRef rec = fw::RecordOf(n);
    if (n.Type() == "SELECT_COLUMNS") {
      schema = SchemaFieldsFromSelectColumns(n, *rec, schema);
    } else {
      for (SchemaField& f : SchemaFieldsFromFormulas(n, *rec)) schema.push_back(std::move(f));
    }
  }
  return schema;
}

// Picks the column names to compare. With A{x, y} and B{y, z}, INCLUDE_SHARED gives y,
// INCLUDE_FROM with source A gives x and y, and any other type gives x, y and z. Every id in `ids`
// must have an entry in `schemas`, as at() throws otherwise.
std::vector<std::string> AppendRowsIncludedColumns(const std::string& unionType, const std::string& schemaSource,
                                                   const std::vector<std::string>& ids,
                                                   const std::unordered_map<std::string, Schema>& schemas) {
  // Distinct source ids per field name, names in the order first met.
  std::vector<std::string> names;
  std::unordered_map<std::string, std::unordered_set<std::string>> holders;
  for (const std::string& id : ids) {
    for (const SchemaField& f : schemas.at(id)) {
      if (f.name.empty()) continue;
      auto [it, fresh] = holders.try_emplace(f.name);
      if (fresh) names.push_back(f.name);
      // A set, so a name that occurs twice in one source's schema counts that source once.
      it->second.insert(id);
    }
  }
  std::vector<std::string> out;
  if (unionType == fw::UnionTypeINCLUDEFROM) {
    // An empty or unknown schema source selects no columns, which leaves nothing to compare.
    auto it = schemaSource.empty() ? schemas.end() : schemas.find(schemaSource);
    if (it != schemas.end())
      for (const SchemaField& f : it->second) out.push_back(f.name);
  } else if (unionType == fw::UnionTypeINCLUDESHARED) {
    for (const std::string& n : names)
      if (holders[n].size() == ids.size()) out.push_back(n);
  } else {
    out = names;
  }
  return out;
}

}  // namespace

Error ValidateAppendRowsColumnTypes(const NodeTable& nodes) {
  for (const auto& [key, node] : nodes) {
    if (!node || node->Type() != "APPEND_ROWS") continue;
    fw::RecordRef rec = fw::RecordOf(*node);
    const json::Value& fusion = Member(*rec, "dataFusion");
    std::string unionType = fw::Text(fusion, "unionType");
    if (unionType.empty()) unionType = fw::UnionTypeINCLUDESHARED;
    std::string schemaSource = fw::Text(fusion, "schemaSource");

    std::vector<std::string> ids;
    std::unordered_map<std::string, Schema> schemas;
    std::vector<fw::NodePtr> sources = node->Sources();
    for (size_t i = 0; i < sources.size(); i++) {
      if (!sources[i]) {
        return Error::New("BasicAppendRows 节点 [" + node->ID() + "] " + node->Name() + ": 第 " +
                          std::to_string(i + 1) + " 个上游节点为空（nil），请检查传入的节点变量");
      }
      std::optional<Schema> schema = InferNodeSchema(sources[i]);
      // Left out of `ids` too, so INCLUDE_SHARED means shared by the sources with a known schema.
      if (!schema) continue;
      std::string id = sources[i]->ID();
      ids.push_back(id);
      schemas[id] = std::move(*schema);
    }
    if (ids.size() < 2) continue;

    for (const std::string& column : AppendRowsIncludedColumns(unionType, schemaSource, ids, schemas)) {
      // A list and not a map, so that the message names the types in source order.
      std::vector<std::pair<std::string, std::vector<std::string>>> conflict;  // type → sources, first met first
      for (const std::string& id : ids) {
        for (const SchemaField& f : schemas[id]) {
          // A column of unknown type can neither cause nor settle a conflict.
          if (f.name != column || f.fdType.empty()) continue;
          auto it = std::find_if(conflict.begin(), conflict.end(), [&](const auto& e) { return e.first == f.fdType; });
          if (it == conflict.end()) it = conflict.insert(conflict.end(), {f.fdType, {}});
          it->second.push_back(f.source);
        }
      }
      if (conflict.size() < 2) continue;
      std::string text;
      // Sources of one type are joined by a slash, giving for example
      // "Orders/Users=INT，Calc=STRING".
      for (const auto& [type, srcs] : conflict) {
        if (!text.empty()) text += "，";
        for (size_t i = 0; i < srcs.size(); i++) text += (i ? "/" : "") + srcs[i];
        text += "=" + type;
      }
      return Error::New("BasicAppendRows 节点 [" + node->ID() + "] " + node->Name() + ": 同名列 [" + column +
                        "] 跨源类型不一致：" + text + "。请先用 Calculator/SelectColumns 统一类型或移除冲突列后再拼接");
    }
  }
  return {};
}

}  // namespace drovan::runner::validation
