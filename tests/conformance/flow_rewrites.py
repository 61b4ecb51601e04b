#!/usr/bin/env python3
"""Flow scripts whose values take detours, against the scripts as they were.

Usage:
  tests/conformance/flow_rewrites.py [--drovan PATH] [--seed S] [--count N] [--out DIR]

For each of N flow scripts that roundtrip.py generates from the seed (every
node constructor and its variants, script-defined node types, node files,
SQL files, changes through *BaseNode after construction), and for the
script that json2go writes from its document, a copy is made in which the
arguments of the node constructors, the constructors' results and the
returned list pass, at random, through one of the generic helpers below
before they are used: an interface and a type assertion, a map, a slice, an
array, a pointer to a pointer, a closure, a method, a method value, a generic
interface, a deferred assignment to a named result, a panic recovered in a
deferred call, a loop, a type switch, goto and a chain of function values.
None of them changes a value, so go2json must give the copy's document byte
for byte, the same notices, and the same failure when the script fails for
a reason of the flow (scripts that fail with a position in etl.go are left
out). A case that differs is kept in --out with both documents.

Needs a built drovan; not run by CI.
Example: tests/conformance/flow_rewrites.py --seed 41 --count 300
"""
import argparse
import importlib.util
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))

HELPERS = r'''

type viaBox[T any] struct{ v T }

func (b viaBox[T]) get() T   { return b.v }
func (b *viaBox[T]) pget() T { return b.v }

type viaGetter[T any] interface{ get() T }

func viaIface[T any](v T) T { var i any = v; return i.(T) }
func viaMap[T any](v T) T { m := map[string]T{"k": v}; return m["k"] }
func viaSlice[T any](v T) T { s := append([]T(nil), v, v); return s[len(s)-1] }
func viaDefer[T any](v T) (r T) { defer func() { r = v }(); return }
func viaPanic[T any](v T) (r T) {
	defer func() { r = recover().(T) }()
	panic(v)
}
func viaPtr[T any](v T) T { p := &v; pp := &p; return **pp }
func viaClosure[T any](v T) T { f := func() T { return v }; return f() }
func viaMethod[T any](v T) T { return viaBox[T]{v}.get() }
func viaMethodValue[T any](v T) T { b := &viaBox[T]{v}; g := b.pget; return g() }
func viaGetterIface[T any](v T) T { var g viaGetter[T] = viaBox[T]{v}; return g.get() }
func viaArray[T any](v T) T { a := [3]T{v, v, v}; return a[1] }
func viaVariadic[T any](vs ...T) T { return vs[len(vs)-1] }
func viaLoop[T any](v T) T {
	var r T
	for i := 0; i < 3; i++ {
		if i == 1 {
			r = v
			continue
		}
	}
	return r
}
func viaSwitch[T any](v T) T {
	switch x := any(v).(type) {
	case nil:
		return v
	case T:
		return x
	}
	return v
}
func viaGoto[T any](v T) (r T) {
	i := 0
again:
	if i < 2 {
		i++
		goto again
	}
	r = v
	return
}
func viaChainOfFuncs[T any](v T) T {
	fs := []func(T) T{viaIface[T], viaMap[T], viaDefer[T]}
	for _, f := range fs {
		v = f(v)
	}
	return v
}
'''
NAMES = re.findall(r"^func (via\w+)\[", HELPERS, re.M)


def split_args(s):
    """s: text inside a call's parentheses. Returns list of (start, end) of top-level args."""
    out, depth, i, start = [], 0, 0, 0
    while i < len(s):
        c = s[i]
        if c == '"':
            i += 1
            while s[i] != '"':
                i += 2 if s[i] == "\\" else 1
        elif c == "`":
            i = s.index("`", i + 1)
        elif c == "'":
            i += 1
            while s[i] != "'":
                i += 2 if s[i] == "\\" else 1
        elif c in "([{":
            depth += 1
        elif c in ")]}":
            depth -= 1
        elif c == "," and depth == 0:
            out.append((start, i))
            start = i + 1
        i += 1
    if s[start:].strip():
        out.append((start, len(s)))
    return out


def matching(s, i):
    """index of the paren closing the one at s[i]"""
    depth = 0
    j = i
    while j < len(s):
        c = s[j]
        if c == '"':
            j += 1
            while s[j] != '"':
                j += 2 if s[j] == "\\" else 1
        elif c == "`":
            j = s.index("`", j + 1)
        elif c == "'":
            j += 1
            while s[j] != "'":
                j += 2 if s[j] == "\\" else 1
        elif c in "([{":
            depth += 1
        elif c in ")]}":
            depth -= 1
            if depth == 0:
                return j
        j += 1
    raise ValueError("unbalanced")


UNTYPED = re.compile(r"^-?[0-9.][0-9a-fA-FxXoObBeE_.+-]*$|^nil$|^true$|^false$|^'")


def wrap(rng, e):
    return "%s(%s)" % (rng.choice(NAMES), e)


def constant(e):
    """Untyped constants and texts stay as they are: a helper would give them their default type."""
    return bool(UNTYPED.match(e)) or e.startswith(('"', "`", "{"))


def detour(rng, e, p):
    """e with its calls' arguments and its composite literals' elements rewritten, then maybe wrapped."""
    e = e.strip()
    m = re.match(r"^([\w.]+)\(", e)
    if m and matching(e, m.end() - 1) == len(e) - 1:
        inner = e[m.end():-1]
        e = "%s(%s)" % (m.group(1), ", ".join(detour(rng, inner[a:b], 0.3) for a, b in split_args(inner)))
    else:
        m = re.match(r"^(\[\][\w.*]+|[\w.]+)\{", e)
        if m and matching(e, m.end() - 1) == len(e) - 1:
            inner = e[m.end():-1]
            elts = []
            for a, b in split_args(inner):
                elt = inner[a:b].strip()
                kv = re.match(r"^(\w+):\s*(.*)$", elt, re.S)
                elts.append("%s: %s" % (kv.group(1), detour(rng, kv.group(2), 0.3)) if kv else detour(rng, elt, 0.3))
            e = "%s%s}" % (e[:m.end()], ", ".join(elts))
    if not constant(e) and rng.random() < p:
        e = wrap(rng, e)
    return e


def rewrite_stmt(rng, line):
    m = re.match(r"^(\s*)(\w+) := (.*\))\s*$", line, re.S)
    if m and re.match(r"^[\w.]+\(", m.group(3)):
        ind, var, call = m.groups()
        if matching(call, call.index("(")) == len(call) - 1:
            return "%s%s := %s\n" % (ind, var, detour(rng, call, 0.5))
        return line
    # A type assertion of a node, and a write through the pointer it gives:
    # a copy of the pointer reaches the same node.
    m = re.match(r"^(\s*)(\w+) := (\w+)\.\((\*\w+)\)\s*$", line)
    if m:
        ind, var, x, t = m.groups()
        return "%s%s := %s.(%s)\n" % (ind, var, wrap(rng, x) if rng.random() < 0.5 else x, t)
    m = re.match(r"^(\s*)(\w+)\.(\w+) = (.*)$", line, re.S)
    if m and rng.random() < 0.5:
        ind, x, field, value = m.groups()
        return "%s%s.%s = %s" % (ind, wrap(rng, x), field, value)
    m = re.match(r"^(\s*)return (\[\]Node\{.*\})\s*$", line, re.S)
    if m:
        return "%sreturn %s\n" % (m.group(1), detour(rng, m.group(2), 0.7))
    return line


def rewrite(rng, text):
    lines = text.splitlines(keepends=True)
    out, inside = [], False
    for l in lines:
        if l.startswith("func DefineETL() []Node {"):
            inside = True
        elif inside and l.startswith("}"):
            inside = False
        elif inside:
            try:
                l = rewrite_stmt(rng, l)
            except (ValueError, IndexError):
                pass
        out.append(l)
    return "".join(out) + HELPERS



def split_args(s):
    """s: text inside a call's parentheses. Returns list of (start, end) of top-level args."""
    out, depth, i, start = [], 0, 0, 0
    while i < len(s):
        c = s[i]
        if c == '"':
            i += 1
            while s[i] != '"':
                i += 2 if s[i] == "\\" else 1
        elif c == "`":
            i = s.index("`", i + 1)
        elif c == "'":
            i += 1
            while s[i] != "'":
                i += 2 if s[i] == "\\" else 1
        elif c in "([{":
            depth += 1
        elif c in ")]}":
            depth -= 1
        elif c == "," and depth == 0:
            out.append((start, i))
            start = i + 1
        i += 1
    if s[start:].strip():
        out.append((start, len(s)))
    return out


def matching(s, i):
    """index of the paren closing the one at s[i]"""
    depth = 0
    j = i
    while j < len(s):
        c = s[j]
        if c == '"':
            j += 1
            while s[j] != '"':
                j += 2 if s[j] == "\\" else 1
        elif c == "`":
            j = s.index("`", j + 1)
        elif c == "'":
            j += 1
            while s[j] != "'":
                j += 2 if s[j] == "\\" else 1
        elif c in "([{":
            depth += 1
        elif c in ")]}":
            depth -= 1
            if depth == 0:
                return j
        j += 1
    raise ValueError("unbalanced")


UNTYPED = re.compile(r"^-?[0-9.][0-9a-fA-FxXoObBeE_.+-]*$|^nil$|^true$|^false$|^'")


def wrap(rng, e):
    return "%s(%s)" % (rng.choice(NAMES), e)


def rewrite_stmt(rng, line):
    m = re.match(r"^(\s*)(\w+) := (\w+)\((.*)\)\s*$", line, re.S)
    if not m:
        m2 = re.match(r"^(\s*)return (\[\]Node\{)(.*)\}\s*$", line, re.S)
        if m2 and rng.random() < 0.7:
            ind, head, body = m2.groups()
            args = split_args(body)
            parts = [body[a:b].strip() for a, b in args]
            parts = [wrap(rng, p) if rng.random() < 0.5 else p for p in parts]
            return "%sreturn %s(%s%s})\n" % (ind, rng.choice(NAMES), head, ", ".join(parts))
        return line
    ind, var, fn, body = m.groups()
    # the whole call's own parentheses must close at the end
    if matching(line, line.index("(", len(ind) + len(var) + 4 + len(fn))) != len(line.rstrip()) - 1:
        return line
    args = split_args(body)
    parts = []
    for a, b in args:
        p = body[a:b].strip()
        if not UNTYPED.match(p) and not p.startswith('"') and not p.startswith("`") and rng.random() < 0.5:
            p = wrap(rng, p)
        parts.append(p)
    call = "%s(%s)" % (fn, ", ".join(parts))
    if rng.random() < 0.5:
        call = wrap(rng, call)
    return "%s%s := %s\n" % (ind, var, call)


def rewrite(rng, text):
    """The script with DefineETL's statements rewritten and the helpers appended."""
    lines = text.splitlines(keepends=True)
    out, inside = [], False
    for l in lines:
        if l.startswith("func DefineETL() []Node {"):
            inside = True
        elif inside and l.startswith("}"):
            inside = False
        elif inside:
            try:
                l = rewrite_stmt(rng, l)
            except (ValueError, IndexError):
                pass
        out.append(l)
    return "".join(out) + HELPERS



def go2json(drovan, d, timeout):
    p = subprocess.run([drovan, "go2json", "--script-dir", d], capture_output=True, timeout=timeout)
    return p.returncode, p.stdout, p.stderr


def json2go(drovan, doc, d, timeout):
    src = os.path.join(os.path.dirname(d), "document.json")
    with open(src, "wb") as fh:
        fh.write(doc)
    p = subprocess.run([drovan, "json2go", "--input", src, "--output-dir", d], capture_output=True, timeout=timeout)
    return p.returncode


def compare(args, d, rng, name, k):
    """go2json of the script directory d against go2json of its rewritten copy; a difference is kept."""
    # The copy is taken first: a run may add inputs to meta.json, and says so.
    copy = os.path.join(os.path.dirname(d), "rewritten", os.path.basename(d))
    shutil.copytree(d, copy)
    rc, out, err = go2json(args.drovan, d, args.timeout)
    if rc != 0 and b"etl.go:" in err:
        return "skipped", rc, out
    with open(os.path.join(d, "etl.go"), encoding="utf-8", errors="surrogateescape") as fh:
        text = fh.read()
    with open(os.path.join(copy, "etl.go"), "w", encoding="utf-8", errors="surrogateescape") as fh:
        fh.write(rewrite(rng, text))
    rc2, out2, err2 = go2json(args.drovan, copy, args.timeout)
    if (rc2, out2, err2) == (rc, out, err):
        return "same", rc, out
    dest = os.path.join(args.out, "%s-%d" % (name, k))
    shutil.rmtree(dest, ignore_errors=True)
    shutil.copytree(os.path.dirname(d), dest)
    for suffix, (o, e, c) in (("original", (out, err, rc)), ("rewritten", (out2, err2, rc2))):
        with open(os.path.join(dest, suffix + ".out"), "wb") as fh:
            fh.write(o + b"\n--- stderr\n" + e + b"\n--- exit %d\n" % c)
    return "differ", rc, out


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--drovan", default=os.path.join(ROOT, "build", "src", "cmd", "drovan", "drovan"))
    ap.add_argument("--seed", default="1")
    ap.add_argument("--count", type=int, default=200)
    ap.add_argument("--out", default="flow-rewrite-failures")
    ap.add_argument("--timeout", type=float, default=60)
    args = ap.parse_args()
    args.drovan = os.path.abspath(args.drovan)
    spec = importlib.util.spec_from_file_location("roundtrip", os.path.join(HERE, "roundtrip.py"))
    roundtrip = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(roundtrip)
    counts = {"same": 0, "differ": 0, "skipped": 0}
    for k in range(args.count):
        rng = random.Random("%s/%d" % (args.seed, k))
        work = tempfile.mkdtemp(prefix="drovan-rewrite.")
        try:
            # The document's name is the directory's, the same for both.
            case = os.path.join(work, "generated", "flow")
            roundtrip.write_case(roundtrip.Gen(args.seed, k).build(), case)
            verdict, rc, doc = compare(args, case, rng, "generated", k)
            counts[verdict] += 1
            if verdict == "differ":
                print("case %d: the rewritten script gives another result (in %s)" % (k, args.out), flush=True)
            if rc == 0:
                imported = os.path.join(work, "imported", "flow")
                os.makedirs(imported)
                if json2go(args.drovan, doc, imported, args.timeout) == 0:
                    verdict, _, _ = compare(args, imported, rng, "imported", k)
                    counts[verdict] += 1
                    if verdict == "differ":
                        print("case %d, imported: the rewritten script gives another result (in %s)" % (k, args.out),
                              flush=True)
        finally:
            shutil.rmtree(work, ignore_errors=True)
    print("== seed %s: %d scripts give the same result, %d do not, %d left out" %
          (args.seed, counts["same"], counts["differ"], counts["skipped"]))
    return 1 if counts["differ"] else 0


if __name__ == "__main__":
    sys.exit(main())
