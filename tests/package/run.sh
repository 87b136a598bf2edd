#!/usr/bin/env bash
# The Debian package: lintian finds no errors, the systemd unit passes systemd-analyze verify
# and its exposure is at most 2.5, the control data name the conffile and the shared-library
# dependencies, and the package's contents, extracted into a temporary root, run headless from
# there and answer a call. Then, as root on a machine without it, the package is installed for
# real: the service runs as its own user the way the unit starts it (CI has no systemd to do
# that) and answers over HTTPS, cannot write its configuration nor get root's postinst to follow
# a link it planted, and a purge undoes everything (the user too, when this test made it).
# Usage: tests/package/run.sh <package.deb>; prints "ok - ..." / "not ok - ..." lines and
# "# pass N" / "# fail N" last.
set -uo pipefail
deb=$(realpath "$1")
work=$(mktemp -d /tmp/corvalis-package-XXXXXX)
. "$(dirname "$0")/../support/checks.sh"

root="$work/root"
dpkg-deb -x "$deb" "$root"
unit="$root/lib/systemd/system/corvalis-ws.service"

check "the file is named corvalis-ws_<version>_amd64.deb" bash -c "[[ '$(basename "$deb")' =~ ^corvalis-ws_[0-9.]+_amd64\.deb$ ]]"
check "lintian finds no errors and no warnings" lintian --fail-on error,warning "$deb"
# The unit names the installed program; here it is checked against the extracted one.
sed "s|/usr/bin/corvalis-ws|$root/usr/bin/corvalis-ws|" "$unit" >"$work/corvalis-ws.service"
cp "$root/lib/systemd/system/corvalis-ws.socket" "$root/lib/systemd/system/corvalis-ws-https.socket" "$work/"
# The units name the manual pages, which verify looks up.
check "systemd-analyze verify accepts the unit and its sockets" env MANPATH="$root/usr/share/man" \
  systemd-analyze verify "$work/corvalis-ws.socket" "$work/corvalis-ws-https.socket" "$work/corvalis-ws.service"
exposure=$(systemd-analyze security --offline=yes "$work/corvalis-ws.service" 2>/dev/null |
  sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p')
echo "# systemd-analyze security: ${exposure:-none}"
check "systemd-analyze security rates the unit at most 2.5" awk -v x="${exposure:-99}" 'BEGIN { exit !(x <= 2.5) }'
check "the reload checks the configuration without the database before SIGHUP" bash -c \
  "grep -A1 -xF 'ExecReload=/usr/bin/corvalis-ws --check-config --no-database --config \${CORVALIS_CONFIG}' '$unit' | grep -qxF 'ExecReload=/bin/kill -HUP \$MAINPID'"
# One place sets the ports: the sockets, named as the program tells HTTP from HTTPS; the service
# binds none of its own (no --port) and takes both.
while read -r socket name; do
  check "$socket is named $name and holds one port on IPv4 and IPv6" bash -c \
    "f='$root/lib/systemd/system/$socket'; grep -qxF 'FileDescriptorName=$name' \$f &&
     [ \"\$(grep '^ListenStream=' \$f | sed 's/.*://' | sort -u)\" = \"\$(grep -m1 '^ListenStream=' \$f | sed 's/.*://')\" ] &&
     [ \$(grep -c '^ListenStream=' \$f) -eq 2 ] && grep -q \"Sockets=.*\b$socket\b\" '$unit'"
done <<SOCKETS
corvalis-ws.socket http
corvalis-ws-https.socket https
SOCKETS
check "the service binds no port of its own" bash -c "! grep -q -- '--port' '$unit'"
check "the prerm stops and disables the sockets too" bash -c \
  "dpkg-deb --ctrl-tarfile '$deb' | tar -xO ./prerm >'$work/prerm' &&
   grep -qx 'units=\"corvalis-ws.service corvalis-ws.socket corvalis-ws-https.socket\"' '$work/prerm' &&
   grep -qF 'deb-systemd-invoke stop \$units' '$work/prerm' && grep -qF 'deb-systemd-helper disable \$units' '$work/prerm'"
for page in man1/corvalis-ws.1 man1/corvalis-demo-data.1 man5/corvalis-ws.toml.5; do
  check "the manual page $page is installed and renders without warnings" bash -c \
    "MANWIDTH=80 man --warnings -l '$root/usr/share/man/$page.gz' 2>&1 >/dev/null | (! grep .)"
done
check "corvalis-ws.toml(5) documents every key of the schema" bash -c \
  "'$root/usr/bin/corvalis-ws' --print-schema-man | cmp - <(zcat '$root/usr/share/man/man5/corvalis-ws.toml.5.gz')"
check "corvalis-ws(1) names the installed configuration" bash -c \
  "zcat '$root/usr/share/man/man1/corvalis-ws.1.gz' | grep -q '^\.I /etc/corvalis-ws/corvalis-ws.toml' &&
   ! zcat '$root/usr/share/man/man1/corvalis-ws.1.gz' | grep -q 'lib/corvalis-ws/corvalis-ws.toml'"
check "logrotate rotates the log folder the unit lets the service write" bash -c \
  "grep -q '^/var/log/corvalis-ws/\*.log {' '$root/etc/logrotate.d/corvalis-ws' &&
   dpkg-deb --ctrl-tarfile '$deb' | tar -xO ./conffiles | grep -qx /etc/logrotate.d/corvalis-ws"
for directive in Type=notify User=corvalis-ws Restart=on-failure NoNewPrivileges=yes ProtectSystem=strict ProtectHome=yes \
  PrivateTmp=yes "ReadWritePaths=/var/lib/corvalis-ws /var/log/corvalis-ws"; do
  check "the unit sets $directive" grep -qxF "$directive" "$unit"
done
check "the service settings are a conffile" bash -c \
  "dpkg-deb --ctrl-tarfile '$deb' | tar -xO ./conffiles | grep -qx /etc/corvalis-ws/corvalis-ws.conf"
check "dependencies come from the shared libraries" bash -c \
  "dpkg-deb -f '$deb' Depends | grep -q 'libsoci-core4.0' && dpkg-deb -f '$deb' Depends | grep -q adduser"
for file in usr/bin/corvalis-ws usr/bin/corvalis-demo-data usr/share/corvalis-ws/schema/postgresql.sql \
  var/lib/corvalis-ws/www/js/corvalis-rest.js var/lib/corvalis-ws/www/templates/reversestring.html; do
  check "the package holds /$file" test -f "$root/$file"
done
check "the maintainer scripts are valid shell" bash -c \
  "dpkg-deb -e '$deb' '$work/control' && for s in postinst prerm postrm; do sh -n '$work/control/'\$s || exit 1; done"

# What the postinst does on a first installation, in the temporary root.
state="$root/var/lib/corvalis-ws"
"$root/usr/bin/corvalis-ws" --init-demo "$state" >"$work/passwords.txt"
printf '\n[Web]\nFolder = "%s/www"\n\n[Log]\nAccess = "stdout"\n' "$state" >>"$state/corvalis-ws.toml"
password=$(awk '$1 == "admin:" { print $2 }' "$work/passwords.txt")
start_headless "$root/usr/bin/corvalis-ws" "$state/corvalis-ws.toml"
if [ -n "$pid" ]; then
  base="http://127.0.0.1:$port"
  check "the extracted program answers a call" bash -c \
    "[ \"\$(curl -s -u 'admin:$password' '$base/datasnap/rest/TCorvalisWS/ReverseString/abc')\" = '{\"result\":[\"cba\"]}' ]"
  check "it writes the proxy into the web folder" bash -c \
    "curl -sf '$base/js/serverfunctions.js' >/dev/null && test -f '$state/www/js/serverfunctions.js'"
  check "its access log goes to standard output" grep -q '"GET /datasnap/rest/TCorvalisWS/ReverseString/abc HTTP/1.1" 200' "$work/out.txt"
  stop_headless
else
  not_started "the extracted program did not start"
fi

. "$(dirname "$0")/installed.sh"

finish
