/*
 * Follows the target directory of a flow and its outputs through a save. Before the save,
 * planETLPlacements settles where things go and refuses a plan with missing directories, and
 * syncPendingOutputDirIntent brings a node's nested dataSource in line with the directory the node
 * asks for. After it, the flow read back from the server is compared with the payload and its
 * locations are printed. Throughout, parentDirId on the node is the wish, while parentDirId inside
 * dataSource is what the server recorded. Directory trees merely turn ids into readable paths.
 */
#include "internal/commands/saveimpact/placement.h"

#include <gtest/gtest.h>

#include <sstream>

namespace drovan::commands {
namespace {

json::Value J(const char* t) { return json::Parse(t).value(); }

TEST(OutputPlacements, RecordsFromTheFlow) {
  // Nodes are found under "meta" as well as "actions". The string "true" is not a boolean, so o1
  // counts neither as created nor as having a known state.
  auto ps = collectOutputPlacements(J(R"({"meta":[
    {"id":"o1","type":"OUTPUT_DATASET","outputDsName":"销售","dataSource":{"dsId":"ds1","created":"true","parentDirId":"p","dirPath":[{"dirName":"A"}]}},
    {"id":"o2","type":"INCREMENT_OUTPUT_DATASET","dsId":"bound"},
    {"id":"o3","type":"OUTPUT_DATASET"},
    {"id":"x","type":"SQL_SCRIPT"}]})"));
  ASSERT_EQ(ps.size(), 3u);
  EXPECT_FALSE(ps[0].created);
  EXPECT_FALSE(ps[0].createdKnown);
  EXPECT_EQ(ps[0].parentDirID, "p");
  EXPECT_EQ(ps[0].storagePath(), "A");
  // For an incremental output the record does not take over the dsId "bound" from the node; it is
  // marked as unverifiable instead.
  EXPECT_TRUE(ps[1].unverifiable);
  EXPECT_EQ(ps[1].dsID, "");
  // With no name at all, the node id is shown.
  EXPECT_EQ(ps[2].displayName(), "o3");
  EXPECT_EQ(ps[2].storagePath(), "未知（服务端未返回目录）");
}

TEST(OutputPlacements, DirectoryIntentSyncAlsoFixesASharedBaseline) {
  // Just o1 qualifies: its dataset is explicitly not created yet and the two directories differ,
  // d1 against d0. In o2 the dataset exists and keeps its place, o3 has no dataSource to correct,
  // and o4 already agrees.
  const char* node = R"({"actions":[
    {"id":"o1","type":"OUTPUT_DATASET","parentDirId":"d1","dataSource":{"created":false,"parentDirId":"d0","dirPath":[{"dirName":"x"}]}},
    {"id":"o2","type":"OUTPUT_DATASET","parentDirId":"d1","dataSource":{"created":true,"parentDirId":"d0"}},
    {"id":"o3","type":"OUTPUT_DATASET","parentDirId":"d1"},
    {"id":"o4","type":"OUTPUT_DATASET","parentDirId":"d1","dataSource":{"parentDirId":"d1"}}]})";
  json::Value payload = J(node);
  json::Value base = J(node);
  base["actions"][0]["name"] = "renamed on the platform";  // the node differs, its dataSource does not
  EXPECT_EQ(syncPendingOutputDirIntent(payload, &base), std::vector<std::string>{"o1"});
  // The old path described d0, so dirPath and parentDirName are emptied along with the change to
  // d1; left in place they would name the wrong directory.
  EXPECT_EQ(json::Marshal(payload["actions"][0]["dataSource"]), R"({"created":false,"dirPath":[],"parentDirId":"d1","parentDirName":""})");
  // The baseline receives the same correction although its node has another name. Otherwise a
  // later comparison of the two flows would find a difference in dataSource.
  EXPECT_EQ(base["actions"][0]["dataSource"], payload["actions"][0]["dataSource"]);
  EXPECT_EQ(payload["actions"][1], J(node)["actions"][1]);
}

TEST(OutputPlacements, AfterSaveNotes) {
  std::ostringstream none;
  // A null flow means the data could not be read back, and a note says so instead of the function
  // staying silent.
  reportOutputPlacementAfterSave(none, J("{}"), nullptr);
  const std::string head = "信息 [save.output_placement_unverified]: 未能回读服务端 edit 数据";
  EXPECT_EQ(none.str().substr(0, head.size()), head);

  // o1 asked for "bad" and the server answered "root", which gives the warning. o2 asked for no
  // directory, so the p found there is no correction. It has no dataSource, hence the pending
  // note, with an empty dsId between its two blanks.
  json::Value payload = J(R"({"actions":[{"id":"o1","type":"OUTPUT_DATASET","parentDirId":"bad"},{"id":"o2","type":"OUTPUT_DATASET"}]})");
  json::Value refreshed = J(R"({"actions":[
    {"id":"o1","type":"OUTPUT_DATASET","outputDsName":"销售","dataSource":{"parentDirId":"root","created":true,"dsId":"ds1"}},
    {"id":"o2","type":"OUTPUT_DATASET","parentDirId":"p"}]})");
  std::ostringstream out;
  reportOutputPlacementAfterSave(out, payload, &refreshed);
  EXPECT_EQ(out.str(),
            "警告 [save.output_dir_rectified]: 输出 '销售'（节点 o1）的目录 bad 无效，服务端已将其纠正为 root（通常是数据集根目录）；"
            "请用 kestrum ds tree 获取正确的 DATA_SET 目录 id 并更新 etl.go 的 parentDirId 后重新保存\n"
            "信息 [save.output_pending_materialization]: 输出 'o2'（节点 o2）尚未物化；当前 dsId  是临时值，首次成功运行前每次保存/运行都会重新生成，"
            "请勿将其用于下游引用；执行 drovan run <etl_id> --wait 成功后 dsId 才会固定\n");
}

TEST(Placements, Descriptions) {
  using diagnostics::Placement;
  EXPECT_EQ(renderPlacementText({}), "");
  // The four entries take different branches: a directory without a known path prints its id
  // alone, o1 names a bound dataset instead of a directory, o2 shows path and id with its existing
  // dataset, and o3 is announced as new.
  EXPECT_EQ(renderPlacementText({Placement{"etl", "", "流", "d1", "", false, "", ""},
                                 Placement{"output", "o1", "销售", "", "", false, "", "ds9"},
                                 Placement{"output", "o2", "库存", "d2", "A>B", true, "ds2", ""},
                                 Placement{"output", "o3", "新", "d3", "", false, "", ""}}),
            "落位计划（请与用户确认目录后再保存）：\n"
            "  · ETL 本体 '流' → d1\n"
            "  · 输出 '销售'（节点 o1）→ 绑定已有数据集 ds9，目录沿用该数据集\n"
            "  · 输出 '库存'（节点 o2）→ A>B (d2) [已有数据集 ds2，沿用服务端绑定的 dsId 与目录，不会改动]\n"
            "  · 输出 '新'（节点 o3）→ d3 [新建数据集]\n");
}

// Both roots share the id "r" but differ in name, so a lookup in the wrong tree would show in the
// printed path.
directoryTrees sampleTrees() {
  directoryTrees t;
  t.roots[kTreeETL] = J(R"({"id":"r","name":"根","contents":[{"id":"e1","name":"流程"}]})");
  t.roots[kTreeDataSet] = J(R"({"id":"r","name":"数据","contents":[{"id":"d1","name":"报表"},{"id":"d9","name":"归档"}]})");
  return t;
}

TEST(PlacementPlan, FirstSaveWithoutFlowDirectoryListsEveryProblem) {
  // The flow and o2 lack a directory and o1 has one. Both gaps are listed in a single error, so
  // the user can settle them together.
  json::Value payload = J(R"({"name":"流","actions":[
    {"id":"o1","type":"OUTPUT_DATASET","outputDsName":"日报","parentDirId":"d1"},
    {"id":"o2","type":"OUTPUT_DATASET","name":"周报"}]})");
  auto plan = planETLPlacements(payload, nullptr, true);
  ASSERT_FALSE(plan.ok());
  EXPECT_EQ(plan.error().Text(),
            "保存前检查: 以下资源未指定目标目录，已停止保存（缺省会被服务端静默落到根目录，不符合目录管理规范）:\n"
            "  - ETL 本体 parentDirId 为空 → 新建 ETL 用 drovan create --parent-dir <ETL 目录 id>\n"
            "  - 输出 '周报'（节点 o2）parentDirId 为空 → etl.go 改用 BasicOutputDatasetInDir(..., \"<DATA_SET 目录 id>\", ...)\n"
            "请先与用户确认目录（kestrum etl tree / kestrum ds tree 查 id），需要新目录时用 drovan mkdir / drovan mkdir-pair "
            "创建，CLI 不会自动创建目录；用户明确要求放根目录时显式传根目录 id");

  // Index 1 is o2, so the flow's own directory is now the one gap. That still stops a first save.
  // With the last argument false it is not required, and the flow is not listed in the plan
  // either.
  payload["actions"].erase(1);
  EXPECT_FALSE(planETLPlacements(payload, nullptr, true).ok());
  auto later = planETLPlacements(payload, nullptr, false);
  ASSERT_TRUE(later.ok());
  ASSERT_EQ(later->size(), 1u);
  EXPECT_EQ((*later)[0].Kind, "output");
}

TEST(PlacementPlan, DirectoriesBindingsAndPaths) {
  // For o1 the dataset exists, so the recorded d9 wins over the requested d1. o2 has "true" as a
  // string, which does not count as created: it goes to d1 as a new dataset and ds2 is not used.
  // o3 asks for nothing and falls back to d9. The incremental outputs name their dataset by dsId
  // or by outputDsId.
  json::Value payload = J(R"({"name":"流","parentDirId":"e1","actions":[
    {"id":"o1","type":"OUTPUT_DATASET","outputDsName":"日报","parentDirId":"d1","dataSource":{"created":true,"dsId":"ds1","parentDirId":"d9"}},
    {"id":"o2","type":"OUTPUT_DATASET","outputDsName":"日报2","parentDirId":"d1","dataSource":{"created":"true","dsId":"ds2","parentDirId":"d9"}},
    {"id":"o3","type":"OUTPUT_DATASET","outputDsName":"周报","dataSource":{"parentDirId":"d9"}},
    {"id":"o4","type":"INCREMENT_OUTPUT_DATASET","name":"增量","dsId":"dsI"},
    {"id":"o5","type":"INCREMENT_OUTPUT_DATASET","name":"增量2","outputDsId":"dsJ"},
    {"id":"s","type":"SQL_SCRIPT"}]})");
  directoryTrees trees = sampleTrees();
  auto plan = planETLPlacements(payload, &trees, true);
  ASSERT_TRUE(plan.ok()) << plan.error().Text();
  EXPECT_EQ(renderPlacementText(*plan),
            "落位计划（请与用户确认目录后再保存）：\n"
            "  · ETL 本体 '流' → 根>流程 (e1)\n"
            "  · 输出 '日报'（节点 o1）→ 数据>归档 (d9) [已有数据集 ds1，沿用服务端绑定的 dsId 与目录，不会改动]\n"
            "  · 输出 '日报2'（节点 o2）→ 数据>报表 (d1) [新建数据集]\n"
            "  · 输出 '周报'（节点 o3）→ 数据>归档 (d9) [新建数据集]\n"
            "  · 输出 '增量'（节点 o4）→ 绑定已有数据集 dsI，目录沿用该数据集\n"
            "  · 输出 '增量2'（节点 o5）→ 绑定已有数据集 dsJ，目录沿用该数据集\n");
  EXPECT_EQ((*plan)[1].DatasetID, "ds1");
  EXPECT_EQ((*plan)[2].DatasetID, "");

  // Without trees the plan still succeeds; paths stay empty and the ids are printed alone.
  auto bare = planETLPlacements(payload, nullptr, false);
  ASSERT_TRUE(bare.ok());
  for (const auto& p : *bare) EXPECT_EQ(p.DirPath, "");
  EXPECT_EQ(describePlacement((*bare)[0]), "ETL 本体 '流' → e1");
  EXPECT_EQ(renderPlacementText({}), "");
}

TEST(PlacementPlan, OutputLocationsAfterSave) {
  // The path has three sources, tried in turn: o4 brings its own dirPath, o1 is looked up in the
  // tree, and d404 is in neither, so the bare id is shown. A link needs a dataset that exists, so
  // "tmp" in o2 gets none.
  json::Value refreshed = J(R"({"actions":[
    {"id":"o1","type":"OUTPUT_DATASET","outputDsName":"日报","dataSource":{"created":true,"dsId":"ds 1","parentDirId":"d1"}},
    {"id":"o2","type":"OUTPUT_DATASET","name":"周报","dataSource":{"created":false,"dsId":"tmp","parentDirId":"d404"}},
    {"id":"o3","type":"INCREMENT_OUTPUT_DATASET","dsId":"dsI"},
    {"id":"o4","type":"OUTPUT_DATASET","dataSource":{"created":true,"dsId":"ds4","dirPath":[{"dirName":"A"},{"dirName":"B"}]}}]})");
  directoryTrees trees = sampleTrees();
  std::ostringstream out;
  // The slash at the end of the base address must not be doubled in the links, and the blank in
  // "ds 1" becomes %20.
  printOutputLocationsAfterSave(out, "https://bi.example/", &refreshed, &trees);
  EXPECT_EQ(out.str(),
            "输出数据集落位:\n"
            "  输出 '日报'（节点 o1）\n"
            "    路径: 数据>报表\n"
            "    链接: https://bi.example/data-source/ds%201/details/overview\n"
            "  输出 '周报'（节点 o2）\n"
            "    路径: 目录 d404（服务端未返回路径，可用 kestrum ds tree 查看）\n"
            "    链接: 数据集尚未创建（首次 drovan run <etl_id> --wait 成功后 dsId 才固定并可生成链接）\n"
            "  输出 'o3'（节点 o3）\n"
            "    路径: 未知（服务端未返回目录）\n"
            "    链接: 增量输出绑定已有数据集，请用 kestrum etl get <etl_id> --raw 确认 dsId\n"
            "  输出 'o4'（节点 o4）\n"
            "    路径: A>B\n"
            "    链接: https://bi.example/data-source/ds4/details/overview\n");

  std::ostringstream noBase;
  // An empty base address drops the links, and without trees d1 is shown as an id.
  printOutputLocationsAfterSave(noBase, "", &refreshed, nullptr);
  EXPECT_EQ(noBase.str().find("data-source"), std::string::npos);
  EXPECT_NE(noBase.str().find("    路径: 目录 d1（"), std::string::npos);

  std::ostringstream nothing;
  // With a null flow, or one without outputs, not even the heading is printed.
  printOutputLocationsAfterSave(nothing, "https://bi.example", nullptr, &trees);
  json::Value noOutputs = J(R"({"actions":[{"id":"s","type":"SQL_SCRIPT"}]})");
  printOutputLocationsAfterSave(nothing, "https://bi.example", &noOutputs, &trees);
  EXPECT_EQ(nothing.str(), "");
}

}  // namespace
}  // namespace drovan::commands
