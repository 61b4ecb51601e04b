/*
 * Walks a command tree from the leaves up and installs one shared fallback action, which later
 * decides from its argument list between help and an error.
 */
#include "pkg/cmdguard/cmdguard.h"

#include "base/text/strconv.h"

namespace drovan::pkg::cmdguard {
namespace {

Error helpOrReject(cli::Command& cmd, const std::vector<std::string>& args) {
  if (args.empty()) return cmd.Help();
  std::string text = "unknown command " + text::Quote(args[0]) + " for " + text::Quote(cmd.CommandPath());
  std::vector<std::string> suggestions = cmd.SuggestionsFor(args[0]);
  if (!suggestions.empty()) {
    text += "\n\nDid you mean this?";
    for (const std::string& s : suggestions) text += "\n\t" + s;
  }
  return Error::New(text + "\nRun '" + cmd.CommandPath() + " --help' for usage.");
}

}  // namespace

void RejectUnknownSubcommands(cli::Command& cmd) {
  for (const auto& child : cmd.Children()) RejectUnknownSubcommands(*child);
  // A command that has an action keeps it, so running this twice over a tree changes nothing more.
  if (cmd.HasSubCommands() && !cmd.action) cmd.action = helpOrReject;
}

}  // namespace drovan::pkg::cmdguard
