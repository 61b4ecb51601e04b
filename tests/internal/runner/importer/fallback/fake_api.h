// A platform client that records every request and answers schema requests
// from a table by node id.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "base/json/json.h"
#include "pkg/clifetch/api.h"

namespace drovan::runner::importer {

class FakeAPI : public pkg::clifetch::APIClient {
 public:
  struct Call {
    std::string method, path, body;
  };
  // Node id -> reply text; a missing id or the reply "fail" fails the request.
  std::map<std::string, std::string> replies;
  mutable std::vector<Call> calls;

  Result<std::string> Do(const std::string& method, const std::string& path, const std::string& body) const override {
    calls.push_back({method, path, body});
    auto parsed = json::Parse(body);
    const json::Value* id = parsed.ok() && parsed->is_object() && parsed->contains("nodeId") ? &(*parsed)["nodeId"] : nullptr;
    auto it = id && id->is_string() ? replies.find(id->get<std::string>()) : replies.end();
    if (it == replies.end() || it->second == "fail") return Error::New("CLI fetch 失败 (POST /api/etl/schema): exit status 1");
    return it->second;
  }
};

}  // namespace drovan::runner::importer
