/*
 * Feeds LintScript small Go sources held in strings and compares the printed issues, text and
 * order, with what is expected. The table-driven test wraps one statement at a time in a main
 * function, while later tests cover package variables, line directives, unparsable source and the
 * helpers behind the suggestions. The last two tests lint nothing: they compare the linter's own
 * field and argument tables with the records and constructors of the framework, so a change on one
 * side alone makes them fail.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "internal/etllint/etllint.h"
#include "internal/etllint/internal.h"
#include "internal/runner/framework/constructors.h"
#include "internal/runner/framework/enums.h"
#include "internal/runner/framework/records.h"

namespace drovan::etllint {
namespace {

namespace fw = runner::framework;

// Keeps the order of the issues, so a test that compares the result also fixes the order in which
// they are reported.
std::vector<std::string> Lines(const LintResult& r) {
  std::vector<std::string> out;
  for (const Issue& i : r.Issues) out.push_back(i.String());
  return out;
}

// `stmt` lands on line 4 of etl.go.
std::string InMain(const std::string& stmt) {
  // The header takes three lines and the tab is column 1 of the fourth. There is no import, so the
  // constructors named in `stmt` are never declared: the checks go by the names as written.
  return "package main\n\nfunc main() {\n\t" + stmt + "\n}\n";
}

// These lists repeat the order in which the messages print the legal values, so reordering the
// values of an enumeration changes the expected texts as well.
const char kJoinValues[] = "INNER, LEFT_OUTER, RIGHT_OUTER, FULL_OUTER";
const char kFieldValues[] = "INT, DOUBLE, STRING, TIMESTAMP, LONG, SHORT, FLOAT, DATE, BOOL, DECIMAL, ARRAY";
// Ends the warning for a value outside a list that the server may extend. The same FieldType value
// is only a warning in Field.Type but an error in Formula.Type, where the list is closed.
const char kOpenTail[] = " 常量列表中（该位置允许服务端返回的其他类型，若为手写请核对）";
// Ends the warning for a literal whose value is legal but which should be written as its constant.
const char kAdviceTail[] = "（常量名拼错会在 export 前被脚本解释器报错，字面量不会）";

// Suggestions do not follow from edit distance alone. INTEGER is four deletions from INT and still
// gets it, as its text begins with INT, while AVERAGE is also four edits from AVG and gets none.
// LEFT is the start of LEFT_OUTER and gets that, though six letters are missing. OUTER gets INNER,
// three substitutions away, and not LEFT_OUTER, which needs five insertions.
TEST(LintScript, LiteralTable) {
  const std::string join = "BasicJoinData(\"id_j\", \"关联\", a, b, ";
  const std::string joinTail = ", nil, nil, Position{})";
  struct Case {
    std::string stmt;
    // Complete list of issues for the statement; an empty list demands silence, as for expressions
    // that are not one string literal ("LE" + "FT") or calls with too few arguments.
    std::vector<std::string> want;
  } cases[] = {
      {join + "\"LEFT\"" + joinTail,
       {std::string("[ERROR] etl.go:4 BasicJoinData 第 5 个参数 的值 \"LEFT\" 不是合法的 JoinType，合法值: ") +
        kJoinValues + "；是否想用 JoinTypeLEFTOUTER？"}},
      // Case and surrounding blanks are ignored for the suggestion only.
      {join + "\" left_outer \"" + joinTail,
       {std::string("[ERROR] etl.go:4 BasicJoinData 第 5 个参数 的值 \" left_outer \" 不是合法的 JoinType，合法值: ") +
        kJoinValues + "；是否想用 JoinTypeLEFTOUTER？"}},
      {join + "\"OUTER\"" + joinTail,
       {std::string("[ERROR] etl.go:4 BasicJoinData 第 5 个参数 的值 \"OUTER\" 不是合法的 JoinType，合法值: ") +
        kJoinValues + "；是否想用 JoinTypeINNER？"}},
      {join + "\"LEFT_OUTER\"" + joinTail,
       {std::string("[WARN] etl.go:4 BasicJoinData 第 5 个参数 建议用常量 JoinTypeLEFTOUTER 代替字面量 \"LEFT_OUTER\"") +
        kAdviceTail}},
      // The literal is quoted as written.
      {join + "`LEFT_OUTER`" + joinTail,
       {std::string("[WARN] etl.go:4 BasicJoinData 第 5 个参数 建议用常量 JoinTypeLEFTOUTER 代替字面量 `LEFT_OUTER`") +
        kAdviceTail}},
      {join + "JoinTypeLEFTOUTER" + joinTail, {}},
      {join + "\"LE\" + \"FT\"" + joinTail, {}},
      {join + "'L'" + joinTail, {}},
      // Fewer arguments than the position: skipped.
      {"BasicJoinData(\"id_j\", \"关联\", a, b)", {}},
      // Qualified calls and record names are not checked.
      {"framework.BasicJoinData(\"id_j\", \"关联\", a, b, \"LEFT\", nil, nil, framework.Position{})", {}},
      {"_ = framework.Field{Name: \"a\", Type: \"VARCHAR\"}", {}},

      {"BasicField(\"a\", \"STRING\")", {}},
      {"BasicField(\"a\", \"INTEGER\")",
       {std::string("[WARN] etl.go:4 BasicField 第 2 个参数 的值 \"INTEGER\" 不在 FieldType") + kOpenTail +
        "；最接近的常量: FieldTypeINT"}},
      {"BasicField(\"a\", \"VARCHAR\")",
       {std::string("[WARN] etl.go:4 BasicField 第 2 个参数 的值 \"VARCHAR\" 不在 FieldType") + kOpenTail}},
      {"BasicField(\"a\", \"\")", {std::string("[WARN] etl.go:4 BasicField 第 2 个参数 的值 \"\" 不在 FieldType") + kOpenTail}},
      {"BasicAggregationColumnWithAlias(\"a\", \"LONG\", \"AVERAGE\", \"b\")",
       {"[ERROR] etl.go:4 BasicAggregationColumnWithAlias 第 3 个参数 的值 \"AVERAGE\" 不是合法的 AggregationType，合法值: "
        "SUM, COUNT, COUNT_DISTINCT, MIN, MAX, AVG, FIRST_NOT_NULL"}},  // AVG is 4 edits away
      {"BasicAggregationColumn(\"a\", \"LONG\", \"cnt\")",
       {"[ERROR] etl.go:4 BasicAggregationColumn 第 3 个参数 的值 \"cnt\" 不是合法的 AggregationType，合法值: "
        "SUM, COUNT, COUNT_DISTINCT, MIN, MAX, AVG, FIRST_NOT_NULL；是否想用 AggrTypeCOUNT？"}},

      {"_ = Formula{Name: \"x\", Type: \"\", Expr: \"1\"}", {}},
      {"_ = Formula{Name: \"x\", Type: \"STRING\"}",
       {std::string("[WARN] etl.go:4 Formula.Type 建议用常量 FieldTypeSTRING 代替字面量 \"STRING\"") + kAdviceTail}},
      {"_ = Formula{Name: \"x\", Type: \"VARCHAR\"}",
       {std::string("[ERROR] etl.go:4 Formula.Type 的值 \"VARCHAR\" 不是合法的 FieldType，合法值: ") + kFieldValues}},

      {"BasicAppendRows(\"id\", \"n\", nil, \"\", \"\", Position{})",
       {"[WARN] etl.go:4 BasicAppendRows 第 4 个参数 为空字符串：空值按默认 INCLUDE_SHARED（共有列）处理，建议显式写 "
        "UnionTypeINCLUDESHARED 避免误解"}},
      {"_ = OutputDatasourceConfig{AcId: \"1\", UpdateMode: \"\"}",
       {"[WARN] etl.go:4 OutputDatasourceConfig.UpdateMode 为空字符串：空值交由服务端默认更新模式处理，建议显式写 "
        "UpdateModeOVERWRITE / UpdateModeAPPEND / UpdateModeUPSERT"}},
      {"_ = FilterValue{Value: \"1\", Type: \"\"}",
       {"[ERROR] etl.go:4 FilterValue.Type 的值 \"\" 不是合法的 FilterValueType，合法值: VALUE, COLUMN"}},
      // GE and GT tie at distance 1; GE sorts first.
      {"BasicFilterCondition(\"a\", \"GX\", nil)",
       {"[ERROR] etl.go:4 BasicFilterCondition 第 2 个参数 的值 \"GX\" 不是合法的 FilterOperator，合法值: IN, LT, LE, GT, "
        "GE, EQ, NE, BT, IS_NULL, NOT_NULL, CONTAINS, NOT_CONTAINS, STARTSWITH, NOT_STARTSWITH, ENDSWITH, "
        "NOT_ENDSWITH；是否想用 FilterOpGE？"}},
      {"_ = FilterCondition{ColumnName: \"a\", Operator: \"EQ\", FilterValues: []FilterValue{{Type: \"VAL\"}}}",
       {std::string("[WARN] etl.go:4 FilterCondition.Operator 建议用常量 FilterOpEQ 代替字面量 \"EQ\"") + kAdviceTail,
        "[ERROR] etl.go:4 FilterValue.Type 的值 \"VAL\" 不是合法的 FilterValueType，合法值: VALUE, COLUMN；是否想用 "
        "FilterValueTypeVALUE？"}},

      // Short-form elements of a list literal are checked; positional
      // elements, unlisted fields, lists of references and maps are not.
      {"_ = []Field{{Name: \"a\", Type: \"VARCHAR\"}, {Type: \"INTEGER\", Alias: \"INT\"}, {\"b\", \"VARCHAR\", \"\"}}",
       {std::string("[WARN] etl.go:4 Field.Type 的值 \"VARCHAR\" 不在 FieldType") + kOpenTail,
        std::string("[WARN] etl.go:4 Field.Type 的值 \"INTEGER\" 不在 FieldType") + kOpenTail + "；最接近的常量: FieldTypeINT"}},
      {"_ = [...]Field{Field{Type: \"VARCHAR\"}}",
       {std::string("[WARN] etl.go:4 Field.Type 的值 \"VARCHAR\" 不在 FieldType") + kOpenTail}},
      {"_ = []*Field{{Type: \"VARCHAR\"}}", {}},
      {"_ = map[string]Field{\"k\": {Type: \"VARCHAR\"}}", {}},
      {"_ = []framework.Field{{Type: \"VARCHAR\"}}", {}},
      {"_ = Position{X: \"LEFT\"}", {}},
      // Inside a closure.
      {"f := func() { _ = JoinDataConfig{JoinType: \"LEFT\"} }",
       {std::string("[ERROR] etl.go:4 JoinDataConfig.JoinType 的值 \"LEFT\" 不是合法的 JoinType，合法值: ") + kJoinValues +
        "；是否想用 JoinTypeLEFTOUTER？"}},
  };
  for (const Case& c : cases) {
    LintResult r = LintScript("etl.go", InMain(c.stmt));
    EXPECT_EQ(Lines(r), c.want) << c.stmt;
    // Recounted from the issues, so the totals kept in the result cannot drift from the list.
    // Whatever is not a warning counts as an error here.
    int errors = 0, warns = 0;
    for (const Issue& i : r.Issues) {
      (i.Severity == SeverityWarn ? warns : errors)++;
      // Issues found in a script point to a file and line; the node members must stay empty.
      EXPECT_TRUE(i.NodeID.empty() && i.NodeName.empty() && i.NodeType.empty());
    }
    EXPECT_EQ(r.ErrorCount, errors) << c.stmt;
    EXPECT_EQ(r.WarnCount, warns) << c.stmt;
  }
}

TEST(LintScript, PackageVariablesLineDirectivesAndPaths) {
  const std::string src =
      "package main\n"
      "\n"
      "var cfg = FilterRowsConfig{CombineType: \"ANY\"}\n"
      "\n"
      "func main() {\n"
      "//line gen/other.go:100\n"
      "\t_ = BasicGroupByColumn(\"a\", \"TEXT\")\n"
      "}\n";
  // Both paths are cut to their last part in the output: /ws/flow/etl.go becomes etl.go and
  // gen/other.go becomes other.go.
  EXPECT_EQ(Lines(LintScript("/ws/flow/etl.go", src)),
            (std::vector<std::string>{
                "[ERROR] etl.go:3 FilterRowsConfig.CombineType 的值 \"ANY\" 不是合法的 CombineType，合法值: AND, OR；是否想用 "
                "CombineTypeAND？",
                std::string("[WARN] other.go:100 BasicGroupByColumn 第 2 个参数 的值 \"TEXT\" 不在 FieldType") + kOpenTail +
                    "；最接近的常量: FieldTypeINT"}));
}

TEST(LintScript, UnparsableFileGivesOneError) {
  // The parser's text, as Go's go/parser gives it for this source.
  LintResult r = LintScript("dir/etl.go", "package main\nfunc main() {\n\ta := 1 +\n\tb := )\n\tc := ]\n}\n");
  EXPECT_EQ(Lines(r), (std::vector<std::string>{"[ERROR] 无法解析 dir/etl.go: dir/etl.go:4:4: expected ';', found ':=' "
                                                "(and 1 more errors)"}));
  EXPECT_EQ(r.ErrorCount, 1);
  EXPECT_EQ(r.WarnCount, 0);
}

TEST(LintScript, EditDistanceAndSuggestion) {
  // With one side empty the distance is the length of the other.
  EXPECT_EQ(editDistance("", "abc"), 3u);
  // Two substitutions (k to s, e to i) and one insertion (g).
  EXPECT_EQ(editDistance("kitten", "sitting"), 3u);
  // The two bytes of the accented letter against one: a substitution and a deletion.
  EXPECT_EQ(editDistance("\xc3\xa9", "e"), 2u);  // counted in bytes
  const std::vector<std::string> ops = fw::ValidFilterOperators();
  // Blanks are trimmed first, and an empty value gets no suggestion instead of the shortest
  // operator.
  EXPECT_EQ(closestEnumValue(fw::EnumFilterOperator, ops, " \t"), "");
  // The value is compared in upper case, one insertion away from IS_NULL. The result is the name
  // of the Go constant, not the value.
  EXPECT_EQ(closestEnumValue(fw::EnumFilterOperator, ops, "is_nul"), "FilterOpISNULL");
  // Nothing is near enough, which is reported as an empty string.
  EXPECT_EQ(closestEnumValue(fw::EnumFilterOperator, ops, "BETWEENXYZ"), "");
}

// The linter's field table lists exactly the record fields whose Go type is
// an enumeration kind, each with that kind.
TEST(LintScriptTables, FieldTableMatchesTheRecords) {
  std::set<std::string> kinds;
  for (const auto& k : fw::EnumKinds()) kinds.insert(std::string(k.kind));
  // Triples of record, field and kind. Being sets, they compare without regard to the order of
  // either source.
  std::set<std::tuple<std::string, std::string, std::string>> fromRecords, fromTable;
  for (const auto& rec : fw::AllRecords()) {
    for (const auto& f : rec.fields) {
      // The type has to be exactly the name of a kind; a slice or pointer of it is a different
      // text and is left out.
      if (kinds.count(std::string(f.goType)))
        fromRecords.insert({std::string(rec.name), std::string(f.name), std::string(f.goType)});
    }
  }
  for (const auto& [rec, fields] : enumFieldTable())
    for (const auto& [field, param] : fields) fromTable.insert({rec, field, param.Kind});
  // Equality works both ways: it fails for an enumeration field the table lacks and for a table
  // entry no record has any more.
  EXPECT_EQ(fromTable, fromRecords);
}

// Left undefined on purpose of use: only the specialisation for plain function pointers can be
// instantiated, so anything else stops the build.
template <class F>
struct Signature;
template <class R, class... A>
struct Signature<R (*)(A...)> {
  static constexpr size_t arity = sizeof...(A);
  // Tells whether parameter I, counted from 0, is a std::string. For f(const std::string&, int)
  // the answers for 0, 1 and 2 are true, false and false.
  template <size_t I>
  static constexpr bool textAt() {
    // The branch must be chosen at compile time, because tuple_element_t does not compile for an
    // index past the last parameter.
    if constexpr (I < sizeof...(A)) {
      // decay_t removes const and the reference, so a text taken by const reference counts as
      // well.
      return std::is_same_v<std::decay_t<std::tuple_element_t<I, std::tuple<A...>>>, std::string>;
    } else {
      return false;
    }
  }
};

// Each listed constructor exists in the vocabulary with a text parameter
// (the enumeration kinds are texts) at each listed position.
TEST(LintScriptTables, ArgumentTableMatchesTheConstructors) {
// Makes one map entry from the function's name as text and its list of positions.
#define SIG(fn, ...)     \
  {                      \
#fn, { __VA_ARGS__ } \
  }
// Positions count from 0, while messages count from 1: position 4 of BasicJoinData is printed as
// parameter 5. Naming the function itself means that a renamed or removed constructor fails to
// compile.
#define AT(fn, i) \
  std::pair<int, bool> { i, Signature<decltype(&fw::fn)>::textAt<i>() }
  const std::map<std::string, std::vector<std::pair<int, bool>>> expected = {
      SIG(BasicJoinData, AT(BasicJoinData, 4)),
      SIG(BasicFilterRows, AT(BasicFilterRows, 3)),
      SIG(BasicAppendRows, AT(BasicAppendRows, 3)),
      SIG(BasicFilterCondition, AT(BasicFilterCondition, 1)),
      SIG(BasicField, AT(BasicField, 1)),
      SIG(BasicFieldWithAlias, AT(BasicFieldWithAlias, 1)),
      SIG(BasicGroupByColumn, AT(BasicGroupByColumn, 1)),
      SIG(BasicGroupByColumnWithAlias, AT(BasicGroupByColumnWithAlias, 1)),
      SIG(BasicAggregationColumn, AT(BasicAggregationColumn, 1), AT(BasicAggregationColumn, 2)),
      SIG(BasicAggregationColumnWithAlias, AT(BasicAggregationColumnWithAlias, 1),
          AT(BasicAggregationColumnWithAlias, 2)),
  };
#undef AT
#undef SIG
  std::map<std::string, std::vector<std::pair<int, bool>>> table;
  // The flag is set to true throughout, so an expected position whose parameter is not a text
  // carries false and breaks the comparison. Positions are compared in order within each function.
  for (const auto& [fn, params] : enumArgTable())
    for (const auto& [index, param] : params) table[fn].push_back({index, true});
  EXPECT_EQ(table, expected);
  // A kind without an entry in Enums() would leave the linter's row with no values to check
  // against.
  for (const auto& [fn, params] : enumArgTable())
    for (const auto& [index, param] : params) EXPECT_TRUE(fw::Enums().count(param.Kind)) << fn << " " << index;
}

}  // namespace
}  // namespace drovan::etllint
