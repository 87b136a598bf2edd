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
seconds=${DURATION:-10}
connections=${CONNECTIONS:-16}

. bench/lib.sh
bench_enter "$0"

server_pid=""
nginx_pid=""
bench_workspace bench server_pid nginx_pid

# rate_tls NAME URL CLOSE [HEADER]: requests per second over TLS; CLOSE=1 sends
# "Connection: close" (a handshake per request), CLOSE=0 keeps the connections.
rate_tls() {
  local name=$1 url=$2 close=$3 out
  shift 3
  local args=(-t2 -c"$connections" -d"${seconds}s" --timeout "${WRK_TIMEOUT:-5}s")
  [ "$close" = 1 ] && args+=(-H 'Connection: close')
  [ $# -gt 0 ] && args+=(-H "$1")
  out=$(timeout $((seconds + 30 + ${WRK_TIMEOUT:-5})) wrk "${args[@]}" "$url")
  if grep -qE 'Non-2xx|Socket errors' <<<"$out"; then
    echo "warning: $name: $(grep -E 'Non-2xx|Socket errors' <<<"$out" | tr -s ' ')" >&2
  fi
  sed -n 's/^Requests\/sec: *//p' <<<"$out"
}

# --- our server --------------------------------------------------------------------------
"$build/corvalis-ws" --init-demo "$temp/demo" >"$temp/demo.txt"
password=$(sed -n 's/^  admin: //p' "$temp/demo.txt")
[ -n "$password" ] || { echo "no admin password in the demo output" >&2; exit 1; }
printf '\n[HTTP]\nKeepAlive = true\n' >>"$temp/demo/corvalis-ws.toml"
cert="$temp/demo/https-certificate.pem"
key="$temp/demo/https-key.pem"
port=$(free_port)
https_port=$(free_port)
"$build/corvalis-ws" --headless --port "$port" --https-port "$https_port" \
  --config "$temp/demo/corvalis-ws.toml" >"$temp/server.log" 2>&1 &
server_pid=$!
wait_for "http://127.0.0.1:$port/"

call="https://localhost:$https_port/datasnap/rest/TCorvalisWS/ReverseString/CorvalisWS%20benchmark"
curl -s -m 10 --cacert "$cert" -u "admin:$password" -D "$temp/headers" -o "$temp/reply" "$call"
session=$(tr -d '\r' <"$temp/headers" | sed -n 's/^[Pp]ragma: *dssession=\([^,]*\).*/\1/p')
[ -n "$session" ] || { echo "no session in the reply:" >&2; cat "$temp/headers" "$temp/reply" >&2; exit 1; }
echo "reply body: $(cat "$temp/reply") ($(stat -c %s "$temp/reply") bytes)"
status=$(curl -s -m 10 --cacert "$cert" -o /dev/null -w '%{http_code}' -H "Pragma: dssession=$session" "$call")
[ "$status" = 200 ] || { echo "the session call answered $status" >&2; exit 1; }

# --- nginx -------------------------------------------------------------------------------
nginx_port=$(free_port)
mkdir -p "$temp/nginx/www" "$temp/nginx/logs"
cp "$temp/reply" "$temp/nginx/www/reply.json"
cp "$cert" "$temp/nginx/cert.pem"
cp "$key" "$temp/nginx/key.pem"
chmod 755 "$temp" "$temp/nginx" "$temp/nginx/www"
chmod 644 "$temp/nginx/www/reply.json"
cat >"$temp/nginx/nginx.conf" <<CONF
daemon off;
worker_processes auto;
pid $temp/nginx/nginx.pid;
error_log $temp/nginx/logs/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  keepalive_timeout 15s;
  keepalive_requests 1000;
  client_body_temp_path $temp/nginx/body;
  proxy_temp_path $temp/nginx/proxy;
  fastcgi_temp_path $temp/nginx/fastcgi;
  uwsgi_temp_path $temp/nginx/uwsgi;
  scgi_temp_path $temp/nginx/scgi;
  server {
    listen 127.0.0.1:$nginx_port ssl;
    ssl_certificate $temp/nginx/cert.pem;
    ssl_certificate_key $temp/nginx/key.pem;
    ssl_protocols TLSv1.2 TLSv1.3;
    root $temp/nginx/www;
  }
}
CONF
nginx -p "$temp/nginx" -c "$temp/nginx/nginx.conf" 2>"$temp/nginx/logs/stderr.log" &
nginx_pid=$!
static="https://localhost:$nginx_port/reply.json"
for _ in $(seq 1 300); do curl -s -o /dev/null -m 1 --cacert "$cert" "$static" && break; sleep 0.1; done
status=$(curl -s -m 10 --cacert "$cert" -o /dev/null -w '%{http_code}' "$static")
[ "$status" = 200 ] || { echo "nginx answered $status" >&2; exit 1; }

# --- measurements ------------------------------------------------------------------------
seconds_saved=$seconds
seconds=2
rate_tls warm "$call" 0 "Pragma: dssession=$session" >/dev/null
rate_tls warm "$static" 0 >/dev/null
seconds=$seconds_saved

echo "wrk over TLS: $connections connections, ${seconds}s each"
a=$(rate_tls "(a) keep-alive" "$call" 0 "Pragma: dssession=$session")
b=$(rate_tls "(b) nginx keep-alive" "$static" 0)
c=$(rate_tls "(c) handshake per request" "$call" 1 "Pragma: dssession=$session")
d=$(rate_tls "(d) nginx handshake per request" "$static" 1)

awk -v a="$a" -v b="$b" -v c="$c" -v d="$d" 'BEGIN {
  printf "(a) ReverseString, session, keep-alive:        %10.0f requests/s\n", a
  printf "(b) nginx, same-size static file, keep-alive:  %10.0f requests/s\n", b
  printf "(c) ReverseString, session, handshake/request: %10.0f requests/s\n", c
  printf "(d) nginx, handshake/request:                  %10.0f requests/s\n", d
  printf "(a)/(b) keep-alive:          %.2f (target >= 0.8)\n", a / b
  printf "(c)/(d) handshake/request:   %.2f (target >= 0.8)\n", c / d
  printf "(a)/(c) keep-alive gain:     %.1fx\n", a / c
}'
