#include "internal/commands/support/target_context.h"

#include <optional>

#include "base/text/strings.h"

namespace drovan::commands {

namespace {

using text::TrimSpace;

// --- URL reading, as Go's net/url.Parse accepts and splits an address. ---

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
int Unhex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}
bool IsAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

enum class Part { kHost, kZone, kOther };

// Characters allowed unescaped in a host (RFC 3986 sub-delims and the
// bracket and quote characters Go lets through).
bool HostByteAllowed(unsigned char c) {
  if (c >= 0x80 || IsAlnum(static_cast<char>(c))) return true;
  switch (c) {
    case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+': case ',':
    case ';': case '=': case ':': case '[': case ']': case '<': case '>': case '"':
    case '-': case '_': case '.': case '~':
      return true;
    default:
      return false;
  }
}

// Decodes %-escapes; nullopt where Go's unescape fails for this part.
std::optional<std::string> Unescape(std::string_view s, Part part) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    char c = s[i];
    if (c == '%') {
      if (i + 2 >= s.size() || !IsHex(s[i + 1]) || !IsHex(s[i + 2])) return std::nullopt;
      std::string_view esc = s.substr(i, 3);
      int v = Unhex(s[i + 1]) << 4 | Unhex(s[i + 2]);
      // In a host, escapes stand only for non-ASCII bytes (and "%25").
      if (part == Part::kHost && Unhex(s[i + 1]) < 8 && esc != "%25") return std::nullopt;
      if (part == Part::kZone && esc != "%25" && v != ' ' && !HostByteAllowed(static_cast<unsigned char>(v))) {
        return std::nullopt;
      }
      out.push_back(static_cast<char>(v));
      i += 3;
      continue;
    }
    if ((part == Part::kHost || part == Part::kZone) && !HostByteAllowed(static_cast<unsigned char>(c))) {
      return std::nullopt;
    }
    out.push_back(c);
    ++i;
  }
  return out;
}

bool ValidOptionalPort(std::string_view port) {
  if (port.empty()) return true;
  if (port[0] != ':') return false;
  for (char c : port.substr(1)) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::optional<std::string> ParseHost(std::string_view host) {
  if (!host.empty() && host[0] == '[') {
    size_t close = host.rfind(']');
    if (close == std::string_view::npos) return std::nullopt;
    if (!ValidOptionalPort(host.substr(close + 1))) return std::nullopt;
    size_t zone = host.substr(0, close).find("%25");
    if (zone != std::string_view::npos) {
      auto a = Unescape(host.substr(0, zone), Part::kHost);
      auto b = Unescape(host.substr(zone, close - zone), Part::kZone);
      auto c = Unescape(host.substr(close), Part::kHost);
      if (!a || !b || !c) return std::nullopt;
      return *a + *b + *c;
    }
  } else if (size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    if (!ValidOptionalPort(host.substr(colon))) return std::nullopt;
  }
  return Unescape(host, Part::kHost);
}

bool ValidUserinfo(std::string_view s) {
  for (char c : s) {
    if (IsAlnum(c)) continue;
    switch (c) {
      case '-': case '.': case '_': case ':': case '~': case '!': case '$': case '&': case '\'':
      case '(': case ')': case '*': case '+': case ',': case ';': case '=': case '%': case '@':
        continue;
      default:
        return false;
    }
  }
  return true;
}

std::optional<std::string> ParseAuthority(std::string_view authority) {
  size_t at = authority.rfind('@');
  auto host = ParseHost(at == std::string_view::npos ? authority : authority.substr(at + 1));
  if (!host || at == std::string_view::npos) return host;
  std::string_view userinfo = authority.substr(0, at);
  if (!ValidUserinfo(userinfo)) return std::nullopt;
  size_t colon = userinfo.find(':');
  if (colon == std::string_view::npos) {
    if (!Unescape(userinfo, Part::kOther)) return std::nullopt;
  } else if (!Unescape(userinfo.substr(0, colon), Part::kOther) ||
             !Unescape(userinfo.substr(colon + 1), Part::kOther)) {
    return std::nullopt;
  }
  return host;
}

struct SchemeHost {
  std::string scheme;
  std::string host;
};

// Scheme and host of an address; nullopt when it does not parse.
std::optional<SchemeHost> ParseURL(std::string_view raw) {
  std::string_view fragment;
  if (size_t hash = raw.find('#'); hash != std::string_view::npos) {
    fragment = raw.substr(hash + 1);
    raw = raw.substr(0, hash);
  }
  for (char c : raw) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return std::nullopt;
  }
  SchemeHost out;
  std::string_view rest = raw;
  for (size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) continue;
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
      if (i == 0) break;
      continue;
    }
    if (c == ':') {
      if (i == 0) return std::nullopt;  // missing protocol scheme
      out.scheme = std::string(raw.substr(0, i));
      for (char& s : out.scheme) {
        if (s >= 'A' && s <= 'Z') s = static_cast<char>(s - 'A' + 'a');
      }
      rest = raw.substr(i + 1);
    }
    break;
  }
  if (rest.size() >= 1 && rest.back() == '?' && rest.find('?') == rest.size() - 1) {
    rest.remove_suffix(1);
  } else if (size_t q = rest.find('?'); q != std::string_view::npos) {
    rest = rest.substr(0, q);  // the query is not checked
  }
  if (rest.empty() || rest[0] != '/') {
    if (out.scheme.empty()) {
      // A first segment holding ":" would read as a scheme.
      size_t slash = rest.find('/');
      if (rest.substr(0, slash).find(':') != std::string_view::npos) return std::nullopt;
    } else {
      return out;  // opaque form such as mailto:x, no host
    }
  }
  if (!out.scheme.empty() && rest.substr(0, 2) == "//") {
    std::string_view authority = rest.substr(2);
    size_t slash = authority.find('/');
    rest = slash == std::string_view::npos ? std::string_view() : authority.substr(slash);
    authority = authority.substr(0, slash);
    auto host = ParseAuthority(authority);
    if (!host) return std::nullopt;
    out.host = *host;
  }
  if (!Unescape(rest, Part::kOther)) return std::nullopt;
  if (!fragment.empty() && !Unescape(fragment, Part::kOther)) return std::nullopt;
  return out;
}

}  // namespace

MutationTarget mutationTargetOf(std::string kind, std::string binPath,
                                const std::function<std::string(const char*)>& getenv) {
  return MutationTarget{std::move(kind), std::move(binPath), getenv("KESTRUM_PROFILE"), getenv("KESTRUM_BASE_URL")};
}

std::string sanitizedBaseURL(std::string_view address) {
  auto u = ParseURL(address);
  if (!u || u->scheme.empty() || u->host.empty()) return "<configured>";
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
