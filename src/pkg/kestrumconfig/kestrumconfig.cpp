/*
 * Works out the configuration path from environment values read through the function passed in,
 * with an empty text when none of them gives a directory.
 */
#include "pkg/kestrumconfig/kestrumconfig.h"

#include "base/fsutil/fsutil.h"

namespace drovan::pkg::kestrumconfig {

std::string ConfigDir(const Getenv& getenv) {
  std::string own = text::TrimSpace(getenv("KESTRUM_CONFIG_DIR"));
  if (!own.empty()) return fsutil::Clean(own);
  std::string xdg = getenv("XDG_CONFIG_HOME");
  // A relative value is passed over and the search goes on with HOME.
  if (!xdg.empty() && xdg[0] == '/') return fsutil::Clean(xdg + "/kestrum");
  std::string home = getenv("HOME");
  if (!home.empty() && home[0] == '/') return fsutil::Clean(home + "/.config/kestrum");
  return "";
}

std::string ConfigFilePath(const Getenv& getenv) {
  std::string dir = ConfigDir(getenv);
  if (dir.empty()) return "";
  // The root already ends in a slash, so plain joining would give "//config.json".
  return dir == "/" ? "/config.json" : dir + "/config.json";
}

}  // namespace drovan::pkg::kestrumconfig
