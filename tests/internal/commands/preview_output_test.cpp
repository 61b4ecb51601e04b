// The table, limit cut and join null warnings of one previewed node.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "internal/commands/json_literal.h"
#include "internal/commands/preview.h"
#include "pkg/render/render.h"

namespace drovan::commands {
namespace {

using namespace std::chrono_literals;

using testing::J;

// Keeps the order and any repeats of the summary entries, so comparing the result with a vector
// pins the order in which they were added as well as their names.
std::vector<std::string> SummaryKeys(const pkg::render::TabularData& t) {
  std::vector<std::string> keys;
  for (const auto& item : t.Summary) keys.push_back(item.Key);
  return keys;
}

// The first entry with the key wins. An absent key yields "<missing>" rather than an empty string,
// so a failed comparison tells an entry that was never added from one with an empty value.
std::string SummaryValue(const pkg::render::TabularData& t, const std::string& key) {
  for (const auto& item : t.Summary)
    if (item.Key == key) return item.Value;
  return "<missing>";
}

TEST(PreviewTabular, HeadersCellsAndSummary) {
  // Seven column entries become six headers: the bare string is dropped, while the object whose
  // name is the number 7 stays as an empty header. The first row has one cell for each remaining
  // header.
  json::Value sample = J(R"({
    "columns": [{"name": "a"}, "not a column", {"name": 7}, {"name": "c"}, {"name": "d"}, {"name": "e"}, {"name": "f"}],
    "data": [[null, 3, 0.5, 1234567, true, [1, 2]], "not a row", [1614234445981, {"k": null}, "x"], []]
  })");
  pkg::render::TabularData t = buildPreviewTabular(sample, "etl_9", "id_a");
  EXPECT_EQ(t.Headers, (std::vector<std::string>{"a", "", "c", "d", "e", "f"}));
  // Four data entries give three rows. The string "not a row" is dropped, yet the empty array
  // stays as a row without cells. This has to be an ASSERT because the lines below index the rows.
  ASSERT_EQ(t.Rows.size(), 3u);
  // A null cell becomes an empty string, but a null inside an object is printed as <nil>. The
  // number 3 stays plain, while 1234567 switches to exponent form.
  EXPECT_EQ(t.Rows[0], (std::vector<std::string>{"", "3", "0.5", "1.234567e+06", "true", "[1 2]"}));
  // This row has three cells for six headers: short rows are not padded.
  EXPECT_EQ(t.Rows[1], (std::vector<std::string>{"1.614234445981e+12", "map[k:<nil>]", "x"}));
  EXPECT_TRUE(t.Rows[2].empty());
  EXPECT_EQ(SummaryKeys(t), (std::vector<std::string>{"etlId", "nodeId", "后端预览样本行数"}));
  EXPECT_EQ(SummaryValue(t, "etlId"), "etl_9");
  EXPECT_EQ(SummaryValue(t, "nodeId"), "id_a");
  // Counts the rows that were kept, not the four entries of data.
  EXPECT_EQ(SummaryValue(t, "后端预览样本行数"), "3");
  EXPECT_TRUE(t.RawRows.empty());
  EXPECT_TRUE(t.Title.empty());
}

TEST(PreviewTabular, MissingOrMistypedMembers) {
  // In turn: no members, members of the wrong type, a root that is no object, and one row without
  // cells. The row count is compared with the table's own size, so the check fits each shape.
  for (const char* text : {R"({})", R"({"columns": {}, "data": {}})", R"([1, 2])", R"({"columns": [], "data": [[]]})"}) {
    pkg::render::TabularData t = buildPreviewTabular(J(text), "e", "n");
    EXPECT_TRUE(t.Headers.empty()) << text;
    EXPECT_EQ(SummaryValue(t, "后端预览样本行数"), std::to_string(t.Rows.size())) << text;
  }
}

// Row i holds the single number i, so the value in the last row shows where a cut fell. The empty
// data array in the literal keeps the member an array even when n is 0.
json::Value Rows(size_t n) {
  json::Value sample = J(R"({"columns": [{"name": "n"}], "data": []})");
  for (size_t i = 0; i < n; ++i) sample["data"].push_back(json::Value::array({static_cast<int64_t>(i)}));
  return sample;
}

TEST(PreviewTabular, LimitCutAndElapsed) {
  struct Case {
    size_t rows;
    int64_t limit;
    std::chrono::nanoseconds elapsed;
    std::string backendRows, keptRows, took;
  };
  // A limit of 0 or below means no cut, and a limit at or above the row count changes nothing. The
  // time is shown in seconds with one decimal, rounded: 1260 ms gives 1.3s, 940 ms gives 0.9s and
  // 49 ms gives 0.0s. Longer times stay in seconds, as in 61.0s.
  const std::vector<Case> cases = {
      {120, 50, 1260ms, "120", "50", "1.3s"},
      {120, 0, 0ms, "120", "120", "0.0s"},
      {120, -3, 49ms, "120", "120", "0.0s"},
      {120, 120, 61s, "120", "120", "61.0s"},
      {3, 50, 940ms, "3", "3", "0.9s"},
      {0, 50, 2s, "0", "0", "2.0s"},
  };
  for (const Case& c : cases) {
    pkg::render::TabularData t = buildPreviewTabular(Rows(c.rows), "e", "n");
    // Works on the table in place and must follow the build step, which has already recorded the
    // uncut row count. That is why the first case reports 120 backend rows beside 50 kept ones.
    applyPreviewLimit(t, c.elapsed, c.limit);
    // The limit step appends its two entries after the three of the build step, and does so even
    // when nothing is cut.
    EXPECT_EQ(SummaryKeys(t),
              (std::vector<std::string>{"etlId", "nodeId", "后端预览样本行数", "耗时", "--limit 截取后行数"}));
    EXPECT_EQ(SummaryValue(t, "后端预览样本行数"), c.backendRows) << c.rows << "/" << c.limit;
    EXPECT_EQ(SummaryValue(t, "--limit 截取后行数"), c.keptRows) << c.rows << "/" << c.limit;
    EXPECT_EQ(SummaryValue(t, "耗时"), c.took) << c.elapsed.count();
    EXPECT_EQ(std::to_string(t.Rows.size()), c.keptRows);
  }
}

TEST(PreviewTabular, LimitedSampleRendersItsKeptRows) {
  pkg::render::TabularData t = buildPreviewTabular(Rows(120), "e", "n");
  applyPreviewLimit(t, 0ms, 50);
  ASSERT_EQ(t.Rows.size(), 50u);
  // Rows 0 to 49 remain, so the cut drops rows from the end.
  EXPECT_EQ(t.Rows.back(), std::vector<std::string>{"49"});
  std::string text = pkg::render::RenderTabular(t, "auto");
  EXPECT_NE(text.find("后端预览样本行数: 120"), std::string::npos) << text;
  EXPECT_NE(text.find("--limit 截取后行数: 50"), std::string::npos) << text;
  // The size line counts the kept rows, while the summary line above still says 120.
  EXPECT_NE(text.find("[50 rows x 1 columns]"), std::string::npos) << text;
}

// A flow whose node "j" left-joins the right input "r" on r.key.
json::Value JoinActions(const std::string& joinType, const std::string& extraSelected = "") {
  // Both arguments are spliced into the JSON as raw text. The join type lands between quotes, and
  // extraSelected has to start with a comma to continue the list. Since r.key is the join column,
  // amount is the only bridge column unless extraSelected adds one.
  return J(R"([
    {"id": "l", "type": "INPUT_DATASET"},
    {"id": "r", "type": "INPUT_DATASET"},
    {"id": "j", "type": "JOIN_DATA", "dataFusion": {
      "columnFuses": [{"leftKey": "l", "rightKey": "r", "joinType": ")" +
           joinType + R"(",
                       "predicates": [{"leftColumn": "key", "rightColumn": "key"}]}],
      "selectedColumns": [
        {"dsKey": "l", "name": "key"},
        {"dsKey": "r", "name": "key"},
        {"dsKey": "r", "name": "amount"})" +
           extraSelected + R"(
      ]}}
  ])");
}

// A sample with columns key, amount (and renamed) and one row per amount value.
json::Value JoinSample(const std::vector<json::Value>& amounts, const std::string& amountColumn = "amount") {
  // The key cell is a running number and so never null; only the second column can trigger a
  // warning. Another amountColumn changes just the header, which makes the lookup of "amount"
  // fail.
  json::Value sample = J(R"({"columns": [{"name": "key"}, {"name": ")" + amountColumn + R"("}], "data": []})");
  int64_t k = 0;
  for (const json::Value& a : amounts) sample["data"].push_back(json::Value::array({k++, a}));
  return sample;
}

TEST(JoinNullWarnings, AllNullRightColumnOfLeftJoin) {
  std::vector<json::Value> nulls(10, nullptr);
  std::vector<std::string> w = buildJoinNullWarnings(JoinActions("LEFT_OUTER"), "j", JoinSample(nulls));
  EXPECT_EQ(w, std::vector<std::string>{
                   "JOIN 节点 j 的右表桥接列 [amount] 在预览样本 10 行中全部为 null，请确认 LEFT_OUTER join "
                   "键值域是否匹配"});
}

TEST(JoinNullWarnings, NoWarning) {
  std::vector<json::Value> nulls(10, nullptr);
  std::vector<json::Value> oneValue = nulls;
  // A single value in ten rows is enough to silence the warning.
  oneValue[7] = 12.5;
  struct Case {
    const char* name;
    json::Value actions;
    std::string node;
    json::Value sample;
  };
  // The join type is compared case-sensitively, so "left_outer" does not count as a left join. In
  // the last case amount has index 1 but each row has one cell, which leaves no row to judge, and
  // zero judged rows give no warning.
  const std::vector<Case> cases = {
      {"one non-null value", JoinActions("LEFT_OUTER"), "j", JoinSample(oneValue)},
      {"inner join", JoinActions("INNER"), "j", JoinSample(nulls)},
      {"join type in lower case", JoinActions("left_outer"), "j", JoinSample(nulls)},
      {"not a join node", JoinActions("LEFT_OUTER"), "r", JoinSample(nulls)},
      {"unknown node", JoinActions("LEFT_OUTER"), "zz", JoinSample(nulls)},
      {"no rows", JoinActions("LEFT_OUTER"), "j", JoinSample({})},
      {"column missing from the sample", JoinActions("LEFT_OUTER"), "j", JoinSample(nulls, "other")},
      {"rows too short", JoinActions("LEFT_OUTER"), "j", J(R"({"columns": [{"name": "key"}, {"name": "amount"}],
                                                             "data": [[1], [2]]})")},
  };
  for (const Case& c : cases) EXPECT_TRUE(buildJoinNullWarnings(c.actions, c.node, c.sample).empty()) << c.name;
}

TEST(JoinNullWarnings, RenamedRightColumnIsLookedUpByItsNewName) {
  json::Value actions = JoinActions("LEFT_OUTER", R"(, {"dsKey": "r", "name": "price", "newName": "unit_price"})");
  // The sample also has a column under the old name, with the values 3 and 4; a lookup by "price"
  // would find them and stay silent. Index 3 is null in all three rows. The surplus cell in the
  // last row does no harm, and amount is not listed because it has values.
  json::Value sample = J(R"({"columns": [{"name": "key"}, {"name": "amount"}, {"name": "price"}, {"name": "unit_price"}],
                             "data": [[1, 5, null, null], [2, 6, 3, null], [3, null, 4, null, "extra"]]})");
  EXPECT_EQ(buildJoinNullWarnings(actions, "j", sample),
            std::vector<std::string>{"JOIN 节点 j 的右表桥接列 [unit_price] 在预览样本 3 行中全部为 null，请确认 "
                                     "LEFT_OUTER join 键值域是否匹配"});
}

TEST(JoinNullWarnings, OnlyRowsLongEnoughAreCounted) {
  // Only the first and last rows reach index 1. The one-cell row and the string are skipped, so
  // the message says 2 rows, not 4.
  json::Value sample = J(R"({"columns": [{"name": "key"}, {"name": "amount"}], "data": [[1, null], [2], "x", [3, null]]})");
  std::vector<std::string> w = buildJoinNullWarnings(JoinActions("LEFT_OUTER"), "j", sample);
  ASSERT_EQ(w.size(), 1u);
  EXPECT_NE(w[0].find("在预览样本 2 行中"), std::string::npos) << w[0];
}

TEST(JoinNullWarnings, BridgeColumns) {
  // The right join key is no bridge column, a left-side column neither, and
  // a repeated output name is listed once; the key columns of every fuse of
  // a left-joined right side count, whatever that fuse's own join type.
  json::Value join = J(R"({"type": "JOIN_DATA", "dataFusion": {
    "columnFuses": [
      {"rightKey": "r", "joinType": "LEFT_OUTER", "predicates": [{"rightColumn": "id"}]},
      {"rightKey": "r", "joinType": "INNER", "predicates": [{"rightColumn": "code"}, {"rightColumn": ""}]},
      {"rightKey": "s", "joinType": "INNER", "predicates": [{"rightColumn": "x"}]},
      {"rightKey": "", "joinType": "LEFT_OUTER"}
    ],
    "selectedColumns": [
      {"dsKey": "r", "name": "id"}, {"dsKey": "r", "name": "code"}, {"dsKey": "l", "name": "v"},
      {"dsKey": "r", "name": "v", "newName": "rv"}, {"dsKey": "r", "name": "w"}, {"dsKey": "r", "name": "v", "newName": "rv"},
      {"dsKey": "s", "name": "x2"}, {"dsKey": "r", "name": ""}, {"dsKey": "r", "name": "z", "newName": ""}
    ]}})");
  // Only r qualifies: s is joined by INNER alone, and the fuse with an empty right key is ignored
  // despite its LEFT_OUTER.
  EXPECT_EQ(leftJoinRightKeys(join["dataFusion"]), (std::set<std::string>{"r"}));
  EXPECT_EQ(leftJoinRightJoinColumns(join["dataFusion"], {"r"}), (std::set<std::string>{"r.id", "r.code"}));
  // The result follows the order of selectedColumns. An empty newName falls back to the name,
  // giving z, an entry with an empty name is skipped, and x2 is left out because s is not
  // left-joined.
  EXPECT_EQ(rightSideBridgeColumnsForLeftJoin(join), (std::vector<std::string>{"rv", "w", "z"}));
  EXPECT_TRUE(rightSideBridgeColumnsForLeftJoin(J(R"({"dataFusion": []})")).empty());
}

TEST(JoinNullWarnings, ColumnIndexesAndActionLookup) {
  json::Value sample = J(R"({"columns": [{"name": "a"}, "x", {"name": ""}, {"name": "b"}, {"name": "a"}]})");
  // Indexes are positions in the raw columns array, so entries without a usable name still take up
  // a place and b gets 3. For a repeated name the last position wins: a is at 0 and 4 and maps to
  // 4.
  EXPECT_EQ(previewColumnIndexes(sample), (std::map<std::string, size_t>{{"a", 4}, {"b", 3}}));
  json::Value actions = J(R"([{"id": 1}, "x", {"id": "n", "k": 1}, {"id": "n", "k": 2}])");
  const json::Value* found = findActionByID(actions, "n");
  ASSERT_NE(found, nullptr);
  // With a repeated id the first action wins, the opposite of the column lookup. Ids match only as
  // strings, so the number 1 is not found by "1".
  EXPECT_EQ((*found)["k"], 1);
  EXPECT_EQ(findActionByID(actions, "1"), nullptr);
  EXPECT_EQ(findActionByID(J("{}"), "n"), nullptr);
}

}  // namespace
}  // namespace drovan::commands
