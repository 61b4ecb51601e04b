// Laying the local node list over the platform's flow record, so that
// members only the platform knows survive editing through a flow script.
#pragma once

#include <functional>
#include <map>
#include <string>

#include "base/errors/errors.h"
#include "base/json/json.h"

namespace drovan::pkg::etlmerge {

// The payload: the base's top-level members, "description" from the local
// flow when it is a non-empty text, and "actions" built from the local
// "meta" (each node laid over the base node of the same id). Input dataset
// nodes whose "inputDsId" is a placeholder get a fresh dataset id in `local`
// itself. Fails only when the secure random source fails.
Result<json::Value> MergeETLActions(const json::Value& base, json::Value& local);

// A new node: every member of the base node, then each local member that is
// not null; a local null only adds a member the base lacks. An input dataset
// base node keeps its own "cascadeUpdateEnabled".
json::Value MergeNodeFields(const json::Value& baseNode, const json::Value& localNode);

// Exactly 24 ASCII letters or digits.
bool IsValidDatasetID(const std::string& id);
// 24 characters of a-z0-9 from the secure random source, first a letter.
Result<std::string> GenerateDatasetID();

// The object elements of a node list with a non-empty text "id"; a later
// element with the same id replaces an earlier one.
std::map<std::string, const json::Value*> indexActionsById(const json::Value& list);
bool shouldPreserveBaseField(const json::Value& baseNode, const std::string& name);

// Replaces the random source (tests); fills the buffer or fails.
using RandomSource = std::function<Error(unsigned char* buf, size_t n)>;
void SetRandomSourceForTest(RandomSource source);

}  // namespace drovan::pkg::etlmerge
