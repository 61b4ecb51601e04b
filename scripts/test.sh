#!/usr/bin/env bash
# Installs dependencies, checks the format of the C++ sources, builds
# everything (the benchmarks included) with warnings as errors, and runs
# the whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/format.sh --check
scripts/build.sh -DDROVAN_WERROR=ON -DDROVAN_BUILD_BENCH=ON
ctest --test-dir build --output-on-failure -j"$(nproc)"
