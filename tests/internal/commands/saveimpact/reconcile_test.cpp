/*
 * Checks the repair of output nodes that were recreated locally under a new id.
 * reconcileExportedOutputBindings looks for an unbound local output whose name and directory match
 * a bound output of the platform flow, gives it the platform's node id in a copy of the local
 * flow, and records the swap. When a match is missing, ambiguous or not eligible, the copy comes
 * back unchanged and the call still succeeds.
 */
#include "internal/commands/saveimpact/reconcile.h"

#include <gtest/gtest.h>

namespace drovan::commands {
namespace {

json::Value J(const std::string& t) { return json::Parse(t).value(); }

// The platform flow: one output bound to ds1 named 日报 in d1.
const char* kBaseline = R"({"dataFlowId":"f1","actions":[
  {"id":"in1","type":"INPUT_DATASET"},
  {"id":"old","type":"OUTPUT_DATASET","outputDsName":"旧名","parentDirId":"dx",
   "dataSource":{"dsId":"ds1","name":"日报","parentDirId":"d1"}}]})";

TEST(ReconcileOutputBindings, RecreatedOutputTakesThePlatformNodeID) {
  // The match is made against name and directory inside the platform's dataSource, 日报 in d1, and
  // not against the node's own 旧名 in dx. Blanks around the local name do not prevent it.
  json::Value local = J(R"({"meta":[
    {"id":"in1","type":"INPUT_DATASET"},
    {"id":"new","type":"OUTPUT_DATASET","outputDsName":" 日报 ","parentDirId":"d1",
     "dataSource":{"created":false},"dsId":"","dataSourceDsId":"","x":1}]})");
  const json::Value before = local;
  auto r = reconcileExportedOutputBindings(J(kBaseline), local);
  ASSERT_TRUE(r.ok()) << r.error().Text();
  // The input must stay untouched, because the repair is returned in r->flow.
  EXPECT_EQ(local, before);
  ASSERT_EQ(r->records.size(), 1u);
  EXPECT_EQ(r->records[0].OriginalNodeID, "old");
  EXPECT_EQ(r->records[0].ExportedNodeID, "new");
  EXPECT_EQ(r->records[0].DatasetID, "ds1");
  EXPECT_EQ(r->records[0].OutputName, " 日报 ");
  // Beside the new id, the leftovers of an unbound node are gone: dataSource and the two empty id
  // members. Other members stay, such as x and the name with its blanks.
  EXPECT_EQ(json::Marshal(r->flow["meta"][1]),
            R"({"id":"old","outputDsName":" 日报 ","parentDirId":"d1","type":"OUTPUT_DATASET","x":1})");
}

TEST(ReconcileOutputBindings, AmbiguousOrIneligibleCasesChangeNothing) {
  // Taken alone, this node would be repaired against kBaseline, so the cases that use it are
  // blocked by the one thing they add or change.
  const std::string out = R"({"id":"new","type":"OUTPUT_DATASET","outputDsName":"日报","parentDirId":"d1"})";
  // `localNodes` is a comma-separated list of nodes without brackets; the loop wraps it into
  // "meta".
  struct Case {
    const char* name;
    std::string baseline;
    std::string localNodes;
  };
  // Both datasets sit at the same name and directory, so choosing ds1 or ds2 would be a guess.
  const std::string bound2 = R"({"actions":[
    {"id":"a","type":"OUTPUT_DATASET","dataSource":{"dsId":"ds1","name":"日报","parentDirId":"d1"}},
    {"id":"b","type":"OUTPUT_DATASET","dataSource":{"dsId":"ds2","name":"日报","parentDirId":"d1"}}]})";
  // Some cases guard the flow itself: if "old" is still used, even by a script node, handing it
  // out again would give two nodes one id. Others mark the limits of the match: a dsId on the
  // local node means it is already bound, outer blanks are ignored in names but not in
  // directories, and upper and lower case differ.
  const Case cases[] = {
      {"two exported outputs at one place", kBaseline,
       out + R"(,{"id":"new2","type":"OUTPUT_DATASET","outputDsName":"日报","parentDirId":"d1"})"},
      {"two bound platform outputs at one place", bound2, out},
      {"platform node id still used", kBaseline, out + R"(,{"id":"old","type":"SQL_SCRIPT"})"},
      {"exported id already a platform output", kBaseline,
       R"({"id":"old","type":"OUTPUT_DATASET","outputDsName":"日报","parentDirId":"d1"})"},
      {"exported node carries dsId", kBaseline,
       R"({"id":"new","type":"OUTPUT_DATASET","outputDsName":"日报","parentDirId":"d1","dsId":"dsX"})"},
      {"exported node carries dataSource dsId", kBaseline,
       R"({"id":"new","type":"OUTPUT_DATASET","outputDsName":"日报","parentDirId":"d1","dataSource":{"dsId":"dsX"}})"},
      {"platform output without dataset id",
       R"({"actions":[{"id":"old","type":"OUTPUT_DATASET","outputDsName":"日报","parentDirId":"d1"}]})", out},
      {"platform output without a name",
       R"({"actions":[{"id":"old","type":"OUTPUT_DATASET","parentDirId":"d1","dsId":"ds1"}]})",
       R"({"id":"new","type":"OUTPUT_DATASET","parentDirId":"d1"})"},
      {"name differs in case",
       R"({"actions":[{"id":"old","type":"OUTPUT_DATASET","dsId":"ds1","outputDsName":"Daily","parentDirId":"d1"}]})",
       R"({"id":"new","type":"OUTPUT_DATASET","outputDsName":"daily","parentDirId":"d1"})"},
      {"directory with a trailing blank", kBaseline,
       R"({"id":"new","type":"OUTPUT_DATASET","outputDsName":"日报","parentDirId":"d1 "})"},
      {"exported node plans the platform node's own place, not the bound one", kBaseline,
       R"({"id":"new","type":"OUTPUT_DATASET","outputDsName":"旧名","parentDirId":"dx"})"},
      {"incremental outputs are never repaired",
       R"({"actions":[{"id":"old","type":"INCREMENT_OUTPUT_DATASET","dsId":"ds1","outputDsName":"日报","parentDirId":"d1"}]})",
       R"({"id":"new","type":"INCREMENT_OUTPUT_DATASET","outputDsName":"日报","parentDirId":"d1"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json::Value local = J(std::string(R"({"meta":[)") + c.localNodes + "]}");
    auto r = reconcileExportedOutputBindings(J(c.baseline), local);
    ASSERT_TRUE(r.ok());
    EXPECT_TRUE(r->records.empty());
    // Comparing the whole flow also catches a change that was made without a record.
    EXPECT_EQ(r->flow, local);
  }
}

TEST(ReconcileOutputBindings, NodesFromActionsBeforeMetaAndBlankNamesMatch) {
  // Outputs are read from "actions" when it is present, so n is repaired and m under "meta" is not
  // a second candidate. If both counted, this would be the ambiguous case and nothing would
  // change. The tab after the name is ignored like a blank.
  json::Value local = J(R"({"actions":[{"id":"n","type":"OUTPUT_DATASET","outputDsName":"日报\t","parentDirId":"d1"}],
                            "meta":[{"id":"m","type":"OUTPUT_DATASET","outputDsName":"日报","parentDirId":"d1"}]})");
  auto r = reconcileExportedOutputBindings(J(kBaseline), local);
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r->records.size(), 1u);
  EXPECT_EQ(r->records[0].ExportedNodeID, "n");
  EXPECT_EQ(r->flow["actions"][0]["id"], "old");
  EXPECT_EQ(r->flow["meta"], local["meta"]);
}

}  // namespace
}  // namespace drovan::commands
