// The save pipeline: merges the stored export into the platform's current
// flow, checks directories and placements, builds the impact report, and
// either prints it (dry run) or sends the flow to the direct-save path.
#pragma once

#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "base/errors/errors.h"
#include "base/json/json.h"
#include "pkg/clifetch/api.h"

namespace drovan::commands {

using saveClientHandle = std::shared_ptr<const pkg::clifetch::APIClient>;
// Builds the client once the local checks have passed.
using saveClientFactory = std::function<Result<saveClientHandle>()>;
// The web base address for printed links, for the client in use.
using saveLinkBase = std::function<std::string(const pkg::clifetch::APIClient&)>;

struct saveOptions {
  std::string dir;
  bool skipDirCheck = false;
  bool dryRun = false;
  std::string format = "text";
  bool allowOutputReplacement = false;
};

Error runSaveWithClientFactory(const saveOptions& opts, std::ostream& out, std::ostream& err,
                               const saveClientFactory& factory, const saveLinkBase& linkBase);

// Standard error for a JSON dry run (its report owns standard output),
// else standard output.
std::ostream& saveProgressWriter(const saveOptions& opts, std::ostream& out, std::ostream& err);

// Whether a failed edit-view read means that the flow was never saved: the
// base copy is the skeleton of the same flow and the error says the flow
// does not exist.
bool isFirstSaveFallback(const Error& requestErr, const std::string& flowID, const json::Value& baseCopy);

// Reads the edit view back and stores it as the base copy (the payload when
// the read fails). Returns the flow read back (nullopt when the read
// failed) and the error of writing the base copy.
struct refreshedBase {
  std::optional<json::Value> flow;
  Error writeErr;
};
refreshedBase refreshBaseETL(const pkg::clifetch::APIClient& client, const std::string& flowID, const std::string& dir,
                             const json::Value& payload);

}  // namespace drovan::commands
