/*
 * Compares the printer's output with exact Go text. Trees come from two sources: Builder makes the
 * ones shaped like a DefineETL script, with no source behind them, and the parser makes the rest
 * from short strings. Nodes belong to an Arena declared before the trees, so it outlives the
 * pointers to them. The last test also parses the printed text and prints it again, which must
 * change nothing.
 */
#include "golang/printer.h"

#include <gtest/gtest.h>

#include "golang/builder.h"
#include "golang/parser.h"

namespace drovan::golang {
namespace {

// package main / import . "drovan/internal/framework" / func DefineETL() []Node { body }
File* Script(Builder& b, std::vector<Stmt*> body) {
  // The result is a field with an empty name list, which prints as the bare type `[]Node` without
  // parentheses. `body` is a by-value parameter, so its statements can be moved out.
  auto* fn = b.Func("DefineETL", b.Signature({}, {b.NewField({}, b.SliceOf(b.Name("Node")))}), b.Block(std::move(body)));
  return b.NewFile("main", {b.Import("drovan/internal/framework", "."), fn});
}

TEST(Printer, EmptyFlowSkeletonIsExact) {
  Arena arena;
  Builder b(arena);
  File* f = Script(b, {b.Return({b.Composite(b.SliceOf(b.Name("Node")), {})})});
  EXPECT_EQ(PrintFile(f),
            "package main\n"
            "\n"
            "import . \"drovan/internal/framework\"\n"
            "\n"
            "func DefineETL() []Node {\n"
            "\treturn []Node{}\n"
            "}\n");
}

TEST(Printer, StatementsStayOnOneLineWithKeyedElementsInline) {
  Arena arena;
  Builder b(arena);
  // KeyValue takes its key in two forms: a plain string becomes a bare name, so `pos(10, -5)`
  // prints as `Position{X: 10, Y: -5}`, while the String node used in `aliases` prints as the
  // quoted `"a"`.
  auto pos = [&](int64_t x, int64_t y) {
    return b.Composite(b.Name("Position"), {b.KeyValue("X", b.Int(x)), b.KeyValue("Y", b.Int(y))});
  };
  // String is given the raw value. The quote and the line break in the last argument must come out
  // as `\"` and `\n`, or the literal would end early; 名称 is printed unescaped.
  Expr* fields = b.Composite(b.SliceOf(b.Name("Field")),
                             {b.Call("BasicField", {b.String("id"), b.Name("FieldTypeINT")}),
                              b.Call("BasicFieldWithAlias", {b.String("名称"), b.String("VARCHAR"), b.String("a\"b\nc")})});
  // A built empty interface is expected with its closing brace on the next line, unlike the parsed
  // `interface{}` in the expression table below, which stays on one line.
  Expr* keys = b.Composite(b.SliceOf(b.EmptyInterface()), {b.String("k")});
  Expr* aliases = b.Composite(b.MapOf(b.Name("string"), b.EmptyInterface()), {b.KeyValue(b.String("a"), b.Int(1))});
  File* f = Script(b, {b.Define("node_1", b.Call("BasicInputDataset", {b.String("ds"), fields, pos(10, -5)})),
                       b.Define("node_2", b.Call("Output", {b.Name("node_1"), keys, aliases})),
                       b.Return({b.Composite(b.SliceOf(b.Name("Node")), {b.Name("node_2")})})});
  EXPECT_EQ(PrintFile(f),
            "package main\n\nimport . \"drovan/internal/framework\"\n\nfunc DefineETL() []Node {\n"
            "\tnode_1 := BasicInputDataset(\"ds\", []Field{BasicField(\"id\", FieldTypeINT), "
            "BasicFieldWithAlias(\"名称\", \"VARCHAR\", \"a\\\"b\\nc\")}, Position{X: 10, Y: -5})\n"
            "\tnode_2 := Output(node_1, []interface {\n\t}{\"k\"}, map[string]interface {\n\t}{\"a\": 1})\n"
            "\treturn []Node{node_2}\n"
            "}\n");
}

// Blanks show precedence: `a*b+c` becomes `a*b + c`, yet among several call arguments `a+b` stays
// tight. The blank before a selector is kept after an integer, while `1.5 .x` becomes `1.5.x`
// because that literal already has its point.
TEST(Printer, ExpressionLayoutFollowsGofmt) {
  struct Case {
    const char* src;
    const char* want;
  } cases[] = {
      {"a*b+c", "a*b + c"},
      {"a + b + c", "a + b + c"},
      {"(a+b)*c", "(a + b) * c"},
      {"f(a+b, c*d)", "f(a+b, c*d)"},
      {"x[i+1 : j]", "x[i+1 : j]"},
      {"x[1:2:3]", "x[1:2:3]"},
      {"- -x", "- -x"},
      {"f(0 ...)", "f(0 ...)"},
      {"f(g(1)...)", "f(g(1)...)"},
      // An integer literal followed by "." would read as a float.
      {"1 .String", "1 .String"},
      {"1 .(int)", "1 .(int)"},
      {"0x1 .f", "0x1 .f"},
      {"1.5 .x", "1.5.x"},
      {"f(1).x", "f(1).x"},
      {"a[1].(T)", "a[1].(T)"},
      {"a / *p", "a / *p"},
      {"((x))", "(x)"},
      {"func(a, b int) (int, error) { return 0, nil }", "func(a, b int) (int, error) {\n\treturn 0, nil\n}"},
      {"struct{ A int `json:\"a\"`; B, C string }", "struct {\n\tA int `json:\"a\"`\n\tB, C string\n}"},
      {"interface{}", "interface{}"},
      {"map[string][]*T{\"k\": {}}", "map[string][]*T{\"k\": {}}"},
      {"chan (<-chan int)", "chan (<-chan int)"},
      {"x.(type)", "x.(type)"},
      {"List[int, string]{}", "List[int, string]{}"},
  };
  for (const auto& c : cases) {
    FileSet fset;
    Arena arena;
    auto e = ParseExpr(fset, arena, "", c.src);
    ASSERT_TRUE(e.ok()) << c.src << ": " << e.error().Text();
    EXPECT_EQ(PrintNode(*e), c.want) << c.src;
  }
}

TEST(Printer, StatementsAndDeclarations) {
  const char* src =
      "package p\n"
      "import (\n\"fmt\"\n\"os\"\n)\n"
      "type List[T any] struct{ items []T }\n"
      "type _[P *int,] int\n"
      "func (l *List[T]) Each(f func(T)) { for _, x := range l.items { f(x) } }\n"
      "func g(ch chan int) {\n"
      "L:\n"
      "\tfor i := 0; i < 3; i++ {\n"
      "\t\tswitch v := any(i).(type) {\n\t\tcase int:\n\t\t\tcontinue L\n\t\tdefault:\n\t\t\t_ = v\n\t\t}\n"
      "\t}\n"
      "\tselect {\n\tcase x := <-ch:\n\t\tfmt.Println(x)\n\tcase ch <- 1:\n\t}\n"
      "\tif x := 1; x > 0 { os.Exit(x) } else if false {} else { return }\n"
      "\tdefer func() {}()\n"
      "}\n";
  // Blank lines set functions and different kinds of declaration apart, but not the two
  // neighbouring types. The comma in `_[P *int,]` has to survive: without it `P *int` could be
  // read as a product giving an array length.
  const char* want =
      "package p\n"
      "\n"
      "import (\n\t\"fmt\"\n\t\"os\"\n)\n"
      "\n"
      "type List[T any] struct {\n\titems []T\n}\n"
      "type _[P *int,] int\n"
      "\n"
      "func (l *List[T]) Each(f func(T)) {\n\tfor _, x := range l.items {\n\t\tf(x)\n\t}\n}\n"
      "\n"
      "func g(ch chan int) {\n"
      "L:\n"
      "\tfor i := 0; i < 3; i++ {\n"
      "\t\tswitch v := any(i).(type) {\n\t\tcase int:\n\t\t\tcontinue L\n\t\tdefault:\n\t\t\t_ = v\n\t\t}\n"
      "\t}\n"
      "\tselect {\n\tcase x := <-ch:\n\t\tfmt.Println(x)\n\tcase ch <- 1:\n\t}\n"
      "\tif x := 1; x > 0 {\n\t\tos.Exit(x)\n\t} else if false {\n\t} else {\n\t\treturn\n\t}\n"
      "\tdefer func() {}()\n"
      "}\n";
  FileSet fset;
  Arena arena;
  auto r = ParseFile(fset, arena, "p.go", src);
  ASSERT_TRUE(r.ok()) << r.errors.String();
  std::string printed = PrintFile(r.file);
  EXPECT_EQ(printed, want);
  auto again = ParseFile(fset, arena, "printed.go", printed);
  ASSERT_TRUE(again.ok()) << again.errors.String();
  EXPECT_EQ(PrintFile(again.file), printed);
}

}  // namespace
}  // namespace drovan::golang
