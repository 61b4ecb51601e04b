// The script runner: evaluates the flow script "etl.go" of a script
// directory with the framework's symbol table, collects the nodes that
// DefineETL returns and everything upstream of them, validates the flow
// and builds the flow document from the action records and "meta.json".
#pragma once

#include <chrono>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/errors.h"
#include "base/json/json.h"
#include "internal/runner/framework/node.h"

namespace drovan::runner::exporter {

using framework::NodePtr;
using framework::NodeTable;

// Limits of one run of a script.
struct RunLimits {
  // Wall-clock time for the whole run: package initialisation, DefineETL
  // and every method of a script's own node type that the run calls.
  std::chrono::milliseconds time{10000};
};

// Runs the script directory `scriptDir` (relative paths count from the
// current working directory) and returns the flow document as indented
// JSON. The working directory is the script directory while the run lasts
// and is restored on every way out. `err` receives what the run prints:
// the input dataset check's notices and the script's print/println output.
Result<std::string> ExecuteETL(const std::string& scriptDir, std::ostream& err, const RunLimits& limits);
Result<std::string> ExecuteETL(const std::string& scriptDir, std::ostream& err);
// As above, printing to standard error.
Result<std::string> ExecuteETL(const std::string& scriptDir);
// As above, the document going to `out` a buffer at a time while it is
// written instead of being returned. `out` may have taken a part of the
// document, or all of it, when the run fails: the caller keeps it only
// when no error is returned.
Error ExecuteETL(const std::string& scriptDir, std::ostream& err, json::Sink& out);

// From now on every run of this process leaves what it built (the
// interpreter with the script's code, the nodes, their records and the
// document tree) allocated for the process's exit to reclaim, instead of
// taking it apart piece by piece. For commands that end the process soon
// after their run; the memory stays reachable, so a leak checker does not
// report it.
void LeaveRunsForExit();

// The literal file names of ReadSQLFile / LoadNodeFromFile calls anywhere
// in the script text (comments and strings included), in text order.
std::vector<std::string> ExtractReadSQLFileReferences(std::string_view script);
std::vector<std::string> ExtractLoadNodeFromFileReferences(std::string_view script);

// Fail when a "*.sql" / "node_*.json" file of the working directory is not
// named exactly by such a call.
Error CheckUnreferencedSQLFiles(std::string_view script);
Error CheckUnreferencedNodeJSONFiles(std::string_view script);

// Every node reachable from `finals` through their sources, by id. Nodes
// are told apart by identity; two different nodes with one id fail.
Result<NodeTable> CollectAllNodes(const std::vector<NodePtr>& finals);

// Sets the "fields" of each "meta.json" input entry read by an input
// dataset node with a field list (numbered in "seqNo") and drops the
// entry's display settings.
Error MergeFieldsFromNodes(const NodeTable& nodes, json::Value& meta);

// The flow document: "meta.json" (of the working directory) with "meta"
// set to the action records, "name" defaulting to `defaultName` and
// "platform" to "bi".
Result<std::string> BuildFinalJSON(const std::string& defaultName, const NodeTable& nodes,
                                   const std::string& scriptDir);
// As above; with `out` the document goes there a buffer at a time and the
// text returned is empty.
Result<std::string> BuildFinalJSON(const std::string& defaultName, const NodeTable& nodes,
                                   const std::string& scriptDir, json::Sink* out);

}  // namespace drovan::runner::exporter
