/*
 * Runs LoadNodeFromFile and ReadSQLFile on real files in a temporary directory. On failure both
 * write a message and call the process exit hook; the fixture swaps in a string stream and a list
 * of statuses, so control returns to the test, which can check both. The death test stays outside
 * the fixture to exercise the default hook.
 */
#include "internal/runner/framework/files.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "internal/runner/framework/constructors.h"

namespace drovan::runner::framework {
namespace {

namespace fs = std::filesystem;

// Runs each test in a fresh directory with the exit seam captured.
class FileFunctionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_ = fs::current_path();
    char tmpl[] = "/tmp/drovan_files_XXXXXX";
    // mkdtemp fills in the X characters in place, which is why tmpl is a writable array.
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    fs::current_path(dir_);
    // The hook points at err_ and captures this, so it must be replaced before the fixture is
    // destroyed.
    saved_ = SetProcessExit({&err_, [this](int status) { statuses_.push_back(status); }});
  }
  void TearDown() override {
    SetProcessExit(std::move(saved_));
    // Leave the temporary directory before deleting it, so the process keeps a valid working
    // directory.
    fs::current_path(old_);
    fs::remove_all(dir_);
  }
  // The temporary stream closes at the end of the statement, so the content is on disk before a
  // test reads it.
  void Write(const std::string& name, const std::string& content) { std::ofstream(name, std::ios::binary) << content; }

  fs::path old_, dir_;
  ProcessExit saved_;
  std::ostringstream err_;
  std::vector<int> statuses_;
};

TEST_F(FileFunctionsTest, LoadNodeFromFileKeepsEveryMember) {
  Write("node_a.json", R"({"id":"id_a","name":"A","type":"VALUE_MAPPER","sources":["x"],"mappings":[]})");
  auto src = BasicInputDataset("id_b", "B", "d", std::nullopt, {0, 0});
  NodePtr n = LoadNodeFromFile("node_a.json", {src});
  EXPECT_EQ(n->ID(), "id_a");
  EXPECT_EQ(n->Name(), "A");
  EXPECT_EQ(n->Type(), "VALUE_MAPPER");
  ASSERT_EQ(n->Sources().size(), 1u);
  // The node passed in takes the place of the file's "x", and ToMap then writes its ID, id_b.
  // RawData still counts the five members read.
  EXPECT_EQ(n->Sources()[0], src);
  auto loaded = std::dynamic_pointer_cast<LoadedNode>(n);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->RawData.size(), 5u);
  EXPECT_EQ(n->ToMap()["sources"], json::Value::array({"id_b"}));
  EXPECT_TRUE(statuses_.empty());
  EXPECT_EQ(err_.str(), "");
}

TEST_F(FileFunctionsTest, LoadNodeFromFileToleratesOddMembers) {
  Write("node_b.json", R"({"id":"id_b","name":7})");
  NodePtr n = LoadNodeFromFile("node_b.json");
  // A name of the wrong JSON type reads as empty instead of failing the load.
  EXPECT_EQ(n->Name(), "");
  EXPECT_EQ(n->Type(), "");
  EXPECT_TRUE(n->Sources().empty());
  // A JSON null loads as a node without members, while the array in the next test is an error.
  // ToMap still adds an empty sources list.
  Write("node_null.json", "null");
  NodePtr z = LoadNodeFromFile("node_null.json");
  EXPECT_EQ(z->ID(), "");
  EXPECT_EQ(z->ToMap(), json::Value({{"sources", json::Value::array()}}));
  EXPECT_TRUE(statuses_.empty());
}

TEST_F(FileFunctionsTest, FailuresPrintTheirLinesAndExitWithStatusOne) {
  Write("node_arr.json", "[1,2]");
  Write("node_cut.json", R"({"id":"id_a",)");
  struct Case {
    const char* path;
    std::string want;
  } cases[] = {
      {"node_arr.json",
       "解析节点 JSON 文件 node_arr.json 失败: json: cannot unmarshal array into Go value of type map[string]interface {}\n"
       "文件内容可能已损坏，请检查 JSON 格式或重新 import\n"},
      {"node_cut.json",
       "解析节点 JSON 文件 node_cut.json 失败: unexpected end of JSON input\n"
       "文件内容可能已损坏，请检查 JSON 格式或重新 import\n"},
      {"node_gone.json",
       "读取节点 JSON 文件 node_gone.json 失败（cwd=" + fs::current_path().string() +
           "）: open node_gone.json: no such file or directory\n"
           "请确认该文件存在于 etl 工作目录中，可能需要重新 import\n"},
  };
  for (const Case& c : cases) {
    // The rows share one fixture, so output and statuses are cleared to keep an earlier failure
    // out of this row's comparison.
    err_.str("");
    statuses_.clear();
    LoadNodeFromFile(c.path);
    EXPECT_EQ(err_.str(), c.want) << c.path;
    EXPECT_EQ(statuses_, std::vector<int>{1}) << c.path;
  }
}

TEST_F(FileFunctionsTest, ReadSQLFile) {
  Write("q.sql", "SELECT 1\n\n\n");
  EXPECT_EQ(ReadSQLFile("q.sql"), "SELECT 1\n\n\n");
  EXPECT_TRUE(statuses_.empty());

  // The replaced hook returns, so the call goes on and yields an empty string.
  EXPECT_EQ(ReadSQLFile("missing.sql"), "");
  EXPECT_EQ(err_.str(), "读取 SQL 文件 missing.sql 失败: open missing.sql: no such file or directory\n");
  EXPECT_EQ(statuses_, std::vector<int>{1});

  fs::create_directory("dir.sql");
  err_.str("");
  // A directory can be opened but not read, so the message says "read" where a missing file gives
  // "open".
  ReadSQLFile("dir.sql");
  EXPECT_EQ(err_.str(), "读取 SQL 文件 dir.sql 失败: read dir.sql: is a directory\n");
}

// The default seam really ends the process with status 1.
TEST(FileFunctionsDeathTest, DefaultExitEndsTheProcess) {
  // EXPECT_EXIT runs the call in a child process, so the real exit does not end the test run, and
  // matches the child's stderr against the pattern.
  EXPECT_EXIT(ReadSQLFile("/nonexistent/dir/x.sql"), ::testing::ExitedWithCode(1),
              "读取 SQL 文件 /nonexistent/dir/x.sql 失败: open /nonexistent/dir/x.sql: no such file or directory");
}

}  // namespace
}  // namespace drovan::runner::framework
