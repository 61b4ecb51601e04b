/*
 * Pins down how a flow's outputs are read and where the fields they deliver come from. A flow is
 * parsed from JSON text and then takes one of two paths: collectOutputBindings lists the outputs
 * with their datasets and location keys, or a flowSchemaResolver follows the "sources" links
 * upstream and gives each field a signature that names its origin. Two fields of the same name are
 * told apart by that signature, so its exact text matters. The resolver is asked for several nodes
 * in turn, and one query must not disturb the next.
 */
#include "internal/commands/saveimpact/bindings.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace drovan::commands {
namespace {

// Takes a C string, which is why GroupByFlow passes c_str(). The text must be valid JSON, as the
// result is unwrapped unchecked.
json::Value J(const char* t) { return json::Parse(t).value(); }

TEST(OutputBindings, ReadFromActionsOrMeta) {
  // An "actions" list that is present wins even when it is empty, so the output under "meta" must
  // not be found.
  json::Value flow = J(R"({"actions":[],"meta":[{"id":"o","type":"OUTPUT_DATASET"}]})");
  EXPECT_TRUE(collectOutputBindings(flow).empty());

  flow = J(R"({"meta":[
    {"id":"o1","type":"OUTPUT_DATASET","dsId":"","dataSourceDsId":"ds9","outputDsName":" 销售 ",
     "dataSource":{"dsId":"dsX","name":"销售","parentDirId":"p2"}},
    {"id":"o2","type":"OUTPUT_DATASET","dsId":7,"dataSource":"x"},
    {"id":"i","type":"INCREMENT_OUTPUT_DATASET"}]})");
  // Node i is left out, as its type is not exactly OUTPUT_DATASET. For o1 the empty dsId is passed
  // over and dataSourceDsId gives ds9, ahead of the dsX inside dataSource.
  std::vector<outputBinding> b = collectOutputBindings(flow);
  ASSERT_EQ(b.size(), 2u);
  EXPECT_EQ(b[0].dsID, "ds9");
  // The node has no parentDirId of its own, so the one in its dataSource is used.
  EXPECT_EQ(b[0].parentDirID, "p2");
  EXPECT_EQ(b[0].existingDsName(), "销售");
  EXPECT_EQ(b[0].plannedDsName(), " 销售 ");
  // The planned name keeps its surrounding spaces, but the keys ignore them; otherwise a stray
  // space would make an unmoved output look moved.
  EXPECT_EQ(b[0].existingLocationKey(), b[0].plannedLocationKey());
  // A key is the directory, a zero byte and the name. The length is given because a plain literal
  // would end at the zero byte: 2 bytes for p2, 1 for the separator and 6 for the two characters
  // of the name.
  EXPECT_EQ(b[0].plannedLocationKey(), std::string("p2\0销售", 9));
  // A dsId that is a number and a dataSource that is a string are treated as absent. With neither
  // directory nor name, the key is just the separator.
  EXPECT_EQ(b[1].dsID, "");
  EXPECT_EQ(b[1].plannedLocationKey(), std::string(1, '\0'));
}

// A graph with one node for each rule: inputs with and without a dataset id, a calculator, two
// column selections, a join with its own fields, an output with a missing source, and two scripts
// that feed each other.
json::Value Flow() {
  return J(R"({"actions":[
    {"id":"in","type":"INPUT_DATASET","dsId":"ds1","fields":[{"name":"amount","alias":"金额","type":"DECIMAL"},{"name":"k"}]},
    {"id":"in2","type":"INPUT_DATASET","relativeFieldAlias":{"f1":"客户","f2":""}},
    {"id":"calc","type":"CALCULATOR","sources":["in"],"formulas":[{"name":"x2","expr":"[金额]*2","type":"LONG"},{"name":"k","expr":"1"}]},
    {"id":"sel","type":"SELECT_COLUMNS","sources":["calc"],"columns":[{"name":"金额","newName":"total"},{"name":"x2","isIgnored":true},{"name":"new","fdType":"STRING"}]},
    {"id":"all","type":"SELECT_COLUMNS","sources":["calc"],"columns":[]},
    {"id":"out","type":"OUTPUT_DATASET","sources":["in2","sel","missing"]},
    {"id":"j","type":"JOIN_DATA","sources":["in"],"fields":[{"name":"a","type":"INT"}]},
    {"id":"c1","type":"SQL_SCRIPT","sources":["c2"]},
    {"id":"c2","type":"SQL_SCRIPT","sources":["c1","in"]}]})");
}

TEST(SchemaResolver, SignaturesThroughTheGraph) {
  flowSchemaResolver r(Flow());
  // The field is keyed by its alias 金额 and not by its name "amount", because later nodes refer to
  // it by the alias.
  fieldSet in = r.schemaForNode("in");
  EXPECT_EQ(in.at("金额").sourceSignature, "INPUT_DATASET:ds1:金额");
  EXPECT_EQ(in.at("金额").sourceLabel, "输入数据集 ds1.金额");
  EXPECT_EQ(in.at("金额").fieldType, "DECIMAL");
  // This input has no dsId, so its node id stands in for it in the signature.
  EXPECT_EQ(r.schemaForNode("in2").at("客户").sourceSignature, "INPUT_DATASET:in2:客户");

  fieldSet calc = r.schemaForNode("calc");
  EXPECT_EQ(calc.at("x2").sourceSignature, "CALCULATOR:calc:x2:[金额]*2");
  EXPECT_EQ(calc.at("x2").sourceLabel, "计算节点 calc.x2");
  EXPECT_EQ(calc.at("k").sourceSignature, "CALCULATOR:calc:k:1");  // replaces the input's k
  EXPECT_EQ(calc.at("金额").sourceSignature, "INPUT_DATASET:ds1:金额");

  // The calculator delivers 金额, x2 and k. Here 金额 is renamed to total, x2 is ignored and k is not
  // listed, so it drops out; with the added "new", two fields remain.
  fieldSet sel = r.schemaForNode("sel");
  ASSERT_EQ(sel.size(), 2u);
  // A rename changes the key and leaves the origin alone, so renaming a column does not look like
  // a new source.
  EXPECT_EQ(sel.at("total").sourceSignature, "INPUT_DATASET:ds1:金额");
  EXPECT_EQ(sel.at("total").fieldType, "DECIMAL");
  // No source supplies this column, so the selection node itself becomes its origin.
  EXPECT_EQ(sel.at("new").sourceSignature, "SELECT_COLUMNS:sel:new");
  EXPECT_EQ(sel.at("new").fieldType, "STRING");
  // An empty column list selects everything, not nothing.
  EXPECT_EQ(r.schemaForNode("all").size(), calc.size());

  fieldSet out = r.outputSchema("out");
  EXPECT_EQ(out.size(), 3u);  // 客户, total, new
  // A node that lists its own fields is taken as their origin, and what its source delivers is not
  // followed.
  EXPECT_EQ(r.schemaForNode("j").at("a").sourceSignature, "JOIN_DATA:j:a");
  EXPECT_TRUE(r.schemaForNode("nope").empty());
}

// input (city, amount) → calculator (amount2, 城市) → group-by g → output,
// with g's own part of the record varied per case.
json::Value GroupByFlow(const std::string& groupBy) {
  // The raw string needs the J delimiter because TRIM([city]) is followed by a quote, which would
  // end a plain raw string. groupBy is pasted in behind "sources", so a text that is not empty has
  // to begin with a comma.
  return J((R"J({"actions":[
    {"id":"in","type":"INPUT_DATASET","dsId":"ds1","fields":[{"name":"city","type":"STRING"},{"name":"amount","type":"LONG"}]},
    {"id":"calc","type":"CALCULATOR","sources":["in"],"formulas":[{"name":"amount2","expr":"[amount]*2","type":"LONG"},
      {"name":"城市","expr":"TRIM([city])","type":"STRING"}]},
    {"id":"g","type":"GROUP_BY","sources":["calc"])J" +
            groupBy + R"(},
    {"id":"out","type":"OUTPUT_DATASET","sources":["g"]}]})")
               .c_str());
}

TEST(SchemaResolver, GroupByPutsOutItsGroupingColumnsAndAggregations) {
  // A case lists what the output holds: name, type and signature of each field.
  using Fields = std::vector<std::array<std::string, 3>>;
  const Fields passThrough = {{"amount", "LONG", "INPUT_DATASET:ds1:amount"},
                              {"amount2", "LONG", "CALCULATOR:calc:amount2:[amount]*2"},
                              {"city", "STRING", "INPUT_DATASET:ds1:city"},
                              {"城市", "STRING", "CALCULATOR:calc:城市:TRIM([city])"}};
  // Covers what a group-by node delivers. When its record gives usable columns, the output holds
  // those; when a part has an unexpected shape, the node passes its sources on, since leaving
  // fields out would hide them from a comparison.
  struct Case {
    const char* what;
    std::string groupBy;
    // Listed in ascending byte order of the names, which puts 城市 after the ASCII ones. The
    // comparison goes element by element, so the order counts.
    Fields want;
  } cases[] = {
      {"grouped by an input column, summing a calculator field",
       R"(,"zoneData":{"row":[{"name":"city","fdType":"STRING","metaType":"DIM"}],
          "metric":[{"name":"amount2","fdType":"LONG","metaType":"METRIC","aggrType":"SUM","alias":"total"}]})",
       {{"city", "STRING", "INPUT_DATASET:ds1:city"}, {"total", "LONG", "GROUP_BY:g:total:SUM(CALCULATOR:calc:amount2:[amount]*2)"}}},
      {"a calculator field as grouping column keeps its origin, also under an alias",
       R"(,"zoneData":{"row":[{"name":"城市","fdType":"STRING","alias":"c"}],
          "metric":[{"name":"amount","fdType":"LONG","aggrType":"MAX"}]})",
       {{"amount", "LONG", "GROUP_BY:g:amount:MAX(INPUT_DATASET:ds1:amount)"}, {"c", "STRING", "CALCULATOR:calc:城市:TRIM([city])"}}},
      // An aggregation's origin names the aggregation and the origin of what it reads.
      {"a grouping column that no source supplies, entries without a name, non-objects",
       R"(,"zoneData":{"row":[{"name":"region","fdType":"STRING"},{"alias":"x"},3],
          "metric":[{"name":"","aggrType":"CNT"},{"name":"amount2","aggrType":"CNT","alias":"n"}]})",
       {{"n", "", "GROUP_BY:g:n:CNT(CALCULATOR:calc:amount2:[amount]*2)"}, {"region", "STRING", "GROUP_BY:g:region"}}},
      {"further dimensions and metrics of the record; a formula dimension originates here",
       R"J(,"zoneData":{"row":[{"name":"city"}]},"newDim":[{"name":"amount","formula":"[amount]/10"}],
          "newMetric":[{"name":"amount2","aggrType":"AVG","alias":"avg2"}],
          "newCalculationField":[{"name":"ratio","formula":"SUM([amount])/COUNT([city])","isAggregated":true}])J",
       {{"amount", "", "GROUP_BY:g:amount"}, {"avg2", "", "GROUP_BY:g:avg2:AVG(CALCULATOR:calc:amount2:[amount]*2)"}, {"city", "STRING", "INPUT_DATASET:ds1:city"}, {"ratio", "", "GROUP_BY:g:ratio:(SUM([amount])/COUNT([city]))"}}},
      {"null lists add nothing", R"(,"zoneData":{"row":[{"name":"city"}],"metric":null},"newDim":null)", {{"city", "STRING", "INPUT_DATASET:ds1:city"}}},
      {"its own fields win over its zone data",
       R"(,"fields":[{"name":"k","type":"INT"}],"zoneData":{"row":[{"name":"city"}]})",
       {{"k", "INT", "GROUP_BY:g:k"}}},
      {"no zone data: passes its sources on", "", passThrough},
      {"zone data of another kind", R"(,"zoneData":[{"name":"city"}])", passThrough},
      {"a zone list that is no list", R"(,"zoneData":{"row":{"name":"city"}})", passThrough},
      {"a further list that is no list", R"(,"zoneData":{"row":[{"name":"city"}]},"newMetric":"amount")",
       passThrough},
      {"columns made of data values", R"(,"zoneData":{"row":[{"name":"city"}],"column":[{"name":"amount"}]})",
       passThrough},
      {"nothing to group or aggregate", R"(,"zoneData":{"row":[],"metric":[{"aggrType":"SUM"}]})", passThrough},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new resolver per case, as each case has its own flow.
    flowSchemaResolver r(GroupByFlow(c.groupBy));
    Fields got;
    for (const auto& [name, f] : r.outputSchema("out")) {
      // The key and the name stored in the field must agree, also after an alias has replaced the
      // original name.
      EXPECT_EQ(f.name, name);
      got.push_back({name, f.fieldType, f.sourceSignature});
    }
    EXPECT_EQ(got, c.want);
  }

  // The first case again, for the labels: an aggregated column is labelled with the group-by node,
  // while a grouping column keeps the label of the input it came from.
  flowSchemaResolver r(GroupByFlow(cases[0].groupBy));
  EXPECT_EQ(r.schemaForNode("g").at("total").sourceLabel, "GROUP_BY g.total");
  EXPECT_EQ(r.schemaForNode("g").at("city").sourceLabel, "输入数据集 ds1.city");
}

// c1 reads from c2, and c2 reads from c1 and from "in". The walk has to stop when it meets a node
// it is already resolving, yet still go on to that node's other sources.
TEST(SchemaResolver, CyclesTerminate) {
  flowSchemaResolver r(Flow());
  fieldSet c1 = r.schemaForNode("c1");
  EXPECT_EQ(c1.count("金额"), 1u);  // through c2's second source
  // The same resolver is asked again from the other side of the cycle, so a result cut short
  // during the first walk must not be missing the input's field here.
  EXPECT_EQ(r.schemaForNode("c2").count("金额"), 1u);
}

}  // namespace
}  // namespace drovan::commands
