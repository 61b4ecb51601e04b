// Internals of the usage statistics, shared by the package's files and its
// tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "base/errors/errors.h"
#include "pkg/usagestats/usagestats.h"

namespace drovan::pkg::usagestats {

// Seams. They are plain function pointers, so nothing of them is destroyed
// at exit while an abandoned send may still be running; set them before any
// event is observed.
using NowFunc = int64_t (*)();                         // Unix seconds
using GetenvFunc = const char* (*)(const char* name);  // nullptr when unset
using RandomFunc = Error (*)(unsigned char* out, size_t n);
using SendFunc = void (*)(const std::string& endpoint, const std::string& measurementID,
                          const std::string& apiSecret, const Event& event);
extern NowFunc nowHook;        // default: the system clock
extern GetenvFunc getenvHook;  // default: the process environment
extern RandomFunc randomHook;  // default: OpenSSL's secure random source
extern SendFunc sendHook;      // default: sendToGA

// Build-time settings (empty by default: no request is made, no trial
// account is derived). None of them is ever printed or logged.
struct Settings {
  const char* collectEndpoint;
  const char* measurementID;
  const char* apiSecret;
  const char* publicCloudHost;    // lower case
  const char* trialDomainPrefix;  // lower case
};
extern Settings settings;

// The collection URL: the endpoint setting, with the path "/mp/collect"
// when the setting names only the host.
std::string collectURL(std::string_view endpoint);

struct profileConfig {
  std::string Name;
  std::string BaseURL;
  std::string Domain;
  std::string LoginID;
  std::string AuthMethod;
  std::string UsageStatsTrialAccountMasked;
  std::string UsageStatsUserName;
  bool IsDefault = false;
};

struct usageStatsConfig {
  std::string AnonymousID;
  int64_t SessionID = 0;
  int64_t SessionUpdatedAt = 0;
};

struct configFile {
  std::map<std::string, std::string> raw;  // top-level member -> JSON text as read
  std::map<std::string, profileConfig> Profiles;
  usageStatsConfig UsageStats;
};

Result<configFile> loadConfig();
std::string selectedProfileName(const configFile& cfg, std::string_view name);

struct usageState {
  std::string anonymousID;
  int64_t sessionID = 0;
  bool ok = false;
};
usageState ensureUsageStatsState(configFile& cfg);
Error saveUsageStats(configFile& cfg);
Result<std::string> randomID();

// Whether an external sign-in is in force, and its base URL (possibly empty).
struct externalAuth {
  bool inForce = false;
  std::string baseURL;
};
externalAuth externalOIDCBaseURL();
externalAuth externalAuthBaseURL();

std::string currentServiceDomain(const configFile& cfg, std::string_view profile);
std::string currentTrialAccountMasked(const configFile& cfg, std::string_view profile,
                                      std::string_view serviceDomain);
std::string trialAccountMaskedForProfile(std::string_view baseURL, std::string_view domain,
                                         std::string_view loginID, std::string_view serviceDomain);
std::string trialAccountMaskedForPATProfile(std::string_view baseURL, std::string_view authMethod,
                                            std::string_view stored, std::string_view serviceDomain);
bool isMaskedMainlandMobile(std::string_view s);
std::string maskMainlandMobile(std::string_view s);
std::string currentUserName(const configFile& cfg, std::string_view profile);

void sendBestEffort(const Event& event);
void sendToGA(const std::string& endpoint, const std::string& measurementID, const std::string& apiSecret,
              const Event& event);
// The request body for an event.
std::string gaBody(const Event& event);
std::string clientID(std::string_view serviceDomain, std::string_view anonymousID);
int64_t sessionID(const Event& event);

// The environment value through getenvHook; empty when unset.
std::string Getenv(const char* name);

}  // namespace drovan::pkg::usagestats
