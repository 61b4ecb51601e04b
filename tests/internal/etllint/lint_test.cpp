#include "internal/etllint/etllint.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace drovan::etllint {
namespace {

json::Value J(const char* text) {
  auto r = json::Parse(text);
  EXPECT_TRUE(r.ok()) << r.error().Text();
  return r.ok() ? *r : json::Value();
}

std::vector<std::string> Lines(const LintResult& r) {
  std::vector<std::string> out;
  for (const Issue& i : r.Issues) out.push_back(i.String());
  return out;
}

TEST(Issue, StringForms) {
  EXPECT_EQ((Issue{SeverityError, "id_1", "读取", "SQL_SCRIPT", "坏了"}).String(), "[ERROR] 节点 读取 (id_1): 坏了");
  EXPECT_EQ((Issue{SeverityWarn, "id_1", "", "", "m"}).String(), "[WARN] 节点  (id_1): m");
  EXPECT_EQ((Issue{SeverityWarn, "", "n", "", "m"}).String(), "[WARN] m");
  EXPECT_EQ((Issue{2, "", "", "", "m"}).String(), "[ERROR] m");
}

TEST(LintExported, DocumentWithoutNodesGivesExactlyOneError) {
  for (const char* doc : {R"({})", R"({"meta":{}})", R"({"meta":[1,"x",null]})"}) {
    LintResult r = LintExported(J(doc));
    ASSERT_EQ(r.Issues.size(), 1u) << doc;
    EXPECT_EQ(r.ErrorCount, 1);
    EXPECT_EQ(r.WarnCount, 0);
    EXPECT_EQ(r.Issues[0].String(), "[ERROR] 导出的 ETL 中没有 meta/actions 节点");
    EXPECT_TRUE(LintJoinKeyTypes(J(doc)).empty());
  }
  LintResult empty = LintExported(J(R"({"meta":[{}]})"));
  EXPECT_TRUE(empty.Issues.empty());
}

// A flow of two inputs joined on one key pair; the key types and options vary.
json::Value JoinFlow(const std::string& leftField, const std::string& rightField, const std::string& fusionExtra = "",
                     const std::string& sources = R"(["id_a","id_b"])") {
  std::string doc = R"({"meta":[
    {"id":"id_a","type":"INPUT_DATASET","fields":[)" +
                    leftField + R"(]},
    {"id":"id_b","type":"INPUT_DATASET","fields":[)" +
                    rightField + R"(]},
    {"id":"id_j","name":"关联","type":"JOIN_DATA","sources":)" +
                    sources + R"(,
     "dataFusion":{"columnFuses":[{)" +
                    fusionExtra + R"("predicates":[{"leftColumn":"k","rightColumn":"k"}]}]}}]})";
  return J(doc.c_str());
}

TEST(JoinKeys, TypeAndJoinabilityTable) {
  const std::string keys = R"("leftKey":"id_a","rightKey":"id_b",)";
  struct Case {
    std::string left, right, want;
  } cases[] = {
      {R"({"name":"k","type":"LONG"})", R"({"name":"k","type":"INT"})",
       "[WARN] 节点 关联 (id_j): JOIN 键类型不一致: k(LONG) = k(INT)。Spark 可能进行数值类型提升；存在精度损失、溢出或截断风险，建议显式统一为目标数值类型。"},
      {R"({"name":"k","type":" string "})", R"({"name":"k","fdType":"STRING"})", ""},
      {R"({"name":"k","type":"DATE"})", R"({"name":"k","type":"DATETIME"})",
       "[WARN] 节点 关联 (id_j): JOIN 键类型不一致: k(DATE) = k(DATETIME)。Spark 可能进行日期时间转换；存在时区、日期截断和时间精度风险，建议显式统一为 DATE 或 TIMESTAMP。"},
      {R"({"name":"k","type":"STRING"})", R"({"name":"k","type":"TEXT"})",
       "[WARN] 节点 关联 (id_j): JOIN 键类型不一致: k(STRING) = k(TEXT)。Spark 可能进行隐式转换或直接拒绝；具体转换规则取决于引擎和数据值，建议显式统一 JOIN 键类型。"},
      {R"({"name":"k","type":"STRING"})", R"({"name":"k","type":"LONG"})",
       "[WARN] 节点 关联 (id_j): JOIN 键类型不一致: k(STRING) = k(LONG)。Spark 可能发生隐式数值 coercion；纯数字可能匹配，前导零会被数值化（例如 001 可能匹配 1），非数字值可能无法匹配，超长 ID 可能丢失精度；建议统一为 STRING。"},
      {R"({"name":"k","type":"LONG","joinability":"WINDOW"})", R"({"name":"k","type":"LONG"})",
       "[ERROR] 节点 关联 (id_j): JOIN 键不可用于行级计算: k(window) = k()。aggregation/window 计算字段不能作为行级 JOIN 键，请先在 ETL 中生成普通计算列。"},
      {R"({"name":"k","fdId":"1","type":"LONG"},{"name":"x","alias":"k","fdId":"2"})",
       R"({"name":"k","fdId":"3","type":"STRING"},{"alias":"k","fdId":"4"})",
       "[ERROR] 节点 关联 (id_j): JOIN 键字段存在歧义: k 或 k 对应多个字段，请改用唯一字段名并检查 alias。"},
      {R"({"name":"k"},{"name":"k","type":"LONG"})", R"({"name":"k","type":"LONG"})", ""},
  };
  for (const Case& c : cases) {
    LintResult r = LintExported(JoinFlow(c.left, c.right, keys));
    std::vector<std::string> lines = Lines(r);
    if (c.want.empty()) {
      EXPECT_TRUE(lines.empty()) << c.left << " / " << c.right << ": " << (lines.empty() ? "" : lines[0]);
    } else {
      ASSERT_EQ(lines.size(), 1u) << c.left << " / " << c.right;
      EXPECT_EQ(lines[0], c.want);
    }
    EXPECT_EQ(LintJoinKeyTypes(JoinFlow(c.left, c.right, keys)).size(), lines.size());
  }
}

TEST(JoinKeys, MissingKeysFallBackToTheSources) {
  // No leftKey: both sides come from the sources, even with a rightKey given.
  auto r = LintExported(JoinFlow(R"({"name":"k","type":"LONG"})", R"({"name":"k","type":"INT"})",
                                 R"("rightKey":"id_x",)"));
  ASSERT_EQ(r.Issues.size(), 1u);
  EXPECT_NE(r.Issues[0].Message.find("k(LONG) = k(INT)"), std::string::npos);
  // One source: the left side has no facts.
  r = LintExported(JoinFlow(R"({"name":"k","type":"LONG"})", R"({"name":"k","type":"INT"})", "", R"(["id_b"])"));
  ASSERT_EQ(r.Issues.size(), 1u);
  EXPECT_EQ(r.Issues[0].Message,
            "无法确认 JOIN 键类型: k(未知) = k(未知)。请检查字段名、alias 和输入 schema，避免静默依赖引擎推断。");
}

LintResult LintSQL(const std::string& sql, const std::string& sources = R"(["id_a","id_b"])") {
  json::Value doc = J(R"({"meta":[]})");
  doc["meta"].push_back(J(R"({"id":"id_a","type":"INPUT_DATASET"})"));
  json::Value node = J(R"({"id":"id_s","name":"s","type":"SQL_SCRIPT"})");
  node["sql"] = sql;
  node["sources"] = json::Parse(sources).value();
  doc["meta"].push_back(node);
  return LintExported(doc);
}

TEST(SQLScript, CheckTable) {
  struct Case {
    std::string sql;
    std::vector<std::string> want;
  } cases[] = {
      {"SELECT * FROM input3 JOIN INPUT1", {"[ERROR] 节点 s (id_s): SQL 引用了 input3，但该节点只有 2 个输入源"}},
      {"SELECT * FROM input0", {}},
      {"SELECT my_input2, input2x FROM input1", {}},
      {"SELECT a FROM input1 WHERE b != NULL",
       {"[ERROR] 节点 s (id_s): SQL 中使用了 <> NULL 或 != NULL，应改为 IS NOT NULL",
        "[WARN] 节点 s (id_s): SQL 中可能使用了 = NULL，应改为 IS NULL"}},
      {"SELECT a FROM input1 WHERE b = null AND c IS NOT NULL", {}},
      {"SELECT a FROM input1;\n  ", {"[WARN] 节点 s (id_s): SQL 末尾有多余分号，在某些引擎中可能导致语法错误"}},
      {"SELECT a, f(b, c) FROM input1 UNION ALL SELECT a, b FROM input2 UNION SELECT a FROM input1",
       {"[ERROR] 节点 s (id_s): UNION 各分支列数不一致：第 1 个 SELECT 有 2 列，第 3 个有 1 列"}},
      {"SELECT COUNT(*) FROM input1 UNION ALL SELECT a, b FROM input2", {}},
      {"WITH t AS (SELECT a FROM input1;), u AS (SELECT b FROM input2) SELECT * FROM t",
       {"[WARN] 节点 s (id_s): CTE 子查询内可能包含多余分号"}},
      {"", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Lines(LintSQL(c.sql)), c.want) << c.sql;
  }
  EXPECT_EQ(Lines(LintSQL("SELECT * FROM input1", "[]")),
            std::vector<std::string>{"[ERROR] 节点 s (id_s): SQL 引用了 input1，但该节点没有输入源（sources 为空或缺失）"});
}

TEST(SQLScript, MissingOrMisnamedMember) {
  auto lint = [](const char* node) {
    json::Value doc = J(R"({"meta":[]})");
    doc["meta"].push_back(J(node));
    return Lines(LintExported(doc));
  };
  EXPECT_EQ(lint(R"({"id":"id_s","name":"s","type":"SQL_SCRIPT"})"),
            std::vector<std::string>{"[ERROR] 节点 s (id_s): SQL_SCRIPT 节点缺少 sql 字段"});
  EXPECT_EQ(lint(R"({"id":"id_s","name":"s","type":"SQL_SCRIPT","sqlScript":null})"),
            std::vector<std::string>{"[ERROR] 节点 s (id_s): 检测到 sqlScript 字段（应为 sql），服务端保存后该字段不会生效"});
  EXPECT_TRUE(lint(R"({"id":"id_s","name":"s","type":"SQL_SCRIPT","sqlScript":"x","sql":"SELECT 1"})").empty());
}

TEST(NodeChecks, FormulasAliasesAndWhitespace) {
  json::Value doc = J(R"({"meta":[
    {"id":"id_c","name":"c","type":"CALCULATOR","formulas":[{"name":"ok","type":"LONG"},{"type":"  "}]},
    {"id":"id_p","name":"p","type":"SELECT_COLUMNS","columns":[
      {"name":"a","alias":"x"},{"name":"x"},{"name":"b","alias":"x"},{"name":" lead"},{"name":"in\nside"}]}]})");
  std::vector<std::string> want = {
      "[WARN] 节点 c (id_c): 计算列 第 2 个公式 未声明 Type，导出的 type 将为空字符串，可能导致下游 GROUP_BY/JOIN "
      "静态检查出现“类型不匹配字段”；请显式填写 STRING/LONG/INT/DOUBLE/FLOAT/DATE/TIMESTAMP/BOOL/DECIMAL/ARRAY 等类型",
      "[WARN] 节点 p (id_p): 列别名 'x' 重复出现（第 1 列和第 2 列）",
      "[WARN] 节点 p (id_p): 列别名 'x' 重复出现（第 2 列和第 3 列）",
      "[WARN] 节点 p (id_p): 字段 name ' lead' 首尾包含空白或换行",
      "[WARN] 节点 p (id_p): 字段 name 'in\nside' 包含换行符",
  };
  EXPECT_EQ(Lines(LintExported(doc)), want);
}

json::Value AliasFlow(const std::string& downstream) {
  std::string doc = R"({"inputs":[{"dsId":"ds1","fields":[{"name":"amount","alias":"金额"},{"name":"same","alias":"same"}]}],
    "meta":[{"id":"id_in","type":"INPUT_DATASET","inputDsId":"ds1"},)" +
                    downstream + "]}";
  return J(doc.c_str());
}

TEST(RawFieldNames, SQLAndSettingsAndFormulas) {
  const std::string sqlWarn =
      "[WARN] 节点 s (id_s): SQL 可能引用了上游字段原始名 'amount'，但该字段在新版 ETL 中会以展示名/alias '金额' "
      "进入算子；请改用展示名，或确认当前 ETL 版本和上游输出列名";
  struct Case {
    std::string node;
    std::vector<std::string> want;
  } cases[] = {
      {R"({"id":"id_s","name":"s","type":"SQL_SCRIPT","sources":["id_in"],"sql":"SELECT amount FROM input1"})", {sqlWarn}},
      {R"({"id":"id_s","name":"s","type":"SQL_SCRIPT","sources":["id_in"],"sql":"SELECT `AMOUNT` FROM input1"})", {sqlWarn}},
      {R"({"id":"id_s","name":"s","type":"SQL_SCRIPT","sources":["id_in"],"sql":"SELECT amount, 金额 FROM input1"})", {}},
      {R"({"id":"id_s","name":"s","type":"SQL_SCRIPT","sources":["id_in"],"sql":"SELECT same FROM input1"})", {}},
      {R"({"id":"id_p","name":"p","type":"SELECT_COLUMNS","sources":["id_in"],"columns":[{"name":"amount"}]})",
       {"[WARN] 节点 p (id_p): 选择列 引用了上游字段原始名 'amount'，但新版 ETL 默认以展示名/alias '金额' 作为算子列名；请改用展示名，或确认当前节点输入列名"}},
      {R"({"id":"id_c","name":"c","type":"CALCULATOR","sources":["id_in"],"formulas":[{"name":"f","type":"LONG","expr":"[amount]*2"},{"name":"g","type":"LONG","expr":"[Amount]"}]})",
       {"[WARN] 节点 c (id_c): 计算公式引用了上游字段原始名 '[amount]'，但新版 ETL 默认以展示名/alias '[金额]' 作为公式字段名；请改用展示名，或确认当前节点输入列名"}},
      {R"({"id":"id_p","name":"p","type":"SELECT_COLUMNS","columns":[{"name":"amount"}]})", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(Lines(LintExported(AliasFlow(c.node))), c.want) << c.node;

  // A name wrapped in an ideographic space is white space around the name.
  json::Value doc = J(R"({"meta":[{"id":"id_p","name":"p","type":"SELECT_COLUMNS","columns":[{"name":"　金额　"}]}]})");
  EXPECT_EQ(Lines(LintExported(doc)),
            std::vector<std::string>{"[WARN] 节点 p (id_p): 字段 name '　金额　' 首尾包含空白或换行"});
}

}  // namespace
}  // namespace drovan::etllint
