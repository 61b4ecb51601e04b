// Fallback SQL of joins: column joins as one chain of JOIN clauses, row
// fusion as one SELECT per source combined with UNION ALL or UNION.
#include <map>
#include <set>

#include "base/fmt/format.h"
#include "base/text/strings.h"
#include "internal/runner/importer/fallback/fallback.h"
#include "internal/runner/importer/fallback/read.h"

namespace drovan::runner::importer {

using namespace fallback;

// Produces the SQL of a join node in one of two shapes. For column joins, generateMultiJoinSQL
// merges the configured pairs into steps, gives each node an alias and appends one JOIN clause
// after another, turning a join around when its left node is the new one. For row fusion it fixes
// one common column list and writes a SELECT per source against it. Join types pass through
// normalizeJoinType first, because the two functions after it expect its canonical names.
Result<std::string> normalizeJoinType(const std::string& joinType) {
  std::string t = text::ToUpper(joinType);
  if (t == "INNER") return std::string("INNER");
  if (t == "LEFT" || t == "LEFT_OUTER") return std::string("LEFT_OUTER");
  if (t == "RIGHT" || t == "RIGHT_OUTER") return std::string("RIGHT_OUTER");
  if (t == "FULL" || t == "OUTER" || t == "FULL_OUTER") return std::string("FULL_OUTER");
  // An empty type also ends here: no default is assumed, since the choice decides which rows
  // survive.
  return fmt::Errorf(
      "不支持的 JOIN 类型 '%s'（支持 INNER/LEFT_OUTER/RIGHT_OUTER/FULL_OUTER）；请先在页面确认该 JOIN 节点配置，或改用 SQL 节点表达",
      joinType);
}

// Takes the canonical names. A bare LEFT would fall through to a plain JOIN here, which is why
// generateMultiJoinSQL normalizes before it stores the type.
std::string mapJoinType(const std::string& joinType) {
  std::string t = text::ToUpper(joinType);
  if (t == "LEFT_OUTER") return "LEFT JOIN";
  if (t == "RIGHT_OUTER") return "RIGHT JOIN";
  if (t == "FULL_OUTER" || t == "OUTER") return "FULL OUTER JOIN";
  return "JOIN";
}

// Gives the type that keeps the same rows once the two sides are swapped. INNER and FULL_OUTER are
// symmetric and come back unchanged.
std::string reverseJoinType(const std::string& joinType) {
  if (joinType == "LEFT_OUTER") return "RIGHT_OUTER";
  if (joinType == "RIGHT_OUTER") return "LEFT_OUTER";
  return joinType;
}

namespace fallback {

namespace {

// One join step: an ordered pair of nodes with the conditions collected from all columnFuses
// entries for that pair.
struct mergedFuse {
  std::string leftKey, rightKey, joinType;
  std::vector<std::pair<std::string, std::string>> predicates;
};

// Builds the SELECT list from selectedColumns, leaving out ignored and nameless entries. If
// nothing remains, the result is *, so the statement stays valid.
std::string buildJoinColumnSelection(const json::Value& config, const std::map<std::string, std::string>& aliases) {
  std::vector<std::string> items;
  for (const json::Value* col : objects(config, "selectedColumns")) {
    std::string name = TextOf(*col, "name");
    if (FlagOf(*col, "isIgnored") || name.empty()) continue;
    std::string item = sqlEscapeIdent(name);
    // The alias tells apart equal column names from different nodes. A dsKey that takes no part in
    // the join leaves the column unqualified.
    if (auto it = aliases.find(TextOf(*col, "dsKey")); it != aliases.end()) item = it->second + "." + item;
    std::string newName = TextOf(*col, "newName");
    // An AS is written only for a real rename: id with newName uid gives t1.`id` AS `uid`.
    if (!newName.empty() && newName != name) item += " AS " + sqlEscapeIdent(newName);
    items.push_back(item);
  }
  return items.empty() ? "*" : joinList(items);
}

// Chooses the columns that the branches of a row fusion share. INCLUDE_ALL takes the union by
// name, INCLUDE_FROM the columns of one source, and any other type the names common to the
// sources. At least one source is required because front() is read; the caller checks that.
std::vector<SchemaField> resolveUnionBaseColumns(const std::vector<std::string>& sources, const SchemaTable& schemas,
                                                 const std::string& unionType, const json::Value& config) {
  if (schemas.empty()) return {};
  auto schemaOf = [&](const std::string& id) {
    auto it = schemas.find(id);
    return it == schemas.end() ? std::vector<SchemaField>{} : it->second;
  };
  if (unionType == "INCLUDE_ALL") {
    std::vector<SchemaField> out;
    std::set<std::string> seen;
    // The first source that has a name decides its position and its type.
    for (const std::string& s : sources)
      for (const SchemaField& f : schemaOf(s))
        if (seen.insert(f.Name).second) out.push_back(f);
    return out;
  }
  if (unionType == "INCLUDE_FROM") {
    std::string from = TextOf(config, "schemaSource");
    // Without a schemaSource the first upstream node sets the columns.
    if (from.empty()) from = sources.front();
    return schemaOf(from);
  }
  // The intersection keeps the first source's order and types. For sources (id, city) and (city,
  // age) it is city alone. A source without a known schema empties it, and the caller then reports
  // an error.
  std::vector<SchemaField> out;
  for (const SchemaField& f : schemaOf(sources.front())) {
    bool shared = true;
    for (size_t i = 1; i < sources.size() && shared; i++) {
      bool found = false;
      for (const SchemaField& g : schemaOf(sources[i])) found |= g.Name == f.Name;
      shared = found;
    }
    if (shared) out.push_back(f);
  }
  return out;
}

Result<std::string> generateRowFusionSQL(const json::Value& config, const SchemaTable& schemas,
                                         const FallbackNode& node) {
  if (node.sources.empty()) return fmt::Errorf("ROW fusion node %s has no sources", node.id);
  std::string unionType = TextOf(config, "unionType");
  if (unionType.empty()) unionType = "INCLUDE_FROM";
  std::vector<SchemaField> base = resolveUnionBaseColumns(node.sources, schemas, unionType, config);
  // Without base columns the branches would have empty SELECT lists, so generation stops here.
  if (base.empty()) return fmt::Errorf("ROW fusion node %s: 无法确定基准列结构（需要上游 schema）", node.id);
  std::vector<std::string> branches;
  for (size_t i = 0; i < node.sources.size(); i++) {
    std::set<std::string> present;
    if (auto it = schemas.find(node.sources[i]); it != schemas.end())
      for (const SchemaField& f : it->second) present.insert(f.Name);
    std::vector<std::string> items;
    // SQL unions match columns by position, so each branch lists the base columns in the same
    // order. With base id, city and a second source holding just id, that branch is SELECT `id`,
    // CAST(NULL AS STRING) AS `city` FROM input2.
    for (const SchemaField& f : base) {
      items.push_back(present.count(f.Name) ? sqlEscapeIdent(f.Name)
                                            : sparkCastNull(f.FdType) + " AS " + sqlEscapeIdent(f.Name));
    }
    // Input numbers start at 1 and follow the order of node.sources.
    branches.push_back(fmt::Sprintf("SELECT %s FROM input%d", joinList(items), i + 1));
  }
  // Duplicate rows are removed for UNION_DISTINCT alone; the other types keep them.
  return joinList(branches, unionType == "UNION_DISTINCT" ? " UNION " : " UNION ALL ");
}

}  // namespace

Result<std::string> generateMultiJoinSQL(const SchemaTable& schemas, const FallbackNode& node) {
  const json::Value* config = MemberOf(node.details, "dataFusion");
  if (!config) return fmt::Errorf("JOIN_DATA node %s missing dataFusion", node.id);
  if (!config->is_object()) return fmt::Errorf("JOIN_DATA node %s dataFusion is not a map", node.id);
  // Row fusion branches off before the columnFuses check because it does not use that list.
  if (TextOf(*config, "fusionType") == "ROW") return generateRowFusionSQL(*config, schemas, node);
  if (!nonEmptyArray(*config, "columnFuses")) return fmt::Errorf("JOIN_DATA node %s has no columnFuses", node.id);

  std::map<std::string, std::string> upstream;
  // Ties a node id to its input table by position; the ON conditions use the short aliases
  // assigned later instead.
  for (size_t i = 0; i < node.sources.size(); i++) upstream[node.sources[i]] = fmt::Sprintf("input%d", i + 1);

  std::vector<mergedFuse> steps;
  std::map<std::string, size_t> byPair;
  for (const json::Value* fuse : objects(*config, "columnFuses")) {
    std::string left = TextOf(*fuse, "leftKey"), right = TextOf(*fuse, "rightKey");
    std::string pair = left + "|" + right;
    // Several entries for the same ordered pair become one step whose conditions are joined with
    // AND. The first entry sets the join type; the types of later ones are not read.
    auto it = byPair.find(pair);
    if (it == byPair.end()) {
      Result<std::string> jt = normalizeJoinType(TextOf(*fuse, "joinType"));
      if (!jt.ok()) return fmt::Errorf("节点 '%s' SQL fallback 生成失败: %w", node.name, jt.error());
      it = byPair.emplace(pair, steps.size()).first;
      steps.push_back(mergedFuse{left, right, *jt, {}});
    }
    for (const json::Value* p : objects(*fuse, "predicates")) {
      std::string lc = TextOf(*p, "leftColumn"), rc = TextOf(*p, "rightColumn");
      if (!lc.empty() && !rc.empty()) steps[it->second].predicates.push_back({lc, rc});
    }
  }
  // The earlier check accepts any non-empty array, so one without object elements is caught here,
  // before a FROM without tables could be written.
  if (steps.empty()) return fmt::Errorf("JOIN_DATA node %s has no columnFuses", node.id);

  std::map<std::string, std::string> aliases;
  int counter = 0;
  for (const mergedFuse& s : steps) {
    for (const std::string* key : {&s.leftKey, &s.rightKey}) {
      // This check also guards the upstream[...] lookups below, which would otherwise insert an
      // empty table name for an unknown key.
      if (!upstream.count(*key))
        return fmt::Errorf("JOIN_DATA node %s: 连接的节点 '%s' 不是该节点的上游节点", node.id, *key);
      // Aliases follow first appearance: steps A-B and B-C give A t1, B t2 and C t3.
      if (!aliases.count(*key)) aliases[*key] = fmt::Sprintf("t%d", ++counter);
    }
  }

  std::set<std::string> joined;
  std::vector<std::string> clauses;
  for (size_t i = 0; i < steps.size(); i++) {
    const mergedFuse& s = steps[i];
    const std::string& la = aliases[s.leftKey];
    const std::string& ra = aliases[s.rightKey];
    std::vector<std::string> conds;
    for (const auto& [l, r] : s.predicates)
      conds.push_back(la + "." + sqlEscapeIdent(l) + " = " + ra + "." + sqlEscapeIdent(r));
    // The clause is written with ON in any case; without conditions, 1 = 1 matches every pair of
    // rows.
    std::string on = conds.empty() ? "1 = 1" : joinList(conds, " AND ");
    // The first step names both tables. Later steps add one table to the chain, and joined records
    // which nodes are already in it.
    if (i == 0) {
      clauses.push_back(upstream[s.leftKey] + " " + la + " " + mapJoinType(s.joinType) + " " + upstream[s.rightKey] +
                        " " + ra + " ON " + on);
      joined.insert(s.leftKey);
      joined.insert(s.rightKey);
    } else if (joined.count(s.rightKey) && !joined.count(s.leftKey)) {
      clauses.push_back(mapJoinType(reverseJoinType(s.joinType)) + " " + upstream[s.leftKey] + " " + la + " ON " + on);
      joined.insert(s.leftKey);
    } else if (!joined.count(s.rightKey)) {
      clauses.push_back(mapJoinType(s.joinType) + " " + upstream[s.rightKey] + " " + ra + " ON " + on);
      joined.insert(s.rightKey);
    } else if (!s.predicates.empty()) {
      // Both nodes are in the chain already: the conditions have no clause
      // to go into, and leaving them out would join on fewer keys.
      return fmt::Errorf("JOIN_DATA node %s: 节点 '%s' 与 '%s' 之间的连接条件无法写入 SQL（两者已在前面的连接中）",
                         node.id, s.leftKey, s.rightKey);
    }
  }
  return "SELECT " + buildJoinColumnSelection(*config, aliases) + " FROM " + joinList(clauses, " ");
}

}  // namespace fallback
}  // namespace drovan::runner::importer
