# Helpers shared by the benchmark scripts (sourced from the project folder). Sourcing sets root
# (the project folder) and, unless the script set them, build (CORVALIS_BENCH_BUILD, else
# build-bench) and what rate measures with: seconds (DURATION, else 10) and connections
# (CONNECTIONS, else 16).
root=$(pwd)
build="${build:-${CORVALIS_BENCH_BUILD:-$root/build-bench}}"
seconds=${seconds:-${DURATION:-10}}
connections=${connections:-${CONNECTIONS:-16}}

# bench_workspace NAME [VARIABLE...]: temp, a fresh folder; on exit (or interruption) every
# process whose id the named variables hold (scalars or arrays, read then) is stopped, the
# PostgreSQL server in $pgdir too when the script set pgdir, and the folder is removed. A named
# variable the script has not set yet starts empty.
bench_workspace() {
  temp=$(mktemp -d "/tmp/corvalis-$1-XXXXXX")
  shift
  bench_processes=("$@")
  local name
  for name in "$@"; do
    declare -p "$name" >/dev/null 2>&1 || declare -g "$name="
  done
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

# bench_enter SCRIPT [CMAKE_OPTION...]: the first pass installs what the benchmarks need,
# builds Release in $build (with the options given) unless CORVALIS_BENCH_BUILD names a build
# folder to reuse as it is, and runs SCRIPT again inside a network namespace of its own, where
# loopback is the only address there is (without one, the run still touches loopback only). In
# the second pass it returns at once.
bench_enter() {
  [ "${CORVALIS_BENCH_INNER:-}" = 1 ] && return 0
  local script=$1
  shift
  tools/install-deps.sh bench
  if [ -z "${CORVALIS_BENCH_BUILD:-}" ]; then
    echo "== building Release in $build"
    mkdir -p "$build"
    cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DCORVALIS_TESTS=OFF "$@" >"$build/configure.log" 2>&1 ||
      { tail -20 "$build/configure.log"; exit 1; }
    cmake --build "$build" -j2 >"$build/build.log" 2>&1 || { tail -40 "$build/build.log"; exit 1; }
  fi
  export CORVALIS_BENCH_INNER=1 CORVALIS_BENCH_BUILD="$build"
  if unshare --net sh -c 'ip link set lo up' 2>/dev/null; then
    exec unshare --net sh -c 'ip link set lo up && exec bash "$0"' "$script"
  fi
  exec bash "$script"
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

# wait_for URL [CURL_ARG...]: waits until the URL answers at all (any status), at most 30 s.
wait_for() {
  for _ in $(seq 1 300); do
    curl -s -o /dev/null -m 1 "${@:2}" "$1" && return 0
    sleep 0.1
  done
  echo "no answer from $1" >&2
  return 1
}

# rate <name> <url> [header]: requests per second with wrk over $connections connections for
# $seconds, one request per connection ("Connection: close") unless keep_alive=1;
# WRK_TIMEOUT (default 5) bounds one request.
rate() {
  local name=$1 url=$2 out
  shift 2
  local args=(-t2 -c"$connections" -d"${seconds}s" --timeout "${WRK_TIMEOUT:-5}s")
  [ "${keep_alive:-0}" = 1 ] || args+=(-H 'Connection: close')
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

# peak_rss PID COMMAND...: the highest VmRSS of PID while COMMAND runs, in MiB, sampled every
# RSS_EVERY seconds (default 0.1).
peak_rss() {
  local target=$1 peak=0 rss
  shift
  "$@" &
  local job=$!
  while kill -0 "$job" 2>/dev/null; do
    rss=$(awk '/^VmRSS:/ {print $2}' "/proc/$target/status" 2>/dev/null || echo 0)
    [ "${rss:-0}" -gt "$peak" ] && peak=$rss
    sleep "${RSS_EVERY:-0.1}"
  done
  wait "$job"
  echo $((peak / 1024))
}

# init_demo [TOML]: a demo configuration in $temp/demo (config names its file), with TOML
# appended when given; sets password (the admin's).
init_demo() {
  "$build/corvalis-ws" --init-demo "$temp/demo" >"$temp/demo.txt"
  password=$(sed -n 's/^  admin: //p' "$temp/demo.txt")
  [ -n "$password" ] || { echo "no admin password in the demo output" >&2; exit 1; }
  config="$temp/demo/corvalis-ws.toml"
  [ -z "${1:-}" ] || printf '\n%s\n' "$1" >>"$config"
}

# start_server CONFIG: the program in $build serving CONFIG headless on a free loopback port,
# and its HTTPS listener on another (https_port) when CONFIG has an [HTTPS] section; sets
# port, https_port and server_pid, keeps its output in $temp/server-<port>.log and returns
# once it answers.
start_server() {
  port=$(free_port)
  https_port=""
  local https=()
  if grep -q '^\[HTTPS\]' "$1"; then
    https_port=$(free_port)
    https=(--https-port "$https_port")
  fi
  "$build/corvalis-ws" --headless --port "$port" "${https[@]}" --config "$1" >"$temp/server-$port.log" 2>&1 &
  server_pid=$!
  wait_for "http://127.0.0.1:$port/"
}

# start_demo_server [TOML]: init_demo, then start_server with that configuration.
start_demo_server() {
  init_demo "${1:-}"
  start_server "$config"
}

# open_session URL [CURL_ARG...]: calls URL as the admin, keeps the reply in $temp/headers and
# $temp/reply and prints the session id it opened; fails when there is none.
open_session() {
  curl -s -m 10 "${@:2}" -u "admin:$password" -D "$temp/headers" -o "$temp/reply" "$1"
  local id
  id=$(tr -d '\r' <"$temp/headers" | sed -n 's/^[Pp]ragma: *dssession=\([^,]*\).*/\1/p')
  [ -n "$id" ] || { echo "no session in the reply:" >&2; cat "$temp/headers" "$temp/reply" >&2; return 1; }
  echo "$id"
}

# session_works URL SESSION [CURL_ARG...]: exits unless a call of URL with SESSION answers 200.
session_works() {
  local status
  status=$(curl -s -m 10 "${@:3}" -o /dev/null -w '%{http_code}' -H "Pragma: dssession=$2" "$1")
  [ "$status" = 200 ] || { echo "the session call answered $status" >&2; exit 1; }
}

# start_nginx [SERVER] [HTTP]: nginx on a free loopback port (nginx_port) with what every
# comparison shares: worker_processes $nginx_workers (default auto), worker_connections
# $nginx_connections (default 1024), no access log, its files in $temp/nginx (the error log
# at level $nginx_log_level when set, standard error in logs/stderr.log). HTTP lines go into
# the http block, SERVER lines into the one server block after its listen directive, which
# takes $nginx_listen as parameters (e.g. ssl). Files to serve go into $temp/nginx/www first;
# they are made readable for everyone, since the workers may run as another user. Sets
# nginx_pid and returns once nginx answers.
start_nginx() {
  nginx_port=$(free_port)
  mkdir -p "$temp/nginx/www" "$temp/nginx/logs"
  chmod 755 "$temp" "$temp/nginx"
  chmod -R a+rX "$temp/nginx/www"
  cat >"$temp/nginx/nginx.conf" <<CONF
daemon off;
worker_processes ${nginx_workers:-auto};
pid $temp/nginx/nginx.pid;
error_log $temp/nginx/logs/error.log${nginx_log_level:+ $nginx_log_level};
events { worker_connections ${nginx_connections:-1024}; }
http {
  access_log off;
${2:-}
  client_body_temp_path $temp/nginx/body;
  proxy_temp_path $temp/nginx/proxy;
  fastcgi_temp_path $temp/nginx/fastcgi;
  uwsgi_temp_path $temp/nginx/uwsgi;
  scgi_temp_path $temp/nginx/scgi;
  server {
    listen 127.0.0.1:$nginx_port${nginx_listen:+ $nginx_listen};
${1:-}
  }
}
CONF
  nginx -p "$temp/nginx" -c "$temp/nginx/nginx.conf" 2>"$temp/nginx/logs/stderr.log" &
  nginx_pid=$!
  if [[ "${nginx_listen:-}" == *ssl* ]]; then
    wait_for "https://127.0.0.1:$nginx_port/" -k  # an answer only; callers check the certificate
  else
    wait_for "http://127.0.0.1:$nginx_port/"
  fi
}

# field NAME LINE: the value of NAME=value in a line of bench/latency.py's output.
field() { sed -n "s/.*$1=\([^ ]*\).*/\1/p" <<<"$2"; }
