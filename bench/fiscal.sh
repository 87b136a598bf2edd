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
seconds=${DURATION:-10}
connections=${CONNECTIONS:-4}
rounds=${ROUNDS:-3}  # ours and the peer take turns, so background load falls on both alike

. bench/lib.sh
peer="$root/bench/peers/fiscal-node"
bench_enter "$0" -DCORVALIS_BENCH=ON  # installs the peer's node modules too

pids=()
nginx_pid=""
bench_workspace fiscal-bench nginx_pid pids
pgdir=$(mktemp -d /tmp/corvalis-pg-XXXXXX)  # beside, not inside: the server runs as its own user

WRK_TIMEOUT=20  # a whole table per request
RSS_EVERY=0.2
# start_ours <config> -> sets port, pid, session and password
start_ours() {
  start_server "$1"
  pid=$server_pid
  pids+=("$pid")
  session=$(open_session "http://127.0.0.1:$port/datasnap/rest/TCorvalisFiscal/CodigoANP/0" -m 60)
}
stop_ours() {
  kill "$pid"
  wait "$pid" 2>/dev/null || true
}

# --- SQLite: ours and the peer ------------------------------------------------------------
init_demo
start_ours "$config"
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
mkdir -p "$temp/nginx/www"
cp "$temp/ours.json" "$temp/nginx/www/ncm.json"
start_nginx "    root $temp/nginx/www;" "  keepalive_timeout 0;
  sendfile on;"
static="http://127.0.0.1:$nginx_port/ncm.json"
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
