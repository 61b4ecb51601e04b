#!/usr/bin/env bash
# typecheck.sh SCRIPT_DIR
#
# Type-checks SCRIPT_DIR/etl.go against a Go model of the script
# vocabulary (goframework/ beside this script, module "drovan", package
# drovan/internal/framework).
# The script is copied into a temporary package main inside a temporary copy of
# the module, next to a file holding
#     func main() { _ = DefineETL() }
#     var _ func() []framework.Node = DefineETL
# and built offline with `go build -o /dev/null`. It also refuses any import
# other than "drovan/internal/framework", as the runner does.
#
# Exit 0: the script type-checks. Exit 1: it does not (compiler errors printed,
# paths pointing at SCRIPT_DIR/etl.go). Exit 2: usage or environment error.
#
# Stricter than the runner in one respect: Go rejects unused variables and
# unused imports, which the interpreter may tolerate.
set -u

if [ $# -ne 1 ]; then
	echo "usage: $0 SCRIPT_DIR   (a directory holding etl.go)" >&2
	exit 2
fi
script_dir=$1
etl="$script_dir/etl.go"
if [ ! -f "$etl" ]; then
	echo "typecheck: $etl: no such file" >&2
	exit 1
fi

here=$(cd "$(dirname "$0")" && pwd)
mod="$here/goframework"
if [ ! -f "$mod/go.mod" ] || [ ! -d "$mod/internal/framework" ]; then
	echo "typecheck: module not found at $mod" >&2
	exit 2
fi
command -v go >/dev/null 2>&1 || { echo "typecheck: go not found" >&2; exit 2; }

tmp=$(mktemp -d /tmp/drovan-typecheck.XXXXXX) || exit 2
trap 'rm -rf "$tmp"' EXIT

# Offline, module mode, no user go env file, no workspace file, no cgo.
unset GOFLAGS GOROOT_FINAL
export GO111MODULE=on GOPROXY=off GOSUMDB=off GONOSUMDB= GOWORK=off GOENV=off CGO_ENABLED=0
export GOCACHE="${TYPECHECK_GOCACHE:-/tmp/drovan-typecheck-gocache}"
export GOPATH="$tmp/gopath" GOMODCACHE="$tmp/gopath/pkg/mod"

work="$tmp/mod"
mkdir -p "$work/cmd/check" "$work/internal"
cp "$mod/go.mod" "$work/go.mod"
cp -R "$mod/internal/framework" "$work/internal/framework"
rm -f "$work"/internal/framework/*_test.go
cp "$etl" "$work/cmd/check/etl.go"
# The runner's interpreter allows unused local variables; Go does not. With TYPECHECK_ALLOW_UNUSED=1
# (the default) every short declaration at the top level of a function gets a blank use at the end of
# that function (before its final return), so a statement spanning several lines stays whole and the
# positions of the script's own lines stay exact.
if [ "${TYPECHECK_ALLOW_UNUSED:-1}" = 1 ]; then
	python3 - "$work/cmd/check/etl.go" <<'PY'
import re, sys
path = sys.argv[1]
lines = open(path, encoding="utf-8").read().split("\n")
out, names, body = [], [], None
for line in lines:
    if body is None and line.startswith("func ") and line.rstrip().endswith("{"):
        body, names = [], []
        out.append(line)
        continue
    if body is not None:
        if line == "}":
            uses = ["\t_ = " + n for n in dict.fromkeys(names)]
            k = len(body)
            while k > 0 and body[k - 1].strip() == "":
                k -= 1
            r = max((i for i in range(k) if body[i].startswith("\treturn")), default=-1)
            if r >= 0 and all(l.startswith(("\t\t", "\t}", "\t)", "\t]")) for l in body[r + 1:k]):
                body[r:r] = uses
            else:
                body.extend(uses)
            out.extend(body)
            out.append(line)
            body = None
            continue
        m = re.match(r"^\t([A-Za-z_][A-Za-z0-9_]*(?:, *[A-Za-z_][A-Za-z0-9_]*)*) := ", line)
        if m:
            names.extend(n.strip() for n in m.group(1).split(",") if n.strip() != "_")
        body.append(line)
        continue
    out.append(line)
if body is not None:
    out.extend(body)
open(path, "w", encoding="utf-8").write("\n".join(out))
PY
fi

# The harness file. If the script declares main itself, keep only the check
# of DefineETL's type (the runner itself never calls main).
{
	echo 'package main'
	echo
	echo 'import drovan_typecheck_framework "drovan/internal/framework"'
	echo
	echo 'var _ func() []drovan_typecheck_framework.Node = DefineETL'
	if ! grep -Eq '^func[[:space:]]+main[[:space:]]*\(' "$etl"; then
		echo
		echo 'func main() { _ = DefineETL() }'
	fi
} > "$work/cmd/check/zz_typecheck_main.go"

# Show compiler paths as the caller's etl.go.
rewrite() {
	local line
	while IFS= read -r line; do
		line=${line//.\/cmd\/check\/etl.go/"$etl"}
		line=${line//cmd\/check\/etl.go/"$etl"}
		line=${line//"$work"\//}
		printf '%s\n' "$line"
	done
}

cd "$work" || exit 2
out=$(go build -o /dev/null ./cmd/check 2>&1)
rc=$?
if [ $rc -ne 0 ]; then
	printf '%s\n' "$out" | rewrite
	case $out in
	*zz_typecheck_main.go*)
		echo "(zz_typecheck_main.go is the harness: etl.go must be package main and declare DefineETL as func() []Node)" ;;
	esac
	exit 1
fi

# Imports: only the framework package is offered to scripts.
imports=$(go list -f '{{join .Imports "\n"}}' ./cmd/check 2>&1) || {
	printf '%s\n' "$imports" | rewrite
	exit 1
}
bad=$(printf '%s\n' "$imports" | grep -v -x -e 'drovan/internal/framework' -e '' || true)
if [ -n "$bad" ]; then
	echo "$etl: imports a package that the runner does not offer (only \"drovan/internal/framework\"):"
	printf '  %s\n' $bad
	exit 1
fi
exit 0
