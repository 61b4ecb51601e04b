// The default text form of a JSON value, as Go's %v prints a value decoded
// into interface{}: texts unchanged, numbers as float64 ("%v" of 1234567 is
// "1.234567e+06"), lists "[a b]", objects "map[k:v ...]" in key order, null
// as "<nil>".
#pragma once

#include "base/json/value.h"

#include <string>

namespace drovan::fmt {

std::string FormatValue(const json::Value& v);
std::string FormatValue(const json::OrderedValue& v);
void AppendValue(std::string& out, const json::Value& v);
void AppendValue(std::string& out, const json::OrderedValue& v);

}  // namespace drovan::fmt
