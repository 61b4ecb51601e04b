/*
 * Writes a JSON value as text in the style of Go's default formatting, by walking it recursively
 * and appending to one string. A single template serves both JSON types, so sorted and
 * insertion-ordered objects print alike. For example, {"b":"x","a":[true,null]} becomes
 * map[a:[true <nil>] b:x].
 */
#include "base/text/value.h"

#include <algorithm>
#include <vector>

#include "base/text/strconv.h"

namespace drovan::text {

namespace {

template <class J>
void Append(std::string& out, const J& v) {
  using T = nlohmann::json::value_t;
  switch (v.type()) {
    case T::null:
    case T::discarded:
    case T::binary:
      out += "<nil>";
      return;
    case T::boolean:
      out += v.template get<bool>() ? "true" : "false";
      return;
    // Decoded JSON numbers are float64 values in Go, integers included.
    case T::number_integer:
      // The conversion to double rounds integers beyond 2^53: 9007199254740993 is formatted as
      // 9007199254740992.
      out += FormatFloat(static_cast<double>(v.template get<int64_t>()));
      return;
    case T::number_unsigned:
      out += FormatFloat(static_cast<double>(v.template get<uint64_t>()));
      return;
    case T::number_float:
      out += FormatFloat(v.template get<double>());
      return;
    case T::string:
      // Strings go in without quotes or escapes, so ["a b"] and ["a","b"] both print as [a b]; the
      // text cannot be parsed back.
      out += v.template get_ref<const std::string&>();
      return;
    case T::array: {
      out += '[';
      bool first = true;
      for (const auto& el : v) {
        if (!first) out += ' ';
        first = false;
        Append(out, el);
      }
      out += ']';
      return;
    }
    case T::object: {
      // Iterators are sorted instead of the members, which leaves the const value untouched and
      // copies no subtree. The order matters for ordered_json, which iterates in insertion order.
      std::vector<typename J::const_iterator> members;
      for (auto it = v.begin(); it != v.end(); ++it) members.push_back(it);
      std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.key() < b.key(); });
      out += "map[";
      bool first = true;
      for (const auto& it : members) {
        if (!first) out += ' ';
        first = false;
        out += it.key();
        out += ':';
        Append(out, it.value());
      }
      out += ']';
      return;
    }
  }
}

}  // namespace

void AppendValue(std::string& out, const nlohmann::json& v) { Append(out, v); }
void AppendValue(std::string& out, const nlohmann::ordered_json& v) { Append(out, v); }

std::string FormatValue(const nlohmann::json& v) {
  std::string out;
  Append(out, v);
  return out;
}

std::string FormatValue(const nlohmann::ordered_json& v) {
  std::string out;
  Append(out, v);
  return out;
}

}  // namespace drovan::text
