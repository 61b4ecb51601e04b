/*
 * Checks how a flow document in JSON becomes a FlowSnapshot and how two snapshots are compared.
 * The documents mix in values of the wrong type, repeated ids and empty texts to pin down what is
 * dropped, kept or matched. The comparison tests build their snapshots through the same reader, so
 * they depend on its rules too.
 */
#include "internal/runner/contract/contract.h"

#include <gtest/gtest.h>

namespace drovan::runner::contract {
namespace {

// The result is unwrapped at once, so `t` must be well-formed JSON.
json::Value J(const char* t) { return json::Parse(t).value(); }

TEST(Snapshot, ReadsIdsActionsAndInputs) {
  FlowSnapshot s = SnapshotFromETLMap(J(R"({"dataFlowId":"","flowId":"","id":"f9","flowName":"n","actions":[],
    "meta":[{"id":"a","name":"A","type":"SQL_SCRIPT","sources":[1,"","x"],"sql":"s"},3],
    "inputs":[{"inputDsId":"d1","cascadeUpdateEnabled":"true","listenedDatasetIds":["l",2],"allUpstreamMustRefresh":true},"x"],
    "outputs":[],"version":3})"));
  // The empty dataFlowId and flowId are passed over in favour of id.
  EXPECT_EQ(s.FlowID, "f9");
  EXPECT_EQ(s.FlowName, "n");
  // An empty actions list gives way to meta, whose stray number 3 is dropped.
  ASSERT_EQ(s.Actions.size(), 1u);
  // The number is dropped, but the empty text stays.
  EXPECT_EQ(s.Actions[0].Sources, (std::vector<std::string>{"", "x"}));
  // The id, name, type and sources have members of their own, which leaves only sql here.
  EXPECT_EQ(s.Actions[0].Fields.size(), 1u);
  EXPECT_EQ(s.Actions[0].Fields.at("sql"), "s");
  ASSERT_EQ(s.Inputs.size(), 1u);
  EXPECT_EQ(s.Inputs[0].DatasetID, "d1");
  // The text "true" is not a boolean and reads as false.
  EXPECT_FALSE(s.Inputs[0].CascadeUpdateEnabled);
  EXPECT_TRUE(s.Inputs[0].AllUpstreamMustRefresh);
  EXPECT_EQ(s.Inputs[0].ListenedDatasetIDs, std::vector<std::string>{"l"});
  EXPECT_EQ(s.Other.size(), 5u);  // dataFlowId, flowId, id, flowName, version
  EXPECT_TRUE(SnapshotFromETLMap(J(R"({"name":"x"})")).Actions.empty());
}

ActionSnapshot Action(const char* fields) {
  FlowSnapshot s = SnapshotFromETLMap(json::Value{{"actions", json::Value::array({J(fields)})}});
  // Throws if the reader dropped the object, so a bad row cannot pass unnoticed.
  return s.Actions.at(0);
}

TEST(Diff, FieldComparisonRules) {
  struct Case {
    const char *oldA, *newA;
    // Names come sorted: the row that changes z and b expects b first.
    std::vector<std::string> want;
  } cases[] = {
      {R"({"id":"a","name":"x","sources":["p"]})", R"({"id":"a","name":"y","sources":["q"],"type":"T"})", {}},
      {R"({"id":"a","v":null})", R"({"id":"a"})", {}},
      {R"({"id":"a","v":2})", R"({"id":"a","v":2.0})", {}},
      {R"({"id":"a","v":[]})", R"({"id":"a"})", {"v"}},
      {R"({"id":"a","z":1,"b":{"k":[1,2]}})", R"({"id":"a","z":2,"b":{"k":[1,3]}})", {"b", "z"}},
      {R"({"id":"a","o":{"k":null}})", R"({"id":"a","o":{}})", {"o"}},
  };
  // Changes of name, type or sources are not reported. A null member equals a missing one at the
  // top level only; inside a nested object the two differ, and an empty list differs from a
  // missing one. Numbers compare by value, so 2 equals 2.0.
  for (const Case& c : cases) EXPECT_EQ(changedActionFields(Action(c.oldA), Action(c.newA)), c.want) << c.oldA;
}

TEST(Diff, AddedRemovedChanged) {
  FlowSnapshot o = SnapshotFromETLMap(J(R"({"actions":[{"id":"a","v":1},{"id":"gone","name":"G","type":"T"},
    {"id":"gone"},{"id":"keep","v":1}]})"));
  FlowSnapshot n = SnapshotFromETLMap(J(R"({"actions":[{"id":"a","v":2,"name":"A1"},{"id":"a","v":1},
    {"id":"new","type":"SQL_SCRIPT"},{"id":"keep","v":1}]})"));
  FlowDiff d = DiffFlows(o, n);
  ASSERT_EQ(d.Added.size(), 1u);
  EXPECT_EQ(d.Added[0].ActionID, "new");
  EXPECT_EQ(d.Added[0].Type, "SQL_SCRIPT");
  ASSERT_EQ(d.Removed.size(), 2u);  // once per occurrence
  EXPECT_EQ(d.Removed[0].Name, "G");
  ASSERT_EQ(d.Changed.size(), 1u);  // only the first "a" differs from the old one
  // The old action has no name, so this one is taken from the new side.
  EXPECT_EQ(d.Changed[0].Name, "A1");
  EXPECT_EQ(d.Changed[0].ChangedFields, std::vector<std::string>{"v"});
}

}  // namespace
}  // namespace drovan::runner::contract
