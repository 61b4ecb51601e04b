#include "internal/runner/importer/model.h"

#include "base/fmt/format.h"

namespace drovan::runner::importer {
namespace {

// Go's name of a JSON value's kind in decoding errors.
const char* KindName(const json::Value& v) {
  switch (v.type()) {
    case json::Value::value_t::object: return "object";
    case json::Value::value_t::array: return "array";
    case json::Value::value_t::string: return "string";
    case json::Value::value_t::boolean: return "bool";
    case json::Value::value_t::null: return "null";
    default: return "number";
  }
}

Error FieldError(const json::Value& v, const char* record, const char* key, const char* type) {
  return Error::New(fmt::Sprintf("json: cannot unmarshal %s into Go struct field %s.%s of type %s", KindName(v),
                                 record, key, type));
}

// A typed text member: missing or null leaves it empty. With `take` the
// text is moved out, for a member that is dropped afterwards.
Error ReadText(json::Value& obj, const char* record, const char* key, std::string& out, bool take = false) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return {};
  if (!it->is_string()) return FieldError(*it, record, key, "string");
  if (take) out = std::move(it->get_ref<std::string&>());
  else out = it->get<std::string>();
  return {};
}

}  // namespace

namespace {

bool IsTypedKey(std::string_view key) { return key == "id" || key == "name" || key == "type" || key == "sources"; }

// The members of a node object other than the typed keys, in one pass;
// numbers as the generic values of a decoded document hold them (float64).
json::Value OtherMembers(json::Value&& v) {
  auto& members = v.get_ref<json::Value::object_t&>();
  json::Value details = json::Value::object();
  auto& kept = details.get_ref<json::Value::object_t&>();
  kept.reserve(members.size());
  for (auto& [key, value] : members)
    if (!IsTypedKey(key)) kept.emplace_hint(kept.end(), std::move(key), std::move(value));
  json::AsFloat64Numbers(details);
  return details;
}

}  // namespace

Result<JSONNode> DecodeJSONNode(json::Value v) {
  JSONNode node;
  if (v.is_null()) return node;
  if (!v.is_object())
    return Error::New(fmt::Sprintf("json: cannot unmarshal %s into Go value of type importer.JSONNode", KindName(v)));
  for (const char* key : {"id", "name", "type"}) {
    std::string* field = key[0] == 'i' ? &node.ID : key[0] == 'n' ? &node.Name
                                                                  : &node.Type;
    if (Error e = ReadText(v, "JSONNode", key, *field, true)) return e;
  }
  auto it = v.find("sources");
  if (it != v.end() && !it->is_null()) {
    if (!it->is_array()) return FieldError(*it, "JSONNode", "sources", "[]string");
    node.SourcesNull = false;
    node.Sources.reserve(it->size());
    for (json::Value& s : *it) {
      if (s.is_null()) {
        node.Sources.emplace_back();
        continue;
      }
      if (!s.is_string()) return FieldError(s, "JSONNode", "sources", "string");
      node.Sources.push_back(std::move(s.get_ref<std::string&>()));
    }
  }
  node.Details = OtherMembers(std::move(v));
  return node;
}

Result<json::Value> WholeDetails(const JSONNode& node) {
  if (node.Record.empty()) return node.Details;
  auto parsed = json::Parse(node.Record);
  if (!parsed) return Error::Wrap("节点 " + node.ID, parsed.error());
  if (!parsed->is_object()) return json::Value::object();
  return OtherMembers(std::move(*parsed));
}

Error LoadDetails(JSONNode& node) {
  if (node.Record.empty()) return {};
  auto details = WholeDetails(node);
  if (!details) return details.error();
  node.Details = std::move(*details);
  std::string().swap(node.Record);
  return {};
}

namespace {

// Decodes the nodes of "meta" as the reader hands them over, keeping each
// one's text in place of the members read only when the script is made.
class NodeReader : public json::ElementSink {
 public:
  std::vector<JSONNode> nodes;
  // The first node that failed to decode.
  Error error;

  void Begin() override {
    nodes.clear();
    error = Error();
  }
  bool Keep(std::string_view key) const override {
    if (IsTypedKey(key)) return true;
    for (std::string_view k : kEarlyMembers)
      if (key == k) return true;
    return false;
  }
  void Element(json::Value&& element, std::string_view text) override {
    if (error) return;
    bool object = element.is_object();
    auto node = DecodeJSONNode(std::move(element));
    if (!node) {
      error = node.error();
      return;
    }
    if (object) {
      compact_.clear();
      json::AppendCompact(compact_, text);
      node->Record = compact_;
    }
    nodes.push_back(std::move(*node));
  }

 private:
  std::string compact_;
};

}  // namespace

Result<ETLFlow> DecodeETLFlow(std::string_view text) {
  NodeReader reader;
  auto parsed = json::ParseSplit(text, "meta", reader);
  if (!parsed) return parsed.error();
  json::Value& doc = *parsed;
  ETLFlow flow;
  if (doc.is_null()) return flow;
  if (!doc.is_object())
    return Error::New(fmt::Sprintf("json: cannot unmarshal %s into Go value of type importer.ETLFlow", KindName(doc)));
  if (Error e = ReadText(doc, "ETLFlow", "name", flow.Name)) return e;
  if (Error e = ReadText(doc, "ETLFlow", "platform", flow.Platform)) return e;
  auto it = doc.find("meta");
  if (it != doc.end() && !it->is_null()) {
    if (!it->is_array()) return FieldError(*it, "ETLFlow", "meta", "[]importer.JSONNode");
    // The array the document keeps is the last one the reader began.
    if (reader.error) return reader.error;
    flow.Meta = std::move(reader.nodes);
  }
  doc.erase("meta");
  flow.OtherFields = std::move(doc);
  flow.OtherFields.erase("platform");
  json::AsFloat64Numbers(flow.OtherFields);
  return flow;
}

}  // namespace drovan::runner::importer
