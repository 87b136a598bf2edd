#!/usr/bin/env bash
# GetMenuDesenv over 5,000 menu rows and ApplyChanges of 1,000 modified rows (Release build,
# in process, SQLite file): calls per second, bytes on the wire, share of time per stage.
# Usage: bench/menu.sh [build dir]  (default bench/out/menu-build)
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh bench
build=${1:-bench/out/menu-build}
mkdir -p "$build"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DCORVALIS_BENCH=ON -DCORVALIS_TESTS=OFF >"$build/configure.log" 2>&1
cmake --build "$build" -j2 --target menu_bench >"$build/build.log" 2>&1 || { tail -30 "$build/build.log"; exit 1; }
rm -f "$build/menu.db"
sqlite3 "$build/menu.db" <schema/sqlite.sql
"$build/bench/menu_bench" "$build/menu.db"
