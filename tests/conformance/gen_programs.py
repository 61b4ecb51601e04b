#!/usr/bin/env python3
"""Random Go programs, run under the Go toolchain and under the interpreter.

Usage:
  tests/conformance/gen_programs.py [options]

Generates deterministic, import-free Go programs from a seed (program N of a
run with --seed S is the same program everywhere, for one version of this
file: a change to the generator may change a seed's programs, as making
"- -x" and constant zero divisors of compound assignments well formed did
for the few programs Go refused), builds them with the Go
toolchain and runs each under the program Go built and under the interpreter's
development driver (build/tests/tools/gointerp_run/gointerp_run), comparing
stdout and stderr together and the exit status, as go_testdir.py does.

The programs exercise integer and float arithmetic at every width (wrapping,
shifts of every count and kind, division and remainder of negative operands,
typed and untyped constants), conversions between the numeric kinds, strings,
runes and byte slices, strings (indexing, slicing, range over invalid UTF-8,
comparison), slices (append aliasing, copy, 3-index slices, nil and empty),
arrays, maps (printed in sorted key order), structs with blank and embedded
fields, interfaces and type switches, method values and expressions, closures,
defer/recover/panic with the run-time error texts, generics, goto, labelled
break and continue, and switch with fallthrough. They print with println and
print and may end in a panic. Closures never keep a loop variable past its
iteration, since Go 1.19 and the interpreter differ there on purpose.

Go builds many programs into one binary (each program's package-level names
carry a prefix that the driver strips from the output), which makes the
toolchain's share cheap; a program that the toolchain refuses counts apart
(and must be refused by the interpreter too, unused variables aside).

Each difference is reduced by deleting declarations and statements as long as
the difference stays, and the smallest program found is written to --out with
what Go printed, for a fixture. Differences are told apart by their first
differing line with numbers blanked out; only the first --reduce kinds are
reduced.

Needs the Go toolchain. Not run by CI.

Examples:
  tests/conformance/gen_programs.py -n 2000 --seed 1
  tests/conformance/gen_programs.py --show 17 --seed 1   # print program 17
  tests/conformance/gen_programs.py --only 17 --seed 1   # run only program 17
"""

import argparse
import concurrent.futures
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time
from fractions import Fraction

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import go_testdir  # noqa: E402  (normalize_go_output, run_interp, first_difference, ...)

REPO = go_testdir.REPO
NS = "\u00a7"  # stands for the package-level prefix in generated text

# ---------------------------------------------------------------- program tree


class Node:
    """A line (or a block: head, children, tail) of a program; the reducer
    deletes nodes that are not `keep`."""

    __slots__ = ("head", "kids", "tail", "keep")

    def __init__(self, head, kids=None, tail=None, keep=False):
        self.head, self.kids, self.tail, self.keep = head, kids, tail, keep

    def render(self, out, depth, dropped):
        if id(self) in dropped:
            return
        ind = "\t" * depth
        out.append(ind + self.head)
        if self.kids is not None:
            for k in self.kids:
                k.render(out, depth + 1, dropped)
            out.append(ind + (self.tail if self.tail is not None else "}"))

    def walk(self):
        yield self
        for k in self.kids or ():
            yield from k.walk()


def B(head, *kids, tail="}"):
    flat = []
    for k in kids:
        if isinstance(k, (list, tuple)):
            flat += [x if isinstance(x, Node) else Node(x) for x in k]
        else:
            flat.append(k if isinstance(k, Node) else Node(k))
    return Node(head, flat, tail)


def L(*lines):
    return [l if isinstance(l, Node) else Node(l) for l in lines]


class Program:
    def __init__(self, decls):
        self.decls = decls  # list of Node

    def text(self, prefix="", dropped=frozenset()):
        out = ["package main", ""]
        for d in self.decls:
            if id(d) in dropped:
                continue
            d.render(out, 0, dropped)
            out.append("")
        s = "\n".join(out)
        s = s.replace(NS + "main(", (prefix + "main(") if prefix else "main(")
        return s.replace(NS, prefix)

    def nodes(self):
        for d in self.decls:
            yield from d.walk()


# ---------------------------------------------------------------- types, values

INTS = {  # name: (bits, signed)
    "int8": (8, True), "int16": (16, True), "int32": (32, True), "int64": (64, True), "int": (64, True),
    "uint8": (8, False), "uint16": (16, False), "uint32": (32, False), "uint64": (64, False),
    "uint": (64, False), "uintptr": (64, False), "byte": (8, False), "rune": (32, True),
}
FLOATS = ("float32", "float64")
INT_NAMES = sorted(INTS)


def irange(t):
    bits, signed = INTS[t]
    return (-(1 << (bits - 1)), (1 << (bits - 1)) - 1) if signed else (0, (1 << bits) - 1)


def fits(t, v):
    lo, hi = irange(t)
    return lo <= v <= hi


class Gen:
    def __init__(self, rng, ident):
        self.r = rng
        self.ident = ident  # program number, for names
        self.n = 0
        self.decls = []
        self.tests = []
        self.need = set()

    def name(self, base):
        self.n += 1
        return "%s%d" % (base, self.n)

    def chance(self, p):
        return self.r.random() < p

    def pick(self, seq):
        return self.r.choice(seq)

    # -- values

    def ival(self, t):
        lo, hi = irange(t)
        c = self.r.random()
        if c < 0.35:
            cands = [0, 1, 2, 3, 7, lo, hi, lo + 1, hi - 1, hi // 2, lo // 2]
            if lo < 0:
                cands += [-1, -2, -3, -7]
            v = self.pick(cands)
        elif c < 0.55:
            b = self.r.randrange(0, INTS[t][0])
            v = self.pick([1 << b, (1 << b) - 1, -(1 << b), (1 << b) + 1])
        elif c < 0.8:
            v = self.r.randint(-100, 100)
        else:
            v = self.r.randint(lo, hi)
        return max(lo, min(hi, v))

    def ilit(self, t, v):
        """An expression of type t with the constant value v."""
        if t in ("int", ) and self.chance(0.5):
            return str(v) if v >= 0 else "(%d)" % v
        if self.chance(0.2) and abs(v) > 9:
            return "%s(%s)" % (t, hex(v) if v >= 0 else "-" + hex(-v))
        return "%s(%d)" % (t, v)

    def fval(self, t="float64"):
        v = self._fval()
        if t == "float32" and abs(float(v)) > 3.4e38:
            return "3.4e38" if v[0] != "-" else "-3.4e38"
        return v

    def _fval(self):
        c = self.r.random()
        if c < 0.3:
            return self.pick(["0.0", "1.0", "-1.0", "0.5", "-0.5", "0.1", "0.2", "0.3", "1e300", "-1e300",
                              "1e-300", "3.4028234663852886e38", "1.401298464324817e-45", "5e-324",
                              "2.5", "-2.5", "1.5", "4503599627370496.5", "9007199254740993.0", "1e16",
                              "123456789.125", "16777217.0", "0.999999999", "-0.0"])
        if c < 0.6:
            return "%d.%d" % (self.r.randint(-1000, 1000), self.r.randint(0, 999))
        m = self.r.randint(1, 99999)
        e = self.r.randint(-40, 40)
        return "%s%de%d" % (self.pick(["", "-"]), m, e)

    # -- helpers shared by all programs

    def helpers(self):
        out = []
        # Report a recovered panic value.
        out.append(B("func %sreport(r interface{}) {" % NS,
                     B("switch v := r.(type) {",
                       "case nil:", "\tprintln(\"no panic\")",
                       "case error:", "\tprintln(\"recovered error:\", v.Error())",
                       "case string:", "\tprintln(\"recovered string:\", v)",
                       "case int:", "\tprintln(\"recovered int:\", v)",
                       "default:", "\tprintln(\"recovered other\")")))
        out.append(B("func %stry(name string, f func()) {" % NS,
                     "defer func() { %sreport(recover()) }()" % NS,
                     "print(name, \": \")",
                     "f()"))
        if "fb" in self.need:
            # The bits of a float64, by arithmetic only (exact in float64).
            out.append(B("func %sfb(x float64) uint64 {" % NS,
                         "if x != x {", "\treturn 0x7ff8000000000001", "}",
                         "var sign uint64",
                         "if x < 0 || (x == 0 && 1/x < 0) {", "\tsign = 1 << 63", "\tx = -x", "}",
                         "if x == 0 {", "\treturn sign", "}",
                         "if x > 1.7976931348623157e308 {", "\treturn sign | 0x7ff0000000000000", "}",
                         "e := 1075",
                         "for x >= 1<<53 {", "\tx /= 2", "\te++", "}",
                         "for x < 1<<52 && e > 1 {", "\tx *= 2", "\te--", "}",
                         "m := uint64(x)",
                         "if m < 1<<52 {", "\treturn sign | m", "}",
                         "return sign | uint64(e)<<52 | (m &^ (1 << 52))"))
        if "sortints" in self.need:
            out.append(B("func %ssortints(a []int) {" % NS,
                         B("for i := 1; i < len(a); i++ {",
                           B("for j := i; j > 0 && a[j] < a[j-1]; j-- {", "a[j], a[j-1] = a[j-1], a[j]"))))
        if "sortstrs" in self.need:
            out.append(B("func %ssortstrs(a []string) {" % NS,
                         B("for i := 1; i < len(a); i++ {",
                           B("for j := i; j > 0 && a[j] < a[j-1]; j-- {", "a[j], a[j-1] = a[j-1], a[j]"))))
        return out

    def suffix(self, lists, names):
        """Gives the package-level names a test declares a suffix of its own."""
        sfx = "_%d" % self.n
        self.n += 1
        pat = re.compile(re.escape(NS) + "(" + "|".join(names) + r")\b")
        for lst in lists:
            for i, x in enumerate(lst):
                if not isinstance(x, Node):
                    lst[i] = Node(x)
        for top in [x for lst in lists for x in lst]:
            for n in top.walk():
                n.head = pat.sub(lambda m: NS + m.group(1) + sfx, n.head)
                if n.tail:
                    n.tail = pat.sub(lambda m: NS + m.group(1) + sfx, n.tail)

    def test(self, body, decls=()):
        """A test function: its declarations, then a call in main."""
        name = self.name("t")
        self.decls += list(decls)
        self.decls.append(B("func %s%s() {" % (NS, name), *body))
        self.tests.append(name)

    def tryline(self, label, stmts):
        """A statement that runs stmts in a closure and reports a panic."""
        if isinstance(stmts, str):
            stmts = [stmts]
        return B("%stry(%s, func() {" % (NS, gostr(label)), *stmts, tail="})")

    # ------------------------------------------------------------ integer arithmetic

    def int_expr(self, t, vars_, depth):
        """(text, is_constant) of an expression of integer type t."""
        r = self.r
        if depth <= 0 or self.chance(0.25):
            vs = vars_.get(t)
            if vs and not self.chance(0.2):
                return self.pick(vs), False
            v = self.ival(t)
            return self.ilit(t, v), True
        c = r.random()
        if c < 0.5:
            op = self.pick(["+", "-", "*", "/", "%", "&", "|", "^", "&^"])
            a, ac = self.int_expr(t, vars_, depth - 1)
            b, bc = self.int_expr(t, vars_, depth - 1)
            if ac and bc:
                vs = vars_.get(t) or []
                if vs:
                    a, ac = self.pick(vs), False
                else:
                    a, ac = "%s(%s)" % (t, self.any_int_var(vars_)), False
            # An untyped constant beside an untyped shift stays untyped with
            # it and takes the type of an enclosing conversion, where it may
            # not fit: give the constant side the expression's type.
            if ac is True and bc is None:
                a = "%s(%s)" % (t, a)
            if bc is True and ac is None:
                b = "%s(%s)" % (t, b)
            if op in ("/", "%"):
                b = self.divisor(t, b, bc)
            return "(%s %s %s)" % (a, op, b), (None if ac is None and bc is None else False)
        if c < 0.7:
            op = self.pick(["<<", ">>"])
            a, ac = self.int_expr(t, vars_, depth - 1)
            if self.chance(0.4):
                cnt = str(self.pick([0, 1, 2, 7, 8, 15, 16, 31, 32, 33, 63, 64, 65, 100, self.r.randint(0, 70)]))
            else:
                ct = self.pick(INT_NAMES)
                cnt = self.int_expr(ct, vars_, 0)[0]
                if cnt.startswith(ct + "(") and cnt[len(ct) + 1:].startswith("-"):
                    cnt = "%s(%d)" % (ct, self.r.randint(0, 70))
                if ct in ("int", ) and cnt.startswith("(-"):
                    cnt = str(self.r.randint(0, 70))
                if re.match(r"^-?\d+$|^\(-?\d+\)$", cnt) or re.match(r"^\w+\(-?(0x)?[0-9a-f]+\)$", cnt):
                    # a constant count: keep it small and non-negative
                    cnt = str(self.r.randint(0, 70))
            if ac and self.chance(0.5) and INTS[t][0] >= 8:
                # An untyped constant shifted by a variable count takes its type from the context.
                lit = self.r.randint(1, min(100, irange(t)[1]))
                cv = self.any_int_var(vars_)
                # None: not constant, but untyped until its context types it.
                return "(%d %s %s)" % (lit, op, cv), None
            if ac:
                a = "%s(%s)" % (t, self.any_int_var(vars_))
            return "(%s %s %s)" % (a, op, cnt), False
        if c < 0.8:
            op = self.pick(["-", "^", "+"])
            a, ac = self.int_expr(t, vars_, depth - 1)
            if ac:
                a = "%s(%s)" % (t, self.any_int_var(vars_))
            return self.unary(op, a), (None if ac is None else False)
        if c < 0.95:
            st = self.pick(INT_NAMES)
            a, ac = self.int_expr(st, vars_, depth - 1)
            if ac:
                a = self.any_int_var(vars_)
            return "%s(%s)" % (t, a), False
        f, fc = self.float_expr(self.pick(FLOATS), vars_, 0)
        # Only in-range floats convert portably: clamp through a comparison.
        lo, hi = irange(t)
        self.need_f2i.add(t)
        return "%sf2i_%s(float64(%s))" % (NS, t, f), False

    @staticmethod
    def unary(op, a):
        """op applied to a; "-" before "-x" (or "+" before "+x") would read
        as the decrement token, so such an operand is parenthesised."""
        return "%s(%s)" % (op, a) if op in "-+" and a[:1] == op else op + a

    @staticmethod
    def divisor(t, b, bc):
        """b as the right operand of / or %: a constant zero there does not
        compile, so a constant divisor of value zero (in any spelling: 0,
        (0), t(0), t(0x0), t(-0), t(t(0))) becomes t(1)."""
        if bc and re.fullmatch(r"\(?(\w+\()*-?(0x)?0+\)*", b):
            return "%s(1)" % t
        return b

    def any_int_var(self, vars_):
        ts = [t for t in INT_NAMES if vars_.get(t)]
        t = self.pick(ts)
        return self.pick(vars_[t])

    def f2i_helpers(self):
        out = []
        for t in sorted(self.need_f2i):
            lo, hi = irange(t)
            # A float converts to an integer type only within range; NaN and
            # the rest map to 0 here, the same in every implementation.
            # hi+1 is a power of two, exact in float64.
            out.append(B("func %sf2i_%s(x float64) %s {" % (NS, t, t),
                         "if x > %d && x < %d.0 {" % (lo - 1 if lo < 0 else -1, hi + 1),
                         "\treturn %s(x)" % t, "}", "return 0"))
        return out

    def float_expr(self, t, vars_, depth):
        if depth <= 0 or self.chance(0.3):
            vs = vars_.get(t)
            if vs and not self.chance(0.2):
                return self.pick(vs), False
            return "%s(%s)" % (t, self.fval(t)), True
        c = self.r.random()
        if c < 0.6:
            op = self.pick(["+", "-", "*", "/"])
            a, ac = self.float_expr(t, vars_, depth - 1)
            b, bc = self.float_expr(t, vars_, depth - 1)
            if ac and bc:
                a = self.pick(vars_[t]) if vars_.get(t) else "%s(%s)" % (t, self.any_int_var(vars_))
            if ac and bc or (op == "/" and bc):
                if op == "/" and bc:
                    b = "%s(%s)" % (t, self.pick(["3.0", "0.1", "-7.5", "1e10", "1e-10"]))
            return "(%s %s %s)" % (a, op, b), False
        if c < 0.7:
            a, ac = self.float_expr(t, vars_, depth - 1)
            if ac:
                a = self.pick(vars_[t]) if vars_.get(t) else "%s(%s)" % (t, self.any_int_var(vars_))
            return self.unary("-", a), False
        if c < 0.85:
            return "%s(%s)" % (t, self.any_int_var(vars_)), False
        o = "float64" if t == "float32" else "float32"
        a, ac = self.float_expr(o, vars_, depth - 1)
        if ac:
            return "%s(%s)" % (t, self.pick(vars_[o]) if vars_.get(o) else self.any_int_var(vars_)), False
        return "%s(%s)" % (t, a), False

    def gen_vars(self, body, types, k=3):
        vars_ = {}
        for t in types:
            for _ in range(k):
                v = self.name("v")
                if t in FLOATS:
                    body.append("var %s %s = %s" % (v, t, self.fval(t)))
                else:
                    body.append("var %s %s = %d" % (v, t, self.ival(t)))
                vars_.setdefault(t, []).append(v)
        # keep every variable used
        for vs in vars_.values():
            for v in vs:
                body.append("_ = %s" % v)
        return vars_

    def t_arith(self):
        types = self.r.sample(INT_NAMES, self.r.randint(2, 4))
        if self.chance(0.3):
            types.append(self.pick(FLOATS))
        body = []
        vars_ = self.gen_vars(body, types)
        for i in range(self.r.randint(3, 8)):
            t = self.pick(types if self.chance(0.6) else INT_NAMES)
            if t in FLOATS:
                e, _ = self.float_expr(t, vars_, 3)
                self.need.add("fb")
                body.append(self.tryline("a%d" % i, ["x := %s" % e, "println(x, %sfb(float64(x)))" % NS]))
                continue
            if t not in vars_:
                vars_.setdefault(t, [])
                v = self.name("v")
                body.insert(0, "var %s %s = %d" % (v, t, self.ival(t)))
                body.insert(1, "_ = %s" % v)
                vars_[t].append(v)
            e, ec = self.int_expr(t, vars_, 3)
            if self.chance(0.3):
                # compound assignment and inc/dec
                v = self.pick(vars_[t])
                op = self.pick(["+=", "-=", "*=", "/=", "%=", "<<=", ">>=", "&=", "|=", "^=", "&^="])
                if op in ("<<=", ">>="):
                    rhs = self.any_int_var(vars_)
                elif op in ("/=", "%="):
                    rhs = self.divisor(t, e, ec)
                else:
                    rhs = e
                body.append(self.tryline("a%d" % i, ["%s %s %s" % (v, op, rhs), "%s%s" % (v, self.pick(["++", "--"])),
                                                     "println(%s)" % v]))
            else:
                body.append(self.tryline("a%d" % i, "println(%s)" % e))
            if self.chance(0.3):
                a, b = self.int_expr(t, vars_, 1)[0], self.int_expr(t, vars_, 1)[0]
                body.append(self.tryline("c%d" % i, "println(%s < %s, %s <= %s, %s == %s, %s != %s)" % (a, b, a, b, a, b, a, b)))
        self.test(body)

    def t_floats(self):
        body = []
        types = ["float64", "float32"] + self.r.sample(INT_NAMES, 2)
        vars_ = self.gen_vars(body, types)
        self.need.add("fb")
        for i in range(self.r.randint(3, 7)):
            t = self.pick(FLOATS)
            e, _ = self.float_expr(t, vars_, 3)
            body.append(self.tryline("f%d" % i, ["x := %s" % e, "println(x, %sfb(float64(x)))" % NS]))
            if self.chance(0.4):
                a, b = self.float_expr(t, vars_, 1)[0], self.float_expr(t, vars_, 1)[0]
                body.append(self.tryline("fc%d" % i, "println(%s < %s, %s == %s, %s >= %s)" % (a, b, a, b, a, b)))
        # NaN and infinities, negative zero
        z = self.name("z")
        body += L("var %s float64" % z,
                  "println(%s/%s != %s/%s, 1/%s, -1/%s, %sfb(-%s), %sfb(0*-1/(%s+1)))" % (z, z, z, z, z, z, NS, z, NS, z))
        self.test(body)

    # ------------------------------------------------------------ constants

    def const_expr(self, depth, kind):
        """(text, kind, value) of an untyped constant expression; kind 'int',
        'rune' or 'float'. None when no valid expression was made."""
        r = self.r
        if depth <= 0 or self.chance(0.3):
            if kind == "float":
                if self.chance(0.5):
                    a, b = r.randint(-999, 999), r.randint(1, 999)
                    return "%d.%03d" % (a, b) if a >= 0 else "(%d.%03d)" % (a, b), "float", Fraction(a) - Fraction(b, 1000) if a < 0 else Fraction(a) + Fraction(b, 1000)
                m, e = r.randint(1, 999), r.randint(-30, 30)
                return "%de%d" % (m, e), "float", Fraction(m) * (Fraction(10) ** e)
            if kind == "rune":
                c = self.pick(["a", "z", "0", "\u00e9", "\u4e16"])
                return "'%s'" % c, "rune", ord(c)
            v = self.pick([0, 1, 2, 3, 7, 10, 100, 127, 128, 255, 256, 1 << 31, 1 << 32, 1 << 63, (1 << 64) - 1,
                           r.randint(-1000, 1000), r.randint(0, 1 << 70)])
            return (str(v) if v >= 0 else "(%d)" % v), "int", v
        op = self.pick(["+", "-", "*", "/", "%", "<<", ">>", "&", "|", "^", "&^"] if kind != "float" else ["+", "-", "*", "/"])
        a = self.const_expr(depth - 1, kind)
        if op in ("<<", ">>"):
            cnt = r.randint(0, 70)
            b = (str(cnt), "int", cnt)
        else:
            b = self.const_expr(depth - 1, self.pick([kind, "int"]))
        if a is None or b is None:
            return None
        k = "float" if "float" in (a[1], b[1]) else ("rune" if "rune" in (a[1], b[1]) else "int")
        x, y = a[2], b[2]
        if op in "/%" and y == 0:
            return None
        if k == "float":
            x, y = Fraction(x), Fraction(y)
            v = {"+": x + y, "-": x - y, "*": x * y, "/": x / y if y else None}.get(op)
            if v is None or abs(v) > Fraction(10) ** 300 or (v != 0 and abs(v) < Fraction(1, 10 ** 300)):
                return None
            if v.denominator > (1 << 300):
                return None
        else:
            if op in ("<<", ">>") and (a[1] == "float"):
                return None
            if op == "+": v = x + y
            elif op == "-": v = x - y
            elif op == "*": v = x * y
            elif op == "/": v = abs(x) // abs(y) * (1 if (x < 0) == (y < 0) else -1)
            elif op == "%": v = x - y * (abs(x) // abs(y) * (1 if (x < 0) == (y < 0) else -1))
            elif op == "<<": v = x << y
            elif op == ">>": v = x >> y
            elif op == "&": v = x & y
            elif op == "|": v = x | y
            elif op == "^": v = x ^ y
            else: v = x & ~y
            if abs(v) > (1 << 200):
                return None
        return "(%s %s %s)" % (a[0], op, b[0]), k, v

    def t_consts(self):
        body = []
        decls = []
        self.need.add("fb")
        for i in range(self.r.randint(3, 8)):
            kind = self.pick(["int", "int", "float", "rune"])
            ce = None
            while ce is None:
                ce = self.const_expr(3, kind)
            text, k, v = ce
            c = self.name("c")
            decls.append(Node("const %s%s = %s" % (NS, c, text)))
            outs = []
            if k == "float":
                if abs(v) < Fraction(17976931348623157, 10 ** 16) * 10 ** 308:
                    outs += ["%s%s" % (NS, c), "%sfb(%s%s)" % (NS, NS, c)]
                if abs(v) < 3.4e38:
                    outs.append("float32(%s%s)" % (NS, c))
                if v.denominator == 1:
                    for t in self.r.sample(INT_NAMES, 3):
                        if fits(t, int(v)):
                            outs.append("%s(%s%s)" % (t, NS, c))
            else:
                if fits("rune" if k == "rune" else "int", v):
                    outs.append("%s%s" % (NS, c))
                for t in self.r.sample(INT_NAMES, 4):
                    if fits(t, v):
                        outs.append("%s(%s%s)" % (t, NS, c))
                if abs(v) < 1 << 100:
                    outs.append("float64(%s%s)" % (NS, c))
                    outs.append("%sfb(%s%s)" % (NS, NS, c))
                # typed constant arithmetic, each step in range
                t = self.pick(INT_NAMES)
                if fits(t, v):
                    d = self.name("d")
                    decls.append(Node("const %s%s %s = %s%s" % (NS, d, t, NS, c)))
                    m = self.r.randint(-3, 3)
                    if fits(t, m) and fits(t, v * m) and fits(t, v * m + 1):
                        outs.append("%s%s*%d + 1" % (NS, d, m) if m >= 0 else "%s%s*(%d) + 1" % (NS, d, m))
                    if v != 0 and fits(t, 1000 // abs(v)):
                        outs.append("%s%s / %s%s" % (NS, d, NS, d))
                        outs.append("-7 %% %s%s" % (NS, d) if fits(t, -7) else "7 %% %s%s" % (NS, d))
            if outs:
                body.append("println(%s)" % ", ".join(outs))
        # The default type of an untyped constant in a variable declaration.
        body += L("x := 1 << 10", "y := 'a' + 1", "z := 1.5 + 1", "println(x, y, z)")
        self.test(body, decls)

    # ------------------------------------------------------------ conversions

    def t_convert(self):
        body = []
        types = self.r.sample(INT_NAMES, 3) + list(FLOATS)
        vars_ = self.gen_vars(body, types, k=2)
        self.need.add("fb")
        for i in range(self.r.randint(3, 8)):
            src = self.pick(types)
            dst = self.pick(INT_NAMES + list(FLOATS))
            v = self.pick(vars_[src])
            if src in FLOATS and dst in INTS:
                self.need_f2i.add(dst)
                body.append("println(%sf2i_%s(float64(%s)))" % (NS, dst, v))
            elif dst in FLOATS:
                body.append("println(%s(%s), %sfb(float64(%s(%s))))" % (dst, v, NS, dst, v))
            else:
                body.append("println(%s(%s), %s(%s(%s)))" % (dst, v, src, dst, v))
        # strings, runes, bytes
        r = self.name("r")
        vals = [0x41, 0xe9, 0x4e16, 0xd800, 0xdfff, 0x10ffff, 0x110000, -1, 0x1f600, 0x7f, 0x80]
        body.append("%s := []int32{%s}" % (r, ", ".join(str(self.pick(vals)) for _ in range(4))))
        body.append(B("for _, c := range %s {" % r, "println(string(c), len(string(c)), []byte(string(c))[0])"))
        body.append("println(string(%s), len(string(%s)))" % (r, r))
        s = self.name("s")
        body.append("%s := %s" % (s, self.strlit()))
        body.append("println(len([]rune(%s)), len([]byte(%s)), string([]rune(%s)) == %s, string([]byte(%s)) == %s)" % (s, s, s, s, s, s))
        body.append(B("for i, c := range []rune(%s) {" % s, "println(i, c)"))
        b = self.name("b")
        body.append("%s := []byte(%s)" % (b, s))
        body.append(B("if len(%s) > 0 {" % b, "%s[0] = 'X'" % b))
        body.append("println(string(%s), %s)" % (b, s))
        it = self.pick(["uint8", "int16", "uint32", "int64", "int"])
        iv = self.pick([65, 0xe9, 0x4e16, 0xd800, 0x110000, 300])
        if fits(it, iv):
            body.append("var %s_i %s = %d" % (s, it, iv))
            body.append("println(string(rune(%s_i)), byte(%s_i), rune(%s_i))" % (s, s, s))
        # defined types
        self.test(body)

    def strlit(self):
        parts = self.r.sample(["a", "bc", "\\xff", "\\xe4\\xb8", "\\u4e16", "\\U0001F600", "\\x80", "\\xed\\xa0\\x80",
                               "é", "z", "\\t", "\\\\", "\\x00", "\\xc0\\xaf", "\\xf4\\x90\\x80\\x80", "ab"],
                              self.r.randint(0, 5))
        return '"%s"' % "".join(parts)

    # ------------------------------------------------------------ strings

    def t_strings(self):
        body = []
        ss = []
        for _ in range(3):
            s = self.name("s")
            body.append("%s := %s" % (s, self.strlit()))
            ss.append(s)
        body.append("_, _, _ = %s" % ", ".join(ss))
        for i in range(self.r.randint(3, 7)):
            s = self.pick(ss)
            c = self.r.random()
            if c < 0.2:
                body.append(B("for i, r := range %s {" % s, "println(i, r)"))
            elif c < 0.3:
                body.append(B("for i := range %s {" % s, "print(i, \" \")"))
                body.append("println()")
            elif c < 0.5:
                j, k = self.r.randint(0, 6), self.r.randint(0, 8)
                body.append(self.tryline("s%d" % i, ["j, k := %d, %d" % (j, k), "x := %s[j:k]" % s, "n := len(%s[j:])" % s,
                                                     "println(x, n, %s[:j] + %s[j:] == %s)" % (s, s, s)]))
            elif c < 0.65:
                j = self.r.randint(0, 6)
                body.append(self.tryline("i%d" % i, ["j := %d" % j, "x := %s[j]" % s, "println(x, %s[j:][0])" % s]))
            elif c < 0.8:
                a, b = self.pick(ss), self.pick(ss)
                body.append("println(%s < %s, %s <= %s, %s == %s, %s > %s, %s + %s)" % (a, b, a, b, a, b, a, b, a, b))
            else:
                t = self.name("t")
                body += L("%s := %s" % (t, s), "%s += %s" % (t, self.pick(ss)), "%s = %s[len(%s)/2:]" % (t, t, t),
                          "println(%s, len(%s))" % (t, t))
        body.append("const k = %s" % self.strlit())
        body.append("println(len(k), k[0:len(k)/2])" if self.chance(0.5) else "println(k)")
        self.test(body)

    # ------------------------------------------------------------ slices and arrays

    def t_slices(self):
        body = []
        et = self.pick(["int", "uint8", "string", "int64"])
        def ev(i):
            return ('"e%d"' % i) if et == "string" else str(i)
        n, c = self.r.randint(0, 4), self.r.randint(4, 8)
        a = self.name("a")
        body += L("%s := make([]%s, %d, %d)" % (a, et, n, c),
                  "b := append(%s, %s)" % (a, ev(10)),
                  "d := append(%s, %s)" % (a, ev(20)),
                  "println(len(b), cap(b), len(d), b[%d] == d[%d])" % (n, n),
                  "b[0] = %s" % ev(5),
                  "println(%s[:cap(%s)][0] == b[0], d[0] == b[0])" % (a, a))
        body += L("var ns []%s" % et, "es := []%s{}" % et,
                  "println(ns == nil, es == nil, len(ns), len(es), cap(ns))",
                  "ns = append(ns, es...)", "println(ns == nil)",
                  "println(len(%s[:0]), %s[:0] == nil)" % (a, a))
        i, j, k = sorted(self.r.randint(0, 9) for _ in range(3))
        body.append(self.tryline("three", ["i, j, k := %d, %d, %d" % (i, j, k), "s := %s[i:j:k]" % a,
                                           "println(len(s), cap(s))", "s = append(s, %s)" % ev(7),
                                           "println(len(s), %s[:cap(%s)][j] == s[len(s)-1])" % (a, a) if j < k else "_ = s"]))
        # copy, overlapping
        body += L("x := []int{0, 1, 2, 3, 4, 5, 6, 7}",
                  "n := copy(x[%d:], x[%d:%d])" % (self.r.randint(0, 7), self.r.randint(0, 4), self.r.randint(4, 8)),
                  "println(n, x[0], x[1], x[2], x[3], x[4], x[5], x[6], x[7])",
                  "bs := make([]byte, 3)",
                  "n = copy(bs, %s)" % self.strlit(),
                  "println(n, string(bs[:n]))")
        # index out of range (non-negative indices)
        idx = self.r.randint(0, 10)
        body.append(self.tryline("idx", ["i := %d" % idx, "println(x[i])"]))
        body.append(self.tryline("sl", ["i := %d" % self.r.randint(0, 12), "n := len(x[:i])", "println(n, len(x[i:]))"]))
        body.append(self.tryline("sl2", ["i, j := %d, %d" % (self.r.randint(0, 9), self.r.randint(0, 9)), "println(len(x[i:j]))"]))
        body.append(self.tryline("mk", ["n := %d" % self.pick([0, 3, -1, 100]), "s := make([]int, n)", "println(len(s))"]))
        # a multi-dimensional slice
        body += L("g := make([][]int, 3)",
                  B("for i := range g {", "g[i] = make([]int, i+1)", B("for j := range g[i] {", "g[i][j] = i * j")),
                  "println(len(g[2]), g[2][2], g[1][0])")
        self.test(body)

    def t_arrays(self):
        body = []
        n = self.r.randint(1, 5)
        et = self.pick(["int", "string", "float64", "[2]int8", "struct{ x int; y string }"])
        def ev(i):
            return {"int": str(i), "string": '"s%d"' % i, "float64": "%d.5" % i, "[2]int8": "[2]int8{%d, %d}" % (i, -i),
                    "struct{ x int; y string }": 'struct{ x int; y string }{%d, "y%d"}' % (i, i)}[et]
        body += L("a := [%d]%s{%s}" % (n, et, ", ".join(ev(i) for i in range(n))),
                  "b := a",
                  "b[%d] = %s" % (self.r.randint(0, n - 1), ev(9)),
                  "println(a == b, a != b, len(a))",
                  "c := a",
                  "println(a == c)",
                  "p := &a", "p[0] = %s" % ev(7), "println(a == c, (*p)[0] == %s)" % ev(7),
                  "f := func(x [%d]%s) [%d]%s { x[0] = %s; return x }" % (n, et, n, et, ev(3)),
                  "d := f(a)", "println(d == a, d[0] == %s, a[0] == %s)" % (ev(3), ev(3)),
                  B("for i, v := range a {", "a[%d] = %s" % (n - 1, ev(8)), "println(i, v == %s)" % ev(8)),
                  "m := map[[%d]%s]int{a: 1, b: 2}" % (n, et), "m[c]++", "println(len(m), m[a], m[b], m[c])",
                  "var z [%d]%s" % (n, et), "println(z == [%d]%s{})" % (n, et),
                  "arr2 := [...]int{5: 1, 2, 1: 7}", "println(len(arr2), arr2[6], arr2[1])")
        body.append(self.tryline("aidx", ["i := %d" % self.r.randint(0, n + 1), "println(a[i] == %s)" % ev(0)]))
        self.test(body)

    # ------------------------------------------------------------ maps

    def t_maps(self):
        body = []
        kt = self.pick(["int", "string", "int8", "uint64"])
        self.need.add("sortints" if kt != "string" else "sortstrs")
        def kv(i):
            if kt == "string":
                return '"k%d"' % i
            lo, hi = irange(kt)
            return str(max(lo, min(hi, i)))
        keys = [self.r.randint(-5, 20) for _ in range(self.r.randint(0, 8))]
        body.append("m := map[%s]int{}" % kt)
        for i, k in enumerate(keys):
            body.append("m[%s] = %d" % (kv(k), i))
        for k in self.r.sample(range(-5, 20), 3):
            body.append("delete(m, %s)" % kv(k))
        k = kv(self.r.randint(-5, 20))
        body += L("v, ok := m[%s]" % k, "println(v, ok, len(m))")
        body.append("m[%s] += 5" % kv(self.r.randint(-5, 20)))
        body.append("m[%s]++" % kv(self.r.randint(-5, 20)))
        sort = "sortstrs" if kt == "string" else "sortints"
        st = "string" if kt == "string" else "int"
        conv = "k" if kt == "string" else "int(k)"
        body += L("var ks []%s" % st,
                  B("for k := range m {", "ks = append(ks, %s)" % conv),
                  "%s%s(ks)" % (NS, sort),
                  B("for _, k := range ks {", "print(k, \"=\", m[%s], \" \")" % ("k" if kt == "string" else "%s(k)" % kt)),
                  "println()")
        body += L("var nm map[%s]int" % kt, "println(nm == nil, len(nm), nm[%s])" % kv(1),
                  B("for range nm {", "println(\"never\")"),
                  "delete(nm, %s)" % kv(2))
        body.append(self.tryline("nilmap", "nm[%s] = 1" % kv(3)))
        # map of slices, struct keys, interface keys
        body += L("type K struct{ a int; b string }",
                  "mk := map[K][]int{}",
                  "mk[K{1, \"x\"}] = append(mk[K{1, \"x\"}], 1)",
                  "mk[K{1, \"x\"}] = append(mk[K{1, \"x\"}], 2)",
                  "println(len(mk), len(mk[K{1, \"x\"}]), len(mk[K{2, \"x\"}]))",
                  "mi := map[interface{}]int{1: 1, \"1\": 2, int8(1): 3, 1.0: 4}",
                  "println(len(mi), mi[1], mi[\"1\"], mi[int8(1)], mi[float64(1)])")
        body.append(self.tryline("unhashable", ["var k interface{} = []int{1}", "mi[k] = 5"]))
        self.test(body)

    # ------------------------------------------------------------ structs, methods, interfaces

    def t_structs(self):
        n = self.name("S")
        e = self.name("E")
        decls = [
            B("type %s%s struct {" % (NS, e), "a int", "b string"),
            Node("func (x %s%s) Get() int { return x.a }" % (NS, e)),
            Node("func (x *%s%s) Set(v int) { x.a = v }" % (NS, e)),
            B("type %s%s struct {" % (NS, n), "%s%s" % (NS, e), "c float64", "_ int", "d [2]int", "_ string"),
        ]
        body = L("var s %s%s" % (NS, n),
                 "s.a = %d" % self.r.randint(-9, 9),
                 "s.Set(s.Get() + %d)" % self.r.randint(-9, 9),
                 "println(s.a, s.%s%s.a, s.Get(), s.b == \"\")" % (NS, e),
                 "t := s", "t.Set(100)", "println(s.a, t.a)",
                 "p := &s", "p.Set(%d)" % self.r.randint(0, 50), "println(s.a, p.Get())",
                 "e1 := %s%s{1, \"x\"}" % (NS, e), "e2 := %s%s{a: 1, b: \"x\"}" % (NS, e),
                 "println(e1 == e2, e1 != %s%s{})" % (NS, e),
                 "u := %s%s{%s%s: e1, c: 2.5}" % (NS, n, NS, e),
                 "println(u.a, u.b, u.c, u.d[1])",
                 "type P struct{ x, y int }", "pp := []P{{1, 2}, {y: 3}}", "println(pp[1].x, pp[1].y, pp[0] == P{1, 2})",
                 "var ps *P", )
        body.append(self.tryline("nilptr", "println(ps.x)"))
        body.append(self.tryline("nilmeth", ["var q *%s%s" % (NS, e), "println(q.Get())"]))
        body += L("anon := struct{ a, b int }{1, 2}", "var anon2 struct{ a, b int } = anon", "println(anon == anon2)")
        self.test(body, decls)

    def t_iface(self):
        i, a, b = self.name("I"), self.name("A"), self.name("B")
        decls = [
            B("type %s%s interface {" % (NS, i), "M() int"),
            Node("type %s%s int" % (NS, a)),
            Node("func (x %s%s) M() int { return int(x) * 2 }" % (NS, a)),
            Node("type %s%s struct{ v []int }" % (NS, b)),
            Node("func (x *%s%s) M() int { return len(x.v) }" % (NS, b)),
            Node("type %s%sE struct{ msg string }" % (NS, i)),
            Node("func (e %s%sE) Error() string { return \"E:\" + e.msg }" % (NS, i)),
        ]
        vals = ['%s%s(%d)' % (NS, a, self.r.randint(-5, 5)), '&%s%s{[]int{1, 2}}' % (NS, b), "nil", "3", '"str"',
                "int8(4)", "[]int{1}", "%s%sE{\"m\"}" % (NS, i), "2.5", "true", "[2]int{1, 2}", "'x'", "uint(9)"]
        chosen = [self.pick(vals) for _ in range(self.r.randint(3, 7))]
        body = ["xs := []interface{}{%s}" % ", ".join(chosen)]
        cases = self.r.sample([
            ("case nil:", 'println("nil")'),
            ("case int, int8:", 'println("int or int8")'),
            ("case int:", 'println("int", v)'),
            ("case string:", 'println("string", v, len(v))'),
            ("case %s%s:" % (NS, i), 'println("I", v.M())'),
            ("case error:", 'println("error", v.Error())'),
            ("case %s%s:" % (NS, a), 'println("A", v)'),
            ("case *%s%s:" % (NS, b), 'println("*B", len(v.v))'),
            ("case []int:", 'println("slice", len(v))'),
            ("case float64, bool:", 'println("f or b")'),
            ("case [2]int:", 'println("arr", v[1])'),
            ("case rune:", 'println("rune", v)'),
        ], self.r.randint(3, 7))
        seen, uniq = set(), []
        for c in cases:
            ts = set(x.strip() for x in c[0][5:-1].split(","))
            if ts & seen:
                continue
            seen |= ts
            uniq.append(c)
        cases = uniq
        sw = B("switch v := x.(type) {", *[Node(c) for cs in cases for c in cs], "default:", "\t_ = v", "\tprintln(\"default\")")
        body.append(B("for _, x := range xs {", sw))
        body.append(B("for _, x := range xs {",
                      "_, isI := x.(%s%s)" % (NS, i),
                      "n, isInt := x.(int)",
                      "println(isI, n, isInt, x == nil)"))
        j, k = self.r.randint(0, len(chosen) - 1), self.r.randint(0, len(chosen) - 1)
        body.append(self.tryline("eq", "println(xs[%d] == xs[%d])" % (j, k)))
        body.append(self.tryline("assert", "println(xs[%d].(int))" % j))
        body.append(self.tryline("assert2", "println(xs[%d].(%s%s).M())" % (j, NS, i)))
        body += L("var ii %s%s = %s%s(3)" % (NS, i, NS, a), "var jj %s%s = &%s%s{}" % (NS, i, NS, b),
                  "println(ii.M(), jj.M(), ii == %s%s(3), ii != jj)" % (NS, a),
                  "var ee error = %s%sE{\"z\"}" % (NS, i), "println(ee.Error(), ee == %s%sE{\"z\"})" % (NS, i),
                  "var ne error", "println(ne == nil)")
        body.append(self.tryline("nilcall", "println(ne.Error())"))
        if self.chance(0.3):
            body.append(self.tryline("epanic", "panic(%s%sE{\"boom\"})" % (NS, i)))
        self.test(body, decls)

    def t_methods(self):
        t = self.name("T")
        decls = [Node("type %s%s struct{ n int }" % (NS, t)),
                 Node("func (x %s%s) Val(k int) int { return x.n*10 + k }" % (NS, t)),
                 Node("func (x *%s%s) Inc() { x.n++ }" % (NS, t))]
        body = L("v := %s%s{%d}" % (NS, t, self.r.randint(0, 9)),
                 "f := v.Val", "g := v.Inc",
                 "v.n = 5", "println(f(1), v.n)",
                 "g()", "println(v.n, f(2))",
                 "h := %s%s.Val" % (NS, t), "println(h(v, 3))",
                 "k := (*%s%s).Inc" % (NS, t), "k(&v)", "println(v.n)",
                 "pv := &v", "pf := pv.Val", "pv.n = 50", "println(pf(4))",
                 "var iface interface{ Val(int) int } = v", "iv := iface.Val", "v.n = 70", "println(iv(5))",
                 "ie := interface{ Val(int) int }.Val", "println(ie(v, 6))",
                 "fs := []func(int) int{v.Val, pv.Val}",
                 "v.n = 1", "println(fs[0](0), fs[1](0))")
        body.append(self.tryline("nilmv", ["var np *%s%s" % (NS, t), "m := np.Inc", "println(\"bound\")", "m()"]))
        self.test(body, decls)

    # ------------------------------------------------------------ closures

    def t_closures(self):
        body = L("x := %d" % self.r.randint(0, 9),
                 "inc := func() int { x++; return x }",
                 "println(inc(), inc(), x)",
                 "x = 100", "println(inc())",
                 "mk := func(s int) func() int { return func() int { s += 2; return s } }",
                 "a, b := mk(1), mk(10)", "println(a(), a(), b(), a())",
                 "var fib func(int) int",
                 "fib = func(n int) int { if n < 2 { return n }; return fib(n-1) + fib(n-2) }",
                 "println(fib(%d))" % self.r.randint(0, 15),
                 "sum := 0",
                 B("for i := 0; i < %d; i++ {" % self.r.randint(0, 5), "f := func() { sum += i }", "f()"),
                 "println(sum)",
                 B("for _, v := range []string{\"a\", \"b\"} {", "func() { println(v) }()"),
                 "acc := []int{}", "add := func(v ...int) { acc = append(acc, v...) }",
                 "add()", "add(1, 2)", "add([]int{3, 4}...)", "println(len(acc), acc[len(acc)-1])",
                 "var named func() (r int)",
                 "named = func() (r int) { defer func() { r *= 2 }(); r = 21; return }",
                 "println(named())")
        self.test(body)

    # ------------------------------------------------------------ defer, panic, recover

    def t_defer(self):
        f = self.name("df")
        g = self.name("dg")
        h = self.name("dh")
        k = self.r.randint(1, 5)
        decls = [
            B("func %s%s(n int) (r int) {" % (NS, f),
              "defer func() {", "\tif e := recover(); e != nil {", "\t\tr = -1", "\t\t%sreport(e)" % NS, "\t}", "}()",
              B("for i := 0; i < n; i++ {", "defer func(j int) { r += j; print(\"d\", j, \" \") }(i)"),
              "if n == %d {" % k, "\tpanic(\"n is %d\")" % k, "}",
              "return n * 10"),
            B("func %s%s() {" % (NS, g),
              "defer func() { println(\"outer\", recover() != nil) }()",
              "defer func() { panic(\"second\") }()",
              "panic(\"first\")"),
            B("func %s%s() (s string) {" % (NS, h),
              "defer func() { s += \"|\" + %shelp() }()" % NS,
              "defer func() { s += \"x\" }()",
              "return \"r\""),
            Node("func %shelp() string { if recover() != nil { return \"recovered in helper\" }; return \"helper\" }" % NS),
        ]
        body = []
        for n in self.r.sample(range(0, 7), 3):
            body.append("println(%s%s(%d))" % (NS, f, n))
        body.append("%s%s()" % (NS, g))
        body.append("println(%s%s())" % (NS, h))
        body += L("x := 1", "defer println(\"deferred x\", x)", "x = 2")
        # run-time error texts
        errs = [
            ["var a []int", "i := 5", "_ = a[i]"],
            ["a := make([]int, 3)", "i := 3", "a[i] = 1"],
            ["a := make([]int, 3, 5)", "j := 6", "_ = a[:j]"],
            ["a := make([]int, 3, 5)", "i, j := 3, 2", "_ = a[i:j]"],
            ["s := \"abc\"", "j := 4", "_ = s[:j]"],
            ["s := \"abc\"", "i := 3", "_ = s[i]"],
            ["var m map[string]int", "m[\"a\"] = 1"],
            ["var p *struct{ x int }", "p.x = 1"],
            ["x, y := 1, 0", "_ = x / y"],
            ["x, y := int8(-128), int8(0)", "_ = x % y"],
            ["var i interface{} = \"s\"", "_ = i.(int)"],
            ["var i interface{}", "_ = i.(int)"],
            ["var i interface{} = 1", "_ = i.(interface{ M() })"],
            ["s := -1", "_ = 1 << s"],
            ["n := -1", "_ = make([]int, n)"],
            ["a := [3]int{}", "i := 7", "_ = a[i]"],
            ["var f func()", "f()"],
            ["panic(42)"],
            ["var e error", "panic(e)"],
            ["a := make([]int, 2)", "i, j, k := 0, 2, 1", "_ = a[i:j:k]"],
            ["x := int64(-1 << 63)", "y := int64(-1)", "println(x / y, x % y)"],
        ]
        for j, e in enumerate(self.r.sample(errs, self.r.randint(3, 8))):
            body.append(self.tryline("err%d" % j, e))
        self.suffix([decls, body], ["help"])
        self.test(body, decls)

    # ------------------------------------------------------------ generics

    def t_generics(self):
        num = self.name("Num")
        st = self.name("Stack")
        pr = self.name("Pair")
        decls = [
            B("type %s%s interface {" % (NS, num), "~int | ~int8 | ~int16 | ~int32 | ~int64 | ~uint | ~uint8 | ~uint16 | ~uint32 | ~uint64 | ~float32 | ~float64"),
            B("func %sSum[T %s%s](xs ...T) T {" % (NS, NS, num), "var s T", B("for _, x := range xs {", "s += x"), "return s"),
            B("func %sMax[T %s%s](a, b T) T {" % (NS, NS, num), "if a > b {", "\treturn a", "}", "return b"),
            B("func %sMap[T, U any](xs []T, f func(T) U) []U {" % NS, "r := make([]U, 0, len(xs))",
              B("for _, x := range xs {", "r = append(r, f(x))"), "return r"),
            B("func %sIndex[T comparable](xs []T, v T) int {" % NS, B("for i, x := range xs {", "if x == v {", "\treturn i", "}"), "return -1"),
            Node("type %s%s[T any] struct{ items []T }" % (NS, st)),
            Node("func (s *%s%s[T]) Push(v T) { s.items = append(s.items, v) }" % (NS, st)),
            B("func (s *%s%s[T]) Pop() (T, bool) {" % (NS, st), "var zero T",
              "if len(s.items) == 0 {", "\treturn zero, false", "}",
              "v := s.items[len(s.items)-1]", "s.items = s.items[:len(s.items)-1]", "return v, true"),
            B("type %s%s[K comparable, V any] struct {" % (NS, pr), "Key K", "Val V"),
            Node("func (p %s%s[K, V]) String() string { return \"pair\" }" % (NS, pr)),
            Node("type %sMyInt int8" % NS),
            B("func %sConv[T, U %s%s](x T) U {" % (NS, NS, num), "return U(x)"),
        ]
        t = self.pick(["int", "int8", "uint16", "float32", "float64", "%sMyInt" % NS, "uint64"])
        vals = [self.r.randint(-100, 120) for _ in range(self.r.randint(0, 5))]
        if t.startswith("u"):
            vals = [abs(v) for v in vals]
        lits = ", ".join(str(v) for v in vals)
        body = L("xs := []%s{%s}" % (t, lits),
                 "println(%sSum(xs...), %sSum[%s]())" % (NS, NS, t),
                 "println(%sMax(%s(3), 7), %sMax[float64](2.5, -1))" % (NS, t, NS),
                 "ss := %sMap(xs, func(x %s) string { return string(rune('a' + int(x)%%26 + 26)) })" % (NS, t) if "float" not in t else
                 "ss := %sMap(xs, func(x %s) string { return \"f\" })" % (NS, t),
                 "println(len(ss), %sIndex(ss, \"c\"), %sIndex([]string{\"a\", \"b\"}, \"b\"))" % (NS, NS),
                 "var s %s%s[%s]" % (NS, st, t),
                 B("for _, x := range xs {", "s.Push(x * 2)"),
                 B("for {", "v, ok := s.Pop()", "if !ok {", "\tbreak", "}", "print(v, \" \")"),
                 "println()",
                 "p := %s%s[string, %s]{\"k\", 1}" % (NS, pr, t),
                 "println(p.Key, p.Val, p.String(), p == %s%s[string, %s]{Key: \"k\", Val: 1})" % (NS, pr, t),
                 "println(%sConv[%s, int8](%s(%d)), %sConv[int, float32](%d))" % (NS, t, t, self.r.randint(0, 127), NS, self.r.randint(-1000, 1000)),
                 "var ps %s%s[*int]" % (NS, st), "ps.Push(nil)", "_, ok := ps.Pop()", "println(ok, len(ps.items))")
        self.suffix([decls, body], ["Sum", "Max", "Map", "Index", "Conv", "MyInt"])
        self.test(body, decls)

    # ------------------------------------------------------------ control flow

    def t_control(self):
        n = self.r.randint(2, 5)
        m = self.r.randint(2, 5)
        bi, bj = self.r.randint(0, n), self.r.randint(0, m)
        body = L("count := 0",
                 B("outer:", tail=""),
                 B("for i := 0; i < %d; i++ {" % n,
                   B("for j := 0; j < %d; j++ {" % m,
                     "if j == %d {" % bj, "\tcontinue outer", "}",
                     "if i == %d && j == %d {" % (bi, self.r.randint(0, m)), "\tbreak outer", "}",
                     "if (i+j)%%%d == 0 {" % self.r.randint(2, 4), "\tcontinue", "}",
                     "count += i*10 + j")),
                 "println(count)")
        body = [x for x in body if not (x.kids == [] and x.tail == "")]
        body.insert(1, Node("outer:"))
        v = self.r.randint(0, 6)
        body.append(B("switch x := %d; {" % v,
                      "case x < 2:", "\tprintln(\"small\")", "\tfallthrough",
                      "case x < 4:", "\tprintln(\"medium\")",
                      "case x == 4, x == 5:", "\tprintln(\"four or five\")", "\tfallthrough",
                      "default:", "\tprintln(\"default\")"))
        body.append(B("switch %d {" % self.r.randint(0, 5),
                      "case 0, 1:", "\tprintln(\"zero/one\")",
                      "case 2:", "\tprintln(\"two\")", "\tfallthrough",
                      "case 3:", "\tprintln(\"three\")",
                      "\tbreak",
                      "default:", "\tprintln(\"other\")"))
        g = self.r.randint(1, 6)
        body += L("k := 0")
        body.append(Node("loop:"))
        body += L("k++",
                  "if k < %d {" % g, "\tgoto loop", "}",
                  "println(\"k\", k)")
        body += L("total := 0")
        body.append(B("for i := range [5]int{} {",
                      "if i == %d {" % self.r.randint(0, 5), "\tgoto done", "}",
                      "total += i"))
        body.append(Node("done:"))
        body += L("println(\"total\", total)",
                  "w := 0",
                  B("for w < %d {" % self.r.randint(0, 20), "w += 3"),
                  "println(w)")
        body.append(B("sw:", tail=""))
        body = [x for x in body if not (x.kids == [] and x.tail == "")]
        body.append(Node("sw:"))
        body.append(B("switch {", "case true:",
                      B("\tfor {", "break sw"), "\tprintln(\"not reached\")"))
        body.append(Node("println(\"after sw\")"))
        self.test(body)

    # ------------------------------------------------------------ the program

    def program(self):
        self.need_f2i = set()
        kinds = [self.t_arith, self.t_arith, self.t_floats, self.t_consts, self.t_convert, self.t_strings,
                 self.t_slices, self.t_arrays, self.t_maps, self.t_structs, self.t_iface, self.t_methods,
                 self.t_closures, self.t_defer, self.t_generics, self.t_control]
        for _ in range(self.r.randint(2, 5)):
            self.pick(kinds)()
        main = [Node("%s%s()" % (NS, t)) for t in self.tests]
        end = self.r.random()
        if end < 0.1:
            main.append(Node("panic(\"the end\")"))
        elif end < 0.15:
            main.append(Node("var a []int"))
            main.append(Node("i := 3"))
            main.append(Node("println(a[i])"))
        elif end < 0.2:
            main.append(Node("panic(%d)" % self.r.randint(-5, 5)))
        decls = self.helpers() + self.f2i_helpers() + self.decls
        decls.append(Node("func %smain() {" % NS, main, "}", keep=True))
        return Program(decls)


def gostr(s):
    return '"%s"' % s.replace("\\", "\\\\").replace('"', '\\"')


def generate(seed, index):
    rng = random.Random("%d/%d" % (seed, index))
    return Gen(rng, index).program()


# ---------------------------------------------------------------- building with Go


class Builder:
    """Builds many programs into one binary with the Go toolchain."""

    def __init__(self, workdir):
        self.workdir = workdir

    def build(self, items, tag):
        """items: [(key, text-with-prefix, prefix)]. Returns (exe or None,
        {key: 'ok' | go's errors}). A program the compiler refuses is left
        out and the rest built again."""
        d = os.path.join(self.workdir, "b-" + tag)
        shutil.rmtree(d, ignore_errors=True)
        os.makedirs(d)
        verdict = {}
        live = list(items)
        for _ in range(4):
            for f in os.listdir(d):
                os.unlink(os.path.join(d, f))
            for i, (key, text, prefix) in enumerate(live):
                with open(os.path.join(d, "p%d.go" % i), "w", encoding="utf-8", errors="surrogateescape") as f:
                    f.write(text)
            disp = ["package main", "", "import \"os\"", "", "func main() {", "\tswitch os.Args[1] {"]
            for key, text, prefix in live:
                disp.append("\tcase %s:\n\t\t%smain()" % (gostr(prefix), prefix))
            disp += ["\t}", "}", ""]
            with open(os.path.join(d, "zz_dispatch.go"), "w") as f:
                f.write("\n".join(disp))
            exe = os.path.join(d, "prog")
            env = dict(os.environ, GO111MODULE="off", GOFLAGS="", CGO_ENABLED="0")
            files = ["p%d.go" % i for i in range(len(live))] + ["zz_dispatch.go"]
            r = subprocess.run(["go", "build", "-p", "1", "-gcflags=-e", "-o", exe] + files, cwd=d, env=env,
                               capture_output=True, text=True, errors="surrogateescape")
            if r.returncode == 0:
                for key, _, _ in live:
                    verdict[key] = "ok"
                return exe, verdict
            bad = {}
            for line in r.stderr.splitlines():
                m = re.match(r"^\.?/?p(\d+)\.go:\d+", line)
                if m:
                    bad.setdefault(int(m.group(1)), []).append(line)
            if not bad:
                # not any one program's fault
                for key, _, _ in live:
                    verdict[key] = "build failed: " + r.stderr.strip()[-300:]
                return None, verdict
            keep = []
            for i, it in enumerate(live):
                if i in bad:
                    verdict[it[0]] = "\n".join(bad[i])
                else:
                    keep.append(it)
            live = keep
            if not live:
                return None, verdict
        return None, verdict


def run_go(exe, prefix, timeout):
    try:
        r = subprocess.run([exe, prefix], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                           timeout=timeout)
    except subprocess.TimeoutExpired:
        return {"status": None, "output": ""}
    out = r.stdout.decode("utf-8", "surrogateescape").replace(prefix, "")
    return {"status": r.returncode, "output": go_testdir.normalize_go_output(out, r.returncode)}


def compare(want, got):
    """None when they agree, else (class, detail)."""
    st = got["status"]
    if want["status"] is None:
        return ("go-timeout", "the program Go built does not end")
    if st is None:
        return ("timeout", "no end in time")
    if st < 0:
        return ("crash", go_testdir.signal_name(st))
    if st == 1 and want["status"] != 1:
        return ("refused", go_testdir.firstline(got["output"]))
    if st != want["status"]:
        return ("status", "exit status %s, go %s; %s" % (st, want["status"],
                                                         go_testdir.first_difference(want["output"], got["output"])))
    if got["output"] != want["output"]:
        return ("output", go_testdir.first_difference(want["output"], got["output"]))
    return None


def signature(diff):
    cls, detail = diff
    d = re.sub(r"-?\d+", "N", detail)
    d = re.sub(r"^line N: ", "", d)
    return cls + ": " + d[:160]


# ---------------------------------------------------------------- the run


class Runner:
    def __init__(self, args):
        self.args = args
        self.tmp = tempfile.mkdtemp(prefix="genprog")
        self.builder = Builder(self.tmp)
        self.lock = threading.Lock()

    def interp(self, text, name):
        path = os.path.join(self.tmp, name)
        with open(path, "w", encoding="utf-8", errors="surrogateescape") as f:
            f.write(text)
        got = go_testdir.run_interp(self.args.interp, path, False, self.args.timeout)
        os.unlink(path)
        return got

    def check_refused(self, text, name):
        path = os.path.join(self.tmp, name)
        with open(path, "w", encoding="utf-8", errors="surrogateescape") as f:
            f.write(text)
        got = go_testdir.run_interp(self.args.interp, path, True, self.args.timeout)
        os.unlink(path)
        return got

    def judge_batch(self, pool, items, tag):
        """items: [(key, Program, dropped)] -> {key: None | diff | ('go-refused', errs)}"""
        return self.collect(self.start_batch(pool, items, tag))

    def start_batch(self, pool, items, tag):
        """Builds the batch and starts its runs in the pool."""
        prefixed = []
        for i, (key, prog, dropped) in enumerate(items):
            prefix = "zq%s_%d_" % (tag, i)
            prefixed.append((key, prog.text(prefix, dropped), prefix))
        exe, verdict = self.builder.build(prefixed, tag)
        started = []
        for key, text, prefix in prefixed:
            if verdict[key] != "ok":
                started.append((key, ("go-refused", verdict[key])))
            else:
                started.append((key, pool.submit(self.judge_one, exe, prefix, text, key, tag)))
        return started

    @staticmethod
    def collect(started):
        return {key: (f.result() if isinstance(f, concurrent.futures.Future) else f) for key, f in started}

    def judge_one(self, exe, prefix, text, key, tag):
        want = run_go(exe, prefix, self.args.go_timeout)
        plain = text.replace(prefix, "")
        got = self.interp(plain, "x%s_%s.go" % (tag, prefix))
        return compare(want, got)

    def go_output(self, prog, dropped):
        exe, verdict = self.builder.build([("k", prog.text("zqout_", dropped), "zqout_")], "out")
        if not exe:
            return None
        return run_go(exe, "zqout_", self.args.go_timeout)

    def reduce(self, pool, prog, diff, tag):
        """Deletes nodes while the same kind of difference stays."""
        cls = diff[0]
        want_sig = signature(diff) if self.args.strict_reduce else None
        dropped = set()
        rounds = 0
        offset = 0
        while rounds < self.args.reduce_rounds:
            rounds += 1
            cands = []

            def visible(n):
                if id(n) in dropped:
                    return
                if not n.keep:
                    cands.append(n)
                for k in n.kids or ():
                    visible(k)
            for d in prog.decls:
                visible(d)
            # larger nodes first
            cands.sort(key=lambda n: -sum(1 for _ in n.walk()))
            if offset >= len(cands):
                break
            cands = cands[offset:offset + self.args.reduce_width]
            items = [(i, prog, frozenset(dropped | {id(n)})) for i, n in enumerate(cands)]
            res = self.judge_batch(pool, items, "%sr%d" % (tag, rounds))
            good = [cands[i] for i in range(len(cands)) if self._keeps(res[i], cls, want_sig)]
            if not good:
                offset += self.args.reduce_width
                continue
            offset = 0
            # Each deletion keeps the difference alone; the longest run of
            # them that keeps it together is taken, all tried in one build.
            items = [(k, prog, frozenset(dropped | {id(n) for n in good[:k]})) for k in range(2, len(good) + 1)]
            res = self.judge_batch(pool, items, "%sr%dp" % (tag, rounds)) if items else {}
            best = max([k for k in res if self._keeps(res[k], cls, want_sig)], default=1)
            dropped |= {id(n) for n in good[:best]}
        return dropped

    @staticmethod
    def _keeps(res, cls, want_sig):
        if not res or res[0] == "go-refused":
            return False
        if want_sig:
            return signature(res) == want_sig
        return res[0] == cls


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("-n", "--count", type=int, default=1000, help="programs to run (default %(default)s)")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--start", type=int, default=0, help="index of the first program")
    ap.add_argument("--interp", default=os.path.join(REPO, "build", "tests", "tools", "gointerp_run", "gointerp_run"))
    ap.add_argument("-j", "--jobs", type=int, default=4, help="processes at once (default and most: 4)")
    ap.add_argument("--batch", type=int, default=100, help="programs Go builds into one binary")
    ap.add_argument("--timeout", type=float, default=10, help="seconds per interpreter run")
    ap.add_argument("--go-timeout", type=float, default=10, help="seconds per run of the program Go built")
    ap.add_argument("--reduce", type=int, default=10, help="kinds of difference to reduce (default %(default)s)")
    ap.add_argument("--reduce-rounds", type=int, default=30)
    ap.add_argument("--reduce-width", type=int, default=60, help="deletions tried at once")
    ap.add_argument("--strict-reduce", action="store_true", help="keep the first differing line's pattern while reducing")
    ap.add_argument("--out", default="gen-differences", help="where reduced programs go (default %(default)s)")
    ap.add_argument("--show", type=int, help="print program N and stop")
    ap.add_argument("--only", type=int, help="run only program N")
    ap.add_argument("--ignore", action="append", default=[], help="a regular expression: differences whose "
                    "signature matches are known and counted apart")
    args = ap.parse_args()
    args.jobs = max(1, min(args.jobs, 4))

    if args.show is not None:
        sys.stdout.write(generate(args.seed, args.show).text())
        return
    if not os.access(args.interp, os.X_OK):
        sys.exit("no driver at %s (build the tests first, or pass --interp)" % args.interp)
    args.interp = os.path.abspath(args.interp)
    indices = [args.only] if args.only is not None else list(range(args.start, args.start + args.count))

    runner = Runner(args)
    t0 = time.time()
    counts = {"agree": 0}
    kinds = {}  # signature -> [indices]
    refused_go = []
    first = {}  # signature -> (index, diff)
    known = {}
    # builds (one compiler at a time each) and program runs share the jobs
    nbuild = max(1, args.jobs // 2)
    pool = concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.jobs - nbuild))
    builds = concurrent.futures.ThreadPoolExecutor(max_workers=nbuild)
    batches = [indices[i:i + args.batch] for i in range(0, len(indices), args.batch)]
    done = 0
    try:
        def do_batch(bi, batch):
            items = [(ix, generate(args.seed, ix), frozenset()) for ix in batch]
            return runner.start_batch(pool, items, "b%d" % bi)
        futs = [builds.submit(do_batch, bi, b) for bi, b in enumerate(batches)]
        for fut in futs:
            res = runner.collect(fut.result())
            for ix in sorted(res):
                d = res[ix]
                done += 1
                if d is None:
                    counts["agree"] += 1
                    continue
                if d[0] == "go-refused":
                    refused_go.append((ix, d[1]))
                    continue
                sig = signature(d)
                if any(re.search(p, sig) for p in args.ignore):
                    known.setdefault(sig, []).append(ix)
                    continue
                counts[d[0]] = counts.get(d[0], 0) + 1
                kinds.setdefault(sig, []).append(ix)
                first.setdefault(sig, (ix, d))
            if sys.stderr.isatty():
                print("\r%d/%d, %d differ" % (done, len(indices), sum(len(v) for v in kinds.values())),
                      end="", file=sys.stderr, flush=True)
        if sys.stderr.isatty():
            print("\r", end="", file=sys.stderr)
        elapsed = time.time() - t0
        print("== %d programs, seed %d, indices %d..%d, %.0f s" % (len(indices), args.seed, indices[0], indices[-1], elapsed))
        print("  agree             %d" % counts["agree"])
        for c in sorted(counts):
            if c != "agree":
                print("  %-17s %d" % (c, counts[c]))
        print("  known             %d" % sum(len(v) for v in known.values()))
        print("  go refused        %d (the generator's fault)" % len(refused_go))
        for ix, e in refused_go[:5]:
            print("      program %d: %s" % (ix, firstline_of(e)))
        for sig in sorted(known):
            print("  known: %s: %d (first: program %d)" % (sig, len(known[sig]), known[sig][0]))
        print("== differences by kind: %d" % len(kinds))
        order = sorted(kinds, key=lambda s: first[s][0])
        for sig in order:
            print("  %s: %d (first: program %d)" % (sig, len(kinds[sig]), first[sig][0]))
        if order and args.reduce:
            os.makedirs(args.out, exist_ok=True)
            print("== reduced (in %s)" % args.out)
        for n, sig in enumerate(order[:args.reduce]):
            ix, d = first[sig]
            prog = generate(args.seed, ix)
            dropped = runner.reduce(pool, prog, d, "red%d" % n)
            text = prog.text("", frozenset(dropped))
            base = os.path.join(args.out, "seed%d_prog%d" % (args.seed, ix))
            with open(base + ".go", "w", encoding="utf-8", errors="surrogateescape") as f:
                f.write(text)
            w = runner.go_output(prog, frozenset(dropped))
            if w:
                with open(base + ".out", "w", encoding="utf-8", errors="surrogateescape") as f:
                    f.write(w["output"])
            got = runner.interp(text, "final.go")
            final = compare(w, got) if w else None
            print("  %s: %d lines, %s" % (base + ".go", text.count("\n"), final and "%s: %s" % final))
        print("== total time %.0f s" % (time.time() - t0))
    finally:
        pool.shutdown()
        builds.shutdown()
        shutil.rmtree(runner.tmp, ignore_errors=True)
    sys.exit(1 if kinds else 0)


def firstline_of(s):
    for l in s.splitlines():
        if l.strip():
            return l.strip()[:200]
    return ""


if __name__ == "__main__":
    main()
