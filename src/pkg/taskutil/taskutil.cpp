/*
 * Fetches a task over the API client, turns the reply into a TaskInfo and repeats the read until
 * the status is terminal. WaitForTask hands Poll a check that calls GetTaskStatus, and
 * IsPermanentTaskError decides whether a failed read ends the wait or may be tried again. Failed
 * requests and error bodies both go through newTaskRequestError, which cleans the text but keeps
 * the original error as cause, so later tests on the error can still look behind the cleaned text.
 */
#include "pkg/taskutil/taskutil.h"
#include <algorithm>

#include <chrono>
#include <ostream>

#include "base/json/members.h"
#include "base/regex/regex.h"
#include "base/text/strings.h"
#include "base/url/url.h"
#include "pkg/clifetch/apierror.h"
#include "pkg/clifetch/clifetch.h"

namespace drovan::pkg::taskutil {
namespace {

// The error of a failed task read; its cause is the request's error.
struct taskRequestError : ErrorDetail {
  std::string op;
  std::string taskID;
};

// A blank, then a parenthesised method and a path that holds the task id
// placeholder.
const regex::Regexp& taskRequestSuffixPattern() {
  // Built on the first call and never destroyed, so it stays usable while other statics are torn
  // down.
  static const regex::Regexp* re =
      new regex::Regexp(regex::Regexp::MustCompile(R"(\s\((?:GET|POST|PUT|DELETE|PATCH)\s\S*<taskId>\S*\))"));
  return *re;
}

// The search goes on behind each hit in the source text, so inserted text is not searched again:
// "a" to "aa" turns "aba" into "aabaa". An empty `from` would match without ever moving on, hence
// the early return.
std::string ReplaceAll(std::string s, std::string_view from, std::string_view to) {
  if (from.empty()) return s;
  std::string out;
  size_t pos = 0;
  for (size_t hit; (hit = s.find(from, pos)) != std::string::npos; pos = hit + from.size()) {
    out.append(s, pos, hit - pos);
    out.append(to);
  }
  out.append(s, pos, std::string::npos);
  return out;
}

// The cause of a task read that the platform refused with an error body:
// asking again gets the same answer.
const Error& ErrRefusedRead() {
  static const Error* err = new Error(Error::New("task read refused"));
  return *err;
}

Error newTaskRequestError(std::string op, const std::string& taskID, Error inner) {
  auto detail = std::make_shared<taskRequestError>();
  detail->op = std::move(op);
  detail->taskID = taskID;
  // The text has to be built before `inner` is moved into the result, and it reads the op from
  // `detail` because the parameter has already been moved from.
  std::string text = taskRequestErrorText(detail->op, taskID, inner);
  return Error::WithDetail(std::move(text), detail, std::move(inner));
}

const char* TypeName(const json::Value& v) {
  switch (v.type()) {
    case json::Value::value_t::string: return "string";
    case json::Value::value_t::boolean: return "bool";
    case json::Value::value_t::array: return "array";
    // unwrapJSON deals with null and objects before it asks for a name, which leaves the numbers
    // here.
    default: return "number";
  }
}

// The reply as a JSON object; JSON null reads as an empty object.
Result<json::Value> unwrapJSON(const std::string& reply) {
  Result<json::Value> doc = json::Parse(reply);
  if (!doc.ok()) return doc.error();
  if (doc->is_null()) return json::Value::object();
  if (!doc->is_object()) return Error::New(std::string("cannot unmarshal ") + TypeName(*doc) + " into an object");
  return doc;
}

// The result refers into `obj`, so `obj` has to outlive it.
const json::Value& unwrapResponse(const json::Value& obj) {
  auto it = obj.find("response");
  return it != obj.end() && it->is_object() ? *it : obj;
}

std::string extractErrorMsg(const json::Value& task) {
  if (std::string msg = json::TextOf(task, "errorMessage"); !msg.empty()) return msg;
  if (auto result = task.find("result"); result != task.end() && result->is_object()) return json::TextOf(*result, "error");
  return "";
}

}  // namespace

// An empty status, as from a reply without one, is not terminal, so a wait goes on.
bool IsTerminal(std::string_view status) {
  return status == "FINISHED" || status == "FAILED" || status == "CANCELED";
}

std::string taskRequestErrorText(std::string_view op, const std::string& taskID, const Error& inner) {
  std::string text = inner.Text();
  // This runs while the text still holds the real path; once the id is replaced below, the exact
  // method and path would no longer match.
  if (const clifetch::APIError* api = clifetch::AsAPIError(inner); api && !api->Method.empty() && !api->Path.empty()) {
    text = ReplaceAll(std::move(text), " (" + api->Method + " " + api->Path + ")", "");
  }
  if (!taskID.empty()) {
    // The request path carries the id escaped, other texts may carry it as
    // issued; a placeholder once written is not searched again.
    const std::string escaped = url::PathEscape(taskID);
    // With the id "a b", "a%20b" is found by this loop and "a b" in the pieces between hits.
    // Replacing in two passes over the whole text would let an id such as "task" match inside a
    // "<taskId>" already written.
    std::string out;
    size_t pos = 0;
    for (size_t hit; (hit = text.find(escaped, pos)) != std::string::npos; pos = hit + escaped.size()) {
      out += ReplaceAll(text.substr(pos, hit - pos), taskID, "<taskId>") + "<taskId>";
    }
    text = out + ReplaceAll(text.substr(pos), taskID, "<taskId>");
  }
  // Removes a request suffix that the exact match above did not cover, for example when the error
  // carries no APIError. It needs the placeholder in the path, so it comes after the replacement.
  text = taskRequestSuffixPattern().ReplaceAllLiteralString(text, "");
  return std::string(op) + ": " + text;
}

Result<TaskInfo> GetTaskStatus(const APIClient& client, const std::string& taskID) {
  Result<std::string> reply = client.Do("GET", clifetch::TaskPath(taskID), "");
  if (!reply.ok()) return newTaskRequestError("查询任务失败", taskID, reply.error());
  Result<json::Value> doc = unwrapJSON(*reply);
  if (!doc.ok()) return Error::Wrap("解析响应失败", doc.error());
  // Tested on the whole reply before "response" is unwrapped. ErrRefusedRead becomes part of the
  // cause chain, which is how IsPermanentTaskError recognises the refusal.
  if (auto failure = clifetch::ReplyFailure(*doc))
    return newTaskRequestError("查询任务失败", taskID, Error::WithCause(*failure, ErrRefusedRead()));
  // `task` points into `doc`, which lives until the return.
  const json::Value& task = unwrapResponse(*doc);
  TaskInfo info;
  info.ID = taskID;
  info.Status = json::TextOf(task, "status");
  info.TaskType = json::TextOf(task, "taskType");
  info.CreatedOn = json::TextOf(task, "createdOn");
  info.ErrorMsg = extractErrorMsg(task);
  info.RawData = task;
  return info;
}

bool IsPermanentTaskError(const Error& err) {
  if (!err) return false;
  if (clifetch::HasBusinessStatus(err, {1002, 5001})) return true;
  if (err.Is(ErrRefusedRead())) return true;
  const std::string& t = err.Text();
  return t.find("NOT_FOUND") != std::string::npos || t.find("Invalid UUID") != std::string::npos;
}

Result<TaskInfo> WaitForTask(const APIClient& client, const std::string& taskID, int64_t timeoutSeconds,
                             int64_t intervalSeconds, bool verbose, const ProgressFunc& progress, std::ostream& out,
                             const WaitClock& clock) {
  // The same clock serves the elapsed seconds below and Poll's timeout.
  const auto now = clock.Now ? clock.Now : [] { return std::chrono::steady_clock::now(); };
  const pollutil::TimePoint start = now();
  if (timeoutSeconds <= 0) timeoutSeconds = 300;
  if (intervalSeconds <= 0) intervalSeconds = 3;

  pollutil::Options opts;
  // Seconds beyond what a nanosecond count can hold are the longest wait there is.
  constexpr int64_t kMaxSeconds = pollutil::Duration::max().count() / 1000000000;
  opts.Timeout = std::chrono::seconds(std::min(timeoutSeconds, kMaxSeconds));
  opts.Interval = std::chrono::seconds(std::min(intervalSeconds, kMaxSeconds));
  // Equal limits leave the pause no room to grow.
  opts.MaxInterval = opts.Interval;
  opts.MaxConsecutiveErrors = 0;
  opts.ShouldAbort = [](const Error& e) {
    return pollutil::IsAuthError(e, [](const Error& err, int code) { return clifetch::HasHTTPStatus(err, {code}); });
  };
  opts.Sleep = clock.Sleep;
  opts.Now = now;

  TaskInfo held;
  Error err = pollutil::Poll(opts, [&]() -> pollutil::CheckResult {
    Result<TaskInfo> info = GetTaskStatus(client, taskID);
    if (!info.ok()) {
      if (verbose) out << "  轮询任务状态出错: " << info.error().Text() << "\n";
      if (IsPermanentTaskError(info.error())) return {false, pollutil::Fatal(info.error())};
      return {false, info.error()};
    }
    // Runs before the terminal test, so the final status is reported too. Elapsed time is cut to
    // whole seconds: 7.9 gives 7.
    if (progress) {
      auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(now() - start).count();
      progress(taskID, info->Status, elapsed);
    }
    if (!IsTerminal(info->Status)) return {false, {}};
    // Filled just before the check reports success; the move comes last because the status is
    // still needed above.
    held = std::move(*info);
    return {true, {}};
  });
  if (!err) return held;
  if (err.Is(pollutil::ErrTimeout())) {
    // Names the seconds after defaulting, so a timeout of 0 reads as 300.
    return Error::New("等待超时（" + std::to_string(timeoutSeconds) + "秒），任务仍在执行中");
  }
  return err;
}

}  // namespace drovan::pkg::taskutil
