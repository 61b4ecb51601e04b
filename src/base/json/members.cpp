/*
 * Looks up object members by key and expected kind; every reader goes through MemberOf, then tests
 * the kind before extracting, since nlohmann's get throws on a mismatch.
 */
#include "base/json/members.h"

#include "base/text/strings.h"

namespace drovan::json {

// The pointer aims into the object's own member vector, so it holds only until `obj` gains or
// loses a member.
const Value* MemberOf(const Value& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

const Value* ObjectOf(const Value& obj, std::string_view key) {
  const Value* v = MemberOf(obj, key);
  return v && v->is_object() ? v : nullptr;
}

const Value* ListOf(const Value& obj, std::string_view key) {
  const Value* v = MemberOf(obj, key);
  return v && v->is_array() ? v : nullptr;
}

std::string TextOf(const Value& obj, std::string_view key) {
  const Value* v = MemberOf(obj, key);
  // The string is a copy and stays valid after `obj` changes.
  return v && v->is_string() ? v->get<std::string>() : std::string();
}

std::string TextOf(const Value* obj, std::string_view key) { return obj ? TextOf(*obj, key) : std::string(); }

bool FlagOf(const Value& obj, std::string_view key) {
  const Value* v = MemberOf(obj, key);
  return v && v->is_boolean() && v->get<bool>();
}

std::string FirstTextOf(const Value& obj, std::initializer_list<std::string_view> keys, Trim trim) {
  for (std::string_view key : keys) {
    const Value* v = MemberOf(obj, key);
    if (!v || !v->is_string()) continue;
    const std::string& s = v->get_ref<const std::string&>();
    // For {"a": "  ", "b": "x"} and keys a, b, kSpace empties a and returns "x", while kKeep
    // returns the two spaces.
    std::string t = trim == Trim::kSpace ? text::TrimSpace(s) : s;
    if (!t.empty()) return t;
  }
  return "";
}

std::string FirstTextOf(const Value* obj, std::initializer_list<std::string_view> keys, Trim trim) {
  return obj ? FirstTextOf(*obj, keys, trim) : std::string();
}

}  // namespace drovan::json
