#!/usr/bin/env python3
"""Programs changed in ways that keep their meaning, run under Go and the interpreter.

Usage:
  tests/conformance/mutate_programs.py [--kind parens|closures|statements|aliases|reorder|all] [--seed S] [--per N] [-j J]

Takes the interpreter's run fixtures (tests/fixtures/gointerp/run) and the
import-free `// run` programs of Go's test directory that use no goroutines,
channels or select, and makes N changed copies of each (deterministic for a
seed):

  parens      one to three names or literals wrapped in parentheses, (x);
  closures    function bodies moved into a function literal called at once
              (every local variable then lives in a closure's cell);
  statements  x := e written var x = e, a simple statement put in a block of
              its own, x++ written x += 1, if c written if true && (c),
              for c written for ; c; , and a goto to a label just ahead;
  aliases     predeclared types (int, string, error...) named through
              aliases of them declared at the end of the file;
  reorder     the package's functions and types in another order (init
              functions and variables stay where they are).

Go's toolchain decides whether a copy is valid. A valid copy must print
what the program Go built prints (standard error, as println writes there)
and end with the same status (for a panic, its first line is compared). A
copy Go refuses must be refused by the interpreter's check too, but for
what the interpreter takes on purpose (unused variables and labels, a
parenthesised generic function or receiver type parameter) and for Go's
internal compiler errors. Each disagreement is kept under --out for a
fixture.

closure2.go disagrees on purpose (loop variables are per iteration here, as
from Go 1.22). Needs the Go toolchain. Not run by CI. Exit 1 on a
disagreement.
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

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
FIXTURES = os.path.join(REPO, "tests", "fixtures", "gointerp", "run")
KEYWORDS = set("break case chan const continue default defer else fallthrough for func go goto if import interface "
               "map package range return select struct switch type var".split())
TOKEN = re.compile(r'[A-Za-z_][A-Za-z0-9_]*|\d+(?:\.\d+)?|"(?:[^"\\\n]|\\.)*"')
FUNC_HEAD = re.compile(r"^func (\([^)]*\) )?([A-Za-z_]\w*)(\[[^\]]*\])?\((.*)\)\s*(.*)\{$")
NOT_SIMPLE = re.compile(r"^\s*(case\b|default:|\w+:\s*$|}|//|var\b|type\b|const\b|func\b|return\b|break\b|"
                        r"continue\b|goto\b|fallthrough\b|defer\b|go\b|else\b|package|import)")
# What Go refuses and the interpreter takes on purpose, and Go's own faults:
# unused names, a parenthesised generic function called without type
# arguments ((f)(x), which it infers), a parenthesised receiver type
# parameter (G[(T)]).
LENIENT = re.compile(r"declared but not used|declared and not used|imported and not used|label \w+ defined and not used|"
                     r"internal compiler error|cannot use generic (function|type) .* without instantiation|"
                     r"receiver type parameter .* must be an identifier")


def parens(src, rng):
    lines = src.split("\n")
    cands = []
    for i, l in enumerate(lines):
        s = l.strip()
        if s.startswith(("//", "package", "import")):
            continue
        for m in TOKEN.finditer(l):
            pre = l[:m.start()]
            if m.group(0) in KEYWORDS or pre.rstrip().endswith(".") or "//" in pre:
                continue
            if pre.count('"') % 2 or pre.count('`') % 2:
                continue
            cands.append((i, m.start(), m.end()))
    if not cands:
        return None
    for i, a, b in sorted(rng.sample(cands, min(len(cands), rng.randint(1, 3))), reverse=True):
        lines[i] = lines[i][:a] + "(" + lines[i][a:b] + ")" + lines[i][b:]
    return "\n".join(lines)


def closures(src, rng):
    lines, out, i, n = src.split("\n"), [], 0, 0
    while i < len(lines):
        m = FUNC_HEAD.match(lines[i])
        if m and rng.random() < 0.6:
            j = i + 1
            while j < len(lines) and lines[j] != "}":
                j += 1
            if j < len(lines):
                results = m.group(5).strip()
                out.append(lines[i])
                out.append("\treturn func() %s {" % results if results else "\tfunc() {")
                out.extend(lines[i + 1:j])  # not indented: a raw string may span lines
                out += ["\t}()", "}"]
                n, i = n + 1, j + 1
                continue
        out.append(lines[i])
        i += 1
    return "\n".join(out) if n else None


def statements(src, rng):
    lines = src.split("\n")
    order = list(range(len(lines)))
    rng.shuffle(order)
    done, want = 0, rng.randint(1, 4)
    for i in order:
        if done >= want:
            break
        l = lines[i]
        indent = re.match(r"^(\s*)", l).group(1)
        s = l.strip()
        if not indent:
            continue
        kind = rng.randint(0, 5)
        new = None
        if kind == 0:
            m = re.match(r"^(\w+) := (.+)$", s)
            if m and m.group(1) != "_":
                new = "var %s = %s" % (m.group(1), m.group(2))
        elif kind == 1:
            if s and not s.endswith(("{", "(", ",")) and not NOT_SIMPLE.match(s) and ":=" not in s:
                new = "{ " + s + " }"
        elif kind == 2:
            m = re.match(r"^(\S+)\+\+$", s)
            if m:
                new = m.group(1) + " += 1"
        elif kind == 3:
            m = re.match(r"^if ([^;{]+) \{$", s)
            if m:
                new = "if true && (%s) {" % m.group(1)
        elif kind == 4:
            if s and not NOT_SIMPLE.match(s):
                label = "Lmut%d" % i
                lines[i] = "%sgoto %s\n%s:\n%s" % (indent, label, label, l)
                done += 1
        else:
            m = re.match(r"^for ([^;{]+) \{$", s)
            if m and " range " not in " %s " % m.group(1) and ":=" not in m.group(1):
                new = "for ; %s; {" % m.group(1)
        if new:
            lines[i] = indent + new
            done += 1
    return "\n".join(lines) if done else None


ALIASED = ["int", "string", "float64", "bool", "uint8", "int64", "uint", "rune", "byte", "error"]


def aliases(src, rng):
    """Some of the predeclared types named through aliases declared at the end."""
    names = [t for t in ALIASED if re.search(r"\b%s\b" % t, src)]
    if not names:
        return None
    chosen = rng.sample(names, rng.randint(1, min(3, len(names))))
    lines = src.split("\n")
    n = 0
    for i, l in enumerate(lines):
        s = l.strip()
        if s.startswith(("//", "package", "import")):
            continue
        for t in chosen:
            def repl(m):
                pre = l[:m.start()]
                if pre.count('"') % 2 or pre.count('`') % 2 or "//" in pre or pre.endswith("."):
                    return m.group(0)
                return "alias_" + t if rng.random() < 0.7 else m.group(0)
            new = re.sub(r"\b%s\b" % t, repl, l)
            if new != l:
                l = new
                n += 1
        lines[i] = l
    if not n:
        return None
    return "\n".join(lines) + "\n" + "".join("type alias_%s = %s\n" % (t, t) for t in chosen)


def reorder(src, rng):
    """The package's functions and types in another order (init functions and
    variables, whose order is the order they run in, stay)."""
    if "/*" in src or "//go:" in src:
        return None  # a block comment or a directive would be torn from what it is about
    lines = src.split("\n")
    blocks, head, i = [], [], 0
    while i < len(lines) and not re.match(r"^(func|type|var|const)\b", lines[i]):
        head.append(lines[i])
        i += 1
    cur = []
    while i < len(lines):
        cur.append(lines[i])
        l = lines[i]
        one_line = re.match(r"^(type|var|const|func)\b.*[^{(]$", l) and not l.endswith("{")
        if l in ("}", ")") or one_line:
            blocks.append(cur)
            cur = []
        i += 1
    if cur:
        blocks.append(cur)
    # Comments and blank lines go with the block after them.
    merged, pending = [], []
    for b in blocks:
        text = "\n".join(b)
        if not re.search(r"^(func|type|var|const)\b", text, re.M):
            pending += b
            continue
        merged.append(pending + b)
        pending = []
    movable = [k for k, b in enumerate(merged) if any(re.match(r"^(func|type)\b", x) for x in b)
               and not any(re.match(r"^func init\(", x) for x in b)]
    if len(movable) < 2:
        return None
    order = movable[:]
    rng.shuffle(order)
    out = list(merged)
    for k, j in zip(movable, order):
        out[k] = merged[j]
    return "\n".join(head + [x for b in out for x in b] + pending)


MUTATORS = {"parens": parens, "closures": closures, "statements": statements, "aliases": aliases,
            "reorder": reorder}


def sources():
    files = [os.path.join(FIXTURES, f) for f in sorted(os.listdir(FIXTURES)) if f.endswith(".go")]
    test = os.path.join(subprocess.check_output(["go", "env", "GOROOT"], text=True).strip(), "test")
    for root, dirs, names in os.walk(test):
        dirs[:] = sorted(d for d in dirs if not d.endswith(".dir") and d != "testdata")
        for name in sorted(names):
            if name.endswith(".go"):
                path = os.path.join(root, name)
                with open(path, encoding="utf-8", errors="replace") as f:
                    src = f.read()
                if not re.search(r"^// run\s*$", src.split("\npackage")[0], re.M):
                    continue
                if re.search(r"^import\b", src, re.M) or re.search(
                        r"\bchan\b|\bgo\s+func|\bselect\s*\{|\bgo\s+\w+\(|//go:build|// \+build", src):
                    continue
                files.append(path)
    return files


def run(cmd, cwd, timeout):
    try:
        r = subprocess.run(cmd, cwd=cwd, capture_output=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        return None
    return r.returncode, r.stderr.decode("utf-8", "replace")


def first_panic_line(status, text):
    if status == 2:
        return status, text.split("\ngoroutine ")[0].split("\n[signal")[0].strip()
    return status, text


def judge(job, args, cache):
    name, src = job
    with tempfile.TemporaryDirectory(prefix="mutate") as d:
        path = os.path.join(d, "main.go")
        with open(path, "w") as f:
            f.write(src)
        env = dict(os.environ, GO111MODULE="off", GOCACHE=cache, GOFLAGS="")
        b = subprocess.run(["go", "build", "-o", os.path.join(d, "prog"), path], cwd=d, capture_output=True,
                           text=True, errors="replace", env=env)
        if b.returncode != 0:
            if LENIENT.search(b.stderr):
                return "go refused", None
            got = run([args.interp, "-check", path], d, args.timeout)
            if got and got[0] == 0:
                return "accepted", (src, "Go: " + b.stderr.strip().splitlines()[-1][:200])
            return "go refused", None
        want = run([os.path.join(d, "prog")], d, args.timeout)
        if want is None:
            return "go timed out", None
        # The interpreter's own limit is the run's timeout (a script gets
        # 10 s, which a heavy program such as divmod.go needs nearly whole);
        # the process gets a little more to say so itself.
        got = run([args.interp, "-time", "%g" % args.timeout, path], d, args.timeout + 10)
        if got is None:
            return "timeout", (src, "no end within %ss" % args.timeout)
        if first_panic_line(*got) != first_panic_line(*want):
            return "disagree", (src, "exit %d, Go %d: %s" % (got[0], want[0], got[1].strip()[-200:]))
        return "agree", None


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--kind", choices=sorted(MUTATORS) + ["all"], default="all")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--per", type=int, default=2, help="copies of each program per kind")
    ap.add_argument("-j", "--jobs", type=int, default=os.cpu_count() or 4)
    ap.add_argument("--timeout", type=float, default=20)
    ap.add_argument("--out", default="mutate-failures")
    ap.add_argument("--interp", default=os.path.join(REPO, "build", "tests", "tools", "gointerp_run", "gointerp_run"))
    args = ap.parse_args()
    rng = random.Random(args.seed)
    kinds = sorted(MUTATORS) if args.kind == "all" else [args.kind]
    jobs = []
    for path in sources():
        with open(path, encoding="utf-8", errors="replace") as f:
            src = f.read()
        if "needs go1.22" in src or os.path.basename(path) == "closure2.go":
            continue
        base = os.path.splitext(os.path.basename(path))[0]
        for kind in kinds:
            for k in range(args.per):
                m = MUTATORS[kind](src, rng)
                if m:
                    jobs.append(("%s-%s-%d" % (base, kind, k), m))
    cache = tempfile.mkdtemp(prefix="mutate-gocache")
    counts, bad = {}, 0
    try:
        with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
            for (name, _), (verdict, detail) in zip(jobs, pool.map(lambda j: judge(j, args, cache), jobs)):
                counts[verdict] = counts.get(verdict, 0) + 1
                if detail:
                    bad += 1
                    os.makedirs(args.out, exist_ok=True)
                    keep = os.path.join(args.out, name + ".go")
                    with open(keep, "w") as f:
                        f.write(detail[0])
                    print("!!! %s %s: %s" % (verdict, keep, detail[1]))
    finally:
        shutil.rmtree(cache, ignore_errors=True)
    print("== seed %d, %d copies: %s" % (args.seed, len(jobs), ", ".join(
        "%s %d" % (k, v) for k, v in sorted(counts.items()))))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
