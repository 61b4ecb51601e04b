// The import driver end to end: files written, script text, progress lines
// and the failures of each step.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "base/json/json.h"
#include "internal/runner/importer/importer.h"
#include "support/fixture.h"
#include "testutil/tempdir.h"

namespace drovan::runner::importer {
namespace {

using testutil::ReadAll;
using testutil::TempDir;
using testutil::WriteAll;

// What one run leaves behind: the returned script or error, and the text of both streams. The
// script starts as an error, so an Import that was never filled in fails the success checks
// instead of passing with an empty script.
struct Import {
  Result<std::string> script = Error::New("not run");
  std::string out, err;
};

// Runs the driver once on the given text. The caller owns the directory, so the files written stay
// there for it to inspect after the return. Without a provider argument the driver gets a null one
// and works with no upstream schemas.
Import RunImport(const TempDir& dir, const std::string& document, NodeSchemaProvider* provider = nullptr) {
  WriteAll(dir / "in.json", document);
  // The output directory sits beside in.json, not around it, so a listing of it holds just what
  // the driver wrote.
  std::filesystem::create_directories(dir / "out");
  std::ostringstream out, err;
  Import r;
  r.script = JSONToGo(dir / "in.json", dir / "out", provider, out, err);
  r.out = out.str();
  r.err = err.str();
  return r;
}

// The whole script of a flow without nodes. It is compared byte for byte, so the tabs, the blank
// lines and the final newline all count.
constexpr const char* kSkeleton =
    "package main\n\nimport . \"drovan/internal/framework\"\n\nfunc DefineETL() []Node {\n\treturn []Node{}\n}\n";

TEST(JSONToGo, EmptyDocumentGivesTheSkeletonAndMetaJSON) {
  TempDir dir;
  auto r = RunImport(dir, R"({"name":"新流程","platform":"bi","meta":[],"z":{"b":1,"a":"<&>"}})");
  ASSERT_TRUE(r.script.ok()) << r.script.error().Text();
  EXPECT_EQ(*r.script, kSkeleton);
  EXPECT_EQ(ReadAll(dir / "out/meta.json"),
            "{\n  \"name\": \"新流程\",\n  \"platform\": \"bi\",\n  \"z\": {\n    \"a\": \"\\u003c\\u0026\\u003e\",\n"
            "    \"b\": 1\n  }\n}");
  // The script is returned and not written, so meta.json is the single file here.
  EXPECT_EQ(testutil::Listing(dir / "out"), "meta.json\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  // The mode follows the umask of the test process instead of a fixed value: with umask 022 the
  // file is 0644, with 077 it is 0600.
  EXPECT_EQ(testutil::ModeOf(dir / "out/meta.json"), 0644 & ~testutil::CurrentUmask());
}

TEST(JSONToGo, DocumentWithoutMetaStillWritesMetaJSON) {
  TempDir dir;
  // The empty inputs array comes back as null in meta.json, and no meta key at all gives the same
  // skeleton as an empty one.
  auto r = RunImport(dir, R"({"platform":"workflow","inputs":[]})");
  ASSERT_TRUE(r.script.ok()) << r.script.error().Text();
  EXPECT_EQ(*r.script, kSkeleton);
  EXPECT_EQ(ReadAll(dir / "out/meta.json"), "{\n  \"inputs\": null,\n  \"platform\": \"workflow\"\n}");
}

// Compares every file of the expected directory with the one written, and
// the script and streams with their fixtures. DROVAN_UPDATE_GOLDEN=1
// rewrites the fixtures instead.
void CheckGolden(const std::string& name) {
  // DROVAN_FIXTURES is a string macro that has to be defined when this test is compiled. Below it
  // each golden case has input.json, files.txt with the expected listing, and the expected
  // directory.
  std::string base = std::string(DROVAN_FIXTURES) + "/importer/" + name;
  TempDir dir;
  auto r = RunImport(dir, ReadAll(base + "/input.json"));
  ASSERT_TRUE(r.script.ok()) << r.script.error().Text();
  // The script and both streams are saved next to the driver's own files before the listing is
  // taken, so one loop compares them all and an update copies them all.
  WriteAll(dir / "out/etl.go", *r.script);
  WriteAll(dir / "out/stdout.txt", r.out);
  WriteAll(dir / "out/stderr.txt", r.err);
  std::string listing = testutil::Listing(dir / "out");
  // Only the presence of the variable is tested, so setting it to 0 also rewrites the fixtures. In
  // this mode nothing is compared and the test passes once the import succeeds.
  if (std::getenv("DROVAN_UPDATE_GOLDEN")) {
    // The old directory goes first because copy, called without options, throws on a file that
    // already exists, and because a file no longer written would otherwise linger among the
    // fixtures.
    std::filesystem::remove_all(base + "/expected");
    std::filesystem::copy(dir / "out", base + "/expected");
    WriteAll(base + "/files.txt", listing);
    return;
  }
  // The listings must agree before any file is read: an extra or a missing file ends the check
  // here, and the loop below can then rely on each name existing on both sides.
  ASSERT_EQ(listing, ReadAll(base + "/files.txt"));
  std::istringstream names(listing);
  // The listing has one file name per line, each ended by a newline, so getline yields no empty
  // name at the end.
  for (std::string file; std::getline(names, file);)
    EXPECT_EQ(ReadAll(dir / ("out/" + file)), ReadAll(base + "/expected/" + file)) << file;
}

TEST(JSONToGo, GoldenFlowOfEveryNativeType) { CheckGolden("every_native"); }

TEST(JSONToGo, GeneratingTwiceGivesTheSameText) {
  std::string doc = ReadAll(std::string(DROVAN_FIXTURES) + "/importer/every_native/input.json");
  // Each run gets its own directory, so the second cannot pick up files of the first. Equal
  // scripts then also show that neither the directory's path nor an unstable iteration order gets
  // into the text.
  TempDir a, b;
  auto ra = RunImport(a, doc), rb = RunImport(b, doc);
  // Both results are checked before the dereferences below, which need a value.
  ASSERT_TRUE(ra.script.ok() && rb.script.ok());
  EXPECT_EQ(*ra.script, *rb.script);
}

// One failing document with the exact error text. The name becomes the end of the test's name, so
// it must be unique in the table and made of letters, digits and underscores, as GoogleTest
// demands.
struct ErrorCase {
  const char* name;
  const char* document;
  const char* error;
  // Tells on which side of writing meta.json the failure falls. It is false for a wrong platform
  // and for parse errors, and true from the check of the node ids onward.
  bool metaWritten;
};

class JSONToGoErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(JSONToGoErrors, FailsWithTheStepsMessage) {
  const ErrorCase& c = GetParam();
  TempDir dir;
  // No provider is passed, so each row fails without a schema being asked for.
  auto r = RunImport(dir, c.document);
  ASSERT_FALSE(r.script.ok());
  EXPECT_EQ(r.script.error().Text(), c.error);
  // This works in both directions: an early failure must leave no meta.json, and a later one does
  // not remove the file already written.
  EXPECT_EQ(std::filesystem::exists(dir / "out/meta.json"), c.metaWritten);
}

// Rows follow the driver's steps: platform, parsing, node ids, ordering, generation, fallback.
// Some fix which of two errors wins. A syntax error anywhere beats a member of the wrong kind, so
// "tru}" on the second line is reported at column 8 although the id 5 comes earlier, and a wrong
// name beats a wrong node id. A source that is not in meta gives the same message as a real cycle.
// The ids id_ab and ab collide because both make node_ab; a.1 and a_1 collide because both make
// node_a_1.json.
INSTANTIATE_TEST_SUITE_P(
    Steps, JSONToGoErrors,
    ::testing::Values(
        ErrorCase{"PlatformUpperCase", R"({"platform":"BI","meta":[]})",
                  "只支持 platform 为 'bi' 或 'workflow' 的 JSON 文件，当前 platform 为: 'BI'", false},
        ErrorCase{"PlatformMissing", R"({"meta":[]})",
                  "只支持 platform 为 'bi' 或 'workflow' 的 JSON 文件，当前 platform 为: ''", false},
        ErrorCase{"NotJSON", "{", "无法解析 JSON: unexpected end of JSON input", false},
        ErrorCase{"IdOfWrongKind", R"({"platform":"bi","meta":[{"id":5}]})",
                  "无法解析 JSON: json: cannot unmarshal number into Go struct field JSONNode.id of type string", false},
        ErrorCase{"SourceOfWrongKind", R"({"platform":"bi","meta":[{"id":"a","sources":["b",3]}]})",
                  "无法解析 JSON: json: cannot unmarshal number into Go struct field JSONNode.sources of type string",
                  false},
        ErrorCase{"NodeOfLastMetaKey", R"({"platform":"bi","meta":[{"id":"id_a"}],"meta":[{"id":[]}]})",
                  "无法解析 JSON: json: cannot unmarshal array into Go struct field JSONNode.id of type string", false},
        ErrorCase{"SyntaxBeforeNodeKinds", "{\"platform\":\"bi\",\"meta\":[{\"id\":5}],\n\"x\":tru}",
                  "无法解析 JSON: invalid character '}' in literal true (expecting 'e') (line 2, column 8)", false},
        ErrorCase{"SyntaxInOtherMembersOfANode", R"({"platform":"bi","meta":[{"id":5,"x":{"y":[1,]}}]})",
                  "无法解析 JSON: invalid character ']' looking for beginning of value (line 1, column 46)", false},
        ErrorCase{"NameBeforeNodeKinds", R"({"name":5,"platform":"bi","meta":[{"id":5}]})",
                  "无法解析 JSON: json: cannot unmarshal number into Go struct field ETLFlow.name of type string", false},
        ErrorCase{"DuplicateId",
                  R"({"platform":"bi","meta":[{"id":"x","type":"INPUT_DATASET"},{"id":"x","type":"INPUT_DATASET"}]})",
                  "JSON 数据校验失败: 发现重复的节点ID: x", true},
        ErrorCase{"EmptyId", R"({"platform":"bi","meta":[null,{"id":""}]})", "JSON 数据校验失败: 发现空的节点ID", true},
        ErrorCase{"Cycle",
                  R"({"platform":"bi","meta":[{"id":"id_a","type":"SQL_SCRIPT","sources":["id_b"]},{"id":"id_b","type":"SQL_SCRIPT","sources":["id_a"]}]})",
                  "ETL 图中存在循环或依赖错误: 检测到循环依赖", true},
        ErrorCase{"UnknownSource",
                  R"({"platform":"bi","meta":[{"id":"id_a","type":"INPUT_DATASET"},{"id":"id_b","type":"OUTPUT_DATASET","sources":["id_zz"]}]})",
                  "ETL 图中存在循环或依赖错误: 检测到循环依赖", true},
        ErrorCase{"UnsafeStem", R"({"platform":"bi","meta":[{"id":"id_x\")\nos.Exit(1)//","type":"INPUT_DATASET"}]})",
                  "JSON 数据校验失败: 节点ID 'id_x\")\nos.Exit(1)//' 含有字母、数字和下划线以外的字符，无法用作脚本变量名和文件名",
                  true},
        ErrorCase{"StemWithPath", R"({"platform":"bi","meta":[{"id":"id_../../x","type":"SQL_SCRIPT","sql":"s"}]})",
                  "JSON 数据校验失败: 节点ID 'id_../../x' 含有字母、数字和下划线以外的字符，无法用作脚本变量名和文件名", true},
        ErrorCase{"SameStem",
                  R"({"platform":"bi","meta":[{"id":"id_ab","type":"INPUT_DATASET"},{"id":"ab","type":"INPUT_DATASET"}]})",
                  "JSON 数据校验失败: 节点ID 'ab' 与 'id_ab' 生成相同的变量名 node_ab", true},
        ErrorCase{"SameNodeFile",
                  R"({"platform":"bi","meta":[{"id":"a.1","type":"INPUT_DATASOURCE"},{"id":"a-2","type":"INPUT_DATASOURCE"},{"id":"a_1","type":"INPUT_DATASOURCE"}]})",
                  "JSON 数据校验失败: 节点ID 'a_1' 与 'a.1' 生成相同的节点文件 node_a_1.json", true},
        ErrorCase{"GeneratorError",
                  R"({"platform":"bi","meta":[{"id":"id_a","type":"INPUT_DATASET"},{"id":"id_b","name":"合","type":"JOIN_DATA","sources":["id_a"]}]})",
                  "生成AST失败: 为节点 id_b 生成代码时出错: 简化后的JOIN_DATA节点只支持两个源节点，当前有1个", true},
        ErrorCase{"TypeUnknownToTheFallback",
                  R"({"platform":"bi","meta":[{"id":"id_a","type":"INPUT_DATASET"},{"id":"id_b","name":"谜","type":"MYSTERY","sources":["id_a"]}]})",
                  "节点 '谜' (ID: id_b, 类型: MYSTERY) SQL 生成失败: 不支持的节点类型 'MYSTERY'，无法生成语义正确的 SQL", true},
        ErrorCase{"InputTypeWithoutSources",
                  R"({"platform":"bi","meta":[{"id":"id_b","name":"排序","type":"SORT_ROWS"}]})",
                  "生成AST失败: 为节点 id_b 生成代码时出错: 节点 '排序' (ID: id_b, 类型: SORT_ROWS) 为输入型节点（无上游 source），无法用 SQL_SCRIPT fallback 表达。需要后续版本添加原生支持",
                  true}),
    [](const ::testing::TestParamInfo<ErrorCase>& info) { return std::string(info.param.name); });

TEST(JSONToGo, AnEarlierMetaKeyIsReplaced) {
  TempDir dir;
  // The id 5 in the first meta would be an error by itself, as the row IdOfWrongKind shows. The
  // import succeeds because the last meta key alone counts.
  auto r = RunImport(dir, R"({"platform":"bi","meta":[{"id":5}],"meta":[{"id":"id_a","type":"INPUT_DATASET"}]})");
  ASSERT_TRUE(r.script.ok()) << r.script.error().Text();
  EXPECT_NE(r.script->find("\tnode_a := BasicInputDataset(\"id_a\""), std::string::npos) << *r.script;
}

// The members read only when the script is made keep every byte of their
// strings, white space and escapes included, whatever the layout around them.
TEST(JSONToGo, LaterMembersKeepTheirText) {
  TempDir dir;
  // Layout varies around the tokens, with spaces before colons and a CRLF, while the strings hold
  // double spaces, escaped quotes and backslashes. The second column name is the JSON text \\\"
  // e\t, an escaped backslash followed by an escaped quote, so code that takes that quote for the
  // end of the string would lose its place.
  auto r = RunImport(dir,
                     "{\"platform\":\"bi\",\"meta\":[\n"
                     "  {\"id\":\"id_a\",\"type\":\"INPUT_DATASET\"},\n"
                     "  {\"id\" : \"id_n\" , \"type\" : \"SELECT_COLUMNS\", \"sources\" : [ \"id_a\" ],\n"
                     "   \"columns\" : [ { \"name\" : \" a  b \", \"newName\" : \"c \\\" d \\\\\" } ,"
                     " { \"name\" : \"\\\\\\\" e\\t\" } ],\r\n"
                     "   \"position\" : { \"x\" : 1 , \"y\" : 2 } }\n]}");
  ASSERT_TRUE(r.script.ok()) << r.script.error().Text();
  // A column with a newName is written as a ColumnSetting with both members, one without as
  // BasicColumnSetting. The node has no name, which gives the empty string after its id.
  EXPECT_NE(r.script->find("\tnode_n := BasicSelectColumns(\"id_n\", \"\", node_a, []ColumnSetting{ColumnSetting{Name: "
                           "\" a  b \", NewName: \"c \\\" d \\\\\"}, BasicColumnSetting(\"\\\\\\\" e\\t\")}, "
                           "Position{X: 1, Y: 2})\n"),
            std::string::npos)
      << *r.script;
}

TEST(JSONToGo, MissingDocument) {
  TempDir dir;
  std::ostringstream out, err;
  // The driver is called directly because RunImport would create the input file first.
  auto r = JSONToGo(dir / "nope.json", dir.path(), nullptr, out, err);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text(), "无法读取 JSON 文件: open " + (dir / "nope.json") + ": no such file or directory");
}

TEST(JSONToGo, DataExplorationNodesAreDroppedWithTheirLines) {
  TempDir dir;
  // The dropped id_x stood between id_a and id_b. The edge is removed and not bridged, so id_b
  // ends up with no source instead of reading id_a.
  auto r = RunImport(dir, R"({"platform":"bi","meta":[
    {"id":"id_a","name":"A","type":"INPUT_DATASOURCE","sources":[]},
    {"id":"id_x","name":"探索","type":"DATA_EXPLORATION","sources":["id_a"]},
    {"id":"id_y","name":"探索2","type":"DATA_EXPLORATION"},
    {"id":"id_b","name":"B","type":"OUTPUT_DATASOURCE","sources":["id_x"]}]})");
  ASSERT_TRUE(r.script.ok()) << r.script.error().Text();
  // Each dropped node has its own warning on the error stream, in document order, while the count
  // of 2 goes to the output stream ahead of the node file lines.
  EXPECT_EQ(r.err,
            "⚠️  忽略 DATA_EXPLORATION 节点 '探索' (ID: id_x)\n⚠️  忽略 DATA_EXPLORATION 节点 '探索2' (ID: id_y)\n");
  EXPECT_EQ(r.out,
            "✅ 已移除 2 个 DATA_EXPLORATION 节点并清理依赖关系\n"
            "📄 为 INPUT_DATASOURCE 节点 'A' 生成 JSON 文件: node_id_a.json\n"
            "📄 为 OUTPUT_DATASOURCE 节点 'B' 生成 JSON 文件: node_id_b.json\n");
  // B lost its only source; both are returned. After a drop an empty source
  // list is written as null, even where the document had [].
  EXPECT_NE(r.script->find("\tnode_b := LoadNodeFromFile(\"node_id_b.json\")\n\treturn []Node{node_a, node_b}\n"),
            std::string::npos)
      << *r.script;
  // The node file's name keeps the full id, node_id_a.json, while the script's variable for the
  // same node is node_a.
  EXPECT_NE(ReadAll(dir / "out/node_id_a.json").find("\"sources\": null"), std::string::npos);
  EXPECT_NE(ReadAll(dir / "out/node_id_b.json").find("\"sources\": null"), std::string::npos);
}

TEST(JSONToGo, MetaJSONInputsTakeTheLastNodesExtras) {
  TempDir dir;
  // Three nodes point at the same input d. The input also carries a displayType of its own, a
  // fields member, and a neighbour, 7, that is not an object.
  auto r = RunImport(dir, R"({"platform":"bi","inputs":[{"dsId":"d","displayType":"EXCEL","fields":[1],"x":1},7],"meta":[
    {"id":"id_1","type":"INPUT_DATASET","inputDsId":"d","displayType":"CSV","preview":null},
    {"id":"id_2","type":"INPUT_DATASET","inputDsId":"d","cascadeUpdateEnabled":true},
    {"id":"id_3","type":"INPUT_DATASET","inputDsId":"d"}]})");
  ASSERT_TRUE(r.script.ok()) << r.script.error().Text();
  // The input's own EXCEL stands against the CSV of id_1, and cascadeUpdateEnabled comes in from
  // id_2 even though id_3, which lacks it, follows. The null preview, the fields member and the
  // entry 7 are gone; the unknown member x is kept.
  EXPECT_EQ(ReadAll(dir / "out/meta.json"),
            "{\n  \"inputs\": [\n    {\n      \"cascadeUpdateEnabled\": true,\n      \"displayType\": \"EXCEL\",\n"
            "      \"dsId\": \"d\",\n      \"x\": 1\n    }\n  ],\n  \"platform\": \"bi\"\n}");
}

// The document's numbers are read as a generic document's are, as float64s:
// a node file and meta.json hold an integer beyond 2^53 as the nearest
// double, which is what the runner reads back from them, so importing the
// flow that the runner makes of the script writes the same files again.
TEST(JSONToGo, NumbersAreReadAsFloat64s) {
  TempDir dir;
  // The values lie just off what a double can hold: 9007199254740993 is 2^53 + 1 and becomes
  // 9007199254740992, and 18446744073709551615 is 2^64 - 1 and becomes 2^64. The mapper is listed
  // before its source id_a, which the import accepts.
  auto r = RunImport(dir, R"({"platform":"bi","folderId":9007199254740993,"inputs":[{"dsId":"d","n":[18446744073709551615,3]}],"meta":[
    {"id":"id_m","type":"VALUE_MAPPER","sources":["id_a"],"defaultValue":-9223372036854775807,"mappings":[4611686018427387905,2.5],"position":{"x":9007199254740993,"y":1}},
    {"id":"id_a","type":"INPUT_DATASET","inputDsId":"d","position":{"x":9007199254740993,"y":-7}}]})");
  ASSERT_TRUE(r.script.ok()) << r.script.error().Text();
  // Large doubles are printed with the shortest digits that read back the same, padded with zeros:
  // 4611686018427387905 rounds to 2^62, which is 4611686018427387904, and appears as
  // 4611686018427388000. The fraction 2.5 is unchanged, and the absent name is written as an empty
  // string.
  EXPECT_EQ(ReadAll(dir / "out/node_id_m.json"),
            "{\n  \"defaultValue\": -9223372036854776000,\n  \"id\": \"id_m\",\n  \"mappings\": [\n    4611686018427388000,\n"
            "    2.5\n  ],\n  \"name\": \"\",\n  \"position\": {\n    \"x\": 9007199254740992,\n    \"y\": 1\n  },\n"
            "  \"sources\": [\n    \"id_a\"\n  ],\n  \"type\": \"VALUE_MAPPER\"\n}");
  EXPECT_EQ(ReadAll(dir / "out/meta.json"),
            "{\n  \"folderId\": 9007199254740992,\n  \"inputs\": [\n    {\n      \"dsId\": \"d\",\n      \"n\": [\n"
            "        18446744073709552000,\n        3\n      ]\n    }\n  ],\n  \"platform\": \"bi\"\n}");
  // Positions in the script go through the same rounding as those in the files.
  EXPECT_NE(r.script->find("Position{X: 9007199254740992, Y: -7}"), std::string::npos) << *r.script;
}

// A schema provider that records the ids it was asked for.
class FakeProvider : public NodeSchemaProvider {
 public:
  Result<std::vector<SchemaField>> GetNodeSchema(const json::Value& actions, const std::string& nodeId) override {
    // The id is recorded before the failure below, so a request that fails is still counted as
    // asked.
    asked.push_back(nodeId);
    actionCount = actions.size();
    // One id fails on purpose; any other gets the same two columns, so tests choose the outcome
    // through the node id alone.
    if (nodeId == "id_bad") return Error::New("boom");
    return std::vector<SchemaField>{{"amount", "STRING", 0, ""}, {"b", "INT", 1, ""}};
  }
  std::vector<std::string> asked;
  // Holds the number of action records in the latest call only, since each call overwrites it.
  size_t actionCount = 0;
};

TEST(JSONToGo, FallbackNodesBecomeSqlScriptNodes) {
  TempDir dir;
  FakeProvider provider;
  // Of the five nodes one is dropped, two are plain inputs and two have types that need fallback
  // SQL. The type change has a second source, id_bad, whose schema request fails.
  auto r = RunImport(dir, R"({"platform":"bi","meta":[
    {"id":"id_a","name":"A","type":"INPUT_DATASET"},
    {"id":"id_bad","name":"Bad","type":"INPUT_DATASET"},
    {"id":"id_x","name":"探索","type":"DATA_EXPLORATION","sources":["id_a"]},
    {"id":"id_s","name":"排序","type":"SORT_ROWS","sources":["id_a"],"position":{"x":5,"y":6},"sortSpecs":[{"column":"a"}]},
    {"id":"id_t","name":"类型","type":"SET_COLUMN_TYPE","sources":["id_a","id_bad"],"columnName":"amount","columnType":"long"}]})",
                     &provider);
  ASSERT_TRUE(r.script.ok()) << r.script.error().Text();
  // Only the set-column-type node needs schemas, asked with every action
  // record of the document (the dropped node's included).
  EXPECT_EQ(provider.asked, (std::vector<std::string>{"id_a", "id_bad"}));
  // Five records were sent, not the four that remain after the drop.
  EXPECT_EQ(provider.actionCount, 5u);
  // The failed request for id_bad is only a warning: the columns of id_a are enough for the type
  // change to get its SQL.
  EXPECT_EQ(r.err, "⚠️  忽略 DATA_EXPLORATION 节点 '探索' (ID: id_x)\n⚠️  BI API 获取节点 id_bad schema 失败: boom\n");
  // Both lines about generated SQL come before both lines about using it, so the SQL of all nodes
  // is settled before the script is put together.
  EXPECT_EQ(r.out,
            "✅ 已移除 1 个 DATA_EXPLORATION 节点并清理依赖关系\n"
            "📝 为 'SORT_ROWS' 本地生成 fallback SQL (节点: 排序)\n"
            "📝 为 'SET_COLUMN_TYPE' 本地生成 fallback SQL (节点: 类型)\n"
            "🔄 节点类型 'SORT_ROWS' 不支持，使用本地生成的 SQL fallback: 排序\n"
            "🔄 节点类型 'SET_COLUMN_TYPE' 不支持，使用本地生成的 SQL fallback: 类型\n");
  // The file holds the bare statement, without a final newline.
  EXPECT_EQ(ReadAll(dir / "out/node_s.sql"), "SELECT * FROM input1 ORDER BY `a` ASC");
  // The replacement keeps the id, the sources and the position of the original node. Its name
  // gains a suffix, and its SQL is read from the file through a variable declared just above it.
  EXPECT_NE(r.script->find("\tsql_s := ReadSQLFile(\"node_s.sql\")\n"
                           "\tnode_s := BasicSqlScript(\"id_s\", \"排序 (SQL Fallback)\", []Node{node_a}, sql_s, "
                           "Position{X: 5, Y: 6})\n"),
            std::string::npos)
      << *r.script;
  // The source whose schema failed stays in the node's list.
  EXPECT_NE(r.script->find("BasicSqlScript(\"id_t\", \"类型 (SQL Fallback)\", []Node{node_a, node_bad}, sql_t,"),
            std::string::npos);
}

TEST(JSONToGo, WithoutProviderNothingIsAsked) {
  TempDir dir;
  // The node is the same kind of type change that succeeds above when a provider is passed.
  auto r = RunImport(dir, R"({"platform":"bi","meta":[{"id":"id_a","type":"INPUT_DATASET"},
    {"id":"id_t","name":"类型","type":"SET_COLUMN_TYPE","sources":["id_a"],"columnName":"amount","columnType":"long"}]})");
  // The generator then works without the schema, which this node needs.
  ASSERT_FALSE(r.script.ok());
  EXPECT_EQ(r.script.error().Text(),
            "节点 '类型' (ID: id_t, 类型: SET_COLUMN_TYPE) SQL 生成失败: SET_COLUMN_TYPE node id_t: 无法获取上游 schema（需要 BI API）");
  // With no provider no request is tried, so there is no warning either, just the error.
  EXPECT_EQ(r.err, "");
}

TEST(JSONToGo, FallbackErrorIsReturnedUnchanged) {
  TempDir dir;
  // Three sources push a join onto the fallback path, and the same id given three times counts as
  // three. The node has no dataFusion, so making its SQL fails.
  auto r = RunImport(dir, R"({"platform":"bi","meta":[{"id":"id_a","type":"INPUT_DATASET"},
    {"id":"id_j","name":"J","type":"JOIN_DATA","sources":["id_a","id_a","id_a"]}]})");
  ASSERT_FALSE(r.script.ok());
  // rfind with position 0 can match only at the start, so this checks the prefix and leaves the
  // reason after it open. The error begins with the node itself, without the lead-in that
  // generator errors carry in the table above.
  EXPECT_EQ(r.script.error().Text().rfind("节点 'J' (ID: id_j, 类型: JOIN_DATA (有3个源)) SQL 生成失败: ", 0), 0u)
      << r.script.error().Text();
  // A failed fallback leaves no SQL file for its node.
  EXPECT_FALSE(std::filesystem::exists(dir / "out/node_j.sql"));
}

}  // namespace
}  // namespace drovan::runner::importer
