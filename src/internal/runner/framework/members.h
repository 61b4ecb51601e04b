// Reading members of action records and options: a member that is missing
// or of another kind reads as absent.
#pragma once

#include <string>

#include "base/json/json.h"

namespace drovan::runner::framework {

// The member `key` of `obj`; null when obj is no object or lacks it.
inline const json::Value& Member(const json::Value& obj, const char* key) {
  static const json::Value kNull;
  if (!obj.is_object()) return kNull;
  auto it = obj.find(key);
  return it == obj.end() ? kNull : *it;
}

// The member read as text: empty when missing or not a text.
inline std::string Text(const json::Value& obj, const char* key) {
  const json::Value& v = Member(obj, key);
  return v.is_string() ? v.get<std::string>() : std::string();
}

inline bool NonEmptyText(const json::Value& v) {
  return v.is_string() && !v.get_ref<const std::string&>().empty();
}

}  // namespace drovan::runner::framework
