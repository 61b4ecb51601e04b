// The preview command through the real program against the fake companion.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "internal/workspace/workspace.h"
#include "tools/fake_kestrum/harness.h"

namespace drovan::commands {
namespace {

using testtools::Answer;
using testtools::FakeKestrum;
using namespace std::chrono_literals;

std::string ReadFile(const std::string& path) {
  // A file that does not exist yet reads as empty text, which lets a caller poll for output that
  // the program has still to write.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs the program in `fake`'s environment. `whileRunning`, when given, is
// called every 20 ms with the child's pid until it returns true.
testtools::ProgramRun RunDrovan(const FakeKestrum& fake, const std::vector<std::string>& args,
                                const std::function<bool(pid_t)>& whileRunning = nullptr) {
  std::vector<std::string> argv = {DROVAN_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  // The program gets the fake's variables plus a plain PATH, and its home is the fake's own
  // directory.
  std::vector<std::string> env = fake.Env();
  env.push_back("PATH=/usr/bin:/bin");
  env.push_back("HOME=" + fake.Dir());
  testtools::ProgramRun r = testtools::RunProgram(argv, env, fake.Dir(), whileRunning);
  // This is a non-fatal failure because gtest's ASSERT macros cannot be used in a function that
  // returns a value; the caller still receives the run.
  if (r.timedOut) ADD_FAILURE() << "drovan did not end";
  return r;
}

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  // Matches do not overlap, since the search resumes behind the previous one. `part` must not be
  // empty, or the search would find the same position forever.
  for (size_t pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + part.size())) ++n;
  return n;
}

// "METHOD PATH" of every logged call, in the order the calls ended.
std::vector<std::string> Requests(const FakeKestrum& fake) {
  std::vector<std::string> out;
  for (const auto& c : fake.Calls()) {
    auto a = c.Args();
    // The first argument is the subcommand, so method and path are the second and third. A shorter
    // call still adds "?", which keeps the indices here equal to those in Calls().
    out.push_back(a.size() >= 3 ? a[1] + " " + a[2] : "?");
  }
  return out;
}

// Sample(2) gives the rows [1,"杭州"] and [2,"杭州"]; Sample(0) gives both columns with an empty data
// list.
std::string Sample(int rows) {
  std::string s = R"({"columns":[{"name":"id"},{"name":"城市"}],"data":[)";
  for (int i = 0; i < rows; ++i) s += (i ? "," : "") + std::string("[") + std::to_string(i + 1) + R"(,"杭州"])";
  return s + "]}";
}
std::string Finished(const std::string& sample) { return R"({"status":"FINISHED","result":)" + sample + "}"; }
std::string Submitted(const std::string& id) { return R"({"taskId":")" + id + R"("})"; }

// Gives each test a workspace that looks freshly exported: a saved state and an ETL with five SQL
// nodes, both inside the fake's directory. Tests script the fake's answers, run the program on the
// workspace, then compare the saved state with what it was before. The directory belongs to fake_,
// so anything using ws_ depends on that member being alive.
class PreviewCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    ws_ = fake_.Dir() + "/ws";
    ASSERT_EQ(::mkdir(ws_.c_str(), 0755), 0);
    initial_.ETLID = "etl_42";
    initial_.ETLName = "demo";
    initial_.WorkDir = ws_;
    initial_.CreatedAt = "2026-01-02T03:04:05+08:00";
    initial_.Exported = true;
    // The save functions return an error that tests true on failure, hence ASSERT_FALSE.
    ASSERT_FALSE(workspace::SaveState(ws_, initial_));
    json::Value doc = {{"name", "demo"}, {"meta", json::Value::array()}};
    for (const char* id : {"a", "b", "c", "d", "e"}) {
      doc["meta"].push_back({{"id", id}, {"name", std::string("node_") + id}, {"type", "SQL_SCRIPT"}, {"sql", "SELECT 1 AS x"}});
    }
    ASSERT_FALSE(workspace::SaveExportedJSON(ws_, doc));
  }

  // The workspace option goes last, so `extra` can mix node ids and options freely.
  std::vector<std::string> Args(std::vector<std::string> extra) {
    std::vector<std::string> args = {"preview"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back("--dir");
    args.push_back(ws_);
    return args;
  }
  // The raw text is compared where a run must not touch the file; State() is for checks on single
  // members.
  std::string StateText() { return ReadFile(ws_ + "/_drovan_state.json"); }
  workspace::State State() {
    auto st = workspace::LoadState(ws_);
    EXPECT_TRUE(st.ok());
    return st.ok() ? *st : workspace::State{};
  }

  FakeKestrum fake_;
  std::string ws_;
  workspace::State initial_;
};

TEST_F(PreviewCommand, FiveNodesRunInBatchesOfThree) {
  // Answers to the same request are handed out in the order they were added, so the first
  // submission gets t1 and the fifth t5.
  for (int i = 1; i <= 5; ++i) fake_.On("POST", "/api/etl/preview-async", Answer::Ok(Submitted("t" + std::to_string(i))));
  // t1 needs a second status request; the others finish at once, t2 last of its batch.
  fake_.On("GET", "/api/task/t1", Answer::Ok(R"({"status":"RUNNING"})"))
      .On("GET", "/api/task/t1", Answer::Ok(Finished(Sample(1))));
  fake_.On("GET", "/api/task/t2", Answer::Ok(Finished(Sample(2))).Delay(300));
  for (int i = 3; i <= 5; ++i) fake_.On("GET", "/api/task/t" + std::to_string(i), Answer::Ok(Finished(Sample(i))));

  testtools::ProgramRun r = RunDrovan(fake_, Args({"a", "b", "c", "d", "e", "--max-parallel", "3"}));
  ASSERT_EQ(r.exit, 0) << r.err;
  std::vector<std::string> req = Requests(fake_);
  // Requests are listed in the order they ended, so positions in the list can prove what came
  // before what.
  std::vector<size_t> posts, lastOfFirstBatch;
  for (size_t i = 0; i < req.size(); ++i) {
    if (req[i] == "POST /api/etl/preview-async") posts.push_back(i);
    if (req[i] == "GET /api/task/t1" || req[i] == "GET /api/task/t2" || req[i] == "GET /api/task/t3")
      lastOfFirstBatch.push_back(i);
  }
  ASSERT_EQ(posts.size(), 5u) << ::testing::PrintToString(req);
  // The first batch makes four status requests: two for t1, one for t2 and one for t3.
  ASSERT_EQ(lastOfFirstBatch.size(), 4u);
  // The third submission ends before the first status request does, so a whole batch is submitted
  // before its polling.
  EXPECT_LT(posts[2], lastOfFirstBatch.front());
  EXPECT_GT(posts[3], lastOfFirstBatch.back()) << "the second batch started before the first ended";
  // The request bodies name each node, in argument order.
  auto calls = fake_.Calls();
  std::vector<std::string> nodes;
  for (size_t i : posts) {
    auto body = json::Parse(calls[i].stdin_text);
    ASSERT_TRUE(body.ok());
    nodes.push_back((*body)["nodeId"].get<std::string>());
    EXPECT_EQ((*body)["dataFlowId"], "etl_42");
    EXPECT_EQ((*body)["dataFlowName"], "demo");
    EXPECT_EQ((*body)["version"], 1);
    // Each submission carries all five nodes of the export and names the one to preview in nodeId.
    EXPECT_EQ((*body)["actions"].size(), 5u);
  }
  EXPECT_EQ(nodes, (std::vector<std::string>{"a", "b", "c", "d", "e"}));
  // Five nodes with a limit of three make a batch of three and then one of two.
  size_t three = r.err.find("等待 3 个预览任务并行执行...\n"), two = r.err.find("等待 2 个预览任务并行执行...\n");
  EXPECT_NE(three, std::string::npos) << r.err;
  EXPECT_NE(two, std::string::npos) << r.err;
  EXPECT_LT(three, two);
  EXPECT_EQ(Count(r.err, "预览任务已提交\n"), 5u);
  // Tables in argument order, whatever order the tasks ended in.
  size_t prev = 0;
  for (const char* id : {"a", "b", "c", "d", "e"}) {
    size_t at = r.out.find(std::string("\n===== 节点 ") + id + " =====\n");
    ASSERT_NE(at, std::string::npos) << id << "\n"
                                     << r.out;
    EXPECT_GE(at, prev);
    prev = at;
  }
  EXPECT_NE(r.err.find("\n预览验证通过，可执行 drovan save --dir " + ws_ + " 保存到 BI 服务器\n"), std::string::npos);
  EXPECT_TRUE(State().Previewed);
}

TEST_F(PreviewCommand, ZeroTimeoutSubmitsNothing) {
  const std::string before = StateText();
  testtools::ProgramRun r = RunDrovan(fake_, Args({"a", "b", "--timeout", "0"}));
  EXPECT_EQ(r.exit, 1);
  // Both nodes appear in one message, joined by a semicolon. The wording speaks of a cancelled
  // task even though a zero timeout ends the run before anything is submitted.
  EXPECT_NE(r.err.find("获取预览结果失败: 节点 a: 预览超时 (0s)，已取消任务; 节点 b: 预览超时 (0s)，已取消任务"),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(Requests(fake_).empty()) << ::testing::PrintToString(Requests(fake_));
  EXPECT_EQ(r.err.find("正在提交预览请求"), std::string::npos);
  EXPECT_EQ(StateText(), before);
}

TEST_F(PreviewCommand, InterruptWhilePollingCancelsEveryTask) {
  const std::string before = StateText();
  // The second reply carries both existingTaskId and taskId. The existing one must win, so the
  // cancel goes to t2, and "zz" is never asked about.
  fake_.On("POST", "/api/etl/preview-async", Answer::Ok(Submitted("t1")))
      .On("POST", "/api/etl/preview-async", Answer::Ok(R"({"response":{"existingTaskId":"t2","taskId":"zz"}})"));
  fake_.On("GET", "/api/task/*", Answer::Ok(R"({"status":"RUNNING"})").Repeat());
  fake_.On("POST", "/api/task/t1/cancel", Answer::Ok("{}")).On("POST", "/api/task/t2/cancel", Answer::Ok("{}"));
  // Waits until two status requests have ended, so the program is certainly polling, and then
  // sends one SIGINT. Returning true stops further calls, so no second signal follows.
  testtools::ProgramRun r = RunDrovan(fake_, Args({"a", "b", "--timeout", "60"}), [&](pid_t pid) {
    if (Count(::testing::PrintToString(Requests(fake_)), "GET /api/task/") < 2) return false;
    kill(pid, SIGINT);
    return true;
  });
  // 130 is 128 plus the number of SIGINT, 2.
  EXPECT_EQ(r.exit, 130) << r.err;
  EXPECT_EQ(Count(r.err, "\n收到中断信号，正在取消任务...\n"), 1u) << r.err;
  EXPECT_NE(r.err.find("预览已中断，已取消 2 个预览任务: interrupted"), std::string::npos) << r.err;
  // An interrupt is reported as such and not also as a failed preview.
  EXPECT_EQ(r.err.find("获取预览结果失败"), std::string::npos);
  std::vector<std::string> req = Requests(fake_);
  EXPECT_EQ(std::count(req.begin(), req.end(), "POST /api/task/t1/cancel"), 1);
  EXPECT_EQ(std::count(req.begin(), req.end(), "POST /api/task/t2/cancel"), 1);
  EXPECT_EQ(StateText(), before);
}

// How many answers of "METHOD PATH" the fake has handed out: it counts them
// beside its scenario as it takes them, before it answers.
size_t AnswersTaken(const FakeKestrum& fake, const std::string& key) {
  // A state file that is missing, half written or without the key counts as zero, so callers that
  // poll simply look again.
  auto state = json::Parse(ReadFile(fake.ScenarioPath() + ".state"));
  if (!state.ok() || !state->is_object() || !state->contains(key) || !(*state)[key].is_number_integer()) return 0;
  return (*state)[key].get<size_t>();
}

// Three nodes in one batch, interrupted while the second is being
// submitted: the third is never submitted, the first task is cancelled at
// once and the second once its id is back; the command says how many were
// cancelled, and which tasks may still run when a cancel is not confirmed
// within the watcher's cap.
TEST_F(PreviewCommand, InterruptDuringSubmissionCancelsEveryTaskStoredAfterIt) {
  // The cases differ only in how the cancel of t2 is answered. `ending` is the exact end of
  // standard error: a confirmed cancel adds to the count, and one that is refused or too slow is
  // named as possibly still running.
  struct Case {
    std::string name;
    Answer cancelT2;
    std::string ending;
  };
  const Case cases[] = {
      {"every cancel confirmed", Answer::Ok("{}"), "Error: 预览已中断，已取消 2 个预览任务: interrupted\n"},
      {"a cancel refused", Answer::Fail("Error: API 500 Internal Server Error: boom\n"),
       "Error: 预览已中断，已取消 1 个预览任务；任务 t2 未确认取消，可能仍在运行: interrupted\n"},
      {"a cancel outlasting the cap", Answer::Ok("{}").Delay(8000),
       "Error: 预览已中断，已取消 1 个预览任务；任务 t2 未确认取消，可能仍在运行: interrupted\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own fake with an empty log and fresh answers. The workspace is shared,
    // because none of these runs may change its state, which the check after the loop confirms.
    FakeKestrum fake;
    // The second submission is answered only once the program has taken
    // the interrupt (it cancels the first task after that).
    const std::string interrupted = fake.Dir() + "/interrupted";
    // The second answer is held until the file `interrupted` exists. The third is scripted so that
    // a wrong extra submission would get a reply and be caught by the count below.
    fake.On("POST", "/api/etl/preview-async", Answer::Ok(Submitted("t1")))
        .On("POST", "/api/etl/preview-async", Answer::Ok(Submitted("t2")).Until(interrupted))
        .On("POST", "/api/etl/preview-async", Answer::Ok(Submitted("t3")));
    fake.On("GET", "/api/task/*", Answer::Ok(R"({"status":"RUNNING"})").Repeat());
    fake.On("POST", "/api/task/t1/cancel", Answer::Ok("{}")).On("POST", "/api/task/t2/cancel", c.cancelT2);
    std::vector<std::string> args = {"preview", "a", "b", "c", "--max-parallel", "3", "--timeout", "60", "--dir", ws_};
    bool sent = false;
    // Works in two steps. It sends SIGINT once the fake has taken the second submission, and
    // `sent` keeps later calls from signalling again. It then waits for the cancel of t1, which
    // shows that the program has handled the interrupt, before it releases the second submission.
    // Releasing it earlier would let the submission finish as if there had been no interrupt.
    testtools::ProgramRun r = RunDrovan(fake, args, [&](pid_t pid) {
      if (!sent) {
        if (AnswersTaken(fake, "POST /api/etl/preview-async") < 2) return false;
        kill(pid, SIGINT);
        sent = true;
      }
      if (AnswersTaken(fake, "POST /api/task/t1/cancel") < 1) return false;
      // Creating the empty file is what releases the held answer.
      std::ofstream(interrupted).close();
      return true;
    });
    EXPECT_EQ(r.exit, 130) << r.err;
    EXPECT_EQ(Count(r.err, "\n收到中断信号，正在取消任务...\n"), 1u) << r.err;
    // The second submission still counts as submitted, because its id arrives after the interrupt
    // and is needed to cancel the task.
    EXPECT_EQ(Count(r.err, "预览任务已提交\n"), 2u) << r.err;
    EXPECT_EQ(r.err.find("正在提交预览请求 (节点: c)"), std::string::npos) << r.err;
    EXPECT_TRUE(r.err.ends_with(c.ending)) << r.err;
    std::vector<std::string> req = Requests(fake);
    EXPECT_EQ(std::count(req.begin(), req.end(), "POST /api/etl/preview-async"), 2) << ::testing::PrintToString(req);
    EXPECT_EQ(std::count(req.begin(), req.end(), "POST /api/task/t1/cancel"), 1) << ::testing::PrintToString(req);
    EXPECT_EQ(AnswersTaken(fake, "POST /api/task/t2/cancel"), 1u);  // sent, whether or not it ended in time
    EXPECT_EQ(Count(::testing::PrintToString(req), "GET /api/task/"), 0u) << "a poller started after the interrupt";
  }
  EXPECT_FALSE(State().Previewed);
}

// A sample of `rows` rows of ten 40-character columns: its table fills
// several pages.
std::string WideSample(int rows) {
  std::string s = R"({"columns":[)";
  for (int c = 0; c < 10; ++c) s += (c ? "," : "") + std::string(R"({"name":"c)") + std::to_string(c) + R"("})";
  s += R"(],"data":[)";
  for (int r = 0; r < rows; ++r) {
    s += r ? ",[" : "[";
    // Column number c is filled with one letter, 'a' plus c, so column 3 holds forty times "d".
    // Thirty rows of ten such cells make 12,000 characters per table before any borders, well
    // above the 4096 bytes of the pipe.
    for (int c = 0; c < 10; ++c) s += (c ? ",\"" : "\"") + std::string(40, static_cast<char>('a' + c)) + "\"";
    s += "]";
  }
  return s + "]}";
}

TEST_F(PreviewCommand, InterruptWhileTablesAreWrittenStillSendsEveryCancel) {
  // Five tasks finish at once; standard output is a pipe of one page that
  // the test leaves unread, so the program is writing tables when the
  // interrupt comes. Each cancel request takes a while.
  const std::vector<std::string> ids = {"a", "b", "c", "d", "e"};
  for (size_t i = 1; i <= ids.size(); ++i) {
    const std::string t = "t" + std::to_string(i);
    fake_.On("POST", "/api/etl/preview-async", Answer::Ok(Submitted(t)));
    fake_.On("GET", "/api/task/" + t, Answer::Ok(Finished(WideSample(30))));
    fake_.On("POST", "/api/task/" + t + "/cancel", Answer::Ok("{}").Delay(300));
  }
  int pipeFDs[2];
  // Close-on-exec keeps the child from inheriting extra copies of the pipe ends. A stray write end
  // would keep the read loop below from ever seeing the end of the output.
  ASSERT_EQ(::pipe2(pipeFDs, O_CLOEXEC), 0);
  ASSERT_GT(::fcntl(pipeFDs[1], F_SETPIPE_SZ, 4096), 0);
  // Standard error goes to a file, so the test can read it while the program runs and the program
  // cannot block on it.
  const std::string errPath = fake_.Dir() + "/program.err";
  std::vector<std::string> argv = {DROVAN_BINARY};
  for (const std::string& a : Args({"a", "b", "c", "d", "e", "--max-parallel", "5", "--timeout", "60"})) argv.push_back(a);
  std::vector<std::string> env = fake_.Env();
  env.push_back("PATH=/usr/bin:/bin");
  env.push_back("HOME=" + fake_.Dir());
  std::string spawnError;
  // RunDrovan does not fit here because the test must hold standard output unread. The parent's
  // own write end is closed right after the start, since reading only reports the end once no
  // writer is left.
  const pid_t pid = testtools::StartProgram(argv, env, pipeFDs[1], errPath, &spawnError);
  ::close(pipeFDs[1]);
  ASSERT_GT(pid, 0) << spawnError;

  // Waits up to 20 s for `ready`.
  auto waitFor = [](const std::function<bool()>& ready) {
    for (auto giveUp = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < giveUp;) {
      if (ready()) return true;
      std::this_thread::sleep_for(20ms);
    }
    // One last look after the deadline catches a condition that came true during the final sleep.
    return ready();
  };
  auto statusRequests = [&] { return Count(::testing::PrintToString(Requests(fake_)), "GET /api/task/"); };
  // The results of the waits are stored and checked only after the child has been reaped. A fatal
  // assertion at this point would leave the program blocked on its output.
  bool allFinished = waitFor([&] { return statusRequests() == 5; });
  // The interrupt comes once the tables have filled the pipe, so the
  // program is blocked writing them, however long a busy machine took to
  // get there.
  auto pipeFull = [&] {
    int queued = 0;
    // FIONREAD gives the number of unread bytes in the pipe; 4096 is the capacity requested above.
    return ::ioctl(pipeFDs[0], FIONREAD, &queued) == 0 && queued >= 4096;
  };
  bool writing = waitFor(pipeFull);
  kill(pid, SIGINT);
  // The notice comes while standard output is still unread.
  const std::string notice = "\n收到中断信号，正在取消任务...\n";
  bool noticed = waitFor([&] { return ReadFile(errPath).find(notice) != std::string::npos; });
  // Every cancel request goes out while the program is still blocked on
  // its output; standard output is read only once they have all been
  // answered, so the cap on the program's wait for them never comes into
  // play, however slowly a busy machine starts each request.
  auto cancelsLogged = [&] {
    // A call is logged when it ends, so this becomes true only after all five delayed cancels have
    // been answered.
    std::vector<std::string> req = Requests(fake_);
    for (int i = 1; i <= 5; ++i)
      if (std::count(req.begin(), req.end(), "POST /api/task/t" + std::to_string(i) + "/cancel") == 0) return false;
    return true;
  };
  bool cancelledWhileWriting = waitFor(cancelsLogged);

  std::string out;
  char buf[65536];
  // A result of 0 means the program has closed its output. A read cut short by a signal is
  // repeated, and any other error ends the loop with what has been collected.
  for (ssize_t n; (n = ::read(pipeFDs[0], buf, sizeof buf)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(pipeFDs[0]);
  int status = 0;
  // Waiting comes after draining: with the pipe full the program could not finish writing, and
  // both sides would wait forever.
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  const std::string err = ReadFile(errPath);

  EXPECT_TRUE(allFinished);
  EXPECT_TRUE(writing);
  EXPECT_TRUE(noticed) << err;
  EXPECT_TRUE(cancelledWhileWriting) << ::testing::PrintToString(Requests(fake_));
  ASSERT_TRUE(WIFEXITED(status));
  // All results were in before the interrupt came, so the run still succeeds: each table is
  // printed, the save hint appears and the state is marked as previewed. The cancels are sent
  // anyway, one per task.
  EXPECT_EQ(WEXITSTATUS(status), 0) << err;
  EXPECT_EQ(Count(err, notice), 1u) << err;
  EXPECT_NE(err.find("\n预览验证通过，可执行 drovan save --dir " + ws_ + " 保存到 BI 服务器\n"), std::string::npos) << err;
  for (const std::string& id : ids) EXPECT_NE(out.find("\n===== 节点 " + id + " =====\n"), std::string::npos) << id;
  std::vector<std::string> req = Requests(fake_);
  for (int i = 1; i <= 5; ++i) {
    const std::string cancel = "POST /api/task/t" + std::to_string(i) + "/cancel";
    EXPECT_EQ(std::count(req.begin(), req.end(), cancel), 1) << cancel << ::testing::PrintToString(req);
  }
  EXPECT_TRUE(State().Previewed);
}

TEST_F(PreviewCommand, SharedTaskIDCancelsEverythingAndNamesBothNodes) {
  fake_.On("POST", "/api/etl/preview-async", Answer::Ok(Submitted("same")))
      .On("POST", "/api/etl/preview-async", Answer::Ok(Submitted("same")));
  fake_.On("GET", "/api/task/same", Answer::Ok(Finished(Sample(1))));
  fake_.On("POST", "/api/task/same/cancel", Answer::Ok("{}"));
  // With a limit of 1 the nodes fall into separate batches, so the repeated id has to be noticed
  // across batches and not just within one.
  testtools::ProgramRun r = RunDrovan(fake_, Args({"a", "b", "--max-parallel", "1"}));
  EXPECT_EQ(r.exit, 1);
  EXPECT_NE(r.err.find("节点 a 与 b 的预览提交被后端合并为同一任务，无法并行区分结果；请逐节点执行 drovan preview "
                       "<node_id>"),
            std::string::npos)
      << r.err;
  std::vector<std::string> req = Requests(fake_);
  // Two submissions share one task, so one cancel is enough.
  EXPECT_EQ(std::count(req.begin(), req.end(), "POST /api/task/same/cancel"), 1) << ::testing::PrintToString(req);
  // Not even the table of node a is printed, as the shared result cannot be assigned to either
  // node.
  EXPECT_TRUE(r.out.empty());
}

TEST_F(PreviewCommand, FailedTaskShowsResultMessageAfterTheOtherTable) {
  const std::string before = StateText();
  fake_.On("POST", "/api/etl/preview-async", Answer::Ok(Submitted("t1")))
      .On("POST", "/api/etl/preview-async", Answer::Ok(Submitted("t2")));
  fake_.On("GET", "/api/task/t1", Answer::Ok(Finished(Sample(2))));
  // The errorMessage is present but empty, so the text must come from result.message instead.
  fake_.On("GET", "/api/task/t2", Answer::Ok(R"({"status":"FAILED","errorMessage":"","result":{"message":"列 x 不存在"}})"));
  testtools::ProgramRun r = RunDrovan(fake_, Args({"a", "b"}));
  EXPECT_EQ(r.exit, 1);
  EXPECT_NE(r.err.find("获取预览结果失败: 节点 b: 列 x 不存在\n"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("\n===== 节点 a =====\n"), std::string::npos) << r.out;
  // The failed node leaves no trace on standard output; it appears only in the error.
  EXPECT_EQ(r.out.find("节点 b"), std::string::npos);
  EXPECT_EQ(StateText(), before);
}

TEST_F(PreviewCommand, CanceledWithOneLKeepsPollingUntilTheDeadline) {
  fake_.On("POST", "/api/etl/preview-async", Answer::Ok(Submitted("t1")));
  // The answer repeats because the program does not take this spelling as an end state and may ask
  // any number of times within the two seconds.
  fake_.On("GET", "/api/task/t1", Answer::Ok(R"({"status":"CANCELED"})").Repeat());
  fake_.On("POST", "/api/task/t1/cancel", Answer::Ok("{}"));
  testtools::ProgramRun r = RunDrovan(fake_, Args({"a", "--timeout", "2"}));
  EXPECT_EQ(r.exit, 1);
  EXPECT_NE(r.err.find("获取预览结果失败: 节点 a: 预览超时 (2s)，已取消任务"), std::string::npos) << r.err;
  std::vector<std::string> req = Requests(fake_);
  // The timeout shows the task was still polled after it said CANCELED;
  // how many reads fit before the deadline depends on the machine.
  EXPECT_GE(std::count(req.begin(), req.end(), "GET /api/task/t1"), 1) << ::testing::PrintToString(req);
  EXPECT_EQ(std::count(req.begin(), req.end(), "POST /api/task/t1/cancel"), 1) << ::testing::PrintToString(req);
}

TEST_F(PreviewCommand, PreviewedFlag) {
  // `initial` is the Previewed flag stored before the run and `previewed` the one expected after
  // it.
  struct Case {
    const char* name;
    std::string sample;
    bool requireNonempty;
    bool initial;
    int exit;
    bool previewed;
    std::string errPart;
  };
  // An empty result is only a warning by default, and the flag is still set. With
  // --require-nonempty the run fails and also clears a flag that was already true: the third case
  // starts with true and ends with false.
  const std::vector<Case> cases = {
      {"rows", Sample(3), false, false, 0, true, "\n预览验证通过，可执行 drovan save --dir " + ws_ + " 保存到 BI 服务器\n"},
      {"empty sample", Sample(0), false, false, 0, true,
       "\n警告: 节点 a 预览执行成功但结果为 0 行，仅表示 ETL 可以执行，不代表数据有效；请检查 JOIN、筛选条件和输入数据后再决定是否保存。"
       "自动化流程可使用 --require-nonempty 阻止继续执行\n"},
      {"empty sample, nonempty required", Sample(0), true, true, 1, false,
       "节点 a 预览结果为 0 行，--require-nonempty 要求至少返回 1 行；请检查 JOIN、筛选条件和输入数据后重试"},
      {"rows, nonempty required", Sample(1), true, false, 0, true, "预览验证通过"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    workspace::State st = initial_;
    st.Previewed = c.initial;
    ASSERT_FALSE(workspace::SaveState(ws_, st));
    // The fake is shared by all cases, and each run must use up exactly one submission and one
    // status answer. A leftover would be served to the next case.
    fake_.On("POST", "/api/etl/preview-async", Answer::Ok(Submitted("t1")));
    fake_.On("GET", "/api/task/t1", Answer::Ok(Finished(c.sample)));
    // The node is named twice on purpose. The repeat is dropped, so one submission is made, and a
    // single node's table has no heading line.
    std::vector<std::string> extra = {"a", "a", "--limit", "1"};
    if (c.requireNonempty) extra.push_back("--require-nonempty");
    testtools::ProgramRun r = RunDrovan(fake_, Args(extra));
    EXPECT_EQ(r.exit, c.exit) << r.err;
    EXPECT_NE(r.err.find(c.errPart), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("====="), std::string::npos) << "one node after dropping repeats";
    workspace::State after = State();
    EXPECT_EQ(after.Previewed, c.previewed);
    // With the flag put back to its earlier value, comparing the whole state shows that nothing
    // else changed.
    after.Previewed = st.Previewed;
    EXPECT_EQ(after, st) << "other members are written back as loaded";
  }
}

TEST_F(PreviewCommand, TableOfAFinishedTask) {
  fake_.On("POST", "/api/etl/preview-async", Answer::Ok(Submitted("t1")));
  // Here result is plain text, so the table has to be taken from data. The cells cover an integer
  // too large for 32 bits, a fraction, a null and a boolean.
  fake_.On("GET", "/api/task/t1",
           Answer::Ok(R"({"status":"FINISHED","result":"see data","data":{"columns":[{"name":"id"},{"name":"城市"},{"name":"amount"}],
                         "data":[[1614234445981,"杭州",0.5],[2,null,true]]}})"));
  testtools::ProgramRun r = RunDrovan(fake_, Args({"a"}));
  ASSERT_EQ(r.exit, 0) << r.err;
  // The elapsed time differs from run to run and is replaced by a fixed mark before the output is
  // compared with the stored text.
  std::string out = std::regex_replace(r.out, std::regex("耗时: [0-9]+\\.[0-9]s"), "耗时: <elapsed>");
  EXPECT_EQ(out, ReadFile(std::string(DROVAN_FIXTURES) + "/preview/finished_task.txt"));
}

TEST_F(PreviewCommand, PlatformTextCannotDriveTheTerminal) {
  // A column name that sets the window title, cells that clear the screen,
  // and a failure message with a colour sequence, all as JSON escapes.
  fake_.On("POST", "/api/etl/preview-async", Answer::Ok(Submitted("t1")))
      .On("POST", "/api/etl/preview-async", Answer::Ok(Submitted("t2")));
  fake_.On("GET", "/api/task/t1",
           Answer::Ok(Finished(R"({"columns":[{"name":"id\u001b]0;pwned\u0007"},{"name":"城市"}],)"
                               R"("data":[[1,"\u001b[2J\u001b[H杭州"],[2,"\u009b31m红"]]})")));
  fake_.On("GET", "/api/task/t2",
           Answer::Ok(R"({"status":"FAILED","errorMessage":"","result":{"message":"\u001b[31m列 x 不存在\u001b[0m"}})"));
  testtools::ProgramRun r = RunDrovan(fake_, Args({"a", "b"}));
  EXPECT_EQ(r.exit, 1);
  // Cell text goes to standard output and the failure message to standard error, so both are
  // searched. The bytes c2 9b are the UTF-8 form of U+009B, a single character that terminals can
  // read like ESC followed by "[".
  for (const std::string* text : {&r.out, &r.err}) {
    EXPECT_EQ(text->find('\x1b'), std::string::npos) << *text;
    EXPECT_EQ(text->find('\x07'), std::string::npos) << *text;
    EXPECT_EQ(text->find("\xc2\x9b"), std::string::npos) << *text;
  }
  EXPECT_NE(r.out.find("id\\x1b]0;pwned\\x07"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\\x1b[2J\\x1b[H杭州"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\\u009b31m红"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("获取预览结果失败: 节点 b: \\x1b[31m列 x 不存在\\x1b[0m\n"), std::string::npos) << r.err;
}

TEST_F(PreviewCommand, LocalChecksComeBeforeAnyRequest) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  // The cases are a blank node id, a missing --dir, an id that is not in the export and a
  // directory that does not exist. Where the expected text ends in a colon, only the start of the
  // message is compared.
  const std::vector<Case> cases = {
      {{"preview", "", "--dir", ws_}, "参数 <node_id> 不能为空或只含空白（收到 \"\"）"},
      {{"preview", "a"}, "请使用 --dir 指定工作目录"},
      {{"preview", "a", "zz", "--dir", ws_}, "节点 zz 不存在于导出的 ETL 中；导出中的节点: "},
      {{"preview", "a", "--dir", fake_.Dir() + "/nowhere"}, "工作目录无效: "},
  };
  for (const Case& c : cases) {
    testtools::ProgramRun r = RunDrovan(fake_, c.args);
    EXPECT_EQ(r.exit, 1);
    EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
  }
  // Without the exported document the state alone is not enough, and the message names the export
  // command to run first.
  ASSERT_EQ(::unlink((ws_ + "/_exported.json").c_str()), 0);
  testtools::ProgramRun r = RunDrovan(fake_, Args({"a"}));
  EXPECT_NE(r.err.find("尚未导出，请先执行 drovan export --dir " + ws_ + "\n"), std::string::npos) << r.err;
  // Checked once at the end, this covers all five runs, since they share one fake and its log.
  EXPECT_TRUE(Requests(fake_).empty());
}

}  // namespace
}  // namespace drovan::commands
