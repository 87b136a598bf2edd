#!/usr/bin/env bash
# Runs the page tests (node --test, TAP output ending in "# tests N", "# pass N", "# fail N").
# Installs Debian's Chromium and the node modules when they are missing. The program must be
# built first (build/corvalis-ws, or the file named by CORVALIS_PROGRAM).
set -euo pipefail
cd "$(dirname "$0")"

if [ ! -x /usr/bin/chromium ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get install -y -qq --no-install-recommends chromium >/dev/null 2>&1 ||
    { $sudo apt-get update -qq && $sudo apt-get install -y -qq --no-install-recommends chromium >/dev/null; }
fi
[ -f node_modules/playwright-core/package.json ] || npm ci --no-audit --no-fund --loglevel=error

tests=(runtime.test.mjs pages.test.mjs)
# The program listens on every address of the machine. In a network namespace of its own,
# where loopback is the only interface, nothing outside this machine can reach it.
if unshare --net sh -c 'ip link set lo up' 2>/dev/null; then
  exec unshare --net sh -c 'ip link set lo up && exec node --test --test-reporter=tap "$@"' sh "${tests[@]}"
fi
exec node --test --test-reporter=tap "${tests[@]}"
