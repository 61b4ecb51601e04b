// Fallback SQL over the first source: column rewrites, collapse, uncollapse
// and sorting.
#include <functional>
#include <set>

#include "base/fmt/format.h"
#include "base/text/strings.h"
#include "internal/runner/importer/fallback/fallback.h"
#include "internal/runner/importer/fallback/read.h"

namespace drovan::runner::importer::fallback {

namespace {

// Every column of the first source, `rewrite` giving the item of the
// target column; `extra` is appended when not empty.
Result<std::string> rewriteColumns(const SchemaTable& schemas, const FallbackNode& node, const std::string& target,
                                   const std::function<std::string(const std::string&)>& rewrite,
                                   const std::string& extra = "") {
  // The columns are listed one by one so that the target can change in place while its position
  // and the other columns stay as they are. That needs the schema, so an unknown or empty one is
  // an error. With columns id, name and target name, the list is `id` followed by whatever rewrite
  // returns.
  std::vector<SchemaField> schema = firstSourceSchema(schemas, node);
  if (schema.empty()) return fmt::Errorf("%s node %s: 无法获取上游 schema（需要 BI API）", node.type, node.id);
  std::vector<std::string> items;
  // The match is exact and case-sensitive. If no column has the target name, rewrite is not
  // called.
  for (const SchemaField& f : schema) items.push_back(f.Name == target ? rewrite(f.Name) : sqlEscapeIdent(f.Name));
  if (!extra.empty()) items.push_back(extra);
  return "SELECT " + joinList(items) + " FROM input1";
}

}  // namespace

// Casts one column and gives the result its old name, so later nodes still find it. The type goes
// through fdTypeToSparkType, where an unknown name means STRING.
Result<std::string> generateSetColumnTypeSQL(const SchemaTable& schemas, const FallbackNode& node) {
  std::string column = TextOf(node.details, "columnName"), type = TextOf(node.details, "columnType");
  if (column.empty() || type.empty())
    return fmt::Errorf("SET_COLUMN_TYPE node %s missing columnName or columnType", node.id);
  // Capturing by reference works because rewriteColumns calls the lambda before it returns and
  // does not keep it.
  return rewriteColumns(schemas, node, column, [&](const std::string& name) {
    return "CAST(" + sqlEscapeIdent(name) + " AS " + fdTypeToSparkType(type) + ") AS " + sqlEscapeIdent(name);
  });
}

// Substitutes text within one column through SQL REPLACE, which changes each occurrence inside a
// value and not just whole values. An empty toText deletes the matched text.
Result<std::string> generateReplaceTextSQL(const SchemaTable& schemas, const FallbackNode& node) {
  std::string column = TextOf(node.details, "columnName");
  if (column.empty()) return fmt::Errorf("REPLACE_TEXT node %s missing columnName", node.id);
  // Both texts are escaped before they are put between single quotes in the lambda; unescaped, a
  // quote in them would end the literal.
  std::string from = escapeSQLString(TextOf(node.details, "fromText"));
  std::string to = escapeSQLString(TextOf(node.details, "toText"));
  return rewriteColumns(schemas, node, column, [&](const std::string& name) {
    return "REPLACE(" + sqlEscapeIdent(name) + ", '" + from + "', '" + to + "') AS " + sqlEscapeIdent(name);
  });
}

// Overwrites a column with one constant for all rows; the old values are not read.
Result<std::string> generateSetColumnValueSQL(const SchemaTable& schemas, const FallbackNode& node) {
  std::string column = TextOf(node.details, "columnName");
  if (column.empty()) return fmt::Errorf("SET_COLUMN_VALUE node %s missing columnName", node.id);
  std::string literal = "NULL";
  if (const json::Value* value = ObjectOf(node.details, "value")) {
    // The text sits one level down, in value.value. A string becomes a literal, and an empty
    // string gives '' and not NULL. A missing member or one of another kind leaves NULL.
    if (const json::Value* inner = MemberOf(*value, "value"); inner && inner->is_string())
      literal = "'" + escapeSQLString(inner->get<std::string>()) + "'";
  }
  return rewriteColumns(schemas, node, column,
                        [&](const std::string& name) { return literal + " AS " + sqlEscapeIdent(name); });
}

Result<std::string> generateAddConstantsSQL(const SchemaTable& schemas, const FallbackNode& node) {
  std::string column = TextOf(node.details, "newColumnName");
  if (column.empty()) return fmt::Errorf("ADD_CONSTANTS node %s missing newColumnName", node.id);
  // The constant is written as a string literal even when it looks like a number: 5 becomes '5'. A
  // missing value gives ''.
  std::string extra = "'" + escapeSQLString(TextOf(node.details, "newColumnValue")) + "' AS " + sqlEscapeIdent(column);
  // Every column passes unchanged; the new one is appended.
  return rewriteColumns(schemas, node, column, sqlEscapeIdent, extra);
}

// Turns columns into rows: one SELECT per collapsed column, each yielding the column's label and
// its value, combined with UNION ALL so that equal rows are kept.
Result<std::string> generateCollapseColumnsSQL(const SchemaTable& schemas, const FallbackNode& node) {
  if (!nonEmptyArray(node.details, "columns"))
    return fmt::Errorf("COLLAPSE_COLUMNS node %s has no columns to collapse", node.id);
  struct collapseCol {
    std::string name, newName;
  };
  std::vector<collapseCol> cols;
  // The vector keeps the order and labels for the branches, while the set answers which schema
  // columns to leave out of the kept ones.
  std::set<std::string> collapsed;
  for (const json::Value* c : objects(node.details, "columns")) {
    std::string name = TextOf(*c, "name");
    if (name.empty()) continue;
    std::string label = TextOf(*c, "newName");
    // The label is the text stored in the dimension column; the source name stands in when no
    // newName is given.
    cols.push_back({name, label.empty() ? name : label});
    collapsed.insert(name);
  }
  // A non-empty array may still hold no named column, and then there would be no branch to write.
  if (cols.empty()) return fmt::Errorf("COLLAPSE_COLUMNS node %s has no valid columns", node.id);
  std::string dim = TextOf(node.details, "dimName"), metric = TextOf(node.details, "metricName");
  if (dim.empty()) dim = "dimension";
  if (metric.empty()) metric = "metric";

  // Without a schema the other columns cannot be told apart, so * passes them all, the collapsed
  // ones included. With a schema the collapsed ones are left out.
  std::string kept = "*, ";
  if (std::vector<SchemaField> schema = firstSourceSchema(schemas, node); !schema.empty()) {
    std::vector<std::string> names;
    for (const SchemaField& f : schema)
      if (!collapsed.count(f.Name)) names.push_back(sqlEscapeIdent(f.Name));
    // When every column is collapsed nothing is kept, and the separating comma has to go as well.
    kept = names.empty() ? "" : joinList(names) + ", ";
  }
  std::vector<std::string> branches;
  // Null cells produce no row. For id=1, q1=5, q2=NULL with q1 and q2 collapsed, the output is the
  // single row 1, 'q1', 5.
  for (const collapseCol& c : cols) {
    branches.push_back("SELECT " + kept + "'" + escapeSQLString(c.newName) + "' AS " + sqlEscapeIdent(dim) + ", " +
                       sqlEscapeIdent(c.name) + " AS " + sqlEscapeIdent(metric) + " FROM input1 WHERE " +
                       sqlEscapeIdent(c.name) + " IS NOT NULL");
  }
  return joinList(branches, " UNION ALL ");
}

// Turns rows into columns with PIVOT: column holds the values that become column names, and
// aggrColumn supplies the cells. In Spark the input columns named in neither place act as grouping
// keys.
Result<std::string> generateUncollapseColumnsSQL(const FallbackNode& node) {
  std::string column = TextOf(node.details, "column"), aggrColumn = TextOf(node.details, "aggrColumn");
  if (column.empty() || aggrColumn.empty())
    return fmt::Errorf("UNCOLLAPSE_COLUMNS node %s missing column or aggrColumn", node.id);
  if (!nonEmptyArray(node.details, "fields"))
    return fmt::Errorf("UNCOLLAPSE_COLUMNS node %s has no pivot fields", node.id);
  std::vector<std::string> items;
  for (const json::Value* f : objects(node.details, "fields")) {
    std::string key = TextOf(*f, "keyValue");
    if (key.empty()) continue;
    std::string target = TextOf(*f, "targetName");
    // The key is data and is escaped as a literal, while the target is a column name and is quoted
    // as an identifier. Without a targetName the key names the column too.
    items.push_back("'" + escapeSQLString(key) + "' AS " + sqlEscapeIdent(target.empty() ? key : target));
  }
  if (items.empty()) return fmt::Errorf("UNCOLLAPSE_COLUMNS node %s has no valid pivot values", node.id);
  std::string fn = text::ToUpper(TextOf(node.details, "aggrType"));
  // The default here is MAX, unlike mapAggrType, where an empty type means a sum.
  if (fn.empty()) fn = "MAX";
  // A distinct count stays distinct: PIVOT takes COUNT(DISTINCT ...) as well.
  std::string distinct = fn == "CNT_DISTINCT" ? "DISTINCT " : "";
  // The order matters: distinct is taken from fn above, and after this line both kinds of count
  // read COUNT.
  if (fn == "CNT" || fn == "CNT_DISTINCT") fn = "COUNT";
  if (fn == "NUL") fn = "MAX";
  // The function name is written as it is: only a plain word may go there.
  if (!plainWord(fn))
    return fmt::Errorf("UNCOLLAPSE_COLUMNS node %s: 聚合类型 %q 不是由字母、数字和下划线组成的函数名",
                       node.id, TextOf(node.details, "aggrType"));
  // For CNT_DISTINCT of uid by city with key a and target A, the clause is PIVOT (COUNT(DISTINCT
  // `uid`) FOR `city` IN ('a' AS `A`)).
  return "SELECT * FROM input1 PIVOT (" + fn + "(" + distinct + sqlEscapeIdent(aggrColumn) + ") FOR " + sqlEscapeIdent(column) +
         " IN (" + joinList(items) + "))";
}

// Sorts by the specs in array order, the first being the main key. Entries that name no column are
// skipped, and it is an error if none is left.
Result<std::string> generateSortRowsSQL(const FallbackNode& node) {
  if (!nonEmptyArray(node.details, "sortSpecs")) return fmt::Errorf("SORT_ROWS node %s has no sortSpecs", node.id);
  std::vector<std::string> items;
  for (const json::Value* s : objects(node.details, "sortSpecs")) {
    // The column may be given under either member; column takes precedence over name.
    std::string column = TextOf(*s, "column");
    if (column.empty()) column = TextOf(*s, "name");
    if (column.empty()) continue;
    // Either sign of descending order is enough, so order ASC together with desc true sorts
    // descending. With neither, the order is ascending.
    bool desc = text::ToUpper(TextOf(*s, "order")) == "DESC" || FlagOf(*s, "desc");
    items.push_back(sqlEscapeIdent(column) + (desc ? " DESC" : " ASC"));
  }
  if (items.empty()) return fmt::Errorf("SORT_ROWS node %s has no valid sort columns", node.id);
  return "SELECT * FROM input1 ORDER BY " + joinList(items);
}

}  // namespace drovan::runner::importer::fallback
