#include "pkg/biurl/biurl.h"

#include <cstdlib>

#include "base/text/strings.h"
#include "base/text/url.h"

namespace drovan::pkg::biurl {

namespace {

std::string TrimBase(const std::string& s) { return text::TrimBaseURL(s); }

}  // namespace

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
  std::string b = TrimBase(base);
  std::string i = text::TrimSpace(id);
  if (b.empty() || i.empty()) return "";
  std::string out = b + "/" + section + "/" + text::PathEscape(i);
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
    if (!out.empty()) out += ">";
    out += name;
  }
  return out;
}

}  // namespace drovan::pkg::biurl
