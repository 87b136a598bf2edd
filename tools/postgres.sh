#!/usr/bin/env bash
# A throw-away PostgreSQL server on loopback for the tests.
#   tools/postgres.sh start DIR   -> prints "export" lines for CORVALIS_PG_* (source them)
#   tools/postgres.sh stop DIR
# Runs as the "postgres" system user when started as root (the server refuses root).
set -euo pipefail
action=$1
dir=$2
bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -1)
[ -n "$bin" ] || { echo "PostgreSQL server binaries not found" >&2; exit 1; }

as_owner() {
  if [ "$(id -u)" -eq 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi
}

case "$action" in
  start)
    mkdir -p "$dir"
    [ "$(id -u)" -eq 0 ] && chown postgres:postgres "$dir"
    port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
    password=$(head -c 18 /dev/urandom | base64 | tr '+/' '-_')
    as_owner "$bin/initdb" -D "$dir/data" -U postgres --auth-local=trust --auth-host=scram-sha-256 >/dev/null
    as_owner "$bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w \
      -o "-c listen_addresses=127.0.0.1 -c port=$port -c unix_socket_directories=$dir -c fsync=off" start >/dev/null
    as_owner "$bin/psql" -h "$dir" -p "$port" -U postgres -q -v ON_ERROR_STOP=1 <<SQL
CREATE ROLE corvalis_ws LOGIN PASSWORD '$password';
CREATE DATABASE corvalis OWNER corvalis_ws;
SQL
    echo "export CORVALIS_PG_HOST=127.0.0.1 CORVALIS_PG_PORT=$port CORVALIS_PG_DATABASE=corvalis"
    echo "export CORVALIS_PG_USER=corvalis_ws CORVALIS_PG_PASSWORD=$password CORVALIS_PG_ADMIN_SOCKET=$dir"
    ;;
  stop)
    [ -d "$dir/data" ] && as_owner "$bin/pg_ctl" -D "$dir/data" -m fast -w stop >/dev/null || true
    rm -rf "$dir"
    ;;
  *) echo "usage: $0 start|stop DIR" >&2; exit 2 ;;
esac
