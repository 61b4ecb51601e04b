/*
 * Turns a parsed JSON object into assignments on a record's variables. A caller builds a list of
 * Field values, each binding a key to a variable by reference; DecodeObject walks the object's
 * members, finds the field for each key and runs its store function. The typed store functions
 * check the JSON type before writing, so a mismatch leaves the variable as it was and comes back
 * as an error.
 */
#include "pkg/clifetch/wire.h"

#include <limits>

#include "base/text/strconv.h"
#include "base/text/strings.h"

namespace drovan::pkg::clifetch::detail {
namespace {

const char* KindName(const json::Value& v) {
  if (v.is_string()) return "string";
  if (v.is_number()) return "number";
  if (v.is_boolean()) return "bool";
  if (v.is_array()) return "array";
  if (v.is_object()) return "object";
  return "null";
}

Error TypeError(const json::Value& v, const std::string& where, const char* type) {
  return Error::New(std::string("json: cannot unmarshal ") + KindName(v) + " into field " + where + " of type " +
                    type);
}

}  // namespace

Error DecodeObject(const json::Value& object, const char* record, const std::vector<Field>& fields) {
  if (object.is_null()) return {};
  if (!object.is_object())
    return Error::New(std::string("json: cannot unmarshal ") + KindName(object) + " into " + record);
  // Decoding goes on after a type error, so later members are still stored; the caller gets the
  // first error and may hold a partly filled record.
  Error first;
  for (auto it = object.begin(); it != object.end(); ++it) {
    const Field* match = nullptr;
    for (const Field& f : fields)
      if (it.key() == f.name) match = &f;
    // Folded names are compared only without an exact match, so with fields "id" and "ID" the key
    // "ID" reaches its own field.
    if (!match) {
      const std::string lower = text::ToLower(it.key());
      for (const Field& f : fields)
        if (lower == text::ToLower(f.name)) match = &f;
    }
    if (!match || it.value().is_null()) continue;
    Error e = match->store(it.value(), std::string(record) + "." + match->name);
    if (e && !first) first = e;
  }
  return first;
}

Field StringField(const char* name, std::string& out) {
  // The lambda keeps a reference to `out`, so the variable must outlive the Field.
  return {name, [&out](const json::Value& v, const std::string& where) -> Error {
            if (!v.is_string()) return TypeError(v, where, "string");
            out = v.get<std::string>();
            return {};
          }};
}

Field IntField(const char* name, int64_t& out) {
  return {name, [&out](const json::Value& v, const std::string& where) -> Error {
            if (v.is_number_unsigned()) {
              auto u = v.get<uint64_t>();
              // Anything above 9223372036854775807 does not fit int64_t, so it counts as a type
              // error.
              if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return TypeError(v, where, "int");
              out = static_cast<int64_t>(u);
              return {};
            }
            if (!v.is_number_integer()) return TypeError(v, where, "int");
            out = v.get<int64_t>();
            return {};
          }};
}

Field BoolField(const char* name, bool& out) {
  return {name, [&out](const json::Value& v, const std::string& where) -> Error {
            if (!v.is_boolean()) return TypeError(v, where, "bool");
            out = v.get<bool>();
            return {};
          }};
}

Field RawField(const char* name, std::string& out) {
  return {name, [&out](const json::Value& v, const std::string& where) -> Error {
            // DecodeObject skips null before calling this, so a null member never becomes the text
            // "null".
            out = json::Marshal(v);
            return {};
          }};
}

}  // namespace drovan::pkg::clifetch::detail
