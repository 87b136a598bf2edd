# Helpers shared by the benchmark scripts (sourced from the project folder). Sourcing sets root
# (the project folder) and, unless the script set it, build (CORVALIS_BENCH_BUILD, else
# build-bench).
root=$(pwd)
build="${build:-${CORVALIS_BENCH_BUILD:-$root/build-bench}}"

# bench_workspace NAME [VARIABLE...]: temp, a fresh folder; on exit (or interruption) every
# process whose id the named variables hold (scalars or arrays, read then) is stopped, the
# PostgreSQL server in $pgdir too when the script set pgdir, and the folder is removed.
bench_workspace() {
  temp=$(mktemp -d "/tmp/corvalis-$1-XXXXXX")
  shift
  bench_processes=("$@")
  trap bench_cleanup EXIT
  trap 'exit 130' INT TERM
}

bench_cleanup() {
  local name pid
  for name in "${bench_processes[@]}"; do
    local -n ids=$name
    for pid in "${ids[@]}"; do stop_process "$pid"; done
    unset -n ids
  done
  [ -z "${pgdir:-}" ] || tools/postgres.sh stop "$pgdir" >/dev/null 2>&1 || true
  rm -rf "$temp"
}

# bench_enter SCRIPT: the first pass installs what the benchmarks need, builds Release in
# $build unless CORVALIS_BENCH_BUILD names a build folder to reuse as it is, and runs SCRIPT
# again inside a network namespace of its own, where loopback is the only address there is
# (without one, the run still touches loopback only). In the second pass it returns at once.
bench_enter() {
  [ "${CORVALIS_BENCH_INNER:-}" = 1 ] && return 0
  tools/install-deps.sh bench
  if [ -z "${CORVALIS_BENCH_BUILD:-}" ]; then
    echo "== building Release in $build"
    mkdir -p "$build"
    cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DCORVALIS_TESTS=OFF >"$build/configure.log" 2>&1 ||
      { tail -20 "$build/configure.log"; exit 1; }
    cmake --build "$build" -j2 >"$build/build.log" 2>&1 || { tail -40 "$build/build.log"; exit 1; }
  fi
  export CORVALIS_BENCH_INNER=1 CORVALIS_BENCH_BUILD="$build"
  if unshare --net sh -c 'ip link set lo up' 2>/dev/null; then
    exec unshare --net sh -c 'ip link set lo up && exec bash "$0"' "$1"
  fi
  exec bash "$1"
}

# Ends a process the script started (TERM, then KILL after 10 s) and reaps it. Never fails, so
# that a cleanup under "set -e" goes on to the next step: stop_process [PID]
stop_process() {
  local pid=${1:-}
  [ -n "$pid" ] || return 0
  kill -TERM "$pid" 2>/dev/null || return 0
  for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

# A port that is free on loopback right now.
free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()'
}

# Waits until the URL answers at all (any status), at most 30 s.
wait_for() {
  for _ in $(seq 1 300); do
    curl -s -o /dev/null -m 1 "$1" && return 0
    sleep 0.1
  done
  echo "no answer from $1" >&2
  return 1
}

# rate <name> <url> [header]: requests per second, one request per connection, with wrk over
# $connections connections for $seconds; WRK_TIMEOUT (default 5) bounds one request.
rate() {
  local name=$1 url=$2 out
  shift 2
  local args=(-t2 -c"$connections" -d"${seconds}s" --timeout "${WRK_TIMEOUT:-5}s" -H 'Connection: close')
  [ $# -gt 0 ] && args+=(-H "$1")
  out=$(timeout $((seconds + 30 + ${WRK_TIMEOUT:-5})) wrk "${args[@]}" "$url")
  if grep -qE 'Non-2xx|Socket errors' <<<"$out"; then
    echo "warning: $name: $(grep -E 'Non-2xx|Socket errors' <<<"$out" | tr -s ' ')" >&2
  fi
  sed -n 's/^Requests\/sec: *//p' <<<"$out"
}

# A short run that is not counted (2 s): warm_up URL [HEADER]
warm_up() {
  local seconds=2
  rate warm "$@" >/dev/null
}

# start_demo_server [TOML]: a demo configuration in $temp/demo, with TOML appended when given,
# and the program in $build serving it headless on free loopback ports (HTTP and HTTPS); sets
# password (the admin's), port and server_pid.
start_demo_server() {
  "$build/corvalis-ws" --init-demo "$temp/demo" >"$temp/demo.txt"
  password=$(sed -n 's/^  admin: //p' "$temp/demo.txt")
  [ -n "$password" ] || { echo "no admin password in the demo output" >&2; exit 1; }
  [ -z "${1:-}" ] || printf '\n%s\n' "$1" >>"$temp/demo/corvalis-ws.toml"
  port=$(free_port)
  "$build/corvalis-ws" --headless --port "$port" --https-port "$(free_port)" --config "$temp/demo/corvalis-ws.toml" \
    >"$temp/server.log" 2>&1 &
  server_pid=$!
  wait_for "http://127.0.0.1:$port/"
}

# open_session URL: calls URL as the admin, keeps the reply in $temp/headers and $temp/reply
# and prints the session id it opened; fails when there is none.
open_session() {
  curl -s -m 10 -u "admin:$password" -D "$temp/headers" -o "$temp/reply" "$1"
  local id
  id=$(tr -d '\r' <"$temp/headers" | sed -n 's/^[Pp]ragma: *dssession=\([^,]*\).*/\1/p')
  [ -n "$id" ] || { echo "no session in the reply:" >&2; cat "$temp/headers" "$temp/reply" >&2; return 1; }
  echo "$id"
}

# field NAME LINE: the value of NAME=value in a line of bench/latency.py's output.
field() { sed -n "s/.*$1=\([^ ]*\).*/\1/p" <<<"$2"; }
