#include "base/json/json.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/text/strconv.h"
#include "base/text/utf8.h"

namespace drovan::json {

namespace {

// ---------------------------------------------------------------- reading

constexpr const char* kReplacement = "\xEF\xBF\xBD";

// "invalid character 'x'" (quoted as Go quotes it) or, for a byte that
// starts no valid UTF-8 sequence, "invalid byte 0xff".
std::string InvalidAt(std::string_view s, size_t pos) {
  text::Rune r = text::DecodeRune(s, pos);
  if (r.value == text::kRuneError && r.width == 1) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "invalid byte 0x%02x", static_cast<unsigned char>(s[pos]));
    return buf;
  }
  if (r.value == '\'') return "invalid character '\\''";
  if (r.value == '"') return "invalid character '\"'";
  std::string q = text::Quote(s.substr(pos, r.width));
  return "invalid character '" + q.substr(1, q.size() - 2) + "'";
}

// The bytes that a string holds as they are: ASCII other than control
// characters, the quote and the backslash.
constexpr auto kPlainByte = [] {
  std::array<bool, 256> plain{};
  for (int c = 0x20; c < 0x80; c++) plain[c] = c != '"' && c != '\\';
  return plain;
}();

template <class J>
class Parser {
 public:
  explicit Parser(std::string_view text) : s_(text) {}
  // Hands the elements of the top-level member `key`'s array to `sink`.
  Parser(std::string_view text, std::string_view key, ElementSink& sink) : s_(text), split_key_(key), sink_(&sink) {}

  Result<J> Run() {
    J out;
    SkipSpace();
    if (!ParseValue(out)) return Fail();
    SkipSpace();
    if (pos_ < s_.size()) {
      SetError(pos_, InvalidAt(s_, pos_) + " after top-level value");
      return Fail();
    }
    return out;
  }

 private:
  Error Fail() const {
    // Go's own text for a cut-off document, which callers show as it is.
    if (err_at_end_) return Error::New("unexpected end of JSON input");
    size_t line = 1, col = 1;
    for (size_t i = 0; i < err_pos_ && i < s_.size(); i++) {
      if (s_[i] == '\n') {
        line++;
        col = 1;
      } else if ((static_cast<unsigned char>(s_[i]) & 0xC0) != 0x80) {
        col++;
      }
    }
    return Error::New(err_ + " (line " + std::to_string(line) + ", column " + std::to_string(col) + ")");
  }

  void SetError(size_t at, std::string msg) {
    if (!err_.empty() || err_at_end_) return;
    err_pos_ = at;
    err_ = std::move(msg);
  }
  bool AtEnd() {
    if (pos_ >= s_.size()) {
      if (err_.empty()) err_at_end_ = true;
      return true;
    }
    return false;
  }
  bool Unexpected(const char* context) {
    if (AtEnd()) return false;
    SetError(pos_, InvalidAt(s_, pos_) + " " + context);
    return false;
  }

  void SkipSpace() {
    const char* p = s_.data() + pos_;
    const char* end = s_.data() + s_.size();
    while (p < end) {
      char c = *p;
      if (c == ' ') {
        // Indentation comes in runs of blanks: eight at a time.
        uint64_t word;
        if (end - p >= 8 && (std::memcpy(&word, p, 8), word == 0x2020202020202020ULL)) {
          p += 8;
          continue;
        }
        p++;
      } else if (c == '\n' || c == '\t' || c == '\r') {
        p++;
      } else {
        break;
      }
    }
    pos_ = static_cast<size_t>(p - s_.data());
  }

  // What a container is to a split read: the array handed over element
  // by element, one of its elements, or a container inside a member that
  // the sink does not keep (read for its errors only, nothing built).
  enum class Role : uint8_t { kPlain,
                              kSplit,
                              kElement,
                              kSkipped };

  // One container being read: its value so far and, in an object, the
  // key its next member goes under. An array's elements wait in items_
  // from `first` on until it closes, and so do an object's members in
  // members_, so that its storage is allocated once at its final size.
  struct Open {
    J value;
    std::string key;
    size_t first = 0;
    size_t start = 0;  // where its bracket stands
    bool object = false;
    Role role = Role::kPlain;
  };

  // Whether the value that comes next, inside `top`, is read without being
  // built.
  bool Skipping(const Open& top) const {
    return top.role == Role::kSkipped || (top.role == Role::kElement && !sink_->Keep(top.key));
  }
  static constexpr bool kSorted = std::is_same_v<J, Value>;
  using Member = std::pair<std::string, J>;

  // Puts a member into an object, a later duplicate key replacing the
  // earlier value (in its place, for an ordered value).
  void AddMember(J& object, std::string& key, J&& item) {
    if constexpr (kSorted) members_.emplace_back(std::move(key), std::move(item));
    else object[key] = std::move(item);
  }

  // Closes the object on top of `open`: its waiting members move into it in
  // key order, the last of a repeated key winning. Documents written by Go
  // (and by this writer) hold their keys in byte order already.
  J CloseObject(std::vector<Open>& open) {
    Open& top = open.back();
    if constexpr (kSorted) {
      auto first = members_.begin() + static_cast<std::ptrdiff_t>(top.first);
      auto last = members_.end();
      bool inOrder = std::adjacent_find(first, last, [](const Member& a, const Member& b) {
                       return !(a.first < b.first);
                     }) == last;
      if (!inOrder) std::stable_sort(first, last, [](const Member& a, const Member& b) { return a.first < b.first; });
      auto& members = top.value.template get_ref<typename J::object_t&>();
      members.reserve(static_cast<size_t>(last - first));
      for (auto it = first; it != last; ++it) {
        if (!inOrder && it + 1 != last && it->first == (it + 1)->first) continue;
        members.emplace_hint(members.end(), std::move(it->first), std::move(it->second));
      }
      members_.resize(top.first);
    }
    J done = std::move(top.value);
    open.pop_back();
    return done;
  }

  // Closes the array on top of `open`: its waiting elements move into it.
  J CloseArray(std::vector<Open>& open) {
    Open& top = open.back();
    auto& elements = top.value.template get_ref<typename J::array_t&>();
    elements.reserve(items_.size() - top.first);
    for (size_t i = top.first; i < items_.size(); i++) elements.push_back(std::move(items_[i]));
    items_.resize(top.first);
    J done = std::move(top.value);
    open.pop_back();
    return done;
  }

  // Reads one value with an explicit stack of the containers open around
  // the current position, so nesting costs heap and not native stack.
  bool ParseValue(J& out) {
    std::vector<Open> open;
    open.reserve(16);
    for (;;) {
      SkipSpace();
      if (AtEnd()) return false;
      J item;
      size_t start = pos_;
      bool skip = sink_ && !open.empty() && Skipping(open.back());
      char c = s_[pos_];
      if (c == '{' || c == '[') {
        if (static_cast<int>(open.size()) >= kMaxDepth) {
          SetError(pos_, "exceeded max depth");
          return false;
        }
        bool object = c == '{';
        Role role = Role::kPlain;
        if (skip) role = Role::kSkipped;
        else if (sink_ && open.size() == 1 && !object && open[0].object && open[0].key == split_key_) role = Role::kSplit;
        else if (sink_ && open.size() == 2 && object && open[1].role == Role::kSplit) role = Role::kElement;
        pos_++;
        J value;
        if (role != Role::kSkipped) value = object ? J::object() : J::array();
        open.push_back({std::move(value), {}, object ? members_.size() : items_.size(), start, object, role});
        if (role == Role::kSplit) sink_->Begin();
        SkipSpace();
        if (AtEnd()) return false;
        if (s_[pos_] != (object ? '}' : ']')) {
          if (object && !ParseKey(open.back().key)) return false;
          continue;  // the first member's value
        }
        pos_++;
        item = std::move(open.back().value);
        open.pop_back();
      } else if (skip && c == '"') {
        if (!ParseString(nullptr)) return false;
      } else if (!ParseScalar(item)) {
        return false;
      }
      // The item completes a member of the innermost container; every
      // container that ends right after it completes one of its parent.
      for (;;) {
        if (open.empty()) {
          out = std::move(item);
          return true;
        }
        Open& top = open.back();
        bool object = top.object;
        if (sink_ && top.role != Role::kPlain) {
          if (top.role == Role::kSplit) sink_->Element(std::move(item), s_.substr(start, pos_ - start));
          else if (!Skipping(top)) AddMember(top.value, top.key, std::move(item));
        } else if (object) {
          AddMember(top.value, top.key, std::move(item));
        } else {
          items_.push_back(std::move(item));
        }
        SkipSpace();
        if (AtEnd()) return false;
        char d = s_[pos_];
        if (d == ',') {
          pos_++;
          if (object && !ParseKey(top.key)) return false;
          break;  // the next member's value
        }
        if (d != (object ? '}' : ']')) return Unexpected(object ? "after object key:value pair" : "after array element");
        pos_++;
        start = top.start;
        if (top.role == Role::kSkipped) {
          item = J();
          open.pop_back();
        } else {
          item = object ? CloseObject(open) : CloseArray(open);
        }
      }
    }
  }

  // An object member's key and the colon after it.
  bool ParseKey(std::string& key) {
    SkipSpace();
    if (AtEnd()) return false;
    if (s_[pos_] != '"') return Unexpected("looking for beginning of object key string");
    if (!ParseString(&key)) return false;
    SkipSpace();
    if (AtEnd()) return false;
    if (s_[pos_] != ':') return Unexpected("after object key");
    pos_++;
    return true;
  }

  bool ParseScalar(J& out) {
    char c = s_[pos_];
    switch (c) {
      case '"':
        out = J(J::value_t::string);
        return ParseString(&out.template get_ref<std::string&>());
      case 't': return ParseLiteral("true", J(true), out);
      case 'f': return ParseLiteral("false", J(false), out);
      case 'n': return ParseLiteral("null", J(nullptr), out);
      default:
        if (c == '-' || (c >= '0' && c <= '9')) return ParseNumber(out);
        return Unexpected("looking for beginning of value");
    }
  }

  bool ParseLiteral(const char* word, J value, J& out) {
    size_t n = std::strlen(word);
    for (size_t k = 0; k < n; k++) {
      if (AtEnd()) return false;
      if (s_[pos_] != word[k]) {
        SetError(pos_, InvalidAt(s_, pos_) + " in literal " + word +
                           " (expecting '" + word[k] + "')");
        return false;
      }
      pos_++;
    }
    out = std::move(value);
    return true;
  }

  static int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // Reads 4 hex digits after "\u"; returns -1 with the error set.
  int32_t ReadHex4() {
    int32_t v = 0;
    for (int k = 0; k < 4; k++) {
      if (AtEnd()) return -1;
      int h = HexValue(s_[pos_]);
      if (h < 0) {
        SetError(pos_, InvalidAt(s_, pos_) + " in \\u hexadecimal character escape");
        return -1;
      }
      v = v * 16 + h;
      pos_++;
    }
    return v;
  }

  // The end of the run from `i` on of bytes that a string holds as they
  // stand: plain ASCII and whole valid UTF-8 sequences.
  size_t VerbatimRun(size_t i) const {
    const size_t n = s_.size();
    while (i < n) {
      unsigned char c = static_cast<unsigned char>(s_[i]);
      if (kPlainByte[c]) {
        i++;
        continue;
      }
      if (c < 0x80) break;
      text::Rune r = text::DecodeRune(s_, i);
      if (r.value == text::kRuneError && r.width == 1) break;
      i += r.width;
    }
    return i;
  }

  // Reads a string literal into `out`, or only checks it when `out` is
  // nullptr. A literal without escapes or invalid UTF-8, the usual kind,
  // is copied in one piece.
  bool ParseString(std::string* out) {
    pos_++;  // opening quote
    size_t end = VerbatimRun(pos_);
    if (end < s_.size() && s_[end] == '"') {
      if (out) out->assign(s_.data() + pos_, end - pos_);
      pos_ = end + 1;
      return true;
    }
    std::string discard;
    std::string& str = out ? *out : discard;
    str.assign(s_.data() + pos_, end - pos_);
    pos_ = end;
    while (true) {
      if (AtEnd()) return false;
      unsigned char c = static_cast<unsigned char>(s_[pos_]);
      if (c == '"') {
        pos_++;
        return true;
      }
      if (c < 0x20) {
        SetError(pos_, InvalidAt(s_, pos_) + " in string literal");
        return false;
      }
      if (c == '\\') {
        pos_++;
        if (AtEnd()) return false;
        char e = s_[pos_];
        switch (e) {
          case '"':
            str += '"';
            pos_++;
            break;
          case '\\':
            str += '\\';
            pos_++;
            break;
          case '/':
            str += '/';
            pos_++;
            break;
          case 'b':
            str += '\b';
            pos_++;
            break;
          case 'f':
            str += '\f';
            pos_++;
            break;
          case 'n':
            str += '\n';
            pos_++;
            break;
          case 'r':
            str += '\r';
            pos_++;
            break;
          case 't':
            str += '\t';
            pos_++;
            break;
          case 'u': {
            pos_++;
            int32_t cp = ReadHex4();
            if (cp < 0) return false;
            if (cp >= 0xD800 && cp < 0xDC00) {
              // A high surrogate must be followed by an escaped low one.
              if (pos_ + 1 < s_.size() && s_[pos_] == '\\' && s_[pos_ + 1] == 'u') {
                size_t save = pos_;
                pos_ += 2;
                int32_t lo = ReadHex4();
                if (lo < 0) return false;
                if (lo >= 0xDC00 && lo < 0xE000) {
                  text::AppendRune(str, 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00));
                } else {
                  str += kReplacement;
                  pos_ = save;  // the second escape stands on its own
                }
              } else {
                str += kReplacement;
              }
            } else if (cp >= 0xDC00 && cp < 0xE000) {
              str += kReplacement;
            } else {
              text::AppendRune(str, cp);
            }
            break;
          }
          default:
            SetError(pos_, InvalidAt(s_, pos_) + " in string escape code");
            return false;
        }
        continue;
      }
      if (c >= 0x80) {
        text::Rune r = text::DecodeRune(s_, pos_);
        if (r.value == text::kRuneError && r.width == 1) {
          // Not valid UTF-8: one replacement character per byte.
          str += kReplacement;
          pos_++;
          continue;
        }
      }
      // A run of characters that go in as they are.
      size_t run = VerbatimRun(pos_);
      str.append(s_.data() + pos_, run - pos_);
      pos_ = run;
    }
  }

  bool ParseNumber(J& out) {
    size_t start = pos_;
    bool is_float = false;
    if (s_[pos_] == '-') {
      pos_++;
      if (AtEnd()) return false;
    }
    if (s_[pos_] == '0') {
      pos_++;
    } else if (s_[pos_] >= '1' && s_[pos_] <= '9') {
      while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') pos_++;
    } else {
      return Unexpected("in numeric literal");
    }
    if (pos_ < s_.size() && s_[pos_] == '.') {
      is_float = true;
      pos_++;
      if (AtEnd()) return false;
      if (!(s_[pos_] >= '0' && s_[pos_] <= '9')) return Unexpected("after decimal point in numeric literal");
      while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') pos_++;
    }
    if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
      is_float = true;
      pos_++;
      if (AtEnd()) return false;
      if (s_[pos_] == '+' || s_[pos_] == '-') {
        pos_++;
        if (AtEnd()) return false;
      }
      if (!(s_[pos_] >= '0' && s_[pos_] <= '9')) return Unexpected("in exponent of numeric literal");
      while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') pos_++;
    }
    const char* b = s_.data() + start;
    const char* e = s_.data() + pos_;
    if (!is_float) {
      if (*b == '-') {
        int64_t v;
        auto r = std::from_chars(b, e, v);
        if (r.ec == std::errc() && r.ptr == e) {
          // "-0" keeps its sign, as the float64 Go reads it as.
          if (v == 0) out = -0.0;
          else out = v;
          return true;
        }
      } else {
        uint64_t v;
        auto r = std::from_chars(b, e, v);
        if (r.ec == std::errc() && r.ptr == e) {
          if (v <= static_cast<uint64_t>(INT64_MAX)) out = static_cast<int64_t>(v);
          else out = v;
          return true;
        }
      }
    }
    double d;
    auto r = std::from_chars(b, e, d);
    if (r.ec == std::errc::result_out_of_range) {
      // Go refuses numbers that overflow a float64; tiny ones round to 0.
      std::string text(b, e);
      double v = std::strtod(text.c_str(), nullptr);
      if (std::isinf(v)) {
        SetError(start, "number " + text + " is out of range");
        return false;
      }
      out = v;
      return true;
    }
    out = d;
    return true;
  }

  std::string_view s_;
  size_t pos_ = 0;
  std::string_view split_key_;
  ElementSink* sink_ = nullptr;
  // The elements of the arrays being read, innermost last.
  std::vector<J> items_;
  // The members of the objects being read, innermost last.
  std::vector<Member> members_;
  size_t err_pos_ = 0;
  std::string err_;
  bool err_at_end_ = false;
};

// ---------------------------------------------------------------- writing

// The width of the valid UTF-8 sequence of two or more bytes at `p` (of
// `n` bytes left), or 0 when the bytes there are no valid sequence; the same
// rules as text::DecodeRune (no overlong forms, surrogates or values past
// U+10FFFF).
inline size_t MultiByteWidth(const unsigned char* p, size_t n) {
  unsigned char c = p[0];
  unsigned char lo = 0x80, hi = 0xBF;
  size_t need;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (need >= n) return 0;
  if (p[1] < lo || p[1] > hi) return 0;
  for (size_t k = 2; k <= need; k++)
    if ((p[k] & 0xC0) != 0x80) return 0;
  return need + 1;
}

// ASCII bytes written as they are inside a string literal.
constexpr std::array<bool, 128> PlainASCII() {
  std::array<bool, 128> t{};
  for (int c = 0x20; c < 0x80; c++) t[c] = c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
  return t;
}
constexpr std::array<bool, 128> kPlainASCII = PlainASCII();

// A mask with the high bit set in the lowest byte of the word that is not
// plain ASCII (and maybe in bytes above it); zero when all eight bytes are
// plain. Each term subtracts one from every byte, which sets the high bit
// of a byte that was 0 (the one looked for) or at least 0x81 (a byte of
// 0x80 or more, not plain either); a borrow changes only the bytes above a
// byte that was 0, so the lowest flag is exact. '"' and '&' differ in one
// bit only, as do '<' and '>', so one term finds each pair.
inline uint64_t SpecialBytes(uint64_t w) {
  constexpr uint64_t k01 = 0x0101010101010101ull, k80 = 0x8080808080808080ull;
  uint64_t control = w - k01 * 0x20;
  uint64_t quoteAmp = ((w | k01 * 0x04) ^ (k01 * '&')) - k01;
  uint64_t angle = ((w | k01 * 0x02) ^ (k01 * '>')) - k01;
  uint64_t backslash = (w ^ (k01 * '\\')) - k01;
  return (control | quoteAmp | angle | backslash | w) & k80;
}

// The first position at or after `i` of a byte that is not plain ASCII, or n.
inline size_t ScanPlain(const unsigned char* p, size_t i, size_t n) {
  if constexpr (std::endian::native == std::endian::little) {
    while (i + 8 <= n) {
      uint64_t w;
      std::memcpy(&w, p + i, 8);
      if (uint64_t m = SpecialBytes(w)) return i + static_cast<size_t>(std::countr_zero(m) >> 3);
      i += 8;
    }
  }
  while (i < n && p[i] < 0x80 && kPlainASCII[p[i]]) i++;
  return i;
}

#if defined(__SSE2__)
// The bits, one per byte of the 16 at `p`, of the bytes that are not plain
// ASCII. A signed compare below 0x20 takes the control characters and every
// byte of 0x80 or more; '"' and '&', and '<' and '>', differ in one bit.
inline unsigned SpecialBytes16(const unsigned char* p) {
  const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  __m128i m = _mm_cmplt_epi8(w, _mm_set1_epi8(0x20));
  m = _mm_or_si128(m, _mm_cmpeq_epi8(_mm_or_si128(w, _mm_set1_epi8(0x04)), _mm_set1_epi8('&')));
  m = _mm_or_si128(m, _mm_cmpeq_epi8(_mm_or_si128(w, _mm_set1_epi8(0x02)), _mm_set1_epi8('>')));
  m = _mm_or_si128(m, _mm_cmpeq_epi8(w, _mm_set1_epi8('\\')));
  return static_cast<unsigned>(_mm_movemask_epi8(m));
}
#endif

// Copies the plain bytes at the start of p[0, n) to `out` and returns how
// many there are; a word at a time, so `out` has room for n + 8 bytes.
// Texts of 8 bytes or more are read and written in whole words only: the
// last word is the one ending at the text's end, which overlaps the one
// before it, so nothing past the text is read or written.
inline size_t CopyPlain(char* out, const unsigned char* p, size_t n) {
  if constexpr (std::endian::native == std::endian::little) {
#if defined(__SSE2__)
    if (n >= 16) {
      size_t i = 0;
      for (; i + 16 <= n; i += 16) {
        std::memcpy(out + i, p + i, 16);
        if (unsigned special = SpecialBytes16(p + i)) return i + static_cast<size_t>(std::countr_zero(special));
      }
      if (i == n) return n;
      // The bytes before i in the last 16 are plain already.
      std::memcpy(out + n - 16, p + n - 16, 16);
      unsigned special = SpecialBytes16(p + n - 16);
      return special ? n - 16 + static_cast<size_t>(std::countr_zero(special)) : n;
    }
#endif
    size_t i = 0;
    while (i + 8 <= n) {
      uint64_t w;
      std::memcpy(&w, p + i, 8);
      std::memcpy(out + i, &w, 8);
      if (uint64_t special = SpecialBytes(w)) return i + static_cast<size_t>(std::countr_zero(special) >> 3);
      i += 8;
    }
    if (i == n) return n;
    size_t r = n - i;
    uint64_t w;
    if (n >= 8) {
      // The word ending at the text's end; its bytes before i are plain.
      std::memcpy(&w, p + n - 8, 8);
      std::memcpy(out + n - 8, &w, 8);
      uint64_t special = SpecialBytes(w);
      return special ? n - 8 + static_cast<size_t>(std::countr_zero(special) >> 3) : n;
    }
    // A text of 1 to 7 bytes, read without reading past it.
    if (r >= 4) {
      uint32_t lo, hi;
      std::memcpy(&lo, p + i, 4);
      std::memcpy(&hi, p + i + r - 4, 4);
      w = lo | (static_cast<uint64_t>(hi) << (8 * (r - 4)));
    } else {
      w = p[i] | (static_cast<uint64_t>(p[i + r / 2]) << (8 * (r / 2))) |
          (static_cast<uint64_t>(p[i + r - 1]) << (8 * (r - 1)));
    }
    std::memcpy(out + i, &w, 8);
    // The bytes past the text read as zero, which would count as control
    // characters.
    uint64_t special = SpecialBytes(w) & ((uint64_t{1} << (8 * r)) - 1);
    return special ? i + static_cast<size_t>(std::countr_zero(special) >> 3) : n;
  } else {
    size_t i = ScanPlain(p, 0, n);
    std::memcpy(out, p, i);
    return i;
  }
}

// Whether a double is written as the integer it holds: an integral value
// below 2^53 in magnitude has no shorter form that reads back to it, so
// its shortest text is its integer digits.
inline bool IntegralDouble(double d, int64_t* out) {
  if (!(std::fabs(d) < 9007199254740992.0)) return false;
  auto i = static_cast<int64_t>(d);
  if (static_cast<double>(i) != d || (i == 0 && std::signbit(d))) return false;
  *out = i;
  return true;
}

}  // namespace

// ---- Encoder

Encoder::Encoder(std::string_view prefix, std::string_view indent, bool pretty)
    : prefix_(prefix), indent_(indent), pretty_(pretty) {}

void Encoder::Reserve(size_t bytes) {
  size_t used = Size();
  if (out_.size() - used < bytes) Grow(bytes);
}

void Encoder::Grow(size_t more) {
  if (sink_) {
    // What is written so far goes out; the buffer is used again.
    if (pos_ != out_.data()) sink_->Write(std::string_view(out_.data(), Size()));
    if (out_.size() < more) out_.resize(more);
    pos_ = out_.data();
    end_ = out_.data() + out_.size();
    return;
  }
  size_t used = Size();
  size_t want = used + more;
  // A text of its own grows in large steps; an adopted one as much as
  // needed, its capacity growing as a string's does.
  if (!adopted_) want = std::max({want, out_.size() * 2, size_t{256}});
  out_.resize(want);
  pos_ = out_.data() + used;
  end_ = out_.data() + out_.size();
}

void Encoder::Adopt(std::string text) {
  out_ = std::move(text);
  adopted_ = true;
  pos_ = end_ = out_.data() + out_.size();
}

void Encoder::Stream(Sink& sink, size_t buffer) {
  if (Size() > 0) sink.Write(std::string_view(out_.data(), Size()));
  sink_ = &sink;
  adopted_ = false;
  out_.resize(std::max(buffer, size_t{256}));
  pos_ = out_.data();
  end_ = out_.data() + out_.size();
}

std::string Encoder::Finish() {
  if (sink_) {
    if (pos_ != out_.data()) sink_->Write(std::string_view(out_.data(), Size()));
    sink_ = nullptr;
    out_ = std::string();
    pos_ = end_ = nullptr;
    return {};
  }
  out_.resize(Size());
  pos_ = end_ = nullptr;
  return std::move(out_);
}

namespace {

// Extends "\n" + prefix + indent * level to at least n + 8 bytes (the
// bytes past the new line are never written out), so a new line is copied
// in whole words.
void ExtendPad(std::string& pad, std::string_view prefix, std::string_view indent, size_t n) {
  while (pad.size() < n + 8) {
    if (pad.empty()) {
      pad += '\n';
      pad += prefix;
    } else if (indent.empty()) {
      pad.append(n + 8 - pad.size(), ' ');
    } else {
      pad += indent;
    }
  }
}

}  // namespace

inline void Encoder::NewLine(size_t level) {
  if (!pretty_) return;
  // "\n" + prefix + indent * level, copied eight bytes at a time: the room
  // reserved and the pad both reach past the end, and what is copied past
  // it is written over next.
  size_t n = 1 + prefix_.size() + indent_.size() * level;
  if (pad_.size() < n + 8) ExtendPad(pad_, prefix_, indent_, n);
  Reserve(n + 8);
  for (size_t k = 0; k < n; k += 8) std::memcpy(pos_ + k, pad_.data() + k, 8);
  pos_ += n;
}

void Encoder::BeforeValue() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (open_.empty()) return;
  // An element of the innermost open array.
  Frame& f = open_.back();
  if (!f.empty) Put(',');
  f.empty = false;
  NewLine(depth_ + open_.size());
}

void Encoder::Key(std::string_view key) {
  Frame& f = open_.back();
  if (!f.empty) Put(',');
  f.empty = false;
  NewLine(depth_ + open_.size());
  Quoted(key);
  if (pretty_) Put(": ", 2);
  else Put(':');
  after_key_ = true;
}

void Encoder::BeginObject() {
  BeforeValue();
  Put('{');
  open_.push_back({true, true});
}

void Encoder::BeginArray() {
  BeforeValue();
  Put('[');
  open_.push_back({false, true});
}

void Encoder::End() {
  Frame f = open_.back();
  open_.pop_back();
  if (!f.empty) NewLine(depth_ + open_.size());
  Put(f.object ? '}' : ']');
}

void Encoder::Null() {
  BeforeValue();
  Put("null", 4);
}

void Encoder::Bool(bool b) {
  BeforeValue();
  if (b) Put("true", 4);
  else Put("false", 5);
}

void Encoder::Int(int64_t i) {
  BeforeValue();
  Number(i);
}

void Encoder::Uint(uint64_t u) {
  BeforeValue();
  Number(u);
}

void Encoder::Float(double d) {
  BeforeValue();
  FloatText(d);
}

void Encoder::String(std::string_view s) {
  BeforeValue();
  Quoted(s);
}

template <class N>
void Encoder::Number(N x) {
  Reserve(24);
  pos_ = std::to_chars(pos_, end_, x).ptr;
}

void Encoder::FloatText(double d) {
  int64_t i;
  if (IntegralDouble(d, &i)) {
    Number(i);
    return;
  }
  std::string s = FormatFloat(d);
  Put(s.data(), s.size());
}

void Encoder::Quoted(std::string_view s) {
  static const char* kHex = "0123456789abcdef";
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  // Room for the text unescaped, both quotes and the whole words copied
  // below; each escape further on makes room for itself and what is left.
  Reserve(n + 2 + 8);
  *pos_++ = '"';
  size_t i = CopyPlain(pos_, p, n);
  pos_ += i;
  if (i == n) {
    *pos_++ = '"';
    return;
  }
  size_t start = i;  // the first byte not yet written
  auto flush = [&](size_t upto) {
    std::memcpy(pos_, s.data() + start, upto - start);
    pos_ += upto - start;
  };
  auto escape = [&](const char* text, size_t len, size_t width) {
    flush(i);
    i += width;
    start = i;
    Reserve(len + (n - i) + 1);
    std::memcpy(pos_, text, len);
    pos_ += len;
  };
  for (;;) {
    i = ScanPlain(p, i, n);
    if (i == n) break;
    unsigned char c = p[i];
    if (c < 0x80) {
      switch (c) {
        case '"': escape("\\\"", 2, 1); break;
        case '\\': escape("\\\\", 2, 1); break;
        case '\n': escape("\\n", 2, 1); break;
        case '\r': escape("\\r", 2, 1); break;
        case '\t': escape("\\t", 2, 1); break;
        default: {
          char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
          escape(esc, 6, 1);
        }
      }
      continue;
    }
    size_t width = MultiByteWidth(p + i, n - i);
    if (width == 0) {
      escape("\\ufffd", 6, 1);
    } else if (width == 3 && c == 0xE2 && p[i + 1] == 0x80 && (p[i + 2] == 0xA8 || p[i + 2] == 0xA9)) {
      // U+2028 and U+2029 are E2 80 A8 and E2 80 A9.
      escape(p[i + 2] == 0xA8 ? "\\u2028" : "\\u2029", 6, 3);
    } else {
      i += width;
    }
  }
  flush(n);
  *pos_++ = '"';
}

namespace {

// Both walks below keep their own stack, so nesting costs heap and not
// native stack; they read the containers directly.
template <class J>
size_t Estimate(const J& root, size_t depth, bool pretty, size_t prefix, size_t indent) {
  using Object = typename J::object_t;
  using Array = typename J::array_t;
  size_t n = 0;
  std::vector<std::pair<const J*, size_t>> todo{{&root, depth}};
  while (!todo.empty()) {
    auto [v, level] = todo.back();
    todo.pop_back();
    size_t line = pretty ? 1 + prefix + indent * (level + 1) : 0;
    if (const auto* str = v->template get_ptr<const typename J::string_t*>()) {
      n += str->size() + 2;
    } else if (const auto* obj = v->template get_ptr<const Object*>()) {
      n += 2 + line;
      for (const auto& [key, member] : *obj) {
        n += line + 1 + key.size() + 4;
        if (member.is_structured()) todo.emplace_back(&member, level + 1);
        else if (const auto* s = member.template get_ptr<const typename J::string_t*>()) n += s->size() + 2;
        else n += 20;
      }
    } else if (const auto* arr = v->template get_ptr<const Array*>()) {
      n += 2 + line;
      for (const J& e : *arr) {
        n += line + 1;
        if (e.is_structured()) todo.emplace_back(&e, level + 1);
        else if (const auto* s = e.template get_ptr<const typename J::string_t*>()) n += s->size() + 2;
        else n += 20;
      }
    } else {
      n += 20;
    }
  }
  return n;
}

}  // namespace

template <class J>
void Encoder::Tree(const J& root) {
  using Object = typename J::object_t;
  using Array = typename J::array_t;
  // An open container: the members left to write.
  struct Open {
    const Object* object;  // else an array
    typename Object::const_iterator member, members_end;
    typename Array::const_iterator element, elements_end;
    bool first;
  };
  // A text of plain bytes is written here; the others (and a text that
  // needs more room) by Quoted.
  auto QuotedFast = [this](std::string_view s) {
    size_t n = s.size();
    if (static_cast<size_t>(end_ - pos_) >= n + 10) {
      char* out = pos_;
      *out = '"';
      if (CopyPlain(out + 1, reinterpret_cast<const unsigned char*>(s.data()), n) == n) {
        out[n + 1] = '"';
        pos_ = out + n + 2;
        return;
      }
    }
    Quoted(s);
  };
  BeforeValue();
  const size_t base = depth_ + open_.size();
  std::vector<Open> open;
  if (root.is_structured()) open.reserve(8);
  const J* v = &root;
  while (v) {
    // A scalar or an empty container is written whole; a container with
    // members is opened.
    switch (v->type()) {
      case value_t::object: {
        const Object* obj = v->template get_ptr<const Object*>();
        if (obj->empty()) {
          Put("{}", 2);
          break;
        }
        Put('{');
        open.push_back({obj, obj->cbegin(), obj->cend(), {}, {}, true});
        break;
      }
      case value_t::array: {
        const Array* arr = v->template get_ptr<const Array*>();
        if (arr->empty()) {
          Put("[]", 2);
          break;
        }
        Put('[');
        open.push_back({nullptr, {}, {}, arr->cbegin(), arr->cend(), true});
        break;
      }
      case value_t::string:
        QuotedFast(v->template get_ref<const typename J::string_t&>());
        break;
      case value_t::boolean:
        if (v->template get<bool>()) Put("true", 4);
        else Put("false", 5);
        break;
      case value_t::number_integer:
        Number(v->template get<int64_t>());
        break;
      case value_t::number_unsigned:
        Number(v->template get<uint64_t>());
        break;
      case value_t::number_float:
        FloatText(v->template get<double>());
        break;
      case value_t::null:
      case value_t::discarded:
      case value_t::binary:
        Put("null", 4);
        break;
    }
    // The next value to write: the next member of the innermost open
    // container, closing those that have none left.
    v = nullptr;
    while (!open.empty()) {
      Open& f = open.back();
      size_t level = base + open.size();
      if (f.object) {
        if (f.member != f.members_end) {
          if (!f.first) Put(',');
          f.first = false;
          NewLine(level);
          QuotedFast(f.member->first);
          if (pretty_) Put(": ", 2);
          else Put(':');
          v = &f.member->second;
          ++f.member;
          break;
        }
      } else if (f.element != f.elements_end) {
        if (!f.first) Put(',');
        f.first = false;
        NewLine(level);
        v = &*f.element;
        ++f.element;
        break;
      }
      NewLine(level - 1);
      Put(f.object ? '}' : ']');
      open.pop_back();
    }
  }
}

size_t Encoder::SizeOf(const Value& v, size_t depth) const {
  return Estimate(v, depth, pretty_, prefix_.size(), indent_.size());
}

namespace {

// Frees the members of `v`'s containers, innermost first, down to a depth
// past which the destructor takes over (it never runs out of stack).
void ReleaseMembers(Value& v, int depth) {
  constexpr int kOwnDepth = 64;
  if (depth > kOwnDepth) return;
  if (auto* obj = v.get_ptr<Value::object_t*>()) {
    for (auto& member : *obj)
      if (member.second.is_structured()) ReleaseMembers(member.second, depth + 1);
    obj->clear();
  } else if (auto* arr = v.get_ptr<Value::array_t*>()) {
    for (Value& e : *arr)
      if (e.is_structured()) ReleaseMembers(e, depth + 1);
    arr->clear();
  }
}

}  // namespace

void Release(Value& v) {
  ReleaseMembers(v, 0);
  v = nullptr;
}

void Encoder::Nest(size_t depth) { depth_ = depth; }

void Encoder::Raw(std::string_view text) {
  BeforeValue();
  Put(text.data(), text.size());
}

void Encoder::Write(const Value& v) { Tree(v); }
void Encoder::Write(const OrderedValue& v) { Tree(v); }

namespace {

template <class J>
std::string MarshalImpl(const J& v, std::string_view prefix, std::string_view indent, bool pretty) {
  Encoder enc(prefix, indent, pretty);
  // Growing one large string by doubling costs more (copies and fresh
  // pages) than the writing itself, so the output is sized first from a
  // cheap estimate.
  size_t estimate = Estimate(v, 0, pretty, prefix.size(), indent.size());
  enc.Reserve(estimate + estimate / 8);
  enc.Write(v);
  return enc.Finish();
}

}  // namespace

Result<Value> Parse(std::string_view text) { return Parser<Value>(text).Run(); }
Result<OrderedValue> ParseOrdered(std::string_view text) { return Parser<OrderedValue>(text).Run(); }
Result<Value> ParseSplit(std::string_view text, std::string_view key, ElementSink& sink) {
  return Parser<Value>(text, key, sink).Run();
}

Error AsFloat64Numbers(Value& v, int max_depth) {
  std::vector<std::pair<Value*, int>> todo{{&v, 1}};
  while (!todo.empty()) {
    auto [x, depth] = todo.back();
    todo.pop_back();
    if (x->is_number_integer()) {
      *x = x->get<double>();
    } else if (x->is_structured()) {
      if (max_depth > 0 && depth > max_depth)
        return Error::New("json: unsupported value: nested more than " + std::to_string(max_depth) +
                          " levels deep");
      for (Value& e : *x) todo.emplace_back(&e, depth + 1);
    }
  }
  return {};
}

void AppendCompact(std::string& out, std::string_view text) {
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    char c = *p;
    if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
      p++;
      continue;
    }
    if (c != '"') {
      // Up to the next string or white space.
      const char* q = p + 1;
      while (q < end && *q != '"' && *q != ' ' && *q != '\n' && *q != '\t' && *q != '\r') q++;
      out.append(p, static_cast<size_t>(q - p));
      p = q;
      continue;
    }
    // A string literal as it stands, up to the quote that closes it: the
    // first one not escaped by an odd number of backslashes.
    const char* q = p + 1;
    for (;;) {
      const void* hit = std::memchr(q, '"', static_cast<size_t>(end - q));
      if (!hit) {
        q = end;
        break;
      }
      const char* quote = static_cast<const char*>(hit);
      size_t slashes = 0;
      while (quote - slashes > p + 1 && quote[-1 - static_cast<std::ptrdiff_t>(slashes)] == '\\') slashes++;
      q = quote + 1;
      if (slashes % 2 == 0) break;
    }
    out.append(p, static_cast<size_t>(q - p));
    p = q;
  }
}

std::string Marshal(const Value& v) { return MarshalImpl(v, "", "", false); }
std::string Marshal(const OrderedValue& v) { return MarshalImpl(v, "", "", false); }
std::string MarshalIndent(const Value& v, std::string_view prefix, std::string_view indent) {
  return MarshalImpl(v, prefix, indent, true);
}
std::string MarshalIndent(const OrderedValue& v, std::string_view prefix, std::string_view indent) {
  return MarshalImpl(v, prefix, indent, true);
}

void AppendQuoted(std::string& out, std::string_view s) {
  Encoder enc("", "", false);
  enc.Adopt(std::move(out));
  enc.String(s);
  out = enc.Finish();
}

std::string Quote(std::string_view s) {
  std::string out;
  AppendQuoted(out, s);
  return out;
}

std::string FormatFloat(double d) {
  if (std::isnan(d) || std::isinf(d)) return "null";
  int64_t i;
  if (IntegralDouble(d, &i)) return std::to_string(i);
  double a = std::fabs(d);
  if (a == 0 || (a >= 1e-6 && a < 1e21)) return text::FormatFloat(d, 'f', -1);
  std::string s = text::FormatFloat(d, 'e', -1);
  // Go writes e-07 as e-7.
  size_t n = s.size();
  if (n >= 4 && s[n - 4] == 'e' && s[n - 3] == '-' && s[n - 2] == '0') s.erase(n - 2, 1);
  return s;
}

}  // namespace drovan::json
