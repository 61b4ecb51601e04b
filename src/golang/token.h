// Go tokens and source positions.
//
// A position (Pos) is a compact integer: the byte offset into a file plus
// the base of that file in its FileSet. Pos 0 (kNoPos) means "no position",
// which is what trees built by hand carry. A FileSet turns a Pos into a
// Position (file name, line, column), honouring //line directives.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace drovan::golang {

// X(name, text). The order matches Go's go/token so that the ranges below
// (literals, operators, keywords) stay contiguous.
#define DROVAN_GO_TOKENS(X)     \
  X(ILLEGAL, "ILLEGAL")         \
  X(END_OF_FILE, "EOF")         \
  X(COMMENT, "COMMENT")         \
  X(literal_beg, "")            \
  X(IDENT, "IDENT")             \
  X(INT, "INT")                 \
  X(FLOAT, "FLOAT")             \
  X(IMAG, "IMAG")               \
  X(CHAR, "CHAR")               \
  X(STRING, "STRING")           \
  X(literal_end, "")            \
  X(operator_beg, "")           \
  X(ADD, "+")                   \
  X(SUB, "-")                   \
  X(MUL, "*")                   \
  X(QUO, "/")                   \
  X(REM, "%")                   \
  X(AND, "&")                   \
  X(OR, "|")                    \
  X(XOR, "^")                   \
  X(SHL, "<<")                  \
  X(SHR, ">>")                  \
  X(AND_NOT, "&^")              \
  X(ADD_ASSIGN, "+=")           \
  X(SUB_ASSIGN, "-=")           \
  X(MUL_ASSIGN, "*=")           \
  X(QUO_ASSIGN, "/=")           \
  X(REM_ASSIGN, "%=")           \
  X(AND_ASSIGN, "&=")           \
  X(OR_ASSIGN, "|=")            \
  X(XOR_ASSIGN, "^=")           \
  X(SHL_ASSIGN, "<<=")          \
  X(SHR_ASSIGN, ">>=")          \
  X(AND_NOT_ASSIGN, "&^=")      \
  X(LAND, "&&")                 \
  X(LOR, "||")                  \
  X(ARROW, "<-")                \
  X(INC, "++")                  \
  X(DEC, "--")                  \
  X(EQL, "==")                  \
  X(LSS, "<")                   \
  X(GTR, ">")                   \
  X(ASSIGN, "=")                \
  X(NOT, "!")                   \
  X(NEQ, "!=")                  \
  X(LEQ, "<=")                  \
  X(GEQ, ">=")                  \
  X(DEFINE, ":=")               \
  X(ELLIPSIS, "...")            \
  X(LPAREN, "(")                \
  X(LBRACK, "[")                \
  X(LBRACE, "{")                \
  X(COMMA, ",")                 \
  X(PERIOD, ".")                \
  X(RPAREN, ")")                \
  X(RBRACK, "]")                \
  X(RBRACE, "}")                \
  X(SEMICOLON, ";")             \
  X(COLON, ":")                 \
  X(TILDE, "~")                 \
  X(operator_end, "")           \
  X(keyword_beg, "")            \
  X(BREAK, "break")             \
  X(CASE, "case")               \
  X(CHAN, "chan")               \
  X(CONST, "const")             \
  X(CONTINUE, "continue")       \
  X(DEFAULT, "default")         \
  X(DEFER, "defer")             \
  X(ELSE, "else")               \
  X(FALLTHROUGH, "fallthrough") \
  X(FOR, "for")                 \
  X(FUNC, "func")               \
  X(GO, "go")                   \
  X(GOTO, "goto")               \
  X(IF, "if")                   \
  X(IMPORT, "import")           \
  X(INTERFACE, "interface")     \
  X(MAP, "map")                 \
  X(PACKAGE, "package")         \
  X(RANGE, "range")             \
  X(RETURN, "return")           \
  X(SELECT, "select")           \
  X(STRUCT, "struct")           \
  X(SWITCH, "switch")           \
  X(TYPE, "type")               \
  X(VAR, "var")                 \
  X(keyword_end, "")

enum class Token : uint8_t {
#define DROVAN_GO_TOKEN_ENUM(name, text) name,
  DROVAN_GO_TOKENS(DROVAN_GO_TOKEN_ENUM)
#undef DROVAN_GO_TOKEN_ENUM
};

// The token's source text for operators and keywords ("+", "func"), its
// class name for the others ("IDENT", "EOF").
std::string_view TokenString(Token t);

bool IsLiteral(Token t);
// The keyword token for `name`, or IDENT.
Token Lookup(std::string_view name);
bool IsKeywordName(std::string_view name);

constexpr int kLowestPrec = 0;
constexpr int kUnaryPrec = 6;
constexpr int kHighestPrec = 7;
// Binary operator precedence (1..5), kLowestPrec for non-operators.
constexpr int Precedence(Token t) {
  switch (t) {
    case Token::LOR:
      return 1;
    case Token::LAND:
      return 2;
    case Token::EQL:
    case Token::NEQ:
    case Token::LSS:
    case Token::LEQ:
    case Token::GTR:
    case Token::GEQ:
      return 3;
    case Token::ADD:
    case Token::SUB:
    case Token::OR:
    case Token::XOR:
      return 4;
    case Token::MUL:
    case Token::QUO:
    case Token::REM:
    case Token::SHL:
    case Token::SHR:
    case Token::AND:
    case Token::AND_NOT:
      return 5;
    default:
      return kLowestPrec;
  }
}

// ---------------------------------------------------------------------------
// Positions.

using Pos = int32_t;
constexpr Pos kNoPos = 0;

// A resolved position. Line and column count from 1; column is in bytes.
struct Position {
  std::string filename;
  int offset = 0;
  int line = 0;    // 0: invalid
  int column = 0;  // 0: unknown

  bool IsValid() const { return line > 0; }
  // "file:line:col", "file:line", "line:col", "file" or "-".
  std::string String() const;
};

// One source file of a FileSet: its base, size, the offsets of its line
// starts and the //line directives seen while scanning.
class SourceFile {
 public:
  SourceFile(std::string name, int base, int size) : name_(std::move(name)), base_(base), size_(size) {
    lines_.push_back(0);
  }

  const std::string& Name() const { return name_; }
  int Base() const { return base_; }
  int Size() const { return size_; }
  int LineCount() const { return static_cast<int>(lines_.size()); }

  // Records that a line starts at `offset` (increasing offsets only).
  void AddLine(int offset);
  // Records a line directive: from `offset` on, the text is in `filename`
  // at `line` (and `column`, 0 when the directive gave none).
  void AddLineColumnInfo(int offset, std::string filename, int line, int column);

  Pos At(int offset) const { return static_cast<Pos>(base_ + offset); }
  int Offset(Pos p) const { return static_cast<int>(p) - base_; }
  // The position, with line directives applied when `adjusted`.
  Position PositionFor(Pos p, bool adjusted = true) const;

 private:
  struct LineInfo {
    int offset;
    std::string filename;
    int line;
    int column;
  };
  std::string name_;
  int base_;
  int size_;
  std::vector<int> lines_;
  std::vector<LineInfo> infos_;
};

// A set of files sharing one Pos space. Files live as long as the set.
class FileSet {
 public:
  FileSet() = default;
  FileSet(const FileSet&) = delete;
  FileSet& operator=(const FileSet&) = delete;

  // Adds a file of `size` bytes; its positions follow the previous file's.
  SourceFile* AddFile(std::string name, int size);
  // The file holding `p`, or nullptr.
  const SourceFile* File(Pos p) const;
  Position PositionFor(Pos p, bool adjusted = true) const;

 private:
  int base_ = 1;
  std::vector<std::unique_ptr<SourceFile>> files_;
};

}  // namespace drovan::golang
