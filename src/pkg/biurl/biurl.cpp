/*
 * Builds web link text from a base address and an object id. The BaseURL variants supply a base
 * that is only trimmed; join then passes it through LinkBase, which removes user information,
 * query and fragment, so a base may still carry them until a link is made. The four link builders
 * differ just in the section and suffix they hand to join. DirPath is separate and reads folder
 * names from JSON.
 */
#include "pkg/biurl/biurl.h"

#include <cstdlib>

#include "base/text/strings.h"
#include "base/url/url.h"

namespace drovan::pkg::biurl {

namespace {

std::string TrimBase(const std::string& s) { return text::TrimBaseURL(s); }

bool IsSchemeChar(char c, bool first) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return !first && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.');
}

// The length of "scheme://" at the start of s, or 0 when s has none.
size_t SchemePrefix(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && IsSchemeChar(s[i], i == 0)) ++i;
  if (i == 0 || s.substr(i, 3) != "://") return 0;
  return i + 3;
}

}  // namespace

std::string LinkBase(const std::string& base) {
  const std::string trimmed = text::TrimSpace(base);
  // The view points into trimmed, which must outlive it. The query is cut first, so that an "@" or
  // "/" inside it can't be taken for part of the authority.
  std::string_view s = trimmed;
  // Query and fragment.
  if (size_t cut = s.find_first_of("?#"); cut != std::string_view::npos) s = s.substr(0, cut);
  // User information: everything up to the last "@" of the authority.
  size_t authority = SchemePrefix(s);
  if (authority == 0 && s.substr(0, 2) == "//") authority = 2;
  size_t authorityEnd = s.find('/', authority);
  if (authorityEnd == std::string_view::npos) authorityEnd = s.size();
  std::string out(s);
  size_t at = s.substr(authority, authorityEnd - authority).rfind('@');
  if (at != std::string_view::npos) out.erase(authority, at + 1);
  return TrimBase(out);
}

std::string BaseURL(const std::function<std::string(const char*)>& getenv) {
  auto get = [&](const char* name) -> std::string {
    if (getenv) return getenv(name);
    const char* v = std::getenv(name);
    return v ? v : "";
  };
  std::string base = text::TrimSpace(get("KESTRUM_BASE_URL"));
  if (base.empty()) base = text::TrimSpace(get("CLIFETCH_BASE_URL"));
  return TrimBase(base);
}

std::string BaseURLFromIdentity(const std::string& identityBaseURL) { return TrimBase(identityBaseURL); }

std::string BaseURL(const clifetch::Client& handle) { return BaseURLFromIdentity(handle.EnvironmentIdentity().BaseURL); }

std::string join(const std::string& base, const std::string& section, const std::string& id,
                 const std::string& suffix) {
  std::string b = LinkBase(base);
  std::string i = text::TrimSpace(id);
  if (b.empty() || i.empty()) return "";
  // Only the id is escaped; section and suffix hold "/" of their own and go in as they are.
  std::string out = b + "/" + section + "/" + url::PathEscape(i);
  if (!suffix.empty()) out += "/" + suffix;
  return out;
}

std::string ETL(const std::string& base, const std::string& flowID) {
  return join(base, "data-flow", flowID, "details/datasets");
}
std::string ETLDir(const std::string& base, const std::string& dirID) {
  return join(base, "data-center/data-flow", dirID, "");
}
std::string Dataset(const std::string& base, const std::string& datasetID) {
  return join(base, "data-source", datasetID, "details/overview");
}
std::string DatasetDir(const std::string& base, const std::string& dirID) {
  return join(base, "data-center/data-sets", dirID, "");
}

std::string DirPath(const json::Value& dirPath) {
  if (!dirPath.is_array()) return "";
  std::string out;
  for (const auto& el : dirPath) {
    if (!el.is_object()) continue;
    auto it = el.find("dirName");
    if (it == el.end() || !it->is_string()) continue;
    std::string name = text::TrimSpace(it->get<std::string>());
    if (name.empty()) continue;
    // Testing out rather than the index means skipped elements leave no stray ">": names " A ", ""
    // and "B" give "A>B".
    if (!out.empty()) out += ">";
    out += name;
  }
  return out;
}

}  // namespace drovan::pkg::biurl
