#include "internal/commands/saveimpact/placement.h"

#include <gtest/gtest.h>

#include <sstream>

namespace drovan::commands {
namespace {

json::Value J(const char* t) { return json::Parse(t).value(); }

TEST(OutputPlacements, RecordsFromTheFlow) {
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
  EXPECT_TRUE(ps[1].unverifiable);
  EXPECT_EQ(ps[1].dsID, "");
  EXPECT_EQ(ps[2].displayName(), "o3");
  EXPECT_EQ(ps[2].storagePath(), "未知（服务端未返回目录）");
}

TEST(OutputPlacements, DirectoryIntentSyncAlsoFixesASharedBaseline) {
  const char* node = R"({"actions":[
    {"id":"o1","type":"OUTPUT_DATASET","parentDirId":"d1","dataSource":{"created":false,"parentDirId":"d0","dirPath":[{"dirName":"x"}]}},
    {"id":"o2","type":"OUTPUT_DATASET","parentDirId":"d1","dataSource":{"created":true,"parentDirId":"d0"}},
    {"id":"o3","type":"OUTPUT_DATASET","parentDirId":"d1"},
    {"id":"o4","type":"OUTPUT_DATASET","parentDirId":"d1","dataSource":{"parentDirId":"d1"}}]})";
  json::Value payload = J(node);
  json::Value base = J(node);
  base["actions"][0]["name"] = "renamed on the platform";  // the node differs, its dataSource does not
  EXPECT_EQ(syncPendingOutputDirIntent(payload, &base), std::vector<std::string>{"o1"});
  EXPECT_EQ(json::Marshal(payload["actions"][0]["dataSource"]), R"({"created":false,"dirPath":[],"parentDirId":"d1","parentDirName":""})");
  EXPECT_EQ(base["actions"][0]["dataSource"], payload["actions"][0]["dataSource"]);
  EXPECT_EQ(payload["actions"][1], J(node)["actions"][1]);
}

TEST(OutputPlacements, AfterSaveNotes) {
  std::ostringstream none;
  reportOutputPlacementAfterSave(none, J("{}"), nullptr);
  const std::string head = "信息 [save.output_placement_unverified]: 未能回读服务端 edit 数据";
  EXPECT_EQ(none.str().substr(0, head.size()), head);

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

}  // namespace
}  // namespace drovan::commands
