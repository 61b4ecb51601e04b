// Every command that talks to the platform, against every shape a reply
// can take, one request at a time: the stateful platform stand-in answers
// all requests but the one under test, which gets the shape. Each run must
// end by itself without a signal; a failure must say so (non-zero exit, a
// message on standard error that is no library exception text) and leave
// every workspace file as it was; a reply that reports a failure or cannot
// be read is never taken for a change made; and no control character from
// a reply reaches the terminal.
//
// Rows are command × shape ("Sweep/Save_NotJSON"); each row goes through
// every request the command makes (as a run against the plain platform
// shows them), the first few calls of each request one after another.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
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
using sweep::Files;
using sweep::FirstControl;
using sweep::kDeepestNesting;
using sweep::kLibraryTexts;
using sweep::MapLeaves;
using sweep::NestedList;
using sweep::ProgramUnderLimits;
using sweep::RestoreFiles;
using sweep::WithFirstTextAs;
using testtools::Answer;
using testtools::ProgramRun;
using testutil::Contains;
using testutil::ReadAll;
using testutil::Replace;
using testutil::WriteAll;

// ---- shapes ----

// The reply's document, when it is JSON (a JSON string holding a document
// counts as that document).
std::optional<Value> DocumentOf(const std::string& reply) {
  auto v = json::Parse(reply);
  if (!v.ok()) return std::nullopt;
  if (v->is_string()) {
    if (auto inner = json::Parse(v->get<std::string>()); inner.ok() && (inner->is_object() || inner->is_array()))
      return *inner;
  }
  return *v;
}

// A reply shape: what the request under test gets instead of the
// platform's own reply `real`; nothing when the shape does not apply to it.
struct Shape {
  const char* name;
  // Whether this reply cannot stand for a request that was carried out.
  bool failure;
  std::function<std::optional<Answer>(const std::string& real)> make;
};

std::optional<Answer> Transformed(const std::string& real, const std::function<Value(const Value&)>& leaf) {
  auto doc = DocumentOf(real);
  if (!doc || !(doc->is_object() || doc->is_array())) return std::nullopt;
  Value changed = MapLeaves(*doc, leaf);
  if (changed == *doc) return std::nullopt;
  return Answer::Ok(json::Marshal(changed));
}

std::optional<Answer> Fixed(Answer a) { return a; }

std::string LongText() { return "<html>" + sweep::LongText() + "</html>"; }

const std::vector<Shape>& Shapes() {
  static const std::vector<Shape> shapes = {
      {"Empty", true, [](const std::string&) { return Fixed(Answer::Ok("")); }},
      {"NotJSON", true, [](const std::string&) { return Fixed(Answer::Ok("<html><body>502 Bad Gateway</body></html>")); }},
      {"Null", false, [](const std::string&) { return Fixed(Answer::Ok("null")); }},
      {"Number", false, [](const std::string&) { return Fixed(Answer::Ok("42")); }},
      {"Text", false, [](const std::string&) { return Fixed(Answer::Ok("\"ok\"")); }},
      {"EmptyList", false, [](const std::string&) { return Fixed(Answer::Ok("[]")); }},
      {"ListOfReply", false,
       [](const std::string& real) -> std::optional<Answer> {
         auto doc = DocumentOf(real);
         if (!doc || !doc->is_object()) return std::nullopt;
         return Answer::Ok(json::Marshal(Value::array({*doc})));
       }},
      {"EmptyObject", false, [](const std::string&) { return Fixed(Answer::Ok("{}")); }},
      {"EmptyData", false, [](const std::string&) { return Fixed(Answer::Ok(R"({"response":{"data":{}}})")); }},
      {"TextsAsNumbers", false,
       [](const std::string& real) {
         return Transformed(real, [](const Value& v) { return v.is_string() ? Value(7) : v; });
       }},
      {"TextsAsObjects", false,
       [](const std::string& real) {
         return Transformed(real, [](const Value& v) { return v.is_string() ? Value::object() : v; });
       }},
      {"NumbersAsTexts", false,
       [](const std::string& real) {
         return Transformed(real, [](const Value& v) { return v.is_number() ? Value("12") : v; });
       }},
      {"NumbersTooBig", false,
       [](const std::string& real) -> std::optional<Answer> {
         auto a = Transformed(real, [](const Value& v) { return v.is_number() ? Value(0x7E57) : v; });
         if (!a) return a;
         a->stdout_text = Replace(a->stdout_text, "32343", "123456789012345678901234567890");
         return a;
       }},
      {"NumbersNegative", false,
       [](const std::string& real) {
         return Transformed(real, [](const Value& v) { return v.is_number() ? Value(-3) : v; });
       }},
      {"NumbersFractional", false,
       [](const std::string& real) {
         return Transformed(real, [](const Value& v) { return v.is_number() ? Value(2.5) : v; });
       }},
      {"NumbersNaNText", false,
       [](const std::string& real) {
         return Transformed(real, [](const Value& v) { return v.is_number() ? Value("NaN") : v; });
       }},
      {"ListsAsObjects", false,
       [](const std::string& real) {
         return Transformed(real, [](const Value& v) { return v.is_array() ? Value::object() : v; });
       }},
      {"ObjectsAsLists", false,
       [](const std::string& real) {
         return Transformed(real, [](const Value& v) { return v.is_object() ? Value::array() : v; });
       }},
      {"MembersNull", false,
       [](const std::string& real) {
         return Transformed(real, [](const Value& v) { return v.is_object() || v.is_array() ? v : Value(nullptr); });
       }},
      {"NestedDeep", false,
       [](const std::string& real) -> std::optional<Answer> {
         auto doc = DocumentOf(real);
         if (!doc || !(doc->is_object() || doc->is_array())) return std::nullopt;
         auto text = WithFirstTextAs(*doc, NestedList(kDeepestNesting), [](const Value& v) { return json::Marshal(v); });
         if (!text) return std::nullopt;
         return Answer::Ok(*text);
       }},
      {"SuccessFalse", true,
       [](const std::string&) { return Fixed(Answer::Ok(R"({"success":false,"message":"服务暂不可用"})")); }},
      {"ErrorObject", true,
       [](const std::string&) { return Fixed(Answer::Ok(R"({"error":{"message":"服务暂不可用","status":5001}})")); }},
      {"ErrorText", true, [](const std::string&) { return Fixed(Answer::Ok(R"({"error":"服务暂不可用"})")); }},
      {"ErrorInResponse", true,
       [](const std::string&) {
         return Fixed(Answer::Ok(R"({"response":{"success":false,"errorMessage":"服务暂不可用"}})"));
       }},
      {"ExitWithoutStderr", true, [](const std::string&) { return Fixed(Answer::Fail("", 1)); }},
      {"ExitWithStderr", true,
       [](const std::string&) {
         return Fixed(Answer::Fail("Error: API 500 Internal Server Error: {\"error\":{\"message\":\"服务暂不可用\"}}\n", 1)
                          .ApiError({{"statusCode", 500},
                                     {"status", "500 Internal Server Error"},
                                     {"message", "服务暂不可用"}}));
       }},
      {"StderrControls", true,
       [](const std::string&) {
         return Fixed(Answer::Fail("Error: " + std::string(sweep::kControls) + "\n", 2));
       }},
      {"ReplyControls", true,
       [](const std::string&) { return Fixed(Answer::Ok(sweep::kControls)); }},
      {"VeryLong", true, [](const std::string&) { return Fixed(Answer::Ok(LongText())); }},
      {"CutCharacter", true,
       [](const std::string& real) -> std::optional<Answer> {
         // Cut inside the first character of two or more bytes, else after
         // an added one.
         for (size_t i = 0; i < real.size(); ++i) {
           if (static_cast<unsigned char>(real[i]) >= 0xC0) return Answer::Bytes(real.substr(0, i + 1));
         }
         return Answer::Bytes(R"({"message":")" + std::string("\xe4\xb8"));
       }},
  };
  return shapes;
}

// ---- commands ----

struct CommandCase {
  const char* name;
  // Words after "drovan"; {FLOW}, {WS}, {NEW}, {ETLDIR}, {DSDIR}, {EMPTYDIR}
  // and {OTHERDIR} are filled in.
  std::vector<std::string> args;
};

const std::vector<CommandCase>& Commands() {
  static const std::vector<CommandCase> commands = {
      {"Create", {"create", "--name", "新报表", "--parent-dir", "{ETLDIR}", "--output-parent-dir", "{DSDIR}", "--dir", "{NEW}"}},
      {"Edit", {"edit", "{FLOW}", "--dir", "{NEW}"}},
      {"Export", {"export", "--dir", "{WS}"}},
      {"Preview", {"preview", "id_calc", "--dir", "{WS}"}},
      {"Save", {"save", "--dir", "{WS}"}},
      {"Run", {"run", "{FLOW}"}},
      {"RunWait", {"run", "{FLOW}", "--wait", "--timeout", "20"}},
      {"RunUpstream", {"run", "{FLOW}", "--run-upstream", "--timeout", "20"}},
      {"RunWaitVerbose", {"run", "{FLOW}", "--wait", "--timeout", "20", "--verbose"}},
      {"RunUpstreamDryRun", {"run", "{FLOW}", "--run-upstream", "--dry-run"}},
      {"Schedule", {"schedule", "{FLOW}", "--cron-type", "daily", "--hour", "4"}},
      {"ScheduleUpstream", {"schedule", "{FLOW}", "--trigger", "upstream"}},
      {"Mkdir", {"mkdir", "新目录", "--parent", "{ETLDIR}"}},
      {"MkdirPair", {"mkdir-pair", "新目录", "--etl-parent", "{ETLDIR}", "--ds-parent", "{DSDIR}"}},
      {"Rmdir", {"rmdir", "{EMPTYDIR}", "--yes"}},
      {"Move", {"move", "{FLOW}", "--dir-id", "{OTHERDIR}"}},
  };
  return commands;
}

// One request of a run as the platform saw it: its key, which call of that
// key it was, and the platform's reply.
struct Request {
  std::string key;  // "METHOD PATH"
  int occurrence;   // 1 for the first call of the key
  std::string reply;
};

// How many calls of one key a row goes through.
constexpr int kCallsPerKey = 2;

// The requests of a logged run, single and batched, in the order made.
std::vector<Request> RequestsOf(const std::vector<testtools::FakeCall>& calls) {
  std::vector<Request> out;
  std::map<std::string, int> seen;
  auto add = [&](const std::string& method, const std::string& path, const std::string& reply) {
    std::string key = method + " " + path;
    out.push_back({key, ++seen[key], reply});
  };
  for (const testtools::FakeCall& c : calls) {
    std::vector<std::string> a = c.Args();
    if (a.size() >= 2 && a[0] == "fetch" && a[1] == "--batch") {
      std::vector<std::string> bodies;
      std::istringstream results(c.stdout_text);
      for (std::string line; std::getline(results, line);) {
        auto r = json::Parse(line);
        bodies.push_back(r.ok() && r->is_object() && r->contains("body") && (*r)["body"].is_string()
                             ? (*r)["body"].get<std::string>()
                             : "");
      }
      size_t i = 0;
      for (const std::string& line : c.StdinLines()) {
        auto r = json::Parse(line);
        if (!r.ok() || !r->is_object()) continue;
        add((*r)["method"].get<std::string>(), (*r)["path"].get<std::string>(), i < bodies.size() ? bodies[i] : "");
        ++i;
      }
    } else if (a.size() >= 3 && a[0] == "fetch") {
      std::string reply = c.stdout_text;
      while (!reply.empty() && reply.back() == '\n') reply.pop_back();
      add(a[1], a[2], reply);
    }
  }
  return out;
}

// Reads that only add to what a command prints; when they fail, it goes on
// without a word by design.
bool OptionalRead(const std::string& key) {
  return Contains(key, "/MASTER_FLOW/authorized-tree")  // only tells ids of the third tree apart
         || Contains(key, "/cards");                    // the count of cards beside a warning
}

// Reads that a waited run passes over without a word by design: the flow
// record read before the trigger, for the baseline of its last execution (a
// failed read only leaves it without one), and the task status polls (a
// failed poll is asked again; only --verbose tells of it).
bool PassedOverByTheWait(const std::string& command, const Request& req) {
  if (!command.starts_with("RunWait") && command != "RunUpstream") return false;
  static const std::regex baseline("GET /api/etl/[^/]+");
  return (req.occurrence == 1 && std::regex_match(req.key, baseline)) || req.key.starts_with("GET /api/task/");
}

// Whether a file is one that matters: lock files only say who holds a
// directory.
bool Matters(const std::string& name) { return fs::path(name).filename() != ".drovan.lock"; }

// The platform, its directories and one saved flow with its workspace,
// put back before every run. They and the requests each command makes
// against the plain platform are worked out once for a build (kept in the
// temporary directory, under a lock) and copied by every test process.
class World {
 public:
  static World& Get() {
    static World* w = new World();
    return *w;
  }

  ProgramRun Run(const CommandCase& c, const std::vector<std::string>& extraEnv) {
    Reset();
    std::vector<std::string> argv = ProgramUnderLimits();
    for (const std::string& a : c.args) argv.push_back(Fill(a));
    std::vector<std::string> env = extraEnv;
    env.push_back("PATH=/usr/bin:/bin");
    env.push_back("HOME=" + platform_.Dir());
    env.push_back("TZ=UTC");
    return testtools::RunProgram(argv, env, scratch_.path());
  }

  // The requests of the command against the plain platform, and how that
  // run ended.
  const std::vector<Request>& Baseline(const CommandCase& c, int* exit, std::string* err) {
    const Value& b = baselines_[c.name];
    *exit = b["exit"].get<int>();
    *err = b["err"].get<std::string>();
    auto& reqs = requests_[c.name];
    if (reqs.empty()) {
      for (const Value& r : b["requests"])
        reqs.push_back({r["key"].get<std::string>(), r["occurrence"].get<int>(), r["reply"].get<std::string>()});
    }
    return reqs;
  }

  ProgramRun RunShaped(const CommandCase& c, const testtools::FakeKestrum& shapes) {
    return Run(c, platform_.Env(shapes));
  }

  std::string Workspace() const { return platform_.Dir() + "/ws"; }
  std::string NewWorkspace() const { return platform_.Dir() + "/new"; }
  const std::map<std::string, std::string>& WorkspaceFiles() const { return wsFiles_; }

 private:
  World() {
    Load(sweep::BuiltOnce("reply_sweep", [this] { return Build(); }));
  }

  // Seeds the platform, makes the flow and its workspace, and runs every
  // command against the plain platform.
  Value Build() {
    orders_ = platform_.AddDataset("订单", {{"city", "STRING"}, {"amount", "DOUBLE"}});
    etlDir_ = platform_.AddDirectory("ETL", "", "日报");
    dsDir_ = platform_.AddDirectory("DATA_SET", "", "日报");
    emptyDir_ = platform_.AddDirectory("ETL", "", "空目录");
    otherDir_ = platform_.AddDirectory("ETL", "", "归档");
    const std::string ws = Workspace();
    ProgramRun created = Run({"", {"create", "--name", "区域日报", "--parent-dir", "{ETLDIR}", "--output-parent-dir", "{DSDIR}", "--dir", "{WS}"}},
                             platform_.Env());
    std::smatch m;
    if (created.exit != 0 || !std::regex_search(created.out, m, std::regex("  dataFlowId 已申请: (\\S+)\n")))
      throw std::runtime_error("create: " + created.err);
    flow_ = m[1];
    WriteAll(ws + "/etl/etl.go", sweep::DailyReportScript(orders_, dsDir_));
    for (std::vector<std::string> args : {std::vector<std::string>{"export", "--dir", "{WS}"},
                                          std::vector<std::string>{"save", "--dir", "{WS}"}}) {
      ProgramRun r = Run({"", args}, platform_.Env());
      if (r.exit != 0) throw std::runtime_error(args[0] + ": " + r.err);
    }
    // A changed formula, exported: save has something to send.
    WriteAll(ws + "/etl/etl.go", Replace(ReadAll(ws + "/etl/etl.go"), "[amount]*1.06", "[amount]*1.07"));
    ProgramRun exported = Run({"", {"export", "--dir", "{WS}"}}, platform_.Env());
    if (exported.exit != 0) throw std::runtime_error("export: " + exported.err);
    state_ = ReadAll(platform_.StatePath());
    wsFiles_ = Files(ws);
    ready_ = true;

    Value out = {{"platformDir", platform_.Dir()}, {"flow", flow_}, {"orders", orders_}, {"etlDir", etlDir_}, {"dsDir", dsDir_}, {"emptyDir", emptyDir_}, {"otherDir", otherDir_}, {"state", state_}, {"files", Value::object()}, {"baselines", Value::object()}};
    for (const auto& [name, bytes] : wsFiles_) out["files"][name] = bytes;
    for (const CommandCase& c : Commands()) {
      ProgramRun r = Run(c, platform_.Env());
      Value reqs = Value::array();
      for (const Request& q : RequestsOf(platform_.Calls()))
        reqs.push_back({{"key", q.key}, {"occurrence", q.occurrence}, {"reply", q.reply}});
      out["baselines"][c.name] = {{"exit", r.exit}, {"err", r.err}, {"requests", reqs}};
    }
    return out;
  }

  void Load(const Value& saved) {
    const std::string from = saved["platformDir"].get<std::string>(), to = platform_.Dir();
    flow_ = saved["flow"].get<std::string>();
    orders_ = saved["orders"].get<std::string>();
    etlDir_ = saved["etlDir"].get<std::string>();
    dsDir_ = saved["dsDir"].get<std::string>();
    emptyDir_ = saved["emptyDir"].get<std::string>();
    otherDir_ = saved["otherDir"].get<std::string>();
    state_ = saved["state"].get<std::string>();
    wsFiles_.clear();
    for (auto it = saved["files"].begin(); it != saved["files"].end(); ++it)
      wsFiles_[it.key()] = Replace(it.value().get<std::string>(), from, to);
    baselines_ = saved["baselines"];
    ready_ = true;
  }

  void Reset() {
    if (!ready_) return;
    WriteAll(platform_.StatePath(), state_);
    platform_.ClearLog();
    RestoreFiles(Workspace(), wsFiles_);
    std::error_code ec;
    fs::remove_all(NewWorkspace(), ec);
  }

  std::string Fill(std::string a) const {
    for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
             {"{FLOW}", flow_}, {"{WS}", Workspace()}, {"{NEW}", NewWorkspace()}, {"{ETLDIR}", etlDir_}, {"{DSDIR}", dsDir_}, {"{EMPTYDIR}", emptyDir_}, {"{OTHERDIR}", otherDir_}})
      a = Replace(a, from, to);
    return a;
  }

  testtools::FakePlatform platform_;
  testutil::TempDir scratch_;
  std::string orders_, etlDir_, dsDir_, emptyDir_, otherDir_, flow_;
  std::string state_;
  std::map<std::string, std::string> wsFiles_;
  Value baselines_ = Value::object();
  std::map<std::string, std::vector<Request>> requests_;
  bool ready_ = false;
};

// ---- the sweep ----

struct Row {
  const CommandCase* command;
  const Shape* shape;
};

std::vector<Row> Rows() {
  std::vector<Row> rows;
  for (const CommandCase& c : Commands())
    for (const Shape& s : Shapes()) rows.push_back({&c, &s});
  return rows;
}

void PrintTo(const Row& row, std::ostream* os) { *os << row.command->name << " × " << row.shape->name; }

class Sweep : public ::testing::TestWithParam<Row> {};

TEST_P(Sweep, EveryRequestOfTheCommandWithThisReply) {
  const CommandCase& command = *GetParam().command;
  const Shape& shape = *GetParam().shape;
  World& world = World::Get();
  int baseExit = 0;
  std::string baseErr;
  const std::vector<Request>& requests = world.Baseline(command, &baseExit, &baseErr);
  ASSERT_EQ(baseExit, 0) << "the command fails against the plain platform:\n"
                         << baseErr;

  int runs = 0;
  for (const Request& req : requests) {
    if (req.occurrence > kCallsPerKey) continue;
    std::optional<Answer> answer = shape.make(req.reply);
    if (!answer) continue;
    ++runs;
    testtools::FakeKestrum shapes;
    const size_t space = req.key.find(' ');
    const std::string method = req.key.substr(0, space), path = req.key.substr(space + 1);
    for (int i = 1; i < req.occurrence; ++i) shapes.On(method, path, Answer::Platform());
    shapes.On(method, path, *answer);
    ProgramRun r = world.RunShaped(command, shapes);
    const std::string where = std::string(command.name) + " with " + shape.name + " for " + req.key + " (call " +
                              std::to_string(req.occurrence) + "): exit " + std::to_string(r.exit) +
                              "\n--- stderr:\n" + Excerpt(r.err) + "\n--- stdout:\n" + Excerpt(r.out);
    SCOPED_TRACE(where);
    EXPECT_FALSE(r.timedOut) << "did not end by itself";
    EXPECT_LT(r.exit, 128) << "ended by a signal";
    EXPECT_EQ(FirstControl(r.out), std::string::npos) << "a control character on standard output";
    EXPECT_EQ(FirstControl(r.err), std::string::npos) << "a control character on standard error";
    const bool mutation = method != "GET";
    // A read that failed and that the command goes past leaves a notice
    // ("警告: ...", "注意: ...", "信息 [tag]: ..."), unless it only adds to
    // what is printed.
    if (shape.failure && !mutation && r.exit == 0 && std::string_view(command.name) == "RunWaitVerbose" &&
        req.key.starts_with("GET /api/task/")) {
      EXPECT_TRUE(Contains(r.out, "  轮询任务状态出错: ")) << "a failed status read not told with --verbose";
    } else if (shape.failure && !mutation && r.exit == 0 && !OptionalRead(req.key) &&
               !PassedOverByTheWait(command.name, req)) {
      static const std::regex notice("(^|\n)(警告|注意|信息)( \\[[^\\]\n]*\\])?: ");
      EXPECT_TRUE(std::regex_search(r.err, notice) || std::regex_search(r.out, notice))
          << "a failed read passed over in silence";
    }
    if (shape.failure && mutation) {
      EXPECT_NE(r.exit, 0) << "a failed request taken for a change made";
    }
    if (r.exit != 0) {
      EXPECT_TRUE(Contains(r.err, "Error: ") && r.err.size() > 8) << "a failure without a message";
      for (const char* text : kLibraryTexts) EXPECT_FALSE(Contains(r.err, text)) << "a library's text: " << text;
      std::map<std::string, std::string> after = Files(world.Workspace());
      for (const auto& [name, bytes] : world.WorkspaceFiles()) {
        if (!Matters(name)) continue;
        auto it = after.find(name);
        EXPECT_TRUE(it != after.end() && it->second == bytes) << "workspace file changed: " << name;
      }
      for (const auto& [name, bytes] : after) {
        EXPECT_TRUE(world.WorkspaceFiles().count(name) || !Matters(name) || name == "_error_detail.json")
            << "workspace file added: " << name;
      }
    }
  }
  if (requests.empty()) GTEST_SKIP() << "the command makes no platform request";
  if (runs == 0) GTEST_SKIP() << "the shape fits none of the command's replies";
}

std::string RowName(const ::testing::TestParamInfo<Row>& info) {
  return std::string(info.param.command->name) + "_" + info.param.shape->name;
}

INSTANTIATE_TEST_SUITE_P(Commands, Sweep, ::testing::ValuesIn(Rows()), RowName);

// The table keeps up with the commands: each one in it reaches the platform
// and succeeds against the plain platform. (status, lint, json2go and
// go2json make no platform request.)
TEST(SweepTable, EveryCommandRunsAgainstThePlainPlatform) {
  World& world = World::Get();
  for (const CommandCase& c : Commands()) {
    int exit = 0;
    std::string err;
    const std::vector<Request>& requests = world.Baseline(c, &exit, &err);
    EXPECT_EQ(exit, 0) << c.name << ":\n"
                       << err;
    EXPECT_FALSE(requests.empty()) << c.name << " made no request";
    std::string keys;
    for (const Request& q : requests) keys += "  " + q.key + " #" + std::to_string(q.occurrence) + "\n";
    std::cout << c.name << ":\n"
              << keys;
  }
}

}  // namespace
}  // namespace drovan::lifecycle
