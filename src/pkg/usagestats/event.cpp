/*
 * Turns one command run into a statistics event and hands it to the background sender. Observe
 * drives the work: it checks the command, loads the configuration, checks the switch, then fills
 * in the service domain, the masked trial account and the user name, and last the installation id
 * and session. The domain has to come before the trial account, whose rules take it as input. When
 * external sign-in variables are set, the configured profile is left out of the event, and an
 * event without a domain is dropped.
 */
#include <array>
#include <cstdlib>

#include "base/text/strings.h"
#include "base/text/utf8.h"
#include "base/url/url.h"
#include "pkg/usagestats/internal.h"

namespace drovan::pkg::usagestats {

namespace {

// The result points into cfg.Profiles, so it must not outlive cfg; it is null when the selected
// name has no entry.
const profileConfig* chosenProfile(const configFile& cfg, std::string_view profile) {
  auto it = cfg.Profiles.find(selectedProfileName(cfg, profile));
  return it == cfg.Profiles.end() ? nullptr : &it->second;
}

// Both trial rules apply only to a profile of the public cloud, addressed
// as such.
bool onPublicCloud(std::string_view baseURL, std::string_view serviceDomain) {
  std::string host = settings.publicCloudHost;
  // An empty host setting has to fail here, or two empty hosts would count as a match. The service
  // domain is compared as a bare host, so a full URL in it does not match.
  return !host.empty() && Hostname(baseURL) == host && text::ToLower(text::TrimSpace(serviceDomain)) == host;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

struct CategoryRow {
  std::string_view category;
  std::array<std::string_view, 4> keywords;  // empty entries unused
};

// Tested in order; the first row with a keyword inside the lower-cased text wins.
constexpr CategoryRow kErrorCategories[] = {
    {"auth", {"auth", "认证", "token", "unauthorized"}},
    {"validation", {"validation", "校验"}},
    {"network", {"timeout", "connection", "network", "no such host"}},
    {"backend", {"api", "backend", "task", "后端"}},
    {"local_io", {"open ", "read ", "write ", "stat "}},
};

}  // namespace

GetenvFunc getenvHook = [](const char* name) -> const char* { return std::getenv(name); };

bool EffectiveEnabled() {
  std::string v = text::ToLower(text::TrimSpace(Getenv("KESTRUM_USAGE_STATS")));
  return !(v == "0" || v == "no" || v == "off" || v == "false");
}

// Either variable alone puts this sign-in in force, but the base URL is passed on only together
// with a token. A base URL without a token gives {true, ""}: the profile is still overridden, yet
// no host is known.
externalAuth externalOIDCBaseURL() {
  std::string base = text::TrimBaseURL(Getenv("KESTRUM_OIDC_BASE_URL"));
  bool token = !text::TrimSpace(Getenv("KESTRUM_OIDC_ACCESS_TOKEN")).empty();
  if (base.empty() && !token) return {};
  return {true, token ? base : ""};
}

externalAuth externalAuthBaseURL() {
  externalAuth oidc = externalOIDCBaseURL();
  std::string base = text::TrimBaseURL(Getenv("KESTRUM_OAUTH2_BASE_URL"));
  bool token = !text::TrimSpace(Getenv("KESTRUM_OAUTH2_ACCESS_TOKEN")).empty();
  bool uid = !text::TrimSpace(Getenv("KESTRUM_OAUTH2_UID")).empty();
  bool login = !text::TrimSpace(Getenv("KESTRUM_OAUTH2_LOGIN_ID")).empty();
  bool oauth2 = !base.empty() || token || uid || login;
  // With both kinds of sign-in present the host is ambiguous, so none is reported; Observe then
  // finds no domain and drops the event.
  if (oidc.inForce && oauth2) return {true, ""};
  if (oidc.inForce) return oidc;
  if (!oauth2) return {};
  // The base URL counts only for a complete set: base, token and one of uid or login id. A lone
  // uid gives {true, ""}.
  return {true, (!base.empty() && token && (uid || login)) ? base : ""};
}

std::string Hostname(std::string_view text) {
  std::string t = text::TrimSpace(text);
  if (t.empty()) return "";
  if (t.find("://") == std::string::npos) t = "https://" + t;
  Result<url::URL> u = url::ParseURL(t);
  if (!u.ok()) return "";
  std::string host = text::ToLower(u->Hostname());
  if (host.empty() || host.find_first_of("/?#@") != std::string::npos) return "";
  return host;
}

std::string currentServiceDomain(const configFile& cfg, std::string_view profile) {
  externalAuth ext = externalAuthBaseURL();
  // Returns even when the host is empty: falling through to the profile would name an environment
  // that the external sign-in has overridden.
  if (ext.inForce) return Hostname(ext.baseURL);
  if (const profileConfig* p = chosenProfile(cfg, profile)) {
    std::string host = Hostname(p->BaseURL);
    if (!host.empty()) return host;
  }
  return Hostname(Getenv("KESTRUM_BASE_URL"));
}

// A personal token profile supplies a number that was stored already masked; for other methods the
// mask is computed from the login id. Under an external sign-in the profile does not describe the
// user, so the result is empty.
std::string currentTrialAccountMasked(const configFile& cfg, std::string_view profile,
                                      std::string_view serviceDomain) {
  if (externalAuthBaseURL().inForce) return "";
  const profileConfig* p = chosenProfile(cfg, profile);
  if (p == nullptr) return "";
  if (p->AuthMethod == "personal_token") {
    return trialAccountMaskedForPATProfile(p->BaseURL, p->AuthMethod, p->UsageStatsTrialAccountMasked,
                                           serviceDomain);
  }
  return trialAccountMaskedForProfile(p->BaseURL, p->Domain, p->LoginID, serviceDomain);
}

std::string trialAccountMaskedForProfile(std::string_view baseURL, std::string_view domain,
                                         std::string_view loginID, std::string_view serviceDomain) {
  if (!onPublicCloud(baseURL, serviceDomain)) return "";
  std::string prefix = settings.trialDomainPrefix;
  // rfind with position 0 is a starts-with test. An empty prefix would match every domain, so it
  // is refused first.
  if (prefix.empty() || text::ToLower(text::TrimSpace(domain)).rfind(prefix, 0) != 0) return "";
  return maskMainlandMobile(loginID);
}

std::string trialAccountMaskedForPATProfile(std::string_view baseURL, std::string_view authMethod,
                                            std::string_view stored, std::string_view serviceDomain) {
  if (authMethod != "personal_token" || !onPublicCloud(baseURL, serviceDomain)) return "";
  // The stored text comes from a file, so its shape is checked before it is passed on; a full,
  // unmasked number is rejected here.
  if (!isMaskedMainlandMobile(stored)) return "";
  return text::TrimSpace(stored);
}

bool isMaskedMainlandMobile(std::string_view s) {
  std::string t = text::TrimSpace(s);
  if (t.size() != 11 || t.compare(3, 4, "****") != 0) return false;
  // Positions 3 to 6 hold the asterisks checked above; the other seven must be digits.
  for (size_t i : {0, 1, 2, 7, 8, 9, 10})
    if (!isDigit(t[i])) return false;
  return true;
}

// Keeps the first three and last four of exactly eleven digits: "12345678901" becomes
// "123****8901". Other input, such as a number with a country prefix, gives an empty string and
// never the raw text.
std::string maskMainlandMobile(std::string_view s) {
  std::string t = text::TrimSpace(s);
  if (t.size() != 11) return "";
  for (char c : t)
    if (!isDigit(c)) return "";
  return t.substr(0, 3) + "****" + t.substr(7);
}

std::string currentUserName(const configFile& cfg, std::string_view profile) {
  const profileConfig* p = chosenProfile(cfg, profile);
  return p == nullptr ? "" : NormalizeUserName(p->UsageStatsUserName);
}

std::string Getenv(const char* name) {
  const char* v = getenvHook(name);
  return v != nullptr ? v : "";
}

std::string NormalizeUserName(std::string_view name) {
  std::string t = text::TrimSpace(name);
  // The second trim is needed because the cut can fall just after a space inside the name.
  return text::TrimSpace(std::string_view(t).substr(0, text::RuneOffset(t, 100)));
}

// Row order decides between several matches: "api timeout" holds keywords of both "network" and
// "backend" and is reported as "network".
std::string ErrorCategory(const Error& err) {
  if (!err) return "none";
  std::string text = text::ToLower(err.Text());
  for (const CategoryRow& row : kErrorCategories) {
    for (std::string_view k : row.keywords) {
      // Unused slots are empty views, and find("") succeeds at position 0, so without the first
      // test a short row would match any text.
      if (!k.empty() && text.find(k) != std::string::npos) return std::string(row.category);
    }
  }
  return "unknown";
}

void Observe(Event event) {
  try {
    if (text::TrimSpace(event.Command).empty()) return;
    Result<configFile> cfg = loadConfig();
    if (!cfg.ok()) return;
    if (!EffectiveEnabled()) return;

    std::string profile = text::TrimSpace(event.ProfileName);
    if (profile.empty()) profile = Getenv("KESTRUM_PROFILE");

    externalAuth ext = externalAuthBaseURL();
    // An external sign-in overwrites even values the caller supplied, since they could belong to
    // the profile. Otherwise the caller's values win and only blank ones are filled in.
    if (ext.inForce) {
      event.ServiceDomain = Hostname(ext.baseURL);
      event.TrialAccount.clear();
      event.UserName.clear();
    } else {
      if (text::TrimSpace(event.ServiceDomain).empty()) event.ServiceDomain = currentServiceDomain(*cfg, profile);
      if (text::TrimSpace(event.TrialAccount).empty()) {
        event.TrialAccount = currentTrialAccountMasked(*cfg, profile, event.ServiceDomain);
      }
      if (text::TrimSpace(event.UserName).empty()) event.UserName = currentUserName(*cfg, profile);
    }
    if (text::TrimSpace(event.ServiceDomain).empty()) return;

    // Asked for only once the domain is known, so a dropped event does not touch the installation
    // id or session.
    usageState state = ensureUsageStatsState(*cfg);
    if (!state.ok) return;
    event.AnonymousID = state.anonymousID;
    event.SessionID = state.sessionID;
    sendBestEffort(event);
  } catch (...) {
    // Statistics never disturb the command: any failure drops the event.
  }
}

}  // namespace drovan::pkg::usagestats
