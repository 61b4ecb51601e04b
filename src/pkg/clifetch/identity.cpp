// The environment identity of a companion-client handle.
#include <map>

#include "base/fsutil/fsutil.h"
#include "base/json/json.h"
#include "base/text/strings.h"
#include "pkg/clifetch/clifetch.h"
#include "pkg/kestrumconfig/kestrumconfig.h"

namespace drovan::pkg::clifetch {
namespace {

std::string TrimBase(std::string_view s) { return text::TrimBaseURL(s); }

// One profile object of the companion's configuration, as far as the
// identity reads it.
struct profileIdentity {
  std::string BaseURL;
  std::string Domain;
  bool IsDefault = false;
};

bool ReadText(const json::Value& obj, const char* key, std::string& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

// The "profiles" of the configuration file; empty when the file is missing,
// unreadable, of another shape, or has no profiles.
std::map<std::string, profileIdentity> ReadProfiles(const std::string& path) {
  Result<std::string> content = fsutil::ReadFile(path);
  if (!content.ok()) return {};
  Result<json::Value> doc = json::Parse(*content);
  if (!doc.ok() || !doc->is_object()) return {};
  auto profiles = doc->find("profiles");
  if (profiles == doc->end() || !profiles->is_object()) return {};
  std::map<std::string, profileIdentity> out;
  for (const auto& [name, p] : profiles->items()) {
    profileIdentity pi;
    if (!p.is_null()) {
      if (!p.is_object()) return {};
      if (!ReadText(p, "base_url", pi.BaseURL) || !ReadText(p, "domain", pi.Domain)) return {};
      if (auto d = p.find("is_default"); d != p.end() && !d->is_null()) {
        if (!d->is_boolean()) return {};
        pi.IsDefault = d->get<bool>();
      }
    }
    out[name] = std::move(pi);
  }
  return out;
}

}  // namespace

ExplicitIdentity explicitEnvironmentIdentity(const EnvLookup& env, bool external_counts) {
  auto get = [&](const char* name) { return text::TrimSpace(env(name)); };
  if (external_counts) {
    const bool oidc = !get("KESTRUM_OIDC_BASE_URL").empty() || !get("KESTRUM_OIDC_ACCESS_TOKEN").empty();
    // Of the token and user variables only whether they are set is used.
    const bool oauth2 = !get("KESTRUM_OAUTH2_BASE_URL").empty() || !get("KESTRUM_OAUTH2_ACCESS_TOKEN").empty() ||
                        !get("KESTRUM_OAUTH2_UID").empty() || !get("KESTRUM_OAUTH2_LOGIN_ID").empty();
    if (oidc && oauth2) return {{}, true};
    if (oauth2) return {{"external-oauth2", TrimBase(get("KESTRUM_OAUTH2_BASE_URL")), ""}, true};
    if (oidc) return {{"external-oidc", TrimBase(get("KESTRUM_OIDC_BASE_URL")), ""}, true};
  }
  std::string base = get("KESTRUM_BASE_URL");
  if (base.empty()) base = get("CLIFETCH_BASE_URL");
  if (base.empty()) return {};
  return {{get("KESTRUM_PROFILE"), TrimBase(base), ""}, true};
}

std::string effectiveEnvForGOOS(const std::vector<std::string>& extra_env, const EnvLookup& own,
                                std::string_view name, std::string_view goos) {
  const bool fold = goos == "windows";
  for (auto it = extra_env.rbegin(); it != extra_env.rend(); ++it) {
    size_t eq = it->find('=');
    if (eq == std::string::npos) continue;
    std::string_view entry_name(it->data(), eq);
    if (fold ? text::ToUpper(entry_name) == text::ToUpper(name) : entry_name == name) return it->substr(eq + 1);
  }
  return own(name);
}

std::string Client::effectiveEnv(std::string_view name) const {
  return effectiveEnvForGOOS(
      cfg_.extraEnv, [this](std::string_view n) { return host_.LookupEnv(n).value_or(""); },
      name, "linux");
}

EnvironmentIdentity Client::EnvironmentIdentity() const {
  const EnvLookup env = [this](std::string_view name) { return effectiveEnv(name); };
  std::string profile = text::TrimSpace(env("KESTRUM_PROFILE"));
  const bool lite = Kind() == kKindKestrumLite;
  if (ExplicitIdentity ex = explicitEnvironmentIdentity(env, !lite); ex.determined) return ex.identity;
  if (!lite) {
    std::string path = kestrumconfig::ConfigFilePath(env);
    std::map<std::string, profileIdentity> profiles = path.empty() ? decltype(profiles){} : ReadProfiles(path);
    if (!profiles.empty()) {
      if (profile.empty()) {
        profile = kestrumconfig::SelectedProfileName(profiles, "", [](const profileIdentity& p) { return p.IsDefault; });
      }
      if (auto it = profiles.find(profile); it != profiles.end()) {
        return {profile, TrimBase(it->second.BaseURL), text::TrimSpace(it->second.Domain)};
      }
    }
  }
  return {profile, "", ""};
}

}  // namespace drovan::pkg::clifetch
