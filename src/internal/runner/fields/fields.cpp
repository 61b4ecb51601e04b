/*
 * Folds a type name by trimming and upper-casing it, then scans a fixed table for an exact match.
 */
#include "internal/runner/fields/fields.h"

#include <array>
#include <utility>

#include "base/text/strings.h"

namespace drovan::runner::fields {

namespace {

// Keys must be upper case, since the input is folded before comparison. The size must equal the
// row count: a larger one adds empty pairs, and an empty type name would match them.
constexpr std::array<std::pair<std::string_view, std::string_view>, 23> kSpellings = {{
    {"INT", "INTEGER"},
    {"LONG", "INTEGER"},
    {"BIGINT", "INTEGER"},
    {"TINYINT", "INTEGER"},
    {"SMALLINT", "INTEGER"},
    {"INTEGER", "INTEGER"},
    {"FLOAT", "DECIMAL"},
    {"DOUBLE", "DECIMAL"},
    {"NUMBER", "DECIMAL"},
    {"NUMERIC", "DECIMAL"},
    {"DECIMAL", "DECIMAL"},
    {"TEXT", "STRING"},
    {"CHAR", "STRING"},
    {"STRING", "STRING"},
    {"VARCHAR", "STRING"},
    {"LONGTEXT", "STRING"},
    {"BOOL", "BOOLEAN"},
    {"BOOLEAN", "BOOLEAN"},
    {"DATE", "DATE"},
    {"DATETIME", "TIMESTAMP"},
    {"TIMESTAMP", "TIMESTAMP"},
    {"LIST", "ARRAY"},
    {"ARRAY", "ARRAY"},
}};

}  // namespace

std::string NormalizeType(std::string_view type) {
  std::string folded = text::ToUpper(text::TrimSpace(type));
  for (const auto& [spelling, canonical] : kSpellings) {
    // Matches the whole string: " varchar " gives "STRING", but "varchar(20)" gives "UNKNOWN".
    if (folded == spelling) return std::string(canonical);
  }
  return "UNKNOWN";
}

}  // namespace drovan::runner::fields
