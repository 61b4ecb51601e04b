#!/usr/bin/env bash
# Formats the C++ sources (every *.cpp and *.h that git tracks) with
# clang-format 14 and the house style in .clang-format.
#   scripts/format.sh            rewrites the files that differ
#   scripts/format.sh --check    changes nothing; lists the files that
#                                differ and exits 1 when there is any
# Further arguments name the files to look at instead of all of them.
set -euo pipefail
cd "$(dirname "$0")/.."
check=0
if [ "${1:-}" = "--check" ]; then
  check=1
  shift
fi
clang_format=$(command -v clang-format-14 || command -v clang-format || true)
if [ -z "$clang_format" ]; then
  echo "format.sh: clang-format 14 is not installed (scripts/install-deps.sh installs it)" >&2
  exit 2
fi
# Other versions format some constructs differently.
if ! "$clang_format" --version | grep -q "version 14\."; then
  echo "format.sh: $clang_format is not clang-format 14" >&2
  exit 2
fi
if [ $# -gt 0 ]; then
  files=("$@")
else
  mapfile -t files < <(git ls-files -- '*.cpp' '*.h')
fi
differ=0
for f in "${files[@]}"; do
  if [ "$check" -eq 1 ]; then
    if ! "$clang_format" --style=file "$f" | cmp -s - "$f"; then
      echo "$f"
      differ=1
    fi
  else
    "$clang_format" --style=file -i "$f"
  fi
done
exit "$differ"
