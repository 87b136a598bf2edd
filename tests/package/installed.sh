# The package installed for real (sourced by run.sh with $deb, $work and the checks). Only as
# root on a machine where neither the package nor its user exists; otherwise one skipped line.
skip_install() {
  echo "ok - the package installed and run as its user # SKIP $1"
  pass=$((pass + 1))
}

# as_unit <argument...>: the installed program as the unit starts it, from /; it replaces the
# calling shell, so that a background call's $! is the program's own process.
as_unit() {
  cd / && exec setpriv --reuid=corvalis-ws --regid=corvalis-ws --init-groups --no-new-privs --inh-caps=-all \
    --bounding-set=-all /usr/bin/corvalis-ws "$@"
}

as_service() {  # as_service <command...>: as the unit runs it: its user and group, no privileges
  setpriv --reuid=corvalis-ws --regid=corvalis-ws --init-groups --no-new-privs --inh-caps=-all --bounding-set=-all \
    "$@"
}

if [ "$(id -u)" != 0 ]; then
  skip_install "not root"
elif dpkg-query -W corvalis-ws >/dev/null 2>&1; then
  skip_install "corvalis-ws is installed on this machine already"
elif getent passwd corvalis-ws >/dev/null; then
  skip_install "the user corvalis-ws exists on this machine already"
elif [ -d /run/systemd/system ]; then
  skip_install "systemd runs here: installing would start the service on its own ports"
else
  state=/var/lib/corvalis-ws
  check "dpkg -i installs it" dpkg -i "$deb"
  check "the service user exists" getent passwd corvalis-ws
  check "the service and both sockets are enabled" bash -c \
    "test -L /etc/systemd/system/multi-user.target.wants/corvalis-ws.service &&
     test -L /etc/systemd/system/sockets.target.wants/corvalis-ws.socket &&
     test -L /etc/systemd/system/sockets.target.wants/corvalis-ws-https.socket"
  while read -r path expected; do
    check "$path is $expected" bash -c "[ \"\$(stat -c '%U:%G %a' '$path')\" = '$expected' ]"
  done <<EXPECTED
/etc/corvalis-ws root:root 755
/etc/corvalis-ws/corvalis-ws.toml root:corvalis-ws 640
/etc/corvalis-ws/https-key.pem root:corvalis-ws 640
/etc/corvalis-ws/https-certificate.pem root:root 644
$state root:corvalis-ws 750
$state/demo-passwords.txt root:root 600
$state/data corvalis-ws:corvalis-ws 750
$state/data/corvalis.db corvalis-ws:corvalis-ws 640
$state/www root:root 755
$state/www/js corvalis-ws:corvalis-ws 755
/var/log/corvalis-ws corvalis-ws:corvalis-ws 750
EXPECTED
  check "the service cannot change its configuration" bash -c \
    "! setpriv --reuid=corvalis-ws --regid=corvalis-ws --init-groups sh -c 'echo x >>/etc/corvalis-ws/corvalis-ws.toml' &&
     ! setpriv --reuid=corvalis-ws --regid=corvalis-ws --init-groups sh -c ': >/etc/corvalis-ws/new.toml'"
  check "the service can read its key" as_service cat /etc/corvalis-ws/https-key.pem

  # The ports: the socket units hold what the shipped configuration serves.
  check "the HTTPS socket holds the shipped configuration's [HTTPS] Port" bash -c \
    "grep -qxF \"ListenStream=0.0.0.0:\$(awk '/^\[HTTPS\]/ { s = 1 } s && \$1 == \"Port\" { print \$3; exit }' /etc/corvalis-ws/corvalis-ws.toml)\" /lib/systemd/system/corvalis-ws-https.socket"
  check "the shipped configuration waits for its database within the unit's start timeout" bash -c \
    "retry=\$(/usr/bin/corvalis-ws --print-config --config /etc/corvalis-ws/corvalis-ws.toml | awk '\$1 == \"StartupRetrySeconds\" { print \$3 }') &&
     [ \"\$retry\" -gt 0 ] && [ \$(sed -n 's/^TimeoutStartSec=//p' /lib/systemd/system/corvalis-ws.service) -gt \"\$retry\" ]"
  check "the unit's stop timeout covers the shipped ShutdownTimeout with a margin" bash -c \
    "shutdown=\$(/usr/bin/corvalis-ws --print-config --config /etc/corvalis-ws/corvalis-ws.toml | awk '\$1 == \"ShutdownTimeout\" { print \$3 }') &&
     [ \$(sed -n 's/^TimeoutStopSec=//p' /lib/systemd/system/corvalis-ws.service) -ge \$((shutdown + 10)) ]"
  check "the reload's check passes without the database" as_service /usr/bin/corvalis-ws --check-config --no-database \
    --config /etc/corvalis-ws/corvalis-ws.toml

  # The service manager emulated: the unit's environment file and command line, the sockets of
  # both socket units by their names (on ports of their own, so that nothing else on the
  # machine matters) and a notification socket that records what the program says.
  set -a
  . /etc/corvalis-ws/corvalis-ws.conf
  set +a
  password=$(awk '$1 == "admin:" { print $2 }' "$state/demo-passwords.txt")
  names=$(for unit in corvalis-ws corvalis-ws-https; do
    sed -n 's/^FileDescriptorName=//p' "/lib/systemd/system/$unit.socket"
  done | paste -sd:)
  # Beside the test's own folder, which only root may enter: the service's user must reach it.
  notify=$(mktemp -d /tmp/corvalis-notify-XXXXXX)
  chmod 0755 "$notify"
  /usr/bin/python3 -c '
import socket, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
s.bind(sys.argv[1])
import os; os.chmod(sys.argv[1], 0o666)
with open(sys.argv[2], "a") as out:
    while True:
        out.write(s.recv(4096).decode() + "\n"); out.flush()
' "$notify/socket" "$notify/said.txt" &
  listener=$!
  for attempt in 1 2 3 4 5; do
    port=$((20000 + RANDOM % 20000))
    systemd-socket-activate -l "127.0.0.1:$port" -l "127.0.0.1:$((port + 1))" --fdname="$names" \
      -E NOTIFY_SOCKET="$notify/socket" bash -c "$(declare -f as_unit); as_unit --headless --config '$CORVALIS_CONFIG'" \
      >"$work/out.txt" 2>"$work/err.txt" &
    pid=$!
    for _ in $(seq 100); do
      grep -qx READY=1 "$notify/said.txt" 2>/dev/null && break
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    curl -sf "http://127.0.0.1:$port/healthz" >/dev/null 2>&1 && break
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    pid=""
  done
  if [ -n "$pid" ]; then
    https="https://localhost:$((port + 1))"
    cacert="--cacert /etc/corvalis-ws/https-certificate.pem"
    check "it tells the service manager READY=1 once it serves" grep -qx READY=1 "$notify/said.txt"
    check "it runs as corvalis-ws" bash -c \
      "[ \"\$(awk '/^Uid:/ { print \$2 }' /proc/$pid/status)\" = \"\$(id -u corvalis-ws)\" ]"
    check "it answers a call over the HTTP socket" bash -c \
      "[ \"\$(curl -s -u 'admin:$password' 'http://127.0.0.1:$port/datasnap/rest/TCorvalisWS/ReverseString/abc')\" = '{\"result\":[\"cba\"]}' ]"
    check "it answers a call over the HTTPS socket" bash -c \
      "[ \"\$(curl -s $cacert --resolve localhost:$((port + 1)):127.0.0.1 -u 'admin:$password' '$https/datasnap/rest/TCorvalisWS/ReverseString/abc')\" = '{\"result\":[\"cba\"]}' ]"
    check "it writes the proxy into its js folder" bash -c \
      "curl -sf $cacert --resolve localhost:$((port + 1)):127.0.0.1 '$https/js/serverfunctions.js' >/dev/null && [ \"\$(stat -c %U $state/www/js/serverfunctions.js)\" = corvalis-ws ]"
    # What the service could plant where it may write: a link out of the web folder is not
    # served, and root's next configure follows none.
    as_service ln -s /etc/passwd "$state/www/js/passwd.js"
    for folder in "$state/www/js" "$state/data" /var/log/corvalis-ws; do
      as_service ln -s /etc/shadow "$folder/planted"
    done
    check "a link it planted to /etc/passwd is not served" bash -c \
      "[ \"\$(curl -s -o /dev/null -w '%{http_code}' $cacert --resolve localhost:$((port + 1)):127.0.0.1 '$https/js/passwd.js')\" = 404 ]"
    stop_headless
  else
    not_started "the installed program did not start under the emulated service manager"
  fi
  kill "$listener" 2>/dev/null
  wait "$listener" 2>/dev/null
  rm -rf "$notify"
  before=$(stat -c '%n %U:%G %a' /etc/passwd /etc/shadow)
  check "dpkg -i again (an upgrade's configure) succeeds" dpkg -i "$deb"
  check "root's configure followed no planted link" \
    bash -c "[ \"\$(stat -c '%n %U:%G %a' /etc/passwd /etc/shadow)\" = '$before' ]"
  check "the service owns nothing outside its own folders" bash -c \
    "! find / -xdev -user corvalis-ws -not -path '$state/data*' -not -path '$state/www/js*' -not -path '/var/log/corvalis-ws*' -not -path '/proc/*' -print | grep ."
  check "dpkg --remove disables the service and both sockets" bash -c \
    "dpkg --remove corvalis-ws >/dev/null && ! ls /etc/systemd/system/*.wants/corvalis-ws* 2>/dev/null | grep ."
  check "dpkg --purge removes it" dpkg --purge corvalis-ws
  for path in /usr/bin/corvalis-ws /etc/corvalis-ws "$state" /var/log/corvalis-ws /lib/systemd/system/corvalis-ws.service \
    /lib/systemd/system/corvalis-ws.socket /lib/systemd/system/corvalis-ws-https.socket /etc/logrotate.d/corvalis-ws; do
    check "the purge removed $path" bash -c "[ ! -e '$path' ] && [ ! -L '$path' ]"
  done
  # Debian keeps the users of purged packages; this test made it, so it goes.
  check "the user this test made is removed" bash -c "userdel corvalis-ws 2>/dev/null; getent group corvalis-ws >/dev/null && groupdel corvalis-ws; ! getent passwd corvalis-ws"
fi
