// Reading the companion client's replies: reply texts become JSON objects,
// and members are read tolerantly (wrong kinds are skipped, never fatal).
#pragma once

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/errors.h"
#include "base/json/json.h"
#include "base/json/members.h"

namespace drovan::commands {

// The reply as a JSON object: the text itself, or a JSON string whose content
// is one (one level of quoting). JSON null gives an empty object. Anything
// else fails with "无法解析 JSON 响应" and replyHead of the text, wrapping no
// cause.
Result<json::Value> unwrapEvalResult(std::string_view text);

// What a message shows of a reply that could not be read:
// "（响应内容: "<text>"）" up to 200 bytes, else "（响应前 200 字节: "<first
// 200 bytes, cut at a character boundary>"）", quoted with escapes so that no
// control character reaches the terminal; "（响应为空）" for an empty reply.
std::string replyHead(std::string_view text);

// acceptedReply of the reply, then its "response" member when that is an
// object (one level only, unlike unwrapAPIResponse).
Result<json::Value> unwrapResponseMember(std::string_view text);

// The flow record in a reply to a flow read (GET "/api/etl/<id>" or its
// "/edit" view): unwrapEvalResult of the reply, then unwrapAPIResponse. A
// reply that cannot be read fails as unwrapEvalResult fails. One that is
// read but is no object carrying a flow (a non-empty "dataFlowId" text or
// an "actions" list), as an error body ({"success":false,"message":...})
// or null is, fails with "响应不是 ETL 数据", the platform's message where
// the reply has one, and the start of the reply.
Result<json::Value> flowRecordOfReply(std::string_view text);

// The reply to a request, judged: the reply object (unwrapEvalResult) when
// it reports no failure. A reply that is no JSON object fails as
// unwrapEvalResult fails, since it shows neither that a change was made nor
// the record that was asked for; one that reports a failure (an error body
// that came with a successful exit) fails with clifetch::ReplyFailure's message, so
// that it is never read as the record.
Result<json::Value> acceptedReply(std::string_view text);

// The decoded content when the text is one JSON string, else the text as is.
std::string unwrapEvalString(std::string_view text);

// Descends while the current object's "response" member, else its "data"
// member, is an object; returns the object reached.
json::Value unwrapAPIResponse(const json::Value& obj);

// The non-empty text elements of a list, in order; empty for anything else.
std::vector<std::string> stringArray(const json::Value& v);
// The object elements of a list, in order; empty for anything else.
std::vector<json::Value> actionArray(const json::Value& v);
// The node objects of a flow record or document: actionArray of "actions"
// when that is a list, else of "meta".
std::vector<json::Value> actionObjects(const json::Value& doc);
// The number of elements of a list; 0 for anything else.
size_t arrayLen(const json::Value& v);

}  // namespace drovan::commands
