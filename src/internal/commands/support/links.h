// Printers for the lines that point to a flow or a directory in the
// platform's web interface.
#pragma once

#include <ostream>
#include <string>
#include <string_view>

#include "base/json/json.h"

namespace drovan::commands {

// The platform web-link builders the printers use. Each returns "" when the
// base address or the id is missing.
class LinkBuilder {
 public:
  virtual ~LinkBuilder() = default;
  virtual std::string ETL(std::string_view base, std::string_view flowID) const = 0;
  virtual std::string ETLDir(std::string_view base, std::string_view dirID) const = 0;
  virtual std::string DatasetDir(std::string_view base, std::string_view dirID) const = 0;
  // A flow record's "dirPath" list as display text ("A>B"), "" when empty.
  virtual std::string DirPath(const json::Value& dirPath) const = 0;
};

// "  链接: <flow link>" and "  路径: <directory path>", each only when
// non-empty. `record` is the platform flow record, or nullptr.
void printETLLocation(std::ostream& out, const LinkBuilder& links, std::string_view base, std::string_view flowID,
                      const json::Value* record);
// The flow's directory path: DirPath of "dirPath" when non-empty, else the
// trimmed "parentDirPath" text, else "".
std::string etlStoragePath(const LinkBuilder& links, const json::Value* record);
// "  目录链接: <directory link>" when the link is non-empty.
void printETLDirLink(std::ostream& out, const LinkBuilder& links, std::string_view base, std::string_view dirID);
// The link of a directory of the tree type: dataset directories for
// "DATA_SET", flow directories for any other tree type.
std::string dirLink(const LinkBuilder& links, std::string_view base, std::string_view treeType,
                    std::string_view dirID);

// The web base address for printed links: the handle's own when the
// command's client is the companion-client handle `Handle`, else what
// `links.BaseURL(nullptr)` finds in the environment. `Links` offers
// BaseURL(const Handle*).
template <class Handle, class Client, class Links>
std::string resourceLinkBase(const Client& client, const Links& links) {
  return links.BaseURL(dynamic_cast<const Handle*>(&client));
}

}  // namespace drovan::commands
