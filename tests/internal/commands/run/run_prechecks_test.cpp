// The advisory checks before a run: failed upstream datasets and join key types.
#include <gtest/gtest.h>

#include <algorithm>

#include "run_fixture.h"

namespace drovan::commands {
namespace {

using Strings = std::vector<std::string>;

// Calls value() on the parse result without checking it, so the text passed in must be valid JSON.
json::Value J(const std::string& t) { return json::Parse(t).value(); }

// Counts newline characters, so an unterminated last line is not counted and an empty leading line
// is.
long Lines(const std::string& text) { return std::count(text.begin(), text.end(), '\n'); }

TEST(FailedDatasetStatus, Table) {
  // Accepted forms are the bare words in either case, surrounding spaces, FAILED_ at the start and
  // _FAILED at the end.
  for (const char* s : {"failed", "Fail", "error", "刷新失败", "FAILED_PARTIAL", "SYNC_FAILED", "  FAILED  ", "ERROR"}) {
    EXPECT_TRUE(isFailedDatasetStatus(s)) << s;
  }
  // A mere substring is not enough: FAILURE, FAILEDX and X_FAILED_Y contain a failure word but do
  // not count, and a blank status is not a failure.
  for (const char* s : {"FAILURE", "ERRORED", "", "   ", "FINISHED", "FAILEDX", "X_FAILED_Y", "_FAIL"}) {
    EXPECT_FALSE(isFailedDatasetStatus(s)) << s;
  }
}

TEST(InputDatasetIDs, DistinctNonEmptyInOrder) {
  // Ids are trimmed before duplicates are dropped, so " d1 " and "d1" give one entry. An empty
  // dsId falls through to dataSourceId, while the string "x", the numeric dsId and the empty
  // object add nothing.
  EXPECT_EQ(extractInputDatasetIDs(J(R"({"inputs":[{"dsId":" d1 "},{"inputDsId":"d2"},"x",{"dsId":"d1"},
                                     {"dsId":"","dataSourceId":"d3"},{"id":"d4"},{"dsId":5},{}]})")),
            (Strings{"d1", "d2", "d3", "d4"}));
  // An inputs value that is an object instead of an array is treated like a missing one.
  EXPECT_TRUE(extractInputDatasetIDs(J(R"({"inputs":{"dsId":"d1"}})")).empty());
  EXPECT_TRUE(extractInputDatasetIDs(J(R"({})")).empty());
}

class Prechecks : public RunFixture {};

TEST_F(Prechecks, FailedUpstreamBlockListsFailedDatasetsOnce) {
  // Two of the four distinct datasets count as failed. For d2 the blank taskStatus is passed over
  // in favour of status, and with no name in its reply it is listed as <未命名>. FAILURE on d3 is not
  // a failed status.
  fake->On("GET", "/api/etl/f1/edit",
           Answer::Ok(R"({"response":{"dataFlowId":"f1","inputs":[{"dsId":"d1"},{"inputDsId":"d2"},{"dsId":"d1"},{"dsId":"d3"},{"dsId":"d4"}]}})"))
      .On("GET", "/api/data-source/d1", Answer::Ok(R"({"response":{"name":"订单","taskStatus":"FAILED_PARTIAL"}})"))
      .On("GET", "/api/data-source/d2", Answer::Ok(R"({"taskStatus":" ","status":"刷新失败"})"))
      .On("GET", "/api/data-source/d3", Answer::Ok(R"({"name":"客户","status":"FAILURE"})"))
      .On("GET", "/api/data-source/d4", Answer::Ok(R"({"showName":"库存","lastTaskStatus":"FINISHED"})"));
  ASSERT_TRUE(warnFailedUpstreamDatasets(*client, "f1", err).ok());
  EXPECT_EQ(err.str(),
            "警告: 发现 2 个直接上游数据集处于失败态，当前 ETL 可能因上游未成功刷新而继续失败。\n"
            "  - dsId: d1, 名称: 订单, 状态: FAILED_PARTIAL\n"
            "  - dsId: d2, 名称: <未命名>, 状态: 刷新失败\n"
            "建议先刷新上游数据集或修复上游 ETL，再运行当前 ETL。\n");
  // Every distinct dataset is read once, in input order; the second d1 causes no further request.
  EXPECT_EQ(Requests(), (Strings{"GET /api/etl/f1/edit", "GET /api/data-source/d1", "GET /api/data-source/d2",
                                 "GET /api/data-source/d3", "GET /api/data-source/d4"}));
}

TEST_F(Prechecks, FailedDatasetReadEndsTheCheckWithoutWriting) {
  // The first dataset is already known to have failed when the read of d2 breaks. Because the
  // block is written only after all reads succeed, that finding is dropped with the error.
  fake->On("GET", "/api/etl/f1/edit", Answer::Ok(R"({"dataFlowId":"f1","inputs":[{"dsId":"d1"},{"dsId":"d2"},{"dsId":"d3"}]})"))
      .On("GET", "/api/data-source/d1", Answer::Ok(R"({"status":"FAILED"})"))
      .On("GET", "/api/data-source/d2", Answer::Fail("Error: 无权限"));
  Error e = warnFailedUpstreamDatasets(*client, "f1", err);
  ASSERT_TRUE(e);
  EXPECT_NE(e.Text().find("无权限"), std::string::npos);
  EXPECT_EQ(err.str(), "");
  // The flow, d1 and d2 make three requests; d3 is not asked for after the failure.
  EXPECT_EQ(Requests().size(), 3u);
}

TEST_F(Prechecks, NoInputsNoDatasetRequestNoBlock) {
  fake->On("GET", "/api/etl/f1/edit", Answer::Ok(R"({"response":{"dataFlowId":"f1","name":"x"}})"));
  ASSERT_TRUE(warnFailedUpstreamDatasets(*client, "f1", err).ok());
  EXPECT_EQ(err.str(), "");
  EXPECT_EQ(Requests(), (Strings{"GET /api/etl/f1/edit"}));
}

TEST(JoinCheckDocument, CopiesInputsAndActionsOnly) {
  // The actions are stored under the key "meta" in the result, so [2] replaces the flow's own meta
  // [3].
  EXPECT_EQ(exportedForLintFromServerETL(J(R"({"name":"n","inputs":[1],"actions":[2],"meta":[3]})")),
            J(R"({"inputs":[1],"meta":[2]})"));
  // Only arrays are copied. With an object in actions, the flow's own meta array is used instead.
  EXPECT_EQ(exportedForLintFromServerETL(J(R"({"inputs":{},"actions":{},"meta":[3]})")), J(R"({"meta":[3]})"));
  EXPECT_EQ(exportedForLintFromServerETL(J(R"({"actions":null})")), J(R"({})"));
}

// A stored flow joining two datasets on k; the platform says k is LONG on
// one side and STRING on the other.
const char kJoinFlow[] = R"({"response":{"inputs":[{"dsId":"da"},{"dsId":"db"}],"actions":[
  {"id":"id_a","type":"INPUT_DATASET","inputDsId":"da"},
  {"id":"id_b","type":"INPUT_DATASET","inputDsId":"db"},
  {"id":"id_j","name":"关联","type":"JOIN_DATA","sources":["id_a","id_b"],
   "dataFusion":{"columnFuses":[{"leftKey":"id_a","rightKey":"id_b","predicates":[{"leftColumn":"k","rightColumn":"k"}]}]}}]}})";

TEST_F(Prechecks, JoinKeyHintsFromTheStoredFlowWithServerSchemas) {
  // The stored flow holds no column types, so they come from the two dataset reads: id_a leads to
  // da, where k is LONG, and id_b to db, where k is STRING.
  fake->On("GET", "/api/etl/f1/edit", Answer::Ok(kJoinFlow))
      .On("GET", "/api/data-source/da", Answer::Ok(R"({"columns":[{"name":"k","fdType":"LONG"}]})"))
      .On("GET", "/api/data-source/db", Answer::Ok(R"({"columns":[{"name":"k","fdType":"STRING"}]})"));
  printJoinTypeWarningsBeforeRun(*client, "f1", false, err);
  EXPECT_EQ(err.str().rfind("\n运行前 JOIN 键类型检查提示：\n[WARN] 节点 关联 (id_j): JOIN 键类型不一致: k(LONG) = k(STRING)。", 0),
            0u)
      << err.str();
  // The three newlines are the empty line before the heading, the heading and a single warning
  // line.
  EXPECT_EQ(Lines(err.str()), 3);
}

// The check reports its own failure as text and returns nothing, so it cannot stop the run. An
// empty edit field makes the request itself fail, while "<html>" is a successful call whose body
// is not JSON.
TEST_F(Prechecks, JoinCheckFailuresBecomeOneWarningLine) {
  struct Case {
    std::string edit;
    std::string want;
  } cases[] = {
      {"", "警告: JOIN 键类型检查失败，继续触发 ETL: CLI "},
      {"<html>", "警告: JOIN 键类型检查失败，继续触发 ETL: 解析 ETL edit 响应失败: 无法解析 JSON 响应（响应内容: \"<html>\"）\n"},
  };
  for (const Case& c : cases) {
    // Drops the answers and the text captured in the previous case, which would otherwise spoil
    // the line count.
    Fresh();
    fake->On("GET", "/api/etl/f1/edit", c.edit.empty() ? Answer::Fail("Error: ETL(f1) 不存在") : Answer::Ok(c.edit));
    printJoinTypeWarningsBeforeRun(*client, "f1", false, err);
    EXPECT_EQ(err.str().rfind(c.want, 0), 0u) << err.str();
    EXPECT_EQ(Lines(err.str()), 1) << err.str();
  }
}

TEST_F(Prechecks, SkippedJoinCheckMakesNoRequest) {
  // The true argument skips the check before the flow is even read, which is why no answer is set
  // up.
  printJoinTypeWarningsBeforeRun(*client, "f1", true, err);
  EXPECT_TRUE(Requests().empty());
  EXPECT_EQ(err.str(), "");
}

}  // namespace
}  // namespace drovan::commands
