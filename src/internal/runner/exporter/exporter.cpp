#include "internal/runner/exporter/exporter.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "base/container/flat_hash_map.h"
#include "base/fsutil/fsutil.h"
#include "base/regex/regex.h"
#include "base/text/fserror.h"
#include "gointerp/interp.h"
#include "golang/stack.h"
#include "internal/runner/framework/members.h"
#include "internal/runner/symbols/symbols.h"
#include "internal/runner/validation/validation.h"

namespace drovan::runner::exporter {

namespace fw = framework;
namespace gi = gointerp;

namespace {

constexpr const char* kScriptFile = "etl.go";
constexpr const char* kRunFailed = "执行 DefineETL 函数时出错";

// ---- working directory

Result<std::string> Getwd() {
  std::string buf(4096, '\0');
  while (::getcwd(buf.data(), buf.size()) == nullptr) {
    if (errno != ERANGE || buf.size() > (1u << 20))
      return Error::WithDetail("getwd: " + text::ErrnoText(errno), std::make_shared<text::ErrnoDetail>(errno));
    buf.resize(buf.size() * 2);
  }
  buf.resize(std::char_traits<char>::length(buf.c_str()));
  return buf;
}

Error Chdir(const std::string& dir) {
  if (dir.find('\0') != std::string::npos) return text::PathError("chdir", dir, EINVAL);
  if (::chdir(dir.c_str()) != 0) return text::PathError("chdir", dir, errno);
  return {};
}

// Changes back to the noted directory when the run ends, however it ends.
class RestoreDir {
 public:
  explicit RestoreDir(std::string dir) : dir_(std::move(dir)) {}
  ~RestoreDir() { (void)Chdir(dir_); }
  RestoreDir(const RestoreDir&) = delete;
  RestoreDir& operator=(const RestoreDir&) = delete;

 private:
  std::string dir_;
};

// ---- unreferenced files

struct FileCheck {
  const char* prefix;  // the name pattern is prefix + "*" + suffix
  const char* suffix;
  const regex::Regexp& references;
  const char* listingFailure;
  const char* unreferenced;  // printed before the names
  const char* function;
};

const regex::Regexp& SQLReferences() {
  static const auto* re = new regex::Regexp(regex::Regexp::MustCompile(R"(ReadSQLFile\s*\(\s*["'`]([^"'`]+)["'`]\s*\))"));
  return *re;
}

const regex::Regexp& NodeFileReferences() {
  static const auto* re = new regex::Regexp(regex::Regexp::MustCompile(R"(LoadNodeFromFile\s*\(\s*["'`]([^"'`]+)["'`])"));
  return *re;
}

std::vector<std::string> References(const regex::Regexp& re, std::string_view script) {
  std::vector<std::string> out;
  for (auto& m : re.FindAllStringSubmatch(script, -1)) out.push_back(std::move(m[1]));
  return out;
}

bool MatchesPattern(const std::string& name, std::string_view prefix, std::string_view suffix) {
  return name.size() >= prefix.size() + suffix.size() && name.compare(0, prefix.size(), prefix) == 0 &&
         name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

Error CheckFiles(const FileCheck& check, std::string_view script) {
  auto entries = fsutil::ReadDir(".");
  if (!entries.ok()) return Error::Wrap(check.listingFailure, entries.error());
  std::vector<std::string> files;
  for (const fsutil::DirEntry& e : *entries)
    if (MatchesPattern(e.name, check.prefix, check.suffix)) files.push_back(e.name);
  if (files.empty()) return {};
  std::vector<std::string> refs = References(check.references, script);
  std::unordered_set<std::string> named(refs.begin(), refs.end());
  std::string stray;
  for (const std::string& f : files) {
    if (named.count(f)) continue;
    if (!stray.empty()) stray += ", ";
    stray += f;
  }
  if (stray.empty()) return {};
  return Error::New(std::string("❌ 检测到未被引用的") + check.unreferenced + ": " + stray +
                    "。这些文件存在于目录中但没有被etl.go中的" + check.function +
                    "函数引用，请检查代码或删除多余的文件");
}

// ---- the run

// The first failure of a script node's methods, as the run's error.
Error ScriptFailure(const symbols::Session& session) {
  Error f = session.ScriptFailure();
  return f ? Error::Wrap(kRunFailed, f) : Error();
}

// Whether runs leave what they built for the process's exit to reclaim.
std::atomic<bool> g_leaveForExit{false};

// Destroys `p` now, or, once LeaveRunsForExit was called, keeps it
// reachable and untouched until the process ends.
template <class T>
void Release(std::unique_ptr<T> p) {
  if (!p || !g_leaveForExit.load()) return;
  static std::mutex mu;
  static auto* kept = new std::vector<void*>();
  std::lock_guard<std::mutex> lock(mu);
  kept->push_back(p.release());
}

// What a run builds. Members go in reverse order: the records, then the
// nodes (script node adapters among them), then the interpreter.
struct RunState {
  explicit RunState(const gi::Options& opts) : in(opts) {}
  gi::Interpreter in;
  std::vector<NodePtr> finals;
  NodeTable nodes;
  fw::RecordCache records;
};

struct RunStateOwner {
  std::unique_ptr<RunState> state;
  ~RunStateOwner() { Release(std::move(state)); }
};

// The refusal of a DefineETL of another type: the signature it must have
// and the one it has, framework types written as the script writes them.
std::string SignatureMismatch(const gi::Type* have) {
  const std::string kWant = "DefineETL 函数签名不匹配: 应为 func DefineETL() []Node，实际为";
  // A generic function has no type until it is instantiated.
  if (!have) return kWant + "带类型参数的泛型函数";
  const std::string pkg(symbols::kPackageName);
  gi::LocalPackageScope unqualified(&pkg);
  std::string got = gi::TypeString(have);
  if (have && gi::UKind(have) == gi::Kind::Func && have->kind != gi::Kind::Named && got.rfind("func", 0) == 0)
    got = "func DefineETL" + got.substr(4);
  return kWant + " " + got;
}

// The stack a run gets: the interpreter stops a script's recursion at its
// call depth limit long before this is used up, so the host code the
// script calls, and the runner's own work on the records, always has room
// for values as deeply nested as the JSON reader and writer accept.
constexpr size_t kRunStack = size_t{256} << 20;

// The buffer of a document that is streamed: large enough that the sink's
// writes cost little, small enough to stay in the cache.
constexpr size_t kStreamBuffer = size_t{256} << 10;

Result<std::string> BuildDocument(const std::string& defaultName, const NodeTable& nodes, fw::RecordCache* cache,
                                  const std::string& scriptDir, std::optional<json::Value> meta, json::Sink* out);

// Where the document holds the records: elements of "meta", in the
// document's object.
constexpr size_t kRecordDepth = 2;

// A record's text as the document holds it.
std::string RecordText(const json::Value& rec) {
  json::Encoder enc("", "  ", true);
  enc.Nest(kRecordDepth);
  enc.Write(rec);
  return enc.Finish();
}

Result<std::string> Run(const std::string& scriptDir, std::ostream& err, const RunLimits& limits, json::Sink* out) {
  gi::Options opts;
  opts.stderr_stream = &err;
  opts.filename = kScriptFile;
  opts.time_limit = limits.time;
  // What the run makes stays until the process ends (RunStateOwner).
  opts.collect_cycles = false;
  // Nothing runs DefineETL's code after the run's one call.
  opts.call_once = {"DefineETL"};
  RunStateOwner owner{std::make_unique<RunState>(opts)};
  RunState& st = *owner.state;
  gi::Interpreter& in = st.in;
  symbols::Session session(in);  // a failed registration shows up in the evaluation

  {
    // The text moves into the interpreter: one copy while it compiles.
    auto script = fsutil::ReadFile(kScriptFile);
    if (!script.ok()) return Error::Wrap("无法读取脚本 etl.go", script.error());
    if (Error e = CheckUnreferencedSQLFiles(*script)) return e;
    if (Error e = CheckUnreferencedNodeJSONFiles(*script)) return e;
    if (Error e = in.Eval(std::move(*script))) return Error::Wrap("脚本语法或类型错误", e);
  }
  session.SyncValueLists();
  auto fn = in.Lookup("main.DefineETL");
  if (!fn.ok()) return Error::Wrap("未在脚本中找到 DefineETL 函数", fn.error());
  // The signature is resolved in the framework's scope, so it does not
  // depend on how the script imports the package.
  auto want = in.ParseType("func() []Node", symbols::kPackageName);
  if (!want.ok()) return want.error();
  if (!fn->type || !gi::Identical(fn->type, *want)) return Error::New(SignatureMismatch(fn->type));

  std::vector<NodePtr>& finals = st.finals;
  {
    auto results = in.Call(fn->value, {});
    if (!results.ok()) return Error::Wrap(kRunFailed, results.error());
    session.SyncValueLists();
    gi::HostContext ctx(&in, &symbols::PackageKey());
    const gi::Value& list = results->at(0);
    for (int64_t i = 0; i < gi::SliceLen(list); ++i)
      finals.push_back(std::static_pointer_cast<fw::Node>(ctx.ToHost(gi::Slc(list)->Elem(i), "Node")));
  }
  // A large script's code is mostly DefineETL's: it goes before the
  // records are built (unless other code of the script refers to it).
  in.ReleaseFunction("DefineETL");
  if (Error e = ScriptFailure(session)) return e;

  // What DefineETL left is what the run collects, checks and writes.
  session.NodesFinal();
  auto collected = CollectAllNodes(finals);
  if (Error e = ScriptFailure(session)) return e;
  if (!collected.ok()) return Error::Wrap(kRunFailed, collected.error());
  st.nodes = std::move(collected).value();
  const NodeTable* nodes = &st.nodes;
  // The nodes are final now: each record is built once and shared by the
  // checks and the document.
  fw::RecordCache::Scope records(st.records);

  // The checks end the run with their own errors, unchanged, unless a
  // script node failed while they read it.
  auto checked = [&session](Error e) { return ScriptFailure(session) ? ScriptFailure(session) : e; };
  // A record that the graph and SQL checks read is not read again before
  // the document is written, but for a few that other records or checks
  // look at (built again then): its text is kept in its place.
  auto seal = [&st](const fw::Node& node) { st.records.Seal(node, RecordText); };
  if (Error e = checked(validation::ValidateGraph(*nodes, seal))) return e;
  if (Error e = checked(validation::ValidateSQLScriptAliases(*nodes, seal))) return e;
  // "meta.json" as the input check read it (and saved it) is what the
  // document is made from.
  std::optional<json::Value> meta;
  if (Error e = checked(validation::ValidateInputDatasetConsistency(*nodes, scriptDir, err, meta))) return e;
  if (Error e = checked(validation::ValidateAppendRowsColumnTypes(*nodes))) return e;

  auto doc = BuildDocument(fsutil::Base(scriptDir), *nodes, &st.records, scriptDir, std::move(meta), out);
  if (Error e = ScriptFailure(session)) return e;
  if (!doc.ok()) return Error::Wrap("构建最终 JSON 时出错", doc.error());
  // A record without a JSON form cannot be written into the document.
  if (Error e = session.RecordFailure()) return Error::Wrap("构建最终 JSON 时出错", e);
  return doc;
}

}  // namespace

std::vector<std::string> ExtractReadSQLFileReferences(std::string_view script) {
  return References(SQLReferences(), script);
}

std::vector<std::string> ExtractLoadNodeFromFileReferences(std::string_view script) {
  return References(NodeFileReferences(), script);
}

Error CheckUnreferencedSQLFiles(std::string_view script) {
  return CheckFiles({"", ".sql", SQLReferences(), "扫描SQL文件失败", "SQL文件", "ReadSQLFile"}, script);
}

Error CheckUnreferencedNodeJSONFiles(std::string_view script) {
  return CheckFiles({"node_", ".json", NodeFileReferences(), "扫描节点JSON文件失败", "节点JSON文件", "LoadNodeFromFile"},
                    script);
}

Result<NodeTable> CollectAllNodes(const std::vector<NodePtr>& finals) {
  NodeTable table;
  // Seen nodes by identity, in a flat table: a flow has one entry per node.
  container::FlatHashMap<const fw::Node*, bool, container::PointerHash> visited;
  // Depth first, sources in order, as a recursive walk would go, with an
  // explicit stack of source lists so a long chain cannot exhaust the
  // stack.
  struct Pending {
    std::vector<NodePtr> list;
    size_t next = 0;
  };
  std::vector<Pending> stack;
  stack.push_back({finals, 0});
  while (!stack.empty()) {
    Pending& top = stack.back();
    if (top.next == top.list.size()) {
      stack.pop_back();
      continue;
    }
    // The lists stay where they are while the stack grows (a moved vector
    // keeps its elements), so the node is read in place.
    const NodePtr& node = top.list[top.next++];
    if (!node || !visited.try_emplace(node.get(), decltype(visited)::HashOf(node.get()), true).second) continue;
    auto [it, inserted] = table.try_emplace(node->ID(), node);
    if (!inserted && it->second != node) {
      return Error::New("检测到重复的节点 ID '" + it->first + "'：节点 '" + it->second->Name() + "' 和节点 '" +
                        node->Name() + "' 使用了相同的 ID");
    }
    stack.push_back({node->Sources(), 0});
  }
  return table;
}

namespace {

// A member of an object being written: its key and value.
using Member = std::pair<std::string_view, const json::Value*>;

// A node's record, and whether the node is an input dataset.
struct NodeRecord {
  bool input;
  fw::RecordRef rec;
};

// The records of the nodes, in the table's order; each reads its node's
// record from the run's record cache.
std::vector<NodeRecord> RecordsOf(const NodeTable& nodes) {
  std::vector<NodeRecord> out;
  out.reserve(nodes.size());
  for (const auto& [id, node] : nodes)
    if (node) out.push_back({node->Type() == "INPUT_DATASET", fw::RecordOf(*node)});
  return out;
}

// A record as the document takes it: an input dataset's record itself,
// since its field list and its "meta.json" entry go into the document with
// it, and any other as its text.
struct DocumentRecord {
  std::optional<fw::RecordRef> input;
  const std::string* sealed = nullptr;  // the cache's text
  std::string own;                      // else the text made here
  std::string_view Text() const { return sealed ? *sealed : own; }
};

// The records of the nodes, in the table's order; each reads its node's
// record from the run's record cache (`cache`, when one is open), which
// keeps the text of each record but the input datasets'.
std::vector<DocumentRecord> DocumentRecordsOf(const NodeTable& nodes, fw::RecordCache* cache) {
  std::vector<DocumentRecord> out;
  out.reserve(nodes.size());
  for (const auto& [id, node] : nodes) {
    if (!node) continue;
    DocumentRecord& r = out.emplace_back();
    if (node->Type() == "INPUT_DATASET") {
      r.input.emplace(fw::RecordOf(*node));
      continue;
    }
    // A record that the checks read has its text already (and loses a
    // value built again since); any other is built and sealed now.
    const bool sealed = cache && cache->Sealed(*node);
    std::optional<fw::RecordRef> rec;
    if (!sealed) rec.emplace(fw::RecordOf(*node));
    if (cache) {
      cache->Seal(*node, RecordText);
      if ((r.sealed = cache->Sealed(*node))) continue;
    }
    // No cache, or a record the cache does not keep (`rec` is then the
    // record itself, which sealing left alone).
    r.own = RecordText(**rec);
  }
  return out;
}

// The record of an input dataset node, or nullptr.
const json::Value* InputRecord(const NodeRecord& r) { return r.input ? &*r.rec : nullptr; }
const json::Value* InputRecord(const DocumentRecord& r) { return r.input ? &**r.input : nullptr; }

// Input dataset node records' field lists by the dataset id they read; the
// lists stay in the records.
template <class Records>
std::unordered_map<std::string, const json::Value*> FieldLists(const Records& records) {
  std::unordered_map<std::string, const json::Value*> fields;
  for (const auto& r : records) {
    const json::Value* rec = InputRecord(r);
    if (!rec) continue;
    const json::Value& ds = fw::Member(*rec, "inputDsId");
    const json::Value& list = fw::Member(*rec, "fields");
    if (fw::NonEmptyText(ds) && list.is_array()) fields[ds.get<std::string>()] = &list;
  }
  return fields;
}

bool OneOf(std::string_view key, std::initializer_list<std::string_view> keys) {
  for (std::string_view k : keys)
    if (k == key) return true;
  return false;
}

// Calls fn(key, value) for the members of `base`, but those named in
// `drop`, with `over` (in key order) laid over them: a member of `over`
// takes the place of base's member of that key or joins the others. Keys
// come in byte order, as a document's object keeps them.
template <class Fn>
void Overlay(const json::Value::object_t& base, std::span<const Member> over,
             std::initializer_list<std::string_view> drop, Fn&& fn) {
  auto b = base.begin();
  size_t o = 0;
  while (b != base.end() || o < over.size()) {
    if (o == over.size() || (b != base.end() && std::string_view(b->first) < over[o].first)) {
      if (!OneOf(b->first, drop)) fn(std::string_view(b->first), b->second);
      ++b;
      continue;
    }
    if (b != base.end() && b->first == over[o].first) ++b;
    fn(over[o].first, *over[o].second);
    ++o;
  }
}

// Adds `m` to `members` (in key order) unless its key is there.
void AddMissing(std::vector<Member>& members, Member m) {
  auto at = std::lower_bound(members.begin(), members.end(), m,
                             [](const Member& a, const Member& b) { return a.first < b.first; });
  if (at == members.end() || at->first != m.first) members.insert(at, m);
}

// A "meta.json" input entry's field list taken from a record, numbered in
// "seqNo".
void WriteNumberedFields(json::Encoder& enc, const json::Value& list) {
  enc.BeginArray();
  int64_t seq = 0;
  for (const json::Value& f : list) {
    if (f.is_object()) {
      json::Value number(seq);
      const Member over[] = {{"seqNo", &number}};
      enc.BeginObject();
      Overlay(*f.get_ptr<const json::Value::object_t*>(), over, {}, [&](std::string_view k, const json::Value& v) {
        enc.Key(k);
        enc.Write(v);
      });
      enc.End();
    } else {
      enc.Write(f);
    }
    ++seq;
  }
  enc.End();
}

// The document's "inputs": each entry that an input dataset node reads gets
// the node's field list and loses its display settings.
void WriteInputs(json::Encoder& enc, const json::Value& inputs,
                 const std::unordered_map<std::string, const json::Value*>& fields) {
  enc.BeginArray();
  if (inputs.is_array()) {
    static const json::Value kPlaceholder;
    for (const json::Value& entry : inputs) {
      const json::Value& ds = fw::Member(entry, "dsId");
      auto found = ds.is_string() ? fields.find(ds.get_ref<const std::string&>()) : fields.end();
      if (found == fields.end()) {
        enc.Write(entry);
        continue;
      }
      const Member over[] = {{"fields", &kPlaceholder}};
      enc.BeginObject();
      Overlay(*entry.get_ptr<const json::Value::object_t*>(), over, {"displayType", "cascadeUpdateEnabled", "preview"},
              [&](std::string_view k, const json::Value& v) {
                enc.Key(k);
                if (&v == &kPlaceholder) WriteNumberedFields(enc, *found->second);
                else enc.Write(v);
              });
      enc.End();
    }
  }
  enc.End();
}

// An input dataset node's record with the keys of its "meta.json" entry
// (but "dsId", "name" and "fields") laid over it, and the display settings
// defaulted.
void WriteMergedInputRecord(json::Encoder& enc, const json::Value& rec, const json::Value& entry) {
  static const json::Value kCSV = "CSV";
  static const json::Value kFalse = false;
  std::vector<Member> over;
  for (const auto& [k, v] : *entry.get_ptr<const json::Value::object_t*>())
    if (!OneOf(k, {"dsId", "name", "fields"})) over.emplace_back(k, &v);
  if (!rec.contains("displayType")) AddMissing(over, {"displayType", &kCSV});
  if (!rec.contains("cascadeUpdateEnabled")) AddMissing(over, {"cascadeUpdateEnabled", &kFalse});
  enc.BeginObject();
  Overlay(*rec.get_ptr<const json::Value::object_t*>(), over, {}, [&](std::string_view k, const json::Value& v) {
    enc.Key(k);
    enc.Write(v);
  });
  enc.End();
}

// MergeFieldsFromNodes over field lists already taken from the records.
void MergeFields(const std::unordered_map<std::string, const json::Value*>& fields, json::Value& meta) {
  if (fields.empty()) return;
  json::Value inputs = fw::Member(meta, "inputs");
  if (!inputs.is_array()) inputs = json::Value::array();
  for (json::Value& entry : inputs) {
    const json::Value& ds = fw::Member(entry, "dsId");
    if (!ds.is_string()) continue;
    auto found = fields.find(ds.get<std::string>());
    if (found == fields.end()) continue;
    json::Value numbered = json::Value::array();
    int64_t seq = 0;
    for (const json::Value& f : *found->second) {
      json::Value copy = f;
      if (copy.is_object()) copy["seqNo"] = seq;
      ++seq;
      numbered.push_back(std::move(copy));
    }
    entry["fields"] = std::move(numbered);
    entry.erase("displayType");
    entry.erase("cascadeUpdateEnabled");
    entry.erase("preview");
  }
  meta["inputs"] = std::move(inputs);
}

}  // namespace

void LeaveRunsForExit() { g_leaveForExit = true; }

Error MergeFieldsFromNodes(const NodeTable& nodes, json::Value& meta) {
  MergeFields(FieldLists(RecordsOf(nodes)), meta);
  return {};
}

Result<std::string> BuildFinalJSON(const std::string& defaultName, const NodeTable& nodes,
                                   const std::string& scriptDir) {
  return BuildFinalJSON(defaultName, nodes, scriptDir, nullptr);
}

Result<std::string> BuildFinalJSON(const std::string& defaultName, const NodeTable& nodes,
                                   const std::string& scriptDir, json::Sink* out) {
  return BuildDocument(defaultName, nodes, nullptr, scriptDir, std::nullopt, out);
}

namespace {

// BuildFinalJSON with "meta.json" already read into `read`, or read here
// when it is empty.
Result<std::string> BuildDocument(const std::string& defaultName, const NodeTable& nodes, fw::RecordCache* cache,
                                  const std::string& scriptDir, std::optional<json::Value> read, json::Sink* out) {
  if (!read) {
    auto loaded = validation::LoadMetaJSON(scriptDir);
    if (!loaded.ok()) return Error::Wrap("加载 meta.json 失败", loaded.error());
    read = std::move(loaded).value();
  }
  auto meta = std::make_unique<json::Value>(std::move(*read));

  std::unordered_map<std::string_view, const json::Value*> entries;
  const json::Value& inputs = fw::Member(*meta, "inputs");
  if (inputs.is_array()) {
    for (const json::Value& e : inputs) {
      const json::Value& ds = fw::Member(e, "dsId");
      if (e.is_object() && ds.is_string()) entries[ds.get_ref<const std::string&>()] = &e;
    }
  }

  // The document is written straight from "meta.json" and the records, as
  // the object that lays "meta" (the records), the input entries' field
  // lists and the defaults of "name" and "platform" over "meta.json".
  auto records = DocumentRecordsOf(nodes, cache);
  auto fields = FieldLists(records);
  json::Encoder enc("", "  ", true);
  if (out) {
    enc.Stream(*out, kStreamBuffer);
  } else {
    // The text is sized first from a cheap estimate: growing a string this
    // large by doubling costs more, in copies and fresh pages.
    size_t size = enc.SizeOf(*meta, 0);
    for (const DocumentRecord& r : records) size += r.input ? enc.SizeOf(**r.input, kRecordDepth) : r.Text().size();
    enc.Reserve(size + size / 8);
  }

  static const json::Value kPlaceholder;
  const json::Value name(defaultName), platform("bi");
  std::vector<Member> over;
  if (!fields.empty()) over.emplace_back("inputs", &kPlaceholder);
  over.emplace_back("meta", &kPlaceholder);
  if (!meta->contains("name")) AddMissing(over, {"name", &name});
  if (!meta->contains("platform")) AddMissing(over, {"platform", &platform});
  enc.BeginObject();
  Overlay(*meta->get_ptr<const json::Value::object_t*>(), over, {}, [&](std::string_view k, const json::Value& v) {
    enc.Key(k);
    if (&v != &kPlaceholder) {
      enc.Write(v);
    } else if (k == "inputs") {
      WriteInputs(enc, inputs, fields);
    } else {
      enc.BeginArray();
      for (const DocumentRecord& r : records) {
        if (!r.input) {
          enc.Raw(r.Text());
          continue;
        }
        const json::Value& rec = **r.input;
        const json::Value& ds = fw::Member(rec, "inputDsId");
        auto found = ds.is_string() ? entries.find(ds.get_ref<const std::string&>()) : entries.end();
        if (found != entries.end() && rec.is_object()) WriteMergedInputRecord(enc, rec, *found->second);
        else enc.Write(rec);
      }
      enc.End();
    }
  });
  enc.End();
  std::string text = enc.Finish();
  Release(std::move(meta));
  return text;
}

Result<std::string> RunIn(const std::string& scriptDir, std::ostream& err, const RunLimits& limits, json::Sink* out) {
  auto wd = Getwd();
  if (!wd.ok()) return Error::Wrap("无法获取当前工作目录", wd.error());
  if (Error e = Chdir(scriptDir)) return Error::Wrap("无法切换到脚本目录 " + scriptDir, e);
  RestoreDir restore(*wd);
  Result<std::string> doc = Error::New("the script run did not finish");
  golang::RunWithStack(kRunStack, [&] { doc = Run(scriptDir, err, limits, out); });
  return doc;
}

}  // namespace

Result<std::string> ExecuteETL(const std::string& scriptDir, std::ostream& err, const RunLimits& limits) {
  return RunIn(scriptDir, err, limits, nullptr);
}

Error ExecuteETL(const std::string& scriptDir, std::ostream& err, json::Sink& out) {
  return RunIn(scriptDir, err, RunLimits{}, &out).error();
}

Result<std::string> ExecuteETL(const std::string& scriptDir, std::ostream& err) {
  return ExecuteETL(scriptDir, err, RunLimits{});
}

Result<std::string> ExecuteETL(const std::string& scriptDir) { return ExecuteETL(scriptDir, std::cerr); }

}  // namespace drovan::runner::exporter
