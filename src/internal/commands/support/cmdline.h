// Values on command lines: blank values that no command takes, the words of
// the commands that hints print, and the ids that the platform hands back
// for this program to put into paths and printed commands.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/cli/cli.h"
#include "base/errors/errors.h"

namespace drovan::commands {

// `value` as one word of a POSIX shell command line, so that a printed
// command runs as shown when pasted: a plain word (ASCII letters, digits and
// - _ . / : = @ , +) stays as it is; anything else, the empty text included,
// is put in single quotes, each ' written as '\''.
std::string shellWord(std::string_view value);

// Whether `id` is a plain id: at most 128 bytes of ASCII letters, digits,
// "-", "_" and ".", beginning with a letter or a digit.
bool isPlainID(std::string_view id);

// Nothing for a plain id. Otherwise the error "平台返回的<what> 不是有效的 ID:
// <id quoted>（…）；<advice>", which says what came back and what to do.
Error checkPlatformID(std::string_view what, std::string_view id, std::string_view advice);

// Refuses, before the command's action runs, a blank value (empty or only
// white space) where the command needs one: any positional argument of a
// command that takes positional arguments (`args` rule set), named after
// its use line ("<etl_id>"), and any required text flag. Nothing otherwise.
Error refuseBlankValues(cli::Command& cmd, const std::vector<std::string>& args);

}  // namespace drovan::commands
