/*
 * Exercises reading dataset columns from the platform and merging them into an exported ETL
 * document. The lower-level tests feed literal JSON to the type normaliser, the reply parser and
 * the id collector. The later ones run prepareExportedInputSchemas, which collects ids, fetches
 * each dataset, checks declared types and returns a filled-in copy. Scripted APIs supply the
 * replies and record the requests, so a test can assert both the resulting document and which
 * reads happened in what order. The last test sends the same flow through a fake companion program
 * instead of an in-process API.
 */
#include "internal/commands/prep/inputschema.h"

#include <gtest/gtest.h>

#include "fake_client.h"
#include "pkg/clifetch/test_host.h"

namespace drovan::commands {
namespace {

using testing::FakeAPI;
using testing::FakeBatchAPI;
using Strings = std::vector<std::string>;

json::Value J(const std::string& text) { return json::Value::parse(text); }

TEST(InputSchemaTest, TypeNames) {
  // Matching ignores case and surrounding blanks, so " Text " and "varchar" both end up as STRING.
  // A type outside the known groups is kept in upper case with its inner space ("geo point" gives
  // "GEO POINT"), and a blank one gives an empty string.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"varchar", "STRING"},
      {" Text ", "STRING"},
      {"string", "STRING"},
      {"int", "INT"},
      {"Integer", "INT"},
      {"smallint", "INT"},
      {"TINYINT", "INT"},
      {"bigint", "LONG"},
      {"long", "LONG"},
      {"bool", "BOOL"},
      {"boolean", "BOOL"},
      {"date", "DATE"},
      {"datetime", "TIMESTAMP"},
      {"timestamp", "TIMESTAMP"},
      {"list", "ARRAY"},
      {"array", "ARRAY"},
      {"double", "DOUBLE"},
      {"decimal", "DECIMAL"},
      {"geo point", "GEO POINT"},
      {"  ", ""},
      {"", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(normalizeInputSchemaType(in), want) << in;
}

// Each column spells its properties with different keys (fdType, dataType or baseFdType; fdId or
// id; calcType or calculationType), so one reply covers the alternatives. The last three physical
// entries lack a name, lack a type or are no object, and must be dropped without failing the
// reply. The columns sit under response.data here, while other tests put them at the top level.
const char* kOrdersReply = R"({"response":{"data":{
  "columns":[
    {"name":"amount","fdType":"VARCHAR","fdId":"f1","alias":"金额"},
    {"name":"id","fdType":"bigint","id":"f2","alias":"id","title":"编号"},
    {"columnName":"cnt","type":" int ","calcType":"Aggregation","displayName":"计数"},
    {"name":"w","dataType":"double","calculationType":"WINDOW"},
    {"name":"c","baseFdType":"date","calcType":"Custom","fdId":7},
    {"name":"","fdType":"INT"}, {"name":"notype"}, "junk"],
  "virtualColumns":[{"name":"amount2","fdType":"string","showName":"编号","fdId":"v1"}]}}})";

TEST(InputSchemaTest, ParsesPlatformColumns) {
  auto schema = parseInputDatasetSchema(kOrdersReply);
  ASSERT_TRUE(schema.ok()) << schema.error().Text();
  json::Value fields = json::Value(schema->fields);
  // Fields keep the reply's order, physical columns before virtual ones. An alias equal to the raw
  // name is left out, as for "id", and its title does not step in. Column "c" has the number 7 as
  // fdId, which is not taken as an id. "Custom" is recorded in lower case but leaves joinability
  // at "row"; only aggregation and window change it.
  EXPECT_EQ(fields, J(R"([
    {"name":"amount","type":"STRING","fieldOrigin":"physical","joinability":"row","alias":"金额","fdId":"f1"},
    {"name":"id","type":"LONG","fieldOrigin":"physical","joinability":"row","fdId":"f2"},
    {"name":"cnt","type":"INT","fieldOrigin":"physical","joinability":"aggregation","alias":"计数","calculationType":"aggregation"},
    {"name":"w","type":"DOUBLE","fieldOrigin":"physical","joinability":"window","calculationType":"window"},
    {"name":"c","type":"DATE","fieldOrigin":"physical","joinability":"row","calculationType":"custom"},
    {"name":"amount2","type":"STRING","fieldOrigin":"virtual","joinability":"row","alias":"编号","fdId":"v1"}])"));
  // Every name form is a key; the virtual column's show name overrides the physical title.
  EXPECT_EQ(schema->typesByName, (std::map<std::string, std::string>{{"amount", "STRING"},
                                                                     {"金额", "STRING"},
                                                                     {"id", "LONG"},
                                                                     {"编号", "STRING"},
                                                                     {"cnt", "INT"},
                                                                     {"计数", "INT"},
                                                                     {"w", "DOUBLE"},
                                                                     {"c", "DATE"},
                                                                     {"amount2", "STRING"}}));
  // Unlike the field list, this map keeps an alias that equals the raw name, hence f2 to "id".
  // Columns without a usable text id ("cnt", "w" and "c") get no entry.
  EXPECT_EQ(schema->runtimeAliases,
            (std::map<std::string, std::string>{{"f1", "金额"}, {"f2", "id"}, {"v1", "编号"}}));

  // The list comes back ordered by name rather than in reply order, which puts the virtual
  // "amount2" right after "amount".
  auto sorted = schemaFieldList(*schema);
  Strings names;
  for (const auto& f : sorted) names.push_back(f["name"]);
  EXPECT_EQ(names, (Strings{"amount", "amount2", "c", "cnt", "id", "w"}));
  // "amount" is first in both lists, so changing it here shows that the sorted list is a copy and
  // not a view of the schema.
  sorted[0]["name"] = "changed";
  EXPECT_EQ(schema->fields[0]["name"], "amount");

  // "[1]" is valid JSON but no object, and is reported with the same message as unparsable text,
  // quoting the body.
  auto bad = parseInputDatasetSchema("[1]");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Text(), "无法解析 JSON 响应（响应内容: \"[1]\"）");
  // An error body is no dataset without columns.
  auto refused = parseInputDatasetSchema(R"({"success":false,"message":"数据集不存在"})");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().Text(), "数据集不存在");
}

TEST(InputSchemaTest, CollectsIDsInRequestOrderOnce) {
  // Ids are trimmed before duplicates are dropped, so " b " adds nothing after "b", and empty or
  // non-text ids are skipped. The inputs come first, then INPUT_DATASET nodes that declare no
  // fields: "c" has an empty list, "d" has none, and "f" has a string where a list belongs. "e"
  // declares a field and "g" is no input node, so neither needs a read.
  json::Value doc = J(R"({
    "inputs":[{"dsId":"b"},{"inputDsId":"a"},{"dsId":" b "},{"dsId":""},"junk",{"dsId":3}],
    "meta":[{"type":"INPUT_DATASET","inputDsId":"c","fields":[]},
            {"type":" INPUT_DATASET ","dsId":"d"},
            {"type":"INPUT_DATASET","inputDsId":"e","fields":[{"name":"x"}]},
            {"type":"INPUT_DATASET","inputDsId":"a"},
            {"type":"INPUT_DATASET","inputDsId":"f","fields":"none"},
            {"type":"SQL","inputDsId":"g"}]})");
  EXPECT_EQ(collectInputSchemaDatasetIDs(doc), (Strings{"b", "a", "c", "d", "f"}));
}

TEST(InputSchemaTest, NothingToReadMakesNoRequest) {
  FakeAPI api;
  // There are no inputs, and the one input node already declares a field, so no id is collected
  // and the document comes back equal to what went in.
  json::Value doc = J(R"({"name":"x","meta":[{"type":"INPUT_DATASET","inputDsId":"e","fields":[{"name":"x","type":"LONG"}]}]})");
  auto out = prepareExportedInputSchemas(api, doc);
  ASSERT_TRUE(out.ok()) << out.error().Text();
  EXPECT_EQ(*out, doc);
  EXPECT_TRUE(api.Calls().empty());
}

TEST(InputSchemaTest, PreparedCopy) {
  FakeAPI api;
  api.Ok("GET", "/api/data-source/ds%201", kOrdersReply)
      .Ok("GET", "/api/data-source/ds2", R"({"columns":[{"name":"k","fdType":"INT","fdId":"k1","alias":"键"}]})");
  // "ds 1" appears in three places but is read once, with its space escaped in the path. "ds2" is
  // read because n2 declares no fields, and "ds3" is not read at all. Declaring "cnt" as LONG
  // while the platform says INT is accepted, because only columns that the platform holds as
  // STRING are checked against the declaration.
  const json::Value doc = J(R"({
    "inputs":[{"dsId":"ds 1","fields":[{"name":"amount","type":"varchar"},{"name":"cnt","type":"LONG"}]},
              {"inputDsId":"ds 1","fields":[]}],
    "meta":[{"id":"n1","type":"INPUT_DATASET","inputDsId":"ds 1","fields":[{"name":"old"}],
             "relativeFieldAlias":{"f1":"旧","keep":"留"}},
            {"id":"n2","type":"INPUT_DATASET","dsId":"ds2"},
            {"id":"n3","type":"INPUT_DATASET","dsId":"ds3","fields":[{"name":"declared","type":"LONG"}]},
            {"id":"n4","type":"INPUT_DATASET","dsId":"ds2","fields":[{"name":"later"}]}]})");
  // Kept to show that the caller's document is untouched; the filled-in fields may appear only in
  // the returned copy.
  const json::Value before = doc;
  auto out = prepareExportedInputSchemas(api, doc);
  ASSERT_TRUE(out.ok()) << out.error().Text();
  EXPECT_EQ(api.Calls(), (Strings{"GET /api/data-source/ds%201", "GET /api/data-source/ds2"}));
  EXPECT_EQ(doc, before);

  auto orders = parseInputDatasetSchema(kOrdersReply);
  const json::Value ordersFields = schemaFieldList(*orders);
  EXPECT_EQ((*out)["inputs"][0]["fields"], ordersFields);
  EXPECT_EQ((*out)["inputs"][1]["fields"], ordersFields);
  const json::Value& meta = (*out)["meta"];
  EXPECT_EQ(meta[0]["fields"], ordersFields);
  // Platform aliases are merged over the declared ones: f1 changes from "旧" to "金额", f2 and v1 are
  // added, and "keep", which the platform does not know, stays.
  EXPECT_EQ(meta[0]["relativeFieldAlias"], J(R"({"f1":"金额","f2":"id","v1":"编号","keep":"留"})"));
  EXPECT_EQ(meta[1]["fields"], J(R"([{"name":"k","type":"INT","fieldOrigin":"physical","joinability":"row","alias":"键","fdId":"k1"}])"));
  // n2 had no alias map, so one is created for it.
  EXPECT_EQ(meta[1]["relativeFieldAlias"], J(R"({"k1":"键"})"));
  EXPECT_EQ(meta[2], before["meta"][2]);            // not among the inputs, declares fields
  EXPECT_EQ(meta[3]["fields"], meta[1]["fields"]);  // its dataset was read for n2
}

TEST(InputSchemaTest, DeclaredTypesAgainstPlatformStrings) {
  FakeAPI api;
  api.Ok("GET", "/api/data-source/ds1", kOrdersReply).Ok("GET", "/api/data-source/ds2", kOrdersReply);
  // Three of the nine declarations conflict. For ds1, "amount" as LONG fails, while "text", a
  // missing type and fdType "string" pass. "unknown" has no platform type to compare with, and
  // "id" is LONG on the platform, not STRING. " 编号 " is trimmed and found through the virtual
  // column's show name, so "double" fails. For ds2, the name containing a quote matches no column,
  // and "金额" as "bool" fails.
  const json::Value doc = J(R"({"inputs":[
    {"dsId":"ds1","fields":[{"name":"amount","type":"LONG"},{"name":"amount","type":"text"},{"name":"amount"},
                            {"name":"amount","fdType":"string"},{"name":"unknown","type":"LONG"},{"name":"id","type":"INT"},
                            {"alias":" 编号 ","type":"double"}]},
    {"dsId":"ds2","fields":[{"showName":"金\"额","type":"int"},{"name":"金额","type":"bool"}]}]})");
  const json::Value before = doc;
  auto out = prepareExportedInputSchemas(api, doc);
  ASSERT_FALSE(out.ok());
  // Problems from both datasets are gathered into one numbered list instead of stopping at the
  // first, and declared types appear in normalised form ("double" as DOUBLE).
  EXPECT_EQ(out.error().Text(),
            "❌ 输入数据集字段类型校验失败，发现3个问题:\n"
            "  1. 输入数据集 ds1 字段 \"amount\" 服务端类型为 STRING，但 BasicInputDataset 声明为 LONG；"
            "请保持输入字段为 STRING，并用 BasicCalculator/SQL 显式解析成新数值列\n"
            "  2. 输入数据集 ds1 字段 \"编号\" 服务端类型为 STRING，但 BasicInputDataset 声明为 DOUBLE；"
            "请保持输入字段为 STRING，并用 BasicCalculator/SQL 显式解析成新数值列\n"
            "  3. 输入数据集 ds2 字段 \"金额\" 服务端类型为 STRING，但 BasicInputDataset 声明为 BOOL；"
            "请保持输入字段为 STRING，并用 BasicCalculator/SQL 显式解析成新数值列");
  EXPECT_FALSE(out.error().Cause());
  EXPECT_EQ(doc, before);
}

TEST(InputSchemaTest, QuotesDeclaredNames) {
  FakeAPI api;
  // After JSON decoding the name is a"b\c. The message must escape both the quote and the
  // backslash again, so that the end of the quoted name stays recognisable.
  api.Ok("GET", "/api/data-source/ds1", R"({"columns":[{"name":"a\"b\\c","fdType":"varchar"}]})");
  auto out = prepareExportedInputSchemas(api, J(R"({"inputs":[{"dsId":"ds1","fields":[{"name":"a\"b\\c","type":"INT"}]}]})"));
  ASSERT_FALSE(out.ok());
  EXPECT_NE(out.error().Text().find("字段 \"a\\\"b\\\\c\" 服务端类型为 STRING"), std::string::npos) << out.error().Text();
}

TEST(InputSchemaTest, ReadFailuresNameTheDataset) {
  const json::Value doc = J(R"({"inputs":[{"dsId":"a"},{"dsId":"b"},{"dsId":"c"}]})");
  {
    FakeAPI api;
    // Without batch support the datasets are read one after another and reading stops at the first
    // failure, so "c" needs no scripted answer. The empty object returned for "a" counts as a
    // dataset without columns, not as an error.
    api.Ok("GET", "/api/data-source/a", "{}").Fail("GET", "/api/data-source/b", "boom");
    auto out = prepareExportedInputSchemas(api, doc);
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error().Text(), "校验输入数据集 b 字段类型失败: boom");
    EXPECT_EQ(api.Calls(), (Strings{"GET /api/data-source/a", "GET /api/data-source/b"}));
  }
  {
    FakeBatchAPI api;
    api.Ok("GET", "/api/data-source/a", "{}").Fail("GET", "/api/data-source/b", "boom").Ok("GET", "/api/data-source/c", "{}");
    auto out = prepareExportedInputSchemas(api, doc);
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error().Text(), "校验输入数据集 b 字段类型失败: boom");
    // All three requests travel in a single batch, yet the error text is the same as for separate
    // requests.
    EXPECT_EQ(api.Batches(),
              (std::vector<Strings>{{"GET /api/data-source/a", "GET /api/data-source/b", "GET /api/data-source/c"}}));
    EXPECT_TRUE(api.LastStopOnError());
    EXPECT_EQ(api.Calls().size(), 2u);  // c was skipped
  }
  {
    FakeBatchAPI api;
    // When the batch itself fails no single dataset is to blame, so the message carries no id.
    api.FailBatch("no child");
    auto out = prepareExportedInputSchemas(api, doc);
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error().Text(), "校验输入数据集字段类型失败: no child");
  }
  {
    FakeAPI api;
    // Here the read of "b" succeeds and its body cannot be parsed; the parse error gets the same
    // prefix naming the dataset. Whether "c" is requested is left open.
    api.Ok("GET", "/api/data-source/a", "{}").Ok("GET", "/api/data-source/b", "not json").Ok("GET", "/api/data-source/c", "{}");
    auto out = prepareExportedInputSchemas(api, doc);
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error().Text(), "校验输入数据集 b 字段类型失败: 无法解析 JSON 响应（响应内容: \"not json\"）");
  }
}

TEST(InputSchemaTest, ThroughTheCompanion) {
  const json::Value doc = J(R"({"inputs":[{"dsId":"a"},{"dsId":"b"}],"meta":[{"type":"INPUT_DATASET","dsId":"c"}]})");
  // The first round lets the batch run, the second makes the companion refuse it. The resulting
  // document must be the same either way.
  for (bool refuse : {false, true}) {
    SCOPED_TRACE(refuse);
    testtools::FakeKestrum fake;
    for (const char* id : {"a", "b", "c"}) {
      // Each dataset has one column named after its own id, so a reply attached to the wrong
      // dataset would show up in the field names checked below.
      fake.On("GET", std::string("/api/data-source/") + id,
              testtools::Answer::Ok(std::string(R"({"columns":[{"name":")") + id + R"(","fdType":"INT"}]})"));
    }
    if (refuse) fake.RefuseBatch();
    auto client = pkg::clifetch::testing::FakeClient(fake, {}, fake.Install("kestrum"));
    ASSERT_NE(client, nullptr);
    auto out = prepareExportedInputSchemas(*client, doc);
    ASSERT_TRUE(out.ok()) << out.error().Text();
    EXPECT_EQ((*out)["meta"][0]["fields"][0]["name"], "c");
    EXPECT_EQ((*out)["inputs"][1]["fields"][0]["name"], "b");

    auto calls = fake.Calls();
    Strings args;
    for (const auto& c : calls) {
      std::string line;
      for (const auto& a : c.Args()) line += (line.empty() ? "" : " ") + a;
      args.push_back(line);
    }
    if (!refuse) {
      EXPECT_EQ(args, (Strings{"fetch --batch --stop-on-error"}));
      // The batch takes its requests on standard input, one line for each of the three datasets.
      EXPECT_EQ(calls[0].StdinLines().size(), 3u);
    } else {
      // After a refused batch the client falls back to one fetch per dataset, in the original
      // order.
      EXPECT_EQ(args, (Strings{"fetch --batch --stop-on-error", "fetch GET /api/data-source/a",
                               "fetch GET /api/data-source/b", "fetch GET /api/data-source/c"}));
    }
  }
}

}  // namespace
}  // namespace drovan::commands
