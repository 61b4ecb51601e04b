/*
 * Runs ValidateInputDatasetConsistency on a real meta.json and checks what it returns, what it
 * prints and what it leaves on disk. The fixture gives each test a temporary directory and makes
 * it the working directory, so the helpers can use the bare file name. Datasets that input nodes
 * use but the file does not list are added to its inputs, and the file is rewritten unless a node
 * has a problem. The working directory belongs to the whole process, so these tests cannot share
 * it with others running in parallel threads.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "internal/runner/framework/constructors.h"
#include "internal/runner/validation/validation.h"

namespace drovan::runner::validation {
namespace {

namespace fs = std::filesystem;
using namespace framework;  // NOLINT

// Each test runs in a fresh script directory, which is the working directory.
class InputDatasetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_ = fs::current_path();
    // mkdtemp writes the final name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/drovan_inputs_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    fs::current_path(dir_);
  }
  void TearDown() override {
    // Leave the directory before deleting it. Otherwise the process would stand in a removed
    // directory and the next SetUp would fail to read the current path.
    fs::current_path(old_);
    fs::remove_all(dir_);
  }
  // The temporary stream closes at the end of the statement, so the content is on disk before the
  // validator runs.
  static void Write(const std::string& content) { std::ofstream("meta.json", std::ios::binary) << content; }
  // Gives an empty string when the file cannot be opened.
  static std::string Read() {
    std::ifstream in("meta.json", std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  static NodePtr Input(std::string id, std::string name, std::string ds) {
    return BasicInputDataset(std::move(id), std::move(name), std::move(ds), std::nullopt, {0, 0});
  }
  // For nodes whose options lack inputDsId or hold a bad one. The parse result is used unchecked,
  // so the text has to be valid JSON.
  static NodePtr Raw(std::string id, std::string name, const char* options) {
    auto n = std::make_shared<BaseNode>();
    n->NodeID = std::move(id);
    n->NodeName = std::move(name);
    n->NodeType = "INPUT_DATASET";
    n->Options = *json::Parse(options);
    return n;
  }
  // Printed notes pile up in err_ over several runs, so a test that compares a second run has to
  // clear it first.
  Error Run(NodeTable t) { return ValidateInputDatasetConsistency(t, dir_.string(), err_); }

  fs::path old_, dir_;
  std::ostringstream err_;
};

TEST_F(InputDatasetTest, NoInputNodesDoesNotReadMetaJSON) {
  // This content could not be parsed, so success shows that the file is not consulted when the
  // table has no input node.
  Write("{broken");
  EXPECT_FALSE(Run({{"id_s", BasicSqlScript("id_s", "S", {}, "", {0, 0})}}));
  EXPECT_EQ(Read(), "{broken");
}

TEST_F(InputDatasetTest, AddsMissingEntryAndRewritesFile) {
  Write(R"({"name":"flow","inputs":[{"dsId":"d1","name":"one","displayType":"CSV"}],"z":"<&>"})");
  // d1 is already listed and keeps its entry, including the name "one" that differs from the
  // node's name A. Only d2 is new, and it takes the name of its node.
  ASSERT_FALSE(Run({{"id_a", Input("id_a", "A", "d1")}, {"id_b", Input("id_b", "新表", "d2")}}));
  EXPECT_EQ(err_.str(), "ℹ meta.json inputs 新增来自 etl.go 的输入数据集 d2（fields 为空，将在预览/保存时由服务端校验）\n");
  // The rewrite sorts keys, indents by two spaces, escapes <, & and > as Go's JSON encoder does,
  // and ends without a newline. Unrelated keys are kept.
  EXPECT_EQ(Read(),
            "{\n  \"inputs\": [\n    {\n      \"displayType\": \"CSV\",\n      \"dsId\": \"d1\",\n      \"name\": \"one\"\n    },\n"
            "    {\n      \"dsId\": \"d2\",\n      \"fields\": [],\n      \"name\": \"新表\"\n    }\n  ],\n"
            "  \"name\": \"flow\",\n  \"z\": \"\\u003c\\u0026\\u003e\"\n}");
  struct stat st;
  ASSERT_EQ(::stat("meta.json", &st), 0);
  // The mask drops the file type bits that st_mode also carries.
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  // Nothing but meta.json is left in the directory.
  EXPECT_EQ(std::distance(fs::directory_iterator("."), fs::directory_iterator()), 1);

  // A second run finds the entry and neither prints nor rewrites.
  err_.str("");
  std::string before = Read();
  ASSERT_FALSE(Run({{"id_b", Input("id_b", "新表", "d2")}}));
  EXPECT_EQ(err_.str(), "");
  EXPECT_EQ(Read(), before);
}

TEST_F(InputDatasetTest, AbsentOrNullInputs) {
  // Nothing has been written yet, so this run has to create the file.
  ASSERT_FALSE(Run({{"id_a", Input("id_a", "A", "d1")}}));
  EXPECT_EQ(Read(), "{\n  \"inputs\": [\n    {\n      \"dsId\": \"d1\",\n      \"fields\": [],\n      \"name\": \"A\"\n    }\n  ]\n}");
  Write(R"({"inputs":null,"other":1})");
  // Two nodes that share d1 lead to a single entry.
  ASSERT_FALSE(Run({{"id_a", Input("id_a", "A", "d1")}, {"id_c", Input("id_c", "A", "d1")}}));
  auto meta = json::Parse(Read());
  ASSERT_TRUE(meta.ok());
  EXPECT_EQ((*meta)["inputs"].size(), 1u);
  EXPECT_EQ((*meta)["other"], 1);
}

TEST_F(InputDatasetTest, ProblemsAreCountedAndLeaveTheFileAlone) {
  const std::string original = R"({"inputs":[{"dsId":7},{"dsId":""}]})";
  Write(original);
  // id_x and id_y each have a problem, while id_n is valid and names a dataset that is not listed.
  Error e = Run({{"id_x", Raw("id_x", "X", R"({"position":{"x":0,"y":0}})")},
                 {"id_y", Raw("id_y", "Y", R"({"inputDsId":""})")},
                 {"id_n", Input("id_n", "N", "new")}});
  ASSERT_TRUE(e);
  std::string text = e.Text();
  const std::string head = "❌ INPUT_DATASET节点验证失败，发现2个问题:\n";
  const std::string tail =
      "\n请检查并确保:\n  • etl.go中所有INPUT_DATASET节点的inputDsId都在meta.json的inputs中有对应定义\n"
      "  • etl.go中每个INPUT_DATASET节点都有完整的fields字段定义";
  ASSERT_EQ(text.substr(0, head.size()), head);
  // Without this guard the unsigned subtractions below could wrap around on a short text.
  ASSERT_GE(text.size(), head.size() + tail.size());
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
  std::string body = text.substr(head.size(), text.size() - head.size() - tail.size());
  const std::string a = "节点 [id_x] X: 缺少inputDsId字段", b = "节点 [id_y] Y: inputDsId字段为空或格式不正确";
  // The table is walked in no fixed order and the numbers follow the walk, so both arrangements
  // are accepted.
  EXPECT_TRUE(body == "  1. " + a + "\n  2. " + b + "\n" || body == "  1. " + b + "\n  2. " + a + "\n") << body;
  // The note for the new dataset is printed even though the problems then keep the file from being
  // written.
  EXPECT_EQ(err_.str(), "ℹ meta.json inputs 新增来自 etl.go 的输入数据集 new（fields 为空，将在预览/保存时由服务端校验）\n");
  EXPECT_EQ(Read(), original);
}

TEST_F(InputDatasetTest, UnreadableMetaJSON) {
  Write("[1]");
  EXPECT_EQ(Run({{"id_a", Input("id_a", "A", "d1")}}).Text(),
            "加载meta.json失败: 解析 meta.json 文件失败: json: cannot unmarshal array into Go value of type map[string]interface {}");
  fs::remove("meta.json");
  // A directory in the file's place makes reading fail for root too, which taking away permissions
  // would not.
  fs::create_directory("meta.json");
  EXPECT_EQ(Run({{"id_a", Input("id_a", "A", "d1")}}).Text(),
            "加载meta.json失败: 读取 meta.json 文件失败: read meta.json: is a directory");
  fs::remove("meta.json");
  // A top-level null is accepted like an empty object, while the array above is refused.
  Write("null");
  EXPECT_FALSE(Run({{"id_a", Input("id_a", "A", "d1")}}));
}

TEST_F(InputDatasetTest, FailedRewriteIsReported) {
  // Nobody, root included, can create files in /proc/self.
  fs::current_path("/proc/self");
  // Run still passes the temporary directory, yet the write fails here: meta.json is opened
  // relative to the working directory.
  Error e = Run({{"id_a", Input("id_a", "A", "d1")}});
  fs::current_path(dir_);
  // rfind with position 0 tests for a prefix, leaving the system's own reason at the end open.
  EXPECT_EQ(e.Text().rfind("保存更新后的meta.json失败: 写入meta.json文件失败: open meta.json: ", 0), 0u) << e.Text();
}

}  // namespace
}  // namespace drovan::runner::validation
