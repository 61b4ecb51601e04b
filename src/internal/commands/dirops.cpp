#include "internal/commands/dirops.h"

#include "base/json/json.h"
#include "internal/commands/prep/dirtree.h"
#include "internal/commands/support/cmdline.h"
#include "internal/commands/support/error_text.h"
#include "internal/commands/support/replies.h"
#include "pkg/biurl/biurl.h"

namespace drovan::commands {

std::string commandLinkBase(const ClientHandle& client) {
  // The base address of the environment the handle addresses.
  return resourceLinkBase(*client, [](const pkg::clifetch::Client& c) { return pkg::biurl::BaseURL(c); });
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
  // The message alone is shown; the failure stays its cause, so that what
  // the companion reported (its status code) is still there to read.
  if (!message.empty()) return Error::WithCause(message, reply.error());
  return reply.error();
}

Error checkNewDirectoryID(const std::string& id, const std::string& dirType) {
  return checkPlatformID("新 " + dirType + " 目录的 dirId", id,
                         "目录可能已经创建，请用 " + treeCommandForType(dirType) + " 查看并确认后再使用");
}

Result<std::string> directoryIDOfReply(const std::string& reply, json::Value* replyObject) {
  auto obj = unwrapResponseMember(reply);
  if (!obj.ok()) return obj.error();
  std::string id = json::FirstTextOf(*obj, {"dirId"}, json::Trim::kKeep);
  if (replyObject != nullptr) *replyObject = std::move(*obj);
  return id;
}

}  // namespace drovan::commands
