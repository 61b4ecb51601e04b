// Web links of platform objects, built from the addressed environment's web
// base address. Every builder gives the empty text when the base address or
// the id is missing, so callers print nothing then.
#pragma once

#include <functional>
#include <string>

#include "base/json/json.h"
#include "pkg/clifetch/clifetch.h"

namespace drovan::pkg::biurl {

// The web base address from the environment (KESTRUM_BASE_URL, else
// CLIFETCH_BASE_URL), trimmed and without trailing "/". Callers holding a
// companion-client handle use the base address of its environment identity
// instead (BaseURLFromIdentity).
std::string BaseURL(const std::function<std::string(const char*)>& getenv = nullptr);
// An identity's base address trimmed and without trailing "/".
std::string BaseURLFromIdentity(const std::string& identityBaseURL);
// The web base address of the environment a companion-client handle
// addresses (its EnvironmentIdentity); the environment variables are not
// consulted beyond what the identity reads.
std::string BaseURL(const clifetch::Client& handle);

// The part of a base address that links are built on: its scheme, host,
// port and path, trimmed and without trailing "/". User information
// ("user:pass@"), the query and the fragment are dropped, so no credential
// is ever printed in a link.
std::string LinkBase(const std::string& base);

// LinkBase(base) + "/" + section + "/" + escaped id [+ "/" + suffix], or "".
std::string join(const std::string& base, const std::string& section, const std::string& id,
                 const std::string& suffix);

std::string ETL(const std::string& base, const std::string& flowID);
std::string ETLDir(const std::string& base, const std::string& dirID);
std::string Dataset(const std::string& base, const std::string& datasetID);
std::string DatasetDir(const std::string& base, const std::string& dirID);

// The "dirName" texts of a flow record's "dirPath" list joined with ">".
std::string DirPath(const json::Value& dirPath);

}  // namespace drovan::pkg::biurl
