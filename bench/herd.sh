#!/usr/bin/env bash
# The morning rush: many desktop clients ask for the same reference table at once. Measured
# in one run on loopback, wrk with CONNECTIONS (default 256) clients, one request per
# connection ("Connection: close"), rounds in which ours and nginx take turns:
#   (a) NCM/todos plain, against nginx sending the same bytes from a file;
#   (b) NCM/todos gzipped (Accept-Encoding: gzip), against nginx with gzip_static on a file
#       holding the very bytes we send;
#   (c) NCM/todos with If-None-Match naming the current ETag (304, no body), against nginx's
#       304 for its own ETag;
#   (d) the first call after a change (a row of ncm updated before each call, one client),
#       against the same with the reply cache off ([Limits] ReplyCacheMiB = 0), which is how
#       every call was made before the cache;
# with our peak resident memory during each of (a) to (c).
#
# Environment: DURATION (s per measurement, default 10), CONNECTIONS (default 256), ROUNDS
# (default 2), CHANGES (calls in (d), default 20), MAX_PER_ADDRESS (sets [Limits]
# MaxRequestsPerAddress; default: the program's default).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${DURATION:-10}
connections=${CONNECTIONS:-256}
rounds=${ROUNDS:-2}
changes=${CHANGES:-20}

. bench/lib.sh
bench_enter "$0"

pids=()
nginx_pid=""
bench_workspace herd-bench nginx_pid pids
WRK_TIMEOUT=30

# good_rate <name> <url> <header>: like rate (bench/lib.sh), but replies per second with a 2xx
# or 3xx status only: a refusal (503 past MaxRequestsPerAddress, 500 past the 32 web modules)
# is no reply to the client.
good_rate() {
  local out
  out=$(timeout $((seconds + 60)) wrk -t2 -c"$connections" -d"${seconds}s" --timeout "${WRK_TIMEOUT}s" \
    -H 'Connection: close' -H "$3" "$2")
  if grep -qE 'Non-2xx|Socket errors' <<<"$out"; then
    echo "warning: $1: $(grep -E 'Non-2xx|Socket errors' <<<"$out" | tr -s ' ' | tr '\n' ' ')" >&2
  fi
  awk '/requests in/ { n = $1; t = $4; sub(/s,?$/, "", t) } /Non-2xx/ { bad = $NF }
       END { printf "%.1f\n", (n - bad) / t }' <<<"$out"
}

init_demo
# The kernel queues a burst of 256 connections for both servers alike.
sed -i 's/^ListenBacklog = 511 .*/ListenBacklog = 4096/' "$config"
[ -z "${MAX_PER_ADDRESS:-}" ] || sed -i "s/^ListenBacklog = 4096$/&\nMaxRequestsPerAddress = $MAX_PER_ADDRESS/" "$config"
start_server "$config"
pid=$server_pid
pids+=("$pid")
session=$(open_session "http://127.0.0.1:$port/datasnap/rest/TCorvalisFiscal/CodigoANP/0" -m 60)
ours="http://127.0.0.1:$port/datasnap/rest/TCorvalisFiscal/NCM/todos?sid=$session"
curl -s -m 60 -D "$temp/plain.head" -o "$temp/ncm.json" "$ours"
curl -s -m 60 -H 'Accept-Encoding: gzip' -D "$temp/gzip.head" -o "$temp/ncm.json.gz" "$ours"
etag=$(tr -d '\r' <"$temp/plain.head" | sed -n 's/^[Ee][Tt]ag: *//p')
[ -n "$etag" ] || { echo "no ETag on the reply" >&2; exit 1; }
gunzip -c "$temp/ncm.json.gz" | cmp -s - "$temp/ncm.json" || { echo "the gzipped form differs" >&2; exit 1; }
echo "NCM/todos: $(stat -c %s "$temp/ncm.json") bytes plain, $(stat -c %s "$temp/ncm.json.gz") gzipped; ETag $etag"

mkdir -p "$temp/nginx/www"
cp "$temp/ncm.json" "$temp/ncm.json.gz" "$temp/nginx/www/"
touch -r "$temp/nginx/www/ncm.json" "$temp/nginx/www/ncm.json.gz"
nginx_connections=4096
nginx_listen="backlog=4096"
start_nginx "    root $temp/nginx/www;" "  keepalive_timeout 0;
  sendfile on;
  gzip_static on;"
static="http://127.0.0.1:$nginx_port/ncm.json"
curl -s -m 60 -D "$temp/nginx.head" -o "$temp/static.json" "$static"
cmp -s "$temp/ncm.json" "$temp/static.json" || { echo "nginx serves other bytes" >&2; exit 1; }
curl -s -m 60 -H 'Accept-Encoding: gzip' -o "$temp/static.json.gz" "$static"
cmp -s "$temp/ncm.json.gz" "$temp/static.json.gz" || { echo "nginx's gzip_static serves other bytes" >&2; exit 1; }
nginx_etag=$(tr -d '\r' <"$temp/nginx.head" | sed -n 's/^[Ee][Tt]ag: *//p')
[ "$(curl -s -o /dev/null -w '%{http_code}' -H "If-None-Match: $nginx_etag" "$static")" = 304 ] ||
  { echo "nginx answers no 304" >&2; exit 1; }
[ "$(curl -s -o /dev/null -w '%{http_code}' -H "If-None-Match: $etag" "$ours")" = 304 ] ||
  { echo "corvalis-ws answers no 304" >&2; exit 1; }

seconds=2 good_rate warm "$ours" "X-Kind: warm" >/dev/null 2>&1
seconds=2 good_rate warm "$static" "X-Kind: warm" >/dev/null 2>&1
echo "wrk: $connections connections, ${seconds}s each, 'Connection: close', $rounds round(s) taking turns"
declare -A total rss
for kind in plain gzip 304; do rss[$kind]=0; done
for round in $(seq "$rounds"); do
  for kind in plain gzip 304; do
    case $kind in
      plain) header="X-Kind: plain" nginx_header="X-Kind: plain" ;;
      gzip) header="Accept-Encoding: gzip" nginx_header="Accept-Encoding: gzip" ;;
      304) header="If-None-Match: $etag" nginx_header="If-None-Match: $nginx_etag" ;;
    esac
    peak=$(peak_rss "$pid" bash -c "$(declare -f good_rate); seconds=$seconds connections=$connections \
      WRK_TIMEOUT=$WRK_TIMEOUT good_rate 'ours $kind' '$ours' '$header' >'$temp/rate'")
    a=$(cat "$temp/rate")
    b=$(good_rate "nginx $kind" "$static" "$nginx_header")
    printf 'round %d %-5s: corvalis-ws %8.1f, nginx %8.1f requests/s, ratio %.2f; our peak RSS %d MiB\n' \
      "$round" "$kind" "$a" "$b" "$(awk -v a="$a" -v b="$b" 'BEGIN { print a / b }')" "$peak"
    total[$kind-ours]=$(awk -v t="${total[$kind-ours]:-0}" -v x="$a" 'BEGIN { print t + x }')
    total[$kind-nginx]=$(awk -v t="${total[$kind-nginx]:-0}" -v x="$b" 'BEGIN { print t + x }')
    [ "$peak" -gt "${rss[$kind]}" ] && rss[$kind]=$peak
  done
done

# (d) The first call after a change, cached and with the cache off, on the same file.
sed 's/^ListenBacklog = 4096$/ListenBacklog = 4096\nReplyCacheMiB = 0/' "$config" >"$temp/demo/nocache.toml"
start_server "$temp/demo/nocache.toml"
pids+=("$server_pid")
session_off=$(open_session "http://127.0.0.1:$port/datasnap/rest/TCorvalisFiscal/CodigoANP/0" -m 60)
off="http://127.0.0.1:$port/datasnap/rest/TCorvalisFiscal/NCM/todos?sid=$session_off"
# Turns: a committed change, then one call to the cached server; a change, then one call to
# the other; CHANGES times each. Prints the mean ms of each.
after_change() {
  local i cached=() uncached=()
  for i in $(seq "$changes"); do
    sqlite3 "$temp/demo/corvalis.db" "UPDATE ncm SET descricao = 'mudou $i' WHERE rowid = 1"
    cached+=("$(curl -s -m 60 -o /dev/null -w '%{time_total}' "$ours")")
    sqlite3 "$temp/demo/corvalis.db" "UPDATE ncm SET descricao = 'outra $i' WHERE rowid = 1"
    uncached+=("$(curl -s -m 60 -o /dev/null -w '%{time_total}' "$off")")
  done
  printf '%s\n' "${cached[@]}" | awk '{ t += $1 * 1000; n++ } END { printf "%.1f ", t / n }'
  printf '%s\n' "${uncached[@]}" | awk '{ t += $1 * 1000; n++ } END { printf "%.1f\n", t / n }'
}
curl -s -m 60 -o /dev/null "$off"
read -r first_on first_off <<<"$(after_change)"

echo
for kind in plain gzip 304; do
  a=$(awk -v t="${total[$kind-ours]}" -v n="$rounds" 'BEGIN { print t / n }')
  b=$(awk -v t="${total[$kind-nginx]}" -v n="$rounds" 'BEGIN { print t / n }')
  printf '%-5s: corvalis-ws %8.1f good/s, nginx %8.1f good/s: %.2f of nginx (target 0.8); peak RSS %d MiB (target 128)\n' \
    "$kind" "$a" "$b" "$(awk -v a="$a" -v b="$b" 'BEGIN { print a / b }')" "${rss[$kind]}"
done
printf 'first call after a change: %.1f ms cached, %.1f ms with the cache off: %.2f (target at most 1.2)\n' \
  "$first_on" "$first_off" "$(awk -v a="$first_on" -v b="$first_off" 'BEGIN { print a / b }')"
