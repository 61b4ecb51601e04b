// Errors of failed platform requests and the status tests over them.
//
// On a failed API call the companion writes one structured line to standard
// error, "KESTRUM_API_ERROR_V1:" followed by a JSON object. Such a failure
// becomes an Error carrying an `APIError` detail; callers ask for codes
// through HasHTTPStatus and HasBusinessStatus, which fall back to the error
// text when no structured error is present.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/errors.h"
#include "base/json/json.h"

namespace drovan::pkg::clifetch {

inline constexpr std::string_view kStructuredErrorPrefix = "KESTRUM_API_ERROR_V1:";

struct APIError : ErrorDetail {
  int64_t StatusCode = 0;
  std::string Status;  // may begin with the code, as in a status line
  int64_t BusinessStatus = 0;
  std::string Message;
  std::string Method;
  std::string Path;
  std::string Details;  // raw JSON text
  std::string Source;
  std::string text;  // the full error text

  // `text` when set, else the summary.
  std::string Error() const;
  // "API 404 Not Found (GET /api/etl/7): businessStatus=1002, message=not found".
  std::string SummaryText() const;
};

// The failure a platform reply reports, with the best message found: an
// "error" member that is not null, false or an empty text, or "success":
// false, at the top or at any level reached through "response" or "data"
// objects. The message is that of the "error" object, the "error" text, the
// level's own "message", "msg" or "errorMessage", else the "error" member as
// JSON ("success=false" without one). Nothing when no level reports a
// failure. An error body can come with a successful exit; no reply that
// reports one is ever read as the record that was asked for.
std::optional<std::string> ReplyFailure(const json::Value& reply);

// Reads a structured error object ("statusCode", "status", "businessStatus",
// "message", "method", "path", "details", "source"); keys match as Go's
// decoder matches them (exact, else ignoring case), unknown keys are ignored,
// a value of the wrong type fails.
Result<APIError> ToAPIError(const json::Value& payload);

struct StructuredSplit {
  std::shared_ptr<APIError> api;  // the first valid structured line, if any
  std::string rest;               // every other line, in order
};
// Splits standard error into the structured error and the rest.
StructuredSplit ExtractStructuredError(const std::string& stderr_text);

// Cuts a trailing usage text, trims, and removes one leading "Error: ".
std::string CleanCLIStderr(const std::string& stderr_text);

// "CLI <op> 失败 (<method> <path>): <message>"; the message falls back to the
// API error's summary. With an API error the result carries it as its detail.
Error NewFetchFailure(const std::string& op, const std::string& method, const std::string& path,
                      const std::string& message, std::shared_ptr<APIError> api);

// The first APIError in the error's chain, or nullptr.
const APIError* AsAPIError(const Error& err);

// Whether the error carries one of the HTTP status codes.
bool HasHTTPStatus(const Error& err, const std::vector<int64_t>& codes);
// Whether the first APIError in the error's chain carries one of the HTTP
// status codes: the status that the companion reported for a request, never
// a code found in the text (a task's message or a reply may quote one).
bool HasStructuredHTTPStatus(const Error& err, const std::vector<int64_t>& codes);
// Whether the error carries one of the platform's business status codes.
bool HasBusinessStatus(const Error& err, const std::vector<int64_t>& codes);

}  // namespace drovan::pkg::clifetch
