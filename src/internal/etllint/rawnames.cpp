// Raw field name references: a downstream node that names an upstream field
// by its raw name where the platform hands it on under its display name.
#include "base/regex/regex.h"
#include "internal/etllint/internal.h"

namespace drovan::etllint {

namespace {

std::string quoteMeta(const std::string& s) { return regex::QuoteMeta(s); }

// A pattern that does not compile counts as no match, so it leads to no finding of its own.
bool matches(const std::string& pattern, const std::string& text) {
  Result<regex::Regexp> re = regex::Regexp::Compile(pattern);
  return re.ok() && re->MatchString(text);
}

}  // namespace

// Records a field only when it is handed on under another name: name "amt" with alias "金额" gives
// amt -> 金额, while a field with no display name, or with an equal one, is left out. A later entry
// with the same raw name replaces the earlier one, also across calls on the same map.
void addFieldAliases(AliasMap& m, const json::Value* value) {
  for (const json::Value* f : objectArray(value)) {
    std::string raw = json::FirstTextOf(*f, {"name"}, json::Trim::kKeep);
    std::string display = json::FirstTextOf(*f, {"alias", "displayName", "showName"}, json::Trim::kKeep);
    if (!raw.empty() && !display.empty() && raw != display) m[raw] = display;
  }
}

// Keyed by dataset id; collectFieldAliasesByNode turns this into entries for the input nodes that
// read the dataset.
AliasMaps collectInputFieldAliases(const json::Value& doc) {
  AliasMaps out;
  for (const json::Value* entry : objectArray(MemberOf(doc, "inputs"))) {
    std::string ds = TextOf(*entry, "dsId");
    if (ds.empty()) continue;
    AliasMap m;
    addFieldAliases(m, MemberOf(*entry, "fields"));
    if (!m.empty()) out[ds] = std::move(m);
  }
  return out;
}

// Keyed by node id, so a downstream node finds the names by looking up its sources. Nodes that
// rename nothing get no entry.
AliasMaps collectFieldAliasesByNode(const json::Value& doc, const std::vector<const json::Value*>& nodes) {
  AliasMaps byDataset = collectInputFieldAliases(doc);
  AliasMaps out;
  for (const json::Value* n : nodes) {
    std::string id = TextOf(*n, "id");
    if (id.empty()) continue;
    AliasMap m;
    addFieldAliases(m, MemberOf(*n, "fields"));
    addFieldAliases(m, MemberOf(*n, "columns"));
    if (TextOf(*n, "type") == "INPUT_DATASET") {
      // The document's inputs are applied after the node's own fields and columns, so where both
      // name a display form for the same raw field, the one from inputs wins.
      auto it = byDataset.find(TextOf(*n, "inputDsId"));
      if (it != byDataset.end())
        for (const auto& [raw, display] : it->second) m[raw] = display;
    }
    if (!m.empty()) out[id] = std::move(m);
  }
  return out;
}

// Searches the text of the SQL without parsing it. A field in backquotes is found with exact case,
// whatever stands before it. The patterns then accept, in any case, the field after the input name
// or on its own between characters that cannot continue an ASCII identifier: "amt" is found in
// SUM(amt) but not in amt_total.
bool sqlReferencesField(const std::string& sql, const std::string& input, const std::string& field) {
  if (field.empty()) return false;
  if (sql.find("`" + field + "`") != std::string::npos) return true;
  // Names are data and may hold characters such as "(" or "."; they are quoted so that the
  // patterns take them literally.
  std::string in = quoteMeta(input);
  std::string f = quoteMeta(field);
  return matches("(?i)\\b" + in + "\\b\\s*\\.\\s*" + f + "\\b", sql) ||
         matches("(?i)\\b" + in + "\\b\\s*\\.\\s*`" + f + "`", sql) ||
         matches("(?i)(^|[^A-Za-z0-9_])" + f + "([^A-Za-z0-9_]|$)", sql);
}

// A formula names a field in square brackets, and the case must agree: "amt" is found in [amt]*2,
// but not in amt*2 or [AMT]*2.
bool formulaReferencesField(const std::string& expr, const std::string& field) {
  return !expr.empty() && !field.empty() && expr.find("[" + field + "]") != std::string::npos;
}

// Warns when the SQL has the raw name but not the display name of a source's field. A text with
// both, such as SELECT amt AS 金额, draws nothing, because a text search cannot tell which of them
// is the reference.
void checkSQLRawFieldNameReferences(LintResult& r, const json::Value& node, const std::string& id,
                                    const std::string& name, const std::string& sql, const AliasMaps& maps) {
  std::vector<std::string> sources = sourceIDs(node);
  for (size_t i = 0; i < sources.size(); i++) {
    auto it = maps.find(sources[i]);
    if (it == maps.end()) continue;
    // Inputs are numbered from 1 in the order of the sources: sources[0] is input1. A source
    // without renamed fields is skipped but still uses up its number.
    std::string input = "input" + std::to_string(i + 1);
    for (const auto& [raw, display] : it->second) {
      if (sqlReferencesField(sql, input, raw) && !sqlReferencesField(sql, input, display)) {
        r.addWarning(id, name, "SQL_SCRIPT",
                     "SQL 可能引用了上游字段原始名 '" + raw + "'，但该字段在新版 ETL 中会以展示名/alias '" + display +
                         "' 进入算子；请改用展示名，或确认当前 ETL 版本和上游输出列名");
      }
    }
  }
}

// Compares the fields a node refers to with the renamed fields of its first source; further
// sources are not looked at. Each node type keeps its references in members of its own, hence the
// branches below, and a type without a branch draws nothing.
void checkRawFieldNameReferences(LintResult& r, const json::Value& node, const std::string& id,
                                 const std::string& name, const std::string& type, const AliasMaps& maps) {
  std::vector<std::string> sources = sourceIDs(node);
  if (sources.empty()) return;
  auto mit = maps.find(sources[0]);
  if (mit == maps.end() || mit->second.empty()) return;
  const AliasMap& aliases = mit->second;

  // The whole reference must equal a raw name. With amt -> 金额, a reference to "amt" warns, while
  // "金额" and "amt2" do not.
  auto test = [&](const char* label, const std::string& field) {
    if (field.empty()) return;
    auto a = aliases.find(field);
    if (a == aliases.end() || a->second == field) return;
    r.addWarning(id, name, type,
                 std::string(label) + " 引用了上游字段原始名 '" + field + "'，但新版 ETL 默认以展示名/alias '" +
                     a->second + "' 作为算子列名；请改用展示名，或确认当前节点输入列名");
  };
  // For lists of objects that hold the field name under `key`; `texts` below is for lists of plain
  // strings. A new branch must pick the one that fits the member's shape, because each reader
  // drops elements of the other kind and would then find nothing.
  auto names = [&](const json::Value* list, const char* key, const char* label) {
    for (const json::Value* o : objectArray(list)) test(label, json::FirstTextOf(*o, {key}, json::Trim::kKeep));
  };
  auto texts = [&](const json::Value* list, const char* label) {
    for (const std::string& s : stringArray(list)) test(label, s);
  };

  // The fields may stand in zoneData as well as in newDim and newMetric. Both places are read, so
  // a field named in both is reported once for each, under different labels.
  if (type == "GROUP_BY") {
    const json::Value* zone = MemberOf(node, "zoneData");
    if (zone && zone->is_object()) {
      for (const char* part : {"row", "column", "metric"}) names(MemberOf(*zone, part), "name", "分组聚合字段");
    }
    names(MemberOf(node, "newDim"), "name", "分组维度字段");
    names(MemberOf(node, "newMetric"), "name", "聚合指标字段");
  } else if (type == "VALUE_MAPPER") {
    test("值映射字段", json::FirstTextOf(node, {"column"}, json::Trim::kKeep));
  } else if (type == "SELECT_COLUMNS") {
    names(MemberOf(node, "columns"), "name", "选择列");
  } else if (type == "COMBINE_COLUMNS") {
    texts(MemberOf(node, "fields"), "合并字段");
  } else if (type == "SINGLE_VALUE_MAPPER") {
    names(MemberOf(node, "mappings"), "colName", "空值替换字段");
  } else if (type == "TRIM_COLUMNS" || type == "REMOVE_DUPLICATES") {
    texts(MemberOf(node, "columnNames"), "字段列表");
  } else if (type == "CALCULATOR") {
    // References are embedded in the formula text here, so each formula is searched for each
    // renamed field. As in the SQL check, a formula that also holds the display name is left
    // alone.
    for (const json::Value* f : objectArray(MemberOf(node, "formulas"))) {
      std::string expr = json::FirstTextOf(*f, {"expr"}, json::Trim::kKeep);
      for (const auto& [raw, display] : aliases) {
        if (formulaReferencesField(expr, raw) && !formulaReferencesField(expr, display)) {
          r.addWarning(id, name, "CALCULATOR",
                       "计算公式引用了上游字段原始名 '[" + raw + "]'，但新版 ETL 默认以展示名/alias '[" + display +
                           "]' 作为公式字段名；请改用展示名，或确认当前节点输入列名");
        }
      }
    }
  } else if (type == "FILTER_ROWS") {
    // Conditions as the script runner writes them: the field under "name",
    // compared values under "filterValue"; other writers use "columnName"
    // and "filterValues".
    for (const json::Value* c : objectArray(MemberOf(node, "conditions"))) {
      test("筛选条件", json::FirstTextOf(*c, {"columnName", "name"}, json::Trim::kKeep));
      for (const char* listKey : {"filterValues", "filterValue"}) {
        for (const json::Value* v : objectArray(MemberOf(*c, listKey))) {
          // Only a compared value of type COLUMN names a field. A constant that happens to be
          // spelled like a raw name, say the text "amt", must not warn.
          if (TextOf(*v, "type") == "COLUMN") test("筛选条件右侧字段", json::FirstTextOf(*v, {"v", "value"}, json::Trim::kKeep));
        }
      }
    }
  }
}

}  // namespace drovan::etllint
