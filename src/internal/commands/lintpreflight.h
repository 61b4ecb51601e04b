// The lint of a prepared export that preview and save run before they send
// anything.
#pragma once

#include <ostream>
#include <string>

#include "base/errors/errors.h"
#include "base/json/json.h"

namespace drovan::commands {

// Lints `doc`; with findings, writes them to `sink` under the heading
// "<label>前静态检查提示：" with a count line. Fails when there are errors.
Error runLocalLintPreflight(const std::string& label, const json::Value& doc, std::ostream& sink);

}  // namespace drovan::commands
