// What the directory commands (mkdir, mkdir-pair, rmdir, move) share: the
// web-link base of the command's handle and the directory creation request.
#pragma once

#include <string>

#include "base/errors/errors.h"
#include "internal/commands/client/client.h"
#include "pkg/clifetch/api.h"

namespace drovan::commands {

// The web base address for the links a command holding `client` prints.
std::string commandLinkBase(const ClientHandle& client);

// The body of POST "/api/directory": "dirType", "name" and "parentDirId",
// compact with sorted keys, the texts as given.
std::string directoryCreateBody(const std::string& name, const std::string& parentID, const std::string& dirType);

// Sends the creation request. A failure whose text ends with the platform's
// error body comes back as that body's message alone (the failure stays its
// cause); any other failure comes back unchanged.
Result<std::string> postDirectoryCreate(const pkg::clifetch::APIClient& client, const std::string& body);

// Nothing when the id of a directory just created is a plain id; otherwise
// the error of checkPlatformID, which says that the directory may exist now
// and where to look for it.
Error checkNewDirectoryID(const std::string& id, const std::string& dirType);

// The new directory's id in a creation reply: the "dirId" text of the reply
// object, or of its "response" object (one level down). `replyObject`
// receives the object that was read.
Result<std::string> directoryIDOfReply(const std::string& reply, json::Value* replyObject);

}  // namespace drovan::commands
