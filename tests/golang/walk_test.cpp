/*
 * Checks the order in which Inspect visits a tree, how the callback's result steers it, and that
 * it copes with deep nesting; a last test covers which identifiers count as exported.
 */
#include "golang/walk.h"

#include <gtest/gtest.h>

#include "golang/builder.h"

namespace drovan::golang {
namespace {

std::string Describe(Node* n) {
  if (auto* id = n->As<Ident>()) return std::string(id->name);
  if (auto* lit = n->As<BasicLit>()) return std::string(lit->value);
  return NodeKindName(n->kind);
}

TEST(Inspect, VisitsInSourceOrderWithPostCalls) {
  Arena arena;
  Builder b(arena);
  // f(T{K: 1}, "s")
  Expr* call = b.Call("f", {b.Composite(b.Name("T"), {b.KeyValue("K", b.Int(1))}), b.String("s")});
  std::vector<std::string> seen;
  int depth = 0, max_depth = 0;
  // A null node marks the end of a node's children, so the depth must return to 0. The deepest
  // path is CallExpr, CompositeLit, KeyValueExpr, then `K` or `1`: four levels.
  Inspect(call, [&](Node* n) {
    if (!n) {
      --depth;
      return true;
    }
    seen.push_back(Describe(n));
    max_depth = std::max(max_depth, ++depth);
    return true;
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"CallExpr", "f", "CompositeLit", "T", "KeyValueExpr", "K", "1", "\"s\""}));
  EXPECT_EQ(depth, 0);
  EXPECT_EQ(max_depth, 4);
}

TEST(Inspect, FalseSkipsChildren) {
  Arena arena;
  Builder b(arena);
  Expr* e = b.Binary(b.Call("g", {b.Name("x")}), Token::ADD, b.Name("y"));
  std::vector<std::string> seen;
  Inspect(e, [&](Node* n) {
    if (!n) return true;
    seen.push_back(Describe(n));
    // False at the CallExpr keeps `g` and `x` out of the list, while its sibling `y` is still
    // visited.
    return !n->Is<CallExpr>();
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"BinaryExpr", "CallExpr", "y"}));
}

TEST(Inspect, DeepTreeDoesNotExhaustTheStack) {
  Arena arena;
  Builder b(arena);
  Expr* e = b.Name("x");
  // One million parentheses around one name make 1000001 nodes. A walk using a native call per
  // level would risk running out of stack.
  for (int i = 0; i < 1000000; ++i) e = b.Paren(e);
  int count = 0;
  Inspect(e, [&](Node* n) {
    if (n) ++count;
    return true;
  });
  EXPECT_EQ(count, 1000001);
}

}  // namespace
}  // namespace drovan::golang

namespace drovan::golang {
namespace {

TEST(Ident, ExportedNamesStartWithAnUpperCaseLetter) {
  struct Case {
    const char* name;
    bool exported;
  } cases[] = {{"Field", true}, {"field", false}, {"_X", false}, {"Ärger", true}, {"ärger", false}, {"名称", false}, {"", false}};
  for (const auto& c : cases) {
    Ident id;
    id.name = c.name;
    // Case is judged on the first code point, not the first byte: `Ä` counts as upper case, while
    // `_` and `名` have no case.
    EXPECT_EQ(id.IsExported(), c.exported) << c.name;
  }
}

}  // namespace
}  // namespace drovan::golang
