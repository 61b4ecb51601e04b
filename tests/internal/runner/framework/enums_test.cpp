/*
 * Pins the enum tables and the functions that read them: constant names looked up by kind and
 * value, the table of kinds, and the translation between local values and the server's. The join
 * and aggregation lookups follow the current content of the Valid lists, which callers can assign
 * to. A test that changes such a list must put it back, or later tests in the same process see the
 * change.
 */
#include "internal/runner/framework/enums.h"

#include <gtest/gtest.h>

#include <set>

namespace drovan::runner::framework {
namespace {

// A name is the kind's prefix plus the value without underscores: "FilterOp" and NOT_STARTSWITH
// give FilterOpNOTSTARTSWITH. Kind and value are matched case-sensitively, and a value counts only
// under its own kind, so INT is not found for JoinType.
TEST(EnumConstNameTest, NamesValuesOfKnownKinds) {
  struct Case {
    const char* kind;
    const char* value;
    const char* name;  // nullptr: not found
  } cases[] = {
      {"FilterOperator", "NOT_STARTSWITH", "FilterOpNOTSTARTSWITH"},
      {"AggregationType", "COUNT_DISTINCT", "AggrTypeCOUNTDISTINCT"},
      {"JoinType", "FULL_OUTER", "JoinTypeFULLOUTER"},
      {"FieldType", "INT", "FieldTypeINT"},
      {"UnionType", "INCLUDE_SHARED", "UnionTypeINCLUDESHARED"},
      {"UpdateMode", "OVERWRITE", "UpdateModeOVERWRITE"},
      {"FilterValueType", "COLUMN", "FilterValueTypeCOLUMN"},
      {"CombineType", "OR", "CombineTypeOR"},
      {"FieldType", "int", nullptr},
      {"FieldType", "", nullptr},
      {"JoinType", "OUTER", nullptr},
      {"JoinType", "INT", nullptr},
      {"Color", "RED", nullptr},
      {"fieldtype", "INT", nullptr},
  };
  for (const Case& c : cases) {
    auto [name, ok] = EnumConstName(c.kind, c.value);
    EXPECT_EQ(ok, c.name != nullptr) << c.kind << " " << c.value;
    // A failed lookup must also return an empty name, not just false.
    EXPECT_EQ(name, c.name ? c.name : "") << c.kind << " " << c.value;
  }
}

TEST(EnumsTest, TableOfKinds) {
  auto table = Enums();
  ASSERT_EQ(table.size(), 8u);
  // FieldType is the one kind marked Open.
  for (const auto& [kind, spec] : table) EXPECT_EQ(spec.Open, kind == "FieldType") << kind;
  EXPECT_EQ(table["FilterOperator"].Prefix, "FilterOp");
  EXPECT_EQ(table["AggregationType"].Prefix, "AggrType");
  EXPECT_EQ(*table["UnionType"].Values, (std::vector<std::string>{"INCLUDE_SHARED", "INCLUDE_ALL", "INCLUDE_FROM"}));
  // The caller owns what it receives.
  table["JoinType"].Values->clear();
  EXPECT_EQ(Enums()["JoinType"].Values->size(), 4u);
}

TEST(EnumsTest, ConstantsFollowTheValueLists) {
  const auto& constants = EnumConstants();
  std::set<std::string_view> names;
  size_t values = 0;
  for (const EnumConstant& c : constants) {
    names.insert(c.name);
    // Entries of type EnumKind name the kinds themselves, so they are left out of the value count
    // and the lookup.
    if (c.goType != "EnumKind") {
      values++;
      auto [name, ok] = EnumConstName(c.goType, c.value);
      EXPECT_TRUE(ok) << c.name;
      EXPECT_EQ(name, c.name);
    }
  }
  EXPECT_EQ(values, 48u);
  // Distinct names: 48 for values plus 8 for the kinds.
  EXPECT_EQ(names.size(), 56u);
  // These constants are C strings, so EXPECT_STREQ compares their characters where EXPECT_EQ would
  // compare pointers.
  EXPECT_STREQ(FilterOpNOTSTARTSWITH, "NOT_STARTSWITH");
  EXPECT_STREQ(EnumAggregationType, "AggregationType");
  EXPECT_EQ(ValidFilterOperators().size(), 16u);
  EXPECT_EQ(EnumKinds()[3].listVar, "ValidFilterOperators");
}

TEST(PlatformFormTest, ServerValuesAndBack) {
  EXPECT_EQ(JoinTypeServerValue("FULL_OUTER"), "OUTER");
  EXPECT_EQ(JoinTypeServerValue("RIGHT_OUTER"), "RIGHT_OUTER");
  // A value without a server spelling passes through unchanged.
  EXPECT_EQ(JoinTypeServerValue("SIDEWAYS"), "SIDEWAYS");
  EXPECT_EQ(AggregationTypeServerValue("SUM"), "SUM");
  EXPECT_EQ(AggregationTypeServerValue("COUNT"), "CNT");
  EXPECT_EQ(AggregationTypeServerValue("COUNT_DISTINCT"), "CNT_DISTINCT");
  EXPECT_EQ(AggregationTypeServerValue("FIRST_NOT_NULL"), "NUL");
  EXPECT_EQ(AggregationTypeServerValue("MEDIAN"), "MEDIAN");
  EXPECT_EQ(ValidServerJoinTypes(), (std::vector<std::string>{"INNER", "LEFT_OUTER", "RIGHT_OUTER", "OUTER"}));
  EXPECT_EQ(ValidServerAggregationTypes(),
            (std::vector<std::string>{"SUM", "CNT", "CNT_DISTINCT", "MIN", "MAX", "AVG", "NUL"}));
  struct Case {
    const char* server;
    const char* want;
  } cases[] = {{"CNT", "COUNT"}, {"NUL", "FIRST_NOT_NULL"}, {"CNT_DISTINCT", "COUNT_DISTINCT"}, {"SUM", "SUM"}, {"COUNT", "COUNT"}, {"cnt", "cnt"}, {"MEDIAN", "MEDIAN"}, {"", ""}};
  // COUNT is not a server spelling and "cnt" differs in case, so both come back as given.
  for (const Case& c : cases) EXPECT_EQ(AggregationTypeFromServer(c.server), c.want) << c.server;
}

TEST(PlatformFormTest, ScriptsChangingAListChangeWhatEveryoneSees) {
  // This must be a copy: a reference would be overwritten by the next assignment.
  std::vector<JoinType> saved = ValidJoinTypes();
  ValidJoinTypes() = {"INNER"};
  EXPECT_EQ(ValidServerJoinTypes(), (std::vector<std::string>{"INNER"}));
  EXPECT_FALSE(EnumConstName("JoinType", "FULL_OUTER").second);
  EXPECT_EQ(Enums()["JoinType"].Values->size(), 1u);
  ValidJoinTypes() = saved;

  std::vector<AggregationType> savedAggr = ValidAggregationTypes();
  ValidAggregationTypes() = {"SUM"};
  // With only SUM listed, no value translates to CNT, so the reverse lookup returns its input.
  EXPECT_EQ(AggregationTypeFromServer("CNT"), "CNT");
  ValidAggregationTypes() = savedAggr;
  // Restoring the list brings the mapping back, so a result from the narrowed list must not be
  // kept.
  EXPECT_EQ(AggregationTypeFromServer("CNT"), "COUNT");
}

}  // namespace
}  // namespace drovan::runner::framework
