#!/usr/bin/env python3
"""Runs Go test programs through the interpreter and compares with the Go toolchain.

Usage:
  tests/conformance/go_testdir.py [options] [DIR ...]

DIR defaults to Go's own test directory, $(go env GOROOT)/test, walked with its
subdirectories. There a program's first comment line says what it is: every
import-free `// run` program must print what the program built by `go build`
prints (stdout and stderr together, as Go's test harness reads them) and exit
with the same status; every import-free `// errorcheck` program that the
toolchain refuses must be refused; and every import-free `// compile`
program without flags that the toolchain's compiler accepts must pass the
interpreter's check (its package initialisation may panic: it is not run
to its end). A function without a body (which `go tool compile` takes,
leaving it to assembly) is refused by the interpreter on purpose; such
programs are counted apart as bodiless. A directory of programs without such
headers (another corpus of public Go programs) is read the same way, each
`package main` file with a `func main` decided by the toolchain: if it builds,
its output and status must agree; if it does not, the interpreter must refuse
it.

Programs that use goroutines, channels or select are left out
and counted apart (--features=include runs them too, reported in their own
section). Errorcheck programs that the toolchain refuses only for unused
variables are counted apart as well (the interpreter is lenient there), and so
are those it accepts without their flags (optimiser diagnostics, -lang).

With --messages, the errors of every refused errorcheck program are also
compared with its `// ERROR "regexp"` comments as Go's own test runner
compares them: each regular expression must match one of the errors reported
on its line (the text after "file:line:col: "), and no error may be left
over. The figures are given for the interpreter and, as the yardstick, for
the toolchain's own errors, with the count of the toolchain's errors that the
interpreter reports word for word at the same position (-v lists the
patterns that found no match).

Every interpreter run has a time limit (--timeout); a run that ends on a
signal is a crash and is reported loudly. The toolchain's results are cached
by file content under --cache, so a second run needs the toolchain only for
new files. The exit status is 1 when anything disagrees, crashed or timed out.

Needs the Go toolchain and the development driver built with the tests
(build/tests/tools/gointerp_run/gointerp_run). Not run by CI.

Examples:
  tests/conformance/go_testdir.py                      # Go's test directory
  tests/conformance/go_testdir.py -v --match 'ken/'    # a part, with diffs
  tests/conformance/go_testdir.py ~/corpus/_test       # another corpus
  tests/conformance/go_testdir.py --go2json build/src/cmd/drovan/drovan
                                                       # also no crash in go2json
"""

import argparse
import concurrent.futures
import hashlib
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
LEFT_OUT = ("goroutine", "channel", "select")


def go_env(name):
    return subprocess.run(["go", "env", name], capture_output=True, text=True, check=True).stdout.strip()


def go_version():
    return subprocess.run(["go", "version"], capture_output=True, text=True, check=True).stdout.strip()


class Oracle:
    """The Go toolchain's verdicts, cached by file content."""

    def __init__(self, cache_dir, timeout, use_out_files):
        self.cache_dir = cache_dir
        self.timeout = timeout
        self.use_out_files = use_out_files
        self.version = go_version()
        os.makedirs(cache_dir, exist_ok=True)

    def _key(self, path, what):
        with open(path, "rb") as f:
            data = f.read()
        return hashlib.sha256(self.version.encode() + b"\0" + what.encode() + b"\0" + data).hexdigest()

    def _cached(self, path, what, compute):
        key = self._key(path, what)
        cfile = os.path.join(self.cache_dir, key + ".json")
        if os.path.exists(cfile):
            try:
                with open(cfile) as f:
                    return json.load(f)
            except (OSError, ValueError):
                pass
        res = compute()
        if res.get("cacheable", True):
            tmp = cfile + ".%d.tmp" % os.getpid()
            with open(tmp, "w") as f:
                json.dump(res, f)
            os.replace(tmp, cfile)
        return res

    def build_and_run(self, path):
        """{'built': bool, 'errors': str, 'output': str, 'status': int}"""
        if self.use_out_files:
            out = os.path.splitext(path)[0] + ".out"
            text = ""
            if os.path.exists(out):
                with open(out, encoding="utf-8", errors="surrogateescape") as f:
                    text = f.read()
            return {"built": True, "errors": "", "output": text, "status": 0}

        def compute():
            with tempfile.TemporaryDirectory(prefix="gooracle") as tmp:
                src = os.path.join(tmp, "main.go")
                shutil.copyfile(path, src)
                exe = os.path.join(tmp, "prog")
                env = dict(os.environ, GO111MODULE="off", GOFLAGS="", CGO_ENABLED="0")
                b = subprocess.run(["go", "build", "-o", exe, src], cwd=tmp, env=env,
                                   capture_output=True, text=True, errors="surrogateescape")
                if b.returncode != 0:
                    return {"built": False, "errors": b.stderr, "output": "", "status": b.returncode}
                try:
                    r = subprocess.run([exe], cwd=tmp, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                       stderr=subprocess.STDOUT, timeout=self.timeout)
                except subprocess.TimeoutExpired:
                    return {"built": True, "errors": "", "output": "", "status": None, "cacheable": False}
                return {"built": True, "errors": "", "output": r.stdout.decode("utf-8", "surrogateescape"),
                        "status": r.returncode}

        return self._cached(path, "run", compute)

    def compile(self, path):
        """{'ok': bool, 'errors': [str]} for `go tool compile` without the test's flags."""

        def compute():
            with tempfile.TemporaryDirectory(prefix="gooracle") as tmp:
                r = subprocess.run(["go", "tool", "compile", "-e", "-p", "main", "-o", os.path.join(tmp, "x.o"), path],
                                   cwd=tmp, capture_output=True, text=True, errors="surrogateescape")
                lines = [l for l in (r.stdout + r.stderr).splitlines() if l.strip()]
                return {"ok": r.returncode == 0, "errors": lines}

        return self._cached(path, "compile", compute)


def normalize_go_output(out, status):
    """Go's panic output without the goroutine dump and signal details."""
    if status == 2:
        cut = out.find("\ngoroutine ")
        if cut >= 0:
            out = out[:cut + 1]
        out = "".join(l for l in out.splitlines(True) if not l.startswith("[signal "))
        out = out.rstrip("\n") + "\n"
    return out


def run_interp(interp, path, check_only, timeout, all_errors=False):
    # The run's time limit is `timeout` (the driver's own default is a
    # script's 10 s); the process gets a little more to report it itself.
    cmd = [interp] + (["-check"] if check_only else ["-time", "%g" % timeout]) + (["-e"] if all_errors else []) + [path]
    try:
        r = subprocess.run(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                           timeout=timeout + 5)
    except subprocess.TimeoutExpired:
        return {"status": None, "output": ""}
    return {"status": r.returncode, "output": r.stdout.decode("utf-8", "surrogateescape")}


def signal_name(status):
    try:
        return signal.Signals(-status).name
    except ValueError:
        return "signal %d" % -status


def first_difference(want, got):
    w, g = want.splitlines(), got.splitlines()
    for i in range(max(len(w), len(g))):
        a = w[i] if i < len(w) else "<end>"
        b = g[i] if i < len(g) else "<end>"
        if a != b:
            return "line %d: go %r, interp %r" % (i + 1, a[:120], b[:120])
    return "same lines, different line ends"


UNUSED = re.compile(r"(declared but not used|declared and not used|imported and not used|imported as \w+ and not used)")


def judge(prog, args, oracle):
    """Returns (verdict, detail). Verdicts: agree, disagree, crash, timeout, and
    the skip verdicts oracle-failed, lenient, toolchain-accepts, go2json-crash."""
    path, kind = prog["file"], prog["kind"]
    check_only = kind in ("errorcheck", "compile")
    want = None
    def lenient(errors):
        real = [l for l in errors if not UNUSED.search(l) and re.search(r":\d+:\d+: ", l)]
        if real:
            return None
        got = run_interp(args.interp, path, True, args.timeout)
        if got["status"] is not None and got["status"] < 0:
            return "crash", "%s (%s)" % (signal_name(got["status"]), "check")
        return "lenient", "only unused variables: " + (errors[0] if errors else "")

    if kind == "auto":
        want = oracle.build_and_run(path)
        check_only = not want["built"]
        if check_only:
            v = lenient(want["errors"].splitlines())
            if v:
                return v
    elif kind == "compile":
        c = oracle.compile(path)
        if not c["ok"]:
            return "oracle-failed", "go tool compile refuses it: " + firstline("\n".join(c["errors"]))
        got = run_interp(args.interp, path, True, args.timeout)
        st = got["status"]
        if st is None:
            return "timeout", "no end within %ss (check)" % args.timeout
        if st < 0:
            return "crash", signal_name(st) + " (check)"
        if st == 0 or st == 2:
            return "agree", ""
        errors = [l for l in got["output"].splitlines() if re.search(r":\d+:\d+: ", l)]
        if any("missing function body" in l for l in errors):  # and what follows from it
            return "bodiless", "a function without a body"
        return "disagree", "refused: " + firstline(got["output"])
    elif kind == "errorcheck":
        c = oracle.compile(path)
        if c["ok"]:
            return "toolchain-accepts", "the toolchain accepts it without the test's flags (%s)" % (prog["args"] or "none")
        v = lenient(c["errors"])
        if v:
            return v
    else:
        want = oracle.build_and_run(path)
        if not want["built"]:
            return "oracle-failed", "go build refuses it: " + (want["errors"].strip().splitlines() or [""])[-1]
        if want["status"] is None:
            return "oracle-failed", "the program built by go does not end within %ss" % args.go_timeout

    if args.go2json:
        g = go2json_status(args.go2json, path, args.timeout)
        if g is not None and g < 0:
            return "crash", "drovan go2json: " + signal_name(g)

    got = run_interp(args.interp, path, check_only, args.timeout, all_errors=args.messages and kind == "errorcheck")
    st = got["status"]
    if args.messages and kind == "errorcheck" and st == 1:
        prog["messages"] = compare_messages(path, got["output"], c["errors"])
    if st is None:
        return "timeout", "no end within %ss" % args.timeout
    if st < 0:
        return "crash", signal_name(st) + (" (check)" if check_only else "")
    if check_only:
        if st == 1:
            return "agree", "refused"
        what = "accepted" if st == 0 else "accepted and panicked while initialising"
        return "disagree", what + ("; go: " + firstline(want["errors"]) if want else "")
    wout = normalize_go_output(want["output"], want["status"])
    if st == 1 and want["status"] != 1:
        return "disagree", "refused: " + firstline(got["output"])
    if st != want["status"]:
        return "disagree", "exit status %s, go %s; %s" % (st, want["status"], first_difference(wout, got["output"]))
    if got["output"] != wout:
        return "disagree", first_difference(wout, got["output"])
    return "agree", ""


def firstline(s):
    s = s.strip()
    for l in s.splitlines():
        if l.strip() and not l.startswith("#"):
            return l.strip()[:200]
    return s[:200]


def go2json_status(drovan, path, timeout):
    """The exit status of `drovan go2json` on the file (negative for a signal)."""
    with tempfile.TemporaryDirectory(prefix="go2json") as tmp:
        env = dict(os.environ, KESTRUM_CONFIG_DIR=tmp, KESTRUM_USAGE_STATS="0")
        try:
            r = subprocess.run([drovan, "go2json", path], cwd=tmp, env=env, stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=timeout)
        except subprocess.TimeoutExpired:
            return None
        return r.returncode


def collect(dirs, args):
    files = []
    for d in dirs:
        if os.path.isfile(d):
            files.append(d)
            continue
        for root, subdirs, names in os.walk(d):
            subdirs.sort()
            if not args.recursive and root != d and not args.testdir:
                continue
            # Multi-file tests keep their packages in *.dir directories; a
            # corpus walked from above leaves its testdata alone, a testdata
            # directory named on the command line is the corpus.
            below = root[len(d):]
            if below.endswith(".dir") or "/testdata" in below:
                continue
            files += [os.path.join(root, n) for n in sorted(names) if n.endswith(".go")]
    features_src = os.path.join(HERE, "features.go")
    exe = os.path.join(args.cache, "features-" + hashlib.sha256(open(features_src, "rb").read()).hexdigest()[:12])
    if not os.path.exists(exe):
        subprocess.run(["go", "build", "-o", exe, features_src], check=True, cwd=HERE,
                       env=dict(os.environ, GO111MODULE="off"))
    out = subprocess.run([exe], input="\n".join(files), capture_output=True, text=True, check=True).stdout
    return [json.loads(l) for l in out.splitlines()]


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("dirs", nargs="*", help="directories or files (default: Go's test directory)")
    ap.add_argument("--interp", default=os.path.join(REPO, "build", "tests", "tools", "gointerp_run", "gointerp_run"),
                    help="the driver (default: %(default)s)")
    ap.add_argument("--go2json", metavar="DROVAN", help="also run `DROVAN go2json` on every program; a signal is a crash")
    ap.add_argument("--features", choices=["skip", "include"], default="skip",
                    help="programs using goroutines, channels or select: skip (default) or run")
    ap.add_argument("--kind", choices=["run", "errorcheck", "compile", "all"], default="all")
    ap.add_argument("--match", help="only files whose path matches this regular expression")
    ap.add_argument("--timeout", type=float, default=30, help="seconds per interpreter run (default 30)")
    ap.add_argument("--go-timeout", type=float, default=60, help="seconds per toolchain-built program (default 60)")
    ap.add_argument("--oracle", choices=["go", "out"], default="go",
                    help="run programs: compare with what the go-built program does (default) or with its .out file")
    ap.add_argument("--cache", default=os.path.join(os.environ.get("XDG_CACHE_HOME", os.path.expanduser("~/.cache")),
                                                   "drovan-go-oracle"),
                    help="where the toolchain's results are kept (default: %(default)s)")
    ap.add_argument("-r", "--recursive", action="store_true", help="walk subdirectories of a corpus without headers")
    ap.add_argument("-j", "--jobs", type=int, default=3)
    ap.add_argument("-v", "--verbose", action="store_true", help="print the output diff of each disagreement")
    ap.add_argument("--list-skipped", action="store_true", help="list every skipped program, not only the counts")
    ap.add_argument("--messages", action="store_true",
                    help="also compare the errors of refused errorcheck programs with their ERROR comments")
    args = ap.parse_args()

    if not os.access(args.interp, os.X_OK):
        sys.exit("no driver at %s (build the tests first, or pass --interp)" % args.interp)
    args.interp = os.path.abspath(args.interp)
    if args.go2json:
        args.go2json = os.path.abspath(args.go2json)
    goroot_test = os.path.join(go_env("GOROOT"), "test")
    dirs = args.dirs or [goroot_test]
    args.testdir = any(os.path.realpath(d) == os.path.realpath(goroot_test) for d in dirs)
    oracle = Oracle(args.cache, args.go_timeout, args.oracle == "out")

    progs, skipped = [], {}

    def skip(reason, p):
        skipped.setdefault(reason, []).append(p["file"])

    for p in collect(dirs, args):
        if args.match and not re.search(args.match, p["file"]):
            continue
        act = p["action"]
        if act in ("run", "errorcheck", "compile"):
            p["kind"] = act
        elif act and act.split()[0] in KNOWN_ACTIONS:
            continue  # compile, rundir, errorcheckdir, runoutput...: not single-program tests
        elif args.testdir:
            continue  # in Go's test directory, a file without header belongs to another test
        elif not p["has_main"] or p["package"] != "main":
            skip("no package main with func main", p)
            continue
        else:
            p["kind"] = "auto"
        if args.kind != "all" and p["kind"] not in (args.kind, "auto"):
            continue
        if not p["build_ok"]:
            skip("build constraint excludes linux/amd64", p)
            continue
        if p["imports"]:
            skip("imports packages", p)
            continue
        used = [f for f in LEFT_OUT if f in p["features"]]
        p["left_out"] = used
        if used and args.features == "skip":
            skip("uses " + ", ".join(used), p)
            continue
        progs.append(p)

    results = {}
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        futs = {pool.submit(judge, p, args, oracle): p for p in progs}
        done = 0
        for fut in concurrent.futures.as_completed(futs):
            p = futs[fut]
            try:
                results[p["file"]] = fut.result()
            except Exception as e:  # a fault of this script, not of the interpreter
                results[p["file"]] = ("error", repr(e))
            done += 1
            if sys.stderr.isatty():
                print("\r%d/%d" % (done, len(progs)), end="", file=sys.stderr, flush=True)
    if sys.stderr.isatty():
        print("\r", end="", file=sys.stderr)

    def rel(f):
        for d in dirs:
            if f.startswith(d.rstrip("/") + "/"):
                return f[len(d.rstrip("/")) + 1:]
        return f

    bad = 0
    sections = [("run", "programs that must run as Go runs them"),
                ("errorcheck", "programs that must be refused"),
                ("compile", "programs that must pass the check"),
                ("auto", "programs without header (the toolchain decides)")]
    for with_features in (False, True):
        for kind, title in sections:
            ps = [p for p in progs if p["kind"] == kind and bool(p["left_out"]) == with_features]
            if not ps:
                continue
            by = {}
            for p in ps:
                v, d = results[p["file"]]
                by.setdefault(v, []).append((rel(p["file"]), d, p["file"]))
            print("== %s%s: %d" % (title, " (using left-out features)" if with_features else "", len(ps)))
            for v in ("agree", "disagree", "crash", "timeout", "error", "lenient", "toolchain-accepts", "bodiless",
                      "oracle-failed"):
                if v not in by:
                    continue
                print("  %-18s %d" % (v, len(by[v])))
                if v in ("agree",):
                    continue
                if v in ("lenient", "toolchain-accepts", "bodiless") and not args.list_skipped:
                    continue
                for f, d, full in sorted(by[v]):
                    mark = "!!! " if v in ("crash", "timeout", "error") else ""
                    print("      %s%s: %s" % (mark, f, d))
                    if args.verbose and v == "disagree" and kind != "errorcheck":
                        show_diff(args, oracle, full)
            if not with_features:
                bad += sum(len(by.get(v, [])) for v in ("disagree", "crash", "timeout", "error"))
    print_messages(progs, rel, args.verbose)
    print("== skipped")
    for reason in sorted(skipped):
        print("  %-40s %d" % (reason, len(skipped[reason])))
        if args.list_skipped:
            for f in skipped[reason]:
                print("      " + rel(f))
    crashes = [f for f, (v, _) in results.items() if v == "crash"]
    if crashes:
        print("!!! %d CRASHES (signals): %s" % (len(crashes), " ".join(rel(f) for f in sorted(crashes))))
    total = {v: sum(1 for p in progs if not p["left_out"] and results[p["file"]][0] == v)
             for v in ("agree", "disagree", "crash", "timeout")}
    print("== summary: agree %(agree)d, disagree %(disagree)d, crash %(crash)d, timeout %(timeout)d" % total)
    sys.exit(1 if bad else 0)


# --- check messages against ERROR comments, as Go's test runner does ---------

ERROR_RX = re.compile(r"// (?:GC_)?ERROR (.*)")
ERROR_AUTO_RX = re.compile(r"// (?:GC_)?ERRORAUTO (.*)")
QUOTES_RX = re.compile(r'"([^"]*)"')
LINE_RX = re.compile(r"LINE(([+-])([0-9]+))?")


def wanted_errors(path):
    """[(line, regexp text, compiled or None)] from the file's ERROR comments."""
    short = os.path.basename(path)
    out = []
    with open(path, encoding="utf-8", errors="surrogateescape") as f:
        lines = f.read().split("\n")
    for i, line in enumerate(lines):
        n = i + 1
        if "////" in line or ERROR_AUTO_RX.search(line):
            continue
        m = ERROR_RX.search(line)
        if not m:
            continue
        for q in QUOTES_RX.findall(m.group(1)):
            def line_ref(lm):
                t = lm.group(0)
                k = n + int(t[5:]) if t.startswith("LINE+") else n - int(t[5:]) if t.startswith("LINE-") else n
                return "%s:%d" % (short, k)
            rx = LINE_RX.sub(line_ref, q)
            try:
                compiled = re.compile(rx)
            except re.error:
                compiled = None
            out.append((n, rx, compiled))
    return out


def split_errors(text):
    """One entry per error, with its continuation lines (those starting with
    a tab); directories cut from file names; other lines dropped."""
    res = []
    for line in text.split("\n"):
        line = line.rstrip("\r")
        if line.startswith("\t"):
            if res:
                res[-1] += "\n" + line
        elif re.match(r"[^\s:]+:\d+(:\d+)?: ", line):
            file, rest = line.split(":", 1)
            res.append(file.rsplit("/", 1)[-1] + ":" + rest)
    return res


def match_prefix(s, prefix):
    return s.startswith(prefix) and len(s) > len(prefix) and s[len(prefix)] in "[:"


def error_check(wanted, short, errors):
    """Go's errorCheck: (matched, missing, no-match patterns, errors left)."""
    out = list(errors)
    matched, missing, nomatch = 0, [], []
    for line, rx, compiled in wanted:
        prefix = "%s:%d" % (short, line)
        mine = [e for e in out if match_prefix(e, prefix)]
        out = [e for e in out if not match_prefix(e, prefix)]
        if not mine:
            missing.append((line, rx))
            continue
        ok = False
        for e in mine:
            text = e.split(" ", 1)[1] if " " in e else e
            if compiled is not None and compiled.search(text):
                ok = True
            else:
                out.append(e)
        if ok:
            matched += 1
        else:
            nomatch.append((line, rx, mine))
    return matched, missing, nomatch, out


def compare_messages(path, interp_output, go_errors):
    short = os.path.basename(path)
    wanted = wanted_errors(path)
    mine = split_errors(interp_output)
    theirs = split_errors("\n".join(go_errors))
    r = {"wanted": len(wanted), "bad_rx": sum(1 for w in wanted if w[2] is None)}
    for who, errs in (("interp", mine), ("go", theirs)):
        m, miss, nom, left = error_check(wanted, short, errs)
        r[who] = {"matched": m, "missing": len(miss), "nomatch": len(nom), "left": len(left),
                  "clean": m == len(wanted) and not left}
        if who == "interp":
            r["details"] = (["%s:%d: missing error %s" % (short, l, rx) for l, rx in miss] +
                            ["%s:%d: no match for `%s` in: %s" % (short, l, rx, " | ".join(e.replace("\n", " ") for e in es))
                             for l, rx, es in nom] +
                            ["unmatched: " + e.replace("\n", " ") for e in left])
    mine_set = set(mine)
    r["go_errors"] = len(theirs)
    r["identical"] = sum(1 for e in theirs if e in mine_set)
    r["differ"] = [(e, [x for x in mine if x.split(": ", 1)[0] == e.split(": ", 1)[0]]) for e in theirs if e not in mine_set]
    return r


def print_messages(progs, rel, verbose):
    ms = [(p, p["messages"]) for p in progs if p.get("messages")]
    if not ms:
        return
    tot = lambda f: sum(f(m) for _, m in ms)
    print("== check messages of %d refused errorcheck programs (ERROR patterns as Go's test runner reads them)" % len(ms))
    print("  patterns               %d (%d not usable as Python regular expressions)" % (tot(lambda m: m["wanted"]), tot(lambda m: m["bad_rx"])))
    for who in ("go", "interp"):
        print("  %-6s matched         %d, missing %d, no match %d; errors left over %d; programs clean %d" % (
            who, tot(lambda m: m[who]["matched"]), tot(lambda m: m[who]["missing"]), tot(lambda m: m[who]["nomatch"]),
            tot(lambda m: m[who]["left"]), sum(1 for _, m in ms if m[who]["clean"])))
    print("  go errors said word for word at the same place: %d of %d" % (tot(lambda m: m["identical"]), tot(lambda m: m["go_errors"])))
    if verbose:
        for p, m in sorted(ms, key=lambda pm: pm[0]["file"]):
            if m["details"] or m["differ"]:
                print("      %s" % rel(p["file"]))
                for d in m["details"]:
                    print("        " + d[:300])
                for e, ours in m["differ"]:
                    print("        go:     " + e.replace("\n", " ")[:300])
                    for o in ours:
                        print("        interp: " + o.replace("\n", " ")[:300])


KNOWN_ACTIONS = {"run", "errorcheck", "compile", "build", "rundir", "runindir", "compiledir", "errorcheckdir",
                 "errorcheckoutput", "errorcheckandrundir", "runoutput", "buildrun", "buildrundir", "skip",
                 "asmcheck", "cmpout"}


def show_diff(args, oracle, path):
    import difflib
    want = oracle.build_and_run(path)
    got = run_interp(args.interp, path, False, args.timeout)
    w = normalize_go_output(want["output"], want["status"]).splitlines(True)
    g = got["output"].splitlines(True)
    for l in list(difflib.unified_diff(w, g, "go", "interp", n=1))[:40]:
        print("        " + l.rstrip("\n"))


if __name__ == "__main__":
    main()
