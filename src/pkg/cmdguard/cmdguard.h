// The help-or-reject action for parent commands.
#pragma once

#include "base/cli/cli.h"

namespace drovan::pkg::cmdguard {

// Gives every command of the subtree that has subcommands and no action of
// its own an action that prints its help when called without positional
// arguments and otherwise fails with an "unknown command" error that
// carries the framework's suggestions and a pointer to "--help".
void RejectUnknownSubcommands(cli::Command& cmd);

}  // namespace drovan::pkg::cmdguard
