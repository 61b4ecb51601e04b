#!/usr/bin/env bash
# Runs the README's life cycle ("## The life cycle") against the platform
# stand-in of the test suite and prints every command and its output, the
# way the README shows them.
#
#   scripts/walkthrough.sh [DIR]
#
# DIR (default: a new temporary directory) must be absent or empty; the
# workspaces are DIR/ws and DIR/ws2, and the stand-in keeps its platform in
# DIR/stand-in. With DIR=/tmp/walk the output is the README's, character for
# character, except for the creation time shown by `status` and the
# durations shown by `preview`.
#
# The stand-in (tests/tools/fake_kestrum, stateful mode) is installed as
# `kestrum` in DIR/stand-in/bin, put first on PATH, and seeded with the two
# input datasets of the README's script. It answers only the platform
# requests Drovan sends (`kestrum fetch`); `kestrum etl tree`, `kestrum ds
# tree`, `kestrum ds search` and `kestrum ds get` come from the real
# companion client only.
#
# DROVAN and FAKE_KESTRUM name the two executables; when they are not set,
# the script builds them into build/ first (installing the dependencies as
# scripts/demo.sh does).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

# The arguments are checked before anything is built.
if [[ $# -gt 1 ]]; then
  echo "usage: scripts/walkthrough.sh [DIR]" >&2
  exit 2
fi
walk=${1:-$(mktemp -d)}
if [[ -e "$walk" && -n "$(ls -A "$walk")" ]]; then
  echo "walkthrough: $walk is not empty; give a new or empty directory" >&2
  exit 1
fi

if [[ -z "${DROVAN:-}" || -z "${FAKE_KESTRUM:-}" ]]; then
  if [[ ! -x "$root/build/src/cmd/drovan/drovan" || ! -x "$root/build/tests/tools/fake_kestrum/fake_kestrum" ]]; then
    "$root/scripts/install-deps.sh" >&2
  fi
  (cd "$root" && scripts/build.sh) >&2
  DROVAN=${DROVAN:-$root/build/src/cmd/drovan/drovan}
  FAKE_KESTRUM=${FAKE_KESTRUM:-$root/build/tests/tools/fake_kestrum/fake_kestrum}
fi

mkdir -p "$walk/stand-in/bin"
walk=$(cd "$walk" && pwd)

# The stand-in as the companion client, and an environment of its own.
cp "$FAKE_KESTRUM" "$walk/stand-in/bin/kestrum"
export PATH="$walk/stand-in/bin:$PATH"
export FAKE_KESTRUM_STATE="$walk/stand-in/platform.json"
export KESTRUM_CONFIG_DIR="$walk/stand-in/config"
export KESTRUM_USAGE_STATS=0
export TZ=UTC
unset KESTRUM_PATH KESTRUM_PROFILE FAKE_KESTRUM_LOG FAKE_KESTRUM_SCENARIO
mkdir -p "$KESTRUM_CONFIG_DIR"

# The datasets the README's script reads.
orders=$(kestrum seed-dataset 订单 city:STRING amount:DOUBLE)
cities=$(kestrum seed-dataset 城市 city:STRING region:STRING)

# `step ARGS` prints "$ drovan ARGS" and runs it, both output streams in
# the order they are written; a failing step ends the walkthrough.
step() {
  printf '$ drovan %s\n' "$1"
  eval "\"\$DROVAN\" $1" 2>&1
}
# `capture ARGS` is `step` whose output is also kept in $out.
capture() {
  local status=0
  out=$(step "$1") || status=$?
  printf '%s\n' "$out"
  return "$status"
}
# The value after `label` on the first line of `text` that has it.
field() {
  sed -n "s/^ *$1 *\\([^ ]*\\).*/\\1/p" <<<"$2" | head -n 1
}

capture "mkdir-pair 日报 --etl-parent dir000000001 --ds-parent dir000000002"
etl_dir=$(field "ETL 目录 ID:" "$out")
ds_dir=$(field "DATA_SET 目录 ID:" "$out")

capture "create --name \"区域日报\" --parent-dir $etl_dir --output-parent-dir $ds_dir --dir $walk/ws"
flow=$(field "dataFlowId 已申请:" "$out")

# The script of the README, written over the skeleton.
awk '/^```go$/ { on = 1; next } /^```$/ { on = 0 } on' "$root/README.md" >"$walk/ws/etl/etl.go"
for ds in "$orders" "$cities" "$ds_dir"; do
  grep -q "\"$ds\"" "$walk/ws/etl/etl.go" || {
    echo "walkthrough: the README's script does not use $ds" >&2
    exit 1
  }
done

step "export --dir $walk/ws"
step "lint --dir $walk/ws"
step "preview id_grp id_calc --dir $walk/ws"
step "save --dry-run --format json --dir $walk/ws"
step "save --dir $walk/ws"
step "run $flow --wait"
step "run $flow --run-upstream --dry-run"
step "schedule $flow --trigger cron --cron-type daily --hour 6 --minute 30"

step "edit $flow --dir $walk/ws2"
sed -i 's/\[amount\]\*1\.06/[amount]*1.13/' "$walk/ws2/etl/etl.go"
grep -q '\[amount\]\*1\.13' "$walk/ws2/etl/etl.go"
step "export --dir $walk/ws2"
step "save --dir $walk/ws2"

capture "mkdir 归档 --parent dir000000001"
archive=$(field "目录 ID:" "$out")
step "move $flow --dir-id $archive"
step "status --dir $walk/ws"
