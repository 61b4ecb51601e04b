// The one-operation client interfaces through which other packages reach the
// platform. `Client` implements both; tests implement them with fakes.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "base/errors/errors.h"

namespace drovan::pkg::clifetch {

// One platform request: method, path beginning with "/api/" (callers escape
// what needs escaping) and body (empty for none).
class APIClient {
 public:
  virtual ~APIClient() = default;
  // The reply text, or the request's error. Safe to call from several
  // threads at once.
  virtual Result<std::string> Do(const std::string& method, const std::string& path,
                                 const std::string& body) const = 0;
};

// One request of a batch.
struct BatchRequest {
  std::string Method;
  std::string Path;
  std::string Body;                            // empty for none
  std::map<std::string, std::string> Headers;  // may be empty
  std::string OutputPath;                      // when set, the reply goes to this file
};

// One result of a batch, at the position of its request.
struct BatchResult {
  std::string Body;      // the reply on success
  bool Skipped = false;  // not run: an earlier request failed under stop-on-error
  Error Err;             // empty on success
};

// Several requests at once.
class BatchClient {
 public:
  virtual ~BatchClient() = default;
  // One result per request in request order, or an error for the batch as a
  // whole. An empty list gives an empty result list.
  virtual Result<std::vector<BatchResult>> DoBatch(const std::vector<BatchRequest>& requests,
                                                   bool stop_on_error) const = 0;
};

}  // namespace drovan::pkg::clifetch
