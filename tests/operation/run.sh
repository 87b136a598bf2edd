#!/usr/bin/env bash
# The operator's side of a running server: the metrics text through promtool, the API
# description through an OpenAPI validator and a generated client (check.mjs), the access log
# file with its reopening on SIGHUP, readiness when the database goes away, and a restart under
# socket activation (systemd-socket-activate) without a refused connection.
# Usage: tests/operation/run.sh <corvalis-ws>; prints "ok - ..." / "not ok - ..." lines and a
# last line "# pass N" / "# fail N"; exits 1 when any check failed.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
program=$(realpath "$1")
work=$(mktemp -d /tmp/corvalis-operation-XXXXXX)
. "$here/../support/checks.sh"

[ -f "$here/node_modules/@seriousme/openapi-schema-validator/package.json" ] ||
  (cd "$here" && npm ci --no-audit --no-fund --loglevel=error >/dev/null)

"$program" --init-demo "$work" >"$work/init.txt"
password=$(awk '$1 == "admin:" { print $2 }' "$work/init.txt")
printf '\n[Log]\nAccess = "access.log"\n' >>"$work/corvalis-ws.toml"
start_headless "$program" "$work/corvalis-ws.toml"
[ -n "$pid" ] || { echo "not ok - the server did not start"; cat "$work/err.txt"; fail=1; finish; }
base="http://127.0.0.1:$port"

check "GET /readyz answers 200 with the database there" curl -sf "$base/readyz"
check "GET /metrics passes promtool" bash -c "curl -sf '$base/metrics' | promtool check metrics"
check "the API description validates and a generated client calls methods" \
  node "$here/check.mjs" "$base" admin "$password"
check "calls are counted by method" bash -c \
  "curl -sf '$base/metrics' | grep -q '^corvalis_method_calls_total{method=\"TCorvalisWS.ReverseString\"} 2$'"
check "replies by code, latency by method, build and process series are there" bash -c \
  "curl -sf '$base/metrics' | grep -cE '^(corvalis_http_responses_total\{code=\"200\"\} [1-9][0-9]*|corvalis_method_duration_seconds_count\{method=\"TCorvalisWS.ReverseString\"\} 2|corvalis_build_info\{version=\"[0-9.]+\",commit=\"[0-9a-f]*\"\} 1|process_open_fds [1-9][0-9]*|process_resident_memory_bytes [1-9][0-9]*|corvalis_refusals_total\{reason=\"modules\"\} 0)$' | grep -qx 6"
check "the status samples are JSON" bash -c "curl -sf '$base/status.json' | node -e 'JSON.parse(require(\"fs\").readFileSync(0))'"

# logrotate's way: move the file, then SIGHUP; the next lines go to a new file.
sid=$(curl -s -D - -o /dev/null -u "admin:$password" "$base/datasnap/rest/TCorvalisWS/ReverseString/x" |
  sed -n 's/^Pragma: dssession=\([^,]*\),.*/\1/p')
curl -s -o /dev/null "$base/datasnap/rest/TCorvalisWS/ReverseString/y?sid=$sid"
curl -s -o /dev/null -H "Pragma: dssession=$sid" "$base/datasnap/rest/TCorvalisWS/ReverseString/z"
sleep 0.3
mv "$work/access.log" "$work/access.log.1"
kill -HUP "$pid"
sleep 0.3
curl -s -o /dev/null -A "after-rotation" "$base/healthz"
sleep 0.5
check "the access log holds every request in nginx's combined format exactly" grep -qE \
  '^127\.0\.0\.1 - admin \[[^]]+\] "GET /datasnap/rest/TCorvalisWS/ReverseString/x HTTP/1\.1" 200 [0-9]+ "-" "curl/[^"]*"$' \
  "$work/access.log.1"
check "the access log was opened again on SIGHUP" grep -q '"after-rotation"$' "$work/access.log"
check "no password or session id in the access log" bash -c \
  "[ -n '$sid' ] && ! grep -qF -e '$password' -e '$sid' '$work/access.log.1' '$work/access.log'"

mv "$work/corvalis.db" "$work/corvalis.db.away"
check "GET /readyz answers 503 without the database" bash -c \
  "[ \"\$(curl -s -o /dev/null -w '%{http_code}' '$base/readyz')\" = 503 ]"
check "GET /healthz still answers 200" curl -sf "$base/healthz"
mv "$work/corvalis.db.away" "$work/corvalis.db"

kill -TERM "$pid"
wait "$pid"
code=$?
pid=""
check "the server stops with exit code 0" [ "$code" -eq 0 ]

# A restart under socket activation: the listening socket stays with systemd-socket-activate
# (as with the service manager), so a client calling in a loop across the restart waits in the
# kernel's queue and sees no refused connection and no failed call.
sa="$work/activation"
mkdir "$sa"
for attempt in 1 2 3 4 5; do
  sa_port=$((20000 + RANDOM % 20000))
  systemd-socket-activate -l "127.0.0.1:$sa_port" --fdname=http "$here/restarting.sh" "$sa/pid" 2 \
    "$program" --headless --config "$work/corvalis-ws.toml" >"$sa/out.txt" 2>"$sa/err.txt" &
  pid=$!
  for _ in $(seq 100); do
    curl -sf "http://127.0.0.1:$sa_port/healthz" >/dev/null 2>&1 && break
    sleep 0.1
  done
  curl -sf "http://127.0.0.1:$sa_port/healthz" >/dev/null 2>&1 && break
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  pid=""
done
if [ -n "$pid" ]; then
  first=$(cat "$sa/pid")
  (
    while [ ! -e "$sa/stop" ]; do
      curl -s -o /dev/null -w '%{http_code} %{time_total}\n' --max-time 30 -u "admin:$password" \
        "http://127.0.0.1:$sa_port/datasnap/rest/TCorvalisWS/ReverseString/abc"
    done >"$sa/calls.txt"
  ) &
  client=$!
  sleep 1
  kill -TERM "$first"
  for _ in $(seq 100); do
    [ "$(cat "$sa/pid")" != "$first" ] && curl -sf "http://127.0.0.1:$sa_port/healthz" >/dev/null 2>&1 && break
    sleep 0.1
  done
  sleep 1
  touch "$sa/stop"
  wait "$client"
  kill -TERM "$(cat "$sa/pid")"
  wait "$pid"
  pid=""
  calls=$(wc -l <"$sa/calls.txt")
  longest=$(sort -g -k2 "$sa/calls.txt" | tail -1 | cut -d' ' -f2)
  echo "# socket activation: $calls calls across a restart, longest $longest s"
  check "the program took the handed-over socket, before and after the restart" \
    bash -c "[ \$(grep -c 'listening on http://[^ ]*:$sa_port/ (socket from the service manager)' '$sa/out.txt') -eq 2 ]"
  check "the restart happened: another process served afterwards" bash -c "[ \"\$(cat '$sa/pid')\" != '$first' ]"
  check "no call across the restart was refused or failed" awk '$1 != 200 { bad++; print } END { exit bad > 0 }' \
    "$sa/calls.txt"
  check "calls were made across the restart" [ "$calls" -gt 10 ]
else
  echo "not ok - the program did not start under systemd-socket-activate"
  sed 's/^/    /' "$sa/err.txt"
  fail=$((fail + 1))
fi
finish
