#include "climain/climain.h"

#include <cstdlib>
#include <iostream>
#include <sstream>

#include "base/lifetime/stacks.h"
#include "golang/stack.h"
#include "internal/commands/commands.h"
#include "pkg/clifetch/apierror.h"
#include "pkg/usagestats/usagestats.h"

namespace drovan::climain {
namespace {

// After a 401 or 403 from the platform: the login is the companion's.
const char kSignInAgain[] =
    "提示: 平台拒绝了认证（401/403），登录已失效或当前账号无权限。登录由 kestrum 负责：执行 kestrum auth login "
    "重新登录，有多个环境时用 kestrum auth use <profile> 选定（或设置 KESTRUM_PROFILE）；使用 kestrum-lite 时请更新 "
    "KESTRUM_BASE_URL / KESTRUM_TOKEN。然后重新执行本命令。\n";

std::string processEnv(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  return v != nullptr ? v : "";
}

// Hands the event to the usage statistics, which complete and send it.
void observeUsage(const UsageEvent& e) {
  pkg::usagestats::Event event;
  event.Name = e.Name;
  event.AppVersion = e.AppVersion;
  event.Command = e.Command;
  event.DurationMS = e.DurationMS;
  event.Success = e.Success;
  event.ErrorCategory = e.ErrorCategory;
  pkg::usagestats::Observe(std::move(event));
}

}  // namespace

std::string usageStatsCommandPath(const cli::Command* cmd) {
  if (cmd == nullptr) return "drovan";
  std::istringstream words(cmd->CommandPath());
  std::vector<std::string> parts;
  for (std::string w; words >> w;) parts.push_back(w);
  if (parts.size() > 1) {
    std::string out;
    for (size_t i = 1; i < parts.size(); i++) out += (i > 1 ? " " : "") + parts[i];
    return out;
  }
  return cmd->Name();
}

int Main(const std::string& version, const MainOptions& opts) {
  auto now = opts.now ? opts.now : [] { return std::chrono::steady_clock::now(); };
  commands::Invocation inv;
  inv.argv = opts.argv;
  inv.getenv = opts.getenv ? opts.getenv : processEnv;
  inv.out = opts.out;
  inv.err = opts.err;

  const auto start = now();
  // The command works on files and replies as deep as the readers take,
  // on a stack sized for them rather than what the stack limit leaves the
  // main thread.
  commands::Execution run;
  golang::RunWithStack(lifetime::kDeepValueStack, [&] { run = commands::ExecuteC(inv); });
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now() - start);
  if (pkg::clifetch::HasStructuredHTTPStatus(run.error, {401, 403})) {
    // The error already printed says what failed; this says how to get past
    // it. Only the status the companion reported for a request counts: a
    // task's message or a reply that quotes a 403 is no refused login.
    std::ostream& err = inv.err != nullptr ? *inv.err : std::cerr;
    err << kSignInAgain;
  }

  UsageEvent event;
  event.Name = "drovan_command";
  event.AppVersion = version;
  event.Command = usageStatsCommandPath(run.command);
  event.DurationMS = elapsed.count();
  event.Success = !run.error;
  event.ErrorCategory =
      opts.error_category ? opts.error_category(run.error) : pkg::usagestats::ErrorCategory(run.error);
  if (opts.observe) {
    opts.observe(event);
  } else {
    observeUsage(event);
  }

  return commands::ExitCode(run.error);
}

}  // namespace drovan::climain
