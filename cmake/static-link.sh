#!/bin/sh
# Runs the link command given as arguments for a statically linked program.
# glibc's static library notes that such a program, when it calls the name
# service (getaddrinfo, gethostbyname) or dlopen, needs glibc's shared
# libraries at run time. The program is linked statically by design and
# expects that, so exactly those notes (and the "in function" line that
# introduces each) are dropped; every other line of the linker's output, and
# its exit status, pass through.
out=$(mktemp) || exit 1
"$@" >"$out" 2>&1
status=$?
awk '
  /: in function `.*'"'"':$/ { if (held != "") print held; held = $0; next }
  /warning: Using '"'"'[^'"'"']*'"'"' in statically linked applications requires at runtime the shared libraries from the glibc version used for linking$/ { held = ""; next }
  { if (held != "") { print held; held = "" } print }
  END { if (held != "") print held }
' "$out" >&2
rm -f "$out"
exit $status
