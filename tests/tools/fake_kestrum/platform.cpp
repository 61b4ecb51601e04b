/*
 * Answers the HTTP-style calls of a data platform out of one JSON document, state_, which holds
 * the flows, datasets, tasks, directory trees, options and an id counter. Handle splits a request
 * into method, path segments and query, Route picks the method for it, and the result goes back as
 * a PlatformReply. A flow has to be reserved, then saved, before it can be read, run, moved or
 * scheduled. A run or preview becomes a task that finishes at once or after a set number of reads,
 * and a finished run writes its output datasets back into the state. Resolver works out which
 * fields each node of a flow yields, for schemas, previews and runs alike.
 */
#include "tools/fake_kestrum/platform.h"

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>

namespace drovan::testtools {
namespace {

using json::Value;

// The order matters to NewState, which pairs these keys by index with its list of root names and
// with the root ids 1 to 3.
const char* const kTrees[] = {"ETL", "DATA_SET", "MASTER_FLOW"};

// Gives an empty string for a non-object, a missing key and a value that is not a string, so
// callers test only for empty and cannot tell these cases apart.
std::string Str(const Value& v, const char* key) {
  if (!v.is_object()) return "";
  auto it = v.find(key);
  return it != v.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The order of the keys is their priority: an empty text counts as absent and the next key is
// tried.
std::string FirstStr(const Value& v, std::initializer_list<const char*> keys) {
  for (const char* k : keys)
    if (std::string s = Str(v, k); !s.empty()) return s;
  return "";
}

// Returns a reference, to the member itself or to one shared null, so lookups can be chained
// through missing levels without a check at each step. The reference lives only as long as `v`, so
// `v` must not be a temporary whose member is kept.
const Value& Member(const Value& v, const char* key) {
  static const Value null;
  if (!v.is_object()) return null;
  auto it = v.find(key);
  return it == v.end() ? null : *it;
}

// Changes ASCII letters only; other bytes, such as those of UTF-8 text, pass through whatever the
// locale is.
std::string Upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// Successful bodies share this envelope: the payload sits under the single key "response".
std::string Wrap(Value v) { return json::Marshal(Value{{"response", std::move(v)}}); }

PlatformReply NotFound(const std::string& what) { return PlatformReply::Fail(404, 1002, what + " 不存在"); }
PlatformReply BadRequest(const std::string& message) { return PlatformReply::Fail(400, 0, message); }

// The -1 for a character that is no hex digit is what lets Unescape recognise a malformed escape.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decoding; with `plus` a "+" is a blank (query form).
std::string Unescape(const std::string& s, bool plus) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // Both digits must exist and be hex, otherwise the "%" is copied as it stands: "%41" becomes
    // "A", while "%4" and "%zz" stay unchanged.
    if (s[i] == '%' && i + 2 < s.size() && HexDigit(s[i + 1]) >= 0 && HexDigit(s[i + 2]) >= 0) {
      out += static_cast<char>(HexDigit(s[i + 1]) * 16 + HexDigit(s[i + 2]));
      // Skips the two digits; the loop's own step then passes the "%".
      i += 2;
    } else if (plus && s[i] == '+') {
      out += ' ';
    } else {
      out += s[i];
    }
  }
  return out;
}

// Splits on "&" and "=" before decoding, so an escaped "%26" or "%3D" stays part of its key or
// value. "a=1&b&a=2" gives a = "2" and b = "": a later duplicate wins, and a key without "=" has
// an empty value.
std::map<std::string, std::string> ParseQuery(const std::string& query) {
  std::map<std::string, std::string> out;
  size_t start = 0;
  while (start <= query.size()) {
    size_t amp = query.find('&', start);
    std::string pair = query.substr(start, amp == std::string::npos ? std::string::npos : amp - start);
    if (!pair.empty()) {
      size_t eq = pair.find('=');
      // Without "=", eq is npos and substr(0, eq) takes the whole pair as the key.
      out[Unescape(pair.substr(0, eq), true)] = eq == std::string::npos ? "" : Unescape(pair.substr(eq + 1), true);
    }
    // Ends the loop after the last pair; start would otherwise stay where it is and the same pair
    // be read again.
    if (amp == std::string::npos) break;
    start = amp + 1;
  }
  return out;
}

// ---- directory trees ----

std::string IdOf(const Value& node) {
  // A node may carry its id under either key, and "id" wins when both are filled.
  std::string id = Str(node, "id");
  return id.empty() ? Str(node, "dirId") : id;
}

// The names from the root down to the directory `id`, as a platform
// "dirPath" list; false when the tree lacks it.
bool PathTo(const Value& node, const std::string& id, Value& path) {
  if (!node.is_object()) return false;
  // Each level adds itself on the way down, before its children are tried, which puts the root
  // first in the finished list.
  path.push_back(Value{{"dirId", IdOf(node)}, {"dirName", Str(node, "name")}});
  if (IdOf(node) == id) return true;
  const Value& kids = Member(node, "contents");
  if (kids.is_array())
    for (const Value& k : kids)
      if (PathTo(k, id, path)) return true;
  // Takes back the entry of a branch that did not lead to `id`, so a failed search leaves `path`
  // as the caller passed it.
  path.erase(path.size() - 1);
  return false;
}

// Depth-first search that includes `node` itself. An empty id matches nothing, so a request that
// names no directory is not taken for a node without an id.
const Value* FindDir(const Value& node, const std::string& id) {
  if (!node.is_object() || id.empty()) return nullptr;
  if (IdOf(node) == id) return &node;
  const Value& kids = Member(node, "contents");
  if (kids.is_array())
    for (const Value& k : kids)
      if (const Value* hit = FindDir(k, id)) return hit;
  return nullptr;
}
// Shares the const search; casting the const away is valid because the tree came in as a mutable
// reference. The pointer leads into the tree, so it must be dropped once that part of the tree is
// erased or its list of children grows.
Value* FindDir(Value& node, const std::string& id) {
  return const_cast<Value*>(FindDir(static_cast<const Value&>(node), id));
}

// Removes the child `id` below `node`.
bool RemoveDir(Value& node, const std::string& id) {
  auto kids = node.find("contents");
  if (kids == node.end() || !kids->is_array()) return false;
  for (size_t i = 0; i < kids->size(); ++i) {
    // Only children are compared, so the node passed in, such as a tree's root, cannot be removed
    // by this call.
    if (IdOf((*kids)[i]) == id) {
      kids->erase(i);
      // Returns straight after the erase, as the indexes behind the removed child have shifted.
      return true;
    }
    if (RemoveDir((*kids)[i], id)) return true;
  }
  return false;
}

// ---- fields of a node ----

struct Field {
  std::string name, type;
};
using Fields = std::vector<Field>;

// Keeps names unique and order stable: a field with a known name replaces the old one in its
// place, a new one goes to the end. Putting a:INT, b:STRING, a:DOUBLE gives a:DOUBLE, b:STRING.
void Put(Fields& fields, Field f) {
  for (Field& have : fields) {
    if (have.name == f.name) {
      have = std::move(f);
      return;
    }
  }
  fields.push_back(std::move(f));
}

// The pointer leads into `fields` and is valid only until that list changes.
const Field* Find(const Fields& fields, const std::string& name) {
  for (const Field& f : fields)
    if (f.name == name) return &f;
  return nullptr;
}

// What each node of an action list puts out, as the engine would compute it.
class Resolver {
 public:
  // Stores pointers to the nodes and a reference to the datasets without copying, so both
  // arguments must outlive the Resolver. Nodes without an id are left out, and of two nodes with
  // the same id the later one counts.
  Resolver(const Value& actions, const Value& datasets) : datasets_(datasets) {
    if (actions.is_array())
      for (const Value& a : actions)
        if (std::string id = Str(a, "id"); !id.empty()) nodes_[id] = &a;
  }

  bool Has(const std::string& id) const { return nodes_.count(id) > 0; }

  // Works back through the sources by recursion and keeps each result, so a node that feeds
  // several others is derived once. An unknown id yields no fields.
  Fields Of(const std::string& id) {
    if (auto m = memo_.find(id); m != memo_.end()) return m->second;
    auto n = nodes_.find(id);
    // A node met again while it is still being derived means the sources form a cycle; the empty
    // list ends the recursion there.
    if (n == nodes_.end() || busy_.count(id)) return {};
    busy_.insert(id);
    Fields out = Derive(*n->second);
    busy_.erase(id);
    // The result is kept for the life of the Resolver, so later changes to the actions or datasets
    // do not show in it.
    memo_[id] = out;
    return out;
  }

 private:
  std::vector<std::string> Sources(const Value& node) {
    std::vector<std::string> out;
    const Value& s = Member(node, "sources");
    if (s.is_array())
      for (const Value& e : s)
        if (e.is_string() && !e.get<std::string>().empty()) out.push_back(e.get<std::string>());
    return out;
  }

  // Merges the sources in their listed order. When two of them share a name, the field keeps the
  // place from the first and takes the type of the last.
  Fields Union(const Value& node) {
    Fields out;
    for (const std::string& s : Sources(node))
      for (Field& f : Of(s)) Put(out, std::move(f));
    return out;
  }

  // Reads a list whose entries may spell name and type in different ways; entries without a name
  // are dropped, and a missing type stays an empty string.
  static Fields Declared(const Value& list) {
    Fields out;
    if (list.is_array())
      for (const Value& f : list)
        if (std::string name = FirstStr(f, {"name", "alias"}); !name.empty())
          Put(out, {name, FirstStr(f, {"type", "fdType", "fieldType"})});
    return out;
  }

  // Each case returns its own rule for the node's type. Types without a case fall to the end,
  // where a declared field list wins over the union of the sources.
  Fields Derive(const Value& node) {
    const std::string type = Str(node, "type");
    Fields declared = Declared(Member(node, "fields"));
    if (type == "INPUT_DATASET") {
      // Fields written on the node take precedence; the dataset is consulted only when there are
      // none.
      if (!declared.empty()) return declared;
      const Value& ds = Member(datasets_, FirstStr(node, {"inputDsId", "dsId"}).c_str());
      Fields out = Declared(Member(ds, "columns"));
      // Virtual columns follow the real ones, and one with the same name replaces the real column
      // in its place.
      for (Field& f : Declared(Member(ds, "virtualColumns"))) Put(out, std::move(f));
      return out;
    }
    if (type == "CALCULATOR") {
      Fields out = Union(node);
      // Formulas are put after the incoming fields, so a formula named like an incoming field
      // takes over its type, while a new name is added at the end.
      for (Field& f : Declared(Member(node, "formulas"))) Put(out, std::move(f));
      return out;
    }
    if (type == "SELECT_COLUMNS") {
      Fields up = Union(node);
      const Value& cols = Member(node, "columns");
      // No column list means that no choice was made, and everything passes through. A list whose
      // columns are all ignored is different: it yields no fields.
      if (!cols.is_array() || cols.empty()) return up;
      Fields out;
      for (const Value& c : cols) {
        if (Member(c, "isIgnored") == true) continue;
        std::string name = Str(c, "name");
        if (name.empty()) continue;
        // The type is looked up under the old name, since the sources do not know the new one.
        // With amount:DOUBLE coming in and newName "total", the output is total:DOUBLE; the
        // column's own type serves only when the name is not found.
        const Field* from = Find(up, name);
        std::string renamed = Str(c, "newName");
        Put(out, {renamed.empty() ? name : renamed, from ? from->type : FirstStr(c, {"type", "fdType"})});
      }
      return out;
    }
    if (type == "JOIN_DATA") {
      const Value& cols = Member(Member(node, "dataFusion"), "selectedColumns");
      if (!cols.is_array() || cols.empty()) return Union(node);
      Fields out;
      for (const Value& c : cols) {
        std::string name = Str(c, "name");
        if (name.empty()) continue;
        // "dsKey" is resolved as the id of a node, so each column takes its type from its own side
        // of the join, even when both sides have a field of that name. A field not found there
        // gets an empty type.
        Fields side = Of(Str(c, "dsKey"));
        const Field* from = Find(side, name);
        std::string renamed = Str(c, "newName");
        Put(out, {renamed.empty() ? name : renamed, from ? from->type : ""});
      }
      return out;
    }
    if (type == "GROUP_BY") {
      const Value& zone = Member(node, "zoneData");
      Fields out;
      // Row fields come before metrics, and an alias hides the original name. Should a metric
      // share its output name with a row field, it replaces that field in its place.
      for (const char* part : {"row", "metric"}) {
        const Value& list = Member(zone, part);
        if (list.is_array())
          for (const Value& c : list)
            if (std::string name = FirstStr(c, {"alias", "name"}); !name.empty())
              Put(out, {name, FirstStr(c, {"fdType", "type"})});
      }
      // An empty grouping passes the incoming fields through.
      return out.empty() ? Union(node) : out;
    }
    if (type == "APPEND_ROWS") {
      std::vector<std::string> src = Sources(node);
      // The first source alone decides names, types and order; fields found only in later sources
      // do not appear.
      return src.empty() ? Fields{} : Of(src[0]);
    }
    if (!declared.empty()) return declared;
    Fields out = Union(node);
    // Reached only when the node declares no fields of its own. The target field is added to the
    // incoming ones as STRING, or turns an incoming field of that name into STRING.
    if (type == "COMBINE_COLUMNS") {
      if (std::string t = Str(node, "targetFieldName"); !t.empty()) Put(out, {t, "STRING"});
    } else if (type == "VALUE_MAPPER") {
      if (std::string t = Str(node, "targetField"); !t.empty()) Put(out, {t, "STRING"});
    }
    return out;
  }

  const Value& datasets_;
  std::map<std::string, const Value*> nodes_;
  std::map<std::string, Fields> memo_;
  std::set<std::string> busy_;
};

// One sample cell of a field of `type` in row `i` (from 1).
Value Cell(const Field& f, int i) {
  const std::string t = Upper(f.type);
  if (t == "INT" || t == "INTEGER" || t == "LONG" || t == "BIGINT" || t == "SMALLINT" || t == "TINYINT") return i;
  if (t == "DOUBLE" || t == "DECIMAL" || t == "FLOAT" || t == "NUMBER" || t == "NUMERIC") return i + 0.5;
  if (t == "BOOL" || t == "BOOLEAN") return i % 2 == 1;
  if (t == "DATE") return "2024-01-" + std::string(i < 10 ? "0" : "") + std::to_string(i);
  if (t == "TIMESTAMP" || t == "DATETIME") return "2024-01-01 00:00:" + std::string(i < 10 ? "0" : "") + std::to_string(i);
  return f.name + "_" + std::to_string(i);
}

// Cells are placed by position, so each row must follow the same field order as "columns". With
// zero rows the columns are still listed and "data" is an empty list.
Value Sample(const Fields& fields, int rows) {
  Value out = {{"columns", Value::array()}, {"data", Value::array()}};
  for (const Field& f : fields) out["columns"].push_back(Value{{"name", f.name}, {"fdType", f.type}});
  for (int i = 1; i <= rows; ++i) {
    Value row = Value::array();
    for (const Field& f : fields) row.push_back(Cell(f, i));
    out["data"].push_back(std::move(row));
  }
  return out;
}

// Fills up with zeros on the left but does not cut: Pad(4, 9) is "000000004", and a number longer
// than the width keeps all its digits.
std::string Pad(int64_t n, size_t width) {
  std::string digits = std::to_string(n);
  return digits.size() >= width ? digits : std::string(width - digits.size(), '0') + digits;
}

std::string Format(int64_t unix_seconds) {
  time_t t = static_cast<time_t>(unix_seconds);
  struct tm tm;
  // Broken down as UTC, which the fixed "+0000" in the format relies on.
  gmtime_r(&t, &tm);
  char buf[40];
  strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S+0000", &tm);
  return buf;
}

// Reads the first 19 characters, the length of "2024-01-01 00:00:05", and takes them as UTC,
// matching what Format writes. Text that is too short or does not parse gives 0, which Stamp then
// treats as a very old time.
int64_t ParseStamp(const std::string& s) {
  struct tm tm = {};
  if (s.size() < 19 || !strptime(s.c_str(), "%Y-%m-%d %H:%M:%S", &tm)) return 0;
  return static_cast<int64_t>(timegm(&tm));
}

bool IsOutput(const Value& node) { return Str(node, "type") == "OUTPUT_DATASET"; }

}  // namespace

PlatformReply PlatformReply::Ok(std::string body) {
  PlatformReply r;
  r.body = std::move(body);
  return r;
}

PlatformReply PlatformReply::Fail(int status, int64_t business, std::string message) {
  PlatformReply r;
  r.ok = false;
  r.status = status;
  r.business = business;
  r.message = std::move(message);
  return r;
}

Value PlatformService::NewState() {
  // The counter starts at 3 because the three roots below already use the numbers 1 to 3,
  // "dir000000001" to "dir000000003"; the first id handed out later carries 4.
  Value s = {{"seq", 3},
             {"flows", Value::object()},
             {"datasets", Value::object()},
             {"tasks", Value::object()},
             {"options", Value::object()}};
  // Same order as kTrees.
  const char* names[] = {"ETL 根目录", "数据集根目录", "工作流根目录"};
  for (int i = 0; i < 3; ++i)
    s["trees"][kTrees[i]] = {{"id", "dir" + Pad(i + 1, 9)}, {"name", names[i]}, {"contents", Value::array()}};
  return s;
}

// Accepts a state kept from earlier and fills in whatever top-level part is missing or has the
// wrong type, so the other methods can index these parts without checking them.
PlatformService::PlatformService(Value state, std::function<int64_t()> now)
    : state_(std::move(state)), now_(std::move(now)) {
  // Without a clock from the caller the system time is used; a clock passed in makes the
  // timestamps predictable.
  if (!now_) now_ = [] { return static_cast<int64_t>(::time(nullptr)); };
  if (!state_.is_object()) state_ = NewState();
  for (const char* k : {"flows", "datasets", "tasks", "options"})
    if (!state_.contains(k) || !state_[k].is_object()) state_[k] = Value::object();
  // Trees are replaced as a whole when absent; a tree missing from an existing object is not
  // added.
  if (!state_.contains("trees") || !state_["trees"].is_object()) state_["trees"] = NewState()["trees"];
  // Without a usable counter the first id carries 101, which stays clear of the default roots'
  // numbers.
  if (!state_.contains("seq") || !state_["seq"].is_number_integer()) state_["seq"] = 100;
}

// One counter serves every prefix, so a number is not repeated across directories, datasets,
// fields, flows and tasks. It lives in state_, so numbering continues when a saved state is loaded
// again. With seq at 3, NextID("dir", 9) stores 4 and returns "dir000000004".
std::string PlatformService::NextID(const std::string& prefix, size_t width) {
  int64_t n = state_["seq"].get<int64_t>() + 1;
  state_["seq"] = n;
  return prefix + Pad(n, width);
}

std::string PlatformService::Now() const { return Format(now_()); }

// A timestamp now, but always later than `previous`, so that every change of
// a dataset shows as a new text.
std::string PlatformService::Stamp(const std::string& previous) {
  int64_t t = now_();
  // With `previous` ending in 00:00:05 and the clock still at 00:00:05, the result is 00:00:06.
  // Several changes within a second can therefore run ahead of the clock.
  if (int64_t before = ParseStamp(previous); before >= t) t = before + 1;
  return Format(t);
}

// An option of another type, such as the text "2", is ignored in favour of the fallback.
int64_t PlatformService::Option(const char* name, int64_t fallback) const {
  const Value& v = Member(state_["options"], name);
  return v.is_number_integer() ? v.get<int64_t>() : fallback;
}

std::string PlatformService::OptionText(const char* name, const std::string& fallback) const {
  std::string v = Str(state_["options"], name);
  return v.empty() ? fallback : v;
}

std::string PlatformService::RootID(const std::string& tree) const {
  return IdOf(Member(state_["trees"], tree.c_str()));
}

// An empty parent means the root of the tree. An unknown tree or parent returns an empty string
// before an id is drawn, so a failed call leaves the counter alone. Unlike CreateDirectory, it
// accepts a name that a sibling already has.
std::string PlatformService::AddDirectory(const std::string& tree, const std::string& parent,
                                          const std::string& name) {
  if (!state_["trees"].contains(tree)) return "";
  Value* at = FindDir(state_["trees"][tree], parent.empty() ? RootID(tree) : parent);
  if (!at) return "";
  std::string id = NextID("dir", 9);
  (*at)["contents"].push_back(Value{{"id", id}, {"name", name}, {"contents", Value::array()}});
  return id;
}

std::string PlatformService::AddDataset(const std::string& name,
                                        const std::vector<std::pair<std::string, std::string>>& columns,
                                        const std::string& parent_dir) {
  std::string id = NextID("ds", 22);
  Value cols = Value::array();
  // The dataset drew its id first, then each column draws one from the same counter: a dataset
  // numbered 4 with two columns has fields 5 and 6, and the next id is 7.
  for (const auto& [n, t] : columns) cols.push_back(Value{{"name", n}, {"fdType", t}, {"fdId", NextID("fd", 8)}});
  std::string stamp = Stamp("");
  state_["datasets"][id] = {{"id", id},
                            {"name", name},
                            {"parentDirId", parent_dir.empty() ? RootID("DATA_SET") : parent_dir},
                            {"columns", cols},
                            {"virtualColumns", Value::array()},
                            {"taskStatus", "FINISHED"},
                            {"config", {{"lastExecution", {{"endTime", stamp}, {"status", "FINISHED"}}}, {"datasourceModifyTime", stamp}}},
                            {"cards", Value::array()}};
  return id;
}

std::string PlatformService::ReserveFlow() {
  std::string id = NextID("etl", 9);
  // Only holds the id. SavedFlow treats the flow as absent until DirectSave sets the flag to true.
  state_["flows"][id] = {{"saved", false}};
  return id;
}

PlatformReply PlatformService::Handle(const std::string& method, const std::string& path, const std::string& body) {
  std::string route = path, query;
  // The query is cut off before the path is decoded, so an escaped "%3F" in a segment does not
  // start a query.
  if (size_t q = route.find('?'); q != std::string::npos) {
    query = route.substr(q + 1);
    route.resize(q);
  }
  Segments seg;
  for (size_t start = 0; start <= route.size();) {
    size_t slash = route.find('/', start);
    std::string part = route.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    // Decoding comes after the split, so "%2F" ends up inside a segment. Empty parts are dropped,
    // which makes doubled, leading and trailing slashes meaningless.
    if (!part.empty()) seg.push_back(Unescape(part, false));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return Route(Upper(method), seg, query, body);
}

PlatformReply PlatformService::Route(const std::string& method, const Segments& seg, const std::string& query,
                                     const std::string& body) {
  const size_t n = seg.size();
  // Matches the whole path, segment by segment; "*" stands for exactly one segment of any content.
  auto is = [&](std::initializer_list<const char*> parts) {
    if (parts.size() != n) return false;
    size_t i = 0;
    for (const char* p : parts) {
      if (*p != '*' && seg[i] != p) return false;
      ++i;
    }
    return true;
  };
  Value parsed;
  // Fills `parsed` only when the body is a JSON object, so it has to run before a handler is given
  // `parsed`; the conditional expressions below ensure that order.
  auto needBody = [&]() -> bool {
    auto v = json::Parse(body);
    if (!v.ok() || !v->is_object()) return false;
    parsed = *v;
    return true;
  };
  const bool get = method == "GET", post = method == "POST";
  if (n >= 1 && seg[0] == "api") {
    if (post && (is({"api", "etl", "create"}))) return CreateFlow();
    if (get && is({"api", "etl", "*"})) return ReadFlow(seg[2], false);
    if (get && is({"api", "etl", "*", "edit"})) return ReadFlow(seg[2], true);
    if (post && is({"api", "etl", "direct-save"})) return needBody() ? DirectSave(parsed) : BadRequest("请求体不是 JSON 对象");
    if (post && is({"api", "etl", "execute"})) return needBody() ? Execute(parsed) : BadRequest("请求体不是 JSON 对象");
    if (post && is({"api", "etl", "move"})) return needBody() ? Move(parsed) : BadRequest("请求体不是 JSON 对象");
    if (post && is({"api", "etl", "schema"})) return needBody() ? NodeSchema(parsed) : BadRequest("请求体不是 JSON 对象");
    if (post && is({"api", "etl", "preview-async"}))
      return needBody() ? PreviewAsync(parsed) : BadRequest("请求体不是 JSON 对象");
    if (post && is({"api", "oriput", "etl", "schedule"}))
      return needBody() ? Schedule(parsed) : BadRequest("请求体不是 JSON 对象");
    if (get && is({"api", "task", "*"})) return ReadTask(seg[2]);
    if (post && is({"api", "task", "*", "cancel"})) return CancelTask(seg[2]);
    if (get && is({"api", "data-source", "*"})) return ReadDataset(seg[2]);
    if (get && is({"api", "data-source", "*", "cards"})) return DatasetCards(seg[2]);
    if (post && is({"api", "data-source", "*", "preview-with-filter"})) {
      // A dataset preview also works without a usable body; the empty object leaves the limit at
      // its default.
      if (!needBody()) parsed = Value::object();
      return DatasetPreview(seg[2], parsed);
    }
    if (get && is({"api", "directory", "*", "authorized-tree"})) return ReadTree(seg[2]);
    if (post && is({"api", "directory"}))
      return needBody() ? CreateDirectory(parsed) : BadRequest("请求体不是 JSON 对象");
    if (get && is({"api", "directory", "ETL", "search"})) return SearchDirectory(query);
    if (post && is({"api", "oridel", "directory", "*"})) return DeleteDirectory(seg[3]);
  }
  // Reached by unknown paths and by known paths called with another method. The path shown is
  // rebuilt from the decoded segments, without the query.
  std::string shown = "/";
  for (size_t i = 0; i < n; ++i) shown += (i ? "/" : "") + seg[i];
  return PlatformReply::Fail(404, 0, "no such API: " + method + " " + shown);
}

// ---- flows ----

PlatformReply PlatformService::CreateFlow() { return PlatformReply::Ok(Wrap({{"dataFlowId", ReserveFlow()}})); }

// The common gate for flows: an unknown id and one that is reserved but not yet saved both give
// null. The pointer leads into state_, so writes through it are kept.
Value* PlatformService::SavedFlow(const std::string& id) {
  auto it = state_["flows"].find(id);
  if (it == state_["flows"].end() || Member(*it, "saved") != true) return nullptr;
  return &*it;
}

// Keeps a directory that exists in the tree and sends an unknown or empty one to the root.
std::string PlatformService::Rectify(const std::string& tree, const std::string& dir) const {
  return FindDir(Member(state_["trees"], tree.c_str()), dir) ? dir : RootID(tree);
}

Value PlatformService::FlowView(const std::string& id, bool edit_view) const {
  const Value& flow = Member(state_["flows"], id.c_str());
  // A copy, so the paths and the last run added below reach the reader but not the stored record.
  Value record = Member(flow, "record");
  Value path = Value::array();
  // Paths are worked out on each read from the present trees, so moving a flow needs no update of
  // a stored path. When the directory is not found, this step adds no path.
  if (PathTo(Member(state_["trees"], "ETL"), Str(record, "parentDirId"), path)) record["dirPath"] = path;
  if (record.contains("actions") && record["actions"].is_array()) {
    for (Value& node : record["actions"]) {
      if (!IsOutput(node) || !Member(node, "dataSource").is_object()) continue;
      Value& ds = node["dataSource"];
      Value dsPath = Value::array();
      // For an output dataset an unknown directory gives an empty list, which also replaces any
      // path stored on the node.
      ds["dirPath"] = PathTo(Member(state_["trees"], "DATA_SET"), Str(ds, "parentDirId"), dsPath) ? dsPath
                                                                                                  : Value::array();
    }
  }
  // The last run is kept beside the record in the flow, and the edit view goes without it.
  if (!edit_view && Member(flow, "lastExecution").is_object()) record["lastExecution"] = flow["lastExecution"];
  return record;
}

PlatformReply PlatformService::ReadFlow(const std::string& id, bool edit_view) {
  if (!SavedFlow(id)) return NotFound("ETL(" + id + ")");
  return PlatformReply::Ok(Wrap(FlowView(id, edit_view)));
}

// Output nodes as the platform keeps them: every output carries a
// "dataSource"; one that is not materialised gets a provisional dataset id
// (new on every save) and the directory it asks for, or the root of the
// dataset tree when that directory does not exist.
void PlatformService::NormaliseOutputs(Value& record) {
  if (!record.contains("actions") || !record["actions"].is_array()) return;
  for (Value& node : record["actions"]) {
    if (!IsOutput(node)) continue;
    const Value& ds = Member(node, "dataSource");
    std::string dsID = Str(ds, "dsId");
    // Both conditions count: the node must say that its dataset was created, and the dataset must
    // still be in the state. The directory is then read from the dataset, and whatever directory
    // the caller sent is overwritten.
    if (Member(ds, "created") == true && state_["datasets"].contains(dsID)) {
      node["dataSource"]["parentDirId"] = Str(state_["datasets"][dsID], "parentDirId");
      continue;
    }
    // The directory under "dataSource" goes before the node's own; it is copied out here because
    // "dataSource" is replaced below.
    std::string wanted = Str(ds, "parentDirId");
    if (wanted.empty()) wanted = Str(node, "parentDirId");
    std::string dir = Rectify("DATA_SET", wanted);
    // A directory named on the node is corrected too, so that both places agree; a node without
    // one does not gain it.
    if (!Str(node, "parentDirId").empty()) node["parentDirId"] = dir;
    node["dataSource"] = {{"created", false}, {"dsId", NextID("ds", 22)}, {"parentDirId", dir}, {"parentDirName", ""}, {"dirPath", Value::array()}};
  }
}

// Replaces the whole record with the body, so whatever the caller leaves out is lost. All checks
// come before the first change to the state, so a rejected save changes nothing. The id must come
// from ReserveFlow, as saving does not create flows.
PlatformReply PlatformService::DirectSave(const Value& body) {
  std::string id = Str(body, "dataFlowId");
  auto it = state_["flows"].find(id);
  if (id.empty() || it == state_["flows"].end()) return NotFound("ETL(" + id + ")");
  if (!Member(body, "actions").is_array()) return BadRequest("actions 必须是列表");
  Value record = body;
  // The reader receives these keys from FlowView and may send them back; dropping them keeps a
  // stale copy out of the record. The real last run sits on the flow itself and survives the save.
  for (const char* serverOwned : {"lastExecution", "dirPath", "parentDirPath"}) record.erase(serverOwned);
  if (std::string dir = Str(record, "parentDirId"); !dir.empty()) record["parentDirId"] = Rectify("ETL", dir);
  NormaliseOutputs(record);
  // The inputs follow the input dataset nodes; entries kept from before keep
  // their settings.
  Value inputs = Value::array();
  std::set<std::string> seen;
  for (const Value& node : record["actions"]) {
    if (Str(node, "type") != "INPUT_DATASET") continue;
    std::string ds = FirstStr(node, {"inputDsId", "dsId"});
    // A dataset used by several input nodes gets one entry, named after the first of them.
    if (ds.empty() || !seen.insert(ds).second) continue;
    Value entry = {{"dsId", ds}, {"name", Str(node, "name")}};
    // This is the list sent in the body, not the one saved earlier, so settings survive only if
    // the caller sends them back. With several entries for a dataset the last one is taken.
    const Value& before = Member(record, "inputs");
    if (before.is_array())
      for (const Value& e : before)
        if (Str(e, "dsId") == ds && e.is_object()) entry = e;
    inputs.push_back(std::move(entry));
  }
  // Replaced only after the loop, because the loop still reads the old list from the record.
  record["inputs"] = std::move(inputs);
  (*it)["record"] = std::move(record);
  (*it)["saved"] = true;
  return PlatformReply::Ok(Wrap({{"dataFlowId", id}, {"success", true}}));
}

// Starts a run and answers "RUNNING" even when the run has already ended inside this call; the
// caller learns the outcome by reading the task. A flow whose last run is still running is refused
// with 409.
PlatformReply PlatformService::Execute(const Value& body) {
  std::string id = Str(body, "dataFlowId");
  Value* flow = SavedFlow(id);
  if (!flow) return NotFound("ETL(" + id + ")");
  if (Str(Member(*flow, "lastExecution"), "status") == "RUNNING")
    return PlatformReply::Fail(409, 40001, "当前ETL正在运行 (Task Duplication)");
  std::string task = NextID("task", 8);
  std::string started = Now();
  state_["tasks"][task] = {{"taskType", "ETL_EXECUTE"}, {"status", "RUNNING"}, {"dataFlowId", id}, {"createdOn", started}, {"runningReads", Option("run_reads", 0)}};
  (*flow)["lastExecution"] = {{"taskId", task}, {"status", "RUNNING"}, {"startTime", started}};
  // Must follow the writing of "lastExecution" above, since FinishTask updates the flow only if
  // the task id recorded there is its own.
  if (Option("run_reads", 0) <= 0) FinishTask(task, state_["tasks"][task]);
  return PlatformReply::Ok(Wrap({{"taskId", task}, {"status", "RUNNING"}}));
}

PlatformReply PlatformService::Move(const Value& body) {
  std::string target = Str(body, "parentDirId");
  // An empty target is not found either, so there is no default to the root here.
  if (!FindDir(Member(state_["trees"], "ETL"), target)) return NotFound("目录(" + target + ")");
  const Value& ids = Member(body, "dataFlowIds");
  if (!ids.is_array() || ids.empty()) return BadRequest("dataFlowIds 不能为空");
  // Every id is checked before the first flow is moved, so one bad id leaves all of them where
  // they were.
  for (const Value& v : ids)
    if (!v.is_string() || !SavedFlow(v.get<std::string>())) return NotFound("ETL(" + (v.is_string() ? v.get<std::string>() : json::Marshal(v)) + ")");
  for (const Value& v : ids) (*SavedFlow(v.get<std::string>()))["record"]["parentDirId"] = target;
  return PlatformReply::Ok(Wrap({{"success", true}}));
}

PlatformReply PlatformService::Schedule(const Value& body) {
  std::string id = Str(body, "dataFlowId");
  Value* flow = SavedFlow(id);
  if (!flow) return NotFound("ETL(" + id + ")");
  std::string trigger = Str(body, "triggerType");
  if (trigger != "CRON" && trigger != "AFTER_REFRESH" && trigger != "AFTER_ALL_REFRESH")
    return BadRequest("不支持的 triggerType: " + trigger);
  Value& record = (*flow)["record"];
  record["triggerType"] = trigger;
  if (body.contains("cron")) record["cron"] = body["cron"];
  // Merged key by key: settings that the request does not name keep their values, where replacing
  // the object would drop them.
  if (Member(body, "config").is_object()) {
    if (!Member(record, "config").is_object()) record["config"] = Value::object();
    for (auto it = body["config"].begin(); it != body["config"].end(); ++it) record["config"][it.key()] = it.value();
  }
  const Value& listened = Member(body, "inputs");
  // Only a boolean "cascadeUpdateEnabled" is taken over, and only for datasets that are already
  // inputs of the flow; other entries are passed over without an error.
  if (listened.is_array() && Member(record, "inputs").is_array()) {
    for (const Value& l : listened)
      for (Value& in : record["inputs"])
        if (Str(in, "dsId") == Str(l, "dsId") && Member(l, "cascadeUpdateEnabled").is_boolean())
          in["cascadeUpdateEnabled"] = l["cascadeUpdateEnabled"];
  }
  (*flow)["schedule"] = body;
  return PlatformReply::Ok(Wrap({{"success", true}}));
}

PlatformReply PlatformService::NodeSchema(const Value& body) {
  // The nodes come from the request and not from a saved flow, so a draft can be examined before
  // it is saved. Only the datasets are taken from the state.
  Resolver r(Member(body, "actions"), state_["datasets"]);
  std::string node = Str(body, "nodeId");
  if (!r.Has(node)) return BadRequest("节点 " + node + " 不存在");
  Value out = Value::array();
  int seq = 0;
  for (const Field& f : r.Of(node)) out.push_back(Value{{"name", f.name}, {"fdType", f.type}, {"seqNo", ++seq}});
  return PlatformReply::Ok(Wrap(out));
}

// ---- tasks ----

PlatformReply PlatformService::PreviewAsync(const Value& body) {
  // As in NodeSchema, the request brings its own nodes and the flow id is merely recorded.
  Resolver r(Member(body, "actions"), state_["datasets"]);
  std::string node = Str(body, "nodeId");
  if (!r.Has(node)) return BadRequest("节点 " + node + " 不存在于 actions 中");
  std::string task = NextID("task", 8);
  state_["tasks"][task] = {{"taskType", "ETL_PREVIEW"},
                           {"status", "RUNNING"},
                           {"dataFlowId", Str(body, "dataFlowId")},
                           {"nodeId", node},
                           {"createdOn", Now()},
                           {"runningReads", Option("preview_reads", 0)},
                           {"sample", Sample(r.Of(node), static_cast<int>(Option("preview_rows", 3)))}};
  if (Option("preview_reads", 0) <= 0) FinishTask(task, state_["tasks"][task]);
  return PlatformReply::Ok(Wrap({{"taskId", task}}));
}

// Ends a running task. A preview can only finish, while the outcome of a run is taken from the
// options as they stand at this moment, not as they stood when it started.
void PlatformService::FinishTask(const std::string& id, Value& task) {
  if (Str(task, "taskType") == "ETL_PREVIEW") {
    task["status"] = "FINISHED";
    task["result"] = task["sample"];
    task.erase("sample");
    return;
  }
  std::string outcome = OptionText("run_outcome", "FINISHED");
  std::string flowID = Str(task, "dataFlowId");
  task["status"] = outcome;
  if (outcome == "FAILED") task["errorMessage"] = OptionText("run_error", "执行失败");
  // Datasets are written only for the outcome "FINISHED"; any other text leaves them untouched.
  if (outcome == "FINISHED") Materialise(flowID, id);
  // Updates the flow only while this task is still its latest run.
  if (Value* flow = SavedFlow(flowID); flow && Str(Member(*flow, "lastExecution"), "taskId") == id) {
    (*flow)["lastExecution"]["status"] = outcome;
    (*flow)["lastExecution"]["endTime"] = Now();
  }
}

// The outputs of a finished run: a dataset per output node, created on the
// first run, with the fields that reach the output and fresh timestamps.
void PlatformService::Materialise(const std::string& flow_id, const std::string& task_id) {
  Value* flow = SavedFlow(flow_id);
  if (!flow || !Member((*flow)["record"], "actions").is_array()) return;
  Value& actions = (*flow)["record"]["actions"];
  Resolver r(actions, state_["datasets"]);
  // All outputs are resolved before the loop below writes any dataset or node, so a flow that
  // reads a dataset it also writes sees the columns from before the run for every output.
  std::vector<std::pair<size_t, Fields>> outputs;
  for (size_t i = 0; i < actions.size(); ++i)
    if (IsOutput(actions[i])) outputs.emplace_back(i, r.Of(Str(actions[i], "id")));
  for (auto& [i, fields] : outputs) {
    Value& node = actions[i];
    const Value& bound = Member(node, "dataSource");
    std::string dsID = Str(bound, "dsId");
    // The same test as in NormaliseOutputs. A save that does not send back "created" as true with
    // the dataset's id therefore makes the next run create a new dataset.
    bool exists = Member(bound, "created") == true && state_["datasets"].contains(dsID);
    // An existing dataset stays in its own directory whatever the node says; a new one goes where
    // the node asks.
    std::string wanted = exists ? Str(state_["datasets"][dsID], "parentDirId") : Str(bound, "parentDirId");
    if (wanted.empty()) wanted = Str(node, "parentDirId");
    std::string dir = Rectify("DATA_SET", wanted);
    if (!exists) {
      // A new id is drawn here too, so the provisional one given out by the save is not the id of
      // the final dataset. Readers have to take it from the flow after the run.
      dsID = NextID("ds", 22);
      state_["datasets"][dsID] = {{"id", dsID}, {"virtualColumns", Value::array()}, {"cards", Value::array()}, {"config", Value::object()}};
    }
    Value& ds = state_["datasets"][dsID];
    // Field ids stay with their names across runs.
    std::map<std::string, std::string> fdIDs;
    if (ds.contains("columns"))
      for (const Value& c : ds["columns"]) fdIDs[Str(c, "name")] = Str(c, "fdId");
    Value cols = Value::array();
    for (const Field& f : fields) {
      // A field keeps its id even if its type changes; a renamed field counts as new, and the id
      // of the old name is gone.
      std::string fd = fdIDs.count(f.name) ? fdIDs[f.name] : NextID("fd", 8);
      cols.push_back(Value{{"name", f.name}, {"fdType", f.type}, {"fdId", fd}});
    }
    std::string name = FirstStr(node, {"outputDsName", "name"});
    const Value& config = Member(ds, "config");
    // Both stamps are taken from the old values before these are overwritten below, which is what
    // makes each later than its predecessor even within the same second.
    std::string end = Stamp(Str(Member(config, "lastExecution"), "endTime"));
    std::string modified = Stamp(Str(config, "datasourceModifyTime"));
    ds["name"] = name;
    ds["parentDirId"] = dir;
    ds["columns"] = std::move(cols);
    ds["taskStatus"] = "FINISHED";
    ds["model"] = {{"dataFlowId", flow_id}};
    ds["config"]["lastExecution"] = {{"endTime", end}, {"status", "FINISHED"}, {"taskId", task_id}};
    ds["config"]["datasourceModifyTime"] = modified;
    // Binds the node to its dataset: the next run finds "created" true and updates this dataset
    // instead of adding another.
    node["dataSource"] = {{"created", true}, {"dsId", dsID}, {"parentDirId", dir}, {"dirPath", Value::array()}};
  }
}

// Reading moves a task forward. With "runningReads" at 2 the first two reads report "RUNNING" and
// count down to 1 and 0, and the third finishes the task and shows its outcome.
PlatformReply PlatformService::ReadTask(const std::string& id) {
  auto it = state_["tasks"].find(id);
  if (it == state_["tasks"].end()) return PlatformReply::Fail(404, 1002, "任务 " + id + " 不存在 (NOT_FOUND)");
  Value& task = *it;
  if (Str(task, "status") == "RUNNING") {
    int64_t left = Member(task, "runningReads").is_number_integer() ? task["runningReads"].get<int64_t>() : 0;
    if (left > 0) {
      task["runningReads"] = left - 1;
    } else {
      FinishTask(id, task);
    }
  }
  Value view = task;
  // The countdown and the prepared rows are internal and leave only the copy.
  view.erase("runningReads");
  view.erase("sample");
  view["id"] = id;
  return PlatformReply::Ok(Wrap(view));
}

// A task that has already ended is left as it is, and the call still reports success.
PlatformReply PlatformService::CancelTask(const std::string& id) {
  auto it = state_["tasks"].find(id);
  if (it == state_["tasks"].end()) return PlatformReply::Fail(404, 1002, "任务 " + id + " 不存在 (NOT_FOUND)");
  if (Str(*it, "status") == "RUNNING") {
    // The two kinds of task use different spellings, "CANCELLED" for previews and "CANCELED" for
    // runs, so callers must compare with the right one.
    bool preview = Str(*it, "taskType") == "ETL_PREVIEW";
    (*it)["status"] = preview ? "CANCELLED" : "CANCELED";
    if (!preview) {
      // Releases the flow as well; while its last run is marked "RUNNING", Execute would refuse a
      // new one.
      if (Value* flow = SavedFlow(Str(*it, "dataFlowId")); flow && Str(Member(*flow, "lastExecution"), "taskId") == id)
        (*flow)["lastExecution"]["status"] = "CANCELED";
    }
  }
  return PlatformReply::Ok(Wrap({{"success", true}}));
}

// ---- datasets ----

PlatformReply PlatformService::ReadDataset(const std::string& id) {
  if (!state_["datasets"].contains(id)) return NotFound("数据集(" + id + ")");
  Value view = state_["datasets"][id];
  // The cards are left out here and have their own call, DatasetCards.
  view.erase("cards");
  return PlatformReply::Ok(Wrap(view));
}

PlatformReply PlatformService::DatasetCards(const std::string& id) {
  if (!state_["datasets"].contains(id)) return NotFound("数据集(" + id + ")");
  const Value& cards = Member(state_["datasets"][id], "cards");
  return PlatformReply::Ok(Wrap({{"cards", cards.is_array() ? cards : Value::array()}}));
}

PlatformReply PlatformService::DatasetPreview(const std::string& id, const Value& body) {
  if (!state_["datasets"].contains(id)) return NotFound("数据集(" + id + ")");
  const Value& ds = state_["datasets"][id];
  Fields fields;
  // A virtual column with the name of a real one replaces it, the same rule that Resolver applies
  // to input datasets.
  for (const char* part : {"columns", "virtualColumns"}) {
    const Value& list = Member(ds, part);
    if (list.is_array())
      for (const Value& c : list) Put(fields, {Str(c, "name"), Str(c, "fdType")});
  }
  int64_t limit = Member(body, "limit").is_number_integer() ? body["limit"].get<int64_t>() : 3;
  // The limit is held between 0 and 3 before it is narrowed to int: 10 gives 3 rows, -1 gives
  // none, and a missing limit gives 3.
  return PlatformReply::Ok(Wrap(Sample(fields, static_cast<int>(std::max<int64_t>(0, std::min<int64_t>(limit, 3))))));
}

// ---- directories ----

PlatformReply PlatformService::ReadTree(const std::string& tree) {
  if (!state_["trees"].contains(tree)) return BadRequest("未知目录类型: " + tree);
  return PlatformReply::Ok(Wrap(state_["trees"][tree]));
}

PlatformReply PlatformService::CreateDirectory(const Value& body) {
  std::string type = Str(body, "dirType"), name = Str(body, "name"), parent = Str(body, "parentDirId");
  // Narrower than ReadTree: the MASTER_FLOW tree can be read, but this call adds no directories to
  // it.
  if (type != "ETL" && type != "DATA_SET") return BadRequest("不支持的目录类型: " + type);
  if (name.empty()) return BadRequest("目录名称不能为空");
  // The parent has to be named; an empty one is reported as not found and does not mean the root.
  Value* at = FindDir(state_["trees"][type], parent);
  if (!at) return NotFound("父目录(" + parent + ")");
  // Names need to be unique only among the children of one directory, compared exactly.
  for (const Value& k : (*at)["contents"])
    if (Str(k, "name") == name) return BadRequest("同名目录已存在: " + name);
  std::string id = NextID("dir", 9);
  (*at)["contents"].push_back(Value{{"id", id}, {"name", name}, {"contents", Value::array()}});
  return PlatformReply::Ok(Wrap({{"dirId", id}}));
}

PlatformReply PlatformService::SearchDirectory(const std::string& query) {
  std::map<std::string, std::string> q = ParseQuery(query);
  // A missing parameter reads as an empty string and is rejected by the next line.
  std::string dir = q["dirId"];
  if (dir.empty() || !FindDir(state_["trees"]["ETL"], dir)) return NotFound("目录(" + dir + ")");
  Value contents = Value::array();
  for (auto it = state_["flows"].begin(); it != state_["flows"].end(); ++it) {
    // Lists only flows that sit directly in the directory; those in its subdirectories and those
    // merely reserved are left out.
    if (Member(*it, "saved") != true || Str((*it)["record"], "parentDirId") != dir) continue;
    contents.push_back(Value{{"dataFlowId", it.key()}, {"name", Str((*it)["record"], "name")}});
  }
  return PlatformReply::Ok(Wrap({{"contents", contents}, {"total", contents.size()}}));
}

PlatformReply PlatformService::DeleteDirectory(const std::string& id) {
  Value& tree = state_["trees"]["ETL"];
  // The root is refused first, with its own message, as RemoveDir looks only at children and would
  // not find it.
  if (id == RootID("ETL")) return BadRequest("根目录不可删除");
  Value* dir = FindDir(tree, id);
  if (!dir) return NotFound("目录(" + id + ")");
  if (Member(*dir, "contents").is_array() && !(*dir)["contents"].empty()) return BadRequest("目录非空，含子目录");
  // Flows refer to their directory by id and are not part of the tree, so they need a search of
  // their own; deleting a used directory would leave them pointing at nothing.
  for (auto it = state_["flows"].begin(); it != state_["flows"].end(); ++it)
    if (Member(*it, "saved") == true && Str((*it)["record"], "parentDirId") == id) return BadRequest("目录非空，含 ETL");
  RemoveDir(tree, id);
  return PlatformReply::Ok(Wrap({{"success", true}}));
}

}  // namespace drovan::testtools
