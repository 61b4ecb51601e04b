#!/usr/bin/env bash
# Installs every Debian package that building and testing Drovan needs.
set -euo pipefail
packages=(
  g++ cmake make pkg-config file
  nlohmann-json3-dev libre2-dev libutf8proc-dev libssl-dev libgmp-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  zsh fish
)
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
