// Printers for the lines that point to a flow or a directory in the
// platform's web interface. Links come from pkg/biurl; a missing base
// address or id leaves the line out.
#pragma once

#include <functional>
#include <ostream>
#include <string>

#include "base/json/json.h"
#include "pkg/biurl/biurl.h"

namespace drovan::commands {

// "  链接: <flow link>" and "  路径: <directory path>", each only when
// non-empty. `record` is the platform flow record, or nullptr.
void printETLLocation(std::ostream& out, const std::string& base, const std::string& flowID,
                      const json::Value* record);
// The flow's directory path: the "dirPath" list as "A>B" when it names
// anything, else the trimmed "parentDirPath" text, else "".
std::string etlStoragePath(const json::Value* record);
// "  目录链接: <flow directory link>" when there is a link.
void printETLDirLink(std::ostream& out, const std::string& base, const std::string& dirID);
// The link of a directory of the tree type: dataset directories for
// "DATA_SET", flow directories for any other tree type.
std::string dirLink(const std::string& base, const std::string& treeType, const std::string& dirID);

// The web base address for printed links. When the command's client is the
// companion-client handle `Handle`, the base address of the handle's
// environment identity (`identityBaseURL` reads it from the handle);
// otherwise the address from the environment alone.
template <class Handle, class Client, class IdentityBaseURL>
std::string resourceLinkBase(const Client& client, const IdentityBaseURL& identityBaseURL,
                             const std::function<std::string(const char*)>& getenv = nullptr) {
  if (const Handle* handle = dynamic_cast<const Handle*>(&client)) {
    return pkg::biurl::BaseURLFromIdentity(identityBaseURL(*handle));
  }
  return pkg::biurl::BaseURL(getenv);
}

}  // namespace drovan::commands
