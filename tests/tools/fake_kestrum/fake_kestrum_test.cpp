// The fake companion's own behaviour, run directly.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <optional>
#include <sstream>

#include "base/proc/proc.h"
#include "tools/fake_kestrum/harness.h"

namespace drovan::testtools {
namespace {

std::optional<std::string> ReadFileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Extra entries follow the fake's own, so a name given in both appears twice in c.env instead of
// being replaced.
proc::Outcome Call(const FakeKestrum& fake, std::vector<std::string> args, std::vector<std::string> extra_env = {}) {
  proc::Command c;
  c.path = FakeKestrum::Binary();
  c.args = std::move(args);
  c.env = fake.Env();
  c.env.insert(c.env.end(), extra_env.begin(), extra_env.end());
  return proc::Run(c);
}

TEST(FakeKestrum, AnswersAreUsedUpInOrderThenTheDefault) {
  FakeKestrum fake;
  fake.On("GET", "/api/task/*", Answer::Ok("RUNNING"))
      .On("get", "/api/task/*", Answer::Ok("FINISHED"))
      .On("GET", "/api/task/special", Answer::Ok("exact").Repeat())
      .Default(Answer::Fail("Error: default", 4));
  std::vector<std::string> got;
  for (const char* path : {"/api/task/1", "/api/task/special", "/api/task/2", "/api/task/special", "/api/task/3"}) {
    proc::Outcome o = Call(fake, {"fetch", "GET", path});
    got.push_back(o.stdout_data + o.stderr_data + "/" + std::to_string(o.exit_code));
  }
  EXPECT_EQ(got, (std::vector<std::string>{"RUNNING/0", "exact/0", "FINISHED/0", "exact/0", "Error: default/4"}));
  EXPECT_EQ(fake.Calls().size(), 5u);
}

// A test reads the log while the program's requests are still being made:
// an entry being appended (under the writer's lock) is read only once it is
// whole.
TEST(FakeKestrum, TheLogIsReadBetweenEntriesOnly) {
  FakeKestrum fake;
  fake.On("GET", "/api/etl/1", Answer::Ok("{}"));
  ASSERT_EQ(Call(fake, {"fetch", "GET", "/api/etl/1"}).exit_code, 0);
  // The logged line ends in its newline, so the same bytes appended once more make a second
  // complete entry.
  const std::string entry = *ReadFileText(fake.LogPath());
  const size_t half = entry.size() / 2;
  int fd = ::open(fake.LogPath().c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  ASSERT_EQ(::write(fd, entry.data(), half), static_cast<ssize_t>(half));
  // The read runs on a thread of its own because Calls blocks on the shared lock while this thread
  // holds the exclusive one.
  std::future<size_t> calls = std::async(std::launch::async, [&] { return fake.Calls().size(); });
  // Still waiting after 200 ms means the half entry is not being parsed; reading it would have
  // thrown.
  EXPECT_EQ(calls.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  // The second half goes in before the close, since closing the descriptor releases the lock and
  // lets the reader go on.
  ASSERT_EQ(::write(fd, entry.data() + half, entry.size() - half), static_cast<ssize_t>(entry.size() - half));
  ::close(fd);
  EXPECT_EQ(calls.get(), 2u);
}

TEST(FakeKestrum, UnknownRequestsAndBadCommandLines) {
  FakeKestrum fake;
  proc::Outcome none = Call(fake, {"fetch", "GET", "/api/x"});
  EXPECT_EQ(none.exit_code, 97);
  EXPECT_EQ(none.stderr_data, "Error: fake_kestrum: no answer for GET /api/x\n");
  // The count in the message leaves out "fetch" itself, so the lone "GET" is reported as 1.
  proc::Outcome short_line = Call(fake, {"fetch", "GET"});
  EXPECT_EQ(short_line.exit_code, 1);
  EXPECT_EQ(short_line.stderr_data, "Error: accepts between 2 and 3 arg(s), received 1\n");
}

TEST(FakeKestrum, StructuredLineOnlyWhenAskedFor) {
  FakeKestrum fake;
  fake.Default(Answer::Fail("Error: boom").ApiError({{"statusCode", 500}}).Repeat());
  EXPECT_EQ(Call(fake, {"fetch", "GET", "/x"}).stderr_data, "Error: boom");
  EXPECT_EQ(Call(fake, {"fetch", "GET", "/x"}, {"KESTRUM_STRUCTURED_ERROR=1"}).stderr_data,
            "Error: boom\nKESTRUM_API_ERROR_V1:{\"statusCode\":500}\n");
  auto calls = fake.Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].Env("KESTRUM_STRUCTURED_ERROR"), "1");
  EXPECT_EQ(calls[0].Env("KESTRUM_CONFIG_DIR"), fake.ConfigDir());
}

TEST(FakeKestrum, AScenarioBesideThePlatformAnswersFirstAndRawBytesPassAsTheyAre) {
  FakePlatform platform;
  const std::string root = platform.RootID("ETL");
  FakeKestrum shapes;
  const std::string tree = "/api/directory/ETL/authorized-tree";
  // The bytes end two bytes into a three-byte UTF-8 character, so they could not travel as
  // ordinary JSON text; the scenario carries them as hex.
  shapes.On("GET", tree, Answer::Platform()).On("GET", tree, Answer::Bytes("{\"name\":\"\xe4\xb8"));
  auto call = [&](const std::string& path) {
    proc::Command c;
    c.path = FakeKestrum::Binary();
    c.args = {"fetch", "GET", path};
    c.env = platform.Env(shapes);
    return proc::Run(c);
  };
  proc::Outcome first = call(tree), second = call(tree), third = call(tree);
  EXPECT_NE(first.stdout_data.find(root), std::string::npos) << first.stdout_data;
  EXPECT_EQ(second.stdout_data, "{\"name\":\"\xe4\xb8");
  EXPECT_EQ(third.stdout_data, first.stdout_data) << "the platform again once the answers are used up";
  // platform.Env(shapes) borrows only the scenario path, so all three calls are logged in the
  // platform's directory and not in that of shapes.
  auto calls = platform.Calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].stdout_text, first.stdout_data);
}

}  // namespace
}  // namespace drovan::testtools
