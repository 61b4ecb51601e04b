#include "golang/scanner.h"

#include <gtest/gtest.h>

namespace drovan::golang {
namespace {

struct Scanned {
  std::vector<std::string> tokens;  // "TOKEN" or "TOKEN:lit"
  std::vector<std::string> errors;
};

Scanned ScanAll(const std::string& src, unsigned mode = Scanner::kScanComments) {
  FileSet fset;
  SourceFile* file = fset.AddFile("s.go", static_cast<int>(src.size()));
  Scanned out;
  Scanner s(file, src, [&](const Position& p, const std::string& msg) { out.errors.push_back(p.String() + ": " + msg); },
            mode);
  for (;;) {
    auto r = s.Scan();
    if (r.tok == Token::END_OF_FILE) break;
    std::string t(TokenString(r.tok));
    if (IsLiteral(r.tok) || r.tok == Token::COMMENT || r.tok == Token::SEMICOLON) t += ":" + std::string(r.lit);
    out.tokens.push_back(t);
  }
  return out;
}

TEST(Scanner, InsertsSemicolonsWhereGoDoes) {
  auto s = ScanAll("x := f(a)\nreturn\n}\ny++ // note\nz /* c */\n");
  EXPECT_EQ(s.tokens, (std::vector<std::string>{"IDENT:x", ":=", "IDENT:f", "(", "IDENT:a", ")", ";:\n", "return",
                                                ";:\n", "}", ";:\n", "IDENT:y", "++", ";:\n", "COMMENT:// note",
                                                "IDENT:z", ";:\n", "COMMENT:/* c */"}));
  EXPECT_TRUE(s.errors.empty());
  // No semicolon after an operator or at a line that cannot end a statement.
  EXPECT_EQ(ScanAll("a +\nb", 0).tokens, (std::vector<std::string>{"IDENT:a", "+", "IDENT:b", ";:\n"}));
}

TEST(Scanner, KeywordsAndOnlyKeywordsAreLookedUp) {
  for (int t = static_cast<int>(Token::keyword_beg) + 1; t < static_cast<int>(Token::keyword_end); ++t) {
    Token tok = static_cast<Token>(t);
    EXPECT_EQ(Lookup(TokenString(tok)), tok) << TokenString(tok);
    EXPECT_TRUE(IsKeywordName(TokenString(tok)));
  }
  for (const char* name : {"x", "_", "b", "Func", "FOR", "fo", "forr", "i", "gox", "defaults", "interfaces",
                           "fallthroughs", "selects", "ty", "vars", "node_1", "breaK", "chann", "imports"}) {
    EXPECT_EQ(Lookup(name), Token::IDENT) << name;
    EXPECT_FALSE(IsKeywordName(name)) << name;
  }
}

TEST(Scanner, EveryLiteralForm) {
  auto s = ScanAll("1_000 0x1p-2 0o17 0b1 017 .5 1e3 2.5i 'a' '\\n' \"s\\t\" `r\r\naw`", 0);
  EXPECT_EQ(s.tokens, (std::vector<std::string>{"INT:1_000", "FLOAT:0x1p-2", "INT:0o17", "INT:0b1", "INT:017",
                                                "FLOAT:.5", "FLOAT:1e3", "IMAG:2.5i", "CHAR:'a'", "CHAR:'\\n'",
                                                "STRING:\"s\\t\"", "STRING:`r\naw`", ";:\n"}));
  EXPECT_TRUE(s.errors.empty());
}

// Expected texts and positions are those of Go's go/scanner.
TEST(Scanner, ReportsBadInputWithPositions) {
  struct Case {
    std::string src, want;
  } cases[] = {
      {"\"a\\q\"", "s.go:1:4: unknown escape sequence"},
      {"'\\u12'", "s.go:1:6: illegal character U+0027 ''' in escape sequence"},
      {"\"\\U00110000\"", "s.go:1:3: escape sequence is invalid Unicode code point"},
      {"''", "s.go:1:1: illegal rune literal"},
      {"0b102", "s.go:1:5: invalid digit '2' in binary literal"},
      {"1e", "s.go:1:3: exponent has no digits"},
      {"0x", "s.go:1:3: hexadecimal literal has no digits"},
      {"@", "s.go:1:1: illegal character U+0040 '@'"},
      {"a\xef\xbb\xbf", "s.go:1:2: illegal byte order mark"},
  };
  for (const auto& c : cases) {
    auto s = ScanAll(c.src, 0);
    ASSERT_FALSE(s.errors.empty()) << c.src;
    EXPECT_EQ(s.errors[0], c.want) << c.src;
  }
  EXPECT_TRUE(ScanAll("\xef\xbb\xbfpackage p").errors.empty());  // a leading BOM is skipped
}

TEST(FileSet, PositionsAcrossFilesAndDirectives) {
  FileSet fset;
  SourceFile* a = fset.AddFile("a.go", 10);
  SourceFile* b = fset.AddFile("b.go", 20);
  a->AddLine(4);
  b->AddLine(5);
  b->AddLineColumnInfo(5, "gen.go", 40, 0);
  EXPECT_EQ(fset.PositionFor(a->At(6)).String(), "a.go:2:3");
  EXPECT_EQ(fset.PositionFor(b->At(2)).String(), "b.go:1:3");
  EXPECT_EQ(fset.PositionFor(b->At(7)).String(), "gen.go:40");
  EXPECT_EQ(fset.PositionFor(b->At(7), false).String(), "b.go:2:3");
  EXPECT_EQ(fset.PositionFor(kNoPos).String(), "-");
  EXPECT_EQ(fset.File(a->At(10)), a);  // the end of a file belongs to it
}

}  // namespace
}  // namespace drovan::golang
