// Usage statistics: one best-effort, silent event per command run.
//
// The event is completed from the companion client's configuration file
// (environment, trial account, user name), its anonymous installation id
// and session are kept in that file's member "usage_stats", and it is sent
// to the analytics collection endpoint on a background thread that the
// caller waits for at most 500 ms. KESTRUM_USAGE_STATS=0 (or no/off/false)
// switches it off.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/errors/errors.h"

namespace drovan::pkg::usagestats {

// One command run.
struct Event {
  std::string Name;           // "drovan_command"
  std::string ServiceDomain;  // host of the environment addressed
  std::string ProfileName;    // companion profile (input only, never sent)
  std::string AppVersion;
  std::string Command;  // dotted command path
  int64_t DurationMS = 0;
  bool Success = false;
  std::string ErrorCategory;
  std::string AnonymousID;   // filled by Observe
  int64_t SessionID = 0;     // filled by Observe
  std::string TrialAccount;  // masked mobile number, or empty
  std::string UserName;
};

// Completes the event and sends it; prints nothing, never fails, and
// returns within about 500 ms of its own work.
void Observe(Event event);

// False when KESTRUM_USAGE_STATS is "0", "no", "off" or "false" (trimmed,
// any case).
bool EffectiveEnabled();

// "none", "auth", "validation", "network", "backend", "local_io" or "unknown".
std::string ErrorCategory(const Error& err);

// Trimmed and cut to at most 100 code points.
std::string NormalizeUserName(std::string_view name);

// The lower-case host of a URL or of a bare host name, or empty.
std::string Hostname(std::string_view text);

// The companion's configuration directory; empty when it cannot be
// determined (no KESTRUM_CONFIG_DIR, no absolute XDG_CONFIG_HOME, no HOME).
std::string ConfigDir();
// ConfigDir() + "/config.json", or empty.
std::string ConfigFilePath();

}  // namespace drovan::pkg::usagestats
