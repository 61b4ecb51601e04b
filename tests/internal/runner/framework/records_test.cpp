/*
 * Checks how configuration records turn into JSON, into Go type declarations and into the options
 * of nodes. One test compares ToJSON results with expected JSON, the descriptor tests read the
 * record tables and compare generated Go source with literal text and a golden file, and the
 * others build nodes and read them back through Options.JSON() and ToMap(). The distinction that
 * runs through the JSON checks is between a value that is unset, one that is empty and a key that
 * is left out. Expected JSON goes through J first, so parsed values are compared and spacing does
 * not matter.
 */
#include "internal/runner/framework/records.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "internal/runner/framework/constructors.h"
#include "internal/runner/framework/enums.h"
#include "internal/runner/framework/node.h"

namespace drovan::runner::framework {
namespace {

// Parses expected JSON. Bad text records a non-fatal failure with the parser's message and yields
// null, so the calling test goes on and usually reports a mismatch as well.
json::Value J(const char* text) {
  auto v = json::Parse(text);
  EXPECT_TRUE(v.ok()) << v.error().Text();
  return v.ok() ? *v : json::Value();
}

// Whether an empty value is written depends on the record, not on the value. An empty alias
// disappears from a Field but stays in a join output, and an empty list is written as [] for input
// fields but dropped for the primary keys of an output datasource. An unset list can still appear
// as null, as filterValues does. Pointer members are dropped only when null: a pointer to "" or to
// false is written.
TEST(RecordJSONTest, OmitWhenEmptyAndNilVersusEmpty) {
  struct Case {
    const char* what;
    json::Value got;
    const char* want;
  } cases[] = {
      {"field without alias", ToJSON(BasicField("a", FieldTypeINT)), R"({"name":"a","type":"INT"})"},
      {"field with alias", ToJSON(BasicFieldWithAlias("a", FieldTypeINT, "A")), R"({"name":"a","type":"INT","alias":"A"})"},
      {"join output keeps empty alias", ToJSON(BasicJoinOutputFromRight("x")),
       R"({"fromLeft":false,"columnName":"x","alias":""})"},
      {"aggregation in field order", ToJSON(BasicAggregationColumnWithAlias("amt", FieldTypeDOUBLE, AggrTypeSUM, "total")),
       R"({"name":"amt","type":"DOUBLE","newName":"total","aggregationType":"SUM"})"},
      {"filter condition leaves optional keys out", ToJSON(BasicFilterCondition("c", FilterOpEQ, std::nullopt)),
       R"({"columnName":"c","operator":"EQ","filterValues":null})"},
      {"filter condition with empty values and a flag",
       ToJSON(FilterCondition{"c", "IN", std::vector<FilterValue>{}, "DATE", "SELECT", Bool(false)}),
       R"({"columnName":"c","operator":"IN","filterValues":[],"fdType":"DATE","filterCategory":"SELECT","withoutNull":false})"},
      {"column value filter", ToJSON(BasicFilterColumnValue("other")), R"({"v":"other","type":"COLUMN"})"},
      {"mapping with references", ToJSON(ColumnValueMapping{"c", StringPtr(""), nullptr}),
       R"({"colName":"c","origValue":""})"},
      {"embedded position at top level", ToJSON(InputDatasetConfig{{{3, 4}}, "ds", std::nullopt}),
       R"({"position":{"x":3,"y":4},"inputDsId":"ds","fields":null})"},
      {"empty field list", ToJSON(InputDatasetConfig{{{0, 0}}, "ds", std::vector<Field>{}}),
       R"({"position":{"x":0,"y":0},"inputDsId":"ds","fields":[]})"},
      {"output datasource omits empties", ToJSON(OutputDatasourceConfig{{{1, 1}}, "a", "c", "t", "APPEND", "", "", "", 0, std::vector<std::string>{}}),
       R"({"position":{"x":1,"y":1},"acId":"a","cnId":"c","targetTable":"t","updateMode":"APPEND"})"},
      {"output datasource with settings", ToJSON(OutputDatasourceConfig{{{1, 1}}, "a", "c", "t", "UPSERT", "s", "pre", "post", 500, std::vector<std::string>{"id"}}),
       R"({"position":{"x":1,"y":1},"acId":"a","cnId":"c","targetTable":"t","updateMode":"UPSERT","schema":"s","preSql":"pre","postSql":"post","batchSize":500,"primaryKeys":["id"]})"},
      {"increment output", ToJSON(IncrementOutputDatasetConfig{{{0, 0}}, "", "out", "", "OVERWRITE", std::nullopt}),
       R"({"position":{"x":0,"y":0},"outputDsName":"out","updateMode":"OVERWRITE"})"},
      {"output dataset with data source and pre-clean",
       ToJSON(OutputDatasetConfig{{{0, 0}}, "o", std::make_shared<DataSource>(DataSource{true, "d", "n", "p", "pn", std::vector<DirPath>{{"1", "a"}}}), "", false, std::vector<Generic>{J(R"({"k":1})")}, std::make_shared<PreCleanConfig>(PreCleanConfig{true, "r"}), std::nullopt}),
       R"({"position":{"x":0,"y":0},"outputDsName":"o","dataSource":{"created":true,"dsId":"d","name":"n","parentDirId":"p","parentDirName":"pn","dirPath":[{"dirId":"1","dirName":"a"}]},"parentDirId":"","changeSchema":false,"columnAnnotations":[{"k":1}],"preClean":{"enabled":true,"rule":"r"},"primaryKeys":null})"},
      {"sql script aliases nil and set", ToJSON(SqlScriptConfig{{{0, 0}}, "q", "valid", json::Value::object_t{{"a", 1}}, true}),
       R"({"position":{"x":0,"y":0},"sql":"q","sqlStatus":"valid","aliases":{"a":1},"enableInputAlias":true})"},
      {"preview config", ToJSON(PreviewConfig{std::nullopt, "all"}), R"({"config":null,"scope":"all"})"},
      {"enum spec uses field names", ToJSON(EnumSpec{"P", std::vector<std::string>{"A"}, true}),
       R"({"Prefix":"P","Values":["A"],"Open":true})"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, J(c.want)) << c.what << ": " << json::Marshal(c.got);
}

TEST(RecordDescriptorTest, TablesDescribeEveryField) {
  const RecordDescriptor* cond = FindRecord("FilterCondition");
  // Fatal check, because the lines below dereference the pointer and FindRecord returns null for a
  // name it does not know, as the lookup of "Nope" shows.
  ASSERT_NE(cond, nullptr);
  // Must hold before fields[5] is read. Descriptor fields are reached by position, so reordering
  // the record's table breaks the index even if the names are unchanged.
  ASSERT_EQ(cond->fields.size(), 6u);
  EXPECT_EQ(cond->fields[5].name, "WithoutNull");
  EXPECT_EQ(cond->fields[5].goType, "*bool");
  EXPECT_EQ(cond->fields[5].jsonKey, "withoutNull");
  EXPECT_TRUE(cond->fields[5].omitEmpty);
  const RecordDescriptor* join = FindRecord("JoinDataConfig");
  ASSERT_NE(join, nullptr);
  // The embedded base is the first entry of the table. Embedding is what puts "position" at the
  // top level of the JSON form instead of under a key of its own.
  EXPECT_TRUE(join->fields[0].embedded);
  EXPECT_EQ(join->fields[0].goType, "BaseConfig");
  EXPECT_EQ(FindRecord("Nope"), nullptr);
  // 33 records of the vocabulary plus the kind table's entry.
  EXPECT_EQ(AllRecords().size(), 34u);
}

TEST(RecordDescriptorTest, NodeTypesHideSourcesAndOptions) {
  // The tag json:"-" makes Go's encoding/json skip a field, so the sources and options are
  // declared but stay out of a plain marshal. The text is compared byte for byte, tabs and
  // newlines included.
  EXPECT_EQ(GoTypeDeclaration(BaseNodeDescriptor()),
            "type BaseNode struct {\n\tNodeID string `json:\"id\"`\n\tNodeName string `json:\"name\"`\n"
            "\tNodeType string `json:\"type\"`\n\tSourceNodes []Node `json:\"-\"`\n"
            "\tOptions map[string]interface{} `json:\"-\"`\n}\n");
  ASSERT_EQ(LoadedNodeDescriptor().fields.size(), 5u);
  EXPECT_EQ(LoadedNodeDescriptor().fields[4].name, "RawData");
}

// The Go declarations that the interpreter's symbol table can be built
// from; the golden file was checked with gofmt -e.
TEST(RecordDescriptorTest, GoDeclarationsMatchGolden) {
  std::ifstream in(std::string(DROVAN_FIXTURES) + "/runner/framework/records.go.golden");
  ASSERT_TRUE(in) << "missing golden file";
  std::stringstream ss;
  ss << in.rdbuf();
  std::string golden = ss.str();
  const std::string header = "package framework\n\n";
  // Fatal, because the next step cuts off the header: substr throws when its start lies beyond the
  // end, which a golden file shorter than the header would cause.
  ASSERT_EQ(golden.substr(0, header.size()), header);
  // The generated text has no package clause, so only what follows the header is compared.
  EXPECT_EQ(GoTypeDeclarations(), golden.substr(header.size()));
}

TEST(ConstructorTest, OptionsHoldEveryKeyOfTheRecord) {
  // The Basic constructors return the general node pointer. The cast is needed to reach Options
  // and SourceNodes, which are members of BaseNode.
  auto sql = std::dynamic_pointer_cast<BaseNode>(BasicSqlScript("id_q", "Q", {}, "SELECT 1", {10, 20}));
  ASSERT_TRUE(sql);
  EXPECT_EQ(sql->Options.JSON(), J(R"({"position":{"x":10,"y":20},"sql":"SELECT 1","sqlStatus":"valid","aliases":null,"enableInputAlias":false})"));
  EXPECT_TRUE(sql->SourceNodes.empty());

  auto out = std::dynamic_pointer_cast<BaseNode>(BasicOutputDataset("id_o", "O", sql, "ds", {1, 2}));
  auto outDir = std::dynamic_pointer_cast<BaseNode>(BasicOutputDatasetInDir("id_o", "O", sql, "ds", "dir9", {1, 2}));
  EXPECT_EQ(out->Options.JSON(), J(R"({"position":{"x":1,"y":2},"outputDsName":"ds","dataSource":null,"parentDirId":"","changeSchema":false,"columnAnnotations":null,"primaryKeys":null})"));
  // The two constructors may differ in the directory only. Setting parentDirId back from "dir9" to
  // "" must therefore make the whole object equal to that of the plain constructor.
  json::Value diff = outDir->Options.JSON();
  diff["parentDirId"] = "";
  EXPECT_EQ(diff, out->Options.JSON());
  EXPECT_EQ(outDir->Options.JSON()["parentDirId"], "dir9");
  EXPECT_EQ(out->NodeType, "OUTPUT_DATASET");
  ASSERT_EQ(out->SourceNodes.size(), 1u);
  // Compares pointers, not contents: the node refers to the very source it was given.
  EXPECT_EQ(out->SourceNodes[0], sql);

  auto left = BasicInputDataset("id_l", "L", "d1", std::nullopt, {0, 0});
  auto right = BasicInputDataset("id_r", "R", "d2", std::vector<Field>{}, {0, 0});
  // The unset list and the empty list stay distinct through the constructor: nullopt reads as
  // null, an empty vector as [].
  EXPECT_TRUE(std::dynamic_pointer_cast<BaseNode>(left)->Options.JSON()["fields"].is_null());
  EXPECT_EQ(std::dynamic_pointer_cast<BaseNode>(right)->Options.JSON()["fields"], json::Value::array());
  auto join = std::dynamic_pointer_cast<BaseNode>(
      BasicJoinData("id_j", "J", left, right, JoinTypeFULLOUTER, std::nullopt, std::nullopt, {0, 0}));
  ASSERT_EQ(join->Sources().size(), 2u);
  EXPECT_EQ(join->Sources()[0], left);
  // The options keep the join type as given. Only the record from ToMap() spells a full outer join
  // as OUTER.
  EXPECT_EQ(join->Options.JSON()["joinType"], "FULL_OUTER");

  auto combine = std::dynamic_pointer_cast<BaseNode>(
      BasicCombineColumns("id_c", "C", left, "full", std::vector<std::string>{"a", "b"}, "-", true, {5, 6}));
  EXPECT_EQ(combine->Options.JSON(), J(R"({"position":{"x":5,"y":6},"targetFieldName":"full","fields":["a","b"],"separator":"-","removeSelectedFields":true})"));
  EXPECT_EQ(combine->NodeType, "COMBINE_COLUMNS");
}

TEST(ConstructorTest, ValueWithoutJSONFormGivesEmptyOptions) {
  // JSON has no NaN. One such mapping empties the whole options object, position and column names
  // included, so ToMap() is left with the id, name, type and sources.
  auto src = BasicInputDataset("id_a", "A", "d", std::nullopt, {0, 0});
  auto vm = std::dynamic_pointer_cast<BaseNode>(BasicValueMapper(
      "id_v", "V", src, "c", "t", std::vector<Generic>{json::Value(std::nan(""))}, nullptr, {1, 1}));
  EXPECT_EQ(vm->Options.JSON(), json::Value::object());
  EXPECT_EQ(vm->ToMap(), J(R"({"id":"id_v","name":"V","type":"VALUE_MAPPER","sources":["id_a"]})"));
}

TEST(NodeOptionsTest, RecordAndItsJSONFormGiveTheSameNode) {
  auto src = BasicInputDataset("id_a", "A", "d", std::vector<Field>{BasicField("k", FieldTypeSTRING)}, {0, 0});
  auto join = std::dynamic_pointer_cast<BaseNode>(BasicJoinData(
      "id_j", "J", src, src, JoinTypeRIGHTOUTER, std::vector<JoinColumnPair>{BasicJoinColumnPair("k", "k")},
      std::vector<JoinOutputColumn>{BasicJoinOutputFromLeft("k")}, {7, 8}));
  // config() is set while the options still hold the record they were built from; the comparison
  // below is only meaningful if the test starts in that state.
  ASSERT_TRUE(join && join->Options.config());
  BaseNode same;
  same.NodeID = join->NodeID;
  same.NodeName = join->NodeName;
  same.NodeType = join->NodeType;
  same.SourceNodes = join->SourceNodes;
  // Assigning a JSON value leaves the options without a configuration, so this node's record has
  // to be made from JSON. A right outer join is used because its record is mirrored, which both
  // paths must do alike.
  same.Options = join->Options.JSON();
  EXPECT_FALSE(same.Options.config());
  EXPECT_EQ(same.Options.JSON(), join->Options.JSON());
  EXPECT_EQ(same.ToMap(), join->ToMap());
  // A copy is used up here, since join->Options is read again on the other side of the comparison.
  // The second case does the same for options that hold JSON and no configuration.
  NodeOptions moved = join->Options;
  EXPECT_EQ(std::move(moved).JSON(), join->Options.JSON());
  NodeOptions held = J(R"({"a":1})");
  EXPECT_EQ(std::move(held).JSON(), J(R"({"a":1})"));
}

// Null, an array, a string and a number are tried. None of them may reach the record, where option
// keys are merged beside id and type; the unset name still appears as "".
TEST(NodeOptionsTest, AnythingButAnObjectReadsAsTheEmptyObject) {
  for (const json::Value& v : {json::Value(), json::Value::array({1}), json::Value("x"), json::Value(3)}) {
    BaseNode n;
    n.NodeID = "id_n";
    n.NodeType = "SQL_SCRIPT";
    n.Options = v;
    EXPECT_EQ(n.Options.JSON(), json::Value::object()) << json::Marshal(v);
    EXPECT_EQ(n.ToMap(), J(R"({"id":"id_n","name":"","type":"SQL_SCRIPT","sources":[]})")) << json::Marshal(v);
  }
  EXPECT_EQ(BaseNode().Options.JSON(), json::Value::object());
}

TEST(ConstructorTest, ReferencesAreFreshCopies) {
  std::string s = "x";
  // Each call must allocate its own value. If a and b shared one string, writing through a would
  // change b too, and likewise for the two flags made with Bool(true).
  auto a = StringPtr(s), b = StringPtr(s);
  *a = "changed";
  EXPECT_EQ(s, "x");
  EXPECT_EQ(*b, "x");
  auto t = Bool(true), u = Bool(true);
  *t = false;
  EXPECT_TRUE(*u);
}

}  // namespace
}  // namespace drovan::runner::framework
