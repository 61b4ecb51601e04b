#!/usr/bin/env bash
# setup.sh: installs the peers' Debian packages where they are missing (Go,
# yaegi and its library, hyperfine) and builds /tmp/yaegirun (build.sh).
# Needs root, or sudo, only when something is to be installed.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
packages=(golang-go yaegi golang-github-traefik-yaegi-dev hyperfine)
missing=()
for p in "${packages[@]}"; do
	dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
	sudo=()
	[ "$(id -u)" -eq 0 ] || sudo=(sudo)
	"${sudo[@]}" apt-get update
	"${sudo[@]}" apt-get install -y "${missing[@]}"
fi
"$here/build.sh"
