// Go library behaviour that the framework's texts depend on: integer and
// boolean parsing, CSV records, quoting.
#include <algorithm>
#include <cstdio>
#include <limits>
#include <optional>

#include "base/cli/cli.h"
#include "base/cli/internal.h"
#include "base/text/strconv.h"
#include "base/text/utf8.h"

namespace drovan::cli {
namespace internal {
namespace {

// Sets the 0x20 bit, which folds 'A'..'Z' onto 'a'..'z'. Other bytes may change too ('@' becomes a
// backquote), but no non-letter lands in 'a'..'z', so the result serves for comparing with
// letters, not for output.
char Lower(char c) { return static_cast<char>(c | ('x' - 'X')); }

Error NumError(const std::string& func, const std::string& num, const std::string& why) {
  return Error::New("strconv." + func + ": parsing " + text::Quote(num) + ": " + why);
}

// Walks the literal while `saw` holds the kind of the last character: '^' at the start, '0' for a
// digit or base prefix, '_' for an underscore, '!' for anything else. An underscore must stand
// between digits, or between prefix and digit: "0x_1F" and "1_000" pass; "_1", "1__0" and "1_"
// fail.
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

enum class NumStatus { kOK,
                       kSyntax,
                       kRange };

// strconv.ParseUint(s, base, 64) without its error value, for base 0 (the
// prefix decides, underscores allowed) or 10.
NumStatus ParseUint(const std::string& s0, uint64_t& out, int base = 0) {
  out = 0;
  if (s0.empty()) return NumStatus::kSyntax;
  std::string s = s0;
  const bool prefixed = base == 0;
  if (prefixed) base = 10;
  // A prefix needs at least one character after it. A bare "0x" falls to the octal branch, where
  // 'x' is too large a digit and gives a syntax error; a plain "0" leaves no digits there and
  // parses as 0.
  if (prefixed && s[0] == '0') {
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
  // The smallest n for which n * base no longer fits in 64 bits. For base 10 it is
  // 1844674407370955162, whose tenfold, 18446744073709551620, is just above the maximum.
  const uint64_t cutoff = max / static_cast<uint64_t>(base) + 1;
  bool underscores = false;
  uint64_t n = 0;
  for (char c : s) {
    int d;
    if (c == '_' && prefixed) {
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
    // Overflow ends the scan at once, so the characters after it are not examined: twenty nines
    // followed by "z" is a range error, not a syntax error.
    if (n >= cutoff) {
      out = max;
      return NumStatus::kRange;
    }
    n *= static_cast<uint64_t>(base);
    uint64_t n1 = n + static_cast<uint64_t>(d);
    // The product fits, but the digit may not: 18446744073709551610 + 6 wraps to 0, which is less
    // than n.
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

}  // namespace

namespace {

// strconv.ParseInt(s, base, 64).
Result<int64_t> ParseIntBase(const std::string& s0, int base) {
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
  NumStatus st = ParseUint(s, un, base);
  // kRange needs no branch of its own: ParseUint then leaves the 64-bit maximum in `un`, which is
  // above the cutoff, so the tests below report it for either sign.
  if (st == NumStatus::kSyntax) return NumError("ParseInt", s0, "invalid syntax");
  const uint64_t cutoff = uint64_t{1} << 63;
  if (!neg && un >= cutoff) return NumError("ParseInt", s0, "value out of range");
  // The negative side reaches one further: 2^63 is refused without a sign, while
  // "-9223372036854775808" is accepted.
  if (neg && un > cutoff) return NumError("ParseInt", s0, "value out of range");
  // Negating while still unsigned avoids signed overflow; 2^63 keeps its bit pattern, which
  // converts to the lowest int64_t.
  if (neg) return static_cast<int64_t>(0 - un);
  return static_cast<int64_t>(un);
}

}  // namespace

Result<int64_t> ParseInt(const std::string& s) { return ParseIntBase(s, 0); }

Result<int64_t> ParseDecimalInt(const std::string& s) { return ParseIntBase(s, 10); }

Result<bool> ParseBool(const std::string& s) {
  if (s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True") return true;
  if (s == "0" || s == "f" || s == "F" || s == "FALSE" || s == "false" || s == "False") return false;
  return NumError("ParseBool", s, "invalid syntax");
}

namespace {

// A text as encoding/csv's reader sees it: its lines, and how far the
// reading has come.
struct CSVInput {
  std::vector<std::string> lines;
  size_t next = 0;
  int num_line = 0;
};

// Each line keeps its "\n", which lets the reader tell a line break from the end of the text.
// "a\r\nb\r" gives "a\n" and "b"; an empty text gives no lines.
CSVInput SplitCSVLines(const std::string& text) {
  // Lines as encoding/csv reads them: "\r\n" becomes "\n"; a final "\r"
  // before the end is dropped.
  CSVInput in;
  std::vector<std::string>& lines = in.lines;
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
  return in;
}

// encoding/csv's Reader.Read: the next record, or none at the end.
Result<std::optional<std::vector<std::string>>> ReadRecord(CSVInput& in) {
  const std::vector<std::string>& lines = in.lines;
  size_t& next = in.next;
  int& num_line = in.num_line;
  auto length_nl = [](const std::string& l) { return !l.empty() && l.back() == '\n' ? size_t{1} : size_t{0}; };
  std::string line;
  bool found = false;
  while (next < lines.size()) {
    line = lines[next++];
    num_line++;
    if (line.size() == length_nl(line)) continue;  // empty lines are skipped
    found = true;
    break;
  }
  if (!found) return std::optional<std::vector<std::string>>();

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
  // The last line read that holds any text, where an unterminated quote is reported. It falls
  // behind num_line when a quoted field runs into a final line left empty by its dropped "\r".
  int pos_line = num_line;
  size_t col = 1;
  size_t p = 0;  // position in line
  auto rest_is_newline = [&] { return p <= line.size() && line.size() - p == length_nl(line); };
  while (true) {
    // An unquoted field. The end of the line also comes here, so a trailing comma yields a last
    // empty field: "a," gives "a" and "".
    if (p >= line.size() || line[p] != '"') {
      size_t i = line.find(',', p);
      size_t end = i == std::string::npos ? line.size() - length_nl(line) : i;
      if (end < p) end = p;
      size_t q = line.find('"', p);
      // A quote beyond `end` belongs to a later field and is no error of this one. The text a"b
      // fails at column 2.
      if (q != std::string::npos && q < end) return parse_error(rec_line, num_line, col + (q - p), kBareQuote);
      fields.push_back(line.substr(p, end - p));
      if (i != std::string::npos) {
        col += i + 1 - p;
        p = i + 1;
        continue;
      }
      break;
    }
    // Quoted field.
    std::string field;
    p += 1;
    col += 1;
    while (true) {
      size_t i = line.find('"', p);
      if (i != std::string::npos) {
        field.append(line, p, i - p);
        col += i + 1 - p;
        p = i + 1;
        if (p < line.size() && line[p] == '"') {
          field += '"';
          p += 1;
          col += 1;
        } else if (p < line.size() && line[p] == ',') {
          p += 1;
          col += 1;
          fields.push_back(field);
          break;  // next field
        } else if (rest_is_newline()) {
          fields.push_back(field);
          // Returns from here because a break would leave just the inner loop, and the outer one
          // would go on to parse another field.
          return std::optional(std::move(fields));
        } else {
          // col already stands past the quote just found, so col - 1 points at that quote: the
          // text "a"b is reported at column 3.
          return parse_error(rec_line, num_line, col - 1, kQuote);
        }
      } else if (p < line.size()) {
        field.append(line, p, std::string::npos);
        col += line.size() - p;
        p = 0;
        if (next < lines.size()) {
          line = lines[next++];
          num_line++;
          if (!line.empty()) {
            pos_line++;
            col = 1;
          }
        } else {
          // With an empty line and p at 0, the next pass ends in the error for a missing closing
          // quote. col still points past the last text read: 5 when the text is a quote followed
          // by abc.
          line.clear();
        }
      } else {
        return parse_error(rec_line, pos_line, col, kQuote);
      }
    }
  }
  return std::optional(std::move(fields));
}

}  // namespace

// Reads the first record and ignores the lines after it: "a,b\nc" gives a and b. A text that is
// empty or holds only blank lines is the error "EOF".
Result<std::vector<std::string>> ReadCSVRecord(const std::string& text) {
  CSVInput in = SplitCSVLines(text);
  auto record = ReadRecord(in);
  if (!record.ok()) return record.error();
  if (!*record) return Error::New("EOF");
  return std::move(**record);
}

Result<std::vector<std::string>> ReadCSVRecords(const std::string& text) {
  CSVInput in = SplitCSVLines(text);
  std::vector<std::string> fields;
  while (true) {
    auto record = ReadRecord(in);
    if (!record.ok()) return record.error();
    if (!*record) return fields;
    fields.insert(fields.end(), (*record)->begin(), (*record)->end());
  }
}

std::string WriteCSVRecord(const std::vector<std::string>& fields) {
  std::string out;
  for (size_t n = 0; n < fields.size(); n++) {
    if (n > 0) out += ',';
    const std::string& f = fields[n];
    bool quote = false;
    if (!f.empty()) {
      // Besides separators, quotes and line breaks, a leading blank or tab and the field \. call
      // for quoting. An empty field is written as nothing, so a, empty and b give a,,b.
      quote = f == "\\." || f.find_first_of(",\"\r\n") != std::string::npos || f[0] == ' ' || f[0] == '\t';
    }
    if (!quote) {
      out += f;
      continue;
    }
    out += '"';
    for (char c : f) {
      if (c == '"')
        out += "\"\"";
      else
        out += c;
    }
    out += '"';
  }
  return out;
}

std::string GoQuoteRune(uint32_t r) {
  // These two come before the IsPrint test, which would let them through unescaped. A double quote
  // needs no backslash between single quotes.
  if (r == '\'' || r == '\\') return std::string("'\\") + static_cast<char>(r) + "'";
  if (text::IsPrint(r)) return "'" + text::EncodeRune(r) + "'";
  // The escape of a code point is the same inside either quote.
  std::string quoted = text::Quote(text::EncodeRune(r));
  return "'" + quoted.substr(1, quoted.size() - 2) + "'";
}

namespace {

// Go's strconv.CanBackquote.
bool CanBackquote(const std::string& s) {
  if (!text::ValidUTF8(s) || s.find("\xEF\xBB\xBF") != std::string::npos) return false;
  // The unsigned type keeps the bytes of multi-byte characters above ' '; as negative chars they
  // would be taken for control characters.
  for (unsigned char c : s) {
    if ((c < ' ' && c != '\t') || c == '`' || c == 0x7f) return false;
  }
  return true;
}

}  // namespace

std::string GoBackquoteList(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); i++) {
    if (i > 0) out += ' ';
    out += CanBackquote(items[i]) ? "`" + items[i] + "`" : text::Quote(items[i]);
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

const Error& ErrHelp() {
  // One node serves the whole process. Error::Is compares nodes by identity, so callers can
  // recognise this error in a chain, while a new error with the same text would not match.
  static const Error err = Error::New("pflag: help requested");
  return err;
}

}  // namespace internal
}  // namespace drovan::cli
