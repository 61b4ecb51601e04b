#!/usr/bin/env bash
# Installs dependencies, builds, and runs Drovan on the bundled example.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
build/src/cmd/drovan/drovan --help
