// Go library behaviour that the framework's texts depend on: integer and
// boolean parsing, CSV records, quoting.
#include <utf8proc.h>

#include <algorithm>
#include <cstdio>
#include <limits>

#include "base/cli/cli.h"
#include "base/cli/internal.h"

namespace drovan::cli {
namespace internal {
namespace {

char Lower(char c) { return static_cast<char>(c | ('x' - 'X')); }

Error NumError(const std::string& func, const std::string& num, const std::string& why) {
  return Error::New("strconv." + func + ": parsing " + GoQuote(num) + ": " + why);
}

bool UnderscoreOK(std::string s) {
  char saw = '^';
  size_t i = 0;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s = s.substr(1);
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' && (Lower(s[1]) == 'b' || Lower(s[1]) == 'o' || Lower(s[1]) == 'x')) {
    i = 2;
    saw = '0';
    hex = Lower(s[1]) == 'x';
  }
  for (; i < s.size(); i++) {
    char c = s[i];
    if ((c >= '0' && c <= '9') || (hex && Lower(c) >= 'a' && Lower(c) <= 'f')) {
      saw = '0';
      continue;
    }
    if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  return saw != '_';
}

enum class NumStatus { kOK, kSyntax, kRange };

// strconv.ParseUint(s, 0, 64) without its error value.
NumStatus ParseUint(const std::string& s0, uint64_t& out) {
  out = 0;
  if (s0.empty()) return NumStatus::kSyntax;
  std::string s = s0;
  int base = 10;
  if (s[0] == '0') {
    if (s.size() >= 3 && Lower(s[1]) == 'b') {
      base = 2;
      s = s.substr(2);
    } else if (s.size() >= 3 && Lower(s[1]) == 'o') {
      base = 8;
      s = s.substr(2);
    } else if (s.size() >= 3 && Lower(s[1]) == 'x') {
      base = 16;
      s = s.substr(2);
    } else {
      base = 8;
      s = s.substr(1);
    }
  }
  const uint64_t max = std::numeric_limits<uint64_t>::max();
  const uint64_t cutoff = max / static_cast<uint64_t>(base) + 1;
  bool underscores = false;
  uint64_t n = 0;
  for (char c : s) {
    int d;
    if (c == '_') {
      underscores = true;
      continue;
    } else if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (Lower(c) >= 'a' && Lower(c) <= 'z') {
      d = Lower(c) - 'a' + 10;
    } else {
      return NumStatus::kSyntax;
    }
    if (d >= base) return NumStatus::kSyntax;
    if (n >= cutoff) {
      out = max;
      return NumStatus::kRange;
    }
    n *= static_cast<uint64_t>(base);
    uint64_t n1 = n + static_cast<uint64_t>(d);
    if (n1 < n) {
      out = max;
      return NumStatus::kRange;
    }
    n = n1;
  }
  if (underscores && !UnderscoreOK(s0)) return NumStatus::kSyntax;
  out = n;
  return NumStatus::kOK;
}

void AppendUTF8(std::string& out, uint32_t r) {
  utf8proc_uint8_t buf[4];
  auto n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(r), buf);
  out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
}

bool IsPrint(uint32_t r) {
  if (r == ' ') return true;
  if (r < 0x20 || r == 0x7f) return false;
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(r))) {
    case UTF8PROC_CATEGORY_LU: case UTF8PROC_CATEGORY_LL: case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM: case UTF8PROC_CATEGORY_LO: case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_MC: case UTF8PROC_CATEGORY_ME: case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL: case UTF8PROC_CATEGORY_NO: case UTF8PROC_CATEGORY_PC:
    case UTF8PROC_CATEGORY_PD: case UTF8PROC_CATEGORY_PS: case UTF8PROC_CATEGORY_PE:
    case UTF8PROC_CATEGORY_PI: case UTF8PROC_CATEGORY_PF: case UTF8PROC_CATEGORY_PO:
    case UTF8PROC_CATEGORY_SM: case UTF8PROC_CATEGORY_SC: case UTF8PROC_CATEGORY_SK:
    case UTF8PROC_CATEGORY_SO:
      return true;
    default:
      return false;
  }
}

void AppendEscapedRune(std::string& out, uint32_t r, char quote) {
  char buf[16];
  if (r == static_cast<uint32_t>(quote) || r == '\\') {
    out += '\\';
    out += static_cast<char>(r);
    return;
  }
  if (IsPrint(r)) {
    AppendUTF8(out, r);
    return;
  }
  switch (r) {
    case '\a': out += "\\a"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    case '\v': out += "\\v"; return;
    default: break;
  }
  if (r < ' ' || r == 0x7f) {
    std::snprintf(buf, sizeof buf, "\\x%02x", r);
  } else if (r > 0x10ffff || (r >= 0xd800 && r < 0xe000)) {
    std::snprintf(buf, sizeof buf, "\\ufffd");
  } else if (r < 0x10000) {
    std::snprintf(buf, sizeof buf, "\\u%04x", r);
  } else {
    std::snprintf(buf, sizeof buf, "\\U%08x", r);
  }
  out += buf;
}

// Decodes one code point; returns its length, or 0 for an invalid byte.
size_t DecodeRune(const std::string& s, size_t i, uint32_t& r) {
  utf8proc_int32_t cp = 0;
  auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i),
                            static_cast<utf8proc_ssize_t>(s.size() - i), &cp);
  if (n <= 0) return 0;
  r = static_cast<uint32_t>(cp);
  return static_cast<size_t>(n);
}

bool CanBackquote(const std::string& s) {
  for (size_t i = 0; i < s.size();) {
    uint32_t r = 0;
    size_t n = DecodeRune(s, i, r);
    if (n == 0) return false;
    if (n > 1) {
      if (r == 0xfeff) return false;
      i += n;
      continue;
    }
    if ((r < ' ' && r != '\t') || r == '`' || r == 0x7f) return false;
    i++;
  }
  return true;
}

}  // namespace

Result<int64_t> ParseInt(const std::string& s0) {
  if (s0.empty()) return NumError("ParseInt", s0, "invalid syntax");
  std::string s = s0;
  bool neg = false;
  if (s[0] == '+') {
    s = s.substr(1);
  } else if (s[0] == '-') {
    neg = true;
    s = s.substr(1);
  }
  uint64_t un = 0;
  NumStatus st = ParseUint(s, un);
  if (st == NumStatus::kSyntax) return NumError("ParseInt", s0, "invalid syntax");
  const uint64_t cutoff = uint64_t{1} << 63;
  if (!neg && un >= cutoff) return NumError("ParseInt", s0, "value out of range");
  if (neg && un > cutoff) return NumError("ParseInt", s0, "value out of range");
  if (neg) return static_cast<int64_t>(0 - un);
  return static_cast<int64_t>(un);
}

Result<bool> ParseBool(const std::string& s) {
  if (s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True") return true;
  if (s == "0" || s == "f" || s == "F" || s == "FALSE" || s == "false" || s == "False") return false;
  return NumError("ParseBool", s, "invalid syntax");
}

Result<std::vector<std::string>> ReadCSVRecord(const std::string& text) {
  // Lines as encoding/csv reads them: "\r\n" becomes "\n"; a final "\r"
  // before the end is dropped.
  std::vector<std::string> lines;
  for (size_t start = 0; start < text.size();) {
    size_t nl = text.find('\n', start);
    std::string line = nl == std::string::npos ? text.substr(start) : text.substr(start, nl - start + 1);
    start = nl == std::string::npos ? text.size() : nl + 1;
    if (nl == std::string::npos && !line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() >= 2 && line[line.size() - 2] == '\r' && line.back() == '\n') {
      line.erase(line.size() - 2, 1);
    }
    lines.push_back(line);
  }
  auto length_nl = [](const std::string& l) { return !l.empty() && l.back() == '\n' ? size_t{1} : size_t{0}; };
  size_t next = 0;
  int num_line = 0;
  std::string line;
  bool found = false;
  while (next < lines.size()) {
    line = lines[next++];
    num_line++;
    if (line.size() == length_nl(line)) continue;  // empty lines are skipped
    found = true;
    break;
  }
  if (!found) return Error::New("EOF");

  auto parse_error = [](int start_line, int line_no, size_t col, const std::string& why) {
    std::string text;
    if (start_line != line_no) {
      text = "record on line " + std::to_string(start_line) + "; parse error on line " + std::to_string(line_no) +
             ", column " + std::to_string(col) + ": " + why;
    } else {
      text = "parse error on line " + std::to_string(line_no) + ", column " + std::to_string(col) + ": " + why;
    }
    return Error::New(text);
  };
  const std::string kBareQuote = "bare \" in non-quoted-field";
  const std::string kQuote = "extraneous or missing \" in quoted-field";

  std::vector<std::string> fields;
  const int rec_line = num_line;
  int pos_line = num_line;
  size_t col = 1;
  while (true) {
    if (line.empty() || line[0] != '"') {
      size_t i = line.find(',');
      std::string field = i == std::string::npos ? line.substr(0, line.size() - length_nl(line)) : line.substr(0, i);
      size_t q = field.find('"');
      if (q != std::string::npos) return parse_error(rec_line, num_line, col + q, kBareQuote);
      fields.push_back(field);
      if (i != std::string::npos) {
        line = line.substr(i + 1);
        col += i + 1;
        continue;
      }
      break;
    }
    // Quoted field.
    std::string field;
    line = line.substr(1);
    col += 1;
    bool done = false;
    while (!done) {
      size_t i = line.find('"');
      if (i != std::string::npos) {
        field += line.substr(0, i);
        line = line.substr(i + 1);
        col += i + 1;
        if (!line.empty() && line[0] == '"') {
          field += '"';
          line = line.substr(1);
          col += 1;
        } else if (!line.empty() && line[0] == ',') {
          line = line.substr(1);
          col += 1;
          fields.push_back(field);
          break;  // next field
        } else if (length_nl(line) == line.size()) {
          fields.push_back(field);
          return fields;
        } else {
          return parse_error(rec_line, num_line, col - 1, kQuote);
        }
      } else if (!line.empty()) {
        field += line;
        col += line.size();
        if (next < lines.size()) {
          line = lines[next++];
          num_line++;
          if (!line.empty()) {
            pos_line++;
            col = 1;
          }
        } else {
          line.clear();
        }
      } else {
        return parse_error(rec_line, pos_line, col, kQuote);
      }
    }
  }
  return fields;
}

std::string WriteCSVRecord(const std::vector<std::string>& fields) {
  std::string out;
  for (size_t n = 0; n < fields.size(); n++) {
    if (n > 0) out += ',';
    const std::string& f = fields[n];
    bool quote = false;
    if (!f.empty()) {
      quote = f == "\\." || f.find_first_of(",\"\r\n") != std::string::npos || f[0] == ' ' || f[0] == '\t';
    }
    if (!quote) {
      out += f;
      continue;
    }
    out += '"';
    for (char c : f) {
      if (c == '"') out += "\"\"";
      else out += c;
    }
    out += '"';
  }
  return out;
}

std::string GoQuoteRune(uint32_t r) {
  std::string out = "'";
  AppendEscapedRune(out, r, '\'');
  out += "'";
  return out;
}

std::string GoBackquoteList(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); i++) {
    if (i > 0) out += ' ';
    out += CanBackquote(items[i]) ? "`" + items[i] + "`" : GoQuote(items[i]);
  }
  return out + "]";
}

std::string TrimTrailingSpace(const std::string& s) {
  size_t end = s.size();
  while (end > 0 && (s[end - 1] == ' ' || s[end - 1] == '\t' || s[end - 1] == '\n' || s[end - 1] == '\r' ||
                     s[end - 1] == '\v' || s[end - 1] == '\f')) {
    end--;
  }
  return s.substr(0, end);
}

std::string PadRight(const std::string& s, size_t width) {
  size_t count = 0;
  for (unsigned char c : s) {
    if ((c & 0xc0) != 0x80) count++;
  }
  return count >= width ? s : s + std::string(width - count, ' ');
}

std::string AsciiLower(const std::string& s) {
  std::string out = s;
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

int Levenshtein(const std::string& a0, const std::string& b0) {
  const std::string a = AsciiLower(a0), b = AsciiLower(b0);
  std::vector<std::vector<int>> d(a.size() + 1, std::vector<int>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); i++) d[i][0] = static_cast<int>(i);
  for (size_t j = 0; j <= b.size(); j++) d[0][j] = static_cast<int>(j);
  for (size_t j = 1; j <= b.size(); j++) {
    for (size_t i = 1; i <= a.size(); i++) {
      if (a[i - 1] == b[j - 1]) {
        d[i][j] = d[i - 1][j - 1];
      } else {
        d[i][j] = std::min({d[i - 1][j], d[i][j - 1], d[i - 1][j - 1]}) + 1;
      }
    }
  }
  return d[a.size()][b.size()];
}

const Error& ErrHelp() {
  static const Error err = Error::New("pflag: help requested");
  return err;
}

}  // namespace internal

std::string GoQuote(const std::string& s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    uint32_t r = 0;
    size_t n = internal::DecodeRune(s, i, r);
    if (n == 0) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned char>(s[i]));
      out += buf;
      i++;
      continue;
    }
    internal::AppendEscapedRune(out, r, '"');
    i += n;
  }
  return out + "\"";
}

}  // namespace drovan::cli
