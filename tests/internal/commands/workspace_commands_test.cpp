// status and lint through the real program, in temporary workspaces.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>

#include "internal/workspace/workspace.h"
#include "testutil/tempdir.h"

namespace drovan::commands {
namespace {

namespace fs = std::filesystem;

struct Ran {
  int status = -1;
  std::string out, err;
};

class WorkspaceCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    ws_ = tmp_ / "ws";
    fs::create_directories(tmp_ / "kestrum");
  }

  // Runs the program with the words (no quoting needed) in a clean environment.
  Ran Drovan(const std::string& words) {
    std::string cmd = "cd '" + tmp_.path() + "' && env -i PATH=/usr/bin:/bin HOME='" + tmp_.path() +
                      "' KESTRUM_CONFIG_DIR='" + (tmp_ / "kestrum") + "' KESTRUM_USAGE_STATS=0 '" +
                      DROVAN_BINARY + "' " + words + " >'" + (tmp_ / "out") + "' 2>'" + (tmp_ / "err") + "'";
    int rc = std::system(cmd.c_str());
    Ran r;
    r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    r.out = testutil::ReadAll(tmp_ / "out");
    r.err = testutil::ReadAll(tmp_ / "err");
    return r;
  }

  // The files that create leaves in a new workspace.
  void MakeFreshWorkspace(const std::string& name) {
    fs::create_directories(ws_ + "/etl");
    workspace::State st;
    st.ETLID = "f0123";
    st.ETLName = name;
    st.WorkDir = "/somewhere/else";
    st.CreatedAt = "2026-12-16T09:01:02+08:00";
    ASSERT_TRUE(workspace::SaveState(ws_, st).ok());
    testutil::WriteAll(ws_ + "/_input.json", R"({"platform":"bi","actions":[]})");
    testutil::WriteAll(ws_ + "/_base_etl.json", R"({"dataFlowId":"f0123","actions":[]})");
    testutil::WriteAll(ws_ + "/etl/etl.go", "package main\n");
    testutil::WriteAll(ws_ + "/etl/meta.json", "{}");
  }

  void Export(const std::string& doc) {
    testutil::WriteAll(ws_ + "/_exported.json", doc);
    Result<workspace::State> st = workspace::LoadState(ws_);
    ASSERT_TRUE(st.ok());
    workspace::State marked = *st;
    marked.Exported = true;
    ASSERT_TRUE(workspace::SaveState(ws_, marked).ok());
  }

  testutil::TempDir tmp_;
  std::string ws_;
};

TEST_F(WorkspaceCommands, StatusOfAFreshWorkspace) {
  MakeFreshWorkspace("日报 ETL");
  Ran r = Drovan("status --dir ws");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "工作目录: ws\n"
            "ETL ID:   f0123\n"
            "ETL 名称: 日报 ETL\n"
            "创建时间: 2026-12-16T09:01:02+08:00\n"
            "已导出:   否\n"
            "已预览:   否\n"
            "\n"
            "系统文件 (工作目录根):\n"
            "  - _base_etl.json\n"
            "  - _drovan_state.json\n"
            "  - _input.json\n"
            "\n"
            "ETL 脚本文件 (etl/ 子目录):\n"
            "  - etl.go\n"
            "  - meta.json\n");
}

TEST_F(WorkspaceCommands, StatusOfAnExportedWorkspaceWithoutName) {
  MakeFreshWorkspace("");
  Export(R"({"meta":[]})");
  fs::create_directories(ws_ + "/notes");
  testutil::WriteAll(ws_ + "/notes/x.txt", "x");
  Ran r = Drovan("--dir " + ws_ + " status");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "工作目录: " + ws_ +
                "\n"
                "ETL ID:   f0123\n"
                "创建时间: 2026-12-16T09:01:02+08:00\n"
                "已导出:   是\n"
                "已预览:   否\n"
                "\n"
                "系统文件 (工作目录根):\n"
                "  - _base_etl.json\n"
                "  - _drovan_state.json\n"
                "  - _exported.json\n"
                "  - _input.json\n"
                "\n"
                "ETL 脚本文件 (etl/ 子目录):\n"
                "  - etl.go\n"
                "  - meta.json\n");
}

TEST_F(WorkspaceCommands, StatusFailures) {
  Ran no_dir = Drovan("status");
  EXPECT_EQ(no_dir.status, 1);
  EXPECT_EQ(no_dir.out, "");
  EXPECT_EQ(no_dir.err, "Error: 请使用 --dir 指定工作目录\n");

  fs::create_directories(ws_);
  Ran no_state = Drovan("status --dir ws");
  EXPECT_EQ(no_state.status, 1);
  EXPECT_EQ(no_state.out, "");
  EXPECT_EQ(no_state.err,
            "Error: 工作目录无效: 读取工作区状态失败: open ws/_drovan_state.json: no such file or directory；ws 不是 "
            "Drovan 工作目录（没有 _drovan_state.json），drovan create 或 drovan edit <etl_id> --dir ws 会创建工作目录\n");
}

TEST_F(WorkspaceCommands, LintOfACleanWorkspace) {
  MakeFreshWorkspace("x");
  Export(R"({"meta":[{"id":"id_1","name":"输入","type":"INPUT_DATASET","fields":[{"name":"a","type":"STRING"}]}]})");
  Ran r = Drovan("lint --dir ws");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "✓ lint 通过，未发现问题\n");

  // Without a script file, too.
  fs::remove(ws_ + "/etl/etl.go");
  Ran no_script = Drovan("lint --dir ws");
  EXPECT_EQ(no_script.status, 0);
  EXPECT_EQ(no_script.err, "✓ lint 通过，未发现问题\n");
}

TEST_F(WorkspaceCommands, LintWithoutAnExport) {
  MakeFreshWorkspace("x");
  Ran r = Drovan("lint --dir ws");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: 未找到 _exported.json，请先执行 drovan export --dir ws\n");

  Ran no_dir = Drovan("lint");
  EXPECT_EQ(no_dir.status, 1);
  EXPECT_EQ(no_dir.err, "Error: 请使用 --dir 指定工作目录\n");
}

TEST_F(WorkspaceCommands, LintFindingsAndCounts) {
  MakeFreshWorkspace("x");
  Export(R"({"meta":[]})");
  Ran errors = Drovan("lint --dir ws");
  EXPECT_EQ(errors.status, 1);
  EXPECT_EQ(errors.out, "");
  EXPECT_EQ(errors.err,
            "[ERROR] 导出的 ETL 中没有 meta/actions 节点\n"
            "\n"
            "共发现 1 个错误、0 个警告\n"
            "Error: lint 发现 1 个错误\n");

  Export(R"({"meta":[{"id":"id_2","name":"取数","type":"SQL_SCRIPT","sources":["id_1"],"sql":"SELECT a FROM input1;"}]})");
  Ran warnings = Drovan("lint --dir ws");
  EXPECT_EQ(warnings.status, 0) << warnings.err;
  EXPECT_EQ(warnings.out, "");
  EXPECT_EQ(warnings.err,
            "[WARN] 节点 取数 (id_2): SQL 末尾有多余分号，在某些引擎中可能导致语法错误\n"
            "\n"
            "共发现 0 个错误、1 个警告\n");

  // Script findings come first and count with the export's.
  testutil::WriteAll(ws_ + "/etl/etl.go", "package main\n\nfunc DefineETL( {\n");
  Ran script = Drovan("lint --dir ws");
  EXPECT_EQ(script.status, 1);
  EXPECT_EQ(script.out, "");
  EXPECT_EQ(script.err.rfind("[ERROR] 无法解析 ws/etl/etl.go: ", 0), 0u) << script.err;
  EXPECT_NE(script.err.find("\n[WARN] 节点 取数 (id_2): SQL 末尾有多余分号"), std::string::npos) << script.err;
  EXPECT_NE(script.err.find("\n\n共发现 1 个错误、1 个警告\nError: lint 发现 1 个错误\n"), std::string::npos)
      << script.err;

  // Without an export the script findings are still shown.
  fs::remove(ws_ + "/_exported.json");
  Ran no_export = Drovan("lint --dir ws");
  EXPECT_EQ(no_export.status, 1);
  EXPECT_EQ(no_export.err.rfind("[ERROR] 无法解析 ws/etl/etl.go: ", 0), 0u) << no_export.err;
  EXPECT_NE(no_export.err.find("\nError: 未找到 _exported.json，请先执行 drovan export --dir ws\n"), std::string::npos);

  testutil::WriteAll(ws_ + "/_exported.json", "[1]");
  Ran bad = Drovan("lint --dir ws");
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.err.rfind("[ERROR] 无法解析 ws/etl/etl.go: ", 0), 0u) << bad.err;
  EXPECT_NE(bad.err.find("\nError: 解析导出 JSON 失败: "), std::string::npos) << bad.err;
}

TEST_F(WorkspaceCommands, LintNamesAnInvalidEnumerationLiteralWithItsSuggestion) {
  MakeFreshWorkspace("x");
  Export(R"({"meta":[{"id":"id_1","name":"输入","type":"INPUT_DATASET","fields":[{"name":"a","type":"STRING"}]}]})");
  testutil::WriteAll(ws_ + "/etl/etl.go",
                     "package main\n\nimport . \"drovan/internal/framework\"\n\nfunc DefineETL() []Node {\n"
                     "\tj := BasicJoinData(\"id_j\", \"关联\", a, b, \"LEFT\", nil, nil, Position{})\n"
                     "\treturn []Node{j}\n}\n");
  Ran r = Drovan("lint --dir ws");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "[ERROR] etl.go:6 BasicJoinData 第 5 个参数 的值 \"LEFT\" 不是合法的 JoinType，合法值: INNER, LEFT_OUTER, "
            "RIGHT_OUTER, FULL_OUTER；是否想用 JoinTypeLEFTOUTER？\n"
            "\n"
            "共发现 1 个错误、0 个警告\n"
            "Error: lint 发现 1 个错误\n");
}

}  // namespace
}  // namespace drovan::commands
