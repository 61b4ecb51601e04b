/*
 * Checks the records that ToMap() makes from nodes. For a BaseNode these are id, name, type and
 * source ids, joined by options that either pass through or are reshaped by node type, as for
 * joins, filters and groupings. Nodes come from the Basic constructors, which keep a
 * configuration, or from Raw, which gives them plain JSON; ExpectGolden compares both kinds with
 * expected JSON, and a later test requires the two paths to agree. Filters also look up column
 * types in their sources, so order, cycles and very long chains are covered, as are the release of
 * such chains and nodes loaded with raw data.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "internal/runner/framework/constructors.h"
#include "internal/runner/framework/enums.h"
#include "internal/runner/framework/node.h"

namespace drovan::runner::framework {
namespace {

// The unnamed namespace gives this helper internal linkage, so the function of the same name in
// the other test file does not clash with it. Text that does not parse fails the test without
// stopping it and gives null.
json::Value J(const char* text) {
  auto v = json::Parse(text);
  EXPECT_TRUE(v.ok()) << v.error().Text();
  return v.ok() ? *v : json::Value();
}

// A node of any type with the given options, as scripts can make through
// BaseNode itself.
NodePtr Raw(std::string id, std::string type, std::vector<NodePtr> sources, const char* options) {
  // Because the options are assigned as JSON, config() is not set on such a node. ExpectGolden
  // therefore skips its check for spare room here.
  auto n = std::make_shared<BaseNode>();
  n->NodeID = std::move(id);
  // Copies from the member, since id has already been moved from on the line above.
  n->NodeName = n->NodeID;
  n->NodeType = std::move(type);
  n->SourceNodes = std::move(sources);
  n->Options = J(options);
  return n;
}

// The id is used three times in one call and the order in which arguments are evaluated is not
// fixed, so it is passed by copy; moving it could leave the other two strings empty. An empty
// initializer for the fields gives a set but empty list, not an unset one.
NodePtr Input(std::string id, std::vector<Field> fields) {
  return BasicInputDataset(id, "In " + id, "ds_" + id, std::move(fields), {0, 0});
}

// Whether every object and array in `v` holds room for its own members
// and no more: a record built from a configuration knows what it holds.
bool Snug(const json::Value& v) {
  // Objects here are backed by contiguous storage with a capacity, as arrays are. A container of
  // three members with room for four fails, and an empty one must have reserved nothing.
  if (v.is_object()) {
    if (v.get_ref<const json::Value::object_t&>().capacity() != v.size()) return false;
  } else if (v.is_array()) {
    if (v.get_ref<const json::Value::array_t&>().capacity() != v.size()) return false;
  } else {
    // Numbers, strings, booleans and null hold no members, which ends the recursion.
    return true;
  }
  // Iterating an object yields its member values, so one loop goes down into both kinds of
  // container. The first loose one found decides.
  for (const json::Value& e : v)
    if (!Snug(e)) return false;
  return true;
}

// The cast gives null for a node that is not a BaseNode, such as a LoadedNode, and the answer is
// then false instead of a failure.
bool FromConfiguration(const Node& n) {
  auto* base = dynamic_cast<const BaseNode*>(&n);
  return base && base->Options.config();
}

// One expected record: `want` is JSON text parsed at comparison time, and `what` names the case in
// failure messages.
struct Golden {
  const char* what;
  NodePtr node;
  const char* want;
};

void ExpectGolden(const std::vector<Golden>& cases) {
  for (const Golden& c : cases) {
    json::Value got = c.node->ToMap();
    EXPECT_EQ(got, J(c.want)) << c.what << "\n got: " << json::Marshal(got);
    // Calling ToMap() again must give an equal record. This catches an implementation that moves
    // data out of the node or rewrites its options the first time.
    EXPECT_EQ(c.node->ToMap(), got) << c.what << ": a second call differs";
    // Exact capacity is required only where the record is built from a configuration, whose size
    // is known beforehand. Records made from JSON options may have room to spare.
    if (FromConfiguration(*c.node)) {
      EXPECT_TRUE(Snug(got)) << c.what << ": spare room";
    }
  }
}

TEST(ActionRecordTest, NodeTypesKeepingTheirOptions) {
  // This one input is the source of the other cases, so "id_a" is what appears in their source
  // lists. The non-ASCII alias must come through unchanged.
  auto in = Input("id_a", {BasicField("amount", FieldTypeLONG), BasicFieldWithAlias("n", FieldTypeSTRING, "名")});
  // For these types the option keys are placed unchanged beside id, name, type and sources. A
  // source given twice is listed twice, as the SQL script shows. In the last case the options
  // bring their own "id" and "sources"; the node's values win and only "k" is taken over.
  ExpectGolden({
      {"input dataset", in,
       R"({"id":"id_a","name":"In id_a","type":"INPUT_DATASET","sources":[],"position":{"x":0,"y":0},"inputDsId":"ds_id_a",
           "fields":[{"name":"amount","type":"LONG"},{"name":"n","type":"STRING","alias":"名"}]})"},
      {"output dataset", BasicOutputDataset("id_o", "O", in, "out", {3, 4}),
       R"({"id":"id_o","name":"O","type":"OUTPUT_DATASET","sources":["id_a"],"position":{"x":3,"y":4},"outputDsName":"out",
           "dataSource":null,"parentDirId":"","changeSchema":false,"columnAnnotations":null,"primaryKeys":null})"},
      {"sql script", BasicSqlScript("id_q", "Q", {in, in}, "SELECT * FROM input1", {1, 1}),
       R"({"id":"id_q","name":"Q","type":"SQL_SCRIPT","sources":["id_a","id_a"],"position":{"x":1,"y":1},
           "sql":"SELECT * FROM input1","sqlStatus":"valid","aliases":null,"enableInputAlias":false})"},
      {"calculator", BasicCalculator("id_c", "C", in, std::vector<Formula>{{"x", "INT", "a+1", "k1"}}, {0, 0}),
       R"({"id":"id_c","name":"C","type":"CALCULATOR","sources":["id_a"],"position":{"x":0,"y":0},
           "formulas":[{"name":"x","type":"INT","expr":"a+1","key":"k1"}]})"},
      {"remove duplicates", BasicRemoveDuplicates("id_d", "D", in, std::vector<std::string>{"a"}, {0, 0}),
       R"({"id":"id_d","name":"D","type":"REMOVE_DUPLICATES","sources":["id_a"],"position":{"x":0,"y":0},"columnNames":["a"]})"},
      {"input datasource", BasicInputDatasource("id_s", "S", InputDatasourceConfig{{{2, 2}}, "ac", "cn", "SELECT 1", ""}),
       R"({"id":"id_s","name":"S","type":"INPUT_DATASOURCE","sources":[],"position":{"x":2,"y":2},"acId":"ac","cnId":"cn","sql":"SELECT 1"})"},
      {"output datasource", BasicOutputDatasource("id_t", "T", in, OutputDatasourceConfig{{{0, 0}}, "ac", "cn", "tbl", "APPEND"}),
       R"({"id":"id_t","name":"T","type":"OUTPUT_DATASOURCE","sources":["id_a"],"position":{"x":0,"y":0},"acId":"ac","cnId":"cn",
           "targetTable":"tbl","updateMode":"APPEND"})"},
      {"increment output", BasicIncrementOutputDataset("id_i", "I", in, IncrementOutputDatasetConfig{{{0, 0}}, "d9", "", "", "UPSERT", std::vector<std::string>{"k"}}),
       R"({"id":"id_i","name":"I","type":"INCREMENT_OUTPUT_DATASET","sources":["id_a"],"position":{"x":0,"y":0},"dsId":"d9",
           "updateMode":"UPSERT","primaryKeys":["k"]})"},
      {"trim", BasicTrimColumns("id_tr", "Tr", in, std::nullopt, {0, 0}),
       R"({"id":"id_tr","name":"Tr","type":"TRIM_COLUMNS","sources":["id_a"],"position":{"x":0,"y":0},"columnNames":null})"},
      {"value mapper", BasicValueMapper("id_v", "V", in, "c", "t", std::vector<Generic>{J(R"({"from":1,"to":"one"})")}, "other", {0, 0}),
       R"({"id":"id_v","name":"V","type":"VALUE_MAPPER","sources":["id_a"],"position":{"x":0,"y":0},"column":"c","targetField":"t",
           "mappings":[{"from":1,"to":"one"}],"defaultValue":"other"})"},
      {"single value mapper", BasicSingleValueMapper("id_m", "M", in, std::vector<ColumnValueMapping>{{"c", StringPtr("a"), nullptr}}, {0, 0}),
       R"({"id":"id_m","name":"M","type":"SINGLE_VALUE_MAPPER","sources":["id_a"],"position":{"x":0,"y":0},
           "mappings":[{"colName":"c","origValue":"a"}]})"},
      {"combine", BasicCombineColumns("id_k", "K", in, "full", std::vector<std::string>{"a", "b"}, " ", false, {0, 0}),
       R"({"id":"id_k","name":"K","type":"COMBINE_COLUMNS","sources":["id_a"],"position":{"x":0,"y":0},"targetFieldName":"full",
           "fields":["a","b"],"separator":" ","removeSelectedFields":false})"},
      {"options cannot override id, name, type, sources", Raw("id_x", "CUSTOM", {in}, R"({"id":"other","sources":[1],"k":2.5})"),
       R"({"id":"id_x","name":"id_x","type":"CUSTOM","sources":["id_a"],"k":2.5})"},
  });
}

TEST(ActionRecordTest, SelectColumns) {
  auto in = Input("id_a", {});
  // Each column gains dsKey, which is the id of the select node itself and not of its source, and
  // isIgnored. A newName is written only when it is not empty. Unset and empty lists stay apart as
  // null and []. With malformed options the element 7 becomes null, keeping its place in the list,
  // and a name that is not a string reads as "".
  ExpectGolden({
      {"columns", BasicSelectColumns("id_s", "S", in, std::vector<ColumnSetting>{BasicColumnSetting("a"), {"b", "c"}}, {0, 0}),
       R"({"id":"id_s","name":"S","type":"SELECT_COLUMNS","sources":["id_a"],"position":{"x":0,"y":0},
           "columns":[{"name":"a","dsKey":"id_s","isIgnored":false},{"name":"b","dsKey":"id_s","isIgnored":false,"newName":"c"}]})"},
      {"unset column list", BasicSelectColumns("id_s", "S", in, std::nullopt, {0, 0}),
       R"({"id":"id_s","name":"S","type":"SELECT_COLUMNS","sources":["id_a"],"position":{"x":0,"y":0},"columns":null})"},
      {"empty column list", BasicSelectColumns("id_s", "S", in, std::vector<ColumnSetting>{}, {0, 0}),
       R"({"id":"id_s","name":"S","type":"SELECT_COLUMNS","sources":["id_a"],"position":{"x":0,"y":0},"columns":[]})"},
      {"element that is no object", Raw("id_s", "SELECT_COLUMNS", {}, R"({"columns":[7,{"name":1,"newName":""}]})"),
       R"({"id":"id_s","name":"id_s","type":"SELECT_COLUMNS","sources":[],"columns":[null,{"name":"","dsKey":"id_s","isIgnored":false}]})"},
  });
}

TEST(ActionRecordTest, FilterRowsConditions) {
  auto in = Input("id_a", {BasicField("amount", FieldTypeLONG)});
  auto cond = [](std::string col, std::string op, List<FilterValue> values) {
    return BasicFilterCondition(std::move(col), std::move(op), std::move(values));
  };
  // This condition sets what is otherwise derived. The source says that amount is LONG, yet the
  // record must say DATE, and the same goes for the category and the flag.
  FilterCondition own = cond("amount", FilterOpEQ, std::vector<FilterValue>{BasicFilterValue("")});
  own.FdType = "DATE";
  own.FilterCategory = "CUSTOM";
  // The flag is a pointer, so an explicit false differs from an unset one, which the record turns
  // into true.
  own.WithoutNull = Bool(false);
  // A column that the source does not know gets the type STRING. The category becomes SELECT for
  // IN and SCOPE for the other operators here. IS_NULL without values receives a single null
  // value, whereas IN without values keeps null. A filter value of "" is also written as null.
  // Unlike the column list of a select node, an empty condition list is not kept as [] but becomes
  // null, just like an unset one.
  ExpectGolden({
      {"type from the source, scope, values", BasicFilterRows("id_f", "F", in, CombineTypeAND, std::vector<FilterCondition>{cond("amount", FilterOpGT, std::vector<FilterValue>{BasicFilterValue("10"), BasicFilterColumnValue("other")}), cond("missing", FilterOpIN, std::nullopt), cond("missing", FilterOpISNULL, std::nullopt), own}, {0, 0}),
       R"({"id":"id_f","name":"F","type":"FILTER_ROWS","sources":["id_a"],"position":{"x":0,"y":0},"combineType":"AND","conditions":[
           {"name":"amount","filterType":"GT","filterValue":[{"v":"10","type":"VALUE"},{"v":"other","type":"COLUMN"}],
            "fdType":"LONG","filterCategory":"SCOPE","withoutNull":true},
           {"name":"missing","filterType":"IN","filterValue":null,"fdType":"STRING","filterCategory":"SELECT","withoutNull":true},
           {"name":"missing","filterType":"IS_NULL","filterValue":[{"v":null,"type":"VALUE"}],"fdType":"STRING","filterCategory":"SCOPE","withoutNull":true},
           {"name":"amount","filterType":"EQ","filterValue":[{"v":null,"type":"VALUE"}],"fdType":"DATE","filterCategory":"CUSTOM","withoutNull":false}]})"},
      {"no conditions", BasicFilterRows("id_f", "F", in, "and", std::vector<FilterCondition>{}, {0, 0}),
       R"({"id":"id_f","name":"F","type":"FILTER_ROWS","sources":["id_a"],"position":{"x":0,"y":0},"combineType":"and","conditions":null})"},
      {"unset conditions", BasicFilterRows("id_f", "F", in, CombineTypeOR, std::nullopt, {0, 0}),
       R"({"id":"id_f","name":"F","type":"FILTER_ROWS","sources":["id_a"],"position":{"x":0,"y":0},"combineType":"OR","conditions":null})"},
  });
}

TEST(ActionRecordTest, FilterTypesFromSeveralSourcesLastWins) {
  // Column types come from every kind of source record; for the same name
  // the later source decides.
  auto a = Input("id_a", {BasicField("amount", FieldTypeLONG), BasicField("only_a", FieldTypeDATE)});
  // One node carries each shape in which a source can describe columns: plain columns, formulas,
  // the selected columns of a join, and the rows and metrics of a grouping. The column x is
  // renamed and g has an alias, so they are known to later nodes as "renamed" and "galias".
  auto b = Raw("id_b", "LOADED", {}, R"({"columns":[{"name":"amount","fdType":"DOUBLE"},{"name":"x","newName":"renamed","fdType":"BOOL"}],
      "formulas":[{"name":"f","type":"INT"}],"dataFusion":{"selectedColumns":[{"name":"j","fdType":"ARRAY"}]},
      "zoneData":{"row":[{"name":"g","alias":"galias","fdType":"SHORT"}],"metric":[{"name":"m","fdType":"FLOAT"}]}})");
  auto f = Raw("id_f", "FILTER_ROWS", {a, b}, R"({"combineType":"AND","conditions":[
      {"columnName":"amount","operator":"GT"},{"columnName":"only_a","operator":"GT"},{"columnName":"renamed","operator":"GT"},
      {"columnName":"f","operator":"GT"},{"columnName":"j","operator":"GT"},{"columnName":"galias","operator":"GT"},
      {"columnName":"m","operator":"GT"},{"columnName":"x","operator":"GT"}]})");
  json::Value rec = f->ToMap();
  std::vector<std::string> types;
  for (const auto& c : rec["conditions"]) types.push_back(c["fdType"]);
  // The types follow the order of the conditions. The column amount is LONG in the first source
  // and DOUBLE in the second, so DOUBLE wins. The last condition asks for x, which exists only
  // under its new name, and falls back to STRING.
  EXPECT_EQ(types, (std::vector<std::string>{"DOUBLE", "DATE", "BOOL", "INT", "ARRAY", "SHORT", "FLOAT", "STRING"}));

  // Reversed order: the input dataset is now the later source.
  std::dynamic_pointer_cast<BaseNode>(f)->SourceNodes = {b, a};
  EXPECT_EQ(f->ToMap()["conditions"][0]["fdType"], "LONG");
}

// The two filters are each other's source, so a lookup that followed sources without limit would
// never return. The null entry must be left out of the id list and must not be dereferenced.
TEST(ActionRecordTest, FilterLookupEndsOnCyclesAndSkipsNullSources) {
  auto f1 = Raw("id_f1", "FILTER_ROWS", {}, R"({"conditions":[{"columnName":"a","operator":"EQ"}]})");
  auto f2 = Raw("id_f2", "FILTER_ROWS", {f1}, R"({"conditions":[{"columnName":"a","operator":"EQ"}]})");
  // The cycle can only be closed afterwards, because f2 needs f1 to exist first. The cast reaches
  // the SourceNodes member.
  std::dynamic_pointer_cast<BaseNode>(f1)->SourceNodes = {f2, nullptr};
  json::Value rec = f1->ToMap();
  EXPECT_EQ(rec["sources"], J(R"(["id_f2"])"));
  // Neither filter describes the column, so the lookup ends with the default type.
  EXPECT_EQ(rec["conditions"][0]["fdType"], "STRING");
  EXPECT_EQ(f2->ToMap()["sources"], J(R"(["id_f1"])"));
  std::dynamic_pointer_cast<BaseNode>(f1)->SourceNodes.clear();  // break the cycle for the shared pointers
}

TEST(ActionRecordTest, LongFilterChainsDoNotExhaustTheStack) {
  NodePtr cur = Input("id_a", {BasicField("x", FieldTypeINT)});
  std::vector<FilterCondition> conds = {BasicFilterCondition("x", FilterOpEQ, std::nullopt)};
  NodePtr first;
  // Each filter reads from the one before it, giving a chain of 20000. A lookup that recursed once
  // per filter would go that deep when the last one is asked for its record.
  for (int i = 0; i < 20000; i++) {
    cur = BasicFilterRows("id_f" + std::to_string(i), "F", cur, CombineTypeAND, conds, {0, 0});
    // Keeps the filter directly above the input dataset. It is the one that sees the type INT,
    // while the top of the chain sees only another filter.
    if (!first) first = cur;
  }
  EXPECT_EQ(first->ToMap()["conditions"][0]["fdType"], "INT");
  // A filter source brings no column types of its own.
  EXPECT_EQ(cur->ToMap()["conditions"][0]["fdType"], "STRING");
}

// Far deeper than any thread's stack would allow if each node's destructor
// destroyed its source in turn.
TEST(NodeLifetimeTest, VeryLongChainsAreReleasedAndSharedSourcesSurvive) {
  auto bottom = std::make_shared<BaseNode>();
  // Weak pointers watch both ends without keeping them alive, so expired() tells whether the nodes
  // were really destroyed.
  std::weak_ptr<Node> watchBottom = bottom;
  NodePtr cur = bottom, kept;
  std::weak_ptr<Node> watchTop;
  // Even steps make a BaseNode with one source and odd steps a LoadedNode with an extra null
  // source, so the release has to cope with chains that mix both classes and with null entries.
  for (int i = 0; i < 600000; i++) {
    NodePtr next;
    if (i % 2) {
      auto n = std::make_shared<LoadedNode>();
      n->SourceNodes = {cur, nullptr};
      next = n;
    } else {
      auto n = std::make_shared<BaseNode>();
      n->SourceNodes = {cur};
      next = n;
    }
    // Step 1000 is even, so the kept node is a BaseNode with one source. That source comes from
    // step 999 and is a LoadedNode with two entries, which explains the sizes 1 and 2 checked
    // below.
    if (i == 1000) kept = next;
    cur = std::move(next);
  }
  watchTop = cur;
  // This strong reference has to go first. Otherwise the bottom node would outlive the chain and
  // the last check of the test could not succeed.
  bottom.reset();
  // Drops the only reference to the top and so releases the nodes of steps 1001 to 599999. The
  // release has to stop at step 1000, which `kept` still owns.
  cur.reset();
  EXPECT_TRUE(watchTop.expired());
  // The node held elsewhere keeps its sources, down to the first one.
  ASSERT_FALSE(watchBottom.expired());
  ASSERT_EQ(kept->Sources().size(), 1u);
  EXPECT_EQ(kept->Sources()[0]->Sources().size(), 2u);
  // With the last outside reference gone, the remaining nodes from step 1000 down to the bottom
  // must be released as well.
  kept.reset();
  EXPECT_TRUE(watchBottom.expired());
}

TEST(ActionRecordTest, JoinData) {
  auto l = Input("id_l", {});
  auto r = Input("id_r", {});
  // Each pair becomes a columnFuses entry of its own with a single predicate; two pairs are not
  // merged into one entry with two predicates.
  std::vector<JoinColumnPair> pairs = {BasicJoinColumnPair("a", "b"), BasicJoinColumnPair("c", "d")};
  // The third output has an empty alias, which must leave newName out of the record.
  std::vector<JoinOutputColumn> outs = {BasicJoinOutputFromLeft("x"), BasicJoinOutputFromRightWithAlias("y", "z"),
                                        BasicJoinOutputFromLeftWithAlias("w", "")};
  // FULL_OUTER is written as OUTER. RIGHT_OUTER becomes LEFT_OUTER with the sides exchanged: the
  // source ids, the fuse keys and the predicate columns all swap, so a = b turns into b = a. The
  // dsKey of a selected column still names the source it came from, so x stays with id_l. An unset
  // output list leaves out selectedColumns, and an empty one gives null. With one source, the
  // missing side gets the key "", and the element 5 among the join columns is skipped.
  ExpectGolden({
      {"inner", BasicJoinData("id_j", "J", l, r, JoinTypeINNER, pairs, std::nullopt, {0, 0}),
       R"({"id":"id_j","name":"J","type":"JOIN_DATA","sources":["id_l","id_r"],"position":{"x":0,"y":0},"dataFusion":{
           "fusionType":"COLUMN","dataSources":[{"key":"id_l"},{"key":"id_r"}],"columnFuses":[
           {"leftKey":"id_l","rightKey":"id_r","joinType":"INNER","predicates":[{"leftColumn":"a","rightColumn":"b"}]},
           {"leftKey":"id_l","rightKey":"id_r","joinType":"INNER","predicates":[{"leftColumn":"c","rightColumn":"d"}]}]}})"},
      {"full outer in platform form", BasicJoinData("id_j", "J", l, r, JoinTypeFULLOUTER, std::vector<JoinColumnPair>{pairs[0]}, std::vector<JoinOutputColumn>{}, {0, 0}),
       R"({"id":"id_j","name":"J","type":"JOIN_DATA","sources":["id_l","id_r"],"position":{"x":0,"y":0},"dataFusion":{
           "fusionType":"COLUMN","dataSources":[{"key":"id_l"},{"key":"id_r"}],"columnFuses":[
           {"leftKey":"id_l","rightKey":"id_r","joinType":"OUTER","predicates":[{"leftColumn":"a","rightColumn":"b"}]}],"selectedColumns":null}})"},
      {"right outer stored as mirrored left outer", BasicJoinData("id_j", "J", l, r, JoinTypeRIGHTOUTER, std::vector<JoinColumnPair>{pairs[0]}, outs, {0, 0}),
       R"({"id":"id_j","name":"J","type":"JOIN_DATA","sources":["id_r","id_l"],"position":{"x":0,"y":0},"dataFusion":{
           "fusionType":"COLUMN","dataSources":[{"key":"id_r"},{"key":"id_l"}],"columnFuses":[
           {"leftKey":"id_r","rightKey":"id_l","joinType":"LEFT_OUTER","predicates":[{"leftColumn":"b","rightColumn":"a"}]}],
           "selectedColumns":[{"name":"x","dsKey":"id_l"},{"name":"y","dsKey":"id_r","newName":"z"},{"name":"w","dsKey":"id_l"}]}})"},
      {"empty join column list", BasicJoinData("id_j", "J", l, r, "", std::vector<JoinColumnPair>{}, std::nullopt, {0, 0}),
       R"({"id":"id_j","name":"J","type":"JOIN_DATA","sources":["id_l","id_r"],"position":{"x":0,"y":0},"dataFusion":{
           "fusionType":"COLUMN","dataSources":[{"key":"id_l"},{"key":"id_r"}],"columnFuses":null}})"},
      {"one source, mirrored, not swapped", Raw("id_j", "JOIN_DATA", {l}, R"({"joinType":"RIGHT_OUTER","joinColumns":[{"leftColumn":"a"},5]})"),
       R"({"id":"id_j","name":"id_j","type":"JOIN_DATA","sources":["id_l"],"dataFusion":{
           "fusionType":"COLUMN","dataSources":[{"key":""},{"key":"id_l"}],"columnFuses":[
           {"leftKey":"","rightKey":"id_l","joinType":"LEFT_OUTER","predicates":[{"leftColumn":"","rightColumn":"a"}]}]}})"},
  });
}

TEST(ActionRecordTest, GroupByZoneData) {
  auto in = Input("id_a", {});
  // In these cases STRING columns are DIM, while INT, DOUBLE, DECIMAL and BYTE columns are METRIC.
  // The match is case-sensitive: "long" in lower case counts as DIM. COUNT is written as CNT and
  // the first-not-null aggregation as NUL, but an unknown name such as MEDIAN passes through. An
  // alias equal to the column's name is not written. An empty or unset list leaves out its key, so
  // a grouping with neither has an empty zoneData.
  ExpectGolden({
      {"rows and metrics", BasicGroupBy("id_g", "G", in, std::vector<GroupByColumn>{BasicGroupByColumn("region", FieldTypeSTRING), BasicGroupByColumnWithAlias("year", FieldTypeINT, "year")}, std::vector<AggregationColumn>{BasicAggregationColumnWithAlias("amount", FieldTypeDOUBLE, AggrTypeSUM, "total"), BasicAggregationColumn("id", FieldTypeSTRING, AggrTypeCOUNT), BasicAggregationColumn("v", FieldTypeDECIMAL, AggrTypeFIRSTNOTNULL), BasicAggregationColumn("w", "BYTE", "MEDIAN")}, {0, 0}),
       R"({"id":"id_g","name":"G","type":"GROUP_BY","sources":["id_a"],"position":{"x":0,"y":0},"zoneData":{
           "row":[{"name":"region","fdType":"STRING","metaType":"DIM"},{"name":"year","fdType":"INT","metaType":"METRIC"}],
           "metric":[{"name":"amount","fdType":"DOUBLE","metaType":"METRIC","aggrType":"SUM","alias":"total"},
                     {"name":"id","fdType":"STRING","metaType":"DIM","aggrType":"CNT"},
                     {"name":"v","fdType":"DECIMAL","metaType":"METRIC","aggrType":"NUL"},
                     {"name":"w","fdType":"BYTE","metaType":"METRIC","aggrType":"MEDIAN"}]}})"},
      {"no aggregation columns", BasicGroupBy("id_g", "G", in, std::vector<GroupByColumn>{BasicGroupByColumn("r", "long")}, std::vector<AggregationColumn>{}, {0, 0}),
       R"({"id":"id_g","name":"G","type":"GROUP_BY","sources":["id_a"],"position":{"x":0,"y":0},"zoneData":{
           "row":[{"name":"r","fdType":"long","metaType":"DIM"}]}})"},
      {"neither list", BasicGroupBy("id_g", "G", in, std::nullopt, std::nullopt, {0, 0}),
       R"({"id":"id_g","name":"G","type":"GROUP_BY","sources":["id_a"],"position":{"x":0,"y":0},"zoneData":{}})"},
  });
}

TEST(ActionRecordTest, AppendRowsFusion) {
  auto a = Input("id_a", {});
  auto b = Input("id_b", {});
  // An empty union type falls back to INCLUDE_SHARED, and an unknown one is passed on as it is.
  // The schema source survives only for INCLUDE_FROM; for the default and for INCLUDE_ALL it is
  // replaced by "" even though id_a was given. Without sources the top-level list is [] but
  // dataSources is null.
  ExpectGolden({
      {"default union type", BasicAppendRows("id_u", "U", {a, b}, "", "id_a", {0, 0}),
       R"({"id":"id_u","name":"U","type":"APPEND_ROWS","sources":["id_a","id_b"],"position":{"x":0,"y":0},"dataFusion":{
           "fusionType":"ROW","unionType":"INCLUDE_SHARED","dataSources":[{"key":"id_a"},{"key":"id_b"}],"schemaSource":""}})"},
      {"include from", BasicAppendRows("id_u", "U", {a, b}, UnionTypeINCLUDEFROM, "id_a", {0, 0}),
       R"({"id":"id_u","name":"U","type":"APPEND_ROWS","sources":["id_a","id_b"],"position":{"x":0,"y":0},"dataFusion":{
           "fusionType":"ROW","unionType":"INCLUDE_FROM","dataSources":[{"key":"id_a"},{"key":"id_b"}],"schemaSource":"id_a"}})"},
      {"include all drops the schema source", BasicAppendRows("id_u", "U", {a, b}, UnionTypeINCLUDEALL, "id_a", {0, 0}),
       R"({"id":"id_u","name":"U","type":"APPEND_ROWS","sources":["id_a","id_b"],"position":{"x":0,"y":0},"dataFusion":{
           "fusionType":"ROW","unionType":"INCLUDE_ALL","dataSources":[{"key":"id_a"},{"key":"id_b"}],"schemaSource":""}})"},
      {"no sources", BasicAppendRows("id_u", "U", {}, "ODD", "", {0, 0}),
       R"({"id":"id_u","name":"U","type":"APPEND_ROWS","sources":[],"position":{"x":0,"y":0},"dataFusion":{
           "fusionType":"ROW","unionType":"ODD","dataSources":null,"schemaSource":""}})"},
  });
}

// Whether every number in `v` is a float64.
bool AllFloats(const json::Value& v) {
  // Strings, booleans and null count as true, and so does a value without numbers. The check
  // therefore says something only about values that contain at least one number.
  if (v.is_number()) return v.is_number_float();
  if (v.is_structured()) {
    for (const json::Value& e : v)
      if (!AllFloats(e)) return false;
  }
  return true;
}

// A record built straight from a constructor's configuration is what the
// options' JSON form gives, under the node's own type and under the types
// a script may give it instead; with `decoded` its numbers are float64.
TEST(ActionRecordTest, RecordsFromConfigurationsEqualThoseFromTheirJSONForm) {
  auto a = Input("id_a", {BasicField("x", FieldTypeINT), BasicFieldWithAlias("y", FieldTypeDATE, "why")});
  auto b = Input("id_b", {BasicField("z", FieldTypeLONG)});
  // An empty filter value together with explicit settings, so that both paths must turn "" into
  // null and let the settings win over derived ones.
  FilterCondition own = BasicFilterCondition("q", FilterOpEQ, std::vector<FilterValue>{BasicFilterValue("")});
  own.FdType = "DATE";
  own.FilterCategory = "CUSTOM";
  own.WithoutNull = Bool(false);
  std::vector<JoinColumnPair> pairs = {BasicJoinColumnPair("x", "z")};
  std::vector<JoinOutputColumn> outs = {BasicJoinOutputFromLeft("x"), BasicJoinOutputFromRightWithAlias("z", "zz")};
  // The nodes cover set, empty and unset lists, null sources in a join and an append, a mirrored
  // join, and nested generic values that mix integers, fractions and text.
  const std::vector<NodePtr> nodes = {
      a,
      BasicSelectColumns("id_s", "S", a, std::vector<ColumnSetting>{BasicColumnSetting("x"), {"y", "w"}}, {1, 2}),
      BasicSelectColumns("id_s", "S", a, std::nullopt, {0, 0}),
      BasicJoinData("id_j", "J", a, b, JoinTypeRIGHTOUTER, pairs, outs, {3, 4}),
      BasicJoinData("id_j", "J", a, nullptr, JoinTypeFULLOUTER, std::vector<JoinColumnPair>{}, std::nullopt, {0, 0}),
      BasicGroupBy("id_g", "G", a, std::vector<GroupByColumn>{BasicGroupByColumnWithAlias("x", FieldTypeINT, "x")},
                   std::vector<AggregationColumn>{BasicAggregationColumnWithAlias("y", FieldTypeDOUBLE, AggrTypeCOUNT, "n")},
                   {0, 0}),
      BasicGroupBy("id_g", "G", a, std::vector<GroupByColumn>{}, std::nullopt, {0, 0}),
      BasicFilterRows("id_f", "F", a, CombineTypeOR,
                      std::vector<FilterCondition>{BasicFilterCondition("x", FilterOpISNULL, std::nullopt),
                                                   BasicFilterCondition("y", FilterOpIN, std::vector<FilterValue>{BasicFilterValue("1"), BasicFilterColumnValue("x")}),
                                                   own},
                      {5, 6}),
      BasicFilterRows("id_f", "F", a, CombineTypeAND, std::vector<FilterCondition>{}, {0, 0}),
      BasicAppendRows("id_u", "U", {a, nullptr, b}, UnionTypeINCLUDEFROM, "id_b", {0, 0}),
      BasicAppendRows("id_u", "U", {}, "", "id_b", {0, 0}),
      BasicOutputDatasource("id_t", "T", a, OutputDatasourceConfig{{{0, 0}}, "ac", "cn", "tbl", "APPEND", "", "", "", 500}),
      BasicValueMapper("id_v", "V", a, "c", "t", std::vector<Generic>{J(R"({"from":1,"to":[2.5,"one"]})")}, 7, {0, 0}),
  };
  // Each configuration is tried under each type, including types it was not written for, so an
  // input dataset is also read as a join. That makes 13 nodes times 6 types times 2 number forms,
  // or 156 comparisons.
  const char* types[] = {"SELECT_COLUMNS", "JOIN_DATA", "GROUP_BY", "FILTER_ROWS", "APPEND_ROWS", "CUSTOM"};
  for (const NodePtr& n : nodes) {
    auto base = std::dynamic_pointer_cast<BaseNode>(n);
    ASSERT_TRUE(base && base->Options.config()) << n->ID();
    EXPECT_TRUE(Snug(n->ToMap())) << n->ID() << ": spare room";
    for (const char* type : types) {
      // A new node is used for each type, because `a` is also the source of other nodes in the
      // list and changing its type in place would carry over to their later comparisons.
      auto node = std::make_shared<BaseNode>();
      node->NodeID = base->NodeID;
      node->NodeName = base->NodeName;
      node->NodeType = type;
      node->SourceNodes = base->SourceNodes;
      node->Options = base->Options;
      // The reference result takes the long way: the configuration is turned into JSON and the
      // record is made from that, under the type being tried.
      json::Value want = node->RecordFrom(node->Options.JSON());
      for (bool decoded : {false, true}) {
        std::optional<json::Value> got = node->Options.config()->Record(*node, decoded);
        ASSERT_TRUE(got) << n->ID() << " as " << type;
        // The same `want` serves both number forms, so equality has to hold between an integer and
        // the float64 of the same value, such as 1 and 1.0.
        EXPECT_EQ(*got, want) << n->ID() << " as " << type << "\n got: " << json::Marshal(*got);
        // The flag must decide the number form in both directions. With decoded false at least one
        // integer has to be present, which the position supplies even for nodes that hold no other
        // number.
        EXPECT_EQ(AllFloats(*got), decoded) << n->ID() << " as " << type;
      }
    }
  }
  // A generic value without a JSON form leaves the record to the JSON form,
  // which is then the empty object.
  auto nan = BasicValueMapper("id_v", "V", a, "c", "t", std::nullopt, std::nan(""), {0, 0});
  // The direct path reports that it cannot build the record by returning no value, instead of a
  // partial record.
  EXPECT_FALSE(std::dynamic_pointer_cast<BaseNode>(nan)->Options.config()->Record(*std::dynamic_pointer_cast<BaseNode>(nan), false));
  EXPECT_EQ(nan->ToMap(), J(R"({"id":"id_v","name":"V","type":"VALUE_MAPPER","sources":["id_a"]})"));
}

TEST(ActionRecordTest, LoadedNodeTakesSourcesFromTheScript) {
  auto n = std::make_shared<LoadedNode>();
  n->NodeID = "id_v";
  // The raw data names a source "x" that no script node stands for. The record must take its
  // sources from SourceNodes, so the list is first empty and then holds id_b.
  n->RawData = J(R"({"id":"id_v","type":"VALUE_MAPPER","sources":["x"],"mappings":[]})");
  EXPECT_EQ(n->ToMap(), J(R"({"id":"id_v","type":"VALUE_MAPPER","sources":[],"mappings":[]})"));
  n->SourceNodes = {Input("id_b", {})};
  EXPECT_EQ(n->ToMap()["sources"], J(R"(["id_b"])"));
  // Here the raw data has no sources key, so ToMap() has to add one.
  n->RawData = J(R"({"mappings":[],"id":"id_v"})");
  EXPECT_EQ(n->ToMap(), J(R"({"id":"id_v","mappings":[],"sources":["id_b"]})"));
  // Adding that key must not leave spare room: the space for it has to be counted before the
  // members are copied.
  EXPECT_TRUE(Snug(n->ToMap()));
  n->RawData = nullptr;
  // Null raw data still gives a record, with the sources alone. The NodeID set above does not
  // appear, so the id of a loaded node's record comes from its raw data.
  EXPECT_EQ(n->ToMap(), J(R"({"sources":["id_b"]})"));
}

// Null gives an empty string, and text is returned without quotes. An array takes the form that
// Go's default formatting prints, with brackets and spaces but no commas or quotes, so ["a",1]
// becomes [a 1].
TEST(OptionStringTest, DefaultTextForms) {
  EXPECT_EQ(OptionString(nullptr), "");
  EXPECT_EQ(OptionString("x"), "x");
  EXPECT_EQ(OptionString(2), "2");
  EXPECT_EQ(OptionString(true), "true");
  EXPECT_EQ(OptionString(2.5), "2.5");
  EXPECT_EQ(OptionString(J(R"(["a",1])")), "[a 1]");
}

}  // namespace
}  // namespace drovan::runner::framework
