// How move, schedule and run judge the platform's reply to their change
// request, through the program, against the fake companion: one rule for
// the three of them (and save).
#include "internal/commands/program/program.h"

namespace drovan::testprogram {
namespace {

using testtools::Answer;
using testtools::FakeKestrum;

// Holds one table of replies that move, schedule and run must all judge alike, though each reacts
// in its own way. Every reply arrives through a client call that succeeded, so only its body can
// reveal a failure. move reads the flow back before deciding, schedule fails at once, and run
// reports a reply that is not JSON separately from a refusal. Each test adds its command's own
// prefix to the failure text kept here.
struct Shape {
  std::string name;
  std::string reply;
  std::string failure;  // what the judge reports; empty: the reply is accepted
  bool json = true;     // the reply is a JSON object
};

// The message is looked for at the top level and inside "response" or "data"; when there is none,
// success=false itself is reported. An error of null, false or empty text is no failure, as the
// last two rows show.
const Shape kShapes[] = {
    {"error object", R"({"error":{"message":"无权限移动该 ETL"}})", "无权限移动该 ETL"},
    {"success false", R"({"success":false,"error":{"code":"E1","message":"调度冲突"}})", "调度冲突"},
    {"success false without a message", R"({"success":false})", "success=false"},
    {"error inside response", R"({"response":{"error":"坏了"}})", "坏了"},
    {"success false inside data", R"({"data":{"success":false,"msg":"目录已锁定"}})", "目录已锁定"},
    {"error page", "<html>502 Bad Gateway</html>", "无法解析 JSON 响应（响应内容: \"<html>502 Bad Gateway</html>\"）", false},
    {"empty reply", "", "无法解析 JSON 响应（响应为空）", false},
    {"accepted", R"({"success":true,"error":null,"data":{"error":false,"taskId":"t1"}})", ""},
    {"accepted, empty error text", R"({"error":"","taskId":"t1"})", ""},
};

TEST(MutationReplies, MoveReadsBackAfterAnErrorReply) {
  for (const Shape& s : kShapes) {
    for (bool moved : {false, true}) {
      SCOPED_TRACE(s.name + (moved ? ", moved" : ", not moved"));
      FakeKestrum fake;
      // The first answer is the read before the move and the second the read-back, whose directory
      // depends on `moved`.
      fake.On("GET", "/api/etl/a", Answer::Ok(R"({"dataFlowId":"a","name":"A","parentDirId":"old"})"))
          .On("GET", "/api/etl/a",
              Answer::Ok(std::string(R"({"dataFlowId":"a","name":"A","parentDirId":")") + (moved ? "dT" : "old") + "\"}"))
          .On("POST", "/api/etl/move", Answer::Ok(s.reply));
      Ran r = RunDrovan(fake, {"move", "a", "--dir-id", "dT", "--skip-dir-check"});
      const std::string success = "✓ ETL a 已移动到目录 dT\n";
      const std::string progress = kNotice + "正在移动 1 个 ETL 到目录 dT ...\n";
      // An accepted reply is enough: success is reported without a second read, even in the round
      // where the flow would still be in old.
      if (s.failure.empty()) {
        EXPECT_EQ(r.status, 0) << r.err;
        // Only the start is compared, because the links follow this line.
        EXPECT_EQ(r.out.rfind(success, 0), 0u) << r.out;
        EXPECT_EQ(r.err, progress);
        EXPECT_EQ(Requests(fake), (std::vector<std::string>{"GET /api/etl/a", "POST /api/etl/move"}));
      } else if (moved) {
        // The read-back overrules the error reply: the status is 0 and the failure is reduced to a
        // warning.
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out.rfind(success, 0), 0u) << r.out;
        EXPECT_EQ(r.err, progress + "警告: /api/etl/move 返回错误，但读回确认移动已生效: " + s.failure + "\n");
      } else {
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, progress + "Error: 移动 ETL 失败: " + s.failure +
                             "；读回确认也未通过: ETL a 当前 parentDirId=\"old\"，期望 \"dT\"\n");
      }
      if (!s.failure.empty()) {
        // After an error reply the flow is read again whether or not it moved.
        EXPECT_EQ(Requests(fake), (std::vector<std::string>{"GET /api/etl/a", "POST /api/etl/move", "GET /api/etl/a"}));
      }
    }
  }
}

TEST(MutationReplies, ScheduleFailsOnAnErrorReply) {
  for (const Shape& s : kShapes) {
    SCOPED_TRACE(s.name);
    FakeKestrum fake;
    // schedule reads the flow once before it posts the change.
    fake.On("GET", "/api/etl/F1", Answer::Ok(R"({"dataFlowId":"F1"})"))
        .On("POST", "/api/oriput/etl/schedule", Answer::Ok(s.reply));
    // With no options the flow is scheduled by CRON, daily, as the success text shows.
    Ran r = RunDrovan(fake, {"schedule", "F1"});
    const std::string progress = kNotice + "正在配置 ETL F1 调度...\n";
    if (s.failure.empty()) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.out, "✓ ETL F1 定时执行已配置\n  触发模式: 定时 (CRON)\n  调度类型: daily\n");
      EXPECT_EQ(r.err, progress);
    } else {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      // There is no read-back here, so an error reply is final, and a reply that is not JSON gets
      // the same prefix as a refusal.
      EXPECT_EQ(r.err, progress + "Error: 配置调度失败: " + s.failure + "\n");
    }
  }
}

TEST(MutationReplies, RunFailsOnAnErrorReply) {
  for (const Shape& s : kShapes) {
    SCOPED_TRACE(s.name);
    FakeKestrum fake;
    fake.On("POST", "/api/etl/execute", Answer::Ok(s.reply));
    Ran r = RunDrovan(fake, {"run", "F1", "--skip-upstream-check", "--skip-join-type-check"});
    const std::string progress = kNotice + "正在触发 ETL F1 执行...\n";
    if (s.failure.empty()) {
      EXPECT_EQ(r.status, 0) << r.err;
      // Compared as a prefix, since hints for the next step follow on the same stream.
      EXPECT_EQ(r.err.rfind(progress + "ETL F1 执行已触发\n", 0), 0u) << r.err;
      continue;
    }
    EXPECT_EQ(r.status, 1);
    // A failed trigger must not also claim that the run was started.
    EXPECT_EQ(r.err.find("执行已触发"), std::string::npos) << r.err;
    if (s.json) {
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, progress + "Error: 触发 ETL 执行失败: " + s.failure + "\n");
    } else {
      // A reply that cannot be parsed is passed on unchanged to standard output with a newline
      // added, so the empty reply leaves just the newline.
      EXPECT_EQ(r.out, s.reply + "\n");
      EXPECT_EQ(r.err, progress + "Error: 解析执行结果失败: " + s.failure + "\n");
    }
  }
}

// A trigger refused in the reply's own words is followed like a refused
// request: without --wait the user is told to add it.
TEST(MutationReplies, RunRefusedAsAlreadyRunningInTheReply) {
  FakeKestrum fake;
  fake.On("POST", "/api/etl/execute", Answer::Ok(R"({"success":false,"message":"当前ETL正在运行"})"));
  Ran r = RunDrovan(fake, {"run", "F1", "--skip-upstream-check", "--skip-join-type-check"});
  EXPECT_EQ(r.status, 1);
  // The advice comes first and the platform's own message is kept after it.
  EXPECT_EQ(r.err, kNotice + "正在触发 ETL F1 执行...\nError: ETL F1 已在运行；如需等待当前任务完成，请加 --wait: 当前ETL正在运行\n");
}

}  // namespace
}  // namespace drovan::testprogram
