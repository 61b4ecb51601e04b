#include "internal/commands/support/error_text.h"

#include <vector>

#include "base/fsutil/fsutil.h"
#include "base/json/json.h"
#include "base/text/utf8.h"
#include "internal/workspace/workspace.h"

namespace drovan::commands {

namespace {

bool IsJSONSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The one place where a JSON object that runs to `end` could begin.
//
// Reading valid JSON backwards is unambiguous: outside texts there are no
// backslashes, and inside a text a quote is escaped exactly when an odd run
// of backslashes precedes it. So walking back from the final "}" and
// matching brackets leads, for any suffix that is valid JSON, to that
// suffix's opening "{". No other "{" can begin a valid suffix, so one parse
// of the suffix from here decides.
size_t CandidateStart(std::string_view text, size_t end) {
  constexpr size_t kNone = std::string_view::npos;
  std::vector<char> open;  // the opener each pending closer needs
  size_t i = end;
  while (i > 0) {
    char c = text[--i];
    switch (c) {
      case '"': {
        // The text's opening quote: the nearest quote before it that no odd
        // run of backslashes escapes.
        bool found = false;
        while (!found && i > 0) {
          if (text[--i] != '"') continue;
          size_t run = 0;
          while (run < i && text[i - 1 - run] == '\\') ++run;
          found = run % 2 == 0;
        }
        if (!found) return kNone;
        break;
      }
      case '}':
        open.push_back('{');
        break;
      case ']':
        open.push_back('[');
        break;
      case '{':
      case '[':
        if (open.empty() || open.back() != c) return kNone;
        open.pop_back();
        if (open.empty()) return i;
        break;
      default:
        break;
    }
  }
  return kNone;
}

}  // namespace

std::string extractBIErrorMessage(std::string_view text) {
  size_t end = text.size();
  while (end > 0 && IsJSONSpace(text[end - 1])) --end;
  if (end == 0 || text[end - 1] != '}') return "";
  size_t start = CandidateStart(text, end);
  if (start == std::string_view::npos) return "";
  auto parsed = json::Parse(text.substr(start));
  if (!parsed.ok() || !parsed->is_object()) return "";
  auto err = parsed->find("error");
  if (err == parsed->end() || !err->is_object()) return "";
  auto msg = err->find("message");
  if (msg == err->end() || !msg->is_string()) return "";
  return msg->get<std::string>();
}

std::string truncateError(std::string_view text, std::string_view workspace) {
  std::string message = extractBIErrorMessage(text);
  if (!message.empty()) return message;
  if (text.size() <= kMaxErrorDisplayBytes) return std::string(text);
  std::string saved = saveErrorDetail(workspace, text);
  std::string out(text::CutUTF8(text, kMaxErrorDisplayBytes));
  out += "...";
  if (!saved.empty()) out += " (完整错误已保存到 " + saved + ")";
  return out;
}

std::string saveErrorDetail(std::string_view workspace, std::string_view text) {
  if (workspace.empty() || text.size() <= kMaxErrorDisplayBytes) return "";
  std::string path = fsutil::Join({workspace, workspace::kErrorDetailFile});
  if (fsutil::WriteFileAtomic(path, text, 0644)) return "";
  return path;
}

}  // namespace drovan::commands
