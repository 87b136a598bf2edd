#!/usr/bin/env bash
# The operator's side of a running server: the metrics text through promtool, the API
# description through an OpenAPI validator and a generated client (check.mjs), the access log
# file with its reopening on SIGHUP, and readiness when the database goes away.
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
check "the access log holds every request in the combined format with the duration" grep -qE \
  '^127\.0\.0\.1 - admin \[[^]]+\] "GET /datasnap/rest/TCorvalisWS/ReverseString/x HTTP/1\.1" 200 [0-9]+ "-" "curl/[^"]*" [0-9]+$' \
  "$work/access.log.1"
check "the access log was opened again on SIGHUP" grep -q '"after-rotation" [0-9]*$' "$work/access.log"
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
finish
