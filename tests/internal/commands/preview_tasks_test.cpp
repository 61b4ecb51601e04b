// Preview tasks in process: polling pauses, task records, submissions, an
// abandoned request and an interrupt after every result arrived.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <streambuf>
#include <thread>

#include "internal/commands/json_literal.h"
#include "internal/commands/preview.h"
#include "internal/workspace/workspace.h"

namespace drovan::commands {
namespace {

using namespace std::chrono_literals;

using testing::J;

// Answers per "METHOD PATH" (the last one repeats), keys whose requests hang
// until released, and a log; safe for concurrent use.
class FakeClient : public previewClient {
 public:
  // Answers for one key queue up in call order.
  void On(const std::string& key, Result<std::string> answer) {
    std::lock_guard<std::mutex> lock(mu_);
    answers_[key].push_back(std::move(answer));
  }
  // Has to come before the request it is meant to stop, since Do looks at the held keys once,
  // after choosing its answer.
  void Hold(const std::string& key) {
    std::lock_guard<std::mutex> lock(mu_);
    held_.insert(key);
  }
  // Lets held requests end; waits (at most a minute) until they have.
  void Release() {
    std::unique_lock<std::mutex> lock(mu_);
    held_.clear();
    cv_.notify_all();
    // The wait gives up the mutex, which the held requests need in order to wake and leave. The
    // last one to go brings holding_ to 0 and notifies this thread through the same condition
    // variable.
    cv_.wait_for(lock, std::chrono::seconds(60), [&] { return holding_ == 0; });
  }
  // Held requests that have ended.
  size_t Released() const {
    std::lock_guard<std::mutex> lock(mu_);
    return released_;
  }
  Result<std::string> Do(const std::string& method, const std::string& path, const std::string& body) const override {
    const std::string key = method + " " + path;
    // A key without an answer yields an error naming the request, so a wrongly built path shows up
    // in the test's message instead of hanging.
    Result<std::string> answer = Error::New("unexpected request " + key);
    {
      std::lock_guard<std::mutex> lock(mu_);
      calls_.push_back(key);
      if (auto it = answers_.find(key); it != answers_.end() && !it->second.empty()) {
        answer = it->second.front();
        // The last answer is never popped. With A and B queued, the first call gets A and each
        // later one gets B.
        if (it->second.size() > 1) it->second.pop_front();
      }
    }
    std::unique_lock<std::mutex> lock(mu_);
    // The call is already logged at this point, so Count sees a request that still hangs. Waiting
    // frees the mutex for other callers, and the minute's cap keeps a forgotten Release from
    // blocking forever.
    if (held_.count(key) != 0) {
      ++holding_;
      cv_.wait_for(lock, std::chrono::seconds(60), [&] { return held_.count(key) == 0; });
      --holding_;
      ++released_;
      cv_.notify_all();
    }
    return answer;
  }
  std::vector<std::string> Calls() const {
    std::lock_guard<std::mutex> lock(mu_);
    return calls_;
  }
  size_t Count(const std::string& key) const {
    auto c = Calls();
    return static_cast<size_t>(std::count(c.begin(), c.end(), key));
  }

 private:
  // Do is const in the interface, so whatever it changes has to be mutable. The held keys are
  // changed only by the non-const setup methods.
  mutable std::mutex mu_;
  mutable std::map<std::string, std::deque<Result<std::string>>> answers_;
  mutable std::condition_variable cv_;
  std::set<std::string> held_;
  mutable size_t holding_ = 0, released_ = 0;
  mutable std::vector<std::string> calls_;
};

TEST(PollTask, PausesGrowToFiveSeconds) {
  auto client = std::make_shared<FakeClient>();
  // The id "t/1" must be escaped in the path; an unescaped slash would miss this key and return
  // the unexpected request error.
  for (int i = 0; i < 6; ++i) client->On("GET /api/task/t%2F1", std::string(R"({"status":"RUNNING"})"));
  client->On("GET /api/task/t%2F1", std::string(R"({"response":{"status":"FINISHED","result":{"columns":[]}}})"));
  std::vector<std::chrono::nanoseconds> pauses;
  auto ctx = previewContext::WithTimeout(60);
  // The injected pause records the length and returns at once, so the test does not really sleep.
  // Returning true lets the polling go on.
  Result<json::Value> res = pollTask(ctx, client, "t/1", [&](previewContext&, std::chrono::nanoseconds d) {
    pauses.push_back(d);
    return true;
  });
  ASSERT_TRUE(res.ok()) << res.error().Text();
  EXPECT_EQ(*res, J(R"({"columns":[]})"));
  using std::chrono::milliseconds;
  // Seven requests have six pauses between them. Each is 1.5 times the one before, capped at five
  // seconds: 3375 ms would grow to 5062.5 ms and becomes 5000 ms.
  EXPECT_EQ(pauses, (std::vector<std::chrono::nanoseconds>{1000ms, 1500ms, 2250ms, 3375ms, 5000ms, 5000ms}));
}

TEST(PollTask, EndsOfATask) {
  struct Case {
    const char* reply;
    std::string want;  // the error text, or "ok:" and the result
  };
  // The first non-empty text wins, in the order errorMessage, result.error, result.message;
  // without one, the status itself is reported. A reply that is a JSON string is parsed a second
  // time. A finished task returns its result if that is an object, then its data, and otherwise
  // the whole reply.
  const std::vector<Case> cases = {
      {R"({"status":"FAILED","errorMessage":"","result":{"message":"m"}})", "m"},
      {R"({"status":"FAILED","result":{"error":"e","message":"m"}})", "e"},
      {R"({"status":"FAILED","errorMessage":"top","result":{"error":"e"}})", "top"},
      {R"({"response":{"status":"CANCELLED","response":{"result":{"message":"deep"}}}})", "deep"},
      {R"({"status":"FAILED","result":"text"})", "任务 FAILED"},
      {R"({"status":"CANCELLED"})", "任务 CANCELLED"},
      {R"("{\"status\":\"FINISHED\",\"result\":\"text\",\"data\":{\"x\":1}}")", R"(ok:{"x":1})"},
      {R"({"status":"FINISHED","result":[1]})", R"(ok:{"result":[1],"status":"FINISHED"})"},
      {"not json", "无法解析 JSON 响应（响应内容: \"not json\"）"},
  };
  for (const Case& c : cases) {
    auto client = std::make_shared<FakeClient>();
    client->On("GET /api/task/t", std::string(c.reply));
    Result<json::Value> res = pollTask(previewContext::WithTimeout(60), client, "t");
    EXPECT_EQ(res.ok() ? "ok:" + json::Marshal(*res) : res.error().Text(), c.want) << c.reply;
  }
  auto failing = std::make_shared<FakeClient>();
  failing->On("GET /api/task/t", Error::New("CLI fetch 失败 (GET /api/task/t): boom"));
  Result<json::Value> res = pollTask(previewContext::WithTimeout(60), failing, "t");
  EXPECT_EQ(res.error().Text(), "CLI fetch 失败 (GET /api/task/t): boom");
  EXPECT_EQ(failing->Count("GET /api/task/t"), 1u) << "a failed status request is not retried";
}

TEST(PollTask, AHangingRequestIsAbandonedAtTheDeadline) {
  auto client = std::make_shared<FakeClient>();
  client->On("GET /api/task/t", std::string(R"({"status":"FINISHED"})"));
  client->Hold("GET /api/task/t");
  // The deadline is 200 ms away while the held request may hang for up to a minute, so only a poll
  // that leaves the request behind can return in time.
  auto ctx = std::make_shared<previewContext>(previewContext::clock::now() + 200ms);
  Result<json::Value> res = pollTask(ctx, client, "t");
  // Must stay ahead of Release: zero ended requests proves that the poll returned while its
  // request was still hanging.
  EXPECT_EQ(client->Released(), 0u) << "the poll waited for the hanging request";
  // Comes before the ASSERT, whose early return would otherwise leave the request waiting.
  client->Release();
  ASSERT_FALSE(res.ok());
  EXPECT_TRUE(res.error().Is(errDeadlineExceeded())) << res.error().Text();
  // Cancelling after the deadline keeps the deadline as the reason.
  ctx->Cancel();
  EXPECT_TRUE(ctx->Err().Is(errDeadlineExceeded()));
  auto early = previewContext::WithTimeout(60);
  early->Cancel();
  EXPECT_TRUE(early->Err().Is(errContextCanceled()));
  // Zero and negative timeouts have expired from the start.
  EXPECT_TRUE(previewContext::WithTimeout(0)->Err().Is(errDeadlineExceeded()));
  EXPECT_TRUE(previewContext::WithTimeout(-5)->Err().Is(errDeadlineExceeded()));
  // The largest number of seconds does not fit into 64-bit nanoseconds, so it must not wrap round
  // into a deadline in the past.
  EXPECT_FALSE(previewContext::WithTimeout(std::numeric_limits<int64_t>::max())->Err());
}

TEST(SubmitPreviewTask, TaskIDAndFailures) {
  struct Case {
    Result<std::string> reply;
    std::string want;
  };
  // A non-empty existingTaskId is preferred to taskId, and an empty one is passed over. An id that
  // is a number is refused, and the error then prints the reply with its keys sorted. Failures of
  // the request and of the parsing get different prefixes.
  const std::vector<Case> cases = {
      {std::string(R"({"response":{"existingTaskId":"old","taskId":"new"}})"), "ok:old"},
      {std::string(R"({"existingTaskId":"","taskId":"new"})"), "ok:new"},
      {std::string(R"({"taskId":7,"response":[1]})"), "未获取到 taskId: map[response:[1] taskId:7]"},
      {std::string("oops"), "解析预览响应失败: 无法解析 JSON 响应（响应内容: \"oops\"）"},
      {Error::New("boom"), "提交预览请求失败 (节点 n<1>): boom"},
  };
  for (const Case& c : cases) {
    FakeClient client;
    client.On("POST /api/etl/preview-async", c.reply);
    Result<std::string> id = submitPreviewTask(client, J(R"([{"id":"n<1>"}])"), "n<1>", "f&1", "名");
    EXPECT_EQ(id.ok() ? "ok:" + *id : id.error().Text(), c.want);
  }
}

// A stream that raises SIGINT at its first write and then waits until the
// watcher has sent its cancel request.
class InterruptingBuf : public std::stringbuf {
 public:
  // Keeps only a reference, so the client has to outlive the stream.
  explicit InterruptingBuf(const FakeClient& client) : client_(client) {}

 protected:
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    if (!raised_) {
      // Set before the signal is raised, so later writes pass straight through and the interrupt
      // happens once. The command must have its handler in place by now, as the default action of
      // SIGINT would end the test process.
      raised_ = true;
      ::raise(SIGINT);
      // At most 6000 turns of 10 ms, about a minute, in case the cancel request never comes.
      for (int i = 0; i < 6000 && client_.Count("POST /api/task/t1/cancel") == 0; ++i) std::this_thread::sleep_for(10ms);
    }
    return std::stringbuf::xsputn(s, n);
  }

 private:
  const FakeClient& client_;
  bool raised_ = false;
};

TEST(PreviewRun, InterruptAfterEveryResultStillSucceeds) {
  // mkdtemp writes the final name over the X characters, so this has to be a modifiable array and
  // not a pointer to a literal.
  char tmpl[] = "/tmp/preview_tasks_XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::string ws = tmpl;
  workspace::State st;
  st.ETLID = "etl_1";
  st.Exported = true;
  // An Error converts to true when it holds a failure, hence the EXPECT_FALSE and ASSERT_FALSE on
  // calls that should succeed.
  ASSERT_FALSE(workspace::SaveState(ws, st));
  ASSERT_FALSE(workspace::SaveExportedJSON(
      ws, J(R"({"name":"f","meta":[{"id":"a","name":"a","type":"SQL_SCRIPT","sql":"SELECT 1 AS x"}]})")));

  auto client = std::make_shared<FakeClient>();
  client->On("POST /api/etl/preview-async", std::string(R"({"taskId":"t1"})"));
  client->On("GET /api/task/t1", std::string(R"({"status":"FINISHED","result":{"columns":[{"name":"x"}],"data":[[1]]}})"));
  client->On("POST /api/task/t1/cancel", std::string("{}"));
  InterruptingBuf buf(*client);
  std::ostream out(&buf);
  std::ostringstream err;
  previewCommandOptions opts;
  opts.dir = ws;
  // Table output goes to the interrupting stream and messages to the plain one, so the signal
  // comes with the first table write, when the task has already finished.
  Error e = runPreviewWithClientFactory(
      {"a"}, opts, [&]() -> Result<previewClientPtr> { return previewClientPtr(client); },
      out, err);
  // The cancel request is still sent, but a late interrupt does not turn a complete preview into a
  // failure.
  EXPECT_FALSE(e) << e.Text();
  EXPECT_EQ(client->Count("POST /api/task/t1/cancel"), 1u);
  const std::string errText = err.str();
  EXPECT_NE(errText.find("\n收到中断信号，正在取消任务...\n"), std::string::npos) << errText;
  EXPECT_NE(errText.find("预览验证通过"), std::string::npos) << errText;
  EXPECT_NE(buf.str().find("[1 rows x 1 columns]"), std::string::npos) << buf.str();
  // Reads the state back from disk, which shows that the success was saved despite the interrupt.
  auto after = workspace::LoadState(ws);
  ASSERT_TRUE(after.ok());
  EXPECT_TRUE(after->Previewed);
  // The default action is back once the command has returned.
  struct sigaction now {};
  // Passing null as the new action only queries the current one.
  ASSERT_EQ(::sigaction(SIGINT, nullptr, &now), 0);
  EXPECT_EQ(now.sa_handler, SIG_DFL);
}

TEST(PreviewRun, NodeIDsAndLookup) {
  // The first occurrence keeps its place and empty ids are dropped. Ids are not trimmed, so " a"
  // and "a" count as two.
  EXPECT_EQ(dedupePreviewNodeIDs({"b", "", "a", "b", " a", "a"}), (std::vector<std::string>{"b", "a", " a"}));
  json::Value doc = J(R"({"meta":[{"id":"a"},{"id":1},"b",{"name":"c"}]})");
  EXPECT_TRUE(nodeExists(doc, "a"));
  // Only string ids of objects inside meta match; the number 1 and the bare string "b" do not.
  EXPECT_FALSE(nodeExists(doc, "1"));
  EXPECT_FALSE(nodeExists(doc, "b"));
  EXPECT_FALSE(nodeExists(J("[]"), "a"));
}

}  // namespace
}  // namespace drovan::commands
