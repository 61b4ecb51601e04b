// move through the program, against the fake companion.
#include "internal/commands/program/program.h"

namespace drovan::testprogram {
namespace {

using testtools::Answer;
using testtools::FakeKestrum;

// Follows move through its steps: read the three directory trees to check the target, read each
// flow for its name, post the move, and read the flows back when the reply is an error. Each test
// queues answers on the fake first, and a second answer for the same flow stands for its state
// after the move. Standard output carries the result or the dry-run request; progress, warnings
// and errors go to standard error. In the trees, "target" and "old" are ETL directories and
// "dsdir" belongs to DATA_SET only.
const char kETLTree[] = R"({"response":{"id":"root","contents":[{"id":"target","name":"目标"},{"id":"old"}]}})";
const char kDataSetTree[] = R"({"id":"dsroot","contents":[{"id":"dsdir"}]})";

// Call this before RunDrovan in tests that leave the directory check on. The ETL tree comes
// wrapped in "response" and the DATA_SET tree bare, so both shapes are read. With --skip-dir-check
// these answers simply stay unused.
void AnswerTrees(FakeKestrum& fake) {
  fake.On("GET", "/api/directory/ETL/authorized-tree", Answer::Ok(kETLTree))
      .On("GET", "/api/directory/DATA_SET/authorized-tree", Answer::Ok(kDataSetTree))
      .On("GET", "/api/directory/MASTER_FLOW/authorized-tree", Answer::Ok("{}"));
}

TEST(Move, DryRunReadsTreesAndFlowsAndPrintsTheRequest) {
  FakeKestrum fake;
  AnswerTrees(fake);
  // One flow is wrapped in "response" and the other in "data". The second has an empty
  // dataFlowName, so its id b/1 takes the place of the name in the printed request.
  fake.On("GET", "/api/etl/a", Answer::Ok(R"({"response":{"dataFlowId":"a","name":"流<A>","parentDirId":"old"}})"))
      .On("GET", "/api/etl/b%2F1", Answer::Ok(R"({"data":{"dataFlowId":"b/1","dataFlowName":"","parentDirId":"old"}})"));
  // Ids are trimmed and then deduplicated: " a " and "a" become one flow, read once. " target " is
  // trimmed too.
  Ran r = RunDrovan(fake, {"move", " a ", "a", "b/1", "--dir-id", " target ", "--dry-run"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, kNotice);
  // The id b/1 stands unescaped in the body, while the path used to read it has b%2F1.
  EXPECT_EQ(r.out,
            "{\n"
            "  \"body\": {\n"
            "    \"dataFlowIds\": [\n      \"a\",\n      \"b/1\"\n    ],\n"
            "    \"dataFlowNames\": [\n      \"流\\u003cA\\u003e\",\n      \"b/1\"\n    ],\n"
            "    \"parentDirId\": \"target\"\n"
            "  },\n"
            "  \"method\": \"POST\",\n"
            "  \"path\": \"/api/etl/move\"\n"
            "}\n");
  // The list ends with the flow reads: a dry run never posts the move.
  EXPECT_EQ(Requests(fake), (std::vector<std::string>{"GET /api/directory/ETL/authorized-tree",
                                                      "GET /api/directory/DATA_SET/authorized-tree",
                                                      "GET /api/directory/MASTER_FLOW/authorized-tree",
                                                      "GET /api/etl/a", "GET /api/etl/b%2F1"}));
}

TEST(Move, TargetChecks) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
    size_t requests;
  };
  // A blank target is refused with no request at all. A DATA_SET directory is recognised after the
  // three tree reads and before any flow is read. With the check skipped, the same target passes
  // and the single request is the read of flow a.
  const Case cases[] = {
      {{"move", "a", "--dir-id", "  "}, "必须通过 --dir-id 指定目标 ETL 目录 ID", 0},
      {{"move", "a", "-d", "dsdir"},
       "--dir-id=dsdir 属于 DATA_SET 目录树，不属于 ETL 目录树；lumeno ETL 所在目录 使用 kestrum etl tree，"
       "输出数据集目录 使用 kestrum ds tree",
       3},
      {{"move", "a", "-d", "dsdir", "--skip-dir-check", "--dry-run"}, "", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    FakeKestrum fake;
    AnswerTrees(fake);
    fake.On("GET", "/api/etl/a", Answer::Ok(R"({"dataFlowId":"a","name":"A","parentDirId":"old"})"));
    Ran r = RunDrovan(fake, c.args);
    EXPECT_EQ(r.status, c.error.empty() ? 0 : 1);
    // The notice is expected in each case, even the one that sends no request.
    EXPECT_EQ(r.err, kNotice + (c.error.empty() ? "" : "Error: " + c.error + "\n"));
    EXPECT_EQ(Requests(fake).size(), c.requests);
  }
}

TEST(Move, MovesAndConfirmsAFailedMoveByReadingBack) {
  // The client's own "Error: " prefix is dropped when its text is put into drovan's message.
  const std::string failure = "CLI fetch 失败 (POST /api/etl/move): gateway timeout";
  struct Case {
    std::string name;
    std::vector<std::string> ids;
    Answer move;
    std::vector<std::string> readBack;  // parentDirId of each flow after the move
    int status;
    std::string out, err;
  };
  // A single flow gets its own link as well as the directory's; several flows get the directory
  // link only. An empty reply counts as an error, like a failed call, and the read-back then
  // decides: both flows in target give status 0 with a warning, while b still in old gives status
  // 1 and names b.
  const Case cases[] = {
      {"one flow",
       {"a"},
       Answer::Ok("{}"),
       {},
       0,
       "✓ ETL a 已移动到目录 target\n  链接: " + kBaseURL + "/data-flow/a/details/datasets\n  目录链接: " + kBaseURL +
           "/data-center/data-flow/target\n",
       ""},
      {"several flows, an empty reply confirmed by reading back",
       {"a", "b"},
       Answer::Ok(""),
       {"target", "target"},
       0,
       "✓ 2 个 ETL 已移动到目录 target\n  目录链接: " + kBaseURL + "/data-center/data-flow/target\n",
       "警告: /api/etl/move 返回错误，但读回确认移动已生效: 无法解析 JSON 响应（响应为空）\n"},
      {"failed but moved",
       {"a", "b"},
       Answer::Fail("Error: gateway timeout\n"),
       {"target", "target"},
       0,
       "✓ 2 个 ETL 已移动到目录 target\n  目录链接: " + kBaseURL + "/data-center/data-flow/target\n",
       "警告: /api/etl/move 返回错误，但读回确认移动已生效: " + failure + "\n"},
      {"failed and not moved",
       {"a", "b"},
       Answer::Fail("Error: gateway timeout\n"),
       {"target", "old"},
       1,
       "",
       "Error: 移动 ETL 失败: " + failure + "；读回确认也未通过: ETL b 当前 parentDirId=\"old\"，期望 \"target\"\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeKestrum fake;
    AnswerTrees(fake);
    for (size_t i = 0; i < c.ids.size(); ++i) {
      const std::string& id = c.ids[i];
      // The answer for the read before the move. The name is "N" plus the id, so flow a is called
      // Na.
      fake.On("GET", "/api/etl/" + id, Answer::Ok(R"({"dataFlowId":")" + id + R"(","name":"N)" + id + R"(","parentDirId":"old"})"));
      if (!c.readBack.empty()) {
        // The answer for the read-back. It must be added after the one above, because answers for
        // one route are used in order.
        fake.On("GET", "/api/etl/" + id, Answer::Ok(R"({"dataFlowId":")" + id + R"(","name":"N","parentDirId":")" + c.readBack[i] + R"("})"));
      }
    }
    fake.On("POST", "/api/etl/move", c.move);
    std::vector<std::string> args{"move"};
    args.insert(args.end(), c.ids.begin(), c.ids.end());
    args.insert(args.end(), {"--dir-id", "target"});
    Ran r = RunDrovan(fake, args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, kNotice + "正在移动 " + std::to_string(c.ids.size()) + " 个 ETL 到目录 target ...\n" + c.err);
    // These names can only come from the reads before the move, and they must stand in the same
    // order as the ids.
    std::string names = c.ids.size() == 1 ? R"(["Na"])" : R"(["Na","Nb"])";
    std::string ids = c.ids.size() == 1 ? R"(["a"])" : R"(["a","b"])";
    EXPECT_EQ(BodyOf(fake, "POST /api/etl/move"),
              R"({"dataFlowIds":)" + ids + R"(,"dataFlowNames":)" + names + R"(,"parentDirId":"target"})");
  }
}

TEST(Move, AnUnreadableFlowStopsBeforeTheMove) {
  FakeKestrum fake;
  AnswerTrees(fake);
  // Flow b gets no answer here: the run has to stop at a, so b is neither read nor moved.
  fake.On("GET", "/api/etl/a", Answer::Fail("Error: not found\n"));
  Ran r = RunDrovan(fake, {"move", "a", "b", "--dir-id", "target"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, kNotice + "Error: 移动预检失败: 无法读取 ETL a: CLI fetch 失败 (GET /api/etl/a): not found\n");
  EXPECT_EQ(Requests(fake).back(), "GET /api/etl/a");
}

TEST(Move, ReadsWithoutAFlowAreRefused) {
  // The call itself succeeds, but the body holds no flow. Taking it for one would leave the move
  // without a name or a current directory to compare.
  const std::string errorBody = R"({"code":500,"success":false,"message":"internal error","data":null})";
  const std::string refused = "响应不是 ETL 数据（平台消息: internal error）: " + errorBody;
  struct Case {
    std::string name;
    std::vector<Answer> reads;  // of GET /api/etl/a, in order
    bool posted;
    std::string error;
  };
  // The platform's message is quoted when the body has one; a bare null is shown as it is. In the
  // last case the first read is good, so the move is posted and the error body turns up only on
  // reading back.
  const Case cases[] = {
      {"before the move", {Answer::Ok(errorBody)}, false, "Error: 移动预检失败: 无法读取 ETL a: " + refused + "\n"},
      {"null before the move", {Answer::Ok("null")}, false, "Error: 移动预检失败: 无法读取 ETL a: 响应不是 ETL 数据: null\n"},
      {"when reading back",
       {Answer::Ok(R"({"dataFlowId":"a","name":"A","parentDirId":"old"})"), Answer::Ok(errorBody)},
       true,
       "Error: 移动 ETL 失败: CLI fetch 失败 (POST /api/etl/move): gateway timeout；读回确认也未通过: 读取 ETL a 失败: " +
           refused + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeKestrum fake;
    AnswerTrees(fake);
    for (const Answer& a : c.reads) fake.On("GET", "/api/etl/a", a);
    // Queued even where no move is expected, so that the check on the body below rests on what the
    // program sent.
    fake.On("POST", "/api/etl/move", Answer::Fail("Error: gateway timeout\n"));
    Ran r = RunDrovan(fake, {"move", "a", "--dir-id", "target"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // Searched for, not compared whole, because the last case also prints a progress line between
    // the notice and the error.
    EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
    EXPECT_EQ(BodyOf(fake, "POST /api/etl/move") != "<none>", c.posted);
  }
}

}  // namespace
}  // namespace drovan::testprogram
