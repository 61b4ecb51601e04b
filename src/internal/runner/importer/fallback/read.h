// Helpers of the fallback SQL generators and their declarations.
#pragma once

#include <string>
#include <vector>

#include "base/errors/errors.h"
#include "base/json/json.h"
#include "internal/runner/importer/fallback/fallback.h"
#include "internal/runner/importer/fallback/members.h"

namespace drovan::runner::importer::fallback {

// The object elements of the array under `key`; none when it is no array.
inline std::vector<const json::Value*> objects(const json::Value& obj, const char* key) {
  const json::Value* v = ListOf(obj, key);
  std::vector<const json::Value*> out;
  if (!v) return out;
  for (const json::Value& el : *v)
    if (el.is_object()) out.push_back(&el);
  return out;
}

// True when the array under `key` exists and has at least one element.
inline bool nonEmptyArray(const json::Value& obj, const char* key) {
  const json::Value* v = ListOf(obj, key);
  return v && !v->empty();
}

// Items joined with ", ".
inline std::string joinList(const std::vector<std::string>& items, const char* sep = ", ") {
  std::string out;
  for (size_t i = 0; i < items.size(); i++) out += (i ? sep : "") + items[i];
  return out;
}

// Whether s is a non-empty word of ASCII letters, digits and underscores,
// the only form of platform text written into SQL unquoted.
inline bool plainWord(const std::string& s) {
  if (s.empty()) return false;
  for (unsigned char c : s)
    if (!(std::isalnum(c) || c == '_')) return false;
  return true;
}

// The schema of the node's first source; empty when it has none.
inline std::vector<SchemaField> firstSourceSchema(const SchemaTable& schemas, const FallbackNode& node) {
  if (node.sources.empty()) return {};
  auto it = schemas.find(node.sources.front());
  return it == schemas.end() ? std::vector<SchemaField>{} : it->second;
}

Result<std::string> generateGroupBySQLAdvanced(const FallbackNode& node);
Result<std::string> generateMultiJoinSQL(const SchemaTable& schemas, const FallbackNode& node);
Result<std::string> generateSortRowsSQL(const FallbackNode& node);
Result<std::string> generateReplaceTextSQL(const SchemaTable& schemas, const FallbackNode& node);
Result<std::string> generateAddConstantsSQL(const SchemaTable& schemas, const FallbackNode& node);
Result<std::string> generateSetColumnTypeSQL(const SchemaTable& schemas, const FallbackNode& node);
Result<std::string> generateCollapseColumnsSQL(const SchemaTable& schemas, const FallbackNode& node);
Result<std::string> generateSetColumnValueSQL(const SchemaTable& schemas, const FallbackNode& node);
Result<std::string> generateUncollapseColumnsSQL(const FallbackNode& node);

}  // namespace drovan::runner::importer::fallback
