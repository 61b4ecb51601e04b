#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

#include "base/regex/regex.h"
#include "base/text/strconv.h"
#include "base/text/strings.h"
#include "base/url/url.h"
#include "pkg/clifetch/clifetch.h"

extern char** environ;

namespace drovan::pkg::clifetch {
namespace {

std::optional<std::string> LookupIn(const std::vector<std::string>& env, std::string_view name) {
  for (const std::string& e : env) {
    if (e.size() > name.size() && e[name.size()] == '=' && e.compare(0, name.size(), name) == 0)
      return e.substr(name.size() + 1);
  }
  return std::nullopt;
}

bool EntryExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

std::string NameOf(const std::string& entry) { return entry.substr(0, entry.find('=')); }

std::string FetchFailurePrefix(const std::string& op, const std::string& method, const std::string& path) {
  return "CLI " + op + " 失败 (" + method + " " + path + ")";
}

}  // namespace

Host Host::System() {
  Host h;
  h.environ = [] {
    std::vector<std::string> out;
    for (char** e = ::environ; e && *e; ++e) out.emplace_back(*e);
    return out;
  };
  h.executable = [] { return proc::Executable(); };
  h.run = [](const proc::Command& c) { return proc::Run(c); };
  return h;
}

std::optional<std::string> Host::LookupEnv(std::string_view name) const { return LookupIn(environ(), name); }

ClientOption WithRequestMetadataVersion(std::string_view client, std::string_view version, std::string_view command) {
  RequestMetadata md{text::TrimSpace(client), text::TrimSpace(version), text::TrimSpace(command), true};
  return [md](ClientConfig& c) { c.requestMetadata = md; };
}

ClientOption WithRequestMetadata(std::string_view client, std::string_view command) {
  return WithRequestMetadataVersion(client, "", command);
}

Result<std::string> ResolveBin(const Host& host) {
  const std::vector<std::string> env = host.environ();
  const std::string path_list = LookupIn(env, "PATH").value_or("");
  const std::string configured = LookupIn(env, "KESTRUM_PATH").value_or("");
  if (!configured.empty()) {
    if (EntryExists(configured)) return configured;
    if (auto found = proc::LookPath(configured, path_list); found.ok()) return found;
    return Error::New("KESTRUM_PATH=" + text::Quote(configured) + " 不存在");
  }
  for (const char* name : {"kestrum", "kestrum-lite"}) {
    if (auto found = proc::LookPath(name, path_list); found.ok()) return found;
  }
  if (auto exe = host.executable(); exe.ok()) {
    std::string dir = *exe;
    size_t slash = dir.rfind('/');
    dir = slash == std::string::npos ? "." : slash == 0 ? "/"
                                                        : dir.substr(0, slash);
    for (const char* name : {"kestrum", "kestrum-lite"}) {
      std::string candidate = dir == "/" ? std::string("/") + name : dir + "/" + name;
      if (EntryExists(candidate)) return candidate;
    }
  }
  return Error::New("找不到 kestrum 或 kestrum-lite 二进制。请设置 KESTRUM_PATH 环境变量或将其加入 PATH");
}

CLIKind CLIKindFromPath(std::string_view path) {
  std::string p(path);
  for (char& c : p)
    if (c == '\\') c = '/';
  size_t slash = p.rfind('/');
  std::string name = text::ToLower(slash == std::string::npos ? p : p.substr(slash + 1));
  size_t dot = name.rfind('.');
  if (dot != std::string::npos) {
    std::string ext = name.substr(dot);
    if (ext == ".bat" || ext == ".cmd" || ext == ".exe") name.resize(dot);
  }
  static const regex::Regexp kind_pattern =
      regex::Regexp::MustCompile(R"re(^(kestrum(?:-lite)?)(?:-(?:darwin|linux|win32)-[a-z0-9_]+)?$)re");
  auto match = kind_pattern.FindStringSubmatch(name);
  return match.empty() ? kKindCustom : match[1];
}

Result<std::shared_ptr<Client>> New(const std::vector<ClientOption>& options) {
  return NewWithHost(Host::System(), options);
}

Result<std::shared_ptr<Client>> NewWithHost(Host host, const std::vector<ClientOption>& options) {
  auto bin = ResolveBin(host);
  if (!bin.ok()) return bin.error();
  // On Linux the located file is run as it is; only Windows launcher scripts
  // would need replacing by the native executable behind them.
  ClientConfig cfg;
  cfg.binPath = *bin;
  cfg.kind = CLIKindFromPath(cfg.binPath);
  for (const ClientOption& opt : options) opt(cfg);
  return std::make_shared<Client>(std::move(cfg), std::move(host));
}

Error Client::Ready() const {
  if (!cfg_.initErr) return {};
  return Error::Wrap("CLI fetch 初始化失败", cfg_.initErr);
}

std::map<std::string, std::string> Client::MergeHeaders(const std::map<std::string, std::string>& call) const {
  std::map<std::string, std::string> out = cfg_.headers;
  for (const auto& [k, v] : call) out[k] = v;
  return out;
}

std::vector<std::string> Client::ChildEnv() const {
  const std::vector<std::string> own = host_.environ();
  const bool md = cfg_.requestMetadata.Enabled;
  std::vector<std::string> env;
  env.reserve(own.size() + 8);
  for (const std::string& e : own) {
    const std::string name = NameOf(e);
    if (name == "KESTRUM_USAGE_STATS") continue;
    if (md && (name == "MORWEN_REQUEST_CLIENT" || name == "MORWEN_REQUEST_CLIENT_VERSION" ||
               name == "MORWEN_REQUEST_COMMAND"))
      continue;
    env.push_back(e);
  }
  env.push_back("KESTRUM_USAGE_STATS=0");
  if (auto structured = LookupIn(own, "KESTRUM_STRUCTURED_ERROR"); !structured || structured->empty())
    env.push_back("KESTRUM_STRUCTURED_ERROR=1");
  env.insert(env.end(), cfg_.extraEnv.begin(), cfg_.extraEnv.end());
  if (md) {
    env.push_back("MORWEN_REQUEST_CLIENT=" + cfg_.requestMetadata.Client);
    env.push_back("MORWEN_REQUEST_CLIENT_VERSION=" + cfg_.requestMetadata.ClientVersion);
    env.push_back("MORWEN_REQUEST_COMMAND=" + cfg_.requestMetadata.Command);
  }
  return env;
}

proc::Command Client::NewCommand(std::stop_token ctx, std::vector<std::string> args, const std::string& body) const {
  proc::Command cmd;
  cmd.path = cfg_.binPath;
  cmd.args = std::move(args);
  cmd.env = ChildEnv();
  if (!body.empty()) cmd.stdin_data = body;
  cmd.wait_delay = std::chrono::seconds(2);
  cmd.stop = std::move(ctx);
  return cmd;
}

Result<std::string> Client::RunFetch(std::stop_token ctx, const std::string& op, const std::string& method,
                                     const std::string& path, std::vector<std::string> args,
                                     const std::string& body) const {
  proc::Outcome o = host_.run(NewCommand(std::move(ctx), std::move(args), body));
  if (!o.error) {
    std::string reply = std::move(o.stdout_data);
    while (!reply.empty() && reply.back() == '\n') reply.pop_back();
    return reply;
  }
  StructuredSplit split = ExtractStructuredError(o.stderr_data);
  std::string cleaned = CleanCLIStderr(split.rest);
  if (!cleaned.empty() || split.api) return NewFetchFailure(op, method, path, cleaned, split.api);
  return Error::Wrap(FetchFailurePrefix(op, method, path), o.error);
}

namespace {
void AppendHeaderArgs(std::vector<std::string>& args, const std::map<std::string, std::string>& headers) {
  for (const auto& [name, value] : headers) {
    args.push_back("--header");
    args.push_back(name + "=" + value);
  }
}
}  // namespace

Result<std::string> Client::Do(const std::string& method, const std::string& path, const std::string& body) const {
  return DoWithHeadersContext({}, method, path, body, {});
}

Result<std::string> Client::DoWithHeaders(const std::string& method, const std::string& path,
                                          const std::string& body,
                                          const std::map<std::string, std::string>& headers) const {
  return DoWithHeadersContext({}, method, path, body, headers);
}

Result<std::string> Client::DoWithHeadersContext(std::stop_token ctx, const std::string& method,
                                                 const std::string& path, const std::string& body,
                                                 const std::map<std::string, std::string>& headers) const {
  if (Error e = Ready()) return e;
  std::vector<std::string> args = {"fetch", method, path};
  if (!body.empty()) args.push_back("--stdin");
  AppendHeaderArgs(args, MergeHeaders(headers));
  return RunFetch(std::move(ctx), "fetch", method, path, std::move(args), body);
}

Result<std::string> Client::DoMultipartWithHeaders(const std::string& method, const std::string& path,
                                                   const std::map<std::string, std::string>& files,
                                                   const std::map<std::string, std::string>& fields,
                                                   const std::map<std::string, std::string>& headers) const {
  if (Error e = Ready()) return e;
  std::vector<std::string> args = {"fetch", method, path};
  for (const auto& [name, file] : files) {
    args.push_back("--upload");
    args.push_back(name + "=" + file);
  }
  for (const auto& [name, value] : fields) {
    args.push_back("--field");
    args.push_back(name + "=" + value);
  }
  AppendHeaderArgs(args, MergeHeaders(headers));
  return RunFetch({}, "fetch upload", method, path, std::move(args), "");
}

Error Client::DoDownloadWithHeaders(const std::string& method, const std::string& path, const std::string& body,
                                    const std::string& output_path,
                                    const std::map<std::string, std::string>& headers) const {
  if (Error e = Ready()) return e;
  std::vector<std::string> args = {"fetch", method, path, "--output", output_path};
  if (!body.empty()) args.push_back("--stdin");
  AppendHeaderArgs(args, MergeHeaders(headers));
  return RunFetch({}, "fetch download", method, path, std::move(args), body).error();
}

std::string JoinCommandPath(const std::vector<std::string>& names_below_root) {
  std::string out;
  for (size_t i = 0; i < names_below_root.size(); ++i) out += (i ? "." : "") + names_below_root[i];
  return out;
}

namespace {
std::atomic<const std::string*> recorded_command_path{nullptr};
}  // namespace

bool RecordCommandPath(std::string path) {
  auto* fresh = new std::string(std::move(path));
  const std::string* expected = nullptr;
  if (recorded_command_path.compare_exchange_strong(expected, fresh, std::memory_order_acq_rel)) return true;
  delete fresh;
  return false;
}

const std::string& RecordedCommandPath() {
  static const std::string empty;
  const std::string* p = recorded_command_path.load(std::memory_order_acquire);
  return p ? *p : empty;
}

std::string TaskPath(std::string_view task_id) { return "/api/task/" + url::PathEscape(task_id); }

}  // namespace drovan::pkg::clifetch
