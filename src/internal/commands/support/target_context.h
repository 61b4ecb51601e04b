// The target-environment notice that commands changing the platform write
// before their first request, and the notice about a newly reserved flow.
#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <string_view>

#include "base/errors/errors.h"

namespace drovan::commands {

// What the notice reads: the companion client's kind and executable path,
// and the environment variables KESTRUM_PROFILE and KESTRUM_BASE_URL as they
// are set ("" when unset). The companion's configuration is never read.
struct MutationTarget {
  std::string kind;  // "kestrum", "kestrum-lite", anything else is custom
  std::string binPath;
  std::string profile;  // KESTRUM_PROFILE
  std::string baseURL;  // KESTRUM_BASE_URL
};

// Fills a MutationTarget from a client's kind and path and `getenv`.
MutationTarget mutationTargetOf(std::string kind, std::string binPath,
                                const std::function<std::string(const char*)>& getenv);

// One line naming the environment the command is about to change:
//   kestrum:      "目标环境: kestrum KESTRUM_PROFILE=<profile>" or the default
//                 profile line when the profile is blank;
//   kestrum-lite: "目标环境: kestrum-lite KESTRUM_BASE_URL=<scheme://host[:port]>"
//                 ("<未设置>" when unset);
//   other:        "目标环境: 自定义 CLI=<file name>（目标环境由该 CLI 决定）".
void writeMutationTargetContext(std::ostream& out, const MutationTarget& target);
// The kestrum-lite form of the line with another label.
void writeLiteTargetContext(std::ostream& out, std::string_view label, std::string_view baseURL);

// Scheme "://" host (with port) of an address, dropping user information,
// path, query and fragment; "<configured>" when the address does not parse as
// a URL or lacks a scheme or host.
std::string sanitizedBaseURL(std::string_view address);
// The last element of an executable path, with "\" taken as a separator.
std::string cliDisplayName(std::string_view path);

// Writes the notice for a client that was built and hands the build result
// back unchanged; a failed build writes nothing. `HandlePtr` points to the
// companion-client handle, which offers Kind() and BinPath().
template <class HandlePtr>
Result<HandlePtr> announceMutationTarget(std::ostream& out, Result<HandlePtr> built,
                                         const std::function<std::string(const char*)>& getenv) {
  if (!built.ok()) return built;
  const auto& handle = *built;
  writeMutationTargetContext(out, mutationTargetOf(std::string(handle->Kind()), std::string(handle->BinPath()), getenv));
  return built;
}

// The notice that create prints about a flow that is reserved but not yet
// stored on the platform.
void printCreateLifecycleNotice(std::ostream& out, std::string_view flowID);

}  // namespace drovan::commands
