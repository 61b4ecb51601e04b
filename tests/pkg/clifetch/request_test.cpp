/*
 * Sends fetch, upload and download requests through a real client to a fake kestrum executable,
 * then checks both ends: the arguments, stdin and environment that reached the child, and the
 * reply or error text handed back to the caller. The usual path is to script answers on a
 * FakeKestrum with On or Default, build a client over it with testing::FakeClient, make the
 * request, and read the recorded calls from fake.Calls(). Answers have to be scripted before the
 * request that uses them, and the fake has to stay alive until its calls are read. The later tests
 * cover cancellation, a descendant that keeps the output open, large streams and parallel
 * requests.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "pkg/clifetch/clifetch.h"
#include "pkg/clifetch/test_host.h"

namespace drovan::pkg::clifetch {
namespace {

using namespace std::chrono_literals;
using testtools::Answer;
using testtools::FakeKestrum;
using Strings = std::vector<std::string>;
using testing::Concat;

// Shared by two rows of FailureTable. Its status, method, path, businessStatus and message all
// appear in the expected summary there, and the 404 and 1002 are checked again through the typed
// error, so a change here has to be repeated in that test.
json::Value NotFoundPayload() {
  return json::Value{{"statusCode", 404}, {"status", "404 Not Found"}, {"businessStatus", 1002}, {"message", "not found"}, {"method", "GET"}, {"path", "/api/etl/7"}};
}

TEST(Do, CommandLineStdinAndEnvironment) {
  FakeKestrum fake;
  fake.On("POST", "/api/etl/schema", Answer::Ok("{\"ok\":true}\n"));
  fake.On("GET", "/api/etl/7", Answer::Ok("x"));
  // KESTRUM_USAGE_STATS is passed twice, apart from each other, so that dropping only the first or
  // only the last inherited copy would show up. The old MORWEN_REQUEST_COMMAND must likewise give
  // way to the client's own value.
  auto c = testing::FakeClient(fake, {"KESTRUM_USAGE_STATS=1", "MORWEN_REQUEST_COMMAND=old", "KESTRUM_PROFILE=dev",
                                      "KESTRUM_USAGE_STATS=yes"});
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->Do("POST", "/api/etl/schema", "{}").value(), "{\"ok\":true}");
  EXPECT_EQ(c->Do("GET", "/api/etl/7", "").value(), "x");

  auto calls = fake.Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].argv[0], FakeKestrum::Binary());
  // --stdin goes with a non-empty body: this call sends "{}" and has the flag, while the GET below
  // passes "" and must not have it.
  EXPECT_EQ(calls[0].Args(), (Strings{"fetch", "POST", "/api/etl/schema", "--stdin"}));
  EXPECT_EQ(calls[0].stdin_text, "{}");
  // The comparison covers the whole list, so order counts too: inherited entries that survive come
  // first and the values set by the client follow them.
  EXPECT_EQ(calls[0].env, (Strings{"KESTRUM_PATH=" + FakeKestrum::Binary(), "KESTRUM_CONFIG_DIR=" + fake.ConfigDir(),
                                   "KESTRUM_PROFILE=dev",
                                   "KESTRUM_USAGE_STATS=0", "KESTRUM_STRUCTURED_ERROR=1",
                                   "MORWEN_REQUEST_CLIENT=drovan", "MORWEN_REQUEST_CLIENT_VERSION=",
                                   "MORWEN_REQUEST_COMMAND=etl.preview"}));
  EXPECT_EQ(calls[1].Args(), (Strings{"fetch", "GET", "/api/etl/7"}));
  EXPECT_EQ(calls[1].stdin_text, "");
}

// Shows which inherited variables the client overrides. Usage statistics are forced to 0, the
// structured error flag is only filled in when empty or absent, and the request metadata variables
// are touched only when the metadata option is given.
TEST(Do, ChildEnvironmentTable) {
  struct Case {
    std::string name;
    Strings own;
    bool metadata;
    std::string structured;              // what the child sees
    std::optional<std::string> command;  // MORWEN_REQUEST_COMMAND seen
    bool client_set;
  } cases[] = {
      {"empty own structured flag is replaced", {"KESTRUM_STRUCTURED_ERROR="}, true, "1", "etl.preview", true},
      {"own structured flag passes unchanged", {"KESTRUM_STRUCTURED_ERROR=json"}, true, "json", "etl.preview", true},
      {"metadata off keeps the own command", {"MORWEN_REQUEST_COMMAND=outer.cmd"}, false, "1", "outer.cmd", false},
      {"metadata off and none of its own", {}, false, "1", std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeKestrum fake;
    fake.Default(Answer::Ok("ok"));
    std::vector<ClientOption> opts;
    // Passing opts replaces FakeClient's default option list, which already contains the metadata
    // option. An empty vector therefore means a client without metadata.
    if (c.metadata) opts.push_back(WithRequestMetadata("drovan", "etl.preview"));
    auto client = testing::FakeClient(fake, Concat(c.own, {"KESTRUM_USAGE_STATS=1"}), "", opts);
    ASSERT_NE(client, nullptr);
    ASSERT_TRUE(client->Do("GET", "/api/x", "").ok());
    auto calls = fake.Calls();
    ASSERT_EQ(calls.size(), 1u);
    // Counting entries as well as reading the value proves that the inherited "=1" was removed and
    // not merely followed by a second entry.
    EXPECT_EQ(calls[0].EnvCount("KESTRUM_USAGE_STATS"), 1);
    EXPECT_EQ(calls[0].Env("KESTRUM_USAGE_STATS"), "0");
    EXPECT_EQ(calls[0].EnvCount("KESTRUM_STRUCTURED_ERROR"), 1);
    EXPECT_EQ(calls[0].Env("KESTRUM_STRUCTURED_ERROR"), c.structured);
    // Both sides are optionals, so std::nullopt requires the variable to be absent; an empty value
    // would not match.
    EXPECT_EQ(calls[0].Env("MORWEN_REQUEST_COMMAND"), c.command);
    EXPECT_EQ(calls[0].Env("MORWEN_REQUEST_CLIENT").has_value(), c.client_set);
  }
}

TEST(Do, ReplyLosesTrailingNewlinesOnly) {
  struct Case {
    // Only '\n' is stripped, and only at the very end: "a\r\n" keeps its '\r', and "a\n b " is
    // unchanged because its last character is a space.
    std::string out, reply;
  } cases[] = {{"a\n\n", "a"}, {"a\r\n", "a\r"}, {"\n", ""}, {"", ""}, {"a\n b ", "a\n b "}};
  for (const auto& c : cases) {
    FakeKestrum fake;
    fake.On("GET", "/api/x", Answer::Ok(c.out));
    auto client = testing::FakeClient(fake);
    EXPECT_EQ(client->Do("GET", "/api/x", "").value(), c.reply) << c.out;
  }
}

TEST(Do, HeaderArgumentsInNameOrderWithCallOverridingDefaults) {
  FakeKestrum fake;
  // Repeat lets the single default answer serve both requests below.
  fake.Default(Answer::Ok("ok").Repeat());
  auto c = testing::FakeClient(fake, {}, "",
                               {[](ClientConfig& cfg) { cfg.headers = {{"a", "default"}, {"c", "3"}}; }});
  // The call's a=1 beats the default a, b comes only from the call and c only from the defaults.
  // The merged set is passed sorted by name, although b was given first.
  ASSERT_TRUE(c->DoWithHeaders("POST", "/api/p", "{}", {{"b", "2"}, {"a", "1"}}).ok());
  ASSERT_TRUE(c->Do("GET", "/api/q", "").ok());
  auto calls = fake.Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].Args(), (Strings{"fetch", "POST", "/api/p", "--stdin", "--header", "a=1", "--header", "b=2",
                                      "--header", "c=3"}));
  // The default value of a is back, so the override in the first call must not have been written
  // into the client's own headers.
  EXPECT_EQ(calls[1].Args(), (Strings{"fetch", "GET", "/api/q", "--header", "a=default", "--header", "c=3"}));
}

// Covers how the text of a failed call is chosen: cleaned stderr first, then the summary of a
// structured error, then the exit status. Cleaning drops one leading "Error: " and the text from
// "Usage:" on, and stderr holding only whitespace counts as empty. Stderr alone does not make a
// call fail; with exit status 0 the reply is returned.
TEST(Do, FailureTable) {
  struct Case {
    std::string name;
    Answer answer;
    std::string want;        // error text; empty means success
    std::string reply = "";  // on success
  } cases[] = {
      {"usage text cut and Error: removed", Answer::Fail("Error: boom\nUsage: kestrum fetch METHOD PATH\n"),
       "CLI fetch 失败 (GET /api/etl/7): boom"},
      {"empty stderr gives the exit status", Answer::Fail(""), "CLI fetch 失败 (GET /api/etl/7): exit status 1"},
      {"blank stderr gives the exit status", Answer::Fail(" \n\t\n", 3),
       "CLI fetch 失败 (GET /api/etl/7): exit status 3"},
      {"Error: removed once", Answer::Fail("Error: Error: twice\n"), "CLI fetch 失败 (GET /api/etl/7): Error: twice"},
      {"structured line alone gives its summary", Answer::Fail("").ApiError(NotFoundPayload()),
       "CLI fetch 失败 (GET /api/etl/7): API 404 Not Found (GET /api/etl/7): businessStatus=1002, message=not found"},
      {"human text wins over the summary", Answer::Fail("Error: 流程不存在\n").ApiError(NotFoundPayload()),
       "CLI fetch 失败 (GET /api/etl/7): 流程不存在"},
      {"exit 0 with stderr succeeds", [] {
         Answer a = Answer::Ok("{}\n");
         a.stderr_text = "Error: warning only\n";
         return a;
       }(),
       "", "{}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeKestrum fake;
    fake.On("GET", "/api/etl/7", c.answer);
    auto client = testing::FakeClient(fake);
    auto r = client->Do("GET", "/api/etl/7", "");
    if (c.want.empty()) {
      ASSERT_TRUE(r.ok()) << r.error().Text();
      EXPECT_EQ(*r, c.reply);
      continue;
    }
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().Text(), c.want);
    // The typed error must be reachable exactly when the answer carried a structured payload. That
    // includes the row where the human text wins, so the choice of message must not discard the
    // status codes.
    const APIError* api = AsAPIError(r.error());
    EXPECT_EQ(api != nullptr, c.answer.api_error.has_value());
    if (api) {
      EXPECT_EQ(api->Error(), c.want);
      EXPECT_EQ(api->StatusCode, 404);
      EXPECT_TRUE(HasBusinessStatus(r.error(), {1002}));
    }
  }
}

// The outer text carries the method and path, while Cause() has to give the bare exit status, so
// callers can reach it without parsing the message.
TEST(Do, ExitStatusIsKeptAsTheCause) {
  FakeKestrum fake;
  fake.On("GET", "/api/etl/7", Answer::Fail("", 1));
  auto r = testing::FakeClient(fake)->Do("GET", "/api/etl/7", "");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Cause().Text(), "exit status 1");
}

TEST(Do, ExecutableThatCannotStart) {
  FakeKestrum fake;
  const std::string dir = fake.Dir();
  const std::string plain = fake.Dir() + "/plain";
  // The temporary stream closes the file at the end of this statement, so it is complete before
  // the client tries to run it. A file created this way has no execute permission, which is what
  // the test needs.
  std::ofstream(plain) << "not a program";
  for (const std::string& bin : {dir, plain}) {
    auto client = testing::FakeClient(fake, {}, bin);
    // A path that cannot be executed is not rejected when the client is built. The failure appears
    // only at the first request, with the path in its text.
    ASSERT_NE(client, nullptr) << "New accepts " << bin;
    auto r = client->Do("GET", "/api/etl/7", "{}");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().Text(), "CLI fetch 失败 (GET /api/etl/7): fork/exec " + bin + ": permission denied");
  }
}

TEST(Do, UploadAndDownloadCommandLines) {
  FakeKestrum fake;
  fake.On("GET", "/api/file", Answer::Ok("file body"));
  fake.On("POST", "/api/upload", Answer::Ok("uploaded\n"));
  fake.On("GET", "/api/missing", Answer::Fail("Error: gone\n"));
  auto c = testing::FakeClient(fake);
  const std::string out = fake.Dir() + "/out.bin";
  // The download call returns an Error instead of a Result, so a false value here means success;
  // the body is then read back from the output file.
  EXPECT_FALSE(c->DoDownloadWithHeaders("GET", "/api/file", "{\"a\":1}", out, {}));
  std::ifstream in(out);
  std::stringstream got;
  got << in.rdbuf();
  EXPECT_EQ(got.str(), "file body");
  EXPECT_EQ(c->DoMultipartWithHeaders("POST", "/api/upload", {{"file", "/tmp/a.csv"}}, {{"name", "a"}}, {}).value(),
            "uploaded");
  // Download failures have their own prefix, "CLI fetch download", but the stderr text after it is
  // cleaned in the same way as for a plain fetch.
  EXPECT_EQ(c->DoDownloadWithHeaders("GET", "/api/missing", "", out, {}).Text(),
            "CLI fetch download 失败 (GET /api/missing): gone");
  auto calls = fake.Calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].Args(), (Strings{"fetch", "GET", "/api/file", "--output", out, "--stdin"}));
  EXPECT_EQ(calls[0].stdin_text, "{\"a\":1}");
  EXPECT_EQ(calls[1].Args(),
            (Strings{"fetch", "POST", "/api/upload", "--upload", "file=/tmp/a.csv", "--field", "name=a"}));
}

TEST(Do, StoppedContextKillsTheChild) {
  FakeKestrum fake;
  // The 20 second delay leaves ample time to cancel while the child is still waiting, so "late"
  // should never become the reply.
  fake.On("GET", "/api/slow", Answer::Ok("late").Delay(20000));
  auto c = testing::FakeClient(fake);
  std::stop_source src;
  // The fake counts the answers it takes beside its scenario before it
  // answers: once that file is there, the child runs (at most a minute).
  std::thread stopper([&] {
    for (int i = 0; i < 6000 && !std::filesystem::exists(fake.ScenarioPath() + ".state"); ++i)
      std::this_thread::sleep_for(10ms);
    src.request_stop();
  });
  auto r = c->DoWithHeadersContext(src.get_token(), "GET", "/api/slow", "", {});
  // Join before any ASSERT: a failing ASSERT returns from the test, and destroying a std::thread
  // that is still joinable terminates the program.
  stopper.join();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text(), "CLI fetch 失败 (GET /api/slow): context canceled");
}

// A descendant that keeps stdout open means the end of output never arrives even after the child
// has exited. The request must then give up with an error and not return "partial" as if it were
// the full reply.
TEST(Robustness, GrandchildHoldingStdoutFailsTheRequest) {
  FakeKestrum fake;
  Answer a = Answer::Ok("partial");
  a.grandchild_ms = 20000;
  fake.On("GET", "/api/etl/7", a);
  auto c = testing::FakeClient(fake);
  auto r = c->Do("GET", "/api/etl/7", "");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text(), "CLI fetch 失败 (GET /api/etl/7): exec: WaitDelay expired before I/O complete");
}

// One MiB is far more than a pipe normally buffers. A client that finished writing stdin before
// reading, or drained stdout and stderr one after the other, could block forever against a child
// doing the opposite.
TEST(Robustness, MebibyteBodiesAndRepliesOnBothStreams) {
  const size_t kMiB = 1 << 20;
  std::string body(kMiB, 'b'), reply(kMiB, 'r'), err(kMiB, 'e');
  body.front() = '{';
  for (bool answer_first : {false, true}) {
    SCOPED_TRACE(answer_first);
    FakeKestrum fake;
    Answer a = Answer::Ok(reply + "\n");
    a.stderr_text = err;
    a.answer_first = answer_first;
    fake.On("POST", "/api/big", a);
    // A second answer for the same route is used by the second request, so the success and the
    // failure run in that order against one fake.
    fake.On("POST", "/api/big", Answer::Fail("Error: " + err));
    auto c = testing::FakeClient(fake);
    auto ok = c->Do("POST", "/api/big", body);
    ASSERT_TRUE(ok.ok()) << ok.error().Text().substr(0, 200);
    EXPECT_EQ(*ok, reply);
    auto failed = c->Do("POST", "/api/big", body);
    ASSERT_FALSE(failed.ok());
    // The whole MiB of stderr must survive in the error text, without being shortened.
    EXPECT_EQ(failed.error().Text(), "CLI fetch 失败 (POST /api/big): " + err);
    auto calls = fake.Calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].stdin_text, body);
  }
}

TEST(Robustness, EightThreadsWithOneSlowChild) {
  FakeKestrum fake;
  fake.On("GET", "/api/slow", Answer::Ok("slow").Delay(1500));
  fake.Default(Answer::Ok("fast\n").Repeat());
  auto c = testing::FakeClient(fake);
  // Sized before the threads start, and a thread appends only to its own inner vector, so no lock
  // is needed.
  std::vector<std::vector<Result<std::string>>> results(8);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      if (t == 0) {
        results[t].push_back(c->Do("GET", "/api/slow", ""));
        return;
      }
      for (int k = 0; k < 6; ++k)
        results[t].push_back(c->Do("POST", "/api/fast/" + std::to_string(t), "{\"k\":" + std::to_string(k) + "}"));
    });
  }
  for (auto& th : threads) th.join();
  ASSERT_EQ(results[0].size(), 1u);
  // The error text is compared when the result failed, which avoids reading a missing value and
  // shows the reason in the test output.
  EXPECT_EQ(results[0][0].ok() ? *results[0][0] : results[0][0].error().Text(), "slow");
  for (int t = 1; t < 8; ++t)
    for (const auto& r : results[t]) EXPECT_EQ(r.ok() ? *r : r.error().Text(), "fast") << t;
  auto calls = fake.Calls();
  // One slow request plus seven threads with six requests each gives 43. The order of the records
  // is not checked because the threads interleave freely.
  EXPECT_EQ(calls.size(), 1u + 7 * 6);
  for (const auto& call : calls)
    if (call.Args()[1] == "POST") {
      // rfind with position 0 is a prefix test. It shows that concurrent requests kept their own
      // stdin intact.
      EXPECT_EQ(call.stdin_text.rfind("{\"k\":", 0), 0u);
    }
}

}  // namespace
}  // namespace drovan::pkg::clifetch
