#!/usr/bin/env bash
# Static-file throughput: corvalis-ws against Debian's nginx, both serving the same small
# file on loopback, one request per connection (as our listener always closes), measured
# with wrk in one run. Prints requests/s of each and the ratio ours/nginx.
#
#   bench/static.sh                 # 10 s per server after a 2 s warm-up
#   DURATION=20 ROUNDS=2 bench/static.sh
#
# Environment: DURATION (s, default 10), WARMUP (s, default 2), ROUNDS (default 1; rounds
# alternate the servers), CONNECTIONS (default 16), THREADS (wrk threads, default 2),
# NGINX_WORKERS (default auto: one per core, as our listener also uses every core),
# BUILD_DIR (default build-bench), FILE_SIZE (bytes, default 1024).
set -euo pipefail

DURATION=${DURATION:-10}
WARMUP=${WARMUP:-2}
ROUNDS=${ROUNDS:-1}
CONNECTIONS=${CONNECTIONS:-16}
THREADS=${THREADS:-2}
NGINX_WORKERS=${NGINX_WORKERS:-auto}
FILE_SIZE=${FILE_SIZE:-1024}

SOURCE=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BUILD_DIR:-$SOURCE/build-bench}

for tool in cmake wrk nginx curl python3; do
  command -v "$tool" >/dev/null || { echo "static.sh: $tool is missing (tools/install-deps.sh bench installs it)" >&2; exit 1; }
done

. "$SOURCE/bench/lib.sh"
OURS_PID=""
nginx_pid=""
bench_workspace bench OURS_PID nginx_pid
WORK=$temp

# Waits until something answers on the port, or fails after 30 s.
wait_for_port() {
  local port=$1 pid=$2 name=$3
  for _ in $(seq 300); do
    kill -0 "$pid" 2>/dev/null || { echo "static.sh: $name ended at start" >&2; return 1; }
    curl -s -o /dev/null "http://127.0.0.1:$port/" && return 0
    sleep 0.1
  done
  echo "static.sh: $name does not answer on port $port" >&2
  return 1
}

echo "== Building corvalis-ws (Release) in $BUILD"
# A folder of its own is configured here; a given one (BUILD_DIR) is built as it is configured.
[ -n "${BUILD_DIR:-}" ] || cmake -S "$SOURCE" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DCORVALIS_TESTS=OFF >/dev/null
cmake --build "$BUILD" -j2 --target corvalis-ws corvalis_web_content >/dev/null

# The same bytes for both servers: a small style sheet.
mkdir -p "$WORK/program" "$WORK/nginx/www"
python3 - "$WORK/program/bench.css" "$FILE_SIZE" <<'EOF'
import sys
path, size = sys.argv[1], int(sys.argv[2])
rule = ".row-{0} {{ margin: 0 {0}px; color: #{0:06x}; }}\n"
text, i = "", 0
while len(text) < size:
    text += rule.format(i)
    i += 1
open(path, "w").write(text[:size - 1] + "\n")
EOF
cp "$WORK/program/bench.css" "$WORK/nginx/www/bench.css"
cp "$BUILD/corvalis-ws" "$WORK/program/"
cp -r "$BUILD/templates" "$BUILD/js" "$WORK/program/"

"$WORK/program/corvalis-ws" --init-demo "$WORK/data" >/dev/null

OURS_PORT=$(free_port)
"$WORK/program/corvalis-ws" --headless --port "$OURS_PORT" --https-port "$(free_port)" --config "$WORK/data/corvalis-ws.toml" \
  >"$WORK/ours.out" 2>"$WORK/ours.err" &
OURS_PID=$!
wait_for_port "$OURS_PORT" "$OURS_PID" corvalis-ws

nginx_workers=$NGINX_WORKERS nginx_log_level=warn start_nginx "    root $WORK/nginx/www;" "  keepalive_timeout 0;
  sendfile on;
  types { text/css css; }
  default_type application/octet-stream;"

OURS_URL="http://127.0.0.1:$OURS_PORT/bench.css"
NGINX_URL="http://127.0.0.1:$nginx_port/bench.css"
for url in "$OURS_URL" "$NGINX_URL"; do
  if ! curl -sf "$url" | cmp -s - "$WORK/program/bench.css"; then
    echo "static.sh: $url does not serve the file" >&2
    exit 1
  fi
done

# Runs wrk and prints requests/s; complains about errors and non-2xx replies on stderr.
measure() {
  local url=$1 seconds=$2 out
  out=$(wrk -t"$THREADS" -c"$CONNECTIONS" -d"${seconds}s" -H 'Connection: close' "$url")
  if grep -qE 'Non-2xx|Socket errors' <<<"$out"; then
    echo "static.sh: $url: $(grep -E 'Non-2xx|Socket errors' <<<"$out" | tr -s ' ')" >&2
  fi
  awk '/^Requests\/sec:/ { print $2 }' <<<"$out"
}

echo "== $(nproc) cores; wrk: $THREADS threads, $CONNECTIONS connections, Connection: close," \
  "${WARMUP} s warm-up + ${DURATION} s x $ROUNDS round(s) per server"
echo "== nginx $(nginx -v 2>&1 | sed 's|.*/||'): worker_processes $NGINX_WORKERS, keepalive_timeout 0," \
  "access_log off, sendfile on; file of $FILE_SIZE bytes"
measure "$OURS_URL" "$WARMUP" >/dev/null
measure "$NGINX_URL" "$WARMUP" >/dev/null
OURS_TOTAL=0
NGINX_TOTAL=0
for round in $(seq "$ROUNDS"); do
  ours=$(measure "$OURS_URL" "$DURATION")
  nginx=$(measure "$NGINX_URL" "$DURATION")
  printf 'round %d: corvalis-ws %10.1f req/s   nginx %10.1f req/s\n' "$round" "$ours" "$nginx"
  OURS_TOTAL=$(awk -v a="$OURS_TOTAL" -v b="$ours" 'BEGIN { print a + b }')
  NGINX_TOTAL=$(awk -v a="$NGINX_TOTAL" -v b="$nginx" 'BEGIN { print a + b }')
done
awk -v o="$OURS_TOTAL" -v n="$NGINX_TOTAL" -v r="$ROUNDS" 'BEGIN {
  printf "corvalis-ws: %.1f req/s\nnginx:       %.1f req/s\nratio ours/nginx: %.2f (target >= 0.8)\n", o / r, n / r, o / n
}'
