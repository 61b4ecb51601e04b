/*
 * Runs several platform requests through one companion process, or one by one when the executable
 * has no batch mode. DoBatch tries DoBatchSubprocess first, which sends one JSON line per request,
 * numbered from 1, and reads the replies back in the same order, checking each id. If the
 * executable rejects the batch flag, its path is remembered for the whole process and
 * DoBatchSequentialFallback does the work, as it does at once on later calls. On success both ways
 * give one result per request, at its position.
 */
#include <atomic>
#include <set>

#include "base/text/strconv.h"
#include "base/text/strings.h"
#include "pkg/clifetch/clifetch.h"
#include "pkg/clifetch/wire.h"

namespace drovan::pkg::clifetch {
namespace {

// Executables known to lack batch mode, for the rest of the process. The set
// is never changed in place: a new one replaces it whole.
using BinSet = std::set<std::string>;
// Starts as an empty set, not a null pointer, so IsBatchUnsupported can use it without a check. A
// reader holds the set it loaded even while another thread puts a new one in place.
std::atomic<std::shared_ptr<const BinSet>> batch_unsupported_bins{std::make_shared<const BinSet>()};

bool IsBatchUnsupported(const std::string& bin) { return batch_unsupported_bins.load()->count(bin) > 0; }

void MarkBatchUnsupported(const std::string& bin) {
  std::shared_ptr<const BinSet> current = batch_unsupported_bins.load();
  for (;;) {
    if (current->count(bin)) return;
    auto next = std::make_shared<BinSet>(*current);
    next->insert(bin);
    // When another thread got in first, the exchange fails and loads the present set into current.
    // The next round copies that one, so no other thread's entry is lost. The weak form may also
    // fail for no reason, which costs just one more round.
    if (batch_unsupported_bins.compare_exchange_weak(current, std::shared_ptr<const BinSet>(std::move(next))))
      return;
  }
}

std::string WireRequestLine(size_t position, const BatchRequest& r, const std::map<std::string, std::string>& headers) {
  json::OrderedValue line = json::OrderedValue::object();
  line["id"] = std::to_string(position);
  line["method"] = r.Method;
  line["path"] = r.Path;
  // Empty optional fields are left out rather than sent as empty values. A plain read gives
  // {"id":"1","method":"GET","path":"/api/x"}.
  if (!r.Body.empty()) line["body"] = r.Body;
  if (!headers.empty()) {
    json::OrderedValue h = json::OrderedValue::object();
    for (const auto& [k, v] : headers) h[k] = v;  // ascending names
    line["headers"] = std::move(h);
  }
  if (!r.OutputPath.empty()) line["output"] = r.OutputPath;
  // The newline ends the request. Line breaks inside a body are escaped by JSON, so each request
  // stays on one line.
  return json::Marshal(line) + "\n";
}

struct WireResponse {
  std::string id;
  bool ok = false;
  std::string body;
  std::string error;
  bool skipped = false;
  json::Value apiError;  // null when absent
};

Result<WireResponse> ReadWireResponse(const json::Value& v) {
  WireResponse w;
  Error err = detail::DecodeObject(v, "batchWireResponse",
                                   {
                                       detail::StringField("id", w.id),
                                       detail::BoolField("ok", w.ok),
                                       detail::StringField("body", w.body),
                                       detail::StringField("error", w.error),
                                       detail::BoolField("skipped", w.skipped),
                                       {"apiError",
                                        [&w](const json::Value& a, const std::string& where) -> Error {
                                          if (!a.is_object())
                                            return Error::New("json: cannot unmarshal into field " + where +
                                                              " of type structuredErrorPayload");
                                          w.apiError = a;
                                          return {};
                                        }},
                                   });
  if (err) return err;
  if (!w.apiError.is_null()) {
    // Decodes the error once just to check it. WireToResult decodes it again and takes the value
    // without a test, so a malformed one must be refused here.
    if (auto api = ToAPIError(w.apiError); !api.ok()) return api.error();
  }
  return w;
}

// Finds the extent of the next JSON value in `s` from `pos` (after white
// space); empty when only white space is left. A value that does not close
// extends to the end, so that parsing it reports what is wrong.
std::string_view NextValue(std::string_view s, size_t& pos) {
  auto is_ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (pos < s.size() && is_ws(s[pos])) ++pos;
  const size_t start = pos;
  if (pos >= s.size()) return {};
  char c = s[pos];
  if (c == '{' || c == '[' || c == '"') {
    int depth = 0;
    bool in_string = false;
    for (; pos < s.size(); ++pos) {
      char ch = s[pos];
      if (in_string) {
        if (ch == '\\') {
          // Skips the escaped character, so that \" does not end the string. After a backslash at
          // the very end of the input, pos can pass the end.
          ++pos;
        } else if (ch == '"') {
          in_string = false;
          // At depth 0 the string is itself the value. Inside an object or array it is only a
          // part, and brackets in it are not counted: {"a":"}"} is taken whole.
          if (depth == 0) {
            ++pos;
            break;
          }
        }
      } else if (ch == '"') {
        in_string = true;
      } else if (ch == '{' || ch == '[') {
        ++depth;
      } else if (ch == '}' || ch == ']') {
        // Kinds of brackets are not told apart, so "{]" ends here as well and is left for the
        // parser to reject.
        if (--depth <= 0) {
          ++pos;
          break;
        }
      }
    }
    // Brings pos back into range, since the caller passes it on to the next call.
    if (pos > s.size()) pos = s.size();
  } else {
    // Takes at least one character, so a stray "," or "}" comes back as a piece that fails to
    // parse. An empty result would be read as the end of the replies.
    ++pos;
    while (pos < s.size() && !is_ws(s[pos]) && std::string_view("{}[]\",:").find(s[pos]) == std::string_view::npos)
      ++pos;
  }
  return s.substr(start, pos - start);
}

BatchResult WireToResult(const BatchRequest& req, const WireResponse& w) {
  BatchResult r;
  if (w.ok) {
    r.Body = w.body;
    return r;
  }
  // Gives the same wording as NewFetchFailure with the operation "fetch", so batch failures read
  // like single ones.
  std::string message = w.error.empty() ? "unknown batch error" : w.error;
  std::string text = "CLI fetch 失败 (" + text::ToUpper(req.Method) + " " + req.Path + "): " + message;
  if (!w.apiError.is_null()) {
    auto api = std::make_shared<APIError>(ToAPIError(w.apiError).value());
    // Must come before the move in the next statement, which empties text.
    api->text = text;
    r.Err = Error::WithDetail(std::move(text), std::move(api));
  } else {
    r.Err = Error::New(std::move(text));
  }
  r.Skipped = w.skipped;
  return r;
}

}  // namespace

bool BatchFlagUnsupported(std::string_view cleaned_stderr) {
  // The signs are lower case and matched anywhere in the text; one is enough.
  const std::string lower = text::ToLower(cleaned_stderr);
  for (const char* sign : {"unknown flag: --batch", "unknown shorthand flag", "accepts between 2 and 3 arg"})
    if (lower.find(sign) != std::string::npos) return true;
  return false;
}

// Keeps "no batch mode" apart from a real failure, so DoBatch knows when to fall back. With
// unsupported set, results is only the default empty list and must not be used.
struct Client::BatchOutcome {
  bool unsupported = false;
  Result<std::vector<BatchResult>> results = std::vector<BatchResult>{};
};

Client::BatchOutcome Client::DoBatchSubprocess(const std::vector<BatchRequest>& requests, bool stop_on_error) const {
  BatchOutcome out;
  std::string input;
  for (size_t i = 0; i < requests.size(); ++i)
    input += WireRequestLine(i + 1, requests[i], MergeHeaders(requests[i].Headers));

  std::vector<std::string> args = {"fetch", "--batch"};
  if (stop_on_error) args.push_back("--stop-on-error");
  proc::Outcome o = host_.run(NewCommand({}, std::move(args), input));
  // A process error fails the batch as a whole, and replies already on standard output are not
  // read. The companion's own message is preferred; the process error is used when standard error
  // is empty after cleaning.
  if (o.error) {
    std::string cleaned = CleanCLIStderr(o.stderr_data);
    if (BatchFlagUnsupported(cleaned)) {
      out.unsupported = true;
    } else if (!cleaned.empty()) {
      out.results = Error::New("CLI fetch --batch 失败: " + cleaned);
    } else {
      out.results = Error::Wrap("CLI fetch --batch 失败", o.error);
    }
    return out;
  }

  std::vector<BatchResult> results;
  results.reserve(requests.size());
  // A view into o, which has to live until the loop ends. pos carries the reading position from
  // one NextValue call to the next.
  const std::string_view stream = o.stdout_data;
  size_t pos = 0;
  for (size_t i = 0; i < requests.size(); ++i) {
    const size_t position = i + 1;
    std::string_view text = NextValue(stream, pos);
    // The replies ran out early. With 3 requests and 2 replies this happens at i = 2, and the
    // message says 3 expected, 2 received.
    if (text.empty()) {
      out.results = Error::New("CLI fetch --batch 协议错误: 期望 " + std::to_string(requests.size()) +
                               " 个响应，只收到 " + std::to_string(i) + " 个");
      return out;
    }
    auto value = json::Parse(text);
    // Puts parse and decode errors into one Result, so both are reported with the position of the
    // reply.
    Result<WireResponse> wire = value.ok() ? ReadWireResponse(*value) : Result<WireResponse>(value.error());
    if (!wire.ok()) {
      out.results = Error::Wrap("CLI fetch --batch 协议错误: 解析第 " + std::to_string(position) + " 个响应失败",
                                wire.error());
      return out;
    }
    const std::string expected = std::to_string(position);
    // Compared as text, so "01" does not pass for "1". The reply is about to be paired with
    // requests[i], and a shifted stream would give results to the wrong requests.
    if (wire->id != expected) {
      out.results = Error::New("CLI fetch --batch 协议错误: 第 " + std::to_string(position) + " 个响应 id=" +
                               text::Quote(wire->id) + "，期望 " + text::Quote(expected));
      return out;
    }
    results.push_back(WireToResult(requests[i], *wire));
  }
  out.results = std::move(results);
  return out;
}

std::vector<BatchResult> Client::DoBatchSequentialFallback(const std::vector<BatchRequest>& requests,
                                                           bool stop_on_error) const {
  std::vector<BatchResult> results;
  results.reserve(requests.size());
  size_t failed_at = 0;  // position of the request that failed, from 1
  for (size_t i = 0; i < requests.size(); ++i) {
    const BatchRequest& req = requests[i];
    BatchResult r;
    if (stop_on_error && failed_at != 0) {
      // A skipped request still gets a result, which keeps positions in step with the requests. If
      // request 2 of 4 fails, 3 and 4 both name request 2.
      r.Skipped = true;
      r.Err = Error::New("CLI fetch 失败 (" + text::ToUpper(req.Method) + " " + req.Path +
                         "): skipped: aborted after request " + std::to_string(failed_at) +
                         " failed (--stop-on-error)");
    } else if (!req.OutputPath.empty()) {
      // The reply goes to the file, so Body stays empty on success.
      r.Err = DoDownloadWithHeaders(req.Method, req.Path, req.Body, req.OutputPath, req.Headers);
    } else {
      auto reply = DoWithHeaders(req.Method, req.Path, req.Body, req.Headers);
      if (reply.ok()) {
        r.Body = std::move(reply).value();
      } else {
        r.Err = reply.error();
      }
    }
    // Keeps the first failure only. Without stop_on_error the number is recorded but stops
    // nothing.
    if (r.Err && !r.Skipped && failed_at == 0) failed_at = i + 1;
    results.push_back(std::move(r));
  }
  return results;
}

Result<std::vector<BatchResult>> Client::DoBatch(const std::vector<BatchRequest>& requests, bool stop_on_error) const {
  // Comes before Ready, so an empty list succeeds even when the client is not ready.
  if (requests.empty()) return std::vector<BatchResult>{};
  if (Error e = Ready()) return e;
  if (!IsBatchUnsupported(cfg_.binPath)) {
    BatchOutcome o = DoBatchSubprocess(requests, stop_on_error);
    if (!o.unsupported) return std::move(o.results);
    // Later calls with the same binPath then skip the attempt. Threads that get here together may
    // each have tried once; marking twice does no harm.
    MarkBatchUnsupported(cfg_.binPath);
  }
  return DoBatchSequentialFallback(requests, stop_on_error);
}

}  // namespace drovan::pkg::clifetch
