#!/usr/bin/env bash
# Wrong passwords as fast as 64 connections can send them (wrk, from 127.0.0.1) against a
# legitimate client from another loopback address (127.0.0.2), one request per connection:
#   (a) its calls with a session ("Pragma: dssession=<id>"), idle and during the flood:
#       p99 latency (target: flood at most 3 times idle) and good calls per second (target:
#       flood at least half of idle);
#   (b) a client sending Basic credentials with every request (no session), idle and during
#       the flood: its latency and good calls per second.
# The legitimate client is a small Python loop (bench/latency.py), the same in every phase,
# so its own cost is in every figure alike; ratios are the result.
#
# The flood's own client (wrk) shares this machine's cores with the server; FLOOD_NICE runs it
# at a lower priority, which stands for an attacker whose CPU is not ours.
#
# Environment: DURATION (s per phase, default 10), FLOOD (connections, default 64), FLOOD_NICE
# (default 0),
# CORVALIS_BENCH_BUILD (reuse a Release build folder instead of building build-bench).
set -euo pipefail
cd "$(dirname "$0")/.."
flood=${FLOOD:-64}
. bench/lib.sh
bench_enter "$0"
bench_workspace authflood flood_pid server_pid

start_demo_server

path="/datasnap/rest/TCorvalisWS/ReverseString/authflood"
call="http://127.0.0.1:$port$path"
session=$(open_session "$call")
basic="Authorization: Basic $(printf '%s' "admin:$password" | base64 -w0)"
wrong="Authorization: Basic $(printf '%s' "admin:not-the-password" | base64 -w0)"

client() {  # client <header>: the legitimate client for one phase
  python3 bench/latency.py 127.0.0.1 "$port" "$path" "$seconds" 127.0.0.2 "$1"
}

echo "== idle, ${seconds}s each"
session_idle=$(client "Pragma: dssession=$session"); echo "(a) session: $session_idle"
basic_idle=$(client "$basic"); echo "(b) basic:   $basic_idle"

echo "== flood: $flood connections sending wrong passwords (nice ${FLOOD_NICE:-0})"
timeout $((3 * seconds + 60)) nice -n "${FLOOD_NICE:-0}" wrk -t2 -c"$flood" -d"$((2 * seconds + 4))s" --timeout 5s \
  -H 'Connection: close' -H "$wrong" "$call" >"$temp/wrk.txt" 2>&1 &
flood_pid=$!
sleep 2
session_flood=$(client "Pragma: dssession=$session"); echo "(a) session: $session_flood"
basic_flood=$(client "$basic"); echo "(b) basic:   $basic_flood"
wait "$flood_pid" || true
flood_pid=""
echo "flood: $(sed -n 's/^Requests\/sec: *//p' "$temp/wrk.txt") requests/s answered," \
  "$(grep -E 'Non-2xx' "$temp/wrk.txt" | tr -s ' ' || echo 'no Non-2xx line')"

awk -v ip="$(field p99_ms "$session_idle")" -v fp="$(field p99_ms "$session_flood")" \
    -v ir="$(field good_per_s "$session_idle")" -v fr="$(field good_per_s "$session_flood")" \
    -v bi="$(field p99_ms "$basic_idle")" -v bf="$(field p99_ms "$basic_flood")" \
    -v bri="$(field good_per_s "$basic_idle")" -v brf="$(field good_per_s "$basic_flood")" 'BEGIN {
  printf "(a) session p99 flood/idle:      %.2f (target <= 3; %.2f ms against %.2f ms)\n", fp / ip, fp, ip
  printf "(a) session good calls flood/idle: %.2f (target >= 0.5; %.0f/s against %.0f/s)\n", fr / ir, fr, ir
  printf "(b) Basic per request p99: %.2f ms idle, %.2f ms during the flood; %.0f and %.0f good calls/s\n", bi, bf, bri, brf
}'
