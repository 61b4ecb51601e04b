// Statement generators: the forms chosen by the node's settings and the
// failures of each generator, imported through the driver.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "internal/runner/importer/importer.h"
#include "testutil/tempdir.h"

namespace drovan::runner::importer {
namespace {

// Imports the input nodes id_a and id_b (both without sources) and `node`
// (a JSON object text); gives the script's line declaring `var` or the error.
std::string Import(const std::string& node, const std::string& var = "node_n") {
  // The directory is both where the input is written and the path handed to JSONToGo as its second
  // argument, so an import has one place to work in.
  testutil::TempDir dir;
  // The node text is pasted unparsed as the third and last entry of meta, so it must be one
  // complete JSON object. The two inputs come first because the cases refer to them in sources; in
  // the generated script id_a becomes node_a and id_b becomes node_b.
  testutil::WriteAll(dir / "in.json", R"({"platform":"bi","meta":[{"id":"id_a","type":"INPUT_DATASET"},)"
                                      R"({"id":"id_b","type":"INPUT_DATASET"},)" +
                                          node + "]}");
  // Both streams are handed to the importer but not examined afterwards, so a case depends on the
  // returned script or error alone.
  std::ostringstream out, err;
  auto r = JSONToGo(dir / "in.json", dir.path(), nullptr, out, err);
  // Success and failure share one return type, which lets both suites compare with a single
  // EXPECT_EQ. A form case that unexpectedly fails to import then shows the importer's message in
  // the mismatch.
  if (!r) return r.error().Text();
  std::istringstream lines(*r);
  // rfind with position 0 is a prefix test. The tab restricts it to lines indented once, as in a
  // Go function body, and the trailing " := " keeps node_n from matching a longer name such as
  // node_n2. The first match wins and substr(1) removes the tab. A declaration spread over several
  // lines yields just its first line, which is why the SqlWithAliasesUsesConfig expectation stops
  // at "map[string]interface {".
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("\t" + var + " := ", 0) == 0) return line.substr(1);
  // The whole script is included so that a mismatch shows what was generated; this text equals
  // none of the expected values.
  return "no line for " + var + " in\n" + *r;
}

// One successful import. The members point to string literals, which live for the whole program,
// so gtest can copy and store cases freely. The order matters because the cases are written as
// positional aggregates.
struct Case {
  // Becomes the suffix of the test's name, so it must be unique in the suite and made of
  // characters gtest accepts there: ASCII letters, digits and underscores.
  const char* name;
  // The id must be id_n for the default variable node_n to be found. Several cases give a value of
  // the wrong JSON type on purpose: "x":"120" is text and yields X: 0, and
  // "removeSelectedFields":"true" yields false. Numbers in a position are cut toward zero, so -3.7
  // gives -3 and -0.5 gives 0, while 1e300 is held at the largest int64, 9223372036854775807.
  const char* node;
  const char* want;
  // Placed last with a default so that most cases can leave it out. The filter condition cases set
  // condition_1_n, because a condition is declared as a statement of its own, apart from the
  // FILTER_ROWS node that uses it.
  const char* var = "node_n";
};

// Needs no fixture state, since Import builds its input anew for each parameter.
class Statements : public ::testing::TestWithParam<Case> {};

TEST_P(Statements, Writes) { EXPECT_EQ(Import(GetParam().node, GetParam().var), GetParam().want); }

// The text placed in front of a generator's own message, meaning that generating the AST failed
// because of an error in the code for node id_n. The id is part of it, so the error cases must
// also name their node id_n.
const char* kWrap = "生成AST失败: 为节点 id_n 生成代码时出错: ";

// Aliases with entries select NewSqlScript with a config, while an empty object keeps the Basic
// form. In the join cases left and right follow the order of sources: with id_b, id_a the column
// keyed id_a is the right one. Fuses over the same pair of keys are merged: OUTER gives (a, b),
// "full" gives (c, d), both under JoinTypeFULLOUTER, and the CROSS fuse without predicates adds no
// pair. A column with newName takes the WithAlias constructor.
INSTANTIATE_TEST_SUITE_P(
    Forms, Statements,
    ::testing::Values(
        Case{"InputDropsSourcesAndBadPosition", R"({"id":"id_n","type":"INPUT_DATASET","sources":["id_a"],"position":{"x":"120","y":-0.5}})",
             R"(node_n := BasicInputDataset("id_n", "", "", []Field{}, Position{X: 0, Y: 0}))"},
        Case{"InputNameEscapes", R"({"id":"id_n","name":"a\u00a0b\u3000c\t\u007f\u2028é","type":"INPUT_DATASET","position":{"x":1e300,"y":-3.7}})",
             R"(node_n := BasicInputDataset("id_n", "a\u00a0b\u3000c\t\x7f\u2028é", "", []Field{}, Position{X: 9223372036854775807, Y: -3}))"},
        Case{"OutputTakesFirstSource", R"({"id":"id_n","type":"OUTPUT_DATASET","sources":["id_a","id_b"],"changeSchema":"true"})",
             R"(node_n := BasicOutputDataset("id_n", "", node_a, "", Position{X: 0, Y: 0}))"},
        Case{"SqlWithAliasesUsesConfig", R"({"id":"id_n","type":"SQL_SCRIPT","sources":["id_a"],"sql":"s","aliases":{"b":"x","a":null,"c":[1,"y"]}})",
             "node_n := NewSqlScript(\"id_n\", \"\", []Node{node_a}, SqlScriptConfig{BaseConfig: BaseConfig{Position: "
             "Position{X: 0, Y: 0}}, SQL: sql_n, SqlStatus: \"valid\", Aliases: map[string]interface {"},
        Case{"SqlWithEmptyAliases", R"({"id":"id_n","type":"SQL_SCRIPT","sources":["id_a"],"sql":"s","aliases":{}})",
             R"(node_n := BasicSqlScript("id_n", "", []Node{node_a}, sql_n, Position{X: 0, Y: 0}))"},
        Case{"Calculator", R"({"id":"id_n","type":"CALCULATOR","sources":["id_a"],"formulas":[]})",
             R"(node_n := BasicCalculator("id_n", "", node_a, []Formula{}, Position{X: 0, Y: 0}))"},
        Case{"TrimColumns", R"({"id":"id_n","type":"TRIM_COLUMNS","sources":["id_a"]})",
             R"(node_n := BasicTrimColumns("id_n", "", node_a, []string{}, Position{X: 0, Y: 0}))"},
        Case{"CombineColumns", R"({"id":"id_n","type":"COMBINE_COLUMNS","sources":["id_a"],"removeSelectedFields":"true"})",
             R"(node_n := BasicCombineColumns("id_n", "", node_a, "", []string{}, "", false, Position{X: 0, Y: 0}))"},
        Case{"SelectColumns", R"({"id":"id_n","type":"SELECT_COLUMNS","sources":["id_a"],"columns":[]})",
             R"(node_n := BasicSelectColumns("id_n", "", node_a, []ColumnSetting{}, Position{X: 0, Y: 0}))"},
        Case{"FilterRows", R"({"id":"id_n","type":"FILTER_ROWS","sources":["id_a"],"combineType":"or","conditions":[]})",
             R"(node_n := BasicFilterRows("id_n", "", node_a, "or", []FilterCondition{}, Position{X: 0, Y: 0}))"},
        Case{"FilterConditionValues", R"({"id":"id_n","type":"FILTER_ROWS","sources":["id_a"],"conditions":[{"name":"c","filterType":"EQ","filterValue":[{"v":1e21},{"v":-0.5},{"v":{"k":2}}]}]})",
             R"(condition_1_n := BasicFilterCondition("c", FilterOpEQ, []FilterValue{FilterValue{Value: "1e+21", Type: FilterValueTypeVALUE}, FilterValue{Value: "-0.5", Type: FilterValueTypeVALUE}, FilterValue{Value: "map[k:2]", Type: FilterValueTypeVALUE}}))",
             "condition_1_n"},
        // Numbers as Go's %v prints a float64: the exponent form below 1e-4
        // and from 1e6 on, whatever the document's spelling.
        Case{"FilterConditionNumbers", R"({"id":"id_n","type":"FILTER_ROWS","sources":["id_a"],"conditions":[{"name":"c","filterType":"IN","filterValue":[{"v":1500000},{"v":1e-6},{"v":123456789.125},{"v":0.0001},{"v":42},{"v":true}]}]})",
             R"(condition_1_n := BasicFilterCondition("c", FilterOpIN, []FilterValue{FilterValue{Value: "1.5e+06", Type: FilterValueTypeVALUE}, FilterValue{Value: "1e-06", Type: FilterValueTypeVALUE}, FilterValue{Value: "1.23456789125e+08", Type: FilterValueTypeVALUE}, FilterValue{Value: "0.0001", Type: FilterValueTypeVALUE}, FilterValue{Value: "42", Type: FilterValueTypeVALUE}, FilterValue{Value: "true", Type: FilterValueTypeVALUE}}))",
             "condition_1_n"},
        Case{"GroupBy", R"({"id":"id_n","type":"GROUP_BY","sources":["id_a"],"zoneData":{}})",
             R"(node_n := BasicGroupBy("id_n", "", node_a, []GroupByColumn{}, []AggregationColumn{}, Position{X: 0, Y: 0}))"},
        Case{"AppendRows", R"({"id":"id_n","type":"APPEND_ROWS","sources":["id_a","id_b"],"dataFusion":{"unionType":""}})",
             R"(node_n := BasicAppendRows("id_n", "", []Node{node_a, node_b}, "", "", Position{X: 0, Y: 0}))"},
        // A right outer join stored by the runner: sources R, L; LEFT_OUTER; (b, a).
        Case{"RightOuterJoinAsLeftOuter", R"({"id":"id_n","type":"JOIN_DATA","sources":["id_b","id_a"],"dataFusion":{"fusionType":"COLUMN","dataSources":[{"key":"id_b"},{"key":"id_a"}],"columnFuses":[{"leftKey":"id_b","rightKey":"id_a","joinType":"LEFT_OUTER","predicates":[{"leftColumn":"b","rightColumn":"a"}]}],"selectedColumns":[{"name":"x","dsKey":"id_a","isIgnored":false}]}})",
             R"(node_n := BasicJoinData("id_n", "", node_b, node_a, JoinTypeLEFTOUTER, []JoinColumnPair{BasicJoinColumnPair("b", "a")}, []JoinOutputColumn{BasicJoinOutputFromRight("x")}, Position{X: 0, Y: 0}))"},
        Case{"JoinMergesItsFuses", R"({"id":"id_n","type":"JOIN_DATA","sources":["id_a","id_b"],"dataFusion":{"fusionType":"COLUMN","columnFuses":[{"leftKey":"id_a","rightKey":"id_b","joinType":"OUTER","predicates":[{"leftColumn":"a","rightColumn":"b"}]},{"leftKey":"id_a","rightKey":"id_b","joinType":"full","predicates":[{"leftColumn":"c","rightColumn":"d"}]},{"leftKey":"id_a","rightKey":"id_b","joinType":"CROSS","predicates":[]}],"selectedColumns":[{"name":"x","newName":"y","dsKey":"id_a"}]}})",
             R"(node_n := BasicJoinData("id_n", "", node_a, node_b, JoinTypeFULLOUTER, []JoinColumnPair{BasicJoinColumnPair("a", "b"), BasicJoinColumnPair("c", "d")}, []JoinOutputColumn{BasicJoinOutputFromLeftWithAlias("x", "y")}, Position{X: 0, Y: 0}))"}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// One failing import. It has no variable name because Import returns the error before it looks for
// a declaration.
struct ErrorCase {
  // Follows the same naming rules as Case::name, but needs to be unique only among the error
  // cases, as the two suites have different fixtures.
  const char* name;
  // Should contain a single fault where possible; with several, the expected text also fixes which
  // check runs first.
  const char* node;
  // The part after kWrap, compared to the last byte, including full-width punctuation and quotes.
  // A failure while reading the join settings has its own second prefix, which is written out
  // here.
  const char* error;
};

// A separate fixture from Statements because the parameter type differs; gtest ties each fixture
// class to one parameter type.
class StatementErrors : public ::testing::TestWithParam<ErrorCase> {};

// kWrap is converted to std::string first, since two const char pointers cannot be joined with +.
TEST_P(StatementErrors, Fail) { EXPECT_EQ(Import(GetParam().node), std::string(kWrap) + GetParam().error); }

// The source count is checked before the settings: AppendRowsWithOneSource also has a list for
// dataFusion, yet the count is reported. A null counts as a missing field for columns, but as a
// wrong format for zoneData and dataFusion. An unknown join type is reported ahead of missing
// output columns, and " inner" is not trimmed. A fuse with the unknown key zz contributes nothing,
// leaving the join without a condition. Fuses a-b and b-a are not merged, so they count as two,
// and that message lacks the join settings prefix.
INSTANTIATE_TEST_SUITE_P(
    Generators, StatementErrors,
    ::testing::Values(
        ErrorCase{"OutputWithoutSource", R"({"id":"id_n","type":"OUTPUT_DATASET"})", "输出数据集节点需要源节点"},
        ErrorCase{"SqlWithoutSource", R"({"id":"id_n","type":"SQL_SCRIPT","sql":"x"})", "SQL脚本节点需要源节点"},
        ErrorCase{"SqlWithoutFileName", R"({"id":"id_n","type":"SQL_SCRIPT","sources":["id_a"],"sql":""})", "未找到节点 id_n 对应的 SQL 文件名"},
        ErrorCase{"CalculatorWithoutSource", R"({"id":"id_n","type":"CALCULATOR"})", "计算器节点需要源节点"},
        ErrorCase{"CalculatorFormulasNotAList", R"({"id":"id_n","type":"CALCULATOR","sources":["id_a"],"formulas":{}})", "计算器节点缺少formulas字段"},
        ErrorCase{"TrimColumnsWithoutSource", R"({"id":"id_n","type":"TRIM_COLUMNS"})", "TRIM_COLUMNS节点需要源节点"},
        ErrorCase{"CombineColumnsWithoutSource", R"({"id":"id_n","type":"COMBINE_COLUMNS"})", "COMBINE_COLUMNS节点需要源节点"},
        ErrorCase{"SelectColumnsWithoutSource", R"({"id":"id_n","type":"SELECT_COLUMNS"})", "SELECT_COLUMNS节点需要源节点"},
        ErrorCase{"SelectColumnsNull", R"({"id":"id_n","type":"SELECT_COLUMNS","sources":["id_a"],"columns":null})", "SELECT_COLUMNS节点缺少columns字段"},
        ErrorCase{"RemoveDuplicatesWithoutSource", R"({"id":"id_n","type":"REMOVE_DUPLICATES"})", "REMOVE_DUPLICATES节点需要源节点"},
        ErrorCase{"RemoveDuplicatesWithoutColumnNames", R"({"id":"id_n","type":"REMOVE_DUPLICATES","sources":["id_a"]})", "REMOVE_DUPLICATES节点缺少columnNames字段"},
        ErrorCase{"FilterRowsWithoutSource", R"({"id":"id_n","type":"FILTER_ROWS"})", "FILTER_ROWS节点需要源节点"},
        ErrorCase{"FilterRowsWithoutConditions", R"({"id":"id_n","type":"FILTER_ROWS","sources":["id_a"]})", "FILTER_ROWS节点缺少conditions字段"},
        ErrorCase{"GroupByWithoutSource", R"({"id":"id_n","type":"GROUP_BY"})", "GROUP_BY节点需要源节点"},
        ErrorCase{"GroupByWithoutZoneData", R"({"id":"id_n","type":"GROUP_BY","sources":["id_a"]})", "GROUP_BY节点缺少zoneData字段"},
        ErrorCase{"GroupByZoneDataNull", R"({"id":"id_n","type":"GROUP_BY","sources":["id_a"],"zoneData":null})", "zoneData字段格式错误"},
        ErrorCase{"GroupByMetricWithoutAggrType", R"({"id":"id_n","name":"汇","type":"GROUP_BY","sources":["id_a"],"zoneData":{"metric":[{"name":"a","aggrType":"SUM"},{"name":"b"}]}})",
                  "GROUP_BY节点 '汇' 的聚合列 'b' 缺少 aggrType 字段"},
        ErrorCase{"GroupByUnsupportedAggrType", R"({"id":"id_n","name":"汇","type":"GROUP_BY","sources":["id_a"],"zoneData":{"metric":[{"name":"a","aggrType":"cnt"}]}})",
                  "GROUP_BY节点 '汇' 的聚合列 'a' 使用了不支持的聚合类型 'cnt'。支持的类型有: SUM, CNT, CNT_DISTINCT, MIN, MAX, AVG, NUL"},
        ErrorCase{"AppendRowsWithOneSource", R"({"id":"id_n","type":"APPEND_ROWS","sources":["id_a"],"dataFusion":[]})", "APPEND_ROWS节点至少需要2个源节点"},
        ErrorCase{"AppendRowsWithoutDataFusion", R"({"id":"id_n","type":"APPEND_ROWS","sources":["id_a","id_b"]})", "APPEND_ROWS节点缺少dataFusion字段"},
        ErrorCase{"AppendRowsDataFusionNotAnObject", R"({"id":"id_n","type":"APPEND_ROWS","sources":["id_a","id_b"],"dataFusion":[]})", "dataFusion字段格式错误"},
        ErrorCase{"JoinWithoutDataFusion", R"({"id":"id_n","type":"JOIN_DATA","sources":["id_a","id_b"]})", "解析JOIN配置失败: 缺少dataFusion配置"},
        ErrorCase{"JoinDataFusionNull", R"({"id":"id_n","type":"JOIN_DATA","sources":["id_a","id_b"],"dataFusion":null})", "解析JOIN配置失败: dataFusion配置格式错误"},
        ErrorCase{"JoinMoreDataSourcesThanSources", R"({"id":"id_n","type":"JOIN_DATA","sources":["id_a","id_b"],"dataFusion":{"dataSources":[{},{},{}]}})",
                  "解析JOIN配置失败: 数据源数量不匹配: sources(2) vs dataSources(3)"},
        ErrorCase{"JoinDataSourcesOutOfOrder", R"({"id":"id_n","type":"JOIN_DATA","sources":["id_a","id_b"],"dataFusion":{"dataSources":[{"key":"id_b"},{"key":"id_a"}]}})",
                  "解析JOIN配置失败: 数据源顺序不一致: sources[0]=id_a, dataSources[0].key=id_b"},
        ErrorCase{"JoinRowFusion", R"({"id":"id_n","type":"JOIN_DATA","sources":["id_a","id_b"],"dataFusion":{"fusionType":"ROW"}})",
                  "解析JOIN配置失败: 不支持的fusionType: ROW，仅支持COLUMN（JOIN操作）"},
        ErrorCase{"JoinColumnOfUnknownSource", R"({"id":"id_n","type":"JOIN_DATA","sources":["id_a","id_b"],"dataFusion":{"fusionType":"COLUMN","selectedColumns":[{"name":"x","dsKey":"q"}]}})",
                  "解析JOIN配置失败: 列 'x' 的 dsKey 'q' 不在数据源列表中。可用的数据源: [id_a id_b]"},
        ErrorCase{"JoinWithoutOutputColumns", R"({"id":"id_n","type":"JOIN_DATA","sources":["id_a","id_b"],"dataFusion":{"fusionType":"COLUMN"}})",
                  "解析JOIN配置失败: JOIN节点缺少输出列配置，请指定需要输出的列"},
        ErrorCase{"JoinFuseOfUnknownKey", R"({"id":"id_n","type":"JOIN_DATA","sources":["id_a","id_b"],"dataFusion":{"fusionType":"COLUMN","columnFuses":[{"leftKey":"zz","rightKey":"id_b","joinType":"INNER","predicates":[{"leftColumn":"a","rightColumn":"b"}]}],"selectedColumns":[{"name":"x","dsKey":"id_a"}]}})",
                  "解析JOIN配置失败: JOIN节点缺少连接条件"},
        ErrorCase{"JoinTwoConditions", R"({"id":"id_n","type":"JOIN_DATA","sources":["id_a","id_b"],"dataFusion":{"fusionType":"COLUMN","columnFuses":[{"leftKey":"id_a","rightKey":"id_b","joinType":"INNER","predicates":[{"leftColumn":"a","rightColumn":"b"}]},{"leftKey":"id_b","rightKey":"id_a","joinType":"INNER","predicates":[{"leftColumn":"a","rightColumn":"b"}]}],"selectedColumns":[{"name":"x","dsKey":"id_a"}]}})",
                  "两表JOIN应该只有一个JOIN条件，当前有2个"},
        ErrorCase{"JoinUnknownJoinType", R"({"id":"id_n","type":"JOIN_DATA","sources":["id_a","id_b"],"dataFusion":{"fusionType":"COLUMN","columnFuses":[{"leftKey":"id_a","rightKey":"id_b","joinType":" inner","predicates":[{"leftColumn":"a","rightColumn":"b"}]}]}})",
                  "解析JOIN配置失败: 不支持的 JOIN 类型 ' inner'（支持 INNER/LEFT_OUTER/RIGHT_OUTER/FULL_OUTER）；请先在页面确认该 JOIN 节点配置，或改用 SQL 节点表达"}),
    [](const ::testing::TestParamInfo<ErrorCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace drovan::runner::importer
