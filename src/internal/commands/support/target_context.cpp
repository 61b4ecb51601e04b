/*
 * Writes the line that names the environment a command is about to change, and the notice for a
 * newly reserved flow. mutationTargetOf captures the client's kind, path and two environment
 * variables once, and writeMutationTargetContext then chooses the form of the line by kind alone.
 * Addresses and paths are shortened before they are printed.
 */
#include "internal/commands/support/target_context.h"

#include "base/text/strings.h"
#include "base/url/url.h"

namespace drovan::commands {

namespace {

using text::TrimSpace;

}  // namespace

MutationTarget mutationTargetOf(std::string kind, std::string binPath,
                                const std::function<std::string(const char*)>& getenv) {
  // `getenv` must be callable, since an empty std::function throws here, and it must return "" for
  // an unset variable.
  return MutationTarget{std::move(kind), std::move(binPath), getenv("KESTRUM_PROFILE"), getenv("KESTRUM_BASE_URL")};
}

std::string sanitizedBaseURL(std::string_view address) {
  auto u = url::ParseURL(address);
  // An address without a scheme, such as "example/path", has no host to show, so the fixed text
  // stands in and the raw address is not printed.
  if (!u.ok() || u->scheme.empty() || u->host.empty()) return "<configured>";
  return u->scheme + "://" + u->host;
}

std::string cliDisplayName(std::string_view path) {
  std::string p(TrimSpace(path));
  for (char& c : p) {
    if (c == '\\') c = '/';
  }
  // The last element, as Go's path.Base gives it.
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  if (p.empty()) return ".";
  if (p == "/") return "/";
  size_t slash = p.rfind('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

void writeLiteTargetContext(std::ostream& out, std::string_view label, std::string_view baseURL) {
  // Blank is handled here because sanitizedBaseURL would show an unset address as "<configured>".
  const std::string base = TrimSpace(baseURL);
  out << "目标环境: " << label << " KESTRUM_BASE_URL=";
  if (base.empty()) out << "<未设置>\n";
  else out << sanitizedBaseURL(base) << "\n";
}

void writeMutationTargetContext(std::ostream& out, const MutationTarget& target) {
  if (target.kind == "kestrum") {
    const std::string profile = TrimSpace(target.profile);
    if (!profile.empty()) out << "目标环境: kestrum KESTRUM_PROFILE=" << profile << "\n";
    else out << "目标环境: kestrum 当前默认 profile（未设置 KESTRUM_PROFILE）\n";
  } else if (target.kind == "kestrum-lite") {
    writeLiteTargetContext(out, "kestrum-lite", target.baseURL);
  } else {
    out << "目标环境: 自定义 CLI=" << cliDisplayName(target.binPath) << "（目标环境由该 CLI 决定）\n";
  }
}

void printCreateLifecycleNotice(std::ostream& out, std::string_view flowID) {
  out << "\n"
      << "新 ETL 本地工作区已初始化:\n"
      << "  dataFlowId 已申请: " << flowID << "\n"
      << "  服务端状态: 尚未持久化；首次 drovan save 成功后，服务端 get/edit/move 才可查询或操作该 ETL\n";
}

}  // namespace drovan::commands
