/*
 * Splits Go source bytes into tokens, inserting the semicolons that line ends imply and reporting
 * lexical errors as it goes. One cursor is shared by all the scanning methods: ch_ is the current
 * character, offset_ its byte offset and rd_offset_ the offset after it. ScanFast reads common
 * tokens straight from the bytes and then moves the cursor once; when it returns false it leaves
 * the cursor where ScanSlow can start. insert_semi_ carries over from one token to the next and
 * decides whether a newline is whitespace or a semicolon. Whoever passes a newline must record the
 * next line's start in line_offset_ and file_, because positions and line directives depend on it.
 */
#include "golang/scanner.h"

#include <array>
#include <cstdio>
#include <memory>

#include "golang/strconv.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace drovan::golang {

namespace {

// Negative, so that no character equals it and a plain ch < 0 test ends every loop at the end of
// the source.
constexpr int32_t kEOF = -1;
constexpr int32_t kBOM = 0xFEFF;

// Sets bit 0x20, so 'X' (0x58) becomes 'x' (0x78). Other characters change too, but none lands on
// a letter: '[' becomes '{' and '@' becomes '`'. The result is therefore only good for comparing
// with lowercase letters.
int32_t Lower(int32_t ch) { return ('a' - 'A') | ch; }
bool IsDecimal(int32_t ch) { return '0' <= ch && ch <= '9'; }
bool IsHex(int32_t ch) { return IsDecimal(ch) || ('a' <= Lower(ch) && Lower(ch) <= 'f'); }
bool IsLetterCh(int32_t ch) {
  return ('a' <= Lower(ch) && Lower(ch) <= 'z') || ch == '_' || (ch >= 0x80 && IsLetter(ch));
}
bool IsDigitCh(int32_t ch) { return IsDecimal(ch) || (ch >= 0x80 && IsDigit(ch)); }

// Classes of ASCII bytes for the scanner's loops over runs of bytes.
enum : uint8_t {
  kIdentByte = 1,      // letter, digit or '_'
  kStringByte = 2,     // stands for itself in an interpreted string: no quote, escape, line end or NUL
  kIdentStart = 4,     // letter or '_'
  kSpaceByte = 8,      // ' ', '\t' or '\r': skipped between tokens
  kNumberTail = 16,    // may continue a run of decimal digits: digit, '_', '.', exponent, 'i', radix letter
  kSimpleEscape = 32,  // follows '\\' in a one-character escape of an interpreted string
};
// NUL and bytes from 0x80 up get no class at all, so each run over a class stops at them and they
// reach code that decodes or reports them. Classes overlap: 'e' has kIdentByte, kStringByte,
// kIdentStart and kNumberTail, 1 + 2 + 4 + 16 = 23.
constexpr std::array<uint8_t, 256> kByteClass = [] {
  std::array<uint8_t, 256> t{};
  for (int b = 1; b < 0x80; ++b) {
    bool letter = ('a' <= b && b <= 'z') || ('A' <= b && b <= 'Z') || b == '_';
    if (letter || ('0' <= b && b <= '9')) t[b] |= kIdentByte;
    if (letter) t[b] |= kIdentStart;
    if (b != '"' && b != '\\' && b != '\n') t[b] |= kStringByte;
    if (b == ' ' || b == '\t' || b == '\r') t[b] |= kSpaceByte;
  }
  for (unsigned char b : std::string_view("0123456789_.eEpPixXoObB")) t[b] |= kNumberTail;
  for (unsigned char b : std::string_view("abfnrtv\\\"")) t[b] |= kSimpleEscape;
  return t;
}();
bool HasClass(unsigned char b, uint8_t c) { return (kByteClass[b] & c) != 0; }

// Width of the valid two- or three-byte UTF-8 sequence at s[i] when it is
// not a byte order mark; 0 for anything else, which Next reads and reports.
int PlainMultiByte(const unsigned char* s, int i, int n) {
  unsigned char b0 = s[i];
  // 0xC0 and 0xC1 are left out because they could only start an overlong form of an ASCII
  // character.
  if (b0 >= 0xC2 && b0 <= 0xDF) return i + 1 < n && (s[i + 1] & 0xC0) == 0x80 ? 2 : 0;
  if (b0 >= 0xE0 && b0 <= 0xEF && i + 2 < n) {
    unsigned char b1 = s[i + 1], b2 = s[i + 2];
    // After 0xE0 a second byte below 0xA0 would be an overlong form, and after 0xED one above 0x9F
    // would encode a surrogate (U+D800 to U+DFFF). Both must fall through to the decoder, which
    // reports them.
    unsigned char lo = b0 == 0xE0 ? 0xA0 : 0x80, hi = b0 == 0xED ? 0x9F : 0xBF;
    if ((b2 & 0xC0) != 0x80 || b1 < lo || b1 > hi) return 0;
    if (b0 == 0xEF && b1 == 0xBB && b2 == 0xBF) return 0;
    return 3;
  }
  // Four-byte sequences end up here too, valid or not; they are merely slower, since the caller
  // falls back to Next.
  return 0;
}

// Index of the first byte from s[i] on that is not a letter, digit or '_'.
int IdentRun(const unsigned char* s, int i, int n) {
#if defined(__SSE2__)
  // Sixteen bytes at a time while they are all in the source.
  while (i + 16 <= n) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    // The subtraction wraps as unsigned bytes, so one comparison checks both ends of a range: the
    // minimum of l and 25 equals l only for 0 to 25. 'Q' gives 0x71 - 0x61 = 16 and passes; '-'
    // gives 0x2D - 0x61, which wraps to 204 and fails.
    __m128i l = _mm_sub_epi8(_mm_or_si128(x, _mm_set1_epi8(0x20)), _mm_set1_epi8('a'));
    __m128i d = _mm_sub_epi8(x, _mm_set1_epi8('0'));
    __m128i ok = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(l, _mm_set1_epi8(25)), l),
                                           _mm_cmpeq_epi8(_mm_min_epu8(d, _mm_set1_epi8(9)), d)),
                              _mm_cmpeq_epi8(x, _mm_set1_epi8('_')));
    // Bit k stands for byte i + k and is set when that byte ends the run. For "foo(" bits 0 to 2
    // are clear and bit 3 is set, so the count of trailing zeros gives i + 3.
    unsigned bad = ~static_cast<unsigned>(_mm_movemask_epi8(ok)) & 0xFFFF;
    if (bad) return i + __builtin_ctz(bad);
    i += 16;
  }
#endif
  while (i < n && HasClass(s[i], kIdentByte)) ++i;
  return i;
}

// Index of the first byte from s[i] on that is not a plain character or a
// one-character escape of an interpreted string: its closing quote when the
// rest of the string is that simple.
int PlainStringRun(const unsigned char* s, int i, int n) {
  while (i < n) {
#if defined(__SSE2__)
    // Skips sixteen plain ASCII bytes at a time while they are in the source.
    while (i + 16 <= n) {
      __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
      __m128i stop = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('"')), _mm_cmpeq_epi8(x, _mm_set1_epi8('\\'))),
                                  _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('\n')), _mm_cmpeq_epi8(x, _mm_setzero_si128())));
      // The mask takes the top bit of each byte, so merging in x itself also stops at bytes from
      // 0x80 up, without another comparison.
      unsigned m = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(stop, x)));
      if (m) {
        // Moves to the stopping byte and leaves the block loop; the code below decides whether it
        // is an escape, a multi-byte character or the end of the run. After that the outer loop
        // tries blocks again.
        i += __builtin_ctz(m);
        break;
      }
      i += 16;
    }
    // The block loop can end exactly at n, and s[n] must not be read.
    if (i >= n) break;
#endif
    unsigned char b = s[i];
    if (HasClass(b, kStringByte)) {
      ++i;
    } else if (b == '\\' && i + 1 < n && HasClass(s[i + 1], kSimpleEscape)) {
      // Both bytes go together, so an escaped quote does not end the run: in a\"b" the quote at
      // index 2 is passed and the result is 4.
      i += 2;
    } else if (int w = b >= 0x80 ? PlainMultiByte(s, i, n) : 0) {
      i += w;
    } else {
      break;
    }
  }
  return i;
}

// How Scan's fast path takes a token by its first byte.
enum class Start : uint8_t {
  kSlow,        // left to ScanSlow
  kSpace,       // ' ', '\t', '\r'
  kNewline,     // skipped, or a semicolon
  kLetter,      // identifier or keyword
  kDigit,       // decimal integer (or a number ScanSlow reads)
  kQuote,       // interpreted string
  kPeriod,      // '.' (or a number or '...')
  kSingle,      // one-character token
  kWithAssign,  // tok, or tok_assign when '=' follows
};
// What kStart holds for one byte. tok and tok_assign matter for punctuation only; bytes given no
// entry keep kSlow and so go to ScanSlow.
struct StartInfo {
  Start kind = Start::kSlow;
  Token tok = Token::ILLEGAL;
  Token tok_assign = Token::ILLEGAL;
  bool semi = false;  // a newline after it is a semicolon
};
// Operators with more than two spellings, such as '+', '<' and '&', stay kSlow, as does '/', which
// may open a comment. ';' stays there too, because its token carries the text ";" while a kSingle
// token has an empty literal.
constexpr std::array<StartInfo, 256> kStart = [] {
  std::array<StartInfo, 256> t{};
  for (int b = 0; b < 0x80; ++b) {
    if (kByteClass[b] & kSpaceByte) t[b].kind = Start::kSpace;
    if (kByteClass[b] & kIdentStart) t[b].kind = Start::kLetter;
    if ('0' <= b && b <= '9') t[b].kind = Start::kDigit;
  }
  t['\n'].kind = Start::kNewline;
  t['"'].kind = Start::kQuote;
  t['.'].kind = Start::kPeriod;
  auto single = [&](char c, Token tok, bool semi) { t[static_cast<unsigned char>(c)] = {Start::kSingle, tok, tok, semi}; };
  single(',', Token::COMMA, false);
  single('(', Token::LPAREN, false);
  single(')', Token::RPAREN, true);
  single('[', Token::LBRACK, false);
  single(']', Token::RBRACK, true);
  single('{', Token::LBRACE, false);
  single('}', Token::RBRACE, true);
  single('~', Token::TILDE, false);
  auto with_assign = [&](char c, Token tok, Token tok_assign) {
    t[static_cast<unsigned char>(c)] = {Start::kWithAssign, tok, tok_assign, false};
  };
  with_assign(':', Token::COLON, Token::DEFINE);
  with_assign('=', Token::ASSIGN, Token::EQL);
  with_assign('!', Token::NOT, Token::NEQ);
  with_assign('*', Token::MUL, Token::MUL_ASSIGN);
  with_assign('%', Token::REM, Token::REM_ASSIGN);
  with_assign('^', Token::XOR, Token::XOR_ASSIGN);
  return t;
}();

// 16 for anything that is not a hex digit, the end of the source included. That is not below any
// base in use, so the caller's single test d >= base rejects non-digits and digits too large for
// the base alike.
int DigitVal(int32_t ch) {
  if ('0' <= ch && ch <= '9') return ch - '0';
  if ('a' <= Lower(ch) && Lower(ch) <= 'f') return Lower(ch) - 'a' + 10;
  return 16;
}

const char* LitName(char prefix) {
  switch (prefix) {
    case 'x': return "hexadecimal literal";
    case 'o':
    case '0': return "octal literal";
    case 'b': return "binary literal";
    default: return "decimal literal";
  }
}

// Returns the index of the first misplaced '_' in a number, or -1. Each character is reduced to
// '0' (digit), '_' or '.' (anything else), and a '_' needs a digit on both sides. "1__0" gives 2,
// since the second '_' follows a '_'; "1_.5" gives 1, found when '.' follows it.
int InvalidSep(std::string_view x) {
  int32_t x1 = ' ';
  int32_t d = '.';
  size_t i = 0;
  if (x.size() >= 2 && x[0] == '0') {
    x1 = Lower(static_cast<unsigned char>(x[1]));
    if (x1 == 'x' || x1 == 'o' || x1 == 'b') {
      // The radix prefix counts as a digit, which makes the '_' in "0x_1" acceptable.
      d = '0';
      i = 2;
    }
  }
  for (; i < x.size(); ++i) {
    int32_t p = d;
    d = static_cast<unsigned char>(x[i]);
    if (d == '_') {
      if (p != '0') return static_cast<int>(i);
    } else if (IsDecimal(d) || (x1 == 'x' && IsHex(d))) {
      d = '0';
    } else {
      if (p == '_') return static_cast<int>(i) - 1;
      d = '.';
    }
  }
  // A '_' at the very end has no following character to expose it in the loop.
  if (d == '_') return static_cast<int>(x.size()) - 1;
  return -1;
}

std::string StripCR(std::string_view b, bool comment) {
  std::string c;
  c.reserve(b.size());
  for (size_t j = 0; j < b.size(); ++j) {
    char ch = b[j];
    if (ch != '\r' || (comment && c.size() > 2 && c.back() == '*' && j + 1 < b.size() && b[j + 1] == '/'))
      c += ch;
  }
  return c;
}

// Go's %q for a byte or rune: a single-quoted rune literal.
std::string QuoteChar(int32_t r) { return QuoteRune(r); }

// Lexical path cleaning, as Go's path/filepath.Clean on Unix.
std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  bool rooted = path[0] == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view part = path.substr(i, j - i);
    i = j + 1;
    if (part.empty() || part == ".") continue;
    // ".." removes the part before it, unless there is none or that part is itself a kept "..".
    // "a/../../b" thus becomes "../b", while in a rooted path the surplus is dropped and "/../b"
    // becomes "/b".
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
      continue;
    }
    parts.push_back(part);
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k) out += '/';
    out += parts[k];
  }
  if (out.empty()) out = ".";
  return out;
}

// Position of the last ':' and the number after it (ok when it parses).
struct Trailing {
  size_t i = 0;  // index just after ':', 0 if none
  long long n = 0;
  bool ok = false;
};
// Sets i even when the digits are bad, so that a caller can tell a text without ':' (i is 0) from
// one with an invalid number. "foo.go:12" gives i = 7, n = 12 and ok; "foo.go:x" gives i = 7
// without ok.
Trailing TrailingDigits(std::string_view text) {
  Trailing t;
  size_t c = text.rfind(':');
  if (c == std::string_view::npos) return t;
  t.i = c + 1;
  std::string_view digits = text.substr(c + 1);
  if (digits.empty() || digits.size() > 19) return t;
  long long n = 0;
  for (char ch : digits) {
    if (ch < '0' || ch > '9') return t;
    n = n * 10 + (ch - '0');
  }
  t.n = n;
  t.ok = true;
  return t;
}

}  // namespace

// Names a character in error messages: '#' becomes U+0023 '#', and a character that cannot be
// printed gets the number alone.
std::string FormatRuneU(int32_t r) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(r));
  std::string s = buf;
  if (IsPrint(r)) {
    s += " '";
    AppendRune(s, r);
    s += "'";
  }
  return s;
}

Scanner::Scanner(SourceFile* file, std::string_view src, ErrorHandler err, unsigned mode)
    : file_(file), base_(file->At(0)), src_(src), err_(std::move(err)), mode_(mode) {
  const std::string& name = file->Name();
  size_t slash = name.rfind('/');
  // The directory keeps its final slash, so a relative name in a line directive can simply be
  // appended to it.
  dir_ = slash == std::string::npos ? "" : name.substr(0, slash + 1);
  // Loads the first character, since the scanning methods expect ch_ to be current on entry. A
  // byte order mark is skipped only here, at offset 0; NextSlow reports it anywhere else.
  Next();
  if (ch_ == kBOM) Next();
}

// Owns literals that differ from the source text. Each string has its own allocation, so growing
// kept_ does not move the string objects and views returned earlier stay valid, even for short
// strings stored inside the object.
std::string_view Scanner::Keep(std::string s) {
  kept_.push_back(std::make_unique<std::string>(std::move(s)));
  return *kept_.back();
}

// offs is a byte offset in the source. Errors are counted even when there is no handler, and
// scanning goes on after them.
void Scanner::Error(int offs, const std::string& msg) {
  if (err_) err_(file_->PositionFor(file_->At(offs)), msg);
  ++error_count_;
}

// Most characters are ASCII and not line ends: those take the inline path.
inline void Scanner::Next() {
  // Leaving a '\n' has to record a line start, which NextSlow does, so that case must not take the
  // short path.
  if (rd_offset_ < static_cast<int>(src_.size()) && ch_ != '\n') {
    unsigned char b = static_cast<unsigned char>(src_[rd_offset_]);
    if (b != 0 && b < 0x80) {
      offset_ = rd_offset_++;
      ch_ = b;
      return;
    }
  }
  NextSlow();
}

// Handles what Next leaves over: leaving a newline, NUL, multi-byte characters and the end of the
// source. Bad input is reported but still becomes the current character, so scanning always moves
// forward.
void Scanner::NextSlow() {
  if (rd_offset_ < static_cast<int>(src_.size())) {
    offset_ = rd_offset_;
    if (ch_ == '\n') {
      line_offset_ = offset_;
      file_->AddLine(offset_);
    }
    int32_t r = static_cast<unsigned char>(src_[rd_offset_]);
    int w = 1;
    if (r == 0) {
      Error(offset_, "illegal character NUL");
    } else if (r >= 0x80) {
      r = DecodeRune(src_, rd_offset_, &w);
      // Width 1 marks a byte that could not be decoded. A U+FFFD that is properly written in the
      // source is three bytes wide and passes without an error.
      if (r == kRuneError && w == 1) {
        Error(offset_, "illegal UTF-8 encoding");
      } else if (r == kBOM && offset_ > 0) {
        Error(offset_, "illegal byte order mark");
      }
    }
    rd_offset_ += w;
    ch_ = r;
  } else {
    // At the end offset_ equals the source size, so a literal cut from offs to offset_ runs to the
    // last byte. Further calls change nothing: ch_ is then kEOF, so the last line start is not
    // recorded twice.
    offset_ = static_cast<int>(src_.size());
    if (ch_ == '\n') {
      line_offset_ = offset_;
      file_->AddLine(offset_);
    }
    ch_ = kEOF;
  }
}

// The byte after the current character, not decoded, or 0 at the end of the source; suited to
// comparisons with ASCII characters.
unsigned char Scanner::Peek() const {
  if (rd_offset_ < static_cast<int>(src_.size())) return static_cast<unsigned char>(src_[rd_offset_]);
  return 0;
}

// Makes the character at offs current without looking at the bytes between. The caller must
// already have recorded the start of each line it jumps over.
inline void Scanner::Seek(int offs) {
  if (offs < static_cast<int>(src_.size())) {
    unsigned char b = static_cast<unsigned char>(src_[offs]);
    if (b != 0 && b < 0x80) {
      offset_ = offs;
      rd_offset_ = offs + 1;
      ch_ = b;
      return;
    }
  }
  rd_offset_ = offs;
  // A '\n' left in ch_ would make NextSlow record a line start at offs, so a neutral character
  // replaces it first.
  ch_ = ' ';
  NextSlow();
}

// Whitespace characters are ASCII, so the current one is src_[offset_]; the
// run is skipped byte by byte, recording the line starts passed.
inline void Scanner::SkipWhitespace() {
  // While insert_semi_ is set a newline is a token rather than whitespace, so the run stops in
  // front of it.
  if (!(ch_ == ' ' || ch_ == '\t' || (ch_ == '\n' && !insert_semi_) || ch_ == '\r')) return;
  const auto* s = reinterpret_cast<const unsigned char*>(src_.data());
  const int n = static_cast<int>(src_.size());
  int i = offset_;
  while (i < n) {
    unsigned char b = s[i];
    if (HasClass(b, kSpaceByte)) {
      ++i;
    } else if (b == '\n' && !insert_semi_) {
      ++i;
      line_offset_ = i;
      file_->AddLine(i);
    } else {
      break;
    }
  }
  Seek(i);
}

// Expects ch_ to be the first letter, already checked by the caller, and reads from the character
// after it. ASCII goes byte by byte; the first NUL or non-ASCII byte switches to decoding with
// Next for the rest of the name.
std::string_view Scanner::ScanIdentifier() {
  int offs = offset_;
  // Fast path over ASCII letters and digits.
  int n = static_cast<int>(src_.size());
  int i = rd_offset_;
  while (i < n) {
    unsigned char b = static_cast<unsigned char>(src_[i]);
    if (HasClass(b, kIdentByte)) {
      ++i;
      continue;
    }
    rd_offset_ = i;
    if (0 < b && b < 0x80) {
      ch_ = b;
      offset_ = rd_offset_;
      ++rd_offset_;
      return src_.substr(offs, offset_ - offs);
    }
    Next();
    while (IsLetterCh(ch_) || IsDigitCh(ch_)) Next();
    return src_.substr(offs, offset_ - offs);
  }
  // Reached only when the source ends inside the identifier.
  offset_ = n;
  rd_offset_ = n;
  ch_ = kEOF;
  return src_.substr(offs, offset_ - offs);
}

// Returns a bit set: 1 if a digit was seen, 2 if a '_' was. Up to base 10 every decimal digit is
// consumed, even one too large for the base, and the offset of the first such digit goes to
// *invalid. In "0b12" that is the '2'; stopping there instead would split the number into two
// tokens.
int Scanner::Digits(int base, int* invalid) {
  int digsep = 0;
  if (base <= 10) {
    int32_t max = '0' + base;
    while (IsDecimal(ch_) || ch_ == '_') {
      int ds = 1;
      if (ch_ == '_') {
        ds = 2;
      } else if (ch_ >= max && invalid && *invalid < 0) {
        *invalid = offset_;
      }
      digsep |= ds;
      Next();
    }
  } else {
    while (IsHex(ch_) || ch_ == '_') {
      digsep |= ch_ == '_' ? 2 : 1;
      Next();
    }
  }
  return digsep;
}

// Reads a number from its first digit, or from a '.' that the caller has seen to be followed by a
// digit. Malformed numbers are reported but still consumed whole and returned as one token.
Token Scanner::ScanNumber(std::string_view* lit) {
  int offs = offset_;
  Token tok = Token::ILLEGAL;
  int base = 10;
  char prefix = 0;
  int digsep = 0;
  int invalid = -1;

  if (ch_ != '.') {
    tok = Token::INT;
    if (ch_ == '0') {
      Next();
      switch (Lower(ch_)) {
        case 'x':
          Next();
          base = 16, prefix = 'x';
          break;
        case 'o':
          Next();
          base = 8, prefix = 'o';
          break;
        case 'b':
          Next();
          base = 2, prefix = 'b';
          break;
        default:
          // A leading 0 means octal only for now, as "08.5" and "08i" are valid. The 0 itself is
          // already consumed, so digsep starts at 1 and a lone "0" counts as having digits.
          base = 8, prefix = '0';
          digsep = 1;
      }
    }
    digsep |= Digits(base, &invalid);
  }
  if (ch_ == '.') {
    tok = Token::FLOAT;
    if (prefix == 'o' || prefix == 'b') Error(offset_, std::string("invalid radix point in ") + LitName(prefix));
    Next();
    digsep |= Digits(base, &invalid);
  }
  // Catches a prefix with nothing behind it, such as "0x" or "0b_", where only the separator bit
  // can be set.
  if ((digsep & 1) == 0) Error(offset_, std::string(LitName(prefix)) + " has no digits");

  int32_t e = Lower(ch_);
  if (e == 'e' || e == 'p') {
    // Concerns the 'o' and 'b' prefixes: after 'x' an 'e' is a hex digit, which Digits has already
    // consumed.
    if (e == 'e' && prefix != 0 && prefix != '0') {
      Error(offset_, QuoteChar(ch_) + " exponent requires decimal mantissa");
    } else if (e == 'p' && prefix != 'x') {
      Error(offset_, QuoteChar(ch_) + " exponent requires hexadecimal mantissa");
    }
    Next();
    tok = Token::FLOAT;
    if (ch_ == '+' || ch_ == '-') Next();
    // Exponent digits are decimal even after a hex mantissa, so no invalid digit can occur and
    // none is asked for.
    int ds = Digits(10, nullptr);
    digsep |= ds;
    if ((ds & 1) == 0) Error(offset_, "exponent has no digits");
  } else if (prefix == 'x' && tok == Token::FLOAT) {
    Error(offset_, "hexadecimal mantissa requires a 'p' exponent");
  }
  if (ch_ == 'i') {
    tok = Token::IMAG;
    Next();
  }
  *lit = src_.substr(offs, offset_ - offs);
  // Had to wait until the token's kind was known. "0128" is an INT and its '8' is an error;
  // "0128.5" and "0128i" are decimal and pass.
  if (tok == Token::INT && invalid >= 0)
    Error(invalid, "invalid digit " + QuoteChar(static_cast<unsigned char>((*lit)[invalid - offs])) + " in " +
                       LitName(prefix));
  if (digsep & 2) {
    if (int i = InvalidSep(*lit); i >= 0) Error(offs + i, "'_' must separate successive digits");
  }
  return tok;
}

// Called with ch_ on the character after the backslash. Reports its own errors and returns false
// for them; quote is the one quote character that may be escaped in this kind of literal.
bool Scanner::ScanEscape(char32_t quote) {
  int offs = offset_;
  int n = 0;
  uint32_t base = 0, max = 0;
  switch (ch_) {
    case 'a':
    case 'b':
    case 'f':
    case 'n':
    case 'r':
    case 't':
    case 'v':
    case '\\':
      Next();
      return true;
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
      // Unlike the 'x', 'u' and 'U' cases this does not call Next, because the current character
      // is already the first of the three octal digits.
      n = 3, base = 8, max = 255;
      break;
    case 'x':
      Next();
      n = 2, base = 16, max = 255;
      break;
    case 'u':
      Next();
      n = 4, base = 16, max = kMaxRune;
      break;
    case 'U':
      Next();
      n = 8, base = 16, max = kMaxRune;
      break;
    default:
      if (ch_ == static_cast<int32_t>(quote)) {
        Next();
        return true;
      }
      Error(offs, ch_ < 0 ? "escape sequence not terminated" : "unknown escape sequence");
      return false;
  }
  uint32_t x = 0;
  for (; n > 0; --n) {
    uint32_t d = static_cast<uint32_t>(DigitVal(ch_));
    if (d >= base) {
      Error(offset_, ch_ < 0 ? "escape sequence not terminated"
                             : "illegal character " + FormatRuneU(ch_) + " in escape sequence");
      return false;
    }
    // Cannot overflow: at most eight hex digits are read, and they fill exactly 32 bits.
    x = x * base + d;
    Next();
  }
  if (x > max || (0xD800 <= x && x < 0xE000)) {
    Error(offs, "escape sequence is invalid Unicode code point");
    return false;
  }
  return true;
}

// Called with the opening quote already consumed, hence offset_ - 1. Characters are counted up to
// the closing quote and exactly one is required; an escape counts once, since ScanEscape consumes
// the rest of it.
std::string_view Scanner::ScanRune() {
  int offs = offset_ - 1;
  bool valid = true;
  int n = 0;
  while (true) {
    int32_t ch = ch_;
    // The newline is left unread, so the next token can still turn it into a semicolon.
    if (ch == '\n' || ch < 0) {
      if (valid) {
        Error(offs, "rune literal not terminated");
        valid = false;
      }
      break;
    }
    Next();
    if (ch == '\'') break;
    ++n;
    if (ch == '\\' && !ScanEscape('\'')) valid = false;
  }
  // valid is false once something has been reported, which keeps one bad literal from causing a
  // second error here.
  if (valid && n != 1) Error(offs, "illegal rune literal");
  return src_.substr(offs, offset_ - offs);
}

// Called at the opening quote.
std::string_view Scanner::ScanString() {
  const int offs = offset_;
  {
    const auto* s = reinterpret_cast<const unsigned char*>(src_.data());
    const int n = static_cast<int>(src_.size());
    int i = PlainStringRun(s, offs + 1, n);
    // A string of plain characters and simple escapes ends here, without a step through Next for
    // each character.
    if (i < n && s[i] == '"') {
      Seek(i + 1);
      return src_.substr(offs, i + 1 - offs);
    }
    // The rest (other escapes, bad input) one character at a time.
    Seek(i);
  }
  // Bytes that stand for themselves (not the start of a multi-byte
  // character either) are skipped as a run.
  auto plain = [](int32_t b) { return b >= 0 && b < 0x80 && HasClass(static_cast<unsigned char>(b), kStringByte); };
  const int n = static_cast<int>(src_.size());
  while (true) {
    int32_t ch = ch_;
    if (ch == '\n' || ch < 0) {
      Error(offs, "string literal not terminated");
      break;
    }
    if (plain(ch)) {
      // Skip the run of plain bytes at once; Next reads what follows it.
      int i = rd_offset_;
      while (i < n && HasClass(static_cast<unsigned char>(src_[i]), kStringByte)) ++i;
      if (i > rd_offset_) {
        rd_offset_ = i;
        // Makes the last byte of the run current. It is never a newline, so the Next below goes on
        // to the byte after the run without recording a line.
        offset_ = i - 1;
        ch_ = static_cast<unsigned char>(src_[i - 1]);
      }
      Next();
      continue;
    }
    Next();
    if (ch == '"') break;
    // The result can be ignored: a bad escape has already been reported, and the string still runs
    // to its closing quote.
    if (ch == '\\') ScanEscape('"');
  }
  return src_.substr(offs, offset_ - offs);
}

std::string_view Scanner::ScanRawString() {
  int offs = offset_ - 1;
  bool has_cr = false;
  while (true) {
    int32_t ch = ch_;
    if (ch < 0) {
      Error(offs, "raw string literal not terminated");
      break;
    }
    Next();
    if (ch == '`') break;
    if (ch == '\r') has_cr = true;
  }
  std::string_view lit = src_.substr(offs, offset_ - offs);
  // Carriage returns are no part of a raw string's value. A copy is made only when there is one to
  // drop.
  if (has_cr) return Keep(StripCR(lit, false));
  return lit;
}

// Called with the first '/' consumed and ch_ on the second character. A line comment stops before
// its newline, which is left for the next token.
std::string_view Scanner::ScanComment() {
  int offs = offset_ - 1;
  int next = -1;
  int num_cr = 0;
  if (ch_ == '/') {
    Next();
    while (ch_ != '\n' && ch_ >= 0) {
      if (ch_ == '\r') ++num_cr;
      Next();
    }
    next = offset_;
    if (ch_ == '\n') ++next;
  } else {
    Next();
    bool closed = false;
    while (ch_ >= 0) {
      int32_t ch = ch_;
      if (ch == '\r') ++num_cr;
      Next();
      if (ch == '*' && ch_ == '/') {
        Next();
        next = offset_;
        closed = true;
        break;
      }
    }
    if (!closed) Error(offs, "comment not terminated");
  }
  std::string_view lit = src_.substr(offs, offset_ - offs);
  // The '\r' of a CRLF line end is cut off the view itself, so such a comment needs no copy unless
  // it holds others.
  if (num_cr > 0 && lit.size() >= 2 && lit[1] == '/' && lit.back() == '\r') {
    lit.remove_suffix(1);
    --num_cr;
  }
  if (next >= 0 && (lit[1] == '*' || offs == line_offset_) && lit.size() >= 7 && lit.substr(2, 5) == "line ")
    UpdateLineInfo(next, offs, lit);
  if (num_cr > 0) return Keep(StripCR(lit, lit[1] == '*'));
  return lit;
}

// Text after the 7-byte "line" prefix is file:line or file:line:col, taken apart from the right.
// For "a.go:10:5" the first split gives 5 and the second, on "a.go:10", gives 10; with two numbers
// the first is the line and the second the column. offs follows the start of the text, so errors
// point at the bad number.
void Scanner::UpdateLineInfo(int next, int offs, std::string_view text) {
  if (text[1] == '*') text.remove_suffix(2);
  text.remove_prefix(7);
  offs += 7;
  Trailing t = TrailingDigits(text);
  // Without a ':' this is an ordinary comment that happens to begin with "line", so nothing is
  // reported.
  if (t.i == 0) return;
  if (!t.ok) {
    Error(offs + static_cast<int>(t.i), "invalid line number: " + std::string(text.substr(t.i)));
    return;
  }
  constexpr long long kMaxLineCol = (1LL << 30) - 1;
  size_t i = t.i;
  long long line = 0, col = 0;
  Trailing t2 = TrailingDigits(text.substr(0, i - 1));
  if (t2.ok) {
    size_t i2 = i;
    i = t2.i;
    line = t2.n;
    col = t.n;
    if (col == 0 || col > kMaxLineCol) {
      Error(offs + static_cast<int>(i2), "invalid column number: " + std::string(text.substr(i2)));
      return;
    }
    text = text.substr(0, i2 - 1);
  } else {
    line = t.n;
  }
  if (line == 0 || line > kMaxLineCol) {
    Error(offs + static_cast<int>(i), "invalid line number: " + std::string(text.substr(i)));
    return;
  }
  std::string filename(text.substr(0, i - 1));
  // An empty name with a column, as in ":10:5", keeps the file name in force at the directive.
  // With a line only, as in ":10", the name stays empty.
  if (filename.empty() && t2.ok) {
    filename = file_->PositionFor(file_->At(offs)).filename;
  } else if (!filename.empty()) {
    filename = CleanPath(filename);
    // CleanPath never returns an empty string, so the first character exists. Relative names are
    // taken from the source file's directory: "../x.go" in "src/" becomes "x.go".
    if (filename[0] != '/') filename = CleanPath(dir_ + filename);
  }
  file_->AddLineColumnInfo(next, std::move(filename), static_cast<int>(line), static_cast<int>(col));
}

// Looks ahead from a comment to learn whether the line, or the source, ends before another token.
// Expects the first '/' consumed and insert_semi_ set, which makes SkipWhitespace stop at a
// newline. It returns before passing any newline, so the lookahead records no line starts.
bool Scanner::FindLineEnd() {
  int start = offset_ - 1;
  bool result = false;
  // Wrapped in a lambda so that each early return still reaches the code below that puts the
  // cursor back.
  [&] {
    while (ch_ == '/' || ch_ == '*') {
      if (ch_ == '/') {
        result = true;
        return;
      }
      Next();
      bool closed = false;
      while (ch_ >= 0) {
        int32_t ch = ch_;
        if (ch == '\n') {
          result = true;
          return;
        }
        Next();
        if (ch == '*' && ch_ == '/') {
          Next();
          closed = true;
          break;
        }
      }
      (void)closed;
      SkipWhitespace();
      if (ch_ < 0 || ch_ == '\n') {
        result = true;
        return;
      }
      // Another token follows on the same line, so the comment does not end it.
      if (ch_ != '/') return;
      Next();
    }
  }();
  // Puts the cursor back on the first '/' and steps once, which restores the state on entry.
  ch_ = '/';
  offset_ = start;
  rd_offset_ = start + 1;
  Next();
  return result;
}

// The Switch helpers run after an operator's first character has been consumed, and pick the
// longest operator that matches.
Token Scanner::Switch2(Token t0, Token t1) {
  if (ch_ == '=') {
    Next();
    return t1;
  }
  return t0;
}

Token Scanner::Switch3(Token t0, Token t1, int32_t c2, Token t2) {
  if (ch_ == '=') {
    Next();
    return t1;
  }
  if (ch_ == c2) {
    Next();
    return t2;
  }
  return t0;
}

// With '<' as c2, "<" gives t0, "<=" gives t1, "<<" gives t2 and "<<=" gives t3.
Token Scanner::Switch4(Token t0, Token t1, int32_t c2, Token t2, Token t3) {
  if (ch_ == '=') {
    Next();
    return t1;
  }
  if (ch_ == c2) {
    Next();
    if (ch_ == '=') {
      Next();
      return t3;
    }
    return t2;
  }
  return t0;
}

// The common tokens (ASCII identifiers, decimal integers, strings of plain
// characters and simple escapes, most punctuation) are scanned as runs of
// bytes from the current character on, and the scanner moves past them
// once; anything else is left to ScanSlow.
bool Scanner::ScanFast(Result& out) {
  // An ASCII character other than NUL is src_[offset_] itself.
  if (static_cast<uint32_t>(ch_) - 1 >= 0x7F) return false;
  const auto* s = reinterpret_cast<const unsigned char*>(src_.data());
  const int n = static_cast<int>(src_.size());
  int i = offset_;
  for (;;) {
    Start kind = kStart[s[i]].kind;
    if (kind == Start::kSpace) {
      ++i;
    } else if (kind == Start::kNewline && !insert_semi_) {
      ++i;
      line_offset_ = i;
      file_->AddLine(i);
    } else {
      break;
    }
    // Only whitespace was left. ScanSlow then decides between a last semicolon and the end of the
    // file.
    if (i == n) {
      Seek(i);
      return false;
    }
  }
  const StartInfo& info = kStart[s[i]];
  int j = i + 1;
  Token tok = info.tok;
  bool semi = info.semi;
  std::string_view lit;
  switch (info.kind) {
    case Start::kLetter:
      j = IdentRun(s, j, n);
      // A non-ASCII byte may continue the name and needs decoding, so ScanSlow reads the
      // identifier again from its start.
      if (j < n && s[j] >= 0x80) break;
      lit = src_.substr(i, j - i);
      tok = Token::IDENT;
      semi = true;
      // Go's keywords are lowercase and longer than one letter, so other names skip the lookup. Of
      // the keywords, just those that can end a statement let a newline become a semicolon.
      if (j - i > 1 && 'a' <= s[i] && s[i] <= 'z') {
        tok = Lookup(lit);
        semi = tok == Token::IDENT || tok == Token::BREAK || tok == Token::CONTINUE || tok == Token::FALLTHROUGH ||
               tok == Token::RETURN;
      }
      goto done;
    case Start::kDigit:
      if (s[i] != '0')
        while (j < n && IsDecimal(s[j])) ++j;
      // "42)" ends here as the INT 42. "42.5", "4_2", "0x1F" and "42i" have a tail byte next and
      // go to ScanSlow; so does "07", because a leading 0 is never extended above.
      if (j < n && HasClass(s[j], kNumberTail)) break;
      lit = src_.substr(i, j - i);
      tok = Token::INT;
      semi = true;
      goto done;
    case Start::kQuote:
      j = PlainStringRun(s, j, n);
      if (j == n || s[j] != '"') break;
      ++j;
      lit = src_.substr(i, j - i);
      tok = Token::STRING;
      semi = true;
      goto done;
    case Start::kPeriod:
      if (j < n && (IsDecimal(s[j]) || s[j] == '.')) break;
      tok = Token::PERIOD;
      goto done;
    case Start::kSingle:
      goto done;
    case Start::kWithAssign:
      if (j < n && s[j] == '=') {
        ++j;
        tok = info.tok_assign;
      }
      goto done;
    case Start::kNewline:
      // Only with a semicolon to insert.
      line_offset_ = j;
      // Seek does not record lines, so the newline passed here has to be recorded by hand.
      file_->AddLine(j);
      insert_semi_ = false;
      out.pos = base_ + i;
      out.tok = Token::SEMICOLON;
      out.lit = "\n";
      Seek(j);
      return true;
    default:
      break;
  }
  // Whitespace stays skipped and its lines recorded, but nothing of the token itself has been
  // consumed or reported, so ScanSlow starts cleanly at its first character.
  Seek(i);
  return false;
done:
  out.pos = base_ + i;
  out.tok = tok;
  out.lit = lit;
  if ((mode_ & kDontInsertSemis) == 0) insert_semi_ = semi;
  Seek(j);
  return true;
}

// Accepts every token, including those ScanFast knows. It loops only to go on after a comment that
// is not to be returned.
void Scanner::ScanSlow(Result& out) {
  const auto* s = reinterpret_cast<const unsigned char*>(src_.data());
  const int n = static_cast<int>(src_.size());
  while (true) {
    SkipWhitespace();
    const int offs = offset_;
    const Pos pos = base_ + offs;
    out.pos = pos;
    bool insert_semi = false;
    Token tok = Token::ILLEGAL;
    std::string_view lit;
    int32_t ch = ch_;
    if (ch >= 0 && ch < 0x80 && HasClass(static_cast<unsigned char>(ch), kIdentStart)) {
      int i = rd_offset_;
      while (i < n && HasClass(s[i], kIdentByte)) ++i;
      // An ASCII start does not make the whole name ASCII; the rest is decoded from here with
      // Next.
      if (i < n && s[i] >= 0x80) {
        rd_offset_ = i;
        Next();
        while (IsLetterCh(ch_) || IsDigitCh(ch_)) Next();
        i = offset_;
      } else {
        Seek(i);
      }
      lit = src_.substr(offs, i - offs);
      tok = Token::IDENT;
      insert_semi = true;
      if (lit.size() > 1 && 'a' <= ch && ch <= 'z') {
        tok = Lookup(lit);
        insert_semi = tok == Token::IDENT || tok == Token::BREAK || tok == Token::CONTINUE ||
                      tok == Token::FALLTHROUGH || tok == Token::RETURN;
      }
    } else if (ch >= 0x80 && IsLetter(ch)) {
      lit = ScanIdentifier();
      tok = Token::IDENT;
      insert_semi = true;
    } else if (IsDecimal(ch) || (ch == '.' && IsDecimal(Peek()))) {
      insert_semi = true;
      // A run of decimal digits (or a lone 0) followed by nothing that
      // could continue a number is an INT as it stands.
      int i = rd_offset_;
      if (ch != '0' && ch != '.')
        while (i < n && IsDecimal(s[i])) ++i;
      if (ch != '.' && (i == n || !HasClass(s[i], kNumberTail))) {
        Seek(i);
        tok = Token::INT;
        lit = src_.substr(offs, i - offs);
      } else {
        tok = ScanNumber(&lit);
      }
    } else if (ch == '"') {
      insert_semi = true;
      tok = Token::STRING;
      lit = ScanString();
    } else {
      // From here on ch is the token's first character and ch_ the one after it, as the Switch
      // helpers, ScanRune, ScanRawString and ScanComment expect.
      Next();
      switch (ch) {
        case kEOF:
          // A source without a final newline still gets its last semicolon. Clearing the flag
          // makes the following call return the end of the file.
          if (insert_semi_) {
            insert_semi_ = false;
            out.tok = Token::SEMICOLON;
            out.lit = "\n";
            return;
          }
          tok = Token::END_OF_FILE;
          break;
        // Arrives here only with insert_semi_ set, since SkipWhitespace consumes newlines
        // otherwise.
        case '\n':
          insert_semi_ = false;
          out.tok = Token::SEMICOLON;
          out.lit = "\n";
          return;
        case '\'':
          insert_semi = true;
          tok = Token::CHAR;
          lit = ScanRune();
          break;
        case '`':
          insert_semi = true;
          tok = Token::STRING;
          lit = ScanRawString();
          break;
        case ':': tok = Switch2(Token::COLON, Token::DEFINE); break;
        case '.':
          tok = Token::PERIOD;
          // Both following characters must be periods before either is consumed; ".." therefore
          // gives two PERIOD tokens.
          if (ch_ == '.' && Peek() == '.') {
            Next();
            Next();
            tok = Token::ELLIPSIS;
          }
          break;
        case ',': tok = Token::COMMA; break;
        case ';':
          tok = Token::SEMICOLON;
          // This text tells a written semicolon from an inserted one, whose literal is a newline.
          lit = ";";
          break;
        case '(': tok = Token::LPAREN; break;
        case ')':
          insert_semi = true;
          tok = Token::RPAREN;
          break;
        case '[': tok = Token::LBRACK; break;
        case ']':
          insert_semi = true;
          tok = Token::RBRACK;
          break;
        case '{': tok = Token::LBRACE; break;
        case '}':
          insert_semi = true;
          tok = Token::RBRACE;
          break;
        case '+':
          tok = Switch3(Token::ADD, Token::ADD_ASSIGN, '+', Token::INC);
          if (tok == Token::INC) insert_semi = true;
          break;
        case '-':
          tok = Switch3(Token::SUB, Token::SUB_ASSIGN, '-', Token::DEC);
          if (tok == Token::DEC) insert_semi = true;
          break;
        case '*': tok = Switch2(Token::MUL, Token::MUL_ASSIGN); break;
        case '/':
          if (ch_ == '/' || ch_ == '*') {
            if (insert_semi_ && FindLineEnd()) {
              ch_ = '/';
              offset_ = file_->Offset(pos);
              rd_offset_ = offset_ + 1;
              insert_semi_ = false;
              out.tok = Token::SEMICOLON;
              out.lit = "\n";
              return;
            }
            std::string_view comment = ScanComment();
            if ((mode_ & kScanComments) == 0) {
              // Nothing is lost by clearing the flag: had it been set with the line ending here,
              // the branch above would have returned the semicolon.
              insert_semi_ = false;
              continue;
            }
            tok = Token::COMMENT;
            lit = comment;
          } else {
            tok = Switch2(Token::QUO, Token::QUO_ASSIGN);
          }
          break;
        case '%': tok = Switch2(Token::REM, Token::REM_ASSIGN); break;
        case '^': tok = Switch2(Token::XOR, Token::XOR_ASSIGN); break;
        case '<':
          if (ch_ == '-') {
            Next();
            tok = Token::ARROW;
          } else {
            tok = Switch4(Token::LSS, Token::LEQ, '<', Token::SHL, Token::SHL_ASSIGN);
          }
          break;
        case '>': tok = Switch4(Token::GTR, Token::GEQ, '>', Token::SHR, Token::SHR_ASSIGN); break;
        case '=': tok = Switch2(Token::ASSIGN, Token::EQL); break;
        case '!': tok = Switch2(Token::NOT, Token::NEQ); break;
        case '&':
          if (ch_ == '^') {
            Next();
            tok = Switch2(Token::AND_NOT, Token::AND_NOT_ASSIGN);
          } else {
            tok = Switch3(Token::AND, Token::AND_ASSIGN, '&', Token::LAND);
          }
          break;
        case '|': tok = Switch3(Token::OR, Token::OR_ASSIGN, '|', Token::LOR); break;
        case '~': tok = Token::TILDE; break;
        default: {
          int start = file_->Offset(pos);
          // A byte order mark was already reported by NextSlow when it was read.
          if (ch != kBOM) Error(start, "illegal character " + FormatRuneU(ch));
          // An illegal character leaves the flag as the previous token set it, so a newline after
          // it still ends the statement.
          insert_semi = insert_semi_;
          tok = Token::ILLEGAL;
          lit = src_.substr(start, offset_ - start);
        }
      }
    }
    if ((mode_ & kDontInsertSemis) == 0) insert_semi_ = insert_semi;
    out.tok = tok;
    out.lit = lit;
    return;
  }
}

}  // namespace drovan::golang
