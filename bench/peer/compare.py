#!/usr/bin/env python3
"""compare.py [--build DIR] [--runs N] [--cpu C] [--sizes 200,2000,10000] [--compiled] [--only ROWS]

Side-by-side comparison of Drovan with its peers, whole processes, every
run pinned to one processor (taskset -c C) and the programs of a row run in
turns, run by run, so that a change of the machine's speed during the
measurement falls on all of them alike. For each row and program it prints
the median wall time with its spread (lowest and highest run) and the
median peak resident memory, then the peer's median over Drovan's.

Rows (--only takes a comma-separated subset of these names):
  go2json   go2json of a generated script of each size, against yaegirun
            (yaegi with the script vocabulary compiled in) and, with
            --compiled, the script built by the Go compiler (sizes up to
            2,000: it takes long to build and the compiler fails on larger
            scripts)
  json2go   json2go of the documents that go2json wrote, into a fresh
            directory each run (no peer)
  core      the programs in bench/gointerp/core, by the interpreter's runner
            against `yaegi run` and the program built by the Go compiler

Needs the peers installed and built (run setup.sh first), and GNU time.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
YAEGIRUN = os.environ.get("YAEGIRUN", "/tmp/yaegirun")


def run_once(argv, cpu, prepare=None):
    """Wall seconds and peak resident kilobytes of one pinned run.

    The peak comes from /usr/bin/time: a child of this script would count
    the script's own memory, which Linux carries over into a process's
    peak across fork and exec."""
    if prepare:
        prepare()
    with tempfile.NamedTemporaryFile("r", prefix="drovan-compare-rss.") as rss:
        cmd = ["/usr/bin/time", "-q", "-f", "%M", "-o", rss.name, "taskset", "-c", str(cpu)] + argv
        start = time.perf_counter()
        p = subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        wall = time.perf_counter() - start
        if p.returncode != 0:
            sys.exit("compare: %s failed (%d):\n%s" % (" ".join(argv), p.returncode, p.stderr.decode(errors="replace")))
        return wall, int(rss.read().split()[-1])


def measure(row, programs, runs, cpu):
    """programs: list of (name, argv, prepare). Runs them in turns, one warm-up round first."""
    for _, argv, prepare in programs:
        run_once(argv, cpu, prepare)
    samples = {name: [] for name, _, _ in programs}
    for _ in range(runs):
        for name, argv, prepare in programs:
            samples[name].append(run_once(argv, cpu, prepare))
    first = None
    for name, _, _ in programs:
        walls = sorted(w for w, _ in samples[name])
        peak = statistics.median(m for _, m in samples[name]) / 1024
        med = statistics.median(walls) * 1000
        ratio = ""
        if first is None:
            first = med
        else:
            ratio = "  %.1fx Drovan" % (med / first)
        print("%-28s %-10s median %9.1f ms  (%.1f-%.1f)  peak %7.1f MB%s" % (
            row, name, med, walls[0] * 1000, walls[-1] * 1000, peak, ratio))
    sys.stdout.flush()


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--build", default=os.path.join(ROOT, "build"), help="Drovan's build directory")
    ap.add_argument("--runs", type=int, default=11)
    ap.add_argument("--cpu", type=int, default=1)
    ap.add_argument("--sizes", default="200,2000,10000")
    ap.add_argument("--compiled", action="store_true")
    ap.add_argument("--only", default="go2json,json2go,core")
    a = ap.parse_args()
    rows = set(a.only.split(","))
    drovan = os.path.join(a.build, "src/cmd/drovan/drovan")
    gointerp_run = os.path.join(a.build, "tests/tools/gointerp_run/gointerp_run")
    for path in [drovan] + ([gointerp_run] if "core" in rows else []):
        if not os.access(path, os.X_OK):
            sys.exit("compare: %s: not built" % path)
    if "go2json" in rows and not os.access(YAEGIRUN, os.X_OK):
        sys.exit("compare: %s: not built (run setup.sh)" % YAEGIRUN)
    work = tempfile.mkdtemp(prefix="drovan-compare.")
    try:
        sizes = [int(s) for s in a.sizes.split(",") if s]
        print("runs %d per program, pinned to processor %d, in turns; wall median (lowest-highest)" % (a.runs, a.cpu))
        docs = []
        for n in sizes:
            d = os.path.join(work, "s%d" % n)
            subprocess.run([sys.executable, os.path.join(HERE, "gen_script.py"), str(n), d], check=True,
                           stderr=subprocess.DEVNULL)
            doc = os.path.join(work, "o%d.json" % n)
            subprocess.run([drovan, "go2json", "--script-dir", d, "--output", doc], check=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            docs.append((n, doc))
            if "go2json" not in rows:
                continue
            programs = [("drovan", [drovan, "go2json", "--script-dir", d, "--output", os.path.join(work, "o.json")], None),
                        ("yaegi", [YAEGIRUN, d], None)]
            if a.compiled and n <= 2000:
                binary = os.path.join(work, "etl%d" % n)
                subprocess.run([os.path.join(HERE, "build.sh"), "compiled", d, binary], check=True)
                programs.append(("compiled", [binary], None))
            measure("go2json %d nodes" % n, programs, a.runs, a.cpu)
        if "json2go" in rows:
            out = os.path.join(work, "j2g")
            fresh = lambda: shutil.rmtree(out, ignore_errors=True)
            for n, doc in docs:
                measure("json2go %d nodes" % n,
                        [("drovan", [drovan, "json2go", "--input", doc, "--output-dir", out], fresh)], a.runs, a.cpu)
        if "core" in rows:
            core = os.path.join(ROOT, "bench/gointerp/core")
            env = dict(os.environ, GO111MODULE="off", GOFLAGS="", CGO_ENABLED="0")
            for prog in sorted(f for f in os.listdir(core) if f.endswith(".go")):
                src = os.path.join(core, prog)
                binary = os.path.join(work, prog[:-3])
                subprocess.run(["go", "build", "-o", binary, src], check=True, env=env)
                measure("core " + prog, [("drovan", [gointerp_run, src], None), ("yaegi", ["yaegi", "run", src], None),
                                         ("compiled", [binary], None)], a.runs, a.cpu)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
