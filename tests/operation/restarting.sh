#!/usr/bin/env bash
# What the service manager does across `systemctl restart`: holds the listening sockets it was
# handed (LISTEN_FDS, from systemd-socket-activate) and runs the program on them RUNS times in
# turn, each run with LISTEN_PID naming the program's own process. The running program's
# process id is in PIDFILE.
# Usage: restarting.sh PIDFILE RUNS PROGRAM ARGS...
pidfile=$1
runs=$2
shift 2
for ((run = 0; run < runs; run++)); do
  (
    echo "$BASHPID" >"$pidfile.new" && mv "$pidfile.new" "$pidfile"
    export LISTEN_PID=$BASHPID
    exec "$@"
  )
done
