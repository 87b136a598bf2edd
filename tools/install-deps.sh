#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing need, when missing, and the
# node modules of the page tests and of the benchmarks' node peer (from their lock files).
# Usage: tools/install-deps.sh [run|test|bench|browser]
set -euo pipefail
cd "$(dirname "$0")/.."
profile=${1:-run}

build_packages=(
  build-essential cmake pkg-config
  libboost1.81-dev libboost-json1.81-dev
  libsoci-dev libpq-dev unixodbc-dev libsqlite3-dev sqlite3
  libssl-dev zlib1g-dev libdeflate-dev libtomlplusplus-dev libicu-dev
  qt6-base-dev
)
# node runs the generated JavaScript proxy in its test, and (with npm) the API description's
# checks; promtool (prometheus) checks the metrics text; lintian, dpkg-dev and systemd check the
# Debian package and its unit (adduser for its installation in the package test, man-db for its
# manual pages); nginx is the balancer of the shared-session test; clang-format checks the style.
test_packages=(libgtest-dev libgmock-dev curl python3 postgresql odbc-postgresql xvfb x11-utils clang libclang-rt-14-dev nginx
               nodejs npm prometheus lintian dpkg-dev systemd fakeroot adduser man-db clang-format)
bench_packages=(libbenchmark-dev nginx-light wrk curl npm)
# The page tests (tests/browser) drive Debian's Chromium from node; the program is built already.
browser_packages=(chromium nodejs npm)

case "$profile" in
  run) packages=("${build_packages[@]}") ;;
  test) packages=("${build_packages[@]}" "${test_packages[@]}") ;;
  bench) packages=("${build_packages[@]}" "${test_packages[@]}" "${bench_packages[@]}") ;;
  browser) packages=("${browser_packages[@]}") ;;
  *) echo "unknown profile: $profile (run, test, bench or browser)" >&2; exit 2 ;;
esac

# Installed itself, or provided by an installed package (a nodejs from elsewhere brings npm
# and conflicts with Debian's).
installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed' ||
    dpkg-query -W -f='${db:Status-Abbrev}|${Provides}\n' 2>/dev/null | grep -E "^ii *\|(.*, )?$1( |,|$)" >/dev/null
}

missing=()
for package in "${packages[@]}"; do
  installed "$package" || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# node_modules <folder> <file they hold once installed>: installs a folder's node modules from
# its lock file.
node_modules() {
  [ -f "$1/node_modules/$2" ] || (cd "$1" && npm ci --no-audit --no-fund --loglevel=error)
}
case "$profile" in
  test) node_modules tests/operation @seriousme/openapi-schema-validator/package.json ;;
  browser) node_modules tests/browser playwright-core/package.json ;;
  bench) node_modules bench/peers/fiscal-node better-sqlite3/build/Release/better_sqlite3.node ;;
esac
