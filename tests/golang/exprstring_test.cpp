/*
 * Checks the short text by which messages quote an expression: its spacing, its elided bodies, and
 * the two bounds that keep it small, a length limit and a cut-off for deep nesting. Expressions
 * pass through the parser and then ExprString inside one helper; type parameter lists come from a
 * parsed file and go through TypeParamsString.
 */
#include "golang/exprstring.h"

#include <gtest/gtest.h>

#include "golang/parser.h"

namespace drovan::golang {
namespace {

// A parse failure comes back as text, so it shows as a mismatch in the caller's comparison. The
// arena is local, so the text is made before the tree goes.
std::string Short(std::string_view src, size_t max = SIZE_MAX) {
  FileSet fset;
  Arena arena;
  auto e = ParseExpr(fset, arena, "x.go", src);
  if (!e.ok()) return "parse error: " + e.error().Text();
  return ExprString(*e, max);
}

// The texts are those Go's compiler quotes in its messages for the same
// expressions.
TEST(ExprString, QuotesAsGosChecker) {
  // Spacing becomes uniform while parentheses around operands stay as written. A body with content
  // shrinks to an ellipsis, T{1, 2, nil} to T{…}, but an empty one stays T{}. Parentheses around a
  // lone unnamed result go: func(int) (int) becomes func(int) int.
  struct Case {
    const char* src;
    const char* want;
  } cases[] = {
      {"a+b*2", "a + b * 2"},
      {"(a+b)*2", "(a + b) * 2"},
      {"-arr[0] + (arr[1]*arr[2])", "-arr[0] + (arr[1] * arr[2])"},
      {"a<<1|b &^ c", "a << 1 | b &^ c"},
      {"!(a<b) && -(-a) > ^b", "!(a < b) && -(-a) > ^b"},
      {"f(a,b)[0]", "f(a, b)[0]"},
      {"f(s...)", "f(s...)"},
      {"f(a,\n\tb)", "f(a, b)"},
      {"T{}", "T{}"},
      {"T{1, 2, nil}", "T{…}"},
      {"&T{a: 1}", "&T{…}"},
      {"[]int{1,2,3}[0]", "[]int{…}[0]"},
      {"[...]int{1}", "[...]int{…}"},
      {"map[string][]int{}", "map[string][]int{}"},
      {"func(x int) int { return x*2 }", "func(x int) int {…}"},
      {"func() {}", "func() {}"},
      {"func(a, b int, c ...string) (r int, err error) { return }", "func(a, b int, c ...string) (r int, err error) {…}"},
      {"func(int) (int) { return 0 }", "func(int) int {…}"},
      {"struct{ a, b int; c string `json:\"c\"`; T }{}", "struct{a, b int; c string `json:\"c\"`; T}{}"},
      {"interface{ M(); N() int; I }(nil)", "interface{M(); N() int; I}(nil)"},
      {"(<-chan int)(nil)", "(<-chan int)(nil)"},
      {"(chan<- int)(nil)", "(chan<- int)(nil)"},
      {"(chan (<-chan int))(nil)", "(chan (<-chan int))(nil)"},
      {"(*T)(nil)", "(*T)(nil)"},
      {"<-ch", "<-ch"},
      {"s[1:]", "s[1:]"},
      {"s[:1:n]", "s[:1:n]"},
      {"x.(int)", "x.(int)"},
      {"p.a + 0x10", "p.a + 0x10"},
      {"\"a\\tb\" + `raw`", "\"a\\tb\" + `raw`"},
      {"m[\"k\"]", "m[\"k\"]"},
      {"Pair[string, int]{}", "Pair[string, int]{}"},
      {"map[K]func(x, y T) (bool)", "map[K]func(x, y T) bool"},
  };
  for (const Case& c : cases) EXPECT_EQ(Short(c.src), c.want) << c.src;
}

TEST(ExprString, TypeParameterLists) {
  FileSet fset;
  Arena arena;
  auto f = ParseFile(fset, arena, "x.go", "package p\ntype A[K comparable, V any] int\ntype B[P *int,] int\n", {});
  ASSERT_TRUE(f.file);
  std::vector<std::string> got;
  for (const Decl* d : f.file->decls)
    for (const Spec* s : d->As<GenDecl>()->specs) got.push_back(TypeParamsString(s->As<TypeSpec>()->type_params));
  // Without its trailing comma, [P *int] could be read as an array length, P times int, so the
  // text keeps the comma.
  EXPECT_EQ(got, (std::vector<std::string>{"[K comparable, V any]", "[P *int,]"}));
}

TEST(ExprString, StopsSoonAfterTheLimit) {
  std::string src = "f(";
  for (int i = 0; i < 10000; ++i) src += "a" + std::to_string(i) + ", ";
  src += "z)";
  std::string got = Short(src, 60);
  // The limit is soft: the text may run past 60 bytes but has to stop before 100.
  EXPECT_GE(got.size(), 60u);
  EXPECT_LT(got.size(), 100u);
  EXPECT_EQ(got.rfind("f(a0, a1, a2, ", 0), 0u);
}

TEST(ExprString, DeepNestingEndsInEllipsis) {
  std::string src(500, '(');
  src += "x";
  src += std::string(500, ')');
  std::string got = Short(src);
  // Nesting is cut even though max is left at its default, which sets no practical length limit.
  EXPECT_NE(got.find("…"), std::string::npos);
  EXPECT_EQ(got.rfind("((((", 0), 0u);
}

}  // namespace
}  // namespace drovan::golang
