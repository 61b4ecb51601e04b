// The program's command run: executes the command tree, reports one usage
// event and maps the command's error to the exit status.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "base/cli/cli.h"
#include "base/errors/errors.h"

namespace drovan::climain {

// The part of the usage event that the entry fills; the usage-statistics
// package completes and sends the rest.
struct UsageEvent {
  std::string Name;           // "drovan_command"
  std::string AppVersion;     // the program version
  std::string Command;        // usageStatsCommandPath of the executed command
  int64_t DurationMS = 0;     // whole milliseconds the command tree ran
  bool Success = false;       // no error
  std::string ErrorCategory;  // category of the command's error ("none" without one)
};

struct MainOptions {
  std::vector<std::string> argv;                          // argv[0] is the invoked path
  std::function<std::string(const std::string&)> getenv;  // empty: the process environment
  std::ostream* out = nullptr;                            // std::cout when null
  std::ostream* err = nullptr;                            // std::cerr when null
  // Receives the usage event after the command; the default hands it to
  // pkg::usagestats::Observe, which reads the process environment and the
  // companion's configuration through its own seams.
  std::function<void(const UsageEvent&)> observe;
  // The error category of the event; the default is
  // pkg::usagestats::ErrorCategory.
  std::function<std::string(const Error&)> error_category;
  // The clock for the duration; the default is the steady clock.
  std::function<std::chrono::steady_clock::time_point()> now;
};

// Runs one command and returns the exit status. Prints nothing itself.
int Main(const std::string& version, const MainOptions& opts);

// The command text of the usage event: "drovan" without a command; the
// words of the command path after the program name, joined by blanks; or,
// for the root, its name.
std::string usageStatsCommandPath(const cli::Command* cmd);

}  // namespace drovan::climain
