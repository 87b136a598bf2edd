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

  # The unit's command line with its environment file; the ports moved off 8080/8443.
  set -a
  . /etc/corvalis-ws/corvalis-ws.conf
  set +a
  password=$(awk '$1 == "admin:" { print $2 }' "$state/demo-passwords.txt")
  start_headless as_unit "$CORVALIS_CONFIG"
  if [ -n "$pid" ]; then
    https="https://localhost:$((port + 1))"
    cacert="--cacert /etc/corvalis-ws/https-certificate.pem"
    check "it runs as corvalis-ws" bash -c \
      "[ \"\$(awk '/^Uid:/ { print \$2 }' /proc/$pid/status)\" = \"\$(id -u corvalis-ws)\" ]"
    check "it answers a call over HTTPS" bash -c \
      "[ \"\$(curl -s $cacert -u 'admin:$password' '$https/datasnap/rest/TCorvalisWS/ReverseString/abc')\" = '{\"result\":[\"cba\"]}' ]"
    check "it writes the proxy into its js folder" bash -c \
      "curl -sf $cacert '$https/js/serverfunctions.js' >/dev/null && [ \"\$(stat -c %U $state/www/js/serverfunctions.js)\" = corvalis-ws ]"
    # What the service could plant where it may write: a link out of the web folder is not
    # served, and root's next configure follows none.
    as_service ln -s /etc/passwd "$state/www/js/passwd.js"
    for folder in "$state/www/js" "$state/data" /var/log/corvalis-ws; do
      as_service ln -s /etc/shadow "$folder/planted"
    done
    check "a link it planted to /etc/passwd is not served" bash -c \
      "[ \"\$(curl -s -o /dev/null -w '%{http_code}' $cacert '$https/js/passwd.js')\" = 404 ]"
    stop_headless
  else
    not_started "the installed program did not start as corvalis-ws"
  fi
  before=$(stat -c '%n %U:%G %a' /etc/passwd /etc/shadow)
  check "dpkg -i again (an upgrade's configure) succeeds" dpkg -i "$deb"
  check "root's configure followed no planted link" \
    bash -c "[ \"\$(stat -c '%n %U:%G %a' /etc/passwd /etc/shadow)\" = '$before' ]"
  check "the service owns nothing outside its own folders" bash -c \
    "! find / -xdev -user corvalis-ws -not -path '$state/data*' -not -path '$state/www/js*' -not -path '/var/log/corvalis-ws*' -not -path '/proc/*' -print | grep ."
  check "dpkg --purge removes it" dpkg --purge corvalis-ws
  for path in /usr/bin/corvalis-ws /etc/corvalis-ws "$state" /var/log/corvalis-ws /lib/systemd/system/corvalis-ws.service; do
    check "the purge removed $path" bash -c "[ ! -e '$path' ] && [ ! -L '$path' ]"
  done
  # Debian keeps the users of purged packages; this test made it, so it goes.
  check "the user this test made is removed" bash -c "userdel corvalis-ws 2>/dev/null; getent group corvalis-ws >/dev/null && groupdel corvalis-ws; ! getent passwd corvalis-ws"
fi
