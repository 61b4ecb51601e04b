// Reading JSON objects into records the way the companion's Go side writes
// and reads them: a key matches a field exactly, else ignoring ASCII case;
// null leaves a field as it is; a value of another type is an error.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/errors/errors.h"
#include "base/json/json.h"

namespace drovan::pkg::clifetch::detail {

struct Field {
  const char* name;
  // Stores the (non-null) value; returns the type error, if any.
  std::function<Error(const json::Value&, const std::string& where)> store;
};

// Applies every member of `object` to the matching field. `record` names the
// record in error texts.
Error DecodeObject(const json::Value& object, const char* record, const std::vector<Field>& fields);

Field StringField(const char* name, std::string& out);
Field IntField(const char* name, int64_t& out);
Field BoolField(const char* name, bool& out);
// Any JSON value, kept as its compact text.
Field RawField(const char* name, std::string& out);

}  // namespace drovan::pkg::clifetch::detail
