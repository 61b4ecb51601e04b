// Driving tests/tools/fake_kestrum from a test: write its scenario, point a
// child environment at it, read back what each call received.
//
//   testtools::FakeKestrum fake;
//   fake.On("GET", "/api/etl/7", testtools::Answer::Ok(R"({"id":7})"))
//       .On("GET", "/api/etl/8", testtools::Answer::Fail("Error: boom\nUsage: ..."));
//   auto env = fake.Env();            // FAKE_KESTRUM_*, KESTRUM_PATH
//   ... run the code under test with `env` ...
//   ASSERT_EQ(fake.Calls().size(), 2u);
//   EXPECT_EQ(fake.Calls()[0].Args(), (std::vector<std::string>{"fetch", "GET", "/api/etl/7"}));
//
// Or against the stateful platform (platform.h), which keeps what the
// requests change:
//
//   testtools::FakePlatform platform;
//   std::string dir = platform.AddDirectory("ETL", "", "日报");
//   std::string ds = platform.AddDataset("订单", {{"city", "STRING"}, {"amount", "DOUBLE"}});
//   auto env = platform.Env();        // FAKE_KESTRUM_STATE, ..., KESTRUM_PATH
//   ... run the program ...
//   EXPECT_EQ(platform.Flow(id)["record"]["parentDirId"], dir);
//
// The two together: the scenario answers the requests it has answers for,
// the platform the rest (Answer::Platform() hands one call over).
//
//   testtools::FakeKestrum shapes;
//   shapes.On("GET", "/api/etl/" + id, testtools::Answer::Platform())
//         .On("GET", "/api/etl/" + id, testtools::Answer::Ok("null"));  // the second read
//   auto env = platform.Env(shapes);
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/json/json.h"

namespace drovan::testtools {

struct Answer {
  std::string stdout_text;
  std::string stderr_text;
  int exit = 0;
  int delay_ms = 0;
  int grandchild_ms = 0;                    // leave a process holding stdout this long
  std::string until_file;                   // answer once this file exists (at most a minute)
  bool repeat = false;                      // never used up
  bool answer_first = false;                // write the outputs before reading stdin
  bool platform = false;                    // let the stateful platform answer this call
  std::optional<std::string> stdout_bytes;  // raw standard output (any bytes)
  std::optional<json::Value> api_error;     // structured error line / batch apiError

  static Answer Ok(std::string body);
  static Answer Fail(std::string stderr_text, int exit = 1);
  // Standard output exactly these bytes, valid UTF-8 or not.
  static Answer Bytes(std::string raw);
  // Beside a FakePlatform: the platform answers this call.
  static Answer Platform();
  Answer& Repeat() {
    repeat = true;
    return *this;
  }
  Answer& Delay(int ms) {
    delay_ms = ms;
    return *this;
  }
  Answer& Until(std::string path) {
    until_file = std::move(path);
    return *this;
  }
  Answer& ApiError(json::Value payload) {
    api_error = std::move(payload);
    return *this;
  }

  json::Value ToJSON() const;
};

// One call of the fake, as it logged it.
struct FakeCall {
  std::vector<std::string> argv;  // argv[0] is the path it was started as
  std::string stdin_text;
  std::vector<std::string> env;  // KESTRUM_* and MORWEN_* entries, in order
  long pid = 0;
  std::string stdout_text;  // what it wrote to standard output

  std::vector<std::string> Args() const { return {argv.begin() + (argv.empty() ? 0 : 1), argv.end()}; }
  // The value of the first entry named `name`.
  std::optional<std::string> Env(const std::string& name) const;
  // How many entries are named `name`.
  int EnvCount(const std::string& name) const;
  // Standard input split into lines (without their "\n").
  std::vector<std::string> StdinLines() const;
};

// One run of a program, as RunProgram saw it.
struct ProgramRun {
  int exit = -1;  // exit status, or 128 + the signal that ended it
  std::string out, err;
  bool timedOut = false;  // killed after 60 seconds
};

// Runs `argv` (argv[0] is the executable's path) with exactly `env`,
// standard input from /dev/null, SIGINT at its default and unblocked, and
// standard output and error collected through files in `scratch`.
// `whileRunning`, when given, is called every 20 ms with the child's pid
// until it returns true (after sending a signal, say).
ProgramRun RunProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                      const std::string& scratch, const std::function<bool(pid_t)>& whileRunning = nullptr);

// Starts `argv` the way RunProgram does, but with standard output on the
// descriptor `out` (the caller keeps and closes its own) and standard error
// in the file `errPath`, and leaves the waiting to the caller. Gives the
// child's pid, or -1 with the reason in `*error`.
pid_t StartProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env, int out,
                   const std::string& errPath, std::string* error);

class FakeKestrum {
 public:
  FakeKestrum();  // a fresh temporary directory for scenario and log
  ~FakeKestrum();
  FakeKestrum(const FakeKestrum&) = delete;
  FakeKestrum& operator=(const FakeKestrum&) = delete;

  // The built fake executable.
  static std::string Binary();
  const std::string& Dir() const { return dir_; }
  // A link to the fake named `name` in a new directory of its own (for
  // lookup and kind tests, or a fresh executable path); returns its path.
  std::string Install(const std::string& name);

  // Appends an answer for "METHOD PATH" (PATH ending in "*" matches by prefix).
  FakeKestrum& On(const std::string& method, const std::string& path, Answer answer);
  // The answer when a key has none left.
  FakeKestrum& Default(Answer answer);
  // Answers "fetch --batch" like a companion without batch mode. The client
  // remembers such an executable for the whole test process, so point it at
  // a path of its own (Install).
  FakeKestrum& RefuseBatch();
  // The batch child's own output, used as is.
  FakeKestrum& BatchCall(Answer answer);

  // Entries that point a program at this fake: FAKE_KESTRUM_SCENARIO,
  // FAKE_KESTRUM_LOG, KESTRUM_PATH (`bin`, default Binary()), a temporary
  // KESTRUM_CONFIG_DIR (ConfigDir(), created empty) and KESTRUM_USAGE_STATS=0.
  std::vector<std::string> Env(const std::string& bin = "") const;
  std::string ConfigDir() const { return dir_ + "/kestrum-config"; }

  std::vector<FakeCall> Calls() const;
  void ClearLog() const;

  std::string ScenarioPath() const { return dir_ + "/scenario.json"; }
  std::string LogPath() const { return dir_ + "/calls.log"; }

 private:
  void Save() const;

  std::string dir_;
  json::Value scenario_;
  int installs_ = 0;
};

class FakePlatform {
 public:
  FakePlatform();  // a fresh temporary directory with a new platform state
  ~FakePlatform();
  FakePlatform(const FakePlatform&) = delete;
  FakePlatform& operator=(const FakePlatform&) = delete;

  const std::string& Dir() const { return dir_; }
  std::string StatePath() const { return dir_ + "/platform.json"; }
  std::string LogPath() const { return dir_ + "/calls.log"; }
  std::string ConfigDir() const { return dir_ + "/kestrum-config"; }

  // Entries that point a program at the platform: FAKE_KESTRUM_STATE,
  // FAKE_KESTRUM_LOG, KESTRUM_PATH (the fake), a temporary KESTRUM_CONFIG_DIR
  // and KESTRUM_USAGE_STATS=0.
  std::vector<std::string> Env() const;
  // Env() with the answers of `overrides` taking precedence over the
  // platform's (FakeKestrum::On, Answer::Platform).
  std::vector<std::string> Env(const FakeKestrum& overrides) const;

  // Seeding; each call writes the state file at once.
  std::string RootID(const std::string& tree) const;
  // A directory of tree "ETL", "DATA_SET" or "MASTER_FLOW" under `parent`
  // (empty: the root).
  std::string AddDirectory(const std::string& tree, const std::string& parent, const std::string& name);
  std::string AddDataset(const std::string& name, const std::vector<std::pair<std::string, std::string>>& columns,
                         const std::string& parent_dir = "");
  // A flow id reserved as create reserves it: not readable until saved.
  std::string ReserveFlow();
  // Sets a member of "options" (run_reads, preview_reads, preview_rows,
  // run_outcome, run_error).
  FakePlatform& SetOption(const std::string& name, json::Value value);

  // The state as the companion runs left it.
  json::Value State() const;
  // A flow's entry ({"saved", "record", "lastExecution", "schedule"}), a
  // dataset, a task; null when absent.
  json::Value Flow(const std::string& id) const;
  json::Value Dataset(const std::string& id) const;
  json::Value Task(const std::string& id) const;

  std::vector<FakeCall> Calls() const;
  void ClearLog() const;

 private:
  void Write(const json::Value& state) const;

  std::string dir_;
};

}  // namespace drovan::testtools
