// Reading members of action records and options: a member that is missing
// or of another kind reads as absent.
#pragma once

#include <string>
#include <string_view>

#include "base/json/json.h"
#include "base/json/members.h"

namespace drovan::runner::framework {

// The member `key` of `obj`; null when obj is no object or lacks it.
inline const json::Value& Member(const json::Value& obj, std::string_view key) {
  static const json::Value kNull;
  if (!obj.is_object()) return kNull;
  auto it = obj.find(key);
  return it == obj.end() ? kNull : *it;
}

// The member read as text: empty when missing or not a text.
inline std::string Text(const json::Value& obj, const char* key) {
  return json::TextOf(obj, key);
}

// The same, read in place: valid while `obj` is.
inline std::string_view TextView(const json::Value& obj, std::string_view key) {
  const json::Value& v = Member(obj, key);
  return v.is_string() ? std::string_view(v.get_ref<const std::string&>()) : std::string_view();
}

inline bool NonEmptyText(const json::Value& v) {
  return v.is_string() && !v.get_ref<const std::string&>().empty();
}

}  // namespace drovan::runner::framework
