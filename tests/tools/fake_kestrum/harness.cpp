/*
 * Gives tests a temporary directory of JSON files through which they steer fake companion
 * processes and learn what those received. FakeKestrum holds its scenario in memory and rewrites
 * the file after each change; FakePlatform keeps no copy and reads the state file afresh, since
 * the processes change it too. Env passes the file paths to a child, the child appends to the log,
 * and Calls parses that log. StartProgram and RunProgram launch a given program with a controlled
 * environment and signal setup. Results must be read before the fixture is destroyed, as its
 * destructor removes the directory.
 */
#include "tools/fake_kestrum/harness.h"

#include "tools/fake_kestrum/platform.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace drovan::testtools {
namespace fs = std::filesystem;
namespace {

// mkdtemp writes the final name over the X's, so it needs a writable buffer, and tmpl afterwards
// holds the real path.
std::string MakeTempDir(const char* prefix) {
  std::string tmpl = (fs::temp_directory_path() / (std::string(prefix) + ".XXXXXX")).string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  return tmpl;
}

// The log as it stands between two entries: each fake appends its entry
// under an exclusive lock on the file, so the log is read under a shared
// one, and a test that reads it while requests are still being made never
// sees half an entry.
std::string ReadLog(const std::string& log) {
  std::string text;
  int fd = ::open(log.c_str(), O_RDONLY | O_CLOEXEC);
  // A log that cannot be opened counts as empty: before the first call there is no file.
  if (fd < 0) return text;
  while (::flock(fd, LOCK_SH) != 0 && errno == EINTR) {
  }
  char buf[65536];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      throw std::runtime_error("fake_kestrum log: " + std::string(strerror(errno)));
    }
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return text;
}

std::vector<FakeCall> ReadCalls(const std::string& log) {
  std::vector<FakeCall> calls;
  std::istringstream in(ReadLog(log));
  for (std::string line; std::getline(in, line);) {
    auto v = json::Parse(line);
    if (!v.ok()) throw std::runtime_error("fake_kestrum log: " + v.error().Text());
    FakeCall c;
    c.argv = (*v)["argv"].get<std::vector<std::string>>();
    c.stdin_text = (*v)["stdin"].get<std::string>();
    c.env = (*v)["env"].get<std::vector<std::string>>();
    c.pid = (*v)["pid"].get<long>();
    if (auto o = v->find("stdout"); o != v->end() && o->is_string()) c.stdout_text = o->get<std::string>();
    calls.push_back(std::move(c));
  }
  return calls;
}

// Written whole: a temporary file, then a rename.
void WriteFileWhole(const std::string& path, const std::string& text) {
  // The temporary file sits beside the target, so the rename stays on one file system and replaces
  // the old file in one step; a process opening the path at that moment gets the old or the new
  // text, not a mixture.
  std::string tmp = path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) throw std::runtime_error("cannot write " + tmp);
  }
  fs::rename(tmp, path);
}

json::Value ReadJSONFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  auto v = json::Parse(s.str());
  if (!v.ok()) throw std::runtime_error(path + ": " + v.error().Text());
  return *v;
}

}  // namespace

pid_t StartProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env, int out,
                   const std::string& errPath, std::string* error) {
  std::vector<std::string> a = argv, e = env;
  std::vector<char*> cargv, cenv;
  for (auto& s : a) cargv.push_back(s.data());
  cargv.push_back(nullptr);
  for (auto& s : e) cenv.push_back(s.data());
  cenv.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  // The copy on descriptor 1 does not inherit close-on-exec, so the child keeps its output
  // although RunProgram opens `out` with O_CLOEXEC.
  posix_spawn_file_actions_adddup2(&fa, out, 1);
  posix_spawn_file_actions_addopen(&fa, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // An ignored or blocked SIGINT is passed on to a new program. Resetting both lets a test stop
  // the child with SIGINT even when the test runner itself was started with the signal ignored.
  sigset_t def, none;
  sigemptyset(&def);
  sigaddset(&def, SIGINT);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &def);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  pid_t pid = -1;
  // The error number is the return value, not errno. An empty argv gives an empty path, which
  // fails and is reported like other spawn errors.
  int rc = posix_spawn(&pid, a.empty() ? "" : a[0].c_str(), &fa, &attr, cargv.data(), cenv.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    if (error != nullptr) *error = std::string("spawn failed: ") + strerror(rc);
    return -1;
  }
  return pid;
}

// Output goes to files and not pipes, so a program that writes a lot cannot block while the loop
// only waits, and a descendant that keeps the output open does not hold up the return.
ProgramRun RunProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                      const std::string& scratch, const std::function<bool(pid_t)>& whileRunning) {
  using namespace std::chrono_literals;
  const std::string outPath = scratch + "/program.out", errPath = scratch + "/program.err";
  ProgramRun r;
  int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) {
    r.err = "cannot open " + outPath + ": " + strerror(errno);
    return r;
  }
  pid_t pid = StartProgram(argv, env, out, errPath, &r.err);
  ::close(out);
  if (pid < 0) return r;
  int status = 0;
  bool signalled = whileRunning == nullptr;
  const auto giveUp = std::chrono::steady_clock::now() + 60s;
  for (;;) {
    // The callback comes after this check, so the pid it is given has not been reaped and cannot
    // have passed to another process.
    if (waitpid(pid, &status, WNOHANG) == pid) break;
    if (std::chrono::steady_clock::now() > giveUp) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      r.timedOut = true;
      break;
    }
    if (!signalled && whileRunning(pid)) signalled = true;
    std::this_thread::sleep_for(20ms);
  }
  // A child ended by SIGINT (2) gives 130, and one killed at the deadline by SIGKILL (9) gives
  // 137.
  r.exit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  auto slurp = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  };
  r.out = slurp(outPath);
  r.err = slurp(errPath);
  return r;
}

Answer Answer::Ok(std::string body) {
  Answer a;
  a.stdout_text = std::move(body);
  return a;
}

Answer Answer::Fail(std::string stderr_text, int exit) {
  Answer a;
  a.stderr_text = std::move(stderr_text);
  a.exit = exit;
  return a;
}

Answer Answer::Bytes(std::string raw) {
  Answer a;
  a.stdout_bytes = std::move(raw);
  return a;
}

Answer Answer::Platform() {
  Answer a;
  a.platform = true;
  return a;
}

json::Value Answer::ToJSON() const {
  json::Value v = json::Value::object();
  v["stdout"] = stdout_text;
  v["stderr"] = stderr_text;
  v["exit"] = exit;
  if (delay_ms) v["delay_ms"] = delay_ms;
  if (grandchild_ms) v["grandchild_ms"] = grandchild_ms;
  if (!until_file.empty()) v["until_file"] = until_file;
  if (repeat) v["repeat"] = true;
  if (answer_first) v["answer_first"] = true;
  if (api_error) v["api_error"] = *api_error;
  if (platform) v["platform"] = true;
  // An empty byte string is still sent, and the fake prefers stdout_hex to stdout whenever it is
  // there. The unsigned char keeps the table index in range: 0xe4 gives indexes 14 and 4, so "e4".
  if (stdout_bytes) {
    static const char kHex[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : *stdout_bytes) {
      hex += kHex[c >> 4];
      hex += kHex[c & 15];
    }
    v["stdout_hex"] = hex;
  }
  return v;
}

// The "=" is part of the comparison, so "KESTRUM_PATH" does not match "KESTRUM_PATH_X=1".
std::optional<std::string> FakeCall::Env(const std::string& name) const {
  for (const std::string& e : env)
    if (e.compare(0, name.size() + 1, name + "=") == 0) return e.substr(name.size() + 1);
  return std::nullopt;
}

int FakeCall::EnvCount(const std::string& name) const {
  int n = 0;
  for (const std::string& e : env) n += e.compare(0, name.size() + 1, name + "=") == 0;
  return n;
}

// A final newline adds no empty line, but an empty line in between is kept: "a\n\nb\n" gives "a",
// "" and "b".
std::vector<std::string> FakeCall::StdinLines() const {
  std::vector<std::string> out;
  std::istringstream in(stdin_text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

FakeKestrum::FakeKestrum() : scenario_(json::Value::object()) {
  dir_ = MakeTempDir("fake_kestrum");
  fs::create_directories(ConfigDir());
  // Saved even while empty, because the fake stops with an error when the named scenario file
  // cannot be parsed.
  Save();
}

FakeKestrum::~FakeKestrum() {
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

std::string FakeKestrum::Binary() { return FAKE_KESTRUM_BINARY; }

std::string FakeKestrum::Install(const std::string& name) {
  std::string sub = dir_ + "/bin" + std::to_string(++installs_);
  fs::create_directories(sub);
  std::string path = sub + "/" + name;
  fs::create_symlink(Binary(), path);
  return path;
}

FakeKestrum& FakeKestrum::On(const std::string& method, const std::string& path, Answer answer) {
  std::string key = method;
  for (char& ch : key)
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  // Appending keeps positions stable: the fake counts used answers per key, so an answer added
  // after the first was used is taken by the next call.
  scenario_["answers"][key + " " + path].push_back(answer.ToJSON());
  Save();
  return *this;
}

FakeKestrum& FakeKestrum::Default(Answer answer) {
  scenario_["default"] = answer.ToJSON();
  Save();
  return *this;
}

FakeKestrum& FakeKestrum::RefuseBatch() {
  scenario_["batch"] = "refuse";
  Save();
  return *this;
}

FakeKestrum& FakeKestrum::BatchCall(Answer answer) {
  scenario_["batch_call"] = answer.ToJSON();
  Save();
  return *this;
}

std::vector<std::string> FakeKestrum::Env(const std::string& bin) const {
  return {"FAKE_KESTRUM_SCENARIO=" + ScenarioPath(), "FAKE_KESTRUM_LOG=" + LogPath(),
          "KESTRUM_PATH=" + (bin.empty() ? Binary() : bin), "KESTRUM_CONFIG_DIR=" + ConfigDir(),
          "KESTRUM_USAGE_STATS=0"};
}

std::vector<FakeCall> FakeKestrum::Calls() const { return ReadCalls(LogPath()); }

void FakeKestrum::ClearLog() const {
  std::error_code ec;
  fs::remove(LogPath(), ec);
}

void FakeKestrum::Save() const { WriteFileWhole(ScenarioPath(), json::Marshal(scenario_)); }

FakePlatform::FakePlatform() : dir_(MakeTempDir("fake_platform")) {
  fs::create_directories(ConfigDir());
  Write(PlatformService::NewState());
}

FakePlatform::~FakePlatform() {
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

std::vector<std::string> FakePlatform::Env() const {
  return {"FAKE_KESTRUM_STATE=" + StatePath(), "FAKE_KESTRUM_LOG=" + LogPath(),
          "KESTRUM_PATH=" + FakeKestrum::Binary(), "KESTRUM_CONFIG_DIR=" + ConfigDir(), "KESTRUM_USAGE_STATS=0"};
}

// Only the scenario path is added, so calls are still logged in this platform's directory.
// `overrides` must outlive the runs, since its destructor deletes the scenario.
std::vector<std::string> FakePlatform::Env(const FakeKestrum& overrides) const {
  std::vector<std::string> env = Env();
  env.push_back("FAKE_KESTRUM_SCENARIO=" + overrides.ScenarioPath());
  return env;
}

std::string FakePlatform::RootID(const std::string& tree) const { return PlatformService(State()).RootID(tree); }

std::string FakePlatform::AddDirectory(const std::string& tree, const std::string& parent, const std::string& name) {
  PlatformService p(State());
  std::string id = p.AddDirectory(tree, parent, name);
  // An empty id means that the directory was not added. Throwing before Write leaves the state
  // file as it was.
  if (id.empty()) throw std::runtime_error("no directory " + parent + " in tree " + tree);
  Write(p.State());
  return id;
}

std::string FakePlatform::AddDataset(const std::string& name,
                                     const std::vector<std::pair<std::string, std::string>>& columns,
                                     const std::string& parent_dir) {
  PlatformService p(State());
  std::string id = p.AddDataset(name, columns, parent_dir);
  Write(p.State());
  return id;
}

std::string FakePlatform::ReserveFlow() {
  PlatformService p(State());
  std::string id = p.ReserveFlow();
  Write(p.State());
  return id;
}

FakePlatform& FakePlatform::SetOption(const std::string& name, json::Value value) {
  // A read, a change and a write of the whole file: call this before or between companion runs, or
  // a change they make in the meantime is overwritten.
  json::Value state = State();
  state["options"][name] = std::move(value);
  Write(state);
  return *this;
}

json::Value FakePlatform::State() const { return ReadJSONFile(StatePath()); }

namespace {
// A missing table, a table that is not an object and an unknown id all give null. The entry is
// returned as a copy because the callers pass a temporary state.
json::Value Entry(const json::Value& state, const char* table, const std::string& id) {
  auto t = state.find(table);
  if (t == state.end() || !t->is_object()) return nullptr;
  auto e = t->find(id);
  return e == t->end() ? json::Value(nullptr) : *e;
}
}  // namespace

json::Value FakePlatform::Flow(const std::string& id) const { return Entry(State(), "flows", id); }
json::Value FakePlatform::Dataset(const std::string& id) const { return Entry(State(), "datasets", id); }
json::Value FakePlatform::Task(const std::string& id) const { return Entry(State(), "tasks", id); }

std::vector<FakeCall> FakePlatform::Calls() const { return ReadCalls(LogPath()); }

void FakePlatform::ClearLog() const {
  std::error_code ec;
  fs::remove(LogPath(), ec);
}

void FakePlatform::Write(const json::Value& state) const { WriteFileWhole(StatePath(), json::Marshal(state)); }

}  // namespace drovan::testtools
