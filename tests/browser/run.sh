#!/usr/bin/env bash
# Runs the page tests (node --test, TAP output ending in "# tests N", "# pass N", "# fail N",
# "# cancelled N", "# skipped N"). Installs Debian's Chromium and the node modules when they are
# missing. The program must be built first (build/corvalis-ws, or the file named by
# CORVALIS_PROGRAM).
set -euo pipefail
cd "$(dirname "$0")"

../../tools/install-deps.sh browser

tests=(runtime.test.mjs pages.test.mjs)
# The program listens on every address of the machine. In a network namespace of its own,
# where loopback is the only interface, nothing outside this machine can reach it.
if unshare --net sh -c 'ip link set lo up' 2>/dev/null; then
  exec unshare --net sh -c 'ip link set lo up && exec node --test --test-reporter=tap "$@"' sh "${tests[@]}"
fi
exec node --test --test-reporter=tap "${tests[@]}"
