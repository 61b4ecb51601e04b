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

Result<JSONNode> DecodeJSONNode(json::Value v) {
  JSONNode node;
  if (v.is_null()) return node;
  if (!v.is_object())
    return Error::New(fmt::Sprintf("json: cannot unmarshal %s into Go value of type importer.JSONNode", KindName(v)));
  for (const char* key : {"id", "name", "type"}) {
    std::string* field = key[0] == 'i' ? &node.ID : key[0] == 'n' ? &node.Name : &node.Type;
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
  node.Details = std::move(v);
  for (const char* key : {"id", "name", "type", "sources"}) node.Details.erase(key);
  return node;
}

Result<ETLFlow> DecodeETLFlow(std::string_view text) {
  auto parsed = json::Parse(text);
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
    flow.Meta.reserve(it->size());
    for (json::Value& n : *it) {
      auto node = DecodeJSONNode(std::move(n));
      if (!node) return node.error();
      flow.Meta.push_back(std::move(*node));
    }
  }
  doc.erase("meta");
  flow.OtherFields = std::move(doc);
  flow.OtherFields.erase("platform");
  return flow;
}

}  // namespace drovan::runner::importer
