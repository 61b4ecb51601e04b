#!/usr/bin/env python3
"""Packages of Go's standard library, run under the Go toolchain and under the interpreter.

Usage:
  tests/conformance/stdlib_programs.py [--only NAMES] [--extra DIR ...] [--interp PATH] [--work DIR] [-j N]

The interpreter offers no imports, so each program here is a bundle: the
sources of several standard packages joined into one import-free package
main by a small go/types tool (stdlib/bundle), with a driver of our own
that calls them on many inputs and prints the results with println. Each
bundle is built by the toolchain and run by the interpreter's development
driver, and the two outputs (stdout and stderr together, and the exit
status) must be the same. This is real code, tens of thousands of lines of
it, written by others: method sets, embedding, closures, type switches,
labelled loops, generics (sync/atomic.Pointer), tables of composite
literals and exact integer and float arithmetic at every width.

Bundles (--only takes a comma-separated subset):
  containers  unicode/utf8, unicode/utf16, container/list, container/ring
  strings     strings, unicode and its tables, io
  strconv     strconv, floats included, over the shim of math
  regexp      regexp and regexp/syntax, with bytes and sort
  parser      go/parser, go/scanner, go/ast and go/token on files of Go's
              test directory, some with syntax errors
  types       go/types, go/constant and math/big (pure Go) checking every
              import-free file of Go's test directory and of go/types'
              testdata below 30 KB, and the files of each --extra DIR (for
              example programs kept by gen_statements.py), in batches

Packages that need what the interpreter does not have (unsafe, assembly,
reflect, the runtime, goroutines) are replaced by stand-ins in
stdlib/shims: plain Go with the same names, enough for the bundles. A
stand-in only needs to be deterministic, not exact, since both sides run
the same code; the stand-in of math computes the bits of a float by
scaling, which is exact, so strconv's results are real ones.

Needs the Go toolchain. Not run by CI.
"""
import argparse
import glob
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
STDLIB = os.path.join(HERE, "stdlib")

# Stand-ins made of some of the package's own files and some of ours.
MIXED = {
    "strings": ["compare.go", "reader.go", "replace.go", "search.go", "strings.go"],
    "math/bits": ["bits.go", "bits_tables.go"],
    "go/parser": ["parser.go", "resolver.go"],
    "sort": ["sort.go", "search.go", "zsortinterface.go"],
    "strconv": None,  # all but the bootstrap and generator files
}
SHIM_DIRS = {
    "errors": "errors", "sync": "sync", "sync/atomic": "atomic", "internal/bytealg": "bytealg",
    "fmt": "fmt", "math": "math", "math/rand": "rand", "encoding/binary": "binary",
    "runtime": "runtime", "path/filepath": "filepath", "strings": "strings", "math/bits": "bits",
    "go/parser": "parser", "sort": "sort", "strconv": "strconv",
}

TEXT = ["errors", "sync", "internal/bytealg", "io:io.go,multi.go", "unicode", "unicode/utf8", "strings"]
NUMBERS = ["math", "math/bits", "strconv"]
GO = TEXT + NUMBERS + ["sync/atomic", "sort", "bytes", "fmt", "path/filepath", "go/token", "go/scanner",
                       "go/ast:ast.go,commentmap.go,filter.go,resolve.go,scope.go,walk.go",
                       "go/internal/typeparams", "go/parser"]
BIG = ("math/big:accuracy_string.go,arith.go,arith_decl_pure.go,decimal.go,float.go,floatconv.go,ftoa.go,"
       "int.go,intconv.go,nat.go,natconv.go,natdiv.go,prime.go,rat.go,ratconv.go,roundingmode_string.go,sqrt.go")
BUNDLES = {
    "containers": (["unicode/utf8", "unicode/utf16", "container/list", "container/ring"], "containers.go"),
    "strings": (TEXT, "strings.go"),
    "strconv": (["errors", "unicode/utf8"] + NUMBERS, "strconv.go"),
    "regexp": (TEXT + NUMBERS + ["sort", "bytes", "regexp/syntax", "regexp"], "regexp.go"),
    "parser": (GO, "parser.go.in"),
    "types": (GO + ["container/heap", "math/rand", "encoding/binary", "runtime", BIG, "go/constant",
                    "regexp/syntax", "regexp", "go/types"], "types.go.in"),
}


def goroot(go):
    return subprocess.run([go, "env", "GOROOT"], capture_output=True, text=True, check=True).stdout.strip()


def golit(data):
    """A Go interpreted string literal of any bytes."""
    out = ['"']
    for c in data:
        if c == 0x5C:
            out.append("\\\\")
        elif c == 0x22:
            out.append('\\"')
        elif c == 10:
            out.append("\\n")
        elif 32 <= c < 127:
            out.append(chr(c))
        else:
            out.append("\\x%02x" % c)
    out.append('"')
    return "".join(out)


def shims(root, work):
    """Assembles the stand-in directories; gives IMPORTPATH -> DIR."""
    dirs = {}
    for path, name in SHIM_DIRS.items():
        d = os.path.join(work, "shims", name)
        os.makedirs(d, exist_ok=True)
        for f in glob.glob(os.path.join(STDLIB, "shims", name, "*.go")):
            shutil.copy(f, d)
        if path in MIXED:
            src = os.path.join(root, "src", path)
            files = MIXED[path]
            if files is None:
                files = [os.path.basename(f) for f in glob.glob(os.path.join(src, "*.go"))
                         if not f.endswith("_test.go") and os.path.basename(f) not in ("makeisprint.go", "bytealg.go",
                                                                                        "bytealg_bootstrap.go")]
            for f in files:
                shutil.copy(os.path.join(src, f), d)
        dirs[path] = d
    return dirs


def spec_args(specs, dirs):
    out = []
    for s in specs:
        path = s.split(":")[0]
        out.append(path + "=" + dirs[path] if path in dirs else s)
    return out


def go_files(root, extra, limit=30000):
    dirs = [os.path.join(root, "test"), os.path.join(root, "src", "go", "types", "testdata"),
            os.path.join(root, "src", "internal", "types", "testdata")]
    files = []
    for d in dirs:
        files += sorted(glob.glob(os.path.join(d, "**", "*.go"), recursive=True))
    for d in extra:
        files += sorted(glob.glob(os.path.join(d, "*.go")))
    picked = []
    for f in files:
        with open(f, "rb") as fh:
            text = fh.read()
        if len(text) < limit and not re.search(rb"^import", text, re.M):
            picked.append((f, text))
    return picked


def inputs(root, items):
    return ",\n".join("{%s, %s}" % (golit(os.path.relpath(f, root).encode() if f.startswith(root) else f.encode()),
                                    golit(t)) for f, t in items)


def drivers(name, template, root, extra, batch):
    """The driver sources of a bundle: one, or one per batch of inputs."""
    path = os.path.join(STDLIB, "drivers", template)
    with open(path) as fh:
        text = fh.read()
    if not template.endswith(".in"):
        return [(name, text)]
    if name == "parser":
        rng = random.Random(5)
        test = [f for f in sorted(glob.glob(os.path.join(root, "test", "*.go")))]
        files = rng.sample(test, 40) + sorted(glob.glob(os.path.join(root, "test", "syntax", "*.go")))[:15]
        files += [os.path.join(root, "src", "go", "parser", "parser.go"), os.path.join(root, "src", "sort", "sort.go")]
        items = [(f, open(f, "rb").read()) for f in files]
        return [(name, text.replace("// INPUTS", inputs(root, items) + ","))]
    items = go_files(root, extra)
    return [("%s_%02d" % (name, k // batch), text.replace("// INPUTS", inputs(root, items[k:k + batch]) + ","))
            for k in range(0, len(items), batch)]


def run(cmd, cwd, timeout):
    # Go's println does not retry a write that a signal cut short, and the
    # scheduler's preemption signal cuts long lines into a pipe.
    env = dict(os.environ, GODEBUG="asyncpreemptoff=1")
    try:
        p = subprocess.run(cmd, cwd=cwd, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=timeout)
        return p.stdout + b"exit %d\n" % p.returncode
    except subprocess.TimeoutExpired:
        return b"timeout\n"


def one(job, args, go, tool, dirs, work):
    name, specs, driver = job
    d = os.path.join(work, name)
    os.makedirs(os.path.join(d, "build"), exist_ok=True)
    env = dict(os.environ, BUNDLE_TAGS="math_big_pure_go")
    bundle = os.path.join(d, "bundle.go")
    p = subprocess.run([tool, bundle] + spec_args(specs, dirs), env=env, capture_output=True, text=True)
    if p.returncode != 0:
        return name, "bundle failed", p.stderr
    with open(bundle) as fh:
        joined = fh.read()
    with open(os.path.join(d, "build", "bundle.go"), "w") as fh:
        fh.write(joined)
    with open(os.path.join(d, "build", "driver.go"), "w") as fh:
        fh.write(driver)
    with open(os.path.join(d, "build", "go.mod"), "w") as fh:
        fh.write("module bundled\n\ngo 1.19\n")
    b = subprocess.run([go, "build", "-o", "prog", "."], cwd=os.path.join(d, "build"), capture_output=True, text=True)
    if b.returncode != 0:
        return name, "go build failed", b.stderr
    # One file for the interpreter: the driver's package clause goes.
    with open(os.path.join(d, "one.go"), "w") as fh:
        fh.write(joined + "\n" + driver.split("\n", 1)[1])
    want = run([os.path.join(d, "build", "prog")], d, args.timeout)
    got = run([args.interp, "-time", str(int(args.timeout)), "one.go"], d, args.timeout + 10)
    with open(os.path.join(d, "go.out"), "wb") as fh:
        fh.write(want)
    with open(os.path.join(d, "interp.out"), "wb") as fh:
        fh.write(got)
    if want == got:
        return name, "agree", "%d lines" % want.count(b"\n")
    wl, gl = want.split(b"\n"), got.split(b"\n")
    i = next((k for k in range(min(len(wl), len(gl))) if wl[k] != gl[k]), min(len(wl), len(gl)))
    detail = "line %d\n  go:     %s\n  interp: %s" % (i + 1, wl[i][:300] if i < len(wl) else b"(end)",
                                                     gl[i][:300] if i < len(gl) else b"(end)")
    return name, "differ", detail


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--only", default=",".join(BUNDLES))
    ap.add_argument("--extra", action="append", default=[], help="more files for the types bundle (a directory)")
    ap.add_argument("--interp", default=os.path.join(REPO, "build", "tests", "tools", "gointerp_run", "gointerp_run"))
    ap.add_argument("--go", default="go")
    ap.add_argument("--work", help="keep the bundles and outputs here")
    ap.add_argument("--batch", type=int, default=400, help="files per types program (default 400)")
    ap.add_argument("--timeout", type=float, default=120, help="seconds per run (default 120)")
    ap.add_argument("-j", "--jobs", type=int, default=4)
    args = ap.parse_args()
    names = [n for n in args.only.split(",") if n]
    for n in names:
        if n not in BUNDLES:
            sys.exit("stdlib_programs: no bundle %s (have %s)" % (n, ", ".join(BUNDLES)))
    if not os.access(args.interp, os.X_OK):
        sys.exit("stdlib_programs: no interpreter driver at %s (build the project first)" % args.interp)
    work = args.work or tempfile.mkdtemp(prefix="drovan-stdlib.")
    os.makedirs(work, exist_ok=True)
    root = goroot(args.go)
    tool = os.path.join(work, "bundle-tool")
    b = subprocess.run([args.go, "build", "-o", tool, "."], cwd=os.path.join(STDLIB, "bundle"),
                       capture_output=True, text=True)
    if b.returncode != 0:
        sys.exit("stdlib_programs: the bundle tool does not build:\n" + b.stderr)
    dirs = shims(root, work)
    jobs = []
    for n in names:
        specs, template = BUNDLES[n]
        for name, text in drivers(n, template, root, args.extra, args.batch):
            jobs.append((name, specs, text))
    bad = 0
    with ThreadPoolExecutor(args.jobs) as ex:
        for name, verdict, detail in ex.map(lambda j: one(j, args, args.go, tool, dirs, work), jobs):
            print("%-12s %s: %s" % (name, verdict, detail), flush=True)
            bad += verdict != "agree"
    kept = args.work or bad
    print("== %d programs, %d agree, %d do not%s" % (len(jobs), len(jobs) - bad, bad, " (in %s)" % work if kept else ""))
    if not kept:
        shutil.rmtree(work)
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
