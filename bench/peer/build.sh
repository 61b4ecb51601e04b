#!/usr/bin/env bash
# build.sh                          build /tmp/yaegirun (regenerates the symbol file first)
# build.sh compiled SCRIPT_DIR OUT  build the compiled baseline of SCRIPT_DIR/etl.go to OUT
#
# Offline, GOPATH mode: GOPATH=$PERF_GOPATH:/usr/share/gocode, where
# /usr/share/gocode holds Debian's golang-github-traefik-yaegi-dev (v0.14.3)
# and $PERF_GOPATH/src/drovan/internal/framework is a copy of
# goframework/internal/framework beside this script (tests left out). Needs golang-go (1.19),
# yaegi and golang-github-traefik-yaegi-dev (apt-get install yaegi
# golang-github-traefik-yaegi-dev).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
B=${PERF_GOPATH:-/tmp/perf-gopath}
unset GOFLAGS
export GO111MODULE=off GOPROXY=off CGO_ENABLED=0
export GOPATH="$B:/usr/share/gocode"
export GOCACHE=${PERF_GOCACHE:-/tmp/perf-gocache}
GOROOT=$(go env GOROOT)
export GOROOT # the Debian yaegi binary does not know it; `yaegi extract` needs it

setup_framework() {
	mkdir -p "$B/src/drovan/internal"
	rm -rf "$B/src/drovan/internal/framework"
	cp -R "$here/goframework/internal/framework" "$B/src/drovan/internal/framework"
	rm -f "$B"/src/drovan/internal/framework/*_test.go
}

case "${1:-yaegirun}" in
yaegirun)
	setup_framework
	d="$B/src/drovan/cmd/yaegirun"
	rm -rf "$d" && mkdir -p "$d"
	cp "$here"/yaegirun/*.go "$d/"
	# Symbol table by `yaegi extract`, package main, generated into the
	# build copy (it follows the framework, so it is not kept in the tree).
	(cd "$d" && yaegi extract -name main drovan/internal/framework)
	go build -o /tmp/yaegirun drovan/cmd/yaegirun
	echo "built /tmp/yaegirun ($(stat -c %s /tmp/yaegirun) bytes)"
	;;
compiled)
	[ $# -eq 3 ] || { echo "usage: $0 compiled SCRIPT_DIR OUT" >&2; exit 2; }
	[ -d "$B/src/drovan/internal/framework" ] || setup_framework
	d="$B/src/drovan/cmd/etlbin"
	rm -rf "$d" && mkdir -p "$d"
	cp "$2/etl.go" "$d/etl.go"
	cp "$here/compiled/main.go" "$d/main.go"
	cp "$here/yaegirun/walk.go" "$d/walk.go"
	# A fresh comment makes the package's cache key new, so every call really
	# compiles package main (the framework stays cached, as in daily use).
	printf 'package main\n\n// nonce %s\n' "$(date +%s%N)" > "$d/zz_nonce.go"
	go build -o "$3" drovan/cmd/etlbin
	;;
*)
	echo "usage: $0 [yaegirun | compiled SCRIPT_DIR OUT]" >&2
	exit 2
	;;
esac
