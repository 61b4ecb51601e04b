// Every file of a workspace that some command reads, in every bad shape a
// file can take, through every command that reads it: a saved flow whose
// workspace was refreshed by edit and exported again (state, export, base
// copy, importer input, script, meta.json, an SQL file, a node file, the
// lock files) is put back before each run, one file is given the shape, and
// the command runs against the stateful platform stand-in.
//
// Each run must end by itself without a signal; print no control character;
// a failure must say so (non-zero exit, an "Error: " line that is no library
// text) and leave every other workspace file as it was; a command that
// cannot work without the file must fail rather than go on; and whatever a
// run writes is whole (JSON files parse, no temporary file stays behind).
//
// Rows are file × shape ("Files/Sweep.EveryCommandThatReadsIt/Meta_CutCharacter").
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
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
using sweep::kControls;
using sweep::kDeepestNesting;
using sweep::kLibraryTexts;
using sweep::MapLeaves;
using sweep::NestedList;
using sweep::ProgramUnderLimits;
using sweep::WithFirstTextAs;
using testtools::Answer;
using testtools::ProgramRun;
using testutil::Contains;
using testutil::ReadAll;
using testutil::Replace;
using testutil::WriteAll;

// An input, an SQL script node reading its SQL file, a node read from a
// node file, a calculator and an output.
const char kScript[] = R"(package main

import . "drovan/internal/framework"

func DefineETL() []Node {
	orders := BasicInputDataset("id_orders", "订单", "{ORDERS}", []Field{BasicField("city", FieldTypeSTRING), BasicField("amount", FieldTypeDOUBLE)}, Position{X: 0, Y: 0})
	picked := BasicSqlScript("id_sql", "已知城市", []Node{orders}, ReadSQLFile("node_id_sql.sql"), Position{X: 200, Y: 0})
	mapped := LoadNodeFromFile("node_id_vm.json", picked)
	gross := BasicCalculator("id_calc", "含税金额", mapped, []Formula{{Name: "gross", Type: FieldTypeDOUBLE, Expr: "[amount]*1.06"}}, Position{X: 600, Y: 0})
	out := BasicOutputDatasetInDir("id_out", "区域日报", gross, "区域日报", "{OUTDIR}", Position{X: 800, Y: 0})
	return []Node{out}
}
)";

const char kSQLText[] = "SELECT city, amount FROM input1 WHERE city <> '未知城市'\n";

const char kNodeFile[] = R"({
  "column": "city",
  "defaultValue": null,
  "id": "id_vm",
  "mappings": [{"from": "上海", "to": "华东"}, {"from": "杭州", "to": "华东"}],
  "name": "城市映射",
  "position": {"x": 400, "y": 0},
  "sources": ["id_sql"],
  "targetField": "region",
  "type": "VALUE_MAPPER"
})";

// ---- shapes ----

enum Kind : unsigned { kJSON = 1,
                       kGo = 2,
                       kSQL = 4,
                       kLock = 8,
                       kDir = 16 };
constexpr unsigned kTexts = kJSON | kGo | kSQL;
constexpr unsigned kAll = kTexts | kLock;

// What a shape puts where the file was.
enum class Entry { kContent,
                   kDirectory,
                   kPlainFile,
                   kUnreadable,
                   kSymlinkLoop,
                   kFifo,
                   kMissing };

struct Shape {
  const char* name;
  unsigned kinds;     // the kinds of file it applies to
  unsigned unusable;  // the kinds of file it leaves with nothing to read as what it is
  Entry entry = Entry::kContent;
  // The new content from the old one; nothing when it does not apply.
  std::function<std::optional<std::string>(Kind, const std::string&)> make = nullptr;
};

std::optional<Value> DocumentOf(const std::string& text) {
  auto v = json::Parse(text);
  if (!v.ok()) return std::nullopt;
  return *v;
}

// The document with every value below the top passed through `leaf`;
// nothing when that changes nothing.
std::optional<std::string> Transformed(const std::string& real, const std::function<Value(const Value&)>& leaf) {
  auto doc = DocumentOf(real);
  if (!doc || !(doc->is_object() || doc->is_array())) return std::nullopt;
  Value changed = MapLeaves(*doc, leaf);
  if (changed == *doc) return std::nullopt;
  return json::MarshalIndent(changed, "", "  ");
}

// The first character of two or more bytes, as its offset and width.
std::optional<std::pair<size_t, size_t>> FirstWide(const std::string& s) {
  for (size_t i = 0; i < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0xC0) return std::pair<size_t, size_t>{i, c >= 0xF0 ? 4 : c >= 0xE0 ? 3
                                                                                 : 2};
  }
  return std::nullopt;
}

// `piece` put into the first text of a script or SQL file: after its first
// character of two or more bytes (a name in the script, a literal in the
// SQL).
std::optional<std::string> IntoFirstText(const std::string& real, const std::string& piece) {
  auto wide = FirstWide(real);
  if (!wide) return std::nullopt;
  std::string out = real;
  out.insert(wide->first + wide->second, piece);
  return out;
}

// The document with its first text replaced by `raw` (JSON text).
std::optional<std::string> FirstTextAs(const std::string& real, const std::string& raw) {
  auto doc = DocumentOf(real);
  if (!doc || !(doc->is_object() || doc->is_array())) return std::nullopt;
  return WithFirstTextAs(*doc, raw, [](const Value& v) { return json::MarshalIndent(v, "", "  "); });
}

// A script with an expression nested `depth` parentheses deep, an SQL file
// with a condition nested as deep.
std::optional<std::string> NestedText(Kind kind, const std::string& real, int depth) {
  if (kind == kGo) return real + "\nvar deep = " + std::string(depth, '(') + "1" + std::string(depth, ')') + "\n";
  if (kind == kSQL) return real + " AND " + std::string(depth, '(') + "1 = 1" + std::string(depth, ')') + "\n";
  return FirstTextAs(real, NestedList(depth));
}

const std::vector<Shape>& Shapes() {
  static const std::vector<Shape> shapes = {
      {"Empty", kTexts, kJSON | kGo, Entry::kContent, [](Kind, const std::string&) { return std::string(); }},
      {"NotItsFormat", kTexts, kJSON | kGo, Entry::kContent,
       [](Kind, const std::string&) { return std::string("<html><body>502 Bad Gateway</body></html>\n"); }},
      {"ByteOrderMark", kTexts, 0, Entry::kContent,
       [](Kind, const std::string& real) { return "\xEF\xBB\xBF" + real; }},
      {"TopNull", kJSON, 0, Entry::kContent, [](Kind, const std::string&) { return std::string("null"); }},
      {"TopList", kJSON, kJSON, Entry::kContent, [](Kind, const std::string&) { return std::string("[]"); }},
      {"TopText", kJSON, kJSON, Entry::kContent, [](Kind, const std::string&) { return std::string("\"ok\""); }},
      {"TopNumber", kJSON, kJSON, Entry::kContent, [](Kind, const std::string&) { return std::string("42"); }},
      {"TopListOfDocument", kJSON, kJSON, Entry::kContent,
       [](Kind, const std::string& real) -> std::optional<std::string> {
         auto doc = DocumentOf(real);
         if (!doc) return std::nullopt;
         return json::MarshalIndent(Value::array({*doc}), "", "  ");
       }},
      {"TextsAsNumbers", kJSON, 0, Entry::kContent,
       [](Kind, const std::string& real) {
         return Transformed(real, [](const Value& v) { return v.is_string() ? Value(7) : v; });
       }},
      {"NumbersAsTexts", kJSON, 0, Entry::kContent,
       [](Kind, const std::string& real) {
         return Transformed(real, [](const Value& v) { return v.is_number() ? Value("12") : v; });
       }},
      {"FlagsAsTexts", kJSON, 0, Entry::kContent,
       [](Kind, const std::string& real) {
         return Transformed(real, [](const Value& v) { return v.is_boolean() ? Value("true") : v; });
       }},
      {"ListsAsObjects", kJSON, 0, Entry::kContent,
       [](Kind, const std::string& real) {
         return Transformed(real, [](const Value& v) { return v.is_array() ? Value::object() : v; });
       }},
      {"ObjectsAsLists", kJSON, 0, Entry::kContent,
       [](Kind, const std::string& real) {
         return Transformed(real, [](const Value& v) { return v.is_object() ? Value::array() : v; });
       }},
      {"MembersNull", kJSON, 0, Entry::kContent,
       [](Kind, const std::string& real) {
         return Transformed(real, [](const Value& v) { return v.is_null() ? v : Value(nullptr); });
       }},
      {"NumbersTooBig", kJSON, 0, Entry::kContent,
       [](Kind, const std::string& real) -> std::optional<std::string> {
         auto text = Transformed(real, [](const Value& v) { return v.is_number() ? Value(0x7E57) : v; });
         if (!text) return text;
         return Replace(*text, "32343", "123456789012345678901234567890");
       }},
      {"NumbersOutOfRange", kJSON, 0, Entry::kContent,
       [](Kind, const std::string& real) -> std::optional<std::string> {
         auto text = Transformed(real, [](const Value& v) { return v.is_number() ? Value(0x7E57) : v; });
         if (!text) return text;
         return Replace(*text, "32343", "1e999");
       }},
      {"CutCharacter", kTexts, kJSON | kGo, Entry::kContent,
       [](Kind, const std::string& real) -> std::optional<std::string> {
         auto wide = FirstWide(real);
         if (!wide) return std::nullopt;
         return real.substr(0, wide->first + 1);
       }},
      {"InvalidUTF8", kTexts, 0, Entry::kContent,
       [](Kind, const std::string& real) -> std::optional<std::string> {
         auto wide = FirstWide(real);
         if (!wide) return std::nullopt;
         return real.substr(0, wide->first) + "\xff\xfe\xc3\x28" + real.substr(wide->first + wide->second);
       }},
      {"ControlsInTexts", kTexts, 0, Entry::kContent,
       [](Kind kind, const std::string& real) -> std::optional<std::string> {
         if (kind != kJSON) return IntoFirstText(real, kControls);
         return Transformed(real, [](const Value& v) {
           return v.is_string() ? Value(v.get<std::string>() + kControls) : v;
         });
       }},
      {"NulInTexts", kTexts, 0, Entry::kContent,
       [](Kind kind, const std::string& real) -> std::optional<std::string> {
         if (kind != kJSON) return IntoFirstText(real, std::string("\0", 1));
         return Transformed(real, [](const Value& v) {
           return v.is_string() ? Value(v.get<std::string>() + std::string("\0尾", 4)) : v;
         });
       }},
      {"VeryLongTexts", kTexts, 0, Entry::kContent,
       [](Kind kind, const std::string& real) -> std::optional<std::string> {
         if (kind != kJSON) return IntoFirstText(real, sweep::LongText());
         return Transformed(real, [](const Value& v) {
           return v.is_string() ? Value(v.get<std::string>() + sweep::LongText(1 << 16)) : v;
         });
       }},
      {"NestedDeep", kTexts, 0, Entry::kContent,
       [](Kind kind, const std::string& real) { return NestedText(kind, real, kDeepestNesting); }},
      {"NestedTooDeep", kTexts, 0, Entry::kContent,
       [](Kind kind, const std::string& real) { return NestedText(kind, real, 200000); }},
      {"Directory", kAll, kAll, Entry::kDirectory},
      {"PlainFile", kDir, kDir, Entry::kPlainFile},
      {"Unreadable", kAll | kDir, kAll | kDir, Entry::kUnreadable},
      {"SymlinkLoop", kAll | kDir, kAll | kDir, Entry::kSymlinkLoop},
      {"FifoWithoutWriter", kAll | kDir, kJSON | kGo | kDir, Entry::kFifo},
      {"Missing", kAll | kDir, kTexts | kDir, Entry::kMissing},
  };
  return shapes;
}

// ---- commands and files ----

struct CommandCase {
  const char* name;
  // Words after "drovan"; {FLOW}, {WS}, {NEW}, {ETLDIR} and {DSDIR} are
  // filled in.
  std::vector<std::string> args;
  // The platform's edit view of the flow cannot be read: save falls back
  // to the base copy.
  bool editViewFails = false;
  // Refused on the intact workspace too: create makes no workspace over
  // another one, so only its reading of what is there is swept.
  bool refuses = false;
};

const std::vector<CommandCase>& Commands() {
  static const std::vector<CommandCase> commands = {
      {"Status", {"status", "--dir", "{WS}"}},
      {"Export", {"export", "--dir", "{WS}"}},
      {"Lint", {"lint", "--dir", "{WS}"}},
      {"Preview", {"preview", "id_calc", "--dir", "{WS}"}},
      {"Save", {"save", "--dir", "{WS}"}},
      {"SaveWithoutEditView", {"save", "--dir", "{WS}"}, true},
      {"Edit", {"edit", "{FLOW}", "--dir", "{WS}"}},
      {"Create", {"create", "--name", "新报表", "--parent-dir", "{ETLDIR}", "--output-parent-dir", "{DSDIR}", "--dir", "{WS}"}, false, true},
      {"Go2JSON", {"go2json", "--script-dir", "{WS}/etl"}},
      {"JSON2Go", {"json2go", "--input", "{WS}/_input.json", "--output-dir", "{NEW}/etl"}},
  };
  return commands;
}

const CommandCase& CommandNamed(const std::string& name) {
  for (const CommandCase& c : Commands())
    if (c.name == name) return c;
  throw std::runtime_error("no command " + name);
}

// A command that reads the file; `needs` when it cannot do its work
// without it, so that a file left unusable must fail it.
struct Reader {
  const char* command;
  bool needs;
};

struct FileCase {
  const char* name;
  // The path in the workspace; "etl/node_*.sql" and "etl/node_*.json" stand
  // for the first such file there.
  const char* path;
  Kind kind;
  std::vector<Reader> readers;
};

const std::vector<FileCase>& FileCases() {
  static const std::vector<FileCase> files = {
      {"State", "_drovan_state.json", kJSON, {{"Status", true}, {"Export", true}, {"Lint", false}, {"Preview", true}, {"Save", true}, {"Edit", true}, {"Create", true}}},
      {"Exported", "_exported.json", kJSON, {{"Lint", true}, {"Preview", true}, {"Save", true}, {"Status", false}}},
      {"Base", "_base_etl.json", kJSON, {{"SaveWithoutEditView", true}, {"Edit", false}}},
      {"Input", "_input.json", kJSON, {{"JSON2Go", true}}},
      {"Script", "etl/etl.go", kGo, {{"Export", true}, {"Go2JSON", true}, {"Lint", false}, {"Status", false}, {"Preview", false}, {"Edit", false}, {"Create", true}}},
      {"Meta", "etl/meta.json", kJSON, {{"Export", true}, {"Go2JSON", true}, {"Status", false}, {"Edit", false}}},
      {"SQLFile", "etl/node_*.sql", kSQL, {{"Export", true}, {"Go2JSON", true}, {"Lint", false}}},
      {"NodeFile", "etl/node_*.json", kJSON, {{"Export", true}, {"Go2JSON", true}, {"Edit", false}}},
      {"Lock", ".drovan.lock", kLock, {{"Export", true}, {"Preview", true}, {"Save", false}, {"Edit", true}, {"Status", false}}},
      {"ScriptLock", "etl/.drovan.lock", kLock, {{"Export", true}, {"Edit", true}, {"Go2JSON", false}}},
      {"ScriptDir", "etl", kDir, {{"Export", true}, {"Go2JSON", true}, {"Status", false}, {"Lint", false}, {"Preview", false}, {"Save", false}, {"Edit", false}}},
  };
  return files;
}

// Shapes that a command reading the file takes as they are, by design:
// (file, command or "*", shape) and why.
struct Allowed {
  const char* file;
  const char* command;
  const char* shape;
  const char* why;
};

const Allowed kAllowed[] = {
    {"Meta", "*", "Missing", "a script directory without meta.json has recorded no inputs yet; export writes it"},
    {"Script", "Edit", "*", "edit replaces the script with the platform's"},
};

bool IsAllowed(const std::string& file, const std::string& command, const std::string& shape) {
  for (const Allowed& a : kAllowed) {
    if (file == a.file && (std::string(a.command) == "*" || command == a.command) &&
        (std::string(a.shape) == "*" || shape == a.shape))
      return true;
  }
  return false;
}

// Failures of the script's own file helpers, which end the run with their
// two lines and status 1 rather than an error of the command.
bool ScriptHelperFailure(const ProgramRun& r) {
  static const std::regex line("(^|\n)(读取 SQL 文件 |读取节点 JSON 文件 |解析节点 JSON 文件 )");
  return r.exit == 1 && std::regex_search(r.err, line);
}

// ---- the workspace ----

// What stands at a path: a file's bytes, a directory, a link and its target.
using Snapshot = std::map<std::string, std::string>;

Snapshot Take(const std::string& dir) {
  Snapshot out;
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(dir, ec))) return out;
  for (auto it = fs::recursive_directory_iterator(dir, ec); it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string rel = fs::relative(it->path(), dir, ec).string();
    const fs::file_status st = it->symlink_status(ec);
    if (fs::is_symlink(st)) {
      out[rel] = "link:" + fs::read_symlink(it->path(), ec).string();
    } else if (fs::is_directory(st)) {
      out[rel] = "dir";
    } else if (!fs::is_regular_file(st)) {
      out[rel] = "special";
    } else {
      out[rel] = "file:" + std::to_string(static_cast<unsigned>(st.permissions())) + ":" + ReadAll(it->path().string());
    }
  }
  return out;
}

bool IsLockFile(const std::string& rel) { return fs::path(rel).filename() == ".drovan.lock"; }

// What whole-file writes name their temporary files, and the importer's
// temporary directory.
bool IsTemporary(const std::string& rel) {
  const std::string name = fs::path(rel).filename().string();
  return name.starts_with(".import-tmp-") || (name.starts_with(".") && name.ends_with(".tmp"));
}

// The platform, one saved flow and its workspace, put back before every
// run. They are made once for a build (sweep::BuiltOnce) and copied by
// every test process.
class World {
 public:
  static World& Get() {
    static World* w = new World();
    return *w;
  }

  // Puts everything back and gives `file` the shape; false when the shape
  // does not apply to it.
  bool Prepare(const FileCase& file, const Shape& shape) {
    Reset();
    const std::string path = Workspace() + "/" + Path(file);
    switch (shape.entry) {
      case Entry::kContent: {
        std::optional<std::string> content = shape.make(file.kind, ReadAll(path));
        if (!content) return false;
        WriteAll(path, *content);
        return true;
      }
      case Entry::kDirectory:
        fs::remove(path);
        fs::create_directory(path);
        return true;
      case Entry::kPlainFile:
        fs::remove_all(path);
        WriteAll(path, "package main\n");
        return true;
      case Entry::kUnreadable:
        ::chmod(path.c_str(), 0);
        return true;
      case Entry::kSymlinkLoop:
        fs::remove_all(path);
        fs::create_symlink(fs::path(path).filename(), path);
        return true;
      case Entry::kFifo:
        fs::remove_all(path);
        ::mkfifo(path.c_str(), 0644);
        return true;
      case Entry::kMissing:
        fs::remove_all(path);
        return true;
    }
    return false;
  }

  ProgramRun Run(const CommandCase& c) {
    testtools::FakeKestrum overrides;
    if (c.editViewFails) {
      overrides.On("GET", "/api/etl/" + flow_ + "/edit",
                   Answer::Fail("Error: API 500 Internal Server Error: 服务暂不可用\n", 1).Repeat());
    }
    return Run(c.args, platform_.Env(overrides));
  }

  // The workspace path of a file case (its wildcard resolved).
  std::string Path(const FileCase& file) const {
    auto it = resolved_.find(file.path);
    return it != resolved_.end() ? it->second : file.path;
  }

  std::string Workspace() const { return platform_.Dir() + "/ws"; }
  std::string NewDir() const { return platform_.Dir() + "/new"; }
  const Value& Baselines() const { return baselines_; }

  // Everything put back (permissions restored first, so that a file made
  // unreadable can be removed by a user that is not root).
  void Reset() {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(Workspace(), ec); it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      if (!ec && !it->is_symlink()) ::chmod(it->path().c_str(), it->is_directory() ? 0755 : 0644);
    }
    WriteAll(platform_.StatePath(), state_);
    platform_.ClearLog();
    sweep::RestoreFiles(Workspace(), files_);
    fs::remove_all(NewDir(), ec);
    fs::create_directories(NewDir(), ec);
  }

 private:
  World() {
    Load(sweep::BuiltOnce("file_sweep", [this] { return Build(); }));
  }

  ProgramRun Run(const std::vector<std::string>& args, std::vector<std::string> env) {
    std::vector<std::string> argv = ProgramUnderLimits();
    for (const std::string& a : args) argv.push_back(Fill(a));
    env.push_back("PATH=/usr/bin:/bin");
    env.push_back("HOME=" + platform_.Dir());
    env.push_back("TZ=UTC");
    return testtools::RunProgram(argv, env, scratch_.path());
  }

  ProgramRun MustRun(const std::vector<std::string>& args) {
    ProgramRun r = Run(args, platform_.Env());
    if (r.exit != 0) throw std::runtime_error(args[0] + ": " + r.err);
    return r;
  }

  // Seeds the platform; makes, exports and saves the flow; refreshes its
  // workspace with edit and exports it again; then runs every command on
  // the intact workspace.
  Value Build() {
    orders_ = platform_.AddDataset("订单", {{"city", "STRING"}, {"amount", "DOUBLE"}});
    etlDir_ = platform_.AddDirectory("ETL", "", "日报");
    dsDir_ = platform_.AddDirectory("DATA_SET", "", "日报");
    const std::string ws = Workspace();
    ProgramRun created = MustRun({"create", "--name", "区域日报", "--parent-dir", "{ETLDIR}", "--output-parent-dir", "{DSDIR}", "--dir", "{WS}"});
    std::smatch m;
    if (!std::regex_search(created.out, m, std::regex("  dataFlowId 已申请: (\\S+)\n")))
      throw std::runtime_error("create: " + created.out);
    flow_ = m[1];
    WriteAll(ws + "/etl/etl.go", Replace(Replace(kScript, "{ORDERS}", orders_), "{OUTDIR}", dsDir_));
    WriteAll(ws + "/etl/node_id_sql.sql", kSQLText);
    WriteAll(ws + "/etl/node_id_vm.json", kNodeFile);
    MustRun({"export", "--dir", "{WS}"});
    MustRun({"save", "--dir", "{WS}"});
    MustRun({"edit", "{FLOW}", "--dir", "{WS}"});
    MustRun({"export", "--dir", "{WS}"});
    state_ = ReadAll(platform_.StatePath());
    files_ = sweep::Files(ws);
    Resolve();
    Value out = {{"platformDir", platform_.Dir()}, {"flow", flow_}, {"etlDir", etlDir_}, {"dsDir", dsDir_}, {"state", state_}, {"files", Value::object()}, {"baselines", Value::object()}};
    for (const auto& [name, bytes] : files_) out["files"][name] = bytes;
    for (const CommandCase& c : Commands()) {
      Reset();
      ProgramRun r = Run(c);
      out["baselines"][c.name] = {{"exit", r.exit}, {"err", r.err}};
    }
    return out;
  }

  void Load(const Value& saved) {
    const std::string from = saved["platformDir"].get<std::string>(), to = platform_.Dir();
    flow_ = saved["flow"].get<std::string>();
    etlDir_ = saved["etlDir"].get<std::string>();
    dsDir_ = saved["dsDir"].get<std::string>();
    state_ = Replace(saved["state"].get<std::string>(), from, to);
    files_.clear();
    for (auto it = saved["files"].begin(); it != saved["files"].end(); ++it)
      files_[it.key()] = Replace(it.value().get<std::string>(), from, to);
    baselines_ = saved["baselines"];
    Resolve();
  }

  // The first SQL file and node file of the script directory.
  void Resolve() {
    for (const auto& [pattern, suffix] : {std::pair<std::string, std::string>{"etl/node_*.sql", ".sql"}, {"etl/node_*.json", ".json"}}) {
      for (const auto& [name, bytes] : files_) {
        if (name.starts_with("etl/node_") && name.ends_with(suffix)) {
          resolved_[pattern] = name;
          break;
        }
      }
    }
  }

  std::string Fill(std::string a) const {
    for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
             {"{FLOW}", flow_}, {"{WS}", Workspace()}, {"{NEW}", NewDir()}, {"{ETLDIR}", etlDir_}, {"{DSDIR}", dsDir_}})
      a = Replace(a, from, to);
    return a;
  }

  testtools::FakePlatform platform_;
  testutil::TempDir scratch_;
  std::string orders_, etlDir_, dsDir_, flow_;
  std::string state_;
  std::map<std::string, std::string> files_;
  std::map<std::string, std::string> resolved_;
  Value baselines_ = Value::object();
};

// ---- the sweep ----

struct Row {
  const FileCase* file;
  const Shape* shape;
};

std::vector<Row> Rows() {
  std::vector<Row> rows;
  for (const FileCase& f : FileCases())
    for (const Shape& s : Shapes())
      if (s.kinds & f.kind) rows.push_back({&f, &s});
  return rows;
}

void PrintTo(const Row& row, std::ostream* os) { *os << row.file->name << " × " << row.shape->name; }

class Sweep : public ::testing::TestWithParam<Row> {};

TEST_P(Sweep, EveryCommandThatReadsIt) {
  const FileCase& file = *GetParam().file;
  const Shape& shape = *GetParam().shape;
  if (shape.entry == Entry::kUnreadable && ::geteuid() == 0) GTEST_SKIP() << "root reads a file of mode 000";
  World& world = World::Get();
  const std::string ws = world.Workspace();
  int runs = 0;
  for (const Reader& reader : file.readers) {
    const CommandCase& command = CommandNamed(reader.command);
    if (!world.Prepare(file, shape)) continue;
    ++runs;
    const std::string shaped = world.Path(file);
    const Snapshot before = Take(ws);
    ProgramRun r = world.Run(command);
    const Snapshot after = Take(ws);
    const Snapshot made = Take(world.NewDir());
    SCOPED_TRACE(std::string(command.name) + " with " + shaped + " " + shape.name + ": exit " + std::to_string(r.exit) +
                 "\n--- stderr:\n" + Excerpt(r.err) + "\n--- stdout:\n" + Excerpt(r.out));
    EXPECT_FALSE(r.timedOut) << "did not end by itself";
    EXPECT_LT(r.exit, 128) << "ended by a signal";
    // go2json's standard output is the document, for a program to read.
    if (std::string_view(command.name) != "Go2JSON") {
      EXPECT_EQ(FirstControl(r.out), std::string::npos) << "a control character on standard output";
    }
    EXPECT_EQ(FirstControl(r.err), std::string::npos) << "a control character on standard error";
    for (const char* text : kLibraryTexts) {
      EXPECT_FALSE(Contains(r.err, text)) << "a library's text on standard error: " << text;
      EXPECT_FALSE(Contains(r.out, text)) << "a library's text on standard output: " << text;
    }
    const bool mustFail = reader.needs && (shape.unusable & file.kind) && !IsAllowed(file.name, command.name, shape.name);
    if (mustFail) {
      EXPECT_NE(r.exit, 0) << "went on without a usable " << shaped;
    }
    if (r.exit != 0) {
      if (!ScriptHelperFailure(r)) {
        EXPECT_TRUE(Contains(r.err, "Error: ") && r.err.size() > 8) << "a failure without a message";
      }
      for (const auto& [name, was] : before) {
        if (name == shaped || name.starts_with(shaped + "/") || IsLockFile(name)) continue;
        auto it = after.find(name);
        EXPECT_TRUE(it != after.end() && it->second == was) << "workspace entry changed on failure: " << name;
      }
      for (const auto& [name, now] : after) {
        EXPECT_TRUE(before.count(name) || name.starts_with(shaped + "/") || IsLockFile(name) || name == "_error_detail.json")
            << "workspace entry added on failure: " << name;
      }
    }
    // Whatever was written is whole.
    for (const auto* tree : {&after, &made}) {
      for (const auto& [name, now] : *tree) {
        EXPECT_FALSE(IsTemporary(name)) << "a temporary file left behind: " << name;
        auto was = before.find(name);
        if (tree == &after && was != before.end() && was->second == now) continue;
        // "_error_detail.json" holds a long error's text as it came.
        if (name.ends_with(".json") && name != "_error_detail.json" && now.starts_with("file:")) {
          const std::string bytes = now.substr(now.find(':', 5) + 1);
          EXPECT_TRUE(json::Parse(bytes).ok()) << "a JSON file written that does not parse: " << name;
        }
      }
    }
  }
  if (runs == 0) GTEST_SKIP() << "the shape does not apply to this file";
}

std::string RowName(const ::testing::TestParamInfo<Row>& info) {
  return std::string(info.param.file->name) + "_" + info.param.shape->name;
}

INSTANTIATE_TEST_SUITE_P(Files, Sweep, ::testing::ValuesIn(Rows()), RowName);

// The rows measure against a workspace that works: every command of the
// table succeeds on it as it was made (create refuses it, saying so).
TEST(FileSweepTable, EveryCommandSucceedsOnTheIntactWorkspace) {
  const Value& baselines = World::Get().Baselines();
  for (const CommandCase& c : Commands()) {
    ASSERT_TRUE(baselines.contains(c.name)) << c.name;
    const int exit = baselines[c.name]["exit"].get<int>();
    const std::string err = baselines[c.name]["err"].get<std::string>();
    if (c.refuses) {
      EXPECT_EQ(exit, 1) << c.name;
      EXPECT_TRUE(Contains(err, "已停止，未写入任何文件")) << c.name << ":\n"
                                                           << err;
    } else {
      EXPECT_EQ(exit, 0) << c.name << ":\n"
                         << err;
    }
  }
}

}  // namespace
}  // namespace drovan::lifecycle
