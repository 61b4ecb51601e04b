// Every command with odd input on its command line and in its environment,
// against the stateful platform stand-in: each flag and positional argument
// in turn gets an odd value (empty, blanks, numbers out of every range,
// control characters, invalid UTF-8, a very long text, paths that lead
// nowhere), the command line gets repeated, unknown and unfinished flags,
// and the environment gets odd companion paths, configuration directories,
// a missing home and odd values of every variable the program reads.
//
// Each run must end by itself and not by a signal; a failure must say so (a
// non-zero exit and an "Error: ..." line on standard error, no library
// exception text) and leave every local file as it was; a success prints no
// error line; and no control character from the input reaches the
// terminal. A value that only spells another one differently (a number
// with leading zeros, a list one item a line) must do what its plain form
// does: the same exit, the same error and the same platform requests.
//
// Rows are command × case ("Flags/FlagSweep.Run/ScheduleDaily_TooBig"); a
// value case goes through every slot of the command that it fits.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "base/json/json.h"
#include "lifecycle/sweep_support.h"
#include "testutil/tempdir.h"
#include "testutil/text.h"
#include "tools/fake_kestrum/harness.h"

namespace drovan::lifecycle {
namespace {

namespace fs = std::filesystem;
using json::Value;
using sweep::Excerpt;
using sweep::FirstControl;
using sweep::kLibraryTexts;
using testtools::ProgramRun;
using testutil::Contains;
using testutil::ReadAll;
using testutil::Replace;
using testutil::WriteAll;

// ---- what the commands take ----

enum class Kind { kText,
                  kInt,
                  kBool,
                  kPath,
                  kList };

// One place of a command line that takes a value: a flag ("--hour", "-d")
// or the positional word at an index of the arguments ("#1").
struct Slot {
  std::string where;
  Kind kind;
};

struct CommandCase {
  const char* name;
  // Words after "drovan"; {FLOW}, {WS}, {NEW}, {ETLDIR}, {DSDIR},
  // {EMPTYDIR}, {OTHERDIR}, {ORDERS}, {FLOWJSON}, {OUTDIR} and {OUTJSON}
  // are filled in.
  std::vector<std::string> args;
  std::vector<Slot> slots;
};

const Slot kDir{"--dir", Kind::kPath};
const Slot kVerbose{"--verbose", Kind::kBool};

const std::vector<CommandCase>& Commands() {
  static const std::vector<CommandCase> commands = {
      {"Root", {"status", "--dir", "{WS}"}, {{"#0", Kind::kText}}},
      {"Help", {"help", "create"}, {{"#1", Kind::kText}}},
      {"Completion", {"completion", "bash"}, {{"#1", Kind::kText}}},
      {"Create",
       {"create", "--name", "新报表", "--parent-dir", "{ETLDIR}", "--output-parent-dir", "{DSDIR}", "--dir", "{NEW}"},
       {{"--name", Kind::kText},
        {"--parent-dir", Kind::kText},
        {"--output-parent-dir", Kind::kText},
        {"--dry-run", Kind::kBool},
        {"--skip-dir-check", Kind::kBool},
        kDir}},
      {"CreateNoDir", {"create", "--name", "新报表", "--parent-dir", "{ETLDIR}"}, {}},
      {"Edit", {"edit", "{FLOW}", "--dir", "{NEW}"}, {{"#1", Kind::kText}, kDir}},
      {"EditNoDir", {"edit", "{FLOW}"}, {}},
      {"Export", {"export", "--dir", "{WS}"}, {kDir}},
      {"Lint", {"lint", "--dir", "{WS}"}, {kDir}},
      {"Status", {"status", "--dir", "{WS}"}, {kDir}},
      {"Preview",
       {"preview", "id_calc", "--dir", "{WS}", "--timeout", "10"},
       {{"#1", Kind::kText},
        {"--limit", Kind::kInt},
        {"--max-parallel", Kind::kInt},
        {"--timeout", Kind::kInt},
        {"--require-nonempty", Kind::kBool},
        kDir}},
      {"Save", {"save", "--dir", "{WS}"}, {{"--allow-output-replacement", Kind::kBool}, {"--skip-dir-check", Kind::kBool}, kDir}},
      {"SaveDryRun",
       {"save", "--dry-run", "--format", "json", "--dir", "{WS}"},
       {{"--format", Kind::kText}, {"--dry-run", Kind::kBool}}},
      {"Run",
       {"run", "{FLOW}"},
       {{"#1", Kind::kText}, {"--skip-upstream-check", Kind::kBool}, {"--skip-join-type-check", Kind::kBool}}},
      {"RunWait", {"run", "{FLOW}", "--wait", "--timeout", "10"}, {{"--timeout", Kind::kInt}, {"--wait", Kind::kBool}, kVerbose}},
      {"RunUpstream",
       {"run", "{FLOW}", "--run-upstream", "--dry-run"},
       {{"--run-upstream", Kind::kBool}, {"--dry-run", Kind::kBool}}},
      {"ScheduleDaily",
       {"schedule", "{FLOW}", "--cron-type", "daily", "--hour", "4", "--minute", "30"},
       {{"#1", Kind::kText}, {"--cron-type", Kind::kText}, {"--trigger", Kind::kText}, {"--hour", Kind::kInt}, {"--minute", Kind::kInt}, kVerbose}},
      {"ScheduleHourly", {"schedule", "{FLOW}", "--cron-type", "hourly", "--interval", "6"}, {{"--interval", Kind::kInt}}},
      {"ScheduleMinute", {"schedule", "{FLOW}", "--cron-type", "minute", "--interval", "30"}, {{"--interval", Kind::kInt}}},
      {"ScheduleWeekly",
       {"schedule", "{FLOW}", "--cron-type", "weekly", "--day-of-week", "MON"},
       {{"--day-of-week", Kind::kText}}},
      {"ScheduleMonthly",
       {"schedule", "{FLOW}", "--cron-type", "monthly", "--day-of-month", "15"},
       {{"--day-of-month", Kind::kText}}},
      {"ScheduleUpstream",
       {"schedule", "{FLOW}", "--trigger", "upstream", "--inputs", "{ORDERS}"},
       {{"--inputs", Kind::kList}}},
      {"ScheduleDisable", {"schedule", "{FLOW}", "--disable"}, {{"--disable", Kind::kBool}}},
      {"Mkdir",
       {"mkdir", "新目录", "--parent", "{ETLDIR}", "--type", "ETL"},
       {{"#1", Kind::kText}, {"--parent", Kind::kText}, {"--type", Kind::kText}}},
      {"MkdirPair",
       {"mkdir-pair", "新目录", "--etl-parent", "{ETLDIR}", "--ds-parent", "{DSDIR}"},
       {{"#1", Kind::kText}, {"--etl-parent", Kind::kText}, {"--ds-parent", Kind::kText}}},
      {"Rmdir", {"rmdir", "{EMPTYDIR}", "--yes"}, {{"#1", Kind::kText}, {"--yes", Kind::kBool}}},
      {"Move",
       {"move", "{FLOW}", "--dir-id", "{OTHERDIR}"},
       {{"#1", Kind::kText}, {"--dir-id", Kind::kText}, {"--dry-run", Kind::kBool}, {"--skip-dir-check", Kind::kBool}}},
      {"MoveShort", {"move", "{FLOW}", "-d", "{OTHERDIR}"}, {{"-d", Kind::kText}}},
      {"Json2go", {"json2go", "--input", "{FLOWJSON}", "--output-dir", "{OUTDIR}"}, {{"--input", Kind::kPath}, {"--output-dir", Kind::kPath}}},
      {"Go2json",
       {"go2json", "--script-dir", "{WS}/etl", "--output", "{OUTJSON}"},
       {{"--script-dir", Kind::kPath}, {"--output", Kind::kPath}}},
  };
  return commands;
}

// The commands that every environment case runs: one of each way of
// reaching the platform (none, plain, with the target notice, through the
// importer's schemas) and of writing files.
const std::set<std::string>& EnvCommands() {
  static const std::set<std::string> names = {"Help", "CreateNoDir", "EditNoDir", "Export", "Status", "Preview", "Save", "RunWait",
                                              "ScheduleDaily", "Mkdir", "Move", "Json2go", "Go2json"};
  return names;
}

// ---- the odd input ----

class World;

// A value case: the kinds of slot it fits and the value; for a value that
// only spells another one differently, that plain form, with which the
// command must do the same.
struct ValueCase {
  const char* name;
  std::set<Kind> kinds;
  std::function<std::string(const World&)> value;
  const char* plain = nullptr;
};

// A window title (OSC) with BEL, a carriage return, a screen clear, a C1
// CSI and DEL.
const char kControls[] =
    "a\x1b]0;pwned\x07\r\x1b[2J\xc2\x9b"
    "31m\x7f"
    "b";

std::string LongValue() {
  std::string s;
  while (s.size() < 100 * 1024) s += "很长的值-";
  return s;
}

std::function<std::string(const World&)> Fixed(std::string v) {
  return [v](const World&) { return v; };
}

// ---- the world the commands run in ----

// Every regular file below `dir` (relative path → bytes), lock files left
// out: they only say who holds a directory.
std::map<std::string, std::string> Files(const std::string& dir) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  if (!fs::exists(dir, ec)) return out;
  for (auto it = fs::recursive_directory_iterator(dir, fs::directory_options::skip_permission_denied, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string rel = fs::relative(it->path(), dir).string();
    if (it->path().filename() == ".drovan.lock") continue;
    if (it->is_directory(ec)) {
      out[rel + "/"] = "";
    } else {
      out[rel] = ReadAll(it->path().string());
    }
  }
  return out;
}

std::string Identity(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return path;
  return path + ":" + std::to_string(st.st_size) + ":" + std::to_string(st.st_mtim.tv_sec) + "." +
         std::to_string(st.st_mtim.tv_nsec);
}

// The platform with its directories and one saved flow, and the local
// files: the flow's workspace with a pending export, a flow document for
// json2go, and fixture paths (a file, a directory, one without access).
// Everything is put back before every run. The flow and the workspace are
// made once for a build (kept in the temporary directory, under a lock) and
// copied by every test process.
class World {
 public:
  static World& Get() {
    static World* w = new World();
    return *w;
  }

  // Runs drovan with `args` (filled in) and the environment of the
  // platform, changed by `env`.
  ProgramRun Run(const std::vector<std::string>& args, const std::function<void(std::vector<std::string>&)>& env = nullptr) {
    Reset();
    std::vector<std::string> argv = {DROVAN_BINARY};
    for (const std::string& a : args) argv.push_back(Fill(a));
    std::vector<std::string> e = BaseEnv();
    if (env) env(e);
    // A run that has not ended after half a minute is stopped: every wait
    // of these command lines is far shorter.
    const auto start = std::chrono::steady_clock::now();
    bool stopped = false;
    ProgramRun r = testtools::RunProgram(argv, e, scratch_.path(), [&](pid_t pid) {
      if (std::chrono::steady_clock::now() - start < std::chrono::seconds(30)) return false;
      ::kill(pid, SIGKILL);
      stopped = true;
      return true;
    });
    r.timedOut = r.timedOut || stopped;
    return r;
  }

  std::vector<std::string> BaseEnv() const {
    std::vector<std::string> e = platform_.Env();
    e.push_back("PATH=/usr/bin:/bin");
    e.push_back("HOME=" + Home());
    e.push_back("TZ=UTC");
    e.push_back("TMPDIR=" + TmpDir());
    return e;
  }

  // What the local files hold now, and what they held when the last run
  // started.
  std::map<std::string, std::string> Snapshot() const { return Files(Local()); }
  const std::map<std::string, std::string>& Start() const { return afterReset_; }

  std::string Local() const { return platform_.Dir() + "/local"; }
  std::string Workspace() const { return Local() + "/ws"; }
  std::string NewWorkspace() const { return Local() + "/new"; }
  std::string Cwd() const { return Local() + "/cwd"; }
  std::string TmpDir() const { return Local() + "/tmp"; }
  std::string Home() const { return platform_.Dir(); }
  std::string AFile() const { return Local() + "/fixtures/a-file"; }
  std::string ADir() const { return Local() + "/fixtures/a-dir"; }
  std::string NotExecutable() const { return Local() + "/fixtures/kestrum"; }
  // A path this process may neither read nor create.
  std::string NoAccess() const {
    return ::geteuid() == 0 ? std::string("/sys/kernel/drovan-flag-sweep") : Local() + "/fixtures/no-access";
  }
  std::string ConfigDir() const { return platform_.ConfigDir(); }
  // The requests of the last run.
  std::vector<testtools::FakeCall> Calls() const { return platform_.Calls(); }

 private:
  World() {
    const std::string key = Identity(DROVAN_BINARY) + "|" + Identity(testtools::FakeKestrum::Binary()) + "|" +
                            Identity("/proc/self/exe");
    const std::string cache = (fs::temp_directory_path() / ("drovan_flag_sweep." + std::to_string(::getuid()) + "." +
                                                            std::to_string(std::hash<std::string>()(key))))
                                  .string() +
                              ".json";
    int lock = ::open((cache + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lock >= 0) ::flock(lock, LOCK_EX);
    Value saved;
    if (auto v = json::Parse(ReadAll(cache)); v.ok() && v->is_object()) saved = *v;
    if (saved.is_null()) {
      saved = Build();
      WriteAll(cache + ".tmp", json::Marshal(saved));
      fs::rename(cache + ".tmp", cache);
    }
    if (lock >= 0) ::close(lock);
    Load(saved);
    // Relative paths that a command makes land where the checks see them.
    fs::create_directories(Cwd());
    if (::chdir(Cwd().c_str()) != 0) throw std::runtime_error("chdir " + Cwd());
  }

  Value Build() {
    ids_["ORDERS"] = platform_.AddDataset("订单", {{"city", "STRING"}, {"amount", "DOUBLE"}});
    ids_["ETLDIR"] = platform_.AddDirectory("ETL", "", "日报");
    ids_["DSDIR"] = platform_.AddDirectory("DATA_SET", "", "日报");
    ids_["EMPTYDIR"] = platform_.AddDirectory("ETL", "", "空目录");
    ids_["OTHERDIR"] = platform_.AddDirectory("ETL", "", "归档");
    const std::string ws = Workspace();
    auto must = [&](const std::vector<std::string>& args) {
      std::vector<std::string> argv = {DROVAN_BINARY};
      for (const std::string& a : args) argv.push_back(Fill(a));
      ProgramRun r = testtools::RunProgram(argv, BaseEnv(), scratch_.path());
      if (r.exit != 0) throw std::runtime_error(args[0] + ": " + r.err);
      return r;
    };
    fs::create_directories(TmpDir());
    ProgramRun created = must({"create", "--name", "区域日报", "--parent-dir", "{ETLDIR}", "--output-parent-dir", "{DSDIR}", "--dir", "{WS}"});
    std::smatch m;
    if (!std::regex_search(created.out, m, std::regex("  dataFlowId 已申请: (\\S+)\n")))
      throw std::runtime_error("create: " + created.out);
    ids_["FLOW"] = m[1];
    WriteAll(ws + "/etl/etl.go", sweep::DailyReportScript(ids_["ORDERS"], ids_["DSDIR"]));
    must({"export", "--dir", "{WS}"});
    must({"save", "--dir", "{WS}"});
    // A changed formula, exported: save has something to send.
    WriteAll(ws + "/etl/etl.go", Replace(ReadAll(ws + "/etl/etl.go"), "[amount]*1.06", "[amount]*1.07"));
    must({"export", "--dir", "{WS}"});
    fs::create_directories(Local() + "/fixtures");
    fs::copy_file(ws + "/_exported.json", Local() + "/fixtures/flow.json");
    WriteAll(AFile(), "a file, not a directory\n");
    fs::create_directories(ADir() + "/inner");
    WriteAll(ADir() + "/inner/kept.txt", "kept\n");
    WriteAll(NotExecutable(), "#!/bin/sh\necho never\n");
    ::chmod(NotExecutable().c_str(), 0644);

    Value out = {{"platformDir", platform_.Dir()}, {"ids", Value::object()}, {"state", ReadAll(platform_.StatePath())}, {"files", Value::object()}};
    for (const auto& [k, v] : ids_) out["ids"][k] = v;
    for (const auto& [name, bytes] : Files(Local())) out["files"][name] = bytes;
    return out;
  }

  void Load(const Value& saved) {
    const std::string from = saved["platformDir"].get<std::string>(), to = platform_.Dir();
    for (auto it = saved["ids"].begin(); it != saved["ids"].end(); ++it) ids_[it.key()] = it.value().get<std::string>();
    state_ = saved["state"].get<std::string>();
    pristine_.clear();
    for (auto it = saved["files"].begin(); it != saved["files"].end(); ++it)
      pristine_[it.key()] = Replace(it.value().get<std::string>(), from, to);
    ready_ = true;
    Reset();
  }

  void Reset() {
    if (!ready_) return;
    WriteAll(platform_.StatePath(), state_);
    platform_.ClearLog();
    std::error_code ec;
    if (::geteuid() != 0) ::chmod(NoAccess().c_str(), 0700);
    // The working directory of the runs stays (it is this process's own),
    // emptied.
    for (const auto& e : fs::directory_iterator(Local(), ec))
      if (e.path() != fs::path(Cwd())) fs::remove_all(e.path(), ec);
    for (const auto& e : fs::directory_iterator(Cwd(), ec)) fs::remove_all(e.path(), ec);
    fs::create_directories(Local(), ec);
    for (const auto& [name, bytes] : pristine_) {
      if (name.ends_with("/")) {
        fs::create_directories(Local() + "/" + name, ec);
        continue;
      }
      fs::create_directories(fs::path(Local() + "/" + name).parent_path(), ec);
      WriteAll(Local() + "/" + name, bytes);
    }
    ::chmod(NotExecutable().c_str(), 0644);
    fs::create_directories(Cwd(), ec);
    fs::create_directories(TmpDir(), ec);
    fs::remove_all(ConfigDir(), ec);
    fs::create_directories(ConfigDir(), ec);
    if (::geteuid() != 0) {
      fs::create_directories(NoAccess(), ec);
      ::chmod(NoAccess().c_str(), 0);
    }
    afterReset_ = Files(Local());
  }

  std::string Fill(std::string a) const {
    a = Replace(a, "{WS}", Workspace());
    a = Replace(a, "{NEW}", NewWorkspace());
    a = Replace(a, "{FLOWJSON}", Local() + "/fixtures/flow.json");
    a = Replace(a, "{OUTDIR}", Local() + "/j2g");
    a = Replace(a, "{OUTJSON}", Local() + "/out.json");
    for (const auto& [k, v] : ids_) a = Replace(a, "{" + k + "}", v);
    return a;
  }

  testtools::FakePlatform platform_;
  testutil::TempDir scratch_;
  std::map<std::string, std::string> ids_;
  std::string state_;
  std::map<std::string, std::string> pristine_, afterReset_;
  bool ready_ = false;
};

const std::vector<ValueCase>& Values() {
  static const std::set<Kind> all = {Kind::kText, Kind::kInt, Kind::kBool, Kind::kPath, Kind::kList};
  static const std::set<Kind> numbers = {Kind::kInt, Kind::kBool};
  static const std::vector<ValueCase> values = {
      {"Empty", all, Fixed("")},
      {"Blanks", all, Fixed("   ")},
      {"Negative", {Kind::kText, Kind::kInt, Kind::kBool, Kind::kList}, Fixed("-5")},
      // Numbers as people write times and counts.
      {"LeadingZero", {Kind::kInt}, Fixed("08"), "8"},
      {"LeadingZeros", {Kind::kInt}, Fixed("010"), "10"},
      // A list one item a line, as "$(cat ids)" gives it, and a list of
      // line breaks only.
      {"ListOnLines", {Kind::kList}, Fixed("ds_other\n{ORDERS}\n"), "ds_other,{ORDERS}"},
      {"ListOfLineBreaks", {Kind::kList}, Fixed("\r\n"), ""},
      {"Zero", numbers, Fixed("0")},
      {"Max64", {Kind::kInt}, Fixed("9223372036854775807")},
      {"Min64", {Kind::kInt}, Fixed("-9223372036854775808")},
      {"TooBig", {Kind::kText, Kind::kInt, Kind::kList}, Fixed("123456789012345678901234567890")},
      {"Fraction", numbers, Fixed("2.5")},
      {"NaN", numbers, Fixed("NaN")},
      {"Word", numbers, Fixed("abc")},
      {"Controls", all, Fixed(kControls)},
      {"InvalidUTF8", all, Fixed("\xff\xfe\xc3(\xe4\xb8")},
      {"Long", all, Fixed(LongValue())},
      {"Missing", {Kind::kPath}, [](const World& w) { return w.Local() + "/no/such/place"; }},
      {"AFile", {Kind::kPath}, [](const World& w) { return w.AFile(); }},
      {"ADir", {Kind::kPath}, [](const World& w) { return w.ADir(); }},
      {"UnderAFile", {Kind::kPath}, [](const World& w) { return w.AFile() + "/sub"; }},
      {"NoAccess", {Kind::kPath}, [](const World& w) { return w.NoAccess() + "/sub"; }},
  };
  return values;
}

// ---- command lines made odd ----

std::vector<std::string> WithValue(std::vector<std::string> args, const Slot& slot, const std::string& value) {
  if (slot.where.starts_with("#")) {
    args[std::stoul(slot.where.substr(1))] = value;
    return args;
  }
  if (slot.kind == Kind::kBool) {
    std::erase(args, slot.where);
    args.push_back(slot.where + "=" + value);
    return args;
  }
  for (size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == slot.where) {
      args[i + 1] = value;
      return args;
    }
  }
  args.push_back(slot.where);
  args.push_back(value);
  return args;
}

// The flags of a command line that take a value, with their index.
std::vector<size_t> ValueFlags(const CommandCase& c) {
  std::vector<size_t> out;
  for (size_t i = 0; i + 1 < c.args.size(); ++i)
    if (c.args[i].starts_with("-") && !c.args[i + 1].starts_with("-")) out.push_back(i);
  return out;
}

struct LineCase {
  const char* name;
  std::function<std::vector<std::vector<std::string>>(const CommandCase&)> lines;
};

const std::vector<LineCase>& Lines() {
  static const std::vector<LineCase> lines = {
      {"Repeated",
       [](const CommandCase& c) {
         // Each flag with a value given again, with its own value and with
         // another one after it.
         std::vector<std::vector<std::string>> out;
         for (size_t i : ValueFlags(c)) {
           std::vector<std::string> a = c.args;
           a.push_back(c.args[i]);
           a.push_back(c.args[i + 1]);
           out.push_back(a);
           a.push_back(c.args[i]);
           a.push_back("other");
           out.push_back(a);
         }
         return out;
       }},
      {"UnknownFlag",
       [](const CommandCase& c) {
         std::vector<std::vector<std::string>> out;
         for (const char* flag : {"--no-such-flag", "--no-such-flag=\x1b[31m", "-Z", "---dir"}) {
           std::vector<std::string> a = c.args;
           a.push_back(flag);
           out.push_back(a);
         }
         return out;
       }},
      {"MissingValue",
       [](const CommandCase& c) {
         // Each flag with a value moved to the end without it.
         std::vector<std::vector<std::string>> out;
         for (size_t i : ValueFlags(c)) {
           std::vector<std::string> a = c.args;
           a.erase(a.begin() + static_cast<long>(i), a.begin() + static_cast<long>(i) + 2);
           a.push_back(c.args[i]);
           out.push_back(a);
         }
         return out;
       }},
      {"ExtraArguments",
       [](const CommandCase& c) {
         std::vector<std::string> a = c.args;
         a.push_back("extra");
         a.push_back("\x1b[31m");
         std::vector<std::string> b = c.args;
         b.push_back("--");
         b.push_back("--dir");
         return std::vector<std::vector<std::string>>{a, b};
       }},
  };
  return lines;
}

// ---- the environment made odd ----

using EnvEdit = std::function<void(std::vector<std::string>&, const World&)>;

void Unset(std::vector<std::string>& env, const std::string& name) {
  std::erase_if(env, [&](const std::string& e) { return e.starts_with(name + "="); });
}
void Set(std::vector<std::string>& env, const std::string& name, const std::string& value) {
  Unset(env, name);
  env.push_back(name + "=" + value);
}

struct EnvCase {
  const char* name;
  EnvEdit edit;
};

// Every variable the program reads beside the companion's path and
// configuration directory, all set to `value`.
EnvEdit AllIdentity(const std::string& value) {
  return [value](std::vector<std::string>& e, const World&) {
    for (const char* name : {"KESTRUM_PROFILE", "KESTRUM_BASE_URL", "CLIFETCH_BASE_URL", "KESTRUM_OIDC_BASE_URL",
                             "KESTRUM_OIDC_ACCESS_TOKEN", "KESTRUM_OAUTH2_BASE_URL", "KESTRUM_OAUTH2_ACCESS_TOKEN",
                             "KESTRUM_OAUTH2_UID", "KESTRUM_OAUTH2_LOGIN_ID", "KESTRUM_STRUCTURED_ERROR",
                             "DROVAN_PROG_NAME", "TERM", "TZ", "LANG", "LC_ALL"})
      Set(e, name, value);
  };
}

const std::vector<EnvCase>& Envs() {
  static const std::vector<EnvCase> envs = {
      {"KestrumPathMissing", [](auto& e, const World& w) { Set(e, "KESTRUM_PATH", w.Local() + "/no/kestrum"); }},
      {"KestrumPathNotExecutable", [](auto& e, const World& w) { Set(e, "KESTRUM_PATH", w.NotExecutable()); }},
      {"KestrumPathDirectory", [](auto& e, const World& w) { Set(e, "KESTRUM_PATH", w.ADir()); }},
      {"KestrumPathControls", [](auto& e, const World&) { Set(e, "KESTRUM_PATH", kControls); }},
      {"KestrumPathBlank", [](auto& e, const World&) { Set(e, "KESTRUM_PATH", "   "); }},
      {"NoKestrumAnywhere", [](auto& e, const World&) { Unset(e, "KESTRUM_PATH"); Set(e, "PATH", "/nonexistent"); }},
      {"ConfigDirIsAFile",
       [](auto& e, const World& w) {
         Set(e, "KESTRUM_CONFIG_DIR", w.AFile());
         Set(e, "KESTRUM_USAGE_STATS", "1");
       }},
      {"ConfigDirNoAccess",
       [](auto& e, const World& w) {
         Set(e, "KESTRUM_CONFIG_DIR", w.NoAccess());
         Set(e, "KESTRUM_USAGE_STATS", "1");
       }},
      {"ConfigFileNotJSON",
       [](auto& e, const World& w) {
         WriteAll(w.ConfigDir() + "/config.json", std::string("{\"profiles\": [\x1b[31m") + kControls);
         Set(e, "KESTRUM_USAGE_STATS", "1");
       }},
      {"NoHome",
       [](auto& e, const World&) {
         Unset(e, "HOME");
         Unset(e, "KESTRUM_CONFIG_DIR");
         Unset(e, "XDG_CONFIG_HOME");
         Set(e, "KESTRUM_USAGE_STATS", "1");
       }},
      {"RelativeConfigHome",
       [](auto& e, const World&) {
         Unset(e, "KESTRUM_CONFIG_DIR");
         Set(e, "XDG_CONFIG_HOME", "relative/config");
         Set(e, "HOME", "");
         Set(e, "KESTRUM_USAGE_STATS", "1");
       }},
      {"TmpDirMissing", [](auto& e, const World& w) { Set(e, "TMPDIR", w.Local() + "/no/such/tmp"); }},
      {"TmpDirIsAFile", [](auto& e, const World& w) { Set(e, "TMPDIR", w.AFile()); }},
      {"TmpDirControls", [](auto& e, const World&) { Set(e, "TMPDIR", kControls); }},
      {"UsageStatsOdd", [](auto& e, const World&) { Set(e, "KESTRUM_USAGE_STATS", kControls); }},
      {"IdentityControls", AllIdentity(kControls)},
      {"IdentityInvalidUTF8", AllIdentity("\xff\xfe\xc3(")},
      {"IdentityLong", AllIdentity(LongValue())},
      {"IdentityBlank", AllIdentity("   ")},
  };
  return envs;
}

// ---- checks ----

// A command line as a test message shows it: control bytes as \xNN, long
// words cut.
std::string Shown(const std::vector<std::string>& args) {
  std::string out;
  for (const std::string& a : args) {
    std::string w;
    for (unsigned char c : a.substr(0, 80)) {
      static const char hex[] = "0123456789abcdef";
      if (c < 0x20 || c >= 0x7f) {
        w += "\\x";
        w += hex[c >> 4];
        w += hex[c & 15];
      } else {
        w += static_cast<char>(c);
      }
    }
    out += " " + w + (a.size() > 80 ? "...(" + std::to_string(a.size()) + " bytes)" : "");
  }
  return out;
}

// Whether an entry that a failed run left among the local files is one it
// is meant to leave: json2go makes its output directory before it reads its
// input, so a failed json2go may leave that directory, new and empty.
bool LeftByDesign(const std::string& command, const std::string& name, const std::map<std::string, std::string>& added) {
  if (!command.starts_with("Json2go") || !name.ends_with("/")) return false;
  for (const auto& [other, bytes] : added)
    if (other != name && other.starts_with(name)) return false;
  return true;
}

// The checks of one run.
void Check(const std::string& command, const std::vector<std::string>& args, const ProgramRun& r, World& world) {
  SCOPED_TRACE(command + ":" + Shown(args) + "\nexit " + std::to_string(r.exit) + "\n--- stderr:\n" + Excerpt(r.err) +
               "\n--- stdout:\n" + Excerpt(r.out));
  EXPECT_FALSE(r.timedOut) << "did not end by itself";
  EXPECT_LT(r.exit, 128) << "ended by a signal";
  EXPECT_EQ(FirstControl(r.out), std::string::npos) << "a control character on standard output";
  EXPECT_EQ(FirstControl(r.err), std::string::npos) << "a control character on standard error";
  for (const char* text : kLibraryTexts) {
    EXPECT_FALSE(Contains(r.err, text)) << "a library's text on standard error: " << text;
    EXPECT_FALSE(Contains(r.out, text)) << "a library's text on standard output: " << text;
  }
  static const std::regex errorLine("(^|\n)Error: \\S");
  if (r.exit == 0) {
    EXPECT_FALSE(std::regex_search(r.err, errorLine)) << "an error line in a run that succeeded";
    return;
  }
  EXPECT_TRUE(std::regex_search(r.err, errorLine)) << "a failure without an \"Error: ...\" message";
  const std::map<std::string, std::string> after = world.Snapshot();
  for (const auto& [name, bytes] : world.Start()) {
    auto it = after.find(name);
    EXPECT_TRUE(it != after.end() && it->second == bytes) << "local file changed or gone: " << name;
  }
  std::map<std::string, std::string> added;
  for (const auto& [name, bytes] : after)
    if (!world.Start().count(name)) added[name] = bytes;
  for (const auto& [name, bytes] : added)
    EXPECT_TRUE(LeftByDesign(command, name, added)) << "local file added by a failed run: " << name;
}

// What a run did, for comparing two runs that must do the same: how it
// ended, its error line, and every request it made with its body.
std::string Effect(const ProgramRun& r, const std::vector<testtools::FakeCall>& calls) {
  std::string out = "exit " + std::to_string(r.exit) + "\n";
  if (size_t at = r.err.find("Error: "); at != std::string::npos) out += r.err.substr(at, r.err.find('\n', at) - at) + "\n";
  for (const testtools::FakeCall& c : calls) {
    for (const std::string& a : c.Args()) out += a + " ";
    out += "<< " + c.stdin_text + "\n";
  }
  return out;
}

// ---- the sweep ----

enum class RowKind { kValue,
                     kLine,
                     kEnv };

struct Row {
  const CommandCase* command;
  RowKind kind;
  size_t index;  // into Values(), Lines() or Envs()
};

std::string RowName(const Row& row) {
  std::string name = row.command->name;
  switch (row.kind) {
    case RowKind::kValue:
      return name + "_" + Values()[row.index].name;
    case RowKind::kLine:
      return name + "_" + Lines()[row.index].name;
    case RowKind::kEnv:
      return name + "_Env" + Envs()[row.index].name;
  }
  return name;
}

std::vector<Row> Rows() {
  std::vector<Row> rows;
  for (const CommandCase& c : Commands()) {
    for (size_t i = 0; i < Values().size(); ++i) {
      bool fits = false;
      for (const Slot& s : c.slots) fits = fits || Values()[i].kinds.count(s.kind);
      if (fits) rows.push_back({&c, RowKind::kValue, i});
    }
    for (size_t i = 0; i < Lines().size(); ++i)
      if (!Lines()[i].lines(c).empty()) rows.push_back({&c, RowKind::kLine, i});
    if (EnvCommands().count(c.name))
      for (size_t i = 0; i < Envs().size(); ++i) rows.push_back({&c, RowKind::kEnv, i});
  }
  return rows;
}

void PrintTo(const Row& row, std::ostream* os) { *os << RowName(row); }

class FlagSweep : public ::testing::TestWithParam<Row> {};

TEST_P(FlagSweep, Run) {
  const Row& row = GetParam();
  const CommandCase& c = *row.command;
  World& world = World::Get();
  switch (row.kind) {
    case RowKind::kValue: {
      const ValueCase& v = Values()[row.index];
      for (const Slot& s : c.slots) {
        if (!v.kinds.count(s.kind)) continue;
        std::vector<std::string> args = WithValue(c.args, s, v.value(world));
        ProgramRun r = world.Run(args);
        Check(c.name, args, r, world);
        if (v.plain == nullptr) continue;
        const std::string effect = Effect(r, world.Calls());
        const std::vector<std::string> plainArgs = WithValue(c.args, s, v.plain);
        const ProgramRun plain = world.Run(plainArgs);
        EXPECT_EQ(effect, Effect(plain, world.Calls()))
            << c.name << ":" << Shown(args) << " does not do what" << Shown(plainArgs) << " does\n--- stderr:\n"
            << Excerpt(r.err) << "\n--- stderr of the plain form:\n"
            << Excerpt(plain.err);
      }
      break;
    }
    case RowKind::kLine:
      for (const std::vector<std::string>& args : Lines()[row.index].lines(c)) Check(c.name, args, world.Run(args), world);
      break;
    case RowKind::kEnv: {
      const EnvCase& e = Envs()[row.index];
      ProgramRun r = world.Run(c.args, [&](std::vector<std::string>& env) { e.edit(env, world); });
      Check(std::string(c.name) + " with " + e.name, c.args, r, world);
      break;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Flags, FlagSweep, ::testing::ValuesIn(Rows()),
                         [](const ::testing::TestParamInfo<Row>& info) { return RowName(info.param); });

// The table keeps up with the program: every command line of the table
// succeeds as it stands, so that an odd value is what a failing row sees.
TEST(FlagSweepTable, EveryCommandLineSucceedsAsItStands) {
  World& world = World::Get();
  for (const CommandCase& c : Commands()) {
    ProgramRun r = world.Run(c.args);
    EXPECT_EQ(r.exit, 0) << c.name << ":" << Shown(c.args) << "\n"
                         << Excerpt(r.err);
  }
}

}  // namespace
}  // namespace drovan::lifecycle
