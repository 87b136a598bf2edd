#!/usr/bin/env bash
# Shared lanes under a password attack: 60 wrong passwords at once, from 6 client addresses
# (127.0.0.11 to .16) with 10 connections each, against the demo accounts (600,000 rounds).
# For each row, a legitimate client at 127.0.0.9 is timed alone and beside the attack:
#   password lane:  a first login with the right password (desenv; target under attack 1.5 s);
#   check threads:  a kept reply (NCM/todos) with a session, and /readyz (target 0.3 s).
# Each phase runs on a server started afresh, so that no password is remembered from before.
# Times are one request each (curl's time_total); on a shared machine they are noise-prone.
#
# Environment: CORVALIS_BENCH_BUILD (reuse a Release build folder instead of building
# build-bench).
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib.sh
bench_enter "$0"
bench_workspace fairness server_pid attack_pids

init_demo
desenv=$(sed -n 's/^  desenv: //p' "$temp/demo.txt")
[ -n "$desenv" ] || { echo "no desenv password in the demo output" >&2; exit 1; }

# timed NAME URL [CURL_ARG...]: one request from the legitimate client; prints its status and time.
timed() {
  curl -s -m 30 --interface 127.0.0.9 -o /dev/null -w "$1 %{http_code} %{time_total}\n" "${@:3}" "$2"
}

phase() {  # phase alone|attack: prints one line per row
  start_server "$config"
  local base="http://127.0.0.1:$port" call session
  call="$base/datasnap/rest/TCorvalisWS/ReverseString/fair"
  session=$(open_session "$call")
  local kept="$base/datasnap/rest/TCorvalisFiscal/NCM/todos"
  timed warm "$kept" -H "Pragma: dssession=$session" >/dev/null  # made once, kept from now on
  attack_pids=()
  if [ "$1" = attack ]; then
    local wrong
    wrong="Authorization: Basic $(printf '%s' 'admin:not-the-password' | base64 -w0)"
    for a in 11 12 13 14 15 16; do
      for _ in $(seq 10); do
        curl -s -m 60 --interface "127.0.0.$a" -o /dev/null -w '%{http_code}\n' -H "$wrong" "$call" \
          >>"$temp/attack.txt" &
        attack_pids+=($!)
      done
    done
    sleep 0.3  # the checks are queued
  fi
  timed "kept" "$kept" -H "Pragma: dssession=$session" >"$temp/kept.txt" &
  local kept_pid=$!
  timed "readyz" "$base/readyz" >"$temp/readyz.txt" &
  local ready_pid=$!
  timed "login" "$call" -u "desenv:$desenv" >"$temp/login.txt"
  wait "$kept_pid" "$ready_pid"
  for pid in "${attack_pids[@]}"; do wait "$pid" || true; done
  attack_pids=()
  cat "$temp/kept.txt" "$temp/readyz.txt" "$temp/login.txt"
  stop_process "$server_pid"
  server_pid=""
}

alone=$(phase alone)
beside=$(phase attack)
echo "attack statuses: $(sort "$temp/attack.txt" | uniq -c | tr -s ' ' | tr '\n' ';')"
awk 'NR == FNR { s[$1] = $2; t[$1] = $3; next } { printf "%-34s alone %s %.3f s   beside the attack %s %.3f s\n", \
  ($1 == "login" ? "password lane: first login" : ($1 == "kept" ? "check threads: kept reply, session" : "check threads: /readyz")), \
  s[$1], t[$1], $2, $3 }' <(echo "$alone") <(echo "$beside")
