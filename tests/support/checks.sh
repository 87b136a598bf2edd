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
