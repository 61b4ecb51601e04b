// The flow graph: the Node interface and its two host implementations.
#pragma once

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/container/flat_hash_map.h"
#include "base/json/json.h"
#include "internal/runner/framework/records.h"

namespace drovan::runner::framework {

class Node;
// Nodes are held by reference: the same pointer is the same node. A source
// slot may hold nullptr when a script passes a nil node.
using NodePtr = std::shared_ptr<Node>;

// A node of the flow. Implementations do not throw; one whose operations
// can fail (a node type defined inside a script) records the failure where
// its owner can see it and returns empty values.
class Node {
 public:
  virtual ~Node() = default;
  virtual std::string ID() const = 0;
  virtual std::string Name() const = 0;
  // The upstream nodes in order (the first is "input1" of an SQL script).
  virtual std::vector<NodePtr> Sources() const = 0;
  // The node's action record, a JSON object.
  virtual json::Value ToMap() const = 0;
  virtual std::string Type() const = 0;
};

// The runner's table from node id to node. It has no order.
using NodeTable = std::unordered_map<std::string, NodePtr>;

// Drops the sources of a node being destroyed without one nested destructor
// call per node of a chain: a long chain of nodes made in a loop is
// released in a loop, whatever its length.
void ReleaseSources(std::vector<NodePtr>& sources) noexcept;

// The action records of one run, each built once. Nodes do not change once
// DefineETL has returned, so the runner opens a cache for its checks and the
// flow document: while a RecordCache::Scope is open on this thread,
// RecordOf builds a node's record on its first use and hands out that same
// record afterwards, and the filter records that look at their sources'
// records read them from the cache too. Without an open scope RecordOf
// builds the record afresh each time. Entries are keyed by node identity;
// the nodes must outlive the cache.
class RecordCache {
 public:
  RecordCache() = default;
  RecordCache(const RecordCache&) = delete;
  RecordCache& operator=(const RecordCache&) = delete;

  // Makes `cache` this thread's current cache until the scope ends.
  class Scope {
   public:
    explicit Scope(RecordCache& cache);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    RecordCache* previous_;
  };

  const json::Value& Of(const Node& node);
  // The record, moved out of the cache (built when it is not there yet); a
  // later Of builds it again.
  json::Value Take(const Node& node);

  // A record's text for a reader that only writes it out. A large flow's
  // records, held as values, take about three times the room of their
  // text, so a caller done reading one record seals it: the cache keeps
  // encode(record) in place of the value (nothing when it holds no value
  // for the node). A later Of builds the value again and keeps both.
  using Encode = std::string (*)(const json::Value&);
  void Seal(const Node& node, Encode encode);
  // The sealed text of the node's record, or nullptr.
  const std::string* Sealed(const Node& node);

 private:
  // What is kept for a node: its record while `built`, and its sealed text
  // (empty when it has none).
  struct Entry {
    json::Value record;
    bool built = false;
    std::string text;
  };
  Entry* Find(const Node& node);
  // The entries in the order they were made, which stay where they are,
  // and the entry of each node.
  std::deque<Entry> records_;
  container::FlatHashMap<const Node*, Entry*, container::PointerHash> byNode_;
  // Records that were built in part (a filter met again while its own
  // record is being built) are kept here, never handed out again.
  std::vector<std::unique_ptr<json::Value>> partial_;
};

// A node's action record, read-only: the current cache's entry, or a record
// built for this holder alone when no cache is open.
class RecordRef {
 public:
  const json::Value& operator*() const { return *record_; }
  const json::Value* operator->() const { return record_; }
  RecordRef(RecordRef&& other) noexcept
      : own_(std::move(other.own_)), record_(other.record_ == &other.own_ ? &own_ : other.record_) {}
  RecordRef(const RecordRef&) = delete;
  RecordRef& operator=(const RecordRef&) = delete;

 private:
  friend RecordRef RecordOf(const Node& node);
  explicit RecordRef(const json::Value* cached) : record_(cached) {}
  explicit RecordRef(json::Value own) : own_(std::move(own)), record_(&own_) {}
  json::Value own_;
  const json::Value* record_;
};
RecordRef RecordOf(const Node& node);
// The record for a caller that changes it: moved out of the current cache,
// or built afresh when no cache is open.
json::Value TakeRecord(const Node& node);

class BaseNode;

// A configuration record as a node's constructor got it.
class NodeConfig {
 public:
  virtual ~NodeConfig() = default;
  // The record's JSON form (StructToMap), made anew on every call.
  virtual json::Value ToJSON() const = 0;
  // The action record of `node` with this record as its options: what
  // node.RecordFrom(ToJSON()) gives, or with `decoded` what it gives for
  // that JSON form with every number a float64 (options that went into the
  // script's map and back), built from the record without the JSON form in
  // between. Null for a record whose generic values have no JSON form or
  // are nested too deeply; those go the way of the JSON form.
  virtual std::optional<json::Value> Record(const BaseNode& node, bool decoded) const = 0;
};

// A node's options: a JSON object, or the configuration record whose JSON
// form they are. A constructor keeps the record and its JSON form is made
// only when it is read, so a node whose options are read just to build its
// action record never holds them as JSON meanwhile. Options assigned as
// anything but an object read as the empty object.
class NodeOptions {
 public:
  NodeOptions() = default;
  NodeOptions(json::Value object) : json_(std::move(object)) {}  // NOLINT(google-explicit-constructor)
  explicit NodeOptions(std::shared_ptr<const NodeConfig> config) : config_(std::move(config)) {}

  // The options as a JSON object: a copy, or the record's JSON form.
  json::Value JSON() const& {
    if (config_) return config_->ToJSON();
    return json_.is_object() ? json_ : json::Value::object();
  }
  // The same, moved out when they are held as JSON.
  json::Value JSON() && {
    if (config_) return config_->ToJSON();
    return json_.is_object() ? std::move(json_) : json::Value::object();
  }
  // The record the options stand for; null when they are held as JSON.
  const std::shared_ptr<const NodeConfig>& config() const { return config_; }

 private:
  json::Value json_;  // the object unless config_ is set
  std::shared_ptr<const NodeConfig> config_;
};

// The node that every constructor makes.
class BaseNode : public Node {
 public:
  ~BaseNode() override { ReleaseSources(SourceNodes); }
  std::string NodeID;    // "id"
  std::string NodeName;  // "name"
  std::string NodeType;  // "type"
  std::vector<NodePtr> SourceNodes;
  NodeOptions Options;  // the configuration's JSON form

  std::string ID() const override { return NodeID; }
  std::string Name() const override { return NodeName; }
  std::vector<NodePtr> Sources() const override { return SourceNodes; }
  json::Value ToMap() const override;
  std::string Type() const override { return NodeType; }
  // ToMap with `options` in place of Options' JSON form: a caller done
  // with the node moves them in instead of having them copied.
  json::Value RecordFrom(json::Value options) const;
};

// A node read whole from a node file.
class LoadedNode : public Node {
 public:
  ~LoadedNode() override { ReleaseSources(SourceNodes); }
  std::string NodeID;
  std::string NodeName;
  std::string NodeType;
  std::vector<NodePtr> SourceNodes;
  json::Value RawData;  // the file's object (null for a file holding null)

  std::string ID() const override { return NodeID; }
  std::string Name() const override { return NodeName; }
  std::vector<NodePtr> Sources() const override { return SourceNodes; }
  // RawData with "sources" set to the ids of SourceNodes.
  json::Value ToMap() const override;
  std::string Type() const override { return NodeType; }
};

// Field tables of the two node types, for the script symbol table
// (SourceNodes and Options have no JSON form).
const RecordDescriptor& BaseNodeDescriptor();
const RecordDescriptor& LoadedNodeDescriptor();

// The record's JSON form as a generic object. A record holding a value that
// JSON cannot represent (a non-finite number) gives an empty object.
template <class T>
json::Value StructToMap(const T& record);
bool HasJSONForm(const json::Value& v);

// NodeConfig::Record for each configuration record.
#define DROVAN_DECLARE_ACTION_RECORD(rec, embeds) \
  std::optional<json::Value> ActionRecord(const BaseNode& node, const rec& options, bool decoded);
DROVAN_FRAMEWORK_RECORDS(DROVAN_DECLARE_ACTION_RECORD)
#undef DROVAN_DECLARE_ACTION_RECORD

// A configuration record of type T.
template <class T>
class TypedConfig final : public NodeConfig {
 public:
  explicit TypedConfig(T record) : record_(std::move(record)) {}
  json::Value ToJSON() const override { return StructToMap(record_); }
  std::optional<json::Value> Record(const BaseNode& node, bool decoded) const override {
    return ActionRecord(node, record_, decoded);
  }

 private:
  T record_;
};

namespace detail {
// Whether every text of a record, generic values and their keys included,
// is valid UTF-8.
bool ValidTexts(const json::Value& v);
bool ValidTexts(const std::string& v);
inline bool ValidTexts(int64_t) { return true; }
inline bool ValidTexts(bool) { return true; }
bool ValidTexts(const GenericObject& v);
template <class T>
bool ValidTexts(const List<T>& v);
template <class T>
bool ValidTexts(const Ref<T>& v);
template <class T, std::enable_if_t<kIsRecord<T>, int> = 0>
bool ValidTexts(const T& record) {
  bool ok = true;
  RecordTraits<T>::Visit(record, [&ok](const FieldDescriptor&, const auto& member) {
    if (ok) ok = ValidTexts(member);
  });
  return ok;
}
template <class T>
bool ValidTexts(const List<T>& v) {
  if (v)
    for (const T& x : *v)
      if (!ValidTexts(x)) return false;
  return true;
}
template <class T>
bool ValidTexts(const Ref<T>& v) {
  return !v || ValidTexts(*v);
}
}  // namespace detail

// `options` (a record's JSON form) as writing it as JSON text and reading
// that back gives it: bytes that are not UTF-8 become U+FFFD, numbers
// float64s.
json::Value ThroughJSONText(const json::Value& options);

// A new BaseNode with the given fields and `config` as its options; the
// sources are stored as passed. The options are the record's JSON form
// read back from its text; a record whose texts are all UTF-8 is kept as
// it is, since that trip would give its own JSON form again.
template <class T>
NodePtr CreateNode(std::string id, std::string name, std::string nodeType, std::vector<NodePtr> sources,
                   T config) {
  auto node = std::make_shared<BaseNode>();
  node->NodeID = std::move(id);
  node->NodeName = std::move(name);
  node->NodeType = std::move(nodeType);
  node->SourceNodes = std::move(sources);
  if (detail::ValidTexts(config)) node->Options = NodeOptions(std::make_shared<const TypedConfig<T>>(std::move(config)));
  else node->Options = NodeOptions(ThroughJSONText(StructToMap(config)));
  return node;
}

template <class T>
json::Value StructToMap(const T& record) {
  json::Value v = ToJSON(record);
  if (!v.is_object() || !HasJSONForm(v)) return json::Value::object();
  return v;
}

// The text of an option value: empty for absent or null, a text itself,
// anything else in its default text form (2 gives "2", true gives "true").
std::string OptionString(const json::Value& v);

}  // namespace drovan::runner::framework
