// Nodes that the script vocabulary cannot express, imported with the
// platform's schema service behind a fake client: they become SQL script
// nodes whose generated script directory the runner accepts.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "base/json/json.h"
#include "fallback/fake_api.h"
#include "internal/runner/exporter/exporter.h"
#include "internal/runner/importer/importer.h"
#include "testutil/tempdir.h"

namespace drovan::runner::importer {
namespace {

using testutil::ReadAll;
using testutil::TempDir;

// Three inputs; a sort of the first; a join of the sort and the other two;
// an advanced group-by of the join; a type change of the group-by's output
// (the one node that needs an upstream schema); an output.
constexpr const char* kFlow = R"json({"name":"兜底","platform":"bi",
 "inputs":[{"dsId":"ds_a","name":"订单","fields":[{"name":"id","type":"INT"},{"name":"amount","type":"DOUBLE"}]},
           {"dsId":"ds_b","name":"客户","fields":[{"name":"id","type":"INT"},{"name":"k","type":"STRING"}]},
           {"dsId":"ds_c","name":"城市","fields":[{"name":"k","type":"STRING"},{"name":"city","type":"STRING"}]}],
 "meta":[
  {"id":"id_a","name":"订单","type":"INPUT_DATASET","inputDsId":"ds_a","fields":[{"name":"id","type":"INT"},{"name":"amount","type":"DOUBLE"}]},
  {"id":"id_b","name":"客户","type":"INPUT_DATASET","inputDsId":"ds_b","fields":[{"name":"id","type":"INT"},{"name":"k","type":"STRING"}]},
  {"id":"id_c","name":"城市","type":"INPUT_DATASET","inputDsId":"ds_c","fields":[{"name":"k","type":"STRING"},{"name":"city","type":"STRING"}]},
  {"id":"id_s","name":"排序","type":"SORT_ROWS","sources":["id_a"],"position":{"x":1,"y":2},
   "sortSpecs":[{"column":"amount","order":"desc"},{"name":"id"}]},
  {"id":"id_j","name":"三表关联","type":"JOIN_DATA","sources":["id_s","id_b","id_c"],
   "dataFusion":{"fusionType":"COLUMN",
     "columnFuses":[{"leftKey":"id_s","rightKey":"id_b","joinType":"LEFT_OUTER","predicates":[{"leftColumn":"id","rightColumn":"id"}]},
                    {"leftKey":"id_b","rightKey":"id_c","joinType":"INNER","predicates":[{"leftColumn":"k","rightColumn":"k"}]}],
     "selectedColumns":[{"name":"id","dsKey":"id_s"},{"name":"amount","dsKey":"id_s"},{"name":"city","dsKey":"id_c","newName":"城市名"}]}},
  {"id":"id_g","name":"汇总","type":"GROUP_BY","sources":["id_j"],
   "zoneData":{"row":[{"name":"城市名","fdType":"STRING"}],"metric":[{"name":"amount","fdType":"DOUBLE","aggrType":"SUM","alias":"total"}]},
   "newCalculationField":[{"name":"ratio","formula":"sum([amount])/count([id])","isAggregated":true}]},
  {"id":"id_t","name":"改类型","type":"SET_COLUMN_TYPE","sources":["id_g"],"columnName":"total","columnType":"long"},
  {"id":"id_o","name":"输出","type":"OUTPUT_DATASET","sources":["id_t"],"outputDsName":"结果"}]})json";

// Linear scan that returns a pointer into flow, so the document must outlive the result. The first
// match wins, and nullptr means no record has the id.
const json::Value* Record(const json::Value& flow, const std::string& id) {
  for (const json::Value& r : flow["meta"])
    if (r.value("id", "") == id) return &r;
  return nullptr;
}

// Runs one flow through both halves: JSONToGo turns it into a script plus SQL files, then
// ExecuteETL runs that directory back into a flow document. The messages, the generated SQL and
// the resulting records are compared exactly, so a change of wording or quoting in the importer
// fails here.
TEST(FallbackFlow, ImportsAndRuns) {
  TempDir dir;
  testutil::WriteAll(dir / "in.json", kFlow);
  std::filesystem::create_directories(dir / "out");
  FakeAPI api;
  // Replies are keyed by the node whose schema is asked for. The type change has to list its
  // source's columns by name to cast just one of them, so the reply names all three outputs of
  // id_g, including the computed ratio.
  api.replies["id_g"] =
      R"({"data":[{"name":"城市名","fdType":"STRING","seqNo":0},{"name":"total","fdType":"DOUBLE","seqNo":1},)"
      R"({"name":"ratio","fdType":"DOUBLE","seqNo":2}]})";
  BISchemaProvider provider = NewBISchemaProvider(&api);
  std::ostringstream out, err;
  // The script comes back as a string; the import itself writes only the files beside it, which is
  // why the listing below has no etl.go.
  auto script = JSONToGo(dir / "in.json", dir / "out", &provider, out, err);
  ASSERT_TRUE(script.ok()) << script.error().Text();

  // One request, for the type change's source, carrying every action record.
  ASSERT_EQ(api.calls.size(), 1u);
  // calls[0] may be indexed because the ASSERT above ends the test unless there is exactly one
  // call.
  EXPECT_EQ(api.calls[0].path, "/api/etl/schema");
  auto body = json::Parse(api.calls[0].body);
  ASSERT_TRUE(body.ok());
  EXPECT_EQ((*body)["nodeId"], "id_g");
  // Three inputs, sort, join, group-by, type change and output make 8: the request holds the whole
  // flow, including the nodes downstream of id_g.
  EXPECT_EQ((*body)["actions"].size(), 8u);
  EXPECT_EQ(err.str(), "");
  // The messages come in two runs: SQL is generated for all four nodes in dependency order first,
  // and only then is each node reported as using its fallback. The two runs also word the reason
  // for the join and the group-by differently.
  EXPECT_EQ(out.str(),
            "📝 为 'SORT_ROWS' 本地生成 fallback SQL (节点: 排序)\n"
            "📝 为 'JOIN_DATA (有3个源)' 本地生成 fallback SQL (节点: 三表关联)\n"
            "📝 为 'GROUP_BY (包含高级特性)' 本地生成 fallback SQL (节点: 汇总)\n"
            "📝 为 'SET_COLUMN_TYPE' 本地生成 fallback SQL (节点: 改类型)\n"
            "🔄 节点类型 'SORT_ROWS' 不支持，使用本地生成的 SQL fallback: 排序\n"
            "🔄 节点类型 'JOIN_DATA' 有3个源，使用本地生成的 SQL fallback: 三表关联\n"
            "🔄 节点类型 'GROUP_BY' 包含高级特性，使用本地生成的 SQL fallback: 汇总\n"
            "🔄 节点类型 'SET_COLUMN_TYPE' 不支持，使用本地生成的 SQL fallback: 改类型\n");
  EXPECT_EQ(testutil::Listing(dir / "out"), "meta.json\nnode_g.sql\nnode_j.sql\nnode_s.sql\nnode_t.sql\n");
  // inputN is the Nth entry of a node's sources, so the join reads id_s as input1 (t1), id_b as
  // input2 and id_c as input3. LEFT_OUTER becomes LEFT JOIN, INNER a plain JOIN, and newName an
  // alias. In the formula, [amount] turns into a backquoted column. For id_t, long maps to BIGINT
  // and the other columns pass through in schema order.
  const std::map<std::string, std::string> sql = {
      {"id_s", "SELECT * FROM input1 ORDER BY `amount` DESC, `id` ASC"},
      {"id_j",
       "SELECT t1.`id`, t1.`amount`, t3.`city` AS `城市名` FROM input1 t1 LEFT JOIN input2 t2 ON t1.`id` = t2.`id` "
       "JOIN input3 t3 ON t2.`k` = t3.`k`"},
      {"id_g",
       "SELECT `城市名`, SUM(`amount`) AS `total`, (sum(`amount`)/count(`id`)) AS `ratio` FROM input1 GROUP BY `城市名`"},
      {"id_t", "SELECT `城市名`, CAST(`total` AS BIGINT) AS `total`, `ratio` FROM input1"},
  };
  // substr(3) drops the "id_" prefix, so id_s is looked up in node_s.sql. The match is exact: a
  // trailing newline in the file would fail.
  for (const auto& [id, text] : sql) EXPECT_EQ(ReadAll(dir / ("out/node_" + id.substr(3) + ".sql")), text) << id;
  // The script refers to the SQL by file name instead of embedding it, and x 1, y 2 from the
  // sort's record reach the Position argument.
  EXPECT_NE(script->find("\tsql_s := ReadSQLFile(\"node_s.sql\")\n"
                         "\tnode_s := BasicSqlScript(\"id_s\", \"排序 (SQL Fallback)\", []Node{node_a}, sql_s, "
                         "Position{X: 1, Y: 2})\n"),
            std::string::npos)
      << *script;

  // The runner takes the directory as it is: every SQL file is read, and the
  // fallback nodes come back as SQL script nodes with their sources.
  testutil::WriteAll(dir / "out/etl.go", *script);
  std::ostringstream runErr;
  // etl.go has to be in the directory before this call, next to the SQL files it reads.
  auto flow = exporter::ExecuteETL(dir / "out", runErr);
  ASSERT_TRUE(flow.ok()) << flow.error().Text() << "\n"
                         << *script;
  auto doc = json::Parse(*flow);
  ASSERT_TRUE(doc.ok());
  EXPECT_EQ((*doc)["meta"].size(), 8u);
  // Source order matters as much as content, since the SQL addresses its inputs by position:
  // swapping id_b and id_c would make input2 the wrong table.
  const std::map<std::string, std::pair<std::string, json::Value>> fallback = {
      {"id_s", {"排序 (SQL Fallback)", json::Value::array({"id_a"})}},
      {"id_j", {"三表关联 (SQL Fallback)", json::Value::array({"id_s", "id_b", "id_c"})}},
      {"id_g", {"汇总 (SQL Fallback)", json::Value::array({"id_j"})}},
      {"id_t", {"改类型 (SQL Fallback)", json::Value::array({"id_g"})}},
  };
  for (const auto& [id, want] : fallback) {
    const json::Value* r = Record(*doc, id);
    ASSERT_NE(r, nullptr) << id;
    EXPECT_EQ((*r)["type"], "SQL_SCRIPT") << id;
    EXPECT_EQ((*r)["name"], want.first) << id;
    EXPECT_EQ((*r)["sources"], want.second) << id;
    // Both maps hold the same four ids, so at() finds each one. This shows that the SQL survives
    // the trip through file, script and runner unchanged.
    EXPECT_EQ((*r)["sql"], sql.at(id)) << id;
  }
  // Fallback nodes keep their original ids, so the output's link to id_t still resolves.
  const json::Value* output = Record(*doc, "id_o");
  ASSERT_NE(output, nullptr);
  EXPECT_EQ((*output)["sources"], json::Value::array({"id_t"}));
}

// With no provider the sort still works, because ordering needs no column list, but the type
// change cannot learn its source's columns and fails the whole import.
TEST(FallbackFlow, TypeChangeWithoutProviderFailsAndWritesNoFallbackFile) {
  // The sort before it gets its SQL, but no file is written when a later
  // node fails.
  TempDir dir;
  testutil::WriteAll(dir / "in.json", R"({"platform":"bi","meta":[
    {"id":"id_a","name":"A","type":"INPUT_DATASET"},
    {"id":"id_s","name":"排序","type":"SORT_ROWS","sources":["id_a"],"sortSpecs":[{"column":"a"}]},
    {"id":"id_t","name":"类型","type":"SET_COLUMN_TYPE","sources":["id_s"],"columnName":"amount","columnType":"long"}]})");
  std::filesystem::create_directories(dir / "out");
  std::ostringstream out, err;
  auto script = JSONToGo(dir / "in.json", dir / "out", nullptr, out, err);
  ASSERT_FALSE(script.ok());
  EXPECT_EQ(script.error().Text(),
            "节点 '类型' (ID: id_t, 类型: SET_COLUMN_TYPE) SQL 生成失败: SET_COLUMN_TYPE node id_t: "
            "无法获取上游 schema（需要 BI API）");
  // meta.json is already written when generation fails, so a failed import does not leave the
  // directory empty.
  EXPECT_EQ(testutil::Listing(dir / "out"), "meta.json\n");
  // Only the generation message for the sort appears; the run of messages about using fallbacks is
  // never reached.
  EXPECT_EQ(out.str(), "📝 为 'SORT_ROWS' 本地生成 fallback SQL (节点: 排序)\n");
  EXPECT_EQ(err.str(), "");
}

}  // namespace
}  // namespace drovan::runner::importer
