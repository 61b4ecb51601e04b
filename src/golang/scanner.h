// The Go scanner: turns source bytes into tokens, inserting semicolons as
// Go does, recording line starts and //line directives in the SourceFile.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "golang/token.h"

namespace drovan::golang {

class Scanner {
 public:
  enum Mode : unsigned {
    kScanComments = 1,     // return comments as COMMENT tokens
    kDontInsertSemis = 2,  // do not insert automatic semicolons
  };
  // Called for each error, with its (directive-adjusted) position.
  using ErrorHandler = std::function<void(const Position&, const std::string&)>;

  // `file` must have the size of `src`; src must outlive the scanner.
  Scanner(SourceFile* file, std::string_view src, ErrorHandler err, unsigned mode = 0);

  struct Result {
    Pos pos = kNoPos;
    Token tok = Token::ILLEGAL;
    // Identifier, keyword, literal or comment text; ";" or "\n" for a
    // semicolon; the character for ILLEGAL; empty otherwise.
    std::string_view lit;
  };
  [[gnu::always_inline]] void Scan(Result& out) {
    if (!ScanFast(out)) ScanSlow(out);
  }
  Result Scan() {
    Result r;
    Scan(r);
    return r;
  }

  int ErrorCount() const { return error_count_; }

 private:
  bool ScanFast(Result& out);
  void ScanSlow(Result& out);
  void Next();
  void NextSlow();
  // Makes the character at `offs` the current one.
  void Seek(int offs);
  unsigned char Peek() const;
  void Error(int offs, const std::string& msg);
  void SkipWhitespace();
  std::string_view ScanIdentifier();
  Token ScanNumber(std::string_view* lit);
  int Digits(int base, int* invalid);
  bool ScanEscape(char32_t quote);
  std::string_view ScanRune();
  std::string_view ScanString();
  std::string_view ScanRawString();
  std::string_view ScanComment();
  bool FindLineEnd();
  void UpdateLineInfo(int next, int offs, std::string_view text);
  Token Switch2(Token t0, Token t1);
  Token Switch3(Token t0, Token t1, int32_t c2, Token t2);
  Token Switch4(Token t0, Token t1, int32_t c2, Token t2, Token t3);
  std::string_view Keep(std::string s);

  SourceFile* file_;
  Pos base_;
  std::string dir_;
  std::string_view src_;
  ErrorHandler err_;
  unsigned mode_;

  int32_t ch_ = ' ';
  int offset_ = 0;
  int rd_offset_ = 0;
  int line_offset_ = 0;
  bool insert_semi_ = false;
  int error_count_ = 0;
  // Literal texts that differ from the source (CRs stripped); a deque-like
  // store so returned views stay valid.
  std::vector<std::unique_ptr<std::string>> kept_;
};

// "U+0041 'A'" (or "U+0000" for a non-printable rune), as Go's %#U.
std::string FormatRuneU(int32_t r);

}  // namespace drovan::golang
