/*
 * Runs Go source through the parser and checks the verdict, the error text with its position, and
 * the positions and comments of the resulting tree. Tests that need just the verdict or message go
 * through one helper; those that look into the tree keep the FileSet and Arena themselves, since
 * nodes and their positions are of use only while both exist. Generated sources push nesting,
 * chain length and error count to their bounds, where a small change in the parser shows as a
 * shifted column or a different count.
 */
#include "golang/parser.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <functional>

#include "golang/walk.h"
#include "testutil/small_stack.h"

namespace drovan::golang {
namespace {

// Gives "ok" or the error text, so one string comparison covers both outcomes. The text holds the
// first error, with a count of the others when there are more.
std::string ParseError(const std::string& src, const std::string& name = "etl.go") {
  FileSet fset;
  Arena arena;
  auto r = ParseFileOrError(fset, arena, name, src);
  return r.ok() ? "ok" : r.error().Text();
}

// Expected texts are what Go's own parser (go/parser.ParseFile) reports.
TEST(Parser, InvalidFilesGiveGosFirstErrorWithPosition) {
  // Columns count bytes from 1. In var s = "\q" the quote is at 9 and the backslash at 10, so the
  // unknown escape is reported at 11, on the letter, while an unterminated literal is reported
  // where it opens, at 9. Sources with a NUL pass their length, because building a string from a
  // plain literal would stop at the NUL.
  struct Case {
    const char* name;
    std::string src;
    std::string want;
  } cases[] = {
      {"no package clause", "func main() {}\n", "etl.go:1:1: expected 'package', found 'func'"},
      {"unterminated string", "package main\n\nvar s = \"abc\n", "etl.go:3:9: string literal not terminated"},
      {"unterminated raw string", "package main\n\nvar s = `abc\n", "etl.go:3:9: raw string literal not terminated"},
      {"unknown escape", "package main\n\nvar s = \"\\q\"\n", "etl.go:3:11: unknown escape sequence"},
      {"NUL in a string", std::string("package main\n\nvar s = \"a\0b\"\n", 27), "etl.go:3:11: illegal character NUL"},
      {"NUL between tokens", std::string("package main\n\nvar s = 1\0\n", 24),
       "etl.go:3:10: illegal character NUL (and 1 more errors)"},
      {"invalid UTF-8 in a string", "package main\n\nvar s = \"a\xff\"\n", "etl.go:3:11: illegal UTF-8 encoding"},
      {"composite literal in if header", "package main\n\nfunc f() {\n\tif x == Field{} {\n\t}\n}\n",
       "etl.go:4:18: expected ';', found '{' (and 1 more errors)"},
      {"two-character rune", "package main\n\nvar r = 'ab'\n", "etl.go:3:9: illegal rune literal"},
      {"unterminated comment", "package main\n\n/* abc\n", "etl.go:3:1: comment not terminated"},
      {"hex float without exponent", "package main\n\nvar x = 0x1.0\n",
       "etl.go:3:14: hexadecimal mantissa requires a 'p' exponent"},
      {"bad octal digit", "package main\n\nvar x = 09\n", "etl.go:3:10: invalid digit '9' in octal literal"},
      {"double separator", "package main\n\nvar x = 1__0\n", "etl.go:3:11: '_' must separate successive digits"},
      {"missing comma before newline", "package main\n\nvar x = f(1\n)\n",
       "etl.go:3:12: missing ',' before newline in argument list"},
      {"statement at top level", "package main\n\nx := 1\n", "etl.go:3:1: expected declaration, found x"},
      {"assignment as condition", "package main\n\nfunc f() {\n\tfor x = 1 {\n\t}\n}\n",
       "etl.go:4:6: expected boolean or range expression, found assignment (missing parentheses around composite "
       "literal?)"},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseError(c.src), c.want) << c.name;
}

TEST(Parser, AcceptsGosQuirksAndModernSyntax) {
  // In a control header a brace after a bare type name opens the block, which is why x == Field{}
  // fails in the table above. Parentheses lift that, as in (Field{}) and f(T{}), and []Field{{}}
  // needs none, since a slice type cannot be mistaken for an operand.
  const char* ok[] = {
      "package main\n\nfunc f() {\n\tfor _, f := range []Field{{}} {\n\t\t_ = f\n\t}\n}\n",
      "package main\n\nfunc f() {\n\tif x == (Field{}) {\n\t}\n}\n",
      "package main\n\nfunc f() {\n\tswitch x := (T{1}); {\n\t}\n\tfor i := range f(T{}) {\n\t}\n}\n",
      "package main\n\ntype List[T any] struct{ items []T }\n\nfunc Map[T, U any](xs []T, f func(T) U) []U {\n"
      "\treturn nil\n}\n\ntype Number interface {\n\t~int | ~float64\n}\n",
      "package main\n\nvar a, b, c, d = 1_000, 0x1p-2, 1e3i, 'x'\n",
  };
  for (const char* src : ok) EXPECT_EQ(ParseError(src), "ok") << src;
}

TEST(Parser, PositionsFollowLinesAndLineDirectives) {
  std::string src = "package main\n";
  for (int i = 2; i < 12; ++i) src += "\n";
  src += "var s = \"on line 12\"\n";
  src += "//line other.go:100\n";
  src += "var t = \"moved\"\n";
  FileSet fset;
  Arena arena;
  auto r = ParseFile(fset, arena, "dir/etl.go", src);
  ASSERT_TRUE(r.ok()) << r.errors.String();
  std::vector<Position> lits;
  Inspect(r.file, [&](Node* n) {
    if (n && n->Is<BasicLit>()) lits.push_back(fset.PositionFor(n->pos()));
    return true;
  });
  ASSERT_EQ(lits.size(), 2u);
  EXPECT_EQ(lits[0].String(), "dir/etl.go:12:9");
  // A directive without a column leaves the column unknown.
  EXPECT_EQ(lits[1].String(), "dir/other.go:100");
  EXPECT_EQ(fset.PositionFor(lits.size() ? r.file->decls[1]->pos() : 0, false).line, 14);
}

TEST(Parser, LineDirectiveErrorsAndColumns) {
  // The directive places the byte right after the comment at 7:5, so the equals sign, four bytes
  // on, is at 7:9.
  EXPECT_EQ(ParseError("package main\n/*line x.go:7:5*/var = 1\n"), "x.go:7:9: expected 'IDENT', found '='");
  EXPECT_EQ(ParseError("package main\n//line x.go:0\nvar a = 1\n"), "etl.go:2:13: invalid line number: 0");
}

// Go counts nesting per production: 100,000 parentheses, slice types or
// stars exceed its limit; blocks count once each, so 100,001 do.
TEST(Parser, DeepNestingIsAnErrorNotACrash) {
  for (std::string open : {"(", "[]", "{", "*"}) {
    int depth = open == "{" ? 100001 : 100000;
    // Slice types and stars are prefixes with nothing to close, so their closing text is empty and
    // the second loop below adds nothing.
    std::string close = open == "(" ? ")" : open == "{" ? "}"
                                                        : "";
    std::string src = "package main\n\nfunc f() {\n\t";
    std::string body;
    for (int i = 0; i < depth; ++i) body += open;
    body += open == "{" ? "" : "x";
    for (int i = 0; i < depth; ++i) body += close;
    // Nested blocks stand as a statement of their own; the other forms need an innermost x and an
    // assignment to be valid in a function body.
    src += (open == "{" ? body : "_ = " + body) + "\n}\n";
    std::string err = ParseError(src);
    EXPECT_NE(err.find("exceeded max nesting depth"), std::string::npos) << open << ": " << err.substr(0, 200);
  }
}

// The limit falls where Go's does for operands taken alone or continued by
// a selector, a call or a binary operator: each depth is the first one Go
// rejects (one paren less parses), with Go's error position.
TEST(Parser, NestingLimitIsGosForEveryKindOfOperand) {
  // The line starts with five bytes, a tab and "_ = ", so parenthesis n is at column 5 + n. With x
  // at depth 99998 the last one opens at 100003, x is at 100004, and the error falls on the
  // closing parenthesis at 100005. For x(1) it falls on the call's own closing parenthesis. For x
  // + 1 it falls after the 1 at depth 99997, but one level deeper it already comes at the plus
  // sign, 100006.
  struct Case {
    std::string operand;
    int depth;
    std::string want;
  } cases[] = {
      {"x", 99998, "etl.go:4:100005: exceeded max nesting depth"},
      {"1", 99998, "etl.go:4:100005: exceeded max nesting depth"},
      {"x.y", 99997, "etl.go:4:100006: exceeded max nesting depth"},
      {"x(1)", 99996, "etl.go:4:100005: exceeded max nesting depth"},
      {"x + 1", 99997, "etl.go:4:100008: exceeded max nesting depth"},
      {"x + 1", 99998, "etl.go:4:100006: exceeded max nesting depth"},
  };
  for (const auto& c : cases) {
    std::string src = "package main\n\nfunc f() {\n\t_ = " + std::string(c.depth, '(') + c.operand +
                      std::string(c.depth, ')') + "\n}\n";
    EXPECT_EQ(ParseError(src), c.want) << c.operand << " at depth " << c.depth;
  }
}

// Where an expression starts and ends is found in a loop: long chains of
// operands, calls and unary operators take no native frame per link.
TEST(Parser, PositionsOfLongChainsNeedLittleStack) {
  // The first two chains grow to the left, so their start lies at the bottom of the tree; the
  // unary chain grows to the right, so there it is the end that lies deepest.
  struct Case {
    const char* what;
    std::string expr;
  } cases[] = {
      {"concatenations", [] {
         std::string e = "\"a\"";
         for (int i = 0; i < 50000; ++i) e += " + \"a\"";
         return e;
       }()},
      {"method calls", [] {
         std::string e = "x";
         for (int i = 0; i < 20000; ++i) e += ".f()";
         return e;
       }()},
      {"unary operators", std::string(20000, '!') + "x"},
  };
  for (const Case& c : cases) {
    std::string src = "package main\n\nvar v = " + c.expr + "\n";
    FileSet fset;
    Arena arena;
    auto r = ParseFileOrError(fset, arena, "etl.go", src);
    ASSERT_TRUE(r.ok()) << c.what << ": " << r.error().Text().substr(0, 200);
    ASSERT_FALSE(r.value()->decls.empty());
    auto* gd = r.value()->decls[0]->As<GenDecl>();
    ASSERT_NE(gd, nullptr);
    ASSERT_FALSE(gd->specs.empty());
    auto* vs = gd->specs[0]->As<ValueSpec>();
    ASSERT_NE(vs, nullptr);
    ASSERT_FALSE(vs->values.empty());
    const Expr* e = vs->values[0];
    Position start, end, spec_end, file_end;
    // Parsing is done before this, so just the position lookups run under the 64 KiB limit. Over
    // 50,000 links that is little more than one byte each, so even the smallest frame per link
    // would overflow. Results go into captured variables and are checked outside.
    testutil::OnSmallStack(size_t{64} << 10, [&] {
      start = fset.PositionFor(e->pos());
      end = fset.PositionFor(e->end());
      spec_end = fset.PositionFor(vs->end());
      file_end = fset.PositionFor(r.value()->end());
    });
    // Offsets count from 0: the package line and blank line take 14 bytes and "var v = " takes 8,
    // giving 22. The end excludes the final newline, hence size minus 1, and the enclosing spec
    // and file end at the same place.
    EXPECT_EQ(start.offset, 22) << c.what;
    EXPECT_EQ(end.offset, static_cast<int>(src.size()) - 1) << c.what;
    EXPECT_EQ(spec_end.offset, end.offset) << c.what;
    EXPECT_EQ(file_end.offset, end.offset) << c.what;
  }
}

TEST(Parser, ManyErrorsAreCountedAndBounded) {
  std::string src = "package main\n\n";
  for (int i = 0; i < 50; ++i) src += "var = 1\n";
  // Without kAllErrors Go stops after eleven errors.
  EXPECT_EQ(ParseError(src), "etl.go:3:5: expected 'IDENT', found '=' (and 10 more errors)");
  FileSet fset;
  Arena arena;
  auto all = ParseFile(fset, arena, "etl.go", src, kAllErrors);
  // Fifty lines at three errors each give 150, so with kAllErrors neither the early stop nor any
  // merging of errors on one line applies.
  EXPECT_EQ(all.errors.size(), 150u);  // three per line, as Go reports
}

TEST(Parser, ParseExprAndComments) {
  FileSet fset;
  Arena arena;
  auto e = ParseExpr(fset, arena, "", "f(a, b...)[1:2:3]");
  ASSERT_TRUE(e.ok()) << e.error().Text();
  // The outermost node is the slice expression; the call is its operand.
  EXPECT_TRUE((*e)->Is<SliceExpr>());
  EXPECT_FALSE(ParseExpr(fset, arena, "", "f(").ok());

  auto r = ParseFile(fset, arena, "c.go", "// Package doc.\npackage p // trailing\n\n// F does it.\nfunc F() {}\n");
  ASSERT_TRUE(r.ok());
  // The trailing comment forms a group of its own: it counts among the three but joins neither the
  // package's doc nor that of F. Doc text comes without the comment markers and ends in a newline.
  ASSERT_EQ(r.file->comments.size(), 3u);
  ASSERT_NE(r.file->doc, nullptr);
  EXPECT_EQ(r.file->doc->Text(), "Package doc.\n");
  auto* fn = r.file->decls[0]->As<FuncDecl>();
  ASSERT_NE(fn->doc, nullptr);
  EXPECT_EQ(fn->doc->Text(), "F does it.\n");
}

}  // namespace
}  // namespace drovan::golang
