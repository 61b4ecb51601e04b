/*
 * Turns reply texts into JSON objects and picks the useful part out of them. unwrapEvalResult does
 * the parsing for the other readers. On top of it, acceptedReply refuses replies that report a
 * failure, while flowRecordOfReply descends to the innermost record and judges it by whether it
 * carries a flow. The list helpers at the end skip elements of the wrong kind instead of failing.
 * Results are copies, so they outlive the value they were read from.
 */
#include "internal/commands/support/replies.h"

#include "base/text/strconv.h"
#include "base/text/utf8.h"
#include "pkg/clifetch/apierror.h"

namespace drovan::commands {

namespace {

// Parses `text` as a JSON object; null counts as an empty one.
bool ParseObject(std::string_view text, json::Value* out) {
  // `out` is written only on success, so a caller can try a second text with the same variable.
  auto parsed = json::Parse(text);
  if (!parsed.ok()) return false;
  if (parsed->is_null()) {
    *out = json::Value::object();
    return true;
  }
  if (!parsed->is_object()) return false;
  *out = std::move(*parsed);
  return true;
}

}  // namespace

std::string replyHead(std::string_view text) {
  constexpr size_t kShown = 200;
  if (text.empty()) return "（响应为空）";
  // The limit counts raw bytes before quoting, so escapes can make the printed text longer than
  // 200.
  if (text.size() <= kShown) return "（响应内容: " + text::Quote(text) + "）";
  return "（响应前 200 字节: " + text::Quote(text::CutUTF8(text, kShown)) + "）";
}

Result<json::Value> unwrapEvalResult(std::string_view text) {
  json::Value obj;
  if (ParseObject(text, &obj)) return obj;
  // The second try handles a quoted reply: "{\"a\":1}" first parses as a string, is refused, and
  // its content {"a":1} then parses as the object. A reply quoted twice gives a string again and
  // fails.
  if (ParseObject(unwrapEvalString(text), &obj)) return obj;
  return Error::New("无法解析 JSON 响应" + replyHead(text));
}

Result<json::Value> unwrapResponseMember(std::string_view text) {
  // The failure test runs on the outer object before "response" is taken out, since a failure
  // reported beside that member would be lost afterwards.
  auto obj = acceptedReply(text);
  if (!obj.ok()) return obj;
  auto resp = obj->find("response");
  if (resp != obj->end() && resp->is_object()) return json::Value(*resp);
  return obj;
}

namespace {

// How much of a refused reply an error shows.
constexpr size_t kReplyExcerptBytes = 200;

bool carriesFlow(const json::Value& record) {
  if (!record.is_object()) return false;
  if (!json::FirstTextOf(record, {"dataFlowId"}, json::Trim::kKeep).empty()) return true;
  auto actions = record.find("actions");
  // An empty "actions" list is enough, so a flow without nodes still counts as a flow.
  return actions != record.end() && actions->is_array();
}

// The message an error body carries: "message", "msg" or "errorMessage", or
// the "message" of an "error" object, or an "error" text; looked for in the
// object and then in each "response" or "data" object below it.
std::string platformMessage(const json::Value& obj) {
  const json::Value* cur = &obj;
  // The outermost message wins, since a level is searched fully before the walk goes deeper. For
  // {"data":{"error":"x"}} the first level has none, and the second gives "x".
  while (cur->is_object()) {
    std::string message = json::FirstTextOf(*cur, {"message", "msg", "errorMessage"}, json::Trim::kKeep);
    if (message.empty()) {
      if (auto e = cur->find("error"); e != cur->end()) {
        message = e->is_string() ? e->get<std::string>() : json::FirstTextOf(*e, {"message", "msg"}, json::Trim::kKeep);
      }
    }
    if (!message.empty()) return message;
    const json::Value* next = nullptr;
    // One branch is followed per level: when both members are objects, "response" is taken and
    // "data" is not searched.
    for (const char* key : {"response", "data"}) {
      if (auto it = cur->find(key); it != cur->end() && it->is_object()) {
        next = &*it;
        break;
      }
    }
    if (next == nullptr) break;
    cur = next;
  }
  return "";
}

// The first bytes of the reply, cut at a character boundary, "..." when cut.
std::string replyExcerpt(std::string_view text) {
  // White space is trimmed before measuring, so padding neither uses up the excerpt nor causes a
  // "..." by itself.
  std::string_view s = text;
  while (!s.empty() && (s.front() == ' ' || s.front() == '\n' || s.front() == '\r' || s.front() == '\t'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\n' || s.back() == '\r' || s.back() == '\t'))
    s.remove_suffix(1);
  if (s.size() <= kReplyExcerptBytes) return std::string(s);
  return std::string(text::CutUTF8(s, kReplyExcerptBytes)) + "...";
}

}  // namespace

Result<json::Value> acceptedReply(std::string_view text) {
  auto obj = unwrapEvalResult(text);
  if (!obj.ok()) return obj.error();
  if (auto failure = pkg::clifetch::ReplyFailure(*obj)) return Error::New(*failure);
  return obj;
}

Result<json::Value> flowRecordOfReply(std::string_view text) {
  auto obj = unwrapEvalResult(text);
  if (!obj.ok()) return obj.error();
  json::Value record = unwrapAPIResponse(*obj);
  if (carriesFlow(record)) return record;
  std::string message = "响应不是 ETL 数据";
  // The message is looked for in the whole reply, not in `record`, because it may stand on a level
  // that the descent has already passed.
  if (std::string platform = platformMessage(*obj); !platform.empty()) message += "（平台消息: " + platform + "）";
  return Error::New(message + ": " + replyExcerpt(text));
}

std::string unwrapEvalString(std::string_view text) {
  auto parsed = json::Parse(text);
  if (parsed.ok() && parsed->is_string()) return parsed->get<std::string>();
  return std::string(text);
}

json::Value unwrapAPIResponse(const json::Value& obj) {
  const json::Value* cur = &obj;
  // Each pass goes one level down and tries "response" first, so {"response":{"data":{"id":1}}}
  // ends at {"id":1}. A member that is null, a list or a text stops the descent there, and the
  // object holding it is returned.
  for (;;) {
    if (!cur->is_object()) break;
    auto resp = cur->find("response");
    if (resp != cur->end() && resp->is_object()) {
      cur = &*resp;
      continue;
    }
    auto data = cur->find("data");
    if (data != cur->end() && data->is_object()) {
      cur = &*data;
      continue;
    }
    break;
  }
  return *cur;
}

std::vector<std::string> stringArray(const json::Value& v) {
  std::vector<std::string> out;
  if (!v.is_array()) return out;
  for (const json::Value& e : v) {
    if (e.is_string() && !e.get_ref<const std::string&>().empty()) out.push_back(e.get<std::string>());
  }
  return out;
}

std::vector<json::Value> actionArray(const json::Value& v) {
  std::vector<json::Value> out;
  if (!v.is_array()) return out;
  for (const json::Value& e : v) {
    if (e.is_object()) out.push_back(e);
  }
  return out;
}

std::vector<json::Value> actionObjects(const json::Value& doc) {
  if (!doc.is_object()) return {};
  auto actions = doc.find("actions");
  // Being a list decides, not having elements: an empty "actions" gives an empty result even when
  // "meta" holds nodes.
  if (actions != doc.end() && actions->is_array()) return actionArray(*actions);
  auto meta = doc.find("meta");
  if (meta != doc.end()) return actionArray(*meta);
  return {};
}

size_t arrayLen(const json::Value& v) { return v.is_array() ? v.size() : 0; }

}  // namespace drovan::commands
