// The README's command table must name the same commands and flags as the
// command tree that `drovan --help` and each command's `--help` print.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "internal/commands/commands.h"

namespace drovan {
namespace {

std::string ReadReadme() {
  std::ifstream in(std::string(DROVAN_SOURCE_DIR) + "/README.md", std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Command name → its flags, from the rows "| `name ...` | ... | `--a`, `--b` |"
// of the section "## Commands".
std::map<std::string, std::set<std::string>> ReadmeTable(const std::string& readme) {
  std::map<std::string, std::set<std::string>> table;
  size_t begin = readme.find("\n## Commands\n");
  if (begin == std::string::npos) return table;
  size_t end = readme.find("\n## ", begin + 1);
  std::istringstream lines(readme.substr(begin, end - begin));
  const std::regex row(R"(^\| `([a-z0-9-]+)[^`]*`[^|]*\|[^|]*\|([^|]*)\|\s*$)");
  const std::regex flag("`--([a-z0-9-]+)`");
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (!std::regex_match(line, m, row)) continue;
    std::set<std::string>& flags = table[m[1]];
    const std::string cell = m[2];
    for (auto it = std::sregex_iterator(cell.begin(), cell.end(), flag); it != std::sregex_iterator(); ++it)
      flags.insert((*it)[1]);
  }
  return table;
}

TEST(Readme, CommandTableMatchesTheCommandTree) {
  auto table = ReadmeTable(ReadReadme());
  ASSERT_FALSE(table.empty()) << "README.md has no command table under \"## Commands\"";

  auto root = commands::NewRootCommand();
  std::set<std::string> tree;
  for (cli::Command* cmd : root->Commands()) {
    tree.insert(cmd->Name());
    std::set<std::string> flags;
    for (cli::Flag* f : cmd->LocalFlags().Sorted())
      if (!f->hidden && f->name != "help") flags.insert(f->name);
    auto it = table.find(cmd->Name());
    if (it == table.end()) {
      ADD_FAILURE() << "README.md does not list the command " << cmd->Name();
      continue;
    }
    EXPECT_EQ(it->second, flags) << "flags of " << cmd->Name();
  }
  // help and completion are added by the command framework when it runs.
  for (const auto& [name, flags] : table) {
    if (name == "help" || name == "completion") continue;
    EXPECT_TRUE(tree.count(name)) << "README.md lists " << name << ", which the program lacks";
  }
}

}  // namespace
}  // namespace drovan
