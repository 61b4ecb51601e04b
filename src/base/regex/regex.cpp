/*
 * Offers Go's regexp operations on top of RE2. Compile fills the shared Impl, which is read and
 * not changed afterwards. Apart from MatchString, searches go through Execute, which runs RE2 on a
 * Subject and returns start and end offsets in the caller's own text, a pair per group. AllMatches
 * and ReplaceAll repeat that search over a text with Go's rules for empty matches, and the Find,
 * Replace and Split methods shape what they deliver.
 */
#include "base/regex/regex.h"

#include <re2/re2.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "base/text/strings.h"
#include "base/text/utf8.h"

namespace drovan::regex {

struct Regexp::Impl {
  explicit Impl(std::string_view pattern, const RE2::Options& opts)
      : expr(pattern), re(re2::StringPiece(pattern.data(), pattern.size()), opts) {}
  std::string expr;
  RE2 re;
  // Indexed by group number, with "" for unnamed groups and for entry 0, the whole match.
  // NumSubexp relies on the size being one more than the number of groups.
  std::vector<std::string> names;
};

namespace {

RE2::Options GoOptions() {
  RE2::Options opts;  // UTF-8, leftmost-first, Perl classes and \b as in Go
  // RE2 would otherwise also write a bad pattern to its log; Compile returns the error to the
  // caller.
  opts.set_log_errors(false);
  return opts;
}

// Go's texts of the syntax error codes.
const char* GoErrorText(RE2::ErrorCode code) {
  switch (code) {
    case RE2::ErrorBadEscape: return "invalid escape sequence";
    case RE2::ErrorBadCharClass: return "invalid character class";
    case RE2::ErrorBadCharRange: return "invalid character class range";
    case RE2::ErrorMissingBracket: return "missing closing ]";
    case RE2::ErrorMissingParen: return "missing closing )";
    case RE2::ErrorUnexpectedParen: return "unexpected )";
    case RE2::ErrorTrailingBackslash: return "trailing backslash at end of expression";
    case RE2::ErrorRepeatArgument: return "missing argument to repetition operator";
    case RE2::ErrorRepeatSize: return "invalid repeat count";
    case RE2::ErrorRepeatOp: return "invalid nested repetition operator";
    case RE2::ErrorBadPerlOp: return "invalid or unsupported Perl syntax";
    case RE2::ErrorBadUTF8: return "invalid UTF-8";
    case RE2::ErrorBadNamedCapture: return "invalid named capture";
    case RE2::ErrorPatternTooLarge: return "expression too large";
    default: return "regexp/syntax: internal error";
  }
}

// A non-null view, so that RE2 can tell an empty group from a missing one.
re2::StringPiece Piece(std::string_view s) {
  static const char kEmpty[] = "";
  return re2::StringPiece(s.data() ? s.data() : kEmpty, s.size());
}

}  // namespace

Result<Regexp> Regexp::Compile(std::string_view pattern) {
  auto impl = std::make_shared<Impl>(pattern, GoOptions());
  if (!impl->re.ok()) {
    return Error::New(std::string("error parsing regexp: ") + GoErrorText(impl->re.error_code()) + ": `" +
                      impl->re.error_arg() + "`");
  }
  // RE2 lists named groups only, so the rest keep "": (a)(?P<x>b) gives "", "", "x".
  impl->names.assign(impl->re.NumberOfCapturingGroups() + 1, "");
  for (const auto& [index, name] : impl->re.CapturingGroupNames()) impl->names[index] = name;
  return Regexp(std::move(impl));
}

// For patterns known to be valid: a bad one prints its error and aborts the process.
Regexp Regexp::MustCompile(std::string_view pattern) {
  auto r = Compile(pattern);
  if (!r.ok()) {
    std::fprintf(stderr, "regexp: Compile(%.*s): %s\n", static_cast<int>(pattern.size()), pattern.data(),
                 r.error().Text().c_str());
    std::abort();
  }
  return std::move(r).value();
}

const std::string& Regexp::String() const { return impl_->expr; }
int Regexp::NumSubexp() const { return static_cast<int>(impl_->names.size()) - 1; }
const std::vector<std::string>& Regexp::SubexpNames() const { return impl_->names; }

int Regexp::SubexpIndex(std::string_view name) const {
  // Unnamed groups are stored as "", so an empty name would otherwise find the first of them.
  if (name.empty()) return -1;
  for (size_t i = 1; i < impl_->names.size(); i++)
    if (impl_->names[i] == name) return static_cast<int>(i);
  return -1;
}

// The text as RE2 sees it. RE2 never matches an invalid byte, Go matches it
// as U+FFFD: such texts are matched in a copy with each invalid byte
// replaced by U+FFFD, and offsets are mapped back.
struct Regexp::Subject {
  // For valid text to_copy stays empty and offsets pass through unchanged. Otherwise it has one
  // entry per original offset and one for the end: the bytes a, FF, b are copied as a, EF, BF, BD,
  // b with the map 0, 1, 4, 5, so offset 2 maps to 4 and back.
  explicit Subject(std::string_view s) : original(s), view(s) {
    if (text::ValidUTF8(s)) return;
    to_copy.reserve(s.size() + 1);
    size_t i = 0;
    while (i < s.size()) {
      text::Rune r = text::DecodeRune(s, i);
      to_copy.push_back(copy.size());
      // The width tells an invalid byte from a U+FFFD that the text itself holds, which takes
      // three bytes.
      if (r.value == text::kRuneError && r.width == 1) {
        copy += "\xEF\xBF\xBD";
      } else {
        // The later bytes of a code point need entries too, or the map's index would no longer be
        // the original offset.
        for (size_t k = 1; k < r.width; k++) to_copy.push_back(copy.size() + k);
        copy.append(s.substr(i, r.width));
      }
      i += r.width;
    }
    to_copy.push_back(copy.size());
    // view points into this object's own copy, so a Subject must be passed by reference: a
    // duplicate would still view the first one's string.
    view = copy;
  }
  size_t ToView(size_t pos) const { return to_copy.empty() ? pos : to_copy[pos]; }
  int FromView(size_t pos) const {
    if (to_copy.empty()) return static_cast<int>(pos);
    // Match boundaries lie on code points, which all start in the map.
    auto it = std::lower_bound(to_copy.begin(), to_copy.end(), pos);
    return static_cast<int>(it - to_copy.begin());
  }

  std::string_view original;
  std::string_view view;
  std::string copy;
  std::vector<size_t> to_copy;  // offset in the copy of each original offset
};

// Returns 2 * (ngroups + 1) offsets, or an empty vector when nothing matches. A group that took no
// part keeps -1, -1: (a)|(b) on "b" gives 0, 1, -1, -1, 0, 1.
std::vector<int> Regexp::Execute(const Subject& s, size_t pos, int ngroups) const {
  if (pos > s.original.size()) return {};
  int n = ngroups + 1;
  std::vector<re2::StringPiece> groups(n);
  re2::StringPiece text = Piece(s.view);
  // RE2 gets the whole text and a start offset, not the remaining suffix, so that ^ and \b still
  // see what comes before pos.
  if (!impl_->re.Match(text, s.ToView(pos), text.size(), RE2::UNANCHORED, groups.data(), n)) return {};
  std::vector<int> out(2 * n, -1);
  for (int i = 0; i < n; i++) {
    if (groups[i].data() == nullptr) continue;
    size_t start = groups[i].data() - text.data();
    out[2 * i] = s.FromView(start);
    out[2 * i + 1] = s.FromView(start + groups[i].size());
  }
  return out;
}

bool Regexp::MatchString(std::string_view s) const {
  Subject subject(s);
  // Asking for no groups lets RE2 answer yes or no without locating the match.
  return impl_->re.Match(Piece(subject.view), 0, subject.view.size(), RE2::UNANCHORED, nullptr, 0);
}

// Gives "" both for no match and for an empty match; FindStringIndex tells the two apart. The text
// is cut from s, so invalid bytes come back as they were.
std::string Regexp::FindString(std::string_view s) const {
  std::vector<int> m = Execute(Subject(s), 0, 0);
  if (m.empty()) return "";
  return std::string(s.substr(m[0], m[1] - m[0]));
}

std::vector<int> Regexp::FindStringIndex(std::string_view s) const { return Execute(Subject(s), 0, 0); }

std::vector<int> Regexp::FindStringSubmatchIndex(std::string_view s) const {
  return Execute(Subject(s), 0, NumSubexp());
}

namespace {

// A group that took no part becomes an empty string, just like a group that matched nothing.
std::vector<std::string> Texts(std::string_view s, const std::vector<int>& m) {
  std::vector<std::string> out;
  for (size_t i = 0; i + 1 < m.size(); i += 2) {
    out.push_back(m[i] < 0 ? std::string() : std::string(s.substr(m[i], m[i + 1] - m[i])));
  }
  return out;
}

}  // namespace

std::vector<std::string> Regexp::FindStringSubmatch(std::string_view s) const {
  return Texts(s, FindStringSubmatchIndex(s));
}

// Hands successive matches to deliver, at most n of them. For a* on "baaac" it delivers 0-0, 1-4
// and 5-5; the empty match at 4 touches the one before it and is dropped.
template <class Fn>
void Regexp::AllMatches(std::string_view s, int n, int ngroups, Fn&& deliver) const {
  Subject subject(s);
  size_t end = s.size();
  // Negative n means all matches; there cannot be more than one per offset, the end included.
  if (n < 0) n = static_cast<int>(end) + 1;
  long prev_match_end = -1;
  size_t pos = 0;
  for (int i = 0; i < n && pos <= end;) {
    std::vector<int> m = Execute(subject, pos, ngroups);
    if (m.empty()) break;
    bool accept = true;
    if (static_cast<size_t>(m[1]) == pos) {
      // An empty match: never one right after the previous match; move
      // on by one code point.
      if (m[0] == prev_match_end) accept = false;
      size_t width = text::DecodeRune(s, pos).width;
      // A width of 0 means the end of the text; stepping past it ends the loop.
      pos = width > 0 ? pos + width : end + 1;
    } else {
      pos = m[1];
    }
    prev_match_end = m[1];
    if (accept) {
      deliver(std::move(m));
      // Dropped matches do not count towards n.
      i++;
    }
  }
}

std::vector<std::vector<int>> Regexp::FindAllStringIndex(std::string_view s, int n) const {
  std::vector<std::vector<int>> out;
  AllMatches(s, n, 0, [&](std::vector<int> m) { out.push_back(std::move(m)); });
  return out;
}

std::vector<std::vector<int>> Regexp::FindAllStringSubmatchIndex(std::string_view s, int n) const {
  std::vector<std::vector<int>> out;
  AllMatches(s, n, NumSubexp(), [&](std::vector<int> m) { out.push_back(std::move(m)); });
  return out;
}

std::vector<std::string> Regexp::FindAllString(std::string_view s, int n) const {
  std::vector<std::string> out;
  AllMatches(s, n, 0, [&](std::vector<int> m) { out.emplace_back(s.substr(m[0], m[1] - m[0])); });
  return out;
}

std::vector<std::vector<std::string>> Regexp::FindAllStringSubmatch(std::string_view s, int n) const {
  std::vector<std::vector<std::string>> out;
  AllMatches(s, n, NumSubexp(), [&](std::vector<int> m) { out.push_back(Texts(s, m)); });
  return out;
}

// Copies the text between matches and lets repl append each replacement. Replacing a* by "-" in
// "baac" gives "-b-c-": the empty match at 3 follows the match 1-3 and adds nothing. The test for
// start 0 admits an empty match at the very beginning, where last_match_end is still 0.
template <class Fn>
std::string Regexp::ReplaceAll(std::string_view src, int ngroups, Fn&& repl) const {
  Subject subject(src);
  std::string out;
  size_t last_match_end = 0;
  size_t search_pos = 0;
  while (search_pos <= src.size()) {
    std::vector<int> a = Execute(subject, search_pos, ngroups);
    if (a.empty()) break;
    size_t start = a[0], stop = a[1];
    out.append(src.substr(last_match_end, start - last_match_end));
    // No replacement for an empty match right after another match.
    if (stop > last_match_end || start == 0) repl(out, a);
    last_match_end = stop;
    // Always advance by at least one code point.
    size_t width = text::DecodeRune(src, search_pos).width;
    if (search_pos + width > stop) {
      search_pos += width;
    } else if (search_pos + 1 > stop) {
      // Reached at the end of the text, where the width is 0: the step past the end stops the
      // loop.
      search_pos++;
    } else {
      search_pos = stop;
    }
  }
  out.append(src.substr(last_match_end));
  return out;
}

std::string Regexp::ReplaceAllString(std::string_view src, std::string_view repl) const {
  // Without "$" the replacement cannot name a group, so RE2 is asked for the whole match alone,
  // which is less work.
  int ngroups = repl.find('$') == std::string_view::npos ? 0 : NumSubexp();
  return ReplaceAll(src, ngroups, [&](std::string& out, const std::vector<int>& m) { Expand(out, repl, src, m); });
}

std::string Regexp::ReplaceAllLiteralString(std::string_view src, std::string_view repl) const {
  return ReplaceAll(src, 0, [&](std::string& out, const std::vector<int>&) { out.append(repl); });
}

namespace {

// Reads a group reference after "$": a name of letters, digits and "_",
// optionally in braces. num is the group number, or -1 for a name.
bool ExtractReference(std::string_view str, std::string_view& name, int& num, std::string_view& rest) {
  if (str.empty()) return false;
  bool brace = false;
  if (str[0] == '{') {
    brace = true;
    str.remove_prefix(1);
  }
  size_t i = 0;
  while (i < str.size()) {
    text::Rune r = text::DecodeRune(str, i);
    // The name runs as far as it can: "$1x" refers to a group named 1x, while "${1}x" is group 1
    // followed by x.
    if (!text::IsLetter(r.value) && !text::IsDigit(r.value) && r.value != '_') break;
    i += r.width;
  }
  if (i == 0) return false;
  name = str.substr(0, i);
  if (brace) {
    if (i >= str.size() || str[i] != '}') return false;
    i++;
  }
  num = 0;
  for (char c : name) {
    // Stopping at this size keeps num from overflowing; such a long number is treated as a name.
    if (c < '0' || c > '9' || num >= 100000000) {
      num = -1;
      break;
    }
    num = num * 10 + (c - '0');
  }
  if (name[0] == '0' && name.size() > 1) num = -1;  // no leading zeros
  rest = str.substr(i);
  return true;
}

}  // namespace

// Appends tmpl to dst with its references filled in from match, whose offsets refer to src.
// References to unknown groups, or to groups that took no part, add nothing.
void Regexp::Expand(std::string& dst, std::string_view tmpl, std::string_view src,
                    const std::vector<int>& match) const {
  const auto& names = impl_->names;
  auto append_group = [&](size_t i) {
    if (2 * i + 1 < match.size() && match[2 * i] >= 0) {
      dst.append(src.substr(match[2 * i], match[2 * i + 1] - match[2 * i]));
      return true;
    }
    return false;
  };
  while (!tmpl.empty()) {
    size_t dollar = tmpl.find('$');
    if (dollar == std::string_view::npos) break;
    dst.append(tmpl.substr(0, dollar));
    tmpl.remove_prefix(dollar + 1);
    if (!tmpl.empty() && tmpl[0] == '$') {
      dst += '$';
      tmpl.remove_prefix(1);
      continue;
    }
    std::string_view name, rest;
    int num;
    if (!ExtractReference(tmpl, name, num, rest)) {
      // Only the "$" has been consumed, so the text after it is copied by the next turn or by the
      // final append.
      dst += '$';  // malformed: the "$" stays as text
      continue;
    }
    tmpl = rest;
    if (num >= 0) {
      append_group(static_cast<size_t>(num));
    } else {
      for (size_t i = 0; i < names.size(); i++) {
        // A group with the right name that took no part does not end the search.
        if (names[i] == name && append_group(i)) break;
      }
    }
  }
  dst.append(tmpl);
}

// A positive n limits the number of pieces, and the last one holds the rest: "a,b,c" split at ","
// with n = 2 gives "a" and "b,c". Zero gives none, a negative n all.
std::vector<std::string> Regexp::Split(std::string_view s, int n) const {
  std::vector<std::string> out;
  if (n == 0) return out;
  if (!impl_->expr.empty() && s.empty()) return {""};
  std::vector<std::vector<int>> matches = FindAllStringIndex(s, n);
  size_t beg = 0, end = 0;
  for (const auto& m : matches) {
    if (n > 0 && out.size() == static_cast<size_t>(n - 1)) break;
    end = m[0];
    // An empty match at the start makes no leading piece: an empty pattern splits "ab" into "a"
    // and "b".
    if (m[1] != 0) out.emplace_back(s.substr(beg, end - beg));
    beg = m[1];
  }
  // end is the start of the last match used. An empty match at the end of the text adds no piece,
  // but "a," split at "," still ends with an empty one.
  if (end != s.size()) out.emplace_back(s.substr(beg));
  return out;
}

// Puts a backslash before each character with a meaning in a pattern, so "a.b" becomes "a\.b".
// Other bytes, UTF-8 sequences included, are copied unchanged.
std::string QuoteMeta(std::string_view s) {
  std::string out;
  out.reserve(s.size() * 2);
  for (char c : s) {
    switch (c) {
      case '\\':
      case '.':
      case '+':
      case '*':
      case '?':
      case '(':
      case ')':
      case '|':
      case '[':
      case ']':
      case '{':
      case '}':
      case '^':
      case '$':
        out += '\\';
        break;
      default:
        break;
    }
    out += c;
  }
  return out;
}

}  // namespace drovan::regex
