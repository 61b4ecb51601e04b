// The flow importer: a flow document to a flow script ("etl.go" text) and
// the side files it reads ("meta.json", SQL files, node files).
#pragma once

#include <iosfwd>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/errors.h"
#include "internal/runner/importer/fallback/fallback.h"
#include "internal/runner/importer/model.h"

namespace drovan::runner::importer {

// What the directory that JSONToGo writes into is.
enum class OutputDir {
  // A directory that others may read meanwhile: each side file is written
  // whole (temporary file and rename).
  kShared,
  // A fresh directory of the caller's own, whose files the caller renames
  // into place once the import succeeded: each side file is written there
  // directly.
  kPrivate,
};

// Reads the document at `documentPath`, writes the side files into the
// existing directory `outputDir` and returns the script text. `provider`
// (may be nullptr) is asked for the upstream schemas of nodes that get
// fallback SQL. Progress lines go to `out`, warnings to `err`. Files written
// before a failure stay. No side file is flushed to disk: a caller that
// keeps them where they are makes them durable itself, one that moves them
// elsewhere need not.
Result<std::string> JSONToGo(const std::string& documentPath, const std::string& outputDir,
                             NodeSchemaProvider* provider, std::ostream& out, std::ostream& err,
                             OutputDir kind = OutputDir::kShared);

// Node order and names.
Error ValidateNodeIDs(const std::vector<JSONNode>& nodes);
// Refuses ids whose stem is no safe identifier part, and nodes whose
// variables, SQL files or node files would be the same.
Error CheckNodeNames(const std::vector<JSONNode>& nodes);
// The nodes in an order where every node follows all of its sources.
Result<std::vector<JSONNode>> TopologicalSort(std::vector<JSONNode> nodes);
std::string ExtractIDNumber(std::string_view id);
bool IsValidGoIdentifier(std::string_view s);
std::string SanitizeFilename(std::string_view id);

}  // namespace drovan::runner::importer
