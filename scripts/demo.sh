#!/usr/bin/env bash
# Installs dependencies, builds, and runs Drovan on the bundled example:
# the flow JSON in examples/ becomes a flow script directory (json2go), and
# that directory is run back into a flow document (go2json), which is
# printed. No platform and no companion client are needed.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh drovan
drovan=build/src/cmd/drovan/drovan
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export KESTRUM_USAGE_STATS=0
"$drovan" json2go --input examples/flow.json --output-dir "$work/etl"
echo "--- etl.go ---"
cat "$work/etl/etl.go"
echo "--- flow document ---"
"$drovan" go2json --script-dir "$work/etl"
echo
