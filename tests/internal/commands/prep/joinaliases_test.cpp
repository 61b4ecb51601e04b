/*
 * Covers how display names in join conditions are turned back into raw column names before an
 * exported ETL is sent. The prepared copy, filled with platform columns, supplies the names, and
 * the exported document supplies everything else in the result. Most cases need no platform data
 * and pass one document in both roles. The last test chains both steps, first preparing the copy
 * through the fake companion and then resolving the exported document with it.
 */
#include "internal/commands/prep/joinaliases.h"

#include <gtest/gtest.h>

#include "internal/commands/prep/inputschema.h"
#include "pkg/clifetch/test_host.h"

namespace drovan::commands {
namespace {

json::Value J(const std::string& text) { return json::Value::parse(text); }

// A join of the input node "in" (left) and "right" through one condition.
std::string JoinDoc(const std::string& inFields, const std::string& fuse, const std::string& sources = R"(["in","right"])",
                    const std::string& rightType = "INPUT_DATASET") {
  // The arguments are spliced in as JSON text, so each must be a complete value. The join has to
  // stay the third node, because Predicates reads it at meta[2].
  return R"({"meta":[{"id":"in","type":"INPUT_DATASET","fields":)" + inFields + R"(},
    {"id":"right","type":")" +
         rightType + R"(","fields":[{"name":"cust_id","alias":"客户ID"}]},
    {"id":"j","type":"JOIN_DATA","sources":)" +
         sources + R"(,"dataFusion":{"columnFuses":[)" + fuse + R"(]}}]})";
}

std::string Predicates(const json::Value& out) {
  std::string s;
  for (const auto& p : out["meta"][2]["dataFusion"]["columnFuses"][0]["predicates"]) {
    // A side without a column prints as "-", so a lost key shows up in the comparison. Blanks are
    // kept as they are.
    s += p.value("leftColumn", std::string("-")) + "=" + p.value("rightColumn", std::string("-")) + ";";
  }
  return s;
}

TEST(JoinAliasTest, ConditionColumns) {
  struct Case {
    std::string name;
    std::string doc;
    std::string want;
  };
  // The padded " 订单号 " shows two things: the lookup trims the name, and a name that stays
  // unresolved keeps its blanks.
  const std::string fuse = R"({"leftKey":"in","rightKey":"right","predicates":[{"leftColumn":" 订单号 ","rightColumn":"客户ID"}]})";
  // A display name is replaced only if it leads to exactly one raw name in an INPUT_DATASET node.
  // If either key is missing or empty, both sides come from sources, even the side whose key is
  // present: with rightKey "in" alone, left is still "in", and "订单号" becomes "order_no". With one
  // source there is no pair to use and the condition is left as written. A CALCULATOR node gives
  // no aliases, so "客户ID" stays.
  const std::vector<Case> cases = {
      {"raw and display name resolved", JoinDoc(R"([{"name":"order_no","alias":"订单号"}])", fuse), "order_no=cust_id;"},
      {"shared display name left alone",
       JoinDoc(R"([{"name":"a","alias":"订单号"},{"columnName":"b","title":"订单号"}])", fuse), " 订单号 =cust_id;"},
      {"display name equal to raw name adds nothing",
       JoinDoc(R"([{"name":"订单号","alias":"订单号"}])", fuse), " 订单号 =cust_id;"},
      {"one raw name under several keys",
       JoinDoc(R"([{"name":"order_no","alias":"订单号","displayName":"订单号","showName":"单号"}])", fuse),
       "order_no=cust_id;"},
      {"raw name kept",
       JoinDoc(R"([{"name":"order_no","alias":"订单号"}])",
               R"({"leftKey":"in","rightKey":"right","predicates":[{"leftColumn":"order_no","rightColumn":"cust_id"}]})"),
       "order_no=cust_id;"},
      {"sources when a key is missing",
       JoinDoc(R"([{"name":"order_no","alias":"订单号"}])",
               R"({"rightKey":"in","predicates":[{"leftColumn":"订单号","rightColumn":"客户ID"}]})"),
       "order_no=cust_id;"},
      {"sources in their order",
       JoinDoc(R"([{"name":"order_no","alias":"订单号"}])",
               R"({"leftKey":"","rightKey":"x","predicates":[{"leftColumn":"客户ID","rightColumn":"订单号"}]})",
               R"(["right","in"])"),
       "cust_id=order_no;"},
      {"fewer than two sources",
       JoinDoc(R"([{"name":"order_no","alias":"订单号"}])",
               R"({"rightKey":"right","predicates":[{"leftColumn":"订单号","rightColumn":"客户ID"}]})", R"(["in"])"),
       "订单号=cust_id;"},
      {"calculator side unchanged",
       JoinDoc(R"([{"name":"order_no","alias":"订单号"}])", fuse, R"(["in","right"])", "CALCULATOR"),
       "order_no=客户ID;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const json::Value doc = J(c.doc);
    auto out = exportedWithResolvedInputAliases(doc, doc);
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(Predicates(*out), c.want);
  }
}

TEST(JoinAliasTest, AliasMapsAndRecordsByID) {
  json::Value actions = J(R"([
    {"id":" a ","type":"INPUT_DATASET","fields":[{"name":"x","alias":"X"},{"name":"y","alias":"X"},{"name":"z","title":"Z"}]},
    {"id":"a","type":"SQL"},
    {"id":"b","type":"INPUT_DATASET","fields":[{"alias":"no raw"},{"columnName":"w","showName":"W"}]},
    {"type":"INPUT_DATASET","fields":[{"name":"e","alias":"E"}]},
    {"id":"b","type":"INPUT_DATASET","fields":[{"name":"v","alias":"V"}]}, 3])");
  // "X" belongs to both "x" and "y", and an empty raw name marks it as ambiguous. Ids are trimmed.
  // The later "b" replaces the earlier one entirely, so "W" is gone, while the SQL node "a" does
  // not disturb the input node's map. A node without an id is filed under the empty string.
  auto aliases = inputAliasesToRawNames(actions);
  EXPECT_EQ(aliases, (std::map<std::string, inputAliasMap>{
                         {"a", {{"X", ""}, {"Z", "z"}}}, {"b", {{"V", "v"}}}, {"", {{"E", "e"}}}}));
  // Here the last record of any type wins, so "a" is the SQL node, and a node without an id is
  // left out.
  auto byID = actionMapByID(actions);
  ASSERT_EQ(byID.size(), 2u);
  EXPECT_EQ((*byID.at("a"))["type"], "SQL");
  EXPECT_EQ((*byID.at("b"))["fields"][0]["name"], "v");
}

TEST(JoinAliasTest, RuntimeAliasesFromPreparedCopyOnly) {
  const json::Value exported = J(R"({"inputs":[{"dsId":"d","fields":[{"name":"x"}]}],"meta":[
    {"id":"in","type":"INPUT_DATASET","fields":[{"name":"declared"}],"relativeFieldAlias":{"old":"旧"}},
    {"id":"keep","type":"INPUT_DATASET","relativeFieldAlias":{"own":"自己"}},
    {"id":"none","type":"INPUT_DATASET","relativeFieldAlias":{"own":"自己"}},
    {"id":"sql","type":"SQL","relativeFieldAlias":{"x":"y"}}]})");
  // Four situations meet here: "in" has platform aliases, "keep" has an empty map, "none" is
  // absent and "sql" is no input node. Only the first may change the result.
  const json::Value prepared = J(R"({"meta":[
    {"id":"in","type":"INPUT_DATASET","fields":[{"name":"platform"}],"relativeFieldAlias":{"f1":"金额"}},
    {"id":"keep","type":"INPUT_DATASET","relativeFieldAlias":{}},
    {"id":"sql","type":"SQL","relativeFieldAlias":{"p":"q"}}]})");
  const json::Value exportedBefore = exported, preparedBefore = prepared;
  auto out = exportedWithResolvedInputAliases(exported, prepared);
  ASSERT_TRUE(out.ok());
  // The new map replaces the declared one outright, so "old" disappears. The platform's field list
  // must not leak into the result, and the inputs stay as exported.
  json::Value want = exported;
  want["meta"][0]["relativeFieldAlias"] = J(R"({"f1":"金额"})");
  EXPECT_EQ(*out, want);
  EXPECT_EQ(exported, exportedBefore);
  EXPECT_EQ(prepared, preparedBefore);
}

TEST(JoinAliasTest, ThroughTheCompanion) {
  testtools::FakeKestrum fake;
  fake.On("GET", "/api/data-source/ds9",
          testtools::Answer::Ok(R"({"response":{"columns":[{"name":"cust_id","fdType":"varchar","fdId":"f9","alias":"客户ID"}]}})"));
  auto client = pkg::clifetch::testing::FakeClient(fake);
  ASSERT_NE(client, nullptr);
  // The user declared the column under its display name "客户ID". "ds8" is not among the inputs and
  // its node declares fields, so it is never read.
  const json::Value exported = J(R"({"inputs":[{"dsId":"ds9","fields":[{"name":"客户ID","type":"STRING"}]}],"meta":[
    {"id":"in","type":"INPUT_DATASET","dsId":"ds9","fields":[{"name":"客户ID","type":"STRING"}]},
    {"id":"other","type":"INPUT_DATASET","dsId":"ds8","fields":[{"name":"cid"}]},
    {"id":"j","type":"JOIN_DATA","sources":["other","in"],"dataFusion":{"columnFuses":[
      {"leftKey":"other","rightKey":"in","predicates":[{"leftColumn":"cid","rightColumn":"客户ID"}]}]}}]})");
  auto prepared = prepareExportedInputSchemas(*client, exported);
  ASSERT_TRUE(prepared.ok()) << prepared.error().Text();
  auto out = exportedWithResolvedInputAliases(exported, *prepared);
  ASSERT_TRUE(out.ok());
  // The exported document does not contain "cust_id" at all, so this name can only have come from
  // the prepared copy's fields.
  EXPECT_EQ((*out)["meta"][2]["dataFusion"]["columnFuses"][0]["predicates"][0]["rightColumn"], "cust_id");
  EXPECT_EQ((*out)["meta"][0]["relativeFieldAlias"], J(R"({"f9":"客户ID"})"));
  EXPECT_EQ((*out)["meta"][0]["fields"], exported["meta"][0]["fields"]);  // declared fields are sent
  EXPECT_EQ((*out)["inputs"], exported["inputs"]);
  // "ds9" is used by an input and by a node, but is fetched once.
  EXPECT_EQ(fake.Calls().size(), 1u);
}

}  // namespace
}  // namespace drovan::commands
