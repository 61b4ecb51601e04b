// Planning upstream chains.
#include <gtest/gtest.h>

#include "run_fixture.h"

namespace drovan::commands {
namespace {

using Strings = std::vector<std::string>;

// The edit view of a flow reading the given datasets.
Answer flowReading(const std::string& name, const Strings& inputs) {
  // A comma goes before each entry but the first, so dsB and dsA2 become
  // [{"dsId":"dsB"},{"dsId":"dsA2"}] and no inputs give []. Names are pasted in unescaped and must
  // not hold quotes.
  std::string list;
  for (const std::string& ds : inputs) list += std::string(list.empty() ? "" : ",") + R"({"dsId":")" + ds + R"("})";
  return Answer::Ok(R"({"response":{"name":")" + name + R"(","inputs":[)" + list + R"(],"actions":[]}})");
}
// A dataset record naming its producing flow ("" for none).
Answer datasetFrom(const std::string& flowID) {
  // With no model object in the record, the walk up the chain ends at this dataset.
  if (flowID.empty()) return Answer::Ok(R"({"response":{"name":"原始表"}})");
  return Answer::Ok(R"({"response":{"model":{"dataFlowId":")" + flowID + R"("}}})");
}

// Joins id and name into one string per step, so a single comparison covers the order, the ids and
// the names.
Strings Steps(const std::vector<runUpstreamStep>& steps) {
  Strings out;
  for (const auto& s : steps) out.push_back(s.ETLID + ":" + s.Name);
  return out;
}

class UpstreamPlan : public RunFixture {
 protected:
  // A → B → C, and C also reads a second dataset of A's.
  void Chain() {
    // B and C answer inside a response object with a name key, A without that wrapper and with
    // dataFlowName; both shapes must yield a step name. The model of dsRaw2 is a string, not an
    // object, and has to count as no producer.
    fake->On("GET", "/api/etl/C/edit", flowReading("目标", {"dsB", "dsA2", "dsRaw2"}))
        .On("GET", "/api/data-source/dsB", datasetFrom("B"))
        .On("GET", "/api/etl/B/edit", flowReading("中间", {"dsA"}))
        .On("GET", "/api/data-source/dsA", datasetFrom("A"))
        .On("GET", "/api/etl/A/edit", Answer::Ok(R"({"dataFlowId":"A","dataFlowName":"源头","inputs":[{"dsId":"dsRaw"}]})"))
        .On("GET", "/api/data-source/dsRaw", datasetFrom(""))
        .On("GET", "/api/data-source/dsA2", datasetFrom("A"))
        .On("GET", "/api/data-source/dsRaw2", Answer::Ok(R"({"model":"x"})"));
  }
};

TEST_F(UpstreamPlan, ProducersFirstDepthFirstSharedOnce) {
  Chain();
  // The blanks around C must be cut off before the id goes into a path: the first request below is
  // /api/etl/C/edit.
  auto plan = buildRunUpstreamPlan(*client, " C ");
  ASSERT_TRUE(plan.ok()) << plan.error().Text();
  EXPECT_EQ(Steps(*plan), (Strings{"A:源头", "B:中间", "C:目标"}));
  // The walk finishes everything behind dsB before it turns to dsA2. That dataset leads to A
  // again, but A is already planned, so its edit view is not read a second time.
  EXPECT_EQ(Requests(), (Strings{"GET /api/etl/C/edit", "GET /api/data-source/dsB", "GET /api/etl/B/edit",
                                 "GET /api/data-source/dsA", "GET /api/etl/A/edit", "GET /api/data-source/dsRaw",
                                 "GET /api/data-source/dsA2", "GET /api/data-source/dsRaw2"}));
  printRunUpstreamPlan(out, *plan);
  EXPECT_EQ(out.str(), "run-upstream 执行计划:\n  1. 源头 (A)\n  2. 中间 (B)\n  3. 目标 (C)\n");
}

TEST_F(UpstreamPlan, TargetWithoutProducersIsOneStepNamedByItsID) {
  // The reply carries an id but no name, so the step falls back to the id as its name.
  fake->On("GET", "/api/etl/C/edit", Answer::Ok(R"({"dataFlowId":"C","inputs":[]})"));
  auto plan = buildRunUpstreamPlan(*client, "C");
  ASSERT_TRUE(plan.ok()) << plan.error().Text();
  EXPECT_EQ(Steps(*plan), (Strings{"C:C"}));
}

TEST_F(UpstreamPlan, Failures) {
  struct Case {
    std::string name;
    std::function<void(FakeKestrum&)> setup;
    std::string want;  // prefix of the error
  } cases[] = {
      {"cycle between two flows",
       [](FakeKestrum& f) {
         // A is still being walked when B's input dsA leads back to it; the error names the flow
         // that was met again.
         f.On("GET", "/api/etl/A/edit", flowReading("a", {"dsB"}))
             .On("GET", "/api/data-source/dsB", datasetFrom("B"))
             .On("GET", "/api/etl/B/edit", flowReading("b", {"dsA"}))
             .On("GET", "/api/data-source/dsA", datasetFrom("A"));
       },
       "发现 ETL 上游循环依赖: A"},
      {"flow reading its own output",
       [](FakeKestrum& f) {
         f.On("GET", "/api/etl/A/edit", flowReading("a", {"dsA"})).On("GET", "/api/data-source/dsA", datasetFrom("A"));
       },
       "发现 ETL 上游循环依赖: A"},
      {"unreadable dataset",
       [](FakeKestrum& f) {
         f.On("GET", "/api/etl/A/edit", flowReading("a", {"dsX"}))
             .On("GET", "/api/data-source/dsX", Answer::Fail("Error: 不存在"));
       },
       "读取数据集 dsX 失败: CLI "},
      {"dataset reply no JSON",
       [](FakeKestrum& f) {
         f.On("GET", "/api/etl/A/edit", flowReading("a", {"dsX"})).On("GET", "/api/data-source/dsX", Answer::Ok("oops"));
       },
       "解析数据集 dsX 失败: 无法解析 JSON 响应（响应内容: \"oops\"）"},
      {"unreadable producer",
       [](FakeKestrum& f) {
         f.On("GET", "/api/etl/A/edit", flowReading("a", {"dsB"}))
             .On("GET", "/api/data-source/dsB", datasetFrom("B"))
             .On("GET", "/api/etl/B/edit", Answer::Fail("Error: 没有权限"));
       },
       "读取 ETL B 失败: CLI "},
      {"flow reply no JSON",
       [](FakeKestrum& f) { f.On("GET", "/api/etl/A/edit", Answer::Ok("[]")); }, "解析 ETL A 失败: 无法解析 JSON 响应（响应内容: \"[]\"）"},
  };
  // The last case answers with valid JSON that is an array. A flow reply has to be an object, so
  // this too is reported as unparseable.
  for (const Case& c : cases) {
    Fresh();
    c.setup(*fake);
    auto plan = buildRunUpstreamPlan(*client, "A");
    ASSERT_FALSE(plan.ok()) << c.name;
    // rfind from position 0 can match only at the very start, which makes this a prefix test.
    // Wants ending in "CLI " leave the rest of the client's message open.
    EXPECT_EQ(plan.error().Text().rfind(c.want, 0), 0u) << c.name << ": " << plan.error().Text();
  }
}

}  // namespace
}  // namespace drovan::commands
