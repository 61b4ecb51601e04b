// The state record and its file form.
#include <string>
#include <string_view>
#include <utility>

#include "base/json/json.h"
#include "internal/workspace/workspace.h"

namespace drovan::workspace {

namespace {

// How Go's decoder names the kind of a JSON value in its type errors.
const char* KindName(const json::OrderedValue& v) {
  if (v.is_object()) return "object";
  if (v.is_array()) return "array";
  if (v.is_string()) return "string";
  if (v.is_boolean()) return "bool";
  if (v.is_number()) return "number";
  return "null";
}

// Lengths must match first, so the loop can index both strings by `i`. Only A to Z are folded;
// every other byte must be equal as it stands. "ETLID" matches "etlId", while "etl_id" fails on
// length.
bool EqualFoldASCII(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// `key` is the spelling from the caller's table, not the one found in the file, so a number under
// "ETLID" is reported as "json: cannot unmarshal number into Go struct field State.etlId of type
// string".
Error FieldTypeError(const json::OrderedValue& v, std::string_view key, const char* type) {
  return Error::New(std::string("json: cannot unmarshal ") + KindName(v) + " into Go struct field State." +
                    std::string(key) + " of type " + type);
}

}  // namespace

std::string MarshalState(const State& st) {
  // An ordered object keeps its keys as they are first assigned, so the order of the statements
  // below is the order of the file. Moving one moves its key in every state file written
  // afterwards.
  json::OrderedValue obj = json::OrderedValue::object();
  obj["etlId"] = st.ETLID;
  if (!st.ETLName.empty()) obj["etlName"] = st.ETLName;
  obj["workDir"] = st.WorkDir;
  obj["createdAt"] = st.CreatedAt;
  obj["exported"] = st.Exported;
  obj["previewed"] = st.Previewed;
  if (!st.ExportedFiles.empty()) {
    json::OrderedValue files = json::OrderedValue::object();
    // FileDigests is a sorted map, so equal digests give the same text whatever order they were
    // collected in.
    for (const auto& [name, digest] : st.ExportedFiles) files[name] = digest;
    obj["exportedFiles"] = std::move(files);
  }
  if (!st.GeneratedFiles.empty()) {
    json::OrderedValue files = json::OrderedValue::object();
    for (const auto& [name, digest] : st.GeneratedFiles) files[name] = digest;
    obj["generatedFiles"] = std::move(files);
  }
  if (!st.PendingFiles.empty()) {
    json::OrderedValue files = json::OrderedValue::object();
    for (const auto& [name, digest] : st.PendingFiles) files[name] = digest;
    obj["pendingFiles"] = std::move(files);
  }
  return json::MarshalIndent(obj, "", "  ");
}

Result<State> UnmarshalState(std::string_view text) {
  auto parsed = json::ParseOrdered(text);
  if (!parsed.ok()) return parsed.error();
  const json::OrderedValue& doc = *parsed;
  State st;
  if (doc.is_null()) return st;
  if (!doc.is_object()) {
    return Error::New(std::string("json: cannot unmarshal ") + KindName(doc) +
                      " into Go value of type workspace.State");
  }
  struct TextField {
    std::string_view key;
    // A pointer to member lets one loop fill every text field; a new string key needs only a row
    // in the table, plus its line in MarshalState.
    std::string State::*field;
  };
  struct FlagField {
    std::string_view key;
    bool State::*field;
  };
  static const TextField kTexts[] = {{"etlId", &State::ETLID},
                                     {"etlName", &State::ETLName},
                                     {"workDir", &State::WorkDir},
                                     {"createdAt", &State::CreatedAt}};
  static const FlagField kFlags[] = {{"exported", &State::Exported}, {"previewed", &State::Previewed}};

  // Later keys are still decoded after a type error, but the caller gets only this error and no
  // partly filled record.
  Error first;  // the first type error; decoding goes on as Go's does
  // The document is walked key by key, not looked up by name, because keys match in any ASCII
  // case. If two spellings of one key occur, the later valid value wins.
  for (const auto& [key, value] : doc.items()) {
    if (value.is_null()) continue;
    for (const TextField& f : kTexts) {
      if (!EqualFoldASCII(key, f.key)) continue;
      if (value.is_string()) st.*f.field = value.get<std::string>();
      else if (!first) first = FieldTypeError(value, f.key, "string");
    }
    for (const FlagField& f : kFlags) {
      if (!EqualFoldASCII(key, f.key)) continue;
      if (value.is_boolean()) st.*f.field = value.get<bool>();
      else if (!first) first = FieldTypeError(value, f.key, "bool");
    }
    for (const auto& [fieldKey, field] : {std::pair<std::string_view, FileDigests State::*>{"exportedFiles", &State::ExportedFiles},
                                          {"generatedFiles", &State::GeneratedFiles},
                                          {"pendingFiles", &State::PendingFiles}}) {
      if (!EqualFoldASCII(key, fieldKey)) continue;
      if (!value.is_object()) {
        if (!first) first = FieldTypeError(value, fieldKey, "map[string]string");
        continue;
      }
      (st.*field).clear();
      // The map was emptied just before, so a second spelling of the key replaces the first one's
      // entries and does not merge with them: {"a":"1"} followed by {"b":"2"} leaves only "b".
      for (const auto& [name, digest] : value.items()) {
        if (digest.is_string()) (st.*field)[name] = digest.get<std::string>();
        else if (!first) first = FieldTypeError(digest, fieldKey, "string");
      }
    }
  }
  if (first) return first;
  return st;
}

}  // namespace drovan::workspace
