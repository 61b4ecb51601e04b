// The companion-client handle: every platform request runs the companion
// executable ("kestrum" or "kestrum-lite") as a child process with the
// subcommand "fetch".
//
//   auto client = clifetch::New({clifetch::WithRequestMetadata("drovan", clifetch::RecordedCommandPath())});
//   if (!client.ok()) return client.error();
//   Result<std::string> reply = (*client)->Do("GET", "/api/etl/7", "");
//
// A handle is not changed after New returns and may be used from several
// threads at once.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/errors.h"
#include "base/proc/proc.h"
#include "pkg/clifetch/api.h"
#include "pkg/clifetch/apierror.h"

namespace drovan::pkg::clifetch {

// "kestrum", "kestrum-lite" or "custom".
using CLIKind = std::string;
inline const CLIKind kKindKestrum = "kestrum";
inline const CLIKind kKindKestrumLite = "kestrum-lite";
inline const CLIKind kKindCustom = "custom";

// Who is asking; passed to the child as MORWEN_REQUEST_* variables while
// Enabled.
struct RequestMetadata {
  std::string Client;
  std::string ClientVersion;
  std::string Command;
  bool Enabled = false;
};

// What the handle reaches of the process: the environment, the running
// program's own path and the way a child is run. Tests replace them.
struct Host {
  std::function<std::vector<std::string>()> environ;  // "NAME=value" entries
  std::function<Result<std::string>()> executable;    // path of the running program
  std::function<proc::Outcome(const proc::Command&)> run;

  // The real process: ::environ, /proc/self/exe, proc::Run.
  static Host System();
  // The value of the first entry named `name`, or nullopt.
  std::optional<std::string> LookupEnv(std::string_view name) const;
};

// The handle's fields, as options see them while the handle is built.
struct ClientConfig {
  std::string binPath;
  CLIKind kind;
  Error initErr;                               // when set, every request fails at once
  std::vector<std::string> extraEnv;           // appended to the child's environment
  std::map<std::string, std::string> headers;  // default request headers
  RequestMetadata requestMetadata;
};

using ClientOption = std::function<void(ClientConfig&)>;

// Sets the request metadata (texts trimmed) and enables it.
ClientOption WithRequestMetadataVersion(std::string_view client, std::string_view version, std::string_view command);
ClientOption WithRequestMetadata(std::string_view client, std::string_view command);

// Which platform environment the handle addresses, as far as the program
// can tell without starting the companion. Never fails: what cannot be found
// stays empty.
struct EnvironmentIdentity {
  std::string Profile;  // profile name, or "external-oauth2" / "external-oidc"
  std::string BaseURL;  // web base address, without trailing "/"
  std::string Domain;   // the profile's domain
  bool operator==(const EnvironmentIdentity&) const = default;
};

// A variable lookup: the value, "" when unset.
using EnvLookup = std::function<std::string(std::string_view name)>;

// The identity that environment variables alone fix, when they fix one:
// external sign-in variables (OIDC, OAuth2; only when `external_counts`),
// then KESTRUM_BASE_URL (else CLIFETCH_BASE_URL) with KESTRUM_PROFILE.
struct ExplicitIdentity {
  EnvironmentIdentity identity;
  bool determined = false;
};
ExplicitIdentity explicitEnvironmentIdentity(const EnvLookup& env, bool external_counts);

// The value of a variable as the handle's child would see it: the last
// entry of `extra_env` with that name (compared without regard to case when
// `goos` is "windows"), else `own(name)`.
std::string effectiveEnvForGOOS(const std::vector<std::string>& extra_env, const EnvLookup& own,
                                std::string_view name, std::string_view goos);

class Client;

// Locates the companion executable and builds a handle; options apply in
// order after the lookup.
Result<std::shared_ptr<Client>> New(const std::vector<ClientOption>& options = {});
Result<std::shared_ptr<Client>> NewWithHost(Host host, const std::vector<ClientOption>& options = {});

// The companion executable: KESTRUM_PATH (and nothing else when it is set),
// else "kestrum" then "kestrum-lite" on PATH, else the same names beside the
// running program.
Result<std::string> ResolveBin(const Host& host);
// The kind of an executable from its file name.
CLIKind CLIKindFromPath(std::string_view path);

class Client : public APIClient, public BatchClient {
 public:
  Client(ClientConfig config, Host host) : cfg_(std::move(config)), host_(std::move(host)) {}

  const std::string& BinPath() const { return cfg_.binPath; }
  CLIKind Kind() const { return cfg_.kind.empty() ? kKindCustom : cfg_.kind; }
  const RequestMetadata& Metadata() const { return cfg_.requestMetadata; }

  Result<std::string> Do(const std::string& method, const std::string& path, const std::string& body) const override;
  Result<std::string> DoWithHeaders(const std::string& method, const std::string& path, const std::string& body,
                                    const std::map<std::string, std::string>& headers) const;
  // An ended context (stop requested) kills the child.
  Result<std::string> DoWithHeadersContext(std::stop_token ctx, const std::string& method, const std::string& path,
                                           const std::string& body,
                                           const std::map<std::string, std::string>& headers) const;
  // Uploads: files are form field name to file path.
  Result<std::string> DoMultipartWithHeaders(const std::string& method, const std::string& path,
                                             const std::map<std::string, std::string>& files,
                                             const std::map<std::string, std::string>& fields,
                                             const std::map<std::string, std::string>& headers) const;
  // Downloads: the companion writes the reply to `output_path`.
  Error DoDownloadWithHeaders(const std::string& method, const std::string& path, const std::string& body,
                              const std::string& output_path,
                              const std::map<std::string, std::string>& headers) const;

  Result<std::vector<BatchResult>> DoBatch(const std::vector<BatchRequest>& requests,
                                           bool stop_on_error) const override;

  // The child's environment for a request.
  std::vector<std::string> ChildEnv() const;

  // The environment this handle addresses: from the external sign-in
  // variables (not for kestrum-lite), KESTRUM_BASE_URL / CLIFETCH_BASE_URL,
  // or, for a handle that is not kestrum-lite, the profiles of the
  // companion's "config.json" (KESTRUM_PROFILE, else the chosen profile).
  ::drovan::pkg::clifetch::EnvironmentIdentity EnvironmentIdentity() const;
  // A variable as the handle reads it: its extra environment, else the
  // process environment.
  std::string effectiveEnv(std::string_view name) const;

 private:
  Error Ready() const;
  std::map<std::string, std::string> MergeHeaders(const std::map<std::string, std::string>& call) const;
  // The child for a command line: the handle's executable and environment,
  // the body on standard input (none when empty), a 2 s wait delay.
  proc::Command NewCommand(std::stop_token ctx, std::vector<std::string> args, const std::string& body) const;
  // Runs one "fetch" child; the reply text or the failure of operation `op`.
  Result<std::string> RunFetch(std::stop_token ctx, const std::string& op, const std::string& method,
                               const std::string& path, std::vector<std::string> args,
                               const std::string& body) const;
  struct BatchOutcome;
  BatchOutcome DoBatchSubprocess(const std::vector<BatchRequest>& requests, bool stop_on_error) const;
  std::vector<BatchResult> DoBatchSequentialFallback(const std::vector<BatchRequest>& requests,
                                                     bool stop_on_error) const;

  ClientConfig cfg_;
  Host host_;
};

// Whether cleaned standard error of a batch run says the executable has no
// batch mode.
bool BatchFlagUnsupported(std::string_view cleaned_stderr);

// The dotted path of a command below the root ("" for the root itself):
// names from the one nearest the root down to the command.
std::string JoinCommandPath(const std::vector<std::string>& names_below_root);
template <class Cmd>
std::string CommandPath(const Cmd& cmd) {
  std::vector<std::string> names;
  for (const Cmd* c = &cmd; c != nullptr && c->Parent() != nullptr; c = c->Parent()) names.push_back(c->Name());
  return JoinCommandPath({names.rbegin(), names.rend()});
}
// The command path of this process, recorded once before the command runs;
// later calls are ignored (returns false).
bool RecordCommandPath(std::string path);
// The recorded path ("" before it is recorded).
const std::string& RecordedCommandPath();

// The path of a platform task: "/api/task/" and the id escaped as one path
// segment.
std::string TaskPath(std::string_view task_id);

}  // namespace drovan::pkg::clifetch
