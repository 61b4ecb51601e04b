// The whole local road through the program: edit a platform flow that holds
// every native node type, export it, lint it, show the workspace.
#include <algorithm>
#include <set>

#include "internal/commands/authoring/authoring.h"
#include "internal/workspace/workspace.h"

namespace drovan::testprogram {
namespace {

using testtools::Answer;
using testtools::FakeKestrum;

// The action records as a set: each record's text, sorted.
std::vector<std::string> RecordSet(const json::Value& list) {
  std::vector<std::string> out;
  for (const json::Value& r : list) out.push_back(json::Marshal(r));
  std::sort(out.begin(), out.end());
  return out;
}

const char kScriptFiles[] =
    "  - etl.go\n"
    "  - meta.json\n"
    "  - node_id_ids.json\n"
    "  - node_id_inc.json\n"
    "  - node_id_ods.json\n"
    "  - node_id_svm.json\n"
    "  - node_id_vm.json\n"
    "  - node_sql1.sql\n"
    "  - node_sql2.sql\n";

// The join reads its right side from a filter node, whose columns the
// linter cannot see.
const char kJoinWarning[] =
    "[WARN] 节点 关联 (id_join): 无法确认 JOIN 键类型: k(STRING) = a(未知)。请检查字段名、alias 和输入 schema，"
    "避免静默依赖引擎推断。\n";

TEST(LocalRoad, EditExportLintStatus) {
  // The platform flow's records are in the form the script runner writes, so
  // the road must give them back unchanged.
  const json::Value flow = ParseFile(std::string(DROVAN_FIXTURES) + "/commands/road_flow.json");
  ASSERT_TRUE(flow.is_object());
  FakeKestrum fake;
  fake.On("GET", "/api/etl/f_road", Answer::Ok(json::Marshal(flow)));
  fake.On("GET", "/api/data-source/ds1",
          Answer::Ok(R"({"columns":[{"name":"a","fdType":"STRING"},{"name":"b","fdType":"STRING"},)"
                     R"({"name":"amount","fdType":"DOUBLE"},{"name":"dt","fdType":"INT"}]})")
              .Repeat());
  fake.On("GET", "/api/data-source/ds2",
          Answer::Ok(R"({"columns":[{"name":"k","fdType":"STRING"},{"name":"k2","fdType":"STRING"}]})").Repeat());
  const std::string ws = fake.Dir() + "/ws";

  Ran edit = RunDrovan(fake, {"edit", "f_road", "--dir", ws});
  ASSERT_EQ(edit.status, 0) << edit.err;
  EXPECT_EQ(edit.err, "");
  EXPECT_EQ(edit.out,
            "正在获取 ETL f_road ...\n"
            "正在导入 ETL ...\n"
            "📄 为 INPUT_DATASOURCE 节点 '数据源输入' 生成 JSON 文件: node_id_ids.json\n"
            "📄 为 OUTPUT_DATASOURCE 节点 '数据源输出' 生成 JSON 文件: node_id_ods.json\n"
            "📄 为 VALUE_MAPPER 节点 '映射' 生成 JSON 文件: node_id_vm.json\n"
            "📄 为 SINGLE_VALUE_MAPPER 节点 '单值映射' 生成 JSON 文件: node_id_svm.json\n"
            "📄 为 INCREMENT_OUTPUT_DATASET 节点 '增量输出' 生成 JSON 文件: node_id_inc.json\n"
            "\n"
            "工作目录: " +
                ws +
                "\n"
                "ETL 脚本目录: " +
                ws +
                "/etl\n"
                "ETL: 往返 (f_road)\n"
                "  链接: " +
                kBaseURL +
                "/data-flow/f_road/details/datasets\n"
                "ETL 脚本文件:\n" +
                kScriptFiles +
                "\n下一步: 修改 etl/ 下的 etl.go，然后执行 drovan export --dir " + ws + " 验证\n");

  Ran exp = RunDrovan(fake, {"export", "--dir", ws});
  ASSERT_EQ(exp.status, 0) << exp.err;
  EXPECT_EQ(exp.out,
            "正在导出 ETL (脚本目录: " + ws +
                "/etl) ...\n"
                "导出成功: 21 个节点\n"
                "结果已保存到: " +
                ws +
                "/_exported.json\n"
                "\n下一步: 执行 drovan preview <node_id> --dir " +
                ws + " 预览验证\n");
  EXPECT_EQ(exp.err, std::string("\n导出后静态检查提示：\n") + kJoinWarning +
                         "共发现 0 个错误、1 个警告；确定性错误请执行 drovan lint --dir " + ws + " 查看并修复。\n");
  const json::Value exported = ParseFile(ws + "/_exported.json");
  std::set<std::string> types;
  for (const json::Value& r : exported["meta"]) types.insert(r.value("type", ""));
  EXPECT_EQ(types.size(), 17u);
  EXPECT_EQ(RecordSet(exported["meta"]), RecordSet(flow["actions"]));
  EXPECT_EQ(exported["name"], flow["name"]);

  Ran lint = RunDrovan(fake, {"lint", "--dir", ws});
  EXPECT_EQ(lint.status, 0) << lint.err;
  EXPECT_EQ(lint.out, "");
  EXPECT_EQ(lint.err, kJoinWarning + std::string("\n共发现 0 个错误、1 个警告\n"));

  auto st = workspace::LoadState(ws);
  ASSERT_TRUE(st.ok());
  Ran status = RunDrovan(fake, {"status", "--dir", ws});
  EXPECT_EQ(status.status, 0) << status.err;
  EXPECT_EQ(status.err, "");
  EXPECT_EQ(status.out,
            "工作目录: " + ws +
                "\n"
                "ETL ID:   f_road\n"
                "ETL 名称: 往返\n"
                "创建时间: " +
                st->CreatedAt +
                "\n"
                "已导出:   是\n"
                "已预览:   否\n"
                "导出后改动: 无\n"
                "\n"
                "系统文件 (工作目录根):\n"
                "  - _base_etl.json\n"
                "  - _drovan_state.json\n"
                "  - _exported.json\n"
                "  - _input.json\n"
                "\n"
                "ETL 脚本文件 (etl/ 子目录):\n" +
                kScriptFiles);

  // The flow read, edit's dataset reads and export's: lint and status stay local.
  EXPECT_EQ(Requests(fake),
            (std::vector<std::string>{"GET /api/etl/f_road", "--batch --stop-on-error", "--batch --stop-on-error"}));
}

}  // namespace
}  // namespace drovan::testprogram
