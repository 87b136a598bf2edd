#!/usr/bin/env bash
# HTTPS call rates against nginx, measured in one run on loopback, both with the same
# self-signed certificate (ECDSA P-256, from --init-demo), TLS 1.2 and 1.3 only:
#   (a) TCorvalisWS.ReverseString with a reused session, persistent connections (KeepAlive)
#   (b) nginx serving a static file of the same size as that reply's body, persistent too
#   (c) the call with a handshake per request ("Connection: close")
#   (d) nginx with a handshake per request
# and the ratios (a)/(b) and (c)/(d) (target at least 0.8 each).
#
# Environment: DURATION (s per measurement, default 10), CONNECTIONS (default 16),
# CORVALIS_BENCH_BUILD (reuse a Release build folder instead of building build-bench).
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib.sh
bench_enter "$0"

server_pid=""
nginx_pid=""
bench_workspace bench server_pid nginx_pid

# --- our server --------------------------------------------------------------------------
start_demo_server "[HTTP]
KeepAlive = true"
cert="$temp/demo/https-certificate.pem"
key="$temp/demo/https-key.pem"

call="https://localhost:$https_port/datasnap/rest/TCorvalisWS/ReverseString/CorvalisWS%20benchmark"
session=$(open_session "$call" --cacert "$cert")
echo "reply body: $(cat "$temp/reply") ($(stat -c %s "$temp/reply") bytes)"
session_works "$call" "$session" --cacert "$cert"

# --- nginx -------------------------------------------------------------------------------
mkdir -p "$temp/nginx/www"
cp "$temp/reply" "$temp/nginx/www/reply.json"
cp "$cert" "$temp/nginx/cert.pem"
cp "$key" "$temp/nginx/key.pem"
nginx_listen=ssl start_nginx "    ssl_certificate $temp/nginx/cert.pem;
    ssl_certificate_key $temp/nginx/key.pem;
    ssl_protocols TLSv1.2 TLSv1.3;
    root $temp/nginx/www;" "  keepalive_timeout 15s;
  keepalive_requests 1000;"
static="https://localhost:$nginx_port/reply.json"
status=$(curl -s -m 10 --cacert "$cert" -o /dev/null -w '%{http_code}' "$static")
[ "$status" = 200 ] || { echo "nginx answered $status" >&2; exit 1; }

# --- measurements ------------------------------------------------------------------------
keep_alive=1 warm_up "$call" "Pragma: dssession=$session"
keep_alive=1 warm_up "$static"

echo "wrk over TLS: $connections connections, ${seconds}s each"
a=$(keep_alive=1 rate "(a) keep-alive" "$call" "Pragma: dssession=$session")
b=$(keep_alive=1 rate "(b) nginx keep-alive" "$static")
c=$(rate "(c) handshake per request" "$call" "Pragma: dssession=$session")
d=$(rate "(d) nginx handshake per request" "$static")

awk -v a="$a" -v b="$b" -v c="$c" -v d="$d" 'BEGIN {
  printf "(a) ReverseString, session, keep-alive:        %10.0f requests/s\n", a
  printf "(b) nginx, same-size static file, keep-alive:  %10.0f requests/s\n", b
  printf "(c) ReverseString, session, handshake/request: %10.0f requests/s\n", c
  printf "(d) nginx, handshake/request:                  %10.0f requests/s\n", d
  printf "(a)/(b) keep-alive:          %.2f (target >= 0.8)\n", a / b
  printf "(c)/(d) handshake/request:   %.2f (target >= 0.8)\n", c / d
  printf "(a)/(c) keep-alive gain:     %.1fx\n", a / c
}'
