/*
 * Checks the scanner's tokens, literals, errors and positions against what Go's scanner gives.
 * ScanAll runs one source to its end and turns tokens and errors into strings, so the tests can
 * compare plain lists; its mode chooses whether comments are reported. The keyword test calls the
 * lookup functions directly, and the last test fills line tables by hand to check how offsets
 * become file, line and column.
 */
#include "golang/scanner.h"

#include <gtest/gtest.h>

namespace drovan::golang {
namespace {

struct Scanned {
  std::vector<std::string> tokens;  // "TOKEN" or "TOKEN:lit"
  std::vector<std::string> errors;
};

// With `offsets`, each token is followed by "@" and its byte offset.
Scanned ScanAll(const std::string& src, unsigned mode = Scanner::kScanComments, bool offsets = false) {
  // The file set lives for this call alone, so positions are turned into text or offsets before
  // returning; the result keeps its own strings.
  FileSet fset;
  SourceFile* file = fset.AddFile("s.go", static_cast<int>(src.size()));
  Scanned out;
  Scanner s(
      file, src, [&](const Position& p, const std::string& msg) { out.errors.push_back(p.String() + ": " + msg); },
      mode);
  for (;;) {
    auto r = s.Scan();
    if (r.tok == Token::END_OF_FILE) break;
    std::string t(TokenString(r.tok));
    // Tokens whose text varies get it appended. For a semicolon the text marks one inserted at a
    // line end: `;:` followed by a line break.
    if (IsLiteral(r.tok) || r.tok == Token::COMMENT || r.tok == Token::SEMICOLON) t += ":" + std::string(r.lit);
    if (offsets) t += "@" + std::to_string(file->Offset(r.pos));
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
  // Runs strictly between the two marker values, so a keyword added between them is covered
  // without a change here.
  for (int t = static_cast<int>(Token::keyword_beg) + 1; t < static_cast<int>(Token::keyword_end); ++t) {
    Token tok = static_cast<Token>(t);
    EXPECT_EQ(Lookup(TokenString(tok)), tok) << TokenString(tok);
    EXPECT_TRUE(IsKeywordName(TokenString(tok)));
  }
  // Near misses: other letter case (`FOR`, `breaK`), a cut keyword (`fo`, `ty`) and a keyword with
  // letters added (`forr`, `gox`, `imports`).
  for (const char* name : {"x", "_", "b", "Func", "FOR", "fo", "forr", "i", "gox", "defaults", "interfaces",
                           "fallthroughs", "selects", "ty", "vars", "node_1", "breaK", "chann", "imports"}) {
    EXPECT_EQ(Lookup(name), Token::IDENT) << name;
    EXPECT_FALSE(IsKeywordName(name)) << name;
  }
}

TEST(Scanner, EveryLiteralForm) {
  // The raw string holds a carriage return and a line break; its expected text keeps the line
  // break alone, as Go drops carriage returns there.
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
    // Compares the first error alone. Columns count bytes from 1: in `"a\q"` the quote is 1, `a`
    // is 2, the backslash 3 and the unknown `q` 4.
    EXPECT_EQ(s.errors[0], c.want) << c.src;
  }
  EXPECT_TRUE(ScanAll("\xef\xbb\xbfpackage p").errors.empty());  // a leading BOM is skipped
}

// Identifiers, numbers, strings and blanks are taken as runs of bytes (many
// at a time): each run must end, and each error show, where Go's scanner
// has them. The expected tokens and errors are go/scanner's.
TEST(Scanner, RunsOfBytesEndWhereGoEndsTheToken) {
  using V = std::vector<std::string>;
  // Offsets count bytes, so é takes two: 26 letters and é end at 28, and after a blank `:=` starts
  // at 29. Sources with a NUL are built with an explicit length, since the string would otherwise
  // stop at the NUL. Invalid UTF-8 gives one error for each bad byte, so three for an encoded
  // surrogate.
  struct Case {
    std::string src;
    V tokens, errors;
  } cases[] = {
      {"abcdefghijklmnopqrstuvwxyz\u00e9 := x_9",
       {"IDENT:abcdefghijklmnopqrstuvwxyz\u00e9@0", ":=@29", "IDENT:x_9@32", ";:\n@35"},
       {}},
      {"abcdefghijklmnopq", {"IDENT:abcdefghijklmnopq@0", ";:\n@17"}, {}},
      {"\"0123456789abcdef\u8ba2\u5355\\n\\\"x\\x41\u00e9\" + \"\"",
       {"STRING:\"0123456789abcdef\u8ba2\u5355\\n\\\"x\\x41\u00e9\"@0", "+@36", "STRING:\"\"@38", ";:\n@40"},
       {}},
      {"\"0123456789abcdef\xff\"", {"STRING:\"0123456789abcdef\xff\"@0", ";:\n@19"}, {"s.go:1:18: illegal UTF-8 encoding"}},
      {std::string("\"ab\0c\"", 6), {std::string("STRING:\"ab\0c\"@0", 15), ";:\n@6"}, {"s.go:1:4: illegal character NUL"}},
      {"\"ab\xef\xbb\xbf\"", {"STRING:\"ab\xef\xbb\xbf\"@0", ";:\n@7"}, {"s.go:1:4: illegal byte order mark"}},
      {"\"0123456789abcdefghij", {"STRING:\"0123456789abcdefghij@0", ";:\n@21"}, {"s.go:1:1: string literal not terminated"}},
      {"\"abc\ndef\"", {"STRING:\"abc@0", ";:\n@4", "IDENT:def@5", "STRING:\"@8", ";:\n@9"}, {"s.go:1:1: string literal not terminated", "s.go:2:4: string literal not terminated"}},
      {"\"\xed\xa0\x80\" \"\xe0\x80\x80\" \"\xf0\x9f\x98\x80\"",
       {"STRING:\"\xed\xa0\x80\"@0", "STRING:\"\xe0\x80\x80\"@6", "STRING:\"\xf0\x9f\x98\x80\"@12", ";:\n@18"},
       {"s.go:1:2: illegal UTF-8 encoding", "s.go:1:3: illegal UTF-8 encoding", "s.go:1:4: illegal UTF-8 encoding",
        "s.go:1:8: illegal UTF-8 encoding", "s.go:1:9: illegal UTF-8 encoding", "s.go:1:10: illegal UTF-8 encoding"}},
      {"0 7 123 12_3 0x1F 1. 3.14 1e5 09 0_1 2i 0.",
       {"INT:0@0", "INT:7@2", "INT:123@4", "INT:12_3@8", "INT:0x1F@13", "FLOAT:1.@18", "FLOAT:3.14@21", "FLOAT:1e5@26",
        "INT:09@30", "INT:0_1@33", "IMAG:2i@37", "FLOAT:0.@40", ";:\n@42"},
       {"s.go:1:32: invalid digit '9' in octal literal"}},
      {std::string("ab\0c", 4), {"IDENT:ab@0", "ILLEGAL@2", "IDENT:c@3", ";:\n@4"}, {"s.go:1:3: illegal character NUL", "s.go:1:3: illegal character U+0000"}},
      {"a\t\r\n\n  b /* x */ c\n", {"IDENT:a@0", ";:\n@3", "IDENT:b@7", "IDENT:c@17", ";:\n@18"}, {}},
  };
  for (const auto& c : cases) {
    auto s = ScanAll(c.src, 0, true);
    EXPECT_EQ(s.tokens, c.tokens) << c.src;
    EXPECT_EQ(s.errors, c.errors) << c.src;
  }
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
