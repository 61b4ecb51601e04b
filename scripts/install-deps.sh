#!/usr/bin/env bash
# Installs the Debian packages that building and testing Drovan needs.
#   --fuzz    also what the libFuzzer targets need (-DDROVAN_BUILD_FUZZ=ON):
#             clang and its fuzzer and sanitizer runtimes
set -euo pipefail
packages=(
  g++ cmake make
  # FindOpenSSL asks pkg-config where OpenSSL is before searching itself.
  pkg-config
  nlohmann-json3-dev libre2-dev libutf8proc-dev libssl-dev libgmp-dev
  libgtest-dev libgmock-dev
  # The benchmarks under bench/ (-DDROVAN_BUILD_BENCH=ON, which CI builds).
  libbenchmark-dev
  # The shell completion tests run the scripts in these shells.
  zsh fish
  # scripts/test.sh checks the format first (scripts/format.sh).
  clang-format-14
)
for a in "$@"; do
  case "$a" in
    --fuzz) packages+=(clang libclang-rt-dev) ;;
    *) echo "usage: $0 [--fuzz]" >&2; exit 2 ;;
  esac
done
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
$sudo apt-get update
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
