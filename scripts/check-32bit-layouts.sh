#!/usr/bin/env bash
# Proves the field order of the records that cross the native interfaces: every
# tests/layout32_*.cc file asserts the 32-bit offsets and is compiled for a
# 32-bit target (syntax and static assertions only, nothing is linked). Every
# library's and every outside stand-in's public include directory is on the
# path, and the stand-ins' checks run too.
#   --quiet   prints only the checks that fail
set -euo pipefail
cd "$(dirname "$0")/.."

quiet=false
[ "${1:-}" = "--quiet" ] && quiet=true

status=0
shopt -s nullglob
includes=()
for dir in */include outside/*/include; do includes+=("-I$dir"); done
for check in */tests/layout32_*.cc outside/*/tests/layout32_*.cc; do
  lib=${check%/tests/*}
  if g++ -m32 -std=c++20 -fsyntax-only "${includes[@]}" -I"$lib/src" "$check"; then
    $quiet || echo "32-bit layout ok: $check"
  else
    echo "32-bit layout FAILED: $check" >&2
    status=1
  fi
done
exit $status
