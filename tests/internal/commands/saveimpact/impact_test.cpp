/*
 * Compares two versions of a flow, the one the server holds and the payload about to be saved, and
 * checks which differences are reported as risks. Small builders turn node text into parsed flows;
 * the classifier looks at output bindings, while the schema diagnosis follows fields from the
 * inputs to a bound output. buildSaveImpactReport gathers the findings into one report with counts
 * and a risk level. That report can then be relaxed by the explicit override, extended with
 * downstream card counts through a client, and written as text or JSON.
 */
#include "internal/commands/saveimpact/impact.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace drovan::commands {
namespace {

// A text that does not parse fails the test without ending it: the caller goes on with a default
// value, and the text is printed with the failure.
json::Value J(const std::string& t) {
  auto r = json::Parse(t);
  EXPECT_TRUE(r.ok()) << t;
  return r.ok() ? *r : json::Value();
}

// `extra` holds raw JSON members without a leading comma. The comma is added when there is
// something to separate, so Out("o1", "") gives {"id":"o1","type":"OUTPUT_DATASET"}.
std::string Out(const char* id, const char* extra) {
  return std::string(R"({"id":")") + id + R"(","type":"OUTPUT_DATASET")" + (*extra ? "," : "") + extra + "}";
}
// Takes nodes that are already JSON text, so results of Out can be mixed with nodes written by
// hand. An empty list gives {"actions":[]}.
json::Value Flow(std::initializer_list<std::string> outs) {
  std::string s = R"({"actions":[)";
  bool first = true;
  for (const auto& o : outs) {
    s += (first ? "" : ",") + o;
    first = false;
  }
  return J(s + "]}");
}

// Flags are appended to `allow` in step with the messages, and the vector is not cleared here. A
// test that uses it twice has to clear it in between.
std::vector<std::string> Messages(const std::vector<outputBindingRisk>& risks, std::vector<bool>* allow = nullptr) {
  std::vector<std::string> out;
  for (const auto& r : risks) {
    out.push_back(r.message);
    if (allow) allow->push_back(r.allowReplacement);
  }
  return out;
}

TEST(RiskRules, LostBindingAndNameMismatch) {
  json::Value base = Flow({Out("o1", R"("dsId":"ds1","outputDsName":"销售","parentDirId":"d")")});
  // The node keeps its id, name and directory and loses just the dsId. Keeping the id is not
  // enough to keep the binding, because the server would take this as a request for a new dataset
  // of the same name.
  EXPECT_EQ(Messages(classifyOutputDatasetSaveRisks(base, Flow({Out("o1", R"("outputDsName":"销售","parentDirId":"d")")}))),
            std::vector<std::string>{"输出节点 o1 (销售) 在服务端已绑定输出数据集 ds1，但保存 payload 中丢失了 dsId/dataSource 绑定；"
                                     "这会被服务端当作创建同名输出数据集处理"});
  // One trailing blank makes the name a different one: this check compares the text as written,
  // unlike the search for duplicates further down, which ignores outer blanks.
  EXPECT_EQ(Messages(classifyOutputDatasetSaveRisks(base, Flow({Out("o1", R"("dsId":"ds1","outputDsName":"销售 ","parentDirId":"d")")}))),
            std::vector<std::string>{"输出节点 o1 绑定的数据集 ds1 当前名称是 '销售'，但本地 outputDsName 是 '销售 '；如需原地改名，"
                                     "请先用 tamsel dataset rename 后同步 etl.go；如需新建独立输出数据集，请同时更换 OUTPUT_DATASET 节点 id"});
  EXPECT_TRUE(classifyOutputDatasetSaveRisks(base, base).empty());
}

TEST(RiskRules, RecreatedOutputAndRemovedBinding) {
  json::Value base = Flow({Out("o1", R"("dsId":"ds1","outputDsName":"销售","parentDirId":"d")")});
  std::vector<bool> allow;
  // Output o1 comes back as o2 with the same name and directory but no dsId. That is reported
  // twice: o2 collides with the dataset bound to o1, and o1 itself is gone from the payload.
  auto risks = Messages(classifyOutputDatasetSaveRisks(base, Flow({Out("o2", R"("outputDsName":"销售","parentDirId":"d")")})), &allow);
  EXPECT_EQ(risks, (std::vector<std::string>{
                       "输出节点 o2 计划创建输出数据集 '销售'，但服务端当前输出节点 o1 已在同一目录绑定同名数据集 ds1",
                       "服务端已绑定输出节点 o1（数据集 ds1，名称 '销售'）在保存 payload 中被移除；这不会迁移下游 dsId 引用，"
                       "确需替换时必须显式使用 --allow-output-replacement"}));
  EXPECT_EQ(allow, (std::vector<bool>{true, true}));

  allow.clear();
  // Here o2 is added beside o1 instead of replacing it. The removal message falls away and the
  // collision remains, now marked as not replaceable, since two nodes would claim one place.
  Messages(classifyOutputDatasetSaveRisks(
               base, Flow({Out("o1", R"("dsId":"ds1","outputDsName":"销售","parentDirId":"d")"),
                           Out("o2", R"("outputDsName":"销售","parentDirId":"d")")})),
           &allow);
  EXPECT_EQ(allow, std::vector<bool>{false});  // the bound node is still there

  Report r = buildSaveImpactReport("f", base, Flow({Out("o2", R"("outputDsName":"销售","parentDirId":"d")")}), {});
  EXPECT_TRUE(r.Summary.Blocking);
  EXPECT_EQ(r.Summary.ErrorCount, 2);
  // The override works on replaceable errors: both turn into warnings, so 2 errors become 2
  // warnings and nothing blocks. The risk level stays high, so the reader still sees that
  // downstream references will break.
  Report allowed = allowExplicitOutputReplacement(r);
  EXPECT_FALSE(allowed.Summary.Blocking);
  EXPECT_EQ(allowed.Summary.WarningCount, 2);
  EXPECT_EQ(allowed.Summary.RiskLevel, "high");
  EXPECT_EQ(allowed.Diagnostics[0].Remediation, "已通过 --allow-output-replacement 显式允许；保存后需自行迁移下游 dsId 引用。");
}

TEST(RiskRules, DuplicateUnboundOutputsChain) {
  // Nodes are reported in neighbouring pairs, a with b and b with c, and not a with c, so three
  // equal outputs give two messages. " x" matches "x" because outer blanks are ignored for the
  // comparison, while the message shows the later node's name unchanged. The node without a name
  // is left out.
  auto risks = Messages(classifyOutputDatasetSaveRisks(
      J(R"({"actions":[]})"), Flow({Out("a", R"("outputDsName":"x","parentDirId":"d")"), Out("b", R"("outputDsName":"x","parentDirId":"d")"),
                                    Out("c", R"("outputDsName":" x","parentDirId":"d")"), Out("skip", R"("parentDirId":"d")")})));
  EXPECT_EQ(risks, (std::vector<std::string>{"保存 payload 中存在两个未绑定输出数据集使用同一目录和名称：a 与 b (x)",
                                             "保存 payload 中存在两个未绑定输出数据集使用同一目录和名称：b 与 c ( x)"}));
}

TEST(Report, RiskLevels) {
  // The output takes its fields from the input `in`, so changing the type of column a there, from
  // INTEGER to STRING, reaches the bound dataset ds1 although the output node itself is identical
  // in both flows.
  json::Value base = Flow({Out("o1", R"("dsId":"ds1","outputDsName":"销售","sources":["in"])"),
                           R"({"id":"in","type":"INPUT_DATASET","dsId":"i","fields":[{"name":"a","type":"INTEGER"}]})"});
  json::Value churned = Flow({Out("o1", R"("dsId":"ds1","outputDsName":"销售","sources":["in"])"),
                              R"({"id":"in","type":"INPUT_DATASET","dsId":"i","fields":[{"name":"a","type":"STRING"}]})"});
  EXPECT_EQ(buildSaveImpactReport("f", base, base, {}).Summary.RiskLevel, "none");
  // The fourth argument lists outputs whose node id was repaired before the save. One such record
  // raises the level from none to low even when the two flows are equal.
  EXPECT_EQ(buildSaveImpactReport("f", base, base, {{"o1", "o9", "ds1", "销售"}}).Summary.RiskLevel, "low");
  Report medium = buildSaveImpactReport("f", base, churned, {});
  EXPECT_EQ(medium.Summary.RiskLevel, "medium");
  EXPECT_EQ(medium.Summary.WarningCount, 1);
  EXPECT_FALSE(medium.Summary.Blocking);
  // With no nodes left, the bound output o1 is removed as well, which outweighs the schema warning
  // and gives the highest level used here.
  EXPECT_EQ(buildSaveImpactReport("f", base, Flow({}), {}).Summary.RiskLevel, "high");
}

TEST(Churn, TypeAndSourceChanges) {
  // Varies the type of column a and the dataset behind the input. Column b has no type at all, so
  // it can differ in its source but not in its type.
  auto flow = [](const char* type, const char* ds) {
    return Flow({Out("o", R"("dsId":"ds1","sources":["in"])"),
                 std::string(R"({"id":"in","type":"INPUT_DATASET","dsId":")") + ds + R"(","fields":[{"name":"a","type":")" +
                     type + R"("},{"name":"b"}]})"});
  };
  // An empty type means the type is unknown. Going from unknown to STRING is not counted as a
  // change; otherwise flows without type information would warn about their columns.
  EXPECT_TRUE(diagnoseOutputDatasetSchemaChanges(flow("", "i"), flow("STRING", "i")).empty());
  auto changes = diagnoseOutputDatasetSchemaChanges(flow("INTEGER", "i"), flow("STRING", "j"));
  ASSERT_EQ(changes.size(), 2u);  // a: type and source; b: source only
  EXPECT_EQ(changes[1].fieldName, "b");
  // The message names just the parts that changed, so the word for type must be missing for b.
  EXPECT_EQ(changes[1].message.find("类型"), std::string::npos);
  EXPECT_EQ(changes[0].message,
            "输出节点 o 绑定的数据集 ds1 字段 'a' 发生类型 INTEGER -> STRING，来源 输入数据集 i.a -> 输入数据集 j.a，"
            "服务端可能重建该列 fdId；下游页面卡片若按旧 fdId 引用，保存执行后可能空显");
  // An output that the baseline does not have has no earlier columns to compare with, so nothing
  // is reported.
  EXPECT_TRUE(diagnoseOutputDatasetSchemaChanges(J(R"({"actions":[]})"), flow("STRING", "i")).empty());
}

TEST(Churn, GroupByComparesWhatItPutsOut) {
  // input → calculator (a2, c2) → group-by on c2 summing a2 → bound output.
  auto flow = [](const std::string& a2, const std::string& c2) {
    return Flow({Out("o", R"("dsId":"ds1","sources":["g"])"),
                 R"({"id":"in","type":"INPUT_DATASET","dsId":"i","fields":[{"name":"a"},{"name":"c"}]})",
                 R"({"id":"calc","type":"CALCULATOR","sources":["in"],"formulas":[{"name":"a2","expr":")" + a2 +
                     R"("},{"name":"c2","expr":")" + c2 + R"("}]})",
                 R"({"id":"g","type":"GROUP_BY","sources":["calc"],"zoneData":{"row":[{"name":"c2","fdType":"STRING"}],
                     "metric":[{"name":"a2","fdType":"LONG","aggrType":"SUM","alias":"total"}]}})"});
  };
  EXPECT_TRUE(diagnoseOutputDatasetSchemaChanges(flow("[a]*2", "[c]"), flow("[a]*2", "[c]")).empty());
  // A new formula of the aggregated field changes the aggregation that reaches the output.
  auto summed = diagnoseOutputDatasetSchemaChanges(flow("[a]*2", "[c]"), flow("[a]*3", "[c]"));
  // The aggregated column is reported under its alias, total, and not as a2. The grouping column
  // c2 is unaffected, hence a single change.
  ASSERT_EQ(summed.size(), 1u);
  EXPECT_EQ(summed[0].fieldName, "total");
  // The grouping column reaches it with its own origin.
  auto changes = diagnoseOutputDatasetSchemaChanges(flow("[a]*2", "[c]"), flow("[a]*2", "TRIM([c])"));
  // Changing the grouping formula reports c2 and leaves total alone, although the sums are now
  // taken over different groups: the comparison looks at where a column comes from, not at its
  // values.
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].fieldName, "c2");
}

// Stands in for the HTTP client. It answers calls in the order of `replies`, ignoring what was
// asked, and records each as "METHOD path". A call beyond the prepared replies gets an error, so
// an unexpected request does not look like a success.
struct FakeClient : saveClient {
  // Mutable because Do is const but still has to record the call.
  mutable std::vector<std::string> paths;
  std::vector<Result<std::string>> replies;
  Result<std::string> Do(const std::string& method, const std::string& path, const std::string&) const override {
    paths.push_back(method + " " + path);
    // The path is already stored at this point, so the first call sees size 1 and takes reply 0.
    size_t i = paths.size() - 1;
    return i < replies.size() ? replies[i] : Result<std::string>(Error::New("no reply"));
  }
};

// Two equal churn warnings for one dataset show whether the count is reused, and a third with
// another ID must be left alone. The blank in "ds 1" makes the escaping of the request path
// visible.
Report ChurnReport() {
  diagnostics::Diagnostic d{"save.output_schema_churn_risk", "save_plan", "warning", false};
  d.DatasetID = "ds 1";
  d.Message = "m";
  diagnostics::Diagnostic other = d;
  other.ID = "x";
  return diagnostics::NewReport("save", "f", {d, d, other}, {diagnostics::WithSaveImpact(diagnostics::SaveImpact{})});
}

TEST(Churn, DownstreamCardCountsAreCachedOnSuccessOnly) {
  FakeClient ok;
  ok.replies = {std::string(R"({"data":{"cards":[1,2,3]}})")};
  Report r = ChurnReport();
  enrichSaveImpactReportWithDownstreamRefs(ok, r);
  // One request serves both churn warnings; the second takes the count of 3 from the cache.
  EXPECT_EQ(ok.paths, std::vector<std::string>{"GET /api/data-source/ds%201/cards"});
  EXPECT_EQ(r.Diagnostics[1].Message, "m；当前查询到该数据集下游卡片 3 个");
  EXPECT_EQ(r.Diagnostics[2].Message, "m");
  EXPECT_EQ(r.SaveImpact->OutputSchemaChanges.size(), 2u);

  FakeClient failing;
  // Neither reply gives a usable count: the first is an error, the second has a string where the
  // list of cards should be. A failure is not remembered, so the second warning asks again and two
  // requests are recorded. The message stays as it was.
  failing.replies = {Result<std::string>(Error::New("boom")), std::string(R"({"cards":"x"})")};
  Report r2 = ChurnReport();
  enrichSaveImpactReportWithDownstreamRefs(failing, r2);
  EXPECT_EQ(failing.paths.size(), 2u);
  EXPECT_EQ(r2.Diagnostics[0].Message, "m");
  EXPECT_TRUE(r2.SaveImpact->OutputSchemaChanges.empty());
}

TEST(Output, TextBlockingMessageAndFormats) {
  // Without a SaveImpact there are no counts to show, so the heading stands alone.
  Report empty = diagnostics::NewReport("save", "", {});
  EXPECT_EQ(renderSaveImpactText(empty), "保存影响预检：\n");

  diagnostics::Diagnostic info{"a", "save_plan", "info", false};
  info.Message = "i";
  diagnostics::Diagnostic warn{"b", "save_plan", "warning", false};
  warn.Message = "w";
  diagnostics::Diagnostic e1{"c", "save_plan", "error", true};
  e1.Message = "e1";
  diagnostics::Diagnostic e2 = e1;
  e2.Message = "e2";
  e2.Remediation = "<输出dsId>";
  diagnostics::SaveImpact s;
  s.AddedActions = {"x"};
  s.ChangedActions = {"y"};
  // Node z has no changed parts and gets no line in the text. The count of changed nodes comes
  // from ChangedActions, so it prints 1 although two details are given.
  s.ChangedActionDetails = actionChangeDetails({{"y", "", "", {"sql", "v"}}, {"z", "名", "", {}}});
  s.Placements = {{"etl", "", "流", "d1", "根>子", false, "", ""}};
  Report r = diagnostics::NewReport("save", "f", {info, warn, e1, e2}, {diagnostics::WithSaveImpact(s)});
  // The level reads none despite two errors: in a report put together by hand like this one, the
  // printed level is not worked out from the diagnostics.
  EXPECT_EQ(renderSaveImpactText(r),
            "保存影响预检：\n  新增节点: 1\n  删除节点: 0\n  修改节点: 1\n    · y: sql, v\n  输出绑定变化: 0\n  输出字段风险: 0\n"
            "  风险等级: none\n  落位计划（请与用户确认目录后再保存）:\n    · ETL 本体 '流' → 根>子 (d1)\n  - i\n  - w\n  - e1\n  - e2\n");
  std::string msg = saveImpactBlockingMessage(r);
  // The numbered list holds errors alone, so the info and the warning are absent and e1 starts at
  // 1. The cut at the first empty line separates the list from the advice that follows.
  EXPECT_EQ(msg.substr(0, msg.find("\n\n")), "保存前检查发现输出数据集绑定风险，已停止调用 direct-save：\n  1. e1\n  2. e2");
  const std::string tail = "并显式加 --allow-output-replacement";
  EXPECT_EQ(msg.substr(msg.size() - tail.size()), tail);

  std::ostringstream json, text, bad;
  // The format name is trimmed and compared without regard to case, and an empty one means text.
  EXPECT_TRUE(printSaveImpactReport(json, " JSON ", r).ok());
  EXPECT_NE(json.str().find("\\u003c输出dsId\\u003e"), std::string::npos);
  EXPECT_EQ(json.str().back(), '\n');
  EXPECT_TRUE(printSaveImpactReport(text, "", r).ok());
  EXPECT_EQ(text.str(), renderSaveImpactText(r));
  // The rejected format is quoted exactly as given, capital and blank included, and the stream
  // must stay empty.
  EXPECT_EQ(printSaveImpactReport(bad, "Yaml ", r).Text(), "不支持的输出格式 \"Yaml \"，请使用 text 或 json");
  EXPECT_TRUE(bad.str().empty());
}

}  // namespace
}  // namespace drovan::commands

namespace drovan::commands {
namespace {

// One diagnostic of each kind, written as `save --dry-run --format json` does.
TEST(Report, JSONGoldenWithEveryDiagnosticKind) {
  // Four differences are packed into one pair of flows: column a changes its type under o1, o3
  // with its dataset ds3 disappears, o2 claims the name and directory of o1, which is still there,
  // and the call below adds a repaired binding. The brackets in the name of o3 send the JSON
  // escaping through the comparison too.
  json::Value base = J(R"({"actions":[
    {"id":"in","type":"INPUT_DATASET","dsId":"i","fields":[{"name":"a","type":"INTEGER"}]},
    {"id":"o1","type":"OUTPUT_DATASET","dsId":"ds1","outputDsName":"销售","parentDirId":"d","sources":["in"]},
    {"id":"o3","type":"OUTPUT_DATASET","dsId":"ds3","outputDsName":"旧<表>","parentDirId":"d"}]})");
  json::Value merged = J(R"({"actions":[
    {"id":"in","type":"INPUT_DATASET","dsId":"i","fields":[{"name":"a","type":"STRING"}]},
    {"id":"o1","type":"OUTPUT_DATASET","dsId":"ds1","outputDsName":"销售","parentDirId":"d","sources":["in"]},
    {"id":"o2","type":"OUTPUT_DATASET","outputDsName":"销售","parentDirId":"d"}]})");
  Report r = buildSaveImpactReport("f1", base, merged, {{"o9", "o8", "ds9", "库存"}});
  std::ostringstream out;
  ASSERT_TRUE(printSaveImpactReport(out, "json", r).ok());
  // If the golden file cannot be opened, `want` stays empty and the comparison fails, so a missing
  // fixture cannot pass unnoticed.
  std::ifstream golden(std::string(DROVAN_FIXTURES) + "/commands/save_report.golden.json");
  std::stringstream want;
  want << golden.rdbuf();
  EXPECT_EQ(out.str(), want.str());
}

}  // namespace
}  // namespace drovan::commands
