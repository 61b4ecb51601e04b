// The lint preflight that preview and save run on their prepared export.
#include <gtest/gtest.h>

#include <sstream>

#include "internal/commands/registry.h"

namespace drovan::commands {
namespace {

json::Value Doc(const char* text) { return json::Parse(text).value(); }

TEST(LocalLintPreflight, CleanWarningsAndErrors) {
  struct Case {
    const char* name;
    const char* label;
    const char* doc;
    // The whole text expected in the sink, so an empty string demands silence.
    std::string sink;
    const char* error;  // "" for none
  };
  // The three cases separate printing from stopping: a clean document does neither, a trailing
  // semicolon prints one warning but returns no error, and a meta list holding only a string
  // counts as having no nodes, which prints and stops.
  const Case cases[] = {
      {"clean: silent", "预览",
       R"({"meta":[{"id":"id_1","name":"输入","type":"INPUT_DATASET","fields":[{"name":"a","type":"STRING"}]}]})", "",
       ""},
      {"warnings only: the command goes on", "保存",
       R"({"meta":[{"id":"id_2","name":"取数","type":"SQL_SCRIPT","sources":["id_1"],"sql":"SELECT a FROM input1;"}]})",
       "\n保存前静态检查提示：\n"
       "[WARN] 节点 取数 (id_2): SQL 末尾有多余分号，在某些引擎中可能导致语法错误\n"
       "共发现 0 个错误、1 个警告。\n",
       ""},
      {"errors stop it", "预览", R"({"meta":["not a node"]})",
       "\n预览前静态检查提示：\n"
       "[ERROR] 导出的 ETL 中没有 meta/actions 节点\n"
       "共发现 1 个错误、0 个警告。\n",
       "预览前静态检查发现 1 个错误，请先执行 drovan lint 并修复"},
  };
  for (const Case& c : cases) {
    std::ostringstream sink;
    Error err = runLocalLintPreflight(c.label, Doc(c.doc), sink);
    EXPECT_EQ(sink.str(), c.sink) << c.name;
    EXPECT_EQ(err.Text(), c.error) << c.name;
    // ok() has to agree with the text: an error without a message, or a message on a success,
    // fails here.
    EXPECT_EQ(err.ok(), std::string(c.error).empty()) << c.name;
  }
}

}  // namespace
}  // namespace drovan::commands
