#!/usr/bin/env bash
# Installs dependencies, builds everything (the benchmarks included) with
# warnings as errors, and runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh -DDROVAN_WERROR=ON -DDROVAN_BUILD_BENCH=ON
ctest --test-dir build --output-on-failure -j"$(nproc)"
