# Checks in TAP-like lines, for the shell test scripts (sourced after $work is made):
# "ok - NAME" or "not ok - NAME" with the command's output, then "# pass N" / "# fail N".
# The process in $pid (if any) is killed and $work removed on exit.
pid=""
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
pass=0
fail=0
check() {  # check <name> <command...>
  local name=$1
  shift
  if "$@" >"$work/check.log" 2>&1; then
    echo "ok - $name"
    pass=$((pass + 1))
  else
    echo "not ok - $name"
    sed 's/^/    /' "$work/check.log" | head -20
    fail=$((fail + 1))
  fi
}
finish() {  # the summary; exits 1 when any check failed
  echo "# pass $pass"
  echo "# fail $fail"
  [ "$fail" -eq 0 ]
  exit
}
# start_headless PROGRAM CONFIG: PROGRAM headless with CONFIG on a random port, its HTTPS
# listener on the next one (the demo's 8443 is moved off as well, so that nothing else on the
# machine matters), with up to five ports tried; its output goes to $work/out.txt and
# $work/err.txt. Sets port, and pid once /healthz answers; pid stays empty when it never did.
start_headless() {
  local attempt
  for attempt in 1 2 3 4 5; do
    port=$((20000 + RANDOM % 20000))
    "$1" --headless --port "$port" --https-port $((port + 1)) --config "$2" >"$work/out.txt" 2>"$work/err.txt" &
    pid=$!
    for _ in $(seq 50); do
      curl -sf "http://127.0.0.1:$port/healthz" >/dev/null 2>&1 && return 0
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    wait "$pid" 2>/dev/null
    pid=""
  done
  return 1
}
# stop_headless: TERM to the program in $pid, and a check that it stops with exit code 0.
stop_headless() {
  local code
  kill -TERM "$pid"
  wait "$pid"
  code=$?
  pid=""
  check "it stops with exit code 0" [ "$code" -eq 0 ]
}
# not_started NAME: a failed check NAME for a program that never answered, with its error output.
not_started() {
  echo "not ok - $1"
  sed 's/^/    /' "$work/err.txt"
  fail=$((fail + 1))
}
