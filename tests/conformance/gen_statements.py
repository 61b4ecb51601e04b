#!/usr/bin/env python3
"""Random typed statements, checked by go/types and by the interpreter.

Usage:
  tests/conformance/gen_statements.py [-n N] [--seed S] [--interp PATH] [--keep DIR]

Each program declares variables of some fifty types (numeric kinds, named
types, slices, arrays, maps, pointers, structs with embedding, funcs,
interfaces, a generic type) and ends in one random statement: an assignment,
a declaration, an expression statement, defer, if, switch, a type switch,
range, an operator assignment or ++/--, built over random expressions of up
to three levels (operators, conversions, index and slice expressions,
selectors, built-in and generic calls, type assertions, composite and
function literals) on those variables and on constants near the limits of
their types. Other programs come from families of their own: struct
embedding and method sets, terminating statements, scopes and
redeclarations, labels and goto, initialization cycles, conversions and
duplicate switch cases, composite literals and representable constants, calls and
argument counts, blank identifiers, range clauses, assignment counts, result
parameters shadowed at a return, defer, iota, type assertions, unary operators,
the operand of &, interface embedding, method declarations and method values,
generic types and methods, embedded fields, constant array lengths, string
conversions, shifts of untyped constants, comparisons of mixed operands,
untyped constants returned and passed, assignments to what cannot be assigned,
operators on named operands, function types, expression switches, overflowing
constant conversions, expressions as statements, main and init, and generic
functions and types of their own with inference, core types, constraints with
methods and operations on type parameters. Most programs are invalid, which is the point: each is
type-checked with Go's go/types (a small helper built from the source below,
in a temporary directory) and with `gointerp_run -check`, and a program that
one accepts and the other refuses is printed with both verdicts.

Known and left out of the count: a range over an integer and the built-ins clear, min and max (the
interpreter's language level is past the toolchain's Go 1.19), a shift count that is a
typed constant of another type than an integer (float64(2)), which Go 1.19
accepts against the specification, variables declared and not used, which the
interpreter accepts, print of a struct or an array, which
go/types accepts and the compiler refuses (as the interpreter does), channels, goroutines and select, which
the interpreter refuses on purpose, and programs on which go/types itself
panics. Needs the Go toolchain. Not run by CI.

Example:
  tests/conformance/gen_statements.py -n 5000 --seed 3
"""
import argparse
import os
import random
import shutil
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

# The go/types helper: "FILE\tok", "FILE\terr\tMESSAGE" or "FILE\tcrash" per file.
CHECKER = r"""// tcheck FILE...: type-checks each import-free file with go/types and prints
// "FILE\tok" or "FILE\terr\tMESSAGE" (the first error).
package main

import (
	"bufio"
	"fmt"
	"go/ast"
	"go/parser"
	"go/token"
	"go/types"
	"os"
	"strings"
)

func check(path string) (out string) {
	defer func() {
		if r := recover(); r != nil {
			out = "crash"
		}
	}()
	fset := token.NewFileSet()
	f, err := parser.ParseFile(fset, path, nil, parser.AllErrors)
	if err != nil {
		return "err\t" + strings.ReplaceAll(err.Error(), "\n", " ")
	}
	var first error
	conf := types.Config{Error: func(e error) {
		if first == nil {
			first = e
		}
	}}
	conf.Check("main", fset, []*ast.File{f}, nil)
	if first != nil {
		return "err\t" + strings.ReplaceAll(first.Error(), "\n", " ")
	}
	return "ok"
}

func main() {
	w := bufio.NewWriter(os.Stdout)
	defer w.Flush()
	for _, p := range os.Args[1:] {
		fmt.Fprintf(w, "%s\t%s\n", p, check(p))
	}
}
"""

PRELUDE = """package main

type MyInt int
type MyStr string
type MyFloat float64
type MySlice []int
type MyMap map[string]int
type S struct {
	a int
	b string
}
type SS struct{ a []int }
type P *int
type F func(int) int
type I interface{ M() }
type T struct{}

func (T) M() {}

type E struct{ S }
type G[X any] struct{ v X }
type N interface{ ~int | ~float64 }

func gen[X N](x X) X { return x }
func two() (int, string) { return 0, "" }
func vf(xs ...int) int { return len(xs) }

"""

VARS = {
    "i": "int", "i8": "int8", "u": "uint", "u8": "uint8", "by": "byte", "r": "rune", "i64": "int64",
    "u64": "uint64", "up": "uintptr",
    "f64": "float64", "f32": "float32", "c128": "complex128", "c64": "complex64", "s": "string", "b": "bool",
    "mi": "MyInt", "ms": "MyStr", "mf": "MyFloat", "sl": "[]int", "msl": "MySlice", "arr": "[2]int",
    "arrs": "[2][]int", "mp": "map[string]int", "mmp": "MyMap", "p": "*int", "pp": "P", "st": "S", "sst": "SS",
    "fn": "func(int) int", "mfn": "F", "e": "interface{}", "ii": "I", "t": "T", "bs": "[]byte", "rs": "[]rune", "ptrS": "*S",
    "pa": "*[2]int", "em": "E", "gi": "G[int]", "fa": "[]float64", "mk": "map[[2]int]string",
    "str3": "[3]string", "ep": "*E", "an": "any", "er": "error",
}

CONSTS = ["0", "1", "-1", "2", "7", "1.5", "1.0", "1e3", "'a'", "\"x\"", "\"\"", "true", "false", "nil",
          "1<<63", "1<<64", "-1<<63", "255", "256", "-129", "1e400", "0.5i", "2i", "0x7f", "1_000",
          "'\\xff'", "\"é\"", "3.0", "-0.0", "1<<31", "1e-400", "len(\"abc\")", "^0", "^uint(0)",
          "int8(-128)", "uint8(255)", "MyInt(3)", "float32(1)", "complex(1, 2)", "\"a\" + \"b\"",
          "1 / 2", "1.0 / 2", "7 % 3", "'a' + 1", "1 << 2", "string('a')"]

TYPES = ["int", "int8", "uint", "uint8", "byte", "rune", "int64", "uint64", "uintptr", "float64", "float32",
         "complex128", "string", "bool", "MyInt", "MyStr", "MyFloat", "[]int", "MySlice", "[2]int",
         "map[string]int", "*int", "P", "S", "SS", "func(int) int", "F", "interface{}", "I", "T",  "[]byte", "[]rune", "*S", "E", "G[int]", "error", "any", "struct{ a int; b string }",
         "[]MyInt", "*[2]int", "[]float64", "interface{ M() }", "func()", "G[string]"]

BINOPS = ["+", "-", "*", "/", "%", "&", "|", "^", "&^", "<<", ">>", "==", "!=", "<", "<=", ">", ">=", "&&", "||"]
UNOPS = ["-", "+", "!", "^", "*", "&"]
ASSIGN_OPS = ["+=", "-=", "*=", "/=", "%=", "&=", "|=", "^=", "&^=", "<<=", ">>="]


class Gen:
    def __init__(self, rnd):
        self.r = rnd

    def atom(self):
        if self.r.random() < 0.6:
            return self.r.choice(list(VARS))
        return self.r.choice(CONSTS)

    def typ(self):
        return self.r.choice(TYPES)

    def addressable(self):
        return self.r.choice(["i", "s", "arr", "st", "st.a", "sl[0]", "arr[1]", "ptrS.b", "*p", "em.a", "gi.v",
                              "mi", "f64", "pa[0]", "b", "t", "e"])

    def expr(self, d):
        r = self.r
        if d <= 0:
            return self.atom()
        k = r.randrange(22)
        if k < 4:
            return self.atom()
        if k < 8:
            return "(%s %s %s)" % (self.expr(d - 1), r.choice(BINOPS), self.expr(d - 1))
        if k == 8:
            op = r.choice(UNOPS)
            if op == "&":
                return "&" + self.addressable() if r.random() < 0.7 else "&" + self.expr(d - 1)
            return "%s%s" % (op, self.expr(d - 1))
        if k == 9:
            t = self.typ()
            if t.startswith("*") or t.startswith("<-") or t.startswith("func"):
                t = "(" + t + ")"
            return "%s(%s)" % (t, self.expr(d - 1))
        if k == 10:
            return "%s[%s]" % (self.expr(d - 1), self.expr(d - 1))
        if k == 11:
            lo = r.choice(["", "0", "1", self.expr(d - 1)])
            hi = r.choice(["", "1", "2", self.expr(d - 1)])
            if r.random() < 0.2:
                return "%s[%s:%s:%s]" % (self.expr(d - 1), lo, hi, r.choice(["2", "3", self.expr(d - 1)]))
            return "%s[%s:%s]" % (self.expr(d - 1), lo, hi)
        if k == 12:
            return "%s.%s" % (self.expr(d - 1), r.choice(["a", "b", "v", "M", "S", "len"]))
        if k == 13:
            f = r.choice(["len", "cap", "real", "imag", "new", "panic", "print"])
            if f == "new":
                return "new(%s)" % self.typ()
            return "%s(%s)" % (f, self.expr(d - 1))
        if k == 14:
            f = r.choice(["append", "copy", "complex", "delete", "make", "append"])
            if f == "make":
                return "make(%s%s)" % (self.typ(), r.choice(["", ", 1", ", -1", ", 1.5", ", " + self.expr(d - 1),
                                                            ", 2, 1", ", 1, 2"]))
            args = [self.expr(d - 1) for _ in range(r.randrange(1, 4))]
            if f == "append" and r.random() < 0.3:
                args[-1] += "..."
            return "%s(%s)" % (f, ", ".join(args))
        if k == 15:
            return "%s.(%s)" % (self.expr(d - 1), self.typ())
        if k == 16:
            f = r.choice(["fn", "mfn", "vf", "gen", "two", "gen[int]", "gen[float64]", "gen[string]", "t.M", "ii.M",
                          "T.M", "(*T).M", "S"])
            args = [self.expr(d - 1) for _ in range(r.randrange(0, 3))]
            if f == "vf" and args and r.random() < 0.4:
                args[-1] += "..."
            return "%s(%s)" % (f, ", ".join(args))
        if k == 17:
            t = r.choice(["[]int", "map[string]int", "S", "[2]int", "[...]int", "MySlice", "SS", "E", "G[int]",
                          "[]S", "map[[2]int]string", "struct{ a int }", "[]*S", "I"])
            n = r.randrange(0, 3)
            elems = []
            for _ in range(n):
                if r.random() < 0.4:
                    elems.append("%s: %s" % (self.expr(d - 1), self.expr(d - 1)))
                else:
                    elems.append(self.expr(d - 1))
            return "%s{%s}" % (t, ", ".join(elems))
        if k == 18:
            return "func() %s { return %s }()" % (self.typ(), self.expr(d - 1))
        if k == 19:
            return "(%s)" % self.expr(d - 1)
        if k == 20:
            return "%s %s %s" % (self.expr(d - 1), r.choice(["==", "!=", "+", "<"]), self.expr(d - 1))
        return "%s(%s, %s)" % (r.choice(["complex", "copy", "append"]), self.expr(d - 1), self.expr(d - 1))

    def constexpr(self, d):
        if d <= 0 or self.r.random() < 0.4:
            return self.r.choice(CONSTS)
        return "(%s %s %s)" % (self.constexpr(d - 1), self.r.choice(BINOPS), self.constexpr(d - 1))

    def stmt(self):
        r = self.r
        d = r.randrange(1, 4)
        k = r.randrange(26)
        x = self.expr(d)
        if k == 16:
            return "const _ %s = %s" % (r.choice(["int", "int8", "uint8", "float32", "MyInt", "string", "bool", "rune", "complex64", "uint"]),
                                        self.constexpr(d))
        if k == 17:
            return "%s, %s = %s, %s" % (r.choice(list(VARS)), r.choice(list(VARS) + ["_"]), x, self.expr(d - 1))
        if k == 18:
            return "_ = %s{%s: %s, %s: %s}" % (r.choice(["[]int", "[3]int", "[...]string", "map[string]int", "map[int]bool", "MyMap", "map[any]int"]),
                                            self.constexpr(1), self.expr(1), self.constexpr(1), self.expr(1))
        if k == 19:
            return "_ = map[%s]int{}" % self.typ()
        if k == 20:
            return "_ = [%s]int{}" % self.expr(d - 1)
        if k == 21:
            return "_ = func() %s { return %s }" % (r.choice(["int", "(int, string)", "", "error", "any", "S"]),
                                                   r.choice([x, x + ", " + self.expr(1), ""]))
        if k == 22:
            return "var _ = %s.%s" % (r.choice(["t", "ptrS", "st", "ii", "em", "ep", "T", "(*T)", "I", "S", "E", "(*S)"]), r.choice(["M", "a", "b", "S"]))
        if k == 23:
            return "%s = %s" % (r.choice(["s[0]", "mp[\"a\"].x", "st.a", "arr[5]", "pa[2]", "str3[i]", "\"x\"", "len(s)", "em.a", "gi.v", "T{}", "i + 1", "sl[1:]"]), x)
        if k == 24:
            return "x1, x2 := %s\n\t_, _ = x1, x2" % x
        if k == 25:
            return "for %s := range %s {\n\t\t_ = x1\n\t}" % (r.choice(["x1", "x1, _", "_, x1", "x1, x2"]), x) if False else "for x1 := range %s {\n\t\t_ = x1\n\t}" % x
        if k < 4:
            return "_ = %s" % x
        if k == 4:
            return "var _ %s = %s" % (self.typ(), x)
        if k == 5:
            return "%s = %s" % (r.choice(list(VARS)), x)
        if k == 6:
            return x
        if k == 7:
            return "if %s {\n\t}" % x
        if k == 8:
            return "switch %s {\n\tcase %s:\n\tcase %s:\n\t}" % (x, self.expr(d - 1), self.expr(d - 1))
        if k == 9:
            return "for range %s {\n\t}" % x
        if k == 10:
            return "%s %s %s" % (self.addressable(), r.choice(ASSIGN_OPS), x)
        if k == 11:
            return "%s%s" % (self.addressable(), r.choice(["++", "--"]))
        if k == 12:
            return "defer %s" % x
        if k == 13:
            return "%s %s" % (r.choice(["defer", "defer"]), x)
        if k == 14:
            return "switch %s.(type) {\n\tcase %s, %s:\n\t}" % (self.expr(d - 1), self.typ(), self.typ())
        return "%s, %s := %s" % (r.choice(["x1", "_"]), r.choice(["x2", "_"]), x) + "\n\t_, _ = x1, x2" if False else \
            "x1 := %s\n\t_ = x1" % x


def decl(g):
    """A random top-level declaration, most often an invalid one."""
    r = g.r
    t = g.typ
    k = r.randrange(14)
    if k == 0:
        return "type X %s" % r.choice(["[%s]int" % g.constexpr(1), "map[%s]int" % t(), "struct{ X }", "struct{ *X }",
                                       "[2]X", "[]X", "*X", "interface{ X }", "interface{ M(); M() }",
                                       "struct{ a int; a string }", "func(X) X", "[len(X{})]int", "chan X",
                                       "struct{ S; S }", "struct{ int; MyInt }", "interface{ int; M() }",
                                       "interface{ ~int | ~string }", "[unsafe.Sizeof(0)]int"])
    if k == 1:
        return "func (x %s) N() {}" % r.choice(["int", "*int", "P", "I", "*I", "**T", "S", "*S", "MyInt", "MySlice",
                                                "G[int]", "G[X]", "F", "error", "any", "T", "[]int", "E"])
    if k == 2:
        return "func h(%s) {}" % r.choice(["...int, int", "a int, ...int", "a, b ...int", "a int, a string", "_ int, _ int",
                                           "a ...int", "x %s" % t(), "int, b string", "a, b"])
    if k == 3:
        return "func h() %s { %s }" % (r.choice(["int", "(int, string)", "(a int, b string)", "", "(a, b int)",
                                                 "error", "S"]),
                                       r.choice(["return", "return 1", "return 1, \"\"", "return nil",
                                                 "for {}", "panic(0)", "if true { return 1 } else { return 2 }",
                                                 "switch { case true: return 1 }", "select {}",
                                                 "for { break }", "L: for { break L }", "return " + g.expr(2)]))
    if k == 4:
        return "const (\n\tc0 %s = iota %s %s\n\tc1\n\tc2\n)" % (
            r.choice(["", "int8", "uint8", "MyInt", "float32", "string", "rune"]),
            r.choice(BINOPS), g.constexpr(1))
    if k == 5:
        return "var (\n\ta1 = %s\n\ta2 = %s\n)" % (r.choice(["a2", "a1", "h2()", g.expr(1)]),
                                                     r.choice(["a1", "1", g.expr(1), "len(a3)"]))
    if k == 6:
        return "type C interface{ %s }" % r.choice(["comparable", "~int", "int | string", "~[]int | []int",
                                                     "M(); ~int", "interface{ M() } | int", "any | int",
                                                     "comparable | int", "~error", "~I", "G[int]", "S | ~struct{ a int; b string }"])
    if k == 7:
        return "func q[%s](x A) {}" % r.choice(["A any", "A comparable", "A ~int", "A int | string", "A, B any",
                                                 "A B, B any", "A interface{ M() }", "A I", "A ~[]B, B any",
                                                 "A G[A]", "A any, A int", "A C", "A interface{ ~int; M() }"])
    if k == 8:
        return "var _ = func() %s { %s }" % (r.choice(["int", "", "(int, bool)"]),
                                             r.choice(["L: goto L", "goto L; x := 1; _ = x; L:", "{ goto L }; L:",
                                                       "break", "continue", "for { continue L }",
                                                       "L: { break L }", "defer recover(); return 0",
                                                       "fallthrough", "switch { case true: fallthrough }",
                                                       "switch { default: fallthrough; case true: }"]))
    if k == 9:
        return "type X %s\nfunc (X) M() {}\nvar _ I = %s" % (r.choice(["int", "*int", "struct{}", "I", "[]int"]),
                                                            r.choice(["X(0)", "X{}", "&X{}", "new(X)", "X(nil)"]))
    if k == 10:
        return "var _ %s = %s" % (t(), g.expr(2))
    if k == 11:
        return "func init() %s" % r.choice(["{}", "{ init() }", "int { return 0 }"]) if r.random() < 0.5 else \
            "var _ = init"
    if k == 12:
        return "type X = %s\nfunc (X) N() {}" % r.choice(["int", "S", "*S", "T", "G[int]", "P", "MyInt", "[]int"])
    return "func (%s) %s() {}" % (r.choice(["T", "*T", "S", "E", "*E"]), r.choice(["M", "a", "S", "b", "_"]))


CONSTRAINTS = ["any", "comparable", "~int", "~int | ~string", "~[]int", "~map[string]int", "interface{ ~int; M() }",
               "~struct{ a int }", "~*int", "~[2]int", "~string | ~[]byte", "int | float64", "~func()", "I",
               "interface{ comparable; ~int | ~[]int }", "~[]int | ~[2]int", "~uint8 | ~int8", "~float64 | ~complex128",
               "~[]byte | ~[]rune", "interface{ *int }", "~chan int", "error", "fmtStringer"]
ON_PARAM = ["_ = x + x", "_ = x < x", "_ = len(x)", "for range x {\n\t}", "_ = x[0]", "x.M()", "_ = A(1)",
            "_ = any(x).(int)", "var _ int = x", "_ = x == x", "switch any(x).(type) {\n\tcase int:\n\t}", "_ = *x",
            "_ = make(A, 1)", "_ = A{}", "_ = x.a", "_ = x[1:]", "_ = cap(x)", "x = nil", "_ = -x", "_ = x % 2",
            "_ = x << 1", "_ = 1 << x", "_ = string(x)", "_ = []byte(x)", "_ = int(x)", "_ = float64(x)", "x()",
            "_ = x != nil", "x++", "_ = append(x, 0)", "copy(x, x)", "delete(x, \"a\")", "_ = x == 0", "_ = x + 1.5",
            "var y A; _ = y", "_ = &x", "_ = x.(int)", "for i, v := range x {\n\t\t_, _ = i, v\n\t}", "clear(x)",
            "_ = [2]A{}", "_ = map[A]int{}", "_ = x[0:1:2]", "_ = real(x)", "_ = x > \"a\"", "_ = A(\"a\")"]


def generic(g):
    r = g.r
    c = r.choice(CONSTRAINTS).replace("fmtStringer", "interface{ String() string }")
    body = r.choice(ON_PARAM)
    call = r.choice(["q(1)", "q[int](1)", "q(\"a\")", "q(nil)", "q(sl)", "q(mp)", "q(t)", "q(p)", "q(mi)", "q[MyInt](0)",
                     "q(arr)", "q(bs)", "q(st)", "q(1.5)", "q(fn)", "q[[]int](nil)", "q(e)", "q(ii)", "_ = q[string]",
                     "q[A2](A2{})", ""])
    return ("func q[A %s](x A) {\n\t%s\n}\n\ntype A2 struct{ a int }\n\nfunc main() {\n\tvar sl []int\n\tvar mp map[string]int\n"
            "\tvar t T\n\tvar p *int\n\tvar mi MyInt\n\tvar arr [2]int\n\tvar bs []byte\n\tvar st struct{ a int }\n"
            "\tvar fn func()\n\tvar e interface{}\n\tvar ii I\n\t_, _, _, _, _, _, _, _, _, _, _ = sl, mp, t, p, mi, arr, bs, st, fn, e, ii\n"
            "\t%s\n}\n") % (c, body, call)


TYPE_ARGS = ["int", "string", "[]int", "map[string]int", "*int", "MyInt", "S", "SS", "I", "any", "func()", "[2]int",
             "error", "T", "float64", "[]byte", "interface{ M() }", "G[int]", "struct{ a []int }", "uint8", "complex64"]


def instance(g):
    """A generic type or function of its own, instantiated or called."""
    r = g.r
    c = r.choice(CONSTRAINTS).replace("fmtStringer", "interface{ String() string }")
    kind = r.randrange(5)
    if kind == 0:
        head = "type H[P %s] struct{ v P }\n\nfunc (h H[P]) Get() P { return h.v }\n" % c
        use = r.choice(["var _ H[%s]" % r.choice(TYPE_ARGS), "_ = H[%s]{}.Get()" % r.choice(TYPE_ARGS),
                        "_ = H[%s]{v: %s}" % (r.choice(TYPE_ARGS), g.expr(1)), "var h H[%s]; _ = h.v" % r.choice(TYPE_ARGS),
                        "_ = H{v: 1}", "var _ H", "_ = H[int, int]{}", "_ = (*H[%s]).Get" % r.choice(TYPE_ARGS)])
    elif kind == 1:
        head = "type H[P %s] []P\n\nfunc (h *H[P]) Add(p P) { *h = append(*h, p) }\n" % c
        use = r.choice(["var h H[%s]; h.Add(%s)" % (r.choice(TYPE_ARGS), g.expr(1)), "H[%s].Add(nil, 0)" % r.choice(TYPE_ARGS),
                        "var h H[int]; H[int].Add(h, 1)", "var h H[%s]; _ = len(h)" % r.choice(TYPE_ARGS)])
    elif kind == 2:
        head = "func w[P %s, Q any](p P, q Q) Q { return q }\n" % c
        use = r.choice(["_ = w(%s, %s)" % (g.expr(1), g.expr(1)), "_ = w[%s](%s, 1)" % (r.choice(TYPE_ARGS), g.expr(1)),
                        "_ = w[%s, %s]" % (r.choice(TYPE_ARGS), r.choice(TYPE_ARGS)), "var f func(int, string) string = w; _ = f",
                        "_ = w[int, int, int]", "w(1, 2)", "_ = w"])
    elif kind == 3:
        head = "type H[P %s] interface{ Get() P }\n" % c
        use = r.choice(["var _ H[%s]" % r.choice(TYPE_ARGS), "var _ H[%s] = %s" % (r.choice(TYPE_ARGS), g.expr(1)),
                        "var x H[int]; _ = x.Get()"])
    else:
        head = "type H[P %s] = G[P]\n" % c if False else "type H[P %s, R ~[]P] struct{ r R }\n" % c
        use = r.choice(["var _ H[int, []int]", "var _ H[%s, %s]" % (r.choice(TYPE_ARGS), r.choice(TYPE_ARGS)),
                        "var _ H[MyInt, []MyInt]", "_ = H[string, MySlice]{}"])
    return head + "\n" + main_with(use)



EMBEDS = ["B1", "*B1", "B2", "*B2", "I", "F int", "G int", "S", "*S", "B3"]
EMBED_USES = ["k.F()", "k.G()", "pk.G()", "pk.F()", "var _ interface{ F() } = k", "var _ interface{ G() } = k",
              "var _ interface{ G() } = pk", "_ = K.F", "_ = (*K).G", "_ = K.G", "k.F = 1", "_ = k.B1", "var _ I = k",
              "var _ I = pk", "k.M()", "_ = k.a", "_ = pk.b", "_ = k.B3.H", "k.H()", "_ = K{}.S.a", "_ = k.x",
              "var _ interface{ F(); G() } = pk", "_ = interface{ F() }(k).F", "k.B2.F()", "_ = (&k).B1"]

TERMINATING = ["if x > 0 { return 1 } else if x < 0 { return 2 } else { return 3 }", "if x > 0 { return 1 }",
               "for { if x > 0 { break } }", "L: for { for { break L } }", "for { for { break } }",
               "switch x { case 1: return 1; default: return 2 }", "switch x { case 1: return 1 }",
               "switch { default: return 1; case x > 0: break }", "goto L; L: return 1", "L: goto L", "panic(1)",
               "{ return 1 }", "for x > 0 { }", "for ;; { }", "switch x { case 1: fallthrough; default: return 0 }",
               "defer func() {}(); for {}", "for { switch { case true: break } }",
               "for { L2: switch { case true: break L2 } }", "for range []int{} { return 1 }",
               "L: for { switch { case true: break L } }", "for { select {} }", "if x > 0 { panic(0) } else { for {} }",
               "switch x := x.(type) { case int: return x; default: return 0 }", "{ goto L }; L: for {}",
               "func() { for {} }()", "return x", "for { goto E }; E: return 1", "switch { case true: return 1; default: }"]

SCOPES = ["x := 1; x := 2; _ = x", "x := 1; x, y := 2, 3; _, _ = x, y", "x, x := 1, 2; _ = x",
          "if x := 1; x > 0 { x := 2; _ = x }", "for j := 0; j < 3; j++ { j := j; _ = j }",
          "switch x := 5; x { case 1: }", "{ y := 1; _ = y }; _ = y", "const c = 1; c := 2; _ = c",
          "type X int; var X = 1; _ = X", "f := func() { z := 1; _ = z }; f(); z = 2", "i := i; _ = i",
          "var i = i + 1; _ = i", "x1 := x1; _ = x1", "_ := 1", "i, _ := 1, 2; _ = i", "a, b := two(); _, _ = a, b",
          "a, b, c := two(); _, _, _ = a, b, c", "var a, b = two(); _, _ = a, b", "var a int, b = 1, 2",
          "i, s := 2, \"x\"", "i, s := 2, 3", "var _, _ = two()", "st.a, z := 1, 2; _ = z", "p := &p; _ = p",
          "type Y struct{ y *Y }; var v Y; _ = v", "type Y [2]Y", "for i := range 10 { _ = i }", "var e error = nil; _ = e",
          "{ type i int; var x i = 1; _ = x }", "goto L; { x := 1; _ = x }; L:", "if true { return } else { }"]

LABELS = ["goto L; x := 1; _ = x; L:", "goto L; { L: }", "L: for { continue L }", "L: switch { case true: continue L }",
          "L: { break L }", "L: L: ;", "goto M", "L: ; goto L", "for { goto L }; L: _ = 0", "if true { goto L }; L:",
          "L: for { func() { break L }() }", "L:", "L: M: for { break M }", "for { L: break L }", "L: for { break; continue L }",
          "L: switch i { case 1: break L; default: }", "goto L; var y = 1; L: _ = y", "L: if true { goto L }",
          "for { continue }", "switch { case true: continue }", "{ goto L; L: }", "L: for range sl { break L }"]

INIT_CYCLES = ["var a = b\nvar b = a", "var a = f()\nfunc f() int { return a }", "var a = func() int { return b }()\nvar b = 1",
               "var a, b = b, 1", "var a = len([2]int{b})\nvar b = 1", "var a = T2{}.m()\ntype T2 struct{}\nfunc (T2) m() int { return a }",
               "var a = g\nvar g = func() int { return a }", "var a int = c\nconst c = len(\"ab\")", "const a = b\nconst b = a",
               "var a [len(b)]int\nvar b [2]int", "var a = len(b)\nvar b = [2]int{len(a)}", "type R [len(R{})]int",
               "var a = h()\nfunc h() int { var x = a; return x }", "var a = (*T2).m\ntype T2 struct{}\nfunc (*T2) m() int { return 1 }"]

CONVERSIONS = ["type A struct{ x int `json:\"x\"` }\ntype B struct{ x int }\nfunc main() { var a A; _ = B(a) }",
               "type A struct{ x int }\ntype PA *A\nfunc main() { var p *A; _ = PA(p) }",
               "type A struct{ x int `t:\"1\"` }\ntype B struct{ x int }\nfunc main() { var a A; _ = (*B)(&a) }",
               "type A struct{ x int }\ntype C struct{ y int }\nfunc main() { var a A; _ = C(a) }",
               "type A struct{ x int }\ntype B struct{ x int }\nfunc main() { _ = []A([]B{}) }",
               "func main() { _ = [2]int([2]MyInt{}) }", "func main() { var ms MyStr; _ = []byte(ms); _ = []rune(ms) }",
               "func main() { var bs []byte; _ = MyStr(bs) }", "func main() { _ = *(*int)(nil) }",
               "type A struct{ x int }\ntype B A\nfunc main() { var a A; _ = B(a); _ = (*B)(&a) }",
               "type A struct{ x int }\ntype B struct{ A }\nfunc main() { var a A; _ = B(a) }",
               "type BS []byte\nfunc main() { var s string; _ = BS(s); _ = string(BS{}) }",
               "type BS []MyInt\nfunc main() { var s string; _ = BS(s) }", "type RS []rune\nfunc main() { _ = string(RS{65}) }",
               "func main() { var f F; _ = func(int) int(f); _ = F(func(x int) int { return x }) }",
               "func main() { var p P; _ = (*int)(p); var q *int; _ = P(q) }", "type PP *P\nfunc main() { var x **int; _ = PP(x) }",
               "func main() { _ = MySlice([]int{}); _ = []int(MySlice{}); _ = [2]int(sl) }", "func main() { var sl []int; _ = (*[2]int)(sl) }",
               "func main() { var sl []int; _ = (*[0]int)(sl); _ = (*[2]MyInt)(sl) }", "func main() { _ = interface{ M() }(T{}); _ = I(nil) }",
               "func main() { _ = uintptr(1.5); _ = int(1e100); _ = float32(1e300) }", "func main() { _ = string(1.0) }"]

DUP_CASES = ["switch i { case 1, 1: }", "switch i { case 1: case 2 - 1: }", "switch s { case \"a\", \"a\": }",
             "switch e.(type) { case int, int: }", "switch e.(type) { case int: case MyInt: case int: }", "switch { case true, true: }",
             "switch f64 { case 1.0, 1: }", "switch mi { case 1, MyInt(1): }", "switch e { case 1, 1: }", "switch e.(type) { case nil, nil: }",
             "switch i { default: default: }", "switch e { case 1, int8(1): }", "switch b { case true, !false: }",
             "switch r { case 'a', 97: }", "switch u8 { case 255, 0xff: }", "switch e.(type) { case I, interface{ M() }: }",
             "switch e.(type) { case []int, MySlice: }", "switch ii.(type) { case T, *T: }", "switch ii.(type) { case S: }",
             "switch x := e.(type) { case int, string: _ = x + 1 }", "switch x := e.(type) { case int: _ = x + 1 }",
             "switch x := e.(type) {}", "switch i { case i, 1: }", "switch arr { case [2]int{1, 2}, [2]int{1, 2}: }"]


def family(g):
    """A program from one of the families above: embedding, terminating statements, scopes, labels,
    initialization cycles, conversions, duplicate cases."""
    r = g.r
    k = r.randrange(7)
    if k == 0:
        fields = r.sample(EMBEDS, r.randrange(1, 4))
        return (PRELUDE + "type B1 struct{}\n\nfunc (B1) F() {}\nfunc (*B1) G() {}\n\ntype B2 struct{}\n\nfunc (B2) F() {}\n\n"
                "type B3 struct{ x int }\n\nfunc (B3) H() {}\n\ntype K struct {\n\t%s\n}\n\nfunc main() {\n\tvar k K\n\tpk := &k\n"
                "\t_, _ = k, pk\n\t%s\n}\n") % ("\n\t".join(fields), r.choice(EMBED_USES))
    if k == 1:
        body = r.choice(TERMINATING)
        if r.random() < 0.3:
            body = r.choice(TERMINATING) + "\n\t" + body
        param = "x any" if "x.(type)" in body else "x int"
        return PRELUDE + "func h(%s) int {\n\t%s\n}\n\nfunc main() { _ = h }\n" % (param, body)
    if k == 2:
        return PRELUDE + main_with(r.choice(SCOPES).replace("; ", "\n\t"))
    if k == 3:
        return PRELUDE + main_with(r.choice(LABELS).replace("; ", "\n\t"))
    if k == 4:
        return PRELUDE + r.choice(INIT_CYCLES) + "\n\nfunc main() {}\n"
    if k == 5:
        return PRELUDE + r.choice(CONVERSIONS) + "\n"
    return PRELUDE + main_with(r.choice(DUP_CASES))



LITERALS = ["var x uint8 = 256; _ = x", "const c uint8 = 255 + 1", "x := int8(127) + 1; _ = x", "var f float32 = 1e39; _ = f",
            "var x int = 1 << 70; _ = x", "var r rune = 'a' * 100000000; _ = r", "_ = arr[2]", "_ = sl[-1]", "_ = \"abc\"[3]",
            "const c = len([10]int{}); var _ [c]int", "_ = [...]int{5: 1, 5: 2}", "_ = []int{1: 1, 0: 2, 1: 3}", "_ = [2]int{1, 2, 3}",
            "_ = map[string]int{\"a\": 1, \"a\": 2}", "_ = map[any]int{1: 1, 1: 2}", "_ = map[any]int{1: 1, int8(1): 2}",
            "_ = S{a: 1, \"x\"}", "_ = S{c: 1}", "_ = S{1}", "_ = S{1, \"x\", 2}", "_ = []int{-1: 1}", "_ = [2]int{2: 1}",
            "_ = []int{1 << 62: 1}", "_ = [...]int{1e3: 1}", "_ = []int{1.5: 1}", "_ = map[[2]int]string{{1, 2}: \"a\", {1, 2}: \"b\"}",
            "_ = []S{{1, \"a\"}, {a: 2}}", "_ = []*S{{a: 1}, nil}", "_ = map[S]int{{1, \"a\"}: 1, {1, \"a\"}: 2}",
            "_ = E{S{1, \"\"}}", "_ = E{S: S{}}", "_ = E{a: 1}", "_ = G[int]{v: 1.5}", "_ = G[float64]{v: 1}", "_ = struct{}{1}",
            "var b byte = 'é'; _ = b", "var b byte = 'a'; _ = b", "_ = int64(1) << 63", "_ = uint64(1) << 64", "const c = -1; _ = uint(c)",
            "_ = string(rune(-1))", "var x float64 = 1 << 1100; _ = x", "_ = 1e309 * 0", "_ = complex64(1e39)", "var i8 int8 = -128; _ = -i8",
            "const big = 1 << 100; _ = big >> 98", "const big = 1 << 100; _ = big", "_ = [3]int{}[3]", "_ = len([3]int{}[1:4])",
            "_ = \"abc\"[1:5]", "_ = [2]int{}[1:1:3]"]

CALLS = ["_ = fn(two())", "_ = vf(two())", "_ = vf(1, sl...)", "_ = vf(nil...)", "_ = vf(sl...)", "_ = vf(msl...)", "_ = vf()",
         "vf(1, 2, 3)", "_ = fn()", "_ = fn(1, 2)", "_ = i(1)", "_ = gen(1, 2)", "_ = gen(two())", "_ = gen(\"a\")", "_ = gen[int, int](1)",
         "two()", "_ = two", "t.M(1)", "T.M()", "T.M(t)", "(*T).M(&t)", "(*T).M(t)", "ii.M()", "I.M(ii)", "I.M(t)", "var f func(...int) int = vf; _ = f(sl...)",
         "var f func(...int) = vf; _ = f", "var f func([]int) int = vf; _ = f", "_ = len(two())", "_ = append(two())", "_ = append(sl, two())",
         "_ = append([]string{}, \"a\"...)", "_ = append([]byte{}, \"a\"...)", "_ = append(bs, s...)", "_ = append(bs, ms...)",
         "_ = copy(bs, \"ab\")", "_ = copy(rs, \"ab\")", "_ = copy(sl, msl)", "func(x, y int) {}(two())", "func(x int, y string) {}(two())",
         "_ = func(xs ...any) int { return len(xs) }(two())", "print(two())", "_ = complex(two())", "_ = max(1, 2)", "_ = min(i, 1.5)"]

BLANKS = ["_ = _", "x := _; _ = x", "var _ = _", "_()", "_ = _.x", "_, _ = 1", "var _, _ int = 1, 2", "_ := 1", "var _ int; var _ string",
          "for _ = range sl {\n\t}", "for _, _ = range sl {\n\t}", "_, x1 := 1, 2; _ = x1", "_ = func(_ int, _ string) {}", "type _ int",
          "const _ = 1", "const _ uint8 = 256", "var _ = func() { _ = 1 }", "_ = S{}._", "_ = [_]int{}", "_ = map[_]int{}",
          "_ += 1", "_++", "x1, _ := two(); _ = x1", "switch _ := e.(type) {\n\t}", "_ = any(_)"]

RANGES = ["for i, c := range \"abc\" { var _ byte = c; _ = i }", "for _, c := range \"abc\" { var _ rune = c }", "for i := range arr { _ = i }",
          "for _, v := range pa { _ = v }", "for range p {\n\t}", "for range e {\n\t}", "for range fn {\n\t}", "for i, v := range mp { _, _ = i, v }",
          "for k := range mk { _ = k[0] }", "for i, v, w := range sl { _, _, _ = i, v, w }", "for i = range sl {\n\t}", "for st.a = range sl {\n\t}",
          "for arr[0], arr[1] = range sl {\n\t}", "for mp[\"a\"] = range sl {\n\t}", "for s = range sl {\n\t}", "for f64 = range sl {\n\t}",
          "for mi = range sl {\n\t}", "for by = range bs {\n\t}", "for _, by = range s {\n\t}", "for _, r = range s {\n\t}",
          "for i, _ := range rs { _ = i }", "for range str3 {\n\t}", "for i := range msl { _ = i }", "for range mmp {\n\t}", "for range ms {\n\t}",
          "for x := range two() { _ = x }", "for i, x := range [...]int{1, 2} { _, _ = i, x }", "for range &arr {\n\t}", "for range &sl {\n\t}",
          "for i := range *pa { _ = i }", "for range gi {\n\t}", "for range 1.5 {\n\t}", "for range nil {\n\t}"]

COUNTS = ["a, b := 1; _, _ = a, b", "i, s = two(), 1", "x1 := two(); _ = x1", "_ = two()", "var a, b, c = two(); _, _, _ = a, b, c",
          "i, s = two()", "s, i = two()", "i, s, b = two()", "var a, b int = two(); _, _ = a, b", "var a, b = 1; _, _ = a, b",
          "i, s = 1, \"a\", 2", "x1, x2 := two(), 1; _, _ = x1, x2", "x1, x2 := two(); _, _ = x1, x2", "i, i = 1, 2",
          "_, _ = func() (int, int) { return 1 }()", "_ = func() (int, string) { return two() }", "_ = func() int { return two() }",
          "_ = func() (int, string, bool) { return two() }", "_ = func() (a int, b string) { a, b = two(); return }",
          "_ = func() (a int, b string) { return 1 }", "_ = func() { return 1 }", "_ = func() int { return }"]

RESULTS = ["func f() (x int) {\n\t{\n\t\tx := 1\n\t\t_ = x\n\t\treturn\n\t}\n}",
           "func f() (x int) {\n\tx := 2\n\treturn\n}", "func f() (x int) {\n\t{\n\t\tx := 1\n\t\treturn x\n\t}\n}",
           "func f() (x int) {\n\tif x := 1; x > 0 {\n\t\treturn\n\t}\n\treturn\n}",
           "func f() (x, y int) {\n\tfor x := 0; x < 1; x++ {\n\t\treturn\n\t}\n\treturn\n}",
           "func f() (x int) {\n\tfunc() {\n\t\tx := 1\n\t\t_ = x\n\t}()\n\treturn\n}", "func f() (x int, _ string) {\n\treturn\n}",
           "func f() (int, x string) {\n\treturn\n}", "func f(x int) (x int) {\n\treturn\n}", "func f() (x int) {\n\tvar x = 1\n\treturn x\n}",
           "func f() (_ int) {\n\treturn\n}", "func f() (x int) {\n\tswitch x := 1; x {\n\tcase 1:\n\t\treturn\n\t}\n\treturn\n}",
           "func f() (x int) {\n\tswitch x := any(1).(type) {\n\tcase int:\n\t\t_ = x\n\t\treturn\n\t}\n\treturn\n}",
           "func f() (err error) {\n\tif err := error(nil); err != nil {\n\t\treturn\n\t}\n\treturn\n}"]

DEFERS = ["defer (fn(1))", "defer (t.M())", "defer ((fn))(1)", "defer func() {}", "defer recover()", "defer panic(1)", "defer print()",
          "defer copy(sl, sl)", "defer close(nil)", "defer delete(mp, \"a\")", "defer t.M", "defer T.M(t)", "defer ii.M()", "defer I.M",
          "defer (func() {})()", "defer func() int { return 1 }()", "defer two()", "defer gen(1)", "defer gen[int]", "defer S{}"]

IOTA = ["const x = iota", "var y = iota", "const (\n\ta = iota\n\tb = func() int { return iota }()\n)", "func f() int { return iota }",
        "const (\n\ta, b = iota, iota + 10\n\tc, d\n\te\n)", "const (\n\ta = 1 << iota\n\tb\n\tc = \"x\"\n\td\n\te = iota\n)",
        "const (\n\ta uint8 = 255 + iota\n\tb\n)", "const (\n\ta = iota * 1.5\n\tb\n\tc int = b\n)",
        "const (\n\ta = [iota]int{}\n)", "const (\n\t_ = iota\n\ta [iota]int\n)", "type X [iota]int", "var a [iota + 2]int",
        "const (\n\ta = len([iota]int{})\n\tb\n)", "const (\n\ta = iota\n\tb = iota\n\tc\n)\nvar _ [c - 2]int"]

ASSERTS = ["_ = i.(int)", "_ = ii.(S)", "_ = ii.(*T)", "_ = ii.(T)", "_ = e.(I)", "_ = ii.(interface{ N() })", "_ = ii.(interface{ M() int })",
           "_ = er.(I)", "_ = e.(nil)", "_ = ii.(*S)", "_ = an.(G[int])", "_ = an.(G)", "x1, ok := e.(int); _, _ = x1, ok",
           "x1, ok, z := e.(int); _, _, _ = x1, ok, z", "var ok bool; i, ok = e.(int)", "var ok MyInt; i, ok = e.(int)",
           "_ = e.(type)", "_ = (e).(int)", "_ = ii.(E)", "_ = ii.(*E)", "_ = er.(interface{ Error() int })", "_ = e.(func())"]

UNARY = ["_ = -\"a\"", "_ = !1", "_ = ^1.5", "_ = +true", "_ = &1", "_ = *i", "_ = -u", "_ = ^f64", "_ = !b", "_ = -c128", "_ = ^c64",
         "_ = -ms", "_ = +mi", "_ = ^mi", "_ = !e", "_ = -nil", "_ = *nil", "_ = **pp", "_ = *pp", "_ = *pa", "_ = *ptrS", "_ = -(-128)",
         "const c = -(-128); var _ int8 = c", "var _ uint = -1", "var _ uint = ^0", "var _ uint8 = ^uint8(0)", "_ = ^uint(1) + 1"]

ADDR = ["_ = &sl[0]", "_ = &mp[\"a\"]", "_ = &st.a", "_ = &\"x\"", "_ = &two()", "_ = &T{}", "_ = &[]int{}", "_ = &fn(1)", "_ = &(*p)",
        "_ = &arr[0]", "_ = &s[0]", "_ = &ms", "_ = &em.S", "_ = &em.a", "_ = &gi.v", "_ = &pa[1]", "_ = &mk[[2]int{}]", "_ = &e",
        "_ = &(i)", "_ = &i.x", "_ = &fn", "_ = &gen[int]", "_ = &T.M", "_ = &t.M", "_ = &[2]int{}[0]", "_ = &S{}.a", "_ = &str3[0][0]",
        "_ = &(&i)", "_ = &*&i", "_ = &MyInt(1)", "_ = &struct{ a int }{}", "_ = &map[string]int{}"]


def family2(g):
    """Programs from the second set of families: literals and representability, calls, blank identifiers,
    range clauses, assignment and result counts, result parameters in scope, defer, iota, type
    assertions, unary operators and addresses."""
    r = g.r
    k = r.randrange(11)
    if k == 4:
        return PRELUDE + r.choice(RESULTS) + "\n\nfunc main() { _ = f }\n"
    if k == 7:
        return PRELUDE + r.choice(IOTA) + "\n\nfunc main() {}\n"
    table = [LITERALS, CALLS, BLANKS, RANGES, None, COUNTS, DEFERS, None, ASSERTS, UNARY, ADDR][k]
    return PRELUDE + main_with(r.choice(table).replace("; ", "\n\t"))



DECLS3 = ["type J interface{ I; I }", "type J interface{ M(); I }", "type J interface{ M(); interface{ M() int } }",
          "type J interface{ I; interface{ M() } }", "type J interface{ error; Error() string }", "type J interface{ error; Error() int }",
          "type J interface{ M(); M() }", "type J interface{ m(); M() }", "type J interface{ _() }",
          "type Q struct{ x int }\nfunc (q *Q) PM() {}\nvar _ = Q{}.PM", "type Q struct{ x int }\nfunc (q *Q) PM() {}\nfunc f() { Q{}.PM() }",
          "type Q struct{ x int }\nfunc (q *Q) PM() {}\nfunc f() { var m map[string]Q; m[\"a\"].PM() }",
          "type Q struct{ x int }\nfunc (q *Q) PM() {}\nfunc f() { var a [2]Q; a[0].PM(); var s []Q; s[0].PM() }",
          "type Q struct{ x int }\nfunc (q *Q) PM() {}\nvar _ = (*Q).PM\nvar _ = Q.PM", "type Q struct{ x int }\nfunc (q *Q) PM() {}\nvar _ interface{ PM() } = Q{}",
          "func (int) M() {}", "type Q = int\nfunc (Q) M() {}", "type PQ *struct{}\nfunc (PQ) M() {}", "type PQ *struct{}\nfunc (*PQ) M() {}",
          "type Q struct{}\nfunc (Q) M() {}\nfunc (*Q) M() {}", "type Q struct{ M int }\nfunc (Q) M() {}", "type Q struct{}\nfunc (Q) M[U any]() {}",
          "func (g G[U]) M2() U { return g.v }", "func (g G[int]) M3() {}", "func (g G[_]) M4() {}", "func (g G) M5() {}", "func (g *G[X]) M6() X { return g.v }",
          "type L[T any] struct{ next *L[T] }", "type L[T any] struct{ next L[T] }", "type L[T any] []L[T]", "type L[T any] [2]L[T]",
          "type L[T any] interface{ M() L[T] }", "type L[T any] struct{ v T }\ntype M2 = L[M2]", "type L[T any] struct{ v *T }\ntype M2 L[M2]",
          "type Q struct{ **T }", "type Q struct{ *I }", "type Q struct{ P }", "type Q struct{ *P }", "type Q struct{ MyInt; *MyStr }",
          "type Q struct{ G[int]; *G[string] }", "type Q struct{ error }", "type Q struct{ *error }", "type Q struct{ any }",
          "type Q struct{ S; *S }", "type Q struct{ T; t T }", "type Q struct{ T; T int }",
          "var v T\nvar _ = v.M\nvar _ = T.M\nvar _ = (*T).M\nvar _ = (&v).M", "var _ = I.M\nvar _ = (*I).M",
          "type Q[T any] struct{}\nvar _ Q", "type Q[T any] struct{}\nvar _ Q[int, int]", "type Q[T any] struct{}\nvar _ Q[]",
          "func g[T any]() { var _ = T }", "func g[T any]() { var x T; _ = x.(int) }", "func g[T any](x T) { _ = any(x).(T) }",
          "func g[T any, U T]() {}", "func g[T interface{ *T }]() {}", "func g[T interface{ ~[]T }]() {}", "type Q[T interface{ *Q[T] }] struct{}"]

STMTS3 = ["var _ [len(arr)]int", "var _ [len(sl)]int", "var _ [cap(arr)]int", "var _ [len(pa)]int", "var _ [len(*pa)]int",
          "var _ [len([2]int{i, 2})]int", "var _ [len([2]int{fn(1), 2})]int", "var _ [len(str3)]string", "var _ [len(\"abc\")]int",
          "var _ [len(s)]int", "var _ [len([...]int{1, 2, 3})]int", "var _ [len(arrs[0])]int", "var _ [len(gi.v)]int", "const c = len(arr); _ = c",
          "const c = len(pa); _ = c", "const c = len(sl); _ = c", "const c = cap([3]int{}); _ = c", "const c = len([2]func(){}); _ = c",
          "_ = string(65)", "_ = string(MyInt(65))", "_ = string(-1)", "_ = string(1 << 40)", "_ = string(1.0)", "_ = string(rune(1 << 30))",
          "_ = MyStr(65)", "_ = string(u8)", "_ = string(i64)", "_ = string(up)", "_ = string(f64)", "_ = string(b)",
          "var s1 uint = 3; var _ float64 = 1 << s1", "var s1 uint = 3; var _ = 1 << s1", "var s1 uint = 3; _ = 1.0 << s1",
          "var s1 uint = 3; _ = uint(1 << s1)", "var s1 uint = 3; _ = float64(1 << s1)", "var s1 uint = 3; _ = 1<<s1 == 1.5",
          "var s1 uint = 3; var _ int64 = 1.0 << s1", "var s1 uint = 3; _ = 1.5 << s1", "var s1 uint = 3; var _ = 1.0 << s1",
          "var s1 uint = 3; f64 = 1 << s1", "var s1 uint = 3; _ = fn(1 << s1)", "var s1 uint = 3; _ = []int{1 << s1}", "var s1 uint = 3; _ = sl[1 << s1]",
          "var s1 uint = 3; _ = 1 << s1 + f64", "var s1 uint = 3; print(1 << s1)", "var s1 uint = 3; _ = any(1 << s1)", "var s1 int = -1; _ = 1 << s1",
          "_ = 1 == 1.0", "_ = 'a' == 97.0", "_ = \"a\" == 'a'", "_ = nil == nil", "_ = true == 1", "_ = 1 == 1i", "_ = 1.5 == 'a'",
          "_ = i == 1.0", "_ = i == 1.5", "_ = f32 == 1e100", "_ = u8 == 256", "_ = u8 == -1", "_ = mi == i", "_ = mi == 1", "_ = e == 1", "_ = e == sl",
          "_ = ii == t", "_ = ii == nil", "_ = e == nil", "_ = fn == nil", "_ = fn == fn", "_ = mp == nil", "_ = arr == arr", "_ = st == S{}",
          "_ = sst == sst", "_ = &st == ptrS", "_ = pp == p", "_ = p == nil", "_ = an == ii", "_ = er == ii", "_ = er == nil"]


def family3(g):
    """Programs from the third set of families: interface embedding, method declarations and
    method values, generic types and methods, embedded fields, constant array lengths, string
    conversions, shifts of untyped constants and comparisons of mixed operands."""
    r = g.r
    if r.random() < 0.5:
        return PRELUDE + r.choice(DECLS3) + "\n\nfunc main() {}\n"
    return PRELUDE + main_with(r.choice(STMTS3).replace("; ", "\n\t"))



STMTS4 = ["_ = func() uint8 { return 256 }", "_ = func() uint { return -1 }", "_ = fn(1.5)", "_ = vf(1, 2.5)", "_ = vf(1, 2.0)",
          "_ = func() MyInt { return 1.0 }", "_ = func() MyStr { return \"a\" + \"b\" }", "_ = func() (int8, uint8) { return 127, 255 }",
          "two().x = 1", "S{}.a = 1", "func() [2]int { return arr }()[0] = 1", "func() []int { return sl }()[0] = 1", "\"abc\"[0] = 'x'",
          "s[0] = 'x'", "T{} = t", "i + 1 = 2", "(i) = 2", "*p = 1", "pa[0] = 1", "var m2 map[string][2]int; m2[\"a\"][0] = 1",
          "var m2 map[string][]int; m2[\"a\"][0] = 1", "var m2 map[string]*S; m2[\"a\"].a = 1", "var m2 map[string]S; m2[\"a\"] = S{}",
          "gi.v = 1", "em.S.a = 1", "ep.a = 1", "(*ptrS).b = \"x\"", "fn = nil", "nil = fn", "iota = 1", "true = false", "mi = i",
          "_ = mi + i", "_ = mi + 1.0", "_ = mi + 1.5", "_ = f32 + f64", "_ = s + 'a'", "_ = s + ms", "_ = ms + \"x\"", "_ = u << i",
          "_ = i << -1", "_ = 1.0 % 2", "_ = 7.0 % 2.0", "_ = f64 % 2", "_ = i % 2.0", "_ = c128 < c128", "_ = b < b", "_ = s < ms",
          "type MB bool; var mb MB; _ = b && mb", "type MB bool; var mb MB; _ = mb && true", "type MB bool; var mb MB = i == 1; _ = mb",
          "type MB bool; var mb MB; if mb {\n\t}", "var f func() = nil; _ = f", "var g F = func(x int) int { return x }; _ = g",
          "var g func(int) int = mfn; _ = g", "var g F = func(x int) MyInt { return 0 }; _ = g", "var g func(...int) = func(x []int) {}; _ = g",
          "var g func(int, ...int) = func(a int, b ...int) {}; _ = g", "switch x := 1; {\n\tcase x > 0:\n\t}", "switch {\n\tcase 1:\n\t}",
          "switch i {\n\tcase \"a\":\n\t}", "switch e {\n\tcase sl:\n\t}", "switch fn {\n\tcase nil:\n\t}", "switch fn {\n\tcase fn:\n\t}",
          "switch sl {\n\tcase nil:\n\t}", "switch mi {\n\tcase i:\n\t}", "switch ii {\n\tcase t:\n\t}", "switch ii {\n\tcase st:\n\t}",
          "switch e {\n\tcase 1, \"a\", nil, t:\n\t}", "switch x := i; x {\n\tcase 1.5:\n\t}", "switch f64 {\n\tcase 1:\n\t}",
          "var f func(); f = func() { f() }", "f := func() { f() }", "_ = int8(128)", "_ = uint(-1)", "_ = byte(256)", "_ = rune(0x7fffffff + 1)",
          "_ = float32(1e40)", "_ = int(1.5)", "_ = MyInt(1.0)", "_ = uint8(255.0)", "_ = int64(1 << 63)", "_ = uintptr(-1)",
          "i == 1", "fn", "-i", "s + s", "(t.M)", "t.M", "ii.M", "new(int)", "[]int{}", "func() {}", "two", "(two())", "S{}", "p"]

MAINS = ["func main() int { return 0 }", "func main(x int) {}", "var main = 1", "func main[T any]() {}", "type main int",
         "const main = 1", "func main() {}\nfunc main() {}", "func (T) main() {}\nfunc main() {}", "func init() {}\nfunc init() {}\nfunc main() {}",
         "func init(x int) {}\nfunc main() {}", "func init() int { return 0 }\nfunc main() {}", "func init[T any]() {}\nfunc main() {}",
         "var init = 1\nfunc main() {}", "func main() { init() }\nfunc init() {}", "func main() { main() }", "func main() { _ = main }",
         "func main() { var _ = init }\nfunc init() {}"]


def family4(g):
    """Programs from the fourth set of families: untyped constants returned and passed, assignment to
    what cannot be assigned, operators on mixed and named operands, function types, expression
    switches, constant conversions that overflow, expressions as statements, and main and init."""
    r = g.r
    if r.random() < 0.15:
        return PRELUDE + r.choice(MAINS) + "\n"
    return PRELUDE + main_with(r.choice(STMTS4).replace("; ", "\n\t"))



GENERIC_FUNCS = [
    ("func apply[T, U any](xs []T, f func(T) U) []U { var out []U; for _, x := range xs { out = append(out, f(x)) }; return out }",
     ["_ = apply(sl, func(x int) string { return \"\" })", "_ = apply([]string{}, func(s string) int { return len(s) })",
      "_ = apply(sl, fn)", "_ = apply(sl, mfn)", "_ = apply[int](sl, func(x int) bool { return x > 0 })", "_ = apply(sl, nil)",
      "_ = apply(nil, fn)", "_ = apply[int, string](sl, func(x int) string { return \"\" })", "_ = apply(msl, fn)", "_ = apply(arr, fn)"]),
    ("func max2[T ~int | ~float64](a, b T) T { if a > b { return a }; return b }",
     ["_ = max2(1, 2)", "_ = max2(1, 2.5)", "_ = max2(i, 2)", "_ = max2(i, 2.5)", "_ = max2(mi, 1)", "_ = max2(mi, i)", "_ = max2(f64, 1)",
      "_ = max2[float64](1, 2)", "_ = max2(\"a\", \"b\")", "_ = max2(mf, 1.5)", "var x MyFloat = max2(mf, 2); _ = x"]),
    ("func first[S ~[]E, E any](s S) E { return s[0] }",
     ["_ = first(sl)", "_ = first(msl)", "var x int = first(msl); _ = x", "_ = first([]string{\"a\"})", "_ = first(arr)", "_ = first(s)",
      "_ = first[MySlice](msl)", "_ = first[MySlice, int](msl)", "_ = first[[]int, string](sl)", "_ = first(nil)", "_ = first(bs)"]),
    ("func keys[M ~map[K]V, K comparable, V any](m M) []K { var out []K; for k := range m { out = append(out, k) }; return out }",
     ["_ = keys(mp)", "_ = keys(mmp)", "_ = keys(mk)", "_ = keys(map[S]bool{})", "_ = keys(sl)", "_ = keys[MyMap](mmp)", "_ = keys(nil)",
      "var ks []string = keys(mmp); _ = ks"]),
    ("type Str interface{ String() string }\n\nfunc show[T Str](x T) string { return x.String() }\n\ntype Named int\n\nfunc (Named) String() string { return \"\" }",
     ["_ = show(Named(1))", "_ = show(1)", "_ = show(mi)", "var n *Named; _ = show(n)", "_ = show[Named](2)", "_ = show[*Named](nil)", "_ = show(t)"]),
    ("func eq[T comparable](a, b T) bool { return a == b }",
     ["_ = eq(1, 2)", "_ = eq(sl, sl)", "_ = eq(arr, arr)", "_ = eq(st, st)", "_ = eq(sst, sst)", "_ = eq(e, e)", "_ = eq(ii, t)", "_ = eq[I](ii, t)",
      "_ = eq(fn, fn)", "_ = eq([2]func(){}, [2]func(){})", "_ = eq(p, nil)", "_ = eq[*int](p, nil)", "_ = eq(mk, mk)", "_ = eq(1, 1.5)", "_ = eq(i, 1.5)"]),
    ("func ops[T ~int | ~string](a, b T) T { return a + b }\n\nfunc idx[T ~string | ~[]byte](x T) byte { return x[0] }\n\nfunc ln[T ~string | ~[]byte | ~[]rune](x T) int { return len(x) }",
     ["_ = ops(1, 2)", "_ = ops(\"a\", \"b\")", "_ = ops(ms, \"b\")", "_ = ops(1.5, 2)", "_ = idx(\"a\")", "_ = idx(bs)", "_ = idx(ms)", "_ = idx(rs)",
      "_ = ln(rs)", "_ = ln(sl)", "_ = ln(ms)"]),
    ("func zero[T ~int | ~float64]() T { var z T = 0; return z }\n\nfunc half[T ~int | ~float64]() T { var z T = 1.5; return z }",
     ["_ = zero[int]()", "_ = zero()", "_ = half[float64]()", "_ = zero[MyInt]()", "_ = zero[string]()"]),
    ("func nilOf[T ~*int | ~[]int]() T { return nil }\n\nfunc rng[T ~[]int | ~map[int]int](x T) { for range x {\n\t} }\n\nfunc conv[T ~int, U ~float64](x T) U { return U(x) }",
     ["_ = nilOf[*int]()", "_ = nilOf[[]int]()", "rng(sl)", "rng(map[int]int{})", "_ = conv[int, float64](1)", "_ = conv[MyInt, MyFloat](mi)",
      "_ = conv[int](1)", "_ = conv(1)"]),
    ("type Pair[K comparable, V any] struct {\n\tk K\n\tv V\n}\n\nfunc (p Pair[K, V]) Key() K { return p.k }\n\nfunc (p *Pair[K, V]) Set(v V) { p.v = v }\n\nfunc mk[K comparable, V any](k K, v V) Pair[K, V] { return Pair[K, V]{k, v} }",
     ["_ = mk(1, \"a\").Key()", "mk(1, 2).Set(3)", "var q = mk(\"a\", 1); q.Set(2)", "_ = Pair[int, string]{1, \"a\"}.Key", "_ = (*Pair[int, int]).Set",
      "_ = Pair[int]{}", "_ = Pair[sl, int]{}", "_ = Pair[[]int, int]{}", "var q Pair[string, int]; _ = q.k + \"x\"", "_ = mk[int](1, 2).v",
      "_ = mk[int, string](1, 2)", "type PP = Pair[int, int]; var q PP; q.Set(1)", "var q interface{ Key() int } = mk(1, 1); _ = q"])]


def family5(g):
    """Programs from the fifth family: generic functions and types of their own, called and
    instantiated with inference from function arguments, core types, constraints with methods,
    comparable arguments, operations on type parameters and methods of generic types."""
    r = g.r
    head, uses = r.choice(GENERIC_FUNCS)
    head = head.replace("; ", "\n\t")
    return PRELUDE + head + "\n\n" + main_with(r.choice(uses).replace("; ", "\n\t"))


def program(g):
    if g.r.random() < 0.3:
        return [family, family2, family3, family4, family5][g.r.randrange(5)](g)
    if g.r.random() < 0.2:
        return PRELUDE + instance(g)
    if g.r.random() < 0.3:
        return PRELUDE + generic(g)
    if g.r.random() < 0.35:
        return PRELUDE + decl(g) + "\n\nfunc h2() int { return 0 }\n\nfunc main() {}\n"
    return PRELUDE + main_with(g.stmt())


def main_with(stmt):
    """func main with a variable of each type of VARS, used, and then stmt."""
    lines = ["func main() {"]
    for v, t in VARS.items():
        lines.append("\tvar %s %s" % (v, t))
    names = list(VARS)
    for j in range(0, len(names), 8):
        chunk = names[j:j + 8]
        lines.append("\t" + ", ".join(["_"] * len(chunk)) + " = " + ", ".join(chunk))
    lines.append("\t" + stmt)
    lines.append("}")
    return "\n".join(lines) + "\n"



def build_checker(tmp):
    d = os.path.join(tmp, "tcheck")
    os.makedirs(d)
    with open(os.path.join(d, "main.go"), "w") as f:
        f.write(CHECKER)
    with open(os.path.join(d, "go.mod"), "w") as f:
        f.write("module tcheck\ngo 1.19\n")
    exe = os.path.join(d, "tcheck")
    subprocess.run(["go", "build", "-o", exe, "."], cwd=d, check=True)
    return exe


def go_verdicts(exe, paths):
    out = {}
    for k in range(0, len(paths), 500):
        p = subprocess.run([exe] + paths[k:k + 500], capture_output=True, text=True, check=True)
        for line in p.stdout.splitlines():
            parts = line.split("\t")
            out[parts[0]] = parts[1:]
    return out


def interp_verdict(interp, path):
    try:
        p = subprocess.run([interp, "-check", path], capture_output=True, text=True, errors="replace", timeout=30)
    except subprocess.TimeoutExpired:
        return ["timeout"]
    if p.returncode == 0:
        return ["ok"]
    return ["err", (p.stderr.splitlines() or [""])[0]]


def main():
    ap = argparse.ArgumentParser(description="Random typed statements, go/types against the interpreter's check.")
    ap.add_argument("-n", type=int, default=2000)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--interp", default=os.path.join(REPO, "build", "tests", "tools", "gointerp_run", "gointerp_run"))
    ap.add_argument("--keep", help="write the programs here instead of a temporary directory")
    ap.add_argument("--jobs", type=int, default=os.cpu_count() or 2)
    a = ap.parse_args()
    if not shutil.which("go"):
        sys.exit("gen_statements: needs the Go toolchain (go)")
    tmp = tempfile.mkdtemp(prefix="gen_statements.")
    try:
        out = a.keep or os.path.join(tmp, "programs")
        os.makedirs(out, exist_ok=True)
        g = Gen(random.Random(a.seed))
        paths = []
        for k in range(a.n):
            path = os.path.join(out, "p%05d.go" % k)
            with open(path, "w") as f:
                f.write(program(g))
            paths.append(path)
        go = go_verdicts(build_checker(tmp), paths)
        with ThreadPoolExecutor(a.jobs) as pool:
            interp = dict(zip(paths, pool.map(lambda p: interp_verdict(a.interp, p), paths)))
        agree, known, differ = 0, 0, []
        for p in paths:
            x, y = go.get(p, ["missing"]), interp[p]
            if x[0] == y[0]:
                agree += 1
            elif (x[0] == "crash" or (x[0] == "err" and "cannot range over" in x[1] and y[0] == "ok") or
                  (y[0] == "err" and "are not supported" in y[1]) or
                  (x[0] == "ok" and y[0] == "err" and "illegal types for operand: print" in y[1]) or
                  (x[0] == "err" and y[0] == "ok" and any("undeclared name: " + b in x[1] for b in ("clear", "min", "max"))) or
                  (x[0] == "err" and y[0] == "ok" and "declared but not used" in x[1]) or
                  (x[0] == "ok" and y[0] == "err" and "shift count" in y[1] and "constant" in y[1] and
                   "must be integer" in y[1])):
                known += 1
            else:
                differ.append((p, x, y))
        for p, x, y in differ:
            print("%s\n  go:     %s\n  interp: %s" % (os.path.basename(p), " ".join(x), " ".join(y)))
        print("== %d programs, seed %d: agree %d, known %d, differ %d (go/types accepts %d)" %
              (a.n, a.seed, agree, known, len(differ), sum(1 for v in go.values() if v[0] == "ok")))
        sys.exit(1 if differ else 0)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


main()
