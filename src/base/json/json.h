// JSON values, parsing and writing in the platform's form.
//
// Generic documents are nlohmann values: `Value` keeps object keys in byte
// order, `OrderedValue` keeps them in insertion order (typed records written
// in declared member order). Integers stay integers; only numbers with a
// fraction or an exponent become doubles.
//
// The writer produces what Go's encoding/json produces: "<", ">" and "&" as
// \u003c \u003e \u0026, U+2028/U+2029 escaped, invalid UTF-8 as \ufffd,
// floats in the shortest form that reads back to the same double (exponent
// form below 1e-6 and from 1e21 on), "{}" and "[]" for empties, no final
// newline.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

#include "base/errors/errors.h"

namespace drovan::json {

using Value = nlohmann::json;
using OrderedValue = nlohmann::ordered_json;

// The deepest nesting accepted by Parse (as Go's decoder).
inline constexpr int kMaxDepth = 10000;

// Parses one JSON document (surrounding white space allowed). Invalid UTF-8
// inside strings becomes U+FFFD, as Go does; integers that fit int64 or
// uint64 stay integers ("-0" is the double -0). Errors read like
// "invalid character 'x' looking for beginning of value (line 1, column 3)";
// a cut-off document gives Go's "unexpected end of JSON input".
Result<Value> Parse(std::string_view text);
Result<OrderedValue> ParseOrdered(std::string_view text);

// Compact form.
std::string Marshal(const Value& v);
std::string Marshal(const OrderedValue& v);
// Indented form: every element on its own line, `prefix` before each new
// line and `indent` per level (Go's MarshalIndent).
std::string MarshalIndent(const Value& v, std::string_view prefix = "", std::string_view indent = "  ");
std::string MarshalIndent(const OrderedValue& v, std::string_view prefix = "", std::string_view indent = "  ");

// Appends `s` as a JSON string literal, escaped as above.
void AppendQuoted(std::string& out, std::string_view s);
std::string Quote(std::string_view s);
// The JSON text of a double (Go's float64 encoding). NaN and infinities,
// which JSON cannot hold, are written as null.
std::string FormatFloat(double d);

}  // namespace drovan::json
