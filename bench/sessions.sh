#!/usr/bin/env bash
# The shared session store, measured in one run on loopback (wrk, `Connection: close`):
#   (a) ReverseString with a reused session, one instance, sessions in memory
#   (b) the same instance program with its sessions in PostgreSQL ([Sessions] Store)
#   (c) the same call through nginx as round-robin balancer over 1, 2 and 3 instances sharing
#       their sessions in PostgreSQL
# Prints the rates, the time per call of (b) over (a) (target at most 1.5) and the balancer's
# rates (on 2 cores the instances share the cores, so more instances add little; what the
# figures show is that the balancer and the store cost little).
#
# Environment: DURATION (s per measurement, default 10), CONNECTIONS (default 16),
# CORVALIS_BENCH_BUILD (reuse a Release build folder instead of building build-bench).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${DURATION:-10}
connections=${CONNECTIONS:-16}

. bench/lib.sh
bench_enter "$0"

server_pids=()
nginx_pid=""
bench_workspace bench nginx_pid server_pids
chmod 755 "$temp"
pgdir="$temp/pg"

# --- the session database ----------------------------------------------------------------
eval "$(tools/postgres.sh start "$pgdir")"
PGPASSWORD=$CORVALIS_PG_PASSWORD psql -q -v ON_ERROR_STOP=1 -h "$CORVALIS_PG_HOST" -p "$CORVALIS_PG_PORT" \
  -U "$CORVALIS_PG_USER" -d "$CORVALIS_PG_DATABASE" -f schema/postgresql.sql >/dev/null

# --- configurations: the demo one (memory), and the same with the shared store -----------------
"$build/corvalis-ws" --init-demo "$temp/demo" >"$temp/demo.txt"
password=$(sed -n 's/^  admin: //p' "$temp/demo.txt")
[ -n "$password" ] || { echo "no admin password in the demo output" >&2; exit 1; }
memory="$temp/demo/corvalis-ws.toml"
shared="$temp/demo/shared.toml"
cp "$memory" "$shared"
cat >>"$shared" <<TOML

[Sessions]
Store = "PostgreSQL"
Server = "$CORVALIS_PG_HOST"
Port = $CORVALIS_PG_PORT
Database = "$CORVALIS_PG_DATABASE"
User_Name = "$CORVALIS_PG_USER"
Password = "$CORVALIS_PG_PASSWORD"
TOML

# start_instance CONFIG: starts one instance on a free port; sets $port and adds its pid.
start_instance() {
  port=$(free_port)
  "$build/corvalis-ws" --headless --port "$port" --https-port "$(free_port)" --config "$1" \
    >"$temp/server-$port.log" 2>&1 &
  server_pids+=($!)
  wait_for "http://127.0.0.1:$port/"
}

stop_instances() {
  for pid in "${server_pids[@]}"; do stop_process "$pid"; done
  server_pids=()
}

# open_session URL: a session opened with Basic credentials; checks that it works.
open_session() {
  local headers="$temp/headers" session status
  curl -s -m 10 -u "admin:$password" -D "$headers" -o /dev/null "$1"
  session=$(tr -d '\r' <"$headers" | sed -n 's/^[Pp]ragma: *dssession=\([^,]*\).*/\1/p')
  [ -n "$session" ] || { echo "no session from $1" >&2; cat "$headers" >&2; exit 1; }
  status=$(curl -s -m 10 -o /dev/null -w '%{http_code}' -H "Pragma: dssession=$session" "$1")
  [ "$status" = 200 ] || { echo "the session call answered $status" >&2; exit 1; }
  echo "$session"
}

path="/datasnap/rest/TCorvalisWS/ReverseString/CorvalisWS%20benchmark"

# measure NAME CONFIG: one instance with CONFIG, calls with a reused session; the rate in $result.
measure() {
  start_instance "$2"
  local url="http://127.0.0.1:$port$path" session
  session=$(open_session "$url")
  warm_up "$url" "Pragma: dssession=$session"
  result=$(rate "$1" "$url" "Pragma: dssession=$session")
  stop_instances
}

echo "wrk: $connections connections, ${seconds}s each, 'Connection: close'"
measure "(a) memory" "$memory"
a=$result
measure "(b) PostgreSQL" "$shared"
b=$result

# --- the balancer --------------------------------------------------------------------------
mkdir -p "$temp/nginx/logs"
chmod 755 "$temp/nginx"
nginx_port=$(free_port)
ports=()
for _ in 1 2 3; do
  start_instance "$shared"
  ports+=("$port")
done

# balanced N: nginx over the first N instances; the rate through it in $result.
balanced() {
  local upstream="" n=$1
  for p in "${ports[@]:0:$n}"; do upstream+="    server 127.0.0.1:$p max_fails=2 fail_timeout=10s;"$'\n'; done
  cat >"$temp/nginx/nginx.conf" <<CONF
daemon off;
worker_processes auto;
pid $temp/nginx/nginx.pid;
error_log $temp/nginx/logs/error.log;
events { worker_connections 4096; }
http {
  access_log off;
  keepalive_timeout 0;
  client_body_temp_path $temp/nginx/body;
  proxy_temp_path $temp/nginx/proxy;
  fastcgi_temp_path $temp/nginx/fastcgi;
  uwsgi_temp_path $temp/nginx/uwsgi;
  scgi_temp_path $temp/nginx/scgi;
  upstream corvalis_ws {
$upstream  }
  server {
    listen 127.0.0.1:$nginx_port;
    location / {
      proxy_pass http://corvalis_ws;
      proxy_next_upstream error timeout;
    }
  }
}
CONF
  nginx -p "$temp/nginx" -c "$temp/nginx/nginx.conf" 2>"$temp/nginx/logs/stderr.log" &
  nginx_pid=$!
  local url="http://127.0.0.1:$nginx_port$path" session
  wait_for "http://127.0.0.1:$nginx_port/"
  session=$(open_session "$url")
  warm_up "$url" "Pragma: dssession=$session"
  result=$(rate "balancer over $n" "$url" "Pragma: dssession=$session")
  stop_process "$nginx_pid"
  nginx_pid=""
}
balanced 1
c1=$result
balanced 2
c2=$result
balanced 3
c3=$result

awk -v a="$a" -v b="$b" -v c1="$c1" -v c2="$c2" -v c3="$c3" 'BEGIN {
  printf "(a) one instance, sessions in memory:      %8.0f calls/s\n", a
  printf "(b) one instance, sessions in PostgreSQL:  %8.0f calls/s\n", b
  printf "(b)/(a) time per call:  %.2f (target <= 1.5)\n", a / b
  printf "(c) through nginx, 1 instance:   %8.0f calls/s\n", c1
  printf "(c) through nginx, 2 instances:  %8.0f calls/s\n", c2
  printf "(c) through nginx, 3 instances:  %8.0f calls/s\n", c3
}'
