#!/usr/bin/env bash
# check_run_fixtures_with_go.sh [FIXTURE.go ...]
#
# Re-checks the interpreter's run fixtures (tests/fixtures/gointerp/run/*.go)
# against the Go toolchain: each program is run with `go run` and what it
# printed to standard error (println) must be its .out file, byte for byte,
# with exit status 0. Needs `go`; not part of the test suite or of CI.
#
# The interpreter follows Go 1.22 in its loop variables (one per iteration)
# and accepts range over an integer and the built-ins min, max and clear. A
# fixture that relies on these says so in a comment line of its own,
#     // needs go1.22: what it relies on
# and is reported as not checkable by an older Go instead of failing.
#
# A program the Go compiler itself fails on (an internal compiler error, as
# Go 1.19's on some package-level declarations) is reported as not checkable
# by that Go as well.
#
# Exit 0: every fixture checked agrees. Exit 1: some disagree (listed, with a
# diff). Exit 2: no Go toolchain.
set -u
here=$(cd "$(dirname "$0")" && pwd)
dir="$here/../fixtures/gointerp/run"
command -v go >/dev/null 2>&1 || { echo "check: go not found" >&2; exit 2; }
goversion=$(go env GOVERSION)  # go1.19.8, say
minor=$(printf '%s\n' "$goversion" | sed -E 's/^go1\.([0-9]+).*/\1/')
[ -n "$minor" ] && [ "$minor" -eq "$minor" ] 2>/dev/null || minor=0

tmp=$(mktemp -d /tmp/drovan-gocheck.XXXXXX) || exit 2
trap 'rm -rf "$tmp"' EXIT
unset GOFLAGS
export GO111MODULE=off GOPROXY=off GOENV=off CGO_ENABLED=0

if [ $# -gt 0 ]; then files=("$@"); else files=("$dir"/*.go); fi
agree=0 skipped=0 differ=()
for f in "${files[@]}"; do
	name=$(basename "$f" .go)
	marker=$(grep -m1 -E '^[[:space:]]*// needs go1\.22:' "$f" | sed -E 's|^[[:space:]]*// needs go1\.22:[[:space:]]*||')
	if [ -n "$marker" ] && [ "$minor" -lt 22 ]; then
		echo "skip   $name: needs go1.22 ($marker), have $goversion"
		skipped=$((skipped + 1))
		continue
	fi
	mkdir -p "$tmp/$name"
	cp "$f" "$tmp/$name/main.go"
	(cd "$tmp/$name" && go run main.go >"$tmp/$name.stdout" 2>"$tmp/$name.stderr")
	rc=$?
	if [ $rc -eq 0 ] && cmp -s "$tmp/$name.stderr" "${f%.go}.out"; then
		agree=$((agree + 1))
		continue
	fi
	if [ $rc -ne 0 ] && grep -q "internal compiler error" "$tmp/$name.stderr"; then
		echo "skip   $name: $goversion's compiler fails on it: $(grep -m1 "internal compiler error" "$tmp/$name.stderr")"
		skipped=$((skipped + 1))
		continue
	fi
	echo "DIFFER $name (go run exit $rc):"
	diff "${f%.go}.out" "$tmp/$name.stderr" | head -20 | sed 's/^/    /'
	differ+=("$name")
done
echo "$agree agree, ${#differ[@]} differ, $skipped not checkable by $goversion"
[ ${#differ[@]} -eq 0 ]
