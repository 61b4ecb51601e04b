/*
 * Makes the copy of an export whose joins refer to input columns by raw name. The prepared
 * document supplies both lookups: records by id, for the alias objects of input nodes, and
 * display-name maps, for join predicates. The walk over the copy then updates these two kinds of
 * record and leaves the others alone, so prepared field lists are not carried over.
 */
#include "internal/commands/prep/joinaliases.h"

#include <vector>

#include "internal/commands/prep/inputschema.h"
#include "internal/commands/prep/members.h"
#include "internal/commands/support/replies.h"

namespace drovan::commands {
namespace {

using prepdetail::memberOf;
using prepdetail::objectElementsOf;

const inputAliasMap* aliasesOf(const std::map<std::string, inputAliasMap>& aliases, const std::string& nodeID) {
  // Input records without an id are filed under the empty key, so this guard keeps a join side
  // with no known node from using their aliases.
  if (nodeID.empty()) return nullptr;
  auto it = aliases.find(nodeID);
  return it == aliases.end() ? nullptr : &it->second;
}

}  // namespace

std::map<std::string, const json::Value*> actionMapByID(const json::Value& actions) {
  std::map<std::string, const json::Value*> byID;
  if (!actions.is_array()) return byID;
  for (const json::Value& record : actions) {
    if (!record.is_object()) continue;
    std::string id = json::FirstTextOf(record, {"id"}, json::Trim::kSpace);
    if (!id.empty()) byID[id] = &record;
  }
  return byID;
}

std::map<std::string, inputAliasMap> inputAliasesToRawNames(const json::Value& actions) {
  std::map<std::string, inputAliasMap> out;
  if (!actions.is_array()) return out;
  for (const json::Value& record : actions) {
    if (!record.is_object() || json::FirstTextOf(record, {"type"}, json::Trim::kSpace) != "INPUT_DATASET") continue;
    inputAliasMap& aliases = out[json::FirstTextOf(record, {"id"}, json::Trim::kSpace)];
    // A later record with the same id starts afresh instead of mixing its aliases with the earlier
    // one's, in line with actionMapByID.
    aliases.clear();
    for (const json::Value* fieldPtr : objectElementsOf(record, "fields")) {
      const json::Value& field = *fieldPtr;
      std::string raw = json::FirstTextOf(field, {"name", "columnName"}, json::Trim::kSpace);
      if (raw.empty()) continue;
      for (const char* key : {"alias", "displayName", "showName", "title"}) {
        std::string alias = json::FirstTextOf(field, {key}, json::Trim::kSpace);
        // A display name equal to the field's own raw name needs no rewriting and takes no entry.
        if (alias.empty() || alias == raw) continue;
        auto [it, inserted] = aliases.emplace(alias, raw);
        // The emptied entry stays as a marker. If "Amount" maps to "amt" and then appears for
        // "amt2", it becomes "", and a third field cannot claim it again because "" differs from
        // any raw name.
        if (!inserted && it->second != raw) it->second.clear();
      }
    }
  }
  return out;
}

void rewriteFieldName(json::Value& obj, const std::string& key, const inputAliasMap* aliases) {
  if (aliases == nullptr) return;
  auto it = aliases->find(json::FirstTextOf(obj, {key}, json::Trim::kSpace));
  // An ambiguous name has an empty target and is left as written, since either column could be
  // meant.
  if (it != aliases->end() && !it->second.empty()) obj[key] = it->second;
}

void rewriteJoinInputAliases(json::Value& join, const std::map<std::string, inputAliasMap>& aliases) {
  if (!join.is_object()) return;
  const std::vector<std::string> sources = stringArray(memberOf(join, "sources"));
  auto fusion = join.find("dataFusion");
  if (fusion == join.end() || !fusion->is_object()) return;
  for (json::Value* fuse : objectElementsOf(*fusion, "columnFuses")) {
    std::string left = json::FirstTextOf(*fuse, {"leftKey"}, json::Trim::kSpace);
    std::string right = json::FirstTextOf(*fuse, {"rightKey"}, json::Trim::kSpace);
    // One missing key replaces both sides from "sources", so the pair comes from one place. With
    // fewer than two sources, a missing side gets no alias map and its column stays unchanged.
    if ((left.empty() || right.empty()) && sources.size() >= 2) {
      left = sources[0];
      right = sources[1];
    }
    for (json::Value* predicate : objectElementsOf(*fuse, "predicates")) {
      rewriteFieldName(*predicate, "leftColumn", aliasesOf(aliases, left));
      rewriteFieldName(*predicate, "rightColumn", aliasesOf(aliases, right));
    }
  }
}

json::Value copyRuntimeAliases(const json::Value& relativeFieldAlias) {
  return relativeFieldAlias.is_object() ? relativeFieldAlias : json::Value::object();
}

Result<json::Value> exportedWithResolvedInputAliases(const json::Value& exported, const json::Value& prepared) {
  // A value copy is a deep copy: the stored export stays as it is.
  json::Value copy = exported;
  const json::Value& preparedMeta = memberOf(prepared, "meta");
  // Holds pointers into the prepared document, which must stay unchanged while the loop runs.
  const auto byID = actionMapByID(preparedMeta);
  const auto aliases = inputAliasesToRawNames(preparedMeta);
  for (json::Value* record : objectElementsOf(copy, "meta")) {
    const std::string type = json::FirstTextOf(*record, {"type"}, json::Trim::kSpace);
    if (type == "INPUT_DATASET") {
      auto p = byID.find(json::FirstTextOf(*record, {"id"}, json::Trim::kSpace));
      if (p == byID.end()) continue;
      const json::Value& runtime = memberOf(*p->second, "relativeFieldAlias");
      // Replaces the whole alias object rather than merging; an empty or absent prepared one
      // leaves the stored object in place.
      if (runtime.is_object() && !runtime.empty()) (*record)["relativeFieldAlias"] = copyRuntimeAliases(runtime);
    } else if (type == "JOIN_DATA") {
      rewriteJoinInputAliases(*record, aliases);
    }
  }
  return copy;
}

}  // namespace drovan::commands
