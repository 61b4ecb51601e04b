#include "internal/commands/support/links.h"

#include "internal/commands/support/trim.h"

namespace drovan::commands {

void printETLLocation(std::ostream& out, const LinkBuilder& links, std::string_view base, std::string_view flowID,
                      const json::Value* record) {
  std::string link = links.ETL(base, flowID);
  if (!link.empty()) out << "  链接: " << link << "\n";
  std::string path = etlStoragePath(links, record);
  if (!path.empty()) out << "  路径: " << path << "\n";
}

std::string etlStoragePath(const LinkBuilder& links, const json::Value* record) {
  if (record == nullptr || !record->is_object()) return "";
  auto dirPath = record->find("dirPath");
  std::string path = links.DirPath(dirPath == record->end() ? json::Value() : *dirPath);
  if (!path.empty()) return path;
  auto parent = record->find("parentDirPath");
  if (parent != record->end() && parent->is_string()) {
    return std::string(detail::TrimSpace(parent->get_ref<const std::string&>()));
  }
  return "";
}

void printETLDirLink(std::ostream& out, const LinkBuilder& links, std::string_view base, std::string_view dirID) {
  std::string link = links.ETLDir(base, dirID);
  if (!link.empty()) out << "  目录链接: " << link << "\n";
}

std::string dirLink(const LinkBuilder& links, std::string_view base, std::string_view treeType,
                    std::string_view dirID) {
  if (treeType == "DATA_SET") return links.DatasetDir(base, dirID);
  return links.ETLDir(base, dirID);
}

}  // namespace drovan::commands
