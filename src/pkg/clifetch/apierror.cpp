/*
 * Turns the output of failed requests into errors and answers which status code an error carries.
 * ExtractStructuredError takes the structured line out of standard error and decodes it with
 * ToAPIError; NewFetchFailure attaches the result to an Error as its detail. HasHTTPStatus and
 * HasBusinessStatus trust a nonzero code in that detail and search the lowercased error text only
 * without one. ReplyFailure works on a parsed reply instead and finds failures reported inside its
 * JSON.
 */
#include "pkg/clifetch/apierror.h"

#include <charconv>
#include <map>

#include "base/json/members.h"
#include "base/regex/regex.h"
#include "base/text/strconv.h"
#include "base/text/strings.h"
#include "pkg/clifetch/wire.h"

namespace drovan::pkg::clifetch {
namespace {

using text::TrimSpace;

// Go's net/http StatusText.
const std::map<int64_t, std::string_view>& ReasonPhrases() {
  // Built on the first call and shared afterwards. The phrases keep their usual capitals, so
  // HasHTTPStatus lowercases them before comparing with its lowercased text.
  static const std::map<int64_t, std::string_view> table = {
      {100, "Continue"},
      {101, "Switching Protocols"},
      {102, "Processing"},
      {103, "Early Hints"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {203, "Non-Authoritative Information"},
      {204, "No Content"},
      {205, "Reset Content"},
      {206, "Partial Content"},
      {207, "Multi-Status"},
      {208, "Already Reported"},
      {226, "IM Used"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {305, "Use Proxy"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Request Entity Too Large"},
      {414, "Request URI Too Long"},
      {415, "Unsupported Media Type"},
      {416, "Requested Range Not Satisfiable"},
      {417, "Expectation Failed"},
      {418, "I'm a teapot"},
      {421, "Misdirected Request"},
      {422, "Unprocessable Entity"},
      {423, "Locked"},
      {424, "Failed Dependency"},
      {425, "Too Early"},
      {426, "Upgrade Required"},
      {428, "Precondition Required"},
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"},
      {507, "Insufficient Storage"},
      {508, "Loop Detected"},
      {510, "Not Extended"},
      {511, "Network Authentication Required"},
  };
  return table;
}

// The patterns of the status tests, compiled once.
struct Patterns {
  // Each pattern needs exactly one group around the digits, because TextCodeMatch reads match[1].
  // Letters must be lower case, since the callers pass lowercased text.
  regex::Regexp statusJSON = regex::Regexp::MustCompile(R"re("status"\s*:\s*(\d+))re");
  regex::Regexp statusAssign = regex::Regexp::MustCompile(R"re(status=(\d+))re");
  regex::Regexp biAPIError = regex::Regexp::MustCompile(R"re(bi api 错误 \((\d+)\))re");
  regex::Regexp statusCode = regex::Regexp::MustCompile(R"re(status code (\d+))re");
};
const Patterns& P() {
  static const Patterns p;
  return p;
}

bool Contains(const std::vector<int64_t>& codes, int64_t c) {
  for (int64_t x : codes)
    if (x == c) return true;
  return false;
}

bool TextCodeMatch(const std::string& text, const std::vector<const regex::Regexp*>& patterns,
                   const std::vector<int64_t>& codes) {
  for (const regex::Regexp* re : patterns) {
    // The -1 sets no limit on matches, so a later number can still count: "status=200, status=404"
    // matches a search for 404.
    for (const auto& match : re->FindAllStringSubmatch(text, -1)) {
      const std::string& group = match[1];
      int64_t v = 0;
      auto [end, ec] = std::from_chars(group.data(), group.data() + group.size(), v);
      // A run of digits too long for int64_t sets ec and is passed over, so an overflowing number
      // never matches.
      if (ec == std::errc() && end == group.data() + group.size() && Contains(codes, v)) return true;
    }
  }
  return false;
}

bool ContainsWithDigitBoundary(std::string_view text, std::string_view part) {
  size_t from = 0;
  for (;;) {
    size_t at = text.find(part, from);
    if (at == std::string_view::npos) return false;
    // A digit just before the match means that it is the tail of a longer number: "1404 not found"
    // does not count as "404 not found". The search then goes on one character further, so a later
    // proper occurrence is still found.
    if (at == 0 || text[at - 1] < '0' || text[at - 1] > '9') return true;
    from = at + 1;
  }
}

// substr shortens the count when s is shorter than the prefix, so such an s compares unequal
// without a length check.
bool StartsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

}  // namespace

std::string APIError::Error() const { return text.empty() ? SummaryText() : text; }

std::string APIError::SummaryText() const {
  std::string out = "API " + std::to_string(StatusCode);
  std::string_view status_line = Status;
  const std::string code = std::to_string(StatusCode);
  // Status may repeat the code. With StatusCode 404, "404 Not Found" is cut to " Not Found" and
  // trimmed, which avoids "API 404 404 Not Found"; a plain "Not Found" is kept whole.
  if (StartsWith(status_line, code)) status_line.remove_prefix(code.size());
  const std::string status = TrimSpace(status_line);
  if (!status.empty()) out += " " + status;
  if (!Method.empty() && !Path.empty()) out += " (" + Method + " " + Path + ")";
  std::vector<std::string> parts;
  // Zero stands for no business status and is left out.
  if (BusinessStatus != 0) parts.push_back("businessStatus=" + std::to_string(BusinessStatus));
  if (!Message.empty()) parts.push_back("message=" + Message);
  // The first part follows ": " and later ones ", ", so a message alone still reads "API 500:
  // message=x".
  for (size_t i = 0; i < parts.size(); ++i) out += (i == 0 ? ": " : ", ") + parts[i];
  return out;
}

Result<APIError> ToAPIError(const json::Value& payload) {
  APIError e;
  // The field list refers to the members of e. If decoding fails, e is discarded with whatever was
  // already filled in, and the caller gets only the error.
  Error err = detail::DecodeObject(payload, "structuredErrorPayload",
                                   {
                                       detail::IntField("statusCode", e.StatusCode),
                                       detail::StringField("status", e.Status),
                                       detail::IntField("businessStatus", e.BusinessStatus),
                                       detail::StringField("message", e.Message),
                                       detail::StringField("method", e.Method),
                                       detail::StringField("path", e.Path),
                                       detail::RawField("details", e.Details),
                                       detail::StringField("source", e.Source),
                                   });
  if (err) return err;
  return e;
}

StructuredSplit ExtractStructuredError(const std::string& stderr_text) {
  StructuredSplit out;
  // Without the prefix anywhere the text is returned byte for byte. A prefix in the middle of a
  // line passes this test, but the loop keeps that line because it checks the trimmed start.
  if (stderr_text.find(kStructuredErrorPrefix) == std::string::npos) {
    out.rest = stderr_text;
    return out;
  }
  bool first_line = true;
  size_t start = 0;
  for (;;) {
    size_t nl = stderr_text.find('\n', start);
    // The line excludes its newline. Text ending in a newline yields one last empty line, which is
    // how "a\n" comes back from the loop as "a\n".
    std::string_view line(stderr_text.data() + start,
                          (nl == std::string::npos ? stderr_text.size() : nl) - start);
    bool dropped = false;
    const std::string trimmed = TrimSpace(line);
    if (StartsWith(trimmed, kStructuredErrorPrefix)) {
      const std::string payload = TrimSpace(std::string_view(trimmed).substr(kStructuredErrorPrefix.size()));
      auto parsed = json::Parse(payload);
      // A prefixed line is dropped only after it parses as an object and decodes. Otherwise it
      // stays in rest, so a damaged payload remains visible in the error text.
      if (parsed.ok() && parsed->is_object()) {
        auto api = ToAPIError(*parsed);
        if (api.ok()) {
          // The first valid line wins. Later valid ones are dropped from rest too, though their
          // content is not used.
          if (!out.api) out.api = std::make_shared<APIError>(std::move(api).value());
          dropped = true;
        }
      }
    }
    if (!dropped) {
      // The newline goes before every kept line but the first, so dropped lines leave no gap. The
      // flag is needed because rest may still be empty after an empty first line was kept.
      if (!first_line) out.rest += '\n';
      out.rest.append(line);
      first_line = false;
    }
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return out;
}

std::string CleanCLIStderr(const std::string& stderr_text) {
  std::string_view cut = stderr_text;
  // The newline in the search text means that a usage text is cut only when it follows another
  // line; output that begins with "Usage:" is kept.
  size_t usage = cut.find("\nUsage:");
  if (usage != std::string_view::npos) cut = cut.substr(0, usage);
  std::string s = TrimSpace(cut);
  if (StartsWith(s, "Error: ")) s.erase(0, 7);
  return s;
}

Error NewFetchFailure(const std::string& op, const std::string& method, const std::string& path,
                      const std::string& message, std::shared_ptr<APIError> api) {
  std::string msg = message;
  if (msg.empty() && api) msg = api->SummaryText();
  // The message stays as the companion wrote it, so that the platform's
  // error body in it can still be read; the command layer escapes it where
  // it is printed.
  std::string text = "CLI " + op + " 失败 (" + method + " " + path + "): " + msg;
  if (!api) return Error::New(std::move(text));
  // Gives the detail the same full text as the error, so APIError::Error returns it rather than
  // the summary. This changes the object the caller passed in, and must come before text and api
  // are moved away.
  api->text = text;
  return Error::WithDetail(std::move(text), std::move(api));
}

const APIError* AsAPIError(const Error& err) { return err.As<APIError>(); }

bool HasHTTPStatus(const Error& err, const std::vector<int64_t>& codes) {
  if (!err || codes.empty()) return false;
  // A nonzero structured code settles the answer either way. An error with StatusCode 500 whose
  // message quotes "status=404" therefore does not count as 404.
  if (const APIError* api = AsAPIError(err); api && api->StatusCode != 0) return Contains(codes, api->StatusCode);
  const std::string lower = text::ToLower(err.Text());
  for (int64_t code : codes) {
    const std::string digits = std::to_string(code);
    if (lower.find("api " + digits) != std::string::npos || lower.find("http " + digits) != std::string::npos)
      return true;
    auto reason = ReasonPhrases().find(code);
    if (reason != ReasonPhrases().end() &&
        ContainsWithDigitBoundary(lower, digits + " " + text::ToLower(reason->second)))
      return true;
  }
  // The "bi api" pattern is left out because its number is read as a business status;
  // HasBusinessStatus uses it in place of the "status code" pattern.
  return TextCodeMatch(lower, {&P().statusJSON, &P().statusAssign, &P().statusCode}, codes);
}

bool HasStructuredHTTPStatus(const Error& err, const std::vector<int64_t>& codes) {
  const APIError* api = AsAPIError(err);
  // A StatusCode of 0 means none was reported and never matches, even when codes contains 0.
  return api != nullptr && api->StatusCode != 0 && Contains(codes, api->StatusCode);
}

bool HasBusinessStatus(const Error& err, const std::vector<int64_t>& codes) {
  if (!err || codes.empty()) return false;
  // Only BusinessStatus is looked at here. An error with StatusCode 400 but no business status
  // still goes on to the text search.
  if (const APIError* api = AsAPIError(err); api && api->BusinessStatus != 0)
    return Contains(codes, api->BusinessStatus);
  const std::string lower = text::ToLower(err.Text());
  return TextCodeMatch(lower, {&P().statusJSON, &P().statusAssign, &P().biAPIError}, codes);
}

namespace {

// Whether an "error" member marks a failure: anything but null, false or
// an empty text does.
bool failingErrorMember(const json::Value& e) {
  if (e.is_null()) return false;
  if (e.is_boolean()) return e.get<bool>();
  if (e.is_string()) return !e.get<std::string>().empty();
  // Numbers, arrays and objects count as failures whatever they hold, so {"error": 0} and
  // {"error": {}} both do.
  return true;
}

// The best message of a failure found in `level`.
std::string failureMessage(const json::Value& level, const json::Value* error) {
  if (error != nullptr) {
    if (error->is_object()) {
      // An error object without a message falls through to the level's own fields, then to its
      // JSON text: {"error":{"code":5},"message":"x"} gives "x", and without "message" the result
      // is {"code":5}.
      if (std::string m = json::FirstTextOf(*error, {"message", "msg"}, json::Trim::kKeep); !m.empty()) return m;
    } else if (error->is_string()) {
      return error->get<std::string>();
    }
  }
  if (std::string m = json::FirstTextOf(level, {"message", "msg", "errorMessage"}, json::Trim::kKeep); !m.empty()) return m;
  return error != nullptr ? json::Marshal(*error) : std::string("success=false");
}

}  // namespace

std::optional<std::string> ReplyFailure(const json::Value& reply) {
  // level points into reply, so nothing is copied. Each round goes one object deeper, which ends
  // the loop; a reply that is not an object reports no failure.
  for (const json::Value* level = &reply; level->is_object();) {
    if (auto e = level->find("error"); e != level->end() && failingErrorMember(*e)) return failureMessage(*level, &*e);
    // Only the boolean false counts, not the text "false". An "error" member that marks no failure
    // is passed as nullptr, so it can't become the message.
    if (auto s = level->find("success"); s != level->end() && s->is_boolean() && !s->get<bool>())
      return failureMessage(*level, nullptr);
    // When "response" is an object the search follows it and leaves a "data" member beside it
    // unread.
    if (auto r = level->find("response"); r != level->end() && r->is_object()) {
      level = &*r;
    } else if (auto d = level->find("data"); d != level->end() && d->is_object()) {
      level = &*d;
    } else {
      break;
    }
  }
  return std::nullopt;
}

}  // namespace drovan::pkg::clifetch
