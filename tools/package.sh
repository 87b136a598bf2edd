#!/usr/bin/env bash
# Builds the Debian package corvalis-ws_<version>_amd64.deb with cpack -G DEB (dependencies from
# dpkg-shlibdeps) and prints its path last.
# Usage: tools/package.sh [build folder]
#   build-package (the default): a Release build without tests or the control window, made
#   for the package; a folder that is configured already is built and packaged as it is
#   (test.sh packages its own build that way).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-package}
if [ ! -f "$build/CMakeCache.txt" ]; then
  mkdir -p "$build"
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DCORVALIS_TESTS=OFF -DCORVALIS_WINDOW=OFF \
    >"$build/configure.log" 2>&1 || { tail -30 "$build/configure.log"; exit 1; }
fi
cmake --build "$build" -j2 >"$build/package-build.log" 2>&1 || { tail -40 "$build/package-build.log"; exit 1; }
rm -f "$build"/corvalis-ws_*_amd64.deb
(cd "$build" && cpack -G DEB >cpack.log 2>&1) || { tail -30 "$build/cpack.log"; exit 1; }
realpath "$build"/corvalis-ws_*_amd64.deb
