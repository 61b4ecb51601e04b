#!/usr/bin/env bash
# Configures and builds into build/. Arguments that begin with "-" go to the
# configure step (cmake); any other argument names a target to build, e.g.
# `scripts/build.sh drovan` builds only the program. With no target named,
# everything is built (the test suite included).
set -euo pipefail
cd "$(dirname "$0")/.."
configure=()
targets=()
for a in "$@"; do
  case "$a" in
    -*) configure+=("$a") ;;
    *) targets+=(--target "$a") ;;
  esac
done
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo "${configure[@]}" >/dev/null
cmake --build build -j"$(nproc)" "${targets[@]}"
