// fake_kestrum: a stand-in for the companion client in tests.
//
//   fake_kestrum fetch METHOD PATH [--stdin] [--header k=v]... [--output FILE]
//                [--upload n=f]... [--field n=v]...
//   fake_kestrum fetch --batch [--stop-on-error]
//   fake_kestrum seed-dataset NAME FIELD:TYPE...   (stateful mode only)
//
// Two modes. With FAKE_KESTRUM_STATE naming a state file, it serves every
// request from a stateful platform (platform.h) kept in that file: the file
// is read and written whole under a lock, so runs may follow one another or
// overlap. A scenario named beside it (FAKE_KESTRUM_SCENARIO) then answers
// the requests it has answers for, and the platform the rest; an answer
// {"platform": true} hands that one call to the platform. Otherwise answers
// come from the JSON scenario named by FAKE_KESTRUM_SCENARIO:
//
//   {"answers": {"GET /api/etl/7": [ANSWER, ...], "GET /api/task/*": [...]},
//    "default": ANSWER,           used when a key has no answer left
//    "batch": "refuse",           answer --batch like a companion without it
//    "batch_call": ANSWER}        the batch child's own output, used as is
//
//   ANSWER = {"stdout": "...", "stderr": "...", "exit": 0, "delay_ms": 0,
//             "stdout_hex": "e4b8",  standard output as raw bytes (used for
//                                    stdout when given: any byte sequence)
//             "api_error": {...},    structured error line (and batch apiError)
//             "repeat": true,        never used up
//             "answer_first": true,  write the outputs before reading stdin
//             "grandchild_ms": N,    leave a process holding stdout for N ms
//             "until_file": PATH}    answer once PATH exists (at most a minute), after delay_ms
//
// Methods match in any case. The answers of a key are used up in order across calls (state kept beside
// the scenario file). A key ending in "*" matches paths by prefix. A failed
// platform request prints "Error: API <status>: <error body>" and, when
// KESTRUM_STRUCTURED_ERROR is set, the structured error line. Each call
// appends one JSON line to FAKE_KESTRUM_LOG: {"argv": [...], "stdin": "...",
// "env": ["KESTRUM_...=...", "MORWEN_...=..."], "pid": N, "stdout": "..."}
// (what it wrote to standard output; for a batch, all its result lines).
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/json/json.h"
#include "tools/fake_kestrum/platform.h"

extern char** environ;

namespace {

using drovan::json::Value;

std::string Env(const char* name) {
  const char* v = getenv(name);
  return v ? v : "";
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteAll(int fd, const std::string& data) {
  size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::write(fd, data.data() + off, data.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    off += static_cast<size_t>(n);
  }
}

std::string ReadStdin() {
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(0, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return out;
    }
  }
}

std::string Upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// Answers are keyed "METHOD PATH" with the method in upper case.
std::string Key(const std::string& method, const std::string& path) { return Upper(method) + " " + path; }

[[noreturn]] void Fail(const std::string& msg, int code = 97) {
  WriteAll(2, "Error: fake_kestrum: " + msg + "\n");
  _exit(code);
}

Value LoadScenario() {
  std::string path = Env("FAKE_KESTRUM_SCENARIO");
  if (path.empty()) return Value::object();
  auto v = drovan::json::Parse(ReadFile(path));
  if (!v.ok()) Fail("scenario " + path + ": " + v.error().Text());
  if (!v->is_object()) Fail("scenario " + path + ": not an object");
  return *v;
}

// The next answer for `key`, taking it from the list (under a lock shared by
// all fake processes of one scenario). With `required` false, null when the
// scenario has none left and no default.
Value TakeAnswer(const Value& scenario, const std::string& key, bool required = true) {
  const std::string path = Env("FAKE_KESTRUM_SCENARIO");
  const Value* list = nullptr;
  std::string matched;
  if (scenario.contains("answers") && scenario["answers"].is_object()) {
    const Value& answers = scenario["answers"];
    if (answers.contains(key)) {
      list = &answers[key];
      matched = key;
    } else {
      for (auto it = answers.begin(); it != answers.end(); ++it) {
        const std::string& k = it.key();
        if (!k.empty() && k.back() == '*' && key.compare(0, k.size() - 1, k, 0, k.size() - 1) == 0 &&
            k.size() > matched.size()) {
          list = &it.value();
          matched = k;
        }
      }
    }
  }
  if (list && list->is_array() && !list->empty() && !path.empty()) {
    int lock = ::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lock >= 0) flock(lock, LOCK_EX);
    Value state = Value::object();
    if (auto s = drovan::json::Parse(ReadFile(path + ".state")); s.ok() && s->is_object()) state = *s;
    size_t used = state.contains(matched) ? state[matched].get<size_t>() : 0;
    Value answer;
    if (used < list->size()) {
      answer = (*list)[used];
      if (!(answer.contains("repeat") && answer["repeat"] == true)) state[matched] = used + 1;
    }
    std::string tmp = path + ".state.tmp." + std::to_string(getpid());
    { std::ofstream(tmp, std::ios::binary) << drovan::json::Marshal(state); }
    std::rename(tmp.c_str(), (path + ".state").c_str());
    if (lock >= 0) ::close(lock);
    if (!answer.is_null()) return answer;
  }
  if (scenario.contains("default")) return scenario["default"];
  if (!required) return nullptr;
  Fail("no answer for " + key);
}

// The scenario's answer for a request of the stateful platform, or null
// when the platform answers it.
Value OverrideAnswer(const Value& scenario, const std::string& key) {
  Value a = TakeAnswer(scenario, key, false);
  if (a.is_object() && a.contains("platform") && a["platform"] == true) return nullptr;
  return a;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  Fail(std::string("stdout_hex: not a hex digit: ") + c);
}

std::string Str(const Value& a, const char* k) {
  return a.contains(k) && a[k].is_string() ? a[k].get<std::string>() : std::string();
}

std::string StdoutOf(const Value& a) {
  if (!a.contains("stdout_hex")) return Str(a, "stdout");
  std::string hex = Str(a, "stdout_hex"), out;
  if (hex.size() % 2 != 0) Fail("stdout_hex: odd length");
  for (size_t i = 0; i < hex.size(); i += 2) out += static_cast<char>(HexDigit(hex[i]) * 16 + HexDigit(hex[i + 1]));
  return out;
}
long Num(const Value& a, const char* k) {
  return a.contains(k) && a[k].is_number_integer() ? a[k].get<long>() : 0;
}
bool Flag(const Value& a, const char* k) { return a.contains(k) && a[k].is_boolean() && a[k].get<bool>(); }

void Delay(const Value& a) {
  if (long ms = Num(a, "delay_ms"); ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  if (std::string path = Str(a, "until_file"); !path.empty()) {
    struct stat st;
    for (int i = 0; i < 6000 && ::stat(path.c_str(), &st) != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

bool StructuredErrors() {
  std::string v = Env("KESTRUM_STRUCTURED_ERROR");
  return !v.empty() && v != "0";
}

std::string StderrOf(const Value& a) {
  std::string err = Str(a, "stderr");
  if (a.contains("api_error") && StructuredErrors()) {
    if (!err.empty() && err.back() != '\n') err += '\n';
    err += "KESTRUM_API_ERROR_V1:" + drovan::json::Marshal(a["api_error"]) + "\n";
  }
  return err;
}

void Log(int argc, char** argv, const std::string& input, const std::string& output = "") {
  std::string path = Env("FAKE_KESTRUM_LOG");
  if (path.empty()) return;
  Value entry = Value::object();
  entry["argv"] = Value::array();
  for (int i = 0; i < argc; ++i) entry["argv"].push_back(argv[i]);
  entry["stdin"] = input;
  entry["env"] = Value::array();
  for (char** e = environ; *e; ++e) {
    if (strncmp(*e, "KESTRUM_", 8) == 0 || strncmp(*e, "MORWEN_", 7) == 0) entry["env"].push_back(*e);
  }
  entry["pid"] = static_cast<long>(getpid());
  entry["stdout"] = output;
  std::string line = drovan::json::Marshal(entry) + "\n";
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) Fail("log " + path + ": " + strerror(errno));
  flock(fd, LOCK_EX);
  WriteAll(fd, line);
  ::close(fd);
}

// The platform of FAKE_KESTRUM_STATE, held under its lock from construction
// to Close: the state is read whole and, when a request changed it, written
// whole (temporary file, then rename).
class PlatformSession {
 public:
  explicit PlatformSession(std::string path) : path_(std::move(path)) {
    lock_ = ::open((path_ + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lock_ < 0) Fail("state lock " + path_ + ".lock: " + strerror(errno));
    while (flock(lock_, LOCK_EX) != 0 && errno == EINTR) {
    }
    Value state = drovan::testtools::PlatformService::NewState();
    struct stat st;
    if (::stat(path_.c_str(), &st) == 0) {
      auto v = drovan::json::Parse(ReadFile(path_));
      if (!v.ok()) Fail("state " + path_ + ": " + v.error().Text());
      if (!v->is_object()) Fail("state " + path_ + ": not an object");
      state = *v;
    }
    before_ = drovan::json::Marshal(state);
    service_ = std::make_unique<drovan::testtools::PlatformService>(std::move(state));
  }
  PlatformSession(const PlatformSession&) = delete;
  PlatformSession& operator=(const PlatformSession&) = delete;
  ~PlatformSession() {
    if (lock_ >= 0) ::close(lock_);
  }

  // The answer to one request, in the form of a scenario answer.
  Value Respond(const std::string& method, const std::string& path, const std::string& body) {
    drovan::testtools::PlatformReply r = service_->Handle(method, path, body);
    Value a = Value::object();
    if (r.ok) {
      a["stdout"] = r.body;
      a["exit"] = 0;
      return a;
    }
    const std::string status = std::to_string(r.status) + " " + Reason(r.status);
    Value error = {{"message", r.message}};
    if (r.business != 0) error["status"] = r.business;
    a["stderr"] = "Error: API " + status + ": " + drovan::json::Marshal(Value{{"error", error}}) + "\n";
    a["exit"] = 1;
    Value api = {{"statusCode", r.status}, {"status", status}, {"message", r.message}, {"method", Upper(method)}, {"path", path}};
    if (r.business != 0) api["businessStatus"] = r.business;
    a["api_error"] = std::move(api);
    return a;
  }

  drovan::testtools::PlatformService& Service() { return *service_; }

  // Writes the state back when it changed and releases the lock.
  void Close() {
    std::string after = drovan::json::Marshal(service_->State());
    if (after != before_) {
      std::string tmp = path_ + ".tmp." + std::to_string(getpid());
      {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << after;
        out.flush();
        if (!out) Fail("state " + tmp + ": write failed");
      }
      if (std::rename(tmp.c_str(), path_.c_str()) != 0) Fail("state " + path_ + ": " + strerror(errno));
    }
    ::close(lock_);
    lock_ = -1;
  }

 private:
  static const char* Reason(int status) {
    switch (status) {
      case 400: return "Bad Request";
      case 401: return "Unauthorized";
      case 403: return "Forbidden";
      case 404: return "Not Found";
      case 409: return "Conflict";
      default: return "Internal Server Error";
    }
  }

  std::string path_;
  int lock_ = -1;
  std::string before_;
  std::unique_ptr<drovan::testtools::PlatformService> service_;
};

[[noreturn]] void Finish(const Value& answer, int code) {
  if (long ms = Num(answer, "grandchild_ms"); ms > 0) {
    std::cout.flush();
    if (fork() == 0) {  // keeps standard output and standard error open
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      _exit(0);
    }
  }
  _exit(code);
}

std::string CleanError(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  if (s.rfind("Error: ", 0) == 0) s.erase(0, 7);
  return s;
}

int RunBatch(int argc, char** argv, const Value& scenario, bool stop_on_error, const std::string& state_path) {
  if (scenario.contains("batch") && scenario["batch"] == "refuse") {
    Log(argc, argv, ReadStdin());
    WriteAll(2, "Error: unknown flag: --batch\nUsage:\n  kestrum fetch <method> <path> [flags]\n");
    return 1;
  }
  std::string input = ReadStdin();
  std::unique_ptr<PlatformSession> platform;
  if (!state_path.empty()) platform = std::make_unique<PlatformSession>(state_path);
  if (scenario.contains("batch_call")) {
    const Value& a = scenario["batch_call"];
    Delay(a);
    Log(argc, argv, input, StdoutOf(a));
    WriteAll(1, StdoutOf(a));
    WriteAll(2, StderrOf(a));
    Finish(a, static_cast<int>(Num(a, "exit")));
  }
  std::istringstream lines(input);
  std::string line;
  bool failed = false;
  std::string out;
  while (std::getline(lines, line)) {
    if (line.empty()) continue;
    auto req = drovan::json::Parse(line);
    if (!req.ok() || !req->is_object()) Fail("batch line: " + line);
    Value res = Value::object();
    res["id"] = Str(*req, "id");
    if (failed && stop_on_error) {
      res["ok"] = false;
      res["skipped"] = true;
      res["error"] = "skipped";
    } else {
      const std::string key = Key(Str(*req, "method"), Str(*req, "path"));
      Value a = platform ? OverrideAnswer(scenario, key) : TakeAnswer(scenario, key);
      if (a.is_null()) a = platform->Respond(Str(*req, "method"), Str(*req, "path"), Str(*req, "body"));
      Delay(a);
      if (Num(a, "exit") == 0) {
        res["ok"] = true;
        if (std::string output = Str(*req, "output"); !output.empty()) {
          std::ofstream(output, std::ios::binary) << StdoutOf(a);
        } else {
          res["body"] = StdoutOf(a);
        }
      } else {
        failed = true;
        res["ok"] = false;
        res["error"] = CleanError(Str(a, "stderr"));
        if (a.contains("api_error")) res["apiError"] = a["api_error"];
      }
    }
    out += drovan::json::Marshal(res) + "\n";
  }
  if (platform) platform->Close();
  Log(argc, argv, input, out);
  WriteAll(1, out);
  return 0;
}

// "seed-dataset NAME FIELD:TYPE...": adds a dataset to the stateful platform
// (as the platform's own tools would) and prints its id. For scripts that
// prepare a walkthrough; no companion command of this name exists.
int SeedDataset(const std::vector<std::string>& args, const std::string& state_path) {
  if (state_path.empty()) Fail("seed-dataset needs FAKE_KESTRUM_STATE", 2);
  if (args.size() < 2 || args[1].empty()) Fail("usage: seed-dataset NAME FIELD:TYPE...", 2);
  std::vector<std::pair<std::string, std::string>> columns;
  for (size_t i = 2; i < args.size(); ++i) {
    size_t colon = args[i].find(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == args[i].size())
      Fail("seed-dataset: field \"" + args[i] + "\" is not NAME:TYPE", 2);
    columns.emplace_back(args[i].substr(0, colon), args[i].substr(colon + 1));
  }
  PlatformSession platform(state_path);
  std::string id = platform.Service().AddDataset(args[1], columns);
  platform.Close();
  WriteAll(1, id + "\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string state_path = Env("FAKE_KESTRUM_STATE");
  Value scenario = LoadScenario();
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && args[0] == "seed-dataset") return SeedDataset(args, state_path);
  if (args.empty() || args[0] != "fetch") {
    Log(argc, argv, ReadStdin());
    Fail("unknown command", 2);
  }
  if (args.size() >= 2 && args[1] == "--batch") {
    bool stop = args.size() >= 3 && args[2] == "--stop-on-error";
    return RunBatch(argc, argv, scenario, stop, state_path);
  }
  if (args.size() < 3 || args[1].rfind("--", 0) == 0 || args[2].rfind("--", 0) == 0) {
    Log(argc, argv, ReadStdin());
    WriteAll(2, "Error: accepts between 2 and 3 arg(s), received " + std::to_string(args.size() - 1) + "\n");
    return 1;
  }
  std::string output;
  for (size_t i = 3; i + 1 < args.size(); ++i)
    if (args[i] == "--output") output = args[i + 1];

  Value a;
  std::string input;
  if (!state_path.empty() && !(a = OverrideAnswer(scenario, Key(args[1], args[2]))).is_null()) {
    input = ReadStdin();
  } else if (!state_path.empty()) {
    input = ReadStdin();
    PlatformSession platform(state_path);
    a = platform.Respond(args[1], args[2], input);
    platform.Close();
    if (Num(a, "exit") == 0 && output.empty()) a["stdout"] = Str(a, "stdout") + "\n";
  } else {
    a = TakeAnswer(scenario, Key(args[1], args[2]));
    if (!Flag(a, "answer_first")) input = ReadStdin();
  }
  Delay(a);
  if (output.empty()) {
    WriteAll(1, StdoutOf(a));
  } else if (Num(a, "exit") == 0) {
    std::ofstream(output, std::ios::binary) << StdoutOf(a);
  }
  WriteAll(2, StderrOf(a));
  if (Flag(a, "answer_first")) input = ReadStdin();
  Log(argc, argv, input, output.empty() ? StdoutOf(a) : "");
  Finish(a, static_cast<int>(Num(a, "exit")));
}
