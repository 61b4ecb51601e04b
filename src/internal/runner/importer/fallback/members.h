// Readers of action-record members by JSON kind, shared by the importer's
// statement generators and its fallback SQL generators: a member of another
// kind than expected reads as absent (empty text, no list, no object, false).
#pragma once

#include <string>
#include <string_view>

#include "base/json/json.h"

namespace drovan::runner::importer {

// The member `key` of `obj`; nullptr when obj is no object or lacks it.
inline const json::Value* Member(const json::Value& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

inline std::string TextOf(const json::Value& obj, std::string_view key) {
  const json::Value* v = Member(obj, key);
  return v && v->is_string() ? v->get<std::string>() : std::string();
}

inline const json::Value* ListOf(const json::Value& obj, std::string_view key) {
  const json::Value* v = Member(obj, key);
  return v && v->is_array() ? v : nullptr;
}

inline const json::Value* ObjectOf(const json::Value& obj, std::string_view key) {
  const json::Value* v = Member(obj, key);
  return v && v->is_object() ? v : nullptr;
}

// The boolean true only.
inline bool FlagOf(const json::Value& obj, std::string_view key) {
  const json::Value* v = Member(obj, key);
  return v && v->is_boolean() && v->get<bool>();
}

}  // namespace drovan::runner::importer
