/*
 * Checks how column schemas are fetched for nodes that need fallback SQL, and what happens when
 * they can't be had. A reply text is parsed into columns, a decision says whether a node needs SQL
 * and whether it needs its upstream's columns, and a provider turns a list of actions and a node
 * id into one POST request. The last tests join these: the resolver asks the provider for source
 * schemas, then makes SQL node by node, writing progress to one stream and warnings to another.
 * FakeAPI stands in for the platform, so the tests can count requests and compare their bodies
 * exactly.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "fake_api.h"
#include "internal/runner/importer/fallback/fallback.h"
#include "parse_json.h"

namespace drovan::runner::importer {
namespace {

// "name:fdType:seqNo" per column, or "ERR: " and the error.
std::string Parsed(const std::string& reply) {
  // Flattens the result into one string so that a table row can state it. Each column gives four
  // fields and ends in a semicolon, the base type last: a column with just the name s reads
  // "s::0:;", as missing texts are empty and a missing number is 0.
  Result<std::vector<SchemaField>> r = parseSchemaResponse(reply);
  if (!r.ok()) return "ERR: " + r.error().Text();
  std::string out;
  for (const SchemaField& f : *r) out += f.Name + ":" + f.FdType + ":" + std::to_string(f.SeqNo) + ":" + f.BaseFdType + ";";
  return out;
}

TEST(ParseSchemaResponse, Table) {
  // The reply is 302 characters long, so its quotation in the error must stop after the bracket
  // and 199 spaces.
  const std::string longReply = "[" + std::string(300, ' ') + "]";
  std::string deep;
  // Twenty thousand open brackets must come back as an ordinary parse error, not exhaust the stack
  // of a recursive parser.
  for (int i = 0; i < 20000; i++) deep += "[";
  // The rows fix these rules. Member names match in any case, so FDTYPE works. A reply that is
  // itself a JSON string is parsed once more. An empty or null response falls through to data. One
  // bad column, such as a seqNo of 1.5, fails the whole reply, and so does an empty list. The 200
  // in the message counts characters, not bytes: a three-byte character followed by 199 letters is
  // quoted whole.
  struct {
    std::string reply, want;
  } cases[] = {
      {R"([{"name":"id","fdType":"LONG","seqNo":0,"other":1},{"Name":"金额","FDTYPE":"DOUBLE","baseFdType":"NUM"}])",
       "id:LONG:0:;金额:DOUBLE:0:NUM;"},
      {"[]", "ERR: unable to parse schema response (first 200 chars): []"},
      {R"({"response":[{"name":"a","seqNo":3}]})", "a::3:;"},
      {R"({"response":[],"data":[{"name":"b"}]})", "b::0:;"},
      {R"({"response":null,"data":[{"name":"b"}]})", "b::0:;"},
      {R"("[{\"name\":\"s\",\"fdType\":\"STRING\"}]")", "s:STRING:0:;"},
      {R"("{\"data\":[{\"name\":\"s\"}]}")", "s::0:;"},
      // Only one level under the object is looked at.
      {R"({"response":{"data":[{"name":"a"}]}})",
       R"(ERR: unable to parse schema response (first 200 chars): {"response":{"data":[{"name":"a"}]}})"},
      {R"([{"name":1}])", R"(ERR: unable to parse schema response (first 200 chars): [{"name":1}])"},
      {R"([{"name":"a","seqNo":1.5}])", R"(ERR: unable to parse schema response (first 200 chars): [{"name":"a","seqNo":1.5}])"},
      {"[3]", "ERR: unable to parse schema response (first 200 chars): [3]"},
      {"not json", "ERR: unable to parse schema response (first 200 chars): not json"},
      {"", "ERR: unable to parse schema response (first 200 chars): "},
      {"\"\"", "ERR: unable to parse schema response (first 200 chars): "},
      {longReply, "ERR: unable to parse schema response (first 200 chars): [" + std::string(199, ' ')},
      {std::string(250, 'x') + "数据", "ERR: unable to parse schema response (first 200 chars): " + std::string(200, 'x')},
      {"数" + std::string(250, 'x'), "ERR: unable to parse schema response (first 200 chars): 数" + std::string(199, 'x')},
      {deep, "ERR: unable to parse schema response (first 200 chars): " + std::string(200, '[')},
  };
  // The reply is cut to 80 bytes in the failure message because some of them run to thousands.
  for (const auto& c : cases) EXPECT_EQ(Parsed(c.reply), c.want) << c.reply.substr(0, 80);
}

TEST(FallbackDecision, NeedsFallbackAndSchemas) {
  // Each row gives the answers to two separate questions. FILTER_ROWS needs no fallback yet counts
  // as needing a schema, while SORT_ROWS is the reverse. For a join the fusionType must be exactly
  // ROW to need one; "row" does not. An empty newMetric object does not make a GROUP_BY advanced,
  // a filled list does.
  struct {
    std::string type, details;
    std::vector<std::string> sources;
    bool needs;
    std::string reason;
    bool schema;
  } cases[] = {
      {"JOIN_DATA", R"({"dataFusion":{}})", {"a", "b", "c"}, true, "JOIN_DATA (有3个源)", false},
      {"JOIN_DATA", R"({"dataFusion":{"fusionType":"ROW"}})", {"a", "b", "c"}, true, "JOIN_DATA (有3个源)", true},
      {"JOIN_DATA", R"({"dataFusion":{"fusionType":"row"}})", {"a", "b", "c"}, true, "JOIN_DATA (有3个源)", false},
      {"JOIN_DATA", R"({})", {"a", "b"}, false, "", false},
      {"GROUP_BY", R"({"newDim":[],"newMetric":{}})", {"a"}, false, "", false},
      {"GROUP_BY", R"({"newMetric":[{"name":"m"}]})", {"a"}, true, "GROUP_BY (包含高级特性)", false},
      {"SET_COLUMN_TYPE", R"({})", {"a"}, true, "SET_COLUMN_TYPE", true},
      {"SORT_ROWS", R"({})", {"a"}, true, "SORT_ROWS", false},
      {"UNCOLLAPSE_COLUMNS", R"({})", {"a"}, true, "UNCOLLAPSE_COLUMNS", false},
      {"FILTER_ROWS", R"({})", {"a"}, false, "", true},
  };
  for (const auto& c : cases) {
    json::Value d = J(c.details);
    auto [needs, reason] = needsFallbackSQL("id", "n", c.type, c.sources, d);
    EXPECT_EQ(needs, c.needs) << c.type << c.details;
    EXPECT_EQ(reason, c.reason) << c.type << c.details;
    EXPECT_EQ(nodeNeedsUpstreamSchema(FallbackNode{"id", "n", c.type, c.sources, d}), c.schema) << c.type << c.details;
  }
  // Type names are matched with their case.
  EXPECT_TRUE(isSupportedNodeType("COMBINE_COLUMNS"));
  EXPECT_FALSE(isSupportedNodeType("combine_columns"));
}

TEST(BISchemaProvider, RequestsAndErrors) {
  FakeAPI api;
  // The id holds characters that are escaped in the request body. FakeAPI parses the body before
  // looking up the id, so the key here is the plain form.
  api.replies["in<1>"] = R"([{"name":"id","fdType":"LONG"}])";
  BISchemaProvider p = NewBISchemaProvider(&api);
  json::Value actions = J(R"([{"id":"in<1>","type":"INPUT_DATASET","name":"a&b"}])");
  Result<std::vector<SchemaField>> cols = p.GetNodeSchema(actions, "in<1>");
  ASSERT_TRUE(cols.ok()) << cols.error().Text();
  ASSERT_EQ(api.calls.size(), 1u);
  EXPECT_EQ(api.calls[0].method, "POST");
  EXPECT_EQ(api.calls[0].path, "/api/etl/schema");
  EXPECT_EQ(api.calls[0].body,
            R"({"actions":[{"id":"in\u003c1\u003e","name":"a\u0026b","type":"INPUT_DATASET"}],"nodeId":"in\u003c1\u003e","version":1})");

  // FakeAPI has no reply for this id and fails the request; the provider puts its own prefix
  // before that error.
  Result<std::vector<SchemaField>> failed = p.GetNodeSchema(actions, "other");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().Text(), "BI schema API call failed: CLI fetch 失败 (POST /api/etl/schema): exit status 1");

  // A null list and an empty one are refused with the same message.
  EXPECT_EQ(p.GetNodeSchema(json::Value(), "x").error().Text(), "no actions available for schema request");
  EXPECT_EQ(p.GetNodeSchema(json::Value::array(), "x").error().Text(), "no actions available for schema request");
  // Actions stored beforehand are used when the call itself brings none.
  p.SetActions(actions);
  EXPECT_TRUE(p.GetNodeSchema(json::Value(), "in<1>").ok());
  EXPECT_EQ(NewBISchemaProvider(nullptr).GetNodeSchema(actions, "x").error().Text(), "BI API client not available");
}

TEST(ResolveFallbackSQL, OneRequestPerSourceAndWarnings) {
  FakeAPI api;
  api.replies["in_a"] = R"({"data":[{"name":"id","fdType":"LONG"},{"name":"amount","fdType":"DOUBLE"}]})";
  api.replies["in_b"] = "fail";
  BISchemaProvider p = NewBISchemaProvider(&api);
  json::Value meta = J(R"([{"id":"in_a"},{"id":"in_b"},{"id":"x","type":"DATA_EXPLORATION"}])");
  // Two nodes read in_a and two read in_b, whose request fails. Of the latter, sort_1 can be
  // written without columns but rep_b cannot. The orphan has no source at all.
  std::vector<FallbackNode> nodes = {
      {"in_a", "A", "INPUT_DATASET", {}, J("{}")},
      {"set_1", "改类型", "SET_COLUMN_TYPE", {"in_a"}, J(R"({"columnName":"amount","columnType":"long"})")},
      {"add_1", "加常量", "ADD_CONSTANTS", {"in_a"}, J(R"({"newColumnName":"f","newColumnValue":"Y"})")},
      {"sort_1", "排序", "SORT_ROWS", {"in_b"}, J(R"({"sortSpecs":[{"column":"a"}]})")},
      {"orphan", "孤立", "SORT_ROWS", {}, J(R"({})")},
      {"rep_b", "替换", "REPLACE_TEXT", {"in_b"}, J(R"({"columnName":"a"})")},
  };
  std::ostringstream out, err;
  Result<FallbackSQL> r = resolveFallbackSQLForNodes(nodes, meta, &p, out, err);
  ASSERT_FALSE(r.ok());
  // in_a asked once although two nodes read it; in_b once; the failure only warns.
  ASSERT_EQ(api.calls.size(), 2u);
  // The request carries the whole meta list, including the record x that is not among the nodes.
  EXPECT_EQ(api.calls[0].body, R"({"actions":[{"id":"in_a"},{"id":"in_b"},{"id":"x","type":"DATA_EXPLORATION"}],"nodeId":"in_a","version":1})");
  EXPECT_EQ(err.str(), "⚠️  BI API 获取节点 in_b schema 失败: BI schema API call failed: CLI fetch 失败 (POST /api/etl/schema): exit status 1\n");
  // Each line is written as its SQL is made, so the three nodes before rep_b are reported although
  // the call as a whole fails. The orphan has no line.
  EXPECT_EQ(out.str(),
            "📝 为 'SET_COLUMN_TYPE' 本地生成 fallback SQL (节点: 改类型)\n"
            "📝 为 'ADD_CONSTANTS' 本地生成 fallback SQL (节点: 加常量)\n"
            "📝 为 'SORT_ROWS' 本地生成 fallback SQL (节点: 排序)\n");
  EXPECT_EQ(r.error().Text(),
            "节点 '替换' (ID: rep_b, 类型: REPLACE_TEXT) SQL 生成失败: REPLACE_TEXT node rep_b: 无法获取上游 schema（需要 BI API）");

  // Takes away rep_b, the last entry and the one that failed. The rest must now succeed even
  // though in_b still has no schema.
  nodes.pop_back();
  std::ostringstream out2, err2;
  r = resolveFallbackSQLForNodes(nodes, meta, &p, out2, err2);
  ASSERT_TRUE(r.ok()) << r.error().Text();
  // Only nodes that needed SQL are keys here: the input in_a and the orphan without sources have
  // no entry, and the latter is not an error.
  EXPECT_EQ(r->SQL, (std::map<std::string, std::string>{
                        {"set_1", "SELECT `id`, CAST(`amount` AS BIGINT) AS `amount` FROM input1"},
                        {"add_1", "SELECT `id`, `amount`, 'Y' AS `f` FROM input1"},
                        {"sort_1", "SELECT * FROM input1 ORDER BY `a` ASC"}}));
  EXPECT_EQ(r->Schemas.count("in_a"), 1u);
  // A source whose request failed is absent from the table instead of present with no columns.
  EXPECT_EQ(r->Schemas.count("in_b"), 0u);
}

TEST(ResolveFallbackSQL, WithoutProviderNothingIsAsked) {
  std::vector<FallbackNode> nodes = {
      {"set_1", "改类型", "SET_COLUMN_TYPE", {"in_a"}, J(R"({"columnName":"amount","columnType":"long"})")}};
  std::ostringstream out, err;
  Result<FallbackSQL> r = resolveFallbackSQLForNodes(nodes, J(R"([{"id":"in_a"}])"), nullptr, out, err);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text(),
            "节点 '改类型' (ID: set_1, 类型: SET_COLUMN_TYPE) SQL 生成失败: SET_COLUMN_TYPE node set_1: "
            "无法获取上游 schema（需要 BI API）");
  // The progress line belongs to SQL that was made, so a node that fails prints nothing.
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(err.str(), "");

  // A filter does not need fallback SQL, so the missing provider does not matter and the result is
  // simply empty.
  std::vector<FallbackNode> none = {{"f", "过滤", "FILTER_ROWS", {"in_a"}, J("{}")}};
  r = resolveFallbackSQLForNodes(none, J("[]"), nullptr, out, err);
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->SQL.empty());
}

}  // namespace
}  // namespace drovan::runner::importer
