#include "internal/commands/dirops.h"

#include "base/json/json.h"
#include "internal/commands/support/error_text.h"
#include "internal/commands/support/replies.h"
#include "pkg/biurl/biurl.h"

namespace drovan::commands {

std::string commandLinkBase(const ClientHandle& client) {
  // The base address comes from KESTRUM_BASE_URL, else CLIFETCH_BASE_URL;
  // the companion's profile configuration is not consulted here.
  return resourceLinkBase(*client, [](const pkg::clifetch::Client&) { return pkg::biurl::BaseURL(); });
}

std::string directoryCreateBody(const std::string& name, const std::string& parentID, const std::string& dirType) {
  json::Value body = json::Value::object();
  body["dirType"] = dirType;
  body["name"] = name;
  body["parentDirId"] = parentID;
  return json::Marshal(body);
}

Result<std::string> postDirectoryCreate(const pkg::clifetch::APIClient& client, const std::string& body) {
  auto reply = client.Do("POST", "/api/directory", body);
  if (reply.ok()) return reply;
  std::string message = extractBIErrorMessage(reply.error().Text());
  if (!message.empty()) return Error::New(message);
  return reply.error();
}

Result<std::string> directoryIDOfReply(const std::string& reply, json::Value* replyObject) {
  auto obj = unwrapResponseMember(reply);
  if (!obj.ok()) return obj.error();
  std::string id = firstMapString(*obj, {"dirId"});
  if (replyObject != nullptr) *replyObject = std::move(*obj);
  return id;
}

}  // namespace drovan::commands
