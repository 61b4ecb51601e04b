/*
 * Runs the real sender against a loopback server and checks the bytes that arrive. The first tests
 * call sendToGA and the functions that build its URL, client ID and body; the later ones go
 * through Observe, after UseServer has pointed settings and sendHook at the server. HeldSend keeps
 * a send open to show that the caller does not wait for it, and the last test starts a helper
 * program to show that a process can end with a send still under way.
 */
#include <fcntl.h>
#include <gmock/gmock.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "base/https/test_server.h"
#include "base/json/json.h"
#include "fixture.h"

extern char** environ;

namespace drovan::pkg::usagestats {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using namespace std::chrono_literals;
using drovan::testing::LoopbackServer;
using drovan::testing::SplitRequest;

using SendTest = UsageStatsTest;

const char kAnon[] = "0123456789abcdef0123456789abcdef";

// Fixed values let the tests spell out the exact body. The duration does not fit in 32 bits, so a
// narrowing conversion on the way would show. TrialAccount and UserName stay empty for tests to
// add.
Event Full() {
  Event e;
  e.Name = "drovan_command";
  e.ServiceDomain = "stats.example.com";
  e.AppVersion = "1.2.3";
  e.Command = "preview";
  e.DurationMS = 1234567890123;
  e.Success = false;
  e.ErrorCategory = "backend";
  e.AnonymousID = kAnon;
  e.SessionID = 1700000100;
  return e;
}

std::string URLFor(const LoopbackServer& s, const std::string& rest) {
  return "http://127.0.0.1:" + std::to_string(s.port()) + rest;
}

// The domain is part of the hashed text, so one anonymous ID gives unrelated client IDs for
// different service domains. Of the 64 hex digits the first 32 are kept.
TEST(ClientID, IsTheFirstHalfOfSha256OfDomainAndID) {
  // printf 'stats.example.com:0123456789abcdef0123456789abcdef' | sha256sum
  //   a9b435ab305698d3e000717d396adecf1659a7caec5e84fb69871ff6c72f8f8f
  EXPECT_EQ(clientID("stats.example.com", kAnon), "a9b435ab305698d3e000717d396adecf");
  // printf 'bi.other.test:0123456789abcdef0123456789abcdef' | sha256sum
  //   9b505f94724cc24efbd2f4018ffcbecad232f326ef0ffcae58250bee430d8ddf
  EXPECT_EQ(clientID("bi.other.test", kAnon), "9b505f94724cc24efbd2f4018ffcbeca");
}

TEST_F(SendTest, ServerReceivesTheExactQueryAndBody) {
  LoopbackServer server({});
  Event e = Full();
  e.TrialAccount = "  138****5678 ";
  e.UserName = "  名<&>  ";
  // The endpoint already carries both credentials as "old": they must be replaced, not repeated,
  // while x=1 survives. The secret's +, / and = must arrive percent-encoded, since a bare + in a
  // query is commonly read as a space.
  sendToGA(URLFor(server, "/mp/collect?x=1&measurement_id=old&api_secret=old"), "G-ABCDEFGH12",
           "s3cr3t+/=", e);
  std::optional<std::string> request = server.WaitRequest(0, 2s);
  ASSERT_TRUE(request.has_value());
  auto [head, body] = SplitRequest(*request);
  EXPECT_THAT(head,
              StartsWith("POST /mp/collect?api_secret=s3cr3t%2B%2F%3D&measurement_id=G-ABCDEFGH12&x=1 HTTP/1.1\r\n"));
  EXPECT_THAT(head, HasSubstr("\r\nContent-Type: application/json\r\n"));
  EXPECT_EQ(body,
            "{\"client_id\":\"a9b435ab305698d3e000717d396adecf\",\"events\":[{\"name\":\"drovan_command\","
            "\"params\":{\"app_version\":\"1.2.3\",\"command\":\"preview\",\"duration_ms\":1234567890123,"
            "\"engagement_time_msec\":1,\"error_category\":\"backend\",\"service_domain\":\"stats.example.com\","
            "\"session_id\":1700000100,\"success\":false,\"trial_account_masked\":\"138****5678\","
            "\"user_name\":\"名\\u003c\\u0026\\u003e\"}}]}");
}

TEST_F(SendTest, ParametersWithoutOptionalMembersAndWithClockSession) {
  Event e = Full();
  // Zero stands for "no session", and the body then takes the clock's value.
  e.SessionID = 0;
  e.UserName = "   ";
  g_now = 1711111111;
  Result<json::Value> body = json::Parse(gaBody(e));
  ASSERT_TRUE(body.ok());
  const json::Value& params = (*body)["events"][0]["params"];
  // Eight members are present in every body. The blank user name and the empty trial account are
  // left out, not sent as empty strings; with both filled in, the count below is ten.
  EXPECT_EQ(params.size(), 8u);
  EXPECT_EQ(params["session_id"], 1711111111);
  EXPECT_EQ(params["success"], false);
  EXPECT_EQ((*body)["events"].size(), 1u);

  e.TrialAccount = "138****5678";
  e.UserName = std::string(150, 'u');
  body = json::Parse(gaBody(e));
  ASSERT_TRUE(body.ok());
  EXPECT_EQ((*body)["events"][0]["params"].size(), 10u);
  EXPECT_EQ((*body)["events"][0]["params"]["user_name"], std::string(100, 'u'));
}

TEST_F(SendTest, NoRequestWithoutSettingsOrUsableEndpoint) {
  LoopbackServer server({});
  std::string good = URLFor(server, "/mp/collect");
  std::string bare = "127.0.0.1:" + std::to_string(server.port());
  struct Case {
    std::string endpoint, id, secret, name, command;
  };
  // Each row spoils one thing in an otherwise valid call: an empty setting, name or command, or an
  // endpoint without a scheme.
  const Case cases[] = {
      {"", "G-ABCDEFGH12", "s", "drovan_command", "export"},
      {good, "", "s", "drovan_command", "export"},
      {good, "G-ABCDEFGH12", "", "drovan_command", "export"},
      {good, "G-ABCDEFGH12", "s", "", "export"},
      {good, "G-ABCDEFGH12", "s", "drovan_command", ""},
      {bare, "G-ABCDEFGH12", "s", "drovan_command", "export"},
      {"stats.example.com/mp/collect", "G-ABCDEFGH12", "s", "drovan_command", "export"},
  };
  for (const Case& c : cases) {
    Event e = Full();
    e.Name = c.name;
    e.Command = c.command;
    sendToGA(c.endpoint, c.id, c.secret, e);
  }
  // One wait covers all the rows, since a request from any of them would be the server's first.
  // Showing that nothing comes takes the full 200 ms.
  EXPECT_FALSE(server.WaitRequest(0, 200ms).has_value());
}

// The path is added only where the URL has none, and goes in before an existing query. An empty
// endpoint stays empty and does not become a bare path.
TEST(CollectURL, AddsTheCollectionPathToABareHost) {
  EXPECT_EQ(collectURL("https://stats.example.com"), "https://stats.example.com/mp/collect");
  EXPECT_EQ(collectURL("https://stats.example.com?x=1"), "https://stats.example.com/mp/collect?x=1");
  EXPECT_EQ(collectURL("https://stats.example.com/mp/collect"), "https://stats.example.com/mp/collect");
  EXPECT_EQ(collectURL(""), "");
}

// ---- Observe through the real sender. ----

class ObserveSendTest : public SendTest {
 protected:
  void UseServer(const LoopbackServer& server) {
    // Held in a member because settings is given a pointer to the characters, which must outlive
    // this function.
    endpoint_ = URLFor(server, "/mp/collect");
    settings.collectEndpoint = endpoint_.c_str();
    settings.measurementID = "G-ABCDEFGH12";
    settings.apiSecret = "secret";
    sendHook = sendToGA;
    // The capitals let the tests see that the domain is lowercased before it is hashed and sent.
    g_env["KESTRUM_BASE_URL"] = "https://Stats.Example.com";
  }
  std::string endpoint_;
};

TEST_F(ObserveSendTest, EventArrivesWithTheStoredState) {
  LoopbackServer server({});
  UseServer(server);
  Observe(Command("save"));
  std::optional<std::string> request = server.WaitRequest(0, 2s);
  ASSERT_TRUE(request.has_value());
  Result<json::Value> body = json::Parse(SplitRequest(*request).second);
  ASSERT_TRUE(body.ok());
  // Reads back what Observe stored, so the checks below tie the request to the saved anonymous ID
  // and session, not to values made up for this send alone.
  Result<configFile> cfg = loadConfig();
  ASSERT_TRUE(cfg.ok());
  EXPECT_EQ((*body)["client_id"], clientID("stats.example.com", cfg->UsageStats.AnonymousID));
  const json::Value& params = (*body)["events"][0]["params"];
  EXPECT_EQ(params["command"], "save");
  EXPECT_EQ(params["service_domain"], "stats.example.com");
  EXPECT_EQ(params["session_id"], cfg->UsageStats.SessionID);
}

// The real send, which then stays under way until the test lets it end.
struct HeldSend {
  // Static, because the send hook is a plain function and its thread may outlast the call to
  // Observe. The flags are guarded by mu and never reset, so only one test per process can rely on
  // them.
  static inline std::mutex mu;
  static inline std::condition_variable cv;
  static inline bool released = false, ended = false;

  static void Send(const std::string& endpoint, const std::string& measurementID, const std::string& apiSecret,
                   const Event& event) {
    // Runs before the lock is taken, so the test can read ended while the request is still in
    // progress.
    sendToGA(endpoint, measurementID, apiSecret, event);
    std::unique_lock<std::mutex> lock(mu);
    // The limit keeps a test that never reaches Release from leaving this thread waiting for ever.
    cv.wait_for(lock, 60s, [] { return released; });
    ended = true;
    cv.notify_all();
  }
  static void Release() {
    std::unique_lock<std::mutex> lock(mu);
    released = true;
    cv.notify_all();
    // Waits for the send to finish, so that it does not run on into the fixture's TearDown.
    cv.wait_for(lock, 60s, [] { return ended; });
  }
};

TEST_F(ObserveSendTest, SlowServerDoesNotHoldTheCallerBeyondHalfASecond) {
  LoopbackServer::Options slow;
  slow.delay = 2s;
  LoopbackServer server(slow);
  UseServer(server);
  sendHook = HeldSend::Send;
  auto start = std::chrono::steady_clock::now();
  Observe(Command());
  auto took = std::chrono::steady_clock::now() - start;
  {
    std::lock_guard<std::mutex> lock(HeldSend::mu);
    // Only Release or the 60-second limit can lead to ended, so this holds however slow the
    // machine is; an upper bound on the elapsed time would not.
    EXPECT_FALSE(HeldSend::ended) << "the caller waited for the send to end";
  }
  // The 50 ms below the half second allow for timer inaccuracy.
  EXPECT_GE(took, 450ms);                               // it gave the send its half second
  EXPECT_TRUE(server.WaitRequest(0, 60s).has_value());  // the request was on its way
  HeldSend::Release();
}

TEST_F(ObserveSendTest, SwitchedOffOrExternalWithoutBaseMakesNoRequest) {
  LoopbackServer server({});
  UseServer(server);
  const std::map<std::string, std::string> cases[] = {
      {{"KESTRUM_USAGE_STATS", " OFF "}},
      {{"KESTRUM_OAUTH2_UID", "u"}},
      {{"KESTRUM_OIDC_ACCESS_TOKEN", "t"}, {"KESTRUM_OAUTH2_BASE_URL", "https://o2.test"}},
  };
  for (const auto& vars : cases) {
    // Laid over the working setup and removed after the call, so the row's own variables are the
    // only reason for silence.
    for (const auto& [k, v] : vars) g_env[k] = v;
    Observe(Command());
    for (const auto& [k, v] : vars) g_env.erase(k);
  }
  settings.apiSecret = "";
  Observe(Command());
  EXPECT_FALSE(server.WaitRequest(0, 200ms).has_value());
}

// The program must end cleanly, at once, while a send is still under way.
TEST_F(SendTest, ProgramEndsCleanlyWithAnAbandonedSend) {
  for (const char* scheme : {"http", "https"}) {
    // Whether the exit meets the send at an awkward moment depends on timing, so each scheme gets
    // several tries.
    for (int run = 0; run < 3; ++run) {
      SCOPED_TRACE(std::string(scheme) + " run " + std::to_string(run));
      std::string out = root_ + "/helper.out";
      posix_spawn_file_actions_t actions;
      posix_spawn_file_actions_init(&actions);
      posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      // Actions run in the order added: standard output is opened on the file first, then standard
      // error joins it. Any complaint printed during exit thus makes the file non-empty and fails
      // the check below.
      posix_spawn_file_actions_adddup2(&actions, 1, 2);
      // A new directory for each run, so the config.json found at the end was written by this run.
      std::string dir = dir_ + "-" + scheme + std::to_string(run);
      const char* argv[] = {USAGESTATS_EXIT_HELPER, scheme, dir.c_str(), nullptr};
      pid_t pid = 0;
      ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, const_cast<char**>(argv), environ), 0);
      posix_spawn_file_actions_destroy(&actions);
      int status = 0;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      // A crash during exit ends the child by a signal and not with an exit status.
      ASSERT_TRUE(WIFEXITED(status)) << "signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
      EXPECT_EQ(WEXITSTATUS(status), 0) << "4: the send had ended before the program did";
      EXPECT_EQ(ReadFile(out), "");
      // The state must reach the disk even though the send never completes.
      EXPECT_TRUE(std::filesystem::exists(dir + "/config.json"));
    }
  }
}

}  // namespace
}  // namespace drovan::pkg::usagestats
