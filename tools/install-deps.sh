#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing need, when missing.
# Usage: tools/install-deps.sh [run|test|bench]
set -euo pipefail

build_packages=(
  build-essential cmake pkg-config
  libboost1.81-dev libboost-json1.81-dev
  libsoci-dev libpq-dev unixodbc-dev libsqlite3-dev sqlite3
  libssl-dev zlib1g-dev libtomlplusplus-dev libicu-dev
  qt6-base-dev
)
test_packages=(libgtest-dev libgmock-dev curl python3 postgresql odbc-postgresql xvfb x11-utils clang libclang-rt-14-dev)
bench_packages=(libbenchmark-dev nginx-light wrk curl)

packages=("${build_packages[@]}")
case "${1:-run}" in
  test) packages+=("${test_packages[@]}") ;;
  bench) packages+=("${test_packages[@]}" "${bench_packages[@]}") ;;
esac

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
