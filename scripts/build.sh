#!/usr/bin/env bash
# Configures and builds into build/. Arguments that begin with "-" go to the
# configure step (cmake); any other argument names a target to build, e.g.
# `scripts/build.sh drovan` builds only the program. With no target named,
# everything is built (the test suite included).
#
# The compiler lays the code out by a profile of the program's main jobs:
# the program alone is first built with counters (in build/profile/tree) and
# run on them (scripts/train-profile.sh), and the counts it leaves in
# build/profile/counts guide the build in build/. DROVAN_PROFILE=0 builds
# without them.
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
profile=(-DDROVAN_PROFILE_USE=)
if [ "${DROVAN_PROFILE:-1}" != 0 ]; then
  tree=build/profile/tree
  counts="$(pwd)/build/profile/counts"
  cmake -S . -B "$tree" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDROVAN_BUILD_TESTS=OFF \
    -DDROVAN_PROFILE_GENERATE="$counts" >/dev/null
  cmake --build "$tree" -j"$(nproc)" --target drovan
  rm -rf "$counts"
  scripts/train-profile.sh "$tree/src/cmd/drovan/drovan"
  profile=(-DDROVAN_PROFILE_USE="$counts")
fi
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo "${profile[@]}" "${configure[@]}" >/dev/null
cmake --build build -j"$(nproc)" "${targets[@]}"
