#!/usr/bin/env bash
# Installs what is missing, builds, runs every test suite and ends with one line
# "N passed, N failed" summing them all.
set -uo pipefail
cd "$(dirname "$0")"
root=$(pwd)
jobs=2
shared="${CORVALIS_SHARED_DIR:-$root/../shared}"

tools/install-deps.sh test || { echo "dependency install failed"; echo "0 passed, 1 failed"; exit 1; }

passed=0
failed=0

# A PostgreSQL server on loopback for the database tests, stopped on exit.
pgdir=$(mktemp -d /tmp/corvalis-pg-XXXXXX)
trap 'tools/postgres.sh stop "$pgdir"' EXIT
if pgenv=$(tools/postgres.sh start "$pgdir"); then
  eval "$pgenv"
else
  echo "PostgreSQL could not be started; its tests will fail"
fi

# run_ctest <label> <build dir> [ctest args...]: runs one suite and adds up its counts.
run_ctest() {
  local label=$1 dir=$2
  shift 2
  local log="$dir/ctest-$label.log"
  echo "== $label"
  ctest --test-dir "$dir" -j"$jobs" --output-on-failure "$@" 2>&1 | tee "$log" | grep -E '(Failed|\*\*\*|tests passed|tests failed)' || true
  local summary total bad
  summary=$(grep -E '[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -1)
  if [ -z "$summary" ]; then
    if grep -q 'No tests were found' "$log"; then return; fi
    echo "   $label: no summary (suite did not run)"
    failed=$((failed + 1))
    return
  fi
  bad=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/' <<<"$summary")
  total=$(sed -E 's/.* failed out of ([0-9]+).*/\1/' <<<"$summary")
  passed=$((passed + total - bad))
  failed=$((failed + bad))
}

# build <dir> <cmake args...>: configures and builds; counts a failed build as a failure.
build() {
  local dir=$1
  shift
  echo "== build $dir"
  if ! { cmake -S . -B "$dir" -DCORVALIS_SHARED_DIR="$shared" "$@" >"$dir.configure.log" 2>&1 &&
         cmake --build "$dir" -j"$jobs" >"$dir.build.log" 2>&1; }; then
    tail -40 "$dir.configure.log" "$dir.build.log" 2>/dev/null
    failed=$((failed + 1))
    return 1
  fi
}

# run_browser: the page tests in headless Chromium; counts TAP's "# pass N" and "# fail N".
run_browser() {
  echo "== browser"
  command -v node >/dev/null || apt-get install -y -qq --no-install-recommends nodejs npm >/dev/null
  local log=build/browser.log
  CORVALIS_PROGRAM="$root/build/corvalis-ws" tests/browser/run.sh >"$log" 2>&1
  grep -E '^(not ok|# (pass|fail))' "$log" || true
  local ok bad
  ok=$(sed -n 's/^# pass \([0-9]*\)$/\1/p' "$log" | tail -1)
  bad=$(sed -n 's/^# fail \([0-9]*\)$/\1/p' "$log" | tail -1)
  if [ -z "$ok" ] || [ -z "$bad" ]; then
    tail -20 "$log"
    failed=$((failed + 1))
    return
  fi
  passed=$((passed + ok))
  failed=$((failed + bad))
}

if build build -DCMAKE_BUILD_TYPE=Release -DCORVALIS_TESTS=ON; then
  # The real window on Xvfb runs alone: beside other suites its first X connection was refused.
  run_ctest release build -E '^Screen\.'
  run_ctest screen build -R '^Screen\.'
  run_browser
fi

# Unit tests again under AddressSanitizer and UndefinedBehaviorSanitizer.
if build build-asan -DCMAKE_BUILD_TYPE=Debug -DCORVALIS_SANITIZE=ON -DCORVALIS_TESTS=ON; then
  ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS=suppressions="$root/tools/lsan.supp" \
    UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 run_ctest sanitizers build-asan -LE '^e2e$'
fi

# The libFuzzer targets (storage reader 60 s, request path, JSON parser, tag scanner 40 s each): one pass or one failure.
echo "== fuzz"
if tools/fuzz.sh 60 "$shared"; then passed=$((passed + 1)); else failed=$((failed + 1)); fi

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
