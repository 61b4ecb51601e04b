// ExecuteETL over small script directories (tests/fixtures/runner/exporter,
// copied to a temporary directory because a run may rewrite meta.json).
#include "internal/runner/exporter/exporter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "internal/runner/framework/enums.h"
#include "testutil/tempdir.h"

namespace drovan::runner::exporter {
namespace {

namespace fs = std::filesystem;

std::string FixtureDir(const std::string& name) { return std::string(DROVAN_FIXTURES) + "/runner/exporter/" + name; }

// The fixture copied into `tmp`; returns the copy's path.
std::string Copy(const testutil::TempDir& tmp, const std::string& name) {
  std::string dst = tmp / name;
  fs::create_directories(dst);
  if (fs::exists(FixtureDir(name))) fs::copy(FixtureDir(name), dst, fs::copy_options::recursive);
  return dst;
}

// The document with "meta" in id order (its order is not fixed).
json::Value Sorted(json::Value doc) {
  if (doc.contains("meta") && doc["meta"].is_array()) {
    auto& m = doc["meta"];
    std::sort(m.begin(), m.end(), [](const json::Value& a, const json::Value& b) {
      return a.value("id", "") < b.value("id", "");
    });
  }
  return doc;
}

const char* kUnrefTail = "。这些文件存在于目录中但没有被etl.go中的ReadSQLFile函数引用，请检查代码或删除多余的文件";

TEST(ExecuteETL, FailuresAndTheirMessages) {
  struct Case {
    const char* dir;
    std::string error;  // the whole text, or its beginning when `prefix`
    bool prefix = false;
  } cases[] = {
      {"no_script", "无法读取脚本 etl.go: open etl.go: no such file or directory"},
      {"unreferenced_sql", std::string("❌ 检测到未被引用的SQL文件: a.sql") + kUnrefTail},
      {"dot_slash", std::string("❌ 检测到未被引用的SQL文件: a.sql") + kUnrefTail},
      {"stray_node_syntax",
       "❌ 检测到未被引用的节点JSON文件: node_x.json。这些文件存在于目录中但没有被etl.go中的LoadNodeFromFile函数引用，"
       "请检查代码或删除多余的文件"},
      {"define_param", "DefineETL 函数签名不匹配: 应为 func DefineETL() []Node，实际为 func DefineETL(int) []Node"},
      {"define_single", "DefineETL 函数签名不匹配: 应为 func DefineETL() []Node，实际为 func DefineETL() Node"},
      {"define_generic", "DefineETL 函数签名不匹配: 应为 func DefineETL() []Node，实际为带类型参数的泛型函数"},
      {"no_define", "未在脚本中找到 DefineETL 函数: undefined: main.DefineETL"},
      {"import_fmt", "脚本语法或类型错误: etl.go:5:2: could not import fmt", true},
      {"duplicate_id",
       "执行 DefineETL 函数时出错: 检测到重复的节点 ID 'id_x'：节点 'First' 和节点 'Second' 使用了相同的 ID"},
      {"define_panics", "执行 DefineETL 函数时出错: etl.go:7:3: panic: assignment to entry in nil map"},
      {"script_node_panics", "执行 DefineETL 函数时出错: etl.go:12:2: panic: no record"},
      // A nil node, also a nil *BaseNode, is an empty source slot for the
      // flow check; a nil final node is skipped.
      {"nil_source",
       "❌ ETL 流程校验失败，发现 1 个问题:\n  - 节点 'O' (ID: id_o) 的第 1 个上游节点为空（nil），请检查传入的节点变量"},
      {"script_node_id_panics", "执行 DefineETL 函数时出错: etl.go:7:", true},
      {"bad_meta", "构建最终 JSON 时出错: 加载 meta.json 失败: 解析 meta.json 文件失败: unexpected end of JSON input"},
      // A record without a JSON form fails where the document is written.
      {"script_node_func_value", "构建最终 JSON 时出错: json: unsupported type: func()"},
      // A complex number in a node's options has no JSON form either.
      {"node_complex_option", "执行 DefineETL 函数时出错: ToMap: json: unsupported type: complex128"},
  };
  for (const Case& c : cases) {
    testutil::TempDir tmp;
    std::string dir = Copy(tmp, c.dir);
    std::string before = fs::current_path().string();
    std::ostringstream err;
    auto r = ExecuteETL(dir, err);
    EXPECT_EQ(fs::current_path().string(), before) << c.dir;
    ASSERT_FALSE(r.ok()) << c.dir << ": " << *r;
    std::string got = r.error().Text();
    if (c.prefix) got = got.substr(0, std::min(got.size(), c.error.size()));
    EXPECT_EQ(got, c.error) << c.dir;
  }
}

TEST(ExecuteETL, MissingDirectory) {
  testutil::TempDir tmp;
  std::ostringstream err;
  auto r = ExecuteETL(tmp / "absent", err);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text(), "无法切换到脚本目录 " + (tmp / "absent") + ": chdir " + (tmp / "absent") +
                                  ": no such file or directory");
}

TEST(ExecuteETL, Documents) {
  struct Case {
    const char* dir;
    const char* expected;  // JSON, "meta" in id order
  } cases[] = {
      {"comment_reference", R"({"meta":[],"name":"comment_reference","platform":"bi"})"},
      {"empty_flow", R"({"meta":[],"name":"empty_flow","platform":"bi"})"},
      {"node_file",
       R"({"meta":[{"id":"id_a","mappings":[],"name":"A","sources":["id_b"],"type":"VALUE_MAPPER"},
        {"aliases":null,"enableInputAlias":false,"id":"id_b","name":"B","position":{"x":0,"y":0},"sources":[],"sql":"select 1","sqlStatus":"valid","type":"SQL_SCRIPT"}],
        "name":"node_file","platform":"bi"})"},
      // The script reads and writes the fields of *BaseNode and
      // *LoadedNode, writes after a node became a source included, and
      // writes a node as a composite literal.
      {"node_fields",
       R"({"meta":[{"id":"id_a","mappings":[],"name":"Loaded A","sources":["id_hand"],"type":"VALUE_MAPPER"},
        {"id":"id_hand","name":"Hand","sources":[],"sql":"select 3","sqlStatus":"valid","type":"SQL_SCRIPT"},
        {"aliases":null,"enableInputAlias":false,"id":"id_in","name":"Renamed id_in","position":{"x":5,"y":6},"sources":[],"sql":"select 2","sqlStatus":"valid","type":"SQL_SCRIPT"},
        {"changeSchema":false,"columnAnnotations":null,"dataSource":null,"id":"id_out","name":"Out","outputDsName":"ds","parentDirId":"","position":{"x":0,"y":0},"primaryKeys":null,"sources":["id_in","id_hand"],"type":"OUTPUT_DATASET"}],
        "name":"node_fields","platform":"bi"})"},
      // Writes into a map inside a node's options reach the export; the
      // record that ToMap gives the script is its own copy.
      {"nested_options",
       R"({"meta":[{"formulas":[{"expr":"1","key":"","name":"a","type":"INT"},{"expr":"[a] + 1","key":"","name":"b","type":"INT"}],"id":"id_calc","name":"Calc","position":{"x":2,"y":3},"sources":["id_in"],"type":"CALCULATOR"},
        {"aliases":null,"enableInputAlias":false,"id":"id_in","name":"In","position":{"x":1,"y":0},"sources":[],"sql":"select CALCULATOR [a] + 1","sqlStatus":"valid","type":"SQL_SCRIPT"}],
        "name":"nested_options","platform":"bi"})"},
      // Built in a loop of labels and gotos.
      {"goto_chain",
       R"({"meta":[{"aliases":null,"enableInputAlias":false,"id":"id_a","name":"S","position":{"x":0,"y":0},"sources":[],"sql":"select 1","sqlStatus":"valid","type":"SQL_SCRIPT"},
        {"aliases":null,"enableInputAlias":false,"id":"id_b","name":"S","position":{"x":1,"y":0},"sources":["id_a"],"sql":"select 1","sqlStatus":"valid","type":"SQL_SCRIPT"},
        {"aliases":null,"enableInputAlias":false,"id":"id_c","name":"S","position":{"x":2,"y":0},"sources":["id_b"],"sql":"select 1","sqlStatus":"valid","type":"SQL_SCRIPT"}],
        "name":"goto_chain","platform":"bi"})"},
      // Node types of the script that have some of the five operations
      // only through an embedded Node (a decorator with its own ToMap, by
      // value, by pointer, held as a Node, and two embeddings down through
      // a pointer to a struct) are nodes like the wrapped ones.
      {"decorator",
       R"({"meta":[{"aliases":null,"enableInputAlias":false,"extra":"d","id":"id_deep","name":"Deep","position":{"x":4,"y":0},"sources":[],"sql":"select 3","sqlStatus":"valid","type":"SQL_SCRIPT"},
        {"aliases":null,"enableInputAlias":false,"extra":"w","id":"id_in","name":"In","position":{"x":1,"y":0},"sources":[],"sql":"select 1","sqlStatus":"valid","type":"SQL_SCRIPT"},
        {"aliases":null,"enableInputAlias":false,"id":"id_mid","name":"Mid","position":{"x":2,"y":0},"sources":["id_in"],"sql":"select 2","sqlStatus":"valid","tag":"t","type":"SQL_SCRIPT"},
        {"changeSchema":false,"columnAnnotations":null,"dataSource":null,"id":"id_out","name":"Out","outputDsName":"ds","parentDirId":"","position":{"x":3,"y":0},"primaryKeys":null,"sources":["id_mid"],"type":"OUTPUT_DATASET"}],
        "name":"decorator","platform":"bi"})"},
      {"meta_overrides",
       R"({"extra":{"k":5},"meta":[{"aliases":null,"enableInputAlias":false,"id":"id_s","name":"S","position":{"x":0,"y":0},"sources":[],"sql":"select 1","sqlStatus":"valid","type":"SQL_SCRIPT"}],
        "name":"","platform":"workflow"})"},
      // meta.json is read as a generic document: its numbers are float64s,
      // so integers beyond 2^53 come back as the nearest double.
      {"meta_numbers",
       R"({"folderId":9007199254740992,"limits":[18446744073709552000,-9223372036854776000,12,1.5],"meta":[],
        "name":"meta_numbers","platform":"bi"})"},
      {"inputs",
       R"({"inputs":[{"dsId":"ds1","fields":[{"name":"a","seqNo":0,"type":"STRING"},{"name":"b","seqNo":1,"type":"INT"},{"alias":"C","name":"c","seqNo":2,"type":"DATE"}],"name":"D1","tag":"t"},
                    {"displayType":"X","dsId":"ds9","name":"D9"},"junk"],
        "meta":[{"cascadeUpdateEnabled":false,"displayType":"EXCEL","fields":[{"name":"a","type":"STRING"},{"name":"b","type":"INT"},{"alias":"C","name":"c","type":"DATE"}],
                 "id":"id_in","inputDsId":"ds1","name":"In","position":{"x":1,"y":0},"preview":true,"sources":[],"tag":"t","type":"INPUT_DATASET"},
                {"changeSchema":false,"columnAnnotations":null,"dataSource":null,"id":"id_out","name":"Out","outputDsName":"out","parentDirId":"","position":{"x":2,"y":0},"primaryKeys":null,"sources":["id_in"],"type":"OUTPUT_DATASET"}],
        "name":"flow","platform":"bi"})"},
  };
  for (const Case& c : cases) {
    testutil::TempDir tmp;
    std::string dir = Copy(tmp, c.dir);
    std::ostringstream err;
    auto r = ExecuteETL(dir, err);
    ASSERT_TRUE(r.ok()) << c.dir << ": " << r.error().Text();
    auto doc = json::Parse(*r);
    ASSERT_TRUE(doc.ok()) << *r;
    // Written in the indented form, keys in byte order, as the document
    // tree would be written.
    EXPECT_EQ(*r, json::MarshalIndent(*doc)) << c.dir;
    EXPECT_EQ(json::Marshal(Sorted(*doc)), json::Marshal(*json::Parse(c.expected))) << c.dir;
    EXPECT_EQ(err.str(), "") << c.dir;
  }
}

TEST(ExecuteETL, OneNodeReachedTwiceIsOneRecord) {
  testutil::TempDir tmp;
  std::ostringstream err;
  auto r = ExecuteETL(Copy(tmp, "shared_source"), err);
  ASSERT_TRUE(r.ok()) << r.error().Text();
  auto doc = Sorted(*json::Parse(*r));
  ASSERT_EQ(doc["meta"].size(), 3u);
  EXPECT_EQ(doc["meta"][2]["id"], "id_in");
}

TEST(ExecuteETL, HandWrittenScript) {
  testutil::TempDir tmp;
  std::ostringstream err;
  auto r = ExecuteETL(Copy(tmp, "handwritten"), err);
  ASSERT_TRUE(r.ok()) << r.error().Text();
  auto expected = json::Parse(testutil::ReadAll(FixtureDir("handwritten") + "/expected.json"));
  ASSERT_TRUE(expected.ok());
  EXPECT_EQ(json::MarshalIndent(Sorted(*json::Parse(*r))), json::MarshalIndent(*expected));
  // The document is written indented, keys in byte order.
  EXPECT_EQ(r->substr(0, 16), "{\n  \"inputs\": [\n");
}

// A flow written with a generic helper, a generic record type, a generic
// registry of nodes and a node type of its own that is generic in the
// record it carries exports what the same flow written without generics
// exports.
TEST(ExecuteETL, GenericScriptExportsWhatItsPlainFormExports) {
  testutil::TempDir tmp;
  std::ostringstream err;
  auto generic = ExecuteETL(Copy(tmp, "generic_flow"), err);
  ASSERT_TRUE(generic.ok()) << generic.error().Text();
  auto plain = ExecuteETL(Copy(tmp, "plain_flow"), err);
  ASSERT_TRUE(plain.ok()) << plain.error().Text();
  json::Value doc = Sorted(*json::Parse(*generic));
  ASSERT_EQ(doc["meta"].size(), 5u) << *generic;
  EXPECT_EQ(doc["meta"][4], *json::Parse(R"({"id":"id_z","type":"NOTE","sources":["id_out"],
                                             "settings":{"label":"checked","keep":[1,2]}})"));
  EXPECT_EQ(doc["meta"][3]["id"], "id_sql");
  EXPECT_EQ(doc["meta"][3]["sources"], *json::Parse(R"(["id_a","id_b"])"));
  EXPECT_EQ(doc["meta"][2]["sources"], *json::Parse(R"(["id_sql"])"));
  EXPECT_EQ(doc["meta"][3]["position"], *json::Parse(R"({"x":0,"y":2})"));
  EXPECT_EQ(doc["meta"][1]["position"], *json::Parse(R"({"x":200,"y":0})"));
  EXPECT_EQ(json::MarshalIndent(doc), json::MarshalIndent(Sorted(*json::Parse(*plain))));
  EXPECT_EQ(err.str(), "");
}

TEST(ExecuteETL, InputWithoutMetaEntryIsAddedToMetaJSON) {
  testutil::TempDir tmp;
  std::string dir = Copy(tmp, "new_input");
  std::ostringstream err;
  auto r = ExecuteETL(dir, err);
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_NE(err.str().find("ds7"), std::string::npos) << err.str();
  EXPECT_EQ(testutil::ReadAll(dir + "/meta.json"),
            "{\n  \"inputs\": [\n    {\n      \"dsId\": \"ds7\",\n      \"fields\": [],\n      \"name\": \"In\"\n    }\n  ]\n}");
  auto doc = *json::Parse(*r);
  EXPECT_EQ(doc["meta"][0]["displayType"], "CSV");
  EXPECT_EQ(doc["inputs"][0]["fields"], json::Value::array());
}

// The options are the configuration's JSON form read back from its text, so
// bytes that are not UTF-8 are U+FFFD there: the dataset id matches the
// meta.json entry that the first run adds, and a second run adds none.
TEST(ExecuteETL, TextsThatAreNotUTF8ReadAsTheirJSONForm) {
  testutil::TempDir tmp;
  std::string dir = Copy(tmp, "invalid_utf8");
  std::ostringstream err1, err2;
  auto first = ExecuteETL(dir, err1);
  ASSERT_TRUE(first.ok()) << first.error().Text();
  std::string meta = testutil::ReadAll(dir + "/meta.json");
  auto second = ExecuteETL(dir, err2);
  ASSERT_TRUE(second.ok()) << second.error().Text();
  EXPECT_EQ(err1.str(), "ℹ meta.json inputs 新增来自 etl.go 的输入数据集 ds\uFFFD（fields 为空，将在预览/保存时由服务端校验）\n");
  EXPECT_EQ(err2.str(), "");
  EXPECT_EQ(testutil::ReadAll(dir + "/meta.json"), meta);
  EXPECT_EQ(*second, *first);
  json::Value doc = Sorted(*json::Parse(*first));
  EXPECT_EQ(doc["inputs"], *json::Parse(R"([{"dsId":"ds\ufffd","fields":[{"name":"a\ufffd\ufffd","seqNo":0,"type":"STRING"}],"name":"In\ufffd"}])"));
  EXPECT_EQ(doc["meta"][0]["inputDsId"], "ds\uFFFD");
  EXPECT_EQ(doc["meta"][1]["sql"], "select '\uFFFD' from input1");
}

TEST(ExecuteETL, ValueListsStartFromTheirDefaultsInEveryRun) {
  testutil::TempDir tmp;
  std::string dir = tmp / "lists";
  fs::create_directories(dir);
  testutil::WriteAll(dir + "/etl.go",
                     "package main\n\nimport . \"drovan/internal/framework\"\n\n"
                     "func DefineETL() []Node {\n\tValidUnionTypes = []UnionType{\"X\"}\n\treturn nil\n}\n");
  std::ostringstream err;
  ASSERT_TRUE(ExecuteETL(dir, err).ok());
  EXPECT_EQ(framework::ValidUnionTypes(), std::vector<std::string>{"X"});
  ASSERT_TRUE(ExecuteETL(Copy(tmp, "empty_flow"), err).ok());
  EXPECT_EQ(framework::ValidUnionTypes().size(), 3u);
}

TEST(References, QuotesSpacesAndCommas) {
  const char* script =
      "x := ReadSQLFile ( 'a.sql` )\n// ReadSQLFile(\"b.sql\")\nReadSQLFile(\"c.sql\" + d)\n"
      "LoadNodeFromFile(\"node_1.json\", src)\nLoadNodeFromFile( `node_2.json'";
  EXPECT_EQ(ExtractReadSQLFileReferences(script), (std::vector<std::string>{"a.sql", "b.sql"}));
  EXPECT_EQ(ExtractLoadNodeFromFileReferences(script), (std::vector<std::string>{"node_1.json", "node_2.json"}));
}

}  // namespace
}  // namespace drovan::runner::exporter

namespace drovan::runner::exporter {
namespace {

const char* kHeader = "package main\n\nimport . \"drovan/internal/framework\"\n\n";

// A script node type whose methods are given (line 5 on), for the cases
// below: ID, Name, Sources, Type and ToMap, each on one line unless given.
std::string NodeType(const std::string& id, const std::string& to_map) {
  return "type S struct{}\n\n" + id +
         "func (S) Name() string    { return \"S\" }\n"
         "func (S) Sources() []Node { return nil }\n"
         "func (S) Type() string    { return \"CUSTOM\" }\n" +
         to_map;
}

const char* kQuickID = "func (S) ID() string { return \"id_s\" }\n";
const char* kQuickToMap = "func (S) ToMap() map[string]interface{} { return map[string]interface{}{\"id\": \"id_s\"} }\n";

// `phase` names what the interpreter was doing when not running a call.
std::string Stopped(const std::string& where, const std::string& phase = "") {
  return where + ": the script ran longer than its time limit of 100ms" + phase +
         " and was stopped here (a loop that never ends?)";
}

// Wherever the script runs, a run that takes too long stops with the
// position it was at.
TEST(ExecuteETL, ScriptsThatRunTooLongStopWithTheirPosition) {
  struct Case {
    const char* what;
    std::string script;
    std::string error;
  } cases[] = {
      {"DefineETL", std::string(kHeader) + "func DefineETL() []Node {\n\tfor {\n\t}\n}\n",
       "执行 DefineETL 函数时出错: " + Stopped("etl.go:6:2")},
      {"package variable", std::string(kHeader) + "var ready = wait()\n\nfunc wait() bool {\n\tfor {\n\t}\n}\n\n"
                                                  "func DefineETL() []Node { return nil }\n",
       "脚本语法或类型错误: " + Stopped("etl.go:8:2", " while its package was being initialised")},
      {"ToMap", std::string(kHeader) + NodeType(kQuickID, "func (S) ToMap() map[string]interface{} {\n\tfor {\n\t}\n}\n") + "\nfunc DefineETL() []Node { return []Node{S{}} }\n",
       "执行 DefineETL 函数时出错: " + Stopped("etl.go:12:2")},
      {"ID", std::string(kHeader) + NodeType("func (S) ID() string {\n\tfor {\n\t}\n}\n", kQuickToMap) + "\nfunc DefineETL() []Node { return []Node{S{}} }\n",
       "执行 DefineETL 函数时出错: " + Stopped("etl.go:8:2")},
  };
  for (const Case& c : cases) {
    testutil::TempDir tmp;
    std::string dir = tmp / "flow";
    fs::create_directories(dir);
    testutil::WriteAll(dir + "/etl.go", c.script);
    std::ostringstream err;
    auto r = ExecuteETL(dir, err, RunLimits{std::chrono::milliseconds(100)});
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_EQ(r.error().Text(), c.error) << c.what;
  }
}

// Nesting `levels` deep: {"a": {"a": ... leaf ...}}.
std::string NestedObjects(int levels, const std::string& leaf) {
  std::string s;
  for (int i = 0; i < levels; ++i) s += "{\"a\":";
  s += leaf;
  s += std::string(static_cast<size_t>(levels), '}');
  return s;
}

// How deep `v` nests through members "a".
int DepthOf(const json::Value& v) {
  int n = 0;
  for (const json::Value* p = &v; p->is_object() && p->contains("a"); p = &(*p)["a"]) ++n;
  return n;
}

// Deep values from scripts and node files, also met deep in a script's
// own recursion, are written when they have no cycle and refused with an
// error otherwise; nothing runs out of stack.
TEST(ExecuteETL, DeepValuesAndDeepRecursion) {
  const std::string deep_to_map =
      "func (S) ToMap() map[string]interface{} {\n\tvar v interface{} = \"leaf\"\n\tfor i := 0; i < LEVELS; i++ {\n"
      "\t\tv = map[string]interface{}{\"a\": v}\n\t}\n\treturn map[string]interface{}{\"id\": \"id_s\", \"deep\": v}\n}\n";
  auto with_levels = [&](int n) {
    std::string s = deep_to_map;
    s.replace(s.find("LEVELS"), 6, std::to_string(n));
    return s;
  };
  const std::string recursion = std::string(kHeader) +
                                "func deep(n int) Node {\n\tif n == 0 {\n"
                                "\t\tsrc := BasicSqlScript(\"id_b\", \"B\", nil, \"select 1\", Position{})\n"
                                "\t\tnode := LoadNodeFromFile(\"node_deep.json\", src)\n"
                                "\t\tif len(node.ToMap()) == 0 {\n\t\t\tpanic(\"no record\")\n\t\t}\n"
                                "\t\treturn node\n\t}\n\treturn deep(n - 1)\n}\n\n"
                                "func DefineETL() []Node { return []Node{deep(5000)} }\n";
  const std::string node_file = "{\"id\": \"id_d\", \"name\": \"D\", \"type\": \"VALUE_MAPPER\", \"mappings\": [], \"extra\": " +
                                NestedObjects(9990, "1") + "}";
  struct Case {
    const char* what;
    std::string script;
    std::string node_file;  // node_deep.json when not empty
    const char* id;         // the record holding the deep member
    const char* member;
    int depth;          // its depth when the run succeeds
    std::string error;  // else
  } cases[] = {
      {"ToMap 1001 deep", std::string(kHeader) + NodeType(kQuickID, with_levels(1001)) + "\nfunc DefineETL() []Node { return []Node{S{}} }\n",
       "", "id_s", "deep", 1001, ""},
      {"node file 9990 deep under 5000 calls", recursion, node_file, "id_d", "extra", 9990, ""},
      {"ToMap deeper than a document can be read back",
       std::string(kHeader) + NodeType(kQuickID, with_levels(10000)) + "\nfunc DefineETL() []Node { return []Node{S{}} }\n",
       "", "", "", 0, "构建最终 JSON 时出错: json: unsupported value: nested more than 10000 levels deep"},
      {"ToMap with a cycle",
       std::string(kHeader) +
           NodeType(kQuickID,
                    "func (S) ToMap() map[string]interface{} {\n\tm := map[string]interface{}{}\n"
                    "\tm[\"self\"] = m\n\treturn m\n}\n") +
           "\nfunc DefineETL() []Node { return []Node{S{}} }\n",
       "", "", "", 0,
       "构建最终 JSON 时出错: json: unsupported value: encountered a cycle via map[string]interface {}"},
  };
  for (const Case& c : cases) {
    testutil::TempDir tmp;
    std::string dir = tmp / "flow";
    fs::create_directories(dir);
    testutil::WriteAll(dir + "/etl.go", c.script);
    if (!c.node_file.empty()) testutil::WriteAll(dir + "/node_deep.json", c.node_file);
    std::ostringstream err;
    auto r = ExecuteETL(dir, err);
    if (!c.error.empty()) {
      ASSERT_FALSE(r.ok()) << c.what;
      EXPECT_EQ(r.error().Text(), c.error) << c.what;
      continue;
    }
    ASSERT_TRUE(r.ok()) << c.what << ": " << r.error().Text();
    auto doc = json::Parse(*r);
    ASSERT_TRUE(doc.ok()) << c.what << ": " << doc.error().Text();
    const json::Value* rec = nullptr;
    for (const json::Value& m : (*doc)["meta"])
      if (m.value("id", "") == c.id) rec = &m;
    ASSERT_NE(rec, nullptr) << c.what;
    ASSERT_TRUE(rec->contains(c.member)) << c.what;
    EXPECT_EQ(DepthOf((*rec)[c.member]), c.depth) << c.what;
  }
}

}  // namespace
}  // namespace drovan::runner::exporter
