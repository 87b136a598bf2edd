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
init_demo
memory=$config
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
  start_server "$1"
  server_pids+=("$server_pid")
}

stop_instances() {
  for pid in "${server_pids[@]}"; do stop_process "$pid"; done
  server_pids=()
}

path="/datasnap/rest/TCorvalisWS/ReverseString/CorvalisWS%20benchmark"

# measure_session NAME URL: the rate of calls of URL with a reused session in $result.
measure_session() {
  local session
  session=$(open_session "$2")
  session_works "$2" "$session"
  warm_up "$2" "Pragma: dssession=$session"
  result=$(rate "$1" "$2" "Pragma: dssession=$session")
}

# measure NAME CONFIG: one instance with CONFIG, calls with a reused session; the rate in $result.
measure() {
  start_instance "$2"
  measure_session "$1" "http://127.0.0.1:$port$path"
  stop_instances
}

echo "wrk: $connections connections, ${seconds}s each, 'Connection: close'"
measure "(a) memory" "$memory"
a=$result
measure "(b) PostgreSQL" "$shared"
b=$result

# --- the balancer --------------------------------------------------------------------------
ports=()
for _ in 1 2 3; do
  start_instance "$shared"
  ports+=("$port")
done

# balanced N: nginx over the first N instances; the rate through it in $result.
balanced() {
  local upstream="" n=$1
  for p in "${ports[@]:0:$n}"; do upstream+="    server 127.0.0.1:$p max_fails=2 fail_timeout=10s;"$'\n'; done
  nginx_connections=4096 start_nginx "    location / {
      proxy_pass http://corvalis_ws;
      proxy_next_upstream error timeout;
    }" "  keepalive_timeout 0;
  upstream corvalis_ws {
$upstream  }"
  measure_session "balancer over $n" "http://127.0.0.1:$nginx_port$path"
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
