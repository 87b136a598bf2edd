#!/usr/bin/env bash
# 5,000 connections that trickle headers or bodies (bench/trickle.py) against a legitimate
# client calling with a session from another loopback address (bench/latency.py), one request
# per connection: its p99 latency and good calls per second idle and under the trickle
# (target: p99 at most 3 times idle).
#
# Environment: DURATION (s per phase, default 20), COUNT (trickling connections, default 5000),
# CORVALIS_BENCH_BUILD (reuse a Release build folder instead of building build-bench).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${DURATION:-20}
. bench/lib.sh
bench_enter "$0"

count=${COUNT:-5000}
ulimit -Sn $((count + 1024)) 2>/dev/null || true  # the soft limit only: the server raises its own
bench_workspace trickle trickle_pid server_pid

start_demo_server

path="/datasnap/rest/TCorvalisWS/ReverseString/trickle"
session=$(open_session "http://127.0.0.1:$port$path")

client() { python3 bench/latency.py 127.0.0.1 "$port" "$path" "$seconds" 127.0.0.2 "Pragma: dssession=$session"; }

echo "== idle, ${seconds}s"
idle=$(client); echo "idle:    $idle"
echo "== $count trickling connections"
python3 bench/trickle.py 127.0.0.1 "$port" "$count" $((seconds + 15)) >"$temp/trickle.txt" 2>&1 &
trickle_pid=$!
sleep 10  # every connection open
echo "server connections: $(ls /proc/"$server_pid"/fd | wc -l) descriptors"
loaded=$(client); echo "trickle: $loaded"
wait "$trickle_pid" || true
trickle_pid=""
echo "trickle: $(cat "$temp/trickle.txt")"

awk -v ip="$(field p99_ms "$idle")" -v lp="$(field p99_ms "$loaded")" \
    -v ir="$(field good_per_s "$idle")" -v lr="$(field good_per_s "$loaded")" 'BEGIN {
  printf "p99 trickle/idle: %.2f (target <= 3; %.2f ms against %.2f ms); good calls %.0f/s against %.0f/s\n", lp / ip, lp, ip, lr, ir
}'
