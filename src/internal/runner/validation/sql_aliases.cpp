#include "internal/runner/validation/sql_aliases.h"

#include "base/text/strconv.h"
#include "base/text/strings.h"
#include "base/text/utf8.h"
#include "internal/runner/framework/members.h"
#include "internal/runner/validation/validation.h"

namespace drovan::runner::validation {

namespace sql {

namespace {

using text::TrimSpace;

// Bytes of the character at s[i]; 1 for an invalid byte.
size_t CharLen(std::string_view s, size_t i) {
  return static_cast<unsigned char>(s[i]) < 0x80 ? 1 : text::DecodeRune(s, i).width;
}

bool IsASCIISpace(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// TrimSpace, without its work when the text has no white space at either end.
std::string Trimmed(std::string_view s) {
  if (!s.empty()) {
    auto first = static_cast<unsigned char>(s.front()), last = static_cast<unsigned char>(s.back());
    if (first < 0x80 && !IsASCIISpace(first) && last < 0x80 && !IsASCIISpace(last)) return std::string(s);
  }
  return TrimSpace(s);
}

// Whether the text is white space only (TrimSpace would leave nothing).
bool AllSpace(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    text::Rune r = text::DecodeRune(s, i);
    if (!text::IsSpace(r.value)) return false;
    i += r.width;
  }
  return true;
}

// The last non-empty token and where the search for it began.
std::pair<std::string, size_t> LastToken(std::string_view text) {
  std::string last;
  size_t before = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t start = pos;
    auto [tok, next] = NextSQLToken(text, pos);
    if (!tok.empty()) {
      last = std::move(tok);
      before = start;
    }
    if (next <= pos) break;
    pos = next;
  }
  return {std::move(last), before};
}

bool IsWordByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool IsSeparator(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ',' || c == ';'; }

// Calls fn(i) for every byte at the outer level: outside backquotes and
// parentheses. fn returns false to stop.
template <class Fn>
void ScanTopLevel(std::string_view text, size_t start, Fn&& fn) {
  int depth = 0;
  bool inBackquotes = false;
  for (size_t i = start; i < text.size(); i++) {
    char c = text[i];
    if (c == '`') {
      inBackquotes = !inBackquotes;
    } else if (c == '(' && !inBackquotes) {
      depth++;
    } else if (c == ')' && !inBackquotes) {
      if (depth > 0) depth--;
    } else if (!inBackquotes && depth == 0) {
      if (!fn(i)) return;
    }
  }
}

}  // namespace

std::string MaskSQLLiteralsAndComments(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  // Blanks the characters of s[i, end): a run of ASCII bytes at once, any
  // other character by its width (which may reach past `end`).
  // `quote` (a byte, or -1 for none) ends the blanking early.
  auto blankTo = [&](size_t end, int quote) {
    while (i < end) {
      size_t j = i;
      while (j < end && static_cast<unsigned char>(s[j]) < 0x80 && static_cast<unsigned char>(s[j]) != quote) j++;
      if (j > i) {
        out.append(j - i, ' ');
        i = j;
        continue;
      }
      if (static_cast<unsigned char>(s[i]) == quote) return;
      out += ' ';
      i += CharLen(s, i);
    }
  };
  while (i < s.size()) {
    char c = s[i];
    if (c == '"' || c == '\'') {
      out += c;
      i++;
      for (;;) {
        // The characters up to the next quote are blanked.
        blankTo(s.size(), static_cast<unsigned char>(c));
        if (i >= s.size()) break;
        if (i + 1 < s.size() && s[i + 1] == c) {
          out += "  ";
          i += 2;
          continue;
        }
        out += c;
        i++;
        break;
      }
    } else if (c == '-' && i + 1 < s.size() && s[i + 1] == '-') {
      size_t nl = s.find('\n', i);
      blankTo(nl == std::string_view::npos ? s.size() : nl, -1);
    } else if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
      size_t close = s.find("*/", i + 2);
      blankTo(close == std::string_view::npos ? s.size() : close + 2, -1);
    } else {
      // Up to the next byte that may begin a literal or a comment, the text
      // is kept as it is (bytes of other characters are never such a byte).
      size_t j = i + 1;
      while (j < s.size() && s[j] != '"' && s[j] != '\'' && s[j] != '-' && s[j] != '/') j++;
      out.append(s.substr(i, j - i));
      i = j;
    }
  }
  return out;
}

bool HasSQLKeywordAt(std::string_view text, long pos, std::string_view keyword) {
  if (pos < 0) return false;
  size_t p = static_cast<size_t>(pos);
  if (p + keyword.size() > text.size()) return false;
  for (size_t k = 0; k < keyword.size(); k++) {
    char a = text[p + k], b = keyword[k];
    if (a >= 'a' && a <= 'z') a -= 32;
    if (b >= 'a' && b <= 'z') b -= 32;
    if (a != b) return false;
  }
  if (p > 0 && IsWordByte(text[p - 1])) return false;
  if (p + keyword.size() < text.size() && IsWordByte(text[p + keyword.size()])) return false;
  return true;
}

long FindTopLevelSQLKeyword(std::string_view text, size_t start, std::string_view keyword) {
  long found = -1;
  ScanTopLevel(text, start, [&](size_t i) {
    if ((text[i] | 0x20) != (keyword[0] | 0x20) || !HasSQLKeywordAt(text, static_cast<long>(i), keyword)) return true;
    found = static_cast<long>(i);
    return false;
  });
  return found;
}

long FindLastTopLevelSQLKeyword(std::string_view text, std::string_view keyword) {
  long found = -1;
  ScanTopLevel(text, 0, [&](size_t i) {
    if ((text[i] | 0x20) == (keyword[0] | 0x20) && HasSQLKeywordAt(text, static_cast<long>(i), keyword))
      found = static_cast<long>(i);
    return true;
  });
  return found;
}

std::vector<std::string> SplitTopLevelSQLList(std::string_view list) {
  std::vector<std::string> items;
  size_t from = 0;
  ScanTopLevel(list, 0, [&](size_t i) {
    if (list[i] == ',') {
      items.emplace_back(list.substr(from, i - from));
      from = i + 1;
    }
    return true;
  });
  items.emplace_back(list.substr(from));
  return items;
}

std::vector<std::string> FindSQLSelectLists(std::string_view masked) {
  std::vector<std::string> lists;
  for (size_t i = 0; i < masked.size(); i++) {
    if ((masked[i] | 0x20) != 's' || !HasSQLKeywordAt(masked, static_cast<long>(i), "SELECT")) continue;
    long from = FindTopLevelSQLKeyword(masked, i + 6, "FROM");
    if (from >= 0) lists.emplace_back(masked.substr(i + 6, static_cast<size_t>(from) - (i + 6)));
  }
  return lists;
}

std::pair<std::string, size_t> NextSQLToken(std::string_view text, size_t pos) {
  while (pos < text.size() && IsSeparator(text[pos])) pos++;
  if (pos >= text.size()) return {"", text.size()};
  size_t end;
  if (text[pos] == '`') {
    size_t close = text.find('`', pos + 1);
    end = close == std::string_view::npos ? text.size() : close + 1;
  } else {
    end = pos;
    while (end < text.size() && !IsSeparator(text[end])) end++;
  }
  return {Trimmed(text.substr(pos, end - pos)), end};
}

std::string FirstSQLToken(std::string_view text) { return NextSQLToken(TrimSpace(text), 0).first; }

std::pair<std::string, std::string> LastTopLevelSQLToken(std::string_view text) {
  auto [last, before] = LastToken(text);
  return {std::move(last), std::string(text.substr(0, before))};
}

std::string ExtractSQLSelectItemAlias(std::string_view raw) {
  std::string item = Trimmed(raw);
  if (item.empty()) return "";
  long as = FindLastTopLevelSQLKeyword(item, "AS");
  if (as >= 0) return FirstSQLToken(std::string_view(item).substr(static_cast<size_t>(as) + 2));
  auto [last, before] = LastToken(item);
  if (AllSpace(std::string_view(item).substr(0, before))) return "";
  return last;
}

std::vector<std::string> FindSQLSelectAliases(std::string_view text) {
  std::vector<std::string> aliases;
  for (const std::string& list : FindSQLSelectLists(MaskSQLLiteralsAndComments(text))) {
    for (const std::string& item : SplitTopLevelSQLList(list)) {
      std::string alias = ExtractSQLSelectItemAlias(item);
      if (!alias.empty() && alias[0] != '`') aliases.push_back(std::move(alias));
    }
  }
  return aliases;
}

}  // namespace sql

namespace {

bool IsASCII(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) > 127) return false;
  return true;
}

// The first output alias of the node's SQL text that holds a non-ASCII
// character and is not written between backquotes, as the error.
Error CheckAliases(const framework::Node& node) {
  framework::RecordRef rec = framework::RecordOf(node);
  const json::Value& sql = framework::Member(*rec, "sql");
  // An alias is a piece of the text: ASCII text has ASCII aliases only.
  if (!sql.is_string() || IsASCII(sql.get_ref<const std::string&>())) return {};
  for (const std::string& alias : sql::FindSQLSelectAliases(sql.get_ref<const std::string&>())) {
    if (IsASCII(alias)) continue;
    return Error::New("SQL节点 [" + node.ID() + "] " + node.Name() + ": 非 ASCII 输出别名 " + text::Quote(alias) +
                      " 必须使用反引号包裹，例如 AS `" + alias + "`");
  }
  return {};
}

}  // namespace

Error ValidateSQLScriptAliases(const NodeTable& nodes, const std::function<void(const Node&)>& checked) {
  for (const auto& [id, node] : nodes) {
    if (!node || node->Type() != "SQL_SCRIPT") continue;
    if (Error e = CheckAliases(*node)) return e;
    if (checked) checked(*node);
  }
  return {};
}

}  // namespace drovan::runner::validation
