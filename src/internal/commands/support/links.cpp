/*
 * Prints the link and path lines for flows and directories, leaving out a line whose text comes
 * back empty. The path is read from the flow record by etlStoragePath, which tolerates a null or
 * non-object record, so callers need not check it first.
 */
#include "internal/commands/support/links.h"

#include "base/text/strings.h"

namespace drovan::commands {

void printETLLocation(std::ostream& out, const std::string& base, const std::string& flowID,
                      const json::Value* record) {
  std::string link = pkg::biurl::ETL(base, flowID);
  if (!link.empty()) out << "  链接: " << link << "\n";
  std::string path = etlStoragePath(record);
  if (!path.empty()) out << "  路径: " << path << "\n";
}

std::string etlStoragePath(const json::Value* record) {
  if (record == nullptr || !record->is_object()) return "";
  auto dirPath = record->find("dirPath");
  // A "dirPath" that is present but yields no text does not end the search; "parentDirPath" is
  // still tried.
  if (dirPath != record->end()) {
    std::string path = pkg::biurl::DirPath(*dirPath);
    if (!path.empty()) return path;
  }
  auto parent = record->find("parentDirPath");
  // The kind is tested first because get_ref to a string fails on any other kind.
  if (parent != record->end() && parent->is_string()) {
    return text::TrimSpace(parent->get_ref<const std::string&>());
  }
  return "";
}

void printETLDirLink(std::ostream& out, const std::string& base, const std::string& dirID) {
  std::string link = pkg::biurl::ETLDir(base, dirID);
  if (!link.empty()) out << "  目录链接: " << link << "\n";
}

std::string dirLink(const std::string& base, const std::string& treeType, const std::string& dirID) {
  if (treeType == "DATA_SET") return pkg::biurl::DatasetDir(base, dirID);
  return pkg::biurl::ETLDir(base, dirID);
}

}  // namespace drovan::commands
