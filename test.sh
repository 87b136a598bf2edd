#!/usr/bin/env bash
# Installs what is missing, builds, runs every test suite and ends with one line
# "N passed, N failed, N skipped" summing them all; the skipped tests are named above it.
set -uo pipefail
cd "$(dirname "$0")"
root=$(pwd)
jobs=2
shared="${CORVALIS_SHARED_DIR:-$root/../shared}"

passed=0
failed=0
skipped=()  # "suite: test" of every skipped test

# tally <passed> <failed> [skipped test...]: adds one suite's counts to the summary.
tally() {
  passed=$((passed + $1))
  failed=$((failed + $2))
  shift 2
  skipped+=("$@")
}

# summary: the skipped tests by name, then the one line; the exit status says whether all passed.
summary() {
  if [ ${#skipped[@]} -gt 0 ]; then
    echo "== skipped"
    printf '   %s\n' "${skipped[@]}"
  fi
  echo "$passed passed, $failed failed, ${#skipped[@]} skipped"
  [ "$failed" -eq 0 ]
}

tools/install-deps.sh test || { echo "dependency install failed"; tally 0 1; summary; exit 1; }

# The code's style (.clang-format): a source file that clang-format would change fails the run.
echo "== format"
unformatted=()
while IFS= read -r -d '' file; do
  clang-format --dry-run -Werror "$file" >/dev/null 2>&1 || unformatted+=("$file")
done < <(git ls-files -z -- '*.cpp' '*.h' '*.cpp.in' '*.h.in')
if [ ${#unformatted[@]} -eq 0 ]; then
  tally 1 0
else
  printf '   not formatted (clang-format -i): %s\n' "${unformatted[@]}"
  tally 0 1
fi

# A PostgreSQL server on loopback for the database tests, stopped on exit.
pgdir=$(mktemp -d /tmp/corvalis-pg-XXXXXX)
trap 'tools/postgres.sh stop "$pgdir"' EXIT
if pgenv=$(tools/postgres.sh start "$pgdir"); then
  eval "$pgenv"
else
  echo "PostgreSQL could not be started; its tests will fail"
fi

# run_ctest <label> <build dir> [ctest args...]: runs one suite and tallies its counts. CTest
# lists skipped (GTEST_SKIP) and disabled tests under "did not run"; it counts the skipped ones
# among the passed ones, the disabled ones not at all. A skip's reason, which GoogleTest prints
# under "Skipped", is taken from the JUnit report, the one place where CTest keeps it.
run_ctest() {
  local label=$1 dir=$2
  shift 2
  local log="$dir/ctest-$label.log" junit="$dir/ctest-$label.xml"
  echo "== $label"
  rm -f "$junit"
  ctest --test-dir "$dir" -j"$jobs" --output-on-failure --output-junit "$(basename "$junit")" "$@" 2>&1 | tee "$log" |
    grep -E '(\*\*\*|tests passed|tests failed|^[[:space:]]+[0-9]+ - )' || true
  [ -f "$junit" ] || : >"$junit"
  local totals total bad names=() name counted=0
  totals=$(grep -E '[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -1)
  if [ -z "$totals" ]; then
    if grep -q 'No tests were found' "$log"; then return; fi
    echo "   $label: no summary (suite did not run)"
    tally 0 1
    return
  fi
  bad=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/' <<<"$totals")
  total=$(sed -E 's/.* failed out of ([0-9]+).*/\1/' <<<"$totals")
  mapfile -t names < <(awk -v label="$label" '
    function text(xml) {
      gsub(/&quot;/, "\"", xml); gsub(/&apos;/, "\047", xml); gsub(/&lt;/, "<", xml); gsub(/&gt;/, ">", xml)
      gsub(/&amp;/, "\\&", xml)
      return xml
    }
    FILENAME == ARGV[1] {
      if (match($0, /<testcase name="[^"]*"/)) test = text(substr($0, RSTART + 16, RLENGTH - 17))
      else if (reasonNext && $0 !~ /^\[  SKIPPED \]/) reason[test] = text($0)
      reasonNext = $0 ~ /: Skipped$/
      next
    }
    /^The following tests did not run:/ { list = 1; next }
    list && /^[ \t]+[0-9]+ - .* \((Skipped|Disabled)\)$/ {
      sub(/^[ \t]+[0-9]+ - /, "")
      test = $0
      sub(/ \([A-Za-z]+\)$/, "", test)
      print label ": " $0 (test in reason ? ": " reason[test] : "")
      next
    }
    { list = 0 }' "$junit" "$log")
  for name in "${names[@]}"; do [[ $name =~ \ \(Skipped\)(:|$) ]] && counted=$((counted + 1)); done
  tally $((total - bad - counted)) "$bad" "${names[@]}"
}

# A compiler cache, where the machine has one, makes a rebuild of an unchanged file a look-up.
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi

# build <dir> <cmake args...> [-- <targets...>]: configures and builds (only the targets, when
# named); counts a failed build as a failure. Warnings are errors in every build here.
build() {
  local dir=$1 args=() targets=()
  shift
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do args+=("$1"); shift; done
  if [ $# -gt 0 ]; then
    shift
    targets=(--target "$@")
  fi
  echo "== build $dir"
  if ! { cmake -S . -B "$dir" -DCORVALIS_SHARED_DIR="$shared" -DCORVALIS_WERROR=ON "${launcher[@]}" "${args[@]}" >"$dir.configure.log" 2>&1 &&
         cmake --build "$dir" -j"$jobs" "${targets[@]}" >"$dir.build.log" 2>&1; }; then
    tail -40 "$dir.configure.log" "$dir.build.log" 2>/dev/null
    tally 0 1
    return 1
  fi
}

# run_tap <label> <command...>: a command whose output is TAP, ending in "# pass N" and
# "# fail N" (tests/support/checks.sh; node's runner adds "# cancelled N", tallied as failed,
# and marks skipped tests "# SKIP"); a log without both counts is one failure.
run_tap() {
  local label=$1 log="build/$1.log"
  shift
  echo "== $label"
  "$@" >"$log" 2>&1
  grep -E '^(not ok|# (pass|fail|cancelled|skipped))' "$log" || true
  local ok bad cancelled names=()
  ok=$(sed -n 's/^# pass \([0-9]*\)$/\1/p' "$log" | tail -1)
  bad=$(sed -n 's/^# fail \([0-9]*\)$/\1/p' "$log" | tail -1)
  cancelled=$(sed -n 's/^# cancelled \([0-9]*\)$/\1/p' "$log" | tail -1)
  if [ -z "$ok" ] || [ -z "$bad" ]; then
    tail -20 "$log"
    tally 0 1
    return
  fi
  mapfile -t names < <(sed -n -E "s/^ *ok [0-9]+ - (.*) # SKIP *(.*)\$/$label: \\1 (Skipped): \\2/Ip" "$log" | sed 's/: $//')
  tally "$ok" $((bad + ${cancelled:-0})) "${names[@]}"
}

if build build -DCMAKE_BUILD_TYPE=Release -DCORVALIS_TESTS=ON; then
  # The real window on Xvfb runs alone: beside other suites its first X connection was refused.
  run_ctest release build -E '^Screen\.'
  run_ctest screen build -R '^Screen\.'
  # The page tests in headless Chromium.
  run_tap browser env CORVALIS_PROGRAM="$root/build/corvalis-ws" tests/browser/run.sh
  run_tap operation tests/operation/run.sh build/corvalis-ws
  # The Debian package of this build, checked, run from a temporary root, then installed, run
  # as its user and purged.
  run_tap package bash -c 'deb=$(tools/package.sh build | tail -1) && tests/package/run.sh "$deb"'
fi

# Unit tests again under AddressSanitizer and UndefinedBehaviorSanitizer.
if build build-asan -DCMAKE_BUILD_TYPE=Debug -DCORVALIS_SANITIZE=ON -DCORVALIS_TESTS=ON; then
  ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS=suppressions="$root/tools/lsan.supp" \
    UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 run_ctest sanitizers build-asan -LE '^e2e$'
fi

# The concurrent suites (listener, worker pool, session store, method server) again under
# ThreadSanitizer; only their executables are built.
if build build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVALIS_TSAN=ON -DCORVALIS_TESTS=ON -DCORVALIS_WINDOW=OFF \
  -- threads_test http_test rpc_tests server_tests; then
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" run_ctest tsan build-tsan -L '^(threads|http|rpc|server)$'
fi

# The libFuzzer targets (storage reader 60 s, request path, JSON parser, tag scanner 40 s each): one pass or one failure.
echo "== fuzz"
if tools/fuzz.sh 60 "$shared"; then tally 1 0; else tally 0 1; fi

summary
