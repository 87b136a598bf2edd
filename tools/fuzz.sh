#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (CORVALIS_FUZZ=ON: libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer) in build-fuzz and runs each for a bounded time: the binary
# storage reader seeded with the shared streams, then the request path, the JSON parser and
# the page producer's tag scanner seeded from tests/fuzz/seeds/<target> (where findings stay
# as regression cases, run first on every run).
# Usage: tools/fuzz.sh [seconds for the storage reader] [shared dir]; FUZZ_SECONDS (default 40)
# for each of the others. Exit status 0 when no run found anything.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shared=${2:-${CORVALIS_SHARED_DIR:-$(pwd)/../shared}}
front=${FUZZ_SECONDS:-40}
out=build-fuzz
targets=(fdbinary_fuzz request_fuzz json_fuzz tags_fuzz)
mkdir -p "$out"

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
if ! { cmake -S . -B "$out" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang \
         -DCORVALIS_FUZZ=ON -DCORVALIS_TESTS=OFF -DCORVALIS_WINDOW=OFF -DCORVALIS_SHARED_DIR="$shared" \
         "${launcher[@]}" >"$out/configure.log" 2>&1 &&
       cmake --build "$out" -j2 --target "${targets[@]}" >"$out/build.log" 2>&1; }; then
  tail -n 30 "$out/configure.log" "$out/build.log"
  exit 1
fi

status=0
# run <target> <seconds> <seed folders...>: new inputs go to build-fuzz/corpus/<target>; the
# seed folders are only read. No -max_len: libFuzzer takes the longest seed whole.
run() {
  local target=$1 time=$2
  shift 2
  mkdir -p "$out/corpus/$target"
  echo "-- $target (${time}s)"
  if ! "$out/tests/fuzz/$target" -max_total_time="$time" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$out/$target-" "$out/corpus/$target" "$@" >"$out/$target.log" 2>&1; then
    status=1
    grep -E "ERROR|SUMMARY|artifact|abort" "$out/$target.log" | head -20
  fi
  grep -E '^(stat::number_of_executed_units|stat::peak_rss_mb|#[0-9]+ *DONE)' "$out/$target.log" || true
}

# The storage reader is seeded with its own hostile shapes and the shared real streams when
# they are beside the project.
fdbinary_seeds=(tests/fuzz/seeds/fdbinary)
[ -d "$shared/fixtures/fdbinary" ] && fdbinary_seeds+=("$shared/fixtures/fdbinary")
run fdbinary_fuzz "$seconds" "${fdbinary_seeds[@]}"
for target in request json tags; do run "${target}_fuzz" "$front" "tests/fuzz/seeds/$target"; done
exit $status
