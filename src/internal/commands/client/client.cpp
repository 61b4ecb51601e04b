/*
 * Builds companion-client handles from a host, stamped with the program name and the recorded
 * command path. The mutation variants pass that result on to announceMutationTarget together with
 * the sink for its notice.
 */
#include "internal/commands/client/client.h"

#include "internal/commands/support/links.h"
#include "internal/commands/support/target_context.h"

namespace drovan::commands {

namespace clifetch = pkg::clifetch;

Result<ClientHandle> getAPIClient() { return getAPIClientWithHost(clifetch::Host::System()); }

Result<ClientHandle> getAPIClientWithHost(clifetch::Host host) {
  return clifetch::NewWithHost(std::move(host),
                               {clifetch::WithRequestMetadata("drovan", clifetch::RecordedCommandPath())});
}

Result<ClientHandle> getMutationAPIClient(std::ostream& sink) {
  return getMutationAPIClientWithHost(sink, clifetch::Host::System());
}

Result<ClientHandle> getMutationAPIClientWithHost(std::ostream& sink, clifetch::Host host) {
  // An unset variable reads as an empty string.
  auto getenv = [host](const char* name) { return host.LookupEnv(name).value_or(""); };
  return announceMutationTarget(sink, getAPIClientWithHost(host), getenv);
}

std::string resourceLinkBase(const clifetch::APIClient& client, const IdentityBaseURL& identityBaseURL,
                             const std::function<std::string(const char*)>& getenv) {
  // The explicit template argument selects the template; without it the call would resolve to this
  // very function again.
  return resourceLinkBase<clifetch::Client>(client, identityBaseURL, getenv);
}

}  // namespace drovan::commands
