/*
 * Starts real programs through proc::Run and checks the Outcome: streams, exit code or signal, and
 * the exact error text. The inputs are mostly short shell scripts built by Sh, which the tests
 * adjust with a wait delay or a stop token before the run. Signal, thread and working-directory
 * tests change state of the whole process, so they put it back or join their threads before they
 * judge the results. The last tests cover the search for executables in a PATH list and the path
 * of the running binary.
 */
#include "base/proc/proc.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "testutil/tempdir.h"

namespace drovan::proc {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The environment holds PATH alone, so scripts do not depend on the variables of whoever runs the
// tests. Leaving `input` out keeps stdin_data unset, which is a different case from an empty
// string: the child then reads /dev/null.
Command Sh(const std::string& script, std::optional<std::string> input = std::nullopt) {
  Command c;
  c.path = "/bin/sh";
  c.args = {"-c", script};
  c.env = {"PATH=/usr/bin:/bin"};
  c.stdin_data = std::move(input);
  return c;
}

using testutil::TempDir;

// Writes a file below `dir` with the given permissions; returns its path.
std::string PutFile(const TempDir& dir, const std::string& name, const std::string& text, fs::perms mode) {
  std::string p = dir / name;
  testutil::WriteAll(p, text);
  // The mode is set after the text is written, since a file without write permission could not be
  // opened for writing by an ordinary user. It replaces the mode given at creation, so the umask
  // has no say.
  fs::permissions(p, mode);
  return p;
}

TEST(Run, FeedsStdinAndCollectsBothStreams) {
  // The input has a CR LF and no final newline, so a translated line end or an added newline would
  // show in stdout_data.
  Outcome o = proc::Run(Sh("cat; echo err >&2", std::string("a\r\nb")));
  ASSERT_FALSE(o.error) << o.error.Text();
  EXPECT_TRUE(o.started);
  EXPECT_EQ(o.exit_code, 0);
  EXPECT_EQ(o.stdout_data, "a\r\nb");
  EXPECT_EQ(o.stderr_data, "err\n");
}

TEST(Run, WithoutStdinTheChildReadsDevNull) {
  // The first cat ends at once because /dev/null is at its end from the start. readlink then
  // inherits the same descriptor 0 from the shell and prints what it points to.
  Outcome o = proc::Run(Sh("cat; readlink /proc/self/fd/0"));
  ASSERT_FALSE(o.error) << o.error.Text();
  EXPECT_EQ(o.stdout_data, "/dev/null\n");
}

TEST(Run, LargeStreamsBothWaysDoNotDeadlock) {
  // The child writes a full mebibyte to both outputs before it reads any of
  // its mebibyte of input: only concurrent reading and writing finishes this.
  const size_t kMiB = 1 << 20;
  std::string body(kMiB, 'x');
  // The odd last byte makes a lost or cut tail visible, which a body of equal bytes would show by
  // its length only.
  body[kMiB - 1] = 'z';
  Outcome o = proc::Run(Sh("head -c 1048576 /dev/zero | tr '\\0' a; head -c 1048576 /dev/zero | tr '\\0' b >&2; cat",
                           body));
  ASSERT_FALSE(o.error) << o.error.Text();
  // The child's own mebibyte of `a` comes first and the echoed body after it, hence twice the
  // size. This check must stop the test, because substr(kMiB) throws when the output is shorter
  // than that.
  ASSERT_EQ(o.stdout_data.size(), 2 * kMiB);
  EXPECT_EQ(o.stdout_data.substr(0, kMiB), std::string(kMiB, 'a'));
  EXPECT_EQ(o.stdout_data.substr(kMiB), body);
  EXPECT_EQ(o.stderr_data, std::string(kMiB, 'b'));
}

TEST(Run, ChildThatStopsReadingDoesNotKillUs) {
  // The shell closes its stdin and never reads. Four mebibytes do not fit in a default pipe
  // buffer, so the writer meets a pipe without a reader, where the default action of SIGPIPE would
  // end the test process. The unread input must not count as an error either.
  Outcome o = proc::Run(Sh("exec 0<&-; echo done", std::string(4 << 20, 'q')));
  ASSERT_FALSE(o.error) << o.error.Text();
  EXPECT_EQ(o.stdout_data, "done\n");
}

TEST(Run, ExitStatusAndSignalBecomeErrors) {
  // A child ended by a signal has exit_code -1 and the signal's number; one that exits has its
  // code and signal 0. In the scripts `$$` is the shell's own pid, so the signal hits the direct
  // child.
  struct Case {
    std::string script;
    std::string error;
    int exit_code;
    int signal;
  } cases[] = {
      {"echo out; echo oops >&2; exit 3", "exit status 3", 3, 0},
      {"kill -TERM $$", "signal: terminated", -1, SIGTERM},
      {"kill -KILL $$", "signal: killed", -1, SIGKILL},
  };
  for (const auto& c : cases) {
    Outcome o = proc::Run(Sh(c.script));
    EXPECT_TRUE(o.started);
    EXPECT_EQ(o.error.Text(), c.error) << c.script;
    EXPECT_EQ(o.exit_code, c.exit_code) << c.script;
    EXPECT_EQ(o.signal, c.signal) << c.script;
  }
  // A failing exit status does not discard the output: both streams are still there for the
  // caller.
  Outcome o = proc::Run(Sh("echo out; echo oops >&2; exit 3"));
  EXPECT_EQ(o.stdout_data, "out\n");
  EXPECT_EQ(o.stderr_data, "oops\n");
}

TEST(Run, StartFailuresNameThePathAndReason) {
  TempDir dir;
  std::string plain = PutFile(dir, "plain", "#!/bin/sh\necho hi\n", fs::perms::owner_read | fs::perms::owner_write);
  std::string noshebang = PutFile(dir, "noshebang", "echo hi\n", fs::perms::owner_all);
  // The directory and the file without an execute bit both give "permission denied". The
  // executable file without a `#!` line gives "exec format error", so there is no silent fallback
  // to a shell.
  struct Case {
    std::string path;
    std::string error;
  } cases[] = {
      {dir.path() + "/missing", "fork/exec " + dir.path() + "/missing: no such file or directory"},
      {dir.path(), "fork/exec " + dir.path() + ": permission denied"},
      {plain, "fork/exec " + plain + ": permission denied"},
      {noshebang, "fork/exec " + noshebang + ": exec format error"},
  };
  for (const auto& c : cases) {
    Command cmd;
    cmd.path = c.path;
    // Input is given although no child will read it, so a start failure has to be reported with a
    // stdin transfer requested as well.
    cmd.stdin_data = "ignored";
    Outcome o = proc::Run(cmd);
    EXPECT_FALSE(o.started) << c.path;
    EXPECT_EQ(o.error.Text(), c.error);
  }
  Command nul = Sh("true");
  // The explicit length 3 keeps the NUL inside the string. Program arguments are NUL-terminated,
  // so the child would see only "a"; the run is refused instead.
  nul.args.push_back(std::string("a\0b", 3));
  EXPECT_EQ(proc::Run(nul).error.Text(), "fork/exec /bin/sh: invalid argument");
}

TEST(Run, EnvironmentNamesAreDeduplicatedLaterWins) {
  Command c;
  c.path = "/usr/bin/env";
  // Each name keeps its last entry at that entry's place: A=3 stands before C=, and B=4=5 comes
  // last though B=2 was second. The name ends at the first `=`, an empty value is kept, and an
  // entry without `=` is dropped.
  c.env = {"A=1", "B=2", "A=3", "noequals", "C=", "B=4=5"};
  Outcome o = proc::Run(c);
  ASSERT_FALSE(o.error) << o.error.Text();
  EXPECT_EQ(o.stdout_data, "A=3\nC=\nB=4=5\n");
  EXPECT_EQ(DedupEnv({"X=1", "Y=2", "X=", "Y=2"}), (std::vector<std::string>{"X=", "Y=2"}));
}

TEST(Run, GrandchildHoldingStdoutFailsWithinTheWaitDelay) {
  for (auto delay : {2000ms, 300ms}) {
    // The shell exits with 0 at once, but the background sleep has inherited stdout, so the pipe
    // does not reach its end for 30 seconds. Two different delays show that the wait follows the
    // field and is not a fixed time.
    Command c = Sh("sleep 30 & echo $!");
    c.wait_delay = delay;
    auto start = std::chrono::steady_clock::now();
    Outcome o = proc::Run(c);
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(o.error.Text(), "exec: WaitDelay expired before I/O complete");
    EXPECT_EQ(o.exit_code, 0);
    EXPECT_GE(took, delay);
    pid_t grandchild = atoi(o.stdout_data.c_str());
    // atoi gives 0 for text that is no number, and kill with pid 0 would signal the test's own
    // process group. The check must therefore stop the test before the kill calls below.
    ASSERT_GT(grandchild, 1) << o.stdout_data;
    // Bounded: the run ended while the grandchild still held its output.
    EXPECT_EQ(kill(grandchild, 0), 0) << "the grandchild had already ended";
    kill(grandchild, SIGKILL);
  }
}

TEST(Run, ExitErrorWinsOverAnExpiredWaitDelay) {
  // The same held pipe as in the test above, now with a failing shell. Both errors apply, and the
  // exit status is the one reported.
  Command c = Sh("sleep 30 & echo $!; exit 4");
  c.wait_delay = 100ms;
  Outcome o = proc::Run(c);
  EXPECT_EQ(o.error.Text(), "exit status 4");
  pid_t grandchild = atoi(o.stdout_data.c_str());
  ASSERT_GT(grandchild, 1);
  kill(grandchild, SIGKILL);
}

TEST(Run, StopRequestKillsTheChild) {
  TempDir dir;
  const std::string started = dir.path() + "/started";
  std::stop_source src;
  // `exec` replaces the shell with sleep, so the kill reaches the sleeper itself and no grandchild
  // is left holding the output. The file tells the stopper thread that the child is really
  // running.
  Command c = Sh("touch '" + started + "'; exec sleep 30");
  c.stop = src.get_token();
  std::thread stopper([&] {  // once the child runs (at most a minute)
    for (int i = 0; i < 6000 && !fs::exists(started); ++i) std::this_thread::sleep_for(10ms);
    src.request_stop();
  });
  Outcome o = proc::Run(c);
  stopper.join();
  EXPECT_EQ(o.error.Text(), "context canceled");
  EXPECT_EQ(o.signal, SIGKILL);

  Outcome before = proc::Run(c);  // already stopped: nothing starts
  EXPECT_FALSE(before.started);
  EXPECT_EQ(before.error.Text(), "context canceled");
}

TEST(Run, SignalMaskAndDispositionsAreResetInTheChild) {
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR1);
  // A blocked signal and an ignored one are both passed on through fork and exec, so without a
  // reset the child would start with them. The old values are saved to be restored below.
  pthread_sigmask(SIG_BLOCK, &block, &old);
  struct sigaction ign {
  }, old_int{};
  ign.sa_handler = SIG_IGN;
  sigaction(SIGINT, &ign, &old_int);

  Command c;
  c.path = "/bin/cat";
  c.args = {"/proc/self/status"};
  Outcome o = proc::Run(c);

  // Both settings are restored before the first ASSERT, which would leave the function early and
  // let them leak into later tests.
  sigaction(SIGINT, &old_int, nullptr);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ASSERT_FALSE(o.error) << o.error.Text();
  // Reads a line such as `SigBlk:`, a tab and 16 hex digits; the 2 skips the colon and the tab. A
  // missing key gives all ones, so the bit checks fail too and cannot pass by accident.
  auto mask = [&](const std::string& key) {
    size_t at = o.stdout_data.find(key + ":\t");
    EXPECT_NE(at, std::string::npos) << key;
    return at == std::string::npos ? ~0ull : std::stoull(o.stdout_data.substr(at + key.size() + 2, 16), nullptr, 16);
  };
  // Signal n is bit n-1 of these masks: SIGINT, number 2, is 0x2.
  const unsigned long long usr1 = 1ull << (SIGUSR1 - 1), intr = 1ull << (SIGINT - 1);
  EXPECT_EQ(mask("SigBlk") & usr1, 0u);
  EXPECT_EQ(mask("SigIgn") & intr, 0u);
  // Sanity: the values really were set in this process.
  EXPECT_NE(usr1 & intr, usr1);
}

TEST(Run, IgnoredSigchldGivesAnErrorInsteadOfAHang) {
  struct sigaction ign {
  }, old{};
  // With SIGCHLD ignored the kernel reaps children itself, so waiting for one finds no child and
  // its exit status is lost. The output was still collected and is returned along with the error.
  ign.sa_handler = SIG_IGN;
  sigaction(SIGCHLD, &ign, &old);
  Outcome o = proc::Run(Sh("echo hi"));
  sigaction(SIGCHLD, &old, nullptr);
  EXPECT_EQ(o.error.Text(), "wait: no child processes");
  EXPECT_EQ(o.stdout_data, "hi\n");
}

// The descriptors a child sees: those the test process itself was started
// with (and that are not close-on-exec) plus the one ls opens.
std::string ChildDescriptors() {
  Command c;
  c.path = "/bin/ls";
  c.args = {"/proc/self/fd"};
  // Input is given so that the run has a stdin pipe too, and a leak of any of the three pipes
  // could show in a listing.
  c.stdin_data = "input";
  Outcome o = proc::Run(c);
  return o.error ? o.error.Text() : o.stdout_data;
}

TEST(Run, ConcurrentChildrenNeverInheritEachOthersPipes) {
  // One slow child runs while the others start; had it inherited their pipes
  // they would stay open until it ends and those runs would fail.
  const std::string alone = ChildDescriptors();
  // rfind at position 0 is a prefix test. It makes sure the reference is a real listing and not an
  // error text, which the later runs might simply repeat.
  ASSERT_EQ(alone.rfind("0\n1\n", 0), 0u) << alone;
  // The result slots exist before the threads start and each thread writes only its own element,
  // so no lock is needed; they are read after the joins.
  std::vector<Outcome> slow(1);
  std::vector<std::string> seen(7);
  std::vector<std::thread> threads;
  threads.emplace_back([&] { slow[0] = proc::Run(Sh("sleep 2; echo slow")); });
  for (int i = 0; i < 7; ++i) {
    threads.emplace_back([i, &seen, &alone] {
      // Up to five listings for each thread. The loop ends at the first mismatch, so a later good
      // listing cannot overwrite it.
      for (int k = 0; k < 5 && seen[i] != "different"; ++k) {
        std::string got = ChildDescriptors();
        seen[i] = got == alone ? got : "different";
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_FALSE(slow[0].error) << slow[0].error.Text();
  EXPECT_EQ(slow[0].stdout_data, "slow\n");
  for (int i = 0; i < 7; ++i) EXPECT_EQ(seen[i], alone) << i;
}

TEST(LookPath, SearchesPathForExecutableFiles) {
  TempDir a, b;
  std::string tool_b = PutFile(b, "tool", "#!/bin/sh\n", fs::perms::owner_all);
  PutFile(a, "tool", "not executable", fs::perms::owner_read);
  fs::create_directory(a.path() + "/dir");
  // The search passes over a missing directory and a file without an execute bit before it finds
  // the tool in the third entry.
  std::string list = "/nonexistent:" + a.path() + "/:" + b.path();
  EXPECT_EQ(LookPath("tool", list).value(), tool_b);

  // A bare name gives "not found" whatever the reason, even if a directory or a non-executable
  // file of that name exists. A name with a slash gets the specific reason.
  struct Case {
    std::string name, list, error;
  } failures[] = {
      {"dir", a.path(), "exec: \"dir\": executable file not found in $PATH"},
      {"tool", a.path(), "exec: \"tool\": executable file not found in $PATH"},
      {"", b.path(), "exec: \"\": executable file not found in $PATH"},
      {"missing", "", "exec: \"missing\": executable file not found in $PATH"},
      {a.path() + "/tool", "", "exec: \"" + a.path() + "/tool\": permission denied"},
      {a.path() + "/dir", "", "exec: \"" + a.path() + "/dir\": is a directory"},
  };
  for (const auto& c : failures) {
    auto r = LookPath(c.name, c.list);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().Text(), c.error);
  }
  // A name with a slash is checked as a path, PATH untouched.
  EXPECT_EQ(LookPath(tool_b, "").value(), tool_b);
}

TEST(LookPath, RefusesResultsRelativeToTheCurrentDirectory) {
  TempDir d;
  PutFile(d, "tool", "#!/bin/sh\n", fs::perms::owner_all);
  auto old = fs::current_path();
  fs::current_path(d.path());
  // An empty list and "." both lead to the current directory, where `tool` does exist, and both
  // are refused. Writing "./tool" asks for it openly and is accepted unchanged.
  auto empty_entry = LookPath("tool", "");
  auto dot_entry = LookPath("tool", ".");
  auto relative_slash = LookPath("./tool", "");
  // The directory is restored before the checks, so a failure cannot leave later tests in a
  // directory that TempDir is about to remove.
  fs::current_path(old);
  EXPECT_EQ(empty_entry.error().Text(), "exec: \"tool\": cannot run executable found relative to current directory");
  EXPECT_FALSE(dot_entry.ok());
  EXPECT_EQ(relative_slash.value(), "./tool");
}

TEST(Executable, IsTheRunningTestBinary) {
  auto exe = Executable();
  ASSERT_TRUE(exe.ok()) << exe.error().Text();
  EXPECT_EQ(exe->front(), '/');
  // This ties the test to the name of its build target; renaming the target needs a change here.
  EXPECT_EQ(fs::path(*exe).filename(), "base_proc_test");
}

}  // namespace
}  // namespace drovan::proc
