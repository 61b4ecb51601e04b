/*
 * Expands the record list into one static table that both the name lookup and the Go source
 * printer walk, and supplies the scalar and generic-object ToJSON overloads that the header's
 * templates end in.
 */
#include "internal/runner/framework/records.h"

namespace drovan::runner::framework {

std::span<const RecordDescriptor> AllRecords() {
#define DROVAN_RECORD_ENTRY(rec, embeds) RecordDescriptor{RecordTraits<rec>::name, RecordTraits<rec>::fields},
  // Static storage keeps the returned span, and the pointers FindRecord takes from it, valid after
  // the call.
  static const RecordDescriptor kRecords[] = {DROVAN_FRAMEWORK_RECORDS(DROVAN_RECORD_ENTRY)};
#undef DROVAN_RECORD_ENTRY
  return kRecords;
}

const RecordDescriptor* FindRecord(std::string_view name) {
  for (const RecordDescriptor& r : AllRecords())
    if (r.name == name) return &r;
  return nullptr;
}

std::string GoTypeDeclaration(const RecordDescriptor& record) {
  std::string out = "type " + std::string(record.name) + " struct {\n";
  for (const FieldDescriptor& f : record.fields) {
    out += '\t';
    if (f.embedded) {
      out += f.goType;
    } else {
      out += f.name;
      out += ' ';
      out += f.goType;
      // Field's Alias gets the tag json:"alias,omitempty"; EnumSpec's fields have empty keys, so
      // their lines end after the type.
      if (!f.jsonKey.empty()) {
        out += " `json:\"";
        out += f.jsonKey;
        if (f.omitEmpty) out += ",omitempty";
        out += "\"`";
      }
    }
    out += '\n';
  }
  out += "}\n";
  return out;
}

std::string GoTypeDeclarations() {
  std::string out;
  for (const RecordDescriptor& r : AllRecords()) {
    if (!out.empty()) out += '\n';
    out += GoTypeDeclaration(r);
  }
  return out;
}

json::Value ToJSON(const std::string& v) { return v; }
json::Value ToJSON(int64_t v) { return v; }
json::Value ToJSON(bool v) { return v; }

json::Value ToJSON(const GenericObject& v) {
  // A present but empty map passes this test and becomes {}, not null.
  if (!v) return nullptr;
  return json::Value(*v);
}

}  // namespace drovan::runner::framework
