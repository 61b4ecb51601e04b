// Tolerant member access on generic JSON objects, shared by this package's
// files: members of the wrong kind count as absent.
#pragma once

#include <string_view>
#include <type_traits>
#include <vector>

#include "base/json/json.h"

namespace drovan::commands::prepdetail {

// obj[key], or a null value when obj is no object or lacks the member.
inline const json::Value& memberOf(const json::Value& obj, std::string_view key) {
  static const json::Value none;
  if (!obj.is_object()) return none;
  auto it = obj.find(key);
  return it == obj.end() ? none : *it;
}

// The object elements of obj[key] when that is a list, in order, as pointers
// into obj (changeable when obj is).
template <class V>
std::vector<V*> objectElementsOf(V& obj, std::string_view key) {
  static_assert(std::is_same_v<std::remove_const_t<V>, json::Value>);
  std::vector<V*> out;
  if (!obj.is_object()) return out;
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_array()) return out;
  for (V& el : *it) {
    if (el.is_object()) out.push_back(&el);
  }
  return out;
}

}  // namespace drovan::commands::prepdetail
