// The text forms shared by every fallback query, the dispatch by node type
// and the group-by query.
#include <set>

#include "base/fmt/format.h"
#include "base/text/strings.h"
#include "internal/runner/importer/fallback/fallback.h"
#include "internal/runner/importer/fallback/read.h"

namespace drovan::runner::importer {

using namespace fallback;

// Builds the Spark SELECT statement for one node, reading its upstream data as input1, input2 and
// so on. Control enters at generateNodeFallbackSQL, which picks a generator by the exact node type
// and passes its text or error back. The group-by generator gathers dimensions and metrics from
// the node's details, merges duplicates by name, and aggregates input1 directly or through a
// subquery that first computes row-level formulas. Names and literals go through the quoting
// helpers here before they are joined into SQL, and the generators for joins and column rewrites
// use the same helpers.
std::string sqlEscapeIdent(const std::string& name) {
  std::string out = "`";
  for (char c : name) {
    out += c;
    // A backtick inside a quoted name is written twice, otherwise it would end the identifier
    // early: a`b becomes `a``b`.
    if (c == '`') out += '`';
  }
  return out + "`";
}

// Returns the body of a literal without the surrounding quotes, which the caller adds. A backslash
// is doubled because Spark reads it as an escape character by default: a\b is written as a\\b.
std::string escapeSQLString(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '\\') out += "\\\\";
    else if (c == '\'') out += "''";
    else out += c;
  }
  return out;
}

// Matching ignores case. An unknown or empty type becomes STRING instead of an error, so callers
// have a usable type name in every case.
std::string fdTypeToSparkType(const std::string& fdType) {
  std::string t = text::ToUpper(fdType);
  if (t == "INT" || t == "INTEGER") return "INT";
  if (t == "LONG" || t == "BIGINT") return "BIGINT";
  if (t == "FLOAT") return "FLOAT";
  if (t == "DOUBLE") return "DOUBLE";
  if (t == "BOOL" || t == "BOOLEAN") return "BOOLEAN";
  if (t == "DATE") return "DATE";
  if (t == "TIMESTAMP") return "TIMESTAMP";
  return "STRING";
}

// Row fusion uses this to fill a column that one source lacks. The cast gives the placeholder the
// column's own type, so INT yields CAST(NULL AS INT) and not an untyped NULL.
std::string sparkCastNull(const std::string& fdType) { return "CAST(NULL AS " + fdTypeToSparkType(fdType) + ")"; }

// Turns an aggregation name, in either case, into a call on the quoted column. An unknown name is
// an error rather than a sum, since a guessed aggregation would yield wrong figures without
// notice.
Result<std::string> mapAggrType(const std::string& aggrType, const std::string& column) {
  std::string col = sqlEscapeIdent(column);
  std::string t = text::ToUpper(aggrType);
  // Platform forms, then the script forms of the same aggregations; no
  // type at all is the platform's default, a sum.
  if (t == "SUM" || t.empty()) return "SUM(" + col + ")";
  if (t == "AVG") return "AVG(" + col + ")";
  if (t == "MIN") return "MIN(" + col + ")";
  // MAX skips nulls, so these forms give a non-null value whenever the group holds one.
  if (t == "MAX" || t == "NUL" || t == "FIRST_NOT_NULL") return "MAX(" + col + ")";
  if (t == "CNT" || t == "COUNT") return "COUNT(" + col + ")";
  if (t == "CNT_DISTINCT" || t == "COUNT_DISTINCT") return "COUNT(DISTINCT " + col + ")";
  return fmt::Errorf("不支持的聚合类型 '%s'（列 %s）", aggrType, column);
}

// Scans once from left to right and does not look again at text it has written, so a replacement
// that contains the search text cannot cause a loop. Case folding covers the comparison; unmatched
// characters are copied as they are.
std::string caseInsensitiveReplace(const std::string& s, const std::string& oldText, const std::string& newText) {
  // An empty search text would match at each position without moving i forward, and the loop would
  // not end.
  if (oldText.empty()) return s;
  std::string out;
  size_t i = 0;
  while (i < s.size()) {
    // The length test comes first so that s[i + j] stays inside the string near its end.
    bool match = i + oldText.size() <= s.size();
    for (size_t j = 0; match && j < oldText.size(); j++)
      match = std::tolower((unsigned char)s[i + j]) == std::tolower((unsigned char)oldText[j]);
    if (match) {
      out += newText;
      i += oldText.size();
    } else {
      out += s[i++];
    }
  }
  return out;
}

// Converts [column] references to quoted identifiers, then uppercases the listed names where an
// opening parenthesis follows directly: round([price]) becomes ROUND(`price`), while "case when"
// with spaces stays as written.
std::string processFormula(const std::string& formula) {
  std::string s = formula;
  for (;;) {
    size_t open = s.find('[');
    if (open == std::string::npos) break;
    // The name ends at the first closing bracket, so each round removes one ] and the loop ends.
    // An opening bracket without a closing one is left in the text.
    size_t close = s.find(']', open);
    if (close == std::string::npos) break;
    s = s.substr(0, open) + sqlEscapeIdent(s.substr(open + 1, close - open - 1)) + s.substr(close + 1);
  }
  static const char* const kFunctions[] = {"left", "right", "substring", "concat", "upper", "lower", "trim",
                                           "length", "replace", "abs", "round", "ceil", "floor", "coalesce",
                                           "if", "case", "when", "then", "else", "end"};
  for (const char* fn : kFunctions) {
    std::string name = fn;
    s = caseInsensitiveReplace(s, name + "(", text::ToUpper(name) + "(");
  }
  return s;
}

// The comparison is case-sensitive. Group-by, sort and uncollapse take no schemas because they do
// not list the upstream columns; nodeNeedsUpstreamSchema follows the same split and has to change
// together with this table.
Result<std::string> generateNodeFallbackSQL(const SchemaTable& schemas, const FallbackNode& node) {
  const std::string& t = node.type;
  if (t == "GROUP_BY") return generateGroupBySQLAdvanced(node);
  if (t == "JOIN_DATA") return generateMultiJoinSQL(schemas, node);
  if (t == "SORT_ROWS") return generateSortRowsSQL(node);
  if (t == "REPLACE_TEXT") return generateReplaceTextSQL(schemas, node);
  if (t == "ADD_CONSTANTS") return generateAddConstantsSQL(schemas, node);
  if (t == "SET_COLUMN_TYPE") return generateSetColumnTypeSQL(schemas, node);
  if (t == "COLLAPSE_COLUMNS") return generateCollapseColumnsSQL(schemas, node);
  if (t == "SET_COLUMN_VALUE") return generateSetColumnValueSQL(schemas, node);
  if (t == "UNCOLLAPSE_COLUMNS") return generateUncollapseColumnsSQL(node);
  return fmt::Errorf("不支持的节点类型 '%s'，无法生成语义正确的 SQL", t);
}

namespace fallback {

namespace {

// One dimension or metric. Name is the key for merging and the column name inside the query;
// IsAggregated says that Formula already contains its own aggregation and must stay in the outer
// SELECT.
struct groupByField {
  std::string Name, Alias, FdType, AggrType, Formula;
  bool IsAggregated = false;
  const std::string& output() const { return Alias.empty() ? Name : Alias; }
};

void extractGroupByFields(const json::Value& obj, const char* key, std::vector<groupByField>& out) {
  if (!nonEmptyArray(obj, key)) return;
  // The braces fill the struct by position. Most members are strings, so reordering them in
  // groupByField would still compile and put values in the wrong places.
  for (const json::Value* el : objects(obj, key)) {
    out.push_back(groupByField{TextOf(*el, "name"), TextOf(*el, "alias"), TextOf(*el, "fdType"),
                               TextOf(*el, "aggrType"), TextOf(*el, "formula"), FlagOf(*el, "isAggregated")});
  }
}

// Keeps the first position of each name. A later entry replaces the whole record when it brings an
// alias and the kept one has none: amt, qty, amt with alias Total gives amt with alias Total, then
// qty. Nameless entries are dropped.
std::vector<groupByField> dedupGroupByFields(const std::vector<groupByField>& in) {
  std::vector<groupByField> out;
  std::map<std::string, size_t> at;
  for (const groupByField& f : in) {
    if (f.Name.empty()) continue;
    auto it = at.find(f.Name);
    if (it == at.end()) {
      at[f.Name] = out.size();
      out.push_back(f);
    } else if (!f.Alias.empty() && out[it->second].Alias.empty()) {
      out[it->second] = f;
    }
  }
  return out;
}

}  // namespace

Result<std::string> generateGroupBySQLAdvanced(const FallbackNode& node) {
  const json::Value* zone = MemberOf(node.details, "zoneData");
  if (!zone) return fmt::Errorf("GROUP_BY node %s missing zoneData", node.id);
  if (!zone->is_object()) return fmt::Errorf("GROUP_BY node %s zoneData is not a map", node.id);
  std::vector<groupByField> dims, metrics;
  // Fields from zoneData go in before the added ones, which sets both the column order and which
  // duplicate counts as first.
  extractGroupByFields(*zone, "row", dims);
  extractGroupByFields(node.details, "newDim", dims);
  extractGroupByFields(*zone, "metric", metrics);
  extractGroupByFields(node.details, "newMetric", metrics);
  extractGroupByFields(node.details, "newCalculationField", metrics);
  dims = dedupGroupByFields(dims);
  metrics = dedupGroupByFields(metrics);
  if (dims.empty() && metrics.empty())
    return fmt::Errorf("GROUP_BY node %s has no dimension or metric fields", node.id);

  // A subquery is needed when a formula must be evaluated per row before grouping: any dimension
  // formula, or a metric formula that is not aggregated itself.
  bool needBase = false;
  for (const auto& d : dims) needBase |= !d.Formula.empty();
  for (const auto& m : metrics) needBase |= !m.Formula.empty() && !m.IsAggregated;

  std::vector<std::string> outer, groupBy;
  for (const auto& d : dims) {
    // Dimensions are selected and grouped by name in both query shapes, because the subquery
    // exposes a computed dimension under that same name.
    outer.push_back(sqlEscapeIdent(d.Name));
    groupBy.push_back(sqlEscapeIdent(d.Name));
  }
  for (const auto& m : metrics) {
    if (!m.Formula.empty() && m.IsAggregated) {
      outer.push_back("(" + processFormula(m.Formula) + ") AS " + sqlEscapeIdent(m.output()));
      continue;
    }
    // A plain column, or a formula computed row by row in the base query
    // under the metric's name: aggregated with the metric's aggregation.
    Result<std::string> agg = mapAggrType(m.AggrType, m.Name);
    if (!agg.ok()) return fmt::Errorf("GROUP_BY node %s: %w", node.id, agg.error());
    outer.push_back(*agg + " AS " + sqlEscapeIdent(m.output()));
  }
  // Without dimensions there is no GROUP BY, and the metrics are totals over the whole input in
  // one row.
  std::string grouping = groupBy.empty() ? "" : " GROUP BY " + joinList(groupBy);
  if (!needBase) return "SELECT " + joinList(outer) + " FROM input1" + grouping;

  std::vector<std::string> inner;
  // Shared by both loops so that a name used as dimension and metric appears once in the subquery;
  // twice would make the outer reference ambiguous.
  std::set<std::string> seen;
  for (const auto& d : dims) {
    if (!seen.insert(d.Name).second) continue;
    inner.push_back(d.Formula.empty() ? sqlEscapeIdent(d.Name)
                                      : "(" + processFormula(d.Formula) + ") AS " + sqlEscapeIdent(d.Name));
  }
  for (const auto& m : metrics) {
    if (!seen.insert(m.Name).second) continue;
    bool computed = !m.Formula.empty() && !m.IsAggregated;
    inner.push_back(computed ? "(" + processFormula(m.Formula) + ") AS " + sqlEscapeIdent(m.Name)
                             : sqlEscapeIdent(m.Name));
  }
  // With dimension region and metric net as the SUM of [price]-[cost], the result is SELECT
  // `region`, SUM(`net`) AS `net` FROM (SELECT `region`, (`price`-`cost`) AS `net` FROM input1)
  // base GROUP BY `region`.
  return "SELECT " + joinList(outer) + " FROM (SELECT " + joinList(inner) + " FROM input1) base" + grouping;
}

}  // namespace fallback
}  // namespace drovan::runner::importer
