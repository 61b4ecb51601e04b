/*
 * Pins the exact SQL text that replaces nodes without a native form, one table per family:
 * grouping, joins and unions, column rewrites, pivots and sorting. Each row names a node type, its
 * details as JSON and the expected statement, or the error marked by "ERR: ". RunTable builds the
 * node, hands it to the generator with a table of upstream schemas, and compares the texts.
 * Sources appear in the SQL as input1, input2 and so on, by their place in the node's source list.
 * Passing an empty schema table shows which types can do without column lists and which must fail.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/runner/importer/fallback/fallback.h"
#include "parse_json.h"

namespace drovan::runner::importer {
namespace {

// The id id_n and the name 节点 are fixed because the expected error texts repeat them. With the
// default single source the node reads from input1.
FallbackNode Node(const std::string& type, const std::string& details,
                  std::vector<std::string> sources = {"id_a"}) {
  return FallbackNode{"id_n", "节点", type, std::move(sources), J(details)};
}

// Numbers the columns from 0 in the order given, which is also the order in which the generated
// SELECT lists name them.
std::vector<SchemaField> Cols(std::initializer_list<std::pair<const char*, const char*>> cols) {
  std::vector<SchemaField> out;
  int64_t i = 0;
  for (auto [name, type] : cols) out.push_back(SchemaField{name, type, i++, ""});
  return out;
}

// The SQL text, or "ERR: " and the error's text.
std::string Gen(const SchemaTable& schemas, const FallbackNode& node) {
  // Folds success and failure into one string, so tables can mix both kinds of row.
  Result<std::string> r = generateNodeFallbackSQL(schemas, node);
  return r.ok() ? *r : "ERR: " + r.error().Text();
}

// The type, the details as JSON text, and what Gen should return for them.
struct Case {
  std::string type, details, want;
};

// All rows of a table share the same schemas and sources. A mismatch does not stop the loop, and
// its message shows the details to tell the rows apart.
void RunTable(const SchemaTable& schemas, const std::vector<Case>& cases,
              const std::vector<std::string>& sources = {"id_a"}) {
  for (const Case& c : cases) EXPECT_EQ(Gen(schemas, Node(c.type, c.details, sources)), c.want) << c.details;
}

TEST(FallbackFrame, Helpers) {
  // A backtick inside a name is doubled, so it can't end the quoted identifier early.
  EXPECT_EQ(sqlEscapeIdent("a`b"), "`a``b`");
  EXPECT_EQ(sqlEscapeIdent(""), "``");
  // Both the quote and the backslash are doubled, as a backslash would otherwise start an escape
  // inside a Spark string literal.
  EXPECT_EQ(escapeSQLString("it's C:\\x"), "it''s C:\\\\x");
  EXPECT_EQ(escapeSQLString("plain"), "plain");
  for (const char* t : {"long", "Long", "LONG", "bigint"}) EXPECT_EQ(fdTypeToSparkType(t), "BIGINT") << t;
  // A type without a mapping of its own becomes STRING instead of an error. DECIMAL and SHORT are
  // among them, which the cast tests further down rely on.
  for (const char* t : {"DECIMAL", "STRING", "SHORT", "ARRAY", ""}) EXPECT_EQ(fdTypeToSparkType(t), "STRING") << t;
  EXPECT_EQ(fdTypeToSparkType("integer"), "INT");
  EXPECT_EQ(fdTypeToSparkType("bool"), "BOOLEAN");
  EXPECT_EQ(sparkCastNull("long"), "CAST(NULL AS BIGINT)");

  // Names match in any case. An empty one means SUM, and both NUL and FIRST_NOT_NULL turn into
  // MAX. The short forms CNT and CNT_DISTINCT give the same SQL as the long ones.
  struct {
    const char *aggr, *want;
  } aggrs[] = {{"SUM", "SUM(`c`)"}, {"avg", "AVG(`c`)"}, {"MIN", "MIN(`c`)"}, {"MAX", "MAX(`c`)"}, {"NUL", "MAX(`c`)"}, {"cnt", "COUNT(`c`)"}, {"CNT_DISTINCT", "COUNT(DISTINCT `c`)"}, {"", "SUM(`c`)"}, {"COUNT", "COUNT(`c`)"}, {"COUNT_DISTINCT", "COUNT(DISTINCT `c`)"}, {"FIRST_NOT_NULL", "MAX(`c`)"}};
  for (const auto& a : aggrs) {
    Result<std::string> r = mapAggrType(a.aggr, "c");
    ASSERT_TRUE(r.ok()) << a.aggr;
    EXPECT_EQ(*r, a.want) << a.aggr;
  }
  // An unknown aggregation is refused, and the message names the column so that the user can find
  // it.
  Result<std::string> median = mapAggrType("MEDIAN", "c");
  ASSERT_FALSE(median.ok());
  EXPECT_EQ(median.error().Text(), "不支持的聚合类型 'MEDIAN'（列 c）");

  // Brackets become backticks, and an opening bracket without its partner stays as it is. Some
  // function names are replaced as plain text together with their parenthesis, not as whole words:
  // "if(" turns into "IF(" but "if (" is left alone, and inside "nullif(" just the tail changes,
  // giving "nullIF(". Function names in Spark SQL ignore case, so the mixed spelling still calls
  // the same function.
  struct {
    const char *in, *want;
  } formulas[] = {
      {"[a b]+[c]", "`a b`+`c`"},
      {"IF([x]>0,1,0)", "IF(`x`>0,1,0)"},
      {"if([x]>0,1,0)", "IF(`x`>0,1,0)"},
      {"if ([x]>0,1,0)", "if (`x`>0,1,0)"},
      {"ltrim([s])", "lTRIM(`s`)"},
      {"nullif([s],'')", "nullIF(`s`,'')"},
      {"[a]+[b", "`a`+[b"},
      {"sum([a])/sum([b])", "sum(`a`)/sum(`b`)"},
      {"Case when [a] then 1 else 0 end", "Case when `a` then 1 else 0 end"},
  };
  for (const auto& f : formulas) EXPECT_EQ(processFormula(f.in), f.want) << f.in;
  // The search runs from the left without overlaps: the first two letters match and become X, and
  // the single a that is left no longer does.
  EXPECT_EQ(caseInsensitiveReplace("aAa", "aa", "X"), "Xa");
}

TEST(FallbackFrame, Dispatch) {
  // An unknown type is an error that quotes it. The second row shows that case matters, since
  // sort_rows is refused where SORT_ROWS has a generator.
  EXPECT_EQ(Gen({}, Node("PIVOT_MAGIC", "{}")), "ERR: 不支持的节点类型 'PIVOT_MAGIC'，无法生成语义正确的 SQL");
  EXPECT_EQ(Gen({}, Node("sort_rows", "{}")), "ERR: 不支持的节点类型 'sort_rows'，无法生成语义正确的 SQL");
}

TEST(FallbackGroupBy, Table) {
  const std::string dimRegion = R"({"name":"region"})";
  // Puts the dimensions and metrics into zoneData. The extra text lands after zoneData has been
  // closed, as further members of the details, so it has to start with a comma.
  auto zone = [](const std::string& row, const std::string& metric, const std::string& extra = "") {
    return R"({"zoneData":{"row":[)" + row + R"(],"metric":[)" + metric + "]}" + extra + "}";
  };
  // A formula on a dimension or a row-level metric is computed in an inner query named base and
  // grouped outside: left([date],4) becomes the inner column year. An aggregated calculation such
  // as sum([a])/sum([b]) needs no inner query. Repeated names are merged: a second region is
  // dropped along with its alias, while for metrics the first alias found wins, so aliases x, y
  // and none give x, and none followed by y gives y. Dimensions with an empty name are skipped,
  // and without dimensions there is no GROUP BY.
  RunTable({}, {
                   {"GROUP_BY", zone(dimRegion, R"({"name":"amount","aggrType":"SUM"})"),
                    "SELECT `region`, SUM(`amount`) AS `amount` FROM input1 GROUP BY `region`"},
                   {"GROUP_BY", zone(dimRegion, R"({"name":"amount","aggrType":"CNT_DISTINCT","alias":"total"})"),
                    "SELECT `region`, COUNT(DISTINCT `amount`) AS `total` FROM input1 GROUP BY `region`"},
                   {"GROUP_BY", zone(dimRegion, R"({"name":"amount","aggrType":"cnt","alias":"total"})"),
                    "SELECT `region`, COUNT(`amount`) AS `total` FROM input1 GROUP BY `region`"},
                   {"GROUP_BY", zone(dimRegion, R"({"name":"amount","aggrType":"NUL"})"),
                    "SELECT `region`, MAX(`amount`) AS `amount` FROM input1 GROUP BY `region`"},
                   {"GROUP_BY", zone(dimRegion, R"({"name":"amount"})"),
                    "SELECT `region`, SUM(`amount`) AS `amount` FROM input1 GROUP BY `region`"},
                   // An aggregation outside the known forms is not silently summed.
                   {"GROUP_BY", zone(dimRegion, R"({"name":"amount","aggrType":"MEDIAN"})"),
                    "ERR: GROUP_BY node id_n: 不支持的聚合类型 'MEDIAN'（列 amount）"},
                   {"GROUP_BY", zone("", R"({"name":"amount","aggrType":"SUM"})"), "SELECT SUM(`amount`) AS `amount` FROM input1"},
                   {"GROUP_BY",
                    zone(dimRegion, "", R"j(,"newCalculationField":[{"name":"ratio","formula":"sum([a])/sum([b])","isAggregated":true}])j"),
                    "SELECT `region`, (sum(`a`)/sum(`b`)) AS `ratio` FROM input1 GROUP BY `region`"},
                   {"GROUP_BY", zone(R"j({"name":"year","formula":"left([date],4)"})j", R"({"name":"amount","aggrType":"SUM"})"),
                    "SELECT `year`, SUM(`amount`) AS `amount` FROM (SELECT (LEFT(`date`,4)) AS `year`, `amount` FROM input1) base "
                    "GROUP BY `year`"},
                   // A row-level formula metric: computed in the base query, aggregated outside.
                   {"GROUP_BY",
                    zone(dimRegion, "", R"(,"newMetric":[{"name":"net","alias":"净额","formula":"[a]-[b]","aggrType":"AVG"}])"),
                    "SELECT `region`, AVG(`net`) AS `净额` FROM (SELECT `region`, (`a`-`b`) AS `net` FROM input1) base GROUP BY "
                    "`region`"},
                   {"GROUP_BY", zone(R"({"name":"region"},{"name":"region","alias":"r"},{"name":""})", R"({"name":"a`b"})"),
                    "SELECT `region`, SUM(`a``b`) AS `a``b` FROM input1 GROUP BY `region`"},
                   {"GROUP_BY", zone("", R"({"name":"m","alias":"x"},{"name":"m","alias":"y"},{"name":"m"})"),
                    "SELECT SUM(`m`) AS `x` FROM input1"},
                   {"GROUP_BY", zone("", R"({"name":"m"},{"name":"m","alias":"y"})"), "SELECT SUM(`m`) AS `y` FROM input1"},
                   {"GROUP_BY", R"({"zoneData":null})", "ERR: GROUP_BY node id_n zoneData is not a map"},
                   {"GROUP_BY", R"({"zoneData":{}})", "ERR: GROUP_BY node id_n has no dimension or metric fields"},
                   {"GROUP_BY", R"({"newDim":[{"name":"x"}]})", "ERR: GROUP_BY node id_n missing zoneData"},
               });
}

// One selected column from each of the three sources, of which only amount is renamed. It is a
// bare object member without outer braces, ready for Join to splice in.
const char kThree[] = R"("selectedColumns":[{"name":"id","dsKey":"A"},{"name":"amount","newName":"total","dsKey":"B"},
  {"name":"city","dsKey":"C"}])";

// Builds one connection with a single column pair. The arguments go into the JSON unescaped, so
// they must hold no quotes or backslashes.
std::string Fuse(const char* l, const char* r, const char* type, const char* lc, const char* rc) {
  return std::string(R"({"leftKey":")") + l + R"(","rightKey":")" + r + R"(","joinType":")" + type +
         R"(","predicates":[{"leftColumn":")" + lc + R"(","rightColumn":")" + rc + R"("}]})";
}

// Wraps the connections, separated by commas, and the selected columns into the details of a join
// node.
std::string Join(const std::string& fuses, const std::string& selected = kThree) {
  return R"({"dataFusion":{"columnFuses":[)" + fuses + "]," + selected + "}}";
}

TEST(FallbackJoin, ColumnJoinTable) {
  // The part that several rows share: the FROM clause with the first join, to which a row adds its
  // own second join.
  const std::string sel = R"( FROM input1 t1 LEFT JOIN input2 t2 ON t1.`id` = t2.`id`)";
  // The first connection of most rows, A to B by a left join on id.
  const std::string ab = Fuse("A", "B", "LEFT_OUTER", "id", "id");
  // Aliases follow the order of the chain and inputs the order of the sources: when B comes first
  // it is input2 t1 and A is input1 t2. If the new node stands on the left of its connection, the
  // join is turned round, so C LEFT_OUTER A becomes a RIGHT JOIN of C. A second connection between
  // A and B adds its condition with AND under the first one's type. An incomplete column pair
  // leaves ON 1 = 1, and with no usable selected column the result is SELECT *. A column of a
  // source outside the chain has no alias, as with `city`.
  RunTable({}, {
                   {"JOIN_DATA", Join(ab + "," + Fuse("B", "C", "INNER", "k", "k")), "SELECT t1.`id`, t2.`amount` AS `total`, t3.`city`" + sel + " JOIN input3 t3 ON t2.`k` = t3.`k`"},
                   {"JOIN_DATA", Join(ab + "," + Fuse("C", "A", "LEFT_OUTER", "x", "y")), "SELECT t1.`id`, t2.`amount` AS `total`, t3.`city`" + sel + " RIGHT JOIN input3 t3 ON t3.`x` = t1.`y`"},
                   {"JOIN_DATA", Join(Fuse("B", "A", "INNER", "id", "id") + "," + Fuse("B", "C", "INNER", "k", "k")),
                    "SELECT t2.`id`, t1.`amount` AS `total`, t3.`city` FROM input2 t1 JOIN input1 t2 ON t1.`id` = t2.`id` JOIN "
                    "input3 t3 ON t1.`k` = t3.`k`"},
                   {"JOIN_DATA", Join(Fuse("A", "B", "INNER", "id", "id") + "," + Fuse("A", "B", "LEFT_OUTER", "d", "d")),
                    "SELECT t1.`id`, t2.`amount` AS `total`, `city` FROM input1 t1 JOIN input2 t2 ON t1.`id` = t2.`id` AND t1.`d` = "
                    "t2.`d`"},
                   {"JOIN_DATA", Join(ab + R"(,{"leftKey":"B","rightKey":"C","joinType":"full","predicates":[{"leftColumn":"k"}]})"), "SELECT t1.`id`, t2.`amount` AS `total`, t3.`city`" + sel + " FULL OUTER JOIN input3 t3 ON 1 = 1"},
                   {"JOIN_DATA", Join(Fuse("A", "B", "OUTER", "id", "id"), R"("selectedColumns":[{"name":"id","isIgnored":true}])"), "SELECT * FROM input1 t1 FULL OUTER JOIN input2 t2 ON t1.`id` = t2.`id`"},
                   {"JOIN_DATA", R"({"dataFusion":{"columnFuses":[)" + ab + "]}}", "SELECT * FROM input1 t1 LEFT JOIN input2 t2 ON t1.`id` = t2.`id`"},
                   {"JOIN_DATA", Join(Fuse("A", "B", "CROSS", "id", "id")),
                    "ERR: 节点 '节点' SQL fallback 生成失败: 不支持的 JOIN 类型 'CROSS'（支持 INNER/LEFT_OUTER/RIGHT_OUTER/FULL_OUTER）；"
                    "请先在页面确认该 JOIN 节点配置，或改用 SQL 节点表达"},
                   {"JOIN_DATA", Join(R"({"leftKey":"A","rightKey":"B"})"),
                    "ERR: 节点 '节点' SQL fallback 生成失败: 不支持的 JOIN 类型 ''（支持 INNER/LEFT_OUTER/RIGHT_OUTER/FULL_OUTER）；"
                    "请先在页面确认该 JOIN 节点配置，或改用 SQL 节点表达"},
                   // Conditions between two nodes already in the chain are not dropped silently.
                   {"JOIN_DATA", Join(ab + "," + Fuse("B", "C", "INNER", "k", "k") + "," + Fuse("A", "C", "INNER", "z", "z")), "ERR: JOIN_DATA node id_n: 节点 'A' 与 'C' 之间的连接条件无法写入 SQL（两者已在前面的连接中）"},
                   {"JOIN_DATA", Join(ab + "," + Fuse("B", "C", "INNER", "k", "k") + R"(,{"leftKey":"A","rightKey":"C","joinType":"INNER"})"), "SELECT t1.`id`, t2.`amount` AS `total`, t3.`city`" + sel + " JOIN input3 t3 ON t2.`k` = t3.`k`"},
                   {"JOIN_DATA", Join(Fuse("A", "X", "INNER", "id", "id")), "ERR: JOIN_DATA node id_n: 连接的节点 'X' 不是该节点的上游节点"},
                   {"JOIN_DATA", R"({"dataFusion":{"columnFuses":[1,"x"]}})", "ERR: JOIN_DATA node id_n has no columnFuses"},
                   {"JOIN_DATA", R"({"dataFusion":{"columnFuses":[]}})", "ERR: JOIN_DATA node id_n has no columnFuses"},
                   {"JOIN_DATA", R"({})", "ERR: JOIN_DATA node id_n missing dataFusion"},
                   {"JOIN_DATA", R"({"dataFusion":[]})", "ERR: JOIN_DATA node id_n dataFusion is not a map"},
               },
           {"A", "B", "C"});
}

TEST(FallbackJoin, RowFusionTable) {
  // A and B share only id, which lets the union types give different column lists. D is not a
  // source of the nodes below but can still serve as the schemaSource, and its DECIMAL column
  // shows the fall back to STRING.
  SchemaTable schemas = {{"A", Cols({{"id", "LONG"}, {"name", "STRING"}})},
                         {"B", Cols({{"id", "LONG"}, {"score", "DOUBLE"}})},
                         {"D", Cols({{"p", "DECIMAL"}})}};
  // The extra members follow fusionType directly, so the text must begin with a comma.
  auto row = [](const std::string& extra) { return R"({"dataFusion":{"fusionType":"ROW")" + extra + "}}"; };
  // INCLUDE_ALL takes the columns of both sources, INCLUDE_SHARED and UNION_DISTINCT only those in
  // common, and with no unionType the first source decides. Each branch lists the same columns in
  // the same order, since UNION matches them by position, and a column that a source lacks becomes
  // a typed NULL: B has no name, so it selects CAST(NULL AS STRING) AS `name`. UNION_DISTINCT
  // joins the branches with UNION, the others with UNION ALL. A schemaSource without a schema,
  // like Z, is an error.
  RunTable(schemas, {
                        {"JOIN_DATA", row(R"(,"unionType":"INCLUDE_ALL")"),
                         "SELECT `id`, `name`, CAST(NULL AS DOUBLE) AS `score` FROM input1 UNION ALL SELECT `id`, CAST(NULL AS STRING) "
                         "AS `name`, `score` FROM input2"},
                        {"JOIN_DATA", row(""), "SELECT `id`, `name` FROM input1 UNION ALL SELECT `id`, CAST(NULL AS STRING) AS `name` FROM input2"},
                        {"JOIN_DATA", row(R"(,"unionType":"INCLUDE_SHARED")"), "SELECT `id` FROM input1 UNION ALL SELECT `id` FROM input2"},
                        {"JOIN_DATA", row(R"(,"unionType":"UNION_DISTINCT")"), "SELECT `id` FROM input1 UNION SELECT `id` FROM input2"},
                        {"JOIN_DATA", row(R"(,"schemaSource":"D")"), "SELECT CAST(NULL AS STRING) AS `p` FROM input1 UNION ALL SELECT CAST(NULL AS STRING) AS `p` FROM input2"},
                        {"JOIN_DATA", row(R"(,"schemaSource":"Z")"), "ERR: ROW fusion node id_n: 无法确定基准列结构（需要上游 schema）"},
                    },
           {"A", "B"});
  // With no schema for the first source there are no base columns, which gives the same error as
  // an unknown schemaSource.
  EXPECT_EQ(Gen({}, Node("JOIN_DATA", row(""), {"A", "B"})),
            "ERR: ROW fusion node id_n: 无法确定基准列结构（需要上游 schema）");
  // A node without sources has its own message even when schemas are at hand.
  EXPECT_EQ(Gen(schemas, Node("JOIN_DATA", row(""), {})), "ERR: ROW fusion node id_n has no sources");
}

TEST(FallbackRewrite, ColumnRewritesTable) {
  SchemaTable schemas = {{"id_a", Cols({{"id", "LONG"}, {"amount", "DOUBLE"}, {"note", "STRING"}})}};
  // The SELECT names each upstream column in its order and replaces the target in place, so the
  // other columns survive. Column names match with their case: "Amount" finds nothing and the list
  // comes out unchanged, without an error. Values that are not strings are not converted: 3
  // becomes NULL in SET_COLUMN_VALUE, and 7 becomes an empty text in ADD_CONSTANTS. A REPLACE_TEXT
  // without a replacement deletes the searched text.
  RunTable(schemas, {
                        {"SET_COLUMN_TYPE", R"({"columnName":"amount","columnType":"long"})",
                         "SELECT `id`, CAST(`amount` AS BIGINT) AS `amount`, `note` FROM input1"},
                        {"SET_COLUMN_TYPE", R"({"columnName":"amount","columnType":"DECIMAL"})",
                         "SELECT `id`, CAST(`amount` AS STRING) AS `amount`, `note` FROM input1"},
                        {"SET_COLUMN_TYPE", R"({"columnName":"Amount","columnType":"long"})", "SELECT `id`, `amount`, `note` FROM input1"},
                        {"SET_COLUMN_TYPE", R"({"columnName":"amount"})", "ERR: SET_COLUMN_TYPE node id_n missing columnName or columnType"},
                        {"REPLACE_TEXT", R"({"columnName":"note","fromText":"a'b"})",
                         "SELECT `id`, `amount`, REPLACE(`note`, 'a''b', '') AS `note` FROM input1"},
                        {"REPLACE_TEXT", R"({"fromText":"a"})", "ERR: REPLACE_TEXT node id_n missing columnName"},
                        {"SET_COLUMN_VALUE", R"({"columnName":"note","value":{"value":"x"}})", "SELECT `id`, `amount`, 'x' AS `note` FROM input1"},
                        {"SET_COLUMN_VALUE", R"({"columnName":"note","value":{"value":3}})", "SELECT `id`, `amount`, NULL AS `note` FROM input1"},
                        {"SET_COLUMN_VALUE", R"({"columnName":"note"})", "SELECT `id`, `amount`, NULL AS `note` FROM input1"},
                        {"SET_COLUMN_VALUE", R"({"columnName":"note","value":"x"})", "SELECT `id`, `amount`, NULL AS `note` FROM input1"},
                        {"SET_COLUMN_VALUE", R"({})", "ERR: SET_COLUMN_VALUE node id_n missing columnName"},
                        {"ADD_CONSTANTS", R"({"newColumnName":"flag","newColumnValue":"Y"})",
                         "SELECT `id`, `amount`, `note`, 'Y' AS `flag` FROM input1"},
                        {"ADD_CONSTANTS", R"({"newColumnName":"flag","newColumnValue":7})", "SELECT `id`, `amount`, `note`, '' AS `flag` FROM input1"},
                        {"ADD_CONSTANTS", R"({"newColumnName":"flag"})", "SELECT `id`, `amount`, `note`, '' AS `flag` FROM input1"},
                        {"ADD_CONSTANTS", R"({})", "ERR: ADD_CONSTANTS node id_n missing newColumnName"},
                    });
  // All four types write the column list out, so none works without a schema. That includes
  // ADD_CONSTANTS, although it only appends a column.
  RunTable({}, {
                   {"SET_COLUMN_TYPE", R"({"columnName":"amount","columnType":"long"})",
                    "ERR: SET_COLUMN_TYPE node id_n: 无法获取上游 schema（需要 BI API）"},
                   {"REPLACE_TEXT", R"({"columnName":"note"})", "ERR: REPLACE_TEXT node id_n: 无法获取上游 schema（需要 BI API）"},
                   {"SET_COLUMN_VALUE", R"({"columnName":"note"})", "ERR: SET_COLUMN_VALUE node id_n: 无法获取上游 schema（需要 BI API）"},
                   {"ADD_CONSTANTS", R"({"newColumnName":"f"})", "ERR: ADD_CONSTANTS node id_n: 无法获取上游 schema（需要 BI API）"},
               });
}

// Sorting is covered at the end of the third table. There a column may be given as column or name,
// an entry with neither is skipped, and ASC is the default. A desc of true gives DESC without an
// order, and the lower-case order "desc" works too.
TEST(FallbackRewrite, CollapseUncollapseSortTable) {
  // The third entry has a newName but no name, so there is no column to read and it must add no
  // branch.
  const std::string collapse =
      R"({"columns":[{"name":"q1","newName":"Q1"},{"name":"q2"},{"newName":"x"}],"dimName":"quarter","metricName":"sales"})";
  // The middle of the expected statement, from the first label up to the SELECT of the second
  // branch. It leaves out the kept columns on both sides, because those are what differs between
  // the three schema cases.
  const std::string twoBranches =
      "'Q1' AS `quarter`, `q1` AS `sales` FROM input1 WHERE `q1` IS NOT NULL UNION ALL SELECT ";
  // With a schema the columns that are not collapsed, here id, are repeated in each branch. The
  // label is the newName if there is one, so q1 is labelled Q1 but q2 stays q2.
  RunTable({{"id_a", Cols({{"id", "LONG"}, {"q1", "DOUBLE"}, {"q2", "DOUBLE"}})}}, {
                                                                                       {"COLLAPSE_COLUMNS", collapse,
                                                                                        "SELECT `id`, " + twoBranches + "`id`, 'q2' AS `quarter`, `q2` AS `sales` FROM input1 WHERE `q2` IS NOT NULL"},
                                                                                   });
  // When every upstream column is collapsed nothing is left to keep, and each branch must start
  // with its label, without a stray comma.
  RunTable({{"id_a", Cols({{"q1", "DOUBLE"}, {"q2", "DOUBLE"}})}}, {
                                                                       {"COLLAPSE_COLUMNS", collapse,
                                                                        "SELECT " + twoBranches + "'q2' AS `quarter`, `q2` AS `sales` FROM input1 WHERE `q2` IS NOT NULL"},
                                                                   });
  // None of these types needs a schema. COLLAPSE_COLUMNS then keeps * instead of named columns,
  // and its output names default to dimension and metric. In UNCOLLAPSE_COLUMNS a missing aggrType
  // means MAX, unlike the SUM of a GROUP_BY. A key value is used twice, as a literal and, without
  // a targetName, as the column name, each with its own quoting: Q'1 gives 'Q''1' AS `Q'1`. Lists
  // of the wrong kind count as empty, and a list whose entries are all unusable has a separate
  // error.
  RunTable({}, {
                   {"COLLAPSE_COLUMNS", collapse,
                    "SELECT *, " + twoBranches + "*, 'q2' AS `quarter`, `q2` AS `sales` FROM input1 WHERE `q2` IS NOT NULL"},
                   {"COLLAPSE_COLUMNS", R"({"columns":[{"name":"q1"}]})",
                    "SELECT *, 'q1' AS `dimension`, `q1` AS `metric` FROM input1 WHERE `q1` IS NOT NULL"},
                   {"COLLAPSE_COLUMNS", R"({"columns":[]})", "ERR: COLLAPSE_COLUMNS node id_n has no columns to collapse"},
                   {"COLLAPSE_COLUMNS", R"({"columns":[{"newName":"x"},3]})", "ERR: COLLAPSE_COLUMNS node id_n has no valid columns"},

                   {"UNCOLLAPSE_COLUMNS",
                    R"({"column":"quarter","aggrColumn":"sales","aggrType":"SUM","fields":[{"keyValue":"Q1","targetName":"first"},{"keyValue":"Q2"}]})",
                    "SELECT * FROM input1 PIVOT (SUM(`sales`) FOR `quarter` IN ('Q1' AS `first`, 'Q2' AS `Q2`))"},
                   {"UNCOLLAPSE_COLUMNS", R"({"column":"quarter","aggrColumn":"sales","fields":[{"keyValue":"Q'1"}]})",
                    "SELECT * FROM input1 PIVOT (MAX(`sales`) FOR `quarter` IN ('Q''1' AS `Q'1`))"},
                   {"UNCOLLAPSE_COLUMNS", R"({"column":"q","aggrColumn":"s","aggrType":"CNT_DISTINCT","fields":[{"keyValue":"a"}]})",
                    "SELECT * FROM input1 PIVOT (COUNT(DISTINCT `s`) FOR `q` IN ('a' AS `a`))"},
                   {"UNCOLLAPSE_COLUMNS", R"({"column":"q","aggrColumn":"s","aggrType":"cnt","fields":[{"keyValue":"a"}]})",
                    "SELECT * FROM input1 PIVOT (COUNT(`s`) FOR `q` IN ('a' AS `a`))"},
                   {"UNCOLLAPSE_COLUMNS", R"({"column":"q","aggrColumn":"s","aggrType":"avg","fields":[{"keyValue":"a"}]})",
                    "SELECT * FROM input1 PIVOT (AVG(`s`) FOR `q` IN ('a' AS `a`))"},
                   {"UNCOLLAPSE_COLUMNS", R"({"column":"q","aggrColumn":"s","aggrType":"nul","fields":[{"keyValue":"a"}]})",
                    "SELECT * FROM input1 PIVOT (MAX(`s`) FOR `q` IN ('a' AS `a`))"},
                   // The function name goes into the SQL unquoted: only a plain word passes.
                   {"UNCOLLAPSE_COLUMNS",
                    R"j({"column":"q","aggrColumn":"s","aggrType":"max(1)) x; DROP TABLE t; --","fields":[{"keyValue":"a"}]})j",
                    "ERR: UNCOLLAPSE_COLUMNS node id_n: 聚合类型 \"max(1)) x; DROP TABLE t; --\" 不是由字母、数字和下划线组成的函数名"},
                   {"UNCOLLAPSE_COLUMNS", R"({"column":"q","fields":[{"keyValue":"a"}]})",
                    "ERR: UNCOLLAPSE_COLUMNS node id_n missing column or aggrColumn"},
                   {"UNCOLLAPSE_COLUMNS", R"({"column":"q","aggrColumn":"s","fields":{}})",
                    "ERR: UNCOLLAPSE_COLUMNS node id_n has no pivot fields"},
                   {"UNCOLLAPSE_COLUMNS", R"({"column":"q","aggrColumn":"s","fields":[{"targetName":"t"}]})",
                    "ERR: UNCOLLAPSE_COLUMNS node id_n has no valid pivot values"},

                   {"SORT_ROWS", R"({"sortSpecs":[{"column":"a","order":"desc"},{"name":"b"},{"column":"c","desc":true},{"order":"DESC"}]})",
                    "SELECT * FROM input1 ORDER BY `a` DESC, `b` ASC, `c` DESC"},
                   {"SORT_ROWS", R"({"sortSpecs":[{"column":"a","order":"descending","desc":false}]})",
                    "SELECT * FROM input1 ORDER BY `a` ASC"},
                   {"SORT_ROWS", R"({"sortSpecs":"a"})", "ERR: SORT_ROWS node id_n has no sortSpecs"},
                   {"SORT_ROWS", R"({"sortSpecs":[{"order":"DESC"}]})", "ERR: SORT_ROWS node id_n has no valid sort columns"},
               });
}

}  // namespace
}  // namespace drovan::runner::importer
