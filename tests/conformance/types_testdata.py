#!/usr/bin/env python3
"""Checks the interpreter's type checker on Go's own type checker test files.

Usage:
  tests/conformance/types_testdata.py [-v] [--interp PATH] [FILE.go ...]

The files default to $(go env GOROOT)/src/go/types/testdata (one package per
file; directories of several files are left out). Each file is built with
the Go toolchain (`go build -gcflags=-e`, in a module of its own) and
checked by the interpreter's development driver
(build/tests/tools/gointerp_run/gointerp_run -check -e). Two outcomes are
faults of the interpreter:

  - the toolchain builds the file and the interpreter refuses it (a valid
    program refused), and
  - the toolchain refuses the file and the interpreter accepts it (an
    invalid program that would run).

Files that import packages, errors about what scripts cannot use on
purpose (channels, unsafe, goroutines, functions without bodies) and files
the toolchain refuses only for its implementation limits are counted
apart. A file's package initialisation may panic in the check (it
runs): that counts as accepted. With -v the lines where the interpreter
reports an error that the toolchain does not are listed for files both
refuse, which is noisy (the two recover from errors differently).

Needs the Go toolchain. Not run by CI. Exit status 1 when a fault is found.
"""
import argparse
import concurrent.futures
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
BY_DESIGN = re.compile(r"channels are not supported|could not import|undefined: unsafe|unsafe\.|goroutine|"
                       r"go statement|select statement|missing function body")
POS = re.compile(r"^(?:\./)?([^:]+\.go):(\d+):(\d+): (.*)$")


def errors_by_line(text, base):
    out = {}
    for line in text.splitlines():
        m = POS.match(line.strip())
        if m and os.path.basename(m.group(1)) == base:
            out.setdefault(int(m.group(2)), m.group(4))
    return out


def toolchain(path, cache):
    with tempfile.TemporaryDirectory(prefix="typestd") as d:
        shutil.copyfile(path, os.path.join(d, "x.go"))
        with open(os.path.join(d, "go.mod"), "w") as f:
            f.write("module x\ngo 1.19\n")
        env = dict(os.environ, GOFLAGS="-mod=mod", GOCACHE=cache, GOTOOLCHAIN="local")
        p = subprocess.run(["go", "build", "-gcflags=-e", "-o", os.devnull, "."], cwd=d, capture_output=True,
                           text=True, errors="replace", env=env, timeout=120)
        return p.returncode == 0, errors_by_line(p.stderr, "x.go")


def interpreter(interp, path, timeout):
    try:
        p = subprocess.run([interp, "-check", "-e", path], capture_output=True, text=True, errors="replace",
                           timeout=timeout)
    except subprocess.TimeoutExpired:
        return None, {}
    return p.returncode, errors_by_line(p.stderr, os.path.basename(path))


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("files", nargs="*")
    ap.add_argument("-v", "--verbose", action="store_true")
    ap.add_argument("--interp", default=os.path.join(REPO, "build", "tests", "tools", "gointerp_run", "gointerp_run"))
    ap.add_argument("--timeout", type=float, default=30)
    ap.add_argument("-j", "--jobs", type=int, default=os.cpu_count() or 4)
    args = ap.parse_args()
    files = args.files
    if not files:
        root = os.path.join(subprocess.check_output(["go", "env", "GOROOT"], text=True).strip(),
                            "src", "go", "types", "testdata")
        files = sorted(glob.glob(os.path.join(root, "*", "*.go")) + glob.glob(os.path.join(root, "*.go")))
    cache = tempfile.mkdtemp(prefix="typestd-gocache")
    counts = {"agree": 0, "imports": 0, "by design": 0, "toolchain limits": 0}
    faults = []

    def one(path):
        with open(path, encoding="utf-8", errors="replace") as f:
            src = f.read()
        if re.search(r"^import\b", src, re.M):
            return path, "imports", None, None, None
        built, gerr = toolchain(path, cache)
        rc, oerr = interpreter(args.interp, path, args.timeout)
        return path, None, built, rc, (gerr, oerr)

    try:
        with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
            results = list(pool.map(one, files))
    finally:
        shutil.rmtree(cache, ignore_errors=True)
    for path, skip, built, rc, errs in results:
        if skip:
            counts[skip] += 1
            continue
        gerr, oerr = errs
        name = path.split("/testdata/", 1)[-1]
        if rc is None or rc < 0:
            faults.append((name, "the interpreter's check %s" % ("timed out" if rc is None else "crashed")))
            continue
        accepted = rc in (0, 2)
        if built and not accepted:
            # What follows from a refusal by design (a select it could
            # not read, say) is by design too.
            real = {} if any(BY_DESIGN.search(e) for e in oerr.values()) else oerr
            if real:
                faults.append((name, "Go builds it, refused: " + "; ".join(
                    "%d: %s" % (l, e[:100]) for l, e in sorted(real.items())[:3])))
            else:
                counts["by design"] += 1
            continue
        if not built and accepted and all("implementation limitation" in e for e in gerr.values()):
            counts["toolchain limits"] += 1
            continue
        if not built and accepted:
            faults.append((name, "Go refuses it, accepted: " + "; ".join(
                "%d: %s" % (l, e[:100]) for l, e in sorted(gerr.items())[:3])))
            continue
        counts["agree"] += 1
        if args.verbose and not built:
            extra = {l: e for l, e in oerr.items() if l not in gerr and not BY_DESIGN.search(e)}
            for l, e in sorted(extra.items())[:4]:
                print("   %s:%d: only the interpreter: %s" % (name, l, e[:120]))
    for name, what in faults:
        print("!!! %s: %s" % (name, what))
    print("== agree %d, faults %d; left out: %d importing, %d refused for what scripts cannot use, "
          "%d beyond the toolchain's own limits" % (counts["agree"], len(faults), counts["imports"],
                                                    counts["by design"], counts["toolchain limits"]))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
