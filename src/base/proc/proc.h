// Child processes: start an executable directly (never through a shell),
// feed it standard input while its standard output and standard error are
// collected, and wait for it.
//
// Pipes are created close-on-exec, so children started at the same time from
// several threads never inherit each other's pipes. The child starts with an
// empty signal mask and default signal dispositions. Once the child has
// exited, at most `wait_delay` more is spent collecting output; a stream that
// is still open then (held by a process the child started) is closed and the
// run fails.
#pragma once

#include <chrono>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "base/errors/errors.h"

namespace drovan::proc {

struct Command {
  // Path of the executable, used as given (no PATH search; see LookPath).
  std::string path;
  // Arguments after argv[0] (argv[0] is `path`).
  std::vector<std::string> args;
  // The child's environment as "NAME=value" entries. A name given more than
  // once is passed once, with its last value.
  std::vector<std::string> env;
  // Standard input. Without a value the child reads from /dev/null.
  std::optional<std::string> stdin_data;
  // Time allowed for collecting output after the child has exited.
  std::chrono::milliseconds wait_delay{2000};
  // When a stop is requested the child is killed (SIGKILL).
  std::stop_token stop;
};

struct Outcome {
  // The child was started.
  bool started = false;
  // Exit status when the child exited normally, else -1.
  int exit_code = -1;
  // The signal that ended the child, else 0.
  int signal = 0;
  std::string stdout_data;
  std::string stderr_data;
  // Empty when the child started, exited with status 0 and its output was
  // collected whole. Otherwise the run's own error: "fork/exec PATH: ...",
  // "exit status N", "signal: killed", "context canceled" or
  // "exec: WaitDelay expired before I/O complete".
  Error error;
};

// Runs the command to its end and returns what it produced.
Outcome Run(const Command& cmd);

// The environment with later duplicates winning: each name appears once, at
// the place of its last occurrence, with its last value. Entries without "="
// are dropped.
std::vector<std::string> DedupEnv(const std::vector<std::string>& env);

// Searches `path_list` (a PATH value) for an executable named `name`, the way
// the shell's search does. A name containing "/" is checked as a path itself.
// Results that would be relative to the current directory (from empty or
// relative PATH entries) are refused. Errors read like
// `exec: "kestrum": executable file not found in $PATH`.
Result<std::string> LookPath(const std::string& name, const std::string& path_list);

// The absolute path of the running program (from /proc/self/exe).
Result<std::string> Executable();

}  // namespace drovan::proc
