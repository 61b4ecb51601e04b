/*
 * Feeds node tables to ValidateGraph and compares the full report, which is a header with the
 * number of problems followed by one line for each. Nodes come from the script-side constructors,
 * or from Raw and Loaded where a test needs a record in a particular shape. ExpectRule checks one
 * node at a time against a single rule message. The final test puts several faulty nodes into one
 * table and compares the lines without depending on the order in which nodes are visited.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "internal/runner/framework/constructors.h"
#include "internal/runner/framework/enums.h"
#include "internal/runner/validation/validation.h"

namespace drovan::runner::validation {
namespace {

using namespace framework;  // NOLINT

// Uses EXPECT because the ASSERT macros need a function that returns void. After a parse failure
// the test goes on with a default value instead of dereferencing an error.
json::Value J(const char* text) {
  auto v = json::Parse(text);
  EXPECT_TRUE(v.ok()) << v.error().Text();
  return v.ok() ? *v : json::Value();
}

// Sets the options directly, so a case can hold what the typed constructors cannot express, such
// as a number inside a list of formulas.
NodePtr Raw(std::string id, std::string name, std::string type, const char* options) {
  auto n = std::make_shared<BaseNode>();
  n->NodeID = std::move(id);
  n->NodeName = std::move(name);
  n->NodeType = std::move(type);
  n->Options = J(options);
  return n;
}

// Puts the JSON into RawData, where Raw above fills Options. The name stays unset, so messages
// about such a node show an empty pair of quotes.
NodePtr Loaded(std::string id, std::string type, const char* raw) {
  auto n = std::make_shared<LoadedNode>();
  n->NodeID = std::move(id);
  n->NodeType = std::move(type);
  n->RawData = J(raw);
  return n;
}

// Keys are taken from the nodes, so a null entry is not allowed here and a second node with the
// same ID would replace the first.
NodeTable Table(std::vector<NodePtr> nodes) {
  NodeTable t;
  for (auto& n : nodes) t[n->ID()] = n;
  return t;
}

TEST(ValidateGraphTest, IDForm) {
  // SQL_SCRIPT is used because no content rule applies to it: an error can then only come from the
  // ID.
  for (const char* good : {"id_1751601378122", "tasks_legacy_output_001", "id_a_b"}) {
    EXPECT_FALSE(ValidateGraph(Table({Raw(good, "N", "SQL_SCRIPT", "{}")}))) << good;
  }
  // Each ID breaks the form in its own way: prefix in the wrong case, a dash, a doubled or
  // trailing underscore, no segment, another prefix, a letter outside ASCII. The last two show
  // that the whole string has to match, as neither a final newline nor a leading space is
  // tolerated.
  for (const char* bad : {"ID_1", "id-1", "id__1", "id_1_", "id_", "node_1", "id_名", "id_1\n", " id_1"}) {
    Error e = ValidateGraph(Table({Raw(bad, "N", "SQL_SCRIPT", "{}")}));
    EXPECT_EQ(e.Text(), std::string("❌ ETL 流程校验失败，发现 1 个问题:\n  - 节点 'N' (ID: ") + bad +
                            ") 的 ID 格式无效。预期格式为 `id_` 或 `tasks_` 后跟一个或多个字母数字段，段间可用单个下划线分隔 "
                            "(例如: 'id_1751601378122' 或 'tasks_legacy_output_001')。")
        << bad;
  }
}

// One message per rule: the node's record, the expected rule message (empty:
// the rule passes).
struct RuleCase {
  const char* what;
  NodePtr node;
  std::string want;
};

// The header expected here says one problem, so a node that breaks two rules at once fails its
// case even when one of the messages is right.
void ExpectRule(const std::vector<RuleCase>& cases) {
  for (const RuleCase& c : cases) {
    Error e = ValidateGraph(Table({c.node}));
    if (c.want.empty()) {
      EXPECT_FALSE(e) << c.what << ": " << e.Text();
      continue;
    }
    EXPECT_EQ(e.Text(), "❌ ETL 流程校验失败，发现 1 个问题:\n  - 节点 '" + c.node->Name() + "' (ID: " + c.node->ID() +
                            ") 违反规则: " + c.want)
        << c.what;
  }
}

TEST(ValidateGraphTest, CalculatorRules) {
  auto in = BasicInputDataset("id_a", "A", "d", std::nullopt, {0, 0});
  // Formula values are given as name, type, formula text and key, so k1 and k2 below are keys.
  auto calc = [&](std::vector<Formula> f) { return BasicCalculator("id_c", "C", in, f, {0, 0}); };
  // With the keys k1, k2, k1 the third formula is reported against the first one that used the
  // key, both counted from 1. In the case built by Raw the number 1 takes the first position
  // although it is no object, so the bad type behind it belongs to formula 2.
  ExpectRule({
      {"duplicate key", calc({{"a", "INT", "1", "k1"}, {"b", "INT", "1", "k2"}, {"c", "INT", "1", "k1"}}),
       "第 3 个formula的key 'k1' 与第 1 个formula重复，同一个节点中的formula key必须唯一"},
      {"empty keys never collide", calc({{"a", "", "1", ""}, {"b", "", "1", ""}}), ""},
      {"bad type", calc({{"a", "INTEGER", "1", "k"}}),
       "第 1 个formula的type 'INTEGER' 无效，有效的类型有: [INT DOUBLE STRING TIMESTAMP LONG SHORT FLOAT DATE BOOL DECIMAL ARRAY]"},
      {"positions count elements that are no objects", Raw("id_c", "C", "CALCULATOR", R"({"formulas":[1,{"type":"X"}]})"),
       "第 2 个formula的type 'X' 无效，有效的类型有: [INT DOUBLE STRING TIMESTAMP LONG SHORT FLOAT DATE BOOL DECIMAL ARRAY]"},
  });
}

TEST(ValidateGraphTest, FilterRules) {
  auto in = BasicInputDataset("id_a", "A", "d", std::nullopt, {0, 0});
  auto filter = [&](std::string combine, std::vector<FilterCondition> c) {
    return BasicFilterRows("id_f", "F", in, combine, c, {0, 0});
  };
  // Conditions are numbered from 1, and a valid first condition shows that the number is that of
  // the failing one. IS_NULL has a message of its own that points to an SQL node, separate from
  // the one for unknown operators. The combine type is compared with case, so "and" is refused.
  ExpectRule({
      {"is null", filter("AND", {BasicFilterCondition("amt", FilterOpISNULL, std::nullopt)}),
       "第 1 个筛选条件（列 'amt'）使用了 IS_NULL：当前 FILTER_ROWS 不支持 IS_NULL/NOT_NULL，请改用 SQL 节点（例如 WHERE `amt` IS NULL / IS NOT NULL）"},
      {"missing operator", filter("AND", {BasicFilterCondition("a", FilterOpEQ, std::nullopt), BasicFilterCondition("b", "", std::nullopt)}),
       "第 2 个筛选条件（列 'b'）缺少 operator 字段，必须指定操作符"},
      {"unknown operator", filter("OR", {BasicFilterCondition("a", "LIKE", std::nullopt)}),
       "第 1 个筛选条件（列 'a'）的 operator 'LIKE' 无效，有效的操作符有: [IN LT LE GT GE EQ NE BT IS_NULL NOT_NULL CONTAINS "
       "NOT_CONTAINS STARTSWITH NOT_STARTSWITH ENDSWITH NOT_ENDSWITH]"},
      {"lower-case combine type", filter("and", {}), "combineType 'and' 无效，有效的值为: ['AND', 'OR']"},
      {"loaded node without combine type", Loaded("id_f", "FILTER_ROWS", "{}"),
       "FILTER_ROWS节点缺少 combineType 字段，必须指定为 'AND' 或 'OR'"},
      {"valid", filter("AND", {BasicFilterCondition("a", FilterOpNOTCONTAINS, std::nullopt)}), ""},
  });
}

TEST(ValidateGraphTest, GroupByJoinAppendRules) {
  auto in = BasicInputDataset("id_a", "A", "d", std::nullopt, {0, 0});
  auto in2 = BasicInputDataset("id_b", "B", "d", std::nullopt, {0, 0});
  auto group = [&](AggregationType t) {
    return BasicGroupBy("id_g", "G", in, std::nullopt, std::vector<AggregationColumn>{BasicAggregationColumn("x", "INT", t)}, {0, 0});
  };
  // The join type is checked on the column pairs, so a join without pairs passes whatever its
  // type. Wrapping the vector in List gives the conditional a type that nullopt can convert to.
  auto join = [&](JoinType t, bool pairs) {
    return BasicJoinData("id_j", "J", in, in2, t,
                         pairs ? List<JoinColumnPair>(std::vector<JoinColumnPair>{{"a", "b"}}) : std::nullopt,
                         std::nullopt, {0, 0});
  };
  // Starts with the closing quote of the rejected value, so a case puts the opening text and the
  // value in front of it.
  const std::string joinMsg =
      "' 无效，有效值: INNER, LEFT_OUTER, RIGHT_OUTER, OUTER (对应Go中的: INNER, LEFT_OUTER, RIGHT_OUTER, FULL_OUTER)";
  // Built like joinMsg: the part before it ends in the rejected union type.
  const std::string unionMsg =
      "' 无效，有效值: INCLUDE_SHARED, INCLUDE_ALL, INCLUDE_FROM（对应常量 UnionTypeINCLUDESHARED / UnionTypeINCLUDEALL / "
      "UnionTypeINCLUDEFROM）";
  // Join positions count objects only: in [1, INNER, CROSS] the number is skipped and CROSS is
  // condition 2, unlike calculator formulas, where such an element takes a position. An append
  // node made by the constructor without a union type passes, while a loaded record that lacks the
  // whole fusion part is refused. MEDIAN reaches the check unchanged because it matches no known
  // aggregation.
  ExpectRule({
      {"count passes in platform form", group(AggrTypeCOUNT), ""},
      {"first not null passes", group(AggrTypeFIRSTNOTNULL), ""},
      {"unknown aggregation", group("MEDIAN"),
       "第 1 个聚合列 'x' 的 aggrType 'MEDIAN' 无效，有效的聚合类型有: [SUM CNT CNT_DISTINCT MIN MAX AVG NUL] (对应Go中的: SUM, "
       "COUNT, COUNT_DISTINCT, MIN, MAX, AVG, FIRST_NOT_NULL)"},
      {"empty aggregation", group(""), "第 1 个聚合列 'x' 缺少 aggrType 字段，必须指定聚合类型"},
      {"no aggregation columns", BasicGroupBy("id_g", "G", in, std::nullopt, std::nullopt, {0, 0}), ""},
      {"full outer", join(JoinTypeFULLOUTER, true), ""},
      {"right outer", join(JoinTypeRIGHTOUTER, true), ""},
      {"empty join type with a pair", join("", true), "第 1 个 JOIN 条件的 joinType '" + joinMsg},
      {"empty join type without pairs", join("", false), ""},
      {"join counts object elements only",
       Loaded("id_j", "JOIN_DATA", R"({"dataFusion":{"columnFuses":[1,{"joinType":"INNER"},{"joinType":"CROSS"}]}})"),
       "第 2 个 JOIN 条件的 joinType 'CROSS" + joinMsg},
      {"empty union type", BasicAppendRows("id_u", "U", {in, in2}, "", "", {0, 0}), ""},
      {"unknown union type", BasicAppendRows("id_u", "U", {in, in2}, "INCLUDE_NONE", "", {0, 0}),
       "unionType 'INCLUDE_NONE" + unionMsg},
      {"loaded append without fusion", Loaded("id_u", "APPEND_ROWS", "{}"), "unionType '" + unionMsg},
      {"sql script is only tested for its id", Raw("id_s", "S", "SQL_SCRIPT", R"({"formulas":[{"key":"a"},{"key":"a"}]})"), ""},
      {"select columns has no rules", Raw("id_s", "S", "SELECT_COLUMNS", R"({"combineType":"x"})"), ""},
  });
}

TEST(ValidateGraphTest, ScriptChangedListsAreSeen) {
  // ValidUnionTypes returns a reference to a list shared by the whole process, so a copy is kept
  // for putting it back.
  std::vector<UnionType> saved = ValidUnionTypes();
  ValidUnionTypes() = {"INCLUDE_ALL"};
  auto in = BasicInputDataset("id_a", "A", "d", std::nullopt, {0, 0});
  // The same kind of append node passes with the full list in the test above. Its failure here
  // shows that the list is read at the time of the check. EXPECT lets the test go on to the
  // restoring line even when this fails.
  EXPECT_TRUE(ValidateGraph(Table({BasicAppendRows("id_u", "U", {in}, "", "", {0, 0})})));
  // Without this, later tests in the same process would run against the shortened list.
  ValidUnionTypes() = saved;
}

TEST(ValidateGraphTest, SeveralProblemsOfSeveralNodesInOneError) {
  // The nodes add up to six problems: the input's ID, a repeated key and a bad type in the
  // calculator, the filter's ID and its missing combine type, and the null source of the SQL
  // script.
  auto in = BasicInputDataset("bad-input", "输入", "d", std::nullopt, {0, 0});
  auto calc = BasicCalculator("id_c", "C", in, std::vector<Formula>{{"a", "X", "", "k"}, {"b", "INT", "", "k"}}, {0, 0});
  auto filter = BasicFilterRows("node_f", "F", calc, "", std::vector<FilterCondition>{}, {0, 0});
  auto sql = BasicSqlScript("id_s", "S", {filter, nullptr}, "SELECT 1", {0, 0});
  Error e = ValidateGraph(Table({in, calc, filter, sql}));
  ASSERT_TRUE(e);
  std::string text = e.Text();
  const std::string header = "❌ ETL 流程校验失败，发现 6 个问题:\n";
  ASSERT_EQ(text.substr(0, header.size()), header);
  std::vector<std::string> lines;
  size_t from = header.size();
  // Cuts at each newline. The last line has none after it, so it is added once the loop ends.
  for (size_t nl; (nl = text.find('\n', from)) != std::string::npos; from = nl + 1) lines.push_back(text.substr(from, nl - from));
  lines.push_back(text.substr(from));
  const std::string idForm =
      " 的 ID 格式无效。预期格式为 `id_` 或 `tasks_` 后跟一个或多个字母数字段，段间可用单个下划线分隔 (例如: "
      "'id_1751601378122' 或 'tasks_legacy_output_001')。";
  // For C the repeated key comes before the bad type although the bad type sits in formula 1: the
  // key rule covers all formulas before the type rule starts.
  std::vector<std::string> want = {
      "  - 节点 '输入' (ID: bad-input)" + idForm,
      "  - 节点 'C' (ID: id_c) 违反规则: 第 2 个formula的key 'k' 与第 1 个formula重复，同一个节点中的formula key必须唯一",
      "  - 节点 'C' (ID: id_c) 违反规则: 第 1 个formula的type 'X' 无效，有效的类型有: [INT DOUBLE STRING TIMESTAMP LONG SHORT "
      "FLOAT DATE BOOL DECIMAL ARRAY]",
      "  - 节点 'F' (ID: node_f)" + idForm,
      "  - 节点 'F' (ID: node_f) 违反规则: FILTER_ROWS节点缺少 combineType 字段，必须指定为 'AND' 或 'OR'",
      "  - 节点 'S' (ID: id_s) 的第 2 个上游节点为空（nil），请检查传入的节点变量",
  };
  // The walk over the table has no order; within a node the order is fixed.
  auto sorted = [](std::vector<std::string> v) {
    // The sort key is the text up to the first closing parenthesis, that is the node's name and
    // ID. Lines of one node therefore compare equal, and the stable sort leaves them in the order
    // reported. A plain sort could hide a wrong order within a node.
    std::stable_sort(v.begin(), v.end(), [](const std::string& a, const std::string& b) {
      return a.substr(0, a.find(')')) < b.substr(0, b.find(')'));
    });
    return v;
  };
  EXPECT_EQ(sorted(lines), sorted(want));
}

}  // namespace
}  // namespace drovan::runner::validation
