#!/usr/bin/env bash
# Fiscal reference calls, measured in one run on loopback:
#   (a) NCM/todos over the 10,000-row demo table (SQLite), corvalis-ws with a reused session
#       ("Pragma: dssession=<id>", so the method is measured, not the opening of sessions)
#   (b) the same request to a Node.js peer (express + better-sqlite3, bench/peers/fiscal-node)
#       that answers the byte-identical body; the bodies are compared before timing
#   (c) nginx sending the same bytes from a file (the limit for a reply of that size)
#   (d) PostgreSQL: NCM/todos and BeneficioICMS/SP with Pooled = false and Pooled = true
#   (e) NCM/todos from a client that accepts gzip: calls per second and bytes on the wire
# and the ratios (a)/(b) (target at least 8) and (a)/(c) (target at least 0.25) with their
# spread over the rounds, plus our peak resident memory while serving, and the stages of one
# call in process on the converter's path and on the streaming path (bench/fiscal_bench.cpp).
#
# Environment: DURATION (s per measurement, default 10), CONNECTIONS (default 4), ROUNDS
# (default 3: SQLite rounds in which ours, the peer and nginx take turns; (a), (b) and (c) are
# the means).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
seconds=${DURATION:-10}
connections=${CONNECTIONS:-4}
rounds=${ROUNDS:-3}  # ours and the peer take turns, so background load falls on both alike
build="$root/${CORVALIS_BENCH_BUILD:-build-bench}"  # CORVALIS_BENCH_BUILD names an existing Release build
peer="$root/bench/peers/fiscal-node"

if [ "${CORVALIS_BENCH_INNER:-}" != 1 ]; then
  tools/install-deps.sh bench  # the peer's node modules too
  if [ -z "${CORVALIS_BENCH_BUILD:-}" ]; then
    echo "== building Release in $build"
    mkdir -p "$build"
    cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DCORVALIS_TESTS=OFF -DCORVALIS_BENCH=ON >"$build/configure.log" 2>&1 ||
      { tail -20 "$build/configure.log"; exit 1; }
    cmake --build "$build" -j2 >"$build/build.log" 2>&1 || { tail -40 "$build/build.log"; exit 1; }
  fi
  export CORVALIS_BENCH_INNER=1
  exec bash "$0"
fi

temp=$(mktemp -d /tmp/corvalis-fiscal-bench-XXXXXX)
pgdir=$(mktemp -d /tmp/corvalis-pg-XXXXXX)  # beside, not inside: the server runs as its own user
pids=()
nginx_pid=""
cleanup() {
  stop_process "$nginx_pid"
  for pid in "${pids[@]}"; do stop_process "$pid"; done
  tools/postgres.sh stop "$pgdir" >/dev/null 2>&1 || true
  rm -rf "$temp"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
. bench/lib.sh  # the script runs from the project folder

WRK_TIMEOUT=20  # a whole table per request
# start_ours <config> -> sets port, pid, session and password
start_ours() {
  port=$(free_port)
  local https=()  # the demo's HTTPS listener, when the configuration has one, off 8443
  if grep -q '^\[HTTPS\]' "$1"; then https=(--https-port "$(free_port)"); fi
  "$build/corvalis-ws" --headless --port "$port" "${https[@]}" --config "$1" >"$temp/server-$port.log" 2>&1 &
  pid=$!
  pids+=("$pid")
  wait_for "http://127.0.0.1:$port/"
  curl -s -m 60 -u "admin:$password" -D "$temp/headers" -o /dev/null \
    "http://127.0.0.1:$port/datasnap/rest/TCorvalisFiscal/CodigoANP/0"
  session=$(tr -d '\r' <"$temp/headers" | sed -n 's/^[Pp]ragma: *dssession=\([^,]*\).*/\1/p')
  [ -n "$session" ] || { echo "no session" >&2; exit 1; }
}
stop_ours() {
  kill "$pid"
  wait "$pid" 2>/dev/null || true
}
# Highest VmRSS of a process while a command runs, in MiB.
peak_rss() {
  local target=$1 peak=0 rss
  shift
  "$@" &
  local job=$!
  while kill -0 "$job" 2>/dev/null; do
    rss=$(awk '/^VmRSS:/ {print $2}' "/proc/$target/status" 2>/dev/null || echo 0)
    [ "${rss:-0}" -gt "$peak" ] && peak=$rss
    sleep 0.2
  done
  wait "$job"
  echo $((peak / 1024))
}

# --- SQLite: ours and the peer ------------------------------------------------------------
"$build/corvalis-ws" --init-demo "$temp/demo" >"$temp/demo.txt"
password=$(sed -n 's/^  admin: //p' "$temp/demo.txt")
[ -n "$password" ] || { echo "no admin password in the demo output" >&2; exit 1; }
start_ours "$temp/demo/corvalis-ws.toml"
ours="http://127.0.0.1:$port/datasnap/rest/TCorvalisFiscal/NCM/todos"
curl -s -m 60 -H "Pragma: dssession=$session" -o "$temp/ours.json" "$ours"

peer_port=$(free_port)
node "$peer/server.js" "$temp/demo/corvalis.db" "$peer_port" >"$temp/peer.log" 2>&1 &
pids+=("$!")
theirs="http://127.0.0.1:$peer_port/datasnap/rest/TCorvalisFiscal/NCM/todos"
wait_for "$theirs"
curl -s -m 60 -o "$temp/theirs.json" "$theirs"
if ! cmp -s "$temp/ours.json" "$temp/theirs.json"; then
  echo "the bodies differ:" >&2
  cmp "$temp/ours.json" "$temp/theirs.json" >&2 || true
  exit 1
fi
echo "NCM/todos body: $(stat -c %s "$temp/ours.json") bytes, identical from both"

# nginx with the same bytes in a file, configured as in bench/static.sh.
nginx_port=$(free_port)
mkdir -p "$temp/nginx/www" "$temp/nginx/logs"
cp "$temp/ours.json" "$temp/nginx/www/ncm.json"
chmod 755 "$temp" "$temp/nginx" "$temp/nginx/www"  # workers may run as another user
chmod 644 "$temp/nginx/www/ncm.json"
cat >"$temp/nginx/nginx.conf" <<CONF
daemon off;
worker_processes auto;
pid $temp/nginx/nginx.pid;
error_log $temp/nginx/logs/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  keepalive_timeout 0;
  sendfile on;
  client_body_temp_path $temp/nginx/body;
  proxy_temp_path $temp/nginx/proxy;
  fastcgi_temp_path $temp/nginx/fastcgi;
  uwsgi_temp_path $temp/nginx/uwsgi;
  scgi_temp_path $temp/nginx/scgi;
  server {
    listen 127.0.0.1:$nginx_port;
    root $temp/nginx/www;
  }
}
CONF
nginx -p "$temp/nginx" -c "$temp/nginx/nginx.conf" 2>"$temp/nginx/logs/stderr.log" &
nginx_pid=$!
static="http://127.0.0.1:$nginx_port/ncm.json"
wait_for "$static"
curl -s -m 60 -o "$temp/static.json" "$static"
cmp -s "$temp/ours.json" "$temp/static.json" || { echo "nginx serves other bytes" >&2; exit 1; }

warm_up "$ours" "Pragma: dssession=$session"
warm_up "$theirs"
warm_up "$static"
echo "wrk: $connections connections, ${seconds}s each, 'Connection: close', $rounds round(s) taking turns"
a_file="$temp/a"
a_total=0 b_total=0 c_total=0 rss=0
ab_ratios="" ac_ratios=""
for round in $(seq "$rounds"); do
  round_rss=$(peak_rss "$pid" bash -c "$(declare -f rate); seconds=$seconds connections=$connections rate a '$ours' 'Pragma: dssession=$session' >'$a_file'")
  a_round=$(cat "$a_file")
  b_round=$(rate "(b) node" "$theirs")
  c_round=$(rate "(c) nginx" "$static")
  printf 'round %d: corvalis-ws %6.1f, node peer %6.1f, nginx %6.1f requests/s; peak RSS %d MiB\n' \
    "$round" "$a_round" "$b_round" "$c_round" "$round_rss"
  a_total=$(awk -v t="$a_total" -v x="$a_round" 'BEGIN { print t + x }')
  b_total=$(awk -v t="$b_total" -v x="$b_round" 'BEGIN { print t + x }')
  c_total=$(awk -v t="$c_total" -v x="$c_round" 'BEGIN { print t + x }')
  ab_ratios="$ab_ratios $(awk -v a="$a_round" -v b="$b_round" 'BEGIN { print a / b }')"
  ac_ratios="$ac_ratios $(awk -v a="$a_round" -v c="$c_round" 'BEGIN { print a / c }')"
  [ "$round_rss" -gt "$rss" ] && rss=$round_rss
done
a=$(awk -v t="$a_total" -v n="$rounds" 'BEGIN { print t / n }')
b=$(awk -v t="$b_total" -v n="$rounds" 'BEGIN { print t / n }')
c=$(awk -v t="$c_total" -v n="$rounds" 'BEGIN { print t / n }')
spread() { tr ' ' '\n' <<<"$1" | awk 'NF { if (n++ == 0 || $1 < lo) lo = $1; if ($1 > hi) hi = $1 } END { printf "%.2f-%.2f", lo, hi }'; }
# The same call from a client that accepts gzip (the session named in the query, since rate
# sends one header only): bytes on the wire and calls per second.
plain_bytes=$(stat -c %s "$temp/ours.json")
gzip_bytes=$(curl -s -m 60 -H "Pragma: dssession=$session" -H 'Accept-Encoding: gzip' -o /dev/null \
  -w '%{size_download}' "$ours")
gz=$(rate "(a) gzip" "$ours?sid=$session" "Accept-Encoding: gzip")
stop_ours
if [ -x "$build/bench/fiscal_bench" ]; then
  "$build/bench/fiscal_bench" "$temp/demo/corvalis.db" >"$temp/stages"  # one thread, no HTTP
else
  echo "(stages: $build has no bench/fiscal_bench; configure it with -DCORVALIS_BENCH=ON)" >"$temp/stages"
fi

# --- PostgreSQL: pooled and unpooled --------------------------------------------------------
tools/postgres.sh start "$pgdir" >"$temp/pgenv"
. "$temp/pgenv"
CORVALIS_DB_PASSWORD=$CORVALIS_PG_PASSWORD "$build/corvalis-demo-data" --schema schema/postgresql.sql \
  DriverID=PG Server="$CORVALIS_PG_HOST" Port="$CORVALIS_PG_PORT" Database="$CORVALIS_PG_DATABASE" \
  User_Name="$CORVALIS_PG_USER" >/dev/null
declare -A pg
for pooled in false true; do
  config="$temp/pg-$pooled.toml"
  {
    echo "[Database]"
    echo "DriverID = \"PG\""
    echo "Server = \"$CORVALIS_PG_HOST\""
    echo "Port = $CORVALIS_PG_PORT"
    echo "Database = \"$CORVALIS_PG_DATABASE\""
    echo "User_Name = \"$CORVALIS_PG_USER\""
    echo "Password = \"$CORVALIS_PG_PASSWORD\""
    echo "Pooled = $pooled"
    echo "POOL_MaximumItems = 8"
    sed -n '/^\[\[RemoteAccounts\]\]/,$p' "$temp/demo/corvalis-ws.toml"
  } >"$config"
  chmod 600 "$config"
  start_ours "$config"
  base="http://127.0.0.1:$port/datasnap/rest/TCorvalisFiscal"
  curl -s -m 60 -H "Pragma: dssession=$session" -o "$temp/pg.json" "$base/NCM/todos"
  # The statements have no "order by": each database returns the rows in its own order.
  python3 - "$temp/pg.json" "$temp/ours.json" <<'PY' || { echo "the PostgreSQL rows differ from the SQLite ones" >&2; exit 1; }
import json, sys
rows = [sorted(json.dumps(r, sort_keys=True) for r in json.load(open(f))["result"][0]) for f in sys.argv[1:]]
sys.exit(rows[0] != rows[1])
PY
  warm_up "$base/BeneficioICMS/SP" "Pragma: dssession=$session"
  pg[$pooled-ncm]=$(rate "pg ncm" "$base/NCM/todos" "Pragma: dssession=$session")
  pg[$pooled-uf]=$(rate "pg uf" "$base/BeneficioICMS/SP" "Pragma: dssession=$session")
  stop_ours
done

awk -v a="$a" -v b="$b" -v c="$c" -v rss="$rss" -v gz="$gz" -v gb="$gzip_bytes" -v pb="$plain_bytes" \
    -v un="${pg[false-ncm]}" -v po="${pg[true-ncm]}" -v unu="${pg[false-uf]}" -v pou="${pg[true-uf]}" \
    -v abs="$(spread "$ab_ratios")" -v acs="$(spread "$ac_ratios")" 'BEGIN {
  printf "(a) corvalis-ws NCM/todos, SQLite:       %8.1f requests/s (mean of the rounds)\n", a
  printf "(b) node peer   NCM/todos, SQLite:       %8.1f requests/s\n", b
  printf "(c) nginx, the same bytes from a file:   %8.1f requests/s\n", c
  printf "(a)/(b):                                 %8.2f (rounds %s; target >= 8)\n", a / b, abs
  printf "(a)/(c):                                 %8.2f (rounds %s; target >= 0.25)\n", a / c, acs
  printf "corvalis-ws peak resident memory in (a): %8d MiB\n", rss
  printf "(e) gzip (Accept-Encoding: gzip):        %8.1f requests/s, %d bytes on the wire against %d\n", gz, gb, pb
  printf "PG NCM/todos         unpooled / pooled:  %8.1f / %.1f requests/s (%.2fx)\n", un, po, po / un
  printf "PG BeneficioICMS/SP  unpooled / pooled:  %8.1f / %.1f requests/s (%.2fx)\n", unu, pou, pou / unu
}'
cat "$temp/stages"
