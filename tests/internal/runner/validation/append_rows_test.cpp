/*
 * Checks the column-type rule for appended rows on small graphs built in memory, comparing the
 * whole error text and not just its presence. Input makes a source with typed fields, Check hands
 * one append node to the validator, and Conflict spells the message for a clashing column. The
 * cases run from direct conflicts, through the choice of columns by union type and the schemas of
 * selections and calculators, to long chains, cycles and null sources.
 */
#include <gtest/gtest.h>

#include "internal/runner/framework/constructors.h"
#include "internal/runner/framework/enums.h"
#include "internal/runner/validation/validation.h"

namespace drovan::runner::validation {
namespace {

using namespace framework;  // NOLINT

NodePtr Input(std::string id, std::string name, std::vector<Field> fields) {
  return BasicInputDataset(std::move(id), std::move(name), "ds", std::move(fields), {0, 0});
}

// The table holds the append node alone, so what the validator says about a source it learned by
// following the node's own source pointers, not by looking up the table.
Error Check(const NodePtr& append) { return ValidateAppendRowsColumnTypes(NodeTable{{append->ID(), append}}); }

// The node part is fixed to id_u and U, so an append node whose error is compared with this must
// carry both. The text argument lists name=type pairs in source order, joined by a full-width
// comma, as in "A=LONG，B=DOUBLE".
std::string Conflict(const std::string& column, const std::string& text) {
  return "BasicAppendRows 节点 [id_u] U: 同名列 [" + column + "] 跨源类型不一致：" + text +
         "。请先用 Calculator/SelectColumns 统一类型或移除冲突列后再拼接";
}

TEST(AppendRowsTypesTest, ConflictAcrossInputs) {
  // Only amount may appear in the message. Column k, written as STRING and as " string ", adds
  // nothing to it.
  auto a = Input("id_a", "A", {BasicField("amount", FieldTypeLONG), BasicField("k", "STRING")});
  auto b = Input("id_b", "B", {BasicField("amount", FieldTypeDOUBLE), BasicField("k", " string ")});
  Error e = Check(BasicAppendRows("id_u", "U", {a, b}, "", "", {0, 0}));
  EXPECT_EQ(e.Text(), Conflict("amount", "A=LONG，B=DOUBLE"));

  // LONG against long passes: a difference in case alone is no conflict.
  auto b2 = Input("id_b", "B", {BasicField("amount", "long")});
  EXPECT_FALSE(Check(BasicAppendRows("id_u", "U", {a, b2}, "", "", {0, 0})));
}

TEST(AppendRowsTypesTest, ComparedColumnsFollowTheUnionType) {
  // x is INT in all three sources, so y is the only column that can clash: absent from A, STRING
  // in B, LONG in C. Each case below thus shows whether y was compared.
  auto a = Input("id_a", "A", {BasicField("x", "INT")});
  auto b = Input("id_b", "B", {BasicField("y", "STRING"), BasicField("x", "INT")});
  auto c = Input("id_c", "C", {BasicField("y", "LONG"), BasicField("x", "INT")});
  struct Case {
    const char* what;
    std::vector<NodePtr> sources;
    UnionType unionType;
    // A node ID, not a node name: the source whose columns decide what is compared under
    // UnionTypeINCLUDEFROM.
    std::string schemaSource;
    std::string want;  // empty: passes
  } cases[] = {
      {"shared: y is not in every source", {a, b, c}, UnionTypeINCLUDESHARED, "", ""},
      {"shared: y in both", {b, c}, "", "", Conflict("y", "B=STRING，C=LONG")},
      {"all compares y", {a, b, c}, UnionTypeINCLUDEALL, "", Conflict("y", "B=STRING，C=LONG")},
      {"all with one type", {a, b}, UnionTypeINCLUDEALL, "", ""},
      {"from the second source", {a, b, c}, UnionTypeINCLUDEFROM, "id_b", Conflict("y", "B=STRING，C=LONG")},
      {"from the first source: only x", {a, b, c}, UnionTypeINCLUDEFROM, "id_a", ""},
      {"from with empty schema source", {b, c}, UnionTypeINCLUDEFROM, "", ""},
      {"unknown union type compares all", {a, b, c}, "WHATEVER", "", Conflict("y", "B=STRING，C=LONG")},
      {"a source listed twice compares nothing when shared", {b, c, c}, "", "", ""},
  };
  // With id_b as schema source y is compared, and A, which lacks y, is left out of the message.
  // With id_a only x is compared, so the clash of y between B and C goes unreported.
  for (const Case& k : cases) {
    Error e = Check(BasicAppendRows("id_u", "U", k.sources, k.unionType, k.schemaSource, {0, 0}));
    EXPECT_EQ(e.Text(), k.want) << k.what;
  }
}

TEST(AppendRowsTypesTest, SchemasThroughSelectionsAndCalculators) {
  // A offers the column raw under the alias x, so for the append it has x as INT and a as DATE.
  auto a = Input("id_a", "A", {BasicFieldWithAlias("raw", "INT", "x"), BasicField("a", "DATE")});
  auto b = Input("id_b", "B", {BasicField("x", "LONG"), BasicField("b", "STRING")});
  auto calc = BasicCalculator("id_c", "C", a, std::vector<Formula>{{"y", "string", "1", "k"}}, {0, 0});
  // Renames a to b while keeping its type DATE, which then clashes with the STRING b of B. The
  // setting "gone" matches no column of A and does not disturb that result.
  auto sel = BasicSelectColumns("id_s", "S", a, std::vector<ColumnSetting>{{"a", "b"}, {"gone", ""}}, {0, 0});
  auto sql = BasicSqlScript("id_q", "Q", {a}, "SELECT 1", {0, 0});
  auto by = Input("id_y", "BY", {BasicField("y", "LONG")});
  EXPECT_EQ(Check(BasicAppendRows("id_u", "U", {a, b}, UnionTypeINCLUDEALL, "", {0, 0})).Text(),
            Conflict("x", "A=INT，B=LONG"));  // the alias is compared
  EXPECT_EQ(Check(BasicAppendRows("id_u", "U", {calc, by}, UnionTypeINCLUDEALL, "", {0, 0})).Text(),
            Conflict("y", "C=STRING，BY=LONG"));
  EXPECT_EQ(Check(BasicAppendRows("id_u", "U", {sel, b}, UnionTypeINCLUDEALL, "", {0, 0})).Text(),
            Conflict("b", "S=DATE，B=STRING"));
  // An SQL script contributes no column types. Had the columns of its source A been passed
  // through, x would clash here as INT against LONG.
  EXPECT_FALSE(Check(BasicAppendRows("id_u", "U", {sql, b}, UnionTypeINCLUDEALL, "", {0, 0})));
  // A calculator passes upstream columns through under their own sources.
  auto calc2 = BasicCalculator("id_c", "C", a, std::vector<Formula>{}, {0, 0});
  EXPECT_EQ(Check(BasicAppendRows("id_u", "U", {calc2, b}, UnionTypeINCLUDEALL, "", {0, 0})).Text(),
            Conflict("x", "A=INT，B=LONG"));
}

TEST(AppendRowsTypesTest, LongChainsOfSelections) {
  NodePtr cur = Input("id_a", "A", {BasicField("x", "INT")});
  // Each selection holds the one before it, giving a chain 20000 nodes deep. A schema lookup that
  // called itself once per node would need as many stack frames. The message names S19999, the
  // last link, since a selection presents its columns as its own.
  for (int i = 0; i < 20000; i++) {
    cur = BasicSelectColumns("id_s" + std::to_string(i), "S" + std::to_string(i), cur,
                             std::vector<ColumnSetting>{BasicColumnSetting("x")}, {0, 0});
  }
  auto b = Input("id_b", "B", {BasicField("x", "LONG")});
  EXPECT_EQ(Check(BasicAppendRows("id_u", "U", {cur, b}, "", "", {0, 0})).Text(), Conflict("x", "S19999=INT，B=LONG"));
}

TEST(AppendRowsTypesTest, RecordWithoutFusionIsShared) {
  auto a = Input("id_a", "A", {BasicField("x", "INT")});
  auto b = Input("id_b", "B", {BasicField("x", "LONG")});
  auto u = std::make_shared<LoadedNode>();
  u->NodeID = "id_u";
  u->NodeName = "U";
  u->NodeType = "APPEND_ROWS";
  u->SourceNodes = {a, b};
  // An empty record names no union type, yet x is still compared between the two sources.
  u->RawData = json::Value::object();
  EXPECT_EQ(Check(u).Text(), Conflict("x", "A=INT，B=LONG"));
}

TEST(AppendRowsTypesTest, CyclesEndAndNullSourcesAreRefused) {
  auto a = Input("id_a", "A", {BasicField("x", "INT")});
  // s1 has to exist before s2 can refer to it, so it starts with a null source. The cast to
  // BaseNode gives access to SourceNodes, through which the loop s1 to s2 to s1 is closed
  // afterwards.
  auto s1 = std::dynamic_pointer_cast<BaseNode>(BasicSelectColumns("id_s1", "S1", nullptr, std::nullopt, {0, 0}));
  auto s2 = BasicCalculator("id_s2", "S2", s1, std::nullopt, {0, 0});
  s1->SourceNodes = {s2};
  EXPECT_FALSE(Check(BasicAppendRows("id_u", "U", {a, s1, s2}, UnionTypeINCLUDEALL, "", {0, 0})));
  // The two nodes own each other through shared pointers. Without this break in the loop neither
  // count would reach zero and both would leak.
  s1->SourceNodes.clear();

  // A null among the direct sources is an error, with its position counted from 1.
  EXPECT_EQ(Check(BasicAppendRows("id_u", "U", {a, nullptr}, "", "", {0, 0})).Text(),
            "BasicAppendRows 节点 [id_u] U: 第 2 个上游节点为空（nil），请检查传入的节点变量");
  // A null source further up gives no schema instead of a crash.
  auto sel = BasicSelectColumns("id_s", "S", nullptr, std::nullopt, {0, 0});
  EXPECT_FALSE(Check(BasicAppendRows("id_u", "U", {a, sel}, UnionTypeINCLUDEALL, "", {0, 0})));
}

}  // namespace
}  // namespace drovan::runner::validation
