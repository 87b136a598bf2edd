#!/usr/bin/env bash
# REST call rates against nginx, one request per connection, measured in one run on loopback:
#   (a) TCorvalisWS.ReverseString with a reused session ("Pragma: dssession=<id>")
#   (b) nginx serving a static file of the same size as that reply's body
#   (c) the same call with Basic credentials and no session (each request opens a session)
# and the ratios (a)/(b) (target at least 0.8) and the cost per request (c)/(a) (target at
# most 1.5). Absolute rates on these machines are noise; the ratios are the result.
#
# Environment: DURATION (s per measurement, default 10), CONNECTIONS (default 16),
# CORVALIS_BENCH_BUILD (reuse a Release build folder instead of building build-bench),
# ACCESS_LOG (the server's [Log] Access setting; default: unset, so the log goes to standard
# output, which the script keeps in a file; "off" measures without it).
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib.sh
bench_enter "$0"
bench_workspace bench server_pid nginx_pid

# --- our server --------------------------------------------------------------------------
start_demo_server "${ACCESS_LOG:+[Log]
Access = \"$ACCESS_LOG\"}"
call="http://127.0.0.1:$port/datasnap/rest/TCorvalisWS/ReverseString/CorvalisWS%20benchmark"
session=$(open_session "$call")
echo "reply body: $(cat "$temp/reply") ($(stat -c %s "$temp/reply") bytes)"
# The session call must succeed as such before it is measured.
session_works "$call" "$session"

# --- nginx -------------------------------------------------------------------------------
mkdir -p "$temp/nginx/www"
cp "$temp/reply" "$temp/nginx/www/reply.json"
start_nginx "    root $temp/nginx/www;" "  keepalive_timeout 0;"
static="http://127.0.0.1:$nginx_port/reply.json"
status=$(curl -s -m 10 -o /dev/null -w '%{http_code}' "$static")
[ "$status" = 200 ] || { echo "nginx answered $status" >&2; exit 1; }

# --- measurements ------------------------------------------------------------------------

basic="Authorization: Basic $(printf '%s' "admin:$password" | base64 -w0)"
# A short warm-up of each peer, not counted.
warm_up "$call" "Pragma: dssession=$session"
warm_up "$static"

echo "wrk: $connections connections, ${seconds}s each, 'Connection: close'"
a=$(rate "(a) session" "$call" "Pragma: dssession=$session")
b=$(rate "(b) nginx" "$static")
c=$(rate "(c) basic" "$call" "$basic")

awk -v a="$a" -v b="$b" -v c="$c" 'BEGIN {
  printf "(a) ReverseString, reused session:  %10.0f requests/s\n", a
  printf "(b) nginx, same-size static file:   %10.0f requests/s\n", b
  printf "(c) ReverseString, Basic, no session:%9.0f requests/s\n", c
  printf "(a)/(b) rate ratio:           %.2f (target >= 0.8)\n", a / b
  printf "(c)/(a) time per request:     %.2f (target <= 1.5)\n", a / c
}'
