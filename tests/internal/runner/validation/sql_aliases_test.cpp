/*
 * Tests the rule that an output alias with characters outside ASCII has to stand in backticks,
 * first through the validator and then on the text scanner beneath it. The scanner blanks out
 * literals and comments, finds the SELECT lists, splits them at top-level commas and takes the
 * alias from each item. The expected values include offsets and blanks, since the steps depend on
 * positions in the text.
 */
#include "internal/runner/validation/sql_aliases.h"

#include <gtest/gtest.h>

#include "internal/runner/framework/node.h"
#include "internal/runner/validation/validation.h"

namespace drovan::runner::validation {
namespace {

// The SQL text held in the node's options as it is: a text that a script
// puts into Options keeps its bytes, those that are not UTF-8 included.
Error Check(const std::string& sql) {
  auto node = std::make_shared<framework::BaseNode>();
  node->NodeID = "id_q";
  node->NodeName = "查询";
  node->NodeType = "SQL_SCRIPT";
  node->Options = json::Value{{"sql", sql}};
  framework::NodeTable t{{"id_q", node}};
  return ValidateSQLScriptAliases(t);
}

// The alias comes in twice because the first form is quoted with escapes while the suggested form
// in backticks keeps the raw bytes.
std::string Failure(const std::string& quoted, const std::string& alias) {
  return "SQL节点 [id_q] 查询: 非 ASCII 输出别名 " + quoted + " 必须使用反引号包裹，例如 AS `" + alias + "`";
}

TEST(SQLAliasTest, Table) {
  struct Case {
    const char* sql;
    const char* alias;  // nullptr: passes
  } cases[] = {
      {"SELECT a AS 名称 FROM t", "名称"},
      {"SELECT a AS `名称` FROM t", nullptr},
      {"SELECT a 名称 FROM t", "名称"},
      {"SELECT 名称 FROM t", nullptr},
      {"SELECT t.名称 FROM t", nullptr},
      {"select a as 名称 from t", "名称"},
      {"SELECT a AS \"名称\" FROM t", nullptr},
      {"SELECT a AS '名称' FROM t", nullptr},
      {"SELECT a AS x -- 名称\nFROM t", nullptr},
      {"SELECT a /* AS 名称 */ FROM t", nullptr},
      {"SELECT CAST(a AS STRING) FROM t", nullptr},
      {"SELECT COUNT(DISTINCT 名称) FROM t", "名称)"},
      {"SELECT a FROM (SELECT b AS 名 FROM t) x", "名"},
      {"SELECT a AS 名称", nullptr},
      {"SELECT (SELECT x AS 名 FROM u) AS 名二 FROM t", "名二"},
      {"SELECT 'it''s' AS x, b AS 别名 FROM t", "别名"},
      {"SELECT \"unterminated AS 名 FROM t", nullptr},
      {"SELECT `a,b` AS x, c 列 FROM t", "列"},
      {"SELECTED a 名 FROM t", nullptr},
      {"SELECT a AS 名称\u3000 FROM t", "名称"},
      {"SELECT a b\xff FROM t", "b\xff"},
      {"", nullptr},
  };
  // One error is reported per script, and outer lists come first: the nested query with 名 and 名二
  // yields 名二. A lone column such as 名称 or t.名称 is no alias. An unclosed quote blanks the rest of
  // the text, so no FROM is found and the script passes.
  for (const Case& c : cases) {
    Error e = Check(c.sql);
    if (!c.alias) {
      EXPECT_FALSE(e) << c.sql << ": " << e.Text();
      continue;
    }
    // The byte \xff is not valid UTF-8, so the quoted form shows it as an escape.
    std::string quoted = std::string(c.alias) == "b\xff" ? "\"b\\xff\"" : "\"" + std::string(c.alias) + "\"";
    EXPECT_EQ(e.Text(), Failure(quoted, c.alias)) << c.sql;
  }
}

TEST(SQLAliasTest, ScannerPieces) {
  using namespace sql;  // NOLINT
  // Quotes stay while their content turns into blanks. '名''x' gives four: 名, the two quotes of the
  // doubled pair, and x. The newline that ends a line comment is kept.
  EXPECT_EQ(MaskSQLLiteralsAndComments("a '名''x' \"y\" -- c\nb /* z */ c"), "a '    ' \" \"     \nb         c");
  EXPECT_EQ(MaskSQLLiteralsAndComments("x /* open"), "x        ");
  // One blank per character, whatever its width; lone dashes and slashes,
  // NUL bytes in comments and unclosed literals.
  EXPECT_EQ(MaskSQLLiteralsAndComments("a - b / c"), "a - b / c");
  // The length is passed because the text holds a NUL byte, at which a plain C string would end.
  EXPECT_EQ(MaskSQLLiteralsAndComments(std::string("x -- 名\0z\ny", 12)), "x       \ny");
  EXPECT_EQ(MaskSQLLiteralsAndComments("'it''s' \"名\xff\""), "'     ' \"  \"");
  EXPECT_EQ(MaskSQLLiteralsAndComments("'ab"), "'  ");
  EXPECT_EQ(MaskSQLLiteralsAndComments("/* 名 */x 名"), "       x 名");
  EXPECT_EQ(SplitTopLevelSQLList(""), std::vector<std::string>{""});
  // Commas inside parentheses or backticks do not split. Blanks around items are kept, and a
  // trailing comma yields an empty last item.
  EXPECT_EQ(SplitTopLevelSQLList("a, f(b, c), `d,e`,"), (std::vector<std::string>{"a", " f(b, c)", " `d,e`", ""}));
  EXPECT_EQ(FindSQLSelectLists(" SELECT a FROM (SELECT b FROM c)"), (std::vector<std::string>{" a ", " b "}));
  // Offsets 3 and 10 also spell from, but one lies in parentheses and the other in backticks,
  // which leaves 16.
  EXPECT_EQ(FindTopLevelSQLKeyword("x (from) `from` from", 0, "FROM"), 16);
  EXPECT_EQ(FindLastTopLevelSQLKeyword("a as b AS c", "AS"), 7);
  // A dot counts as a word boundary, while an underscore or a letter beside the match does not.
  EXPECT_TRUE(HasSQLKeywordAt("t.from", 2, "FROM"));
  EXPECT_FALSE(HasSQLKeywordAt("from_date", 0, "FROM"));
  EXPECT_FALSE(HasSQLKeywordAt("alias", 3, "AS"));
  // The second value is the offset just past the token: two blanks and five characters give 7.
  EXPECT_EQ(NextSQLToken("  `a b` c", 0), (std::pair<std::string, size_t>{"`a b`", 7}));
  EXPECT_EQ(LastTopLevelSQLToken("a b c"), (std::pair<std::string, std::string>{"c", "a b"}));
  // An empty remainder means there is no expression before the token, so a single word is not
  // taken for an alias.
  EXPECT_EQ(LastTopLevelSQLToken("only"), (std::pair<std::string, std::string>{"only", ""}));
  EXPECT_EQ(ExtractSQLSelectItemAlias(" a AS "), "");
  // The aliases returned are those without backticks, plain ASCII ones like y included. Whether an
  // alias needs backticks is decided afterwards.
  EXPECT_EQ(FindSQLSelectAliases("SELECT a AS `x`, b y, c FROM t"), std::vector<std::string>{"y"});
}

}  // namespace
}  // namespace drovan::runner::validation
