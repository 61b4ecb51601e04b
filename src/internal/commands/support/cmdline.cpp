/*
 * Tests and quotes the words that go into commands: blank arguments are refused, platform ids are
 * tested before use, and printed words are quoted for the shell. The character tests at the top
 * serve both the id check and the quoting. The id check accepts a narrower set, so a plain id
 * passes through shellWord unquoted. Both checks report success as an empty Error.
 */
#include "internal/commands/support/cmdline.h"

#include <algorithm>
#include <sstream>

#include "base/text/strconv.h"
#include "base/text/strings.h"

namespace drovan::commands {
namespace {

bool isASCIIAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

bool isPlainWordByte(char c) { return isASCIIAlnum(c) || std::string_view("-_./:=@,+").find(c) != std::string_view::npos; }

constexpr size_t kMaxPlainIDBytes = 128;

// The names of the positional arguments in a use line ("edit <etl_id>",
// "move <etl_id> [etl_id...] --dir-id <parent_dir_id>"): the words after
// the command's name up to the first flag, without brackets and dots.
std::vector<std::string> argumentNames(const std::string& use) {
  std::vector<std::string> names;
  std::istringstream words(use);
  std::string w;
  words >> w;  // the command's name
  while (words >> w) {
    // Stopping here keeps flag values out: "move <etl_id> [etl_id...] --dir-id <parent_dir_id>"
    // gives "<etl_id>" twice and never "<parent_dir_id>".
    if (w.rfind("-", 0) == 0) break;
    std::string name;
    for (char c : w)
      if (c != '<' && c != '>' && c != '[' && c != ']' && c != '.') name += c;
    if (!name.empty()) names.push_back("<" + name + ">");
  }
  return names;
}

}  // namespace

std::string shellWord(std::string_view value) {
  // Empty text starts as not plain, because an unquoted empty word would vanish from the command
  // line.
  bool plain = !value.empty();
  for (char c : value) plain = plain && isPlainWordByte(c);
  if (plain) return std::string(value);
  std::string out = "'";
  for (char c : value) {
    if (c == '\'') {
      // Single quotes allow no escapes inside, so the quote is closed, an escaped one added and a
      // new one opened: a'b becomes 'a'\''b'.
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

bool isPlainID(std::string_view id) {
  // The first-character rule keeps out "..", which would climb a path, and "-x", which a command
  // would read as a flag.
  if (id.empty() || id.size() > kMaxPlainIDBytes || !isASCIIAlnum(id.front())) return false;
  for (char c : id)
    if (!isASCIIAlnum(c) && c != '-' && c != '_' && c != '.') return false;
  return true;
}

Error checkPlatformID(std::string_view what, std::string_view id, std::string_view advice) {
  if (isPlainID(id)) return {};
  return Error::New("平台返回的" + std::string(what) + " 不是有效的 ID: " + text::Quote(id) +
                    "（有效的 ID 只含字母、数字和 - _ .，以字母或数字开头，最长 " + std::to_string(kMaxPlainIDBytes) +
                    " 字节；它会被用作路径和命令参数，因此不予使用）；" + std::string(advice));
}

Error refuseBlankValues(cli::Command& cmd, const std::vector<std::string>& args) {
  if (cmd.args) {
    const std::vector<std::string> names = argumentNames(cmd.use);
    for (size_t i = 0; i < args.size(); ++i) {
      if (!text::TrimSpace(args[i]).empty()) continue;
      // Arguments beyond the named ones take the last name, as repeated ones do: with two names,
      // the fifth argument (i = 4) uses names[1].
      std::string name = names.empty() ? "" : " " + names[std::min(i, names.size() - 1)];
      std::string which = args.size() > 1 ? "第 " + std::to_string(i + 1) + " 个参数" : "参数";
      return Error::New(which + name + " 不能为空或只含空白（收到 " + text::Quote(args[i]) + "）");
    }
  }
  for (const cli::Flag* flag : cmd.Flags().Sorted()) {
    if (!flag->required || flag->type != cli::FlagType::kString) continue;
    if (!text::TrimSpace(flag->string_value).empty()) continue;
    return Error::New("--" + flag->name + " 不能为空或只含空白（收到 " + text::Quote(flag->string_value) + "）");
  }
  return {};
}

}  // namespace drovan::commands
