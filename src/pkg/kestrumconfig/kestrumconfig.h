// Where the companion client keeps its configuration file, and which of its
// profiles counts as the chosen one. The environment identity of a
// companion-client handle and the usage statistics both read the file; they
// find it and choose a profile by these rules alone.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/text/strings.h"

namespace drovan::pkg::kestrumconfig {

// The value of an environment variable, "" when unset.
using Getenv = std::function<std::string(std::string_view name)>;

// The configuration directory, the first that applies: KESTRUM_CONFIG_DIR
// trimmed and cleaned (a relative value stays relative); XDG_CONFIG_HOME
// when it is an absolute path, joined with "kestrum"; HOME when it is an
// absolute path, joined with ".config/kestrum". Otherwise "": no directory
// is guessed relative to wherever the program runs.
std::string ConfigDir(const Getenv& getenv);
// ConfigDir + "/config.json", or "" without a directory.
std::string ConfigFilePath(const Getenv& getenv);

// The chosen profile of `profiles` (a map from profile name, in byte order):
// `name` trimmed when that is non-empty, whether or not such a profile
// exists; else the first profile, in name order, that `isDefault` marks;
// else "default" when a profile has that name; else the smallest name; with
// no profiles at all "default".
template <class Profiles, class IsDefault>
std::string SelectedProfileName(const Profiles& profiles, std::string_view name, IsDefault isDefault) {
  std::string trimmed = text::TrimSpace(name);
  if (!trimmed.empty()) return trimmed;
  for (const auto& [n, p] : profiles)
    if (isDefault(p)) return n;
  if (profiles.empty() || profiles.count("default") != 0) return "default";
  return profiles.begin()->first;
}

}  // namespace drovan::pkg::kestrumconfig
