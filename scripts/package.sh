#!/usr/bin/env bash
# Builds the Debian packages of the libraries and tools with CPack:
#   scripts/package.sh [OUTDIR]     (default: build-package/packages)
# into OUTDIR: libzv1 (the shared libraries), libzv-dev (headers, CMake and
# pkg-config files) and zv-tools (zvts, kelq, zvsecurity and their manual
# pages). The build (in build-package/, or ZV_PACKAGE_BUILD) is a release
# build for /usr without run paths; its lines go to build.log there.
# JOBS=N sets the build's parallel jobs (default: the cores).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh

build="${ZV_PACKAGE_BUILD:-build-package}"
out="${1:-$build/packages}"
jobs="${JOBS:-$(nproc)}"
mkdir -p "$build" "$out"
out="$(cd "$out" && pwd)"

echo "building the packages in $build (log: $build/build.log)"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DZV_INSTALL_RPATH=OFF -DZV_DEBIAN_PACKAGE=ON -DZV_BUILD_TESTS=OFF -DZV_BUILD_BENCH=OFF -DZV_BUILD_EXAMPLES=OFF \
  -DZV_COMPONENTS= >"$build/build.log" 2>&1
cmake --build "$build" -j "$jobs" >>"$build/build.log" 2>&1 || {
  tail -40 "$build/build.log" >&2
  exit 1
}
(cd "$build" && cpack -G DEB -B "$out" >>build.log 2>&1) || {
  tail -40 "$build/build.log" >&2
  exit 1
}
rm -rf "$out/_CPack_Packages"
ls "$out"/*.deb
