#include "internal/commands/saveimpact/bindings.h"

#include <gtest/gtest.h>

namespace drovan::commands {
namespace {

json::Value J(const char* t) { return json::Parse(t).value(); }

TEST(OutputBindings, ReadFromActionsOrMeta) {
  json::Value flow = J(R"({"actions":[],"meta":[{"id":"o","type":"OUTPUT_DATASET"}]})");
  EXPECT_TRUE(collectOutputBindings(flow).empty());

  flow = J(R"({"meta":[
    {"id":"o1","type":"OUTPUT_DATASET","dsId":"","dataSourceDsId":"ds9","outputDsName":" 销售 ",
     "dataSource":{"dsId":"dsX","name":"销售","parentDirId":"p2"}},
    {"id":"o2","type":"OUTPUT_DATASET","dsId":7,"dataSource":"x"},
    {"id":"i","type":"INCREMENT_OUTPUT_DATASET"}]})");
  std::vector<outputBinding> b = collectOutputBindings(flow);
  ASSERT_EQ(b.size(), 2u);
  EXPECT_EQ(b[0].dsID, "ds9");
  EXPECT_EQ(b[0].parentDirID, "p2");
  EXPECT_EQ(b[0].existingDsName(), "销售");
  EXPECT_EQ(b[0].plannedDsName(), " 销售 ");
  EXPECT_EQ(b[0].existingLocationKey(), b[0].plannedLocationKey());
  EXPECT_EQ(b[0].plannedLocationKey(), std::string("p2\0销售", 9));
  EXPECT_EQ(b[1].dsID, "");
  EXPECT_EQ(b[1].plannedLocationKey(), std::string(1, '\0'));
}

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
  fieldSet in = r.schemaForNode("in");
  EXPECT_EQ(in.at("金额").sourceSignature, "INPUT_DATASET:ds1:金额");
  EXPECT_EQ(in.at("金额").sourceLabel, "输入数据集 ds1.金额");
  EXPECT_EQ(in.at("金额").fieldType, "DECIMAL");
  EXPECT_EQ(r.schemaForNode("in2").at("客户").sourceSignature, "INPUT_DATASET:in2:客户");

  fieldSet calc = r.schemaForNode("calc");
  EXPECT_EQ(calc.at("x2").sourceSignature, "CALCULATOR:calc:x2:[金额]*2");
  EXPECT_EQ(calc.at("x2").sourceLabel, "计算节点 calc.x2");
  EXPECT_EQ(calc.at("k").sourceSignature, "CALCULATOR:calc:k:1");  // replaces the input's k
  EXPECT_EQ(calc.at("金额").sourceSignature, "INPUT_DATASET:ds1:金额");

  fieldSet sel = r.schemaForNode("sel");
  ASSERT_EQ(sel.size(), 2u);
  EXPECT_EQ(sel.at("total").sourceSignature, "INPUT_DATASET:ds1:金额");
  EXPECT_EQ(sel.at("total").fieldType, "DECIMAL");
  EXPECT_EQ(sel.at("new").sourceSignature, "SELECT_COLUMNS:sel:new");
  EXPECT_EQ(sel.at("new").fieldType, "STRING");
  EXPECT_EQ(r.schemaForNode("all").size(), calc.size());

  fieldSet out = r.outputSchema("out");
  EXPECT_EQ(out.size(), 3u);  // 客户, total, new
  EXPECT_EQ(r.schemaForNode("j").at("a").sourceSignature, "JOIN_DATA:j:a");
  EXPECT_TRUE(r.schemaForNode("nope").empty());
}

TEST(SchemaResolver, CyclesTerminate) {
  flowSchemaResolver r(Flow());
  fieldSet c1 = r.schemaForNode("c1");
  EXPECT_EQ(c1.count("金额"), 1u);  // through c2's second source
  EXPECT_EQ(r.schemaForNode("c2").count("金额"), 1u);
}

}  // namespace
}  // namespace drovan::commands
