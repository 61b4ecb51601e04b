// Building the companion-client handle for a command: the request metadata
// names this program and the command being run, and commands that change
// the platform announce the target environment once the handle exists.
#pragma once

#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "base/errors/errors.h"
#include "pkg/clifetch/clifetch.h"

namespace drovan::commands {

using ClientHandle = std::shared_ptr<pkg::clifetch::Client>;

// A handle with request metadata "drovan", no client version and the
// recorded command path (pkg::clifetch::RecordedCommandPath), or the error
// of New unchanged (for example when no companion executable is found).
Result<ClientHandle> getAPIClient();
Result<ClientHandle> getAPIClientWithHost(pkg::clifetch::Host host);

// getAPIClient, then the target-environment notice on `sink` (standard
// error in every command). A failed build writes nothing.
Result<ClientHandle> getMutationAPIClient(std::ostream& sink);
Result<ClientHandle> getMutationAPIClientWithHost(std::ostream& sink, pkg::clifetch::Host host);

// The base address of a handle's environment identity.
using IdentityBaseURL = std::function<std::string(const pkg::clifetch::Client&)>;

// The web base address for printed links: from the handle's environment
// identity when `client` is the companion-client handle, else from the
// environment alone (`getenv`, the process environment when empty).
std::string resourceLinkBase(const pkg::clifetch::APIClient& client, const IdentityBaseURL& identityBaseURL,
                             const std::function<std::string(const char*)>& getenv = nullptr);

}  // namespace drovan::commands
