// Join input-alias resolution: the copy of a stored export that preview and
// save send. Input dataset nodes get the field-alias maps of the prepared
// copy, and join conditions that name a column of an input dataset node by
// an unambiguous display name name it by its raw field name instead.
#pragma once

#include <map>
#include <string>

#include "base/errors/errors.h"
#include "base/json/json.h"

namespace drovan::commands {

// Display name to raw field name; "" marks a display name that two raw
// names share, which is never resolved.
using inputAliasMap = std::map<std::string, std::string>;

// The copy to send; neither argument is changed.
Result<json::Value> exportedWithResolvedInputAliases(const json::Value& exported, const json::Value& prepared);

// Non-empty (trimmed) node id to its record, for the object elements of a
// list of action records; of two records with one id the later wins. The
// pointers point into `actions`.
std::map<std::string, const json::Value*> actionMapByID(const json::Value& actions);

// Input node id to its alias map, from the fields of every "INPUT_DATASET"
// record of the list.
std::map<std::string, inputAliasMap> inputAliasesToRawNames(const json::Value& actions);

// Rewrites the "leftColumn" and "rightColumn" of every predicate of a
// "JOIN_DATA" record through the alias maps of its two sides ("leftKey" and
// "rightKey", else the first two "sources").
void rewriteJoinInputAliases(json::Value& join, const std::map<std::string, inputAliasMap>& aliases);

// Replaces obj[key] by the raw name the alias map gives for it (trimmed);
// leaves it as it is otherwise. `aliases` may be nullptr.
void rewriteFieldName(json::Value& obj, const std::string& key, const inputAliasMap* aliases);

// A new object with the members of a "relativeFieldAlias" object.
json::Value copyRuntimeAliases(const json::Value& relativeFieldAlias);

}  // namespace drovan::commands
