/*
 * Tests reading a task's status once with GetTaskStatus and polling it to an end with WaitForTask,
 * along with the rules that word request errors and tell permanent ones from passing ones.
 * ScriptedClient plays canned replies in memory; the fixture at the end uses a clifetch client
 * backed by FakeKestrum instead. In both, FakeClock stands in for time: a pause moves it forward,
 * so a wait of 300 seconds runs at once and its read times are exact. The wait reads first and
 * pauses afterwards, and ends at a terminal status, a permanent or unauthorized error, five failed
 * reads in a row or the time-out.
 */
#include "pkg/taskutil/taskutil.h"

#include <gtest/gtest.h>

#include <deque>
#include <sstream>

#include "pkg/clifetch/apierror.h"
#include "pkg/clifetch/clifetch.h"
#include "pkg/clifetch/test_host.h"

namespace drovan::pkg::taskutil {
namespace {

using namespace std::chrono_literals;
using testtools::Answer;
using testtools::FakeKestrum;

// Replies in order; the last one repeats. Records the paths asked for.
class ScriptedClient : public APIClient {
 public:
  // Needs at least one reply: Do subtracts 1 from the size, which would wrap around for an empty
  // list.
  explicit ScriptedClient(std::vector<Result<std::string>> replies) : replies_(std::move(replies)) {}
  // The call is recorded first, so calls.size() - 1 is the index of the current one. With two
  // replies, calls 0, 1, 2 and 3 get replies 0, 1, 1 and 1.
  Result<std::string> Do(const std::string& method, const std::string& path, const std::string& body) const override {
    calls.push_back(method + " " + path + (body.empty() ? "" : " " + body));
    size_t i = std::min(calls.size() - 1, replies_.size() - 1);
    return replies_[i];
  }
  // Mutable because Do is const. An entry is the method and path, with the body after them if
  // there is one.
  mutable std::vector<std::string> calls;

 private:
  std::vector<Result<std::string>> replies_;
};

// A clock that moves only when the wait pauses.
struct FakeClock {
  pollutil::TimePoint now{};
  std::vector<pollutil::Duration> pauses;
  // Both functions point back to this object, so it must outlive the WaitClock. The first notes
  // the pause and advances now by it without sleeping; the second reads now.
  WaitClock Clock() {
    return {[this](pollutil::Duration d) {
              pauses.push_back(d);
              now += d;
            },
            [this] { return now; }};
  }
};

struct Progress {
  std::vector<std::string> seen;  // "status@seconds"
  // The function holds this, so the Progress must outlive the wait. An entry starts with the task
  // id, as in "t-42:RUNNING@3".
  ProgressFunc Func() {
    return [this](const std::string& id, const std::string& status, int64_t secs) {
      seen.push_back(id + ":" + status + "@" + std::to_string(secs));
    };
  }
};

TEST(GetTaskStatus, ReadsTheTaskObject) {
  struct Case {
    const char* name;
    const char* reply;
    const char* status;
    const char* type;
    const char* created;
    const char* error;
  };
  // A response object takes the place of the whole reply, so its FAILED beats the outer RUNNING; a
  // response that is a text is ignored. A member of the wrong type reads as empty. For the error
  // text, a non-empty errorMessage comes before result.error.
  const Case cases[] = {
      {"top level", R"({"status":"RUNNING","taskType":"ETL","createdOn":"2024-01-02"})", "RUNNING", "ETL",
       "2024-01-02", ""},
      {"inside response", R"({"response":{"status":"FAILED","errorMessage":"boom"},"status":"RUNNING"})", "FAILED",
       "", "", "boom"},
      {"response that is a text", R"({"response":"ok","status":"FINISHED"})", "FINISHED", "", "", ""},
      {"status that is a number", R"({"status":3,"taskType":["x"]})", "", "", "", ""},
      {"error from result", R"({"status":"FAILED","errorMessage":"","result":{"error":"bad sql"}})", "FAILED", "",
       "", "bad sql"},
      {"errorMessage first", R"({"errorMessage":"first","result":{"error":"second"}})", "", "", "", "first"},
      {"result that is no object", R"({"result":"error"})", "", "", "", ""},
      {"null reply", "null", "", "", "", ""},
  };
  for (const Case& c : cases) {
    ScriptedClient client({std::string(c.reply)});
    Result<TaskInfo> info = GetTaskStatus(client, "t1");
    ASSERT_TRUE(info.ok()) << c.name << ": " << info.error().Text();
    EXPECT_EQ(info->ID, "t1") << c.name;
    EXPECT_EQ(info->Status, c.status) << c.name;
    EXPECT_EQ(info->TaskType, c.type) << c.name;
    EXPECT_EQ(info->CreatedOn, c.created) << c.name;
    EXPECT_EQ(info->ErrorMsg, c.error) << c.name;
    EXPECT_TRUE(info->RawData.is_object()) << c.name;
  }
  // RawData is the inner object, not the whole reply. The number is odd and above 2^53, so a
  // detour through a double would change it.
  ScriptedClient nested({std::string(R"({"response":{"status":"RUNNING","extra":{"n":12345678901234567}}})")});
  EXPECT_EQ(GetTaskStatus(nested, "t").value().RawData.at("extra").at("n").get<int64_t>(), 12345678901234567);
}

TEST(GetTaskStatus, PathAndFailures) {
  ScriptedClient client({std::string("{}")});
  ASSERT_TRUE(GetTaskStatus(client, "a/b c").ok());
  EXPECT_EQ(client.calls, std::vector<std::string>{"GET /api/task/a%2Fb%20c"});

  // The last two are valid JSON but no objects, and they fail with the same prefix as broken text.
  for (const char* reply : {"not json", "[1,2]", "\"text\""}) {
    ScriptedClient bad({std::string(reply)});
    Result<TaskInfo> info = GetTaskStatus(bad, "t1");
    ASSERT_FALSE(info.ok()) << reply;
    EXPECT_EQ(info.error().Text().rfind("解析响应失败: ", 0), 0u) << info.error().Text();
  }
}

TEST(TaskRequestError, TextWithoutMethodPathAndId) {
  auto api = [](const char* method, const char* path, const char* message) {
    auto a = std::make_shared<clifetch::APIError>();
    a->StatusCode = 400;
    a->Method = method;
    a->Path = path;
    a->Message = message;
    return a;
  };
  struct Case {
    const char* name;
    Error inner;
    const char* want;
  };
  // Both the request details and the id must leave the text. In the first case "API 400 (GET
  // /api/task/t-1): bad id t-1" loses the bracketed part, and its last t-1 becomes the
  // placeholder. The third case drops the group that holds the id and keeps the one for
  // /api/etl/7.
  const Case cases[] = {
      {"structured error: its method and path go everywhere",
       clifetch::NewFetchFailure("fetch", "GET", "/api/task/t-1", "API 400 (GET /api/task/t-1): bad id t-1",
                                 api("GET", "/api/task/t-1", "bad id")),
       "查询任务失败: CLI fetch 失败: API 400: bad id <taskId>"},
      {"no structured error: the suffix pattern",
       clifetch::NewFetchFailure("fetch", "GET", "/api/task/t-1", "Invalid UUID t-1", nullptr),
       "查询任务失败: CLI fetch 失败: Invalid UUID <taskId>"},
      {"a suffix with another method", Error::New("failed (POST /x/t-1/cancel) and (GET /api/etl/7)"),
       "查询任务失败: failed and (GET /api/etl/7)"},
      {"escaped id in the path", clifetch::NewFetchFailure("fetch", "GET", "/api/task/a%20b", "no task a b", nullptr),
       "查询任务失败: CLI fetch 失败: no task <taskId>"},
      {"a placeholder is not searched again", Error::New("id t-1 (t-1)"), "查询任务失败: id <taskId> (<taskId>)"},
  };
  for (const Case& c : cases) {
    // The id is picked by the case's name: only the one with "escaped" in it uses "a b", so
    // renaming that case changes what it tests.
    std::string id = std::string(c.name).find("escaped") != std::string::npos ? "a b" : "t-1";
    EXPECT_EQ(taskRequestErrorText("查询任务失败", id, c.inner), c.want) << c.name;
  }

  // The failure of a read keeps the request's error as its cause.
  Error inner = clifetch::NewFetchFailure("fetch", "GET", "/api/task/t-1", "gone", api("GET", "/api/task/t-1", "x"));
  ScriptedClient client({Result<std::string>(inner)});
  Result<TaskInfo> info = GetTaskStatus(client, "t-1");
  ASSERT_FALSE(info.ok());
  EXPECT_EQ(info.error().Text(), "查询任务失败: CLI fetch 失败: gone");
  // The shown text is shortened, but the request's error stays reachable underneath, so its status
  // 400 can still be found.
  EXPECT_TRUE(info.error().Is(inner));
  EXPECT_TRUE(clifetch::HasHTTPStatus(info.error(), {400}));
}

TEST(IsPermanentTaskError, Rules) {
  auto business = [](int64_t code) {
    auto a = std::make_shared<clifetch::APIError>();
    a->BusinessStatus = code;
    return clifetch::NewFetchFailure("fetch", "GET", "/api/task/x", "failed", a);
  };
  EXPECT_FALSE(IsPermanentTaskError(Error()));
  EXPECT_TRUE(IsPermanentTaskError(business(1002)));
  EXPECT_TRUE(IsPermanentTaskError(business(5001)));
  EXPECT_FALSE(IsPermanentTaskError(business(1003)));
  // Without a structured error the text decides, and its case matters: "Invalid UUID" counts while
  // "invalid uuid" does not.
  EXPECT_TRUE(IsPermanentTaskError(Error::New("TASK_NOT_FOUND")));
  EXPECT_TRUE(IsPermanentTaskError(Error::New("Invalid UUID string")));
  EXPECT_FALSE(IsPermanentTaskError(Error::New("invalid uuid")));
  EXPECT_FALSE(IsPermanentTaskError(Error::New("connection reset")));
}

TEST(IsTerminal, ExactStatuses) {
  for (const char* s : {"FINISHED", "FAILED", "CANCELED"}) EXPECT_TRUE(IsTerminal(s)) << s;
  for (const char* s : {"CANCELLED", "finished", "RUNNING", ""}) EXPECT_FALSE(IsTerminal(s)) << s;
}

TEST(GetTaskStatus, AnErrorBodyIsARefusedReadNotARunningTask) {
  // A refusal that came with a successful exit has no status: read as the
  // task it would look like one still running, and the wait would last
  // until its time-out.
  for (const char* reply : {R"({"success":false,"message":"任务不存在"})", R"({"error":{"message":"任务不存在"}})",
                            R"({"response":{"success":false,"msg":"任务不存在"}})"}) {
    ScriptedClient client({std::string(reply)});
    Result<TaskInfo> info = GetTaskStatus(client, "t1");
    ASSERT_FALSE(info.ok()) << reply;
    EXPECT_EQ(info.error().Text(), "查询任务失败: 任务不存在") << reply;
    EXPECT_TRUE(IsPermanentTaskError(info.error())) << reply;

    FakeClock clock;
    std::ostringstream out;
    // The single scripted reply repeats, so the wait meets the same refusal. As a permanent error
    // it ends the wait at the first read, with 300 s still to go.
    Result<TaskInfo> waited = WaitForTask(client, "t1", 300, 3, false, nullptr, out, clock.Clock());
    ASSERT_FALSE(waited.ok()) << reply;
    EXPECT_EQ(client.calls.size(), 2u) << reply;  // the read above and one in the wait
    EXPECT_TRUE(clock.pauses.empty()) << reply;
    EXPECT_NE(waited.error().Text().find("任务不存在"), std::string::npos) << waited.error().Text();
  }
  // A failure member that reports nothing leaves the task readable.
  ScriptedClient client({std::string(R"({"error":null,"success":true,"status":"RUNNING"})")});
  Result<TaskInfo> info = GetTaskStatus(client, "t1");
  ASSERT_TRUE(info.ok()) << info.error().Text();
  EXPECT_EQ(info->Status, "RUNNING");
}

TEST(WaitForTask, InMemoryEnds) {
  const std::string running = R"({"status":"RUNNING"})";
  {
    // Finished at once: one read, no pause, progress at 0 s.
    ScriptedClient client({std::string(R"({"status":"FINISHED"})")});
    FakeClock clock;
    Progress progress;
    std::ostringstream out;
    Result<TaskInfo> info = WaitForTask(client, "t", 10, 1, false, progress.Func(), out, clock.Clock());
    ASSERT_TRUE(info.ok());
    EXPECT_EQ(client.calls.size(), 1u);
    EXPECT_TRUE(clock.pauses.empty());
    EXPECT_EQ(progress.seen, std::vector<std::string>{"t:FINISHED@0"});
  }
  {
    // A failed task is a result; a status read as a number is not terminal.
    ScriptedClient client({std::string(R"({"status":7})"), std::string(R"({"status":"FAILED","errorMessage":"x"})")});
    FakeClock clock;
    std::ostringstream out;
    Result<TaskInfo> info = WaitForTask(client, "t", 10, 2, false, nullptr, out, clock.Clock());
    // An ok result says only that an end was reached; whether the task succeeded is in Status.
    ASSERT_TRUE(info.ok());
    EXPECT_EQ(info->Status, "FAILED");
    EXPECT_EQ(info->ErrorMsg, "x");
    EXPECT_EQ(clock.pauses, (std::vector<pollutil::Duration>{2s}));
  }
  {
    // Defaults: 300 s and a pause of 3 s that never grows; "CANCELLED" is not terminal.
    ScriptedClient client({std::string(R"({"status":"CANCELLED"})")});
    FakeClock clock;
    std::ostringstream out;
    Result<TaskInfo> info = WaitForTask(client, "t", 0, 0, false, nullptr, out, clock.Clock());
    ASSERT_FALSE(info.ok());
    EXPECT_EQ(info.error().Text(), "等待超时（300秒），任务仍在执行中");
    // The time-out has its own error here, so a caller cannot recognise it by
    // pollutil::ErrTimeout().
    EXPECT_FALSE(info.error().Is(pollutil::ErrTimeout()));
    // 300 / 3 = 100 pauses plus the read at the start give 101; the one due exactly at 300 s is
    // still made.
    EXPECT_EQ(client.calls.size(), 101u);  // at 0, 3, ..., 300 s
    for (auto p : clock.pauses) EXPECT_EQ(p, 3s);
  }
  // Counted in 64-bit nanoseconds, 9223372036 is the last whole number of seconds that fits, and
  // INT64_MAX seconds is far beyond it.
  for (int64_t huge : {int64_t{9223372036}, INT64_MAX}) {
    // A time-out too large for the clock still waits: running, then finished.
    ScriptedClient client({running, std::string(R"({"status":"FINISHED"})")});
    FakeClock clock;
    // A start at 1000 hours makes the smaller value matter as well: in such a count the time-out
    // alone fits, but start plus time-out does not.
    clock.now = pollutil::TimePoint(std::chrono::hours(1000));
    std::ostringstream out;
    Result<TaskInfo> info = WaitForTask(client, "t", huge, 1, false, nullptr, out, clock.Clock());
    ASSERT_TRUE(info.ok()) << huge << ": " << info.error().Text();
    EXPECT_EQ(info->Status, "FINISHED");
    EXPECT_EQ(clock.pauses, (std::vector<pollutil::Duration>{1s}));
  }
  {
    // Five failed reads in a row; a success in between starts the count again.
    Error boom = Error::New("connection reset");
    // Four failures, one success, then a failure that repeats: the count reaches 4, goes back to 0
    // and runs to 5, which makes 4 + 1 + 5 = 10 reads.
    ScriptedClient client({Result<std::string>(boom), Result<std::string>(boom), Result<std::string>(boom),
                           Result<std::string>(boom), Result<std::string>(running), Result<std::string>(boom)});
    FakeClock clock;
    std::ostringstream out;
    Result<TaskInfo> info = WaitForTask(client, "9f1c", 100, 1, true, nullptr, out, clock.Clock());
    ASSERT_FALSE(info.ok());
    EXPECT_EQ(info.error().Text(), "5 consecutive polling errors, last: 查询任务失败: connection reset");
    EXPECT_EQ(client.calls.size(), 10u);
    std::string line = "  轮询任务状态出错: 查询任务失败: connection reset\n";
    std::string want;
    // Each failed read writes a line, the last one included: 4 + 5 = 9. The success writes none.
    for (int i = 0; i < 9; ++i) want += line;
    EXPECT_EQ(out.str(), want);
  }
}

// Against the companion stand-in.
class WaitAgainstCompanion : public ::testing::Test {
 protected:
  std::shared_ptr<clifetch::Client> Client() {
    auto c = clifetch::testing::FakeClient(fake_);
    // EXPECT rather than ASSERT, because ASSERT_NE returns without a value and does not compile in
    // a function that must return one.
    EXPECT_NE(c, nullptr);
    return c;
  }
  // gtest builds a new fixture object for each test, so calls, pauses and progress start empty.
  FakeKestrum fake_;
  FakeClock clock_;
  Progress progress_;
  std::ostringstream out_;
};

TEST_F(WaitAgainstCompanion, RunningRunningFinished) {
  // Answers for the same request queue up and are used in order, one for each read.
  fake_.On("GET", "/api/task/t-42", Answer::Ok(R"({"response":{"status":"RUNNING"}})"))
      .On("GET", "/api/task/t-42", Answer::Ok(R"({"response":{"status":"RUNNING"}})"))
      .On("GET", "/api/task/t-42", Answer::Ok(R"({"response":{"status":"FINISHED","taskType":"ETL"}})"));
  auto client = Client();
  Result<TaskInfo> info = WaitForTask(*client, "t-42", 60, 3, true, progress_.Func(), out_, clock_.Clock());
  ASSERT_TRUE(info.ok()) << info.error().Text();
  EXPECT_EQ(info->Status, "FINISHED");
  EXPECT_EQ(info->TaskType, "ETL");
  EXPECT_EQ(progress_.seen, (std::vector<std::string>{"t-42:RUNNING@0", "t-42:RUNNING@3", "t-42:FINISHED@6"}));
  EXPECT_EQ(fake_.Calls().size(), 3u);
  EXPECT_EQ(fake_.Calls()[0].Args(), (std::vector<std::string>{"fetch", "GET", "/api/task/t-42"}));
  EXPECT_EQ(out_.str(), "");
}

TEST_F(WaitAgainstCompanion, InvalidUUIDStopsAfterOneRead) {
  // Repeat keeps the answer for further reads, so a wait that wrongly went on would show in the
  // call count.
  fake_.On("GET", "/api/task/nope",
           Answer::Fail("Error: API 400 Bad Request (GET /api/task/nope): Invalid UUID string: nope\n")
               .ApiError({{"statusCode", 400},
                          {"status", "400 Bad Request"},
                          {"message", "Invalid UUID string: nope"},
                          {"method", "GET"},
                          {"path", "/api/task/nope"}})
               .Repeat());
  auto client = Client();
  Result<TaskInfo> info = WaitForTask(*client, "nope", 60, 3, false, progress_.Func(), out_, clock_.Clock());
  ASSERT_FALSE(info.ok());
  EXPECT_EQ(info.error().Text(), "查询任务失败: CLI fetch 失败: API 400 Bad Request: Invalid UUID string: <taskId>");
  EXPECT_EQ(fake_.Calls().size(), 1u);
  EXPECT_TRUE(clock_.pauses.empty());
  EXPECT_TRUE(progress_.seen.empty());
}

TEST_F(WaitAgainstCompanion, UnauthorizedAbortsAtOnce) {
  // A 401 is not given the five tries of an ordinary failure: one read ends the wait, and the
  // status stays readable through the wrapped error.
  fake_.On("GET", "/api/task/t1",
           Answer::Fail("Error: session expired\n")
               .ApiError({{"statusCode", 401}, {"message", "session expired"}, {"method", "GET"}, {"path", "/api/task/t1"}})
               .Repeat());
  auto client = Client();
  Result<TaskInfo> info = WaitForTask(*client, "t1", 60, 3, false, nullptr, out_, clock_.Clock());
  ASSERT_FALSE(info.ok());
  EXPECT_EQ(info.error().Text(), "查询任务失败: CLI fetch 失败: session expired");
  EXPECT_TRUE(clifetch::HasHTTPStatus(info.error(), {401}));
  EXPECT_EQ(fake_.Calls().size(), 1u);
}

TEST_F(WaitAgainstCompanion, TimeOut) {
  fake_.On("GET", "/api/task/t1", Answer::Ok(R"({"status":"RUNNING"})").Repeat());
  auto client = Client();
  // The run command's settings for a time-out of 2 s: a read every second.
  Result<TaskInfo> info = WaitForTask(*client, "t1", 2, 1, false, progress_.Func(), out_, clock_.Clock());
  ASSERT_FALSE(info.ok());
  EXPECT_EQ(info.error().Text(), "等待超时（2秒），任务仍在执行中");
  // The read at 2 s, exactly on the limit, is still made; only then does the wait give up.
  EXPECT_EQ(progress_.seen, (std::vector<std::string>{"t1:RUNNING@0", "t1:RUNNING@1", "t1:RUNNING@2"}));
  EXPECT_EQ(fake_.Calls().size(), 3u);
}

}  // namespace
}  // namespace drovan::pkg::taskutil
