// The export command through the real program against the fake companion.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/json/json.h"
#include "internal/workspace/workspace.h"
#include "tools/fake_kestrum/harness.h"

namespace drovan::commands {
namespace {

namespace fs = std::filesystem;
using testtools::Answer;
using testtools::FakeKestrum;

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The one input node makes the export report "1 个节点". Its city column is declared LONG, and the
// tests' data source answers either agree with that type or contradict it.
const char kScript[] =
    "package main\n\nimport . \"drovan/internal/framework\"\n\nfunc DefineETL() []Node {\n"
    "\tin := BasicInputDataset(\"id_in1\", \"订单\", \"ds_orders\", []Field{{Name: \"city\", Type: FieldTypeLONG}}, "
    "Position{X: 0, Y: 0})\n\treturn []Node{in}\n}\n";

// Every test gets its own fake companion, and the workspace sits inside that fake's directory. The
// tests talk to the program through files and the exit status alone, since it runs as a separate
// process.
class Export : public ::testing::Test {
 protected:
  void SetUp() override {
    ws_ = fake_.Dir() + "/ws";
    fs::create_directories(ws_ + "/etl");
    workspace::State st;
    st.ETLID = "f1";
    st.WorkDir = ws_;
    // Set beforehand so that a successful export can be seen to clear it.
    st.Previewed = true;
    // An Error tests true when it holds a failure, hence ASSERT_FALSE for success.
    ASSERT_FALSE(workspace::SaveState(ws_, st));
    std::ofstream(ws_ + "/etl/etl.go") << kScript;
  }

  struct Ran {
    int status;
    std::string out, err;
  };
  // Runs drovan with the fake's environment; `companion` false points
  // KESTRUM_PATH at nothing.
  Ran Drovan(const std::string& args, bool companion = true) {
    // env -i empties the environment, so settings of the machine running the tests cannot reach
    // the program. The values stand in single quotes and must not contain one; `args` goes to the
    // shell as it is, so callers quote their own paths.
    std::string cmd = "env -i PATH=/usr/bin:/bin HOME='" + fake_.Dir() + "'";
    for (const std::string& e : fake_.Env(companion ? "" : fake_.Dir() + "/missing")) cmd += " '" + e + "'";
    cmd += std::string(" '") + DROVAN_BINARY + "' " + args + " >'" + fake_.Dir() + "/o' 2>'" + fake_.Dir() + "/e'";
    // system() gives a wait status, not an exit code, so it is decoded below; anything but a
    // normal exit becomes -1. The files o and e are overwritten by the next run and are therefore
    // read at once.
    int rc = std::system(cmd.c_str());
    return Ran{WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, ReadFile(fake_.Dir() + "/o"), ReadFile(fake_.Dir() + "/e")};
  }

  FakeKestrum fake_;
  std::string ws_;
};

TEST_F(Export, StoresTheDocumentAndSetsTheFlags) {
  // LONG agrees with the script's column, so the check before the export passes. Repeat keeps the
  // answer available however often the program asks.
  fake_.On("GET", "/api/data-source/ds_orders", Answer::Ok(R"({"columns":[{"name":"city","type":"LONG"}]})").Repeat());
  Ran r = Drovan("export --dir '" + ws_ + "'");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "正在导出 ETL (脚本目录: " + ws_ + "/etl) ...\n导出成功: 1 个节点\n结果已保存到: " + ws_ +
                       "/_exported.json\n\n下一步: 执行 drovan preview <node_id> --dir " + ws_ + " 预览验证\n");
  std::string stored = ReadFile(ws_ + "/_exported.json");
  // The 16 characters are the brace and newline (2), two spaces, the quoted key (8), colon, space,
  // bracket and newline.
  EXPECT_EQ(stored.substr(0, 16), "{\n  \"inputs\": [\n");  // sorted keys, two-space indent
  auto parsed = json::Parse(stored);
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(stored, json::MarshalIndent(*parsed));           // at every level, no final newline
  EXPECT_EQ(stored.find("fieldOrigin"), std::string::npos);  // the unprepared document is stored
  auto st = workspace::LoadState(ws_);
  ASSERT_TRUE(st.ok());
  EXPECT_TRUE(st->Exported);
  EXPECT_FALSE(st->Previewed);
}

TEST_F(Export, TypeConflictAndMissingCompanionStoreNothing) {
  // Taken before any run: both failures must leave the state file byte for byte the same.
  const std::string before = ReadFile(ws_ + "/_drovan_state.json");
  // STRING contradicts the LONG in the script.
  fake_.On("GET", "/api/data-source/ds_orders", Answer::Ok(R"({"columns":[{"name":"city","type":"STRING"}]})").Repeat());
  Ran conflict = Drovan("export --dir '" + ws_ + "'");
  EXPECT_EQ(conflict.status, 1);
  EXPECT_NE(conflict.err.find("Error: 导出前接口校验失败: "), std::string::npos) << conflict.err;

  Ran noCompanion = Drovan("export --dir '" + ws_ + "'", false);
  EXPECT_EQ(noCompanion.status, 1);
  EXPECT_NE(noCompanion.err.find("Error: 初始化 BI API 客户端失败: "), std::string::npos) << noCompanion.err;
  EXPECT_FALSE(fs::exists(ws_ + "/_exported.json"));
  EXPECT_EQ(ReadFile(ws_ + "/_drovan_state.json"), before);

  Ran noDir = Drovan("export");
  EXPECT_EQ(noDir.err, "Error: 请使用 --dir 指定工作目录，或在 edit 命令后记录工作目录路径\n");
}

TEST_F(Export, WithoutCompanionTheScriptRunsBeforeTheClientIsBuilt) {
  // The script runs (the runner records its input dataset in meta.json) and
  // only then does building the client fail.
  Ran r = Drovan("export --dir '" + ws_ + "'", false);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "正在导出 ETL (脚本目录: " + ws_ + "/etl) ...\n");
  EXPECT_NE(r.err.find("Error: 初始化 BI API 客户端失败: "), std::string::npos) << r.err;
  EXPECT_NE(ReadFile(ws_ + "/etl/meta.json").find("\"ds_orders\""), std::string::npos);
  EXPECT_FALSE(fs::exists(ws_ + "/_exported.json"));

  // A script that does not run fails as such, before any client is needed.
  std::ofstream(ws_ + "/etl/etl.go") << "package main\n\nfunc DefineETL( {\n";
  Ran broken = Drovan("export --dir '" + ws_ + "'", false);
  EXPECT_EQ(broken.status, 1);
  EXPECT_NE(broken.err.find("Error: 导出失败: "), std::string::npos) << broken.err;
  // The companion is missing here too, so the absence of the client message shows that the
  // script's failure came first.
  EXPECT_EQ(broken.err.find("初始化 BI API 客户端失败"), std::string::npos) << broken.err;
}

}  // namespace
}  // namespace drovan::commands
