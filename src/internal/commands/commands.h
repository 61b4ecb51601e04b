// The command tree of drovan: the root with its persistent flags, the
// subcommands, the program name shown in help texts, the recorded command
// path, the interruption error and the exit status.
#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/cli/cli.h"
#include "base/errors/errors.h"
#include "internal/commands/support/terminal.h"

namespace drovan::commands {

// The error that an interrupted preview returns (wrapped); its text is "interrupted".
const Error& ErrInterrupted();

// 0 without an error, 130 when the error is ErrInterrupted or wraps it at any
// depth, 1 otherwise.
int ExitCode(const Error& err);

// Builds the whole command tree (root and its fifteen subcommands). The
// root's pre-run hook switches the usage text off for later errors and
// records the dotted command path ("edit", "mkdir-pair"; empty for the
// root) once per process with pkg::clifetch::RecordCommandPath, where the
// platform clients read it.
std::unique_ptr<cli::Command> NewRootCommand();

// Where one invocation reads its arguments and environment and writes its output.
struct Invocation {
  std::vector<std::string> argv;                          // argv[0] is the invoked path
  std::function<std::string(const std::string&)> getenv;  // empty value: unset
  std::ostream* out = nullptr;                            // standard output (std::cout when null)
  std::ostream* err = nullptr;                            // standard error (std::cerr when null)
};

// The program name: DROVAN_PROG_NAME when non-empty, else the base name of argv[0].
std::string progName(const Invocation& inv);

// Replaces every "drovan" in the long and example texts of the command and
// of its whole subtree by name.
void replaceProgNameInTree(cli::Command& cmd, const std::string& name);

// The outcome of running the tree. The tree stays alive with the result, so
// `command` can still be inspected.
struct Execution {
  // The streams the tree wrote to, over the invocation's own ones: every
  // line a command prints reaches the terminal with its control characters
  // escaped (TerminalStream). Declared before `root`, which points at them.
  std::unique_ptr<TerminalStream> out, err;
  std::unique_ptr<cli::Command> root;
  cli::Command* command = nullptr;  // the resolved command, or none
  Error error;
  // The command path the pre-run hook recorded in this run; none when the
  // hook did not run (help requests, errors before it).
  std::optional<std::string> recorded_command_path;
};

// Applies the program name, gives every action the shared refusal of blank
// values (refuseBlankValues), installs the help-or-reject actions and runs
// the tree.
Execution ExecuteC(const Invocation& inv);
// The same over a tree built by the caller (tests replace actions this way).
Execution ExecuteC(std::unique_ptr<cli::Command> root, const Invocation& inv);

}  // namespace drovan::commands
