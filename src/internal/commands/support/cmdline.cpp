#include "internal/commands/support/cmdline.h"

#include "base/text/strconv.h"
#include "base/text/strings.h"

namespace drovan::commands {
namespace {

bool isASCIIAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

bool isPlainWordByte(char c) { return isASCIIAlnum(c) || std::string_view("-_./:=@,+").find(c) != std::string_view::npos; }

constexpr size_t kMaxPlainIDBytes = 128;

}  // namespace

std::string shellWord(std::string_view value) {
  bool plain = !value.empty();
  for (char c : value) plain = plain && isPlainWordByte(c);
  if (plain) return std::string(value);
  std::string out = "'";
  for (char c : value) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

bool isPlainID(std::string_view id) {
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

}  // namespace drovan::commands
